// The launch coordinator on the real components against the stand-in server: its ways out of a
// run (cancel, each failure with its title and action), and the faults that would cost a save.

#include "launch/LaunchCoordinator.h"
#include "emulation/CoreLoader.h"
#include "emulation/GameView.h"
#include "emulation/LibretroSymbols.h"
#include "emulation/SramManager.h"
#include "launch/LaunchJob.h"
#include "romm/client/RommClient.h"
#include "romm/client/RommSession.h"
#include "romm/client/ServerReachability.h"
#include "romm/content/LocalLibrary.h"
#include "romm/content/RomCache.h"
#include "romm/cores/Armsx2Layout.h"
#include "romm/cores/CoreDownloader.h"
#include "romm/cores/CoreResolver.h"
#include "romm/saves/PulledBundle.h"
#include "romm/saves/SaveSync.h"
#include "support/EverySignal.h"
#include "support/PipelineDevice.h"
#include "support/PlatformHelper.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/romm/RommStandIn.h"

#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

using State = LaunchCoordinator::State;

// Every state a launch that needs everything passes through, with a name for table rows.
constexpr std::pair<State, const char *> launchStates[] = {
    {State::ResolvingRom, "looking up"},
    {State::ResolvingCore, "choosing the core"},
    {State::DownloadingCore, "downloading the core"},
    {State::DownloadingSystemFiles, "downloading data files"},
    {State::CheckingFirmware, "checking BIOS files"},
    {State::DownloadingRom, "downloading the game"},
    {State::ExtractingRom, "unpacking the game"},
    {State::SyncingSave, "pulling the save"},
    {State::StartingCore, "starting the core"},
    {State::Running, "running"},
};
using Action = LaunchCoordinator::FailureAction;

namespace {

/// Where a device keeps its data, made before the device itself.
struct DeviceHome
{
    // QTemporaryDir deletes the folder and its contents when it is destroyed. As a member of
    // Device's first base it goes last, after the pipeline's components are gone.
    QTemporaryDir home;

    /// The folder, holding what another device's folder held at some moment (as a kill leaves
    /// it) where `from` is given, with the cores these tests play already installed in it.
    QString withCores(const QString &from = {}) const
    {
        // The copy comes before the cores are installed. QFile::copy does not overwrite, so a core
        // that came along with `from` stays as it was and the loop below adds what is missing. A
        // failure ends the process with qFatal, since a QVERIFY cannot leave a function that
        // returns a value.
        if (!from.isEmpty() && !copyTree(from, home.path()))
            qFatal("Could not copy %s", qPrintable(from));
        const QString cores = home.filePath(u"cores"_s);
        QDir().mkpath(cores);
        for (const QString &core : {u"gambatte"_s, u"nestopia"_s})
            QFile::copy(realCorePath(core), cores + u'/' + core + u"_libretro.so"_s);
        return home.path();
    }
};

/// One device with every component linked, its cores already installed.
struct Device : DeviceHome, PipelineDevice
{
    // withCores() is evaluated for the second base's constructor, when DeviceHome is already
    // built. With the two bases swapped it would use a folder that does not exist yet.
    explicit Device(RommStandIn &server, const QString &from = {})
        : PipelineDevice(server, withCores(from), R"(
import QtQuick
import QtQuick.Window
import Zarvo
Window { width: 320; height: 288; visible: true; GameView { objectName: "view"; anchors.fill: parent } }
)")
    {
    }

    // The answer comes from the process and not from this object. With two devices in one test it
    // follows the one built last, which is why such tests put XDG_DATA_HOME and XDG_CACHE_HOME
    // back to the first device's folders before they go on with it.
    QString savesDir() const { return PlatformHelper().getSavesDirectory(); }
};

/// Plays `id` until it runs, writes the battery save as an autosave would, then changes the
/// game's save memory the way play after that autosave does; the memory as it now is, or nothing
/// when the game did not get that far.
QByteArray playPastTheAutosave(Device &device, qint64 id, char pattern)
{
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    // wait() reports signals that arrive while it waits; the isEmpty() check also accepts one that
    // launch() had already sent. flush(true) then puts the memory on the disk as it stands, so
    // that the change made below is missing from the file.
    if (!device.coordinator.launch(id) || !(ready.wait(20000) || !ready.isEmpty())
        || !device.sram.flush(true))
        return {};
    // The pointer leads into the core's own memory. Writing through it changes the running game's
    // save without telling the battery save's manager, just as a game's own write would.
    const LibretroSymbols *core = device.view->coreLoader()->symbols();
    auto *ram = static_cast<char *>(core->retro_get_memory_data(RETRO_MEMORY_SAVE_RAM));
    const auto size = qsizetype(core->retro_get_memory_size(RETRO_MEMORY_SAVE_RAM));
    if (!ram || size < 64)
        return {};
    // Each of the 64 bytes changes as long as pattern ^ i is not zero. That holds for the patterns
    // in use, which all have a bit above 63: with 0x5A and i = 1, a byte of 0 becomes 0x5B.
    for (int i = 0; i < 64; ++i)
        ram[i] = char(pattern ^ i ^ ram[i]);
    // This constructor copies the bytes, so the caller can compare them after the core and its
    // memory are gone.
    return QByteArray(ram, size);
}

} // namespace

// One server is started for the whole class, while each test builds devices with a home folder of
// their own. init() resets the server's faults and the settings, but not its saves or its request
// log. Tests therefore clear the log, compare the number of saves before and after, or look for
// their own game's id.
class LaunchCoordinatorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void decidesAsTheTablesSay();
    void cancelLeavesEachCancellableState_data();
    void cancelLeavesEachCancellableState();
    void eachFailureSaysWhatHappenedAndOffersItsWayOut_data();
    void eachFailureSaysWhatHappenedAndOffersItsWayOut();
    void aDiskThatFillsOffersToFreeSpace_data();
    void aDiskThatFillsOffersToFreeSpace();
    void aPartnerGoneAtAnyStepEndsTheRunAndKeepsTheFiles_data();
    void aPartnerGoneAtAnyStepEndsTheRunAndKeepsTheFiles();
    void aPartnerGoneWhileTheSessionEndsKeepsAndUploadsTheSave_data();
    void aPartnerGoneWhileTheSessionEndsKeepsAndUploadsTheSave();
    void aHostMayDeleteTheCoordinatorOnceARunSettles_data();
    void aHostMayDeleteTheCoordinatorOnceARunSettles();
    void aHostMayDeleteTheCoordinatorAtAnyStep_data();
    void aHostMayDeleteTheCoordinatorAtAnyStep();
    void aHostMayDeleteTheCoordinatorFromEachOfItsReports();
    void aHostMayDeleteFromTheBatterySaveReportsAsTheGameStarts_data();
    void aHostMayDeleteFromTheBatterySaveReportsAsTheGameStarts();
    void aViewDestroyedMidGameKeepsWhatTheGameWroteSinceTheAutosave();
    void aCoordinatorDeletedMidGameWritesTheSaveAndQueuesItsUpload();
    void endingDuringADownloadWritesNoOtherGamesSave();
    void aStalePullStartsNothing();
    void anUnansweredConflictKeepsTheLocalSaveAndAsksAgain();
    void aSaveThatCouldNotBeRestoredIsKeptAndTheSessionWrittenBesideIt();
    void aSaveLongerThanTheRamIsKeptWholeAndAFailedWriteIsReported();
    void serverNamesCannotLeadSavesOutOfTheirFolder();
    void refusesCoreNamesOutsideTheCatalogue();
    void anEvictedGameIsDownloadedAgain();
    void queuesJobsOncePerGame();
    void ps2GamesKeepTheirOwnCards();
    void aHostMayDeleteTheCoordinatorAsTheViewDropsACoreThatCouldNotOpenTheGame();
    void suspendAndQuitQueueTheSaveWithoutEndingItEarly();
    void aHostMayDeleteTheCoordinatorWhenTheSuspendedGamesSaveIsWritten();
    void aPulledBundleTheCoreCannotSeeIsNoRestore();
    void savesThatCouldNotBePackedAreNeitherUploadedNorLost();
    void aBundleWithNoSavesBehindItIsPutAsideNotDeleted();
    void cardsAPullTookOutliveAStartThatFailed();
    void liveCardsNoMarkerNamesAreFiledUnderNoGame_data();
    void liveCardsNoMarkerNamesAreFiledUnderNoGame();
    void aPullKilledBeforeItsRestoreKeepsTheOtherDevicesCards_data();
    void aPullKilledBeforeItsRestoreKeepsTheOtherDevicesCards();
    void thePlayerIsToldWhereAnUnrestoredSessionWent();
    void aDiskFullAtTheRestoreStopsTheStartAndKeepsTheCloudCards();
    void aDiskFullAtTheCardsAsksForSpace_data();
    void aDiskFullAtTheCardsAsksForSpace();
    void aHostileRestoreRecordStopsNoSessionReachingTheServer_data();
    void aHostileRestoreRecordStopsNoSessionReachingTheServer();

private:
    qint64 idOf(const QString &name) const;
    std::unique_ptr<RommStandIn> m_server;
    // Source of the server's library: the subfolder gives the platform and the file name is what
    // idOf() searches for. It is filled before setGamesFolder() is called.
    QTemporaryDir m_games;
};

void LaunchCoordinatorTest::initTestCase()
{
    // These names decide where a default QSettings keeps its values. They must be set before
    // init() runs, because init() clears that store and would otherwise clear another one.
    QCoreApplication::setOrganizationName(u"ZarvoTest"_s);
    QCoreApplication::setApplicationName(u"LaunchCoordinator"_s);
    m_server = std::make_unique<RommStandIn>();
    QVERIFY(m_server->listen());
    for (const QString &folder : {u"gb"_s, u"nes"_s, u"vectrex"_s, u"ps2"_s})
        QDir().mkpath(m_games.filePath(folder));
    QVERIFY(QFile::copy(gamePath(u"pattern.gbc"_s), m_games.filePath(u"gb/pattern.gbc"_s)));
    QVERIFY(QFile::copy(gamePath(u"demo.nes"_s), m_games.filePath(u"nes/demo.nes"_s)));
    // The archive holds the bytes of pattern.gbc under an inner name of its own. Launching it
    // takes the run through ExtractingRom, which the plain files skip, and still ends with a game
    // gambatte can play.
    writeFile(
        m_games.filePath(u"gb/zipped.zip"_s),
        RommStandIn::storedZip({{u"zipped.gbc"_s, contentOf(gamePath(u"pattern.gbc"_s))}}, 0));
    // Filler is enough for these three. mine.vec is there to find no core, and the PS2 images are
    // opened by the small core that installPs2Core() puts in place. Each image has its own bytes,
    // so the two do not pass for the same file.
    writeFile(m_games.filePath(u"vectrex/mine.vec"_s), QByteArray(1024, 'v'));
    writeFile(m_games.filePath(u"ps2/alpha.iso"_s), QByteArray(2048, 'a'));
    writeFile(m_games.filePath(u"ps2/beta.iso"_s), QByteArray(2048, 'b'));
    QVERIFY(m_server->setGamesFolder(m_games.path()));
    // gambatte is on the devices already; it is served for the tests that delete it first, so that
    // their run has to pass through DownloadingCore.
    QVERIFY(serveCores(*m_server, {u"gambatte"_s}));
    m_server->addAsset(u"/assets/system/Gambatte.zip"_s,
                       RommStandIn::storedZip({{u"gambatte/palettes.txt"_s, "palette"}}, 0));
    // A reply that is no game.
    m_server->addRoute([](const RommStandIn::Request &r) -> std::optional<RommStandIn::Response> {
        // The answer is well-formed JSON that lacks an id, a platform and a file name, so the
        // look-up succeeds as a request and fails as a game. Returning nullopt leaves every other
        // path to the server's usual handling.
        if (r.path != "/api/roms/777"_L1)
            return std::nullopt;
        return RommStandIn::Response::json(QJsonObject{{u"name"_s, u"nothing"_s}});
    });
}

void LaunchCoordinatorTest::init()
{
    // Faults outlive the test that added them unless they are cleared here; a 30 second delay left
    // over would stall the next row. The settings are cleared first and the address written after,
    // as the other order would wipe it. The address sends core downloads to the local server.
    m_server->clearFaults();
    QSettings settings;
    settings.clear();
    settings.setValue(u"Downloads/BuildbotUrl"_s, m_server->url().toString());
}

qint64 LaunchCoordinatorTest::idOf(const QString &fsName) const
{
    for (const RommStandIn::Rom &rom : m_server->roms())
        if (rom.fsName == fsName)
            return rom.id;
    // Negative ids belong to games sideloaded on a device, as the row with -42 shows. A name the
    // server does not list thus gives an id that cannot hit one of its games by accident.
    return -100;
}

