#include "romm/client/RommClient.h"
#include "romm/client/RommRecords.h"
#include "support/MessageLog.h"
#include "support/TestFiles.h"
#include "support/romm/RommStandIn.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// What became of one request. The defaults describe a request that never ended or was never
// created: not ended, status 0, no error text. A value of endings above 1 would mean that a
// request reported its end twice.
struct Outcome
{
    bool ended = false;
    bool succeeded = false;
    int status = 0;
    QByteArray body;
    QString error;
    FailureKind kind = FailureKind::Other;
    int endings = 0; ///< finished and failed together
};

// Waits for the request's one ending signal, and a moment more for a second one that must not come.
Outcome waitFor(RommRequest *request)
{
    // A null request returns the defaults at once, so a caller can pass on the result of a refused
    // call unchecked.
    Outcome outcome;
    if (!request)
        return outcome;
    QObject::connect(request, &RommRequest::finished, [&outcome, request](const QByteArray &body) {
        ++outcome.endings;
        outcome.ended = outcome.succeeded = true;
        outcome.status = request->httpStatus();
        outcome.body = body;
    });
    QObject::connect(request, &RommRequest::failed,
                     [&outcome, request](int status, const QString &error) {
                         ++outcome.endings;
                         outcome.ended = true;
                         outcome.status = status;
                         outcome.error = error;
                         outcome.kind = request->failureKind();
                     });
    // The lambdas write to a local through a reference, so they must not run after the return. The
    // first wait lasts up to 10 seconds for an ending; the second, up to 2 seconds, stops once the
    // request has been deleted, which also drops its connections.
    QPointer<RommRequest> guarded(request);
    (void)QTest::qWaitFor([&] { return outcome.ended; }, 10000);
    (void)QTest::qWaitFor([&] { return !guarded; }, 2000);
    return outcome;
}

QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Signs in as the web interface does and hands over what the browser's cookie store would hold.
QList<QNetworkCookie> browserCookies(const RommStandIn &server, bool withStaleCsrf)
{
    // A manager of its own keeps the sign-in out of the session under test, which gets to know the
    // cookies through setCookiesFromWebView() alone.
    QNetworkAccessManager nam;
    QNetworkRequest login(QUrl(server.url().toString() + u"/api/login"_s));
    login.setRawHeader("Authorization",
                       "Basic "
                           + (server.username() + u':' + server.password()).toUtf8().toBase64());
    QNetworkReply *reply = nam.post(login, QByteArray());
    (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000);
    QList<QNetworkCookie> cookies = nam.cookieJar()->cookiesForUrl(server.url());
    reply->deleteLater();
    for (QNetworkCookie &cookie : cookies)
        cookie.setDomain(server.url().host()); // the browser names the host
    if (withStaleCsrf) {
        // Issued before the sign-in, so bound to nobody: the server replaces it.
        QNetworkCookie csrf("romm_csrftoken", "stale-anonymous-token");
        csrf.setDomain(server.url().host());
        csrf.setPath(u"/"_s);
        cookies.append(csrf);
    }
    return cookies;
}

QByteArrayList csrfCookies(const RommSession &session)
{
    // Returns a list and not one value, so that a replaced token left beside its successor shows
    // up as a second entry.
    QByteArrayList values;
    const auto cookies = session.networkManager()->cookieJar()->cookiesForUrl(session.baseUrl());
    for (const QNetworkCookie &cookie : cookies) {
        if (cookie.name() == "romm_csrftoken")
            values.append(cookie.value());
    }
    return values;
}

} // namespace

class RommClientTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void signsInWithCookiesAndRestartsFromTheSessionFile();
    void restoresTheSessionFileOnlyWhereItMaySend_data();
    void restoresTheSessionFileOnlyWhereItMaySend();
    void credentialsStayWithTheAddressTheyWereGivenFor_data();
    void credentialsStayWithTheAddressTheyWereGivenFor();
    void redirectsKeepCredentialsOnlyOnTheirServer_data();
    void redirectsKeepCredentialsOnlyOnTheirServer();
    void redirectAfterAnAddressChangeKeepsTheOldCredentials();
    void csrfHeartbeatKeepsCookiesOnTheirServer();
    void logoutIsNotUndoneByAnswersInFlight();
    void lateRejectionKeepsNewerCredentials();
    void writeWithoutCsrfTokenKeepsTheSession();
    void refusesAddressesItCannotSendTo();
    void foreignHostsNeverSeeCredentials();
    void refusesAnUploadRedirectedIntoAGet();
    void resumesACutDownloadToTheRightDigest();
    void fullDeviceEndsInOneFailure();
    void endsAnswersPastTheirBound_data();
    void endsAnswersPastTheirBound();
    void endsALinkThatCarriesNothing_data();
    void endsALinkThatCarriesNothing();
    void csrfHeartbeatEndsALinkThatCarriesNothing();
    void reportsServerAnswers_data();
    void reportsServerAnswers();
    void sendsQueriesTheServerReadsBack();
    void keepsUploadNamesInsideTheirHeader();

private:
    QTemporaryDir *m_folder = nullptr;
    RommStandIn *m_server = nullptr;
    RommSession *m_session = nullptr;
    RommClient *m_client = nullptr;
    QByteArray m_game;
};

