#pragma once

#include "support/Failure.h"

#include <QCryptographicHash>
#include <QFileDevice>
#include <QJsonDocument>
#include <QString>

#include <optional>

// Reading whole files, and replacing them so that neither a reader nor a crash ever meets half of
// one. Callable from any thread. `error`, where given, receives the reason for a failure.

namespace Zarvo {

inline constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;

[[nodiscard]] std::optional<QByteArray> readFile(const QString &path, QString *error = nullptr);

/// A null document when the file is missing or is not JSON.
[[nodiscard]] QJsonDocument readJsonFile(const QString &path);

/// Puts `bytes` at `path` whole or not at all, creating its folder. `permissions`, where given,
/// hold from before the first byte is written.
[[nodiscard]] bool replaceFile(const QString &path, QByteArrayView bytes, QString *error = nullptr,
                               std::optional<QFileDevice::Permissions> permissions = {});

/// Moves `from` to `to` in one step, replacing a file that is there. Both lie on one file system.
[[nodiscard]] bool renameOver(const QString &from, const QString &to, QString *error = nullptr);

/// Removes the file at `path` so that it stays removed across a power cut: its folder is synced
/// after. A file that is not there counts as removed; a folder there is refused.
[[nodiscard]] bool removeFile(const QString &path, QString *error = nullptr);

/// Removes the folder at `path`, with everything in it, so that it stays removed across a power
/// cut. A folder that is not there counts as removed.
[[nodiscard]] bool removeFolder(const QString &path, QString *error = nullptr);

/// Copies `from` through a PartFile, so `to` is either its old self or the whole copy. `*kind`,
/// where given, tells a full disk from other failures.
[[nodiscard]] bool copyOver(const QString &from, const QString &to, QString *error = nullptr,
                            FailureKind *kind = nullptr);

/// Flushes `file` and waits until its bytes are on the disk.
[[nodiscard]] bool syncToDisk(QFileDevice &file, QString *error = nullptr);

/// The bytes that may still be written under `folder` while a sixth of its free space stays free
/// for everything else (a save written meanwhile); at least 1 when the space can be told, and 0,
/// no bound, when it cannot.
[[nodiscard]] qint64 spareBytesAt(const QString &folder);

/// Deletes the files of `folder` (not of its sub-folders) whose names end in ".part", which a
/// write cut short by a crash leaves behind, except the paths in `inUse`: writes under way.
void removeLeftoverParts(const QString &folder, const QStringList &inUse = {});

/// False also when either file cannot be read.
[[nodiscard]] bool sameContent(const QString &first, const QString &second);

/// Lower-case hexadecimal; empty when the file cannot be read to its end.
[[nodiscard]] QString hashOfFile(const QString &path, QCryptographicHash::Algorithm algorithm);

} // namespace Zarvo
