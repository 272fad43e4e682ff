// The input panel in a real window: virtual SDL pads, Qt key events, and real keys and clicks
// through xdotool under Xvfb.
#include "input/InputCapture.h"
#include "input/InputManager.h"
#include "input/InputMapping.h"
#include "input/VirtualPad.h"
#include "support/MessageLog.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <SDL.h>

#include <libretro.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;
using Source = InputMapping::InputSource;

namespace {

// Each save of the bindings says so in the log.
int saves()
{
    // Counts from the last MessageLog::clear(), which init() calls, so each test starts from zero.
    return int(MessageLog::startingWith(u"InputMapping::saveSettings - Complete"_s).size());
}

// Searches depth first through the visual tree, not the QObject tree, and returns the first match,
// the root included, or null. The root itself must not be null.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Compares the pad and the three sets of bindings, which is what the restart tests expect to read
// back from the settings.
bool samePort(const InputMapping &a, const InputMapping &b, int port)
{
    const auto &x = a.portConfig(port);
    const auto &y = b.portConfig(port);
    return x.assignedGamepad == y.assignedGamepad && x.joypadBindings == y.joypadBindings
        && x.analogBindings == y.analogBindings && x.analogKeyBindings == y.analogKeyBindings;
}

} // namespace

// Each test gets a new manager, mapping and window from init(), and cleanup() takes them down.
// Tests drive the panel through its object names and QML properties, then check the capture, the
// mapping and what a second InputMapping loads from the settings.
class InputConfigPanelTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<InputManager> m_manager;
    std::unique_ptr<InputMapping> m_mapping;
    std::unique_ptr<QQuickView> m_view;
    // These three belong to the view's QML tree. They dangle once m_view is reset, until
    // showPanel() looks them up again.
    QQuickItem *m_panel = nullptr;
    QQuickItem *m_diagram = nullptr;
    InputCapture *m_capture = nullptr;

    // Loads the panel and finds its parts. A failed QVERIFY here leaves only this helper, not the
    // test that called it.
    void showPanel()
    {
        m_view = std::make_unique<QQuickView>();
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        // Given before setSource(), so that the panel's bindings see both objects from their first
        // evaluation.
        m_view->setInitialProperties({{u"inputManager"_s, QVariant::fromValue(m_manager.get())},
                                      {u"inputMapping"_s, QVariant::fromValue(m_mapping.get())}});
        m_view->setSource(QUrl(u"qrc:/qt/qml/Zarvo/InputConfigPanel.qml"_s));
        QVERIFY2(
            m_view->status() == QQuickView::Ready,
            qPrintable(m_view->errors().isEmpty() ? QString() : m_view->errors()[0].toString()));
        m_view->resize(480, 720);
        m_view->setPosition(0, 0);
        m_view->show();
        m_view->requestActivate();
        // Key events from the X server reach only the focused window, so no test starts before
        // this one is active.
        QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
        m_panel = m_view->rootObject();
        m_diagram = findItem(m_panel, u"diagram"_s);
        m_capture = m_panel->findChild<InputCapture *>(u"capture"_s);
        QVERIFY(m_diagram && m_capture);
    }

    QQuickItem *item(const QString &name) { return findItem(m_panel, name); }

    void click(const QString &name)
    {
        // Rows lay their children out at the next polish; before it they all sit at the origin.
        QVERIFY(QQuickTest::qWaitForPolish(m_view.get()));
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        // The centre in scene coordinates, which are those of the window that the mouse event is
        // sent to.
        const QPointF centre = target->mapToScene({target->width() / 2, target->height() / 2});
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    // Real X events: they pass through the X server and Qt's xcb input like a player's.
    void xdotool(const QStringList &arguments)
    {
        // Blocks until the tool ends without running this program's event loop, so the window
        // handles the input only in a later wait. A tool that cannot start gives a negative code
        // and fails here as well.
        QCOMPARE(QProcess::execute(u"xdotool"_s, arguments), 0);
    }

    // Like click(), but with a pointer that moves on the screen, so the centre is turned into
    // global coordinates.
    void realClick(const QString &name)
    {
        QVERIFY(QQuickTest::qWaitForPolish(m_view.get()));
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        const QPoint at = m_view->mapToGlobal(
            target->mapToScene({target->width() / 2, target->height() / 2}).toPoint());
        // The pointer comes from elsewhere, as a hand's does.
        xdotool({u"mousemove"_s, u"--sync"_s, QString::number(at.x() + 40),
                 QString::number(at.y() - 40), u"mousemove"_s, u"--sync"_s, QString::number(at.x()),
                 QString::number(at.y()), u"click"_s, u"1"_s});
    }

    // Calls a QML function, whose arguments and result are all QVariant. An invalid QVariant
    // stands for an argument not given, so an invalid value cannot be passed on purpose as the
    // last one. The result stays invalid if the call fails.
    QVariant call(QObject *object, const char *method, QVariant a = {}, QVariant b = {})
    {
        QVariant result;
        if (!b.isValid() && !a.isValid())
            QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result));
        else if (!b.isValid())
            QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, a));
        else
            QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, a), Q_ARG(QVariant, b));
        return result;
    }

    // Waits until the capture will take an answer for exactly this target. Checking isCapturing()
    // alone is not enough: while it waits for a release, an input pressed now would not count as
    // the answer. Returns false on timeout, so callers wrap it in QVERIFY.
    bool waitArmedFor(int kind, int index)
    {
        return QTest::qWaitFor([&] {
            return m_capture->isCapturing() && !m_capture->isWaitingForRelease()
                && m_capture->targetKind() == kind && m_capture->targetIndex() == index;
        });
    }

    // Polls the manager by hand before each check, so the condition looks at fresh pad state.
    // Returns false on timeout.
    bool settles(const std::function<bool()> &condition)
    {
        return QTest::qWaitFor([&] {
            m_manager->poll();
            return condition();
        });
    }

