#pragma once

// For tests that let a host act on each report an element sends: the element's own signals, and a
// recorder of every one a whole session sends, in order, to replay acting at each.

#include <QList>
#include <QMetaMethod>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace Zarvo::Test {

/// Calls a function from a slot, so that any signal can be connected to it by its QMetaMethod.
class Relay : public QObject
{
    Q_OBJECT
public:
    explicit Relay(std::function<void()> function);
    /// The slot that calls the function.
    static QMetaMethod fireMethod();

public slots:
    void fire();

private:
    std::function<void()> m_function;
};

/// The signals `object`'s own classes declare, past QObject's.
QList<QMetaMethod> signalsOf(const QObject *object);

/// Where an element stands as it sends a report, in words ("Running"), to tell the sends of one
/// signal apart; empty when only their order counts.
using Moment = std::function<QByteArray()>;

/// One sending of a signal: the `count`th time it came at `moment`.
struct Report
{
    QMetaMethod signal;
    QByteArray moment;
    int count = 1;
    QByteArray name() const;
};

/// Every signal of `object` sent while it was watched, in the order they came.
class SignalRecorder
{
public:
    explicit SignalRecorder(QObject *object, Moment moment = {});
    /// Each signal once, at its first sending.
    QList<QMetaMethod> sent() const;
    QList<Report> reports() const { return m_reports; }

private:
    std::vector<std::unique_ptr<Relay>> m_relays;
    QList<Report> m_reports;
};

/// Runs `act` when `object` sends the signal of `report` for the `count`th time at its moment.
class ActOnce
{
public:
    ActOnce(QObject *object, const Report &report, std::function<void()> act, Moment moment = {});
    bool acted() const { return m_acted; }
    /// A session that sent the signal fewer times than the recorded one did (downloads arrive in
    /// pieces of their own each time) never reaches the count; the moments it has are each
    /// acted on by the rows of lower counts.
    bool sentFewer() const { return !m_acted && m_heard < m_count; }

private:
    int m_count;
    int m_heard = 0;
    bool m_acted = false;
    std::unique_ptr<Relay> m_relay;
};

} // namespace Zarvo::Test
