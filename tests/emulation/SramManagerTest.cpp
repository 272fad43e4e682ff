/*
 * Runs cores inside a GameView window and checks what reaches the save file. The tests open a
 * Player, load the game and restore the save in the order under test, then wait for the game's own
 * boot counter in RAM, which tells which bytes it started from. The restart test launches this
 * same executable with --play, so that main() plays one session in a fresh process and prints the
 * count. Throughout, RAM that did not grow out of a successful restore must not replace an
 * existing save.
 */
#include "emulation/SramManager.h"
#include "CoreSession.h"
#include "emulation/GameView.h"
#include "support/AllocationCounter.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;

namespace {

// The games count their boots in byte 0 of the save RAM and mark it in byte 1.
constexpr char kBootMark = 0x5A;

// A game view in a window of its own, as the host shows one.
struct Player
{
    // Members are destroyed in reverse order, so the manager goes first and the engine, which owns
    // the window and the view, goes last. Moving the engine below sram would leave the manager
    // holding a deleted view.
    std::unique_ptr<QQmlApplicationEngine> engine = std::make_unique<QQmlApplicationEngine>();
    GameView *view = nullptr;
    SramManager sram;

    // Loads the core but not the game. Callers call loadGame() themselves, since whether restore()
    // comes before or after it decides what the save manager may write.
    bool open(const QString &core, const QString &game)
    {
        engine->loadData(R"(
import QtQuick
import QtQuick.Window
import Zarvo
Window { width: 320; height: 288; visible: true; GameView { objectName: "view"; anchors.fill: parent } }
)");
        if (engine->rootObjects().isEmpty())
            return false;
        view = engine->rootObjects().first()->findChild<GameView *>(u"view"_s);
        view->setCorePath(Test::realCorePath(core));
        view->setGamePath(Test::gamePath(game));
        view->setSystemDirectory(QDir::tempPath());
        view->setSaveDirectory(QDir::tempPath());
        sram.setGameView(view);
        return view->loadCore();
    }
    // True once the game has booted and counted that boot on top of `before`.
    bool booted(char before) const
    {
        const QByteArray ram = sram.readSram();
        // The size check covers the time without a game, when the RAM reads as empty. The sum is
        // an int, so the cast brings it back to one byte: a count byte of 0xFF is followed by 0.
        return ram.size() > 1 && ram[1] == kBootMark && ram[0] == char(before + 1);
    }
};

// One play session in this process: restore, play until the boot is counted, end. Prints the
// count the session wrote.
int playOneSession(const QString &core, const QString &game, const QString &savePath)
{
    // The exit code tells the parent what went wrong: 2 when the core or the game does not load, 3
    // when no boot is counted within ten seconds.
    Player player;
    if (!player.open(core, game) || !player.view->loadGame())
        return 2;
    player.sram.setSramPath(savePath);
    // The result is not checked, because the first session has no save to restore.
    player.sram.restore();
    const QByteArray before = Test::contentOf(savePath);
    // Without the mark the first byte is no boot count, so counting starts at 0 and the session
    // waits for 1. With a save that holds 2 it waits for 3.
    const char count = before.size() > 1 && before[1] == kBootMark ? before[0] : '\0';
    player.sram.beginSession();
    if (!QTest::qWaitFor([&] { return player.booted(count); }, 10000))
        return 3;
    // The session has to end while the game is loaded: after unloadGame() there is no save RAM
    // left to read.
    player.sram.endSession();
    player.view->unloadGame();
    std::printf("%d\n", int(Test::contentOf(savePath).at(0)));
    return 0;
}

} // namespace

class SramManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void theSaveCounterRisesAcrossProcessRestarts_data();
    void theSaveCounterRisesAcrossProcessRestarts();
    void aFailedRestoreKeepsTheSaveAndWritesTheSessionBesideIt();
    void aHostMayDeleteTheManagerFromItsError();
    void aSessionEndsWithTheGameItRestoredInto_data();
    void aSessionEndsWithTheGameItRestoredInto();
    void takesSavesOfAnotherSize_data();
    void takesSavesOfAnotherSize();
    void asksTheCoreNothingWithoutAGame();
    void writesOnlyWhatChangedAndCreatesTheFolder();
    void autosavesWhileTheGameRuns();

private:
    // Shared by all tests in the class, which is why each uses file names of its own.
    QTemporaryDir m_dir;
};

void SramManagerTest::theSaveCounterRisesAcrossProcessRestarts_data()
{
    Test::addRealGames();
}

