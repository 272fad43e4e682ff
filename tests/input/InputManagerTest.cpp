// Controller slots and menu navigation, with virtual SDL pads inside this process.
#include "input/InputManager.h"
#include "input/MenuNavigator.h"
#include "input/VirtualPad.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <SDL.h>

#include <csignal>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;
using Action = InputManager::MenuAction;

namespace {

// Stands in for the window a navigator sends keys to. It records each press and release in order
// and reports them as handled; other events take the usual QWindow path.
class KeyWindow : public QWindow
{
public:
    QList<std::pair<int, bool>> keys; // key, pressed

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            keys.append(
                {static_cast<QKeyEvent *>(event)->key(), event->type() == QEvent::KeyPress});
            return true;
        }
        return QWindow::event(event);
    }
};

} // namespace

// init() only constructs the manager, and each test calls initialize() itself. That lets a test
// plug in a pad beforehand, or check a manager that was never started. Apart from the repeat test,
// which starts polling on a timer, pad changes are brought in by calling poll() or by settles(),
// which waits for a condition and returns false if it does not come true.
class InputManagerTest : public QObject
{
    Q_OBJECT

private:
    // Pads are locals of the tests, so they are gone before cleanup() destroys the manager.
    std::unique_ptr<InputManager> m_manager;

private slots:
    void init() { m_manager = std::make_unique<InputManager>(); }
    void cleanup() { m_manager.reset(); }

    void leavesTerminationSignalsToTheHost()
    {
        // SDL takes a signal only while nobody handles it, and Qt Test does: step aside.
        struct sigaction defaults = {}, testHandlers[2];
        defaults.sa_handler = SIG_DFL;
        const int numbers[] = {SIGTERM, SIGINT};
        for (int i : {0, 1})
            QCOMPARE(sigaction(numbers[i], &defaults, &testHandlers[i]), 0);
        // The result is kept and checked only after the handlers are back. A QVERIFY that failed
        // here would return at once and leave Qt Test without them.
        const bool initialized = m_manager->initialize();
        bool untouched = true;
        for (int i : {0, 1}) {
            struct sigaction now;
            // One call does both jobs: it puts the test's handler back and reports in now what
            // initialize() left in place.
            sigaction(numbers[i], &testHandlers[i], &now);
            untouched = untouched && now.sa_handler == SIG_DFL;
        }
        QVERIFY(initialized);
        QVERIFY(untouched);
    }

    // A pad plugged in before the start is found by initialize(), as the count of 1 before any
    // poll shows. SDL also queues an added event for such a pad, and the polls that follow must
    // not open it again in a second slot or announce it twice.
    void padPresentAtStartHoldsOneSlot()
    {
        VirtualPad pad;
        QSignalSpy connected(m_manager.get(), &InputManager::gamepadConnected);
        QVERIFY(m_manager->initialize());
        QCOMPARE(m_manager->connectedGamepads(), 1);
        for (int i = 0; i < 20; ++i)
            m_manager->poll();
        QCOMPARE(m_manager->connectedGamepads(), 1);
        QCOMPARE(connected.size(), 1);
        QVERIFY(m_manager->isGamepadConnected(0));
        QVERIFY(!m_manager->isGamepadConnected(1));
    }

    // Vendor and product ids have to decide the family, because the rows share the same pad name.
    void namesTheFamilyOfAPad_data()
    {
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<InputManager::GamepadFamily>("family");
        QTest::newRow("PS4") << 0x054c << 0x09cc << InputManager::GamepadFamily::PlayStation;
        QTest::newRow("Xbox 360") << 0x045e << 0x028e << InputManager::GamepadFamily::Xbox;
        QTest::newRow("Switch Pro") << 0x057e << 0x2009 << InputManager::GamepadFamily::Nintendo;
    }

    void namesTheFamilyOfAPad()
    {
        QFETCH(int, vendor);
        QFETCH(int, product);
        QVERIFY(m_manager->initialize());
        QSignalSpy info(m_manager.get(), &InputManager::gamepadInfoChanged);
        VirtualPad pad(vendor, product, "Family pad");
        QVERIFY(settles(*m_manager, [&] { return m_manager->isGamepadConnected(0); }));
        // One arrival gives one change signal, not one for each detail that became known.
        QCOMPARE(info.size(), 1);
        QTEST(InputManager::GamepadFamily(m_manager->gamepadFamily(0)), "family");
        QCOMPARE(m_manager->gamepadVendor(0), vendor);
        QCOMPARE(m_manager->gamepadProduct(0), product);
        // An SDL GUID has 16 bytes, written as 32 hex digits.
        QCOMPARE(m_manager->gamepadGuid(0).size(), 32);
        QVERIFY(!m_manager->gamepadName(0).isEmpty());
    }

