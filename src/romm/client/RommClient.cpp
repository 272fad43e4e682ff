#include "romm/client/RommClient.h"
#include "support/LogCategories.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Holds no cookie at all. Qt adds the jar's cookies to a redirected request even when the first
// one asked for none, so requests to other hosts get a manager whose jar cannot leak the session.
class NoCookies : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

} // namespace

struct RommClient::Private
{
    QPointer<RommSession> session;
    QNetworkAccessManager *external = nullptr; ///< for other hosts; created when first needed
    int transferTimeout = RommRequest::kDefaultTransferTimeoutMs;
};

RommClient::RommClient(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

RommClient::~RommClient() = default;

RommSession *RommClient::session() const
{
    return d->session;
}

void RommClient::setSession(RommSession *session)
{
    if (d->session == session)
        return;
    d->session = session;
    if (session)
        session->setTransferTimeout(d->transferTimeout);
    emit sessionChanged();
}

int RommClient::transferTimeout() const
{
    return d->transferTimeout;
}

void RommClient::setTransferTimeout(int milliseconds)
{
    if (milliseconds < 1 || milliseconds == d->transferTimeout)
        return;
    d->transferTimeout = milliseconds;
    if (d->session)
        d->session->setTransferTimeout(milliseconds);
    emit transferTimeoutChanged();
}

bool RommClient::serverAway(int httpStatus)
{
    // A status of 0 means no answer at all. Any other answer, an error page too, is the server's
    // own, except these: the proxy or tunnel in front of the server tells that nothing is behind.
    static constexpr std::array kBehindAProxy{502, 503, 504};
    return httpStatus == 0 || std::ranges::find(kBehindAProxy, httpStatus) != kBehindAProxy.end();
}

RommRequest *RommClient::adopt(RommRequest *request, Reach reach)
{
    request->setTransferTimeout(d->transferTimeout);
    if (reach == Reach::Server) {
        connect(request, &RommRequest::failed, this, [this](int httpStatus, const QString &error) {
            if (serverAway(httpStatus))
                emit serverUnreachable(error);
        });
    }
    return request;
}

namespace {

QNetworkRequest serverRequest(const RommSession &session, const QUrl &url)
{
    QNetworkRequest request(url);
    session.applyTo(request);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    // Cookies are filed by the request itself, and only while its credentials are current.
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    return request;
}

// A request needs a session to sign it and an address with a server in it.
bool canSend(const RommSession *session, const QUrl &url)
{
    if (!session) {
        qCWarning(zarvoRommClient, "RommClient: no session configured");
        return false;
    }
    return url.isValid() && !url.host().isEmpty();
}

} // namespace

RommRequest *RommClient::get(const QUrl &url, QIODevice *sink, qint64 resumeFrom)
{
    if (!canSend(d->session, url))
        return nullptr;
    QNetworkRequest request = serverRequest(*d->session, url);
    if (resumeFrom > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(resumeFrom) + '-');
    QNetworkReply *reply = d->session->networkManager()->get(request);
    return adopt(new RommRequest(reply, d->session, sink, this));
}

RommRequest *RommClient::post(const QUrl &url, const QByteArray &body)
{
    if (!canSend(d->session, url))
        return nullptr;
    QNetworkRequest request = serverRequest(*d->session, url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    QNetworkReply *reply = d->session->networkManager()->post(request, body);
    return adopt(new RommRequest(reply, d->session, nullptr, this));
}

RommRequest *RommClient::downloadExternal(const QUrl &url, QIODevice *sink)
{
    if (!d->session || !url.isValid() || url.host().isEmpty())
        return nullptr;
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "Zarvo");
    request.setRawHeader("Accept", "image/*");
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (!d->external) {
        d->external = new QNetworkAccessManager(this);
        d->external->setCookieJar(new NoCookies(d->external));
        d->external->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    QNetworkReply *reply = d->external->get(request);
    return adopt(new RommRequest(reply, d->session, sink, this, RommRequest::Destination::External),
                 Reach::Elsewhere);
}

} // namespace Zarvo
