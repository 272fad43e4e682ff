// The stand-in's library: games read from a folder, their JSON, and zips made on the spot.

#include "support/romm/RommStandIn.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <zip.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace Zarvo::Test {

namespace {

// Lower-case hex digest, the form in which file hashes, firmware hashes and save content hashes
// are all kept here. Empty input still gives a digest, so a file that could not be read carries
// the hash of zero bytes, not an empty string.
QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Returns an empty array both for an empty file and for one that cannot be opened, so callers
// cannot tell the two apart.
QByteArray contentOfFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lets a unique_ptr own an open archive, so each early return in zipMembers closes it. Discarding
// drops the archive without writing anything back, and frees the source the archive took over.
struct ZipCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};

// The members of a zip, sorted by name; nullopt when `data` is no zip.
std::optional<QList<std::pair<QString, QByteArray>>> zipMembers(const QByteArray &data)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip that it does not own the bytes. It reads them in place without a copy, so
    // `data` has to outlive the archive.
    zip_source_t *source = zip_source_buffer_create(data.constData(), data.size(), 0, &error);
    if (!source)
        return std::nullopt;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) {
        // Only a successful open hands the source to the archive. After a failed one it still
        // belongs to this function.
        zip_source_free(source);
        return std::nullopt;
    }
    QList<std::pair<QString, QByteArray>> members;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0)
            return std::nullopt;
        const QString name = QString::fromUtf8(stat.name);
        // Names ending in a slash are directory entries. They hold no data and would otherwise add
        // empty members to the hashes.
        if (name.endsWith(u'/'))
            continue;
        zip_file_t *file = zip_fopen_index(archive.get(), i, 0);
        if (!file)
            return std::nullopt;
        // The buffer starts uninitialised because the read must fill it completely; the length
        // check after the read rejects a short or failed one.
        QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
        const zip_int64_t read = zip_fread(file, bytes.data(), stat.size);
        zip_fclose(file);
        // One unreadable member rejects the whole archive instead of giving a partial list. Both
        // callers then hash the raw bytes, as they do for data that is no zip.
        if (read != zip_int64_t(stat.size))
            return std::nullopt;
        members.append({name, bytes});
    }
    // Sorting makes the result independent of the order in which the zip was written. QString
    // compares by code unit, so "B.bin" comes before "a.bin".
    std::sort(members.begin(), members.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    return members;
}

// Drops compound extensions ("Game.gba.zip" gives "Game") but keeps "Game (v1.1)" whole.
std::pair<QString, QString> splitExtension(const QString &fsName)
{
    // An extension is a final dot plus one to five ASCII letters or digits. "Game (v1.1)" ends in
    // a bracket, so it does not match at all.
    static const QRegularExpression extension(u"\\.([A-Za-z0-9]{1,5})$"_s);
    QString stem = fsName;
    QStringList extensions;
    for (;;) {
        const QRegularExpressionMatch match = extension.match(stem);
        // A match at position 0 would leave an empty stem, so a name such as ".sav" stays whole
        // with no extension.
        if (!match.hasMatch() || match.capturedStart() == 0)
            break;
        // Extensions come off from the right, so each is put in front of the earlier ones.
        // "Game.gba.zip" loses "zip", then "gba", and returns "Game" with "gba.zip".
        extensions.prepend(match.captured(1));
        stem.truncate(match.capturedStart());
    }
    return {stem, extensions.join(u'.')};
}

// The slug is the platform folder's name and the lookup is case-sensitive. A slug that is not in
// the table serves as its own display name.
QString platformName(const QString &slug)
{
    static const QHash<QString, QString> names{
        {u"gb"_s, u"Game Boy"_s},
        {u"gbc"_s, u"Game Boy Color"_s},
        {u"gba"_s, u"Game Boy Advance"_s},
        {u"nes"_s, u"Nintendo Entertainment System"_s},
        {u"snes"_s, u"Super Nintendo Entertainment System"_s},
        {u"psx"_s, u"PlayStation"_s},
        {u"ps2"_s, u"PlayStation 2"_s},
    };
    return names.value(slug, slug);
}

QString stamp(const QDateTime &time)
{
    // The server writes microseconds and a numeric zone.
    return time.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.zzz'000+00:00'"_s);
}

} // namespace

