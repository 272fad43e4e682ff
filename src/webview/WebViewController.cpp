/*
 * Runs the embedded RomM browser from start to teardown: start() picks a backend, connects its
 * callbacks to this object and initializes it, and the callbacks turn browser events into state
 * changes and signals. Navigation waits until the backend is ready and the bridge script is
 * registered, whichever comes first; until then the latest address is held in pendingUrl.
 * Visibility and bounds live in the private state, so values set before start() still reach the
 * backend. Play routes, downloads and page messages are checked against the library's server
 * before they are acted on.
 */
#include "webview/WebViewController.h"

#include "support/Log.h"
#include "support/LogCategories.h"
#include "support/Watchdog.h"
#include "webview/IWebViewBackend.h"
#include "webview/WebViewBackendLoader.h"
#include "webview/WebViewBackendStub.h"
#include "webview/WebViewControllerPrivate.h"
#include "webview/WebViewHostWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace Zarvo {

WebViewController::WebViewController(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    // A zero-interval single shot merges the bounds changes of one event-loop turn: three
    // setBounds() calls in a row reach the backend as one, with the last rectangle.
    d->boundsCoalescer.setSingleShot(true);
    d->boundsCoalescer.setInterval(0);
    connect(&d->boundsCoalescer, &QTimer::timeout, this, &WebViewController::applyBounds);
    // Restarted at each address change, so a chain of redirects at 0, 150 and 300 ms leads to one
    // cookie refresh, at about 700 ms.
    d->cookieHarvest.setSingleShot(true);
    d->cookieHarvest.setInterval(400);
    connect(&d->cookieHarvest, &QTimer::timeout, this, &WebViewController::refreshSessionCookies);
    d->bridgeWatchdog.setSingleShot(true);
    d->bridgeWatchdog.setInterval(30000);
    connect(&d->bridgeWatchdog, &QTimer::timeout, this, [this] {
        if (!d->bridgeHandshakeSeen)
            emit bridgeFailed(
                tr("The RomM page bridge did not respond. Play interception is inactive."));
    });
    d->readyWatchdog.setSingleShot(true);
    d->readyWatchdog.setInterval(30000);
    // Does nothing once the backend has answered either way, so an earlier failure reason is not
    // overwritten by the timeout text.
    connect(&d->readyWatchdog, &QTimer::timeout, this, [this] {
        if (d->ready || !d->errorString.isEmpty())
            return;
        // The 30 repeats the 30000 ms interval set above; the two have to change together.
        d->errorString = tr("The RomM browser did not start within %1 seconds.").arg(30);
        const QString logFile = qEnvironmentVariable("ZARVO_LOG_PATH");
        if (!logFile.isEmpty())
            d->errorString += tr("\n\nDetails were written to %1").arg(logFile);
        d->errorString +=
            tr("\n\nTry starting Zarvo with ZARVO_SCENE_GRAPH_API=software in its launch options.");
        qCWarning(zarvoWebView) << "WebViewController: backend never became ready";
        emit errorOccurred(d->errorString);
    });
}

WebViewController::~WebViewController()
{
    // The backend's callbacks reach into d, so the backend is shut down while d still exists.
    if (d->backend)
        d->backend->shutdown();
    delete d;
}

QUrl WebViewController::url() const
{
    return d->url;
}

void WebViewController::setUrl(const QUrl &url)
{
    // The address the host sets names the library's own server, whatever the page shows later.
    d->hostUrl = url;
    // d->url also follows the page through onSourceChanged. Setting the address already shown
    // therefore updates hostUrl but loads nothing, while setting the first address again after the
    // user has browsed on navigates back to it.
    if (url == d->url)
        return;
    d->url = url;
    emit urlChanged();
    if (d->ready && d->scriptRegistered)
        navigate(url);
    else
        d->pendingUrl = url;
}

