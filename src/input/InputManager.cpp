/*
 * Keeps the state of controllers, keyboard and mouse, and turns controller input into menu
 * actions. initialize() opens the controllers already present and registers with SdlEventPump;
 * after that poll() pumps events, handleEvent() records them in the player slots, and the menu
 * detection reads those slots. Slots, keys and mouse each have their own mutex, and controller
 * signals are sent after the slot lock is released, so that a handler can call the getters.
 * Sending may end with this manager deleted, so a false result from a send is passed up without
 * touching a member again.
 */
#include "input/InputManager.h"

#include "input/SdlEventPump.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QMutexLocker>
#include <QPointer>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace Zarvo {

// Debug messages are off by default in this category, which keeps key presses out of the log
// unless it is turned up.
Q_LOGGING_CATEGORY(zarvoInput, "zarvo.input", QtInfoMsg)

namespace {

// SDL's game-controller button numbers, named as the players know them.
const char *const kButtonNames[InputManager::SDL_BUTTON_MAX] = {
    "A",       "B",    "X",       "Y",       "Back",    "Guide",   "Start",
    "L3",      "R3",   "LB",      "RB",      "D-Up",    "D-Down",  "D-Left",
    "D-Right", "Misc", "Paddle1", "Paddle2", "Paddle3", "Paddle4", "Touchpad"};

// Indexed by SDL axis number; the two triggers come last, at 4 and 5.
const char *const kAxisNames[InputManager::SDL_AXIS_MAX] = {"Left X",  "Left Y", "Right X",
                                                            "Right Y", "LT",     "RT"};

using Family = InputManager::GamepadFamily;

// Indexed by SDL_GameControllerType.
constexpr Family kFamilies[] = {
    Family::Unknown,     Family::Xbox,     Family::Xbox,    Family::PlayStation,
    Family::PlayStation, Family::Nintendo, Family::Virtual, Family::PlayStation,
    Family::Xbox,        Family::Xbox,     Family::Xbox,    Family::JoyConLeft,
    Family::JoyConRight, Family::Nintendo,
};

// One way to trigger a menu action: a button, and optionally one side of a stick axis.
struct MenuInput
{
    int button;
    int axis;      // -1: no stick direction
    bool positive; // direction of the stick axis
};

// Indexed by InputManager::MenuAction. Only the left stick steers the menu.
constexpr MenuInput kMenuInputs[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_AXIS_LEFTY, false},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_AXIS_LEFTY, true},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_AXIS_LEFTX, false},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_AXIS_LEFTX, true},
    {SDL_CONTROLLER_BUTTON_A, -1, false},
    {SDL_CONTROLLER_BUTTON_B, -1, false},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, -1, false},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, -1, false},
};

// Does not close the controller handle, so that has to be done before the slot is cleared.
void resetSlot(InputManager::GamepadState &state)
{
    state = InputManager::GamepadState{};
}

} // namespace

// Returned by reference for a player out of range, so it must outlive the call.
const InputManager::GamepadState InputManager::s_emptyGamepadState{};

InputManager::InputManager(QObject *parent)
    : QObject(parent)
    , m_pollTimer(new QTimer(this))
{
    // A coarse timer may drift by some percent of its interval, which would make short polling
    // uneven.
    m_pollTimer->setTimerType(Qt::PreciseTimer);
    connect(m_pollTimer, &QTimer::timeout, this, &InputManager::onPollTimer);
}

InputManager::~InputManager()
{
    shutdown();
}

// May be called again once it has succeeded and then does nothing. A failure of SDL leaves the
// manager uninitialized, so a later call tries again.
bool InputManager::initialize()
{
    if (m_initialized)
        return true;

    // SDL otherwise takes SIGINT and SIGTERM for itself and the host could no longer be stopped.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
        qCWarning(zarvoControllers) << "InputManager: SDL_Init failed:" << SDL_GetError();
        return false;
    }
    qCDebug(zarvoControllers) << "InputManager: SDL initialized successfully";
    // Without this SDL would not queue controller events, and the slots would keep the state read
    // when the controller was opened.
    SDL_GameControllerEventState(SDL_ENABLE);
    const int count = SDL_NumJoysticks();
    qCDebug(zarvoControllers) << "InputManager: Found" << count << "joysticks";
    for (int i = 0; i < count; ++i) {
        // False means that the manager may be gone, so not even m_initialized may be set.
        if (SDL_IsGameController(i) && !handleControllerAdded(i))
            return false;
    }
    SdlEventPump::listen(this);
    m_initialized = true;
    emit initializedChanged();
    return true;
}

