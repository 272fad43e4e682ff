/*
 * Takes one game at a time from a ROM id towards a running session, or only as far as its
 * downloads for a prefetch. startSequence checks the partners, clears what the last run left and
 * looks the ROM up on the server or in the local library; both paths end in resolveCore. The state
 * in d->state decides what can be cancelled, which partners are needed and what stopStep has to
 * stop. Signal handlers may delete the coordinator or start another run, so code that emits first
 * takes a Run or a QPointer and tests it before going on.
 */
#include "launch/LaunchCoordinator.h"

#include "launch/LaunchCoordinatorPrivate.h"
#include "support/LogCategories.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalBlocker>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Id -1 means no ROM; the lookups test for it to tell a failed result from a game. Ids of -2 and
// below are real games, so a test for a negative id would not do.
RommRom emptyRom()
{
    RommRom rom;
    rom.id = -1;
    rom.platformId = -1;
    return rom;
}

} // namespace

LaunchCoordinator::LaunchCoordinator(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->rom = emptyRom();
    // Fires once, 20 seconds after it is started, so a conflict that nobody answers does not hold
    // things up without end.
    d->conflictWatchdog.setSingleShot(true);
    d->conflictWatchdog.setInterval(20000);
    connect(&d->conflictWatchdog, &QTimer::timeout, this, &LaunchCoordinator::onConflictTimeout);
    if (auto *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &LaunchCoordinator::onAboutToQuit);
        // Only a QGuiApplication has an application state; under a plain QCoreApplication there is
        // no suspend to react to, and the quit handler alone is connected.
        if (auto *gui = qobject_cast<QGuiApplication *>(app)) {
            connect(gui, &QGuiApplication::applicationStateChanged, this,
                    [this](Qt::ApplicationState state) {
                        // A suspended app may be killed by the system without another signal, so
                        // this can be the last chance to write the save.
                        if (state == Qt::ApplicationSuspended)
                            checkpointSave();
                    });
        }
    }
}

LaunchCoordinator::~LaunchCoordinator()
{
    // A host may delete the coordinator from any report of a run: what the run started stops
    // with it, and nothing it leaves reaches a coordinator that is gone. Only the coordinator can
    // end a running session, so it ends it here as quitting does: the save is written and its
    // upload queued, for a sync to send later rather than an object that is going, and the game
    // is unloaded; a session already ending goes on ending without it. The host hears nothing
    // from a coordinator it is deleting; what it would have been warned of goes to the log.
    if (d->state == Running && d->sessionLive && !d->endingSession) {
        qCInfo(zarvoLaunch) << "LaunchCoordinator: deleted with a session live; ending it";
        d->quitting = true;
        const QSignalBlocker quiet(this);
        endSession();
    } else if (d->state != Idle && d->state != Failed && d->state != Running) {
        // In the states left over a step of a run is in progress, and stopStep picks what to stop
        // from the state.
        stopStep();
    }
    d->dropConnections();
    QObject::disconnect(d->pullFinishedConnection);
    QObject::disconnect(d->conflictConnection);
}

LaunchCoordinator::State LaunchCoordinator::state() const
{
    return d->state;
}
QString LaunchCoordinator::statusText() const
{
    return d->statusText;
}
double LaunchCoordinator::progress() const
{
    return d->progress;
}
bool LaunchCoordinator::isIndeterminate() const
{
    return d->indeterminate;
}
bool LaunchCoordinator::isCancellable() const
{
    // This compares positions in the enum, so the states that can be cancelled must stay together
    // between ResolvingRom and SyncingSave. A state added between them becomes cancellable and
    // needs its case in stopStep.
    return d->state >= ResolvingRom && d->state <= SyncingSave;
}
bool LaunchCoordinator::isPrefetching() const
{
    // A failed prefetch still counts as one, until the state returns to Idle or a launch is
    // accepted.
    return d->prefetchOnly && d->state != Idle;
}
QString LaunchCoordinator::romName() const
{
    return d->rom.name;
}
qlonglong LaunchCoordinator::romId() const
{
    return d->rom.id;
}
quint64 LaunchCoordinator::runSerial() const
{
    return d->runSerial;
}
QString LaunchCoordinator::platformName() const
{
    return d->rom.platformName;
}
QString LaunchCoordinator::coverPath() const
{
    return d->rom.coverPathLarge;
}
QString LaunchCoordinator::summary() const
{
    return d->rom.summary;
}
qlonglong LaunchCoordinator::bytesReceived() const
{
    return d->bytesReceived;
}
qlonglong LaunchCoordinator::bytesTotal() const
{
    return d->bytesTotal;
}
QString LaunchCoordinator::errorTitle() const
{
    return d->errorTitle;
}
QString LaunchCoordinator::errorDetail() const
{
    return d->errorDetail;
}
LaunchCoordinator::FailureAction LaunchCoordinator::failureAction() const
{
    return d->failureAction;
}