private slots:
    void initTestCase()
    {
        MessageLog::install();
        // These names choose the file behind a default QSettings, so the clear() in init() empties
        // this test's own settings and not the application's.
        QCoreApplication::setOrganizationName(u"ZarvoTests"_s);
        QCoreApplication::setApplicationName(u"InputConfigPanelTest"_s);
    }

    void init()
    {
        // Comes before the new mapping, so that no binding saved by the previous test can reach
        // it.
        QSettings().clear();
        MessageLog::clear();
        m_manager = std::make_unique<InputManager>();
        QVERIFY(m_manager->initialize());
        m_manager->startPolling(1);
        m_mapping = std::make_unique<InputMapping>();
        showPanel();
    }

    void cleanup()
    {
        // The view goes first, because its QML holds plain pointers to the mapping and the
        // manager.
        m_view.reset();
        m_mapping.reset();
        m_manager.reset();
    }

    // Each row gives a starting hotspot, a direction with y growing downwards, and the hotspot
    // expected. The numbers are hotspot indexes: 8 to 11 are B, A, Y and X.
    void diagramMovesByShape_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<int>("to"); // -1: no move
        QTest::newRow("B right to A") << 8 << 1 << 0 << 9;
        QTest::newRow("B left to Y") << 8 << -1 << 0 << 10;
        QTest::newRow("B up to X") << 8 << 0 << -1 << 11;
        QTest::newRow("B down to R3") << 8 << 0 << 1 << 15;
        QTest::newRow("Y right, straight ahead to A") << 10 << 1 << 0 << 9;
        QTest::newRow("d-pad up to Select") << 4 << 0 << -1 << 16;
        QTest::newRow("Start right to Y") << 17 << 1 << 0 << 10;
        QTest::newRow("L2 left") << 0 << -1 << 0 << -1;
        QTest::newRow("L2 up") << 0 << 0 << -1 << -1;
    }

    void diagramMovesByShape()
    {
        QFETCH(int, from);
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(int, to);
        // The family sets where the hotspots lie, so it is fixed before a move by shape is judged.
        m_diagram->setProperty("family", 1);
        m_diagram->setProperty("selection", from);
        bool moved = false;
        QMetaObject::invokeMethod(m_diagram, "navigate", Q_RETURN_ARG(bool, moved), Q_ARG(int, dx),
                                  Q_ARG(int, dy));
        // The return value and the selection must agree. "B right to A" returns true and leaves 9
        // selected; "L2 left" expects -1, so it returns false and the selection stays at 0.
        QCOMPARE(moved, to >= 0);
        QCOMPARE(m_diagram->property("selection").toInt(), to >= 0 ? to : from);
    }

    void layoutFollowsTheFamily()
    {
        // Reads the property again on each call, since the list it returns is a copy that would
        // not follow a change of family.
        const auto spot = [&](int i) {
            return m_diagram->property("hotspots").toList()[i].toMap();
        };
        m_diagram->setProperty("family", 2);
        QCOMPARE(spot(12).value(u"x"_s).toDouble(), 0.39); // left stick low and central
        QCOMPARE(spot(4).value(u"x"_s).toDouble(), 0.21);  // d-pad up left
        QCOMPARE(spot(8).value(u"glyph"_s).toString(), u"\u2715"_s);
        m_diagram->setProperty("family", 3);
        // An index keeps its place in the mapping whatever the family: hotspot 8 is always the B
        // binding, and only its label changes, from a cross to B to A.
        QCOMPARE(spot(8).value(u"glyph"_s).toString(), u"B"_s);
        m_diagram->setProperty("family", 6);
        QCOMPARE(spot(12).value(u"x"_s).toDouble(), 0.21);
        QCOMPARE(spot(8).value(u"glyph"_s).toString(), u"A"_s);
        QCOMPARE(spot(9).value(u"glyph"_s).toString(), u"B"_s);
    }

    void hotspotsShowUnboundAndConflicts()
    {
        QQuickItem *selectCap = findItem(item(u"hotspot16"_s), u"cap"_s);
        QQuickItem *startCap = findItem(item(u"hotspot17"_s), u"cap"_s);
        QQuickItem *stickCap = findItem(item(u"hotspot12"_s), u"cap"_s);
        const auto border = [](QQuickItem *cap) {
            return cap->property("border").value<QObject *>()->property("color").value<QColor>();
        };
        // Select loses its binding, and its cap turns to the unbound colour.
        m_mapping->clearJoypadBinding(0, RETRO_DEVICE_ID_JOYPAD_SELECT);
        QTRY_COMPARE(border(selectCap), QColor(u"#d9a441"_s));
        // Return is also what Start on port 0 uses, so a binding on port 1 is enough to mark Start
        // on the port shown as conflicting.
        m_mapping->setJoypadKeyboardBinding(1, RETRO_DEVICE_ID_JOYPAD_L3, Qt::Key_Return);
        QTRY_COMPARE(border(startCap), QColor(u"#e05252"_s));
        // Both sticks on one axis is no conflict that the diagram shows.
        m_mapping->setAnalogAxisBinding(0, 2, 0);
        // Nothing is meant to change, so there is no state to wait for. The pause gives a wrong
        // update time to appear.
        QTest::qWait(200);
        QCOMPARE(border(stickCap), QColor(u"#242932"_s));

        // A new mapping resets the model, and the hotspots follow it.
        InputMapping other;
        // The other mapping has the default bindings, with Select bound and no conflict, so both
        // caps return to the plain colour.
        m_panel->setProperty("inputMapping", QVariant::fromValue(&other));
        QTRY_COMPARE(border(selectCap), QColor(u"#242932"_s));
        QCOMPARE(border(startCap), QColor(u"#242932"_s));
        // Puts the first mapping back before the local one goes out of scope, and shows that the
        // colours come back with it.
        m_panel->setProperty("inputMapping", QVariant::fromValue(m_mapping.get()));
        QTRY_COMPARE(border(selectCap), QColor(u"#d9a441"_s));
    }

    void padAloneRunsTheGuidedSetupAndTheBindingsSurviveARestart()
    {
        VirtualPad pad;
        QVERIFY(settles([&] { return m_manager->isGamepadConnected(0); }));
        // Turned on first, so that the checks below can tell that the setup switches it off and
        // then restores it.
        m_manager->setMenuNavigationEnabled(true);
        // The player's pad is wired oddly: every face button a letter along.
        const int answers[16] = {SDL_CONTROLLER_BUTTON_DPAD_UP,
                                 SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                 SDL_CONTROLLER_BUTTON_DPAD_LEFT,
                                 SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
                                 SDL_CONTROLLER_BUTTON_B,
                                 SDL_CONTROLLER_BUTTON_X,
                                 SDL_CONTROLLER_BUTTON_Y,
                                 SDL_CONTROLLER_BUTTON_A,
                                 SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
                                 SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                                 -4,
                                 -5,
                                 SDL_CONTROLLER_BUTTON_LEFTSTICK,
                                 SDL_CONTROLLER_BUTTON_RIGHTSTICK,
                                 SDL_CONTROLLER_BUTTON_BACK,
                                 SDL_CONTROLLER_BUTTON_START};
        click(u"quickSetupButton"_s);
        const QVariantList order = m_panel->property("wizardOrder").toList();
        QCOMPARE(order.size(), 20);
        for (int step = 0; step < 20; ++step) {
            const QVariantMap s = order[step].toMap();
            // Each step must be armed before it is answered, or the press could be lost or taken
            // for the step before.
            QVERIFY2(waitArmedFor(s[u"kind"_s].toInt(), s[u"id"_s].toInt()),
                     qPrintable(QString::number(step)));
            QCOMPARE(m_panel->property("wizardStep").toInt(), step);
            // Menu navigation stays off during the setup, so that an answer does not also move
            // through the menu.
            QVERIFY(!m_manager->isMenuNavigationEnabled());
            if (step < 16 && answers[step] >= 0) {
                pad.setButton(answers[step], true);
                QTRY_VERIFY(!m_capture->isCapturing() || m_capture->targetIndex() != s[u"id"_s]
                            || m_capture->targetKind() != s[u"kind"_s].toInt());
                pad.setButton(answers[step], false);
            } else if (step < 16) {
                pad.setTrigger(-answers[step], true);
                // The trigger is let go only once the capture has moved on, so it cannot be missed
                // between two polls.
                QTRY_VERIFY(m_capture->targetIndex() != s[u"id"_s].toInt());
                pad.setTrigger(-answers[step], false);
            } else {
                const int axis = s[u"id"_s].toInt();
                // Axes 0 and 2 get 30000, axes 1 and 3 get -30000, so the run covers both a plain
                // and an inverted stick.
                pad.setAxis(axis, axis % 2 ? -30000 : 30000); // Y pushed up: an inverted axis
                QTRY_VERIFY(m_capture->targetIndex() != axis || !m_capture->isCapturing());
                pad.setAxis(axis, 0);
            }
        }
        QTRY_VERIFY(!m_panel->property("wizardRunning").toBool());
        QVERIFY(!m_capture->isCapturing());
        QVERIFY(m_manager->isMenuNavigationEnabled());
        // Nothing stays held in the game once the pad is let go.
        QVERIFY(settles([&] { return m_manager->getPressedGamepadButton() == -1; }));
        QCOMPARE(m_manager->getPressedGamepadAxis(nullptr, nullptr, 1), -1);

        const auto &port = m_mapping->portConfig(0);
        QCOMPARE(port.assignedGamepad, 0);
        // The A step, number 5, was answered with X, and the mapping must keep the odd answer
        // rather than the usual button.
        QCOMPARE(port.joypadBindings[RETRO_DEVICE_ID_JOYPAD_A],
                 (InputMapping::BindingList{
                     {Source::GamepadButton, SDL_CONTROLLER_BUTTON_X, 0, 0, false}}));
        QCOMPARE(port.joypadBindings[RETRO_DEVICE_ID_JOYPAD_L2],
                 (InputMapping::BindingList{{Source::GamepadAxisPositive, 4, 0, 16384, false}}));
        // Left Y was answered with -30000, which is why this binding ends in true.
        QCOMPARE(port.analogBindings[1],
                 (InputMapping::Binding{Source::GamepadAxis, 1, 0, 16384, true}));

        // Saved half a second after the last answer; new objects read it back whole.
        QTRY_COMPARE(saves(), 1);
        InputMapping restarted;
        restarted.loadSettings();
        // Compares with the live mapping, so a binding lost or altered on its way through the
        // settings shows up here.
        QVERIFY(samePort(*m_mapping, restarted, 0));
        QCOMPARE(restarted.getJoypadBindingName(0, RETRO_DEVICE_ID_JOYPAD_A), u"Pad 1 X"_s);
    }

    void padAloneMovesToAButtonRebindsItAndTheBindingSurvivesARestart()
    {
        // The host's menu: the pad's menu actions go to the panel while it wants them.
        connect(m_manager.get(), &InputManager::menuActionPressed, this, [this](int action) {
            using A = InputManager::MenuAction;
            bool moved = false;
            if (action == int(A::Right))
                QMetaObject::invokeMethod(m_panel, "adjust", Q_RETURN_ARG(bool, moved),
                                          Q_ARG(int, 1));
            else if (action == int(A::Accept))
                call(m_panel, "activate");
        });
        // Does the host's part: pad presses reach the menu only while the panel wants them. It is
        // called once by hand, because capturingChanged has not fired yet.
        const auto follow = [this] {
            m_manager->setMenuNavigationEnabled(m_panel->property("wantsMenuNavigation").toBool());
        };
        connect(m_capture, &InputCapture::capturingChanged, this, follow);
        follow();

        VirtualPad pad;
        QVERIFY(settles([&] { return m_manager->isGamepadConnected(0); }));
        m_diagram->setProperty("selection", 8); // B
        // Holds and then rests for 50 ms, so that the polling timer sees both the press and the
        // release.
        const auto tap = [&](int button) {
            pad.setButton(button, true);
            QTest::qWait(50);
            pad.setButton(button, false);
            QTest::qWait(50);
        };
        tap(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
        QTRY_COMPARE(m_diagram->property("selection").toInt(), 9); // A
        // This press opens the capture and is still held at that moment. The capture therefore
        // waits for its release; otherwise A would be bound to the very press that asked for the
        // change.
        pad.setButton(SDL_CONTROLLER_BUTTON_A, true);
        QTRY_VERIFY(m_capture->isCapturing());
        QCOMPARE(m_capture->targetIndex(), int(RETRO_DEVICE_ID_JOYPAD_A));
        QTRY_VERIFY(m_capture->isWaitingForRelease());
        pad.setButton(SDL_CONTROLLER_BUTTON_A, false);
        QTRY_VERIFY(!m_capture->isWaitingForRelease());
        // Held until the capture has taken it, however slowly the pad is sampled.
        pad.setButton(SDL_CONTROLLER_BUTTON_Y, true);
        QTRY_VERIFY(!m_capture->isCapturing());
        pad.setButton(SDL_CONTROLLER_BUTTON_Y, false);
        QCOMPARE(m_mapping->getJoypadBindingName(0, RETRO_DEVICE_ID_JOYPAD_A), u"Pad 1 Y"_s);
        // The answer's release fired no menu action: the selection stayed on A.
        QTest::qWait(100);
        QCOMPARE(m_diagram->property("selection").toInt(), 9);
        QVERIFY(!m_capture->isCapturing());

        QTRY_COMPARE(saves(), 1);
        InputMapping restarted;
        restarted.loadSettings();
        QCOMPARE(restarted.getJoypadBindingName(0, RETRO_DEVICE_ID_JOYPAD_A), u"Pad 1 Y"_s);
        QCOMPARE(restarted.portConfig(0).assignedGamepad, 0);
    }

    // A capture from the pad in slot 1 gives port 0 that pad: the line names it, and the dots show
    // which ports have a pad to play with.
    void controllerLineNamesThePadThePortReads()
    {
        // Slots are filled in the order of connection, so the first pad is in slot 0 and the
        // second in slot 1.
        VirtualPad first(0x045e, 0x028e, "First pad");
        VirtualPad second(0x054c, 0x09cc, "Second pad");
        QVERIFY(settles([&] { return m_manager->connectedGamepads() == 2; }));
        QVERIFY(QMetaObject::invokeMethod(m_panel, "refreshControllers"));
        const QString firstName = m_manager->gamepadName(0);
        const QString secondName = m_manager->gamepadName(1);
        // With equal names the checks below could not tell which pad the line shows.
        QVERIFY(firstName != secondName);
        QCOMPARE(m_panel->property("padName").toString(), firstName);

        // Port 0, kind 0 for a joypad button, and the button to bind.
        m_capture->begin(0, 0, RETRO_DEVICE_ID_JOYPAD_B);
        QVERIFY(waitArmedFor(0, RETRO_DEVICE_ID_JOYPAD_B));
        second.setButton(SDL_CONTROLLER_BUTTON_A, true);
        QTRY_VERIFY(!m_capture->isCapturing());
        second.setButton(SDL_CONTROLLER_BUTTON_A, false);
        // Names count pads from 1, so slot 1 reads as "Pad 2". The same answer has moved port 0
        // from the first pad to the second.
        QCOMPARE(m_mapping->getJoypadBindingName(0, RETRO_DEVICE_ID_JOYPAD_B), u"Pad 2 A"_s);
        QCOMPARE(m_panel->property("padName").toString(), secondName);
        QCOMPARE(m_panel->property("padFamily").toInt(),
                 int(InputManager::GamepadFamily::PlayStation));

        // With the second pad taken by port 0, port 1 now reads the first one.
        m_panel->setProperty("currentPort", 1);
        QTRY_COMPARE(m_panel->property("padName").toString(), firstName);
        const QVariantList dots = m_panel->property("connectedPads").toList();
        // One entry for each of four ports. Two pads serve ports 0 and 1, and the others have
        // none.
        QCOMPARE(dots, (QVariantList{true, true, false, false}));
    }

    void stickHotspotBindsBothAxes()
    {
        VirtualPad pad;
        QVERIFY(settles([&] { return m_manager->isGamepadConnected(0); }));
        click(u"hotspot13"_s); // the right stick
        // Kind 2 is an analog axis, and axes 2 and 3 are the right stick's X and Y. One click on
        // the stick asks for both in turn.
        QVERIFY(waitArmedFor(2, 2));
        QCOMPARE(m_panel->property("capturePrompt").toString(), u"Move the RIGHT stick RIGHT"_s);
        // Holds the first axis of the pair while it is being captured, and -1 once both are done.
        QCOMPARE(m_panel->property("stickPair").toInt(), 2);
        pad.setAxis(SDL_CONTROLLER_AXIS_RIGHTX, 30000);
        QVERIFY(waitArmedFor(2, 3));
        QCOMPARE(m_panel->property("capturePrompt").toString(), u"Move the RIGHT stick DOWN"_s);
        // X returns to the centre before Y is pushed, so that the second answer can come only from
        // Y.
        pad.setAxis(SDL_CONTROLLER_AXIS_RIGHTX, 0);
        pad.setAxis(SDL_CONTROLLER_AXIS_RIGHTY, 30000);
        QTRY_VERIFY(!m_capture->isCapturing());
        QCOMPARE(m_panel->property("stickPair").toInt(), -1);
        QCOMPARE(m_mapping->getAnalogAxisBindingName(0, 3), u"Pad 1 Right Y"_s);

        // Clear on a stick clears both of its axes.
        click(u"clearButton"_s);
        QCOMPARE(m_mapping->getAnalogAxisBindingName(0, 2), u"Not bound"_s);
        QCOMPARE(m_mapping->getAnalogAxisBindingName(0, 3), u"Not bound"_s);
    }

    void skipAndCancelEndTheSetup()
    {
        click(u"quickSetupButton"_s);
        // Needs no pad: each step is skipped as soon as its capture is open, and the last skip
        // ends the setup by itself.
        for (int step = 0; step < 20; ++step) {
            QTRY_VERIFY2(m_capture->isCapturing(), qPrintable(QString::number(step)));
            QCOMPARE(m_panel->property("wizardStep").toInt(), step);
            click(u"skipButton"_s);
        }
        QVERIFY(!m_panel->property("wizardRunning").toBool());
        QVERIFY(!m_capture->isCapturing());

        click(u"quickSetupButton"_s);
        QTRY_VERIFY(m_capture->isCapturing());
        click(u"cancelButton"_s);
        QVERIFY(!m_panel->property("wizardRunning").toBool());
        QVERIFY(!m_capture->isCapturing());
        // Neither twenty skips nor the cancel has touched the default binding.
        QCOMPARE(m_mapping->getJoypadBindingName(0, RETRO_DEVICE_ID_JOYPAD_UP), u"Up / Pad D-Up"_s);
    }

    void keyAnswerIsReleasedInTheGameAndRepeatsAreIgnored()
    {
        // Slot 2 has no pad in it; the number only serves to show later that a key leaves the
        // port's pad alone.
        m_mapping->assignGamepad(0, 2);
        m_diagram->setProperty("selection", 8); // B
        call(m_panel, "activate");
        QVERIFY(m_capture->isCapturing());

        // The last argument marks the event as an auto-repeat. A key held since before the capture
        // sends such events, and they must not be taken as the answer.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(m_view.get(), &repeat);
        QVERIFY(m_capture->isCapturing());

        QTest::keyPress(m_view.get(), Qt::Key_K);
        QVERIFY(!m_capture->isCapturing());
        // The answering key still counts as pressed in the manager, so its release has to get
        // there too, or the key would stay held in the game.
        QVERIFY(m_manager->isKeyPressed(Qt::Key_K));
        QTest::keyRelease(m_view.get(), Qt::Key_K);
        QVERIFY(!m_manager->isKeyPressed(Qt::Key_K));
        QCOMPARE(m_mapping->getJoypadKeyBinding(0, RETRO_DEVICE_ID_JOYPAD_B), int(Qt::Key_K));
        // A key is no controller: the port keeps its pad.
        QCOMPARE(m_mapping->portConfig(0).assignedGamepad, 2);
        // And the next capture is not held up by it.
        call(m_panel, "activate");
        QVERIFY(!m_capture->isWaitingForRelease());
        m_capture->cancel();
    }

    void realKeysAndClicksRebind()
    {
        realClick(u"hotspot9"_s); // A
        // The click comes back through the X server, so its effect has to be waited for, unlike
        // that of click().
        QTRY_VERIFY(m_capture->isCapturing());
        QCOMPARE(m_capture->targetIndex(), int(RETRO_DEVICE_ID_JOYPAD_A));
        xdotool({u"key"_s, u"--delay"_s, u"20"_s, u"m"_s});
        QTRY_VERIFY(!m_capture->isCapturing());
        QCOMPARE(m_mapping->getJoypadKeyBinding(0, RETRO_DEVICE_ID_JOYPAD_A), int(Qt::Key_M));
        QTRY_VERIFY(!m_manager->isKeyPressed(Qt::Key_M));

        // Escape cancels a real capture and binds nothing.
        realClick(u"hotspot8"_s);
        QTRY_VERIFY(m_capture->isCapturing());
        xdotool({u"key"_s, u"Escape"_s});
        QTRY_VERIFY(!m_capture->isCapturing());
        // Z is the default key for B, unchanged after the cancel.
        QCOMPARE(m_mapping->getJoypadKeyBinding(0, RETRO_DEVICE_ID_JOYPAD_B), int(Qt::Key_Z));
    }

    void realKeysRunTheGuidedSetupWithNoKeyLeftHeld()
    {
        // One key for each button step, in the order of the setup: the first four are the d-pad,
        // "n" is B, "m" is A and "c", the last, is Start.
        const QStringList keys = {u"i"_s, u"k"_s, u"j"_s, u"l"_s, u"n"_s, u"m"_s, u"b"_s, u"h"_s,
                                  u"y"_s, u"u"_s, u"5"_s, u"6"_s, u"7"_s, u"8"_s, u"v"_s, u"c"_s};
        realClick(u"quickSetupButton"_s);
        for (int step = 0; step < 16; ++step) {
            // A key sent before its step is armed would be lost or would answer the wrong step, so
            // both the step number and the capture are checked first.
            QTRY_COMPARE(m_panel->property("wizardStep").toInt(), step);
            QTRY_VERIFY(m_capture->isCapturing() && !m_capture->isWaitingForRelease());
            xdotool({u"key"_s, u"--delay"_s, u"10"_s, keys[step]});
        }
        // A stick answers only to a stick; the keyboard player skips them.
        for (int step = 16; step < 20; ++step) {
            QTRY_COMPARE(m_panel->property("wizardStep").toInt(), step);
            realClick(u"skipButton"_s);
        }
        QTRY_VERIFY(!m_panel->property("wizardRunning").toBool());
        QCOMPARE(m_mapping->getJoypadKeyBinding(0, RETRO_DEVICE_ID_JOYPAD_UP), int(Qt::Key_I));
        QCOMPARE(m_mapping->getJoypadKeyBinding(0, RETRO_DEVICE_ID_JOYPAD_START), int(Qt::Key_C));
        QCOMPARE(m_mapping->getJoypadBindingName(0, RETRO_DEVICE_ID_JOYPAD_B), u"N"_s);
        // Each of these keys answered a step. One whose release went missing would still read as
        // pressed here.
        for (int key : {Qt::Key_I, Qt::Key_K, Qt::Key_N, Qt::Key_5, Qt::Key_V, Qt::Key_C})
            QTRY_VERIFY2(!m_manager->isKeyPressed(key), qPrintable(QString::number(key)));
    }

    void qmlSeesTheEnumerations()
    {
        // Uses the view's own engine. A name that QML does not know evaluates to undefined, so a
        // missing registration fails the comparison below.
        QQmlComponent component(m_view->engine());
        component.setData(R"(
            import QtQml
            import Zarvo
            QtObject {
                property var values: [InputManager.PlayStation, InputManager.PageDown,
                                      InputMapping.GamepadAxisNegative, InputMapping.Lightgun,
                                      InputCapture.AnalogAxis, BindingListModel.ConflictedRole]
            })",
                          QUrl(u"enums.qml"_s));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // These numbers follow the order of the names above. The last is a model role:
        // Qt::UserRole is 256, and 256 + 7 is 263.
        QCOMPARE(object->property("values").toList(), (QVariantList{2, 7, 5, 4, 2, 263}));
    }

    void controllerLineFollowsHotPlug()
    {
        // The line is found by position, as the first sibling of the diagram with a text that is
        // not empty. A new text placed before it in the panel would be picked up instead.
        const auto line = [&] {
            for (QQuickItem *child : findItem(m_panel, u"diagram"_s)->parentItem()->childItems()) {
                const QString text = child->property("text").toString();
                if (!text.isEmpty())
                    return text;
            }
            return QString();
        };
        QCOMPARE(line(), u"No controller on this port - keyboard only"_s);
        {
            VirtualPad pad(0x054c, 0x09cc, "Test PS4 pad");
            QTRY_COMPARE(line(), m_manager->gamepadName(0));
            // Two empty strings would also pass the comparison above.
            QVERIFY(!line().isEmpty());
            QCOMPARE(m_diagram->property("family").toInt(), 2);
        }
        // The pad's scope has ended, which unplugs it, and the panel must fall back without being
        // asked.
        QTRY_COMPARE(line(), u"No controller on this port - keyboard only"_s);
        QCOMPARE(m_diagram->property("family").toInt(), 0);
        {
            // A pad with an empty name must still show as a controller, not as an empty line or as
            // keyboard only.
            VirtualPad pad(0x1234, 0x5678, "");
            QTRY_VERIFY(m_manager->isGamepadConnected(0));
            QCOMPARE(m_manager->gamepadName(0), QString());
            QTRY_COMPARE(line(), u"A controller without a name"_s);
        }
    }

    void savesOnceAfterARunOfChangesAndOnClose()
    {
        // Clears hotspots 0 to 9 one after another. The pauses are much shorter than the delay
        // before a save, so each change puts the save off again.
        for (int i = 0; i < 10; ++i) {
            m_diagram->setProperty("selection", i % 12);
            click(u"clearButton"_s);
            QTest::qWait(50);
        }
        QCOMPARE(saves(), 0);
        QTRY_COMPARE(saves(), 1);
        // Longer than the delay, so a second save still pending would show up by now.
        QTest::qWait(700);
        QCOMPARE(saves(), 1);

        click(u"resetButton"_s);
        m_view.reset(); // closed at once
        // Checked without waiting: closing the panel has to save at once, because the delay had no
        // time to run out. The panel pointers are no longer valid from here on.
        QCOMPARE(saves(), 2);
        InputMapping restarted;
        restarted.loadSettings();
        QVERIFY(samePort(*m_mapping, restarted, 0));
    }

    // The grabs are kept for a reader of the build, so each must show what its name says: the
    // face buttons of its family, and the capture prompt over the last one.
    void screenshotsShowEachLayoutAndTheCapture()
    {
        VirtualPad pad(0x045e, 0x028e, "Test Xbox pad");
        QVERIFY(settles([&] { return m_manager->isGamepadConnected(0); }));
        // One unbound button and one conflict, so that the pictures show those two colours as
        // well.
        m_mapping->clearJoypadBinding(0, RETRO_DEVICE_ID_JOYPAD_SELECT);
        m_mapping->setJoypadKeyboardBinding(1, RETRO_DEVICE_ID_JOYPAD_L3, Qt::Key_Return);
        m_diagram->setProperty("selection", 9);
        QVERIFY(QDir().mkpath(buildPath(u"screenshots"_s)));
        // Collects the texts a viewer could see. It walks with a list of its own and drops a
        // hidden item together with its children, so a label that is present but hidden does not
        // count.
        const auto shownTexts = [this] {
            QStringList texts;
            QList<QQuickItem *> items{m_diagram};
            while (!items.isEmpty()) {
                QQuickItem *item = items.takeLast();
                if (!item->isVisible())
                    continue;
                if (item->metaObject()->indexOfProperty("text") >= 0)
                    texts << item->property("text").toString();
                items << item->childItems();
            }
            return texts;
        };
        QImage previous;
        for (int family : {1, 2}) {
            m_diagram->setProperty("family", family);
            const QStringList faces =
                family == 2 ? QStringList{u"\u2715"_s, u"\u25CB"_s, u"\u25A1"_s, u"\u25B3"_s}
                            : QStringList{u"A"_s, u"B"_s, u"X"_s, u"Y"_s};
            // Waits for the labels of the new family before the grab, so that the picture does not
            // show the layout before it.
            QTRY_VERIFY(std::ranges::all_of(
                faces, [&](const QString &face) { return shownTexts().contains(face); }));
            const QImage shot = m_view->grabWindow();
            // The first picture is compared with a null image. The second must differ from the
            // first, which shows that the family really changed what is drawn.
            QVERIFY(!shot.isNull() && shot != previous);
            QVERIFY(shot.save(buildPath(u"screenshots/input-panel-family%1.png"_s.arg(family))));
            previous = shot;
        }
        // Opens the capture for hotspot 9, which was selected above.
        call(m_panel, "activate");
        QTRY_VERIFY(m_capture->isCapturing());
        const QImage capture = m_view->grabWindow();
        QVERIFY(capture != previous);
        QVERIFY(capture.save(buildPath(u"screenshots/input-panel-capture.png"_s)));
        // Ends the capture without an answer, so the window is not closed in the middle of it.
        m_capture->cancel();
    }
};

// Creates the application object and runs the private slots. The moc output is included below
// because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(InputConfigPanelTest)
#include "InputConfigPanelTest.moc"
