// Keeping the bindings in the application settings, and reading the older one-binding layout.
#include "input/InputMapping.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QSettings>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

using Binding = InputMapping::Binding;
using Source = InputMapping::InputSource;

// Doubles as the mark that a binding is stored at all: the readers test for this key in the open
// group before they trust the rest.
const QString kSource = u"Source"_s;

// Writes into whatever group the caller has open, so the same five keys serve a first binding, an
// alternative and an analog axis.
void writeBinding(QSettings &settings, const Binding &binding)
{
    // The enumerator's number goes into the settings, so renumbering InputSource would change the
    // meaning of bindings already stored.
    settings.setValue(kSource, int(binding.source));
    settings.setValue(u"KeyOrButton"_s, binding.keyOrButton);
    settings.setValue(u"GamepadIndex"_s, binding.gamepadIndex);
    settings.setValue(u"AxisThreshold"_s, binding.axisThreshold);
    settings.setValue(u"Invert"_s, binding.invert);
}

// The fallbacks repeat the member defaults of Binding and must stay equal to them; a partly
// written group then reads as if the absent fields had never been changed.
Binding readBinding(QSettings &settings)
{
    Binding binding;
    binding.source = Source(settings.value(kSource, 0).toInt());
    binding.keyOrButton = settings.value(u"KeyOrButton"_s, 0).toInt();
    binding.gamepadIndex = settings.value(u"GamepadIndex"_s, -1).toInt();
    binding.axisThreshold = settings.value(u"AxisThreshold"_s, 16384).toInt();
    binding.invert = settings.value(u"Invert"_s, false).toBool();
    return binding;
}

// Higher "Alt" groups of a list that has shrunk stay behind; reading stops at Count.
void writeBindingList(QSettings &settings, const InputMapping::BindingList &bindings)
{
    // An input with no binding is stored as Count 0 plus an empty binding. The Source key must
    // exist even then: without it readBindingList returns early and the default binding would come
    // back at the next load.
    settings.setValue(u"Count"_s, int(bindings.size()));
    writeBinding(settings, bindings.isEmpty() ? Binding{} : bindings.first());
    // The first binding lies directly in the input's group, where the one-binding layout also has
    // it. A list of three gives Count 3, the first binding in place, then Alt1 and Alt2.
    for (int n = 1; n < bindings.size(); ++n) {
        settings.beginGroup(u"Alt%1"_s.arg(n));
        writeBinding(settings, bindings[n]);
        settings.endGroup();
    }
}

bool isGamepadSource(Source source)
{
    return source == Source::GamepadButton || source == Source::GamepadAxis
        || source == Source::GamepadAxisPositive || source == Source::GamepadAxisNegative;
}

} // namespace

// Expects the input's group to be open and `list` to hold the defaults already. With no Source key
// the list is left as it is, so an input that was never stored keeps its defaults.
void InputMapping::readBindingList(QSettings &settings, int schemaVersion, BindingList &list) const
{
    if (!settings.contains(kSource))
        return;
    const Binding first = readBinding(settings);

    if (schemaVersion > 1) {
        const int count = settings.value(u"Count"_s, 1).toInt();
        list.clear();
        // Count 0 means the user's list was empty; the defaults have just been cleared and stay
        // away.
        if (count < 1)
            return;
        list.append(first);
        // The stored count is only an upper bound: the groups that are there are read, so a
        // damaged or hostile count cannot keep start-up busy.
        QList<int> alternatives;
        for (const QString &group : settings.childGroups()) {
            bool number = false;
            const int n = group.startsWith("Alt"_L1) ? group.mid(3).toInt(&number) : 0;
            // Names such as "Altx" fail the number test. With Count 2 and groups Alt1 and Alt2
            // present, only Alt1 is taken; Alt2 is left over from a longer list.
            if (number && n >= 1 && n < count)
                alternatives.append(n);
        }
        // Sorted as numbers to restore the saved order; as text, Alt10 would come before Alt2.
        std::sort(alternatives.begin(), alternatives.end());
        for (const int n : std::as_const(alternatives)) {
            settings.beginGroup(u"Alt%1"_s.arg(n));
            if (settings.contains(kSource))
                list.append(readBinding(settings));
            settings.endGroup();
        }
        return;
    }

    // One binding per input: a stored key replaces the default key and keeps the default
    // controller binding behind it; a stored controller binding replaces both.
    if (isGamepadSource(first.source)) {
        list = {first};
        return;
    }
    // A stored source of None also passes here: it removes the default key, adds nothing and
    // leaves the default controller binding.
    list.removeIf([](const Binding &b) { return b.source == Source::Keyboard; });
    if (first.source == Source::Keyboard)
        list.prepend(first);
}

