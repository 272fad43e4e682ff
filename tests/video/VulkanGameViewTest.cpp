/*
 * Plays games in a GameView inside a real Qt Quick window and compares the pixels on the screen
 * with the colours the cores draw. A test usually opens its window through open() or openGame(),
 * which put the engine and the window in members, and cleanup() destroys them and then looks for
 * validation errors, so teardown is tested as well. Environment variables choose the core's mode
 * and the presentation API, and they must be set before the load that reads them. Where nothing
 * can be seen, the core's own frame count shows that the game still runs, and log lines tell which
 * render path was taken.
 */
#include "emulation/GameView.h"
#include "support/GameWindow.h"
#include "support/MessageLog.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "video/ScreenGrab.h"
#include "video/vulkan/RenderWindow.h"
#include "video/vulkan/VulkanPresenter.h"
#include "video/vulkan/VulkanRenderer.h"
#include "video/vulkan/VulkanSwapchainManager.h"

#include <QDir>
#include <QLibrary>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVersionNumber>
#include <QVulkanInstance>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// The test core's quadrants: top-left, top-right, bottom-left, bottom-right.
const QList<QRgb> kUpright{0x804020, 0x208040, 0x402080, 0x606060};
// Wider than 4:3, so a 4:3 picture fills the height of 200, is about 267 wide, and leaves a bar of
// about 106 on each side.
const QSize kView(480, 200);

// Frames a test core has run, from the core's own count.
long coreFrames(const QString &name = u"hw_vulkan"_s)
{
    // Opening a library the process has already loaded gives the same copy, so the count is that
    // of the core the view is running. The symbol is the core's name with "_frames" added, as in
    // hw_vulkan_frames. When it cannot be resolved the result is -1, and waits such as
    // coreFrames() > hiddenAt + 10 then time out instead of passing.
    QLibrary core(testCorePath(name));
    auto frames = reinterpret_cast<long (*)()>(core.resolve((name + u"_frames"_s).toLatin1()));
    return frames ? frames() : -1;
}

