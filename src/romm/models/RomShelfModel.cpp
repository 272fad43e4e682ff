/*
 * Keeps one sorted list of server games in step with its settings. A changed setting is stored,
 * announced and followed by the start of a zero-interval timer, whose timeout runs reload().
 * reload() aborts the running request, sends a new one from offset 0 and marks it current. Its
 * answer replaces all rows, while fail() empties them and publishes the error. A change in the
 * local library only refreshes the downloaded flag and sends no request.
 */
#include "romm/models/RomShelfModel.h"

#include "romm/client/RommClient.h"
#include "romm/content/LocalLibrary.h"
#include "romm/models/CoverCache.h"
#include "romm/models/ListModelPlumbing.h"

#include <QPointer>
#include <QTimer>

namespace Zarvo {

// gameRoleData() gets this model's role numbers unchanged, so both enums must agree from the first
// role to the sixth.
static_assert(RomShelfModel::RomIdRole == int(GameRole::RomId)
              && RomShelfModel::DownloadedRole == int(GameRole::Downloaded));

struct RomShelfModel::Private
{
    QPointer<RommClient> client;
    QPointer<RommSession> session;
    QPointer<CoverCache> coverCache;
    QPointer<LocalLibrary> localLibrary;
    QPointer<RommRequest> request;
    QList<RommRom> rows;
    QString orderBy;
    bool descending = true;
    bool playedOnly = false;
    qint64 collectionId = -1;
    QString virtualCollectionId;
    int limit = 30;
    bool loading = false;
    QString errorString;
    // Collects refreshes: starting it again before it fires still gives one timeout.
    QTimer pending;
};

RomShelfModel::RomShelfModel(QObject *parent)
    : QAbstractListModel(parent)
    , d(std::make_unique<Private>())
{
    d->pending.setSingleShot(true);
    // With interval 0 the timeout comes once control is back in the event loop. Setting orderBy,
    // descending and limit in one function therefore gives one reload that sees all three values.
    d->pending.setInterval(0);
    connect(&d->pending, &QTimer::timeout, this, &RomShelfModel::reload);
}

RomShelfModel::~RomShelfModel()
{
    if (d->request)
        d->request->abort();
}

int RomShelfModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(d->rows.size());
}

QHash<int, QByteArray> RomShelfModel::roleNames() const
{
    return gameRoleNames();
}

QVariant RomShelfModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= d->rows.size())
        return {};
    return gameRoleData(d->rows[index.row()], role, d->coverCache, d->localLibrary);
}

QVariantMap RomShelfModel::get(int row) const
{
    return rowAsMap(*this, row);
}

RommRom RomShelfModel::romAt(int row) const
{
    return row >= 0 && row < d->rows.size() ? d->rows[row] : RommRom();
}

RommClient *RomShelfModel::client() const
{
    return d->client;
}

void RomShelfModel::setClient(RommClient *client)
{
    if (d->client == client)
        return;
    followClient(this, d->client, d->session, client, d->pending);
    emit clientChanged();
    d->pending.start();
}

void RomShelfModel::attachSession()
{
    followSession(this, d->session, d->client, d->pending);
}

CoverCache *RomShelfModel::coverCache() const
{
    return d->coverCache;
}

void RomShelfModel::setCoverCache(CoverCache *cache)
{
    if (followCovers(this, d->coverCache, cache, d->rows))
        emit coverCacheChanged();
}

LocalLibrary *RomShelfModel::localLibrary() const
{
    return d->localLibrary;
}

void RomShelfModel::setLocalLibrary(LocalLibrary *library)
{
    if (d->localLibrary == library)
        return;
    if (d->localLibrary)
        disconnect(d->localLibrary, nullptr, this, nullptr);
    d->localLibrary = library;
    if (library) {
        // Which games are on the device does not alter which ones the server lists, so the rows
        // stay and just one role is announced.
        connect(library, &LocalLibrary::changed, this, [this] {
            if (!d->rows.isEmpty())
                emit dataChanged(index(0), index(int(d->rows.size()) - 1), {DownloadedRole});
        });
    }
    emit localLibraryChanged();
}

namespace {

// Stores a changed value, announces it and asks for a refresh; an equal value changes nothing.
template <typename T>
void change(RomShelfModel *model, T &member, const T &value, void (RomShelfModel::*signal)(),
            QTimer &pending)
{
    // Without this test, writing the same value again would cause a needless request.
    if (value == member)
        return;
    member = value;
    // The value is stored first, so a handler reading the property sees the new one.
    emit(model->*signal)();
    pending.start();
}

} // namespace

