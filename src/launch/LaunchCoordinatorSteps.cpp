/*
 * Carries one launch or prefetch from choosing a core to a running game, as a chain in which a
 * finished step calls the next. A step whose files are present moves on at once; otherwise it
 * connects handlers, starts the fetch and returns, and a handler resumes the chain when the result
 * arrives. State and progress calls can run host code that cancels the launch or deletes the
 * coordinator, so steps take a Run token first and test it with stillRunning before going on. The
 * private data in d holds the game, core name, content path and connections shared by the steps. A
 * prefetch ends once the content is present, before saves or the core are touched.
 */
#include "launch/LaunchCoordinator.h"

#include "launch/LaunchCoordinatorPrivate.h"
#include "romm/cores/Armsx2Layout.h"
#include "romm/cores/FirmwareRegistry.h"
#include "romm/saves/SaveBundle.h"
#include "support/Files.h"
#include "support/LogCategories.h"
#include "support/PlatformHelper.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Letter case is ignored, so "ARMSX2" and "armsx2" both take the memory card staging path in
// startCore.
bool isArmsx2(const QString &core)
{
    return core.compare("armsx2"_L1, Qt::CaseInsensitive) == 0;
}

} // namespace

// A core set by hand beats the resolver's choice for the platform. A name that fails the catalogue
// check is treated exactly like having no core, so the code below has one empty case to handle.
void LaunchCoordinator::resolveCore()
{
    // The token is taken before setState, because a handler of that state change may already end
    // this run; a token taken afterwards could belong to a later one.
    const Run run = currentRun();
    setState(ResolvingCore, tr("Choosing an emulator core…"));
    if (!stillRunning(run))
        return;
    if (!d->pendingCoreOverride.isEmpty()) {
        // The override is used up here: it and its rom id are cleared, so the next launch asks the
        // resolver again unless a new override is set.
        d->coreName = d->pendingCoreOverride;
        d->pendingCoreOverride.clear();
        d->pendingCoreRomId = -1;
    } else {
        d->coreName = d->coreResolver->coreForPlatform(d->rom.platformSlug);
    }
    // Only the catalogue's names may become a library path.
    if (!d->coreName.isEmpty() && !isCatalogueCore(d->coreName)) {
        qCWarning(zarvoLaunch).noquote()
            << "LaunchCoordinator: ignoring unknown core" << d->coreName;
        d->coreName.clear();
    }
    if (!d->coreName.isEmpty())
        return ensureCoreDownloaded();
    // A prefetch goes on without a core, since the game file is still worth having. It jumps
    // straight to ensureRomContent, past the core, data file and firmware steps, and coreName
    // stays empty from here on.
    if (d->prefetchOnly) {
        emit warning(tr("Downloading %1, but Zarvo has no core that can run %2 games yet.")
                         .arg(d->rom.name, platformLabel()));
        if (stillRunning(run))
            ensureRomContent();
        return;
    }
    fail(tr("No emulator for %1").arg(platformLabel()),
         tr("Zarvo has no libretro core that can run %1 games. You can pick one manually if you "
            "know of a compatible core.")
             .arg(platformLabel()),
         ChooseCore);
}

