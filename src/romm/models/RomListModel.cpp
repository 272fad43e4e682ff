/*
 * Fills one row list from either of two sources, server pages fetched through the client or the
 * on-device library, and reload() picks the source afresh. A new client, library, platform or
 * collection reloads at once, while search text waits for a debounce timer. requestPage() marks
 * its request as current, and the answer reaches pageArrived() or pageFailed() only while that
 * mark stands. pageArrived() appends rows and adjusts the total; pageFailed() publishes the error
 * and may fall back to the library. Rows, ids and total must change together, since paging and
 * duplicate checks rest on them.
 */
#include "romm/models/RomListModel.h"

#include "romm/client/RommClient.h"
#include "romm/client/ServerReachability.h"
#include "romm/content/LocalLibrary.h"
#include "romm/models/CoverCache.h"
#include "romm/models/ListModelPlumbing.h"
#include "romm/models/PlatformListModel.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

namespace Zarvo {

// Pins both ends of the run of roles shared with GameRole, offsets 1 and 6 from Qt::UserRole.
// data() hands unhandled role numbers straight to gameRoleData(), so a role inserted on one side
// alone must break the build rather than shift values.
static_assert(RomListModel::RomIdRole == int(GameRole::RomId)
              && RomListModel::DownloadedRole == int(GameRole::Downloaded));

struct RomListModel::Private
{
    QPointer<RommClient> client;
    QPointer<CoverCache> coverCache;
    QPointer<LocalLibrary> localLibrary;
    QPointer<ServerReachability> reachability;
    QPointer<RommRequest> request;
    QList<RommRom> rows;
    // Ids of the games in rows, kept in step so that pageArrived() can spot a repeat without a
    // scan.
    QSet<qint64> ids;
    qint64 platformId = PlatformListModel::AllPlatformsId;
    QString searchTerm;
    // Negative means no collection; 0 already counts as one.
    qint64 collectionId = -1;
    QString virtualCollectionId;
    int pageSize = 100;
    // Holds -1 until a load succeeds, which also keeps canLoadMore() false.
    int total = -1;
    bool loading = false;
    // Where the rows come from now; wantsLocal() says where the next reload should take them.
    bool showingLocal = false;
    QString errorString;
    bool authRequired = false;
    QTimer searchDebounce;

    // Decides the source from the current state. An unchecked reachability does not count as
    // offline, so before the first verdict the server is still tried if there is a client.
    bool wantsLocal() const
    {
        if (localLibrary && platformId == LocalLibrary::localPlatformId())
            return true;
        if (reachability && reachability->isChecked() && !reachability->isOnline())
            return true;
        return !client;
    }
};

RomListModel::RomListModel(QObject *parent)
    : QAbstractListModel(parent)
    , d(std::make_unique<Private>())
{
    d->searchDebounce.setSingleShot(true);
    d->searchDebounce.setInterval(250);
    connect(&d->searchDebounce, &QTimer::timeout, this, &RomListModel::reload);
}

RomListModel::~RomListModel()
{
    if (d->request)
        d->request->abort();
}

int RomListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(d->rows.size());
}

QHash<int, QByteArray> RomListModel::roleNames() const
{
    QHash<int, QByteArray> roles = gameRoleNames();
    roles.insert(SizeBytesRole, "sizeBytes");
    roles.insert(SummaryRole, "summary");
    return roles;
}

QVariant RomListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= d->rows.size())
        return {};
    const RommRom &rom = d->rows[index.row()];
    switch (role) {
    case SizeBytesRole:
        return qlonglong(rom.fsSizeBytes);
    case SummaryRole:
        return rom.summary;
    default:
        return gameRoleData(rom, role, d->coverCache, d->localLibrary,
                            d->showingLocal ? CoverCache::Origin::Device
                                            : CoverCache::Origin::Server);
    }
}

QVariantMap RomListModel::get(int row) const
{
    return rowAsMap(*this, row);
}

int RomListModel::indexOfRom(qlonglong romId) const
{
    return rowOfRom(d->rows, romId);
}

