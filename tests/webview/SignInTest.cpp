#include "PageHarness.h"

#include "romm/client/RommSession.h"

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

constexpr auto kServerVariable = "ZARVO_TEST_SIGNED_IN_SERVER";

/// The status of a native request for the signed-in user, sent with the session's credentials.
int currentUserStatus(RommSession &session)
{
    QNetworkRequest request(session.resolve(u"/api/users/me"_s));
    session.applyTo(request);
    QNetworkReply *reply = session.networkManager()->get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(10000))
        return -1;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

/// Whether the session holds the cookie of a sign-in, which only the page can have handed it.
bool holdsSignIn(RommSession &session)
{
    const QList<QNetworkCookie> cookies =
        session.networkManager()->cookieJar()->cookiesForUrl(session.baseUrl());
    return std::any_of(cookies.cbegin(), cookies.cend(), [](const QNetworkCookie &cookie) {
        return cookie.name() == "romm_session";
    });
}

void prepare(RommSession &session, const QUrl &server)
{
    session.setPersistPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                           + u"/session.json"_s);
    session.setBaseUrl(server);
}

} // namespace

// A sign-in on the library page signs in the native requests too, and still does after the
// application starts again, when the browser no longer reports the cookies it keeps.
class SignInTest : public QObject
{
    Q_OBJECT

private slots:
    void signInOnThePageAuthenticatesNativeRequests();
};

void SignInTest::signInOnThePageAuthenticatesNativeRequests()
{
    LibrarySite site;
    {
        PageHarness page(&site);
        RommSession session;
        prepare(session, page.site.server.url());
        page.controller.setSession(&session);
        QVERIFY(page.open(page.site.url()));
        QCOMPARE(currentUserStatus(session), 401);

        QSignalSpy handedOver(&page.controller, &WebViewController::sessionCookiesUpdated);
        QVERIFY(page.waitFor(u"document.getElementById('login')"_s));
        page.eval(u"document.getElementById('login').click()"_s);
        QVERIFY(page.waitFor(u"document.title === 'signed-in'"_s));
        // An earlier hand-over may carry only the cookies the native requests got themselves.
        QTRY_VERIFY_WITH_TIMEOUT(holdsSignIn(session), 10000);
        QVERIFY(!handedOver.isEmpty());
        QVERIFY(session.isAuthenticated());
        QCOMPARE(currentUserStatus(session), 200);
        page.controller.setSession(nullptr);
    }
    // Let the browser close its profile before the next start opens it.
    QTest::qWait(0);

    // The second start runs in a process of its own, against this server.
    QProcess restart;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kServerVariable), site.url().toString());
    restart.setProcessEnvironment(environment);
    restart.setProcessChannelMode(QProcess::ForwardedChannels);
    restart.start(QCoreApplication::applicationFilePath(), {});
    QTRY_VERIFY_WITH_TIMEOUT(restart.state() == QProcess::NotRunning, 120000);
    QCOMPARE(restart.exitStatus(), QProcess::NormalExit);
    QCOMPARE(restart.exitCode(), 0);
}

// The second start: the restored session and the browser's stored sign-in agree.
static int afterRestart(const QUrl &server)
{
    PageHarness page;
    RommSession session;
    prepare(session, server);
    if (!session.isAuthenticated()) {
        qWarning("restart: the session did not restore its sign-in");
        return 1;
    }
    QSignalSpy signedOut(&session, &RommSession::authenticatedChanged);
    QSignalSpy handedOver(&page.controller, &WebViewController::sessionCookiesUpdated);
    page.controller.setSession(&session);
    if (!page.open(server)) {
        qWarning("restart: the page did not start");
        return 2;
    }
    // The page sets a cookie of its own, before any request that would renew the sign-in: the
    // browser now reports that one cookie alone.
    page.eval(u"document.cookie = 'romm_theme=dark; path=/; max-age=3600'"_s);
    if (!handedOver.wait(10000) && handedOver.isEmpty()) {
        qWarning("restart: no cookies were handed over");
        return 3;
    }
    if (!signedOut.isEmpty() || !session.isAuthenticated() || currentUserStatus(session) != 200) {
        qWarning("restart: the hand-over signed the native requests out");
        return 4;
    }
    // The browser itself still sends its stored sign-in.
    page.eval(
        u"window.__me = 0; fetch('/api/users/me').then(function (r) { window.__me = r.status; })"_s);
    if (!page.waitFor(u"window.__me === 200"_s)) {
        qWarning("restart: the browser forgot its sign-in");
        return 5;
    }
    // Signed out on the page: the browser drops the sign-in's cookie, and so does the session.
    page.eval(u"window.__out = 0;"
              " var csrf = (document.cookie.match(/romm_csrftoken=([^;]+)/) || [])[1] || '';"
              " fetch('/api/logout', {method: 'POST', headers: {'x-csrftoken': csrf}})"
              ".then(function (r) { window.__out = r.status; })"_s);
    if (!page.waitFor(u"window.__out === 200"_s)) {
        qWarning("restart: the page could not sign out");
        return 6;
    }
    if (!QTest::qWaitFor([&] { return !holdsSignIn(session); }, 10000)) {
        qWarning("restart: the session kept the sign-in the page gave up");
        return 7;
    }
    return 0;
}

int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    const QString server = qEnvironmentVariable(kServerVariable);
    if (!server.isEmpty())
        return afterRestart(QUrl(server));
    SignInTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SignInTest.moc"
