/*
 * Builds one in-memory list of playable games from two places: the records of the game cache and
 * the files below the sideload folder. rescan() empties the list and the map from id to path,
 * refills both through scanCache() and scanSideloads(), sorts the list and emits changed(). The
 * look-ups read only that result, so a file added or removed later shows after the next rescan.
 * Cached games keep their recorded id of 0 or above and sideloads get -2 or below, so the two
 * kinds cannot collide and -1 stays free for the local platform.
 */
#include "romm/content/LocalLibrary.h"

#include "romm/content/CacheLayout.h"
#include "romm/cores/PlatformTable.h"
#include "support/Files.h"
#include "support/JsonNumbers.h"
#include "support/Paths.h"
#include "support/PlatformHelper.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QtEndian>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

/// What the player calls the system: its name where the platform table knows it, else the slug.
QString platformNameFor(const QString &slug)
{
    for (const PlatformMapping &mapping : platformMappings()) {
        if (slug == QLatin1StringView(mapping.slug))
            return QString::fromUtf8(mapping.displayName);
    }
    return slug;
}

// Written in lower case and without the dot, because isContentExtension() lowers the suffix before
// it looks here; an entry with capitals would never match.
const QSet<QString> &contentExtensions()
{
    static const QSet<QString> extensions{
        u"sfc"_s, u"smc"_s, u"fig"_s, u"swc"_s, u"nes"_s, u"fds"_s, u"unf"_s, u"unif"_s,
        u"gb"_s,  u"gbc"_s, u"gba"_s, u"agb"_s, u"n64"_s, u"z64"_s, u"v64"_s, u"ndd"_s,
        u"nds"_s, u"dsi"_s, u"md"_s,  u"gen"_s, u"smd"_s, u"bin"_s, u"32x"_s, u"sms"_s,
        u"gg"_s,  u"pce"_s, u"sgx"_s, u"ws"_s,  u"wsc"_s, u"lnx"_s, u"a26"_s, u"a78"_s,
        u"col"_s, u"int"_s, u"iso"_s, u"cue"_s, u"chd"_s, u"gdi"_s, u"cdi"_s, u"m3u"_s,
        u"pbp"_s, u"ccd"_s, u"mdf"_s, u"nrg"_s, u"zip"_s, u"7z"_s,  u"rar"_s};
    return extensions;
}

// Folder names that count as a platform when they are the first part of a sideload's relative
// path. The comparison is made in lower case.
const QSet<QString> &knownPlatformSlugs()
{
    static const QSet<QString> slugs{u"snes"_s,    u"super-nintendo-entertainment-system"_s,
                                     u"sfam"_s,    u"nes"_s,
                                     u"famicom"_s, u"gb"_s,
                                     u"gbc"_s,     u"gba"_s,
                                     u"n64"_s,     u"nds"_s,
                                     u"ngc"_s,     u"psx"_s,
                                     u"ps"_s,      u"psp"_s,
                                     u"ps2"_s,     u"playstation-2"_s,
                                     u"genesis"_s, u"genesis-slash-megadrive"_s,
                                     u"segamd"_s,  u"sms"_s,
                                     u"saturn"_s,  u"dc"_s};
    return slugs;
}

// The second choice, asked when the top folder names no platform. Content suffixes that are absent
// here, such as iso, chd or zip, end up under unsortedSlug().
const QHash<QString, QString> &extensionSlugs()
{
    static const QHash<QString, QString> slugs{
        {u"sfc"_s, u"snes"_s},    {u"smc"_s, u"snes"_s},    {u"fig"_s, u"snes"_s},
        {u"swc"_s, u"snes"_s},    {u"nes"_s, u"nes"_s},     {u"fds"_s, u"nes"_s},
        {u"unf"_s, u"nes"_s},     {u"unif"_s, u"nes"_s},    {u"gb"_s, u"gb"_s},
        {u"gbc"_s, u"gbc"_s},     {u"gba"_s, u"gba"_s},     {u"agb"_s, u"gba"_s},
        {u"n64"_s, u"n64"_s},     {u"z64"_s, u"n64"_s},     {u"v64"_s, u"n64"_s},
        {u"nds"_s, u"nds"_s},     {u"dsi"_s, u"nds"_s},     {u"md"_s, u"genesis"_s},
        {u"gen"_s, u"genesis"_s}, {u"smd"_s, u"genesis"_s}, {u"sms"_s, u"sms"_s},
        {u"gdi"_s, u"dc"_s},      {u"cdi"_s, u"dc"_s},      {u"pbp"_s, u"psx"_s}};
    return slugs;
}

