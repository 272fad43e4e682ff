/*
 * Keeps the signed-in user in step with a client and its session. A new client, session, address
 * or set of credentials starts a zero-length timer, which runs one refresh() from the event loop.
 * The answer replaces the user, the error text and the loading state together, before any signal
 * goes out. The request in flight is remembered, so that an answer from one that was replaced is
 * ignored.
 */
#include "romm/client/CurrentUser.h"

#include "romm/client/RommClient.h"
#include "romm/client/RommRecords.h"
#include "support/LogCategories.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace Zarvo {

struct CurrentUser::Private
{
    QPointer<RommClient> client;
    // Kept apart from the client's own pointer: when sessionChanged arrives the client already
    // holds the new session, and the old one still has to be disconnected.
    QPointer<RommSession> session; ///< the one whose signals are connected
    QPointer<RommRequest> request;
    RommUser user;
    bool loading = false;
    QString errorString;
    QTimer pending;
};

CurrentUser::CurrentUser(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // Changes that come in the same turn of the event loop restart the timer and end in a single
    // fetch, for example a new address followed by new credentials.
    d->pending.setSingleShot(true);
    d->pending.setInterval(0);
    connect(&d->pending, &QTimer::timeout, this, &CurrentUser::refresh);
}

// The request is a child of the client, not of this object, so without the abort it would run on
// after this object is gone.
CurrentUser::~CurrentUser()
{
    if (d->request)
        d->request->abort();
}

RommClient *CurrentUser::client() const
{
    return d->client;
}

QString CurrentUser::username() const
{
    return d->user.username;
}

QString CurrentUser::role() const
{
    return d->user.role;
}

// The same test parseUser uses for its error: an id of 0 or more, or a name, is enough.
bool CurrentUser::isKnown() const
{
    return d->user.id >= 0 || !d->user.username.isEmpty();
}

bool CurrentUser::isLoading() const
{
    return d->loading;
}

QString CurrentUser::errorString() const
{
    return d->errorString;
}

void CurrentUser::setClient(RommClient *client)
{
    if (d->client == client)
        return;
    if (d->client)
        disconnect(d->client, nullptr, this, nullptr);
    letGoOfSession();
    d->client = client;
    if (client) {
        connect(client, &RommClient::sessionChanged, this, &CurrentUser::attachSession);
        // sessionChanged tells only of later changes, so the session the client already has is
        // attached here.
        attachSession();
    }
    emit clientChanged();
    d->pending.start();
}

void CurrentUser::attachSession()
{
    // The old session is let go too: its later sign-outs say nothing about the new one.
    letGoOfSession();
    d->session = d->client ? d->client->session() : nullptr;
    if (!d->session)
        return;
    connect(d->session, &RommSession::baseUrlChanged, &d->pending, qOverload<>(&QTimer::start));
    connect(d->session, &RommSession::authenticatedChanged, this, &CurrentUser::credentialsChanged);
    d->pending.start();
}

void CurrentUser::letGoOfSession()
{
    // Its address changes reach the pending timer directly, so that is let go of as well.
    if (d->session) {
        disconnect(d->session, nullptr, this, nullptr);
        disconnect(d->session, nullptr, &d->pending, nullptr);
    }
    d->session = nullptr;
}

void CurrentUser::credentialsChanged()
{
    if (d->client && d->client->session() && !d->client->session()->isAuthenticated()) {
        d->user = RommUser();
        emit changed();
        return;
    }
    d->pending.start();
}

void CurrentUser::setLoading(bool loading)
{
    if (d->loading == loading)
        return;
    d->loading = loading;
    emit loadingChanged();
}

void CurrentUser::dropRequest()
{
    if (d->request)
        d->request->abort();
    d->request = nullptr;
}

void CurrentUser::refresh()
{
    // A direct call also serves the fetch that was waiting, which would otherwise run a second
    // time.
    d->pending.stop();
    dropRequest();
    RommRequest *request = d->client ? d->client->getCurrentUser() : nullptr;
    if (!request) {
        if (!d->client)
            qCWarning(zarvoRommClient)
                << "CurrentUser: no RomM client, so there is no user to fetch";
        // An aborted fetch with nothing to replace it is no longer loading.
        setLoading(false);
        return;
    }
    d->request = request;
    setLoading(true);
    connect(request, &RommRequest::finished, this, [this, request](const QByteArray &body) {
        // A request replaced by a newer refresh(), or dropped by logout(), no longer matches and
        // must not touch the state.
        if (request != d->request)
            return;
        d->request = nullptr;
        // Set directly and not through setLoading(), whose signal would go out before the user and
        // the error are up to date.
        d->loading = false;
        QString error;
        // A body that is not a JSON object becomes an empty object, which parseUser reports as a
        // user with neither an id nor a username.
        d->user = parseUser(QJsonDocument::fromJson(body).object(), &error);
        d->errorString = isKnown() ? QString() : error;
        emit loadingChanged();
        emit changed();
    });
    connect(request, &RommRequest::failed, this, [this, request](int, const QString &error) {
        if (request != d->request)
            return;
        d->request = nullptr;
        d->user = RommUser();
        d->loading = false;
        d->errorString = error;
        emit loadingChanged();
        emit changed();
    });
}

void CurrentUser::logout()
{
    if (d->client) {
        // Sent before the credentials are cleared, because the request is signed with them when it
        // is made. Its outcome is only logged: the local sign-out below does not wait for the
        // server.
        if (RommRequest *request = d->client->logout()) {
            connect(request, &RommRequest::failed, this, [](int status, const QString &error) {
                qCInfo(zarvoRommClient) << "CurrentUser: server-side logout failed (HTTP" << status
                                        << error << ") -- clearing local credentials anyway";
            });
        }
    }
    // A fetch still in flight would otherwise bring the user back after the sign-out.
    dropRequest();
    d->pending.stop();
    setLoading(false);
    if (d->client && d->client->session())
        d->client->session()->clearCredentials();
    d->user = RommUser();
    d->errorString.clear();
    emit changed();
    emit loggedOut();
}

} // namespace Zarvo
