/*
 * Asks the update server for its manifest, decides whether the offered build is newer, downloads
 * it and verifies its checksum before offering it for installation. One State value drives this:
 * checkForUpdate() leads through Checking to UpToDate, Available or Failed, and downloadUpdate()
 * leads from Available through Downloading to Ready or Failed. The manifest's fields are kept
 * between these steps, since the download needs the file name and the checksum. Each step refuses
 * to run from a state it does not expect. setState() emits synchronously, so a slot may run in the
 * middle of a method.
 */
#include "romm/cores/UpdateService.h"

#include "romm/cores/DownloadServers.h"
#include "romm/cores/UpdateManifest.h"
#include "support/BuildInfo.h"
#include "support/Files.h"
#include "support/LogCategories.h"
#include "support/PartFile.h"
#include "support/Paths.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace Zarvo {

struct UpdateService::Private
{
    QNetworkAccessManager *nam = nullptr;
    // The running download only; the manifest request is held by its own handler. Cleared at the
    // start of finishDownload().
    QPointer<QNetworkReply> reply;
    State state = Idle;
    QString error;
    QString manifestUrlOverride;
    QString availableBuild;
    QDateTime availableBuilt;
    QString fileName;
    qint64 size = 0;
    QString sha256;
    double progress = 0;
    QString downloadedPath;
    // Exists only while a download is being written. Destroying it before a commit removes the
    // partial file, so resetting it is how a failed download is cleaned up.
    std::unique_ptr<PartFile> part;
    QString finalPath;
    /// Set when the download's bytes could not be stored; the reply is then aborted.
    QString writeError;
    int stallMilliseconds = 30'000;

    // Empty when there is neither an override nor a configured server. The file name is appended
    // directly, so the base has to end in a slash.
    QString manifestUrl() const
    {
        if (!manifestUrlOverride.isEmpty())
            return manifestUrlOverride;
        const QString base = DownloadServers::makerBase();
        return base.isEmpty() ? QString() : base + u"manifest.json"_s;
    }
};

namespace {

// The build date carries no time, so it becomes midnight UTC of that day. An unreadable stamp
// gives an invalid date, and readManifest() then skips the comparison.
QDateTime thisBuildsDate()
{
    const QString stamp =
        QString::fromLatin1(BuildInfo::date()).simplified(); // "Dec  9 2026" has two blanks
    const QDate date = QLocale::c().toDate(stamp, u"MMM d yyyy"_s);
    return date.isValid() ? QDateTime(date, QTime(0, 0), QTimeZone::utc()) : QDateTime();
}

// These words go into the JSON snapshot, so whatever reads it depends on their spelling. Idle
// falls under the default.
const char *stateName(UpdateService::State state)
{
    switch (state) {
    case UpdateService::Checking:
        return "checking";
    case UpdateService::UpToDate:
        return "uptodate";
    case UpdateService::Available:
        return "available";
    case UpdateService::Downloading:
        return "downloading";
    case UpdateService::Ready:
        return "ready";
    case UpdateService::Failed:
        return "failed";
    default:
        return "idle";
    }
}

} // namespace

UpdateService::UpdateService(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->nam = new QNetworkAccessManager(this);
}

// Disconnected first because abort() makes the reply emit finished, which would otherwise run
// finishDownload() on an object being destroyed.
UpdateService::~UpdateService()
{
    if (d->reply) {
        d->reply->disconnect(this);
        d->reply->abort();
    }
}

UpdateService::State UpdateService::state() const
{
    return d->state;
}

// Stays true while the update downloads and once it is ready, but turns false on Failed, even
// though the build found earlier is still stored.
bool UpdateService::updateAvailable() const
{
    return d->state == Available || d->state == Downloading || d->state == Ready;
}

QString UpdateService::currentBuild() const
{
    return QString::fromLatin1(BuildInfo::id());
}

QString UpdateService::availableBuild() const
{
    return d->availableBuild;
}

QString UpdateService::availableDate() const
{
    if (!d->availableBuilt.isValid())
        return {};
    return QLocale::c().toString(d->availableBuilt.toLocalTime(), u"d MMM yyyy HH:mm"_s);
}

qlonglong UpdateService::availableSize() const
{
    return d->size;
}

double UpdateService::downloadProgress() const
{
    return d->progress;
}

QString UpdateService::errorString() const
{
    return d->error;
}

QString UpdateService::downloadedPath() const
{
    return d->downloadedPath;
}

void UpdateService::setManifestUrlForTests(const QString &url)
{
    d->manifestUrlOverride = url;
}

void UpdateService::setStallTimeout(int milliseconds)
{
    d->stallMilliseconds = milliseconds;
}

