#include "emulation/GameView.h"

#include "emulation/CoreLoader.h"
#include "emulation/CoreOptionsModel.h"
#include "emulation/EnvironmentHandler.h"
#include "emulation/Game.h"
#include "emulation/LibretroSymbols.h"
#include "emulation/SaveStateManager.h"
#include "input/InputManager.h"
#include "input/InputMapping.h"
#include "input/LibretroInputAdapter.h"
#include "support/LogCategories.h"
#include "video/bridge/AhbFrameSink.h"
#include "video/bridge/AhbGlTexture.h"
#include "video/gl/GlPresenter.h"
#include "video/gl/GlRenderWindow.h"
#include "video/gl/OpenGLRenderer.h"
#include "video/vulkan/RenderWindow.h"
#include "video/vulkan/VulkanPresenter.h"
#include "video/vulkan/VulkanRenderer.h"

#include <QDebug>
#include <QMetaMethod>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QVulkanInstance>

#include <atomic>
#include <utility>

namespace Zarvo {

namespace {

std::atomic<bool> g_failOnSignalsInsideCoreCalls{false};
std::atomic<quint64> g_signalsInsideCoreCalls{0};

} // namespace

void GameView::failOnSignalsInsideCoreCalls()
{
    g_failOnSignalsInsideCoreCalls = true;
}

quint64 GameView::signalsInsideCoreCalls()
{
    return g_signalsInsideCoreCalls;
}

void GameView::noteSignal()
{
    if (!m_inCoreCall)
        return;
    ++g_signalsInsideCoreCalls;
    const QObject *source = sender();
    const QByteArray name =
        source ? source->metaObject()->method(senderSignalIndex()).methodSignature() : "?";
    qCCritical(zarvoEmulation).noquote()
        << "GameView:" << name << "reached the host inside a call into the core";
    if (g_failOnSignalsInsideCoreCalls)
        qFatal("GameView: %s reached the host inside a call into the core", name.constData());
}

GameView::HeldReports::HeldReports(GameView &view)
    : m_view(&view)
{
    view.m_inputManager->heldSignals().hold();
    view.m_inputMapping->heldSignals().hold();
    view.m_coreOptions->heldSignals().hold();
    view.m_heldSignals.hold();
}

bool GameView::HeldReports::release()
{
    if (!std::exchange(m_holding, false))
        return !m_view.isNull();
    // Each handler may delete the view, and these with it, or begin another core call. The
    // view's own reports go last, as they did when it reported directly after the core's.
    GameView *view = m_view.data();
    if (view)
        view->m_inputManager->heldSignals().release(view->m_inputManager.get());
    if (m_view)
        view->m_inputMapping->heldSignals().release(view->m_inputMapping.get());
    if (m_view)
        view->m_coreOptions->heldSignals().release(view->m_coreOptions.get());
    if (m_view)
        view->m_heldSignals.release(view);
    return !m_view.isNull();
}

bool GameView::HeldReports::waiting() const
{
    const GameView *view = m_view.data();
    return view
        && (view->m_inputManager->heldSignals().waiting()
            || view->m_inputMapping->heldSignals().waiting()
            || view->m_coreOptions->heldSignals().waiting() || view->m_heldSignals.waiting());
}

GameView::CoreCall::CoreCall(GameView &view)
    : m_held(view)
    , m_view(&view)
    , m_outerCall(view.m_inCoreCall)
{
    view.m_inCoreCall = true;
}

void GameView::CoreCall::returned()
{
    if (std::exchange(m_inside, false) && m_view)
        m_view->m_inCoreCall = m_outerCall;
}

bool GameView::CoreCall::release()
{
    returned();
    return m_held.release();
}

GameView::GameView(QQuickItem *parent)
    : QQuickItem(parent)
    , m_inputManager(std::make_unique<InputManager>(nullptr))
    , m_inputMapping(std::make_unique<InputMapping>(nullptr))
    , m_coreLoader(std::make_unique<CoreLoader>())
    , m_envHandler(std::make_unique<EnvironmentHandler>())
    , m_saveStates(std::make_unique<SaveStateManager>())
    , m_coreOptions(std::make_unique<CoreOptionsModel>())
    , m_game(std::make_unique<Game>())
    , m_vulkanRenderer(std::make_unique<VulkanRenderer>(nullptr))
{
    setFlag(ItemHasContents);
    setFlag(ItemAcceptsInputMethod);
    setFlag(ItemIsFocusScope);
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);

