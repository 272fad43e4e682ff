/*
 * Plays the core's side of the libretro environment interface against an EnvironmentHandler and
 * checks the return value, the data written back, the signals and the log lines. Requests go in
 * through handleCommand, or in the null-data test through the static environmentCallback, which
 * takes no handler argument and so needs setActiveInstance to have run. One handler serves the
 * whole run, so init resets its core state between tests. The choice of a controller is a free
 * function and is tested on its own, without a handler.
 */
#include "emulation/EnvironmentHandler.h"
#include "input/InputMapping.h"
#include "input/LibretroInputAdapter.h"
#include "support/MessageLog.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

// Qt Test runs the private slots in the order of declaration and takes the rows for a slot from
// the one with the same name plus _data. Both names must change together, or QFETCH finds no
// columns to read.
class EnvironmentHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void refusesNullDataExceptWhereItMeansNothing_data();
    void refusesNullDataExceptWhereItMeansNothing();
    void answersFlaggedCommandsLikeTheirNumber();
    void takesOnlyPixelFormatsItCanShow_data();
    void takesOnlyPixelFormatsItCanShow();
    void answersFoldersAndRefusesAnEmptyOne();
    void aFolderAnsweredStaysWhileOthersAreAnswered();
    void choosesTheControllerToPlugIn_data();
    void choosesTheControllerToPlugIn();
    void recordsNewTimingOnceAndAppliesEveryGeometry();
    void answersTheOptionRequests();
    void handsButtonLabelsAndKeyboardToTheAdapterOnly();
    void cutsLongCoreLogLinesAndOneTrailingNewline();

private:
    // Outlives the locals of a test, so an object handed to it inside a test has to be taken back
    // before that test returns.
    EnvironmentHandler m_handler;
};

// Qt Test calls this before each test function and again before each data row, so a pixel format
// or an option left by one row does not reach the next. The active instance is set here because
// the static callback has no other way to find m_handler.
void EnvironmentHandlerTest::init()
{
    m_handler.resetCoreState();
    EnvironmentHandler::setActiveInstance(&m_handler);
}

void EnvironmentHandlerTest::refusesNullDataExceptWhereItMeansNothing_data()
{
    QTest::addColumn<unsigned>("command");
    QTest::addColumn<bool>("answer");
    QTest::newRow("rotation") << unsigned(RETRO_ENVIRONMENT_SET_ROTATION) << false;
    QTest::newRow("pixel format") << unsigned(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT) << false;
    QTest::newRow("system folder") << unsigned(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY) << false;
    QTest::newRow("variable") << unsigned(RETRO_ENVIRONMENT_GET_VARIABLE) << false;
    QTest::newRow("geometry") << unsigned(RETRO_ENVIRONMENT_SET_GEOMETRY) << false;
    QTest::newRow("av info") << unsigned(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO) << false;
    // These three declarations carry lists for the frontend, and a null list counts as nothing to
    // declare, so the answer is true. The requests above need somewhere to read from or write to
    // and are refused.
    QTest::newRow("input descriptors") << unsigned(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS) << true;
    QTest::newRow("controller info") << unsigned(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO) << true;
    QTest::newRow("legacy declaration") << unsigned(RETRO_ENVIRONMENT_SET_VARIABLES) << true;
    QTest::newRow("options v1") << unsigned(RETRO_ENVIRONMENT_SET_CORE_OPTIONS) << false;
    // A number the handler does not know is refused as well, which tells a core that the feature
    // is absent.
    QTest::newRow("unknown") << 200u << false;
}

void EnvironmentHandlerTest::refusesNullDataExceptWhereItMeansNothing()
{
    QFETCH(unsigned, command);
    QFETCH(bool, answer);
    QCOMPARE(EnvironmentHandler::environmentCallback(command, nullptr), answer);
}

void EnvironmentHandlerTest::takesOnlyPixelFormatsItCanShow_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("taken");
    QTest::newRow("0RGB1555") << int(RETRO_PIXEL_FORMAT_0RGB1555) << true;
    QTest::newRow("XRGB8888") << int(RETRO_PIXEL_FORMAT_XRGB8888) << true;
    QTest::newRow("RGB565") << int(RETRO_PIXEL_FORMAT_RGB565) << true;
    // The three formats of libretro are numbered 0 to 2, so 3 is the first value past the valid
    // range, and -1 checks the other end.
    QTest::newRow("next number") << 3 << false;
    QTest::newRow("the header's unknown") << int(RETRO_PIXEL_FORMAT_UNKNOWN) << false;
    QTest::newRow("negative") << -1 << false;
}