void RommClientTest::init()
{
    m_folder = new QTemporaryDir;
    m_game.resize(300'000);
    // The fixed seed gives the same bytes in each run. 300,000 bytes are filled as 75,000 numbers
    // of four bytes, so the size has to stay a multiple of four or the tail is left unfilled.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(m_game.data()), m_game.size() / 4);
    // The tests address this game as rom 1 and the two-file game below as rom 2.
    writeFile(m_folder->filePath(u"games/gb/Big Game.gb"_s), m_game);
    writeFile(m_folder->filePath(u"games/psx/Two Discs/disc1.cue"_s), "one");
    writeFile(m_folder->filePath(u"games/psx/Two Discs/disc2.cue"_s), "two");
    m_server = new RommStandIn;
    QVERIFY(m_server->setGamesFolder(m_folder->filePath(u"games"_s)));
    QVERIFY(m_server->listen());
    m_session = new RommSession;
    m_session->setBaseUrl(m_server->url());
    m_client = new RommClient;
    m_client->setSession(m_session);
}

void RommClientTest::cleanup()
{
    // The client goes before the session it was given, and the server stays until nobody can send
    // to it any more.
    delete m_client;
    delete m_session;
    delete m_server;
    delete m_folder;
}

void RommClientTest::signsInWithCookiesAndRestartsFromTheSessionFile()
{
    const QString sessionFile = m_folder->filePath(u"state/session.json"_s);
    // This test creates no "state" folder; the session has to make it before it can write its
    // file.
    m_session->setPersistPath(sessionFile);
    m_session->setCookiesFromWebView(browserCookies(*m_server, true));
    QVERIFY(m_session->isAuthenticated());
    QVERIFY(m_session->canWrite()); // on the stale token, until the server replaces it
    QTRY_VERIFY(csrfCookies(*m_session) != QByteArrayList{"stale-anonymous-token"});
    // Exactly one token must be left. Two cookies of the same name would both be sent, and the
    // server might read the stale one.
    QCOMPARE(csrfCookies(*m_session).size(), 1);
    QCOMPARE(QFile(sessionFile).permissions(),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // The server replaced the stale CSRF token; a write with the replacement passes its check.
    const QString name = u"Pokémon ✓ Sauvegarde.srm"_s;
    // The length is given because the literal starts with a zero byte and would otherwise count as
    // empty: 4 bytes, 10 of "--boundary" and 2 for the line end make 16. Zero bytes, line ends and
    // a boundary look-alike must all pass through the multipart body unchanged.
    const QByteArray save = QByteArray("\x00\xff\r\n--boundary\r\n", 16) + m_game.left(4096);
    const Outcome uploaded = waitFor(m_client->uploadSave(1, u"gambatte"_s, name, save, {}, true));
    QVERIFY2(uploaded.succeeded, qPrintable(uploaded.error));
    QCOMPARE(m_server->saves().size(), 1);
    QCOMPARE(m_server->saves().first().fileName, name);
    QCOMPARE(m_server->saves().first().data, save);
    QCOMPARE(parseSaveList("[" + uploaded.body + "]").first().contentHash, md5(save));

    // A new run restores the cookies from the file and is still signed in.
    m_session->save();
    // A second session on the same file plays the restarted program. It stays signed out until it
    // has an address to match against the one in the file.
    RommSession restarted;
    restarted.setPersistPath(sessionFile);
    QVERIFY(!restarted.isAuthenticated()); // no address yet
    restarted.setBaseUrl(m_server->url());
    QVERIFY(restarted.isAuthenticated());
    RommClient client;
    client.setSession(&restarted);
    const Outcome me = waitFor(client.getCurrentUser());
    QVERIFY2(me.succeeded, qPrintable(me.error));
    QCOMPARE(parseUser(QJsonDocument::fromJson(me.body).object()).username, m_server->username());
    const Outcome again = waitFor(client.uploadSave(1, {}, name, "second", {}, true));
    QVERIFY2(again.succeeded, qPrintable(again.error));
    QCOMPARE(m_server->saves().size(), 1); // replaced in place
    QCOMPARE(m_server->saves().first().data, "second");
}

void RommClientTest::restoresTheSessionFileOnlyWhereItMaySend_data()
{
    // %1 is the stand-in's port.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("restored");
    QTest::newRow("same address") << u"http://localhost:%1"_s << u"http://localhost:%1"_s << true;
    QTest::newRow("under a path") << u"http://localhost:%1/romm"_s << u"http://localhost:%1/romm/"_s
                                  << true;
    QTest::newRow("now encrypted") << u"http://localhost:%1"_s << u"https://localhost:%1"_s << true;
    QTest::newRow("no longer encrypted")
        << u"https://localhost:%1"_s << u"http://localhost:%1"_s << false;
    QTest::newRow("another host") << u"http://127.0.0.1:%1"_s << u"http://localhost:%1"_s << false;
    QTest::newRow("another port") << u"http://localhost:1"_s << u"http://localhost:%1"_s << false;
}

void RommClientTest::restoresTheSessionFileOnlyWhereItMaySend()
{
    QFETCH(QString, stored);
    QFETCH(QString, base);
    QFETCH(bool, restored);
    const QString port = QString::number(m_server->port());
    stored.replace(u"%1"_s, port);
    base.replace(u"%1"_s, port);
    const QString sessionFile = m_folder->filePath(u"session.json"_s);
    // Written by hand, so the file's format is tested as well: these keys and the version are what
    // the session must be able to read.
    const QJsonObject written{
        {u"apiToken"_s, m_server->token()},
        {u"baseUrl"_s, stored},
        {u"cookies"_s, QJsonArray{u"romm_session=kept-secret; path=/"_s}},
        {u"version"_s, 1},
    };
    writeFile(sessionFile, QJsonDocument(written).toJson(QJsonDocument::Compact));

    RommSession session;
    session.setBaseUrl(QUrl(base));
    // The address is set before the file here, the reverse of the restart test, so restoring has
    // to work in either order. The warning is expected in the downgrade row alone, because Qt Test
    // fails a test whose ignored message never comes.
    if (stored.startsWith(u"https"_s) && !base.startsWith(u"https"_s))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"not restoring the credentials"_s));
    session.setPersistPath(sessionFile);
    QCOMPARE(session.isAuthenticated(), restored);
    if (session.baseUrl().scheme() == "https"_L1)
        return; // the stand-in speaks no TLS; what is restored is all there is to see

    RommClient client;
    client.setSession(&session);
    // Restoring may already have caused requests. Clearing them lets the test insist on exactly
    // one, the one it looks at.
    m_server->clearRequests();
    waitFor(client.getCurrentUser());
    QCOMPARE(m_server->requests().size(), 1);
    const RommStandIn::Request &sent = m_server->requests().first();
    QCOMPARE(sent.path, session.baseUrl().path() + u"/api/users/me"_s);
    QCOMPARE(sent.header("authorization"),
             restored ? "Bearer " + m_server->token().toUtf8() : QByteArray());
    QCOMPARE(sent.cookie("romm_session"), restored ? "kept-secret" : QByteArray());
    // Credentials that were not used are not the ones the server refused: their file stays.
    if (!restored)
        QVERIFY(QFile::exists(sessionFile));
}

