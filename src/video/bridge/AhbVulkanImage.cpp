/*
 * Allocates an Android hardware buffer and makes its memory the memory of a VkImage, so that what
 * Vulkan renders lands in a buffer another API can sample. create() works in a fixed order:
 * allocate the buffer, ask the driver how it sees it, create an image to match, import the buffer
 * as device memory, then bind the two. Everything stays in locals until the last step succeeds,
 * and each failure undoes the earlier steps, so an object is either complete or empty. destroy()
 * returns it to empty and also runs at the start of create().
 */
#include "video/bridge/AhbVulkanImage.h"
#include "support/LogCategories.h"

#include <QDebug>

#include <vulkan/vulkan_android.h>

namespace Zarvo {

namespace {

// F has to be named by the caller, since it appears only in the return type. A null from the
// loader stays null through the cast, so the result must be tested before it is called.
template <typename F>
F deviceFunction(PFN_vkGetDeviceProcAddr getDeviceProcAddr, VkDevice device, const char *name)
{
    return reinterpret_cast<F>(getDeviceProcAddr(device, name));
}

// The lowest memory type the driver allows; -1 when it allows none.
int lowestMemoryType(uint32_t memoryTypeBits)
{
    // Bit n of the mask stands for memory type n. For 0b1100, indices 0 and 1 miss and 2 is
    // returned; a mask of 0 runs through all 32 bits and ends at -1.
    for (int index = 0; index < 32; ++index) {
        if (memoryTypeBits & (1u << index))
            return index;
    }
    return -1;
}

} // namespace

AhbVulkanImage::~AhbVulkanImage()
{
    destroy();
}

bool AhbVulkanImage::create(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr,
                            const QSize &size)
{
    // This comes before the argument check, so a call with a bad size such as 0x720 still drops
    // the earlier image and leaves the object empty.
    destroy();
    if (!device || !getDeviceProcAddr || size.width() <= 0 || size.height() <= 0) {
        qCWarning(zarvoBridge)
            << "AhbVulkanImage: create() needs a device and a non-empty size, got" << size;
        return false;
    }
    if (!Ahb::available()) {
        qCWarning(zarvoBridge) << "AhbVulkanImage: no AHardwareBuffer allocator --"
                               << Ahb::provider();
        return false;
    }

    AHardwareBuffer *buffer =
        Ahb::allocate({.width = uint32_t(size.width()),
                       .height = uint32_t(size.height()),
                       .layers = 1,
                       .format = Ahb::kFormatR8G8B8A8Unorm,
                       .usage = Ahb::kUsageGpuSampledImage | Ahb::kUsageGpuColorOutput});
    if (!buffer)
        return false;

    const auto getProperties = deviceFunction<PFN_vkGetAndroidHardwareBufferPropertiesANDROID>(
        getDeviceProcAddr, device, "vkGetAndroidHardwareBufferPropertiesANDROID");
    const auto createImage =
        deviceFunction<PFN_vkCreateImage>(getDeviceProcAddr, device, "vkCreateImage");
    const auto allocateMemory =
        deviceFunction<PFN_vkAllocateMemory>(getDeviceProcAddr, device, "vkAllocateMemory");
    const auto bindImageMemory =
        deviceFunction<PFN_vkBindImageMemory>(getDeviceProcAddr, device, "vkBindImageMemory");
    const auto destroyImage =
        deviceFunction<PFN_vkDestroyImage>(getDeviceProcAddr, device, "vkDestroyImage");
    const auto freeMemory =
        deviceFunction<PFN_vkFreeMemory>(getDeviceProcAddr, device, "vkFreeMemory");
    // The loader returns null for a command of an extension that was not enabled on the device.
    // All six are tested before any Vulkan object exists, so only the buffer has to be given back
    // here.
    if (!getProperties || !createImage || !allocateMemory || !bindImageMemory || !destroyImage
        || !freeMemory) {
        qCWarning(zarvoBridge)
            << "AhbVulkanImage: device is missing the AHardwareBuffer entry points."
            << "Was VK_ANDROID_external_memory_android_hardware_buffer enabled?";
        Ahb::release(buffer);
        return false;
    }

    VkAndroidHardwareBufferFormatPropertiesANDROID formatProperties{
        .sType = VK_STRUCTURE_TYPE_ANDROID_HARDWARE_BUFFER_FORMAT_PROPERTIES_ANDROID};
    VkAndroidHardwareBufferPropertiesANDROID properties{
        .sType = VK_STRUCTURE_TYPE_ANDROID_HARDWARE_BUFFER_PROPERTIES_ANDROID,
        .pNext = &formatProperties};
    if (const VkResult result = getProperties(device, buffer, &properties); result != VK_SUCCESS) {
        qCWarning(zarvoBridge)
            << "AhbVulkanImage: the driver would not describe the buffer, VkResult" << result;
        Ahb::release(buffer);
        return false;
    }
    // VK_FORMAT_UNDEFINED means the buffer has no equivalent Vulkan format. The image below takes
    // its format straight from this field and chains no external format, so such a buffer cannot
    // go further.
    if (formatProperties.format == VK_FORMAT_UNDEFINED) {
        qCWarning(zarvoBridge) << "AhbVulkanImage: buffer imported as an external format"
                               << "(externalFormat" << formatProperties.externalFormat
                               << "), which would need"
                               << "a ycbcr conversion sampler. Refusing.";
        Ahb::release(buffer);
        return false;
    }

    const VkExternalMemoryImageCreateInfo external{
        .sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO,
        .handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID};
    // Format and extent must match the buffer, because the image gets no memory of its own. The
    // contents are undefined at first, so the user of the image has to move it out of the
    // UNDEFINED layout before use.
    const VkImageCreateInfo imageInfo{
        .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
        .pNext = &external,
        .imageType = VK_IMAGE_TYPE_2D,
        .format = formatProperties.format,
        .extent = {uint32_t(size.width()), uint32_t(size.height()), 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = VK_SAMPLE_COUNT_1_BIT,
        .tiling = VK_IMAGE_TILING_OPTIMAL,
        .usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT
               | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
        .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED};
    VkImage image = VK_NULL_HANDLE;
    if (const VkResult result = createImage(device, &imageInfo, nullptr, &image);
        result != VK_SUCCESS) {
        qCWarning(zarvoBridge) << "AhbVulkanImage: vkCreateImage failed, VkResult" << result;
        Ahb::release(buffer);
        return false;
    }

    // The mask comes from the buffer's properties, as Vulkan does not allow an image's memory
    // requirements to be queried for this handle type before memory is bound.
    const int memoryType = lowestMemoryType(properties.memoryTypeBits);
    if (memoryType < 0) {
        qCWarning(zarvoBridge) << "AhbVulkanImage: the driver described the buffer with no usable"
                               << "memory type (memoryTypeBits 0)";
        destroyImage(device, image, nullptr);
        Ahb::release(buffer);
        return false;
    }
    const VkImportAndroidHardwareBufferInfoANDROID import{
        .sType = VK_STRUCTURE_TYPE_IMPORT_ANDROID_HARDWARE_BUFFER_INFO_ANDROID, .buffer = buffer};
    // The chain runs from allocateInfo through dedicated to import. The dedicated part ties the
    // memory to this one image, which Vulkan requires when a hardware buffer is imported for an
    // image, and the size must be the one the driver reported.
    const VkMemoryDedicatedAllocateInfo dedicated{
        .sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO,
        .pNext = &import,
        .image = image};
    const VkMemoryAllocateInfo allocateInfo{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                            .pNext = &dedicated,
                                            .allocationSize = properties.allocationSize,
                                            .memoryTypeIndex = uint32_t(memoryType)};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (const VkResult result = allocateMemory(device, &allocateInfo, nullptr, &memory);
        result != VK_SUCCESS) {
        qCWarning(zarvoBridge) << "AhbVulkanImage: importing the buffer's memory failed, VkResult"
                               << result;
        destroyImage(device, image, nullptr);
        Ahb::release(buffer);
        return false;
    }
    if (const VkResult result = bindImageMemory(device, image, memory, 0); result != VK_SUCCESS) {
        qCWarning(zarvoBridge) << "AhbVulkanImage: vkBindImageMemory failed, VkResult" << result;
        freeMemory(device, memory, nullptr);
        destroyImage(device, image, nullptr);
        Ahb::release(buffer);
        return false;
    }

    // Members are filled only once nothing can fail any more, so isValid() cannot be true for a
    // half-built image.
    m_device = device;
    m_buffer = buffer;
    m_image = image;
    m_memory = memory;
    m_format = formatProperties.format;
    m_size = size;
    m_destroyImage = destroyImage;
    m_freeMemory = freeMemory;
    qCInfo(zarvoBridge) << "AhbVulkanImage: imported" << size << "as VkImage, format" << m_format;
    return true;
}

// Nothing here waits for the GPU, so work that uses the image must have finished. Resetting each
// field keeps a second call, such as the destructor's after an explicit destroy(), from freeing a
// handle twice.
void AhbVulkanImage::destroy()
{
    // The image goes before the memory it is bound to, and the buffer's reference last.
    if (m_image && m_destroyImage)
        m_destroyImage(m_device, m_image, nullptr);
    if (m_memory && m_freeMemory)
        m_freeMemory(m_device, m_memory, nullptr);
    Ahb::release(m_buffer);
    m_device = VK_NULL_HANDLE;
    m_buffer = nullptr;
    m_image = VK_NULL_HANDLE;
    m_memory = VK_NULL_HANDLE;
    m_format = VK_FORMAT_UNDEFINED;
    m_size = QSize(-1, -1);
    m_destroyImage = nullptr;
    m_freeMemory = nullptr;
}

} // namespace Zarvo
