#pragma once

#include "support/Failure.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Zarvo {

/// Packs the save files of a core that keeps several of them into one zip, and puts them back.
/// Stateless; runs synchronously on the caller's thread.
class SaveBundle
{
public:
    /// The most a bundle may unpack to, its files together: the largest save a download accepts.
    /// A few hundred kilobytes of zip can hold gigabytes.
    static constexpr qint64 kMaxUnpackedBytes = qint64(512) * 1024 * 1024;

    /// The files below `saveDir` whose relative paths match one of `globs` (case ignored; `*` and
    /// `?` never cross "/"), hidden ones left out, sorted.
    static QStringList filesToBundle(const QString &saveDir, const QStringList &globs);

    /// Writes the bundle whole or not at all: a failure leaves the previous bundle in place. The
    /// same files always give the same bytes, whatever the files' times or the time zone.
    static bool pack(const QString &saveDir, const QStringList &relPaths, const QString &zipPath,
                     QString *error);

    /// Moves the bundle's files into `saveDir` only once every one of them unpacked cleanly; a bad
    /// bundle changes nothing, and a move that fails midway puts back the files the earlier ones
    /// replaced, so a failure leaves the folder as it was; `*mixed`, where given, is set when even
    /// that failed. Files the bundle does not hold are left alone. `*kind`, where given, tells a
    /// full disk from other failures.
    static bool unpack(const QString &zipPath, const QString &saveDir, QString *error,
                       bool *mixed = nullptr, FailureKind *kind = nullptr);

    /// The server's fingerprint of a zip save: MD5 over the lines "name:md5" of its files, sorted
    /// by name and joined by line feeds. Empty when the file is not a readable zip.
    static QString serverHashOfZip(const QString &zipPath);
};

} // namespace Zarvo