void RommClientTest::credentialsStayWithTheAddressTheyWereGivenFor_data()
{
    // %1 is the first stand-in's port, %2 the second's.
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("moved");
    QTest::addColumn<bool>("heldBack"); // in memory, for when the address is encrypted again
    QTest::newRow("another port") << u"http://localhost:%1"_s << u"http://localhost:%2"_s << false;
    QTest::newRow("another host") << u"http://localhost:%1"_s << u"http://127.0.0.1:%1"_s << false;
    QTest::newRow("another host and port")
        << u"http://localhost:%1"_s << u"http://127.0.0.1:%2"_s << false;
    QTest::newRow("no longer encrypted")
        << u"https://localhost:%1"_s << u"http://localhost:%1"_s << true;
}

void RommClientTest::credentialsStayWithTheAddressTheyWereGivenFor()
{
    QFETCH(QString, given);
    QFETCH(QString, moved);
    QFETCH(bool, heldBack);
    RommStandIn other;
    QVERIFY(other.listen());
    const auto at = [&](QString address) {
        address.replace(u"%1"_s, QString::number(m_server->port()));
        return QUrl(address.replace(u"%2"_s, QString::number(other.port())));
    };
    const QUrl givenUrl = at(given);
    const QUrl movedUrl = at(moved);
    const QString sessionFile = m_folder->filePath(u"session.json"_s);
    m_session->setPersistPath(sessionFile);
    m_session->setBaseUrl(givenUrl);
    m_session->setCookiesFromWebView(browserCookies(*m_server, false));
    m_session->setApiToken(m_server->token());
    QVERIFY(m_session->canWrite());

    // As a host does that binds the address to a field the user is typing into.
    if (heldBack)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"holding back the credentials"_s));
    // Three changes of address and a save follow each other. None of them may write a session file
    // without credentials over the one that holds them, and passing through "/romm" must not make
    // the credentials count as given for the new address.
    m_session->setBaseUrl(movedUrl);
    m_session->setBaseUrl(QUrl(movedUrl.toString() + u"/romm"_s));
    m_session->setBaseUrl(movedUrl);
    m_session->save();

    RommStandIn &receiver = movedUrl.port() == other.port() ? other : *m_server;
    const Outcome me = waitFor(m_client->getCurrentUser());
    const Outcome platforms = waitFor(m_client->getPlatforms());
    int seen = 0;
    for (const RommStandIn::Request &request : receiver.requests()) {
        if (request.path != "/api/users/me"_L1 && request.path != "/api/platforms"_L1)
            continue;
        ++seen;
        QCOMPARE(request.header("authorization"), QByteArray());
        QCOMPARE(request.cookie("romm_session"), QByteArray());
        // The new server's answers may hand out a CSRF token of its own; before them, none.
        if (request.path == "/api/users/me"_L1)
            QCOMPARE(request.header("x-csrftoken"), QByteArray());
    }
    // Keeps the loop from passing because it had nothing to look at.
    QVERIFY(seen >= 2);
    QCOMPARE(me.status, 401);
    QCOMPARE(platforms.status, 401);
    QVERIFY(!m_session->isAuthenticated());
    QVERIFY(!m_session->canWrite());

    // The session file still holds the first server's credentials, under its address.
    const QJsonObject stored = QJsonDocument::fromJson(contentOf(sessionFile)).object();
    QCOMPARE(stored.value(u"apiToken"_s).toString(), m_server->token());
    QCOMPARE(QUrl(stored.value(u"baseUrl"_s).toString()), givenUrl);
    QVERIFY(!stored.value(u"cookies"_s).toArray().isEmpty());

    // Back at the first address, the user is signed in there again.
    m_session->setBaseUrl(givenUrl);
    // Nobody signs in again between the two addresses: the credentials come back from where the
    // session kept them.
    QVERIFY(m_session->isAuthenticated());
    QCOMPARE(m_session->apiToken(), m_server->token());
    if (givenUrl.scheme() == "https"_L1)
        return; // the stand-in speaks no TLS
    const Outcome back = waitFor(m_client->getCurrentUser());
    QVERIFY2(back.succeeded, qPrintable(back.error));
    QCOMPARE(m_server->requests().last().header("authorization"),
             "Bearer " + m_server->token().toUtf8());
}

