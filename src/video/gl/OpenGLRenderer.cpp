/*
 * Runs a libretro core's OpenGL context on a hidden window and carries each frame from the core's
 * framebuffer to a presenter. One of the two initialize methods creates the context, after which
 * notifyContextReady() builds the framebuffers and lets the core load its objects. Each frame then
 * goes through beginFrame(), the core's drawing and present(). On the direct route present()
 * leaves the picture in a shared texture and sets a fence; on the Vulkan route it blits the
 * picture into a shared image and waits for the GPU. Framebuffers follow m_frameSize, and a change
 * of it makes beginFrame() rebuild what no longer fits. Most steps need the context current, and
 * some helpers release it, so the order of calls matters.
 */
#include "video/gl/OpenGLRenderer.h"

#include "support/LogCategories.h"
#include "video/vulkan/VulkanDeviceManager.h"
#include "video/vulkan/VulkanRenderer.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSurfaceFormat>
#include <QWindow>

#ifndef GL_DEPTH24_STENCIL8
// OpenGL ES 2.0 headers lack the unsuffixed sized depth names, so they are supplied only when
// absent.
#define GL_DEPTH24_STENCIL8 0x88F0
#endif
#ifndef GL_DEPTH_COMPONENT24
#define GL_DEPTH_COMPONENT24 0x81A6
#endif

namespace Zarvo {

// The core's callbacks are plain C functions without a user pointer, so this static is how they
// find the renderer. Both initialize methods set it on success, and shutdown() clears it only if
// it still points to the renderer being shut down.
OpenGLRenderer *OpenGLRenderer::s_instance = nullptr;
// Counts calls over the whole process, for all renderers together, and serves only to limit
// logging.
int OpenGLRenderer::s_callbackCount = 0;

namespace {

// Stands in wherever a frame is to be set up before a usable size has been given.
constexpr QSize kFallbackFrameSize(640, 480);
constexpr GLenum kRgba8 = 0x8058;
constexpr GLenum kReadFramebuffer = 0x8CA8;
constexpr GLenum kDrawFramebuffer = 0x8CA9;

// False for the -1 x -1 that the size members start with as well as for a side of 0.
bool isPositive(const QSize &size)
{
    return size.width() > 0 && size.height() > 0;
}

const char *kindOf(QSurfaceFormat::RenderableType type)
{
    return type == QSurfaceFormat::OpenGLES ? "OpenGL ES" : "desktop OpenGL";
}

} // namespace

OpenGLRenderer::OpenGLRenderer(QObject *parent)
    : QObject(parent)
{
}

OpenGLRenderer::~OpenGLRenderer()
{
    shutdown();
}

// Translates the core's request into a surface format, then creates the hidden window and the
// context from it. The version arguments count only for the core-profile and OPENGLES_VERSION
// types; OPENGLES3 with 3 and 2 still requests 3.0. The depth, stencil and debug flags come from
// m_hwRenderCallback, so setHwRenderCallback() must run first for them to have an effect.
bool OpenGLRenderer::createGLContext(retro_hw_context_type type, unsigned major, unsigned minor)
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    switch (type) {
    case RETRO_HW_CONTEXT_OPENGL:
        format.setVersion(2, 1);
        format.setProfile(QSurfaceFormat::CompatibilityProfile);
        break;
    case RETRO_HW_CONTEXT_OPENGLES2:
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(2, 0);
        break;
    case RETRO_HW_CONTEXT_OPENGL_CORE:
        format.setVersion(int(major), int(minor));
        format.setProfile(QSurfaceFormat::CoreProfile);
        break;
    case RETRO_HW_CONTEXT_OPENGLES3:
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(3, 0);
        break;
    case RETRO_HW_CONTEXT_OPENGLES_VERSION:
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(int(major), int(minor));
        break;
    default:
        qCWarning(zarvoGl) << "OpenGLRenderer: Unsupported context type:" << int(type);
        return false;
    }
    // These sizes concern the window's own framebuffer; the core's off-screen target gets its
    // depth and stencil in setupRenderFramebuffer().
    if (m_hwRenderCallback.depth)
        format.setDepthBufferSize(24);
    if (m_hwRenderCallback.stencil)
        format.setStencilBufferSize(8);
    if (m_hwRenderCallback.debug_context)
        format.setOption(QSurfaceFormat::DebugContext);

