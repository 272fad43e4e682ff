/*
 * Checks how a core's options are found, shown, chosen and handed to the core. CoreOptionsProbe
 * opens a core without a game, or recalls what it declared earlier, and fills a CoreOptionsModel;
 * EnvironmentHandler takes the core's declarations and decides each value. The two meet in
 * QSettings, where choices are stored under the core's name, so init() empties it before each
 * test. For a test that needs a fresh process, the program starts itself again with --play, and
 * main() then plays the core once where it would otherwise run the tests.
 */
#include "CoreSession.h"
#include "emulation/CoreLoader.h"
#include "emulation/CoreOptionsModel.h"
#include "emulation/CoreOptionsProbe.h"
#include "emulation/EnvironmentHandler.h"
#include "emulation/Game.h"
#include "support/Files.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using Zarvo::Test::CoreSession;

namespace {

// A run of the test core in this process: prints the colour the core was given.
int playOnce(const QString &core, const QString &content)
{
    CoreSession session;
    // Any code but 0 fails the parent test, which compares the exit code before it reads the
    // output.
    if (!session.start(core, content))
        return 2;
    // The test core writes its colour as text from byte 16 of its save RAM; %s reads up to the
    // null byte that ends it.
    std::printf("%s\n", reinterpret_cast<const char *>(session.memory(RETRO_MEMORY_SAVE_RAM) + 16));
    return 0;
}

QStringList keysOf(const CoreOptionsModel &model)
{
    QStringList keys;
    // Goes by the rows of the model, so an option the core hides is missing from the result.
    for (int row = 0; row < model.rowCount(); ++row)
        keys << model.data(model.index(row), CoreOptionsModel::KeyRole).toString();
    return keys;
}

retro_core_option_v2_definition option(const char *key, const char *defaultValue,
                                       std::initializer_list<const char *> values)
{
    // Zeroed first, because a null value ends the list the core hands over: {"slow", "fast"} fills
    // entries 0 and 1, and entry 2 stays null. The list must therefore leave at least one entry
    // free. The structure keeps the pointers and copies no text, so the strings must outlive it;
    // the callers pass literals.
    retro_core_option_v2_definition definition{};
    definition.key = key;
    definition.default_value = defaultValue;
    int i = 0;
    for (const char *value : values)
        definition.values[i++].value = value;
    return definition;
}

} // namespace

class CoreOptionsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void probeListsWhatTheCoreDeclares_data();
    void probeListsWhatTheCoreDeclares();
    void probeRecallsACoreThatDeclaresOnlyWithAGame();
    void aHostMayDeleteTheProbeWhenItsListChanges_data();
    void aHostMayDeleteTheProbeWhenItsListChanges();
    void probeRefusesWhatIsNotACore_data();
    void probeRefusesWhatIsNotACore();
    void anOptionChangedThroughTheProbeReachesTheCoreInANewProcess();
    void probingDuringPlayLeavesTheGameRunning_data();
    void probingDuringPlayLeavesTheGameRunning();
    void aRepeatedDeclarationReplacesByKey();
    void valuesComeFromPresetThenStoredThenForced();
    void picksTheRenderersThePresentationCanShow_data();
    void picksTheRenderersThePresentationCanShow();

private:
    QTemporaryDir m_dir;
};

void CoreOptionsTest::init()
{
    // Runs before every row too. Stored choices and remembered definitions would otherwise let one
    // test answer for the next.
    QSettings().clear();
    // Set by the test of preset, stored and forced values; left in place, it would override the
    // options of later tests.
    qunsetenv("ZARVO_CORE_OPTIONS");
}

void CoreOptionsTest::probeListsWhatTheCoreDeclares_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("name");
    QTest::newRow("gambatte") << Test::realCorePath(u"gambatte"_s) << "Gambatte";
    QTest::newRow("mgba") << Test::realCorePath(u"mgba"_s) << "mGBA";
    QTest::newRow("nestopia") << Test::realCorePath(u"nestopia"_s) << "Nestopia";
    // The other moment to declare: a probe that stopped after retro_set_environment would find
    // nothing in this core.
    QTest::newRow("declares in retro_init")
        << Test::testCorePath(u"host_late_options"_s) << "Host Test Core";
}

