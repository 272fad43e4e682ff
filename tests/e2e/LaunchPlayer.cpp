// A player process for the journeys that end in a kill or a quit: plays one game from the server
// given on the command line, in the profile its environment names, and says on stdout how far it
// got, and which saves it restored and flushed ("restored SHA1", "flushed SHA1"). A conflict is
// answered as ZARVO_TEST_CONFLICT says: "remote" takes the cloud save, anything else keeps the
// local one. Modes:
//   autosave  play, and report "autosaved" after the first autosave; then wait to be killed
//   upload    play for a second, end the session (the upload starts) and report "uploading"
//   quit      play for a second, end the session, start the second game and quit while it
//             downloads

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
#include "romm/saves/SyncRecords.h"
#include "support/PlatformHelper.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace Zarvo;

namespace {

void say(const char *word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"ZarvoTest"_s);
    QCoreApplication::setApplicationName(u"LaunchJourney"_s);
    const QStringList args = app.arguments();
    if (args.size() < 6)
        return 2;
    const QString mode = args.at(1);
    const QUrl server(args.at(2));
    const QString token = args.at(3);
    const qint64 first = args.at(4).toLongLong();
    const qint64 second = args.at(5).toLongLong();

    RommSession session;
    session.setPersistPath(QDir::home().filePath(u"session.json"_s));
    session.setBaseUrl(server);
    session.setApiToken(token);
    RommClient client;
    client.setSession(&session);
    RomCache cache;
    cache.setClient(&client);
    CoreResolver resolver;
    CoreDownloader downloader;
    downloader.setCoresDirectory(qEnvironmentVariable("ZARVO_TEST_CORES"));
    downloader.refreshDownloadedCores();
    SramManager sram;
    sram.setAutosaveIntervalSeconds(1);
    SaveSync sync;
    sync.setClient(&client);
    sync.setCoreResolver(&resolver);
    LocalLibrary library;
    library.setCacheDirectory(cache.cacheDirectory());

    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Window
import Zarvo
Window { width: 320; height: 288; visible: true; GameView { objectName: "view"; anchors.fill: parent } }
)");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 3;
    LaunchCoordinator coordinator;
    coordinator.setClient(&client);
    coordinator.setCache(&cache);
    coordinator.setCoreResolver(&resolver);
    coordinator.setCoreDownloader(&downloader);
    coordinator.setGameView(window->findChild<GameView *>(u"view"_s));
    coordinator.setSramManager(&sram);
    coordinator.setSaveSync(&sync);
    coordinator.setLocalLibrary(&library);

    QObject::connect(&sram, &SramManager::restored, &app,
                     [](const QString &path) { say(qPrintable(u"restored "_s + sha1Of(path))); });
    QObject::connect(&sram, &SramManager::flushed, &app,
                     [](const QString &path) { say(qPrintable(u"flushed "_s + sha1Of(path))); });
    QObject::connect(&coordinator, &LaunchCoordinator::saveConflict, &app, [&] {
        const bool useRemote = qEnvironmentVariable("ZARVO_TEST_CONFLICT") == "remote"_L1;
        QTimer::singleShot(0, &coordinator, [&coordinator, useRemote] {
            coordinator.resolveSaveConflict(useRemote);
        });
    });
    QObject::connect(&coordinator, &LaunchCoordinator::failed, &app,
                     [](const QString &title) { say(qPrintable(u"failed: "_s + title)); });
    QObject::connect(&coordinator, &LaunchCoordinator::gameReady, &app, [&](qlonglong romId) {
        if (romId != first)
            return;
        if (mode == "autosave"_L1) {
            QObject::connect(&sram, &SramManager::flushed, &app, [] { say("autosaved"); });
            return;
        }
        QTimer::singleShot(1000, &app, [&] {
            coordinator.endSession();
            if (mode == "upload"_L1) {
                say("uploading");
                return;
            }
            QObject::connect(&coordinator, &LaunchCoordinator::stateChanged, &app, [&] {
                if (coordinator.state() == LaunchCoordinator::DownloadingRom) {
                    say("downloading");
                    QCoreApplication::quit();
                }
            });
            coordinator.launch(second);
        });
    });
    coordinator.launch(first);
    return app.exec();
}
