#include "emulation/GameView.h"
#include "support/GameWindow.h"
#include "support/MessageLog.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/vulkan-layer/BridgeControl.h"
#include "video/ScreenGrab.h"
#include "video/bridge/Ahb.h"
#include "video/gl/GlPresenter.h"
#include "video/gl/GlRenderWindow.h"
#include "video/vulkan/VulkanRenderer.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// The test core's quadrants: top-left, top-right, bottom-left, bottom-right; and its left half
// alone, filling the same 4:3 picture.
const QList<QRgb> kUpright{0x804020, 0x208040, 0x402080, 0x606060};
const QList<QRgb> kLeftHalf{0x804020, 0x804020, 0x402080, 0x402080};

int openDescriptors()
{
    return int(QDir(u"/proc/self/fd"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

int liveStandInBuffers()
{
    using Count = int (*)();
    static const auto count =
        reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "zarvo_stand_in_live_buffers"));
    return count ? count() : -1;
}

} // namespace

class HardwareBufferBridgeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bridgesAVulkanCoreThenASoftwareGame_data();
    void bridgesAVulkanCoreThenASoftwareGame();
    void tellsWhyNothingReachesTheScreen_data();
    void tellsWhyNothingReachesTheScreen();

private:
    GameView *open();
    QList<QRgb> shownQuadrants(GameView *view) const;

    QTemporaryDir m_dir;
    QString m_content;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

void HardwareBufferBridgeTest::initTestCase()
{
    QVERIFY2(Ahb::available(), "the stand-in libhybris is not preloaded");
    m_content = m_dir.filePath(u"picture.hwvk"_s);
    writeFile(m_content, "hwvk");
    MessageLog::install();
    qputenv("ZARVO_VULKAN_VALIDATION", "1");
}

void HardwareBufferBridgeTest::init()
{
    MessageLog::clear();
}

void HardwareBufferBridgeTest::cleanup()
{
    m_engine.reset();
    m_window = nullptr;
    qunsetenv("ZARVO_BRIDGE_SYNC");
    qunsetenv("HW_VK_NARROW");
    QCOMPARE(MessageLog::validationErrors().value(0), QString());
}

GameView *HardwareBufferBridgeTest::open()
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    GameView *view =
        loadGameWindow(*m_engine, testCorePath(u"hw_vulkan"_s), m_content, QSize(480, 200));
    m_window = view ? view->window() : nullptr;
    return view;
}

QList<QRgb> HardwareBufferBridgeTest::shownQuadrants(GameView *view) const
{
    if (!view->glPresenter() || !view->glRenderWindow())
        return {};
    const QRect picture = view->glPresenter()->pictureViewport().translated(
        view->glRenderWindow()->mapToGlobal(QPoint(0, 0)));
    return quadrantsOf(grabScreen(), picture);
}

void HardwareBufferBridgeTest::bridgesAVulkanCoreThenASoftwareGame_data()
{
    QTest::addColumn<QByteArray>("sync");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("syncLine");
    const QString native = u"AhbFrameSink: ready on queue family 0 -- AHardwareBuffer import "
                           "entry points resolved -- sync: native fence"_s;
    const QString cpu = u"AhbFrameSink: ready on queue family 0 -- AHardwareBuffer import "
                        "entry points resolved -- sync: CPU wait"_s;
    QTest::newRow("native fence, semaphores") << QByteArray() << QByteArray("semaphores") << native;
    QTest::newRow("native fence, command buffers")
        << QByteArray() << QByteArray("commands") << native;
    QTest::newRow("native fence, a thread of its own")
        << QByteArray() << QByteArray("thread") << native;
    QTest::newRow("CPU wait, semaphores") << QByteArray("cpu") << QByteArray("semaphores") << cpu;
    QTest::newRow("CPU wait, plain") << QByteArray("cpu") << QByteArray("plain") << cpu;
}

