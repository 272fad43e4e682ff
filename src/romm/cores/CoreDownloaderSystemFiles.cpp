/*
 * Fetches the archive of extra files a core needs and unpacks it into the system directory.
 * `downloadSystemFiles` streams the reply into a temporary file, and the reply's `finished` signal
 * leads to `finishSystemFiles`, which unpacks it and emits `systemFilesReady` or `errorOccurred`.
 * The shared private state has room for one such download, and `systemFilesInFlight` names the
 * core it belongs to. Cancels, write errors and network errors end in the same finishing method,
 * told apart by a property on the reply and a stored error text.
 */
#include "romm/cores/CoreDownloader.h"

#include "romm/cores/CoreCatalogue.h"
#include "romm/cores/CoreDownloaderPrivate.h"
#include "romm/cores/DownloadServers.h"
#include "support/ArchiveExtractor.h"
#include "support/Files.h"
#include "support/LogCategories.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace Zarvo {

QString CoreDownloader::systemFilesUrlFor(const QString &coreName) const
{
    // An override wins even when it is empty: the core then declares no system files, whatever its
    // catalogue row says.
    if (const auto found = d->systemFilesUrlOverrides.constFind(coreName);
        found != d->systemFilesUrlOverrides.constEnd())
        return *found;
    const CoreInfo *known = findKnownCore(coreName);
    return known ? withAddresses(*known).systemFilesUrl : QString();
}

void CoreDownloader::setSystemFilesUrlOverride(const QString &coreName, const QString &url)
{
    d->systemFilesUrlOverrides.insert(coreName, url);
}

bool CoreDownloader::declaresSystemFiles(const QString &coreName) const
{
    return !systemFilesUrlFor(coreName).isEmpty();
}

bool CoreDownloader::needsSystemFiles(const QString &coreName) const
{
    if (!declaresSystemFiles(coreName) || d->systemDirectory.isEmpty())
        return false;
    const CoreInfo *known = findKnownCore(coreName);
    // Without a marker nothing on disk can show that the files are installed, so they count as
    // needed at each call.
    if (!known || known->systemFilesMarker.isEmpty())
        return true;
    return !QFileInfo::exists(d->systemDirectory + u'/' + known->systemFilesMarker);
}

void CoreDownloader::downloadSystemFiles(const QString &coreName)
{
    // Reset before any return, so a kind left by an earlier failure does not stick to this
    // attempt. A repeated request for the core already in flight is dropped without an error.
    d->errorKind = FailureKind::Other;
    if (!needsSystemFiles(coreName) || d->systemFilesInFlight == coreName)
        return;
    if (!d->systemFilesInFlight.isEmpty()) {
        qCWarning(zarvoRommCores) << "CoreDownloader: already fetching system files for"
                                  << d->systemFilesInFlight << "-- refusing" << coreName;
        emit errorOccurred(
            u"%1's system files cannot be fetched yet: %2's are still downloading."_s.arg(
                coreName, d->systemFilesInFlight));
        return;
    }
    const QUrl url(systemFilesUrlFor(coreName));
    qCInfo(zarvoRommCores).noquote() << "CoreDownloader: fetching system files for" << coreName
                                     << "from" << DownloadServers::masked(url.toString());
    // Stays local until the request exists, so a failure to open the file or to start the request
    // leaves the shared download state untouched.
    auto temp = std::make_unique<QTemporaryFile>();
    if (!temp->open()) {
        qCWarning(zarvoRommCores) << "CoreDownloader: no temporary file for" << coreName
                                  << "system files";
        emit errorOccurred(
            u"%1 needs its system files, but no temporary file could be opened to download them into."_s
                .arg(coreName));
        return;
    }
    QNetworkReply *reply = get(url, false);
    if (!reply) {
        emit errorOccurred(u"%1 downloaded, but its system files could not be fetched: %2"_s.arg(
            coreName,
            u"%1 is not an https address"_s.arg(DownloadServers::masked(url.toString()))));
        return;
    }
    d->systemFilesTemp = std::move(temp);
    d->systemFilesWriteError.clear();
    d->systemFilesInFlight = coreName;
    d->systemFilesReply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, &CoreDownloader::systemFilesProgress);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply != d->systemFilesReply || !d->systemFilesTemp)
            return;
        const QByteArray bytes = reply->readAll();
        // Zeroed first, so a value found after a failed write cannot stem from an earlier call.
        errno = 0;
        if (d->systemFilesTemp->write(bytes) != bytes.size()) {
            // The text must be stored before the abort: `abort` makes the reply finish as
            // cancelled, and `finishSystemFiles` would report that as a stalled server if no write
            // error were set.
            d->systemFilesWriteError = storeFailure(u"them"_s, *d->systemFilesTemp);
            reply->abort();
        }
    });
    // Taken at the start, so a change of the system directory during the download does not
    // redirect the unpacking.
    const QString folder = d->systemDirectory;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, coreName, folder] { finishSystemFiles(reply, coreName, folder); });
}

