/*
 * Answers a libretro core's input queries from the input manager's keyboard, mouse and controller
 * state, using the bindings of the input mapping. libretro's callbacks are plain C function
 * pointers without a context argument, so two free functions forward to the one adapter registered
 * as active. A poll refreshes the manager and keeps the mouse movement and wheel it hands over;
 * the state queries that follow read those kept values, while keys, mouse buttons and controllers
 * are asked of the manager at each query. Without an active adapter or a manager, a query answers
 * 0.
 */
#include "input/LibretroInputAdapter.h"

#include "input/InputManager.h"
#include "support/LogCategories.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Zarvo {

namespace {

using Source = InputMapping::InputSource;

// Full deflection of a stick. Its negative, -32767, also fits, so both directions are equally
// strong.
constexpr qint16 kFull = 32767;
// Used while no picture rectangle is known; it also keeps toScreen from dividing by a zero extent.
constexpr QRectF kDefaultFrame(0, 0, 1920, 1080);

// These belong to the process, not to an adapter, so the first-call messages appear once even if
// several adapters follow one another.
bool s_pollFirstCall = true;
bool s_stateFirstCall = true;
// Counts for as long as a game runs; only the first hundred calls are logged.
quint64 s_stateCalls = 0;
int s_analogButtonLogs = 0;

// For the log only. The mask strips the subclass bits, so a core's own variant of a joypad is
// still named JOYPAD.
const char *deviceName(unsigned device)
{
    switch (device & RETRO_DEVICE_MASK) {
    case RETRO_DEVICE_JOYPAD:
        return "JOYPAD";
    case RETRO_DEVICE_MOUSE:
        return "MOUSE";
    case RETRO_DEVICE_KEYBOARD:
        return "KEYBOARD";
    case RETRO_DEVICE_LIGHTGUN:
        return "LIGHTGUN";
    case RETRO_DEVICE_ANALOG:
        return "ANALOG";
    case RETRO_DEVICE_POINTER:
        return "POINTER";
    default:
        return "UNKNOWN";
    }
}

// Also called with pointers, which convert to bool: a null pointer prints "false".
const char *yesNo(bool value)
{
    return value ? "true" : "false";
}

// One picture coordinate to libretro's -32767..32767 across the picture, clamped at its edges.
qint16 toScreen(double position, double origin, double extent)
{
    // Truncated once, after the centre is taken away, so that both halves round toward it.
    const double value = std::trunc((position - origin) * 65535.0 / extent - 32767.0);
    // For a picture 1920 wide at origin 0, position 0 gives -32767 and 960 gives 0.5, truncated to
    // 0. Position 1920 gives 32768, one more than qint16 holds, so the clamp is needed at the edge
    // itself and not just outside the picture.
    return qint16(std::clamp(value, -32767.0, 32767.0));
}

// The core calls this before it reads its inputs. Looking the adapter up at each call lets the
// active one change without giving the core a new pointer.
void inputPollCallback()
{
    LibretroInputAdapter *adapter = LibretroInputAdapter::activeInstance();
    if (s_pollFirstCall) {
        s_pollFirstCall = false;
        qCDebug(zarvoControllers)
            << "LibretroInputAdapter::inputPollCallback - first call, activeInstance:"
            << yesNo(adapter);
        if (adapter) {
            qCDebug(zarvoControllers) << "  - inputManager:" << yesNo(adapter->inputManager());
            qCDebug(zarvoControllers) << "  - inputMapping:" << yesNo(adapter->inputMapping());
        }
    }
    if (adapter)
        adapter->poll();
}

int16_t inputStateCallback(unsigned port, unsigned device, unsigned index, unsigned id)
{
    ++s_stateCalls;
    LibretroInputAdapter *adapter = LibretroInputAdapter::activeInstance();
    if (s_stateFirstCall) {
        s_stateFirstCall = false;
        qCWarning(zarvoControllers) << "LibretroInputAdapter::inputStateCallback - FIRST CALL";
        qCWarning(zarvoControllers) << "  activeInstance:" << yesNo(adapter);
        if (adapter) {
            qCWarning(zarvoControllers) << "  inputManager:" << yesNo(adapter->inputManager());
            qCWarning(zarvoControllers) << "  inputMapping:" << yesNo(adapter->inputMapping());
        }
    }
    if (s_stateCalls <= 100)
        qCWarning(zarvoControllers).noquote()
            << "inputStateCallback[" << s_stateCalls << "]: port=" << port
            << "device=" << deviceName(device) << "(" << (device & 0xff) << ")"
            << "index=" << index << "id=" << id;
    // No active adapter looks to the core like nothing pressed.
    return adapter ? adapter->getInputState(port, device, index, id) : qint16(0);
}

} // namespace

