#pragma once

#include "launch/LaunchCoordinator.h"

#include "emulation/GameView.h"
#include "emulation/SramManager.h"
#include "romm/client/NetworkStatus.h"
#include "romm/client/RommClient.h"
#include "romm/client/RommRequest.h"
#include "romm/client/ServerReachability.h"
#include "romm/content/LocalLibrary.h"
#include "romm/content/RomCache.h"
#include "romm/cores/CoreDownloader.h"
#include "romm/cores/CoreResolver.h"
#include "romm/cores/FirmwareManager.h"
#include "romm/saves/SaveSync.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace Zarvo {

/// The partners a run works with, as bits of a set.
enum LaunchPartner : unsigned {
    ClientPartner = 1U << 0,
    CachePartner = 1U << 1,
    ResolverPartner = 1U << 2,
    DownloaderPartner = 1U << 3,
    ViewPartner = 1U << 4,
    SaveSyncPartner = 1U << 5,
};

struct LaunchCoordinator::Private
{
    QPointer<RommClient> client;
    QPointer<RomCache> cache;
    QPointer<CoreResolver> coreResolver;
    QPointer<CoreDownloader> coreDownloader;
    QPointer<GameView> gameView;
    QPointer<SramManager> sramManager;
    QPointer<SaveSync> saveSync;
    QPointer<LocalLibrary> localLibrary;
    QPointer<NetworkStatus> network;
    QPointer<ServerReachability> reachability;
    FirmwareManager firmware;

    State state = Idle;
    QString statusText;
    double progress = 0.0;
    bool indeterminate = false;
    RommRom rom;
    QString coreName;
    QString contentPath;
    QString pendingCoreOverride;
    /// The game the pending core choice was made for; another game's run drops the choice.
    qint64 pendingCoreRomId = -1;
    qint64 requestedRomId = -1;
    bool prefetchOnly = false;
    bool quitting = false;
    QTimer conflictWatchdog;
    qint64 bytesReceived = -1;
    qint64 bytesTotal = -1;
    QString errorTitle;
    QString errorDetail;
    FailureAction failureAction = NoAction;
    QPointer<RommRequest> romRequest;
    QList<QMetaObject::Connection> connections;

    /// Counts accepted runs, so that a late answer can tell whether it still belongs to one.
    quint64 runSerial = 0;
    /// The save pull under way and the run it belongs to; 0 when none.
    quint64 pullSerial = 0;
    /// The pull holds a question about which save to keep.
    bool conflictAsked = false;
    QMetaObject::Connection pullFinishedConnection;
    QMetaObject::Connection conflictConnection;
    /// The run reached Running, so its core holds a save worth writing at the end.
    bool sessionLive = false;
    /// endSession is under way: a partner that goes meanwhile is its business.
    bool endingSession = false;
    /// The battery save on the disk could not be put into the core: this session's RAM must
    /// neither replace it nor reach the server, and goes to a file beside it.
    bool restoreFailed = false;

    void dropConnections()
    {
        for (const QMetaObject::Connection &connection : std::as_const(connections))
            QObject::disconnect(connection);
        connections.clear();
    }
};

} // namespace Zarvo
