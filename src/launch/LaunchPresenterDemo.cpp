/*
 * Plays a scripted run of the launch overlay on single-shot timers. runOverlayDemo puts a made-up
 * job in the active slot, then schedules steps that edit that job, or add a toast, and publish.
 * The delays all count from the same call, so their values alone set the order: progress, a toast
 * in between, a save choice, then a failure.
 */
#include "launch/LaunchPresenter.h"

#include "launch/LaunchPresenterPrivate.h"
#include "launch/LaunchSnapshot.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace Zarvo {

// Demonstration: synthetic jobs through the normal snapshot path, without a coordinator.

namespace {

constexpr qint64 DemoRomId = 999999;
constexpr qint64 DemoToastRomId = 999998;

struct DemoStateRow
{
    int afterMs;
    LaunchCoordinator::State state;
    double progress;
    qint64 received;
    qint64 total;
};

// Progress is set by hand for the launch as a whole and is not received/total: 240000000 of
// 1200000000 bytes is 0.2, yet that row shows 0.28. A count of -1 marks a stage without byte
// figures.
constexpr DemoStateRow DemoStates[] = {
    {0, LaunchCoordinator::ResolvingRom, 0.02, -1, -1},
    {700, LaunchCoordinator::ResolvingCore, 0.05, -1, -1},
    {1400, LaunchCoordinator::DownloadingCore, 0.12, -1, -1},
    {2400, LaunchCoordinator::DownloadingRom, 0.28, 240000000, 1200000000},
    {3400, LaunchCoordinator::DownloadingRom, 0.55, 620000000, 1200000000},
    {4400, LaunchCoordinator::DownloadingRom, 0.82, 980000000, 1200000000},
    {5200, LaunchCoordinator::ExtractingRom, 0.92, -1, -1},
    {6000, LaunchCoordinator::SyncingSave, 0.97, -1, -1},
    {6800, LaunchCoordinator::StartingCore, 1.0, -1, -1},
};

constexpr int DemoToastMs = 2000;
constexpr int DemoSaveChoiceMs = 7400;
constexpr int DemoSaveChoiceEndMs = 9400;
constexpr int DemoFailureMs = 9500;

} // namespace

void LaunchPresenter::runOverlayDemo()
{
    LaunchJob job;
    job.romId = DemoRomId;
    // A true value would make toastList() list this job among the toasts.
    job.prefetch = false;
    job.name = u"Demo Game"_s;
    job.platform = u"Nintendo GameCube"_s;
    job.summary = u"A synthetic job used to check the overlay renders."_s;
    job.state = u"Queued"_s;
    d->setActive(job);

    // Nothing is published here; the 0 ms row does that once the event loop runs. Each lambda
    // holds its own copy of the row, and having the presenter as context drops pending steps when
    // it is destroyed.
    for (const DemoStateRow &row : DemoStates) {
        QTimer::singleShot(row.afterMs, this, [this, row] {
            demoStateStep(row.state, row.progress, row.received, row.total);
        });
    }
    QTimer::singleShot(DemoToastMs, this, &LaunchPresenter::demoToastStep);
    QTimer::singleShot(DemoSaveChoiceMs, this, &LaunchPresenter::demoSaveChoiceStep);
    QTimer::singleShot(DemoSaveChoiceEndMs, this, &LaunchPresenter::demoSaveChoiceEndStep);
    QTimer::singleShot(DemoFailureMs, this, &LaunchPresenter::demoFailureStep);
}

void LaunchPresenter::demoStateStep(LaunchCoordinator::State state, double progress,
                                    qint64 received, qint64 total)
{
    // The slot may have been emptied since the timer was set.
    if (!d->active)
        return;
    LaunchJob &job = *d->active;
    job.state = stateKey(state);
    job.status = launchStatusText(state);
    job.detail = launchDetailText(state, u"dolphin"_s);
    job.indeterminate = false;
    job.progress = progress;
    job.received = received;
    job.total = total;
    job.rateText = received >= 1 ? u"8.4 MB/s"_s : QString();
    job.etaText = received >= 1 ? u"51s"_s : QString();
    // Reads the state key, so it must follow the assignment above: SyncingSave gives
    // keep-local-save and cancel, the other rows just cancel.
    job.actions = actionsForJob(job, true);
    // Stays last: the host may delete the presenter during this call, which would leave job
    // dangling.
    publish(true);
}

void LaunchPresenter::demoToastStep()
{
    LaunchJob toast;
    toast.romId = DemoToastRomId;
    toast.prefetch = true;
    toast.name = u"Another Demo Game"_s;
    toast.platform = u"Super Nintendo Entertainment System"_s;
    toast.state = stateKey(LaunchCoordinator::DownloadingRom);
    toast.status = launchStatusText(LaunchCoordinator::DownloadingRom);
    toast.received = 280000;
    toast.total = 700000;
    toast.progress = 0.4;
    toast.indeterminate = false;
    toast.actions = {u"cancel"_s};
    d->toasts.append(toast);
    publish(true);
}

void LaunchPresenter::demoSaveChoiceStep()
{
    if (!d->active)
        return;
    LaunchJob &job = *d->active;
    job.state = stateKey(LaunchCoordinator::SyncingSave);
    job.status = tr("Two saves, one game");
    job.detail = Private::saveChoiceExplanation();
    job.indeterminate = true;
    job.conflictRemote = u"Cloud save · 2.0 kB · snes9x · 2 hours ago (17 Aug 2026 20:43)"_s;
    job.conflictLocal = u"On this device · 2.0 kB · 5 minutes ago (17 Aug 2026 22:07)"_s;
    job.actions = actionsForJob(job, false);
    publish(true);
}

void LaunchPresenter::demoSaveChoiceEndStep()
{
    if (!d->active)
        return;
    // Must run before the failure step, because actionsForJob tests conflictRemote before
    // errorTitle and would keep offering the save buttons. Nothing is published here, so the
    // cleared choice goes out with the next snapshot.
    d->active->conflictRemote.clear();
    d->active->conflictLocal.clear();
}

void LaunchPresenter::demoFailureStep()
{
    if (!d->active)
        return;
    LaunchJob &job = *d->active;
    job.state = u"Failed"_s;
    job.errorTitle = u"The core would not load"_s;
    job.errorDetail = u"dolphin_libretro.dll refused to start. Another core may work better."_s;
    // A non-empty list puts choose-core ahead of retry and dismiss.
    job.coreCandidates = {u"dolphin"_s, u"dolphin_launcher"_s};
    job.cancellable = false;
    job.actions = actionsForJob(job, false);
    publish(true);
}

} // namespace Zarvo