void SramManagerTest::theSaveCounterRisesAcrossProcessRestarts()
{
    QFETCH(QString, core);
    QFETCH(QString, game);
    // The core's name is part of the path, so different cores do not count on from one another's
    // save.
    const QString save = m_dir.filePath(core + u"/saves/game.srm"_s);
    for (int boot = 1; boot <= 3; ++boot) {
        QProcess session;
        session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this executable again. Nothing but the save file passes from one boot to the
        // next, so the printed counts 1, 2, 3 prove that it was both written and read.
        Test::startProgram(session, QCoreApplication::applicationFilePath(),
                           {u"--play"_s, core, game, save});
        QVERIFY(session.waitForFinished(60000));
        QCOMPARE(session.exitCode(), 0);
        // The count is the last line; cores write lines of their own.
        QCOMPARE(session.readAllStandardOutput().trimmed().split('\n').last(),
                 QByteArray::number(boot));
    }
    QCOMPARE(Test::contentOf(save).left(1), QByteArray(1, char(3)));
}

void SramManagerTest::aFailedRestoreKeepsTheSaveAndWritesTheSessionBesideIt()
{
    const QString save = m_dir.filePath(u"kept.srm"_s);
    // 8192 bytes is the size of this game's save RAM, so the file fits exactly and its size plays
    // no part in the failure.
    QByteArray played(8192, '\0');
    played[0] = 41;
    played[1] = kBootMark;
    Test::writeFile(save, played);

    Player player;
    QVERIFY(player.open(u"gambatte"_s, u"pattern.gbc"_s));
    player.sram.setSramPath(save);
    // Restored too early, before the game is loaded: the save is not in the RAM.
    QVERIFY(!player.sram.restore());
    QVERIFY(player.view->loadGame());
    // The game counted 1, not 42: it started from RAM without the save, and writing that RAM to
    // the save path would lose the player's 41 boots.
    QTRY_VERIFY(player.booted(0));

    QSignalSpy errors(&player.sram, &SramManager::errorOccurred);
    QSignalSpy flushed(&player.sram, &SramManager::flushed);
    // This write and the one from endSession() both go to the same file beside the save, which is
    // why two flushes but one file are expected below.
    QVERIFY(player.sram.flush(true));
    QVERIFY(player.sram.endSession());
    QCOMPARE(Test::contentOf(save), played);
    const QStringList aside = QDir(m_dir.path()).entryList({u"kept.srm.unrestored-*"_s});
    QCOMPARE(aside.size(), 1);
    const QString asidePath = m_dir.filePath(aside.first());
    QCOMPARE(Test::contentOf(asidePath), player.sram.readSram());
    // Said once, with the place, however often the session writes.
    QCOMPARE(errors.count(), 1);
    QVERIFY(errors.first().first().toString().contains(asidePath));
    QCOMPARE(flushed.count(), 2);
    QCOMPARE(flushed.last().first().toString(), asidePath);

    // A restore that succeeds lifts the guard; the next boot counts on from the save.
    QVERIFY(player.sram.restore());
    QVERIFY(player.sram.flush(true));
    // The count is raised at boot, and this game has already booted, so the restored 41 is written
    // back as 41. No second file appears beside the save.
    QCOMPARE(Test::contentOf(save), played);
    QCOMPARE(QDir(m_dir.path()).entryList({u"kept.srm.unrestored-*"_s}), aside);
}

// A host that shows the error and gives up on the session deletes the manager on hearing it.
void SramManagerTest::aHostMayDeleteTheManagerFromItsError()
{
    const QString save = m_dir.filePath(u"held.srm"_s);
    Test::writeFile(save, QByteArray(8192, 'h'));
    Player player;
    QVERIFY(player.open(u"gambatte"_s, u"pattern.gbc"_s));
    // The QPointer turns null when the handler deletes the manager. The guard below frees it if a
    // check fails earlier, and deleting null does nothing.
    QPointer<SramManager> sram = new SramManager;
    const auto cleanUp = qScopeGuard([&] { delete sram.data(); });
    sram->setGameView(player.view);
    sram->setSramPath(save);
    QVERIFY(!sram->restore());
    QVERIFY(player.view->loadGame());
    QTRY_VERIFY(player.booted(0));

    // The connection is direct, so the manager is destroyed in the middle of its own flush(). That
    // call must still return true and leave the session's bytes on the disk, without touching its
    // members after the signal.
    connect(sram, &SramManager::errorOccurred, this, [&] { delete sram.data(); });
    // Read through the player's own manager on the same view, since the one under test will be
    // gone by the time the bytes are compared.
    const QByteArray session = player.sram.readSram();
    QVERIFY(sram->flush(true));
    QVERIFY(!sram);
    QCOMPARE(Test::contentOf(save), QByteArray(8192, 'h'));
    const QStringList aside = QDir(m_dir.path()).entryList({u"held.srm.unrestored-*"_s});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(Test::contentOf(m_dir.filePath(aside.first())), session);
}

