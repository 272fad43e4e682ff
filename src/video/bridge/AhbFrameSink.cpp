/*
 * Copies frames from a Vulkan image into one reusable hardware-buffer image with a single command
 * buffer and fence. A frame passes from `acceptFrame` through `ensureDestination` to
 * `recordAndSubmit`, which waits for the copy before, records barriers and a blit, and submits
 * them. The copy then ends in one of two ways: an exported descriptor is kept for
 * `takeBlitFenceFd`, or the CPU waits for the fence. `m_fenceInFlight` links one frame to the
 * next, since the command buffer may not be touched while a copy runs. Frames refused before
 * submission go to `passOver`, so that their semaphores are still used.
 */
#include "video/bridge/AhbFrameSink.h"
#include "support/LogCategories.h"

#include <QDebug>

#include <unistd.h>

namespace Zarvo {

namespace {

// The limit for each fence wait, in nanoseconds as Vulkan counts it. A stuck GPU then costs a
// frame instead of hanging the calling thread for good.
constexpr uint64_t kOneSecondNs = 1'000'000'000;

constexpr VkImageSubresourceRange kColourRange{.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT,
                                               .baseMipLevel = 0,
                                               .levelCount = 1,
                                               .baseArrayLayer = 0,
                                               .layerCount = 1};

// Covers the one colour level and layer. Both queue families are IGNORED, so no ownership changes
// hands; `recordCopy` overwrites them for its last barrier.
VkImageMemoryBarrier layoutBarrier(VkImage image, VkImageLayout from, VkImageLayout to,
                                   VkAccessFlags srcAccess, VkAccessFlags dstAccess)
{
    return {.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
            .srcAccessMask = srcAccess,
            .dstAccessMask = dstAccess,
            .oldLayout = from,
            .newLayout = to,
            .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
            .image = image,
            .subresourceRange = kColourRange};
}

// A layout an image can be put back into: Vulkan never transitions into these two.
bool canReturnTo(VkImageLayout layout)
{
    return layout != VK_IMAGE_LAYOUT_UNDEFINED && layout != VK_IMAGE_LAYOUT_PREINITIALIZED;
}

} // namespace

AhbFrameSink::~AhbFrameSink()
{
    shutdown();
}

bool AhbFrameSink::initialize(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr,
                              VkQueue queue, uint32_t queueFamily, std::mutex *queueMutex)
{
    // Makes a second call safe to follow a first: the old objects are destroyed on the old device
    // before the new one is stored.
    shutdown();
    if (!device || !getDeviceProcAddr || !queue) {
        qCWarning(zarvoBridge)
            << "AhbFrameSink: initialize() needs a device, a queue and a proc loader";
        return false;
    }
    // Stored before anything is created, because `shutdown` destroys objects only when `m_device`
    // is set, and the failure paths below rely on it.
    m_device = device;
    m_queue = queue;
    m_queueMutex = queueMutex;
    m_getProcAddr = getDeviceProcAddr;
    m_queueFamily = queueFamily;

    const auto function = [&](auto &slot, const char *name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            getDeviceProcAddr(device, name));
        return slot != nullptr;
    };
    // `&=` does not short-circuit, so every name is looked up even after one is missing.
    bool complete = true;
    complete &= function(m_vkCreateCommandPool, "vkCreateCommandPool");
    complete &= function(m_vkDestroyCommandPool, "vkDestroyCommandPool");
    complete &= function(m_vkAllocateCommandBuffers, "vkAllocateCommandBuffers");
    complete &= function(m_vkCreateFence, "vkCreateFence");
    complete &= function(m_vkDestroyFence, "vkDestroyFence");
    complete &= function(m_vkResetFences, "vkResetFences");
    complete &= function(m_vkWaitForFences, "vkWaitForFences");
    complete &= function(m_vkBeginCommandBuffer, "vkBeginCommandBuffer");
    complete &= function(m_vkEndCommandBuffer, "vkEndCommandBuffer");
    complete &= function(m_vkResetCommandBuffer, "vkResetCommandBuffer");
    complete &= function(m_vkCmdPipelineBarrier, "vkCmdPipelineBarrier");
    complete &= function(m_vkCmdBlitImage, "vkCmdBlitImage");
    complete &= function(m_vkQueueSubmit, "vkQueueSubmit");
    // These four are optional and leave `complete` alone. `waitDeviceIdle` and `chooseSyncMode`
    // check them for null before use.
    function(m_vkDeviceWaitIdle, "vkDeviceWaitIdle");
    function(m_vkCreateSemaphore, "vkCreateSemaphore");
    function(m_vkDestroySemaphore, "vkDestroySemaphore");
    function(m_vkGetSemaphoreFdKHR, "vkGetSemaphoreFdKHR");
    if (!complete) {
        qCWarning(zarvoBridge) << "AhbFrameSink: the device is missing core entry points";
        // No Vulkan object exists yet, so `shutdown` calls no destroy function here, even if those
        // are the ones that are missing. It does clear `m_device`, which makes `isInitialized`
        // false again.
        shutdown();
        return false;
    }

