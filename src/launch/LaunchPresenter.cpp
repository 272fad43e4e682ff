#include "launch/LaunchPresenter.h"

#include "launch/LaunchPresenterPrivate.h"
#include "launch/LaunchSnapshot.h"
#include "support/LogCategories.h"
#include "webview/WebViewController.h"

#include <QDebug>
#include <QJsonObject>
#include <QTimer>

#include <optional>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

constexpr int TickMs = 100;
constexpr int ToastSweepMs = 500;
constexpr int AckWatchdogMs = 1200;
constexpr qint64 ToastLifetimeMs = 6000;

} // namespace

QString LaunchPresenter::Private::saveChoiceExplanation()
{
    // Honest about both ways out: only the cloud choice keeps a copy on the device; keeping the
    // device's save replaces the cloud one when the session ends.
    return LaunchPresenter::tr(
        "This game has a save on this device and a different one on your RomM server. If you use "
        "the cloud save, this device's save is kept as a backup next to the save file; if you "
        "keep this device's save, it replaces the cloud save when you stop playing.");
}

LaunchPresenter::LaunchPresenter(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->uptime.start();
    d->tick.setInterval(TickMs);
    d->toastSweep.setInterval(ToastSweepMs);
    d->ackWatchdog.setInterval(AckWatchdogMs);
    d->ackWatchdog.setSingleShot(true);
    connect(&d->tick, &QTimer::timeout, this, &LaunchPresenter::onTick);
    connect(&d->toastSweep, &QTimer::timeout, this, &LaunchPresenter::onToastSweep);
    connect(&d->ackWatchdog, &QTimer::timeout, this, &LaunchPresenter::onAckTimeout);
}

LaunchPresenter::~LaunchPresenter()
{
    d->dropConnections(d->connections);
    d->dropConnections(d->webConnections);
}

LaunchCoordinator *LaunchPresenter::coordinator() const
{
    return d->coordinator;
}

void LaunchPresenter::setCoordinator(LaunchCoordinator *coordinator)
{
    if (d->coordinator == coordinator)
        return;
    d->dropConnections(d->connections);
    d->coordinator = coordinator;
    if (coordinator) {
        d->connections << connect(coordinator, &LaunchCoordinator::stateChanged, this,
                                  &LaunchPresenter::onStateChanged)
                       << connect(coordinator, &LaunchCoordinator::progressChanged, this,
                                  [this] { d->dirty = true; })
                       << connect(coordinator, &LaunchCoordinator::failed, this,
                                  &LaunchPresenter::onFailed)
                       << connect(coordinator, &LaunchCoordinator::saveConflict, this,
                                  &LaunchPresenter::onSaveConflict)
                       << connect(coordinator, &LaunchCoordinator::prefetchFinished, this,
                                  [this](qlonglong romId) { onPrefetchFinished(romId); })
                       << connect(coordinator, &LaunchCoordinator::gameReady, this,
                                  &LaunchPresenter::onGameReady)
                       // Downloads wait behind a running game; its end is when they may go on.
                       << connect(coordinator, &LaunchCoordinator::sessionEnded, this,
                                  &LaunchPresenter::onSessionEnded)
                       // A run that loses its coordinator would otherwise wait on the panel
                       // for ever.
                       << connect(coordinator, &QObject::destroyed, this,
                                  &LaunchPresenter::onCoordinatorGone);
    }
    emit coordinatorChanged();
}

WebViewController *LaunchPresenter::webView() const
{
    return d->webView;
}

QUrl LaunchPresenter::localServer() const
{
    return d->localServer;
}

void LaunchPresenter::setLocalServer(const QUrl &address)
{
    if (d->localServer == address)
        return;
    d->localServer = address;
    emit localServerChanged();
}