// Covers progress up to 0.15. With the core on disk it goes directly to ensureSystemFiles;
// otherwise downloadComplete or errorOccurred decides how the chain continues.
void LaunchCoordinator::ensureCoreDownloaded()
{
    const Run run = currentRun();
    if (!stillRunning(run))
        return;
    CoreDownloader *downloader = d->coreDownloader;
    if (downloader->isCoreDownloaded(d->coreName)) {
        downloader->placeCompatLibraries(d->coreName);
        setProgress(0.15, false);
        if (stillRunning(run))
            ensureSystemFiles();
        return;
    }
    // An entry without this key reads as false and is downloaded normally. A core marked so ends a
    // prefetch as well, unlike a failed download further down, which a prefetch survives with a
    // warning.
    if (downloader->getCoreInfo(d->coreName).value(u"manualInstallOnly"_s).toBool()) {
        fail(tr("The %1 core is not on this device").arg(d->coreName),
             tr("%1 needs the %2 core, which the libretro buildbot does not carry -- it has to be "
                "installed by hand, and it may need libraries with it. Put %2_libretro.so, and "
                "anything it depends on, in:\n\n%3")
                 .arg(d->rom.name, d->coreName, downloader->coresDirectory()),
             NoAction);
        return;
    }
    qCInfo(zarvoLaunch).noquote() << "LaunchCoordinator: fetching the" << d->coreName
                                  << "core; network reports"
                                  << (d->network ? (d->network->isOnline() ? "online" : "offline")
                                                 : "unknown (no NetworkStatus)")
                                  << "and RomM reports"
                                  << (d->reachability ? (
                                          d->reachability->isOnline() ? "reachable" : "unreachable")
                                                      : "unknown");
    setState(DownloadingCore, tr("Downloading the %1 core…").arg(d->coreName));
    if (stillRunning(run))
        setProgress(0.05, true);
    if (!stillRunning(run))
        return;
    // The pointer read at the top may be stale after setState and setProgress ran host handlers,
    // so it is fetched again before anything is connected to it.
    downloader = d->coreDownloader;
    // -1 stands for an unknown byte count, so figures left by an earlier step are not shown for
    // this one.
    d->bytesReceived = -1;
    d->bytesTotal = -1;
    // Connections are collected in d->connections so that dropConnections can cut them together.
    // They stay in place while later steps run, which is why the handlers test the state first.
    d->connections.append(
        connect(downloader, &CoreDownloader::downloadProgressChanged, this, [this] {
            // Download progress is mapped onto this step's share of the bar: 0.5 gives 0.05 + 0.10
            // * 0.5 = 0.10, and 1.0 gives the 0.15 that completion sets.
            if (d->state == DownloadingCore && d->coreDownloader)
                setProgress(0.05 + 0.10 * d->coreDownloader->downloadProgress(), false);
        }));
    d->connections.append(connect(downloader, &CoreDownloader::downloadComplete, this,
                                  [this](const QString &name, const QString &) {
                                      // The name is compared as well as the state, so the
                                      // completion of another core's download does not move this
                                      // launch forward.
                                      if (d->state != DownloadingCore || name != d->coreName)
                                          return;
                                      // This token is taken when the signal arrives, so it guards
                                      // the calls inside this handler; the state test above is
                                      // what rejects a late signal.
                                      const Run run = currentRun();
                                      setProgress(0.15, false);
                                      if (stillRunning(run))
                                          ensureSystemFiles();
                                  }));
    d->connections.append(
        connect(downloader, &CoreDownloader::errorOccurred, this, [this](const QString &message) {
            // ensureSystemFiles connects to this same errorOccurred signal. The state decides
            // which of the two handlers owns an error, so one failure is not reported twice.
            if (d->state != DownloadingCore)
                return;
            // For a prefetch a missing core is no reason to stop: the user is warned and the chain
            // goes on to the data files, with the progress it would have had after a successful
            // download.
            if (d->prefetchOnly) {
                const Run run = currentRun();
                emit warning(tr("Downloaded %1, but the %2 core could not be fetched: %3. It will "
                                "be needed before this game can be played offline.")
                                 .arg(d->rom.name, d->coreName, message));
                if (stillRunning(run))
                    setProgress(0.15, false);
                if (stillRunning(run))
                    ensureSystemFiles();
                return;
            }
            // Tested after the prefetch case and before the general failure. Without a network the
            // offer is to choose another core; without a NetworkStatus object the general message
            // below is used.
            if (d->network && !d->network->isOnline()) {
                fail(tr("The %1 core is not on this device").arg(d->coreName),
                     tr("%1 needs the %2 core, and it could not be downloaded: %3. This device "
                        "looks like it has no network. Connect and start this game once, and it "
                        "will work offline afterwards.")
                         .arg(d->rom.name, d->coreName, message),
                     ChooseCore);
                return;
            }
            fail(tr("Could not download the core"),
                 tr("Fetching %1 from the libretro buildbot failed: %2").arg(d->coreName, message),
                 actionForFailure(d->coreDownloader ? d->coreDownloader->errorKind()
                                                    : FailureKind::Other));
        }));
    // Started last, after the handlers are connected, so that a result reported from inside this
    // call still reaches them.
    downloader->downloadCore(d->coreName);
}

// Fetches the data files a core needs besides its library, such as those it needs to boot. When
// there is no core or it needs none, progress goes to 0.25 and the firmware check follows at once.
void LaunchCoordinator::ensureSystemFiles()
{
    const Run run = currentRun();
    if (!stillRunning(run))
        return;
    CoreDownloader *downloader = d->coreDownloader;
    if (d->coreName.isEmpty() || !downloader->needsSystemFiles(d->coreName)) {
        setProgress(0.25, false);
        if (stillRunning(run))
            ensureFirmware();
        return;
    }
    setState(DownloadingSystemFiles, tr("Downloading data files for %1…").arg(d->coreName));
    if (stillRunning(run))
        setProgress(0.15, true);
    if (!stillRunning(run))
        return;
    downloader = d->coreDownloader;
    d->connections.append(connect(downloader, &CoreDownloader::systemFilesProgress, this,
                                  [this](qint64 received, qint64 total) {
                                      if (d->state != DownloadingSystemFiles)
                                          return;
                                      d->bytesReceived = received;
                                      d->bytesTotal = total;
                                      // A total of zero or less means the size is unknown:
                                      // dividing by it is avoided, the bar stays put and listeners
                                      // are told of the new byte counts alone. With 30 of 60 bytes
                                      // the value is 0.15 + 0.05 * 0.5 = 0.175.
                                      if (total < 1)
                                          emit progressChanged();
                                      else
                                          setProgress(0.15 + 0.05 * double(received) / total,
                                                      false);
                                  }));
    d->connections.append(
        connect(downloader, &CoreDownloader::systemFilesReady, this, [this](const QString &name) {
            if (d->state != DownloadingSystemFiles || name != d->coreName)
                return;
            // The counts return to unknown before the next step begins, on failure as well, so the
            // firmware check does not show the size of these files.
            d->bytesReceived = -1;
            d->bytesTotal = -1;
            const Run run = currentRun();
            setProgress(0.25, false);
            if (stillRunning(run))
                ensureFirmware();
        }));
    d->connections.append(
        connect(downloader, &CoreDownloader::errorOccurred, this, [this](const QString &message) {
            if (d->state != DownloadingSystemFiles)
                return;
            d->bytesReceived = -1;
            d->bytesTotal = -1;
            // decideSystemFiles picks between two outcomes: warn and carry on to the firmware
            // check as if the files were there, or fail the launch with an action that fits the
            // kind of error.
            if (decideSystemFiles(d->prefetchOnly, false, true) == SystemFilesWarn) {
                const Run run = currentRun();
                emit warning(tr("Downloading %1, but the data files %2 needs could not be fetched: "
                                "%3. They will be needed before it can run.")
                                 .arg(d->rom.name, d->coreName, message));
                if (stillRunning(run))
                    setProgress(0.25, false);
                if (stillRunning(run))
                    ensureFirmware();
                return;
            }
            fail(
                tr("Could not download %1's data files").arg(d->coreName),
                tr("Fetching the data files %1 needs to boot failed: %2").arg(d->coreName, message),
                actionForFailure(d->coreDownloader ? d->coreDownloader->errorKind()
                                                   : FailureKind::Other));
        }));
    downloader->downloadSystemFiles(d->coreName);
}

