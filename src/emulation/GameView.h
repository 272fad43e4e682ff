#pragma once

#include "emulation/ChildWindow.h"
#include "emulation/FramePacer.h"
#include "support/HeldSignals.h"
#include "video/HdrTypes.h"
#include "video/RenderingTypes.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <libretro.h>
#include <vulkan/vulkan.h>

#include <memory>

Q_MOC_INCLUDE("input/InputManager.h")
Q_MOC_INCLUDE("input/InputMapping.h")
Q_MOC_INCLUDE("emulation/CoreOptionsModel.h")
Q_MOC_INCLUDE("emulation/SaveStateManager.h")

class QLoggingCategory;
class QVulkanInstance;

namespace Zarvo {

class AhbFrameSink;
class AhbGlTexture;
class CoreLoader;
class CoreOptionsModel;
class EnvironmentHandler;
class Game;
class GlPresenter;
class GlRenderWindow;
class IHardwareRenderer;
class InputManager;
class InputMapping;
class LibretroInputAdapter;
class OpenGLRenderer;
class RenderWindow;
class SaveStateManager;
class VulkanRenderer;

/// The QML element in which one libretro core session runs: it opens the core, loads the game,
/// runs the core's frames from a precise 1 ms timer, shows them in a native window laid over the
/// item, and forwards keys and the pointer to the core. Everything runs on the GUI thread. The
/// element never ends a session by itself; its callers and its destructor do.
class GameView : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString corePath READ corePath WRITE setCorePath NOTIFY corePathChanged)
    Q_PROPERTY(QString gamePath READ gamePath WRITE setGamePath NOTIFY gamePathChanged)
    Q_PROPERTY(QString systemDirectory READ systemDirectory WRITE setSystemDirectory NOTIFY
                   systemDirectoryChanged)
    Q_PROPERTY(
        QString saveDirectory READ saveDirectory WRITE setSaveDirectory NOTIFY saveDirectoryChanged)
    Q_PROPERTY(bool coreLoaded READ isCoreLoaded NOTIFY coreLoadedChanged)
    Q_PROPERTY(bool gameLoaded READ isGameLoaded NOTIFY gameLoadedChanged)
    Q_PROPERTY(bool running READ isRunning WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(bool paused READ isPaused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(double fps READ fps NOTIFY fpsChanged)
    Q_PROPERTY(QString coreName READ coreName NOTIFY coreInfoChanged)
    Q_PROPERTY(QString coreVersion READ coreVersion NOTIFY coreInfoChanged)
    Q_PROPERTY(bool hwDeviceReady READ isHwDeviceReady NOTIFY hwDeviceReadyChanged)
    Q_PROPERTY(int scalingMode READ scalingMode WRITE setScalingMode NOTIFY scalingModeChanged)
    Q_PROPERTY(
        bool videoScalingSupported READ isVideoScalingSupported NOTIFY videoScalingSupportedChanged)
    Q_PROPERTY(int filterMode READ filterMode WRITE setFilterMode NOTIFY filterModeChanged)
    Q_PROPERTY(QColor letterboxColor READ letterboxColor WRITE setLetterboxColor NOTIFY
                   letterboxColorChanged)
    Q_PROPERTY(float gameAspectRatio READ gameAspectRatio WRITE setGameAspectRatio NOTIFY
                   gameAspectRatioChanged)
    Q_PROPERTY(Zarvo::CoreOptionsModel *coreOptions READ coreOptions CONSTANT)
    Q_PROPERTY(Zarvo::SaveStateManager *saveStates READ saveStates CONSTANT)
    Q_PROPERTY(
        bool saveStatesSupported READ areSaveStatesSupported NOTIFY saveStatesSupportedChanged)
    Q_PROPERTY(Zarvo::InputManager *inputManager READ inputManager CONSTANT)
    Q_PROPERTY(Zarvo::InputMapping *inputMapping READ inputMapping CONSTANT)
    Q_PROPERTY(bool nativeWindowVisible READ isNativeWindowVisible WRITE setNativeWindowVisible
                   NOTIFY nativeWindowVisibleChanged)
    Q_PROPERTY(bool hdrSupported READ isHdrSupported NOTIFY hdrSupportedChanged)
    Q_PROPERTY(int hdrMode READ hdrMode WRITE setHdrMode NOTIFY hdrModeChanged)
    Q_PROPERTY(bool hdrActive READ isHdrActive NOTIFY hdrActiveChanged)
    Q_PROPERTY(float peakBrightness READ peakBrightness WRITE setPeakBrightness NOTIFY
                   peakBrightnessChanged)
    Q_PROPERTY(float paperWhite READ paperWhite WRITE setPaperWhite NOTIFY paperWhiteChanged)

public:
    /// A signal of a game view that reaches the host inside a core call is counted; after this
    /// call it also ends the process. The test programs call it.
    static void failOnSignalsInsideCoreCalls();
    static quint64 signalsInsideCoreCalls();

    enum HdrModeValue { HdrModeAuto = 0, HdrModeOff = 1, HdrModeHDR10 = 2, HdrModeScRGB = 3 };
    Q_ENUM(HdrModeValue)
    enum ScalingModeValue { ScalingStretch = 0, ScalingPreserveAspect = 1, ScalingInteger = 2 };
    Q_ENUM(ScalingModeValue)
    enum FilterModeValue { FilterLinear = 0, FilterNearest = 1 };
    Q_ENUM(FilterModeValue)

    static constexpr int MAX_CONSECUTIVE_FAILURES = 10;

    explicit GameView(QQuickItem *parent = nullptr);
    ~GameView() override;

    QString corePath() const { return m_corePath; }
    void setCorePath(const QString &path);
    QString gamePath() const { return m_gamePath; }
    void setGamePath(const QString &path);
    QString systemDirectory() const;
    void setSystemDirectory(const QString &directory);
    QString saveDirectory() const;
    void setSaveDirectory(const QString &directory);

    bool isCoreLoaded() const;
    bool isGameLoaded() const;
    bool isRunning() const { return m_running; }
    void setRunning(bool running);
    bool isPaused() const { return m_paused; }
    void setPaused(bool paused);
    double fps() const;
    QString coreName() const;
    QString coreVersion() const;
    bool isHwDeviceReady() const { return m_hwDeviceReady; }

    int scalingMode() const { return int(m_display.scaling); }
    void setScalingMode(int mode);
    bool isVideoScalingSupported() const { return m_videoScalingSupported; }
    int filterMode() const { return int(m_display.filter); }
    void setFilterMode(int mode);
    QColor letterboxColor() const { return m_display.letterbox; }
    void setLetterboxColor(const QColor &color);
    float gameAspectRatio() const { return m_display.aspectRatio; }
    void setGameAspectRatio(float ratio);
    bool isHdrSupported() const;
    int hdrMode() const { return int(m_display.hdr); }
    void setHdrMode(int mode);
    /// Follows the swapchain: HDR is active exactly while its format is an HDR one.
    bool isHdrActive() const;
    float peakBrightness() const { return m_display.peakBrightness; }
    void setPeakBrightness(float nits);
    float paperWhite() const { return m_display.paperWhite; }
    void setPaperWhite(float nits);

    bool isNativeWindowVisible() const { return m_nativeWindowVisible; }
    void setNativeWindowVisible(bool visible);

    CoreLoader *coreLoader() const { return m_coreLoader.get(); }
    EnvironmentHandler *environmentHandler() const { return m_envHandler.get(); }
    Game *game() const { return m_game.get(); }
    IHardwareRenderer *activeHardwareRenderer() const { return m_activeRenderer; }
    InputManager *inputManager() const { return m_inputManager.get(); }
    InputMapping *inputMapping() const { return m_inputMapping.get(); }
    GlPresenter *glPresenter() const { return m_glPresenter.get(); }
    GlRenderWindow *glRenderWindow() const;
    OpenGLRenderer *openGLRenderer() const { return m_openGLRenderer.get(); }
    VulkanRenderer *vulkanRenderer() const { return m_vulkanRenderer.get(); }
    RenderWindow *renderWindow() const;

    /// The size the native window presents at, in device pixels; 640 × 480 without a usable item.
    QSize presentationPixelSize() const;
    /// The framebuffer an OpenGL core needs so that every frame it may send fits.
    QSize hardwareFramebufferSize() const;
    /// Frames dropped because the loop fell more than four frames behind, since construction.
    int droppedFrames() const { return m_pacingDroppedFrames; }

    struct CoreMemory
    {
        void *data = nullptr;
        size_t size = 0;
    };
    /// One of the loaded game's memory regions (RETRO_MEMORY_...); none without a game, or when
    /// a handler of what the core said while it was asked ended the game.
    CoreMemory coreMemory(unsigned id);
    /// Tells this load of a game from every other load by this view, the same game's included;
    /// 0 while no game is loaded.
    quint64 gameLoadNumber() const { return isGameLoaded() ? m_gamesLoaded : 0; }

public slots:
    bool loadCore();
    bool loadGame();
    void unloadGame();
    void unloadCore();
    void reset();
    void setMenuNavigationEnabled(bool enabled);
    void runFrame();
    void recordFrameInterval();
    void logPacing();
    Zarvo::CoreOptionsModel *coreOptions() const { return m_coreOptions.get(); }
    Zarvo::SaveStateManager *saveStates() const { return m_saveStates.get(); }
    bool saveStateToSlot(int slot);
    bool loadStateFromSlot(int slot);
    /// Asks the core, which runs its code: not const.
    bool areSaveStatesSupported();
    bool saveState(const QString &path);
    bool loadState(const QString &path);
    void completeHardwareInit();

signals:
    void corePathChanged();
    void gamePathChanged();
    void systemDirectoryChanged();
    void saveDirectoryChanged();
    void coreLoadedChanged();
    void gameLoadedChanged();
    void runningChanged();
    void pausedChanged();
    void fpsChanged();
    void coreInfoChanged();
    void hwDeviceReadyChanged();
    void scalingModeChanged();
    void videoScalingSupportedChanged();
    void filterModeChanged();
    void letterboxColorChanged();
    void gameAspectRatioChanged();
    void saveStatesSupportedChanged();
    void nativeWindowVisibleChanged();
    void hdrSupportedChanged();
    void hdrModeChanged();
    void hdrActiveChanged();
    void peakBrightnessChanged();
    void paperWhiteChanged();
    void menuRequested();
    void menuActionPressed(int action);
    /// Declared for QML; the state changes are reported by the ...Changed signals.
    void coreLoaded();
    void gameLoaded();
    void errorOccurred(const QString &error);
    void messageReceived(const QString &message, uint frames);
    void deviceErrorOccurred(const QString &message);
    void presentationStalled(const QString &detail);
    /// Sent by the destructor while a game is still loaded, just before it unloads the core:
    /// the last moment to read the game's memory, such as a battery save the game wrote since
    /// the last autosave.
    void aboutToBeDestroyed();

protected:
    void componentComplete() override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onFrameTimer();
    void noteSignal();
    void onWindowChanged(QQuickWindow *window);
    void onSoftwareFrameReady();

private:
    /// Holds what the view, its input objects and its options report, from construction to
    /// release(), and then delivers it in order while the view still exists. Holds nest; the
    /// outermost delivers.
    class HeldReports
    {
    public:
        explicit HeldReports(GameView &view);
        ~HeldReports() { release(); }
        HeldReports(const HeldReports &) = delete;
        HeldReports &operator=(const HeldReports &) = delete;
        /// False when a handler of what was delivered deleted the view.
        bool release();
        /// Something waits to be delivered.
        bool waiting() const;

    private:
        QPointer<GameView> m_view;
        bool m_holding = true;
    };

    /// Marks a call into the core's library, up to returned(): host code must not run inside
    /// it, since a host that ends the session there would unload the core under its own call.
    /// What is reported meanwhile waits until release() or the end of the scope.
    class CoreCall
    {
    public:
        explicit CoreCall(GameView &view);
        ~CoreCall() { returned(); }
        CoreCall(const CoreCall &) = delete;
        CoreCall &operator=(const CoreCall &) = delete;
        /// The core's code has returned; what the view does after it is still held.
        void returned();
        /// False when a handler of what was delivered deleted the view.
        bool release();

    private:
        HeldReports m_held; // released after returned(), by its own destructor
        QPointer<GameView> m_view;
        bool m_outerCall;
        bool m_inside = true;
    };

    // Session (GameView.cpp)
    void setupLegacyInputCallbacks();
    void plugControllers();
    void onCoreShutdownRequested();
    void setRunningState(bool running);
    /// Says `error` to the host now, or once the view's reports are no longer held.
    void holdError(const QString &error);
    /// Inside a call into the core, says `error` once the call has returned.
    bool refusedInsideCoreCall(const QString &error);
    void updateVideoScalingSupported();

    // Frame loop (GameViewFrameLoop.cpp)
    void startFrameTimer();
    void stopFrameTimer();
    void stopGameAfterFailures(const QString &message);

    // Render paths (GameViewRenderPaths.cpp)
    bool shouldPresentThroughGles() const;
    void declarePresentationCapabilities();
    bool initializeHardwareRendering(const retro_hw_render_callback &callback);
    bool initializeOpenGLRendering(const retro_hw_render_callback &callback);
    bool initializeOpenGLDirectPresentation(const retro_hw_render_callback &callback);
    /// Hands the OpenGL core's finished frame to the GLES presenter and draws it.
    void presentOpenGLFrame();
    /// Takes the OpenGL core's texture away from the presenter, then ends the renderer.
    void releaseOpenGLRenderer();
    bool initializeSoftwareRendering();
    bool initializeGlesPresentation();
    bool failRenderPath(const QString &message);

    // Vulkan paths (GameViewVulkanPaths.cpp)
    enum class RenderWindowVariant { VulkanHardware, GlInterop, Software };
    bool initializeVulkan();
    /// Gives the window lent our instance the one it had before, while ours still exists.
    void takeBackVulkanInstance();
    /// Hands the core's device negotiation to the renderer and makes sure of the instance.
    bool prepareVulkanCore();
    /// The core's device, on `surface` or on none; says so when it cannot be made.
    bool createVulkanCoreDevice(VkSurfaceKHR surface);
    /// Makes the Vulkan renderer the active one and tells the core its context is ready.
    void completeVulkanCoreSetup();
    bool initializeVulkanHardwareRendering();
    bool initializeSoftwareSwapchain();
    /// An OpenGL core whose frames Vulkan presents ("gl-interop").
    bool initializeOpenGLInterop(const retro_hw_render_callback &callback);
    /// The render window over the item and its surface; null when the variant goes on or
    /// fails without one (`failed` tells which).
    VkSurfaceKHR createRenderWindow(RenderWindowVariant variant, bool *failed);
    void connectRenderWindow();
    void onSurfaceRecreationNeeded();
    /// The display settings the presenter draws with, from the element's properties.
    void applyDisplaySettings();
    /// Shows what a Vulkan core or software frame left for this frame, or passes it on when
    /// nothing can be shown.
    /// The swapchain of a path's set-up; none yet, and no failure, while the window is hidden.
    bool acquireDisplayAtLoad(VkSurfaceKHR surface, const QSize &size);
    void presentVulkanFrame();
    void releaseVulkanPath();
    /// Gives the swapchain up while the native window is hidden, and takes it back when shown.
    void syncVulkanDisplay(bool shown);

    // Hardware-buffer bridge (GameViewBridge.cpp)
    /// "vulkan-headless": the core renders on a device without a surface, and its frames reach
    /// the GLES presenter through hardware buffers.
    bool initializeVulkanHeadlessRendering();
    bool initializeAhbBridge();
    /// Moves the core's latest image to the screen; true when the presenter drew it.
    bool presentThroughAhbBridge();
    /// Frees the sink and the texture while their device and context still exist.
    void releaseAhbBridge();
    bool noteBridgeFailure(const char *reason);

    // Native window (GameViewWindow.cpp)
    void syncRenderWindowVisibility();
    void updateNativeChildWindowGeometry();
    void placeNewWindow(QWindow *window);
    void logPresentationSurfacePlacement(const QPointF &position, const QSize &size) const;
    void onCoreGeometryChanged(const retro_game_geometry &geometry);
    void followOrientation(Qt::ScreenOrientation orientation);
    void followPictureRect(const QRect &picture, const QSize &target);
    /// The swapchain's report of where it draws the picture, kept for later resizes.
    void followSwapchainPicture(const QRect &picture, const QSize &target);
    void repaintStill();
    /// Tells the input adapter where the picture stands, for touch and light-gun positions.
    void updatePictureRect();

    // Input (GameViewInput.cpp)
    void releaseHeldKeys();

    struct DisplaySettings
    {
        ScalingMode scaling = ScalingMode::PreserveAspectRatio;
        FilterMode filter = FilterMode::Linear;
        QColor letterbox = Qt::black;
        float aspectRatio = 0;
        // The renderer's own starting values: HDR wherever the display offers it.
        HdrMode hdr = HdrMode::Auto;
        float peakBrightness = 400.0f;
        float paperWhite = 203.0f;
    };

    std::unique_ptr<InputManager> m_inputManager;
    std::unique_ptr<InputMapping> m_inputMapping;
    std::unique_ptr<LibretroInputAdapter> m_legacyInputAdapter;
    // Where the swapchain last drew the picture, in the pixels of a target of that size.
    QRect m_swapchainPicture;
    QSize m_swapchainTarget;
    std::unique_ptr<CoreLoader> m_coreLoader;
    std::unique_ptr<EnvironmentHandler> m_envHandler;
    std::unique_ptr<SaveStateManager> m_saveStates;
    std::unique_ptr<CoreOptionsModel> m_coreOptions;
    std::unique_ptr<Game> m_game;
    // The renderer a hardware-rendering path chose; not owned.
    IHardwareRenderer *m_activeRenderer = nullptr;
    QString m_corePath;
    QString m_gamePath;

    QTimer m_frameTimer;
    QElapsedTimer m_frameElapsed;
    FramePacer m_pacer;
    QElapsedTimer m_pacingTimer;
    QElapsedTimer m_pacingClock;
    int m_pacingFrames = 0;
    int m_pacingDroppedFrames = 0;
    qint64 m_pacingLastFrameUs = 0;
    qint64 m_pacingWorstGapUs = 0;
    qint64 m_pacingBestGapUs = 0;
    qint64 m_pacingWorstCoreUs = 0;
    int m_pacingBurst[FramePacer::kMaxFramesPerTick + 1] = {};

    bool m_running = false;
    bool m_paused = false;
    // Inside a call into the core (CoreCall): what the core asks for there is acted on once it
    // has returned, and no signal reaches the host before then.
    bool m_inCoreCall = false;
    bool m_shutdownAsked = false; // since the game began to load
    HeldSignals m_heldSignals;
    bool m_softwareFramePending = false;
    bool m_unloading = false;
    quint64 m_gamesLoaded = 0; // tells a game from the one before it

    // The instance outlives the renderer and the window, which both use it.
    std::unique_ptr<QVulkanInstance> m_vulkanInstance;
    // With ZARVO_SET_WINDOW_VULKAN_INSTANCE=1: the window our instance is lent to, and the one it
    // had before, which it gets back when ours goes.
    QPointer<QQuickWindow> m_instanceBorrower;
    QVulkanInstance *m_borrowersInstance = nullptr; // not owned
    QVulkanInstance *m_lentInstance = nullptr;
    std::unique_ptr<VulkanRenderer> m_vulkanRenderer;
    ChildWindow<RenderWindow> m_renderWindow;
    bool m_vulkanInitialized = false;
    std::unique_ptr<AhbFrameSink> m_ahbSink;
    std::unique_ptr<AhbGlTexture> m_ahbTexture; // in the GLES presenter's context
    bool m_ahbBridgeActive = false;
    quint64 m_bridgeFramesRun = 0; // frames that found the bridge ready
    quint64 m_bridgePresents = 0;  // frames the presenter drew
    bool m_bridgeEverSawImage = false;
    const char *m_bridgeLastFailure = "none";  // why the last frame did not reach the screen
    QSet<QByteArray> m_bridgeReportedFailures; // reasons already warned about
    ChildWindow<GlRenderWindow> m_glRenderWindow;
    std::unique_ptr<GlPresenter> m_glPresenter;
    std::unique_ptr<OpenGLRenderer> m_openGLRenderer;
    bool m_videoScalingSupported = true;
    bool m_hwDeviceReady = false;
    bool m_nativeWindowVisible = true;
    bool m_useSoftwareRendering = false;
    bool m_mouseGrabbed = false;
    QPointF m_lastMousePos;
    QPoint m_wheelRest; // angle delta not yet a whole step, from wheels that turn in smaller ones
    // Key recorded per native scan code: a release can carry another key code than its press
    // (Shift released first turns "!" back into "1"), and must release what was pressed. A key
    // without a scan code is recorded under its own code, above every scan code (heldKeyId).
    QHash<quint64, int> m_heldKeys;
    int m_consecutiveFrameFailures = 0;
    QPointer<QQuickWindow> m_watchedWindow;
    DisplaySettings m_display;
};

/// The category of the once-a-second pacing line.
const QLoggingCategory &zarvoPacing();

} // namespace Zarvo