    // Tested before any window or context is made. On the Vulkan route m_shareContext is null and
    // the test is skipped.
    if (m_shareContext && m_shareContext->format().renderableType() != format.renderableType()) {
        qCWarning(zarvoGl) << "OpenGLRenderer: the core asked for"
                           << kindOf(format.renderableType()) << "but presentation runs on"
                           << kindOf(m_shareContext->format().renderableType())
                           << "-- contexts of different kinds cannot share objects";
        return false;
    }

    // Window and context get the same format, because a context can be made current only on a
    // surface with a compatible one.
    m_glWindow = std::make_unique<QWindow>();
    m_glWindow->setSurfaceType(QSurface::OpenGLSurface);
    m_glWindow->setFormat(format);
    m_glWindow->setFlags(Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
    m_glWindow->resize(isPositive(m_frameSize) ? m_frameSize : kFallbackFrameSize);
    m_glWindow->create();
    if (!m_glWindow->handle()) {
        qCWarning(zarvoGl) << "OpenGLRenderer: Failed to create GL window";
        return false;
    }
    // A native window must have been mapped once for some drivers to make a context current.
    m_glWindow->show();
    m_glWindow->hide();

    m_glContext = std::make_unique<QOpenGLContext>();
    m_glContext->setFormat(format);
    // Sharing has to be requested before create(). Qt may still create the context without it,
    // which is why initializeForDirectPresentation() looks again afterwards.
    if (m_shareContext)
        m_glContext->setShareContext(m_shareContext);
    if (!m_glContext->create()) {
        qCWarning(zarvoGl) << "OpenGLRenderer: Failed to create OpenGL context";
        return false;
    }
    // After create() this is the format the driver granted, which can differ from the one
    // requested.
    const QSurfaceFormat actual = m_glContext->format();
    qCDebug(zarvoGl) << "OpenGLRenderer: Created GL context" << actual.majorVersion() << "."
                     << actual.minorVersion()
                     << (actual.profile() == QSurfaceFormat::CoreProfile ? "Core" : "Compat");
    return true;
}

// Sets up the route without a copy: the core draws into a texture that the presenter's context can
// sample by the same name. The share context is only borrowed, and must stay alive while this
// renderer uses it.
bool OpenGLRenderer::initializeForDirectPresentation(QOpenGLContext *shareContext,
                                                     retro_hw_context_type contextType,
                                                     unsigned major, unsigned minor)
{
    // A second call changes nothing and ignores its arguments, yet reports success, since the
    // renderer is usable.
    if (m_initialized) {
        qCWarning(zarvoGl) << "OpenGLRenderer: Already initialized";
        return true;
    }
    if (!shareContext) {
        qCWarning(zarvoGl) << "OpenGLRenderer: direct presentation needs a context to share with";
        emit errorOccurred(QStringLiteral("No presentation context to share with"));
        return false;
    }
    // Must be set before createGLContext(), which reads it for the kind check and for sharing.
    m_shareContext = shareContext;
    m_directPresentation = true;
    m_contextType = contextType;
    if (!createGLContext(contextType, major, minor)) {
        emit errorOccurred(QStringLiteral("Failed to create OpenGL context"));
        return false;
    }
    // Qt reports a null share context when the driver created the context but declined to share.
    // The texture name would then mean nothing to the presenter.
    if (!m_glContext->shareContext()) {
        qCWarning(zarvoGl)
            << "OpenGLRenderer: the driver refused to share with the presentation context";
        emit errorOccurred(
            QStringLiteral("This driver cannot share OpenGL objects between contexts"));
        return false;
    }
    m_initialized = true;
    s_instance = this;
    emit initializedChanged();
    qCInfo(zarvoGl)
        << "OpenGLRenderer: initialized for direct GLES presentation (no Vulkan interop)";
    return true;
}

// Sets up the route through Vulkan in stages: check the device, create the GL context, then tie
// both APIs together through external memory. The Vulkan pointers, m_initialized and s_instance
// are set only once all stages have passed.
bool OpenGLRenderer::initialize(VulkanRenderer *vulkanRenderer, retro_hw_context_type contextType,
                                unsigned major, unsigned minor)
{
    if (m_initialized) {
        qCWarning(zarvoGl) << "OpenGLRenderer: Already initialized";
        return true;
    }
    VulkanDeviceManager *device = vulkanRenderer ? vulkanRenderer->deviceManager() : nullptr;
    // The order of the tests matters: a null vulkanRenderer leaves device null and must be caught
    // before device is dereferenced.
    if (!vulkanRenderer || !vulkanRenderer->isInitialized() || !device->vkDevice()) {
        qCWarning(zarvoGl) << "OpenGLRenderer: VulkanRenderer must be initialized first";
        emit errorOccurred(QStringLiteral("VulkanRenderer not initialized"));
        return false;
    }
    m_contextType = contextType;
    if (!createGLContext(contextType, major, minor)) {
        emit errorOccurred(QStringLiteral("Failed to create OpenGL context"));
        return false;
    }
    m_externalMemory = std::make_unique<ExternalMemoryManager>();
    // The external memory manager is initialised with the GL context current; both outcomes of
    // that call release the context again.
    if (!makeCurrent()) {
        qCWarning(zarvoGl) << "OpenGLRenderer: Failed to make GL context current for init";
        emit errorOccurred(QStringLiteral("Failed to make GL context current"));
        return false;
    }
    if (!m_externalMemory->initialize(device->vkInstance(), device->vkPhysicalDevice(),
                                      device->vkDevice(), device->vkGetInstanceProcAddr(),
                                      device->vkGetDeviceProcAddr(), m_glContext.get())) {
        qCWarning(zarvoGl)
            << "OpenGLRenderer: External memory not supported - OpenGL cores cannot run";
        emit errorOccurred(QStringLiteral("GL-VK interop not supported on this system"));
        doneCurrent();
        return false;
    }
    doneCurrent();
    // Only a renderer that is set up passes the core's software frames on.
    m_vulkanRenderer = vulkanRenderer;
    m_deviceManager = device;
    m_initialized = true;
    s_instance = this;
    emit initializedChanged();
    qCDebug(zarvoGl).noquote() << "OpenGLRenderer: Initialized with"
                               << m_externalMemory->shareTypeDescription();
    return true;
}

// Keeps a copy of the core's request and fills in the two entries the frontend has to supply. The
// caller's struct is not changed, so the core gets these functions only if they are passed on from
// hwRenderCallback().
void OpenGLRenderer::setHwRenderCallback(const retro_hw_render_callback &callback)
{
    m_hwRenderCallback = callback;
    m_hwRenderCallback.get_current_framebuffer = getCurrentFramebufferCallback;
    m_hwRenderCallback.get_proc_address = getProcAddressCallback;
}

bool OpenGLRenderer::makeCurrent()
{
    return m_glContext && m_glWindow && m_glContext->makeCurrent(m_glWindow.get());
}

void OpenGLRenderer::doneCurrent()
{
    if (m_glContext)
        m_glContext->doneCurrent();
}

// Gives the core the name of the framebuffer to draw into, or 0 when no renderer is set up or no
// framebuffer exists. The name can change when beginFrame() rebuilds the framebuffer, so an answer
// kept from an earlier frame may be stale.
uintptr_t OpenGLRenderer::getCurrentFramebufferCallback()
{
    ++s_callbackCount;
    const GLuint fbo = s_instance ? s_instance->m_renderFbo : 0;
    if (s_callbackCount <= 5)
        qCWarning(zarvoGl) << "!!!FBO_CALLBACK!!!" << s_callbackCount << "returning FBO" << fbo
                           << "s_instance:" << (s_instance != nullptr) << "m_renderFbo:" << fbo;
    return fbo;
}

// Resolves GL functions through the core's own context; a null result also covers a missing
// renderer, context or symbol name.
retro_proc_address_t OpenGLRenderer::getProcAddressCallback(const char *symbol)
{
    if (!s_instance || !s_instance->m_glContext || !symbol)
        return nullptr;
    return reinterpret_cast<retro_proc_address_t>(s_instance->m_glContext->getProcAddress(symbol));
}

// Builds the core's render target at m_frameSize, with the context current. It overwrites the
// stored GL names, so callers run destroyRenderFramebuffer() first or the old objects would leak.
// On success the new framebuffer stays bound.
bool OpenGLRenderer::setupRenderFramebuffer()
{
    if (!isPositive(m_frameSize)) {
        qCWarning(zarvoGl) << "OpenGLRenderer::setupRenderFramebuffer - empty frame size";
        return false;
    }
    QOpenGLExtraFunctions *gl = m_glContext ? m_glContext->extraFunctions() : nullptr;
    if (!gl) {
        qCWarning(zarvoGl) << "OpenGLRenderer::setupRenderFramebuffer - no GL functions";
        return false;
    }
    // Drops error flags left from earlier calls, so that a later glGetError reports only what
    // happened from here on.
    while (gl->glGetError() != GL_NO_ERROR) {}

    gl->glGenFramebuffers(1, &m_renderFbo);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, m_renderFbo);

