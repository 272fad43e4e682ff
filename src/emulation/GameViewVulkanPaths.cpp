// The render paths that present through a Vulkan swapchain: a Vulkan core ("vulkan-hw") and
// software frames, and the one Vulkan instance they share across sessions.

#include "emulation/GameView.h"

#include "emulation/CoreLoader.h"
#include "emulation/EnvironmentHandler.h"
#include "emulation/Game.h"
#include "emulation/RenderPath.h"
#include "support/LogCategories.h"
#include "video/gl/OpenGLRenderer.h"
#include "video/vulkan/LibretroVulkanV2.h"
#include "video/vulkan/RenderWindow.h"
#include "video/vulkan/VulkanRenderer.h"

#include <QDebug>
#include <QQuickWindow>
#include <QVulkanInstance>

namespace Zarvo {

namespace {

// Wanted but not required: a name the instance does not list is left out of the request and
// start-up goes on. Only for the colour space extension is the absence logged.
constexpr const char *kOptionalInstanceExtensions[] = {
    "VK_KHR_external_memory_capabilities",
    "VK_KHR_external_semaphore_capabilities",
    "VK_KHR_external_fence_capabilities",
    "VK_KHR_get_surface_capabilities2",
    "VK_EXT_headless_surface",
    "VK_EXT_swapchain_colorspace",
};
constexpr const char *kWsiLayer = "VK_LAYER_window_system_integration";

// Log wording for the two early ways createRenderWindow can fail: no top-level window, or a render
// window that will not initialize. A surface that cannot be made is worded per variant inside that
// method.
struct VariantTexts
{
    const char *noWindow;
    const char *initFailed;
};

// By render-window variant: a Vulkan core, an OpenGL core through Vulkan, software frames.
constexpr VariantTexts kVariantTexts[] = {
    {"GameView: No window available for Vulkan surface creation",
     "GameView: Failed to initialize render window"},
    {"GameView: No window available for OpenGL rendering",
     "GameView: Failed to initialize render window for OpenGL interop"},
    {"GameView: No window available for software rendering surface",
     "GameView: Failed to initialize render window for software rendering"},
};

/// The API version a core asks for, kept only from 1.3 on.
QVersionNumber instanceApiVersion(const VkApplicationInfo *info)
{
    // Without application info there is no version to report, and 0 is passed on as the version
    // asked for.
    if (!info)
        return coreInstanceApiVersion(0);
    // Vulkan packs a version as major from bit 22, minor in the ten bits from bit 12, patch in the
    // low twelve. 1.3.0 is 4206592: shifted right by 22 it gives 1; shifted by 12 it gives 1027,
    // and masking with 0x3FF leaves 3.
    qCDebug(zarvoEmulation).nospace()
        << "GameView: Core requests Vulkan API version: " << (info->apiVersion >> 22) << "."
        << ((info->apiVersion >> 12) & 0x3FF) << "." << (info->apiVersion & 0xFFF);
    return coreInstanceApiVersion(info->apiVersion);
}

} // namespace

// Ends in one of three ways: nothing to do, the renderer initialized again on a kept instance, or
// a new instance built and handed to it. A new instance stays in a local until the renderer has
// accepted it, so a failure on the way leaves m_vulkanInstance empty and the next call starts from
// the beginning.
bool GameView::initializeVulkan()
{
    if (m_vulkanInitialized)
        return true;
    // The kept instance has the API version, extensions and layers chosen when it was made; the
    // application info of the present core is not read here. A failure leaves the instance in
    // place for another try.
    if (m_vulkanInstance) {
        qCDebug(zarvoEmulation) << "GameView: Reusing existing Vulkan instance for a new session";
        if (!m_vulkanRenderer->initialize(m_vulkanInstance.get())) {
            holdError(QStringLiteral("Failed to initialize Vulkan renderer"));
            return false;
        }
        m_vulkanInitialized = true;
        return true;
    }

    qCDebug(zarvoEmulation) << "GameView: Initializing Vulkan instance...";
    auto instance = std::make_unique<QVulkanInstance>();
    const QVersionNumber api = instanceApiVersion(m_vulkanRenderer->getCoreApplicationInfo());
    qCDebug(zarvoEmulation).noquote() << "GameView: Using Vulkan API version:" << api.toString();
    // Version, extensions and layers only take effect in create(), so all three have to be set
    // before it.
    instance->setApiVersion(api);

    QByteArrayList extensions{"VK_KHR_get_physical_device_properties2", "VK_KHR_surface"};
    const QVulkanInfoVector<QVulkanExtension> supported = instance->supportedExtensions();
    // The loader lists a few extensions of its own even without a driver; the surface
    // extension is the driver's.
    if (!supported.contains("VK_KHR_surface")) {
        QString message =
            tr("No Vulkan driver is available, so cores that render through Vulkan cannot run.");
        const QString log = qEnvironmentVariable("ZARVO_LOG_PATH");
        if (!log.isEmpty())
            message += tr(" Details were written to %1").arg(log);
        qCCritical(zarvoEmulation).noquote() << "GameView:" << message;
        holdError(message);
        return false;
    }
    for (const char *name : kOptionalInstanceExtensions)
        if (supported.contains(name))
            extensions << name;
    if (extensions.contains("VK_EXT_swapchain_colorspace"))
        qCInfo(zarvoEmulation)
            << "GameView: VK_EXT_swapchain_colorspace enabled - HDR colour spaces can be "
               "enumerated";
    else
        qCWarning(zarvoEmulation)
            << "GameView: VK_EXT_swapchain_colorspace is NOT available - HDR output is "
               "impossible on this instance regardless of display or settings";
    // Added without looking them up: QVulkanInstance drops the extensions the system does not
    // support, so the one for the window system not in use does no harm.
    extensions << "VK_KHR_xcb_surface"
               << "VK_KHR_wayland_surface";
    instance->setExtensions(extensions);

    QByteArrayList layers;
    // On by default: an unset variable, or any value other than exactly 0, asks for the layer.
    if (qgetenv("ZARVO_VULKAN_WSI_LAYER") != "0") {
        if (instance->supportedLayers().contains(kWsiLayer)) {
            layers << kWsiLayer;
            qCInfo(zarvoEmulation) << "GameView:" << kWsiLayer << "found and requested";
        } else {
            qCWarning(zarvoEmulation)
                << "GameView:" << kWsiLayer << "is NOT available. The Mali GPU"
                << "will advertise no swapchain and lose device selection to"
                << "lavapipe, so games will render on the CPU. Check"
                << "VK_LAYER_PATH and the bundled explicit_layer.d manifest.";
        }
    }
    // Off by default, and only exactly 1 turns it on. The layer is not looked up first, since
    // QVulkanInstance ignores layers that are not installed.
    if (qgetenv("ZARVO_VULKAN_VALIDATION") == "1") {
        layers << "VK_LAYER_KHRONOS_validation";
        qCInfo(zarvoEmulation)
            << "GameView: VK_LAYER_KHRONOS_validation requested (ZARVO_VULKAN_VALIDATION)";
    }
    if (!layers.isEmpty())
        instance->setLayers(layers);

    if (!instance->create()) {
        holdError(
            QStringLiteral("Failed to create Vulkan instance: %1").arg(int(instance->errorCode())));
        return false;
    }
    qCDebug(zarvoEmulation) << "GameView: Vulkan instance created successfully";

    // The window does not take ownership of the instance. Which window borrowed it, and what that
    // window held before, must be noted ahead of setVulkanInstance, or takeBackVulkanInstance
    // would have nothing to put back.
    if (qgetenv("ZARVO_SET_WINDOW_VULKAN_INSTANCE") == "1" && window()) {
        // Setting an instance should leave the content item alone, so the pointer is read before
        // and after. A difference means the write landed on another member, as the Qt libraries
        // disagree about the layout of their private classes.
        QQuickItem *before = window()->contentItem();
        m_instanceBorrower = window();
        m_borrowersInstance = m_instanceBorrower->vulkanInstance();
        m_lentInstance = instance.get();
        window()->setVulkanInstance(instance.get());
        QQuickItem *after = window()->contentItem();
        qCInfo(zarvoEmulation)
            << "GameView: setVulkanInstance overlay probe -- contentItem" << before << "->" << after
            << "instance" << instance.get()
            << (before == after
                    ? "(intact: private ABI matches)"
                    : "(OVERWRITTEN: qtdeclarative was built against a Vulkan-less qtbase)");
    }

    // The renderer gets a plain pointer while the local still owns the instance. On failure the
    // local destroys it at the return, so a window that borrowed it has to let go first.
    if (!m_vulkanRenderer->initialize(instance.get())) {
        // The instance goes now.
        takeBackVulkanInstance();
        holdError(QStringLiteral("Failed to initialize Vulkan renderer"));
        return false;
    }
    // Moving the unique_ptr leaves the object at its address, so the pointers already given to the
    // renderer and the window stay good.
    m_vulkanInstance = std::move(instance);
    m_vulkanInitialized = true;
    qCDebug(zarvoEmulation) << "GameView: Vulkan renderer initialized successfully";
    return true;
}

// Has to run while the lent instance still exists. With nothing lent it does nothing, and since it
// clears all three fields a second call is harmless.
void GameView::takeBackVulkanInstance()
{
    // A window that has been given another instance since keeps that one.
    if (m_instanceBorrower && m_instanceBorrower->vulkanInstance() == m_lentInstance)
        m_instanceBorrower->setVulkanInstance(m_borrowersInstance);
    m_instanceBorrower = nullptr;
    m_borrowersInstance = nullptr;
    m_lentInstance = nullptr;
}

// Read the failure flag, not the surface, to learn whether the path can go on. No top-level
// window, or no surface on an initialized render window, fails every variant. A render window that
// will not initialize fails only OpenGL interop and software; a Vulkan core goes on with a null
// surface and no picture. The flag is written unconditionally, so the pointer must not be null.
VkSurfaceKHR GameView::createRenderWindow(RenderWindowVariant variant, bool *failed)
{
    // The enumerator's value is the row number, so the enumerators and the rows of kVariantTexts
    // must keep the same order.
    const VariantTexts &texts = kVariantTexts[int(variant)];
    *failed = variant != RenderWindowVariant::VulkanHardware;
    QQuickWindow *top = window();
    if (!top) {
        // Nothing builds the path when a window comes later: a game that loaded here would run
        // with no picture and no word of why.
        qCWarning(zarvoEmulation) << texts.noWindow;
        *failed = true;
        holdError(tr("The game view is not in a window."));
        return VK_NULL_HANDLE;
    }
    // Emptied first on purpose: reset(new ...) alone would construct the new window while the old
    // one still existed.
    m_renderWindow.reset();
    m_renderWindow.reset(new RenderWindow(top));
    connectRenderWindow();
    if (!m_renderWindow->initialize(m_vulkanInstance.get())) {
        qCWarning(zarvoEmulation) << texts.initFailed;
        // With the window gone, presentationPixelSize falls back to the OpenGL window or the item,
        // and acquireDisplayAtLoad treats the picture as hidden.
        m_renderWindow.reset();
        return VK_NULL_HANDLE;
    }
    // Placed before it is shown, so that it does not appear elsewhere first. An item with no size
    // yet gets the fallback for that side: 0 by 300 becomes 640 by 300.
    placeNewWindow(m_renderWindow.get());
    // This also reaches syncVulkanDisplay, which makes no swapchain as long as the renderer has no
    // device. At load the swapchain comes later, from acquireDisplayAtLoad.
    syncRenderWindowVisibility();
    if (variant != RenderWindowVariant::GlInterop) {
        const QPointF position = mapToScene(QPointF(0, 0));
        qCDebug(zarvoEmulation) << (variant == RenderWindowVariant::Software
                                        ? "GameView: Created RenderWindow for software rendering"
                                        : "GameView: Created RenderWindow");
        qCDebug(zarvoEmulation).nospace() << "  Position: " << position.x() << "," << position.y();
        qCDebug(zarvoEmulation).nospace()
            << "  Size: " << m_renderWindow->width() << "x" << m_renderWindow->height();
        logPresentationSurfacePlacement(position, m_renderWindow->size());
    }
    const VkSurfaceKHR surface = m_renderWindow->createVulkanSurface();
    if (!surface) {
        *failed = true;
        switch (variant) {
        case RenderWindowVariant::VulkanHardware:
            failRenderPath(tr("This core renders through Vulkan, and Vulkan output cannot be "
                              "displayed on this device.\n\nGames that render in software "
                              "still work. See docs/sailfish.md."));
            break;
        case RenderWindowVariant::GlInterop:
            qCWarning(zarvoEmulation)
                << "GameView: Failed to create Vulkan surface for OpenGL interop";
            break;
        case RenderWindowVariant::Software:
            holdError(tr("Vulkan presentation was requested but no surface could be created."));
            break;
        }
        return VK_NULL_HANDLE;
    }
    qCDebug(zarvoEmulation) << "GameView: Created VkSurfaceKHR on render window:"
                            << static_cast<const void *>(surface);
    *failed = false;
    return surface;
}

// Called before the window is initialized, so the handlers are in place by the time it has a
// surface. The size provider asks for the size whenever it is called, so it stays right after a
// resize.
void GameView::connectRenderWindow()
{
    if (!m_renderWindow)
        return;
    connect(m_renderWindow.get(), &RenderWindow::surfaceRecreationNeeded, this,
            &GameView::onSurfaceRecreationNeeded);
    // A swapchain must go before its surface, also when the window is closed under a game.
    connect(m_renderWindow.get(), &RenderWindow::surfaceAboutToBeDestroyed, this, [this] {
        // The surface reference is dropped even when there is no swapchain, or the renderer would
        // keep a handle to a surface that is gone.
        if (m_vulkanRenderer->hasSwapchain())
            m_vulkanRenderer->destroySwapchain();
        m_vulkanRenderer->clearSurfaceReference();
    });
    m_vulkanRenderer->setPresentationSizeProvider([this] { return presentationPixelSize(); });
}

void GameView::onSurfaceRecreationNeeded()
{
    // With no swapchain there is nothing to rebuild; syncVulkanDisplay makes one at the current
    // size when the window is shown.
    if (!m_vulkanRenderer->hasSwapchain())
        return;
    const QSize size = presentationPixelSize();
    qCInfo(zarvoEmulation) << "GameView: render surface changed, recreating swapchain at" << size;
    m_vulkanRenderer->recreateSwapchain(uint32_t(size.width()), uint32_t(size.height()));
}

// Each render path here calls this after the device is made and before the swapchain, so the HDR
// mode and the rest are known when the swapchain is created.
void GameView::applyDisplaySettings()
{
    m_vulkanRenderer->setScalingMode(m_display.scaling);
    m_vulkanRenderer->setFilterMode(m_display.filter);
    m_vulkanRenderer->setLetterboxColor(m_display.letterbox);
    // A positive setting wins over the core. With a setting of 0 and a core that reports 1.333,
    // the renderer gets 1.333; with no information from the core the 0 goes through unchanged.
    // onCoreGeometryChanged keeps the same precedence.
    float aspect = m_display.aspectRatio;
    if (aspect <= 0)
        if (const retro_system_av_info *av = m_game->avInfo())
            aspect = av->geometry.aspect_ratio;
    m_vulkanRenderer->setGameAspectRatio(aspect);
    m_vulkanRenderer->setHdrMode(m_display.hdr);
    m_vulkanRenderer->setPeakBrightness(m_display.peakBrightness);
    m_vulkanRenderer->setPaperWhite(m_display.paperWhite);
}

// The negotiation interface goes to the renderer before initializeVulkan, which asks the renderer
// for the core's application info to choose the instance's API version.
bool GameView::prepareVulkanCore()
{
    if (const auto *negotiation = m_envHandler->pendingNegotiationInterface()) {
        qCDebug(zarvoEmulation) << "GameView: Using negotiation interface from core";
        qCDebug(zarvoEmulation) << "  interface_version:" << negotiation->interface_version;
        qCDebug(zarvoEmulation) << "  create_device:" << (negotiation->create_device != nullptr);
        // create_device2 exists only in the second version of the interface. Reading it from an
        // older one would run past the end of the core's struct, hence the detour through
        // negotiationV2.
        if (const NegotiationInterfaceV2 *v2 = negotiationV2(negotiation))
            qCDebug(zarvoEmulation) << "  create_device2:" << (v2->create_device2 != nullptr);
        m_vulkanRenderer->setNegotiationInterface(negotiation);
    } else {
        qCDebug(zarvoEmulation) << "GameView: No negotiation interface from core (using fallback)";
    }
    return initializeVulkan();
}

// The surface may be null, when the render window could not be initialized. Whether the core needs
// one to negotiate has to be settled before createDevice, where the negotiation takes place.
bool GameView::createVulkanCoreDevice(VkSurfaceKHR surface)
{
    const bool wantsSurface =
        negotiationWantsSurface(m_coreLoader->libraryName(), qgetenv("ZARVO_NEGOTIATION_SURFACE"));
    m_vulkanRenderer->setNegotiationWantsSurface(wantsSurface);
    if (wantsSurface)
        qCInfo(zarvoEmulation) << "GameView: this core negotiates around a surface; a headless one"
                               << "will stand in where none exists";

    // Declared outside the braces so that the core call is over before a failure is handled.
    bool created = false;
    {
        // The core makes its device through its negotiation interface.
        const CoreCall call(*this);
        created = m_vulkanRenderer->createDevice(surface);
    }
    if (!created) {
        holdError(QStringLiteral("Failed to create Vulkan device"));
        return false;
    }
    qCDebug(zarvoEmulation) << "GameView: Core device created on separate render window";
    qCDebug(zarvoEmulation) << "  Core VkDevice:"
                            << static_cast<const void *>(m_vulkanRenderer->vkDevice());
    qCDebug(zarvoEmulation) << "  Qt scene graph uses its own device (no conflict)";
    return true;
}

void GameView::completeVulkanCoreSetup()
{
    // The active renderer and the ready flag are set before the core hears of its context, so that
    // whatever it does in that call finds the path in place.
    m_activeRenderer = m_vulkanRenderer.get();
    m_hwDeviceReady = true;
    // Said as the game loads, which holds it until the render path is whole: a handler may
    // delete the view.
    m_heldSignals.send([this] { emit hwDeviceReadyChanged(); });
    const CoreCall call(*this);
    m_vulkanRenderer->notifyContextReady();
    if (m_game->isLoaded())
        m_game->reapplyVideoRefreshCallback(m_coreLoader.get());
    qCDebug(zarvoEmulation) << "GameView: Hardware rendering initialized successfully";
}

// The one path here that can succeed with no swapchain although its window is shown. If creating
// it fails, that is only logged and the core is set up all the same; presentVulkanFrame then
// discards frames until syncVulkanDisplay obtains a swapchain.
bool GameView::initializeVulkanHardwareRendering()
{
    if (!prepareVulkanCore())
        return false;

    bool failed = false;
    const VkSurfaceKHR surface = createRenderWindow(RenderWindowVariant::VulkanHardware, &failed);
    if (failed || !createVulkanCoreDevice(surface))
        return false;
    applyDisplaySettings();
    if (surface) {
        const QSize size = presentationPixelSize();
        qCInfo(zarvoEmulation) << "GameView: render path = vulkan-hw, swapchain target" << size;
        if (!acquireDisplayAtLoad(surface, size)) {
            qCWarning(zarvoEmulation) << "GameView: Failed to create swapchain for render window";
        } else {
            qCDebug(zarvoEmulation) << "GameView: Swapchain created for render window presentation";
            updateNativeChildWindowGeometry();
        }
    }
    completeVulkanCoreSetup();
    return true;
}

// Stricter than the path for Vulkan cores: a missing surface or a failed swapchain ends it with
// false. A window that starts hidden still counts as success.
bool GameView::initializeSoftwareSwapchain()
{
    if (!initializeVulkan())
        return false;
    bool failed = false;
    const VkSurfaceKHR surface = createRenderWindow(RenderWindowVariant::Software, &failed);
    if (failed)
        return false;
    if (!m_vulkanRenderer->createDeviceForSoftwareRendering(surface)) {
        holdError(QStringLiteral("Failed to create Vulkan device for software rendering"));
        return false;
    }
    applyDisplaySettings();
    const QSize size = presentationPixelSize();
    qCInfo(zarvoEmulation) << "GameView: render path = software, swapchain target" << size;
    if (!acquireDisplayAtLoad(surface, size)) {
        qCWarning(zarvoEmulation) << "GameView: Failed to create swapchain for software rendering";
        return false;
    }
    qCDebug(zarvoEmulation) << "GameView: Swapchain created for software rendering presentation";
    updateNativeChildWindowGeometry();
    qCDebug(zarvoEmulation) << "GameView: Software rendering initialized successfully";
    qCDebug(zarvoEmulation) << "  VkDevice:"
                            << static_cast<const void *>(m_vulkanRenderer->vkDevice());
    return true;
}

// The core draws with OpenGL and Vulkan only presents, so the device is the one made for software
// frames and no negotiation takes place. That device has to exist before the OpenGL renderer,
// which is initialized on top of it.
bool GameView::initializeOpenGLInterop(const retro_hw_render_callback &callback)
{
    if (!initializeVulkan())
        return false;
    bool failed = false;
    const VkSurfaceKHR surface = createRenderWindow(RenderWindowVariant::GlInterop, &failed);
    if (failed)
        return false;
    if (!m_vulkanRenderer->createDeviceForSoftwareRendering(surface)) {
        holdError(QStringLiteral("Failed to create Vulkan device for OpenGL interop"));
        return false;
    }
    applyDisplaySettings();
    const QSize size = presentationPixelSize();
    qCInfo(zarvoEmulation) << "GameView: render path = gl-interop, swapchain target" << size;
    if (!acquireDisplayAtLoad(surface, size)) {
        qCWarning(zarvoEmulation) << "GameView: Failed to create swapchain for OpenGL interop";
        return false;
    }

    releaseOpenGLRenderer();
    m_openGLRenderer = std::make_unique<OpenGLRenderer>(nullptr);
    if (!m_openGLRenderer->initialize(m_vulkanRenderer.get(), callback.context_type,
                                      callback.version_major, callback.version_minor)) {
        holdError(
            QStringLiteral("Failed to initialize OpenGL renderer - GL-VK interop not supported"));
        // The environment handler and m_activeRenderer are pointed at the new renderer only
        // further down, so dropping it here leaves neither of them with a dangling pointer to it.
        m_openGLRenderer.reset();
        return false;
    }
    // The shared image goes on a size change and at shutdown: every present queued on the
    // render thread, and the GPU's copy of it, must be finished first.
    VulkanRenderer *vulkan = m_vulkanRenderer.get();
    // The callback holds a plain pointer, so the Vulkan renderer must outlive any drain the OpenGL
    // renderer asks for.
    m_openGLRenderer->setSharedImageDrain([vulkan] { vulkan->drainPresents(); });
    m_openGLRenderer->setHwRenderCallback(callback);
    m_envHandler->setOpenGLRenderer(m_openGLRenderer.get());
    // The core's frame sizes reach the renderer it draws with.
    m_envHandler->setRenderer(m_openGLRenderer.get());
    // Sized before the core is told of its context. Each side is the larger of the maximum and
    // base size, at least 1: a maximum width of 640 with a base of 720 gives 720.
    if (m_game->isLoaded()) {
        const QSize needed = hardwareFramebufferSize();
        m_openGLRenderer->resize(unsigned(needed.width()), unsigned(needed.height()));
    }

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
    qCDebug(zarvoEmulation) << "GameView: OpenGL rendering initialized successfully";
    qCDebug(zarvoEmulation).noquote()
        << "  Share type:" << m_openGLRenderer->externalMemoryManager()->shareTypeDescription();
    return true;
}

// True means that nothing went wrong, not that a swapchain exists: a hidden window returns true
// without one. Callers that need to know have to ask hasSwapchain.
bool GameView::acquireDisplayAtLoad(VkSurfaceKHR surface, const QSize &size)
{
    // A swapchain exists only while the window shows; one that starts hidden gets it when shown.
    if (!m_renderWindow || !m_renderWindow->isVisible()) {
        qCInfo(zarvoEmulation)
            << "GameView: the game window starts hidden; the display is acquired when it "
               "is shown";
        return true;
    }
    return m_vulkanRenderer->createSwapchain(surface, uint32_t(size.width()),
                                             uint32_t(size.height()));
}

// Frames keep coming from a running game while its window is hidden. With no swapchain to show
// them they are handed to discardFrame instead.
void GameView::presentVulkanFrame()
{
    if (m_vulkanRenderer->hasSwapchain())
        m_vulkanRenderer->present();
    else
        m_vulkanRenderer->discardFrame();
}

// With OpenGL interop the active renderer is the OpenGL one, and it is left alone here. The Vulkan
// instance is not touched either, which is what lets initializeVulkan reuse it for the next
// session.
void GameView::releaseVulkanPath()
{
    if (m_activeRenderer == m_vulkanRenderer.get())
        m_activeRenderer = nullptr;
    m_vulkanRenderer->clearSurfaceReference();
    m_vulkanRenderer->shutdown();
}

// Runs on each visibility sync, also when nothing changed, so both directions must bear
// repetition: hiding without a swapchain and showing with one already there do nothing.
void GameView::syncVulkanDisplay(bool shown)
{
    if (!shown) {
        if (m_vulkanRenderer->hasSwapchain()) {
            qCInfo(zarvoEmulation) << "GameView: releasing the display so the UI can be seen";
            m_vulkanRenderer->destroySwapchain();
        }
        return;
    }
    if (!m_vulkanRenderer->isInitialized() || m_vulkanRenderer->hasSwapchain() || !m_renderWindow)
        return;
    const VkSurfaceKHR surface = m_renderWindow->createVulkanSurface();
    const QSize size = presentationPixelSize();
    // The device check matters during loading, when createRenderWindow shows the window before a
    // device has been made. After any early return here, a later sync tries again.
    if (!surface || size.width() < 1 || size.height() < 1 || !m_vulkanRenderer->vkDevice())
        return;
    qCInfo(zarvoEmulation) << "GameView: reacquiring the display at" << size;
    m_vulkanRenderer->createSwapchain(surface, uint32_t(size.width()), uint32_t(size.height()));
}

} // namespace Zarvo
