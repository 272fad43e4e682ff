// A software core whose battery RAM is a journal of the sessions that wrote it, so that every save
// it leaves is told apart from every other: on its first frame a session counts itself and writes
// the stamp named by JOURNAL_CORE_STAMP (up to 15 characters) into the next line of the journal.
// RAM: "JRNL", the session count (4 bytes, little-endian), then 7 lines of 16 bytes, oldest
// overwritten first.

#include <libretro.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kWidth = 16;
constexpr unsigned kHeight = 16;
constexpr size_t kLines = 7;
constexpr size_t kLineBytes = 16;

struct Journal
{
    char magic[4];
    uint32_t sessions;
    char lines[kLines][kLineBytes];
};
static_assert(sizeof(Journal) == 120);

retro_environment_t environment = nullptr;
retro_video_refresh_t videoRefresh = nullptr;
uint32_t picture[kWidth * kHeight];
Journal journal;
bool stamped = false;

void stamp()
{
    if (std::memcmp(journal.magic, "JRNL", 4) != 0) {
        std::memset(&journal, 0, sizeof journal);
        std::memcpy(journal.magic, "JRNL", 4);
    }
    char *line = journal.lines[journal.sessions % kLines];
    std::memset(line, 0, kLineBytes);
    const char *text = std::getenv("JOURNAL_CORE_STAMP");
    std::strncpy(line, text ? text : "-", kLineBytes - 1);
    ++journal.sessions;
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
        pixel = 0x0000FF;
}
RETRO_API void retro_get_system_info(retro_system_info *info)
{
    std::memset(info, 0, sizeof(*info));
    info->library_name = "Journal";
    info->library_version = "1";
    info->valid_extensions = "gb|gbc";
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
    // The host restores the RAM between loading the game and the first frame.
    if (!stamped) {
        stamp();
        stamped = true;
    }
    videoRefresh(picture, kWidth, kHeight, kWidth * 4);
}

RETRO_API bool retro_load_game(const retro_game_info *info)
{
    std::memset(&journal, 0, sizeof journal);
    stamped = false;
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    return info && environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format);
}
RETRO_API void *retro_get_memory_data(unsigned id)
{
    return id == RETRO_MEMORY_SAVE_RAM ? &journal : nullptr;
}
RETRO_API size_t retro_get_memory_size(unsigned id)
{
    return id == RETRO_MEMORY_SAVE_RAM ? sizeof journal : 0;
}
}
