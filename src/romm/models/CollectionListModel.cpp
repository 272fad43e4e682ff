/*
 * Loads two collection lists side by side and swaps them into the model in one reset. A change of
 * client or of includeVirtual starts a zero-length timer, whose timeout runs reload(); that drops
 * the requests still running and starts new ones. Both answers end in publish(), which returns
 * early while the other request is out, so the last to arrive builds the rows. The stored request
 * pointers tell what is still awaited, and a handler whose request is no longer the stored one
 * does nothing.
 */
#include "romm/models/CollectionListModel.h"

#include "romm/client/RommClient.h"
#include "romm/client/RommRecords.h"
#include "romm/models/ListModelPlumbing.h"

#include <QPointer>
#include <QTimer>

namespace Zarvo {

struct CollectionListModel::Private
{
    QPointer<RommClient> client;
    QPointer<RommSession> session;
    QPointer<RommRequest> ownRequest;
    QPointer<RommRequest> virtualRequest;
    QList<RommCollection> rows;
    // The answers as parsed, kept apart from rows so that the view keeps its old rows until the
    // load is complete.
    QList<RommCollection> own;
    QList<RommCollection> virtualOnes;
    bool includeVirtual = false;
    bool loading = false;
    QString errorString;
    QTimer pending;
};

CollectionListModel::CollectionListModel(QObject *parent)
    : QAbstractListModel(parent)
    , d(std::make_unique<Private>())
{
    d->pending.setSingleShot(true);
    // Setting client and includeVirtual one after the other ends in a single reload(), once
    // control is back in the event loop.
    d->pending.setInterval(0);
    connect(&d->pending, &QTimer::timeout, this, &CollectionListModel::reload);
}

CollectionListModel::~CollectionListModel()
{
    if (d->ownRequest)
        d->ownRequest->abort();
    if (d->virtualRequest)
        d->virtualRequest->abort();
}

int CollectionListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(d->rows.size());
}

QHash<int, QByteArray> CollectionListModel::roleNames() const
{
    return {
        {CollectionIdRole, "collectionId"},
        {VirtualIdRole, "virtualId"},
        {NameRole, "name"},
        {RomCountRole, "romCount"},
        {CoverFileRole, "coverFile"},
        {IsVirtualRole, "isVirtual"},
    };
}

QVariant CollectionListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= d->rows.size())
        return {};
    const RommCollection &c = d->rows[index.row()];
    switch (role) {
    case CollectionIdRole:
        return qlonglong(c.id);
    case VirtualIdRole:
        return c.stringId;
    case NameRole:
        return c.name;
    case RomCountRole:
        return c.romCount;
    case CoverFileRole:
        // Falls back to the large cover; the result is empty when neither path is set.
        return c.coverPathSmall.isEmpty() ? c.coverPathLarge : c.coverPathSmall;
    case IsVirtualRole:
        // A string id alone marks a collection as virtual, even with the flag unset.
        return c.isVirtual || !c.stringId.isEmpty();
    default:
        return {};
    }
}

QVariantMap CollectionListModel::get(int row) const
{
    return rowAsMap(*this, row);
}

RommClient *CollectionListModel::client() const
{
    return d->client;
}

void CollectionListModel::setClient(RommClient *client)
{
    // A destroyed client reads as null here, so setting null after that emits nothing and queues
    // no reload.
    if (d->client == client)
        return;
    followClient(this, d->client, d->session, client, d->pending);
    emit clientChanged();
    d->pending.start();
}

void CollectionListModel::attachSession()
{
    followSession(this, d->session, d->client, d->pending);
}

bool CollectionListModel::includeVirtual() const
{
    return d->includeVirtual;
}

void CollectionListModel::setIncludeVirtual(bool include)
{
    if (include == d->includeVirtual)
        return;
    d->includeVirtual = include;
    emit includeVirtualChanged();
    // Switching it off needs a reload too: that empties virtualOnes and fetches the own list
    // alone.
    d->pending.start();
}

bool CollectionListModel::isLoading() const
{
    return d->loading;
}

QString CollectionListModel::errorString() const
{
    return d->errorString;
}