// Calling it while the timer runs restarts it with the new interval.
void InputManager::startPolling(int intervalMs)
{
    if (!m_initialized) {
        qCWarning(zarvoControllers) << "InputManager: Cannot start polling - not initialized";
        return;
    }
    m_pollTimer->start(intervalMs);
    qCDebug(zarvoControllers) << "InputManager: Started polling at" << intervalMs << "ms interval";
}

void InputManager::stopPolling()
{
    m_pollTimer->stop();
}

// Undoes initialize() in reverse: first no more events, then the handles are closed, and the SDL
// subsystems go last because the handles belong to them. It sends no gamepadDisconnected for
// single slots, only the change of the total. Calling it twice is harmless, which the destructor
// relies on after an explicit shutdown.
void InputManager::shutdown()
{
    if (!m_initialized)
        return;
    m_pollTimer->stop();
    SdlEventPump::stopListening(this);
    {
        // The lock ends with this block, before the signals below, whose handlers may ask for the
        // gamepad count.
        QMutexLocker lock(&m_gamepadMutex);
        for (GamepadState &state : m_gamepads) {
            if (state.controller)
                SDL_GameControllerClose(state.controller);
            resetSlot(state);
        }
        m_connectedCount = 0;
    }
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    m_initialized = false;
    emit initializedChanged();
    emit connectedGamepadsChanged();
    qCDebug(zarvoControllers) << "InputManager: SDL shutdown complete";
}

int InputManager::connectedGamepads() const
{
    QMutexLocker lock(&m_gamepadMutex);
    return m_connectedCount;
}

// The player is checked before the lock is taken; a number out of range reads as an empty slot,
// here and in the getters below.
bool InputManager::isGamepadConnected(int player) const
{
    if (!isPlayer(player))
        return false;
    QMutexLocker lock(&m_gamepadMutex);
    return m_gamepads[player].connected;
}

QString InputManager::gamepadName(int player) const
{
    if (!isPlayer(player))
        return {};
    QMutexLocker lock(&m_gamepadMutex);
    // Needs no check for a connection, because a slot is reset when its controller leaves.
    return m_gamepads[player].name;
}

int InputManager::gamepadFamily(int player) const
{
    if (!isPlayer(player))
        return int(GamepadFamily::Unknown);
    QMutexLocker lock(&m_gamepadMutex);
    const GamepadState &state = m_gamepads[player];
    // An empty slot reports Unknown, the same as a controller whose type is not in the table.
    return int(state.connected ? state.family : GamepadFamily::Unknown);
}

QString InputManager::gamepadGuid(int player) const
{
    if (!isPlayer(player))
        return {};
    QMutexLocker lock(&m_gamepadMutex);
    return m_gamepads[player].connected ? m_gamepads[player].guid : QString();
}

int InputManager::gamepadVendor(int player) const
{
    if (!isPlayer(player))
        return 0;
    QMutexLocker lock(&m_gamepadMutex);
    return m_gamepads[player].connected ? m_gamepads[player].vendor : 0;
}

int InputManager::gamepadProduct(int player) const
{
    if (!isPlayer(player))
        return 0;
    QMutexLocker lock(&m_gamepadMutex);
    return m_gamepads[player].connected ? m_gamepads[player].product : 0;
}

bool InputManager::isGamepadButtonPressed(int player, int button) const
{
    if (!isPlayer(player) || button < 0 || button >= SDL_BUTTON_MAX)
        return false;
    QMutexLocker lock(&m_gamepadMutex);
    const GamepadState &state = m_gamepads[player];
    return state.connected && state.buttons[button];
}

