#include "romm/client/CurrentUser.h"
#include "romm/client/RommClient.h"
#include "support/romm/RommStandIn.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

qsizetype requestsFor(const RommStandIn &server, const QString &path)
{
    return std::count_if(server.requests().cbegin(), server.requests().cend(),
                         [&path](const RommStandIn::Request &r) { return r.path == path; });
}

} // namespace

class CurrentUserTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fetchesOnceForReasonsInOneTurn();
    void appliesOnlyTheLatestFetch();
    void reportsWhyThereIsNoUser_data();
    void reportsWhyThereIsNoUser();
    void logoutIsNotUndoneByAFetchInFlight();
    void followsOnlyTheCurrentSession();

private:
    RommStandIn *m_server = nullptr;
    RommSession *m_session = nullptr;
    RommClient *m_client = nullptr;
    const QString m_me = u"/api/users/me"_s;
};

void CurrentUserTest::init()
{
    m_server = new RommStandIn;
    QVERIFY(m_server->listen());
    m_session = new RommSession;
    m_session->setBaseUrl(m_server->url());
    m_session->setApiToken(m_server->token());
    m_client = new RommClient;
    m_client->setSession(m_session);
}

void CurrentUserTest::cleanup()
{
    // The client refers to the session and the session to the server's address, so each goes
    // before what it uses.
    delete m_client;
    delete m_session;
    delete m_server;
}

void CurrentUserTest::fetchesOnceForReasonsInOneTurn()
{
    CurrentUser user;
    QSignalSpy loading(&user, &CurrentUser::loadingChanged);
    user.setClient(m_client);
    user.setClient(m_client);
    m_session->setBaseUrl(QUrl(m_server->url().toString() + u"/"_s)); // the same address
    // Another host signs the session out for it, and the user signs in there.
    m_session->setBaseUrl(QUrl(u"http://127.0.0.1:%1"_s.arg(m_server->port())));
    m_session->setApiToken(m_server->token());
    QTRY_VERIFY(user.isKnown());
    QCOMPARE(user.username(), m_server->username());
    QCOMPARE(user.role(), u"admin"_s);
    QCOMPARE(requestsFor(*m_server, m_me), 1);
    QCOMPARE(loading.count(), 2);
    QVERIFY(!user.isLoading());
}

void CurrentUserTest::appliesOnlyTheLatestFetch()
{
    CurrentUser user;
    user.setClient(m_client);
    QTRY_VERIFY(user.isKnown());
    m_server->addFault({.pathPrefix = m_me, .delayMs = 100, .times = 1});
    QSignalSpy loading(&user, &CurrentUser::loadingChanged);
    user.refresh();
    user.refresh();
    // The second refresh replaces the first while loading stays on, so the signal comes once for
    // the start and once more at the end, not once per fetch.
    QCOMPARE(loading.count(), 1);
    QTRY_VERIFY(!user.isLoading());
    QCOMPARE(loading.count(), 2);
    QVERIFY(user.isKnown());

    // An aborted fetch that nothing replaces ends the loading.
    user.refresh();
    QVERIFY(user.isLoading());
    user.setClient(nullptr);
    user.refresh();
    QVERIFY(!user.isLoading());
}

void CurrentUserTest::reportsWhyThereIsNoUser_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("error");
    QTest::newRow("name only") << QJsonObject{{u"username"_s, u"ann"_s}} << 200 << true
                               << QString();
    QTest::newRow("neither") << QJsonObject{{u"role"_s, u"viewer"_s}} << 200 << false
                             << u"user has neither an id nor a username"_s;
    QTest::newRow("signed out") << QJsonObject{{u"detail"_s, u"Not authenticated"_s}} << 401
                                << false << u"authentication"_s;
}

