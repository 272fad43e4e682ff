/*
 * Connects to an object's signals through the meta-object system, so tests can watch signals they
 * don't know by name. One Relay per signal turns each sending into a plain function call.
 * SignalRecorder logs the sendings as Reports, and ActOnce takes one such Report and waits for the
 * same sending in another session. Both must be given a like Moment, or their counts will not line
 * up.
 */
#include "support/EverySignal.h"

#include <algorithm>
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
    // Indexes run through the inherited methods first, so starting at QObject's count skips
    // destroyed and objectNameChanged.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            found.append(meta->method(i));
    }
    return found;
}

QByteArray Report::name() const
{
    // Gives for example "changed() at Running #2", or "changed() #2" without a moment.
    const QByteArray at = moment.isEmpty() ? QByteArray() : " at " + moment;
    return signal.methodSignature() + at + " #" + QByteArray::number(count);
}

SignalRecorder::SignalRecorder(QObject *object, Moment moment)
{
    for (const QMetaMethod &signal : signalsOf(object)) {
        // The relays capture this, so a recorder must stay at its address while they live.
        m_relays.push_back(std::make_unique<Relay>([this, signal, moment] {
            const QByteArray now = moment ? moment() : QByteArray();
            // Counts run per signal and moment: sendings at Running, Running, Paused get 1, 2, 1.
            const auto count =
                std::count_if(m_reports.cbegin(), m_reports.cend(), [&](const Report &r) {
                    return r.signal == signal && r.moment == now;
                });
            m_reports.append({signal, now, int(count) + 1});
        }));
        QObject::connect(object, signal, m_relays.back().get(), Relay::fireMethod());
    }
}

QList<QMetaMethod> SignalRecorder::sent() const
{
    QList<QMetaMethod> first;
    for (const Report &report : m_reports) {
        if (!first.contains(report.signal))
            first.append(report.signal);
    }
    return first;
}

ActOnce::ActOnce(QObject *object, const Report &report, std::function<void()> act, Moment moment)
    : m_count(report.count)
    , m_relay(std::make_unique<Relay>(
          [this, at = report.moment, act = std::move(act), moment = std::move(moment)] {
              if ((moment ? moment() : QByteArray()) != at || m_acted)
                  return;
              if (++m_heard == m_count) {
                  // Set before act runs, so that a sending caused by act itself returns early
                  // above.
                  m_acted = true;
                  act();
              }
          }))
{
    QObject::connect(object, report.signal, m_relay.get(), Relay::fireMethod());
}

} // namespace Zarvo::Test
