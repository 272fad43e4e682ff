#include "emulation/GameView.h"
#include "emulation/CoreOptionsModel.h"
#include "emulation/EnvironmentHandler.h"
#include "emulation/Game.h"
#include "emulation/SaveStateManager.h"
#include "emulation/SramManager.h"
#include "input/InputManager.h"
#include "input/InputMapping.h"
#include "support/GameWindow.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "video/PictureFit.h"
#include "video/ScreenGrab.h"
#include "video/gl/GlPresenter.h"
#include "video/gl/GlRenderWindow.h"

#include <QLibrary>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

constexpr QRgb kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;
const QList<QRgb> kUpright{kRed, kGreen, kBlue, kWhite};

struct CoreStats
{
    int runsAfterShutdown = -1;
    int unloadsInsideCall = -1;
};

CoreStats frameCoreStats()
{
    QLibrary core(testCorePath(u"frame"_s));
    auto stats = reinterpret_cast<void (*)(int *, int *)>(core.resolve("frame_core_stats"));
    CoreStats result;
    if (stats)
        stats(&result.runsAfterShutdown, &result.unloadsInsideCall);
    return result;
}

// The colour a pixel shows most, whatever the core's palette makes of our game's colours.
QString huesOf(const QImage &screen, const QRect &picture)
{
    QString hues;
    for (QRgb pixel : quadrantsOf(screen, picture))
        hues += QLatin1Char(hueOf(pixel));
    return hues;
}

// Runs a function on any signal, whatever its arguments.
class Relay : public QObject
{
    Q_OBJECT
public:
    explicit Relay(std::function<void()> function)
        : m_function(std::move(function))
    {
    }
    static QMetaMethod fireMethod()
    {
        return staticMetaObject.method(staticMetaObject.indexOfSlot("fire()"));
    }

public slots:
    void fire() { m_function(); }

private:
    std::function<void()> m_function;
};

} // namespace

class GameViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsAGameLoadedBeforeItsWindowWasShown();
    void showsThePictureUprightBetweenBars();
    void repaintsAPausedGameWhenUncoveredAndResized();
    void staysBlackUnderItsHiddenWindowAfterAReload();
    void showsEachRealCoreInTurn();
    void runsNoFrameAfterTheCoreAsksToShutDown_data();
    void runsNoFrameAfterTheCoreAsksToShutDown();
    void honoursAVulkanRequestOrFails_data();
    void honoursAVulkanRequestOrFails();
    void saysWhyItCannotPlayOutsideAWindow_data();
    void saysWhyItCannotPlayOutsideAWindow();
    void placesItsWindowOverTheItem();
    void releasesTheKeyThatWasPressed();
    void wakesNoContextForASoftwareCore();
    void keepsStatesInItsSlots();
    void saysWhyAStateWasNotSavedOrLoaded_data();
    void saysWhyAStateWasNotSavedOrLoaded();
    void keepsPlayingInTheWindowItMovedTo_data();
    void keepsPlayingInTheWindowItMovedTo();
    void aHostMayDeleteTheViewFromWhatItReports_data();
    void aHostMayDeleteTheViewFromWhatItReports();
    void reportsWhatTheCoreSaysInAnyCallOnceItReturned_data();
    void reportsWhatTheCoreSaysInAnyCallOnceItReturned();
    void answersABindingWithoutRunningHostCode();
    void aHostMayActOnAnyReportAtAnyMoment_data();
    void aHostMayActOnAnyReportAtAnyMoment();

private:
    GameView *load(const QString &extra = {});
    QRect itemOnScreen() const;

    QTemporaryDir m_dir;
    QString m_content;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    GameView *m_view = nullptr;
};

void GameViewTest::initTestCase()
{
    m_content = m_dir.filePath(u"picture.frame"_s);
    writeFile(m_content, "frame");
}

void GameViewTest::init()
{
    qunsetenv("ZARVO_PRESENT_API");
    qunsetenv("FRAME_CORE_SHUTDOWN_AT");
    qunsetenv("FRAME_CORE_REPORT_IN");
}

void GameViewTest::cleanup()
{
    m_engine.reset();
    m_window = nullptr;
    m_view = nullptr;
}

// A frameless window of 800 × 320 at the screen's corner, with the view filling it: the 2:1
// picture stands 640 wide between bars of 80.
GameView *GameViewTest::load(const QString &extra)
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_view = loadGameWindow(*m_engine, testCorePath(u"frame"_s), m_content, QSize(800, 320), extra);
    m_window = m_view ? m_view->window() : nullptr;
    return m_view;
}

QRect GameViewTest::itemOnScreen() const
{
    return QRect(m_window->mapToGlobal(m_view->mapToScene(QPointF(0, 0)).toPoint()),
                 m_view->size().toSize());
}