    // Textures are shared between contexts but framebuffer objects are not, so the direct route
    // has to hand over the colour attachment itself.
    if (m_directPresentation) {
        gl->glGenTextures(1, &m_renderColorTexture);
        gl->glBindTexture(GL_TEXTURE_2D, m_renderColorTexture);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, m_frameSize.width(), m_frameSize.height(), 0,
                         GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // Only level 0 exists, and the default minifying filter expects mipmaps, which would leave
        // the texture incomplete. Clamping is needed as well, since OpenGL ES 2.0 cannot repeat
        // sizes that are no power of two, such as 640x480.
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   m_renderColorTexture, 0);
    } else {
        // This attachment is only blitted from, never sampled, so a renderbuffer is enough.
        gl->glGenRenderbuffers(1, &m_renderColorRbo);
        gl->glBindRenderbuffer(GL_RENDERBUFFER, m_renderColorRbo);
        gl->glRenderbufferStorage(GL_RENDERBUFFER, kRgba8, m_frameSize.width(),
                                  m_frameSize.height());
        gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                      m_renderColorRbo);
    }

    const bool depth = m_hwRenderCallback.depth;
    const bool stencil = m_hwRenderCallback.stencil;
    if (depth || stencil) {
        gl->glGenRenderbuffers(1, &m_renderDepthRbo);
        gl->glBindRenderbuffer(GL_RENDERBUFFER, m_renderDepthRbo);
        // One renderbuffer serves both needs. With depth and stencil it has the packed format and
        // is attached at both points below; with one of them it has that format alone; with
        // neither, none is created and m_renderDepthRbo stays 0.
        const GLenum storage = depth && stencil ? GL_DEPTH24_STENCIL8
                             : depth            ? GL_DEPTH_COMPONENT24
                                                : GL_STENCIL_INDEX8;
        gl->glRenderbufferStorage(GL_RENDERBUFFER, storage, m_frameSize.width(),
                                  m_frameSize.height());
        if (depth)
            gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                          m_renderDepthRbo);
        if (stencil)
            gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                          m_renderDepthRbo);
    }

    const GLenum status = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        qCWarning(zarvoGl) << "OpenGLRenderer::setupRenderFramebuffer - FBO incomplete, status:"
                           << Qt::hex << status;
        // Resets the names to 0, so the next beginFrame() sees no framebuffer and tries again.
        destroyRenderFramebuffer();
        return false;
    }
    // Recorded only for a complete framebuffer; beginFrame() compares it with m_frameSize to
    // decide on a rebuild.
    m_renderFboSize = m_frameSize;
    qCWarning(zarvoGl) << "!!!RENDER_FBO_CREATED!!!" << m_renderFbo
                       << "colorRbo:" << m_renderColorRbo << "depthRbo:" << m_renderDepthRbo
                       << "size:" << m_frameSize << "depth:" << depth << "stencil:" << stencil
                       << "status:" << Qt::hex << status;
    return true;
}