int openDescriptors()
{
    // Linux lists the open descriptors of a process in /proc/self/fd. The tests compare two counts
    // taken the same way, so a descriptor opened by the listing itself cancels out.
    return int(QDir(u"/proc/self/fd"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

} // namespace

class VulkanGameViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsThePictureThroughTheSwapchain_data();
    void showsThePictureThroughTheSwapchain();
    void survivesResizeHidingAndAlternatingPaths();
    void aGameLoadedHiddenTakesTheDisplayWhenShown_data();
    void aGameLoadedHiddenTakesTheDisplayWhenShown();
    void aFailedLoadLeavesNothingBehind();
    void aRealCoreLooksTheSameThroughGlesAndTheSwapchain();
    void closingTheWindowUnderAGameReleasesTheSwapchainFirst();
    void drawsWithTheViewsScalingMode_data();
    void drawsWithTheViewsScalingMode();
    void followsTheCoresFrameSize_data();
    void followsTheCoresFrameSize();
    void makesTheInstanceWithTheCoresApiVersion_data();
    void makesTheInstanceWithTheCoresApiVersion();
    void reportsAStallOnlyForACoreWithNothingToShow_data();
    void reportsAStallOnlyForACoreWithNothingToShow();
    void givesTheCoresAspectRatioBackWhenTheViewsIsCleared();
    void movesItsWindowWithTheItemAndRebuildsOnlyForANewSize();
    void startsHiddenWhenAskedTo_data();
    void startsHiddenWhenAskedTo();
    void showsWhatLiesUnderAHiddenSwapchain_data();
    void showsWhatLiesUnderAHiddenSwapchain();

private:
    GameView *open(const QByteArray &mode);
    GameView *openGame(const QString &core, const QString &game);
    bool load(GameView *view, const QByteArray &mode);
    static QRect pictureRect(const QSize &view);

    QTemporaryDir m_dir;
    QString m_content;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Belongs to the engine, so it must not be used once m_engine is reset.
    QQuickWindow *m_window = nullptr;
};

void VulkanGameViewTest::initTestCase()
{
    m_content = m_dir.filePath(u"picture.hwvk"_s);
    writeFile(m_content, "hwvk");
    MessageLog::install();
    // Set once for the whole run: a test that switches to another API has to put "vulkan" back.
    qputenv("ZARVO_PRESENT_API", "vulkan");
    qputenv("ZARVO_VULKAN_VALIDATION", "1");
}

void VulkanGameViewTest::init()
{
    // Runs before each data row, so a log line a test finds was written during that same row.
    MessageLog::clear();
}

void VulkanGameViewTest::cleanup()
{
    // The engine goes first, so that errors raised while the view, its window and the renderer are
    // torn down are in the log when it is read. On an empty list value(0) gives an empty string,
    // and a failure prints the first error.
    m_engine.reset();
    m_window = nullptr;
    QCOMPARE(MessageLog::validationErrors().value(0), QString());
}

QRect VulkanGameViewTest::pictureRect(const QSize &view)
{
    // The place of the test core's picture in a view of the given size. At 600 × 200 it keeps the
    // width of about 267 it has at 480 × 200, and only the bars grow, to about 167 each.
    return presentationRect(QSize(160, 120), view, ScalingMode::PreserveAspectRatio, 4.0f / 3.0f);
}

GameView *VulkanGameViewTest::open(const QByteArray &mode)
{
    qputenv("HW_VK_MODE", mode);
    return openGame(testCorePath(u"hw_vulkan"_s), m_content);
}

// Gives a null view when loading the window fails, and m_window is null with it; callers test the
// pointer before anything else.
GameView *VulkanGameViewTest::openGame(const QString &core, const QString &game)
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    GameView *view = loadGameWindow(*m_engine, core, game, kView);
    m_window = view ? view->window() : nullptr;
    return view;
}

// Loads another game into the view that is already there, keeping its window, where open() starts
// over with a new engine. A core that fails to load ends it before the game is tried.
bool VulkanGameViewTest::load(GameView *view, const QByteArray &mode)
{
    qputenv("HW_VK_MODE", mode);
    // The core reads its mode when it initialises, which a new load of the core does.
    return view->loadCore() && view->loadGame();
}

void VulkanGameViewTest::showsThePictureThroughTheSwapchain_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("negotiation"); // ZARVO_VULKAN_NEGOTIATION
    // The hardware modes differ in how the core gets its device and hands frames over, but all of
    // them have to end on this same path.
    const QString hardware = u"GameView: render path = vulkan-hw, swapchain target"_s;
    const QByteArray on;
    QTest::newRow("software frames")
        << QByteArray("software") << u"GameView: render path = software, swapchain target"_s << on;
    QTest::newRow("no negotiation") << QByteArray("plain") << hardware << on;
    QTest::newRow("negotiation 1") << QByteArray("v1") << hardware << on;
    QTest::newRow("negotiation 2") << QByteArray("v2") << hardware << on;
    // The core would refuse to make a device, but is not asked.
    QTest::newRow("negotiation switched off")
        << QByteArray("refuse") << hardware << QByteArray("0");
    QTest::newRow("semaphores") << QByteArray("semaphores") << hardware << on;
    QTest::newRow("command buffers") << QByteArray("commands") << hardware << on;
    QTest::newRow("a thread of its own") << QByteArray("thread") << hardware << on;
}

