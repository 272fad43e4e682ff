/*
 * Brings a game's cloud save to the device, or settles that the local one stays. pull() claims the
 * save path through runExclusive(), startPull() asks the server for its saves, and decide() picks
 * a candidate and weighs it against the local file and its sync marker. The run then ends at once,
 * downloads through fetchSave(), or waits in d->conflict for the user's answer. One shared PullRun
 * travels through these callbacks, and finishPull() reports the result and frees the path.
 * Downloads land in a part file beside the save, so the local save is untouched until a complete
 * file is renamed over it.
 */
#include "romm/saves/SaveSync.h"

#include "romm/saves/PulledBundle.h"
#include "romm/saves/SaveBundle.h"
#include "romm/saves/SaveSyncPrivate.h"
#include "romm/saves/SyncDecisions.h"
#include "support/Files.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Keeps the dot and lowers the case, so "Game.SRM" gives ".srm", ready for the endsWith() test in
// decide(). A path without a dot gives an empty string.
QString localSuffixOf(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? QString() : u'.' + path.mid(dot + 1).toLower();
}

// The server refuses uploads larger than this, so no save it holds is larger.
constexpr qint64 kMaxSaveBytes = qint64(512) * 1024 * 1024;

// The text doubles as a signal: takeCloudCopy() compares the error it gets with this one to tell a
// download that never started from one that failed. Both sides must take it from here, or that
// comparison stops matching.
QString noDownloadRequest()
{
    return SaveSync::tr("Could not start the download of the cloud save.");
}

/// A bundle's files live outside it and are restored from it; a battery save is its own file.
bool isBundle(const QString &path)
{
    return QFileInfo(path).suffix().compare("zip"_L1, Qt::CaseInsensitive) == 0;
}

// An invalid time is never later, and a valid one beats an invalid one. Equal times are not later
// either, so in decide() the save listed first keeps its place.
bool isLater(const QDateTime &a, const QDateTime &b)
{
    if (!a.isValid())
        return false;
    return !b.isValid() || a > b;
}

} // namespace

// The two early answers are emitted directly, without finishPull(), because no path has been
// claimed yet and there is nothing to release. The `true` given to runExclusive() marks the
// operation as a pull, which is how abortPull() finds it while it still waits.
void SaveSync::pull(const RommRom &rom, const QString &coreName, const QString &localSramPath)
{
    if (rom.id < 0) {
        emit pullFinished(NothingToDo,
                          tr("This game is only on this device; its save stays here."));
        return;
    }
    if (!d->client) {
        emit pullFinished(NothingToDo, tr("No RomM connection; using the local save."));
        return;
    }
    auto run = std::make_shared<PullRun>(PullRun{rom, coreName, localSramPath, {}});
    runExclusive(localSramPath, true, [this, run] { startPull(run); });
}

// The ordinary end of a pull that has claimed its path. The records go before the signal, so a
// handler that calls abortPull() no longer finds this run, and the path is released after it, so
// an operation waiting behind this one starts once the result has been told.
void SaveSync::finishPull(const QString &path, Resolution resolution, const QString &message)
{
    d->pullRequests.remove(path);
    d->pullPartFiles.remove(path);
    // The holder may delete the sync from its handler.
    const QPointer<SaveSync> alive(this);
    emit pullFinished(resolution, message);
    if (alive)
        release(path);
}

void SaveSync::startPull(const std::shared_ptr<PullRun> &run)
{
    // The client is checked again although pull() did so: this may run much later, after another
    // operation on the same path, and the client can be gone by then.
    RommRequest *request = d->client ? d->client->getSaves(run->rom.id) : nullptr;
    if (!request)
        return finishPull(run->path, NothingToDo, tr("No RomM connection; using the local save."));
    d->pullRequests.insert(run->path, request);

    connect(request, &RommRequest::failed, this, [this, run](int status, const QString &error) {
        qCWarning(zarvoRommSaves).noquote()
            << "SaveSync: save lookup failed with HTTP" << status << ":" << error;
        // Here and below, the run is finished only when warn() returns true; after false, nothing
        // of this object is touched any more.
        if (warn(tr("Could not check for cloud saves (HTTP %1): %2")
                     .arg(QString::number(status), error)))
            finishPull(run->path, NothingToDo,
                       tr("Cloud saves unavailable; using the local save."));
    });
    connect(request, &RommRequest::finished, this,
            [this, run](const QByteArray &body) { decide(run, body); });
}