// Needs the context current for the deletions. The names are cleared in any case and the size goes
// back to -1 x -1, so calling it twice does no harm and the next size comparison asks for a
// rebuild.
void OpenGLRenderer::destroyRenderFramebuffer()
{
    QOpenGLExtraFunctions *gl = m_glContext ? m_glContext->extraFunctions() : nullptr;
    if (gl) {
        if (m_renderColorRbo)
            gl->glDeleteRenderbuffers(1, &m_renderColorRbo);
        if (m_renderColorTexture)
            gl->glDeleteTextures(1, &m_renderColorTexture);
        if (m_renderDepthRbo)
            gl->glDeleteRenderbuffers(1, &m_renderDepthRbo);
        if (m_renderFbo)
            gl->glDeleteFramebuffers(1, &m_renderFbo);
    }
    m_renderColorRbo = 0;
    m_renderColorTexture = 0;
    m_renderDepthRbo = 0;
    m_renderFbo = 0;
    m_renderFboSize = QSize(-1, -1);
}

// Allocates the image that both GL and Vulkan can reach, at m_frameSize and with the depth and
// stencil the core asked for. After a failed allocation m_sharedImage is invalid, which
// beginFrame() takes as the sign to try again.
bool OpenGLRenderer::setupSharedFramebuffer()
{
    qCDebug(zarvoGl) << "OpenGLRenderer::setupSharedFramebuffer - starting"
                     << "externalMemory:" << (m_externalMemory != nullptr)
                     << "frameSize:" << m_frameSize;
    if (!m_externalMemory || !isPositive(m_frameSize)) {
        qCWarning(zarvoGl) << "OpenGLRenderer::setupSharedFramebuffer - precondition failed";
        return false;
    }
    m_sharedImage = m_externalMemory->allocateSharedImage(
        uint32_t(m_frameSize.width()), uint32_t(m_frameSize.height()), m_hwRenderCallback.depth,
        m_hwRenderCallback.stencil);
    if (!m_sharedImage.isValid()) {
        qCWarning(zarvoGl) << "OpenGLRenderer: Failed to allocate shared framebuffer";
        return false;
    }
    qCDebug(zarvoGl) << "OpenGLRenderer: Created shared framebuffer" << m_frameSize.width() << "x"
                     << m_frameSize.height();
    return true;
}

