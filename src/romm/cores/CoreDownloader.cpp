/*
 * Downloads one core at a time, proves that it is a shared library for this CPU and installs it in
 * the cores directory. `downloadCore` streams the reply into a temporary file,
 * `onDownloadFinished` takes over that file, `extractCore` unpacks it when needed, and
 * `installLibrary` checks and places the result. The state shared between these steps lives in
 * `d`, where `currentReply` marks the running request and turns away signals of an older one.
 * Signal handlers and nested event loops may delete the downloader, so the finishing code tests a
 * QPointer before it goes on. Row addresses are worked out from the settings on use, and are
 * masked before they are shown.
 */
#include "romm/cores/CoreDownloader.h"

#include "romm/cores/CoreCatalogue.h"
#include "romm/cores/CoreDownloaderPrivate.h"
#include "romm/cores/DownloadServers.h"
#include "support/ArchiveExtractor.h"
#include "support/Files.h"
#include "support/LogCategories.h"
#include "support/PlatformHelper.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <cerrno>
#include <elf.h>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

/// A core is unpacked up to the disk's spare room: more than that is a disk too full for it.
FailureKind unpackFailureKind(FailureKind kind)
{
    return kind == FailureKind::TooLarge ? FailureKind::DiskFull : kind;
}

constexpr QFile::Permissions kExecutable =
    QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;

#if defined(__aarch64__)
// The machine number that `looksLikeACoreBinary` demands in a core's ELF header. It follows the
// CPU this library was compiled for, not what the running kernel reports, so a 32-bit build on a
// 64-bit kernel still asks for 32-bit cores.
constexpr quint16 kThisMachine = EM_AARCH64;
#elif defined(__x86_64__)
constexpr quint16 kThisMachine = EM_X86_64;
#elif defined(__arm__)
constexpr quint16 kThisMachine = EM_ARM;
#elif defined(__i386__)
constexpr quint16 kThisMachine = EM_386;
#else
// EM_NONE equals only a header whose machine field is 0, so on any other CPU a core built for a
// named machine is refused.
constexpr quint16 kThisMachine = EM_NONE;
#endif

// The stored rows carry no addresses, so they are filled in on a copy at each call and a changed
// server setting shows at once. The addresses leave here masked, because the map goes out to QML.
QVariantMap mapOf(const CoreInfo &stored, bool withSystemFiles)
{
    const CoreInfo info = withAddresses(stored);
    QVariantMap map{
        {u"name"_s, info.name},
        {u"displayName"_s, info.displayName},
        {u"description"_s, info.description},
        {u"system"_s, info.system},
        {u"supportedExtensions"_s, info.supportedExtensions},
        {u"downloaded"_s, info.downloaded},
        {u"manualInstallOnly"_s, info.manualInstallOnly},
        {u"downloadUrl"_s, DownloadServers::masked(info.downloadUrl)},
        {u"bundleUrl"_s, DownloadServers::masked(info.bundleUrl)},
    };
    if (withSystemFiles)
        map.insert(u"systemFilesUrl"_s, DownloadServers::masked(info.systemFilesUrl));
    return map;
}

// On a file that cannot be opened this returns nothing and leaves `*size` as it was. The caller
// must therefore start it at 0, which `looksLikeACoreBinary` then refuses.
QByteArray leadingBytesOf(const QString &path, qint64 *size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    *size = file.size();
    return file.read(64);
}

// The execute bits are added to the present ones, so the read and write permissions stay as they
// were.
void addExecutePermission(const QString &path)
{
    QFile::setPermissions(path, QFile::permissions(path) | kExecutable);
}

} // namespace

CoreDownloader::CoreDownloader(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // As a child of this object the manager, with the replies it owns, goes when the downloader is
    // destroyed; `fetchWhole` relies on that to end its wait.
    d->networkManager = new QNetworkAccessManager(this);
    d->cores = knownCores();
    {
        const PlatformHelper helper;
        d->coresDirectory = helper.getCoresDirectory();
        d->systemDirectory = helper.getSystemDirectory();
    }
    // The catalogue does not know what is on the disk, so the `downloaded` flags come from a scan,
    // which needs `coresDirectory` to be set first.
    refreshDownloadedCores();
}

