#pragma once

#include <QString>

// Which library screen the host shows: its own pages on the list models, or the RomM web
// interface. Decided from ZARVO_ROMM_UI, then the host's saved choice, else native.

namespace Zarvo {

enum class RommUiMode { Web = 0, Native = 1 };

struct RommUiChoice
{
    RommUiMode mode = RommUiMode::Native;
    QString reason; ///< "ZARVO_ROMM_UI", "setting" or "default"
};

RommUiMode defaultRommUiMode();
/// "native" or "web" (for any other value too).
QString describeRommUiMode(RommUiMode mode);
/// `savedValue` is the host's setting, kept under its own key; nothing here stores it.
RommUiChoice resolveRommUiMode(const QString &envValue, const QString &savedValue);
/// Reads the environment on every call.
RommUiMode rommUiModeFromEnvironment();

} // namespace Zarvo
