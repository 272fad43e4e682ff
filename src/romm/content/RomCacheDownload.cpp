#include "romm/content/RomCache.h"

#include "romm/client/FileDigest.h"
#include "romm/content/CacheLayout.h"
#include "romm/content/RomCachePrivate.h"
#include "support/ArchiveExtractor.h"
#include "support/Files.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QStorageInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Far above any cover art; an answer that never ends stops here instead of filling the disk.
constexpr qint64 kMaxCoverBytes = qint64(16) * 1024 * 1024;

QByteArray leadingBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4) : QByteArray();
}

/// RomM answers a game of several files (and a folder with files in subfolders) with a zip it
/// builds on the spot: its size is not the recorded one and it cannot be resumed.
bool isServerBuiltZip(const RommRom &rom, const QByteArray &leading)
{
    return rom.hasMultipleFiles
        || (ArchiveExtractor::looksLikeZip(leading)
            && !rom.fsName.endsWith(".zip"_L1, Qt::CaseInsensitive));
}

/// Free space short of `needed`, as the failure the launch offers to free cache space for; empty
/// when there is room or no way to tell.
QString spaceShortfall(const QString &folder, qint64 needed, QLatin1StringView what)
{
    const QStorageInfo storage(folder);
    if (needed < 1 || !storage.isValid() || needed <= storage.bytesAvailable())
        return {};
    return "Not enough disk space%1: %2 MB needed, %3 MB free"_L1.arg(
        what, QString::number(needed / 1048576),
        QString::number(storage.bytesAvailable() / 1048576));
}

bool sameMd5(const QString &path, const QString &expected)
{
    return fileHasMd5(path, expected);
}

/// The free space that a download of unknown size may fill, keeping the cache's margin; -1 when
/// there is no way to tell.
qint64 roomFor(const QString &folder, bool unpacks)
{
    const QStorageInfo storage(folder);
    if (!storage.isValid())
        return -1;
    return qint64(double(storage.bytesAvailable()) / RomCache::kDiskHeadroomFactor
                  / (unpacks ? 2 : 1));
}

} // namespace

void RomCache::failLater(qint64 romId, const QString &error)
{
    QTimer::singleShot(0, this,
                       [this, romId, error] { emit failed(romId, error, FailureKind::Other); });
}

void RomCache::endBusy()
{
    d->busy = false;
    emit busyChanged();
}

void RomCache::failDownload(qint64 romId, const QString &error, FailureKind kind)
{
    const QPointer<RomCache> alive(this);
    endBusy();
    if (alive)
        emit failed(romId, error, kind);
}

