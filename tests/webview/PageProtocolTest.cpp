/*
 * Checks the parts of the web view controller that need no loaded page: reading ids from
 * addresses, turning page messages into signals, building the injected script, and giving up when
 * the browser is disabled or its library cannot be used. Table rows feed the first two and the
 * library cases, while recorded signals show what the host would hear. Several tests set
 * environment variables and clear the watchdog's breadcrumb, state that outlives a single test, so
 * each must put it in order around its own start() or read.
 */
#include "support/MessageLog.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/Watchdog.h"
#include "webview/WebViewController.h"
#include "webview/webengine/WebViewExperiments.h"

#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;

// What the host makes of page addresses and page messages, and how it starts without a browser.
class PageProtocolTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data and calls the latter first to
    // fill the table, so the two names have to change together.
    void routesGiveGameIds_data();
    void routesGiveGameIds();
    void pageMessagesRaiseSignals_data();
    void pageMessagesRaiseSignals();
    void aHostMayDeleteTheControllerWhenItsBridgeFails();
    void injectedScriptFillsOnlyTheBridgePlaceholders();
    void renderingSwitchesReadTheirValues_data();
    void renderingSwitchesReadTheirValues();
    void coversAreAskedForSmall();
    void disabledWebViewLeavesNoRiskyStage();
    void unusableBrowserLibraryLeavesTheNativePages_data();
    void unusableBrowserLibraryLeavesTheNativePages();
};

// In the id columns -1 means that the address names no game. Other negative numbers are real ids,
// as the row with -4 shows, so a check for "below zero" would be wrong here.
void PageProtocolTest::routesGiveGameIds_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<qint64>("play");
    QTest::addColumn<QString>("player");
    QTest::addColumn<qint64>("detail");
    QTest::addColumn<qint64>("content");
    QTest::addColumn<bool>("playerAsset");

    QTest::newRow("console play") << "/console/rom/1/play" << qint64(1) << "play" << qint64(-1)
                                  << qint64(-1) << false;
    QTest::newRow("absolute with query") << "http://h:8/console/rom/5/play?x=1" << qint64(5)
                                         << "play" << qint64(-1) << qint64(-1) << false;
    QTest::newRow("relative with query")
        << "/rom/3/stream?x=1" << qint64(3) << "stream" << qint64(-1) << qint64(-1) << false;
    // The play route has to end after the player's name: one more segment and the address gives no
    // id at all.
    QTest::newRow("trailing segment")
        << "/rom/3/stream/extra" << qint64(-1) << "" << qint64(-1) << qint64(-1) << false;
    QTest::newRow("game on the device")
        << "/rom/-4/ejs" << qint64(-4) << "ejs" << qint64(-1) << qint64(-1) << true;
    // This id is 2 to the power of 48, far beyond 32 bits, so it comes through whole only if every
    // step keeps it in 64 bits.
    QTest::newRow("largest id") << "/rom/281474976710656/play" << qint64(281474976710656) << "play"
                                << qint64(-1) << qint64(-1) << false;
    QTest::newRow("detail") << "/rom/42" << qint64(-1) << "" << qint64(42) << qint64(-1) << false;
    // The slash at the end is accepted, and the address still counts as a detail page, not a play
    // route.
    QTest::newRow("console detail")
        << "/console/rom/1/" << qint64(-1) << "" << qint64(1) << qint64(-1) << false;
    QTest::newRow("content") << "/api/roms/7/content/game.zip" << qint64(-1) << "" << qint64(-1)
                             << qint64(7) << false;
    QTest::newRow("content without a name")
        << "/api/roms/7/content" << qint64(-1) << "" << qint64(-1) << qint64(-1) << false;
    QTest::newRow("player loader")
        << "/assets/EmulatorJS/loader.js" << qint64(-1) << "" << qint64(-1) << qint64(-1) << true;
    QTest::newRow("player data") << "/EJS/data/x" << qint64(-1) << "" << qint64(-1) << qint64(-1)
                                 << true;
    // The file name alone must not make a download look like a part of the player: the content id
    // 7 is found and the asset check stays false.
    QTest::newRow("content named like the player")
        << "/api/roms/7/content/emulatorjs.zip" << qint64(-1) << "" << qint64(-1) << qint64(7)
        << false;
}

