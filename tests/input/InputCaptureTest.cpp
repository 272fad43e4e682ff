// Capturing a binding: the decision from input pictures, and the element with virtual pads.
#include "input/InputCapture.h"
#include "input/CaptureMachine.h"
#include "input/VirtualPad.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <SDL.h>

#include <libretro.h>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;
using Source = InputMapping::InputSource;
using Binding = InputMapping::Binding;

namespace {

// Pad 0 is marked connected in every picture, so a row sets only the buttons and axes it is about.
// Two pictures built here with the same keys start out alike, and what a row then changes is the
// whole difference the machine sees.
CaptureSnapshot pictureOf(std::initializer_list<int> keys = {})
{
    CaptureSnapshot shot;
    shot.keysDown = QSet<int>(keys);
    shot.pads[0].connected = true;
    return shot;
}

} // namespace

// The tests work on two levels. The machine tests hand start and later pictures straight to a
// CaptureMachine, so they need no pad and no waiting. The others drive m_capture with keys or a
// virtual pad, and read the outcome from its signals and from m_mapping. Qt Test runs init() and
// cleanup() around each test and each data row, so bindings and held inputs do not carry over.
class InputCaptureTest : public QObject
{
    Q_OBJECT

private:
    InputManager *m_manager = nullptr;
    InputMapping *m_mapping = nullptr;
    // Owned by the fixture and deleted in cleanup(). A test that deletes it earlier has to set
    // this to null.
    InputCapture *m_capture = nullptr;

private slots:
    void init()
    {
        m_manager = new InputManager;
        QVERIFY(m_manager->initialize());
        // The tests that wait with QTRY macros or qWait never poll by hand, so pad changes reach
        // the capture through this polling while the event loop runs.
        m_manager->startPolling(1);
        m_mapping = new InputMapping;
        m_capture = new InputCapture;
        m_capture->setSource(m_manager);
        m_capture->setMapping(m_mapping);
    }

    void cleanup()
    {
        // The capture goes first because it was given pointers to the other two. It may already be
        // null here, and deleting null does nothing.
        delete m_capture;
        delete m_mapping;
        delete m_manager;
    }

    // Each row gives the picture at the start, a later one, and the phase and binding expected
    // after a single update. Rows that end Armed or Cancelled expect a default Binding, so nothing
    // may be left in the result.
    void machineTakesOneNewInput_data()
    {
        QTest::addColumn<CaptureSnapshot>("start");
        QTest::addColumn<CaptureSnapshot>("later");
        QTest::addColumn<bool>("axisOnly");
        QTest::addColumn<int>("phase");
        QTest::addColumn<Binding>("result");

        // Both keys are new in the same picture. A QSet has no order to rely on, so the smaller
        // code decides: B is 66 and S is 83, which gives B.
        CaptureSnapshot twoKeys = pictureOf({Qt::Key_S, Qt::Key_B});
        QTest::newRow("smaller key of two")
            << pictureOf() << twoKeys << false << int(CaptureMachine::Done)
            << Binding{Source::Keyboard, Qt::Key_B, -1, 0, false};

        CaptureSnapshot keyAndButton = pictureOf({Qt::Key_Z});
        keyAndButton.pads[0].buttons[3] = true;
        QTest::newRow("key beats button")
            << pictureOf() << keyAndButton << false << int(CaptureMachine::Done)
            << Binding{Source::Keyboard, Qt::Key_Z, -1, 0, false};

        // The axis at 30000 would be taken by itself, but a new button is preferred to it. A pad
        // binding carries the pad index 0, where a key carries -1.
        CaptureSnapshot buttonAndAxis = pictureOf();
        buttonAndAxis.pads[0].buttons[3] = true;
        buttonAndAxis.pads[0].axes[0] = 30000;
        QTest::newRow("button beats axis")
            << pictureOf() << buttonAndAxis << false << int(CaptureMachine::Done)
            << Binding{Source::GamepadButton, 3, 0, 0, false};

        // 20000 is well past 16384, but the same value was there at the start, so it is no new
        // push and the machine stays armed.
        CaptureSnapshot resting = pictureOf();
        resting.pads[0].axes[1] = 20000;
        QTest::newRow("stick resting off centre is not taken")
            << resting << resting << false << int(CaptureMachine::Armed) << Binding{};

        CaptureSnapshot trigger = pictureOf();
        trigger.pads[0].axes[5] = 32767;
        QTest::newRow("trigger pull")
            << pictureOf() << trigger << false << int(CaptureMachine::Done)
            << Binding{Source::GamepadAxisPositive, 5, 0, 16384, false};

        // SDL reports triggers from 0 to 32767 and axis 4 is the left one, so a negative value is
        // no pull, however large it is.
        CaptureSnapshot triggerLow = pictureOf();
        triggerLow.pads[0].axes[4] = -20000;
        QTest::newRow("trigger below zero is never taken")
            << pictureOf() << triggerLow << false << int(CaptureMachine::Armed) << Binding{};

        // Q and button 0 would both come before the axis in an ordinary capture. With axisOnly set
        // they are passed over, and -30000 on axis 2 gives a negative axis binding.
        CaptureSnapshot stickLeft = pictureOf({Qt::Key_Q});
        stickLeft.pads[0].buttons[0] = true;
        stickLeft.pads[0].axes[2] = -30000;
        QTest::newRow("axis capture ignores keys and buttons")
            << pictureOf() << stickLeft << true << int(CaptureMachine::Done)
            << Binding{Source::GamepadAxisNegative, 2, 0, 16384, false};

        QTest::newRow("escape cancels") << pictureOf() << pictureOf({Qt::Key_Escape}) << false
                                        << int(CaptureMachine::Cancelled) << Binding{};
        // Escape follows the same rule as other inputs: it must be newly pressed. Otherwise a
        // capture opened with Escape down would cancel itself at once.
        QTest::newRow("escape held at start does nothing")
            << pictureOf({Qt::Key_Escape}) << pictureOf({Qt::Key_Escape}) << false
            << int(CaptureMachine::Armed) << Binding{};
    }

