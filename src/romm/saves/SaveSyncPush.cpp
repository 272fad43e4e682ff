/*
 * Sends local saves to the server without overwriting anything there that this device has not
 * seen. push() claims the save path, startPush() fingerprints and queues the save,
 * checkBeforeUpload() looks at what the upload would replace, and sendUpload() sends the bytes and
 * records the sync. The queue entry is written before any request and cleared after a confirmed
 * upload, so failed and held uploads stay queued. retryPendingPushes() replays that queue, after
 * sweepUnsyncedSaves() has added changed saves that were missed. A shared PushRun carries the
 * bytes and their hash through the callbacks to finishPush().
 */
#include "romm/saves/SaveSync.h"

#include "romm/saves/PulledBundle.h"
#include "romm/saves/SaveSyncPrivate.h"
#include "romm/saves/SyncDecisions.h"
#include "support/Files.h"
#include "support/LogCategories.h"
#include "support/PlatformHelper.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// The name decides which save the server replaces, so it comes from the game where possible and
// from the local file only as a last resort. With both game names empty, "Game.v1.SRM" becomes
// "Game.v1.srm": completeBaseName() cuts at the last dot only.
QString uploadNameFor(const RommRom &rom, const QString &path)
{
    const QFileInfo info(path);
    QString base = rom.fsNameNoExt;
    if (base.isEmpty())
        base = rom.name;
    if (base.isEmpty())
        base = info.completeBaseName();
    return base + u'.' + info.suffix().toLower();
}

} // namespace

// Pushes to one path run one at a time, and behind a pull that holds it. The `false` marks this as
// no pull, so abortPull() does not drop it while it waits.
void SaveSync::push(const RommRom &rom, const QString &coreName, const QString &localSramPath)
{
    if (rom.id < 0) {
        // A sideloaded game has no place on the server.
        clearPendingPush(localSramPath);
        emit pushFinished(false, tr("This game is only on this device; its save is not uploaded."),
                          false);
        return;
    }
    auto run = std::make_shared<PushRun>(PushRun{rom, coreName, localSramPath, {}, {}, {}});
    runExclusive(localSramPath, false, [this, run] { startPush(run); });
}

// Keeps the cause in the run before warning, so that finishPush() can add it to its message. The
// result has the same meaning as that of the plain warn(): go on only when it is true.
bool SaveSync::warn(const std::shared_ptr<PushRun> &run, const QString &cause)
{
    run->cause = cause;
    return warn(cause);
}

// Each push that has claimed its path ends here. The cause of a warning is appended, giving for
// example "Upload failed; it will be retried later." followed by the HTTP error. An unchanged save
// comes with an empty message and is not logged as a failure.
void SaveSync::finishPush(const std::shared_ptr<PushRun> &run, bool uploaded, const QString &said,
                          bool unchanged)
{
    const QString message = run->cause.isEmpty() ? said : said + u' ' + run->cause;
    // Removed before the signal, so a handler that asks for another replay can have this save sent
    // again.
    d->replaying.remove(run->path);
    if (uploaded)
        qCInfo(zarvoRommSaves).noquote()
            << "SaveSync: uploaded" << run->path << "for rom" << run->rom.id;
    else if (!message.isEmpty())
        qCWarning(zarvoRommSaves).noquote() << "SaveSync: the save" << run->path << "for rom"
                                            << run->rom.id << "was not uploaded:" << message;
    const QPointer<SaveSync> alive(this);
    emit pushFinished(uploaded, message, unchanged);
    if (alive)
        release(run->path);
}

