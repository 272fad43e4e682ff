#include "romm/offline/RommSnapshot.h"

#include "romm/client/RommClient.h"
#include "support/Files.h"
#include "support/LogCategories.h"
#include "support/Paths.h"
#include "support/PlatformHelper.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQueue>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QtDebug>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

const QString kStateFile = u".snapshot.json"_s;
// Each file of the interface is held in memory until it is written: the largest script bundle
// is a few megabytes, and an answer that never ends must not take the device's memory.
constexpr qint64 kMaxAssetBytes = qint64(32) * 1024 * 1024;
// The interface is a few hundred files of some megabytes; a server whose files keep naming new
// ones would otherwise fill the disk, or keep the capture running for good.
constexpr qint64 kMaxCaptureBytes = qint64(256) * 1024 * 1024;
constexpr int kMaxCaptureFiles = 5000;
const QString kRootFile = u"index.html"_s;

// A web page's start, as a server sends its own page for a path it does not know.
bool isHtmlPage(const QByteArray &bytes)
{
    const QByteArray start = bytes.left(256).trimmed().toLower();
    const QByteArray text = start.startsWith("\xef\xbb\xbf") ? start.mid(3) : start;
    return text.startsWith("<!doctype html") || text.startsWith("<html");
}

QString stripped(const QString &path)
{
    return path.section(u'?', 0, 0).section(u'#', 0, 0);
}

QString baseOf(const QString &sourcePath)
{
    const QString path = stripped(sourcePath);
    return path.left(path.lastIndexOf(u'/'));
}

/// Capture group 1 of every match, trimmed, in order of appearance and without duplicates.
QStringList captures(const QRegularExpression &pattern, const QByteArray &bytes)
{
    QStringList found;
    auto matches = pattern.globalMatch(QString::fromUtf8(bytes));
    while (matches.hasNext()) {
        const QString reference = matches.next().captured(1).trimmed();
        if (!found.contains(reference))
            found.append(reference);
    }
    return found;
}

QStringList unique(const QStringList &paths)
{
    QStringList result;
    for (const QString &path : paths) {
        if (!path.isEmpty() && !result.contains(path))
            result.append(path);
    }
    return result;
}

} // namespace

struct RommSnapshot::Private
{
    QPointer<RommClient> client;
    QString directory;
    QString serverVersion;
    QString capturedVersion;
    bool capturing = false;
    QQueue<QString> queue;
    QSet<QString> seen;
    int fetched = 0;
    int failed = 0;
    bool followReferences = false;
    QPointer<RommRequest> request;

    // Failures that make a copy incomplete: no answer, a cut one, a server error or a file not
    // written. A 404 only means the interface references something it does not ship.
    int seriousFailures = 0;
    qint64 capturedBytes = 0;
    bool overran = false; ///< past kMaxCaptureBytes or kMaxCaptureFiles: the run was stopped
    // The page shell is written last, so an interrupted capture leaves the old copy whole.
    QByteArray rootPage;
    bool rootReceived = false;

    QString localFile(const QString &path) const
    {
        return QDir(directory).filePath(stripped(path).mid(1));
    }

    // A capture is written beside the copy and takes its place only once it is whole, so the
    // copy is never a mixture of two versions of the interface. Fixed when the capture starts, so
    // that a change of directory during it still installs every file of the run.
    QString staging;
    // Files the offline server missed go straight into the copy, which lacks them, even during a
    // capture: they must not be lost with a capture that fails.
    QSet<QString> backfilled;
    QString previousDirectory() const { return QDir::cleanPath(directory) + u".previous"_s; }
    QString stagingDirectory() const { return QDir::cleanPath(directory) + u".capture"_s; }
    /// Where the file of `path` goes in this run.
    QString runDirectoryFor(const QString &path) const
    {
        return followReferences && !backfilled.contains(path) ? staging : directory;
    }