// Not an owner: whoever creates the adapter keeps it alive, and the destructor withdraws it from
// here.
LibretroInputAdapter *LibretroInputAdapter::s_activeInstance = nullptr;

LibretroInputAdapter::LibretroInputAdapter(QObject *parent)
    : QObject(parent)
{
    // The core receives this struct of C pointers, so the function must be static and gets no
    // adapter with the call.
    m_rumbleInterface.set_rumble_state = &LibretroInputAdapter::rumbleCallback;
}

void LibretroInputAdapter::setInputManager(InputManager *manager)
{
    m_inputManager = manager;
}

InputManager *LibretroInputAdapter::inputManager() const
{
    return m_inputManager.data();
}

// Clears the pointer only if it is still this adapter's, since another may have been made active
// meanwhile. Without this the callbacks would reach a destroyed object.
LibretroInputAdapter::~LibretroInputAdapter()
{
    if (s_activeInstance == this)
        s_activeInstance = nullptr;
}

// Replaces the previous adapter without telling it. Null is allowed: polling then does nothing and
// queries answer 0.
void LibretroInputAdapter::setActiveInstance(LibretroInputAdapter *adapter)
{
    s_activeInstance = adapter;
}

LibretroInputAdapter *LibretroInputAdapter::activeInstance()
{
    return s_activeInstance;
}

retro_input_poll_t LibretroInputAdapter::getInputPollCallback()
{
    return &inputPollCallback;
}

retro_input_state_t LibretroInputAdapter::getInputStateCallback()
{
    return &inputStateCallback;
}

// Movement and wheel are taken once per poll and kept in members, because a core may ask for X, Y
// and the wheel in any order and more than once; each query until the next poll then sees the same
// values.
void LibretroInputAdapter::poll()
{
    if (!m_inputManager)
        return;
    m_inputManager->poll();
    m_polledMouseDelta = m_inputManager->consumeMouseDelta();
    std::tie(m_polledWheel, m_polledHWheel) = m_inputManager->consumeMouseWheel();
}

// `port` matters only for joypad and analog queries. Mouse, keyboard, light gun and pointer give
// the same answer on every port.
qint16 LibretroInputAdapter::getInputState(unsigned port, unsigned device, unsigned index,
                                           unsigned id)
{
    // A core may pass a subclass with extra bits above the base type: the first joypad subclass is
    // 257, and the mask brings it back to 1.
    switch (device & RETRO_DEVICE_MASK) {
    case RETRO_DEVICE_JOYPAD: {
        const qint16 value = handleJoypad(port, id);
        if (value != 0)
            qCDebug(zarvoInput) << "LibretroInputAdapter: JOYPAD port" << port << "id" << id << "= "
                                << value;
        return value;
    }
    case RETRO_DEVICE_MOUSE:
        return handleMouse(id);
    case RETRO_DEVICE_KEYBOARD:
        return handleKeyboard(id);
    case RETRO_DEVICE_LIGHTGUN:
        return handleLightgun(id);
    case RETRO_DEVICE_ANALOG:
        return handleAnalog(port, index, id);
    case RETRO_DEVICE_POINTER:
        return handlePointer(index, id);
    default:
        return 0;
    }
}

// Pushes a key event to the core, besides the state the core can query. The keycode is handed on
// untranslated, and nothing happens if no callback is set.
void LibretroInputAdapter::sendKeyboardEvent(bool down, unsigned keycode, quint32 character,
                                             quint16 modifiers)
{
    if (m_keyboardCallback)
        m_keyboardCallback(down, keycode, character, modifiers);
}

// An empty binding names no slot, so padSlotFor answers with the pad the port itself reads.
// Without a mapping the port number serves as the slot.
int LibretroInputAdapter::getGamepadForPort(unsigned port) const
{
    if (!m_inputMapping)
        return int(port);
    return m_inputMapping->padSlotFor(int(port), InputMapping::Binding{});
}

