#include "video/vulkan/RendererThread.h"
#include "video/vulkan/LibretroVulkanInterface.h"

#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// What the tracker says, under its lock, as it waits: that it starts, that it was woken and
// waits on, or that it gave up.
std::mutex g_waitingMutex;
std::condition_variable g_waitingChanged;
bool g_waiting = false;
bool g_wokenOrGaveUp = false;
QtMessageHandler g_previousHandler = nullptr;

void noteWaiting(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const bool started = text.startsWith(QLatin1String("SyncIndexTracker: Waiting"));
    const bool later = text.startsWith(QLatin1String("SyncIndexTracker: woken"))
                    || text.startsWith(QLatin1String("SyncIndexTracker: Timeout"));
    if (started || later) {
        const std::lock_guard lock(g_waitingMutex);
        g_waiting = g_waiting || started;
        g_wokenOrGaveUp = g_wokenOrGaveUp || later;
        g_waitingChanged.notify_all();
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

std::atomic<bool> g_trackerGaveUp{false};

// Leaves out the render thread's line for each frame it has nothing to present into, and notes
// when the tracker gives up waiting for an index that never came back.
void quietRenderThread(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("SyncIndexTracker: Timeout")))
        g_trackerGaveUp = true;
    if (!text.startsWith(QLatin1String("RendererThread")) && g_previousHandler)
        g_previousHandler(type, context, text);
}

} // namespace

using namespace Zarvo;

class RendererThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void aFrameNotShownStillGivesItsSyncIndexBack_data();
    void aFrameNotShownStillGivesItsSyncIndexBack();
    void aWakeForTheThirdIndexKeepsTheFrameLoopWaiting();
    void everyFrameGivesItsIndexBackWhateverEndsIt();
};

void RendererThreadTest::aFrameNotShownStillGivesItsSyncIndexBack_data()
{
    QTest::addColumn<bool>("queuedBeforeStart");
    QTest::newRow("nothing to present into") << false;
    QTest::newRow("dropped when the thread starts") << true;
}

// The core's frame loop waits for its sync indices; one kept by a failed frame would hold it up
// for seconds.
void RendererThreadTest::aFrameNotShownStillGivesItsSyncIndexBack()
{
    QFETCH(bool, queuedBeforeStart);
    RendererThread thread;
    std::mutex mutex;
    QList<uint32_t> released;
    thread.setFrameCompletionCallback([&](uint32_t index) {
        const std::lock_guard lock(mutex);
        released << index;
    });
    const auto present = [&](uint32_t index) {
        thread.submitCommand(RenderCommandData{.type = RenderCommand::Present, .syncIndex = index});
    };
    if (queuedBeforeStart)
        present(1);
    thread.startThread();
    if (!queuedBeforeStart)
        present(1);
    // A synchronous command behind it returns once the frame has been dealt with.
    QVERIFY(!thread.submitCommandSync(RenderCommandData{.type = RenderCommand::SetContext}));
    // A frame that holds no index has none to give.
    present(UINT32_MAX);
    QVERIFY(!thread.submitCommandSync(RenderCommandData{.type = RenderCommand::SetContext}));
    const std::lock_guard lock(mutex);
    QCOMPARE(released, QList<uint32_t>{1});
}

// Index 2 is never offered: its completion must not end the wait for 0 or 1 as if it had run out.
void RendererThreadTest::aWakeForTheThirdIndexKeepsTheFrameLoopWaiting()
{
    SyncIndexTracker tracker;
    for (uint32_t index : {0u, 1u, 2u})
        tracker.markInFlight(index);
    g_previousHandler = qInstallMessageHandler(noteWaiting);
    std::thread completions([&] {
        std::unique_lock lock(g_waitingMutex);
        g_waitingChanged.wait(lock, [] { return g_waiting; });
        lock.unlock();
        // Taken only once the waiter has let go of the tracker's lock to wait.
        tracker.markAvailable(2);
        lock.lock();
        g_waitingChanged.wait(lock, [] { return g_wokenOrGaveUp; });
        lock.unlock();
        tracker.markAvailable(1);
    });
    const uint32_t index = tracker.waitForAvailable();
    completions.join();
    qInstallMessageHandler(g_previousHandler);
    QCOMPARE(index, 1u);
    QVERIFY(!tracker.isAvailable(0));
}

// A core's frame loop on a thread of its own posts frames as fast as its two sync indices allow,
// while the GUI thread stops and restarts the render thread under it: a frame is taken and not
// shown, dropped as the thread stops, or dropped as it starts again, and each time its index
// must come back once, or the frame loop stalls.
void RendererThreadTest::everyFrameGivesItsIndexBackWhateverEndsIt()
{
    constexpr int kFrames = 400;
    RendererThread thread;
    SyncIndexTracker tracker;
    std::atomic<int> released{0};
    thread.setFrameCompletionCallback([&](uint32_t index) {
        released.fetch_add(1);
        tracker.markAvailable(index);
    });
    g_previousHandler = qInstallMessageHandler(quietRenderThread);
    thread.startThread();
    std::atomic<bool> posted{false};
    std::thread frameLoop([&] {
        for (int frame = 0; frame < kFrames; ++frame) {
            uint32_t index = tracker.peekNextAvailable();
            if (index == UINT32_MAX)
                index = tracker.waitForAvailable();
            if (g_trackerGaveUp)
                break;
            tracker.markInFlight(index);
            thread.submitCommand(
                RenderCommandData{.type = RenderCommand::Present, .syncIndex = index});
        }
        posted = true;
    });
    int restarts = 0;
    bool answered = true;
    while (!posted) {
        answered = thread.submitCommandSync(RenderCommandData{.type = RenderCommand::WaitIdle})
                && answered;
        thread.requestStop();
        thread.waitUntilStopped();
        thread.startThread();
        ++restarts;
    }
    frameLoop.join();
    // Behind every frame: once it answers, all of them have been dealt with.
    answered =
        thread.submitCommandSync(RenderCommandData{.type = RenderCommand::WaitIdle}) && answered;
    qInstallMessageHandler(g_previousHandler);
    QVERIFY(!g_trackerGaveUp);
    QVERIFY(answered);
    QVERIFY(restarts > 0);
    QCOMPARE(released.load(), kFrames);
    QVERIFY(tracker.isAvailable(0) && tracker.isAvailable(1));
}

QTEST_MAIN(RendererThreadTest)
#include "RendererThreadTest.moc"
