/*
 * Builds and tears down the window's swapchain with the objects that depend on it: image views,
 * command buffers, semaphores and fences. create() picks a format, extent, image count and alpha
 * mode from what the surface reports, then makes the images and whatever is sized by their number;
 * a failure in those later steps goes through destroy(). acquireNextImage() and advanceFrame()
 * share m_currentFrame, which picks the semaphore that an acquire signals. recreate() is destroy()
 * followed by create() on the remembered surface, so the surface must outlive the swapchain.
 * Vulkan entry points are looked up by name through the device manager, so the methods check them
 * for null before use.
 */
#include "video/vulkan/VulkanSwapchainManager.h"

#include "support/LogCategories.h"
#include "video/vulkan/VulkanDeviceManager.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>

namespace Zarvo {

namespace {

// UNORM first: an sRGB format would encode the picture's already encoded values again, and
// #804020 would show as #BC8963.
constexpr VkFormat kSdrFormats[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM,
                                    VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB};
// Used as a membership test only: chooseFormat() takes the first of these that the surface lists,
// whatever its position here.
constexpr VkFormat kHdr10Formats[] = {VK_FORMAT_A2B10G10R10_UNORM_PACK32,
                                      VK_FORMAT_A2R10G10B10_UNORM_PACK32};

// Label for log text. Spaces without a case share "Unknown", so the list of offered spaces that
// create() logs shows them as one entry.
const char *colorSpaceName(VkColorSpaceKHR space)
{
    switch (int64_t(space)) {
    case 0:
        return "sRGB (SDR)";
    case 1000104001:
        return "Display P3";
    case 1000104002:
        return "scRGB Linear (HDR)";
    case 1000104008:
        return "HDR10 PQ (HDR)";
    default:
        return "Unknown";
    }
}

const char *presentModeName(VkPresentModeKHR mode)
{
    switch (mode) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR:
        return "IMMEDIATE";
    case VK_PRESENT_MODE_MAILBOX_KHR:
        return "MAILBOX";
    case VK_PRESENT_MODE_FIFO_KHR:
        return "FIFO";
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
        return "FIFO_RELAXED";
    default:
        return "Unknown";
    }
}

// Position of `format` in `preferred`, or -1.
template <size_t N>
int rankOf(VkFormat format, const VkFormat (&preferred)[N])
{
    // The lowest index is the most wanted format: in kSdrFormats, R8G8B8A8_UNORM gives 0 and
    // B8G8R8A8_SRGB gives 3.
    for (size_t i = 0; i < N; ++i)
        if (preferred[i] == format)
            return int(i);
    return -1;
}

} // namespace

// For functions called on the device or its objects. Without a device manager the result is null,
// which lets destroy() ask for a function before it has checked the manager.
template <typename F>
F VulkanSwapchainManager::deviceFunction(const char *name) const
{
    return m_deviceManager ? m_deviceManager->deviceFunction<F>(name) : nullptr;
}

// For the surface queries, which take a physical device and so are looked up through the instance.
// Null means that the manager, its loader function or the named function is absent.
template <typename F>
F VulkanSwapchainManager::instanceFunction(const char *name) const
{
    if (!m_deviceManager || !m_deviceManager->vkGetInstanceProcAddr())
        return nullptr;
    return reinterpret_cast<F>(
        m_deviceManager->vkGetInstanceProcAddr()(m_deviceManager->vkInstance(), name));
}

VulkanSwapchainManager::VulkanSwapchainManager(QObject *parent)
    : QObject(parent)
{
}

// Uses the device through m_deviceManager, so the device and its manager must still be alive at
// this point.
VulkanSwapchainManager::~VulkanSwapchainManager()
{
    destroy();
}