void PageProtocolTest::routesGiveGameIds()
{
    QFETCH(QString, address);
    QFETCH(qint64, play);
    QFETCH(QString, player);
    QFETCH(qint64, detail);
    QFETCH(qint64, content);
    QFETCH(bool, playerAsset);

    // Filled beforehand to show that the out parameter is written only on a match. For /rom/42 the
    // id is -1 and the text must still be "untouched"; for /rom/-4/ejs it becomes "ejs".
    QString found = u"untouched"_s;
    QCOMPARE(WebViewController::romIdFromPlayRoute(address, &found), play);
    QCOMPARE(found, play == -1 ? u"untouched"_s : player);
    QCOMPARE(WebViewController::romIdFromDetailRoute(address), detail);
    QCOMPARE(WebViewController::romIdFromContentUrl(address), content);
    QCOMPARE(WebViewController::isInPagePlayerAsset(address), playerAsset);
}

// Each expected entry is one signal, written as its name and arguments in the order of arrival; an
// empty list means that the message must be dropped without a signal.
void PageProtocolTest::pageMessagesRaiseSignals_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("expected");

    // Game 0 is a valid id, so a missing or unusable id cannot be told by testing for zero; the
    // row with -1 below is the one that raises nothing.
    QTest::newRow("play of game 0") << R"({"type":"play","romId":0,"player":"ejs","via":"click"})"
                                    << QStringList{"play 0 ejs click"};
    QTest::newRow("play of a game on the device")
        << R"({"type":"play","romId":-5,"player":"native","via":"card"})"
        << QStringList{"play -5 native card"};
    QTest::newRow("play of the largest id")
        << R"({"type":"play","romId":281474976710656,"player":"native","via":"api"})"
        << QStringList{"play 281474976710656 native api"};
    QTest::newRow("play of no game") << R"({"type":"play","romId":-1})" << QStringList{};
    // Only a JSON number counts as an id; the text "5" is not converted.
    QTest::newRow("play with the id as text") << R"({"type":"play","romId":"5"})" << QStringList{};
    // The message here is a JSON string whose content is itself JSON. It has to be unwrapped once
    // and then handled like the plain object.
    QTest::newRow("object posted as its text")
        << R"("{\"type\":\"play\",\"romId\":3,\"player\":\"p\",\"via\":\"v\"}")"
        << QStringList{"play 3 p v"};
    QTest::newRow("array") << "[1,2]" << QStringList{};
    QTest::newRow("not JSON") << "{type: play}" << QStringList{};
    // The expected text ends in a space because the empty argument is still passed on and fills
    // the last place in the pattern.
    QTest::newRow("launch action")
        << R"({"type":"launch-action","action":"retry","romId":8,"argument":""})"
        << QStringList{"action retry 8 "};
    QTest::newRow("launch action without action")
        << R"({"type":"launch-action","action":"","romId":8})" << QStringList{};
    // One more than the largest id in the play rows, and expected to arrive unchanged.
    QTest::newRow("acknowledgement") << R"({"type":"overlay-ack","seq":4,"romId":281474976710657})"
                                     << QStringList{"ack 4 281474976710657"};
    QTest::newRow("resources") << R"({"type":"resources","paths":["","/app.js",3]})"
                               << QStringList{"resources /app.js"};
    // Both signals are due, the failure first. A host can therefore react to the failure before it
    // hears that the bridge is ready.
    QTest::newRow("bridge with a broken pattern")
        << R"({"type":"bridge-ready","source":"x","selfTest":false})"
        << QStringList{"failed", "ready"};
    QTest::newRow("exit") << R"({"type":"exit"})" << QStringList{"exit"};
}

void PageProtocolTest::pageMessagesRaiseSignals()
{
    QFETCH(QString, message);
    QFETCH(QStringList, expected);

    WebViewController controller;
    // All the handlers write to this one list, so the comparison covers the order between
    // different signals as well as their arguments.
    QStringList seen;
    connect(&controller, &WebViewController::playRequested, this,
            [&](qint64 id, const QString &player, const QString &via) {
                // The arg() overload taking several strings replaces all places in one pass, so a
                // %1 inside text from the page is not expanded again. It takes strings only, hence
                // QString::number for the id.
                seen << u"play %1 %2 %3"_s.arg(QString::number(id), player, via);
            });
    connect(&controller, &WebViewController::launchActionRequested, this,
            [&](const QString &action, qint64 id, const QString &argument) {
                seen << u"action %1 %2 %3"_s.arg(action, QString::number(id), argument);
            });
    connect(&controller, &WebViewController::overlayAcknowledged, this, [&](int seq, qint64 id) {
        seen << u"ack %1 %2"_s.arg(QString::number(seq), QString::number(id));
    });
    connect(&controller, &WebViewController::loadedResources, this,
            [&](const QStringList &paths) { seen << u"resources "_s + paths.join(u','); });
    connect(&controller, &WebViewController::bridgeFailed, this, [&] { seen << u"failed"_s; });
    connect(&controller, &WebViewController::bridgeReady, this, [&] { seen << u"ready"_s; });
    connect(&controller, &WebViewController::exitRequested, this, [&] { seen << u"exit"_s; });

    // No event loop runs between this call and the comparison, so the signals have to be raised
    // before it returns.
    controller.handleBridgeMessage(message);
    QCOMPARE(seen, expected);
}

