#pragma once

#include "video/vulkan/VulkanPresenter.h"

#include <QThread>

#include <libretro.h>
#include <libretro_vulkan.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace Zarvo {

class SoftwareFramebufferUploader;
class VulkanDeviceManager;
class VulkanHdrManager;
class VulkanSwapchainManager;

enum class RenderCommand : int32_t {
    None = 0,
    Initialize = 1,
    Shutdown = 2,
    CreateSwapchain = 3,
    DestroySwapchain = 4,
    Present = 5,
    UploadSoftwareFrame = 6,
    BeginFrame = 7,
    SetContext = 8,
    WaitIdle = 9,
};

/// One queued command, copied by value; each command reads only its own fields.
struct RenderCommandData
{
    RenderCommand type = RenderCommand::None;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    FrameInfo frameInfo;
    FrameSyncInfo syncInfo;
    const void *data = nullptr;
    size_t pitch = 0;
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    retro_vulkan_context context{};
    /// The core's sync index this frame holds; all ones: none.
    uint32_t syncIndex = UINT32_MAX;
    /// Called on the render thread with the handler's answer.
    std::function<void(bool)> callback;
};

/// Called on the render thread with the sync index a frame held, once that frame is done with.
using FrameCompletionCallback = std::function<void(uint32_t)>;

/// Submits a batch with no commands that waits on `waits` and signals `signal`, under the queue
/// mutex: a frame that is not shown still has to keep the core's semaphores in step, or the
/// core waits for a signal that never comes. Nothing is submitted when both are empty.
bool submitSemaphoreBatch(VulkanDeviceManager *device, std::mutex *queueMutex,
                          const std::vector<VkSemaphore> &waits, VkSemaphore signal);

/// The one thread of the Vulkan path. It runs render commands one at a time, first in, first
/// out: frames posted by the GUI thread without waiting, and the maintenance commands (set-up
/// check, swapchain destruction and creation, waits for the device) that the GUI thread posts
/// synchronously. The object lives on the GUI thread; only run() and the handlers run on the
/// new thread.
class RendererThread : public QThread
{
    Q_OBJECT

public:
    explicit RendererThread(QObject *parent = nullptr);
    ~RendererThread() override;

    void setDeviceManager(VulkanDeviceManager *manager) { m_deviceManager = manager; }
    void setSwapchainManager(VulkanSwapchainManager *manager) { m_swapchainManager = manager; }
    void setHdrManager(VulkanHdrManager *manager) { m_hdrManager = manager; }
    void setSoftwareUploader(SoftwareFramebufferUploader *uploader)
    {
        m_softwareUploader = uploader;
    }
    void setPresenter(VulkanPresenter *presenter) { m_presenter = presenter; }
    /// The renderer's queue mutex, held around the device-wide waits.
    void setQueueMutex(std::mutex *mutex) { m_deviceQueueMutex = mutex; }
    void setFrameCompletionCallback(FrameCompletionCallback callback)
    {
        m_frameCompletionCallback = std::move(callback);
    }

    /// Starts the thread with an empty queue; nothing when it runs already.
    void startThread();
    /// Queues the command and returns at once; not from the render thread.
    void submitCommand(RenderCommandData command);
    /// Queues the command and waits for its answer; false at once when the thread is not
    /// running. Not from the render thread.
    bool submitCommandSync(RenderCommandData command);
    void requestStop();
    /// Waits, without limit, for the thread to end; afterwards all it did is seen by the caller.
    void waitUntilStopped();
    size_t pendingCommandCount() const;
    /// Drops what is still queued while the thread does not run, answering no and freeing the
    /// frames' sync indices, and submits nothing: the device it was posted for is lost or going.
    void discardCommands();
    void waitForIdle();
    bool isRunning() const { return QThread::isRunning(); }
    uint32_t currentSyncIndex() const { return m_syncIndex; }
    bool frameInProgress() const { return m_frameInProgress; }
    uint32_t acquiredImageIndex() const { return m_acquiredImageIndex; }

signals:
    void swapchainNeedsRecreation();
    void framePresented();
    void error(const QString &message);

protected:
    void run() override;

private:
    bool processCommand(const RenderCommandData &command);
    bool handleInitialize();
    bool handleShutdown();
    bool handleCreateSwapchain(const RenderCommandData &command);
    bool handleDestroySwapchain();
    bool handlePresent(const RenderCommandData &command);
    /// `submitted`: the frame reached the queue, so its semaphores were used.
    bool presentAcquired(const RenderCommandData &command, bool &submitted);
    bool handleUploadSoftwareFrame(const RenderCommandData &command);
    bool handleBeginFrame();
    bool handleWaitIdle();
    VkResult waitDeviceIdle();
    /// `who` opens the trace lines.
    VkResult acquire(uint32_t slot, uint32_t &imageIndex, const char *who);
    void forgetAcquiredImage();
    /// A command that never runs still gives back what it holds: its answer, its sync index,
    /// and the core's semaphores.
    void dropCommand(RenderCommandData &command);
    void discard(std::deque<RenderCommandData> &commands);
    void releaseSyncIndex(uint32_t index);
    void passSemaphoresThrough(const FrameSyncInfo &sync);
    template <typename F>
    F deviceFunction(const char *name) const;

    VulkanDeviceManager *m_deviceManager = nullptr;       // not owned
    VulkanSwapchainManager *m_swapchainManager = nullptr; // not owned
    VulkanHdrManager *m_hdrManager = nullptr;             // not owned
    SoftwareFramebufferUploader *m_softwareUploader = nullptr;
    VulkanPresenter *m_presenter = nullptr; // not owned
    std::mutex *m_deviceQueueMutex = nullptr;
    FrameCompletionCallback m_frameCompletionCallback;
    // The standard types, not Qt's: the race checker sees their hand-overs, and not those of Qt's
    // wait condition, which would make every command look raced.
    mutable std::mutex m_queueMutex; // guards m_commandQueue only
    std::condition_variable m_queueCondition;
    std::deque<RenderCommandData> m_commandQueue;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<uint32_t> m_syncIndex{0};
    std::atomic<bool> m_frameInProgress{false};
    std::atomic<uint32_t> m_acquiredImageIndex{UINT32_MAX};
    std::atomic<uint32_t> m_acquiredFrameIndex{UINT32_MAX};
    std::mutex m_syncMutex;
    std::condition_variable m_syncCondition;
    bool m_syncCommandComplete = false;
    bool m_syncCommandResult = false;
    int m_tracedFrames = 0; // render thread only
};

} // namespace Zarvo
