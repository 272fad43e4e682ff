#pragma once

#include "romm/client/RommClient.h"
#include "romm/client/RommRequest.h"
#include "romm/cores/CoreResolver.h"
#include "romm/saves/SaveSync.h"
#include "romm/saves/SyncRecords.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <functional>

namespace Zarvo {

/// One pull from its request to its answer.
struct SaveSync::PullRun
{
    RommRom rom;
    QString core;
    QString path;
    RommSave save;
};

/// One push from reading the save to the server's answer.
struct SaveSync::PushRun
{
    RommRom rom;
    QString core;
    QString path;
    QByteArray bytes;
    QString sha1;
    QString uploadName;
    /// Why it failed, when a warning said so; shown with the failure.
    QString cause;
};

struct SaveSync::Private
{
    struct Waiting
    {
        bool isPull = false;
        std::function<void()> operation;
    };

    QPointer<RommClient> client;
    QPointer<CoreResolver> coreResolver;
    QString deviceId;
    bool waitingForAuth = false;
    /// Saves a replay of the queue has sent and that have not answered yet: a replay asked for
    /// again meanwhile leaves them alone.
    QSet<QString> replaying;

    /// The pull waiting for the user's answer; none while `conflict` is null.
    std::shared_ptr<PullRun> conflict;
    /// Save paths with an operation under way, and what waits behind it.
    QHash<QString, QList<Waiting>> busyPaths;
    /// Requests of pulls under way, by save path, for abortPull.
    QHash<QString, QPointer<RommRequest>> pullRequests;
    /// Download files of pulls under way, by save path.
    QHash<QString, QString> pullPartFiles;
    /// Every download under way, pull or push, by the file it writes: a sync that goes stops
    /// them and removes what they had written.
    QHash<QString, QPointer<RommRequest>> fetches;
};

/// "Cloud save · 8.00 KiB · mgba · 2 hours ago (17 Aug 2026 20:43)"
QString describeSave(const QString &lead, qint64 sizeBytes, const QDateTime &when,
                     const QString &emulator);
QString describeTime(const QDateTime &when);
/// The cloud copy's content hash against a local file, in both of the server's forms.
bool matchesContentHash(const QString &path, const QString &contentHash);

} // namespace Zarvo
