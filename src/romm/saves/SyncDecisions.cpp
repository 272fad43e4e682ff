/*
 * Compares a marker, which records the last sync, with facts about a server save, and answers what
 * a pull or an upload may do; nothing here reads a file or calls the server. Both decisions rest
 * on the same tests: which save the marker names, whether the server's time is later in whole
 * seconds, and what the content hashes prove. The two hash tests both answer false when either
 * hash is empty, so a missing hash proves nothing and the decision falls back on times.
 */
#include "romm/saves/SyncDecisions.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace Zarvo {

SyncMarker markerThatStillHolds(const SyncMarker &marker, qint64 romId,
                                const QSet<qint64> &listedSaveIds)
{
    const bool otherGame = marker.romId >= 0 && marker.romId != romId;
    const bool gone = marker.saveId >= 0 && !listedSaveIds.contains(marker.saveId);
    return otherGame || gone ? SyncMarker{} : marker;
}

PullAction decidePull(bool localExists, const SyncMarker &marker, const QString &localSha1,
                      const CloudSaveFacts &cloud)
{
    if (!localExists)
        return PullAction::TakeCloud;
    // The empty check matters because `sha1Of` gives an empty string for an unreadable file:
    // without it, an empty marker would match and count as unchanged.
    const bool localUnchanged = !marker.savedSha1.isEmpty() && marker.savedSha1 == localSha1;
    const bool cloudIsLater = isLaterInWholeSeconds(cloud.updatedAt, marker.savedUpdatedAt);
    // Unchanged locally, yet the server's copy differs, and its hash is not the kept one: it
    // changed within the synced second. One from an earlier second is older than what this device
    // holds.
    const bool cloudDiffers =
        isWithinTheSyncedSecond(cloud.updatedAt, cloud.identicalToLocal, cloud.hashKnown, marker)
        && !hashShowsSynced(cloud.contentHash, marker);
    // Times come from clocks that may disagree or step back; a hash that is not the one kept at
    // the sync proves the slot holds a save this device never saw, whatever its time says.
    const bool notTheSyncedSave = marker.saveId == cloud.id && !cloud.identicalToLocal
                               && hashShowsUnsynced(cloud.contentHash, marker);
    if (localUnchanged && !cloudIsLater && !cloudDiffers && !notTheSyncedSave)
        return PullAction::AlreadyUpToDate;
    // The local bytes are those of the last sync, so replacing them loses nothing new, even if the
    // cloud save has another id than the marker's.
    if (localUnchanged && marker.saveId >= 0)
        return PullAction::TakeCloud;
    if (cloud.identicalToLocal)
        return PullAction::RecordIdentical;
    // The local save has changed since the sync, or the marker records none. Where `cloudDiffers`
    // is still true here, at least one hash is empty: two known, different hashes would have set
    // `notTheSyncedSave`.
    if (marker.recordsSync() && marker.saveId == cloud.id && !cloudIsLater && !notTheSyncedSave)
        return cloudDiffers ? PullAction::ConfirmThenUpload : PullAction::UploadLocal;
    return PullAction::AskUser;
}

UploadGuard guardUpload(const std::optional<ReplacedSaveFacts> &replaced, const SyncMarker &marker)
{
    if (!replaced || replaced->identicalToLocal)
        return UploadGuard::Upload;
    const bool lastSynced = marker.recordsSync() && marker.saveId == replaced->id
                         && !isLaterInWholeSeconds(replaced->updatedAt, marker.savedUpdatedAt)
                         && !hashShowsUnsynced(replaced->contentHash, marker);
    if (lastSynced)
        return isWithinTheSyncedSecond(replaced->updatedAt, replaced->identicalToLocal,
                                       replaced->hashKnown, marker)
                    && !hashShowsSynced(replaced->contentHash, marker)
                 ? UploadGuard::ConfirmThenUpload
                 : UploadGuard::Upload;
    // The replaced save is not known to be the synced one. A pull never offers a skipped save, so
    // holding for a question would not settle it; a backup does.
    return replaced->skippedByPull ? UploadGuard::BackUpThenUpload : UploadGuard::Hold;
}

bool isWithinTheSyncedSecond(const QDateTime &cloudTime, bool identical, bool hashKnown,
                             const SyncMarker &marker)
{
    // Validity is checked first because two invalid times could otherwise compare equal.
    return hashKnown && !identical && cloudTime.isValid() && marker.savedUpdatedAt.isValid()
        && cloudTime.toSecsSinceEpoch() == marker.savedUpdatedAt.toSecsSinceEpoch();
}

bool hashShowsSynced(const QString &contentHash, const SyncMarker &marker)
{
    return !contentHash.isEmpty() && !marker.savedContentHash.isEmpty()
        && contentHash.compare(marker.savedContentHash, Qt::CaseInsensitive) == 0;
}

bool hashShowsUnsynced(const QString &contentHash, const SyncMarker &marker)
{
    // Not the negation of `hashShowsSynced`: with either hash empty, both are false.
    return !contentHash.isEmpty() && !marker.savedContentHash.isEmpty()
        && contentHash.compare(marker.savedContentHash, Qt::CaseInsensitive) != 0;
}

QString storedSaveName(const QString &fileName)
{
    QString name = fileName.mid(fileName.lastIndexOf(u'/') + 1);
    // Some characters are dropped and others become dashes: "saves/Game: A?.srm" gives "Game-
    // A.srm". Without a slash, `lastIndexOf` gives -1 and the whole name is kept.
    name.remove(QRegularExpression(u"[*?\"<>+]"_s));
    for (QChar &character : name) {
        if (character == u'\\' || character == u':' || character == u'|')
            character = u'-';
    }
    return name;
}

} // namespace Zarvo