void LaunchCoordinatorTest::decidesAsTheTablesSay()
{
    using C = LaunchCoordinator;
    // A negative id is resolved on the device whatever the other two arguments are here. For a
    // server id such as 3 it takes false and then true: (true, true) and (false, false) both go to
    // the server.
    QVERIFY(C::shouldResolveLocally(-5, true, false));
    QVERIFY(C::shouldResolveLocally(3, false, true));
    QVERIFY(!C::shouldResolveLocally(3, true, true));
    QVERIFY(!C::shouldResolveLocally(3, false, false));
    // A game held on the device starts after any failed look-up, a rejected session included.
    QVERIFY(C::shouldStartFromDeviceAfterLookupFailure(true, 401));
    QVERIFY(!C::shouldStartFromDeviceAfterLookupFailure(false, 0));
    // The last two rows differ in the third argument alone: with false the missing files are
    // fetched, with true the same situation fails. The first argument softens that failure to a
    // warning, and the second lets the run proceed.
    QCOMPARE(C::decideSystemFiles(false, true, true), C::SystemFilesProceed);
    QCOMPARE(C::decideSystemFiles(true, false, true), C::SystemFilesWarn);
    QCOMPARE(C::decideSystemFiles(false, false, true), C::SystemFilesFail);
    QCOMPARE(C::decideSystemFiles(false, false, false), C::SystemFilesFetch);
    // Two rows end in Proceed with the second argument false and the first false, whatever the
    // third is. Setting the second and third turns that into Fail, and setting the first as well
    // as either of the others gives a warning instead.
    QCOMPARE(C::decideFirmware(false, false, false), C::FirmwareProceed);
    QCOMPARE(C::decideFirmware(true, true, false), C::FirmwareWarn);
    QCOMPARE(C::decideFirmware(true, false, true), C::FirmwareWarn);
    QCOMPARE(C::decideFirmware(false, true, true), C::FirmwareFail);
    QCOMPARE(C::decideFirmware(false, false, true), C::FirmwareProceed);
    // The cached copy wins even when the device holds the game too. With neither copy the sign of
    // the id decides: 4 can be downloaded, while -2 was never on the server and is missing.
    QCOMPARE(C::decideContentSource(-2, true, true), C::ContentFromCache);
    QCOMPARE(C::decideContentSource(4, false, true), C::ContentOnDevice);
    QCOMPARE(C::decideContentSource(-2, false, false), C::ContentMissing);
    QCOMPARE(C::decideContentSource(4, false, false), C::ContentDownload);
    QVERIFY(C::canCheckpointMidSession(true, false));
    QVERIFY(!C::canCheckpointMidSession(true, true));
    QVERIFY(!C::canCheckpointMidSession(false, false));
}

void LaunchCoordinatorTest::cancelLeavesEachCancellableState_data()
{
    QTest::addColumn<QString>("game");
    // Requests under this prefix get no answer for 30 seconds, which keeps the run in the wanted
    // state until the test cancels it. %1 becomes the game's id; a path without it passes through
    // arg() unchanged, and an empty one adds no fault.
    QTest::addColumn<QString>("heldPath");
    QTest::addColumn<bool>("withoutCore");
    QTest::addColumn<bool>("withDataFiles"); // gambatte needs data files, served at heldPath
    QTest::addColumn<bool>("atOnce");        // cancelled the moment the state is entered
    QTest::addColumn<int>("state");
    QTest::newRow("looking up") << "pattern.gbc"
                                << "/api/roms/" << false << false << false
                                << int(LaunchCoordinator::ResolvingRom);
    QTest::newRow("downloading the core")
        << "pattern.gbc"
        << "/nightly/" << true << false << false << int(LaunchCoordinator::DownloadingCore);
    QTest::newRow("downloading data files")
        << "pattern.gbc"
        << "/assets/system/Gambatte.zip" << false << true << false
        << int(LaunchCoordinator::DownloadingSystemFiles);
    // The core's optional boot ROMs are asked of the server's platform list.
    QTest::newRow("checking BIOS files")
        << "pattern.gbc"
        << "/api/platforms" << false << false << false << int(LaunchCoordinator::CheckingFirmware);
    QTest::newRow("downloading the game") << "pattern.gbc"
                                          << "/api/roms/%1/content" << false << false << false
                                          << int(LaunchCoordinator::DownloadingRom);
    // Unpacking runs inside one turn of the event loop: the cancel comes from its progress.
    QTest::newRow("unpacking the game")
        << "zipped.zip"
        << "" << false << false << true << int(LaunchCoordinator::ExtractingRom);
}

void LaunchCoordinatorTest::cancelLeavesEachCancellableState()
{
    QFETCH(QString, game);
    QFETCH(QString, heldPath);
    QFETCH(bool, withoutCore);
    QFETCH(bool, withDataFiles);
    QFETCH(bool, atOnce);
    QFETCH(int, state);
    Device device(*m_server);
    if (withoutCore) {
        // The file is removed before the refresh, so that the downloader looks at the folder again
        // and finds gambatte gone. The run then has to enter DownloadingCore.
        QFile::remove(device.downloader.coresDirectory() + u"/gambatte_libretro.so"_s);
        device.downloader.refreshDownloadedCores();
    }
    // The same string does two jobs in this row: it names the archive the data files are fetched
    // from, and below it is the prefix whose answer is held back.
    if (withDataFiles)
        device.downloader.setSystemFilesUrlOverride(u"gambatte"_s,
                                                    m_server->url().toString() + heldPath);
    const qint64 id = idOf(game);
    if (!heldPath.isEmpty())
        m_server->addFault({.pathPrefix = heldPath.arg(id), .delayMs = 30000});

    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    // A cancelled download ends in neither of the cache's answers.
    QSignalSpy cached(&device.cache, &RomCache::ready);
    QSignalSpy notCached(&device.cache, &RomCache::failed);
    bool cancelledInside = false;
    if (atOnce)
        connect(&device.coordinator, &LaunchCoordinator::stateChanged, this, [&] {
            if (int(device.coordinator.state()) != state || cancelledInside)
                return;
            // Set before cancel(), because cancelling changes the state and sends stateChanged
            // again from inside this very handler.
            cancelledInside = true;
            QVERIFY(device.coordinator.isCancellable());
            device.coordinator.cancel();
        });
    QVERIFY(device.coordinator.launch(id));
    if (atOnce) {
        QTRY_VERIFY(cancelledInside);
    } else {
        QTRY_COMPARE(int(device.coordinator.state()), state);
        QVERIFY(device.coordinator.isCancellable());
        device.coordinator.cancel();
    }
    // In the rows with a held path no turn of the event loop lies between cancel() and these
    // checks. Cancelling has to reach Idle and reset the progress within the call, with -1 as the
    // byte count when there is none to show.
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::Idle);
    QCOMPARE(device.coordinator.progress(), 0.0);
    QCOMPARE(device.coordinator.bytesReceived(), -1);
    m_server->clearFaults();
    // The pause gives anything the dropped run left pending a chance to show itself. A late answer
    // must not wake the coordinator or the cache, and a half-finished download or unpacking must
    // not count as a cached game.
    QTest::qWait(300);
    QVERIFY(failed.isEmpty());
    QVERIFY(ready.isEmpty());
    QVERIFY(cached.isEmpty());
    QVERIFY(notCached.isEmpty());
    QVERIFY(!device.cache.contains(id));
}

void LaunchCoordinatorTest::eachFailureSaysWhatHappenedAndOffersItsWayOut_data()
{
    QTest::addColumn<QString>("game");      // fs name, or a number for an id
    QTest::addColumn<QString>("faultPath"); // %1 is the id
    // 0 goes with an empty path: no fault is added then, and the failure comes from the game
    // itself, by its id, its reply or its platform.
    QTest::addColumn<int>("faultStatus");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("action");
    QTest::newRow("rejected session")
        << "pattern.gbc"
        << "/api/roms/%1" << 401 << "Sign-in required" << int(LaunchCoordinator::SignIn);
    QTest::newRow("no such game") << "999"
                                  << "" << 0 << "Game not found"
                                  << int(LaunchCoordinator::NoAction);
    QTest::newRow("server trouble")
        << "pattern.gbc"
        << "/api/roms/%1" << 500 << "Could not reach RomM" << int(LaunchCoordinator::Retry);
    QTest::newRow("unreadable reply")
        << "777"
        << "" << 0 << "Unreadable response" << int(LaunchCoordinator::Retry);
    QTest::newRow("no core for the platform")
        << "mine.vec"
        << "" << 0 << "No emulator for vectrex" << int(LaunchCoordinator::ChooseCore);
    QTest::newRow("core download failed")
        << "pattern.gbc"
        << "/nightly/" << 404 << "Could not download the core" << int(LaunchCoordinator::Retry);
    QTest::newRow("game download failed")
        << "demo.nes"
        << "/api/roms/%1/content" << 500 << "Could not download the game"
        << int(LaunchCoordinator::Retry);
    QTest::newRow("sideloaded game not here")
        << "-42"
        << "" << 0 << "Game not found" << int(LaunchCoordinator::NoAction);
}

void LaunchCoordinatorTest::eachFailureSaysWhatHappenedAndOffersItsWayOut()
{
    QFETCH(QString, game);
    QFETCH(QString, faultPath);
    QFETCH(int, faultStatus);
    QFETCH(QString, title);
    QFETCH(int, action);
    Device device(*m_server);
    // The fault's path also tells the setup what to do: a fault under /nightly is met if the core
    // has to be downloaded, so the installed one is taken away first.
    if (faultPath.startsWith("/nightly"_L1)) {
        QFile::remove(device.downloader.coresDirectory() + u"/gambatte_libretro.so"_s);
        device.downloader.refreshDownloadedCores();
    }
    // toLongLong() clears the flag for a name such as "demo.nes", which is then looked up. "999",
    // "777" and "-42" are taken as ids as they stand.
    bool isNumber = false;
    const qint64 number = game.toLongLong(&isNumber);
    const qint64 id = isNumber ? number : idOf(game);
    if (!faultPath.isEmpty())
        m_server->addFault({.pathPrefix = faultPath.arg(id), .status = faultStatus});

    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
    QVERIFY(device.coordinator.launch(id));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    // A host may listen to the signal or read the properties, so both must agree. Argument 0 is
    // the title and argument 2 the action; the title is also the status text while the coordinator
    // stays in Failed.
    QCOMPARE(failed.first().at(0).toString(), title);
    QCOMPARE(int(failed.first().at(2).value<Action>()), action);
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::Failed);
    QCOMPARE(device.coordinator.statusText(), title);
    QCOMPARE(device.coordinator.errorTitle(), title);
    QVERIFY(!device.coordinator.errorDetail().isEmpty());
    QVERIFY(!device.coordinator.isCancellable());

    // Nothing configured: refused at once.
    LaunchCoordinator bare;
    QSignalSpy bareFailed(&bare, &LaunchCoordinator::failed);
    QVERIFY(!bare.launch(id));
    // The refusal is reported before launch() returns false: no event loop runs between the call
    // and this check, so first() relies on the signal having been sent already.
    QCOMPARE(bareFailed.first().at(0).toString(), u"Launcher not configured"_s);
}

void LaunchCoordinatorTest::aDiskThatFillsOffersToFreeSpace_data()
{
    QTest::addColumn<QString>("game");
    QTest::addColumn<bool>("withoutCore");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail"); ///< how it begins
    QTest::newRow("the game") << u"demo.nes"_s << false << u"Could not download the game"_s
                              << u"Not enough disk space"_s;
    QTest::newRow("the core") << u"pattern.gbc"_s << true << u"Could not download the core"_s
                              << u"Fetching gambatte from the libretro buildbot failed: could "
                                 "not store the downloaded core: not enough disk space"_s;
}

void LaunchCoordinatorTest::aDiskThatFillsOffersToFreeSpace()
{
    QFETCH(QString, game);
    QFETCH(bool, withoutCore);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    Device device(*m_server);
    if (withoutCore) {
        QFile::remove(device.downloader.coresDirectory() + u"/gambatte_libretro.so"_s);
        device.downloader.refreshDownloadedCores();
    }
    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
    {
        // Smaller than the game and the core: their downloads fill the disk part of the way.
        const FullDisk full(4096);
        // The limit lasts until the failure has been reported and ends with the block, before the
        // messages are compared. 4096 bytes let a download begin and stop it later, so the error
        // arises while writing and not while opening the file.
        QVERIFY(device.coordinator.launch(idOf(game)));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    }
    QCOMPARE(failed.first().at(0).toString(), title);
    // Trying again would only fill the same disk: the way out is to free space.
    QCOMPARE(device.coordinator.failureAction(), LaunchCoordinator::ManageCache);
    const QString said = device.coordinator.errorDetail();
    QVERIFY2(said.startsWith(detail), qPrintable(said));
    // The detail has to carry the system's own reason too. The limited disk shows up as EFBIG,
    // "file too large", and not as ENOSPC, yet the coordinator must read it as a lack of space and
    // offer ManageCache in place of Retry.
    QVERIFY2(said.contains(QString::fromLocal8Bit(strerror(EFBIG))), qPrintable(said));
}

void LaunchCoordinatorTest::aPartnerGoneAtAnyStepEndsTheRunAndKeepsTheFiles_data()
{
    QTest::addColumn<QString>("partner");
    QTest::addColumn<int>("state");
    // Ten states times seven partners give 70 rows. The partner's name is more than a label:
    // byValue() picks the object to destroy by it, and the error detail of a failed run has to
    // contain it.
    for (const auto &[state, name] : launchStates) {
        for (const char *partner : {"client", "cache", "coreResolver", "coreDownloader", "gameView",
                                    "sramManager", "saveSync"})
            QTest::addRow("%s, %s", partner, name) << QString::fromLatin1(partner) << int(state);
    }
}