void SramManagerTest::aSessionEndsWithTheGameItRestoredInto_data()
{
    QTest::addColumn<bool>("sameGame");
    QTest::newRow("restarted by unload and load") << true;
    QTest::newRow("another game loaded") << false;
}

// A host that loads a game again without a restore: the fresh RAM must not reach the player's save,
// neither by the autosave nor by the end of the session, and it is kept beside it instead.
void SramManagerTest::aSessionEndsWithTheGameItRestoredInto()
{
    QFETCH(bool, sameGame);
    const QString save = m_dir.filePath(u"bound-%1.srm"_s.arg(int(sameGame)));
    QByteArray played(8192, '\0');
    played[0] = 41;
    played[1] = kBootMark;
    Test::writeFile(save, played);

    Player player;
    QVERIFY(player.open(u"gambatte"_s, u"pattern.gbc"_s));
    QVERIFY(player.view->loadGame());
    player.sram.setSramPath(save);
    player.sram.setAutosaveIntervalSeconds(1);
    QVERIFY(player.sram.restore());
    player.sram.beginSession();
    QTRY_VERIFY(player.booted(41));
    QVERIFY(player.sram.flush(true));
    // The restored 41 plus this boot makes 42, or 0x2A. From here on these bytes are what the save
    // has to keep.
    const QByteArray progress = Test::contentOf(save);
    QCOMPARE(progress.left(2), (QByteArray{"\x2A", 1} + kBootMark));

    // The game is unloaded without endSession(), so the session is still open when the next game
    // arrives.
    player.view->unloadGame();
    if (!sameGame) {
        const QString other = m_dir.filePath(u"other.gbc"_s);
        // The copy has the same bytes under another path. QFile::copy() refuses to overwrite, so a
        // file that is already there counts as success.
        QVERIFY(QFile::copy(Test::gamePath(u"pattern.gbc"_s), other) || QFileInfo::exists(other));
        player.view->setGamePath(other);
    }
    QSignalSpy errors(&player.sram, &SramManager::errorOccurred);
    QVERIFY(player.view->loadGame());
    QTRY_VERIFY(player.booted(0));
    QSignalSpy flushed(&player.sram, &SramManager::flushed);
    // Two autosave periods with the game running: a live timer would have written.
    QVERIFY(!flushed.wait(2500));
    QCOMPARE(Test::contentOf(save), progress);

    // Ending the session still keeps the new game's RAM: it succeeds by writing beside the save,
    // with one error to say so.
    QVERIFY(player.sram.endSession());
    QCOMPARE(Test::contentOf(save), progress);
    const QStringList aside =
        QDir(m_dir.path()).entryList({QFileInfo(save).fileName() + ".unrestored-*"_L1});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(Test::contentOf(m_dir.filePath(aside.first())), player.sram.readSram());
    QCOMPARE(errors.count(), 1);

    // A new restore ties the session to the game now loaded, which goes on from the save.
    QVERIFY(player.sram.restore());
    QTRY_COMPARE(player.sram.readSram().left(2), progress.left(2));
    QVERIFY(player.sram.flush(true));
    QCOMPARE(Test::contentOf(save), player.sram.readSram());
}

void SramManagerTest::takesSavesOfAnotherSize_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("short, zero-filled") << 100;
    QTest::newRow("exact") << 8192;
    QTest::newRow("long, cut at the RAM") << 8192 + 500;
    QTest::newRow("far longer than any save memory") << 64 * 1024 * 1024;
}

void SramManagerTest::takesSavesOfAnotherSize()
{
    QFETCH(int, size);
    const QString save = m_dir.filePath(u"sized-%1.srm"_s.arg(size));
    // The filler differs from zero, so padding added by the restore can be told from bytes that
    // came out of the file.
    QByteArray bytes(size, '\x33');
    bytes[0] = 41;
    bytes[1] = kBootMark;
    Test::writeFile(save, bytes);

    Player player;
    QVERIFY(player.open(u"gambatte"_s, u"pattern.gbc"_s));
    QVERIFY(player.view->loadGame());
    player.sram.setSramPath(save);
    QSignalSpy restored(&player.sram, &SramManager::restored);
    // Created after the test's own buffer, which is 64 MiB in the largest case and would otherwise
    // break the 1 MiB limit checked below.
    const AllocationCounter allocations;
    QVERIFY(player.sram.restore());
    // A phone has no room for a save file of gigabytes from a server: only what the core holds
    // is read.
    QVERIFY2(allocations.largest() < 1024 * 1024,
             qPrintable(QString::number(allocations.largest())));
    // The signal's second argument is the number of bytes taken from the file: 100 for the short
    // save, 8192 for the three others.
    QCOMPARE(restored.first().at(1).toLongLong(), qMin(size, 8192));
    QTRY_VERIFY(player.booted(41));

    // For the 100-byte save this gives 100 bytes and 8092 zeros; for 8692 bytes the last 500 are
    // cut. The first two bytes are left out of the comparison because the game rewrites them at
    // boot.
    QByteArray expected = bytes.left(8192);
    expected.append(QByteArray(8192 - expected.size(), '\0'));
    QCOMPARE(player.sram.readSram().mid(2), expected.mid(2));
    QVERIFY(player.sram.flush(true));
    QCOMPARE(Test::contentOf(save).size(), 8192);
    QCOMPARE(Test::contentOf(save).mid(2), expected.mid(2));
}