// Each call replaces the error, so moving on without one clears the last message. A call with an
// error always emits, even from Failed to Failed, so that a second failure with new text is
// noticed.
void UpdateService::setState(State state, const QString &error)
{
    const bool changed = state != d->state || !error.isEmpty();
    d->state = state;
    d->error = DownloadServers::masked(error);
    if (changed)
        emit stateChanged();
}

// Does nothing while a check or download is running, as a new manifest would overwrite the
// checksum that the download is to be tested against.
void UpdateService::checkForUpdate()
{
    if (d->state == Checking || d->state == Downloading)
        return;
    const QUrl url(d->manifestUrl());
    // Having no server configured is not an error: the state stays as it was and only the log
    // mentions it.
    if (url.isEmpty()) {
        qCInfo(zarvoRommCores) << "UpdateService: no update server is configured; not checking";
        return;
    }
    QNetworkReply *reply = DownloadServers::get(*d->nam, url, d->stallMilliseconds);
    if (!reply) {
        setState(Failed, tr("Could not reach the update server: %1")
                             .arg(tr("%1 is not an https address").arg(url.toString())));
        return;
    }
    // Guarded, though a handler should delete the service with deleteLater(); its replies go
    // with it.
    const QPointer<UpdateService> alive(this);
    setState(Checking);
    if (!alive)
        return;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const QString failure = DownloadServers::failureOf(reply, d->stallMilliseconds);
        if (!failure.isEmpty()) {
            setState(Failed, tr("Could not reach the update server: %1").arg(failure));
            return;
        }
        readManifest(reply->readAll());
    });
}

void UpdateService::readManifest(const QByteArray &body)
{
    const UpdateManifest manifest = UpdateManifest::read(body);
    if (!manifest.error.isEmpty()) {
        setState(Failed, manifest.error);
        return;
    }
    const QString build = manifest.build;
    // Stored before any setState(), so that slots on stateChanged already read the new build, size
    // and date.
    d->availableBuild = build;
    d->fileName = manifest.file;
    d->sha256 = manifest.sha256;
    d->size = manifest.size;
    d->availableBuilt = manifest.built;

    // The same build id settles it, whatever the dates say.
    if (build == currentBuild()) {
        setState(UpToDate);
        return;
    }
    const QDateTime ours = thisBuildsDate();
    // Keeps an older feed from offering a step backwards. With either date missing the differing
    // id alone makes it an update. Our date is midnight, so a feed built at 10:00 the same day
    // counts as newer.
    if (ours.isValid() && d->availableBuilt.isValid() && d->availableBuilt <= ours) {
        qCInfo(zarvoRommCores).noquote() << "UpdateService: feed offers" << build << "built"
                                         << d->availableBuilt.toString(Qt::ISODate)
                                         << "which is not newer than this build; ignoring";
        setState(UpToDate);
        return;
    }
    qCInfo(zarvoRommCores).noquote()
        << "UpdateService: update available:" << build << "(" << d->size << "bytes )";
    setState(Available);
}

// Works only from Available, so after a failure a new check has to succeed first. The part file is
// opened before the request is sent, so an unwritable folder costs no download.
void UpdateService::downloadUpdate()
{
    if (d->state != Available)
        return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        setState(Failed, tr("There is nowhere to save the update."));
        return;
    }
    const QString base = DownloadServers::makerBase();
    // The URL keeps the whole relative path while the local name takes its end: "builds/app.bin"
    // is fetched from that subfolder, but only "app.bin" goes into the local name.
    const QUrl url(base + d->fileName);
    // The manifest names a file beside it; only its last segment ever becomes a path here.
    const QString name = safeFileName(d->fileName.section(u'/', -1));
    d->finalPath = folder + u'/' + name;
    d->part = std::make_unique<PartFile>(d->finalPath);
    if (name.isEmpty() || !d->part->open()) {
        // Copied first, because the reset destroys the object that knows the path.
        const QString partPath = d->part->partPath();
        d->part.reset();
        setState(Failed, tr("The update could not be written to %1.").arg(partPath));
        return;
    }
    QNetworkReply *reply =
        base.isEmpty() ? nullptr : DownloadServers::get(*d->nam, url, d->stallMilliseconds);
    if (!reply) {
        d->part.reset();
        setState(Failed, tr("The update did not download: %1")
                             .arg(tr("%1 is not an https address").arg(url.toString())));
        return;
    }
    d->reply = reply;
    d->writeError.clear();
    d->progress = 0;
    // Both signals may reach a slot that deletes the service, so each is followed by a check
    // before this object is touched again.
    const QPointer<UpdateService> alive(this);
    setState(Downloading);
    if (alive)
        emit downloadProgressChanged();
    if (!alive)
        return;
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // The total is not positive when the server gives no length; progress then stays at 0.
        // Otherwise 5 MB of 20 MB gives 0.25.
        d->progress = total > 0 ? double(received) / double(total) : 0;
        emit downloadProgressChanged();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        // Bytes go to disk as they arrive, so a large update is not held in memory.
        if (d->part && !d->part->write(reply->readAll())) {
            // The abort must not pass for a stall: the disk is what failed.
            d->writeError = d->part->errorString();
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, &UpdateService::finishDownload);
}

