#pragma once

#include <QList>
#include <QPointer>

namespace Zarvo {

class InputManager;

/// SDL has one event queue per process, and an event taken from it is gone: with one reader per
/// game view, a press and its release, or a pad plugged in, would reach only whichever view polled
/// first. The pump alone drains the queue and hands every event to every input manager that
/// listens. GUI thread only, as SDL's events are.
class SdlEventPump
{
public:
    static void listen(InputManager *manager);
    static void stopListening(InputManager *manager);
    /// Hands every waiting event to every listener, in order. A listener that a handler deletes
    /// hears nothing more; a call from inside a handler returns at once, since the outer call
    /// goes on draining.
    static void pump();

private:
    struct State
    {
        QList<QPointer<InputManager>> listeners;
        bool pumping = false;
    };
    static State &state();
};

} // namespace Zarvo
