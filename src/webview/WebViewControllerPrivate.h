/*
 * Holds the state that the controller's source files share through d.
 */
#pragma once

#include "webview/BootRecorder.h"
#include "webview/IWebViewBackend.h"
#include "webview/WebViewController.h"

#include <QNetworkCookie>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <memory>

namespace Zarvo {

class WebViewHostWindow;

struct WebViewController::Private
{
    // Owned here. The QPointers below own nothing and turn null when their object is destroyed, so
    // test them before use.
    std::unique_ptr<IWebViewBackend> backend;
    QPointer<WebViewHostWindow> hostWindow;
    QPointer<QQuickWindow> quickWindow;
    QPointer<QQuickItem> containerItem;
    QPointer<RommSession> session;
    QUrl url;
    /// The address the host application set; with the session's, the pages the library trusts.
    QUrl hostUrl;
    QUrl pendingUrl;
    QUrl localServer;
    // The list last handed to the session, kept for comparison with the next read.
    QList<QNetworkCookie> adoptedCookies;
    QRect bounds;
    QString errorString;
    qint64 currentRomId = -1;
    bool ready = false;
    bool scriptRegistered = false;
    bool webVisible = true;
    // Once this is true, the setters for the recording options warn that they were called too
    // late.
    bool started = false;
    bool bridgeHandshakeSeen = false;
    bool updateBadgeSeen = false;
    bool suspended = false;
    QTimer boundsCoalescer;
    QTimer cookieHarvest;
    QTimer bridgeWatchdog;
    QTimer readyWatchdog;
    QMetaObject::Connection windowActivation;
    // Kept so that setSession can cut exactly this connection.
    QMetaObject::Connection sessionAuth;
    BootRecorder recorder;
    bool recordBodies = false;
};

} // namespace Zarvo