CoreDownloader::~CoreDownloader()
{
    // Both cancels need `d`, which is destroyed after this body. The network manager goes later
    // still, in QObject's own destructor, so a reply left connected until then could call back
    // into an object without its state.
    cancelDownload();
    cancelSystemFilesDownload();
}

void CoreDownloader::initializeCoreDatabase()
{
    // Fresh rows lose their `downloaded` flags, hence the scan right after.
    d->cores = knownCores();
    refreshDownloadedCores();
}

QVariantList CoreDownloader::availableCores() const
{
    QVariantList list;
    for (const CoreInfo &info : d->cores)
        list.append(mapOf(info, false));
    return list;
}

QVariantList CoreDownloader::downloadedCores() const
{
    QVariantList list;
    for (const CoreInfo &info : d->cores) {
        if (info.downloaded)
            list.append(mapOf(info, false));
    }
    return list;
}

QVariantMap CoreDownloader::getCoreInfo(const QString &coreName) const
{
    // A name without a row gives an empty map, not an error.
    const CoreInfo *info = d->row(coreName);
    return info ? mapOf(*info, true) : QVariantMap();
}

QString CoreDownloader::coresDirectory() const
{
    return d->coresDirectory;
}

void CoreDownloader::setCoresDirectory(const QString &path)
{
    if (path == d->coresDirectory)
        return;
    // The new path is stored before the signal, so a handler that reads `coresDirectory` gets the
    // new value. The scan is needed because the flags still describe the old folder.
    d->coresDirectory = path;
    QDir().mkpath(path);
    emit coresDirectoryChanged();
    refreshDownloadedCores();
}

bool CoreDownloader::isDownloading() const
{
    // `onDownloadFinished` clears the reply before it unpacks anything, so this already answers
    // false while a core is being installed or its companion bundle fetched.
    return d->currentReply != nullptr;
}

QString CoreDownloader::currentDownload() const
{
    return d->currentDownloadName;
}

double CoreDownloader::downloadProgress() const
{
    return d->progress;
}

QString CoreDownloader::errorString() const
{
    return d->errorMessage;
}

FailureKind CoreDownloader::errorKind() const
{
    return d->errorKind;
}

QString CoreDownloader::systemDirectory() const
{
    return d->systemDirectory;
}

void CoreDownloader::setSystemDirectory(const QString &path)
{
    d->systemDirectory = path;
}

void CoreDownloader::setStallTimeout(int milliseconds)
{
    d->stallMilliseconds = milliseconds;
}

QString CoreDownloader::coreExtension()
{
    return u".so"_s;
}

QString CoreDownloader::coreFileNameFor(const QString &coreName)
{
    // The name `armsx2` gives `armsx2_libretro.so`. Scanning, installing and deleting all build
    // the name here, so they agree on which file belongs to a row.
    return coreName + u"_libretro"_s + coreExtension();
}

