/*
 * Unpacks zip archives through libzip, lists the contents of zip and zstd-compressed tar archives,
 * and picks the file to launch from a list of names. Zip archives are opened by `openArchive`, and
 * their entries are written by `writeEntry`, which reports an outcome that `entryFailure` turns
 * into a result. Size limits are checked against the stated sizes first and the real bytes later,
 * because a header need not tell the truth. A failed extraction returns at once and leaves the
 * entries already completed in place.
 */
#include "support/ArchiveExtractor.h"

#include "support/ArchiveExtractorPrivate.h"
#include "support/LogCategories.h"
#include "support/PartFile.h"
#include "support/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <zip.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

using ArchiveFailure::failure;

constexpr qint64 kCopyChunk = qint64(256) * 1024;
// The order is the preference: `pickPrimaryContentFile` stops at the first extension that any file
// has.
const QStringList kPreferredExtensions = {u"m3u"_s, u"cue"_s, u"gdi"_s, u"chd"_s};

// Archives are only read here, so they are released with `zip_discard`, which closes without
// writing anything back.
struct ZipDiscard
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct ZipFileClose
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;
using ZipEntry = std::unique_ptr<zip_file_t, ZipFileClose>;

ZipArchive openArchive(const QString &path, QString *error)
{
    // Opening through `QFile` first gives a detailed system error for an unreadable file, apart
    // from the error for a file that is no zip. `QFile` closes its own handle on return, so libzip
    // is given a duplicate.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QFileInfo info(path);
        *error = u"Could not read the archive %1 (exists: %2, size: %3 bytes): %4"_s.arg(
            path, info.exists() ? u"yes"_s : u"no"_s,
            QString::number(info.exists() ? info.size() : 0), file.errorString());
        return {};
    }
    // libzip takes the descriptor over on success and leaves it alone on failure.
    const int descriptor = ::dup(file.handle());
    int code = 0;
    ZipArchive archive(descriptor < 0 ? nullptr : zip_fdopen(descriptor, 0, &code));
    if (!archive) {
        // Here libzip did not take the duplicate, so it is closed by hand; it is negative when
        // `dup` itself failed.
        if (descriptor >= 0)
            ::close(descriptor);
        *error = u"%1 is not a readable zip archive"_s.arg(path);
    }
    return archive;
}

QString entryName(zip_t *archive, zip_uint64_t index)
{
    // Stored names are read as UTF-8 whatever the archive's own encoding flag claims.
    const char *raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    // An entry whose name cannot be read gives an empty string, which the loops over entries skip.
    return raw ? QString::fromUtf8(raw) : QString();
}

bool isDirectoryEntry(const QString &name)
{
    return name.endsWith(u'/');
}

// `PastLimit` is kept apart from `Failed` so that the caller can name the limit in its message.
enum class Written { Whole, Failed, PastLimit };

