/*
 * Holds, for each emulated port, which keys and pad inputs drive its RetroPad buttons and analog
 * sticks, and translates between Qt, SDL and libretro codes. Each port starts from built-in
 * defaults; the setters then replace single entries and announce the change by signal, while the
 * getters hand back stored bindings or readable text for them. A binding may name a pad slot or
 * leave it negative, in which case `padSlotFor` settles the slot from the port's assignment or the
 * port's own number. The translation tables are static, shared by all instances and filled on
 * first use.
 */
#include "input/InputMapping.h"

#include "input/InputManager.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QKeySequence>

#include <libretro.h>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

using Source = InputMapping::InputSource;
using Binding = InputMapping::Binding;

// Magnitude stored with axis bindings, on SDL's signed 16-bit axis scale: about half of the top
// value, 32767.
constexpr int kTriggerThreshold = 16384;
// Returned by `sdlButtonToRetroJoypad` when no RetroPad id matches. It cannot be 0, since 0 is the
// id of the B button.
constexpr unsigned kNoRetroButton = 65535;

// By RetroPad id: the SDL button printed with the same letter, or -1.
constexpr int kRetroToSdl[InputMapping::JOYPAD_BUTTON_COUNT] = {1, 3, 4, 6,  11, 12, 13, 14,
                                                                0, 2, 9, 10, -1, -1, 7,  8};

// Port 0's keys, by RetroPad id and then by analog direction.
constexpr int kDefaultJoypadKeys[InputMapping::JOYPAD_BUTTON_COUNT] = {
    Qt::Key_Z,    Qt::Key_A,     Qt::Key_Shift, Qt::Key_Return, Qt::Key_Up, Qt::Key_Down,
    Qt::Key_Left, Qt::Key_Right, Qt::Key_X,     Qt::Key_S,      Qt::Key_Q,  Qt::Key_W,
    Qt::Key_1,    Qt::Key_2,     Qt::Key_3,     Qt::Key_4};
constexpr int kDefaultAnalogKeys[InputMapping::ANALOG_DIRECTION_COUNT] = {
    Qt::Key_T, Qt::Key_G, Qt::Key_F, Qt::Key_H, Qt::Key_I, Qt::Key_K, Qt::Key_J, Qt::Key_L};

// The pad index stays -1 because a key belongs to no pad; threshold and inversion mean nothing for
// a key either.
Binding keyBinding(int qtKey)
{
    return {Source::Keyboard, qtKey, -1, 0, false};
}

// A `gamepadIndex` of -1 means "whatever pad the port reads", so the binding follows the port when
// its pad is reassigned. A slot of 0 or more pins it to that pad.
Binding buttonBinding(int sdlButton, int gamepadIndex)
{
    return {Source::GamepadButton, sdlButton, gamepadIndex, 0, false};
}

// Binds one direction of an axis as if it were a button, so the two halves of a stick axis can
// drive two different buttons.
Binding halfAxisBinding(int sdlAxis, bool positive, int gamepadIndex)
{
    return {positive ? Source::GamepadAxisPositive : Source::GamepadAxisNegative, sdlAxis,
            gamepadIndex, kTriggerThreshold, false};
}

bool isAxisSource(Source source)
{
    return source == Source::GamepadAxis || source == Source::GamepadAxisPositive
        || source == Source::GamepadAxisNegative;
}

// Slots count from 0 but are shown from 1: slot 0 reads "Pad 1". A negative index has no fixed
// slot, so the text carries no number. `tr` is borrowed from `InputMapping` because a free
// function has no translation context of its own.
QString padWord(int gamepadIndex)
{
    return gamepadIndex < 0 ? InputMapping::tr("Pad")
                            : InputMapping::tr("Pad %1").arg(gamepadIndex + 1);
}

