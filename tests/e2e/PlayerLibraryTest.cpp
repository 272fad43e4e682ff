// The example player in library mode, driven by real keys as a new user drives it: from the
// library's cover grid into a game and back, on a stand-in RomM server that also serves the real
// core the game needs.

#include "support/PipelineDevice.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/romm/RommStandIn.h"
#include "video/ScreenGrab.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo::Test;

namespace {

// The strongest channel of a pixel: 'r', 'g', 'b', 'k' for black, '?' otherwise.
char hueOf(QRgb pixel)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    if (r < 60 && g < 60 && b < 60)
        return 'k';
    if (r > 2 * g && r > 2 * b)
        return 'r';
    if (g > 2 * r && g > 2 * b)
        return 'g';
    if (b > 2 * r && b > 2 * g)
        return 'b';
    return '?';
}

// The player's window opens at the screen's corner, 1280 by 800.
const QRect kWindow(0, 0, 1280, 800);

// The demo game's picture: red top left, green top right, blue along the bottom.
QString gamePicture()
{
    const QImage screen = grabScreen();
    const auto at = [&](double x, double y) {
        return QLatin1Char(
            hueOf(screen.pixel(int(x * kWindow.width()), int(y * kWindow.height()))));
    };
    return QString(at(0.2, 0.15)) + at(0.8, 0.15) + at(0.5, 0.85);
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

private slots:
    void fromTheLibraryIntoAGameAndBack()
    {
        RommStandIn server;
        QVERIFY(server.listen());
        QTemporaryDir games;
        QDir().mkpath(games.filePath(u"nes"_s));
        QVERIFY(QFile::copy(gamePath(u"demo.nes"_s), games.filePath(u"nes/demo.nes"_s)));
        QVERIFY(server.setGamesFolder(games.path()));
        QVERIFY(serveCores(server, {u"nestopia"_s}));

        // A new user's device: nothing but the address cores come from.
        QTemporaryDir home;
        QDir().mkpath(home.filePath(u"config/Zarvo"_s));
        writeFile(home.filePath(u"config/Zarvo/Zarvo Player.conf"_s),
                  "[Downloads]\nBuildbotUrl=" + server.url().toString().toUtf8() + "\n");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home.path());
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
        environment.remove(u"ZARVO_ROMM_UI"_s);
        QProcess player;
        player.setProcessEnvironment(environment);
        player.setProcessChannelMode(QProcess::ForwardedChannels);
        player.start(QCoreApplication::applicationDirPath() + u"/zarvo-player"_s,
                     {u"--server"_s, server.url().toString(), u"--token"_s, server.token(),
                      u"--log="_s + home.filePath(u"player.log"_s)});
        QVERIFY(player.waitForStarted());

        QTRY_VERIFY_WITH_TIMEOUT(firstTileShown(), 30000);
        // Into the grid, open the game's actions and pick Play: the core and the game download.
        press(u"Right"_s);
        press(u"Return"_s);
        press(u"Return"_s);
        QTRY_COMPARE_WITH_TIMEOUT(gamePicture(), u"rgb"_s, 60000);

        // The menu's last row is Quit; leaving the game sends its save and shows the library.
        press(u"Escape"_s);
        for (int row = 0; row < 16; ++row)
            press(u"Down"_s);
        press(u"Return"_s);
        QTRY_VERIFY_WITH_TIMEOUT(firstTileShown(), 20000);
        QVERIFY(gamePicture() != u"rgb"_s);
        QTRY_COMPARE_WITH_TIMEOUT(server.saves().size(), 1, 20000);
        QCOMPARE(server.saves().first().romId, server.roms().first().id);

        // The keys reach the library again, and the game now starts from the device.
        press(u"Return"_s);
        press(u"Return"_s);
        QTRY_COMPARE_WITH_TIMEOUT(gamePicture(), u"rgb"_s, 20000);

        player.terminate();
        QVERIFY(player.waitForFinished(20000));
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 0);
    }
};

QTEST_MAIN(PlayerLibraryTest)
#include "PlayerLibraryTest.moc"
