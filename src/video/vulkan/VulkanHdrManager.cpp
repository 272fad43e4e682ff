/*
 * Chooses surface formats for HDR output, sends HDR metadata to the swapchain, and owns the tone
 * mapping image and pipeline. Everything goes through the device manager's device, whose functions
 * are looked up by name at run time, so most methods do nothing or return an empty result while
 * there is no device. queryCapabilities fills a cache that supportsHdr reads, and followSwapchain,
 * called with each new swapchain, switches the active state and then sets up metadata and tone
 * mapping. The image is made separately, on demand, by ensureToneMappingImage. shutdown has to run
 * while the device still exists, because the image and the pipeline belong to it.
 */
#include "video/vulkan/VulkanHdrManager.h"

#include "support/LogCategories.h"
#include "video/vulkan/ToneMappingPipeline.h"
#include "video/vulkan/VulkanDeviceManager.h"

#include <QDebug>

#include <cstring>
#include <vector>

namespace Zarvo {

namespace {

const char *yesNo(bool value)
{
    return value ? "true" : "false";
}

} // namespace

VulkanHdrManager::VulkanHdrManager(QObject *parent)
    : QObject(parent)
{
}

VulkanHdrManager::~VulkanHdrManager()
{
    shutdown();
    m_toneMappingPipeline.reset();
}

bool VulkanHdrManager::hasDevice() const
{
    return m_deviceManager && m_deviceManager->vkDevice() && m_deviceManager->vkGetDeviceProcAddr();
}

// Gives null when there is no device or the device does not know the name, so callers check the
// result before the first use.
template <typename F>
F VulkanHdrManager::deviceFunction(const char *name) const
{
    return hasDevice() ? m_deviceManager->deviceFunction<F>(name) : nullptr;
}

VulkanHdrCapabilities VulkanHdrManager::queryCapabilities(VkSurfaceKHR surface)
{
    VulkanHdrCapabilities found;
    // The early returns hand back an empty result but leave the cache alone, so supportsHdr keeps
    // answering from the last query that found formats.
    if (!m_deviceManager || !surface || !m_deviceManager->vkPhysicalDevice()
        || !m_deviceManager->vkGetInstanceProcAddr())
        return found;
    auto formatsOf = reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(
        m_deviceManager->vkGetInstanceProcAddr()(m_deviceManager->vkInstance(),
                                                 "vkGetPhysicalDeviceSurfaceFormatsKHR"));
    if (!formatsOf)
        return found;
    const VkPhysicalDevice gpu = m_deviceManager->vkPhysicalDevice();
    uint32_t count = 0;
    // The first call only asks for the number of formats. The second may write fewer and updates
    // count, so the vector is cut to what was really filled in.
    formatsOf(gpu, surface, &count, nullptr);
    if (count == 0)
        return found;
    std::vector<VkSurfaceFormatKHR> formats(count);
    formatsOf(gpu, surface, &count, formats.data());
    formats.resize(count);

    for (const VkSurfaceFormatKHR &entry : formats) {
        switch (entry.colorSpace) {
        case VK_COLOR_SPACE_HDR10_ST2084_EXT:
            // The first HDR10 entry is taken whatever its format, and a later one replaces it only
            // if it is a packed 10-bit format. Offered a 16-bit float, then A2B10G10R10, then an
            // 8-bit format, the middle one is kept. The flag must be set after this test, or the
            // first entry would never be stored unless it was 10-bit.
            if (!found.hdr10Supported || entry.format == VK_FORMAT_A2B10G10R10_UNORM_PACK32
                || entry.format == VK_FORMAT_A2R10G10B10_UNORM_PACK32)
                found.hdr10Format = entry;
            found.hdr10Supported = true;
            break;
        case VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT:
            // Same rule as for HDR10, with 16-bit float as the preferred format.
            if (!found.scRGBSupported || entry.format == VK_FORMAT_R16G16B16A16_SFLOAT)
                found.scRGBFormat = entry;
            found.scRGBSupported = true;
            break;
        case VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT:
            if (!found.displayP3Supported)
                found.displayP3Format = entry;
            found.displayP3Supported = true;
            break;
        case VK_COLOR_SPACE_SRGB_NONLINEAR_KHR:
            // SDR has no support flag: sdrFormat keeps its default value if neither 8-bit UNORM
            // format is offered, and the last match wins if both are.
            if (entry.format == VK_FORMAT_B8G8R8A8_UNORM
                || entry.format == VK_FORMAT_R8G8B8A8_UNORM)
                found.sdrFormat = entry;
            break;
        default:
            break;
        }
    }
    m_cachedCapabilities = found;
    m_capabilitiesQueried = true;
    qCInfo(zarvoVulkan) << "VulkanHdrManager: display capabilities - HDR10:"
                        << yesNo(found.hdr10Supported) << "scRGB:" << yesNo(found.scRGBSupported)
                        << "DisplayP3:" << yesNo(found.displayP3Supported) << "(surface offered"
                        << count << "formats)";
    return found;
}

bool VulkanHdrManager::supportsHdr() const
{
    // Display P3 alone does not count as HDR.
    return m_capabilitiesQueried
        && (m_cachedCapabilities.hdr10Supported || m_cachedCapabilities.scRGBSupported);
}

void VulkanHdrManager::setHdrMode(HdrMode mode)
{
    if (mode == m_hdrMode)
        return;
    m_hdrMode = mode;
    m_hdrModeChanged = true;
    qCDebug(zarvoVulkan) << "VulkanHdrManager::setHdrMode - mode changed to" << int(mode);
}

void VulkanHdrManager::setHdrActive(bool active)
{
    // The exchange stores the new value and returns the old one in a single atomic step, so the
    // signal goes out only on a real change: two calls in a row with true emit it once.
    if (m_hdrActive.exchange(active) == active)
        return;
    emit hdrActiveChanged(active);
}

void VulkanHdrManager::followSwapchain(VkSwapchainKHR swapchain, bool hdr)
{
    // The state is set first because applyHdrMetadata does nothing while HDR is inactive. A null
    // swapchain therefore switches HDR off and ends here.
    setHdrActive(swapchain != VK_NULL_HANDLE && hdr);
    if (!swapchain)
        return;
    if (m_hdrActive) {
        // Looked up once per device and kept. If the lookup fails the pointer stays null,
        // applyHdrMetadata returns quietly, and the next HDR swapchain tries again.
        if (!m_vkSetHdrMetadataEXT)
            initHdrMetadataExtension();
        applyHdrMetadata(swapchain);
    }
    // Without it frames go through the direct blit, unconverted.
    initToneMappingPipeline();
}

bool VulkanHdrManager::initHdrMetadataExtension()
{
    if (!hasDevice())
        return false;
    m_vkSetHdrMetadataEXT = deviceFunction<PFN_vkSetHdrMetadataEXT>("vkSetHdrMetadataEXT");
    m_hdrMetadataExtensionAvailable = m_vkSetHdrMetadataEXT != nullptr;
    if (!m_hdrMetadataExtensionAvailable)
        return false;
    qCDebug(zarvoVulkan) << "VulkanHdrManager: VK_EXT_hdr_metadata extension available";
    return true;
}

void VulkanHdrManager::applyHdrMetadata(VkSwapchainKHR swapchain)
{
    if (!m_hdrActive || !m_vkSetHdrMetadataEXT || !swapchain || !m_deviceManager)
        return;
    VkHdrMetadataEXT metadata{VK_STRUCTURE_TYPE_HDR_METADATA_EXT};
    // HdrMetadata must mirror the Vulkan struct from displayPrimaryRed to its end, since the copy
    // below is bytewise: four x/y pairs and four luminance values, twelve floats or 48 bytes. The
    // assertion compares sizes only, so fields must also be kept in the same order.
    static_assert(sizeof(HdrMetadata)
                  == sizeof(VkHdrMetadataEXT) - offsetof(VkHdrMetadataEXT, displayPrimaryRed));
    std::memcpy(&metadata.displayPrimaryRed, &m_hdrMetadata, sizeof(HdrMetadata));
    m_vkSetHdrMetadataEXT(m_deviceManager->vkDevice(), 1, &swapchain, &metadata);
    qCDebug(zarvoVulkan) << "VulkanHdrManager: Applied HDR metadata - maxLuminance:"
                         << m_hdrMetadata.maxLuminance << "nits";
}

void VulkanHdrManager::setPeakBrightness(float nits)
{
    qCDebug(zarvoVulkan) << "VulkanHdrManager::setPeakBrightness:" << nits << "(this:" << this
                         << ")";
    m_peakBrightness = nits;
}

void VulkanHdrManager::setPaperWhite(float nits)
{
    qCDebug(zarvoVulkan) << "VulkanHdrManager::setPaperWhite:" << nits << "(this:" << this << ")";
    m_paperWhite = nits;
}

bool VulkanHdrManager::initToneMappingPipeline()
{
    if (!hasDevice())
        return false;
    // Makes repeated calls cheap, as followSwapchain comes here for every non-null swapchain.
    // After a failure the pointer is null again, so the next call starts afresh.
    if (m_toneMappingPipeline && m_toneMappingPipeline->isInitialized())
        return true;
    m_toneMappingPipeline = std::make_unique<ToneMappingPipeline>();
    if (!m_toneMappingPipeline->initialize(m_deviceManager->vkDevice(),
                                           m_deviceManager->vkGetDeviceProcAddr())) {
        qCWarning(zarvoVulkan) << "VulkanHdrManager: Failed to initialize tone mapping pipeline";
        m_toneMappingPipeline.reset();
        return false;
    }
    qCDebug(zarvoVulkan) << "VulkanHdrManager: Tone mapping pipeline initialized";
    return true;
}

uint32_t VulkanHdrManager::findMemoryType(uint32_t typeBits, VkMemoryPropertyFlags properties) const
{
    if (!m_deviceManager || !m_deviceManager->vkGetInstanceProcAddr())
        return 0;
    auto query = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
        m_deviceManager->vkGetInstanceProcAddr()(m_deviceManager->vkInstance(),
                                                 "vkGetPhysicalDeviceMemoryProperties"));
    if (!query)
        return 0;
    VkPhysicalDeviceMemoryProperties memory{};
    query(m_deviceManager->vkPhysicalDevice(), &memory);
    // Bit i of typeBits says whether memory type i is allowed. With typeBits 6 (binary 110), type
    // 0 is skipped and types 1 and 2 are tried in order. A type may have more properties than
    // requested, but not fewer.
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((typeBits & (1u << i))
            && (memory.memoryTypes[i].propertyFlags & properties) == properties)
            return i;
    return 0;
}