void GameViewTest::showsAGameLoadedBeforeItsWindowWasShown()
{
    // The view completes, and loads, while its window is not shown yet.
    QVERIFY(load());
    QVERIFY(m_view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTRY_VERIFY(m_view->glRenderWindow() && m_view->glRenderWindow()->isVisible());
}

void GameViewTest::showsThePictureUprightBetweenBars()
{
    QVERIFY(load());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    const QRect item = itemOnScreen();
    const QRect picture(item.x() + 80, item.y(), 640, 320);
    QTRY_COMPARE(quadrantsOf(grabScreen(), picture), kUpright);
    const QImage screen = grabScreen();
    QCOMPARE(screen.pixel(item.x() + 40, item.y() + 160) & 0xFFFFFF, 0u);
    QCOMPARE(screen.pixel(item.right() - 40, item.y() + 160) & 0xFFFFFF, 0u);
}

void GameViewTest::repaintsAPausedGameWhenUncoveredAndResized()
{
    QVERIFY(load());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTRY_COMPARE(quadrantsOf(grabScreen(), QRect(80, 0, 640, 320)), kUpright);
    m_view->setPaused(true);

    // The host shows its menu over the game and then goes back to it.
    m_view->setNativeWindowVisible(false);
    QTRY_VERIFY(quadrantsOf(grabScreen(), QRect(80, 0, 640, 320)) != kUpright);
    m_view->setNativeWindowVisible(true);
    QTRY_COMPARE(quadrantsOf(grabScreen(), QRect(80, 0, 640, 320)), kUpright);

    // Now 400 × 320 is narrower than 2:1: bars above and below, no frame run.
    m_window->resize(400, 320);
    QTRY_COMPARE(quadrantsOf(grabScreen(), QRect(0, 60, 400, 200)), kUpright);
    QVERIFY(m_view->isPaused());
}

void GameViewTest::staysBlackUnderItsHiddenWindowAfterAReload()
{
    QVERIFY(load());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Inside the picture's white quarter, which stands 640 wide between bars of 80.
    const QPoint centre = itemOnScreen().topLeft() + QPoint(80 + 480, 240);
    QTRY_COMPARE(grabScreen().pixel(centre) & 0xFFFFFF, kWhite);
    // The next game is loaded into the item already on screen, with no game between.
    m_view->unloadGame();
    QTRY_COMPARE(grabScreen().pixel(centre) & 0xFFFFFF, 0x808080u);
    QVERIFY(m_view->loadGame());
    QTRY_COMPARE(grabScreen().pixel(centre) & 0xFFFFFF, kWhite);
    m_view->setPaused(true);
    m_view->setNativeWindowVisible(false);
    QTRY_COMPARE(grabScreen().pixel(centre) & 0xFFFFFF, 0u);
}

void GameViewTest::showsEachRealCoreInTurn()
{
    QVERIFY(load());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_view->setSaveDirectory(m_dir.filePath(u"saves"_s));
    m_view->setSystemDirectory(m_dir.filePath(u"system"_s));

    const struct
    {
        const char *core;
        const char *game;
    } sessions[] = {{"gambatte", "pattern.gbc"}, {"mgba", "pattern.gbc"}, {"nestopia", "demo.nes"}};
    for (const auto &session : sessions) {
        m_view->setCorePath(realCorePath(QString::fromLatin1(session.core)));
        m_view->setGamePath(gamePath(QString::fromLatin1(session.game)));
        QVERIFY2(m_view->loadCore(), session.core);
        QVERIFY2(m_view->loadGame(), session.core);

        // Where the picture must stand: the game's ratio, centred, bars beside it.
        const Game *game = m_view->game();
        const QRect picture = fitPicture(QSize(int(game->baseWidth()), int(game->baseHeight())),
                                         m_view->presentationPixelSize(),
                                         ScalingMode::PreserveAspectRatio, game->aspectRatio())
                                  .translated(itemOnScreen().topLeft());
        // Red and green above, blue below: upright, not mirrored, channels in place.
        QTRY_COMPARE(huesOf(grabScreen(), picture), u"rgbb"_s);
        const QImage screen = grabScreen();
        QCOMPARE(hueOf(screen.pixel(picture.x() / 2, picture.center().y())), 'k');
        QCOMPARE(hueOf(screen.pixel((picture.right() + itemOnScreen().right()) / 2,
                                    picture.center().y())),
                 'k');
        m_view->unloadCore();
        QVERIFY(!m_view->isCoreLoaded());
    }
}

void GameViewTest::runsNoFrameAfterTheCoreAsksToShutDown_data()
{
    QTest::addColumn<QByteArray>("at");
    QTest::addColumn<bool>("hostUnloads");
    QTest::newRow("host waits") << "3"_ba << false;
    QTest::newRow("host unloads on the signal") << "3"_ba << true;
    QTest::newRow("asked as the game loads") << "0"_ba << false;
}

void GameViewTest::runsNoFrameAfterTheCoreAsksToShutDown()
{
    QFETCH(QByteArray, at);
    QFETCH(bool, hostUnloads);
    qputenv("FRAME_CORE_SHUTDOWN_AT", at);
    QVERIFY(load());
    // Asked while the game loads, it holds from the start: the game is loaded, and does not run.
    if (at == "0")
        QVERIFY(!m_view->isRunning());

    // A stall after frame 2 leaves several frames owed, so the next tick catches up and the
    // shutdown falls in the middle of its burst.
    int frames = 0;
    connect(m_view->environmentHandler(), &EnvironmentHandler::softwareFrameReady, this, [&] {
        if (++frames == 2)
            QThread::msleep(80);
    });
    if (hostUnloads)
        connect(m_view, &GameView::runningChanged, this, [this] {
            if (!m_view->isRunning())
                m_view->unloadGame();
        });
    QTRY_VERIFY(!m_view->isRunning());
    QCOMPARE(m_view->isGameLoaded(), !hostUnloads);

    const CoreStats stats = frameCoreStats();
    QCOMPARE(stats.runsAfterShutdown, 0);
    QCOMPARE(stats.unloadsInsideCall, 0);

    // The game stays loaded for a host that waits, and goes on when told to.
    if (!hostUnloads) {
        m_view->setRunning(true);
        QTRY_VERIFY(frameCoreStats().runsAfterShutdown > 0);
    }
}

void GameViewTest::honoursAVulkanRequestOrFails_data()
{
    QTest::addColumn<QByteArray>("presentApi");
    QTest::addColumn<QByteArray>("drivers");
    QTest::addColumn<QString>("error");
    QTest::newRow("Vulkan") << QByteArray("Vulkan") << QByteArray() << QString();
    QTest::newRow("VULKAN") << QByteArray("VULKAN") << QByteArray() << QString();
    QTest::newRow("no driver") << QByteArray("vulkan") << QByteArray("/nonexistent.json")
                               << u"No Vulkan driver is available, so cores that render through "
                                  "Vulkan cannot run."_s;
}

// Vulkan asked for by name is given or the game fails: it never falls back to OpenGL ES.
void GameViewTest::honoursAVulkanRequestOrFails()
{
    QFETCH(QByteArray, presentApi);
    QFETCH(QByteArray, drivers);
    QFETCH(QString, error);
    qputenv("ZARVO_PRESENT_API", presentApi);
    if (!drivers.isEmpty())
        qputenv("VK_ICD_FILENAMES", drivers);
    const auto restore = qScopeGuard([] { qunsetenv("VK_ICD_FILENAMES"); });
    QVERIFY(load(u"property string lastError; onErrorOccurred: (error) => lastError = error"_s));
    QVERIFY(m_view->isCoreLoaded());
    QVERIFY(!m_view->glRenderWindow());
    QCOMPARE(m_view->isGameLoaded(), error.isEmpty());
    QCOMPARE(m_view->renderWindow() != nullptr, error.isEmpty());
    QVERIFY(m_view->property("lastError").toString().startsWith(error));
}

// A launch blames the game file for a failed load unless the view says otherwise.
void GameViewTest::saysWhyItCannotPlayOutsideAWindow_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QByteArray>("api");
    QTest::newRow("software frames through GLES") << u"frame"_s << QByteArray("gles");
    QTest::newRow("software frames through Vulkan") << u"frame"_s << QByteArray("vulkan");
    QTest::newRow("a Vulkan core") << u"hw_vulkan"_s << QByteArray("vulkan");
}

