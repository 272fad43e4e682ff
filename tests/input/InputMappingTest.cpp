// Bindings, their defaults, texts and conflicts, and their storage in the settings.
#include "input/InputMapping.h"

#include <QPoint>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <libretro.h>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using Binding = InputMapping::Binding;
using Source = InputMapping::InputSource;
using List = InputMapping::BindingList;

// Makes the list type known to Qt's meta-type system, through which addColumn<List> and QFETCH
// carry it as a test column. The macro specialises a Qt template, so it has to stand at global
// scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Zarvo::InputMapping::BindingList)

namespace {

// Walks all ports through portConfig() and stops at the first field that differs. The loading and
// saving tests rest on this comparison, so a field added to the port configuration must be added
// here too, or its loss in a round trip would go unnoticed.
bool samePorts(const InputMapping &a, const InputMapping &b)
{
    for (int port = 0; port < InputMapping::MAX_PORTS; ++port) {
        const auto &x = a.portConfig(port);
        const auto &y = b.portConfig(port);
        if (x.deviceType != y.deviceType || x.assignedGamepad != y.assignedGamepad
            || x.joypadBindings != y.joypadBindings || x.analogBindings != y.analogBindings
            || x.analogKeyBindings != y.analogKeyBindings)
            return false;
    }
    return true;
}

// The pad half of the default for port 0's joypad button 0. The third value is the pad slot, and
// -1 there leaves the choice to the port, which reads whichever pad it currently holds.
const Binding padB{Source::GamepadButton, 1, -1, 0, false};

} // namespace