    m_coreOptions->setHandler(m_envHandler.get());
    m_envHandler->setVulkanRenderer(m_vulkanRenderer.get());
    // What the session's parts report while the core runs its code reaches the host once the
    // core has returned (CoreCall).
    const auto reportError = [this](const QString &error) { holdError(error); };
    connect(m_vulkanRenderer.get(), &VulkanRenderer::errorOccurred, this, reportError,
            Qt::DirectConnection);
    connect(
        m_vulkanRenderer.get(), &VulkanRenderer::presentationStalled, this,
        [this](const QString &detail) {
            m_heldSignals.send([this, detail] { emit presentationStalled(detail); });
        },
        Qt::DirectConnection);
    connect(
        m_vulkanRenderer.get(), &VulkanRenderer::hdrActiveChanged, this,
        [this](bool) { m_heldSignals.send([this] { emit hdrActiveChanged(); }); },
        Qt::DirectConnection);
    connect(
        m_vulkanRenderer.get(), &VulkanRenderer::hdrCapabilitiesChanged, this,
        [this] { m_heldSignals.send([this] { emit hdrSupportedChanged(); }); },
        Qt::DirectConnection);
    // Said on the render thread as it records a frame.
    connect(m_vulkanRenderer->presenter(), &VulkanPresenter::pictureRectChanged, this,
            &GameView::followSwapchainPicture, Qt::QueuedConnection);

    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.setInterval(1);
    connect(&m_frameTimer, &QTimer::timeout, this, &GameView::onFrameTimer, Qt::DirectConnection);
    connect(this, &QQuickItem::windowChanged, this, &GameView::onWindowChanged,
            Qt::DirectConnection);
    connect(m_coreLoader.get(), &CoreLoader::errorOccurred, this, reportError,
            Qt::DirectConnection);
    connect(m_game.get(), &Game::errorOccurred, this, reportError, Qt::DirectConnection);
    connect(m_game.get(), &Game::soundFailed, this, [reportError](const QString &error) {
        reportError(tr("The game goes on without sound: %1").arg(error));
    });
    connect(
        m_envHandler.get(), &EnvironmentHandler::messageReceived, this,
        [this](const QString &message, uint frames) {
            m_heldSignals.send([this, message, frames] { emit messageReceived(message, frames); });
        },
        Qt::DirectConnection);
    connect(m_envHandler.get(), &EnvironmentHandler::geometryChanged, this,
            &GameView::onCoreGeometryChanged, Qt::DirectConnection);
    connect(m_envHandler.get(), &EnvironmentHandler::shutdownRequested, this,
            &GameView::onCoreShutdownRequested, Qt::DirectConnection);

    // Every signal the host can hear, the view's, its input objects' and its options', is
    // watched for being sent inside a call into the core.
    const QMetaMethod note = staticMetaObject.method(staticMetaObject.indexOfSlot("noteSignal()"));
    for (QObject *source : std::initializer_list<QObject *>{
             this, m_inputManager.get(), m_inputMapping.get(), m_coreOptions.get()}) {
        const QMetaObject *meta = source->metaObject();
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                connect(source, meta->method(i), this, note, Qt::DirectConnection);
        }
    }
}

