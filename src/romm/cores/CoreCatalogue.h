#pragma once

#include "romm/cores/CoreInfo.h"

#include <QList>

namespace Zarvo {

/// The 21 cores the library knows how to obtain, in the order every list shows them. The rows
/// carry no addresses; `withAddresses` fills those in from the settings of the moment.
const QList<CoreInfo> &knownCores();

/// The row named exactly `coreName`, or null.
const CoreInfo *findKnownCore(const QString &coreName);

/// The address of one file of the pinned ARMSX2 nightly release.
QString armsx2Url(const char *suffix);
inline constexpr const char *kArmsx2BuildId = "20260827-19dec9c211";

/// `row` with its download, bundle and system-file addresses for this build's CPU and the
/// configured servers; a core that has no source on this CPU comes back `manualInstallOnly`.
CoreInfo withAddresses(CoreInfo row);

/// The stem of the core's file on the buildbot, which differs from the row's name for a few.
QString buildbotStemFor(const QString &coreName);

} // namespace Zarvo
