/*
 * Turns one picked file into a report of what can be installed from it, then copies those items
 * into the system directory or the cores directory. examine() does the recognising for both
 * identify(), which hands the report to QML, and run(), which acts on it. install() and
 * installAsUnnamedDump() mark the object busy and queue the work, so progress and the final
 * installed() or failed() reach a caller that has already returned. The two directories come from
 * shared helpers, so the destinations reported match the ones written. Slots connected to the
 * signals may destroy the object, which is why run() keeps checking a guarded pointer.
 */
#include "romm/cores/LocalInstaller.h"

#include "romm/cores/CoreDownloader.h"
#include "romm/cores/FirmwareManager.h"
#include "romm/cores/FirmwareRegistry.h"
#include "romm/cores/FirmwareServer.h"
#include "support/ArchiveExtractor.h"
#include "support/Files.h"
#include "support/PlatformHelper.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Bounds the picked file, the listing of an archive and the unpacked content alike, so raising it
// also raises the disk space an archive may take while it is unpacked.
constexpr qint64 kMaxLocalInstallBytes = qint64(256) * 1024 * 1024;
// With the next constant this gives the range, both ends included, in which an unrecognised file
// is offered as a possible dump: 262144 to 8388608 bytes.
constexpr qint64 kMinUnnamedDumpBytes = qint64(256) * 1024;
constexpr qint64 kMaxUnnamedDumpBytes = qint64(8) * 1024 * 1024;

// The order matters: an explicit override wins, then the downloader's own directory, then the
// platform default. examine() and installCore() must pass the same arguments, or the destination
// shown to the user would differ from the file written.
QString coresDirectoryFor(const QString &override_, CoreDownloader *downloader)
{
    if (!override_.isEmpty())
        return override_;
    if (downloader)
        return downloader->coresDirectory();
    return PlatformHelper().getCoresDirectory();
}

// A file that cannot be opened gives an empty array, which callers treat like content without a
// known signature. Fewer bytes than asked for come back when the file is shorter.
QByteArray peek(const QString &path, qint64 bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

// Appends nothing when the name is not that of a known core. A core for another platform is still
// added with its flag set, so that installCore() can refuse it with a message instead of the file
// seeming unrecognised.
void addCoreItem(LocalInstallReport &report, const QString &source, const QString &entry)
{
    bool wrongPlatform = false;
    const QString core = CoreDownloader::coreNameForFile(entry, &wrongPlatform);
    if (core.isEmpty())
        return;
    LocalInstallItem item;
    item.kind = LocalInstallItem::Core;
    item.sourcePath = source;
    item.entryName = entry;
    item.coreName = core;
    item.wrongPlatform = wrongPlatform;
    report.items.append(item);
}

// One file can satisfy several requirements, and each match becomes an item with its own install
// path, so a single dump may be copied to more than one place. The md5 is empty for archive
// entries, which are listed here but not yet unpacked.
void addFirmwareItems(LocalInstallReport &report, const QString &source, const QString &entry,
                      const QString &md5)
{
    for (const FirmwareMatch &match : FirmwareRegistry::identify(entry, md5)) {
        LocalInstallItem item;
        item.kind = LocalInstallItem::Firmware;
        item.sourcePath = source;
        item.entryName = entry;
        item.requirementId = match.requirementId;
        item.description = match.description;
        item.installPath = match.installPath;
        item.forCores = match.forCores;
        item.knownGood = match.knownGood;
        report.items.append(item);
    }
}

} // namespace

// Uses binary units, with one decimal from a megabyte up and whole kilobytes rounded down below
// that: 1572864 gives "1.5 MB", 1536 gives "1 KB" and 1023 gives "1023 bytes".
QString humanSize(qint64 bytes)
{
    if (bytes >= 1073741824)
        return u"%1 GB"_s.arg(QString::number(double(bytes) / 1073741824.0, 'f', 1));
    if (bytes >= 1048576)
        return u"%1 MB"_s.arg(QString::number(double(bytes) / 1048576.0, 'f', 1));
    if (bytes < 1024)
        return u"%1 bytes"_s.arg(bytes);
    return u"%1 KB"_s.arg(bytes / 1024);
}