// Nothing builds the render path when a window comes later: the load says why it fails.
void GameViewTest::saysWhyItCannotPlayOutsideAWindow()
{
    QFETCH(QString, core);
    QFETCH(QByteArray, api);
    qputenv("ZARVO_PRESENT_API", api);
    const QString content = m_dir.filePath(u"picture.hwvk"_s);
    writeFile(content, "hwvk");
    GameView view;
    view.setProperty("corePath", testCorePath(core));
    view.setProperty("gamePath", core == "frame"_L1 ? m_content : content);
    QSignalSpy errors(&view, &GameView::errorOccurred);
    QVERIFY(view.loadCore());
    QVERIFY(!view.loadGame());
    QVERIFY(!view.isGameLoaded());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), u"The game view is not in a window."_s);
}

// The host's call after it rebuilt the window has nothing to wake for a core that draws in
// software, and must not claim a ready device.
void GameViewTest::wakesNoContextForASoftwareCore()
{
    QVERIFY(load());
    QVERIFY(m_view->isGameLoaded());
    QSignalSpy ready(m_view, &GameView::hwDeviceReadyChanged);
    QTest::ignoreMessage(QtWarningMsg, "GameView: No Vulkan renderer available");
    m_view->completeHardwareInit();
    QVERIFY(!m_view->property("hwDeviceReady").toBool());
    QCOMPARE(ready.count(), 0);
}

// What a host's menu does: save into a slot, find it listed, and load it back.
void GameViewTest::keepsStatesInItsSlots()
{
    const QString states = m_dir.filePath(u"states/new"_s);
    QVERIFY(load(u"saveDirectory: \"%1\""_s.arg(states)));
    m_view->setRunning(false);
    QVERIFY(m_view->property("saveStatesSupported").toBool());
    QVERIFY(!m_view->saveStates()->hasState(2));
    QSignalSpy errors(m_view, &GameView::errorOccurred);
    QVERIFY(m_view->saveStateToSlot(2));
    const QString slot2 = states + u"/picture.state2"_s;
    QVERIFY(QFileInfo::exists(slot2));
    QVERIFY(m_view->saveStates()->states().at(1).toMap().value(u"used"_s).toBool());

    // The state the core takes back is the one in the file: saved again, it comes out the same.
    QByteArray state = contentOf(slot2);
    state[0] = char(state[0] + 7);
    writeFile(slot2, state);
    QVERIFY(m_view->loadStateFromSlot(2));
    QVERIFY(m_view->saveStateToSlot(3));
    QCOMPARE(contentOf(states + u"/picture.state3"_s), state);
    QCOMPARE(errors.count(), 0);

    QSignalSpy supported(m_view, &GameView::saveStatesSupportedChanged);
    m_view->unloadGame();
    QCOMPARE(supported.count(), 1);
    QVERIFY(!m_view->property("saveStatesSupported").toBool());
}

