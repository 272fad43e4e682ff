#pragma once

#include "input/CaptureMachine.h"
#include "input/InputManager.h"
#include "input/InputMapping.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace Zarvo {

/// Waits for the player to press the input that should drive one libretro input and writes it
/// into the bindings. Samples the controllers every 16 ms and the keys the page passes in, and
/// keeps menu navigation off while it listens. `source` and `mapping` are the game view's own
/// objects, which may go with the view at any time: they read as null once gone. GUI thread only.
class InputCapture : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Zarvo::InputManager *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(Zarvo::InputMapping *mapping READ mapping WRITE setMapping NOTIFY mappingChanged)
    Q_PROPERTY(bool capturing READ isCapturing NOTIFY capturingChanged)
    Q_PROPERTY(bool waitingForRelease READ isWaitingForRelease NOTIFY waitingForReleaseChanged)
    Q_PROPERTY(bool keyboardEnabled READ keyboardEnabled WRITE setKeyboardEnabled NOTIFY
                   keyboardEnabledChanged)
    Q_PROPERTY(int timeoutMs READ timeoutMs WRITE setTimeoutMs NOTIFY timeoutMsChanged)
    Q_PROPERTY(int targetPort READ targetPort NOTIFY targetChanged)
    Q_PROPERTY(int targetKind READ targetKind NOTIFY targetChanged)
    Q_PROPERTY(int targetIndex READ targetIndex NOTIFY targetChanged)

public:
    static constexpr int POLL_INTERVAL_MS = 16;
    static constexpr int DEFAULT_TIMEOUT_MS = 8000;

    enum class Target { Joypad = 0, AnalogKey = 1, AnalogAxis = 2 };
    Q_ENUM(Target)

    explicit InputCapture(QObject *parent = nullptr);

    InputManager *source() const { return m_source; }
    void setSource(InputManager *source);
    InputMapping *mapping() const { return m_mapping; }
    void setMapping(InputMapping *mapping);
    bool isCapturing() const { return m_machine.phase() == CaptureMachine::Armed; }
    bool isWaitingForRelease() const { return isCapturing() && m_machine.isBlocked(); }
    bool keyboardEnabled() const { return m_keyboardEnabled; }
    void setKeyboardEnabled(bool enabled);
    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int ms);
    int targetPort() const { return m_port; }
    int targetKind() const { return int(m_kind); }
    int targetIndex() const { return m_index; }

    Q_INVOKABLE void begin(int port, int kind, int index, bool expectPositive = true);
    Q_INVOKABLE void cancel();
    /// Reports a key; answers whether a capture was running.
    Q_INVOKABLE bool handleKey(int qtKey, bool pressed);

signals:
    void sourceChanged();
    void mappingChanged();
    void capturingChanged();
    void waitingForReleaseChanged();
    void keyboardEnabledChanged();
    void timeoutMsChanged();
    void targetChanged();
    void captured(int port, int kind, int index, int source, int keyOrButton, int gamepadIndex);
    void cancelled(int port, int kind, int index);
    void timedOut(int port, int kind, int index);

private:
    CaptureSnapshot snapshot() const;
    void sample();
    void finish(CaptureMachine::Phase phase);

    QPointer<InputManager> m_source;
    QPointer<InputMapping> m_mapping;
    QTimer *m_timer;
    QTimer *m_timeout;
    CaptureMachine m_machine;
    QSet<int> m_keysDown;
    bool m_keyboardEnabled = true;
    bool m_lastBlocked = false;
    bool m_restoreMenuNavigation = false;
    int m_timeoutMs = DEFAULT_TIMEOUT_MS;
    int m_port = 0;
    Target m_kind = Target::Joypad;
    int m_index = 0;
    bool m_expectPositive = true;
};

} // namespace Zarvo
