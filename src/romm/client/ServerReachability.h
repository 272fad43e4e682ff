#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Zarvo {

class RommClient;

/// Whether the RomM server answers: checkNow() sends one heartbeat with a time limit, any request
/// of the client that finds the server away (RommClient::serverAway: no answer, or its proxy's
/// 502, 503 or 504) counts as the server gone, and other parts report what they saw. Before any
/// verdict the server counts as online. GUI thread only.
class ServerReachability : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("romm/client/RommClient.h")
    Q_PROPERTY(Zarvo::RommClient *client READ client WRITE setClient NOTIFY clientChanged)
    Q_PROPERTY(bool online READ isOnline NOTIFY onlineChanged)
    Q_PROPERTY(bool checked READ isChecked NOTIFY checkedChanged)
    Q_PROPERTY(bool checking READ isChecking NOTIFY checkingChanged)
    Q_PROPERTY(int timeoutMs READ timeoutMs WRITE setTimeoutMs NOTIFY timeoutMsChanged)
    Q_PROPERTY(QString serverVersion READ serverVersion NOTIFY serverVersionChanged)

public:
    explicit ServerReachability(QObject *parent = nullptr);
    ~ServerReachability() override;

    RommClient *client() const;
    void setClient(RommClient *client);
    bool isOnline() const;
    bool isChecked() const;
    bool isChecking() const;
    int timeoutMs() const;
    void setTimeoutMs(int ms);
    QString serverVersion() const;

    Q_INVOKABLE void checkNow();
    Q_INVOKABLE void reportUnreachable();
    Q_INVOKABLE void reportReachable();

signals:
    void clientChanged();
    void onlineChanged();
    void checkedChanged();
    void checkingChanged();
    void timeoutMsChanged();
    void serverVersionChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;

    void report(bool online);
    void endProbe();
};

} // namespace Zarvo