// The raw SDL value with no deadzone applied, so a resting stick may read slightly off zero. An
// empty slot or an unknown axis gives 0.
int InputManager::getGamepadAxisValue(int player, int axis) const
{
    if (!isPlayer(player) || axis < 0 || axis >= SDL_AXIS_MAX)
        return 0;
    QMutexLocker lock(&m_gamepadMutex);
    const GamepadState &state = m_gamepads[player];
    return state.connected ? state.axes[axis] : 0;
}

// Lowest player first, then lowest button, so with several buttons down the answer does not depend
// on which was pressed first. Returns -1 when nothing is down and then leaves outPlayer as it was.
int InputManager::getPressedGamepadButton(int *outPlayer) const
{
    QMutexLocker lock(&m_gamepadMutex);
    for (int player = 0; player < MAX_PLAYERS; ++player) {
        const GamepadState &state = m_gamepads[player];
        if (!state.connected)
            continue;
        for (int button = 0; button < SDL_BUTTON_MAX; ++button) {
            if (state.buttons[button]) {
                if (outPlayer)
                    *outPlayer = player;
                return button;
            }
        }
    }
    return -1;
}

// Returns the first axis in player and axis order that reaches the threshold, not the one pushed
// furthest. The threshold itself counts as reached. On -1 the out parameters are left unchanged.
int InputManager::getPressedGamepadAxis(int *outPlayer, bool *outPositive, int threshold) const
{
    QMutexLocker lock(&m_gamepadMutex);
    for (int player = 0; player < MAX_PLAYERS; ++player) {
        const GamepadState &state = m_gamepads[player];
        if (!state.connected)
            continue;
        for (int axis = 0; axis < SDL_AXIS_MAX; ++axis) {
            // Widened to int before abs(), so the lowest 16-bit value, -32768, becomes 32768
            // instead of overflowing.
            const int value = state.axes[axis];
            if (std::abs(value) >= threshold) {
                if (outPlayer)
                    *outPlayer = player;
                if (outPositive)
                    *outPositive = value > 0;
                return axis;
            }
        }
    }
    return -1;
}

// Button 0 gives "A"; a number outside the table still gets a readable text, so 30 becomes "Btn
// 30".
QString InputManager::sdlButtonName(int button)
{
    if (button < 0 || button >= SDL_BUTTON_MAX)
        return u"Btn %1"_s.arg(button);
    return QString::fromLatin1(kButtonNames[button]);
}

QString InputManager::sdlAxisName(int axis)
{
    if (axis < 0 || axis >= SDL_AXIS_MAX)
        return u"Axis %1"_s.arg(axis);
    return QString::fromLatin1(kAxisNames[axis]);
}

// The table has 14 entries, so type 3 gives PlayStation, while 14 or a negative number gives
// Unknown. A type added by a newer SDL therefore reads past neither end.
InputManager::GamepadFamily InputManager::familyForSdlType(int sdlType)
{
    if (sdlType < 0 || sdlType >= int(std::size(kFamilies)))
        return GamepadFamily::Unknown;
    return kFamilies[sdlType];
}

// The reference leads to the live slot, not to a copy, so what it shows changes with later events.
const InputManager::GamepadState &InputManager::getGamepadState(int player) const
{
    return isPlayer(player) ? m_gamepads[player] : s_emptyGamepadState;
}

void InputManager::poll()
{
    if (!m_initialized)
        return;
    // A handler of what the pump reports may delete this manager.
    const QPointer<InputManager> self(this);
    SdlEventPump::pump();
    // The local pointer is tested first: if it is null, m_initialized must not be read. A handler
    // may also have called shutdown().
    if (!self || !m_initialized)
        return;
    // The chord is looked for even while navigation is off. The order matters, because a false
    // result means that m_menuNavigationEnabled may no longer be read.
    if (detectMenuChord() && m_menuNavigationEnabled)
        detectMenuNavigation();
}

