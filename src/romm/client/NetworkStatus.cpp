/*
 * Turns the system's reachability reports into a single online flag. The constructor takes the
 * first reading and subscribes to later ones, which follow() passes on only when the flag flips.
 * An override from the host ends that for the rest of the object's life.
 */
#include "romm/client/NetworkStatus.h"
#include "support/LogCategories.h"

#include <QNetworkInformation>

namespace Zarvo {

struct NetworkStatus::Private
{
    bool known = false;
    bool online = true;
    bool overridden = false;
};

NetworkStatus::NetworkStatus(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    // instance() is null until a backend has been loaded, so the load comes first.
    QNetworkInformation *info =
        QNetworkInformation::loadDefaultBackend() ? QNetworkInformation::instance() : nullptr;
    d->known = info != nullptr;
    if (!info) {
        d->online = decideOnline(false, 0);
        qCInfo(zarvoRommClient, "network: no connectivity backend; assuming there is a network");
        return;
    }
    d->online = decideOnline(true, int(info->reachability()));
    qCInfo(zarvoRommClient, "network: %s at startup", d->online ? "online" : "offline");
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) { follow(int(reachability)); });
}

NetworkStatus::~NetworkStatus() = default;

bool NetworkStatus::isOnline() const
{
    return d->online;
}

bool NetworkStatus::isKnown() const
{
    return d->known;
}

bool NetworkStatus::decideOnline(bool haveBackend, int reachability)
{
    return !haveBackend || reachability != int(QNetworkInformation::Reachability::Disconnected);
}

// Steps between reachable states, such as Local to Online, leave the flag as it is and emit
// nothing.
void NetworkStatus::follow(int reachability)
{
    if (d->overridden)
        return;
    const bool online = decideOnline(true, reachability);
    if (online == d->online)
        return;
    d->online = online;
    qCInfo(zarvoRommClient, "network: now %s", online ? "online" : "offline");
    emit onlineChanged();
}

void NetworkStatus::setOnlineOverride(bool online)
{
    // Set before the comparison, so that an override equal to the current answer still shuts out
    // later reports.
    d->overridden = true;
    if (online == d->online)
        return;
    d->online = online;
    emit onlineChanged();
}

} // namespace Zarvo
