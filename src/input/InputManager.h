#pragma once

#include "input/MenuRepeat.h"
#include "support/HeldSignals.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QObject>
#include <QPointF>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <utility>

struct _SDL_GameController;
typedef struct _SDL_GameController SDL_GameController;
union SDL_Event;

namespace Zarvo {

/// Lines written for single key events and single queries of a core, which asks for its buttons
/// many times a frame: off unless asked for (QT_LOGGING_RULES="zarvo.input.debug=true").
Q_DECLARE_LOGGING_CATEGORY(zarvoInput)

/// What the player's hands are doing: up to four game controllers read through SDL's
/// game-controller API, plus the keyboard and mouse state the game view feeds in from Qt events.
/// SDL's events reach every manager through the one `SdlEventPump`, whichever manager polls.
/// Lives on the GUI thread, where every writer runs; the locked accessors may be called from
/// elsewhere. Owned by the game view and reached from QML as its `inputManager`.
class InputManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("InputManager belongs to a GameView; use GameView.inputManager")
    Q_PROPERTY(bool initialized READ isInitialized NOTIFY initializedChanged)
    Q_PROPERTY(int connectedGamepads READ connectedGamepads NOTIFY connectedGamepadsChanged)

public:
    static constexpr int MAX_PLAYERS = 4;
    static constexpr int SDL_AXIS_MAX = 6;
    static constexpr int SDL_BUTTON_MAX = 21;

    enum class GamepadFamily {
        Unknown = 0,
        Xbox = 1,
        PlayStation = 2,
        Nintendo = 3,
        JoyConLeft = 4,
        JoyConRight = 5,
        Virtual = 6,
    };
    Q_ENUM(GamepadFamily)

    enum class MenuAction { Up = 0, Down, Left, Right, Accept, Cancel, PageUp, PageDown, Count };
    Q_ENUM(MenuAction)

    struct GamepadState
    {
        std::array<qint16, SDL_AXIS_MAX> axes{};
        std::array<bool, SDL_BUTTON_MAX> buttons{};
        SDL_GameController *controller = nullptr; // owned by the manager while the slot is filled
        qint32 joystickId = -1;
        bool connected = false;
        QString name;
        GamepadFamily family = GamepadFamily::Unknown;
        QString guid;
        quint16 vendor = 0;
        quint16 product = 0;
    };

    struct MouseState
    {
        QPointF position;    // item coordinates
        QPointF delta;       // accumulated since last consumed
        quint32 buttons = 0; // Qt::MouseButton bits
        int wheelDelta = 0;  // vertical notches, positive away from the user
        int hWheelDelta = 0;
    };

    static const GamepadState s_emptyGamepadState;

    explicit InputManager(QObject *parent = nullptr);
    ~InputManager() override;

    bool initialize();
    bool isInitialized() const { return m_initialized; }
    void startPolling(int intervalMs);
    /// What the polls announce; held while a core call runs, since the core polls from inside
    /// its frame.
    HeldSignals &heldSignals() { return m_heldSignals; }
    void stopPolling();
    void shutdown();

    int connectedGamepads() const;

    Q_INVOKABLE bool isGamepadConnected(int player) const;
    Q_INVOKABLE QString gamepadName(int player) const;
    Q_INVOKABLE int gamepadFamily(int player) const;
    Q_INVOKABLE QString gamepadGuid(int player) const;
    Q_INVOKABLE int gamepadVendor(int player) const;
    Q_INVOKABLE int gamepadProduct(int player) const;
    Q_INVOKABLE bool isGamepadButtonPressed(int player, int button) const;
    Q_INVOKABLE int getGamepadAxisValue(int player, int axis) const;
    /// The first pressed button of the connected slots in order, or -1.
    Q_INVOKABLE int getPressedGamepadButton(int *outPlayer = nullptr) const;
    /// The first axis whose magnitude reaches `threshold`, or -1.
    Q_INVOKABLE int getPressedGamepadAxis(int *outPlayer = nullptr, bool *outPositive = nullptr,
                                          int threshold = 16384) const;
    Q_INVOKABLE static QString sdlButtonName(int button);
    Q_INVOKABLE static QString sdlAxisName(int axis);
    Q_INVOKABLE void poll();

    /// Unlocked: GUI-thread callers only.
    const GamepadState &getGamepadState(int player) const;

    void setKeyState(int qtKey, bool pressed);
    bool isKeyPressed(int qtKey) const;
    void clearKeyboardState();
    int knownKeyCount() const;

    void setMousePosition(const QPointF &position);
    void addMouseDelta(const QPointF &delta);
    void setMouseButton(Qt::MouseButton button, bool pressed);
    void addMouseWheel(int vertical, int horizontal);
    /// Unlocked: GUI-thread callers only.
    const MouseState &mouseState() const { return m_mouseState; }
    QPointF consumeMouseDelta();
    std::pair<int, int> consumeMouseWheel();

    void setMenuNavigationEnabled(bool enabled);
    bool isMenuNavigationEnabled() const { return m_menuNavigationEnabled; }
    void setMenuRepeat(int delayMs, int intervalMs);
    void setMenuStickDeadzone(int deadzone);
    int menuStickDeadzone() const { return m_menuStickDeadzone; }

    static GamepadFamily familyForSdlType(int sdlType);

signals:
    void initializedChanged();
    void connectedGamepadsChanged();
    void gamepadConnected(int player, const QString &name);
    void gamepadDisconnected(int player);
    void gamepadInfoChanged(int player);
    void menuChordPressed();
    void menuActionPressed(int action);

private slots:
    void onPollTimer();

private:
    friend class SdlEventPump;
    /// One event from SDL's queue, which every manager hears.
    void handleEvent(const SDL_Event &event);
    static bool isPlayer(int player) { return player >= 0 && player < MAX_PLAYERS; }
    int findFreeSlot() const;
    int findSlotByJoystickId(int id) const;
    // These report to the host, whose handler may delete the manager: false when it did.
    bool handleControllerAdded(int deviceIndex);
    bool handleControllerRemoved(int instanceId);
    bool menuActionHeld(MenuAction action) const;
    // Like the two above: false when a handler deleted the manager.
    bool detectMenuChord();
    bool detectMenuNavigation();
    void blockHeldMenuActions();

    std::array<GamepadState, MAX_PLAYERS> m_gamepads;
    bool m_menuChordHeld = false;
    MenuRepeat m_menuRepeat{int(MenuAction::Count)};
    // An action held when navigation is turned on (the button that answered a capture, say)
    // must not fire until it has been let go.
    std::array<bool, int(MenuAction::Count)> m_menuBlocked{};
    QElapsedTimer m_menuClock;
    int m_menuStickDeadzone = 16384;
    bool m_menuNavigationEnabled = false;
    mutable QMutex m_gamepadMutex;
    QHash<int, bool> m_keyboardState;
    mutable QMutex m_keyboardMutex;
    MouseState m_mouseState;
    mutable QMutex m_mouseMutex;
    QTimer *m_pollTimer;
    bool m_initialized = false;
    HeldSignals m_heldSignals;
    int m_connectedCount = 0;
};

} // namespace Zarvo