// Chooses at most one save from the answer, drops a marker that no longer holds, and lets
// decidePull() compare what is left. Each outcome either finishes the pull or hands the run to a
// step that will.
void SaveSync::decide(const std::shared_ptr<PullRun> &run, const QByteArray &body)
{
    const RommRom &rom = run->rom;
    const QString &path = run->path;
    // The listing has answered, so there is no request left to abort. If a download follows,
    // fetchSave() registers its own request under the same path.
    d->pullRequests.remove(path);

    // An answer that is not a list (a sign-in page, an error shell) says nothing about the saves.
    if (!QJsonDocument::fromJson(body).isArray()) {
        qCWarning(zarvoRommSaves) << "SaveSync: the save list for rom" << rom.id
                                  << "is not a JSON array";
        if (warn(tr("Could not check for cloud saves: the server's answer was not a list of "
                    "saves.")))
            finishPull(path, NothingToDo, tr("Cloud saves unavailable; using the local save."));
        return;
    }
    const QList<RommSave> saves = parseSaveList(body, nullptr);
    const QString suffix = localSuffixOf(path);
    qCInfo(zarvoRommSaves).noquote()
        << "SaveSync: rom" << rom.id << "core" << run->core << "-- server returned" << saves.size()
        << "save(s), looking for" << suffix;

    // Collects the id of every save in the answer, including those skipped below: the marker may
    // name a save that is no candidate, and that save still counts as present on the server.
    QSet<qint64> listed;
    std::optional<RommSave> candidate;
    // Lower is better: 0 for a save tagged for this core, 1 for an untagged one. A save that fits
    // neither gets a reason and is skipped, so 2 never belongs to a candidate.
    int candidateTier = 2;
    for (const RommSave &save : saves) {
        listed.insert(save.id);
        QString reason;
        int tier = 2;
        // A negative romId does not rule a save out; only a different, known id does. The order of
        // the tests also decides which reason is logged.
        if (save.romId >= 0 && save.romId != rom.id)
            reason = u"belongs to another ROM"_s;
        else if (!save.fileName.endsWith(suffix, Qt::CaseInsensitive))
            reason = u"not a %1"_s.arg(suffix);
        else if (tagMatchesCore(save.emulator, run->core))
            tier = 0;
        else if (save.emulator.isEmpty())
            tier = 1;
        else
            reason = u"written by an unrelated emulator"_s;
        if (!reason.isEmpty()) {
            qCInfo(zarvoRommSaves).noquote()
                << "  skip save" << save.id << '"' + save.fileName + '"' << "rom_id" << save.romId
                << "emulator" << (save.emulator.isEmpty() ? u"(none)"_s : save.emulator)
                << save.sizeBytes << "bytes --" << reason;
            continue;
        }
        // The tier outranks the date. An untagged save from 12:00 loses to a matching one from
        // 09:00, since 0 < 1, while of two matching saves from 09:00 and 12:00 the later one wins.
        if (!candidate || tier < candidateTier
            || (tier == candidateTier && isLater(save.updatedAt, candidate->updatedAt))) {
            candidate = save;
            candidateTier = tier;
        }
    }

    // Both forms are needed: `recorded` is what the file says and is used for the log, while
    // `marker` is what may still be relied on and feeds every decision below.
    const SyncMarker recorded = readMarker(path);
    const SyncMarker marker = markerThatStillHolds(recorded, rom.id, listed);
    if (recorded.recordsSync() && !marker.recordsSync()) {
        // Its save is gone from the server or it speaks of another game: it proves nothing now.
        qCInfo(zarvoRommSaves).noquote()
            << "SaveSync: the marker of" << path << "names save" << recorded.saveId
            << "that the server no longer lists for this game";
        forgetSync(path);
    }

    if (!candidate) {
        qCInfo(zarvoRommSaves) << "SaveSync: no usable cloud save for rom" << rom.id;
        // The push started in here claims the same path, which this pull still holds, so it waits
        // until finishPull() releases it. The pull therefore reports KeepLocal before the upload
        // has begun.
        if (uploadIfLocalIsAhead(rom, run->core, path, u"the server has no save for it"_s, marker))
            return finishPull(path, KeepLocal,
                              tr("Uploading your save; there was none on the server."));
        return finishPull(path, NothingToDo, tr("No cloud save for this game yet."));
    }

    const RommSave &save = *candidate;
    run->save = save;
    qCInfo(zarvoRommSaves).noquote()
        << "SaveSync: chose save" << save.id << '"' + save.fileName + '"'
        << (candidateTier == 0 ? "(emulator matches this core)" : "(untagged)") << "updated"
        << save.updatedAt.toString(Qt::ISODate) << save.sizeBytes << "bytes";

    const QFileInfo local(path);
    const bool localExists = local.isFile();
    // Stays empty when there is no local file; localExists is passed along with it, so the missing
    // file is not mistaken for a save with an odd hash.
    const QString localSha1 = localExists ? sha1Of(path) : QString();
    if (localExists) {
        const QString state =
            marker.recordsSync() ? u"last synced with save %1 at %2, %3 since"_s.arg(
                QString::number(marker.saveId), marker.savedUpdatedAt.toString(Qt::ISODate),
                marker.savedSha1 == localSha1 ? u"unmodified"_s : u"modified"_s)
                                 : u"never synced (no sidecar)"_s;
        qCInfo(zarvoRommSaves).noquote()
            << "SaveSync: local" << path << local.size() << "bytes," << state;
    }

    // Whether the server gave a hash at all is passed beside the match, because without a hash
    // "does not match" would say nothing about the contents.
    const CloudSaveFacts cloud{save.id, save.updatedAt,
                               localExists && matchesContentHash(path, save.contentHash),
                               !save.contentHash.isEmpty(), save.contentHash};
    switch (decidePull(localExists, marker, localSha1, cloud)) {
    case PullAction::TakeCloud:
        if (!localExists)
            qCInfo(zarvoRommSaves).noquote()
                << "SaveSync: no local save at" << path << "-- taking the cloud copy";
        return takeCloudCopy(run);
    case PullAction::AlreadyUpToDate:
        return finishPull(path, KeepLocal, tr("Your save is already up to date."));
    case PullAction::RecordIdentical: {
        qCInfo(zarvoRommSaves) << "SaveSync: server copy is byte-identical to the local save";
        QString error;
        // The bytes agree already, so nothing is downloaded: the cloud save's id and time are tied
        // to the local SHA-1. If writing this fails it is only logged, because the local save is
        // right either way.
        const SyncMarker same{save.id,  save.updatedAt,  localSha1, rom.id,
                              rom.name, rom.fsNameNoExt, run->core, save.contentHash};
        if (!writeMarker(path, same, &error))
            qCWarning(zarvoRommSaves).noquote()
                << "SaveSync: could not record the sync of" << path << "--" << error;
        return finishPull(path, KeepLocal, tr("Your save is already up to date."));
    }
    case PullAction::UploadLocal:
        // The upload is queued behind this pull before the pull finishes, so no other operation
        // started by the pullFinished handler gets in front of it.
        uploadIfLocalIsAhead(rom, run->core, path, u"the server still has what we last sent"_s,
                             marker);
        return finishPull(path, KeepLocal,
                          tr("Your save is newer than the server's; uploading it."));
    case PullAction::ConfirmThenUpload:
        // The facts at hand do not settle whether the server's save is still the one last synced,
        // so its bytes are fetched and compared. The path stays busy meanwhile, and the run goes
        // on in the callback.
        return confirmSynced(
            save, path, true, [this, run, marker](const QString &failure, bool synced) {
                // No question is built on a check that never happened: both saves stay as they are.
                if (!failure.isEmpty()) {
                    qCWarning(zarvoRommSaves).noquote()
                        << "SaveSync: could not check the cloud save --" << failure;
                    if (warn(failure))
                        finishPull(run->path, NothingToDo,
                                   tr("Cloud saves unavailable; using the local save."));
                    return;
                }
                // The server's bytes differ from those of the last sync and the local save has
                // changed too, so neither may replace the other without an answer.
                if (!synced)
                    return holdConflict(run);
                uploadIfLocalIsAhead(run->rom, run->core, run->path,
                                     u"the server still has what we last sent"_s, marker);
                finishPull(run->path, KeepLocal,
                           tr("Your save is newer than the server's; uploading it."));
            });
    case PullAction::AskUser:
        return holdConflict(run);
    }
}