// Scans the surface's list once, keeping the best SDR entry and the first usable entry of each HDR
// kind, and only then applies the mode. hdrActive is true only when an HDR entry was really found,
// so a request that cannot be met comes back as the SDR fallback with false.
VulkanSwapchainManager::FormatChoice
VulkanSwapchainManager::chooseFormat(const std::vector<VkSurfaceFormatKHR> &formats, HdrMode mode)
{
    // An empty list must leave here, because the fallback below reads formats.front().
    if (formats.empty())
        return {{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}, false};

    // These point into `formats`, so they hold only while that vector is unchanged; the chosen
    // entry is returned as a copy.
    const VkSurfaceFormatKHR *sdr = nullptr;
    const VkSurfaceFormatKHR *hdr10 = nullptr;
    const VkSurfaceFormatKHR *scrgb = nullptr;
    int sdrRank = -1;
    for (const VkSurfaceFormatKHR &entry : formats) {
        if (entry.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            const int rank = rankOf(entry.format, kSdrFormats);
            // A better rank replaces an earlier find, whatever order the driver uses. With
            // B8G8R8A8_SRGB listed first (rank 3) and B8G8R8A8_UNORM after it (rank 1), the second
            // wins because 1 < 3.
            if (rank >= 0 && (!sdr || rank < sdrRank)) {
                sdr = &entry;
                sdrRank = rank;
            }
        } else if (entry.colorSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT) {
            if (!hdr10 && rankOf(entry.format, kHdr10Formats) >= 0)
                hdr10 = &entry;
        } else if (entry.colorSpace == VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT) {
            // The linear space is accepted only with the 16-bit float format, which can hold
            // values above 1.0 and below 0.0; an 8-bit entry in the same space is passed over.
            if (!scrgb && entry.format == VK_FORMAT_R16G16B16A16_SFLOAT)
                scrgb = &entry;
        }
    }
    // Without a listed SDR format, the surface's own first entry is taken, since a swapchain must
    // use a format and colour space pair that the surface offers.
    const FormatChoice fallback{sdr ? *sdr : formats.front(), false};
    switch (mode) {
    case HdrMode::HDR10:
        return hdr10 ? FormatChoice{*hdr10, true} : fallback;
    case HdrMode::ScRGB:
        return scrgb ? FormatChoice{*scrgb, true} : fallback;
    // Automatic mode prefers scRGB to HDR10 when the surface offers both. The two explicit modes
    // never swap one HDR kind for the other; they drop to the fallback.
    case HdrMode::Auto:
        if (scrgb)
            return {*scrgb, true};
        return hdr10 ? FormatChoice{*hdr10, true} : fallback;
    case HdrMode::Off:
        break;
    }
    return fallback;
}

VkExtent2D VulkanSwapchainManager::chooseExtent(const VkSurfaceCapabilitiesKHR &caps,
                                                uint32_t width, uint32_t height)
{
    // A current width of UINT32_MAX means that the swapchain decides the size, as on Wayland. Any
    // other value is the size the surface has, and the requested one is ignored.
    if (caps.currentExtent.width != UINT32_MAX)
        return caps.currentExtent;
    // Clamps each side to the surface's limits: with a range of 1 to 4096, a request of 5000 gives
    // max(1, 5000) = 5000, then min(4096, 5000) = 4096.
    return {std::min(caps.maxImageExtent.width, std::max(caps.minImageExtent.width, width)),
            std::min(caps.maxImageExtent.height, std::max(caps.minImageExtent.height, height))};
}

uint32_t VulkanSwapchainManager::chooseImageCount(const VkSurfaceCapabilitiesKHR &caps)
{
    // One image above the minimum, so that an acquire has less reason to wait for the driver to
    // release one.
    const uint32_t count = caps.minImageCount + 1;
    // A maximum of 0 means no upper limit, so it must not enter the min(). Minimum 2 and maximum 0
    // give 3; minimum 3 and maximum 3 give 3.
    return caps.maxImageCount != 0 ? std::min(count, caps.maxImageCount) : count;
}

// Adds the side effect that chooseFormat() leaves out: it overwrites m_hdrActive. A caller that
// wants to notice a change has to save the old value first, as create() does.
VkSurfaceFormatKHR
VulkanSwapchainManager::selectFormat(const std::vector<VkSurfaceFormatKHR> &formats, HdrMode mode)
{
    const FormatChoice choice = chooseFormat(formats, mode);
    m_hdrActive = choice.hdrActive;
    return choice.format;
}

