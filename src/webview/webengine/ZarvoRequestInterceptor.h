#pragma once

#include "webview/WebViewBackendLibrary.h"

#include <QMutex>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

#include <atomic>

namespace Zarvo {

// Sees every request of the page: keeps the page's own in-browser player from loading, takes the
// device platform's icon from the library's loopback server, and optionally asks for small covers.
// Made on the GUI thread; the engine may call it on another one.
class ZarvoRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    /// Of `services`, a null decision leaves its requests alone.
    ZarvoRequestInterceptor(bool coverSmall, const WebViewBackendServices &services,
                            QObject *parent = nullptr);

    /// Where the device's own files are; with none, the request for its icon is blocked.
    void setLocalServer(const QUrl &address);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    [[nodiscard]] QUrl localServer() const;

    const bool m_coverSmall;
    const WebViewBackendServices m_services;
    mutable QMutex m_localServerLock;
    QUrl m_localServer;
    std::atomic<int> m_coverRewrites{0};
};

} // namespace Zarvo