// A format nothing can show is refused, so that the core falls back instead of sending frames
// that fail one after another; the format in use stays.
void EnvironmentHandlerTest::takesOnlyPixelFormatsItCanShow()
{
    QFETCH(int, format);
    QFETCH(bool, taken);
    // Puts a known format in place first, so that a refused request has something to leave
    // unchanged. The spy is created after this call and therefore does not count it.
    retro_pixel_format previous = RETRO_PIXEL_FORMAT_RGB565;
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &previous));
    QSignalSpy changes(&m_handler, &EnvironmentHandler::pixelFormatChanged);
    // ignoreMessage also makes the test fail if the warning does not come, so the refusal has to
    // be logged with the number that was asked for.
    if (!taken)
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(u"EnvironmentHandler: refusing the unknown pixel format %1"_s.arg(format)));
    int asked = format; // as a core's bytes arrive, whatever they hold
    QCOMPARE(m_handler.handleCommand(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &asked), taken);
    QCOMPARE(int(m_handler.pixelFormat()), taken ? format : int(previous));
    // An accepted request signals even when it repeats the format in use: the RGB565 row asks for
    // what is already set and still expects one signal. A refused one signals nothing.
    QCOMPARE(changes.size(), taken ? 1 : 0);
}

// The experimental and private flags are high bits added to a command's number. The handler has to
// strip them before it looks the number up, or the flagged requests here would fall through as
// unknown.
void EnvironmentHandlerTest::answersFlaggedCommandsLikeTheirNumber()
{
    unsigned version = 0;
    QVERIFY(m_handler.handleCommand(
        RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION | RETRO_ENVIRONMENT_EXPERIMENTAL, &version));
    QCOMPARE(version, 2u);
    QVERIFY(m_handler.handleCommand(65 | RETRO_ENVIRONMENT_EXPERIMENTAL, &version));
    uint64_t capabilities = 0;
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_GET_INPUT_DEVICE_CAPABILITIES
                                        | RETRO_ENVIRONMENT_PRIVATE,
                                    &capabilities));
    // One bit for each device type, at the position of its libretro number. Joypad, mouse,
    // keyboard, light gun, analog and pointer are 1 to 6, so the sum is 2 + 4 + 8 + 16 + 32 + 64 =
    // 126.
    QCOMPARE(capabilities, 126u);
}

void EnvironmentHandlerTest::answersFoldersAndRefusesAnEmptyOne()
{
    // Starts as null to show that the handler writes the pointer even when it answers false. A
    // core that ignores the return value then reads an empty text instead of following a null
    // pointer.
    const char *folder = nullptr;
    m_handler.setSystemDirectory({});
    QVERIFY(!m_handler.handleCommand(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &folder));
    QVERIFY(folder);
    QCOMPARE(folder, "");

    m_handler.setSystemDirectory(u"/bios/ünïcode"_s);
    m_handler.setSaveDirectory(u"/saves"_s);
    const char *assets = nullptr;
    const char *saves = nullptr;
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &folder));
    // There is no setting of its own for the assets folder: the request is answered with the
    // system folder, as the comparison below expects.
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_GET_CORE_ASSETS_DIRECTORY, &assets));
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, &saves));
    // Each answer stays valid while the others are given.
    QCOMPARE(QString::fromUtf8(folder), u"/bios/ünïcode"_s);
    QCOMPARE(QString::fromUtf8(assets), u"/bios/ünïcode"_s);
    QCOMPARE(saves, "/saves");
}

