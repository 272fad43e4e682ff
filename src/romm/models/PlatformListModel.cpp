/*
 * Builds the platform rows from two sources, the local library and the last list the server gave.
 * reload() rebuilds from what is known, replaces any pending request and lets its answer rebuild
 * the rows again. Changes of client, session address or sign-in lead to reload(), while a change
 * in the local library just rebuilds. Icons are looked up when a view reads the icon role, and the
 * cache's coverReady makes the view read it again. An answer counts only while its request is
 * still the pending one.
 */
#include "romm/models/PlatformListModel.h"

#include "romm/client/RommClient.h"
#include "romm/content/LocalLibrary.h"
#include "romm/models/CoverCache.h"

#include <QBuffer>
#include <QImageReader>
#include <QPointer>
#include <QSet>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

struct Row
{
    qint64 id = 0;
    QString name;
    QString slug;
    int romCount = 0;
    bool isLocal = false;

    // rebuild() relies on this to spot an unchanged list, and a field added to Row takes part by
    // itself.
    bool operator==(const Row &) const = default;
};

bool svgDecodable()
{
    // Found out by decoding a tiny drawing, once per process; later calls reuse the result.
    static const bool decodable = [] {
        QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
                         "<rect width=\"4\" height=\"4\" fill=\"#000\"/></svg>";
        QBuffer buffer(&svg);
        if (!buffer.open(QIODevice::ReadOnly))
            return false;
        QImageReader reader(&buffer, "svg");
        return !reader.read().isNull();
    }();
    return decodable;
}

} // namespace

struct PlatformListModel::Private
{
    QPointer<RommClient> client;
    QPointer<RommSession> session;
    QPointer<LocalLibrary> localLibrary;
    QPointer<CoverCache> iconCache;
    // Platforms whose SVG a view reported as unreadable; they are offered the .ico alone from then
    // on.
    QSet<qint64> svgUnreadable;
    // The request being waited for, or null. Both handlers compare against it to drop late
    // answers.
    QPointer<RommRequest> request;
    QList<Row> rows;
    // Kept when a reload fails, so the rows from the last good answer stay on screen.
    QList<RommPlatform> remote;
    bool loading = false;
    QString errorString;
};

PlatformListModel::PlatformListModel(QObject *parent)
    : QAbstractListModel(parent)
    , d(std::make_unique<Private>())
{
    // No client is set yet, so this just puts the "All" row in place.
    reload();
}

PlatformListModel::~PlatformListModel()
{
    if (d->request)
        d->request->abort();
}

int PlatformListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a row has no children.
    return parent.isValid() ? 0 : int(d->rows.size());
}

QHash<int, QByteArray> PlatformListModel::roleNames() const
{
    return {
        {PlatformIdRole, "platformId"}, {NameRole, "name"},       {SlugRole, "slug"},
        {RomCountRole, "romCount"},     {IsLocalRole, "isLocal"}, {IconPathRole, "iconPath"},
    };
}

QVariant PlatformListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= d->rows.size())
        return {};
    const Row &row = d->rows[index.row()];
    switch (role) {
    case PlatformIdRole:
        return qlonglong(row.id);
    case NameRole:
        return row.name;
    case SlugRole:
        return row.slug;
    case RomCountRole:
        return row.romCount;
    case IsLocalRole:
        return row.isLocal;
    case IconPathRole:
        // "All" and the on-device platform have no icon on the server, nor can a path be built
        // without a slug.
        if (!d->iconCache || row.slug.isEmpty() || row.isLocal || row.id == AllPlatformsId)
            return QString();
        // Reading this role may start a download. The path returned now may be empty, and
        // coverReady later marks the row changed.
        return d->iconCache->assetFor(row.id,
                                      iconCandidates(row.slug, !d->svgUnreadable.contains(row.id)));
    default:
        return {};
    }
}

RommClient *PlatformListModel::client() const
{
    return d->client;
}

