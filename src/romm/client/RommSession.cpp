#include "romm/client/RommSession.h"

#include "romm/client/CredentialReach.h"
#include "romm/client/RommRequest.h"
#include "support/Files.h"
#include "support/LogCategories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

QByteArray userAgent()
{
    return u"Zarvo/%1 (libretro frontend)"_s.arg(QCoreApplication::applicationVersion()).toUtf8();
}

constexpr auto kCsrfCookie = "romm_csrftoken";

} // namespace

struct RommSession::Private
{
    QUrl baseUrl;
    QString apiToken;
    QString csrfToken;
    QNetworkAccessManager *nam = nullptr;
    bool hadCookies = false;
    bool authLostReported = false;
    QString persistPath;
    quint64 epoch = 0;
    /// Where the credentials in memory were given or restored; empty when none were.
    QUrl credentialBase;
    /// The address is that of credentialBase in the clear: the credentials stay in memory but
    /// go nowhere, their cookies in heldJar (a child of the session) rather than the manager's.
    bool heldBack = false;
    QNetworkCookieJar *heldJar = nullptr;
    int transferTimeout = RommRequest::kDefaultTransferTimeoutMs;

    bool hasCredentials() const
    {
        return !apiToken.isEmpty() || hadCookies || !csrfToken.isEmpty();
    }
};