// The core draws 160 × 120 pixels of a 320 × 240 image: only that part may show, upright, in
// its own colours, between the bars of the 4:3 picture.
void VulkanGameViewTest::showsThePictureThroughTheSwapchain()
{
    QFETCH(QByteArray, mode);
    QFETCH(QString, path);
    QFETCH(QByteArray, negotiation);
    qputenv("ZARVO_VULKAN_NEGOTIATION", negotiation);
    // A failed check returns from the function at once, so the variable is unset by a guard rather
    // than by a last line.
    const auto restore = qScopeGuard([] { qunsetenv("ZARVO_VULKAN_NEGOTIATION"); });
    GameView *view = open(mode);
    QVERIFY(view && view->isGameLoaded());
    // The picture would look the same on another path, so the log has to show which one was taken.
    QVERIFY(!MessageLog::startingWith(path).isEmpty());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));

    const QRect picture = pictureRect(kView);
    // The first frame reaches the screen some time after the window is exposed, so the grab is
    // repeated until it matches; the checks after it need only one more.
    QTRY_COMPARE(quadrantsOf(grabScreen(), picture), kUpright);
    const QImage screen = grabScreen();
    // Near the corners: showing the whole image would put its black part here.
    QCOMPARE(screen.pixel(picture.x() + 4, picture.y() + 4) & 0xFFFFFF, kUpright[0]);
    QCOMPARE(screen.pixel(picture.right() - 4, picture.bottom() - 4) & 0xFFFFFF, kUpright[3]);
    // The middle of the left bar, near x = 53, and below it the same place in the right one.
    QCOMPARE(screen.pixel(picture.x() / 2, 100) & 0xFFFFFF, 0u);
    QCOMPARE(screen.pixel(kView.width() - picture.x() / 2, 100) & 0xFFFFFF, 0u);
    // Software frames need no device on the core's side, so only the other modes report one ready.
    QCOMPARE(view->isHwDeviceReady(), mode != "software");
    view->unloadGame();
    QVERIFY(!view->vulkanRenderer()->isInitialized());
}

// Size changes, hiding, and going from one path to another keep the picture right and leave no
// descriptor open and no validation error.
void VulkanGameViewTest::survivesResizeHidingAndAlternatingPaths()
{
    GameView *view = open("plain");
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTRY_COMPARE(quadrantsOf(grabScreen(), pictureRect(kView)), kUpright);
    // One game is played and unloaded before counting, so that descriptors opened once and kept,
    // such as those of the window and the scene graph, are already in the count.
    view->unloadGame();
    const int descriptors = openDescriptors();

    // Each mode differs from the one before it, starting from "plain" above, so every load changes
    // the way frames arrive.
    const QList<QByteArray> modes{"semaphores", "software", "v2", "commands", "plain"};
    for (const QByteArray &mode : modes) {
        QVERIFY2(load(view, mode), mode.constData());
        QTRY_COMPARE(quadrantsOf(grabScreen(), pictureRect(kView)), kUpright);

        const QSize wider(kView.width() + 120, kView.height());
        m_window->resize(wider);
        // The resize reaches the swapchain later, so its width is awaited before the picture is
        // compared in the wider view.
        QTRY_COMPARE(view->vulkanRenderer()->swapchainManager()->extent().width,
                     uint32_t(wider.width()));
        QTRY_COMPARE(quadrantsOf(grabScreen(), pictureRect(wider)), kUpright);

        view->setNativeWindowVisible(false);
        // Checked without waiting: the swapchain has to be gone when setNativeWindowVisible()
        // returns, and back just as promptly when it is called with true.
        QVERIFY(!view->vulkanRenderer()->hasSwapchain());
        // Frames go on while hidden; the core's semaphores and sync indices must keep moving.
        const long hiddenAt = coreFrames();
        QTRY_VERIFY(coreFrames() > hiddenAt + 10);
        view->setNativeWindowVisible(true);
        QVERIFY(view->vulkanRenderer()->hasSwapchain());
        QTRY_COMPARE(quadrantsOf(grabScreen(), pictureRect(wider)), kUpright);

        // The next mode is first compared at the original size.
        m_window->resize(kView);
        QTRY_COMPARE(view->vulkanRenderer()->swapchainManager()->extent().width,
                     uint32_t(kView.width()));
        view->unloadGame();
        // Looked at after each mode, so that the loop stops at the one that caused an error.
        QCOMPARE(MessageLog::validationErrors().value(0), QString());
    }
    QCOMPARE(openDescriptors(), descriptors);
}

