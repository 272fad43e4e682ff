/*
 * Keeps a running verdict on whether a server answers, fed by its own timed heartbeat, by the
 * client's failure signal and by direct reports. A probe ends in one of three ways: an answer, a
 * failure or the timer running out. Each of them closes the probe with endProbe() first and then
 * passes its verdict to report(), the one place where the online and checked flags change. The
 * stored request pointer tells the current probe from older ones.
 */
#include "romm/client/ServerReachability.h"

#include "romm/client/RommClient.h"
#include "support/LogCategories.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace Zarvo {

struct ServerReachability::Private
{
    // Not owned. The pointer turns null when the client is destroyed, and checkNow() tests for
    // that.
    QPointer<RommClient> client;
    QMetaObject::Connection clientFailures;
    // The probe in progress, or null. The answer handlers compare their own request with it and
    // ignore a mismatch.
    QPointer<RommRequest> request;
    QTimer timeout;
    bool online = true;
    bool checked = false;
    bool checking = false;
    QString serverVersion;
};

namespace {

// A body that is not a JSON object parses to an empty one, so every look-up then gives an empty
// string. The nested form wins: {"SYSTEM":{"VERSION":"4.1"},"version":"3"} gives "4.1".
QString versionIn(const QByteArray &body)
{
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    QString version = o.value("SYSTEM"_L1).toObject().value("VERSION"_L1).toString();
    if (version.isEmpty())
        version = o.value("VERSION"_L1).toString();
    if (version.isEmpty())
        version = o.value("version"_L1).toString();
    return version;
}

} // namespace

ServerReachability::ServerReachability(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->timeout.setSingleShot(true);
    d->timeout.setInterval(4000);
    connect(&d->timeout, &QTimer::timeout, this, [this] {
        if (!d->checking)
            return;
        if (d->request)
            d->request->abort();
        d->request = nullptr;
        qCInfo(zarvoRommClient) << "ServerReachability: no answer within" << d->timeout.interval()
                                << "ms";
        endProbe();
        reportUnreachable();
    });
}

ServerReachability::~ServerReachability()
{
    if (d->request)
        d->request->abort();
}

RommClient *ServerReachability::client() const
{
    return d->client;
}

void ServerReachability::setClient(RommClient *client)
{
    if (d->client == client)
        return;
    // Cuts only the failure signal of the previous client. With no earlier connection the handle
    // is empty and this does nothing.
    disconnect(d->clientFailures);
    d->client = client;
    // A game's look-up, an upload or a download that finds nobody there is as good as a probe,
    // and comes while nothing else would look.
    if (client) {
        d->clientFailures =
            connect(client, &RommClient::serverUnreachable, this, [this](const QString &error) {
                // Logs only on the change from online to offline, so a run of failing requests
                // writes one line. The report below runs each time.
                if (d->online)
                    qCInfo(zarvoRommClient).noquote()
                        << "ServerReachability: a request found no server -" << error;
                reportUnreachable();
            });
    }
    emit clientChanged();
}

bool ServerReachability::isOnline() const
{
    return d->online;
}

bool ServerReachability::isChecked() const
{
    return d->checked;
}

bool ServerReachability::isChecking() const
{
    return d->checking;
}

int ServerReachability::timeoutMs() const
{
    return d->timeout.interval();
}

void ServerReachability::setTimeoutMs(int ms)
{
    if (ms < 1 || ms == d->timeout.interval())
        return;
    d->timeout.setInterval(ms);
    emit timeoutMsChanged();
}

QString ServerReachability::serverVersion() const
{
    return d->serverVersion;
}

void ServerReachability::checkNow()
{
    if (!d->client) {
        qCWarning(zarvoRommClient)
            << "ServerReachability: no RomM client, so there is no server to check";
        return;
    }
    // One probe at a time: a second call while one is running is dropped, not queued.
    if (d->checking)
        return;
    RommRequest *request = d->client->getHeartbeat();
    // Without a request there is nothing to wait for, so the verdict is given at once and the
    // checking flag never goes up.
    if (!request) {
        reportUnreachable();
        return;
    }
    d->request = request;
    d->checking = true;
    emit checkingChanged();
    d->timeout.start();
    connect(request, &RommRequest::finished, this, [this, request](const QByteArray &body) {
        // The timeout clears the stored request, so an answer that comes in after it cannot
        // overturn the verdict already given.
        if (request != d->request)
            return;
        const QString version = versionIn(body);
        // Only a successful answer touches the version: a failed probe keeps the last one, while
        // an answer that names none empties it.
        if (version != d->serverVersion) {
            d->serverVersion = version;
            emit serverVersionChanged();
        }
        // Cleared before endProbe(), whose signal may lead a slot to call checkNow() again;
        // clearing afterwards would wipe out the new probe's request.
        d->request = nullptr;
        endProbe();
        reportReachable();
    });
    connect(request, &RommRequest::failed, this,
            [this, request](int httpStatus, const QString &error) {
                if (request != d->request)
                    return;
                d->request = nullptr;
                endProbe();
                // An HTTP error still proves that something answered: a 404 counts as online, a
                // 503 as away.
                if (!RommClient::serverAway(httpStatus)) {
                    qCInfo(zarvoRommClient)
                        << "ServerReachability: reachable, but replied HTTP" << httpStatus;
                    reportReachable();
                } else {
                    qCInfo(zarvoRommClient) << "ServerReachability: unreachable -" << error;
                    reportUnreachable();
                }
            });
}

void ServerReachability::endProbe()
{
    d->timeout.stop();
    d->checking = false;
    emit checkingChanged();
}

void ServerReachability::reportReachable()
{
    report(true);
}

void ServerReachability::reportUnreachable()
{
    report(false);
}

void ServerReachability::report(bool online)
{
    // The checked flag is never lowered again, so checkedChanged goes out once at most. Both flags
    // are set before either signal, so slots see a consistent pair. As online starts out true, a
    // first good verdict emits checkedChanged alone, and a first bad one emits onlineChanged
    // before it.
    const bool first = !d->checked;
    d->checked = true;
    if (d->online != online) {
        d->online = online;
        emit onlineChanged();
    }
    if (first)
        emit checkedChanged();
}

} // namespace Zarvo