void GameViewTest::saysWhyAStateWasNotSavedOrLoaded_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("error");
    QTest::newRow("no such slot") << u"saveSlot"_s << u"7"_s
                                  << u"There is nowhere to write save state 7"_s;
    QTest::newRow("empty slot") << u"loadSlot"_s << u"3"_s << u"Save state 3 is empty"_s;
    QTest::newRow("folder in the way")
        << u"saveSlot"_s << u"blocked"_s << u"Could not create the save directory"_s;
    QTest::newRow("no such file") << u"load"_s << u"missing.state"_s
                                  << u"Failed to open state file: No such file or directory"_s;
    QTest::newRow("empty file") << u"load"_s << u"empty.state"_s
                                << u"Save state empty.state is empty"_s;
    QTest::newRow("another core's state")
        << u"load"_s << u"foreign.state"_s
        << u"The core would not load this save state. It may have been made by a different core "
           "or a different version of it."_s;
    QTest::newRow("unwritable place")
        << u"save"_s << u"no/such/folder/x.state"_s << u"Failed to open file for writing: "_s;
    QTest::newRow("no game") << u"unloaded"_s << u"x.state"_s << u"No game loaded"_s;
}

void GameViewTest::saysWhyAStateWasNotSavedOrLoaded()
{
    QFETCH(QString, operation);
    QFETCH(QString, argument);
    QFETCH(QString, error);
    const QTemporaryDir folder;
    writeFile(folder.filePath(u"empty.state"_s), "");
    writeFile(folder.filePath(u"foreign.state"_s), "a state of another size");
    writeFile(folder.filePath(u"blocked"_s), "a file where the save folder would be");
    const QString saves = folder.filePath(argument == u"blocked"_s ? u"blocked/saves"_s : u""_s);
    QVERIFY(load(u"saveDirectory: \"%1\""_s.arg(saves)));
    m_view->setRunning(false);
    QSignalSpy errors(m_view, &GameView::errorOccurred);
    bool done = true;
    if (operation == u"saveSlot"_s)
        done = m_view->saveStateToSlot(argument.toInt() ? argument.toInt() : 1);
    else if (operation == u"loadSlot"_s)
        done = m_view->loadStateFromSlot(argument.toInt());
    else if (operation == u"load"_s)
        done = m_view->loadState(folder.filePath(argument));
    else if (operation == u"save"_s)
        done = m_view->saveState(folder.filePath(argument));
    else {
        m_view->unloadGame();
        QVERIFY(!m_view->saveState(folder.filePath(argument)));
        done = m_view->loadState(folder.filePath(u"empty.state"_s));
        QCOMPARE(errors.count(), 2);
    }
    QVERIFY(!done);
    QVERIFY(!errors.isEmpty());
    QVERIFY2(errors.last().first().toString().startsWith(error),
             qPrintable(errors.last().first().toString()));
    QVERIFY(!QFileInfo::exists(folder.filePath(u"no"_s)));
}

void GameViewTest::placesItsWindowOverTheItem()
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->loadData(R"(
import QtQuick
import QtQuick.Window
import Zarvo
Window { width: 800; height: 320; visible: true; GameView { objectName: "view"; x: 30; y: 20 } }
)");
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    m_view = m_window->findChild<GameView *>(u"view"_s);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QCOMPARE(m_view->presentationPixelSize(), QSize(640, 480));

    m_view->setCorePath(testCorePath(u"frame"_s));
    m_view->setGamePath(m_content);
    QVERIFY(m_view->loadCore());
    QVERIFY(m_view->loadGame());
    // An item of no size still gets a window to show the game in.
    QCOMPARE(m_view->glRenderWindow()->geometry(), QRect(30, 20, 640, 480));
    m_view->setSize(QSizeF(200.7, 100.2));
    QCOMPARE(m_view->glRenderWindow()->geometry(), QRect(30, 20, 200, 100));
    m_view->setPosition(QPointF(10, 5));
    QCOMPARE(m_view->glRenderWindow()->geometry(), QRect(10, 5, 200, 100));

    m_view->unloadGame();
    QVERIFY(!m_view->glRenderWindow());
    QVERIFY(m_view->isCoreLoaded());
}