void LaunchPresenter::setWebView(WebViewController *webView)
{
    if (d->webView == webView)
        return;
    // One page at a time: a previous view's messages must not act on this presenter.
    d->dropConnections(d->webConnections);
    d->webView = webView;
    if (webView) {
        d->webConnections << connect(webView, &WebViewController::overlayReady, this,
                                     [this] {
                                         const QPointer<LaunchPresenter> alive(this);
                                         setOverlayAvailable(true);
                                         if (alive)
                                             publish(true);
                                     })
                          << connect(webView, &WebViewController::overlayAcknowledged, this,
                                     [this](int, qint64 romId) {
                                         if (d->awaitingAckFor == -1 || d->awaitingAckFor == romId)
                                             d->stopAwaitingAck();
                                         setOverlayAvailable(true);
                                     })
                          << connect(webView, &WebViewController::launchActionRequested, this,
                                     &LaunchPresenter::handleAction)
                          << connect(webView, &WebViewController::bridgeReady, this,
                                     [this] { publish(true); })
                          << connect(webView, &WebViewController::webVisibleChanged, this, [this] {
                                 if (d->webView && d->webView->isWebVisible())
                                     publish(true);
                             });
    }
    emit webViewChanged();
}

bool LaunchPresenter::overlayAvailable() const
{
    return d->overlayAvailable;
}

QVariantList LaunchPresenter::toasts() const
{
    QVariantList list;
    for (const LaunchJob &job : d->toastList())
        list.append(jobToJson(job).toVariantMap());
    return list;
}

void LaunchPresenter::setOverlayAvailable(bool available)
{
    if (d->overlayAvailable == available)
        return;
    d->overlayAvailable = available;
    emit overlayAvailableChanged();
}

// Requests

bool LaunchPresenter::play(qint64 romId)
{
    // The coordinator reports from inside the calls below, and the host may delete the presenter
    // from any report: each step looks first.
    const QPointer<LaunchPresenter> alive(this);
    if (!d->coordinator) {
        qCWarning(zarvoLaunch) << "LaunchPresenter: no launch coordinator, so game" << romId
                               << "cannot start";
        return false;
    }
    // Games found only on the device have ids of -2 and below; -1 is none.
    if (romId == -1)
        return false;

    const bool follows = d->active && followsActiveRun();
    if (!alive)
        return false;
    if (follows) {
        if (!d->coordinator->isCancellable()) {
            d->pendingPlay = romId;
            publish(true);
            return true;
        }
        const LaunchJob interrupted = *d->active;
        {
            const CommandingScope commanding(this, d->commanding);
            d->coordinator->cancel();
        }
        if (!alive)
            return false;
        d->clearActive();
        if (interrupted.prefetch && interrupted.romId != romId)
            d->queue.pushFront(interrupted);
    } else if (d->coordinator->state() == LaunchCoordinator::StartingCore
               || d->coordinator->state() == LaunchCoordinator::Running) {
        // A game the user left on screen without a panel: wait for it to end.
        d->pendingPlay = romId;
        publish(true);
        return true;
    }

    d->queue.remove(romId);
    return startJob(makeLaunchJob(romId, false));
}

bool LaunchPresenter::download(qint64 romId)
{
    if (!d->coordinator) {
        qCWarning(zarvoLaunch) << "LaunchPresenter: no launch coordinator, so game" << romId
                               << "cannot be downloaded";
        return false;
    }
    if (romId < 0 || (d->active && d->active->romId == romId) || d->queue.contains(romId))
        return false;

    const LaunchCoordinator::State state = d->coordinator->state();
    if (d->active || state == LaunchCoordinator::StartingCore
        || state == LaunchCoordinator::Running) {
        const bool queued = d->queue.enqueue(makeLaunchJob(romId, true));
        publish(true);
        return queued;
    }
    return startJob(makeLaunchJob(romId, true));
}