    void machineTakesOneNewInput()
    {
        QFETCH(CaptureSnapshot, start);
        QFETCH(CaptureSnapshot, later);
        QFETCH(bool, axisOnly);
        CaptureMachine machine;
        machine.setAxisOnly(axisOnly);
        machine.start(start);
        // QTEST compares with the column of that name in the current row. The phase is cast
        // because its column was declared as int.
        QTEST(int(machine.update(later)), "phase");
        QTEST(machine.result(), "result");
    }

    void machineWaitsForAHeldStickToComeBack()
    {
        CaptureSnapshot pushed = pictureOf();
        pushed.pads[0].axes[1] = 20000;
        CaptureMachine machine;
        machine.start(pushed);
        // A stick pushed at the start does not block the machine; it is only left out until it has
        // come back.
        QVERIFY(!machine.isBlocked());
        CaptureSnapshot back = pictureOf();
        // Exactly 16384 already counts as back, so the next push to 20000 is new and is taken as
        // axis 1.
        back.pads[0].axes[1] = 16384;
        QCOMPARE(machine.update(back), CaptureMachine::Armed);
        QCOMPARE(machine.update(pushed), CaptureMachine::Done);
        QCOMPARE(machine.result().keyOrButton, 1);
    }

    void heldButtonWaitsForReleaseWhileOthersAnswer()
    {
        VirtualPad pad;
        QVERIFY(settles(*m_manager, [&] { return m_manager->isGamepadConnected(0); }));
        pad.setButton(SDL_CONTROLLER_BUTTON_A, true);
        // The manager must have seen A before begin(). If A arrived later, it would look like a
        // new press and answer the capture.
        QVERIFY(settles(*m_manager, [&] { return m_manager->isGamepadButtonPressed(0, 0); }));

        QSignalSpy captured(m_capture, &InputCapture::captured);
        m_capture->begin(0, 0, RETRO_DEVICE_ID_JOYPAD_X);
        QVERIFY(m_capture->isCapturing());
        QVERIFY(m_capture->isWaitingForRelease());
        // Gives the polling time to run, so that a held A wrongly taken as an answer would show up
        // here.
        QTest::qWait(100);
        QCOMPARE(captured.size(), 0);

        // Another button answers although A is still down.
        pad.setButton(SDL_CONTROLLER_BUTTON_B, true);
        QTRY_COMPARE(captured.size(), 1);
        QCOMPARE(captured[0],
                 (QVariantList{0, 0, RETRO_DEVICE_ID_JOYPAD_X, int(Source::GamepadButton), 1, 0}));
        // The whole list is compared, so the captured button has to be the only binding left on X.
        QCOMPARE(m_mapping->portConfig(0).joypadBindings[RETRO_DEVICE_ID_JOYPAD_X],
                 (InputMapping::BindingList{{Source::GamepadButton, 1, 0, 0, false}}));

        // A answers once it has been let go and pressed again.
        pad.setButton(SDL_CONTROLLER_BUTTON_B, false);
        // Once B is seen as up, A is the only button held when the next capture begins.
        QVERIFY(settles(*m_manager, [&] { return !m_manager->isGamepadButtonPressed(0, 1); }));
        m_capture->begin(0, 0, RETRO_DEVICE_ID_JOYPAD_Y);
        pad.setButton(SDL_CONTROLLER_BUTTON_A, false);
        // The release has to be noticed before A goes down again. Two changes between polls could
        // cancel out, and A would still look held.
        QTRY_VERIFY(!m_capture->isWaitingForRelease());
        pad.setButton(SDL_CONTROLLER_BUTTON_A, true);
        QTRY_COMPARE(captured.size(), 2);
        QCOMPARE(captured[1][4].toInt(), int(SDL_CONTROLLER_BUTTON_A));
    }