void CollectionListModel::reload()
{
    // A direct call takes the place of the queued one, which would otherwise fetch everything a
    // second time.
    d->pending.stop();
    if (d->ownRequest)
        d->ownRequest->abort();
    if (d->virtualRequest)
        d->virtualRequest->abort();
    d->ownRequest = nullptr;
    d->virtualRequest = nullptr;
    // Without a client nothing is cleared or fetched, and the rows shown stay as they are.
    if (d->client) {
        d->own.clear();
        d->virtualOnes.clear();
        fetchOwn();
        if (d->includeVirtual)
            fetchVirtual();
    }
    // An aborted load with none to replace it is no longer loading.
    if (!d->ownRequest && !d->virtualRequest && d->loading) {
        d->loading = false;
        emit loadingChanged();
    }
}

void CollectionListModel::fetchOwn()
{
    RommRequest *request = d->client->getCollections();
    if (!request)
        return;
    d->ownRequest = request;
    if (!d->loading) {
        d->loading = true;
        emit loadingChanged();
    }
    connect(request, &RommRequest::finished, this, [this, request](const QByteArray &body) {
        if (request != d->ownRequest)
            return;
        // Cleared before the signals below, so that publish() counts this list as answered. If a
        // handler of those signals calls reload(), the new request stands here instead and
        // publish() waits for it.
        d->ownRequest = nullptr;
        QString error;
        d->own = parseCollectionList(body, &error);
        // Guarded, though a handler should delete the model with deleteLater().
        const QPointer<CollectionListModel> alive(this);
        if (!error.isEmpty()) {
            // A 200 that is no list (a proxy's sign-in page, say) is a failure, not no collections.
            d->errorString = error;
            emit errorStringChanged();
            if (alive)
                emit requestFailed(request->httpStatus(), error);
        } else if (!d->errorString.isEmpty()) {
            d->errorString.clear();
            emit errorStringChanged();
        }
        if (alive)
            publish();
    });
    connect(request, &RommRequest::failed, this,
            [this, request](int httpStatus, const QString &error) {
                if (request != d->ownRequest)
                    return;
                d->ownRequest = nullptr;
                // The own list is still empty from reload(), so publish() shows the virtual
                // collections alone, or no rows.
                d->errorString = error;
                const QPointer<CollectionListModel> alive(this);
                emit errorStringChanged();
                if (alive)
                    emit requestFailed(httpStatus, error);
                if (alive)
                    publish();
            });
}

void CollectionListModel::fetchVirtual()
{
    RommRequest *request = d->client->getVirtualCollections();
    if (!request)
        return;
    d->virtualRequest = request;
    if (!d->loading) {
        d->loading = true;
        emit loadingChanged();
    }
    connect(request, &RommRequest::finished, this, [this, request](const QByteArray &body) {
        if (request != d->virtualRequest)
            return;
        d->virtualRequest = nullptr;
        // Parsed without asking for an error: an unreadable virtual list is not reported, unlike
        // an unreadable own one.
        d->virtualOnes = parseCollectionList(body);
        publish();
    });
    connect(request, &RommRequest::failed, this, [this, request] {
        if (request != d->virtualRequest)
            return;
        // A failed virtual list leaves errorString as it is and emits no requestFailed; the own
        // collections are still published.
        d->virtualRequest = nullptr;
        publish();
    });
}

void CollectionListModel::publish()
{
    if (d->ownRequest || d->virtualRequest)
        return;
    QList<RommCollection> rows;
    // Own collections come first, in the order received: own ones with 3 and 0 games and a virtual
    // one with 5 give two rows, 3 then 5.
    for (const QList<RommCollection> *list : {&d->own, &d->virtualOnes}) {
        for (const RommCollection &c : *list) {
            if (c.romCount > 0)
                rows.append(c);
        }
    }
    beginResetModel();
    d->rows = std::move(rows);
    endResetModel();
    // Comes after the reset, so a loadingChanged handler already reads the new rows.
    if (d->loading) {
        d->loading = false;
        emit loadingChanged();
    }
    emit countChanged();
}

} // namespace Zarvo
