// A Vulkan core that draws a fixed asymmetric picture with a compute shader: 160 × 120 pixels
// in an image of 320 × 240, whose quadrants are four distinct mid-tones (top-left #804020,
// top-right #208040, bottom-left #402080, bottom-right #606060), black around them.
// HW_VK_MODE picks how it meets the frontend:
//   plain       the frontend's device; the core submits its own work
//   v1, v2      the core makes the device through negotiation version 1 or 2
//   refuse      it offers negotiation and declines to make a device (the load fails)
//   semaphores  its work signals a semaphore the frontend waits on, and it waits in turn on the
//               one the frontend signals when done with the picture
//   commands    it hands its command buffers over for the frontend to submit
//   thread      it renders from a thread of its own, while retro_run waits for the picture
//   software    no GPU at all: the same picture as XRGB8888 rows 320 pixels apart
//   still       it shows one picture and then repeats it
//   silent      it runs but never hands a picture over
//   stops       it shows five pictures, then its renderer is gone: it still reports frames as
//               ready but hands none over
// HW_VK_API=major.minor.patch is the API version its application info asks for (1.1.0 unless set).
// With HW_VK_GROW_AT=N its frames are 240 × 180 from frame N on, announced as a new geometry.
// hw_vulkan_frames() tells how many times retro_run has returned.
// While HW_VK_NARROW is set, each frame is only the picture's left half (80 × 120).

#include "video/vulkan/LibretroVulkanV2.h"

#include "VulkanCorePattern.h"

#include <libretro.h>
#include <libretro_vulkan.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// These two vary despite their constant-style names: retro_init puts them back to 160 × 120 and
// retro_run raises them once when the growth frame comes. Drawing, the geometry calls and the
// software path all read them, so they must stay within kMaxWidth × kMaxHeight, the size of the
// image and of the software buffer.
unsigned kWidth = 160;
unsigned kHeight = 120;
constexpr unsigned kMaxWidth = 320;
constexpr unsigned kMaxHeight = 240;
// Command buffers, fences and semaphores exist once per slot, so a new frame can be recorded while
// earlier ones are still on the GPU. The image itself is single and shared by all slots.
constexpr uint32_t kSlots = 3;

retro_environment_t environment = nullptr;
retro_video_refresh_t videoRefresh = nullptr;
retro_hw_render_callback hw{};
// Set from the environment in retro_init and compared as text everywhere else; a name no branch
// knows behaves like "plain".
std::string mode;
long frames = 0;
// -1 means no growth: frames is at least 1 whenever the two are compared, so neither -1 nor 0 can
// match.
long growAt = -1;
const retro_hw_render_interface_vulkan *vulkan = nullptr;

// A device the core made through negotiation, which it destroys itself.
struct OwnDevice
{
    // The instance and its loader function are remembered along with the device because
    // destroyDevice receives no arguments and needs both to look up vkDestroyDevice.
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
} own;

struct Device
{
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr getDeviceProcAddr = nullptr;

    // Looks the function up anew on each call and casts it to F, so the type and the name given
    // must agree. It suits device-level functions; physical-device queries, as in memoryType, go
    // through the instance loader instead.
    template <typename F>
    F get(const char *name) const
    {
        return reinterpret_cast<F>(getDeviceProcAddr(device, name));
    }
};

// Everything that lives as long as one hardware context. contextReset fills it, destroyResources
// empties it by assigning a fresh value, and the defaults here are therefore also the state the
// next context starts from.
struct Resources
{
    Device d;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkShaderModule shader = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer commands[kSlots]{};
    VkFence fences[kSlots]{};
    // The two semaphores run in opposite directions: the core's submission signals rendered and
    // the frontend waits on it, while the frontend signals released and the core's next submission
    // in the same slot waits on it.
    VkSemaphore rendered[kSlots]{};
    VkSemaphore released[kSlots]{};
    // True once released has been given to the frontend for signalling in this slot. Waiting on a
    // semaphore nobody was asked to signal would stall the queue, so the first use of each slot
    // has to skip the wait.
    bool releasePending[kSlots]{};
    bool initialised = false; // the image has been written once
    // Set only when createResources got through every step; until then retro_run announces repeats
    // and does not touch Vulkan.
    bool ready = false;
} r;

