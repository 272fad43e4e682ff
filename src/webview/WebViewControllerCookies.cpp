/*
 * Brings the browser's cookies into the RomM session. refreshSessionCookies asks the backend,
 * whose answer comes back through a callback into adoptCookies; that merges it with the cookies in
 * the session's jar and hands the result over if it differs from the last one. The last hand-over
 * is kept in d->adoptedCookies, which a sign-out empties.
 */
#include "romm/client/RommSession.h"
#include "support/LogCategories.h"
#include "webview/WebViewControllerPrivate.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>

namespace Zarvo {

namespace {

// Name, domain and path identify a cookie; the value is left out, so a changed value still finds
// its match. The domain is compared in lower case without its leading dot, so ".Host" equals
// "host".
bool sameCookieKey(const QNetworkCookie &a, const QNetworkCookie &b)
{
    const auto domain = [](const QNetworkCookie &cookie) {
        QString name = cookie.domain().toLower();
        return name.startsWith(u'.') ? name.mid(1) : name;
    };
    return a.name() == b.name() && domain(a) == domain(b) && a.path() == b.path();
}

bool containsKey(const QList<QNetworkCookie> &list, const QNetworkCookie &cookie)
{
    return std::any_of(list.cbegin(), list.cend(),
                       [&](const QNetworkCookie &other) { return sameCookieKey(other, cookie); });
}

} // namespace

RommSession *WebViewController::session() const
{
    return d->session;
}

void WebViewController::setSession(RommSession *session)
{
    if (session == d->session)
        return;
    // The handler below reads d->session and not its sender, so a replaced session must no longer
    // be able to trigger it.
    disconnect(d->sessionAuth);
    d->session = session;
    if (session) {
        d->sessionAuth = connect(session, &RommSession::authenticatedChanged, this, [this] {
            // After a sign-out the same browser cookies must be handed over again.
            if (d->session && !d->session->isAuthenticated())
                d->adoptedCookies.clear();
        });
    }
    emit sessionChanged();
}

QUrl WebViewController::sessionAddress() const
{
    return d->session ? d->session->baseUrl() : QUrl();
}

void WebViewController::refreshSessionCookies()
{
    if (!d->backend || !d->session)
        return;
    QUrl address = d->session->baseUrl();
    if (address.isEmpty())
        address = d->url;
    if (address.isEmpty())
        return;
    // The answer may arrive after the controller or the session is gone, so both are checked again
    // in the callback.
    QPointer<WebViewController> self(this);
    d->backend->requestCookies(address, [self](QList<QNetworkCookie> answer) {
        if (!self || !self->d->session)
            return;
        self->adoptCookies(std::move(answer));
    });
}

void WebViewController::adoptCookies(QList<QNetworkCookie> answer)
{
    RommSession *session = d->session;
    // After a restart the browser reports none of the cookies it stored, although it still
    // sends them: the session's restored cookies stand until the browser sets or removes them.
    if (QNetworkCookieJar *jar =
            session->networkManager() ? session->networkManager()->cookieJar() : nullptr) {
        const QList<QNetworkCookie> removed = d->backend->removedCookies();
        // With A, B and C held, A in the answer and B in the removed list, A keeps the answer's
        // value, B is dropped and C is added.
        for (const QNetworkCookie &held : jar->cookiesForUrl(session->baseUrl())) {
            if (!containsKey(answer, held) && !containsKey(removed, held))
                answer.append(held);
        }
    }
    if (answer.isEmpty() && !d->adoptedCookies.isEmpty()) {
        qCWarning(zarvoWebView)
            << "WebViewController: ignoring an empty cookie read; the browser answering "
               "with nothing is not a sign-out";
        return;
    }
    // The lists are compared in order and with values. A first read that is empty ends here as
    // well, since two empty lists are equal.
    if (answer == d->adoptedCookies)
        return;
    d->adoptedCookies = answer;
    session->setCookiesFromWebView(answer);
    emit sessionCookiesUpdated(int(answer.size()));
}

} // namespace Zarvo
