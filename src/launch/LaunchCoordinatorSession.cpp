#include "launch/LaunchCoordinator.h"

#include "launch/LaunchCoordinatorPrivate.h"
#include "romm/cores/Armsx2Layout.h"
#include "romm/saves/PulledBundle.h"
#include "romm/saves/SaveBundle.h"
#include "romm/saves/SaveSync.h"
#include "support/Files.h"
#include "support/LogCategories.h"
#include "support/Paths.h"
#include "support/PlatformHelper.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

bool isArmsx2(const QString &core)
{
    return core.compare("armsx2"_L1, Qt::CaseInsensitive) == 0;
}

/// A server text as one folder or file name: it must neither climb out of the saves folder nor
/// reach into another game's.
QString segment(const QString &text)
{
    const QString safe = safeFileName(text);
    return safe.isEmpty() ? u"_"_s : safe;
}

} // namespace

QString LaunchCoordinator::saveDirForCurrentRom() const
{
    if (d->rom.id == -1)
        return {};
    return PlatformHelper().getSavesDirectory() + u'/' + segment(d->rom.platformSlug) + u'/'
         + QString::number(d->rom.id);
}

QString LaunchCoordinator::sramPathForCurrentRom() const
{
    if (d->rom.id == -1)
        return {};
    const QString stem = d->rom.fsNameNoExt.isEmpty() ? d->rom.name : d->rom.fsNameNoExt;
    return PlatformHelper().getSavesDirectory() + u'/' + segment(d->rom.platformSlug) + u'/'
         + segment(stem) + ".srm"_L1;
}

QString LaunchCoordinator::saveBundlePathForCurrentRom() const
{
    if (d->rom.id == -1)
        return {};
    return PlatformHelper().getSavesDirectory() + u'/' + segment(d->rom.platformSlug) + u'/'
         + QString::number(d->rom.id) + ".zip"_L1;
}

QString LaunchCoordinator::saveBundleRootForCurrentRom() const
{
    if (d->rom.id == -1)
        return {};
    return saveBundleRootFor(d->coreName, d->rom.id, PlatformHelper().getSystemDirectory(),
                             saveDirForCurrentRom());
}

QStringList LaunchCoordinator::saveBundleGlobs() const
{
    if (!d->coreResolver || d->coreName.isEmpty())
        return {};
    return d->coreResolver->saveBundleGlobs(d->coreName);
}

QString LaunchCoordinator::saveBundleRootFor(const QString &coreName, qint64 romId,
                                             const QString &systemDir, const QString &perRomSaveDir)
{
    if (isArmsx2(coreName))
        return Armsx2Layout::memcardDirFor(systemDir, romId);
    return perRomSaveDir;
}

bool LaunchCoordinator::reclaimArmsx2Cards(const QString &when, bool emptyLive)
{
    if (d->rom.id == -1 || !isArmsx2(d->coreName))
        return true;
    QString error;
    // Before the pull nothing says the live cards are this game's: cards the marker does not name
    // are kept aside, never filed over the game's own. After its session they are what it wrote.
    const qint64 fallback = emptyLive ? Armsx2Layout::kNoRom : d->rom.id;
    FailureKind kind = FailureKind::Other;
    const int filed = Armsx2Layout::reclaimLiveCards(PlatformHelper().getSystemDirectory(),
                                                     fallback, &error, emptyLive, &kind);
    if (filed < 0) {
        qCWarning(zarvoLaunch).noquote()
            << "LaunchCoordinator: could not file the live PS2 memory cards" << when << "--"
            << error;
        if (d->state != Running && d->state != Idle) {
            fail(tr("The memory cards could not be filed"),
                 tr("The PS2 memory cards of the last game could not be put back in its folder, "
                    "so this game was not started over them: %1")
                     .arg(error),
                 actionForFailure(kind));
        } else {
            emit warning(tr("The PS2 memory cards could not be put back under their game: %1. "
                            "They are still on this device.")
                             .arg(error));
        }
        return false;
    }
    qCInfo(zarvoLaunch).noquote() << "LaunchCoordinator: filed" << filed
                                  << "live PS2 memory card(s)" << when;
    return true;
}

