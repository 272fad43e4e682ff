/*
 * Converts a frame between SDR and HDR while the presenter records it, going through one
 * intermediate image. recordToneMappedBlit makes all its checks first, then records four steps in
 * a fixed order: barriers, the compute dispatch, a blit of the visible part into the swapchain
 * image, and the return of the source to its old layout. Its answer is false only before the first
 * command is recorded, so the caller can still blit the frame plainly. The intermediate image is
 * shared by all frame slots, which is why waitForFramesInFlight has to succeed before it is
 * touched.
 */
#include "support/LogCategories.h"
#include "video/vulkan/ToneMappingPipeline.h"
#include "video/vulkan/VulkanDeviceManager.h"
#include "video/vulkan/VulkanHdrManager.h"
#include "video/vulkan/VulkanPresenter.h"
#include "video/vulkan/VulkanSwapchainManager.h"

#include <QDebug>

#include <algorithm>

namespace Zarvo {

namespace {

// Five seconds in nanoseconds, the longest a single wait for the frames may hold up the render
// thread.
constexpr uint64_t kFenceTimeoutNs = 5'000'000'000;

// Covers the first mip level and the first layer of a colour image. With both queue families
// ignored, the barrier changes layout and orders access but moves no ownership between queues.
VkImageMemoryBarrier layoutChange(VkImage image, VkImageLayout from, VkImageLayout to,
                                  VkAccessFlags srcAccess, VkAccessFlags dstAccess)
{
    return {
        .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
        .srcAccessMask = srcAccess,
        .dstAccessMask = dstAccess,
        .oldLayout = from,
        .newLayout = to,
        .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .image = image,
        .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1},
    };
}

// Process-wide, for the log lines only: the values last reported.
float g_loggedPeak = 0.0f;
// Each direction remembers its own paper white; one shared value would log a change whenever
// frames of the two kinds alternate.
float g_loggedPaperWhiteToHdr = 0.0f;
float g_loggedPaperWhiteToSdr = 0.0f;

// F must be a pointer type: without a device the answer is null, so callers test the result before
// they call it.
template <typename F>
F resolve(const VulkanDeviceManager *device, const char *name)
{
    return device ? device->deviceFunction<F>(name) : nullptr;
}

} // namespace

// Waits for every slot's fence, the current one included. That fence must therefore not have been
// reset for the new frame yet: a reset fence with no submission behind it would run the wait to
// its timeout and make this return false.
bool VulkanPresenter::waitForFramesInFlight()
{
    // There is one intermediate image and one descriptor set per direction: no earlier frame
    // may still read them when this one rewrites them.
    auto wait = resolve<PFN_vkWaitForFences>(m_deviceManager, "vkWaitForFences");
    if (!wait || m_fences.empty())
        return false;
    return wait(m_deviceManager->vkDevice(), uint32_t(m_fences.size()), m_fences.data(), VK_TRUE,
                kFenceTimeoutNs)
        == VK_SUCCESS;
}