bool CoreDownloader::looksLikeACoreBinary(const QByteArray &leadingBytes, qint64 size)
{
    // Twenty bytes reach to the end of the header's machine field, which sits at offsets 18 and
    // 19; a shorter input would make the reads below run past its end.
    if (size < 1 || leadingBytes.size() < 20
        || !leadingBytes.startsWith("\x7f"
                                    "ELF"))
        return false;
    const auto byte = [&leadingBytes](int at) { return quint8(leadingBytes.at(at)); };
    // The pointer size of this process decides the class: a 64-bit process cannot load a 32-bit
    // library, nor the other way round, even where the CPU runs both.
    const bool rightClass = byte(EI_CLASS) == (sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    const bool rightOrder = byte(EI_DATA) == ELFDATA2LSB;
    // The type and machine fields are two bytes each, in the file's own byte order. On a
    // little-endian host the bytes 3 and 0 at offsets 16 and 17 give 3, which is ET_DYN, a shared
    // object.
    const quint16 type = quint16(byte(16) | byte(17) << 8);
    const quint16 machine = quint16(byte(18) | byte(19) << 8);
#else
    const bool rightOrder = byte(EI_DATA) == ELFDATA2MSB;
    const quint16 type = quint16(byte(17) | byte(16) << 8);
    const quint16 machine = quint16(byte(19) | byte(18) << 8);
#endif
    // A file in the other byte order has its fields put together wrongly above, but `rightOrder`
    // already refuses it.
    return rightClass && rightOrder && type == ET_DYN && machine == kThisMachine;
}

bool CoreDownloader::isLibraryForThisCpu(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return looksLikeACoreBinary(file.read(64), file.size());
}

// Finds the catalogue row a file name stands for, ignoring case and any folders before it. With a
// row `armsx2`, `dir/ARMSX2_libretro_android.so` loses the folder, then `_android.so`, then
// `_libretro`, and returns `armsx2` with `wrongPlatform` set. A name that fits no row returns an
// empty string and leaves the flag false.
QString CoreDownloader::coreNameForFile(const QString &fileName, bool *wrongPlatform)
{
    if (wrongPlatform)
        *wrongPlatform = false;
    // Both separators are cut, since a name may come from an archive or a system that uses
    // backslashes.
    QString name = fileName.section(u'/', -1).section(u'\\', -1);

    const QString marker = u"_libretro"_s;
    for (const QString &suffix : {u"_android.so"_s, u".dll"_s, u".so"_s}) {
        if (!name.endsWith(suffix, Qt::CaseInsensitive))
            continue;
        const QString rest = name.left(name.size() - suffix.size());
        // A suffix without the marker before it is passed over and the next one tried, because
        // `.so` also matches the end of `_android.so`. A bare `_libretro.so` has no stem left and
        // matches nothing.
        if (!rest.endsWith(marker, Qt::CaseInsensitive) || rest.size() == marker.size())
            continue;
        const QString stem = rest.left(rest.size() - marker.size());
        for (const CoreInfo &info : knownCores()) {
            if (info.name.compare(stem, Qt::CaseInsensitive) == 0) {
                // Of the three suffixes only the plain `.so` is the form this platform loads.
                if (wrongPlatform)
                    *wrongPlatform = suffix.compare(u".so"_s, Qt::CaseInsensitive) != 0;
                return info.name;
            }
        }
        return {};
    }
    return {};
}

void CoreDownloader::refreshDownloadedCores()
{
    // A missing folder counts as an empty one, so every flag turns false. Both signals go out even
    // when nothing changed.
    const QDir folder(d->coresDirectory);
    const QStringList present = folder.exists()
                                  ? folder.entryList({u"*.so"_s}, QDir::Files, QDir::Unsorted)
                                  : QStringList();
    for (CoreInfo &info : d->cores)
        info.downloaded = present.contains(coreFileNameFor(info.name));
    emit downloadedCoresChanged();
    emit availableCoresChanged();
}

QString CoreDownloader::getCorePath(const QString &coreName) const
{
    // Looks at the disk, not at the `downloaded` flag, so the answer holds even when a file came
    // or went since the last scan. A folder of that name does not count as a core.
    const QString path = d->coresDirectory + u'/' + coreFileNameFor(coreName);
    return QFileInfo(path).isFile() ? path : QString();
}

bool CoreDownloader::isCoreDownloaded(const QString &coreName) const
{
    return !getCorePath(coreName).isEmpty();
}

bool CoreDownloader::deleteCore(const QString &coreName)
{
    const QString path = getCorePath(coreName);
    // A core that is not there returns false without a message; only a removal that fails is
    // reported.
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.remove()) {
        d->errorMessage = file.errorString();
        emit errorOccurred(d->errorMessage);
        return false;
    }
    // One file went, so one flag is changed in place and the folder is not scanned again.
    // Libraries placed beside the core are left where they are.
    for (CoreInfo &info : d->cores) {
        if (info.name == coreName) {
            info.downloaded = false;
            break;
        }
    }
    emit downloadedCoresChanged();
    emit availableCoresChanged();
    return true;
}

bool CoreDownloader::fail(const QString &message)
{
    // Messages may hold a full address, so masking happens here once for both the stored text and
    // the signal. A handler of that signal may delete this object, which is why nothing of it is
    // touched afterwards.
    d->errorMessage = DownloadServers::masked(message);
    emit errorOccurred(d->errorMessage);
    return false;
}

