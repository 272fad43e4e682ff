#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>
#include <vector>

namespace Zarvo {

/// Signals for the host that wait while a core call runs, and go out once it has returned: host
/// code run inside the core could unload the core under its own call. GUI thread.
class HeldSignals
{
public:
    /// Begins a core call; calls nest.
    void hold() { ++m_depth; }
    /// Ends one; the outermost delivers what waited, in order, while `owner` still exists.
    void release(QObject *owner);
    bool holding() const { return m_depth > 0; }
    bool waiting() const { return !m_waiting.empty(); }
    /// Runs `signal` now, or when the core call ends.
    void send(std::function<void()> signal);
    /// Runs each of `reports` in turn, now or when the core call ends, while `owner` exists; a
    /// handler may delete it. False when one did, and the caller must not touch `owner` again.
    bool send(QObject *owner, std::initializer_list<std::function<void()>> reports);
    /// Forgets what waits.
    void drop() { m_waiting.clear(); }

private:
    int m_depth = 0;
    std::vector<std::function<void()>> m_waiting;
};

} // namespace Zarvo