// Checks the BIOS files for this core, platform and file extension. Missing optional files start a
// fetch too, not just required ones; the chain moves on directly when both lists are empty, as
// they are without a core.
void LaunchCoordinator::ensureFirmware()
{
    const Run run = currentRun();
    if (!stillRunning(run))
        return;
    const FirmwareStatus status =
        d->coreName.isEmpty()
            ? FirmwareStatus()
            : d->firmware.check(d->coreName, d->rom.platformSlug, d->rom.fsExtension);
    if (status.missingRequired.isEmpty() && status.missingOptional.isEmpty()) {
        setProgress(0.25, false);
        if (stillRunning(run))
            ensureRomContent();
        return;
    }
    setState(CheckingFirmware, tr("Checking BIOS files..."));
    if (stillRunning(run))
        setProgress(0.2, true);
    if (!stillRunning(run))
        return;
    d->bytesReceived = -1;
    d->bytesTotal = -1;
    // The client is handed over at this point, before ensure, so the manager works with the one
    // the coordinator holds now.
    d->firmware.setClient(d->client);
    d->connections.append(connect(&d->firmware, &FirmwareManager::progress, this,
                                  [this](double fraction, const QString &) {
                                      // The fraction fills the stretch from 0.2 to 0.25; for
                                      // example 0.4 gives 0.2 + 0.05 * 0.4 = 0.22. Reports
                                      // arriving after this state has passed are dropped, or the
                                      // bar would jump back.
                                      if (d->state == CheckingFirmware)
                                          setProgress(0.2 + 0.05 * fraction, false);
                                  }));
    d->connections.append(
        connect(&d->firmware, &FirmwareManager::ready, this,
                [this](const QString &, const QStringList &warnings) {
                    if (d->state != CheckingFirmware)
                        return;
                    const Run run = currentRun();
                    // Being ready can still carry warnings. They reach the user or just the log,
                    // depending on decideFirmware, and in both cases the launch continues.
                    if (decideFirmware(d->prefetchOnly, false, !warnings.isEmpty()) == FirmwareWarn)
                        emit warning(warnings.join(u' '));
                    else if (!warnings.isEmpty())
                        qCInfo(zarvoLaunch).noquote() << "Firmware:" << warnings.join(u' ');
                    if (stillRunning(run))
                        setProgress(0.25, false);
                    if (stillRunning(run))
                        ensureRomContent();
                }));
    d->connections.append(connect(
        &d->firmware, &FirmwareManager::failed, this,
        [this](const QString &, const QList<FirmwareRequirement> &missing, const QString &error) {
            if (d->state != CheckingFirmware)
                return;
            // The list of missing files is built before the choice below because both the warning
            // and the failure text show it.
            const QString list = describeFirmware(missing);
            if (decideFirmware(d->prefetchOnly, true, false) == FirmwareWarn) {
                const Run run = currentRun();
                emit warning(tr("Downloading %1, but %2 needs BIOS files that are not on this "
                                "device or on your RomM server:\n\n%3\n\nUntil then this game "
                                "will not start.")
                                 .arg(d->rom.name, d->coreName, list));
                if (stillRunning(run))
                    setProgress(0.25, false);
                if (stillRunning(run))
                    ensureRomContent();
                return;
            }
            QString detail =
                tr("%1 cannot run %2 without:\n\n%3\n\nAdd them to your RomM server "
                   "and they will reach every device, or put them in:\n%4")
                    .arg(d->coreName, platformLabel(), list, d->firmware.systemDirectory());
            // Tells the user that the server's answer is lacking, which is different from a server
            // that was asked and does not have the files.
            if (!error.isEmpty())
                detail += tr("\n\nYour RomM server could not be asked: %1").arg(error);
            fail(tr("%1 needs BIOS files").arg(platformLabel()), detail, MissingFirmware);
        }));
    // Without a reachability object the server is assumed to be reachable, so a fetch is attempted
    // rather than skipped.
    const bool canFetch = d->reachability ? d->reachability->isOnline() : true;
    d->firmware.ensure(d->coreName, d->rom.platformSlug, d->rom.fsExtension, d->rom.platformId,
                       canFetch);
}

