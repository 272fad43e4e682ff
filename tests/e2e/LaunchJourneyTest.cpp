// Whole journeys of a player, on the real components: a stand-in RomM server that serves our own
// games and Debian's real cores zipped as the buildbot does, real windows and real saves. A PS2
// game runs on the card core under the PS2 core's name.

#include "emulation/GameView.h"
#include "emulation/SramManager.h"
#include "launch/LaunchCoordinator.h"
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
#include "support/PipelineDevice.h"
#include "support/PlatformHelper.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/romm/RommStandIn.h"
#include "video/ScreenGrab.h"

#include <QDir>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

struct ProfileHome
{
    QTemporaryDir home;
};

/// One player's device: its own data, cache and saves folders, its own components and window.
struct Profile : ProfileHome, PipelineDevice
{
    explicit Profile(const RommStandIn &server, const QString &homePath = {})
        : PipelineDevice(server, homePath.isEmpty() ? home.path() : homePath, R"(
import QtQuick
import QtQuick.Window
import Zarvo
Window {
    x: 0; y: 0; width: 640; height: 576; visible: true
    flags: Qt.FramelessWindowHint
    color: "#808080"
    GameView { objectName: "view"; anchors.fill: parent }
}
)")
    {
    }

    /// Runs a launch to its end: true when the game runs.
    bool play(qint64 romId)
    {
        QSignalSpy ready(&coordinator, &LaunchCoordinator::gameReady);
        QSignalSpy failed(&coordinator, &LaunchCoordinator::failed);
        if (!coordinator.launch(romId))
            return false;
        if (!QTest::qWaitFor([&] { return !ready.isEmpty() || !failed.isEmpty(); }, 60000))
            qWarning() << "launch stuck in" << coordinator.state();
        if (!failed.isEmpty())
            qWarning().noquote() << "launch failed:" << failed.first().value(0).toString()
                                 << failed.first().value(1).toString();
        return !ready.isEmpty();
    }

    /// What the picture shows: its top left, top right and bottom, as hues.
    QString hues() const
    {
        const QImage screen = grabScreen();
        const QRect item(window->mapToGlobal(QPoint(0, 0)), window->size());
        return huesAt(screen, item, {{0.15, 0.15}, {0.85, 0.15}, {0.5, 0.85}});
    }

    QString sramPath() const { return PlatformHelper().getSavesDirectory() + u"/gb/pattern.srm"_s; }
};

/// Puts the card core in `cores` under the PS2 core's name, and what that core needs beside it in
/// the system folder of the profile whose folders are current.
void installCardCore(const QString &cores)
{
    QDir().mkpath(cores);
    QFile::copy(testCorePath(u"card"_s), cores + u"/armsx2_libretro.so"_s);
    const QString system = PlatformHelper().getSystemDirectory();
    QDir().mkpath(system + u"/pcsx2/resources"_s);
    writeFile(system + u"/pcsx2/bios/ps2.bin"_s, QByteArray(4096, 'B'));
}

} // namespace

class LaunchJourneyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void firstLaunchFetchesEverythingAndTheSaveTravelsToAnotherDevice();
    void startsFromTheDeviceWithoutTheServerAndUploadsOnReconnection();
    void theNewestSaveSurvivesAKillOrAQuit_data();
    void theNewestSaveSurvivesAKillOrAQuit();
    void whatAStartRemovesStaysRemovedAcrossAPowerCut_data();
    void whatAStartRemovesStaysRemovedAcrossAPowerCut();

private:
    qint64 romId() const { return idOf(u"pattern.gbc"_s); }
    qint64 idOf(const QString &fsName) const
    {
        for (const RommStandIn::Rom &rom : m_server->roms())
            if (rom.fsName == fsName)
                return rom.id;
        return -100;
    }
    QByteArray serverSaveOf(qint64 rom) const
    {
        QByteArray data;
        for (const RommStandIn::Save &save : m_server->saves())
            if (save.romId == rom)
                data = save.data;
        return data;
    }
    QByteArray serverSave() const
    {
        return m_server->saves().isEmpty() ? QByteArray() : m_server->saves().last().data;
    }

    std::unique_ptr<RommStandIn> m_server;
    QTemporaryDir m_games;
};