void RomCache::ensure(const RommRom &rom, const QStringList &coreExtensions)
{
    if (rom.id == -1)
        return failLater(-1, u"Invalid ROM"_s);
    if (!d->client)
        return failLater(rom.id, u"No RomM client configured"_s);
    if (d->busy)
        return failLater(rom.id, u"Another download is already running"_s);
    if (rom.id < 0)
        return failLater(rom.id, u"Invalid ROM"_s);
    if (const QString path = cachedPathFor(rom.id); !path.isEmpty()) {
        touch(rom.id);
        QTimer::singleShot(0, this, [this, id = rom.id, path] { emit ready(id, path); });
        return;
    }

    d->rom = rom;
    d->coreExtensions = coreExtensions;
    const QString entryDir = romDir(rom.id);
    if (!QDir().mkpath(entryDir)) {
        emit failed(rom.id, u"Could not create the cache directory"_s, FailureKind::Other);
        return;
    }

    // An archive the core cannot open is unpacked beside itself: the game is on the disk twice.
    const bool unpacks =
        (rom.hasMultipleFiles || rom.fsName.endsWith(".zip"_L1, Qt::CaseInsensitive))
        && !coreExtensions.contains(u"zip"_s, Qt::CaseInsensitive);
    const auto needed = qint64(double(rom.fsSizeBytes) * kDiskHeadroomFactor * (unpacks ? 2 : 1));
    if (const QString shortfall = spaceShortfall(entryDir, needed, {}); !shortfall.isEmpty()) {
        emit failed(rom.id, shortfall, FailureKind::DiskFull);
        return;
    }

    // A record left from an earlier copy whose file has gone would vouch for whatever this
    // download leaves at that path, even when its checks fail.
    QFile::remove(entryDir + "/.meta.json"_L1);

    const QString partPath = entryDir + "/.download.part"_L1;
    d->resumeOffset = 0;
    const qint64 partSize = QFileInfo(partPath).size();
    if (isServerBuiltZip(rom, leadingBytes(partPath))) {
        // A range request gets a differently built zip, so its bytes never continue these.
        QFile::remove(partPath);
    } else if (QFileInfo::exists(partPath) && partSize >= 1 && partSize < rom.fsSizeBytes) {
        d->resumeOffset = partSize;
        qCInfo(zarvoRommContent).noquote()
            << "RomCache: resuming" << rom.fsName << "from byte" << partSize;
    }

    d->partFile = std::make_unique<QFile>(partPath);
    const QIODevice::OpenMode mode = d->resumeOffset > 0
                                       ? QIODevice::WriteOnly | QIODevice::Append
                                       : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!d->partFile->open(mode)) {
        const QString reason = d->partFile->errorString();
        d->partFile.reset();
        emit failed(rom.id, "Could not open the download file: %1"_L1.arg(reason),
                    FailureKind::Other);
        return;
    }

    d->busy = true;
    emit busyChanged();

    d->request =
        d->client->downloadRomContent(rom.id, rom.fsName, d->partFile.get(), d->resumeOffset, {});
    if (!d->request) {
        cancel();
        emit failed(rom.id, u"Could not start the download"_s, FailureKind::Other);
        return;
    }
    // A server that sends more than it recorded, or an answer that never ends, would otherwise
    // fill the disk. Only a game of one file has a size to hold it to: for several, even when the
    // record does not say so, the server builds a zip of its own.
    const bool sized = rom.fsSizeBytes > 0 && !rom.hasMultipleFiles && rom.files.size() <= 1;
    d->request->setMaxBodyBytes(sized ? rom.fsSizeBytes - d->resumeOffset
                                      : roomFor(entryDir, unpacks));

    const qint64 id = rom.id;
    const qint64 expected = rom.fsSizeBytes;
    RommRequest *request = d->request;
    connect(d->request, &RommRequest::progress, this,
            [this, id, expected](qint64 received, qint64 total) {
                const qint64 offset = d->resumeOffset;
                emit progress(id, received + offset, total >= 1 ? total + offset : expected,
                              u"downloading"_s);
            });
    connect(request, &RommRequest::failed, this,
            [this, id, partPath, request, sized, expected](int status, const QString &text) {
                const FailureKind kind = request->failureKind();
                d->partFile.reset();
                d->request = nullptr;
                // An error page is no part of the game, and a whole answer to a range request
                // starts again from byte 0: keep only the bytes that were there before. An
                // answer longer than the game vouches for none of its bytes.
                const bool wholeAnswer = d->resumeOffset > 0 && status != 206;
                if (kind == FailureKind::TooLarge)
                    QFile::remove(partPath);
                else if (status != 0 && (status < 200 || status > 299 || wholeAnswer))
                    QFile::resize(partPath, d->resumeOffset);
                if (kind == FailureKind::DiskFull)
                    return failDownload(id, text, kind);
                if (kind == FailureKind::TooLarge && sized)
                    return failDownload(
                        id, "Download failed: the server sent more than the %1 bytes it recorded "
                            "for this game"_L1.arg(QString::number(expected)));
                if (kind == FailureKind::TooLarge)
                    return failDownload(id,
                                        "Not enough disk space: the download outgrew the free "
                                        "space (%1)"_L1.arg(text),
                                        FailureKind::DiskFull);
                failDownload(id,
                             "Download failed (HTTP %1): %2"_L1.arg(QString::number(status), text),
                             kind);
            });
    connect(d->request, &RommRequest::finished, this, [this] { finishDownload(); });
}

void RomCache::cancel()
{
    if (!d->busy)
        return;
    if (d->request)
        d->request->abort();
    d->request = nullptr;
    d->partFile.reset();
    endBusy();
}