// Each path returns FIFO; the modes queried from the driver go to the debug log and do not affect
// the choice.
VkPresentModeKHR VulkanSwapchainManager::selectPresentMode(VkPhysicalDevice gpu,
                                                           VkSurfaceKHR surface)
{
    auto query = instanceFunction<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
        "vkGetPhysicalDeviceSurfacePresentModesKHR");
    if (!query) {
        qCWarning(zarvoVulkan)
            << "VulkanSwapchainManager: vkGetPhysicalDeviceSurfacePresentModesKHR not "
               "available, defaulting to FIFO";
        return VK_PRESENT_MODE_FIFO_KHR;
    }
    uint32_t count = 0;
    query(gpu, surface, &count, nullptr);
    if (count == 0) {
        qCWarning(zarvoVulkan)
            << "VulkanSwapchainManager: No present modes available, defaulting to FIFO";
        return VK_PRESENT_MODE_FIFO_KHR;
    }
    std::vector<VkPresentModeKHR> modes(count);
    query(gpu, surface, &count, modes.data());
    qCDebug(zarvoVulkan) << "VulkanSwapchainManager: Available present modes:" << count;
    for (uint32_t i = 0; i < count; ++i)
        qCDebug(zarvoVulkan) << "  -" << presentModeName(modes[i]) << "(" << int(modes[i]) << ")";
    // FIFO paces frames by the display and every driver must offer it.
    qCDebug(zarvoVulkan)
        << "VulkanSwapchainManager: Selected VK_PRESENT_MODE_FIFO_KHR (Linux - consistent "
           "pacing)";
    return VK_PRESENT_MODE_FIFO_KHR;
}

