/*
 * Records, submits and presents one already acquired swapchain image per call. A picture and a
 * clear frame share one path through presentImage: wait for the image's fence, record the clear,
 * the picture and the layout changes, then pass the command buffer to submitAndPresent. Command
 * buffers and fences are chosen by the acquired image's index, semaphores by the frame slot. The
 * display settings sit behind a mutex and are copied into m_frame at the start of each frame, and
 * the geometry, clear and blit code reads that copy. A lost device is remembered in m_deviceLost.
 */
#include "video/vulkan/VulkanPresenter.h"

#include "support/LogCategories.h"
#include "video/PictureFit.h"
#include "video/vulkan/ToneMappingPipeline.h"
#include "video/vulkan/VulkanDeviceManager.h"
#include "video/vulkan/VulkanHdrManager.h"
#include "video/vulkan/VulkanSwapchainManager.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace Zarvo {

namespace {

// Vulkan takes fence timeouts in nanoseconds, so this is 5 seconds. The timeout warnings spell out
// the same figure and have to change with it.
constexpr uint64_t kFenceTimeoutNs = 5'000'000'000;
// One mip level and one array layer, used for barriers and clears alike.
constexpr VkImageSubresourceRange kWholeColour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};

// The ignored queue families mean that no ownership transfer takes place. An old layout of
// UNDEFINED lets the driver drop the contents, while equal layouts on both sides leave a pure
// ordering of memory accesses, as after the bars are cleared.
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
        .subresourceRange = kWholeColour,
    };
}

} // namespace

// Works from its arguments alone, so a placement can be worked out without a swapchain or a frame
// in progress.
QRect VulkanPresenter::destinationRectFor(int srcW, int srcH, int dstW, int dstH, float aspect,
                                          ScalingMode mode)
{
    return fitPicture(QSize(srcW, srcH), QSize(dstW, dstH), mode, aspect);
}

// Aspect and scaling come from m_frame, not from the live settings, so a setter called in the
// middle of a frame does not move the picture until the next one. Without a swapchain manager the
// source size is returned at the origin, unscaled.
QRect VulkanPresenter::calculateDestinationRect(int srcW, int srcH) const
{
    if (!m_swapchainManager)
        return QRect(0, 0, srcW, srcH);
    const VkExtent2D extent = m_swapchainManager->extent();
    return destinationRectFor(srcW, srcH, int(extent.width), int(extent.height), m_frame.aspect,
                              m_frame.scaling);
}

// Gives null when there is no device manager, so a caller has to check the pointer before
// recording with it.
template <typename F>
F VulkanPresenter::deviceFunction(const char *name) const
{
    return m_deviceManager ? m_deviceManager->deviceFunction<F>(name) : nullptr;
}

VulkanPresenter::VulkanPresenter(QObject *parent)
    : QObject(parent)
{
}

VulkanPresenter::~VulkanPresenter()
{
    reset();
}

// Only the pointer to the mutex is kept, so the mutex must outlive its use here. submitAndPresent
// locks it without a null check, so both values have to be set before the first frame.
void VulkanPresenter::setQueue(VkQueue queue, std::mutex *queueMutex)
{
    m_queue = queue;
    m_queueMutex = queueMutex;
}

// Forgets the frame position and the logged geometry only. The display settings, the
// presented-frame counts and m_deviceLost keep their values.
void VulkanPresenter::reset()
{
    m_currentFrame = 0;
    m_currentSwapchainIndex = 0;
    // A new swapchain says where its first picture lands, even where the last one stood.
    m_loggedSourceSize = QSize();
    // recordBlit returns early on an empty rectangle, so this value never equals one it logs. The
    // next picture blitted there therefore gets its log line and its pictureRectChanged signal.
    m_loggedDestRect = QRect();
    m_loggedExtent = QSize();
}

void VulkanPresenter::advanceFrame()
{
    // The zero check also guards the modulo below. With 3 frames the index runs 0, 1, 2, 0.
    if (!m_swapchainManager || m_swapchainManager->frameCount() == 0)
        return;
    m_currentFrame = (m_currentFrame + 1) % m_swapchainManager->frameCount();
}