GameView::~GameView()
{
    qCDebug(zarvoEmulation) << "GameView::~GameView() called";
    // The item base leaves its window only after these members are gone; its windowChanged must
    // not reach them then.
    disconnect(this, &QQuickItem::windowChanged, this, nullptr);
    // A host that deletes the view from one report hears none of those that waited behind it.
    m_heldSignals.drop();
    m_inputManager->heldSignals().drop();
    m_inputMapping->heldSignals().drop();
    m_coreOptions->heldSignals().drop();
    m_frameTimer.stop();
    if (isGameLoaded())
        emit aboutToBeDestroyed();
    // From here on the view and its parts report nothing: a host that deletes the view when its
    // game or core goes would delete it again from inside this destructor.
    const QSignalBlocker quiet(this);
    const QSignalBlocker quietInput(m_inputManager.get());
    const QSignalBlocker quietMapping(m_inputMapping.get());
    const QSignalBlocker quietOptions(m_coreOptions.get());
    m_inputManager->shutdown();
    unloadGame();
    unloadCore();
    // The instance goes with the members.
    takeBackVulkanInstance();
}

void GameView::setCorePath(const QString &path)
{
    if (path == m_corePath)
        return;
    m_corePath = path;
    emit corePathChanged();
}

void GameView::setGamePath(const QString &path)
{
    if (path == m_gamePath)
        return;
    m_gamePath = path;
    m_saveStates->setGamePath(path);
    emit gamePathChanged();
}

QString GameView::systemDirectory() const
{
    return m_envHandler->systemDirectory();
}

void GameView::setSystemDirectory(const QString &directory)
{
    m_envHandler->setSystemDirectory(directory);
    emit systemDirectoryChanged();
}

QString GameView::saveDirectory() const
{
    return m_envHandler->saveDirectory();
}

void GameView::setSaveDirectory(const QString &directory)
{
    m_envHandler->setSaveDirectory(directory);
    m_saveStates->setDirectory(directory);
    emit saveDirectoryChanged();
}

bool GameView::isCoreLoaded() const
{
    return m_coreLoader->isLoaded();
}

bool GameView::isGameLoaded() const
{
    return m_game->isLoaded();
}

double GameView::fps() const
{
    return m_game->isLoaded() ? m_game->fps() : FramePacer::kFallbackFps;
}

QString GameView::coreName() const
{
    return m_coreLoader->libraryName();
}

QString GameView::coreVersion() const
{
    return m_coreLoader->libraryVersion();
}

void GameView::componentComplete()
{
    QQuickItem::componentComplete();
    syncRenderWindowVisibility();

    if (!m_inputManager->isInitialized()) {
        // The pads already plugged in are reported, and a handler may delete the view.
        const QPointer<GameView> alive(this);
        const bool initialized = m_inputManager->initialize();
        if (!alive)
            return;
        if (initialized) {
            m_inputManager->startPolling(1);
            connect(m_inputManager.get(), &InputManager::menuChordPressed, this,
                    &GameView::menuRequested, Qt::DirectConnection);
            connect(m_inputManager.get(), &InputManager::menuActionPressed, this,
                    &GameView::menuActionPressed, Qt::DirectConnection);
            qCDebug(zarvoEmulation) << "GameView: Input manager initialized";
        } else {
            qCWarning(zarvoEmulation) << "GameView: Failed to initialize input manager";
        }
        // The keyboard still plays without controllers, and a binding saved later must not
        // replace the stored ones with defaults.
        m_inputMapping->loadSettings();
    }

    if (!m_corePath.isEmpty() && loadCore() && !m_gamePath.isEmpty())
        loadGame();
}

void GameView::holdError(const QString &error)
{
    m_heldSignals.send([this, error] { emit errorOccurred(error); });
}

bool GameView::refusedInsideCoreCall(const QString &error)
{
    if (!m_inCoreCall)
        return false;
    qCWarning(zarvoEmulation).noquote()
        << "GameView: refused inside a call into the core:" << error;
    m_heldSignals.send([this, error] { emit errorOccurred(error); });
    return true;
}

namespace {

QString loadRefusedInsideCoreCall()
{
    return QStringLiteral("A core or game cannot be loaded while the core runs a frame");
}

} // namespace

