#pragma once

#include "webview/IWebViewBackend.h"
#include "webview/WebViewBackendLibrary.h"

#include <QObject>

namespace Zarvo {

// The backend over Qt WebEngine Quick: a persistent browser profile, a request interceptor, the web
// channel with the page-facing host object, and the QML view, created in the container item. It
// lives in a library of its own, with the browser engine, which the controller opens when it starts
// the web view. GUI thread only.
class WebViewBackendWebEngine : public QObject, public IWebViewBackend
{
    Q_OBJECT

public:
    explicit WebViewBackendWebEngine(const WebViewBackendServices &services,
                                     QObject *parent = nullptr);
    ~WebViewBackendWebEngine() override;

    void initialize(QWindow *hostWindow, const QString &userDataDir,
                    const QString &userAgentSuffix) override;
    void shutdown() override;
    [[nodiscard]] bool isReady() const override;
    [[nodiscard]] bool needsNativeHostWindow() const override { return false; }
    void setContainerItem(QQuickItem *item) override;
    void navigate(const QUrl &url) override;
    void reload() override;
    void goBack() override;
    [[nodiscard]] QUrl currentUrl() const override;
    void setBounds(const QRect &logicalRect, double dpr) override;
    void setVisible(bool visible) override;
    void focusContent() override;
    void suspend() override;
    void resume() override;
    void setAudioMuted(bool muted) override;
    void setLocalServer(const QUrl &address) override;
    void addDocumentStartScript(const QString &javaScript) override;
    void postJsonToPage(const QString &json) override;
    void executeScript(const QString &javaScript) override;
    void requestCookies(const QUrl &url,
                        std::function<void(QList<QNetworkCookie>)> callback) override;
    [[nodiscard]] QList<QNetworkCookie> removedCookies() const override;

    /// The text that delivers one host message to the page's dispatcher.
    [[nodiscard]] static QString dispatchScript(const QString &json);
    /// Whether `cookie` is sent to `host` (RFC 6265 domain matching).
    [[nodiscard]] static bool cookieAppliesTo(const QNetworkCookie &cookie, const QString &host);

    Q_INVOKABLE bool shouldBlockNavigation(const QUrl &url);
    Q_INVOKABLE bool shouldBlockDownload(const QUrl &url);
    Q_INVOKABLE void reportUrl(const QUrl &url);
    Q_INVOKABLE void reportLoad(const QUrl &url, bool ok, const QString &errorString,
                                int errorCode);
    Q_INVOKABLE void reportRenderProcessGone(int status, int exitCode);

private:
    void createViewIfPossible();
    void installScripts();
    void trackCookies();
    void freeze(int attempt);
    void reportScriptsReady();

    struct Private;
    Private *d;
};

} // namespace Zarvo