void CoreOptionsTest::probeListsWhatTheCoreDeclares()
{
    QFETCH(QString, core);
    QFETCH(QString, name);
    CoreOptionsProbe probe;
    QSignalSpy finished(&probe, &CoreOptionsProbe::finished);
    QVERIFY2(probe.probe(core), qPrintable(probe.error()));
    // One successful probe sends the signal twice, both times before probe() returns, as no event
    // loop runs here.
    QCOMPARE(finished.count(), 2);
    QCOMPARE(probe.coreName(), name);
    QVERIFY(probe.error().isEmpty());
    // The list came from the core itself; init() has removed any remembered one.
    QVERIFY(!probe.fromMemory());
    QVERIFY(!probe.probing());
    QVERIFY(probe.options()->count() > 0);
    // The probe object still exists, yet it must hold neither the core nor the place of the active
    // handler once probe() has returned, or the next session would find both taken.
    QVERIFY(!CoreLoader::openElsewhere(core));
    QVERIFY(!EnvironmentHandler::activeInstance());

    // Every listed option shows a current value the core offers.
    const CoreOptionsModel &model = *probe.options();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString current =
            model.data(model.index(row), CoreOptionsModel::CurrentRole).toString();
        const QVariantList values =
            model.data(model.index(row), CoreOptionsModel::ValuesRole).toList();
        // An option without a list of values has nothing to compare with and passes. Otherwise the
        // current value must equal the "value" of an entry, not its label.
        QVERIFY(values.isEmpty()
                || std::any_of(values.cbegin(), values.cend(), [&](const QVariant &value) {
                       return value.toMap().value(u"value"_s) == current;
                   }));
    }
}

void CoreOptionsTest::probeRecallsACoreThatDeclaresOnlyWithAGame()
{
    const QString core = Test::testCorePath(u"host_options_in_game"_s);
    CoreOptionsProbe probe;
    // The core can be opened, and the message even uses its name, but without a game it declares
    // nothing. This counts as a failure with an empty list.
    QVERIFY(!probe.probe(core));
    QCOMPARE(probe.error(),
             u"Host Test Core does not say what it can do until a game is running. Start it once "
             "and its settings will be here next time."_s);
    QCOMPARE(probe.options()->count(), 0);

    const QString content = m_dir.filePath(u"content.bin"_s);
    Test::writeFile(content, "x");
    {
        // Starting a game makes the core declare its options, and these are remembered. The block
        // closes the session, so the second probe cannot draw on a running game.
        CoreSession session;
        QVERIFY(session.start(core, content));
    }
    QVERIFY(probe.probe(core));
    QVERIFY(probe.fromMemory());
    // Remembered definitions are all listed, also the one the core hides while it runs.
    QCOMPARE(keysOf(*probe.options()), (QStringList{u"host_colour"_s, u"host_hidden"_s}));
    // Nothing has been chosen yet, so the current value is the core's default.
    QCOMPARE(probe.options()->data(probe.options()->index(0), CoreOptionsModel::CurrentRole),
             u"red"_s);
}

void CoreOptionsTest::aHostMayDeleteTheProbeWhenItsListChanges_data()
{
    QTest::addColumn<QString>("core");
    QTest::newRow("declares in retro_set_environment") << u"host_good"_s;
    QTest::newRow("declares in retro_init") << u"host_late_options"_s;
}

