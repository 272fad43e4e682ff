/*
 * Turns the server's JSON into plain records. The list functions parse the bytes, find the array
 * and hand each element to the reader of its record type, which fills absent fields with defaults.
 * Elements without a usable id are dropped without a word, so one bad entry does not cost the
 * whole list. Errors are reported through an optional string, and only for the document or for a
 * record that was asked for directly.
 */
#include "romm/client/RommRecords.h"

#include "support/JsonNumbers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <optional>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Null, a missing key, a boolean, an array and an object all give an empty string, so callers
// can't tell an absent field from an empty one.
QString str(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 6);
    return {};
}

// Only a JSON true counts: the number 1 and the text "true" both give false.
bool flag(const QJsonObject &o, QLatin1StringView key)
{
    return o.value(key).toBool(false);
}

// A missing or unreadable time gives an invalid QDateTime, so check isValid() before using it.
QDateTime timestamp(const QJsonObject &o, QLatin1StringView key)
{
    const QString text = str(o, key);
    if (text.isEmpty())
        return {};
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    return t;
}

// Writes only on failure and never clears, so a caller that tests the string must pass in an empty
// one.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Reads a nested or top-level array and keeps its order. A value that is not an array gives an
// empty list, and an element that is not an object is read as an empty one. For
// [{"id":3},{"name":"x"},7] only the first element survives. This rests on the reader returning a
// record with a negative id when it refuses, so a record type's default id must be negative.
template <typename Record, typename Reader>
QList<Record> arrayOf(const QJsonValue &value, Reader read)
{
    QList<Record> records;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        Record r = read(element.toObject(), nullptr);
        if (r.id >= 0)
            records.append(std::move(r));
    }
    return records;
}

// Empty input counts as a parse error. With `prefixed` the message starts with "Invalid JSON:",
// without it the parser's own text is passed on.
std::optional<QJsonDocument> document(QByteArrayView json, QString *error, bool prefixed)
{
    QJsonParseError parseError;
    QJsonDocument doc = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        setError(error, prefixed ? u"Invalid JSON: %1"_s.arg(parseError.errorString())
                                 : parseError.errorString());
        return std::nullopt;
    }
    return doc;
}

// An empty list comes back both for an empty array and for a failure; only the error text tells
// them apart.
template <typename Record, typename Reader>
QList<Record> listOf(QByteArrayView json, QString *error, Reader read)
{
    const auto doc = document(json, error, true);
    if (!doc)
        return {};
    if (!doc->isArray()) {
        setError(error, u"Expected a JSON array"_s);
        return {};
    }
    return arrayOf<Record>(doc->array(), read);
}

} // namespace

RommFirmware parseFirmware(const QJsonObject &o, QString *error)
{
    RommFirmware f;
    // An id of 0 is valid; -1 stands for a missing one. The other readers follow the same
    // convention.
    f.id = integerOr(o, "id"_L1, -1, NumbersAsText::Read);
    if (f.id < 0) {
        setError(error, u"Firmware object has no id"_s);
        return {};
    }
    f.fileName = str(o, "file_name"_L1);
    f.fileExtension = str(o, "file_extension"_L1);
    f.sizeBytes = integerOr(o, "file_size_bytes"_L1, 0, NumbersAsText::Read);
    f.crcHash = str(o, "crc_hash"_L1);
    f.md5Hash = str(o, "md5_hash"_L1);
    f.sha1Hash = str(o, "sha1_hash"_L1);
    f.isVerified = flag(o, "is_verified"_L1);
    f.missingFromFs = flag(o, "missing_from_fs"_L1);
    return f;
}

RommPlatform parsePlatform(const QJsonObject &o, QString *error)
{
    RommPlatform p;
    p.id = integerOr(o, "id"_L1, -1, NumbersAsText::Read);
    if (p.id < 0) {
        setError(error, u"Platform object has no id"_s);
        return {};
    }
    p.slug = str(o, "slug"_L1);
    p.fsSlug = str(o, "fs_slug"_L1);
    p.libretroSlug = str(o, "libretro_slug"_L1);
    p.name = str(o, "name"_L1);
    p.displayName = str(o, "display_name"_L1);
    // The display name is what may be missing; the plain name then takes its place, and both can
    // still be empty.
    if (p.displayName.isEmpty())
        p.displayName = p.name;
    p.romCount = integerOr<qint32>(o, "rom_count"_L1, 0, NumbersAsText::Read);
    p.firmware = arrayOf<RommFirmware>(o.value("firmware"_L1), parseFirmware);
    return p;
}

