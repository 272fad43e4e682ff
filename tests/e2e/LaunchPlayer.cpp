// A player process for the journeys that end in a kill or a quit: plays one game from the server
// given on the command line, in the profile its environment names, and says on stdout how far it
// got, and which saves it restored and flushed ("restored SHA1", "flushed SHA1"). A conflict is
// answered as ZARVO_TEST_CONFLICT says: "remote" takes the cloud save, anything else keeps the
// local one. Modes:
//   autosave  play, and report "autosaved" after the first autosave; then wait to be killed
//   upload    play for a second, end the session (the upload starts) and report "uploading"
//   quit      play for a second, end the session, start the second game and quit while it
//             downloads
//   session   start as a host does (sweep the unsynced saves, replay the queue), play for a
//             second, report the first live memory card as "card HEX" if there is one, end the
//             session, report "done" once no request is left and exit; with ZARVO_TEST_RESTART
//             set, restart the game by unload and load before the end, as some hosts do
// A flush is reported as "flushed SHA1 HEX", with the save's bytes; a pull that takes the PS2
// game's cloud bundle as "pulled HEX", with its first card, and a bundle that could not be unpacked
// as "unpack failed".

#include "emulation/GameView.h"
#include "emulation/SramManager.h"
#include "launch/LaunchCoordinator.h"
#include "romm/client/RommClient.h"
#include "romm/client/RommRequest.h"
#include "romm/client/RommSession.h"
#include "romm/client/ServerReachability.h"
#include "romm/content/LocalLibrary.h"
#include "romm/content/RomCache.h"
#include "romm/cores/Armsx2Layout.h"
#include "romm/cores/CoreDownloader.h"
#include "romm/cores/CoreResolver.h"
#include "romm/saves/SaveSync.h"
#include "romm/saves/SyncRecords.h"
#include "support/ArchiveExtractor.h"
#include "support/PlatformHelper.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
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
    QObject::connect(&sram, &SramManager::flushed, &app, [](const QString &path) {
        QFile file(path);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        say(qPrintable(u"flushed %1 %2"_s.arg(sha1Of(path), QString::fromLatin1(bytes.toHex()))));
    });
    QObject::connect(&coordinator, &LaunchCoordinator::saveConflict, &app, [&] {
        const bool useRemote = qEnvironmentVariable("ZARVO_TEST_CONFLICT") == "remote"_L1;
        QTimer::singleShot(0, &coordinator, [&coordinator, useRemote] {
            coordinator.resolveSaveConflict(useRemote);
        });
    });
    QObject::connect(
        &sync, &SaveSync::pullFinished, &app, [first](SaveSync::Resolution resolution) {
            const QString bundle =
                PlatformHelper().getSavesDirectory() + u"/ps2/%1.zip"_s.arg(QString::number(first));
            const QTemporaryDir dir;
            if (resolution != SaveSync::UseRemote || !QFileInfo::exists(bundle)
                || !ArchiveExtractor::extractAll(bundle, dir.path()).ok)
                return;
            QFile card(dir.filePath(u"Mcd001.ps2"_s));
            if (card.open(QIODevice::ReadOnly))
                say(qPrintable(u"pulled "_s + QString::fromLatin1(card.readAll().toHex())));
        });
    QObject::connect(&coordinator, &LaunchCoordinator::warning, &app, [](const QString &message) {
        if (message.startsWith("The cloud save could not be unpacked"_L1))
            say("unpack failed");
    });
    QObject::connect(&coordinator, &LaunchCoordinator::failed, &app,
                     [](const QString &title) { say(qPrintable(u"failed: "_s + title)); });
    QObject::connect(&coordinator, &LaunchCoordinator::gameReady, &app, [&](qlonglong romId) {
        if (romId != first)
            return;
        if (mode == "session"_L1) {
            GameView *view = window->findChild<GameView *>(u"view"_s);
            QTimer::singleShot(1000, &app, [&, view] {
                QFile card(Armsx2Layout::liveCardDirFor(PlatformHelper().getSystemDirectory())
                           + u"/Mcd001.ps2"_s);
                if (card.open(QIODevice::ReadOnly))
                    say(qPrintable(u"card "_s + QString::fromLatin1(card.readAll().toHex())));
                if (qEnvironmentVariableIsSet("ZARVO_TEST_RESTART")) {
                    view->unloadGame();
                    view->loadGame();
                    say("restarted");
                }
                QTimer::singleShot(1000, &app, [&] {
                    coordinator.endSession();
                    auto *quiet = new QTimer(&app);
                    QObject::connect(quiet, &QTimer::timeout, &app, [&] {
                        if (client.findChildren<RommRequest *>().isEmpty()) {
                            say("done");
                            QCoreApplication::quit();
                        }
                    });
                    quiet->start(50);
                });
            });
            return;
        }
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
    if (mode == "session"_L1) {
        // What a host does at every start, before the player picks a game.
        sync.sweepUnsyncedSaves();
        sync.retryPendingPushes();
        auto *quiet = new QTimer(&app);
        QObject::connect(quiet, &QTimer::timeout, &app, [&, quiet] {
            if (!client.findChildren<RommRequest *>().isEmpty())
                return;
            quiet->stop();
            coordinator.launch(first);
        });
        quiet->start(50);
    } else {
        coordinator.launch(first);
    }
    return app.exec();
}
