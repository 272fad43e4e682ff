#pragma once

#include "support/Failure.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>

namespace Zarvo {

/// The one archive reader of the library: zip, tar.xz and tar.zst. Stateless; every function may
/// be called from any thread and answers with a result, never by throwing. Entry paths that would
/// land outside the destination are refused, and every file is written under ".part" and renamed
/// into place, so a cut or corrupt entry never leaves a half file under its real name.
class ArchiveExtractor
{
public:
    struct ExtractResult
    {
        bool ok = false;
        QString error;
        /// Entry paths as stored in the archive, relative to the destination, in archive order.
        QStringList files;
        /// DiskFull when an entry could not be written for want of space.
        FailureKind kind = FailureKind::Other;
    };

    /// Percentage done; answering false stops the run.
    using Progress = std::function<bool(int)>;
    /// Whether a regular tar entry is written.
    using Keep = std::function<bool(const QString &)>;

    static bool looksLikeZip(const QByteArray &leadingBytes);
    static bool looksLikeZstd(const QByteArray &leadingBytes);
    static bool looksLikeXz(const QByteArray &leading);

    static bool isSafeArchivePath(const QString &entryName);

    /// With `maxBytes` above 0 an archive whose entries state more than that in all is refused
    /// before anything is written, and the run stops once more than that has been unpacked,
    /// whatever the entries' headers said.
    static ExtractResult extractAll(const QString &zipPath, const QString &destDir,
                                    const Progress &progress = {}, qint64 maxBytes = 0);
    /// Writes the first entry whose name ends in `suffix` (any case) to `destPath`, executable.
    /// With `maxBytes` above 0 an entry that unpacks to more is refused, and leaves no file.
    static ExtractResult extractFirstMatching(const QString &zipPath, const QString &suffix,
                                              const QString &destPath, qint64 maxBytes = 0);
    /// With `maxBytes` above 0 the run stops once the tar stream inside, headers and all, passes
    /// that: nothing of an archive that would unpack to more is written.
    static ExtractResult extractTarXz(const QString &archivePath, const QString &destDir,
                                      const Keep &keep = {}, const Progress &progress = {},
                                      qint64 maxBytes = 0);
    static ExtractResult extractTarZst(const QString &archivePath, const QString &destDir,
                                       const Keep &keep = {}, const Progress &progress = {},
                                       qint64 maxBytes = 0);
    /// `tar` is an open, seekable, uncompressed tar stream.
    static ExtractResult readTarInto(QFile &tar, const QString &destDir, const Keep &keep = {});
    /// The entries of a zip or a tar.zst; `maxBytes` of 0 or less sets no size limit.
    static ExtractResult listEntries(const QString &archivePath, qint64 maxBytes);

    /// The file a core should be given among unpacked files, or empty when that is unclear.
    static QString pickPrimaryContentFile(const QStringList &files,
                                          const QStringList &coreExtensions);
};

} // namespace Zarvo
