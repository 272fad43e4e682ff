#include "video/vulkan/VulkanPresenter.h"

#include "video/vulkan/VulkanDeviceManager.h"
#include "video/vulkan/VulkanHdrManager.h"
#include "video/vulkan/VulkanSwapchainManager.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace Zarvo {

namespace {

constexpr uint64_t kFenceTimeoutNs = 5'000'000'000;
constexpr VkImageSubresourceRange kWholeColour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};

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

QRect presentationRect(const QSize &source, const QSize &target, ScalingMode mode, float aspect)
{
    if (source.width() < 1 || source.height() < 1 || target.width() < 1 || target.height() < 1)
        return QRect();
    if (mode == ScalingMode::Stretch)
        return QRect(QPoint(0, 0), target);
    if (mode == ScalingMode::IntegerScale) {
        const int scale = std::max(
            1, std::min(target.width() / source.width(), target.height() / source.height()));
        const int w = source.width() * scale;
        const int h = source.height() * scale;
        // Larger than the target at scale 1: centred, and cut by the target's edges.
        return QRect((target.width() - w) / 2, (target.height() - h) / 2, w, h);
    }
    const float ratio = aspect > 0 ? aspect : float(source.width()) / float(source.height());
    if (float(target.width()) / float(target.height()) > ratio) {
        const int w = std::max(1, int(std::lround(float(target.height()) * ratio)));
        return QRect((target.width() - w) / 2, 0, w, target.height());
    }
    const int h = std::max(1, int(std::lround(float(target.width()) / ratio)));
    return QRect(0, (target.height() - h) / 2, target.width(), h);
}

template <typename F>
F VulkanPresenter::deviceFunction(const char *name) const
{
    if (!m_deviceManager || !m_deviceManager->vkDevice() || !m_deviceManager->vkGetDeviceProcAddr())
        return nullptr;
    return reinterpret_cast<F>(
        m_deviceManager->vkGetDeviceProcAddr()(m_deviceManager->vkDevice(), name));
}

VulkanPresenter::VulkanPresenter(QObject *parent)
    : QObject(parent)
{
}

VulkanPresenter::~VulkanPresenter()
{
    reset();
}

void VulkanPresenter::setQueue(VkQueue queue, std::mutex *queueMutex)
{
    m_queue = queue;
    m_queueMutex = queueMutex;
}

void VulkanPresenter::reset()
{
    m_currentFrame = 0;
    m_currentSwapchainIndex = 0;
}

void VulkanPresenter::advanceFrame()
{
    if (!m_swapchainManager || m_swapchainManager->frameCount() == 0)
        return;
    m_currentFrame = (m_currentFrame + 1) % m_swapchainManager->frameCount();
}

void VulkanPresenter::recordBlit(VkCommandBuffer commands, const FrameInfo &frame, VkImage target,
                                 const VkExtent2D &extent)
{
    auto barrier = deviceFunction<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier");
    auto blit = deviceFunction<PFN_vkCmdBlitImage>("vkCmdBlitImage");
    const QSize targetSize(int(extent.width), int(extent.height));
    const QSize source = frame.useSwapchainExtent ? targetSize : frame.size;
    const QRect rect = presentationRect(source, targetSize, m_frame.scaling, m_frame.aspect);
    if (rect.isEmpty())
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
    const double sx = double(source.width()) / rect.width();
    const double sy = double(source.height()) / rect.height();
    int srcX0 = int(std::lround((visible.left() - rect.left()) * sx));
    int srcX1 = int(std::lround((visible.left() + visible.width() - rect.left()) * sx));
    int srcY0 = int(std::lround((visible.top() - rect.top()) * sy));
    int srcY1 = int(std::lround((visible.top() + visible.height() - rect.top()) * sy));
    if (frame.isExternal) {
        // GL's rows run bottom-up.
        srcY0 = source.height() - srcY0;
        srcY1 = source.height() - srcY1;
    }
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
        const VkImageMemoryBarrier back =
            layoutChange(frame.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, frame.layout,
                         VK_ACCESS_TRANSFER_READ_BIT, 0);
        barrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                nullptr, 0, nullptr, 1, &back);
    }
}

