/*
 * Moves a software-rendered frame from CPU memory into a device-local Vulkan image, with one
 * submission per frame. upload() drives the work: it creates command buffers and fences on first
 * use, sizes the staging buffer and image to the frame, waits for the current slot's fence,
 * converts the pixels into that slot's share of staging memory, then records and submits the copy.
 * The slot index advances after a successful submission. Replacing the buffer or image, like
 * destroy(), drains the device first, as the GPU may still read the old objects. The device
 * manager and queue mutex are borrowed and must outlive the uploader, whose destructor may use
 * both.
 */
#include "video/vulkan/SoftwareFramebufferUploader.h"

#include "support/LogCategories.h"
#include "video/PixelConversion.h"
#include "video/vulkan/VulkanDeviceManager.h"

#include <QDebug>

namespace Zarvo {

namespace {

// Five seconds in nanoseconds, the unit vkWaitForFences takes; the value does not fit in 32 bits.
constexpr uint64_t kFenceTimeoutNs = 5'000'000'000;
// Mip level 0 and array layer 0, one of each. This has to match the single level and layer
// ensureImage() creates, as the view and both barriers in upload() use it.
constexpr VkImageSubresourceRange kWholeColour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};

} // namespace

// Looks the function up anew on each call and yields null when no manager is set, so callers test
// the pointer before using it. The template is defined in this source file, so it can only be
// instantiated from here.
template <typename F>
F SoftwareFramebufferUploader::deviceFunction(const char *name) const
{
    return m_deviceManager ? m_deviceManager->deviceFunction<F>(name) : nullptr;
}

SoftwareFramebufferUploader::SoftwareFramebufferUploader(QObject *parent)
    : QObject(parent)
{
}

SoftwareFramebufferUploader::~SoftwareFramebufferUploader()
{
    destroy();
}

// Both are borrowed. The mutex has to be the one that other users of the same queue lock, or the
// locking in upload() and drainDevice() excludes nobody.
void SoftwareFramebufferUploader::setQueue(VkQueue queue, std::mutex *queueMutex)
{
    m_queue = queue;
    m_queueMutex = queueMutex;
}

// Creates what does not depend on the frame size: the pool, one command buffer per slot and one
// fence per slot. upload() calls it on demand, so an explicit call beforehand merely moves the
// cost out of the first frame.
bool SoftwareFramebufferUploader::initUploadResources()
{
    if (!m_deviceManager) {
        qCWarning(zarvoVulkan) << "SoftwareFramebufferUploader: No device manager set";
        return false;
    }
    const VkDevice device = m_deviceManager->vkDevice();
    if (!device) {
        qCWarning(zarvoVulkan) << "SoftwareFramebufferUploader: No device available";
        return false;
    }
    auto createPool = deviceFunction<PFN_vkCreateCommandPool>("vkCreateCommandPool");
    auto allocate = deviceFunction<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers");
    auto createFence = deviceFunction<PFN_vkCreateFence>("vkCreateFence");
    if (!createPool || !allocate || !createFence) {
        qCWarning(zarvoVulkan)
            << "SoftwareFramebufferUploader: Failed to get Vulkan function pointers";
        return false;
    }
    // A pool handed in through setCommandPool() is used as it is; otherwise one is made here for
    // the manager's queue family. The reset flag is required because upload() resets its command
    // buffers one at a time.
    if (!m_commandPool) {
        const VkCommandPoolCreateInfo info{
            .sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
            .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
            .queueFamilyIndex = m_deviceManager->queueFamilyIndex(),
        };
        const VkResult result = createPool(device, &info, nullptr, &m_commandPool);
        if (result != VK_SUCCESS) {
            // Vulkan does not promise a usable output handle after a failure, so it is nulled to
            // keep destroy() from passing it on.
            m_commandPool = VK_NULL_HANDLE;
            qCWarning(zarvoVulkan)
                << "SoftwareFramebufferUploader: Failed to create command pool:" << result;
            return false;
        }
        // destroy() reads this to decide whether to destroy the pool or just to forget it.
        m_ownsCommandPool = true;
    }
    const VkCommandBufferAllocateInfo buffers{
        .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
        .commandPool = m_commandPool,
        .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
        .commandBufferCount = UPLOAD_COMMAND_BUFFER_COUNT,
    };
    VkResult result = allocate(device, &buffers, m_uploadCommandBuffers.data());
    if (result != VK_SUCCESS) {
        // Allocation succeeds or fails for all the buffers together, which is why destroy() can
        // test the first entry alone.
        m_uploadCommandBuffers.fill(VK_NULL_HANDLE);
        qCWarning(zarvoVulkan) << "SoftwareFramebufferUploader: Failed to allocate command buffers:"
                               << result;
        return false;
    }
    // Signalled, so that the first wait on each slot returns at once.
    const VkFenceCreateInfo fence{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO,
                                  .flags = VK_FENCE_CREATE_SIGNALED_BIT};
    for (VkFence &slot : m_uploadFences) {
        result = createFence(device, &fence, nullptr, &slot);
        if (result != VK_SUCCESS) {
            slot = VK_NULL_HANDLE;
            qCWarning(zarvoVulkan)
                << "SoftwareFramebufferUploader: Failed to create fence:" << result;
            return false;
        }
    }
    m_uploadResourcesCreated = true;
    return true;
}