// A name without a dot gives an empty string, and "game.tar.gz" gives "gz".
QString lastSuffixOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString withoutLastSuffix(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

// Goes depth first and in name order within a folder, and appends to the list without clearing it.
// Hidden entries are left out because the filter does not ask for them.
void walkFiles(const QString &folder, QStringList *out)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            // A linked folder is not entered, since a link to one of its own parents would make
            // the recursion endless. A link to a file is still taken by the other branch.
            if (!entry.isSymLink())
                walkFiles(entry.absoluteFilePath(), out);
        } else if (LocalLibrary::isContentExtension(entry.suffix())) {
            out->append(entry.absoluteFilePath());
        }
    }
}

} // namespace

struct LocalLibrary::Private
{
    QString sideloadDirectory;
    QString cacheDirectory;
    QList<RommRom> roms;
    // Filled in step with roms: each game appended there also gets the path of its content here,
    // under the same id.
    QMap<qint64, QString> contentPaths;
};

LocalLibrary::LocalLibrary(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // Sets the folder without scanning it, so the library stays empty until a setter or rescan()
    // runs.
    d->cacheDirectory = PlatformHelper().getRomCacheDirectory();
}

LocalLibrary::~LocalLibrary() = default;

QString LocalLibrary::localPlatformSlug()
{
    return u"zarvo-local"_s;
}

QString LocalLibrary::unsortedSlug()
{
    return u"unsorted"_s;
}

// Reads the first six bytes of the SHA-1 as a big-endian number n and returns -2 - n: n = 0 gives
// -2, and the largest n, 281474976710655, gives -281474976710657. With 48 bits the id also fits a
// JavaScript number exactly, so QML can hand it back unrounded.
qint64 LocalLibrary::sideloadIdFor(const QString &relativePath)
{
    const QByteArray digest =
        QCryptographicHash::hash(relativePath.toUtf8(), QCryptographicHash::Sha1);
    quint64 n = 0;
    for (int i = 0; i < 6; ++i)
        n = (n << 8) | quint8(digest.at(i));
    return -2 - qint64(n);
}

// The top folder wins over the suffix: "SNES/disc/game.bin" gives "snes", "misc/game.gba" gives
// "gba" by its suffix, and "misc/game.iso" gives "unsorted".
QString LocalLibrary::platformSlugForRelativePath(const QString &relativePath)
{
    // Without a slash the first section would be the file name itself, which is no folder.
    if (relativePath.contains(u'/')) {
        const QString folder = relativePath.section(u'/', 0, 0).toLower();
        if (knownPlatformSlugs().contains(folder))
            return folder;
    }
    return extensionSlugs().value(lastSuffixOf(relativePath).toLower(), unsortedSlug());
}

bool LocalLibrary::isContentExtension(const QString &suffix)
{
    return contentExtensions().contains(suffix.toLower());
}

QString LocalLibrary::sideloadDirectory() const
{
    return d->sideloadDirectory;
}

// Scans again even when the folder is the same, so setting it anew picks up changed files. An
// empty string is accepted and drops the sideloaded games.
void LocalLibrary::setSideloadDirectory(const QString &directory)
{
    const bool differs = directory != d->sideloadDirectory;
    d->sideloadDirectory = directory;
    // Sent before the rescan, so handlers still see the games of the former folder; changed()
    // announces the new ones.
    if (differs)
        emit sideloadDirectoryChanged();
    rescan();
}

QString LocalLibrary::cacheDirectory() const
{
    return d->cacheDirectory;
}

void LocalLibrary::setCacheDirectory(const QString &directory)
{
    // Empty is ignored and the former folder stays, unlike for sideloads, where empty means that
    // there is no folder.
    if (directory.isEmpty())
        return;
    const bool differs = directory != d->cacheDirectory;
    d->cacheDirectory = directory;
    if (differs)
        emit cacheDirectoryChanged();
    rescan();
}

int LocalLibrary::count() const
{
    return int(d->roms.size());
}

// An unknown id gives a default record, not an error; contains() tells the two cases apart.
RommRom LocalLibrary::romFor(qint64 id) const
{
    const auto it = std::ranges::find(d->roms, id, &RommRom::id);
    return it == d->roms.cend() ? RommRom() : *it;
}

QList<RommRom> LocalLibrary::roms() const
{
    return d->roms;
}

RommPlatform LocalLibrary::platform() const
{
    RommPlatform platform;
    platform.id = localPlatformId();
    platform.slug = localPlatformSlug();
    platform.fsSlug = localPlatformSlug();
    platform.name = u"On this device"_s;
    platform.displayName = platform.name;
    platform.romCount = count();
    return platform;
}

bool LocalLibrary::contains(qlonglong romId) const
{
    return d->contentPaths.contains(romId);
}

QString LocalLibrary::contentPathFor(qlonglong romId) const
{
    return d->contentPaths.value(romId);
}

QString LocalLibrary::platformSlugFor(qlonglong romId) const
{
    return contains(romId) ? romFor(romId).platformSlug : QString();
}

