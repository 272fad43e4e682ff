#pragma once

#include "video/HdrTypes.h"

#include <QObject>
#include <QSize>

#include <vulkan/vulkan.h>

#include <atomic>
#include <memory>

namespace Zarvo {

class ToneMappingPipeline;
class VulkanDeviceManager;

/// What a surface offers, with the format found for each colour space; zero where none.
struct VulkanHdrCapabilities : HdrCapabilities
{
    VkSurfaceFormatKHR hdr10Format{};
    VkSurfaceFormatKHR scRGBFormat{};
    VkSurfaceFormatKHR displayP3Format{};
    VkSurfaceFormatKHR sdrFormat{};
};

/// HDR output on the Vulkan path: what the surface offers, the mode asked for, whether the
/// swapchain came out HDR, the HDR10 metadata given to it, the brightness used by tone mapping,
/// and the tone-mapping pipeline with its one intermediate image. The owner calls it on the GUI
/// thread; the render thread reads the brightness and the active flag and grows the image while
/// recording.
class VulkanHdrManager : public QObject
{
    Q_OBJECT

public:
    explicit VulkanHdrManager(QObject *parent = nullptr);
    ~VulkanHdrManager() override;

    void setDeviceManager(VulkanDeviceManager *manager) { m_deviceManager = manager; }
    /// A complete query also becomes what supportsHdr answers from.
    VulkanHdrCapabilities queryCapabilities(VkSurfaceKHR surface);
    bool supportsHdr() const;
    const VulkanHdrCapabilities &capabilities() const { return m_cachedCapabilities; }

    HdrMode hdrMode() const { return m_hdrMode; }
    void setHdrMode(HdrMode mode);
    /// The mode changed since the owner last rebuilt the swapchain.
    bool hdrModeChanged() const { return m_hdrModeChanged; }
    void clearHdrModeChanged() { m_hdrModeChanged = false; }

    bool isHdrActive() const { return m_hdrActive; }
    void setHdrActive(bool active);
    /// After every swapchain creation: HDR is active exactly when its format is an HDR one; the
    /// metadata is handed to an HDR swapchain and the tone-mapping pipeline made ready.
    void followSwapchain(VkSwapchainKHR swapchain, bool hdr);
    /// The content's range differs from the output's.
    bool needsToneMapping(bool contentIsHdr) const { return m_hdrActive != contentIsHdr; }

    const HdrMetadata &hdrMetadata() const { return m_hdrMetadata; }
    void setHdrMetadata(const HdrMetadata &metadata) { m_hdrMetadata = metadata; }
    bool initHdrMetadataExtension();
    void applyHdrMetadata(VkSwapchainKHR swapchain);

    float peakBrightness() const { return m_peakBrightness; }
    void setPeakBrightness(float nits);
    float paperWhite() const { return m_paperWhite; }
    void setPaperWhite(float nits);

    bool initToneMappingPipeline();
    ToneMappingPipeline *toneMappingPipeline() const { return m_toneMappingPipeline.get(); }
    /// The image only grows; a smaller picture uses its top-left part.
    bool ensureToneMappingImage(uint32_t width, uint32_t height);
    VkImage toneMappingImage() const { return m_toneMappingImage; }
    VkImageView toneMappingImageView() const { return m_toneMappingImageView; }
    QSize toneMappingImageSize() const { return m_toneMappingImageSize; }
    uint32_t findMemoryType(uint32_t typeBits, VkMemoryPropertyFlags properties) const;

    void destroyToneMappingResources();
    void destroyToneMappingPipeline();
    void shutdown();

signals:
    void hdrActiveChanged(bool active);

private:
    bool hasDevice() const;
    template <typename F>
    F deviceFunction(const char *name) const;

    VulkanDeviceManager *m_deviceManager = nullptr; // not owned
    HdrMode m_hdrMode = HdrMode::Auto;
    HdrMetadata m_hdrMetadata;
    // Read by the render thread while recording, written by the owner.
    std::atomic<bool> m_hdrActive{false};
    bool m_hdrModeChanged = false;
    VulkanHdrCapabilities m_cachedCapabilities;
    bool m_capabilitiesQueried = false;
    bool m_hdrMetadataExtensionAvailable = false;
    PFN_vkSetHdrMetadataEXT m_vkSetHdrMetadataEXT = nullptr;
    std::atomic<float> m_peakBrightness{400.0f}; ///< nits
    std::atomic<float> m_paperWhite{203.0f};     ///< nits of SDR white
    std::unique_ptr<ToneMappingPipeline> m_toneMappingPipeline;
    VkImage m_toneMappingImage = VK_NULL_HANDLE;
    VkDeviceMemory m_toneMappingImageMemory = VK_NULL_HANDLE;
    VkImageView m_toneMappingImageView = VK_NULL_HANDLE;
    QSize m_toneMappingImageSize{-1, -1};
    VkFormat m_toneMappingImageFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
};

} // namespace Zarvo