void CurrentUserTest::reportsWhyThereIsNoUser()
{
    QFETCH(QJsonObject, answer);
    QFETCH(int, status);
    QFETCH(bool, known);
    QFETCH(QString, error);
    m_server->addRoute(
        [&](const RommStandIn::Request &request) -> std::optional<RommStandIn::Response> {
            if (request.path != m_me)
                return std::nullopt;
            return RommStandIn::Response::json(answer, status);
        });
    CurrentUser user;
    QSignalSpy changed(&user, &CurrentUser::changed);
    user.setClient(m_client);
    QVERIFY(changed.wait());
    QCOMPARE(user.isKnown(), known);
    QVERIFY2(user.errorString().contains(error), qPrintable(user.errorString()));
    // Every text contains an empty string, so contains() proves nothing in the row without an
    // error. This comparison does: there the error text must be empty.
    QCOMPARE(user.errorString().isEmpty(), error.isEmpty());
    QVERIFY(!user.isLoading());
}

void CurrentUserTest::logoutIsNotUndoneByAFetchInFlight()
{
    CurrentUser user;
    user.setClient(m_client);
    QTRY_VERIFY(user.isKnown());

    m_server->addFault({.pathPrefix = m_me, .delayMs = 200, .times = 1});
    user.refresh();
    QSignalSpy loggedOut(&user, &CurrentUser::loggedOut);
    user.logout();
    // Checked without running the event loop: logging out takes effect at once and does not wait
    // for the server's answer.
    QCOMPARE(loggedOut.count(), 1);
    QVERIFY(!user.isKnown());
    QVERIFY(!user.isLoading());
    QVERIFY(!m_session->isAuthenticated());
    QTRY_COMPARE(requestsFor(*m_server, u"/api/logout"_s), 1);
    // The session has already dropped its credentials, yet the logout request must carry the old
    // token, or the server could not tell whose session to end.
    QCOMPARE(m_server->requests().last().header("authorization"),
             "Bearer " + m_server->token().toUtf8());

    QTest::qWait(400); // past the delayed answer, which must change nothing
    QVERIFY(!user.isKnown());

    CurrentUser alone;
    QSignalSpy aloneOut(&alone, &CurrentUser::loggedOut);
    // With no client there is no one to tell, but the signal still comes.
    alone.logout();
    QCOMPARE(aloneOut.count(), 1);
}

void CurrentUserTest::followsOnlyTheCurrentSession()
{
    CurrentUser user;
    user.setClient(m_client);
    QTRY_VERIFY(user.isKnown());

    // Credentials lost elsewhere clear the user without a fetch.
    m_server->clearRequests();
    m_session->clearCredentials();
    QVERIFY(!user.isKnown());

    // A replaced session: the new one is fetched for, the old one is no longer heard.
    RommSession other;
    other.setBaseUrl(m_server->url());
    other.setApiToken(m_server->token());
    m_client->setSession(&other);
    QTRY_VERIFY(user.isKnown());
    m_session->setApiToken(m_server->token());
    m_session->clearCredentials();
    // The same server under another name: a fetch it set off would be counted.
    const QUrl sameServer(u"http://127.0.0.1:%1"_s.arg(m_server->port()));
    m_session->setBaseUrl(sameServer);
    QTest::qWait(50);
    QVERIFY(user.isKnown());
    QCOMPARE(requestsFor(*m_server, m_me), 1);

    // A cleared client lets go of its session too.
    RommSession third;
    third.setBaseUrl(m_server->url());
    third.setApiToken(m_server->token());
    RommClient spare;
    spare.setSession(&third);
    CurrentUser cleared;
    cleared.setClient(&spare);
    // One request came from the first user and one from this one. The total must stay at 2 when
    // the session changes its address after the client was taken away.
    QTRY_COMPARE(requestsFor(*m_server, m_me), 2);
    cleared.setClient(nullptr);
    third.setBaseUrl(sameServer);
    QTest::qWait(50);
    QCOMPARE(requestsFor(*m_server, m_me), 2);
}

QTEST_GUILESS_MAIN(CurrentUserTest)
#include "CurrentUserTest.moc"
