#pragma once

// For tests that let a host act on each report an element sends: the element's own signals, and a
// recorder of the ones a whole session sends, in the order they first came.

#include <QList>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>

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

/// The signals of `object` that were sent while it was watched, each once, in the order they first
/// came.
class SignalRecorder
{
public:
    explicit SignalRecorder(QObject *object);
    QList<QMetaMethod> sent() const { return m_sent; }

private:
    std::vector<std::unique_ptr<Relay>> m_relays;
    QList<QMetaMethod> m_sent;
};

/// Runs `act` the first time `object` sends `report`, while it exists; `acted()` says whether it
/// did.
class ActOnce
{
public:
    ActOnce(QObject *object, const QMetaMethod &report, std::function<void()> act);
    bool acted() const { return m_acted; }

private:
    bool m_acted = false;
    std::unique_ptr<Relay> m_relay;
};

} // namespace Zarvo::Test