// The worker of the "thread" mode.
struct Worker
{
    std::thread thread;
    std::mutex mutex;
    // One condition variable serves both directions, the request and the reply. Each side waits
    // with its own predicate, so being woken by its own or the other's notification does no harm.
    // The three flags below are guarded by the mutex.
    std::condition_variable wake;
    bool frameWanted = false;
    bool frameDone = false;
    bool stop = false;
} worker;

// Not const, since retro_init writes the requested API version into it. That has to happen before
// the frontend calls getApplicationInfo and before retro_load_game takes the version numbers from
// it.
VkApplicationInfo applicationInfo{
    .sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
    .pApplicationName = "HwVulkan",
    .apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0),
};

const VkApplicationInfo *getApplicationInfo()
{
    return &applicationInfo;
}

// Picks the first queue family with graphics support, asking twice in the usual Vulkan way: once
// for the count, once for the data. The count is cut to the 16 entries of the local array before
// the second call, so families beyond the sixteenth are not considered.
uint32_t graphicsFamily(VkInstance instance, VkPhysicalDevice gpu, PFN_vkGetInstanceProcAddr gipa)
{
    auto families = reinterpret_cast<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
        gipa(instance, "vkGetPhysicalDeviceQueueFamilyProperties"));
    uint32_t count = 0;
    families(gpu, &count, nullptr);
    VkQueueFamilyProperties properties[16];
    count = count > 16 ? 16 : count;
    families(gpu, &count, properties);
    for (uint32_t i = 0; i < count; ++i)
        if (properties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)
            return i;
    return 0;
}

// Shared last step of both creation paths. It expects own.device to be set already, fetches queue
// 0 of the family (the one queue that was requested) and reports it for both rendering and
// presentation. It also stores what destroyDevice will need later.
void fillContext(retro_vulkan_context *context, VkInstance instance, VkPhysicalDevice gpu,
                 PFN_vkGetInstanceProcAddr gipa, uint32_t family)
{
    auto getQueue = reinterpret_cast<PFN_vkGetDeviceQueue>(gipa(instance, "vkGetDeviceQueue"));
    context->gpu = gpu;
    context->device = own.device;
    getQueue(own.device, family, 0, &context->queue);
    context->queue_family_index = family;
    context->presentation_queue = context->queue;
    context->presentation_queue_family_index = family;
    own.getInstanceProcAddr = gipa;
    own.instance = instance;
}

// Version 1 path: the core calls vkCreateDevice itself, so it must pass on the extensions and
// features the frontend requires. The surface and the layer list are left unnamed and unused.
// Returning false tells the frontend that no device was made.
bool createDevice(retro_vulkan_context *context, VkInstance instance, VkPhysicalDevice gpu,
                  VkSurfaceKHR, PFN_vkGetInstanceProcAddr gipa, const char **extensions,
                  unsigned extensionCount, const char **, unsigned,
                  const VkPhysicalDeviceFeatures *features)
{
    // Declines before anything is created, so own.device stays null and a later destroyDevice does
    // nothing.
    if (mode == "refuse")
        return false;
    const uint32_t family = graphicsFamily(instance, gpu, gipa);
    const float priority = 1.0f;
    const VkDeviceQueueCreateInfo queue{
        .sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
        .queueFamilyIndex = family,
        .queueCount = 1,
        .pQueuePriorities = &priority,
    };
    const VkDeviceCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
        .queueCreateInfoCount = 1,
        .pQueueCreateInfos = &queue,
        .enabledExtensionCount = extensionCount,
        .ppEnabledExtensionNames = extensions,
        .pEnabledFeatures = features,
    };
    auto create = reinterpret_cast<PFN_vkCreateDevice>(gipa(instance, "vkCreateDevice"));
    if (create(gpu, &info, nullptr, &own.device) != VK_SUCCESS)
        return false;
    fillContext(context, instance, gpu, gipa, family);
    return true;
}

