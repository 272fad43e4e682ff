#include "emulation/GameView.h"
#include "support/GameWindow.h"
#include "support/MessageLog.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "video/PictureFit.h"
#include "video/ScreenGrab.h"
#include "video/vulkan/VulkanPresenter.h"
#include "video/vulkan/VulkanRenderer.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// The test cores' quadrants: top-left, top-right, bottom-left, bottom-right.
const QList<QRgb> kUpright{0x804020, 0x208040, 0x402080, 0x606060};
const QSize kView(480, 200);

QRgb at(const QImage &screen, int x, int y)
{
    return screen.pixel(x, y) & 0xFFFFFF;
}

} // namespace

/// Every way a core's frames reach the screen, seen as a person would see them.
class RenderPathTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsTheSamePictureOnEveryPath_data();
    void showsTheSamePictureOnEveryPath();
    void displaySettingsReachTheSwapchain_data();
    void displaySettingsReachTheSwapchain();

private:
    GameView *open(const QString &core);

    QTemporaryDir m_dir;
    QString m_content;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

void RenderPathTest::initTestCase()
{
    m_content = m_dir.filePath(u"picture.bin"_s);
    writeFile(m_content, "picture");
    MessageLog::install();
    qputenv("ZARVO_VULKAN_VALIDATION", "1");
}

void RenderPathTest::init()
{
    MessageLog::clear();
}

void RenderPathTest::cleanup()
{
    m_engine.reset();
    m_window = nullptr;
    qunsetenv("HW_VK_MODE");
    qunsetenv("HW_GL_TOP_LEFT");
    QCOMPARE(MessageLog::validationErrors().value(0), QString());
}

GameView *RenderPathTest::open(const QString &core)
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    // The test layer offers HDR formats; these pictures are compared in SDR.
    GameView *view = loadGameWindow(*m_engine, testCorePath(core), m_content, kView,
                                    u"hdrMode: GameView.HdrModeOff"_s);
    m_window = view ? view->window() : nullptr;
    return view;
}

void RenderPathTest::showsTheSamePictureOnEveryPath_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QByteArray>("api");  // ZARVO_PRESENT_API
    QTest::addColumn<QByteArray>("mode"); // HW_VK_MODE, or HW_GL_TOP_LEFT for the GL core
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QSize>("frame"); // what the core draws, inside a larger image
    QTest::addColumn<float>("aspect");

    const QString vk = u"hw_vulkan"_s;
    const QString gl = u"hw_gl"_s;
    const QSize vkFrame(160, 120); // of 320 × 240
    const QSize glFrame(96, 48);   // of 128 × 64
    QTest::newRow("software through GLES")
        << vk << QByteArray("gles") << QByteArray("software")
        << u"GameView: render path = software, chosen by"_s << vkFrame << 4.0f / 3.0f;
    QTest::newRow("software through a swapchain")
        << vk << QByteArray("vulkan") << QByteArray("software")
        << u"GameView: render path = software, swapchain target"_s << vkFrame << 4.0f / 3.0f;
    QTest::newRow("gl, rows from the bottom")
        << gl << QByteArray("gles") << QByteArray("0")
        << u"GameView: render path = gl, context type"_s << glFrame << 2.0f;
    QTest::newRow("gl, rows from the top")
        << gl << QByteArray("gles") << QByteArray("1")
        << u"GameView: render path = gl, context type"_s << glFrame << 2.0f;
    QTest::newRow("gl-interop, rows from the bottom")
        << gl << QByteArray("vulkan") << QByteArray("0")
        << u"GameView: render path = gl-interop, swapchain target"_s << glFrame << 2.0f;
    QTest::newRow("gl-interop, rows from the top")
        << gl << QByteArray("vulkan") << QByteArray("1")
        << u"GameView: render path = gl-interop, swapchain target"_s << glFrame << 2.0f;
    QTest::newRow("vulkan-hw") << vk << QByteArray("vulkan") << QByteArray("plain")
                               << u"GameView: render path = vulkan-hw, swapchain target"_s
                               << vkFrame << 4.0f / 3.0f;
    QTest::newRow("vulkan-headless")
        << vk << QByteArray("gles") << QByteArray("plain")
        << u"GameView: render path = vulkan-headless, presented through GLES"_s << vkFrame
        << 4.0f / 3.0f;
}

