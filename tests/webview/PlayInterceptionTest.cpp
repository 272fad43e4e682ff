#include "PageHarness.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

using namespace Zarvo;
using namespace Zarvo::Test;

// Every way the library page can ask to play ends in one play request of the host, in the real
// browser engine, and nothing from another site gets through.
class PlayInterceptionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachPlaySourceGivesOnePlayRequest_data();
    void eachPlaySourceGivesOnePlayRequest();
    void detailPageThatOffersPlayGetsNoSecondButton();
    void anotherSiteGetsNothingThrough();
    void aFrameOfAnotherSiteGetsNothingThrough();
    void hostMessagesArriveIntact();
    void suspendedLibraryIsFrozenAndRefusesPlay();
    // Last: after a download the engine no longer offers script navigations to the view.
    void contentDownloadIsTakenOverAndOtherDownloadsAreNot();

private:
    /// Waits for one play request, then proves no second one follows by waiting for a sentinel
    /// posted after it.
    void expectExactlyOne(QSignalSpy &spy, qint64 romId, const QString &player, const QString &via);

    PageHarness *m_page = nullptr;
};

void PlayInterceptionTest::initTestCase()
{
    m_page = new PageHarness;
    QVERIFY(m_page->open(m_page->site.url()));
    QVERIFY(m_page->waitFor(QStringLiteral("document.getElementById('play-link')")));
}

void PlayInterceptionTest::expectExactlyOne(QSignalSpy &spy, qint64 romId, const QString &player,
                                            const QString &via)
{
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 10000);
    m_page->eval(QStringLiteral("window.zarvo.play(424242, 'sentinel')"));
    QTRY_VERIFY_WITH_TIMEOUT(spy.constLast().value(0).toLongLong() == 424242, 10000);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.first().value(0).toLongLong(), romId);
    QCOMPARE(spy.first().value(1).toString(), player);
    QCOMPARE(spy.first().value(2).toString(), via);
}

void PlayInterceptionTest::eachPlaySourceGivesOnePlayRequest_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("action");
    QTest::addColumn<qint64>("romId");
    QTest::addColumn<QString>("player");
    QTest::addColumn<QString>("via");

    QTest::newRow("link") << "/"
                          << "#play-link"
                          << "click" << qint64(5) << "play"
                          << "click";
    QTest::newRow("pushState") << "/"
                               << "#push"
                               << "click" << qint64(6) << "ejs"
                               << "pushState";
    QTest::newRow("location.assign") << "/"
                                     << "#assign"
                                     << "click" << qint64(7) << "play"
                                     << "navigation";
    QTest::newRow("card button") << "/"
                                 << "[data-rom-id='11'] [data-zarvo-play]"
                                 << "pointer" << qint64(11) << "native"
                                 << "card";
    QTest::newRow("card of a game on the device") << "/"
                                                  << "[data-rom-id='-3'] [data-zarvo-play]"
                                                  << "pointer" << qint64(-3) << "native"
                                                  << "card";
    QTest::newRow("detail button") << "/rom/11"
                                   << "[data-zarvo-play='11']"
                                   << "pointer" << qint64(11) << "native"
                                   << "detail";
    QTest::newRow("window.zarvo.play") << "/"
                                       << ""
                                       << "api" << qint64(281474976710656) << "ejs"
                                       << "api";
}

void PlayInterceptionTest::eachPlaySourceGivesOnePlayRequest()
{
    QFETCH(QString, page);
    QFETCH(QString, target);
    QFETCH(QString, action);
    QFETCH(qint64, romId);
    QFETCH(QString, player);
    QFETCH(QString, via);

    m_page->eval(QStringLiteral("window.site.go('%1')").arg(page));
    QVERIFY(m_page->waitFor(QStringLiteral("location.pathname === '%1'").arg(page)));
    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    if (action == u"api") {
        m_page->eval(QStringLiteral("window.zarvo.play(%1)").arg(romId));
    } else {
        // Injected buttons appear on the bridge's next pass over the page.
        QVERIFY(m_page->waitFor(QStringLiteral("document.querySelector(\"%1\")").arg(target)));
        if (action == u"click")
            m_page->eval(QStringLiteral("document.querySelector(\"%1\").click()").arg(target));
        else
            m_page->clickElement(target);
    }
    expectExactlyOne(plays, romId, player, via);
    // The page stayed where it was: nothing started the page's own player.
    QCOMPARE(m_page->eval(QStringLiteral("location.pathname")).toString(), page);
    QCOMPARE(
        m_page->eval(QStringLiteral("document.querySelectorAll('[data-zarvo-play]').length > 0 "
                                    "|| location.pathname === '/'")),
        QVariant(true));
}