// Expects the target in TRANSFER_DST_OPTIMAL, as presentImage leaves it, and keeps it there. An
// early return records nothing, so the target keeps what was put there before.
void VulkanPresenter::recordBlit(VkCommandBuffer commands, const FrameInfo &frame, VkImage target,
                                 const VkExtent2D &extent)
{
    auto barrier = deviceFunction<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier");
    auto blit = deviceFunction<PFN_vkCmdBlitImage>("vkCmdBlitImage");
    if (!barrier || !blit)
        return;
    const QSize targetSize(int(extent.width), int(extent.height));
    // With useSwapchainExtent set, the image is taken to be as large as the swapchain and
    // frame.size is ignored.
    const QSize source = frame.useSwapchainExtent ? targetSize : frame.size;
    const QRect rect = calculateDestinationRect(source.width(), source.height());
    // Nothing to read from, or no room to show it: the bars alone.
    if (source.width() < 1 || source.height() < 1 || rect.isEmpty())
        return;

    logGeometryIfChanged(source, rect, targetSize);

    const VkImageLayout from = frame.isExternal ? VK_IMAGE_LAYOUT_UNDEFINED : frame.layout;
    // Whatever wrote the picture last (a render pass, a shader, a copy, another API) must be
    // done and visible before the blit reads it.
    const VkAccessFlags written = VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT
                                | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    const VkImageMemoryBarrier toSource =
        layoutChange(frame.image, from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, written,
                     VK_ACCESS_TRANSFER_READ_BIT);
    barrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
            nullptr, 0, nullptr, 1, &toSource);

    // The part of the picture inside the target: an integer scale may reach past its edges.
    const QRect visible = rect.intersected(QRect(QPoint(0, 0), targetSize));
    // Source pixels per target pixel. The rectangle is known not to be empty here, so neither
    // division is by zero.
    const double sx = double(source.width()) / rect.width();
    const double sy = double(source.height()) / rect.height();
    // Maps the visible edges back into the picture. A 320x240 source drawn 1280x960 with its top
    // at -120 on a 1280x720 target has sy = 0.25, so srcY0 is (0 + 120) * 0.25 = 30 and srcY1 is
    // (720 + 120) * 0.25 = 210: 180 source rows fill the 720 target rows.
    int srcX0 = int(std::lround((visible.left() - rect.left()) * sx));
    // Blit offsets end one past the last pixel. QRect::right() is left + width - 1, so the end is
    // added up from left and width instead.
    int srcX1 = int(std::lround((visible.left() + visible.width() - rect.left()) * sx));
    int srcY0 = int(std::lround((visible.top() - rect.top()) * sy));
    int srcY1 = int(std::lround((visible.top() + visible.height() - rect.top()) * sy));
    if (frame.isExternal) {
        // GL's rows run bottom-up.
        srcY0 = source.height() - srcY0;
        // Both ends are mirrored, so srcY0 ends up below srcY1 in the image and the blit flips the
        // picture. With 240 rows, 30 to 210 becomes 210 to 30.
        srcY1 = source.height() - srcY1;
    }
    // Vulkan wants blit offsets to lie inside the image, which is why the clipped rectangle is
    // used and the source is cut to match. The depth runs from 0 to 1 because the images are
    // two-dimensional.
    const VkImageBlit region{
        .srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
        .srcOffsets = {{srcX0, srcY0, 0}, {srcX1, srcY1, 1}},
        .dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
        .dstOffsets = {{visible.left(), visible.top(), 0},
                       {visible.left() + visible.width(), visible.top() + visible.height(), 1}},
    };
    blit(commands, frame.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target,
         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region,
         m_frame.filter == FilterMode::Nearest ? VK_FILTER_NEAREST : VK_FILTER_LINEAR);

    // The image's owner finds it where it left it.
    if (!frame.isExternal && frame.layout != VK_IMAGE_LAYOUT_UNDEFINED) {
        // Vulkan does not accept UNDEFINED as a new layout, so a frame that gave it is left in
        // TRANSFER_SRC_OPTIMAL, and so is an external image.
        const VkImageMemoryBarrier back =
            layoutChange(frame.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, frame.layout,
                         VK_ACCESS_TRANSFER_READ_BIT, 0);
        barrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                nullptr, 0, nullptr, 1, &back);
    }
}

