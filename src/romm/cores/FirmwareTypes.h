#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// The rows of the BIOS table and the answers of checking it.

namespace Zarvo {

struct FirmwareCandidate
{
    /// Relative to the system directory, "/" between folders.
    QString installPath;
    /// Lower-case hex MD5 of a known good dump; empty where any content is accepted.
    QString md5;
};

struct FirmwareRequirement
{
    QString id;
    QString description;
    bool required = false;
    QStringList onlyForExtensions;
    QStringList onlyForPlatforms;
    QList<FirmwareCandidate> candidates;
    /// A folder that takes any dump; `candidates` is then empty.
    QString acceptAnyInto;
};

struct FirmwareMatch
{
    QString requirementId;
    QString description;
    QString installPath;
    QStringList forCores;
    bool required = false;
    bool knownGood = true;
};

struct FirmwareStatus
{
    QList<FirmwareRequirement> missingRequired;
    QList<FirmwareRequirement> missingOptional;
};

} // namespace Zarvo

Q_DECLARE_METATYPE(Zarvo::FirmwareRequirement)
Q_DECLARE_METATYPE(Zarvo::FirmwareStatus)
