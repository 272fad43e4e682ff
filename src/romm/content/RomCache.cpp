/*
 * Does the bookkeeping of the game cache: which entries are usable, which are deleted and how much
 * space they take. It all turns on the .meta.json in each entry's folder. writeMetadata() creates
 * it once a download has passed its checks, cachedPathFor() accepts a game only by it, and touch()
 * renews the time by which enforceSizeLimit() picks what to delete. The download itself shares the
 * private state, above all the busy flag and the current game, which evict() consults.
 */
#include "romm/content/RomCache.h"

#include "romm/content/CacheLayout.h"
#include "romm/content/RomCachePrivate.h"
#include "support/Files.h"
#include "support/LogCategories.h"
#include "support/Paths.h"
#include "support/PlatformHelper.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

QString metaPathIn(const QString &entryDir)
{
    return entryDir + "/.meta.json"_L1;
}

QJsonObject readMeta(const QString &entryDir)
{
    return readJsonFile(metaPathIn(entryDir)).object();
}

// An empty object, or a "complete" that is not a JSON boolean, counts as incomplete.
bool isComplete(const QJsonObject &meta)
{
    return meta.value("complete"_L1).toBool(false);
}

// UTC keeps the order of use intact when the device changes its time zone. enforceSizeLimit()
// parses the text with the same ISO format.
QString nowStamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

} // namespace

RomCache::RomCache(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->cacheDirectory = PlatformHelper().getRomCacheDirectory();
}

RomCache::~RomCache()
{
    cancel();
    // The pointers are guarded because a request may be gone by now; those still running are
    // aborted.
    for (const QPointer<RommRequest> &request : std::as_const(d->coverRequests))
        if (request)
            request->abort();
}

QString RomCache::cacheDirectory() const
{
    return d->cacheDirectory;
}

void RomCache::setCacheDirectory(const QString &directory)
{
    if (directory.isEmpty() || directory == d->cacheDirectory)
        return;
    d->cacheDirectory = directory;
    QDir().mkpath(directory);
    emit cacheDirectoryChanged();
    // The total is counted from the current folder, so it changes with it. Entries in the former
    // folder stay on the disk.
    emit usedBytesChanged();
}

qint64 RomCache::maxBytes() const
{
    return d->maxBytes;
}

void RomCache::setMaxBytes(qint64 bytes)
{
    if (bytes == d->maxBytes)
        return;
    d->maxBytes = bytes;
    emit maxBytesChanged();
}

qint64 RomCache::usedBytes() const
{
    qint64 total = 0;
    for (const CacheLayout::Entry &entry : CacheLayout::entries(d->cacheDirectory))
        total += CacheLayout::visibleBytesBelow(entry.path);
    return total;
}

bool RomCache::isBusy() const
{
    return d->busy;
}

RommClient *RomCache::client() const
{
    return d->client;
}

void RomCache::setClient(RommClient *client)
{
    if (d->client == client)
        return;
    d->client = client;
    emit clientChanged();
}

QString RomCache::romDir(qint64 romId) const
{
    return CacheLayout::entryPathFor(d->cacheDirectory, romId);
}

QString RomCache::cachedPathFor(qint64 romId) const
{
    if (romId < 0)
        return {};
    const QJsonObject meta = readMeta(romDir(romId));
    const QString path = meta.value("contentPath"_L1).toString();
    // The record alone is not enough, since the content may have been deleted after it was
    // written. An empty answer makes ensure() download the game again.
    if (!isComplete(meta) || path.isEmpty() || !QFileInfo::exists(path))
        return {};
    return path;
}

bool RomCache::contains(qint64 romId) const
{
    return !cachedPathFor(romId).isEmpty();
}

void RomCache::setPinnedRom(qint64 romId)
{
    d->pinnedRomId = romId;
}

bool RomCache::evict(qint64 romId)
{
    // The cache holds no game of a negative id, and a pin of -1 means that none is pinned.
    if (romId < 0)
        return false;
    if (romId == d->pinnedRomId) {
        qCWarning(zarvoRommContent)
            << "RomCache: refusing to evict the ROM currently in use" << romId;
        return false;
    }
    // The running download has its part file open in that folder.
    if (d->busy && d->rom.id == romId)
        return false;
    QDir dir(romDir(romId));
    // A folder that does not exist counts as evicted, so the answer is still true.
    if (dir.exists() && !dir.removeRecursively())
        return false;
    emit usedBytesChanged();
    return true;
}

void RomCache::evictAll()
{
    for (const CacheLayout::Entry &entry : CacheLayout::entries(d->cacheDirectory)) {
        if (entry.romId != d->pinnedRomId)
            QDir(entry.path).removeRecursively();
    }
    emit usedBytesChanged();
}

// Deletes entries without a complete record, including a .download.part that a later ensure()
// could have resumed, because the record is written only at the end of a download.
void RomCache::cleanupIncomplete()
{
    if (!QFileInfo(d->cacheDirectory).isDir())
        return;
    // The covers still being fetched are the only part files of complete entries that are no
    // leftovers.
    QStringList coverInFlight;
    // fetchCover() makes the file a child of its request, which is how it is found here.
    for (const QPointer<RommRequest> &request : std::as_const(d->coverRequests))
        if (const auto *file = request ? request->findChild<QFile *>() : nullptr)
            coverInFlight.append(file->fileName());
    for (const CacheLayout::Entry &entry : CacheLayout::entries(d->cacheDirectory)) {
        if (isComplete(readMeta(entry.path))) {
            removeLeftoverParts(entry.path, coverInFlight);
            continue;
        }
        qCInfo(zarvoRommContent).noquote() << "RomCache: discarding incomplete entry" << entry.path;
        QDir(entry.path).removeRecursively();
    }
    emit usedBytesChanged();
}