// This and the two checks below guard the fixed-size arrays in `PortConfig`; an id from outside
// must pass one of them before it is used as an index.
bool validButton(int buttonId)
{
    return buttonId >= 0 && buttonId < InputMapping::JOYPAD_BUTTON_COUNT;
}

bool validDirection(int direction)
{
    return direction >= 0 && direction < InputMapping::ANALOG_DIRECTION_COUNT;
}

bool validAxis(int axis)
{
    return axis >= 0 && axis < InputMapping::ANALOG_AXIS_COUNT;
}

// A list may mix keys with pad inputs, so the first entry need not be a key. 0 stands for "no key
// bound".
int firstKey(const InputMapping::BindingList &list)
{
    for (const Binding &binding : list) {
        if (binding.source == Source::Keyboard)
            return binding.keyOrButton;
    }
    return 0;
}

} // namespace

QMap<int, unsigned> InputMapping::s_qtToRetroKey;
QMap<unsigned, int> InputMapping::s_retroToQtKey;
QMap<unsigned, QString> InputMapping::s_retroKeyNames;
QMap<int, QString> InputMapping::s_joypadButtonNames;
// Guards the static tables above. It is set at the end of `initializeKeyMaps`, once they are all
// filled.
bool InputMapping::s_keyMapsInitialized = false;
// What `portConfig` returns for a port out of range. It is static so that the returned reference
// stays valid after the call.
const InputMapping::PortConfig InputMapping::s_defaultConfig{};

// Defaults are applied without signals, since nothing can be connected to the object while it is
// being constructed.
InputMapping::InputMapping(QObject *parent)
    : QObject(parent)
{
    initializeKeyMaps();
    for (int port = 0; port < MAX_PORTS; ++port)
        applyDefaults(port);
}

