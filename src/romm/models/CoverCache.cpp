#include "romm/models/CoverCache.h"

#include "romm/client/RommClient.h"
#include "romm/client/RommRecords.h"
#include "romm/client/ServerReachability.h"
#include "romm/content/CacheLayout.h"
#include "support/Files.h"
#include "support/LogCategories.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Far above any cover art; an answer that never ends stops here instead of filling the disk.
constexpr qint64 kMaxCoverBytes = qint64(16) * 1024 * 1024;

} // namespace

struct CoverCache::Private
{
    QString directory;
    bool defaultDirectory = true;
    qint64 maxBytes = 536870912;
    QPointer<RommClient> client;
    QPointer<ServerReachability> reachability;
    /// To the client and its session: what failed for one server or sign-in says nothing of
    /// the next.
    QList<QMetaObject::Connection> sessionConnections;
    QMetaObject::Connection reachabilityConnection;
    QHash<qint64, QPointer<RommRequest>> inFlight;
    QSet<qint64> failed;
    /// What each failed key asked for, to ask again when the server is back.
    QHash<qint64, QStringList> failedCandidates;
    /// Keys whose preferred candidate failed while a later one landed: fetching them again
    /// would fail the same way, and rewrite the fallback each time the view reads it. Held with
    /// the preferred source, so a new cover on the server (a new time stamp) is still fetched.
    QHash<qint64, QString> settled;
};

namespace {

// Only these schemes are fetched; anything else the server names (file:, data:, ...) is skipped.
bool isWebScheme(const QString &scheme)
{
    return scheme == "http"_L1 || scheme == "https"_L1;
}

// A 200 answer is not yet a picture: the server's shell for unknown paths or a proxy's sign-in
// page would otherwise be kept as the cover for good. The format and the size come from the
// header alone: decoding every arriving cover in full here, on the GUI thread, stalls a grid
// that fills with large ones. An SVG icon is parsed for its size, which it needs no pixels for.
bool isPicture(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.canRead() ? reader.size() : QSize();
    return size.isValid() && !size.isEmpty();
}

// Every cache of the process (all on the GUI thread): a host may keep the covers and the
// platform icons in one folder, and a sweep must spare what any of them is still writing.
QList<const CoverCache *> &liveCaches()
{
    static QList<const CoverCache *> caches;
    return caches;
}

} // namespace

CoverCache::CoverCache(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->directory = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u"/covers"_s;
    QDir().mkpath(d->directory);
    liveCaches().append(this);
}

CoverCache::~CoverCache()
{
    liveCaches().removeOne(this);
    for (const QMetaObject::Connection &connection : std::as_const(d->sessionConnections))
        disconnect(connection);
    disconnect(d->reachabilityConnection);
    for (const QPointer<RommRequest> &request : std::as_const(d->inFlight)) {
        if (request)
            request->abort();
    }
}

QString CoverCache::cacheDirectory() const
{
    return d->directory;
}

void CoverCache::setCacheDirectory(const QString &dir)
{
    d->defaultDirectory = false;
    if (dir == d->directory)
        return;
    d->directory = dir;
    if (!dir.isEmpty())
        QDir().mkpath(dir);
    forgetFailures();
    emit cacheDirectoryChanged();
    sweep();
}

void CoverCache::useOwnDefaultFolder(const QString &name)
{
    if (!d->defaultDirectory)
        return;
    setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u'/'
                      + name);
    d->defaultDirectory = true;
}

qlonglong CoverCache::maxBytes() const
{
    return d->maxBytes;
}

void CoverCache::setMaxBytes(qlonglong bytes)
{
    if (bytes == d->maxBytes)
        return;
    d->maxBytes = bytes;
    emit maxBytesChanged();
}

RommClient *CoverCache::client() const
{
    return d->client;
}

void CoverCache::setClient(RommClient *client)
{
    if (d->client == client)
        return;
    d->client = client;
    followSession();
    emit clientChanged();
}

void CoverCache::followSession()
{
    for (const QMetaObject::Connection &connection : std::as_const(d->sessionConnections))
        disconnect(connection);
    d->sessionConnections.clear();
    forgetFailures();
    if (!d->client)
        return;
    d->sessionConnections << connect(d->client, &RommClient::sessionChanged, this,
                                     &CoverCache::followSession);
    if (RommSession *session = d->client->session()) {
        d->sessionConnections << connect(session, &RommSession::baseUrlChanged, this,
                                         &CoverCache::forgetFailures)
                              << connect(session, &RommSession::authenticatedChanged, this,
                                         &CoverCache::forgetFailures);
    }
}

