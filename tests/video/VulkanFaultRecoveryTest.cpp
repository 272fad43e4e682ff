#include "emulation/GameView.h"
#include "support/GameWindow.h"
#include "support/MessageLog.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/vulkan-layer/LayerControl.h"
#include "video/vulkan/RendererThread.h"
#include "video/vulkan/VulkanDeviceManager.h"
#include "video/vulkan/VulkanPresenter.h"
#include "video/vulkan/VulkanRenderer.h"

#include <QLibrary>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVulkanInstance>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Shorter than the five seconds after which a stuck fence or sync index gives up: frames that
// come back within it came back without waiting one out.
constexpr int kResumeMs = 3000;

long coreFrames()
{
    QLibrary core(testCorePath(u"hw_vulkan"_s));
    auto frames = reinterpret_cast<long (*)()>(core.resolve("hw_vulkan_frames"));
    return frames ? frames() : -1;
}

QStringList linesWith(const QString &text)
{
    QStringList found;
    for (const QString &line : MessageLog::lines())
        if (line.contains(text))
            found << line;
    return found;
}

// The waits that gave up on the clock, each a freeze: a sync index or a fence still busy when its
// time ran out.
QStringList waitsThatGaveUp()
{
    // The emulated software GPU alone outlasts them when loaded: there the frames' return tells.
    if (underEmulator())
        return {};
    QStringList found;
    for (const QString &text : {u"Timeout waiting for available sync index"_s,
                                u"fence wait timeout"_s, u"Fence wait timeout"_s})
        found << linesWith(text);
    return found;
}

// The validation layer sits below the one that adds the HDR formats and never sees them, so it
// calls the HDR swapchain a game starts with unsupported (VUID 01273).
QStringList validationErrors()
{
    QStringList errors = linesWith(u"Validation Error"_s);
    errors.removeIf([](const QString &line) { return line.contains(u"01273"_s); });
    return errors;
}

} // namespace

/// What a game does when the driver answers with a swapchain out of date or a lost device.
class VulkanFaultRecoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void anOutOfDateSwapchainIsRebuiltWithoutAFreeze_data();
    void anOutOfDateSwapchainIsRebuiltWithoutAFreeze();
    void aBriefRefusalOfTheQueueCostsOnlyItsFrames_data();
    void aBriefRefusalOfTheQueueCostsOnlyItsFrames();
    void aQueueThatKeepsRefusingEndsTheGameWithAnError_data();
    void aQueueThatKeepsRefusingEndsTheGameWithAnError();
    void aLostDeviceIsReportedOnceAndTheNextGameRuns_data();
    void aLostDeviceIsReportedOnceAndTheNextGameRuns();
    void theWindowGetsItsOwnInstanceBackWhenOursGoes_data();
    void theWindowGetsItsOwnInstanceBackWhenOursGoes();
    void aGameLoadedAsTheLastOneUnloadsStartsOrFailsWhole_data();
    void aGameLoadedAsTheLastOneUnloadsStartsOrFailsWhole();

private:
    GameView *open(const QByteArray &mode);

    QTemporaryDir m_dir;
    QString m_content;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

void VulkanFaultRecoveryTest::initTestCase()
{
    m_content = m_dir.filePath(u"picture.hwvk"_s);
    writeFile(m_content, "hwvk");
    MessageLog::install();
    qputenv("ZARVO_PRESENT_API", "vulkan");
    // The test layer is loaded only in a chain with the validation layer.
    qputenv("ZARVO_VULKAN_VALIDATION", "1");
}

void VulkanFaultRecoveryTest::init()
{
    MessageLog::clear();
}

void VulkanFaultRecoveryTest::cleanup()
{
    m_engine.reset();
    m_window = nullptr;
    qunsetenv("HW_VK_MODE");
}

GameView *VulkanFaultRecoveryTest::open(const QByteArray &mode)
{
    qputenv("HW_VK_MODE", mode);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    GameView *view =
        loadGameWindow(*m_engine, testCorePath(u"hw_vulkan"_s), m_content, QSize(320, 240));
    m_window = view ? view->window() : nullptr;
    return view;
}

void VulkanFaultRecoveryTest::anOutOfDateSwapchainIsRebuiltWithoutAFreeze_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("firstCall");
    // An acquire finds it out of date; or a present does, and then the acquire after it, as a
    // driver whose window changed answers.
    for (const char *mode : {"software", "plain"}) {
        QTest::addRow("%s, acquire", mode)
            << QByteArray(mode) << QByteArray("vkAcquireNextImageKHR");
        QTest::addRow("%s, present", mode) << QByteArray(mode) << QByteArray("vkQueuePresentKHR");
    }
}