// An address on the row wins, and otherwise the buildbot's zip is used, also for an unknown name.
// For a stem `foo` the last part of that address becomes `foo_libretro.so.zip`.
QUrl CoreDownloader::buildDownloadUrl(const QString &coreName) const
{
    const CoreInfo *stored = d->row(coreName);
    const CoreInfo info = stored ? withAddresses(*stored) : CoreInfo();
    if (!info.downloadUrl.isEmpty())
        return QUrl(info.downloadUrl);
    return QUrl(u"%1/nightly/%2/%3_libretro%4.zip"_s.arg(
        DownloadServers::buildbotBase(), DownloadServers::nightlyCorePath(),
        buildbotStemFor(coreName), coreExtension()));
}

// Must directly follow the failed write, since any call in between may change errno. It also sets
// `errorKind`, so the caller only has to pass the text on. A code of 0 means the system named no
// cause, and the file's own error text stands in.
QString CoreDownloader::storeFailure(const QString &what, const QFileDevice &file)
{
    // The write just failed: errno, cleared before it, names its cause.
    const int code = errno;
    d->errorKind = kindOfWriteError(code);
    const QString cause = code != 0 ? systemErrorText(code) : file.errorString();
    return d->errorKind == FailureKind::DiskFull
             ? u"could not store %1: not enough disk space (%2)"_s.arg(what, cause)
             : u"could not store %1: %2"_s.arg(what, cause);
}

QNetworkReply *CoreDownloader::get(const QUrl &url, bool coreAgent)
{
    return DownloadServers::get(*d->networkManager, url, d->stallMilliseconds,
                                coreAgent ? QByteArrayLiteral("Zarvo/1.0") : QByteArray());
}

void CoreDownloader::downloadCore(const QString &coreName)
{
    // Clears the kind left by an earlier failure; the steps below replace it only when they know a
    // more exact one.
    d->errorKind = FailureKind::Other;
    if (isDownloading()) {
        fail(u"Download already in progress"_s);
        return;
    }
    const CoreInfo *stored = d->row(coreName);
    if (!stored) {
        fail(u"Unknown core: "_s + coreName);
        return;
    }
    if (withAddresses(*stored).manualInstallOnly) {
        fail(u"The %1 core is not on the libretro buildbot. Install it into %2 by hand."_s.arg(
            coreName, d->coresDirectory));
        return;
    }
    QDir().mkpath(d->coresDirectory);

    const QUrl url = buildDownloadUrl(coreName);
    qCDebug(zarvoRommCores) << "CoreDownloader: Downloading" << coreName << "from"
                            << DownloadServers::masked(url.toString());
    // Checked before the request because the reply is used below without a test for null. Nothing
    // in `d` but the error has changed yet, so a refusal leaves no half-started download behind.
    if (!DownloadServers::isAllowed(url)) {
        fail(u"%1 is not an https address"_s.arg(url.toString()));
        return;
    }
    auto temp = std::make_unique<QTemporaryFile>();
    if (!temp->open()) {
        fail(u"Failed to create temporary file"_s);
        return;
    }
    // The handlers below depend on this state, so it is complete before they are connected.
    // `writeError` must be emptied, or an old disk failure would be blamed on this download.
    d->tempFile = std::move(temp);
    d->writeError.clear();
    d->currentDownloadName = coreName;
    d->progress = 0;

    QNetworkReply *reply = get(url, true);
    d->currentReply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, &CoreDownloader::onDownloadProgress);
    connect(reply, &QNetworkReply::finished, this, &CoreDownloader::onDownloadFinished);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        // A reply that was cancelled or replaced must not write into the file of the current one.
        if (reply != d->currentReply || !d->tempFile)
            return;
        const QByteArray bytes = reply->readAll();
        // A successful call need not reset errno, so an old value would otherwise pass for the
        // cause of this write's failure.
        errno = 0;
        if (d->tempFile->write(bytes) != bytes.size()) {
            // The cause is stored before the abort, because aborting makes the reply emit
            // `finished` and `onDownloadFinished` reads `writeError` there.
            d->writeError = storeFailure(u"the downloaded core"_s, *d->tempFile);
            reply->abort();
        }
    });
    emit downloadingChanged();
    emit currentDownloadChanged();
}