// Version 2 path: the core describes only its queue, and the device comes from the wrapper the
// frontend supplies, called with the frontend's opaque pointer. Unlike createDevice, it is given
// no extension or feature list to pass on. A null device counts as failure.
bool createDevice2(retro_vulkan_context *context, VkInstance instance, VkPhysicalDevice gpu,
                   VkSurfaceKHR, PFN_vkGetInstanceProcAddr gipa,
                   Zarvo::retro_vulkan_create_device_wrapper_t wrapper, void *opaque)
{
    const uint32_t family = graphicsFamily(instance, gpu, gipa);
    const float priority = 1.0f;
    const VkDeviceQueueCreateInfo queue{
        .sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
        .queueFamilyIndex = family,
        .queueCount = 1,
        .pQueuePriorities = &priority,
    };
    const VkDeviceCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
        .queueCreateInfoCount = 1,
        .pQueueCreateInfos = &queue,
    };
    own.device = wrapper(gpu, opaque, &info);
    if (!own.device)
        return false;
    fillContext(context, instance, gpu, gipa, family);
    return true;
}

// Reached through the negotiation interface. With no device it returns at once, and the handle is
// cleared after destruction, so a repeated call is harmless. Objects made on the device must be
// gone by then, which is the work of contextDestroy.
void destroyDevice()
{
    if (!own.device)
        return;
    auto destroy = reinterpret_cast<PFN_vkDestroyDevice>(
        own.getInstanceProcAddr(own.instance, "vkDestroyDevice"));
    if (destroy)
        destroy(own.device, nullptr);
    own.device = VK_NULL_HANDLE;
}

// Offered for both "v1" and "refuse"; createDevice itself tells the two apart by the mode.
const retro_hw_render_context_negotiation_interface_vulkan negotiationV1{
    .interface_type = RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN,
    .interface_version = 1,
    .get_application_info = getApplicationInfo,
    .create_device = createDevice,
    .destroy_device = destroyDevice,
};

// Carries both creation functions, so the version 1 entry is there as well as create_device2. The
// null create_instance means the core supplies no instance of its own.
const Zarvo::NegotiationInterfaceV2 negotiationV2{
    .interface_type = RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN,
    .interface_version = 2,
    .get_application_info = getApplicationInfo,
    .create_device = createDevice,
    .destroy_device = destroyDevice,
    .create_instance = nullptr,
    .create_device2 = createDevice2,
};

// Finds the first memory type that is both allowed by the resource and has all the wanted
// properties. Bit i of bits stands for type i: with bits 0b0110, types 1 and 2 are candidates and
// type 0 is passed over even if its properties fit.
uint32_t memoryType(VkPhysicalDevice gpu, uint32_t bits, VkMemoryPropertyFlags wanted)
{
    auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
        vulkan->get_instance_proc_addr(vulkan->instance, "vkGetPhysicalDeviceMemoryProperties"));
    VkPhysicalDeviceMemoryProperties memory{};
    properties(gpu, &memory);
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted)
            return i;
    return 0;
}