bool WebViewController::isReady() const
{
    return d->ready;
}
QString WebViewController::errorString() const
{
    return d->errorString;
}
QString WebViewController::logPath() const
{
    return Log::path();
}

QString WebViewController::startupNotice() const
{
    // The same variable makes start() choose another profile folder, so the notice and the profile
    // in use agree.
    if (qEnvironmentVariable("ZARVO_WEBVIEW_PROFILE_SUFFIX").isEmpty())
        return {};
    return tr("Another copy of Zarvo is running, so this one is using a separate browser profile. "
              "You will need to sign in to RomM again here.");
}

qint64 WebViewController::currentRomId() const
{
    return d->currentRomId;
}
bool WebViewController::isWebVisible() const
{
    // A wish to be visible stored before start() is not reported as visible yet; start() emits
    // webVisibleChanged when it becomes true.
    return d->started && d->webVisible;
}
bool WebViewController::isSuspended() const
{
    return d->suspended;
}
QRect WebViewController::bounds() const
{
    return d->bounds;
}
QQuickWindow *WebViewController::hostWindow() const
{
    return d->quickWindow;
}
QQuickItem *WebViewController::containerItem() const
{
    return d->containerItem;
}

void WebViewController::setHostWindow(QQuickWindow *window)
{
    if (window == d->quickWindow)
        return;
    // Without this, activating the former window would still move focus into the web view.
    disconnect(d->windowActivation);
    d->quickWindow = window;
    if (window) {
        d->windowActivation = connect(window, &QWindow::activeChanged, this, [this] {
            if (d->quickWindow && d->quickWindow->isActive())
                focusWebContent();
        });
    }
    emit hostWindowChanged();
}

void WebViewController::setContainerItem(QQuickItem *item)
{
    if (item == d->containerItem)
        return;
    d->containerItem = item;
    // An item assigned before start() is only stored here, and start() passes it on. A backend
    // with a native host window is not given one.
    if (d->backend && !d->backend->needsNativeHostWindow())
        d->backend->setContainerItem(item);
    emit containerItemChanged();
}

QUrl WebViewController::localServer() const
{
    return d->localServer;
}

void WebViewController::setLocalServer(const QUrl &address)
{
    if (address == d->localServer)
        return;
    d->localServer = address;
    if (d->backend)
        d->backend->setLocalServer(address);
    emit localServerChanged();
}