bool LaunchCoordinator::restoreAwaitedBundle()
{
    const QStringList globs = saveBundleGlobs();
    const QString bundle = saveBundlePathForCurrentRom();
    if (globs.isEmpty() || bundle.isEmpty())
        return true;
    switch (PulledBundle::stateOf(bundle)) {
    case PulledBundle::State::None:
        return true;
    case PulledBundle::State::Stale:
        // Killed before the pulled file took the bundle's place: the bundle is this device's own.
        if (!PulledBundle::clear(bundle))
            qCWarning(zarvoLaunch).noquote()
                << "LaunchCoordinator: could not clear the restore record of" << bundle;
        return true;
    case PulledBundle::State::Awaiting:
        break;
    }

    QString error;
    bool mixed = false;
    FailureKind kind = FailureKind::Other;
    if (restorePulledBundle(bundle, saveBundleRootForCurrentRom(), globs, &error, &mixed, &kind)) {
        // A record left behind turns stale once the session packs its own bundle.
        if (!PulledBundle::clear(bundle, &error))
            qCWarning(zarvoLaunch).noquote()
                << "LaunchCoordinator: could not clear the restore record of" << bundle << "--"
                << error;
        return true;
    }
    qCWarning(zarvoLaunch).noquote()
        << "LaunchCoordinator: could not restore the cloud saves:" << error;
    if (kind == FailureKind::DiskFull && !mixed) {
        // The cloud save is whole and still recorded as awaited: once space is freed the next
        // start restores it. Setting it aside instead would start the game over older saves, on
        // a disk with no room for what the session writes.
        fail(tr("Not enough space for the cloud save"),
             tr("The cloud save of %1 could not be unpacked: %2. Free some space; it is unpacked "
                "the next time the game starts.")
                 .arg(d->rom.name, error),
             actionForFailure(kind));
        return false;
    }
    if (mixed) {
        // Neither set of saves is whole: nothing may pack this folder until the next start has
        // restored the bundle, which the record still asks for.
        fail(tr("The cloud save could not be put in place"),
             tr("The cloud save of %1 was only partly unpacked, so the game was not started: %2. "
                "It is unpacked again the next time the game starts.")
                 .arg(d->rom.name, error),
             actionForFailure(kind));
        return false;
    }
    // Until it is unpacked a pulled bundle is not synced, and it is kept aside rather than taken
    // for this device's save. The marker goes first: left alone it would speak for the cards this
    // device packs next, which are not the server's, while a bundle left alone is restored again
    // by the next start.
    SaveSync::forgetSync(bundle);
    const QString aside = bundle + ".unrestored-"_L1
                        + QString::number(QDateTime::currentMSecsSinceEpoch()) + ".bak"_L1;
    if (QFileInfo::exists(SaveSync::sidecarPathFor(bundle))
        || (QFileInfo::exists(bundle) && !renameOver(bundle, aside))) {
        fail(tr("The cloud save could not be put in place"),
             tr("The cloud save of %1 could not be unpacked (%2), nor set aside, so the game was "
                "not started over older saves. This device's saves were left alone.")
                 .arg(d->rom.name, error),
             Retry);
        return false;
    }
    if (!PulledBundle::clear(bundle))
        qCWarning(zarvoLaunch).noquote()
            << "LaunchCoordinator: could not clear the restore record of" << bundle;
    qCInfo(zarvoLaunch).noquote()
        << "LaunchCoordinator: kept the cloud save that could not be unpacked at" << aside;
    emit warning(tr("The cloud save could not be unpacked; this device's saves were left alone."));
    return true;
}

bool LaunchCoordinator::restorePulledBundle(const QString &zipPath, const QString &root,
                                            const QStringList &globs, QString *error, bool *mixed,
                                            FailureKind *kind)
{
    if (mixed)
        *mixed = false;
    if (root.isEmpty()) {
        if (error)
            *error = u"No directory to restore %1 into"_s.arg(zipPath);
        return false;
    }
    QString unpackError;
    if (!SaveBundle::unpack(zipPath, root, &unpackError, mixed, kind)) {
        if (error)
            *error = unpackError;
        return false;
    }
    const QStringList files = SaveBundle::filesToBundle(root, globs);
    if (files.isEmpty()) {
        if (error)
            *error =
                u"Restored %1 into %2, but nothing there matches %3 -- the core will not see it"_s
                    .arg(zipPath, root, globs.join(", "_L1));
        return false;
    }
    qCInfo(zarvoLaunch).noquote() << "LaunchCoordinator: restored cloud saves into" << root << "--"
                                  << files.size()
                                  << "file(s) the core will read:" << files.join(", "_L1);
    return true;
}