void VulkanGameViewTest::aGameLoadedHiddenTakesTheDisplayWhenShown_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QByteArray>("mode"); // HW_VK_MODE, or HW_GL_TOP_LEFT for the GL core
    QTest::addColumn<QSize>("frame");     // what the core draws, inside a larger image
    QTest::addColumn<float>("aspect");
    const QString vulkan = u"hw_vulkan"_s;
    QTest::newRow("software frames")
        << vulkan << QByteArray("software") << QSize(160, 120) << 4.0f / 3.0f;
    QTest::newRow("Vulkan core") << vulkan << QByteArray("plain") << QSize(160, 120) << 4.0f / 3.0f;
    // At an aspect of 2 the picture is 400 × 200 in the 480 × 200 view, with bars of 40.
    QTest::newRow("OpenGL core") << u"hw_gl"_s << QByteArray("0") << QSize(96, 48) << 2.0f;
}

// A game loaded while the host shows its own interface over the item has no swapchain until the
// window is shown: the interface below stays visible, and the game runs meanwhile.
void VulkanGameViewTest::aGameLoadedHiddenTakesTheDisplayWhenShown()
{
    QFETCH(QString, core);
    QFETCH(QByteArray, mode);
    QFETCH(QSize, frame);
    QFETCH(float, aspect);
    const char *modeVariable = core == u"hw_gl"_s ? "HW_GL_TOP_LEFT" : "HW_VK_MODE";
    qputenv(modeVariable, mode);
    const auto restore = qScopeGuard([modeVariable] { qunsetenv(modeVariable); });
    GameView *view = openGame(testCorePath(core), m_content);
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // The first game only brings the window onto the screen. The one under test is loaded after
    // hiding, so it starts without a swapchain instead of losing one.
    view->unloadGame();

    view->setNativeWindowVisible(false);
    QVERIFY(view->loadCore() && view->loadGame());
    QVERIFY(!view->vulkanRenderer()->hasSwapchain());
    const long loadedAt = coreFrames(core);
    QTRY_VERIFY(coreFrames(core) > loadedAt + 10);
    QVERIFY(!view->vulkanRenderer()->hasSwapchain());
    // Running hidden is an ordinary state, so frames must not reach the point where the renderer
    // complains of a missing swapchain.
    QVERIFY(MessageLog::startingWith(u"VulkanRenderer::present - no swapchain"_s).isEmpty());

    view->setNativeWindowVisible(true);
    QVERIFY(view->vulkanRenderer()->hasSwapchain());
    const QRect picture = presentationRect(frame, kView, ScalingMode::PreserveAspectRatio, aspect);
    QTRY_COMPARE(quadrantsOf(grabScreen(), picture), kUpright);
    view->unloadGame();
}

void VulkanGameViewTest::aFailedLoadLeavesNothingBehind()
{
    GameView *view = open("plain");
    QVERIFY(view && view->isGameLoaded());
    // The scene graph's own thread starts with the window: the count is taken after it.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTRY_COMPARE(quadrantsOf(grabScreen(), pictureRect(kView)), kUpright);
    view->unloadGame();
    const int descriptors = openDescriptors();

    // Attached after the first game, so it holds only the errors of the refused load.
    QSignalSpy errors(view, &GameView::errorOccurred);
    // The "refuse" core declines to make a device when negotiation asks it to, which has to fail
    // the whole load.
    QVERIFY(!load(view, "refuse"));
    QVERIFY(errors.contains(QVariantList{u"Failed to create Vulkan device"_s}));
    QVERIFY(!MessageLog::startingWith(
                 u"VulkanDeviceManager: the core's own device negotiation failed"_s)
                 .isEmpty());
    QVERIFY(!view->isGameLoaded());
    QVERIFY(!view->vulkanRenderer()->isInitialized());
    // An interface kept from the refusing core would be used for the next game's device.
    QVERIFY(!view->vulkanRenderer()->negotiationInterface());

    // The next game, on a core that does not negotiate, runs as if nothing had happened.
    QVERIFY(load(view, "plain"));
    QTRY_COMPARE(quadrantsOf(grabScreen(), pictureRect(kView)), kUpright);
    view->unloadGame();
    // Covers the refused load and the game after it: neither may leave a descriptor open.
    QCOMPARE(openDescriptors(), descriptors);
}