// The core declares its options from inside its own calls; a host that closes the page as soon as
// the list is filled must not close the core under them.
void CoreOptionsTest::aHostMayDeleteTheProbeWhenItsListChanges()
{
    QFETCH(QString, core);
    const QString path = Test::testCorePath(core);
    // QPointer turns null when the object is deleted, which is how the test sees that the deletion
    // took place during probe().
    QPointer<CoreOptionsProbe> probe = new CoreOptionsProbe;
    int listed = 0;
    // The deletion happens inside the model's own signal, with probe() still on the call stack.
    // The count is saved first, since the model goes with the probe, and a change to zero rows
    // must not trigger it.
    connect(probe->options(), &CoreOptionsModel::countChanged, this, [&] {
        listed = probe->options()->count();
        if (listed > 0)
            delete probe;
    });
    // The object is gone when this call returns, so nothing of it is used afterwards.
    probe->probe(path);
    QVERIFY(!probe);
    QCOMPARE(listed, 1);
    // The core and the handler must be released even though their owner was deleted halfway
    // through.
    QVERIFY(!CoreLoader::openElsewhere(path));
    QVERIFY(!EnvironmentHandler::activeInstance());

    // A second probe of the same core shows that the first left nothing behind to block it.
    CoreOptionsProbe again;
    QVERIFY(again.probe(path));
    QCOMPARE(keysOf(*again.options()), QStringList{u"host_colour"_s});
}

void CoreOptionsTest::probeRefusesWhatIsNotACore_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    // An empty path and a missing file give the user the same message; a file that exists but
    // fails to load passes on the loader's own error.
    QTest::newRow("empty path") << QString() << u"The core is not on this device yet."_s;
    QTest::newRow("missing file") << m_dir.filePath(u"gone_libretro.so"_s)
                                  << u"The core is not on this device yet."_s;
    QTest::newRow("broken core") << Test::testCorePath(u"host_api2"_s)
                                 << u"API version mismatch: core has 2, expected 1"_s;
}

void CoreOptionsTest::probeRefusesWhatIsNotACore()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    CoreOptionsProbe probe;
    QVERIFY(!probe.probe(path));
    QCOMPARE(probe.error(), error);
    QCOMPARE(probe.options()->count(), 0);
    QVERIFY(!probe.fromMemory());
}

void CoreOptionsTest::anOptionChangedThroughTheProbeReachesTheCoreInANewProcess()
{
    const QString core = Test::testCorePath(u"host_good"_s);
    const QString content = m_dir.filePath(u"content.bin"_s);
    Test::writeFile(content, "x");
    {
        // The block destroys the probe before the child process starts, so only the settings can
        // carry the choice over.
        CoreOptionsProbe probe;
        QVERIFY(probe.probe(core));
        CoreOptionsModel &model = *probe.options();
        // The hidden option has no row; the visible one shows the core's default.
        QCOMPARE(keysOf(model), QStringList{u"host_colour"_s});
        QCOMPARE(model.data(model.index(0), CoreOptionsModel::CurrentRole), u"red"_s);
        // Entry 1 is the second value offered; its label is what a user would read.
        QCOMPARE(model.data(model.index(0), CoreOptionsModel::ValuesRole)
                     .toList()
                     .value(1)
                     .toMap()
                     .value(u"label"_s),
                 u"green"_s);

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // "blue" is not among the values the core offers, so the model drops it and sends no
        // change.
        model.setValue(u"host_colour"_s, u"blue"_s);
        QCOMPARE(changed.count(), 0);
        model.setValue(u"host_colour"_s, u"green"_s);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.data(model.index(0), CoreOptionsModel::CurrentRole), u"green"_s);
        // A hidden option has no row, but setValue() works by key and stores the choice all the
        // same. The settings key consists of the group, the core's name and the option's key.
        model.setValue(u"host_hidden"_s, u"on"_s);
        QCOMPARE(QSettings().value(u"coreOptions/Host Test Core/host_hidden"_s), u"on"_s);
    }
    // The child reads the settings from storage, so they are written out before it starts.
    QSettings().sync();

    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same test program; main() recognises the four arguments, counting the program's
    // name, and calls playOnce().
    Test::startProgram(run, QCoreApplication::applicationFilePath(), {u"--play"_s, core, content});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    // Only the last line counts, as the core may print lines of its own before it. The default is
    // "red", so "green" can only come from the stored choice.
    QCOMPARE(run.readAllStandardOutput().trimmed().split('\n').last(), "green");
}

void CoreOptionsTest::probingDuringPlayLeavesTheGameRunning_data()
{
    Test::addGamesThatCountFrames();
}