void GameViewTest::releasesTheKeyThatWasPressed()
{
    QVERIFY(load());
    InputManager *input = m_view->inputManager();
    const auto send = [this](QEvent::Type type, int key, quint32 scanCode, bool repeat = false) {
        QKeyEvent event(type, key, Qt::NoModifier, scanCode, 0, 0, QString(), repeat);
        QCoreApplication::sendEvent(m_view, &event);
    };

    // 1, then Shift, then the release of the same physical key, which now reads "!".
    send(QEvent::KeyPress, Qt::Key_1, 10);
    send(QEvent::KeyPress, Qt::Key_Shift, 50);
    QVERIFY(input->isKeyPressed(Qt::Key_1));
    send(QEvent::KeyRelease, Qt::Key_Exclam, 10);
    QVERIFY(!input->isKeyPressed(Qt::Key_1));
    QVERIFY(!input->isKeyPressed(Qt::Key_Exclam));
    QVERIFY(input->isKeyPressed(Qt::Key_Shift));

    // An auto-repeated release changes nothing; losing the focus lets go of everything.
    send(QEvent::KeyRelease, Qt::Key_Shift, 50, true);
    QVERIFY(input->isKeyPressed(Qt::Key_Shift));
    QFocusEvent focusOut(QEvent::FocusOut);
    QCoreApplication::sendEvent(m_view, &focusOut);
    QVERIFY(!input->isKeyPressed(Qt::Key_Shift));
}

// A view the host made itself moves, playing, to another window, and the first window goes.
void GameViewTest::keepsPlayingInTheWindowItMovedTo_data()
{
    QTest::addColumn<QByteArray>("presentation");
    QTest::newRow("OpenGL ES") << QByteArray();
    QTest::newRow("Vulkan") << QByteArray("vulkan");
}

void GameViewTest::keepsPlayingInTheWindowItMovedTo()
{
    QFETCH(QByteArray, presentation);
    if (!presentation.isEmpty())
        qputenv("ZARVO_PRESENT_API", presentation);
    const auto frameless = [](QQuickWindow &window, int y) {
        window.setFlags(Qt::FramelessWindowHint);
        window.setGeometry(0, y, 800, 320);
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    };
    auto first = std::make_unique<QQuickWindow>();
    QVERIFY(frameless(*first, 0));
    m_engine = std::make_unique<QQmlApplicationEngine>();
    QQmlComponent component(m_engine.get());
    component.setData("import Zarvo\nGameView { width: 800; height: 320 }", QUrl());
    std::unique_ptr<GameView> view(qobject_cast<GameView *>(component.create()));
    QVERIFY2(view, qPrintable(component.errorString()));
    view->setParentItem(first->contentItem());
    view->setCorePath(testCorePath(u"frame"_s));
    view->setGamePath(m_content);
    QVERIFY(view->loadCore());
    QVERIFY(view->loadGame());
    view->setRunning(true);
    QTRY_COMPARE(quadrantsOf(grabScreen(), QRect(80, 0, 640, 320)), kUpright);

    QQuickWindow second;
    QVERIFY(frameless(second, 400));
    view->setParentItem(second.contentItem());
    first.reset();
    QTRY_COMPARE(quadrantsOf(grabScreen(), QRect(80, 400, 640, 320)), kUpright);
    QVERIFY(view->isRunning());
    view->unloadGame();
    view->unloadCore();
}

void GameViewTest::aHostMayDeleteTheViewFromWhatItReports_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("report");
    QTest::newRow("loading the core, core loaded") << u"loadCore"_s << u"coreLoadedChanged"_s;
    QTest::newRow("loading the game, running") << u"loadGame"_s << u"runningChanged"_s;
    QTest::newRow("loading the game, game loaded") << u"loadGame"_s << u"gameLoadedChanged"_s;
    QTest::newRow("unloading the game, device") << u"unloadGame"_s << u"hwDeviceReadyChanged"_s;
    QTest::newRow("unloading the game, game loaded") << u"unloadGame"_s << u"gameLoadedChanged"_s;
    QTest::newRow("unloading the game, running") << u"unloadGame"_s << u"runningChanged"_s;
    QTest::newRow("unloading the core, core loaded") << u"unloadCore"_s << u"coreLoadedChanged"_s;
    QTest::newRow("loading the game without a driver, error")
        << u"loadGame"_s << u"errorOccurred"_s;
    // The host's own delete, with a game running: the view goes without a word, or the handler
    // would delete it again.
    QTest::newRow("deleting the view, game loaded") << u"delete"_s << u"gameLoadedChanged"_s;
    QTest::newRow("deleting the view, running") << u"delete"_s << u"runningChanged"_s;
    QTest::newRow("deleting the view, core loaded") << u"delete"_s << u"coreLoadedChanged"_s;
}