void LaunchJourneyTest::initTestCase()
{
    QCoreApplication::setOrganizationName(u"ZarvoTest"_s);
    QCoreApplication::setApplicationName(u"LaunchJourney"_s);
    // Colour correction would blur the pure colours the picture is made of.
    qputenv("ZARVO_CORE_OPTIONS", "gambatte_gbc_color_correction=disabled");
    m_server = std::make_unique<RommStandIn>();
    QVERIFY(m_server->listen());
    QDir().mkpath(m_games.filePath(u"gb"_s));
    QDir().mkpath(m_games.filePath(u"nes"_s));
    QVERIFY(QFile::copy(gamePath(u"pattern.gbc"_s), m_games.filePath(u"gb/pattern.gbc"_s)));
    QVERIFY(QFile::copy(gamePath(u"demo.nes"_s), m_games.filePath(u"nes/demo.nes"_s)));
    writeFile(m_games.filePath(u"ps2/cards.iso"_s), QByteArray(2048, 'C'));
    QVERIFY(m_server->setGamesFolder(m_games.path()));
    QCOMPARE(m_server->roms().size(), 3);
    QVERIFY(serveCores(*m_server, {u"gambatte"_s, u"mgba"_s}));
}

void LaunchJourneyTest::init()
{
    m_server->clearFaults();
    QSettings settings;
    settings.clear();
    settings.setValue(u"Downloads/BuildbotUrl"_s, m_server->url().toString());
}

void LaunchJourneyTest::firstLaunchFetchesEverythingAndTheSaveTravelsToAnotherDevice()
{
    QByteArray uploaded;
    {
        Profile first(*m_server);
        QVERIFY(first.view);
        QVERIFY(QTest::qWaitForWindowExposed(first.window));
        QVERIFY(!first.downloader.isCoreDownloaded(u"gambatte"_s));

        QSignalSpy states(&first.coordinator, &LaunchCoordinator::stateChanged);
        QList<LaunchCoordinator::State> seen;
        connect(&first.coordinator, &LaunchCoordinator::stateChanged, &first.coordinator,
                [&] { seen.append(first.coordinator.state()); });
        QVERIFY(first.play(romId()));
        QVERIFY(seen.contains(LaunchCoordinator::DownloadingCore));
        QVERIFY(seen.contains(LaunchCoordinator::DownloadingRom));
        QVERIFY(seen.contains(LaunchCoordinator::SyncingSave));
        QVERIFY(first.downloader.isCoreDownloaded(u"gambatte"_s));
        QVERIFY(first.cache.contains(romId()));
        QTRY_COMPARE_WITH_TIMEOUT(first.hues(), u"rgb"_s, 10000);

        QSignalSpy pushed(&first.sync, &SaveSync::pushFinished);
        QSignalSpy ended(&first.coordinator, &LaunchCoordinator::sessionEnded);
        first.coordinator.endSession();
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().first().toLongLong(), romId());
        QCOMPARE(first.coordinator.state(), LaunchCoordinator::Idle);
        QVERIFY(pushed.wait(10000));
        QVERIFY(pushed.first().first().toBool());
        uploaded = serverSave();
        QCOMPARE(uploaded, contentOf(first.sramPath()));
        // Our game counts its boots in byte 0 of the battery RAM.
        QCOMPARE(int(uploaded.at(0)), 1);
    }

    Profile second(*m_server);
    QVERIFY(QTest::qWaitForWindowExposed(second.window));
    QVERIFY(!QFileInfo::exists(second.sramPath()));
    QVERIFY(second.play(romId()));
    QCOMPARE(contentOf(second.sramPath()), uploaded);
    QTRY_COMPARE_WITH_TIMEOUT(second.hues(), u"rgb"_s, 10000);
    QSignalSpy pushed(&second.sync, &SaveSync::pushFinished);
    second.coordinator.endSession();
    QVERIFY(pushed.wait(10000));
    // The second device went on from the first one's save: this is the second boot.
    QCOMPARE(int(serverSave().at(0)), 2);
}

void LaunchJourneyTest::startsFromTheDeviceWithoutTheServerAndUploadsOnReconnection()
{
    Profile device(*m_server);
    QVERIFY(QTest::qWaitForWindowExposed(device.window));
    QVERIFY(device.play(romId()));
    QTRY_COMPARE_WITH_TIMEOUT(device.hues(), u"rgb"_s, 10000);
    {
        QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
        device.coordinator.endSession();
        QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
        QVERIFY2(pushed.first().first().toBool(), qPrintable(pushed.first().last().toString()));
    }
    const int bootsBefore = int(serverSave().at(0));
    device.library.rescan();

    m_server->close();
    const qsizetype savesBefore = m_server->saves().size();
    device.reachability.reportUnreachable();
    QVERIFY(!device.reachability.isOnline());
    QVERIFY(device.play(romId()));
    QTRY_COMPARE_WITH_TIMEOUT(device.hues(), u"rgb"_s, 10000);
    QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
    device.coordinator.endSession();
    QCOMPARE(int(contentOf(device.sramPath()).at(0)), bootsBefore + 1);
    // The upload fails while the server is away, and is kept for later.
    QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
    QVERIFY(!pushed.first().first().toBool());
    QCOMPARE(m_server->saves().size(), savesBefore);

    QVERIFY(m_server->listen(m_server->port()));
    device.reachability.reportReachable();
    pushed.clear();
    device.sync.retryPendingPushes();
    QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
    QVERIFY(pushed.last().first().toBool());
    QCOMPARE(int(serverSave().at(0)), bootsBefore + 1);
}