void WebViewController::start()
{
    if (d->started)
        return;
    // Checked before started is set, so a call made too early can be repeated once a window has
    // been assigned.
    if (!d->quickWindow) {
        qCWarning(zarvoWebView) << "WebViewController::start called without a host window";
        return;
    }
    d->started = true;
    qCInfo(zarvoWebView) << "WebViewController: starting backend";
    if (d->webVisible)
        emit webVisibleChanged();

    const QString disabled = qEnvironmentVariable("ZARVO_DISABLE_WEBVIEW");
    d->backend.reset();
    QString reason;
    if (!disabled.isEmpty()) {
        // Any non-empty value disables the view. Other than "1" and "true", the value itself
        // becomes the reason shown, so a launcher can pass a whole sentence for the user.
        reason = disabled == u"1" || disabled == u"true"
                   ? tr("The RomM browser was disabled by ZARVO_DISABLE_WEBVIEW.")
                   : disabled;
    } else {
        // The browser engine comes with its backend's library, loaded only now.
        d->backend = loadWebEngineBackend(&reason);
    }
    // Taken before the stub fills an empty backend; afterwards the pointer is set in both cases
    // and no longer tells them apart.
    const bool usesBrowser = d->backend != nullptr;
    if (!usesBrowser) {
        qCWarning(zarvoWebView).noquote() << "WebViewController: web view disabled -" << reason;
        d->backend = std::make_unique<WebViewBackendStub>(reason);
    }

    if (d->backend->needsNativeHostWindow()) {
        d->hostWindow = new WebViewHostWindow(d->quickWindow);
        connect(d->hostWindow, &WebViewHostWindow::geometrySettled, this,
                [this] { d->boundsCoalescer.start(); });
    } else if (d->containerItem) {
        d->backend->setContainerItem(d->containerItem);
    } else {
        qCInfo(zarvoWebView)
            << "WebViewController: no container item yet; the view will be created when the "
               "page assigns one";
    }

    // Has to come before initialize() and addDocumentStartScript(): the stub calls onReady and
    // onScriptReady from inside those calls, and an answer given before the callbacks exist would
    // be lost.
    installCallbacks();

    QString profileName = u"webview"_s;
    const QString suffix = qEnvironmentVariable("ZARVO_WEBVIEW_PROFILE_SUFFIX");
    // A suffix of "2" gives the profile folder "webview-2", apart from the default "webview".
    if (!suffix.isEmpty()) {
        profileName += u'-' + suffix;
        qCInfo(zarvoWebView).noquote()
            << "WebViewController: using the alternate profile" << profileName;
    }
    const QString profileDir =
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
            .filePath(profileName);
    const QString userAgent =
        u"Zarvo/%1 (libretro frontend)"_s.arg(QCoreApplication::applicationVersion());

    // Only a real browser start is risky: a disabled view that marked the stage would never clear
    // it, and each start would count as one more hang.
    if (usesBrowser)
        Watchdog::markRiskyStage("webview: first load");
    Watchdog::arm("webview: chromium boot", 20000);
    d->backend->setLocalServer(d->localServer);
    d->backend->initialize(d->hostWindow, profileDir, userAgent);
    Watchdog::note("webview: install scripts");
    d->backend->addDocumentStartScript(buildBridgeScript());
    Watchdog::disarm();

    if (d->hostWindow) {
        d->hostWindow->setVisible(d->webVisible);
        if (d->webVisible)
            d->hostWindow->raise();
    }
    d->backend->setVisible(d->webVisible);
    // The backend may already have answered during initialize(). The stub, for one, has set
    // errorString by now, and then there is nothing left to wait for.
    if (!d->ready && d->errorString.isEmpty())
        d->readyWatchdog.start();
}

