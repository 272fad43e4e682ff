/*
 * Compares successive snapshots with a mask of what was down at the start. start() fills the mask,
 * update() clears entries as inputs are let go, and the first unmasked input ends the capture
 * through take(). Keys are looked at before buttons and buttons before axes, so one snapshot with
 * several new inputs has a single, repeatable answer. Settings such as axis-only must be made
 * after reset(), which clears them, and before the update() they should affect.
 */
#include "input/CaptureMachine.h"

#include <algorithm>

namespace Zarvo {

using Source = InputMapping::InputSource;

// Begins afresh even if a capture is running. The mask of a pad that is not connected stays empty,
// so a button already down when such a pad appears later counts as a new press.
void CaptureMachine::start(const CaptureSnapshot &snapshot)
{
    m_phase = Armed;
    m_result = {};
    m_resultGamepad = -1;
    m_masked = {};
    m_maskedKeys = snapshot.keysDown;
    bool buttonHeld = false;
    for (int pad = 0; pad < InputManager::MAX_PLAYERS; ++pad) {
        const auto &state = snapshot.pads[pad];
        if (!state.connected)
            continue;
        PadMask &mask = m_masked[pad];
        for (int b = 0; b < InputManager::SDL_BUTTON_MAX; ++b) {
            mask.buttons[b] = state.buttons[b];
            buttonHeld = buttonHeld || state.buttons[b];
        }
        for (int a = 0; a < InputManager::SDL_AXIS_MAX; ++a) {
            // Index 0 is the negative side and 1 the positive. A stick at 20000 masks only its
            // positive side, so pushing it past -16384 is still accepted.
            mask.axes[a][0] = state.axes[a] < -kAxisDeadzone;
            mask.axes[a][1] = state.axes[a] > kAxisDeadzone;
        }
    }
    // A stick resting off centre does not hold the capture up; it is only ignored.
    m_blocked = !m_maskedKeys.isEmpty() || buttonHeld;
}

CaptureMachine::Phase CaptureMachine::update(const CaptureSnapshot &snapshot)
{
    // The outcome stays as it is until start() or reset().
    if (m_phase != Armed)
        return m_phase;

    // A key leaves the mask once it is missing from a snapshot, and its next press then counts.
    // erase() returns the following iterator, so the loop must not advance as well.
    for (auto it = m_maskedKeys.begin(); it != m_maskedKeys.end();) {
        if (snapshot.keysDown.contains(*it))
            ++it;
        else
            it = m_maskedKeys.erase(it);
    }
    bool buttonHeld = false;
    for (int pad = 0; pad < InputManager::MAX_PLAYERS; ++pad) {
        const auto &state = snapshot.pads[pad];
        PadMask &mask = m_masked[pad];
        for (int b = 0; b < InputManager::SDL_BUTTON_MAX; ++b) {
            // Unplugging a pad counts as letting go, otherwise a lost controller would keep the
            // capture blocked.
            if (mask.buttons[b] && (!state.connected || !state.buttons[b]))
                mask.buttons[b] = false;
            buttonHeld = buttonHeld || mask.buttons[b];
        }
        for (int a = 0; a < InputManager::SDL_AXIS_MAX; ++a) {
            // A masked side is freed on coming back to the deadzone, 16384 included; it need not
            // reach zero.
            if (!state.connected || state.axes[a] <= kAxisDeadzone)
                mask.axes[a][1] = false;
            if (!state.connected || state.axes[a] >= -kAxisDeadzone)
                mask.axes[a][0] = false;
        }
    }
    // Only reported to the caller. A fresh input is taken below even while an old one is still
    // held.
    m_blocked = !m_maskedKeys.isEmpty() || buttonHeld;

    if (m_keyboardAllowed) {
        // Tested before the axis-only rule, so the cancel key also ends an axis capture. If it was
        // held at the start, it must be released first.
        if (snapshot.keysDown.contains(m_cancelKey) && !m_maskedKeys.contains(m_cancelKey)) {
            m_phase = Cancelled;
            return m_phase;
        }
        if (!m_axisOnly) {
            // QSet has no fixed order, so the lowest key code is chosen to make the result
            // repeatable.
            int best = 0;
            bool found = false;
            for (int key : snapshot.keysDown) {
                if (key == m_cancelKey || m_maskedKeys.contains(key))
                    continue;
                if (!found || key < best)
                    best = key;
                found = true;
            }
            if (found) {
                take({Source::Keyboard, best, -1, 0, false}, -1);
                return m_phase;
            }
        }
    }

    if (!m_axisOnly) {
        for (int pad = 0; pad < InputManager::MAX_PLAYERS; ++pad) {
            const auto &state = snapshot.pads[pad];
            if (!state.connected)
                continue;
            for (int b = 0; b < InputManager::SDL_BUTTON_MAX; ++b) {
                if (state.buttons[b] && takeButton(pad, b)) {
                    take({Source::GamepadButton, b, pad, 0, false}, pad);
                    return m_phase;
                }
            }
        }
    }

    for (int pad = 0; pad < InputManager::MAX_PLAYERS; ++pad) {
        const auto &state = snapshot.pads[pad];
        if (!state.connected)
            continue;
        for (int a = 0; a < InputManager::SDL_AXIS_MAX; ++a) {
            // The comparison is strict: 16384 is still at rest and 16385 is a push.
            if (state.axes[a] > kAxisDeadzone && takeAxis(pad, a, true)) {
                take({Source::GamepadAxisPositive, a, pad, kAxisDeadzone, false}, pad);
                return m_phase;
            }
            // Triggers rest at one end, so only their pull counts.
            if (a < kFirstTriggerAxis && state.axes[a] < -kAxisDeadzone
                && takeAxis(pad, a, false)) {
                take({Source::GamepadAxisNegative, a, pad, kAxisDeadzone, false}, pad);
                return m_phase;
            }
        }
    }
    return m_phase;
}

void CaptureMachine::take(const InputMapping::Binding &binding, int pad)
{
    m_result = binding;
    m_resultGamepad = pad;
    m_phase = Done;
}

// Also drops the axis-only setting, so the owner has to set it again for the next capture.
void CaptureMachine::reset(bool keyboardAllowed)
{
    m_phase = Idle;
    m_result = {};
    m_resultGamepad = -1;
    m_blocked = false;
    m_axisOnly = false;
    m_cancelKey = Qt::Key_Escape;
    m_masked = {};
    m_maskedKeys.clear();
    m_keyboardAllowed = keyboardAllowed;
}

// Changes nothing: it tells whether the mask lets this button through. The caller checks that the
// button is down.
bool CaptureMachine::takeButton(int pad, int button) const
{
    if (pad < 0 || pad >= InputManager::MAX_PLAYERS || button < 0
        || button >= InputManager::SDL_BUTTON_MAX)
        return false;
    return !m_masked[pad].buttons[button];
}

bool CaptureMachine::takeAxis(int pad, int axis, bool positive) const
{
    if (pad < 0 || pad >= InputManager::MAX_PLAYERS || axis < 0
        || axis >= InputManager::SDL_AXIS_MAX)
        return false;
    return !m_masked[pad].axes[axis][positive ? 1 : 0];
}

} // namespace Zarvo
