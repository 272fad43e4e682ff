#pragma once

// A device with every component of the launch pipeline wired together, on a stand-in RomM server,
// and the helpers that serve it Debian's real cores as the buildbot publishes them.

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

#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace Zarvo::Test {

class RommStandIn;

/// A zip of one file, stored under entryName.
QByteArray zipped(const QString &file, const QString &entryName);

/// Where the buildbot publishes a core for this machine's processor.
QString nightly(const QString &stem);

/// Serves Debian's real cores zipped as the buildbot publishes them.
bool serveCores(RommStandIn &server, const QStringList &cores);

/// Every component of the pipeline, keeping its data under root, with a window that holds a
/// GameView named "view" (windowQml is that window's QML).
struct PipelineDevice
{
    PipelineDevice(const RommStandIn &server, const QString &root, const QByteArray &windowQml);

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
};

} // namespace Zarvo::Test
