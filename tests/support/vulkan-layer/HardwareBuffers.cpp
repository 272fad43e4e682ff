// Android hardware buffers on a driver that has none, for the hardware-buffer bridge: a stand-in
// buffer (tests/support/hybris) imported into Vulkan gets memory that the driver exports as an
// opaque descriptor, kept in the buffer for the stand-in's EGL to import into OpenGL ES; an
// exportable semaphore's sync descriptor is an eventfd, written once the work that signalled the
// semaphore is done; and the foreign queue family becomes a plain layout change.

#include "BridgeControl.h"
#include "Layer.h"

#include "support/hybris/StandInBuffer.h"

#include <vulkan/vulkan_android.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <vector>

namespace {

using Zarvo::Test::StandInBuffer;
using Zarvo::Test::standInBuffer;

// The one format a buffer is described with unless the external-format switch is on. The probe
// image in describeBufferMemory uses it too, so the reported size and the reported format belong
// together.
constexpr VkFormat kBufferFormat = VK_FORMAT_R8G8B8A8_UNORM;

// Guards the four variables below. It is released around calls into the driver, so a slow driver
// call on one thread does not hold up the bookkeeping of another.
std::mutex g_mutex;
// Semaphores created with a sync-descriptor export request, by device. The driver is not told of
// that request, so this set alone decides whether GetSemaphoreFdKHR accepts a semaphore.
std::map<TestLayer::Device *, std::set<VkSemaphore>> g_exportable;
// The queue each device handed out last; a later vkGetDeviceQueue replaces the earlier one.
// GetSemaphoreFdKHR submits its wait there, as the export call itself names no queue.
std::map<TestLayer::Device *, VkQueue> g_queues;
ZarvoLayerBridgeRecord g_record{};
bool g_externalFormat = false;

// Walks a pNext chain and returns the first structure of the given type, or null when there is
// none or the chain is empty. Vulkan's chained structures all begin with sType and pNext, which is
// what lets the walk read them through VkBaseInStructure. T must be the structure that `type`
// stands for, as nothing checks the cast.
template <typename T>
const T *findInChain(const void *next, VkStructureType type)
{
    for (auto *node = static_cast<const VkBaseInStructure *>(next); node; node = node->pNext) {
        if (node->sType == type)
            return reinterpret_cast<const T *>(node);
    }
    return nullptr;
}

// The memory the driver wants for a buffer's image, as a phone's driver would describe it.
VkResult describeBufferMemory(TestLayer::Device *data, const StandInBuffer &buffer,
                              VkMemoryRequirements *requirements)
{
    // Memory requirements may depend on the handle type, so the probe asks for the same opaque
    // descriptor that CreateImage puts in the real image's request.
    const VkExternalMemoryImageCreateInfo external{
        .sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO,
        .handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    const VkImageCreateInfo info{.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
                                 .pNext = &external,
                                 .imageType = VK_IMAGE_TYPE_2D,
                                 .format = kBufferFormat,
                                 .extent = {buffer.width, buffer.height, 1},
                                 .mipLevels = 1,
                                 .arrayLayers = 1,
                                 .samples = VK_SAMPLE_COUNT_1_BIT,
                                 .tiling = VK_IMAGE_TILING_OPTIMAL,
                                 .usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT
                                        | VK_IMAGE_USAGE_SAMPLED_BIT
                                        | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                 .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
                                 .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED};
    // A throwaway image: the driver tells requirements only for an image that exists, so one is
    // made, asked and destroyed without memory ever being bound. A 640x480 buffer has 640 * 480 *
    // 4 = 1,228,800 bytes of texels, and the driver may ask for more for its tiling and alignment.
    VkImage image = VK_NULL_HANDLE;
    const VkResult result =
        data->get<PFN_vkCreateImage>("vkCreateImage")(data->handle, &info, nullptr, &image);
    if (result != VK_SUCCESS)
        return result;
    data->get<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(data->handle, image,
                                                                                requirements);
    data->get<PFN_vkDestroyImage>("vkDestroyImage")(data->handle, image, nullptr);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL
GetAndroidHardwareBufferPropertiesANDROID(VkDevice device, const AHardwareBuffer *pointer,
                                          VkAndroidHardwareBufferPropertiesANDROID *properties)
{
    TestLayer::Device *data = TestLayer::deviceOf(device);
    const StandInBuffer *buffer = standInBuffer(pointer);
    // A pointer that standInBuffer does not recognise gets the error Vulkan has for a bad external
    // handle, before anything is written to the caller's structure.
    if (!data || !buffer)
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    VkMemoryRequirements requirements{};
    if (const VkResult result = describeBufferMemory(data, *buffer, &requirements);
        result != VK_SUCCESS)
        return result;
    properties->allocationSize = requirements.size;
    properties->memoryTypeBits = requirements.memoryTypeBits;
    // The format description is optional: it is filled in only where the caller chained a
    // structure for it, and other structures in the chain are left as they are.
    auto *node = static_cast<VkBaseOutStructure *>(properties->pNext);
    for (; node; node = node->pNext) {
        if (node->sType != VK_STRUCTURE_TYPE_ANDROID_HARDWARE_BUFFER_FORMAT_PROPERTIES_ANDROID)
            continue;
        auto *format = reinterpret_cast<VkAndroidHardwareBufferFormatPropertiesANDROID *>(node);
        std::lock_guard lock(g_mutex);
        // Exactly one of the two fields identifies the format. Normally that is kBufferFormat with
        // externalFormat 0; with the switch on, format is VK_FORMAT_UNDEFINED and externalFormat
        // is non-zero, which tells the caller that it can sample the buffer only through a YCbCr
        // conversion.
        format->format = g_externalFormat ? VK_FORMAT_UNDEFINED : kBufferFormat;
        format->externalFormat = g_externalFormat ? 0x1234 : 0;
        format->formatFeatures =
            VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
        format->samplerYcbcrConversionComponents = {};
        // Identity model and full range leave the sampled values as they are, which suits a buffer
        // that holds RGBA even while it is described as external.
        format->suggestedYcbcrModel = VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY;
        format->suggestedYcbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_FULL;
        format->suggestedXChromaOffset = VK_CHROMA_LOCATION_COSITED_EVEN;
        format->suggestedYChromaOffset = VK_CHROMA_LOCATION_COSITED_EVEN;
    }
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateImage(VkDevice device, const VkImageCreateInfo *info,
                                           const VkAllocationCallbacks *allocator, VkImage *image)
{
    TestLayer::Device *data = TestLayer::deviceOf(device);
    auto create = data->get<PFN_vkCreateImage>("vkCreateImage");
    // The bridge chains the external-memory request right after the create info.
    const auto *external = static_cast<const VkExternalMemoryImageCreateInfo *>(info->pNext);
    // Reading sType through the cast pointer is valid whatever the structure is, since it is the
    // first field of each. Images without the hardware-buffer handle type go to the driver
    // untouched.
    if (!external || external->sType != VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO
        || !(external->handleTypes
             & VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID))
        return create(device, info, allocator, image);
    // The caller's structures are const, so the change is made in copies, which need to live only
    // until the driver returns. The copy keeps its own pNext, so whatever the caller chained
    // behind it still reaches the driver.
    VkExternalMemoryImageCreateInfo opaque = *external;
    opaque.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    VkImageCreateInfo forwarded = *info;
    forwarded.pNext = &opaque;
    return create(device, &forwarded, allocator, image);
}

VKAPI_ATTR VkResult VKAPI_CALL AllocateMemory(VkDevice device, const VkMemoryAllocateInfo *info,
                                              const VkAllocationCallbacks *allocator,
                                              VkDeviceMemory *memory)
{
    TestLayer::Device *data = TestLayer::deviceOf(device);
    auto allocate = data->get<PFN_vkAllocateMemory>("vkAllocateMemory");
    // Only an allocation that imports a hardware buffer is changed; any other is passed down with
    // its chain intact.
    const auto *import = findInChain<VkImportAndroidHardwareBufferInfoANDROID>(
        info->pNext, VK_STRUCTURE_TYPE_IMPORT_ANDROID_HARDWARE_BUFFER_INFO_ANDROID);
    StandInBuffer *buffer = import ? standInBuffer(import->buffer) : nullptr;
    if (!import)
        return allocate(device, info, allocator, memory);
    if (!buffer)
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;

    // The import becomes an exportable allocation, and its descriptor the buffer's memory.
    const auto *dedicated = findInChain<VkMemoryDedicatedAllocateInfo>(
        info->pNext, VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO);
    VkExportMemoryAllocateInfo exportInfo{.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO,
                                          .handleTypes =
                                              VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    VkMemoryDedicatedAllocateInfo dedicatedCopy{};
    VkMemoryAllocateInfo forwarded = *info;
    forwarded.pNext = &exportInfo;
    // The chain is rebuilt rather than edited, which leaves out the import structure. With a
    // dedicated allocation it runs forwarded, dedicatedCopy, exportInfo; without one, forwarded,
    // exportInfo. The dedicated part must be carried over because a driver may require it for
    // exportable images.
    if (dedicated) {
        dedicatedCopy = *dedicated;
        dedicatedCopy.pNext = &exportInfo;
        forwarded.pNext = &dedicatedCopy;
    }
    VkResult result = allocate(device, &forwarded, allocator, memory);
    if (result != VK_SUCCESS)
        return result;
    const VkMemoryGetFdInfoKHR fdInfo{.sType = VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR,
                                      .memory = *memory,
                                      .handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    int fd = -1;
    result = data->get<PFN_vkGetMemoryFdKHR>("vkGetMemoryFdKHR")(device, &fdInfo, &fd);
    if (result != VK_SUCCESS) {
        // The caller treats a failed call as having allocated nothing and will not free the
        // memory, so it is released here and the handle cleared.
        data->get<PFN_vkFreeMemory>("vkFreeMemory")(device, *memory, allocator);
        *memory = VK_NULL_HANDLE;
        return result;
    }
    // The buffer owns its descriptor, and a negative value means that it has none yet. Importing
    // the same buffer again replaces the memory, so the former descriptor is closed first or it
    // would leak.
    if (buffer->memoryFd >= 0)
        ::close(buffer->memoryFd);
    buffer->memoryFd = fd;
    // Importing an opaque descriptor into OpenGL ES needs the size of the allocation, which the
    // descriptor does not tell, so the two are stored together.
    buffer->memorySize = info->allocationSize;
    std::lock_guard lock(g_mutex);
    ++g_record.buffersImported;
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL GetDeviceQueue(VkDevice device, uint32_t family, uint32_t index,
                                          VkQueue *queue)
{
    TestLayer::Device *data = TestLayer::deviceOf(device);
    // The driver runs first, because the queue to remember is known only once it has filled in the
    // handle.
    data->get<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, index, queue);
    std::lock_guard lock(g_mutex);
    g_queues[data] = *queue;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateSemaphore(VkDevice device, const VkSemaphoreCreateInfo *info,
                                               const VkAllocationCallbacks *allocator,
                                               VkSemaphore *semaphore)
{
    TestLayer::Device *data = TestLayer::deviceOf(device);
    auto create = data->get<PFN_vkCreateSemaphore>("vkCreateSemaphore");
    const auto *exportInfo = static_cast<const VkExportSemaphoreCreateInfo *>(info->pNext);
    // The handle type is compared as a whole, not as a bit: a request that names further types
    // beside the sync descriptor goes to the driver as it stands.
    if (!exportInfo || exportInfo->sType != VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO
        || exportInfo->handleTypes != VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT)
        return create(device, info, allocator, semaphore);
    VkSemaphoreCreateInfo forwarded = *info;
    // Takes the export request out of the chain by pointing past it, so the driver makes the
    // semaphore without it and keeps whatever followed.
    forwarded.pNext = exportInfo->pNext;
    const VkResult result = create(device, &forwarded, allocator, semaphore);
    if (result == VK_SUCCESS) {
        std::lock_guard lock(g_mutex);
        g_exportable[data].insert(*semaphore);
    }
    return result;
}

VKAPI_ATTR void VKAPI_CALL DestroySemaphore(VkDevice device, VkSemaphore semaphore,
                                            const VkAllocationCallbacks *allocator)
{
    TestLayer::Device *data = TestLayer::deviceOf(device);
    {
        // Forgotten before the driver destroys it: once destroyed, the same handle value may be
        // given to a new semaphore, whose entry a later erase would remove. Erasing a semaphore
        // that was never exportable does nothing.
        std::lock_guard lock(g_mutex);
        g_exportable[data].erase(semaphore);
    }
    data->get<PFN_vkDestroySemaphore>("vkDestroySemaphore")(device, semaphore, allocator);
}

// Exporting a sync descriptor takes the semaphore's signal, as on a phone: the layer waits for
// it on the queue, and the descriptor is readable once that wait is through. The caller has just
// submitted the signal on the same thread, so the queue is free.
VKAPI_ATTR VkResult VKAPI_CALL GetSemaphoreFdKHR(VkDevice device,
                                                 const VkSemaphoreGetFdInfoKHR *info, int *fd)
{
    TestLayer::Device *data = TestLayer::deviceOf(device);
    VkQueue queue = VK_NULL_HANDLE;
    {
        // The lock covers only the lookups. It is released before the wait below, which may last
        // as long as the work that signals the semaphore.
        std::lock_guard lock(g_mutex);
        if (info->handleType != VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT
            || !g_exportable[data].count(info->semaphore))
            return VK_ERROR_INVALID_EXTERNAL_HANDLE;
        queue = g_queues[data];
    }
    const VkFenceCreateInfo fenceInfo{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence = VK_NULL_HANDLE;
    VkResult result =
        data->get<PFN_vkCreateFence>("vkCreateFence")(device, &fenceInfo, nullptr, &fence);
    if (result != VK_SUCCESS)
        return result;
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    // A submission without command buffers: it waits for the semaphore, which also unsignals it,
    // and then signals the fence. The semaphore can afterwards be signalled again, as after a real
    // sync-descriptor export.
    const VkSubmitInfo wait{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                            .waitSemaphoreCount = 1,
                            .pWaitSemaphores = &info->semaphore,
                            .pWaitDstStageMask = &stage};
    result = data->get<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &wait, fence);
    // Waits without a time limit, and only if the submission succeeded; otherwise nothing would
    // ever signal the fence.
    if (result == VK_SUCCESS)
        result = data->get<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE,
                                                                   UINT64_MAX);
    data->get<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
    if (result != VK_SUCCESS)
        return result;
    *fd = ::eventfd(1, EFD_CLOEXEC);
    // The eventfd starts with a count of 1, so a poll finds it readable at once, which is right
    // because the work is already done. The descriptor now belongs to the caller.
    if (*fd < 0)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::lock_guard lock(g_mutex);
    ++g_record.fencesExported;
    return VK_SUCCESS;
}

// The driver below has no foreign queue family: handing an image to OpenGL ES is, for it, only the
// layout change.
VKAPI_ATTR void VKAPI_CALL CmdPipelineBarrier(
    VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStages, VkPipelineStageFlags dstStages,
    VkDependencyFlags flags, uint32_t memoryBarrierCount, const VkMemoryBarrier *memoryBarriers,
    uint32_t bufferBarrierCount, const VkBufferMemoryBarrier *bufferBarriers,
    uint32_t imageBarrierCount, const VkImageMemoryBarrier *imageBarriers)
{
    TestLayer::Device *data = TestLayer::deviceOf(commandBuffer);
    // The caller's array is const, so the barriers are edited in a copy. With no image barriers
    // the vector is empty and the count passed on is 0.
    std::vector<VkImageMemoryBarrier> images(imageBarriers, imageBarriers + imageBarrierCount);
    for (VkImageMemoryBarrier &barrier : images) {
        if (barrier.srcQueueFamilyIndex == VK_QUEUE_FAMILY_FOREIGN_EXT
            || barrier.dstQueueFamilyIndex == VK_QUEUE_FAMILY_FOREIGN_EXT) {
            // Both families are replaced even if only one was foreign, since an ownership transfer
            // is described by the pair. From family 0 to foreign, for example, becomes ignored to
            // ignored, while layouts and access masks stay as given.
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        }
    }
    data->get<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
        commandBuffer, srcStages, dstStages, flags, memoryBarrierCount, memoryBarriers,
        bufferBarrierCount, bufferBarriers, imageBarrierCount, images.data());
}

// Both maps are keyed by the device's address, which a later device may be given again; without
// this it would inherit the semaphores and the queue of the former one.
const TestLayer::DeviceEnd forgetDevice([](TestLayer::Device *device) {
    std::lock_guard lock(g_mutex);
    g_exportable.erase(device);
    g_queues.erase(device);
});

// Pairs each Vulkan function with its replacement above. Where a replacement needs the driver's
// own function, it looks it up through get by the same name.
const TestLayer::Hooks hooks{
    TestLayer::hook("vkGetAndroidHardwareBufferPropertiesANDROID",
                    GetAndroidHardwareBufferPropertiesANDROID),
    TestLayer::hook("vkCreateImage", CreateImage),
    TestLayer::hook("vkAllocateMemory", AllocateMemory),
    TestLayer::hook("vkGetDeviceQueue", GetDeviceQueue),
    TestLayer::hook("vkCreateSemaphore", CreateSemaphore),
    TestLayer::hook("vkDestroySemaphore", DestroySemaphore),
    TestLayer::hook("vkGetSemaphoreFdKHR", GetSemaphoreFdKHR),
    TestLayer::hook("vkCmdPipelineBarrier", CmdPipelineBarrier),
};

} // namespace

// Copies both counters under the lock, so they belong to the same moment. They count successes
// only: an import or export that fails returns before its counter is raised.
ZARVO_LAYER_EXPORT void zarvoLayerBridgeRecord(ZarvoLayerBridgeRecord *record)
{
    std::lock_guard lock(g_mutex);
    *record = g_record;
}

// Takes effect at the next properties query; descriptions already given out do not change.
ZARVO_LAYER_EXPORT void zarvoLayerDescribeBuffersAsExternalFormat(VkBool32 external)
{
    std::lock_guard lock(g_mutex);
    g_externalFormat = external;
}