void LaunchCoordinatorTest::aPartnerGoneAtAnyStepEndsTheRunAndKeepsTheFiles()
{
    QFETCH(QString, partner);
    QFETCH(int, state);
    // The run passes every step: the core is installed, its data files and the game are
    // downloaded, the game is unpacked and the cloud save is asked for.
    Device device(*m_server);
    QFile::remove(device.downloader.coresDirectory() + u"/gambatte_libretro.so"_s);
    device.downloader.refreshDownloadedCores();
    device.downloader.setSystemFilesUrlOverride(
        u"gambatte"_s, m_server->url().toString() + u"/assets/system/Gambatte.zip"_s);
    const qint64 id = idOf(u"zipped.zip"_s);

    // A view the host made for this run and deletes itself.
    QQmlComponent component(&device.engine);
    component.setData("import Zarvo\nGameView { anchors.fill: parent }", QUrl());
    // QPointer turns null when the view is destroyed by anyone. The guard further down can
    // therefore delete it without knowing whether the run's own step already has.
    QPointer<GameView> ownView = qobject_cast<GameView *>(component.create());
    QVERIFY2(ownView, qPrintable(component.errorString()));
    ownView->setParentItem(device.window->contentItem());
    // Both holders of a view are moved to the new one. If the battery save's manager kept the
    // device's own view, deleting this one would not take the game's view away from the whole run.
    device.coordinator.setGameView(ownView);
    device.sram.setGameView(ownView);

    // The device keeps its parts by value: the one that goes ends where it stands, and a blank
    // one takes its place only for the device's own end.
    const auto byValue = [&](auto &&apply) {
        if (partner == "client"_L1)
            apply(device.client);
        else if (partner == "cache"_L1)
            apply(device.cache);
        else if (partner == "coreResolver"_L1)
            apply(device.resolver);
        else if (partner == "coreDownloader"_L1)
            apply(device.downloader);
        else if (partner == "sramManager"_L1)
            apply(device.sram);
        else if (partner == "saveSync"_L1)
            apply(device.sync);
    };
    const auto destroy = [&] {
        // The view is missing from byValue() because it lives on the heap and goes by delete. The
        // others are members of Device, so destroy_at() ends the object and leaves its storage in
        // place.
        if (partner == "gameView"_L1)
            delete ownView;
        else
            byValue([](auto &part) { std::destroy_at(&part); });
    };
    // Device's destructor will destroy each member whatever happened here. A new, blank object has
    // to stand in the storage by then, or the same object would be destroyed twice.
    const auto rebuild = [&] { byValue([](auto &part) { std::construct_at(&part); }); };

    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
    QSignalSpy ended(&device.coordinator, &LaunchCoordinator::sessionEnded);
    bool destroyed = false;
    // Runs on every way out, a failed QVERIFY included. It is declared after the device and so
    // acts before the device is destroyed, which is when the blank object is needed.
    const auto rebuildAtTheEnd = qScopeGuard([&] {
        if (destroyed)
            rebuild();
        delete ownView;
    });
    connect(&device.coordinator, &LaunchCoordinator::stateChanged, this, [&] {
        if (int(device.coordinator.state()) != state || destroyed)
            return;
        // Marked first, because losing the partner can move the coordinator to Failed or Idle and
        // bring the run back here. The partner goes from inside the coordinator's own signal, so
        // this tests the code that continues after the emit.
        destroyed = true;
        destroy();
    });
    QVERIFY(device.coordinator.launch(id));
    QTRY_VERIFY_WITH_TIMEOUT(destroyed, 20000);
    const auto settled = [&] {
        const State now = device.coordinator.state();
        return now == State::Failed || now == State::Idle || now == State::Running;
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 20000);
    // The battery save's manager and the sync are optional: when one goes during DownloadingRom,
    // say, the run still reaches Running. The sync matters in one state, SyncingSave, where the
    // run waits for its answer; there its loss must fail the run and name "saveSync". The other
    // five end the run in each state before Running.
    const bool required = partner != "sramManager"_L1 && partner != "saveSync"_L1;
    if (state == int(State::Running)) {
        // The session goes on without a part it no longer needs, and ends without its view.
        if (partner == "gameView"_L1)
            QCOMPARE(ended.size(), 1);
        else
            device.coordinator.endSession();
        QCOMPARE(device.coordinator.state(), State::Idle);
    } else if (required || (partner == "saveSync"_L1 && state == int(State::SyncingSave))) {
        QCOMPARE(device.coordinator.state(), State::Failed);
        QCOMPARE(failed.size(), 1);
        QVERIFY2(device.coordinator.errorDetail().contains(partner),
                 qPrintable(device.coordinator.errorDetail()));
    } else {
        // An optional part is read as absent, and the game still starts.
        QCOMPARE(device.coordinator.state(), State::Running);
        device.coordinator.endSession();
        QCOMPARE(device.coordinator.state(), State::Idle);
    }
    // A second failure, or a late answer to a request of the dead run, would come in this pause.
    // One report at most is allowed for the whole run.
    QTest::qWait(200);
    QVERIFY(failed.size() <= 1);

    // Nothing half-written is left behind.
    QDirIterator files(device.home.path(), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        QVERIFY2(!file.endsWith(".part"_L1), qPrintable(file));
    }
    // With the cache as the partner that object is dead until the guard rebuilds it and must not
    // be asked. In the other rows a game the cache lists has to have bytes behind it.
    if (partner != "cache"_L1 && device.cache.contains(id))
        QVERIFY(QFileInfo(device.cache.cachedPathFor(id)).size() > 0);
}

void LaunchCoordinatorTest::aPartnerGoneWhileTheSessionEndsKeepsAndUploadsTheSave_data()
{
    QTest::addColumn<QString>("moment");
    QTest::newRow("the view, when it stops running") << u"stopped"_s;
    QTest::newRow("the view, when its game is unloaded") << u"unloaded"_s;
    QTest::newRow("the battery save's manager, when it has written") << u"flushed"_s;
    QTest::newRow("the coordinator, when the view stops running") << u"coordinator stopped"_s;
    QTest::newRow("the coordinator, when the game is unloaded") << u"coordinator unloaded"_s;
}

// A host tears down what it no longer needs as soon as the session's end tells it so.
void LaunchCoordinatorTest::aPartnerGoneWhileTheSessionEndsKeepsAndUploadsTheSave()
{
    QFETCH(QString, moment);
    Device device(*m_server);
    const qint64 gb = idOf(u"pattern.gbc"_s);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QVERIFY(device.coordinator.launch(gb));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
    const QString save = device.savesDir() + u"/gb/pattern.srm"_s;
    // With the file removed, its presence at the end proves that ending the session wrote it.
    // Clearing the log leaves this ending's upload as the one that can be counted.
    QFile::remove(save);
    m_server->clearRequests();
    // The game changed its save since it started, so the end has one to upload.
    const LibretroSymbols *core = device.view->coreLoader()->symbols();
    auto *ram = static_cast<char *>(core->retro_get_memory_data(RETRO_MEMORY_SAVE_RAM));
    QVERIFY(ram && core->retro_get_memory_size(RETRO_MEMORY_SAVE_RAM) > 0);
    ++ram[0];

    // The part goes at the first such report; the view's own end reports again. A coordinator
    // deleted there must not end the session a second time.
    QPointer<GameView> view = device.view;
    const bool coordinatorGoes = moment.startsWith("coordinator"_L1);
    bool gone = false;
    // Covers the manager only: a destroyed view is on the heap and needs no replacement, and the
    // coordinator is rebuilt further down, where its state is still to be read.
    const auto rebuild = qScopeGuard([&] {
        if (gone && moment == "flushed"_L1)
            std::construct_at(&device.sram);
    });
    const auto takeAway = [&] {
        if (coordinatorGoes)
            std::destroy_at(&device.coordinator);
        else
            delete view;
    };
    if (moment.endsWith("stopped"_L1)) {
        connect(view, &GameView::runningChanged, this, [&] {
            // The order of the conditions matters: a report with the game still running must not
            // use up the flag. std::exchange sets it and returns the old value, so the report sent
            // by the view's own destruction finds it set and does nothing.
            if (!view->isRunning() && !std::exchange(gone, true))
                takeAway();
        });
    } else if (moment.endsWith("unloaded"_L1)) {
        connect(view, &GameView::gameLoadedChanged, this, [&] {
            if (!view->isGameLoaded() && !std::exchange(gone, true))
                takeAway();
        });
    } else {
        connect(&device.sram, &SramManager::flushed, this, [&] {
            if (!std::exchange(gone, true))
                std::destroy_at(&device.sram);
        });
    }
    QSignalSpy ended(&device.coordinator, &LaunchCoordinator::sessionEnded);
    QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
    device.coordinator.endSession();
    QVERIFY(gone);
    // The device keeps it by value; a blank one stands in for the device's own end.
    if (coordinatorGoes)
        std::construct_at(&device.coordinator);
    // A coordinator that is being deleted sends no sessionEnded, so those two rows expect none,
    // and the state read below is that of the blank one. With the view or the manager gone the end
    // is reported once.
    QCOMPARE(ended.size(), coordinatorGoes ? 0 : 1);
    QCOMPARE(device.coordinator.state(), State::Idle);
    QVERIFY(QFileInfo(save).size() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
    QCOMPARE(pushed.size(), 1);
    QVERIFY(pushed.first().first().toBool());
    // One request that is not a GET means one upload. Both the report of the session's end and the
    // destruction of a part could each start one, and two would leave two copies of the same save
    // on the server.
    QCOMPARE(std::ranges::count_if(m_server->requests(),
                                   [](const RommStandIn::Request &r) {
                                       return r.method != "GET"
                                           && r.path.startsWith("/api/saves"_L1);
                                   }),
             1);
    // Counted again after the upload, since a second end could arrive while the event loop ran.
    // The list of pending uploads must no longer name the save, or it would be sent again later.
    QCOMPARE(ended.size(), coordinatorGoes ? 0 : 1);
    QVERIFY(!QString::fromUtf8(contentOf(device.savesDir() + u"/pending_pushes.json"_s))
                 .contains(save));
}

void LaunchCoordinatorTest::aHostMayDeleteTheCoordinatorOnceARunSettles_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("the run fails") << u"fails"_s;
    QTest::newRow("the run is cancelled") << u"cancelled"_s;
    QTest::newRow("the session ends") << u"ends"_s;
    QTest::newRow("the download is done") << u"downloaded"_s;
}

// A host that made a launcher for one game deletes it as soon as it says it is idle or failed.
void LaunchCoordinatorTest::aHostMayDeleteTheCoordinatorOnceARunSettles()
{
    QFETCH(QString, end);
    Device device(*m_server);
    const qint64 gb = idOf(u"pattern.gbc"_s);
    // The answer is held back so that the run is still in DownloadingRom when the posted cancel
    // arrives. Without the delay a small game could finish first and the row would test another
    // ending.
    if (end == "cancelled"_L1)
        m_server->addFault({.pathPrefix = u"/api/roms/%1/content"_s.arg(gb), .delayMs = 30000});
    auto *coordinator = new LaunchCoordinator;
    const QPointer<LaunchCoordinator> alive(coordinator);
    coordinator->setClient(&device.client);
    coordinator->setCache(&device.cache);
    coordinator->setCoreResolver(&device.resolver);
    coordinator->setCoreDownloader(&device.downloader);
    coordinator->setGameView(device.view);
    coordinator->setSramManager(&device.sram);
    coordinator->setSaveSync(&device.sync);
    connect(coordinator, &LaunchCoordinator::stateChanged, this, [&] {
        switch (alive->state()) {
        case State::DownloadingRom:
            // Posted with a zero timer, so cancel() and endSession() below run after the
            // coordinator has finished changing its state. `alive` is the context object: if it is
            // gone by then, Qt drops the call.
            if (end == "cancelled"_L1)
                QTimer::singleShot(0, alive, &LaunchCoordinator::cancel);
            break;
        case State::Running:
            QTimer::singleShot(0, alive, &LaunchCoordinator::endSession);
            break;
        case State::Idle:
        case State::Failed:
            // Deleted inside its own stateChanged. Whatever the coordinator does after the emit,
            // on the way out through all its callers, must not touch its members again.
            delete alive;
            break;
        default:
            break;
        }
    });
    QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
    // A prefetch goes back to Idle when the file is there, which is the ending this row needs; the
    // other rows launch. 999999 is an id the server does not have, so that run fails at the
    // look-up.
    if (end == "downloaded"_L1)
        QVERIFY(coordinator->prefetch(gb));
    else
        QVERIFY(coordinator->launch(end == "fails"_L1 ? 999999 : gb));
    QTRY_VERIFY_WITH_TIMEOUT(!alive, 20000);
    if (end == "ends"_L1) {
        // The session's save still goes up.
        QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
    }
    // Holds for all four endings: failed and cancelled runs never loaded a game, nor did the
    // prefetch, and the finished session must have unloaded its own.
    QCOMPARE(device.view->isGameLoaded(), false);
}

void LaunchCoordinatorTest::aHostMayDeleteTheCoordinatorAtAnyStep_data()
{
    QTest::addColumn<QString>("game");
    QTest::addColumn<bool>("prefetch");
    QTest::addColumn<QString>("report");
    // -1 accepts whatever state the run is in when the report comes.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("trickled"); // a path whose answer comes slowly, so a step is midway
    for (const auto &[state, name] : launchStates)
        QTest::addRow("state, %s", name)
            << u"zipped.zip"_s << false << u"state"_s << int(state) << QString();
    QTest::newRow("progress, midway through the core")
        << u"zipped.zip"_s << false << u"progress"_s << int(State::DownloadingCore)
        << u"/nightly/"_s;
    QTest::newRow("progress, midway through the game")
        << u"zipped.zip"_s << false << u"progress"_s << int(State::DownloadingRom)
        << u"/api/roms/%1/content"_s;
    QTest::newRow("name, once looked up")
        << u"zipped.zip"_s << false << u"name"_s << -1 << QString();
    // No core plays this game, which a download only warns of.
    QTest::newRow("warning, no core for the game")
        << u"mine.vec"_s << true << u"warning"_s << -1 << QString();
    // The view reports the game the run put in it before the run has reached Running.
    QTest::newRow("view, game loaded")
        << u"zipped.zip"_s << false << u"view loaded"_s << int(State::StartingCore) << QString();
    QTest::newRow("view, game set running")
        << u"zipped.zip"_s << false << u"view running"_s << int(State::StartingCore) << QString();
}