void InputManager::handleEvent(const SDL_Event &event)
{
    switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
        // For an added device SDL gives the device index; for the removed one below it gives the
        // instance id. The two numbers are not interchangeable.
        handleControllerAdded(event.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        handleControllerRemoved(event.cdevice.which);
        break;
    case SDL_CONTROLLERAXISMOTION: {
        QMutexLocker lock(&m_gamepadMutex);
        const int slot = findSlotByJoystickId(event.caxis.which);
        // Events from a joystick without a slot are dropped, as are axes beyond the array. SDL's
        // axis number is unsigned, so no lower bound is needed.
        if (slot >= 0 && event.caxis.axis < SDL_AXIS_MAX)
            m_gamepads[slot].axes[event.caxis.axis] = event.caxis.value;
        break;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        QMutexLocker lock(&m_gamepadMutex);
        const int slot = findSlotByJoystickId(event.cbutton.which);
        // Down and up share this branch, and the event type becomes the stored state.
        if (slot >= 0 && event.cbutton.button < SDL_BUTTON_MAX)
            m_gamepads[slot].buttons[event.cbutton.button] = event.type == SDL_CONTROLLERBUTTONDOWN;
        break;
    }
    default:
        break;
    }
}

void InputManager::onPollTimer()
{
    poll();
}

// Takes no lock itself, so the caller must hold m_gamepadMutex. The lowest free slot wins: if
// player 0 leaves while player 1 stays, the next controller becomes player 0.
int InputManager::findFreeSlot() const
{
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        if (!m_gamepads[slot].connected)
            return slot;
    }
    return -1;
}

// The caller must hold m_gamepadMutex. Empty slots are skipped, so an id left in one could never
// match.
int InputManager::findSlotByJoystickId(int id) const
{
    for (int slot = 0; slot < MAX_PLAYERS; ++slot) {
        if (m_gamepads[slot].connected && m_gamepads[slot].joystickId == id)
            return slot;
    }
    return -1;
}

// True means that the manager can go on, not that a controller was added: a device that is no
// controller, is already known, finds no slot or fails to open also gives true.
bool InputManager::handleControllerAdded(int deviceIndex)
{
    if (!SDL_IsGameController(deviceIndex)) {
        qCDebug(zarvoControllers) << "InputManager: Device" << deviceIndex
                                  << "is not a game controller";
        return true;
    }

    // Declared outside the locked block because the signals sent after it need both values.
    int slot = -1;
    QString name;
    {
        QMutexLocker lock(&m_gamepadMutex);
        // SDL reports the controllers present at start-up once more on the first poll.
        if (findSlotByJoystickId(SDL_JoystickGetDeviceInstanceID(deviceIndex)) >= 0)
            return true;
        slot = findFreeSlot();
        // Checked before opening, so no handle is left over when the slots are full.
        if (slot < 0) {
            qCWarning(zarvoControllers) << "InputManager: No free slots for new controller";
            return true;
        }
        SDL_GameController *controller = SDL_GameControllerOpen(deviceIndex);
        if (!controller) {
            qCWarning(zarvoControllers)
                << "InputManager: Failed to open controller:" << SDL_GetError();
            return true;
        }
        SDL_Joystick *joystick = SDL_GameControllerGetJoystick(controller);
        GamepadState &state = m_gamepads[slot];
        // Starts from a clean slot, so nothing of an earlier controller remains in fields that are
        // not set below.
        resetSlot(state);
        state.controller = controller;
        // The instance id stays the same while the device is connected, and later events carry it,
        // unlike the device index.
        state.joystickId = SDL_JoystickInstanceID(joystick);
        state.connected = true;
        state.name = QString::fromUtf8(SDL_GameControllerName(controller));
        state.family = familyForSdlType(SDL_GameControllerGetType(controller));
        state.vendor = SDL_GameControllerGetVendor(controller);
        state.product = SDL_GameControllerGetProduct(controller);
        // SDL writes the GUID as 32 hex digits, plus one byte for the end of the string.
        char guid[33] = {};
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), guid, sizeof guid);
        state.guid = QString::fromLatin1(guid, qsizetype(qstrnlen(guid, 32)));
        // What is held already sent its events before the controller was open, so none come.
        for (int button = 0; button < SDL_BUTTON_MAX; ++button)
            state.buttons[button] =
                SDL_GameControllerGetButton(controller, SDL_GameControllerButton(button)) != 0;
        for (int axis = 0; axis < SDL_AXIS_MAX; ++axis)
            state.axes[axis] = SDL_GameControllerGetAxis(controller, SDL_GameControllerAxis(axis));
        // Must change together with the connected flag, since connectedGamepads() returns this
        // number without counting the slots.
        ++m_connectedCount;
        name = state.name;
        qCDebug(zarvoControllers) << "InputManager: Controller connected - Slot:" << slot
                                  << "Name:" << name;
    }
    // The lambdas hold copies of slot and name, so they do not depend on the slot's contents at
    // the time they run.
    return m_heldSignals.send(this, {[this, slot, name] { emit gamepadConnected(slot, name); },
                                     [this, slot] { emit gamepadInfoChanged(slot); },
                                     [this] { emit connectedGamepadsChanged(); }});
}