// Finds the game's file in the cache or the local library, or downloads it, and leaves its path in
// d->contentPath for startCore. The path must be set before pullSaveThenStart is called.
void LaunchCoordinator::ensureRomContent()
{
    const Run run = currentRun();
    if (!stillRunning(run))
        return;
    // A prefetch that found no core passes an empty list on to the cache, as there is no core
    // whose file types could guide it.
    const QStringList extensions =
        d->coreName.isEmpty() ? QStringList() : d->coreResolver->extensionsForCore(d->coreName);
    RomCache *cache = d->cache;
    // The game is pinned before the cache is searched. A prefetch releases the pin with -1 when it
    // ends, and startCore pins the game again just before it reports Running.
    cache->setPinnedRom(d->rom.id);

    // A record can outlive its file (an eviction, a removed sideload): only a file that is there
    // counts, and a server game without one is downloaded again.
    QString onDevicePath;
    if (d->localLibrary && d->localLibrary->contains(d->rom.id))
        onDevicePath = d->localLibrary->contentPathFor(d->rom.id);
    if (!onDevicePath.isEmpty() && !QFileInfo(onDevicePath).isFile())
        onDevicePath.clear();
    const QString cachedPath =
        cache->contains(d->rom.id) ? cache->cachedPathFor(d->rom.id) : QString();
    const bool cached = !cachedPath.isEmpty() && QFileInfo(cachedPath).isFile();

    // Both flags stand for files confirmed on disk just above, not for mere records. The first
    // three outcomes end the method here; ContentDownload leaves the switch and goes on to the
    // download.
    switch (decideContentSource(d->rom.id, cached, !onDevicePath.isEmpty())) {
    case ContentFromCache:
        d->contentPath = cachedPath;
        setProgress(1.0, false);
        if (stillRunning(run))
            pullSaveThenStart();
        return;
    case ContentOnDevice:
        qCInfo(zarvoLaunch) << "LaunchCoordinator: rom" << d->rom.id << "is already on this device";
        d->contentPath = onDevicePath;
        setProgress(1.0, false);
        if (stillRunning(run))
            pullSaveThenStart();
        return;
    // No retry is offered: a file from the user's own folder cannot be fetched again, and the
    // folder has to be put right first.
    case ContentMissing:
        fail(tr("%1 is missing").arg(d->rom.name),
             tr("This game came from your own games folder and its file is no longer there. It "
                "may have been moved, renamed or deleted -- check the folder, then reopen Zarvo so "
                "it can rescan."),
             NoAction);
        return;
    case ContentDownload:
        break;
    }

    setState(DownloadingRom, tr("Downloading %1…").arg(d->rom.name));
    if (stillRunning(run))
        setProgress(0.25, true);
    if (!stillRunning(run))
        return;
    cache = d->cache;
    d->connections.append(
        connect(cache, &RomCache::progress, this,
                [this](qint64 romId, qint64 received, qint64 total, const QString &phase) {
                    // The cache reports by rom id, so news about another game must not move this
                    // launch's bar or byte counts.
                    if (romId != d->rom.id)
                        return;
                    if (phase == "extracting"_L1) {
                        // Unpacking sends repeated reports; the state is set on the first one, so
                        // listeners see a single change to ExtractingRom.
                        if (d->state != ExtractingRom) {
                            const Run run = currentRun();
                            setState(ExtractingRom, tr("Unpacking %1…").arg(d->rom.name));
                            // Unpacking holds the event loop, so a cancel can only come from a
                            // handler of the state just set; the run is over then.
                            if (!stillRunning(run))
                                return;
                        }
                        d->bytesReceived = -1;
                        d->bytesTotal = -1;
                        // Unpacking takes the last tenth of the bar: 30 of 60 gives 0.9 + 0.1 *
                        // 0.5 = 0.95. With an unknown total the bar waits at 0.9, where the
                        // download ended.
                        setProgress(total < 1 ? 0.9 : 0.9 + 0.1 * double(received) / total, false);
                        return;
                    }
                    d->bytesReceived = received;
                    d->bytesTotal = total;
                    // Downloading covers 0.25 to 0.9, so half the bytes give 0.25 + 0.65 * 0.5 =
                    // 0.575. An unknown total leaves the bar where it is and still announces the
                    // bytes received.
                    if (total < 1)
                        emit progressChanged();
                    else
                        setProgress(0.25 + 0.65 * double(received) / total, false);
                }));
    d->connections.append(
        connect(cache, &RomCache::ready, this, [this](qint64 romId, const QString &path) {
            if (romId != d->rom.id)
                return;
            // The path comes from the cache and not from the lookup above, which found no usable
            // file on this branch.
            d->contentPath = path;
            const Run run = currentRun();
            setProgress(1.0, false);
            if (stillRunning(run))
                pullSaveThenStart();
        }));
    d->connections.append(connect(cache, &RomCache::failed, this,
                                  [this](qint64 romId, const QString &error, FailureKind kind) {
                                      if (romId != d->rom.id)
                                          return;
                                      fail(tr("Could not download the game"), error,
                                           actionForFailure(kind));
                                  }));
    cache->ensure(d->rom, extensions);
}

