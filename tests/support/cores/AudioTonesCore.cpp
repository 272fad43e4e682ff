// A core that plays one steady tone on the left and another on the right at the odd rate of 32040.5
// frames per second, handed over through the batch callback in blocks of changing size (down to a
// single frame), so that every block joint and any swap of the channels can be heard in a
// recording.
//
// The content is a text file with the two frequencies in Hz ("440 1000"); without content it plays
// 440 Hz left and 1000 Hz right.

#include <libretro.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double sampleRate = 32040.5;
constexpr double framesPerSecond = 60.0;
constexpr double amplitude = 12000.0;
constexpr double twoPi = 6.283185307179586;
constexpr unsigned width = 16;
constexpr unsigned height = 16;
constexpr size_t blockSizes[] = {1, 37, 256, 3, 1024};

retro_environment_t environment;
retro_video_refresh_t videoRefresh;
retro_audio_sample_batch_t sampleBatch;
retro_input_poll_t inputPoll;

double leftHz = 440;
double rightHz = 1000;
double leftPhase = 0;
double rightPhase = 0;
double framesOwed = 0;
size_t nextBlock = 0;
int16_t samples[2 * 1024];
uint32_t pixels[width * height];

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

RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t callback)
{
    sampleBatch = callback;
}

RETRO_API void retro_set_input_poll(retro_input_poll_t callback)
{
    inputPoll = callback;
}

RETRO_API void retro_init(void)
{
    leftPhase = rightPhase = framesOwed = 0;
    nextBlock = 0;
}

RETRO_API void retro_get_system_info(retro_system_info *info)
{
    std::memset(info, 0, sizeof(*info));
    info->library_name = "audio_tones";
    info->library_version = "1";
    info->valid_extensions = "tones";
    info->need_fullpath = true;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info *info)
{
    std::memset(info, 0, sizeof(*info));
    info->geometry = {width, height, width, height, 1.0f};
    info->timing = {framesPerSecond, sampleRate};
}

RETRO_API void retro_run(void)
{
    if (inputPoll)
        inputPoll();
    if (videoRefresh)
        videoRefresh(pixels, width, height, width * sizeof(uint32_t));

    framesOwed += sampleRate / framesPerSecond;
    auto frames = size_t(framesOwed);
    framesOwed -= double(frames);
    while (frames > 0 && sampleBatch) {
        const size_t block = frames < blockSizes[nextBlock] ? frames : blockSizes[nextBlock];
        nextBlock = (nextBlock + 1) % (sizeof(blockSizes) / sizeof(blockSizes[0]));
        for (size_t i = 0; i < block; ++i) {
            samples[2 * i] = int16_t(std::lround(amplitude * std::sin(leftPhase)));
            samples[2 * i + 1] = int16_t(std::lround(amplitude * std::sin(rightPhase)));
            leftPhase = std::fmod(leftPhase + twoPi * leftHz / sampleRate, twoPi);
            rightPhase = std::fmod(rightPhase + twoPi * rightHz / sampleRate, twoPi);
        }
        sampleBatch(samples, block);
        frames -= block;
    }
}

RETRO_API bool retro_load_game(const retro_game_info *game)
{
    leftHz = 440;
    rightHz = 1000;
    if (game && game->path) {
        FILE *file = std::fopen(game->path, "r");
        if (!file)
            return false;
        const bool read = std::fscanf(file, "%lf %lf", &leftHz, &rightHz) == 2;
        std::fclose(file);
        if (!read || leftHz <= 0 || rightHz <= 0)
            return false;
    }
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format);
    for (unsigned i = 0; i < width * height; ++i)
        pixels[i] = 0x00336699;
    leftPhase = rightPhase = framesOwed = 0;
    return true;
}

} // extern "C"
