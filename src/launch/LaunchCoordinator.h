#pragma once

#include "romm/client/RommRecords.h"
#include "support/Failure.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

// Takes one game id to a running core inside the game view, and back: looks the game up, installs
// its core, data files and BIOS files, puts the game file on the device, pulls the cloud save and
// starts the core; at the end of the session writes, packs and uploads the save. One run at a time;
// every step is driven by a component's signal and checks that it still belongs to the run.
// GUI thread.

namespace Zarvo {

class CoreDownloader;
class CoreResolver;
class GameView;
class LocalLibrary;
class NetworkStatus;
class RomCache;
class RommClient;
class SaveSync;
class ServerReachability;
class SramManager;

class LaunchCoordinator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("romm/client/RommClient.h")
    Q_MOC_INCLUDE("romm/content/RomCache.h")
    Q_MOC_INCLUDE("romm/cores/CoreResolver.h")
    Q_MOC_INCLUDE("romm/cores/CoreDownloader.h")
    Q_MOC_INCLUDE("emulation/GameView.h")
    Q_MOC_INCLUDE("emulation/SramManager.h")
    Q_MOC_INCLUDE("romm/saves/SaveSync.h")
    Q_MOC_INCLUDE("romm/content/LocalLibrary.h")
    Q_MOC_INCLUDE("romm/client/NetworkStatus.h")
    Q_MOC_INCLUDE("romm/client/ServerReachability.h")
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool indeterminate READ isIndeterminate NOTIFY progressChanged)
    Q_PROPERTY(bool cancellable READ isCancellable NOTIFY stateChanged)
    Q_PROPERTY(QString romName READ romName NOTIFY romNameChanged)
    Q_PROPERTY(qlonglong romId READ romId NOTIFY romInfoChanged)
    Q_PROPERTY(QString platformName READ platformName NOTIFY romInfoChanged)
    Q_PROPERTY(QString coverPath READ coverPath NOTIFY romInfoChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY romInfoChanged)
    Q_PROPERTY(bool prefetching READ isPrefetching NOTIFY stateChanged)
    Q_PROPERTY(qlonglong bytesReceived READ bytesReceived NOTIFY progressChanged)
    Q_PROPERTY(qlonglong bytesTotal READ bytesTotal NOTIFY progressChanged)
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY failed)
    Q_PROPERTY(QString errorDetail READ errorDetail NOTIFY failed)
    Q_PROPERTY(FailureAction failureAction READ failureAction NOTIFY failed)
    Q_PROPERTY(Zarvo::RommClient *client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(Zarvo::RomCache *cache READ cache WRITE setCache NOTIFY cacheChanged)
    Q_PROPERTY(Zarvo::CoreResolver *coreResolver READ coreResolver WRITE setCoreResolver NOTIFY
                   coreResolverChanged)
    Q_PROPERTY(Zarvo::CoreDownloader *coreDownloader READ coreDownloader WRITE setCoreDownloader
                   NOTIFY coreDownloaderChanged)
    Q_PROPERTY(Zarvo::GameView *gameView READ gameView WRITE setGameView NOTIFY gameViewChanged)
    Q_PROPERTY(Zarvo::SramManager *sramManager READ sramManager WRITE setSramManager NOTIFY
                   sramManagerChanged)
    Q_PROPERTY(Zarvo::SaveSync *saveSync READ saveSync WRITE setSaveSync NOTIFY saveSyncChanged)
    Q_PROPERTY(Zarvo::LocalLibrary *localLibrary READ localLibrary WRITE setLocalLibrary NOTIFY
                   localLibraryChanged)
    Q_PROPERTY(Zarvo::NetworkStatus *network READ network WRITE setNetwork NOTIFY networkChanged)
    Q_PROPERTY(Zarvo::ServerReachability *reachability READ reachability WRITE setReachability
                   NOTIFY reachabilityChanged)

public:
    enum State {
        Idle = 0,
        ResolvingRom = 1,
        ResolvingCore = 2,
        DownloadingCore = 3,
        DownloadingSystemFiles = 4,
        CheckingFirmware = 5,
        DownloadingRom = 6,
        ExtractingRom = 7,
        SyncingSave = 8,
        StartingCore = 9,
        Running = 10,
        Failed = 11,
    };
    Q_ENUM(State)

    enum FailureAction {
        NoAction = 0,
        Retry = 1,
        ChooseCore = 2,
        SignIn = 3,
        ManageCache = 4,
        MissingFirmware = 5,
    };
    Q_ENUM(FailureAction)

    enum FirmwareOutcome { FirmwareProceed = 0, FirmwareWarn = 1, FirmwareFail = 2 };
    enum ContentSource {
        ContentFromCache = 0,
        ContentOnDevice = 1,
        ContentDownload = 2,
        ContentMissing = 3,
    };
    enum SystemFilesOutcome {
        SystemFilesProceed = 0,
        SystemFilesFetch = 1,
        SystemFilesWarn = 2,
        SystemFilesFail = 3,
    };

    explicit LaunchCoordinator(QObject *parent = nullptr);
    ~LaunchCoordinator() override;

    State state() const;
    QString statusText() const;
    double progress() const;
    bool isIndeterminate() const;
    bool isCancellable() const;
    bool isPrefetching() const;
    QString romName() const;
    qlonglong romId() const;
    QString platformName() const;
    QString coverPath() const;
    QString summary() const;
    qlonglong bytesReceived() const;
    qlonglong bytesTotal() const;
    QString errorTitle() const;
    QString errorDetail() const;
    FailureAction failureAction() const;
    /// Counts the runs started (launches, prefetches, retries): whoever started one can tell
    /// whether the run now reported is still its own.
    quint64 runSerial() const;

    RommClient *client() const;
    void setClient(RommClient *client);
    RomCache *cache() const;
    void setCache(RomCache *cache);
    CoreResolver *coreResolver() const;
    void setCoreResolver(CoreResolver *resolver);
    CoreDownloader *coreDownloader() const;
    void setCoreDownloader(CoreDownloader *downloader);
    GameView *gameView() const;
    void setGameView(GameView *view);
    SramManager *sramManager() const;
    void setSramManager(SramManager *manager);
    SaveSync *saveSync() const;
    void setSaveSync(SaveSync *sync);
    LocalLibrary *localLibrary() const;
    void setLocalLibrary(LocalLibrary *library);
    NetworkStatus *network() const;
    void setNetwork(NetworkStatus *network);
    ServerReachability *reachability() const;
    void setReachability(ServerReachability *reachability);

    Q_INVOKABLE bool launch(qlonglong romId);
    Q_INVOKABLE bool prefetch(qlonglong romId);
    /// Answers the question about which save to keep; keeping the device's save while the check
    /// has asked nothing yet leaves the check and starts with the device's save.
    Q_INVOKABLE void resolveSaveConflict(bool useRemote);
    Q_INVOKABLE QString resolvedCore() const;
    Q_INVOKABLE QStringList coreCandidates() const;
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void reset();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void retryWithCore(const QString &coreName);
    Q_INVOKABLE QVariantMap coreForRom(qlonglong romId, const QString &platformSlugHint = {}) const;
    Q_INVOKABLE QStringList coreChoicesForRom(qlonglong romId,
                                              const QString &platformSlugHint = {}) const;
    Q_INVOKABLE bool setCoreForRom(qlonglong romId, const QString &platformSlugHint,
                                   const QString &coreName);
    Q_INVOKABLE bool downloadCoreFor(qlonglong romId, const QString &platformSlugHint = {});
    Q_INVOKABLE void endSession();

    bool resolveFromLocalLibrary(qint64 romId);
    QString platformSlugForRom(qint64 romId, const QString &platformSlugHint) const;

    static bool shouldResolveLocally(qint64 romId, bool online, bool heldLocally);
    static bool shouldStartFromDeviceAfterLookupFailure(bool heldLocally, int status);
    static SystemFilesOutcome decideSystemFiles(bool prefetchOnly, bool present, bool fetchFailed);
    static FirmwareOutcome decideFirmware(bool prefetchOnly, bool missingRequired,
                                          bool missingOptional);
    static ContentSource decideContentSource(qint64 romId, bool cached, bool onDevice);
    /// What the user is offered after a step failed so: a full disk is mended by freeing space,
    /// which trying again alone never does.
    static FailureAction actionForFailure(FailureKind kind);
    static bool canCheckpointMidSession(bool coreHasBatteryRam, bool coreBundlesItsOwnSaves);
    static QString saveBundleRootFor(const QString &coreName, qint64 romId,
                                     const QString &systemDir, const QString &perRomSaveDir);
    /// `*mixed`, where given, is set when a failure left some of the files restored; `*kind`
    /// tells a full disk from other failures.
    static bool restorePulledBundle(const QString &zipPath, const QString &root,
                                    const QStringList &globs, QString *error, bool *mixed = nullptr,
                                    FailureKind *kind = nullptr);

signals:
    void stateChanged();
    void statusTextChanged();
    void progressChanged();
    void romNameChanged();
    void romInfoChanged();
    void clientChanged();
    void cacheChanged();
    void coreResolverChanged();
    void coreDownloaderChanged();
    void gameViewChanged();
    void sramManagerChanged();
    void saveSyncChanged();
    void localLibraryChanged();
    void networkChanged();
    void reachabilityChanged();
    void saveConflict(const QString &remoteDescription, const QString &localDescription);
    void gameReady(qlonglong romId);
    void sessionEnded(qlonglong romId);
    void prefetchFinished(qlonglong romId, const QString &contentPath);
    void failed(const QString &title, const QString &detail,
                Zarvo::LaunchCoordinator::FailureAction action);
    void warning(const QString &message);

private:
    void setState(State state, const QString &statusText);
    void setProgress(double value, bool indeterminate);
    void fail(const QString &title, const QString &detail, FailureAction action);
    bool startSequence(qint64 romId, bool prefetchOnly);
    void onRomReply(const QByteArray &body);
    void onRomLookupFailed(int status, const QString &error);
    void resolveCore();
    void ensureCoreDownloaded();
    void ensureSystemFiles();
    void ensureFirmware();
    void ensureRomContent();
    void pullSaveThenStart();
    void startCore();
    void onConflictTimeout();
    /// Leaves a save check that has not asked anything yet, as a stalled link may hold it.
    void goOnWithTheDevicesSave();
    void abortPull();
    void stopStep();
    unsigned partnersNeeded() const;
    unsigned partnersMissing(unsigned needed) const;
    /// One run as a step sees it. A handler of what the step reports may end the run, or delete
    /// the coordinator: the token outlives it and then reads as a run that is over.
    struct Run
    {
        QPointer<LaunchCoordinator> coordinator;
        quint64 serial = 0;
    };
    Run currentRun();
    static bool stillRunning(const Run &run);
    void watchPartner(QObject *partner);
    void onPartnerDestroyed();
    void onGameViewClosing();
    bool isCatalogueCore(const QString &coreName) const;
    QString platformLabel() const;
    QString sramPathForCurrentRom() const;
    QString saveDirForCurrentRom() const;
    QString saveBundlePathForCurrentRom() const;
    QString saveBundleRootForCurrentRom() const;
    QStringList saveBundleGlobs() const;
    bool reclaimArmsx2Cards(const QString &when, bool emptyLive = false);
    /// Puts the files of a pulled bundle still awaiting it in place, or, when they cannot be,
    /// forgets its sync and keeps it aside; false when the run failed instead.
    bool restoreAwaitedBundle();
    void checkpointSave();
    void onAboutToQuit();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