    // The binding is inverted when the push goes against the direction asked for: asked right and
    // pushed to -30000 gives invert, while -30000 for left does not.
    void stickAxisIsBoundStraightOrInverted_data()
    {
        QTest::addColumn<bool>("expectPositive");
        QTest::addColumn<qint16>("push");
        QTest::addColumn<bool>("invert");
        QTest::newRow("asked right, pushed right") << true << qint16(30000) << false;
        QTest::newRow("asked right, pushed left") << true << qint16(-30000) << true;
        QTest::newRow("asked left, pushed left") << false << qint16(-30000) << false;
    }

    void stickAxisIsBoundStraightOrInverted()
    {
        QFETCH(bool, expectPositive);
        QFETCH(qint16, push);
        VirtualPad pad;
        QVERIFY(settles(*m_manager, [&] { return m_manager->isGamepadConnected(0); }));
        QSignalSpy captured(m_capture, &InputCapture::captured);
        // A second argument of 2 asks for a whole stick axis, and the result lands in
        // analogBindings of port 1, with the axis number in keyOrButton.
        m_capture->begin(1, 2, 0, expectPositive);
        pad.setAxis(SDL_CONTROLLER_AXIS_RIGHTX, push);
        QTRY_COMPARE(captured.size(), 1);
        QTEST(m_mapping->portConfig(1).analogBindings[0].invert, "invert");
        QCOMPARE(m_mapping->portConfig(1).analogBindings[0].keyOrButton,
                 int(SDL_CONTROLLER_AXIS_RIGHTX));
        // The port is 1 but the pad sits in slot 0: the binding names the pad that answered, not
        // the port it is for.
        QCOMPARE(m_mapping->portConfig(1).analogBindings[0].gamepadIndex, 0);
    }

    void keysAnswerAndReachTheGame()
    {
        QSignalSpy captured(m_capture, &InputCapture::captured);
        QSignalSpy cancelled(m_capture, &InputCapture::cancelled);
        // handleKey() returns true only for a press the capture takes as its outcome. With no
        // capture running the key goes on to the manager, as the next check shows.
        QVERIFY(!m_capture->handleKey(Qt::Key_P, true));
        QVERIFY(m_manager->isKeyPressed(Qt::Key_P));
        QVERIFY(!m_capture->handleKey(Qt::Key_P, false));
        QCOMPARE(captured.size(), 0);

        m_capture->begin(0, 1, 3);
        QVERIFY(m_capture->handleKey(Qt::Key_O, true));
        // A key answers inside handleKey() itself, so no event loop has to run before this check.
        QCOMPARE(captured.size(), 1);
        QCOMPARE(m_mapping->getAnalogKeyBinding(0, 3), int(Qt::Key_O));
        // The capture ended with the press, so the release is not taken, and the manager must not
        // be left believing O is down.
        QVERIFY(!m_capture->handleKey(Qt::Key_O, false));
        QVERIFY(!m_manager->isKeyPressed(Qt::Key_O));

        m_capture->begin(0, 0, 0);
        QVERIFY(m_capture->handleKey(Qt::Key_Escape, true));
        QCOMPARE(cancelled.size(), 1);
        // Cancelling leaves the binding that was there before, here Z.
        QCOMPARE(m_mapping->getJoypadKeyBinding(0, 0), int(Qt::Key_Z));
    }