// Builds the whole compute pipeline for r.d, stopping at the first failure. Nothing is undone
// here: handles made so far stay in r and the rest stay null, which Vulkan's destroy functions
// accept, so destroyResources can clear up a half-built set.
bool createResources()
{
    const Device &d = r.d;
    // Created at the largest size so that growing the picture needs no new image, only other push
    // constants. The usage flags allow the shader to write it and the frontend to sample it or
    // copy from it.
    const VkImageCreateInfo imageInfo{
        .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
        .imageType = VK_IMAGE_TYPE_2D,
        .format = VK_FORMAT_R8G8B8A8_UNORM,
        .extent = {kMaxWidth, kMaxHeight, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = VK_SAMPLE_COUNT_1_BIT,
        .tiling = VK_IMAGE_TILING_OPTIMAL,
        .usage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT
               | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
        .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
    };
    // Vulkan returns VK_SUCCESS as 0, so any non-zero result, here and in the checks below, is
    // taken as failure.
    if (d.get<PFN_vkCreateImage>("vkCreateImage")(d.device, &imageInfo, nullptr, &r.image))
        return false;
    VkMemoryRequirements needs{};
    d.get<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(d.device, r.image,
                                                                            &needs);
    const VkMemoryAllocateInfo allocation{
        .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
        .allocationSize = needs.size,
        .memoryTypeIndex =
            memoryType(vulkan->gpu, needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT),
    };
    if (d.get<PFN_vkAllocateMemory>("vkAllocateMemory")(d.device, &allocation, nullptr, &r.memory)
        || d.get<PFN_vkBindImageMemory>("vkBindImageMemory")(d.device, r.image, r.memory, 0))
        return false;
    const VkImageViewCreateInfo viewInfo{
        .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
        .image = r.image,
        .viewType = VK_IMAGE_VIEW_TYPE_2D,
        .format = VK_FORMAT_R8G8B8A8_UNORM,
        .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1},
    };
    if (d.get<PFN_vkCreateImageView>("vkCreateImageView")(d.device, &viewInfo, nullptr, &r.view))
        return false;

    const VkDescriptorSetLayoutBinding binding{
        .binding = 0,
        .descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
        .descriptorCount = 1,
        .stageFlags = VK_SHADER_STAGE_COMPUTE_BIT,
    };
    const VkDescriptorSetLayoutCreateInfo layoutInfo{
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
        .bindingCount = 1,
        .pBindings = &binding,
    };
    if (d.get<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(
            d.device, &layoutInfo, nullptr, &r.setLayout))
        return false;
    const VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1};
    const VkDescriptorPoolCreateInfo poolInfo{
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
        .maxSets = 1,
        .poolSizeCount = 1,
        .pPoolSizes = &poolSize,
    };
    if (d.get<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(d.device, &poolInfo, nullptr,
                                                                    &r.pool))
        return false;
    const VkDescriptorSetAllocateInfo setInfo{
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
        .descriptorPool = r.pool,
        .descriptorSetCount = 1,
        .pSetLayouts = &r.setLayout,
    };
    if (d.get<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets")(d.device, &setInfo, &r.set))
        return false;
    // The set is written once and reused for every frame, as the view does not change. It promises
    // the GENERAL layout, so render must bring the image into that layout before each dispatch.
    const VkDescriptorImageInfo target{.imageView = r.view, .imageLayout = VK_IMAGE_LAYOUT_GENERAL};
    const VkWriteDescriptorSet write{
        .sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
        .dstSet = r.set,
        .descriptorCount = 1,
        .descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
        .pImageInfo = &target,
    };
    d.get<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(d.device, 1, &write, 0, nullptr);

    // Two 32-bit integers, 8 bytes: the current picture width and height. The size must match the
    // array render pushes and what the shader reads.
    const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, 2 * sizeof(int32_t)};
    const VkPipelineLayoutCreateInfo pipelineLayoutInfo{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
        .setLayoutCount = 1,
        .pSetLayouts = &r.setLayout,
        .pushConstantRangeCount = 1,
        .pPushConstantRanges = &push,
    };
    if (d.get<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(d.device, &pipelineLayoutInfo,
                                                                    nullptr, &r.pipelineLayout))
        return false;
    const VkShaderModuleCreateInfo shaderInfo{
        .sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
        .codeSize = sizeof(kPatternSpirv),
        .pCode = kPatternSpirv,
    };
    if (d.get<PFN_vkCreateShaderModule>("vkCreateShaderModule")(d.device, &shaderInfo, nullptr,
                                                                &r.shader))
        return false;
    const VkComputePipelineCreateInfo pipelineInfo{
        .sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
        .stage = {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                  .stage = VK_SHADER_STAGE_COMPUTE_BIT,
                  .module = r.shader,
                  .pName = "main"},
        .layout = r.pipelineLayout,
    };
    if (d.get<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(
            d.device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &r.pipeline))
        return false;

    // The reset flag is what permits render to reset one command buffer at a time while other
    // slots may still be in use. The family is that of the frontend's queue, on which these
    // buffers are submitted.
    const VkCommandPoolCreateInfo commandPoolInfo{
        .sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
        .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
        .queueFamilyIndex = vulkan->queue_index,
    };
    if (d.get<PFN_vkCreateCommandPool>("vkCreateCommandPool")(d.device, &commandPoolInfo, nullptr,
                                                              &r.commandPool))
        return false;
    const VkCommandBufferAllocateInfo commandInfo{
        .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
        .commandPool = r.commandPool,
        .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
        .commandBufferCount = kSlots,
    };
    if (d.get<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(d.device, &commandInfo,
                                                                        r.commands))
        return false;
    // Fences start signalled because render waits on a slot's fence before its first submission;
    // an unsignalled one would block that first wait for good.
    const VkFenceCreateInfo fenceInfo{
        .sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO,
        .flags = VK_FENCE_CREATE_SIGNALED_BIT,
    };
    const VkSemaphoreCreateInfo semaphoreInfo{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (d.get<PFN_vkCreateFence>("vkCreateFence")(d.device, &fenceInfo, nullptr, &r.fences[i])
            || d.get<PFN_vkCreateSemaphore>("vkCreateSemaphore")(d.device, &semaphoreInfo, nullptr,
                                                                 &r.rendered[i])
            || d.get<PFN_vkCreateSemaphore>("vkCreateSemaphore")(d.device, &semaphoreInfo, nullptr,
                                                                 &r.released[i]))
            return false;
    }
    return true;
}