// Expects no live swapchain in this object: m_swapchain is overwritten and no old one is handed to
// the driver, so go through recreate() to replace one. On false, no swapchain is left from this
// call.
bool VulkanSwapchainManager::create(VkSurfaceKHR surface, uint32_t width, uint32_t height,
                                    HdrMode mode)
{
    if (!m_deviceManager || !surface || !m_deviceManager->vkDevice() || width == 0 || height == 0) {
        qCWarning(zarvoVulkan) << "VulkanSwapchainManager::create - invalid parameters";
        return false;
    }
    // Kept for recreate(), which takes no surface. The check above runs first, so a call with
    // invalid parameters leaves the remembered surface alone.
    m_surface = surface;
    auto capabilities = instanceFunction<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
        "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
    auto surfaceFormats = instanceFunction<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(
        "vkGetPhysicalDeviceSurfaceFormatsKHR");
    auto createSwapchain = deviceFunction<PFN_vkCreateSwapchainKHR>("vkCreateSwapchainKHR");
    auto getImages = deviceFunction<PFN_vkGetSwapchainImagesKHR>("vkGetSwapchainImagesKHR");
    if (!capabilities || !surfaceFormats || !createSwapchain || !getImages) {
        qCWarning(zarvoVulkan) << "VulkanSwapchainManager::create - missing required functions";
        return false;
    }
    const VkPhysicalDevice gpu = m_deviceManager->vkPhysicalDevice();
    VkSurfaceCapabilitiesKHR caps{};
    if (capabilities(gpu, surface, &caps) != VK_SUCCESS) {
        qCWarning(zarvoVulkan)
            << "VulkanSwapchainManager::create - failed to get surface capabilities";
        return false;
    }
    uint32_t formatCount = 0;
    surfaceFormats(gpu, surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    surfaceFormats(gpu, surface, &formatCount, formats.data());
    // The second query writes back how many entries it filled, which can be fewer than the first
    // one announced; the zeroed rest must not be taken for real formats.
    formats.resize(formatCount);

    // destroy() leaves m_hdrActive alone, so a rebuild that ends in the same state emits nothing.
    // The signal goes out before the swapchain is created, so a directly connected slot must not
    // expect the new one yet.
    const bool wasHdr = m_hdrActive;
    const VkSurfaceFormatKHR chosen = selectFormat(formats, mode);
    m_format = chosen.format;
    m_colorSpace = chosen.colorSpace;
    if (m_hdrActive != wasHdr)
        emit hdrActiveChanged(m_hdrActive);
    qCDebug(zarvoVulkan) << "VulkanSwapchainManager: Selected format:" << int(m_format)
                         << "colorSpace:" << colorSpaceName(m_colorSpace)
                         << "HDR active:" << m_hdrActive;
    // HDR was wanted but not obtained. For Auto that is an ordinary outcome and is logged as
    // information; for an explicitly chosen mode it is a warning.
    if (mode != HdrMode::Off && !m_hdrActive) {
        QStringList offered;
        for (const VkSurfaceFormatKHR &entry : formats) {
            const QString name = QString::fromLatin1(colorSpaceName(entry.colorSpace));
            if (!offered.contains(name))
                offered << name;
        }
        const QString list = offered.join(QLatin1String(", "));
        if (mode == HdrMode::Auto)
            qCInfo(zarvoVulkan).noquote()
                << "VulkanSwapchainManager: automatic HDR found no HDR colour space "
                   "on this surface - it offers only ["
                       + list + "] - staying SDR";
        else
            qCWarning(zarvoVulkan).noquote()
                << "VulkanSwapchainManager: HDR mode" << int(mode)
                << "was requested but the surface offers only [" + list + "] - falling back to SDR";
    }

    // Serves the log line only; chooseExtent() makes the same test for itself.
    const bool dictated = caps.currentExtent.width != UINT32_MAX;
    m_extent = chooseExtent(caps, width, height);
    qCInfo(zarvoVulkan, "VulkanSwapchainManager: extent %ux%u (requested %ux%u, %s)",
           m_extent.width, m_extent.height, width, height,
           dictated ? "surface dictated it" : "surface reported no fixed size, so ours was used");

    // The alpha mode must be one the surface supports. INHERIT wins wherever it is offered, even
    // beside OPAQUE; PRE_MULTIPLIED is used only when neither of those two is there.
    VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
        alpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
        qCDebug(zarvoVulkan)
            << "VulkanSwapchainManager: Using VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR for "
               "Wayland compatibility";
    } else if (!(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
               && (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR)) {
        alpha = VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    }

    // Transfer destination lets frames be blitted or copied into the images. The colour attachment
    // usage is needed as well, because Vulkan allows no view on an image that has transfer usage
    // alone, and createImageViews() makes one for each image.
    const VkSwapchainCreateInfoKHR info{
        .sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR,
        .surface = surface,
        .minImageCount = chooseImageCount(caps),
        .imageFormat = m_format,
        .imageColorSpace = m_colorSpace,
        .imageExtent = m_extent,
        .imageArrayLayers = 1,
        .imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
        .imageSharingMode = VK_SHARING_MODE_EXCLUSIVE,
        .preTransform = caps.currentTransform,
        .compositeAlpha = alpha,
        .presentMode = selectPresentMode(gpu, surface),
        .clipped = VK_TRUE,
        .oldSwapchain = VK_NULL_HANDLE,
    };
    if (createSwapchain(m_deviceManager->vkDevice(), &info, nullptr, &m_swapchain) != VK_SUCCESS) {
        // The handle is not to be relied on after a failed call; null makes destroy() and
        // acquireNextImage() treat the swapchain as absent.
        m_swapchain = VK_NULL_HANDLE;
        qCWarning(zarvoVulkan) << "VulkanSwapchainManager::create - failed to create swapchain";
        return false;
    }
    qCDebug(zarvoVulkan) << "VulkanSwapchainManager: Created swapchain" << width << "x" << height;
    // minImageCount is only a lower bound and the driver may create more images, so the real
    // number is asked for. Views, blit buffers and per-frame sync objects are all sized from
    // m_images.
    uint32_t imageCount = 0;
    getImages(m_deviceManager->vkDevice(), m_swapchain, &imageCount, nullptr);
    m_images.resize(imageCount);
    getImages(m_deviceManager->vkDevice(), m_swapchain, &imageCount, m_images.data());
    m_images.resize(imageCount);

    // The views and the counts below rely on m_images being filled. If a step fails, the later
    // ones are skipped and destroy() releases what exists, which works on a half-built set because
    // it tests each handle.
    if (!createImageViews() || !createCommandResources() || !createSyncObjects()) {
        destroy();
        return false;
    }
    qCDebug(zarvoVulkan) << "VulkanSwapchainManager: Swapchain created successfully with"
                         << m_images.size() << "images";
    return true;
}

// The old swapchain goes first, because a surface cannot carry a second live one that is not
// passed as oldSwapchain. destroy() keeps m_surface, so after a failure, for instance with a width
// of 0, a later call with a valid size can still succeed.
bool VulkanSwapchainManager::recreate(uint32_t width, uint32_t height, HdrMode mode)
{
    destroy();
    return create(m_surface, width, height, mode);
}

bool VulkanSwapchainManager::createImageViews()
{
    auto createView = deviceFunction<PFN_vkCreateImageView>("vkCreateImageView");
    if (!createView)
        return false;
    // Filled with null first, so that after a failure at image 2 of 3, destroy() frees views 0 and
    // 1 and passes over the rest.
    m_imageViews.assign(m_images.size(), VK_NULL_HANDLE);
    for (size_t i = 0; i < m_images.size(); ++i) {
        // Empty components mean that no channels are swapped. The range covers one mip level and
        // one array layer, which is all a swapchain image made with imageArrayLayers = 1 has.
        const VkImageViewCreateInfo info{
            .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
            .image = m_images[i],
            .viewType = VK_IMAGE_VIEW_TYPE_2D,
            .format = m_format,
            .components = {},
            .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1},
        };
        if (createView(m_deviceManager->vkDevice(), &info, nullptr, &m_imageViews[i])
            != VK_SUCCESS) {
            m_imageViews[i] = VK_NULL_HANDLE;
            qCWarning(zarvoVulkan) << "VulkanSwapchainManager: Failed to create image view" << i;
            return false;
        }
    }
    return true;
}