// A host removes the game's page as soon as the view says the game or core came or went.
void GameViewTest::aHostMayDeleteTheViewFromWhatItReports()
{
    QFETCH(QString, call);
    QFETCH(QString, report);
    QVERIFY(load());
    QVERIFY(m_view->isGameLoaded());
    if (call == "loadCore"_L1)
        m_view->unloadCore();
    else if (call == "loadGame"_L1)
        m_view->unloadGame();
    // The game asks for Vulkan on a device that has none.
    const bool noDriver = report == "errorOccurred"_L1;
    if (noDriver) {
        qputenv("ZARVO_PRESENT_API", "vulkan");
        qputenv("VK_ICD_FILENAMES", "/nonexistent.json");
    }
    const auto restore = qScopeGuard([] { qunsetenv("VK_ICD_FILENAMES"); });

    QPointer<GameView> view = m_view;
    const QHash<QString, void (GameView::*)()> reports{
        {u"coreLoadedChanged"_s, &GameView::coreLoadedChanged},
        {u"gameLoadedChanged"_s, &GameView::gameLoadedChanged},
        {u"runningChanged"_s, &GameView::runningChanged},
        {u"hwDeviceReadyChanged"_s, &GameView::hwDeviceReadyChanged},
    };
    // At the first report of the call; a view being deleted reports nothing more, or this would
    // delete it again.
    int heard = 0;
    const auto deleteTheView = [&] {
        ++heard;
        if (view)
            delete view.data();
    };
    if (noDriver)
        connect(view, &GameView::errorOccurred, this, deleteTheView);
    else
        connect(view, reports.value(report), this, deleteTheView);
    if (call == "loadCore"_L1)
        view->loadCore();
    else if (call == "loadGame"_L1)
        view->loadGame();
    else if (call == "unloadGame"_L1)
        view->unloadGame();
    else if (call == "unloadCore"_L1)
        view->unloadCore();
    else
        delete view.data();
    QVERIFY(!view);
    QCOMPARE(heard, call == "delete"_L1 ? 0 : 1);
    m_view = nullptr;
    qunsetenv("ZARVO_PRESENT_API");
    qunsetenv("VK_ICD_FILENAMES");

    // The process goes on, and the next view plays.
    QVERIFY(load());
    QVERIFY(m_view->isGameLoaded());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTRY_COMPARE(quadrantsOf(grabScreen(), QRect(80, 0, 640, 320)), kUpright);
}

void GameViewTest::reportsWhatTheCoreSaysInAnyCallOnceItReturned_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("host");
    const QStringList calls{u"retro_reset"_s,
                            u"retro_serialize"_s,
                            u"retro_serialize_size"_s,
                            u"retro_unserialize"_s,
                            u"retro_unload_game"_s,
                            u"retro_deinit"_s,
                            u"retro_set_controller_port_device"_s,
                            u"retro_get_memory_size"_s};
    for (const QString &call : calls) {
        for (const QString &host : {u"listens"_s, u"unloads the game"_s, u"deletes the view"_s})
            QTest::addRow("%s, host %s", qPrintable(call), qPrintable(host)) << call << host;
    }
}

// A core may send a message, declare its buttons or ask to shut down from any of its calls, not
// only from its frame; a host that hears of it there and ends the session would unload the core
// under its own call.
void GameViewTest::reportsWhatTheCoreSaysInAnyCallOnceItReturned()
{
    QFETCH(QString, call);
    QFETCH(QString, host);
    qputenv("FRAME_CORE_REPORT_IN", call.toUtf8());
    QLibrary core(testCorePath(u"frame"_s));
    QVERIFY(core.load());
    const auto busy = reinterpret_cast<int (*)()>(core.resolve("frame_core_busy"));
    QVERIFY(busy);
    QVERIFY(load());
    m_view->setRunning(false);
    const QString state = m_dir.filePath(u"reports.state"_s);
    if (call == "retro_unserialize"_L1)
        QVERIFY(m_view->saveState(state));

    QPointer<GameView> view = m_view;
    int messages = 0;
    int heardInside = 0;
    const auto hear = [&] {
        if (busy() > 0)
            ++heardInside;
    };
    connect(view, &GameView::runningChanged, this, hear);
    connect(view->inputMapping(), &InputMapping::inputDescriptorsChanged, this, hear);
    connect(view, &GameView::messageReceived, this, [&] {
        ++messages;
        hear();
        if (host == "unloads the game"_L1)
            view->unloadGame();
        else if (host == "deletes the view"_L1)
            delete view;
    });

    if (call == "retro_reset"_L1) {
        view->reset();
    } else if (call == "retro_serialize"_L1) {
        QVERIFY(view->saveState(state));
    } else if (call == "retro_serialize_size"_L1) {
        QVERIFY(view->property("saveStatesSupported").toBool());
    } else if (call == "retro_unserialize"_L1) {
        QVERIFY(view->loadState(state));
    } else if (call == "retro_get_memory_size"_L1) {
        SramManager sram;
        sram.setGameView(view);
        QCOMPARE(sram.sramSize(), 0);
    } else if (call == "retro_set_controller_port_device"_L1) {
        view->unloadGame();
        view->loadGame();
    } else {
        view->unloadGame();
    }
    // Asked from a property, the core's report comes from the event loop.
    QTRY_VERIFY(messages > 0);
    QCOMPARE(heardInside, 0);
    QCOMPARE(frameCoreStats().unloadsInsideCall, 0);
    if (host == "deletes the view"_L1) {
        QVERIFY(!view);
        m_view = nullptr;
    } else if (host == "unloads the game"_L1) {
        QVERIFY(!view->isGameLoaded());
        QVERIFY(!view->isRunning());
    }

    // The process goes on, and the next view plays.
    qunsetenv("FRAME_CORE_REPORT_IN");
    QVERIFY(load());
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTRY_COMPARE(quadrantsOf(grabScreen(), QRect(80, 0, 640, 320)), kUpright);
}

