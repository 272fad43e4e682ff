/*
 * Drives a GlPresenter in a real window and judges it by pixels grabbed from the screen. init()
 * opens a bare top-level window; a test that draws then calls openWindow(), which puts a
 * GlRenderWindow in it and attaches a presenter, and cleanup() takes the three apart in reverse.
 * Frames go in as software pixels or as a GL texture, present() draws them, and the grab is
 * compared with the picture's four quadrants. One test clicks through xdotool, so that program
 * must be installed.
 */
#include "video/gl/GlPresenter.h"
#include "video/ScreenGrab.h"
#include "video/gl/GlRenderWindow.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

constexpr QRgb kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;
constexpr QRgb kBlack = 0x000000;

// An 8 × 4 picture whose quadrants are red, green (top), blue, white (bottom): any mirror,
// turn or swap of channels shows.
std::vector<quint32> quadrantPicture()
{
    std::vector<quint32> pixels(8 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            pixels[y * 8 + x] = y < 2 ? (x < 4 ? kRed : kGreen) : (x < 4 ? kBlue : kWhite);
    return pixels;
}

// Keeps the top 5, 6 and 5 bits of red, green and blue: 0x00FF00 becomes 63 << 5 = 0x07E0. The
// test colours use each channel at zero or in full, so they lose nothing on the way.
quint16 to565(quint32 rgb)
{
    return quint16(((rgb >> 19) & 31) << 11 | ((rgb >> 10) & 63) << 5 | ((rgb >> 3) & 31));
}

// A plain top-level window that counts the presses the X server delivers to it.
class ClickTarget : public QWindow
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        event->accept();
    }
};

} // namespace

class GlPresenterTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void takesQuarterTurnsOnly();
    void showsSoftwareFramesUpright_data();
    void showsSoftwareFramesUpright();
    void showsOnlyTheValidPartOfAnExternalTexture();
    void letsClicksThroughToTheWindowBelow();
    void refusesToPresentWithoutAFrameOrASize();

private:
    void openWindow(const QSize &size);
    QRect viewOnScreen() const;

    std::unique_ptr<ClickTarget> m_top;
    std::unique_ptr<GlRenderWindow> m_window;
    std::unique_ptr<GlPresenter> m_presenter;
};

void GlPresenterTest::init()
{
    m_top = std::make_unique<ClickTarget>();
    m_top->setFlags(Qt::FramelessWindowHint);
    m_top->setGeometry(0, 0, 600, 400);
    m_top->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_top.get()));
}

void GlPresenterTest::cleanup()
{
    // The presenter was initialised with the window and the window built on m_top, so the user
    // goes before what it uses.
    m_presenter.reset();
    m_window.reset();
    m_top.reset();
}

void GlPresenterTest::openWindow(const QSize &size)
{
    m_window = std::make_unique<GlRenderWindow>(m_top.get());
    m_window->setGeometry(QRect(QPoint(50, 40), size));
    QVERIFY(m_window->initialize());
    m_window->show();
    m_presenter = std::make_unique<GlPresenter>();
    QVERIFY(m_presenter->initialize(m_window.get()));
    QVERIFY(m_presenter->isInitialized());
}

