// A small software libretro core whose faults are chosen at build time, for the tests of loading,
// options and probing. It draws nothing of interest; it has 2 KiB of save RAM and a state of
// 16 bytes.
//
//   HOST_NO_REGION        does not export retro_get_region
//   HOST_API_VERSION=n    answers n to retro_api_version
//   HOST_NEEDS_SIDECAR    calls into a library of its own folder that the loader cannot find
//   HOST_OPTIONS_IN_INIT  declares its options only in retro_init, not in retro_set_environment
//   HOST_OPTIONS_IN_GAME  declares its options only once it has a game

#include <libretro.h>

#include <cstring>

#ifndef HOST_API_VERSION
#define HOST_API_VERSION RETRO_API_VERSION
#endif

#ifdef HOST_NEEDS_SIDECAR
extern "C" int host_sidecar_answer();
#endif

namespace {

retro_environment_t environment;
retro_video_refresh_t videoRefresh;
uint8_t saveRam[2048];
uint8_t state[16];
uint32_t frame[4 * 4];

retro_core_option_v2_definition definitions[] = {
    {"host_colour",
     "Colour",
     nullptr,
     "What the square is filled with",
     nullptr,
     nullptr,
     {{"red", "Red"}, {"green", nullptr}, {nullptr, nullptr}},
     "red"},
    {"host_hidden",
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     {{"on", nullptr}, {"off", nullptr}, {nullptr, nullptr}},
     "off"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {{nullptr, nullptr}}, nullptr},
};
retro_core_options_v2 options = {nullptr, definitions};

void declareOptions()
{
    environment(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, &options);
    retro_core_option_display hidden = {"host_hidden", false};
    environment(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY, &hidden);
}

} // namespace

#define HOST_EXPORT extern "C" __attribute__((visibility("default")))

HOST_EXPORT void retro_set_environment(retro_environment_t callback)
{
    environment = callback;
#if !defined(HOST_OPTIONS_IN_INIT) && !defined(HOST_OPTIONS_IN_GAME)
    declareOptions();
#endif
}

HOST_EXPORT void retro_init()
{
#ifdef HOST_OPTIONS_IN_INIT
    declareOptions();
#endif
#ifdef HOST_NEEDS_SIDECAR
    saveRam[0] = uint8_t(host_sidecar_answer());
#endif
}

HOST_EXPORT void retro_deinit() {}
HOST_EXPORT unsigned retro_api_version()
{
    return HOST_API_VERSION;
}

HOST_EXPORT void retro_get_system_info(retro_system_info *info)
{
    std::memset(info, 0, sizeof *info);
    info->library_name = "Host Test Core";
    info->library_version = "1";
    info->valid_extensions = "bin";
}

HOST_EXPORT void retro_get_system_av_info(retro_system_av_info *info)
{
    std::memset(info, 0, sizeof *info);
    info->geometry = {4, 4, 4, 4, 1.0f};
    info->timing = {60.0, 0.0};
}

HOST_EXPORT void retro_set_controller_port_device(unsigned, unsigned) {}
HOST_EXPORT void retro_set_video_refresh(retro_video_refresh_t callback)
{
    videoRefresh = callback;
}
HOST_EXPORT void retro_set_audio_sample(retro_audio_sample_t) {}
HOST_EXPORT void retro_set_audio_sample_batch(retro_audio_sample_batch_t) {}
HOST_EXPORT void retro_set_input_poll(retro_input_poll_t) {}
HOST_EXPORT void retro_set_input_state(retro_input_state_t) {}

// What the core was told its colour is, at offset 16 of the save RAM, for tests to read back.
HOST_EXPORT bool retro_load_game(const retro_game_info *)
{
#ifdef HOST_OPTIONS_IN_GAME
    declareOptions();
#endif
    retro_variable colour = {"host_colour", nullptr};
    if (environment(RETRO_ENVIRONMENT_GET_VARIABLE, &colour) && colour.value)
        std::strncpy(reinterpret_cast<char *>(saveRam + 16), colour.value, 32);
    return true;
}

HOST_EXPORT bool retro_load_game_special(unsigned, const retro_game_info *, size_t)
{
    return false;
}

HOST_EXPORT void retro_unload_game() {}

HOST_EXPORT void retro_run()
{
    ++state[0];
    videoRefresh(frame, 4, 4, 16);
}

HOST_EXPORT void retro_reset() {}

HOST_EXPORT size_t retro_serialize_size()
{
    return sizeof state;
}

HOST_EXPORT bool retro_serialize(void *data, size_t size)
{
    if (size < sizeof state)
        return false;
    std::memcpy(data, state, sizeof state);
    return true;
}

HOST_EXPORT bool retro_unserialize(const void *data, size_t size)
{
    if (size != sizeof state)
        return false;
    std::memcpy(state, data, sizeof state);
    return true;
}

HOST_EXPORT void *retro_get_memory_data(unsigned id)
{
    return id == RETRO_MEMORY_SAVE_RAM ? saveRam : nullptr;
}

HOST_EXPORT size_t retro_get_memory_size(unsigned id)
{
    return id == RETRO_MEMORY_SAVE_RAM ? sizeof saveRam : 0;
}

#ifndef HOST_NO_REGION
HOST_EXPORT unsigned retro_get_region()
{
    return RETRO_REGION_NTSC;
}
#endif

HOST_EXPORT void retro_cheat_reset() {}
HOST_EXPORT void retro_cheat_set(unsigned, bool, const char *) {}