void RommClientTest::redirectsKeepCredentialsOnlyOnTheirServer_data()
{
    // %1 is the first stand-in's port, %2 the second's.
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("followed");
    QTest::newRow("same server") << u"http://localhost:%1/api/collections"_s << true;
    // The host is the same in both rows because cookies are not bound to a port: a cookie jar by
    // itself would send the session cookie to localhost on any port.
    QTest::newRow("another port") << u"http://localhost:%2/api/collections"_s << false;
}

void RommClientTest::redirectsKeepCredentialsOnlyOnTheirServer()
{
    QFETCH(QString, target);
    QFETCH(bool, followed);
    RommStandIn other;
    QVERIFY(other.listen());
    target.replace(u"%1"_s, QString::number(m_server->port()));
    const QUrl targetUrl(target.replace(u"%2"_s, QString::number(other.port())));
    m_session->setCookiesFromWebView(browserCookies(*m_server, false));
    m_session->setApiToken(m_server->token());
    m_server->addFault({.pathPrefix = u"/api/platforms"_s, .redirectTo = targetUrl, .times = 1});
    if (!followed)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"refusing a redirect"_s));

    const Outcome outcome = waitFor(m_client->getPlatforms());
    RommStandIn &receiver = targetUrl.port() == other.port() ? other : *m_server;
    for (const RommStandIn::Request &request : receiver.requests()) {
        if (request.path != "/api/collections"_L1)
            continue;
        QCOMPARE(request.header("authorization").isEmpty(), !followed);
        QCOMPARE(request.cookie("romm_session").isEmpty(), !followed);
    }
    // If the redirect is refused, the caller sees the redirect itself, status 302, as a failure.
    // The session's token is kept, since a refusal says nothing about the credentials.
    QCOMPARE(outcome.succeeded, followed);
    QCOMPARE(outcome.status, followed ? 200 : 302);
    QCOMPARE(m_session->apiToken(), m_server->token());
}

void RommClientTest::redirectAfterAnAddressChangeKeepsTheOldCredentials()
{
    // The request was signed for the first server; while it waits, the user names the second.
    // The first then points it there: the second is the address now, but not the one the
    // request's credentials belong to.
    RommStandIn other;
    QVERIFY(other.listen());
    m_session->setApiToken(m_server->token());
    m_server->addFault({.pathPrefix = u"/api/platforms"_s,
                        .delayMs = 200,
                        .redirectTo = QUrl(other.url().toString() + u"/api/collections"_s),
                        .times = 1});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"refusing a redirect"_s));
    RommRequest *request = m_client->getPlatforms();
    // The address may change only once the request has reached the first server, so that it was
    // certainly sent with that server's token. The delay of 200 ms leaves time to switch before
    // the redirect comes back.
    QTRY_VERIFY(!m_server->requests().isEmpty());
    m_session->setBaseUrl(other.url());

    const Outcome outcome = waitFor(request);
    QVERIFY(outcome.ended);
    QVERIFY(!outcome.succeeded);
    for (const RommStandIn::Request &sent : other.requests())
        QCOMPARE(sent.header("authorization"), QByteArray());
}

void RommClientTest::csrfHeartbeatKeepsCookiesOnTheirServer()
{
    RommStandIn other;
    QVERIFY(other.listen());
    // Same host name, other port: again the cookie jar alone would let the session cookie through.
    // The redirect has no limit on its uses, so repeated heartbeats meet it too.
    m_server->addFault(
        {.pathPrefix = u"/api/heartbeat"_s,
         .redirectTo = QUrl(u"http://localhost:%1/api/heartbeat"_s.arg(other.port()))});
    MessageLog::install();
    MessageLog::clear();
    m_session->setCookiesFromWebView(browserCookies(*m_server, false));
    // The log line marks the end of an attempt. Before it, the loop below could find no requests
    // just because none had been made yet.
    QTRY_VERIFY(!MessageLog::startingWith(u"RommSession: CSRF token"_s).isEmpty());
    for (const RommStandIn::Request &request : other.requests())
        QCOMPARE(request.cookie("romm_session"), QByteArray());
    QVERIFY(!m_session->canWrite());
}

void RommClientTest::logoutIsNotUndoneByAnswersInFlight()
{
    m_session->setCookiesFromWebView(browserCookies(*m_server, false));
    QTRY_VERIFY(m_session->canWrite());

    // An answer sent before the logout arrives after it, setting the session cookie again.
    m_server->addFault({.pathPrefix = u"/api/platforms"_s, .delayMs = 300, .times = 1});
    // A QPointer, since the request deletes itself when it is done. Should it finish and go before
    // the logout does, waitFor() gets null and the test fails instead of reading freed memory.
    QPointer<RommRequest> late = m_client->getPlatforms();
    const Outcome loggedOut = waitFor(m_client->logout());
    QVERIFY2(loggedOut.succeeded, qPrintable(loggedOut.error));
    // The order is the point: the logout has been answered and the credentials are cleared while
    // the delayed answer is still on its way.
    m_session->clearCredentials();
    QVERIFY(waitFor(late).succeeded);

    m_server->clearRequests();
    const Outcome after = waitFor(m_client->getCurrentUser());
    QCOMPARE(after.status, 401);
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests().first().cookie("romm_session"), QByteArray());
    QVERIFY(!m_session->isAuthenticated());
}

