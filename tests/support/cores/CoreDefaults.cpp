// The exports a libretro core must have, each doing nothing, linked into every test core. A core
// defines only the ones its test needs; its own definition wins over these weak ones.

#include <libretro.h>

#define DEFAULT_EXPORT RETRO_API __attribute__((weak))

extern "C" {

DEFAULT_EXPORT void retro_set_audio_sample(retro_audio_sample_t) {}
DEFAULT_EXPORT void retro_set_audio_sample_batch(retro_audio_sample_batch_t) {}
DEFAULT_EXPORT void retro_set_input_poll(retro_input_poll_t) {}
DEFAULT_EXPORT void retro_set_input_state(retro_input_state_t) {}
DEFAULT_EXPORT void retro_init() {}
DEFAULT_EXPORT void retro_deinit() {}
DEFAULT_EXPORT unsigned retro_api_version()
{
    return RETRO_API_VERSION;
}
DEFAULT_EXPORT void retro_set_controller_port_device(unsigned, unsigned) {}
DEFAULT_EXPORT void retro_reset() {}
DEFAULT_EXPORT size_t retro_serialize_size()
{
    return 0;
}
DEFAULT_EXPORT bool retro_serialize(void *, size_t)
{
    return false;
}
DEFAULT_EXPORT bool retro_unserialize(const void *, size_t)
{
    return false;
}
DEFAULT_EXPORT void retro_cheat_reset() {}
DEFAULT_EXPORT void retro_cheat_set(unsigned, bool, const char *) {}
DEFAULT_EXPORT bool retro_load_game_special(unsigned, const retro_game_info *, size_t)
{
    return false;
}
DEFAULT_EXPORT void retro_unload_game() {}
DEFAULT_EXPORT unsigned retro_get_region()
{
    return RETRO_REGION_NTSC;
}
DEFAULT_EXPORT void *retro_get_memory_data(unsigned)
{
    return nullptr;
}
DEFAULT_EXPORT size_t retro_get_memory_size(unsigned)
{
    return 0;
}
}
