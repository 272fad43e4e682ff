/*
 * Converts images between SDR and HDR with two compute shaders that share one sampler, one
 * descriptor set layout and one pipeline layout, while each direction has its own pipeline and
 * descriptor set. initialize() loads the device functions and builds the objects in dependency
 * order, and destroy() releases them. After that, each dispatch method checks that it can run,
 * points its direction's set at the given views and records the work into the caller's command
 * buffer. Nothing is submitted and no image barrier is recorded here, so layouts and
 * synchronisation belong to the caller.
 */
#include "video/vulkan/ToneMappingPipeline.h"

#include <QDebug>

#include <atomic>
#include <type_traits>

// SPIR-V words compiled from shaders/*.comp at build time.
#include "shaders/hdr_to_sdr.comp.h"
#include "shaders/sdr_to_hdr.comp.h"
#include "support/LogCategories.h"

namespace Zarvo {

namespace {

// dispatch() divides the image size by this. If it differed from the shaders, part of the image
// would stay unprocessed or too many groups would run.
constexpr uint32_t kGroupSize = 16; // the shaders' local size in x and y
// Shared by all instances and limits the debug output in dispatchSdrToHdr(); atomic because
// instances may record on different threads.
std::atomic<int> g_sdrToHdrDispatches{0};

} // namespace

ToneMappingPipeline::~ToneMappingPipeline()
{
    destroy();
}

// Returns true at once if already initialised, without looking at the arguments, so moving to
// another device takes a destroy() first. The device is not owned and must stay valid until
// destroy() has run.
bool ToneMappingPipeline::initialize(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr)
{
    if (m_initialized)
        return true;
    if (!device || !getDeviceProcAddr) {
        qCWarning(zarvoVulkan) << "ToneMappingPipeline::initialize - invalid parameters";
        return false;
    }
    m_device = device;
    m_vkGetDeviceProcAddr = getDeviceProcAddr;
    // Takes the type to cast to from the member it fills. decltype gives a reference here, which
    // has to be stripped before the cast. A function the device lacks ends up as a null pointer.
    const auto load = [this](auto &function, const char *name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
            m_vkGetDeviceProcAddr(m_device, name));
    };
    load(m_vkCreateDescriptorSetLayout, "vkCreateDescriptorSetLayout");
    load(m_vkDestroyDescriptorSetLayout, "vkDestroyDescriptorSetLayout");
    load(m_vkCreatePipelineLayout, "vkCreatePipelineLayout");
    load(m_vkDestroyPipelineLayout, "vkDestroyPipelineLayout");
    load(m_vkCreateComputePipelines, "vkCreateComputePipelines");
    load(m_vkDestroyPipeline, "vkDestroyPipeline");
    load(m_vkCreateDescriptorPool, "vkCreateDescriptorPool");
    load(m_vkDestroyDescriptorPool, "vkDestroyDescriptorPool");
    load(m_vkAllocateDescriptorSets, "vkAllocateDescriptorSets");
    load(m_vkUpdateDescriptorSets, "vkUpdateDescriptorSets");
    load(m_vkCreateShaderModule, "vkCreateShaderModule");
    load(m_vkDestroyShaderModule, "vkDestroyShaderModule");
    load(m_vkCreateSampler, "vkCreateSampler");
    load(m_vkDestroySampler, "vkDestroySampler");
    load(m_vkCmdBindPipeline, "vkCmdBindPipeline");
    load(m_vkCmdBindDescriptorSets, "vkCmdBindDescriptorSets");
    load(m_vkCmdPushConstants, "vkCmdPushConstants");
    load(m_vkCmdDispatch, "vkCmdDispatch");
    // These four are called without a further check by the creation steps. The other functions are
    // tested where they are used.
    if (!m_vkCreateDescriptorSetLayout || !m_vkCreatePipelineLayout || !m_vkCreateComputePipelines
        || !m_vkCreateShaderModule) {
        qCWarning(zarvoVulkan) << "ToneMappingPipeline: Missing required Vulkan functions";
        return false;
    }