// A host that made a launcher for one game may delete it from whatever the run reports.
void LaunchCoordinatorTest::aHostMayDeleteTheCoordinatorAtAnyStep()
{
    QFETCH(QString, game);
    QFETCH(bool, prefetch);
    QFETCH(QString, report);
    QFETCH(int, state);
    QFETCH(QString, trickled);
    // The run passes every step: the core is installed, its data files and the game are
    // downloaded, the game is unpacked and the cloud save is asked for.
    Device device(*m_server);
    QFile::remove(device.downloader.coresDirectory() + u"/gambatte_libretro.so"_s);
    device.downloader.refreshDownloadedCores();
    device.downloader.setSystemFilesUrlOverride(
        u"gambatte"_s, m_server->url().toString() + u"/assets/system/Gambatte.zip"_s);
    const qint64 id = idOf(game);
    if (!trickled.isEmpty())
        m_server->addFault({.pathPrefix = trickled.arg(id), .trickleMs = 150});

    auto *coordinator = new LaunchCoordinator;
    const QPointer<LaunchCoordinator> alive(coordinator);
    // For the ways out where the deletion did not happen, such as a time-out. Deleting a null
    // QPointer does nothing, so it does no harm after deleteIf().
    const auto cleanUp = qScopeGuard([&] { delete alive; });
    coordinator->setClient(&device.client);
    coordinator->setCache(&device.cache);
    coordinator->setCoreResolver(&device.resolver);
    coordinator->setCoreDownloader(&device.downloader);
    coordinator->setGameView(device.view);
    coordinator->setSramManager(&device.sram);
    coordinator->setSaveSync(&device.sync);
    coordinator->setLocalLibrary(&device.library);
    bool deleted = false;
    const auto deleteIf = [&](const QString &heard) {
        // `deleted` is asked before `alive`, and both before the state is read: the view's signals
        // are still connected after the coordinator is gone and call in here again.
        if (deleted || !alive || heard != report)
            return;
        if (state >= 0 && int(alive->state()) != state)
            return;
        // Reports without a measurable amount are passed over, so the deletion falls midway
        // through a transfer. The slowed answer of these rows leaves time for such a report.
        if (report == "progress"_L1 && alive->isIndeterminate())
            return;
        // A change to an empty name is not the look-up's result, so it waits for one that carries
        // a name.
        if (report == "name"_L1 && alive->romName().isEmpty())
            return;
        deleted = true;
        delete alive;
    };
    connect(coordinator, &LaunchCoordinator::stateChanged, this, [&] { deleteIf(u"state"_s); });
    connect(coordinator, &LaunchCoordinator::progressChanged, this,
            [&] { deleteIf(u"progress"_s); });
    connect(coordinator, &LaunchCoordinator::romNameChanged, this, [&] { deleteIf(u"name"_s); });
    connect(coordinator, &LaunchCoordinator::warning, this, [&] { deleteIf(u"warning"_s); });
    connect(device.view, &GameView::gameLoadedChanged, this, [&] {
        // The coordinator's destructor unloads the game, which sends the same signal once more.
        // Looking at the new value lets the rising edge through and ignores that second report.
        if (device.view->isGameLoaded())
            deleteIf(u"view loaded"_s);
    });
    connect(device.view, &GameView::runningChanged, this, [&] {
        if (device.view->isRunning())
            deleteIf(u"view running"_s);
    });
    QVERIFY(prefetch ? coordinator->prefetch(id) : coordinator->launch(id));
    QTRY_VERIFY_WITH_TIMEOUT(deleted, 20000);
    QVERIFY(!alive);

    // What the run started stops with it, and leaves nothing half-written but the bytes of a game
    // download, which the cache keeps to resume from.
    QTRY_VERIFY_WITH_TIMEOUT(!device.cache.isBusy() && !device.downloader.isDownloading(), 10000);
    QDirIterator files(device.home.path(), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        QVERIFY2(!file.endsWith(".part"_L1) || file.endsWith(".download.part"_L1),
                 qPrintable(file));
    }
    if (device.cache.contains(id))
        QVERIFY(QFileInfo(device.cache.cachedPathFor(id)).size() > 0);
    // A game that was already running ends with the coordinator, its save written; one it was
    // still starting is unloaded.
    QVERIFY(!device.view->isGameLoaded());
    QVERIFY(!device.view->isRunning());
    device.view->unloadCore();
}

// Every signal a coordinator sends in a whole session, each sending in turn: a host deletes it
// there. The partners are set, a download warns, a look-up fails, and a game that needs its
// core, its data files and the game itself meets a save that differs from the server's, is
// answered, runs and ends. The process lives, nothing is left half-written or loaded, and the
// device's save is never lost.
void LaunchCoordinatorTest::aHostMayDeleteTheCoordinatorFromEachOfItsReports()
{
    const qint64 gb = idOf(u"pattern.gbc"_s);
    const qint64 vec = idOf(u"mine.vec"_s);
    {
        // The server holds a save of the game that no device of the session has synced.
        Device seed(*m_server);
        // This device plays and uploads once, then goes with its folder. What stays is a save on
        // the server that the later devices have no record of, which is half of the conflict each
        // run needs.
        QSignalSpy pushed(&seed.sync, &SaveSync::pushFinished);
        QVERIFY(!playPastTheAutosave(seed, gb, 'C').isEmpty());
        seed.coordinator.endSession();
        QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
    }
    // As long as the core's 8 KiB of RAM, and unlike what the seed uploaded. Each run starts with
    // it on the disk, so each launch of the game meets the same conflict and sends the same kinds
    // of signal.
    const QByteArray local(8192, 'L');

    struct Run
    {
        std::unique_ptr<Device> device;
        // Not owned: a QPointer shows when the coordinator has gone but does not delete it. Each
        // path below deletes it by hand while the device whose parts it points to is still there.
        QPointer<LaunchCoordinator> coordinator;
    };
    const auto newRun = [&] {
        Run run{std::make_unique<Device>(*m_server), new LaunchCoordinator};
        Device &device = *run.device;
        QFile::remove(device.downloader.coresDirectory() + u"/gambatte_libretro.so"_s);
        device.downloader.refreshDownloadedCores();
        device.downloader.setSystemFilesUrlOverride(
            u"gambatte"_s, m_server->url().toString() + u"/assets/system/Gambatte.zip"_s);
        writeFile(device.savesDir() + u"/gb/pattern.srm"_s, local);
        return run;
    };
    // The host answers the question from the event loop, as a dialog would.
    const auto session = [&](Run &run) {
        Device &device = *run.device;
        QPointer<LaunchCoordinator> &c = run.coordinator;
        if (c) {
            connect(c, &LaunchCoordinator::saveConflict, c,
                    [c] { QTimer::singleShot(0, c, [c] { c->resolveSaveConflict(false); }); });
        }
        // The setters are steps of their own because they can send signals as well. Each step that
        // waits also stops waiting when `c` turns null, since a deleted coordinator will not send
        // the signal it is waiting for and the step would run into its time-out.
        const std::function<void()> steps[] = {
            [&] { c->setClient(&device.client); },
            [&] { c->setCache(&device.cache); },
            [&] { c->setCoreResolver(&device.resolver); },
            [&] { c->setCoreDownloader(&device.downloader); },
            [&] { c->setGameView(device.view); },
            [&] { c->setSramManager(&device.sram); },
            [&] { c->setSaveSync(&device.sync); },
            [&] { c->setLocalLibrary(&device.library); },
            [&] {
                // No core plays this game, which a download only warns of.
                QSignalSpy done(c, &LaunchCoordinator::prefetchFinished);
                QVERIFY(c->prefetch(vec));
                QTRY_VERIFY_WITH_TIMEOUT(!c || !done.isEmpty(), 20000);
            },
            [&] {
                QSignalSpy failed(c, &LaunchCoordinator::failed);
                c->launch(999999);
                QTRY_VERIFY_WITH_TIMEOUT(!c || !failed.isEmpty(), 20000);
            },
            [&] {
                QSignalSpy ready(c, &LaunchCoordinator::gameReady);
                QVERIFY(c->launch(gb));
                QTRY_VERIFY_WITH_TIMEOUT(!c || !ready.isEmpty(), 30000);
            },
            [&] { c->endSession(); },
        };
        for (const std::function<void()> &step : steps) {
            // A failed QVERIFY inside a step returns from that lambda alone. Asking
            // currentTestFailed() keeps the remaining steps from running on after it, and a null
            // `c` skips them once the host has deleted the coordinator.
            if (c && !QTest::currentTestFailed())
                step();
        }
    };

    QList<QMetaMethod> sent;
    QList<Report> reports;
    {
        // The first pass deletes nothing. It records what a full session sends, and that list
        // drives the loop below, so a signal added to the coordinator later is tested without a
        // change here.
        Run run = newRun();
        const SignalRecorder recorder(run.coordinator);
        session(run);
        QVERIFY(!QTest::currentTestFailed());
        sent = recorder.sent();
        reports = recorder.reports();
        QCOMPARE(run.coordinator->state(), State::Idle);
        delete run.coordinator.data();
    }
    // Guards the recording itself. If the session stopped reaching one of these, say because the
    // saves no longer differed, the loop would simply not try that report and the test would pass
    // with less covered.
    for (const QMetaMethod &signal : {QMetaMethod::fromSignal(&LaunchCoordinator::warning),
                                      QMetaMethod::fromSignal(&LaunchCoordinator::failed),
                                      QMetaMethod::fromSignal(&LaunchCoordinator::saveConflict),
                                      QMetaMethod::fromSignal(&LaunchCoordinator::gameReady),
                                      QMetaMethod::fromSignal(&LaunchCoordinator::sessionEnded)})
        QVERIFY2(sent.contains(signal), signal.methodSignature().constData());

    for (const Report &report : std::as_const(reports)) {
        const QByteArray name = report.name();
        // Named in the log, for a run that does not come back.
        qInfo("the host deletes the coordinator at %s", name.constData());
        // A fresh device per report, because the run before it may have been cut off anywhere. It
        // starts with the same missing core, the same data files to fetch and the same local save
        // as the recorded run.
        Run run = newRun();
        Device &device = *run.device;
        const QString save = device.savesDir() + u"/gb/pattern.srm"_s;
        bool started = false;
        // Remembers that the game was loaded at some time, even if it is unloaded by the end. From
        // that point on the core may have rewritten the save, which decides the check at the end
        // of the loop.
        connect(device.view, &GameView::gameLoadedChanged, this,
                [&] { started = started || device.view->isGameLoaded(); });
        const ActOnce deletion(run.coordinator, report, [&] { delete run.coordinator.data(); });
        session(run);
        QVERIFY2(!QTest::currentTestFailed(), name.constData());
        // Some signals come as often as timing makes them, so this run may not get as far as the
        // recorded one did. The moment did not occur then: the coordinator is deleted by hand and
        // the report skipped, not counted as a failure.
        if (deletion.sentFewer()) {
            delete run.coordinator.data();
            continue;
        }
        QVERIFY2(deletion.acted(), name.constData());
        QVERIFY2(!run.coordinator, name.constData());

        // What the run started stops with it; the bytes of a game download stay to resume from.
        QTRY_VERIFY_WITH_TIMEOUT(!device.cache.isBusy() && !device.downloader.isDownloading(),
                                 10000);
        QVERIFY2(!device.view->isGameLoaded() && !device.view->isRunning(), name.constData());
        QDirIterator files(device.home.path(), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            QVERIFY2(!file.endsWith(".part"_L1) || file.endsWith(".download.part"_L1),
                     qPrintable(name + ' ' + file));
        }
        // The device's save is the one it had, or what the game wrote over it while it ran.
        if (started)
            QVERIFY2(QFileInfo(save).size() > 0, name.constData());
        else
            QVERIFY2(contentOf(save) == local, name.constData());
        device.view->unloadCore();
    }
}

void LaunchCoordinatorTest::aHostMayDeleteFromTheBatterySaveReportsAsTheGameStarts_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("coordinatorGoes"); // else the battery save's manager goes
    // Five reports, each once for the manager and once for the coordinator, make ten rows.
    for (const char *report : {"view", "path", "support", "restored", "error"}) {
        QTest::addRow("the manager, at its %s report", report)
            << QString::fromLatin1(report) << false;
        QTest::addRow("the coordinator, at the manager's %s report", report)
            << QString::fromLatin1(report) << true;
    }
}

