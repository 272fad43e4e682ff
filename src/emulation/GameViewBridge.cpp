// The "vulkan-headless" path: a Vulkan core renders on a device without a surface, and each frame
// it hands over is copied into an Android hardware buffer that the GLES presenter draws. A bridge
// that shows nothing is hard to diagnose on a phone, so it counts its frames and presents, keeps
// the reason the last frame stopped, and warns once per reason.

#include "emulation/GameView.h"

#include "emulation/EnvironmentHandler.h"
#include "support/LogCategories.h"
#include "video/bridge/Ahb.h"
#include "video/bridge/AhbFrameSink.h"
#include "video/bridge/AhbGlTexture.h"
#include "video/gl/GlPresenter.h"
#include "video/gl/GlRenderWindow.h"
#include "video/vulkan/LibretroVulkanInterface.h"
#include "video/vulkan/LibretroVulkanV2.h"
#include "video/vulkan/VulkanRenderer.h"

#include <QDebug>

namespace Zarvo {

bool GameView::initializeVulkanHeadlessRendering()
{
    if (!prepareVulkanCore())
        return false;
    qCInfo(zarvoEmulation) << "GameView: render path = vulkan-headless, presented through GLES"
                           << "(AHardwareBuffer bridge, allocator:" << Ahb::provider() << ")";
    if (!createVulkanCoreDevice(VK_NULL_HANDLE))
        return false;
    if (!initializeAhbBridge()) {
        holdError(tr("This core renders through Vulkan, and the bridge that would show "
                     "its output through OpenGL ES could not be built.\n\nSee "
                     "docs/sailfish.md."));
        return false;
    }
    // Without a swapchain the frame loop begins nothing on the renderer; it only presents.
    completeVulkanCoreSetup();
    return true;
}

bool GameView::initializeAhbBridge()
{
    if (!initializeGlesPresentation()) {
        qCWarning(zarvoEmulation)
            << "GameView: the GLES presenter would not start, so there is nowhere"
            << "to put a Vulkan core's frames";
        return false;
    }
    if (!m_vulkanRenderer->vkDevice()) {
        qCWarning(zarvoEmulation) << "GameView: no Vulkan device to bridge from";
        return false;
    }
    m_ahbSink.reset();
    m_ahbSink = std::make_unique<AhbFrameSink>();
    if (!m_ahbSink->initialize(m_vulkanRenderer->vkDevice(),
                               m_vulkanRenderer->vkGetDeviceProcAddr(), m_vulkanRenderer->vkQueue(),
                               m_vulkanRenderer->queueFamilyIndex(),
                               m_vulkanRenderer->queueMutex())) {
        m_ahbSink.reset();
        return false;
    }
    // The presenting renderer is now the GLES presenter, which has no Vulkan interface to give.
    m_envHandler->setHwInterfaceProvider(m_vulkanRenderer.get());
    m_ahbTexture.reset();
    m_ahbTexture = std::make_unique<AhbGlTexture>();

    m_ahbBridgeActive = true;
    m_bridgeFramesRun = 0;
    m_bridgePresents = 0;
    m_bridgeEverSawImage = false;
    m_bridgeLastFailure = "none";
    m_bridgeReportedFailures.clear();
    qCInfo(zarvoEmulation) << "GameView: AHardwareBuffer bridge ready";
    return true;
}

bool GameView::noteBridgeFailure(const char *reason)
{
    m_bridgeLastFailure = reason;
    const QByteArray key(reason);
    if (!m_bridgeReportedFailures.contains(key)) {
        m_bridgeReportedFailures.insert(key);
        qCWarning(zarvoEmulation) << "GameView: bridge present stopped at" << reason
                                  << "(reported once; see nearby warnings for the mechanism)";
    }
    return false;
}

bool GameView::presentThroughAhbBridge()
{
    if (!m_ahbBridgeActive || !m_ahbSink || !m_glPresenter)
        return false;

    ++m_bridgeFramesRun;
    if (m_bridgePresents == 0 && (m_bridgeFramesRun == 300 || m_bridgeFramesRun == 1800))
        qCWarning(zarvoEmulation) << "GameView: bridge has presented nothing after"
                                  << m_bridgeFramesRun << "frames -- set_image"
                                  << (m_bridgeEverSawImage ? "was seen"
                                                           : "was NEVER called by the core")
                                  << "-- last stop:" << m_bridgeLastFailure;

    retro_vulkan_image image{};
    std::vector<VkSemaphore> waits;
    VkSemaphore signal = VK_NULL_HANDLE;
    if (!m_vulkanRenderer->consumeCurrentImage(image, waits, signal)) {
        m_bridgeLastFailure = "no-image";
        return false;
    }
    // The core's own commands go first, once; the copy follows them in queue order.
    const size_t waitCount = waits.size();
    if (m_vulkanRenderer->libretroInterface()->submitPendingCommandBuffers(waits))
        waits.clear();

    const VkImage source = image.create_info.image;
    if (!source) {
        // The core is not left waiting for a frame that will not be copied.
        m_ahbSink->passOver(waits, signal);
        m_vulkanRenderer->clearCurrentImage();
        return noteBridgeFailure("null-image");
    }
    m_bridgeEverSawImage = true;

    const bool shown = [&] {
        QSize size = m_envHandler->lastHardwareFrameSize();
        if (size.width() < 1 || size.height() < 1)
            size = m_vulkanRenderer->currentImageSize();
        if (size.width() < 1 || size.height() < 1) {
            m_ahbSink->passOver(waits, signal);
            return noteBridgeFailure("empty-size");
        }
        const QRect rect(QPoint(0, 0), size);
        if (!m_ahbSink->acceptFrame(source, image.image_layout, rect, waits, signal))
            return noteBridgeFailure(m_ahbSink->buffer() ? "blit-failed" : "import-failed");

        if (m_ahbSink->bufferChanged() || !m_ahbTexture->texture()) {
            if (!m_glRenderWindow || !m_glRenderWindow->makeCurrent()) {
                qCWarning(zarvoEmulation)
                    << "GameView: no GL context to rebuild the bridge texture in";
                return noteBridgeFailure("no-gl-context");
            }
            if (!m_ahbTexture->create(m_ahbSink->buffer()))
                return noteBridgeFailure("texture-failed");
            // The buffer's first row is the top of the picture.
            m_glPresenter->setExternalTexture(m_ahbTexture->texture(), m_ahbSink->size(), false);
            qCInfo(zarvoEmulation) << "GameView: bridge texture rebuilt at" << m_ahbSink->size();
        }
        if (const int fd = m_ahbSink->takeBlitFenceFd(); fd >= 0)
            m_glPresenter->setExternalNativeFenceFd(fd);
        m_glPresenter->setCurrentImageSize(m_ahbSink->size());
        if (!m_glPresenter->present())
            return noteBridgeFailure("present-failed");

        m_bridgeLastFailure = "none";
        if (++m_bridgePresents == 1)
            qCInfo(zarvoEmulation) << "GameView: bridge presented its first frame -- source layout"
                                   << image.image_layout << "rect" << rect << "destination"
                                   << m_ahbSink->size() << "waits" << waitCount << "signal"
                                   << (signal ? "true" : "false") << "origin top-left, sync"
                                   << (m_ahbSink->usesNativeFence() ? "native fence" : "CPU wait");
        return true;
    }();
    // Shown or not, the core's next frame takes the next sync index and this image is done.
    m_vulkanRenderer->advanceSyncIndex();
    m_vulkanRenderer->clearCurrentImage();
    return shown;
}

void GameView::releaseAhbBridge()
{
    m_ahbBridgeActive = false;
    if (m_envHandler)
        m_envHandler->setHwInterfaceProvider(nullptr);
    if (m_glPresenter)
        m_glPresenter->setExternalTexture(0, QSize(), false);
    if (m_ahbTexture) {
        // The texture belongs to the presenter's context: deleted there, or not at all.
        const bool current = m_glRenderWindow && m_glRenderWindow->makeCurrent();
        m_ahbTexture.reset();
        if (current)
            m_glRenderWindow->doneCurrent();
    }
    // Waits for its last copy, on a device that still exists.
    m_ahbSink.reset();
}

} // namespace Zarvo