// Connects the backend's events to this controller. onReady and onScriptReady may come in either
// order; each sets its own flag and starts the held navigation only if the other flag is already
// set, so the first page does not load without the bridge script.
void WebViewController::installCallbacks()
{
    IWebViewBackend &backend = *d->backend;
    backend.onReady = [this](bool ok, const QString &reason) {
        // After a failure ready stays false, so navigate() goes on storing addresses instead of
        // passing them to the backend.
        if (!ok) {
            d->errorString = reason;
            d->readyWatchdog.stop();
            qCWarning(zarvoWebView).noquote() << "WebViewController: backend failed -" << reason;
            emit errorOccurred(reason);
            return;
        }
        qCInfo(zarvoWebView) << "WebViewController: backend ready";
        // Set before the calls below, because focusWebContent() gives up while ready is false.
        // Bounds that arrived earlier are sent again now that the backend can use them.
        d->ready = true;
        d->readyWatchdog.stop();
        emit readyChanged();
        applyBounds();
        focusWebContent();
        if (d->scriptRegistered)
            catchUpNavigation();
    };
    backend.onScriptReady = [this] {
        qCInfo(zarvoWebView) << "WebViewController: bridge script registered";
        d->scriptRegistered = true;
        if (d->ready)
            catchUpNavigation();
    };
    backend.onMessage = [this](const QString &json) {
        if (!pageIsTrusted()) {
            qCWarning(zarvoWebView)
                << "WebViewController: ignoring a message from a page outside the library";
            return;
        }
        handleBridgeMessage(json);
    };
    backend.onCookiesChanged = [this] { refreshSessionCookies(); };
    backend.onNavigationStarting = [this](const QUrl &url, bool *cancel) {
        // Leaving cancel untouched lets the navigation go on, which is what happens to ordinary
        // pages and to play routes on other servers.
        QString player;
        const qint64 romId = romIdFromPlayRoute(url.toString(), &player);
        if (romId == -1 || !isTrustedHost(url))
            return;
        *cancel = true;
        // The navigation is already cancelled at this point, so a play route that is refused here,
        // or below during suspension, neither loads in the browser nor starts a game.
        if (!pageIsTrusted()) {
            qCWarning(zarvoWebView)
                << "WebViewController: blocked a play route opened from outside the library";
            return;
        }
        if (d->suspended) {
            qCWarning(zarvoWebView) << "WebViewController: blocked a play-route navigation to rom"
                                    << romId << "from the suspended library";
            return;
        }
        emit playRequested(romId, player, u"navigation"_s);
    };
    backend.onSourceChanged = [this](const QUrl &url) {
        d->url = url;
        emit urlChanged();
        // Waits for the address to settle, whereas onCookiesChanged refreshes at once.
        d->cookieHarvest.start();
        const qint64 romId = romIdFromDetailRoute(url.toString());
        if (romId != d->currentRomId) {
            d->currentRomId = romId;
            emit currentRomIdChanged();
        }
        // Play routes are normally cancelled in onNavigationStarting, so one that shows up as the
        // current address got past it. It is reported through bridgeFailed, and no playRequested
        // is emitted from here.
        if (romIdFromPlayRoute(url.toString()) != -1 && isTrustedHost(url)) {
            const QString reason =
                tr("A play route (%1) loaded in the web view; Play interception did not catch it.")
                    .arg(url.toString(QUrl::RemoveQuery));
            qCWarning(zarvoWebView).noquote() << "WebViewController:" << reason;
            emit bridgeFailed(reason);
        }
    };
    backend.onPageProblem = [this](const QString &problem) { reportPageProblem(problem); };
    backend.onDownloadRequested = [this](const QUrl &url, bool *cancel) {
        const qint64 romId = romIdFromContentUrl(url.toString());
        // All three conditions must hold for a takeover: a game's content address, on the
        // library's server, asked for while a library page is shown. Otherwise cancel stays
        // untouched and the browser downloads the file itself.
        if (romId == -1 || !isTrustedHost(url) || !pageIsTrusted()) {
            qCInfo(zarvoWebView).noquote()
                << "WebViewController: letting the browser handle download"
                << url.toString(QUrl::RemoveQuery);
            return;
        }
        *cancel = true;
        // The browser's own download is cancelled already, so a request during suspension is
        // dropped and not handed back to the browser.
        if (d->suspended) {
            qCWarning(zarvoWebView) << "WebViewController: ignoring a download request for rom"
                                    << romId << "from the suspended library";
            return;
        }
        qCInfo(zarvoWebView) << "WebViewController: taking over download of rom" << romId;
        emit downloadRequested(romId);
    };
}

// Takes a new page state, where an empty text means that the page loaded again. errorOccurred is
// emitted for both, since it is the change signal of errorString; pageError is emitted for real
// problems only. A repeat of the current text emits nothing.
void WebViewController::reportPageProblem(const QString &problem)
{
    if (problem == d->errorString)
        return;
    d->errorString = problem;
    if (!problem.isEmpty()) {
        qCWarning(zarvoWebView).noquote() << "WebViewController: page problem -" << problem;
        emit pageError(problem);
    } else {
        qCInfo(zarvoWebView) << "WebViewController: the page recovered";
    }
    emit errorOccurred(problem);
}

