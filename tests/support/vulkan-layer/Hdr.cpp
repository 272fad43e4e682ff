// HDR on a driver that has none: the surface also offers scRGB and HDR10 formats, a swapchain of
// either is made in the driver's own colour space, and HDR metadata is kept for tests to read.

#include "Layer.h"
#include "LayerControl.h"

#include <vector>

namespace {

// Appended after the driver's own formats in both queries, so the driver's order, and with it the
// first format offered, stays the same.
constexpr VkSurfaceFormatKHR kHdrFormats[] = {
    {VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT},
    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT},
};

std::mutex g_mutex;
// What tests read through zarvoLayerHdrRecord: the latest swapchain request, the latest metadata,
// and how often each came. Guarded by g_mutex.
ZarvoLayerHdrRecord g_record{};

bool offersHdr(VkPhysicalDevice physicalDevice)
{
    // Real drivers name these colour spaces only to an instance that asked for them.
    TestLayer::Instance *instance = TestLayer::instanceOf(physicalDevice);
    return instance && instance->enabled(VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME);
}

// Vulkan's two-call convention: without an output array only the number is returned, otherwise at
// most *count elements are copied. With 5 elements and room for 3, it copies 3, sets *count to 3
// and returns VK_INCOMPLETE; with room for 8, it copies 5 and returns VK_SUCCESS.
template <typename T>
VkResult copyOut(const std::vector<T> &all, uint32_t *count, T *out)
{
    if (!out) {
        *count = uint32_t(all.size());
        return VK_SUCCESS;
    }
    const uint32_t copied = std::min<uint32_t>(*count, uint32_t(all.size()));
    for (uint32_t i = 0; i < copied; ++i)
        out[i] = all[i];
    *count = copied;
    return copied < all.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceSurfaceFormatsKHR(VkPhysicalDevice physicalDevice,
                                                                  VkSurfaceKHR surface,
                                                                  uint32_t *count,
                                                                  VkSurfaceFormatKHR *formats)
{
    auto next =
        TestLayer::instanceOf(physicalDevice)
            ->get<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>("vkGetPhysicalDeviceSurfaceFormatsKHR");
    uint32_t below = 0;
    // The driver's full list is fetched whatever room the caller has, because the total and the
    // VK_INCOMPLETE answer must take in the added formats.
    VkResult result = next(physicalDevice, surface, &below, nullptr);
    if (result != VK_SUCCESS)
        return result;
    std::vector<VkSurfaceFormatKHR> all(below);
    result = next(physicalDevice, surface, &below, all.data());
    // Only errors are negative. VK_INCOMPLETE is positive, and the formats that did arrive are
    // then used.
    if (result < 0)
        return result;
    // The second call may write fewer entries than the first announced; the rest would be empty
    // formats in the middle of the list.
    all.resize(below);
    if (offersHdr(physicalDevice))
        all.insert(all.end(), std::begin(kHdrFormats), std::end(kHdrFormats));
    return copyOut(all, count, formats);
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceSurfaceFormats2KHR(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceSurfaceInfo2KHR *info, uint32_t *count,
    VkSurfaceFormat2KHR *formats)
{
    auto next = TestLayer::instanceOf(physicalDevice)
                    ->get<PFN_vkGetPhysicalDeviceSurfaceFormats2KHR>(
                        "vkGetPhysicalDeviceSurfaceFormats2KHR");
    uint32_t below = 0;
    VkResult result = next(physicalDevice, info, &below, nullptr);
    if (result != VK_SUCCESS)
        return result;
    // Each element needs its sType set before the driver may write to it; pNext is left null.
    std::vector<VkSurfaceFormat2KHR> all(below, {VK_STRUCTURE_TYPE_SURFACE_FORMAT_2_KHR});
    result = next(physicalDevice, info, &below, all.data());
    if (result < 0)
        return result;
    all.resize(below);
    if (offersHdr(physicalDevice))
        for (const VkSurfaceFormatKHR &format : kHdrFormats)
            all.push_back({VK_STRUCTURE_TYPE_SURFACE_FORMAT_2_KHR, nullptr, format});
    // Without an output array copyOut only reports the number, so it serves here too. Its
    // element-wise copy would overwrite the caller's sType and pNext, hence the separate loop
    // below.
    if (!formats)
        return copyOut(all, count, formats);
    // Keep the caller's chains.
    const uint32_t copied = std::min<uint32_t>(*count, uint32_t(all.size()));
    for (uint32_t i = 0; i < copied; ++i)
        formats[i].surfaceFormat = all[i].surfaceFormat;
    *count = copied;
    return copied < all.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateSwapchainKHR(VkDevice device,
                                                  const VkSwapchainCreateInfoKHR *info,
                                                  const VkAllocationCallbacks *allocator,
                                                  VkSwapchainKHR *swapchain)
{
    {
        // Taken from the caller's request before the colour space is replaced, so a test sees what
        // was asked for, not what the driver got.
        std::lock_guard lock(g_mutex);
        g_record.swapchainFormat = info->imageFormat;
        g_record.swapchainColorSpace = info->imageColorSpace;
        ++g_record.swapchainsCreated;
    }
    // The driver knows only its own colour space; the pixels are what the test reads back.
    VkSwapchainCreateInfoKHR forwarded = *info;
    // Only the colour space changes; the image format goes down as requested, so a floating-point
    // or 10-bit swapchain keeps its precision.
    forwarded.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    return TestLayer::deviceOf(device)->get<PFN_vkCreateSwapchainKHR>("vkCreateSwapchainKHR")(
        device, &forwarded, allocator, swapchain);
}

VKAPI_ATTR void VKAPI_CALL SetHdrMetadataEXT(VkDevice, uint32_t swapchainCount,
                                             const VkSwapchainKHR *,
                                             const VkHdrMetadataEXT *metadata)
{
    // With no swapchains there is no last element to read below.
    if (swapchainCount == 0)
        return;
    std::lock_guard lock(g_mutex);
    // Keeps the last entry of the array: for two swapchains that is metadata[1]. Nothing is passed
    // to the driver.
    g_record.metadata = metadata[swapchainCount - 1];
    // The chain belongs to the caller and may be gone by the time a test reads the record.
    g_record.metadata.pNext = nullptr;
    ++g_record.metadataCalls;
}

// Puts the four functions above in place of the driver's. The first three call down to it; the
// metadata call ends here.
const TestLayer::Hooks hooks{
    TestLayer::hook("vkGetPhysicalDeviceSurfaceFormatsKHR", GetPhysicalDeviceSurfaceFormatsKHR),
    TestLayer::hook("vkGetPhysicalDeviceSurfaceFormats2KHR", GetPhysicalDeviceSurfaceFormats2KHR),
    TestLayer::hook("vkCreateSwapchainKHR", CreateSwapchainKHR),
    TestLayer::hook("vkSetHdrMetadataEXT", SetHdrMetadataEXT),
};

} // namespace

// Copies the whole record under the lock, so its fields are not caught halfway through an update
// from another thread.
ZARVO_LAYER_EXPORT void zarvoLayerHdrRecord(ZarvoLayerHdrRecord *record)
{
    std::lock_guard lock(g_mutex);
    *record = g_record;
}
