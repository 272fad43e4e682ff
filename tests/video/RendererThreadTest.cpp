#include "video/vulkan/RendererThread.h"

#include <QTest>

#include <mutex>

using namespace Zarvo;

class RendererThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void aFrameNotShownStillGivesItsSyncIndexBack_data();
    void aFrameNotShownStillGivesItsSyncIndexBack();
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

QTEST_MAIN(RendererThreadTest)
#include "RendererThreadTest.moc"
