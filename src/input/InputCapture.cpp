/*
 * Runs one capture at a time on top of CaptureMachine. begin() stores the target, turns menu
 * navigation off and starts the timers; sample() then feeds snapshots to the machine, both from
 * the poll timer and directly from key events. Success, cancelling and timing out all end in
 * finish(), which stops the timers, restores navigation, writes the binding and resets the machine
 * before it reports the outcome.
 */
#include "input/InputCapture.h"

#include <QPointer>

namespace Zarvo {

using Source = InputMapping::InputSource;

InputCapture::InputCapture(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
    , m_timeout(new QTimer(this))
{
    m_timer->setInterval(POLL_INTERVAL_MS);
    connect(m_timer, &QTimer::timeout, this, &InputCapture::sample);
    m_timeout->setSingleShot(true);
    // Idle is not an outcome of the machine while it is armed, so finish() can read it as a
    // timeout.
    connect(m_timeout, &QTimer::timeout, this, [this] { finish(CaptureMachine::Idle); });
}

void InputCapture::setSource(InputManager *source)
{
    if (m_source == source)
        return;
    m_source = source;
    emit sourceChanged();
}

void InputCapture::setMapping(InputMapping *mapping)
{
    if (m_mapping == mapping)
        return;
    m_mapping = mapping;
    emit mappingChanged();
}

void InputCapture::setKeyboardEnabled(bool enabled)
{
    if (m_keyboardEnabled == enabled)
        return;
    m_keyboardEnabled = enabled;
    m_machine.setKeyboardAllowed(enabled);
    emit keyboardEnabledChanged();
}

// A timer already running keeps its old length; the new value is used by the next begin().
void InputCapture::setTimeoutMs(int ms)
{
    if (m_timeoutMs == ms)
        return;
    m_timeoutMs = ms;
    emit timeoutMsChanged();
}

// May be called during a capture, which is then replaced without a cancelled signal.
void InputCapture::begin(int port, int kind, int index, bool expectPositive)
{
    // Read before start() arms the machine, or a first capture would look like a repeated one.
    const bool wasCapturing = isCapturing();
    m_port = port;
    m_kind = kind == 1 ? Target::AnalogKey : kind == 2 ? Target::AnalogAxis : Target::Joypad;
    m_index = index;
    m_expectPositive = expectPositive;
    m_machine.setAxisOnly(m_kind == Target::AnalogAxis);
    emit targetChanged();

    if (m_source) {
        // A capture begun over a running one finds navigation already off; what must come back
        // is what was there before the first.
        const bool on = m_source->isMenuNavigationEnabled();
        // Example: navigation is on, the first begin() stores true and turns it off, and a second
        // begin() reads false but keeps the stored true.
        m_restoreMenuNavigation = wasCapturing ? (m_restoreMenuNavigation || on) : on;
        m_source->setMenuNavigationEnabled(false);
    }
    m_machine.setKeyboardAllowed(m_keyboardEnabled);
    // Inputs held at this moment, such as the button that opened the dialog, go into the mask.
    m_machine.start(snapshot());
    m_lastBlocked = m_machine.isBlocked();

    m_timer->start();
    // Zero or less means no time limit; stop() ends a limit left from a replaced capture.
    if (m_timeoutMs >= 1)
        m_timeout->start(m_timeoutMs);
    else
        m_timeout->stop();
    emit capturingChanged();
    emit waitingForReleaseChanged();
}

void InputCapture::cancel()
{
    if (!isCapturing())
        return;
    m_machine.cancel();
    finish(CaptureMachine::Cancelled);
}

bool InputCapture::handleKey(int qtKey, bool pressed)
{
    // Tracked outside captures too, so that begin() knows which keys are already down.
    if (pressed)
        m_keysDown.insert(qtKey);
    else
        m_keysDown.remove(qtKey);
    if (m_source)
        m_source->setKeyState(qtKey, pressed);
    if (!isCapturing())
        return false;
    // Sampled at once, because a short tap could start and end between two polls. The answer stays
    // true even if this key has just finished the capture.
    sample();
    return true;
}

CaptureSnapshot InputCapture::snapshot() const
{
    CaptureSnapshot shot;
    shot.keysDown = m_keysDown;
    if (!m_source)
        return shot;
    for (int slot = 0; slot < InputManager::MAX_PLAYERS; ++slot) {
        auto &pad = shot.pads[slot];
        pad.connected = m_source->isGamepadConnected(slot);
        if (!pad.connected)
            continue;
        for (int b = 0; b < InputManager::SDL_BUTTON_MAX; ++b)
            pad.buttons[b] = m_source->isGamepadButtonPressed(slot, b);
        for (int a = 0; a < InputManager::SDL_AXIS_MAX; ++a)
            pad.axes[a] = qint16(m_source->getGamepadAxisValue(slot, a));
    }
    return shot;
}

void InputCapture::sample()
{
    if (!isCapturing())
        return;
    const CaptureMachine::Phase phase = m_machine.update(snapshot());
    if (m_machine.isBlocked() != m_lastBlocked) {
        m_lastBlocked = m_machine.isBlocked();
        emit waitingForReleaseChanged();
    }
    // finish() may lead to this object being deleted, so nothing may follow it here.
    if (phase != CaptureMachine::Armed)
        finish(phase);
}

void InputCapture::finish(CaptureMachine::Phase phase)
{
    m_timer->stop();
    m_timeout->stop();
    if (m_source && m_restoreMenuNavigation) {
        m_source->setMenuNavigationEnabled(true);
        m_restoreMenuNavigation = false;
    }

    // Copied because reset() below clears the machine's own result.
    const InputMapping::Binding result = m_machine.result();
    const int gamepad = m_machine.resultGamepad();
    // Written before captured is emitted, so a handler already finds the new binding. Without a
    // mapping the signal is still sent and nothing is stored.
    if (phase == CaptureMachine::Done && m_mapping) {
        switch (m_kind) {
        case Target::Joypad:
            m_mapping->setJoypadBinding(m_port, m_index, result);
            break;
        case Target::AnalogKey:
            m_mapping->setAnalogDirectionBinding(m_port, m_index, result);
            break;
        // Example: right was asked for, so a positive push gives true != true, not inverted, and a
        // negative one gives false != true, inverted.
        case Target::AnalogAxis: {
            // Moving the stick the way that was asked binds it straight; the other way, inverted.
            const bool invert = (result.source == Source::GamepadAxisPositive) != m_expectPositive;
            m_mapping->setAnalogAxisBinding(m_port, m_index, result.keyOrButton, gamepad, invert);
            break;
        }
        }
    }

    const int port = m_port, kind = int(m_kind), index = m_index;
    // Idle before the outcome is told, so a handler can begin the next capture at once.
    m_machine.reset(m_keyboardEnabled);
    // A dialog that asked for the binding may close, and delete the capture, on hearing it.
    const QPointer<InputCapture> alive(this);
    if (phase == CaptureMachine::Done)
        emit captured(port, kind, index, int(result.source), result.keyOrButton, gamepad);
    else if (phase == CaptureMachine::Cancelled)
        emit cancelled(port, kind, index);
    else
        emit timedOut(port, kind, index);
    // Checked before each further signal, since the handler of the one before may have deleted
    // this object.
    if (alive)
        emit capturingChanged();
    if (alive)
        emit waitingForReleaseChanged();
}

} // namespace Zarvo
