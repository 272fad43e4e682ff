/*
 * Fetches and places the libraries and data files that have to lie beside a core. After an install
 * `fetchBundleIfNeeded` downloads the companion bundle, `unpackBundle` sorts its entries into the
 * cores and system directories, and `placeCompatLibraries` adds what is still absent, ending with
 * `ensureShaderc`. The downloads go through `fetchWhole`, which waits in a nested event loop, so
 * after each of them the caller must find out whether this object still exists. The flag
 * `fetchingBundle` keeps the bundle and placing steps, which call each other, from going round in
 * circles.
 */
#include "romm/cores/CoreDownloader.h"

#include "romm/cores/CoreCatalogue.h"
#include "romm/cores/CoreDownloaderPrivate.h"
#include "romm/cores/DownloadServers.h"
#include "support/ArchiveExtractor.h"
#include "support/Files.h"
#include "support/LogCategories.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

const QString kArmsx2 = u"armsx2"_s;
// A stub, linked only when the real library could not be fetched and nothing else has its name.
const QString kCompatJpeg = u"/usr/share/zarvo/lib/zarvo/compat/libjpeg.so.8"_s;
// Tried in this order; the first one that exists and can be linked is used.
const QStringList kPcapCandidates = {u"/usr/lib64/libpcap.so.1"_s,
                                     u"/usr/lib64/libpcap.so.1.10.3"_s, u"/usr/lib/libpcap.so.1"_s};

// `exists` on the target tells a link that leads nowhere from a working one. Such a link still
// occupies its name, so it has to be removed before a new one can be made.
bool isDanglingLink(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() && !QFileInfo::exists(info.symLinkTarget());
}

bool isPresent(const QString &path)
{
    // `exists` follows links and calls a dangling one absent, so links are asked about separately.
    // `QFile::link` fails on a name that is taken, even by a broken link.
    return QFileInfo(path).isSymLink() || QFileInfo::exists(path);
}

} // namespace

// Has three outcomes: null when this object is gone, an empty array with `error` set when the
// request failed, and otherwise the body, which may be empty as well. Callers must test for null
// before they touch any member. The whole body is held in memory.
std::optional<QByteArray> CoreDownloader::fetchWhole(const QUrl &url, QString *error)
{
    QNetworkReply *reply = get(url, false);
    if (!reply) {
        *error = u"%1 is not an https address"_s.arg(DownloadServers::masked(url.toString()));
        return QByteArray();
    }
    const QPointer<CoreDownloader> self(this);
    // Passed on through the system-files signal, and only when the total is known, so a listener
    // can divide by it.
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (total > 0)
            emit systemFilesProgress(received, total);
    });
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Destroying this object takes the reply with it, and a destroyed reply never finishes.
    connect(reply, &QObject::destroyed, &loop, &QEventLoop::quit);
    // A reply that finished before the connections were made would not emit again, and the loop
    // would then wait forever.
    if (!reply->isFinished())
        loop.exec();
    // Other calls ran while we waited; this object may be gone.
    if (!self)
        return std::nullopt;
    // The deletion waits until control is back in an event loop, so the reply can still be read
    // below.
    reply->deleteLater();
    *error = DownloadServers::failureOf(reply, d->stallMilliseconds);
    return error->isEmpty() ? reply->readAll() : QByteArray();
}