    void readState()
    {
        // A crash between the two renames of installStaged leaves the old copy aside.
        if (!QFileInfo::exists(directory) && QFileInfo(previousDirectory()).isDir())
            QDir().rename(previousDirectory(), directory);
        const QJsonDocument state = readJsonFile(QDir(directory).filePath(kStateFile));
        if (state.isObject())
            capturedVersion = state.object().value(u"version"_s).toString();
    }

    static bool writeState(const QString &folder, const QString &version)
    {
        const QByteArray state =
            QJsonDocument(QJsonObject{{u"version"_s, version}}).toJson(QJsonDocument::Compact);
        return replaceFile(QDir(folder).filePath(kStateFile), state);
    }
    bool writeState() const { return writeState(directory, capturedVersion); }

    /// Puts the staged capture in the copy's place.
    bool installStaged(QString *error) const
    {
        // Files the old copy has and the new one lacks (those fetched one at a time for the
        // offline server) are carried over, as copies, so the old copy stays whole until the swap.
        const QDir old(directory);
        QDirIterator files(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString from = files.next();
            const QString to = QDir(staging).filePath(old.relativeFilePath(from));
            if (QFileInfo::exists(to))
                continue;
            if (!QDir().mkpath(QFileInfo(to).absolutePath()) || !copyOver(from, to, error))
                return false;
        }
        const QString previous = previousDirectory();
        QDir(previous).removeRecursively();
        // The directory may have moved during the capture to a folder not made yet.
        const QString parent = QFileInfo(QDir::cleanPath(directory)).absolutePath();
        if (!QDir().mkpath(parent)) {
            *error = u"cannot create %1"_s.arg(parent);
            return false;
        }
        const bool hadCopy = QFileInfo(directory).isDir();
        if (hadCopy && !QDir().rename(directory, previous)) {
            *error = u"cannot move %1 aside"_s.arg(directory);
            return false;
        }
        if (!QDir().rename(staging, directory)) {
            if (hadCopy)
                QDir().rename(previous, directory);
            *error = u"cannot move %1 to %2"_s.arg(staging, directory);
            return false;
        }
        QDir(previous).removeRecursively();
        return true;
    }
};

RommSnapshot::RommSnapshot(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    d->directory =
        QDir::cleanPath(PlatformHelper().getRomCacheDirectory() + u"/../romm-snapshot"_s);
    d->readState();
}

RommSnapshot::~RommSnapshot()
{
    cancel();
    delete d;
}

QString RommSnapshot::directory() const
{
    return d->directory;
}

void RommSnapshot::setDirectory(const QString &directory)
{
    if (directory.isEmpty() || directory == d->directory)
        return;
    d->directory = directory;
    d->capturedVersion.clear();
    d->readState();
    emit directoryChanged();
    emit changed();
}

bool RommSnapshot::isCapturing() const
{
    return d->capturing;
}

bool RommSnapshot::isUsable() const
{
    return QFileInfo::exists(QDir(d->directory).filePath(kRootFile));
}

bool RommSnapshot::isStale() const
{
    return !d->serverVersion.isEmpty() && !d->capturedVersion.isEmpty()
        && d->serverVersion != d->capturedVersion;
}

int RommSnapshot::fileCount() const
{
    int count = 0;
    QDirIterator files(d->directory, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        ++count;
    }
    return count;
}

RommClient *RommSnapshot::client() const
{
    return d->client;
}

void RommSnapshot::setClient(RommClient *client)
{
    if (client == d->client)
        return;
    d->client = client;
    emit clientChanged();
}

QString RommSnapshot::serverVersion() const
{
    return d->serverVersion;
}

void RommSnapshot::setServerVersion(const QString &version)
{
    if (version == d->serverVersion)
        return;
    d->serverVersion = version;
    emit serverVersionChanged();
    emit changed();
}

QString RommSnapshot::capturedVersion() const
{
    return d->capturedVersion;
}

void RommSnapshot::start(bool followReferences)
{
    d->queue.clear();
    d->seen.clear();
    d->backfilled.clear();
    d->fetched = 0;
    d->failed = 0;
    d->seriousFailures = 0;
    d->capturedBytes = 0;
    d->overran = false;
    d->rootPage.clear();
    d->rootReceived = false;
    d->followReferences = followReferences;
}