// Returns the first memory type that the resource allows and that has all the requested
// properties, or UINT32_MAX if there is none. With typeFilter 0b0110 and properties 0x6, type 0 is
// excluded by the filter, type 1 with flags 0x1 fails the property test, and type 2 with flags 0x7
// passes, so the result is 2. The device manager must be set, which upload() has checked by then.
uint32_t SoftwareFramebufferUploader::findMemoryType(uint32_t typeFilter,
                                                     VkMemoryPropertyFlags properties) const
{
    // An instance-level function, so it is resolved through the instance loader instead of
    // deviceFunction().
    auto query = m_deviceManager->vkGetInstanceProcAddr()
                   ? reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
                       m_deviceManager->vkGetInstanceProcAddr()(
                           m_deviceManager->vkInstance(), "vkGetPhysicalDeviceMemoryProperties"))
                   : nullptr;
    if (!query)
        return UINT32_MAX;
    VkPhysicalDeviceMemoryProperties memory{};
    query(m_deviceManager->vkPhysicalDevice(), &memory);
    // Vulkan reports at most 32 memory types, so the shift stays within the 32-bit filter.
    // Comparing with the full mask rejects types that have only some of the properties.
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((typeFilter & (1u << i))
            && (memory.memoryTypes[i].propertyFlags & properties) == properties)
            return i;
    return UINT32_MAX;
}

// Makes sure the mapped staging buffer holds at least requiredSize bytes, for all slots together.
// It grows but never shrinks: after 640x480 frames it holds 3 * 1,228,800 = 3,686,400 bytes, and a
// later 320x240 frame, needing 921,600, keeps it.
bool SoftwareFramebufferUploader::ensureStagingBuffer(VkDeviceSize requiredSize)
{
    if (m_stagingBuffer && m_stagingCapacity >= requiredSize)
        return true;
    // Copies submitted from any slot may still read the old buffer, and they have to end before it
    // is destroyed.
    if (m_stagingBuffer)
        drainDevice();
    // Also clears what an earlier failed attempt left behind, such as a buffer without memory.
    destroyStagingBuffer();
    auto createBuffer = deviceFunction<PFN_vkCreateBuffer>("vkCreateBuffer");
    auto requirements =
        deviceFunction<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements");
    auto allocate = deviceFunction<PFN_vkAllocateMemory>("vkAllocateMemory");
    auto bind = deviceFunction<PFN_vkBindBufferMemory>("vkBindBufferMemory");
    auto map = deviceFunction<PFN_vkMapMemory>("vkMapMemory");
    if (!createBuffer || !requirements || !allocate || !bind || !map) {
        qCWarning(zarvoVulkan)
            << "SoftwareFramebufferUploader: Failed to get buffer function pointers";
        return false;
    }
    const VkDevice device = m_deviceManager->vkDevice();
    const VkBufferCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
        .size = requiredSize,
        .usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
    };
    VkResult result = createBuffer(device, &info, nullptr, &m_stagingBuffer);
    if (result != VK_SUCCESS) {
        m_stagingBuffer = VK_NULL_HANDLE;
        qCWarning(zarvoVulkan) << "SoftwareFramebufferUploader: Failed to create staging buffer:"
                               << result;
        return false;
    }
    VkMemoryRequirements needs{};
    requirements(device, m_stagingBuffer, &needs);
    // Host visible so that it can be mapped, and coherent so that upload() can write pixels
    // without flushing the range before it submits.
    const uint32_t type =
        findMemoryType(needs.memoryTypeBits,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (type == UINT32_MAX) {
        qCWarning(zarvoVulkan)
            << "SoftwareFramebufferUploader: No suitable memory type for staging buffer";
        return false;
    }
    const VkMemoryAllocateInfo memory{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                      .allocationSize = needs.size,
                                      .memoryTypeIndex = type};
    if ((result = allocate(device, &memory, nullptr, &m_stagingMemory)) != VK_SUCCESS) {
        m_stagingMemory = VK_NULL_HANDLE;
        qCWarning(zarvoVulkan) << "SoftwareFramebufferUploader: Failed to allocate staging memory:"
                               << result;
        return false;
    }
    if ((result = bind(device, m_stagingBuffer, m_stagingMemory, 0)) != VK_SUCCESS) {
        qCWarning(zarvoVulkan) << "SoftwareFramebufferUploader: Failed to bind staging memory:"
                               << result;
        return false;
    }
    // Mapped once and kept mapped until destroyStagingBuffer(), so a frame costs no map call.
    // upload() finds its slot by adding an offset to this address.
    if ((result = map(device, m_stagingMemory, 0, requiredSize, 0, &m_stagingMapped))
        != VK_SUCCESS) {
        m_stagingMapped = nullptr;
        qCWarning(zarvoVulkan) << "SoftwareFramebufferUploader: Failed to map staging memory:"
                               << result;
        return false;
    }
    // Recorded last. After a failure above the capacity is still 0, so the next call does not take
    // the half-built buffer for a usable one and starts over.
    m_stagingCapacity = requiredSize;
    return true;
}

