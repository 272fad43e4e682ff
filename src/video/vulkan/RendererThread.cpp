/*
 * Runs the render thread's loop and carries out the queued Vulkan work. Commands enter through
 * submitCommand() or submitCommandSync(), run() takes them out one by one, processCommand() picks
 * the handler, and the handler's answer goes to the command's callback. The frame handlers share
 * the record of one acquired swapchain image, which outlives a failed frame until it is presented
 * or the swapchain goes. A Present command that leaves the queue has its sync index released on
 * every path, shown or not. Stopping ends the loop after the current command and drops the rest.
 */
#include "video/vulkan/RendererThread.h"

#include "support/LogCategories.h"
#include "video/RenderingTypes.h"
#include "video/vulkan/SoftwareFramebufferUploader.h"
#include "video/vulkan/VulkanDeviceManager.h"
#include "video/vulkan/VulkanHdrManager.h"
#include "video/vulkan/VulkanSwapchainManager.h"

#include <QDebug>

namespace Zarvo {

namespace {

// One second, in the nanoseconds Vulkan expects. It bounds both the image acquire and the fence
// wait, so neither can block the render thread for good.
constexpr uint64_t kAcquireTimeoutNs = 1'000'000'000;
// How often a synchronous caller checks that the thread is still alive. It is not a limit on how
// long a command may take.
constexpr std::chrono::milliseconds kSyncWaitStep{2000};

} // namespace

// Returns true when there is nothing to do, and false when the device manager, the function or the
// mutex is missing or the submission fails. The caller must not hold the mutex, which is locked
// here.
bool submitSemaphoreBatch(VulkanDeviceManager *device, std::mutex *queueMutex,
                          const std::vector<VkSemaphore> &waits, VkSemaphore signal)
{
    if (waits.empty() && !signal)
        return true;
    auto submit = device ? device->deviceFunction<PFN_vkQueueSubmit>("vkQueueSubmit") : nullptr;
    if (!submit || !queueMutex)
        return false;
    // Vulkan reads one stage mask per wait semaphore, so this list must be as long as `waits`.
    const std::vector<VkPipelineStageFlags> stages(waits.size(),
                                                   VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    const VkSubmitInfo info{
        .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
        .waitSemaphoreCount = uint32_t(waits.size()),
        .pWaitSemaphores = waits.data(),
        .pWaitDstStageMask = stages.data(),
        .signalSemaphoreCount = signal ? 1u : 0u,
        .pSignalSemaphores = &signal,
    };
    // Vulkan forbids two threads to use a queue at the same time, so the submission is made under
    // the mutex shared with the queue's other users.
    const std::lock_guard lock(*queueMutex);
    const VkResult result = submit(device->vkQueue(), 1, &info, VK_NULL_HANDLE);
    if (result != VK_SUCCESS)
        qCWarning(zarvoVulkan) << "Vulkan: passing the core's semaphores on failed:" << result;
    return result == VK_SUCCESS;
}

template <typename F>
F RendererThread::deviceFunction(const char *name) const
{
    // Null when there is no device manager, so one test of the result covers both a missing
    // manager and a missing function.
    return m_deviceManager ? m_deviceManager->deviceFunction<F>(name) : nullptr;
}

RendererThread::RendererThread(QObject *parent)
    : QThread(parent)
{
}

RendererThread::~RendererThread()
{
    // A QThread must not be destroyed while it runs, so the thread is asked to stop and then
    // joined, without a time limit.
    requestStop();
    waitUntilStopped();
}

void RendererThread::startThread()
{
    if (QThread::isRunning()) {
        qCDebug(zarvoVulkan) << "RendererThread: already running";
        return;
    }
    // Left set from the last stop, this would make run() leave its loop at once.
    m_stopRequested = false;
    std::deque<RenderCommandData> stale;
    {
        const std::lock_guard lock(m_queueMutex);
        // Swapped out under the lock and worked through after it, so that no callback runs with
        // the queue mutex held.
        stale.swap(m_commandQueue);
    }
    // No answer is owed (their submitters were answered when the thread stopped), but a frame's
    // sync index is; its semaphores belong to an earlier device and must not reach this one's
    // queue.
    for (RenderCommandData &command : stale)
        command.callback = nullptr;
    discard(stale);
    start();
}

void RendererThread::discardCommands()
{
    std::deque<RenderCommandData> left;
    {
        const std::lock_guard lock(m_queueMutex);
        left.swap(m_commandQueue);
    }
    discard(left);
}

// Unlike dropCommand(), this leaves the frames' semaphores alone and makes no Vulkan call. It
// clears no queue itself: the callers pass a list they have already taken out.
void RendererThread::discard(std::deque<RenderCommandData> &commands)
{
    for (RenderCommandData &command : commands) {
        if (command.type == RenderCommand::Present)
            releaseSyncIndex(command.syncIndex);
        if (command.callback)
            command.callback(false);
    }
}

void RendererThread::submitCommand(RenderCommandData command)
{
    const std::lock_guard lock(m_queueMutex);
    m_commandQueue.push_back(std::move(command));
    // Waking one waiter is enough, since run() alone waits on this condition.
    m_queueCondition.notify_one();
}

bool RendererThread::submitCommandSync(RenderCommandData command)
{
    if (!QThread::isRunning()) {
        qCWarning(zarvoVulkan)
            << "RendererThread: submitCommandSync called while the thread is not running";
        return false;
    }
    // Held from before the flags are reset until wait_for() lets go of it. The callback needs the
    // same mutex to answer, so the answer cannot fall between the submission and the wait and be
    // lost.
    std::unique_lock lock(m_syncMutex);
    m_syncCommandComplete = false;
    m_syncCommandResult = false;
    // The caller's own callback is kept and runs first, on the render thread and before the sync
    // mutex is taken.
    command.callback = [this, own = std::move(command.callback)](bool answer) {
        if (own)
            own(answer);
        const std::lock_guard done(m_syncMutex);
        m_syncCommandComplete = true;
        m_syncCommandResult = answer;
        m_syncCondition.notify_all();
    };
    submitCommand(std::move(command));
    while (!m_syncCommandComplete) {
        // A timeout ends the wait only if the thread has also gone. A command that takes 5 seconds
        // passes the checks at 2 and 4 seconds and still returns its real answer.
        if (m_syncCondition.wait_for(lock, kSyncWaitStep) == std::cv_status::timeout
            && !m_syncCommandComplete && !QThread::isRunning()) {
            qCWarning(zarvoVulkan)
                << "RendererThread: render thread exited before the command completed";
            return false;
        }
    }
    return m_syncCommandResult;
}

void RendererThread::requestStop()
{
    // Set before the lock is taken: run() then either sees the flag when it tests its condition,
    // or is already asleep when the notification comes. The command being run is finished first.
    m_stopRequested = true;
    const std::lock_guard lock(m_queueMutex);
    m_queueCondition.notify_all();
}

void RendererThread::waitUntilStopped()
{
    wait();
    // Qt's wait holds the same promise, but by means the race checker cannot see when the thread
    // had ended before it was called. The flag the thread clears last says it in plain sight.
    m_running.load(std::memory_order_acquire);
}

size_t RendererThread::pendingCommandCount() const
{
    const std::lock_guard lock(m_queueMutex);
    return m_commandQueue.size();
}

void RendererThread::waitForIdle()
{
    // Goes through the queue like any other command, so frames posted earlier are handled before
    // the device wait begins. When the thread is not running it returns at once.
    submitCommandSync(RenderCommandData{.type = RenderCommand::WaitIdle});
}

void RendererThread::run()
{
    qCDebug(zarvoVulkan) << "RendererThread: Starting render thread";
    m_running = true;
    while (!m_stopRequested) {
        RenderCommandData command;
        {
            std::unique_lock lock(m_queueMutex);
            m_queueCondition.wait(lock,
                                  [this] { return !m_commandQueue.empty() || m_stopRequested; });
            // A stop takes precedence over commands still queued; those are dropped below and not
            // run.
            if (m_stopRequested)
                break;
            // Moved out so that the lock is free while the command runs and others can go on
            // posting.
            command = std::move(m_commandQueue.front());
            m_commandQueue.pop_front();
        }
        // None is skipped without a call to its callback, so it must not be posted through
        // submitCommandSync().
        if (command.type == RenderCommand::None)
            continue;
        const bool answer = processCommand(command);
        if (command.callback)
            command.callback(answer);
        // Checked after the callback, so whoever posted Shutdown has the answer before the loop
        // ends.
        if (command.type == RenderCommand::Shutdown)
            break;
    }
    std::deque<RenderCommandData> left;
    {
        const std::lock_guard lock(m_queueMutex);
        // A command posted after this swap stays in the queue until startThread() or
        // discardCommands() takes it out.
        left.swap(m_commandQueue);
    }
    for (RenderCommandData &command : left)
        dropCommand(command);
    forgetAcquiredImage();
    qCDebug(zarvoVulkan) << "RendererThread: Render thread stopped";
    // Last, so that whoever sees it cleared sees all the thread did.
    m_running.store(false, std::memory_order_release);
}

// The semaphores are passed on before the sync index is released, in the same order as in
// handlePresent(), so whoever hears that the index is free finds that step already done.
void RendererThread::dropCommand(RenderCommandData &command)
{
    if (command.type == RenderCommand::Present) {
        passSemaphoresThrough(command.syncInfo);
        releaseSyncIndex(command.syncIndex);
    }
    if (command.callback)
        command.callback(false);
}

void RendererThread::releaseSyncIndex(uint32_t index)
{
    // Only all ones means that no index is held; 0 is a real index and is reported.
    if (index != UINT32_MAX && m_frameCompletionCallback)
        m_frameCompletionCallback(index);
}

void RendererThread::passSemaphoresThrough(const FrameSyncInfo &sync)
{
    // Needs no swapchain or presenter, so it also works for frames that failed because one of
    // those was missing.
    submitSemaphoreBatch(m_deviceManager, m_deviceQueueMutex, sync.waitSemaphores,
                         sync.signalSemaphore);
}

bool RendererThread::processCommand(const RenderCommandData &command)
{
    switch (command.type) {
    case RenderCommand::Initialize:
        return handleInitialize();
    case RenderCommand::Shutdown:
        return handleShutdown();
    case RenderCommand::CreateSwapchain:
        return handleCreateSwapchain(command);
    case RenderCommand::DestroySwapchain:
        return handleDestroySwapchain();
    case RenderCommand::Present:
        return handlePresent(command);
    case RenderCommand::UploadSoftwareFrame:
        return handleUploadSoftwareFrame(command);
    case RenderCommand::BeginFrame:
        return handleBeginFrame();
    case RenderCommand::WaitIdle:
        return handleWaitIdle();
    // These two have no handler and answer false. None gets this far only if run() stops filtering
    // it out.
    case RenderCommand::None:
    case RenderCommand::SetContext:
        break;
    }
    qCWarning(zarvoVulkan) << "RendererThread: Unknown command type";
    return false;
}

VkResult RendererThread::waitDeviceIdle()
{
    auto waitIdle = deviceFunction<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle");
    // Without the function there is nothing to wait with. Success is returned so that
    // presentAcquired() does not take this for a lost device.
    if (!waitIdle)
        return VK_SUCCESS;
    // A device-wide wait holds the queue, so that no submission slips in meanwhile.
    if (!m_deviceQueueMutex)
        return waitIdle(m_deviceManager->vkDevice());
    // The mutex is not recursive, so no caller may hold it already.
    const std::lock_guard lock(*m_deviceQueueMutex);
    return waitIdle(m_deviceManager->vkDevice());
}

bool RendererThread::handleWaitIdle()
{
    waitDeviceIdle();
    // The answer says only that the wait is over; a caller that must know about a lost device uses
    // waitDeviceIdle() directly.
    return true;
}

// Creates nothing: it only answers whether a device manager is set and has a device.
bool RendererThread::handleInitialize()
{
    qCDebug(zarvoVulkan) << "RendererThread: Initializing";
    if (!m_deviceManager) {
        qCWarning(zarvoVulkan) << "RendererThread: No device manager";
        return false;
    }
    if (!m_deviceManager->vkDevice()) {
        qCWarning(zarvoVulkan) << "RendererThread: Device not created";
        return false;
    }
    return true;
}

bool RendererThread::handleShutdown()
{
    qCDebug(zarvoVulkan) << "RendererThread: Shutting down";
    handleWaitIdle();
    // The loop ends after this command has been answered, and whatever is queued behind it goes
    // through dropCommand().
    m_stopRequested = true;
    return true;
}

bool RendererThread::handleDestroySwapchain()
{
    qCDebug(zarvoVulkan) << "RendererThread: Destroying swapchain";
    if (m_swapchainManager) {
        // The swapchain's images, command buffers and fences go: nothing may still use them.
        handleWaitIdle();
        m_swapchainManager->destroy();
        // The recorded index points into the images just destroyed and would be wrong for the next
        // swapchain.
        forgetAcquiredImage();
    }
    if (m_hdrManager)
        m_hdrManager->followSwapchain(VK_NULL_HANDLE, false);
    return true;
}

bool RendererThread::handleCreateSwapchain(const RenderCommandData &command)
{
    qCDebug(zarvoVulkan) << "RendererThread: Creating swapchain" << command.width << "x"
                         << command.height;
    if (!m_swapchainManager) {
        qCWarning(zarvoVulkan) << "RendererThread: No swapchain manager";
        return false;
    }
    // The old swapchain is destroyed before the new one is made, so the device must be done with
    // it first. If create() then fails, no swapchain is left, and the HDR manager is told so.
    handleWaitIdle();
    if (m_swapchainManager->hasSwapchain()) {
        m_swapchainManager->destroy();
        forgetAcquiredImage();
    }
    // The GUI thread waits for this command, so the mode cannot change while it is read.
    const HdrMode mode = m_hdrManager ? m_hdrManager->hdrMode() : HdrMode::Off;
    if (!m_swapchainManager->create(command.surface, command.width, command.height, mode)) {
        if (m_hdrManager)
            m_hdrManager->followSwapchain(VK_NULL_HANDLE, false);
        return false;
    }
    if (m_hdrManager)
        m_hdrManager->followSwapchain(m_swapchainManager->swapchain(),
                                      m_swapchainManager->isHdrActive());
    if (m_presenter) {
        // The old command buffers and fences went with the old swapchain, so the presenter must
        // have the new ones before its next frame.
        m_presenter->setCommandBuffers(m_swapchainManager->commandBuffers());
        m_presenter->setFences(m_swapchainManager->fences());
        m_presenter->reset();
    }
    return true;
}

bool RendererThread::handleUploadSoftwareFrame(const RenderCommandData &command)
{
    if (!m_softwareUploader) {
        qCWarning(zarvoVulkan) << "RendererThread: No software uploader";
        return false;
    }
    // The command carries only a pointer to the pixels, so that memory must stay valid until this
    // has run.
    return m_softwareUploader->upload(command.data, command.width, command.height, command.pitch,
                                      command.format);
}

// The callers must have checked the managers, the swapchain and the function pointer; nothing is
// tested here. They also judge the result, and record the image themselves if there is one.
VkResult RendererThread::acquire(uint32_t slot, uint32_t &imageIndex, const char *who)
{
    auto acquireImage = deviceFunction<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR");
    // Chosen by frame slot and not by image, because the image's index is known only once the
    // acquire has returned.
    const VkSemaphore semaphore = m_swapchainManager->imageAvailableSemaphore(slot);
    const bool traced = m_tracedFrames < kTracedFrames;
    if (traced)
        qCDebug(zarvoVulkan).nospace()
            << who << ": About to call vkAcquireNextImageKHR (timeout: 1 second)";
    const VkResult result =
        acquireImage(m_deviceManager->vkDevice(), m_swapchainManager->swapchain(),
                     kAcquireTimeoutNs, semaphore, VK_NULL_HANDLE, &imageIndex);
    if (traced)
        qCDebug(zarvoVulkan).nospace() << who << ": vkAcquireNextImageKHR returned: " << result
                                       << " imageIndex: " << imageIndex;
    return result;
}

// Clears the record only and gives nothing back to the swapchain. It is right once the image has
// gone to a present or its swapchain is gone; earlier, the image would stay acquired with nobody
// to present it.
void RendererThread::forgetAcquiredImage()
{
    m_frameInProgress = false;
    m_acquiredImageIndex = UINT32_MAX;
    m_acquiredFrameIndex = UINT32_MAX;
}

bool RendererThread::handlePresent(const RenderCommandData &command)
{
    bool submitted = false;
    const bool shown = presentAcquired(command, submitted);
    // Failed frames count too. The increment comes after presentAcquired() so that all trace lines
    // of one frame agree.
    ++m_tracedFrames;
    // Whatever happened, the frame is done with: its sync index must not hold the core's
    // frame loop up, and its semaphores must not be left half-used.
    if (!shown && !submitted)
        passSemaphoresThrough(command.syncInfo);
    releaseSyncIndex(command.syncIndex);
    return shown;
}

// Acquires an image unless one is already held, lets the presenter draw and present it, and then
// updates the record. `submitted` stays false on every return before the presenter is called.
bool RendererThread::presentAcquired(const RenderCommandData &command, bool &submitted)
{
    submitted = false;
    const bool preAcquired = command.syncInfo.preAcquired;
    const bool traced = m_tracedFrames < kTracedFrames;
    if (traced)
        qCDebug(zarvoVulkan) << "RendererThread::handlePresent - ENTER, preAcquired:"
                             << preAcquired;
    if (!m_presenter || !m_swapchainManager || !m_deviceManager) {
        qCWarning(zarvoVulkan) << "RendererThread: Missing required managers";
        return false;
    }
    // An image acquired for a frame that then failed is still ours: presenting it is the only
    // way to give it back, and a second acquire on its semaphore would be an error.
    if (!preAcquired && !m_frameInProgress) {
        if (!m_deviceManager->vkDevice() || !m_swapchainManager->hasSwapchain()) {
            qCWarning(zarvoVulkan) << "RendererThread: Device or swapchain not ready";
            return false;
        }
        if (!deviceFunction<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR")) {
            qCWarning(zarvoVulkan) << "RendererThread: vkAcquireNextImageKHR not available";
            return false;
        }
        // The slot picks the semaphore the acquire signals. It is recorded with the image, so that
        // the presenter waits on the same one even if the image is presented by a later command.
        const uint32_t slot = m_presenter->currentFrame();
        uint32_t imageIndex = UINT32_MAX;
        const VkResult result = acquire(slot, imageIndex, "RendererThread::handlePresent");
        if (result == VK_TIMEOUT) {
            qCWarning(zarvoVulkan)
                << "RendererThread: vkAcquireNextImageKHR timed out after 1 second";
            emit swapchainNeedsRecreation();
            return false;
        }
        // Neither a timeout nor this result hands out an image, so nothing is recorded and the
        // next frame acquires afresh.
        if (result == VK_ERROR_OUT_OF_DATE_KHR) {
            emit swapchainNeedsRecreation();
            return false;
        }
        // A suboptimal result is still a success: the image is ours and its semaphore will be
        // signalled, so the frame must go on.
        if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
            qCWarning(zarvoVulkan)
                << "RendererThread: Failed to acquire swapchain image:" << result;
            // A device lost at the acquire never reaches the presenter, where the loss is
            // otherwise found; every later acquire would fail the same way, unreported.
            if (result == VK_ERROR_DEVICE_LOST) {
                emit error(QStringLiteral("Device lost during presentation"));
                m_stopRequested = true;
            }
            return false;
        }
        // Recorded before anything else can fail, so that a frame that stops further on leaves the
        // image to the next one.
        m_acquiredImageIndex = imageIndex;
        m_acquiredFrameIndex = slot;
        m_frameInProgress = true;
    }
    if (!m_swapchainManager->hasSwapchain()) {
        qCWarning(zarvoVulkan) << "RendererThread: Device or swapchain not ready";
        return false;
    }
    if (traced)
        qCDebug(zarvoVulkan)
            << "RendererThread::handlePresent - about to call presenter, hasContent:"
            << (command.frameInfo.image != VK_NULL_HANDLE)
            << "acquiredIndex:" << m_acquiredImageIndex.load()
            << "frameIndex:" << m_acquiredFrameIndex.load();
    // A copy, because the command is const. The indices recorded on this thread replace whatever
    // the command carried, and preAcquired says that the image is already there.
    FrameSyncInfo sync = command.syncInfo;
    sync.preAcquired = true;
    sync.acquiredIndex = m_acquiredImageIndex;
    sync.frameIndex = m_acquiredFrameIndex;
    // A frame without an image still presents a cleared picture, which gives the acquired image
    // back.
    const bool shown = command.frameInfo.image ? m_presenter->present(command.frameInfo, sync)
                                               : m_presenter->presentClearFrame(sync);
    submitted = m_presenter->lastFrameSubmitted();
    if (traced)
        qCDebug(zarvoVulkan) << "RendererThread::handlePresent - presenter returned:" << shown;
    if (!shown) {
        // A submitted frame used up the acquire's semaphore; its image went to the present.
        if (submitted)
            forgetAcquiredImage();
        // Serves two ends: the failed frame's work is over before the slot is used again, and a
        // lost device shows itself in the result. In that case the error is reported and the
        // thread stops.
        if (m_deviceManager->vkDevice() && waitDeviceIdle() == VK_ERROR_DEVICE_LOST) {
            emit error(QStringLiteral("Device lost during presentation"));
            m_stopRequested = true;
        }
        if (traced)
            qCDebug(zarvoVulkan) << "RendererThread::handlePresent - EXIT, result: false";
        return false;
    }
    // Only a shown frame moves on to the next slot. After a failure the slot stays, in step with
    // an image that may still be held.
    m_presenter->advanceFrame();
    forgetAcquiredImage();
    emit framePresented();
    if (traced)
        qCDebug(zarvoVulkan) << "RendererThread::handlePresent - EXIT, result: true";
    return true;
}

bool RendererThread::handleBeginFrame()
{
    if (!m_swapchainManager || !m_deviceManager || !m_deviceManager->vkDevice()
        || !m_swapchainManager->hasSwapchain())
        return false;
    auto waitFences = deviceFunction<PFN_vkWaitForFences>("vkWaitForFences");
    if (!waitFences || !deviceFunction<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR"))
        return false;
    // The image already held is kept for this frame. Acquiring again would overwrite its record,
    // and it could no longer be presented.
    if (m_frameInProgress)
        return true;
    const uint32_t slot = m_presenter ? m_presenter->currentFrame() : 0;
    uint32_t imageIndex = UINT32_MAX;
    const VkResult result = acquire(slot, imageIndex, "RendererThread::handleBeginFrame");
    if (result == VK_TIMEOUT) {
        qCWarning(zarvoVulkan)
            << "RendererThread::handleBeginFrame: vkAcquireNextImageKHR timed out after 1 "
               "second";
        emit swapchainNeedsRecreation();
        return false;
    }
    if (result == VK_ERROR_OUT_OF_DATE_KHR) {
        emit swapchainNeedsRecreation();
        return false;
    }
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
        qCWarning(zarvoVulkan) << "RendererThread: Failed to acquire swapchain image:" << result;
        return false;
    }
    // Fences are kept per image, which is why this wait can only follow the acquire. An index
    // beyond the list or a null fence skips it.
    const std::vector<VkFence> &fences = m_swapchainManager->fences();
    if (imageIndex < fences.size() && fences[imageIndex]
        && waitFences(m_deviceManager->vkDevice(), 1, &fences[imageIndex], VK_TRUE,
                      kAcquireTimeoutNs)
               == VK_TIMEOUT)
        qCWarning(zarvoVulkan) << "RendererThread: Fence wait timeout";
    m_acquiredImageIndex = imageIndex;
    m_acquiredFrameIndex = slot;
    m_frameInProgress = true;
    // Images 0 to 4 give the indices 0, 1, 2, 0, 1. Only this handler changes the value, so it
    // stays as it is while frames are acquired in presentAcquired().
    m_syncIndex = imageIndex % 3;
    return true;
}

} // namespace Zarvo
