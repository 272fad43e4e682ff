/*
 * Answers where the application keeps its files, which permissions it holds and where a file
 * browser may start. Folders are created when asked for, so callers need no set-up step.
 * Permissions are fixed values set by the constructor. The browse roots are gathered afresh on
 * each call, so newly mounted media show up.
 */
#include "support/PlatformHelper.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// `below` has to begin with a slash, as it is joined directly to the base. An existing folder is
// fine for mkpath(), so repeated calls do no harm.
QString ensureFolder(QStandardPaths::StandardLocation base, QLatin1StringView below)
{
    QString path = QStandardPaths::writableLocation(base) + below;
    QDir().mkpath(path);
    return path;
}

void addRoot(QVariantList &roots, QSet<QString> &seen, const QString &label, const QString &path)
{
    const QFileInfo info(path);
    // Links are resolved, so a folder reached by two routes is listed once, under the label that
    // came first: if Documents links to Downloads, only Downloads appears. The result is empty for
    // a path that does not exist.
    const QString canonical = info.canonicalFilePath();
    if (!info.isDir() || canonical.isEmpty() || seen.contains(canonical))
        return;
    seen.insert(canonical);
    roots.append(QVariantMap{{u"label"_s, label}, {u"path"_s, canonical}});
}

} // namespace

struct PlatformHelper::Private
{
    bool storagePermissionGranted = false;
    bool internetPermissionGranted = false;
    int apiLevel = 0;
};

PlatformHelper::PlatformHelper(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    checkPermissions();
}

PlatformHelper::~PlatformHelper() = default;

bool PlatformHelper::hasStoragePermission() const
{
    return d->storagePermissionGranted;
}

bool PlatformHelper::hasInternetPermission() const
{
    return d->internetPermissionGranted;
}

int PlatformHelper::androidApiLevel() const
{
    return d->apiLevel;
}

void PlatformHelper::checkPermissions()
{
    // Neither Sailfish OS nor desktop Linux grants permissions at run time.
    *d = {.storagePermissionGranted = true, .internetPermissionGranted = true, .apiLevel = 0};
}

void PlatformHelper::refreshPermissions()
{
    // Kept to signal changes only; as checkPermissions() sets the same values each time, the
    // signal stays silent here.
    const bool before = d->storagePermissionGranted;
    checkPermissions();
    if (d->storagePermissionGranted != before)
        emit storagePermissionChanged();
}

QString PlatformHelper::resolveContentUri(const QString &uri) const
{
    constexpr auto scheme = "file://"_L1;
    return uri.startsWith(scheme) ? uri.mid(scheme.size()) : uri;
}

QString PlatformHelper::getCoresDirectory() const
{
    return ensureFolder(QStandardPaths::AppDataLocation, "/cores"_L1);
}

QString PlatformHelper::getSystemDirectory() const
{
    return ensureFolder(QStandardPaths::AppDataLocation, "/system"_L1);
}

QString PlatformHelper::getSavesDirectory() const
{
    return ensureFolder(QStandardPaths::AppDataLocation, "/saves"_L1);
}

QString PlatformHelper::getRomCacheDirectory() const
{
    return ensureFolder(QStandardPaths::CacheLocation, "/roms"_L1);
}

QString PlatformHelper::getRomsDirectory() const
{
    return ensureFolder(QStandardPaths::HomeLocation, "/Zarvo/roms"_L1);
}

QVariantList PlatformHelper::browseRoots() const
{
    QVariantList roots;
    QSet<QString> seen;
    const auto addStandard = [&](const QString &label, QStandardPaths::StandardLocation location) {
        addRoot(roots, seen, label, QStandardPaths::writableLocation(location));
    };
    addStandard(tr("Downloads"), QStandardPaths::DownloadLocation);
    addStandard(tr("Home"), QStandardPaths::HomeLocation);
    addStandard(tr("Documents"), QStandardPaths::DocumentsLocation);

    // The last segment of the home folder stands in for the user name: "/home/user" gives "user",
    // and so "/run/media/user".
    const QString user = QDir(QDir::homePath()).dirName();
    // Per-user folders come first, so their mounts lead the list. The parents then add media
    // mounted directly in them, and the per-user folder itself as one more entry.
    const QStringList mountFolders{u"/run/media/"_s + user, u"/media/"_s + user, u"/run/media"_s,
                                   u"/media"_s};
    for (const QString &folder : mountFolders) {
        const auto mounts =
            QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        // A folder that does not exist yields no entries, so systems using just one of these
        // layouts need no special case.
        for (const QFileInfo &mount : mounts)
            addRoot(roots, seen, mount.fileName(), mount.absoluteFilePath());
    }
    return roots;
}

} // namespace Zarvo
