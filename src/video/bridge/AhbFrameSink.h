#pragma once

#include "video/bridge/AhbVulkanImage.h"

#include <QRect>
#include <QSize>

#include <vulkan/vulkan.h>

#include <memory>
#include <mutex>
#include <vector>

namespace Zarvo {

/// The Vulkan half of the hardware-buffer bridge: copies each frame of a Vulkan core from the
/// core's image into an image backed by an Android hardware buffer, on the Vulkan renderer's one
/// queue, and hands out a native fence descriptor that the GLES presenter waits for before it
/// draws the buffer. Where no such descriptor can be made, it waits for each copy on the CPU.
/// The device, queue and queue mutex are borrowed and must outlive the sink. GUI thread only.
class AhbFrameSink
{
public:
    AhbFrameSink() = default;
    ~AhbFrameSink();
    AhbFrameSink(const AhbFrameSink &) = delete;
    AhbFrameSink &operator=(const AhbFrameSink &) = delete;

    /// `queueMutex` guards every submission to `queue`; it may be null.
    bool initialize(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr, VkQueue queue,
                    uint32_t queueFamily, std::mutex *queueMutex);
    void shutdown();

    /// Copies `rect` of `image` (in `layout`, and left in it) into the buffer, after
    /// `waitSemaphores` and signalling `signalSemaphore` when given. The semaphores are consumed
    /// whatever the outcome, so that the core is never left waiting for a frame that failed.
    bool acceptFrame(VkImage image, VkImageLayout layout, const QRect &rect,
                     const std::vector<VkSemaphore> &waitSemaphores, VkSemaphore signalSemaphore);
    /// Waits for `waitSemaphores` and signals `signalSemaphore` with no work between, for a frame
    /// the core handed over that will not be shown.
    void passOver(const std::vector<VkSemaphore> &waitSemaphores, VkSemaphore signalSemaphore);
    /// The native fence of the last copy, owned by the caller from now on; -1 when there is none.
    int takeBlitFenceFd();

    bool isInitialized() const { return m_device != VK_NULL_HANDLE; }
    AHardwareBuffer *buffer() const { return m_destination ? m_destination->buffer() : nullptr; }
    QSize size() const { return m_destination ? m_destination->size() : QSize(); }
    /// The last acceptFrame made a new buffer, so its GL texture must be made again.
    bool bufferChanged() const { return m_bufferChanged; }
    bool usesNativeFence() const { return m_asyncSync; }

private:
    bool ensureDestination(const QSize &size);
    bool recordAndSubmit(VkImage image, VkImageLayout layout, const QRect &rect,
                         const std::vector<VkSemaphore> &waitSemaphores,
                         VkSemaphore signalSemaphore);
    bool waitForPreviousCopy();
    void recordCopy(VkImage image, VkImageLayout layout, const QRect &rect);
    VkResult submit(const VkSubmitInfo &info, VkFence fence);
    void waitDeviceIdle();
    void chooseSyncMode();

    VkDevice m_device = VK_NULL_HANDLE;
    VkQueue m_queue = VK_NULL_HANDLE;
    std::mutex *m_queueMutex = nullptr;
    PFN_vkGetDeviceProcAddr m_getProcAddr = nullptr;
    uint32_t m_queueFamily = 0;
    // A size whose buffer could not be made is not tried again until another size has come.
    QSize m_lastFailedSize{-1, -1};
    VkCommandPool m_commandPool = VK_NULL_HANDLE;
    VkCommandBuffer m_commandBuffer = VK_NULL_HANDLE; // re-recorded for every frame
    VkFence m_fence = VK_NULL_HANDLE;                 // signalled by each copy
    VkSemaphore m_exportSemaphore = VK_NULL_HANDLE;   // exported as the native fence
    int m_pendingFenceFd = -1;
    bool m_fenceInFlight = false;
    bool m_asyncSync = false;
    std::unique_ptr<AhbVulkanImage> m_destination; // the buffer frames are copied into
    bool m_bufferChanged = false;

    PFN_vkCreateCommandPool m_vkCreateCommandPool = nullptr;
    PFN_vkDestroyCommandPool m_vkDestroyCommandPool = nullptr;
    PFN_vkAllocateCommandBuffers m_vkAllocateCommandBuffers = nullptr;
    PFN_vkCreateFence m_vkCreateFence = nullptr;
    PFN_vkDestroyFence m_vkDestroyFence = nullptr;
    PFN_vkResetFences m_vkResetFences = nullptr;
    PFN_vkWaitForFences m_vkWaitForFences = nullptr;
    PFN_vkBeginCommandBuffer m_vkBeginCommandBuffer = nullptr;
    PFN_vkEndCommandBuffer m_vkEndCommandBuffer = nullptr;
    PFN_vkResetCommandBuffer m_vkResetCommandBuffer = nullptr;
    PFN_vkCmdPipelineBarrier m_vkCmdPipelineBarrier = nullptr;
    PFN_vkCmdBlitImage m_vkCmdBlitImage = nullptr;
    PFN_vkQueueSubmit m_vkQueueSubmit = nullptr;
    PFN_vkDeviceWaitIdle m_vkDeviceWaitIdle = nullptr;
    PFN_vkCreateSemaphore m_vkCreateSemaphore = nullptr;
    PFN_vkDestroySemaphore m_vkDestroySemaphore = nullptr;
    PFN_vkGetSemaphoreFdKHR m_vkGetSemaphoreFdKHR = nullptr;
};

} // namespace Zarvo
