/*
 * Runs whole sessions of core, environment and game through CoreSession, some with real cores and
 * some with a small test core, and checks what can be seen from outside: memory, state files,
 * signals and error texts. A test starts a session, runs some frames, then compares memory or
 * files before and after an action. Sessions are local to a test, and their destructor unloads the
 * game, so the tests share nothing but the temporary folder.
 */
#include "CoreSession.h"
#include "audio/AudioThread.h"
#include "emulation/CoreLoader.h"
#include "emulation/EnvironmentHandler.h"
#include "emulation/Game.h"
#include "emulation/SaveStateManager.h"
#include "input/InputMapping.h"
#include "input/LibretroInputAdapter.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using Zarvo::Test::CoreSession;

class GameSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void bootsOurGameAndCountsTheBoot_data();
    void bootsOurGameAndCountsTheBoot();
    void handsTheCoresButtonLabelsToTheAdapterDuringTheLoad_data();
    void handsTheCoresButtonLabelsToTheAdapterDuringTheLoad();
    void aLoadedStateBringsMemoryBack_data();
    void aLoadedStateBringsMemoryBack();
    void aStateThatCannotBeReadLeavesTheGameAlone();
    void aFailingStateWriteLeavesTheOldFileIntact_data();
    void aFailingStateWriteLeavesTheOldFileIntact();
    void reportsEachContentFailureAndStopsTheSound_data();
    void reportsEachContentFailureAndStopsTheSound();
    void takesTheLargerMaximumTheCoreAnnouncesLater();

private:
    // Shared by all tests and removed with the test object, so each test picks file names of its
    // own inside it.
    QTemporaryDir m_dir;
};

void GameSessionTest::bootsOurGameAndCountsTheBoot_data()
{
    Test::addRealGames();
}

void GameSessionTest::bootsOurGameAndCountsTheBoot()
{
    QFETCH(QString, core);
    QFETCH(QString, game);
    CoreSession session;
    // start() stops at the first step that fails, so the two error texts are joined to show
    // whichever of core or game has something to say.
    QVERIFY2(session.start(Test::realCorePath(core), Test::gamePath(game)),
             qPrintable(session.core.lastError() + session.game.lastError()));
    QVERIFY(session.game.isLoaded());
    // A range, because the consoles do not run at exactly 60 frames a second: a Game Boy makes
    // about 59.7 and an NES about 60.1.
    QVERIFY(session.game.fps() > 50 && session.game.fps() < 70);
    QVERIFY(session.game.baseWidth() >= 160);
    session.run(30);

    QVERIFY(session.core.symbols()->retro_get_memory_size(RETRO_MEMORY_SAVE_RAM) > 0);
    // The game adds one to the first byte of its save RAM when it boots, so a 1 after 30 frames
    // shows that its code ran, and ran from the start once. The size is checked first, since a
    // core without save RAM has no byte to read.
    QCOMPARE(session.memory(RETRO_MEMORY_SAVE_RAM)[0], 1);
}

void GameSessionTest::handsTheCoresButtonLabelsToTheAdapterDuringTheLoad_data()
{
    Test::addRealGames();
}

void GameSessionTest::handsTheCoresButtonLabelsToTheAdapterDuringTheLoad()
{
    QFETCH(QString, core);
    QFETCH(QString, game);
    // Mapping and adapter are declared before the session so that they are destroyed after it: the
    // session still unloads the game in its destructor, with the adapter attached.
    InputMapping mapping(nullptr);
    LibretroInputAdapter adapter(nullptr);
    adapter.setInputMapping(&mapping);
    CoreSession session;
    // Has to come before start(), because the core announces its labels while the game loads and
    // they would otherwise have no adapter to go to.
    session.environment.setInputAdapter(&adapter);
    QVERIFY(session.start(Test::realCorePath(core), Test::gamePath(game)));

    const QList<InputMapping::InputDescriptor> labels = mapping.inputDescriptors();
    QVERIFY(!labels.isEmpty());
    QVERIFY(
        std::any_of(labels.cbegin(), labels.cend(), [](const InputMapping::InputDescriptor &label) {
            return label.port == 0 && label.id == RETRO_DEVICE_ID_JOYPAD_A
                && !label.description.isEmpty();
        }));
}

void GameSessionTest::aLoadedStateBringsMemoryBack_data()
{
    Test::addGamesThatCountFrames();
}

// The frame counter in work RAM serves as the witness. It is noted when the state is stored, has
// to differ ten frames later, and has to be back after the restore.
void GameSessionTest::aLoadedStateBringsMemoryBack()
{
    QFETCH(QString, core);
    QFETCH(QString, game);
    QFETCH(int, frameCounter);
    CoreSession session;
    QVERIFY(session.start(Test::realCorePath(core), Test::gamePath(game)));
    session.run(10);
    const QString path = m_dir.filePath(core + u".state1"_s);
    QString error;
    QVERIFY2(SaveStateManager::storeState(*session.core.symbols(), path, &error),
             qPrintable(error));
    QVERIFY(session.memory(RETRO_MEMORY_SYSTEM_RAM));
    const uint8_t saved = session.memory(RETRO_MEMORY_SYSTEM_RAM)[frameCounter];

    session.run(10);
    // The counter is one byte and wraps after 256 frames, so ten more frames cannot bring it round
    // to the same value.
    QCOMPARE_NE(session.memory(RETRO_MEMORY_SYSTEM_RAM)[frameCounter], saved);
    QVERIFY2(SaveStateManager::restoreState(*session.core.symbols(), path, &error),
             qPrintable(error));
    QCOMPARE(session.memory(RETRO_MEMORY_SYSTEM_RAM)[frameCounter], saved);
    session.run(1);
    // One more frame shows that the game runs on from the restored point. The cast brings the sum
    // back to a byte, so a saved 255 expects 0 and not 256.
    QCOMPARE(session.memory(RETRO_MEMORY_SYSTEM_RAM)[frameCounter], uint8_t(saved + 1));
}