// A host that gives up on a page whose bridge is broken deletes its controller on hearing so.
void PageProtocolTest::aHostMayDeleteTheControllerWhenItsBridgeFails()
{
    // The pointer turns null when the controller dies, which is both what the test checks and what
    // keeps the guard below from deleting it twice.
    QPointer<WebViewController> controller = new WebViewController;
    const auto cleanUp = qScopeGuard([&] { delete controller.data(); });
    // The controller is destroyed inside its own signal, while handleBridgeMessage() is still on
    // the stack. After raising bridgeFailed that method must not touch its members or raise
    // bridgeReady unless it has checked that the object is still there.
    connect(controller, &WebViewController::bridgeFailed, this, [&] { delete controller.data(); });
    controller->handleBridgeMessage(uR"({"type":"bridge-ready","source":"x","selfTest":false})"_s);
    QVERIFY(!controller);
}

void PageProtocolTest::injectedScriptFillsOnlyTheBridgePlaceholders()
{
    // The doubled backslashes checked below are part of the script's text: the page's string
    // literal turns \\d into \d before RegExp reads it. With a single one the pattern would look
    // for the letter d and match no id.
    const QString script = WebViewController::injectedScript(false, false);
    // The pattern keeps its escapes on the way into the page.
    QVERIFY(script.contains(
        uR"(new RegExp("/(?:console/)?rom/(-?\\d+)/(ejs|ruffle|stream|play)/?$"))"_s));
    // The overlay's own percent signs are left alone, and the recorder stays out unless asked.
    QVERIFY(script.contains(u"replace(/ /g, \"%20\")"_s));
    QVERIFY(!script.contains(u"__zarvoRecorderInstalled"_s));
    const QString recording = WebViewController::injectedScript(true, true);
    QVERIFY(recording.contains(u"var withBodies = true;"_s));
    // When both are present, the recorder has to stand ahead of the bridge in the script.
    QVERIFY(recording.indexOf(u"__zarvoRecorderInstalled"_s)
            < recording.indexOf(u"__zarvoBridgeInstalled"_s));
}

// Where the value is understood, the fallback is the opposite of the expected result, so the row
// passes only if the value really wins. Where it is not, the two are equal.
void PageProtocolTest::renderingSwitchesReadTheirValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<bool>("expected");

    QTest::newRow("Off in any case") << QByteArray("Off") << true << false;
    QTest::newRow("one") << QByteArray("1") << false << true;
    QTest::newRow("not understood keeps the default") << QByteArray("yes") << true << true;
    QTest::newRow("empty keeps the default") << QByteArray() << false << false;
}

void PageProtocolTest::renderingSwitchesReadTheirValues()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, fallback);
    QFETCH(bool, expected);
    qputenv("ZARVO_WEBVIEW_EXP_TEST", value);
    QCOMPARE(WebViewExperiments::envFlag("ZARVO_WEBVIEW_EXP_TEST", fallback), expected);
    qunsetenv("ZARVO_WEBVIEW_EXP_TEST");
}

void PageProtocolTest::coversAreAskedForSmall()
{
    // Only the name changes, from BIG to small. The ending keeps its capitals and the query stays,
    // so the result still ends in .PNG?ts=5.
    const QUrl big(u"http://h:1/assets/romm/resources/roms/4/12/cover/BIG.PNG?ts=5"_s);
    QCOMPARE(WebViewExperiments::coverDowngradeUrl(big),
             QUrl(u"http://h:1/assets/romm/resources/roms/4/12/cover/small.PNG?ts=5"_s));
    // An invalid address is the answer for a cover that has no small counterpart, so callers have
    // to test isValid() before using the result.
    QVERIFY(!WebViewExperiments::coverDowngradeUrl(
                 QUrl(u"http://h/assets/romm/resources/roms/4/cover/big.gif"_s))
                 .isValid());
    // Only the backdrop switch is on by default.
    QCOMPARE(WebViewExperiments().scripts().size(), 1);
}