// The battery save's manager reports each step of its set-up while the game starts, and a host
// may take the manager or the coordinator away there.
void LaunchCoordinatorTest::aHostMayDeleteFromTheBatterySaveReportsAsTheGameStarts()
{
    QFETCH(QString, report);
    QFETCH(bool, coordinatorGoes);
    Device device(*m_server);
    const qint64 gb = idOf(u"pattern.gbc"_s);
    const QString save = device.savesDir() + u"/gb/pattern.srm"_s;
    const QByteArray kept(8192, 'S');
    // Each of these two reports needs its cause on the disk before the launch: a readable save of
    // the RAM's size for "restored", and something unreadable at the save's path for "error".
    if (report == "restored"_L1)
        writeFile(save, kept);
    if (report == "error"_L1)
        QVERIFY(QDir().mkpath(save + u"/kept"_s)); // a save that cannot be read
    // The run hands the manager its view, so that it reports that too. The save on the device
    // is the one restored, whatever the server holds.
    device.sram.setGameView(nullptr);
    device.coordinator.setSaveSync(nullptr);

    bool gone = false;
    const auto rebuild = qScopeGuard([&] {
        if (gone) {
            if (coordinatorGoes)
                std::construct_at(&device.coordinator);
            else
                std::construct_at(&device.sram);
        }
    });
    const auto takeAway = [&] {
        // The state is tested first, so a report that comes before StartingCore leaves `gone`
        // unset and the next one can still act. The flag is set before the object is destroyed,
        // since the coordinator's end makes the manager report again.
        if (device.coordinator.state() != State::StartingCore || std::exchange(gone, true))
            return;
        if (coordinatorGoes)
            std::destroy_at(&device.coordinator);
        else
            std::destroy_at(&device.sram);
    };
    SramManager *sram = &device.sram;
    if (report == "view"_L1)
        connect(sram, &SramManager::gameViewChanged, this, takeAway);
    else if (report == "path"_L1)
        connect(sram, &SramManager::sramPathChanged, this, takeAway);
    else if (report == "support"_L1)
        connect(sram, &SramManager::supportChanged, this, takeAway);
    else if (report == "restored"_L1)
        connect(sram, &SramManager::restored, this, takeAway);
    else
        connect(sram, &SramManager::errorOccurred, this, takeAway);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QVERIFY(device.coordinator.launch(gb));
    QTRY_VERIFY_WITH_TIMEOUT(gone, 20000);
    // The two outcomes differ because the coordinator carries the run, while the manager is
    // optional to it. Losing the first must unload the game it was starting; losing the second
    // must not keep gameReady from coming.
    if (coordinatorGoes) {
        // The run ends with its coordinator and leaves nothing loaded.
        QVERIFY(!device.view->isGameLoaded());
        QVERIFY(!device.view->isRunning());
    } else {
        // A manager that goes is read as absent: the game starts without it.
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
        device.coordinator.endSession();
        QCOMPARE(device.coordinator.state(), State::Idle);
    }
    // The save on the device is as it was.
    if (report == "restored"_L1)
        QCOMPARE(contentOf(save), kept);
    if (report == "error"_L1)
        QVERIFY(QFileInfo(save).isDir());
}

// A host that closes the game's page deletes the view with the game still running.
void LaunchCoordinatorTest::aViewDestroyedMidGameKeepsWhatTheGameWroteSinceTheAutosave()
{
    Device device(*m_server);
    const QByteArray played = playPastTheAutosave(device, idOf(u"pattern.gbc"_s), char(0xA5));
    QVERIFY(!played.isEmpty());
    const QString save = device.savesDir() + u"/gb/pattern.srm"_s;
    // The file still holds the state of the autosave and the memory is ahead of it. Without this
    // difference the comparison after the end would pass even if nothing had been written.
    QVERIFY(contentOf(save) != played);
    m_server->clearRequests();

    QSignalSpy ended(&device.coordinator, &LaunchCoordinator::sessionEnded);
    QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
    // The session's end is checked without a turn of the event loop in between. The save has to be
    // read out of the core while the view is being destroyed, as the memory goes with it.
    delete device.view;
    QCOMPARE(ended.size(), 1);
    QCOMPARE(device.coordinator.state(), State::Idle);
    QCOMPARE(contentOf(save), played);
    QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
    QVERIFY(pushed.first().first().toBool());
    // The upload's body wraps the save in a request, so the played bytes are searched for inside
    // it. This tells the new save from the older autosave, which would be sent to the same path.
    const auto uploads = std::ranges::count_if(m_server->requests(), [&](const auto &r) {
        return r.method != "GET" && r.path.startsWith("/api/saves"_L1) && r.body.contains(played);
    });
    QCOMPARE(uploads, 1);
}

// A host that closes the game's page deletes the launcher with the game still running.
void LaunchCoordinatorTest::aCoordinatorDeletedMidGameWritesTheSaveAndQueuesItsUpload()
{
    Device device(*m_server);
    const QByteArray played = playPastTheAutosave(device, idOf(u"pattern.gbc"_s), char(0x5A));
    QVERIFY(!played.isEmpty());
    const QString save = device.savesDir() + u"/gb/pattern.srm"_s;
    const QString queue = device.savesDir() + u"/pending_pushes.json"_s;
    QVERIFY(contentOf(save) != played);
    // The queue file is removed so that the entry found later can come from the deletion alone.
    QFile::remove(queue);
    m_server->clearRequests();

    // The host is deleting it, so it hears nothing more from it.
    int heard = 0;
    // These three signals share one signature and fit in a list of member pointers; the two below
    // differ in theirs and are connected on their own. All of them must stay silent during the
    // destruction.
    for (const auto signal : {&LaunchCoordinator::stateChanged, &LaunchCoordinator::romNameChanged,
                              &LaunchCoordinator::progressChanged})
        connect(&device.coordinator, signal, this, [&] { ++heard; });
    connect(&device.coordinator, &LaunchCoordinator::sessionEnded, this, [&] { ++heard; });
    connect(&device.coordinator, &LaunchCoordinator::warning, this, [&] { ++heard; });
    QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
    // The device keeps it by value; a blank one stands in for the device's own end.
    std::destroy_at(&device.coordinator);
    std::construct_at(&device.coordinator);
    QCOMPARE(heard, 0);
    QVERIFY(!device.view->isGameLoaded());
    QCOMPARE(contentOf(save), played);
    // Queued, not sent by an object that is going: the sync sends it when asked.
    QVERIFY(QString::fromUtf8(contentOf(queue)).contains(save));
    // The entry is on the disk while no push has been reported. retryPendingPushes() then does
    // what the next opening of the library would, and the server must receive the played bytes
    // once.
    QVERIFY(pushed.isEmpty());
    device.sync.retryPendingPushes();
    QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
    QVERIFY(pushed.first().first().toBool());
    const auto uploads = std::ranges::count_if(m_server->requests(), [&](const auto &r) {
        return r.method != "GET" && r.path.startsWith("/api/saves"_L1) && r.body.contains(played);
    });
    QCOMPARE(uploads, 1);
}

void LaunchCoordinatorTest::endingDuringADownloadWritesNoOtherGamesSave()
{
    Device device(*m_server);
    const qint64 gb = idOf(u"pattern.gbc"_s);
    const qint64 nes = idOf(u"demo.nes"_s);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QVERIFY(device.coordinator.launch(gb));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
    // Lets the game run for a few frames before the session ends, so that there is a save to write
    // and upload. The count taken after the upload is the baseline for the rest of the test.
    QTest::qWait(300);
    QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
    device.coordinator.endSession();
    QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
    const QString gbSave = device.savesDir() + u"/gb/pattern.srm"_s;
    const QByteArray gbBytes = contentOf(gbSave);
    QVERIFY(!gbBytes.isEmpty());
    const qsizetype uploads = m_server->saves().size();

    // The next game's download is under way when the session is ended (the user leaves, or the
    // application quits): the previous core is still loaded, and must not write its save again.
    m_server->addFault({.pathPrefix = u"/api/roms/%1/content"_s.arg(nes), .delayMs = 30000});
    QVERIFY(device.coordinator.launch(nes));
    QTRY_COMPARE(device.coordinator.state(), LaunchCoordinator::DownloadingRom);
    // With the first game's file gone, a write through the core that is still loaded would make it
    // appear again. The new game has not started, so no file may appear under its name either, and
    // the number of saves on the server has to stay.
    QFile::remove(gbSave);
    QSignalSpy ended(&device.coordinator, &LaunchCoordinator::sessionEnded);
    device.coordinator.endSession();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::Idle);
    QVERIFY(!QFileInfo::exists(gbSave));
    QVERIFY(!QFileInfo::exists(device.savesDir() + u"/nes/demo.srm"_s));
    QTest::qWait(300);
    QCOMPARE(m_server->saves().size(), uploads);
}

void LaunchCoordinatorTest::aStalePullStartsNothing()
{
    Device device(*m_server);
    const qint64 gb = idOf(u"pattern.gbc"_s);
    // The save look-up of the first run hangs; meanwhile the run is reset and another begins.
    m_server->addFault({.pathPrefix = u"/api/saves"_s, .delayMs = 1500, .times = 1});
    QVERIFY(device.coordinator.launch(gb));
    QTRY_COMPARE_WITH_TIMEOUT(device.coordinator.state(), LaunchCoordinator::SyncingSave, 10000);
    device.coordinator.reset();
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::Idle);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    // 2500 ms outlast the 1500 ms delay: the answer to the abandoned pull arrives while the
    // coordinator is Idle. If it were taken for a current one, a game would start that nobody
    // asked for.
    QTest::qWait(2500);
    QVERIFY(ready.isEmpty());
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::Idle);

    // A fresh run still pulls and starts.
    QVERIFY(device.coordinator.launch(gb));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 10000);
    device.coordinator.endSession();
}

void LaunchCoordinatorTest::anUnansweredConflictKeepsTheLocalSaveAndAsksAgain()
{
    const qint64 nes = idOf(u"demo.nes"_s);
    Device first(*m_server);
    const auto playOnce = [&](Device &device) {
        QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
        QVERIFY(device.coordinator.launch(nes));
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
        // The game counts its boot in its save as it starts: a session that ended before would
        // have nothing new to upload, which an emulated CPU can take a while to reach.
        const QString save = device.savesDir() + u"/nes/demo.srm"_s;
        const auto counted = [&] {
            const QByteArray memory = device.sram.readSram();
            // Byte 0 holds the boot count. It must have left zero and the memory must differ from
            // the file: on a second boot from a restored save the count is not zero from the
            // start, and only the difference shows that this boot has been counted.
            return !memory.isEmpty() && memory.at(0) != 0 && memory != contentOf(save);
        };
        QTRY_VERIFY_WITH_TIMEOUT(counted(), 20000);
        QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
        device.coordinator.endSession();
        QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
    };
    playOnce(first);
    const QString firstSave = first.savesDir() + u"/nes/demo.srm"_s;
    {
        // Another device goes on from it and uploads a newer save.
        Device second(*m_server);
        playOnce(second);
    }
    // Building the second device pointed the process at its folders, and they went with it at the
    // end of the block. Without these two lines savesDir() would name a path of the second device
    // and not the save changed below.
    qputenv("XDG_DATA_HOME", QFile::encodeName(first.home.filePath(u"data"_s)));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(first.home.filePath(u"cache"_s)));
    // Meanwhile this device's save changed too, offline.
    QByteArray local = contentOf(firstSave);
    // Byte 100 lies away from the boot count in byte 0. It makes the local save differ from the
    // last synced one and later tells which of the two saves the game was started on.
    local[100] = 'L';
    writeFile(firstSave, local);

    QSignalSpy conflicts(&first.coordinator, &LaunchCoordinator::saveConflict);
    QSignalSpy warnings(&first.coordinator, &LaunchCoordinator::warning);
    QSignalSpy ready(&first.coordinator, &LaunchCoordinator::gameReady);
    QVERIFY(first.coordinator.launch(nes));
    QTRY_COMPARE_WITH_TIMEOUT(conflicts.size(), 1, 10000);
    QVERIFY(ready.isEmpty());
    // Nobody answers: after 20 seconds the game starts on this device's save.
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 25000);
    QVERIFY(std::ranges::any_of(warnings, [](const QList<QVariant> &w) {
        return w.first().toString().contains(u"No answer"_s);
    }));
    // The game has started and may have changed its count, so the whole save cannot be compared.
    // The mark alone shows that the server's copy did not replace the device's.
    QCOMPARE(contentOf(firstSave).at(100), 'L');
    first.coordinator.endSession();

    // That was not the user's choice: the next launch asks again.
    conflicts.clear();
    QVERIFY(first.coordinator.launch(nes));
    QTRY_COMPARE_WITH_TIMEOUT(conflicts.size(), 1, 10000);
    first.coordinator.resolveSaveConflict(false);
    // The spy was not cleared along with `conflicts`, so the second start is the second entry. The
    // answer here is explicit, where the first start came from the time-out.
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 10000);
    first.coordinator.endSession();
}

void LaunchCoordinatorTest::aSaveThatCouldNotBeRestoredIsKeptAndTheSessionWrittenBesideIt()
{
    Device device(*m_server);
    device.reachability.reportUnreachable();
    const qint64 gb = idOf(u"pattern.gbc"_s);
    {
        // Put the game on the device first.
        device.reachability.reportReachable();
        QSignalSpy done(&device.coordinator, &LaunchCoordinator::prefetchFinished);
        QVERIFY(device.coordinator.prefetch(gb));
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 10000);
    }
    const QString save = device.savesDir() + u"/gb/pattern.srm"_s;
    QDir().mkpath(QFileInfo(save).absolutePath());
    // A save that exists but cannot be read: a folder in its place, which even root cannot read
    // as a file.
    QVERIFY(QDir().mkpath(save + u"/kept"_s));
    QSignalSpy warnings(&device.coordinator, &LaunchCoordinator::warning);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    // Without a sync the launch pulls nothing, so the folder at the save's path reaches the
    // restore as it is. The sync is put back before the session ends: an upload is then possible,
    // and its absence means something.
    device.coordinator.setSaveSync(nullptr);
    QVERIFY(device.coordinator.launch(gb));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 10000);
    QVERIFY(!warnings.isEmpty());
    QTest::qWait(300);
    device.coordinator.setSaveSync(&device.sync);
    const qsizetype uploads = m_server->saves().size();
    device.coordinator.endSession();
    QVERIFY(QFileInfo(save + u"/kept"_s).isDir());
    // The session's own save is beside it, where the sweep for unsynced saves does not look.
    const QStringList aside =
        QDir(QFileInfo(save).absolutePath()).entryList({u"pattern.srm.unrestored-*"_s});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(QFileInfo(QFileInfo(save).absolutePath() + u'/' + aside.first()).size(), 8192);
    device.sync.sweepUnsyncedSaves();
    QTest::qWait(300);
    QCOMPARE(m_server->saves().size(), uploads);
}

