// The example player in library mode, driven by real keys as a new user drives it: from the
// library's cover grid into a game and back, on a stand-in RomM server that also serves the real
// core the game needs.

#include "support/PipelineDevice.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/romm/RommStandIn.h"
#include "video/ScreenGrab.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo::Test;

namespace {

// The player's window opens at the screen's corner, 1280 by 800.
const QRect kWindow(0, 0, 1280, 800);

// The demo game's picture: red top left, green top right, blue along the bottom.
QString gamePicture()
{
    return huesAt(grabScreen(), kWindow, {{0.2, 0.15}, {0.8, 0.15}, {0.5, 0.85}});
}

// The first tile of the cover grid, drawn as a raised surface once the games are listed.
bool firstTileShown()
{
    return (grabScreen().pixel(370, 130) & 0xFFFFFF) == 0x242932;
}

void press(const QString &key)
{
    QCOMPARE(QProcess::execute(u"xdotool"_s, {u"key"_s, u"--delay"_s, u"60"_s, key}), 0);
}

} // namespace

class PlayerLibraryTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<RommStandIn> m_server;
    std::unique_ptr<QTemporaryDir> m_games;
    std::unique_ptr<QTemporaryDir> m_home;

    // A new user's device: nothing but the address cores come from.
    void makeDevice(const QTemporaryDir &home)
    {
        QDir().mkpath(home.filePath(u"config/Zarvo"_s));
        writeFile(home.filePath(u"config/Zarvo/Zarvo Player.conf"_s),
                  "[Downloads]\nBuildbotUrl=" + m_server->url().toString().toUtf8() + "\n");
    }

    void startPlayer(QProcess &player, const QTemporaryDir *device = nullptr)
    {
        const QTemporaryDir &home = device ? *device : *m_home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home.path());
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
        environment.remove(u"ZARVO_ROMM_UI"_s);
        player.setProcessEnvironment(environment);
        player.setProcessChannelMode(QProcess::ForwardedChannels);
        startProgram(player, QCoreApplication::applicationDirPath() + u"/zarvo-player"_s,
                     {u"--server"_s, m_server->url().toString(), u"--token"_s, m_server->token(),
                      u"--log="_s + home.filePath(u"player.log"_s)});
        QVERIFY(player.waitForStarted());
    }

    // The menu's last row is Quit; leaving the game sends its save and shows the library.
    static void leaveTheGame()
    {
        press(u"Escape"_s);
        for (int row = 0; row < 16; ++row)
            press(u"Down"_s);
        press(u"Return"_s);
        QTRY_VERIFY_WITH_TIMEOUT(firstTileShown(), 20000);
    }

    // The server goes on answering while the player shuts down.
    static void stopPlayer(QProcess &player)
    {
        player.terminate();
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), QProcess::NotRunning, 20000);
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 0);
    }

    // Into the grid, open the first game's actions and pick Play: the core and the game download.
    static void playTheFirstGame()
    {
        QTRY_VERIFY_WITH_TIMEOUT(firstTileShown(), 30000);
        press(u"Right"_s);
        press(u"Return"_s);
        press(u"Return"_s);
        QTRY_COMPARE_WITH_TIMEOUT(gamePicture(), u"rgb"_s, 60000);
    }

private slots:
    void init()
    {
        m_server = std::make_unique<RommStandIn>();
        QVERIFY(m_server->listen());
        m_games = std::make_unique<QTemporaryDir>();
        QDir().mkpath(m_games->filePath(u"nes"_s));
        QVERIFY(QFile::copy(gamePath(u"demo.nes"_s), m_games->filePath(u"nes/demo.nes"_s)));
        QVERIFY(m_server->setGamesFolder(m_games->path()));
        QVERIFY(serveCores(*m_server, {u"nestopia"_s}));

        m_home = std::make_unique<QTemporaryDir>();
        makeDevice(*m_home);
    }

    void fromTheLibraryIntoAGameAndBack()
    {
        QProcess player;
        startPlayer(player);
        playTheFirstGame();

        leaveTheGame();
        QVERIFY(gamePicture() != u"rgb"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->saves().size(), 1, 20000);
        QCOMPARE(m_server->saves().first().romId, m_server->roms().first().id);

        // The keys reach the library again, and the game now starts from the device.
        press(u"Return"_s);
        press(u"Return"_s);
        QTRY_COMPARE_WITH_TIMEOUT(gamePicture(), u"rgb"_s, 20000);
        stopPlayer(player);
    }

    void aSaveLeftByQuittingInAGameIsSentOnTheNextStart()
    {
        {
            QProcess player;
            startPlayer(player);
            playTheFirstGame();
            // Quitting keeps the save for later: the event loop ends before an upload could.
            stopPlayer(player);
        }
        QVERIFY(m_server->saves().isEmpty());

        QProcess player;
        startPlayer(player);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->saves().size(), 1, 20000);
        QCOMPARE(m_server->saves().first().romId, m_server->roms().first().id);
        stopPlayer(player);
    }

    void aSaveChangedHereAndInTheCloudAsksWhichToKeep()
    {
        const QString save = m_home->filePath(u"data/Zarvo/Zarvo Player/saves/nes/demo.srm"_s);
        {
            QProcess player;
            startPlayer(player);
            playTheFirstGame();
            leaveTheGame();
            QTRY_COMPARE_WITH_TIMEOUT(m_server->saves().size(), 1, 20000);
            stopPlayer(player);
        }
        {
            // Another device goes on from that save, and sends its own.
            QTemporaryDir other;
            makeDevice(other);
            QProcess player;
            startPlayer(player, &other);
            playTheFirstGame();
            leaveTheGame();
            QTRY_VERIFY_WITH_TIMEOUT(m_server->saves().first().data != contentOf(save), 20000);
            stopPlayer(player);
        }
        QByteArray changed = contentOf(save);
        QVERIFY(changed.size() > 200);
        changed.replace(100, 22, "changed on this device");
        writeFile(save, changed);

        QProcess player;
        startPlayer(player);
        QTRY_VERIFY_WITH_TIMEOUT(firstTileShown(), 30000);
        press(u"Right"_s);
        press(u"Return"_s);
        press(u"Return"_s);
        const QString log = m_home->filePath(u"player.log"_s);
        QTRY_VERIFY_WITH_TIMEOUT(contentOf(log).contains("save conflict --"), 30000);
        // The second answer keeps this device's save; the cloud's is kept beside it.
        press(u"Right"_s);
        press(u"Return"_s);
        QTRY_COMPARE_WITH_TIMEOUT(gamePicture(), u"rgb"_s, 20000);
        QVERIFY(contentOf(log).contains("keeping this device's save"));
        QCOMPARE(contentOf(save).mid(100, 22), QByteArray("changed on this device"));
        QCOMPARE(QDir(QFileInfo(save).path()).entryList({u"demo.srm.conflict-*.bak"_s}).size(), 1);
        stopPlayer(player);
    }
};

QTEST_MAIN(PlayerLibraryTest)
#include "PlayerLibraryTest.moc"