bool VulkanHdrManager::ensureToneMappingImage(uint32_t width, uint32_t height)
{
    if (!hasDevice())
        return false;
    // An image that is large enough in both directions is reused, so its size may exceed the
    // request: 1920x1080 serves 1280x720, but 1280x1440 forces a new image of exactly that size.
    if (m_toneMappingImage && uint32_t(m_toneMappingImageSize.width()) >= width
        && uint32_t(m_toneMappingImageSize.height()) >= height)
        return true;
    // The old image is destroyed at once, without waiting for the GPU, so no submitted work may
    // still be using it when a larger size is requested.
    destroyToneMappingResources();
    auto createImage = deviceFunction<PFN_vkCreateImage>("vkCreateImage");
    auto requirementsOf =
        deviceFunction<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements");
    auto allocate = deviceFunction<PFN_vkAllocateMemory>("vkAllocateMemory");
    auto bind = deviceFunction<PFN_vkBindImageMemory>("vkBindImageMemory");
    auto createView = deviceFunction<PFN_vkCreateImageView>("vkCreateImageView");
    if (!createImage || !requirementsOf || !allocate || !bind || !createView)
        return false;
    const VkDevice device = m_deviceManager->vkDevice();

    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = m_toneMappingImageFormat;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT
               | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The contents and layout start undefined, so the image needs a layout transition before its
    // first use.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (createImage(device, &info, nullptr, &m_toneMappingImage) != VK_SUCCESS) {
        m_toneMappingImage = VK_NULL_HANDLE;
        qCWarning(zarvoVulkan) << "VulkanHdrManager: Failed to create tone mapping image";
        return false;
    }
    VkMemoryRequirements requirements{};
    requirementsOf(device, m_toneMappingImage, &requirements);
    // The size comes from the driver's requirements, which can exceed width times height times
    // pixel size because of alignment and padding.
    const VkMemoryAllocateInfo allocation{
        VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, requirements.size,
        findMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)};
    if (allocate(device, &allocation, nullptr, &m_toneMappingImageMemory) != VK_SUCCESS) {
        m_toneMappingImageMemory = VK_NULL_HANDLE;
        qCWarning(zarvoVulkan) << "VulkanHdrManager: Failed to allocate tone mapping image memory";
        destroyToneMappingResources();
        return false;
    }
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = m_toneMappingImage;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = m_toneMappingImageFormat;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // The order matters: a view may only be created once the image has memory bound, and the short
    // circuit skips it when binding fails.
    if (bind(device, m_toneMappingImage, m_toneMappingImageMemory, 0) != VK_SUCCESS
        || createView(device, &view, nullptr, &m_toneMappingImageView) != VK_SUCCESS) {
        m_toneMappingImageView = VK_NULL_HANDLE;
        destroyToneMappingResources();
        return false;
    }
    // Recorded only after every step has succeeded, so the size always describes a complete image.
    m_toneMappingImageSize = QSize(int(width), int(height));
    qCDebug(zarvoVulkan) << "VulkanHdrManager: Created tone mapping image" << width << "x"
                         << height;
    return true;
}