void GameSessionTest::aStateThatCannotBeReadLeavesTheGameAlone()
{
    CoreSession session;
    QVERIFY(session.start(Test::realCorePath(u"gambatte"_s), Test::gamePath(u"pattern.gbc"_s)));
    session.run(10);
    // This constructor copies the bytes, so the snapshot does not follow the core's live memory.
    const QByteArray before(
        reinterpret_cast<const char *>(session.memory(RETRO_MEMORY_SYSTEM_RAM)),
        qsizetype(session.core.symbols()->retro_get_memory_size(RETRO_MEMORY_SYSTEM_RAM)));
    // The kernel opens this file and then fails every read from its start.
    const QString path = m_dir.filePath(u"unreadable.state1"_s);
    QVERIFY(QFile::link(u"/proc/self/mem"_s, path));
    QString error;
    QVERIFY(!SaveStateManager::restoreState(*session.core.symbols(), path, &error));
    // Compares the start alone, because the reason that follows comes from the system.
    QVERIFY2(error.startsWith(u"Could not read save state unreadable.state1: "_s),
             qPrintable(error));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(session.memory(RETRO_MEMORY_SYSTEM_RAM)),
                        before.size()),
             before);
}

void GameSessionTest::aFailingStateWriteLeavesTheOldFileIntact_data()
{
    // A small state stays in the file's buffer until the commit; a large one is written at once.
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("game");
    // The core column holds a full path here, not a name as in the shared rows, since one of the
    // two is a test core from another place.
    QTest::newRow("small state") << Test::testCorePath(u"host_good"_s)
                                 << Test::gamePath(u"pattern.gbc"_s);
    QTest::newRow("large state") << Test::realCorePath(u"gambatte"_s)
                                 << Test::gamePath(u"pattern.gbc"_s);
}

void GameSessionTest::aFailingStateWriteLeavesTheOldFileIntact()
{
    QFETCH(QString, core);
    QFETCH(QString, game);
    CoreSession session;
    QVERIFY(session.start(core, game));
    const QString path = m_dir.filePath(QFileInfo(core).baseName() + u".state2"_s);
    QString error;
    session.run(5);
    QVERIFY(SaveStateManager::storeState(*session.core.symbols(), path, &error));
    const QByteArray before = Test::contentOf(path);

    session.run(5);
    {
        // The limit is half the size of the state just stored, so a second one of that size cannot
        // be written in full. The block ends the shortage before the old file is read back.
        Test::FullDisk full(before.size() / 2);
        QVERIFY(!SaveStateManager::storeState(*session.core.symbols(), path, &error));
    }
    QCOMPARE(error, u"Failed to write state data"_s);
    QCOMPARE(Test::contentOf(path), before);
    // The pattern also matches names that continue after the file's own, so a temporary file left
    // by the failed write would appear as a second entry.
    QCOMPARE(QDir(m_dir.path()).entryList({QFileInfo(path).fileName() + u'*'}, QDir::Files),
             QStringList{QFileInfo(path).fileName()});
}

void GameSessionTest::reportsEachContentFailureAndStopsTheSound_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    const QString missing = m_dir.filePath(u"missing.bin"_s);
    QTest::newRow("missing file") << missing << u"Game file does not exist: "_s + missing;
    QTest::newRow("a folder") << m_dir.path()
                              << u"Failed to open game file: file to open is a directory"_s;
}

void GameSessionTest::reportsEachContentFailureAndStopsTheSound()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    CoreSession session;
    // Loads the core by itself instead of calling start(), so that the spy is connected before the
    // game load that is expected to fail.
    QVERIFY(session.core.load(Test::testCorePath(u"host_good"_s)));
    QSignalSpy errors(&session.game, &Game::errorOccurred);
    QVERIFY(!session.game.load(path, &session.core, &session.environment));
    // Exactly one signal, so that a failure is not reported twice on its way out. Afterwards the
    // game must not count as loaded and no audio thread may be left active.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), message);
    QVERIFY(!session.game.isLoaded());
    QVERIFY(!AudioThread::activeInstance());
}

void GameSessionTest::takesTheLargerMaximumTheCoreAnnouncesLater()
{
    CoreSession session;
    const QString content = m_dir.filePath(u"content.bin"_s);
    Test::writeFile(content, "x");
    QVERIFY(session.start(Test::testCorePath(u"host_good"_s), content));
    QCOMPARE(session.game.maxWidth(), 4u);
    QSignalSpy changed(&session.game, &Game::avInfoChanged);

    // The braces set the timing to zero. If the game took it over along with the geometry, fps()
    // would be 0 at the end and not 60.
    retro_system_av_info info{};
    info.geometry = {320, 240, 640, 480, 4.0f / 3.0f};
    // Sent through the static callback, the way a core sends it, so the request has to find this
    // session's handler by itself.
    QVERIFY(EnvironmentHandler::environmentCallback(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &info));
    QCOMPARE(changed.count(), 1);
    // The maximum grows from 4 to 640, which matters to whoever sized a buffer by the first value;
    // avInfoChanged is the notice to do so again.
    QCOMPARE(session.game.maxWidth(), 640u);
    QCOMPARE(session.game.maxHeight(), 480u);
    QCOMPARE(session.game.baseWidth(), 320u);
    // The timing stays as the content reported it.
    QCOMPARE(session.game.fps(), 60.0);
}

QTEST_GUILESS_MAIN(GameSessionTest)
#include "GameSessionTest.moc"
