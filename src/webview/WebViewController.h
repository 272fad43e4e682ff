#pragma once

#include "romm/client/RommSession.h"
#include "webview/BootRecorder.h"

#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QUrl>

namespace Zarvo {

class IWebViewBackend;

// Shows the RomM web interface as the library screen: owns one browser backend, gives it the page
// scripts, turns the page's messages into signals, hides and freezes the page while a game runs,
// and hands the cookies of a sign-in on the page to the session. Messages both ways, play routes
// and downloads count only while the page is on the library's own server. GUI thread only.
class WebViewController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged)
    Q_PROPERTY(bool available READ isAvailable CONSTANT)
    /// Why the page shown did not load, or the browser did not start; empty once a page loads.
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorOccurred)
    Q_PROPERTY(QString logPath READ logPath CONSTANT)
    Q_PROPERTY(QString startupNotice READ startupNotice CONSTANT)
    Q_PROPERTY(qint64 currentRomId READ currentRomId NOTIFY currentRomIdChanged)
    Q_PROPERTY(bool webVisible READ isWebVisible WRITE setWebVisible NOTIFY webVisibleChanged)
    Q_PROPERTY(bool suspended READ isSuspended NOTIFY suspendedChanged)
    Q_PROPERTY(QRect bounds READ bounds WRITE setBounds NOTIFY boundsChanged)
    Q_PROPERTY(
        QQuickWindow *hostWindow READ hostWindow WRITE setHostWindow NOTIFY hostWindowChanged)
    Q_PROPERTY(QQuickItem *containerItem READ containerItem WRITE setContainerItem NOTIFY
                   containerItemChanged)
    Q_PROPERTY(Zarvo::RommSession *session READ session WRITE setSession NOTIFY sessionChanged)
    /// The loopback server (`OfflineRommServer.url`) that gives the device's own files, online too.
    Q_PROPERTY(QUrl localServer READ localServer WRITE setLocalServer NOTIFY localServerChanged)
    Q_PROPERTY(bool recordBoot READ recordBoot WRITE setRecordBoot NOTIFY recordBootChanged)
    Q_PROPERTY(bool recordBodies READ recordBodies WRITE setRecordBodies NOTIFY recordBootChanged)
    Q_PROPERTY(QString bootRecordPath READ bootRecordPath NOTIFY recordBootChanged)

public:
    explicit WebViewController(QObject *parent = nullptr);
    ~WebViewController() override;

    [[nodiscard]] QUrl url() const;
    void setUrl(const QUrl &url);
    [[nodiscard]] bool isReady() const;
    [[nodiscard]] bool isAvailable() const { return true; }
    [[nodiscard]] QString errorString() const;
    [[nodiscard]] QString logPath() const;
    [[nodiscard]] QString startupNotice() const;
    [[nodiscard]] qint64 currentRomId() const;
    [[nodiscard]] bool isWebVisible() const;
    void setWebVisible(bool visible);
    [[nodiscard]] bool isSuspended() const;
    [[nodiscard]] QRect bounds() const;
    void setBounds(const QRect &bounds);
    [[nodiscard]] QQuickWindow *hostWindow() const;
    void setHostWindow(QQuickWindow *window);
    [[nodiscard]] QQuickItem *containerItem() const;
    void setContainerItem(QQuickItem *item);
    [[nodiscard]] RommSession *session() const;
    void setSession(RommSession *session);
    [[nodiscard]] QUrl localServer() const;
    void setLocalServer(const QUrl &address);
    [[nodiscard]] bool recordBoot() const;
    void setRecordBoot(bool on);
    [[nodiscard]] bool recordBodies() const;
    void setRecordBodies(bool on);
    [[nodiscard]] QString bootRecordPath() const;

    Q_INVOKABLE void start();
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void reload();
    Q_INVOKABLE void navigate(const QUrl &url);
    Q_INVOKABLE void suspend();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void refreshSessionCookies();
    Q_INVOKABLE void postToPage(const QString &json);
    Q_INVOKABLE void executeScript(const QString &javaScript);
    Q_INVOKABLE void focusWebContent();
    Q_INVOKABLE void requestLoadedResources();
    Q_INVOKABLE QString writeBootRecordSummary();

    void applyBounds();
    void handleBridgeMessage(const QString &json);
    void postSessionState(bool running);

    [[nodiscard]] QString buildBridgeScript() const;
    [[nodiscard]] static QString injectedScript(bool recordBoot, bool recordBodies);
    [[nodiscard]] static QString playRoutePattern();
    [[nodiscard]] static QString inPagePlayerAssetPattern();
    /// The game id of a play route, or -1; `player`, where given, receives the route's player.
    [[nodiscard]] static qint64 romIdFromPlayRoute(const QString &address,
                                                   QString *player = nullptr);
    [[nodiscard]] static qint64 romIdFromDetailRoute(const QString &address);
    [[nodiscard]] static qint64 romIdFromContentUrl(const QString &address);
    [[nodiscard]] static bool isInPagePlayerAsset(const QString &address);

signals:
    void urlChanged();
    void readyChanged();
    void errorOccurred(QString error);
    void currentRomIdChanged();
    void webVisibleChanged();
    void suspendedChanged();
    void boundsChanged();
    void hostWindowChanged();
    void containerItemChanged();
    void recordBootChanged();
    void sessionChanged();
    void localServerChanged();

    void playRequested(qint64 romId, QString player, QString via);
    void exitRequested();
    void updateDownloadRequested();
    void updateInstallRequested();
    void updateBadgeReady();
    void downloadRequested(qint64 romId);
    void sessionCookiesUpdated(int cookieCount);
    void bridgeReady();
    void bridgeFailed(QString reason);
    /// The page did not load (errorString says so too), or its script reported an error.
    void pageError(QString detail);
    void loadedResources(QStringList paths);
    void overlayReady(int version);
    void overlayAcknowledged(int seq, qint64 romId);
    void launchActionRequested(QString action, qint64 romId, QString argument);

private:
    void applyWebVisible(bool visible);
    void installCallbacks();
    void reportPageProblem(const QString &problem);
    void catchUpNavigation();
    [[nodiscard]] bool isTrustedHost(const QUrl &address) const;
    [[nodiscard]] bool pageIsTrusted() const;
    [[nodiscard]] QUrl sessionAddress() const;
    void adoptCookies(QList<QNetworkCookie> answer);

    struct Private;
    Private *d;
};

} // namespace Zarvo
