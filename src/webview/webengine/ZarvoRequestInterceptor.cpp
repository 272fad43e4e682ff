#include "webview/webengine/ZarvoRequestInterceptor.h"

#include "support/LogCategories.h"
#include "webview/webengine/WebViewExperiments.h"

#include <QDebug>

namespace Zarvo {

ZarvoRequestInterceptor::ZarvoRequestInterceptor(bool coverSmall,
                                                 bool (*isPlayerAsset)(const QString &),
                                                 QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
    , m_coverSmall(coverSmall)
    , m_isPlayerAsset(isPlayerAsset)
{
}

void ZarvoRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    if (m_isPlayerAsset && m_isPlayerAsset(url.toString())) {
        qCInfo(zarvoWebView).noquote()
            << "WebViewBackendWebEngine: blocked in-page player asset" << url.toString();
        info.block(true);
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