// NOLINTBEGIN(bugprone-macro-parentheses): Type names a type, which cannot be parenthesised
#define ZARVO_COMPONENT(Type, getter, setter, field)                                               \
    Type *LaunchCoordinator::getter() const                                                        \
    {                                                                                              \
        return d->field;                                                                           \
    }                                                                                              \
    void LaunchCoordinator::setter(Type *value)                                                    \
    {                                                                                              \
        if (d->field == value)                                                                     \
            return;                                                                                \
        d->field = value;                                                                          \
        watchPartner(value);                                                                       \
        emit getter##Changed();                                                                    \
    }

// Each line makes a getter and a setter. Setting the same partner again does nothing; a new one is
// stored and watched before the change is announced. A replaced partner stays connected, which is
// why the handlers for a vanishing partner look at the current fields and not just at the signal.
ZARVO_COMPONENT(RommClient, client, setClient, client)
ZARVO_COMPONENT(RomCache, cache, setCache, cache)
ZARVO_COMPONENT(CoreResolver, coreResolver, setCoreResolver, coreResolver)
ZARVO_COMPONENT(CoreDownloader, coreDownloader, setCoreDownloader, coreDownloader)
ZARVO_COMPONENT(GameView, gameView, setGameView, gameView)
ZARVO_COMPONENT(SaveSync, saveSync, setSaveSync, saveSync)
ZARVO_COMPONENT(LocalLibrary, localLibrary, setLocalLibrary, localLibrary)
ZARVO_COMPONENT(NetworkStatus, network, setNetwork, network)
ZARVO_COMPONENT(ServerReachability, reachability, setReachability, reachability)
#undef ZARVO_COMPONENT
// NOLINTEND(bugprone-macro-parentheses)

SramManager *LaunchCoordinator::sramManager() const
{
    return d->sramManager;
}

// Differs from the macro's setters in passing the current game view on to the manager, if there is
// one by now.
void LaunchCoordinator::setSramManager(SramManager *manager)
{
    if (d->sramManager == manager)
        return;
    d->sramManager = manager;
    watchPartner(manager);
    if (manager && d->gameView)
        manager->setGameView(d->gameView);
    emit sramManagerChanged();
}

void LaunchCoordinator::setState(State state, const QString &statusText)
{
    // Both values are stored before the first signal, so a handler of stateChanged already reads
    // the text that belongs to the new state.
    d->state = state;
    d->statusText = statusText;
    // A host may delete the coordinator once it hears that a run settled.
    const QPointer<LaunchCoordinator> alive(this);
    emit stateChanged();
    if (alive)
        emit statusTextChanged();
}

void LaunchCoordinator::setProgress(double value, bool indeterminate)
{
    d->indeterminate = indeterminate;
    // Callers may pass a ratio slightly outside the range: 1.02 becomes 1.0 and -0.1 becomes 0.0.
    d->progress = std::clamp(value, 0.0, 1.0);
    emit progressChanged();
}

// Settles the run as Failed. The connections go first so that no late report reaches a failed run,
// and the error fields are filled before setState so that a handler of stateChanged can read them.
// The failed signal comes last. It does not stop work in progress: a caller with a step under way
// calls stopStep first.
void LaunchCoordinator::fail(const QString &title, const QString &detail, FailureAction action)
{
    d->dropConnections();
    d->errorTitle = title;
    d->errorDetail = detail;
    d->failureAction = action;
    qCWarning(zarvoLaunch).noquote() << "LaunchCoordinator failed:" << title << "-" << detail;
    const QPointer<LaunchCoordinator> alive(this);
    setState(Failed, title);
    if (alive)
        setProgress(0, false);
    if (alive)
        emit failed(title, detail, action);
}

