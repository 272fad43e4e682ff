#include "romm/client/ServerReachability.h"
#include "romm/client/NetworkStatus.h"
#include "romm/client/RommClient.h"
#include "support/romm/RommStandIn.h"

#include <QNetworkInformation>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

class ServerReachabilityTest : public QObject
{
    Q_OBJECT

private slots:
    void probesTheHeartbeatOnce();
    void judgesFailedProbes_data();
    void judgesFailedProbes();
    void reportsEachChangeOnce();
    void learnsOfTheServerGoneFromOtherRequests_data();
    void learnsOfTheServerGoneFromOtherRequests();
    void followsOnlyTheHostOnceOverridden();
};

void ServerReachabilityTest::probesTheHeartbeatOnce()
{
    RommStandIn server;
    QVERIFY(server.listen());
    RommSession session;
    session.setBaseUrl(server.url());
    RommClient client;
    ServerReachability reachability;
    // Being unchecked still reads as online, so nothing is reported as unreachable before there is
    // a reason.
    reachability.checkNow(); // no client: no verdict
    QVERIFY(!reachability.isChecked());
    QVERIFY(reachability.isOnline());

    reachability.setClient(&client);
    reachability.checkNow(); // no session: unreachable at once
    QVERIFY(reachability.isChecked());
    QVERIFY(!reachability.isOnline());

    // The client is already attached when it receives its session, and the next check must pick
    // the session up without a second setClient.
    client.setSession(&session);
    QSignalSpy version(&reachability, &ServerReachability::serverVersionChanged);
    reachability.checkNow();
    // The second call comes while the first probe is still running and must join it: one request
    // reaches the server and the version changes once.
    reachability.checkNow();
    QVERIFY(reachability.isChecking());
    QTRY_VERIFY(!reachability.isChecking());
    QVERIFY(reachability.isOnline());
    QCOMPARE(reachability.serverVersion(), server.version());
    QCOMPARE(version.count(), 1);
    QCOMPARE(server.requests().size(), 1);
}

void ServerReachabilityTest::judgesFailedProbes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("online");
    // A refusal or a server error is still an answer from the server, so 401 and 500 count as
    // online while 502 to 504 do not.
    QTest::newRow("signed out") << 401 << 0 << true << true;
    QTest::newRow("server error") << 500 << 0 << true << true;
    // What a proxy in front of the server says when the server behind it is down.
    QTest::newRow("bad gateway") << 502 << 0 << true << false;
    QTest::newRow("unavailable") << 503 << 0 << true << false;
    QTest::newRow("gateway timeout") << 504 << 0 << true << false;
    QTest::newRow("no server") << 0 << 0 << false << false;
    // The 3000 ms delay is ten times the 300 ms limit the test sets, so the probe is given up long
    // before the answer is due.
    QTest::newRow("no answer in time") << 0 << 3000 << true << false;
}

void ServerReachabilityTest::judgesFailedProbes()
{
    QFETCH(int, status);
    QFETCH(int, delayMs);
    QFETCH(bool, listening);
    QFETCH(bool, online);
    RommStandIn server;
    QVERIFY(server.listen());
    // The address is kept from the listening server; the row without a server sends its probe to
    // port 1 instead, and the fault added below then plays no part.
    const QUrl address = server.url();
    server.addFault({.delayMs = delayMs, .status = status});
    RommSession session;
    session.setBaseUrl(listening ? address : QUrl(u"http://localhost:1"_s));
    RommClient client;
    client.setSession(&session);
    ServerReachability reachability;
    reachability.setClient(&client);
    // The limit has to be set before checkNow, as the probe starts there.
    reachability.setTimeoutMs(300);

    QSignalSpy checking(&reachability, &ServerReachability::checkingChanged);
    reachability.checkNow();
    QTRY_VERIFY_WITH_TIMEOUT(reachability.isChecked(), 5000);
    QCOMPARE(reachability.isOnline(), online);
    QVERIFY(!reachability.isChecking());
    QVERIFY(reachability.serverVersion().isEmpty());
    // An aborted probe sends nothing later.
    QTest::qWait(delayMs > 0 ? delayMs + 200 : 50);
    // Two changes are one start and one end. The wait above runs past the delayed answer, 3000 +
    // 200 ms in the slowest row, so a late reply that reopened the check or altered the verdict
    // would show here.
    QCOMPARE(checking.count(), 2);
    QCOMPARE(reachability.isOnline(), online);
}

