#pragma once

#include "video/IHardwareRenderer.h"
#include "video/RenderingTypes.h"
#include "video/vulkan/VulkanHdrManager.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QSize>

#include <libretro.h>
#include <libretro_vulkan.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QVulkanInstance;

namespace Zarvo {

class LibretroVulkanInterface;
class RendererThread;
class SoftwareFramebufferUploader;
class VulkanDeviceManager;
class VulkanPresenter;
class VulkanSwapchainManager;

/// The owner and front of the Vulkan path: it serves Vulkan cores, and presents software frames
/// and images shared with OpenGL through a swapchain. It wires the device, the core's render
/// interface, the swapchain, the uploader, the presenter and the render thread, owns the one
/// mutex for the single Vulkan queue, and turns render-thread failures into errors. Every
/// operation runs on the GUI thread; frames are presented on the render thread.
class VulkanRenderer : public QObject, public IHardwareRenderer
{
    Q_OBJECT
    Q_PROPERTY(bool initialized READ isInitialized NOTIFY initializedChanged)

public:
    static constexpr size_t MAX_PENDING_FRAMES = 2;
    /// Presents in a row with nothing to show before the core counts as stalled.
    static constexpr int STALL_PRESENTS = 120;

    explicit VulkanRenderer(QObject *parent = nullptr);
    ~VulkanRenderer() override;

    // Frames that carry a core image take their size from the swapchain extent.
    bool useExtent = false;

    bool initialize(QVulkanInstance *instance);
    bool
    setNegotiationInterface(const retro_hw_render_context_negotiation_interface_vulkan *interface);
    const retro_hw_render_context_negotiation_interface_vulkan *negotiationInterface() const;
    /// The interface lives in the core's library: forgotten before that closes.
    void forgetNegotiationInterface();
    const VkApplicationInfo *getCoreApplicationInfo() const;
    void setNegotiationWantsSurface(bool wants);
    /// The device for a Vulkan core, negotiated with it when it offers that; `surface` may be
    /// null.
    bool createDevice(VkSurfaceKHR surface);
    /// A plain device for software frames and shared images; the core is never asked.
    bool createDeviceForSoftwareRendering(VkSurfaceKHR surface);
    bool adoptExternalDevice(VkPhysicalDevice physicalDevice, VkDevice device, VkQueue queue,
                             uint32_t family);
    bool createSwapchain(VkSurfaceKHR surface, uint32_t width, uint32_t height);
    /// Rebuilds the swapchain on the render thread, after it has drained.
    bool recreateSwapchain(uint32_t width, uint32_t height);
    /// Gives the display up; the render thread is drained first.
    void destroySwapchain();
    bool hasSwapchain() const;
    void clearSurfaceReference();
    VkColorSpaceKHR swapchainColorSpace() const;
    void stopRenderThread();
    /// Waits until every queued present has run and the GPU is idle.
    void drainPresents();
    void setPresentationSizeProvider(std::function<QSize()> provider)
    {
        m_presentationSizeProvider = std::move(provider);
    }

    // IHardwareRenderer
    bool isInitialized() const override { return m_initialized; }
    void shutdown() override;
    const retro_hw_render_interface *getHwRenderInterface() const override;
    retro_hw_context_type contextType() const override { return RETRO_HW_CONTEXT_VULKAN; }
    void setHwRenderCallback(const retro_hw_render_callback &callback) override;
    const retro_hw_render_callback &hwRenderCallback() const override;
    bool beginFrame() override;
    bool present() override;
    bool hasPendingFrame() const override;
    void notifyContextReady() override;
    void notifyContextDestroy() override;
    bool uploadSoftwareFrame(const void *data, unsigned width, unsigned height, size_t pitch,
                             retro_pixel_format format) override;
    bool hasSoftwareFrame() const override;
    QSize currentFrameSize() const override;
    void setCurrentImageSize(const QSize &size) override;
    bool supportsHdr() const override;
    HdrMode hdrMode() const override;
    /// Rebuilds the swapchain in the new mode, if there is one.
    void setHdrMode(HdrMode mode) override;
    bool isHdrActive() const override;
    float peakBrightness() const override;
    void setPeakBrightness(float nits) override;
    float paperWhite() const;
    void setPaperWhite(float nits);
    const HdrMetadata &hdrMetadata() const;
    /// Reaches the display with the next HDR swapchain.
    void setHdrMetadata(const HdrMetadata &metadata);
    /// What `surface` offers, or the swapchain's surface when it is null.
    VulkanHdrCapabilities queryHdrCapabilities(VkSurfaceKHR surface);