void LaunchCoordinatorTest::aSaveLongerThanTheRamIsKeptWholeAndAFailedWriteIsReported()
{
    Device device(*m_server);
    const qint64 gb = idOf(u"pattern.gbc"_s);
    const QString save = device.savesDir() + u"/gb/pattern.srm"_s;
    QDir().mkpath(QFileInfo(save).absolutePath());
    // Another emulator's save, longer than this core's 8 KiB of RAM.
    const QByteArray longer = QByteArray(8192, 'x') + QByteArray(4096, 'y');
    writeFile(save, longer);
    device.coordinator.setSaveSync(nullptr);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QVERIFY(device.coordinator.launch(gb));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
    device.coordinator.setSaveSync(&device.sync);
    const qsizetype uploads = m_server->saves().size();

    QSignalSpy warnings(&device.coordinator, &LaunchCoordinator::warning);
    {
        // The disk is full for the end of the session alone, after the game has started normally.
        // The failed write has to give one warning, and a save that did not reach the disk must
        // not be uploaded.
        const FullDisk full;
        device.coordinator.endSession();
    }
    QCOMPARE(warnings.size(), 1);
    QVERIFY(warnings.first().first().toString().contains(u"could not be written"_s));
    QTest::qWait(300);
    QCOMPARE(m_server->saves().size(), uploads);

    const QStringList backups =
        QDir(QFileInfo(save).absolutePath()).entryList({u"pattern.srm.long-*.bak"_s});
    QCOMPARE(backups.size(), 1);
    // The copy is compared with the full original, both parts of it, and there must be one such
    // file for the one launch.
    QCOMPARE(contentOf(QFileInfo(save).absolutePath() + u'/' + backups.first()), longer);
}

void LaunchCoordinatorTest::serverNamesCannotLeadSavesOutOfTheirFolder()
{
    Device device(*m_server);
    const qint64 gb = idOf(u"pattern.gbc"_s);
    QSignalSpy done(&device.coordinator, &LaunchCoordinator::prefetchFinished);
    // Fetched under its ordinary name first, so that the launch later meets the changed names with
    // the game already on the device.
    QVERIFY(device.coordinator.prefetch(gb));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 10000);

    // The server now names the game with separators and dots.
    auto hostile = std::make_shared<bool>(true);
    const qint64 platformId = m_server->rom(gb)->platformId;
    m_server->addRoute([gb, platformId, hostile](
                           const RommStandIn::Request &r) -> std::optional<RommStandIn::Response> {
        if (!*hostile || r.path != u"/api/roms/%1"_s.arg(gb))
            return std::nullopt;
        return RommStandIn::Response::json(QJsonObject{
            {u"id"_s, gb},
            {u"name"_s, u"../../escape"_s},
            {u"fs_name"_s, u"pattern.gbc"_s},
            {u"fs_name_no_ext"_s, u"../../../escape"_s},
            {u"fs_extension"_s, u"gbc"_s},
            {u"platform_id"_s, platformId},
            {u"platform_slug"_s, u"gb"_s},
        });
    });
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QVERIFY(device.coordinator.launch(gb));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
    *hostile = false;
    QTest::qWait(300);
    device.coordinator.endSession();
    // Every save this session wrote lies inside the saves folder.
    QStringList found;
    // The whole home folder is searched, not just the saves folder, to find a file that got out of
    // it. QDir::Hidden is needed because the expected name starts with a dot and would be skipped
    // without it.
    QDirIterator it(device.home.path(), {u"*.srm"_s}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    QCOMPARE(found.size(), 1);
    // Each slash of "../../../escape" has become an underscore, which gives ".._.._.._escape". The
    // dots are left in the name but no longer lead anywhere, as no separator follows them.
    QCOMPARE(found.first(), device.savesDir() + u"/gb/.._.._.._escape.srm"_s);
}

void LaunchCoordinatorTest::refusesCoreNamesOutsideTheCatalogue()
{
    Device device(*m_server);
    const qint64 nes = idOf(u"demo.nes"_s);
    // The download fails on purpose: retryWithCore() acts on a launch that has failed, and the
    // same fault makes the valid retry further down fail too, without a game being played.
    m_server->addFault({.pathPrefix = u"/api/roms/%1/content"_s.arg(nes), .status = 500});
    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
    QVERIFY(device.coordinator.launch(nes));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
    QSignalSpy states(&device.coordinator, &LaunchCoordinator::stateChanged);
    // A name the catalogue does not list must be turned away before anything happens: no change of
    // state, and no override stored for the platform.
    device.coordinator.retryWithCore(u"../../tmp/evil"_s);
    QVERIFY(states.isEmpty());
    QCOMPARE(device.resolver.overrideFor(u"nes"_s), QString());
    QVERIFY(!device.coordinator.setCoreForRom(nes, u"nes"_s, u"../evil"_s));

    // A choice made for one game is not taken by the next one.
    device.coordinator.retryWithCore(u"fceumm"_s);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, 10000);
    // Removes what the retry stored for the platform, so the launch below can be affected by
    // nothing but a leftover choice inside the coordinator. The Game Boy game must then get
    // gambatte and not fceumm.
    device.resolver.clearOverride(u"nes"_s);
    failed.clear();
    QVERIFY(device.coordinator.launch(idOf(u"pattern.gbc"_s)));
    QTRY_VERIFY_WITH_TIMEOUT(
        device.coordinator.state() == LaunchCoordinator::Running || !failed.isEmpty(), 20000);
    QCOMPARE(device.coordinator.resolvedCore(), u"gambatte"_s);
    device.coordinator.endSession();
}

void LaunchCoordinatorTest::anEvictedGameIsDownloadedAgain()
{
    Device device(*m_server);
    const qint64 gb = idOf(u"pattern.gbc"_s);
    QSignalSpy done(&device.coordinator, &LaunchCoordinator::prefetchFinished);
    QVERIFY(device.coordinator.prefetch(gb));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 10000);
    const QString path = done.first().at(1).toString();
    device.library.rescan();
    QVERIFY(device.library.contains(gb));
    // Removed after the rescan, so the library still lists a file that is gone. The launch has to
    // look at the disk, notice this and download the game, rather than hand the core a path to
    // nothing.
    QVERIFY(QFile::remove(path));

    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QVERIFY(device.coordinator.launch(gb));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
    QVERIFY(QFileInfo(path).isFile() || device.cache.contains(gb));
    device.coordinator.endSession();
}

void LaunchCoordinatorTest::queuesJobsOncePerGame()
{
    LaunchQueue queue;
    QVERIFY(queue.enqueue(makeLaunchJob(1, true)));
    QVERIFY(queue.enqueue(makeLaunchJob(2, true)));
    // The id alone makes a duplicate: job 1 is refused although its second argument differs. A
    // negative id is refused too, as there is nothing on the server to queue for it.
    QVERIFY(!queue.enqueue(makeLaunchJob(1, false)));
    QVERIFY(!queue.enqueue(makeLaunchJob(-3, true)));
    LaunchJob front = makeLaunchJob(2, false);
    front.name = u"again"_s;
    // The queue holds 1 and 2. Pushing another job 2 to the front replaces the queued one, which
    // leaves "again" (2) and then 1; pushing -1 changes nothing. So the size stays 2, and the
    // third takeNext() is empty.
    queue.pushFront(front);
    queue.pushFront(makeLaunchJob(-1, true));
    QCOMPARE(queue.size(), 2);
    QCOMPARE(queue.takeNext()->name, u"again"_s);
    QCOMPARE(queue.takeNext()->romId, 1);
    QVERIFY(!queue.takeNext());

    QCOMPARE(stateKey(LaunchCoordinator::SyncingSave), u"SyncingSave"_s);
    QCOMPARE(stateKey(LaunchCoordinator::State(42)), u"Unknown"_s);
    QVERIFY(launchDetailText(LaunchCoordinator::Running, {}).isEmpty());
    QVERIFY(launchDetailText(LaunchCoordinator::DownloadingCore, u"mgba"_s).contains(u"mgba"_s));
    QCOMPARE(formatBytes(-1), QString());
    // Each unit takes over at its full value: 59 is still seconds, 60 is "1m 0s", 3599 is 59 * 60
    // + 59. From an hour on the seconds are dropped, so 3661 reads "1h 1m".
    QCOMPARE(formatRemaining(59), u"59s"_s);
    QCOMPARE(formatRemaining(60), u"1m 0s"_s);
    QCOMPARE(formatRemaining(3599), u"59m 59s"_s);
    QCOMPARE(formatRemaining(3661), u"1h 1m"_s);

    QList<LaunchJob> toasts{makeLaunchJob(1, true), makeLaunchJob(2, true), makeLaunchJob(3, true)};
    toasts[0].doneAtMs = 1000;
    toasts[1].doneAtMs = 1001;
    // At 7000 with a lifetime of 6000 the first job is exactly 6000 old and goes, while the second
    // is 5999 old and stays. The third has no finishing time and is kept. A second call finds
    // nothing to remove and returns false.
    QVERIFY(pruneFinishedToasts(toasts, 7000, 6000));
    QCOMPARE(toasts.size(), 2);
    QCOMPARE(toasts.first().romId, 2);
    QVERIFY(!pruneFinishedToasts(toasts, 7000, 6000));
}

/// A small core under the PS2 core's name, with its BIOS and companion files in place: a core
/// that keeps its saves in files of its own, which travel as a bundle.
static void installPs2Core(Device &device)
{
    // At each boot this core adds a line with the game's file name to its memory card, followed by
    // CARD_CORE_STAMP if that is set. The tests read the history of a card from those lines: which
    // game wrote it, how often, and on which device.
    QVERIFY(QFile::copy(testCorePath(u"card"_s),
                        device.downloader.coresDirectory() + u"/armsx2_libretro.so"_s));
    device.downloader.refreshDownloadedCores();
    const QString system = PlatformHelper().getSystemDirectory();
    QDir().mkpath(system + u"/pcsx2/resources"_s);
    // The core cannot open a game without this folder; a later test removes it to make the start
    // fail.
    QDir().mkpath(system + u"/pcsx2/memcards"_s);
    writeFile(system + u"/pcsx2/bios/ps2.bin"_s, QByteArray(4096, 'B'));
}

void LaunchCoordinatorTest::ps2GamesKeepTheirOwnCards()
{
    Device device(*m_server);
    installPs2Core(device);
    const QString system = PlatformHelper().getSystemDirectory();
    // Placed in the device's own games folder, not the server's. It becomes known through the
    // rescan and gets an id derived from its path, which is why idOf() is not used for it.
    writeFile(device.home.filePath(u"games/ps2/gamma.iso"_s), QByteArray(2048, 'g'));
    device.library.rescan();
    const qint64 alpha = idOf(u"alpha.iso"_s);
    const qint64 beta = idOf(u"beta.iso"_s);
    const qint64 gamma = LocalLibrary::sideloadIdFor(u"ps2/gamma.iso"_s);
    QVERIFY(device.library.contains(gamma));

    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
    // alpha and gamma come back after other games have used the same live card folder. Each change
    // has to file the last game's cards and bring back the next one's, or a card would show
    // another game's lines or lose its first.
    for (const qint64 id : {alpha, beta, gamma, alpha, gamma}) {
        QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
        QVERIFY(device.coordinator.launch(id));
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 20000);
        QVERIFY2(failed.isEmpty(), qPrintable(device.coordinator.errorDetail()));
        QCOMPARE(device.coordinator.resolvedCore(), u"armsx2"_s);
        device.coordinator.endSession();
    }
    const auto card = [&](qint64 id) {
        return contentOf(Armsx2Layout::memcardDirFor(system, id) + u"/Mcd001.ps2"_s);
    };
    // alpha and gamma were played twice and beta once, and the number of lines says so. A line
    // with another name in one of them would mean that the cards had been mixed.
    QCOMPARE(card(alpha), "alpha.iso\nalpha.iso\n");
    QCOMPARE(card(beta), "beta.iso\n");
    QCOMPARE(card(gamma), "gamma.iso\ngamma.iso\n");
    // Each server game's cards reached the server as its own bundle.
    QTRY_VERIFY_WITH_TIMEOUT(std::ranges::count_if(m_server->saves(),
                                                   [&](const RommStandIn::Save &save) {
                                                       return save.romId == alpha
                                                           || save.romId == beta;
                                                   })
                                 >= 2,
                             10000);
}

// A host that tears its launcher down once the view has no core any more.
void LaunchCoordinatorTest::aHostMayDeleteTheCoordinatorAsTheViewDropsACoreThatCouldNotOpenTheGame()
{
    Device device(*m_server);
    installPs2Core(device);
    const QString cards = PlatformHelper().getSystemDirectory() + u"/pcsx2/memcards"_s;
    bool deleted = false;
    // The signal does two jobs. On its first report the core is loaded and the card folder is
    // taken away, so the game that follows cannot be opened; the next report, without a core,
    // comes while the coordinator handles that failure, and there the coordinator is destroyed.
    connect(device.view, &GameView::coreLoadedChanged, this, [&] {
        // With no card folder the core cannot open the game.
        if (device.view->isCoreLoaded())
            QDir(cards).removeRecursively();
        else if (!std::exchange(deleted, true))
            std::destroy_at(&device.coordinator);
    });
    QVERIFY(device.coordinator.launch(idOf(u"alpha.iso"_s)));
    QTRY_VERIFY_WITH_TIMEOUT(deleted, 20000);
    std::construct_at(&device.coordinator);
    QVERIFY(!device.view->isGameLoaded());
    QVERIFY(!device.view->isCoreLoaded());
}

