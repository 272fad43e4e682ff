/*
 * Finds game ids in page addresses and builds the JavaScript that is injected into the page. The
 * address functions reduce an address to its path and match it against a route pattern, mostly
 * through romIdIn. injectedScript joins the script resources in a fixed order and writes
 * playRoutePattern into the bridge, so the page and this code recognise a play route by the same
 * expression.
 */
#include "support/LogCategories.h"
#include "webview/WebViewControllerPrivate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Negative ids are the games kept only on this device.
const QRegularExpression &playRoute()
{
    // Built on first use and then kept, so the expression is not compiled again for each address.
    static const QRegularExpression pattern(WebViewController::playRoutePattern());
    return pattern;
}

const QRegularExpression &detailRoute()
{
    // The end anchor separates the detail page from the play page: "/rom/12" and
    // "/console/rom/12/" match, "/rom/12/ejs" does not.
    static const QRegularExpression pattern(u"/(?:console/)?rom/(-?\\d+)/?$"_s);
    return pattern;
}

const QRegularExpression &contentRoute()
{
    // Has no end anchor, because more of the path may follow. It takes no minus sign, so the
    // negative ids of games kept on this device do not match.
    static const QRegularExpression pattern(u"/api/roms/(\\d+)/content/"_s);
    return pattern;
}

const QRegularExpression &playerAsset()
{
    static const QRegularExpression pattern(WebViewController::inPagePlayerAssetPattern(),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Without a scheme the text counts as a path and is cut at the question mark: "/rom/12/ejs?x=1"
// gives "/rom/12/ejs". A full address is parsed, which drops host, query and fragment and decodes
// percent escapes.
QString pathOf(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (url.scheme().isEmpty())
        return address.section(u'?', 0, 0);
    return url.path(QUrl::FullyDecoded);
}

// Returns -1 if the pattern does not match, and 0 if it matches but the digits do not fit into 64
// bits, so callers that test for -1 still see a route. A captured "-1" reads as no game.
qint64 romIdIn(const QRegularExpression &pattern, const QString &address,
               QRegularExpressionMatch *matched = nullptr)
{
    const QRegularExpressionMatch match = pattern.match(pathOf(address));
    if (!match.hasMatch())
        return -1;
    if (matched)
        *matched = match;
    bool ok = false;
    const qint64 id = match.captured(1).toLongLong(&ok);
    return ok ? id : 0;
}

// No value means that the file could not be opened; an empty file gives an empty string, so
// callers can tell the two apart.
std::optional<QString> readScript(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

QString scriptStringLiteral(const QString &text)
{
    QString escaped = text;
    // Backslashes have to come first, or those added for quotes and newlines would be doubled as
    // well. The pattern's \d becomes \\d, which JavaScript reads back as \d.
    escaped.replace(u'\\', u"\\\\"_s);
    escaped.replace(u'"', u"\\\""_s);
    escaped.replace(u'\n', u"\\n"_s);
    return u'"' + escaped + u'"';
}

} // namespace

QString WebViewController::playRoutePattern()
{
    return u"/(?:console/)?rom/(-?\\d+)/(ejs|ruffle|stream|play)/?$"_s;
}

QString WebViewController::inPagePlayerAssetPattern()
{
    return u"(?:emulatorjs|/ejs(?:/|$)|/emulator(?:\\.min)?\\.js$)"_s;
}

// "/console/rom/-2/ruffle" returns -2 and sets player to "ruffle". If there is no match, player
// keeps its old value.
qint64 WebViewController::romIdFromPlayRoute(const QString &address, QString *player)
{
    QRegularExpressionMatch match;
    const qint64 id = romIdIn(playRoute(), address, &match);
    if (id != -1 && player)
        *player = match.captured(2);
    return id;
}

qint64 WebViewController::romIdFromDetailRoute(const QString &address)
{
    return romIdIn(detailRoute(), address);
}

qint64 WebViewController::romIdFromContentUrl(const QString &address)
{
    return romIdIn(contentRoute(), address);
}

bool WebViewController::isInPagePlayerAsset(const QString &address)
{
    // A game's file may have a name that looks like a player asset, so content addresses are ruled
    // out before the pattern is tried.
    if (romIdFromContentUrl(address) != -1)
        return false;
    return playerAsset().match(pathOf(address)).hasMatch();
}

// Joins host shim, recorder, bridge, local platform, overlay and update, in that order. Only a
// missing bridge makes the result empty; any other missing part is logged and left out. A missing
// overlay leaves out the update script too, because the function returns before reading it.
QString WebViewController::injectedScript(bool recordBoot, bool recordBodies)
{
    const QString prefix = u":/zarvo/webview/"_s;
    const std::optional<QString> shim = readScript(prefix + u"ZarvoHostShim.js"_s);
    if (!shim)
        qCWarning(zarvoWebView) << "WebViewController: host shim resource missing";
    const std::optional<QString> bridge = readScript(prefix + u"ZarvoBridge.js"_s);
    if (!bridge) {
        qCWarning(zarvoWebView) << "WebViewController: bridge script resource missing";
        return {};
    }
    // Any value that is not empty switches this on, even "0".
    const QString focusDebug =
        qEnvironmentVariable("ZARVO_WEBVIEW_FOCUS_DEBUG").isEmpty() ? u"false"_s : u"true"_s;
    // One pass: the inserted texts are never read again for placeholders.
    const QString filledBridge =
        bridge->arg(scriptStringLiteral(playRoutePattern()), QCoreApplication::applicationVersion(),
                    u"linux"_s, focusDebug);

    QString recorder;
    if (recordBoot) {
        if (const auto text = readScript(prefix + u"ZarvoRecorder.js"_s))
            recorder = text->arg(recordBodies ? u"true"_s : u"false"_s) + u'\n';
        else
            qCWarning(zarvoWebView) << "WebViewController: boot recorder resource missing";
    }
    QString localPlatform;
    if (const auto text = readScript(prefix + u"ZarvoLocalPlatform.js"_s))
        localPlatform = *text + u'\n';
    else
        qCWarning(zarvoWebView) << "WebViewController: local-platform script resource missing";

    const QString head =
        shim.value_or(QString()) + u'\n' + recorder + filledBridge + u'\n' + localPlatform;
    const std::optional<QString> overlay = readScript(prefix + u"ZarvoOverlay.js"_s);
    if (!overlay) {
        qCWarning(zarvoWebView) << "WebViewController: overlay script resource missing";
        return head;
    }
    const std::optional<QString> update = readScript(prefix + u"ZarvoUpdate.js"_s);
    if (!update)
        qCWarning(zarvoWebView) << "WebViewController: update script resource missing;"
                                << "in-app updates will have no button";
    return head + *overlay + u'\n' + update.value_or(QString());
}

QString WebViewController::buildBridgeScript() const
{
    // Reads both options at the moment of the call, so a later change does not reach a script
    // already built.
    return injectedScript(d->recorder.isRecording(), d->recordBodies);
}

} // namespace Zarvo