    if (!createSampler()) {
        qCWarning(zarvoVulkan) << "ToneMappingPipeline: Failed to create sampler";
        return false;
    }
    // The order matters: the set layout embeds the sampler created above, the pipeline layout
    // needs the set layout, the pipelines need the pipeline layout, and the sets need both the
    // pool and the set layout.
    const std::pair<bool (ToneMappingPipeline::*)(), const char *> steps[] = {
        {&ToneMappingPipeline::createDescriptorSetLayout,
         "ToneMappingPipeline: Failed to create descriptor set layout"},
        {&ToneMappingPipeline::createPipelineLayout,
         "ToneMappingPipeline: Failed to create pipeline layout"},
        {&ToneMappingPipeline::createComputePipelines,
         "ToneMappingPipeline: Failed to create compute pipelines"},
        {&ToneMappingPipeline::createDescriptorPool,
         "ToneMappingPipeline: Failed to create descriptor pool"},
        {&ToneMappingPipeline::allocateDescriptorSets,
         "ToneMappingPipeline: Failed to allocate descriptor sets"},
    };
    for (const auto &[step, warning] : steps) {
        if (!(this->*step)()) {
            qCWarning(zarvoVulkan) << warning;
            // Releases whatever the earlier steps made; handles not yet created are null and are
            // skipped.
            destroy();
            return false;
        }
    }
    // Set after the last step, since canDispatch() takes it as proof that the layouts and sets
    // exist.
    m_initialized = true;
    qCDebug(zarvoVulkan) << "ToneMappingPipeline: Initialized successfully";
    qCDebug(zarvoVulkan) << "  sdrToHdrPipeline:" << m_sdrToHdrPipeline;
    qCDebug(zarvoVulkan) << "  hdrToSdrPipeline:" << m_hdrToSdrPipeline;
    qCDebug(zarvoVulkan) << "  descriptorSetSdrToHdr:" << m_descriptorSetSdrToHdr;
    qCDebug(zarvoVulkan) << "  descriptorSetHdrToSdr:" << m_descriptorSetHdrToSdr;
    qCDebug(zarvoVulkan) << "  sampler:" << m_sampler;
    qCDebug(zarvoVulkan) << "  pipelineLayout:" << m_pipelineLayout;
    return true;
}

bool ToneMappingPipeline::createSampler()
{
    if (!m_vkCreateSampler)
        return false;
    // Fields not set below stay zero, so anisotropy and comparison are off and maxLod is 0, which
    // limits sampling to the base level. Clamping to the edge keeps linear filtering at the border
    // from mixing in pixels of the opposite side.
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = VK_FILTER_LINEAR;
    info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.maxAnisotropy = 1.0f;
    info.compareOp = VK_COMPARE_OP_ALWAYS;
    info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    return m_vkCreateSampler(m_device, &info, nullptr, &m_sampler) == VK_SUCCESS;
}

bool ToneMappingPipeline::createDescriptorSetLayout()
{
    // Binding 0 is the sampled input and binding 1 the storage image written to; the shaders and
    // updateDescriptors() have to use the same numbers. The sampler is immutable, part of the
    // layout itself, so it must exist before this call and outlive the use of the layout.
    const VkDescriptorSetLayoutBinding bindings[] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, &m_sampler},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
    };
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = 2;
    info.pBindings = bindings;
    return m_vkCreateDescriptorSetLayout(m_device, &info, nullptr, &m_descriptorSetLayout)
        == VK_SUCCESS;
}

bool ToneMappingPipeline::createPipelineLayout()
{
    // One range serves both directions, so the HDR to SDR constants must fit into the size of the
    // SDR to HDR struct.
    const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(SdrToHdrPushConstants)};
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = 1;
    info.pSetLayouts = &m_descriptorSetLayout;
    info.pushConstantRangeCount = 1;
    info.pPushConstantRanges = &range;
    return m_vkCreatePipelineLayout(m_device, &info, nullptr, &m_pipelineLayout) == VK_SUCCESS;
}

