#pragma once

#include "emulation/ControllerDescription.h"
#include "emulation/CoreOptionDefinition.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QVector>

#include <libretro.h>
#include <libretro_vulkan.h>

// Answers the environment requests of the running core and receives its video frames. libretro
// callbacks carry no context, so one process-wide active handler routes every call: Game::load
// registers the game view's handler, the options probe its own while it probes. It keeps what
// the core sets (folders, pixel format, geometry, controllers, hardware-render request, options)
// until resetCoreState(). GUI thread only: the core calls in from inside the calls made there.

namespace Zarvo {

class IHardwareRenderer;
class LibretroInputAdapter;
class OpenGLRenderer;
class VulkanRenderer;

class EnvironmentHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString systemDirectory READ systemDirectory WRITE setSystemDirectory NOTIFY
                   systemDirectoryChanged)
    Q_PROPERTY(
        QString saveDirectory READ saveDirectory WRITE setSaveDirectory NOTIFY saveDirectoryChanged)
    Q_PROPERTY(bool supportNoGame READ supportNoGame NOTIFY supportNoGameChanged)

public:
    explicit EnvironmentHandler(QObject *parent = nullptr);
    ~EnvironmentHandler() override;

    static retro_environment_t getCallback() { return &environmentCallback; }
    static void setActiveInstance(EnvironmentHandler *handler);
    static EnvironmentHandler *activeInstance();
    static bool environmentCallback(unsigned cmd, void *data);
    static void logCallback(enum retro_log_level level, const char *format, ...);

    bool handleCommand(unsigned cmd, void *data);

    QString systemDirectory() const { return m_systemDirectory; }
    void setSystemDirectory(const QString &directory);
    QString saveDirectory() const { return m_saveDirectory; }
    void setSaveDirectory(const QString &directory);

    bool supportNoGame() const { return m_supportNoGame; }
    retro_pixel_format pixelFormat() const { return m_pixelFormat; }
    const retro_game_geometry *currentGeometry() const { return &m_geometry; }
    /// What the core last announced through SET_SYSTEM_AV_INFO; recorded, not applied.
    retro_system_timing recordedTiming() const { return m_timing; }
    QList<ControllerDescription> controllerTypes(int port) const;

    /// Non-owning. The adapter receives the core's button labels, keyboard callback and rumble
    /// request; hand it over before Game::load so that the labels sent during loading arrive.
    void setInputAdapter(LibretroInputAdapter *adapter) { m_inputAdapter = adapter; }
    LibretroInputAdapter *inputAdapter() const { return m_inputAdapter; }

    // Renderers and the presentation facts of the current game.
    void setRenderer(IHardwareRenderer *renderer) { m_renderer = renderer; }
    IHardwareRenderer *renderer() const { return m_renderer; }
    void setVulkanRenderer(VulkanRenderer *renderer);
    void setOpenGLRenderer(OpenGLRenderer *renderer) { m_openGLRenderer = renderer; }
    void setGlesOnlyPresentation(bool glesOnly) { m_glesOnlyPresentation = glesOnly; }
    void setVulkanBridgeAvailable(bool available) { m_vulkanBridgeAvailable = available; }
    void setHwInterfaceProvider(IHardwareRenderer *provider) { m_hwInterfaceProvider = provider; }
    bool supportsHardwareRendering() const { return m_hwRenderEnabled; }
    const retro_hw_render_callback *hwRenderCallback() const;
    const retro_hw_render_context_negotiation_interface_vulkan *pendingNegotiationInterface() const
    {
        return m_pendingNegotiationInterface;
    }
    /// Forgets the request and interface that point into the core library, before it closes.
    void forgetCoreLibraryPointers();

    void onSoftwareFrame(const void *data, unsigned width, unsigned height, size_t pitch);
    void onHardwareFrame(unsigned width, unsigned height);
    /// The core asked for its last frame to be shown again.
    void onRepeatedFrame();
    /// Makes the next hardware frame announce its size again, whatever the size before.
    void forgetHardwareFrameSize() { m_lastHardwareFrameSize = QSize(-1, -1); }
    /// The size the core gave with its last hardware frame; (-1, -1) before the first.
    QSize lastHardwareFrameSize() const { return m_lastHardwareFrameSize; }

    void resetCoreState();

    // Core options.
    QVector<CoreOptionDefinition> optionDefinitions() const { return m_optionDefinitions; }
    QMap<QString, QString> allOptions() const { return m_options; }
    QString getOption(const QString &key) const { return m_options.value(key); }
    void setOption(const QString &key, const QString &value);
    void resetOptionsToDefaults();
    void rememberOptionDefinitions() const;
    int recallOptionDefinitions(const QString &coreName);
    QString coreName() const { return m_coreName; }
    /// Names the core for the option store and puts preset, stored and forced values in place,
    /// before the core runs any code that reads them.
    void configureForCore(const QString &coreName, const QString &corePath);

