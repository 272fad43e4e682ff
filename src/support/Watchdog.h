#pragma once

#include <QByteArray>

#include <functional>

namespace Zarvo {

/// Last-resort facilities of the process: a hang watchdog that ends a step which overran its time
/// with exit status 70, a breadcrumb that tells the next start how often runs died in a risky
/// stage, and a crash handler that writes what it can into the log before the process dies.
/// Everything is written raw to the log's descriptor (or standard error), so it works inside a
/// signal handler and while other threads hang. Callable from any thread.
class Watchdog
{
public:
    Watchdog() = delete;

    /// Ends the process `milliseconds` from now unless disarmed or renewed first.
    /// `ZARVO_WATCHDOG_MS` overrides the span; a span of 0 or less ignores the call. `stage` must
    /// live as long as the process: pass a literal.
    static void arm(const char *stage, int milliseconds);
    /// When armed, names a new stage and starts the same span again from now.
    static void note(const char *stage);
    static void disarm();

    /// Records `stage` in the breadcrumb with a count one higher than before.
    static void markRiskyStage(const char *stage);
    static void clearBreadcrumb();
    /// The count a previous run left in the breadcrumb, 0 when there is none.
    static int safeModeLevel();
    /// Empty when there is no generic data location.
    static QByteArray breadcrumbPath();

    static void installCrashHandler();

    /// With a hook, an overrun calls it instead of ending the process.
    static void setTerminateHookForTests(std::function<void()> hook);
};

} // namespace Zarvo