// Called from the constructor and from the static lookups that read these maps, as those may run
// before any `InputMapping` exists. Later calls return at the flag.
void InputMapping::initializeKeyMaps()
{
    if (s_keyMapsInitialized)
        return;

    // Letters, digits and function keys run consecutively in both enums, so an offset is enough:
    // `Qt::Key_A + 2` is C and maps to `RETROK_a + 2`, the libretro c.
    for (int i = 0; i < 26; ++i)
        s_qtToRetroKey.insert(Qt::Key_A + i, RETROK_a + i);
    for (int i = 0; i < 10; ++i)
        s_qtToRetroKey.insert(Qt::Key_0 + i, RETROK_0 + i);
    for (int i = 0; i < 15; ++i)
        s_qtToRetroKey.insert(Qt::Key_F1 + i, RETROK_F1 + i);
    // Keys with no common order are paired by hand. Shift, Control, Alt and Meta map to the
    // left-hand libretro key, so `qtKeyToRetroKey` never yields a right-hand one.
    const std::pair<int, unsigned> others[] = {
        {Qt::Key_Backspace, RETROK_BACKSPACE},
        {Qt::Key_Tab, RETROK_TAB},
        {Qt::Key_Return, RETROK_RETURN},
        {Qt::Key_Enter, RETROK_RETURN},
        {Qt::Key_Escape, RETROK_ESCAPE},
        {Qt::Key_Space, RETROK_SPACE},
        {Qt::Key_Delete, RETROK_DELETE},
        {Qt::Key_Up, RETROK_UP},
        {Qt::Key_Down, RETROK_DOWN},
        {Qt::Key_Left, RETROK_LEFT},
        {Qt::Key_Right, RETROK_RIGHT},
        {Qt::Key_Insert, RETROK_INSERT},
        {Qt::Key_Home, RETROK_HOME},
        {Qt::Key_End, RETROK_END},
        {Qt::Key_PageUp, RETROK_PAGEUP},
        {Qt::Key_PageDown, RETROK_PAGEDOWN},
        {Qt::Key_Shift, RETROK_LSHIFT},
        {Qt::Key_Control, RETROK_LCTRL},
        {Qt::Key_Alt, RETROK_LALT},
        {Qt::Key_Meta, RETROK_LMETA},
        {Qt::Key_CapsLock, RETROK_CAPSLOCK},
        {Qt::Key_NumLock, RETROK_NUMLOCK},
        {Qt::Key_ScrollLock, RETROK_SCROLLOCK},
        {Qt::Key_Minus, RETROK_MINUS},
        {Qt::Key_Equal, RETROK_EQUALS},
        {Qt::Key_BracketLeft, RETROK_LEFTBRACKET},
        {Qt::Key_BracketRight, RETROK_RIGHTBRACKET},
        {Qt::Key_Backslash, RETROK_BACKSLASH},
        {Qt::Key_Semicolon, RETROK_SEMICOLON},
        {Qt::Key_Apostrophe, RETROK_QUOTE},
        {Qt::Key_QuoteLeft, RETROK_BACKQUOTE},
        {Qt::Key_Comma, RETROK_COMMA},
        {Qt::Key_Period, RETROK_PERIOD},
        {Qt::Key_Slash, RETROK_SLASH},
    };
    for (const auto &[qt, retro] : others)
        s_qtToRetroKey.insert(qt, retro);

    // Builds the reverse map. QMap iterates in ascending key order and `Qt::Key_Enter` is greater
    // than `Qt::Key_Return`, so the loop leaves Enter as the partner of `RETROK_RETURN`; the
    // insert after the loop must therefore stay after it.
    for (auto it = s_qtToRetroKey.cbegin(); it != s_qtToRetroKey.cend(); ++it)
        s_retroToQtKey.insert(it.value(), it.key());
    // Return and keypad Enter share one libretro key; the way back names the main key, which is
    // the one a keyboard has for certain. The input adapter accepts either.
    s_retroToQtKey.insert(RETROK_RETURN, Qt::Key_Return);

    // Letters, digits and F keys are left out because `retroKeyName` computes their names. Any
    // other key absent here, such as Caps Lock, is shown by its number.
    const std::pair<unsigned, const char *> names[] = {
        {RETROK_UNKNOWN, "Unknown"},   {RETROK_BACKSPACE, "Backspace"},
        {RETROK_TAB, "Tab"},           {RETROK_RETURN, "Return"},
        {RETROK_ESCAPE, "Escape"},     {RETROK_SPACE, "Space"},
        {RETROK_DELETE, "Delete"},     {RETROK_UP, "Up"},
        {RETROK_DOWN, "Down"},         {RETROK_LEFT, "Left"},
        {RETROK_RIGHT, "Right"},       {RETROK_INSERT, "Insert"},
        {RETROK_HOME, "Home"},         {RETROK_END, "End"},
        {RETROK_PAGEUP, "Page Up"},    {RETROK_PAGEDOWN, "Page Down"},
        {RETROK_LSHIFT, "Left Shift"}, {RETROK_RSHIFT, "Right Shift"},
        {RETROK_LCTRL, "Left Ctrl"},   {RETROK_RCTRL, "Right Ctrl"},
        {RETROK_LALT, "Left Alt"},     {RETROK_RALT, "Right Alt"},
    };
    for (const auto &[code, name] : names)
        s_retroKeyNames.insert(code, QString::fromLatin1(name));

    // The position in this array is the RetroPad id, so the order must match libretro's numbering
    // and that of `kRetroToSdl`.
    const char *const buttons[JOYPAD_BUTTON_COUNT] = {
        "B", "Y", "Select", "Start", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right",
        "A", "X", "L1",     "R1",    "L2",       "R2",         "L3",         "R3"};
    for (int id = 0; id < JOYPAD_BUTTON_COUNT; ++id)
        s_joypadButtonNames.insert(id, QString::fromLatin1(buttons[id]));

    s_keyMapsInitialized = true;
}