void VulkanFaultRecoveryTest::anOutOfDateSwapchainIsRebuiltWithoutAFreeze()
{
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, firstCall);
    GameView *view = open(mode);
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    const VulkanLayer layer = VulkanLayer::find();
    QVERIFY2(layer.loaded(), "the test layer is not loaded");
    const VulkanPresenter *presenter = view->vulkanRenderer()->presenter();
    QTRY_VERIFY(presenter->framesPresented() > 10);
    QSignalSpy deviceErrors(view, &GameView::deviceErrorOccurred);
    QSignalSpy errors(view, &GameView::errorOccurred);

    const uint32_t swapchains = layer.hdr().swapchainsCreated;
    const uint32_t answered = layer.faultsAnswered();
    layer.injectFault(firstCall.constData(), VK_ERROR_OUT_OF_DATE_KHR, 1);
    QTRY_COMPARE(layer.faultsAnswered(), answered + 1);
    if (firstCall != "vkAcquireNextImageKHR") {
        layer.injectFault("vkAcquireNextImageKHR", VK_ERROR_OUT_OF_DATE_KHR, 1);
        QTRY_COMPARE(layer.faultsAnswered(), answered + 2);
    }
    QTRY_VERIFY(layer.hdr().swapchainsCreated > swapchains);
    const long frames = coreFrames();
    const uint64_t presented = presenter->framesPresented();
    QTRY_VERIFY_WITH_TIMEOUT(coreFrames() > frames + 30, kResumeMs);
    QTRY_VERIFY_WITH_TIMEOUT(presenter->framesPresented() > presented + 30, kResumeMs);

    QVERIFY(view->isRunning());
    QCOMPARE(deviceErrors.size(), 0);
    QCOMPARE(errors.size(), 0);
    QCOMPARE(waitsThatGaveUp().value(0), QString());
    view->unloadGame();
    // The rebuild waits for the images in use: destroying one under its work would show here.
    QCOMPARE(validationErrors().value(0), QString());
}

void VulkanFaultRecoveryTest::aBriefRefusalOfTheQueueCostsOnlyItsFrames_data()
{
    QTest::addColumn<QByteArray>("mode");
    // Software frames are copied and then presented; a Vulkan core's commands, handed over, are
    // submitted with the frame.
    QTest::newRow("software") << QByteArray("software");
    QTest::newRow("commands") << QByteArray("commands");
}

// The driver refuses two submissions in a row, as one short of memory for a moment does: the
// frames they carried are lost, and the game goes on at its rate.
void VulkanFaultRecoveryTest::aBriefRefusalOfTheQueueCostsOnlyItsFrames()
{
    QFETCH(QByteArray, mode);
    GameView *view = open(mode);
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    const VulkanLayer layer = VulkanLayer::find();
    QVERIFY2(layer.loaded(), "the test layer is not loaded");
    const VulkanPresenter *presenter = view->vulkanRenderer()->presenter();
    QTRY_VERIFY(presenter->framesPresented() > 10);
    QSignalSpy deviceErrors(view, &GameView::deviceErrorOccurred);

    const uint32_t answered = layer.faultsAnswered();
    layer.injectFault("vkQueueSubmit", VK_ERROR_OUT_OF_DEVICE_MEMORY, 2);
    QTRY_COMPARE(layer.faultsAnswered(), answered + 2);
    const long frames = coreFrames();
    const uint64_t presented = presenter->framesPresented();
    QTRY_VERIFY_WITH_TIMEOUT(coreFrames() > frames + 30, kResumeMs);
    QTRY_VERIFY_WITH_TIMEOUT(presenter->framesPresented() > presented + 30, kResumeMs);

    QVERIFY(view->isRunning());
    QCOMPARE(deviceErrors.size(), 0);
    QCOMPARE(waitsThatGaveUp().value(0), QString());
    view->unloadGame();
    QCOMPARE(validationErrors().value(0), QString());
}

void VulkanFaultRecoveryTest::aQueueThatKeepsRefusingEndsTheGameWithAnError_data()
{
    aBriefRefusalOfTheQueueCostsOnlyItsFrames_data();
}

