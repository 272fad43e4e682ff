/*
 * Declares a list of games whose properties describe the query: sort column and direction, played
 * filter, collection and limit. Writing a new value to one of them schedules a refresh, and the
 * result shows in the rows, count, loading and errorString. There is no paging, so limit is the
 * size asked for the whole shelf.
 */
#pragma once

#include "romm/client/RommRecords.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Zarvo {

class CoverCache;
class LocalLibrary;
class RommClient;

/// One shelf of games (recently played, newest, ...): a short sorted list fetched in one request
/// and replaced whole on every load. Reasons to refresh that arrive in one turn of the event loop
/// give one request. Server games only, no offline fallback. GUI thread only.
class RomShelfModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("romm/client/RommClient.h")
    Q_MOC_INCLUDE("romm/content/LocalLibrary.h")
    Q_MOC_INCLUDE("romm/models/CoverCache.h")
    Q_PROPERTY(Zarvo::RommClient *client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(
        Zarvo::CoverCache *coverCache READ coverCache WRITE setCoverCache NOTIFY coverCacheChanged)
    Q_PROPERTY(Zarvo::LocalLibrary *localLibrary READ localLibrary WRITE setLocalLibrary NOTIFY
                   localLibraryChanged)
    Q_PROPERTY(QString orderBy READ orderBy WRITE setOrderBy NOTIFY orderByChanged)
    Q_PROPERTY(bool descending READ descending WRITE setDescending NOTIFY descendingChanged)
    Q_PROPERTY(bool playedOnly READ playedOnly WRITE setPlayedOnly NOTIFY playedOnlyChanged)
    Q_PROPERTY(
        qlonglong collectionId READ collectionId WRITE setCollectionId NOTIFY collectionIdChanged)
    Q_PROPERTY(QString virtualCollectionId READ virtualCollectionId WRITE setVirtualCollectionId
                   NOTIFY virtualCollectionIdChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    // Same numbers as GameRole, in the same order; the source file checks the first and last at
    // compile time.
    enum Roles {
        RomIdRole = Qt::UserRole + 1,
        NameRole,
        PlatformNameRole,
        PlatformSlugRole,
        CoverFileRole,
        DownloadedRole,
    };
    Q_ENUM(Roles)

    explicit RomShelfModel(QObject *parent = nullptr);
    // Needs the complete Private, so its body is in the source file.
    ~RomShelfModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    RommClient *client() const;
    // With a null client a refresh sends nothing and just ends loading.
    void setClient(RommClient *client);
    CoverCache *coverCache() const;
    void setCoverCache(CoverCache *cache);
    LocalLibrary *localLibrary() const;
    // Does not refresh the shelf; later changes in the library update the downloaded flag of the
    // rows in place.
    void setLocalLibrary(LocalLibrary *library);
    QString orderBy() const;
    void setOrderBy(const QString &column);
    bool descending() const;
    void setDescending(bool descending);
    bool playedOnly() const;
    void setPlayedOnly(bool playedOnly);
    qlonglong collectionId() const;
    // Starts at -1, and the value goes to the client as it is.
    void setCollectionId(qlonglong id);
    QString virtualCollectionId() const;
    void setVirtualCollectionId(const QString &id);
    int limit() const;
    // Values below 1 are ignored without a signal.
    void setLimit(int limit);
    bool isLoading() const;
    QString errorString() const;

    Q_INVOKABLE QVariantMap get(int row) const;
    // Loads at once instead of waiting for the event loop, and cancels a refresh that is still
    // waiting.
    Q_INVOKABLE void reload();
    // Gives a default-constructed RommRom for a row out of range.
    RommRom romAt(int row) const;

signals:
    void clientChanged();
    void coverCacheChanged();
    void localLibraryChanged();
    void orderByChanged();
    void descendingChanged();
    void playedOnlyChanged();
    void collectionIdChanged();
    void virtualCollectionIdChanged();
    void limitChanged();
    void countChanged();
    void loadingChanged();
    void errorStringChanged();
    // Follows errorStringChanged, so the error text is already stored.
    void requestFailed(int httpStatus, const QString &error);

private:
    struct Private;
    std::unique_ptr<Private> d;

    void attachSession();
    void setLoading(bool loading);
    // Clears the rows too, so games of an earlier query do not stand beside the error.
    void fail(int httpStatus, const QString &error);
};

} // namespace Zarvo
