/*
 * Keeps waiting jobs in order and turns coordinator states, byte counts and durations into the
 * text a job shows. A fresh job joins the queue at the back through enqueue or at the front
 * through pushFront, and leaves through takeNext when its turn comes. The text helpers keep no
 * state, so the presenter can call them again on each sync and overwrite a job's fields. Toasts
 * stay in a list the caller owns; only their expiry is decided here, against a time the caller
 * passes in.
 */
#include "launch/LaunchJob.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaEnum>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Free functions have no tr() of their own, so lookups use the presenter's context. If that string
// changes, translations filed under it are missed and the source text shows.
QString tr(const char *text)
{
    return QCoreApplication::translate("LaunchPresenter", text);
}

} // namespace

bool LaunchQueue::contains(qint64 romId) const
{
    return std::any_of(m_jobs.cbegin(), m_jobs.cend(),
                       [romId](const LaunchJob &job) { return job.romId == romId; });
}

bool LaunchQueue::enqueue(const LaunchJob &job)
{
    // Ids of -2 and below, which play() accepts, are refused here like -1. A duplicate leaves the
    // job already queued in its place, unchanged.
    if (job.romId < 0 || contains(job.romId))
        return false;
    m_jobs.append(job);
    return true;
}

void LaunchQueue::pushFront(const LaunchJob &job)
{
    if (job.romId < 0)
        return;
    // Removing first keeps one job per game: with 5, 7 waiting, pushing 7 gives 7, 5.
    remove(job.romId);
    m_jobs.prepend(job);
}

bool LaunchQueue::remove(qint64 romId)
{
    for (qsizetype i = 0; i < m_jobs.size(); ++i) {
        if (m_jobs.at(i).romId == romId) {
            m_jobs.removeAt(i);
            return true;
        }
    }
    return false;
}

std::optional<LaunchJob> LaunchQueue::takeNext()
{
    // takeFirst() needs a non-empty list; the empty result tells advance() to clear the active
    // slot.
    if (m_jobs.isEmpty())
        return std::nullopt;
    return m_jobs.takeFirst();
}

LaunchJob makeLaunchJob(qint64 romId, bool prefetch)
{
    LaunchJob job;
    job.romId = romId;
    job.prefetch = prefetch;
    job.name = tr("Loading…");
    job.status = prefetch ? tr("Waiting to download") : tr("Starting…");
    job.state = u"Queued"_s;
    // The page may only use actions the job lists, so without this a waiting job could not be
    // cancelled there.
    job.actions = {u"cancel"_s};
    return job;
}

QString stateKey(LaunchCoordinator::State state)
{
    const QMetaEnum meta = QMetaEnum::fromType<LaunchCoordinator::State>();
    // Null when the value matches no enumerator, hence the fallback below.
    const char *key = meta.valueToKey(int(state));
    return key ? QString::fromLatin1(key) : u"Unknown"_s;
}

QString launchStatusText(LaunchCoordinator::State state)
{
    switch (state) {
    case LaunchCoordinator::ResolvingRom:
        return tr("Looking up the game");
    case LaunchCoordinator::ResolvingCore:
        return tr("Choosing an emulator");
    case LaunchCoordinator::DownloadingCore:
        return tr("Downloading the emulator");
    case LaunchCoordinator::DownloadingSystemFiles:
        return tr("Downloading emulator data files");
    case LaunchCoordinator::CheckingFirmware:
        return tr("Checking BIOS files");
    case LaunchCoordinator::DownloadingRom:
        return tr("Downloading");
    case LaunchCoordinator::ExtractingRom:
        return tr("Unpacking");
    case LaunchCoordinator::SyncingSave:
        return tr("Checking cloud saves");
    case LaunchCoordinator::StartingCore:
        return tr("Starting");
    case LaunchCoordinator::Running:
        return tr("Running");
    // Idle and Failed end up here, so a sync in those states blanks the status.
    default:
        return {};
    }
}

QString launchDetailText(LaunchCoordinator::State state, const QString &coreName)
{
    switch (state) {
    case LaunchCoordinator::ResolvingRom:
        return tr("Asking your RomM server about this game.");
    case LaunchCoordinator::ResolvingCore:
        return tr("Working out which emulator runs this system.");
    case LaunchCoordinator::DownloadingCore:
        return coreName.isEmpty() ? tr("Fetching the emulator. This happens once.")
                                  : tr("Fetching the %1 emulator. This happens once, then it is "
                                       "reused for every game on this system.")
                                        .arg(coreName);
    case LaunchCoordinator::DownloadingSystemFiles:
        return coreName.isEmpty()
                 ? tr("Fetching the data files the emulator needs to boot. This happens once.")
                 : tr("Fetching the data files %1 needs to boot. This happens once, then it is "
                      "reused for every game on this system.")
                       .arg(coreName);
    case LaunchCoordinator::CheckingFirmware:
        return tr("Making sure this console has the BIOS files it needs. This happens once per "
                  "system.");
    case LaunchCoordinator::DownloadingRom:
        return tr("Copying the game from your RomM server into your local library. Next time it "
                  "starts straight away.");
    case LaunchCoordinator::ExtractingRom:
        return tr("Unpacking the archive.");
    case LaunchCoordinator::SyncingSave:
        return tr("Checking whether a newer save is waiting in the cloud.");
    case LaunchCoordinator::StartingCore:
        return tr("Handing the game to the emulator.");
    // Running has a status text but no detail.
    default:
        return {};
    }
}

QString formatBytes(qint64 bytes)
{
    if (bytes < 0)
        return {};
    // IEC units step by 1024: 1536 bytes reads "1.50 KiB" in an English locale.
    return QLocale().formattedDataSize(bytes, 2, QLocale::DataSizeIecFormat);
}

QString formatRemaining(qint64 seconds)
{
    if (seconds < 0)
        return {};
    if (seconds < 60)
        return tr("%1s").arg(seconds);
    if (seconds < 3600)
        return tr("%1m %2s").arg(seconds / 60).arg(seconds % 60);
    // Leftover seconds are dropped: 3725 gives 1 hour, then 125 / 60 = 2 minutes.
    return tr("%1h %2m").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

bool pruneFinishedToasts(QList<LaunchJob> &toasts, qint64 nowMs, qint64 maximumAgeMs)
{
    const qsizetype before = toasts.size();
    toasts.removeIf([nowMs, maximumAgeMs](const LaunchJob &job) {
        // A failed toast keeps doneAtMs at -1 and so never expires here. Both times must come from
        // the same clock: done at 1000 with a maximum age of 6000, a toast goes at 7000.
        return job.doneAtMs >= 0 && nowMs - job.doneAtMs >= maximumAgeMs;
    });
    return toasts.size() != before;
}

} // namespace Zarvo
