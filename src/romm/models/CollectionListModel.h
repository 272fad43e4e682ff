/*
 * Declares a flat, read-only list model for QML that loads itself: setting client or
 * includeVirtual queues a reload, and the rows then change in one reset. The loading flag spans
 * the requests, while errorString and requestFailed speak for the user's own collections and stay
 * silent about the virtual ones.
 */
#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Zarvo {

// Enough for the pointers here; Q_MOC_INCLUDE gives the generated meta-object code the full type.
class RommClient;

/// The user's collections and, with includeVirtual, the server's virtual ones, joined into one
/// list without the collections that hold no games. Published once both answers are in.
/// GUI thread only.
class CollectionListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("romm/client/RommClient.h")
    Q_PROPERTY(Zarvo::RommClient *client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(bool includeVirtual READ includeVirtual WRITE setIncludeVirtual NOTIFY
                   includeVirtualChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    // A new role needs a case in data() and a name in roleNames() before QML can read it.
    enum Roles {
        CollectionIdRole = Qt::UserRole + 1,
        VirtualIdRole,
        NameRole,
        RomCountRole,
        CoverFileRole,
        IsVirtualRole,
    };
    Q_ENUM(Roles)

    explicit CollectionListModel(QObject *parent = nullptr);
    // Defined in the .cpp, where Private is complete, as unique_ptr needs for deleting it.
    ~CollectionListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    RommClient *client() const;
    void setClient(RommClient *client);
    bool includeVirtual() const;
    void setIncludeVirtual(bool include);
    bool isLoading() const;
    QString errorString() const;

    Q_INVOKABLE QVariantMap get(int row) const;
    Q_INVOKABLE void reload();

signals:
    void clientChanged();
    void includeVirtualChanged();
    void countChanged();
    void loadingChanged();
    void errorStringChanged();
    // Also emitted when an answer arrived but could not be parsed, with that answer's HTTP status.
    void requestFailed(int httpStatus, const QString &error);

private:
    struct Private;
    std::unique_ptr<Private> d;

    void attachSession();
    void fetchOwn();
    void fetchVirtual();
    void publish();
};

} // namespace Zarvo
