#pragma once

#include "launch/LaunchJob.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <optional>

// The "zarvo-launch" message: one complete picture of the launch panel and the download toasts,
// so that the page can redraw from the latest message alone and a lost one heals with the next.

namespace Zarvo {

/// The action ids the page may offer for a job, the most pressing first.
QStringList actionsForJob(const LaunchJob &job, bool cancellable);
QJsonObject jobToJson(const LaunchJob &job);
/// The address the page loads a game's cover from: a web address or the server's own path as it
/// stands. A file of this device is served by `localServer`, the loopback server of the device's
/// games: its route on that server's own pages, its full address on any other page, and none
/// without such a server. The RomM server, wherever it runs, is never asked for it.
QString coverForPage(const QString &cover, qint64 romId, const QUrl &page, const QUrl &localServer);
/// Compact UTF-8 JSON; `panel` is the play job on screen, if any.
QByteArray buildLaunchSnapshot(const std::optional<LaunchJob> &panel,
                               const QList<LaunchJob> &toasts, int seq);

} // namespace Zarvo