// Gives up a running cloud check without choosing a save. It does nothing when pullSerial is 0,
// which means no pull is under way, so calling it twice is harmless.
void LaunchCoordinator::abortPull()
{
    if (d->pullSerial == 0)
        return;
    // Cleared before saveSync is told to stop: the pull's handlers compare this serial with their
    // own, so a signal sent during the abort is ignored even before the connections are cut.
    d->pullSerial = 0;
    d->conflictAsked = false;
    QObject::disconnect(d->pullFinishedConnection);
    QObject::disconnect(d->conflictConnection);
    d->conflictWatchdog.stop();
    if (d->saveSync)
        d->saveSync->abortPull();
}

// Ends a prefetch, or brings this device's saves and the cloud's together before the core can read
// them. Without a sync object or a reachable server it starts at once on the local saves.
// Otherwise startCore has to wait for pullFinished, since a core started earlier would read saves
// that are about to be replaced.
void LaunchCoordinator::pullSaveThenStart()
{
    const Run run = currentRun();
    if (!stillRunning(run))
        return;
    if (d->prefetchOnly) {
        qCInfo(zarvoLaunch).noquote()
            << "LaunchCoordinator: prefetched rom" << d->rom.id << "to" << d->contentPath;
        d->dropConnections();
        if (d->cache)
            d->cache->setPinnedRom(-1);
        setProgress(1.0, false);
        if (!stillRunning(run))
            return;
        // The id and path are copied before Idle is announced, because a handler of that change
        // may begin another launch and overwrite them, or delete the coordinator, which the
        // guarded pointer detects.
        const qint64 romId = d->rom.id;
        const QString path = d->contentPath;
        const QPointer<LaunchCoordinator> alive(this);
        setState(Idle, QString());
        if (alive)
            emit prefetchFinished(romId, path);
        return;
    }

    // A start after a process killed between a pull and its restore finds the server's cards in
    // the bundle: they are put in place before anything packs over the bundle, offline too.
    if (!restoreAwaitedBundle() || !stillRunning(run))
        return;
    // The game's own card folder must hold the newest cards before they are packed; if the live
    // cards cannot be filed, starting would let this game write over another game's cards. They
    // also leave the live folder: should the start stop after the pull changed the folder, the
    // next one must not file those older cards over the pulled ones.
    if (!reclaimArmsx2Cards(u"before the cloud pull"_s, true))
        return;
    if (!d->saveSync)
        return startCore();
    if (d->reachability && !d->reachability->isOnline()) {
        qCInfo(zarvoLaunch) << "LaunchCoordinator: offline, using the save on this device";
        return startCore();
    }

    setState(SyncingSave, tr("Checking for cloud saves…"));
    if (!stillRunning(run))
        return;
    // Globs name the save files of a core that writes its own; these are packed into one bundle
    // for syncing. An empty list means a single battery save file, which is synced as it is.
    const QStringList globs = saveBundleGlobs();
    QString savePath;
    QString root;
    if (!globs.isEmpty()) {
        savePath = saveBundlePathForCurrentRom();
        root = saveBundleRootForCurrentRom();
        const QStringList files = SaveBundle::filesToBundle(root, globs);
        qCInfo(zarvoLaunch).noquote()
            << "LaunchCoordinator: bundle root" << root << "-- globs" << globs.join(", "_L1)
            << "-- matched" << files.size() << "local file(s)";
        if (!files.isEmpty()) {
            QDir().mkpath(QFileInfo(savePath).absolutePath());
            QString error;
            if (!SaveBundle::pack(root, files, savePath, &error)) {
                // Without a fresh bundle the pull would take the device for empty and unpack the
                // cloud copy over saves it never saw.
                qCWarning(zarvoLaunch).noquote()
                    << "LaunchCoordinator: could not pack the local saves:" << error;
                emit warning(tr("This game's saves could not be packed, so the cloud save was not "
                                "checked. The saves on this device are used."));
                if (stillRunning(run))
                    startCore();
                return;
            }
        } else {
            // An old bundle must not count as the device's save, yet it may hold saves that never
            // reached the server, and nothing else on the device still does: it is put aside.
            if (QFileInfo::exists(savePath)) {
                // The time in milliseconds keeps orphans apart, so an older one is not replaced:
                // "a.zip" becomes "a.zip.orphan-1000.bak" at time 1000 and "a.zip.orphan-2500.bak"
                // at 2500.
                const QString aside = savePath + ".orphan-"_L1
                                    + QString::number(QDateTime::currentMSecsSinceEpoch())
                                    + ".bak"_L1;
                QString error;
                if (!renameOver(savePath, aside, &error)) {
                    // Deleting it instead could lose the only copy: the pull waits for next time.
                    qCWarning(zarvoLaunch).noquote()
                        << "LaunchCoordinator: could not put" << savePath << "aside --" << error;
                    emit warning(tr("This game's old saves could not be put aside, so the cloud "
                                    "save was not checked. The saves on this device are used."));
                    if (stillRunning(run))
                        startCore();
                    return;
                }
                qCInfo(zarvoLaunch).noquote()
                    << "LaunchCoordinator: kept the old bundle at" << aside;
            }
            // Reached with or without an old bundle to move. Either way no file is left at
            // savePath, so a remembered sync of that path would describe a save that is not there.
            SaveSync::forgetSync(savePath);
        }
    } else {
        savePath = sramPathForCurrentRom();
        QDir().mkpath(QFileInfo(savePath).absolutePath());
    }
    qCInfo(zarvoLaunch).noquote() << "LaunchCoordinator: syncing saves for rom" << d->rom.id
                                  << "core" << d->coreName
                                  << (globs.isEmpty() ? "(battery)" : "(bundled)") << "->"
                                  << savePath;

    const quint64 serial = run.serial;
    // Marks the pull as belonging to this run, before the handlers are connected and the pull
    // begins. A later run has another serial, and a finished or aborted pull resets it to 0, so
    // stale signals fail the comparison.
    d->pullSerial = serial;
    d->conflictConnection = connect(d->saveSync, &SaveSync::conflictDetected, this,
                                    [this, serial](const QString &remote, const QString &local) {
                                        if (d->pullSerial != serial)
                                            return;
                                        qCInfo(zarvoLaunch).noquote()
                                            << "LaunchCoordinator: save conflict --" << remote
                                            << "|" << local;
                                        // Records that the user really faces a question. From now
                                        // on resolveSaveConflict(false) is an answer to it and not
                                        // a wish to stop waiting for the check.
                                        d->conflictAsked = true;
                                        const QPointer<LaunchCoordinator> alive(this);
                                        emit saveConflict(remote, local);
                                        if (alive)
                                            d->conflictWatchdog.start();
                                    });
    // The run and the globs are captured by value, so the handler judges the launch that asked for
    // the pull. The resolution itself is not looked at: whichever save was taken, the launch goes
    // on.
    d->pullFinishedConnection =
        connect(d->saveSync, &SaveSync::pullFinished, this,
                [this, run, globs](SaveSync::Resolution, const QString &message) {
                    const quint64 serial = run.serial;
                    if (d->pullSerial != serial)
                        return;
                    // The pull's bookkeeping is cleared before the state is examined, so it is
                    // tidied up even when the launch has moved on and the result is no longer
                    // wanted.
                    d->pullSerial = 0;
                    d->conflictAsked = false;
                    QObject::disconnect(d->pullFinishedConnection);
                    QObject::disconnect(d->conflictConnection);
                    d->conflictWatchdog.stop();
                    qCInfo(zarvoLaunch).noquote() << "SaveSync:" << message;
                    if (d->state != SyncingSave || d->runSerial != serial)
                        return;
                    // A pull deals with the bundle file, while the core reads the loose files, so
                    // the bundle has to be restored first; if that fails the core is not started.
                    // A battery save needs no such step, as startCore loads it from its file.
                    if (!globs.isEmpty() && !restoreAwaitedBundle())
                        return;
                    if (stillRunning(run))
                        startCore();
                });
    d->saveSync->pull(d->rom, d->coreName, savePath);
}