void CoreOptionsTest::probingDuringPlayLeavesTheGameRunning()
{
    QFETCH(QString, core);
    QFETCH(QString, game);
    QFETCH(int, frameCounter);
    // The game runs from a copy that has a second name: to the dynamic loader, a hard link is
    // the same library.
    const QTemporaryDir folder(m_dir.filePath(u"linked-XXXXXX"_s));
    const QString running = folder.filePath(core + u"_libretro.so"_s);
    const QString linked = folder.filePath(u"another_libretro.so"_s);
    // A copy, because the name is replaced below and the real core must stay as it is.
    QVERIFY(QFile::copy(Test::realCorePath(core), running));
    // A hard link needs both names on one file system, which one folder ensures.
    QCOMPARE(::link(QFile::encodeName(running).constData(), QFile::encodeName(linked).constData()),
             0);
    CoreSession session;
    QVERIFY(session.start(running, Test::gamePath(game)));
    session.run(10);
    const int optionsBefore = int(session.environment.optionDefinitions().size());

    // Last, the core is updated while its game runs: a new file renamed over the old gives the
    // name another inode, and the dynamic loader still hands back the library opened by it.
    const QString update = folder.filePath(u"update.so"_s);
    // The second case has another name but the same inode; the third has the same name but another
    // inode. Recognising the running core by path alone would miss the second, by inode alone the
    // third.
    const std::pair<QString, bool> asked[] = {{running, false}, {linked, false}, {running, true}};
    for (const auto &[path, updated] : asked) {
        if (updated) {
            // The new file is made beside the running one and then renamed over it. Writing into
            // the running file itself would change code that is mapped by the process.
            QVERIFY(QFile::copy(Test::realCorePath(core), update));
            QVERIFY(renameOver(update, running));
        }
        CoreOptionsProbe probe;
        QVERIFY2(probe.probe(path), qPrintable(probe.error()));
        // While the game runs, the probe answers with the remembered definitions. Opening the core
        // again would give the same library, and starting it would reset the state of the game.
        QVERIFY(probe.fromMemory());
        QCOMPARE(probe.options()->count(), optionsBefore);
        // Checked while the probe is still alive: at no point may it leave its own handler in
        // place of the session's, through which the game's calls go.
        QCOMPARE(EnvironmentHandler::activeInstance(), &session.environment);
    }

    // The game goes on where it was: its frames count on and its save RAM holds the boot.
    const uint8_t frames = session.memory(RETRO_MEMORY_SYSTEM_RAM)[frameCounter];
    session.run(10);
    // The counter is one byte and wraps, so the expected value is cut to a byte as well: 250 and
    // ten more frames give 260, which is 4.
    QCOMPARE(session.memory(RETRO_MEMORY_SYSTEM_RAM)[frameCounter], uint8_t(frames + 10));
    // A core started afresh by the probe would have lost this mark of the game's boot.
    QCOMPARE(session.memory(RETRO_MEMORY_SAVE_RAM)[0], 1);
    QCOMPARE(int(session.environment.optionDefinitions().size()), optionsBefore);
}

void CoreOptionsTest::aRepeatedDeclarationReplacesByKey()
{
    // No core is loaded here; the test sends the commands a core would send, under a made-up name
    // and path.
    EnvironmentHandler handler;
    handler.configureForCore(u"Repeater"_s, u"/cores/repeater_libretro.so"_s);
    // Each list ends with an empty entry, whose null key tells the handler where to stop.
    retro_core_option_v2_definition first[] = {
        option("speed", "slow", {"slow", "fast"}), option("size", "1", {"1"}), {}};
    retro_core_option_v2_definition second[] = {option("speed", "fast", {"fast", "faster"}), {}};
    retro_core_options_v2 declaration{nullptr, first};
    QVERIFY(handler.handleCommand(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, &declaration));
    // The second declaration repeats "speed" with other values and says nothing of "size".
    declaration.definitions = second;
    QVERIFY(handler.handleCommand(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, &declaration));

    const QVector<CoreOptionDefinition> definitions = handler.optionDefinitions();
    // Two options, not one or three: "speed" keeps its place and takes the new values, and "size"
    // survives although the second list leaves it out.
    QCOMPARE(definitions.size(), 2);
    QCOMPARE(definitions[0].key, u"speed"_s);
    QCOMPARE(definitions[0].values, (QStringList{u"fast"_s, u"faster"_s}));
    QCOMPARE(definitions[1].key, u"size"_s);
    // The value chosen before the second declaration stays.
    QCOMPARE(handler.getOption(u"speed"_s), u"slow"_s);

    // A fresh handler gets the merged list by the core's name alone, so both declarations were
    // remembered as they were made, without a step to save them.
    EnvironmentHandler recalled;
    QCOMPARE(recalled.recallOptionDefinitions(u"Repeater"_s), 2);
    QCOMPARE(recalled.optionDefinitions(), definitions);
}