bool VulkanPresenter::recordToneMappedBlit(VkCommandBuffer commands, const FrameInfo &frame,
                                           VkImage target, const VkExtent2D &extent)
{
    ToneMappingPipeline *pipeline = m_hdrManager ? m_hdrManager->toneMappingPipeline() : nullptr;
    if (!pipeline || !pipeline->isInitialized())
        return false;
    // The cheap size test comes first, so an empty frame costs no wait. The wait in turn comes
    // before ensureToneMappingImage, so whatever that does to the shared image happens with no
    // frame in flight.
    if (frame.size.width() < 1 || frame.size.height() < 1 || !waitForFramesInFlight())
        return false;
    if (!m_hdrManager->ensureToneMappingImage(uint32_t(frame.size.width()),
                                              uint32_t(frame.size.height())))
        return false;
    if (!frame.imageView) {
        qCWarning(zarvoVulkan) << "VulkanPresenter::recordToneMappedBlit - no source image view";
        return false;
    }
    auto barrier = resolve<PFN_vkCmdPipelineBarrier>(m_deviceManager, "vkCmdPipelineBarrier");
    auto blit = resolve<PFN_vkCmdBlitImage>(m_deviceManager, "vkCmdBlitImage");
    const VkImage intermediate = m_hdrManager->toneMappingImage();
    const VkImageView intermediateView = m_hdrManager->toneMappingImageView();
    // The last way out with false. From the next barrier on, the command buffer holds commands
    // that a plain blit must not follow.
    if (!barrier || !blit || !intermediate || !intermediateView)
        return false;

    const VkImageLayout from = frame.isExternal ? VK_IMAGE_LAYOUT_UNDEFINED : frame.layout;
    // The intermediate image enters from UNDEFINED, which drops what the previous frame left in
    // it; hence no earlier access has to be named for it.
    const VkImageMemoryBarrier toRead[2] = {
        layoutChange(frame.image, from, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                     VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT
                         | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                     VK_ACCESS_SHADER_READ_BIT),
        layoutChange(intermediate, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                     VK_ACCESS_SHADER_WRITE_BIT),
    };
    barrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0,
            0, nullptr, 0, nullptr, 2, toRead);

    const uint32_t width = uint32_t(frame.size.width());
    const uint32_t height = uint32_t(frame.size.height());
    const float paperWhite = m_hdrManager->paperWhite();
    if (frame.isHdr) {
        HdrToSdrPushConstants constants;
        constants.paperWhiteNits = paperWhite;
        constants.imageWidth = width;
        constants.imageHeight = height;
        if (paperWhite != g_loggedPaperWhiteToSdr) {
            qCDebug(zarvoVulkan) << "VulkanPresenter: HDR->SDR paperWhite changed from"
                                 << g_loggedPaperWhiteToSdr << "to" << paperWhite
                                 << "(m_hdrManager:" << m_hdrManager << ")";
            g_loggedPaperWhiteToSdr = paperWhite;
        }
        pipeline->dispatchHdrToSdr(commands, frame.image, frame.imageView, intermediate,
                                   intermediateView, frame.size, constants);
        // Counts conversions recorded, whether or not the picture ends up visible or the present
        // succeeds.
        ++m_framesMappedToSdr;
    } else {
        SdrToHdrPushConstants constants;
        constants.peakBrightness = m_hdrManager->peakBrightness();
        constants.paperWhiteNits = paperWhite;
        // 1 stands for HDR10 with the PQ curve; every other colour space gives 0.
        constants.outputColorSpace =
            m_swapchainManager->colorSpace() == VK_COLOR_SPACE_HDR10_ST2084_EXT ? 1 : 0;
        constants.imageWidth = width;
        constants.imageHeight = height;
        if (constants.peakBrightness != g_loggedPeak || paperWhite != g_loggedPaperWhiteToHdr) {
            qCDebug(zarvoVulkan) << "VulkanPresenter: SDR->HDR peakBrightness changed from"
                                 << g_loggedPeak << "to" << constants.peakBrightness
                                 << ", paperWhite from" << g_loggedPaperWhiteToHdr << "to"
                                 << paperWhite << "(m_hdrManager:" << m_hdrManager << ")";
            g_loggedPeak = constants.peakBrightness;
            g_loggedPaperWhiteToHdr = paperWhite;
        }
        pipeline->dispatchSdrToHdr(commands, frame.image, frame.imageView, intermediate,
                                   intermediateView, frame.size, constants);
        ++m_framesMappedToHdr;
    }

    // Makes the shader's writes visible to the blit; without it the copy could read pixels not yet
    // written.
    const VkImageMemoryBarrier toCopy =
        layoutChange(intermediate, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                     VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    barrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
            nullptr, 0, nullptr, 1, &toCopy);

    const QSize targetSize(int(extent.width), int(extent.height));
    const QRect rect = calculateDestinationRect(frame.size.width(), frame.size.height());
    const QRect visible = rect.intersected(QRect(QPoint(0, 0), targetSize));
    // An empty overlap skips the blit but not the layout restore below. Inside the branch the
    // rectangle is at least one pixel each way, so the divisions cannot hit zero.
    if (!visible.isEmpty()) {
        logGeometryIfChanged(frame.size, rect, targetSize);
        const double sx = double(frame.size.width()) / rect.width();
        const double sy = double(frame.size.height()) / rect.height();
        // Maps the visible part back to source pixels. A 320x240 frame drawn at (-160, -120) as
        // 1600x1200 on a 1280x960 target has a scale of 0.2, so x runs from 32 to 288 and y from
        // 24 to 216. The end is top plus height because QRect::bottom() is one less.
        int srcY0 = int(std::lround((visible.top() - rect.top()) * sy));
        int srcY1 = int(std::lround((visible.top() + visible.height() - rect.top()) * sy));
        if (frame.isExternal) {
            // GL's rows run bottom-up, and the shader keeps them so.
            srcY0 = frame.size.height() - srcY0;
            // With the numbers above, y now runs from 216 to 24; a blit whose source offsets
            // descend turns the picture over.
            srcY1 = frame.size.height() - srcY1;
        }
        const VkImageBlit region{
            .srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
            .srcOffsets = {{int(std::lround((visible.left() - rect.left()) * sx)), srcY0, 0},
                           {int(std::lround((visible.left() + visible.width() - rect.left()) * sx)),
                            srcY1, 1}},
            .dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
            .dstOffsets = {{visible.left(), visible.top(), 0},
                           {visible.left() + visible.width(), visible.top() + visible.height(), 1}},
        };
        // The target must already be in TRANSFER_DST_OPTIMAL when this is called; no barrier here
        // puts it there.
        blit(commands, intermediate, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target,
             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region,
             m_frame.filter == FilterMode::Nearest ? VK_FILTER_NEAREST : VK_FILTER_LINEAR);
    }

    // The image's owner finds it where it left it.
    if (!frame.isExternal && frame.layout != VK_IMAGE_LAYOUT_UNDEFINED
        && frame.layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
        // UNDEFINED is excluded above because Vulkan forbids it as the new layout of a transition.
        const VkImageMemoryBarrier back =
            layoutChange(frame.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, frame.layout,
                         VK_ACCESS_SHADER_READ_BIT, 0);
        barrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                0, 0, nullptr, 0, nullptr, 1, &back);
    }
    return true;
}

} // namespace Zarvo
