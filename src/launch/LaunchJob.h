#pragma once

#include "launch/LaunchCoordinator.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One piece of work of the launch pipeline as the user sees it: a play job (the launch panel) or a
// download job (a toast), and the queue of downloads waiting their turn.

namespace Zarvo {

struct LaunchJob
{
    qint64 romId = -1;
    bool prefetch = false;
    QString name;
    QString platform;
    QString cover;
    QString summary;
    QString state;
    QString status;
    QString detail;
    double progress = 0.0;
    bool indeterminate = true;
    qint64 received = -1;
    qint64 total = -1;
    QString rateText;
    QString etaText;
    bool cancellable = true;
    QString errorTitle;
    QString errorDetail;
    QStringList coreCandidates;
    QStringList actions;
    qint64 doneAtMs = -1;
    QString conflictRemote;
    QString conflictLocal;
};

/// Waiting jobs in order, at most one per game and none without a game id.
class LaunchQueue
{
public:
    bool contains(qint64 romId) const;
    bool enqueue(const LaunchJob &job);
    void pushFront(const LaunchJob &job);
    bool remove(qint64 romId);
    std::optional<LaunchJob> takeNext();
    qsizetype size() const { return m_jobs.size(); }
    const QList<LaunchJob> &jobs() const { return m_jobs; }

private:
    QList<LaunchJob> m_jobs;
};

/// A fresh job for the game, waiting and cancellable.
LaunchJob makeLaunchJob(qint64 romId, bool prefetch);
QString stateKey(LaunchCoordinator::State state);
QString launchStatusText(LaunchCoordinator::State state);
QString launchDetailText(LaunchCoordinator::State state, const QString &coreName);
/// Empty for a negative count.
QString formatBytes(qint64 bytes);
/// "59s", "1m 0s", "1h 1m"; empty for a negative time.
QString formatRemaining(qint64 seconds);
/// Removes toasts finished at least `maximumAgeMs` ago; true when any went.
bool pruneFinishedToasts(QList<LaunchJob> &toasts, qint64 nowMs, qint64 maximumAgeMs);

} // namespace Zarvo