bool VulkanPresenter::present(const FrameInfo &frame, const FrameSyncInfo &sync)
{
    return presentImage(frame, sync, false);
}

// Shows the letterbox colour alone. An image that was acquired must still go through submission
// and presentation, or the swapchain would not get it back.
bool VulkanPresenter::presentClearFrame(const FrameSyncInfo &sync)
{
    // Cleared here too, because the returns below come before presentImage gets to do it.
    m_lastFrameSubmitted = false;
    if (!m_deviceManager || !m_swapchainManager)
        return false;
    // Nothing was acquired, so there is nothing to give back.
    if (!sync.preAcquired || sync.acquiredIndex == UINT32_MAX)
        return true;
    // The empty FrameInfo is never drawn from, since the clear flag skips recordPicture.
    return presentImage(FrameInfo{}, sync, true);
}

bool VulkanPresenter::presentImage(const FrameInfo &frame, const FrameSyncInfo &sync,
                                   bool clearFrame)
{
    // The clear frame fails silently where a picture's frame says why.
    const auto warn = [clearFrame](const char *text) {
        // The text is dropped for a clear frame, but false is returned either way, so a check can
        // log and leave in one statement.
        if (!clearFrame)
            qCWarning(zarvoVulkan) << text;
        return false;
    };
    // Cleared before the first check, so that a frame which fails early does not keep the previous
    // frame's true.
    m_lastFrameSubmitted = false;
    // The player may change these while the frame is recorded; it is drawn with one set.
    m_frame = settings();
    if (!m_deviceManager || !m_swapchainManager)
        return warn("VulkanPresenter::present - not initialized");
    if (!m_deviceManager->vkDevice() || !m_swapchainManager->swapchain())
        return false;
    if (m_commandBuffers.empty() || m_fences.empty())
        return warn("VulkanPresenter::present - no command buffers or fences");
    auto wait = deviceFunction<PFN_vkWaitForFences>("vkWaitForFences");
    auto reset = deviceFunction<PFN_vkResetFences>("vkResetFences");
    auto begin = deviceFunction<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer");
    auto end = deviceFunction<PFN_vkEndCommandBuffer>("vkEndCommandBuffer");
    auto barrier = deviceFunction<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier");
    auto blit = deviceFunction<PFN_vkCmdBlitImage>("vkCmdBlitImage");
    auto clear = deviceFunction<PFN_vkCmdClearColorImage>("vkCmdClearColorImage");
    auto submit = deviceFunction<PFN_vkQueueSubmit>("vkQueueSubmit");
    auto presentImage = deviceFunction<PFN_vkQueuePresentKHR>("vkQueuePresentKHR");
    // Checked before anything is recorded, so a missing function ends the frame with the command
    // buffer untouched. A clear frame does no blit and does not ask for that function.
    if (!reset || !begin || !end || !barrier || !clear || !submit || !presentImage
        || (!clearFrame && (!wait || !blit)))
        return warn("VulkanPresenter::present - missing Vulkan functions");
    // Limits the detailed log to the first kTracedFrames attempts that get this far. Clear frames
    // use up the count too, although they write no trace lines.
    const bool traced = m_tracedFrames < kTracedFrames;
    if (traced)
        ++m_tracedFrames;
    // UINT32_MAX stands for no slot given. The slot should be the one the image was acquired with,
    // because the available semaphore looked up below has to be the one that acquisition signals.
    uint32_t slot = sync.frameIndex;
    if (slot == UINT32_MAX) {
        warn("VulkanPresenter::present - frameIndex not provided, using swapchain manager (may "
             "cause sync issues)");
        slot = m_swapchainManager->currentFrame();
    }
    // Slot and image index are independent: slot 1 may well carry image 2. The slot chooses these
    // two semaphores, and the acquired index chooses the command buffer, the fence and the target
    // image.
    const VkSemaphore available = m_swapchainManager->imageAvailableSemaphore(slot);
    const VkSemaphore finished = m_swapchainManager->renderFinishedSemaphore(slot);
    if (traced && !clearFrame)
        qCDebug(zarvoVulkan) << "VulkanPresenter::present - using frameIndex:" << slot
                             << "imageAvailableSem:" << static_cast<const void *>(available)
                             << "renderFinishedSem:" << static_cast<const void *>(finished);
    if (!available || !finished)
        return warn("VulkanPresenter::present - sync objects not available");
    if (!sync.preAcquired || sync.acquiredIndex == UINT32_MAX)
        return warn("VulkanPresenter::present - image must be pre-acquired");
    const uint32_t index = sync.acquiredIndex;
    if (!clearFrame)
        m_currentSwapchainIndex = index;
    if (index >= m_commandBuffers.size()) {
        if (!clearFrame)
            qCWarning(zarvoVulkan) << "VulkanPresenter::present - invalid image index:" << index;
        return false;
    }
    const VkDevice device = m_deviceManager->vkDevice();
    // The command buffer for this image may still be running from its last submission, and it must
    // not be recorded again until that has finished.
    if (index < m_fences.size() && m_fences[index] && wait) {
        if (traced && !clearFrame)
            qCDebug(zarvoVulkan) << "VulkanPresenter::present - waiting for fence[" << index
                                 << "], currentFrame:" << slot;
        const VkResult waited = wait(device, 1, &m_fences[index], VK_TRUE, kFenceTimeoutNs);
        // A timeout fails this frame only. m_deviceLost is left alone, since the GPU may still
        // catch up.
        if (waited == VK_TIMEOUT) {
            if (clearFrame)
                qCWarning(zarvoVulkan)
                    << "VulkanPresenter::presentClearFrame - fence wait timeout (5 seconds)";
            else
                qCWarning(zarvoVulkan)
                    << "VulkanPresenter::present - fence wait timeout (5 seconds) - GPU may "
                       "be hung";
            return false;
        }
        if (waited == VK_ERROR_DEVICE_LOST) {
            if (clearFrame) {
                qCCritical(zarvoVulkan)
                    << "VulkanPresenter::presentClearFrame - VK_ERROR_DEVICE_LOST during "
                       "fence wait";
            } else {
                qCCritical(zarvoVulkan)
                    << "VulkanPresenter::present - VK_ERROR_DEVICE_LOST during fence wait";
                qCCritical(zarvoVulkan) << "  This usually indicates a GPU hang or driver crash";
            }
            m_deviceLost = true;
            return false;
        }
        if (waited != VK_SUCCESS) {
            if (!clearFrame)
                qCWarning(zarvoVulkan) << "VulkanPresenter::present - fence wait failed:" << waited;
            return false;
        }
        // The fence is reset just before the submission that signals it again, so that no
        // failure on the way leaves it unsignalled for the next frame on this image.
        if (traced && !clearFrame)
            qCDebug(zarvoVulkan) << "VulkanPresenter::present - fence wait done, fence reset";
    }
    const std::vector<VkImage> &images = m_swapchainManager->swapchainImages();
    if (index >= images.size())
        return warn("VulkanPresenter::present - invalid swapchain image index");
    const VkImage target = images[index];
    const VkCommandBuffer commands = m_commandBuffers[index];
    const VkCommandBufferBeginInfo beginInfo{
        .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
        .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT,
    };
    begin(commands, &beginInfo);
    // Starting from UNDEFINED gives up the image's old contents, so pixels that are neither
    // cleared nor drawn below have no defined value. A scaling mode that leaves bars therefore
    // depends on the clear.
    const VkImageMemoryBarrier toDestination =
        layoutChange(target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                     VK_ACCESS_TRANSFER_WRITE_BIT);
    barrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
            nullptr, 0, nullptr, 1, &toDestination);
    // A clear frame is the bars everywhere, whatever the scaling.
    if (clearFrame || m_frame.scaling != ScalingMode::Stretch) {
        const QColor &bars = m_frame.letterbox;
        // QColor gives each channel as 0 to 1, so a red of 255 becomes 1.0. The bars do not pass
        // through tone mapping.
        const VkClearColorValue colour{
            {float(bars.redF()), float(bars.greenF()), float(bars.blueF()), float(bars.alphaF())}};
        clear(commands, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &kWholeColour);
        // The layout stays the same. The barrier only makes the clear finish before the picture is
        // written, as otherwise the two transfer writes could land in either order and bars could
        // cover the picture.
        const VkImageMemoryBarrier cleared = layoutChange(
            target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
        barrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                nullptr, 0, nullptr, 1, &cleared);
    }
    // A frame without an image records no picture but is still submitted and presented, so the
    // acquired image goes back to the swapchain.
    if (frame.image && !clearFrame)
        recordPicture(commands, frame, target);
    // No destination access is named, because presentation is ordered by the render-finished
    // semaphore and not by a later command on this queue.
    const VkImageMemoryBarrier toPresent =
        layoutChange(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                     VK_ACCESS_TRANSFER_WRITE_BIT, 0);
    barrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0,
            nullptr, 0, nullptr, 1, &toPresent);
    end(commands);
    return submitAndPresent(commands, index, slot, sync, clearFrame, traced);
}

