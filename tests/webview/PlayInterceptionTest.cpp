#include "PageHarness.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

using namespace Qt::StringLiterals;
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
    void pagesOwnPlayerNeverLoads();
    void aDocumentThatIsNoPageLeavesAWayBack_data();
    void aDocumentThatIsNoPageLeavesAWayBack();
    void aCardsPlayButtonIsWhollyItsOwn();
    void thePagesOwnFailureIsToldByThePage();
    // Last: after a download the engine no longer offers script navigations to the view.
    void contentDownloadIsTakenOverAndOtherDownloadsAreNot();

private:
    /// Waits for one play request, then proves no second one follows by waiting for a sentinel
    /// posted after it.
    void expectExactlyOne(QSignalSpy &spy, qint64 romId, const QString &player, const QString &via);

    // Created in initTestCase and used by every test after it. Whatever a test changes, such as an
    // added element, a closed server or a suspended view, stays for the next one unless the test
    // puts it back or loads the page afresh.
    PageHarness *m_page = nullptr;
};

// Qt Test runs this before the other slots, and a failure here keeps them from running, so they
// may rely on m_page being set and the library page having been shown.
void PlayInterceptionTest::initTestCase()
{
    m_page = new PageHarness;
    QVERIFY(m_page->open(m_page->site.url()));
    QVERIFY(m_page->waitFor(u"document.getElementById('play-link')"_s));
}

// The spy must exist before the action that asks to play, and must hold nothing older. Signals
// arrive asynchronously, so a count of one right after the first would prove little; the sentinel
// gives the check an end. For the link row the spy ends as (5, play, click) and then 424242, size
// 2; a doubled request ahead of the sentinel would make it 3. A failed check returns from this
// helper only, so the caller's remaining lines still run.
void PlayInterceptionTest::expectExactlyOne(QSignalSpy &spy, qint64 romId, const QString &player,
                                            const QString &via)
{
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 10000);
    m_page->eval(u"window.zarvo.play(424242, 'sentinel')"_s);
    QTRY_VERIFY_WITH_TIMEOUT(spy.constLast().value(0).toLongLong() == 424242, 10000);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.first().value(0).toLongLong(), romId);
    QCOMPARE(spy.first().value(1).toString(), player);
    QCOMPARE(spy.first().value(2).toString(), via);
}

void PlayInterceptionTest::eachPlaySourceGivesOnePlayRequest_data()
{
    // The column names must match the QFETCH names in the test. Targets quote attribute values
    // with single quotes because they are pasted into scripts between double quotes.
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
    // A negative id has to come through with its sign, from the card's attribute to the signal.
    QTest::newRow("card of a game on the device") << "/"
                                                  << "[data-rom-id='-3'] [data-zarvo-play]"
                                                  << "pointer" << qint64(-3) << "native"
                                                  << "card";
    QTest::newRow("detail button") << "/rom/11"
                                   << "[data-zarvo-play='11']"
                                   << "pointer" << qint64(11) << "native"
                                   << "detail";
    // The id is too large for 32 bits, so the row fails if any step between script and signal
    // narrows it. No target is needed, as the script calls the API directly.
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

    m_page->eval(u"window.site.go('%1')"_s.arg(page));
    // The go call changes the path from a script, so the test waits for the new path before
    // looking for the row's target.
    QVERIFY(m_page->waitFor(u"location.pathname === '%1'"_s.arg(page)));
    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    if (action == u"api") {
        // The script names no player, yet the row expects "ejs" and "api": the bridge has to fill
        // in both.
        m_page->eval(u"window.zarvo.play(%1)"_s.arg(romId));
    } else {
        // Injected buttons appear on the bridge's next pass over the page.
        QVERIFY(m_page->waitFor(u"document.querySelector(\"%1\")"_s.arg(target)));
        // A scripted click() reaches the element whatever lies on top of it. The rows marked
        // "pointer", those of the injected buttons, go through the harness's clickElement instead.
        if (action == u"click")
            m_page->eval(u"document.querySelector(\"%1\").click()"_s.arg(target));
        else
            m_page->clickElement(target);
    }
    expectExactlyOne(plays, romId, player, via);
    // The page stayed where it was: nothing started the page's own player.
    QCOMPARE(m_page->eval(u"location.pathname"_s).toString(), page);
    // This binds only the detail row, where the injected button must still be there after the
    // request; on "/" the second half is already true.
    QCOMPARE(m_page->eval(u"document.querySelectorAll('[data-zarvo-play]').length > 0 "
                          "|| location.pathname === '/'"_s),
             QVariant(true));
}

