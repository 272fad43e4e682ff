/*
 * Builds a launch pipeline for tests and records what its presenter posts. The constructor points
 * the data and cache paths into a temporary home, joins the session to the client and the client
 * to the components that talk to the server, then loads a small QML window for the game view and
 * hands everything to the coordinator. Posted JSON flows from the presenter into a list of
 * snapshots, whose newest entry the accessors read. A separate helper zips real cores and serves
 * them from the same test server under the nightly paths.
 */
#pragma once

// A device with every component of the launch pipeline, on a stand-in RomM server, with a
// presenter on its coordinator that keeps every snapshot it posts.

#include "emulation/GameView.h"
#include "emulation/SramManager.h"
#include "launch/LaunchCoordinator.h"
#include "launch/LaunchPresenter.h"
#include "romm/client/RommClient.h"
#include "romm/client/RommSession.h"
#include "romm/client/ServerReachability.h"
#include "romm/content/LocalLibrary.h"
#include "romm/content/RomCache.h"
#include "romm/cores/CoreDownloader.h"
#include "romm/cores/CoreResolver.h"
#include "romm/saves/SaveSync.h"
#include "support/PlatformHelper.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/romm/RommStandIn.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>

namespace Zarvo::Test {

// Returns the bytes of a zip whose one entry is the given file under a new name. The copy and the
// archive live in a temporary folder that goes when this returns, so the bytes are read out first.
inline QByteArray zipped(const QString &file, const QString &entryName)
{
    const QTemporaryDir folder;
    QFile::copy(file, folder.filePath(entryName));
    QProcess zip;
    // Running inside the folder lets the entry be named without a directory in front of it.
    zip.setWorkingDirectory(folder.path());
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("out.zip"), entryName});
    zip.waitForFinished();
    return contentOf(folder.filePath(QStringLiteral("out.zip")));
}

// For the stem "gambatte" on x86_64 this gives
// "/nightly/linux/x86_64/latest/gambatte_libretro.so.zip". The processor is chosen at compile
// time.
inline QString nightly(const QString &stem)
{
#if defined(__aarch64__)
    const QString cpu = QStringLiteral("aarch64");
#else
    const QString cpu = QStringLiteral("x86_64");
#endif
    return QStringLiteral("/nightly/linux/%1/latest/%2_libretro.so.zip").arg(cpu, stem);
}

/// A device with every component of the pipeline, and a presenter on its coordinator.
struct Device
{
    explicit Device(const RommStandIn &server)
    {
        // Set before the PlatformHelper calls below, so that paths taken from these variables fall
        // inside the temporary home. They belong to the whole process and stay set after the
        // device is gone.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
        session.setPersistPath(home.filePath(QStringLiteral("session.json")));
        session.setBaseUrl(server.url());
        session.setApiToken(server.token());
        client.setSession(&session);
        cache.setClient(&client);
        cache.setCacheDirectory(PlatformHelper().getRomCacheDirectory());
        downloader.setCoresDirectory(home.filePath(QStringLiteral("cores")));
        downloader.setSystemDirectory(PlatformHelper().getSystemDirectory());
        sync.setClient(&client);
        sync.setCoreResolver(&resolver);
        // Reads the directory back from the cache, so the cache must have been given it already.
        library.setCacheDirectory(cache.cacheDirectory());
        library.setSideloadDirectory(home.filePath(QStringLiteral("games")));
        reachability.setClient(&client);

        engine.loadData(R"(
import QtQuick
import QtQuick.Window
import Zarvo
Window {
    width: 320; height: 288; visible: true
    GameView { objectName: "view"; anchors.fill: parent }
}
)");
        // If the QML fails to load there is no root object, and both pointers stay null.
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        view = window ? window->findChild<GameView *>(QStringLiteral("view")) : nullptr;

        coordinator.setClient(&client);
        coordinator.setCache(&cache);
        coordinator.setCoreResolver(&resolver);
        coordinator.setCoreDownloader(&downloader);
        coordinator.setGameView(view);
        coordinator.setSramManager(&sram);
        coordinator.setSaveSync(&sync);
        coordinator.setLocalLibrary(&library);
        coordinator.setReachability(&reachability);
        presenter.setCoordinator(&coordinator);
        QObject::connect(&presenter, &LaunchPresenter::snapshotPosted, &presenter,
                         [this](const QString &json) {
                             snapshots << QJsonDocument::fromJson(json.toUtf8()).object();
                         });
    }

    // Before the first snapshot the index is -1, for which value() gives an empty object; panel()
    // and toastList() are then empty too.
    QJsonObject last() const { return snapshots.value(snapshots.size() - 1); }
    QJsonObject panel() const { return last().value("overlay").toObject(); }
    QJsonArray toastList() const { return last().value("toasts").toArray(); }

    // Declared first, so the directory outlives the components that have paths in it.
    QTemporaryDir home;
    RommSession session;
    RommClient client;
    RomCache cache;
    CoreResolver resolver;
    CoreDownloader downloader;
    SramManager sram;
    SaveSync sync;
    LocalLibrary library;
    ServerReachability reachability;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    GameView *view = nullptr;
    LaunchCoordinator coordinator;
    LaunchPresenter presenter;
    QList<QJsonObject> snapshots;
};

/// Serves Debian's real cores zipped as the buildbot publishes them.
inline bool serveCores(RommStandIn &server, const QStringList &cores)
{
    for (const QString &core : cores) {
        const QByteArray zip = zipped(realCorePath(core), core + QStringLiteral("_libretro.so"));
        if (zip.isEmpty())
            return false;
        const QString path = nightly(core);
        // The route holds its own copies of the path and the zip, since both locals end with this
        // pass of the loop.
        server.addRoute(
            [path,
             zip](const RommStandIn::Request &request) -> std::optional<RommStandIn::Response> {
                if (request.path != path)
                    return std::nullopt;
                return RommStandIn::Response{.status = 200, .headers = {}, .body = zip};
            });
    }
    return true;
}

} // namespace Zarvo::Test
