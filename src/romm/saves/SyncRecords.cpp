/*
 * Keeps sync markers and the upload queue as small JSON files, and names and makes the backups. A
 * marker's path and a backup's path both derive from the save's own path, so they stay beside it.
 * Each change to the queue loads the whole list, edits it in memory and writes it all back, so two
 * changes must not overlap or one would be lost. `loadQueue` tells an absent queue from an
 * unreadable one, and the writing functions stop at the latter.
 */
#include "romm/saves/SyncRecords.h"

#include "support/Files.h"
#include "support/JsonNumbers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

QJsonObject toJson(const PendingPush &entry)
{
    return {{u"romId"_s, entry.romId},
            {u"romName"_s, entry.romName},
            {u"fsNameNoExt"_s, entry.fsNameNoExt},
            {u"core"_s, entry.core},
            {u"sramPath"_s, entry.sramPath}};
}

PendingPush pendingFromJson(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    // The values fill `PendingPush` by position, so their order must follow the struct's
    // declaration, and the keys must match those in `toJson`.
    return {integerOr(object, "romId"_L1, -1), object.value("romName"_L1).toString(),
            object.value("fsNameNoExt"_L1).toString(), object.value("core"_L1).toString(),
            object.value("sramPath"_L1).toString()};
}

bool writePendingPushes(const QString &queuePath, const QList<PendingPush> &entries)
{
    // An empty queue is stored as no file at all; one that is already absent counts as success.
    if (entries.isEmpty())
        return !QFile::exists(queuePath) || QFile::remove(queuePath);
    QJsonArray array;
    for (const PendingPush &entry : entries)
        array.append(toJson(entry));
    return replaceFile(queuePath, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace

QString markerPathFor(const QString &savePath)
{
    return savePath + ".sync.json"_L1;
}

SyncMarker readMarker(const QString &savePath)
{
    const QJsonObject object = readJsonFile(markerPathFor(savePath)).object();
    SyncMarker marker;
    // The JSON key is "savedId" though the field is `saveId`; `writeMarker` uses the same key, and
    // the two must stay in step.
    marker.saveId = integerOr(object, "savedId"_L1, -1);
    // Text that is missing or malformed gives an invalid time, which `isLaterInWholeSeconds` ranks
    // before any valid one, so a cloud save with a valid time then counts as later.
    marker.savedUpdatedAt =
        QDateTime::fromString(object.value("savedUpdatedAt"_L1).toString(), Qt::ISODate);
    marker.savedSha1 = object.value("savedSha1"_L1).toString();
    marker.romId = integerOr(object, "romId"_L1, -1);
    marker.romName = object.value("romName"_L1).toString();
    marker.fsNameNoExt = object.value("fsNameNoExt"_L1).toString();
    marker.core = object.value("core"_L1).toString();
    marker.savedContentHash = object.value("savedContentHash"_L1).toString();
    return marker;
}

/// ISO 8601 to the second, always with its zone, so the instant survives a change of time zone.
QString markerTime(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    if (time.timeSpec() == Qt::UTC || time.timeSpec() == Qt::OffsetFromUTC)
        return time.toString(Qt::ISODate);
    // `Qt::ISODate` writes a local time without its zone, so it is first turned into a fixed
    // offset: 14:00 two hours ahead of UTC is stored as 14:00:00+02:00.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

bool writeMarker(const QString &savePath, const SyncMarker &marker, QString *error)
{
    QJsonObject object{
        {u"savedId"_s, marker.saveId},
        {u"savedUpdatedAt"_s, markerTime(marker.savedUpdatedAt)},
        {u"savedSha1"_s, marker.savedSha1},
        {u"romId"_s, marker.romId},
        {u"romName"_s, marker.romName},
        {u"fsNameNoExt"_s, marker.fsNameNoExt},
        {u"core"_s, marker.core},
    };
    if (!marker.savedContentHash.isEmpty())
        object.insert(u"savedContentHash"_s, marker.savedContentHash);
    return replaceFile(markerPathFor(savePath),
                       QJsonDocument(object).toJson(QJsonDocument::Compact), error);
}

QString sha1Of(const QString &path)
{
    return hashOfFile(path, QCryptographicHash::Sha1);
}

bool isLaterInWholeSeconds(const QDateTime &a, const QDateTime &b)
{
    // The order of the checks decides the case of two invalid times: neither is later. Fractions
    // are ignored, so 10:00:05.900 is not later than 10:00:05.
    if (!a.isValid())
        return false;
    if (!b.isValid())
        return true;
    return a.toSecsSinceEpoch() > b.toSecsSinceEpoch();
}

namespace {

// The queue; none when the file is there but cannot be read now (too many open files, a failing
// card): it still holds the other saves' entries, so it must not be written over as empty.
std::optional<QList<PendingPush>> loadQueue(const QString &queuePath)
{
    if (!QFile::exists(queuePath))
        return QList<PendingPush>();
    const std::optional<QByteArray> bytes = readFile(queuePath);
    if (!bytes)
        return std::nullopt;
    QList<PendingPush> entries;
    // Bytes that do not parse as a JSON array give an empty list, not `nullopt`, so the next write
    // replaces them.
    for (const QJsonValue &value : QJsonDocument::fromJson(*bytes).array())
        entries.append(pendingFromJson(value));
    return entries;
}

} // namespace

QList<PendingPush> readPendingPushes(const QString &queuePath)
{
    // An unreadable queue looks empty to callers here, so this result must not be the basis for a
    // write; the functions below call `loadQueue` themselves.
    return loadQueue(queuePath).value_or(QList<PendingPush>());
}

bool queuePendingPush(const QString &queuePath, const PendingPush &entry)
{
    std::optional<QList<PendingPush>> queue = loadQueue(queuePath);
    if (!queue)
        return false;
    QList<PendingPush> &entries = *queue;
    // Removing before appending moves a repeated save to the end: queueing A again in [A, B] gives
    // [B, A].
    entries.removeIf(
        [&entry](const PendingPush &other) { return other.sramPath == entry.sramPath; });
    entries.append(entry);
    return writePendingPushes(queuePath, entries);
}

bool clearPendingPush(const QString &queuePath, const QString &sramPath)
{
    if (!QFile::exists(queuePath))
        return true;
    std::optional<QList<PendingPush>> queue = loadQueue(queuePath);
    if (!queue)
        return false;
    QList<PendingPush> &entries = *queue;
    entries.removeIf([&sramPath](const PendingPush &other) { return other.sramPath == sramPath; });
    return writePendingPushes(queuePath, entries);
}

QString unusedBackupPathFor(const QString &savePath)
{
    // Both values go into one `arg` call, so a "%2" inside the save's path is not taken for a
    // placeholder. UTC keeps the stamps from repeating when local clocks are set back.
    const QString stem = "%1.conflict-%2"_L1.arg(
        savePath, QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd-HHmmss"_s));
    // A name also counts as taken while its ".part" file exists. Later tries end in "-2.bak",
    // "-3.bak" and so on.
    QString backup = stem + ".bak"_L1;
    // A second backup within the same second gets a number rather than replacing the first.
    for (int number = 2; QFile::exists(backup) || QFile::exists(backup + ".part"_L1); ++number)
        backup = "%1-%2.bak"_L1.arg(stem, QString::number(number));
    return backup;
}

QString backUpSave(const QString &savePath, QString *error)
{
    const QString backup = unusedBackupPathFor(savePath);
    if (!copyOver(savePath, backup, error))
        return {};
    return backup;
}

} // namespace Zarvo
