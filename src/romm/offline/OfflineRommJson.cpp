// The game and platform objects of the offline API, shaped as the RomM web interface reads them.

#include "romm/offline/OfflineRommRouter.h"

#include "romm/client/RommRecords.h"
#include "romm/content/LocalLibrary.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

const QString kEpoch = u"1970-01-01T00:00:00+00:00"_s;

void setAll(QJsonObject &object, std::initializer_list<const char *> keys, const QJsonValue &value)
{
    for (const char *key : keys)
        object.insert(QLatin1StringView(key), value);
}

QString fullPath(const RommRom &rom)
{
    return u"roms/%1/%2"_s.arg(rom.platformSlug, rom.fsName);
}

QJsonObject fileObject(const RommRom &rom)
{
    return {
        {u"id"_s, rom.id},
        {u"rom_id"_s, rom.id},
        {u"file_name"_s, rom.fsName},
        {u"file_path"_s, u"roms/"_s + rom.platformSlug},
        {u"full_path"_s, fullPath(rom)},
        {u"file_size_bytes"_s, rom.fsSizeBytes},
        {u"is_top_level"_s, true},
        {u"md5_hash"_s, rom.md5Hash},
        {u"crc_hash"_s, rom.crcHash},
        {u"sha1_hash"_s, rom.sha1Hash},
        {u"created_at"_s, kEpoch},
        {u"updated_at"_s, kEpoch},
        {u"last_modified"_s, kEpoch},
        {u"missing_from_fs"_s, false},
    };
}

} // namespace

QJsonObject OfflineRommRouter::romToJson(const RommRom &rom)
{
    const QString cover =
        rom.coverPathSmall.isEmpty() ? QString() : u"%1/%2"_s.arg(coverUrlPrefix()).arg(rom.id);
    QJsonObject object{
        {u"id"_s, rom.id},
        {u"name"_s, rom.name},
        {u"slug"_s, rom.fsNameNoExt.toLower()},
        {u"name_sort_key"_s, rom.name.toLower()},
        {u"summary"_s, rom.summary},
        {u"fs_name"_s, rom.fsName},
        {u"fs_name_no_ext"_s, rom.fsNameNoExt},
        {u"fs_name_no_tags"_s, rom.fsNameNoExt},
        {u"fs_extension"_s, rom.fsExtension},
        {u"fs_size_bytes"_s, rom.fsSizeBytes},
        {u"fs_path"_s, u"roms/"_s + rom.platformSlug},
        {u"full_path"_s, fullPath(rom)},
        {u"platform_id"_s, LocalLibrary::localPlatformId()},
        {u"platform_slug"_s, rom.platformSlug},
        {u"platform_fs_slug"_s, rom.platformSlug},
        {u"platform_display_name"_s,
         rom.platformName.isEmpty() ? rom.platformSlug : rom.platformName},
        {u"platform_custom_name"_s, QJsonValue::Null},
        {u"md5_hash"_s, rom.md5Hash},
        {u"crc_hash"_s, rom.crcHash},
        {u"sha1_hash"_s, rom.sha1Hash},
        {u"ra_hash"_s, QJsonValue::Null},
        {u"has_simple_single_file"_s, true},
        {u"is_unidentified"_s, true},
        {u"missing_from_fs"_s, false},
        {u"path_cover_small"_s, cover},
        {u"path_cover_large"_s, cover},
        {u"url_cover"_s, QString()},
        {u"revision"_s, QString()},
        {u"created_at"_s, kEpoch},
        {u"updated_at"_s, kEpoch},
    };
    setAll(object,
           {"has_nested_single_file", "has_multiple_files", "has_manual", "has_notes",
            "has_soundtrack", "is_identified", "is_identifying"},
           false);
    setAll(object,
           {"path_manual", "url_manual", "path_video", "screenshot_path", "youtube_video_id"},
           QJsonValue::Null);
    setAll(object,
           {"regions", "languages", "tags", "alternative_names", "merged_screenshots",
            "sibling_roms", "user_collections", "user_saves", "user_states", "user_screenshots",
            "all_user_saves", "all_user_states", "all_user_screenshots", "all_user_notes"},
           QJsonArray());

    QJsonObject metadatum{{u"rom_id"_s, rom.id}};
    setAll(metadatum,
           {"genres", "franchises", "collections", "companies", "game_modes", "age_ratings"},
           QJsonArray());
    setAll(metadatum, {"first_release_date", "average_rating", "player_count"}, QJsonValue::Null);
    object.insert(u"metadatum"_s, metadatum);

    object.insert(u"rom_user"_s, QJsonObject{
                                     {u"id"_s, rom.id},
                                     {u"user_id"_s, 1},
                                     {u"rom_id"_s, rom.id},
                                     {u"created_at"_s, kEpoch},
                                     {u"updated_at"_s, kEpoch},
                                     {u"last_played"_s, QJsonValue::Null},
                                     {u"is_main_sibling"_s, true},
                                     {u"backlogged"_s, false},
                                     {u"now_playing"_s, false},
                                     {u"hidden"_s, false},
                                     {u"rating"_s, 0},
                                     {u"difficulty"_s, 0},
                                     {u"completion"_s, 0},
                                     {u"status"_s, QJsonValue::Null},
                                 });

    setAll(object,
           {"igdb_id",
            "moby_id",
            "ss_id",
            "ra_id",
            "launchbox_id",
            "hasheous_id",
            "tgdb_id",
            "sgdb_id",
            "flashpoint_id",
            "hltb_id",
            "gamelist_id",
            "libretro_id",
            "ss_metadata",
            "launchbox_metadata",
            "hasheous_metadata",
            "flashpoint_metadata",
            "hltb_metadata",
            "gamelist_metadata",
            "manual_metadata",
            "merged_ra_metadata"},
           QJsonValue::Null);
    object.insert(u"igdb_metadata"_s, QJsonObject());
    object.insert(u"moby_metadata"_s, QJsonObject());
    object.insert(u"files"_s, QJsonArray{fileObject(rom)});
    return object;
}

