#include "support/Files.h"

#include "support/Failure.h"
#include "support/PartFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Zarvo {

namespace {

constexpr qint64 kChunkSize = qint64(256) * 1024;

// A rename or a removal survives a power cut only once its folder is synced. Some file systems
// cannot do that, and the change is made either way, so a failure is not reported.
void syncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

/// Hands `file` to `take` chunk by chunk. False when reading fails or `take` refuses a chunk.
template <typename Take>
bool forEachChunk(QFile &file, Take take)
{
    QByteArray buffer(kChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(buffer.data(), buffer.size());
        if (count <= 0)
            return count == 0;
        if (!take(QByteArrayView(buffer.constData(), count)))
            return false;
    }
}

} // namespace

std::optional<QByteArray> readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray bytes = file.readAll();
        if (file.error() == QFileDevice::NoError)
            return bytes;
    }
    failWith(error, file.errorString());
    return std::nullopt;
}

QJsonDocument readJsonFile(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path).value_or(QByteArray()));
}

bool replaceFile(const QString &path, QByteArrayView bytes, QString *error,
                 std::optional<QFileDevice::Permissions> permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The explicit flush matters: commit() in Qt 6.4 misses a full disk behind buffered bytes.
    const bool replaced =
        file.open(QIODevice::WriteOnly) && (!permissions || file.setPermissions(*permissions))
        && file.write(bytes.data(), bytes.size()) == bytes.size() && file.flush() && file.commit();
    if (!replaced)
        return failWith(error, file.errorString());

    syncFolderOf(path);
    return true;
}

bool renameOver(const QString &from, const QString &to, QString *error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return failWith(error, qt_error_string(errno));

    syncFolderOf(to);
    return true;
}

bool removeFile(const QString &path, QString *error)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return failWith(error, qt_error_string(errno));
    // Also when it was gone already: the removal that took it may not be on the disk yet.
    syncFolderOf(path);
    return true;
}

bool removeFolder(const QString &path, QString *error)
{
    if (!QDir(path).removeRecursively())
        return failWith(error, QStringLiteral("Could not remove the folder %1.").arg(path));
    syncFolderOf(path);
    return true;
}

bool copyOver(const QString &from, const QString &to, QString *error, FailureKind *kind)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return failWith(error, source.errorString());

    PartFile target(to);
    const auto write = [&target](QByteArrayView chunk) { return target.write(chunk); };
    if (target.open() && forEachChunk(source, write) && target.commit())
        return true;

    const bool readFailed = source.error() != QFileDevice::NoError;
    if (kind)
        *kind = readFailed ? FailureKind::Other : target.failureKind();
    return failWith(error, readFailed ? source.errorString() : target.errorString());
}

bool syncToDisk(QFileDevice &file, QString *error)
{
    if (!file.flush())
        return failWith(error, file.errorString());
    // EINVAL only says that this kind of file has nothing to sync.
    if (::fsync(file.handle()) != 0 && errno != EINVAL)
        return failWith(error, qt_error_string(errno));
    return true;
}

qint64 spareBytesAt(const QString &folder)
{
    // The folder may not exist yet: the nearest one that does is on the same disk.
    QString existing = QFileInfo(folder).absoluteFilePath();
    while (!QFileInfo(existing).isDir() && QFileInfo(existing).absolutePath() != existing)
        existing = QFileInfo(existing).absolutePath();
    const QStorageInfo storage(existing);
    if (!storage.isValid() || storage.bytesAvailable() < 0)
        return 0;
    return std::max<qint64>(1, storage.bytesAvailable() / 6 * 5);
}

void removeLeftoverParts(const QString &folder, const QStringList &inUse)
{
    QStringList kept;
    for (const QString &path : inUse)
        kept.append(QFileInfo(path).absoluteFilePath());
    const QDir dir(folder);
    const QFileInfoList parts =
        dir.entryInfoList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &part : parts) {
        if (!kept.contains(part.absoluteFilePath()))
            QFile::remove(part.absoluteFilePath());
    }
}

bool sameContent(const QString &first, const QString &second)
{
    QFile a(first);
    QFile b(second);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    return forEachChunk(a, [&b](QByteArrayView chunk) { return chunk == b.read(chunk.size()); });
}

QString hashOfFile(const QString &path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    QCryptographicHash hash(algorithm);
    const auto add = [&hash](QByteArrayView chunk) {
        hash.addData(chunk);
        return true;
    };
    if (!file.open(QIODevice::ReadOnly) || !forEachChunk(file, add))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace Zarvo