// The length is in bytes, not in 32-bit words. The caller owns the module returned and destroys
// it; null means failure.
VkShaderModule ToneMappingPipeline::createShaderModule(const uint32_t *code, size_t bytes)
{
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = bytes;
    info.pCode = code;
    VkShaderModule module = VK_NULL_HANDLE;
    if (m_vkCreateShaderModule(m_device, &info, nullptr, &module) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return module;
}

bool ToneMappingPipeline::createComputePipelines()
{
    const VkShaderModule sdrToHdr =
        createShaderModule(sdr_to_hdr_comp_spv, sizeof(sdr_to_hdr_comp_spv));
    if (!sdrToHdr) {
        qCWarning(zarvoVulkan) << "ToneMappingPipeline: Failed to create SDR->HDR shader module";
        return false;
    }
    const VkShaderModule hdrToSdr =
        createShaderModule(hdr_to_sdr_comp_spv, sizeof(hdr_to_sdr_comp_spv));
    if (!hdrToSdr) {
        qCWarning(zarvoVulkan) << "ToneMappingPipeline: Failed to create HDR->SDR shader module";
        // The second module failed, so the first has to be released here: modules are locals that
        // destroy() does not know.
        if (m_vkDestroyShaderModule)
            m_vkDestroyShaderModule(m_device, sdrToHdr, nullptr);
        return false;
    }
    VkComputePipelineCreateInfo infos[2]{};
    // The order fixes the meaning of the results: index 0 is SDR to HDR and index 1 is HDR to SDR,
    // as the assignments after the call expect.
    const VkShaderModule modules[2] = {sdrToHdr, hdrToSdr};
    for (int i = 0; i < 2; ++i) {
        infos[i].sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        infos[i].stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                          nullptr,
                          0,
                          VK_SHADER_STAGE_COMPUTE_BIT,
                          modules[i],
                          "main",
                          nullptr};
        infos[i].layout = m_pipelineLayout;
    }
    VkPipeline pipelines[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    const VkResult result =
        m_vkCreateComputePipelines(m_device, VK_NULL_HANDLE, 2, infos, nullptr, pipelines);
    // Modules are needed only while pipelines are being created, so they go whether or not the
    // creation succeeded.
    if (m_vkDestroyShaderModule) {
        m_vkDestroyShaderModule(m_device, sdrToHdr, nullptr);
        m_vkDestroyShaderModule(m_device, hdrToSdr, nullptr);
    }
    // Stored before the result is checked. If just one pipeline failed, Vulkan returns null for it
    // and a valid handle for the other, which destroy() can then release.
    m_sdrToHdrPipeline = pipelines[0];
    m_hdrToSdrPipeline = pipelines[1];
    return result == VK_SUCCESS;
}

bool ToneMappingPipeline::createDescriptorPool()
{
    if (!m_vkCreateDescriptorPool)
        return false;
    // Two sets with one descriptor of each type make two of each. A further set would need larger
    // counts here and a higher maxSets.
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 2},
    };
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    info.maxSets = 2;
    info.poolSizeCount = 2;
    info.pPoolSizes = sizes;
    return m_vkCreateDescriptorPool(m_device, &info, nullptr, &m_descriptorPool) == VK_SUCCESS;
}