void LaunchCoordinator::endSession()
{
    if (d->state == Idle)
        return;
    const RommRom rom = d->rom;
    const QString core = d->coreName;

    if (!d->sessionLive) {
        // No core ran this game: there is nothing to write, and the core still loaded belongs to
        // an earlier game whose save must not be written over. Stop the run instead.
        abortPull();
        const QPointer<LaunchCoordinator> alive(this);
        cancel();
        if (!alive)
            return;
        if (d->cache)
            d->cache->setPinnedRom(-1);
        d->dropConnections();
    } else {
        const QString sramPath = sramPathForCurrentRom();
        const QString bundleRoot = saveBundleRootForCurrentRom();
        const QString bundlePath = saveBundlePathForCurrentRom();
        const QStringList globs = saveBundleGlobs();

        // The host hears each step of the end and may take the session's parts away in between;
        // a view that goes here must not end this session a second time. It may delete the
        // coordinator too: the save is still written and sent, from what was read before.
        const QPointer<LaunchCoordinator> alive(this);
        const QPointer<SaveSync> sync = d->saveSync;
        const QPointer<GameView> view = d->gameView;
        const bool quitting = d->quitting;
        const bool restoreFailed = d->restoreFailed;
        // A coordinator that is being deleted, or was deleted meanwhile, can tell only the log.
        const auto tell = [&alive](const QString &message) {
            if (alive && !alive->signalsBlocked())
                emit alive->warning(message);
            else
                qCWarning(zarvoLaunch).noquote() << "LaunchCoordinator:" << message;
        };
        d->endingSession = true;
        bool batteryWritten = false;
        if (const QPointer<SramManager> sram = d->sramManager; sram && sram->isSupportedByCore()) {
            // After a failed restore the session's save goes beside the kept one, never up.
            const bool written = sram->endSession();
            batteryWritten = written && !restoreFailed;
            if (!written) {
                tell(tr("The save of %1 could not be written, so it was not uploaded. The last "
                        "save on this device is kept.")
                         .arg(rom.name));
            }
        }
        if (view) {
            view->setRunning(false);
            if (view)
                view->unloadGame();
        }
        // Only the coordinator knows where the cards go; without it they stay live, and are
        // filed before the next game starts.
        const bool cardsFiled =
            !isArmsx2(core) || (alive && reclaimArmsx2Cards(u"after the session"_s));

        QString uploadPath;
        if (!globs.isEmpty()) {
            const QStringList files = SaveBundle::filesToBundle(bundleRoot, globs);
            if (!cardsFiled) {
                // The game's folder does not hold this session's cards; a bundle of it would be
                // older than what the core wrote.
            } else if (!files.isEmpty()) {
                QDir().mkpath(QFileInfo(bundlePath).absolutePath());
                QString error;
                if (SaveBundle::pack(bundleRoot, files, bundlePath, &error)) {
                    uploadPath = bundlePath;
                } else {
                    qCWarning(zarvoLaunch).noquote()
                        << "LaunchCoordinator: could not pack the saves:" << error;
                    tell(tr("This game's saves could not be packed, so they were not uploaded. "
                            "They are still on this device."));
                }
            } else {
                qCWarning(zarvoLaunch).noquote()
                    << "LaunchCoordinator: nothing matching" << globs.join(", "_L1) << "under"
                    << bundleRoot << "-- rom" << rom.id << "has no saves to upload";
                if (QFileInfo::exists(SaveSync::sidecarPathFor(bundlePath))) {
                    tell(tr("%1's saves for this game have gone missing, so nothing was "
                            "uploaded. The copy on the server is untouched.")
                             .arg(core));
                }
            }
        } else if (batteryWritten) {
            uploadPath = sramPath;
        }

        if (sync && !uploadPath.isEmpty()) {
            if (quitting)
                sync->pushLater(rom, core, uploadPath);
            else
                sync->push(rom, core, uploadPath);
        }
        if (!alive)
            return;
        d->endingSession = false;
        if (d->cache)
            d->cache->setPinnedRom(-1);
        d->dropConnections();
    }

    d->sessionLive = false;
    d->restoreFailed = false;
    d->rom = RommRom();
    d->rom.id = -1;
    d->rom.platformId = -1;
    d->contentPath.clear();
    d->bytesReceived = -1;
    d->bytesTotal = -1;
    const QPointer<LaunchCoordinator> alive(this);
    emit romNameChanged();
    if (alive)
        emit romInfoChanged();
    if (alive)
        setProgress(0, false);
    if (alive)
        setState(Idle, QString());
    if (alive)
        emit sessionEnded(rom.id);
}

void LaunchCoordinator::onAboutToQuit()
{
    if (d->state == Idle)
        return;
    qCInfo(zarvoLaunch) << "LaunchCoordinator: quitting with a session live; flushing the save";
    d->quitting = true;
    endSession();
}

void LaunchCoordinator::checkpointSave()
{
    if (d->state != Running || d->rom.id == -1)
        return;
    const bool battery = d->sramManager && d->sramManager->isSupportedByCore();
    if (canCheckpointMidSession(battery, !saveBundleGlobs().isEmpty())) {
        // The host hears of the write and may delete the coordinator, which then has ended the
        // session and queued the save itself.
        const QPointer<LaunchCoordinator> alive(this);
        const bool written = d->sramManager->flush(true);
        if (!alive || !written || d->restoreFailed)
            return;
        if (d->saveSync)
            d->saveSync->pushLater(d->rom, d->coreName, sramPathForCurrentRom());
        qCInfo(zarvoLaunch)
            << "LaunchCoordinator: suspended mid-session; battery save written and queued for "
               "upload";
        return;
    }
    qCInfo(zarvoLaunch).noquote()
        << "LaunchCoordinator: suspended mid-session, and" << d->coreName
        << "keeps its saves in files it only writes on shutdown -- nothing can be "
           "captured without ending the game, so nothing is";
}

} // namespace Zarvo