// Does nothing when there is no device, so it may follow a failed or skipped contextReset. It uses
// r.d for every lookup, which is why the structure is cleared only at the very end.
void destroyResources()
{
    const Device &d = r.d;
    if (!d.device)
        return;
    // Submitted work may still use the image, fences and semaphores; destroying them before the
    // device is idle would be invalid.
    d.get<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(d.device);
    for (uint32_t i = 0; i < kSlots; ++i) {
        d.get<PFN_vkDestroyFence>("vkDestroyFence")(d.device, r.fences[i], nullptr);
        d.get<PFN_vkDestroySemaphore>("vkDestroySemaphore")(d.device, r.rendered[i], nullptr);
        d.get<PFN_vkDestroySemaphore>("vkDestroySemaphore")(d.device, r.released[i], nullptr);
    }
    // Destroying this pool also frees its command buffers, just as the descriptor pool further
    // down takes the descriptor set with it; neither is freed one by one.
    d.get<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(d.device, r.commandPool, nullptr);
    d.get<PFN_vkDestroyPipeline>("vkDestroyPipeline")(d.device, r.pipeline, nullptr);
    d.get<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d.device, r.shader, nullptr);
    d.get<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d.device, r.pipelineLayout,
                                                                  nullptr);
    d.get<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(d.device, r.pool, nullptr);
    d.get<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(d.device, r.setLayout,
                                                                            nullptr);
    d.get<PFN_vkDestroyImageView>("vkDestroyImageView")(d.device, r.view, nullptr);
    d.get<PFN_vkDestroyImage>("vkDestroyImage")(d.device, r.image, nullptr);
    d.get<PFN_vkFreeMemory>("vkFreeMemory")(d.device, r.memory, nullptr);
    // Besides dropping the dead handles, this clears ready, initialised and releasePending, so a
    // new context starts with an undefined image layout and no semaphore to wait on.
    r = {};
}

// Barrier for the single mip level and layer of r.image. VK_QUEUE_FAMILY_IGNORED on both sides
// means a plain layout change with no transfer between queue families.
VkImageMemoryBarrier layoutChange(VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                                  VkAccessFlags dstAccess)
{
    return {
        .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
        .srcAccessMask = srcAccess,
        .dstAccessMask = dstAccess,
        .oldLayout = from,
        .newLayout = to,
        .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .image = r.image,
        .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1},
    };
}