RommSession::RommSession(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->nam = new QNetworkAccessManager(this);
    d->nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

RommSession::~RommSession() = default;

QUrl RommSession::baseUrl() const
{
    return d->baseUrl;
}

QString RommSession::persistPath() const
{
    return d->persistPath;
}

QString RommSession::apiToken() const
{
    return d->heldBack ? QString() : d->apiToken;
}

QNetworkAccessManager *RommSession::networkManager() const
{
    return d->nam;
}

quint64 RommSession::credentialsEpoch() const
{
    return d->epoch;
}

bool RommSession::isAuthenticated() const
{
    return !d->heldBack && (!d->apiToken.isEmpty() || d->hadCookies);
}

bool RommSession::canWrite() const
{
    if (d->heldBack)
        return false;
    if (!d->apiToken.isEmpty())
        return true;
    return isAuthenticated() && (!csrfTokenFromJar().isEmpty() || !d->csrfToken.isEmpty());
}

QString RommSession::csrfTokenFromJar() const
{
    if (d->baseUrl.isEmpty())
        return {};
    const QList<QNetworkCookie> cookies = d->nam->cookieJar()->cookiesForUrl(d->baseUrl);
    for (const QNetworkCookie &cookie : cookies) {
        if (cookie.name() == kCsrfCookie)
            return QString::fromUtf8(cookie.value());
    }
    return {};
}

void RommSession::emitChanges(bool wasAuthenticated, bool couldWrite)
{
    if (wasAuthenticated != isAuthenticated())
        emit authenticatedChanged();
    if (couldWrite != canWrite())
        emit canWriteChanged();
}

void RommSession::setBaseUrl(const QUrl &url)
{
    QUrl cleaned = url;
    QString path = cleaned.path(QUrl::FullyDecoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    cleaned.setPath(path, QUrl::DecodedMode);
    if (cleaned == d->baseUrl)
        return;
    const bool wasAuthenticated = isAuthenticated();
    const bool couldWrite = canWrite();
    d->baseUrl = cleaned;
    d->authLostReported = false;
    ++d->epoch;
    if (d->credentialBase.isEmpty() && d->hasCredentials())
        d->credentialBase = cleaned; // given before any address: they are this one's
    if (!d->credentialBase.isEmpty()) {
        switch (credentialReach(d->credentialBase, cleaned)) {
        case CredentialReach::Same:
            releaseHeldCredentials();
            break;
        case CredentialReach::Downgraded:
            holdBackCredentials();
            break;
        case CredentialReach::Elsewhere:
            // Signed out for the new address only: the session file keeps the sign-in for the
            // server it belongs to, and restores it when the address names that server again.
            dropCredentials();
            break;
        }
    }
    emit baseUrlChanged();
    emitChanges(wasAuthenticated, couldWrite);
    if (!d->persistPath.isEmpty() && !isAuthenticated() && !d->heldBack)
        load();
}

void RommSession::holdBackCredentials()
{
    if (d->heldBack)
        return;
    d->heldBack = true;
    d->heldJar = d->nam->cookieJar();
    // The manager deletes a jar it replaces when it is the jar's parent.
    d->heldJar->setParent(this);
    d->nam->setCookieJar(new QNetworkCookieJar(d->nam));
    qCWarning(zarvoRommClient).noquote()
        << "RommSession: holding back the credentials of" << d->credentialBase.toDisplayString()
        << "while the address is" << d->baseUrl.toDisplayString() << "without encryption";
}

void RommSession::releaseHeldCredentials()
{
    if (!d->heldBack)
        return;
    d->heldBack = false;
    d->nam->setCookieJar(d->heldJar);
    d->heldJar = nullptr;
}

void RommSession::dropCredentials()
{
    d->apiToken.clear();
    d->csrfToken.clear();
    d->hadCookies = false;
    d->credentialBase.clear();
    d->heldBack = false;
    delete d->heldJar;
    d->heldJar = nullptr;
    d->nam->setCookieJar(new QNetworkCookieJar(d->nam));
}

void RommSession::setPersistPath(const QString &path)
{
    if (path == d->persistPath)
        return;
    d->persistPath = path;
    emit persistPathChanged();
    if (!path.isEmpty())
        load();
}

void RommSession::setApiToken(const QString &token)
{
    if (token == d->apiToken)
        return;
    const bool wasAuthenticated = isAuthenticated();
    const bool couldWrite = canWrite();
    // What was held back belongs to the encrypted address; the new token to this one.
    if (d->heldBack)
        dropCredentials();
    if (d->credentialBase.isEmpty())
        d->credentialBase = d->baseUrl;
    d->apiToken = token;
    d->authLostReported = false;
    ++d->epoch;
    save();
    emitChanges(wasAuthenticated, couldWrite);
}

void RommSession::installCookies(const QList<QNetworkCookie> &cookies)
{
    // A cookie that names the base host as its domain would become a domain cookie, and live on
    // beside the host cookie the server sends to replace it; the stale copy would then keep
    // supplying an old CSRF token. As a host cookie it is replaced in place.
    const QString host = d->baseUrl.host();
    QList<QNetworkCookie> filed;
    filed.reserve(cookies.size());
    for (QNetworkCookie cookie : cookies) {
        QString domain = cookie.domain();
        if (domain.startsWith(u'.'))
            domain.remove(0, 1);
        if (domain.compare(host, Qt::CaseInsensitive) == 0)
            cookie.setDomain(QString());
        filed.append(cookie);
    }
    d->nam->cookieJar()->setCookiesFromUrl(filed, d->baseUrl);
}

void RommSession::setCookiesFromWebView(const QList<QNetworkCookie> &cookies)
{
    const bool wasAuthenticated = isAuthenticated();
    const bool couldWrite = canWrite();
    if (d->heldBack)
        dropCredentials();
    d->credentialBase = d->baseUrl;
    d->nam->setCookieJar(new QNetworkCookieJar(d->nam));
    installCookies(cookies);
    d->csrfToken.clear();
    for (const QNetworkCookie &cookie : cookies) {
        if (cookie.name() == kCsrfCookie) {
            d->csrfToken = QString::fromUtf8(cookie.value());
            break;
        }
    }
    d->hadCookies = !cookies.isEmpty();
    ++d->epoch;
    save();
    if (d->hadCookies) {
        d->authLostReported = false;
        refreshCsrfToken();
    }
    emitChanges(wasAuthenticated, couldWrite);
}

void RommSession::clearCredentials()
{
    const bool wasAuthenticated = isAuthenticated();
    const bool couldWrite = canWrite();
    dropCredentials();
    ++d->epoch;
    if (!d->persistPath.isEmpty())
        QFile::remove(d->persistPath);
    emitChanges(wasAuthenticated, couldWrite);
}

void RommSession::refreshCsrfToken()
{
    // A token the server in the clear hands out would replace the one held back.
    if (d->baseUrl.isEmpty() || d->heldBack)
        return;
    QNetworkRequest request(resolve(u"/api/heartbeat"_s));
    request.setRawHeader("User-Agent", userAgent());
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    // A server that takes the heartbeat and never answers would otherwise hold a connection
    // for good, and the manager has only a few for each server.
    request.setTransferTimeout(d->transferTimeout);
    QNetworkReply *reply = d->nam->get(request);
    // The jar gives the host's cookies to every port of it: a redirect is followed only where
    // the credentials may go.
    connect(reply, &QNetworkReply::redirected, reply, [this, reply](const QUrl &target) {
        if (credentialReach(d->baseUrl, target) == CredentialReach::Same)
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    const quint64 epoch = d->epoch;
    connect(reply, &QNetworkReply::finished, this, [this, reply, epoch] {
        reply->deleteLater();
        // Taken after the reply's cookies are filed, which announce their own change: one change
        // of canWrite is told once. What changed while the heartbeat ran was told by its setter.
        takeCookiesFrom(reply, epoch);
        const bool couldWrite = canWrite();
        const QString token = csrfTokenFromJar();
        qCInfo(zarvoRommClient) << "RommSession: CSRF token"
                                << (token.isEmpty() ? "still unavailable" : "acquired");
        if (!token.isEmpty() && !d->heldBack)
            d->csrfToken = token;
        if (couldWrite != canWrite())
            emit canWriteChanged();
    });
}

void RommSession::takeCookiesFrom(const QNetworkReply *reply, quint64 epoch)
{
    if (epoch != d->epoch)
        return;
    const auto cookies =
        reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
    if (cookies.isEmpty())
        return;
    const bool couldWrite = canWrite();
    d->nam->cookieJar()->setCookiesFromUrl(cookies, reply->url());
    if (couldWrite != canWrite())
        emit canWriteChanged();
}

QUrl RommSession::resolve(const QString &path, const QueryItems &query) const
{
    QUrl url = d->baseUrl;
    const QString tail = path.startsWith(u'/') ? path : u'/' + path;
    url.setPath(d->baseUrl.path(QUrl::FullyDecoded) + tail, QUrl::DecodedMode);
    if (query.isEmpty())
        return url;
    // Encoded here rather than by the URL: it would leave "+" bare, which the server reads as a
    // blank, and take "%" followed by two digits as already encoded.
    QByteArray text;
    for (const auto &[key, value] : query) {
        if (value.isEmpty())
            continue;
        if (!text.isEmpty())
            text += '&';
        text += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    url.setQuery(text.isEmpty() ? QString() : QString::fromLatin1(text), QUrl::StrictMode);
    return url;
}

void RommSession::applyTo(QNetworkRequest &request) const
{
    request.setRawHeader("User-Agent", userAgent());
    request.setRawHeader("Accept", "application/json");
    if (d->heldBack)
        return;
    if (!d->apiToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + d->apiToken.toUtf8());
    QString csrf = csrfTokenFromJar();
    if (csrf.isEmpty())
        csrf = d->csrfToken;
    if (!csrf.isEmpty())
        request.setRawHeader("x-csrftoken", csrf.toUtf8());
}

void RommSession::setTransferTimeout(int milliseconds)
{
    if (milliseconds > 0)
        d->transferTimeout = milliseconds;
}

void RommSession::notifyHttpStatus(int status)
{
    if (status == 403 && isAuthenticated() && !canWrite()) {
        qCWarning(zarvoRommClient,
                  "RommSession: write rejected with 403 and no CSRF token available; treating as "
                  "not-yet-writable rather than a lost session");
        refreshCsrfToken();
        return;
    }
    if (status == 401 || status == 403) {
        if (d->authLostReported)
            return;
        d->authLostReported = true;
        // Without credentials in use the refusal says nothing of those in the session file,
        // which may be kept back for another address.
        if (status == 401 && isAuthenticated())
            clearCredentials();
        qCWarning(zarvoRommClient).nospace()
            << "RommSession: server rejected credentials (HTTP " << status << ')';
        emit authenticationLost();
        return;
    }
    if (status >= 200 && status <= 299)
        d->authLostReported = false;
}

void RommSession::save() const
{
    if (d->persistPath.isEmpty())
        return;
    // Nothing was given for this address: the file may hold the sign-in of another server.
    if (d->credentialBase.isEmpty() && !d->hasCredentials())
        return;
    // Held back, the credentials are still those of the encrypted address, and filed under it.
    const QUrl address = d->heldBack ? d->credentialBase : d->baseUrl;
    const QNetworkCookieJar *jar = d->heldBack ? d->heldJar : d->nam->cookieJar();
    QJsonArray cookies;
    if (!address.isEmpty()) {
        const QList<QNetworkCookie> held = jar->cookiesForUrl(address);
        for (const QNetworkCookie &cookie : held)
            cookies.append(QString::fromUtf8(cookie.toRawForm(QNetworkCookie::Full)));
    }
    const QJsonObject o{
        {u"apiToken"_s, d->apiToken},
        {u"baseUrl"_s, address.toString()},
        {u"cookies"_s, cookies},
        {u"version"_s, 1},
    };
    QString error;
    if (!replaceFile(d->persistPath, QJsonDocument(o).toJson(QJsonDocument::Compact), &error,
                     kOwnerOnly))
        qCWarning(zarvoRommClient) << "RommSession: could not write" << d->persistPath << error;
}

bool RommSession::load()
{
    if (d->persistPath.isEmpty())
        return false;
    QFile file(d->persistPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    const QUrl stored(o.value(u"baseUrl"_s).toString());
    // Held back, the session keeps the encrypted address's credentials apart from any others.
    if (d->baseUrl.isEmpty() || d->heldBack)
        return false;
    const CredentialReach reach = credentialReach(stored, d->baseUrl);
    if (reach == CredentialReach::Elsewhere)
        return false;
    // Credentials given to an encrypted address never go out in the clear. The file stays, for
    // when the address is encrypted again.
    if (reach == CredentialReach::Downgraded) {
        qCWarning(zarvoRommClient).noquote()
            << "RommSession: not restoring the credentials stored for" << stored.toDisplayString()
            << "over" << d->baseUrl.toDisplayString();
        return false;
    }

    const bool wasAuthenticated = isAuthenticated();
    const bool couldWrite = canWrite();
    ++d->epoch;
    if (d->credentialBase.isEmpty())
        d->credentialBase = stored;
    const QString token = o.value(u"apiToken"_s).toString();
    if (!token.isEmpty())
        d->apiToken = token;
    QList<QNetworkCookie> cookies;
    const QJsonArray raw = o.value(u"cookies"_s).toArray();
    for (const QJsonValue &value : raw)
        cookies += QNetworkCookie::parseCookies(value.toString().toUtf8());
    if (!cookies.isEmpty()) {
        installCookies(cookies);
        d->hadCookies = true;
        for (const QNetworkCookie &cookie : std::as_const(cookies)) {
            if (cookie.name() == kCsrfCookie)
                d->csrfToken = QString::fromUtf8(cookie.value());
        }
    }
    emitChanges(wasAuthenticated, couldWrite);
    return isAuthenticated();
}

} // namespace Zarvo
