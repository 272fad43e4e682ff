#pragma once

#include <QSize>

#include <vulkan/vulkan.h>

#include <cstdint>

namespace Zarvo {

/// What the SDR-to-HDR shader reads; 24 bytes, laid out as the shader declares them.
struct SdrToHdrPushConstants
{
    float peakBrightness = 400.0f; ///< nits
    float maxOutputNits = 1000.0f; ///< not read by the shader
    float paperWhiteNits = 203.0f;
    uint32_t outputColorSpace = 0; ///< 0: linear scRGB, otherwise HDR10 PQ
    uint32_t imageWidth = 0;       ///< 0: the input image's own size
    uint32_t imageHeight = 0;
};

/// What the HDR-to-SDR shader reads; 24 bytes.
struct HdrToSdrPushConstants
{
    float maxInputNits = 1000.0f; ///< not read by the shader
    float paperWhiteNits = 203.0f;
    uint32_t inputColorSpace = 0; ///< 0: linear scRGB, otherwise HDR10 PQ
    float exposure = 1.0f;
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
};

static_assert(sizeof(SdrToHdrPushConstants) == 24 && sizeof(HdrToSdrPushConstants) == 24);

/// Converts a picture between the SDR and HDR ranges with one of two compute shaders, into an
/// image the presenter then blits. It records commands only; the barriers around them are the
/// caller's. Made and destroyed on the GUI thread, recorded on the render thread.
class ToneMappingPipeline
{
public:
    ToneMappingPipeline() = default;
    ~ToneMappingPipeline();
    ToneMappingPipeline(const ToneMappingPipeline &) = delete;
    ToneMappingPipeline &operator=(const ToneMappingPipeline &) = delete;

    /// True at once when already initialised; a failure leaves nothing behind.
    bool initialize(VkDevice device, PFN_vkGetDeviceProcAddr getDeviceProcAddr);
    bool isInitialized() const { return m_initialized; }
    void destroy();

    /// Points one direction's set at `input` (shader-read-only) and `output` (general).
    void updateDescriptors(VkImageView input, VkImageView output, bool sdrToHdr);
    /// One pass over `size` pixels, in groups of 16 × 16; the images themselves are unused here.
    void dispatchSdrToHdr(VkCommandBuffer commands, VkImage input, VkImageView inputView,
                          VkImage output, VkImageView outputView, const QSize &size,
                          const SdrToHdrPushConstants &constants);
    void dispatchHdrToSdr(VkCommandBuffer commands, VkImage input, VkImageView inputView,
                          VkImage output, VkImageView outputView, const QSize &size,
                          const HdrToSdrPushConstants &constants);

private:
    bool createSampler();
    bool createDescriptorSetLayout();
    bool createPipelineLayout();
    VkShaderModule createShaderModule(const uint32_t *code, size_t bytes);
    bool createComputePipelines();
    bool createDescriptorPool();
    bool allocateDescriptorSets();
    bool canDispatch(VkCommandBuffer commands, VkPipeline pipeline, const char *who) const;
    void dispatch(VkCommandBuffer commands, VkPipeline pipeline, VkDescriptorSet set,
                  const void *constants, const QSize &size);

    VkDevice m_device = VK_NULL_HANDLE; // not owned
    PFN_vkGetDeviceProcAddr m_vkGetDeviceProcAddr = nullptr;
    VkDescriptorSetLayout m_descriptorSetLayout = VK_NULL_HANDLE;
    VkDescriptorPool m_descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet m_descriptorSetSdrToHdr = VK_NULL_HANDLE;
    VkDescriptorSet m_descriptorSetHdrToSdr = VK_NULL_HANDLE;
    VkPipelineLayout m_pipelineLayout = VK_NULL_HANDLE;
    VkPipeline m_sdrToHdrPipeline = VK_NULL_HANDLE;
    VkPipeline m_hdrToSdrPipeline = VK_NULL_HANDLE;
    VkSampler m_sampler = VK_NULL_HANDLE;
    bool m_initialized = false;
    PFN_vkCreateDescriptorSetLayout m_vkCreateDescriptorSetLayout = nullptr;
    PFN_vkDestroyDescriptorSetLayout m_vkDestroyDescriptorSetLayout = nullptr;
    PFN_vkCreatePipelineLayout m_vkCreatePipelineLayout = nullptr;
    PFN_vkDestroyPipelineLayout m_vkDestroyPipelineLayout = nullptr;
    PFN_vkCreateComputePipelines m_vkCreateComputePipelines = nullptr;
    PFN_vkDestroyPipeline m_vkDestroyPipeline = nullptr;
    PFN_vkCreateDescriptorPool m_vkCreateDescriptorPool = nullptr;
    PFN_vkDestroyDescriptorPool m_vkDestroyDescriptorPool = nullptr;
    PFN_vkAllocateDescriptorSets m_vkAllocateDescriptorSets = nullptr;
    PFN_vkUpdateDescriptorSets m_vkUpdateDescriptorSets = nullptr;
    PFN_vkCreateShaderModule m_vkCreateShaderModule = nullptr;
    PFN_vkDestroyShaderModule m_vkDestroyShaderModule = nullptr;
    PFN_vkCreateSampler m_vkCreateSampler = nullptr;
    PFN_vkDestroySampler m_vkDestroySampler = nullptr;
    PFN_vkCmdBindPipeline m_vkCmdBindPipeline = nullptr;
    PFN_vkCmdBindDescriptorSets m_vkCmdBindDescriptorSets = nullptr;
    PFN_vkCmdPushConstants m_vkCmdPushConstants = nullptr;
    PFN_vkCmdDispatch m_vkCmdDispatch = nullptr;
};

} // namespace Zarvo