bool ToneMappingPipeline::allocateDescriptorSets()
{
    if (!m_vkAllocateDescriptorSets)
        return false;
    // Vulkan reads one layout per set, so the shared layout is listed twice.
    const VkDescriptorSetLayout layouts[2] = {m_descriptorSetLayout, m_descriptorSetLayout};
    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    info.descriptorPool = m_descriptorPool;
    info.descriptorSetCount = 2;
    info.pSetLayouts = layouts;
    // Kept local until the call has succeeded, so the members never take over handles from a
    // failed allocation.
    VkDescriptorSet sets[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    if (m_vkAllocateDescriptorSets(m_device, &info, sets) != VK_SUCCESS)
        return false;
    m_descriptorSetSdrToHdr = sets[0];
    m_descriptorSetHdrToSdr = sets[1];
    return true;
}

// Points one direction's set at a new pair of views. Each direction has a single set that is
// rewritten at every dispatch, so Vulkan requires that earlier GPU work using the set has finished
// by then.
void ToneMappingPipeline::updateDescriptors(VkImageView input, VkImageView output, bool sdrToHdr)
{
    if (!m_vkUpdateDescriptorSets) {
        qCWarning(zarvoVulkan)
            << "ToneMappingPipeline::updateDescriptors - m_vkUpdateDescriptorSets is null";
        return;
    }
    const VkDescriptorSet set = sdrToHdr ? m_descriptorSetSdrToHdr : m_descriptorSetHdrToSdr;
    if (!set) {
        qCWarning(zarvoVulkan)
            << "ToneMappingPipeline::updateDescriptors - target descriptor set is null";
        return;
    }
    // The layouts named here are promises: when the dispatch runs, the input has to be in
    // SHADER_READ_ONLY_OPTIMAL and the output in GENERAL. The binding has an immutable sampler, so
    // Vulkan ignores the sampler given in this write.
    const VkDescriptorImageInfo source{m_sampler, input, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo target{VK_NULL_HANDLE, output, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet writes[2]{};
    writes[0] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,    nullptr, set,     0,      0, 1,
                 VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &source, nullptr, nullptr};
    writes[1] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set,     1,      0, 1,
                 VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,       &target, nullptr, nullptr};
    m_vkUpdateDescriptorSets(m_device, 2, writes, 0, nullptr);
}

// Tests everything the dispatch path uses without checking again. The dispatch methods return
// nothing, so on failure the caller sees only the warning and the output image is left unwritten.
bool ToneMappingPipeline::canDispatch(VkCommandBuffer commands, VkPipeline pipeline,
                                      const char *who) const
{
    if (!commands || !m_initialized) {
        qCWarning(zarvoVulkan).nospace()
            << "ToneMappingPipeline::" << who << " - not initialized or no command buffer";
        return false;
    }
    if (!m_vkCmdBindPipeline || !m_vkCmdBindDescriptorSets || !m_vkCmdPushConstants
        || !m_vkCmdDispatch) {
        qCWarning(zarvoVulkan).nospace()
            << "ToneMappingPipeline::" << who << " - missing Vulkan function pointers";
        return false;
    }
    if (!pipeline) {
        qCWarning(zarvoVulkan).nospace() << "ToneMappingPipeline::" << who << " - pipeline is null";
        return false;
    }
    return true;
}

// Records the bindings, the constants and the dispatch itself. canDispatch() must have passed, as
// the function pointers are called unchecked.
void ToneMappingPipeline::dispatch(VkCommandBuffer commands, VkPipeline pipeline,
                                   VkDescriptorSet set, const void *constants, const QSize &size)
{
    m_vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    m_vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, m_pipelineLayout, 0, 1,
                              &set, 0, nullptr);
    // Pushes 24 bytes for either direction, so both constant structs must hold that many and the
    // range in createPipelineLayout() must cover them.
    m_vkCmdPushConstants(commands, m_pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 24, constants);
    // A default QSize is -1 by -1; clamping it to 0 gives zero groups, which does nothing, where
    // the plain cast would give a huge count.
    const uint32_t width = uint32_t(std::max(0, size.width()));
    const uint32_t height = uint32_t(std::max(0, size.height()));
    // Rounds up so that a partial group at the edge is covered. For 1920x1080 this gives 1935 / 16
    // = 120 by 1095 / 16 = 68 groups; 68 groups span 1088 rows, 8 more than the image has, while
    // 67 would reach only 1072.
    m_vkCmdDispatch(commands, (width + kGroupSize - 1) / kGroupSize,
                    (height + kGroupSize - 1) / kGroupSize, 1);
}

