#pragma once

#include "romm/cores/FirmwareTypes.h"

#include <QHash>

#include <utility>

namespace Zarvo {

/// The built-in table of BIOS and boot-ROM files that cores look for in the system directory,
/// and which of them a file on the device would satisfy. Stateless; any thread.
class FirmwareRegistry
{
public:
    static QList<FirmwareRequirement> requirementsFor(const QString &coreName,
                                                      const QString &platformSlug,
                                                      const QString &romExtension);
    static QStringList knownCores();
    static QList<std::pair<QString, FirmwareRequirement>> allRequirements();
    static QList<std::pair<QString, FirmwareRequirement>> directoryRequirements();
    static QList<FirmwareMatch> identify(const QString &fileName, const QString &md5);
    static int matchCandidate(const FirmwareRequirement &requirement, const QString &fileName,
                              const QString &md5);
    static bool isKnownGood(const FirmwareRequirement &requirement, int candidateIndex,
                            const QString &md5);
    static QString normaliseName(const QString &fileName);
};

/// Core name to its requirements, in table order.
const QHash<QString, QList<FirmwareRequirement>> &firmwareTable();

} // namespace Zarvo
