/*
 * Serves a libretro core's calls into the Vulkan render interface and hands what they leave behind
 * to the owner. setup() fills a table of static callbacks with this object as their handle, and
 * the callbacks cast it back to reach the object. The image, command buffers and semaphores are
 * stored under m_imageMutex; the owner later takes them with consumeCurrentImage() and
 * submitPendingCommandBuffers(), or drops a frame with discardCurrentImage(). Queue access goes
 * through queueMutex(), a separate lock. SyncIndexTracker keeps its own in-flight flags, apart
 * from the index reported to the core.
 */
#include "video/vulkan/LibretroVulkanInterface.h"
#include "support/LogCategories.h"

#include <QDebug>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

namespace Zarvo {

namespace {

constexpr std::chrono::milliseconds kSyncWait{5000};
// Per-call lines are written for the first calls only: a core calls most of these every frame.
constexpr int kTracedCalls = 20;

// Each name is an index into s_callCounts and CallbackCount gives the array its size, so a new
// callback goes above it.
enum Callback {
    SetImage,
    GetSyncIndex,
    GetSyncIndexMask,
    SetCommandBuffers,
    WaitSyncIndex,
    LockQueue,
    UnlockQueue,
    SetSignalSemaphore,
    CallbackCount
};

// Shared by all instances in the process and never set back, so a later instance gets only what is
// left of the traced calls.
std::array<std::atomic<int>, CallbackCount> s_callCounts{};

// fetch_add returns the old value, so the first call gets 1. Relaxed order is enough because the
// number guards no other data.
int countCall(Callback which)
{
    return s_callCounts[which].fetch_add(1, std::memory_order_relaxed) + 1;
}

// Takes a count that starts at 1: call 20 is written, call 21 is not. The callbacks that subtract
// one compare with < instead, which covers the same twenty calls.
bool traced(int count)
{
    return count <= kTracedCalls;
}

// The set outlives any one instance, so each name is logged once per process. The mutex is needed
// because callbacks may arrive on several threads.
void traceFirst(const char *name)
{
    static std::mutex mutex;
    static std::set<std::string> seen;
    const std::lock_guard lock(mutex);
    if (seen.insert(name).second)
        qCInfo(zarvoVulkan) << "LibretroVulkanInterface: core called" << name
                            << "for the first time";
}

// Output still in the stdio buffers is lost when a process crashes, so a trace line written just
// before a crash in the core would not be seen without this.
void flushStreams()
{
    std::fflush(stdout);
    std::fflush(stderr);
}

LibretroVulkanInterface *self(void *handle)
{
    return static_cast<LibretroVulkanInterface *>(handle);
}

} // namespace

// Returns the lowest free index: with 0 busy and 1 free it gives 1, and with both busy it gives
// UINT32_MAX even if 2 is free. It reserves nothing, so the index stays on offer until
// markInFlight() is called for it.
uint32_t SyncIndexTracker::peekNextAvailable() const
{
    for (uint32_t index = 0; index < MAX_ACTIVE_INDICES; ++index)
        if (!m_inFlight[index])
            return index;
    return UINT32_MAX;
}

bool SyncIndexTracker::isAvailable(uint32_t index) const
{
    return index < m_inFlight.size() && !m_inFlight[index];
}

// Needs no lock, unlike markAvailable(): a waiter sleeps until a flag turns false, so setting one
// to true can't be a wake-up it misses.
void SyncIndexTracker::markInFlight(uint32_t index)
{
    if (index >= m_inFlight.size()) {
        qCWarning(zarvoVulkan) << "SyncIndexTracker: Invalid sync index" << index;
        return;
    }
    m_inFlight[index] = true;
    if (traced(++m_markCount))
        qCDebug(zarvoVulkan) << "Sync index" << index << "marked IN-FLIGHT";
}

void SyncIndexTracker::markAvailable(uint32_t index)
{
    if (index >= m_inFlight.size()) {
        qCWarning(zarvoVulkan) << "SyncIndexTracker: Invalid sync index" << index;
        return;
    }
    {
        // The flag changes under the waiters' mutex. Otherwise a waiter could see the index busy,
        // miss the notification before it falls asleep, and sleep on to the deadline.
        const std::lock_guard lock(m_mutex);
        m_inFlight[index] = false;
        // Waiters may want different indices, so all are woken; notify_one could pick one that
        // this index does not help.
        m_condition.notify_all();
    }
    // The count is shared with markInFlight(), so both together write twenty lines, about ten
    // frames of one mark each way.
    if (traced(++m_markCount))
        qCDebug(zarvoVulkan) << "Sync index" << index << "marked AVAILABLE";
}

// Checks for a free index before it sleeps, with the mutex held from the check to the wait so that
// no release falls between them. The index returned is not marked; the caller does that with
// markInFlight().
uint32_t SyncIndexTracker::waitForAvailable()
{
    std::unique_lock lock(m_mutex);
    uint32_t index = peekNextAvailable();
    if (index != UINT32_MAX)
        return index;
    qCDebug(zarvoVulkan) << "SyncIndexTracker: Waiting for available sync index...";
    // A wake-up for index 2 frees neither of the two on offer: wait on, to the real deadline.
    const auto deadline = std::chrono::steady_clock::now() + kSyncWait;
    while (std::chrono::steady_clock::now() < deadline) {
        // Releases the mutex while it sleeps and holds it again on return. The flags are read
        // after every return, a timeout included, so an index freed right at the deadline still
        // counts.
        m_condition.wait_until(lock, deadline);
        index = peekNextAvailable();
        if (index != UINT32_MAX) {
            qCDebug(zarvoVulkan) << "SyncIndexTracker: Sync index" << index << "became available";
            return index;
        }
        if (std::chrono::steady_clock::now() < deadline)
            qCDebug(zarvoVulkan)
                << "SyncIndexTracker: woken with indices 0 and 1 still in flight, waiting on";
    }
    qCWarning(zarvoVulkan) << "SyncIndexTracker: Timeout waiting for available sync index";
    qCWarning(zarvoVulkan)
        << "  This usually means the core failed to initialize its Vulkan rendering";
    qCWarning(zarvoVulkan) << "  Index 0 in-flight:" << m_inFlight[0].load();
    qCWarning(zarvoVulkan) << "  Index 1 in-flight:" << m_inFlight[1].load();
    // Only the two indices on offer are cleared; index 2 keeps its flag. After this, 0 is a valid
    // answer and callers need no failure case.
    m_inFlight[0] = false;
    m_inFlight[1] = false;
    qCWarning(zarvoVulkan) << "  Forced reset of sync indices as recovery attempt";
    return 0;
}

// Unlike waitForAvailable() this also takes index 2. An index of 3 or more returns at once, and a
// free one returns without sleeping because the predicate is tested first.
void SyncIndexTracker::waitFor(uint32_t index)
{
    if (index >= m_inFlight.size())
        return;
    std::unique_lock lock(m_mutex);
    m_condition.wait_until(lock, std::chrono::steady_clock::now() + kSyncWait,
                           [&] { return !m_inFlight[index]; });
    if (!m_inFlight[index])
        return;
    qCWarning(zarvoVulkan) << "SyncIndexTracker: Timeout waiting for sync index" << index;
    m_inFlight[index] = false;
    qCWarning(zarvoVulkan) << "  Forced reset of sync index as recovery attempt";
}

LibretroVulkanInterface::LibretroVulkanInterface(QObject *parent)
    : QObject(parent)
{
}

LibretroVulkanInterface::~LibretroVulkanInterface()
{
    invalidate();
}

// Nothing is stored until all handles and loaders have passed, so a failed call leaves the earlier
// state as it was. queueFamilyIndex is not checked, since 0 is a valid family.
bool LibretroVulkanInterface::setup(VkInstance instance, VkPhysicalDevice physicalDevice,
                                    VkDevice device, VkQueue queue, uint32_t queueFamilyIndex,
                                    PFN_vkGetInstanceProcAddr getInstanceProcAddr,
                                    PFN_vkGetDeviceProcAddr getDeviceProcAddr)
{
    qCDebug(zarvoVulkan) << "LibretroVulkanInterface::setup called";
    qCDebug(zarvoVulkan) << "  instance:" << static_cast<void *>(instance);
    qCDebug(zarvoVulkan) << "  physicalDevice:" << static_cast<void *>(physicalDevice);
    qCDebug(zarvoVulkan) << "  device:" << static_cast<void *>(device);
    qCDebug(zarvoVulkan) << "  queue:" << static_cast<void *>(queue);
    qCDebug(zarvoVulkan) << "  queueFamilyIndex:" << queueFamilyIndex;
    const struct
    {
        bool missing;
        const char *text;
    } checks[] = {
        {!instance, "  ERROR: instance is VK_NULL_HANDLE!"},
        {!physicalDevice, "  ERROR: physicalDevice is VK_NULL_HANDLE!"},
        {!device, "  ERROR: device is VK_NULL_HANDLE!"},
        {!queue, "  ERROR: queue is VK_NULL_HANDLE!"},
        {!getInstanceProcAddr, "  ERROR: vkGetInstanceProcAddr is null!"},
        {!getDeviceProcAddr, "  ERROR: vkGetDeviceProcAddr is null!"},
    };
    // Stops at the first missing value, so the log names one even when several are null.
    for (const auto &check : checks) {
        if (check.missing) {
            qCCritical(zarvoVulkan) << check.text;
            return false;
        }
    }
    m_device = device;
    m_vkGetDeviceProcAddr = getDeviceProcAddr;
    // The core passes handle back as the first argument of each callback, and self() casts it to
    // this object. The object must therefore outlive the core's use of the table.
    m_hwRenderInterface = {
        .interface_type = RETRO_HW_RENDER_INTERFACE_VULKAN,
        .interface_version = RETRO_HW_RENDER_INTERFACE_VULKAN_VERSION,
        .handle = this,
        .instance = instance,
        .gpu = physicalDevice,
        .device = device,
        .get_device_proc_addr = getDeviceProcAddr,
        .get_instance_proc_addr = getInstanceProcAddr,
        .queue = queue,
        .queue_index = queueFamilyIndex,
        .set_image = setImageCallback,
        .get_sync_index = getSyncIndexCallback,
        .get_sync_index_mask = getSyncIndexMaskCallback,
        .set_command_buffers = setCommandBuffersCallback,
        .wait_sync_index = waitSyncIndexCallback,
        .lock_queue = lockQueueCallback,
        .unlock_queue = unlockQueueCallback,
        .set_signal_semaphore = setSignalSemaphoreCallback,
    };
    // Set last, because getHwRenderInterface() hands out the table as soon as this is true.
    m_valid = true;
    qCDebug(zarvoVulkan) << "  LibretroVulkanInterface setup complete";
    return true;
}

// With the device and the loader gone, submitPendingCommandBuffers(), discardCurrentImage() and
// wait_sync_index return early. The core's context callbacks, the sync flags and the queue mutex
// pointer are kept. It can run more than once, and the destructor runs it again.
void LibretroVulkanInterface::invalidate()
{
    m_valid = false;
    const std::lock_guard lock(m_imageMutex);
    m_hasCurrentImage = false;
    m_currentImage = {};
    m_waitSemaphores.clear();
    m_pendingCommandBuffers.clear();
    m_device = VK_NULL_HANDLE;
    m_vkGetDeviceProcAddr = nullptr;
    m_signalSemaphore = VK_NULL_HANDLE;
}

// The pointer leads into this object, so it is good only while the object lives. The core tells
// the concrete type by the interface_type field at the start.
const retro_hw_render_interface *LibretroVulkanInterface::getHwRenderInterface() const
{
    return m_valid ? reinterpret_cast<const retro_hw_render_interface *>(&m_hwRenderInterface)
                   : nullptr;
}

void LibretroVulkanInterface::setHwRenderCallback(const retro_hw_render_callback &callback)
{
    m_hwRenderCallback = callback;
    qCDebug(zarvoVulkan) << "LibretroVulkanInterface: HW render callback set, context type:"
                         << int(callback.context_type);
}

// getHwRenderInterface() returns null until setup() has succeeded, so setup() has to come first
// for a core that fetches the interface inside context_reset.
void LibretroVulkanInterface::notifyContextReady()
{
    qCDebug(zarvoVulkan) << "LibretroVulkanInterface::notifyContextReady";
    qCDebug(zarvoVulkan) << "  m_valid:" << m_valid;
    qCDebug(zarvoVulkan) << "  context_reset callback:"
                         << (m_hwRenderCallback.context_reset != nullptr);
    if (!m_hwRenderCallback.context_reset) {
        qCDebug(zarvoVulkan) << "  No context_reset callback set";
        return;
    }
    qCDebug(zarvoVulkan) << "  Calling context_reset...";
    m_hwRenderCallback.context_reset();
    qCDebug(zarvoVulkan) << "  context_reset returned";
}

void LibretroVulkanInterface::notifyContextDestroy()
{
    if (m_hwRenderCallback.context_destroy)
        m_hwRenderCallback.context_destroy();
}

bool LibretroVulkanInterface::hasCurrentImage() const
{
    const std::lock_guard lock(m_imageMutex);
    return m_hasCurrentImage;
}

// The lock covers the check only, not later reads through the pointer. consumeCurrentImage()
// copies the image under the lock instead.
const retro_vulkan_image *LibretroVulkanInterface::currentImage() const
{
    const std::lock_guard lock(m_imageMutex);
    return m_hasCurrentImage ? &m_currentImage : nullptr;
}

std::vector<VkSemaphore> LibretroVulkanInterface::waitSemaphores() const
{
    const std::lock_guard lock(m_imageMutex);
    return m_waitSemaphores;
}

VkSemaphore LibretroVulkanInterface::signalSemaphore() const
{
    const std::lock_guard lock(m_imageMutex);
    return m_signalSemaphore;
}

// Copies the image and its waits in one locked step, so they belong to the same set_image. Both
// stay stored, and a second call returns them again with a null signal, until clearCurrentImage()
// is called. On false the outputs are untouched.
bool LibretroVulkanInterface::consumeCurrentImage(retro_vulkan_image &image,
                                                  std::vector<VkSemaphore> &waits,
                                                  VkSemaphore &signal)
{
    const std::lock_guard lock(m_imageMutex);
    if (!m_hasCurrentImage)
        return false;
    image = m_currentImage;
    waits = m_waitSemaphores;
    signal = m_signalSemaphore;
    m_signalSemaphore = VK_NULL_HANDLE;
    return true;
}

// Leaves the signal semaphore and the pending command buffers alone; they are taken by
// consumeCurrentImage() and submitPendingCommandBuffers().
void LibretroVulkanInterface::clearCurrentImage()
{
    const std::lock_guard lock(m_imageMutex);
    m_hasCurrentImage = false;
    m_waitSemaphores.clear();
}

// Takes the queue lock itself, so the calling thread must not hold it already. No fence or signal
// semaphore goes with the batch. True means that the batch now does the waiting on `waits`, and
// the caller must not wait on them again.
bool LibretroVulkanInterface::submitPendingCommandBuffers(const std::vector<VkSemaphore> &waits)
{
    std::vector<VkCommandBuffer> buffers;
    {
        const std::lock_guard lock(m_imageMutex);
        // The swap empties the stored list, so a buffer is submitted at most once, even if a later
        // step fails. It also lets m_imageMutex go before the queue lock is taken.
        buffers.swap(m_pendingCommandBuffers);
    }
    if (buffers.empty() || !m_device || !m_vkGetDeviceProcAddr)
        return false;
    auto submit =
        reinterpret_cast<PFN_vkQueueSubmit>(m_vkGetDeviceProcAddr(m_device, "vkQueueSubmit"));
    if (!submit)
        return false;
    // Vulkan reads one stage mask for each wait semaphore: three waits need three masks.
    const std::vector<VkPipelineStageFlags> stages(waits.size(),
                                                   VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    const VkSubmitInfo info{
        .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
        .waitSemaphoreCount = uint32_t(waits.size()),
        .pWaitSemaphores = waits.data(),
        .pWaitDstStageMask = stages.data(),
        .commandBufferCount = uint32_t(buffers.size()),
        .pCommandBuffers = buffers.data(),
    };
    // Vulkan requires that only one thread at a time uses a queue, and the renderer may share this
    // one through setSharedQueueMutex().
    const std::lock_guard lock(queueMutex());
    const VkResult result = submit(m_hwRenderInterface.queue, 1, &info, VK_NULL_HANDLE);
    if (result != VK_SUCCESS)
        qCWarning(zarvoVulkan)
            << "LibretroVulkanInterface: submitting the core's command buffers failed:" << result;
    return result == VK_SUCCESS;
}

void LibretroVulkanInterface::discardCurrentImage()
{
    retro_vulkan_image image{};
    std::vector<VkSemaphore> waits;
    VkSemaphore signal = VK_NULL_HANDLE;
    // Has to come before clearCurrentImage(), after which there would be no image to take and the
    // semaphores would be lost.
    const bool waiting = consumeCurrentImage(image, waits, signal);
    clearCurrentImage();
    if (!waiting)
        return;
    // The core's own commands still run, so that its image and semaphores stay in step.
    if (submitPendingCommandBuffers(waits))
        waits.clear();
    // Decides whether an empty batch is still needed. With one wait, one signal and command
    // buffers that went out, the batch has no waits and one signal; without command buffers it
    // carries both. With neither left there is nothing to submit.
    if ((waits.empty() && !signal) || !m_device || !m_vkGetDeviceProcAddr)
        return;
    auto submit =
        reinterpret_cast<PFN_vkQueueSubmit>(m_vkGetDeviceProcAddr(m_device, "vkQueueSubmit"));
    if (!submit)
        return;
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
    const std::lock_guard lock(queueMutex());
    submit(m_hwRenderInterface.queue, 1, &info, VK_NULL_HANDLE);
}

// A null image withdraws the current one as clearCurrentImage() does and emits no signal, though
// the call is still counted.
void LibretroVulkanInterface::setImage(const retro_vulkan_image *image, uint32_t numSemaphores,
                                       const VkSemaphore *semaphores, uint32_t srcQueueFamily)
{
    m_setImageCount.fetch_add(1, std::memory_order_relaxed);
    const int count = countCall(SetImage);
    if (traced(count)) {
        qCDebug(zarvoVulkan) << "LibretroVulkanInterface::setImage called, count:" << count
                             << "image:" << (image != nullptr);
        flushStreams();
    }
    if (!image) {
        const std::lock_guard lock(m_imageMutex);
        m_hasCurrentImage = false;
        m_waitSemaphores.clear();
        return;
    }
    if (traced(count)) {
        qCDebug(zarvoVulkan) << "  image->image_view:" << static_cast<void *>(image->image_view);
        qCDebug(zarvoVulkan) << "  image->image_layout:" << int(image->image_layout);
        qCDebug(zarvoVulkan) << "  image->create_info.sType:" << int(image->create_info.sType);
        if (image->create_info.sType != 0) {
            qCDebug(zarvoVulkan) << "    format:" << int(image->create_info.format);
            qCDebug(zarvoVulkan) << "    viewType:" << int(image->create_info.viewType);
        }
    }
    {
        // Image, flag, waits and queue family change under one lock, so a reader never pairs a new
        // image with the semaphores of the last one.
        const std::lock_guard lock(m_imageMutex);
        m_currentImage = *image;
        m_hasCurrentImage = true;
        if (semaphores && numSemaphores > 0)
            m_waitSemaphores.assign(semaphores, semaphores + numSemaphores);
        else
            m_waitSemaphores.clear();
        m_srcQueueFamily = srcQueueFamily;
    }
    // Emitted after the lock is released: a directly connected slot that calls currentImage()
    // would otherwise block on the mutex its own thread holds.
    emit imageReceived(image);
}

void LibretroVulkanInterface::setImageCallback(void *handle, const retro_vulkan_image *image,
                                               uint32_t numSemaphores,
                                               const VkSemaphore *semaphores,
                                               uint32_t srcQueueFamily)
{
    traceFirst("set_image");
    if (!handle) {
        qCWarning(zarvoVulkan) << "setImageCallback: null handle!";
        return;
    }
    self(handle)->setImage(image, numSemaphores, semaphores, srcQueueFamily);
}

uint32_t LibretroVulkanInterface::getSyncIndexCallback(void *handle)
{
    traceFirst("get_sync_index");
    const int count = countCall(GetSyncIndex);
    if (!handle) {
        qCWarning(zarvoVulkan) << "getSyncIndexCallback: null handle!";
        return 0;
    }
    if (traced(count)) {
        qCDebug(zarvoVulkan) << "getSyncIndexCallback called, count:" << count;
        flushStreams();
    }
    // This index moves only through advanceSyncIndex(), in the order 0, 1, 2, 0, and not with the
    // tracker's flags.
    const uint32_t index = self(handle)->m_syncIndex;
    if (traced(count))
        qCDebug(zarvoVulkan) << "getSyncIndexCallback returning:" << index;
    return index;
}

uint32_t LibretroVulkanInterface::getSyncIndexMaskCallback(void *handle)
{
    Q_UNUSED(handle)
    traceFirst("get_sync_index_mask");
    const int count = countCall(GetSyncIndexMask) - 1;
    if (count < kTracedCalls)
        qCDebug(zarvoVulkan) << "getSyncIndexMaskCallback called, count:" << count;
    // One bit for each index the core may be given: (1 << 3) - 1 is 7, binary 111, for indices 0
    // to 2. It is constant, so the handle is not needed.
    return (1u << MAX_SYNC_FRAMES) - 1;
}

// Stores the handles without submitting them. A new call replaces the earlier list, and a count of
// 0 or a null array leaves it empty.
void LibretroVulkanInterface::setCommandBuffersCallback(void *handle, uint32_t numCmd,
                                                        const VkCommandBuffer *cmd)
{
    traceFirst("set_command_buffers");
    const int count = countCall(SetCommandBuffers) - 1;
    if (!handle) {
        qCWarning(zarvoVulkan) << "setCommandBuffersCallback: null handle!";
        return;
    }
    if (count < kTracedCalls)
        qCDebug(zarvoVulkan) << "setCommandBuffersCallback called, numCmd:" << numCmd
                             << "count:" << count;
    LibretroVulkanInterface *interface = self(handle);
    const std::lock_guard lock(interface->m_imageMutex);
    interface->m_pendingCommandBuffers.clear();
    if (cmd && numCmd > 0)
        interface->m_pendingCommandBuffers.assign(cmd, cmd + numCmd);
}

// Waits for the whole device to go idle rather than for the work of one index, and leaves the
// tracker's flags alone.
void LibretroVulkanInterface::waitSyncIndexCallback(void *handle)
{
    traceFirst("wait_sync_index");
    const int count = countCall(WaitSyncIndex);
    if (!handle) {
        qCWarning(zarvoVulkan) << "waitSyncIndexCallback: null handle!";
        return;
    }
    if (traced(count)) {
        qCDebug(zarvoVulkan) << "waitSyncIndexCallback START, count:" << count;
        flushStreams();
    }
    LibretroVulkanInterface *interface = self(handle);
    if (!interface->m_device) {
        qCWarning(zarvoVulkan) << "waitSyncIndexCallback: device is null!";
        return;
    }
    if (!interface->m_vkGetDeviceProcAddr) {
        qCWarning(zarvoVulkan) << "waitSyncIndexCallback: vkGetDeviceProcAddr is null!";
        return;
    }
    auto waitIdle = reinterpret_cast<PFN_vkDeviceWaitIdle>(
        interface->m_vkGetDeviceProcAddr(interface->m_device, "vkDeviceWaitIdle"));
    if (!waitIdle) {
        qCWarning(zarvoVulkan) << "waitSyncIndexCallback: Could not resolve vkDeviceWaitIdle!";
        flushStreams();
        return;
    }
    VkResult result = VK_SUCCESS;
    // A device-wide wait holds the queue, unless the core holds it already through lock_queue.
    if (interface->m_coreHoldsQueue) {
        result = waitIdle(interface->m_device);
    } else {
        // vkDeviceWaitIdle counts as a use of every queue of the device, so no other thread may
        // submit while it runs.
        const std::lock_guard lock(interface->queueMutex());
        result = waitIdle(interface->m_device);
    }
    if (result != VK_SUCCESS)
        qCWarning(zarvoVulkan) << "vkDeviceWaitIdle failed with result:" << result;
    if (traced(count)) {
        qCDebug(zarvoVulkan) << "waitSyncIndexCallback - vkDeviceWaitIdle completed, result:"
                             << result;
        flushStreams();
    }
}

// Returns with the mutex held, so the core must call unlock_queue from the same thread, as
// std::mutex requires. The shared mutex must not be exchanged in between, because queueMutex() is
// looked up again for the unlock.
void LibretroVulkanInterface::lockQueueCallback(void *handle)
{
    traceFirst("lock_queue");
    const int count = countCall(LockQueue);
    if (!handle) {
        qCWarning(zarvoVulkan) << "lockQueueCallback: null handle!";
        return;
    }
    if (traced(count)) {
        qCDebug(zarvoVulkan) << "lockQueueCallback called, count:" << count;
        flushStreams();
    }
    self(handle)->queueMutex().lock();
    // Set only once the mutex is held; set earlier, it would claim the queue for the core while
    // another thread still had it.
    self(handle)->m_coreHoldsQueue = true;
    if (traced(count))
        qCDebug(zarvoVulkan) << "lockQueueCallback: mutex acquired";
}

void LibretroVulkanInterface::unlockQueueCallback(void *handle)
{
    traceFirst("unlock_queue");
    const int count = countCall(UnlockQueue);
    if (!handle) {
        qCWarning(zarvoVulkan) << "unlockQueueCallback: null handle!";
        return;
    }
    if (traced(count)) {
        qCDebug(zarvoVulkan) << "unlockQueueCallback called, count:" << count;
        flushStreams();
    }
    // Cleared before the unlock. Done afterwards, it could overwrite the true that a new
    // lock_queue had just set.
    self(handle)->m_coreHoldsQueue = false;
    self(handle)->queueMutex().unlock();
    if (traced(count))
        qCDebug(zarvoVulkan) << "unlockQueueCallback: mutex released";
}

// Keeps only the latest semaphore, and a null one removes it. The next consumeCurrentImage() that
// finds an image hands it out.
void LibretroVulkanInterface::setSignalSemaphoreCallback(void *handle, VkSemaphore semaphore)
{
    traceFirst("set_signal_semaphore");
    const int count = countCall(SetSignalSemaphore);
    if (!handle) {
        qCWarning(zarvoVulkan) << "setSignalSemaphoreCallback: null handle!";
        return;
    }
    if (traced(count)) {
        qCDebug(zarvoVulkan) << "setSignalSemaphoreCallback START, semaphore:"
                             << static_cast<void *>(semaphore) << "count:" << count;
        flushStreams();
    }
    {
        const std::lock_guard lock(self(handle)->m_imageMutex);
        self(handle)->m_signalSemaphore = semaphore;
    }
    if (traced(count)) {
        qCDebug(zarvoVulkan) << "setSignalSemaphoreCallback END - semaphore stored";
        flushStreams();
    }
}

} // namespace Zarvo