// Runs for success, failure and abort alike. The part file moves into a local, so every early
// return below destroys it and removes what was written.
void UpdateService::finishDownload()
{
    QNetworkReply *reply = d->reply;
    d->reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    std::unique_ptr<PartFile> part = std::move(d->part);
    // A storage error comes first, since the reply itself would report just the abort it led to.
    const QString failure = d->writeError.isEmpty()
                              ? DownloadServers::failureOf(reply, d->stallMilliseconds)
                              : d->writeError;
    // Order matters: bytes that came after the last readyRead are written before the file is
    // finished, and the checksum below needs them all. After a failed transfer nothing more is
    // written.
    const bool stored = failure.isEmpty() && part->write(reply->readAll()) && part->finish();
    if (!failure.isEmpty() || !stored) {
        setState(Failed, tr("The update did not download: %1")
                             .arg(failure.isEmpty() ? part->errorString() : failure));
        return;
    }

    // Tried separately so that an unreadable file is not reported as a failed integrity check.
    if (QFile readBack(part->partPath()); !readBack.open(QIODevice::ReadOnly)) {
        setState(Failed, tr("The downloaded update could not be read back."));
        return;
    }
    const QString digest = hashOfFile(part->partPath(), QCryptographicHash::Sha256);
    // The comparison ignores case, as the feed may write its hex digits either way. An empty
    // digest means that no hash was obtained and counts as a mismatch.
    if (digest.isEmpty() || digest.compare(d->sha256, Qt::CaseInsensitive) != 0) {
        qCWarning(zarvoRommCores).noquote()
            << "UpdateService: sha256 mismatch, expected" << d->sha256 << "got" << digest;
        // Dropping the part file removes it: nothing unverified is left to be opened.
        part.reset();
        setState(Failed,
                 tr("The downloaded update failed its integrity check and has been discarded."));
        return;
    }
    // Only now does the file get its final name, so a file newly placed under that name has passed
    // the check.
    if (!part->commit()) {
        // Verified bytes are worth keeping: the user can still install them by hand.
        part->keep();
        qCWarning(zarvoRommCores).noquote()
            << "UpdateService: the verified update stays at" << part->partPath();
        setState(Failed, tr("The update could not be saved: %1").arg(part->errorString()));
        return;
    }
    d->downloadedPath = d->finalPath;
    qCInfo(zarvoRommCores).noquote() << "UpdateService: update ready at" << d->downloadedPath;
    setState(Ready);
}

// Installs nothing itself: it emits installRequested() and leaves the state at Ready. True means
// only that the request was passed on.
bool UpdateService::installUpdate()
{
    if (d->state != Ready || d->downloadedPath.isEmpty())
        return false;
    qCInfo(zarvoRommCores).noquote() << "UpdateService: installing build" << d->availableBuild
                                     << "was asked for; the player decides";
    emit installRequested();
    return true;
}

// True means the system accepted the request to open the file, not that the installation
// succeeded. A refusal moves the state to Failed but leaves the download on disk, and the message
// says where.
bool UpdateService::openInstaller()
{
    if (d->state != Ready || d->downloadedPath.isEmpty())
        return false;
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(d->downloadedPath)))
        return true;
    setState(
        Failed,
        tr("The installer could not be opened. The update is saved at %1.").arg(d->downloadedPath));
    return false;
}

// Size is written as a double because JSON numbers are read as such; whole bytes stay exact up to
// 2^53. A missing build date becomes an empty string, so the key is always present.
QString UpdateService::snapshotJson() const
{
    const QJsonObject snapshot{
        {u"type"_s, u"zarvo-update"_s},
        {u"state"_s, QString::fromLatin1(stateName(d->state))},
        {u"build"_s, d->availableBuild},
        {u"built"_s,
         d->availableBuilt.isValid() ? d->availableBuilt.toString(Qt::ISODate) : QString()},
        {u"size"_s, double(d->size)},
        {u"progress"_s, d->progress},
        {u"error"_s, DownloadServers::masked(d->error)},
    };
    return QString::fromUtf8(QJsonDocument(snapshot).toJson(QJsonDocument::Compact));
}

} // namespace Zarvo