// Called by the setters with the new partner, which may be null; then nothing is connected, since
// qobject_cast of null is null too. The unique connections keep a partner that is set, replaced
// and set again from being connected twice.
void LaunchCoordinator::watchPartner(QObject *partner)
{
    // A run that waits on a partner's signal would wait for ever once the partner is gone.
    if (partner)
        connect(partner, &QObject::destroyed, this, &LaunchCoordinator::onPartnerDestroyed,
                Qt::UniqueConnection);
    if (auto *view = qobject_cast<GameView *>(partner))
        connect(view, &GameView::aboutToBeDestroyed, this, &LaunchCoordinator::onGameViewClosing,
                Qt::UniqueConnection);
}

// Acts only for the view in use: one that was replaced is still connected here, and its closing
// must not end the session of its successor. The endingSession test keeps an end already under way
// from being started again.
void LaunchCoordinator::onGameViewClosing()
{
    // The view unloads its core next, and with it what the game wrote since the last autosave:
    // the session ends now, as any other end does, while the core still holds the save.
    if (d->state == Running && !d->endingSession && sender() == d->gameView.data()) {
        qCWarning(zarvoLaunch)
            << "LaunchCoordinator: the game view is going away during the session";
        endSession();
    }
}

// Zero means that no run is waiting on anything. A prefetch that downloads its ROM needs the
// client, cache, resolver and downloader; a launch in SyncingSave needs those four, the view and
// the save sync. Other partners, such as the local library, are not counted and are checked where
// they are used.
unsigned LaunchCoordinator::partnersNeeded() const
{
    if (d->state == Idle || d->state == Failed || d->state == Running)
        return 0;
    unsigned needed = ClientPartner | CachePartner | ResolverPartner | DownloaderPartner;
    if (!d->prefetchOnly)
        needed |= ViewPartner;
    if (d->state == SyncingSave)
        needed |= SaveSyncPartner;
    return needed;
}

unsigned LaunchCoordinator::partnersMissing(unsigned needed) const
{
    unsigned missing = 0;
    if (!d->client)
        missing |= ClientPartner;
    if (!d->cache)
        missing |= CachePartner;
    if (!d->coreResolver)
        missing |= ResolverPartner;
    if (!d->coreDownloader)
        missing |= DownloaderPartner;
    if (!d->gameView)
        missing |= ViewPartner;
    if (!d->saveSync)
        missing |= SaveSyncPartner;
    return missing & needed;
}

// Take this before emitting or calling out, and pass it to stillRunning afterwards. The serial is
// part of it because a handler may start a new run on the same coordinator, which a check of the
// pointer alone would not notice.
LaunchCoordinator::Run LaunchCoordinator::currentRun()
{
    return {this, d->runSerial};
}

// Works through run.coordinator and never through this, which may be deleted by the time of the
// call. False means the caller must return without touching members: the coordinator is gone,
// another run took over, or this one has settled. It is more than a query, since a missing partner
// makes it stop and fail the run itself.
bool LaunchCoordinator::stillRunning(const Run &run)
{
    LaunchCoordinator *self = run.coordinator;
    if (!self || self->d->runSerial != run.serial)
        return false;
    const unsigned needed = self->partnersNeeded();
    if (needed == 0)
        return false;
    const unsigned missing = self->partnersMissing(needed);
    if (missing == 0)
        return true;
    const std::pair<unsigned, const char *> names[] = {
        {ClientPartner, "client"},         {CachePartner, "cache"},
        {ResolverPartner, "coreResolver"}, {DownloaderPartner, "coreDownloader"},
        {ViewPartner, "gameView"},         {SaveSyncPartner, "saveSync"},
    };
    QString name;
    // Only the first missing partner in the table's order is named: with the cache and the view
    // both gone, the message says cache.
    for (const auto &[bit, text] : names) {
        if (missing & bit) {
            name = QString::fromLatin1(text);
            break;
        }
    }
    // The order matters: stopStep chooses what to stop by the current state, and fail overwrites
    // that with Failed.
    self->stopStep();
    self->fail(tr("Launcher not configured"),
               tr("The launcher's %1 went away before the game started. This is a bug.").arg(name),
               NoAction);
    return false;
}

// Qt clears a QPointer before it emits destroyed, so the partner that is going already reads as
// null in the checks below.
void LaunchCoordinator::onPartnerDestroyed()
{
    if (d->state == Running) {
        // The session cannot go on without its view; its save is ended as at any other end.
        if (!d->gameView && !d->endingSession) {
            qCWarning(zarvoLaunch)
                << "LaunchCoordinator: the game view went away during the session";
            endSession();
        }
        return;
    }
    // Called for its effect, not its result: it fails the run if the lost partner is one the
    // current state needs, and otherwise leaves things as they are.
    stillRunning(currentRun());
}