// Leaves the pull unfinished on purpose: the path stays claimed until resolveConflict(),
// postponeConflict() or abortPull() takes the run out of d->conflict. When the older conflict is
// over the same path, that path is not released, since the new run still needs it.
void SaveSync::holdConflict(const std::shared_ptr<PullRun> &run)
{
    const RommSave &save = run->save;
    const QFileInfo local(run->path);
    // A newer conflict replaces one still held; the older one's save is free again, unrecorded.
    if (const std::shared_ptr<PullRun> older = std::exchange(d->conflict, run);
        older && older->path != run->path)
        release(older->path);
    emit conflictDetected(
        describeSave(tr("Cloud save"), save.sizeBytes, save.updatedAt,
                     save.emulator.isEmpty() ? tr("unknown emulator") : save.emulator),
        describeSave(tr("On this device"), local.size(), local.lastModified().toUTC(), {}));
}

// Compares the server's bytes with those of the last sync by downloading them to a part file,
// which is deleted again in either case. With forPull the download is registered for abortPull();
// a push passes false and is left alone by it. On a failed download `done` gets the error and
// false.
void SaveSync::confirmSynced(const RommSave &save, const QString &path, bool forPull,
                             std::function<void(const QString &, bool)> done)
{
    const QString partPath = path + ".check.tmp"_L1;
    fetchSave(
        save, partPath, forPull ? path : QString(), [path, partPath, done](const QString &error) {
            // The comparison is with the marker's hash, not with the local file. With A recorded
            // at the last sync and B on the device now, a server copy of A means that only this
            // device has moved on.
            const bool synced = error.isEmpty() && sha1Of(partPath) == readMarker(path).savedSha1;
            QFile::remove(partPath);
            done(error, synced);
        });
}