// Unlike the staging buffer, the image has to match the frame exactly, so a smaller frame replaces
// it too. Handles returned by image() and imageView() before such a change are then no longer
// valid.
bool SoftwareFramebufferUploader::ensureImage(uint32_t width, uint32_t height)
{
    if (m_image && m_imageSize == QSize(int(width), int(height)))
        return true;
    // A copy or a present may still use the old image.
    if (m_image)
        drainDevice();
    destroyImage();
    auto createImage = deviceFunction<PFN_vkCreateImage>("vkCreateImage");
    auto requirements =
        deviceFunction<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements");
    auto allocate = deviceFunction<PFN_vkAllocateMemory>("vkAllocateMemory");
    auto bind = deviceFunction<PFN_vkBindImageMemory>("vkBindImageMemory");
    auto createView = deviceFunction<PFN_vkCreateImageView>("vkCreateImageView");
    if (!createImage || !requirements || !allocate || !bind || !createView) {
        qCWarning(zarvoVulkan)
            << "SoftwareFramebufferUploader: Failed to get image function pointers";
        return false;
    }
    const VkDevice device = m_deviceManager->vkDevice();
    const VkImageCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
        .imageType = VK_IMAGE_TYPE_2D,
        .format = m_imageFormat,
        .extent = {width, height, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = VK_SAMPLE_COUNT_1_BIT,
        .tiling = VK_IMAGE_TILING_OPTIMAL,
        // The presenter samples it or blits from it.
        .usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT
               | VK_IMAGE_USAGE_SAMPLED_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
        .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
    };
    VkResult result = createImage(device, &info, nullptr, &m_image);
    if (result != VK_SUCCESS) {
        m_image = VK_NULL_HANDLE;
        qCWarning(zarvoVulkan) << "SoftwareFramebufferUploader: Failed to create image:" << result;
        return false;
    }
    VkMemoryRequirements needs{};
    requirements(device, m_image, &needs);
    // The CPU never maps this memory; pixels reach it through the copy in upload(), so
    // device-local is the only property asked for.
    const uint32_t type = findMemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type == UINT32_MAX) {
        qCWarning(zarvoVulkan) << "SoftwareFramebufferUploader: No suitable memory type for image";
        return false;
    }
    const VkMemoryAllocateInfo memory{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                      .allocationSize = needs.size,
                                      .memoryTypeIndex = type};
    if ((result = allocate(device, &memory, nullptr, &m_imageMemory)) != VK_SUCCESS) {
        m_imageMemory = VK_NULL_HANDLE;
        qCWarning(zarvoVulkan) << "SoftwareFramebufferUploader: Failed to allocate image memory:"
                               << result;
        return false;
    }
    // Binding has to come before the view is created, as Vulkan requires a view's image to be
    // backed by memory.
    if ((result = bind(device, m_image, m_imageMemory, 0)) != VK_SUCCESS) {
        qCWarning(zarvoVulkan) << "SoftwareFramebufferUploader: Failed to bind image memory:"
                               << result;
        return false;
    }
    // Empty components mean the identity swizzle, so channels arrive in the order of the RGBA
    // format.
    const VkImageViewCreateInfo view{
        .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
        .image = m_image,
        .viewType = VK_IMAGE_VIEW_TYPE_2D,
        .format = m_imageFormat,
        .components = {},
        .subresourceRange = kWholeColour,
    };
    if ((result = createView(device, &view, nullptr, &m_imageView)) != VK_SUCCESS) {
        m_imageView = VK_NULL_HANDLE;
        qCWarning(zarvoVulkan) << "SoftwareFramebufferUploader: Failed to create image view:"
                               << result;
        return false;
    }
    // Set only once the view exists. Until then the size is still (-1, -1) from destroyImage(), so
    // a partly built image is rebuilt by the next call.
    m_imageSize = QSize(int(width), int(height));
    return true;
}