// Chooses between the tone-mapped and the direct blit. Conversion is wanted when the ranges
// differ, for example an HDR frame while the output is not HDR, and it is tried only with an
// initialized pipeline.
void VulkanPresenter::recordPicture(VkCommandBuffer commands, const FrameInfo &frame,
                                    VkImage target)
{
    ToneMappingPipeline *pipeline = m_hdrManager ? m_hdrManager->toneMappingPipeline() : nullptr;
    const bool needed = m_hdrManager && m_hdrManager->needsToneMapping(frame.isHdr);
    const bool initialized = pipeline && pipeline->isInitialized();
    const bool apply = needed && pipeline && initialized;
    // Static, so the line is logged once for all presenters together, whereas the fallback warning
    // below is kept per presenter.
    static bool pathLogged = false;
    if (!pathLogged) {
        pathLogged = true;
        qCDebug(zarvoVulkan) << "VulkanPresenter::present - needsToneMapping:" << needed
                             << "pipeline:" << static_cast<const void *>(pipeline)
                             << "initialized:" << initialized << "=> applyToneMapping:" << apply;
    }
    const VkExtent2D extent = m_swapchainManager->extent();
    // True means the picture is done. False goes on to the direct blit, which copies the picture
    // without converting its range.
    if (apply && recordToneMappedBlit(commands, frame, target, extent))
        return;
    // Once: a conversion that cannot be recorded now fails the same way every frame.
    if (apply && !m_toneMappingFallbackLogged) {
        qCWarning(zarvoVulkan)
            << "VulkanPresenter: recordToneMappedBlit failed, falling back to direct blit";
        m_toneMappingFallbackLogged = true;
    }
    // Also reached without a warning when conversion is wanted but the pipeline is absent or not
    // initialized.
    recordBlit(commands, frame, target, extent);
}