// The order of the checks decides what stays queued. The first returns come before
// queuePendingPush() and add nothing; those after it leave the entry for a later retry.
void SaveSync::startPush(const std::shared_ptr<PushRun> &run)
{
    const QString &path = run->path;
    if (!QFileInfo(path).isFile())
        return finishPush(run, false, tr("No local save to upload."));
    // The server's own copy, whose files the next start of the game restores; its queued upload
    // waits for the bundle that start packs.
    if (PulledBundle::awaitsRestore(path))
        return finishPush(run, false,
                          tr("The cloud save is still to be restored; nothing uploaded."));

    QString readError;
    const auto bytes = readFile(path, &readError);
    // The fingerprint of exactly the bytes that go up, so a save changed meanwhile is seen later.
    run->sha1 = bytes ? QString::fromLatin1(
                    QCryptographicHash::hash(*bytes, QCryptographicHash::Sha1).toHex())
                      : sha1Of(path);
    const SyncMarker marker = readMarker(path);
    // The save is as it was at its last sync, perhaps because the game wrote the same bytes again.
    // An older queue entry has then nothing left to send and is dropped.
    if (marker.isUnchanged(run->sha1)) {
        clearPendingPush(path);
        // Nothing went wrong, so there is nothing to tell the player.
        qCInfo(zarvoRommSaves).noquote()
            << "SaveSync: the save" << path << "is unchanged since its sync; "
            << "nothing to upload";
        return finishPush(run, false, QString(), true);
    }

    // Queued before anything is sent: quitting mid-upload must not lose the upload.
    queuePendingPush(run->rom, run->core, path);
    // Checked after queueing on purpose: without a connection the save still gets its entry, and
    // the same goes for a file that cannot be read just now.
    if (!d->client)
        return finishPush(run, false, tr("No RomM connection."));
    if (!bytes)
        return finishPush(run, false, tr("Could not read the local save."));
    // These bytes are what goes up, however long the checks take and whatever the game writes to
    // the file meanwhile. They belong to run->sha1.
    run->bytes = *bytes;
    run->uploadName = uploadNameFor(run->rom, path);

    // The server replaces a save of the same name in place and keeps no history, so first see
    // what an upload would replace.
    RommRequest *listing = d->client->getSaves(run->rom.id);
    if (!listing)
        return finishPush(run, false, tr("Could not start the upload."));
    // An upload made without knowing what it replaces could destroy a save, so a failed listing
    // ends the push. The queue entry remains.
    connect(listing, &RommRequest::failed, this, [this, run](int status, const QString &error) {
        if (warn(run, tr("Could not check the cloud saves before uploading (HTTP %1): %2")
                          .arg(QString::number(status), error)))
            finishPush(run, false, tr("Upload failed; it will be retried later."));
    });
    connect(listing, &RommRequest::finished, this,
            [this, run](const QByteArray &body) { checkBeforeUpload(run, body); });
}