// Stops the work of the current state but leaves the state itself alone, so the caller must move
// it on afterwards, to Idle or Failed. Calling it after the state has changed would miss the
// running step.
void LaunchCoordinator::stopStep()
{
    // Nothing the stopped work still reports may reach this run.
    d->dropConnections();
    if (d->romRequest) {
        d->romRequest->abort();
        d->romRequest.clear();
    }
    switch (d->state) {
    case DownloadingCore:
        if (d->coreDownloader)
            d->coreDownloader->cancelDownload();
        break;
    case DownloadingSystemFiles:
        if (d->coreDownloader)
            d->coreDownloader->cancelSystemFilesDownload();
        break;
    case CheckingFirmware:
        d->firmware.cancel();
        break;
    case DownloadingRom:
    case ExtractingRom:
        if (d->cache) {
            d->cache->cancel();
            // Id -1 is no ROM, so a stopped run leaves no pin behind.
            d->cache->setPinnedRom(-1);
        }
        break;
    case SyncingSave:
    case StartingCore:
        abortPull();
        if (d->cache)
            d->cache->setPinnedRom(-1);
        break;
    default:
        break;
    }
}

bool LaunchCoordinator::launch(qlonglong romId)
{
    return startSequence(romId, false);
}
bool LaunchCoordinator::prefetch(qlonglong romId)
{
    return startSequence(romId, true);
}

// Common path of launch and prefetch. False means the request was turned down before a run began:
// a game is starting or running, or a partner is missing. True means only that the run was
// accepted; it may have failed by the time this returns, which the host learns from the state and
// the failed signal.
bool LaunchCoordinator::startSequence(qint64 romId, bool prefetchOnly)
{
    if (d->state == StartingCore || d->state == Running) {
        qCWarning(zarvoLaunch)
            << "LaunchCoordinator: a game is already running; ignoring request for" << romId;
        emit warning(prefetchOnly
                         ? tr("A game is running. Exit it before downloading another.")
                         : tr("A game is already running. Exit it before starting another."));
        return false;
    }
    if (!d->client || !d->cache || !d->coreResolver || !d->coreDownloader || !d->gameView) {
        fail(tr("Launcher not configured"), tr("An internal component is missing. This is a bug."),
             NoAction);
        return false;
    }

    // A pull of an earlier run must not start this one, nor write that run's save later.
    abortPull();
    // A core chosen through retryWithCore is meant for one ROM. If it was chosen for ROM 7,
    // launching 7 keeps it and launching 9 drops it.
    if (d->pendingCoreRomId != romId) {
        d->pendingCoreOverride.clear();
        d->pendingCoreRomId = -1;
    }
    // From here on, each Run taken earlier is out of date, so code of an older run that is still
    // on the call stack stops at its next stillRunning.
    ++d->runSerial;
    qCInfo(zarvoLaunch).noquote() << "LaunchCoordinator:" << (prefetchOnly ? "prefetch" : "launch")
                                  << "of rom" << romId << "accepted";
    d->prefetchOnly = prefetchOnly;
    d->dropConnections();
    // Kept apart from rom.id, which stays -1 until the lookup succeeds: retry and the failure
    // messages need the id even then.
    d->requestedRomId = romId;
    d->rom = emptyRom();
    d->coreName.clear();
    d->contentPath.clear();
    d->errorTitle.clear();
    d->errorDetail.clear();
    d->failureAction = NoAction;
    d->bytesReceived = -1;
    d->bytesTotal = -1;
    d->sessionLive = false;
    d->restoreFailed = false;
    // The run is not under way yet, so only the coordinator's life is checked until it is.
    const Run run = currentRun();
    emit romNameChanged();
    if (run.coordinator)
        emit romInfoChanged();
    if (run.coordinator)
        setProgress(0, true);
    if (run.coordinator)
        setState(ResolvingRom, tr("Looking up the game…"));
    if (!stillRunning(run))
        return true;

    // Without a reachability partner the server is taken to be online, and a lookup that fails can
    // still fall back to the local copy.
    const bool online = d->reachability ? d->reachability->isOnline() : true;
    const bool heldLocally = d->localLibrary && d->localLibrary->contains(romId);
    if (shouldResolveLocally(romId, online, heldLocally)) {
        // A negative id is resolved locally whether or not there is a library, so its absence has
        // to be caught here.
        if (!d->localLibrary) {
            fail(tr("Not connected"),
                 tr("This game is on the device, but the local library is not configured. This "
                    "is a bug."),
                 NoAction);
        } else if (!resolveFromLocalLibrary(romId)) {
            fail(tr("Game not found"), tr("This game is no longer on this device."), NoAction);
        }
        return true;
    }

    RommRequest *request = d->client->getRom(romId);
    d->romRequest = request;
    if (!request) {
        fail(tr("Not connected"), tr("The RomM client has no session."), NoAction);
        return true;
    }
    // Kept in the list so that dropConnections can cut the reply off when the run is stopped or
    // replaced.
    d->connections.append(
        connect(request, &RommRequest::finished, this, &LaunchCoordinator::onRomReply));
    d->connections.append(
        connect(request, &RommRequest::failed, this, &LaunchCoordinator::onRomLookupFailed));
    return true;
}