/// Streams one entry to `path` through ".part", so a bad CRC or a short write leaves no file, and
/// gives the file the entry's modification time. More than `budget` bytes (when not negative) is
/// refused whatever the entry's header said, and leaves no file either; `*spent` grows by what was
/// written. `kind`, where given, tells a full disk.
Written writeEntry(zip_t *archive, zip_uint64_t index, const QString &path, qint64 budget = -1,
                   qint64 *spent = nullptr, FailureKind *kind = nullptr)
{
    const ZipEntry entry(zip_fopen_index(archive, index, 0));
    if (!entry)
        return Written::Failed;

    zip_stat_t stat;
    // Clears the valid flags, so that if the stat call fails, neither the size check nor the time
    // step below uses unset fields.
    zip_stat_init(&stat);
    const bool sized =
        zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE);

    PartFile out(path, PartFile::Durability::Unsynced);
    if (!out.open())
        return Written::Failed;
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t count = zip_fread(entry.get(), buffer.data(), buffer.size());
        // A negative count also covers a CRC mismatch, which libzip reports when the entry's data
        // has been read to the end.
        if (count < 0)
            return Written::Failed;
        if (count == 0)
            break;
        total += zip_uint64_t(count);
        // Checked before the write, so the chunk that crosses the limit never reaches the disk.
        // With a budget of 300000, a first read of 262144 bytes passes and a second full one,
        // making 524288, is refused. A budget of 0 still lets an empty entry through.
        if (budget >= 0 && total > zip_uint64_t(budget))
            return Written::PastLimit;
        if (!out.write(QByteArrayView(buffer.constData(), count))) {
            // `kind` is set only for failures of the output file; a read failure leaves the
            // caller's value as it was.
            if (kind)
                *kind = out.failureKind();
            return Written::Failed;
        }
    }
    // Catches an entry that ends early or late against its stated size, before `commit` puts the
    // file in place.
    if (sized && total != stat.size)
        return Written::Failed;
    if (!out.commit()) {
        if (kind)
            *kind = out.failureKind();
        return Written::Failed;
    }
    // Added only after the commit, so an entry that failed does not count.
    if (spent)
        *spent += qint64(total);
    // The entry's time is what the file's own readers show (a save's "On this device" time). It
    // is information, not content: a file system that keeps no times does not fail the entry.
    if (stat.valid & ZIP_STAT_MTIME) {
        // The first element is the access time, left alone by `UTIME_OMIT`; the second is the
        // modification time. This must follow the commit, since `path` does not name the new file
        // until then.
        const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                   {.tv_sec = stat.mtime, .tv_nsec = 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    }
    return Written::Whole;
}

/// The name of the entry at which the stated sizes, added up in archive order, pass `maxBytes`, or
/// empty when they fit. What an entry really holds is counted again while it is unpacked, since a
/// header may state less, or nothing.
QString firstEntryPastLimit(zip_t *archive, qint64 maxBytes)
{
    // With a limit of 100 and stated sizes of 60, 30 and 20, the sum reaches 110 at the third
    // entry, whose name is returned. `maxBytes` must not be negative, as the unsigned cast would
    // make it huge; `extractAll` calls this only for a positive limit.
    zip_uint64_t stated = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0
            || !(stat.valid & ZIP_STAT_SIZE))
            continue;
        stated += stat.size;
        if (stated > zip_uint64_t(maxBytes))
            return entryName(archive, zip_uint64_t(i));
    }
    return {};
}

ArchiveExtractor::ExtractResult pastLimit(const QString &name, qint64 maxBytes)
{
    // Whole division rounds the figure down: 1572864 bytes reads as 1 MB.
    return ArchiveFailure::pastLimit(u"Archive holds more than %1 MB, the most it may: %2"_s.arg(
        QString::number(maxBytes / 1048576), name));
}

/// What an entry that was not written whole makes of the run.
ArchiveExtractor::ExtractResult entryFailure(Written outcome, const QString &name, qint64 maxBytes,
                                             FailureKind kind)
{
    if (outcome == Written::PastLimit)
        return pastLimit(name, maxBytes);
    return failure(u"Failed to extract: %1"_s.arg(name), {}, kind);
}

void addExecutePermission(const QString &path)
{
    // Adds to the permissions the file already has, because `writeEntry` does not carry over any
    // mode stored in the archive.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup
                                    | QFile::ExeOther);
}

QString suffixOf(const QString &path)
{
    // Lower case lets "Game.CUE" match the lower-case entries of `kPreferredExtensions`.
    return QFileInfo(path).suffix().toLower();
}

} // namespace

bool ArchiveExtractor::looksLikeZip(const QByteArray &leadingBytes)
{
    // This is the signature of an entry's header, so a zip without entries, which starts with
    // another record, answers false.
    return leadingBytes.startsWith(QByteArrayView("PK\x03\x04", 4));
}

bool ArchiveExtractor::looksLikeZstd(const QByteArray &leadingBytes)
{
    return leadingBytes.startsWith(QByteArrayView("\x28\xB5\x2F\xFD", 4));
}