    void plainVirtualPadIsOfTheVirtualFamily()
    {
        QVERIFY(m_manager->initialize());
        VirtualPad pad;
        QVERIFY(settles(*m_manager, [&] { return m_manager->isGamepadConnected(0); }));
        QCOMPARE(InputManager::GamepadFamily(m_manager->gamepadFamily(0)),
                 InputManager::GamepadFamily::Virtual);
    }

    // There are four slots, and a pad keeps the one it got. A further pad is refused rather than
    // pushing another out, and an unplugged pad leaves a gap instead of moving later ones down.
    void slotsSurviveUnplugsAndAFifthPadIsRefused()
    {
        QVERIFY(m_manager->initialize());
        std::vector<std::unique_ptr<VirtualPad>> pads;
        for (int i = 0; i < 4; ++i)
            pads.push_back(std::make_unique<VirtualPad>());
        QVERIFY(settles(*m_manager, [&] { return m_manager->connectedGamepads() == 4; }));

        // This also makes the test fail if the warning never comes, so the refusal has to be
        // reported.
        QTest::ignoreMessage(QtWarningMsg, "InputManager: No free slots for new controller");
        auto fifth = std::make_unique<VirtualPad>();
        // The wait is meant to run out: the count must stay at 4 for as long as settles() keeps
        // polling.
        QVERIFY(!settles(*m_manager, [&] { return m_manager->connectedGamepads() != 4; }));

        // Unplugging slot 1 leaves the others where they are.
        const qint32 third = m_manager->getGamepadState(2).joystickId;
        // Erasing destroys the second pad, which unplugs it. The vector closes up, so pads[1] is
        // now the pad in slot 2, while the manager's slots stay put.
        pads.erase(pads.begin() + 1);
        QVERIFY(settles(*m_manager, [&] { return !m_manager->isGamepadConnected(1); }));
        QCOMPARE(m_manager->getGamepadState(2).joystickId, third);
        // An empty slot answers with a null name and joystick id -1.
        QCOMPARE(m_manager->gamepadName(1), QString());
        QCOMPARE(m_manager->getGamepadState(1).joystickId, -1);
    }

    // Two game views each poll for their own manager; SDL has one queue for both.
    void everyManagerHearsEveryPadWhicheverPolls()
    {
        InputManager second;
        QVERIFY(m_manager->initialize());
        QVERIFY(second.initialize());
        // The spy listens to the second manager while only the first is polled, so the one signal
        // must have come through the other's poll.
        QSignalSpy connected(&second, &InputManager::gamepadConnected);
        const auto both = [&](const std::function<bool(InputManager &)> &holds) {
            return holds(*m_manager) && holds(second);
        };
        VirtualPad pad;
        QVERIFY(settles(*m_manager, [&] {
            return both([](InputManager &m) { return m.isGamepadConnected(0); });
        }));
        QCOMPARE(connected.size(), 1);

        InputManager *pollers[] = {m_manager.get(), &second};
        // The managers take turns. In round 0 the first polls for the press and the second for the
        // release; in round 1 it is the other way about. Both must see every change, so an event
        // used up by the polling manager alone would fail at once.
        for (int press = 0; press < 50; ++press) {
            pad.setButton(SDL_CONTROLLER_BUTTON_A, true);
            QVERIFY(settles(*pollers[press % 2], [&] {
                return both([](InputManager &m) {
                    return m.isGamepadButtonPressed(0, SDL_CONTROLLER_BUTTON_A);
                });
            }));
            pad.setButton(SDL_CONTROLLER_BUTTON_A, false);
            QVERIFY(settles(*pollers[(press + 1) % 2], [&] {
                return both([](InputManager &m) {
                    return !m.isGamepadButtonPressed(0, SDL_CONTROLLER_BUTTON_A);
                });
            }));
        }

        // One that stops listening leaves the other hearing.
        second.shutdown();
        pad.setButton(SDL_CONTROLLER_BUTTON_B, true);
        QVERIFY(settles(*m_manager, [&] {
            return m_manager->isGamepadButtonPressed(0, SDL_CONTROLLER_BUTTON_B);
        }));
    }