bool GameView::loadCore()
{
    if (refusedInsideCoreCall(loadRefusedInsideCoreCall()))
        return false;
    if (m_corePath.isEmpty()) {
        emit errorOccurred(QStringLiteral("Core path is empty"));
        return false;
    }
    // A handler of what the view reports may delete it.
    const QPointer<GameView> alive(this);
    if (isGameLoaded())
        unloadGame();
    if (alive && m_coreLoader->isLoaded())
        unloadCore();
    if (!alive)
        return false;

    // Opening the library runs its code; the loader's errors reach the host once it is done.
    bool loaded = false;
    {
        CoreCall call(*this);
        loaded = m_coreLoader->load(m_corePath);
        if (!call.release())
            return false;
    }
    emit coreLoadedChanged();
    if (alive)
        emit coreInfoChanged();
    return loaded && alive;
}

bool GameView::loadGame()
{
    if (refusedInsideCoreCall(loadRefusedInsideCoreCall()))
        return false;
    if (m_unloading) {
        // Asked for while the last game's unload is reported: it starts once that unload is
        // done, since one that failed now could not be unloaded again.
        m_heldSignals.send([this] { loadGame(); });
        return false;
    }
    if (!m_coreLoader->isLoaded()) {
        emit errorOccurred(QStringLiteral("No core loaded"));
        return false;
    }
    declarePresentationCapabilities();
    if (m_gamePath.isEmpty()) {
        emit errorOccurred(QStringLiteral("Game path is empty"));
        return false;
    }
    // A handler of what the view reports may delete it.
    const QPointer<GameView> alive(this);
    if (isGameLoaded())
        unloadGame();
    if (!alive)
        return false;

    // The core names its buttons while it loads, so the adapter must be in place before.
    if (!m_legacyInputAdapter)
        m_legacyInputAdapter = std::make_unique<LibretroInputAdapter>(nullptr);
    m_legacyInputAdapter->setInputManager(m_inputManager.get());
    m_legacyInputAdapter->setInputMapping(m_inputMapping.get());
    m_envHandler->setInputAdapter(m_legacyInputAdapter.get());

    // A core may ask to shut down from any of the calls that start it.
    m_shutdownAsked = false;
    qCDebug(zarvoEmulation) << "GameView::loadGame() - calling m_game->load()";
    // The core starts inside this call: what it reports reaches the host once it has returned.
    bool loaded = false;
    {
        CoreCall call(*this);
        loaded = m_game->load(m_gamePath, m_coreLoader.get(), m_envHandler.get());
        if (!call.release())
            return false;
    }
    qCDebug(zarvoEmulation) << "GameView::loadGame() - m_game->load() returned:" << loaded;
    if (!loaded) {
        // A core that failed its load may have left pointers into its library behind.
        m_envHandler->forgetCoreLibraryPointers();
        emit gameLoadedChanged();
        if (alive)
            emit saveStatesSupportedChanged();
        return false;
    }

    const retro_system_av_info *av = m_game->avInfo();
    const QSize imageSize(av->geometry.base_width ? int(av->geometry.base_width) : 640,
                          av->geometry.base_height ? int(av->geometry.base_height) : 480);
    const bool hardware = m_envHandler->supportsHardwareRendering();
    bool ready = false;
    {
        // The render path is built from here on, and the core's own code resets its context and
        // makes its Vulkan device: what the view and the core say meanwhile reaches the host once
        // the path is whole.
        HeldReports held(*this);
        if (hardware) {
            qCDebug(zarvoEmulation)
                << "GameView::loadGame() - Core requires hardware rendering, initializing...";
            ready = initializeHardwareRendering(*m_envHandler->hwRenderCallback());
        } else {
            qCDebug(zarvoEmulation)
                << "GameView::loadGame() - Core uses software rendering (via Vulkan "
                   "swapchain)";
            m_useSoftwareRendering = true;
            ready = initializeSoftwareRendering();
        }
        if (!held.release())
            return false;
    }
    if (!ready) {
        if (isGameLoaded())
            unloadGame();
        return false;
    }
    // A host may have ended the game on what was said there.
    if (!isGameLoaded())
        return false;
    if (hardware) {
        // The renderer outlives the session: without this a core that hands over images before
        // it announces a size would be shown at the previous game's size.
        m_vulkanRenderer->setCurrentImageSize(imageSize);
        qCInfo(zarvoEmulation) << "GameView: initial image size from game geometry:"
                               << imageSize.width() << "x" << imageSize.height()
                               << "(superseded per-frame by the core's reported size)";
    } else {
        m_vulkanRenderer->setCurrentImageSize(imageSize);
        qCDebug(zarvoEmulation) << "GameView: Software rendering image size set to"
                                << imageSize.width() << "x" << imageSize.height();
        // Presented as soon as the core's call has returned, without an event per frame.
        connect(m_envHandler.get(), &EnvironmentHandler::softwareFrameReady, this,
                &GameView::onSoftwareFrameReady, Qt::DirectConnection);
    }

    {
        // Cores name their buttons again for the controllers they are given.
        CoreCall call(*this);
        setupLegacyInputCallbacks();
        plugControllers();
        if (!call.release())
            return false;
    }
    // A host may have ended the game on what the core said there.
    if (!isGameLoaded())
        return false;

    ++m_gamesLoaded;
    // A core that asked to shut down while it started is loaded, and waits for the host.
    m_running = !m_shutdownAsked;
    if (m_running && !m_paused) {
        qCDebug(zarvoEmulation)
            << "GameView::loadGame() - Starting frame timer after successful load";
        startFrameTimer();
    }
    // Last: a handler may delete the view, or unload the game again.
    emit runningChanged();
    if (alive)
        emit gameLoadedChanged();
    if (alive)
        emit saveStatesSupportedChanged();
    if (alive)
        emit fpsChanged();
    // The item's own black stands under the native window; an item already in the scene has to
    // be asked to draw it, or a hidden window shows what lies beneath.
    if (alive)
        update();
    return alive && isGameLoaded();
}