void PageProtocolTest::disabledWebViewLeavesNoRiskyStage()
{
    // The variable's value doubles as the reason: the same word is expected back from
    // errorString().
    qputenv("ZARVO_DISABLE_WEBVIEW", "maintenance");
    // Cleared first, so that the level read at the end reflects this start and not a breadcrumb
    // left earlier.
    Watchdog::clearBreadcrumb();
    QQuickWindow window;
    WebViewController controller;
    QSignalSpy errors(&controller, &WebViewController::errorOccurred);
    controller.setHostWindow(&window);
    controller.start();
    // Unset after start() has run under it but before the first comparison, because a failed
    // QCOMPARE leaves the function at once and would hand the setting on to later tests.
    qunsetenv("ZARVO_DISABLE_WEBVIEW");
    QCOMPARE(controller.errorString(), u"maintenance"_s);
    QCOMPARE(errors.size(), 1);
    // A disabled view never clears a breadcrumb, so it must not leave one for the next start.
    QCOMPARE(Watchdog::safeModeLevel(), 0);
}

// The second column is a piece of the message expected for that file. Most pieces are the system
// loader's own wording, so they depend on the platform's C library.
void PageProtocolTest::unusableBrowserLibraryLeavesTheNativePages_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("loaderSays");

    QTest::newRow("missing") << "absent/libZarvoWebEngine.so"
                             << "No such file";
    QTest::newRow("a folder") << "folder"
                              << "Is a directory";
    QTest::newRow("cut short") << "short.so"
                               << "file too short";
    QTest::newRow("not a library") << "script.so"
                                   << "invalid ELF header";
    // A genuine library that lacks what the controller looks up, so the attempt fails later than
    // in the rows above.
    QTest::newRow("another library") << Test::testCorePath(u"frame"_s) << "undefined symbol";
    QTest::newRow("another build") << QStringLiteral(STALE_BACKEND) << "interface 0";
}

void PageProtocolTest::unusableBrowserLibraryLeavesTheNativePages()
{
    QFETCH(QString, library);
    QFETCH(QString, loaderSays);
    QTemporaryDir folder;
    QVERIFY(QDir().mkpath(folder.filePath(u"folder"_s)));
    // An ELF header that stops short, and a script.
    Test::writeFile(folder.filePath(u"short.so"_s), QByteArray::fromHex("7f454c460201"));
    // 100 times 10 bytes makes 1000, longer than an ELF header, so the loader gets past the length
    // and complains about the content. The six bytes above stop it at the length.
    Test::writeFile(folder.filePath(u"script.so"_s), QByteArray("#!/bin/sh\n").repeated(100));
    // Relative names are placed in the temporary folder, while the libraries made by the build
    // come with a path of their own.
    const QString path = QDir::isAbsolutePath(library) ? library : folder.filePath(library);
    qputenv("ZARVO_WEBVIEW_LIBRARY", path.toLocal8Bit());
    Test::MessageLog::install();
    // The log is shared by all rows, so it is emptied to keep the search below from finding a line
    // written for an earlier one.
    Test::MessageLog::clear();
    Watchdog::clearBreadcrumb();

    QQuickWindow window;
    WebViewController controller;
    // Both spies have to be connected before start(), since the error is expected during that call
    // and is counted without running the event loop.
    QSignalSpy errors(&controller, &WebViewController::errorOccurred);
    QSignalSpy ready(&controller, &WebViewController::readyChanged);
    controller.setHostWindow(&window);
    controller.setUrl(QUrl(u"http://127.0.0.1:1/"_s));
    controller.start();
    qunsetenv("ZARVO_WEBVIEW_LIBRARY");

    // The host hears why, with the file and the loader's own words, and shows its own pages.
    QCOMPARE(errors.size(), 1);
    const QString reason = errors.first().first().toString();
    QVERIFY2(reason.contains(path) && reason.contains(loaderSays), qPrintable(reason));
    QCOMPARE(controller.errorString(), reason);
    QVERIFY(!controller.isReady());
    QVERIFY(!Test::MessageLog::startingWith(u"WebViewController: web view disabled - "_s + reason)
                 .isEmpty());
    // A library that could not be used must not count as a browser crash, or the next start would
    // come up in a safe mode for no reason.
    QCOMPARE(Watchdog::safeModeLevel(), 0);

    // What the host goes on asking of the view is dropped, not a crash.
    controller.navigate(QUrl(u"http://127.0.0.1:1/rom/1"_s));
    controller.postToPage(u"{}"_s);
    controller.suspend();
    controller.resume();
    controller.refreshSessionCookies();
    // The calls above must neither make the view ready nor report the failure again: the count
    // stays at the one error from start().
    QVERIFY(ready.isEmpty());
    QCOMPARE(errors.size(), 1);
}

// Creates the application object before the tests run, which the QQuickWindow instances need. The
// moc include below is required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(PageProtocolTest)
#include "PageProtocolTest.moc"
