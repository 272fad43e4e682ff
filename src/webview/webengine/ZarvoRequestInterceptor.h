#pragma once

#include <QWebEngineUrlRequestInterceptor>

#include <atomic>

namespace Zarvo {

// Keeps the page's own in-browser player from loading, and optionally asks for small covers.
class ZarvoRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    ZarvoRequestInterceptor(bool coverSmall, QObject *parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    const bool m_coverSmall;
    std::atomic<int> m_coverRewrites{0};
};

} // namespace Zarvo