void CoreOptionsTest::valuesComeFromPresetThenStoredThenForced()
{
    // The aspect is stored here and also forced below with another value, so that the test can
    // tell which one wins.
    QSettings().setValue(u"coreOptions/Mupen64Plus-Next/mupen64plus-rdp-plugin"_s, u"gliden64"_s);
    QSettings().setValue(u"coreOptions/Mupen64Plus-Next/mupen64plus-aspect"_s, u"16:9"_s);
    // Split at the semicolons, this gives four entries. The first loses its spaces and sets the
    // aspect to 4:3; the second is empty and the third has no key, so both are skipped; the fourth
    // sets the CPU core.
    qputenv("ZARVO_CORE_OPTIONS",
            " mupen64plus-aspect = 4:3 ;;=broken;mupen64plus-cpucore=pure_interpreter");

    EnvironmentHandler handler;
    // Comes before configureForCore(), which picks the values that depend on the presentation.
    handler.setGlesOnlyPresentation(true);
    handler.configureForCore(u"Mupen64Plus-Next"_s, u"/cores/n64_libretro.so"_s);
    QCOMPARE(handler.getOption(u"mupen64plus-rdp-plugin"_s), u"gliden64"_s);
    // Neither stored nor forced, so this value and the next come from the preset for this core.
    QCOMPARE(handler.getOption(u"mupen64plus-rsp-plugin"_s), u"hle"_s);
    QCOMPARE(handler.getOption(u"mupen64plus-169screensize"_s), u"1280x720"_s);
    // The forced 4:3 beats the stored 16:9.
    QCOMPARE(handler.getOption(u"mupen64plus-aspect"_s), u"4:3"_s);
    QCOMPARE(handler.getOption(u"mupen64plus-cpucore"_s), u"pure_interpreter"_s);
    // Present although another core is configured: this default depends on the presentation, not
    // on the core's name.
    QCOMPARE(handler.getOption(u"swanstation_GPU_Renderer"_s), u"opengl"_s);
    QVERIFY(!handler.allOptions().contains(u""_s));

    // The core sees the preset through its update flag once.
    bool updated = false;
    QVERIFY(handler.handleCommand(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated));
    QVERIFY(updated);
    QVERIFY(handler.handleCommand(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated));
    QVERIFY(!updated);
}