    void timeoutEndsAnUntouchedCapture()
    {
        QSignalSpy timedOut(m_capture, &InputCapture::timedOut);
        m_capture->setTimeoutMs(50);
        m_capture->begin(2, 0, 5);
        QVERIFY(timedOut.wait());
        QCOMPARE(timedOut[0], (QVariantList{2, 0, 5}));
        QVERIFY(!m_capture->isCapturing());

        // Zero turns the timeout off: the capture is still running after 200 ms, four times the
        // limit used above.
        m_capture->setTimeoutMs(0);
        m_capture->begin(2, 0, 5);
        QVERIFY(!timedOut.wait(200));
        QVERIFY(m_capture->isCapturing());
    }

    void aHostMayDeleteTheCaptureFromItsOutcome_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("captured") << u"captured"_s;
        QTest::newRow("cancelled") << u"cancelled"_s;
        QTest::newRow("timed out") << u"timed out"_s;
    }

    // A binding dialog closes, and takes its capture with it, as soon as it hears the outcome.
    void aHostMayDeleteTheCaptureFromItsOutcome()
    {
        QFETCH(QString, outcome);
        // A QPointer turns null when its object dies, which is how the test sees the deletion.
        QPointer<InputCapture> capture = m_capture;
        const auto deleteIt = [&] { delete capture.data(); };
        connect(capture, &InputCapture::captured, this, deleteIt);
        connect(capture, &InputCapture::cancelled, this, deleteIt);
        connect(capture, &InputCapture::timedOut, this, deleteIt);
        // Only the timeout row gets a limit; in the other two a timer could otherwise end the
        // capture first.
        capture->setTimeoutMs(outcome == "timed out"_L1 ? 50 : 0);
        capture->begin(0, 0, 2);
        if (outcome == "captured"_L1)
            capture->handleKey(Qt::Key_K, true);
        else if (outcome == "cancelled"_L1)
            capture->handleKey(Qt::Key_Escape, true);
        QTRY_VERIFY(!capture);
        // Cleared before the next comparison, because a failing QCOMPARE returns at once and
        // cleanup() would then delete the capture a second time.
        m_capture = nullptr;
        if (outcome == "captured"_L1)
            QCOMPARE(m_mapping->getJoypadKeyBinding(0, 2), int(Qt::Key_K));
    }

    // The slot begins a new capture while the first is still reporting its outcome. Whatever the
    // first does after its signal must not end or reset the second, so index 4 leads to a running
    // capture for index 5.
    void captureBegunFromAnOutcomeStaysArmed()
    {
        int outcomes = 0;
        connect(m_capture, &InputCapture::captured, this, [&](int, int, int index) {
            // Only the first outcome begins again, so the answer with U ends the chain at two.
            if (++outcomes == 1)
                m_capture->begin(0, 0, index + 1);
        });
        m_capture->begin(0, 0, 4);
        m_capture->handleKey(Qt::Key_Y, true);
        QCOMPARE(outcomes, 1);
        QVERIFY(m_capture->isCapturing());
        QCOMPARE(m_capture->targetIndex(), 5);
        // The key still held is no answer to the next step.
        QTest::qWait(60);
        QCOMPARE(outcomes, 1);
        m_capture->handleKey(Qt::Key_Y, false);
        m_capture->handleKey(Qt::Key_U, true);
        QCOMPARE(outcomes, 2);
    }

    // A capture turns menu navigation off while it runs and afterwards puts back the earlier
    // setting, rather than simply turning it on: off before means off after.
    void navigationComesBackAsItWas()
    {
        m_manager->setMenuNavigationEnabled(true);
        m_capture->begin(0, 0, 0);
        QVERIFY(!m_manager->isMenuNavigationEnabled());
        // Beginning again over a running capture must not forget that it was on.
        m_capture->begin(0, 0, 1);
        m_capture->cancel();
        QVERIFY(m_manager->isMenuNavigationEnabled());

        m_manager->setMenuNavigationEnabled(false);
        m_capture->begin(0, 0, 0);
        m_capture->cancel();
        QVERIFY(!m_manager->isMenuNavigationEnabled());
    }
};

// Keys are passed to handleKey() directly, so a core application with an event loop is enough and
// no GUI is needed.
QTEST_GUILESS_MAIN(InputCaptureTest)
#include "InputCaptureTest.moc"