// Keeping the local save has two meanings. During a check that has asked nothing yet, it abandons
// the check and starts the game; otherwise it answers the conflict, and the launch resumes through
// the pullFinished handler.
void LaunchCoordinator::resolveSaveConflict(bool useRemote)
{
    if (!useRemote && d->state == SyncingSave && d->pullSerial != 0 && !d->conflictAsked)
        return goOnWithTheDevicesSave();
    d->conflictWatchdog.stop();
    if (!d->saveSync)
        return;
    qCInfo(zarvoLaunch).noquote() << "LaunchCoordinator: save conflict answered --"
                                  << (useRemote ? "taking the cloud copy"
                                                : "keeping this device's save");
    d->saveSync->resolveConflict(useRemote);
}

void LaunchCoordinator::goOnWithTheDevicesSave()
{
    // Nothing is recorded: the save on this device stays unsynced, and the next sync compares
    // it with the cloud's, as when no answer came to a question.
    qCInfo(zarvoLaunch)
        << "LaunchCoordinator: the cloud save check was left; starting with the save on "
           "this device";
    // The pull is ended before the warning goes out and the core starts; otherwise a late
    // pullFinished could start the core a second time or change the saves under a running game.
    abortPull();
    const Run run = currentRun();
    emit warning(tr("The cloud save was not checked, so the one on this device is used. It is "
                    "compared with the cloud's at the next sync."));
    if (stillRunning(run))
        startCore();
}

