// A core without a picture or sound that asks for every input a frame and keeps the answers in
// its save RAM, so a test can see exactly what reached a core; it also takes typed keys through
// the keyboard callback and keeps the last of those calls there. Told F9 there, it sends a
// message, as cores do that take a key to switch something.
#include "support/cores/InputProbe.h"

#include <cstring>

using namespace Zarvo::Test::InputProbe;

namespace {

retro_environment_t environment;
retro_video_refresh_t videoRefresh;
retro_input_poll_t inputPoll;
retro_input_state_t inputState;
Memory memory;
uint16_t pixels[4 * 4];

int16_t ask(unsigned port, unsigned device, unsigned index, unsigned id)
{
    return inputState ? inputState(port, device, index, id) : int16_t(0);
}

void keyboardEvent(bool down, unsigned keycode, uint32_t character, uint16_t modifiers)
{
    memory.insideKeyboardCallback = 1;
    memory.keyEvents[memory.keyEventCount % kKeyEvents] = {down, keycode, character, modifiers};
    ++memory.keyEventCount;
    if (down && keycode == RETROK_F9) {
        retro_message message{"F9", 60};
        environment(RETRO_ENVIRONMENT_SET_MESSAGE, &message);
    }
    memory.insideKeyboardCallback = 0;
}

} // namespace

extern "C" {

RETRO_API void retro_set_environment(retro_environment_t callback)
{
    environment = callback;
    bool noGame = true;
    environment(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &noGame);
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t callback)
{
    videoRefresh = callback;
}
RETRO_API void retro_set_input_poll(retro_input_poll_t callback)
{
    inputPoll = callback;
}
RETRO_API void retro_set_input_state(retro_input_state_t callback)
{
    inputState = callback;
}

RETRO_API void retro_init()
{
    std::memset(&memory, 0, sizeof memory);
}
RETRO_API void retro_get_system_info(retro_system_info *info)
{
    std::memset(info, 0, sizeof *info);
    info->library_name = "input probe";
    info->library_version = "1";
    info->valid_extensions = "";
    info->need_fullpath = false;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info *info)
{
    std::memset(info, 0, sizeof *info);
    info->geometry = {4, 4, 4, 4, 1.0f};
    info->timing = {60.0, 48000.0};
}

RETRO_API void retro_run()
{
    if (inputPoll)
        inputPoll();
    int16_t *a = memory.answers;
    for (int port = 0; port < kPorts; ++port) {
        a[JoypadMask + port] = ask(port, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_MASK);
        for (int id = 0; id < 16; ++id) {
            a[joypad(port, id)] = ask(port, RETRO_DEVICE_JOYPAD, 0, id);
            a[analogButton(port, id)] =
                ask(port, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_BUTTON, id);
        }
        for (int stick = 0; stick < 2; ++stick) {
            for (int axis = 0; axis < 2; ++axis)
                a[analog(port, stick, axis)] = ask(port, RETRO_DEVICE_ANALOG, stick, axis);
        }
    }
    for (int id = 0; id < 11; ++id)
        a[Mouse + id] = ask(0, RETRO_DEVICE_MOUSE, 0, id);
    for (int k = 0; k < 6; ++k)
        a[Keyboard + k] = ask(0, RETRO_DEVICE_KEYBOARD, 0, kKeys[k]);
    a[Pointer + 0] = ask(0, RETRO_DEVICE_POINTER, 0, RETRO_DEVICE_ID_POINTER_X);
    a[Pointer + 1] = ask(0, RETRO_DEVICE_POINTER, 0, RETRO_DEVICE_ID_POINTER_Y);
    a[Pointer + 2] = ask(0, RETRO_DEVICE_POINTER, 0, RETRO_DEVICE_ID_POINTER_PRESSED);
    a[Lightgun + 0] = ask(0, RETRO_DEVICE_LIGHTGUN, 0, RETRO_DEVICE_ID_LIGHTGUN_SCREEN_X);
    a[Lightgun + 1] = ask(0, RETRO_DEVICE_LIGHTGUN, 0, RETRO_DEVICE_ID_LIGHTGUN_SCREEN_Y);
    a[Lightgun + 2] = ask(0, RETRO_DEVICE_LIGHTGUN, 0, RETRO_DEVICE_ID_LIGHTGUN_TRIGGER);
    a[Lightgun + 3] = ask(0, RETRO_DEVICE_LIGHTGUN, 0, RETRO_DEVICE_ID_LIGHTGUN_START);
    // A notch lasts one frame; counting them lets a test that looks now and then see it.
    if (a[Mouse + RETRO_DEVICE_ID_MOUSE_WHEELDOWN])
        ++a[WheelDownFrames];
    ++memory.frames;
    if (videoRefresh)
        videoRefresh(pixels, 4, 4, 8);
}

RETRO_API bool retro_load_game(const retro_game_info *)
{
    retro_keyboard_callback keyboard{&keyboardEvent};
    environment(RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK, &keyboard);
    return true;
}
RETRO_API void *retro_get_memory_data(unsigned id)
{
    return id == RETRO_MEMORY_SAVE_RAM ? &memory : nullptr;
}
RETRO_API size_t retro_get_memory_size(unsigned id)
{
    return id == RETRO_MEMORY_SAVE_RAM ? sizeof memory : 0;
}

} // extern "C"
