// Controllers, keys and the mouse as a real core sees them: virtual SDL pads inside this process,
// the adapter's callbacks given to the input probe core.
#include "input/LibretroInputAdapter.h"
#include "input/InputManager.h"
#include "input/InputMapping.h"
#include "input/ProbeCore.h"
#include "input/VirtualPad.h"
#include "support/MessageLog.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <SDL.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;
namespace Probe = Zarvo::Test::InputProbe;

class LibretroInputAdapterTest : public QObject
{
    Q_OBJECT

private:
    InputManager *m_manager = nullptr;
    InputMapping *m_mapping = nullptr;
    LibretroInputAdapter *m_adapter = nullptr;
    ProbeCore *m_core = nullptr;

    int16_t frame(int slot)
    {
        m_core->run();
        return m_core->answer(slot);
    }

    // SDL delivers a virtual pad's change on a later pump; run frames until the core sees it.
    bool coreSees(int slot, int16_t value)
    {
        for (int i = 0; i < 200; ++i) {
            if (frame(slot) == value)
                return true;
            QTest::qWait(1);
        }
        qWarning() << "answer" << slot << "is" << m_core->answer(slot) << "not" << value;
        return false;
    }

private slots:
    void init()
    {
        m_manager = new InputManager;
        QVERIFY(m_manager->initialize());
        m_mapping = new InputMapping;
        m_adapter = new LibretroInputAdapter;
        m_adapter->setInputManager(m_manager);
        m_adapter->setInputMapping(m_mapping);
        LibretroInputAdapter::setActiveInstance(m_adapter);
        m_core = new ProbeCore;
        QVERIFY2(m_core->isLoaded(), qPrintable(m_core->errorString()));
    }

    void cleanup()
    {
        delete m_core;
        delete m_adapter;
        QCOMPARE(LibretroInputAdapter::activeInstance(), nullptr);
        delete m_mapping;
        delete m_manager;
    }