void GameView::setupLegacyInputCallbacks()
{
    LibretroInputAdapter::setActiveInstance(m_legacyInputAdapter.get());
    const LibretroSymbols *core = m_coreLoader->symbols();
    core->retro_set_input_poll(LibretroInputAdapter::getInputPollCallback());
    core->retro_set_input_state(LibretroInputAdapter::getInputStateCallback());
    qCDebug(zarvoEmulation) << "GameView::setupLegacyInputCallbacks - Input callbacks configured";
}

void GameView::plugControllers()
{
    const LibretroSymbols *core = m_coreLoader->symbols();
    if (!core->retro_set_controller_port_device)
        return;
    for (unsigned port = 0; port < 4; ++port) {
        const QList<ControllerDescription> types = m_envHandler->controllerTypes(int(port));
        const unsigned device = chooseControllerDevice(types);
        core->retro_set_controller_port_device(port, device);
        QString name = QStringLiteral("RetroPad");
        for (const ControllerDescription &type : types) {
            if (type.id == device && !type.desc.isEmpty()) {
                name = type.desc;
                break;
            }
        }
        qCDebug(zarvoEmulation).nospace() << "GameView: Set port " << port << " to device "
                                          << device << " (" << qPrintable(name) << ")";
    }
}

GameView::CoreMemory GameView::coreMemory(unsigned id)
{
    const LibretroSymbols *core = m_coreLoader->symbols();
    // Real cores crash when asked without a game.
    if (!isGameLoaded() || !core || !core->retro_get_memory_data || !core->retro_get_memory_size)
        return {};
    const quint64 game = m_gamesLoaded;
    CoreMemory memory;
    {
        CoreCall call(*this);
        memory = {core->retro_get_memory_data(id), core->retro_get_memory_size(id)};
        if (!call.release())
            return {};
    }
    // The pointer is into the game that was asked.
    return isGameLoaded() && game == m_gamesLoaded ? memory : CoreMemory{};
}

void GameView::onSoftwareFrameReady()
{
    if (m_inCoreCall) {
        m_softwareFramePending = true;
        return;
    }
    if (m_glPresenter)
        m_glPresenter->present();
    else if (m_vulkanRenderer->hasSwapchain())
        m_vulkanRenderer->present();
}