void RomCache::touch(qint64 romId)
{
    const QString metaPath = metaPathIn(romDir(romId));
    // Without this check a game that is not cached would gain a record holding nothing but a time.
    if (!QFileInfo::exists(metaPath))
        return;
    QJsonObject meta = readMeta(romDir(romId));
    meta.insert(u"lastUsedAt"_s, nowStamp());
    QString error;
    // A failure is only logged: the game stays playable and merely looks older to
    // enforceSizeLimit().
    if (!replaceFile(metaPath, QJsonDocument(meta).toJson(QJsonDocument::Compact), &error))
        qCWarning(zarvoRommContent).noquote()
            << "RomCache: could not refresh" << metaPath << "--" << error;
}

// Called when the cover arrives, after the game was reported ready. The game may have been evicted
// by then, hence the check for its record.
void RomCache::recordCoverFile(qint64 romId, const QString &fileName)
{
    const QString metaPath = metaPathIn(romDir(romId));
    if (!QFileInfo::exists(metaPath))
        return;
    QJsonObject meta = readMeta(romDir(romId));
    meta.insert(u"coverFile"_s, fileName);
    QString error;
    if (!replaceFile(metaPath, QJsonDocument(meta).toJson(QJsonDocument::Compact), &error))
        qCWarning(zarvoRommContent).noquote()
            << "RomCache: could not record the cover in" << metaPath << "--" << error;
}

// Uses the private copy of the game, where finishDownload() has filled in the size if the server
// gave none. The record is built anew, so an earlier "coverFile" is gone until recordCoverFile()
// adds it again.
bool RomCache::writeMetadata(const QString &contentPath, QString *error)
{
    const RommRom &rom = d->rom;
    const QString stamp = nowStamp();
    const QJsonObject meta{
        {u"schema"_s, 2},
        {u"romId"_s, rom.id},
        {u"name"_s, rom.name},
        {u"platformSlug"_s, rom.platformSlug},
        {u"platformId"_s, rom.platformId},
        {u"platformName"_s, rom.platformName},
        {u"summary"_s, rom.summary},
        {u"fsName"_s, rom.fsName},
        // Kept as the server derives it: the device's own rule differs for compound extensions.
        {u"fsNameNoExt"_s, rom.fsNameNoExt},
        {u"fsExtension"_s, rom.fsExtension},
        {u"sizeBytes"_s, rom.fsSizeBytes},
        {u"md5"_s, rom.md5Hash},
        {u"contentPath"_s, contentPath},
        {u"addedAt"_s, stamp},
        {u"lastUsedAt"_s, stamp},
        {u"complete"_s, true},
    };
    return replaceFile(metaPathIn(romDir(rom.id)),
                       QJsonDocument(meta).toJson(QJsonDocument::Compact), error);
}

// Deletes the least recently used games until the total fits. With a limit of 100 and games of 50,
// 40 and 30 from oldest to newest, the total of 120 falls to 70 after the first and the loop
// stops. A limit below 1 means no limit.
void RomCache::enforceSizeLimit()
{
    if (d->maxBytes < 1)
        return;
    qint64 total = usedBytes();
    if (total <= d->maxBytes)
        return;

    struct Candidate
    {
        qint64 romId;
        QDateTime lastUsed;
        qint64 size;
        QString path;
    };
    QList<Candidate> candidates;
    for (const CacheLayout::Entry &entry : CacheLayout::entries(d->cacheDirectory)) {
        // The pinned game still counts in the total, so the cache can stay above the limit when
        // the others are gone.
        if (entry.romId == d->pinnedRomId)
            continue;
        const QDateTime lastUsed = QDateTime::fromString(
            readMeta(entry.path).value("lastUsedAt"_L1).toString(), Qt::ISODate);
        candidates.append(
            {entry.romId, lastUsed, CacheLayout::visibleBytesBelow(entry.path), entry.path});
    }
    // Entries without a readable time go first. Two such entries compare as equal, which the sort
    // needs for a consistent order.
    std::ranges::sort(candidates, [](const Candidate &a, const Candidate &b) {
        if (!a.lastUsed.isValid() || !b.lastUsed.isValid())
            return !a.lastUsed.isValid() && b.lastUsed.isValid();
        return a.lastUsed < b.lastUsed;
    });

    for (const Candidate &candidate : std::as_const(candidates)) {
        if (total <= d->maxBytes)
            break;
        qCInfo(zarvoRommContent) << "RomCache: evicting rom" << candidate.romId
                                 << "to stay under the cache limit";
        // Only a removal that succeeded lowers the total; after a failed one the loop goes on to
        // the next game.
        if (QDir(candidate.path).removeRecursively())
            total -= candidate.size;
    }
    emit usedBytesChanged();
}

QString RomCache::sanitizeFileName(const QString &name)
{
    const QString safe = safeFileName(name, FileNameRules::Portable);
    // The fallback keeps the joined path from ending at the entry's folder itself.
    return safe.isEmpty() ? u"rom"_s : safe;
}

} // namespace Zarvo
