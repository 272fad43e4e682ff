#pragma once

#include <QHash>
#include <QList>
#include <QStringList>

namespace Zarvo {

/// One RomM platform slug and the catalogue cores that run it, the preferred first.
struct PlatformMapping
{
    const char *slug;
    const char *displayName;
    QStringList candidates;
};

const QList<PlatformMapping> &platformMappings();
/// Names under which one platform's saves are interchangeable.
const QList<QStringList> &emulatorAliasGroups();
/// Core name to the file patterns its saves travel in as one bundle.
const QHash<QString, QStringList> &bundleRules();
/// The cores whose battery saves are kept in step with the server.
const QStringList &frontendSramCores();

} // namespace Zarvo