void CoreDownloader::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // The total is -1 when the server does not announce it, and progress then stays at 0. With 256
    // of 1024 bytes received it is 0.25.
    d->progress = bytesTotal > 0 ? double(bytesReceived) / double(bytesTotal) : 0;
    emit downloadProgressChanged();
}

void CoreDownloader::onDownloadFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    // Ignores a `finished` from a reply that is no longer the current one, so the state of a newer
    // download is not taken for its own.
    if (!reply || reply != d->currentReply)
        return;
    // Reply and file are taken out of `d` before any signal goes out, so a handler may start the
    // next download without this one touching its state.
    d->currentReply = nullptr;
    reply->deleteLater();
    const QString name = d->currentDownloadName;
    std::unique_ptr<QTemporaryFile> temp = std::move(d->tempFile);

    // A failed write comes first: it caused the abort, and the reply itself would only report that
    // it was cancelled.
    QString failure = d->writeError.isEmpty()
                        ? DownloadServers::failureOf(reply, d->stallMilliseconds)
                        : d->writeError;
    if (failure.isEmpty()) {
        // Collects bytes that no `readyRead` delivered. The flush forces buffered data out, so a
        // full disk is noticed here and not after a cut-off file went on to be unpacked.
        const QByteArray rest = reply->readAll();
        errno = 0;
        if (temp->write(rest) != rest.size() || !temp->flush())
            failure = storeFailure(u"the downloaded core"_s, *temp);
    }
    // Guarded, though a handler should delete the downloader with deleteLater().
    const QPointer<CoreDownloader> alive(this);
    if (!failure.isEmpty()) {
        qCWarning(zarvoRommCores).noquote() << "CoreDownloader: Download failed -" << failure;
        // Cleared before `fail`, whose handler may call `downloadCore` again; clearing it later
        // would wipe the name of that new download.
        d->currentDownloadName.clear();
        fail(failure);
        if (!alive)
            return;
        emit downloadingChanged();
        if (alive)
            emit currentDownloadChanged();
        return;
    }

    // Closing keeps the file on disk for `extractCore`, which opens it by name. The reset after
    // that deletes it and frees its space before the bundle is fetched.
    temp->close();
    const bool installed = extractCore(temp->fileName(), name);
    temp.reset();
    d->currentDownloadName.clear();
    d->progress = 1;

    if (installed) {
        // Runs before `downloadComplete`, so the libraries a core needs have been tried for by the
        // time anyone is told to load it. It may wait in a nested event loop, hence the test that
        // follows.
        fetchBundleIfNeeded(name);
        if (!alive)
            return;
        const QString path = getCorePath(name);
        refreshDownloadedCores();
        emit downloadComplete(name, path);
        if (!alive)
            return;
        downloadSystemFiles(name);
    } else {
        // `extractCore` and `installLibrary` only store their message; this is where it is
        // announced.
        emit errorOccurred(d->errorMessage);
    }
    if (alive)
        emit downloadingChanged();
    if (alive)
        emit currentDownloadChanged();
    if (alive)
        emit downloadProgressChanged();
}

// Checks and finishes the new file at its source, then copies it over the installed one as the
// last big step. A refusal or a failed copy stores a message for the caller to announce.
bool CoreDownloader::installLibrary(const QString &source, const QString &coreName,
                                    const QString &origin)
{
    qint64 size = 0;
    const QByteArray leading = leadingBytesOf(source, &size);
    // Nothing replaces the installed core until the new file is known to load on this CPU.
    if (!looksLikeACoreBinary(leading, size)) {
        d->errorMessage = DownloadServers::masked(
            u"%1 did not return a core (%2 bytes)"_s.arg(origin, QString::number(size)));
        qCWarning(zarvoRommCores).noquote() << "CoreDownloader:" << d->errorMessage;
        return false;
    }
    // The permission and the search path are set on the source, so the file that lands in the
    // cores directory is already patched. The result of the patch is not tested: a core it could
    // not change is installed all the same.
    addExecutePermission(source);
    patchRunpathToOrigin(source);

    const QString destination = d->coresDirectory + u'/' + coreFileNameFor(coreName);
    QString error;
    if (!copyOver(source, destination, &error)) {
        d->errorMessage = u"could not move the core into %1"_s.arg(destination);
        qCWarning(zarvoRommCores).noquote()
            << "CoreDownloader:" << d->errorMessage << "--" << error;
        return false;
    }
    addExecutePermission(destination);
    return true;
}