// Gambatte's picture of the pattern game: the same colours at the same places either way.
void VulkanGameViewTest::aRealCoreLooksTheSameThroughGlesAndTheSwapchain()
{
    // At 10:9 the picture is about 222 wide in the height of 200, with bars of about 129.
    const QRect picture =
        presentationRect(QSize(160, 144), kView, ScalingMode::PreserveAspectRatio, 10.0f / 9.0f);
    // Plays the game through one API and returns the four colours seen, or an empty list when it
    // did not load or draw. The engine is reset before returning, so the second run starts with a
    // new window and view.
    const auto shown = [&](const QByteArray &api) {
        qputenv("ZARVO_PRESENT_API", api);
        GameView *view = openGame(realCorePath(u"gambatte"_s), gamePath(u"pattern.gbc"_s));
        QList<QRgb> quadrants;
        if (view && view->isGameLoaded() && QTest::qWaitForWindowExposed(m_window)) {
            // Red beside green on top, once the game has drawn its picture.
            const bool drawn = QTest::qWaitFor([&] {
                // The game needs some frames before its pattern stands, so grabs are repeated
                // until the top left is strongly red and differs from the top right.
                quadrants = quadrantsOf(grabScreen(), picture);
                return quadrants[0] != quadrants[1] && qRed(quadrants[0]) > 0x80;
            });
            if (!drawn)
                quadrants.clear();
        }
        m_engine.reset();
        return quadrants;
    };
    const QList<QRgb> gles = shown("gles");
    // Put back before the first check, which would leave the function on failure and hand "gles"
    // to the tests that follow.
    qputenv("ZARVO_PRESENT_API", "vulkan");
    // Two failed runs would both give empty lists and compare equal.
    QVERIFY(!gles.isEmpty());
    QCOMPARE(shown("vulkan"), gles);
    // Equal pictures prove nothing if the second run also avoided the swapchain, so its path is
    // read from the log.
    QVERIFY(!MessageLog::startingWith(u"GameView: render path = software, swapchain target"_s)
                 .isEmpty());
}

// Qt destroys the surface with the native window; the swapchain on it has to go before.
void VulkanGameViewTest::closingTheWindowUnderAGameReleasesTheSwapchainFirst()
{
    GameView *view = open("semaphores");
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTRY_COMPARE(quadrantsOf(grabScreen(), pictureRect(kView)), kUpright);
    // The game is not unloaded first: destroying the window has to release everything in the right
    // order by itself.
    m_engine.reset();
    QCOMPARE(MessageLog::validationErrors().value(0), QString());
}

void VulkanGameViewTest::drawsWithTheViewsScalingMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QRect>("picture");
    QTest::newRow("stretch") << int(GameView::ScalingStretch) << QRect(QPoint(0, 0), kView);
    // The height of 200 holds 120 lines only once, so the factor is 1 although the width would
    // allow 3. Centred, that gives x = (480 - 160) / 2 = 160 and y = (200 - 120) / 2 = 40.
    QTest::newRow("integer") << int(GameView::ScalingInteger) << QRect(160, 40, 160, 120);
}