void PlayInterceptionTest::contentDownloadIsTakenOverAndOtherDownloadsAreNot()
{
    const QDir downloads(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    m_page->eval(QStringLiteral("window.site.go('/')"));
    QSignalSpy taken(&m_page->controller, &WebViewController::downloadRequested);
    m_page->eval(QStringLiteral("document.getElementById('download').click()"));
    QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 1, 10000);
    QCOMPARE(taken.first().value(0).toLongLong(), qint64(8));

    // A download of anything else is the browser's: it lands in the downloads folder, and the
    // game's content never does.
    m_page->eval(QStringLiteral("document.getElementById('other-download').click()"));
    QTRY_VERIFY_WITH_TIMEOUT(downloads.exists(QStringLiteral("notes.txt")), 15000);
    QVERIFY(!downloads.exists(QStringLiteral("game.zip")));
    QCOMPARE(taken.size(), 1);
}

void PlayInterceptionTest::detailPageThatOffersPlayGetsNoSecondButton()
{
    // First a game whose page offers no Play, so a button is injected; then one that does.
    m_page->eval(QStringLiteral("window.site.go('/rom/11')"));
    QVERIFY(m_page->waitFor(QStringLiteral("document.querySelector(\"[data-zarvo-play='11']\")")));
    m_page->eval(QStringLiteral("window.site.go('/rom/12')"));
    QVERIFY(m_page->waitFor(
        QStringLiteral("document.querySelector('h1').textContent === 'Supported Game'")));
    // The next pass of the bridge leaves the page's own Play alone.
    m_page->eval(QStringLiteral(
        "window.__ticked = false; setTimeout(function () { window.__ticked = true; }, 800)"));
    QVERIFY(m_page->waitFor(QStringLiteral("window.__ticked")));
    QCOMPARE(
        m_page
            ->eval(QStringLiteral("document.querySelectorAll('.actions [data-zarvo-play]').length"))
            .toInt(),
        0);

    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    m_page->clickElement(QStringLiteral(".actions a[href='/rom/12/ejs']"));
    expectExactlyOne(plays, 12, QStringLiteral("ejs"), QStringLiteral("click"));
    QCOMPARE(m_page->eval(QStringLiteral("location.pathname")).toString(),
             QStringLiteral("/rom/12"));
}

void PlayInterceptionTest::anotherSiteGetsNothingThrough()
{
    LibrarySite foreign;
    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    QSignalSpy downloads(&m_page->controller, &WebViewController::downloadRequested);
    QSignalSpy exits(&m_page->controller, &WebViewController::exitRequested);
    QSignalSpy actions(&m_page->controller, &WebViewController::launchActionRequested);

    m_page->controller.navigate(foreign.url());
    // Its own play link, messages of its own making, the library's API, and a play route on the
    // library's server; all in one script that runs only once the other site's page is shown.
    const QString attempts =
        QStringLiteral(
            "(function () {"
            " if (location.host !== '%1' || !document.getElementById('play-link')) return false;"
            " document.getElementById('play-link').click();"
            " window.chrome.webview.postMessage({type: 'play', romId: 98, player: 'ejs', via: "
            "'x'});"
            " window.chrome.webview.postMessage({type: 'launch-action', action: 'use-cloud-save', "
            "romId: 1});"
            " window.chrome.webview.postMessage({type: 'exit'});"
            " window.zarvo.play(99);"
            " location.assign('%2');"
            " return true; })()")
            .arg(foreign.url().authority(),
                 m_page->site.url(QStringLiteral("/rom/9/play")).toString());
    QTRY_VERIFY_WITH_TIMEOUT(m_page->eval(attempts).toBool(), 20000);
    QVERIFY(m_page->waitForLog(QStringLiteral("blocked a play route opened from outside")));
    // Nor does it hear what the host tells the library.
    m_page->controller.postToPage(QStringLiteral(R"({"type":"zarvo-local-library","roms":[]})"));
    QCOMPARE(m_page->eval(QStringLiteral("location.host + ' ' + typeof "
                                         "window.__zarvoLastHostMessage")),
             QVariant(foreign.url().authority() + QStringLiteral(" undefined")));

    // Back on the library, its handshake comes after everything the other site posted.
    QSignalSpy ready(&m_page->controller, &WebViewController::bridgeReady);
    QVERIFY(m_page->load(m_page->site.url()));
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 10000);
    QVERIFY(plays.isEmpty());
    QVERIFY(downloads.isEmpty());
    QVERIFY(exits.isEmpty());
    QVERIFY(actions.isEmpty());
    for (const RommStandIn::Request &request : m_page->site.server.requests())
        QVERIFY2(!request.path.contains(u"/rom/9/play"), qPrintable(request.path));
}

