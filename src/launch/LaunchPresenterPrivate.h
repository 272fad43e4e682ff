#pragma once

// The state LaunchPresenter's files share; nothing outside them includes it.

#include "launch/LaunchPresenter.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <optional>
#include <utility>

namespace Zarvo {

class WebViewController;

/// Marks one of the presenter's own calls into the coordinator, which reports back from inside
/// the call. A host may delete the presenter from such a report; then nothing is put back.
class CommandingScope
{
public:
    CommandingScope(LaunchPresenter *presenter, bool &flag)
        : m_presenter(presenter)
        , m_flag(flag)
        , m_previous(std::exchange(flag, true))
    {
    }
    ~CommandingScope()
    {
        if (m_presenter)
            m_flag = m_previous;
    }
    Q_DISABLE_COPY_MOVE(CommandingScope)

private:
    QPointer<LaunchPresenter> m_presenter;
    bool &m_flag;
    bool m_previous;
};

struct LaunchPresenter::Private
{
    /// What each answer to two different saves of one game does, as the overlay explains it.
    static QString saveChoiceExplanation();

    QPointer<LaunchCoordinator> coordinator;
    QPointer<WebViewController> webView;
    QUrl localServer;
    LaunchQueue queue;
    std::optional<LaunchJob> active;
    // Bumped whenever the active slot gets a new job, so that a call into the coordinator can tell
    // whether its own job is still the one in the slot when the call returns.
    quint64 activeSerial = 0;
    /// The coordinator's run that the active job follows; set while one of our own calls into the
    /// coordinator runs, since only those start runs of ours.
    quint64 ownRun = 0;
    bool commanding = false;
    QList<LaunchJob> toasts;
    qint64 pendingPlay = -1;
    QTimer tick;
    QTimer toastSweep;
    QElapsedTimer uptime;
    bool dirty = false;
    int seq = 0;
    QByteArray lastPublished;
    bool overlayAvailable = false;
    QTimer ackWatchdog;
    qint64 awaitingAckFor = -1;
    QElapsedTimer rateClock;
    qint64 lastSampleBytes = -1;
    double rateEwma = 0.0;
    QList<QMetaObject::Connection> connections;
    QList<QMetaObject::Connection> webConnections;

    void setActive(const LaunchJob &job)
    {
        active = job;
        ++activeSerial;
    }
    void clearActive()
    {
        active.reset();
        ++activeSerial;
    }
    void stopAwaitingAck()
    {
        awaitingAckFor = -1;
        ackWatchdog.stop();
    }
    void dropConnections(QList<QMetaObject::Connection> &list)
    {
        for (const QMetaObject::Connection &connection : std::as_const(list))
            QObject::disconnect(connection);
        list.clear();
    }
    LaunchJob *findToast(qint64 romId)
    {
        for (LaunchJob &job : toasts) {
            if (job.romId == romId)
                return &job;
        }
        return nullptr;
    }
    QList<LaunchJob> toastList() const
    {
        QList<LaunchJob> list;
        if (active && active->prefetch)
            list << *active;
        list << toasts << queue.jobs();
        return list;
    }
};

} // namespace Zarvo