void VulkanGameViewTest::drawsWithTheViewsScalingMode()
{
    QFETCH(int, mode);
    QFETCH(QRect, picture);
    GameView *view = open("plain");
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Changed while the game runs, so a later frame has to pick up both the mode and the colour.
    view->setScalingMode(mode);
    view->setLetterboxColor(QColor(0x101010));
    QTRY_COMPARE(quadrantsOf(grabScreen(), picture), kUpright);
    // The stretched picture starts at x = 0 and leaves no bar to look at.
    if (picture.x() > 0)
        QCOMPARE(grabScreen().pixel(picture.x() / 2, 100) & 0xFFFFFF, 0x101010u);
    view->unloadGame();
}

void VulkanGameViewTest::followsTheCoresFrameSize_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::newRow("software frames") << QByteArray("software");
    QTest::newRow("Vulkan core") << QByteArray("plain");
}

// The frames grow from 160 × 120 to 240 × 180 while presents are queued: the picture follows,
// and nothing the queued presents use is freed under them.
void VulkanGameViewTest::followsTheCoresFrameSize()
{
    QFETCH(QByteArray, mode);
    qputenv("HW_VK_GROW_AT", "30");
    const auto restore = qScopeGuard([] { qunsetenv("HW_VK_GROW_AT"); });
    GameView *view = open(mode);
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Waits until the core is past the frame at which it grows, so the picture compared next is
    // not merely the small one from the start.
    QTRY_VERIFY(coreFrames() > 30);
    const QRect picture = pictureRect(kView);
    QTRY_COMPARE(quadrantsOf(grabScreen(), picture), kUpright);
    const QImage screen = grabScreen();
    QCOMPARE(screen.pixel(picture.x() + 4, picture.y() + 4) & 0xFFFFFF, kUpright[0]);
    QCOMPARE(screen.pixel(picture.right() - 4, picture.bottom() - 4) & 0xFFFFFF, kUpright[3]);
    // 160 × 120 and 240 × 180 are both 4:3, so the ratio is logged once and growing must not log
    // it again.
    QCOMPARE(MessageLog::startingWith(u"GameView: Updated aspect ratio from core:"_s),
             QStringList{u"GameView: Updated aspect ratio from core: 1.33333"_s});
    view->unloadGame();
}

void VulkanGameViewTest::makesTheInstanceWithTheCoresApiVersion_data()
{
    QTest::addColumn<QByteArray>("asked");
    QTest::addColumn<QVersionNumber>("made");
    // The patch number is dropped for 1.2 but kept for 1.3: 1.2.198 becomes 1.2.0, while 1.3.250
    // stays whole.
    QTest::newRow("1.2 loses its patch") << QByteArray("1.2.198") << QVersionNumber(1, 2, 0);
    QTest::newRow("1.3 as asked") << QByteArray("1.3.250") << QVersionNumber(1, 3, 250);
}

// Asked for through the core's device negotiation.
void VulkanGameViewTest::makesTheInstanceWithTheCoresApiVersion()
{
    QFETCH(QByteArray, asked);
    QFETCH(QVersionNumber, made);
    qputenv("HW_VK_API", asked);
    const auto restore = qScopeGuard([] { qunsetenv("HW_VK_API"); });
    GameView *view = open("v2");
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(view->renderWindow() && view->renderWindow()->vulkanInstance());
    QCOMPARE(view->renderWindow()->vulkanInstance()->apiVersion(), made);
    view->unloadGame();
}

void VulkanGameViewTest::reportsAStallOnlyForACoreWithNothingToShow_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("stalled");
    QTest::newRow("never hands a picture over") << QByteArray("silent") << true;
    // A core that keeps offering the same picture still has something to show, so it does not
    // count as stalled.
    QTest::newRow("repeats its one picture") << QByteArray("still") << false;
    QTest::newRow("stops after five pictures") << QByteArray("stops") << true;
}