// Works in a fixed order: resources, fence wait, conversion, recording, submission. The caller
// must not hold the queue mutex, since it is locked here for the submission and in drainDevice()
// on a size change, and std::mutex is not recursive. The source data is not needed after the
// return, because the pixels have been converted into staging memory by then.
bool SoftwareFramebufferUploader::upload(const void *data, uint32_t width, uint32_t height,
                                         size_t pitch, retro_pixel_format format)
{
    if (!m_deviceManager || !data || width == 0 || height == 0 || !m_deviceManager->vkDevice())
        return false;
    if (!m_uploadResourcesCreated && !initUploadResources())
        return false;
    // Four bytes per RGBA pixel whatever the source format. Widening width first makes the whole
    // product 64-bit.
    const VkDeviceSize frameBytes = VkDeviceSize(width) * height * 4;
    // Each slot writes its own part, so a copy still running from another slot reads intact data.
    if (!ensureStagingBuffer(frameBytes * UPLOAD_COMMAND_BUFFER_COUNT)
        || !ensureImage(width, height))
        return false;

    auto wait = deviceFunction<PFN_vkWaitForFences>("vkWaitForFences");
    auto resetBuffer = deviceFunction<PFN_vkResetCommandBuffer>("vkResetCommandBuffer");
    auto begin = deviceFunction<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer");
    auto end = deviceFunction<PFN_vkEndCommandBuffer>("vkEndCommandBuffer");
    auto barrier = deviceFunction<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier");
    auto copy = deviceFunction<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage");
    if (!wait || !resetBuffer || !begin || !end || !barrier || !copy) {
        qCWarning(zarvoVulkan)
            << "SoftwareFramebufferUploader: Failed to get command function pointers";
        return false;
    }
    const VkDevice device = m_deviceManager->vkDevice();
    const uint32_t slot = m_currentUploadIndex;
    if (!m_uploadFences[slot])
        return false;
    // Must come before the conversion and the reset: while the slot's last copy is pending, the
    // GPU may read its staging part and its command buffer may not be reset. With slots 0, 1, 2, 0
    // the fourth upload waits for the first.
    const VkResult waited = wait(device, 1, &m_uploadFences[slot], VK_TRUE, kFenceTimeoutNs);
    if (waited == VK_TIMEOUT) {
        qCWarning(zarvoVulkan)
            << "SoftwareFramebufferUploader: Fence wait timeout (5 seconds) - GPU may be "
               "hung";
        return false;
    }
    if (waited == VK_ERROR_DEVICE_LOST) {
        qCCritical(zarvoVulkan)
            << "SoftwareFramebufferUploader: VK_ERROR_DEVICE_LOST - GPU device lost "
               "during fence wait";
        qCCritical(zarvoVulkan) << "  This usually indicates a GPU hang or driver crash";
        return false;
    }
    if (waited != VK_SUCCESS) {
        qCWarning(zarvoVulkan) << "SoftwareFramebufferUploader: Failed to wait for fence:"
                               << waited;
        return false;
    }
    // For 320x240 a frame is 307,200 bytes, so the slots start at 0, 307,200 and 614,400. The
    // offsets move with the frame size, but the parts of old and new frames cannot clash, because
    // ensureImage() drains the device when the size changes.
    const VkDeviceSize offset = frameBytes * slot;
    // A failed conversion leaves before anything is recorded or submitted, so the fence stays
    // signalled and the next upload takes the same slot again.
    if (!convertToRgba8888(data, width, height, pitch, format,
                           static_cast<uint8_t *>(m_stagingMapped) + offset))
        return false;

    const VkCommandBuffer commands = m_uploadCommandBuffers[slot];
    resetBuffer(commands, 0);
    const VkCommandBufferBeginInfo beginInfo{
        .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
        .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT,
    };
    // The buffer is recorded afresh for each frame, as the offset, the image and the extent can
    // change, hence one-time submit.
    begin(commands, &beginInfo);
    // The previous frame's image may still be read by the presenter or a copy: wait for those.
    const VkImageMemoryBarrier toTransfer{
        .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
        .srcAccessMask = 0,
        .dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
        .oldLayout = VK_IMAGE_LAYOUT_UNDEFINED,
        .newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .image = m_image,
        .subresourceRange = kWholeColour,
    };
    barrier(commands, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &toTransfer);
    // A row length and image height of 0 tell Vulkan that the rows are tightly packed, so the
    // converted data has to be width * 4 bytes per row. The source pitch matters only to the
    // conversion.
    const VkBufferImageCopy region{
        .bufferOffset = offset,
        .bufferRowLength = 0,
        .bufferImageHeight = 0,
        .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
        .imageOffset = {0, 0, 0},
        .imageExtent = {width, height, 1},
    };
    copy(commands, m_stagingBuffer, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    // Makes the copied pixels visible to fragment shader reads. The image is left in
    // SHADER_READ_ONLY_OPTIMAL, and whoever uses it next has to start from that layout.
    const VkImageMemoryBarrier toShader{
        .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
        .srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
        .dstAccessMask = VK_ACCESS_SHADER_READ_BIT,
        .oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        .newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
        .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .image = m_image,
        .subresourceRange = kWholeColour,
    };
    barrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
            nullptr, 0, nullptr, 1, &toShader);
    end(commands);

    const VkSubmitInfo info{
        .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
        .commandBufferCount = 1,
        .pCommandBuffers = &commands,
    };
    VkResult submitted = VK_ERROR_INITIALIZATION_FAILED;
    {
        // Vulkan wants access to a queue serialised by the application. The lock covers just the
        // submission, so converting and recording do not hold up other users of the queue.
        const std::lock_guard lock(*m_queueMutex);
        submitted = m_submissions.submit(*m_deviceManager, m_queue, info, m_uploadFences[slot]);
    }
    if (submitted != VK_SUCCESS) {
        qCWarning(zarvoVulkan) << "SoftwareFramebufferUploader: Failed to submit the upload:"
                               << submitted;
        return false;
    }
    m_hasFrame = true;
    // Slots go 0, 1, 2 and back to 0. A failed submission returns before this and so keeps the
    // slot.
    m_currentUploadIndex = (slot + 1) % UPLOAD_COMMAND_BUFFER_COUNT;
    return true;
}