bool VulkanSwapchainManager::createCommandResources()
{
    auto createPool = deviceFunction<PFN_vkCreateCommandPool>("vkCreateCommandPool");
    auto allocate = deviceFunction<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers");
    if (!createPool || !allocate)
        return false;
    const VkDevice device = m_deviceManager->vkDevice();
    // The reset flag allows one command buffer to be recorded again without resetting the whole
    // pool. Buffers from this pool may be submitted only to queues of the family named here.
    const VkCommandPoolCreateInfo pool{
        .sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
        .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
        .queueFamilyIndex = m_deviceManager->queueFamilyIndex(),
    };
    if (createPool(device, &pool, nullptr, &m_commandPool) != VK_SUCCESS) {
        m_commandPool = VK_NULL_HANDLE;
        qCWarning(zarvoVulkan) << "VulkanSwapchainManager: Failed to create command pool";
        return false;
    }
    m_blitCommandBuffers.assign(m_images.size(), VK_NULL_HANDLE);
    // One blit buffer per swapchain image. The same structure then serves the upload buffers, with
    // only the count changed. All of them belong to m_commandPool and are freed with it, so
    // destroy() never frees them singly.
    VkCommandBufferAllocateInfo buffers{
        .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
        .commandPool = m_commandPool,
        .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
        .commandBufferCount = uint32_t(m_images.size()),
    };
    if (allocate(device, &buffers, m_blitCommandBuffers.data()) != VK_SUCCESS) {
        qCWarning(zarvoVulkan) << "VulkanSwapchainManager: Failed to allocate blit command buffers";
        return false;
    }
    buffers.commandBufferCount = UPLOAD_COMMAND_BUFFER_COUNT;
    if (allocate(device, &buffers, m_uploadCommandBuffers.data()) != VK_SUCCESS) {
        qCWarning(zarvoVulkan)
            << "VulkanSwapchainManager: Failed to allocate upload command buffers";
        return false;
    }
    return true;
}

