#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QRect>
#include <QString>
#include <QUrl>

#include <functional>

class QQuickItem;
class QWindow;

namespace Zarvo {

// A browser engine as the web view controller drives it. The backend reports back through the
// callbacks, which the controller fills in before `initialize`; they may be called from inside
// any operation, so a callback must not destroy the backend. GUI thread only.
class IWebViewBackend
{
public:
    virtual ~IWebViewBackend() = default;

    virtual void initialize(QWindow *hostWindow, const QString &userDataDir,
                            const QString &userAgentSuffix) = 0;
    virtual void shutdown() = 0;
    [[nodiscard]] virtual bool isReady() const = 0;
    [[nodiscard]] virtual bool needsNativeHostWindow() const { return true; }
    virtual void setContainerItem(QQuickItem *item) { Q_UNUSED(item) }
    virtual void navigate(const QUrl &url) = 0;
    virtual void reload() = 0;
    virtual void goBack() = 0;
    [[nodiscard]] virtual QUrl currentUrl() const = 0;
    virtual void setBounds(const QRect &logicalRect, double dpr) = 0;
    virtual void setVisible(bool visible) = 0;
    virtual void focusContent() {}
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual void setAudioMuted(bool muted) { Q_UNUSED(muted) }
    /// The library's loopback server, which alone has the device's own files; empty when unknown.
    virtual void setLocalServer(const QUrl &address) { Q_UNUSED(address) }
    virtual void addDocumentStartScript(const QString &javaScript) = 0;
    virtual void postJsonToPage(const QString &json) = 0;
    virtual void executeScript(const QString &javaScript) = 0;
    virtual void requestCookies(const QUrl &url,
                                std::function<void(QList<QNetworkCookie>)> callback) = 0;
    /// Cookies the browser removed in this run, so that a hand-over does not bring them back.
    [[nodiscard]] virtual QList<QNetworkCookie> removedCookies() const { return {}; }

    std::function<void(bool, const QString &)> onReady;
    std::function<void()> onScriptReady;
    std::function<void(const QString &)> onMessage;
    std::function<void(const QUrl &, bool *)> onNavigationStarting;
    std::function<void(const QUrl &)> onSourceChanged;
    std::function<void(const QString &)> onPageProblem;
    std::function<void()> onCookiesChanged;
    std::function<void(const QUrl &, bool *)> onDownloadRequested;
};

} // namespace Zarvo