// Looks for a save of the same stored name and lets guardUpload() decide: send, compare first,
// hold, or back up first. Saves under other names do not matter here, since this upload does not
// replace them.
void SaveSync::checkBeforeUpload(const std::shared_ptr<PushRun> &run, const QByteArray &listing)
{
    if (!QJsonDocument::fromJson(listing).isArray()) {
        if (warn(run,
                 tr("Could not check the cloud saves before uploading: the server's answer was "
                    "not a list of saves.")))
            finishPush(run, false, tr("Upload failed; it will be retried later."));
        return;
    }

    // The listing shows names as the server stores them, so the upload name is converted before it
    // is compared.
    const QString storedName = storedSaveName(run->uploadName);
    std::optional<RommSave> replaced;
    for (const RommSave &save : parseSaveList(listing, nullptr)) {
        if ((save.romId < 0 || save.romId == run->rom.id) && save.fileName == storedName)
            replaced = save;
    }

    // Stays empty when the upload replaces nothing, which guardUpload() can tell apart from a save
    // with unknown properties.
    std::optional<ReplacedSaveFacts> facts;
    if (replaced) {
        const QString localMd5 = QString::fromLatin1(
            QCryptographicHash::hash(run->bytes, QCryptographicHash::Md5).toHex());
        // The server's hash may be the MD5 of the plain bytes or the form that
        // matchesContentHash() also knows. Without a hash the saves do not count as identical.
        const bool identical = !replaced->contentHash.isEmpty()
                            && (replaced->contentHash.compare(localMd5, Qt::CaseInsensitive) == 0
                                || matchesContentHash(run->path, replaced->contentHash));
        // An untagged save does not count as another emulator's, in line with decide(), which
        // accepts it as a candidate.
        const bool otherEmulator =
            !replaced->emulator.isEmpty() && !tagMatchesCore(replaced->emulator, run->core);
        facts = ReplacedSaveFacts{replaced->id,  replaced->updatedAt,
                                  identical,     !replaced->contentHash.isEmpty(),
                                  otherEmulator, replaced->contentHash};
    }

    // Ends the push without touching the marker or the queue, so the save remains to be sent once
    // the conflict is settled. The id is copied because the callback below outlives `replaced`; -1
    // stands for no save.
    const auto hold = [this, run, id = replaced ? replaced->id : -1] {
        qCWarning(zarvoRommSaves).noquote()
            << "SaveSync: holding the upload of" << run->path << "-- the server's save" << id
            << "is one this device has not synced with";
        if (warn(run,
                 tr("The server has a save of this game that this device has not seen, so yours "
                    "was not uploaded. You will be asked which one to keep the next time you "
                    "play.")))
            finishPush(run, false, tr("Upload held until you choose which save to keep."));
    };
    // The marker is read again rather than carried over from startPush(), so the decision rests on
    // what is recorded now that the listing has come in.
    switch (guardUpload(facts, readMarker(run->path))) {
    case UploadGuard::Upload:
        return sendUpload(run);
    case UploadGuard::ConfirmThenUpload:
        // The bytes on the server are compared with those of the last sync. If they agree, the
        // upload replaces only what this device already had; if not, someone else's progress may
        // be there and the upload is held.
        return confirmSynced(
            *replaced, run->path, false, [this, run, hold](const QString &failure, bool synced) {
                // A check that could not be made proves nothing either way: the upload waits.
                if (!failure.isEmpty()) {
                    if (warn(run, failure))
                        finishPush(run, false, tr("Upload failed; it will be retried later."));
                    return;
                }
                if (synced)
                    sendUpload(run);
                else
                    hold();
            });
    case UploadGuard::Hold:
        return hold();
    case UploadGuard::BackUpThenUpload:
        break;
    }

    // Another emulator's save under the same name: a pull never offers it, so keep it here.
    const QString partPath = run->path + ".cloud.tmp"_L1;
    // The empty pull path keeps abortPull() away from this download. The upload starts only from
    // the callback, once the copy has its final name.
    fetchSave(*replaced, partPath, {},
              [this, run, partPath, id = replaced->id](const QString &error) {
                  const QString backup = unusedBackupPathFor(run->path);
                  // If the copy could not be fetched or renamed, nothing is sent, since the upload
                  // would replace the only one.
                  if (!error.isEmpty() || !renameOver(partPath, backup)) {
                      QFile::remove(partPath);
                      if (warn(run, tr("Could not keep a copy of another emulator's cloud save, so "
                                       "yours was not uploaded.")))
                          finishPush(run, false, tr("Upload failed; it will be retried later."));
                      return;
                  }
                  qCInfo(zarvoRommSaves).noquote()
                      << "SaveSync: another emulator's save" << id << "preserved at" << backup;
                  sendUpload(run);
              });
}