void CoverCache::forgetFailures()
{
    d->failed.clear();
    d->failedCandidates.clear();
    d->settled.clear();
}

ServerReachability *CoverCache::reachability() const
{
    return d->reachability;
}

void CoverCache::setReachability(ServerReachability *reachability)
{
    if (d->reachability == reachability)
        return;
    disconnect(d->reachabilityConnection);
    d->reachability = reachability;
    if (reachability) {
        // A cover that failed during an outage is asked for again once the server is back.
        d->reachabilityConnection =
            connect(reachability, &ServerReachability::onlineChanged, this, [this] {
                if (!d->reachability || !d->reachability->isOnline())
                    return;
                const QHash<qint64, QStringList> again = d->failedCandidates;
                forgetFailures();
                for (auto it = again.cbegin(); it != again.cend(); ++it) {
                    if (!d->inFlight.contains(it.key()))
                        fetch(it.key(), it.value(), 0);
                }
            });
    }
    emit reachabilityChanged();
}

QString CoverCache::fileNameFor(qint64 key, const QString &source)
{
    const QByteArray digest =
        QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return u"%1_%2.%3"_s.arg(QString::number(key), QString::fromLatin1(digest),
                             CacheLayout::coverSuffixOf(source));
}

QString CoverCache::coverFor(const RommRom &rom, Origin origin)
{
    if (rom.id == -1)
        return {};
    QStringList candidates;
    for (const QString &c : {rom.coverPathLarge, rom.coverUrl, rom.coverPathSmall}) {
        if (!c.isEmpty() && !candidates.contains(c))
            candidates.append(c);
    }
    if (candidates.isEmpty())
        return {};
    return assetFor(rom.id, candidates, origin);
}

QString CoverCache::assetFor(qint64 key, const QStringList &candidates, Origin origin)
{
    if (candidates.isEmpty())
        return {};
    if (origin == Origin::Device) {
        for (const QString &candidate : candidates) {
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
        // The device's records name its own files: asked for them, the server would learn the
        // user's folders, with the credentials alongside.
        if (!d->failed.contains(key)) {
            d->failed.insert(key);
            emit coverFailed(key);
        }
        return {};
    }
    if (d->directory.isEmpty())
        return {};
    const QDir dir(d->directory);
    const QString preferred = dir.filePath(fileNameFor(key, candidates.first()));
    if (QFileInfo::exists(preferred))
        return preferred;
    QString result;
    for (qsizetype i = 1; i < candidates.size() && result.isEmpty(); ++i) {
        const QString path = dir.filePath(fileNameFor(key, candidates[i]));
        if (QFileInfo::exists(path))
            result = path;
    }
    const auto settled = d->settled.constFind(key);
    if (!d->inFlight.contains(key) && !d->failed.contains(key)
        && (settled == d->settled.cend() || *settled != candidates.first()))
        fetch(key, candidates, 0);
    return result;
}

void CoverCache::fetch(qint64 key, const QStringList &candidates, int index)
{
    if (index < 0 || index >= candidates.size()) {
        d->failed.insert(key);
        d->failedCandidates.insert(key, candidates);
        emit coverFailed(key);
        return;
    }
    if (!d->client)
        return;
    const QString &candidate = candidates[index];
    const QString target = QDir(d->directory).filePath(fileNameFor(key, candidate));

    QUrl url(candidate, QUrl::TolerantMode);
    if (url.scheme().isEmpty() && !url.host().isEmpty())
        url.setScheme(u"https"_s);
    const bool absolute = !url.scheme().isEmpty();
    if (absolute && (!isWebScheme(url.scheme()) || url.host().isEmpty())) {
        fetch(key, candidates, index + 1);
        return;
    }

    // Written under a temporary name: a half-written cover must never count as cached.
    auto *file = new QFile(target + u".part"_s);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        delete file;
        fetch(key, candidates, index + 1);
        return;
    }
    RommRequest *request = absolute ? d->client->downloadExternal(url, file)
                                    : d->client->downloadAsset(candidate, file);
    if (!request) {
        file->close();
        file->remove();
        delete file;
        fetch(key, candidates, index + 1);
        return;
    }
    request->setMaxBodyBytes(kMaxCoverBytes);
    file->setParent(request);
    d->inFlight.insert(key, request);

    connect(request, &RommRequest::finished, this,
            [this, key, candidates, index, file, target, request] {
                if (d->inFlight.value(key) != request)
                    return;
                d->inFlight.remove(key);
                file->close();
                QString error;
                if (file->size() == 0 || !isPicture(file->fileName())
                    || !renameOver(file->fileName(), target, &error)) {
                    qCInfo(zarvoRommModels)
                        << "CoverCache: cover attempt" << index + 1 << "of" << candidates.size()
                        << "for rom" << key
                        << "gave no picture:" << (error.isEmpty() ? u"not an image"_s : error);
                    file->remove();
                    fetch(key, candidates, index + 1);
                    return;
                }
                removeFilesOf(key, target);
                if (index > 0)
                    d->settled.insert(key, candidates.first());
                emit coverReady(key, target);
            });
    connect(
        request, &RommRequest::failed, this,
        [this, key, candidates, index, file, request, absolute](int status, const QString &error) {
            if (d->inFlight.value(key) != request)
                return;
            d->inFlight.remove(key);
            file->close();
            file->remove();
            // No answer at all from the server: an outage, whose end brings the cover back.
            // An image host that does not answer says nothing of the server.
            if (status == 0 && !absolute && d->reachability)
                d->reachability->reportUnreachable();
            qCInfo(zarvoRommModels)
                << "CoverCache: cover attempt" << index + 1 << "of" << candidates.size()
                << "failed for rom" << key << "(HTTP" << status << error << ")";
            fetch(key, candidates, index + 1);
        });
}