// The ending of the row's address decides the route: `.so` is installed as it is, `.tar.zst` and
// `.tar.xz` are unpacked as tar archives, and the rest, including an empty address, goes through
// `extractFirstMatching`.
bool CoreDownloader::extractCore(const QString &downloadPath, const QString &coreName)
{
    const CoreInfo *stored = d->row(coreName);
    const QString downloadUrl = stored ? withAddresses(*stored).downloadUrl : QString();
    const QString origin = DownloadServers::masked(buildDownloadUrl(coreName).toString());
    const QString destination = d->coresDirectory + u'/' + coreFileNameFor(coreName);

    if (downloadUrl.endsWith(u".so"_s)) {
        // Opened only to tell an unreadable temporary file from a server that sent something other
        // than a core, which `installLibrary` would report.
        QFile probe(downloadPath);
        if (!probe.open(QIODevice::ReadOnly)) {
            d->errorMessage = u"could not read the downloaded core"_s;
            qCWarning(zarvoRommCores).noquote() << "CoreDownloader:" << d->errorMessage;
            return false;
        }
        probe.close();
        if (!installLibrary(downloadPath, coreName, origin))
            return false;
        qCDebug(zarvoRommCores) << "CoreDownloader: Installed" << coreName << "to" << destination;
        return true;
    }

    // The directory and what was unpacked into it vanish when this function returns, so the core
    // must be installed before that.
    const QTemporaryDir staging;
    if (!staging.isValid()) {
        d->errorMessage = u"could not create a staging directory"_s;
        return false;
    }
    QString staged;
    if (downloadUrl.endsWith(u".tar.zst"_s) || downloadUrl.endsWith(u".tar.xz"_s)) {
        const auto keep = [](const QString &entry) { return entry.endsWith(u".so"_s); };
        const auto result = downloadUrl.endsWith(u".tar.xz"_s)
                              ? ArchiveExtractor::extractTarXz(downloadPath, staging.path(), keep,
                                                               {}, spareBytesAt(staging.path()))
                              : ArchiveExtractor::extractTarZst(downloadPath, staging.path(), keep,
                                                                {}, spareBytesAt(staging.path()));
        // An archive that unpacks well but holds no `.so` is a failure too. It has no error text
        // of its own, so one is made here, with the kind `Other`.
        if (!result.ok || result.files.isEmpty()) {
            d->errorMessage =
                result.ok ? u"no %1 inside %2"_s.arg(coreExtension(), origin) : result.error;
            d->errorKind = result.ok ? FailureKind::Other : unpackFailureKind(result.kind);
            qCWarning(zarvoRommCores).noquote() << "CoreDownloader:" << d->errorMessage;
            return false;
        }
        // Where an archive holds several libraries, the first one listed is taken as the core.
        staged = staging.path() + u'/' + result.files.first();
    } else {
        staged = staging.path() + u'/' + coreFileNameFor(coreName);
        const auto result = ArchiveExtractor::extractFirstMatching(
            downloadPath, coreExtension(), staged, spareBytesAt(staging.path()));
        if (!result.ok) {
            d->errorMessage = result.error;
            d->errorKind = unpackFailureKind(result.kind);
            qCWarning(zarvoRommCores).noquote() << "CoreDownloader:" << d->errorMessage;
            return false;
        }
    }
    if (!installLibrary(staged, coreName, origin))
        return false;
    qCDebug(zarvoRommCores) << "CoreDownloader: Extracted" << coreName << "to" << destination;
    return true;
}

void CoreDownloader::cancelDownload()
{
    if (QNetworkReply *reply = d->currentReply) {
        // Aborting emits `finished`. With the pointer cleared and the connections cut first,
        // `onDownloadFinished` does not run and a cancel is not reported as a failure.
        d->currentReply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    // Dropping the file object deletes the partial download. This and the signals below happen
    // even when nothing was running.
    d->tempFile.reset();
    d->currentDownloadName.clear();
    d->progress = 0;
    emit downloadingChanged();
    emit currentDownloadChanged();
    emit downloadProgressChanged();
}

} // namespace Zarvo