// Lets the Vulkan side finish, then frees the image in both APIs. If it could make the context
// current it releases it at the end, so a caller with more GL work must call makeCurrent() again.
void OpenGLRenderer::destroySharedFramebuffer()
{
    if (!m_externalMemory || !m_sharedImage.isValid())
        return;
    if (m_drainSharedImage)
        m_drainSharedImage();
    // The Vulkan side goes even when no context can be made current; the OpenGL names then go
    // with their context.
    const bool current = makeCurrent();
    m_externalMemory->freeSharedImage(m_sharedImage);
    if (current)
        doneCurrent();
}

// Takes the smaller value for each side: in a 640x480 framebuffer a last frame of 320x240 gives
// 320x240, and one of 800x240 gives 640x240. Without a usable last size the whole m_frameSize is
// returned.
QSize OpenGLRenderer::currentFrameSize() const
{
    if (!isPositive(m_lastFrameSize) || !isPositive(m_frameSize))
        return m_frameSize;
    return m_lastFrameSize.boundedTo(m_frameSize);
}

// Prepares the framebuffers before calling the core's context_reset, so that a core asking for its
// framebuffer in there gets a real name. A failed setup is only logged and the core is still
// called, as beginFrame() tries the setup again. The context stays current on return.
void OpenGLRenderer::notifyContextReady()
{
    if (!m_hwRenderCallback.context_reset)
        return;
    if (!makeCurrent())
        return;
    if (!isPositive(m_frameSize))
        m_frameSize = kFallbackFrameSize;
    if (!m_directPresentation && !m_sharedImage.isValid()) {
        if (!setupSharedFramebuffer())
            qCWarning(zarvoGl)
                << "OpenGLRenderer::notifyContextReady - Shared framebuffer setup failed, "
                   "will retry in beginFrame";
        // The render framebuffer below needs this context current, whatever the shared setup left
        // behind.
        makeCurrent();
    }
    if (!m_renderFbo || m_renderFboSize != m_frameSize) {
        destroyRenderFramebuffer();
        if (!setupRenderFramebuffer())
            qCWarning(zarvoGl) << "OpenGLRenderer::notifyContextReady - Render FBO setup failed";
    }
    qCWarning(zarvoGl) << "!!!CONTEXT_RESET_CALL!!!"
                       << "windowSize:" << (m_glWindow ? m_glWindow->size() : QSize())
                       << "sharedValid:" << m_sharedImage.isValid() << "renderFbo:" << m_renderFbo;
    m_hwRenderCallback.context_reset();
    // Set only after the core has been called; notifyContextDestroy() relies on it to pair each
    // destroy with a reset.
    m_contextReady = true;
    qCWarning(zarvoGl) << "!!!CONTEXT_RESET_DONE!!!";
}