void ServerReachabilityTest::reportsEachChangeOnce()
{
    ServerReachability reachability;
    QSignalSpy online(&reachability, &ServerReachability::onlineChanged);
    QSignalSpy checked(&reachability, &ServerReachability::checkedChanged);
    reachability.reportUnreachable();
    reachability.reportUnreachable();
    // Starting from online and unchecked, the first report changes both properties and the repeat
    // changes neither.
    QCOMPARE(online.count(), 1);
    QCOMPARE(checked.count(), 1);
    reachability.reportReachable();
    // Going back online is a second change of the verdict, but a checked state stays checked, so
    // that count remains 1.
    QCOMPARE(online.count(), 2);
    QCOMPARE(checked.count(), 1);

    QSignalSpy timeout(&reachability, &ServerReachability::timeoutMsChanged);
    reachability.setTimeoutMs(0);
    reachability.setTimeoutMs(-5);
    reachability.setTimeoutMs(4000);
    // No signal may come from the three calls: 0 and -5 are not taken as limits, and 4000 has to
    // be the value already in force.
    QCOMPARE(timeout.count(), 0);
}

void ServerReachabilityTest::learnsOfTheServerGoneFromOtherRequests_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("serverThere");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("online");
    QTest::newRow("look-up, server gone") << "rom" << false << 0 << false;
    QTest::newRow("upload, server gone") << "upload" << false << 0 << false;
    QTest::newRow("upload, server error") << "upload" << true << 500 << true;
    // The request fails, yet a 404 proves that the server is there.
    QTest::newRow("look-up, not found") << "rom" << true << 404 << true;
    QTest::newRow("look-up, bad gateway") << "rom" << true << 502 << false;
    QTest::newRow("saves, unavailable") << "saves" << true << 503 << false;
    QTest::newRow("upload, gateway timeout") << "upload" << true << 504 << false;
}

void ServerReachabilityTest::learnsOfTheServerGoneFromOtherRequests()
{
    QFETCH(QString, request);
    QFETCH(bool, serverThere);
    QFETCH(int, status);
    QFETCH(bool, online);
    RommStandIn server;
    QVERIFY(server.listen());
    RommSession session;
    session.setBaseUrl(server.url());
    session.setApiToken(server.token());
    RommClient client;
    client.setSession(&session);
    ServerReachability reachability;
    reachability.setClient(&client);
    // A probe must succeed first, so that a later offline verdict can only come from the request
    // below. The fault is added after it for the same reason: the probe would otherwise run into
    // it.
    reachability.checkNow();
    QTRY_VERIFY(reachability.isChecked() && !reachability.isChecking());
    QVERIFY(reachability.isOnline());

    if (serverThere)
        server.addFault({.status = status});
    else
        server.close();
    RommRequest *sent = request == u"rom"_s   ? client.getRom(1)
                      : request == u"saves"_s ? client.getSaves(1)
                                              : client.uploadSave(1, u"gambatte"_s, u"a.srm"_s,
                                                                  "save", QString(), true);
    QVERIFY(sent);
    // The request is still pending when it is returned, so the spy is in place before the event
    // loop can deliver the failure.
    QSignalSpy failed(sent, &RommRequest::failed);
    QVERIFY(failed.wait(10000));
    QCOMPARE(reachability.isOnline(), online);
}

void ServerReachabilityTest::followsOnlyTheHostOnceOverridden()
{
    using R = QNetworkInformation::Reachability;
    // The first argument says whether the system reports connectivity at all. If it does not, even
    // "disconnected" counts as online; if it does, "disconnected" is the one value tested here
    // that means offline, and a merely local network is enough.
    QVERIFY(NetworkStatus::decideOnline(false, int(R::Disconnected)));
    QVERIFY(NetworkStatus::decideOnline(true, int(R::Unknown)));
    QVERIFY(NetworkStatus::decideOnline(true, int(R::Local)));
    QVERIFY(!NetworkStatus::decideOnline(true, int(R::Disconnected)));

    // With a connectivity backend the answer starts from its report; without one, a network is
    // assumed. Either way the host's word then stands.
    NetworkStatus status;
    const bool known = status.isKnown();
    QCOMPARE(known, QNetworkInformation::instance() != nullptr);
    QCOMPARE(status.isOnline(),
             NetworkStatus::decideOnline(
                 known, known ? int(QNetworkInformation::instance()->reachability()) : 0));
    QSignalSpy changed(&status, &NetworkStatus::onlineChanged);
    status.setOnlineOverride(!status.isOnline());
    // The first override flips the answer and signals; this one repeats the answer now in force
    // and must stay silent, which leaves the count at 1.
    status.setOnlineOverride(status.isOnline());
    QCOMPARE(changed.count(), 1);
    status.setOnlineOverride(false);
    QVERIFY(!status.isOnline());
    // An override replaces the answer but not the knowledge of whether the system reports
    // connectivity.
    QCOMPARE(status.isKnown(), known);
}

QTEST_GUILESS_MAIN(ServerReachabilityTest)
#include "ServerReachabilityTest.moc"