bool LaunchPresenter::startJob(const LaunchJob &job)
{
    if (!d->coordinator)
        return false;

    // In the slot before the call: the coordinator reports its first state, and possibly its
    // failure or its end, from inside launch() and prefetch().
    d->setActive(job);
    const quint64 serial = d->activeSerial;
    d->rateClock.invalidate();
    d->lastSampleBytes = -1;
    d->rateEwma = 0.0;

    bool accepted = false;
    const QPointer<LaunchPresenter> alive(this);
    {
        const CommandingScope commanding(this, d->commanding);
        d->ownRun = d->coordinator->runSerial();
        accepted =
            job.prefetch ? d->coordinator->prefetch(job.romId) : d->coordinator->launch(job.romId);
    }
    if (!alive)
        return accepted;
    const bool stillActive = d->active && d->activeSerial == serial;

    if (!accepted) {
        // A failed play job stays as the panel's failure view; anything else refused is dropped.
        if (stillActive && (job.prefetch || d->active->errorTitle.isEmpty())) {
            d->clearActive();
            d->stopAwaitingAck();
        }
        publish(true);
        return false;
    }

    if (stillActive && !job.prefetch) {
        d->awaitingAckFor = job.romId;
        d->ackWatchdog.start();
    }
    if (stillActive)
        syncActive();
    if (alive)
        publish(true);
    return true;
}

void LaunchPresenter::advance()
{
    if (!d->coordinator) {
        // Nothing can start a job: a deferred play is dropped, queued downloads stay on screen
        // where they can be cancelled, and the slot the caller emptied is drawn empty.
        d->pendingPlay = -1;
        d->clearActive();
        d->tick.stop();
        publish(true);
        return;
    }
    if (d->pendingPlay >= 0) {
        const qint64 romId = d->pendingPlay;
        d->pendingPlay = -1;
        if (!d->coordinator || d->coordinator->state() != LaunchCoordinator::Running) {
            play(romId);
            return;
        }
        qCWarning(zarvoLaunch) << "LaunchPresenter: dropping deferred play for rom" << romId
                               << "- a game is already running";
    }

    // The coordinator refuses every job while a game runs; the queue waits for sessionEnded.
    const bool gameRunning = d->coordinator
                          && (d->coordinator->state() == LaunchCoordinator::Running
                              || d->coordinator->state() == LaunchCoordinator::StartingCore);
    std::optional<LaunchJob> next = gameRunning ? std::nullopt : d->queue.takeNext();
    if (!next) {
        d->clearActive();
        d->tick.stop();
        publish(true);
        return;
    }
    startJob(*next);
}

void LaunchPresenter::cancelJob(qint64 romId)
{
    if (d->queue.remove(romId)) {
        publish(true);
        return;
    }
    for (qsizetype i = 0; i < d->toasts.size(); ++i) {
        if (d->toasts.at(i).romId == romId) {
            d->toasts.removeAt(i);
            publish(true);
            return;
        }
    }
    const QPointer<LaunchPresenter> alive(this);
    if (!d->active || d->active->romId != romId)
        return;
    if (!d->coordinator) {
        // No run is left to stop: the job only leaves the screen.
        d->clearActive();
        d->stopAwaitingAck();
        advance();
        return;
    }
    if (!followsActiveRun())
        return;

    // A run checking saves must not go on deciding without a panel, whatever it is asking:
    // reset() drops the pull, a held question included, and leaves the save as it was.
    {
        const CommandingScope commanding(this, d->commanding);
        if (!d->active->errorTitle.isEmpty()
            || d->coordinator->state() == LaunchCoordinator::SyncingSave)
            d->coordinator->reset();
        else
            d->coordinator->cancel();
    }
    if (!alive)
        return;
    d->clearActive();
    d->stopAwaitingAck();
    advance();
}

void LaunchPresenter::dismissOverlay()
{
    if (d->active && !d->active->prefetch)
        d->clearActive();
    d->stopAwaitingAck();
    publish(true);
}

// Page actions

