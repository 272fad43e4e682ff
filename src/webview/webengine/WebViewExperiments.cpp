/*
 * Turns environment variables into rendering switches, and the switches into the things that act
 * on them. fromEnvironment() reads each variable through envFlag(); scripts() then lists the style
 * scripts to inject and describe() gives the line for the log. coverDowngradeUrl() stands apart
 * from the switches: it is a pure address rewrite, and its caller decides whether to use it.
 */
#include "webview/webengine/WebViewExperiments.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace Zarvo {

bool WebViewExperiments::envFlag(const char *name, bool defaultValue)
{
    const QString value = qEnvironmentVariable(name);
    // A variable that is unset and one that is set to nothing both give the default.
    if (value.isEmpty())
        return defaultValue;
    // Case does not matter but spaces do: "ON" is accepted, while "1 " is warned about and gives
    // the default.
    const QString lower = value.toLower();
    if (lower == u"1" || lower == u"on" || lower == u"true")
        return true;
    if (lower == u"0" || lower == u"off" || lower == u"false")
        return false;
    qCWarning(zarvoWebView).noquote() << u"%1=%2"_s.arg(QString::fromLatin1(name), value)
                                      << "not understood -- it takes 1/on/true or 0/off/false;"
                                      << "keeping the default" << (defaultValue ? "on" : "off");
    return defaultValue;
}

WebViewExperiments WebViewExperiments::fromEnvironment()
{
    WebViewExperiments switches;
    // The one switch that is on by default, so it takes 0, off or false to disable it.
    switches.noBackdrop = envFlag("ZARVO_WEBVIEW_EXP_NO_BACKDROP", true);
    switches.flatten = envFlag("ZARVO_WEBVIEW_EXP_FLATTEN", false);
    switches.contentVisibility = envFlag("ZARVO_WEBVIEW_EXP_CONTENT_VIS", false);
    switches.aspectRatio = envFlag("ZARVO_WEBVIEW_EXP_ASPECT_RATIO", false);
    switches.coverSmall = envFlag("ZARVO_WEBVIEW_EXP_COVER_SMALL", false);
    switches.memoryCache = envFlag("ZARVO_WEBVIEW_EXP_MEMCACHE", false);
    return switches;
}

// coverSmall and memoryCache add nothing here, because they act through the request interceptor
// and the profile's cache type instead.
QList<WebViewExperimentScript> WebViewExperiments::scripts() const
{
    const QString prefix = u":/zarvo/webview/"_s;
    QList<WebViewExperimentScript> wanted;
    if (noBackdrop)
        wanted.append({u"zarvo-exp-no-backdrop"_s, prefix + u"ZarvoExpNoBackdrop.js"_s});
    if (flatten)
        wanted.append({u"zarvo-exp-flatten"_s, prefix + u"ZarvoExpFlatten.js"_s});
    if (contentVisibility)
        wanted.append({u"zarvo-exp-content-vis"_s, prefix + u"ZarvoExpContentVisibility.js"_s});
    if (aspectRatio)
        wanted.append({u"zarvo-exp-aspect"_s, prefix + u"ZarvoExpAspectRatio.js"_s});
    return wanted;
}

QString WebViewExperiments::describe() const
{
    const auto onOff = [](bool on) { return on ? u"on"_s : u"off"_s; };
    return u"no-backdrop=%1 flatten=%2 content-vis=%3 aspect-ratio=%4 cover-small=%5 "
           "memory-cache=%6"_s.arg(onOff(noBackdrop), onOff(flatten), onOff(contentVisibility),
                                   onOff(aspectRatio), onOff(coverSmall), onOff(memoryCache));
}

// Changes the file name and leaves the rest, query included:
// /assets/romm/resources/roms/1/2/cover/big.png becomes .../cover/small.png. The result no longer
// matches the pattern, so a redirected request is not rewritten again.
QUrl WebViewExperiments::coverDowngradeUrl(const QUrl &url)
{
    static const QRegularExpression bigCover(
        u"^(/assets/romm/resources/roms/.+/cover/)big(\\.(?:png|jpe?g|webp))$"_s,
        QRegularExpression::CaseInsensitiveOption);
    const auto match = bigCover.match(url.path(QUrl::FullyDecoded));
    if (!match.hasMatch())
        return {};
    QUrl small = url;
    // The path was matched in decoded form, so it is set in DecodedMode; a literal percent sign is
    // then encoded again instead of being read as the start of an escape.
    small.setPath(match.captured(1) + u"small"_s + match.captured(2), QUrl::DecodedMode);
    return small;
}

} // namespace Zarvo