// False means the library has no such game and the caller must report it. True means it was found,
// even if a handler then ended the run or a later step failed, so the caller must not report a
// failure on top.
bool LaunchCoordinator::resolveFromLocalLibrary(qint64 romId)
{
    if (!d->localLibrary)
        return false;
    d->rom = d->localLibrary->romFor(romId);
    if (d->rom.id == -1)
        return false;
    qCInfo(zarvoLaunch) << "LaunchCoordinator: resolving rom" << romId << "locally";
    const Run run = currentRun();
    emit romNameChanged();
    if (stillRunning(run))
        emit romInfoChanged();
    if (stillRunning(run))
        setProgress(0.05, false);
    if (stillRunning(run))
        resolveCore();
    return true;
}

// Text that is not JSON becomes an empty object here, so a broken reply and an incomplete one are
// both left to parseRom, and id -1 is the one sign of failure.
void LaunchCoordinator::onRomReply(const QByteArray &body)
{
    d->romRequest.clear();
    QString error;
    d->rom = parseRom(QJsonDocument::fromJson(body).object(), &error);
    if (d->rom.id == -1) {
        fail(tr("Unreadable response"),
             tr("RomM returned data that could not be parsed: %1").arg(error), Retry);
        return;
    }
    const Run run = currentRun();
    emit romNameChanged();
    if (stillRunning(run))
        emit romInfoChanged();
    // The lookup counts as the first 5 percent, and the bar stops being indeterminate; the local
    // path sets the same value.
    if (stillRunning(run))
        setProgress(0.05, false);
    if (stillRunning(run))
        resolveCore();
}

// A copy on the device is tried before the status is looked at. Only without one does the status
// choose the message and the action offered: 401 and 403 lead to signing in, 404 offers nothing
// since asking again would not help, and the rest offer a retry.
void LaunchCoordinator::onRomLookupFailed(int status, const QString &error)
{
    d->romRequest.clear();
    const bool heldLocally = d->localLibrary && d->localLibrary->contains(d->requestedRomId);
    if (shouldStartFromDeviceAfterLookupFailure(heldLocally, status)) {
        qCInfo(zarvoLaunch).noquote()
            << "LaunchCoordinator: RomM said" << status << error << "-- starting rom"
            << d->requestedRomId << "from the local copy";
        if (!resolveFromLocalLibrary(d->requestedRomId)) {
            fail(tr("Game not found"),
                 tr("This game is listed on this device but its files are missing."), NoAction);
        }
        return;
    }
    if (status == 401 || status == 403) {
        fail(tr("Sign-in required"),
             tr("RomM rejected the current session. Sign in again to continue."), SignIn);
    } else if (status == 404) {
        fail(tr("Game not found"),
             tr("RomM has no game with id %1 any more. The library may have been rescanned since "
                "this page was loaded.")
                 .arg(d->requestedRomId),
             NoAction);
    } else {
        fail(tr("Could not reach RomM"), tr("HTTP %1: %2").arg(status).arg(error), Retry);
    }
}

QString LaunchCoordinator::resolvedCore() const
{
    return d->coreName;
}

// Empty until the lookup has filled in the platform, because a new run starts from an empty ROM.
QStringList LaunchCoordinator::coreCandidates() const
{
    if (!d->coreResolver || d->rom.platformSlug.isEmpty())
        return {};
    return d->coreResolver->candidatesForPlatform(d->rom.platformSlug);
}