void RommSnapshot::capture()
{
    if (d->capturing)
        return;
    if (!d->client) {
        emit finished(0, tr("No RomM client is configured."));
        return;
    }
    start(true);
    d->staging = d->stagingDirectory();
    QDir(d->staging).removeRecursively();
    d->capturing = true;
    emit capturingChanged();
    d->queue.enqueue(u"/"_s);
    d->seen.insert(u"/"_s);
    QTimer::singleShot(0, this, &RommSnapshot::pumpQueue);
}

void RommSnapshot::backfill(const QStringList &paths)
{
    if (!d->client) {
        emit finished(0, tr("No RomM client is configured."));
        return;
    }
    const bool running = d->capturing;
    if (!running)
        start(false);

    int added = 0;
    for (const QString &given : paths) {
        const QString path = stripped(given);
        // A page given a file of this device asks for its path: that is no file of the server.
        if (!isCapturablePath(path) || d->seen.contains(path)
            || QFileInfo::exists(d->localFile(path)) || QFileInfo(path).isFile())
            continue;
        d->seen.insert(path);
        d->backfilled.insert(path);
        d->queue.enqueue(path);
        ++added;
    }

    if (running) {
        if (added > 0)
            qCInfo(zarvoRommOffline)
                << "RommSnapshot: added" << added << "path(s) to the running capture";
        return;
    }
    d->capturing = true;
    emit capturingChanged();
    QTimer::singleShot(0, this, &RommSnapshot::pumpQueue);
}

void RommSnapshot::cancel()
{
    if (d->request)
        d->request->abort();
    d->request = nullptr;
    d->queue.clear();
    d->rootPage.clear();
    if (d->capturing) {
        if (d->followReferences)
            QDir(d->staging).removeRecursively();
        d->capturing = false;
        emit capturingChanged();
    }
}

void RommSnapshot::clear()
{
    cancel();
    QDir(d->directory).removeRecursively();
    // What a crash left beside the copy would otherwise bring it back at the next start.
    QDir(d->previousDirectory()).removeRecursively();
    QDir(d->stagingDirectory()).removeRecursively();
    d->capturedVersion.clear();
    emit changed();
}

void RommSnapshot::pumpQueue()
{
    if (!d->capturing)
        return;
    if (d->queue.isEmpty() || !d->client) {
        finishRun();
        return;
    }

    const QString path = d->queue.dequeue();
    auto *buffer = new QBuffer;
    buffer->open(QIODevice::WriteOnly);
    RommRequest *request = d->client->downloadAsset(path, buffer);
    if (!request) {
        delete buffer;
        ++d->failed;
        ++d->seriousFailures;
        QTimer::singleShot(0, this, &RommSnapshot::pumpQueue);
        return;
    }

    request->setMaxBodyBytes(kMaxAssetBytes);
    buffer->setParent(request);
    d->request = request;
    connect(request, &RommRequest::finished, this, [this, buffer, path] {
        buffer->close();
        d->request = nullptr;
        d->capturedBytes += buffer->data().size();
        if (d->capturedBytes > kMaxCaptureBytes || d->fetched + d->failed >= kMaxCaptureFiles) {
            d->overran = true;
            d->queue.clear();
            QTimer::singleShot(0, this, &RommSnapshot::pumpQueue);
            return;
        }
        if (storeAsset(path, buffer->data()))
            ++d->fetched;
        else
            ++d->failed;
        emit progress(d->fetched, d->fetched + int(d->queue.size()));
        QTimer::singleShot(0, this, &RommSnapshot::pumpQueue);
    });
    connect(request, &RommRequest::failed, this,
            [this, buffer, path](int status, const QString &error) {
                buffer->close();
                d->request = nullptr;
                ++d->failed;
                // A cut body fails with its 200 status, so only a 404 counts as harmless.
                if (status != 404)
                    ++d->seriousFailures;
                qCInfo(zarvoRommOffline)
                    << "RommSnapshot: skipping" << path << "HTTP" << status << error;
                QTimer::singleShot(0, this, &RommSnapshot::pumpQueue);
            });
}