void RomCache::finishDownload()
{
    const RommRom rom = d->rom;
    const QString entryDir = romDir(rom.id);
    const QString partPath = entryDir + "/.download.part"_L1;
    QString writeError;
    FailureKind writeKind = FailureKind::Other;
    errno = 0;
    const bool flushed =
        d->partFile && d->partFile->flush() && d->partFile->error() == QFileDevice::NoError;
    if (d->partFile && !flushed) {
        const int code = errno;
        writeKind = kindOfWriteError(code);
        writeError = code != 0 ? systemErrorText(code) : d->partFile->errorString();
    }
    d->partFile.reset();
    d->request = nullptr;

    if (!writeError.isEmpty())
        return failDownload(rom.id,
                            (writeKind == FailureKind::DiskFull
                                 ? "Not enough disk space to store the download: %1"_L1
                                 : "Could not write the download file: %1"_L1)
                                .arg(writeError),
                            writeKind);
    const qint64 size = QFileInfo(partPath).size();
    if (!QFileInfo::exists(partPath) || size == 0)
        return failDownload(rom.id, u"Download produced no data"_s);

    const QByteArray leading = leadingBytes(partPath);
    const bool serverBuilt = isServerBuiltZip(rom, leading);
    const bool archive = rom.hasMultipleFiles || ArchiveExtractor::looksLikeZip(leading);

    if (serverBuilt) {
        // Its size is the sum of the members, so only a whole archive proves the download whole.
        if (!ArchiveExtractor::listEntries(partPath, 0).ok) {
            QFile::remove(partPath);
            return failDownload(rom.id, u"The download is not a complete archive"_s);
        }
    } else if (rom.fsSizeBytes > 0 && rom.fsSizeBytes != size) {
        QFile::remove(partPath);
        return failDownload(rom.id, "Size mismatch: expected %1 bytes, got %2"_L1.arg(
                                        QString::number(rom.fsSizeBytes), QString::number(size)));
    } else if (rom.fsSizeBytes < 1) {
        // The size it arrived with is the one the record keeps.
        d->rom.fsSizeBytes = size;
    }

    // For an archive the server's MD5 covers the unpacked members, not the archive.
    if (!archive && !rom.md5Hash.isEmpty() && !sameMd5(partPath, rom.md5Hash)) {
        QFile::remove(partPath);
        return failDownload(rom.id, u"Checksum mismatch; the download was corrupted"_s);
    }

    // A zip the server built keeps the name of the folder it came from; cores know it by ".zip".
    const QString finalPath =
        entryDir + u'/' + sanitizeFileName(rom.fsName)
        + (serverBuilt && !rom.fsName.endsWith(".zip"_L1, Qt::CaseInsensitive) ? ".zip"_L1 : ""_L1);
    if (QFileInfo(finalPath).isDir() || !renameOver(partPath, finalPath))
        return failDownload(rom.id, u"Could not finalise the downloaded file"_s);

    QString pathToLoad = finalPath;
    if (archive && !d->coreExtensions.contains(u"zip"_s, Qt::CaseInsensitive)) {
        // Unpacking holds the event loop: a cancel can only come from a handler of its reports,
        // and then it stops the unpacking, leaves no entry and reports nothing.
        // A handler of the progress may cancel. (One should delete the cache with deleteLater(),
        // but this also stops for one that deleted it at once.)
        const QPointer<RomCache> alive(this);
        const auto cancelled = [this, &alive, id = rom.id] {
            return !alive || !d->busy || d->rom.id != id;
        };
        const QString extracted = entryDir + "/extracted"_L1;
        emit progress(rom.id, 0, 0, u"extracting"_s);
        if (cancelled()) {
            QFile::remove(finalPath);
            return;
        }
        QDir(extracted).removeRecursively();
        // What the archive's headers claim is no bound: it unpacks into no more than the disk
        // can spare.
        const auto result = ArchiveExtractor::extractAll(
            finalPath, extracted,
            [this, id = rom.id, &cancelled](int percent) {
                emit progress(id, percent, 100, u"extracting"_s);
                return !cancelled();
            },
            spareBytesAt(entryDir));
        if (cancelled()) {
            QDir(extracted).removeRecursively();
            QFile::remove(finalPath);
            return;
        }
        if (!result.ok) {
            // A disk that filled up while unpacking is the disk-space failure, not one to retry;
            // what was unpacked goes, so that the space is there to be freed.
            const qint64 unpacked =
                qint64(double(QFileInfo(finalPath).size()) * kDiskHeadroomFactor);
            const QString shortfall = spaceShortfall(entryDir, unpacked, " to unpack the game"_L1);
            QDir(extracted).removeRecursively();
            if (!shortfall.isEmpty()) {
                QFile::remove(finalPath);
                return failDownload(rom.id, shortfall, FailureKind::DiskFull);
            }
            // The unpacking is held to the room the disk can spare: past it, the disk is full.
            if (result.kind == FailureKind::DiskFull || result.kind == FailureKind::TooLarge) {
                QFile::remove(finalPath);
                return failDownload(
                    rom.id, "Not enough disk space to unpack the game: %1"_L1.arg(result.error),
                    FailureKind::DiskFull);
            }
            return failDownload(rom.id, "Could not extract the archive: %1"_L1.arg(result.error));
        }

        // The server adds a playlist to every game of several files, also to a cartridge game
        // with extras in a subfolder. A core that does not list playlists gets the game itself
        // when it takes at most one of the files; when it takes several (the discs of one game)
        // only the playlist can choose among them.
        const auto takesSuffix = [this](const QString &suffix) {
            return d->coreExtensions.isEmpty()
                || d->coreExtensions.contains(suffix, Qt::CaseInsensitive);
        };
        const auto takes = [&](const QString &file) {
            return takesSuffix(QFileInfo(file).suffix());
        };
        QStringList paths;
        QStringList withoutPlaylists;
        for (const QString &file : result.files) {
            paths.append(extracted + u'/' + file);
            if (!file.endsWith(".m3u"_L1, Qt::CaseInsensitive))
                withoutPlaylists.append(paths.last());
        }
        if (!takesSuffix(u"m3u"_s) && std::ranges::count_if(withoutPlaylists, takes) <= 1)
            paths = withoutPlaylists;
        const QString primary = ArchiveExtractor::pickPrimaryContentFile(paths, d->coreExtensions);
        if (primary.isEmpty())
            return failDownload(
                rom.id, u"This release contains several candidate files and none is an obvious "
                        "entry point. A .m3u playlist is needed to choose a disc."_s);
        // Only a single member's bytes are what the server's MD5 covers.
        if (!serverBuilt && result.files.size() == 1 && !rom.md5Hash.isEmpty()
            && !sameMd5(primary, rom.md5Hash))
            return failDownload(rom.id,
                                u"The extracted ROM does not match the checksum RomM recorded."_s);
        pathToLoad = primary;
        QFile::remove(finalPath);
    }

    QString metaError;
    if (!writeMetadata(pathToLoad, &metaError))
        return failDownload(rom.id, "Could not record the download: %1"_L1.arg(metaError));

    const QPointer<RomCache> alive(this);
    endBusy();
    if (alive)
        emit usedBytesChanged();
    if (alive)
        enforceSizeLimit();
    if (alive)
        emit ready(rom.id, pathToLoad);
    if (alive)
        fetchCover(rom);
}