// Reached once nothing on the server would be lost. The client is tested again, as it may have
// gone while the listing or a download was under way.
void SaveSync::sendUpload(const std::shared_ptr<PushRun> &run)
{
    const RommRom &rom = run->rom;
    qCInfo(zarvoRommSaves).noquote()
        << "SaveSync: uploading" << run->bytes.size() << "bytes as" << run->uploadName << "for rom"
        << rom.id << "tagged" << run->core
        << (d->deviceId.isEmpty() ? "(no paired device_id)" : "");
    RommRequest *request = d->client ? d->client->uploadSave(rom.id, run->core, run->uploadName,
                                                             run->bytes, d->deviceId, true)
                                     : nullptr;
    if (!request)
        return finishPush(run, false, tr("Could not start the upload."));

    connect(request, &RommRequest::failed, this, [this, run](int status, const QString &error) {
        if (warn(run,
                 tr("Could not upload the save (HTTP %1): %2").arg(QString::number(status), error)))
            finishPush(run, false, tr("Upload failed; it will be retried later."));
    });
    connect(request, &RommRequest::finished, this, [this, run](const QByteArray &body) {
        const QJsonDocument answer = QJsonDocument::fromJson(body);
        const RommSave saved = answer.isObject() ? parseSave(answer.object(), nullptr) : RommSave();
        // A successful HTTP status is not enough: without a save id there is nothing to record the
        // sync against. The push counts as failed and its queue entry stays.
        if (saved.id < 0) {
            qCWarning(zarvoRommSaves)
                << "SaveSync: the server's answer to the upload named no save";
            if (warn(run, tr("The server did not confirm the upload; it will be retried later.")))
                finishPush(run, false, tr("Upload failed; it will be retried later."));
            return;
        }
        const RommRom &rom = run->rom;
        // If the answer has no valid time, this device's clock in UTC stands in, so the marker
        // still gets a time.
        const QDateTime when =
            saved.updatedAt.isValid() ? saved.updatedAt : QDateTime::currentDateTimeUtc();
        QString error;
        // Records the hash of the bytes that were sent, not of the file as it is now. If A was
        // sent and the game has since written B, the marker holds A, the entry stays queued, and
        // the next replay sees B as changed and sends it.
        if (!writeMarker(run->path,
                         {saved.id, when, run->sha1, rom.id, rom.name, rom.fsNameNoExt, run->core,
                          saved.contentHash},
                         &error))
            qCWarning(zarvoRommSaves).noquote()
                << "SaveSync: could not record the upload of" << run->path << "--" << error;
        // A save that changed while it was sent still has to go up.
        if (sha1Of(run->path) == run->sha1)
            clearPendingPush(run->path);
        finishPush(run, true, tr("Save uploaded to RomM."));
    });
}

// Only queues; retryPendingPushes() does the sending. A save unchanged since its last sync is left
// out, which keeps repeated autosaves of the same bytes from causing uploads.
void SaveSync::pushLater(const RommRom &rom, const QString &coreName, const QString &localSramPath)
{
    if (rom.id < 0 || !QFileInfo(localSramPath).isFile())
        return;
    if (readMarker(localSramPath).isUnchanged(sha1Of(localSramPath)))
        return;
    // Autosaves during play come here as well as the last save at quitting.
    qCInfo(zarvoRommSaves).noquote()
        << "SaveSync: queueing" << localSramPath << "for a later upload";
    queuePendingPush(rom, coreName, localSramPath);
}

// Returns whether a push was asked for, not whether it succeeded. The caller passes the marker it
// has already checked against the server's list; startPush() later reads the stored one for
// itself.
bool SaveSync::uploadIfLocalIsAhead(const RommRom &rom, const QString &coreName,
                                    const QString &localSramPath, const QString &why,
                                    const SyncMarker &marker)
{
    if (!QFileInfo(localSramPath).isFile() || marker.isUnchanged(sha1Of(localSramPath)))
        return false;
    qCInfo(zarvoRommSaves).noquote()
        << "SaveSync: local save is ahead --" << why << "-- uploading" << localSramPath;
    push(rom, coreName, localSramPath);
    return true;
}

