/*
 * Drains SDL's queue and passes each event to the registered managers, all through one state
 * shared by the whole process.
 */
#include "input/SdlEventPump.h"

#include "input/InputManager.h"

#include <SDL.h>

namespace Zarvo {

SdlEventPump::State &SdlEventPump::state()
{
    static State shared;
    return shared;
}

void SdlEventPump::listen(InputManager *manager)
{
    State &s = state();
    if (!s.listeners.contains(manager))
        s.listeners.append(manager);
}

void SdlEventPump::stopListening(InputManager *manager)
{
    state().listeners.removeAll(manager);
}

void SdlEventPump::pump()
{
    State &s = state();
    if (s.pumping)
        return;
    s.pumping = true;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        s.listeners.removeAll(nullptr);
        // A handler may add or remove listeners: those of this moment hear this event.
        const QList<QPointer<InputManager>> listeners = s.listeners;
        for (const QPointer<InputManager> &listener : listeners) {
            // The copy may hold a manager that an earlier handler deleted or took off the list, so
            // both its life and its place in the live list are checked.
            if (listener && s.listeners.contains(listener))
                listener->handleEvent(event);
        }
    }
    s.pumping = false;
}

} // namespace Zarvo