    // A button held before the pad is opened sends no event of its own.
    void seesWhatIsHeldWhenAPadArrives()
    {
        VirtualPad pad;
        pad.setButton(SDL_CONTROLLER_BUTTON_A, true);
        pad.setAxis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
        // Brings the held button and axis into SDL's own joystick state before the manager opens
        // the pad.
        SDL_JoystickUpdate();
        QVERIFY(m_manager->initialize());
        // Nothing polls after initialize(), so these values must have been read while the pad was
        // being opened.
        QVERIFY(m_manager->isGamepadButtonPressed(0, SDL_CONTROLLER_BUTTON_A));
        QCOMPARE(m_manager->getGamepadAxisValue(0, SDL_CONTROLLER_AXIS_LEFTX), 20000);
    }

    // No pad is plugged in and initialize() is not called, so the answers come from range checks
    // and defaults: false, 0, id -1 or a name made from the number. Slots run from 0 to 3, which
    // makes 4 the first one outside.
    void answersOutOfRangeQueriesEmpty()
    {
        QCOMPARE(m_manager->isGamepadButtonPressed(0, 21), false);
        QCOMPARE(m_manager->getGamepadAxisValue(4, 0), 0);
        QCOMPARE(m_manager->getGamepadState(7).joystickId, -1);
        QCOMPARE(m_manager->gamepadFamily(-1), 0);
        QCOMPARE(InputManager::sdlButtonName(21), u"Btn 21"_s);
        QCOMPARE(InputManager::sdlButtonName(9), u"LB"_s);
        QCOMPARE(InputManager::sdlAxisName(-1), u"Axis -1"_s);
        QCOMPARE(InputManager::familyForSdlType(14), InputManager::GamepadFamily::Unknown);
        QCOMPARE(InputManager::familyForSdlType(11), InputManager::GamepadFamily::JoyConLeft);
        // Shutting down what never started says nothing.
        QSignalSpy changed(m_manager.get(), &InputManager::initializedChanged);
        m_manager->shutdown();
        QCOMPARE(changed.size(), 0);
    }

    // Slots are searched before buttons. START on slot 1 wins over A on slot 2, although A has the
    // lower button number.
    void findsTheFirstPressedInput()
    {
        QVERIFY(m_manager->initialize());
        VirtualPad a, b, c;
        QVERIFY(settles(*m_manager, [&] { return m_manager->connectedGamepads() == 3; }));
        c.setButton(SDL_CONTROLLER_BUTTON_A, true);
        b.setButton(SDL_CONTROLLER_BUTTON_START, true);
        // One short of 16384, so this axis does not count as pressed and the search goes on to
        // slot 2, where -16384 is just enough.
        b.setAxis(SDL_CONTROLLER_AXIS_LEFTX, 16383);
        c.setAxis(SDL_CONTROLLER_AXIS_RIGHTY, -16384);
        // The last change made is the one waited for, so that the earlier ones have been taken in
        // as well.
        QVERIFY(
            settles(*m_manager, [&] { return m_manager->getGamepadAxisValue(2, 3) == -16384; }));
        int player = -1;
        QCOMPARE(m_manager->getPressedGamepadButton(&player), int(SDL_CONTROLLER_BUTTON_START));
        QCOMPARE(player, 1);
        // Starts as true so that the false expected below can only come from the call.
        bool positive = true;
        QCOMPARE(m_manager->getPressedGamepadAxis(&player, &positive), 3);
        QCOMPARE(player, 2);
        QCOMPARE(positive, false);
    }

    void keepsKeyAndMouseState()
    {
        m_manager->setKeyState(Qt::Key_X, true);
        m_manager->setKeyState(Qt::Key_X, false);
        QVERIFY(!m_manager->isKeyPressed(Qt::Key_X));
        // A released key stays known: it is stored as up, not removed.
        QCOMPARE(m_manager->knownKeyCount(), 1);
        QVERIFY(!m_manager->isKeyPressed(Qt::Key_Y));

        m_manager->addMouseWheel(1, 0);
        m_manager->addMouseWheel(1, -1);
        // Steps add up on each axis until they are read, 1 + 1 = 2 and 0 - 1 = -1. Reading clears
        // them, so the second call gets zeros.
        QCOMPARE(m_manager->consumeMouseWheel(), std::make_pair(2, -1));
        QCOMPARE(m_manager->consumeMouseWheel(), std::make_pair(0, 0));
        m_manager->setMouseButton(Qt::RightButton, true);
        m_manager->setMouseButton(Qt::LeftButton, true);
        m_manager->setMouseButton(Qt::RightButton, false);
        // Buttons are kept as one bit each, so letting go of the right one leaves the left one
        // set.
        QCOMPARE(m_manager->mouseState().buttons, quint32(Qt::LeftButton));
    }