// The images themselves are not touched, only their views: the caller records the layout
// transitions before and after.
void ToneMappingPipeline::dispatchSdrToHdr(VkCommandBuffer commands, VkImage, VkImageView inputView,
                                           VkImage, VkImageView outputView, const QSize &size,
                                           const SdrToHdrPushConstants &constants)
{
    if (!canDispatch(commands, m_sdrToHdrPipeline, "dispatchSdrToHdr"))
        return;
    // Has to happen before the set is bound, because changing a bound set would invalidate the
    // command buffer.
    updateDescriptors(inputView, outputView, true);
    // Only the first frames: this runs once a frame.
    if (g_sdrToHdrDispatches.fetch_add(1) < 5) {
        qCDebug(zarvoVulkan)
            << "ToneMappingPipeline::dispatchSdrToHdr - binding pipeline and dispatching";
        qCDebug(zarvoVulkan) << "  commandBuffer:" << commands;
        qCDebug(zarvoVulkan) << "  pipeline:" << m_sdrToHdrPipeline;
        qCDebug(zarvoVulkan) << "  pipelineLayout:" << m_pipelineLayout;
        qCDebug(zarvoVulkan) << "  descriptorSet:" << m_descriptorSetSdrToHdr;
    }
    dispatch(commands, m_sdrToHdrPipeline, m_descriptorSetSdrToHdr, &constants, size);
}

// Same path as dispatchSdrToHdr() with the other pipeline and set, and with no debug output.
void ToneMappingPipeline::dispatchHdrToSdr(VkCommandBuffer commands, VkImage, VkImageView inputView,
                                           VkImage, VkImageView outputView, const QSize &size,
                                           const HdrToSdrPushConstants &constants)
{
    if (!canDispatch(commands, m_hdrToSdrPipeline, "dispatchHdrToSdr"))
        return;
    updateDescriptors(inputView, outputView, false);
    dispatch(commands, m_hdrToSdrPipeline, m_descriptorSetHdrToSdr, &constants, size);
}

// Does not wait for the GPU, so the caller makes sure that no submitted work still uses these
// objects. A second call finds null handles and releases nothing. The device and the function
// pointers are kept, and initialize() sets them again when it next runs.
void ToneMappingPipeline::destroy()
{
    if (m_device) {
        if (m_sdrToHdrPipeline && m_vkDestroyPipeline)
            m_vkDestroyPipeline(m_device, m_sdrToHdrPipeline, nullptr);
        if (m_hdrToSdrPipeline && m_vkDestroyPipeline)
            m_vkDestroyPipeline(m_device, m_hdrToSdrPipeline, nullptr);
        if (m_pipelineLayout && m_vkDestroyPipelineLayout)
            m_vkDestroyPipelineLayout(m_device, m_pipelineLayout, nullptr);
        // The pool frees both sets with it.
        if (m_descriptorPool && m_vkDestroyDescriptorPool)
            m_vkDestroyDescriptorPool(m_device, m_descriptorPool, nullptr);
        if (m_descriptorSetLayout && m_vkDestroyDescriptorSetLayout)
            m_vkDestroyDescriptorSetLayout(m_device, m_descriptorSetLayout, nullptr);
        if (m_sampler && m_vkDestroySampler)
            m_vkDestroySampler(m_device, m_sampler, nullptr);
    }
    // Clearing the handles and the flag makes canDispatch() refuse further work and lets
    // initialize() build everything anew.
    m_sdrToHdrPipeline = m_hdrToSdrPipeline = VK_NULL_HANDLE;
    m_pipelineLayout = VK_NULL_HANDLE;
    m_descriptorPool = VK_NULL_HANDLE;
    m_descriptorSetLayout = VK_NULL_HANDLE;
    m_sampler = VK_NULL_HANDLE;
    m_descriptorSetSdrToHdr = m_descriptorSetHdrToSdr = VK_NULL_HANDLE;
    m_initialized = false;
}

} // namespace Zarvo