// A driver that refuses every submission from some moment on: the game stops with an error, as
// on a lost device, rather than showing a still picture for good, and the next game plays.
void VulkanFaultRecoveryTest::aQueueThatKeepsRefusingEndsTheGameWithAnError()
{
    QFETCH(QByteArray, mode);
    GameView *view = open(mode);
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    const VulkanLayer layer = VulkanLayer::find();
    QVERIFY2(layer.loaded(), "the test layer is not loaded");
    QTRY_VERIFY(view->vulkanRenderer()->presenter()->framesPresented() > 10);
    QSignalSpy deviceErrors(view, &GameView::deviceErrorOccurred);

    layer.injectFault("vkQueueSubmit", VK_ERROR_OUT_OF_DEVICE_MEMORY, 1'000'000);
    QVERIFY(deviceErrors.wait(kResumeMs));
    QCOMPARE(deviceErrors.size(), 1);
    QCOMPARE(deviceErrors.first().first().toString(),
             u"The graphics driver keeps refusing the game's frames. The game has been "
             "stopped."_s);
    QVERIFY(!view->isRunning());
    QCOMPARE(waitsThatGaveUp().value(0), QString());

    // The driver takes work again: the next game plays.
    layer.injectFault("vkQueueSubmit", VK_SUCCESS, 1);
    view->unloadGame();
    QVERIFY(view->loadCore() && view->loadGame());
    QTRY_VERIFY(view->isRunning());
    const uint64_t presented = view->vulkanRenderer()->presenter()->framesPresented();
    QTRY_VERIFY(view->vulkanRenderer()->presenter()->framesPresented() > presented + 30);
    QCOMPARE(deviceErrors.size(), 1);
    view->unloadGame();
    QCOMPARE(validationErrors().value(0), QString());
}

void VulkanFaultRecoveryTest::aLostDeviceIsReportedOnceAndTheNextGameRuns_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("call");
    QTest::newRow("software, present") << QByteArray("software") << QByteArray("vkQueuePresentKHR");
    QTest::newRow("plain, present") << QByteArray("plain") << QByteArray("vkQueuePresentKHR");
    QTest::newRow("plain, submit") << QByteArray("plain") << QByteArray("vkQueueSubmit");
    // The core hands a semaphore to wait on with each frame.
    QTest::newRow("semaphores, present")
        << QByteArray("semaphores") << QByteArray("vkQueuePresentKHR");
}

void VulkanFaultRecoveryTest::aLostDeviceIsReportedOnceAndTheNextGameRuns()
{
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, call);
    GameView *view = open(mode);
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    const VulkanLayer layer = VulkanLayer::find();
    QVERIFY2(layer.loaded(), "the test layer is not loaded");
    QTRY_VERIFY(view->vulkanRenderer()->presenter()->framesPresented() > 10);
    QSignalSpy deviceErrors(view, &GameView::deviceErrorOccurred);
    QSignalSpy errors(view, &GameView::errorOccurred);

    layer.injectFault(call.constData(), VK_ERROR_DEVICE_LOST, 1);
    QTRY_COMPARE(deviceErrors.size(), 1);
    QCOMPARE(deviceErrors.first().first().toString(), u"Device lost during presentation"_s);
    QVERIFY(!view->isRunning());
    const QVariantList lost{u"Render thread: Device lost during presentation"_s};
    QTRY_VERIFY(errors.contains(lost));

    // A frame the GUI thread was still running when the render thread stopped stays in its
    // queue, with a semaphore of the lost device to signal.
    RendererThread *thread = view->vulkanRenderer()->rendererThread();
    QTRY_VERIFY(!thread->isRunning());
    const VulkanDeviceManager *devices = view->vulkanRenderer()->deviceManager();
    const auto createSemaphore =
        devices->deviceFunction<PFN_vkCreateSemaphore>("vkCreateSemaphore");
    const auto destroySemaphore =
        devices->deviceFunction<PFN_vkDestroySemaphore>("vkDestroySemaphore");
    const VkSemaphoreCreateInfo semaphoreInfo{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore left = VK_NULL_HANDLE;
    QCOMPARE(createSemaphore(devices->vkDevice(), &semaphoreInfo, nullptr, &left), VK_SUCCESS);
    RenderCommandData frame{.type = RenderCommand::Present};
    frame.syncInfo.signalSemaphore = left;
    thread->submitCommand(std::move(frame));
    destroySemaphore(devices->vkDevice(), left, nullptr);

    // The next game gets a device of its own, which the loss of the last one does not touch.
    view->unloadGame();
    QVERIFY(view->loadCore() && view->loadGame());
    QTRY_VERIFY(view->isRunning());
    const long frames = coreFrames();
    const uint64_t presented = view->vulkanRenderer()->presenter()->framesPresented();
    QTRY_VERIFY(coreFrames() > frames + 30);
    QTRY_VERIFY(view->vulkanRenderer()->presenter()->framesPresented() > presented + 30);
    QVERIFY(!view->vulkanRenderer()->hasDeviceError());
    // Nothing of the lost session is reported again while the next one runs.
    QCOMPARE(deviceErrors.size(), 1);
    QCOMPARE(errors.count(lost), 1);
    view->unloadGame();
    // Nothing of the lost device reached the next one.
    QCOMPARE(validationErrors().value(0), QString());
}