bool VulkanPresenter::present(const FrameInfo &frame, const FrameSyncInfo &sync)
{
    m_frame = settings();
    return presentFrame(frame, sync);
}

bool VulkanPresenter::presentFrame(const FrameInfo &frame, const FrameSyncInfo &sync)
{
    m_lastFrameSubmitted = false;
    if (!m_deviceManager || !m_swapchainManager) {
        qWarning() << "VulkanPresenter::present - not initialized";
        return false;
    }
    if (!m_deviceManager->vkDevice() || !m_swapchainManager->swapchain())
        return false;
    if (m_commandBuffers.empty() || m_fences.empty()) {
        qWarning() << "VulkanPresenter::present - no command buffers or fences";
        return false;
    }
    auto wait = deviceFunction<PFN_vkWaitForFences>("vkWaitForFences");
    auto reset = deviceFunction<PFN_vkResetFences>("vkResetFences");
    auto begin = deviceFunction<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer");
    auto end = deviceFunction<PFN_vkEndCommandBuffer>("vkEndCommandBuffer");
    auto barrier = deviceFunction<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier");
    auto blit = deviceFunction<PFN_vkCmdBlitImage>("vkCmdBlitImage");
    auto clear = deviceFunction<PFN_vkCmdClearColorImage>("vkCmdClearColorImage");
    auto submit = deviceFunction<PFN_vkQueueSubmit>("vkQueueSubmit");
    auto presentImage = deviceFunction<PFN_vkQueuePresentKHR>("vkQueuePresentKHR");
    if (!wait || !reset || !begin || !end || !barrier || !blit || !clear || !submit
        || !presentImage) {
        qWarning() << "VulkanPresenter::present - missing Vulkan functions";
        return false;
    }
    uint32_t slot = sync.frameIndex;
    if (slot == UINT32_MAX) {
        qWarning() << "VulkanPresenter::present - frameIndex not provided, using swapchain "
                      "manager (may cause sync issues)";
        slot = m_swapchainManager->currentFrame();
    }
    if (!m_swapchainManager->imageAvailableSemaphore(slot)
        || !m_swapchainManager->renderFinishedSemaphore(slot)) {
        qWarning() << "VulkanPresenter::present - sync objects not available";
        return false;
    }
    if (!sync.preAcquired || sync.acquiredIndex == UINT32_MAX) {
        qWarning() << "VulkanPresenter::present - image must be pre-acquired";
        return false;
    }
    const uint32_t index = sync.acquiredIndex;
    m_currentSwapchainIndex = index;
    if (index >= m_commandBuffers.size()) {
        qWarning() << "VulkanPresenter::present - invalid image index:" << index;
        return false;
    }
    const VkDevice device = m_deviceManager->vkDevice();
    if (index < m_fences.size() && m_fences[index]) {
        const VkResult waited = wait(device, 1, &m_fences[index], VK_TRUE, kFenceTimeoutNs);
        if (waited == VK_TIMEOUT) {
            qWarning() << "VulkanPresenter::present - fence wait timeout (5 seconds) - GPU may "
                          "be hung";
            return false;
        }
        if (waited == VK_ERROR_DEVICE_LOST) {
            qCritical() << "VulkanPresenter::present - VK_ERROR_DEVICE_LOST during fence wait";
            qCritical() << "  This usually indicates a GPU hang or driver crash";
            m_deviceLost = true;
            return false;
        }
        if (waited != VK_SUCCESS) {
            qWarning() << "VulkanPresenter::present - fence wait failed:" << waited;
            return false;
        }
    }
    const std::vector<VkImage> &images = m_swapchainManager->swapchainImages();
    if (index >= images.size()) {
        qWarning() << "VulkanPresenter::present - invalid swapchain image index";
        return false;
    }
    const VkImage target = images[index];
    const VkCommandBuffer commands = m_commandBuffers[index];
    const VkCommandBufferBeginInfo beginInfo{
        .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
        .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT,
    };
    begin(commands, &beginInfo);
    const VkImageMemoryBarrier toDestination =
        layoutChange(target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                     VK_ACCESS_TRANSFER_WRITE_BIT);
    barrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
            nullptr, 0, nullptr, 1, &toDestination);
    if (m_frame.scaling != ScalingMode::Stretch) {
        const QColor &bars = m_frame.letterbox;
        const VkClearColorValue colour{
            {float(bars.redF()), float(bars.greenF()), float(bars.blueF()), float(bars.alphaF())}};
        clear(commands, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &kWholeColour);
        const VkImageMemoryBarrier cleared = layoutChange(
            target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
        barrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                nullptr, 0, nullptr, 1, &cleared);
    }
    if (frame.image) {
        const bool mapped =
            m_hdrManager && m_hdrManager->needsToneMapping(frame.isHdr)
            && recordToneMappedBlit(commands, frame, target, m_swapchainManager->extent());
        if (!mapped) {
            // Once: it would repeat every frame.
            if (m_hdrManager && m_hdrManager->needsToneMapping(frame.isHdr)
                && !m_toneMappingFallbackLogged) {
                qWarning() << "VulkanPresenter: tone mapping unavailable, showing frames "
                              "unconverted";
                m_toneMappingFallbackLogged = true;
            }
            recordBlit(commands, frame, target, m_swapchainManager->extent());
        }
    }
    const VkImageMemoryBarrier toPresent =
        layoutChange(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                     VK_ACCESS_TRANSFER_WRITE_BIT, 0);
    barrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0,
            nullptr, 0, nullptr, 1, &toPresent);
    end(commands);
    return submitAndPresent(commands, index, slot, sync, true, "present");
}