void RomShelfModel::setOrderBy(const QString &column)
{
    change(this, d->orderBy, column, &RomShelfModel::orderByChanged, d->pending);
}

void RomShelfModel::setDescending(bool descending)
{
    change(this, d->descending, descending, &RomShelfModel::descendingChanged, d->pending);
}

void RomShelfModel::setPlayedOnly(bool playedOnly)
{
    change(this, d->playedOnly, playedOnly, &RomShelfModel::playedOnlyChanged, d->pending);
}

void RomShelfModel::setCollectionId(qlonglong id)
{
    change(this, d->collectionId, qint64(id), &RomShelfModel::collectionIdChanged, d->pending);
}

void RomShelfModel::setVirtualCollectionId(const QString &id)
{
    change(this, d->virtualCollectionId, id, &RomShelfModel::virtualCollectionIdChanged,
           d->pending);
}

void RomShelfModel::setLimit(int limit)
{
    // Handled apart from change() because values below 1 must be refused: setting 0 leaves a limit
    // of 30 in force.
    if (limit < 1 || limit == d->limit)
        return;
    d->limit = limit;
    emit limitChanged();
    d->pending.start();
}

QString RomShelfModel::orderBy() const
{
    return d->orderBy;
}

bool RomShelfModel::descending() const
{
    return d->descending;
}

bool RomShelfModel::playedOnly() const
{
    return d->playedOnly;
}

qlonglong RomShelfModel::collectionId() const
{
    return d->collectionId;
}

QString RomShelfModel::virtualCollectionId() const
{
    return d->virtualCollectionId;
}

int RomShelfModel::limit() const
{
    return d->limit;
}

bool RomShelfModel::isLoading() const
{
    return d->loading;
}

QString RomShelfModel::errorString() const
{
    return d->errorString;
}

void RomShelfModel::setLoading(bool loading)
{
    // Stays quiet when the value is already right, as when one load takes over from another still
    // marked as loading.
    if (loading == d->loading)
        return;
    d->loading = loading;
    emit loadingChanged();
}

// Runs from the timer or by a direct call. It leaves the rows and the error text alone itself; the
// outcome of the new request replaces them.
void RomShelfModel::reload()
{
    // A refresh already due is covered by this load.
    d->pending.stop();
    if (d->request)
        d->request->abort();
    d->request = nullptr;
    RommRequest *request =
        d->client ? d->client->getRomsSorted(d->orderBy, d->descending, d->limit, 0,
                                             d->collectionId, d->virtualCollectionId, d->playedOnly)
                  : nullptr;
    if (!request) {
        // An aborted load with none to replace it is no longer loading.
        setLoading(false);
        return;
    }
    d->request = request;
    setLoading(true);
    connect(request, &RommRequest::finished, this, [this, request](const QByteArray &body) {
        // An answer to a replaced request may belong to older settings, so it is dropped.
        if (request != d->request)
            return;
        d->request = nullptr;
        QString error;
        RommRomPage page = parseRomPage(body, &error);
        if (!error.isEmpty()) {
            // A 200 that is no page (a proxy's sign-in page, say) is a failure, not an empty shelf.
            fail(request->httpStatus(), error);
            return;
        }
        // A reset rather than row inserts, since the new list may differ from the old one in both
        // order and content.
        beginResetModel();
        d->rows = std::move(page.items);
        endResetModel();
        // A page that parses is what ends an earlier error; starting a new load does not.
        if (!d->errorString.isEmpty()) {
            d->errorString.clear();
            emit errorStringChanged();
        }
        emit countChanged();
        d->loading = false;
        emit loadingChanged();
    });
    connect(request, &RommRequest::failed, this,
            [this, request](int httpStatus, const QString &error) {
                if (request != d->request)
                    return;
                d->request = nullptr;
                fail(httpStatus, error);
            });
}

// Ends a load with an empty shelf and an error. Loading and error are both stored before the first
// signal, so a handler of loadingChanged already reads the new text.
void RomShelfModel::fail(int httpStatus, const QString &error)
{
    d->loading = false;
    d->errorString = error;
    // Guarded, though a handler should delete the model with deleteLater().
    const QPointer<RomShelfModel> alive(this);
    emit loadingChanged();
    // An already empty shelf needs no reset and no countChanged.
    if (alive && !d->rows.isEmpty()) {
        beginResetModel();
        d->rows.clear();
        endResetModel();
        if (alive)
            emit countChanged();
    }
    if (alive)
        emit errorStringChanged();
    // Comes last, when rows, loading and error text already show the failure.
    if (alive)
        emit requestFailed(httpStatus, error);
}

} // namespace Zarvo