void LaunchCoordinatorTest::suspendAndQuitQueueTheSaveWithoutEndingItEarly()
{
    Device device(*m_server);
    const qint64 gb = idOf(u"pattern.gbc"_s);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QSignalSpy ended(&device.coordinator, &LaunchCoordinator::sessionEnded);
    QVERIFY(device.coordinator.launch(gb));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
    QTest::qWait(300);
    const QString save = device.savesDir() + u"/gb/pattern.srm"_s;
    const QString queue = device.savesDir() + u"/pending_pushes.json"_s;
    // The queue names a save by its path. Looking for that text in the file is enough to see
    // whether it is queued, and a missing file reads as not queued.
    const auto queued = [&] { return QString::fromUtf8(contentOf(queue)).contains(save); };
    QFile::remove(save);
    QFile::remove(queue);
    m_server->clearRequests();
    QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);

    // Suspended: the save is written and queued, and the game goes on.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationSuspended);
    QVERIFY(QFileInfo(save).isFile());
    QVERIFY(queued());
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::Running);
    QVERIFY(ended.isEmpty());

    // Quitting: the session ends with the save queued, as no upload can finish.
    QFile::remove(save);
    QFile::remove(queue);
    // aboutToQuit is a private signal that code outside the class cannot emit, so it is invoked by
    // name through the meta-object.
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit"));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().first().toLongLong(), gb);
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::Idle);
    QVERIFY(QFileInfo(save).isFile());
    QVERIFY(queued());
    // A second in which an upload could start if quitting had sent one. The log must hold no
    // writing request to the saves, neither from the suspend nor from the quit: both leave the
    // save in the queue.
    QTest::qWait(1000);
    QVERIFY(pushed.isEmpty());
    QVERIFY(std::ranges::none_of(m_server->requests(), [](const RommStandIn::Request &r) {
        return r.method != "GET" && r.path.startsWith("/api/saves"_L1);
    }));

    // A second quit signal with nothing running touches nothing.
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit"));
    QCOMPARE(ended.size(), 1);
}

// A host that gives up on the session once the save of a suspended game is on the disk.
void LaunchCoordinatorTest::aHostMayDeleteTheCoordinatorWhenTheSuspendedGamesSaveIsWritten()
{
    Device device(*m_server);
    const qint64 gb = idOf(u"pattern.gbc"_s);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QVERIFY(device.coordinator.launch(gb));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
    const QString save = device.savesDir() + u"/gb/pattern.srm"_s;
    const QString queue = device.savesDir() + u"/pending_pushes.json"_s;
    QFile::remove(queue);
    // The game changed its save since the server's copy, so there is one to queue.
    const LibretroSymbols *core = device.view->coreLoader()->symbols();
    auto *ram = static_cast<char *>(core->retro_get_memory_data(RETRO_MEMORY_SAVE_RAM));
    QVERIFY(ram && core->retro_get_memory_size(RETRO_MEMORY_SAVE_RAM) > 0);
    ++ram[0];
    // Copied now, because the memory belongs to the core and goes with the game when the
    // coordinator ends the session.
    const QByteArray played(ram, qsizetype(core->retro_get_memory_size(RETRO_MEMORY_SAVE_RAM)));
    bool deleted = false;
    connect(&device.sram, &SramManager::flushed, this, [&] {
        // Destroying the coordinator ends the session, which writes the save again and sends
        // `flushed` a second time. The flag is already set by then and stops a second destruction.
        if (!std::exchange(deleted, true))
            std::destroy_at(&device.coordinator);
    });
    emit qGuiApp->applicationStateChanged(Qt::ApplicationSuspended);
    QVERIFY(deleted);
    std::construct_at(&device.coordinator);
    // The coordinator ended the session as it went: the save is written, queued, and the game
    // unloaded.
    QCOMPARE(contentOf(save), played);
    QVERIFY(QString::fromUtf8(contentOf(queue)).contains(save));
    QVERIFY(!device.view->isGameLoaded());
}

void LaunchCoordinatorTest::aPulledBundleTheCoreCannotSeeIsNoRestore()
{
    QTemporaryDir dir;
    const QString zip = dir.filePath(u"pulled.zip"_s);
    writeFile(zip, RommStandIn::storedZip({{u"slot1.sav"_s, "one"}, {u"notes.txt"_s, "n"}}, 0));
    const QString root = dir.filePath(u"root"_s);
    QString error;
    // With no folder to restore into, the call fails and names the archive in the error.
    QVERIFY(!LaunchCoordinator::restorePulledBundle(zip, QString(), {u"*.sav"_s}, &error));
    QCOMPARE(error, u"No directory to restore %1 into"_s.arg(zip));
    // The files are unpacked and the call still fails: neither slot1.sav nor notes.txt matches a
    // pattern the core reads. The contents stay on the disk, as the next check shows, but the
    // start must not count them as restored.
    QVERIFY(!LaunchCoordinator::restorePulledBundle(zip, root, {u"*.mcd"_s, u"*.ps2"_s}, &error));
    QCOMPARE(error, u"Restored %1 into %2, but nothing there matches *.mcd, *.ps2 -- the core will "
                    "not see it"_s.arg(zip, root));
    QCOMPARE(contentOf(root + u"/slot1.sav"_s), "one");
    // The same archive goes over the files already there, this time with a pattern that slot1.sav
    // matches. A null error pointer is allowed.
    QVERIFY(LaunchCoordinator::restorePulledBundle(zip, root, {u"*.sav"_s}, nullptr));
}

void LaunchCoordinatorTest::savesThatCouldNotBePackedAreNeitherUploadedNorLost()
{
    Device device(*m_server);
    installPs2Core(device);
    const qint64 alpha = idOf(u"alpha.iso"_s);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
    QVERIFY(device.coordinator.launch(alpha));
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 20000);
    QVERIFY2(failed.isEmpty(), qPrintable(device.coordinator.errorDetail()));

    // The bundle cannot take the place of what now stands at its path.
    const QString bundle = device.savesDir() + u"/ps2/%1.zip"_s.arg(alpha);
    QFile::remove(bundle);
    // Writing a file below the bundle's path turns that path into a folder, so the archive packed
    // at the end cannot be put there. A folder also stops a process that runs as root, which file
    // permissions would not.
    writeFile(bundle + u"/in-the-way"_s, "x");
    m_server->clearRequests();
    QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
    QSignalSpy warnings(&device.coordinator, &LaunchCoordinator::warning);
    QSignalSpy ended(&device.coordinator, &LaunchCoordinator::sessionEnded);
    device.coordinator.endSession();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::Idle);
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first().first().toString(),
             u"This game's saves could not be packed, so they were not uploaded. They are still "
             "on this device."_s);
    // The card has been filed under its game although the packing failed, so the next start can go
    // on from it and the next end can try to pack again.
    const QString card = Armsx2Layout::memcardDirFor(PlatformHelper().getSystemDirectory(), alpha)
                       + u"/Mcd001.ps2"_s;
    QVERIFY(contentOf(card).contains("alpha.iso"));
    QTest::qWait(1000);
    // An older bundle must not be sent in place of the one that failed either, so no push may be
    // reported at all and no writing request may reach the saves.
    QVERIFY(pushed.isEmpty());
    QVERIFY(std::ranges::none_of(m_server->requests(), [](const RommStandIn::Request &r) {
        return r.method != "GET" && r.path.startsWith("/api/saves"_L1);
    }));
}

void LaunchCoordinatorTest::aBundleWithNoSavesBehindItIsPutAsideNotDeleted()
{
    Device device(*m_server);
    installPs2Core(device);
    const qint64 beta = idOf(u"beta.iso"_s);
    // A bundle that never reached the server, while the card folder it was packed from is empty.
    const QString folder = device.savesDir() + u"/ps2"_s;
    const QByteArray unsynced = RommStandIn::storedZip({{u"Mcd001.ps2"_s, "unsynced\n"}}, 0);
    // The device is new, so beta has no cards here and this archive is the one copy of its
    // content. Starting the game must neither unpack nothing over it nor overwrite it at the next
    // packing.
    writeFile(folder + u"/%1.zip"_s.arg(beta), unsynced);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
    QVERIFY(device.coordinator.launch(beta));
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 20000);
    QVERIFY2(failed.isEmpty(), qPrintable(device.coordinator.errorDetail()));
    // The archive is moved to a name with ".orphan-" and a suffix and keeps its bytes. It is then
    // out of the way of the bundle that this session will write.
    const QStringList aside = QDir(folder).entryList({u"%1.zip.orphan-*.bak"_s.arg(beta)});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(contentOf(folder + u'/' + aside.first()), unsynced);
    device.coordinator.endSession();
}

void LaunchCoordinatorTest::cardsAPullTookOutliveAStartThatFailed()
{
    const qint64 alpha = idOf(u"alpha.iso"_s);
    const auto filedCard = [alpha] {
        return contentOf(Armsx2Layout::memcardDirFor(PlatformHelper().getSystemDirectory(), alpha)
                         + u"/Mcd001.ps2"_s);
    };
    const auto play = [alpha](Device &device, const QByteArray &stamp) {
        // The core reads the stamp from the environment when it boots, so it has to be set before
        // the launch.
        qputenv("CARD_CORE_STAMP", stamp);
        QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
        QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
        QVERIFY(device.coordinator.launch(alpha));
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 20000);
        QVERIFY2(failed.isEmpty(), qPrintable(device.coordinator.errorDetail()));
        QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
        device.coordinator.endSession();
        QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
    };
    Device first(*m_server);
    installPs2Core(first);
    play(first, "one");
    QByteArray cloud;
    {
        // Another device goes on from those cards and uploads newer ones.
        Device second(*m_server);
        installPs2Core(second);
        play(second, "two");
        // Read inside the block, while the paths of the process still lead to the second device's
        // folder and the folder still exists.
        cloud = filedCard();
    }
    QVERIFY(cloud.endsWith("alpha.iso two\n"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(first.home.filePath(u"data"_s)));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(first.home.filePath(u"cache"_s)));

    // The pull takes the newer cards, then the disk is full as they are put in front of the core
    // (a process killed at that moment leaves the same folders).
    std::optional<FullDisk> full;
    // The connection is kept so that it can be cut before the last play. Left in place, it would
    // fill the disk again at that launch's StartingCore.
    const QMetaObject::Connection starting =
        connect(&first.coordinator, &LaunchCoordinator::stateChanged, &first.coordinator, [&] {
            if (first.coordinator.state() == State::StartingCore)
                full.emplace(0);
        });
    QSignalSpy failed(&first.coordinator, &LaunchCoordinator::failed);
    QVERIFY(first.coordinator.launch(alpha));
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 20000);
    full.reset();
    QObject::disconnect(starting);
    QCOMPARE(failed.first().first().toString(), u"The memory cards could not be prepared"_s);
    // The failed start must leave the pulled cards where they were filed. If it filed the live
    // cards on its way out, those from this device's last session would replace the cloud's.
    QCOMPARE(filedCard(), cloud);
    first.coordinator.reset();

    // The next start goes on from the cloud's cards, not from the ones this device played last.
    play(first, "three");
    QCOMPARE(filedCard(), cloud + "alpha.iso three\n");
}

void LaunchCoordinatorTest::liveCardsNoMarkerNamesAreFiledUnderNoGame_data()
{
    QTest::addColumn<bool>("markerReadable"); // false: a folder stands where the marker belongs
    QTest::newRow("no marker") << true;
    QTest::newRow("a marker that cannot be read") << false;
}

void LaunchCoordinatorTest::liveCardsNoMarkerNamesAreFiledUnderNoGame()
{
    QFETCH(bool, markerReadable);
    // Earlier tests set this for the whole process. The lines compared below have no stamp, so it
    // has to be gone.
    qunsetenv("CARD_CORE_STAMP");
    Device device(*m_server);
    installPs2Core(device);
    const qint64 alpha = idOf(u"alpha.iso"_s);
    const QString system = PlatformHelper().getSystemDirectory();
    const QString live = Armsx2Layout::liveCardDirFor(system);
    const QString filed = Armsx2Layout::memcardDirFor(system, alpha) + u"/Mcd001.ps2"_s;
    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
    {
        // One normal session first: it gives alpha filed cards of its own and creates the marker
        // that says whose cards are live. The rest of the test takes that marker away.
        QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
        QVERIFY(device.coordinator.launch(alpha));
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 20000);
        QVERIFY2(failed.isEmpty(), qPrintable(device.coordinator.errorDetail()));
        QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
        device.coordinator.endSession();
        QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
    }
    const QByteArray before = contentOf(filed);
    QVERIFY(before.contains("alpha.iso"));

    // Some other game's card is live, and nothing says whose it is.
    const QString marker = Armsx2Layout::ownerMarkerPathFor(system);
    QVERIFY(QFile::remove(marker));
    // A folder at the marker's path is there but cannot be read as one. That is not the same as
    // having no marker: the owner may be known and merely out of reach, so the two rows expect
    // different outcomes.
    if (!markerReadable)
        QVERIFY(QDir().mkpath(marker));
    writeFile(live + u"/Mcd001.ps2"_s, "stray\n");
    m_server->clearRequests();
    const auto uploads = [&] {
        return std::ranges::count_if(m_server->requests(), [](const RommStandIn::Request &r) {
            return r.method != "GET" && r.path.startsWith("/api/saves"_L1);
        });
    };

    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QVERIFY(device.coordinator.launch(alpha));
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 20000);
    // Checked before the session ends: starting the game must not send the stray card to the
    // server as if it were alpha's.
    QCOMPARE(uploads(), 0);
    if (!markerReadable) {
        // The run stops before it moves anything. The detail names the marker, so the player can
        // find what is in the way, and both the filed and the live card are left as they were.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), u"The memory cards could not be filed"_s);
        QVERIFY2(device.coordinator.errorDetail().contains(marker),
                 qPrintable(device.coordinator.errorDetail()));
        QCOMPARE(contentOf(filed), before);
        QCOMPARE(contentOf(live + u"/Mcd001.ps2"_s), "stray\n");
        return;
    }
    QVERIFY2(failed.isEmpty(), qPrintable(device.coordinator.errorDetail()));
    QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
    device.coordinator.endSession();
    QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
    // alpha goes on from its own card and gains one line. The stray one is put into an "unclaimed"
    // folder beside the live cards, so it is neither lost nor mixed into a game.
    QCOMPARE(contentOf(filed), before + "alpha.iso\n");
    QCOMPARE(contentOf(live + u"/unclaimed/Mcd001.ps2"_s), "stray\n");
}