void PlatformListModel::setClient(RommClient *client)
{
    if (d->client == client)
        return;
    if (d->client)
        disconnect(d->client, nullptr, this, nullptr);
    if (d->session)
        disconnect(d->session, nullptr, this, nullptr);
    d->session = nullptr;
    d->client = client;
    if (client) {
        // A replaced session is let go, and the new one's server is asked.
        connect(client, &RommClient::sessionChanged, this, [this] {
            // The new session is attached before reloading, so its later changes are followed too.
            attachSession();
            reload();
        });
        attachSession();
    }
    emit clientChanged();
    reload();
}

void PlatformListModel::attachSession()
{
    // Makes the call repeatable: without it, attaching the same session twice would reload twice
    // for one change.
    if (d->session)
        disconnect(d->session, nullptr, this, nullptr);
    d->session = d->client ? d->client->session() : nullptr;
    if (d->session) {
        connect(d->session, &RommSession::baseUrlChanged, this, &PlatformListModel::reload);
        connect(d->session, &RommSession::authenticatedChanged, this, &PlatformListModel::reload);
    }
}

LocalLibrary *PlatformListModel::localLibrary() const
{
    return d->localLibrary;
}

void PlatformListModel::setLocalLibrary(LocalLibrary *library)
{
    if (d->localLibrary == library)
        return;
    if (d->localLibrary)
        disconnect(d->localLibrary, nullptr, this, nullptr);
    d->localLibrary = library;
    // The server's list does not depend on local games, so its last answer is reused.
    if (library)
        connect(library, &LocalLibrary::changed, this, &PlatformListModel::rebuild);
    emit localLibraryChanged();
    reload();
}

CoverCache *PlatformListModel::iconCache() const
{
    return d->iconCache;
}

void PlatformListModel::setIconCache(CoverCache *cache)
{
    if (d->iconCache == cache)
        return;
    if (d->iconCache)
        disconnect(d->iconCache, nullptr, this, nullptr);
    d->iconCache = cache;
    if (cache) {
        cache->useOwnDefaultFolder(u"platform-icons"_s);
        connect(cache, &CoverCache::coverReady, this, [this](qlonglong key) {
            // The key is the platform id passed to assetFor(); an icon for a platform no longer
            // listed is ignored.
            const int row = indexOfPlatform(key);
            if (row >= 0)
                emit dataChanged(index(row), index(row), {IconPathRole});
        });
    }
    emit iconCacheChanged();
}

bool PlatformListModel::isLoading() const
{
    return d->loading;
}

QString PlatformListModel::errorString() const
{
    return d->errorString;
}

void PlatformListModel::reload()
{
    // Local rows come up to date at once, without waiting for the server.
    rebuild();
    // The answer to a former client's request is no longer this model's to show.
    if (d->request)
        d->request->abort();
    // From here a signal of the old request no longer matches and is ignored by the handlers
    // below.
    d->request = nullptr;
    RommRequest *request = d->client ? d->client->getPlatforms() : nullptr;
    if (!request) {
        // An aborted request with none to replace it is no longer loading.
        if (d->loading) {
            d->loading = false;
            emit loadingChanged();
        }
        return;
    }
    d->request = request;
    // A reload during a reload keeps the flag set and sends no second signal.
    if (!d->loading) {
        d->loading = true;
        emit loadingChanged();
    }
    connect(request, &RommRequest::finished, this, [this, request](const QByteArray &body) {
        if (request != d->request)
            return;
        // Cleared before any signal goes out, so a handler that calls reload() finds no finished
        // request to abort.
        d->request = nullptr;
        d->loading = false;
        // Guarded, though a handler should delete the model with deleteLater().
        const QPointer<PlatformListModel> alive(this);
        emit loadingChanged();
        if (!alive)
            return;
        // An answer that is no platform list (a proxy's sign-in page, say) is an error, not an
        // empty library.
        QString error;
        QList<RommPlatform> platforms = parsePlatformList(body, &error);
        if (!error.isEmpty()) {
            d->errorString = error;
            emit errorStringChanged();
            // Checked again because the handler of the signal just sent may have deleted the model
            // too.
            if (alive)
                emit requestFailed(request->httpStatus(), error);
            return;
        }
        d->remote = std::move(platforms);
        // An earlier error stays readable while a new request runs and goes away with the first
        // good answer.
        if (!d->errorString.isEmpty()) {
            d->errorString.clear();
            emit errorStringChanged();
        }
        if (alive)
            rebuild();
    });
    connect(request, &RommRequest::failed, this,
            [this, request](int httpStatus, const QString &error) {
                if (request != d->request)
                    return;
                // All three values are set before the first signal, so a handler of loadingChanged
                // already reads the new error text.
                d->request = nullptr;
                d->loading = false;
                d->errorString = error;
                const QPointer<PlatformListModel> alive(this);
                emit loadingChanged();
                if (alive)
                    emit errorStringChanged();
                if (alive)
                    emit requestFailed(httpStatus, error);
            });
}

