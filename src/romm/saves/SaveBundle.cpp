/*
 * Turns save files into one zip with reproducible bytes, puts such a zip back into a save folder,
 * and computes the fingerprint the server gives a zip. The sorted relative paths from
 * filesToBundle are what pack expects, since it adds entries in the order given. Both writers work
 * beside their target first: pack fills a part file and renames it, while unpack extracts to a
 * staging folder, syncs and checks, then moves file by file with a way back. No state is held
 * between calls, but two packs to the same zip path would share one part file.
 */
#include "romm/saves/SaveBundle.h"

#include "support/ArchiveExtractor.h"
#include "support/Failure.h"
#include "support/Files.h"
#include "support/LogCategories.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <zip.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// 1 January 2000, 00:00:00, as MS-DOS date and time fields. Set directly, since libzip's own time
// setter goes through the local time zone and would make the bytes depend on it.
constexpr zip_uint16_t kDosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
// Fixed like the date above, because the compressed bytes depend on the level too.
constexpr zip_uint32_t kDeflateLevel = 6;

// Drops an archive without writing its pending changes, so an early return from pack abandons the
// half-built zip.
struct ZipDiscard
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

// The close result can be ignored: readEntry has judged the data by its reads before the handle
// goes.
struct ZipFileClose
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

// Walks `folder` depth first and appends paths relative to `root`. A link to a folder is not
// followed, so a link back to a parent cannot make the recursion endless; a link to a file counts
// as that file.
void collectFiles(const QDir &root, const QString &folder, QStringList *out)
{
    const QDir dir(root.filePath(folder));
    // QDir::Hidden is not asked for, so dot names are skipped, among them the folders unpack
    // creates inside the save folder.
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // The root is the empty string and must add no leading slash: "a.sav" at the root stays
        // "a.sav", while in "x" it becomes "x/a.sav".
        const QString relative =
            folder.isEmpty() ? entry.fileName() : folder + u'/' + entry.fileName();
        if (entry.isDir() && !entry.isSymLink())
            collectFiles(root, relative, out);
        else if (entry.isFile())
            out->append(relative);
    }
}

/// The bytes of one entry, or nothing when it cannot be read whole.
std::optional<QByteArray> readEntry(zip_t *archive, zip_uint64_t index, zip_uint64_t size)
{
    std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(archive, index, 0));
    if (!file)
        return std::nullopt;
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (zip_fread(file.get(), bytes.data(), size) != zip_int64_t(size))
        return std::nullopt;
    // One byte beyond the stated size: a result of 0 means the entry ends there, 1 that it is
    // longer than stated, and -1 that reading failed.
    char extra = 0;
    // Reading past the end also checks the CRC.
    if (zip_fread(file.get(), &extra, 1) != 0)
        return std::nullopt;
    return bytes;
}

/// Gives `path` the second name `link`, so that it outlives its replacement.
bool linkTo(const QString &path, const QString &link, QString *error, FailureKind *kind)
{
    // A hard link costs no copy, but both names must be on one file system and `link` must not
    // exist yet.
    if (::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()) != 0) {
        // Copied at once, since later calls may overwrite errno.
        const int code = errno;
        *kind = kindOfWriteError(code);
        return failWith(error, qt_error_string(code));
    }
    return true;
}

} // namespace

QStringList SaveBundle::filesToBundle(const QString &saveDir, const QStringList &globs)
{
    // No globs means no files, not every file.
    if (globs.isEmpty() || !QFileInfo(saveDir).isDir())
        return {};

    QList<QRegularExpression> patterns;
    for (const QString &glob : globs) {
        // The conversion leaves the pattern open at both ends and anchoredPattern then closes it,
        // so the whole relative path has to match: "*.sav" takes "a.sav", but neither "a.sav.bak"
        // nor "x/a.sav".
        const QString pattern = QRegularExpression::wildcardToRegularExpression(
            glob, QRegularExpression::UnanchoredWildcardConversion);
        patterns.append(QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                           QRegularExpression::CaseInsensitiveOption));
    }

    QStringList files;
    collectFiles(QDir(saveDir), QString(), &files);
    QStringList matched;
    for (const QString &file : std::as_const(files)) {
        const auto matches = [&file](const QRegularExpression &re) {
            return re.match(file).hasMatch();
        };
        // Asking whether any pattern matches adds a file once, even when several globs cover it.
        if (std::ranges::any_of(patterns, matches))
            matched.append(file);
    }
    // The folder listing's order must not reach the zip, where it would change the bytes. QString
    // compares by code unit, so the language of the system plays no part.
    std::ranges::sort(matched);
    return matched;
}

