#pragma once

#include "webview/IWebViewBackend.h"

namespace Zarvo {

// The backend of a disabled web view: it reports that it cannot start, with the reason, and lets
// the controller's start sequence finish. GUI thread only.
class WebViewBackendStub final : public IWebViewBackend
{
public:
    explicit WebViewBackendStub(QString reason);

    void initialize(QWindow *hostWindow, const QString &userDataDir,
                    const QString &userAgentSuffix) override;
    void shutdown() override {}
    [[nodiscard]] bool isReady() const override { return false; }
    void navigate(const QUrl &) override {}
    void reload() override {}
    void goBack() override {}
    [[nodiscard]] QUrl currentUrl() const override { return {}; }
    void setBounds(const QRect &, double) override {}
    void setVisible(bool) override {}
    void suspend() override {}
    void resume() override {}
    void addDocumentStartScript(const QString &javaScript) override;
    void postJsonToPage(const QString &) override {}
    void executeScript(const QString &) override {}
    void requestCookies(const QUrl &url,
                        std::function<void(QList<QNetworkCookie>)> callback) override;

private:
    QString m_reason;
};

} // namespace Zarvo