void PlayInterceptionTest::pagesOwnPlayerNeverLoads()
{
    m_page->eval(u"window.site.go('/')"_s);
    // The site answers any other path, so only the browser's own refusal rejects the fetch.
    m_page->eval(u"window.__asset = 'pending'; fetch('/assets/emulatorjs/loader.js').then("
                 "function (r) { window.__asset = 'answered ' + r.status; },"
                 "function () { window.__asset = 'refused'; })"_s);
    // Waits for either outcome, so a failure shows which one came. A fetch rejects only when no
    // response arrives: even a 404 would read "answered 404", not "refused".
    QVERIFY(m_page->waitFor(u"window.__asset !== 'pending'"_s));
    QCOMPARE(m_page->eval(u"window.__asset"_s).toString(), u"refused"_s);
    // The log line ties the refusal to the backend's own block; a dead server would reject the
    // fetch just the same.
    QVERIFY(m_page->waitForLog(u"WebViewBackendWebEngine: blocked in-page player asset"_s));
}

void PlayInterceptionTest::aDocumentThatIsNoPageLeavesAWayBack_data()
{
    // "button" selects the click below; any other value is handed to pressKey as it stands, so it
    // must be spelled the way the harness reads keys.
    QTest::addColumn<QString>("way");
    QTest::newRow("button") << "button";
    QTest::newRow("Backspace") << "BackSpace";
    QTest::newRow("Alt+Left") << "alt+Left";
}

void PlayInterceptionTest::aDocumentThatIsNoPageLeavesAWayBack()
{
    QFETCH(QString, way);
    m_page->eval(u"window.site.go('/')"_s);
    QVERIFY(m_page->waitFor(u"document.getElementById('play-link')"_s));
    // As the interface downloads: a hidden link, whose answer here is a record, not a file.
    m_page->eval(u"var a = document.createElement('a'); a.href = '/api/heartbeat';"
                 " document.body.appendChild(a); a.click();"_s);
    // The JSON answer replaces the library page as the document. Both conditions are needed, since
    // the way back is added to that document and may come after it.
    QVERIFY(m_page->waitFor(u"document.contentType === 'application/json'"
                            " && document.getElementById('zarvo-way-back')"_s));
    if (way == u"button")
        m_page->clickElement(u"#zarvo-way-back"_s);
    else
        m_page->pressKey(way);
    // The content type shows that the JSON document has really been left, and the play link that
    // the library is drawn again.
    QVERIFY(m_page->waitFor(u"document.contentType === 'text/html'"
                            " && document.getElementById('play-link')"_s));
    QCOMPARE(m_page->eval(u"location.pathname"_s).toString(), u"/"_s);
    QCOMPARE(m_page->eval(u"!!document.getElementById('zarvo-way-back')"_s).toBool(), false);
}