    // The reset flag is what allows `recordAndSubmit` to reset its one command buffer for each
    // frame instead of resetting the whole pool.
    const VkCommandPoolCreateInfo poolInfo{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                           .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
                                           .queueFamilyIndex = queueFamily};
    if (const VkResult result = m_vkCreateCommandPool(device, &poolInfo, nullptr, &m_commandPool);
        result != VK_SUCCESS) {
        qCWarning(zarvoBridge) << "AhbFrameSink: vkCreateCommandPool failed, VkResult" << result;
        shutdown();
        return false;
    }
    const VkCommandBufferAllocateInfo bufferInfo{.sType =
                                                     VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                                 .commandPool = m_commandPool,
                                                 .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                                 .commandBufferCount = 1};
    if (const VkResult result = m_vkAllocateCommandBuffers(device, &bufferInfo, &m_commandBuffer);
        result != VK_SUCCESS) {
        qCWarning(zarvoBridge) << "AhbFrameSink: vkAllocateCommandBuffers failed, VkResult"
                               << result;
        shutdown();
        return false;
    }
    // Created unsignalled. Nothing waits for it before the first submission, because
    // `m_fenceInFlight` is still false.
    const VkFenceCreateInfo fenceInfo{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (const VkResult result = m_vkCreateFence(device, &fenceInfo, nullptr, &m_fence);
        result != VK_SUCCESS) {
        qCWarning(zarvoBridge) << "AhbFrameSink: vkCreateFence failed, VkResult" << result;
        shutdown();
        return false;
    }

    // Must follow the lookups above, since it decides by which semaphore functions were found. It
    // cannot fail the initialisation: the CPU wait is the fallback.
    chooseSyncMode();
    // Looked up for the log line alone; a missing entry point does not make `initialize` fail.
    const bool importable =
        getDeviceProcAddr(device, "vkGetAndroidHardwareBufferPropertiesANDROID") != nullptr;
    qCInfo(zarvoBridge) << "AhbFrameSink: ready on queue family" << queueFamily
                        << "-- AHardwareBuffer import entry points"
                        << (importable
                                ? "resolved"
                                : "MISSING (was VK_ANDROID_external_memory_android_hardware_buffer "
                                  "enabled on this device?)")
                        << "-- sync:" << (m_asyncSync ? "native fence" : "CPU wait");
    return true;
}

void AhbFrameSink::chooseSyncMode()
{
    // The CPU wait is the default, and each early return below keeps it. The flag turns true once
    // the export semaphore exists.
    m_asyncSync = false;
    // Compared in lower case, so "CPU" works as well. With any other value, or none, the choice
    // goes on to what the device offers.
    if (qgetenv("ZARVO_BRIDGE_SYNC").toLower() == "cpu") {
        qCInfo(zarvoBridge) << "AhbFrameSink: CPU fence wait forced by ZARVO_BRIDGE_SYNC=cpu";
        return;
    }
    if (!m_vkCreateSemaphore || !m_vkDestroySemaphore || !m_vkGetSemaphoreFdKHR)
        return;
    // The handle type must be named when the semaphore is created; a plain semaphore could not be
    // exported as a sync descriptor later.
    const VkExportSemaphoreCreateInfo exportInfo{
        .sType = VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO,
        .handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT};
    const VkSemaphoreCreateInfo semaphoreInfo{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO,
                                              .pNext = &exportInfo};
    if (const VkResult result =
            m_vkCreateSemaphore(m_device, &semaphoreInfo, nullptr, &m_exportSemaphore);
        result != VK_SUCCESS) {
        // Cleared so that `shutdown` does not try to destroy a handle that was never made.
        m_exportSemaphore = VK_NULL_HANDLE;
        qCWarning(zarvoBridge) << "AhbFrameSink: export-capable semaphore refused, VkResult"
                               << result << "-- falling back to the CPU fence wait";
        return;
    }
    m_asyncSync = true;
}

void AhbFrameSink::shutdown()
{
    if (m_device) {
        // A copy may still be using the fence, the semaphore and the command buffer, and Vulkan
        // forbids destroying them while it does.
        waitDeviceIdle();
        if (m_fence)
            m_vkDestroyFence(m_device, m_fence, nullptr);
        if (m_exportSemaphore)
            m_vkDestroySemaphore(m_device, m_exportSemaphore, nullptr);
        // The pool frees its command buffer with it.
        if (m_commandPool)
            m_vkDestroyCommandPool(m_device, m_commandPool, nullptr);
    }
    // Every field goes back to its starting value, so a repeated `shutdown`, such as the
    // destructor's after an explicit one, finds nothing to destroy.
    m_fence = VK_NULL_HANDLE;
    m_exportSemaphore = VK_NULL_HANDLE;
    m_commandPool = VK_NULL_HANDLE;
    m_commandBuffer = VK_NULL_HANDLE;
    // A descriptor that nobody took is still owned here. One handed out by `takeBlitFenceFd` is no
    // longer in this field and is not closed.
    if (m_pendingFenceFd >= 0)
        ::close(m_pendingFenceFd);
    m_pendingFenceFd = -1;
    m_fenceInFlight = false;
    m_asyncSync = false;
    m_destination.reset();
    m_device = VK_NULL_HANDLE;
    m_queue = VK_NULL_HANDLE;
    m_queueMutex = nullptr;
    m_getProcAddr = nullptr;
    m_queueFamily = 0;
    // Forgets the refused size, so that after a new `initialize` it is tried again.
    m_lastFailedSize = QSize(-1, -1);
    m_bufferChanged = false;
}

void AhbFrameSink::waitDeviceIdle()
{
    if (!m_device || !m_vkDeviceWaitIdle)
        return;
    // The queue is one of the device's, and it is externally synchronised: the wait holds the
    // same lock as every submission to it.
    if (m_queueMutex) {
        const std::lock_guard lock(*m_queueMutex);
        m_vkDeviceWaitIdle(m_device);
    } else {
        m_vkDeviceWaitIdle(m_device);
    }
}

// The one way to the queue for both copies and passed-over frames. The lock covers the submit call
// itself, not the GPU work that follows, so other users of the queue are held up briefly.
VkResult AhbFrameSink::submit(const VkSubmitInfo &info, VkFence fence)
{
    if (!m_queueMutex)
        return m_vkQueueSubmit(m_queue, 1, &info, fence);
    const std::lock_guard lock(*m_queueMutex);
    return m_vkQueueSubmit(m_queue, 1, &info, fence);
}

bool AhbFrameSink::acceptFrame(VkImage image, VkImageLayout layout, const QRect &rect,
                               const std::vector<VkSemaphore> &waitSemaphores,
                               VkSemaphore signalSemaphore)
{
    // Cleared before any return, so the flag speaks of this call alone and not of an earlier
    // frame.
    m_bufferChanged = false;
    // The one refusal without `passOver`: before `initialize` there is no queue to submit to.
    if (!isInitialized())
        return false;
    if (!image || rect.isEmpty()) {
        qCWarning(zarvoBridge) << "AhbFrameSink: nothing to accept -- image" << image << "rect"
                               << rect;
        passOver(waitSemaphores, signalSemaphore);
        return false;
    }
    // The buffer takes the size of the rectangle, not of the whole image, so a core that draws
    // into a corner of a large image gets a buffer of just that corner.
    if (!ensureDestination(rect.size())) {
        passOver(waitSemaphores, signalSemaphore);
        return false;
    }
    return recordAndSubmit(image, layout, rect, waitSemaphores, signalSemaphore);
}

void AhbFrameSink::passOver(const std::vector<VkSemaphore> &waitSemaphores,
                            VkSemaphore signalSemaphore)
{
    // With no semaphore on either side an empty submission would achieve nothing, so the queue is
    // left alone.
    if (!isInitialized() || (waitSemaphores.empty() && !signalSemaphore))
        return;
    // Vulkan reads one stage mask per wait semaphore, so the two arrays must be equally long.
    const std::vector<VkPipelineStageFlags> stages(waitSemaphores.size(),
                                                   VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    // No command buffer is attached: the submission just joins the waits to the signal. With a
    // count of 0 the signal pointer is not read, so it may point at a null handle.
    const VkSubmitInfo info{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                            .waitSemaphoreCount = uint32_t(waitSemaphores.size()),
                            .pWaitSemaphores = waitSemaphores.data(),
                            .pWaitDstStageMask = stages.data(),
                            .signalSemaphoreCount = signalSemaphore ? 1u : 0u,
                            .pSignalSemaphores = &signalSemaphore};
    // Submitted without a fence, so `m_fence` and `m_fenceInFlight` keep describing the last real
    // copy.
    if (const VkResult result = submit(info, VK_NULL_HANDLE); result != VK_SUCCESS)
        qCWarning(zarvoBridge) << "AhbFrameSink: passing over a frame failed, VkResult" << result;
}

int AhbFrameSink::takeBlitFenceFd()
{
    // Clearing the field passes ownership on: a second call returns -1, and neither a later frame
    // nor `shutdown` closes the caller's descriptor.
    const int fd = m_pendingFenceFd;
    m_pendingFenceFd = -1;
    return fd;
}

bool AhbFrameSink::ensureDestination(const QSize &size)
{
    // The usual path: while the size stays the same, each frame is copied into the same buffer and
    // no texture has to be remade.
    if (m_destination && m_destination->size() == size)
        return true;
    // Suppose 640×480 fails. Further 640×480 frames stop here, without a new allocation or log
    // line. Once a buffer of another size, say 320×240, has been built, the mark is cleared and
    // 640×480 gets another try.
    if (m_lastFailedSize == size)
        return false;

    // The old buffer may still be read by a copy in flight.
    waitDeviceIdle();
    m_fenceInFlight = false;
    // Built beside the old image, so that on failure `m_destination`, and with it `buffer` and
    // `size`, still gives the previous buffer.
    auto replacement = std::make_unique<AhbVulkanImage>();
    if (!replacement->create(m_device, m_getProcAddr, size)) {
        m_lastFailedSize = size;
        qCWarning(zarvoBridge) << "AhbFrameSink: could not build a" << size
                               << "destination -- giving up on this size (a new size will retry)";
        return false;
    }
    m_destination = std::move(replacement);
    m_lastFailedSize = QSize(-1, -1);
    m_bufferChanged = true;
    qCInfo(zarvoBridge) << "AhbFrameSink: destination is now" << size;
    return true;
}

bool AhbFrameSink::waitForPreviousCopy()
{
    // The command buffer is recorded again for this frame, so the copy before must be done.
    if (!m_fenceInFlight)
        return true;
    // A timeout is not VK_SUCCESS either. The flag then stays true, so the next frame waits for
    // the same copy again instead of recording over it.
    if (const VkResult result = m_vkWaitForFences(m_device, 1, &m_fence, VK_TRUE, kOneSecondNs);
        result != VK_SUCCESS) {
        qCWarning(zarvoBridge) << "AhbFrameSink: the PREVIOUS blit has not finished, VkResult"
                               << result << "-- dropping this frame";
        return false;
    }
    m_fenceInFlight = false;
    return true;
}

// Records, in this order: source to a readable layout, destination to a writable one, the blit,
// source back, destination released to GLES. It expects a command buffer that has been begun and a
// destination of the size of `rect`.
void AhbFrameSink::recordCopy(VkImage image, VkImageLayout layout, const QRect &rect)
{
    const VkImage destination = m_destination->image();
    // A source that already has the right layout needs neither this barrier nor the one that puts
    // it back.
    const bool moveSource = layout != VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    if (moveSource) {
        // How the core last wrote the image is not known here, so the barrier takes in all earlier
        // stages and all kinds of write.
        const VkImageMemoryBarrier toSource =
            layoutBarrier(image, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                          VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
        m_vkCmdPipelineBarrier(m_commandBuffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                               VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                               &toSource);
    }
    // What the buffer held before is not needed: every copy fills it whole.
    const VkImageMemoryBarrier toDestination =
        layoutBarrier(destination, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      0, VK_ACCESS_TRANSFER_WRITE_BIT);
    m_vkCmdPipelineBarrier(m_commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                           &toDestination);

    const VkImageSubresourceLayers layers{.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT,
                                          .mipLevel = 0,
                                          .baseArrayLayer = 0,
                                          .layerCount = 1};
    // End offsets are exclusive, hence x + width and not `QRect::right()`, which is one less. A
    // 320×240 rectangle at (8, 16) is read from (8, 16) to (328, 256) and written from (0, 0) to
    // (320, 240). Both sides are equally large, so nothing is scaled and the nearest filter is
    // exact. Unlike a plain image copy, a blit also converts between colour formats.
    const VkImageBlit region{.srcSubresource = layers,
                             .srcOffsets = {{rect.x(), rect.y(), 0},
                                            {rect.x() + rect.width(), rect.y() + rect.height(), 1}},
                             .dstSubresource = layers,
                             .dstOffsets = {{0, 0, 0}, {rect.width(), rect.height(), 1}}};
    m_vkCmdBlitImage(m_commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_NEAREST);

    // The core finds its image in the layout it handed it over in.
    if (moveSource && canReturnTo(layout)) {
        // A source that came as UNDEFINED or PREINITIALIZED gets no such barrier and stays in
        // TRANSFER_SRC_OPTIMAL.
        const VkImageMemoryBarrier back = layoutBarrier(
            image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, layout, VK_ACCESS_TRANSFER_READ_BIT,
            VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
        m_vkCmdPipelineBarrier(m_commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                               VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1,
                               &back);
    }
    // OpenGL ES reads the buffer next, outside Vulkan.
    VkImageMemoryBarrier toForeign =
        layoutBarrier(destination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                      VK_ACCESS_TRANSFER_WRITE_BIT, 0);
    // Turns the barrier into a release of the image from this queue family to a user outside
    // Vulkan. No matching acquire is needed for the next frame, because that one starts from
    // UNDEFINED and drops the old contents.
    toForeign.srcQueueFamilyIndex = m_queueFamily;
    toForeign.dstQueueFamilyIndex = VK_QUEUE_FAMILY_FOREIGN_EXT;
    m_vkCmdPipelineBarrier(m_commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1,
                           &toForeign);
}

bool AhbFrameSink::recordAndSubmit(VkImage image, VkImageLayout layout, const QRect &rect,
                                   const std::vector<VkSemaphore> &waitSemaphores,
                                   VkSemaphore signalSemaphore)
{
    // Must come before the reset below: a command buffer may not be reset while the GPU still runs
    // it.
    if (!waitForPreviousCopy()) {
        passOver(waitSemaphores, signalSemaphore);
        return false;
    }

    m_vkResetCommandBuffer(m_commandBuffer, 0);
    const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                         .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
    m_vkBeginCommandBuffer(m_commandBuffer, &begin);
    recordCopy(image, layout, rect);
    m_vkEndCommandBuffer(m_commandBuffer);

    // The semaphores hold back the transfer stage, which is where the blit runs.
    const std::vector<VkPipelineStageFlags> stages(waitSemaphores.size(),
                                                   VK_PIPELINE_STAGE_TRANSFER_BIT);
    std::vector<VkSemaphore> toSignal;
    if (signalSemaphore)
        toSignal.push_back(signalSemaphore);
    // Read once, because the flag can be turned off further down while this submission has already
    // signalled the export semaphore.
    const bool exporting = m_asyncSync;
    if (exporting)
        toSignal.push_back(m_exportSemaphore);
    const VkSubmitInfo info{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                            .waitSemaphoreCount = uint32_t(waitSemaphores.size()),
                            .pWaitSemaphores = waitSemaphores.data(),
                            .pWaitDstStageMask = stages.data(),
                            .commandBufferCount = 1,
                            .pCommandBuffers = &m_commandBuffer,
                            .signalSemaphoreCount = uint32_t(toSignal.size()),
                            .pSignalSemaphores = toSignal.data()};
    // A fence must be unsignalled when submitted. It is reset this late so that a frame dropped
    // earlier leaves it as it was.
    m_vkResetFences(m_device, 1, &m_fence);
    if (const VkResult result = submit(info, m_fence); result != VK_SUCCESS) {
        qCWarning(zarvoBridge) << "AhbFrameSink: vkQueueSubmit failed, VkResult" << result;
        // The refused submission has not used the semaphores, so they are still there to be waited
        // for and signalled. `m_fenceInFlight` stays false, since nothing will signal the fence
        // that was just reset.
        passOver(waitSemaphores, signalSemaphore);
        return false;
    }
    // From here the fence will signal, so a later frame must wait for it before recording.
    m_fenceInFlight = true;

    // Comes after the submission, because a sync descriptor can be exported only once a signal is
    // pending. The export also resets the semaphore, so the next frame can signal it again.
    if (exporting) {
        const VkSemaphoreGetFdInfoKHR fdInfo{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR,
                                             .semaphore = m_exportSemaphore,
                                             .handleType =
                                                 VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT};
        int fd = -1;
        const VkResult result = m_vkGetSemaphoreFdKHR(m_device, &fdInfo, &fd);
        if (result == VK_SUCCESS) {
            // The presenter took no fence for the frame before. The newer one replaces it, and the
            // old descriptor is closed to avoid a leak.
            if (m_pendingFenceFd >= 0)
                ::close(m_pendingFenceFd);
            m_pendingFenceFd = fd;
            // Returns while the GPU may still be copying. `m_fenceInFlight` stays true, and the
            // next frame waits in `waitForPreviousCopy`.
            return true;
        }
        qCWarning(zarvoBridge) << "AhbFrameSink: vkGetSemaphoreFdKHR failed, VkResult" << result
                               << "-- reverting to the CPU fence wait for this session";
        // The semaphore keeps its unused signal and must not be signalled again, so later frames
        // leave it out. It is destroyed in `shutdown`, and a new `initialize` chooses the mode
        // afresh.
        m_asyncSync = false;
    }

    // Without a descriptor the presenter has nothing to wait for, so the copy must be finished
    // before this returns.
    if (const VkResult result = m_vkWaitForFences(m_device, 1, &m_fence, VK_TRUE, kOneSecondNs);
        result != VK_SUCCESS) {
        qCWarning(zarvoBridge) << "AhbFrameSink: the blit did not finish within a second, VkResult"
                               << result << "-- waited on" << waitSemaphores.size()
                               << "core semaphore(s)," << (signalSemaphore ? "with" : "no")
                               << "signal semaphore attached";
        // No `passOver` here: the submission already has the semaphores. The flag stays true, so
        // the next frame waits for this copy first.
        return false;
    }
    m_fenceInFlight = false;
    return true;
}

} // namespace Zarvo
