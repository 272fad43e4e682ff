#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Zarvo {

class RommClient;

/// Who is signed in to the RomM server: fetched again when the address or the credentials of the
/// client's session change, cleared when the credentials go, and signed out by logout(), which
/// clears the local credentials at once. GUI thread only.
class CurrentUser : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("romm/client/RommClient.h")
    Q_PROPERTY(Zarvo::RommClient *client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(QString username READ username NOTIFY changed)
    Q_PROPERTY(QString role READ role NOTIFY changed)
    Q_PROPERTY(bool known READ isKnown NOTIFY changed)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY changed)

public:
    explicit CurrentUser(QObject *parent = nullptr);
    ~CurrentUser() override;

    RommClient *client() const;
    void setClient(RommClient *client);
    QString username() const;
    QString role() const;
    bool isKnown() const;
    bool isLoading() const;
    QString errorString() const;

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void logout();

signals:
    void clientChanged();
    void changed();
    void loadingChanged();
    void loggedOut();

private:
    struct Private;
    std::unique_ptr<Private> d;

    void attachSession();
    void letGoOfSession();
    void credentialsChanged();
    void dropRequest();
    void setLoading(bool loading);
};

} // namespace Zarvo