void LocalLibrary::rescan()
{
    d->roms.clear();
    d->contentPaths.clear();
    scanCache();
    scanSideloads();
    // Equal names fall back to the id, which keeps their order the same from one rescan to the
    // next although this sort is not stable.
    std::ranges::sort(d->roms, [](const RommRom &a, const RommRom &b) {
        const int byName = a.name.compare(b.name, Qt::CaseInsensitive);
        return byName != 0 ? byName < 0 : a.id < b.id;
    });
    emit changed();
}

void LocalLibrary::scanCache()
{
    for (const CacheLayout::Entry &entry : CacheLayout::entries(d->cacheDirectory)) {
        const QJsonObject meta = readJsonFile(entry.path + "/.meta.json"_L1).object();
        const QString contentPath = meta.value("contentPath"_L1).toString();
        const qint64 id = integerOr(meta, "romId"_L1, -1);
        // Only the JSON value true passes; a missing key or the text "true" does not. The content
        // file must still be there, and a negative id, which includes the fallback of -1, is
        // refused because that range belongs to sideloads.
        if (meta.value("complete"_L1) != QJsonValue(true) || contentPath.isEmpty()
            || !QFileInfo::exists(contentPath) || id < 0)
            continue;

        RommRom rom;
        rom.id = id;
        rom.name = meta.value("name"_L1).toString();
        rom.fsName = meta.value("fsName"_L1).toString();
        // The server's own form when recorded: its rule drops compound extensions.
        rom.fsNameNoExt = meta.value("fsNameNoExt"_L1).isString()
                            ? meta.value("fsNameNoExt"_L1).toString()
                            : withoutLastSuffix(rom.fsName);
        // Asks whether the key holds a string, not whether it is empty, so a recorded empty
        // extension is kept for a game that has none.
        rom.fsExtension = meta.value("fsExtension"_L1).isString()
                            ? meta.value("fsExtension"_L1).toString()
                            : lastSuffixOf(rom.fsName).toLower();
        rom.fsSizeBytes = integerOr(meta, "sizeBytes"_L1, 0);
        rom.platformSlug = meta.value("platformSlug"_L1).toString();
        rom.platformId = integerOr(meta, "platformId"_L1, -1);
        rom.platformName = meta.value("platformName"_L1).toString();
        rom.summary = meta.value("summary"_L1).toString();
        rom.md5Hash = meta.value("md5"_L1).toString();
        const QString cover = meta.value("coverFile"_L1).toString();
        // The recorded name is joined to the entry's folder, so it has to be a plain file name:
        // something like "../x.png" would lead out of it.
        if (isSafeFileName(cover) && QFileInfo(entry.path + u'/' + cover).isFile()) {
            rom.coverPathLarge = entry.path + u'/' + cover;
            rom.coverPathSmall = rom.coverPathLarge;
        }
        rom.hasSimpleSingleFile = true;
        if (rom.name.isEmpty())
            rom.name = rom.fsNameNoExt;
        d->roms.append(rom);
        d->contentPaths.insert(id, contentPath);
    }
}

void LocalLibrary::scanSideloads()
{
    if (d->sideloadDirectory.isEmpty() || !QFileInfo(d->sideloadDirectory).isDir())
        return;
    QStringList files;
    walkFiles(d->sideloadDirectory, &files);

    // The sheets need a pass of their own: in name order "game.bin" comes before "game.cue", so
    // one pass would meet the track before it knew of the sheet.
    QSet<QString> sheetFolders;
    static const QSet<QString> sheets{u"cue"_s, u"gdi"_s, u"m3u"_s, u"ccd"_s};
    for (const QString &file : std::as_const(files)) {
        const QFileInfo info(file);
        if (sheets.contains(info.suffix().toLower()))
            sheetFolders.insert(info.absolutePath());
    }

    const QDir root(d->sideloadDirectory);
    for (const QString &file : std::as_const(files)) {
        const QFileInfo info(file);
        const QString suffix = info.suffix().toLower();
        // A folder with game.cue and game.bin lists only game.cue. The test goes by folder, so one
        // sheet hides each .bin beside it but none in other folders.
        if (suffix == "bin"_L1 && sheetFolders.contains(info.absolutePath()))
            continue;
        const QString relative = root.relativeFilePath(file);

        RommRom rom;
        // Hashing the relative path keeps the id when the whole sideload folder moves; renaming
        // the file or a folder below the root changes it.
        rom.id = sideloadIdFor(relative);
        // Only the last suffix goes: "Game v1.1.sfc" becomes "Game v1.1".
        rom.name = info.completeBaseName();
        rom.fsName = info.fileName();
        rom.fsNameNoExt = info.completeBaseName();
        rom.fsExtension = suffix;
        rom.fsSizeBytes = info.size();
        rom.platformSlug = platformSlugForRelativePath(relative);
        rom.platformId = localPlatformId();
        rom.platformName = platformNameFor(rom.platformSlug);
        rom.hasSimpleSingleFile = true;
        d->roms.append(rom);
        d->contentPaths.insert(rom.id, file);
    }
}

} // namespace Zarvo