signals:
    void systemDirectoryChanged();
    void saveDirectoryChanged();
    void supportNoGameChanged();
    void pixelFormatChanged(retro_pixel_format format);
    void geometryChanged(const retro_game_geometry &geometry);
    /// SET_SYSTEM_AV_INFO: the core's new geometry, maximum size included.
    void systemAvInfoChanged(const retro_system_av_info &info);
    void hardwareRenderingRequested(const retro_hw_render_callback &callback);
    void optionChanged(const QString &key, const QString &value);
    void optionsDeclared();
    void messageReceived(const QString &message, uint frames);
    void shutdownRequested();
    void softwareFrameReady();

private:
    bool answerDirectory(void *data, const QString &folder);
    bool handleInputDescriptors(const retro_input_descriptor *descriptors);
    bool handleKeyboardCallback(const retro_keyboard_callback *callback);
    bool handleRumble(retro_rumble_interface *rumble);
    bool handleSystemAvInfo(const retro_system_av_info *info);
    bool handleControllerInfo(const retro_controller_info *info);

    bool handleSetHwRender(retro_hw_render_callback *callback);
    bool handleGetHwRenderInterface(const retro_hw_render_interface **interface);
    bool handleNegotiationInterface(const retro_hw_render_context_negotiation_interface *interface);
    bool handleNegotiationSupport(retro_hw_render_context_negotiation_interface *interface);
    bool handlePreferredHwRender(retro_hw_context_type *type);

    bool handleGetVariable(retro_variable *variable);
    bool handleSetVariables(const retro_variable *variables);
    bool handleCoreOptionsV2(const retro_core_options_v2 *options);
    bool handleCoreOptionsV2Intl(const retro_core_options_v2_intl *options);
    bool handleCoreOptionsDisplay(const retro_core_option_display *display);
    void declareOption(const CoreOptionDefinition &definition);
    void loadStoredOptions();
    void applyForcedOptions();

    QString m_systemDirectory;
    QString m_saveDirectory;
    bool m_supportNoGame = false;
    retro_pixel_format m_pixelFormat = RETRO_PIXEL_FORMAT_0RGB1555;
    VulkanRenderer *m_vulkanRenderer = nullptr;
    IHardwareRenderer *m_renderer = nullptr;
    OpenGLRenderer *m_openGLRenderer = nullptr;
    retro_hw_render_callback m_hwRenderCallback{};
    bool m_hwRenderEnabled = false;
    LibretroInputAdapter *m_inputAdapter = nullptr;
    const retro_hw_render_context_negotiation_interface_vulkan *m_pendingNegotiationInterface =
        nullptr;
    QMap<QString, QString> m_options;
    QVector<CoreOptionDefinition> m_optionDefinitions;
    QString m_coreName;
    QMap<QString, QByteArray> m_optionValueBuffers; ///< the text a GET_VARIABLE pointer points into
    QList<QByteArray>
        m_answeredFolders;         ///< every folder text answered to the core, kept until it closes
    QSet<QString> m_presetOptions; ///< keys that had a value before the core declared its options
    bool m_optionsUpdated = false;
    QList<QList<ControllerDescription>> m_controllerInfo; ///< per port, in port order
    retro_game_geometry m_geometry{};
    retro_system_timing m_timing{};
    bool m_glesOnlyPresentation = false;
    bool m_vulkanBridgeAvailable = false;
    IHardwareRenderer *m_hwInterfaceProvider = nullptr;
    QSize m_lastHardwareFrameSize{-1, -1};
};

} // namespace Zarvo