// Emits nothing, so a caller that resets a live port must announce it once the work is done.
void InputMapping::applyDefaults(int port)
{
    if (!isPort(port))
        return;
    PortConfig &config = m_portConfigs[port];
    // Starts from a blank configuration, which also drops the port's pad assignment and device
    // type, not just its bindings.
    config = PortConfig{};
    // One keyboard can serve one player, so just port 0 gets keys. The other ports start with pad
    // inputs alone.
    if (port == 0) {
        for (int id = 0; id < JOYPAD_BUTTON_COUNT; ++id)
            config.joypadBindings[id] = {keyBinding(kDefaultJoypadKeys[id])};
        for (int d = 0; d < ANALOG_DIRECTION_COUNT; ++d)
            config.analogKeyBindings[d] = {keyBinding(kDefaultAnalogKeys[d])};
    }
    appendGamepadDefaults(port);
}

// Appends to the button lists, so it must run on a freshly reset port: a second run would add each
// pad input again. On port 0 the key ends up first and the pad input second.
void InputMapping::appendGamepadDefaults(int port)
{
    PortConfig &config = m_portConfigs[port];
    for (int id = 0; id < JOYPAD_BUTTON_COUNT; ++id) {
        const int sdl = retroJoypadToSdlButton(id);
        // L2 and R2 have no SDL button (-1 in the table), because SDL reports the triggers as
        // axes. They are bound just below to the positive halves of axes 4 and 5.
        if (sdl != -1)
            config.joypadBindings[id].append(buttonBinding(sdl, -1));
    }
    config.joypadBindings[RETRO_DEVICE_ID_JOYPAD_L2].append(halfAxisBinding(4, true, -1));
    config.joypadBindings[RETRO_DEVICE_ID_JOYPAD_R2].append(halfAxisBinding(5, true, -1));
    // An analog axis holds a single binding rather than a list, so this assigns instead of
    // appending. Stick 1, axis 0 lands in entry 2 and reads SDL axis 2.
    for (int stick = 0; stick < 2; ++stick) {
        for (int axis = 0; axis < 2; ++axis)
            config.analogBindings[stick * 2 + axis] = {
                Source::GamepadAxis, retroAnalogToSdlAxis(stick, axis), -1, 16384, false};
    }
}

// Returns a reference into the live configuration, so later setter calls show through it.
const InputMapping::PortConfig &InputMapping::portConfig(int port) const
{
    return isPort(port) ? m_portConfigs[port] : s_defaultConfig;
}

// Negative `gamepadIndex` values remove the explicit assignment, and the port goes back to the pad
// with its own number.
void InputMapping::assignGamepad(int port, int gamepadIndex)
{
    if (!isPort(port) || m_portConfigs[port].assignedGamepad == gamepadIndex)
        return;
    // The resolved pads are compared, not the stored values. Moving port 0 from -1 to 0 changes
    // the field but not the pad, since both resolve to slot 0, and then no swap takes place.
    const int before = gamepadOfPort(port);
    m_portConfigs[port].assignedGamepad = gamepadIndex;
    const int now = gamepadOfPort(port);
    // A pad belongs to one port: the port that read it until now takes the one this port left,
    // so no pad drives two ports and none is left driving nothing.
    QList<int> changed{port};
    // With no port assigned, giving pad 1 to port 0 yields before = 0 and now = 1. Port 1 was
    // reading pad 1 through its own number, so it is assigned pad 0, and both ports are reported.
    for (int other = 0; other < MAX_PORTS && now != before; ++other) {
        if (other != port && gamepadOfPort(other) == now) {
            m_portConfigs[other].assignedGamepad = before;
            changed.append(other);
        }
    }
    // Signals go out after every assignment is written, so a handler that reads any port sees the
    // finished swap.
    for (int each : std::as_const(changed))
        emit portConfigChanged(each);
}

// Asks `padSlotFor` with an empty binding, which must carry a negative pad index for the port's
// own pad to be the answer.
int InputMapping::gamepadOfPort(int port) const
{
    return padSlotFor(port, Binding{});
}