bool RommSnapshot::storeAsset(const QString &path, const QByteArray &bytes)
{
    const bool isRoot = path == "/"_L1;
    const QString relative = isRoot ? kRootFile : stripped(path).mid(1);
    if (!isSafeRelativePath(relative))
        return true;

    const QString target =
        QDir::cleanPath(QDir(d->runDirectoryFor(path)).absoluteFilePath(relative));

    if (isRoot) {
        d->rootPage = bytes;
        d->rootReceived = true;
    } else {
        const QString suffix = QFileInfo(relative).suffix().toLower();
        if (suffix != "html"_L1 && suffix != "htm"_L1 && isHtmlPage(bytes)) {
            // The server answers a path it does not know with its own page: kept under a
            // picture's or a script's name, it would stand in for that file offline.
            qCInfo(zarvoRommOffline)
                << "RommSnapshot: skipping" << path << "- the server answered with a page";
            return false;
        }
        const QString folder = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(folder)) {
            qCWarning(zarvoRommOffline) << "RommSnapshot: cannot create" << folder;
            ++d->seriousFailures;
            return true;
        }
        QString error;
        if (!replaceFile(target, bytes, &error)) {
            qCWarning(zarvoRommOffline) << "RommSnapshot: cannot write" << target << error;
            ++d->seriousFailures;
            return true;
        }
    }

    if (!d->followReferences)
        return true;
    const QString suffix = QFileInfo(relative).suffix().toLower();
    QStringList references;
    if (isRoot || suffix == "html"_L1)
        references = assetPathsFromHtml(bytes);
    else if (suffix == "css"_L1)
        references = assetPathsFromCss(bytes, path);
    else if (suffix == "js"_L1 || suffix == "mjs"_L1)
        references = assetPathsFromJavaScript(bytes, path);
    for (const QString &reference : std::as_const(references)) {
        if (d->seen.contains(reference) || !isCapturablePath(reference))
            continue;
        d->seen.insert(reference);
        d->queue.enqueue(reference);
    }
    return true;
}

void RommSnapshot::finishRun()
{
    QString error;
    if (d->followReferences) {
        QString writeError;
        if (d->overran) {
            error = tr("The RomM interface could not be stored: it holds more than %1 files or "
                       "%2 MB.")
                        .arg(kMaxCaptureFiles)
                        .arg(kMaxCaptureBytes / (1024 * 1024));
        } else if (!d->rootReceived) {
            error = tr("The RomM interface could not be stored: its start page did not arrive.");
        } else if (d->seriousFailures > 0) {
            error = tr("The RomM interface could not be stored: %n file(s) did not arrive or "
                       "could not be written.",
                       nullptr, d->seriousFailures);
        } else {
            // Only a whole copy may claim the server's version; a partial one stays stale.
            const QString version =
                d->serverVersion.isEmpty() ? d->capturedVersion : d->serverVersion;
            if (!replaceFile(QDir(d->staging).filePath(kRootFile), d->rootPage, &writeError)
                || !Private::writeState(d->staging, version) || !d->installStaged(&writeError))
                error = tr("The RomM interface could not be stored: %1").arg(writeError);
            else
                d->capturedVersion = version;
        }
        QDir(d->staging).removeRecursively();
    } else if (d->overran) {
        error = tr("The missing interface files hold more than %1 files or %2 MB.")
                    .arg(kMaxCaptureFiles)
                    .arg(kMaxCaptureBytes / (1024 * 1024));
    } else if (d->seriousFailures > 0) {
        error =
            tr("%n missing interface file(s) could not be fetched.", nullptr, d->seriousFailures);
    }
    d->rootPage.clear();

    d->capturing = false;
    emit capturingChanged();
    emit changed();
    if (d->failed > 0)
        qCInfo(zarvoRommOffline) << "RommSnapshot: captured" << d->fetched << "file(s),"
                                 << d->failed << "unavailable";
    emit finished(d->fetched, error);
}

