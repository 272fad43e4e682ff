/*
 * Turns two optional texts, an environment value and a saved value, into one library screen plus
 * the reason for it. Each text goes through the same parser in order of precedence, and the first
 * that parses wins; otherwise the fixed default answers.
 */
#include "romm/client/RommUiMode.h"
#include "support/LogCategories.h"

#include <QDebug>

#include <optional>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// An empty result means this source has no say, so the caller moves on to the next. " Web " gives
// Web, a blank text gives nothing silently, and "auto" gives nothing but logs a warning naming
// `source`.
std::optional<RommUiMode> parseRommUiMode(const QString &raw, const char *source)
{
    const QString value = raw.trimmed().toLower();
    if (value.isEmpty())
        return std::nullopt;
    if (value == "native"_L1)
        return RommUiMode::Native;
    if (value == "web"_L1)
        return RommUiMode::Web;
    qCWarning(zarvoRommClient) << source << "=" << raw << "is not 'native' or 'web'; ignoring it";
    return std::nullopt;
}

} // namespace

RommUiMode defaultRommUiMode()
{
    return RommUiMode::Native;
}

QString describeRommUiMode(RommUiMode mode)
{
    return mode == RommUiMode::Native ? u"native"_s : u"web"_s;
}

RommUiChoice resolveRommUiMode(const QString &envValue, const QString &savedValue)
{
    if (const auto mode = parseRommUiMode(envValue, "ZARVO_ROMM_UI"))
        return {*mode, u"ZARVO_ROMM_UI"_s};
    if (const auto mode = parseRommUiMode(savedValue, "RomM/libraryUi"))
        return {*mode, u"setting"_s};
    return {defaultRommUiMode(), u"default"_s};
}

RommUiMode rommUiModeFromEnvironment()
{
    // The empty saved value parses to nothing without a warning, so only the variable or the
    // default can decide here.
    return resolveRommUiMode(qEnvironmentVariable("ZARVO_ROMM_UI"), QString()).mode;
}

} // namespace Zarvo