void RommClientTest::lateRejectionKeepsNewerCredentials()
{
    m_session->setApiToken(u"rmm_revoked"_s);
    m_server->addFault({.pathPrefix = u"/api/platforms"_s, .delayMs = 200, .times = 1});
    QPointer<RommRequest> old = m_client->getPlatforms();
    // The first request was created with the revoked token, and its 401 arrives after the new one
    // is in place. The rejection concerns credentials the session no longer uses, so nothing is
    // lost.
    m_session->setApiToken(m_server->token());
    QSignalSpy lost(m_session, &RommSession::authenticationLost);

    QCOMPARE(waitFor(old).status, 401);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(m_session->apiToken(), m_server->token());
    QVERIFY(waitFor(m_client->getPlatforms()).succeeded);

    // A rejection of the current credentials still counts, once.
    m_session->setApiToken(u"rmm_revoked"_s);
    // One message is ignored, for the first rejection. The second request is also answered with
    // 401, but by then the credentials are gone and the loss is not reported again.
    QTest::ignoreMessage(QtWarningMsg, "RommSession: server rejected credentials (HTTP 401)");
    QCOMPARE(waitFor(m_client->getPlatforms()).status, 401);
    QCOMPARE(waitFor(m_client->getPlatforms()).status, 401); // reported once
    QCOMPARE(lost.count(), 1);
    QVERIFY(!m_session->isAuthenticated());
}

void RommClientTest::writeWithoutCsrfTokenKeepsTheSession()
{
    // The browser's cookies arrive before the server has issued a CSRF token for this user.
    m_server->addFault({.pathPrefix = u"/api/heartbeat"_s, .status = 502, .times = 1});
    m_session->setCookiesFromWebView(browserCookies(*m_server, false));
    QTRY_COMPARE(m_server->requests().size(), 1);
    QVERIFY(!m_session->canWrite());
    QSignalSpy lost(m_session, &RommSession::authenticationLost);
    QSignalSpy writable(m_session, &RommSession::canWriteChanged);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"write rejected with 403"_s));
    // A write without the token is turned away with 403 although the user is signed in. The
    // session must not take that for lost credentials; it obtains the token after all, and the
    // same upload then succeeds.
    const Outcome refused = waitFor(m_client->uploadSave(1, {}, u"a.srm"_s, "data", {}, true));
    QCOMPARE(refused.status, 403);
    QVERIFY(writable.wait());
    QVERIFY(m_session->canWrite());
    QCOMPARE(writable.count(), 1);
    QCOMPARE(lost.count(), 0);
    QVERIFY(waitFor(m_client->uploadSave(1, {}, u"a.srm"_s, "data", {}, true)).succeeded);
    QCOMPARE(m_server->saves().size(), 1);
}

void RommClientTest::refusesAddressesItCannotSendTo()
{
    // A relative address has no host to send to, so the result is null and no signal will ever
    // come; callers must test for it.
    QVERIFY(!m_client->get(QUrl(u"/api/roms"_s)));
    RommClient alone;
    QTest::ignoreMessage(QtWarningMsg, "RommClient: no session configured");
    QVERIFY(!alone.get(m_server->url()));
    QVERIFY(!alone.getPlatforms());

    // An aborted request is silent, and a second abort does nothing.
    QPointer<RommRequest> request = m_client->getPlatforms();
    // Both spies must stay empty: whoever aborts gets no ending signal and has to do its own
    // tidying up. The request still deletes itself, which turns the QPointer null.
    QSignalSpy finished(request.data(), &RommRequest::finished);
    QSignalSpy failed(request.data(), &RommRequest::failed);
    request->abort();
    request->abort();
    QTRY_VERIFY(!request);
    QTest::qWait(50);
    QCOMPARE(finished.count() + failed.count(), 0);

    RommSession empty;
    RommClient nowhere;
    nowhere.setSession(&empty);
    QVERIFY(!nowhere.getPlatforms());
    // waitFor() reports status 0 for a null request too, so the check holds whether the call
    // returns null or a request that fails without an HTTP status.
    QCOMPARE(waitFor(nowhere.uploadSave(1, {}, u"a.srm"_s, "x", {}, true)).status, 0);
}