void GameView::unloadGame()
{
    // A host that unloads when the game stops running would otherwise re-enter from the signals.
    if (m_unloading)
        return;
    if (m_inCoreCall) {
        // Inside its own frame the core's code cannot go: it goes once the frame returns.
        stopFrameTimer();
        m_heldSignals.send([this] { unloadGame(); });
        return;
    }
    m_unloading = true;
    // What the core says while it ends reaches the host once the view has let go of it and said
    // so: a handler may then delete the view, or load or unload again from the start.
    HeldReports held(*this);
    stopFrameTimer();
    m_running = false;
    m_softwareFramePending = false;

    if (m_useSoftwareRendering) {
        disconnect(m_envHandler.get(), &EnvironmentHandler::softwareFrameReady, this,
                   &GameView::onSoftwareFrameReady);
        m_useSoftwareRendering = false;
    }
    m_activeRenderer = nullptr;

    // An OpenGL core frees its objects in context_destroy, which must come before it unloads.
    if (m_openGLRenderer) {
        const CoreCall call(*this);
        m_openGLRenderer->notifyContextDestroy();
    }
    // The bridge's buffer and texture go while their device and context still exist.
    releaseAhbBridge();
    // An image shared with OpenGL lives on our Vulkan device: it goes before the device does.
    const bool sharedWithVulkan = m_openGLRenderer && !m_openGLRenderer->isDirectPresentation();
    // The render thread drains and stops first, the core's context and device go, then ours.
    if (!sharedWithVulkan) {
        const CoreCall call(*this);
        releaseVulkanPath();
    }
    // The core goes first: it may still touch the renderer while it unloads.
    {
        const CoreCall call(*this);
        m_game->unload(m_coreLoader.get());
    }
    // The hardware request and the negotiation interface point into the core's library.
    m_envHandler->forgetCoreLibraryPointers();
    releaseOpenGLRenderer();
    if (sharedWithVulkan) {
        const CoreCall call(*this);
        releaseVulkanPath();
    }
    // The next game's first hardware frame must announce its size, even an equal one.
    m_envHandler->forgetHardwareFrameSize();

    if (m_glPresenter) {
        m_glPresenter->shutdown();
        m_glPresenter.reset();
    }
    if (m_glRenderWindow) {
        m_glRenderWindow->removeEventFilter(this);
        m_glRenderWindow.reset();
    }
    if (m_renderWindow) {
        // Qt owns the surface and destroys it with the window; here it is only forgotten.
        if (m_vulkanInstance)
            m_renderWindow->destroyVulkanSurface(m_vulkanInstance->vkInstance());
        m_renderWindow.reset();
    }
    updateVideoScalingSupported();
    m_envHandler->setRenderer(m_vulkanRenderer.get());
    m_vulkanInitialized = false;
    // The next game's picture may sit elsewhere; until it is drawn, aim at the default frame.
    m_swapchainPicture = QRect();
    m_swapchainTarget = QSize();
    if (m_legacyInputAdapter)
        m_legacyInputAdapter->setPictureRect(QRectF());

    m_hwDeviceReady = false;
    m_consecutiveFrameFailures = 0;
    update();
    // Last, and still as one unload: a handler may delete the view.
    const QPointer<GameView> alive(this);
    emit hwDeviceReadyChanged();
    if (alive)
        emit gameLoadedChanged();
    if (alive)
        emit saveStatesSupportedChanged();
    if (alive)
        emit runningChanged();
    if (alive)
        m_unloading = false;
    held.release();
}

void GameView::unloadCore()
{
    if (m_inCoreCall) {
        stopFrameTimer();
        m_heldSignals.send([this] { unloadCore(); });
        return;
    }
    const QPointer<GameView> alive(this);
    if (isGameLoaded())
        unloadGame();
    if (!alive)
        return;
    {
        // The options and the labels go with the core: what they report reaches the host once
        // it is closed, since a handler may delete the view.
        HeldReports held(*this);
        m_envHandler->resetCoreState();
        // The labels belong to the core that is closing.
        m_envHandler->setInputAdapter(nullptr);
        m_inputMapping->setInputDescriptors({});
        m_coreLoader->unload();
        if (!held.release())
            return;
    }
    emit coreLoadedChanged();
    if (alive)
        emit coreInfoChanged();
}