void LaunchJourneyTest::theNewestSaveSurvivesAKillOrAQuit_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("killed");
    QTest::newRow("killed after an autosave") << "autosave" << true;
    QTest::newRow("killed during the upload") << "upload" << true;
    QTest::newRow("quit during the next game's download") << "quit" << false;
}

void LaunchJourneyTest::theNewestSaveSurvivesAKillOrAQuit()
{
    QFETCH(QString, mode);
    QFETCH(bool, killed);
    const QTemporaryDir home;
    const QString cores = home.filePath(u"cores"_s);
    QDir().mkpath(cores);
    for (const QString &core : {u"gambatte"_s, u"nestopia"_s})
        QVERIFY(QFile::copy(realCorePath(core), cores + u'/' + core + u"_libretro.so"_s));
    const qint64 gb = romId();
    const qint64 nes = idOf(u"demo.nes"_s);
    // Uploads and the second game's download hang, so the process ends while they are on the way.
    m_server->addFault({.pathPrefix = u"/api/saves"_s, .method = "POST", .delayMs = 60000});
    m_server->addFault({.pathPrefix = u"/api/roms/%1/content"_s.arg(nes), .delayMs = 60000});
    const QByteArray serverBefore = serverSaveOf(gb);

    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
    environment.insert(u"ZARVO_TEST_CORES"_s, cores);
    player.setProcessEnvironment(environment);
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startProgram(player, QCoreApplication::applicationDirPath() + u"/LaunchPlayer"_s,
                 {mode, m_server->url().toString(), m_server->token(), QString::number(gb),
                  QString::number(nes)});
    QVERIFY(player.waitForStarted());
    const QByteArray expected = mode == "autosave"_L1 ? "autosaved"
                              : mode == "upload"_L1   ? "uploading"
                                                      : "downloading";
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += player.readAllStandardOutput()).contains(expected), 30000);
    if (killed)
        player.kill();
    QVERIFY(player.state() == QProcess::NotRunning || player.waitForFinished(20000));
    QCOMPARE(player.exitStatus(), killed ? QProcess::CrashExit : QProcess::NormalExit);
    m_server->clearFaults();

    const QString gbSave = home.filePath(u"data/ZarvoTest/LaunchJourney/saves/gb/pattern.srm"_s);
    const QByteArray newest = contentOf(gbSave);
    QVERIFY(!newest.isEmpty());
    QVERIFY(newest != serverBefore);
    QVERIFY(!QFileInfo::exists(home.filePath(u"data/ZarvoTest/LaunchJourney/saves/nes"_s)));

    // The next start of the application, as its host runs it.
    Profile restart(*m_server, home.path());
    restart.sync.sweepUnsyncedSaves();
    restart.sync.retryPendingPushes();
    QTRY_COMPARE_WITH_TIMEOUT(serverSaveOf(gb), newest, 10000);
    QCOMPARE(contentOf(gbSave), newest);
    QVERIFY(serverSaveOf(nes).isEmpty());
}

void LaunchJourneyTest::whatAStartRemovesStaysRemovedAcrossAPowerCut_data()
{
    // Lost: this device's cards are gone, and a folder stands where the cloud's second one goes.
    QTest::addColumn<bool>("cardsLost");
    QTest::newRow("the cloud's cards restored") << false;
    QTest::newRow("the cloud's cards kept aside") << true;
}

