/*
 * Decides whether the window fills the screen and whether an on-screen keyboard is needed, and
 * gives a reason in words with each answer. It works only on the values passed in and does not
 * read the environment itself. Both decisions are ordered checks in which the first match wins:
 * the explicit override, then what is known of the platform or session, then a plain desktop as
 * the default.
 */
#include "support/HostDecisions.h"
#include "support/LogCategories.h"

#include <QStringList>
#include <QtDebug>

#include <optional>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

/// True or false for a recognised word, nothing for an empty value, and a warning otherwise.
std::optional<bool> parseOverride(const char *variable, const QString &value,
                                  const QStringList &yes, const QStringList &no)
{
    // Case and outer blanks do not matter: " ON " is read as "on".
    const QString word = value.trimmed().toLower();
    if (yes.contains(word))
        return true;
    if (no.contains(word))
        return false;
    if (!word.isEmpty())
        qCWarning(zarvoSupport) << "startup:" << variable << "value" << value
                                << "not understood; expected 1/0. Ignoring it.";
    // Distinct from false: only an empty result lets the caller go on to its own detection.
    return std::nullopt;
}

bool isAndroid(const QString &platformName)
{
    return platformName.compare("android"_L1, Qt::CaseInsensitive) == 0;
}

} // namespace

WindowPresentation decideWindowPresentation(const QString &platformName,
                                            const QString &explicitOverride,
                                            const QString &xdgCurrentDesktop,
                                            const QString &steamGamepadUi,
                                            const QString &gamescopeDisplay)
{
    const auto forced = parseOverride("ZARVO_FULLSCREEN", explicitOverride,
                                      {u"1"_s, u"true"_s, u"on"_s, u"yes"_s, u"fullscreen"_s},
                                      {u"0"_s, u"false"_s, u"off"_s, u"no"_s, u"windowed"_s});
    // Tests whether there is an override at all, and `*forced` is its value: "0" gives a window
    // even under gamescope.
    if (forced)
        return *forced ? WindowPresentation{true, u"ZARVO_FULLSCREEN requested it"_s}
                       : WindowPresentation{false, u"ZARVO_FULLSCREEN asked for a window"_s};
    if (isAndroid(platformName))
        return {true, u"Android: the app owns the display"_s};
    // Any value that is not blank counts; what it says is not looked at.
    if (!gamescopeDisplay.trimmed().isEmpty())
        return {true, u"running under gamescope"_s};
    // The variable may list several desktops separated by colons, so the name is searched for, not
    // compared whole.
    if (xdgCurrentDesktop.contains("gamescope"_L1, Qt::CaseInsensitive))
        return {true, u"XDG_CURRENT_DESKTOP is gamescope"_s};
    if (steamGamepadUi.trimmed() == "1"_L1)
        return {true, u"Steam's gamepad UI is driving the session"_s};
    return {false, u"desktop session"_s};
}

OnScreenKeyboardNeed decideOnScreenKeyboard(const QString &platformName,
                                            const QString &explicitOverride, bool sailfishBuild)
{
    const auto forced =
        parseOverride("ZARVO_OSK", explicitOverride, {u"1"_s, u"true"_s, u"on"_s, u"yes"_s},
                      {u"0"_s, u"false"_s, u"off"_s, u"no"_s});
    if (forced)
        return *forced ? OnScreenKeyboardNeed{true, u"ZARVO_OSK requested it"_s}
                       : OnScreenKeyboardNeed{false, u"ZARVO_OSK turned it off"_s};
    // Comes before the platform name is looked at, so such a build gets the keyboard whatever that
    // name is.
    if (sailfishBuild)
        return {true, u"Sailfish: the bundled Qt ships no input method plugin"_s};
    if (isAndroid(platformName))
        return {false, u"Android: the platform IME handles text"_s};
    return {false, u"desktop session: there is a real keyboard"_s};
}

} // namespace Zarvo