void LaunchPresenter::handleAction(const QString &action, qint64 romId, const QString &argument)
{
    if (action == "sign-in"_L1) {
        emit signInRequested();
        return;
    }
    const QPointer<LaunchPresenter> alive(this);
    if (action == "manage-cache"_L1) {
        emit manageCacheRequested();
        return;
    }

    static const QStringList jobActions{u"cancel"_s,          u"dismiss"_s,
                                        u"retry"_s,           u"choose-core"_s,
                                        u"keep-local-save"_s, u"use-cloud-save"_s};
    if (!jobActions.contains(action)) {
        qCWarning(zarvoLaunch).noquote() << "LaunchPresenter: unknown launch action" << action;
        return;
    }

    // A button only works for the job that offers it now: a stale panel's Escape must not cancel
    // a save question, nor a leftover button act on another game.
    const LaunchJob *job = nullptr;
    if (d->active && d->active->romId == romId)
        job = &*d->active;
    else if (const LaunchJob *toast = d->findToast(romId))
        job = toast;
    else {
        for (const LaunchJob &queued : d->queue.jobs()) {
            if (queued.romId == romId)
                job = &queued;
        }
    }
    if (!job || !job->actions.contains(action)) {
        qCWarning(zarvoLaunch).noquote()
            << "LaunchPresenter: ignoring" << action << "not offered for rom" << romId;
        return;
    }

    if (action == "retry"_L1 && !d->coordinator) {
        // Emptying the slot would leave the page drawing a panel the presenter no longer has.
        qCWarning(zarvoLaunch).noquote()
            << "LaunchPresenter: no launch coordinator to retry rom" << romId;
        return;
    }

    if (action == "cancel"_L1 || action == "dismiss"_L1) {
        cancelJob(romId);
    } else if (action == "retry"_L1) {
        bool asDownload = true;
        if (d->active && d->active->romId == romId) {
            asDownload = d->active->prefetch;
            if (followsActiveRun()) {
                const CommandingScope commanding(this, d->commanding);
                d->coordinator->reset();
            }
            if (!alive)
                return;
            d->clearActive();
            d->stopAwaitingAck();
        } else {
            for (qsizetype i = 0; i < d->toasts.size(); ++i) {
                if (d->toasts.at(i).romId == romId) {
                    asDownload = d->toasts.at(i).prefetch;
                    d->toasts.removeAt(i);
                    break;
                }
            }
        }
        if (asDownload)
            download(romId);
        else
            play(romId);
    } else if (action == "choose-core"_L1) {
        chooseCore(*job, argument);
    } else {
        if (d->active && d->active->romId == romId) {
            d->active->conflictRemote.clear();
            d->active->conflictLocal.clear();
        }
        if (followsActiveRun()) {
            const CommandingScope commanding(this, d->commanding);
            d->coordinator->resolveSaveConflict(action == "use-cloud-save"_L1);
        }
        if (!alive)
            return;
        syncActive();
        if (alive)
            publish(true);
    }
}

void LaunchPresenter::chooseCore(LaunchJob failedJob, const QString &coreName)
{
    // The name becomes part of a library path, and the coordinator retries its own last run:
    // only a name that run offered, and only while that run is the failure on screen.
    const qint64 romId = failedJob.romId;
    LaunchCoordinator *coordinator = d->coordinator;
    if (!coordinator || coreName.isEmpty() || failedJob.errorTitle.isEmpty()
        || !failedJob.coreCandidates.contains(coreName)
        || coordinator->state() != LaunchCoordinator::Failed || coordinator->romId() != romId
        || (d->active && d->active->romId != romId)) {
        qCWarning(zarvoLaunch).noquote()
            << "LaunchPresenter: refusing core" << coreName << "for rom" << romId;
        return;
    }

    const bool wasActive = d->active.has_value();
    if (!wasActive) {
        for (qsizetype i = 0; i < d->toasts.size(); ++i) {
            if (d->toasts.at(i).romId == romId) {
                d->toasts.removeAt(i);
                break;
            }
        }
    }
    d->setActive(makeLaunchJob(romId, false));
    const quint64 serial = d->activeSerial;
    d->rateClock.invalidate();
    d->lastSampleBytes = -1;
    d->rateEwma = 0.0;
    const QPointer<LaunchPresenter> alive(this);
    {
        const CommandingScope commanding(this, d->commanding);
        coordinator->retryWithCore(coreName);
    }
    if (!alive)
        return;

    const bool refused = d->coordinator && d->coordinator->state() == LaunchCoordinator::Failed
                      && d->active && d->activeSerial == serial && d->active->errorTitle.isEmpty();
    if (refused) {
        // Nothing started: the failure stays where it was rather than a panel that waits forever.
        if (wasActive) {
            d->setActive(failedJob);
        } else {
            d->clearActive();
            d->toasts.append(failedJob);
        }
    } else if (d->active && d->activeSerial == serial) {
        syncActive();
    }
    if (alive)
        publish(true);
}