void PlayInterceptionTest::thePagesOwnFailureIsToldByThePage()
{
    // On a busy device the engine may report a failed load late, or never: the browser's own
    // error document says so itself, so the host can look whether the server is gone.
    m_page->eval(u"window.site.go('/')"_s);
    QVERIFY(m_page->waitFor(u"document.getElementById('play-link')"_s));
    // Kept before the server closes: it has to listen on the same port again, or the page's
    // address would no longer lead to it.
    const quint16 port = m_page->site.server.port();
    QSignalSpy errors(&m_page->controller, &WebViewController::pageError);
    m_page->site.server.close();
    m_page->controller.reload();
    // Looks through all errors rather than the first, because the engine's own report of the
    // failed load may come before this one, after it or not at all.
    const auto toldByThePage = [&errors] {
        return std::any_of(errors.cbegin(), errors.cend(), [](const QList<QVariant> &error) {
            return error.value(0).toString().startsWith(u"the browser shows its error page"_s);
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(toldByThePage(), 20000);
    QCOMPARE(m_page->eval(u"location.protocol"_s).toString(), u"chrome-error:"_s);

    // The later tests use the same server and page, so both are brought back before this one ends.
    QVERIFY(m_page->site.server.listen(port));
    m_page->controller.reload();
    QVERIFY(m_page->waitFor(u"document.getElementById('play-link')"_s));
}

void PlayInterceptionTest::aCardsPlayButtonIsWhollyItsOwn()
{
    m_page->eval(u"window.site.go('/')"_s);
    QVERIFY(m_page->waitFor(u"document.getElementById('play-link')"_s));
    // A card whose button slot hangs below its edge, where the card's download bar lies over it.
    m_page->eval(uR"(
var card = document.createElement('div');
card.className = 'r-gc';
card.setAttribute('data-rom-id', '31');
card.style.cssText = 'position:relative;display:block;width:200px;height:160px;margin:40px;background:#333';
card.innerHTML = '<a href="/rom/31">Barred Game</a>'
    + '<div class="r-gc__overlay" style="position:absolute;left:0;right:0;bottom:-20px;height:40px">'
    + '<button class="r-v2-game-btn">Info</button></div>'
    + '<div id="bar31" style="position:absolute;left:0;right:0;bottom:-24px;height:30px;z-index:5;'
    + 'background:#a33">Download</div>';
document.body.insertBefore(card, document.body.firstChild);
)"_s);
    // Measured from the top of the 160 px card, the slot covers 140 to 180 and the bar 154 to 184,
    // above it. A button left in the slot's middle would lie under the bar and partly outside the
    // card.
    const QString button = u".r-gc[data-rom-id='31'] [data-zarvo-play]"_s;
    QVERIFY(m_page->waitFor(u"document.querySelector(\"%1\")"_s.arg(button)));
    // Polled rather than checked once, since the button may be found before it has its final
    // place. All four edges must lie within the card.
    QVERIFY(m_page->waitFor(uR"((function () {
var card = document.querySelector(".r-gc[data-rom-id='31']").getBoundingClientRect();
var b = document.querySelector("%1").getBoundingClientRect();
return b.left >= card.left && b.right <= card.right && b.top >= card.top && b.bottom <= card.bottom;
})())"_s.arg(button)));

    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    // The bar asks for nothing, so a click that it caught would leave the spy empty and the wait
    // in expectExactlyOne would run out.
    m_page->clickElement(button);
    expectExactlyOne(plays, 31, u"native"_s, u"card"_s);
}

void PlayInterceptionTest::contentDownloadIsTakenOverAndOtherDownloadsAreNot()
{
    const QDir downloads(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    m_page->eval(u"window.site.go('/')"_s);
    QSignalSpy taken(&m_page->controller, &WebViewController::downloadRequested);
    m_page->eval(u"document.getElementById('download').click()"_s);
    // The value checked next is the game's id, 8: the host learns which game to fetch.
    QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 1, 10000);
    QCOMPARE(taken.first().value(0).toLongLong(), qint64(8));

    // A download of anything else is the browser's: it lands in the downloads folder, and the
    // game's content never does.
    m_page->eval(u"document.getElementById('other-download').click()"_s);
    QTRY_VERIFY_WITH_TIMEOUT(downloads.exists(u"notes.txt"_s), 15000);
    // Checked only after notes.txt has landed. That download was asked for later, so the game's
    // file has had its time to appear, and the unchanged count below shows that notes.txt never
    // reached the host.
    QVERIFY(!downloads.exists(u"game.zip"_s));
    QCOMPARE(taken.size(), 1);
}

void PlayInterceptionTest::detailPageThatOffersPlayGetsNoSecondButton()
{
    // First a game whose page offers no Play, so a button is injected; then one that does.
    m_page->eval(u"window.site.go('/rom/11')"_s);
    QVERIFY(m_page->waitFor(u"document.querySelector(\"[data-zarvo-play='11']\")"_s));
    // The move from game 11 to game 12 stays within one document, so a button left over from the
    // first game would be counted below as well.
    m_page->eval(u"window.site.go('/rom/12')"_s);
    QVERIFY(m_page->waitFor(u"document.querySelector('h1').textContent === 'Supported Game'"_s));
    // The next pass of the bridge leaves the page's own Play alone.
    m_page->eval(
        u"window.__ticked = false; setTimeout(function () { window.__ticked = true; }, 800)"_s);
    QVERIFY(m_page->waitFor(u"window.__ticked"_s));
    QCOMPARE(
        m_page->eval(u"document.querySelectorAll('.actions [data-zarvo-play]').length"_s).toInt(),
        0);

    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    // The page's own link is intercepted like any other play link: the request carries the player
    // "ejs", and the path stays at /rom/12.
    m_page->clickElement(u".actions a[href='/rom/12/ejs']"_s);
    expectExactlyOne(plays, 12, u"ejs"_s, u"click"_s);
    QCOMPARE(m_page->eval(u"location.pathname"_s).toString(), u"/rom/12"_s);
}

void PlayInterceptionTest::anotherSiteGetsNothingThrough()
{
    // Served by the same class as the library, so it has the same play link: what sets it apart is
    // its address, not its content.
    LibrarySite foreign;
    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    QSignalSpy downloads(&m_page->controller, &WebViewController::downloadRequested);
    QSignalSpy exits(&m_page->controller, &WebViewController::exitRequested);
    QSignalSpy actions(&m_page->controller, &WebViewController::launchActionRequested);

    m_page->controller.navigate(foreign.url());
    // Its own play link, messages of its own making, the library's API, and a play route on the
    // library's server; all in one script that runs only once the other site's page is shown.
    const QString attempts =
        u"(function () {"
        " if (location.host !== '%1' || !document.getElementById('play-link')) return false;"
        " document.getElementById('play-link').click();"
        " window.chrome.webview.postMessage({type: 'play', romId: 98, player: 'ejs', via: "
        "'x'});"
        " window.chrome.webview.postMessage({type: 'launch-action', action: 'use-cloud-save', "
        "romId: 1});"
        " window.chrome.webview.postMessage({type: 'exit'});"
        " window.zarvo.play(99);"
        " location.assign('%2');"
        " return true; })()"_s.arg(foreign.url().authority(),
                                   m_page->site.url(u"/rom/9/play"_s).toString());
    // The script returns false until the other site's page is shown, so it is evaluated again and
    // again until then.
    QTRY_VERIFY_WITH_TIMEOUT(m_page->eval(attempts).toBool(), 20000);
    // The play route is the script's last attempt, so this line in the log also shows that the
    // ones before it were made.
    QVERIFY(m_page->waitForLog(u"blocked a play route opened from outside"_s));
    // Nor does it hear what the host tells the library.
    m_page->controller.postToPage(uR"({"type":"zarvo-local-library","roms":[]})"_s);
    // The host is part of the compared value, which proves that the answer came from the other
    // site's page and not from the library.
    QCOMPARE(m_page->eval(u"location.host + ' ' + typeof window.__zarvoLastHostMessage"_s),
             QVariant(foreign.url().authority() + u" undefined"_s));

    // Back on the library, its handshake comes after everything the other site posted.
    QSignalSpy ready(&m_page->controller, &WebViewController::bridgeReady);
    QVERIFY(m_page->load(m_page->site.url()));
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 10000);
    QVERIFY(plays.isEmpty());
    QVERIFY(downloads.isEmpty());
    QVERIFY(exits.isEmpty());
    QVERIFY(actions.isEmpty());
    // The blocked route must not even have been requested: an empty spy alone would not show that
    // the server was left alone.
    for (const RommStandIn::Request &request : m_page->site.server.requests())
        QVERIFY2(!request.path.contains(u"/rom/9/play"), qPrintable(request.path));
}

void PlayInterceptionTest::aFrameOfAnotherSiteGetsNothingThrough()
{
    LibrarySite foreign;
    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    // Returns false until the library page is ready. The listener is added before the frame, so
    // the frame's closing message cannot be missed.
    const QString addFrame =
        u"(function () { if (!document.body || !window.site) return false;"
        " window.__frame = ''; window.addEventListener('message', function (e) {"
        " if (String(e.data).indexOf('frame-done:') === 0) window.__frame = e.data; });"
        " var f = document.createElement('iframe'); f.src = '%1'; document.body.appendChild(f);"
        " return true; })()"_s.arg(foreign.url(u"/frame"_s).toString());
    QTRY_VERIFY_WITH_TIMEOUT(m_page->eval(addFrame).toBool(), 10000);
    QVERIFY(m_page->waitFor(u"window.__frame !== ''"_s, 15000));
    qInfo() << "frame says" << m_page->eval(u"window.__frame"_s);
    // A sentinel again, sent by the library page itself. Had the frame got a play request through,
    // the spy would hold two entries or start with another id.
    m_page->eval(u"window.zarvo.play(424242)"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!plays.isEmpty(), 10000);
    QCOMPARE(plays.size(), 1);
    QCOMPARE(plays.first().value(0).toLongLong(), qint64(424242));
}

void PlayInterceptionTest::hostMessagesArriveIntact()
{
    // Each character could break a message pasted into a script. JSON escapes the backslash, line
    // feed and return, but leaves the single quote and U+2028 as they are, so the controller has
    // to carry those two over itself.
    const QString text = u"quote ' backslash \\ line\nfeed \r return \u2028 separator"_s;
    const QJsonObject message{{u"type"_s, u"zarvo-test"_s}, {u"text"_s, text}};
    m_page->controller.postToPage(
        QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    QVERIFY(m_page->waitFor(u"window.__zarvoLastHostMessage && "
                            "window.__zarvoLastHostMessage.type === 'zarvo-test'"_s));
    QCOMPARE(m_page->eval(u"window.__zarvoLastHostMessage.text"_s).toString(), text);
}

void PlayInterceptionTest::suspendedLibraryIsFrozenAndRefusesPlay()
{
    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    m_page->controller.suspend();
    QVERIFY(!m_page->controller.isWebVisible());
    // In WebEngineView's lifecycleState 1 is Frozen and 0 is Active. The view is hidden at once,
    // but the freeze may follow later, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(m_page->view()->property("lifecycleState").toInt(), 1, 5000);

    // Handed straight to the controller, because a frozen page runs no script that could post it.
    m_page->controller.handleBridgeMessage(u"{\"type\":\"play\",\"romId\":5}"_s);
    // Asking for visibility must not bring the view back during suspension; only resume does.
    m_page->controller.setWebVisible(true);
    QVERIFY(!m_page->controller.isWebVisible());

    m_page->controller.resume();
    QVERIFY(m_page->controller.isWebVisible());
    QTRY_COMPARE_WITH_TIMEOUT(m_page->view()->property("lifecycleState").toInt(), 0, 5000);
    // The page learnt that the game ended and plays again.
    m_page->eval(u"window.zarvo.play(15)"_s);
    QTRY_COMPARE_WITH_TIMEOUT(plays.size(), 1, 10000);
    // The id is 15 and the count 1, so the request for game 5 was dropped, not held back until the
    // resume.
    QCOMPARE(plays.first().value(0).toLongLong(), qint64(15));
}

int main(int argc, char **argv)
{
    // Qt requires this call before the application object is created.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    PlayInterceptionTest test;
    const int result = QTest::qExec(&test, argc, argv);
    return result;
}

#include "PlayInterceptionTest.moc"