// Writes all four ports in full, defaults included. Groups nest, and keys are relative to the open
// one, so a missing endGroup would shift everything written after it to a wrong path.
void InputMapping::saveSettings()
{
    QSettings settings;
    qCDebug(zarvoControllers) << "InputMapping::saveSettings - Saving to:" << settings.fileName();
    settings.beginGroup(u"Input"_s);
    for (int port = 0; port < MAX_PORTS; ++port) {
        const PortConfig &config = m_portConfigs[port];
        settings.beginGroup(u"Port%1"_s.arg(port));
        settings.setValue(u"DeviceType"_s, int(config.deviceType));
        settings.setValue(u"AssignedGamepad"_s, config.assignedGamepad);
        settings.beginGroup(u"Joypad"_s);
        for (int id = 0; id < JOYPAD_BUTTON_COUNT; ++id) {
            settings.beginGroup(QString::number(id));
            writeBindingList(settings, config.joypadBindings[id]);
            settings.endGroup();
        }
        settings.endGroup();
        settings.beginGroup(u"Analog"_s);
        for (int axis = 0; axis < ANALOG_AXIS_COUNT; ++axis) {
            settings.beginGroup(QString::number(axis));
            // An axis holds exactly one binding, so there is neither a Count nor any Alt group
            // here.
            writeBinding(settings, config.analogBindings[axis]);
            settings.endGroup();
        }
        settings.endGroup();
        settings.beginGroup(u"AnalogKeys"_s);
        for (int d = 0; d < ANALOG_DIRECTION_COUNT; ++d) {
            settings.beginGroup(QString::number(d));
            writeBindingList(settings, config.analogKeyBindings[d]);
            settings.endGroup();
        }
        settings.endGroup();
        settings.endGroup();
    }
    // Belongs to the Input group, beside the ports. Without it loadSettings would assume version 1
    // and drop the alternatives of each list.
    settings.setValue(u"SchemaVersion"_s, SCHEMA_VERSION);
    settings.endGroup();
    // Forces the write now, so that the status logged next covers it.
    settings.sync();
    qCDebug(zarvoControllers) << "InputMapping::saveSettings - Complete, status:"
                              << settings.status();
}

// Rebuilds each port from the defaults and lays the stored values over them. Emits no signal
// itself.
void InputMapping::loadSettings()
{
    QSettings settings;
    qCDebug(zarvoControllers) << "InputMapping::loadSettings - Loading from:"
                              << settings.fileName();
    settings.beginGroup(u"Input"_s);
    // Settings without a version number count as the one-binding layout. Empty settings take that
    // path too, but hold no Source key, so the defaults survive.
    const int schema = settings.value(u"SchemaVersion"_s, 1).toInt();
    for (int port = 0; port < MAX_PORTS; ++port) {
        // Has to come before the reads: they only replace what is stored, and would otherwise
        // leave bindings from before the load in place.
        applyDefaults(port);
        PortConfig &config = m_portConfigs[port];
        settings.beginGroup(u"Port%1"_s.arg(port));
        if (settings.contains(u"DeviceType"_s))
            config.deviceType = DeviceType(settings.value(u"DeviceType"_s).toInt());
        config.assignedGamepad = settings.value(u"AssignedGamepad"_s, -1).toInt();
        settings.beginGroup(u"Joypad"_s);
        for (int id = 0; id < JOYPAD_BUTTON_COUNT; ++id) {
            settings.beginGroup(QString::number(id));
            readBindingList(settings, schema, config.joypadBindings[id]);
            settings.endGroup();
        }
        settings.endGroup();
        settings.beginGroup(u"Analog"_s);
        for (int axis = 0; axis < ANALOG_AXIS_COUNT; ++axis) {
            settings.beginGroup(QString::number(axis));
            if (settings.contains(kSource))
                config.analogBindings[axis] = readBinding(settings);
            settings.endGroup();
        }
        settings.endGroup();
        settings.beginGroup(u"AnalogKeys"_s);
        for (int d = 0; d < ANALOG_DIRECTION_COUNT; ++d) {
            settings.beginGroup(QString::number(d));
            readBindingList(settings, schema, config.analogKeyBindings[d]);
            settings.endGroup();
        }
        settings.endGroup();
        settings.endGroup();
    }
    settings.endGroup();
    // Only possible once all ports are read, since it compares their assignments with one another.
    separatePads();
}