void PlatformListModel::rebuild()
{
    // The count of "All" is a plain 0, not the sum of the platforms.
    QList<Row> rows{{AllPlatformsId, tr("All"), QString(), 0, false}};
    if (d->localLibrary) {
        const RommPlatform local = d->localLibrary->platform();
        if (local.romCount >= 1)
            rows.append({local.id, local.displayName.isEmpty() ? local.name : local.displayName,
                         local.slug, local.romCount, true});
    }
    for (const RommPlatform &p : std::as_const(d->remote))
        rows.append(
            {p.id, p.displayName.isEmpty() ? p.name : p.displayName, p.slug, p.romCount, false});
    // A reset makes views drop their delegates and current position, so an unchanged list is left
    // alone. This matters because reload() rebuilds both at once and after the answer.
    if (rows == d->rows)
        return;
    beginResetModel();
    d->rows = std::move(rows);
    endResetModel();
    emit countChanged();
}

int PlatformListModel::indexOfPlatform(qlonglong platformId) const
{
    for (qsizetype i = 0; i < d->rows.size(); ++i) {
        if (d->rows[i].id == platformId)
            return int(i);
    }
    return -1;
}

qlonglong PlatformListModel::platformIdAt(int row) const
{
    // A row out of range, such as -1 for no selection, means no platform filter.
    return row >= 0 && row < d->rows.size() ? d->rows[row].id : AllPlatformsId;
}

QString PlatformListModel::nameAt(int row) const
{
    return row >= 0 && row < d->rows.size() ? d->rows[row].name : tr("All");
}

void PlatformListModel::reportIconUnreadable(qlonglong platformId)
{
    // Each platform gets one fallback. If the .ico can't be read either, the second report ends
    // here instead of discarding and fetching forever.
    if (d->svgUnreadable.contains(platformId))
        return;
    // Recorded before dataChanged, so when the view reads the icon role again data() no longer
    // offers the SVG. The discard makes the cache forget the file that could not be shown.
    d->svgUnreadable.insert(platformId);
    if (d->iconCache)
        d->iconCache->discard(platformId);
    const int row = indexOfPlatform(platformId);
    if (row >= 0)
        emit dataChanged(index(row), index(row), {IconPathRole});
}

QStringList PlatformListModel::iconCandidates(const QString &slug, bool allowSvg)
{
    if (slug.isEmpty())
        return {};
    QStringList candidates;
    // The order is the order of preference: slug "snes" gives "/assets/platforms/snes.svg" and
    // then "/assets/platforms/snes.ico", or the second alone when SVG is ruled out.
    if (allowSvg && svgDecodable())
        candidates.append(u"/assets/platforms/%1.svg"_s.arg(slug));
    candidates.append(u"/assets/platforms/%1.ico"_s.arg(slug));
    return candidates;
}

} // namespace Zarvo