// Also cleans up after a partly failed creation, since null handles are skipped. The view goes
// before its image, and the image before the memory it is bound to. Without a device it returns
// with the handles untouched.
void VulkanHdrManager::destroyToneMappingResources()
{
    if (!hasDevice())
        return;
    const VkDevice device = m_deviceManager->vkDevice();
    if (m_toneMappingImageView)
        deviceFunction<PFN_vkDestroyImageView>("vkDestroyImageView")(device, m_toneMappingImageView,
                                                                     nullptr);
    if (m_toneMappingImage)
        deviceFunction<PFN_vkDestroyImage>("vkDestroyImage")(device, m_toneMappingImage, nullptr);
    if (m_toneMappingImageMemory)
        deviceFunction<PFN_vkFreeMemory>("vkFreeMemory")(device, m_toneMappingImageMemory, nullptr);
    m_toneMappingImageView = VK_NULL_HANDLE;
    m_toneMappingImage = VK_NULL_HANDLE;
    m_toneMappingImageMemory = VK_NULL_HANDLE;
    m_toneMappingImageSize = QSize(-1, -1);
}

void VulkanHdrManager::destroyToneMappingPipeline()
{
    if (m_toneMappingPipeline)
        m_toneMappingPipeline->destroy();
    m_toneMappingPipeline.reset();
}

void VulkanHdrManager::shutdown()
{
    destroyToneMappingResources();
    destroyToneMappingPipeline();
    // Set directly rather than through setHdrActive, so hdrActiveChanged is not emitted on
    // shutdown.
    m_hdrActive = false;
    m_capabilitiesQueried = false;
    // The function pointer belongs to the old device. Clearing it makes followSwapchain look it up
    // again for the next one.
    m_vkSetHdrMetadataEXT = nullptr;
    m_hdrMetadataExtensionAvailable = false;
}

} // namespace Zarvo
