#pragma once

#include "launch/LaunchJob.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <optional>

// The "zarvo-launch" message: one complete picture of the launch panel and the download toasts,
// so that the page can redraw from the latest message alone and a lost one heals with the next.

namespace Zarvo {

/// The action ids the page may offer for a job, the most pressing first.
QStringList actionsForJob(const LaunchJob &job, bool cancellable);
QJsonObject jobToJson(const LaunchJob &job);
/// Compact UTF-8 JSON; `panel` is the play job on screen, if any.
QByteArray buildLaunchSnapshot(const std::optional<LaunchJob> &panel,
                               const QList<LaunchJob> &toasts, int seq);

} // namespace Zarvo
