/*
 * Turns a core's request for a way to draw into a working chain of renderer, presenter and window,
 * and later hands finished OpenGL frames along that chain. The path is picked from the context
 * type the core asks for, the presentation setting and whether the hardware buffer bridge is
 * available. Paths that show through OpenGL ES all stand on the same window and presenter, which
 * are built first; a direct OpenGL core then gets a renderer that shares the presenter's context.
 * The environment handler and the active renderer hold plain pointers to these objects, so they
 * are turned elsewhere before a renderer is destroyed.
 */
#include "emulation/GameView.h"

#include "emulation/EnvironmentHandler.h"
#include "emulation/Game.h"
#include "emulation/RenderPath.h"
#include "support/LogCategories.h"
#include "video/bridge/Ahb.h"
#include "video/gl/GlPresenter.h"
#include "video/gl/GlRenderWindow.h"
#include "video/gl/OpenGLRenderer.h"
#include "video/vulkan/VulkanRenderer.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

namespace Zarvo {

bool GameView::shouldPresentThroughGles() const
{
    // Read afresh on each call and never stored. The capabilities told to the handler, the choice
    // of path and the setup of that path each ask separately, so the variable has to keep its
    // value between them.
    return presentsThroughGles(qgetenv("ZARVO_PRESENT_API"));
}

// Gives the handler the same two facts that initializeHardwareRendering() passes to
// chooseRenderPath(). Both places must use the same sources, or a core could be offered a path
// that is then refused.
void GameView::declarePresentationCapabilities()
{
    m_envHandler->setGlesOnlyPresentation(shouldPresentThroughGles());
    m_envHandler->setVulkanBridgeAvailable(Ahb::available());
}

// Returns false in every case, so a setup step can log, hold the message and report its failure in
// one return statement.
bool GameView::failRenderPath(const QString &message)
{
    qCCritical(zarvoEmulation).noquote() << "GameView:" << message;
    holdError(message);
    return false;
}

bool GameView::initializeHardwareRendering(const retro_hw_render_callback &callback)
{
    qCDebug(zarvoEmulation) << "GameView: Hardware rendering requested, context type:"
                            << int(callback.context_type);
    switch (chooseRenderPath(int(callback.context_type), shouldPresentThroughGles(),
                             Ahb::available())) {
    // Both OpenGL paths enter by the same door: initializeOpenGLRendering() asks the presentation
    // setting again to tell direct from interop.
    case RenderPath::GlDirect:
    case RenderPath::GlInterop:
        return initializeOpenGLRendering(callback);
    case RenderPath::VulkanHardware:
        return initializeVulkanHardwareRendering();
    case RenderPath::VulkanHeadless:
        return initializeVulkanHeadlessRendering();
    // A software path is no answer to a core that asked for a hardware context, so these share the
    // unsupported error. With no default label, a compiler can point out a path added to the enum
    // but not handled here.
    case RenderPath::SoftwareGles:
    case RenderPath::SoftwareVulkan:
    case RenderPath::Unsupported:
        break;
    }
    holdError(
        QStringLiteral("Unsupported hardware context type: %1").arg(int(callback.context_type)));
    return false;
}

bool GameView::initializeOpenGLRendering(const retro_hw_render_callback &callback)
{
    qCDebug(zarvoEmulation) << "GameView: OpenGL hardware rendering requested";
    qCDebug(zarvoEmulation) << "  context_type:" << int(callback.context_type);
    qCDebug(zarvoEmulation).nospace()
        << "  version: " << callback.version_major << "." << callback.version_minor;
    qCDebug(zarvoEmulation) << "  depth:" << callback.depth << "stencil:" << callback.stencil;
    if (shouldPresentThroughGles())
        return initializeOpenGLDirectPresentation(callback);
    return initializeOpenGLInterop(callback);
}

bool GameView::initializeOpenGLDirectPresentation(const retro_hw_render_callback &callback)
{
    qCInfo(zarvoEmulation) << "GameView: render path = gl, context type"
                           << int(callback.context_type);
    if (!initializeGlesPresentation())
        return false;

    // A renderer left from an earlier setup goes only now, with the new presenter in place: the
    // release also clears the presenter's external texture and fence. The new renderer needs that
    // presenter too, for its share context.
    releaseOpenGLRenderer();
    m_openGLRenderer = std::make_unique<OpenGLRenderer>(nullptr);
    if (!m_openGLRenderer->initializeForDirectPresentation(
            m_glPresenter->shareContext(), callback.context_type, callback.version_major,
            callback.version_minor)) {
        m_openGLRenderer.reset();
        // The environment handler must not keep answering the core through a deleted presenter.
        m_envHandler->setRenderer(m_vulkanRenderer.get());
        m_glPresenter.reset();
        m_glRenderWindow.reset();
        updateVideoScalingSupported();
        return failRenderPath(tr("The core's OpenGL context could not be created."));
    }
    m_openGLRenderer->setHwRenderCallback(callback);
    m_envHandler->setOpenGLRenderer(m_openGLRenderer.get());

    // The framebuffer gets its size before notifyContextReady() below, so the core does not start
    // on its context with a target still to be resized.
    if (m_game->isLoaded()) {
        const QSize needed = hardwareFramebufferSize();
        qCInfo(zarvoEmulation).nospace()
            << "GameView: core framebuffer " << needed << " (base " << m_game->baseWidth() << "x"
            << m_game->baseHeight() << ", max " << m_game->maxWidth() << "x" << m_game->maxHeight()
            << ")";
        m_openGLRenderer->resize(unsigned(needed.width()), unsigned(needed.height()));
    }

    // From here runFrame() takes its OpenGL branch: beginFrame() before the core runs, then
    // present() and, if that succeeds, presentOpenGLFrame().
    m_activeRenderer = m_openGLRenderer.get();
    updateNativeChildWindowGeometry();
    m_hwDeviceReady = true;
    // Said as the game loads, which holds it until the render path is whole: a handler may
    // delete the view.
    m_heldSignals.send([this] { emit hwDeviceReadyChanged(); });
    {
        const CoreCall call(*this);
        m_openGLRenderer->notifyContextReady();
        if (m_game->isLoaded())
            m_game->reapplyVideoRefreshCallback(m_coreLoader.get());
    }
    qCInfo(zarvoEmulation) << "GameView: render path = gl, presented directly -- no Vulkan interop";
    return true;
}

void GameView::presentOpenGLFrame()
{
    if (!m_openGLRenderer)
        return;
    if (!m_openGLRenderer->isDirectPresentation()) {
        const VkImage image = m_openGLRenderer->vulkanImage();
        const QSize size = m_openGLRenderer->currentFrameSize();
        if (!image || size.width() < 0 || size.height() < 0) {
            // Said a few times only: a renderer that lost its image loses it on every frame.
            static int warnings = 0;
            // The count lasts as long as the process and is shared by all views and games: the
            // fifth bad frame still warns, the sixth and later ones are only discarded.
            if (warnings < 5) {
                ++warnings;
                qCWarning(zarvoEmulation)
                    << "GameView::runFrame() - OpenGL image not ready for presentation";
            }
            // The core's frame is not shown, but the swapchain's frame must still be let go.
            m_vulkanRenderer->discardFrame();
            return;
        }
        // The shared image's contents are whatever GL left; no layout is known to Vulkan.
        m_vulkanRenderer->setExternalImage(image, m_openGLRenderer->vulkanImageView(), size,
                                           VK_IMAGE_LAYOUT_UNDEFINED);
        presentVulkanFrame();
        return;
    }
    if (!m_glPresenter)
        return;
    // The core's framebuffer is as large as its largest frame; the presenter shows only the
    // part its last frame filled (the size arrives with the frame). GL's rows run bottom-up, so
    // the picture is turned over only for a core that draws that way.
    m_glPresenter->setExternalTexture(m_openGLRenderer->renderTexture(),
                                      m_openGLRenderer->currentFrameSize(),
                                      m_openGLRenderer->hwRenderCallback().bottom_left_origin);
    // Handed over before present(), so the presenter has the fence that goes with this frame's
    // texture when it draws.
    m_glPresenter->setExternalFence(m_openGLRenderer->takeFrameFence());
    m_glPresenter->present();
}

void GameView::releaseOpenGLRenderer()
{
    if (!m_openGLRenderer)
        return;
    if (m_glPresenter) {
        // The texture and its fence belong to the renderer's context, which goes now.
        m_glPresenter->setExternalFence(nullptr);
        m_glPresenter->setExternalTexture(0, QSize(), false);
    }
    // Each pointer to the renderer is dropped before shutdown() and the reset. The active renderer
    // becomes null rather than the Vulkan one, so a path that needs one must set it again.
    m_envHandler->setOpenGLRenderer(nullptr);
    if (m_envHandler->renderer() == m_openGLRenderer.get())
        m_envHandler->setRenderer(m_vulkanRenderer.get());
    if (m_activeRenderer == m_openGLRenderer.get())
        m_activeRenderer = nullptr;
    m_openGLRenderer->shutdown();
    m_openGLRenderer.reset();
}

bool GameView::initializeSoftwareRendering()
{
    // Used only to word the log line below; the decision itself is made by
    // shouldPresentThroughGles().
    const QByteArray api = qgetenv("ZARVO_PRESENT_API").toLower();
    if (shouldPresentThroughGles()) {
        qCInfo(zarvoEmulation) << "GameView: render path = software, chosen by"
                               << (api.isEmpty() ? "platform default" : "ZARVO_PRESENT_API");
        return initializeGlesPresentation();
    }
    qCDebug(zarvoEmulation)
        << "GameView: Initializing software rendering with Vulkan presentation...";
    // Vulkan was asked for by name: honour it or fail, never show something else.
    return initializeSoftwareSwapchain();
}

bool GameView::initializeGlesPresentation()
{
    // Checked before anything is replaced, so a view without a window keeps whatever presenter it
    // had.
    QQuickWindow *top = window();
    if (!top) {
        qCWarning(zarvoEmulation) << "GameView: no window to attach a GLES presenter to";
        // Said to the host too: without it a launch would blame the game file.
        holdError(tr("The game view is not in a window."));
        return false;
    }

    m_glRenderWindow.reset();
    m_glRenderWindow.reset(new GlRenderWindow(top));
    if (!m_glRenderWindow->initialize()) {
        m_glRenderWindow.reset();
        return failRenderPath(
            tr("Neither Vulkan nor OpenGL could provide a surface for the game window."));
    }
    placeNewWindow(m_glRenderWindow.get());
    logPresentationSurfacePlacement(m_glRenderWindow->position(), m_glRenderWindow->size());
    // A still picture must come back when the window is uncovered or resized.
    m_glRenderWindow->installEventFilter(this);

    m_glPresenter.reset();
    m_glPresenter = std::make_unique<GlPresenter>(nullptr);
    if (!m_glPresenter->initialize(m_glRenderWindow.get())) {
        m_glPresenter.reset();
        m_glRenderWindow.reset();
        updateVideoScalingSupported();
        return failRenderPath(tr("The OpenGL presenter could not be created."));
    }
    updateVideoScalingSupported();
    connect(m_glPresenter.get(), &GlPresenter::pictureRectChanged, this,
            &GameView::followPictureRect);

    // The signal tells only of changes, so the present orientation is applied by hand first. The
    // screen outlives this setup, which can run again: without the unique connection, each run
    // would add another call per turn. The presenter's connection above needs no such care, as
    // that object is new each time.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        followOrientation(screen->orientation());
        connect(screen, &QScreen::orientationChanged, this, &GameView::followOrientation,
                Qt::UniqueConnection);
    }
    if (const retro_system_av_info *av = m_game->avInfo())
        m_glPresenter->setGameAspectRatio(av->geometry.aspect_ratio);
    // Only the handler is pointed at the presenter; the active renderer is left to the caller.
    // Software frames do not need one, since runFrame() shows them through the presenter whenever
    // one exists.
    m_envHandler->setRenderer(m_glPresenter.get());
    syncRenderWindowVisibility();
    updatePictureRect();
    qCInfo(zarvoEmulation) << "GameView: presentation = gles, target"
                           << m_glRenderWindow->pixelSize();
    return true;
}

void GameView::completeHardwareInit()
{
    qCDebug(zarvoEmulation) << "GameView::completeHardwareInit() called";
    if (!m_activeRenderer) {
        qCWarning(zarvoEmulation) << "GameView: No Vulkan renderer available";
        return;
    }
    {
        CoreCall call(*this);
        m_activeRenderer->notifyContextReady();
        m_game->reapplyVideoRefreshCallback(m_coreLoader.get());
        // Delivering what the core reported can end in the view being deleted. On false the
        // function leaves at once, before it writes a member.
        if (!call.release())
            return;
    }
    m_hwDeviceReady = true;
    // Sent directly, not held as in the direct OpenGL setup, so it must stay the last use of the
    // view here: a handler may delete it, and the log line after it reads no member.
    emit hwDeviceReadyChanged();
    qCDebug(zarvoEmulation) << "GameView: Hardware initialization complete after window recreation";
}

} // namespace Zarvo