// Presentation goes through OpenGL ES: a Vulkan core's frames cross through hardware buffers,
// upright and cropped to the frame the core gave, across a change of that size; the software game
// after it is shown as ever, and nothing of the bridge stays behind.
void HardwareBufferBridgeTest::bridgesAVulkanCoreThenASoftwareGame()
{
    QFETCH(QByteArray, sync);
    QFETCH(QByteArray, mode);
    QFETCH(QString, syncLine);
    if (!sync.isEmpty())
        qputenv("ZARVO_BRIDGE_SYNC", sync);
    qputenv("HW_VK_MODE", mode);
    GameView *view = open();
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTRY_COMPARE(shownQuadrants(view), kUpright);
    view->unloadGame();
    const int descriptors = openDescriptors();
    QCOMPARE(liveStandInBuffers(), 0);
    MessageLog::clear();

    QVERIFY(view->loadCore() && view->loadGame());
    QCOMPARE(MessageLog::startingWith(
                 u"GameView: render path = vulkan-headless, presented through GLES"_s)
                 .size(),
             1);
    QCOMPARE(MessageLog::startingWith(u"GameView: render path = vulkan-hw"_s).size(), 0);
    QVERIFY(!view->renderWindow());
    QVERIFY(!view->vulkanRenderer()->hasSwapchain());
    QVERIFY(view->isHwDeviceReady());
    QCOMPARE(MessageLog::startingWith(syncLine).size(), 1);
    // The screen still shows the last session where the new window opens: wait for a frame.
    QTRY_COMPARE(MessageLog::startingWith(u"GameView: bridge presented its first frame"_s).size(),
                 1);
    QTRY_COMPARE(shownQuadrants(view), kUpright);

    qputenv("HW_VK_NARROW", "1");
    QTRY_COMPARE(shownQuadrants(view), kLeftHalf);
    qunsetenv("HW_VK_NARROW");
    QTRY_COMPARE(shownQuadrants(view), kUpright);

    // A new window size, and a window hidden and shown again, need no new buffer.
    m_window->resize(600, 240);
    QTRY_COMPARE(view->glRenderWindow()->width(), 600);
    QTRY_COMPARE(shownQuadrants(view), kUpright);
    view->setNativeWindowVisible(false);
    for (int frame = 0; frame < 10; ++frame)
        view->runFrame();
    view->setNativeWindowVisible(true);
    QTRY_COMPARE(shownQuadrants(view), kUpright);
    // One buffer and texture per size, and never a frame that stopped on its way.
    QCOMPARE(MessageLog::startingWith(u"GameView: bridge texture rebuilt at"_s).size(), 3);
    QCOMPARE(MessageLog::startingWith(u"GameView: bridge present stopped at"_s).size(), 0);
    view->unloadGame();
    QCOMPARE(liveStandInBuffers(), 0);

    // The next game renders in software and is shown by the presenter alone.
    qputenv("HW_VK_MODE", "software");
    QVERIFY(view->loadCore() && view->loadGame());
    QCOMPARE(MessageLog::startingWith(u"GameView: render path = software, chosen by"_s).size(), 1);
    QTRY_COMPARE(MessageLog::startingWith(u"GlPresenter: first game frame presented"_s).size(), 2);
    QTRY_COMPARE(shownQuadrants(view), kUpright);
    view->unloadGame();
    QCOMPARE(openDescriptors(), descriptors);
}

void HardwareBufferBridgeTest::tellsWhyNothingReachesTheScreen_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("unimportable");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QStringList>("stops");
    const QString never = u"GameView: bridge has presented nothing after %1 frames -- set_image "
                          "was NEVER called by the core -- last stop: no-image"_s;
    const QString seen = u"GameView: bridge has presented nothing after %1 frames -- set_image "
                         "was seen -- last stop: import-failed"_s;
    QTest::newRow("never a picture")
        << QByteArray("silent") << false << QStringList{never.arg(300), never.arg(1800)}
        << QStringList();
    // A core that repeats its picture has nothing new to send, and nothing to warn about.
    QTest::newRow("one picture, then repeats")
        << QByteArray("still") << false << QStringList() << QStringList();
    // Every frame fails, yet the core's semaphores keep moving, so that it never hangs.
    QTest::newRow("buffers Vulkan cannot import")
        << QByteArray("semaphores") << true << QStringList{seen.arg(300), seen.arg(1800)}
        << QStringList{u"GameView: bridge present stopped at import-failed (reported once; see "
                       "nearby warnings for the mechanism)"_s};
}

void HardwareBufferBridgeTest::tellsWhyNothingReachesTheScreen()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, unimportable);
    QFETCH(QStringList, warnings);
    QFETCH(QStringList, stops);
    qputenv("HW_VK_MODE", mode);
    GameView *view = open();
    QVERIFY(view && view->isGameLoaded());
    // The frames are run here, one after the other, rather than by the timer; none has run yet.
    view->setRunning(false);
    // The loader opens the layer with the game's Vulkan instance.
    const BridgeLayer layer = BridgeLayer::find();
    if (unimportable) {
        QVERIFY(layer.loaded());
        layer.describeAsExternalFormat(VK_TRUE);
    }
    for (int frame = 0; frame < 2000; ++frame)
        view->runFrame();

    if (unimportable)
        layer.describeAsExternalFormat(VK_FALSE);

    QStringList warned;
    QStringList stopped;
    for (const QString &line : MessageLog::lines()) {
        if (line.startsWith(u"GameView: bridge has presented nothing after"_s))
            warned << line;
        if (line.startsWith(u"GameView: bridge present stopped at"_s))
            stopped << line;
    }
    QCOMPARE(warned, warnings);
    // Having no new image is the normal state of a frame, not a failure to warn about.
    QCOMPARE(stopped, stops);
    view->unloadGame();
    QCOMPARE(liveStandInBuffers(), 0);
}

QTEST_MAIN(HardwareBufferBridgeTest)
#include "HardwareBufferBridgeTest.moc"