QRect GlPresenterTest::viewOnScreen() const
{
    return QRect(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
}

void GlPresenterTest::takesQuarterTurnsOnly()
{
    GlPresenter presenter;
    // QTest fails the test if an announced message does not arrive, so the log line is checked
    // too, not just silenced.
    QTest::ignoreMessage(QtInfoMsg, "GlPresenter: rotating output to 270 degrees");
    presenter.setRotation(-90);
    QCOMPARE(presenter.rotation(), 270);
    presenter.setRotation(450);
    QCOMPARE(presenter.rotation(), 90);
    QTest::ignoreMessage(QtWarningMsg,
                         "GlPresenter: ignoring rotation of 45 degrees -- only quarter turns are "
                         "supported");
    presenter.setRotation(45);
    QCOMPARE(presenter.rotation(), 90);
}

void GlPresenterTest::showsSoftwareFramesUpright_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rotation");
    // The 8 × 4 picture scaled to the window's height of 100 is 200 wide, which leaves (400 - 200)
    // / 2 = 100 at each side; turned, it is 4 × 8, so 50 wide with 175 at each side.
    QTest::addColumn<QRect>("picture"); // inside the window
    QTest::addColumn<QList<QRgb>>("quadrants");
    // 400 × 100 is wider than 2:1, so the picture stands between bars at the sides.
    QTest::newRow("565 uploaded as it is")
        << int(RETRO_PIXEL_FORMAT_RGB565) << 0 << QRect(100, 0, 200, 100)
        << QList<QRgb>{kRed, kGreen, kBlue, kWhite};
    QTest::newRow("8888 converted")
        << int(RETRO_PIXEL_FORMAT_XRGB8888) << 0 << QRect(100, 0, 200, 100)
        << QList<QRgb>{kRed, kGreen, kBlue, kWhite};
    // A quarter turn counter-clockwise: the picture stands 1:2, its top-right corner at top-left.
    QTest::newRow("turned a quarter")
        << int(RETRO_PIXEL_FORMAT_XRGB8888) << 90 << QRect(175, 0, 50, 100)
        << QList<QRgb>{kGreen, kWhite, kRed, kBlue};
}

void GlPresenterTest::showsSoftwareFramesUpright()
{
    QFETCH(int, format);
    QFETCH(int, rotation);
    QFETCH(QRect, picture);
    QFETCH(QList<QRgb>, quadrants);

    openWindow(QSize(400, 100));
    m_presenter->setRotation(rotation);
    const std::vector<quint32> rgb = quadrantPicture();
    if (format == RETRO_PIXEL_FORMAT_RGB565) {
        std::vector<quint16> packed;
        for (quint32 p : rgb)
            packed.push_back(to565(p));
        // The pitch is in bytes: 8 pixels of 2 bytes make 16 here, 8 of 4 bytes make 32 below.
        QVERIFY(
            m_presenter->uploadSoftwareFrame(packed.data(), 8, 4, 16, RETRO_PIXEL_FORMAT_RGB565));
    } else {
        QVERIFY(
            m_presenter->uploadSoftwareFrame(rgb.data(), 8, 4, 32, RETRO_PIXEL_FORMAT_XRGB8888));
    }
    // The size is that of the uploaded frame: it stays 8 × 4 in the turned row as well.
    QCOMPARE(m_presenter->currentFrameSize(), QSize(8, 4));

    const QRect view = picture.translated(viewOnScreen().topLeft());
    // A point halfway into the left bar at mid height, x = 50 or 87 inside the window; it shows
    // that the bar is black.
    const QPoint leftBar = viewOnScreen().topLeft() + QPoint(picture.x() / 2, 50);
    // Each try presents again before it grabs, since a presented frame may reach the screen a
    // little later.
    QTRY_VERIFY_WITH_TIMEOUT(m_presenter->present() && quadrantsOf(grabScreen(), view) == quadrants,
                             5000);
    QCOMPARE(grabScreen().pixel(leftBar) & 0xFFFFFF, kBlack);
}