// Each test builds its own InputMapping, so the one state shared between tests is the QSettings
// store. Functions ending in _data fill a table, and the function of the same name without the
// suffix runs once for each row of it.
class InputMappingTest : public QObject
{
    Q_OBJECT

private slots:
    // A QSettings built without arguments finds its store by these two names, so they must be set
    // before init() first opens and clears it.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(u"ZarvoTests"_s);
        QCoreApplication::setApplicationName(u"InputMappingTest"_s);
    }
    // Qt Test calls this before each test function and again before each data row, so values
    // stored by one row can't reach the next.
    void init() { QSettings().clear(); }

    // The texts are computed while the table is being built, from a single mapping that is changed
    // along the way. Row order therefore matters: a row moved below one of the setter calls may
    // describe the changed binding instead of the default.
    void describesTheDefaults_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        InputMapping m;
        // Port 0 has a key and a pad button for the same input, and the name joins them with a
        // slash. The other ports' defaults show the pad alone.
        QTest::newRow("port 0 B") << m.getJoypadBindingName(0, 0) << u"Z / Pad B"_s;
        QTest::newRow("port 0 right stick up") << m.getAnalogKeyBindingName(0, 4) << u"I"_s;
        QTest::newRow("port 1 L2") << m.getJoypadBindingName(1, 12) << u"Pad LT+"_s;
        QTest::newRow("port 1 up") << m.getAnalogKeyBindingName(1, 0) << u"Not bound"_s;
        QTest::newRow("port 3 axis 0") << m.getAnalogAxisBindingName(3, 0) << u"Pad Left X"_s;
        QTest::newRow("port 4") << m.getJoypadBindingName(4, 0) << QString();
        m.setAnalogAxisBinding(0, 1, 1, -1, true);
        QTest::newRow("inverted") << m.getAnalogAxisBindingName(0, 1) << u"Pad Left Y (inverted)"_s;
        // The setter replaces the button's whole list, so no key appears in the text. Axis 3 is
        // Right Y, false picks its negative half, and slot 1 is shown counted from one, as "Pad
        // 2".
        m.setJoypadGamepadAxisBinding(0, 2, 3, false, 1);
        QTest::newRow("slot 1 half axis") << m.getJoypadBindingName(0, 2) << u"Pad 2 Right Y-"_s;
        m.clearAnalogAxisBinding(2, 3);
        QTest::newRow("cleared axis") << m.getAnalogAxisBindingName(2, 3) << u"Not bound"_s;
        // The cast makes a source value outside the named ones, as a damaged setting might, and
        // the description must still return a text.
        QTest::newRow("unknown source")
            << InputMapping::describeBinding({Source(9), 0, -1, 0, false}) << u"Unknown"_s;
    }

    void describesTheDefaults()
    {
        QFETCH(QString, text);
        QTEST(text, "expected");
    }

    // The ports -1 and 4 lie just outside the valid range 0 to 3. portConfig() returns a
    // reference, so it needs an empty configuration to refer to for such ports.
    void outOfRangePortsReadTheEmptyDefault()
    {
        InputMapping m;
        for (int port : {-1, 4}) {
            const auto &config = m.portConfig(port);
            QCOMPARE(config.deviceType, InputMapping::DeviceType::Joypad);
            QCOMPARE(config.assignedGamepad, -1);
            QVERIFY(config.joypadBindings[0].isEmpty());
            QCOMPARE(config.analogBindings[0], Binding{});
        }
        // Port 0's Start has a key by default. Port 1 has pad bindings only, and 0 stands for "no
        // key".
        QCOMPARE(m.getJoypadKeyBinding(0, 3), int(Qt::Key_Return));
        QCOMPARE(m.getJoypadKeyBinding(1, 3), 0);
    }

    void announcesEveryChange()
    {
        InputMapping m;
        QSignalSpy binding(&m, &InputMapping::bindingChanged);
        QSignalSpy port(&m, &InputMapping::portConfigChanged);
        m.clearJoypadBinding(1, 0);
        m.clearJoypadBinding(1, 0); // already empty
        // Joypad ids run from 0 to 15, so 16 is ignored without a signal. Of the three clear calls
        // only the first counts.
        m.clearJoypadBinding(1, 16);
        QCOMPARE(binding.size(), 1);
        m.setJoypadKeyboardBinding(0, 4, Qt::Key_K);
        // Unlike clearing an empty list, setting the same key again is announced: one clear plus
        // two sets makes three.
        m.setJoypadKeyboardBinding(0, 4, Qt::Key_K);
        QCOMPARE(binding.size(), 3);
        m.assignGamepad(2, 1);
        // Repeating an assignment changes no port and adds no signal, so both counted signals come
        // from the first call.
        m.assignGamepad(2, 1);
        QCOMPARE(port.size(), 2); // port 1 takes the pad that port 2 left

        // All four ports are back to their defaults before the first is announced.
        QList<QString> seen;
        // The slot reads two ports on each signal, whichever port is being announced. Port 1's
        // button 0 was cleared and port 0's button 4 was set to K above, so a reset that announced
        // each port as it went would give a different text in the early entries.
        connect(&m, &InputMapping::portConfigChanged, this,
                [&] { seen.append(m.getJoypadBindingName(1, 0) + m.getJoypadBindingName(0, 4)); });
        // Drops the two signals of the pad swap, so that the count below belongs to the reset
        // alone.
        port.clear();
        m.resetAllToDefaults();
        QCOMPARE(port.size(), 4);
        QCOMPARE(seen, QList<QString>(4, u"Pad BUp / Pad D-Up"_s));
    }

    // Each row places binding a on port A and binding b on port B. A conflict means that one
    // physical press or movement would drive both, which depends on the pad each binding ends up
    // reading, not on the port numbers.
    void findsConflicts_data()
    {
        QTest::addColumn<int>("portA");
        QTest::addColumn<Binding>("a");
        QTest::addColumn<int>("portB");
        QTest::addColumn<Binding>("b");
        QTest::addColumn<int>("assigned"); // the pad given to port A, -1 none
        QTest::addColumn<bool>("conflict");
        const Binding key{Source::Keyboard, Qt::Key_P, -1, 0, false};
        const Binding button{Source::GamepadButton, 10, -1, 0, false};
        const Binding buttonSlot0{Source::GamepadButton, 10, 0, 0, false};
        const Binding buttonSlot1{Source::GamepadButton, 10, 1, 0, false};
        const Binding buttonSlot2{Source::GamepadButton, 10, 2, 0, false};
        const Binding plus{Source::GamepadAxisPositive, 3, -1, 16384, false};
        const Binding minus{Source::GamepadAxisNegative, 3, -1, 16384, false};
        const Binding whole{Source::GamepadAxis, 3, -1, 16384, false};
        const Binding wholeSlot0{Source::GamepadAxis, 3, 0, 16384, false};
        // There is one keyboard for all ports, so the same key clashes across them. The same pad
        // button in the next row does not, because ports 0 and 2 read pads 0 and 2.
        QTest::newRow("a key across ports") << 0 << key << 1 << key << -1 << true;
        QTest::newRow("a button across ports") << 0 << button << 2 << button << -1 << false;
        QTest::newRow("a button, own pad and slot 0")
            << 1 << button << 1 << buttonSlot0 << -1 << false;
        QTest::newRow("a button twice on a port") << 1 << button << 1 << button << -1 << true;
        // A stick can't be pushed both ways at once, so opposite halves may serve two buttons. A
        // whole axis includes both halves and clashes with either.
        QTest::newRow("two halves of an axis") << 0 << plus << 0 << minus << -1 << false;
        QTest::newRow("whole axis and a half") << 0 << whole << 0 << minus << -1 << true;
        // A captured binding names its pad's slot; a default one reads the port's pad.
        QTest::newRow("a button, own pad and its slot")
            << 1 << button << 1 << buttonSlot1 << -1 << true;
        QTest::newRow("a button, assigned pad and its slot")
            << 0 << button << 0 << buttonSlot2 << 2 << true;
        // With pad 2 assigned, slot -1 on port 0 resolves to pad 2, so a binding naming slot 0 is
        // on a different pad even though the port's number is 0.
        QTest::newRow("a button, assigned pad and the port's number")
            << 0 << button << 0 << buttonSlot0 << 2 << false;
        QTest::newRow("an axis, own pad and its slot")
            << 0 << minus << 0 << wholeSlot0 << -1 << true;
        // One press of that pad drives both ports.
        QTest::newRow("a button, another port's pad by its slot")
            << 0 << buttonSlot1 << 1 << button << -1 << true;
        // Port 0 reads pad 2 in this row while the other binding names pad 1, so no single press
        // reaches both.
        QTest::newRow("a button, a pad given away and the port it went to")
            << 0 << button << 1 << buttonSlot1 << 2 << false;
    }

    // Assigning a pad is a swap: the port that held it takes the pad the other port gave up, so
    // the four ports keep reading four different pads.
    void givesEachPadOnePort_data()
    {
        QTest::addColumn<QList<QPoint>>("assignments"); // port, pad
        QTest::addColumn<QList<int>>("pads");           // the pad each port reads
        QTest::newRow("none") << QList<QPoint>{} << QList<int>{0, 1, 2, 3};
        QTest::newRow("the second pad to port 0")
            << QList<QPoint>{{0, 1}} << QList<int>{1, 0, 2, 3};
        QTest::newRow("and back to its own")
            << QList<QPoint>{{0, 1}, {0, -1}} << QList<int>{0, 1, 2, 3};
        // The first step gives 0, 1, 3, 2. Port 0 then asks for pad 2, which port 3 holds by now,
        // so port 3 gets pad 0 and the result is 2, 1, 3, 0.
        QTest::newRow("a pad already moved")
            << QList<QPoint>{{2, 3}, {0, 2}} << QList<int>{2, 1, 3, 0};
        QTest::newRow("its own pad named") << QList<QPoint>{{1, 1}} << QList<int>{0, 1, 2, 3};
    }

    void storedSettingsGiveEachPadOnePort_data()
    {
        QTest::addColumn<QList<int>>("stored"); // the pad given to each port, -1 none
        QTest::addColumn<QList<int>>("pads");   // the pad each port reads
        QTest::newRow("none given") << QList<int>{-1, -1, -1, -1} << QList<int>{0, 1, 2, 3};
        QTest::newRow("port 0 given the second pad")
            << QList<int>{1, -1, -1, -1} << QList<int>{1, 0, 2, 3};
        // The lower port keeps pad 2. Pads 0, 1 and 3 are left over and go to ports 1, 2 and 3 in
        // that order.
        QTest::newRow("two ports given one pad")
            << QList<int>{2, 2, -1, -1} << QList<int>{2, 0, 1, 3};
        QTest::newRow("as a swap leaves them")
            << QList<int>{-1, 2, 1, -1} << QList<int>{0, 2, 1, 3};
    }

    void storedSettingsGiveEachPadOnePort()
    {
        QFETCH(QList<int>, stored);
        QSettings settings;
        for (int port = 0; port < InputMapping::MAX_PORTS; ++port)
            settings.setValue(u"Input/Port%1/AssignedGamepad"_s.arg(port), stored.at(port));
        settings.sync();
        InputMapping m;
        m.loadSettings();
        QList<int> pads;
        for (int port = 0; port < InputMapping::MAX_PORTS; ++port)
            pads.append(m.gamepadOfPort(port));
        // Compares the pads the ports really read, as resolved by gamepadOfPort(), since a stored
        // -1 doesn't say which pad a port ends up with.
        QTEST(pads, "pads");
    }

    void givesEachPadOnePort()
    {
        QFETCH(QList<QPoint>, assignments);
        InputMapping m;
        for (const QPoint &assignment : assignments)
            m.assignGamepad(assignment.x(), assignment.y());
        QList<int> pads;
        for (int port = 0; port < InputMapping::MAX_PORTS; ++port)
            pads.append(m.gamepadOfPort(port));
        QTEST(pads, "pads");
    }

    void findsConflicts()
    {
        QFETCH(int, portA);
        QFETCH(Binding, a);
        QFETCH(int, portB);
        QFETCH(Binding, b);
        QFETCH(int, assigned);
        InputMapping m;
        // The default bindings go first, since they could clash with the row's bindings and hide a
        // wrong answer.
        for (int port = 0; port < InputMapping::MAX_PORTS; ++port) {
            for (int id = 0; id < InputMapping::JOYPAD_BUTTON_COUNT; ++id)
                m.clearJoypadBinding(port, id);
        }
        m.assignGamepad(portA, assigned);
        m.setJoypadBinding(portA, RETRO_DEVICE_ID_JOYPAD_B, a);
        // The second binding goes to another button id because many rows use one port twice, and
        // the same id would overwrite the first binding.
        m.setJoypadBinding(portB, RETRO_DEVICE_ID_JOYPAD_A, b);
        // Conflict must be symmetric, so it is asked from both sides.
        QTEST(m.hasConflict(portA, RETRO_DEVICE_ID_JOYPAD_B), "conflict");
        QTEST(m.hasConflict(portB, RETRO_DEVICE_ID_JOYPAD_A), "conflict");
        // X was cleared along with the rest, and an empty list conflicts with nothing, not even
        // with other empty lists.
        QVERIFY(!m.hasConflict(portA, RETRO_DEVICE_ID_JOYPAD_X));
    }

    void translatesKeysAndButtons()
    {
        // The core's Return comes back as the main Return key; both keys go to it.
        QCOMPARE(InputMapping::retroKeyToQtKey(RETROK_RETURN), int(Qt::Key_Return));
        QCOMPARE(InputMapping::qtKeyToRetroKey(Qt::Key_Return), unsigned(RETROK_RETURN));
        QCOMPARE(InputMapping::qtKeyToRetroKey(Qt::Key_Enter), unsigned(RETROK_RETURN));
        // A key with no libretro counterpart gives 0, which is RETROK_UNKNOWN.
        QCOMPARE(InputMapping::qtKeyToRetroKey(Qt::Key_F16), 0u);
        QCOMPARE(InputMapping::retroKeyToQtKey(RETROK_a), int(Qt::Key_A));
        QCOMPARE(InputMapping::retroKeyName(97), u"A"_s);
        QCOMPARE(InputMapping::retroKeyName(293), u"F12"_s);
        QCOMPARE(InputMapping::retroKeyName(303), u"Right Shift"_s);
        QCOMPARE(InputMapping::retroKeyName(1000), u"Key 1000"_s);
        QCOMPARE(InputMapping::joypadButtonName(16), u"Button 16"_s);
        QCOMPARE(InputMapping::sdlButtonToRetroJoypad(0), unsigned(RETRO_DEVICE_ID_JOYPAD_A));
        // 65535 is the answer for a controller button that has no RetroPad counterpart.
        QCOMPARE(InputMapping::sdlButtonToRetroJoypad(5), 65535u);
        QCOMPARE(InputMapping::sdlButtonToRetroJoypad(15), 65535u);
        // L2 is a trigger, which SDL reports as an axis, so it has no SDL button and gives -1.
        QCOMPARE(InputMapping::retroJoypadToSdlButton(12), -1);
        // Stick 1 is the right one and id 1 its Y direction, which is SDL axis 3. There is no
        // stick 2, hence -1 in the next check.
        QCOMPARE(InputMapping::retroAnalogToSdlAxis(1, 1), 3);
        QCOMPARE(InputMapping::retroAnalogToSdlAxis(2, 0), -1);
    }

    void emptySettingsLoadTheDefaults()
    {
        InputMapping fresh, loaded;
        // The mapping is changed before loading, to show that loading from an empty store restores
        // the defaults rather than leaving memory as it was.
        loaded.assignGamepad(0, 3);
        loaded.clearJoypadBinding(0, 0);
        loaded.loadSettings();
        QVERIFY(samePorts(fresh, loaded));
    }

    void savedBindingsComeBackExactly()
    {
        // Each call changes a different kind of setting, spread over all four ports, so a part
        // left out by saving or loading shows up in samePorts().
        InputMapping saved;
        saved.clearJoypadBinding(0, RETRO_DEVICE_ID_JOYPAD_B);
        saved.setJoypadGamepadAxisBinding(1, RETRO_DEVICE_ID_JOYPAD_X, 2, false, 3);
        saved.setAnalogAxisBinding(2, 3, 1, 1, true);
        saved.setAnalogKeyBinding(3, 7, Qt::Key_M);
        saved.assignGamepad(1, 2);
        saved.setPortDeviceType(2, InputMapping::DeviceType::Analog);
        saved.saveSettings();

        InputMapping loaded;
        loaded.loadSettings();
        QVERIFY(samePorts(saved, loaded));
        // The cleared list stays cleared rather than coming back as the default.
        QVERIFY(loaded.portConfig(0).joypadBindings[RETRO_DEVICE_ID_JOYPAD_B].isEmpty());
        QSettings settings;
        // A cleared list is stored as Count 0 with Source 0. Source has to be there, because a
        // group without it counts as never saved and keeps its default.
        QCOMPARE(settings.value(u"Input/Port0/Joypad/0/Count"_s).toInt(), 0);
        QCOMPARE(settings.value(u"Input/Port0/Joypad/0/Source"_s).toInt(), 0);
        QCOMPARE(settings.value(u"Input/SchemaVersion"_s).toInt(), 2);
    }

    void readsStoredListsByTheirCount_data()
    {
        QTest::addColumn<QVariantMap>("stored"); // keys under Input/Port0/Joypad/0
        QTest::addColumn<List>("expected");
        const Binding space{Source::Keyboard, Qt::Key_Space, -1, 0, false};
        const Binding m{Source::Keyboard, Qt::Key_M, -1, 0, false};
        const Binding n{Source::Keyboard, Qt::Key_N, -1, 0, false};
        // Count decides how many groups are read, so the leftover Alt1 is ignored. No
        // AxisThreshold is stored here, so the binding gets 16384.
        QTest::newRow("shrunk list, higher groups left behind")
            << QVariantMap{{u"Count"_s, 1},
                           {u"Source"_s, 1},
                           {u"KeyOrButton"_s, Qt::Key_M},
                           {u"Alt1/Source"_s, 1},
                           {u"Alt1/KeyOrButton"_s, Qt::Key_N}}
            << List{{Source::Keyboard, Qt::Key_M, -1, 16384, false}};
        // Count 3 covers the main group, Alt1 and Alt2. The absent Alt1 is skipped without ending
        // the read, so N still follows M.
        QTest::newRow("missing middle group") << QVariantMap{{u"Count"_s, 3},
                                                             {u"Source"_s, 1},
                                                             {u"KeyOrButton"_s, Qt::Key_M},
                                                             {u"AxisThreshold"_s, 0},
                                                             {u"Alt2/Source"_s, 1},
                                                             {u"Alt2/KeyOrButton"_s, Qt::Key_N},
                                                             {u"Alt2/AxisThreshold"_s, 0}}
                                              << List{m, n};
        // Start-up would count to the largest int before it read the next input.
        QTest::newRow("hostile count")
            << QVariantMap{{u"Count"_s, 2147483647},      {u"Source"_s, 1},
                           {u"KeyOrButton"_s, Qt::Key_M}, {u"AxisThreshold"_s, 0},
                           {u"Alt1/Source"_s, 1},         {u"Alt1/KeyOrButton"_s, Qt::Key_N},
                           {u"Alt1/AxisThreshold"_s, 0}}
            << List{m, n};
        QTest::newRow("no Source keeps the default")
            << QVariantMap{{u"Count"_s, 0}}
            << List{{Source::Keyboard, Qt::Key_Z, -1, 0, false}, padB};
        // Schema 1 held one binding per button. A stored key takes the place of the default key
        // and the default pad button is added after it, whereas a stored pad button, as in the
        // next row, stands alone.
        QTest::newRow("schema 1 key") << QVariantMap{{u"/SchemaVersion"_s, 1},
                                                     {u"Source"_s, 1},
                                                     {u"KeyOrButton"_s, Qt::Key_Space},
                                                     {u"AxisThreshold"_s, 0}}
                                      << List{space, padB};
        QTest::newRow("schema 1 button")
            << QVariantMap{{u"Source"_s, 2}, {u"KeyOrButton"_s, 3}, {u"AxisThreshold"_s, 0}}
            << List{{Source::GamepadButton, 3, -1, 0, false}};
        // In schema 1, unbound removes only the default key, so the pad button remains. In schema
        // 2 the same Source with Count 0 empties the list.
        QTest::newRow("schema 1 unbound") << QVariantMap{{u"Source"_s, 0}} << List{padB};
    }

    void readsStoredListsByTheirCount()
    {
        QFETCH(QVariantMap, stored);
        QSettings settings;
        // Rows without a schema of their own are schema 2, except the schema 1 ones.
        const bool schema1 = QString::fromLatin1(QTest::currentDataTag()).startsWith(u"schema 1"_s);
        settings.setValue(u"Input/SchemaVersion"_s, schema1 ? 1 : 2);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            // A leading slash marks a key outside the button's group. It is not written here,
            // since the schema has already been set from the row's name.
            if (!it.key().startsWith(u'/'))
                settings.setValue(u"Input/Port0/Joypad/0/"_s + it.key(), it.value());
        }
        settings.sync();
        InputMapping m;
        m.loadSettings();
        QTEST(m.portConfig(0).joypadBindings[0], "expected");
        // Everything not stored keeps its default.
        QCOMPARE(m.portConfig(0).joypadBindings[1], InputMapping().portConfig(0).joypadBindings[1]);
    }

    // Without Source the whole group is passed over, so the stored 3 doesn't replace axis 0.
    void analogGroupWithoutSourceKeepsItsAxis()
    {
        QSettings().setValue(u"Input/Port1/Analog/0/KeyOrButton"_s, 3);
        InputMapping m;
        m.loadSettings();
        QCOMPARE(m.portConfig(1).analogBindings[0],
                 (Binding{Source::GamepadAxis, 0, -1, 16384, false}));
    }

    void keepsDeviceTypesPerCore()
    {
        InputMapping m;
        QSignalSpy changed(&m, &InputMapping::portConfigChanged);
        // An empty core name must write nothing, which the childGroups() check below confirms, and
        // loading an unknown core must leave the ports alone and stay silent.
        m.saveSettingsForCore(QString());
        m.loadSettingsForCore(u"nothing stored"_s);
        QCOMPARE(changed.size(), 0);
        QVERIFY(QSettings().childGroups().isEmpty());

        m.setPortDeviceType(1, InputMapping::DeviceType::Mouse);
        m.saveSettingsForCore(u"probe"_s);
        InputMapping other;
        QSignalSpy otherChanged(&other, &InputMapping::portConfigChanged);
        other.loadSettingsForCore(u"probe"_s);
        // Loading a stored core announces all four ports, although only port 1 differs from its
        // default.
        QCOMPARE(otherChanged.size(), 4);
        QCOMPARE(other.portConfig(1).deviceType, InputMapping::DeviceType::Mouse);
        QCOMPARE(QSettings().value(u"CoreInput/probe/Port1/DeviceType"_s).toInt(), 2);
    }
};

// Runs the tests under a QCoreApplication, so they need no display. The .moc include must stay
// after the class, because Q_OBJECT is used in a source file here.
QTEST_GUILESS_MAIN(InputMappingTest)
#include "InputMappingTest.moc"
