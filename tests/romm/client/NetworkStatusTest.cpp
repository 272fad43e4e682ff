// The network status as the system reports it, through Qt's real NetworkManager backend on a bus
// of the test's own, where a child process stands in for NetworkManager.

#include "romm/client/NetworkStatus.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QNetworkInformation>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace Zarvo;

namespace {

const QString kService = u"org.freedesktop.NetworkManager"_s;
const QString kPath = u"/org/freedesktop/NetworkManager"_s;

// NetworkManager's states: connected to the internet, and disconnected.
constexpr uint kGlobal = 70;
constexpr uint kDisconnected = 20;

} // namespace

/// The part of NetworkManager the backend reads: its state, and the signals of a change.
class NetworkManagerStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(uint Connectivity READ connectivity)

public:
    explicit NetworkManagerStandIn(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }
    uint state() const { return m_state; }
    uint connectivity() const { return m_state == kGlobal ? 4 : 1; }

    void setState(uint state)
    {
        m_state = state;
        const QVariantMap changed{{u"State"_s, state}, {u"Connectivity"_s, connectivity()}};
        // Older backends follow NetworkManager's own signal, newer ones the standard one.
        QDBusMessage own = QDBusMessage::createSignal(kPath, kService, u"PropertiesChanged"_s);
        own << changed;
        m_bus.send(own);
        QDBusMessage standard = QDBusMessage::createSignal(
            kPath, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s);
        standard << kService << changed << QStringList();
        m_bus.send(standard);
    }

private:
    QDBusConnection m_bus;
    uint m_state = kGlobal;
};

namespace {

// The child: owns the service on the bus at `address` and takes new states from its input.
int runStandIn(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::connectToBus(app.arguments().value(2), u"nm"_s);
    NetworkManagerStandIn manager(bus);
    if (!bus.registerObject(kPath, &manager, QDBusConnection::ExportAllProperties)
        || !bus.registerService(kService))
        return 1;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[32] = {};
        const ssize_t got = read(STDIN_FILENO, line, sizeof line - 1);
        if (got <= 0)
            return app.quit();
        manager.setState(uint(std::atoi(line)));
        std::printf("sent\n");
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

} // namespace

class NetworkStatusTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void followsTheSystemUntilTheHostDecides();

private:
    /// Has the stand-in report `state`, and waits until the backend has heard it.
    void report(uint state);

    QTemporaryDir m_folder;
    QProcess m_bus;
    QProcess m_manager;
};

void NetworkStatusTest::initTestCase()
{
    m_bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s,
                                   u"--address=unix:dir="_s + m_folder.path()});
    QVERIFY(m_bus.waitForReadyRead(10'000));
    const QByteArray address = m_bus.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Before anything opens the system bus: this one stands in for it.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);

    Test::startProgram(m_manager, QCoreApplication::applicationFilePath(),
                       {u"--network-manager"_s, QString::fromUtf8(address)});
    QVERIFY(m_manager.waitForReadyRead(10'000));
    QCOMPARE(m_manager.readLine(), "ready\n");
}

void NetworkStatusTest::cleanupTestCase()
{
    m_manager.closeWriteChannel();
    m_manager.waitForFinished();
    m_bus.terminate();
    m_bus.waitForFinished();
}

void NetworkStatusTest::report(uint state)
{
    QSignalSpy heard(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged);
    m_manager.write(QByteArray::number(state) + '\n');
    QVERIFY(m_manager.waitForReadyRead(10'000));
    QCOMPARE(m_manager.readLine(), "sent\n");
    QVERIFY(heard.wait(10'000));
}

void NetworkStatusTest::followsTheSystemUntilTheHostDecides()
{
    NetworkStatus status;
    QVERIFY(status.isKnown());
    QVERIFY(status.isOnline());
    QSignalSpy changed(&status, &NetworkStatus::onlineChanged);

    report(kDisconnected);
    QVERIFY(!status.isOnline());
    QCOMPARE(changed.count(), 1);
    report(kGlobal);
    QVERIFY(status.isOnline());
    QCOMPARE(changed.count(), 2);

    // The host's word stands over every later report of the system.
    status.setOnlineOverride(false);
    QCOMPARE(changed.count(), 3);
    report(kDisconnected);
    report(kGlobal);
    QVERIFY(!status.isOnline());
    QCOMPARE(changed.count(), 3);
    QVERIFY(status.isKnown());
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--network-manager") == 0)
        return runStandIn(argc, argv);
    QCoreApplication app(argc, argv);
    NetworkStatusTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "NetworkStatusTest.moc"