QJsonObject OfflineRommRouter::localPlatformToJson(const LocalLibrary &library)
{
    QJsonObject object = platformToJson(library.platform());
    qint64 bytes = 0;
    for (const RommRom &rom : library.roms())
        bytes += rom.fsSizeBytes;
    object.insert(u"fs_size_bytes"_s, bytes);
    return object;
}

QJsonObject OfflineRommRouter::platformToJson(const RommPlatform &platform)
{
    QJsonObject object{
        {u"id"_s, platform.id},
        {u"slug"_s, platform.slug},
        {u"fs_slug"_s, platform.fsSlug},
        {u"name"_s, platform.name},
        {u"display_name"_s, platform.displayName},
        {u"custom_name"_s, QString()},
        {u"description"_s, QJsonValue::Null},
        {u"category"_s, u"Console"_s},
        {u"generation"_s, QJsonValue::Null},
        {u"family_name"_s, QJsonValue::Null},
        {u"family_slug"_s, QJsonValue::Null},
        {u"rom_count"_s, platform.romCount},
        {u"firmware"_s, QJsonArray()},
        {u"firmware_count"_s, 0},
        {u"fs_size_bytes"_s, 0},
        {u"is_identified"_s, false},
        {u"is_unidentified"_s, true},
        {u"missing_from_fs"_s, false},
        {u"url"_s, QString()},
        {u"url_logo"_s, QString()},
        {u"created_at"_s, kEpoch},
        {u"updated_at"_s, kEpoch},
    };
    setAll(object,
           {"igdb_id", "igdb_slug", "moby_id", "moby_slug", "ss_id", "ra_id", "launchbox_id",
            "hasheous_id", "tgdb_id", "sgdb_id", "flashpoint_id", "hltb_slug", "libretro_slug"},
           QJsonValue::Null);
    return object;
}

} // namespace Zarvo