void InputMapping::setPortDeviceType(int port, DeviceType type)
{
    if (!isPort(port) || m_portConfigs[port].deviceType == type)
        return;
    m_portConfigs[port].deviceType = type;
    emit portConfigChanged(port);
}

// Replaces the whole list, so setting a key on a button also removes its default pad input. The
// keyboard, button and axis setters for joypad buttons all end here.
void InputMapping::setJoypadBinding(int port, int buttonId, const Binding &binding)
{
    if (!isPort(port) || !validButton(buttonId))
        return;
    m_portConfigs[port].joypadBindings[buttonId] = {binding};
    emit bindingChanged(port, uint(buttonId));
}

// Sets a whole stick axis, as opposed to `setAnalogDirectionBinding`, which sets one direction of
// it. The change is announced for the port as a whole, since `analogBindingChanged` carries a
// direction index.
void InputMapping::setAnalogBinding(int port, int axisIndex, const Binding &binding)
{
    if (!isPort(port) || !validAxis(axisIndex))
        return;
    m_portConfigs[port].analogBindings[axisIndex] = binding;
    emit portConfigChanged(port);
}

void InputMapping::setAnalogDirectionBinding(int port, int directionIndex, const Binding &binding)
{
    if (!isPort(port) || !validDirection(directionIndex))
        return;
    m_portConfigs[port].analogKeyBindings[directionIndex] = {binding};
    emit analogBindingChanged(port, directionIndex);
}

void InputMapping::setJoypadKeyboardBinding(int port, int buttonId, int qtKey)
{
    // `setJoypadBinding` checks the same things again; checking here first keeps the log from
    // reporting a change that is then refused. The other logging setters do likewise.
    if (!isPort(port) || !validButton(buttonId))
        return;
    qCDebug(zarvoControllers) << "InputMapping: Set port" << port << "button" << buttonId
                              << "to Qt key" << qtKey;
    setJoypadBinding(port, buttonId, keyBinding(qtKey));
}

void InputMapping::setJoypadGamepadButtonBinding(int port, int buttonId, int sdlButton,
                                                 int gamepadIndex)
{
    if (!isPort(port) || !validButton(buttonId))
        return;
    qCDebug(zarvoControllers) << "InputMapping: Set port" << port << "button" << buttonId
                              << "to gamepad" << gamepadIndex << "button" << sdlButton;
    setJoypadBinding(port, buttonId, buttonBinding(sdlButton, gamepadIndex));
}

void InputMapping::setJoypadGamepadAxisBinding(int port, int buttonId, int sdlAxis, bool positive,
                                               int gamepadIndex)
{
    if (!isPort(port) || !validButton(buttonId))
        return;
    qCDebug(zarvoControllers) << "InputMapping: Set port" << port << "button" << buttonId
                              << "to gamepad" << gamepadIndex << "axis" << sdlAxis
                              << (positive ? "+" : "-");
    setJoypadBinding(port, buttonId, halfAxisBinding(sdlAxis, positive, gamepadIndex));
}

void InputMapping::setAnalogKeyBinding(int port, int directionIndex, int qtKey)
{
    if (!isPort(port) || !validDirection(directionIndex))
        return;
    qCDebug(zarvoControllers) << "InputMapping: Set port" << port << "analog direction"
                              << directionIndex << "to Qt key" << qtKey;
    setAnalogDirectionBinding(port, directionIndex, keyBinding(qtKey));
}

void InputMapping::setAnalogGamepadButtonBinding(int port, int directionIndex, int sdlButton,
                                                 int gamepadIndex)
{
    if (!isPort(port) || !validDirection(directionIndex))
        return;
    qCDebug(zarvoControllers) << "InputMapping: Set port" << port << "analog direction"
                              << directionIndex << "to gamepad" << gamepadIndex << "button"
                              << sdlButton;
    setAnalogDirectionBinding(port, directionIndex, buttonBinding(sdlButton, gamepadIndex));
}