// Replays the queue, or waits for a session that can write. It may be called again while uploads
// are under way: d->replaying keeps those from being started twice.
void SaveSync::retryPendingPushes()
{
    if (!d->client)
        return;
    RommSession *session = d->client->session();
    if (session && !session->canWrite()) {
        // However often this is called while the session cannot write, one connection is made.
        if (!d->waitingForAuth) {
            d->waitingForAuth = true;
            // Held in a shared pointer because the lambda needs its own connection in order to cut
            // it, and that exists only after connect() has returned.
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection = connect(session, &RommSession::canWriteChanged, this, [this, connection] {
                // Looked up anew, as the client or its session may have been replaced or lost
                // since the connection was made.
                RommSession *now = d->client ? d->client->session() : nullptr;
                if (!now || !now->canWrite())
                    return;
                // Disconnected and reset before the replay, so that if writing is lost again a
                // later call can set up a new wait.
                disconnect(*connection);
                d->waitingForAuth = false;
                retryPendingPushes();
            });
        }
        qCInfo(zarvoRommSaves)
            << "SaveSync: queued uploads held until the session can write (needs cookies and a "
               "CSRF token)";
        return;
    }

    // Runs before the queue is read, so that the saves it finds are sent in this same replay.
    sweepUnsyncedSaves();
    if (!QFile::exists(pendingQueuePath()))
        return;
    // An answer may come before push() returns, and its holder may delete the sync there.
    const QPointer<SaveSync> alive(this);
    for (const PendingPush &entry : readPendingPushes(pendingQueuePath())) {
        if (!alive)
            return;
        RommRom rom;
        rom.id = entry.romId;
        rom.name = entry.romName;
        rom.fsNameNoExt = entry.fsNameNoExt;
        if (d->replaying.contains(entry.sramPath))
            continue;
        if (rom.id >= 0 && !entry.sramPath.isEmpty() && QFileInfo(entry.sramPath).isFile()) {
            qCInfo(zarvoRommSaves) << "SaveSync: retrying queued upload for rom" << rom.id;
            // Marked before push(), which may finish before it returns. In the other order
            // finishPush() would remove the path first, the insert would follow, and later replays
            // would skip this save.
            d->replaying.insert(entry.sramPath);
            push(rom, entry.core, entry.sramPath);
        } else {
            // An entry with no game, no path or no file can never be sent, so it is dropped
            // instead of being tried at each replay.
            clearPendingPush(entry.sramPath);
        }
    }
}

// Finds saves that changed without being queued, for instance because the program ended before it
// could do so. It compares files with their markers and adds queue entries, but sends nothing
// itself.
void SaveSync::sweepUnsyncedSaves()
{
    const QString savesDir = PlatformHelper().getSavesDirectory();
    QDirIterator it(savesDir, {u"*.srm"_s, u"*.zip"_s}, QDir::Files, QDirIterator::Subdirectories);
    int queued = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        // Looks only at the first part of the path below the saves directory: ".old/a.srm" is
        // skipped, while "gba/a.srm" goes on.
        if (QDir(savesDir).relativeFilePath(path).split(u'/').front().startsWith(u'.'))
            continue;
        // Not a save of this device's but the server's, still to be restored.
        if (PulledBundle::awaitsRestore(path))
            continue;
        const SyncMarker marker = readMarker(path);
        RommRom rom;
        QString core;
        bool fromPath = false;
        // Without a marker, the path is the one source for the game, and a path that yields no id
        // is left alone. The core may stay empty here when there is no resolver.
        if (marker.saveId < 0) {
            rom = romFromBundlePath(path);
            if (rom.id < 0)
                continue;
            core = d->coreResolver ? d->coreResolver->coreForPlatform(rom.platformSlug) : QString();
            fromPath = true;
        } else {
            // With a marker, the hash tells whether the file changed since the sync. The game and
            // core come from the marker too, so the upload carries the same names and tag as
            // before.
            if (marker.romId < 0 || sha1Of(path) == marker.savedSha1)
                continue;
            rom.id = marker.romId;
            rom.name = marker.romName;
            rom.fsNameNoExt = marker.fsNameNoExt;
            core = marker.core;
        }
        qCInfo(zarvoRommSaves).noquote()
            << "SaveSync: found an unsynced save for rom" << rom.id << "--" << path
            << (fromPath ? "(no sidecar; read from its path)" : "");
        queuePendingPush(rom, core, path);
        ++queued;
    }
    if (queued > 0)
        qCInfo(zarvoRommSaves) << "SaveSync: queued" << queued
                               << "save(s) that were never uploaded";
}

} // namespace Zarvo