bool SaveBundle::pack(const QString &saveDir, const QStringList &relPaths, const QString &zipPath,
                      QString *error)
{
    if (relPaths.isEmpty())
        return failWith(error, "Nothing to bundle in %1"_L1.arg(saveDir));

    QDir().mkpath(QFileInfo(zipPath).absolutePath());
    const QString partPath = zipPath + ".part"_L1;
    // A part file left by a run that was killed must not be taken up again.
    QFile::remove(partPath);

    int code = 0;
    ZipHandle archive(
        zip_open(QFile::encodeName(partPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive)
        return failWith(error, "Could not create the save bundle at %1"_L1.arg(zipPath));

    // libzip reads the buffers only when the archive is closed.
    QList<QByteArray> contents;
    contents.reserve(relPaths.size());
    for (const QString &relative : relPaths) {
        QString readError;
        const auto bytes = readFile(QDir(saveDir).filePath(relative), &readError);
        if (!bytes)
            return failWith(error, "Could not read %1: %2"_L1.arg(relative, readError));
        contents.append(*bytes);

        // The final 0 tells libzip not to free the buffer. It belongs to `contents`, which
        // therefore has to live until finalise has run.
        zip_source_t *source = zip_source_buffer(archive.get(), contents.last().constData(),
                                                 zip_uint64_t(contents.last().size()), 0);
        const zip_int64_t index = source
                                    ? zip_file_add(archive.get(), relative.toUtf8().constData(),
                                                   source, ZIP_FL_ENC_UTF_8)
                                    : -1;
        // zip_file_add takes over the source only when it succeeds, so after a failure it is still
        // ours to free.
        if (index < 0) {
            if (source)
                zip_source_free(source);
            return failWith(error, "Could not add %1 to the save bundle"_L1.arg(relative));
        }
        // From here the archive owns the source, and a failure has nothing to free but the archive
        // itself.
        if (zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_DEFLATE,
                                     kDeflateLevel)
                != 0
            || zip_file_set_dostime(archive.get(), zip_uint64_t(index), kDosTime, kDosDate, 0) != 0)
            return failWith(error, "Could not add %1 to the save bundle"_L1.arg(relative));
    }

    // A failed zip_close leaves the archive open, so the handle keeps it and discards it on
    // return. After a success the handle must let go, or the archive would be freed twice.
    const auto finalise = [&] {
        if (zip_close(archive.get()) != 0)
            return false;
        (void)archive.release(); // zip_close freed it
        return true;
    };
    QString renameError;
    // The rename runs only after the close has written the part file, so the bundle at `zipPath`
    // is untouched until a complete one can replace it.
    if (!finalise() || !renameOver(partPath, zipPath, &renameError)) {
        QFile::remove(partPath);
        return failWith(error, "Could not finalise the save bundle at %1"_L1.arg(zipPath));
    }

    qCInfo(zarvoRommSaves).noquote()
        << "SaveBundle: packed" << relPaths.size() << "file(s) from" << saveDir << "into" << zipPath
        << QFileInfo(zipPath).size() << "bytes";
    return true;
}

// Works in stages, so that the likely failures come before any save is touched: extract, sync,
// look for obstacles, and only then move. Each move first secures the file it replaces, and a
// failed move undoes the earlier ones.
bool SaveBundle::unpack(const QString &zipPath, const QString &saveDir, QString *error, bool *mixed,
                        FailureKind *kind)
{
    if (mixed)
        *mixed = false;
    // Stands in when the caller gave no `kind`, so that the code below can set the kind without
    // testing for null.
    FailureKind ignored = FailureKind::Other;
    FailureKind &failureKind = kind ? *kind : ignored;
    failureKind = FailureKind::Other;
    if (!QDir().mkpath(saveDir))
        return failWith(error, "Could not create %1"_L1.arg(saveDir));
    // Hidden and inside the save folder: never bundled, and on the same file system for renames.
    QTemporaryDir staging(QDir(saveDir).filePath(u".unpack-XXXXXX"_s));
    if (!staging.isValid())
        return failWith(error,
                        "Could not unpack into %1: %2"_L1.arg(saveDir, staging.errorString()));

    // No save is larger than the largest the server takes, and none may fill the disk.
    const qint64 spare = spareBytesAt(saveDir);
    // The smaller limit wins: with 200 MiB to spare the bundle may unpack to 200 MiB, with 10 GiB
    // to 512 MiB. A spare value of 0 or less is not used as a limit.
    const ArchiveExtractor::ExtractResult result = ArchiveExtractor::extractAll(
        zipPath, staging.path(), {},
        spare > 0 ? std::min(kMaxUnpackedBytes, spare) : kMaxUnpackedBytes);
    if (!result.ok) {
        // Past the room the disk can spare, the bundle is not hostile: there is no room for it.
        const bool wantsRoom =
            result.kind == FailureKind::TooLarge && spare > 0 && spare < kMaxUnpackedBytes;
        // The same TooLarge result is told apart by which limit applied: DiskFull where 200 MiB
        // were to spare, TooLarge where 10 GiB were.
        failureKind = wantsRoom ? FailureKind::DiskFull : result.kind;
        return failWith(error, result.error);
    }
    // The restore counts as done once its files are in place, and the record that it awaits
    // restoring goes then: the files must be on the disk by then, whatever a power cut does.
    for (const QString &file : result.files) {
        QFile staged(QDir(staging.path()).filePath(file));
        // Stays empty when the open fails, and the message then uses the file's own error text.
        QString syncError;
        if (!staged.open(QIODevice::ReadOnly) || !syncToDisk(staged, &syncError))
            return failWith(error,
                            "Could not restore %1: %2"_L1.arg(
                                file, syncError.isEmpty() ? staged.errorString() : syncError));
    }

    // Everything that could stop a move is found before the first save is replaced.
    const QDir target(saveDir);
    for (const QString &file : result.files) {
        if (QFileInfo(target.filePath(file)).isDir())
            return failWith(error, "Could not restore %1: a folder is in the way"_L1.arg(file));
        // Climbs through the parents: for "a/b/c.sav" it checks "a/b", then "a", and ends at ".".
        // The test for "/" ends the loop for an absolute path, whose topmost parent is itself. A
        // missing folder is no obstacle, as it is created before the move.
        for (QString folder = QFileInfo(file).path(); folder != "."_L1 && folder != "/"_L1;
             folder = QFileInfo(folder).path()) {
            const QFileInfo info(target.filePath(folder));
            if (info.exists() && !info.isDir())
                return failWith(error,
                                "Could not restore %1: %2 is not a folder"_L1.arg(file, folder));
        }
    }
    // A second name for each file about to be replaced keeps it until every file is in place, so
    // that a move failing midway can put back what the earlier ones replaced.
    QTemporaryDir kept(QDir(saveDir).filePath(u".replaced-XXXXXX"_s));
    if (!kept.isValid())
        return failWith(error, "Could not unpack into %1: %2"_L1.arg(saveDir, kept.errorString()));
    QList<std::pair<QString, bool>> placed; // each restored file, and whether it replaced one
    // Undoes the moves in reverse order: a file that replaced another gets the old one renamed
    // back over it, and a file that was new is removed.
    const auto putBack = [&] {
        bool whole = true;
        for (auto it = placed.crbegin(); it != placed.crend(); ++it) {
            const QString destination = target.filePath(it->first);
            // The operation stands before `&& whole`, so one failure is remembered but does not
            // stop the others from being put back.
            whole = (it->second ? renameOver(QDir(kept.path()).filePath(it->first), destination)
                                : removeFile(destination))
                 && whole;
        }
        // The folder may now hold the last name of an old save, so it must outlive this call.
        if (!whole)
            kept.setAutoRemove(false);
        return whole;
    };
    for (const QString &file : result.files) {
        QString moveError;
        const QString destination = target.filePath(file);
        const bool replaces = QFileInfo(destination).isFile();
        const QString second = QDir(kept.path()).filePath(file);
        // The order matters: the old save gets its second name before the rename takes its first
        // one away. The conditions stop at the first failure, so nothing is renamed when the link
        // could not be made.
        if (!QDir().mkpath(QFileInfo(destination).absolutePath())
            || (replaces
                && (!QDir().mkpath(QFileInfo(second).absolutePath())
                    || !linkTo(destination, second, &moveError, &failureKind)))
            || !renameOver(QDir(staging.path()).filePath(file), destination, &moveError)) {
            if (!putBack()) {
                if (mixed)
                    *mixed = true;
                return failWith(error,
                                "Could not restore %1: %2; the files it replaced are in %3"_L1.arg(
                                    file, moveError, kept.path()));
            }
            return failWith(error, "Could not restore %1: %2"_L1.arg(file, moveError));
        }
        // Noted only after the move succeeded, so putBack leaves the file that failed alone.
        placed.append({file, replaces});
    }

    // On return both temporary folders are removed, and with `kept` the second names of the
    // replaced saves.
    qCInfo(zarvoRommSaves).noquote()
        << "SaveBundle: restored" << result.files.size() << "file(s) into" << saveDir;
    return true;
}

// Depends on names and contents alone, so entry order, dates and compression do not change it.
// Files "b" and "a" give the text "a:<md5>", a line feed, "b:<md5>", whose MD5 is the result. A
// readable zip without files gives the MD5 of no bytes, not an empty string.
QString SaveBundle::serverHashOfZip(const QString &zipPath)
{
    int code = 0;
    ZipHandle archive(
        zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive)
        return {};

    QList<std::pair<QString, QByteArray>> files;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), zip_uint64_t(index), 0, &stat) != 0)
            return {};
        const QString name = QString::fromUtf8(stat.name);
        // Folder entries end in a slash and have no contents to hash.
        if (name.endsWith(u'/'))
            continue;
        // One unreadable entry voids the result, since a fingerprint of the remaining files would
        // describe a different save.
        const auto bytes = readEntry(archive.get(), zip_uint64_t(index), stat.size);
        if (!bytes)
            return {};
        const QByteArray md5 = QCryptographicHash::hash(*bytes, QCryptographicHash::Md5).toHex();
        files.append({name, md5});
    }
    std::ranges::sort(files, {}, &std::pair<QString, QByteArray>::first);
    QByteArrayList lines;
    for (const auto &[name, md5] : std::as_const(files))
        lines.append(name.toUtf8() + ':' + md5);
    const QByteArray joined = lines.join('\n');
    return QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Md5).toHex());
}

} // namespace Zarvo
