/*
 * Sees to it that the firmware a core needs lies in the system directory, fetching what is missing
 * from the RomM server when allowed. `ensure` checks the disk, `fetchCatalogue` and `onCatalogue`
 * turn the server's list into a queue, and `startNext` downloads one file at a time until the
 * queue ends. `report` then checks the disk again and emits `ready` or `failed`, whereas `cancel`
 * ends a job without a signal. Server callbacks carry the generation of their job, so late answers
 * of an older one are dropped. One stall timer watches both the list and the downloads.
 */
#include "romm/cores/FirmwareManager.h"

#include "romm/client/FileDigest.h"
#include "romm/client/RommClient.h"

#include "romm/cores/FirmwareRegistry.h"
#include "romm/cores/FirmwareServer.h"
#include "support/ArchiveExtractor.h"
#include "support/Files.h"
#include "support/Paths.h"
#include "support/PlatformHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// 67108864 bytes. The same bound holds for a listed size, a download, the reading for a checksum
// and the unpacking of an archive.
constexpr qint64 kMaxFirmwareBytes = qint64(64) * 1024 * 1024;

/// The entry of `parent` named `segment`, or failing that one whose name differs only in case.
QString resolveSegment(const QString &parent, const QString &segment)
{
    const QString exact = parent + u'/' + segment;
    // `exists` follows links and is false for a broken one, so the link test makes such an entry
    // count as present under its exact name.
    if (QFileInfo(exact).exists() || QFileInfo(exact).isSymLink())
        return exact;
    if (!QFileInfo(parent).isDir())
        return {};
    const QString lower = segment.toLower();
    // The listing is unsorted, so when several names differ only in case, whichever the system
    // lists first is taken.
    for (const QString &entry :
         QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        if (entry.toLower() == lower)
            return parent + u'/' + entry;
    }
    return {};
}

} // namespace

// Pairs a server file with the requirement it is meant to meet, because installing needs both: the
// source for its name and checksum, the requirement for the destination.
struct FirmwareManager::FetchJob
{
    FirmwareRequirement requirement;
    FirmwareSource source;
};

// The state of one job at a time. `done` counts the finished queue entries and is also the index
// of the running one. `sink` is set while a file is being downloaded and empty while the list is
// fetched, which is how `onStalled` tells the two stages apart.
struct FirmwareManager::Private
{
    QString systemDirectoryOverride;
    QPointer<RommClient> client;
    bool busy = false;
    QString coreName;
    QString platformSlug;
    QString romExtension;
    qint64 platformId = -1;
    QStringList warnings;
    QList<FetchJob> queue;
    int done = 0;
    QPointer<QObject> request;
    std::unique_ptr<QFile> sink;
    QString partPath;
    /// Increases with every new job or cancel, so a late answer of an old one is dropped.
    quint64 generation = 0;
    /// Restarted by every sign of life of the running request.
    QTimer stall;
    /// The most bytes the running download may bring: its declared size, at most the limit.
    qint64 byteLimit = kMaxFirmwareBytes;

    // Drops the job's data and aborts its request, but leaves `busy` and `generation` to the
    // caller. It also forgets the part file's path without deleting the file, so `cancel` copies
    // the path beforehand.
    void resetJob()
    {
        warnings.clear();
        queue.clear();
        done = 0;
        partPath.clear();
        sink.reset();
        if (QObject *running = request)
            FirmwareServer::abort(running);
        request = nullptr;
        stall.stop();
    }
};