bool ArchiveExtractor::looksLikeXz(const QByteArray &leading)
{
    // The length is explicit because the signature ends in a zero byte, which a length measured up
    // to the first zero would leave out.
    return leading.startsWith(QByteArrayView("\xFD\x37\x7A\x58\x5A\x00", 6));
}

bool ArchiveExtractor::isSafeArchivePath(const QString &entryName)
{
    return isSafeRelativePath(entryName, PathRules::Archive);
}

ArchiveExtractor::ExtractResult ArchiveExtractor::extractAll(const QString &zipPath,
                                                             const QString &destDir,
                                                             const Progress &progress,
                                                             qint64 maxBytes)
{
    // Made before the archive is opened, so an unreadable archive still leaves the directory
    // behind.
    if (!QDir().mkpath(destDir))
        return failure(u"Could not create destination directory: %1"_s.arg(destDir));

    QString error;
    const ZipArchive archive = openArchive(zipPath, &error);
    if (!archive)
        return failure(error);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count <= 0)
        return failure(u"Archive is empty"_s);
    // Refuses an archive that admits to being too large before any entry is written. Zero or a
    // negative `maxBytes` means no limit.
    if (maxBytes > 0) {
        if (const QString entry = firstEntryPastLimit(archive.get(), maxBytes); !entry.isEmpty())
            return pastLimit(entry, maxBytes);
    }

    ExtractResult result;
    qint64 written = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = entryName(archive.get(), zip_uint64_t(i));
        if (name.isEmpty())
            continue;
        // Stands before the directory branch, so that directory names are checked too before a
        // path is built from them.
        if (!isSafeArchivePath(name)) {
            qCWarning(zarvoSupport) << "ArchiveExtractor: refusing zip-slip entry" << name;
            return failure(u"Archive contains an unsafe path: %1"_s.arg(name));
        }

        // Joined by hand: QDir::filePath would take a name such as ":x" for a resource path.
        const QString output = destDir + u'/' + name;
        if (isDirectoryEntry(name)) {
            QDir().mkpath(output);
            continue;
        }
        // An archive may hold "a/b.bin" without an entry for "a/", so the parent is made for each
        // file. If that fails, opening the output fails and the entry is reported.
        QDir().mkpath(QFileInfo(output).absolutePath());
        // The limit covers the whole run: with 100 allowed and 60 written, the next entry may take
        // 40. `written` grows only by entries that stayed within their budget, so the difference
        // never drops below 0 and cannot be mistaken for the -1 that means no limit.
        const qint64 budget = maxBytes > 0 ? maxBytes - written : -1;
        FailureKind kind = FailureKind::Other;
        const Written outcome =
            writeEntry(archive.get(), zip_uint64_t(i), output, budget, &written, &kind);
        if (outcome != Written::Whole)
            return entryFailure(outcome, name, maxBytes, kind);
        result.files.append(name);

        // Progress counts entries, not bytes: after the third of eight it is 37. Directories and
        // unnamed entries skip this call, so the last value reported may be below 100. A cancel
        // takes effect between entries, after the current file is complete.
        if (progress && !progress(int((i + 1) * 100 / count)))
            return failure(u"Extraction cancelled"_s);
    }
    result.ok = true;
    return result;
}

