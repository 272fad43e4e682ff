#pragma once

#include "video/HdrTypes.h"

#include <QObject>

#include <vulkan/vulkan.h>

#include <array>
#include <mutex>
#include <vector>

namespace Zarvo {

class VulkanDeviceManager;

/// Owns the swapchain of the game's native window and what exists once per image: views, the
/// presenter's command buffers, semaphores and fences. It picks the format for the HDR mode asked
/// for. No lock inside: its owner never calls it from two threads at once; creation and
/// destruction run on the GUI thread or, for rebuilds, on the render thread.
class VulkanSwapchainManager : public QObject
{
    Q_OBJECT

public:
    static constexpr uint32_t UPLOAD_COMMAND_BUFFER_COUNT = 3;

    struct FormatChoice
    {
        VkSurfaceFormatKHR format{};
        bool hdrActive = false;
    };

    explicit VulkanSwapchainManager(QObject *parent = nullptr);
    ~VulkanSwapchainManager() override;

    void setDeviceManager(VulkanDeviceManager *manager) { m_deviceManager = manager; }
    /// The renderer's queue mutex, held while destroy waits for the device.
    void setQueueMutex(std::mutex *mutex) { m_queueMutex = mutex; }
    /// Requires that no swapchain exists.
    bool create(VkSurfaceKHR surface, uint32_t width, uint32_t height, HdrMode mode);
    bool recreate(uint32_t width, uint32_t height, HdrMode mode);
    /// Waits for the device to go idle first; keeps the surface and the format.
    void destroy();

    static FormatChoice chooseFormat(const std::vector<VkSurfaceFormatKHR> &formats, HdrMode mode);
    /// The surface's own extent when it dictates one, else `width` × `height` within its limits.
    static VkExtent2D chooseExtent(const VkSurfaceCapabilitiesKHR &caps, uint32_t width,
                                   uint32_t height);
    static uint32_t chooseImageCount(const VkSurfaceCapabilitiesKHR &caps);
    VkSurfaceFormatKHR selectFormat(const std::vector<VkSurfaceFormatKHR> &formats, HdrMode mode);
    VkPresentModeKHR selectPresentMode(VkPhysicalDevice gpu, VkSurfaceKHR surface);
    bool acquireNextImage(uint32_t &imageIndex);
    void advanceFrame();
    bool waitForBlitFence(uint32_t index);
    void resetBlitFence(uint32_t index);

    VkSwapchainKHR swapchain() const { return m_swapchain; }
    bool hasSwapchain() const { return m_swapchain != VK_NULL_HANDLE; }
    VkSurfaceKHR surface() const { return m_surface; }
    /// The surface belongs to the window: forget it without destroying it.
    void clearSurfaceReference() { m_surface = VK_NULL_HANDLE; }
    VkExtent2D extent() const { return m_extent; }
    VkFormat format() const { return m_format; }
    VkColorSpaceKHR colorSpace() const { return m_colorSpace; }
    bool isHdrActive() const { return m_hdrActive; }
    const std::vector<VkCommandBuffer> &commandBuffers() const { return m_blitCommandBuffers; }
    const std::vector<VkFence> &fences() const { return m_blitFences; }
    /// Image `index`'s fence was made again, the old one destroyed: its frames wait on `fence`.
    void replaceFence(uint32_t index, VkFence fence)
    {
        if (index < m_blitFences.size())
            m_blitFences[index] = fence;
    }
    const std::vector<VkImage> &swapchainImages() const { return m_images; }
    uint32_t currentFrame() const { return m_currentFrame; }
    uint32_t frameCount() const { return uint32_t(m_frameFences.size()); }
    VkSemaphore imageAvailableSemaphore(uint32_t slot) const;
    VkSemaphore renderFinishedSemaphore(uint32_t slot) const;

signals:
    void hdrActiveChanged(bool active);

private:
    bool createImageViews();
    bool createCommandResources();
    bool createSyncObjects();
    template <typename F>
    F deviceFunction(const char *name) const;
    template <typename F>
    F instanceFunction(const char *name) const;

    VulkanDeviceManager *m_deviceManager = nullptr; // not owned
    std::mutex *m_queueMutex = nullptr;             // the renderer's
    VkSwapchainKHR m_swapchain = VK_NULL_HANDLE;
    VkSurfaceKHR m_surface = VK_NULL_HANDLE; // the window's
    VkFormat m_format = VK_FORMAT_B8G8R8A8_UNORM;
    VkColorSpaceKHR m_colorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    VkExtent2D m_extent{0, 0};
    bool m_hdrActive = false;
    std::vector<VkImage> m_images;
    std::vector<VkImageView> m_imageViews;
    VkCommandPool m_commandPool = VK_NULL_HANDLE;
    std::vector<VkCommandBuffer> m_blitCommandBuffers;
    std::array<VkCommandBuffer, UPLOAD_COMMAND_BUFFER_COUNT> m_uploadCommandBuffers{};
    std::array<VkFence, UPLOAD_COMMAND_BUFFER_COUNT> m_uploadFences{};
    uint32_t m_currentUploadIndex = 0;
    bool m_uploadResourcesCreated = false;
    std::vector<VkSemaphore> m_imageAvailableSemaphores;
    std::vector<VkSemaphore> m_renderFinishedSemaphores;
    std::vector<VkFence> m_frameFences;
    std::vector<VkFence> m_blitFences;
    uint32_t m_currentFrame = 0;
};

} // namespace Zarvo