// One frame: the picture drawn, handed over, and announced.
void render()
{
    const Device &d = r.d;
    // The frontend's index is folded onto the slots: with three slots, index 4 uses slot 1.
    // Everything below with [slot] may be reused only after the wait that follows.
    const uint32_t slot = vulkan->get_sync_index(vulkan->handle) % kSlots;
    const bool handOver = mode == "commands";
    if (handOver)
        vulkan->wait_sync_index(vulkan->handle); // the frontend submits; nothing else tells
    else
        d.get<PFN_vkWaitForFences>("vkWaitForFences")(d.device, 1, &r.fences[slot], VK_TRUE,
                                                      UINT64_MAX);
    const VkCommandBuffer cmd = r.commands[slot];
    d.get<PFN_vkResetCommandBuffer>("vkResetCommandBuffer")(cmd, 0);
    const VkCommandBufferBeginInfo begin{
        .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
        .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT,
    };
    d.get<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cmd, &begin);
    auto barrier = d.get<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier");
    // The first frame starts from UNDEFINED, since a new image has no other valid layout; later
    // frames start from the layout the previous one left. The source access is 0 because the image
    // was last only read, so waiting for those reads to finish is enough.
    const VkImageMemoryBarrier toGeneral = layoutChange(
        r.initialised ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED,
        VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_SHADER_WRITE_BIT);
    barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0,
            nullptr, 0, nullptr, 1, &toGeneral);
    d.get<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cmd, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                      r.pipeline);
    d.get<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
        cmd, VK_PIPELINE_BIND_POINT_COMPUTE, r.pipelineLayout, 0, 1, &r.set, 0, nullptr);
    const int32_t size[2] = {int32_t(kWidth), int32_t(kHeight)};
    d.get<PFN_vkCmdPushConstants>("vkCmdPushConstants")(
        cmd, r.pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(size), size);
    // The group counts come from the full image, 320 / 8 = 40 by 240 / 8 = 30, not from the
    // current picture. They stay the same when the picture grows; the shader learns the picture's
    // size from the push constants.
    d.get<PFN_vkCmdDispatch>("vkCmdDispatch")(cmd, kMaxWidth / 8, kMaxHeight / 8, 1);
    // Makes the shader's writes visible to sampling and copying, and leaves the image in the
    // layout that is announced to the frontend below and expected as the starting point of the
    // next frame.
    const VkImageMemoryBarrier toRead = layoutChange(
        VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
        VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT);
    barrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
            nullptr, 0, nullptr, 1, &toRead);
    d.get<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cmd);
    r.initialised = true;

    const bool semaphores = mode == "semaphores";
    if (handOver) {
        // No submission and no fence in this mode: the frontend submits the buffer, which is why
        // the wait at the top goes through wait_sync_index.
        vulkan->set_command_buffers(vulkan->handle, 1, &cmd);
    } else {
        const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        // Example: the first frame in slot 0 submits with no wait and then hands released[0] over;
        // the next frame in slot 0 finds releasePending[0] set and waits for that signal.
        const bool waitRelease = semaphores && r.releasePending[slot];
        const VkSubmitInfo submit{
            .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
            .waitSemaphoreCount = waitRelease ? 1u : 0u,
            .pWaitSemaphores = &r.released[slot],
            .pWaitDstStageMask = &stage,
            .commandBufferCount = 1,
            .pCommandBuffers = &cmd,
            .signalSemaphoreCount = semaphores ? 1u : 0u,
            .pSignalSemaphores = &r.rendered[slot],
        };
        // Reset only here, with the submission that will signal it again coming next. A fence
        // reset without a submission would leave the next wait on this slot without an end.
        d.get<PFN_vkResetFences>("vkResetFences")(d.device, 1, &r.fences[slot]);
        // The queue is shared with the frontend, and Vulkan requires that submissions to one queue
        // do not overlap between threads. In "thread" mode this call comes from the worker.
        vulkan->lock_queue(vulkan->handle);
        d.get<PFN_vkQueueSubmit>("vkQueueSubmit")(vulkan->queue, 1, &submit, r.fences[slot]);
        vulkan->unlock_queue(vulkan->handle);
    }
    if (semaphores) {
        vulkan->set_signal_semaphore(vulkan->handle, r.released[slot]);
        r.releasePending[slot] = true;
    }
    // create_info repeats the settings of the view made in createResources, so the image, format
    // and range must be kept the same in both places.
    retro_vulkan_image image{
        .image_view = r.view,
        .image_layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
        .create_info = {.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
                        .image = r.image,
                        .viewType = VK_IMAGE_VIEW_TYPE_2D,
                        .format = VK_FORMAT_R8G8B8A8_UNORM,
                        .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}},
    };
    vulkan->set_image(vulkan->handle, &image, semaphores ? 1 : 0,
                      semaphores ? &r.rendered[slot] : nullptr, VK_QUEUE_FAMILY_IGNORED);
}