ArchiveExtractor::ExtractResult ArchiveExtractor::extractFirstMatching(const QString &zipPath,
                                                                       const QString &suffix,
                                                                       const QString &destPath,
                                                                       qint64 maxBytes)
{
    QString error;
    const ZipArchive archive = openArchive(zipPath, &error);
    if (!archive)
        return failure(error);
    QDir().mkpath(QFileInfo(destPath).absolutePath());

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = entryName(archive.get(), zip_uint64_t(i));
        // The name is only compared and returned, never made into a path, since the output goes to
        // `destPath`; that is why there is no path check here.
        if (name.isEmpty() || isDirectoryEntry(name) || !name.endsWith(suffix, Qt::CaseInsensitive))
            continue;
        FailureKind kind = FailureKind::Other;
        const Written outcome = writeEntry(archive.get(), zip_uint64_t(i), destPath,
                                           maxBytes > 0 ? maxBytes : -1, nullptr, &kind);
        // The first match settles the outcome: if it cannot be written, later matches are not
        // tried.
        if (outcome != Written::Whole)
            return entryFailure(outcome, name, maxBytes, kind);
        addExecutePermission(destPath);
        return {.ok = true, .error = {}, .files = {name}};
    }
    return failure(u"No entry ending in '%1' found in archive"_s.arg(suffix));
}

ArchiveExtractor::ExtractResult ArchiveExtractor::listEntries(const QString &archivePath,
                                                              qint64 maxBytes)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return failure(u"could not open %1: %2"_s.arg(archivePath, file.errorString()));
    // Four bytes are enough for both signatures tested below. The type is judged by content, so
    // the file's extension plays no part.
    const QByteArray leading = file.peek(4);
    const qint64 size = file.size();
    file.close();

    // Here the limit applies to the archive file itself, not to the unpacked total as in
    // `extractAll`.
    if (maxBytes > 0 && size > maxBytes)
        return failure(u"%1 is too large to look inside"_s.arg(archivePath));

    if (looksLikeZip(leading)) {
        QString error;
        const ZipArchive archive = openArchive(archivePath, &error);
        if (!archive)
            return failure(error);
        ExtractResult result;
        const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const QString name = entryName(archive.get(), zip_uint64_t(i));
            if (name.isEmpty() || isDirectoryEntry(name))
                continue;
            // One unsafe name fails the whole zip listing, whereas the tar branch below leaves
            // such names out and goes on.
            if (!isSafeArchivePath(name))
                return failure(u"Archive contains an unsafe path: %1"_s.arg(name));
            result.files.append(name);
        }
        result.ok = true;
        return result;
    }

    if (looksLikeZstd(leading)) {
        // `extractTarZst` needs a destination; this one is deleted with everything in it when the
        // branch returns.
        const QTemporaryDir scratch;
        if (!scratch.isValid())
            return failure(u"could not create a temporary directory"_s);
        QStringList names;
        const auto collect = [&names](const QString &entry) {
            if (isSafeArchivePath(entry))
                names.append(entry);
            return false;
        };
        ExtractResult result = extractTarZst(archivePath, scratch.path(), collect);
        // Success and error come from `extractTarZst`, but the list is always the names gathered
        // by `collect`, even when the run failed partway.
        result.files = names;
        return result;
    }

    return failure(u"%1 is not an archive Zarvo can read"_s.arg(archivePath));
}

QString ArchiveExtractor::pickPrimaryContentFile(const QStringList &files,
                                                 const QStringList &coreExtensions)
{
    // A lone file is the answer whatever its extension, and an empty list gives an empty string.
    if (files.size() <= 1)
        return files.value(0);

    for (const QString &extension : kPreferredExtensions) {
        QStringList matching;
        for (const QString &file : files) {
            if (suffixOf(file) == extension)
                matching.append(file);
        }
        if (matching.size() == 1)
            return matching.first();
        // Several files of a preferred kind leave the choice open, and less preferred kinds are
        // not consulted: two .m3u files and one .cue give an empty answer, while one .cue with its
        // .bin files gives the .cue.
        if (matching.size() > 1)
            return {};
    }

    QStringList accepted;
    for (const QString &file : files) {
        if (coreExtensions.contains(suffixOf(file), Qt::CaseInsensitive))
            accepted.append(file);
    }
    // Without a preferred kind, the core's own extensions decide, and only when exactly one file
    // matches. Empty therefore means either no candidate or more than one.
    return accepted.size() == 1 ? accepted.first() : QString();
}

} // namespace Zarvo
