#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Zarvo {

/// Whether the device has a network at all, as the system reports it; without a report it
/// assumes one. The host may force the answer for good. GUI thread only.
class NetworkStatus : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool online READ isOnline NOTIFY onlineChanged)
    Q_PROPERTY(bool known READ isKnown NOTIFY onlineChanged)

public:
    explicit NetworkStatus(QObject *parent = nullptr);
    ~NetworkStatus() override;

    bool isOnline() const;
    /// A connectivity backend is in use.
    bool isKnown() const;
    /// From now on only further overrides change the answer.
    void setOnlineOverride(bool online);

    /// `reachability` is a QNetworkInformation::Reachability; only Disconnected is offline.
    static bool decideOnline(bool haveBackend, int reachability);

signals:
    void onlineChanged();

private:
    struct Private;
    QScopedPointer<Private> d;

    void follow(int reachability);
};

} // namespace Zarvo
