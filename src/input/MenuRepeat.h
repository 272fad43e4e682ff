#pragma once

#include <QtGlobal>

#include <vector>

namespace Zarvo {

/// Keyboard-like press and auto-repeat timing of a few held actions, one slot each. Plain value,
/// driven by whoever owns it with a monotonic time in milliseconds.
class MenuRepeat
{
public:
    static constexpr int kDefaultDelayMs = 400;
    static constexpr int kDefaultIntervalMs = 60;

    explicit MenuRepeat(int count);

    void setTiming(int delayMs, int intervalMs);
    void setRepeats(int slot, bool repeats);
    bool repeats(int slot) const;

    /// Whether the action of `slot` fires at `nowMs`, given whether it is held.
    bool update(int slot, bool held, qint64 nowMs);
    /// Forgets every press; whether a slot repeats stays.
    void reset();

private:
    struct Slot
    {
        bool held = false;
        bool repeats = false;
        qint64 pressedAtMs = 0;
        qint64 lastFiredMs = 0;
    };

    bool isSlot(int slot) const { return slot >= 0 && slot < int(m_slots.size()); }

    std::vector<Slot> m_slots;
    int m_delayMs = kDefaultDelayMs;
    int m_intervalMs = kDefaultIntervalMs;
};

/// Whether a stick axis is pushed past `deadzone` in the given direction (a negative deadzone
/// counts as 0).
bool axisHeld(int value, bool positive, int deadzone);

} // namespace Zarvo