void CoreOptionsTest::picksTheRenderersThePresentationCanShow_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("gles");
    QTest::addColumn<bool>("bridge");
    QTest::addColumn<QByteArray>("armsx2Variable");      // ZARVO_ARMSX2_RENDERER
    QTest::addColumn<QByteArray>("swanstationVariable"); // ZARVO_SWANSTATION_RENDERER
    QTest::addColumn<QString>("stored");                 // the user's armsx2_renderer
    QTest::addColumn<QString>("armsx2");                 // empty: no value at all
    QTest::addColumn<QString>("swanstation");
    const QString core = u"ARMSX2"_s;
    const QString path = u"/cores/pcsx2_libretro.so"_s;
    // Without Vulkan or a bridge to it, ARMSX2 is left with its software renderer.
    QTest::newRow("GLES without a bridge")
        << core << path << true << false << QByteArray() << QByteArray() << QString()
        << u"Software"_s << u"opengl"_s;
    // With a bridge the handler sets no value for ARMSX2, so the core's own default applies; the
    // other renderer stays on OpenGL.
    QTest::newRow("GLES with a bridge") << core << path << true << true << QByteArray()
                                        << QByteArray() << QString() << QString() << u"opengl"_s;
    QTest::newRow("Vulkan") << core << path << false << false << QByteArray() << QByteArray()
                            << QString() << QString() << u"auto"_s;
    // The name does not give the core away, but its file name does, whatever the case of its
    // letters.
    QTest::newRow("known by its path")
        << u"PS2"_s << u"/cores/ArmSX2_libretro.so"_s << true << false << QByteArray()
        << QByteArray() << QString() << u"Software"_s << u"opengl"_s;
    QTest::newRow("forced") << core << path << true << false << QByteArray("Vulkan")
                            << QByteArray("vulkan") << QString() << u"Vulkan"_s << u"vulkan"_s;
    QTest::newRow("forced with a bridge")
        << core << path << true << true << QByteArray("OpenGL") << QByteArray() << QString()
        << u"OpenGL"_s << u"opengl"_s;
    // Here the stored choice wins over the variable, the reverse of ZARVO_CORE_OPTIONS, whose
    // values override stored ones.
    QTest::newRow("the user's choice over the forced one")
        << core << path << true << false << QByteArray("Software") << QByteArray() << u"Vulkan"_s
        << u"Vulkan"_s << u"opengl"_s;
    // The ARMSX2 variable has no effect on a core that is not ARMSX2.
    QTest::newRow("another core") << u"Gambatte"_s << u"/cores/gambatte_libretro.so"_s << true
                                  << false << QByteArray("Vulkan") << QByteArray() << QString()
                                  << QString() << u"opengl"_s;
}

void CoreOptionsTest::picksTheRenderersThePresentationCanShow()
{
    QFETCH(QString, core);
    QFETCH(QString, path);
    QFETCH(bool, gles);
    QFETCH(bool, bridge);
    QFETCH(QByteArray, armsx2Variable);
    QFETCH(QByteArray, swanstationVariable);
    QFETCH(QString, stored);
    QFETCH(QString, armsx2);
    QFETCH(QString, swanstation);
    // Rows with an empty array give the variable an empty value, which must count as no wish at
    // all.
    qputenv("ZARVO_ARMSX2_RENDERER", armsx2Variable);
    qputenv("ZARVO_SWANSTATION_RENDERER", swanstationVariable);
    // A failed comparison returns from the function at once, so the cleanup is tied to the scope.
    // init() does not clear these two variables.
    const auto restore = qScopeGuard([] {
        qunsetenv("ZARVO_ARMSX2_RENDERER");
        qunsetenv("ZARVO_SWANSTATION_RENDERER");
    });
    // Stored under the row's own core name and before configureForCore(), which reads it.
    if (!stored.isEmpty())
        QSettings().setValue(u"coreOptions/%1/armsx2_renderer"_s.arg(core), stored);

    EnvironmentHandler handler;
    handler.setGlesOnlyPresentation(gles);
    handler.setVulkanBridgeAvailable(bridge);
    handler.configureForCore(core, path);
    // An absent option and an empty one both read as empty through getOption(); asking for the key
    // tells them apart.
    QCOMPARE(handler.allOptions().contains(u"armsx2_renderer"_s), !armsx2.isEmpty());
    QCOMPARE(handler.getOption(u"armsx2_renderer"_s), armsx2);
    QCOMPARE(handler.getOption(u"swanstation_GPU_Renderer"_s), swanstation);
    QCOMPARE(handler.getOption(u"beetle_psx_hw_renderer"_s), u"hardware"_s);
}

int main(int argc, char **argv)
{
    // Created for both modes: the settings and the program's own path depend on it.
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The count must match exactly; any other command line goes to Qt Test, so its usual options
    // still work.
    if (arguments.size() == 4 && arguments[1] == "--play"_L1)
        return playOnce(arguments[2], arguments[3]);
    CoreOptionsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CoreOptionsTest.moc"