void SaveSync::resolveConflict(bool useRemote)
{
    // Taking the run out before acting on it makes a second answer harmless: it finds null and
    // returns.
    const std::shared_ptr<PullRun> run = std::exchange(d->conflict, nullptr);
    if (!run)
        return;
    if (useRemote)
        takeCloudCopy(run);
    else
        keepLocalWithCloudBackup(run);
}

void SaveSync::postponeConflict()
{
    // No marker is written, so the next pull is not told that these two saves were ever settled.
    // The path is released and the local save can be used in the meantime.
    const std::shared_ptr<PullRun> run = std::exchange(d->conflict, nullptr);
    if (!run)
        return;
    qCInfo(zarvoRommSaves).noquote()
        << "SaveSync: the conflict over" << run->path << "stays open; nothing recorded";
    finishPull(run->path, KeepLocal,
               tr("Using the save on this device for now; the cloud save stays as it is, and you "
                  "will be asked "
                  "again next time."));
}

// Ends the pulls without emitting pullFinished from here, and leaves pushes alone, both those
// waiting and those under way. Waiting pulls are dropped first, as release() below would otherwise
// let them start.
void SaveSync::abortPull()
{
    // Pulls still waiting behind another operation never start.
    for (auto &waiting : d->busyPaths)
        waiting.removeIf([](const Private::Waiting &entry) { return entry.isPull; });
    // A held conflict may have no request. Entering its path with a null one lets the loop below
    // release it like the others.
    if (const std::shared_ptr<PullRun> run = std::exchange(d->conflict, nullptr))
        d->pullRequests.insert(run->path, nullptr);
    // The keys are copied because the loop removes entries from the same hash.
    const QStringList paths = d->pullRequests.keys();
    for (const QString &path : paths) {
        if (RommRequest *request = d->pullRequests.value(path))
            request->abort();
        // The request is aborted before its part file is removed, so that it is no longer being
        // written to.
        if (const QString part = d->pullPartFiles.value(path); !part.isEmpty())
            QFile::remove(part);
        d->pullRequests.remove(path);
        d->pullPartFiles.remove(path);
        release(path);
    }
}