/// Plays the PS2 game `id` once, each boot's line stamped with `stamp`, and waits for the upload.
static void playCards(Device &device, qint64 id, const QByteArray &stamp)
{
    // Set before the launch, as the core reads it when it boots. The spies are new for each call,
    // so what an earlier session reported does not end the waits here.
    qputenv("CARD_CORE_STAMP", stamp);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
    QVERIFY(device.coordinator.launch(id));
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 20000);
    QVERIFY2(failed.isEmpty(), qPrintable(device.coordinator.errorDetail()));
    QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
    device.coordinator.endSession();
    QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
}

void LaunchCoordinatorTest::aPullKilledBeforeItsRestoreKeepsTheOtherDevicesCards_data()
{
    // The columns say how far the killed run got: whether the bundle's marker had been written,
    // and whether the first of the two cards had been unpacked. With the second true, Mcd001 is
    // new and Mcd002 still old.
    QTest::addColumn<bool>("markerWritten");
    QTest::addColumn<bool>("firstCardRestored");
    QTest::newRow("killed before the pull's marker") << false << false;
    QTest::newRow("killed before the restore") << true << false;
    QTest::newRow("killed between the restore's cards") << true << true;
}

void LaunchCoordinatorTest::aPullKilledBeforeItsRestoreKeepsTheOtherDevicesCards()
{
    QFETCH(bool, markerWritten);
    QFETCH(bool, firstCardRestored);
    const qint64 alpha = idOf(u"alpha.iso"_s);
    const auto filedPath = [alpha](const QString &card) {
        return Armsx2Layout::memcardDirFor(PlatformHelper().getSystemDirectory(), alpha) + u'/'
             + card;
    };
    const auto filedCard = [&] { return contentOf(filedPath(u"Mcd001.ps2"_s)); };
    Device first(*m_server);
    installPs2Core(first);
    playCards(first, alpha, "one");
    QByteArray cloud;
    QByteArray cloudSecond;
    {
        // Another device goes on from those cards and uploads newer ones.
        Device second(*m_server);
        installPs2Core(second);
        playCards(second, alpha, "two");
        cloud = filedCard();
        cloudSecond = contentOf(filedPath(u"Mcd002.ps2"_s));
    }
    QVERIFY(cloud.endsWith("alpha.iso two\n"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(first.home.filePath(u"data"_s)));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(first.home.filePath(u"cache"_s)));
    const QString bundle = first.savesDir() + u"/ps2/%1.zip"_s.arg(alpha);
    // Kept relative to the home folder, so that the same path can be applied to the copy in
    // `killed`, whose root is another one.
    const QString marker =
        QDir(first.home.path()).relativeFilePath(SaveSync::sidecarPathFor(bundle));
    const QByteArray markerBefore = contentOf(first.home.filePath(marker));
    QVERIFY(!markerBefore.isEmpty());

    // The first device takes the newer cards, and is killed as the pull ends: its folder is taken
    // as it stands then.
    QTemporaryDir killed;
    bool taken = false;
    connect(&first.sync, &SaveSync::pullFinished, this, [&](SaveSync::Resolution resolution) {
        // Copied inside pullFinished, so the folder is taken before later handlers and steps of
        // the run can change it. UseRemote means that the newer cards were taken; another answer
        // would not give the state this test is about.
        if (resolution == SaveSync::UseRemote && !taken)
            taken = copyTree(first.home.path(), killed.path());
    });
    QSignalSpy ready(&first.coordinator, &LaunchCoordinator::gameReady);
    QVERIFY(first.coordinator.launch(alpha));
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 20000);
    QVERIFY(taken);
    // Nothing of that run reaches the server.
    std::destroy_at(&first.coordinator);
    std::construct_at(&first.coordinator);
    // The earlier marker goes back over the new one. The copy then looks as it would if the
    // process had died after the bundle arrived and before the marker was written.
    if (!markerWritten)
        writeFile(killed.filePath(marker), markerBefore);
    // Puts the cloud's first card in the copy and leaves the second as it was, which is the state
    // between two files of the restore. Judging by the first card alone would take the restore for
    // finished.
    if (firstCardRestored)
        writeFile(
            killed.filePath(QDir(first.home.path()).relativeFilePath(filedPath(u"Mcd001.ps2"_s))),
            cloud);

    // It starts again and, as a player choosing a game does, opens the library before the game.
    Device revived(*m_server, killed.path());
    // Uploads that are waiting go first, before the game is started. At that moment the filed
    // cards are still the older ones, and they must not be packed and sent over the other device's
    // newer save.
    revived.sync.retryPendingPushes();
    playCards(revived, alpha, "three");
    QCOMPARE(filedCard(), cloud + "alpha.iso three\n");
    // The second card must have continued from the cloud's as well. In the row where the first
    // card was already restored, this is the one that shows whether the restore was taken up
    // again.
    QCOMPARE(contentOf(filedPath(u"Mcd002.ps2"_s)), cloudSecond + "alpha.iso three\n");
    QByteArray newest;
    QDateTime newestAt;
    for (const RommStandIn::Save &save : m_server->saves()) {
        // With equal times `>=` takes the one later in the list, so two uploads within the clock's
        // resolution still give the last of them.
        if (save.romId == alpha && (!newestAt.isValid() || save.updatedAt >= newestAt)) {
            newest = save.data;
            newestAt = save.updatedAt;
        }
    }
    // What the server holds as newest must be the bundle this device wrote last, byte for byte.
    QCOMPARE(newest, contentOf(revived.savesDir() + u"/ps2/%1.zip"_s.arg(alpha)));
}

void LaunchCoordinatorTest::thePlayerIsToldWhereAnUnrestoredSessionWent()
{
    Device device(*m_server);
    device.coordinator.setSaveSync(nullptr);
    const QString folder = device.savesDir() + u"/gb"_s;
    // A save that cannot be read: a folder in its place.
    QVERIFY(QDir().mkpath(folder + u"/pattern.srm/kept"_s));
    QSignalSpy warnings(&device.coordinator, &LaunchCoordinator::warning);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QVERIFY(device.coordinator.launch(idOf(u"pattern.gbc"_s)));
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
    device.coordinator.endSession();
    const QStringList aside = QDir(folder).entryList({u"pattern.srm.unrestored-*"_s});
    QCOMPARE(aside.size(), 1);
    // The warning has to contain the full path of the file set aside, not just say that something
    // went wrong. Other warnings may come with it, so one match is enough.
    QVERIFY(std::ranges::any_of(warnings, [&](const QList<QVariant> &warning) {
        return warning.first().toString().contains(folder + u'/' + aside.first());
    }));
}

void LaunchCoordinatorTest::aDiskFullAtTheRestoreStopsTheStartAndKeepsTheCloudCards()
{
    const qint64 alpha = idOf(u"alpha.iso"_s);
    const auto filedCard = [alpha] {
        return contentOf(Armsx2Layout::memcardDirFor(PlatformHelper().getSystemDirectory(), alpha)
                         + u"/Mcd001.ps2"_s);
    };
    Device first(*m_server);
    installPs2Core(first);
    playCards(first, alpha, "one");
    QByteArray cloud;
    {
        Device second(*m_server);
        installPs2Core(second);
        playCards(second, alpha, "two");
        cloud = filedCard();
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(first.home.filePath(u"data"_s)));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(first.home.filePath(u"cache"_s)));
    const QString bundle = first.savesDir() + u"/ps2/%1.zip"_s.arg(alpha);

    // The disk fills up as the newer cards arrive, before they are unpacked.
    std::optional<FullDisk> full;
    connect(&first.sync, &SaveSync::pullFinished, this, [&](SaveSync::Resolution resolution) {
        // The limit starts when the newer bundle has arrived and stays until it is reset, so the
        // unpacking that follows has no room. `!full` keeps a second report from starting it anew.
        if (resolution == SaveSync::UseRemote && !full)
            full.emplace();
    });
    QSignalSpy ready(&first.coordinator, &LaunchCoordinator::gameReady);
    QSignalSpy failed(&first.coordinator, &LaunchCoordinator::failed);
    QVERIFY(first.coordinator.launch(alpha));
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 20000);
    // Shows that the pull did take the server's cards. If it had decided otherwise the disk would
    // never have filled, and the checks below would say nothing about a restore.
    QVERIFY(full);
    full.reset();
    // Playing on would start the game over the older cards, on a disk with no room for more.
    QVERIFY(ready.isEmpty());
    QCOMPARE(first.coordinator.failureAction(), LaunchCoordinator::ManageCache);
    // The bundle has to stay marked as not yet unpacked. Without that, the next start would find
    // the older cards filed, take them as current and pack them over the newer bundle.
    QVERIFY(PulledBundle::awaitsRestore(bundle));

    // Once there is room, the next start plays on from the cloud's cards.
    first.coordinator.reset();
    playCards(first, alpha, "three");
    QCOMPARE(filedCard(), cloud + "alpha.iso three\n");
}

void LaunchCoordinatorTest::aDiskFullAtTheCardsAsksForSpace_data()
{
    QTest::addColumn<bool>("killedInPlay"); // the last session's cards are still live
    QTest::newRow("filing the last session's cards") << true;
    QTest::newRow("putting the game's cards in front of the core") << false;
}

void LaunchCoordinatorTest::aDiskFullAtTheCardsAsksForSpace()
{
    QFETCH(bool, killedInPlay);
    const qint64 alpha = idOf(u"alpha.iso"_s);
    Device device(*m_server);
    installPs2Core(device);
    playCards(device, alpha, "one");
    const QString system = PlatformHelper().getSystemDirectory();
    const QString live = Armsx2Layout::liveCardDirFor(system) + u"/Mcd001.ps2"_s;
    QByteArray unfiled;
    if (killedInPlay) {
        // The live card gets a line that its filed copy lacks, as if a session had been killed
        // before its end could file it. This line must survive the failed start.
        unfiled = contentOf(live) + "alpha.iso killed\n";
        writeFile(live, unfiled);
    }

    std::optional<FullDisk> full;
    // The rows differ in when the space runs out. Before the launch, the first thing to fail is
    // filing the last session's card; after the pull, it is the copy of the game's cards to the
    // core. The connection is single-shot, so the second play's pull does not fill the disk again.
    if (killedInPlay)
        full.emplace();
    else
        connect(
            &device.sync, &SaveSync::pullFinished, this, [&] { full.emplace(); },
            Qt::SingleShotConnection);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
    QVERIFY(device.coordinator.launch(alpha));
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 20000);
    full.reset();
    QVERIFY(ready.isEmpty());
    QCOMPARE(device.coordinator.failureAction(), LaunchCoordinator::ManageCache);

    device.coordinator.reset();
    playCards(device, alpha, "two");
    // The killed session's line is still there and the new one follows it, so the first attempt,
    // though it failed, neither lost nor doubled the unfiled card.
    if (killedInPlay)
        QCOMPARE(contentOf(Armsx2Layout::memcardDirFor(system, alpha) + u"/Mcd001.ps2"_s),
                 unfiled + "alpha.iso two\n");
}

void LaunchCoordinatorTest::aHostileRestoreRecordStopsNoSessionReachingTheServer_data()
{
    QTest::addColumn<QString>("record"); // a folder where the text is empty
    QTest::newRow("a folder") << QString();
    QTest::newRow("bytes that are no record") << u"\x01{pulled"_s;
    QTest::newRow("another file's SHA-1") << u"{\"pulledSha1\":\"%1\"}"_s.arg(QString(40, u'0'));
}

void LaunchCoordinatorTest::aHostileRestoreRecordStopsNoSessionReachingTheServer()
{
    QFETCH(QString, record);
    const qint64 alpha = idOf(u"alpha.iso"_s);
    Device device(*m_server);
    installPs2Core(device);
    playCards(device, alpha, "one");
    const QString bundle = device.savesDir() + u"/ps2/%1.zip"_s.arg(alpha);
    const QString recordPath = PulledBundle::recordPathFor(bundle);
    // A folder at the record's path can be neither read nor overwritten as a file. The file inside
    // it also keeps a plain removal of an empty folder from clearing it.
    if (record.isEmpty())
        QVERIFY(QDir().mkpath(recordPath + u"/inside"_s));
    else
        writeFile(recordPath, record.toUtf8());

    playCards(device, alpha, "two");
    const QString filed = Armsx2Layout::memcardDirFor(PlatformHelper().getSystemDirectory(), alpha)
                        + u"/Mcd001.ps2"_s;
    // The lines of both sessions, in order: the bad record must not bring the first session's
    // bundle back over the card, nor keep the second from being filed.
    QVERIFY(contentOf(filed).endsWith("alpha.iso one\nalpha.iso two\n"));
    QByteArray newest;
    QDateTime newestAt;
    for (const RommStandIn::Save &save : m_server->saves()) {
        if (save.romId == alpha && (!newestAt.isValid() || save.updatedAt >= newestAt)) {
            newest = save.data;
            newestAt = save.updatedAt;
        }
    }
    // The second session's bundle has reached the server. A record taken at its word would mark
    // the bundle as waiting for its restore, and its upload would be held back.
    QCOMPARE(newest, contentOf(bundle));
}

// The generated main() creates the GUI application that the windows and qGuiApp need. The class
// with Q_OBJECT is defined in this source, so its moc output has to be included here.
QTEST_MAIN(LaunchCoordinatorTest)
#include "LaunchCoordinatorTest.moc"