// Body of the worker: waits for a request, renders one frame, reports it done. Stop is tested
// first, so a frame still wanted at that moment is dropped. The mutex is released during render
// and held again for changing the flags.
void workerLoop()
{
    std::unique_lock lock(worker.mutex);
    for (;;) {
        worker.wake.wait(lock, [] { return worker.frameWanted || worker.stop; });
        if (worker.stop)
            return;
        worker.frameWanted = false;
        lock.unlock();
        render();
        lock.lock();
        worker.frameDone = true;
        worker.wake.notify_all();
    }
}

// Does nothing unless a worker is running, so every mode can call it. The stop flag is set under
// the mutex; otherwise the worker could test it, miss the notification and sleep on while join
// waits.
void stopWorker()
{
    if (!worker.thread.joinable())
        return;
    {
        const std::lock_guard lock(worker.mutex);
        worker.stop = true;
    }
    worker.wake.notify_all();
    worker.thread.join();
    // Cleared after the join so that a worker started by a later contextReset does not quit at
    // once.
    worker.stop = false;
}

// Called by the frontend when its Vulkan context is ready. If the interface is absent or of
// another type, it returns with r.ready unchanged and builds nothing.
void contextReset()
{
    const retro_hw_render_interface *interface = nullptr;
    if (!environment(RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE, &interface)
        || !interface || interface->interface_type != RETRO_HW_RENDER_INTERFACE_VULKAN)
        return;
    vulkan = reinterpret_cast<const retro_hw_render_interface_vulkan *>(interface);
    // Must come before createResources, which reads r.d, and is kept even if that fails, so that
    // destroyResources can still release the parts that were made.
    r.d = {vulkan->device, vulkan->get_device_proc_addr};
    r.ready = createResources();
    // Started last, when all that render uses exists.
    if (r.ready && mode == "thread")
        worker.thread = std::thread(workerLoop);
}

void contextDestroy()
{
    // The worker renders through the interface, which goes with the context.
    stopWorker();
    destroyResources();
}

} // namespace

