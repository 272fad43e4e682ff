/*
 * Answers which core belongs to a platform or an emulator name by combining fixed tables with pins
 * kept in the settings. A lookup by platform tries the pin first and then the table's candidates,
 * while `mappings` runs the same lookup over the whole table to feed the interface. The private
 * `CoreDownloader` serves here as the catalogue that tells whether a core name is known. Names are
 * trimmed and lower-cased before they become settings keys or are looked up in the platform table.
 */
#include "romm/cores/CoreResolver.h"

#include "romm/cores/CoreDownloader.h"
#include "romm/cores/PlatformTable.h"

#include <QSet>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

QString normalise(const QString &text)
{
    return text.trimmed().toLower();
}

// Slugs that differ in case or outer spaces share one pin: " SNES " and "snes" both give
// "RomM/CoreMap/snes".
QString keyFor(const QString &platformSlug)
{
    return u"RomM/CoreMap/"_s + normalise(platformSlug);
}

} // namespace

struct CoreResolver::Private
{
    QSettings settings;
    CoreDownloader downloader;

    // An empty map from the downloader means that it does not know the name.
    bool inCatalogue(const QString &name) const { return !downloader.getCoreInfo(name).isEmpty(); }
};

CoreResolver::CoreResolver(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

// Defined here because `Private` is incomplete in the header, where the `unique_ptr` could not
// delete it.
CoreResolver::~CoreResolver() = default;

QStringList CoreResolver::candidatesForPlatform(const QString &platformSlug) const
{
    const QByteArray slug = normalise(platformSlug).toLatin1();
    for (const PlatformMapping &mapping : platformMappings()) {
        // Only the caller's slug is normalised, so a table row must hold its slug in lower case to
        // be found. The first matching row wins.
        if (slug == mapping.slug)
            return mapping.candidates;
    }
    return {};
}

bool CoreResolver::isPlatformSupported(const QString &platformSlug) const
{
    return !candidatesForPlatform(platformSlug).isEmpty();
}

QString CoreResolver::overrideFor(const QString &platformSlug) const
{
    return d->settings.value(keyFor(platformSlug)).toString();
}

// The name is stored unchecked; `coreForPlatform` decides later whether it counts. The signal
// reaches listeners of this instance only.
void CoreResolver::setOverride(const QString &platformSlug, const QString &coreName)
{
    d->settings.setValue(keyFor(platformSlug), coreName);
    emit mappingsChanged();
}

void CoreResolver::clearOverride(const QString &platformSlug)
{
    d->settings.remove(keyFor(platformSlug));
    emit mappingsChanged();
}

QString CoreResolver::coreForPlatform(const QString &platformSlug) const
{
    // A pin that names no catalogue core is ignored, not removed: a later catalogue may know it.
    const QString pin = overrideFor(platformSlug);
    if (!pin.isEmpty() && d->inCatalogue(pin))
        return pin;
    // The first candidate is the default. A platform without candidates gives an empty name, as
    // `value` does not fail on an empty list.
    return candidatesForPlatform(platformSlug).value(0);
}

QStringList CoreResolver::extensionsForCore(const QString &coreName) const
{
    return d->downloader.getCoreInfo(coreName).value(u"supportedExtensions"_s).toStringList();
}

bool CoreResolver::supportsSramSync(const QString &coreName) const
{
    return frontendSramCores().contains(coreName, Qt::CaseInsensitive);
}

QStringList CoreResolver::saveBundleGlobs(const QString &coreName) const
{
    return bundleRules().value(normalise(coreName));
}

bool CoreResolver::emulatorTagMatchesCore(const QString &emulatorTag, const QString &coreName) const
{
    const QString tag = normalise(emulatorTag);
    const QString core = normalise(coreName);
    // Refused first, since two empty names would otherwise count as equal below.
    if (tag.isEmpty() || core.isEmpty())
        return false;
    if (tag == core)
        return true;
    for (const QStringList &group : emulatorAliasGroups()) {
        if (group.contains(tag, Qt::CaseInsensitive) && group.contains(core, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Tries the tag itself, then the members of its alias groups in their listed order, and takes the
// first one in the catalogue. If none is known, the tag comes back as it was given, so the result
// need not be a catalogue core.
QString CoreResolver::coreForEmulatorTag(const QString &emulatorTag) const
{
    const QString tag = normalise(emulatorTag);
    if (tag.isEmpty())
        return {};
    if (d->inCatalogue(tag))
        return tag;
    for (const QStringList &group : emulatorAliasGroups()) {
        if (!group.contains(tag, Qt::CaseInsensitive))
            continue;
        for (const QString &name : group) {
            if (d->inCatalogue(name))
                return name;
        }
    }
    return emulatorTag;
}

QVariantList CoreResolver::mappings() const
{
    QVariantList list;
    QSet<QByteArray> listed;
    for (const PlatformMapping &mapping : platformMappings()) {
        // Several slugs may share one display name. The first row stands for them, and both the
        // selected core and the pin shown are those of its slug.
        if (listed.contains(mapping.displayName))
            continue;
        listed.insert(mapping.displayName);
        const QString slug = QString::fromLatin1(mapping.slug);
        const QString selected = coreForPlatform(slug);
        list.append(QVariantMap{
            {u"slug"_s, slug},
            {u"displayName"_s, QString::fromLatin1(mapping.displayName)},
            {u"selectedCore"_s, selected},
            {u"isOverridden"_s, !overrideFor(slug).isEmpty()},
            {u"candidates"_s, mapping.candidates},
            {u"supportsSramSync"_s, supportsSramSync(selected)},
        });
    }
    return list;
}

} // namespace Zarvo