// The on/off reading of a binding. `gamepad` is the port's pad and counts only if the binding
// names no slot of its own. Axis comparisons are strict: with the threshold 16384, a value of
// 16384 is still off and 16385 is on.
bool LibretroInputAdapter::isBindingActive(const InputMapping::Binding &binding, int gamepad) const
{
    if (!m_inputManager)
        return false;
    const int slot = binding.gamepadIndex >= 0 ? binding.gamepadIndex : gamepad;
    switch (binding.source) {
    case Source::Keyboard:
        return m_inputManager->isKeyPressed(binding.keyOrButton);
    case Source::GamepadButton:
        return m_inputManager->isGamepadButtonPressed(slot, binding.keyOrButton);
    // Either direction counts here: -20000 and 20000 both exceed the threshold 16384. The next two
    // cases accept one side only.
    case Source::GamepadAxis:
        return std::abs(m_inputManager->getGamepadAxisValue(slot, binding.keyOrButton))
             > binding.axisThreshold;
    case Source::GamepadAxisPositive:
        return m_inputManager->getGamepadAxisValue(slot, binding.keyOrButton)
             > binding.axisThreshold;
    case Source::GamepadAxisNegative:
        return m_inputManager->getGamepadAxisValue(slot, binding.keyOrButton)
             < -binding.axisThreshold;
    default:
        return false;
    }
}

// The stick reading of a binding: a key or button is all or nothing, an axis passes its value on.
// The threshold plays no part for an axis, and `invert` affects axes only.
qint16 LibretroInputAdapter::getBindingAnalogValue(const InputMapping::Binding &binding,
                                                   int gamepad) const
{
    if (!m_inputManager)
        return 0;
    const int slot = binding.gamepadIndex >= 0 ? binding.gamepadIndex : gamepad;
    switch (binding.source) {
    case Source::Keyboard:
    case Source::GamepadButton:
        return isBindingActive(binding, gamepad) ? kFull : 0;
    case Source::GamepadAxis:
    case Source::GamepadAxisPositive:
    case Source::GamepadAxisNegative: {
        const int value = m_inputManager->getGamepadAxisValue(slot, binding.keyOrButton);
        // Negated as int, since -(-32768) is 32768 and does not fit qint16; the clamp makes it
        // 32767.
        return qint16(std::clamp(binding.invert ? -value : value, -32768, 32767));
    }
    default:
        return 0;
    }
}

qint16 LibretroInputAdapter::handleJoypad(unsigned port, unsigned id)
{
    if (!m_inputManager) {
        qCDebug(zarvoInput) << "handleJoypad: m_inputManager is null";
        return 0;
    }
    // The core asks for all buttons in one call. Each button goes through this same method, and
    // the recursion ends there because the mask id lies outside 0 to 15. Buttons 0 and 8 held give
    // 257; button 15 sets the sign bit, so the result may be negative and has to be read as bits.
    if (id == RETRO_DEVICE_ID_JOYPAD_MASK) {
        quint16 mask = 0;
        for (unsigned button = 0; button < InputMapping::JOYPAD_BUTTON_COUNT; ++button) {
            if (handleJoypad(port, button))
                mask |= quint16(1u << button);
        }
        return qint16(mask);
    }
    // Guards the array index below. The port needs no such check, as portConfig falls back to a
    // default port.
    if (id >= unsigned(InputMapping::JOYPAD_BUTTON_COUNT) || !m_inputMapping)
        return 0;
    const int gamepad = getGamepadForPort(port);
    const auto &bindings = m_inputMapping->portConfig(int(port)).joypadBindings[id];
    // One active binding is enough, so a key and a controller button can serve the same input; an
    // empty list gives 0.
    return std::any_of(bindings.cbegin(), bindings.cend(),
                       [&](const auto &b) { return isBindingActive(b, gamepad); })
             ? 1
             : 0;
}