extern "C" {

RETRO_API void retro_set_environment(retro_environment_t callback)
{
    environment = callback;
}
RETRO_API void retro_set_video_refresh(retro_video_refresh_t callback)
{
    videoRefresh = callback;
}

// Reads the settings that retro_load_game and retro_run depend on, so changes to these variables
// after this call have no effect until the next one.
RETRO_API void retro_init()
{
    const char *wanted = std::getenv("HW_VK_MODE");
    mode = wanted ? wanted : "plain";
    frames = 0;
    const char *grow = std::getenv("HW_VK_GROW_AT");
    growAt = grow ? std::atol(grow) : -1;
    unsigned major = 1, minor = 1, patch = 0;
    // Fields that are not given keep their defaults: "1.3" yields 1.3.0, and text without a
    // leading number leaves 1.1.0.
    if (const char *api = std::getenv("HW_VK_API"))
        std::sscanf(api, "%u.%u.%u", &major, &minor, &patch);
    applicationInfo.apiVersion = VK_MAKE_API_VERSION(0, major, minor, patch);
    kWidth = 160;
    kHeight = 120;
}

RETRO_API void retro_get_system_info(retro_system_info *info)
{
    std::memset(info, 0, sizeof(*info));
    info->library_name = "HwVulkan";
    info->library_version = "1";
    info->valid_extensions = "hwvk";
    info->need_fullpath = true;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info *info)
{
    std::memset(info, 0, sizeof(*info));
    // Reports the current picture size with the fixed maximum. Both picture sizes have the same
    // shape, 160 / 120 = 240 / 180 = 4 / 3, so the aspect ratio needs no change. The sample rate
    // of 0 goes with a core that produces no sound.
    info->geometry = {kWidth, kHeight, kMaxWidth, kMaxHeight, 4.0f / 3.0f};
    info->timing = {60.0, 0.0};
}

RETRO_API long hw_vulkan_frames()
{
    return frames;
}

RETRO_API void retro_run()
{
    // Counted before anything else, so the first call is frame 1 and the comparisons below use
    // numbers from 1 on.
    ++frames;
    // Done before drawing, so the frame numbered growAt is already drawn and announced at the new
    // size. The new size is within the maximum reported earlier, which is why a geometry change is
    // enough.
    if (frames == growAt) {
        kWidth = 240;
        kHeight = 180;
        retro_game_geometry geometry{kWidth, kHeight, kMaxWidth, kMaxHeight, 4.0f / 3.0f};
        environment(RETRO_ENVIRONMENT_SET_GEOMETRY, &geometry);
    }
    // A null picture is libretro's way of saying that the last one should be shown again. "still"
    // draws on frame 1 and comes here from frame 2 on; "silent" comes here from the start, with no
    // earlier picture to repeat.
    if (mode == "silent" || (mode == "still" && frames > 1)) {
        videoRefresh(nullptr, kWidth, kHeight, 0);
        return;
    }
    if (mode == "software") {
        // Rows are 320 pixels apart whatever the picture's width, so the pitch is 320 × 4 = 1280
        // bytes. At 160 × 120 the quadrants split at x = 80 and y = 60: pixel (80, 60) is stored
        // at 60 × 320 + 80 = 19280 and gets 0x606060.
        static uint32_t rows[kMaxWidth * kMaxHeight];
        for (unsigned y = 0; y < kHeight; ++y)
            for (unsigned x = 0; x < kWidth; ++x)
                rows[y * kMaxWidth + x] = y < kHeight / 2 ? (x < kWidth / 2 ? 0x804020 : 0x208040)
                                                          : (x < kWidth / 2 ? 0x402080 : 0x606060);
        videoRefresh(rows, kWidth, kHeight, kMaxWidth * sizeof(uint32_t));
        return;
    }
    if (!r.ready) {
        videoRefresh(nullptr, kWidth, kHeight, 0);
        return;
    }
    static int rendered = 0;
    // The count advances only in this mode, because && stops at the first false operand. Calls one
    // to five go on to draw; from the sixth on the frame is announced as valid although render was
    // not called.
    if (mode == "stops" && ++rendered > 5) {
        videoRefresh(RETRO_HW_FRAME_BUFFER_VALID, kWidth, kHeight, 0);
        return;
    }
    if (mode == "thread") {
        std::unique_lock lock(worker.mutex);
        // Must be cleared before the request: the value left from the previous frame would end the
        // wait below at once, and the frame would be announced before it was drawn.
        worker.frameDone = false;
        worker.frameWanted = true;
        worker.wake.notify_all();
        // Because this thread blocks until the frame is done, the picture size is not changed
        // while the worker reads it.
        worker.wake.wait(lock, [] { return worker.frameDone; });
    } else {
        render();
    }
    // Read for every frame, so that a test can narrow a running game.
    const bool narrow = std::getenv("HW_VK_NARROW") != nullptr;
    // Only the announced width shrinks, 160 to 80 or 240 to 120; the shader has still drawn the
    // full picture.
    videoRefresh(RETRO_HW_FRAME_BUFFER_VALID, narrow ? kWidth / 2 : kWidth, kHeight, 0);
}

// Needs retro_init to have run, for the mode and the API version. The GPU objects are not made
// here but in contextReset, which the frontend calls later through hw.
RETRO_API bool retro_load_game(const retro_game_info *info)
{
    if (!info)
        return false;
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format);
    // Asks for no hardware context, so contextReset is not registered and retro_run must serve
    // this mode before it looks at r.ready.
    if (mode == "software")
        return true;
    hw = {};
    hw.context_type = RETRO_HW_CONTEXT_VULKAN;
    hw.version_major = VK_API_VERSION_MAJOR(applicationInfo.apiVersion);
    hw.version_minor = VK_API_VERSION_MINOR(applicationInfo.apiVersion);
    hw.context_reset = contextReset;
    hw.context_destroy = contextDestroy;
    if (!environment(RETRO_ENVIRONMENT_SET_HW_RENDER, &hw))
        return false;
    // Offered after the render request, since that request tells the frontend which API the
    // interface belongs to. The other modes leave it null and use the frontend's own device.
    const void *negotiation = nullptr;
    if (mode == "v1" || mode == "refuse")
        negotiation = &negotiationV1;
    else if (mode == "v2")
        negotiation = &negotiationV2;
    if (negotiation)
        environment(RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE,
                    const_cast<void *>(negotiation));
    return true;
}
}
