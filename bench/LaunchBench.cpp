// A launch of a game already in the cache, its save checked with the server on loopback, against
// loading the same game straight into the game view: from the call to the first picture on the
// screen, medians of several rounds.

#include "Report.h"
#include "emulation/GameView.h"
#include "emulation/SramManager.h"
#include "launch/LaunchCoordinator.h"
#include "romm/client/RommClient.h"
#include "romm/client/RommSession.h"
#include "romm/client/ServerReachability.h"
#include "romm/content/LocalLibrary.h"
#include "romm/content/RomCache.h"
#include "romm/cores/CoreDownloader.h"
#include "romm/cores/CoreResolver.h"
#include "romm/saves/SaveSync.h"
#include "support/PlatformHelper.h"
#include "support/TestPaths.h"
#include "support/romm/RommStandIn.h"
#include "video/ScreenGrab.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// An odd number, so the median is a round that was really measured.
constexpr int kRounds = 7;

[[noreturn]] void giveUp(const char *why)
{
    std::fprintf(stderr, "LaunchBench: %s\n", why);
    std::exit(1);
}

/// Whether the screen shows our game's picture: red top left, green top right.
bool showsTheGame(QQuickWindow *window)
{
    const QImage screen = grabScreen();
    // The grab covers the screen, so points in the window have to be moved by its position there.
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    const QRgb left =
        screen.pixel(origin.x() + window->width() / 6, origin.y() + window->height() / 6);
    const QRgb right =
        screen.pixel(origin.x() + window->width() * 5 / 6, origin.y() + window->height() / 6);
    // Comparing colours by ratio leaves room for small shifts in shade. The window's grey
    // background fails both tests, since 128 is not more than 2 * 128, and so an empty view does
    // not pass for the game.
    return qRed(left) > 2 * qGreen(left) && qGreen(right) > 2 * qRed(right);
}

/// Waits in an event loop, checking the screen between its turns: unlike the polling waits of the
/// tests it does not sleep, which would hold back the network answers of a launch.
bool waitForPicture(QQuickWindow *window, const std::function<bool()> &ready = {})
{
    QEventLoop loop;
    bool shown = false;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        // The cheap question comes first, so the screen is not grabbed while the caller knows it
        // is too early.
        if ((!ready || ready()) && showsTheGame(window)) {
            shown = true;
            loop.quit();
        }
    });
    check.start(1);
    // Gives up after 10 seconds, with shown still false. The loop is also the timer's context, so
    // a timer left over from a quick success does nothing once the loop is gone.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return shown;
}

// Sorts its own copy and takes the middle: of seven values, index 3, the fourth smallest. One slow
// round therefore hardly moves the result. The list must not be empty.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"ZarvoBench"_s);
    QCoreApplication::setApplicationName(u"LaunchBench"_s);
    // Colour correction would alter the reds and greens that showsTheGame compares.
    qputenv("ZARVO_CORE_OPTIONS", "gambatte_gbc_color_correction=disabled");
    const QTemporaryDir home;
    const QTemporaryDir games;
    // Set before the objects below are made: Qt's standard data and cache locations follow these
    // variables, so whatever asks for them gets the temporary folder and not the user's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(u"data"_s)));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(u"cache"_s)));

    Test::RommStandIn server;
    QDir().mkpath(games.filePath(u"gb"_s));
    QFile::copy(gamePath(u"pattern.gbc"_s), games.filePath(u"gb/pattern.gbc"_s));
    // The order counts: the server listens, then is given its folder, and only then can its list
    // of games be checked.
    if (!server.listen() || !server.setGamesFolder(games.path()) || server.roms().isEmpty())
        giveUp("the stand-in server did not start");
    const qint64 romId = server.roms().first().id;

    RommSession session;
    session.setPersistPath(home.filePath(u"session.json"_s));
    session.setBaseUrl(server.url());
    session.setApiToken(server.token());
    RommClient client;
    client.setSession(&session);
    RomCache cache;
    cache.setClient(&client);
    CoreResolver resolver;
    CoreDownloader downloader;
    const QString cores = home.filePath(u"cores"_s);
    QDir().mkpath(cores);
    // The core is in place before refreshDownloadedCores is called, and its path is asked for by
    // name in each round.
    QFile::copy(realCorePath(u"gambatte"_s), cores + u"/gambatte_libretro.so"_s);
    downloader.setCoresDirectory(cores);
    downloader.refreshDownloadedCores();
    SramManager sram;
    SaveSync sync;
    sync.setClient(&client);
    sync.setCoreResolver(&resolver);
    LocalLibrary library;
    // The library looks in the same folder that the cache fills.
    library.setCacheDirectory(cache.cacheDirectory());
    ServerReachability reachability;
    reachability.setClient(&client);

    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Window