// Streams one save into partPath and checks it. `done` gets an empty string when the complete file
// is there, otherwise an error with no part file left to use. It can be called before this
// function returns, when the file cannot be opened or no request starts. An empty pullPath means
// the download belongs to no pull, so abortPull() cannot reach it.
void SaveSync::fetchSave(const RommSave &save, const QString &partPath, const QString &pullPath,
                         FetchDone done)
{
    QDir().mkpath(QFileInfo(partPath).absolutePath());
    auto *file = new QFile(partPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        delete file;
        return done(tr("Could not write the downloaded save."));
    }
    RommRequest *request = d->client ? d->client->downloadSaveContent(save.id, file) : nullptr;
    if (!request) {
        // The file is deleted, and so closed, before it is removed from the disk: some platforms
        // refuse to remove an open file. Until setParent() below, each early return has to free it
        // by hand.
        delete file;
        QFile::remove(partPath);
        return done(noDownloadRequest());
    }
    // An answer that outgrows the save would fill the disk the other saves are written to.
    request->setMaxBodyBytes(save.sizeBytes > 0 ? save.sizeBytes : kMaxSaveBytes);
    // From here the request owns the file, so the handlers below close it but do not delete it.
    file->setParent(request);
    d->fetches.insert(partPath, request);
    if (!pullPath.isEmpty()) {
        d->pullRequests.insert(pullPath, request);
        d->pullPartFiles.insert(pullPath, partPath);
    }

    connect(request, &RommRequest::failed, this,
            [this, file, partPath, done](int status, const QString &error) {
                // Only the entry in d->fetches is dropped here; those made for a pull are left to
                // finishPull() or abortPull().
                d->fetches.remove(partPath);
                file->close();
                QFile::remove(partPath);
                done(tr("Could not download the cloud save (HTTP %1): %2")
                         .arg(QString::number(status), error));
            });
    connect(request, &RommRequest::finished, this, [this, file, partPath, save, done] {
        d->fetches.remove(partPath);
        // A full disk may show only when the buffer is written out, so the flush and the file's
        // error state are both checked before closing. The size is then read from the disk.
        const bool written = file->flush() && file->error() == QFileDevice::NoError;
        file->close();
        const qint64 size = QFileInfo(partPath).size();
        // A file that reads as a zip is judged by its size alone here. Any other file must also
        // match the server's content hash, if the server gave one.
        const bool isZip = !SaveBundle::serverHashOfZip(partPath).isEmpty();
        const bool plainMismatch = !save.contentHash.isEmpty() && !isZip
                                && !matchesContentHash(partPath, save.contentHash);
        // With 8192 bytes expected, a file of 8191 is thrown away. With a size of 0, meaning none
        // is known, the length is not compared, but an empty file is still refused.
        if (!written || size == 0 || (save.sizeBytes > 0 && size != save.sizeBytes)
            || plainMismatch) {
            qCWarning(zarvoRommSaves).noquote()
                << "SaveSync: download of save" << save.id << "gave" << size << "bytes, expected"
                << save.sizeBytes << "-- discarding";
            QFile::remove(partPath);
            return done(tr("The cloud save downloaded incompletely; keeping the local save."));
        }
        done({});
    });
}

// Replaces the local save in a fixed order: back it up, download beside it, rename over it, write
// the marker. A failure before the rename leaves the local save as it was. The run comes here from
// decide() or from the user's choice in resolveConflict().
void SaveSync::takeCloudCopy(const std::shared_ptr<PullRun> &run)
{
    const QString &path = run->path;
    if (!d->client)
        return finishPull(path, KeepLocal, tr("No connection; keeping the local save."));

    // Without a local file there is nothing to preserve. With one, a failed backup stops the run,
    // since the rename would destroy the only copy.
    if (QFileInfo(path).isFile()) {
        QString error;
        const QString backup = backUpSave(path, &error);
        if (backup.isEmpty()) {
            qCWarning(zarvoRommSaves).noquote()
                << "SaveSync: could not back up" << path << "--" << error;
            if (warn(tr("Could not back up the local save (%1), so the cloud save was not loaded.")
                         .arg(error)))
                finishPull(path, KeepLocal, tr("Keeping the local save."));
            return;
        }
        qCInfo(zarvoRommSaves).noquote() << "SaveSync: previous save preserved at" << backup;
    }

    const QString partPath = path + ".tmp"_L1;
    fetchSave(run->save, partPath, path, [this, run, partPath](const QString &error) {
        const QString &path = run->path;
        if (!error.isEmpty()) {
            // Without a session there is no request to fail: nothing went wrong to warn of.
            if (error == noDownloadRequest() || warn(error))
                finishPull(path, KeepLocal, tr("Keeping the local save."));
            return;
        }
        // A bundle is the server's copy until its files are restored, and a start that finds it
        // so must restore it rather than take it for this device's save: that is recorded first.
        const bool bundle = isBundle(path);
        QString renameError;
        // For a bundle the hash of the part file is recorded first, and the rename is not tried
        // when that fails. Either failure leads into the same clean-up.
        if ((bundle && !PulledBundle::expect(path, sha1Of(partPath), &renameError))
            || !renameOver(partPath, path, &renameError)) {
            qCWarning(zarvoRommSaves).noquote()
                << "SaveSync: could not put the cloud save at" << path << "--" << renameError;
            QFile::remove(partPath);
            // The bundle never arrived, so a record left behind would make the old local file look
            // like one still to be restored.
            if (bundle && !PulledBundle::clear(path))
                qCWarning(zarvoRommSaves).noquote()
                    << "SaveSync: could not clear the restore record of" << path;
            if (warn(tr("Could not replace the local save.")))
                finishPull(path, KeepLocal, tr("Keeping the local save."));
            return;
        }
        const RommSave &save = run->save;
        // The hash is taken from the file now in place, so the save counts as unmodified until the
        // game writes to it.
        const SyncMarker marker{save.id,     save.updatedAt,  sha1Of(path),
                                run->rom.id, run->rom.name,   run->rom.fsNameNoExt,
                                run->core,   save.contentHash};
        QString markerError;
        // Only logged on failure, as the cloud save is already in place: the result stays
        // UseRemote.
        if (!writeMarker(path, marker, &markerError))
            qCWarning(zarvoRommSaves).noquote()
                << "SaveSync: could not record the sync of" << path << "--" << markerError;
        qCInfo(zarvoRommSaves).noquote()
            << "SaveSync: wrote" << QFileInfo(path).size() << "bytes to" << path
            << "and recorded marker for save" << save.id;
        finishPull(path, UseRemote,
                   tr("Loaded the cloud save from %1.").arg(describeTime(save.updatedAt)));
    });
}