// For a zip, this hashes a listing of its members, not the archive's bytes. Members a.sav and
// b.sav give the text "a.sav:<md5>", a newline and "b.sav:<md5>", whose MD5 is the result.
// Repacking with other timestamps, compression or member order thus keeps the hash, while renaming
// a member changes it. A file named .zip that does not parse is hashed as plain bytes, like any
// other name.
QString RommStandIn::contentHashOf(const QString &fileName, const QByteArray &data)
{
    if (fileName.endsWith(".zip"_L1, Qt::CaseInsensitive)) {
        if (const auto members = zipMembers(data)) {
            QStringList lines;
            for (const auto &[name, bytes] : *members)
                lines.append(name + u':' + md5Of(bytes));
            return md5Of(lines.join(u'\n').toUtf8());
        }
    }
    return md5Of(data);
}

// Gives the name under which an upload is stored, and by which uploadSave finds an earlier save to
// replace. "dir/My:Game?.srm" becomes "My-Game.srm".
QString RommStandIn::sanitisedSaveName(const QString &name)
{
    // Without a slash, lastIndexOf gives -1 and the cut starts at 0, which keeps the whole name.
    // Backslashes are not separators here; they turn into hyphens below.
    QString stored = name.mid(name.lastIndexOf(u'/') + 1);
    static const QRegularExpression dropped(u"[*?\"<>+]"_s);
    static const QRegularExpression hyphened(u"[\\\\:|]"_s);
    stored.remove(dropped);
    stored.replace(hyphened, u"-"_s);
    return stored;
}

// Builds an uncompressed zip in memory and returns its bytes, or an empty array when the archive
// cannot be opened or written. The same members with another `variant` give other bytes, because
// each step of the variant moves the members' timestamps by one hour.
QByteArray RommStandIn::storedZip(const QList<std::pair<QString, QByteArray>> &members, int variant)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(buffer);
        return {};
    }
    // The archive now owns the source and closing it drops that reference. The extra one keeps the
    // buffer alive so that the finished zip can be read back.
    zip_source_keep(buffer);
    // A fixed time instead of the clock, so two calls with the same members and variant do not
    // differ by their timestamps.
    const time_t modified = 1704103200 + variant * 3600;
    for (const auto &[name, bytes] : members) {
        // libzip does not copy these bytes; it reads them when the archive is closed. `members`
        // must stay unchanged until then, which is why the loop binds by reference.
        zip_source_t *member = zip_source_buffer(archive, bytes.constData(), bytes.size(), 0);
        const zip_int64_t index =
            zip_file_add(archive, name.toUtf8().constData(), member, ZIP_FL_ENC_UTF_8);
        // A failed add leaves the source with the caller, so it is freed here. The member is
        // skipped and the rest are still written. A second member of the same name ends here, as
        // no overwrite flag is passed.
        if (index < 0) {
            zip_source_free(member);
            continue;
        }
        zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
        zip_file_set_mtime(archive, index, modified, 0);
    }
    QByteArray out;
    // Closing is what writes the zip into the buffer. Only after that can the source be opened for
    // reading and its length be found by seeking to the end.
    if (zip_close(archive) == 0 && zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        out.resize(qsizetype(zip_source_tell(buffer)));
        zip_source_seek(buffer, 0, SEEK_SET);
        zip_source_read(buffer, out.data(), out.size());
        zip_source_close(buffer);
    } else {
        zip_discard(archive);
    }
    zip_source_free(buffer);
    return out;
}