// Coordinator hooks

bool LaunchPresenter::followsActiveRun()
{
    if (!d->active || !d->coordinator)
        return false;
    if (d->commanding)
        d->ownRun = d->coordinator->runSerial();
    if (d->coordinator->runSerial() == d->ownRun)
        return true;
    letGoOfActive();
    return false;
}

void LaunchPresenter::letGoOfActive()
{
    // Someone else (the host's own pages) started a run, which took the coordinator from the
    // active job: its progress, end and failure are that run's, never the job's. A download
    // waits for its turn again; a panel closes.
    const LaunchJob lost = *d->active;
    d->clearActive();
    d->stopAwaitingAck();
    d->tick.stop();
    if (lost.prefetch)
        d->queue.pushFront(makeLaunchJob(lost.romId, true));
    publish(true);
}

void LaunchPresenter::syncActive()
{
    if (!followsActiveRun())
        return;
    LaunchCoordinator *coordinator = d->coordinator;
    LaunchJob &job = *d->active;
    const LaunchCoordinator::State state = coordinator->state();

    job.state = stateKey(state);
    job.status = launchStatusText(state);
    job.detail = launchDetailText(state, coordinator->resolvedCore());
    job.progress = coordinator->progress();
    job.indeterminate = coordinator->isIndeterminate();
    if (!job.conflictRemote.isEmpty()) {
        job.status = tr("Two saves, one game");
        job.detail = Private::saveChoiceExplanation();
        job.indeterminate = true;
    }
    job.received = coordinator->bytesReceived();
    job.total = coordinator->bytesTotal();
    job.cancellable = coordinator->isCancellable();
    if (job.romId == coordinator->romId()) {
        if (!coordinator->romName().isEmpty())
            job.name = coordinator->romName();
        if (!coordinator->platformName().isEmpty())
            job.platform = coordinator->platformName();
        if (!coordinator->coverPath().isEmpty())
            job.cover = coverForPage(coordinator->coverPath(), job.romId,
                                     d->webView ? d->webView->url() : QUrl(), d->localServer);
        if (!coordinator->summary().isEmpty())
            job.summary = coordinator->summary();
    }
    job.actions = actionsForJob(job, job.cancellable);

    if (state == LaunchCoordinator::Idle)
        d->tick.stop();
    else if (!d->tick.isActive())
        d->tick.start();
}

void LaunchPresenter::onStateChanged()
{
    const QPointer<LaunchPresenter> alive(this);
    const bool idle = d->coordinator && d->coordinator->state() == LaunchCoordinator::Idle;
    const bool settle =
        idle && !d->commanding && (followsActiveRun() || (alive && !d->queue.jobs().isEmpty()));
    if (!alive)
        return;
    if (settle) {
        // Idle, unless a finished download's report follows at once: the host cancelled or reset
        // the run, or ended its session. A job left showing would offer no way out, and the queue
        // would wait for good. Looked at once the coordinator has finished what it is doing,
        // never from inside its own report.
        const quint64 serial = d->activeSerial;
        QMetaObject::invokeMethod(
            this,
            [this, serial] {
                if (d->activeSerial != serial || !d->coordinator
                    || d->coordinator->state() != LaunchCoordinator::Idle)
                    return;
                d->clearActive();
                d->stopAwaitingAck();
                advance();
            },
            Qt::QueuedConnection);
    }
    syncActive();
    if (!alive)
        return;
    d->lastSampleBytes = -1;
    d->rateEwma = 0.0;
    publish(true);
}

