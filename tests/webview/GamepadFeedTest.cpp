/*
 * Follows controller states from InputManager to the page's navigator.getGamepads(). The
 * data-driven test looks at the JSON made from hand-filled states, without a page. The other test
 * sends a virtual pad's buttons through InputManager and the feed into a real page, and counts the
 * messages arriving there to show that one is sent on a change and none while nothing changes.
 */
#include "PageHarness.h"
#include "VirtualPad.h"

#include "input/InputManager.h"
#include "webview/WebViewGamepadFeed.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <SDL.h>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

// Controllers reach the library page's own gamepad list, and a controller left alone is quiet.
class GamepadFeedTest : public QObject
{
    Q_OBJECT

private slots:
    void statesBecomeTheStandardLayout_data();
    void statesBecomeTheStandardLayout();
    void virtualPadShowsInThePageAndIdleSendsNothing();
};

void GamepadFeedTest::statesBecomeTheStandardLayout_data()
{
    // The same raw value goes onto a stick axis and a trigger axis, so each row holds two results.
    QTest::addColumn<int>("raw");
    QTest::addColumn<double>("stick");
    QTest::addColumn<double>("trigger");

    // A tenth of 32767 is 3276.7, so the dead zone ends between this row and the next. It applies
    // to the stick alone: the trigger already reads 0.1.
    QTest::newRow("inside the dead zone") << 3276 << 0.0 << 0.1;
    QTest::newRow("just outside it") << 3277 << 0.1 << 0.1;
    QTest::newRow("negative just outside") << -3277 << -0.1 << 0.0;
    // Dividing by 32767 gives slightly less than -1, which has to come out as -1.0. A trigger
    // reads 0 for negative values.
    QTest::newRow("negative end") << -32768 << -1.0 << 0.0;
    QTest::newRow("positive end") << 32767 << 1.0 << 1.0;
    // 12345 / 32767 is about 0.377 and is sent as 0.38, so values are rounded to two decimals.
    QTest::newRow("between") << 12345 << 0.38 << 0.38;
    QTest::newRow("half") << 16383 << 0.5 << 0.5;
}

void GamepadFeedTest::statesBecomeTheStandardLayout()
{
    QFETCH(int, raw);
    QFETCH(double, stick);
    QFETCH(double, trigger);

    std::array<InputManager::GamepadState, 4> states{};
    states[2].connected = true; // the first connected slot is pad 0 whatever its slot
    states[2].axes[1] = qint16(raw);
    states[2].axes[5] = qint16(raw);
    states[2].buttons[6] = true; // start
    const QJsonObject message = QJsonDocument::fromJson(gamepadFeedJson(states).toUtf8()).object();
    const QJsonArray pads = message[u"pads"].toArray();
    QCOMPARE(pads.size(), 1);
    const QJsonObject pad = pads.first().toObject();
    QCOMPARE(pad[u"index"].toInt(), 0);
    QCOMPARE(pad[u"id"].toString(), u"Zarvo Controller"_s);
    QCOMPARE(pad[u"axes"].toArray().at(1).toDouble(), stick);
    // The standard layout has 17 buttons, with the right trigger at 7 and start at 9. Axis 5
    // therefore turns into button 7, and source button 6 moves to 9.
    QCOMPARE(pad[u"buttons"].toArray().size(), 17);
    QCOMPARE(pad[u"buttons"].toArray().at(7).toDouble(), trigger);
    QCOMPARE(pad[u"buttons"].toArray().at(9).toDouble(), 1.0);
}

void GamepadFeedTest::virtualPadShowsInThePageAndIdleSendsNothing()
{
    InputManager input;
    VirtualPad pad;
    QVERIFY(pad.isValid());
    QVERIFY(input.initialize());
    input.startPolling(1);
    QTRY_VERIFY_WITH_TIMEOUT(input.isGamepadConnected(0), 5000);

    PageHarness page;
    QVERIFY(page.open(page.site.url()));
    // Counts the gamepad messages that reach the page.
    page.eval(u"window.__pads = 0; var dispatch = window.__zarvoHostDispatch;"
              " window.__zarvoHostDispatch = function (json) {"
              "   if (String(json).indexOf('\"type\":\"gamepad\"') >= 0) window.__pads++;"
              "   return dispatch(json); };"_s);
    // The counter is in place before the feed gets its target, so the first message is counted
    // too.
    WebViewGamepadFeed feed;
    feed.setSource(&input);
    feed.setTarget(&page.controller);
    QVERIFY(feed.isActive());

    QVERIFY(page.waitFor(u"navigator.getGamepads().length === 1 && "
                         "navigator.getGamepads()[0].mapping === 'standard'"_s));
    const QString id = page.eval(u"navigator.getGamepads()[0].id"_s).toString();
    // A controller without a name gets the fixed one.
    QCOMPARE(id, input.gamepadName(0).isEmpty() ? u"Zarvo Controller"_s : input.gamepadName(0));

    pad.setButton(SDL_CONTROLLER_BUTTON_A, true);
    QVERIFY(page.waitFor(u"navigator.getGamepads()[0].buttons[0].pressed"_s));
    // The press has been seen in the page by now, so its message is part of this count.
    const int afterPress = page.eval(u"window.__pads"_s).toInt();
    // A held button, like an idle pad, sends nothing more however long the feed polls.
    QTest::qWait(20 * WebViewGamepadFeed::POLL_INTERVAL_MS);
    QCOMPARE(page.eval(u"window.__pads"_s).toInt(), afterPress);

    pad.setButton(SDL_CONTROLLER_BUTTON_A, false);
    QVERIFY(page.waitFor(u"!navigator.getGamepads()[0].buttons[0].pressed"_s));
    // The release is a single change and adds exactly one message.
    QCOMPARE(page.eval(u"window.__pads"_s).toInt(), afterPress + 1);

    // Hidden, the page is told that no pads remain, and the feed stops.
    page.controller.setWebVisible(false);
    QVERIFY(!feed.isActive());
    QVERIFY(page.waitFor(u"navigator.getGamepads().length === 0 || !navigator.getGamepads()[0]"_s));
}

int main(int argc, char **argv)
{
    // Qt WebEngine has to be initialised before the application object exists, so main is written
    // out instead of using QTEST_MAIN.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    GamepadFeedTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "GamepadFeedTest.moc"