    void padButtonsSticksAndTriggersReachTheCore()
    {
        VirtualPad pad;
        QVERIFY(pad.isValid());
        QVERIFY(coreSees(Probe::JoypadMask + 0, 0));

        // Paired by the printed letter: SDL's A (south) is the RetroPad's A.
        pad.setButton(SDL_CONTROLLER_BUTTON_A, true);
        QVERIFY(coreSees(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_A), 1));
        QCOMPARE(m_core->answer(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_B)), 0);
        QCOMPARE(m_core->answer(Probe::JoypadMask + 0), 1 << RETRO_DEVICE_ID_JOYPAD_A);
        QCOMPARE(m_core->answer(Probe::analogButton(0, RETRO_DEVICE_ID_JOYPAD_A)), 32767);

        pad.setButton(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
        pad.setAxis(SDL_CONTROLLER_AXIS_LEFTX, 12000);
        pad.setAxis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
        QVERIFY(coreSees(Probe::analog(0, 0, 0), 12000));
        QVERIFY(coreSees(Probe::analog(0, 1, 1), -32768));
        QCOMPARE(m_core->answer(Probe::JoypadMask + 0),
                 (1 << RETRO_DEVICE_ID_JOYPAD_A) | (1 << RETRO_DEVICE_ID_JOYPAD_LEFT));

        // A resting trigger is no press; a pulled one is L2 and R2.
        QCOMPARE(m_core->answer(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_L2)), 0);
        pad.setTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, true);
        pad.setTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, true);
        QVERIFY(coreSees(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_L2), 1));
        QVERIFY(coreSees(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_R2), 1));

        // The sixteenth button is the mask's sign bit.
        m_mapping->setJoypadGamepadButtonBinding(0, RETRO_DEVICE_ID_JOYPAD_R3,
                                                 SDL_CONTROLLER_BUTTON_A);
        QVERIFY(coreSees(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_R3), 1));
        QVERIFY(m_core->answer(Probe::JoypadMask + 0) < 0);

        pad.setButton(SDL_CONTROLLER_BUTTON_A, false);
        QVERIFY(coreSees(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_A), 0));
    }

    void padsFollowHotPlugAndOnlyFourArePlayed()
    {
        std::vector<std::unique_ptr<VirtualPad>> pads;
        for (int i = 0; i < 5; ++i)
            pads.push_back(std::make_unique<VirtualPad>());
        QTRY_COMPARE_WITH_TIMEOUT((m_core->run(), m_manager->connectedGamepads()), 4, 5000);

        for (const auto &pad : pads)
            pad->setButton(SDL_CONTROLLER_BUTTON_START, true);
        for (int port = 0; port < 4; ++port)
            QVERIFY(coreSees(Probe::joypad(port, RETRO_DEVICE_ID_JOYPAD_START), 1));
        // There is no fifth port, and the fifth pad holds no slot.
        QCOMPARE(m_core->answer(Probe::joypad(4, RETRO_DEVICE_ID_JOYPAD_START)), 0);
        QCOMPARE(m_core->answer(Probe::JoypadMask + 4), 0);

        // Unplugging the first pad empties port 0 alone.
        QSignalSpy gone(m_manager, &InputManager::gamepadDisconnected);
        pads.erase(pads.begin());
        QVERIFY(coreSees(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_START), 0));
        QCOMPARE(gone.size(), 1);
        QCOMPARE(gone.first().first().toInt(), 0);
        QCOMPARE(m_core->answer(Probe::joypad(1, RETRO_DEVICE_ID_JOYPAD_START)), 1);

        // A pad plugged in later takes the freed slot.
        auto late = std::make_unique<VirtualPad>();
        QTRY_COMPARE_WITH_TIMEOUT((m_core->run(), m_manager->connectedGamepads()), 4, 5000);
        late->setButton(SDL_CONTROLLER_BUTTON_Y, true);
        QVERIFY(coreSees(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_Y), 1));
    }

    void portReadsItsAssignedPad()
    {
        VirtualPad first;
        VirtualPad second;
        QTRY_COMPARE_WITH_TIMEOUT((m_core->run(), m_manager->connectedGamepads()), 2, 5000);
        m_mapping->assignGamepad(0, 1);
        second.setButton(SDL_CONTROLLER_BUTTON_B, true);
        QVERIFY(coreSees(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_B), 1));
        // The pad plays port 0 alone; the first pad, which nothing read any more, plays port 1.
        QCOMPARE(m_core->answer(Probe::joypad(1, RETRO_DEVICE_ID_JOYPAD_B)), 0);
        first.setButton(SDL_CONTROLLER_BUTTON_A, true);
        QVERIFY(coreSees(Probe::joypad(1, RETRO_DEVICE_ID_JOYPAD_A), 1));
        QCOMPARE(m_core->answer(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_A)), 0);
    }

    // As the settings panel leaves a capture on port 0 from the pad in slot 1: B bound to that
    // pad's A, and the pad given to the port.
    void aCapturedPadDrivesOnlyItsPort()
    {
        VirtualPad first;
        VirtualPad second;
        QTRY_COMPARE_WITH_TIMEOUT((m_core->run(), m_manager->connectedGamepads()), 2, 5000);
        m_mapping->setJoypadBinding(
            0, RETRO_DEVICE_ID_JOYPAD_B,
            {InputMapping::InputSource::GamepadButton, SDL_CONTROLLER_BUTTON_A, 1, 0, false});
        m_mapping->assignGamepad(0, 1);

        second.setButton(SDL_CONTROLLER_BUTTON_A, true);
        QVERIFY(coreSees(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_B), 1));
        QCOMPARE(m_core->answer(Probe::joypad(1, RETRO_DEVICE_ID_JOYPAD_A)), 0);
        // The port's own A reads the same pad: one press, two buttons, which the panel shows.
        QCOMPARE(m_core->answer(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_A)), 1);
        QVERIFY(m_mapping->hasConflict(0, RETRO_DEVICE_ID_JOYPAD_B));
        QVERIFY(!m_mapping->hasConflict(1, RETRO_DEVICE_ID_JOYPAD_A));

        second.setButton(SDL_CONTROLLER_BUTTON_A, false);
        first.setButton(SDL_CONTROLLER_BUTTON_A, true);
        QVERIFY(coreSees(Probe::joypad(1, RETRO_DEVICE_ID_JOYPAD_A), 1));
        QCOMPARE(m_core->answer(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_B)), 0);
    }

    void stickFollowsItsAxisThenItsDirectionKeys()
    {
        VirtualPad pad;
        QTRY_COMPARE_WITH_TIMEOUT((m_core->run(), m_manager->connectedGamepads()), 1, 5000);
        // No dead zone: a small push reaches the core as it is.
        pad.setAxis(SDL_CONTROLLER_AXIS_LEFTX, 300);
        QVERIFY(coreSees(Probe::analog(0, 0, 0), 300));
        pad.setAxis(SDL_CONTROLLER_AXIS_LEFTX, 0);
        QVERIFY(coreSees(Probe::analog(0, 0, 0), 0));

        // A centred stick lets the keys of its directions through; opposite keys cancel.
        m_manager->setKeyState(Qt::Key_H, true);
        QCOMPARE(frame(Probe::analog(0, 0, 0)), 32767);
        m_manager->setKeyState(Qt::Key_F, true);
        QCOMPARE(frame(Probe::analog(0, 0, 0)), 0);
        m_manager->setKeyState(Qt::Key_H, false);
        QCOMPARE(frame(Probe::analog(0, 0, 0)), -32767);

        // Inverted, the far end of the axis still fits.
        m_mapping->setAnalogAxisBinding(0, 1, SDL_CONTROLLER_AXIS_LEFTY, -1, true);
        pad.setAxis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
        QVERIFY(coreSees(Probe::analog(0, 0, 1), 32767));
    }

    void keysReachTheCore()
    {
        // Both the main Return key and the keypad's Enter are the core's Return.
        m_manager->setKeyState(Qt::Key_Return, true);
        QCOMPARE(frame(Probe::Keyboard + 0), 1);
        QCOMPARE(m_core->answer(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_START)), 1);
        QCOMPARE(m_core->answer(Probe::Lightgun + 3), 1);
        m_manager->setKeyState(Qt::Key_Return, false);
        QCOMPARE(frame(Probe::Keyboard + 0), 0);
        m_manager->setKeyState(Qt::Key_Enter, true);
        QCOMPARE(frame(Probe::Keyboard + 0), 1);
        m_manager->setKeyState(Qt::Key_Enter, false);

        m_manager->setKeyState(Qt::Key_A, true);
        m_manager->setKeyState(Qt::Key_Shift, true);
        m_manager->setKeyState(Qt::Key_F1, true);
        QCOMPARE(frame(Probe::Keyboard + 1), 1);
        QCOMPARE(m_core->answer(Probe::Keyboard + 5), 1);
        QCOMPARE(m_core->answer(Probe::Keyboard + 4), 1);
        QCOMPARE(m_core->answer(Probe::Keyboard + 2), 0);
        // Port 0's keyboard defaults: A is the RetroPad's Y, Shift its Select; no other port.
        QCOMPARE(m_core->answer(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_Y)), 1);
        QCOMPARE(m_core->answer(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_SELECT)), 1);
        QCOMPARE(m_core->answer(Probe::joypad(1, RETRO_DEVICE_ID_JOYPAD_Y)), 0);
    }

    void mouseMotionAndWheelBelongToOnePoll()
    {
        m_manager->addMouseDelta({3.7, -2.2});
        m_manager->addMouseDelta({1.0, -1.0});
        m_manager->addMouseWheel(-1, 0);
        m_manager->setMouseButton(Qt::LeftButton, true);
        m_manager->setMouseButton(Qt::BackButton, true);
        m_core->run();
        QCOMPARE(m_core->answer(Probe::Mouse + RETRO_DEVICE_ID_MOUSE_X), 4);
        QCOMPARE(m_core->answer(Probe::Mouse + RETRO_DEVICE_ID_MOUSE_Y), -3);
        QCOMPARE(m_core->answer(Probe::Mouse + RETRO_DEVICE_ID_MOUSE_WHEELDOWN), 1);
        QCOMPARE(m_core->answer(Probe::Mouse + RETRO_DEVICE_ID_MOUSE_WHEELUP), 0);
        QCOMPARE(m_core->answer(Probe::Mouse + RETRO_DEVICE_ID_MOUSE_LEFT), 1);
        QCOMPARE(m_core->answer(Probe::Mouse + RETRO_DEVICE_ID_MOUSE_BUTTON_4), 1);
        QCOMPARE(m_core->answer(Probe::Mouse + RETRO_DEVICE_ID_MOUSE_RIGHT), 0);
        // The next frame had no motion of its own.
        m_core->run();
        QCOMPARE(m_core->answer(Probe::Mouse + RETRO_DEVICE_ID_MOUSE_X), 0);
        QCOMPARE(m_core->answer(Probe::Mouse + RETRO_DEVICE_ID_MOUSE_WHEELDOWN), 0);
    }

    void pointerIsPlacedOnThePicture_data()
    {
        QTest::addColumn<QRectF>("picture");
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::newRow("unknown picture, centre") << QRectF() << QPointF(960, 540) << 0 << 0;
        QTest::newRow("unknown picture, corner") << QRectF() << QPointF(0, 0) << -32767 << -32767;
        // 100 × 65535 / 1920 − 32767 = −29353.7 and 100 × 65535 / 1080 − 32767 = −26698.9.
        QTest::newRow("above and left of the centre, toward it")
            << QRectF() << QPointF(100, 100) << -29353 << -26698;
        QTest::newRow("letterboxed, centre")
            << QRectF(280, 0, 720, 720) << QPointF(640, 360) << 0 << 0;
        QTest::newRow("letterboxed, left edge")
            << QRectF(280, 0, 720, 720) << QPointF(280, 0) << -32767 << -32767;
        QTest::newRow("on the bar, clamped")
            << QRectF(280, 0, 720, 720) << QPointF(10, 900) << -32767 << 32767;
        QTest::newRow("past a large view, clamped")
            << QRectF() << QPointF(4000, -50) << 32767 << -32767;
    }

    void pointerIsPlacedOnThePicture()
    {
        QFETCH(QRectF, picture);
        QFETCH(QPointF, position);
        m_adapter->setPictureRect(picture);
        m_manager->setMousePosition(position);
        m_manager->setMouseButton(Qt::LeftButton, true);
        m_core->run();
        QTEST(int(m_core->answer(Probe::Pointer + 0)), "x");
        QTEST(int(m_core->answer(Probe::Pointer + 1)), "y");
        QTEST(int(m_core->answer(Probe::Lightgun + 0)), "x");
        QTEST(int(m_core->answer(Probe::Lightgun + 1)), "y");
        QCOMPARE(m_core->answer(Probe::Pointer + 2), 1);
        QCOMPARE(m_core->answer(Probe::Lightgun + 2), 1);
    }

    // A core asks for its buttons many times a frame: a held direction or a rumbling game must not
    // grow the log unless the input lines were asked for.
    void heldButtonsAndRumbleWriteNothingUnlessAsked()
    {
        MessageLog::install();
        const auto cleanup = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        retro_rumble_interface *rumble = m_adapter->getRumbleInterface();
        m_manager->setKeyState(Qt::Key_Up, true);
        for (bool asked : {false, true}) {
            QLoggingCategory::setFilterRules(asked ? u"zarvo.input.debug=true"_s : QString());
            MessageLog::clear();
            for (int i = 0; i < 10; ++i)
                QCOMPARE(frame(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_UP)), 1);
            QVERIFY(rumble->set_rumble_state(0, RETRO_RUMBLE_WEAK, 100));
            QCOMPARE(MessageLog::startingWith(u"LibretroInputAdapter: JOYPAD"_s).size() >= 10,
                     asked);
            QCOMPARE(MessageLog::startingWith(u"LibretroInputAdapter: Rumble"_s).size(),
                     int(asked));
        }
    }

    void withoutAnAdapterTheCoreReadsNothing()
    {
        m_manager->setKeyState(Qt::Key_Return, true);
        LibretroInputAdapter::setActiveInstance(nullptr);
        QCOMPARE(frame(Probe::Keyboard + 0), 0);
        QCOMPARE(m_core->answer(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_START)), 0);
    }

    void rumbleOnlyAnswers()
    {
        retro_rumble_interface *rumble = m_adapter->getRumbleInterface();
        QVERIFY(rumble->set_rumble_state(0, RETRO_RUMBLE_STRONG, 65535));
    }
};

QTEST_GUILESS_MAIN(LibretroInputAdapterTest)
#include "LibretroInputAdapterTest.moc"