void InputMapping::setAnalogGamepadAxisBinding(int port, int directionIndex, int sdlAxis,
                                               bool positive, int gamepadIndex)
{
    if (!isPort(port) || !validDirection(directionIndex))
        return;
    qCDebug(zarvoControllers) << "InputMapping: Set port" << port << "analog direction"
                              << directionIndex << "to gamepad" << gamepadIndex << "axis" << sdlAxis
                              << (positive ? "+" : "-");
    setAnalogDirectionBinding(port, directionIndex,
                              halfAxisBinding(sdlAxis, positive, gamepadIndex));
}

// Unlike the half-axis setters, this takes both directions of the SDL axis; `invert` is kept in
// the binding. Range checks are left to `setAnalogBinding`.
void InputMapping::setAnalogAxisBinding(int port, int axisIndex, int sdlAxis, int gamepadIndex,
                                        bool invert)
{
    setAnalogBinding(port, axisIndex,
                     {Source::GamepadAxis, sdlAxis, gamepadIndex, kTriggerThreshold, invert});
}

void InputMapping::clearJoypadBinding(int port, int buttonId)
{
    // Clearing a button that has no bindings emits nothing, so listeners hear about real changes.
    if (!isPort(port) || !validButton(buttonId)
        || m_portConfigs[port].joypadBindings[buttonId].isEmpty())
        return;
    m_portConfigs[port].joypadBindings[buttonId].clear();
    emit bindingChanged(port, uint(buttonId));
}

void InputMapping::clearAnalogAxisBinding(int port, int axisIndex)
{
    setAnalogBinding(port, axisIndex, Binding{});
}

int InputMapping::getJoypadKeyBinding(int port, int buttonId) const
{
    if (!isPort(port) || !validButton(buttonId))
        return 0;
    return firstKey(m_portConfigs[port].joypadBindings[buttonId]);
}

int InputMapping::getAnalogKeyBinding(int port, int directionIndex) const
{
    if (!isPort(port) || !validDirection(directionIndex))
        return 0;
    return firstKey(m_portConfigs[port].analogKeyBindings[directionIndex]);
}

QString InputMapping::getJoypadBindingName(int port, int buttonId) const
{
    if (!isPort(port) || !validButton(buttonId))
        return QString();
    return joinBindings(m_portConfigs[port].joypadBindings[buttonId]);
}

QString InputMapping::getAnalogKeyBindingName(int port, int directionIndex) const
{
    if (!isPort(port) || !validDirection(directionIndex))
        return QString();
    return joinBindings(m_portConfigs[port].analogKeyBindings[directionIndex]);
}

// Inversion is added here because `describeBinding` leaves it out.
QString InputMapping::getAnalogAxisBindingName(int port, int axisIndex) const
{
    if (!isPort(port) || !validAxis(axisIndex))
        return QString();
    const Binding &binding = m_portConfigs[port].analogBindings[axisIndex];
    if (binding.source == Source::None)
        return tr("Not bound");
    const QString text = describeBinding(binding);
    return binding.invert ? tr("%1 (inverted)").arg(text) : text;
}

// Decides the slot in three steps: the binding's own index, then the port's assigned pad, then the
// port number. An unassigned port 2 thus reads slot 2, unless a binding names another slot.
int InputMapping::padSlotFor(int port, const Binding &binding) const
{
    if (binding.gamepadIndex >= 0)
        return binding.gamepadIndex;
    const int assigned = portConfig(port).assignedGamepad;
    return assigned >= 0 ? assigned : port;
}

