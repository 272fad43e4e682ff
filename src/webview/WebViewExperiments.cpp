/*
 * Reads the experiment switches from the environment and derives from them the scripts to inject
 * and a line of text that describes them. fromEnvironment fills the switches, and scripts and
 * describe only read them; coverSmall and memoryCache add no script. The rewriting of cover
 * addresses stands apart and looks at no switch itself.
 */
#include "webview/WebViewExperiments.h"

#include <QDebug>
#include <QRegularExpression>

namespace Zarvo {

// Unset and empty both give the default. Case does not matter, so "ON" is true; a word such as
// "yes" is not known and keeps the default with a warning.
bool WebViewExperiments::envFlag(const char *name, bool defaultValue)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return defaultValue;
    const QString lower = value.toLower();
    if (lower == u"1" || lower == u"on" || lower == u"true")
        return true;
    if (lower == u"0" || lower == u"off" || lower == u"false")
        return false;
    qWarning().noquote() << QStringLiteral("%1=%2").arg(QString::fromLatin1(name), value)
                         << "not understood -- it takes 1/on/true or 0/off/false;"
                         << "keeping the default" << (defaultValue ? "on" : "off");
    return defaultValue;
}

WebViewExperiments WebViewExperiments::fromEnvironment()
{
    WebViewExperiments switches;
    // The only switch that is on by default, so it takes 0, off or false to disable it.
    switches.noBackdrop = envFlag("ZARVO_WEBVIEW_EXP_NO_BACKDROP", true);
    switches.flatten = envFlag("ZARVO_WEBVIEW_EXP_FLATTEN", false);
    switches.contentVisibility = envFlag("ZARVO_WEBVIEW_EXP_CONTENT_VIS", false);
    switches.aspectRatio = envFlag("ZARVO_WEBVIEW_EXP_ASPECT_RATIO", false);
    switches.coverSmall = envFlag("ZARVO_WEBVIEW_EXP_COVER_SMALL", false);
    switches.memoryCache = envFlag("ZARVO_WEBVIEW_EXP_MEMCACHE", false);
    return switches;
}

QList<WebViewExperimentScript> WebViewExperiments::scripts() const
{
    const QString prefix = QStringLiteral(":/zarvo/webview/");
    // The order is fixed. With an empty environment the list holds just the no-backdrop script.
    QList<WebViewExperimentScript> wanted;
    if (noBackdrop)
        wanted.append({QStringLiteral("zarvo-exp-no-backdrop"),
                       prefix + QStringLiteral("ZarvoExpNoBackdrop.js")});
    if (flatten)
        wanted.append(
            {QStringLiteral("zarvo-exp-flatten"), prefix + QStringLiteral("ZarvoExpFlatten.js")});
    if (contentVisibility)
        wanted.append({QStringLiteral("zarvo-exp-content-vis"),
                       prefix + QStringLiteral("ZarvoExpContentVisibility.js")});
    if (aspectRatio)
        wanted.append({QStringLiteral("zarvo-exp-aspect"),
                       prefix + QStringLiteral("ZarvoExpAspectRatio.js")});
    return wanted;
}

QString WebViewExperiments::describe() const
{
    // All six switches are described, including the two that have no script.
    const auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    return QStringLiteral("no-backdrop=%1 flatten=%2 content-vis=%3 aspect-ratio=%4 cover-small=%5 "
                          "memory-cache=%6")
        .arg(onOff(noBackdrop), onOff(flatten), onOff(contentVisibility), onOff(aspectRatio),
             onOff(coverSmall), onOff(memoryCache));
}

QUrl WebViewExperiments::coverDowngradeUrl(const QUrl &url)
{
    // "big" has to be the whole file name before the extension: ".../cover/big.png" matches,
    // ".../cover/big2.png" does not.
    static const QRegularExpression bigCover(
        QStringLiteral("^(/assets/romm/resources/roms/.+/cover/)big(\\.(?:png|jpe?g|webp))$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = bigCover.match(url.path(QUrl::FullyDecoded));
    // An empty address tells the caller that there is no smaller cover to ask for.
    if (!match.hasMatch())
        return {};
    // Working on a copy keeps host and query, so only the file name changes, from big.png to
    // small.png. The path was matched in decoded form and has to be set in DecodedMode, or a
    // literal percent sign in it could be read as an escape.
    QUrl small = url;
    small.setPath(match.captured(1) + QStringLiteral("small") + match.captured(2),
                  QUrl::DecodedMode);
    return small;
}

} // namespace Zarvo