bool VulkanPresenter::presentClearFrame(const FrameSyncInfo &sync)
{
    m_lastFrameSubmitted = false;
    if (!m_deviceManager || !m_swapchainManager)
        return false;
    if (!sync.preAcquired || sync.acquiredIndex == UINT32_MAX)
        return true;
    FrameSyncInfo plain;
    plain.preAcquired = true;
    plain.acquiredIndex = sync.acquiredIndex;
    plain.frameIndex =
        sync.frameIndex == UINT32_MAX ? m_swapchainManager->currentFrame() : sync.frameIndex;
    // A clear frame shows no picture: the same sequence with no source image, the bars everywhere.
    m_frame = settings();
    m_frame.scaling = ScalingMode::PreserveAspectRatio;
    const uint64_t counted = m_framesPresented;
    const bool shown = presentFrame(FrameInfo{}, plain);
    m_framesPresented = counted;
    return shown;
}

VulkanPresenter::DisplaySettings VulkanPresenter::settings() const
{
    const std::lock_guard lock(m_settingsMutex);
    return m_settings;
}

void VulkanPresenter::setScalingMode(ScalingMode mode)
{
    const std::lock_guard lock(m_settingsMutex);
    m_settings.scaling = mode;
}

void VulkanPresenter::setFilterMode(FilterMode mode)
{
    const std::lock_guard lock(m_settingsMutex);
    m_settings.filter = mode;
}

void VulkanPresenter::setLetterboxColor(const QColor &color)
{
    const std::lock_guard lock(m_settingsMutex);
    m_settings.letterbox = color;
}

void VulkanPresenter::setGameAspectRatio(float ratio)
{
    const std::lock_guard lock(m_settingsMutex);
    m_settings.aspect = ratio;
}