// Runs with the context current so that the core can delete its GL objects. Clearing
// m_contextReady keeps the core from being called twice for one reset.
void OpenGLRenderer::notifyContextDestroy()
{
    if (!m_hwRenderCallback.context_destroy || !m_contextReady)
        return;
    makeCurrent();
    m_hwRenderCallback.context_destroy();
    m_contextReady = false;
}

// Makes the context current, brings the shared image, the window and the render framebuffer to
// m_frameSize, and binds the framebuffer for the core. On false the target is not ready for
// drawing.
bool OpenGLRenderer::beginFrame()
{
    if (!m_initialized || !makeCurrent())
        return false;
    if (!isPositive(m_frameSize))
        m_frameSize = kFallbackFrameSize;
    if (!m_directPresentation) {
        // After resize() on the Vulkan route the sizes already agree; this catches a size that
        // changed by another way, such as the fallback above.
        if (m_sharedImage.isValid() && m_sharedImage.size != m_frameSize) {
            qCDebug(zarvoGl)
                << "OpenGLRenderer::beginFrame - framebuffer size mismatch, recreating:"
                << m_sharedImage.size << "->" << m_frameSize;
            destroySharedFramebuffer();
        }
        if (!m_sharedImage.isValid() && !setupSharedFramebuffer())
            return false;
        // destroySharedFramebuffer() releases the context, so it has to be made current again
        // before the GL calls below.
        if (!makeCurrent())
            return false;
    }
    if (m_glWindow->size() != m_frameSize) {
        qCDebug(zarvoGl) << "OpenGLRenderer::beginFrame - resizing window:" << m_glWindow->size()
                         << "->" << m_frameSize;
        m_glWindow->resize(m_frameSize);
    }
    if (!m_renderFbo || m_renderFboSize != m_frameSize) {
        // The presenter may still sample the old texture in a draw queued on its context.
        m_glContext->functions()->glFinish();
        destroyRenderFramebuffer();
        if (!setupRenderFramebuffer()) {
            qCWarning(zarvoGl) << "OpenGLRenderer::beginFrame - Failed to setup render FBO";
            return false;
        }
    }
    m_glContext->functions()->glBindFramebuffer(
        GL_FRAMEBUFFER, m_renderFbo ? m_renderFbo : m_glContext->defaultFramebufferObject());
    m_hasPendingFrame = false;
    return true;
}

// Handles only a fence nobody took. takeFrameFence() leaves null here, so a fence that was handed
// over is not deleted a second time.
void OpenGLRenderer::deleteFrameFence()
{
    if (!m_frameFence)
        return;
    if (QOpenGLExtraFunctions *gl = m_glContext ? m_glContext->extraFunctions() : nullptr)
        gl->glDeleteSync(m_frameFence);
    m_frameFence = nullptr;
}