void VulkanFaultRecoveryTest::theWindowGetsItsOwnInstanceBackWhenOursGoes_data()
{
    QTest::addColumn<bool>("hostsOwn");
    QTest::newRow("a window without an instance") << false;
    QTest::newRow("a window with the host's own instance") << true;
}

// Asked to, the view lends its instance to the host's window; when that instance goes, with a
// start the driver refused or with the view, a window left holding it would hold a dangling one.
void VulkanFaultRecoveryTest::theWindowGetsItsOwnInstanceBackWhenOursGoes()
{
    QFETCH(bool, hostsOwn);
    const QString faults = m_dir.filePath(u"faults"_s);
    qputenv("ZARVO_SET_WINDOW_VULKAN_INSTANCE", "1");
    qputenv("ZARVO_TEST_LAYER_FAULTS", QFile::encodeName(faults));
    const auto restore = qScopeGuard([&] {
        qunsetenv("ZARVO_SET_WINDOW_VULKAN_INSTANCE");
        qunsetenv("ZARVO_TEST_LAYER_FAULTS");
        QFile::remove(faults);
    });
    QVulkanInstance own;
    if (hostsOwn)
        QVERIFY(own.create());
    QVulkanInstance *const before = hostsOwn ? &own : nullptr;

    // The window is there before the game, so that it can be given the host's instance first.
    qputenv("HW_VK_MODE", "software");
    m_engine = std::make_unique<QQmlApplicationEngine>();
    GameView *view =
        loadGameWindow(*m_engine, testCorePath(u"hw_vulkan"_s), QString(), QSize(320, 240));
    QVERIFY(view && view->isCoreLoaded());
    m_window = view->window();
    m_window->setVulkanInstance(before);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    view->setGamePath(m_content);

    // The instance is made and lent, then the driver lists no device to start the renderer on.
    // The layer opens with that instance, so the fault waits for it in a file.
    writeFile(faults, "vkEnumeratePhysicalDevices VK_ERROR_INITIALIZATION_FAILED\n");
    QSignalSpy errors(view, &GameView::errorOccurred);
    QVERIFY(!view->loadGame());
    QVERIFY(!QFile::exists(faults));
    QVERIFY(errors.contains(QVariantList{u"Failed to initialize Vulkan renderer"_s}));
    QCOMPARE(linesWith(u"setVulkanInstance overlay probe"_s).size(), 1);
    QCOMPARE(m_window->vulkanInstance(), before);

    // The window takes the next game's instance, and its picture reaches the screen.
    QVERIFY(view->loadGame());
    QVERIFY(m_window->vulkanInstance() != before);
    QTRY_VERIFY(view->vulkanRenderer()->presenter()->framesPresented() > 10);

    delete view;
    QCOMPARE(m_window->vulkanInstance(), before);
    QCOMPARE(validationErrors().value(0), QString());
}

void VulkanFaultRecoveryTest::aGameLoadedAsTheLastOneUnloadsStartsOrFailsWhole_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("it starts") << false;
    QTest::newRow("its renderer fails") << true;
}

// A host that plays the next game as soon as it hears the last one has gone.
void VulkanFaultRecoveryTest::aGameLoadedAsTheLastOneUnloadsStartsOrFailsWhole()
{
    QFETCH(bool, fails);
    GameView *view = open("software");
    QVERIFY(view && view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    const VulkanLayer layer = VulkanLayer::find();
    QVERIFY2(layer.loaded(), "the test layer is not loaded");
    QTRY_VERIFY(view->vulkanRenderer()->presenter()->framesPresented() > 10);

    bool asked = false;
    connect(view, &GameView::gameLoadedChanged, this, [&] {
        if (view->isGameLoaded() || std::exchange(asked, true))
            return;
        if (fails)
            layer.injectFault("vkEnumeratePhysicalDevices", VK_ERROR_INITIALIZATION_FAILED, 1);
        view->loadGame();
    });
    QSignalSpy errors(view, &GameView::errorOccurred);
    view->unloadGame();
    QVERIFY(asked);
    if (fails) {
        // Nothing of the game that could not start is left behind.
        QVERIFY(errors.contains(QVariantList{u"Failed to initialize Vulkan renderer"_s}));
        QVERIFY(!view->isGameLoaded());
        QVERIFY(!view->isRunning());
        QVERIFY(view->loadGame());
    }
    QVERIFY(view->isGameLoaded());
    QTRY_VERIFY(view->isRunning());
    const uint64_t presented = view->vulkanRenderer()->presenter()->framesPresented();
    QTRY_VERIFY(view->vulkanRenderer()->presenter()->framesPresented() > presented + 10);
    view->unloadGame();
    QCOMPARE(validationErrors().value(0), QString());
}

QTEST_MAIN(VulkanFaultRecoveryTest)
#include "VulkanFaultRecoveryTest.moc"