bool RommSnapshot::isCapturablePath(const QString &path)
{
    static const QStringList extensions{u"js"_s,   u"mjs"_s,   u"css"_s,        u"svg"_s, u"png"_s,
                                        u"jpg"_s,  u"jpeg"_s,  u"webp"_s,       u"ico"_s, u"gif"_s,
                                        u"woff"_s, u"woff2"_s, u"ttf"_s,        u"eot"_s, u"json"_s,
                                        u"map"_s,  u"html"_s,  u"webmanifest"_s};
    const QString clean = stripped(path);
    if (clean.startsWith("/api"_L1) || clean.contains("/romm/resources/"_L1))
        return false;
    // "/assets/../api/..." would reach the API with the user's credentials and store its answer.
    if (clean.size() > 1 && !isSafeRelativePath(QStringView(clean).sliced(1)))
        return false;
    const QString last = clean.section(u'/', -1);
    const qsizetype dot = last.lastIndexOf(u'.');
    return dot >= 0 && extensions.contains(last.mid(dot + 1).toLower());
}

QStringList RommSnapshot::assetPathsFromHtml(const QByteArray &bytes)
{
    static const QRegularExpression pattern(uR"((?:src|href)\s*=\s*["']([^"']+)["'])"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    QStringList paths;
    for (const QString &reference : captures(pattern, bytes)) {
        if (reference.startsWith("http:"_L1) || reference.startsWith("https:"_L1)
            || reference.startsWith("//"_L1) || reference.startsWith("data:"_L1)
            || reference.startsWith(u'#'))
            continue;
        const QString path = stripped(reference);
        if (!path.isEmpty())
            paths.append(path.startsWith(u'/') ? path : u'/' + path);
    }
    return unique(paths);
}

QStringList RommSnapshot::assetPathsFromJavaScript(const QByteArray &bytes,
                                                   const QString &sourcePath)
{
    // Bundlers quote chunk names with backticks as often as with quotes.
    static const QRegularExpression pattern(
        uR"([`"']((?:\.{0,2}/)?(?:[A-Za-z0-9._/-]*/)?[A-Za-z0-9._-]+-[A-Za-z0-9_-]{6,}\.(?:js|css|woff2?|ttf|svg|png|jpe?g|webp))[`"'])"_s);
    // Pictures the interface names only in its templates (its logo, the default avatar) keep
    // their plain names under /assets: without them a first offline run shows none.
    static const QRegularExpression picture(
        uR"([`"'](/assets/(?:[A-Za-z0-9._-]+/)*[A-Za-z0-9._-]+\.(?:svg|png|ico|webp|jpe?g|gif))[`"'])"_s);
    const QString base = baseOf(sourcePath);
    QStringList paths = captures(picture, bytes);
    for (const QString &reference : captures(pattern, bytes)) {
        if (reference.startsWith("http"_L1) || reference.startsWith("//"_L1)
            || reference.startsWith("data:"_L1))
            continue;
        if (reference.startsWith(u'/'))
            paths.append(reference);
        else if (reference.startsWith("./"_L1) || reference.startsWith("../"_L1))
            paths.append(QDir::cleanPath(base + u'/' + reference));
        else
            paths.append(u'/' + reference);
    }
    return unique(paths);
}

QStringList RommSnapshot::assetPathsFromCss(const QByteArray &bytes, const QString &sourcePath)
{
    static const QRegularExpression pattern(uR"(url\(\s*["']?([^"')]+)["']?\s*\))"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    const QString base = baseOf(sourcePath);
    QStringList paths;
    for (const QString &reference : captures(pattern, bytes)) {
        if (reference.startsWith("http"_L1) || reference.startsWith("//"_L1)
            || reference.startsWith("data:"_L1))
            continue;
        const QString path = stripped(reference);
        if (path.isEmpty())
            continue;
        paths.append(path.startsWith(u'/') ? path : QDir::cleanPath(base + u'/' + path));
    }
    return unique(paths);
}

} // namespace Zarvo
