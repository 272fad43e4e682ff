#pragma once

#include <QString>

// Start-up decisions for the host, each with a reason it can log. They read no environment: the
// host passes the values in.

namespace Zarvo {

struct WindowPresentation
{
    bool fullscreen = false;
    QString reason;
};

struct OnScreenKeyboardNeed
{
    bool needed = false;
    QString reason;
};

/// `explicitOverride` is the value of ZARVO_FULLSCREEN; the last three are the desktop facts
/// XDG_CURRENT_DESKTOP, Steam's gamepad-UI flag and the gamescope Wayland display.
[[nodiscard]] WindowPresentation decideWindowPresentation(const QString &platformName,
                                                          const QString &explicitOverride,
                                                          const QString &xdgCurrentDesktop,
                                                          const QString &steamGamepadUi,
                                                          const QString &gamescopeDisplay);

/// `explicitOverride` is the value of ZARVO_OSK.
[[nodiscard]] OnScreenKeyboardNeed decideOnScreenKeyboard(const QString &platformName,
                                                          const QString &explicitOverride,
                                                          bool sailfishBuild);

} // namespace Zarvo
