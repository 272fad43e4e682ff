#pragma once

#include "video/bridge/Ahb.h"

#include <QSize>

#include <vulkan/vulkan.h>

namespace Zarvo {

/// One Android hardware buffer and the Vulkan image whose memory it is: Vulkan writes the picture,
/// OpenGL ES samples the same buffer. Owns one reference on the buffer, the image and the memory;
/// the device is borrowed and must outlive it. GUI thread only.
class AhbVulkanImage
{
public:
    AhbVulkanImage() = default;
    ~AhbVulkanImage();
    AhbVulkanImage(const AhbVulkanImage &) = delete;
    AhbVulkanImage &operator=(const AhbVulkanImage &) = delete;

    /// Allocates an RGBA buffer of `size` and imports it; what an earlier call made goes first.
    bool create(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr, const QSize &size);
    void destroy();

    bool isValid() const { return m_image != VK_NULL_HANDLE; }
    VkImage image() const { return m_image; }
    VkDeviceMemory memory() const { return m_memory; }
    QSize size() const { return m_size; }
    AHardwareBuffer *buffer() const { return m_buffer; }
    VkFormat format() const { return m_format; }

private:
    VkDevice m_device = VK_NULL_HANDLE;
    AHardwareBuffer *m_buffer = nullptr;
    VkImage m_image = VK_NULL_HANDLE;
    VkDeviceMemory m_memory = VK_NULL_HANDLE;
    VkFormat m_format = VK_FORMAT_UNDEFINED;
    QSize m_size{-1, -1};
    // Kept from creation, so that destruction needs no loader.
    PFN_vkDestroyImage m_destroyImage = nullptr;
    PFN_vkFreeMemory m_freeMemory = nullptr;
};

} // namespace Zarvo