// The return value means the same as in handleControllerAdded(). A device that never got a slot is
// ignored without a signal.
bool InputManager::handleControllerRemoved(int instanceId)
{
    int slot = -1;
    {
        QMutexLocker lock(&m_gamepadMutex);
        slot = findSlotByJoystickId(instanceId);
        if (slot < 0)
            return true;
        GamepadState &state = m_gamepads[slot];
        // Copied before the slot is cleared, because the log line below still needs it.
        const QString name = state.name;
        // The handle is closed first, since resetSlot() would wipe the pointer to it.
        SDL_GameControllerClose(state.controller);
        resetSlot(state);
        --m_connectedCount;
        qCDebug(zarvoControllers) << "InputManager: Controller disconnected - Slot:" << slot
                                  << "Name:" << name;
    }
    return m_heldSignals.send(this, {[this, slot] { emit gamepadDisconnected(slot); },
                                     [this] { emit connectedGamepadsChanged(); }});
}

void InputManager::setKeyState(int qtKey, bool pressed)
{
    QMutexLocker lock(&m_keyboardMutex);
    // A released key stays in the map as false instead of being removed, so the size logged below
    // counts keys seen so far, not keys held now.
    m_keyboardState.insert(qtKey, pressed);
    if (pressed)
        qCDebug(zarvoInput) << "InputManager::setKeyState - Key" << qtKey
                            << "pressed, total keys:" << m_keyboardState.size();
}

bool InputManager::isKeyPressed(int qtKey) const
{
    QMutexLocker lock(&m_keyboardMutex);
    // A key that was never reported reads as not pressed.
    return m_keyboardState.value(qtKey, false);
}

// Forgets held keys as well: each reads as released until it is reported pressed again.
void InputManager::clearKeyboardState()
{
    QMutexLocker lock(&m_keyboardMutex);
    m_keyboardState.clear();
}

// Counts released keys too: pressing and letting go of one key gives 1 until the state is cleared.
int InputManager::knownKeyCount() const
{
    QMutexLocker lock(&m_keyboardMutex);
    return int(m_keyboardState.size());
}

// Position and movement are separate: setting a position adds nothing to the delta.
void InputManager::setMousePosition(const QPointF &position)
{
    QMutexLocker lock(&m_mouseMutex);
    m_mouseState.position = position;
}

void InputManager::addMouseDelta(const QPointF &delta)
{
    QMutexLocker lock(&m_mouseMutex);
    // Adds up between reads, so several small moves arrive as one sum: (2, 0) and then (3, 1) read
    // as (5, 1).
    m_mouseState.delta += delta;
}

void InputManager::setMouseButton(Qt::MouseButton button, bool pressed)
{
    QMutexLocker lock(&m_mouseMutex);
    // Each button is one bit. With left (1) and right (2) held the value is 3, and letting go of
    // left leaves 2.
    if (pressed)
        m_mouseState.buttons |= quint32(button);
    else
        m_mouseState.buttons &= ~quint32(button);
}

void InputManager::addMouseWheel(int vertical, int horizontal)
{
    QMutexLocker lock(&m_mouseMutex);
    m_mouseState.wheelDelta += vertical;
    m_mouseState.hWheelDelta += horizontal;
}

// Reads and clears under one lock, so a move added from elsewhere falls either into this result or
// into the next. A second reader would find only what came after the first.
QPointF InputManager::consumeMouseDelta()
{
    QMutexLocker lock(&m_mouseMutex);
    return std::exchange(m_mouseState.delta, QPointF());
}

std::pair<int, int> InputManager::consumeMouseWheel()
{
    QMutexLocker lock(&m_mouseMutex);
    // Vertical comes first, in the same order as addMouseWheel() takes its arguments.
    return {std::exchange(m_mouseState.wheelDelta, 0), std::exchange(m_mouseState.hWheelDelta, 0)};
}