RommRomFile parseRomFile(const QJsonObject &o, QString *error)
{
    RommRomFile f;
    f.id = integerOr(o, "id"_L1, -1, NumbersAsText::Read);
    if (f.id < 0) {
        setError(error, u"ROM file object has no id"_s);
        return {};
    }
    // Only the file's own id is required. A missing rom_id leaves -1 here and does not refuse the
    // record.
    f.romId = integerOr(o, "rom_id"_L1, -1, NumbersAsText::Read);
    f.fileName = str(o, "file_name"_L1);
    f.sizeBytes = integerOr(o, "file_size_bytes"_L1, 0, NumbersAsText::Read);
    f.crcHash = str(o, "crc_hash"_L1);
    f.md5Hash = str(o, "md5_hash"_L1);
    f.sha1Hash = str(o, "sha1_hash"_L1);
    return f;
}

RommRom parseRom(const QJsonObject &o, QString *error)
{
    RommRom r;
    r.id = integerOr(o, "id"_L1, -1, NumbersAsText::Read);
    if (r.id < 0) {
        setError(error, u"ROM object has no id"_s);
        return {};
    }
    r.name = str(o, "name"_L1);
    r.fsName = str(o, "fs_name"_L1);
    r.fsNameNoExt = str(o, "fs_name_no_ext"_L1);
    r.fsExtension = str(o, "fs_extension"_L1);
    r.fsSizeBytes = integerOr(o, "fs_size_bytes"_L1, 0, NumbersAsText::Read);
    r.platformId = integerOr(o, "platform_id"_L1, -1, NumbersAsText::Read);
    r.platformSlug = str(o, "platform_slug"_L1);
    r.platformFsSlug = str(o, "platform_fs_slug"_L1);
    // The display name comes first and the custom name is used only when that is empty.
    r.platformName = str(o, "platform_display_name"_L1);
    if (r.platformName.isEmpty())
        r.platformName = str(o, "platform_custom_name"_L1);
    r.crcHash = str(o, "crc_hash"_L1);
    r.md5Hash = str(o, "md5_hash"_L1);
    r.sha1Hash = str(o, "sha1_hash"_L1);
    r.coverPathLarge = str(o, "path_cover_large"_L1);
    r.coverPathSmall = str(o, "path_cover_small"_L1);
    r.coverUrl = str(o, "url_cover"_L1);
    r.summary = str(o, "summary"_L1);
    r.hasSimpleSingleFile = flag(o, "has_simple_single_file"_L1);
    r.hasNestedSingleFile = flag(o, "has_nested_single_file"_L1);
    r.hasMultipleFiles = flag(o, "has_multiple_files"_L1);
    r.files = arrayOf<RommRomFile>(o.value("files"_L1), parseRomFile);
    // The name is never left empty: a ROM without one takes its file name, and without that its
    // id, as in "ROM 42".
    if (r.name.isEmpty())
        r.name = r.fsName;
    if (r.name.isEmpty())
        r.name = u"ROM %1"_s.arg(r.id);
    return r;
}

// Unlike the readers that return an empty record, this one reports a missing id and still returns
// what it read, so a caller has to check both kinds of id itself.
RommCollection parseCollection(const QJsonObject &o, QString *error)
{
    RommCollection c;
    const QJsonValue id = o.value("id"_L1);
    // The JSON type decides, not the content: "12" in quotes goes to stringId, while a bare 12
    // goes to id. Exactly one of the two is set from the message.
    if (id.isString())
        c.stringId = id.toString();
    else
        c.id = integerOr(o, "id"_L1, -1, NumbersAsText::Read);
    c.name = str(o, "name"_L1);
    c.description = str(o, "description"_L1);
    c.romCount = integerOr<qint32>(o, "rom_count"_L1, 0, NumbersAsText::Read);
    c.coverPathSmall = str(o, "path_cover_small"_L1);
    c.coverPathLarge = str(o, "path_cover_large"_L1);
    c.isVirtual = flag(o, "is_virtual"_L1);
    c.isSmart = flag(o, "is_smart"_L1);
    c.isFavourite = flag(o, "is_favorite"_L1);
    if (c.id < 0 && c.stringId.isEmpty())
        setError(error, u"collection has no usable id"_s);
    return c;
}