    // The chord is Back and Start together on one pad. It fires when it is completed and not again
    // while held, however often the manager polls.
    void chordFiresOncePerHold()
    {
        QVERIFY(m_manager->initialize());
        std::vector<std::unique_ptr<VirtualPad>> pads;
        for (int i = 0; i < 4; ++i)
            pads.push_back(std::make_unique<VirtualPad>());
        QVERIFY(settles(*m_manager, [&] { return m_manager->connectedGamepads() == 4; }));
        QSignalSpy chord(m_manager.get(), &InputManager::menuChordPressed);
        // Two pads hold the chord at the same time, and that still gives a single signal.
        for (int pad : {3, 1}) {
            pads[pad]->setButton(SDL_CONTROLLER_BUTTON_BACK, true);
            pads[pad]->setButton(SDL_CONTROLLER_BUTTON_START, true);
        }
        QVERIFY(settles(*m_manager, [&] { return m_manager->isGamepadButtonPressed(1, 6); }));
        for (int i = 0; i < 30; ++i)
            m_manager->poll();
        QCOMPARE(chord.size(), 1);
        // Back stays down throughout: letting go of Start alone is enough for the chord to fire
        // again.
        for (int pad : {3, 1})
            pads[pad]->setButton(SDL_CONTROLLER_BUTTON_START, false);
        QVERIFY(settles(*m_manager, [&] { return !m_manager->isGamepadButtonPressed(1, 6); }));
        pads[3]->setButton(SDL_CONTROLLER_BUTTON_START, true);
        QVERIFY(settles(*m_manager, [&] { return chord.size() == 2; }));
    }

    void heldDirectionRepeatsAfterADelay()
    {
        QVERIFY(m_manager->initialize());
        VirtualPad pad;
        QVERIFY(settles(*m_manager, [&] { return m_manager->isGamepadConnected(0); }));
        m_manager->setMenuNavigationEnabled(true);
        QList<qint64> downs;
        QElapsedTimer clock;
        connect(m_manager.get(), &InputManager::menuActionPressed, this, [&](int action) {
            if (action == int(Action::Down))
                downs.append(clock.elapsed());
        });
        m_manager->startPolling(1);
        // Started before the press, so the slot always reads a running clock.
        clock.start();
        pad.setButton(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
        QTRY_VERIFY_WITH_TIMEOUT(downs.size() >= 4, 3000);
        // The first gap must be long and the next short. Downs at 0, 400 and 460 ms pass; 0, 60
        // and 120 would fail, because the first gap has to be at least 395.
        QVERIFY2(downs[1] - downs[0] >= 395, qPrintable(QString::number(downs[1] - downs[0])));
        QVERIFY(downs[2] - downs[1] >= 55);
        QVERIFY(downs[2] - downs[1] < 300);
    }

    void acceptFiresOncePerPressAndTheStickNeedsItsDeadzone()
    {
        QVERIFY(m_manager->initialize());
        VirtualPad pad;
        QVERIFY(settles(*m_manager, [&] { return m_manager->isGamepadConnected(0); }));
        m_manager->setMenuNavigationEnabled(true);
        QSignalSpy actions(m_manager.get(), &InputManager::menuActionPressed);
        pad.setButton(SDL_CONTROLLER_BUTTON_A, true);
        QVERIFY(settles(*m_manager, [&] { return actions.size() == 1; }));
        // Longer than the repeat delay a held direction has, so a repeating Accept would be due by
        // now. Nothing polls on a timer in this test, hence the poll by hand that follows.
        QTest::qWait(500);
        m_manager->poll();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions[0][0].toInt(), int(Action::Accept));

        pad.setButton(SDL_CONTROLLER_BUTTON_A, false);
        // The deadzone itself is not a push: -16384 gives no action and -16385 gives Up. Waiting
        // for the value to arrive makes sure the unchanged count is not just an early look.
        pad.setAxis(SDL_CONTROLLER_AXIS_LEFTY, -16384);
        QVERIFY(
            settles(*m_manager, [&] { return m_manager->getGamepadAxisValue(0, 1) == -16384; }));
        QCOMPARE(actions.size(), 1);
        pad.setAxis(SDL_CONTROLLER_AXIS_LEFTY, -16385);
        QVERIFY(settles(*m_manager, [&] { return actions.size() == 2; }));
        QCOMPARE(actions[1][0].toInt(), int(Action::Up));

        // The deadzone is held between 0 and 32767, the largest positive axis value, and the
        // getter returns the limited value.
        m_manager->setMenuStickDeadzone(40000);
        QCOMPARE(m_manager->menuStickDeadzone(), 32767);
        m_manager->setMenuStickDeadzone(-5);
        QCOMPARE(m_manager->menuStickDeadzone(), 0);
    }