void CoreDownloader::fetchBundleIfNeeded(const QString &coreName)
{
    const CoreInfo *stored = d->row(coreName);
    const QString bundleUrl = stored ? withAddresses(*stored).bundleUrl : QString();
    if (bundleUrl.isEmpty()) {
        // A core without a bundle still gets its search path set and any library it is known to
        // need.
        placeCompatLibraries(coreName);
        return;
    }

    // Fetched whenever the core is installed, so one that failed before is tried again; the
    // placing below must not fetch it a second time when this one could not be unpacked.
    qCInfo(zarvoRommCores) << "CoreDownloader: fetching the companion bundle for" << coreName;
    // The old value is kept and put back, so a call made while the flag was already set does not
    // clear it too early for the outer one.
    const bool nested = std::exchange(d->fetchingBundle, true);
    QString error;
    const std::optional<QByteArray> body = fetchWhole(QUrl(bundleUrl), &error);
    // Null means this object is gone, so there is no flag left to restore; that is why the guard
    // is only made after this test.
    if (!body)
        return;
    const QPointer<CoreDownloader> self(this);
    // Restores the flag on every way out. The pointer is tested because a handler of
    // `errorOccurred` below may delete this object before the guard runs.
    const auto done = qScopeGuard([self, nested] {
        if (self)
            self->d->fetchingBundle = nested;
    });
    if (!error.isEmpty()) {
        qCWarning(zarvoRommCores).noquote() << "CoreDownloader: the companion bundle for"
                                            << coreName << "could not be fetched --" << error;
        // The core stays installed, so the message says that it arrived and that only its
        // libraries are lacking.
        emit errorOccurred(
            u"%1 downloaded, but the libraries it needs could not be fetched: %2"_s.arg(coreName,
                                                                                        error));
        return;
    }
    // The extractor reads from a path, so the bytes go to disk first. The flush matters, since the
    // file is opened again by name while this object still holds it.
    QTemporaryFile temp;
    if (!temp.open() || temp.write(*body) != body->size() || !temp.flush()) {
        qCWarning(zarvoRommCores) << "CoreDownloader: no temporary file for the companion bundle";
        return;
    }
    // The result is not tested: the compatibility libraries come from other places and are worth
    // placing even when the bundle could not be unpacked.
    unpackBundle(temp.fileName(), coreName);
    placeCompatLibraries(coreName);
}

bool CoreDownloader::unpackBundle(const QString &archivePath, const QString &coreName)
{
    const QTemporaryDir staging;
    if (!staging.isValid()) {
        d->errorMessage = u"could not create a staging directory"_s;
        return false;
    }
    // Both folders are matched with a slash in front, so they must lie below a top folder:
    // `pkg/lib/a.so` is kept, `lib/a.so` is not.
    const auto keep = [](const QString &entry) {
        return entry.contains(u"/lib/"_s) || entry.contains(u"/resources/"_s);
    };
    const auto result = ArchiveExtractor::extractTarZst(archivePath, staging.path(), keep, {},
                                                        spareBytesAt(staging.path()));
    if (!result.ok) {
        d->errorMessage = result.error;
        qCWarning(zarvoRommCores).noquote() << "CoreDownloader:" << result.error;
        return false;
    }

    QDir().mkpath(d->coresDirectory);
    int libraries = 0;
    int dataFiles = 0;
    // An entry that is refused or cannot be copied is logged and skipped while the others go on,
    // and the function still returns true.
    for (const QString &entry : result.files) {
        const QString source = staging.path() + u'/' + entry;
        // `pkg/lib/libfoo.so.1` has the match at 3, and skipping its 5 characters leaves
        // `libfoo.so.1` for the cores directory. `pkg/resources/a/b.dat` keeps its folder name and
        // becomes `pcsx2/resources/a/b.dat` in the system directory. An entry with both parts
        // counts as a library.
        const qsizetype lib = entry.indexOf(u"/lib/"_s);
        const bool isLibrary = lib >= 0;
        const QString target = isLibrary ? d->coresDirectory + u'/' + entry.mid(lib + 5)
                                         : d->systemDirectory + u"/pcsx2/"_s
                                               + entry.mid(entry.indexOf(u"/resources/"_s) + 1);
        // The bundle's libraries are native code loaded beside the core: like the core itself,
        // they must be libraries for this CPU before they are put in place.
        if (isLibrary && QFileInfo(entry).fileName().contains(u".so"_s)
            && !isLibraryForThisCpu(source)) {
            qCWarning(zarvoRommCores).noquote()
                << "CoreDownloader: refusing" << entry << "- it is not a library for this CPU";
            continue;
        }
        (isLibrary ? libraries : dataFiles)++;
        // What follows the matched part may contain folders of its own, which have to exist before
        // the copy.
        QDir().mkpath(QFileInfo(target).absolutePath());
        QString error;
        if (!copyOver(source, target, &error)) {
            qCWarning(zarvoRommCores).noquote() << "CoreDownloader: could not place" << target;
            continue;
        }
        if (isLibrary)
            QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner
                                              | QFile::ExeGroup | QFile::ExeOther);
    }
    qCInfo(zarvoRommCores).noquote()
        << "CoreDownloader: unpacked" << libraries << "librarie(s) beside" << coreName << "and"
        << dataFiles << "data file(s) into" << d->systemDirectory;
    return true;
}

