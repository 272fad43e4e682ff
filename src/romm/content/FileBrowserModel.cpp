/*
 * A flat list model over one folder at a time, with an empty path standing for the list of roots,
 * where the model has no rows. Navigation by enter(), up() and setRoot() goes through setPath(),
 * which checks the folder, stores its path, reads the rows anew and only then announces the
 * change. Rows are a snapshot taken by relist(); changes on disk show up at the next relisting.
 */
#include "romm/content/FileBrowserModel.h"

#include "support/PlatformHelper.h"

#include <QDateTime>
#include <QDir>

using namespace Qt::StringLiterals;

namespace Zarvo {

struct FileBrowserModel::Private
{
    QString path;
    QFileInfoList entries;
    QVariantList rootsOverride;
    // Tells an override with an empty list, which means no roots at all, from no override.
    bool haveRootsOverride = false;
    bool showHidden = false;
    bool directoriesOnly = false;
    bool truncated = false;
    QString errorString;
};

FileBrowserModel::FileBrowserModel(QObject *parent)
    : QAbstractListModel(parent)
    , d(std::make_unique<Private>())
{
}

FileBrowserModel::~FileBrowserModel() = default;

// The list has no tree below it, so a valid parent has no children.
int FileBrowserModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(d->entries.size());
}

QVariant FileBrowserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= d->entries.size())
        return {};
    const QFileInfo &entry = d->entries.at(index.row());
    switch (role) {
    case NameRole:
        return entry.fileName();
    case PathRole:
        return entry.absoluteFilePath();
    case IsDirRole:
        return entry.isDir();
    case IsSymLinkRole:
        return entry.isSymLink();
    case SizeRole:
        // Folders report -1, which no file can have as its size.
        return entry.isDir() ? qint64(-1) : entry.size();
    case ModifiedRole:
        return entry.lastModified();
    default:
        return {};
    }
}

QHash<int, QByteArray> FileBrowserModel::roleNames() const
{
    return {{NameRole, "name"},           {PathRole, "path"}, {IsDirRole, "isDir"},
            {IsSymLinkRole, "isSymLink"}, {SizeRole, "size"}, {ModifiedRole, "modified"}};
}

QString FileBrowserModel::path() const
{
    return d->path;
}

void FileBrowserModel::setPath(const QString &path)
{
    if (path.isEmpty()) {
        d->path.clear();
        setError({});
        relist();
        emit pathChanged();
        return;
    }

    const QFileInfo info(path);
    // A refused path changes only the error: the current folder and its rows stay, and pathChanged
    // is not emitted.
    if (!info.isDir()) {
        setError(tr("%1 is not a folder.").arg(path));
        emit failed(path, d->errorString);
        return;
    }
    // On Unix a folder needs the execute right as well: with read alone its names can be listed,
    // but what lies inside cannot be reached.
    if (!info.isReadable() || !info.isExecutable()) {
        setError(tr("Zarvo is not allowed to open %1.").arg(path));
        emit failed(path, d->errorString);
        return;
    }

    // Resolves symbolic links and "..", so up() later climbs to the real parent folder, not to the
    // place of the link. The canonical path is empty when the folder has vanished since the checks
    // above, hence the fallback.
    const QString canonical = info.canonicalFilePath();
    d->path = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    setError({});
    // Comes before pathChanged, so slots on that signal already find the rows of the new folder.
    relist();
    emit pathChanged();
}

QVariantList FileBrowserModel::roots() const
{
    if (d->haveRootsOverride)
        return d->rootsOverride;
    return PlatformHelper().browseRoots();
}

bool FileBrowserModel::atRootList() const
{
    return d->path.isEmpty();
}

bool FileBrowserModel::canGoUp() const
{
    return !d->path.isEmpty();
}

bool FileBrowserModel::showHidden() const
{
    return d->showHidden;
}

