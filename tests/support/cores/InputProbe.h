#pragma once

// What the input probe core asks its host on every frame, in the order it stores the answers
// in its save RAM: one signed 16-bit answer per entry, after a 32-bit frame counter.

#include <libretro.h>

#include <cstdint>

namespace Zarvo::Test::InputProbe {

constexpr int kPorts = 5; // one more than the host has, to see that it answers nothing there

enum Slot : int {
    JoypadMask = 0,                     // + port
    Joypad = JoypadMask + kPorts,       // + port * 16 + RetroPad id
    Analog = Joypad + kPorts * 16,      // + port * 4 + stick * 2 + axis
    AnalogButton = Analog + kPorts * 4, // + port * 16 + RetroPad id
    Mouse = AnalogButton + kPorts * 16, // + RETRO_DEVICE_ID_MOUSE_* (0 to 10)
    Keyboard = Mouse + 11,              // + index into kKeys
    Pointer = Keyboard + 6,             // x, y, pressed
    Lightgun = Pointer + 3,             // x, y, trigger, start
    WheelDownFrames = Lightgun + 4,     // frames so far that saw a wheel notch down
    Count,
};

constexpr unsigned kKeys[6] = {RETROK_RETURN, RETROK_a,  RETROK_SPACE,
                               RETROK_UP,     RETROK_F1, RETROK_LSHIFT};

/// One call of the keyboard callback the probe registers when it loads.
struct KeyEvent
{
    uint32_t down;
    uint32_t keycode;
    uint32_t character;
    uint32_t modifiers;
};

constexpr unsigned kKeyEvents = 16; // the last ones kept, oldest overwritten

struct Memory
{
    uint32_t frames;
    int16_t answers[Count];
    uint32_t keyEventCount; // every call so far; the last kKeyEvents are in keyEvents
    KeyEvent keyEvents[kKeyEvents];
    uint32_t insideKeyboardCallback; // 1 while the keyboard callback runs
};

inline int joypad(int port, int id)
{
    return Joypad + port * 16 + id;
}
inline int analog(int port, int stick, int axis)
{
    return Analog + port * 4 + stick * 2 + axis;
}
inline int analogButton(int port, int id)
{
    return AnalogButton + port * 16 + id;
}

} // namespace Zarvo::Test::InputProbe
