#pragma once

#include <QObject>
#include <QSize>

#include <libretro.h>
#include <libretro_vulkan.h>
#include <vulkan/vulkan.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace Zarvo {

/// Which of the core's three per-frame resource sets still have GPU work in flight. Only
/// indices 0 and 1 are offered as free; the frame loop waits for one of them.
class SyncIndexTracker
{
public:
    static constexpr uint32_t MAX_ACTIVE_INDICES = 2;

    /// 0 or 1 when free, else all ones.
    uint32_t peekNextAvailable() const;
    bool isAvailable(uint32_t index) const;
    void markInFlight(uint32_t index);
    /// From any thread; wakes a waiter.
    void markAvailable(uint32_t index);
    /// Waits up to 5 s for index 0 or 1 to come free, then forces both free; always an index.
    uint32_t waitForAvailable();
    /// Waits up to 5 s for `index` to come free, then forces it free.
    void waitFor(uint32_t index);

private:
    std::array<std::atomic<bool>, 3> m_inFlight{};
    std::atomic<int> m_markCount{0}; // the per-frame debug lines are for the first frames only
    // The standard types, whose hand-overs the race checker sees, unlike those of Qt's.
    std::mutex m_mutex;
    std::condition_variable m_condition;
};

/// What a Vulkan core talks to while it renders: the libretro Vulkan render interface (version
/// 5) and its callbacks, the hand-off of the core's finished image and semaphores, the sync
/// index and the queue lock. The core calls in from whatever thread it renders on; the owner's
/// operations run on the GUI thread, and the render thread frees sync indices.
class LibretroVulkanInterface : public QObject
{
    Q_OBJECT

public:
    static constexpr uint32_t MAX_SYNC_FRAMES = 3;

    explicit LibretroVulkanInterface(QObject *parent = nullptr);
    ~LibretroVulkanInterface() override;

    bool setup(VkInstance instance, VkPhysicalDevice physicalDevice, VkDevice device, VkQueue queue,
               uint32_t queueFamilyIndex, PFN_vkGetInstanceProcAddr getInstanceProcAddr,
               PFN_vkGetDeviceProcAddr getDeviceProcAddr);
    void invalidate();
    const retro_hw_render_interface *getHwRenderInterface() const;
    void setHwRenderCallback(const retro_hw_render_callback &callback);
    const retro_hw_render_callback &hwRenderCallback() const { return m_hwRenderCallback; }
    void notifyContextReady();
    void notifyContextDestroy();

    bool hasCurrentImage() const;
    /// Valid while the interface lives; its contents change with the next set_image.
    const retro_vulkan_image *currentImage() const;
    std::vector<VkSemaphore> waitSemaphores() const;
    VkSemaphore signalSemaphore() const;
    /// Takes the waiting image with its semaphores. The signal semaphore is handed out once:
    /// signalling it again before the core waited on it would be an error.
    bool consumeCurrentImage(retro_vulkan_image &image, std::vector<VkSemaphore> &waits,
                             VkSemaphore &signal);
    void clearCurrentImage();
    /// Drops a waiting image that will not be shown, passing its semaphores on with an empty
    /// batch so that the core's waits stay in step.
    void discardCurrentImage();
    /// Submits the command buffers of the core's last set_command_buffers, once, waiting on
    /// `waits`; false when there were none or the submission failed.
    bool submitPendingCommandBuffers(const std::vector<VkSemaphore> &waits);
    void advanceSyncIndex() { m_syncIndex = (m_syncIndex + 1) % MAX_SYNC_FRAMES; }

    uint32_t currentSyncIndex() const { return m_syncIndex; }
    uint32_t sourceQueueFamily() const { return m_srcQueueFamily; }
    int setImageCount() const { return m_setImageCount.load(std::memory_order_relaxed); }
    QSize currentImageSize() const { return m_currentImageSize; }
    void setCurrentImageSize(const QSize &size) { m_currentImageSize = size; }
    void setSharedQueueMutex(std::mutex *mutex) { m_sharedQueueMutex = mutex; }
    uint32_t peekNextAvailableSyncIndex() const { return m_syncTracker.peekNextAvailable(); }
    uint32_t waitForAvailableSyncIndex() { return m_syncTracker.waitForAvailable(); }
    bool isSyncIndexAvailable(uint32_t index) const { return m_syncTracker.isAvailable(index); }
    void waitForSyncIndex(uint32_t index) { m_syncTracker.waitFor(index); }
    void markSyncIndexInFlight(uint32_t index) { m_syncTracker.markInFlight(index); }
    void markSyncIndexAvailable(uint32_t index) { m_syncTracker.markAvailable(index); }

signals:
    void imageReceived(const retro_vulkan_image *image);

private:
    static void setImageCallback(void *handle, const retro_vulkan_image *image,
                                 uint32_t numSemaphores, const VkSemaphore *semaphores,
                                 uint32_t srcQueueFamily);
    static uint32_t getSyncIndexCallback(void *handle);
    static uint32_t getSyncIndexMaskCallback(void *handle);
    static void setCommandBuffersCallback(void *handle, uint32_t numCmd,
                                          const VkCommandBuffer *cmd);
    static void waitSyncIndexCallback(void *handle);
    static void lockQueueCallback(void *handle);
    static void unlockQueueCallback(void *handle);
    static void setSignalSemaphoreCallback(void *handle, VkSemaphore semaphore);
    void setImage(const retro_vulkan_image *image, uint32_t numSemaphores,
                  const VkSemaphore *semaphores, uint32_t srcQueueFamily);
    std::mutex &queueMutex() { return m_sharedQueueMutex ? *m_sharedQueueMutex : m_queueMutex; }

    retro_hw_render_interface_vulkan m_hwRenderInterface{};
    bool m_valid = false;
    retro_hw_render_callback m_hwRenderCallback{};
    VkDevice m_device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr m_vkGetDeviceProcAddr = nullptr;
    uint32_t m_syncIndex = 0;
    SyncIndexTracker m_syncTracker;
    mutable std::mutex m_imageMutex;
    retro_vulkan_image m_currentImage{};
    bool m_hasCurrentImage = false;
    std::atomic<int> m_setImageCount{0};
    QSize m_currentImageSize{-1, -1};
    std::vector<VkSemaphore> m_waitSemaphores;
    uint32_t m_srcQueueFamily = 0;
    VkSemaphore m_signalSemaphore = VK_NULL_HANDLE;
    std::vector<VkCommandBuffer> m_pendingCommandBuffers; // guarded by m_imageMutex
    std::mutex m_queueMutex;
    std::mutex *m_sharedQueueMutex = nullptr; // the renderer's
    // Held by lock_queue while the core has the queue: its wait_sync_index must not wait for it.
    std::atomic<bool> m_coreHoldsQueue{false};
};

} // namespace Zarvo