void SramManagerTest::asksTheCoreNothingWithoutAGame()
{
    const QString save = m_dir.filePath(u"none.srm"_s);
    Player player;
    // A real core asked for its save memory with no game loaded crashes.
    QVERIFY(player.open(u"gambatte"_s, u"pattern.gbc"_s));
    player.sram.setSramPath(save);
    QCOMPARE(player.sram.sramSize(), 0);
    QVERIFY(!player.sram.isSupportedByCore());
    QVERIFY(player.sram.readSram().isEmpty());
    // Even a forced flush has nothing to write here, and it must not leave an empty file at the
    // save path.
    QVERIFY(!player.sram.flush(true));

    QVERIFY(player.view->loadGame());
    QCOMPARE(player.sram.sramSize(), 8192);
    player.view->unloadGame();
    QCOMPARE(player.sram.sramSize(), 0);
    QVERIFY(!QFileInfo::exists(save));
}

void SramManagerTest::writesOnlyWhatChangedAndCreatesTheFolder()
{
    const QString save = m_dir.filePath(u"deep/er/fresh.srm"_s);
    Player player;
    QVERIFY(player.open(u"nestopia"_s, u"demo.nes"_s));
    QVERIFY(player.view->loadGame());
    player.sram.setSramPath(save);
    // A missing save also makes restore() return false, but there is nothing to protect, so the
    // flushes below go to the save path itself.
    QVERIFY(!player.sram.restore());
    QTRY_VERIFY(player.booted(0));

    QSignalSpy flushed(&player.sram, &SramManager::flushed);
    QVERIFY(player.sram.flush());
    // The RAM has not changed since the last write, so a plain flush() skips it. Passing true
    // writes regardless, which makes two writes in all.
    QVERIFY(!player.sram.flush());
    QVERIFY(player.sram.flush(true));
    QCOMPARE(flushed.count(), 2);
    QCOMPARE(Test::contentOf(save), player.sram.readSram());
    QCOMPARE(
        player.sram.lastWrittenHash(),
        QString::fromLatin1(
            QCryptographicHash::hash(player.sram.readSram(), QCryptographicHash::Sha1).toHex()));

    {
        // With room for half the RAM the write breaks off partway. The earlier save must survive
        // whole, so a failed write may not truncate it first.
        Test::FullDisk full(player.sram.sramSize() / 2);
        QVERIFY(!player.sram.flush(true));
    }
    QCOMPARE(Test::contentOf(save), player.sram.readSram());
}

void SramManagerTest::autosavesWhileTheGameRuns()
{
    const QString save = m_dir.filePath(u"auto.srm"_s);
    Player player;
    QVERIFY(player.open(u"mgba"_s, u"pattern.gbc"_s));
    QVERIFY(player.view->loadGame());
    player.sram.setSramPath(save);
    player.sram.setAutosaveIntervalSeconds(1);
    QVERIFY(!player.sram.restore());
    QSignalSpy flushed(&player.sram, &SramManager::flushed);
    player.sram.beginSession();
    // The first autosave may come before the game has counted its boot, so the file's content is
    // polled separately below until a later one brings the count.
    QVERIFY(flushed.wait(5000));
    QTRY_VERIFY(player.booted(0));
    QTRY_COMPARE(Test::contentOf(save).left(2), (QByteArray{"\x01", 1} + kBootMark));

    player.sram.setAutosaveIntervalSeconds(0);
    QCOMPARE(player.sram.autosaveIntervalSeconds(), 0);
    // With the interval set to 0, the end of the session still brings the file level with the RAM.
    player.sram.endSession();
    QCOMPARE(Test::contentOf(save), player.sram.readSram());
}

// Written out instead of using a QTest macro because the program has two roles. Five arguments
// starting with --play after the program name make it a single play session; anything else runs
// the tests.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 5 && arguments[1] == "--play"_L1)
        return playOneSession(arguments[2], arguments[3], arguments[4]);
    SramManagerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SramManagerTest.moc"