bool VulkanPresenter::submitAndPresent(VkCommandBuffer commands, uint32_t imageIndex, uint32_t slot,
                                       const FrameSyncInfo &sync, bool withCoreSemaphores,
                                       const char *who)
{
    auto reset = deviceFunction<PFN_vkResetFences>("vkResetFences");
    auto submit = deviceFunction<PFN_vkQueueSubmit>("vkQueueSubmit");
    auto presentImage = deviceFunction<PFN_vkQueuePresentKHR>("vkQueuePresentKHR");
    std::vector<VkSemaphore> waits{m_swapchainManager->imageAvailableSemaphore(slot)};
    std::vector<VkSemaphore> signalList{m_swapchainManager->renderFinishedSemaphore(slot)};
    if (withCoreSemaphores) {
        waits.insert(waits.end(), sync.waitSemaphores.begin(), sync.waitSemaphores.end());
        if (sync.signalSemaphore)
            signalList.push_back(sync.signalSemaphore);
    }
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
    const VkFence fence = imageIndex < m_fences.size() ? m_fences[imageIndex] : VK_NULL_HANDLE;
    const VkQueue queue = m_presentationQueue ? m_presentationQueue : m_queue;
    const VkSwapchainKHR swapchain = m_swapchainManager->swapchain();
    const VkSemaphore finished = signalList.front();
    VkResult presented = VK_SUCCESS;
    {
        const std::lock_guard lock(*m_queueMutex);
        // Reset just before the submit that signalList it again, so no path leaves it unsignalled.
        if (fence)
            reset(m_deviceManager->vkDevice(), 1, &fence);
        const VkResult submitted = submit(queue, 1, &info, fence);
        if (submitted != VK_SUCCESS) {
            if (fence)
                submit(queue, 0, nullptr, fence);
            if (submitted == VK_ERROR_DEVICE_LOST) {
                qCritical().noquote() << "VulkanPresenter::" + QLatin1String(who)
                                             + " - VK_ERROR_DEVICE_LOST during queue submit";
                m_deviceLost = true;
            } else {
                qWarning().noquote()
                    << "VulkanPresenter::" + QLatin1String(who) + " - submit failed:" << submitted;
            }
            return false;
        }
        const VkPresentInfoKHR present{
            .sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
            .waitSemaphoreCount = 1,
            .pWaitSemaphores = &finished,
            .swapchainCount = 1,
            .pSwapchains = &swapchain,
            .pImageIndices = &imageIndex,
        };
        m_lastFrameSubmitted = true;
        presented = presentImage(queue, &present);
    }
    if (presented == VK_ERROR_DEVICE_LOST) {
        qCritical().noquote() << "VulkanPresenter::" + QLatin1String(who)
                                     + " - VK_ERROR_DEVICE_LOST during present";
        m_deviceLost = true;
        return false;
    }
    if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR)
        return true;
    if (presented != VK_SUCCESS) {
        qWarning().noquote() << "VulkanPresenter::" + QLatin1String(who) + " - present failed:"
                             << presented;
        return false;
    }
    notePresented();
    return true;
}

void VulkanPresenter::logGeometryIfChanged(const QSize &source, const QRect &dest,
                                           const QSize &extent)
{
    if (source == m_loggedSourceSize && dest == m_loggedDestRect && extent == m_loggedExtent)
        return;
    m_loggedSourceSize = source;
    m_loggedDestRect = dest;
    m_loggedExtent = extent;
    qInfo("VulkanPresenter: source %dx%d -> dest %d,%d %dx%d in swapchain %dx%d (aspect %.4f, "
          "mode %d)",
          source.width(), source.height(), dest.x(), dest.y(), dest.width(), dest.height(),
          extent.width(), extent.height(), double(m_frame.aspect), int(m_frame.scaling));
}

void VulkanPresenter::notePresented()
{
    if (!m_frameClock.isValid())
        m_frameClock.start();
    ++m_framesPresented;
    const qint64 now = m_frameClock.elapsed();
    if (m_framesPresented == 1) {
        qInfo("VulkanPresenter: first game frame presented after %lld ms", now);
        m_lastReportMs = now;
        m_framesAtLastReport = 1;
    } else if (now - m_lastReportMs >= 5000) {
        const uint64_t frames = m_framesPresented - m_framesAtLastReport;
        qInfo("VulkanPresenter: %llu frames in %lld ms (%.1f fps)",
              static_cast<unsigned long long>(frames), now - m_lastReportMs,
              double(frames) * 1000.0 / double(now - m_lastReportMs));
        m_lastReportMs = now;
        m_framesAtLastReport = m_framesPresented;
    }
}

} // namespace Zarvo