void VulkanGameViewTest::reportsAStallOnlyForACoreWithNothingToShow()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, stalled);
    GameView *view = open(mode);
    QVERIFY(view && view->isGameLoaded());
    QSignalSpy stalls(view, &GameView::presentationStalled);
    // Well past the 120 empty frames that make a stall.
    QTRY_VERIFY_WITH_TIMEOUT(coreFrames() > 200, 10000);
    // Exactly one report: the empty frames that follow the 120th must not repeat it.
    QCOMPARE(stalls.size(), stalled ? 1 : 0);
    if (mode == "silent")
        QCOMPARE(stalls.first().first().toString(),
                 u"The core is running but has not sent a single frame. Its own renderer never "
                 "handed one over, so there is nothing to show."_s);
    if (mode == "stops")
        QCOMPARE(stalls.first().first().toString(), u"The core sent 5 frames and then stopped."_s);
    view->unloadGame();
}

void VulkanGameViewTest::givesTheCoresAspectRatioBackWhenTheViewsIsCleared()
{
    GameView *view = open("plain");
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Beside a square picture, inside the core's 4:3 one.
    const QPoint besideSquare(pictureRect(kView).x() + 12, kView.height() / 4);
    QTRY_COMPARE(grabScreen().pixel(besideSquare) & 0xFFFFFF, kUpright[0]);

    view->setGameAspectRatio(1.0f);
    QTRY_COMPARE(grabScreen().pixel(besideSquare) & 0xFFFFFF, 0u);
    // Zero clears the view's own ratio, and the one the core gave applies again.
    view->setGameAspectRatio(0);
    QTRY_COMPARE(grabScreen().pixel(besideSquare) & 0xFFFFFF, kUpright[0]);
    view->unloadGame();
}

void VulkanGameViewTest::movesItsWindowWithTheItemAndRebuildsOnlyForANewSize()
{
    qputenv("HW_VK_MODE", "plain");
    m_engine = std::make_unique<QQmlApplicationEngine>();
    // The item is placed away from the window's origin and does not fill it, so that it can be
    // moved and resized by itself.
    m_engine->loadData(uR"(
import QtQuick
import QtQuick.Window
import Zarvo
Window {
    x: 0; y: 0; width: 480; height: 200; visible: true
    flags: Qt.FramelessWindowHint
    color: "#808080"
    GameView {
        objectName: "view"; x: 40; y: 20; width: 160; height: 120
        corePath: "%1"; gamePath: "%2"
    }
}
)"_s.arg(testCorePath(u"hw_vulkan"_s), m_content)
                           .toUtf8());
    // The list stays empty when the QML fails to load, and first() must not be called on it then.
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    GameView *view = m_window->findChild<GameView *>(u"view"_s);
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // The item is 4:3 like the picture, which fills it.
    QTRY_COMPARE(quadrantsOf(grabScreen(), QRect(40, 20, 160, 120)), kUpright);
    // Counts rebuilds by the line the log gets for each; only the difference from the count before
    // the move matters.
    const auto rebuilds = [] {
        return MessageLog::lines().filter(u"recreating swapchain"_s).size();
    };
    const qsizetype before = rebuilds();

    view->setPosition(QPointF(280, 60));
    // The native window follows the item at once, before any frame is drawn.
    QCOMPARE(view->renderWindow()->geometry(), QRect(280, 60, 160, 120));
    QTRY_COMPARE(quadrantsOf(grabScreen(), QRect(280, 60, 160, 120)), kUpright);
    QCOMPARE(rebuilds(), before);

    // 120 × 90 is still 4:3, so the picture fills the item without bars and the whole rectangle
    // can be compared.
    view->setSize(QSizeF(120, 90));
    QTRY_COMPARE(view->vulkanRenderer()->swapchainManager()->extent().width, 120u);
    QTRY_COMPARE(quadrantsOf(grabScreen(), QRect(280, 60, 120, 90)), kUpright);
    // More than one rebuild is allowed here, as a resize may arrive in steps.
    QVERIFY(rebuilds() > before);
    view->unloadGame();
}

void VulkanGameViewTest::startsHiddenWhenAskedTo_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::newRow("software frames") << QByteArray("software");
    QTest::newRow("Vulkan core") << QByteArray("plain");
}

