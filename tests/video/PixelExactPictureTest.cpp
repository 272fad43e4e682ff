// A Game Boy's picture at whole multiples of its size, compared pixel for pixel with the frame the
// core sent: every game pixel, read at its centre on the screen, must be the core's own.
#include "emulation/GameView.h"
#include "support/GameWindow.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "video/ScreenGrab.h"

#include <QLibrary>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

struct CorePicture
{
    const uint32_t *pixels = nullptr;
    unsigned width = 0;
    unsigned height = 0;
};

CorePicture corePicture()
{
    QLibrary core(testCorePath(u"frame"_s));
    using Picture = void (*)(const uint32_t **, unsigned *, unsigned *);
    CorePicture picture;
    if (auto get = reinterpret_cast<Picture>(core.resolve("frame_core_picture")))
        get(&picture.pixels, &picture.width, &picture.height);
    return picture;
}

// The game pixels the screen shows otherwise than the core sent them, read at each one's centre
// inside `rect` (odd scales only, so that a centre is a screen pixel); and a bar's row or column
// just outside each edge must be black.
int wrongPixels(const QImage &screen, const QRect &rect, const CorePicture &picture)
{
    const int scale = rect.width() / int(picture.width);
    int wrong = 0;
    for (unsigned y = 0; y < picture.height; ++y)
        for (unsigned x = 0; x < picture.width; ++x) {
            const QRgb shown = screen.pixel(rect.x() + int(x) * scale + scale / 2,
                                            rect.y() + int(y) * scale + scale / 2)
                             & 0xFFFFFF;
            wrong += shown != (picture.pixels[y * picture.width + x] & 0xFFFFFF);
        }
    return wrong;
}

} // namespace

class PixelExactPictureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void showsEveryGamePixelAtWholeScales_data();
    void showsEveryGamePixelAtWholeScales();

private:
    QTemporaryDir m_dir;
    QString m_content;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

void PixelExactPictureTest::initTestCase()
{
    m_content = m_dir.filePath(u"picture.frame"_s);
    writeFile(m_content, "frame");
    qputenv("FRAME_CORE_DETAIL", "1");
}

void PixelExactPictureTest::cleanup()
{
    m_engine.reset();
    qunsetenv("ZARVO_PRESENT_API");
}

void PixelExactPictureTest::showsEveryGamePixelAtWholeScales_data()
{
    QTest::addColumn<QByteArray>("api");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QRect>("picture");
    for (const QByteArray &api : {"gles"_ba, "vulkan"_ba}) {
        const auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow((api + ", " + name).constData()) << api;
        };
        // 10/9 in single precision is a hair over: 800 / (10/9) comes out just under 720.
        row("five times, filling") << QSize(800, 720) << QRect(0, 0, 800, 720);
        row("five times, bars above and below") << QSize(800, 800) << QRect(0, 40, 800, 720);
        row("five times, bars at the sides") << QSize(1000, 720) << QRect(100, 0, 800, 720);
        row("three times, filling") << QSize(480, 432) << QRect(0, 0, 480, 432);
        row("three times, bars at the sides") << QSize(600, 432) << QRect(60, 0, 480, 432);
        row("once, bars above and below") << QSize(160, 200) << QRect(0, 28, 160, 144);
    }
}

void PixelExactPictureTest::showsEveryGamePixelAtWholeScales()
{
    QFETCH(QByteArray, api);
    QFETCH(QSize, window);
    QFETCH(QRect, picture);
    if (api == "vulkan")
        qputenv("ZARVO_PRESENT_API", api);

    m_engine = std::make_unique<QQmlApplicationEngine>();
    GameView *view = loadGameWindow(*m_engine, testCorePath(u"frame"_s), m_content, window);
    QVERIFY(view);
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    const CorePicture frame = corePicture();
    QCOMPARE(QSize(int(frame.width), int(frame.height)), QSize(160, 144));

    // The window is at the screen's corner.
    QTRY_COMPARE(wrongPixels(grabScreen(), picture, frame), 0);
    const QImage screen = grabScreen();
    const QPoint outside[] = {{picture.center().x(), picture.top() - 1},
                              {picture.center().x(), picture.bottom() + 1},
                              {picture.left() - 1, picture.center().y()},
                              {picture.right() + 1, picture.center().y()}};
    for (const QPoint &point : outside)
        if (QRect(QPoint(0, 0), window).contains(point))
            QCOMPARE(screen.pixel(point) & 0xFFFFFF, 0u);
}

QTEST_MAIN(PixelExactPictureTest)
#include "PixelExactPictureTest.moc"