// Compares the button's bindings with those of every other joypad button on every port. Analog
// bindings are not compared.
bool InputMapping::hasConflict(int port, int buttonId) const
{
    if (!isPort(port) || !validButton(buttonId))
        return false;
    // A binding without a slot of its own reads the port's pad, so "the port's pad" and that pad's
    // slot named outright are one input.
    const auto resolved = [this](int onPort, Binding binding) {
        // Works on a copy, so the stored binding keeps its -1 and still follows the port. If port
        // 1 reads slot 1, its -1 becomes 1 and can match a binding on port 0 that names slot 1
        // outright.
        if (binding.source != Source::Keyboard)
            binding.gamepadIndex = padSlotFor(onPort, binding);
        return binding;
    };
    for (const Binding &own : m_portConfigs[port].joypadBindings[buttonId]) {
        const Binding binding = resolved(port, own);
        // One key drives its button on every port, and a pad's input every binding that reads
        // that pad, on whichever port: the resolved slots tell pads apart.
        for (int other = 0; other < MAX_PORTS; ++other) {
            for (int id = 0; id < JOYPAD_BUTTON_COUNT; ++id) {
                // Skips the button being tested, which would otherwise collide with itself.
                if (other == port && id == buttonId)
                    continue;
                for (const Binding &candidate : m_portConfigs[other].joypadBindings[id]) {
                    if (bindingsCollide(binding, resolved(other, candidate)))
                        return true;
                }
            }
        }
    }
    return false;
}

void InputMapping::resetPortToDefaults(int port)
{
    if (!isPort(port))
        return;
    applyDefaults(port);
    emit portConfigChanged(port);
}

void InputMapping::resetAllToDefaults()
{
    for (int port = 0; port < MAX_PORTS; ++port)
        applyDefaults(port);
    // A second loop, so that a handler called for port 0 already finds the other ports reset.
    for (int port = 0; port < MAX_PORTS; ++port)
        emit portConfigChanged(port);
}

// The new list can be read at once, while the signal goes through `m_heldSignals`, which decides
// when listeners hear of it.
void InputMapping::setInputDescriptors(const QList<InputDescriptor> &descriptors)
{
    m_inputDescriptors = descriptors;
    m_heldSignals.send([this] { emit inputDescriptorsChanged(); });
}

QString InputMapping::getInputDescription(quint32 port, quint32 device, quint32 index,
                                          quint32 id) const
{
    // All four numbers must match; the first matching descriptor wins, and an empty string means
    // there is none.
    for (const InputDescriptor &d : m_inputDescriptors) {
        if (d.port == port && d.device == device && d.index == index && d.id == id)
            return d.description;
    }
    return QString();
}

QString InputMapping::describeBinding(const Binding &binding)
{
    switch (binding.source) {
    case Source::None:
        return tr("Not bound");
    case Source::Keyboard: {
        const QString text = QKeySequence(binding.keyOrButton).toString(QKeySequence::NativeText);
        // A key code for which Qt has no text is shown by its number, so the label is never blank.
        return text.isEmpty() ? tr("Key %1").arg(binding.keyOrButton) : text;
    }
    case Source::GamepadButton:
        return u"%1 %2"_s.arg(padWord(binding.gamepadIndex),
                              InputManager::sdlButtonName(binding.keyOrButton));
    case Source::GamepadAxis:
        return u"%1 %2"_s.arg(padWord(binding.gamepadIndex),
                              InputManager::sdlAxisName(binding.keyOrButton));
    case Source::GamepadAxisPositive:
    case Source::GamepadAxisNegative:
        return u"%1 %2%3"_s.arg(padWord(binding.gamepadIndex),
                                InputManager::sdlAxisName(binding.keyOrButton),
                                binding.source == Source::GamepadAxisPositive ? u"+"_s : u"-"_s);
    }
    // Reached when the source holds a value outside the enum; each named case returns above.
    return tr("Unknown");
}

