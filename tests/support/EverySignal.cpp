#include "support/EverySignal.h"

#include <utility>

namespace Zarvo::Test {

Relay::Relay(std::function<void()> function)
    : m_function(std::move(function))
{
}

QMetaMethod Relay::fireMethod()
{
    return staticMetaObject.method(staticMetaObject.indexOfSlot("fire()"));
}

void Relay::fire()
{
    m_function();
}

QList<QMetaMethod> signalsOf(const QObject *object)
{
    QList<QMetaMethod> found;
    const QMetaObject *meta = object->metaObject();
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            found.append(meta->method(i));
    }
    return found;
}

SignalRecorder::SignalRecorder(QObject *object)
{
    for (const QMetaMethod &report : signalsOf(object)) {
        m_relays.push_back(std::make_unique<Relay>([this, report] {
            if (!m_sent.contains(report))
                m_sent.append(report);
        }));
        QObject::connect(object, report, m_relays.back().get(), Relay::fireMethod());
    }
}

ActOnce::ActOnce(QObject *object, const QMetaMethod &report, std::function<void()> act)
    : m_relay(std::make_unique<Relay>([this, act = std::move(act)] {
        if (!std::exchange(m_acted, true))
            act();
    }))
{
    QObject::connect(object, report, m_relay.get(), Relay::fireMethod());
}

} // namespace Zarvo::Test