RommRom RomListModel::romAt(int row) const
{
    return row >= 0 && row < d->rows.size() ? d->rows[row] : RommRom();
}

RommClient *RomListModel::client() const
{
    return d->client;
}

void RomListModel::setClient(RommClient *client)
{
    if (d->client == client)
        return;
    if (d->client)
        disconnect(d->client, nullptr, this, nullptr);
    d->client = client;
    // Another session may be another server: the games shown would belong to it no longer.
    if (client)
        connect(client, &RommClient::sessionChanged, this, &RomListModel::reload);
    emit clientChanged();
    reload();
}

CoverCache *RomListModel::coverCache() const
{
    return d->coverCache;
}

void RomListModel::setCoverCache(CoverCache *cache)
{
    if (followCovers(this, d->coverCache, cache, d->rows))
        emit coverCacheChanged();
}

LocalLibrary *RomListModel::localLibrary() const
{
    return d->localLibrary;
}

void RomListModel::setLocalLibrary(LocalLibrary *library)
{
    if (d->localLibrary == library)
        return;
    if (d->localLibrary)
        disconnect(d->localLibrary, nullptr, this, nullptr);
    d->localLibrary = library;
    if (library) {
        // On-device rows may themselves have changed, so they are read again. Server rows stay and
        // only their downloaded flag is refreshed, which spares a request and keeps the loaded
        // pages.
        connect(library, &LocalLibrary::changed, this, [this] {
            if (d->showingLocal)
                reload();
            else if (!d->rows.isEmpty())
                emit dataChanged(index(0), index(int(d->rows.size()) - 1), {DownloadedRole});
        });
    }
    emit localLibraryChanged();
    reload();
}

ServerReachability *RomListModel::reachability() const
{
    return d->reachability;
}

void RomListModel::setReachability(ServerReachability *reachability)
{
    if (d->reachability == reachability)
        return;
    if (d->reachability)
        disconnect(d->reachability, nullptr, this, nullptr);
    d->reachability = reachability;
    if (reachability) {
        // Only a verdict that changes what is shown reloads: the server's own first page reports
        // it reachable, and must not be fetched again for that.
        const auto follow = [this] {
            const bool online = d->reachability && d->reachability->isOnline();
            // Example: server rows are shown and the verdict turns offline, so wantsLocal() is
            // true while showingLocal is false, and the library is loaded. The error test retries
            // a failed load once the server is back, even if the source stays the same.
            if (d->wantsLocal() != d->showingLocal || (online && !d->errorString.isEmpty()))
                reload();
        };
        connect(reachability, &ServerReachability::onlineChanged, this, follow);
        connect(reachability, &ServerReachability::checkedChanged, this, follow);
    }
    emit reachabilityChanged();
    reload();
}

qlonglong RomListModel::platformId() const
{
    return d->platformId;
}

void RomListModel::setPlatformId(qlonglong id)
{
    if (id == d->platformId)
        return;
    d->platformId = id;
    emit platformIdChanged();
    reload();
}

QString RomListModel::searchTerm() const
{
    return d->searchTerm;
}

void RomListModel::setSearchTerm(const QString &term)
{
    if (term == d->searchTerm)
        return;
    d->searchTerm = term;
    emit searchTermChanged();
    // Each change restarts the timer: edits at 0, 100 and 200 ms with the default 250 ms interval
    // give one reload at 450 ms.
    d->searchDebounce.start();
}

qlonglong RomListModel::collectionId() const
{
    return d->collectionId;
}

void RomListModel::setCollectionId(qlonglong id)
{
    if (id == d->collectionId)
        return;
    d->collectionId = id;
    emit collectionIdChanged();
    reload();
}

QString RomListModel::virtualCollectionId() const
{
    return d->virtualCollectionId;
}

void RomListModel::setVirtualCollectionId(const QString &id)
{
    if (id == d->virtualCollectionId)
        return;
    d->virtualCollectionId = id;
    emit virtualCollectionIdChanged();
    reload();
}