void CoreDownloader::finishSystemFiles(QNetworkReply *reply, const QString &coreName,
                                       const QString &folder)
{
    reply->deleteLater();
    const bool cancelled = reply->property("zarvoCancelled").toBool();
    // The state is cleared before any signal goes out, so a slot may start the next download at
    // once. The temporary file moves into a local and is thus deleted from disk on whichever
    // return is taken.
    d->systemFilesInFlight.clear();
    d->systemFilesReply = nullptr;
    const std::unique_ptr<QTemporaryFile> temp = std::move(d->systemFilesTemp);

    if (cancelled) {
        qCInfo(zarvoRommCores) << "CoreDownloader: system files for" << coreName << "cancelled";
        return;
    }
    QString error = d->systemFilesWriteError.isEmpty()
                      ? DownloadServers::failureOf(reply, d->stallMilliseconds)
                      : d->systemFilesWriteError;
    if (error.isEmpty()) {
        // Picks up bytes that no `readyRead` has delivered. The flush matters because the file is
        // buffered: a full disk may show only here, and the extractor opens the file by name and
        // would miss unflushed bytes.
        const QByteArray rest = reply->readAll();
        errno = 0;
        if (temp->write(rest) != rest.size() || !temp->flush())
            error = storeFailure(u"them"_s, *temp);
    }
    if (!error.isEmpty()) {
        qCWarning(zarvoRommCores).noquote()
            << "CoreDownloader: system files for" << coreName << "could not be fetched --" << error;
        emit errorOccurred(
            u"%1 downloaded, but its system files could not be fetched: %2"_s.arg(coreName, error));
        return;
    }
    // Closing does not delete the file; it stays on disk for the extractor until `temp` is
    // destroyed.
    temp->close();
    QDir().mkpath(folder);
    const auto result =
        ArchiveExtractor::extractAll(temp->fileName(), folder, {}, spareBytesAt(folder));
    if (!result.ok) {
        // Half the files must not count as installed: the marker alone says they are.
        if (const CoreInfo *known = findKnownCore(coreName);
            known && !known->systemFilesMarker.isEmpty())
            QFile::remove(folder + u'/' + known->systemFilesMarker);
        qCWarning(zarvoRommCores).noquote() << "CoreDownloader: could not unpack system files for"
                                            << coreName << "--" << result.error;
        d->errorKind = result.kind;
        emit errorOccurred(u"%1 downloaded, but its system files could not be unpacked: %2"_s.arg(
            coreName, result.error));
        return;
    }
    qCInfo(zarvoRommCores).noquote() << "CoreDownloader: unpacked" << result.files.size()
                                     << "system file(s) for" << coreName << "into" << folder;
    emit systemFilesReady(coreName);
}

void CoreDownloader::cancelSystemFilesDownload()
{
    if (QNetworkReply *reply = d->systemFilesReply) {
        // Marked before the abort, because the abort itself can run `finishSystemFiles`, which
        // looks for the mark to end quietly instead of reporting an error.
        reply->setProperty("zarvoCancelled", true);
        reply->abort();
    }
}

} // namespace Zarvo