// Returns a copy made under the lock, so the caller can read all the fields without holding it and
// never sees half of a change.
VulkanPresenter::DisplaySettings VulkanPresenter::settings() const
{
    const std::lock_guard lock(m_settingsMutex);
    return m_settings;
}

// Like the other setters, it changes m_settings only. A frame being recorded keeps its copy, and
// the next one picks up the new value.
void VulkanPresenter::setScalingMode(ScalingMode mode)
{
    const std::lock_guard lock(m_settingsMutex);
    m_settings.scaling = mode;
}

// Nearest selects the nearest filter for the direct blit; any other mode gives linear.
void VulkanPresenter::setFilterMode(FilterMode mode)
{
    const std::lock_guard lock(m_settingsMutex);
    m_settings.filter = mode;
}

// Seen around the picture in every mode but Stretch, and over the whole image in a clear frame.
void VulkanPresenter::setLetterboxColor(const QColor &color)
{
    const std::lock_guard lock(m_settingsMutex);
    m_settings.letterbox = color;
}

// Stored as given. It reaches the fitting code through m_frame when the next picture is placed.
void VulkanPresenter::setGameAspectRatio(float ratio)
{
    const std::lock_guard lock(m_settingsMutex);
    m_settings.aspect = ratio;
}

// Submits the recorded commands and queues the image for presentation. False means that one of the
// two failed; m_lastFrameSubmitted tells which, as it is true once the submission was accepted.
bool VulkanPresenter::submitAndPresent(VkCommandBuffer commands, uint32_t imageIndex, uint32_t slot,
                                       const FrameSyncInfo &sync, bool clearFrame, bool traced)
{
    const char *who =
        clearFrame ? "VulkanPresenter::presentClearFrame" : "VulkanPresenter::present";
    traced = traced && !clearFrame;
    // presentImage has already refused the frame if this function is missing, so it is not checked
    // again.
    auto presentImage = deviceFunction<PFN_vkQueuePresentKHR>("vkQueuePresentKHR");
    std::vector<VkSemaphore> waits{m_swapchainManager->imageAvailableSemaphore(slot)};
    // The swapchain's own semaphore has to stay first, because the presentation below waits on the
    // front of this list. The frame's optional one is added behind it for its owner to wait on.
    std::vector<VkSemaphore> signalList{m_swapchainManager->renderFinishedSemaphore(slot)};
    // The core's semaphores belong to its picture; a clear frame shows none.
    if (!clearFrame) {
        waits.insert(waits.end(), sync.waitSemaphores.begin(), sync.waitSemaphores.end());
        if (sync.signalSemaphore)
            signalList.push_back(sync.signalSemaphore);
    }
    // Vulkan reads one stage per wait semaphore, so this is sized after the insertions: a picture
    // with 2 semaphores of its own has 3 waits and 3 stages.
    const std::vector<VkPipelineStageFlags> stages(waits.size(), VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkSubmitInfo info{
        .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
        .waitSemaphoreCount = uint32_t(waits.size()),
        .pWaitSemaphores = waits.data(),
        .pWaitDstStageMask = stages.data(),
        .commandBufferCount = 1,
        .pCommandBuffers = &commands,
        .signalSemaphoreCount = uint32_t(signalList.size()),
        .pSignalSemaphores = signalList.data(),
    };
    // A separate presentation queue, where set, takes the submission as well as the presentation.
    const VkQueue queue = m_presentationQueue ? m_presentationQueue : m_queue;
    const VkSwapchainKHR swapchain = m_swapchainManager->swapchain();
    const VkSemaphore finished = signalList.front();
    VkResult presented = VK_SUCCESS;
    if (traced)
        qCDebug(zarvoVulkan) << "VulkanPresenter::present - about to lock queue mutex for submit";
    {
        // Vulkan requires that a queue is used by one thread at a time. The lock covers both the
        // submission and the presentation and is released before the presentation result is
        // examined.
        const std::lock_guard lock(*m_queueMutex);
        if (traced)
            qCDebug(zarvoVulkan)
                << "VulkanPresenter::present - queue mutex acquired, calling vkQueueSubmit";
        // A local copy, so that a fence replaced during the submission shows up as a difference
        // from the stored handle.
        VkFence fence = imageIndex < m_fences.size() ? m_fences[imageIndex] : VK_NULL_HANDLE;
        const VkResult submitted = m_submissions.submit(*m_deviceManager, queue, info, fence);
        // Done before the result is checked, because it is a failed submission that brings a new
        // fence, and the failure path returns early.
        if (imageIndex < m_fences.size() && fence != m_fences[imageIndex]) {
            // A refused submission's fence was made again, and the image's next frame waits on
            // the new one, wherever it is waited for.
            m_fences[imageIndex] = fence;
            m_swapchainManager->replaceFence(imageIndex, fence);
        }
        if (submitted != VK_SUCCESS) {
            if (submitted == VK_ERROR_DEVICE_LOST) {
                qCCritical(zarvoVulkan).noquote()
                    << who << "- VK_ERROR_DEVICE_LOST during queue submit";
                if (!clearFrame)
                    qCCritical(zarvoVulkan)
                        << "  This usually indicates a GPU hang, invalid command buffer, "
                           "or driver issue";
                m_deviceLost = true;
            } else {
                qCWarning(zarvoVulkan).noquote() << who << "- submit failed:" << submitted;
            }
            return false;
        }
        if (traced) {
            qCDebug(zarvoVulkan) << "VulkanPresenter::present - vkQueueSubmit succeeded";
            qCDebug(zarvoVulkan)
                << "VulkanPresenter::present - about to call vkQueuePresentKHR, imageIndex:"
                << imageIndex;
        }
        const VkPresentInfoKHR present{
            .sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
            .waitSemaphoreCount = 1,
            .pWaitSemaphores = &finished,
            .swapchainCount = 1,
            .pSwapchains = &swapchain,
            .pImageIndices = &imageIndex,
        };
        // Set before presenting: from here on the GPU owns the command buffer and will signal the
        // semaphores and the fence, even if the presentation itself fails.
        m_lastFrameSubmitted = true;
        presented = presentImage(queue, &present);
        if (traced)
            qCDebug(zarvoVulkan) << "VulkanPresenter::present - vkQueuePresentKHR returned:"
                                 << presented;
    }
    if (presented == VK_ERROR_DEVICE_LOST) {
        qCCritical(zarvoVulkan).noquote() << who << "- VK_ERROR_DEVICE_LOST during present";
        m_deviceLost = true;
        return false;
    }
    // Both results count as success for the caller, but they skip notePresented, so such frames
    // are missing from the frame rate figures.
    if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR)
        return true;
    if (presented != VK_SUCCESS) {
        qCWarning(zarvoVulkan).noquote() << who << "- present failed:" << presented;
        return false;
    }
    // Clear frames are not counted, which keeps the first-frame line and the frame rate about
    // pictures alone.
    if (clearFrame)
        return true;
    if (traced)
        qCDebug(zarvoVulkan) << "VulkanPresenter::present - SUCCESS, exiting";
    notePresented();
    return true;
}

