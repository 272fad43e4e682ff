#pragma once

#include "romm/client/RommRecords.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace Zarvo {

class CoreResolver;
class RommClient;
struct SyncMarker;

/// Keeps one save file per game in step with the RomM server: pulls the right cloud save before
/// a game starts (asking on a conflict), pushes the save afterwards, and queues what cannot be
/// sent now. No version of a save is replaced, on the device or on the server, unless this device
/// has synced with it or keeps a copy of it. One pull or push per save path runs at a time.
/// GUI thread.
class SaveSync : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("romm/client/RommClient.h")
    Q_MOC_INCLUDE("romm/cores/CoreResolver.h")
    Q_PROPERTY(Zarvo::RommClient *client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(Zarvo::CoreResolver *coreResolver READ coreResolver WRITE setCoreResolver NOTIFY
                   coreResolverChanged)
    Q_PROPERTY(QString deviceId READ deviceId CONSTANT)

public:
    enum Resolution { NothingToDo = 0, UseRemote = 1, KeepLocal = 2, Conflict = 3 };
    Q_ENUM(Resolution)

    explicit SaveSync(QObject *parent = nullptr);
    ~SaveSync() override;

    RommClient *client() const;
    void setClient(RommClient *client);
    CoreResolver *coreResolver() const;
    void setCoreResolver(CoreResolver *resolver);
    QString deviceId() const;

    /// Answers with one pullFinished, or conflictDetected and later one pullFinished. Without a
    /// connection it answers before it returns.
    void pull(const RommRom &rom, const QString &coreName, const QString &localSramPath);
    /// The user's choice. Keeping the local save first keeps a copy of the cloud one, so that the
    /// next upload may replace it; taking the cloud one first backs the local one up.
    Q_INVOKABLE void resolveConflict(bool useRemote);
    /// No answer came: the local save is used for now and nothing is recorded, so the upload stays
    /// held and the next launch asks again. Answers with pullFinished(KeepLocal).
    Q_INVOKABLE void postponeConflict();
    /// Stops every pull under way, a held conflict included, without a signal and without
    /// touching a save or a marker.
    Q_INVOKABLE void abortPull();

    void push(const RommRom &rom, const QString &coreName, const QString &localSramPath);
    /// Only queues; for an application that is quitting or suspended.
    void pushLater(const RommRom &rom, const QString &coreName, const QString &localSramPath);
    Q_INVOKABLE void retryPendingPushes();
    Q_INVOKABLE void sweepUnsyncedSaves();

    static QString sidecarPathFor(const QString &sramPath);
    static void forgetSync(const QString &localSramPath);
    /// The game a bundle named <saves>/<platform>/<id>.zip belongs to; id -1 otherwise.
    static RommRom romFromBundlePath(const QString &bundlePath);

signals:
    void pullFinished(Zarvo::SaveSync::Resolution resolution, const QString &message);
    void conflictDetected(const QString &remoteDescription, const QString &localDescription);
    /// `message` is for the player, empty when there is nothing to tell; `unchanged`: the server
    /// already holds the save as it is, so there was nothing to send.
    void pushFinished(bool uploaded, const QString &message, bool unchanged);
    void warning(const QString &message);
    void clientChanged();
    void coreResolverChanged();

private:
    struct Private;
    struct PullRun;
    struct PushRun;
    using FetchDone = std::function<void(const QString &error)>;

    QString pendingQueuePath() const;
    void queuePendingPush(const RommRom &rom, const QString &coreName,
                          const QString &localSramPath);
    void clearPendingPush(const QString &localSramPath);
    bool uploadIfLocalIsAhead(const RommRom &rom, const QString &coreName,
                              const QString &localSramPath, const QString &why,
                              const SyncMarker &marker);

    void runExclusive(const QString &path, bool isPull, std::function<void()> operation);
    void release(const QString &path);

    void startPull(const std::shared_ptr<PullRun> &run);
    void decide(const std::shared_ptr<PullRun> &run, const QByteArray &body);
    /// Emits warning; false when the holder deleted the sync from its handler, which then must
    /// not be touched again.
    bool warn(const QString &message);
    /// As warn, and the push's failure is then reported with `cause`.
    bool warn(const std::shared_ptr<PushRun> &run, const QString &cause);
    void finishPull(const QString &path, Resolution resolution, const QString &message);
    void holdConflict(const std::shared_ptr<PullRun> &run);
    /// Whether the cloud save holds exactly what the marker of `path` says was synced; `failure`
    /// is set instead when the cloud save could not be fetched, and then neither answer holds.
    void confirmSynced(const RommSave &save, const QString &path, bool forPull,
                       std::function<void(const QString &failure, bool synced)> done);
    void takeCloudCopy(const std::shared_ptr<PullRun> &run);
    void keepLocalWithCloudBackup(const std::shared_ptr<PullRun> &run);
    void fetchSave(const RommSave &save, const QString &partPath, const QString &pullPath,
                   FetchDone done);

    void startPush(const std::shared_ptr<PushRun> &run);
    void checkBeforeUpload(const std::shared_ptr<PushRun> &run, const QByteArray &listing);
    void sendUpload(const std::shared_ptr<PushRun> &run);
    void finishPush(const std::shared_ptr<PushRun> &run, bool uploaded, const QString &message,
                    bool unchanged = false);
    bool tagMatchesCore(const QString &emulator, const QString &coreName) const;

    std::unique_ptr<Private> d;
};

} // namespace Zarvo