RommSave parseSave(const QJsonObject &o, QString *error)
{
    RommSave s;
    s.id = integerOr(o, "id"_L1, -1, NumbersAsText::Read);
    if (s.id < 0) {
        setError(error, u"Save object has no id"_s);
        return {};
    }
    s.romId = integerOr(o, "rom_id"_L1, -1, NumbersAsText::Read);
    s.fileName = str(o, "file_name"_L1);
    s.fileExtension = str(o, "file_extension"_L1);
    s.sizeBytes = integerOr(o, "file_size_bytes"_L1, 0, NumbersAsText::Read);
    s.emulator = str(o, "emulator"_L1);
    s.contentHash = str(o, "content_hash"_L1);
    s.originDeviceId = str(o, "origin_device_id"_L1);
    // A save without a slot and one in slot 0 look the same afterwards.
    s.slot = integerOr<qint32>(o, "slot"_L1, 0, NumbersAsText::Read);
    s.createdAt = timestamp(o, "created_at"_L1);
    s.updatedAt = timestamp(o, "updated_at"_L1);
    return s;
}

RommUser parseUser(const QJsonObject &o, QString *error)
{
    RommUser u;
    u.id = integerOr(o, "id"_L1, -1, NumbersAsText::Read);
    u.username = str(o, "username"_L1);
    u.role = str(o, "role"_L1);
    u.avatarPath = str(o, "avatar_path"_L1);
    // A server that does not send the field is taken to mean an enabled user; a field that is
    // there but is not true, null included, means a disabled one.
    u.enabled = o.contains("enabled"_L1) ? flag(o, "enabled"_L1) : true;
    // Either one identifies the user. The record is returned in any case, and CurrentUser applies
    // the same test to it.
    if (u.id < 0 && u.username.isEmpty())
        setError(error, u"user has neither an id nor a username"_s);
    return u;
}

QList<RommPlatform> parsePlatformList(QByteArrayView json, QString *error)
{
    return listOf<RommPlatform>(json, error, parsePlatform);
}

QList<RommSave> parseSaveList(QByteArrayView json, QString *error)
{
    return listOf<RommSave>(json, error, parseSave);
}

// Takes a bare array or an object with the array under "items"; an object without it gives an
// empty list and no error. arrayOf can't be used here, because it would drop the collections that
// have only a string id. {"items":[{"id":"abc"},{"id":4},{}]} gives two collections.
QList<RommCollection> parseCollectionList(QByteArrayView json, QString *error)
{
    const auto doc = document(json, error, false);
    if (!doc)
        return {};
    QJsonArray array;
    if (doc->isArray())
        array = doc->array();
    else if (doc->isObject())
        array = doc->object().value("items"_L1).toArray();
    QList<RommCollection> collections;
    for (const QJsonValue &element : std::as_const(array)) {
        RommCollection c = parseCollection(element.toObject());
        if (c.id >= 0 || !c.stringId.isEmpty())
            collections.append(std::move(c));
    }
    return collections;
}

// Accepts a page object or a bare array. On failure the page comes back as it was constructed,
// with the reason in `error`.
RommRomPage parseRomPage(QByteArrayView json, QString *error)
{
    RommRomPage page;
    const auto doc = document(json, error, true);
    if (!doc)
        return page;
    QJsonArray items;
    if (doc->isObject()) {
        const QJsonObject o = doc->object();
        // The server's count of all matches, not of the items on this page.
        page.total = integerOr<qint32>(o, "total"_L1, 0, NumbersAsText::Read);
        page.limit = integerOr<qint32>(o, "limit"_L1, 0, NumbersAsText::Read);
        page.offset = integerOr<qint32>(o, "offset"_L1, 0, NumbersAsText::Read);
        items = o.value("items"_L1).toArray();
    } else if (doc->isArray()) {
        items = doc->array();
        // Counted before elements without an id are dropped, so total can exceed the number of
        // items: five elements with one lacking an id give a total of 5 and 4 items. The limit and
        // offset keep their defaults, as a bare array carries neither.
        page.total = qint32(items.size());
    } else {
        setError(error, u"Expected a JSON object or array"_s);
        return page;
    }
    page.items = arrayOf<RommRom>(items, parseRom);
    return page;
}

} // namespace Zarvo
