/*
 * Holds the groundwork that pulls and pushes rest on: descriptions of saves for the player, the
 * comparison of a file with a server hash, sync markers, the upload queue and the turn-taking per
 * save path. An operation enters through runExclusive, which starts it at once or lets it wait in
 * `busyPaths`, and has to end with release, which hands the path to the next one. Without that
 * call the path stays busy and later operations on it never start.
 */
#include "romm/saves/SaveSync.h"

#include "romm/saves/SaveBundle.h"
#include "romm/saves/SaveSyncPrivate.h"
#include "support/Files.h"
#include "support/LogCategories.h"
#include "support/PlatformHelper.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace Zarvo {

// Counts whole units, rounded down: 7500 seconds give 2 hours. A time ahead of this device's clock
// gives a negative count and reads as "just now".
QString describeTime(const QDateTime &when)
{
    if (!when.isValid())
        return SaveSync::tr("unknown time");
    const qint64 seconds = when.secsTo(QDateTime::currentDateTimeUtc());
    if (seconds < 60)
        return SaveSync::tr("just now");
    if (seconds < 3600)
        return SaveSync::tr("%1 minutes ago").arg(seconds / 60);
    if (seconds < 86400)
        return SaveSync::tr("%1 hours ago").arg(seconds / 3600);
    return SaveSync::tr("%1 days ago").arg(seconds / 86400);
}

QString describeSave(const QString &lead, qint64 sizeBytes, const QDateTime &when,
                     const QString &emulator)
{
    QStringList parts{lead};
    // A size of zero or less is left out instead of being shown.
    if (sizeBytes >= 1)
        parts.append(QLocale().formattedDataSize(sizeBytes, 2, QLocale::DataSizeIecFormat));
    if (!emulator.isEmpty())
        parts.append(emulator);
    if (when.isValid())
        parts.append(u"%1 (%2)"_s.arg(describeTime(when),
                                      when.toLocalTime().toString(u"d MMM yyyy HH:mm"_s)));
    else
        parts.append(describeTime(when));
    return parts.join(u" \u00b7 "_s);
}

// Accepts either of two hashes: the MD5 of the file's own bytes, or the fingerprint of the files
// inside it. The second lets a zip match although it was packed differently. Letter case is
// ignored.
bool matchesContentHash(const QString &path, const QString &contentHash)
{
    // A save without a hash proves nothing, so it never counts as equal.
    if (contentHash.isEmpty())
        return false;
    if (hashOfFile(path, QCryptographicHash::Md5).compare(contentHash, Qt::CaseInsensitive) == 0)
        return true;
    const QString zipHash = SaveBundle::serverHashOfZip(path);
    return !zipHash.isEmpty() && zipHash.compare(contentHash, Qt::CaseInsensitive) == 0;
}

SaveSync::SaveSync(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->deviceId = QSettings().value(u"RomM/pairedDeviceId"_s).toString();
}

SaveSync::~SaveSync()
{
    // A holder may delete the sync at any moment, from its own reports too: what it was fetching
    // stops and leaves no half-written file. The local saves were never touched by a download
    // before it finished, and an upload that did not finish is still queued.
    for (auto it = d->fetches.cbegin(); it != d->fetches.cend(); ++it) {
        if (RommRequest *request = it.value()) {
            // Disconnected before the abort, so that no signal from it reaches an object being
            // destroyed or changes the map during this loop.
            request->disconnect(this);
            request->abort();
        }
        // The key is the path of the unfinished download, removed even where its request is
        // already gone.
        QFile::remove(it.key());
    }
    for (const QPointer<RommRequest> &request : std::as_const(d->pullRequests)) {
        if (request) {
            request->disconnect(this);
            request->abort();
        }
    }
}

bool SaveSync::warn(const QString &message)
{
    // A handler may delete this object during the emit. The pointer is a local variable, so it can
    // still be read afterwards, and it is null then.
    const QPointer<SaveSync> alive(this);
    emit warning(message);
    return alive;
}

RommClient *SaveSync::client() const
{
    return d->client;
}

void SaveSync::setClient(RommClient *client)
{
    if (d->client == client)
        return;
    // Set before the signal, so that handlers already read the new client.
    d->client = client;
    emit clientChanged();
}

CoreResolver *SaveSync::coreResolver() const
{
    return d->coreResolver;
}

void SaveSync::setCoreResolver(CoreResolver *resolver)
{
    if (d->coreResolver == resolver)
        return;
    d->coreResolver = resolver;
    emit coreResolverChanged();
}

QString SaveSync::deviceId() const
{
    return d->deviceId;
}