// Decisions

bool LaunchCoordinator::shouldResolveLocally(qint64 romId, bool online, bool heldLocally)
{
    // Negative ids belong to games the server does not know, so -5 is local even when online. ROM
    // 12 is local only if it is held and the server is offline; if it is not held, the server is
    // asked even when offline, and the lookup reports the failure.
    if (romId < 0)
        return true;
    return heldLocally && !online;
}

// The status has no say: a held copy starts after a 401 or 404 just as after a lost connection.
bool LaunchCoordinator::shouldStartFromDeviceAfterLookupFailure(bool heldLocally, int status)
{
    Q_UNUSED(status)
    return heldLocally;
}

// Asked before and after a fetch. Absent files give SystemFilesFetch first; once fetchFailed is
// set, the answer can no longer be a fetch, so the steps cannot loop. A launch then fails, while a
// prefetch only warns and can go on with its downloads.
LaunchCoordinator::SystemFilesOutcome
LaunchCoordinator::decideSystemFiles(bool prefetchOnly, bool present, bool fetchFailed)
{
    if (present)
        return SystemFilesProceed;
    if (!fetchFailed)
        return SystemFilesFetch;
    return prefetchOnly ? SystemFilesWarn : SystemFilesFail;
}

// Missing optional files never stop a launch, missing required ones do. A prefetch warns in both
// cases, as nothing is about to be played.
LaunchCoordinator::FirmwareOutcome
LaunchCoordinator::decideFirmware(bool prefetchOnly, bool missingRequired, bool missingOptional)
{
    if (!missingRequired && !missingOptional)
        return FirmwareProceed;
    if (prefetchOnly)
        return FirmwareWarn;
    return missingRequired ? FirmwareFail : FirmwareProceed;
}

// The cache wins over a copy elsewhere on the device, and a download comes last. A negative id has
// nothing on the server to download, so without a local copy it is missing.
LaunchCoordinator::ContentSource LaunchCoordinator::decideContentSource(qint64 romId, bool cached,
                                                                        bool onDevice)
{
    if (cached)
        return ContentFromCache;
    if (onDevice)
        return ContentOnDevice;
    return romId < 0 ? ContentMissing : ContentDownload;
}

// Retrying cannot help while the disk is full, so that one case sends the user to the cache
// instead.
LaunchCoordinator::FailureAction LaunchCoordinator::actionForFailure(FailureKind kind)
{
    return kind == FailureKind::DiskFull ? ManageCache : Retry;
}

bool LaunchCoordinator::canCheckpointMidSession(bool coreHasBatteryRam, bool coreBundlesItsOwnSaves)
{
    return coreHasBatteryRam && !coreBundlesItsOwnSaves;
}

// Leaving and repeating a run

void LaunchCoordinator::cancel()
{
    if (!isCancellable())
        return;
    // Must come before the change to Idle, since the state tells stopStep what to cancel.
    stopStep();
    d->bytesReceived = -1;
    d->bytesTotal = -1;
    const QPointer<LaunchCoordinator> alive(this);
    setProgress(0, false);
    if (alive)
        setState(Idle, QString());
}

void LaunchCoordinator::reset()
{
    // A game that is starting or running cannot be reset away; going to Idle here would lose track
    // of its session.
    if (d->state == StartingCore || d->state == Running)
        return;
    abortPull();
    d->dropConnections();
    d->errorTitle.clear();
    d->errorDetail.clear();
    d->failureAction = NoAction;
    d->bytesReceived = -1;
    d->bytesTotal = -1;
    const QPointer<LaunchCoordinator> alive(this);
    setProgress(0, false);
    if (alive)
        setState(Idle, QString());
}

void LaunchCoordinator::retry()
{
    // Games found only on the device have ids of -2 and below; -1 is none.
    if (d->requestedRomId == -1)
        return;
    // Repeats the run as what it was, so a failed prefetch does not end in starting the game.
    if (d->prefetchOnly)
        prefetch(d->requestedRomId);
    else
        launch(d->requestedRomId);
}

// Without a downloader there is no catalogue to check against, so no name passes and retryWithCore
// refuses them all.
bool LaunchCoordinator::isCatalogueCore(const QString &coreName) const
{
    return !coreName.isEmpty() && d->coreDownloader
        && !d->coreDownloader->getCoreInfo(coreName).isEmpty();
}