qint16 LibretroInputAdapter::handleAnalog(unsigned port, unsigned index, unsigned id)
{
    if (!m_inputManager)
        return 0;
    // Must come before the range check below, which rejects every index above the right stick and
    // so this one too. Buttons are bound as on or off, hence the answer is either 0 or full
    // pressure.
    if (index == RETRO_DEVICE_INDEX_ANALOG_BUTTON) {
        if (!handleJoypad(port, id))
            return 0;
        if (s_analogButtonLogs < 20) {
            ++s_analogButtonLogs;
            qCDebug(zarvoControllers) << "handleAnalog: ANALOG_BUTTON port=" << port << "id=" << id
                                      << "pressed! returning 32767";
        }
        return kFull;
    }
    // Leaves index and id at 0 or 1 each, which keeps the array positions below in range.
    if (index > RETRO_DEVICE_INDEX_ANALOG_RIGHT || id > RETRO_DEVICE_ID_ANALOG_Y || !m_inputMapping)
        return 0;

    const InputMapping::PortConfig &config = m_inputMapping->portConfig(int(port));
    const int gamepad = getGamepadForPort(port);
    // Two axes per stick: left X and Y are 0 and 1, right X and Y are 2 and 3. An axis reading
    // other than 0 is final; the directions count only while it is 0.
    const qint16 value = getBindingAnalogValue(config.analogBindings[index * 2 + id], gamepad);
    if (value != 0)
        return value;

    // Keys and buttons bound to the stick's directions: X minus is left, plus is right; Y minus
    // is up, plus is down.
    const unsigned base = index * 4;
    // Each stick has four entries in the order up, down, left, right. For the right stick, base is
    // 4: Y uses 4 and 5, X uses 6 and 7.
    const unsigned minusDirection = base + (id == RETRO_DEVICE_ID_ANALOG_X ? 2 : 0);
    const auto anyActive = [&](const InputMapping::BindingList &list) {
        return std::any_of(list.cbegin(), list.cend(),
                           [&](const auto &b) { return isBindingActive(b, gamepad); });
    };
    const bool minus = anyActive(config.analogKeyBindings[minusDirection]);
    const bool plus = anyActive(config.analogKeyBindings[minusDirection + 1]);
    // Opposite directions held together cancel out, just as when neither is held.
    if (minus == plus)
        return 0;
    return minus ? -kFull : kFull;
}

// Movement and wheel come from the last poll, the buttons from the manager's present state.
qint16 LibretroInputAdapter::handleMouse(unsigned id)
{
    if (!m_inputManager)
        return 0;
    const quint32 buttons = m_inputManager->mouseState().buttons;
    switch (id) {
    case RETRO_DEVICE_ID_MOUSE_X:
        // Clamped while still a double, because converting a value outside qint16's range is
        // undefined.
        return qint16(std::clamp(m_polledMouseDelta.x(), -32768.0, 32767.0));
    case RETRO_DEVICE_ID_MOUSE_Y:
        return qint16(std::clamp(m_polledMouseDelta.y(), -32768.0, 32767.0));
    case RETRO_DEVICE_ID_MOUSE_LEFT:
        return (buttons & Qt::LeftButton) ? 1 : 0;
    case RETRO_DEVICE_ID_MOUSE_RIGHT:
        return (buttons & Qt::RightButton) ? 1 : 0;
    case RETRO_DEVICE_ID_MOUSE_WHEELUP:
        // Only the direction counts: a turn of any size reads as 1 until the next poll replaces
        // it.
        return m_polledWheel > 0 ? 1 : 0;
    case RETRO_DEVICE_ID_MOUSE_WHEELDOWN:
        return m_polledWheel < 0 ? 1 : 0;
    case RETRO_DEVICE_ID_MOUSE_MIDDLE:
        return (buttons & Qt::MiddleButton) ? 1 : 0;
    case RETRO_DEVICE_ID_MOUSE_HORIZ_WHEELUP:
        return m_polledHWheel > 0 ? 1 : 0;
    case RETRO_DEVICE_ID_MOUSE_HORIZ_WHEELDOWN:
        return m_polledHWheel < 0 ? 1 : 0;
    case RETRO_DEVICE_ID_MOUSE_BUTTON_4:
        return (buttons & Qt::BackButton) ? 1 : 0;
    case RETRO_DEVICE_ID_MOUSE_BUTTON_5:
        return (buttons & Qt::ForwardButton) ? 1 : 0;
    default:
        return 0;
    }
}

// Requires an input manager; both callers check for one first.
bool LibretroInputAdapter::keyHeld(int qtKey) const
{
    if (m_inputManager->isKeyPressed(qtKey))
        return true;
    // The main Return key and the keypad's Enter are one key to a core.
    if (qtKey == Qt::Key_Return)
        return m_inputManager->isKeyPressed(Qt::Key_Enter);
    if (qtKey == Qt::Key_Enter)
        return m_inputManager->isKeyPressed(Qt::Key_Return);
    return false;
}

// Asks for the key itself, whatever it is bound to. The core's key code is turned into a Qt key,
// and 0 there means no counterpart, so the key reads as released.
qint16 LibretroInputAdapter::handleKeyboard(unsigned id)
{
    if (!m_inputManager || !m_inputMapping)
        return 0;
    const int qtKey = InputMapping::retroKeyToQtKey(id);
    if (qtKey == 0)
        return 0;
    return keyHeld(qtKey) ? 1 : 0;
}