void LaunchJourneyTest::whatAStartRemovesStaysRemovedAcrossAPowerCut()
{
    QFETCH(bool, cardsLost);
    const qint64 ps2 = idOf(u"cards.iso"_s);
    qputenv("CARD_CORE_STAMP", "journey");
    const QTemporaryDir folder;
    // This device plays, then another goes on from its cards and uploads newer ones.
    for (const QString &root : {folder.path(), QString()}) {
        Profile device(*m_server, root);
        installCardCore((root.isEmpty() ? device.home.path() : root) + u"/cores"_s);
        device.downloader.refreshDownloadedCores();
        QVERIFY(device.play(ps2));
        QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
        device.coordinator.endSession();
        QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), patience(10000));
        QVERIFY2(pushed.first().first().toBool(), qPrintable(pushed.first().last().toString()));
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(u"data"_s)));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder.filePath(u"cache"_s)));
    const QString live = Armsx2Layout::liveCardDirFor(PlatformHelper().getSystemDirectory());
    const QString filed = Armsx2Layout::memcardDirFor(PlatformHelper().getSystemDirectory(), ps2);
    const QString bundle = PlatformHelper().getSavesDirectory() + u"/ps2/%1.zip"_s.arg(ps2);
    const QStringList liveCards = QDir(live).entryList({u"*.ps2"_s}, QDir::Files);
    QCOMPARE(liveCards.size(), 2);
    QStringList removals{PulledBundle::recordPathFor(bundle)};
    if (cardsLost) {
        // The old bundle goes aside, and with it its sync; then the cloud's, which cannot be
        // restored, and the sync the pull recorded for it.
        for (const QString &card : liveCards)
            QVERIFY(QFile::remove(live + u'/' + card));
        QVERIFY(QFile::remove(filed + u"/Mcd001.ps2"_s));
        QVERIFY(QFile::remove(filed + u"/Mcd002.ps2"_s));
        writeFile(filed + u"/Mcd002.ps2/kept"_s, "a folder where a card belongs");
        removals << SaveSync::sidecarPathFor(bundle);
    } else {
        // Filed before the pull, they leave the live folder.
        for (const QString &card : liveCards)
            removals << live + u'/' + card;
    }

    // This device starts again in a process whose durable operations and folder syncs are logged.
    const QString log = folder.filePath(u"durable.log"_s);
    QProcess player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, folder.path());
    environment.insert(u"ZARVO_TEST_CORES"_s, folder.filePath(u"cores"_s));
    environment.insert(u"ZARVO_TEST_CONFLICT"_s, u"remote"_s);
    environment.insert(
        u"ZARVO_DURABLE_ROOTS"_s,
        u"%1:%2"_s.arg(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                       QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));
    environment.insert(u"ZARVO_DURABLE_LOG"_s, log);
    environment.insert(u"ZARVO_DURABLE_SYNCS"_s, u"1"_s);
    preloadDurableWrites(environment);
    player.setProcessEnvironment(environment);
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startProgram(player, QCoreApplication::applicationDirPath() + u"/LaunchPlayer"_s,
                 {u"session"_s, m_server->url().toString(), m_server->token(), QString::number(ps2),
                  u"-1"_s});
    QVERIFY(player.waitForStarted());
    // The server answers in this process's event loop.
    QTRY_COMPARE_WITH_TIMEOUT(player.state(), QProcess::NotRunning, patience(60000));
    const QByteArray said = player.readAllStandardOutput();
    QVERIFY2(said.contains("done\n"), said.constData());
    QCOMPARE(said.contains("unpack failed\n"), cardsLost);

    // A power cut keeps of a removal only what its folder's sync put on the disk, and may keep
    // what came after it: each removal is synced before the next file is put in place. Back from
    // the dead, a restore record has the cloud's cards restored again over newer ones, live cards
    // are filed over the pulled ones, and a sync marker lets cards the server never saw replace
    // its own unasked.
    QStringList operations; // "<operation> <path>", in order
    for (const QByteArray &line : contentOf(log).split('\n'))
        operations.append(QString::fromUtf8(line).section(u' ', 1));
    const auto placement = [](const QString &operation) {
        return operation.startsWith("rename "_L1) || operation.startsWith("link "_L1);
    };
    for (const QString &path : removals) {
        const QString synced =
            u"fsync "_s + QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
        const QString removal = u"unlink "_s + path;
        QVERIFY2(operations.contains(removal), qPrintable(path));
        for (auto removed = std::ranges::find(operations, removal); removed != operations.end();
             removed = std::find(std::next(removed), operations.end(), removal)) {
            const auto next = std::find_if(removed, operations.end(), placement);
            QVERIFY2(
                std::find(removed, next, synced) != next,
                qPrintable(QStringList(removed, next == operations.end() ? next : std::next(next))
                               .join(u'\n')));
        }
    }
}

QTEST_MAIN(LaunchJourneyTest)
#include "LaunchJourneyTest.moc"