void CoreDownloader::placeCompatLibraries(const QString &coreName)
{
    // The search path is set for whichever core is installed, so that it looks for libraries in
    // its own folder; the steps further down concern one core only.
    const QString core = getCorePath(coreName);
    if (!core.isEmpty())
        patchRunpathToOrigin(core);
    if (coreName != kArmsx2)
        return;
    const QPointer<CoreDownloader> self(this);

    // A bundle that failed once is fetched again for as long as its data files are missing.
    const CoreInfo *stored = d->row(coreName);
    // The `resources` folder serves as the sign that a bundle was unpacked. The flag breaks the
    // circle, since `fetchBundleIfNeeded` calls back into this function, and that inner call must
    // not fetch again.
    if (!core.isEmpty() && stored && !withAddresses(*stored).bundleUrl.isEmpty()
        && !QFileInfo::exists(d->systemDirectory + u"/pcsx2/resources"_s) && !d->fetchingBundle) {
        fetchBundleIfNeeded(coreName);
        if (!self)
            return;
    }

    const QString jpeg = d->coresDirectory + u"/libjpeg.so.8"_s;
    // A link here is the stub from an earlier run, so the real library is tried again each time; a
    // regular file is taken as the real one and left alone.
    if (QFileInfo(jpeg).isSymLink() || !QFileInfo::exists(jpeg)) {
        const QString url = DownloadServers::makerArtefact(u"libjpeg.so.8-3.0.3"_s);
        if (url.isEmpty()) {
            qCWarning(zarvoRommCores)
                << "CoreDownloader: no maker's server is configured, so the real"
                << "libjpeg.so.8 cannot be fetched for" << coreName;
        } else if (fetchLibraryBeside(url, jpeg)) {
            qCInfo(zarvoRommCores)
                << "CoreDownloader: placed the real libjpeg.so.8 beside" << coreName;
        }
        // `fetchLibraryBeside` also returns false when this object went away during the wait, so
        // its result alone does not tell whether members may still be used.
        if (!self)
            return;
    }
    // Reached with a link still in place when the download failed, because that link is removed
    // only once a good library has arrived. The old stub then stays and no second link is tried.
    if (QFileInfo::exists(kCompatJpeg) && !isPresent(jpeg)) {
        if (QFile::link(kCompatJpeg, jpeg))
            qCInfo(zarvoRommCores).noquote()
                << "CoreDownloader: linked the stub libjpeg.so.8 from" << kCompatJpeg
                << "-- screenshots and cover art will not work";
        else
            qCWarning(zarvoRommCores).noquote()
                << "CoreDownloader: could not link libjpeg.so.8 --" << coreName << "will not load";
    }

    const QString pcap = d->coresDirectory + u"/libpcap.so.0.8"_s;
    // The link points into the system's library folders, where its target can disappear. The
    // broken link is cleared so that the candidates can be tried again.
    if (isDanglingLink(pcap))
        QFile::remove(pcap);
    if (!isPresent(pcap)) {
        bool linked = false;
        for (const QString &candidate : kPcapCandidates) {
            // The core asks for the name `libpcap.so.0.8`, while the system has the library under
            // another, so a link supplies the expected name.
            if (QFileInfo::exists(candidate) && QFile::link(candidate, pcap)) {
                qCInfo(zarvoRommCores).noquote()
                    << "CoreDownloader: linked libpcap.so.0.8 to" << candidate;
                linked = true;
                break;
            }
        }
        if (!linked)
            qCWarning(zarvoRommCores).noquote()
                << "CoreDownloader: libpcap is not installed, so" << coreName
                << "will not load. Run: devel-su zypper install libpcap";
    }
    ensureShaderc(coreName);
}