// Only the part of the image the core drew may show, upright, in its own colours, between
// black bars, and the log names the path taken.
void RenderPathTest::showsTheSamePictureOnEveryPath()
{
    QFETCH(QString, core);
    QFETCH(QByteArray, api);
    QFETCH(QByteArray, mode);
    QFETCH(QString, logLine);
    QFETCH(QSize, frame);
    QFETCH(float, aspect);
    qputenv("ZARVO_PRESENT_API", api);
    qputenv(core == u"hw_gl"_s ? "HW_GL_TOP_LEFT" : "HW_VK_MODE", mode);

    GameView *view = open(core);
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(!MessageLog::startingWith(logLine).isEmpty());
    // No other path was tried on the way.
    const QString path = logLine.section(u',', 0, 0);
    for (const QString &line : MessageLog::startingWith(u"GameView: render path ="_s))
        QVERIFY2(line.startsWith(path), qPrintable(line));
    // The player is offered scaling choices only where a swapchain can carry them out.
    QCOMPARE(view->isVideoScalingSupported(), api == "vulkan");
    QVERIFY(QTest::qWaitForWindowExposed(m_window));

    const QRect picture = fitPicture(frame, kView, ScalingMode::PreserveAspectRatio, aspect);
    QVERIFY(picture.x() > 8);
    QTRY_COMPARE(quadrantsOf(grabScreen(), picture), kUpright);
    const QImage screen = grabScreen();
    // Near the corners: showing the whole image would put its undrawn part here.
    QCOMPARE(at(screen, picture.x() + 4, picture.y() + 4), kUpright[0]);
    QCOMPARE(at(screen, picture.right() - 4, picture.bottom() - 4), kUpright[3]);
    QCOMPARE(at(screen, picture.x() / 2, kView.height() / 2), 0u);
    QCOMPARE(at(screen, kView.width() - picture.x() / 2, kView.height() / 2), 0u);
    view->unloadGame();
    QVERIFY(!view->vulkanRenderer()->isInitialized());
}

void RenderPathTest::displaySettingsReachTheSwapchain_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QSize>("frame");
    QTest::newRow("software") << u"hw_vulkan"_s << QByteArray("software") << QSize(160, 120);
    QTest::newRow("gl-interop") << u"hw_gl"_s << QByteArray("0") << QSize(96, 48);
    QTest::newRow("vulkan-hw") << u"hw_vulkan"_s << QByteArray("plain") << QSize(160, 120);
}

// What the player chooses in the game view is what the swapchain shows: the bars' colour, the
// picture's shape, its integer scale, and an aspect ratio of the player's own.
void RenderPathTest::displaySettingsReachTheSwapchain()
{
    QFETCH(QString, core);
    QFETCH(QByteArray, mode);
    QFETCH(QSize, frame);
    qputenv("ZARVO_PRESENT_API", "vulkan");
    qputenv(core == u"hw_gl"_s ? "HW_GL_TOP_LEFT" : "HW_VK_MODE", mode);
    GameView *view = open(core);
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(view->isVideoScalingSupported());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));

    const QColor bars(0x20, 0x40, 0x60);
    const QRgb barColour = bars.rgb() & 0xFFFFFF;
    // The picture fills `picture` exactly, with the bars' colour just outside it.
    const auto shows = [&](const QRect &picture) {
        const QImage screen = grabScreen();
        const bool barLeft =
            picture.x() < 2 || at(screen, picture.x() - 2, picture.y() + 2) == barColour;
        return quadrantsOf(screen, picture) == kUpright
            && at(screen, picture.x() + 2, picture.y() + 2) == kUpright[0]
            && at(screen, picture.right() - 2, picture.bottom() - 2) == kUpright[3] && barLeft;
    };
    view->setLetterboxColor(bars);
    view->setGameAspectRatio(1.0f);
    QTRY_VERIFY(shows(fitPicture(frame, kView, ScalingMode::PreserveAspectRatio, 1.0f)));
    view->setScalingMode(GameView::ScalingInteger);
    QTRY_VERIFY(shows(fitPicture(frame, kView, ScalingMode::IntegerScale, 1.0f)));
    view->setScalingMode(GameView::ScalingStretch);
    QTRY_VERIFY(shows(QRect(QPoint(0, 0), kView)));
    QCOMPARE(view->vulkanRenderer()->scalingMode(), ScalingMode::Stretch);
    QCOMPARE(view->vulkanRenderer()->letterboxColor(), bars);
}

QTEST_MAIN(RenderPathTest)
#include "RenderPathTest.moc"