QString SaveSync::sidecarPathFor(const QString &sramPath)
{
    return markerPathFor(sramPath);
}

// An empty path or a missing marker ends this quietly, so calling it twice does no harm. When the
// removal fails the marker still stands, and only the log tells.
void SaveSync::forgetSync(const QString &localSramPath)
{
    if (localSramPath.isEmpty())
        return;
    const QString marker = markerPathFor(localSramPath);
    if (!QFile::exists(marker))
        return;
    // A marker back after a power cut would speak for whatever save lies there next, as if the
    // server had seen it.
    QString error;
    if (!removeFile(marker, &error)) {
        qCWarning(zarvoRommSaves).noquote()
            << "SaveSync: could not forget the sync marker" << marker << "--" << error;
        return;
    }
    qCInfo(zarvoRommSaves).noquote() << "SaveSync: forgot the sync marker for" << localSramPath
                                     << "-- the next launch will re-evaluate it from scratch";
}

// Reads the game from the path alone, without looking at the disk: "gc/42.zip" gives id 42 and
// platform "gc". A path that does not fit returns the record as it was constructed.
RommRom SaveSync::romFromBundlePath(const QString &bundlePath)
{
    RommRom rom;
    const QFileInfo info(bundlePath);
    if (info.suffix().compare("zip"_L1, Qt::CaseInsensitive) != 0)
        return rom;
    bool ok = false;
    const qint64 id = info.completeBaseName().toLongLong(&ok);
    // Comparing with the number written out again admits one spelling per id: "042" parses as 42
    // but is refused.
    if (!ok || id <= 0 || info.completeBaseName() != QString::number(id))
        return rom;
    rom.id = id;
    rom.platformSlug = info.absoluteDir().dirName();
    return rom;
}

QString SaveSync::pendingQueuePath() const
{
    return QDir(PlatformHelper().getSavesDirectory()).filePath(u"pending_pushes.json"_s);
}

void SaveSync::queuePendingPush(const RommRom &rom, const QString &coreName,
                                const QString &localSramPath)
{
    if (rom.id < 0)
        return;
    // The qualified name picks the free function; without it the call would resolve to this
    // member.
    if (!Zarvo::queuePendingPush(pendingQueuePath(),
                                 {rom.id, rom.name, rom.fsNameNoExt, coreName, localSramPath}))
        qCWarning(zarvoRommSaves).noquote()
            << "SaveSync: could not record the pending upload of" << localSramPath;
}

void SaveSync::clearPendingPush(const QString &localSramPath)
{
    if (!Zarvo::clearPendingPush(pendingQueuePath(), localSramPath))
        qCWarning(zarvoRommSaves).noquote()
            << "SaveSync: could not update the upload queue for" << localSramPath;
}

// Without a resolver no tag matches.
bool SaveSync::tagMatchesCore(const QString &emulator, const QString &coreName) const
{
    return d->coreResolver && d->coreResolver->emulatorTagMatchesCore(emulator, coreName);
}

// A path is busy while it has a key in `busyPaths`, even with an empty list; the list holds those
// waiting, in order of arrival. `isPull` is kept with each so that pulls can be told from pushes.
void SaveSync::runExclusive(const QString &path, bool isPull, std::function<void()> operation)
{
    const auto it = d->busyPaths.find(path);
    if (it != d->busyPaths.end()) {
        it->append({isPull, std::move(operation)});
        return;
    }
    // Marked before the operation runs, since it may finish and call release before it returns.
    d->busyPaths.insert(path, {});
    operation();
}

void SaveSync::release(const QString &path)
{
    const auto it = d->busyPaths.find(path);
    if (it == d->busyPaths.end())
        return;
    // Nobody waits, so the path is free at once.
    if (it->isEmpty()) {
        d->busyPaths.erase(it);
        return;
    }
    // Later, so that the operation that ends here finishes its own signals first. The next one
    // stays in the queue until then, so that abortPull can still take a pull out.
    QTimer::singleShot(0, this, [this, path] {
        // Looked up afresh, because the queue may have changed since the timer was set. The key
        // stayed in place meanwhile, so newcomers queued up behind.
        const auto next = d->busyPaths.find(path);
        if (next == d->busyPaths.end())
            return;
        // The waiting operation was taken out in the meantime. None is left that would call
        // release, so the path is freed here.
        if (next->isEmpty()) {
            d->busyPaths.erase(next);
            return;
        }
        // The key remains while the operation runs, which keeps the path busy until its own
        // release. Taking the entry out first keeps the function alive even if the queue changes
        // during the call.
        next->takeFirst().operation();
    });
}

} // namespace Zarvo
