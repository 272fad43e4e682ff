// A software core that shows a fixed asymmetric picture, for the tests of the game view: 64 × 32
// XRGB8888 pixels whose quadrants are red, green (top), blue and white (bottom), at a 2:1 ratio.
// The environment variable FRAME_CORE_SHUTDOWN_AT names a frame at which it asks to shut down
// from inside retro_run, or 0 for retro_load_game; frame_core_stats() reports what the host did
// after that, and whether it unloaded the game from inside any call of the core.
// FRAME_CORE_REPORT_IN names one of its calls (retro_reset, retro_serialize, retro_serialize_size,
// retro_unserialize, retro_unload_game, retro_deinit, retro_set_controller_port_device,
// retro_get_memory_size) from inside which it sends a message, declares its buttons and asks to
// shut down, as real cores do from any of their calls; frame_core_busy() says how many of its calls
// are running right now. A "key release" among them, the names separated by commas, has it take
// typed keys and send a message and declare its buttons as it is told that one was let go. With
// FRAME_CORE_DETAIL set it shows instead a Game Boy's 160 × 144 at 10:9, every pixel one of eight
// full colours picked at random, so that any row or column out of place changes many of them;
// frame_core_picture() hands the test that picture.

#include <libretro.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kMaxPixels = 160 * 144;

unsigned width = 64;
unsigned height = 32;
float aspect = 2.0f;

retro_environment_t environment = nullptr;
retro_video_refresh_t videoRefresh = nullptr;
uint32_t picture[kMaxPixels];
long shutdownAt = -1;
long frames = 0;
bool shutdownAsked = false;
int busy = 0; // calls of the core that are running
int runsAfterShutdown = 0;
int unloadsInsideCall = 0;
const char *reportIn = nullptr;

// Counts one running call of the core for as long as it lasts.
struct Call
{
    Call() { ++busy; }
    ~Call() { --busy; }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
};

// Whether FRAME_CORE_REPORT_IN names `call`.
bool reportsIn(const char *call)
{
    if (!reportIn)
        return false;
    const size_t length = std::strlen(call);
    for (const char *name = reportIn; *name;) {
        const char *end = std::strchr(name, ',');
        const size_t size = end ? size_t(end - name) : std::strlen(name);
        if (size == length && std::strncmp(name, call, length) == 0)
            return true;
        if (!end)
            break;
        name = end + 1;
    }
    return false;
}

// A message and the buttons' names; and, unless `staying`, a request to shut down.
void reportFrom(const char *call, bool staying = false)
{
    if (!reportsIn(call) || !environment)
        return;
    retro_message message{call, 60};
    environment(RETRO_ENVIRONMENT_SET_MESSAGE, &message);
    const retro_input_descriptor descriptors[] = {
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, call},
        {0, 0, 0, 0, nullptr},
    };
    environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS,
                const_cast<retro_input_descriptor *>(descriptors));
    if (!staying)
        environment(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
}

void keyboardEvent(bool down, unsigned, uint32_t, uint16_t)
{
    const Call call;
    if (!down)
        reportFrom("key release", true);
}

} // namespace

extern "C" {

RETRO_API void frame_core_stats(int *runsAfter, int *unloadsInside)
{
    *runsAfter = runsAfterShutdown;
    *unloadsInside = unloadsInsideCall;
}

RETRO_API int frame_core_busy()
{
    return busy;
}

RETRO_API void frame_core_picture(const uint32_t **pixels, unsigned *w, unsigned *h)
{
    *pixels = picture;
    *w = width;
    *h = height;
}

RETRO_API void retro_set_environment(retro_environment_t callback)
{
    environment = callback;
    bool noGame = false;
    callback(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &noGame);
}
RETRO_API void retro_set_video_refresh(retro_video_refresh_t callback)
{
    videoRefresh = callback;
}
RETRO_API void retro_init()
{
    const char *at = std::getenv("FRAME_CORE_SHUTDOWN_AT");
    shutdownAt = at ? std::atol(at) : -1;
    reportIn = std::getenv("FRAME_CORE_REPORT_IN");
    frames = 0;
    shutdownAsked = false;
    runsAfterShutdown = 0;
    unloadsInsideCall = 0;
    if (std::getenv("FRAME_CORE_DETAIL")) {
        width = 160;
        height = 144;
        aspect = 160.0f / 144.0f;
        uint32_t seed = 12345;
        for (unsigned i = 0; i < width * height; ++i) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t bits = seed >> 16;
            picture[i] =
                (bits & 1 ? 0xFF0000 : 0) | (bits & 2 ? 0x00FF00 : 0) | (bits & 4 ? 0xFF : 0);
        }
        return;
    }
    width = 64;
    height = 32;
    aspect = 2.0f;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            picture[y * width + x] = y < height / 2 ? (x < width / 2 ? 0xFF0000 : 0x00FF00)
                                                    : (x < width / 2 ? 0x0000FF : 0xFFFFFF);
}
RETRO_API void retro_get_system_info(retro_system_info *info)
{
    std::memset(info, 0, sizeof(*info));
    info->library_name = "Frame";
    info->library_version = "1";
    info->valid_extensions = "frame";
    info->need_fullpath = true;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info *info)
{
    std::memset(info, 0, sizeof(*info));
    info->geometry = {width, height, width, height, aspect};
    info->timing = {60.0, 0.0};
}

RETRO_API void retro_deinit()
{
    const Call call;
    if (busy > 1)
        ++unloadsInsideCall;
    reportFrom("retro_deinit");
}

RETRO_API void retro_set_controller_port_device(unsigned, unsigned)
{
    const Call call;
    reportFrom("retro_set_controller_port_device");
}

RETRO_API void retro_reset()
{
    const Call call;
    frames = 0;
    reportFrom("retro_reset");
}

RETRO_API void retro_run()
{
    const Call call;
    if (shutdownAsked)
        ++runsAfterShutdown;
    ++frames;
    videoRefresh(picture, width, height, width * 4);
    if (frames == shutdownAt) {
        shutdownAsked = true;
        environment(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
    }
}

RETRO_API size_t retro_serialize_size()
{
    const Call call;
    reportFrom("retro_serialize_size");
    return sizeof(frames);
}
RETRO_API bool retro_serialize(void *data, size_t size)
{
    const Call call;
    reportFrom("retro_serialize");
    if (size < sizeof(frames))
        return false;
    std::memcpy(data, &frames, sizeof(frames));
    return true;
}
RETRO_API bool retro_unserialize(const void *data, size_t size)
{
    const Call call;
    reportFrom("retro_unserialize");
    if (size != sizeof(frames))
        return false;
    std::memcpy(&frames, data, sizeof(frames));
    return true;
}
RETRO_API size_t retro_get_memory_size(unsigned)
{
    const Call call;
    reportFrom("retro_get_memory_size");
    return 0;
}
RETRO_API bool retro_load_game(const retro_game_info *info)
{
    const Call call;
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    if (!info || !environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format))
        return false;
    if (reportsIn("key release")) {
        retro_keyboard_callback keyboard{&keyboardEvent};
        environment(RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK, &keyboard);
    }
    if (shutdownAt == 0) {
        shutdownAsked = true;
        environment(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
    }
    return true;
}
RETRO_API void retro_unload_game()
{
    const Call call;
    if (busy > 1)
        ++unloadsInsideCall;
    reportFrom("retro_unload_game");
}
}