void GameView::setRunningState(bool running)
{
    m_running = running;
    m_heldSignals.send([this] { emit runningChanged(); });
}

void GameView::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    if (m_running && !m_paused)
        startFrameTimer();
    else
        stopFrameTimer();
    emit runningChanged();
}

void GameView::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (m_running) {
        if (m_paused)
            stopFrameTimer();
        else
            startFrameTimer();
    }
    emit pausedChanged();
}

void GameView::reset()
{
    const LibretroSymbols *core = m_coreLoader->symbols();
    if (!isGameLoaded() || !core || !core->retro_reset)
        return;
    if (m_inCoreCall) {
        // The core's calls do not nest: it resets once the running one has returned.
        m_heldSignals.send([this] { reset(); });
        return;
    }
    const CoreCall call(*this);
    core->retro_reset();
}

void GameView::onCoreShutdownRequested()
{
    qCCritical(zarvoEmulation) << "GameView: Core requested SHUTDOWN!";
    qCCritical(zarvoEmulation)
        << "  This usually indicates a fatal error or initialization failure.";
    qCCritical(zarvoEmulation)
        << "  Check if required Vulkan extensions are missing or core options are "
           "incorrect.";
    m_shutdownAsked = true;
    setRunningState(false);
}

void GameView::updateVideoScalingSupported()
{
    const bool supported = !m_glPresenter;
    if (supported == m_videoScalingSupported)
        return;
    m_videoScalingSupported = supported;
    // Changes while the render path is built or taken down: held until it is whole or gone.
    m_heldSignals.send([this] { emit videoScalingSupportedChanged(); });
}

void GameView::setScalingMode(int mode)
{
    if (mode == int(m_display.scaling))
        return;
    m_display.scaling = ScalingMode(mode);
    m_vulkanRenderer->setScalingMode(m_display.scaling);
    emit scalingModeChanged();
}

void GameView::setFilterMode(int mode)
{
    if (mode == int(m_display.filter))
        return;
    m_display.filter = FilterMode(mode);
    m_vulkanRenderer->setFilterMode(m_display.filter);
    emit filterModeChanged();
}

void GameView::setLetterboxColor(const QColor &color)
{
    if (color == m_display.letterbox)
        return;
    m_display.letterbox = color;
    m_vulkanRenderer->setLetterboxColor(color);
    emit letterboxColorChanged();
}

void GameView::setGameAspectRatio(float ratio)
{
    if (qFuzzyCompare(ratio, m_display.aspectRatio))
        return;
    m_display.aspectRatio = ratio;
    // None of the user's own: the picture goes back to the core's ratio, not the last one set.
    float shown = ratio;
    if (shown <= 0)
        if (const retro_system_av_info *av = m_game->avInfo())
            shown = av->geometry.aspect_ratio;
    m_vulkanRenderer->setGameAspectRatio(shown);
    emit gameAspectRatioChanged();
}

bool GameView::isHdrSupported() const
{
    return m_vulkanRenderer->supportsHdr();
}

bool GameView::isHdrActive() const
{
    return m_vulkanRenderer->isHdrActive();
}

void GameView::setHdrMode(int mode)
{
    const HdrMode wanted = mode >= 0 && mode <= 3 ? HdrMode(mode) : HdrMode::Off;
    if (wanted == m_display.hdr)
        return;
    m_display.hdr = wanted;
    m_vulkanRenderer->setHdrMode(wanted);
    emit hdrModeChanged();
}

void GameView::setPeakBrightness(float nits)
{
    if (qFuzzyCompare(nits, m_display.peakBrightness))
        return;
    m_display.peakBrightness = nits;
    m_vulkanRenderer->setPeakBrightness(nits);
    emit peakBrightnessChanged();
    update();
}

void GameView::setPaperWhite(float nits)
{
    if (qFuzzyCompare(nits, m_display.paperWhite))
        return;
    m_display.paperWhite = nits;
    m_vulkanRenderer->setPaperWhite(nits);
    emit paperWhiteChanged();
    update();
}

} // namespace Zarvo