// Frees the buffer and its memory without waiting, so callers drain the device first. The fields
// are reset even when there is no device, and null handles are skipped, which lets it clean up
// after any partial creation.
void SoftwareFramebufferUploader::destroyStagingBuffer()
{
    const VkDevice device = m_deviceManager ? m_deviceManager->vkDevice() : VK_NULL_HANDLE;
    if (device) {
        auto unmap = deviceFunction<PFN_vkUnmapMemory>("vkUnmapMemory");
        auto destroyBuffer = deviceFunction<PFN_vkDestroyBuffer>("vkDestroyBuffer");
        auto freeMemory = deviceFunction<PFN_vkFreeMemory>("vkFreeMemory");
        if (m_stagingMapped && unmap)
            unmap(device, m_stagingMemory);
        if (m_stagingBuffer && destroyBuffer)
            destroyBuffer(device, m_stagingBuffer, nullptr);
        if (m_stagingMemory && freeMemory)
            freeMemory(device, m_stagingMemory, nullptr);
    }
    m_stagingMapped = nullptr;
    m_stagingBuffer = VK_NULL_HANDLE;
    m_stagingMemory = VK_NULL_HANDLE;
    m_stagingCapacity = 0;
}

// Releases the view before the image it refers to, and the memory last. Like
// destroyStagingBuffer() it does not wait for the GPU itself.
void SoftwareFramebufferUploader::destroyImage()
{
    const VkDevice device = m_deviceManager ? m_deviceManager->vkDevice() : VK_NULL_HANDLE;
    if (device) {
        auto destroyView = deviceFunction<PFN_vkDestroyImageView>("vkDestroyImageView");
        // This local hides the method of the same name, so the call below goes to Vulkan and does
        // not recurse.
        auto destroyImage = deviceFunction<PFN_vkDestroyImage>("vkDestroyImage");
        auto freeMemory = deviceFunction<PFN_vkFreeMemory>("vkFreeMemory");
        if (m_imageView && destroyView)
            destroyView(device, m_imageView, nullptr);
        if (m_image && destroyImage)
            destroyImage(device, m_image, nullptr);
        if (m_imageMemory && freeMemory)
            freeMemory(device, m_imageMemory, nullptr);
    }
    m_imageView = VK_NULL_HANDLE;
    m_image = VK_NULL_HANDLE;
    m_imageMemory = VK_NULL_HANDLE;
    // The size that means no image; callers of imageSize() see it until ensureImage() succeeds
    // again.
    m_imageSize = QSize(-1, -1);
}