import Zarvo
Window {
    x: 0; y: 0; width: 640; height: 576; visible: true; flags: Qt.FramelessWindowHint
    color: "#808080"
    GameView { objectName: "view"; anchors.fill: parent }
}
)");
    // Unlike first(), value(0) gives null for an empty list, so QML that failed to load ends in
    // the message below.
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    GameView *view = window ? window->findChild<GameView *>(u"view"_s) : nullptr;
    if (!view || !QTest::qWaitForWindowExposed(window))
        giveUp("no window");

    // Made after the objects it is given pointers to, so it is destroyed before them.
    LaunchCoordinator coordinator;
    coordinator.setClient(&client);
    coordinator.setCache(&cache);
    coordinator.setCoreResolver(&resolver);
    coordinator.setCoreDownloader(&downloader);
    coordinator.setGameView(view);
    coordinator.setSramManager(&sram);
    coordinator.setSaveSync(&sync);
    coordinator.setLocalLibrary(&library);
    coordinator.setReachability(&reachability);

    // Put the game in the cache, and a save on the server, as after a first session.
    {
        // The spy exists before the launch, so a signal sent from within the call is caught too.
        QSignalSpy ready(&coordinator, &LaunchCoordinator::gameReady);
        coordinator.launch(romId);
        if (!QTest::qWaitFor([&] { return !ready.isEmpty(); }, 30000))
            giveUp("the first launch did not start the game");
        (void)QTest::qWaitFor([&] { return showsTheGame(window); }, 10000);
        // Again the spy comes before the call. Waiting for the push to finish keeps the upload
        // from running on into the first timed round.
        QSignalSpy pushed(&sync, &SaveSync::pushFinished);
        coordinator.endSession();
        (void)QTest::qWaitFor([&] { return !pushed.isEmpty(); }, 10000);
    }
    // Asked for only now, as the launch above is what put the game in the cache.
    const QString contentPath = cache.cachedPathFor(romId);

    QList<double> direct;
    QList<double> launched;
    QElapsedTimer timer;
    for (int round = 0; round < kRounds; ++round) {
        // The old picture has to be gone before the clock starts. If it were still on the screen,
        // the next wait would take it for the new one and the time would be far too short.
        view->unloadCore();
        (void)QTest::qWaitFor([&] { return !showsTheGame(window); }, 5000);
        // The direct time covers everything from setting the paths to the picture: loading the
        // core, loading the game and starting it.
        timer.start();
        view->setCorePath(downloader.getCorePath(u"gambatte"_s));
        view->setGamePath(contentPath);
        if (!view->loadCore() || !view->loadGame())
            giveUp("the game view did not load the game");
        view->setRunning(true);
        if (!waitForPicture(window))
            giveUp("no picture from the direct load");
        direct.append(double(timer.nsecsElapsed()) / 1e6);
        // The launch starts from the same state as the direct load, with no core loaded and no
        // picture showing.
        view->unloadCore();
        (void)QTest::qWaitFor([&] { return !showsTheGame(window); }, 5000);

        timer.start();
        // This time includes what the coordinator does before the game runs, while the game itself
        // comes from the cache filled earlier.
        coordinator.launch(romId);
        QSignalSpy failed(&coordinator, &LaunchCoordinator::failed);
        // The screen is read only once the game runs: each read holds the event loop up.
        if (!waitForPicture(window,
                            [&] {
                                return !failed.isEmpty()
                                    || coordinator.state() == LaunchCoordinator::Running;
                            })
            || !failed.isEmpty())
            giveUp("no picture from the launch");
        launched.append(double(timer.nsecsElapsed()) / 1e6);
        QSignalSpy pushed(&sync, &SaveSync::pushFinished);
        // Ending the session and waiting for its push happen after the time is taken, so the
        // upload counts neither in this round nor in the next.
        coordinator.endSession();
        (void)QTest::qWaitFor([&] { return !pushed.isEmpty(); }, 10000);
    }
    view->unloadCore();
    Bench::report(u"direct load of a cached game to its first frame"_s, median(direct), u"ms"_s);
    // Both sides are medians over the same rounds, taken in turns, so a machine that slows down
    // affects both. With a direct load of 100 ms, a launch may take 200 ms.
    Bench::reportRatio(u"launch of a cached game, save sync on loopback included, to its first "
                       u"frame"_s,
                       median(launched), median(direct), 2.0, u"ms"_s);
    return 0;
}
