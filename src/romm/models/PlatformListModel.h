#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <limits>
#include <memory>

namespace Zarvo {

class CoverCache;
class LocalLibrary;
class RommClient;

/// The platforms of the native library screen: "All", then the on-device platform when it holds
/// games, then the server's platforms in the server's order, each with an icon from its own
/// CoverCache keyed by platform id. Follows the client's session. GUI thread only.
class PlatformListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("romm/client/RommClient.h")
    Q_MOC_INCLUDE("romm/content/LocalLibrary.h")
    Q_MOC_INCLUDE("romm/models/CoverCache.h")
    Q_PROPERTY(Zarvo::RommClient *client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(Zarvo::LocalLibrary *localLibrary READ localLibrary WRITE setLocalLibrary NOTIFY
                   localLibraryChanged)
    Q_PROPERTY(
        Zarvo::CoverCache *iconCache READ iconCache WRITE setIconCache NOTIFY iconCacheChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(qlonglong allPlatformsId READ allPlatformsId CONSTANT)

public:
    /// The "All" row, and the game list's "no platform filter".
    static constexpr qint64 AllPlatformsId = std::numeric_limits<qint64>::min();

    enum Roles {
        PlatformIdRole = Qt::UserRole + 1,
        NameRole,
        SlugRole,
        RomCountRole,
        IsLocalRole,
        IconPathRole,
    };
    Q_ENUM(Roles)

    explicit PlatformListModel(QObject *parent = nullptr);
    ~PlatformListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    RommClient *client() const;
    void setClient(RommClient *client);
    LocalLibrary *localLibrary() const;
    void setLocalLibrary(LocalLibrary *library);
    CoverCache *iconCache() const;
    void setIconCache(CoverCache *cache);
    bool isLoading() const;
    QString errorString() const;
    static qlonglong allPlatformsId() { return AllPlatformsId; }

    Q_INVOKABLE void reload();
    Q_INVOKABLE int indexOfPlatform(qlonglong platformId) const;
    Q_INVOKABLE qlonglong platformIdAt(int row) const;
    Q_INVOKABLE QString nameAt(int row) const;
    Q_INVOKABLE void reportIconUnreadable(qlonglong platformId);

    /// Server paths of a platform's icon, the SVG first where the image plug-ins read SVG.
    static QStringList iconCandidates(const QString &slug, bool allowSvg);

signals:
    void clientChanged();
    void localLibraryChanged();
    void iconCacheChanged();
    void countChanged();
    void loadingChanged();
    void errorStringChanged();
    void requestFailed(int httpStatus, const QString &error);

private:
    struct Private;
    std::unique_ptr<Private> d;

    void rebuild();
    void attachSession();
};

} // namespace Zarvo