struct LocalInstaller::Private
{
    // Not owned. The pointer clears itself when the downloader is destroyed, so it has to be
    // tested before each use; without one, cores can still be installed, but compat libraries and
    // the refresh are skipped.
    QPointer<CoreDownloader> downloader;
    FirmwareManager firmware;
    QString coresDirectoryOverride;
    bool busy = false;
};

LocalInstaller::LocalInstaller(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

// Defined here and not in the header because the unique_ptr needs the complete Private type to
// destroy it.
LocalInstaller::~LocalInstaller() = default;

CoreDownloader *LocalInstaller::coreDownloader() const
{
    return d->downloader;
}

void LocalInstaller::setCoreDownloader(CoreDownloader *downloader)
{
    if (d->downloader == downloader)
        return;
    d->downloader = downloader;
    emit coreDownloaderChanged();
}

bool LocalInstaller::isBusy() const
{
    return d->busy;
}

QString LocalInstaller::systemDirectory() const
{
    return d->firmware.systemDirectory();
}

// The systemDirectory property names coreDownloaderChanged as its notify signal, so bindings on
// the directory update only if that signal is emitted here.
void LocalInstaller::setSystemDirectory(const QString &path)
{
    d->firmware.setSystemDirectory(path);
    emit coreDownloaderChanged();
}

void LocalInstaller::setCoresDirectory(const QString &path)
{
    d->coresDirectoryOverride = path;
}

// Writes nothing to disk. The checks run from cheap to costly, and each early return sets both an
// outcome and a reason, because run() passes the reason on to the user as it is. Items are
// collected first and get their destinations in a second pass.
LocalInstallReport LocalInstaller::examine(const QString &path) const
{
    LocalInstallReport report;
    report.sourcePath = path;
    // Symbolic links are resolved first, so recognition goes by the name of the real file and not
    // that of the link. The canonical path is empty for a missing file; the given path then stands
    // in, so the message can still name it.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QFileInfo info(canonical.isEmpty() ? path : canonical);
    report.fileName = info.fileName();

    if (!info.exists() || !info.isFile()) {
        report.outcome = LocalInstallReport::NotAFile;
        report.reason =
            tr("%1 is not a file.").arg(report.fileName.isEmpty() ? path : report.fileName);
        return report;
    }
    if (!info.isReadable()) {
        report.outcome = LocalInstallReport::Unreadable;
        report.reason = tr("Zarvo is not allowed to read %1.").arg(report.fileName);
        return report;
    }
    report.sourcePath = info.absoluteFilePath();
    report.size = info.size();
    // Tested before any content is read, so a huge file is neither hashed nor searched as an
    // archive. Exactly 256 MB still passes.
    if (report.size > kMaxLocalInstallBytes) {
        report.outcome = LocalInstallReport::TooLarge;
        report.reason = tr("This is %1. A BIOS is under a couple of megabytes and the largest core "
                           "Zarvo knows is well under a hundred, so this looks like a game rather "
                           "than something to install.")
                            .arg(humanSize(report.size));
        return report;
    }

    // The first four bytes decide whether this is an archive, whatever the file's extension says.
    const QByteArray leading = peek(report.sourcePath, 4);
    report.isArchive =
        ArchiveExtractor::looksLikeZip(leading) || ArchiveExtractor::looksLikeZstd(leading);
    if (report.isArchive) {
        const auto listing =
            ArchiveExtractor::listEntries(report.sourcePath, kMaxLocalInstallBytes);
        if (!listing.ok) {
            report.outcome = LocalInstallReport::BadArchive;
            report.reason = listing.error.isEmpty()
                              ? tr("Zarvo could not read inside %1.").arg(report.fileName)
                              : listing.error;
            return report;
        }
        // Entries are matched by name alone, with no checksum. Their source path stays empty
        // because nothing is unpacked yet; run() later builds it from the scratch folder and the
        // entry name.
        for (const QString &entry : listing.files) {
            addFirmwareItems(report, QString(), entry, QString());
            addCoreItem(report, QString(), entry);
        }
    } else {
        // A plain file can be hashed in place, so firmware is matched by checksum as well as by
        // name. The same file is then also tried as a core.
        const QString digest =
            FirmwareServer::md5Of(report.sourcePath, FirmwareManager::maxFirmwareBytes());
        addFirmwareItems(report, report.sourcePath, report.fileName, digest);
        addCoreItem(report, report.sourcePath, report.fileName);
    }

    const QString cores = coresDirectoryFor(d->coresDirectoryOverride, d->downloader);
    // Fills in where each item would go and what it would overwrite. An empty replaces means that
    // nothing is there yet.
    for (LocalInstallItem &item : report.items) {
        if (item.kind == LocalInstallItem::Core) {
            if (d->downloader)
                item.coreDisplayName =
                    d->downloader->getCoreInfo(item.coreName).value(u"displayName"_s).toString();
            // Without a downloader, or when it has no display name for this core, the plain core
            // name is shown instead of a blank.
            if (item.coreDisplayName.isEmpty())
                item.coreDisplayName = item.coreName;
            item.destination = cores + u'/' + CoreDownloader::coreFileNameFor(item.coreName);
            item.replaces = QFileInfo::exists(item.destination) ? item.destination : QString();
        } else {
            item.destination = systemDirectory() + u'/' + item.installPath;
            item.replaces = d->firmware.locate(item.installPath);
        }
    }

    // One item is enough, even a core flagged for the wrong platform; that one is turned down
    // later by installCore().
    if (!report.items.isEmpty()) {
        report.outcome = LocalInstallReport::Recognised;
        return report;
    }
    report.outcome = LocalInstallReport::NothingRecognised;
    report.reason = report.isArchive
                      ? tr("Zarvo looked inside this archive and found no BIOS it recognises and "
                           "no core it can run.")
                      : tr("This is not a BIOS Zarvo recognises, and it is not one of the cores it "
                           "can run.");
    // Archives are left out because the dump is copied as a single file. A 512 KB file with no
    // match gets the folder suggestions, while one of 200 KB gets only the reason above.
    if (!report.isArchive && report.size >= kMinUnnamedDumpBytes
        && report.size <= kMaxUnnamedDumpBytes) {
        for (const auto &pair : FirmwareRegistry::directoryRequirements()) {
            report.mayBeUnnamedDump = true;
            // Several requirements may share a folder, which should be offered once.
            if (!report.unnamedDumpTargets.contains(pair.second.acceptAnyInto))
                report.unnamedDumpTargets.append(pair.second.acceptAnyInto);
        }
    }
    return report;
}

// Flattens the report into plain values that QML can read. The enums become ints, so renumbering
// Kind or Outcome changes what QML sees; the separate recognised flag spares it from comparing
// outcomes.
QVariantMap LocalInstaller::identify(const QString &path) const
{
    const LocalInstallReport report = examine(path);
    QVariantList items;
    for (const LocalInstallItem &item : report.items) {
        items.append(QVariantMap{
            {u"kind"_s, int(item.kind)},
            {u"entryName"_s, item.entryName},
            {u"description"_s, item.description},
            {u"installPath"_s, item.installPath},
            {u"forCores"_s, item.forCores},
            {u"knownGood"_s, item.knownGood},
            {u"coreName"_s, item.coreName},
            {u"coreDisplayName"_s, item.coreDisplayName},
            {u"wrongPlatform"_s, item.wrongPlatform},
            {u"destination"_s, item.destination},
            {u"replaces"_s, item.replaces},
        });
    }
    return {
        {u"outcome"_s, int(report.outcome)},
        {u"recognised"_s, report.outcome == LocalInstallReport::Recognised},
        {u"sourcePath"_s, report.sourcePath},
        {u"fileName"_s, report.fileName},
        {u"reason"_s, report.reason},
        {u"size"_s, report.size},
        {u"sizeText"_s, humanSize(report.size)},
        {u"isArchive"_s, report.isArchive},
        {u"mayBeUnnamedDump"_s, report.mayBeUnnamedDump},
        {u"unnamedDumpTargets"_s, report.unnamedDumpTargets},
        {u"items"_s, items},
    };
}

// Only one request can wait at a time. The zero timer lets this call return before run() starts,
// and the timer is bound to this object, so destroying it drops the request.
void LocalInstaller::install(const QString &path)
{
    if (d->busy) {
        emit failed(path, tr("Zarvo is already installing something."));
        return;
    }
    d->busy = true;
    emit busyChanged();
    const QPointer<LocalInstaller> alive(this);
    QTimer::singleShot(0, this, [alive, path] {
        if (alive)
            alive->run(path);
    });
}

// Returns an empty string on success and a message for the user otherwise. Both the name and the
// content have to fit this platform, and that is settled before a directory is made or a file
// touched.
QString LocalInstaller::installCore(const QString &source, const LocalInstallItem &item)
{
    QFile probe(source);
    const qint64 size = probe.size();
    const QByteArray leading = peek(source, 64);
    // A library that would not load here never replaces one that does.
    if (item.wrongPlatform || !CoreDownloader::looksLikeACoreBinary(leading, size))
        return tr("%1 is built for a different platform and was not installed.")
            .arg(item.entryName);

    const QString cores = coresDirectoryFor(d->coresDirectoryOverride, d->downloader);
    if (!QDir().mkpath(cores))
        return tr("Could not create %1.").arg(cores);
    const QString destination = cores + u'/' + CoreDownloader::coreFileNameFor(item.coreName);
    QString error;
    if (!copyOver(source, destination, &error))
        return tr("Could not write %1.").arg(destination);
    // Adds execute permission for everyone to whatever the copy already has, keeping its other
    // bits.
    QFile::setPermissions(destination, QFile::permissions(destination) | QFile::ExeOwner
                                           | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther);
    // Done on the installed copy, after it is in place, so the file the user picked stays
    // unchanged.
    CoreDownloader::patchRunpathToOrigin(destination);
    if (d->downloader)
        d->downloader->placeCompatLibraries(item.coreName);
    return {};
}

void LocalInstaller::run(const QString &path)
{
    // Cleared before the work begins, so none of the early returns below can leave the object busy
    // for good.
    d->busy = false;
    emit busyChanged();
    // Only the path was handed over, so the file is examined again; it may have changed since
    // identify() described it.
    const LocalInstallReport report = examine(path);
    if (report.outcome != LocalInstallReport::Recognised) {
        emit failed(path, report.reason);
        return;
    }

    QStringList placed;
    QStringList warnings;
    // Deletes itself with its content when run() returns, so it has to be declared outside the
    // archive branch: the loop below still copies from it.
    QTemporaryDir scratch;
    QString root;
    if (report.isArchive) {
        if (!scratch.isValid()) {
            emit failed(path, tr("Zarvo could not make room to unpack this."));
            return;
        }
        // A tar.zst is read as what it is, not handed to the zip reader.
        const bool zstd = ArchiveExtractor::looksLikeZstd(peek(report.sourcePath, 4));
        // What it holds is bounded as a file picked outright would be: a small archive may
        // unpack to far more than any firmware or core.
        const auto result = zstd ? ArchiveExtractor::extractTarZst(
                                report.sourcePath, scratch.path(), {}, {}, kMaxLocalInstallBytes)
                                 : ArchiveExtractor::extractAll(report.sourcePath, scratch.path(),
                                                                {}, kMaxLocalInstallBytes);
        if (!result.ok) {
            emit failed(path, result.error);
            return;
        }
        root = scratch.path();
    }

    // A slot on progress() runs before emit returns and may destroy this object. The report and
    // the paths are locals and survive that, but d does not, hence the checks before it is used
    // again.
    const QPointer<LocalInstaller> alive(this);
    bool coresPlaced = false;
    for (qsizetype index = 0; index < report.items.size(); ++index) {
        const LocalInstallItem &item = report.items.at(index);
        // Reports the share already done before each item: with four items 0, 0.25, 0.5 and 0.75,
        // then 1.0 after the loop. Items that fail count as well.
        emit progress(double(index) / double(report.items.size()), item.entryName);
        if (!alive)
            return;
        const QString source = report.isArchive ? root + u'/' + item.entryName : item.sourcePath;
        if (item.kind == LocalInstallItem::Firmware) {
            // A failure here becomes a warning and the loop goes on, so one bad entry does not
            // keep the rest of an archive from being installed.
            if (const QString error = d->firmware.installFile(source, item.installPath);
                !error.isEmpty()) {
                warnings.append(error);
                continue;
            }
            placed.append(systemDirectory() + u'/' + item.installPath);
            if (!item.knownGood)
                warnings.append(
                    tr("%1 was installed, but its checksum is not one Zarvo recognises. "
                       "If games do not start, suspect the dump.")
                        .arg(item.entryName));
        } else if (item.kind == LocalInstallItem::Core) {
            if (const QString error = installCore(source, item); !error.isEmpty()) {
                warnings.append(error);
                continue;
            }
            if (!alive)
                return;
            placed.append(item.destination);
            coresPlaced = true;
            if (d->downloader && d->downloader->declaresSystemFiles(item.coreName)
                && d->downloader->needsSystemFiles(item.coreName))
                warnings.append(
                    tr("%1 also needs its own data files, which are a download. Connect "
                       "to a network and start a game to fetch them.")
                        .arg(item.coreDisplayName));
        }
    }
    // Done once after the loop, however many cores were placed.
    if (coresPlaced && d->downloader)
        d->downloader->refreshDownloadedCores();
    emit progress(1.0, QString());
    // One placed item makes the whole run a success, with the failures passed along as warnings.
    // If two of three items are placed, installed() carries two paths and the third's error; if
    // none is, failed() carries the errors joined line by line.
    if (!placed.isEmpty())
        emit installed(path, placed, warnings);
    else
        emit failed(path,
                    warnings.isEmpty() ? tr("Nothing could be installed.") : warnings.join(u'\n'));
}

// Follows the same busy and queue steps as install(), but the user has named the folder, so the
// registry is not asked to recognise the file.
void LocalInstaller::installAsUnnamedDump(const QString &path, const QString &directory)
{
    if (d->busy) {
        emit failed(path, tr("Zarvo is already installing something."));
        return;
    }
    d->busy = true;
    emit busyChanged();
    const QPointer<LocalInstaller> alive(this);
    QTimer::singleShot(0, this, [alive, path, directory] {
        if (alive)
            alive->runUnnamedDump(path, directory);
    });
}

// Checks the file again, since it may have gone while the request was queued, then copies it
// without comparing its checksum with known dumps.
void LocalInstaller::runUnnamedDump(const QString &path, const QString &directory)
{
    d->busy = false;
    emit busyChanged();
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        emit failed(path, tr("Zarvo could not read %1.").arg(info.fileName()));
        return;
    }
    // Only the folders that take any dump are places a caller may name.
    bool known = false;
    // The match is exact, so the directory has to be spelled as in acceptAnyInto, which is what
    // examine() puts into unnamedDumpTargets.
    for (const auto &pair : FirmwareRegistry::directoryRequirements())
        known = known || pair.second.acceptAnyInto == directory;
    if (!known) {
        emit failed(path, tr("%1 is not a folder that takes BIOS dumps.").arg(directory));
        return;
    }
    // The path is relative to the system directory, as installFile() takes it; the same string is
    // joined to systemDirectory() below to report where the file went.
    const QString relative = directory + u'/' + FirmwareManager::baseNameOf(info.fileName());
    if (const QString error = d->firmware.installFile(info.absoluteFilePath(), relative);
        !error.isEmpty()) {
        emit failed(path, error);
        return;
    }
    emit progress(1.0, QString());
    emit installed(path, {systemDirectory() + u'/' + relative}, {});
}

} // namespace Zarvo
