#pragma once

#include <QNetworkCookie>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace Zarvo {

/// Everything needed to talk to one RomM server: its address, the user's credentials (an API
/// token, or the web interface's cookies), the CSRF token that cookie sessions need for writes,
/// and the one network manager every request goes through. Keeps the credentials across runs in
/// an owner-only session file. GUI thread only.
class RommSession : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl baseUrl READ baseUrl WRITE setBaseUrl NOTIFY baseUrlChanged)
    Q_PROPERTY(bool authenticated READ isAuthenticated NOTIFY authenticatedChanged)
    Q_PROPERTY(bool canWrite READ canWrite NOTIFY canWriteChanged)
    Q_PROPERTY(QString persistPath READ persistPath WRITE setPersistPath NOTIFY persistPathChanged)

public:
    using QueryItems = QList<std::pair<QString, QString>>;

    explicit RommSession(QObject *parent = nullptr);
    ~RommSession() override;

    QUrl baseUrl() const;
    void setBaseUrl(const QUrl &url);
    QString persistPath() const;
    void setPersistPath(const QString &path);

    bool isAuthenticated() const;
    bool canWrite() const;
    QString apiToken() const;
    QNetworkAccessManager *networkManager() const;

    Q_INVOKABLE void save() const;
    Q_INVOKABLE bool load();
    Q_INVOKABLE void setApiToken(const QString &token);
    Q_INVOKABLE void clearCredentials();
    Q_INVOKABLE void refreshCsrfToken();

    /// `path` below the base address; pairs with an empty value are left out.
    QUrl resolve(const QString &path, const QueryItems &query = {}) const;
    /// Stamps User-Agent, Accept, Authorization and x-csrftoken. Cookies are left to the jar.
    void applyTo(QNetworkRequest &request) const;
    void notifyHttpStatus(int status);
    /// How long the session's own requests (the CSRF heartbeat) may go without a byte; the
    /// client that signs requests with this session sets it to its own.
    void setTransferTimeout(int milliseconds);
    void setCookiesFromWebView(const QList<QNetworkCookie> &cookies);

    /// Changes whenever the credentials or the address do. A request remembers the value it was
    /// sent under: an answer to older credentials must neither sign the user out nor back in.
    quint64 credentialsEpoch() const;
    /// Files the cookies an answer sets, when it was sent under the current credentials. Requests
    /// save their cookies through here rather than through the jar directly.
    void takeCookiesFrom(const QNetworkReply *reply, quint64 epoch);

signals:
    void baseUrlChanged();
    void persistPathChanged();
    void authenticatedChanged();
    void canWriteChanged();
    void authenticationLost();

private:
    struct Private;
    std::unique_ptr<Private> d;

    QString csrfTokenFromJar() const;
    void installCookies(const QList<QNetworkCookie> &cookies);
    void holdBackCredentials();
    void releaseHeldCredentials();
    /// Forgets the credentials in memory; the session file stays.
    void dropCredentials();
    void emitChanges(bool wasAuthenticated, bool couldWrite);
};

} // namespace Zarvo
