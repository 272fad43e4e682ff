/*
 * Answers start-up requests at once, so that code waiting for a callback can go on: a failed start
 * with the stored reason, then a registered script.
 */
#include "webview/WebViewBackendStub.h"
#include "support/LogCategories.h"

#include <QDebug>

namespace Zarvo {

WebViewBackendStub::WebViewBackendStub(QString reason)
    : m_reason(std::move(reason))
{
}

void WebViewBackendStub::initialize(QWindow *, const QString &, const QString &)
{
    qCWarning(zarvoWebView).noquote() << "WebViewBackendStub:" << m_reason;
    if (onReady)
        onReady(false, m_reason);
}

void WebViewBackendStub::addDocumentStartScript(const QString &)
{
    if (onScriptReady)
        onScriptReady();
}

void WebViewBackendStub::requestCookies(const QUrl &,
                                        std::function<void(QList<QNetworkCookie>)> callback)
{
    // An empty list still completes the request.
    if (callback)
        callback({});
}

} // namespace Zarvo