// A core may keep the folder's text for as long as it runs, while the same handler answers again
// or the options probe's handler answers another core.
void EnvironmentHandlerTest::aFolderAnsweredStaysWhileOthersAreAnswered()
{
    EnvironmentHandler game;
    game.setSystemDirectory(u"/bios/game"_s);
    game.setSaveDirectory(u"/saves/game"_s);
    const char *system = nullptr;
    const char *saves = nullptr;
    QVERIFY(game.handleCommand(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &system));
    QVERIFY(game.handleCommand(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, &saves));
    {
        // The second handler answers with longer paths and is destroyed at the end of this block.
        // If the text lived in a buffer shared between handlers, the pointers that the first one
        // gave out would now show the probe's folders or freed memory.
        EnvironmentHandler probe;
        probe.setSystemDirectory(u"/bios/of/the/probed/core"_s);
        probe.setSaveDirectory(u"/saves/of/the/probed/core"_s);
        const char *other = nullptr;
        QVERIFY(probe.handleCommand(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &other));
        QVERIFY(probe.handleCommand(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, &other));
        QCOMPARE(other, "/saves/of/the/probed/core");
    }
    // The repeated answers matter for their side effect: they must not move or rewrite the text
    // behind the first pointers. The comparisons therefore read system and saves, not again.
    const char *again = nullptr;
    QVERIFY(game.handleCommand(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &again));
    QVERIFY(game.handleCommand(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, &again));
    QCOMPARE(system, "/bios/game");
    QCOMPARE(saves, "/saves/game");
}

void EnvironmentHandlerTest::choosesTheControllerToPlugIn_data()
{
    QTest::addColumn<QList<ControllerDescription>>("types");
    QTest::addColumn<unsigned>("device");
    QTest::newRow("none offered") << QList<ControllerDescription>{} << 1u;
    // The plain joypad, number 1, wins although a subclass stands before it in the list. With an
    // empty list it is the choice too.
    QTest::newRow("plain pad offered")
        << QList<ControllerDescription>{{0x101, u"Pad"_s}, {1, u"Auto"_s}} << 1u;
    // A libretro subclass keeps its base device in the low byte, so 0x101 is a kind of joypad
    // (0x101 & 0xff = 1). It is preferred to the keyboard listed first; with no joypad of either
    // sort, as in the mouse row, the offered device is taken.
    QTest::newRow("pad subclass") << QList<ControllerDescription>{{3, u"Keyboard"_s},
                                                                  {0x101, u"Pad"_s}}
                                  << 0x101u;
    QTest::newRow("mouse only") << QList<ControllerDescription>{{2, u"Mouse"_s}} << 2u;
}

void EnvironmentHandlerTest::choosesTheControllerToPlugIn()
{
    QFETCH(QList<ControllerDescription>, types);
    QFETCH(unsigned, device);
    QCOMPARE(chooseControllerDevice(types), device);
}

void EnvironmentHandlerTest::recordsNewTimingOnceAndAppliesEveryGeometry()
{
    MessageLog::install();
    MessageLog::clear();

    QSignalSpy geometry(&m_handler, &EnvironmentHandler::geometryChanged);
    retro_system_av_info info{};
    info.geometry = {256, 240, 512, 480, 0.0f};
    info.timing = {60.0, 48000.0};
    // The same data is sent twice to tell the two halves of the request apart. Timing that has not
    // changed is logged once, while the geometry is applied and signalled both times, hence one
    // line and a count of 2.
    const bool first = m_handler.handleCommand(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &info);
    const bool second = m_handler.handleCommand(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &info);

    QVERIFY(first && second);
    QCOMPARE(
        MessageLog::lines(),
        QStringList{
            u"EnvironmentHandler: core now claims 60 fps, 48000 Hz (recorded, not applied)"_s});
    QCOMPARE(geometry.count(), 2);
    QCOMPARE(m_handler.currentGeometry()->max_width, 512u);
    QCOMPARE(m_handler.recordedTiming().sample_rate, 48000.0);
}