void CoreDownloader::ensureShaderc(const QString &coreName)
{
    if (coreName != kArmsx2)
        return;
    const QString real = d->coresDirectory + u"/libshaderc_shared.so.1"_s;
    const QString alias = d->coresDirectory + u"/libshaderc.so.1"_s;
    // `exists` follows links, so a broken link counts as absent here and is replaced by the
    // download.
    if (!QFileInfo::exists(real)) {
        qCInfo(zarvoRommCores) << "CoreDownloader: fetching the shader compiler for" << coreName;
        // The pinned build's id is part of the file name, so the shader compiler fetched is the
        // one published for that ARMSX2 build.
        const QString url = DownloadServers::makerArtefact(
            u"libshaderc_shared.so.1-%1"_s.arg(QString::fromLatin1(kArmsx2BuildId)));
        const QPointer<CoreDownloader> self(this);
        // With no server configured the address is empty and no request is made; that case ends in
        // the same warning as a failed download.
        const bool fetched = !url.isEmpty() && fetchLibraryBeside(url, real);
        if (!self)
            return;
        if (!fetched) {
            qCWarning(zarvoRommCores).noquote() << "CoreDownloader:" << coreName << "will fail with"
                                                << "\"Failed to create render device\" without it.";
            return;
        }
    }
    // The same library is needed under a second name. A broken alias would block the new link, so
    // it goes first, while a working one is kept.
    if (isDanglingLink(alias))
        QFile::remove(alias);
    if (QFileInfo::exists(real) && !isPresent(alias) && !QFile::link(real, alias))
        qCWarning(zarvoRommCores).noquote()
            << "CoreDownloader: could not link libshaderc.so.1 --" << coreName << "will not render";
}

// Every check on the downloaded bytes comes before the first change at `destination`, so a failed
// request or a wrong file leaves whatever was there. False covers failures as well as the loss of
// this object, which callers must tell apart with a pointer of their own.
bool CoreDownloader::fetchLibraryBeside(const QString &url, const QString &destination)
{
    const QString shown = DownloadServers::masked(url);
    QString error;
    const std::optional<QByteArray> body = fetchWhole(QUrl(url), &error);
    if (!body)
        return false;
    if (!error.isEmpty()) {
        qCWarning(zarvoRommCores).noquote()
            << "CoreDownloader: could not fetch" << shown << "--" << error;
        return false;
    }
    // The library check below would refuse an empty body too; testing it here gives the log a
    // message that tells an unpublished file from a wrong one.
    if (body->isEmpty()) {
        qCWarning(zarvoRommCores).noquote()
            << "CoreDownloader:" << shown << "returned nothing. It has most"
            << "likely not been published yet.";
        return false;
    }
    // The header check needs only the first bytes, but the full size is passed along with them, as
    // for a core.
    if (!looksLikeACoreBinary(body->left(64), body->size())) {
        qCWarning(zarvoRommCores).noquote()
            << "CoreDownloader:" << shown << "did not return a library for this CPU";
        return false;
    }
    // A link in the way is replaced, never written through.
    if (QFileInfo(destination).isSymLink())
        QFile::remove(destination);
    QString writeError;
    if (!replaceFile(destination, *body, &writeError)) {
        qCWarning(zarvoRommCores).noquote() << "CoreDownloader: could not place" << destination;
        return false;
    }
    // Set after the file is in place and added to its present permissions. A failure here is not
    // reported, and the library still counts as placed.
    QFile::setPermissions(destination, QFile::permissions(destination) | QFile::ExeOwner
                                           | QFile::ExeGroup | QFile::ExeOther);
    qCInfo(zarvoRommCores).noquote()
        << "CoreDownloader: placed" << destination << "--" << body->size() << "bytes";
    return true;
}

} // namespace Zarvo