    /// A frame the core made that will not be shown (no swapchain): its image is dropped, its
    /// command buffers and semaphores are passed on, and the sync index moves on.
    void discardFrame();
    /// The core asked to show its last frame again (a video refresh without data); GUI thread.
    void noteRepeatedFrame() { m_repeatAsked = true; }
    bool applyPendingHdrModeChange();
    QSize currentImageSize() const;
    void setExternalImage(VkImage image, VkImageView view, const QSize &size, VkImageLayout layout);
    VkImage softwareFrameImage() const;
    VkImageView softwareFrameImageView() const;
    QSize softwareFrameSize() const;
    VkFormat softwareFrameFormat() const;

    // The core's images, for the hardware-buffer bridge.
    const retro_vulkan_image *currentImage() const;
    bool consumeCurrentImage(retro_vulkan_image &image, std::vector<VkSemaphore> &waits,
                             VkSemaphore &signal);
    void clearCurrentImage();
    std::vector<VkSemaphore> waitSemaphores() const;
    VkSemaphore signalSemaphore() const;
    uint32_t sourceQueueFamily() const;
    void advanceSyncIndex();
    uint32_t currentSyncIndex() const;
    VkImage currentVkImage() const;
    VkImageLayout currentImageLayout() const;

    ScalingMode scalingMode() const;
    void setScalingMode(ScalingMode mode);
    FilterMode filterMode() const;
    void setFilterMode(FilterMode mode);
    QColor letterboxColor() const;
    void setLetterboxColor(const QColor &color);
    float gameAspectRatio() const;
    void setGameAspectRatio(float ratio);

    VkInstance vkInstance() const;
    VkPhysicalDevice vkPhysicalDevice() const;
    VkDevice vkDevice() const;
    VkQueue vkQueue() const;
    uint32_t queueFamilyIndex() const;
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr() const;
    PFN_vkGetDeviceProcAddr vkGetDeviceProcAddr() const;
    bool isUsingExternalDevice() const;
    QVulkanInstance *qtVulkanInstance() const { return m_qtInstance; }
    std::mutex *queueMutex() { return &m_queueMutex; }
    VulkanDeviceManager *deviceManager() const { return m_deviceManager.get(); }
    LibretroVulkanInterface *libretroInterface() const { return m_libretroInterface.get(); }
    VulkanSwapchainManager *swapchainManager() const { return m_swapchainManager.get(); }
    VulkanHdrManager *hdrManager() const { return m_hdrManager.get(); }
    SoftwareFramebufferUploader *softwareUploader() const { return m_softwareUploader.get(); }
    VulkanPresenter *presenter() const { return m_presenter.get(); }
    RendererThread *rendererThread() const { return m_rendererThread.get(); }

    bool hasDeviceError() const;
    QString lastRenderError() const;

    VkSurfaceKHR createWin32Surface(void *window);
    QImage readbackFrameToHost();
    void setImage(const retro_vulkan_image *image, uint32_t count, const VkSemaphore *semaphores,
                  uint32_t family);

signals:
    void initializedChanged();
    void errorOccurred(const QString &error);
    void presentationStalled(const QString &detail);
    void hdrActiveChanged(bool active);
    void hdrCapabilitiesChanged();

private:
    void wireComponents();
    void setupHwRenderInterface();
    QSize presentationTargetSize() const;
    void onRenderThreadError(const QString &message);
    /// Everything waiting to be shown is forgotten; a core image's semaphores are passed on.
    void dropWaitingFrames();
    void reportStallIfDue();
    /// Device-wide, so under the queue mutex.
    void waitForDeviceIdle();

    int m_emptyPresents = 0;
    bool m_stallReported = false;
    std::unique_ptr<VulkanDeviceManager> m_deviceManager;
    std::unique_ptr<LibretroVulkanInterface> m_libretroInterface;
    std::unique_ptr<VulkanSwapchainManager> m_swapchainManager;
    std::unique_ptr<VulkanHdrManager> m_hdrManager;
    std::unique_ptr<SoftwareFramebufferUploader> m_softwareUploader;
    std::unique_ptr<VulkanPresenter> m_presenter;
    std::unique_ptr<RendererThread> m_rendererThread;
    QVulkanInstance *m_qtInstance = nullptr; // not owned
    VkSurfaceKHR m_surface = VK_NULL_HANDLE; // the render window's
    bool m_hasExternalImage = false;
    VkImage m_externalImage = VK_NULL_HANDLE;
    VkImageView m_externalImageView = VK_NULL_HANDLE;
    QSize m_externalImageSize{-1, -1};
    VkImageLayout m_externalImageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    int m_externalImageTraces = 0;
    std::function<QSize()> m_presentationSizeProvider;
    std::mutex m_queueMutex;
    std::atomic<bool> m_renderThreadError{false};
    QString m_lastRenderThreadError;
    mutable std::mutex m_errorMutex;
    bool m_initialized = false;
    bool m_contextReady = false;
    // A core that repeats its last frame sends nothing new; that is not a stall once it has
    // shown one. A core that says nothing of the kind and sends nothing has stopped.
    bool m_shownAFrame = false;
    bool m_repeatAsked = false;
};

} // namespace Zarvo
