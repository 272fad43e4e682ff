#include "support/HeldSignals.h"

#include <QPointer>

namespace Zarvo {

void HeldSignals::release(QObject *owner)
{
    if (m_depth > 0)
        --m_depth;
    // A handler may delete the owner, and these with it, or begin another core call.
    const QPointer<QObject> alive(owner);
    while (alive && m_depth == 0 && !m_waiting.empty()) {
        const std::function<void()> signal = std::move(m_waiting.front());
        m_waiting.erase(m_waiting.begin());
        signal();
    }
}

void HeldSignals::send(std::function<void()> signal)
{
    if (m_depth > 0)
        m_waiting.push_back(std::move(signal));
    else
        signal();
}

bool HeldSignals::send(QObject *owner, std::initializer_list<std::function<void()>> reports)
{
    // Held, each goes out on its own with the check between them that release() makes.
    const QPointer<QObject> alive(owner);
    for (const std::function<void()> &signal : reports) {
        if (!alive)
            return false;
        send(signal);
    }
    return !alive.isNull();
}

} // namespace Zarvo
