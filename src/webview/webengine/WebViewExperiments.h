#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace Zarvo {

/// One style script of the rendering switches: its user-script name and resource path.
struct WebViewExperimentScript
{
    QString name;
    QString resource;
};

// Switches, read from the environment when the browser starts, that make the library page
// cheaper to render on weak devices.
struct WebViewExperiments
{
    bool noBackdrop = true;
    bool flatten = false;
    bool contentVisibility = false;
    bool aspectRatio = false;
    bool coverSmall = false;
    bool memoryCache = false;

    [[nodiscard]] static WebViewExperiments fromEnvironment();
    /// The style scripts the switches ask for, in installation order.
    [[nodiscard]] QList<WebViewExperimentScript> scripts() const;
    [[nodiscard]] QString describe() const;

    /// The small variant of a server cover address, or an invalid address for anything else.
    [[nodiscard]] static QUrl coverDowngradeUrl(const QUrl &url);
    [[nodiscard]] static bool envFlag(const char *name, bool defaultValue);
};

} // namespace Zarvo
