#pragma once

#include "romm/saves/SyncRecords.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

// What save sync does, decided from facts alone; the I/O that gathers them and acts lives in
// SaveSync. The rule behind every answer: no version of a save is replaced unless this device
// has synced with it or keeps a copy of it.

namespace Zarvo {

/// The cloud save a pull settled on, as far as the decisions need it.
struct CloudSaveFacts
{
    qint64 id = -1;
    QDateTime updatedAt;
    /// The cloud copy's content hash matches the local file.
    bool identicalToLocal = false;
    /// The server gave a content hash, so a difference is known.
    bool hashKnown = false;
    QString contentHash;
};

enum class PullAction {
    TakeCloud,         ///< back the local save up and download the cloud copy
    AlreadyUpToDate,   ///< nothing to do
    RecordIdentical,   ///< the two copies are the same: write the marker
    UploadLocal,       ///< the server still has what this device last synced; send the newer save
    ConfirmThenUpload, ///< as UploadLocal, once the cloud copy proves to be what was synced
    AskUser,           ///< both changed: hold a conflict
};

/// The marker, unless the server no longer lists its save or it names another game: then it
/// counts as never synced.
SyncMarker markerThatStillHolds(const SyncMarker &marker, qint64 romId,
                                const QSet<qint64> &listedSaveIds);

PullAction decidePull(bool localExists, const SyncMarker &marker, const QString &localSha1,
                      const CloudSaveFacts &cloud);

/// The server save that an upload under the same name would replace.
struct ReplacedSaveFacts
{
    qint64 id = -1;
    QDateTime updatedAt;
    bool identicalToLocal = false;
    bool hashKnown = false;
    /// Written by another emulator, so a pull never offers it.
    bool skippedByPull = false;
    QString contentHash;
};

enum class UploadGuard {
    Upload,            ///< nothing unseen is replaced
    ConfirmThenUpload, ///< as Upload, once the replaced save proves to be what was synced
    BackUpThenUpload,  ///< keep a copy of the replaced save first
    Hold,              ///< stay queued and warn: the next launch asks
};

UploadGuard guardUpload(const std::optional<ReplacedSaveFacts> &replaced, const SyncMarker &marker);

/// Times agree only to the second, so another device's save written within the second of this
/// device's sync looks like the synced one. Its content then decides.
bool isWithinTheSyncedSecond(const QDateTime &cloudTime, bool identical, bool hashKnown,
                             const SyncMarker &marker);

/// The server's hash of its save is the one the marker kept at the sync: the save is the synced
/// one, with no download to prove it.
bool hashShowsSynced(const QString &contentHash, const SyncMarker &marker);

/// The server's hash of its save is known and is not the one the marker kept at the sync: the
/// save is not the synced one, whatever the times say.
bool hashShowsUnsynced(const QString &contentHash, const SyncMarker &marker);

/// The name under which the server stores an upload named `fileName`.
QString storedSaveName(const QString &fileName);

} // namespace Zarvo
