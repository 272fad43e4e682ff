/*
 * Answers which BIOS files a core needs for a game and, the other way round, which needs a given
 * file would meet, by reading the table from firmwareTable(). requirementsFor() filters one core's
 * rows through two gates. identify() walks the rows of the known cores, lets matchCandidate() pick
 * a candidate by checksum or name, and merges hits that share an install path. The disk is not
 * touched here; the caller supplies name and MD5.
 */
#include "romm/cores/FirmwareRegistry.h"

#include <QMap>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

const QList<FirmwareRequirement> &tableFor(const QString &coreName)
{
    // Static because a reference is returned: an unknown core gets this lasting empty list, a
    // known one its rows in the table without a copy.
    static const QList<FirmwareRequirement> none;
    const auto found = firmwareTable().constFind(coreName);
    return found == firmwareTable().constEnd() ? none : *found;
}

bool gateAllows(const QStringList &allowed, const QString &value)
{
    // An empty gate and an unknown value both let the row through. Values are compared whole, so
    // "CUE" passes a gate of "cue" but ".cue" does not.
    return allowed.isEmpty() || value.isEmpty() || allowed.contains(value, Qt::CaseInsensitive);
}

} // namespace

QList<FirmwareRequirement> FirmwareRegistry::requirementsFor(const QString &coreName,
                                                             const QString &platformSlug,
                                                             const QString &romExtension)
{
    QList<FirmwareRequirement> result;
    for (const FirmwareRequirement &requirement : tableFor(coreName)) {
        if (gateAllows(requirement.onlyForExtensions, romExtension)
            && gateAllows(requirement.onlyForPlatforms, platformSlug))
            result.append(requirement);
    }
    return result;
}

QStringList FirmwareRegistry::knownCores()
{
    QStringList cores = firmwareTable().keys();
    // QHash keeps no stable key order; sorting here also fixes the order of allRequirements() and
    // of the matches in identify().
    cores.sort(Qt::CaseSensitive);
    return cores;
}

QList<std::pair<QString, FirmwareRequirement>> FirmwareRegistry::allRequirements()
{
    QList<std::pair<QString, FirmwareRequirement>> pairs;
    for (const QString &core : knownCores()) {
        for (const FirmwareRequirement &requirement : tableFor(core))
            pairs.append({core, requirement});
    }
    return pairs;
}

QList<std::pair<QString, FirmwareRequirement>> FirmwareRegistry::directoryRequirements()
{
    QList<std::pair<QString, FirmwareRequirement>> pairs;
    for (const auto &pair : allRequirements()) {
        if (!pair.second.acceptAnyInto.isEmpty())
            pairs.append(pair);
    }
    return pairs;
}

QString FirmwareRegistry::normaliseName(const QString &fileName)
{
    // Without a separator both searches give -1, so the whole name is kept; "dc/dc_boot.bin"
    // becomes "dc_boot.bin".
    const qsizetype cut = std::max(fileName.lastIndexOf(u'/'), fileName.lastIndexOf(u'\\'));
    return fileName.mid(cut + 1).toLower();
}

int FirmwareRegistry::matchCandidate(const FirmwareRequirement &requirement,
                                     const QString &fileName, const QString &md5)
{
    const QList<FirmwareCandidate> &candidates = requirement.candidates;
    if (!md5.isEmpty()) {
        // Checksums are tried on the whole list before names, so content beats name: a file called
        // scph5501.bin with the MD5 listed for scph5500.bin gives the index of scph5500.bin.
        for (int i = 0; i < candidates.size(); ++i) {
            if (!candidates[i].md5.isEmpty()
                && candidates[i].md5.compare(md5, Qt::CaseInsensitive) == 0)
                return i;
        }
    }
    const QString name = normaliseName(fileName);
    if (name.isEmpty())
        return -1;
    for (int i = 0; i < candidates.size(); ++i) {
        if (normaliseName(candidates[i].installPath) == name)
            return i;
    }
    return -1;
}

bool FirmwareRegistry::isKnownGood(const FirmwareRequirement &requirement, int candidateIndex,
                                   const QString &md5)
{
    if (candidateIndex < 0 || candidateIndex >= requirement.candidates.size())
        return false;
    const QString &known = requirement.candidates[candidateIndex].md5;
    // A checksum missing on either side counts as good; false here means two known checksums
    // differ.
    return known.isEmpty() || md5.isEmpty() || known.compare(md5, Qt::CaseInsensitive) == 0;
}

QList<FirmwareMatch> FirmwareRegistry::identify(const QString &fileName, const QString &md5)
{
    QList<FirmwareMatch> matches;
    for (const auto &[core, requirement] : allRequirements()) {
        if (!requirement.acceptAnyInto.isEmpty())
            continue;
        const int index = matchCandidate(requirement, fileName, md5);
        if (index < 0)
            continue;
        const QString &path = requirement.candidates[index].installPath;
        const bool good = isKnownGood(requirement, index, md5);
        // Cores sharing an install path become one match: scph5501.bin yields a single entry for
        // mednafen_psx_hw and swanstation.
        auto existing =
            std::find_if(matches.begin(), matches.end(),
                         [&path](const FirmwareMatch &m) { return m.installPath == path; });
        if (existing == matches.end()) {
            matches.append({requirement.id,
                            requirement.description,
                            path,
                            {core},
                            requirement.required,
                            good});
            continue;
        }
        existing->forCores.append(core);
        // One core that requires the file makes it required, while one disagreeing checksum makes
        // it not good.
        existing->required = existing->required || requirement.required;
        existing->knownGood = existing->knownGood && good;
    }
    for (FirmwareMatch &match : matches)
        match.forCores.sort(Qt::CaseSensitive);
    return matches;
}

} // namespace Zarvo