// Stalls the whole device, not just this uploader's slots, because a presenter's work may also use
// the image. It locks the queue mutex itself, so it must not be called with that mutex held.
void SoftwareFramebufferUploader::drainDevice()
{
    auto waitIdle = deviceFunction<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle");
    if (!waitIdle)
        return;
    // A device-wide wait holds the queue, so that no submission slips in meanwhile.
    if (m_queueMutex) {
        const std::lock_guard lock(*m_queueMutex);
        waitIdle(m_deviceManager->vkDevice());
    } else {
        // Reached when setQueue() has not supplied a mutex, for instance if destroy() runs on an
        // uploader that was never given a queue.
        waitIdle(m_deviceManager->vkDevice());
    }
}

// Brings the uploader back to its initial state, so a later upload() creates everything again.
// Without a manager or a device it returns at once and changes nothing. It therefore has to run
// while the device still exists.
void SoftwareFramebufferUploader::destroy()
{
    if (!m_deviceManager || !m_deviceManager->vkDevice())
        return;
    const VkDevice device = m_deviceManager->vkDevice();
    // Has to come first: fences, command buffers, staging memory and image may all be in use by
    // pending work.
    drainDevice();
    m_submissions.clear();
    if (auto destroyFence = deviceFunction<PFN_vkDestroyFence>("vkDestroyFence"))
        for (VkFence &fence : m_uploadFences) {
            if (fence)
                destroyFence(device, fence, nullptr);
            fence = VK_NULL_HANDLE;
        }
    auto freeBuffers = deviceFunction<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers");
    // Destroying an owned pool would free these as well, but a borrowed pool lives on and must get
    // its buffers back.
    if (m_commandPool && freeBuffers && m_uploadCommandBuffers[0])
        freeBuffers(device, m_commandPool, UPLOAD_COMMAND_BUFFER_COUNT,
                    m_uploadCommandBuffers.data());
    m_uploadCommandBuffers.fill(VK_NULL_HANDLE);
    if (m_ownsCommandPool && m_commandPool)
        if (auto destroyPool = deviceFunction<PFN_vkDestroyCommandPool>("vkDestroyCommandPool"))
            destroyPool(device, m_commandPool, nullptr);
    // A borrowed pool is forgotten too. Unless setCommandPool() is called again, the next
    // initUploadResources() creates a pool of its own.
    m_commandPool = VK_NULL_HANDLE;
    m_ownsCommandPool = false;
    destroyStagingBuffer();
    destroyImage();
    m_currentUploadIndex = 0;
    m_uploadResourcesCreated = false;
    m_hasFrame = false;
}

} // namespace Zarvo