void GlPresenterTest::showsOnlyTheValidPartOfAnExternalTexture()
{
    // At 2:1 the window has the picture's own shape, so there are no bars and the whole view can
    // be searched for stray texels.
    openWindow(QSize(400, 200));
    // A 16 × 8 texture whose first row is the picture's bottom; only its 8 × 4 corner is valid,
    // and the magenta around it must never show.
    std::vector<quint32> texels(16 * 8, 0xFFFF00FF);
    const std::vector<quint32> picture = quadrantPicture();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const quint32 rgb = picture[(3 - y) * 8 + x];
            // GL_RGBA bytes lie in memory as red, green, blue, alpha, which a little-endian
            // quint32 holds as 0xAABBGGRR; so red and blue change places, and 0xFF0000 becomes
            // 0xFF0000FF.
            texels[y * 16 + x] = 0xFF000000 | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | rgb >> 16;
        }
    QVERIFY(m_window->makeCurrent());
    QOpenGLFunctions *gl = m_window->context()->functions();
    GLuint texture = 0;
    gl->glGenTextures(1, &texture);
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter needs mipmaps, and with level 0 alone the texture would be
    // incomplete. Nearest sampling also keeps the magenta from blending into the picture's edge.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    m_window->doneCurrent();

    m_presenter->setExternalTexture(texture, QSize(16, 8), true);
    m_presenter->setCurrentImageSize(QSize(8, 4));
    QCOMPARE(m_presenter->currentFrameSize(), QSize(8, 4));

    const QRect view = viewOnScreen();
    const QList<QRgb> upright{kRed, kGreen, kBlue, kWhite};
    QTRY_VERIFY_WITH_TIMEOUT(m_presenter->present() && quadrantsOf(grabScreen(), view) == upright,
                             5000);
    const QImage screen = grabScreen();
    // Looks at every seventh pixel both ways, about 1,700 points spread over the whole view.
    for (int y = view.top(); y <= view.bottom(); y += 7)
        for (int x = view.left(); x <= view.right(); x += 7)
            QVERIFY2((screen.pixel(x, y) & 0xFFFFFF) != 0xFF00FF, "texels outside the picture");

    QVERIFY(m_window->makeCurrent());
    gl->glDeleteTextures(1, &texture);
    m_window->doneCurrent();
}

void GlPresenterTest::letsClicksThroughToTheWindowBelow()
{
    openWindow(QSize(200, 100));
    const QPoint inside = viewOnScreen().center();
    QProcess xdotool;
    // The click goes through the X server, which itself picks the window under the pointer; an
    // event posted inside Qt would skip that choice.
    xdotool.start("xdotool", {"mousemove", QString::number(inside.x()), QString::number(inside.y()),
                              "click", "1"});
    QVERIFY(xdotool.waitForFinished());
    QCOMPARE(xdotool.exitCode(), 0);
    QTRY_COMPARE(m_top->presses, 1);
}

void GlPresenterTest::refusesToPresentWithoutAFrameOrASize()
{
    openWindow(QSize(100, 100));
    QVERIFY(!m_presenter->present());
    const quint16 pixel = 0xFFFF;
    // Null pixels and a zero width are each refused, while the 1 × 1 frame after them shows that
    // the other arguments were good.
    QVERIFY(!m_presenter->uploadSoftwareFrame(nullptr, 1, 1, 2, RETRO_PIXEL_FORMAT_RGB565));
    QVERIFY(!m_presenter->uploadSoftwareFrame(&pixel, 0, 1, 2, RETRO_PIXEL_FORMAT_RGB565));
    QVERIFY(m_presenter->uploadSoftwareFrame(&pixel, 1, 1, 2, RETRO_PIXEL_FORMAT_RGB565));
    // A frame it cannot convert keeps the last one and releases the context, which a good
    // upload leaves current for the present that follows it.
    QTest::ignoreMessage(QtWarningMsg, "convertToRgba8888: unknown pixel format 7");
    QVERIFY(!m_presenter->uploadSoftwareFrame(&pixel, 1, 1, 2, retro_pixel_format(7)));
    QCOMPARE(QOpenGLContext::currentContext(), nullptr);
    QVERIFY(m_presenter->hasSoftwareFrame());
    // A frame is still held at this point, so the refusal comes from the empty window alone.
    m_window->resize(0, 0);
    QVERIFY(!m_presenter->present());
    m_presenter->shutdown();
    QVERIFY(!m_presenter->isInitialized());
    QVERIFY(!m_presenter->uploadSoftwareFrame(&pixel, 1, 1, 2, RETRO_PIXEL_FORMAT_RGB565));
}

QTEST_MAIN(GlPresenterTest)
#include "GlPresenterTest.moc"