    void inputHeldWhenNavigationReturnsWaitsForItsRelease()
    {
        QVERIFY(m_manager->initialize());
        VirtualPad pad;
        QVERIFY(settles(*m_manager, [&] { return m_manager->isGamepadConnected(0); }));
        pad.setButton(SDL_CONTROLLER_BUTTON_A, true);
        // A is seen as down while navigation is still off, so turning it on must not treat the
        // hold as a new Accept.
        QVERIFY(settles(*m_manager, [&] { return m_manager->isGamepadButtonPressed(0, 0); }));

        QSignalSpy actions(m_manager.get(), &InputManager::menuActionPressed);
        m_manager->setMenuNavigationEnabled(true);
        for (int i = 0; i < 30; ++i)
            m_manager->poll();
        QCOMPARE(actions.size(), 0);

        pad.setButton(SDL_CONTROLLER_BUTTON_A, false);
        // The release has to be polled before the next press; otherwise A would still count as the
        // old hold.
        QVERIFY(settles(*m_manager, [&] { return !m_manager->isGamepadButtonPressed(0, 0); }));
        pad.setButton(SDL_CONTROLLER_BUTTON_A, true);
        QVERIFY(settles(*m_manager, [&] { return actions.size() == 1; }));
    }

    // The path runs from pad to manager to navigator to window: the manager turns a button into a
    // menu action, and the navigator sends the matching key to its target and then emits keySent.
    void navigatorTurnsActionsIntoKeys()
    {
        QVERIFY(m_manager->initialize());
        KeyWindow window;
        MenuNavigator navigator;
        QSignalSpy sent(&navigator, &MenuNavigator::keySent);
        navigator.setTarget(&window);
        navigator.setSource(m_manager.get());
        // Giving the navigator a source changes nothing on the manager yet; navigation is switched
        // on by setActive().
        QVERIFY(!m_manager->isMenuNavigationEnabled());
        navigator.setActive(true);
        QVERIFY(m_manager->isMenuNavigationEnabled());

        VirtualPad pad;
        QVERIFY(settles(*m_manager, [&] { return m_manager->isGamepadConnected(0); }));
        pad.setButton(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
        QVERIFY(settles(*m_manager, [&] { return sent.size() == 1; }));
        // One action sends a full press and release, although the shoulder button is still held
        // down.
        QCOMPARE(window.keys, (QList<std::pair<int, bool>>{{Qt::Key_PageDown, true},
                                                           {Qt::Key_PageDown, false}}));

        // Count lies past the last real action, so it has no key and nothing is sent.
        navigator.sendAction(int(Action::Count));
        QCOMPARE(sent.size(), 1);
        navigator.setActive(false);
        QVERIFY(!m_manager->isMenuNavigationEnabled());
        navigator.setActive(true);
        {
            // This navigator uses the same manager and is destroyed at the end of the block while
            // active. Its destruction switches navigation off, so the manager is not left on by an
            // object that is gone.
            MenuNavigator gone;
            gone.setSource(m_manager.get());
            gone.setActive(true);
        }
        QVERIFY(!m_manager->isMenuNavigationEnabled());
    }

    // Without a target no key goes out and keySent stays silent. Looking up a key needs neither a
    // target nor a source, and an action without a key gives 0.
    void navigatorWithoutAWindowSendsNothing()
    {
        MenuNavigator navigator;
        QSignalSpy sent(&navigator, &MenuNavigator::keySent);
        navigator.sendAction(int(Action::Accept));
        QCOMPARE(sent.size(), 0);
        QCOMPARE(MenuNavigator::keyForAction(int(Action::Cancel)), int(Qt::Key_Escape));
        QCOMPARE(MenuNavigator::keyForAction(8), 0);
    }
};

// KeyWindow is a QWindow, which needs a GUI application, so the GUI-less main will not do here.
QTEST_MAIN(InputManagerTest)
#include "InputManagerTest.moc"
