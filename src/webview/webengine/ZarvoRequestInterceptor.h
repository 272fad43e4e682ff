#pragma once

#include <QWebEngineUrlRequestInterceptor>

#include <atomic>

namespace Zarvo {

// Keeps the page's own in-browser player from loading, and optionally asks for small covers.
class ZarvoRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    /// `isPlayerAsset` says which addresses to block; none are when it is null.
    ZarvoRequestInterceptor(bool coverSmall, bool (*isPlayerAsset)(const QString &),
                            QObject *parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    const bool m_coverSmall;
    bool (*const m_isPlayerAsset)(const QString &);
    std::atomic<int> m_coverRewrites{0};
};

} // namespace Zarvo