// Expects pad indexes already resolved, as `hasConflict` does: it compares them as they stand, so
// -1 and the slot it stands for would count as different pads.
bool InputMapping::bindingsCollide(const Binding &a, const Binding &b)
{
    // Codes must be equal, but that alone is not enough: button 4 and axis 4 share a number and
    // still fall through to false.
    if (a.source == Source::None || b.source == Source::None || a.keyOrButton != b.keyOrButton)
        return false;
    if (a.source == Source::Keyboard && b.source == Source::Keyboard)
        return true;
    if (a.source == Source::GamepadButton && b.source == Source::GamepadButton)
        return a.gamepadIndex == b.gamepadIndex;
    if (isAxisSource(a.source) && isAxisSource(b.source) && a.gamepadIndex == b.gamepadIndex) {
        // The positive and negative halves of one axis are separate inputs and may drive two
        // buttons. A full axis overlaps either half, so that pair collides.
        const bool oppositeHalves =
            (a.source == Source::GamepadAxisPositive && b.source == Source::GamepadAxisNegative)
            || (a.source == Source::GamepadAxisNegative && b.source == Source::GamepadAxisPositive);
        return !oppositeHalves;
    }
    return false;
}

QString InputMapping::joypadButtonName(int id)
{
    initializeKeyMaps();
    return s_joypadButtonNames.value(id, u"Button %1"_s.arg(id));
}

QString InputMapping::retroKeyName(unsigned retroKey)
{
    initializeKeyMaps();
    if (const auto it = s_retroKeyNames.constFind(retroKey); it != s_retroKeyNames.cend())
        return it.value();
    // libretro's letter and digit codes are their ASCII values, so `RETROK_a` (97) less 32 gives
    // 65, a capital A, and digits convert directly.
    if (retroKey >= RETROK_a && retroKey <= RETROK_z)
        return QString(QChar(char16_t(retroKey - 32)));
    if (retroKey >= RETROK_0 && retroKey <= RETROK_9)
        return QString(QChar(char16_t(retroKey)));
    // `RETROK_F1` is 282, so subtracting 281 gives 1 and the name "F1".
    if (retroKey >= RETROK_F1 && retroKey <= RETROK_F15)
        return u"F%1"_s.arg(retroKey - 281);
    return u"Key %1"_s.arg(retroKey);
}

unsigned InputMapping::qtKeyToRetroKey(int qtKey)
{
    initializeKeyMaps();
    return s_qtToRetroKey.value(qtKey, RETROK_UNKNOWN);
}

// Gives 0 for a libretro key with no Qt partner, such as `RETROK_RSHIFT`, which has a name but no
// entry in the key map.
int InputMapping::retroKeyToQtKey(unsigned retroKey)
{
    initializeKeyMaps();
    return s_retroToQtKey.value(retroKey, 0);
}

unsigned InputMapping::sdlButtonToRetroJoypad(int sdlButton)
{
    for (int id = 0; id < JOYPAD_BUTTON_COUNT; ++id) {
        // The check for a non-negative button keeps an input of -1 from matching the -1 entries of
        // L2 and R2. SDL button 9 is found at id 10, L1.
        if (kRetroToSdl[id] == sdlButton && sdlButton >= 0)
            return unsigned(id);
    }
    return kNoRetroButton;
}

int InputMapping::retroJoypadToSdlButton(int id)
{
    return validButton(id) ? kRetroToSdl[id] : -1;
}

// Stick `index` 0 or 1 and axis `id` 0 or 1 give SDL axes 0 to 3, the order in which SDL numbers
// the two sticks. Anything else gives -1.
int InputMapping::retroAnalogToSdlAxis(int index, int id)
{
    if (index < 0 || index > 1 || id < 0 || id > 1)
        return -1;
    return index * 2 + id;
}

// Joins the texts in list order, so a default button on port 0 shows its key before its pad input.
QString joinBindings(const InputMapping::BindingList &bindings)
{
    if (bindings.isEmpty())
        return InputMapping::tr("Not bound");
    QStringList texts;
    for (const Binding &binding : bindings)
        texts.append(InputMapping::describeBinding(binding));
    return texts.join(u" / "_s);
}

} // namespace Zarvo
