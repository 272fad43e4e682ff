#pragma once

#include "video/vulkan/FencedSubmission.h"

#include <QObject>
#include <QSize>

#include <libretro.h>
#include <vulkan/vulkan.h>

#include <array>
#include <mutex>

namespace Zarvo {

class VulkanDeviceManager;

/// Turns a core's software frame into a Vulkan image the presenter samples or blits: converts it
/// to RGBA8888 into a mapped staging buffer, copies that into a device-local image and submits the
/// copy under the renderer's queue mutex. Three slots rotate, each with its own command buffer,
/// fence and part of the staging buffer, so an upload waits only for the one three frames back.
/// Not locked: the owner never calls it from two threads at once.
class SoftwareFramebufferUploader : public QObject
{
    Q_OBJECT

public:
    static constexpr uint32_t UPLOAD_COMMAND_BUFFER_COUNT = 3;

    explicit SoftwareFramebufferUploader(QObject *parent = nullptr);
    ~SoftwareFramebufferUploader() override;

    void setDeviceManager(VulkanDeviceManager *manager) { m_deviceManager = manager; }
    /// Both must be set before the first upload; the mutex guards every use of the queue.
    void setQueue(VkQueue queue, std::mutex *queueMutex);
    /// A pool made elsewhere, allowing single command buffer resets; not owned.
    void setCommandPool(VkCommandPool pool) { m_commandPool = pool; }
    bool initUploadResources();
    /// `pitch` in bytes per row. True when the copy was submitted.
    bool upload(const void *data, uint32_t width, uint32_t height, size_t pitch,
                retro_pixel_format format);
    /// Waits for the device to go idle, then releases everything.
    void destroy();

    VkImage image() const { return m_image; }
    VkImageView imageView() const { return m_imageView; }
    QSize imageSize() const { return m_imageSize; }
    VkFormat imageFormat() const { return m_imageFormat; }
    bool hasFrame() const { return m_hasFrame; }
    void clearFrame() { m_hasFrame = false; }
    /// Bytes the staging buffer holds, for all three slots.
    VkDeviceSize stagingCapacity() const { return m_stagingCapacity; }
    uint32_t currentUploadIndex() const { return m_currentUploadIndex; }
    /// The queue kept refusing the copies: the device is of no more use to this session.
    bool hasFailed() const { return m_submissions.failed(); }

private:
    bool ensureStagingBuffer(VkDeviceSize requiredSize);
    bool ensureImage(uint32_t width, uint32_t height);
    void destroyStagingBuffer();
    void destroyImage();
    /// Waits until the GPU uses nothing of ours: before anything it may read is freed.
    void drainDevice();
    uint32_t findMemoryType(uint32_t typeFilter, VkMemoryPropertyFlags properties) const;
    template <typename F>
    F deviceFunction(const char *name) const;

    VulkanDeviceManager *m_deviceManager = nullptr; // not owned
    VkQueue m_queue = VK_NULL_HANDLE;
    std::mutex *m_queueMutex = nullptr; // the renderer's
    VkCommandPool m_commandPool = VK_NULL_HANDLE;
    bool m_ownsCommandPool = false;
    std::array<VkCommandBuffer, UPLOAD_COMMAND_BUFFER_COUNT> m_uploadCommandBuffers{};
    std::array<VkFence, UPLOAD_COMMAND_BUFFER_COUNT> m_uploadFences{};
    uint32_t m_currentUploadIndex = 0;
    FencedSubmission m_submissions;
    bool m_uploadResourcesCreated = false;
    VkBuffer m_stagingBuffer = VK_NULL_HANDLE;
    VkDeviceMemory m_stagingMemory = VK_NULL_HANDLE;
    void *m_stagingMapped = nullptr;
    VkDeviceSize m_stagingCapacity = 0;
    VkImage m_image = VK_NULL_HANDLE;
    VkDeviceMemory m_imageMemory = VK_NULL_HANDLE;
    VkImageView m_imageView = VK_NULL_HANDLE;
    QSize m_imageSize{-1, -1};
    const VkFormat m_imageFormat = VK_FORMAT_R8G8B8A8_UNORM;
    bool m_hasFrame = false;
};

} // namespace Zarvo