// Requires an input manager. The picture rectangle must be in the same coordinates as the mouse
// position. For a picture at x 240 and 1440 wide, a mouse at 960 gives 0 and one at 100, left of
// the picture, gives -32767.
qint16 LibretroInputAdapter::pointerX() const
{
    const QRectF frame = m_pictureRect.isEmpty() ? kDefaultFrame : m_pictureRect;
    return toScreen(m_inputManager->mouseState().position.x(), frame.x(), frame.width());
}

// Y grows downward, so the top edge gives -32767 and the bottom edge 32767.
qint16 LibretroInputAdapter::pointerY() const
{
    const QRectF frame = m_pictureRect.isEmpty() ? kDefaultFrame : m_pictureRect;
    return toScreen(m_inputManager->mouseState().position.y(), frame.y(), frame.height());
}

// Presents the mouse as a touch screen with a single finger, down while the left button is held.
qint16 LibretroInputAdapter::handlePointer(unsigned index, unsigned id)
{
    if (!m_inputManager)
        return 0;
    const bool left = m_inputManager->mouseState().buttons & Qt::LeftButton;
    // Only touch 0 exists, so position and press of any other are 0. The number of touches belongs
    // to no single touch and is answered for every index.
    if (index != 0)
        return id == RETRO_DEVICE_ID_POINTER_COUNT && left ? 1 : 0;
    switch (id) {
    case RETRO_DEVICE_ID_POINTER_X:
        return pointerX();
    case RETRO_DEVICE_ID_POINTER_Y:
        return pointerY();
    // With one finger at most, "pressed" and the number of touches are the same value.
    case RETRO_DEVICE_ID_POINTER_PRESSED:
    case RETRO_DEVICE_ID_POINTER_COUNT:
        return left ? 1 : 0;
    default:
        return 0;
    }
}

// Plays the gun with the mouse and a few fixed keys; the port's bindings are not consulted.
qint16 LibretroInputAdapter::handleLightgun(unsigned id)
{
    if (!m_inputManager)
        return 0;
    const quint32 buttons = m_inputManager->mouseState().buttons;
    switch (id) {
    case RETRO_DEVICE_ID_LIGHTGUN_TRIGGER:
        return (buttons & Qt::LeftButton) ? 1 : 0;
    // The right button answers both ids, so it works whichever of the two a core asks for.
    case RETRO_DEVICE_ID_LIGHTGUN_AUX_A:
    case RETRO_DEVICE_ID_LIGHTGUN_RELOAD:
        return (buttons & Qt::RightButton) ? 1 : 0;
    case RETRO_DEVICE_ID_LIGHTGUN_AUX_B:
        return (buttons & Qt::MiddleButton) ? 1 : 0;
    case RETRO_DEVICE_ID_LIGHTGUN_START:
        // Through keyHeld, so the keypad's Enter is accepted as Start as well.
        return keyHeld(Qt::Key_Return) ? 1 : 0;
    case RETRO_DEVICE_ID_LIGHTGUN_SELECT:
        return keyHeld(Qt::Key_Shift) ? 1 : 0;
    case RETRO_DEVICE_ID_LIGHTGUN_DPAD_UP:
        return keyHeld(Qt::Key_Up) ? 1 : 0;
    case RETRO_DEVICE_ID_LIGHTGUN_DPAD_DOWN:
        return keyHeld(Qt::Key_Down) ? 1 : 0;
    case RETRO_DEVICE_ID_LIGHTGUN_DPAD_LEFT:
        return keyHeld(Qt::Key_Left) ? 1 : 0;
    case RETRO_DEVICE_ID_LIGHTGUN_DPAD_RIGHT:
        return keyHeld(Qt::Key_Right) ? 1 : 0;
    // Same scale as the pointer: a mouse outside the picture reads as a position on its nearest
    // edge.
    case RETRO_DEVICE_ID_LIGHTGUN_SCREEN_X:
        return pointerX();
    case RETRO_DEVICE_ID_LIGHTGUN_SCREEN_Y:
        return pointerY();
    default:
        return 0;
    }
}

bool LibretroInputAdapter::rumbleCallback(unsigned port, retro_rumble_effect effect,
                                          quint16 strength)
{
    qCDebug(zarvoInput) << "LibretroInputAdapter: Rumble requested (stub) - port:" << port
                        << "effect:" << int(effect) << "strength:" << strength;
    return true;
}

} // namespace Zarvo