// Compares sizes and position only, so a change of mode or aspect that leaves the rectangle where
// it was logs nothing. The signal is emitted while the frame is still being recorded, before its
// submission.
void VulkanPresenter::logGeometryIfChanged(const QSize &source, const QRect &dest,
                                           const QSize &extent)
{
    if (source == m_loggedSourceSize && dest == m_loggedDestRect && extent == m_loggedExtent)
        return;
    m_loggedSourceSize = source;
    m_loggedDestRect = dest;
    m_loggedExtent = extent;
    qCInfo(zarvoVulkan,
           "VulkanPresenter: source %dx%d -> dest %d,%d %dx%d in swapchain %dx%d (aspect %.4f, "
           "mode %d)",
           source.width(), source.height(), dest.x(), dest.y(), dest.width(), dest.height(),
           extent.width(), extent.height(), double(m_frame.aspect), int(m_frame.scaling));
    emit pictureRectChanged(dest, extent);
}

void VulkanPresenter::notePresented()
{
    // Started once and not restarted here, so the times noted at different frames can be
    // subtracted from one another.
    if (!m_frameClock.isValid())
        m_frameClock.start();
    ++m_framesPresented;
    const qint64 now = m_frameClock.elapsed();
    // The first frame sets the baseline for the first report, which then counts the frames after
    // it.
    if (m_framesPresented == 1) {
        qCInfo(zarvoVulkan, "VulkanPresenter: first game frame presented after %lld ms", now);
        m_lastReportMs = now;
        m_framesAtLastReport = 1;
    } else if (now - m_lastReportMs >= 5000) {
        // If the last report was at 1000 ms with 61 frames and it is now 6000 ms with 361, this
        // gives 300 frames in 5000 ms, or 60.0 fps. The divisor is at least 5000 here. A report
        // needs a presented frame, so a pause stretches the interval and lowers the next figure.
        const uint64_t frames = m_framesPresented - m_framesAtLastReport;
        qCInfo(zarvoVulkan, "VulkanPresenter: %llu frames in %lld ms (%.1f fps)",
               static_cast<unsigned long long>(frames), now - m_lastReportMs,
               double(frames) * 1000.0 / double(now - m_lastReportMs));
        m_lastReportMs = now;
        m_framesAtLastReport = m_framesPresented;
    }
}

} // namespace Zarvo
