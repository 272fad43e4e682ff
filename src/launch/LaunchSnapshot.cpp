/*
 * Turns launch jobs into the compact JSON message that the page's overlay draws. actionsForJob
 * picks a job's buttons and coverForPage makes its cover loadable from the page; jobToJson copies
 * both fields as they stand, so they have to be settled on the job before buildLaunchSnapshot is
 * called. The functions keep no state between calls.
 */
#include "launch/LaunchSnapshot.h"

#include "romm/offline/OfflineRommRouter.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

using namespace Qt::StringLiterals;

namespace Zarvo {

// The first match wins: save conflict, error, Done, SyncingSave, then plain cancel. A job with
// both a conflict and an error therefore offers only the two save answers, whatever cancellable
// says.
QStringList actionsForJob(const LaunchJob &job, bool cancellable)
{
    if (!job.conflictRemote.isEmpty())
        return {u"keep-local-save"_s, u"use-cloud-save"_s};
    if (!job.errorTitle.isEmpty()) {
        QStringList actions;
        if (!job.coreCandidates.isEmpty())
            actions << u"choose-core"_s;
        actions << u"retry"_s << u"dismiss"_s;
        return actions;
    }
    if (job.state == "Done"_L1) {
        // A finished download can still be started; a finished play has nothing left but to be
        // closed.
        if (job.prefetch)
            return {u"play"_s, u"dismiss"_s};
        return {u"dismiss"_s};
    }
    // A save check waits on the network: the player may go on with the device's save.
    if (job.state == "SyncingSave"_L1)
        return cancellable ? QStringList{u"keep-local-save"_s, u"cancel"_s}
                           : QStringList{u"keep-local-save"_s};
    if (cancellable)
        return {u"cancel"_s};
    return {};
}

QString coverForPage(const QString &cover, qint64 romId, const QUrl &page, const QUrl &localServer)
{
    // Accepts both a file URL and a plain path.
    const QFileInfo file(QUrl(cover).isLocalFile() ? QUrl(cover).toLocalFile() : cover);
    // Web addresses, an empty cover and paths to missing files all leave unchanged here.
    if (!file.isAbsolute() || !file.isFile())
        return cover;
    // Without a usable server the page gets no cover at all, rather than a path on this device.
    if (!localServer.isValid() || localServer.host().isEmpty())
        return {};
    const QString route = OfflineRommRouter::coverUrlPrefix() + u'/' + QString::number(romId);
    // An unstated port reads as -1, so a page without a port and a server naming the default one
    // count as different. That only yields the full address instead of the bare route.
    const bool samePlace = page.scheme() == localServer.scheme()
                        && page.host() == localServer.host() && page.port() == localServer.port();
    return samePlace ? route : localServer.resolved(QUrl(route)).toString();
}

QJsonObject jobToJson(const LaunchJob &job)
{
    // NaN fails both comparisons and so ends at 0, like a negative fraction.
    const double progress = job.progress > 1.0 ? 1.0 : (job.progress > 0.0 ? job.progress : 0.0);
    // Stays JSON null unless there is an error title, so the key is present either way; saveChoice
    // works the same with conflictRemote.
    QJsonValue error;
    if (!job.errorTitle.isEmpty()) {
        error = QJsonObject{{u"title"_s, job.errorTitle},
                            {u"detail"_s, job.errorDetail},
                            {u"cores"_s, QJsonArray::fromStringList(job.coreCandidates)}};
    }
    QJsonValue saveChoice;
    if (!job.conflictRemote.isEmpty())
        saveChoice =
            QJsonObject{{u"remote"_s, job.conflictRemote}, {u"local"_s, job.conflictLocal}};

    return QJsonObject{
        {u"romId"_s, job.romId},
        {u"kind"_s, job.prefetch ? u"download"_s : u"play"_s},
        {u"name"_s, job.name},
        {u"platform"_s, job.platform},
        {u"cover"_s, job.cover},
        {u"summary"_s, job.summary},
        {u"state"_s, job.state},
        {u"status"_s, job.status},
        {u"detail"_s, job.detail},
        {u"progress"_s, progress},
        {u"indeterminate"_s, job.indeterminate},
        {u"received"_s, job.received},
        {u"total"_s, job.total},
        {u"receivedText"_s, formatBytes(job.received)},
        {u"totalText"_s, formatBytes(job.total)},
        {u"rateText"_s, job.rateText},
        {u"etaText"_s, job.etaText},
        {u"cancellable"_s, job.cancellable},
        {u"error"_s, error},
        {u"saveChoice"_s, saveChoice},
        {u"actions"_s, QJsonArray::fromStringList(job.actions)},
    };
}

// Toasts keep the caller's order, and without a panel job the overlay key is sent as null. The
// caller supplies seq; it is not advanced here.
QByteArray buildLaunchSnapshot(const std::optional<LaunchJob> &panel,
                               const QList<LaunchJob> &toasts, int seq)
{
    QJsonArray toastArray;
    for (const LaunchJob &job : toasts)
        toastArray.append(jobToJson(job));
    const QJsonObject message{
        {u"type"_s, u"zarvo-launch"_s},
        {u"v"_s, 1},
        {u"seq"_s, seq},
        {u"overlay"_s, panel ? QJsonValue(jobToJson(*panel)) : QJsonValue(QJsonValue::Null)},
        {u"toasts"_s, toastArray},
    };
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

} // namespace Zarvo
