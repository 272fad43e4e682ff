// The stand-in's API routes past sign-in: listings, content, firmware and saves.

#include "support/romm/RommStandIn.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Zarvo::Test {

namespace {

// Files are read anew for each request. One that has vanished or cannot be opened gives an empty
// array, which is served as empty content and not as an error.
QByteArray contentOfFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The whole body or, for a Range header, the asked part as 206 (or 416 when it lies past the end).
RommStandIn::Response ranged(const RommStandIn::Request &request, const QByteArray &bytes,
                             const QString &fileName)
{
    RommStandIn::Response response;
    response.headers = {
        {"Content-Type", "application/octet-stream"},
        {"Accept-Ranges", "bytes"},
        {"Content-Disposition", "attachment; filename=\"" + fileName.toUtf8() + '"'},
    };
    const QByteArray range = request.header("range");
    // Only a single range with an explicit start is understood. Forms such as "bytes=-500" or
    // "bytes=0-1,5-6" do not match and get the whole body, as if no range had been asked for.
    static const QRegularExpression form(u"^bytes=(\\d+)-(\\d*)$"_s);
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(range));
    if (range.isEmpty() || !match.hasMatch()) {
        response.body = bytes;
        return response;
    }
    const qint64 size = bytes.size();
    const qint64 first = match.captured(1).toLongLong();
    qint64 last = match.captured(2).isEmpty() ? size - 1 : match.captured(2).toLongLong();
    // An end past the data is cut to the last byte. For 10 bytes, "bytes=4-99" becomes 4 to 9: six
    // bytes with the header "bytes 4-9/10". An open end, "bytes=4-", gives the same.
    last = std::min(last, size - 1);
    // Also catches a reversed range such as 5-2, and any range on empty content, where even a
    // start of 0 is past the end. The header then carries the full size, so the client can correct
    // itself.
    if (first >= size || first > last) {
        response.status = 416;
        response.headers.append(std::pair<QByteArray, QByteArray>{
            "Content-Range", "bytes */" + QByteArray::number(size)});
        return response;
    }
    response.status = 206;
    response.headers.append(std::pair<QByteArray, QByteArray>{
        "Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                             + QByteArray::number(size)});
    response.body = bytes.mid(first, last - first + 1);
    return response;
}

// Keeps three cases apart: a missing key gives the fallback, a valid number gives itself, and
// anything else, including an empty value, gives nullopt. The caller can thus refuse bad input
// instead of quietly using the default.
std::optional<int> integer(const RommStandIn::Request &request, const QString &key, int fallback)
{
    const auto value = request.queryValue(key);
    if (!value)
        return fallback;
    bool ok = false;
    const int n = value->toInt(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

} // namespace

// Counts and firmware are gathered by scanning the whole library for each platform. A platform
// without games is still listed, with a count of 0.
RommStandIn::Response RommStandIn::platformsList() const
{
    QJsonArray list;
    for (const Platform &p : m_platforms) {
        int count = 0;
        for (const Rom &rom : m_roms)
            count += rom.platformId == p.id;
        QJsonArray firmware;
        for (const Firmware &f : m_firmware) {
            if (f.platformId != p.id)
                continue;
            firmware.append(QJsonObject{
                {u"id"_s, f.id},
                {u"file_name"_s, f.fileName},
                {u"file_name_no_ext"_s, QFileInfo(f.fileName).completeBaseName()},
                {u"file_extension"_s, QFileInfo(f.fileName).suffix()},
                {u"file_size_bytes"_s, f.size},
                {u"md5_hash"_s, f.md5},
                {u"sha1_hash"_s, f.sha1},
                {u"crc_hash"_s, f.crc.isEmpty() ? QJsonValue() : QJsonValue(f.crc)},
                {u"is_verified"_s, false},
                {u"missing_from_fs"_s, !QFileInfo::exists(f.absolutePath)},
            });
        }
        list.append(QJsonObject{
            {u"id"_s, p.id},
            {u"slug"_s, p.slug},
            {u"fs_slug"_s, p.slug},
            {u"name"_s, p.name},
            {u"display_name"_s, p.name},
            {u"custom_name"_s, QJsonValue::Null},
            {u"rom_count"_s, count},
            {u"firmware"_s, firmware},
            {u"url_logo"_s, u"/assets/platforms/%1.svg"_s.arg(p.slug)},
        });
    }
    return Response::json(list);
}

// Serves both kinds of collection from one list. The virtual listing insists on a `type` value but
// does not filter by it.
RommStandIn::Response RommStandIn::collectionsList(bool virtualOnes, const Request &request) const
{
    if (virtualOnes) {
        const auto type = request.queryValue(u"type"_s);
        if (!type || type->isEmpty())
            return Response::invalid(u"query"_s, u"type"_s, u"Field required"_s);
    }
    QJsonArray list;
    for (const Collection &c : m_collections) {
        // Skips the other kind. An ordinary collection has an empty virtual id, so this compares
        // true with true, and drops it, exactly when virtual ones are wanted.
        if (c.virtualId.isEmpty() == virtualOnes)
            continue;
        QJsonObject o{
            {u"name"_s, c.name},
            {u"description"_s, u""_s},
            {u"rom_count"_s, c.romIds.size()},
            {u"rom_ids"_s, QJsonArray::fromVariantList([&c] {
                 QVariantList ids;
                 for (qint64 id : c.romIds)
                     ids.append(id);
                 return ids;
             }())},
            {u"is_virtual"_s, virtualOnes},
            {u"is_smart"_s, false},
            {u"is_favorite"_s, false},
        };
        // The two kinds differ in the JSON types as well: a virtual id is a string and its covers
        // are null, while an ordinary id is a number and its covers are empty strings.
        if (virtualOnes) {
            o.insert(u"id"_s, c.virtualId);
            o.insert(u"type"_s, u"collection"_s);
            o.insert(u"path_cover_small"_s, QJsonValue::Null);
            o.insert(u"path_cover_large"_s, QJsonValue::Null);
            o.insert(u"path_covers_small"_s, QJsonArray());
        } else {
            o.insert(u"id"_s, c.id);
            o.insert(u"path_cover_small"_s, u""_s);
            o.insert(u"path_cover_large"_s, u""_s);
        }
        list.append(o);
    }
    return Response::json(list);
}

// Checks the paging values, then filters, sorts and cuts out one page. The filters add up: a game
// has to pass every one that is given.
RommStandIn::Response RommStandIn::romsList(const Request &request) const
{
    const auto limit = integer(request, u"limit"_s, 50);
    if (!limit || *limit < 1 || *limit > 10000)
        return Response::invalid(u"query"_s, u"limit"_s, u"Input should be between 1 and 10000"_s);
    const auto offset = integer(request, u"offset"_s, 0);
    if (!offset || *offset < 0)
        return Response::invalid(u"query"_s, u"offset"_s,
                                 u"Input should be greater than or equal to 0"_s);

    QList<qint64> platforms;
    // Repeated keys and comma-separated values both work and may be mixed:
    // "platform_ids=1,2&platform_ids=3" asks for 1, 2 and 3. Text that is no number becomes 0,
    // which no platform has, so it matches nothing but still counts as a filter.
    for (const QString &value : request.queryValues(u"platform_ids"_s)) {
        for (const QString &id : value.split(u',', Qt::SkipEmptyParts))
            platforms.append(id.toLongLong());
    }
    const QString search = request.queryValue(u"search_term"_s).value_or(QString());
    const auto collectionId = request.queryValue(u"collection_id"_s);
    const auto virtualId = request.queryValue(u"virtual_collection_id"_s);
    // Comparing the optional directly makes a missing key count as false, as does any spelling
    // other than exactly "true".
    const bool playedOnly = request.queryValue(u"last_played"_s) == u"true"_s;
    const QString orderBy = request.queryValue(u"order_by"_s).value_or(u"name"_s);
    const bool descending = request.queryValue(u"order_dir"_s) == u"desc"_s;
    const bool withFiles = request.queryValue(u"with_files"_s) == u"true"_s;

    const Collection *collection = nullptr;
    for (const Collection &c : m_collections) {
        // Virtual collections have the numeric id 0, and text that is no number also converts to
        // 0. Asking for an empty virtual id keeps the two from matching each other.
        if ((collectionId && c.virtualId.isEmpty() && c.id == collectionId->toLongLong())
            || (virtualId && c.virtualId == *virtualId))
            collection = &c;
    }
    // An unknown collection is an error, not an empty list. Without this check the null pointer
    // would mean "no filter" below and return the whole library.
    if ((collectionId || virtualId) && !collection)
        return Response::detail(404, u"Collection not found"_s);

    // These pointers lead into m_roms, which does not change while this const method runs, so
    // sorting moves pointers and not whole games.
    QList<const Rom *> matches;
    for (const Rom &rom : m_roms) {
        if (!platforms.isEmpty() && !platforms.contains(rom.platformId))
            continue;
        if (!search.isEmpty() && !rom.name.contains(search, Qt::CaseInsensitive)
            && !rom.fsName.contains(search, Qt::CaseInsensitive))
            continue;
        if (collection && !collection->romIds.contains(rom.id))
            continue;
        if (playedOnly && !rom.lastPlayed.isValid())
            continue;
        matches.append(&rom);
    }
    // Any `order_by` other than "id" and "last_played" sorts by name, ignoring case. The stable
    // sort keeps equal games in library order, so pages do not shuffle between requests.
    std::stable_sort(matches.begin(), matches.end(), [&](const Rom *a, const Rom *b) {
        if (orderBy == "id"_L1)
            return a->id < b->id;
        if (orderBy == "last_played"_L1)
            return a->lastPlayed < b->lastPlayed;
        return a->name.compare(b->name, Qt::CaseInsensitive) < 0;
    });
    // Reversing the finished list turns ties round too, so for "desc" equal games come out in
    // reverse library order.
    if (descending)
        std::reverse(matches.begin(), matches.end());

    QJsonArray items;
    // The sum is done in qsizetype because an offset near the top of int plus the limit would
    // overflow an int. With offset 50, limit 50 and 120 matches, this sends indexes 50 to 99. An
    // offset past the end gives no items, while "total" still counts all matches.
    for (qsizetype i = *offset; i < matches.size() && i < qsizetype(*offset) + *limit; ++i)
        items.append(romJson(*matches[i], withFiles));
    return Response::json(QJsonObject{
        {u"items"_s, items},
        {u"total"_s, matches.size()},
        {u"limit"_s, *limit},
        {u"offset"_s, *offset},
    });
}

// Always includes the file list, which the listing sends only on request. The file ids that
// romContent accepts can be read from it.
RommStandIn::Response RommStandIn::romObject(qint64 id) const
{
    for (const Rom &rom : m_roms) {
        if (rom.id == id)
            return Response::json(romJson(rom, true));
    }
    return Response::detail(404, u"ROM with ID %1 not found"_s.arg(id));
}

// Serves one chosen file as it is, and several as a zip made on the spot. An unknown game and a
// selection that matches no file both give 404.
RommStandIn::Response RommStandIn::romContent(qint64 id, const Request &request) const
{
    const Rom *rom = nullptr;
    for (const Rom &r : m_roms) {
        if (r.id == id)
            rom = &r;
    }
    if (!rom)
        return Response::detail(404, u"ROM with ID %1 not found"_s.arg(id));

    // The name in the address selects nothing; file_ids is one comma-separated value.
    QList<const RomFile *> chosen;
    // Without `file_ids` each file of the game is chosen. Values are compared as text, so "1, 2"
    // does not find file 2 because of the space. Ids of other games have no effect, since only
    // this game's files are searched.
    const auto ids = request.queryValue(u"file_ids"_s);
    for (const RomFile &file : rom->files) {
        if (!ids || ids->split(u',').contains(QString::number(file.id)))
            chosen.append(&file);
    }
    if (chosen.isEmpty())
        return Response::detail(404, u"No files"_s);
    // The count that matters is that of the chosen files, so picking one file out of a folder also
    // gives the bare file, under its own name without the folder path. Its ranges are cut from the
    // same stored bytes each time.
    if (chosen.size() == 1) {
        const QString name = QFileInfo(chosen.first()->relativePath).fileName();
        return ranged(request, contentOfFile(chosen.first()->absolutePath), name);
    }

    QList<std::pair<QString, QByteArray>> members;
    bool hasPlaylist = false;
    QStringList playlist;
    for (const RomFile *file : std::as_const(chosen)) {
        members.append({file->relativePath, contentOfFile(file->absolutePath)});
        hasPlaylist = hasPlaylist || file->relativePath.endsWith(".m3u"_L1, Qt::CaseInsensitive);
        playlist.append(file->relativePath);
    }
    // A playlist is added only when none of the chosen files is one. It is named after the game,
    // lists the relative paths in the order of the zip's members, and ends with a newline.
    if (!hasPlaylist)
        members.append({rom->fsName + u".m3u"_s, playlist.join(u'\n').toUtf8() + '\n'});
    // A range gets a zip built differently, so such a download never resumes correctly.
    const bool asked = !request.header("range").isEmpty();
    // The second variant has other timestamps inside, and the range is then cut from that archive.
    // Any Range header selects it, even one whose form is not understood and which therefore gets
    // the whole zip.
    return ranged(request, storedZip(members, asked ? 1 : 0), rom->fsName + u".zip"_s);
}

// The content is read from disk now, whereas the hashes in the platform listing were taken when
// the folder was loaded.
RommStandIn::Response RommStandIn::firmwareContent(qint64 id, const Request &request) const
{
    for (const Firmware &f : m_firmware) {
        if (f.id == id)
            return ranged(request, contentOfFile(f.absolutePath), f.fileName);
    }
    return Response::detail(404, u"Firmware with ID %1 not found"_s.arg(id));
}

// Lists only the caller's own saves, narrowed to one game when `rom_id` is given. A save that was
// replaced keeps its place in m_saves, so the order follows first upload and not the last update.
RommStandIn::Response RommStandIn::savesList(const Request &request, const Identity &who) const
{
    const auto romId = request.queryValue(u"rom_id"_s);
    QJsonArray list;
    // Newest first here; the server promises no order.
    for (auto it = m_saves.crbegin(); it != m_saves.crend(); ++it) {
        if (it->user == who.user && (!romId || it->romId == romId->toLongLong()))
            list.append(saveJson(*it));
    }
    return Response::json(list);
}

// Another user's save gives the same 404 as one that does not exist. The data is sent whole; a
// Range header has no effect here.
RommStandIn::Response RommStandIn::saveContent(qint64 id, const Identity &who) const
{
    for (const Save &save : m_saves) {
        if (save.id == id && save.user == who.user)
            return Response::text(save.data, 200, "application/octet-stream");
    }
    return Response::detail(404, u"Save with ID %1 not found"_s.arg(id));
}

// Checks the query first, then takes the file out of the form, and only then touches m_saves, so a
// refused upload changes nothing. Afterwards it either overwrites the matching save or adds a new
// one, and answers with the stored result.
RommStandIn::Response RommStandIn::uploadSave(const Request &request, const Identity &who)
{
    const auto romIdText = request.queryValue(u"rom_id"_s);
    bool isNumber = false;
    const qint64 romId = romIdText ? romIdText->toLongLong(&isNumber) : 0;
    // The flag stays false when the key is missing as well as when its text is no number, so one
    // check covers both.
    if (!isNumber)
        return Response::invalid(u"query"_s, u"rom_id"_s, u"Field required"_s);
    if (!rom(romId))
        return Response::detail(404, u"ROM with ID %1 not found"_s.arg(romId));
    const QString deviceId = request.queryValue(u"device_id"_s).value_or(QString());
    // The device is optional, but one that is named has to be registered already. An empty value
    // counts as none.
    if (!deviceId.isEmpty() && !m_devices.contains(deviceId))
        return Response::detail(404, u"Device with ID %1 not found"_s.arg(deviceId));

    // One part named saveFile in a multipart form.
    const QByteArray type = request.header("content-type");
    const qsizetype at = type.indexOf("boundary=");
    QByteArray boundary = at < 0 ? QByteArray() : type.mid(at + 9).trimmed();
    // The header may give the boundary in quotes, which are not part of the delimiter used in the
    // body.
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    std::optional<std::pair<QString, QByteArray>> upload;
    if (!boundary.isEmpty()) {
        const QByteArray delimiter = "--" + boundary;
        qsizetype pos = request.body.indexOf(delimiter);
        while (pos >= 0) {
            // The 2 skips the line break after the delimiter. On the closing delimiter it skips
            // the two hyphens instead; no further delimiter is found after that, and the loop
            // ends.
            const qsizetype partStart = pos + delimiter.size() + 2;
            // The line break before a delimiter belongs to the delimiter, so searching for both
            // together keeps it out of the file's data.
            const qsizetype next = request.body.indexOf("\r\n" + delimiter, partStart);
            if (next < 0)
                break;
            const QByteArray part = request.body.mid(partStart, next - partStart);
            // The first blank line ends the part's headers. Later ones belong to the data, which
            // may hold any bytes.
            const qsizetype split = part.indexOf("\r\n\r\n");
            const QByteArray head = split < 0 ? part : part.left(split);
            if (head.contains("name=\"saveFile\"")) {
                // A quoted string, read as the server's form parser reads it: a backslash
                // takes the next character as it stands, the first bare quote ends it.
                const qsizetype nameAt = head.indexOf("filename=\"");
                QByteArray name;
                bool closed = false;
                // The 10 is the length of the searched text, so reading starts just after the
                // opening quote. Without a filename the loop does not run at all and the name
                // stays unclosed. The header text a\"b.srm followed by a quote gives a"b.srm.
                for (qsizetype i = nameAt < 0 ? head.size() : nameAt + 10; i < head.size(); ++i) {
                    if (head[i] == '\\' && i + 1 < head.size()) {
                        name += head[++i];
                    } else if (head[i] == '"') {
                        closed = true;
                        break;
                    } else {
                        name += head[i];
                    }
                }
                // A name whose closing quote is missing becomes empty and is refused below like a
                // missing file. If the form has several such parts, the last one counts.
                upload = std::pair{closed ? QString::fromUtf8(name) : QString(),
                                   split < 0 ? QByteArray() : part.mid(split + 4)};
            }
            // Steps over the line break to land on the delimiter itself, as at the start of the
            // loop.
            pos = next + 2;
        }
    }
    if (!upload || upload->first.isEmpty())
        return Response::invalid(u"body"_s, u"saveFile"_s, u"Field required"_s);

    // Cleaning has to come before the search for an earlier save, because stored names are already
    // cleaned. "Game:1.srm" and "Game-1.srm" therefore mean the same save.
    const QString name = sanitisedSaveName(upload->first);
    const QString emulator = request.queryValue(u"emulator"_s).value_or(QString());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The same user, game and name replace the stored save in place, whatever its emulator.
    for (Save &save : m_saves) {
        if (save.user == who.user && save.romId == romId && save.fileName == name) {
            // The id, the creation time and the place in the list stay as they were. The hash is
            // taken after the data is replaced, and it needs the name as well, since a .zip ending
            // changes how it is computed.
            save.data = upload->second;
            save.emulator = emulator;
            save.contentHash = contentHashOf(name, save.data);
            save.deviceId = deviceId;
            save.updatedAt = now;
            return Response::json(saveJson(save));
        }
    }
    // The initialisers follow the order of Save's fields. Creation and update share one timestamp,
    // so the two are equal until the save is first replaced.
    Save save{m_nextSaveId++,
              romId,
              who.user,
              name,
              emulator,
              upload->second,
              contentHashOf(name, upload->second),
              deviceId,
              now,
              now};
    m_saves.append(save);
    return Response::json(saveJson(save));
}

} // namespace Zarvo::Test