// A host that shows its own interface first loads the game behind it: the game runs unseen, and
// appears once the host lets it.
void VulkanGameViewTest::startsHiddenWhenAskedTo()
{
    QFETCH(QByteArray, mode);
    qputenv("HW_VK_MODE", mode);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    // The call of arg() with two strings fills %1 and %2 in one pass; each later call fills the
    // lowest marker left, so the width goes to %3 and the height to %4. Unlike a game hidden later
    // by a call, this view is hidden from its creation.
    m_engine->loadData(uR"(
import QtQuick
import QtQuick.Window
import Zarvo
Window {
    x: 0; y: 0; width: %3; height: %4; visible: true
    flags: Qt.FramelessWindowHint
    color: "#808080"
    GameView {
        objectName: "view"; anchors.fill: parent; nativeWindowVisible: false
        corePath: "%1"; gamePath: "%2"
    }
}
)"_s.arg(testCorePath(u"hw_vulkan"_s), m_content)
                           .arg(kView.width())
                           .arg(kView.height())
                           .toUtf8());
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    GameView *view = m_window->findChild<GameView *>(u"view"_s);
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    const long shownAt = coreFrames();
    // The frames counted from here prove that the game runs although no window of its own was ever
    // shown.
    QTRY_VERIFY(coreFrames() > shownAt + 30);
    QVERIFY(!view->renderWindow()->isVisible());
    QVERIFY(!view->vulkanRenderer()->hasSwapchain());

    view->setNativeWindowVisible(true);
    QTRY_COMPARE(quadrantsOf(grabScreen(), pictureRect(kView)), kUpright);
    view->unloadGame();
}

void VulkanGameViewTest::showsWhatLiesUnderAHiddenSwapchain_data()
{
    QTest::addColumn<QByteArray>("api");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QRgb>("shown"); // where the game was, once its window is hidden
    const QRgb windowColour = 0x808080;
    QTest::newRow("Vulkan core") << QByteArray("vulkan") << QByteArray("plain") << windowColour;
    QTest::newRow("software frames, swapchain")
        << QByteArray("vulkan") << QByteArray("software") << windowColour;
    // Without a swapchain the item stands black behind the game.
    QTest::newRow("software frames, GLES") << QByteArray("gles") << QByteArray("software") << 0u;
}

// The host hides the game's window to let its own interface be seen: over a swapchain the item
// draws nothing of its own, so the scene under it shows rather than a black hole.
void VulkanGameViewTest::showsWhatLiesUnderAHiddenSwapchain()
{
    QFETCH(QByteArray, api);
    QFETCH(QByteArray, mode);
    QFETCH(QRgb, shown);
    qputenv("ZARVO_PRESENT_API", api);
    // Sets "vulkan" again instead of unsetting the variable, because initTestCase() sets it only
    // once for all tests.
    const auto restore = qScopeGuard([] { qputenv("ZARVO_PRESENT_API", "vulkan"); });
    GameView *view = open(mode);
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    const QRect picture = pictureRect(kView);
    QTRY_COMPARE(quadrantsOf(grabScreen(), picture), kUpright);

    view->setNativeWindowVisible(false);
    // All four quadrants must turn into one colour: the window's grey over a swapchain, black with
    // GLES.
    QTRY_COMPARE(quadrantsOf(grabScreen(), picture), QList<QRgb>(4, shown));
    // The frames that run on while hidden keep the item as it was.
    const long hiddenAt = coreFrames();
    QTRY_VERIFY(coreFrames() > hiddenAt + 10);
    // Compared once, without retrying: a frame drawn into the item while hidden would show here,
    // and a repeated grab could miss it.
    QCOMPARE(quadrantsOf(grabScreen(), picture), QList<QRgb>(4, shown));
    view->unloadGame();
}

QTEST_MAIN(VulkanGameViewTest)
#include "VulkanGameViewTest.moc"