// Two passes, so that explicit assignments claim their slots before any port falls back on its own
// number. With port 1 given slot 0 and the rest at -1, port 0 finds slot 0 taken and gets slot 1;
// ports 2 and 3 keep -1.
void InputMapping::separatePads()
{
    // Settings written while a port still read the slot with its number beside the port given
    // that slot's pad let one pad drive two ports: a port given a pad keeps it, and every other
    // port that would read a pad already taken reads one nobody reads.
    std::array<bool, MAX_PORTS> taken{};
    std::array<bool, MAX_PORTS> settled{};
    for (int port = 0; port < MAX_PORTS; ++port) {
        const int assigned = m_portConfigs[port].assignedGamepad;
        if (assigned < 0)
            continue;
        // When two ports name the same slot the lower port keeps it; the other stays unsettled for
        // the second pass.
        settled[port] = assigned >= MAX_PORTS || !taken[assigned];
        if (assigned < MAX_PORTS)
            taken[assigned] = true;
    }
    for (int port = 0; port < MAX_PORTS; ++port) {
        if (settled[port])
            continue;
        PortConfig &config = m_portConfigs[port];
        // The port may go on reading the slot with its own number: the assignment stays -1, but
        // the slot is marked so that no later port gets it.
        if (config.assignedGamepad < 0 && !taken[port]) {
            taken[port] = true;
            continue;
        }
        // Always finds one: each slot taken so far belongs to a different port, and this port
        // holds none, so at most three of the four are taken.
        const auto free = std::find(taken.begin(), taken.end(), false);
        config.assignedGamepad = int(free - taken.begin());
        *free = true;
    }
}

// Stores just the device type of each port under the core's name; bindings and pad assignments are
// shared by all cores. The open groups end with the local QSettings object.
void InputMapping::saveSettingsForCore(const QString &coreName)
{
    if (coreName.isEmpty())
        return;
    QSettings settings;
    settings.beginGroup(u"CoreInput"_s);
    settings.beginGroup(coreName);
    for (int port = 0; port < MAX_PORTS; ++port)
        settings.setValue(u"Port%1/DeviceType"_s.arg(port), int(m_portConfigs[port].deviceType));
}

// Lays the core's device types over the current configuration. A port with nothing stored for this
// core keeps its type and is not announced; a port with a stored type is announced even if the
// type is unchanged.
void InputMapping::loadSettingsForCore(const QString &coreName)
{
    if (coreName.isEmpty())
        return;
    QSettings settings;
    settings.beginGroup(u"CoreInput"_s);
    settings.beginGroup(coreName);
    for (int port = 0; port < MAX_PORTS; ++port) {
        const QString key = u"Port%1/DeviceType"_s.arg(port);
        if (!settings.contains(key))
            continue;
        m_portConfigs[port].deviceType = DeviceType(settings.value(key).toInt());
        emit portConfigChanged(port);
    }
}

} // namespace Zarvo