void RommClientTest::foreignHostsNeverSeeCredentials()
{
    RommStandIn foreign;
    // Paths other than /denied.png get an image, so a request that should never have come is
    // answered as well and shows up in the count.
    foreign.addRoute(
        [](const RommStandIn::Request &request) -> std::optional<RommStandIn::Response> {
            if (request.path == "/denied.png"_L1)
                return RommStandIn::Response::detail(401, u"Not authenticated"_s);
            return RommStandIn::Response::text("\x89PNG", 200, "image/png");
        });
    QVERIFY(foreign.listen());
    const QString foreignBase = u"http://127.0.0.1:%1"_s.arg(foreign.port());

    m_session->setCookiesFromWebView(browserCookies(*m_server, false));
    m_session->setApiToken(m_server->token());
    // With token, session cookie and CSRF token all in place, each of the three could leak, and
    // each is looked for at the end.
    QTRY_VERIFY(m_session->canWrite());
    QSignalSpy lost(m_session, &RommSession::authenticationLost);

    QBuffer cover;
    cover.open(QIODevice::WriteOnly);
    const Outcome fetched =
        waitFor(m_client->downloadExternal(QUrl(foreignBase + u"/cover.png"_s), &cover));
    QVERIFY(fetched.succeeded);
    QCOMPARE(cover.data(), "\x89PNG");
    // Image hosts move their files about; such a redirect is followed.
    foreign.addFault({.pathPrefix = u"/moved"_s, .redirectTo = QUrl(u"/cover.png"_s), .times = 1});
    QBuffer moved;
    moved.open(QIODevice::WriteOnly);
    const Outcome followed =
        waitFor(m_client->downloadExternal(QUrl(foreignBase + u"/moved.png"_s), &moved));
    QVERIFY2(followed.succeeded, qPrintable(followed.error));
    QCOMPARE(moved.data(), "\x89PNG");
    QBuffer denied;
    denied.open(QIODevice::WriteOnly);
    // A 401 from a foreign host says nothing about the user's own credentials, so
    // authenticationLost must not follow.
    QCOMPARE(
        waitFor(m_client->downloadExternal(QUrl(foreignBase + u"/denied.png"_s), &denied)).status,
        401);

    // The server sends the client on to the other host: the client stays.
    m_server->addFault(
        {.pathPrefix = u"/api/platforms"_s, .redirectTo = QUrl(foreignBase + u"/stolen"_s)});
    const Outcome redirected = waitFor(m_client->getPlatforms());
    QVERIFY(!redirected.succeeded);
    QCOMPARE(redirected.status, 302);

    // The four are cover.png, moved.png, cover.png again through the redirect, and denied.png. A
    // fifth would be /stolen.
    QCOMPARE(foreign.requests().size(), 4);
    for (const RommStandIn::Request &request : foreign.requests()) {
        QCOMPARE(request.header("authorization"), QByteArray());
        QCOMPARE(request.header("cookie"), QByteArray());
        QCOMPARE(request.header("x-csrftoken"), QByteArray());
        QCOMPARE(request.header("user-agent"), "Zarvo");
    }
    QCOMPARE(lost.count(), 0);
    QVERIFY(m_session->isAuthenticated());
    QCOMPARE(m_session->apiToken(), m_server->token());
}

void RommClientTest::refusesAnUploadRedirectedIntoAGet()
{
    m_session->setApiToken(m_server->token());
    m_server->addFault({.pathPrefix = u"/api/saves"_s,
                        .method = "POST",
                        .redirectTo = QUrl(u"/api/saves?rom_id=1"_s),
                        .redirectStatus = 301});
    // Clients commonly turn a POST into a GET when they follow a 301. The GET would list the saves
    // with a 200, and the upload would look successful with nothing stored. The fault applies to
    // POST alone, so such a GET would indeed get through.
    const Outcome upload = waitFor(m_client->uploadSave(1, {}, u"game.srm"_s, "data", {}, true));
    QVERIFY(!upload.succeeded);
    QCOMPARE(upload.status, 301);
    QCOMPARE(upload.endings, 1);
    QVERIFY(m_server->saves().isEmpty());
}

