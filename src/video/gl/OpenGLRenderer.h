#pragma once

#include "video/IHardwareRenderer.h"
#include "video/gl/ExternalMemoryManager.h"

#include <QObject>
#include <QSize>
#include <qopengl.h>

#include <functional>
#include <memory>

class QOpenGLContext;
class QWindow;

namespace Zarvo {

class VulkanDeviceManager;
class VulkanRenderer;

/// Serves a libretro core that renders with OpenGL or OpenGL ES: owns the context the core draws
/// with and the framebuffer it draws into, and answers the core's framebuffer and symbol
/// callbacks. Each finished frame goes either to the GLES presenter, as a texture of a context
/// shared with the presenter's with a fence it waits on, or into an image whose memory Vulkan
/// shares, for the Vulkan renderer to present. GUI thread only; the core's callbacks reach the
/// renderer that set itself up last.
class OpenGLRenderer : public QObject, public IHardwareRenderer
{
    Q_OBJECT
    Q_PROPERTY(bool initialized READ isInitialized NOTIFY initializedChanged)

public:
    explicit OpenGLRenderer(QObject *parent = nullptr);
    ~OpenGLRenderer() override;

    /// The route through Vulkan: frames are copied into memory shared with the device of
    /// `vulkanRenderer`, which must be initialised with a device; it presents them and takes
    /// the core's software frames.
    bool initialize(VulkanRenderer *vulkanRenderer, retro_hw_context_type contextType,
                    unsigned major, unsigned minor);
    /// Creates the core's context sharing objects with `shareContext` (the presenter's).
    bool initializeForDirectPresentation(QOpenGLContext *shareContext,
                                         retro_hw_context_type contextType, unsigned major,
                                         unsigned minor);
    /// The size of the framebuffer the core draws into; rebuilt by the next beginFrame.
    bool resize(unsigned width, unsigned height);
    bool makeCurrent();
    void doneCurrent();
    /// The fence of the last frame; the caller owns it from now on. Null when taken already.
    GLsync takeFrameFence();
    GLuint renderTexture() const { return m_renderColorTexture; }
    /// The image shared with Vulkan. Its rows run bottom-up, whichever way the core draws, and
    /// the picture fills its top-left currentFrameSize().
    VkImage vulkanImage() const { return m_sharedImage.vkImage; }
    VkImageView vulkanImageView() const { return m_sharedImage.vkImageView; }
    ExternalMemoryManager *externalMemoryManager() const { return m_externalMemory.get(); }
    /// Runs before the shared image is freed (on a size change and at shutdown): the Vulkan side
    /// must have finished every present that reads it, render thread and GPU alike.
    void setSharedImageDrain(std::function<void()> drain) { m_drainSharedImage = std::move(drain); }
    bool isDirectPresentation() const { return m_directPresentation; }
    QOpenGLContext *glContext() const { return m_glContext.get(); }

    /// The core's get_current_framebuffer and get_proc_address.
    static uintptr_t getCurrentFramebufferCallback();
    static retro_proc_address_t getProcAddressCallback(const char *symbol);

    bool isInitialized() const override { return m_initialized; }
    void shutdown() override;
    const retro_hw_render_interface *getHwRenderInterface() const override { return nullptr; }
    retro_hw_context_type contextType() const override { return m_contextType; }
    void setHwRenderCallback(const retro_hw_render_callback &callback) override;
    const retro_hw_render_callback &hwRenderCallback() const override { return m_hwRenderCallback; }
    bool beginFrame() override;
    bool present() override;
    bool hasPendingFrame() const override { return m_hasPendingFrame; }
    void notifyContextReady() override;
    void notifyContextDestroy() override;
    bool uploadSoftwareFrame(const void *data, unsigned width, unsigned height, size_t pitch,
                             retro_pixel_format format) override;
    bool hasSoftwareFrame() const override;
    /// The part of the framebuffer the core's last frame filled: all of it until the core names
    /// a smaller size.
    QSize currentFrameSize() const override;
    /// The size of the core's last frame, from its video refresh.
    void setCurrentImageSize(const QSize &size) override { m_lastFrameSize = size; }

signals:
    void initializedChanged();
    void errorOccurred(const QString &error);
    void frameReady();

private:
    bool createGLContext(retro_hw_context_type type, unsigned major, unsigned minor);
    bool setupRenderFramebuffer();
    void destroyRenderFramebuffer();
    bool setupSharedFramebuffer();
    void destroySharedFramebuffer();
    bool presentToSharedImage();
    void deleteFrameFence();

    std::unique_ptr<QOpenGLContext> m_glContext;
    // Hidden; only the context's surface. The core never draws into it.
    std::unique_ptr<QWindow> m_glWindow;
    std::unique_ptr<ExternalMemoryManager> m_externalMemory;
    ExternalMemoryManager::SharedImage m_sharedImage;
    std::function<void()> m_drainSharedImage;
    GLuint m_renderFbo = 0;
    GLuint m_renderColorRbo = 0; // the route through Vulkan draws into a renderbuffer
    GLuint m_renderDepthRbo = 0;
    GLuint m_renderColorTexture = 0;
    QSize m_renderFboSize{-1, -1};
    GLsync m_frameFence = nullptr;
    QOpenGLContext *m_shareContext = nullptr; // not owned
    bool m_directPresentation = false;
    IHardwareRenderer *m_vulkanRenderer = nullptr;  // not owned
    VulkanDeviceManager *m_deviceManager = nullptr; // not owned
    retro_hw_render_callback m_hwRenderCallback{};
    retro_hw_context_type m_contextType = RETRO_HW_CONTEXT_NONE;
    QSize m_frameSize{-1, -1};
    QSize m_lastFrameSize{-1, -1}; // within m_frameSize, from the top-left corner
    bool m_initialized = false;
    bool m_hasPendingFrame = false;
    bool m_contextReady = false;

    static OpenGLRenderer *s_instance;
    static int s_callbackCount;
};

} // namespace Zarvo