// Copies the core's picture into the shared image and returns once the GPU has finished. It does
// not make the context current itself, but relies on beginFrame() having done so.
bool OpenGLRenderer::presentToSharedImage()
{
    static int presentLogCount = 0;
    if (!m_initialized || !m_sharedImage.isValid()) {
        qCWarning(zarvoGl) << "OpenGLRenderer::present - not ready, initialized:" << m_initialized
                           << "sharedImage valid:" << m_sharedImage.isValid();
        return false;
    }
    QOpenGLExtraFunctions *gl = m_glContext->extraFunctions();
    if (!gl) {
        qCWarning(zarvoGl) << "OpenGLRenderer::present - no GL functions available";
        return false;
    }
    if (const GLenum error = gl->glGetError(); error != GL_NO_ERROR)
        qCWarning(zarvoGl) << "OpenGLRenderer::present - GL error before blit:" << Qt::hex << error;

    const GLuint defaultFbo = m_glContext->defaultFramebufferObject();
    gl->glBindFramebuffer(kReadFramebuffer, m_renderFbo ? m_renderFbo : defaultFbo);
    gl->glBindFramebuffer(kDrawFramebuffer,
                          m_sharedImage.glFramebuffer ? m_sharedImage.glFramebuffer : defaultFbo);
    // The counter is static, so the detailed log covers the first ten presents of the process, not
    // of each renderer.
    const bool logged = presentLogCount < 10;
    if (logged)
        qCWarning(zarvoGl) << "!!!PRESENT!!!" << presentLogCount << "renderFbo:" << m_renderFbo
                           << "sharedFbo:" << m_sharedImage.glFramebuffer << "size:" << m_frameSize
                           << "readStatus:" << Qt::hex
                           << gl->glCheckFramebufferStatus(kReadFramebuffer)
                           << "drawStatus:" << gl->glCheckFramebufferStatus(kDrawFramebuffer);

    // Only the part the core's last frame filled, and the core's leftover scissor must not cut
    // the copy. The shared image's rows always run bottom-up, as the presenter reads them: a
    // core that draws top row first is turned over here.
    const QSize frame = currentFrameSize();
    const bool scissor = gl->glIsEnabled(GL_SCISSOR_TEST);
    if (scissor)
        gl->glDisable(GL_SCISSOR_TEST);
    const int w = frame.width();
    const int h = frame.height();
    // With a 320x240 frame the first blit keeps every row in place. The second gives the target
    // rectangle from y 240 down to 0, so source row 0 lands in row 239 and the picture is flipped.
    if (m_hwRenderCallback.bottom_left_origin)
        gl->glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    else
        gl->glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Cores often track GL state themselves, so the scissor test must be found as it was left.
    if (scissor)
        gl->glEnable(GL_SCISSOR_TEST);
    if (const GLenum error = gl->glGetError(); error != GL_NO_ERROR)
        qCWarning(zarvoGl) << "OpenGLRenderer::present - GL error after blit:" << Qt::hex << error;

    // Vulkan reads the image with no shared semaphore: GL must be done with it first.
    if (logged)
        qCDebug(zarvoGl) << "OpenGLRenderer::present - calling glFlush/glFinish";
    gl->glFlush();
    gl->glFinish();
    if (logged) {
        qCDebug(zarvoGl) << "OpenGLRenderer::present - glFinish completed";
        ++presentLogCount;
    }
    // Binding GL_FRAMEBUFFER sets the read and draw targets together, undoing the split made for
    // the blit; otherwise later drawing could go into the shared image.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, m_renderFbo ? m_renderFbo : defaultFbo);
    m_hasPendingFrame = true;
    emit frameReady();
    return true;
}

// On the direct route nothing is copied: the texture already holds the frame, and a fence marks
// the point at which the core's drawing is complete. The core's context must still be current from
// beginFrame().
bool OpenGLRenderer::present()
{
    if (!m_directPresentation)
        return presentToSharedImage();
    QOpenGLExtraFunctions *gl = m_glContext ? m_glContext->extraFunctions() : nullptr;
    if (!m_initialized || !m_renderColorTexture || !gl)
        return false;
    // A fence from a frame the presenter never took would otherwise leak.
    deleteFrameFence();
    m_frameFence = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The fence has to be flushed to the GPU, or another context could wait on it without end. If
    // no fence could be made, glFinish waits here instead and the frame is complete on return.
    if (m_frameFence)
        gl->glFlush();
    else
        gl->glFinish();
    m_hasPendingFrame = true;
    emit frameReady();
    return true;
}

