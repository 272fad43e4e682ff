// A software core that keeps its saves as a memory card in a folder of the system directory, as
// the PS2 core does: each game it loads appends its own file name, one line per boot, to
// <system>/pcsx2/memcards/Mcd001.ps2. A card that holds another game's lines shows at once.

#include <libretro.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr unsigned kWidth = 16;
constexpr unsigned kHeight = 16;

retro_environment_t environment = nullptr;
retro_video_refresh_t videoRefresh = nullptr;
uint32_t picture[kWidth * kHeight];

std::string baseName(const char *path)
{
    const std::string text = path ? path : "";
    const size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

} // namespace

extern "C" {

RETRO_API void retro_set_environment(retro_environment_t callback)
{
    environment = callback;
}
RETRO_API void retro_set_video_refresh(retro_video_refresh_t callback)
{
    videoRefresh = callback;
}
RETRO_API void retro_init()
{
    for (uint32_t &pixel : picture)
        pixel = 0x00FF00;
}
RETRO_API void retro_get_system_info(retro_system_info *info)
{
    std::memset(info, 0, sizeof(*info));
    info->library_name = "Card";
    info->library_version = "1";
    info->valid_extensions = "iso";
    info->need_fullpath = true;
}
RETRO_API void retro_get_system_av_info(retro_system_av_info *info)
{
    std::memset(info, 0, sizeof(*info));
    info->geometry = {kWidth, kHeight, kWidth, kHeight, 1.0f};
    info->timing = {60.0, 0.0};
}
RETRO_API void retro_run()
{
    videoRefresh(picture, kWidth, kHeight, kWidth * 4);
}
RETRO_API bool retro_load_game(const retro_game_info *info)
{
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    if (!info || !environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format))
        return false;
    const char *system = nullptr;
    if (!environment(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &system) || !system)
        return false;
    const std::string card = std::string(system) + "/pcsx2/memcards/Mcd001.ps2";
    FILE *file = std::fopen(card.c_str(), "ab");
    if (!file)
        return false;
    const std::string line = baseName(info->path) + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
    return true;
}
}
