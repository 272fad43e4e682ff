/*
 * Gives a test its own command pool on the device under test, and builds image readback from small
 * steps. A readback creates a host-visible buffer, records layout changes and a copy through
 * runOnce, and copies the bytes out once the queue is idle. Device functions are looked up by name
 * at each use. The queue is shared with the code under test, so submitting and waiting happen
 * under the caller's mutex where one is given.
 */
#include "support/VulkanScratch.h"

#include "video/vulkan/VulkanDeviceManager.h"

namespace Zarvo::Test {

VulkanScratch::VulkanScratch(const VulkanDeviceManager &device, std::mutex *queueMutex)
    : m_device(device.vkDevice())
    , m_queue(device.vkQueue())
    , m_resolve(device.vkGetDeviceProcAddr())
    , m_queueMutex(queueMutex)
{
    // This is an instance-level function, which the device's resolver does not provide, so it
    // comes from the instance's. The memory types do not change, and one query serves every later
    // allocate.
    reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
        device.vkGetInstanceProcAddr()(device.vkInstance(), "vkGetPhysicalDeviceMemoryProperties"))(
        device.vkPhysicalDevice(), &m_memory);
    // The pool does not allow resetting single buffers; each runOnce allocates a new one and frees
    // it.
    const VkCommandPoolCreateInfo pool{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                       .flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT,
                                       .queueFamilyIndex = device.queueFamilyIndex()};
    function<PFN_vkCreateCommandPool>("vkCreateCommandPool")(m_device, &pool, nullptr, &m_pool);
}

// Uses the device handle copied in the constructor, so the device must outlive this object.
VulkanScratch::~VulkanScratch()
{
    function<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(m_device, m_pool, nullptr);
}

VkDeviceMemory VulkanScratch::allocate(const VkMemoryRequirements &needs,
                                       VkMemoryPropertyFlags wanted) const
{
    // Takes the first type that the resource accepts and that has all wanted flags. With
    // memoryTypeBits 0b0110, type 0 is passed over and types 1 and 2 are candidates. The caller
    // owns the memory and frees it.
    for (uint32_t type = 0; type < m_memory.memoryTypeCount; ++type) {
        if (!(needs.memoryTypeBits & (1u << type))
            || (m_memory.memoryTypes[type].propertyFlags & wanted) != wanted)
            continue;
        const VkMemoryAllocateInfo info{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                        .allocationSize = needs.size,
                                        .memoryTypeIndex = type};
        VkDeviceMemory memory = VK_NULL_HANDLE;
        function<PFN_vkAllocateMemory>("vkAllocateMemory")(m_device, &info, nullptr, &memory);
        return memory;
    }
    return VK_NULL_HANDLE;
}

void VulkanScratch::runOnce(const std::function<void(VkCommandBuffer)> &record)
{
    const VkCommandBufferAllocateInfo allocation{.sType =
                                                     VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                                 .commandPool = m_pool,
                                                 .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                                 .commandBufferCount = 1};
    VkCommandBuffer commands = VK_NULL_HANDLE;
    function<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(m_device, &allocation,
                                                                       &commands);
    const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                         .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
    function<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(commands, &begin);
    record(commands);
    function<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(commands);
    const VkSubmitInfo submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                              .commandBufferCount = 1,
                              .pCommandBuffers = &commands};
    {
        // An empty lock owns nothing, which covers the case without a mutex. Vulkan wants both the
        // submit and the idle wait synchronised with other users of the queue, so the lock spans
        // the two. Recording is already over by then, so the mutex is not held while `record`
        // runs.
        std::unique_lock<std::mutex> lock;
        if (m_queueMutex)
            lock = std::unique_lock(*m_queueMutex);
        function<PFN_vkQueueSubmit>("vkQueueSubmit")(m_queue, 1, &submit, VK_NULL_HANDLE);
        function<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(m_queue);
    }
    // With the queue idle the buffer is no longer pending, as freeing it requires.
    function<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(m_device, m_pool, 1, &commands);
}

void VulkanScratch::transition(VkCommandBuffer commands, VkImage image, VkImageLayout from,
                               VkImageLayout to) const
{
    // Covers only the first mip level and the first array layer. Ignored queue families mean that
    // no ownership moves between queues.
    const VkImageMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
                                       .srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT,
                                       .dstAccessMask =
                                           VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
                                       .oldLayout = from,
                                       .newLayout = to,
                                       .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                       .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                                       .image = image,
                                       .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    // All stages on both sides make this a broad barrier: slower than a precise one, but it fits
    // any earlier and later use of the image.
    function<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
        commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
        nullptr, 0, nullptr, 1, &barrier);
}

QByteArray VulkanScratch::read(VkImage image, VkImageLayout layout, QSize size, int bytesPerPixel)
{
    // The first factor is widened before multiplying, so the product is computed in 64 bits; 64 by
    // 32 pixels of 4 bytes give 8192.
    const VkDeviceSize bytes = VkDeviceSize(size.width()) * size.height() * bytesPerPixel;
    const VkBufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                  .size = bytes,
                                  .usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                  .sharingMode = VK_SHARING_MODE_EXCLUSIVE};
    VkBuffer buffer = VK_NULL_HANDLE;
    function<PFN_vkCreateBuffer>("vkCreateBuffer")(m_device, &info, nullptr, &buffer);
    VkMemoryRequirements needs{};
    function<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(m_device, buffer,
                                                                                 &needs);
    // Coherent memory shows the device's writes to the host without an explicit invalidate after
    // mapping.
    const VkDeviceMemory memory =
        allocate(needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    function<PFN_vkBindBufferMemory>("vkBindBufferMemory")(m_device, buffer, memory, 0);

    constexpr VkImageLayout source = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    runOnce([&](VkCommandBuffer commands) {
        if (layout != source)
            transition(commands, image, layout, source);
        // The row length and image height left at zero mean tightly packed rows, which is what
        // makes `bytes` the exact size.
        const VkBufferImageCopy region{
            .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
            .imageExtent = {uint32_t(size.width()), uint32_t(size.height()), 1}};
        function<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(commands, image, source,
                                                                       buffer, 1, &region);
        // Puts the image back into the layout its owner expects; skipped when it was in the copy
        // layout from the start.
        if (layout != source)
            transition(commands, image, source, layout);
    });

    void *mapped = nullptr;
    function<PFN_vkMapMemory>("vkMapMemory")(m_device, memory, 0, bytes, 0, &mapped);
    // This constructor makes a deep copy, so the pixels outlive the unmapping and freeing below.
    const QByteArray pixels(static_cast<const char *>(mapped), qsizetype(bytes));
    function<PFN_vkUnmapMemory>("vkUnmapMemory")(m_device, memory);
    function<PFN_vkDestroyBuffer>("vkDestroyBuffer")(m_device, buffer, nullptr);
    function<PFN_vkFreeMemory>("vkFreeMemory")(m_device, memory, nullptr);
    return pixels;
}

} // namespace Zarvo::Test