// Null also follows a frame that present() completed with glFinish, where nothing is left to wait
// for.
GLsync OpenGLRenderer::takeFrameFence()
{
    GLsync fence = m_frameFence;
    m_frameFence = nullptr;
    return fence;
}

// Usually just records the size and leaves the work to beginFrame(). When a shared image exists,
// it is replaced at once, while the render framebuffer still waits for beginFrame().
bool OpenGLRenderer::resize(unsigned width, unsigned height)
{
    const QSize size{int(width), int(height)};
    if (size == m_frameSize)
        return true;
    qCDebug(zarvoGl) << "OpenGLRenderer::resize - resizing from" << m_frameSize << "to" << width
                     << "x" << height;
    m_frameSize = size;
    // Otherwise the framebuffer is rebuilt by the next beginFrame, with the context current.
    if (!m_initialized || m_directPresentation || !m_sharedImage.isValid())
        return true;
    if (!makeCurrent()) {
        qCWarning(zarvoGl) << "OpenGLRenderer::resize - Failed to make context current";
        return false;
    }
    // Drawing still queued for the old framebuffers is completed before they are deleted.
    m_glContext->functions()->glFlush();
    m_glContext->functions()->glFinish();
    // This must come first: it needs the context current, and destroySharedFramebuffer() releases
    // it.
    destroyRenderFramebuffer();
    destroySharedFramebuffer();
    m_glWindow->resize(m_frameSize);
    // On failure m_frameSize keeps the new size, so the next beginFrame() makes a fresh attempt.
    const bool made = setupSharedFramebuffer();
    doneCurrent();
    return made;
}

// Software frames bypass GL and go straight to the Vulkan renderer. On the direct route
// m_vulkanRenderer is null, so the answer is false.
bool OpenGLRenderer::uploadSoftwareFrame(const void *data, unsigned width, unsigned height,
                                         size_t pitch, retro_pixel_format format)
{
    return m_vulkanRenderer
        && m_vulkanRenderer->uploadSoftwareFrame(data, width, height, pitch, format);
}

bool OpenGLRenderer::hasSoftwareFrame() const
{
    return m_vulkanRenderer && m_vulkanRenderer->hasSoftwareFrame();
}

// Takes things down in reverse order of dependence: the core's objects, the fence and render
// framebuffer, the shared image, the external memory, the context and last the window. Without a
// completed initialisation it does nothing, so the destructor can call it after an explicit
// shutdown.
void OpenGLRenderer::shutdown()
{
    if (!m_initialized)
        return;
    // The core goes first, while its context and framebuffer still exist.
    if (m_contextReady)
        notifyContextDestroy();
    if (makeCurrent()) {
        // Nothing may still read the texture when it goes.
        m_glContext->functions()->glFinish();
        deleteFrameFence();
        destroyRenderFramebuffer();
        m_glContext->doneCurrent();
    }
    // Needs m_externalMemory, so it comes before that is shut down. It makes the context current
    // itself, which is why the release above does not matter.
    destroySharedFramebuffer();
    if (m_externalMemory) {
        m_externalMemory->shutdown();
        m_externalMemory.reset();
    }
    // The window is the context's surface and so has to outlive it.
    m_glContext.reset();
    m_glWindow.reset();
    // If another renderer has been initialised since, the callbacks already belong to it and must
    // keep reaching it.
    if (s_instance == this)
        s_instance = nullptr;
    m_shareContext = nullptr;
    m_vulkanRenderer = nullptr;
    m_deviceManager = nullptr;
    m_lastFrameSize = QSize(-1, -1);
    m_initialized = false;
    m_hasPendingFrame = false;
    m_contextReady = false;
    emit initializedChanged();
}

} // namespace Zarvo
