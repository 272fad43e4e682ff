// A software core that keeps its saves as memory cards in a folder of the system directory, as
// the PS2 core does: each game it loads appends its own file name, one line per boot, to
// <system>/pcsx2/memcards/Mcd001.ps2. A card that holds another game's lines shows at once.
// With CARD_CORE_STAMP set, each line also carries that text, so that every session's card is
// unlike every other, and a second card, Mcd002.ps2, gets the same line.

#include <libretro.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

bool append(const std::string &path, const std::string &line)
{
    FILE *file = std::fopen(path.c_str(), "ab");
    if (!file)
        return false;
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    return std::fclose(file) == 0 && written;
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
    const char *stamp = std::getenv("CARD_CORE_STAMP");
    const std::string line = baseName(info->path) + (stamp ? std::string(" ") + stamp : "") + "\n";
    const std::string folder = std::string(system) + "/pcsx2/memcards/";
    if (!append(folder + "Mcd001.ps2", line) || (stamp && !append(folder + "Mcd002.ps2", line)))
        return false;
    return true;
}
}