void WebViewController::catchUpNavigation()
{
    // An address held back takes precedence. Without one, the current url is loaded.
    const QUrl target = d->pendingUrl.isValid() ? d->pendingUrl : d->url;
    if (!target.isValid() || target.isEmpty()) {
        qCInfo(zarvoWebView).noquote()
            << "WebViewController: no URL set yet; waiting for one (pending:"
            << d->pendingUrl.toString() << "current:" << d->url.toString() << ")";
        return;
    }
    // Cleared before navigate(), which may store the address here again if it has to defer;
    // clearing afterwards would lose it.
    d->pendingUrl.clear();
    navigate(target);
}

// Leaves d->url alone; onSourceChanged updates it when the page really moves. While the backend or
// the script is not ready only one address is kept, so a later call replaces an earlier one.
void WebViewController::navigate(const QUrl &url)
{
    if (d->backend && d->ready && d->scriptRegistered) {
        qCInfo(zarvoWebView).noquote()
            << "WebViewController: navigating to" << url.toString(QUrl::RemoveQuery);
        d->backend->navigate(url);
        // Each navigation expects a new handshake and restarts the 30 seconds: after navigations
        // at 0 s and 20 s, the check comes at 50 s.
        d->bridgeHandshakeSeen = false;
        d->bridgeWatchdog.start();
        return;
    }
    qCInfo(zarvoWebView).noquote()
        << "WebViewController: deferring navigation to" << url.toString(QUrl::RemoveQuery)
        << "(ready:" << d->ready << "script registered:" << d->scriptRegistered << ")";
    d->pendingUrl = url;
}

void WebViewController::goBack()
{
    if (d->backend)
        d->backend->goBack();
}

void WebViewController::reload()
{
    if (d->backend)
        d->backend->reload();
}

void WebViewController::postToPage(const QString &json)
{
    // Snapshots name the user's games and saves: a page of another site gets none of them. The
    // next snapshot reaches the library once it is shown again.
    if (d->backend && pageIsTrusted())
        d->backend->postJsonToPage(json);
}

void WebViewController::executeScript(const QString &javaScript)
{
    if (d->backend)
        d->backend->executeScript(javaScript);
}

void WebViewController::setWebVisible(bool visible)
{
    // Only showing is refused; hiding still works during suspension. resume() clears the flag
    // first and then shows the view through applyWebVisible().
    if (visible && d->suspended) {
        qCInfo(zarvoWebView)
            << "WebViewController: refusing to show the library while a session is suspended";
        return;
    }
    applyWebVisible(visible);
}

void WebViewController::applyWebVisible(bool visible)
{
    if (visible == d->webVisible)
        return;
    // Stored before the windows are touched, because focusWebContent() reads it. When showing, the
    // native window comes up first, then the backend's view, and focus goes last.
    d->webVisible = visible;
    if (d->hostWindow) {
        d->hostWindow->setVisible(visible);
        if (visible) {
            d->hostWindow->raise();
            if (d->backend)
                d->backend->setVisible(true);
            focusWebContent();
        } else if (d->backend) {
            d->backend->setVisible(false);
        }
    } else if (d->backend) {
        d->backend->setVisible(visible);
        if (visible)
            focusWebContent();
    }
    emit webVisibleChanged();
}

void WebViewController::setBounds(const QRect &bounds)
{
    if (bounds == d->bounds)
        return;
    d->bounds = bounds;
    emit boundsChanged();
    // The native window follows at once, while the backend gets its bounds through the timer, or
    // when geometrySettled restarts that timer.
    if (d->hostWindow)
        d->hostWindow->updateGeometry(bounds);
    d->boundsCoalescer.start();
}

void WebViewController::applyBounds()
{
    // An empty rectangle, as during early layout, is held back, so the backend keeps the last
    // usable bounds.
    if (!d->backend || d->bounds.width() < 1 || d->bounds.height() < 1)
        return;
    double ratio = 1.0;
    if (d->hostWindow)
        ratio = d->hostWindow->dpr();
    else if (d->quickWindow)
        ratio = d->quickWindow->devicePixelRatio();
    // The rectangle is passed unscaled with the ratio beside it: 800 by 600 at a ratio of 1.5 goes
    // out as 800 by 600 and 1.5.
    d->backend->setBounds(d->bounds, ratio);
}

