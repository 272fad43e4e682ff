/*
 * Turns the JSON messages posted by the page into signals, log lines and state changes of the
 * controller. handleBridgeMessage parses the text and chooses a branch by its type; an unknown
 * type is only logged. The bridge-ready branch is the handshake: it stops the bridge watchdog,
 * asks for the cookies and moves the focus before the host hears bridgeReady. The flags that
 * outlive a message sit in the shared private state.
 */
#include "support/JsonNumbers.h"
#include "support/LogCategories.h"
#include "support/Watchdog.h"
#include "webview/PageMessage.h"
#include "webview/WebViewControllerPrivate.h"

#include <QDebug>
#include <QJsonArray>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace Zarvo {

// The JSON is put together by hand, which works because nothing but the word true or false is
// inserted: a running session gives {"type":"session","running":true}.
void WebViewController::postSessionState(bool running)
{
    postToPage(u"{\"type\":\"session\",\"running\":%1}"_s.arg(running ? u"true"_s : u"false"_s));
}

void WebViewController::handleBridgeMessage(const QString &json)
{
    const std::optional<QJsonObject> parsed = parsePageMessage(json);
    if (!parsed) {
        // Only the first 400 characters are logged, so that an overlong message cannot flood the
        // log.
        qCWarning(zarvoWebView).noquote()
            << "WebViewController: unparsable bridge message" << json.left(400);
        return;
    }
    const QJsonObject &message = *parsed;
    const QString type = pageText(message, u"type");

    if (type == u"play") {
        const qint64 romId = integerOr(message, u"romId", -1);
        // Tested before the id, so a suspended library logs even a request that names no game, and
        // the host gets no signal.
        if (d->suspended) {
            qCWarning(zarvoWebView) << "WebViewController: ignoring a play request for rom" << romId
                                    << "from the suspended library";
            return;
        }
        // -1 means no game; games kept only on this device have ids of -2 and below.
        if (romId == -1)
            return;
        emit playRequested(romId, pageText(message, u"player"), pageText(message, u"via"));
    } else if (type == u"play-suppressed") {
        // This is a log entry only; no signal tells the host about a suppressed play.
        qCInfo(zarvoWebView).noquote()
            << "WebViewController: the page suppressed a play for rom"
            << integerOr(message, u"romId", -1) << "via" << pageText(message, u"via");
    } else if (type == u"update-download") {
        qCInfo(zarvoWebView) << "WebViewController: update download requested from the page";
        emit updateDownloadRequested();
    } else if (type == u"update-install") {
        qCInfo(zarvoWebView) << "WebViewController: update install requested from the page";
        emit updateInstallRequested();
    } else if (type == u"update-ready") {
        // The flag limits the log line to the first message, while the signal goes out on each
        // one.
        if (!d->updateBadgeSeen) {
            d->updateBadgeSeen = true;
            qCInfo(zarvoWebView) << "WebViewController: the page can draw the update badge";
        }
        emit updateBadgeReady();
    } else if (type == u"bridge-ready") {
        // Both steps come before the self-test is looked at, so a page that fails the test still
        // counts as having answered.
        d->bridgeHandshakeSeen = true;
        d->bridgeWatchdog.stop();
        // A page that loads while the library is suspended has not been told that a session is
        // running, so it is told now.
        if (d->suspended)
            postSessionState(true);
        Watchdog::clearBreadcrumb();
        // A failed self-test does not end the handshake. If the controller survives the signal,
        // the steps below still run, and the host hears bridgeFailed first and bridgeReady after
        // it.
        if (!pageFlag(message, u"selfTest")) {
            const QString reason =
                tr("The play-route pattern did not survive injection (regex source: %1)")
                    .arg(pageText(message, u"source"));
            qCWarning(zarvoWebView).noquote() << "WebViewController:" << reason;
            // A host may give up on the page, and delete its controller, on hearing this.
            const QPointer<WebViewController> alive(this);
            emit bridgeFailed(reason);
            if (!alive)
                return;
        }
        // The cookies are requested before bridgeReady goes out, but their answer may come later;
        // sessionCookiesUpdated is the signal that they were handed over.
        refreshSessionCookies();
        focusWebContent();
        emit bridgeReady();
    } else if (type == u"load-failed") {
        // The browser's own error document: the page did not load, whether or not the engine
        // has said so yet.
        reportPageProblem(
            tr("the browser shows its error page for %1").arg(d->url.toString(QUrl::RemoveQuery)));
    } else if (type == u"page-error") {
        // Gives for example "x is undefined (app.js:12)". The three values are filled in by one
        // arg call, so a percent sign followed by a digit in the page's text is not taken for a
        // placeholder.
        const QString detail =
            u"%1 (%2:%3)"_s.arg(pageText(message, u"message"), pageText(message, u"source"),
                                QString::number(integerOr(message, u"line", 0)));
        qCWarning(zarvoWebView).noquote() << "WebViewController: page error -" << detail;
        emit pageError(detail);
    } else if (type == u"page-console") {
        // Console messages are logged as warnings whatever their level, but only the level "error"
        // also reaches the host as pageError.
        const QString level = pageText(message, u"level");
        const QString text = pageText(message, u"message");
        qCWarning(zarvoWebView).noquote() << "RomM page" << level << "-" << text;
        if (level == u"error")
            emit pageError(text);
    } else if (type == u"bridge-error") {
        const QString text = pageText(message, u"message");
        qCWarning(zarvoWebView).noquote() << "WebViewController: bridge error -" << text;
        emit bridgeFailed(text);
    } else if (type == u"navigation-swallowed") {
        // The query is cut off before logging, because it can carry private values that do not
        // belong in a log.
        qCInfo(zarvoWebView).noquote()
            << "WebViewController: swallowed" << pageText(message, u"kind") << "to"
            << QUrl(pageText(message, u"url")).toString(QUrl::RemoveQuery);
    } else if (type == u"exit") {
        emit exitRequested();
    } else if (type == u"resources") {
        QStringList paths;
        // Entries that are empty or not strings are skipped. If "paths" is missing or no array,
        // the loop does not run and the signal carries an empty list.
        for (const QJsonValue &value : message.value(u"paths").toArray()) {
            if (value.isString() && !value.toString().isEmpty())
                paths.append(value.toString());
        }
        emit loadedResources(paths);
    } else if (type == u"boot-record") {
        // Entries that are not objects are skipped; the others reach the recorder in the order the
        // page sent them.
        for (const QJsonValue &value : message.value(u"entries").toArray()) {
            if (value.isObject())
                d->recorder.record(value.toObject());
        }
    } else if (type == u"boot-record-ready") {
        qCInfo(zarvoWebView) << "WebViewController: boot recorder armed in the page";
    } else if (type == u"boot-record-error") {
        qCWarning(zarvoWebView).noquote()
            << "WebViewController: boot recorder failed -" << pageText(message, u"message");
    } else if (type == u"overlay-ready") {
        emit overlayReady(static_cast<int>(integerOr(message, u"v", 0)));
    } else if (type == u"overlay-ack") {
        emit overlayAcknowledged(static_cast<int>(integerOr(message, u"seq", 0)),
                                 integerOr(message, u"romId", -1));
    } else if (type == u"launch-action") {
        const QString action = pageText(message, u"action");
        // The host needs the action's name to know what to do, so a message without one ends here
        // and emits nothing.
        if (action.isEmpty()) {
            qCWarning(zarvoWebView) << "WebViewController: launch-action with no action";
            return;
        }
        emit launchActionRequested(action, integerOr(message, u"romId", -1),
                                   pageText(message, u"argument"));
    } else if (type == u"focus-probe" || type == u"detail-play-missing"
               || type == u"local-platform-installed" || type == u"local-platform-ready"
               || type == u"local-platform-error") {
        // These types are known and need no action. They differ from unknown ones only in the
        // wording of the log line.
        qCInfo(zarvoWebView).noquote() << "WebViewController:" << type << json.left(600);
    } else {
        qCInfo(zarvoWebView).noquote() << "WebViewController: bridge message" << json.left(600);
    }
}

} // namespace Zarvo