int RomListModel::pageSize() const
{
    return d->pageSize;
}

// Takes effect with the next request; rows already loaded stay.
void RomListModel::setPageSize(int size)
{
    if (size < 1 || size == d->pageSize)
        return;
    d->pageSize = size;
    emit pageSizeChanged();
}

int RomListModel::searchDebounceMs() const
{
    return d->searchDebounce.interval();
}

void RomListModel::setSearchDebounceMs(int ms)
{
    if (ms < 0 || ms == d->searchDebounce.interval())
        return;
    d->searchDebounce.setInterval(ms);
    emit searchDebounceMsChanged();
}

int RomListModel::total() const
{
    return d->total;
}

bool RomListModel::isLoading() const
{
    return d->loading;
}

bool RomListModel::canLoadMore() const
{
    // A running request blocks another, so two calls cannot ask for the same offset. With 100 rows
    // of 250 and no request this is true; before the first page it compares -1 with 0 and is
    // false.
    return !d->showingLocal && !d->request && d->total > d->rows.size();
}

bool RomListModel::isShowingLocal() const
{
    return d->showingLocal;
}

QString RomListModel::errorString() const
{
    return d->errorString;
}

bool RomListModel::authRequired() const
{
    return d->authRequired;
}

void RomListModel::reload()
{
    // This load already uses the latest search term, so a waiting debounce would only repeat it.
    d->searchDebounce.stop();
    if (d->request)
        d->request->abort();
    // Late signals of the old request now fail the comparison in the handlers set up by
    // requestPage().
    d->request = nullptr;
    const bool wasLoading = d->loading;
    d->loading = false;

    beginResetModel();
    d->rows.clear();
    d->ids.clear();
    d->total = -1;
    endResetModel();
    emit countChanged();
    emit totalChanged();

    if (!d->errorString.isEmpty()) {
        d->errorString.clear();
        emit errorStringChanged();
    }
    if (d->authRequired) {
        d->authRequired = false;
        emit authRequiredChanged();
    }
    const bool local = d->wantsLocal();
    if (local != d->showingLocal) {
        d->showingLocal = local;
        emit showingLocalChanged();
    }
    // An aborted request with none to replace it is no longer loading.
    if (wasLoading)
        emit loadingChanged();

    if (local)
        loadFromLocalLibrary();
    else
        requestPage(0);
}

void RomListModel::requestMore()
{
    if (canLoadMore())
        requestPage(int(d->rows.size()));
}

// Sends one request and ties its outcome to this model. Either collection id takes precedence over
// the platform.
void RomListModel::requestPage(int offset)
{
    if (!d->client)
        return;
    const bool collection = d->collectionId >= 0 || !d->virtualCollectionId.isEmpty();
    RommRequest *request = nullptr;
    if (collection) {
        request = d->client->getRomsSorted(QString(), false, d->pageSize, offset, d->collectionId,
                                           d->virtualCollectionId, false);
    } else {
        // AllPlatformsId is a marker of the platform list and goes to the client as -1.
        const qint64 platform =
            d->platformId == PlatformListModel::AllPlatformsId ? -1 : d->platformId;
        request = d->client->getRoms(platform, d->searchTerm, d->pageSize, offset, true);
    }
    if (!request)
        return;
    d->request = request;
    if (!d->loading) {
        d->loading = true;
        emit loadingChanged();
        emit canLoadMoreChanged();
    }
    connect(request, &RommRequest::finished, this, [this, request](const QByteArray &body) {
        // Compares identity because a reload may have replaced this request before its answer is
        // delivered.
        if (request == d->request)
            pageArrived(body);
    });
    connect(request, &RommRequest::failed, this,
            [this, request](int httpStatus, const QString &error) {
                if (request == d->request)
                    pageFailed(httpStatus, error);
            });
}