// A binding asks whether states can be saved, and the core sends a message while it answers: the
// host's handler of that message must not run inside the binding, where what it changes cannot
// reach the binding that is being evaluated.
void GameViewTest::answersABindingWithoutRunningHostCode()
{
    qputenv("FRAME_CORE_REPORT_IN", "retro_serialize_size");
    QVERIFY(load(u"property bool canSave: saveStatesSupported; onMessageReceived: unloadGame()"_s));
    QTRY_VERIFY(!m_view->isGameLoaded());
    QCOMPARE(m_view->property("canSave").toBool(), m_view->areSaveStatesSupported());
    QVERIFY(!m_view->property("canSave").toBool());
}

void GameViewTest::aHostMayActOnAnyReportAtAnyMoment_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("setting");
    for (const char *action : {"deletes the view", "unloads the game", "loads the game again",
                               "unloads the core", "resets", "saves a state"})
        QTest::addRow("software core, %s", action)
            << u"frame"_s << QString::fromLatin1(action) << QString();
    for (const char *action : {"deletes the view", "unloads the game", "loads the game again"}) {
        // An OpenGL core's context calls, and the device the view reports ready.
        QTest::addRow("OpenGL core, %s", action)
            << u"hw_gl"_s << QString::fromLatin1(action) << QString();
        // The core is told of the keys let go as the view loses the focus, and speaks.
        QTest::addRow("software core taking keys, %s", action)
            << u"frame"_s << QString::fromLatin1(action) << u"keys"_s;
    }
    // No frame can begin, and the view stops the game: the host hears from then on.
    for (const char *action : {"deletes the view", "loads the game again"})
        QTest::addRow("OpenGL core failing every frame, %s", action)
            << u"hw_gl"_s << QString::fromLatin1(action) << u"failing"_s;
    // A Vulkan core's device, made and reported ready as the game loads.
    QTest::newRow("Vulkan core, deletes the view")
        << u"hw_vulkan"_s << u"deletes the view"_s << QString();
}