// Reads a tree of <platform slug>/<game>, where a game is either a file or a folder, and replaces
// the current library with it. Contents are hashed now but not kept; later requests read the files
// again from their absolute paths.
bool RommStandIn::setGamesFolder(const QString &dir, QString *error)
{
    const QDir root(dir);
    if (!root.exists()) {
        if (error)
            *error = u"no folder at %1"_s.arg(dir);
        return false;
    }
    // Clearing comes after the folder check, so a wrong path leaves the earlier library as it was.
    // Collections go as well, since the ROM ids they list are handed out anew below.
    m_platforms.clear();
    m_roms.clear();
    m_firmware.clear();
    m_collections.clear();
    // File ids count on across all games and platforms, so one id names one file in the whole
    // library.
    qint64 nextFile = 1;
    // Ids are given out in listing order, so sorting by name gives an unchanged folder the same
    // ids on each load.
    const QStringList slugs = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &slug : slugs) {
        const Platform platform{m_platforms.size() + 1, slug, platformName(slug)};
        m_platforms.append(platform);
        const QDir folder(root.filePath(slug));
        const QFileInfoList entries =
            folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &entry : entries) {
            // Only a directory spelled exactly "bios" holds firmware, and its subfolders are not
            // read. A plain file of that name counts as a game.
            if (entry.isDir() && entry.fileName() == "bios"_L1) {
                const QFileInfoList bios =
                    QDir(entry.filePath()).entryInfoList(QDir::Files, QDir::Name);
                for (const QFileInfo &file : bios) {
                    const QByteArray bytes = contentOfFile(file.filePath());
                    m_firmware.append(
                        {m_firmware.size() + 1, platform.id, file.fileName(), file.filePath(),
                         file.size(), md5Of(bytes),
                         QString::fromLatin1(
                             QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()),
                         QString()});
                }
                continue;
            }
            Rom rom;
            rom.id = m_roms.size() + 1;
            rom.platformId = platform.id;
            rom.fsName = entry.fileName();
            rom.name = splitExtension(rom.fsName).first;
            rom.isFolder = entry.isDir();
            if (rom.isFolder) {
                QStringList paths;
                // The iterator promises no order. The paths are collected and sorted before any
                // file gets an id, so ids and file order do not depend on the file system.
                QDirIterator it(entry.filePath(), QDir::Files, QDirIterator::Subdirectories);
                while (it.hasNext())
                    paths.append(QDir(entry.filePath()).relativeFilePath(it.next()));
                paths.sort();
                for (const QString &relative : std::as_const(paths)) {
                    const QString absolute = QDir(entry.filePath()).filePath(relative);
                    rom.files.append({nextFile++, relative, absolute, QFileInfo(absolute).size(),
                                      md5Of(contentOfFile(absolute))});
                }
            } else {
                const QByteArray bytes = contentOfFile(entry.filePath());
                rom.files.append(
                    {nextFile++, entry.fileName(), entry.filePath(), entry.size(), md5Of(bytes)});
                // For an archive the hash covers the unpacked members in path order.
                const auto members = rom.fsName.endsWith(".zip"_L1, Qt::CaseInsensitive)
                                       ? zipMembers(bytes)
                                       : std::nullopt;
                if (members) {
                    // Only the members' bytes go in, one after another, without their names. This
                    // differs from contentHashOf, where renaming a member changes the result. A
                    // game folder gets no hash of its own, so its md5 stays empty and shows as
                    // null in the JSON.
                    QCryptographicHash hash(QCryptographicHash::Md5);
                    for (const auto &member : *members)
                        hash.addData(member.second);
                    rom.md5 = QString::fromLatin1(hash.result().toHex());
                } else {
                    rom.md5 = rom.files.first().md5;
                }
            }
            m_roms.append(rom);
        }
    }
    return true;
}

// The pointer leads into m_roms, so it is good only until that list changes, for instance by
// another setGamesFolder. An unknown id gives null.
RommStandIn::Rom *RommStandIn::rom(qint64 id)
{
    for (Rom &r : m_roms) {
        if (r.id == id)
            return &r;
    }
    return nullptr;
}