void RomCache::fetchCover(const RommRom &rom)
{
    if (!d->client)
        return;
    const QString source = rom.coverPathSmall.isEmpty() ? rom.coverPathLarge : rom.coverPathSmall;
    if (source.isEmpty())
        return;
    const QString fileName = "cover."_L1 + CacheLayout::coverSuffixOf(source);
    const QString coverPath = romDir(rom.id) + u'/' + fileName;
    // Written aside and renamed: a cover cut short by a crash must never stand as the cover.
    auto *file = new QFile(coverPath + ".part"_L1);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        delete file;
        return;
    }
    RommRequest *request = d->client->downloadAsset(source, file);
    if (!request) {
        file->close();
        file->remove();
        delete file;
        return;
    }
    request->setMaxBodyBytes(kMaxCoverBytes);
    file->setParent(request);
    d->coverRequests.removeAll(nullptr);
    d->coverRequests.append(request);
    const qint64 id = rom.id;
    connect(request, &RommRequest::finished, this, [this, file, coverPath, fileName, id] {
        file->close();
        // The server answers unknown paths, and a proxy its sign-in, with a page and status 200.
        QImageReader picture(file->fileName());
        picture.setDecideFormatFromContent(true);
        QString error;
        if (!picture.canRead() || !renameOver(file->fileName(), coverPath, &error)) {
            qCInfo(zarvoRommContent).noquote()
                << "RomCache: the cover of game" << id << "is not a picture";
            file->remove();
            return;
        }
        recordCoverFile(id, fileName);
    });
    connect(request, &RommRequest::failed, this, [file](int status, const QString &text) {
        qCInfo(zarvoRommContent).noquote()
            << "RomCache: no cover art fetched (HTTP" << status << text << ")";
        file->close();
        file->remove();
    });
}

} // namespace Zarvo