// Fetches the cloud save into a backup beside the local one and records it as seen, which clears
// the way for a later upload. The local save is not changed and no upload is started here.
void SaveSync::keepLocalWithCloudBackup(const std::shared_ptr<PullRun> &run)
{
    const QString &path = run->path;
    // Shared by the ways in which no copy could be kept. No marker is written on them, so the
    // cloud save still counts as one this device has not settled.
    const auto held = [this, path] {
        if (warn(tr("A copy of the cloud save could not be kept, so it stays on the server and "
                    "your save will not replace it yet.")))
            finishPull(path, KeepLocal, tr("Keeping your local save."));
    };
    if (!d->client)
        return held();

    // The cloud copy is about to be replaced by the next upload: keep it beside the local save.
    const QString partPath = path + ".cloud.tmp"_L1;
    fetchSave(run->save, partPath, path, [this, run, partPath, held](const QString &error) {
        const QString &path = run->path;
        const QString target = unusedBackupPathFor(path);
        QString renameError;
        // The rename is not tried after a failed download. The backup name is chosen only now,
        // when the file is about to take it.
        if (!error.isEmpty() || !renameOver(partPath, target, &renameError)) {
            QFile::remove(partPath);
            qCWarning(zarvoRommSaves).noquote() << "SaveSync: could not keep the cloud save of"
                                                << path << "--" << error << renameError;
            return held();
        }
        const RommSave &save = run->save;
        // The hash is that of the cloud copy, not of the local save. With C in the cloud and L
        // here, the marker says "synced at C", so L reads as a local change made since then and
        // may go up. Recording L would make the local save look unchanged, and it would never be
        // sent.
        const SyncMarker marker{save.id,     save.updatedAt,  sha1Of(target),
                                run->rom.id, run->rom.name,   run->rom.fsNameNoExt,
                                run->core,   save.contentHash};
        QString markerError;
        // Unlike in takeCloudCopy(), a failure here is told to the user: without the marker their
        // choice is not recorded, although the copy itself was kept.
        if (!writeMarker(path, marker, &markerError)) {
            qCWarning(zarvoRommSaves).noquote()
                << "SaveSync: could not record the kept cloud save --" << markerError;
            if (warn(tr("The cloud save was kept at %1, but your save will not replace it yet.")
                         .arg(target)))
                finishPull(path, KeepLocal, tr("Keeping your local save."));
            return;
        }
        qCInfo(zarvoRommSaves).noquote()
            << "SaveSync: cloud save" << save.id << "preserved at" << target;
        finishPull(path, KeepLocal,
                   tr("Keeping your local save; the cloud save was kept at %1.").arg(target));
    });
}

} // namespace Zarvo
