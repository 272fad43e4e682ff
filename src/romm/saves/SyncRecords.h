#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// The records save sync keeps beside the saves: a marker per save of the last state this device
// and the server agreed on, the queue of uploads still to make, and the backups of saves that were
// replaced. Read from disk on every use; GUI thread.

namespace Zarvo {

struct SyncMarker
{
    qint64 saveId = -1;
    QDateTime savedUpdatedAt;
    QString savedSha1;
    qint64 romId = -1;
    QString romName;
    QString fsNameNoExt;
    QString core;
    /// The server's content hash of that save; empty in markers written before it was kept.
    QString savedContentHash;

    /// The marker names a server save and the local content of that moment.
    bool recordsSync() const { return saveId >= 0 && !savedSha1.isEmpty(); }
    /// The local save still holds what was synced.
    bool isUnchanged(const QString &localSha1) const
    {
        return recordsSync() && savedSha1 == localSha1;
    }
};

/// One upload still to make; `sramPath` identifies it.
struct PendingPush
{
    qint64 romId = -1;
    QString romName;
    QString fsNameNoExt;
    QString core;
    QString sramPath;
};

QString markerPathFor(const QString &savePath);
/// A missing, unreadable or garbled marker reads as one that records nothing.
SyncMarker readMarker(const QString &savePath);
[[nodiscard]] bool writeMarker(const QString &savePath, const SyncMarker &marker,
                               QString *error = nullptr);

/// Lower-case hexadecimal SHA-1 of the file; empty when it cannot be read.
QString sha1Of(const QString &path);

/// Whole seconds, as the marker stores times: an invalid time is earlier than any valid one.
bool isLaterInWholeSeconds(const QDateTime &a, const QDateTime &b);

/// The queue in order; a missing, unreadable or garbled file is an empty queue.
QList<PendingPush> readPendingPushes(const QString &queuePath);
/// Puts `entry` at the end of the queue, replacing an earlier entry for the same save. False, with
/// the file left as it is, when the queue is there but cannot be read.
[[nodiscard]] bool queuePendingPush(const QString &queuePath, const PendingPush &entry);
/// Removes the save's entry; the file goes with the last entry. False, with the file left as it
/// is, when the queue cannot be read.
[[nodiscard]] bool clearPendingPush(const QString &queuePath, const QString &sramPath);

/// A backup name beside `savePath` that no file has yet.
QString unusedBackupPathFor(const QString &savePath);
/// Copies `savePath` to a backup of its own beside it, never over an earlier one. Answers the
/// backup's path, or empty (with the reason in `error`) when no copy could be made.
QString backUpSave(const QString &savePath, QString *error);

} // namespace Zarvo