FirmwareManager::FirmwareManager(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // Single shot, so one silence is reported once. Each `start` begins the 30 seconds anew.
    d->stall.setSingleShot(true);
    d->stall.setInterval(30'000);
    connect(&d->stall, &QTimer::timeout, this, &FirmwareManager::onStalled);
}

void FirmwareManager::setStallTimeout(int milliseconds)
{
    d->stall.setInterval(milliseconds);
}

void FirmwareManager::onStalled()
{
    if (!d->busy)
        return;
    if (QObject *running = d->request)
        FirmwareServer::abort(running);
    d->request = nullptr;
    const QString reason =
        tr("nothing arrived for %1 seconds").arg(QString::number(d->stall.interval() / 1000.0));
    // A stall is a failure of that step, never a silent cancel.
    if (d->sink)
        onFileFailed(d->queue.at(d->done).source.fileName, reason);
    else
        report(reason);
}

FirmwareManager::~FirmwareManager()
{
    d->resetJob();
}

qint64 FirmwareManager::maxFirmwareBytes()
{
    return kMaxFirmwareBytes;
}

QString FirmwareManager::baseNameOf(const QString &fileName)
{
    // Cuts at either kind of slash, since the name comes from another machine: "dc\boot.bin" and
    // "dc/boot.bin" both give "boot.bin". With no slash both searches return -1 and the whole name
    // is kept.
    const qsizetype cut = std::max(fileName.lastIndexOf(u'/'), fileName.lastIndexOf(u'\\'));
    return fileName.mid(cut + 1);
}

QString FirmwareManager::systemDirectory() const
{
    if (!d->systemDirectoryOverride.isEmpty())
        return d->systemDirectoryOverride;
    return PlatformHelper().getSystemDirectory();
}

void FirmwareManager::setSystemDirectory(const QString &path)
{
    d->systemDirectoryOverride = path;
}

RommClient *FirmwareManager::client() const
{
    return d->client;
}

void FirmwareManager::setClient(RommClient *client)
{
    d->client = client;
}

bool FirmwareManager::isBusy() const
{
    return d->busy;
}

// Walks the path one segment at a time, so each folder may differ in case too: "dc/boot.bin" finds
// "DC/Boot.BIN", and the result carries the names as they are on disk. A folder at the end of the
// path does not count as found.
QString FirmwareManager::locate(const QString &installPath) const
{
    const QString root = systemDirectory();
    if (root.isEmpty() || installPath.isEmpty())
        return {};
    QString current = root;
    for (const QString &segment : installPath.split(u'/', Qt::SkipEmptyParts)) {
        current = resolveSegment(current, segment);
        if (current.isEmpty())
            return {};
    }
    return QFileInfo(current).isFile() ? current : QString();
}

// Looks only at which files are present, not at their contents. A requirement is met by one
// candidate in place or, if it names a folder, by one finished file in that folder. It runs when a
// job starts, when the list arrives and when the job ends, so each step works from the current
// state of the disk.
FirmwareStatus FirmwareManager::check(const QString &coreName, const QString &platformSlug,
                                      const QString &romExtension) const
{
    FirmwareStatus status;
    for (const FirmwareRequirement &requirement :
         FirmwareRegistry::requirementsFor(coreName, platformSlug, romExtension)) {
        bool satisfied = false;
        if (!requirement.acceptAnyInto.isEmpty()) {
            const QDir folder(systemDirectory() + u'/' + requirement.acceptAnyInto);
            // A ".part" file is a copy that never finished, not a dump.
            const QStringList files = folder.entryList(QDir::Files);
            satisfied = std::any_of(files.cbegin(), files.cend(),
                                    [](const QString &name) { return !name.endsWith(u".part"_s); });
        }
        for (const FirmwareCandidate &candidate : requirement.candidates)
            satisfied = satisfied || !locate(candidate.installPath).isEmpty();
        if (satisfied)
            continue;
        (requirement.required ? status.missingRequired : status.missingOptional)
            .append(requirement);
    }
    return status;
}

// Replaces a running job instead of queueing behind it. Raising the generation makes the old job's
// callbacks fail their test. The job's parameters are stored because the later steps repeat the
// check with them.
void FirmwareManager::ensure(const QString &coreName, const QString &platformSlug,
                             const QString &romExtension, qint64 platformId, bool canFetch)
{
    d->resetJob();
    ++d->generation;
    d->busy = true;
    d->coreName = coreName;
    d->platformSlug = platformSlug;
    d->romExtension = romExtension;
    d->platformId = platformId;

    const FirmwareStatus status = check(coreName, platformSlug, romExtension);
    const bool complete = status.missingRequired.isEmpty() && status.missingOptional.isEmpty();
    // Sideloaded games have negative platform ids and never fetch.
    if (complete || !canFetch || !d->client || platformId < 0) {
        // Even a job with nothing to fetch answers by signal. If required files are missing and
        // fetching is not possible, the report emits `failed`.
        reportDeferred();
        return;
    }
    fetchCatalogue();
}

// Answers from the event loop, so that `ensure` has returned before the caller's slots run.
void FirmwareManager::reportDeferred()
{
    const QPointer<FirmwareManager> alive(this);
    const quint64 generation = d->generation;
    QTimer::singleShot(0, this, [alive, generation] {
        // A cancel or a newer job since then owns the answer.
        if (alive && alive->d->busy && alive->d->generation == generation)
            alive->report({});
    });
}

void FirmwareManager::cancel()
{
    if (!d->busy)
        return;
    // Copied first because `resetJob` clears it. The file is removed only after `resetJob` has
    // closed it.
    const QString partPath = d->partPath;
    d->resetJob();
    ++d->generation;
    if (!partPath.isEmpty())
        QFile::remove(partPath);
    d->busy = false;
}

void FirmwareManager::fetchCatalogue()
{
    const QPointer<FirmwareManager> alive(this);
    const quint64 generation = d->generation;
    // True while the manager lives and its job is still the one that made the request. The
    // callbacks test it before touching any state, since they may run after a cancel, a newer job
    // or the manager's destruction.
    const auto current = [alive, generation] {
        return alive && alive->d->generation == generation;
    };
    FirmwareServer::Callbacks callbacks{
        .finished =
            [alive, current](const QByteArray &body) {
                if (current())
                    alive->onCatalogue(body);
            },
        .failed =
            [alive, current](int, const QString &error) {
                if (current()) {
                    alive->d->request = nullptr;
                    alive->report(error);
                }
            },
        // The timer waits for silence: a long list that keeps arriving is no stall.
        .progress =
            [alive, current](qint64, qint64) {
                if (current())
                    alive->d->stall.start();
            },
    };
    d->request = FirmwareServer::requestPlatforms(d->client, this, callbacks);
    if (!d->request) {
        report(tr("No RomM session."));
        return;
    }
    d->stall.start();
}

void FirmwareManager::onCatalogue(const QByteArray &body)
{
    d->request = nullptr;
    d->stall.stop();
    const QList<FirmwareSource> available = FirmwareServer::filesOfPlatform(body, d->platformId);
    // Checked anew, because files may have appeared while the list was on its way.
    const FirmwareStatus status = check(d->coreName, d->platformSlug, d->romExtension);

    // Required files come first, so they are fetched before optional ones.
    for (const FirmwareRequirement &requirement : status.missingRequired + status.missingOptional) {
        const bool folder = !requirement.acceptAnyInto.isEmpty();
        bool queued = false;
        std::optional<FirmwareSource> archive;
        for (const FirmwareSource &entry : available) {
            if (entry.missingFromFs)
                continue;
            // The division drops the remainder: 73400320 bytes are shown as 70 MB. An entry with
            // no recorded size passes here and is bounded while it downloads.
            if (entry.sizeBytes > kMaxFirmwareBytes) {
                d->warnings.append(
                    tr("%1 on your RomM server is %2 MB, which is far too large to "
                       "be console firmware. Skipped.")
                        .arg(entry.fileName, QString::number(entry.sizeBytes / 1048576)));
                continue;
            }
            // A folder requirement takes whatever the platform offers, so each remaining entry is
            // queued. A requirement with candidates stops at its first match below.
            if (folder) {
                d->queue.append({requirement, entry});
                queued = true;
                continue;
            }
            if (FirmwareRegistry::matchCandidate(requirement, entry.fileName, entry.md5Hash) >= 0) {
                d->queue.append({requirement, entry});
                queued = true;
                break;
            }
            // Remembers the first zip as a last resort. With "pack.zip" listed before a matching
            // "boot.bin", the loop still reaches "boot.bin" and the zip is not queued. Only when
            // no entry matches is the zip fetched, to look inside it.
            if (!archive && entry.fileExtension.compare(u"zip"_s, Qt::CaseInsensitive) == 0)
                archive = entry;
        }
        if (!queued && !folder && archive)
            d->queue.append({requirement, *archive});
    }
    if (d->queue.isEmpty())
        report({});
    else
        startNext();
}

// Runs the queue entry at `done`, or reports when none is left. The finishing methods and the skip
// below raise `done` before calling it again, so each entry is tried once and the chain comes to
// an end.
void FirmwareManager::startNext()
{
    if (d->done >= d->queue.size()) {
        report({});
        return;
    }
    const FetchJob &job = d->queue.at(d->done);
    const QString folder = systemDirectory();
    // The part files go into this folder, so without it no later entry could be downloaded either
    // and the whole job ends.
    if (!QDir().mkpath(folder)) {
        report(tr("Could not create %1.").arg(folder));
        return;
    }
    // Folders in the server's name are dropped, so the part file lies directly in the system
    // directory: "dc/boot.bin" is downloaded as "boot.bin.part".
    const QString name = baseNameOf(job.source.fileName);
    if (!isSafeFileName(name)) {
        d->warnings.append(
            tr("%1 has no usable file name. Not installed.").arg(job.source.fileName));
        ++d->done;
        startNext();
        return;
    }
    // A file that outgrows its record, or firmware's size at all, is not the file listed.
    d->byteLimit = job.source.sizeBytes > 0 ? std::min(job.source.sizeBytes, kMaxFirmwareBytes)
                                            : kMaxFirmwareBytes;
    // The suffix keeps an unfinished download from counting as a dump in `check`, and lets
    // `installFile` notice when the download already sits beside its destination.
    d->partPath = folder + u'/' + name + u".part"_s;
    d->sink = std::make_unique<QFile>(d->partPath);
    if (!d->sink->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString path = d->partPath;
        d->sink.reset();
        d->partPath.clear();
        report(tr("Could not write to %1.").arg(path));
        return;
    }

    const QPointer<FirmwareManager> alive(this);
    const quint64 generation = d->generation;
    const auto current = [alive, generation] {
        return alive && alive->d->generation == generation;
    };
    // These are copied into the callback, because the queue may belong to another job by the time
    // it runs.
    const int index = d->done;
    const int total = int(d->queue.size());
    const QString fileName = job.source.fileName;
    FirmwareServer::Callbacks callbacks{
        .finished =
            [alive, current](const QByteArray &) {
                if (current())
                    alive->onFileArrived();
            },
        .failed =
            [alive, current, fileName](int, const QString &error) {
                if (current())
                    alive->onFileFailed(fileName, error);
            },
        .progress =
            [alive, current, index, total, fileName](qint64 received, qint64 expected) {
                if (!current())
                    return;
                // Restarted even when the total is unknown; the signal is then left out, which
                // also avoids dividing by zero. With entry 1 of a queue of 4 half received, the
                // value is (1 + 0.5) / 4 = 0.375.
                alive->d->stall.start();
                if (expected > 0)
                    emit alive->progress((index + double(received) / double(expected)) / total,
                                         fileName);
            },
    };
    // The request itself stops at the bound: no byte past it reaches the part file.
    d->request = FirmwareServer::requestFile(d->client, job.source.id, fileName, d->sink.get(),
                                             d->byteLimit, this, callbacks);
    if (!d->request) {
        report(tr("No RomM session."));
        return;
    }
    d->stall.start();
}

// Stores, installs and clears away one download, then moves on whether or not that worked. A
// problem becomes a warning here; whether the job failed is decided by the check in `report`.
void FirmwareManager::onFileArrived()
{
    d->request = nullptr;
    d->stall.stop();
    // A short write to the part file shows only at the flush.
    const bool stored = d->sink && d->sink->flush();
    // Closes the part file before it is read again by path below.
    d->sink.reset();
    const FetchJob job = d->queue.at(d->done);
    const QString partPath = std::exchange(d->partPath, QString());
    const QString warning =
        stored ? installDownloaded(job, partPath) : tr("Could not write to %1.").arg(partPath);
    if (!warning.isEmpty())
        d->warnings.append(warning);
    // Finds nothing if the install renamed the part file into place; after a copy or a refusal it
    // deletes the leftover.
    QFile::remove(partPath);
    ++d->done;
    startNext();
}

// Does not end the job: the failure becomes a warning and the next entry starts. The part file is
// closed before it is removed.
void FirmwareManager::onFileFailed(const QString &fileName, const QString &error)
{
    d->request = nullptr;
    d->stall.stop();
    d->sink.reset();
    QFile::remove(d->partPath);
    d->partPath.clear();
    d->warnings.append(tr("Could not fetch %1: %2").arg(fileName, error));
    ++d->done;
    startNext();
}

// Returns a warning, or an empty text when there is nothing to tell. A warning does not always
// mean the file was left out: one with an unrecognised checksum is installed and still warned
// about. The checks go from the transfer to the contents, so a damaged file is refused before
// anything is unpacked or placed.
QString FirmwareManager::installDownloaded(const FetchJob &job, const QString &partPath)
{
    const QString digest = FirmwareServer::md5Of(partPath, kMaxFirmwareBytes);
    const FirmwareSource &source = job.source;
    if (digest.isEmpty())
        return tr("%1 could not be read back after it arrived. Not installed.")
            .arg(source.fileName);
    // A server that recorded no checksum leaves nothing to compare, and the file goes on to the
    // checks below.
    if (!source.md5Hash.isEmpty() && !digestMatches(digest, source.md5Hash))
        return tr("%1 arrived corrupted -- its checksum does not match what your RomM server "
                  "recorded. Not installed.")
            .arg(source.fileName);

    QFile probe(partPath);
    // The first four bytes decide whether it is an archive, not the file name, so a zip under
    // another extension is unpacked too. If the file cannot be opened, the bytes are empty.
    const QByteArray leading = probe.open(QIODevice::ReadOnly) ? probe.read(4) : QByteArray();
    probe.close();
    if (ArchiveExtractor::looksLikeZip(leading))
        return installFromArchive(job, partPath);

    const FirmwareRequirement &requirement = job.requirement;
    if (requirement.acceptAnyInto.isEmpty()) {
        // Matched a second time, now with the checksum of the bytes that arrived instead of the
        // one the server recorded.
        const int index = FirmwareRegistry::matchCandidate(requirement, source.fileName, digest);
        if (index < 0)
            return tr("%1 is not a firmware file Zarvo recognises. Not installed.")
                .arg(source.fileName);
        if (const QString error = installFile(partPath, requirement.candidates[index].installPath);
            !error.isEmpty())
            return error;
        if (!FirmwareRegistry::isKnownGood(requirement, index, digest))
            return tr("%1 was installed, but its checksum is not one Zarvo recognises. If games do "
                      "not start, suspect the dump.")
                .arg(source.fileName);
        return {};
    }
    const QString name = baseNameOf(source.fileName);
    if (!isSafeFileName(name))
        return tr("%1 has no usable file name. Not installed.").arg(source.fileName);
    return installFile(partPath, requirement.acceptAnyInto + u'/' + name);
}

QString FirmwareManager::installFromArchive(const FetchJob &job, const QString &partPath)
{
    // The folder and whatever was unpacked into it are deleted when the method returns, so files
    // must be installed before that.
    const QTemporaryDir scratch;
    if (!scratch.isValid())
        return tr("Could not unpack %1.").arg(job.source.fileName);
    const auto result =
        ArchiveExtractor::extractAll(partPath, scratch.path(), {}, kMaxFirmwareBytes);
    if (!result.ok)
        return tr("Could not unpack %1: %2").arg(job.source.fileName, result.error);

    const FirmwareRequirement &requirement = job.requirement;
    if (requirement.acceptAnyInto.isEmpty()) {
        for (const QString &entry : result.files) {
            const QString extracted = scratch.path() + u'/' + entry;
            if (!QFileInfo(extracted).isFile())
                continue;
            // Stops at the first entry that matches and installs that one alone; other contents of
            // the archive are ignored.
            const int index = FirmwareRegistry::matchCandidate(
                requirement, entry, FirmwareServer::md5Of(extracted, kMaxFirmwareBytes));
            if (index >= 0)
                return installFile(extracted, requirement.candidates[index].installPath);
        }
        return tr("%1 does not contain %2.")
            .arg(job.source.fileName, describeFirmware({requirement}));
    }

    QStringList failures;
    int placed = 0;
    for (const QString &entry : result.files) {
        const QString extracted = scratch.path() + u'/' + entry;
        // Folders inside the archive are not kept: "eu/dump.bin" goes to "dump.bin" in the
        // requirement's folder.
        const QString name = baseNameOf(entry);
        if (!QFileInfo(extracted).isFile() || !isSafeFileName(name))
            continue;
        if (const QString error = installFile(extracted, requirement.acceptAnyInto + u'/' + name);
            error.isEmpty())
            ++placed;
        else
            failures.append(error);
    }
    // Also reached when the archive held only entries that were skipped above. If some files were
    // placed and others failed, the placed ones stay and only the failures are returned.
    if (placed == 0 && failures.isEmpty())
        return tr("%1 is empty.").arg(job.source.fileName);
    return failures.join(u' ');
}

QString FirmwareManager::installFile(const QString &from, const QString &installPath) const
{
    const QString destination = systemDirectory() + u'/' + installPath;
    const QString folder = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(folder))
        return tr("Could not create %1.").arg(folder);
    // For "boot.bin" in the top folder this is the path the download was written to, so a rename
    // is enough. For "dc/boot.bin" it is "dc/boot.bin.part", another path, so the download is
    // copied.
    const QString part = destination + u".part"_s;
    QString error;
    // A download whose name is its own top-level install path already is the part file.
    const bool placed = QFileInfo(from).absoluteFilePath() == QFileInfo(part).absoluteFilePath()
                          ? renameOver(part, destination, &error)
                          : copyOver(from, destination, &error);
    if (!placed) {
        // Leaves no half-written file behind. If the download itself was the part file, it goes as
        // well.
        QFile::remove(part);
        return tr("Could not write %1.").arg(destination);
    }
    return {};
}