// Makes two semaphores and two fences for each image, plus one fence for each upload buffer. With
// 3 images that is 6 semaphores and 6 fences beside the upload fences, whose number does not
// depend on the swapchain.
bool VulkanSwapchainManager::createSyncObjects()
{
    auto createSemaphore = deviceFunction<PFN_vkCreateSemaphore>("vkCreateSemaphore");
    auto createFence = deviceFunction<PFN_vkCreateFence>("vkCreateFence");
    if (!createSemaphore || !createFence)
        return false;
    const VkDevice device = m_deviceManager->vkDevice();
    const VkSemaphoreCreateInfo semaphore{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // Signalled, so that the first wait on each returns at once.
    const VkFenceCreateInfo fence{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO,
                                  .flags = VK_FENCE_CREATE_SIGNALED_BIT};
    const size_t count = m_images.size();
    m_imageAvailableSemaphores.assign(count, VK_NULL_HANDLE);
    m_renderFinishedSemaphores.assign(count, VK_NULL_HANDLE);
    m_frameFences.assign(count, VK_NULL_HANDLE);
    m_blitFences.assign(count, VK_NULL_HANDLE);
    for (size_t i = 0; i < count; ++i) {
        if (createSemaphore(device, &semaphore, nullptr, &m_imageAvailableSemaphores[i])
                != VK_SUCCESS
            || createSemaphore(device, &semaphore, nullptr, &m_renderFinishedSemaphores[i])
                   != VK_SUCCESS
            || createFence(device, &fence, nullptr, &m_frameFences[i]) != VK_SUCCESS
            || createFence(device, &fence, nullptr, &m_blitFences[i]) != VK_SUCCESS) {
            qCWarning(zarvoVulkan)
                << "VulkanSwapchainManager: Failed to create sync objects for frame" << i;
            return false;
        }
    }
    for (uint32_t i = 0; i < UPLOAD_COMMAND_BUFFER_COUNT; ++i) {
        if (createFence(device, &fence, nullptr, &m_uploadFences[i]) != VK_SUCCESS) {
            qCWarning(zarvoVulkan) << "VulkanSwapchainManager: Failed to create upload fence" << i;
            return false;
        }
    }
    // Set only once every upload fence exists. The frame counter restarts at 0 because the
    // semaphore arrays may now be shorter than the ones it last indexed.
    m_uploadResourcesCreated = true;
    m_currentFrame = 0;
    return true;
}

// Releases everything create() made, and may be called again or on a half-built set, since handles
// are tested and then nulled or cleared. The surface, format, colour space and HDR flag stay as
// they were. It takes the queue mutex itself, so the caller must not hold it already.
void VulkanSwapchainManager::destroy()
{
    auto waitIdle = deviceFunction<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle");
    if (!m_deviceManager || !m_deviceManager->vkDevice() || !m_deviceManager->vkGetDeviceProcAddr())
        return;
    const VkDevice device = m_deviceManager->vkDevice();
    auto destroyFence = deviceFunction<PFN_vkDestroyFence>("vkDestroyFence");
    auto destroySemaphore = deviceFunction<PFN_vkDestroySemaphore>("vkDestroySemaphore");
    auto destroyPool = deviceFunction<PFN_vkDestroyCommandPool>("vkDestroyCommandPool");
    auto destroyView = deviceFunction<PFN_vkDestroyImageView>("vkDestroyImageView");
    auto destroySwapchain = deviceFunction<PFN_vkDestroySwapchainKHR>("vkDestroySwapchainKHR");

    // Nothing may still use what goes now; the wait holds the queue so that no submission slips
    // in meanwhile.
    if (waitIdle) {
        if (m_queueMutex) {
            const std::lock_guard lock(*m_queueMutex);
            waitIdle(device);
        } else {
            waitIdle(device);
        }
    }
    if (destroyFence) {
        // Taken by reference, because the upload fences are not cleared further down: a handle
        // left in place would be destroyed again by the next call. The loops over the vectors can
        // work on copies, as those are emptied at the end.
        for (VkFence &fence : m_uploadFences) {
            if (fence)
                destroyFence(device, fence, nullptr);
            fence = VK_NULL_HANDLE;
        }
        m_uploadResourcesCreated = false;
        for (VkFence fence : m_frameFences)
            if (fence)
                destroyFence(device, fence, nullptr);
        for (VkFence fence : m_blitFences)
            if (fence)
                destroyFence(device, fence, nullptr);
    }
    if (destroySemaphore) {
        for (VkSemaphore semaphore : m_renderFinishedSemaphores)
            if (semaphore)
                destroySemaphore(device, semaphore, nullptr);
        for (VkSemaphore semaphore : m_imageAvailableSemaphores)
            if (semaphore)
                destroySemaphore(device, semaphore, nullptr);
    }
    if (destroyPool && m_commandPool) {
        destroyPool(device, m_commandPool, nullptr);
        m_commandPool = VK_NULL_HANDLE;
        // Destroying the pool has freed these buffers, so the old handles must not be used again.
        // The blit buffers came from the same pool and are cleared below.
        m_uploadCommandBuffers.fill(VK_NULL_HANDLE);
    }
    // The views go before the swapchain, because they refer to its images.
    if (destroyView)
        for (VkImageView view : m_imageViews)
            if (view)
                destroyView(device, view, nullptr);
    if (destroySwapchain && m_swapchain) {
        // This also frees the swapchain's images, which is why m_images is merely cleared and no
        // image is destroyed one by one.
        destroySwapchain(device, m_swapchain, nullptr);
        m_swapchain = VK_NULL_HANDLE;
    }
    m_frameFences.clear();
    m_blitFences.clear();
    m_imageAvailableSemaphores.clear();
    m_renderFinishedSemaphores.clear();
    m_imageViews.clear();
    m_blitCommandBuffers.clear();
    m_images.clear();
    m_extent = {0, 0};
    m_currentFrame = 0;
}

// Waits without a time limit for an image. On true, imageIndex names the image and the current
// slot's semaphore will be signalled once it may be written; on false, imageIndex must not be
// used.
bool VulkanSwapchainManager::acquireNextImage(uint32_t &imageIndex)
{
    auto acquire = deviceFunction<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR");
    if (!acquire || !m_swapchain)
        return false;
    // The semaphore is picked by m_currentFrame and not by image, since the index is known only
    // after the call. The two can differ: slot 0 may receive image 2.
    const VkResult result =
        acquire(m_deviceManager->vkDevice(), m_swapchain, UINT64_MAX,
                imageAvailableSemaphore(m_currentFrame), VK_NULL_HANDLE, &imageIndex);
    // A suboptimal result still hands over an image and signals the semaphore, so it has to be
    // used like any other. An out-of-date swapchain gives no image until it is rebuilt.
    if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR)
        return true;
    if (result == VK_ERROR_OUT_OF_DATE_KHR)
        qCDebug(zarvoVulkan) << "VulkanSwapchainManager: Swapchain out of date";
    else
        qCWarning(zarvoVulkan) << "VulkanSwapchainManager: vkAcquireNextImageKHR failed:" << result;
    return false;
}