void PlayInterceptionTest::aFrameOfAnotherSiteGetsNothingThrough()
{
    LibrarySite foreign;
    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    const QString addFrame =
        QStringLiteral(
            "(function () { if (!document.body || !window.site) return false;"
            " window.__frame = ''; window.addEventListener('message', function (e) {"
            " if (String(e.data).indexOf('frame-done:') === 0) window.__frame = e.data; });"
            " var f = document.createElement('iframe'); f.src = '%1'; document.body.appendChild(f);"
            " return true; })()")
            .arg(foreign.url(QStringLiteral("/frame")).toString());
    QTRY_VERIFY_WITH_TIMEOUT(m_page->eval(addFrame).toBool(), 10000);
    QVERIFY(m_page->waitFor(QStringLiteral("window.__frame !== ''"), 15000));
    qInfo() << "frame says" << m_page->eval(QStringLiteral("window.__frame"));
    m_page->eval(QStringLiteral("window.zarvo.play(424242)"));
    QTRY_VERIFY_WITH_TIMEOUT(!plays.isEmpty(), 10000);
    QCOMPARE(plays.size(), 1);
    QCOMPARE(plays.first().value(0).toLongLong(), qint64(424242));
}

void PlayInterceptionTest::hostMessagesArriveIntact()
{
    const QString text =
        QStringLiteral("quote ' backslash \\ line\nfeed \r return \u2028 separator");
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("zarvo-test")},
                              {QStringLiteral("text"), text}};
    m_page->controller.postToPage(
        QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    QVERIFY(m_page->waitFor(QStringLiteral("window.__zarvoLastHostMessage && "
                                           "window.__zarvoLastHostMessage.type === 'zarvo-test'")));
    QCOMPARE(m_page->eval(QStringLiteral("window.__zarvoLastHostMessage.text")).toString(), text);
}

void PlayInterceptionTest::suspendedLibraryIsFrozenAndRefusesPlay()
{
    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    m_page->controller.suspend();
    QVERIFY(!m_page->controller.isWebVisible());
    QTRY_COMPARE_WITH_TIMEOUT(m_page->view()->property("lifecycleState").toInt(), 1, 5000);

    m_page->controller.handleBridgeMessage(QStringLiteral("{\"type\":\"play\",\"romId\":5}"));
    m_page->controller.setWebVisible(true);
    QVERIFY(!m_page->controller.isWebVisible());

    m_page->controller.resume();
    QVERIFY(m_page->controller.isWebVisible());
    QTRY_COMPARE_WITH_TIMEOUT(m_page->view()->property("lifecycleState").toInt(), 0, 5000);
    // The page learnt that the game ended and plays again.
    m_page->eval(QStringLiteral("window.zarvo.play(15)"));
    QTRY_COMPARE_WITH_TIMEOUT(plays.size(), 1, 10000);
    QCOMPARE(plays.first().value(0).toLongLong(), qint64(15));
}

int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    PlayInterceptionTest test;
    const int result = QTest::qExec(&test, argc, argv);
    return result;
}

#include "PlayInterceptionTest.moc"
