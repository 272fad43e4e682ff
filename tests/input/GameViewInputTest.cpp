// Input reaching a core that GameView runs: real keys and clicks through the X server, and
// virtual SDL pads inside this process, read back from what the input probe core saw.
#include "emulation/GameView.h"
#include "input/InputManager.h"
#include "input/VirtualPad.h"
#include "support/GameWindow.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/cores/InputProbe.h"

#include <QLibrary>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <SDL.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;
namespace Probe = Zarvo::Test::InputProbe;

class GameViewInputTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    GameView *m_view = nullptr;
    QLibrary m_core{testCorePath(u"input_probe"_s)};

    const Probe::Memory &seen()
    {
        using Memory = void *(*)(unsigned);
        static const auto memory =
            reinterpret_cast<Memory>(m_core.resolve("retro_get_memory_data"));
        return *static_cast<const Probe::Memory *>(memory(RETRO_MEMORY_SAVE_RAM));
    }

    // True once the core has been told `value` in a frame run after this call.
    bool coreSees(int slot, int value)
    {
        const uint32_t after = seen().frames + 1;
        return QTest::qWaitFor(
            [&] { return seen().frames > after && seen().answers[slot] == value; });
    }

    void xdotool(const QStringList &arguments)
    {
        QCOMPARE(QProcess::execute(u"xdotool"_s, arguments), 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_core.load());
        const QString game = m_dir.filePath(u"nothing.bin"_s);
        writeFile(game, "probe");
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_view = loadGameWindow(*m_engine, testCorePath(u"input_probe"_s), game, QSize(640, 360),
                                u"focus: true"_s);
        QVERIFY(m_view);
        m_window = m_view->window();
        QVERIFY(m_view && m_view->isGameLoaded());
        m_view->setRunning(true);
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QTRY_VERIFY(m_view->hasActiveFocus());
        QTRY_VERIFY(seen().frames > 2);
    }

    void cleanupTestCase() { m_engine.reset(); }

    void realKeysReachTheCore_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("slot");
        QTest::newRow("main Return is the core's Return") << u"Return"_s << Probe::Keyboard + 0;
        QTest::newRow("keypad Enter is the core's Return") << u"KP_Enter"_s << Probe::Keyboard + 0;
        QTest::newRow("Return is port 0's Start")
            << u"Return"_s << Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_START);
        QTest::newRow("x is port 0's A") << u"x"_s << Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_A);
        QTest::newRow("letter a") << u"a"_s << Probe::Keyboard + 1;
        QTest::newRow("h pushes the left stick right") << u"h"_s << Probe::analog(0, 0, 0);
    }

    void realKeysReachTheCore()
    {
        QFETCH(QString, key);
        QFETCH(int, slot);
        const int held = slot == Probe::analog(0, 0, 0) ? 32767 : 1;
        xdotool({u"keydown"_s, key});
        QVERIFY(coreSees(slot, held));
        xdotool({u"keyup"_s, key});
        QVERIFY(coreSees(slot, 0));
    }

    void realClicksReachTheCore()
    {
        const QPoint centre = m_window->mapToGlobal(QPoint(320, 180));
        xdotool({u"mousemove"_s, u"--sync"_s, QString::number(centre.x()),
                 QString::number(centre.y()), u"mousedown"_s, u"1"_s});
        QVERIFY(coreSees(Probe::Pointer + 2, 1));
        QCOMPARE(seen().answers[Probe::Lightgun + 2], 1);
        QCOMPARE(seen().answers[Probe::Mouse + RETRO_DEVICE_ID_MOUSE_LEFT], 1);
        xdotool({u"mouseup"_s, u"1"_s});
        QVERIFY(coreSees(Probe::Pointer + 2, 0));
        xdotool({u"click"_s, u"5"_s}); // a wheel notch towards the player
        QVERIFY(coreSees(Probe::WheelDownFrames, 1));
    }

    // The square picture fills x 140 to 500 of the 640 x 360 view: aim is measured across it, and
    // a click on the bars beside it is held at its edge.
    void clicksAimAtThePictureNotTheView_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::newRow("three quarters across, a quarter down")
            << QPoint(410, 90) << 16384 << -16384;
        QTest::newRow("on the left bar") << QPoint(40, 180) << -32767 << 0;
        QTest::newRow("on the right bar") << QPoint(600, 180) << 32767 << 0;
    }
    void clicksAimAtThePictureNotTheView()
    {
        QFETCH(QPoint, at);
        QFETCH(int, x);
        QFETCH(int, y);
        const QPoint global = m_window->mapToGlobal(at);
        xdotool({u"mousemove"_s, u"--sync"_s, QString::number(global.x()),
                 QString::number(global.y()), u"mousedown"_s, u"1"_s});
        QVERIFY(coreSees(Probe::Pointer + 2, 1));
        QCOMPARE(int(seen().answers[Probe::Pointer + 0]), x);
        QCOMPARE(int(seen().answers[Probe::Pointer + 1]), y);
        QCOMPARE(int(seen().answers[Probe::Lightgun + 0]), x);
        QCOMPARE(int(seen().answers[Probe::Lightgun + 1]), y);
        xdotool({u"mouseup"_s, u"1"_s});
        QVERIFY(coreSees(Probe::Pointer + 2, 0));
    }

    void padsReachTheCoreAndFollowHotPlug()
    {
        std::vector<std::unique_ptr<VirtualPad>> pads;
        for (int i = 0; i < 5; ++i)
            pads.push_back(std::make_unique<VirtualPad>());
        QTRY_COMPARE(m_view->inputManager()->connectedGamepads(), 4);
        pads[0]->setButton(SDL_CONTROLLER_BUTTON_A, true);
        pads[0]->setAxis(SDL_CONTROLLER_AXIS_LEFTY, -20000);
        pads[0]->setTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, true);
        QVERIFY(coreSees(Probe::JoypadMask + 0,
                         (1 << RETRO_DEVICE_ID_JOYPAD_A) | (1 << RETRO_DEVICE_ID_JOYPAD_R2)));
        QCOMPARE(seen().answers[Probe::analog(0, 0, 1)], -20000);
        for (int i = 1; i < 5; ++i)
            pads[i]->setButton(SDL_CONTROLLER_BUTTON_START, true);
        QVERIFY(coreSees(Probe::joypad(3, RETRO_DEVICE_ID_JOYPAD_START), 1));
        QCOMPARE(seen().answers[Probe::joypad(1, RETRO_DEVICE_ID_JOYPAD_START)], 1);
        QCOMPARE(seen().answers[Probe::JoypadMask + 4], 0);

        // Unplugged, the first pad lets go of port 0; the fifth pad then takes its slot.
        pads.erase(pads.begin());
        QVERIFY(coreSees(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_A), 0));
        QVERIFY(coreSees(Probe::joypad(0, RETRO_DEVICE_ID_JOYPAD_START), 0));
        QCOMPARE(m_view->inputManager()->connectedGamepads(), 3);
    }

    // The core polls the pads from inside its frame; a host that ends the game, or deletes the
    // view, from the menu signal must not do so under the core's own call.
    void aHostMayEndTheGameFromTheMenu_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("unloads the game") << u"unloadGame"_s;
        QTest::newRow("unloads the core") << u"unloadCore"_s;
        QTest::newRow("deletes the view") << u"delete"_s;
    }

    void aHostMayEndTheGameFromTheMenu()
    {
        QFETCH(QString, action);
        // Only the new view's core reads the pads: the chord is seen inside its frame.
        m_view->setRunning(false);
        m_view->inputManager()->stopPolling();
        QQmlApplicationEngine engine;
        QPointer<GameView> view = loadGameWindow(engine, realCorePath(u"gambatte"_s),
                                                 gamePath(u"pattern.gbc"_s), QSize(320, 288));
        QVERIFY(view && view->isGameLoaded());
        view->inputManager()->stopPolling();
        bool handled = false;
        connect(view, &GameView::menuRequested, this, [&] {
            handled = true;
            if (action == "unloadGame"_L1)
                view->unloadGame();
            else if (action == "unloadCore"_L1)
                view->unloadCore();
            else
                delete view;
        });
        view->setRunning(true);
        {
            VirtualPad pad;
            QTRY_VERIFY(view->inputManager()->isGamepadConnected(0));
            pad.setButton(SDL_CONTROLLER_BUTTON_BACK, true);
            pad.setButton(SDL_CONTROLLER_BUTTON_START, true);
            QTRY_VERIFY(handled);
        }
        if (action == "delete"_L1) {
            QVERIFY(!view);
        } else {
            QVERIFY(!view->isGameLoaded());
            QVERIFY(!view->isRunning());
            QCOMPARE(view->isCoreLoaded(), action != "unloadCore"_L1);
        }
        QCOMPARE(GameView::signalsInsideCoreCalls(), 0U);
        m_view->inputManager()->startPolling(1);
        m_view->setRunning(true);
    }

    void chordOpensTheMenu()
    {
        QSignalSpy menu(m_view, &GameView::menuRequested);
        VirtualPad pad;
        QTRY_VERIFY(m_view->inputManager()->isGamepadConnected(0));
        pad.setButton(SDL_CONTROLLER_BUTTON_BACK, true);
        pad.setButton(SDL_CONTROLLER_BUTTON_START, true);
        QVERIFY(menu.wait());
        QCOMPARE(menu.size(), 1);
    }
};

QTEST_MAIN(GameViewInputTest)
#include "GameViewInputTest.moc"