void CoverCache::removeFilesOf(qint64 key, const QString &keep)
{
    if (d->directory.isEmpty())
        return;
    QDir dir(d->directory);
    const QStringList names = dir.entryList({QString::number(key) + u"_*"_s}, QDir::Files);
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        if (path != keep)
            QFile::remove(path);
    }
}

qint64 CoverCache::usedBytes() const
{
    if (d->directory.isEmpty())
        return 0;
    qint64 total = 0;
    const QFileInfoList files = QDir(d->directory).entryInfoList(QDir::Files);
    for (const QFileInfo &file : files)
        total += file.size();
    return total;
}

QString CoverCache::cachedPathFor(qlonglong romId) const
{
    if (d->directory.isEmpty())
        return {};
    const QDir dir(d->directory);
    const QStringList names =
        dir.entryList({QString::number(romId) + u"_*"_s}, QDir::Files, QDir::Unsorted);
    for (const QString &name : names) {
        if (!name.endsWith(".part"_L1))
            return dir.filePath(name);
    }
    return {};
}

void CoverCache::sweep()
{
    if (d->directory.isEmpty())
        return;
    // What a crash cut short is no cover and would count against the limit for ever.
    QStringList fetching;
    for (const CoverCache *cache : std::as_const(liveCaches()))
        for (const QPointer<RommRequest> &request : std::as_const(cache->d->inFlight))
            if (const auto *file = request ? request->findChild<QFile *>() : nullptr)
                fetching.append(file->fileName());
    removeLeftoverParts(d->directory, fetching);
    if (d->maxBytes < 1)
        return;
    QFileInfoList files = QDir(d->directory).entryInfoList(QDir::Files);
    qint64 total = 0;
    for (const QFileInfo &file : std::as_const(files))
        total += file.size();
    if (total <= d->maxBytes)
        return;
    const auto used = [](const QFileInfo &file) {
        const QDateTime read = file.lastRead();
        return read.isValid() ? read : file.lastModified();
    };
    std::sort(files.begin(), files.end(),
              [&used](const QFileInfo &a, const QFileInfo &b) { return used(a) < used(b); });
    for (const QFileInfo &file : std::as_const(files)) {
        if (total <= d->maxBytes)
            break;
        if (QFile::remove(file.filePath()))
            total -= file.size();
    }
}

void CoverCache::clear()
{
    if (d->directory.isEmpty())
        return;
    QDir dir(d->directory);
    const QStringList names = dir.entryList(QDir::Files);
    for (const QString &name : names)
        QFile::remove(dir.filePath(name));
    forgetFailures();
}

void CoverCache::discard(qlonglong key)
{
    if (const QPointer<RommRequest> request = d->inFlight.take(key))
        request->abort();
    removeFilesOf(key);
    d->failed.remove(key);
    d->failedCandidates.remove(key);
    d->settled.remove(key);
}

} // namespace Zarvo