void EnvironmentHandlerTest::answersTheOptionRequests()
{
    // The old declaration packs a label and its values into one string, "Label; first|second", and
    // a null key ends the list. An entry without a semicolon is dropped, while "Name;" is kept
    // with no values, so three entries give two definitions.
    retro_variable legacy[] = {
        {"speed", "Speed; slow|fast"}, {"name", "Name;"}, {"broken", "no separator"}, {}};
    QSignalSpy declared(&m_handler, &EnvironmentHandler::optionsDeclared);
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_SET_VARIABLES, legacy));
    QCOMPARE(declared.count(), 1);
    const QVector<CoreOptionDefinition> definitions = m_handler.optionDefinitions();
    QCOMPARE(definitions.size(), 2);
    QCOMPARE(definitions[0].label, u"Speed"_s);
    QCOMPARE(definitions[0].values, (QStringList{u"slow"_s, u"fast"_s}));
    QCOMPARE(definitions[1].values, QStringList{});

    // Nothing has been set yet, so the answer is the first declared value. An option without
    // values answers with an empty text, still not null.
    retro_variable speed{"speed", nullptr};
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_GET_VARIABLE, &speed));
    QCOMPARE(speed.value, "slow");
    retro_variable name{"name", nullptr};
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_GET_VARIABLE, &name));
    QCOMPARE(name.value, "");
    // Starts with a leftover value to show that a failed lookup clears it to null, so the core
    // cannot mistake old text for an answer.
    retro_variable unknown{"unknown", "stale"};
    QVERIFY(!m_handler.handleCommand(RETRO_ENVIRONMENT_GET_VARIABLE, &unknown));
    QVERIFY(!unknown.value);

    QSignalSpy changed(&m_handler, &EnvironmentHandler::optionChanged);
    // The option already stands at slow, so this call changes nothing and sends no signal; the
    // next one does, which makes the count 1.
    m_handler.setOption(u"speed"_s, u"slow"_s);
    m_handler.setOption(u"speed"_s, u"fast"_s);
    QCOMPARE(changed.count(), 1);
    bool updated = false;
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated));
    QVERIFY(updated);
    m_handler.resetOptionsToDefaults();
    QCOMPARE(m_handler.getOption(u"speed"_s), u"slow"_s);
}

void EnvironmentHandlerTest::handsButtonLabelsAndKeyboardToTheAdapterOnly()
{
    retro_input_descriptor labels[] = {
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, "Jump"}, {}};
    retro_keyboard_callback keyboard{[](bool, unsigned, uint32_t, uint16_t) {}};
    retro_rumble_interface rumble{};

    // Without an adapter the labels are still accepted, but the keyboard callback and rumble are
    // refused, because nobody could serve them and a core would otherwise rely on them.
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, labels));
    QVERIFY(!m_handler.handleCommand(RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK, &keyboard));
    QVERIFY(!m_handler.handleCommand(RETRO_ENVIRONMENT_GET_RUMBLE_INTERFACE, &rumble));

    InputMapping mapping(nullptr);
    LibretroInputAdapter adapter(nullptr);
    adapter.setInputMapping(&mapping);
    // From here the same three requests succeed: the labels travel through the adapter into the
    // mapping, and the rumble structure gets a function to call.
    m_handler.setInputAdapter(&adapter);
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, labels));
    QCOMPARE(mapping.inputDescriptors().size(), 1);
    QCOMPARE(mapping.inputDescriptors().first().description, u"Jump"_s);
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK, &keyboard));
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_GET_RUMBLE_INTERFACE, &rumble));
    QVERIFY(rumble.set_rumble_state);
    // The adapter is destroyed on return while m_handler stays for the next test, so the pointer
    // is withdrawn first.
    m_handler.setInputAdapter(nullptr);
}

void EnvironmentHandlerTest::cutsLongCoreLogLinesAndOneTrailingNewline()
{
    retro_log_callback log{};
    QVERIFY(m_handler.handleCommand(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &log));
    // The message must be expected before it is logged, and the match is exact. Of the two
    // newlines one is cut and one stays.
    QTest::ignoreMessage(QtWarningMsg, "[Core] twice\n");
    log.log(RETRO_LOG_WARN, "%s\n\n", "twice");
    // Of 5000 characters 4095 remain, counted without the "[Core] " in front. The error level
    // arrives as a critical message.
    const QByteArray longLine(5000, 'x');
    QTest::ignoreMessage(QtCriticalMsg, ("[Core] " + longLine.left(4095)).constData());
    log.log(RETRO_LOG_ERROR, "%s", longLine.constData());
}

// Runs the tests without a GUI application. The moc file has to be included after it because the
// class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(EnvironmentHandlerTest)
#include "EnvironmentHandlerTest.moc"