void WebViewController::focusWebContent()
{
    const auto canFocus = [this] { return d->backend && d->ready && d->webVisible; };
    if (!canFocus())
        return;
    // Focus moves in the next event-loop turn, after the event being handled now. The view may
    // have been hidden in between, hence the second check; with this as context, the call is
    // dropped if the controller is destroyed first.
    QTimer::singleShot(0, this, [this, canFocus] {
        if (!canFocus())
            return;
        qCInfo(zarvoWebView) << "WebViewController: handing focus to the web view";
        d->backend->focusContent();
    });
}

void WebViewController::suspend()
{
    if (!d->started || !d->backend)
        return;
    // Sent before the view is hidden and the backend suspended, while the page can still take the
    // message. A second suspend() sends it again but does not repeat suspendedChanged.
    postSessionState(true);
    if (!d->suspended) {
        d->suspended = true;
        emit suspendedChanged();
    }
    d->backend->setAudioMuted(true);
    applyWebVisible(false);
    d->backend->suspend();
}

void WebViewController::resume()
{
    if (d->suspended) {
        d->suspended = false;
        emit suspendedChanged();
    }
    if (d->backend) {
        // The reverse of suspend(): the backend runs again before the view is shown, and the
        // session message goes last, to a page that is awake.
        d->backend->resume();
        d->backend->setAudioMuted(false);
    }
    // Before start() only the wish is stored; start() applies it.
    if (d->started)
        applyWebVisible(true);
    else
        d->webVisible = true;
    // applyWebVisible() returns early if the view was already visible, so focus is requested here
    // as well.
    focusWebContent();
    postSessionState(false);
}

void WebViewController::requestLoadedResources()
{
    if (!d->backend || !d->ready)
        return;
    // The result comes back later through onMessage, as a message of type "resources". Entries
    // from other origins are skipped and queries cut off before duplicates are removed, so
    // "/a.js?v=1" and "/a.js?v=2" give "/a.js" once.
    d->backend->executeScript(uR"((function () {
    try {
        var origin = location.origin;
        var seen = {};
        var paths = [];
        performance.getEntriesByType("resource").forEach(function (entry) {
            var name = String(entry.name);
            if (name.indexOf(origin) !== 0)
                return;
            var path = name.substring(origin.length).split("?")[0];
            if (!path || seen[path])
                return;
            seen[path] = true;
            paths.push(path);
        });
        window.chrome.webview.postMessage({ type: "resources", paths: paths });
    } catch (e) {
    }
})();)"_s);
}

bool WebViewController::isTrustedHost(const QUrl &address) const
{
    // Addresses without a host, such as about:blank, belong to no server.
    if (address.host().isEmpty())
        return false;
    const auto sameServer = [&](const QUrl &server) {
        if (server.host().isEmpty())
            return false;
        // Missing ports are filled in from the scheme, so an https address without a port equals
        // the same host with port 443, but not that host over plain http on port 80. Host names
        // are compared without regard to case.
        const int defaultPort = address.scheme() == u"https" ? 443 : 80;
        const int serverDefault = server.scheme() == u"https" ? 443 : 80;
        return address.host().compare(server.host(), Qt::CaseInsensitive) == 0
            && address.port(defaultPort) == server.port(serverDefault);
    };
    return sameServer(d->hostUrl) || sameServer(sessionAddress());
}

bool WebViewController::pageIsTrusted() const
{
    // Asks the backend for the page really shown. d->url would not do, since setUrl() changes it
    // before the new page has loaded.
    const QUrl shown = d->backend ? d->backend->currentUrl() : QUrl();
    // Nothing shown yet: only the host can be navigating.
    if (shown.isEmpty())
        return true;
    return isTrustedHost(shown);
}

} // namespace Zarvo
