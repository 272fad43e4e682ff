/*
 * Declares a list model for QML: writable properties choose what to load, read-only ones report
 * progress, and rows are read through roles or get(). A new platform or collection reloads by
 * itself, so reload() serves to fetch the same selection again. The state lives in Private,
 * defined in the source file, so the service classes need only forward declarations here.
 */
#pragma once

#include "romm/client/RommRecords.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Zarvo {

// Q_MOC_INCLUDE below gives the generated meta-object code the full types behind these pointer
// properties.
class CoverCache;
class LocalLibrary;
class RommClient;
class ServerReachability;

/// The games of one platform, collection or virtual collection, narrowed by a search, fetched a
/// page at a time and extended by requestMore(). Shows the on-device catalogue instead when the
/// server is unreachable, the on-device platform is chosen, there is no client, or the first page
/// fails while the device holds games. GUI thread only.
class RomListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("romm/client/RommClient.h")
    Q_MOC_INCLUDE("romm/client/ServerReachability.h")
    Q_MOC_INCLUDE("romm/content/LocalLibrary.h")
    Q_MOC_INCLUDE("romm/models/CoverCache.h")
    Q_PROPERTY(Zarvo::RommClient *client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(
        Zarvo::CoverCache *coverCache READ coverCache WRITE setCoverCache NOTIFY coverCacheChanged)
    Q_PROPERTY(Zarvo::LocalLibrary *localLibrary READ localLibrary WRITE setLocalLibrary NOTIFY
                   localLibraryChanged)
    Q_PROPERTY(Zarvo::ServerReachability *reachability READ reachability WRITE setReachability
                   NOTIFY reachabilityChanged)
    Q_PROPERTY(qlonglong platformId READ platformId WRITE setPlatformId NOTIFY platformIdChanged)
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(
        qlonglong collectionId READ collectionId WRITE setCollectionId NOTIFY collectionIdChanged)
    Q_PROPERTY(QString virtualCollectionId READ virtualCollectionId WRITE setVirtualCollectionId
                   NOTIFY virtualCollectionIdChanged)
    Q_PROPERTY(int pageSize READ pageSize WRITE setPageSize NOTIFY pageSizeChanged)
    Q_PROPERTY(int searchDebounceMs READ searchDebounceMs WRITE setSearchDebounceMs NOTIFY
                   searchDebounceMsChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(int total READ total NOTIFY totalChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(bool canLoadMore READ canLoadMore NOTIFY canLoadMoreChanged)
    Q_PROPERTY(bool showingLocal READ isShowingLocal NOTIFY showingLocalChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(bool authRequired READ authRequired NOTIFY authRequiredChanged)

public:
    // The first six match GameRole in order and are answered by shared code; SizeBytesRole and
    // SummaryRole are this model's own and must stay behind them.
    enum Roles {
        RomIdRole = Qt::UserRole + 1,
        NameRole,
        PlatformNameRole,
        PlatformSlugRole,
        CoverFileRole,
        DownloadedRole,
        SizeBytesRole,
        SummaryRole,
    };
    Q_ENUM(Roles)

    explicit RomListModel(QObject *parent = nullptr);
    // Defined in the source file, where Private is complete, as unique_ptr needs in order to
    // delete it.
    ~RomListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    RommClient *client() const;
    // Setting a client drops the connections to the old one and reloads; null switches to the
    // on-device games.
    void setClient(RommClient *client);
    CoverCache *coverCache() const;
    void setCoverCache(CoverCache *cache);
    LocalLibrary *localLibrary() const;
    void setLocalLibrary(LocalLibrary *library);
    ServerReachability *reachability() const;
    void setReachability(ServerReachability *reachability);
    qlonglong platformId() const;
    void setPlatformId(qlonglong id);
    QString searchTerm() const;
    // Announced at once but loaded only after searchDebounceMs without a further change.
    void setSearchTerm(const QString &term);
    qlonglong collectionId() const;
    void setCollectionId(qlonglong id);
    QString virtualCollectionId() const;
    void setVirtualCollectionId(const QString &id);
    int pageSize() const;
    void setPageSize(int size);
    int searchDebounceMs() const;
    void setSearchDebounceMs(int ms);
    // Games the current selection holds in all, as opposed to the loaded count; -1 while unknown.
    int total() const;
    bool isLoading() const;
    bool canLoadMore() const;
    // Also true after a failed first page fell back to the library, even with a client set and no
    // offline verdict.
    bool isShowingLocal() const;
    // A reload empties it and a failed page sets it.
    QString errorString() const;
    // True after a failure with status 401 or 403; a failure with another status or a reload
    // clears it.
    bool authRequired() const;

    Q_INVOKABLE QVariantMap get(int row) const;
    Q_INVOKABLE int indexOfRom(qlonglong romId) const;
    // Does nothing while a request runs, while on-device games are shown or when all rows are
    // loaded, so a view may call it repeatedly while scrolling.
    Q_INVOKABLE void requestMore();
    Q_INVOKABLE void reload();
    // An out-of-range row gives a default-constructed RommRom.
    RommRom romAt(int row) const;

signals:
    void clientChanged();
    void coverCacheChanged();
    void localLibraryChanged();
    void reachabilityChanged();
    void platformIdChanged();
    void searchTermChanged();
    void collectionIdChanged();
    void virtualCollectionIdChanged();
    void pageSizeChanged();
    void searchDebounceMsChanged();
    void countChanged();
    void totalChanged();
    void loadingChanged();
    void canLoadMoreChanged();
    void showingLocalChanged();
    void errorStringChanged();
    void authRequiredChanged();
    // Emitted after errorString and authRequired are stored and announced.
    void requestFailed(int httpStatus, const QString &error);

private:
    struct Private;
    std::unique_ptr<Private> d;

    // The offset counts games, not pages.
    void requestPage(int offset);
    void loadFromLocalLibrary();
    void pageArrived(const QByteArray &body);
    void pageFailed(int httpStatus, const QString &error);
};

} // namespace Zarvo