void LaunchPresenter::onSaveConflict(const QString &remote, const QString &local)
{
    if (!followsActiveRun())
        return;
    d->active->conflictRemote = remote;
    d->active->conflictLocal = local;
    const QPointer<LaunchPresenter> alive(this);
    syncActive();
    if (alive)
        publish(true);
}

void LaunchPresenter::onFailed(const QString &title, const QString &detail,
                               LaunchCoordinator::FailureAction action)
{
    const QPointer<LaunchPresenter> alive(this);
    if (!followsActiveRun()) {
        if (!alive)
            return;
        d->tick.stop();
        publish(true);
        return;
    }
    showFailure(title, detail, action);
}

// Also reached once the coordinator is gone, when no run of it can be asked whose it was.
void LaunchPresenter::showFailure(const QString &title, const QString &detail,
                                  LaunchCoordinator::FailureAction action)
{
    LaunchJob &job = *d->active;
    job.errorTitle = title;
    job.errorDetail = detail;
    job.state = u"Failed"_s;
    job.indeterminate = false;
    job.cancellable = false;
    // A save question that ended in a failure is no longer asked.
    job.conflictRemote.clear();
    job.conflictLocal.clear();
    if (action == LaunchCoordinator::ChooseCore && d->coordinator)
        job.coreCandidates = d->coordinator->coreCandidates();
    job.actions = failureActions(job);

    // The host may act on the job from the request, dismissing it or starting the next one: the
    // failure is kept here, and goes to the toasts only while its job is still the active one.
    const LaunchJob failure = job;
    const quint64 serial = d->activeSerial;
    const QPointer<LaunchPresenter> alive(this);
    if (action == LaunchCoordinator::SignIn)
        emit signInRequested();
    else if (action == LaunchCoordinator::ManageCache)
        emit manageCacheRequested();
    if (!alive)
        return;

    const bool stillActive = d->active && d->activeSerial == serial;
    if (!failure.prefetch || !stillActive) {
        if (stillActive)
            d->tick.stop();
        publish(true);
        return;
    }
    d->toasts.append(failure);
    d->clearActive();
    advance();
}

QStringList LaunchPresenter::failureActions(const LaunchJob &job) const
{
    QStringList actions = actionsForJob(job, false);
    // Trying again, with this core or another, is the coordinator's work.
    if (!d->coordinator) {
        actions.removeAll(u"retry"_s);
        actions.removeAll(u"choose-core"_s);
    }
    return actions;
}

void LaunchPresenter::onCoordinatorGone()
{
    // Every failure on screen loses the buttons that would need it.
    bool changed = false;
    for (LaunchJob &toast : d->toasts) {
        if (!toast.errorTitle.isEmpty()) {
            toast.actions = failureActions(toast);
            changed = true;
        }
    }
    if (d->active && d->active->errorTitle.isEmpty()) {
        showFailure(tr("Launcher not configured"),
                    tr("The launch presenter's coordinator went away before the game started. "
                       "This is a bug."),
                    LaunchCoordinator::NoAction);
        return;
    }
    if (d->active) {
        d->active->actions = failureActions(*d->active);
        changed = true;
    }
    if (changed)
        publish(true);
}

void LaunchPresenter::onPrefetchFinished(qint64 romId)
{
    const QPointer<LaunchPresenter> alive(this);
    const bool follows = followsActiveRun();
    if (!alive)
        return;
    if (follows) {
        if (d->active->romId != romId)
            return;
        finishDownload();
        d->clearActive();
    }
    advance();
}

void LaunchPresenter::finishDownload()
{
    LaunchJob done = *d->active;
    done.state = u"Done"_s;
    done.progress = 1.0;
    done.indeterminate = false;
    done.status = tr("Added to your library");
    done.detail = tr("Press Play whenever you like -- it will start straight away.");
    done.cancellable = false;
    done.actions = actionsForJob(done, false);
    done.doneAtMs = d->uptime.isValid() ? d->uptime.elapsed() : 0;
    d->toasts.append(done);
    d->toastSweep.start();
}