// Ends a job. The fresh check picks the signal, not `error`: if the list could not be fetched but
// only optional files are missing, `ready` is emitted with a warning for each of them. The text in
// `error` goes out only with `failed`.
void FirmwareManager::report(const QString &error)
{
    d->stall.stop();
    // Cleared before the signals, so a slot may call `ensure` again. The raised generation makes
    // any callback still under way for this job count as old.
    d->busy = false;
    ++d->generation;
    const FirmwareStatus status = check(d->coreName, d->platformSlug, d->romExtension);
    for (const FirmwareRequirement &requirement : status.missingOptional)
        d->warnings.append(tr("%1 is not on this device or on your RomM server.")
                               .arg(describeFirmware({requirement})));
    if (!status.missingRequired.isEmpty())
        emit failed(d->coreName, status.missingRequired, error);
    else
        emit ready(d->coreName, d->warnings);
}

// Gives one line per requirement: its description with the accepted files in brackets. Candidates
// "a", "b" and "c" read "a, b or c", and a single one stands alone. Without candidates the folder
// is named instead, and with neither only the description remains.
QString describeFirmware(const QList<FirmwareRequirement> &requirements)
{
    QStringList lines;
    for (const FirmwareRequirement &requirement : requirements) {
        QStringList names;
        for (const FirmwareCandidate &candidate : requirement.candidates)
            names.append(candidate.installPath);
        QString alternatives;
        if (names.size() == 1) {
            alternatives = names.first();
        } else if (names.size() > 1) {
            // Taken off the list first, so that the commas join only the names before "or".
            const QString last = names.takeLast();
            alternatives = FirmwareManager::tr("%1 or %2").arg(names.join(u", "_s), last);
        }
        if (alternatives.isEmpty() && !requirement.acceptAnyInto.isEmpty())
            alternatives = FirmwareManager::tr("any dump from a console you own, in %1")
                               .arg(requirement.acceptAnyInto);
        lines.append(alternatives.isEmpty()
                         ? requirement.description
                         : u"%1 (%2)"_s.arg(requirement.description, alternatives));
    }
    return lines.join(u'\n');
}

} // namespace Zarvo
