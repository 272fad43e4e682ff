/*
 * Turns the held state of each action, sampled by the caller, into single firings: one at the
 * press, then repeats for slots that allow them.
 */
#include "input/MenuRepeat.h"

#include <algorithm>

namespace Zarvo {

MenuRepeat::MenuRepeat(int count)
    : m_slots(std::max(count, 0))
{
}

void MenuRepeat::setTiming(int delayMs, int intervalMs)
{
    m_delayMs = delayMs;
    m_intervalMs = intervalMs;
}

void MenuRepeat::setRepeats(int slot, bool repeats)
{
    if (isSlot(slot))
        m_slots[slot].repeats = repeats;
}

bool MenuRepeat::repeats(int slot) const
{
    return isSlot(slot) && m_slots[slot].repeats;
}

bool MenuRepeat::update(int slot, bool held, qint64 nowMs)
{
    if (!isSlot(slot))
        return false;
    Slot &s = m_slots[slot];
    if (!held) {
        s.held = false;
        return false;
    }
    if (!s.held) {
        s.held = true;
        s.pressedAtMs = s.lastFiredMs = nowMs;
        return true;
    }
    // With the default 400 and 60 ms, a press at 1000 fires at once, then at 1400 and 1460 if
    // updated at those times. The actual time is stored, so a late update fires once and does not
    // catch up.
    if (s.repeats && nowMs - s.pressedAtMs >= m_delayMs && nowMs - s.lastFiredMs >= m_intervalMs) {
        s.lastFiredMs = nowMs;
        return true;
    }
    return false;
}

void MenuRepeat::reset()
{
    for (Slot &s : m_slots) {
        s.held = false;
        s.pressedAtMs = 0;
        s.lastFiredMs = 0;
    }
}

bool axisHeld(int value, bool positive, int deadzone)
{
    const int zone = std::max(deadzone, 0);
    return positive ? value > zone : value < -zone;
}

} // namespace Zarvo
