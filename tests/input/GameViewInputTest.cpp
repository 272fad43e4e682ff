// Input reaching a core that GameView runs: real keys and clicks through the X server, and
// virtual SDL pads inside this process, read back from what the input probe core saw.
#include "emulation/GameView.h"
#include "input/InputManager.h"
#include "input/VirtualPad.h"
#include "support/GameWindow.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/cores/InputProbe.h"

#include <QKeyEvent>
#include <QLibrary>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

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
    QByteArray m_api;

    const Probe::Memory &seen()
    {
        using Memory = void *(*)(unsigned);
        // Looked up each time: a game opened again may find the core's library elsewhere.
        const auto memory = reinterpret_cast<Memory>(m_core.resolve("retro_get_memory_data"));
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

    // The probe's game in a 640 x 360 window with focus, running, drawn through `api`.
    void openGame(const QByteArray &api)
    {
        m_engine.reset();
        m_view = nullptr;
        qputenv("ZARVO_PRESENT_API", api);
        const QString game = m_dir.filePath(u"nothing.bin"_s);
        writeFile(game, "probe");
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_view = loadGameWindow(*m_engine, testCorePath(u"input_probe"_s), game, QSize(640, 360),
                                u"focus: true"_s);
        QVERIFY(m_view);
        m_window = m_view->window();
        QVERIFY(m_view->isGameLoaded());
        m_api = api;
        m_view->setRunning(true);
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QTRY_VERIFY(m_view->hasActiveFocus());
        QTRY_VERIFY(seen().frames > 2);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_core.load());
        openGame("gles");
    }

    void cleanupTestCase()
    {
        m_engine.reset();
        qunsetenv("ZARVO_PRESENT_API");
    }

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

    // The probe registers a keyboard callback, as cores that take typed text do: each key comes
    // to it pressed and released, with its character and the modifiers held.
    void typedKeysReachTheKeyboardCallback()
    {
        const uint32_t first = seen().keyEventCount;
        xdotool({u"key"_s, u"shift+a"_s});
        const auto events = [&] {
            QList<Probe::KeyEvent> list;
            for (uint32_t i = first; i < seen().keyEventCount; ++i)
                list.append(seen().keyEvents[i % Probe::kKeyEvents]);
            return list;
        };
        const auto find = [&](bool down, unsigned keycode) {
            const QList<Probe::KeyEvent> list = events();
            for (qsizetype i = 0; i < list.size(); ++i)
                if (bool(list[i].down) == down && list[i].keycode == keycode)
                    return i;
            return qsizetype(-1);
        };
        QTRY_VERIFY(find(false, RETROK_LSHIFT) >= 0);
        const qsizetype press = find(true, RETROK_a);
        const qsizetype release = find(false, RETROK_a);
        QVERIFY(find(true, RETROK_LSHIFT) >= 0);
        QVERIFY(press >= 0 && release > press);
        QCOMPARE(events()[press].character, uint32_t('A'));
        QCOMPARE(events()[press].modifiers & RETROKMOD_SHIFT, uint32_t(RETROKMOD_SHIFT));
        QCOMPARE(events()[release].character, 0u);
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

    // A notch is 120; finer wheels and touchpads send parts of one, which add up to whole steps
    // counted toward zero.
    void wheelCountsWholeNotches_data()
    {
        QTest::addColumn<QList<int>>("deltas");
        QTest::addColumn<int>("steps");
        QTest::newRow("half a notch") << QList<int>{60} << 0;
        QTest::newRow("two halves") << QList<int>{60, 60} << 1;
        QTest::newRow("two notches at once") << QList<int>{240} << 2;
        QTest::newRow("almost a notch back") << QList<int>{-119} << 0;
        QTest::newRow("a notch back in two") << QList<int>{-119, -1} << -1;
        QTest::newRow("eighths of a notch") << QList<int>(12, 15) << 1;
        QTest::newRow("there and back") << QList<int>{90, -90, 90} << 0;
    }
    void wheelCountsWholeNotches()
    {
        QFETCH(QList<int>, deltas);
        m_view->setRunning(false);
        const auto resume = qScopeGuard([this] { m_view->setRunning(true); });
        // The view keeps what an earlier case left of a notch: turn on by the least until a
        // notch is full, which leaves nothing over, and start from a clean counter.
        m_view->inputManager()->consumeMouseWheel();
        for (int i = 0; i < 240; ++i) {
            QWheelEvent nudge(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 1),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(m_view, &nudge);
            if (m_view->inputManager()->consumeMouseWheel().first != 0)
                break;
        }
        for (int delta : deltas) {
            QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(m_view, &event);
        }
        QTEST(m_view->inputManager()->consumeMouseWheel().first, "steps");
    }

    // The square picture fills x 140 to 500 of the 640 x 360 view: aim is measured across it, and
    // a click on the bars beside it is held at its edge, whichever presenter draws it. The cases
    // after these run on the swapchain's window.
    void clicksAimAtThePictureNotTheView_data()
    {
        QTest::addColumn<QByteArray>("api");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        for (const QByteArray &api : {"gles"_ba, "vulkan"_ba}) {
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::newRow((api + ", " + name).constData()) << api;
            };
            // 16384.25 and −16383.25, both truncated toward the centre.
            row("three quarters across, a quarter down") << QPoint(410, 90) << 16384 << -16383;
            row("on the left bar") << QPoint(40, 180) << -32767 << 0;
            row("on the right bar") << QPoint(600, 180) << 32767 << 0;
        }
    }
    void clicksAimAtThePictureNotTheView()
    {
        QFETCH(QByteArray, api);
        QFETCH(QPoint, at);
        QFETCH(int, x);
        QFETCH(int, y);
        if (api != m_api) {
            openGame(api);
            if (QTest::currentTestFailed())
                return;
        }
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

    // The core polls the pads from inside its frame, and the view's own polling reads them while
    // no frame runs; a host that ends the game, or deletes the view, from what the pads report
    // must not do so under the core's own call, nor under the poll that reported it.
    void aHostMayEndTheGameFromTheMenu_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("report");
        QTest::addColumn<bool>("running");
        QTest::newRow("unloads the game") << u"unloadGame"_s << u"menu"_s << true;
        QTest::newRow("unloads the core") << u"unloadCore"_s << u"menu"_s << true;
        QTest::newRow("deletes the view") << u"delete"_s << u"menu"_s << true;
        QTest::newRow("deletes the view, paused") << u"delete"_s << u"menu"_s << false;
        QTest::newRow("deletes the view on a menu action, paused")
            << u"delete"_s << u"action"_s << false;
        QTest::newRow("deletes the view as a pad comes") << u"delete"_s << u"pad"_s << true;
        QTest::newRow("deletes the view as a pad comes, paused")
            << u"delete"_s << u"pad"_s << false;
    }

    void aHostMayEndTheGameFromTheMenu()
    {
        QFETCH(QString, action);
        QFETCH(QString, report);
        QFETCH(bool, running);
        // Only the new view reads the pads: the chord is seen inside its frame, or by its own
        // polling while it is paused.
        m_view->setRunning(false);
        m_view->inputManager()->stopPolling();
        const auto resume = qScopeGuard([this] {
            m_view->inputManager()->startPolling(1);
            m_view->setRunning(true);
        });
        QQmlApplicationEngine engine;
        QPointer<GameView> view = loadGameWindow(engine, realCorePath(u"gambatte"_s),
                                                 gamePath(u"pattern.gbc"_s), QSize(320, 288));
        QVERIFY(view && view->isGameLoaded());
        if (running)
            view->inputManager()->stopPolling();
        bool handled = false;
        const auto host = [&] {
            handled = true;
            if (action == "unloadGame"_L1)
                view->unloadGame();
            else if (action == "unloadCore"_L1)
                view->unloadCore();
            else
                delete view;
        };
        if (report == "menu"_L1)
            connect(view, &GameView::menuRequested, this, host);
        else if (report == "action"_L1)
            connect(view, &GameView::menuActionPressed, this, host);
        else
            connect(view->inputManager(), &InputManager::gamepadConnected, this, host);
        view->setMenuNavigationEnabled(report == "action"_L1);
        view->setRunning(running);
        {
            VirtualPad pad;
            if (report == "action"_L1) {
                QTRY_VERIFY(view->inputManager()->isGamepadConnected(0));
                pad.setButton(SDL_CONTROLLER_BUTTON_A, true);
            } else if (report == "menu"_L1) {
                QTRY_VERIFY(view->inputManager()->isGamepadConnected(0));
                pad.setButton(SDL_CONTROLLER_BUTTON_BACK, true);
                pad.setButton(SDL_CONTROLLER_BUTTON_START, true);
            }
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

    // A key the core was told is down is told up when the focus goes, whether or not the system
    // gave it a scan code, and however often it repeated.
    void focusLossLetsGoOfTypedKeys_data()
    {
        QTest::addColumn<quint32>("scanCode");
        QTest::addColumn<int>("repeats");
        QTest::newRow("a key with its scan code") << 38u << 0;
        QTest::newRow("a key without a scan code") << 0u << 0;
        QTest::newRow("a repeating key without a scan code") << 0u << 3;
    }
    void focusLossLetsGoOfTypedKeys()
    {
        QFETCH(quint32, scanCode);
        QFETCH(int, repeats);
        const uint32_t first = seen().keyEventCount;
        for (int i = 0; i <= repeats; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, scanCode, 0, 0, u"q"_s,
                            i > 0);
            QCoreApplication::sendEvent(m_view, &press);
        }
        QFocusEvent focusOut(QEvent::FocusOut);
        QCoreApplication::sendEvent(m_view, &focusOut);
        QVERIFY(!m_view->inputManager()->isKeyPressed(Qt::Key_Q));
        // The core hears of it from the event loop, outside the focus change.
        const auto told = [&](bool down) {
            int count = 0;
            for (uint32_t i = first; i < seen().keyEventCount; ++i) {
                const Probe::KeyEvent &event = seen().keyEvents[i % Probe::kKeyEvents];
                if (event.keycode == uint32_t(RETROK_q) && bool(event.down) == down)
                    ++count;
            }
            return count;
        };
        QTRY_COMPARE(told(false), 1);
        QCOMPARE(told(true), repeats + 1);
        QCOMPARE(seen().keyEventCount - first, uint32_t(repeats + 2));
        m_view->forceActiveFocus();
        QTRY_VERIFY(m_view->hasActiveFocus());
    }

    // The keyboard callback is the core's own code: what the core says from it reaches the host
    // once it has returned.
    void whatTheCoreSaysOnATypedKeyWaitsForItsCallback()
    {
        // The core's messages go to the view whose game was loaded last.
        openGame(m_api);
        QList<bool> insideCallback;
        const QMetaObject::Connection heard =
            connect(m_view, &GameView::messageReceived, this,
                    [&] { insideCallback.append(seen().insideKeyboardCallback != 0); });
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F9, Qt::NoModifier, 75, 0, 0);
        QCoreApplication::sendEvent(m_view, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_F9, Qt::NoModifier, 75, 0, 0);
        QCoreApplication::sendEvent(m_view, &release);
        disconnect(heard);
        QCOMPARE(insideCallback, QList<bool>{false});
    }

    // A real key, through the window: the view goes from the handler, under the key's delivery.
    void aHostMayDeleteTheViewFromWhatTheCoreSaysOnAKey()
    {
        openGame(m_api);
        QPointer<GameView> view = m_view;
        connect(view, &GameView::messageReceived, this, [&] { delete view.data(); });
        xdotool({u"key"_s, u"F9"_s});
        QTRY_VERIFY(!view);
        m_view = nullptr;
        openGame(m_api);
    }

    // The callback points into the core's library: once the game is gone nothing calls it. Last,
    // since it ends the game.
    void forgetsTheKeyboardCallbackWithTheGame()
    {
        m_view->unloadGame();
        const uint32_t events = seen().keyEventCount;
        xdotool({u"keydown"_s, u"a"_s});
        QTRY_VERIFY(m_view->inputManager()->isKeyPressed(Qt::Key_A));
        xdotool({u"keyup"_s, u"a"_s});
        QTRY_VERIFY(!m_view->inputManager()->isKeyPressed(Qt::Key_A));
        QCOMPARE(seen().keyEventCount, events);
    }
};

QTEST_MAIN(GameViewInputTest)
#include "GameViewInputTest.moc"