// Every signal of the view and of its parts that a whole session sends, each in turn: at its
// first report the host acts. The process lives, and a view that is left plays again.
void GameViewTest::aHostMayActOnAnyReportAtAnyMoment()
{
    QFETCH(QString, core);
    QFETCH(QString, action);
    QFETCH(QString, setting);
    // The software core also speaks from its reset: a message, its buttons, and a request to shut
    // down, or as it is told of a key let go; the OpenGL core from its context calls.
    const bool keys = setting == "keys"_L1;
    const bool failing = setting == "failing"_L1;
    qputenv("FRAME_CORE_REPORT_IN", keys ? "key release" : "retro_reset");
    qputenv("HW_GL_REPORT", "1");
    if (failing)
        qputenv("HW_GL_GROW", "wide");
    if (core == "hw_vulkan"_L1)
        qputenv("ZARVO_PRESENT_API", "vulkan");
    const auto restore = qScopeGuard([] {
        qunsetenv("FRAME_CORE_REPORT_IN");
        qunsetenv("HW_GL_REPORT");
        qunsetenv("HW_GL_GROW");
        qunsetenv("ZARVO_PRESENT_API");
    });
    QLibrary library(testCorePath(core));
    QVERIFY(library.load());
    // Held open here, it stays where it is while the views open and close it.
    const bool gl = core != "frame"_L1;
    const auto glFrames = reinterpret_cast<long (*)()>(
        library.resolve(core == "hw_gl"_L1 ? "hw_gl_frames" : "hw_vulkan_frames"));
    const QString content = core == "frame"_L1 ? m_content
                          : core == "hw_gl"_L1 ? m_dir.filePath(u"picture.hwgl"_s)
                                               : m_dir.filePath(u"picture.hwvk"_s);
    writeFile(m_dir.filePath(u"picture.hwgl"_s), "hwgl");
    writeFile(m_dir.filePath(u"picture.hwvk"_s), "hwvk");
    // The host hears from the first step on, or, where the game fails, from its start.
    const int listenFrom = failing ? 3 : 0;
    bool listening = false;
    const QString state = m_dir.filePath(u"any.state"_s);
    QQuickWindow window;
    window.setFlags(Qt::FramelessWindowHint);
    window.setGeometry(0, 0, 800, 320);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Where the focus goes when the view loses it.
    QQuickItem elsewhere(window.contentItem());
    m_engine = std::make_unique<QQmlApplicationEngine>();
    QQmlComponent component(m_engine.get());
    component.setData("import Zarvo\nGameView { width: 800; height: 320 }", QUrl());

    const auto partsOf = [](GameView *view) {
        return QList<QObject *>{view, view->inputManager(), view->inputMapping(),
                                view->coreOptions()};
    };
    const auto signalsOf = [](QObject *object) {
        QList<QMetaMethod> found;
        const QMetaObject *meta = object->metaObject();
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i)
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                found.append(meta->method(i));
        return found;
    };
    const auto newView = [&] {
        auto *view = qobject_cast<GameView *>(component.create());
        if (view) {
            view->setParentItem(window.contentItem());
            view->setCorePath(testCorePath(core));
            view->setGamePath(content);
            view->setSaveDirectory(m_dir.filePath(u"any"_s));
        }
        return view;
    };
    // The software core's frames as the view shows them, the OpenGL core's as it runs them.
    QTimer glFrameClock;
    int *glFrameCount = nullptr;
    connect(&glFrameClock, &QTimer::timeout, this, [&] {
        if (glFrameCount)
            *glFrameCount = int(glFrames());
    });
    const auto countFrames = [&](GameView *view, int &frames) {
        if (!gl) {
            connect(view->environmentHandler(), &EnvironmentHandler::softwareFrameReady, this,
                    [&frames] { ++frames; });
            return;
        }
        frames = int(glFrames());
        glFrameCount = &frames;
        glFrameClock.start(1);
    };
    // A session that goes through every call, while the view lives.
    const auto session = [&](QPointer<GameView> &view, const int &frames) {
        const auto playing = [&] { return view && view->isGameLoaded() && view->isRunning(); };
        const int start = frames;
        const std::function<void()> steps[] = {
            [&] { view->loadCore(); },
            [&] { view->loadGame(); },
            [&] { view->setRunning(true); },
            [&] { QTRY_VERIFY_WITH_TIMEOUT(!playing() || frames >= start + 3, 2000); },
            [&] {
                view->forceActiveFocus();
                QTest::keyPress(&window, Qt::Key_A);
            },
            [&] { elsewhere.forceActiveFocus(); },
            [&] { QCoreApplication::processEvents(); },
            [&] { view->setPaused(true); },
            [&] { view->setPaused(false); },
            [&] { view->reset(); },
            [&] { view->saveState(state); },
            [&] { view->loadState(state); },
            [&] { view->property("saveStatesSupported"); },
            [&] { QCoreApplication::processEvents(); },
            [&] { view->setScalingMode(GameView::ScalingInteger); },
            [&] { view->setGameAspectRatio(1.5f); },
            [&] { view->setNativeWindowVisible(false); },
            [&] { view->setNativeWindowVisible(true); },
            [&] { view->setRunning(true); },
            [&] {
                const int before = frames;
                QTRY_VERIFY_WITH_TIMEOUT(!playing() || frames > before, 2000);
            },
            [&] { view->unloadGame(); },
            [&] { view->loadGame(); },
            [&] { view->unloadCore(); },
        };
        int index = 0;
        for (const std::function<void()> &step : steps) {
            listening = index++ >= listenFrom;
            if (view)
                step();
        }
    };

    // Which signals a session sends.
    QList<QPair<int, QMetaMethod>> sent;
    bool recording = true;
    {
        QPointer<GameView> view = newView();
        QVERIFY2(view, qPrintable(component.errorString()));
        int frames = 0;
        countFrames(view, frames);
        std::vector<std::unique_ptr<Relay>> relays;
        const QList<QObject *> parts = partsOf(view);
        // Qt says these from inside its own delivery of the focus, which does not survive the
        // item's deletion there: that is Qt's own.
        const auto qtsOwn = [&](const QMetaMethod &report) {
            return action == "deletes the view"_L1
                && report.enclosingMetaObject() == &QQuickItem::staticMetaObject
                && (report.name() == "focusChanged" || report.name() == "activeFocusChanged");
        };
        for (int part = 0; part < parts.size(); ++part) {
            for (const QMetaMethod &report : signalsOf(parts[part])) {
                if (qtsOwn(report))
                    continue;
                relays.push_back(std::make_unique<Relay>([&, part, report] {
                    if (recording && listening
                        && !sent.contains(QPair<int, QMetaMethod>(part, report)))
                        sent.append({part, report});
                }));
                connect(parts[part], report, relays.back().get(), Relay::fireMethod());
            }
        }
        session(view, frames);
        QVERIFY(!QTest::currentTestFailed());
        recording = false;
        delete view.data();
        glFrameCount = nullptr;
    }
    QVERIFY(sent.size() > 10);

    for (const auto &[part, report] : std::as_const(sent)) {
        const QByteArray name = report.methodSignature();
        // Named in the log, for a run that does not come back.
        qInfo("the host acts on %s", name.constData());
        QPointer<GameView> view = newView();
        QVERIFY(view);
        int frames = 0;
        countFrames(view, frames);
        bool acted = false;
        listening = false;
        Relay relay([&] {
            if (!listening || std::exchange(acted, true) || !view)
                return;
            if (action == "deletes the view"_L1)
                delete view.data();
            else if (action == "unloads the game"_L1)
                view->unloadGame();
            else if (action == "loads the game again"_L1)
                view->loadGame();
            else if (action == "unloads the core"_L1)
                view->unloadCore();
            else if (action == "resets"_L1)
                view->reset();
            else
                view->saveState(state);
        });
        QVERIFY(connect(partsOf(view).at(part), report, &relay, Relay::fireMethod()));
        session(view, frames);
        QVERIFY2(!QTest::currentTestFailed(), name.constData());
        QVERIFY2(acted, name.constData());
        if (view) {
            // What is left plays again.
            QVERIFY2(!view->isRunning() || view->isGameLoaded(), name.constData());
            view->loadCore();
            QVERIFY2(view->loadGame(), name.constData());
            view->setRunning(true);
            const int before = frames;
            QTRY_VERIFY2(frames > before, name.constData());
            // The item's base reports that it leaves its parent as it goes: that is Qt's own.
            acted = true;
            delete view.data();
        }
        glFrameCount = nullptr;
    }
}

QTEST_MAIN(GameViewTest)
#include "GameViewTest.moc"