void RomListModel::pageArrived(const QByteArray &body)
{
    // Read before the request is cleared, because pageFailed() still needs the status if the body
    // does not parse.
    const int status = d->request ? d->request->httpStatus() : 200;
    d->request = nullptr;
    QString error;
    const RommRomPage page = parseRomPage(body, &error);
    if (!error.isEmpty()) {
        // A 200 that is no page (a proxy's sign-in page, say) is a failure, not an empty library.
        pageFailed(status, error);
        return;
    }
    d->loading = false;

    QList<RommRom> kept;
    for (const RommRom &rom : page.items) {
        // If a game is added ahead of the loaded ones between two requests, the page at offset 100
        // starts with the game already shown as row 99. Skipping known ids keeps it from appearing
        // twice.
        if (!d->ids.contains(rom.id))
            kept.append(rom);
    }
    // beginInsertRows() needs a last row no smaller than the first, so a page with nothing new
    // must not announce rows.
    if (!kept.isEmpty()) {
        const int first = int(d->rows.size());
        beginInsertRows({}, first, first + int(kept.size()) - 1);
        for (RommRom &rom : kept) {
            d->ids.insert(rom.id);
            d->rows.append(std::move(rom));
        }
        endInsertRows();
        emit countChanged();
    }
    if (d->total != page.total) {
        d->total = page.total;
        emit totalChanged();
    }
    // A short page is taken as the last. With pages of 100 and a server total of 250, a third page
    // of 50 games with one already shown gives 249 rows, so the total drops to 249. Otherwise
    // canLoadMore() would stay true with nothing left to fetch.
    if (page.items.size() < d->pageSize && d->total > d->rows.size()) {
        d->total = int(d->rows.size());
        emit totalChanged();
    }
    emit loadingChanged();
    emit canLoadMoreChanged();
    if (d->reachability)
        d->reachability->reportReachable();
}

// Serves both the request's failed signal and a body that pageArrived() could not parse; the
// latter, with status 200, does not count as an auth failure.
void RomListModel::pageFailed(int httpStatus, const QString &error)
{
    d->request = nullptr;
    d->loading = false;
    // Guarded, though a handler should delete the model with deleteLater().
    const QPointer<RomListModel> alive(this);
    emit loadingChanged();
    if (!alive)
        return;
    d->errorString = error;
    emit errorStringChanged();
    if (!alive)
        return;
    const bool auth = httpStatus == 401 || httpStatus == 403;
    if (auth != d->authRequired) {
        d->authRequired = auth;
        emit authRequiredChanged();
        if (!alive)
            return;
    }
    emit requestFailed(httpStatus, error);
    if (!alive)
        return;
    // The report can lead straight into reload() through the slots of setReachability(), which may
    // fill the rows from the library before the test below.
    if (RommClient::serverAway(httpStatus) && d->reachability)
        d->reachability->reportUnreachable();
    if (!alive)
        return;
    // Only an empty list falls back. If the third page of 100 fails, the 200 server games stay
    // rather than being replaced by the library.
    if (d->rows.isEmpty() && d->localLibrary && d->localLibrary->count() > 0) {
        d->showingLocal = true;
        emit showingLocalChanged();
        loadFromLocalLibrary();
    }
    emit canLoadMoreChanged();
}

// Replaces the rows with the library's games in one step, without a request. Only the search term
// filters them, matched anywhere in the shown name regardless of case; platform and collection are
// not applied.
void RomListModel::loadFromLocalLibrary()
{
    if (!d->localLibrary)
        return;
    QList<RommRom> games = d->localLibrary->roms();
    if (!d->searchTerm.isEmpty()) {
        games.removeIf([this](const RommRom &rom) {
            return !shownName(rom).contains(d->searchTerm, Qt::CaseInsensitive);
        });
    }
    beginResetModel();
    d->rows = std::move(games);
    d->ids.clear();
    for (const RommRom &rom : std::as_const(d->rows))
        d->ids.insert(rom.id);
    d->total = int(d->rows.size());
    endResetModel();
    emit countChanged();
    emit totalChanged();
    emit canLoadMoreChanged();
}

} // namespace Zarvo
