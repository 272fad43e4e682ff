#pragma once

#include <QByteArray>
#include <QSize>

#include <vulkan/vulkan.h>

#include <functional>
#include <mutex>

namespace Zarvo {
class VulkanDeviceManager;
}

namespace Zarvo::Test {

/// Work on a device beside the code under test: memory of a wanted kind, commands run once and
/// waited for, an image read back to the host. Used from the test's thread.
class VulkanScratch
{
public:
    /// `queueMutex` guards the queue where the code under test submits as well; null where
    /// nothing else submits.
    explicit VulkanScratch(const VulkanDeviceManager &device, std::mutex *queueMutex = nullptr);
    ~VulkanScratch();
    VulkanScratch(const VulkanScratch &) = delete;
    VulkanScratch &operator=(const VulkanScratch &) = delete;

    template <typename F>
    F function(const char *name) const
    {
        return reinterpret_cast<F>(m_resolve(m_device, name));
    }

    /// Memory that suits `needs` with every flag of `wanted`; null where no type has them.
    VkDeviceMemory allocate(const VkMemoryRequirements &needs, VkMemoryPropertyFlags wanted) const;

    /// Records `record` into a fresh command buffer, submits it and waits until the queue is idle.
    void runOnce(const std::function<void(VkCommandBuffer)> &record);

    /// Moves the colour `image` from one layout to another once all earlier work is done.
    void transition(VkCommandBuffer commands, VkImage image, VkImageLayout from,
                    VkImageLayout to) const;

    /// The top-left `size` of the colour `image`, `bytesPerPixel` a pixel, rows packed. The image
    /// is in `layout` before and after.
    QByteArray read(VkImage image, VkImageLayout layout, QSize size, int bytesPerPixel);

private:
    VkDevice m_device;
    VkQueue m_queue;
    PFN_vkGetDeviceProcAddr m_resolve;
    std::mutex *m_queueMutex;
    VkPhysicalDeviceMemoryProperties m_memory{};
    VkCommandPool m_pool = VK_NULL_HANDLE;
};

} // namespace Zarvo::Test
