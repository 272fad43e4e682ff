#pragma once

#include "input/InputManager.h"
#include "input/InputMapping.h"

#include <QSet>

#include <array>

namespace Zarvo {

/// A picture of every input at one moment, as binding capture compares them.
struct CaptureSnapshot
{
    std::array<InputManager::GamepadState, InputManager::MAX_PLAYERS> pads;
    QSet<int> keysDown;
};

/// Decides from successive input pictures when a new input has been pressed. Whatever was held
/// when the capture started is masked until it is let go, so the press that opened the capture
/// is never its answer. Plain value; no timers.
class CaptureMachine
{
public:
    static constexpr int kAxisDeadzone = 16384;
    static constexpr int kFirstTriggerAxis = 4;

    enum Phase { Idle = 0, Armed = 1, Done = 2, Cancelled = 3 };

    void start(const CaptureSnapshot &snapshot);
    Phase update(const CaptureSnapshot &snapshot);
    void cancel() { m_phase = Cancelled; }
    /// Back to idle, keeping whether keys take part.
    void reset(bool keyboardAllowed);

    bool takeButton(int pad, int button) const;
    bool takeAxis(int pad, int axis, bool positive) const;

    Phase phase() const { return m_phase; }
    const InputMapping::Binding &result() const { return m_result; }
    int resultGamepad() const { return m_resultGamepad; }
    bool isBlocked() const { return m_blocked; }
    void setKeyboardAllowed(bool allowed) { m_keyboardAllowed = allowed; }
    void setAxisOnly(bool axisOnly) { m_axisOnly = axisOnly; }

private:
    struct PadMask
    {
        std::array<bool, InputManager::SDL_BUTTON_MAX> buttons{};
        std::array<std::array<bool, 2>, InputManager::SDL_AXIS_MAX> axes{}; // negative, positive
    };

    void take(const InputMapping::Binding &binding, int pad);

    Phase m_phase = Idle;
    InputMapping::Binding m_result;
    int m_resultGamepad = -1;
    bool m_blocked = false;
    bool m_keyboardAllowed = true;
    bool m_axisOnly = false;
    int m_cancelKey = Qt::Key_Escape;
    std::array<PadMask, InputManager::MAX_PLAYERS> m_masked;
    QSet<int> m_maskedKeys;
};

} // namespace Zarvo