void LaunchPresenter::onGameReady()
{
    const QPointer<LaunchPresenter> alive(this);
    followsActiveRun();
    if (!alive)
        return;
    d->clearActive();
    d->stopAwaitingAck();
    advance();
}

void LaunchPresenter::onSessionEnded()
{
    if (!d->active)
        advance();
}

// Timers

void LaunchPresenter::onTick()
{
    if (!d->dirty)
        return;
    d->dirty = false;
    const QPointer<LaunchPresenter> alive(this);
    sample();
    if (alive)
        publish(false);
}

void LaunchPresenter::onToastSweep()
{
    if (pruneFinishedToasts(d->toasts, d->uptime.elapsed(), ToastLifetimeMs) && !publish(true))
        return;
    const bool anyFinished = std::any_of(d->toasts.cbegin(), d->toasts.cend(),
                                         [](const LaunchJob &job) { return job.doneAtMs >= 0; });
    if (!anyFinished)
        d->toastSweep.stop();
}

void LaunchPresenter::onAckTimeout()
{
    const qint64 romId = d->awaitingAckFor;
    d->awaitingAckFor = -1;
    const QPointer<LaunchPresenter> alive(this);
    setOverlayAvailable(false);
    // Games kept only on the device have ids of -2 and below; -1 is none.
    if (alive && romId != -1)
        emit overlayUnavailable(romId);
}

void LaunchPresenter::sample()
{
    if (!followsActiveRun())
        return;
    LaunchJob &job = *d->active;
    job.received = d->coordinator->bytesReceived();
    job.total = d->coordinator->bytesTotal();
    job.progress = d->coordinator->progress();
    job.indeterminate = d->coordinator->isIndeterminate();
    job.cancellable = d->coordinator->isCancellable();
    job.actions = actionsForJob(job, job.cancellable);

    if (job.received < 0 || job.total <= 0) {
        job.rateText.clear();
        job.etaText.clear();
        d->lastSampleBytes = -1;
        return;
    }
    if (!d->rateClock.isValid()) {
        d->rateClock.start();
        d->lastSampleBytes = job.received;
        return;
    }
    const qint64 elapsedMs = d->rateClock.restart();
    if (elapsedMs < 1 || d->lastSampleBytes < 0) {
        d->lastSampleBytes = job.received;
        return;
    }
    const double instant = double(job.received - d->lastSampleBytes) * 1000.0 / double(elapsedMs);
    d->lastSampleBytes = job.received;
    d->rateEwma = d->rateEwma <= 0.0 ? instant : d->rateEwma * 0.85 + instant * 0.15;
    if (d->rateEwma <= 1.0) {
        job.rateText.clear();
        job.etaText.clear();
        return;
    }
    job.rateText = tr("%1/s").arg(formatBytes(qint64(d->rateEwma)));
    job.etaText = formatRemaining(qint64(double(job.total - job.received) / d->rateEwma));
}

// Snapshot

bool LaunchPresenter::publish(bool force)
{
    const QList<LaunchJob> toastList = d->toastList();
    std::optional<LaunchJob> panel;
    if (d->active && !d->active->prefetch)
        panel = d->active;

    if (!force && buildLaunchSnapshot(panel, toastList, d->seq) == d->lastPublished)
        return true;
    ++d->seq;
    d->lastPublished = buildLaunchSnapshot(panel, toastList, d->seq);
    const QString text = QString::fromUtf8(d->lastPublished);
    // A host may delete the presenter, or its page, from either report.
    const QPointer<LaunchPresenter> alive(this);
    emit snapshotPosted(text);
    if (alive)
        emit toastsChanged();
    if (!alive)
        return false;
    if (d->webView)
        d->webView->postToPage(text);
    return true;
}

} // namespace Zarvo