void FileBrowserModel::setShowHidden(bool show)
{
    if (d->showHidden == show)
        return;
    d->showHidden = show;
    emit showHiddenChanged();
    relist();
}

bool FileBrowserModel::directoriesOnly() const
{
    return d->directoriesOnly;
}

void FileBrowserModel::setDirectoriesOnly(bool only)
{
    if (d->directoriesOnly == only)
        return;
    d->directoriesOnly = only;
    emit directoriesOnlyChanged();
    relist();
}

bool FileBrowserModel::truncated() const
{
    return d->truncated;
}

int FileBrowserModel::count() const
{
    return int(d->entries.size());
}

QString FileBrowserModel::errorString() const
{
    return d->errorString;
}

void FileBrowserModel::setRootsOverride(const QVariantList &roots)
{
    d->rootsOverride = roots;
    d->haveRootsOverride = true;
    // The path itself stays as it was; what differs from here on is the answer of roots().
    emit pathChanged();
}

bool FileBrowserModel::enter(int row)
{
    if (row < 0 || row >= d->entries.size() || !d->entries.at(row).isDir())
        return false;
    // A copy, not a reference: setPath() relists, which clears the list this entry lives in.
    const QFileInfo entry = d->entries.at(row);
    setPath(entry.absoluteFilePath());
    // setPath() returns nothing, so success is read from the path: after a refusal it is still the
    // old folder. Both spellings are compared because setPath() may store either.
    return d->path == entry.canonicalFilePath() || d->path == entry.absoluteFilePath();
}

void FileBrowserModel::up()
{
    if (d->path.isEmpty())
        return;
    QDir parent(d->path);
    // At the top of the file system cdUp() fails, and a parent may be unreadable; both lead to the
    // root list, so going up works from any folder.
    if (parent.cdUp() && QFileInfo(parent.absolutePath()).isReadable())
        setPath(parent.absolutePath());
    else
        setPath({});
}

bool FileBrowserModel::setRoot(int index)
{
    const QVariantList list = roots();
    if (index < 0 || index >= list.size())
        return false;
    setPath(list.at(index).toMap().value(u"path"_s).toString());
    return !d->path.isEmpty();
}

void FileBrowserModel::refresh()
{
    relist();
}

// One row as a map keyed by role name, built through data() so that both give the same values. A
// row out of range gives an empty map.
QVariantMap FileBrowserModel::get(int row) const
{
    if (row < 0 || row >= d->entries.size())
        return {};
    QVariantMap map;
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        map.insert(QString::fromLatin1(it.value()), data(index(row), it.key()));
    return map;
}

void FileBrowserModel::relist()
{
    // rowCount() and data() read the entries directly, so every change to them has to lie between
    // the begin and end of the reset.
    beginResetModel();
    d->entries.clear();
    d->truncated = false;
    if (!d->path.isEmpty()) {
        // Entries that cannot be read are left out altogether and do not appear as rows.
        QDir::Filters filters = QDir::Dirs | QDir::Readable | QDir::NoDotAndDotDot;
        if (!d->directoriesOnly)
            filters |= QDir::Files;
        if (d->showHidden)
            filters |= QDir::Hidden;
        d->entries = QDir(d->path).entryInfoList(
            filters, QDir::Name | QDir::DirsFirst | QDir::IgnoreCase | QDir::LocaleAware);
        // The cut comes after sorting, so the rows kept are the first in order; with folders
        // sorted first, files are dropped before any folder.
        if (d->entries.size() > kMaxEntries) {
            d->entries.resize(kMaxEntries);
            d->truncated = true;
        }
    }
    endResetModel();
    emit countChanged();
}

void FileBrowserModel::setError(const QString &error)
{
    // Repeating the same error emits nothing here, while setPath() still emits failed on every
    // refusal.
    if (d->errorString == error)
        return;
    d->errorString = error;
    emit errorStringChanged();
}

} // namespace Zarvo