void LaunchCoordinator::retryWithCore(const QString &coreName)
{
    if (coreName.isEmpty() || d->requestedRomId == -1)
        return;
    // The name becomes part of a library path: only the catalogue's own names may get there.
    if (!isCatalogueCore(coreName)) {
        qCWarning(zarvoLaunch).noquote() << "LaunchCoordinator: refusing unknown core" << coreName;
        return;
    }
    // The override is stored for the platform, so it concerns its other games too. If the lookup
    // failed and no platform is known, only the pending choice below carries the core into the
    // next run.
    if (d->coreResolver && !d->rom.platformSlug.isEmpty())
        d->coreResolver->setOverride(d->rom.platformSlug, coreName);
    d->pendingCoreOverride = coreName;
    // Set before launch, because startSequence drops a pending core whose ROM id differs from the
    // requested one.
    d->pendingCoreRomId = d->requestedRomId;
    launch(d->requestedRomId);
}

// The library's own record beats the caller's hint, which is used when the game is not held or its
// record names no platform.
QString LaunchCoordinator::platformSlugForRom(qint64 romId, const QString &platformSlugHint) const
{
    if (d->localLibrary && d->localLibrary->contains(romId)) {
        const QString slug = d->localLibrary->romFor(romId).platformSlug;
        if (!slug.isEmpty())
            return slug;
    }
    return platformSlugHint;
}

// The four keys are present in each result, so callers need not test for them. The values are
// filled in as far as they can be found: a platform without a core gives just the slug, and a core
// that is not on the device gives its name with an empty path and downloaded false.
QVariantMap LaunchCoordinator::coreForRom(qlonglong romId, const QString &platformSlugHint) const
{
    QVariantMap map{{u"platformSlug"_s, QString()},
                    {u"coreName"_s, QString()},
                    {u"corePath"_s, QString()},
                    {u"downloaded"_s, false}};
    const QString slug = platformSlugForRom(romId, platformSlugHint);
    if (slug.isEmpty() || !d->coreResolver)
        return map;
    map[u"platformSlug"_s] = slug;
    const QString core = d->coreResolver->coreForPlatform(slug);
    if (core.isEmpty())
        return map;
    map[u"coreName"_s] = core;
    if (d->coreDownloader) {
        const QString path = d->coreDownloader->getCorePath(core);
        map[u"corePath"_s] = path;
        map[u"downloaded"_s] = !path.isEmpty();
    }
    return map;
}

QStringList LaunchCoordinator::coreChoicesForRom(qlonglong romId,
                                                 const QString &platformSlugHint) const
{
    const QString slug = platformSlugForRom(romId, platformSlugHint);
    if (slug.isEmpty() || !d->coreResolver)
        return {};
    return d->coreResolver->candidatesForPlatform(slug);
}

bool LaunchCoordinator::setCoreForRom(qlonglong romId, const QString &platformSlugHint,
                                      const QString &coreName)
{
    const QString slug = platformSlugForRom(romId, platformSlugHint);
    if (slug.isEmpty() || !d->coreResolver)
        return false;
    const QStringList candidates = d->coreResolver->candidatesForPlatform(slug);
    // Only cores offered for this platform are accepted. This also rules out an empty list, so
    // first() below has an element to return.
    if (!candidates.contains(coreName)) {
        qCWarning(zarvoLaunch).noquote() << "LaunchCoordinator: refusing to use" << coreName
                                         << "for" << slug << "-- it offers" << candidates;
        return false;
    }
    // The first candidate is the default and needs no override. With candidates a, b and c,
    // choosing b stores an override and choosing a removes it again.
    if (coreName == candidates.first())
        d->coreResolver->clearOverride(slug);
    else
        d->coreResolver->setOverride(slug, coreName);
    return true;
}

bool LaunchCoordinator::downloadCoreFor(qlonglong romId, const QString &platformSlugHint)
{
    if (!d->coreDownloader)
        return false;
    const QString core = coreForRom(romId, platformSlugHint).value(u"coreName"_s).toString();
    if (core.isEmpty())
        return false;
    // The true that follows says that the downloader was asked, not that the core has arrived.
    d->coreDownloader->downloadCore(core);
    return true;
}

QString LaunchCoordinator::platformLabel() const
{
    return d->rom.platformName.isEmpty() ? d->rom.platformSlug : d->rom.platformName;
}

} // namespace Zarvo
