#pragma once

#include "support/HeldSignals.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>

class QSettings;

namespace Zarvo {

/// Which physical input (a key, a controller button or a controller axis) drives which libretro
/// input, for four ports; also the core's labels for its inputs, the defaults, the conflict test,
/// the texts that show a binding and their storage in the application settings. GUI thread only.
/// Owned by the game view and reached from QML as its `inputMapping`.
class InputMapping : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("InputMapping belongs to a GameView; use GameView.inputMapping")
    Q_PROPERTY(int portCount READ portCount CONSTANT)

public:
    static constexpr int MAX_PORTS = 4;
    static constexpr int JOYPAD_BUTTON_COUNT = 16;
    static constexpr int ANALOG_DIRECTION_COUNT = 8;
    static constexpr int ANALOG_AXIS_COUNT = 4;
    static constexpr int SCHEMA_VERSION = 2;

    enum class DeviceType {
        None = 0,
        Joypad = 1,
        Mouse = 2,
        Keyboard = 3,
        Analog = 5,
        Pointer = 6,
        Lightgun = 4,
    };
    Q_ENUM(DeviceType)

    enum class InputSource {
        None = 0,
        Keyboard = 1,
        GamepadButton = 2,
        GamepadAxis = 3,
        GamepadAxisPositive = 4,
        GamepadAxisNegative = 5,
    };
    Q_ENUM(InputSource)

    struct Binding
    {
        InputSource source = InputSource::None;
        int keyOrButton = 0;   // Qt key, SDL button or SDL axis, by source
        int gamepadIndex = -1; // controller slot; -1: the port's own controller
        int axisThreshold = 16384;
        bool invert = false;

        bool operator==(const Binding &) const = default;
    };
    using BindingList = QList<Binding>;

    struct PortConfig
    {
        DeviceType deviceType = DeviceType::Joypad;
        int assignedGamepad = -1; // -1: the slot with the port's own number
        std::array<BindingList, JOYPAD_BUTTON_COUNT> joypadBindings;
        std::array<Binding, ANALOG_AXIS_COUNT> analogBindings;
        std::array<BindingList, ANALOG_DIRECTION_COUNT> analogKeyBindings;
    };

    struct InputDescriptor
    {
        quint32 port = 0;
        quint32 device = 0;
        quint32 index = 0;
        quint32 id = 0;
        QString description;
    };

    explicit InputMapping(QObject *parent = nullptr);

    int portCount() const { return MAX_PORTS; }

    /// Gives the pad in slot `gamepadIndex` (-1: the slot with the port's number) to `port`; the
    /// port that read that pad until now reads the one `port` read before.
    Q_INVOKABLE void assignGamepad(int port, int gamepadIndex);
    /// The slot of the pad that `port` reads where a binding names none.
    Q_INVOKABLE int gamepadOfPort(int port) const;
    Q_INVOKABLE void setJoypadKeyboardBinding(int port, int buttonId, int qtKey);
    Q_INVOKABLE void setJoypadGamepadButtonBinding(int port, int buttonId, int sdlButton,
                                                   int gamepadIndex = -1);
    Q_INVOKABLE void setJoypadGamepadAxisBinding(int port, int buttonId, int sdlAxis, bool positive,
                                                 int gamepadIndex = -1);
    Q_INVOKABLE void setAnalogKeyBinding(int port, int directionIndex, int qtKey);
    Q_INVOKABLE void setAnalogGamepadButtonBinding(int port, int directionIndex, int sdlButton,
                                                   int gamepadIndex = -1);
    Q_INVOKABLE void setAnalogGamepadAxisBinding(int port, int directionIndex, int sdlAxis,
                                                 bool positive, int gamepadIndex = -1);
    Q_INVOKABLE void setAnalogAxisBinding(int port, int axisIndex, int sdlAxis,
                                          int gamepadIndex = -1, bool invert = false);
    Q_INVOKABLE void clearJoypadBinding(int port, int buttonId);
    Q_INVOKABLE void clearAnalogAxisBinding(int port, int axisIndex);
    Q_INVOKABLE int getJoypadKeyBinding(int port, int buttonId) const;
    Q_INVOKABLE int getAnalogKeyBinding(int port, int directionIndex) const;
    Q_INVOKABLE QString getJoypadBindingName(int port, int buttonId) const;
    Q_INVOKABLE QString getAnalogKeyBindingName(int port, int directionIndex) const;
    Q_INVOKABLE QString getAnalogAxisBindingName(int port, int axisIndex) const;
    Q_INVOKABLE bool hasConflict(int port, int buttonId) const;
    Q_INVOKABLE void resetPortToDefaults(int port);
    Q_INVOKABLE void resetAllToDefaults();
    Q_INVOKABLE void saveSettings();
    Q_INVOKABLE void loadSettings();

    /// By reference: the input adapter reads it on every query. Out of range: the default port.
    const PortConfig &portConfig(int port) const;
    void setPortDeviceType(int port, DeviceType type);
    void setJoypadBinding(int port, int buttonId, const Binding &binding);
    void setAnalogBinding(int port, int axisIndex, const Binding &binding);
    void setAnalogDirectionBinding(int port, int directionIndex, const Binding &binding);
    void setInputDescriptors(const QList<InputDescriptor> &descriptors);
    /// What is announced; held while a core call runs, since a core declares its descriptors
    /// from inside its own calls.
    HeldSignals &heldSignals() { return m_heldSignals; }
    QList<InputDescriptor> inputDescriptors() const { return m_inputDescriptors; }
    QString getInputDescription(quint32 port, quint32 device, quint32 index, quint32 id) const;
    void saveSettingsForCore(const QString &coreName);
    void loadSettingsForCore(const QString &coreName);

    static QString describeBinding(const Binding &binding);
    static bool bindingsCollide(const Binding &a, const Binding &b);
    /// The controller slot a controller binding of `port` reads: its own slot when it names one,
    /// else the port's assigned pad, else the slot with the port's number.
    int padSlotFor(int port, const Binding &binding) const;
    static QString joypadButtonName(int id);
    static QString retroKeyName(unsigned retroKey);
    static unsigned qtKeyToRetroKey(int qtKey);
    static int retroKeyToQtKey(unsigned retroKey);
    static unsigned sdlButtonToRetroJoypad(int sdlButton);
    static int retroJoypadToSdlButton(int id);
    static int retroAnalogToSdlAxis(int index, int id);

signals:
    void portConfigChanged(int port);
    void bindingChanged(int port, uint buttonId);
    void analogBindingChanged(int port, int directionIndex);
    void inputDescriptorsChanged();

private:
    HeldSignals m_heldSignals;
    static bool isPort(int port) { return port >= 0 && port < MAX_PORTS; }
    static void initializeKeyMaps();
    void applyDefaults(int port);
    void appendGamepadDefaults(int port);
    void readBindingList(QSettings &settings, int schemaVersion, BindingList &list) const;
    /// Leaves every pad read by one port at most.
    void separatePads();

    std::array<PortConfig, MAX_PORTS> m_portConfigs;
    QList<InputDescriptor> m_inputDescriptors;

    static QMap<int, unsigned> s_qtToRetroKey;
    static QMap<unsigned, int> s_retroToQtKey;
    static QMap<unsigned, QString> s_retroKeyNames;
    static QMap<int, QString> s_joypadButtonNames;
    static bool s_keyMapsInitialized;
    static const PortConfig s_defaultConfig;
};

/// The text of a whole binding list: its bindings joined by " / ", or "Not bound".
QString joinBindings(const InputMapping::BindingList &bindings);

} // namespace Zarvo