void VulkanSwapchainManager::advanceFrame()
{
    // Wraps over the number of images: with 3 of them the slots run 0, 1, 2, 0. The test prevents
    // a modulo by zero when there is no swapchain.
    if (!m_images.empty())
        m_currentFrame = (m_currentFrame + 1) % uint32_t(m_images.size());
}

// Waits at most 1'000'000'000 ns, which is one second. False stands for a missing function, an
// index or fence that does not exist, or an error such as a lost device. Fences start signalled,
// so the first wait on a slot does not block.
bool VulkanSwapchainManager::waitForBlitFence(uint32_t index)
{
    auto wait = deviceFunction<PFN_vkWaitForFences>("vkWaitForFences");
    if (!wait || index >= m_blitFences.size() || !m_blitFences[index])
        return false;
    const VkResult result =
        wait(m_deviceManager->vkDevice(), 1, &m_blitFences[index], VK_TRUE, 1'000'000'000);
    return result == VK_SUCCESS || result == VK_TIMEOUT;
}

// Belongs between the wait and the next submission: a fence must not be reset while submitted work
// still uses it, and must be unsignalled when handed to a new submission. If no submission follows
// a reset, nothing signals the fence and the next wait runs its full second.
void VulkanSwapchainManager::resetBlitFence(uint32_t index)
{
    auto reset = deviceFunction<PFN_vkResetFences>("vkResetFences");
    if (reset && index < m_blitFences.size() && m_blitFences[index])
        reset(m_deviceManager->vkDevice(), 1, &m_blitFences[index]);
}

// A slot out of range gives a null handle. After destroy() the array is empty, so that holds for
// every slot.
VkSemaphore VulkanSwapchainManager::imageAvailableSemaphore(uint32_t slot) const
{
    return slot < m_imageAvailableSemaphores.size() ? m_imageAvailableSemaphores[slot]
                                                    : VK_NULL_HANDLE;
}

// Has the same bounds rule as imageAvailableSemaphore(). This array also has one entry per
// swapchain image, so both slot numbers and image indices fall within it.
VkSemaphore VulkanSwapchainManager::renderFinishedSemaphore(uint32_t slot) const
{
    return slot < m_renderFinishedSemaphores.size() ? m_renderFinishedSemaphores[slot]
                                                    : VK_NULL_HANDLE;
}

} // namespace Zarvo