void RommClientTest::resumesACutDownloadToTheRightDigest()
{
    m_session->setApiToken(m_server->token());
    const QString path = m_folder->filePath(u"Big Game.gb.part"_s);
    // The first download breaks off after 100,000 of 300,000 bytes; with times at 1 the second
    // attempt meets no fault.
    m_server->addFault({.pathPrefix = u"/api/roms/1/content"_s, .cutAfter = 100'000, .times = 1});
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const Outcome cut = waitFor(m_client->downloadRomContent(1, u"Big Game.gb"_s, &file));
        QVERIFY(!cut.succeeded);
        QCOMPARE(cut.endings, 1);
    }
    // Measured after the block above has closed the file, because buffered bytes are not in the
    // size on disk.
    const qint64 have = QFileInfo(path).size();
    QVERIFY(have > 0 && have < m_game.size());

    QFile file(path);
    // Append keeps the bytes already there, where WriteOnly alone would truncate them. The offset
    // passed on must equal the file's size: with 100,000 bytes the client asks for "bytes=100000-"
    // and the answer, a 206, continues at exactly that place.
    QVERIFY(file.open(QIODevice::Append));
    const Outcome resumed = waitFor(m_client->downloadRomContent(1, u"Big Game.gb"_s, &file, have));
    QVERIFY2(resumed.succeeded, qPrintable(resumed.error));
    QCOMPARE(resumed.status, 206);
    QVERIFY(resumed.body.isEmpty());
    QCOMPARE(m_server->requests().last().header("range"),
             "bytes=" + QByteArray::number(have) + '-');
    file.close();
    QCOMPARE(md5(contentOf(path)), md5(m_game));
}

void RommClientTest::fullDeviceEndsInOneFailure()
{
    m_session->setApiToken(m_server->token());
    QFile file(m_folder->filePath(u"download"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    Outcome outcome;
    {
        // The block limits the shortage to the download. The game is 300,000 bytes, six times the
        // 50,000 given here, so a write fails midway; the server had answered properly, which is
        // why the status is still 200.
        const FullDisk full(50'000);
        outcome = waitFor(m_client->downloadRomContent(1, u"Big Game.gb"_s, &file));
    }
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.endings, 1);
    QCOMPARE(outcome.status, 200);
    QVERIFY(!outcome.error.isEmpty());
    // The one who offers the next step must know that only freeing space helps.
    QCOMPARE(outcome.kind, FailureKind::DiskFull);
    QVERIFY2(outcome.error.startsWith("Not enough disk space"_L1), qPrintable(outcome.error));
}

void RommClientTest::endsAnswersPastTheirBound_data()
{
    QTest::addColumn<RommStandIn::Fault>("fault");
    QTest::addColumn<qint64>("sinkBound"); ///< -1 for an answer kept in memory
    QTest::newRow("endless answer in memory") << RommStandIn::Fault{.endless = true} << qint64(-1);
    QTest::newRow("declared too large")
        << RommStandIn::Fault{.declaredLength = RommRequest::kMaxAnswerBytes + 1} << qint64(-1);
    QTest::newRow("endless answer into a sink")
        << RommStandIn::Fault{.endless = true} << qint64(100'000);
    // No fault at all: the ordinary 300,000 bytes run past a bound of 1000.
    QTest::newRow("whole answer past a sink's bound") << RommStandIn::Fault{} << qint64(1000);
}

void RommClientTest::endsAnswersPastTheirBound()
{
    QFETCH(RommStandIn::Fault, fault);
    QFETCH(qint64, sinkBound);
    m_session->setApiToken(m_server->token());
    fault.pathPrefix = u"/api/roms/1"_s;
    m_server->addFault(fault);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    RommRequest *request = sinkBound < 0 ? m_client->getRom(1)
                                         : m_client->downloadRomContent(1, u"Big Game.gb"_s, &sink);
    QVERIFY(request);
    // Set right after creation, before the event loop has run and any of the answer can have
    // arrived.
    if (sinkBound >= 0)
        request->setMaxBodyBytes(sinkBound);
    const Outcome outcome = waitFor(request);
    QVERIFY(outcome.ended);
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.endings, 1);
    QCOMPARE(outcome.kind, FailureKind::TooLarge);
    QVERIFY2(outcome.error.contains(m_server->url().toString() + u"/api/roms/1"_s),
             qPrintable(outcome.error));
    // The bound holds for what is written, not just for the outcome: a sink gets at most sinkBound
    // bytes, and the unused sink of the in-memory rows stays at 0.
    QVERIFY(sink.size() <= std::max<qint64>(sinkBound, 0));
}

void RommClientTest::endsALinkThatCarriesNothing_data()
{
    QTest::addColumn<RommStandIn::Fault>("fault");
    QTest::addColumn<bool>("upload");
    // 600,000 ms is ten minutes, far past the 10 seconds waitFor() allows, so only the client's
    // own timeout can end the request in time.
    QTest::newRow("held answer") << RommStandIn::Fault{.delayMs = 600'000} << false;
    QTest::newRow("body that never comes") << RommStandIn::Fault{.declaredLength = 100} << false;
    QTest::newRow("held upload") << RommStandIn::Fault{.delayMs = 600'000} << true;
}

void RommClientTest::endsALinkThatCarriesNothing()
{
    QFETCH(RommStandIn::Fault, fault);
    QFETCH(bool, upload);
    m_session->setApiToken(m_server->token());
    fault.pathPrefix = u"/api/saves"_s;
    m_server->addFault(fault);
    // These 300 ms are what the error text has to give as "0.3 seconds".
    m_client->setTransferTimeout(300);

    const Outcome outcome = waitFor(upload ? m_client->uploadSave(1, {}, u"a.srm"_s, "x", {}, true)
                                           : m_client->getSaves(1));
    QVERIFY(outcome.ended);
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.endings, 1);
    QCOMPARE(outcome.kind, FailureKind::TimedOut);
    QVERIFY2(outcome.error.contains(u"/api/saves"_s) && outcome.error.contains(u"0.3 seconds"_s),
             qPrintable(outcome.error));
}

void RommClientTest::csrfHeartbeatEndsALinkThatCarriesNothing()
{
    // Each heartbeat held open takes one of the few connections to the server: enough of them,
    // and every other request waits behind them.
    m_client->setTransferTimeout(300);
    // No times limit is set, so every heartbeat is held. The message can come within the test's
    // wait only if the timeout set on the client applies to the session's heartbeat as well.
    m_server->addFault({.pathPrefix = u"/api/heartbeat"_s, .delayMs = 600'000});
    MessageLog::install();
    MessageLog::clear();
    m_session->setCookiesFromWebView(browserCookies(*m_server, false));
    QTRY_COMPARE(MessageLog::startingWith(u"RommSession: CSRF token still unavailable"_s).size(),
                 1);
}

void RommClientTest::reportsServerAnswers_data()
{
    QTest::addColumn<RommStandIn::Fault>("fault");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("status");
    QTest::newRow("bad gateway") << RommStandIn::Fault{.status = 502} << false << 502;
    // A login page sent with status 200 counts as a success at this level. Telling it from data is
    // left to parseRomPage().
    QTest::newRow("proxy login page") << RommStandIn::Fault{.html = true} << true << 200;
    QTest::newRow("slow") << RommStandIn::Fault{.delayMs = 200} << true << 200;
    // The status line had arrived before the cut, hence a failure with status 200.
    QTest::newRow("cut") << RommStandIn::Fault{.cutAfter = 10} << false << 200;
}

void RommClientTest::reportsServerAnswers()
{
    QFETCH(RommStandIn::Fault, fault);
    QFETCH(bool, succeeds);
    QFETCH(int, status);
    m_session->setApiToken(m_server->token());
    fault.pathPrefix = u"/api/roms"_s;
    m_server->addFault(fault);

    const Outcome page = waitFor(m_client->getRoms());
    QCOMPARE(page.succeeded, succeeds);
    QCOMPARE(page.status, status);
    QCOMPARE(page.endings, 1);
    if (succeeds) {
        // An unreadable 200 is no empty library: the reader says why.
        QString error;
        const RommRomPage read = parseRomPage(page.body, &error);
        QCOMPARE(error.isEmpty(), !fault.html);
        // Two games lie in the folder, so a readable page has a total of 2, while the HTML page
        // gives 0 together with an error text.
        QCOMPARE(read.total, fault.html ? 0 : 2);
    }
    QVERIFY(m_session->isAuthenticated());
}

void RommClientTest::sendsQueriesTheServerReadsBack()
{
    m_session->setApiToken(m_server->token());
    // Each special character would change the query if sent as it is: "+" can be read as a space,
    // "%25" decodes to "%", and "&" starts a new parameter.
    const QString term = u"a+b 100%25 & c"_s;
    QVERIFY(waitFor(m_client->getRoms(-1, term, 10, 0, false)).succeeded);
    QCOMPARE(m_server->requests().last().queryValue(u"search_term"_s), term);

    QCOMPARE(waitFor(m_client->getRoms(-1, {}, 0, 0, false)).status, 422);

    const QString virtualId = m_server->addVirtualCollection(u"Discs"_s, {2});
    const Outcome collections = waitFor(m_client->getVirtualCollections());
    QVERIFY2(collections.succeeded, qPrintable(collections.error));
    QCOMPARE(parseCollectionList(collections.body).first().stringId, virtualId);
    const Outcome inside = waitFor(m_client->getRomsSorted(u"name"_s, false, 10, 0, -1, virtualId));
    QCOMPARE(parseRomPage(inside.body).items.first().name, u"Two Discs"_s);

    // Both files, so the server builds a zip of them and a playlist.
    const RommRom discs =
        parseRom(QJsonDocument::fromJson(waitFor(m_client->getRom(2)).body).object());
    QCOMPARE(discs.files.size(), 2);
    QBuffer zip;
    zip.open(QIODevice::WriteOnly);
    QVERIFY(waitFor(m_client->downloadRomContent(2, u"Two Discs"_s, &zip, 0,
                                                 {discs.files[0].id, discs.files[1].id}))
                .succeeded);
    // The whole archive is compared byte for byte, so the order of the entries counts: both discs,
    // then a playlist that names them one per line.
    const QByteArray expected =
        RommStandIn::storedZip({{u"disc1.cue"_s, "one"},
                                {u"disc2.cue"_s, "two"},
                                {u"Two Discs.m3u"_s, "disc1.cue\ndisc2.cue\n"}},
                               0);
    QCOMPARE(zip.data(), expected);

    // The server's file name names nothing on the way: it stays one segment of the address.
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    waitFor(m_client->downloadRomContent(1, u"../../../api/users/me"_s, &sink));
    // Each slash becomes an underscore, which leaves a single segment. With the slashes in place
    // the dots would climb out of /api/roms/1/content.
    QCOMPARE(m_server->requests().last().path, u"/api/roms/1/content/.._.._.._api_users_me"_s);
}

void RommClientTest::keepsUploadNamesInsideTheirHeader()
{
    m_session->setApiToken(m_server->token());
    // A bare quote would end the quoted name in the part's header, and the line break would start
    // a header of its own. Encoded, they arrive as %22 and %0D%0A in a single name.
    const QString name = u"evil\".srm\r\nX-Injected: yes"_s;
    const Outcome upload = waitFor(m_client->uploadSave(1, {}, name, "data", {}, false));
    QVERIFY2(upload.succeeded, qPrintable(upload.error));
    QCOMPARE(m_server->saves().first().fileName,
             RommStandIn::sanitisedSaveName(u"evil%22.srm%0D%0AX-Injected: yes"_s));
    QCOMPARE(m_server->requests().last().queryValue(u"overwrite"_s), u"false"_s);
    // A backslash at the end could escape the closing quote, so each one is sent as %5C.
    const Outcome backslashed =
        waitFor(m_client->uploadSave(2, {}, u"C:\\Saves\\Game\\"_s, "data", {}, false));
    QVERIFY2(backslashed.succeeded, qPrintable(backslashed.error));
    QCOMPARE(m_server->saves().last().fileName,
             RommStandIn::sanitisedSaveName(u"C:%5CSaves%5CGame%5C"_s));

    QCOMPARE(
        waitFor(m_client->uploadSave(1, {}, u"a.srm"_s, "x", u"unknown-device"_s, true)).status,
        404);
    m_server->setMaxUploadBytes(1000);
    // 2000 bytes against a limit of 1000: the server's 413 has to reach the caller as the status.
    QCOMPARE(
        waitFor(m_client->uploadSave(1, {}, u"a.srm"_s, QByteArray(2000, 'x'), {}, true)).status,
        413);
}

QTEST_GUILESS_MAIN(RommClientTest)
#include "RommClientTest.moc"