// Runs when the conflict watchdog expires. It does not start the core itself: it postpones the
// conflict, and the pullFinished handler carries the launch on. Outside SyncingSave the question
// is moot and nothing happens.
void LaunchCoordinator::onConflictTimeout()
{
    if (d->state != SyncingSave)
        return;
    qCWarning(zarvoLaunch)
        << "LaunchCoordinator: nothing answered the save conflict; keeping the save on "
           "this device and starting anyway";
    const QPointer<LaunchCoordinator> alive(this);
    emit warning(tr("No answer about which save to use, so the one on this device was kept."));
    // Not the user's choice: nothing is recorded, and the next launch asks again.
    if (alive && d->saveSync)
        d->saveSync->postponeConflict();
}

// Gives the view its paths, loads the core and then the game, restores the battery save and sets
// the game running, in that order. The run is tested between these calls; once loading has begun,
// a run that has ended goes through abandon so that no core stays loaded.
void LaunchCoordinator::startCore()
{
    const Run run = currentRun();
    if (!stillRunning(run))
        return;
    setState(StartingCore, tr("Starting %1…").arg(d->rom.name));
    if (stillRunning(run))
        setProgress(1.0, false);
    if (!stillRunning(run))
        return;
    // The core's presence was established steps ago and the file may have gone since, so its path
    // is checked again before the view gets it.
    const QString corePath = d->coreDownloader->getCorePath(d->coreName);
    if (corePath.isEmpty()) {
        fail(tr("Core missing"),
             tr("The %1 core reported as downloaded but is not on disk.").arg(d->coreName), Retry);
        return;
    }
    const QString saveDir = saveDirForCurrentRom();
    QDir().mkpath(saveDir);
    const QString systemDir = PlatformHelper().getSystemDirectory();
    // Each setter tells the host, whose handler may take partners away.
    d->gameView->setCorePath(corePath);
    if (stillRunning(run))
        d->gameView->setGamePath(d->contentPath);
    if (stillRunning(run))
        d->gameView->setSystemDirectory(systemDir);
    if (stillRunning(run))
        d->gameView->setSaveDirectory(saveDir);
    if (!stillRunning(run))
        return;
    // Kept in a local so the loaded view can still be reached after a handler ends the run; using
    // d for that would fail if the coordinator were deleted.
    GameView *view = d->gameView;
    // A run that ends while its core starts leaves nothing loaded; the battery save's session
    // ends with no core behind it, so nothing is written. A host may end it by deleting the
    // coordinator, which then cannot unload what it loaded: the parts are held here.
    const auto abandon = [loaded = QPointer<GameView>(view),
                          sram = QPointer<SramManager>(d->sramManager)] {
        if (loaded) {
            loaded->unloadGame();
            // Tested a second time because unloading the game may run a handler that deletes the
            // view.
            if (loaded)
                loaded->unloadCore();
        }
        if (sram)
            sram->endSession();
    };

    // Staging has to come before loadCore, while no core has the cards open. A negative result
    // means failure; zero passes, so a result of 0 does not block the start.
    if (isArmsx2(d->coreName)) {
        QString error;
        FailureKind kind = FailureKind::Other;
        if (Armsx2Layout::stageCardsForSession(systemDir, d->rom.id, &error, &kind) < 0) {
            // Running on whatever cards are live would write this game's saves into another's.
            qCWarning(zarvoLaunch).noquote()
                << "LaunchCoordinator: could not put this game's PS2 memory "
                   "cards in front of the core:"
                << error;
            fail(tr("The memory cards could not be prepared"),
                 tr("This game's PS2 memory cards could not be put in front of %1, so it was not "
                    "started: %2")
                     .arg(d->coreName, error),
                 actionForFailure(kind));
            return;
        }
    }

    QString loadError;
    // The handler writes to a local variable by reference, so this connection must be cut before
    // the method returns. It stays through loadGame so that messages from both loads are caught,
    // and the return paths up to there disconnect it first.
    const QMetaObject::Connection errors = connect(
        view, &GameView::errorOccurred, this, [&loadError](const QString &m) { loadError = m; });
    const bool coreLoaded = view->loadCore();
    if (!stillRunning(run)) {
        QObject::disconnect(errors);
        abandon();
        return;
    }
    if (!coreLoaded) {
        QObject::disconnect(errors);
        fail(tr("The core would not load"),
             loadError.isEmpty() ? tr("%1 failed to initialise.").arg(d->coreName)
                                 : tr("%1 failed to initialise: %2").arg(d->coreName, loadError),
             ChooseCore);
        return;
    }
    const bool loaded = view->loadGame();
    QObject::disconnect(errors);
    if (!stillRunning(run)) {
        abandon();
        return;
    }
    if (!loaded) {
        // The view tells the host the core is gone, and the host may delete the coordinator.
        view->unloadCore();
        if (!run.coordinator)
            return;
        // Chooses the explanation from most to least specific: the view's own message, then a hint
        // at a bad dump when the BIOS or data files are known needs, and last the system folder
        // for files Zarvo has no record of.
        const auto requirements =
            FirmwareRegistry::requirementsFor(d->coreName, d->rom.platformSlug, d->rom.fsExtension);
        QString detail;
        if (!loadError.isEmpty())
            detail = tr("%1 could not open this file: %2").arg(d->coreName, loadError);
        else if (!requirements.isEmpty()
                 || (d->coreDownloader && d->coreDownloader->declaresSystemFiles(d->coreName)))
            detail = tr("%1 has the BIOS files for this console and still could not open this "
                        "file. The dump may be bad, or another core may handle it.")
                         .arg(d->coreName);
        else
            detail = tr("%1 could not open this file. Zarvo does not know what BIOS files this "
                        "system needs -- if it needs any, put them in:\n%2")
                         .arg(d->coreName, systemDir);
        fail(tr("The game would not load"), detail, ChooseCore);
        return;
    }

    // A guarded copy turns null if a handler deletes the manager. With no manager at all the block
    // is skipped and the game runs without battery save handling.
    if (QPointer<SramManager> sram = d->sramManager) {
        // Each call below reports to the host, whose handler may delete the manager, which is
        // then read as absent, or end the run.
        const auto ended = [&run] { return !stillRunning(run); };
        // The manager gets its view and then its path before it is asked about save RAM or told to
        // restore, and the game is loaded by now, so the core can report its RAM size.
        sram->setGameView(view);
        if (ended())
            return abandon();
        const QString sramPath = sramPathForCurrentRom();
        if (sram)
            sram->setSramPath(sramPath);
        if (ended())
            return abandon();
        if (!sram) {
            qCWarning(zarvoLaunch)
                << "LaunchCoordinator: the battery save's manager went away as the game "
                   "started";
        } else if (sram->isSupportedByCore()) {
            const QFileInfo file(sramPath);
            // -1 means there is no file, which differs from an empty file of size 0. An existing
            // file that cannot be restored is a failure below; a missing one is an ordinary first
            // start.
            const qint64 onDisk = file.exists() ? file.size() : -1;
            qCInfo(zarvoLaunch) << "LaunchCoordinator: battery save RAM =" << sram->sramSize()
                                << "bytes; file on disk =" << onDisk << "bytes";
            // With 32768 bytes of RAM, a file of 40960 bytes is copied aside first, while one of
            // 32768 or a missing file (-1) is not. If the copy fails this is logged and the start
            // goes on.
            if (onDisk > sram->sramSize()) {
                // The core keeps only its RAM's length; the tail would be lost at the first write.
                const QString backup = sramPath + ".long-"_L1
                                     + QString::number(QDateTime::currentMSecsSinceEpoch())
                                     + ".bak"_L1;
                QString error;
                if (copyOver(sramPath, backup, &error))
                    qCInfo(zarvoLaunch).noquote()
                        << "LaunchCoordinator: kept the longer save at" << backup;
                else
                    qCWarning(zarvoLaunch).noquote()
                        << "LaunchCoordinator: could not back up" << sramPath << "--" << error;
            }
            // The save is loaded before beginSession, so that the session does not begin on empty
            // RAM and write that over the player's progress.
            const bool restored = sram->restore();
            if (ended())
                return abandon();
            // With a file present, restoreFailed is set and the flushed signal is left
            // unconnected, so autosaves of this session are not queued for upload. Without a file
            // the other branch runs, and a new game's saves are queued normally.
            if (!restored && onDisk >= 0) {
                d->restoreFailed = true;
                emit warning(tr("The save of %1 could not be loaded, so this session starts "
                                "without it. That save is kept as it is; this session's progress "
                                "is saved beside it and not uploaded.")
                                 .arg(d->rom.name));
                if (ended())
                    return abandon();
                // The file it goes to is named once the first write makes it.
                if (sram)
                    d->connections.append(connect(sram, &SramManager::errorOccurred, this,
                                                  &LaunchCoordinator::warning));
            } else if (d->saveSync && sram) {
                // Each autosave is queued at once, so that a process killed mid-game still
                // delivers its newest save on the next start.
                d->connections.append(connect(
                    sram, &SramManager::flushed, this, [this](const QString &path, qlonglong) {
                        // The path must match the game's regular save file, so a flush written to
                        // some other place is not uploaded as this game's save.
                        if (d->state == Running && d->saveSync && path == sramPathForCurrentRom())
                            d->saveSync->pushLater(d->rom, d->coreName, path);
                    }));
            }
            if (sram)
                sram->beginSession();
        } else if (!saveBundleGlobs().isEmpty()) {
            qCInfo(zarvoLaunch).noquote() << "LaunchCoordinator:" << d->coreName
                                          << "writes its own save files; they sync as a bundle";
        } else {
            emit warning(tr("%1 manages its own saves, so cloud save sync is not available for "
                            "this game.")
                             .arg(d->coreName));
        }
    }

    // The warnings and beginSession above may have run host code, so the run is tested once more
    // before the game is set in motion.
    if (!stillRunning(run)) {
        abandon();
        return;
    }
    d->gameView->setRunning(true);
    if (!stillRunning(run)) {
        abandon();
        return;
    }
    d->cache->setPinnedRom(d->rom.id);
    // Set before Running is announced, so handlers of that change already find the session marked
    // live.
    d->sessionLive = true;
    const qint64 romId = d->rom.id;
    setState(Running, tr("Running"));
    // The coordinator pointer is null if a handler of the Running state deleted it; the rom id was
    // copied beforehand, so the signal does not depend on d->rom after that change.
    if (run.coordinator)
        emit gameReady(romId);
}

} // namespace Zarvo
