#include "webview/webengine/ZarvoRequestInterceptor.h"

#include "support/LogCategories.h"
#include "webview/webengine/WebViewExperiments.h"

#include <QDebug>
#include <QMutexLocker>

namespace Zarvo {

namespace {

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host()
        && a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

/// Where a request for the device platform's icon at `url` goes: the same path and query on
/// `localServer`. An empty answer blocks it, since no other server has the icon to give.
QUrl devicePlatformIconAddress(const QUrl &url, const QUrl &localServer)
{
    if (!localServer.isValid() || localServer.isEmpty())
        return {};
    if (sameOrigin(url, localServer))
        return url;
    QUrl moved = localServer;
    moved.setPath(url.path(QUrl::FullyEncoded), QUrl::StrictMode);
    moved.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return moved;
}

} // namespace

ZarvoRequestInterceptor::ZarvoRequestInterceptor(bool coverSmall,
                                                 const WebViewBackendServices &services,
                                                 QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
    , m_coverSmall(coverSmall)
    , m_services(services)
{
}

void ZarvoRequestInterceptor::setLocalServer(const QUrl &address)
{
    const QMutexLocker lock(&m_localServerLock);
    m_localServer = address;
}

QUrl ZarvoRequestInterceptor::localServer() const
{
    const QMutexLocker lock(&m_localServerLock);
    return m_localServer;
}

void ZarvoRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    if (m_services.isInPagePlayerAsset && m_services.isInPagePlayerAsset(url.toString())) {
        qCInfo(zarvoWebView).noquote()
            << "WebViewBackendWebEngine: blocked in-page player asset" << url.toString();
        info.block(true);
        return;
    }
    // The page draws the device's platform like the server's own, and would ask the server for
    // an icon it has never had, from pictures and style sheets alike.
    if (m_services.isDevicePlatformIcon && m_services.isDevicePlatformIcon(url.path())) {
        const QUrl own = devicePlatformIconAddress(url, localServer());
        if (own.isEmpty()) {
            qCInfo(zarvoWebView).noquote()
                << "WebViewBackendWebEngine: blocked the device platform's icon with no loopback "
                   "server known"
                << url.toString();
            info.block(true);
        } else if (own != url) {
            info.redirect(own);
        }
        return;
    }
    if (!m_coverSmall)
        return;
    const QUrl small = WebViewExperiments::coverDowngradeUrl(url);
    if (!small.isValid() || small.isEmpty())
        return;
    const int count = m_coverRewrites.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count == 1 || count % 100 == 0)
        qCInfo(zarvoWebView).noquote() << "WebViewBackendWebEngine: downgraded" << count
                                       << "cover request(s) to the small variant";
    info.redirect(small);
}

} // namespace Zarvo