// Turning navigation on ignores actions whose input is still held, until it is let go. Without
// that, the button just bound by InputCapture would also act in the menu. Setting the current
// value again does nothing, so it does not block anything anew.
void InputManager::setMenuNavigationEnabled(bool enabled)
{
    if (enabled == m_menuNavigationEnabled)
        return;
    m_menuNavigationEnabled = enabled;
    m_menuRepeat.reset();
    if (enabled)
        blockHeldMenuActions();
}

void InputManager::setMenuRepeat(int delayMs, int intervalMs)
{
    m_menuRepeat.setTiming(delayMs, intervalMs);
}

void InputManager::setMenuStickDeadzone(int deadzone)
{
    // Kept within the positive range of a 16-bit axis value.
    m_menuStickDeadzone = std::clamp(deadzone, 0, 32767);
}

// True if at least one connected controller holds the action, by button or by left stick, so every
// player can steer the menu. Takes the slot lock itself and must not be called with it held.
bool InputManager::menuActionHeld(MenuAction action) const
{
    const int a = int(action);
    if (a < 0 || a >= int(MenuAction::Count))
        return false;
    const MenuInput &input = kMenuInputs[a];
    QMutexLocker lock(&m_gamepadMutex);
    for (const GamepadState &state : m_gamepads) {
        if (!state.connected)
            continue;
        if (state.buttons[input.button])
            return true;
        // The axis test comes first because -1 marks an action without a stick and must not be
        // used as an index.
        if (input.axis >= 0
            && axisHeld(state.axes[input.axis], input.positive, m_menuStickDeadzone))
            return true;
    }
    return false;
}

void InputManager::blockHeldMenuActions()
{
    // Overwrites the whole table, so a block left from earlier ends here if its input is up.
    for (int a = 0; a < int(MenuAction::Count); ++a)
        m_menuBlocked[a] = menuActionHeld(MenuAction(a));
}

// Fires when Back and Start are held together on the same controller; one on each of two
// controllers does not count. The return value tells whether the manager can go on.
bool InputManager::detectMenuChord()
{
    bool held = false;
    {
        QMutexLocker lock(&m_gamepadMutex);
        for (const GamepadState &state : m_gamepads) {
            if (state.connected && state.buttons[SDL_CONTROLLER_BUTTON_BACK]
                && state.buttons[SDL_CONTROLLER_BUTTON_START]) {
                held = true;
                break;
            }
        }
    }
    // Fires on the change only: held states of no, yes, yes, no, yes over five polls give two
    // signals, at the second and the fifth.
    const bool fire = held && !m_menuChordHeld;
    // Stored before sending, because the handler may delete this manager.
    m_menuChordHeld = held;
    return !fire || m_heldSignals.send(this, {[this] { emit menuChordPressed(); }});
}

// Called once per poll while navigation is on. It tests the actions in order and may report
// several in one pass.
bool InputManager::detectMenuNavigation()
{
    // Started on first use and then left running, so the times given to m_menuRepeat share one
    // origin.
    if (!m_menuClock.isValid())
        m_menuClock.start();
    const qint64 now = m_menuClock.elapsed();
    for (int a = 0; a < int(MenuAction::Count); ++a) {
        const auto action = MenuAction(a);
        // Directions and the two shoulder actions may repeat while held; Accept and Cancel must
        // not, or holding the button would confirm one page after another.
        m_menuRepeat.setRepeats(a, action != MenuAction::Accept && action != MenuAction::Cancel);
        bool held = menuActionHeld(action);
        // A blocked action does not reach m_menuRepeat while it is held. The first poll that finds
        // it released lifts the block, and the next press counts as new.
        if (m_menuBlocked[a]) {
            if (held)
                continue;
            m_menuBlocked[a] = false;
        }
        // After a failed send the loop must end at once, since its next step would read members of
        // a manager that may be gone.
        if (m_menuRepeat.update(a, held, now)
            && !m_heldSignals.send(this, {[this, a] { emit menuActionPressed(a); }}))
            return false;
    }
    return true;
}

} // namespace Zarvo