const RommStandIn::Platform *RommStandIn::platform(qint64 id) const
{
    for (const Platform &p : m_platforms) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

// An empty virtual id is what marks an ordinary collection. The counter is not reset with the
// library, so ids are not reused after a reload. The ROM ids are stored unchecked.
qint64 RommStandIn::addCollection(const QString &name, const QList<qint64> &romIds)
{
    const qint64 id = m_nextCollectionId++;
    m_collections.append({id, QString(), name, romIds});
    return id;
}

// The id is derived from the name, so the same name gives the same id each time: "RPG" becomes
// "Y29sbGVjdGlvbjpSUEc=". The URL alphabet keeps "+" and "/" out of it. The numeric id stays 0, so
// lookups by number must pass over these entries.
QString RommStandIn::addVirtualCollection(const QString &name, const QList<qint64> &romIds)
{
    const QString id = QString::fromLatin1(
        (u"collection:"_s + name).toUtf8().toBase64(QByteArray::Base64UrlEncoding));
    m_collections.append({0, id, name, romIds});
    return id;
}

// Shared by the listing and the single-game route. Sizes and the shape flags are worked out from
// the files even when `withFiles` is false; only the "files" array is then left empty.
QJsonValue RommStandIn::romJson(const Rom &rom, bool withFiles) const
{
    const Platform *p = platform(rom.platformId);
    const auto [stem, extension] = splitExtension(rom.fsName);
    qint64 size = 0;
    QJsonArray files;
    int topLevel = 0;
    for (const RomFile &file : rom.files) {
        size += file.size;
        // Only files directly in the game's folder count. With game.bin and update/patch.bin the
        // count is 1, so the game is reported as a nested single file although it has two files.
        // If everything lies in subfolders the count is 0 and none of the three shape flags is
        // set.
        if (!file.relativePath.contains(u'/'))
            ++topLevel;
        if (withFiles)
            files.append(QJsonObject{
                {u"id"_s, file.id},
                {u"rom_id"_s, rom.id},
                {u"file_name"_s, QFileInfo(file.relativePath).fileName()},
                {u"file_path"_s, p ? p->slug : QString()},
                {u"file_size_bytes"_s, file.size},
                {u"md5_hash"_s, file.md5},
                {u"crc_hash"_s, QJsonValue::Null},
                {u"sha1_hash"_s, QJsonValue::Null},
            });
    }
    // An empty string here means that no hash is known, which clients see as null.
    auto orNull = [](const QString &text) {
        return text.isEmpty() ? QJsonValue() : QJsonValue(text);
    };
    return QJsonObject{
        {u"id"_s, rom.id},
        {u"name"_s, rom.name},
        {u"fs_name"_s, rom.fsName},
        {u"fs_name_no_ext"_s, stem},
        {u"fs_extension"_s, rom.isFolder ? QString() : extension},
        {u"fs_size_bytes"_s, size},
        {u"platform_id"_s, rom.platformId},
        {u"platform_slug"_s, p ? p->slug : QString()},
        {u"platform_fs_slug"_s, p ? p->slug : QString()},
        {u"platform_display_name"_s, p ? p->name : QString()},
        {u"platform_custom_name"_s, QJsonValue::Null},
        {u"md5_hash"_s, orNull(rom.md5)},
        {u"crc_hash"_s, QJsonValue::Null},
        {u"sha1_hash"_s, QJsonValue::Null},
        {u"path_cover_large"_s, rom.coverLarge},
        {u"path_cover_small"_s, rom.coverSmall},
        {u"url_cover"_s, rom.coverUrl},
        {u"summary"_s, rom.summary},
        {u"has_simple_single_file"_s, !rom.isFolder},
        {u"has_nested_single_file"_s, rom.isFolder && topLevel == 1},
        {u"has_multiple_files"_s, rom.isFolder && topLevel > 1},
        {u"files"_s, files},
    };
}

// The name is split at its last dot only, unlike a game's: "Game.v2.srm" gives "Game.v2" and
// "srm". An empty emulator or device id is sent as null.
QJsonValue RommStandIn::saveJson(const Save &save) const
{
    const QFileInfo name(save.fileName);
    return QJsonObject{
        {u"id"_s, save.id},
        {u"rom_id"_s, save.romId},
        {u"user_id"_s, 1},
        {u"file_name"_s, save.fileName},
        {u"file_name_no_ext"_s, name.completeBaseName()},
        {u"file_extension"_s, name.suffix()},
        {u"file_size_bytes"_s, save.data.size()},
        {u"download_path"_s, u"/api/saves/%1/content"_s.arg(save.id)},
        {u"emulator"_s, save.emulator.isEmpty() ? QJsonValue() : QJsonValue(save.emulator)},
        {u"content_hash"_s, save.contentHash},
        {u"origin_device_id"_s, save.deviceId.isEmpty() ? QJsonValue() : QJsonValue(save.deviceId)},
        {u"slot"_s, QJsonValue::Null},
        {u"created_at"_s, stamp(save.createdAt)},
        {u"updated_at"_s, stamp(save.updatedAt)},
    };
}

} // namespace Zarvo::Test
