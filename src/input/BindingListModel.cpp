/*
 * Turns a row number into a kind of input and an index within that kind, and answers the roles for
 * it from the current mapping. The invokable helpers go the other way, from kind and index to a
 * row, and then read through data(), so a view and a script get the same answers. The row count is
 * fixed, so a new port or binding is announced with dataChanged, and a model reset is kept for a
 * change of mapping.
 */
#include "input/BindingListModel.h"

#include <libretro.h>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Indexed by stick direction, so the order must match the direction numbers the mapping uses. The
// strings are only marked for translation here; data() translates them when a label is read.
const char *const kAnalogNames[] = {
    QT_TRANSLATE_NOOP("BindingListModel", "Left Stick Up"),
    QT_TRANSLATE_NOOP("BindingListModel", "Left Stick Down"),
    QT_TRANSLATE_NOOP("BindingListModel", "Left Stick Left"),
    QT_TRANSLATE_NOOP("BindingListModel", "Left Stick Right"),
    QT_TRANSLATE_NOOP("BindingListModel", "Right Stick Up"),
    QT_TRANSLATE_NOOP("BindingListModel", "Right Stick Down"),
    QT_TRANSLATE_NOOP("BindingListModel", "Right Stick Left"),
    QT_TRANSLATE_NOOP("BindingListModel", "Right Stick Right"),
};

const char *const kAxisNames[] = {
    QT_TRANSLATE_NOOP("BindingListModel", "Left Stick X"),
    QT_TRANSLATE_NOOP("BindingListModel", "Left Stick Y"),
    QT_TRANSLATE_NOOP("BindingListModel", "Right Stick X"),
    QT_TRANSLATE_NOOP("BindingListModel", "Right Stick Y"),
};

// Joypad rows come first, then directions from row 16 and axes from row 24. rowFor() and data()
// both build on these two offsets and must stay each other's inverse.
constexpr int kFirstAnalogRow = BindingListModel::JOYPAD_ROWS;
constexpr int kFirstAxisRow = kFirstAnalogRow + BindingListModel::ANALOG_ROWS;

} // namespace

BindingListModel::BindingListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void BindingListModel::setMapping(InputMapping *mapping)
{
    // Also covers null after the old mapping was destroyed, since the QPointer has cleared itself
    // by then.
    if (m_mapping == mapping)
        return;
    // The old mapping may live on, and its signals must no longer refresh rows that show another
    // one.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    beginResetModel();
    m_mapping = mapping;
    endResetModel();
    // A null mapping is accepted: the rows stay, with names but no bindings.
    if (mapping) {
        m_connections << connect(mapping, &InputMapping::bindingChanged, this,
                                 [this](int port, uint buttonId) {
                                     if (port == m_port)
                                         refreshRow(int(buttonId));
                                     // A key bound on another port can make or end a conflict.
                                     refreshConflicts();
                                 });
        m_connections << connect(mapping, &InputMapping::analogBindingChanged, this,
                                 [this](int port, int direction) {
                                     // Direction 3 on this port refreshes row 19. Conflicts are
                                     // left alone because data() reports them for joypad rows
                                     // only.
                                     if (port == m_port)
                                         refreshRow(kFirstAnalogRow + direction);
                                 });
        m_connections << connect(mapping, &InputMapping::portConfigChanged, this, [this](int port) {
            if (port == m_port)
                refreshRow(-1);
        });
        // Core labels come from these descriptors, and the signal names no port, so the whole list
        // is refreshed.
        m_connections << connect(mapping, &InputMapping::inputDescriptorsChanged, this,
                                 [this] { refreshRow(-1); });
        // The mapping is already being destroyed here, so the handler does not touch it. Its
        // connections end with it and the list only has to forget them.
        m_connections << connect(mapping, &QObject::destroyed, this, [this] {
            m_connections.clear();
            beginResetModel();
            m_mapping = nullptr;
            endResetModel();
            emit mappingChanged();
        });
    }
    emit mappingChanged();
}

void BindingListModel::setPort(int port)
{
    // A port out of range is ignored and the old one kept, so data() can pass m_port on without
    // checking it.
    if (port == m_port || port < 0 || port >= InputMapping::MAX_PORTS)
        return;
    m_port = port;
    refreshRow(-1);
    emit portChanged();
}

// Returns -1 for an index outside its kind, which the callers treat as unbound or empty. Kind 2
// with index 1 gives 24 + 1 = row 25. An unknown kind is read as a joypad button.
int BindingListModel::rowFor(int kind, int index) const
{
    switch (kind) {
    case int(Kind::AnalogKey):
        return index >= 0 && index < ANALOG_ROWS ? kFirstAnalogRow + index : -1;
    case int(Kind::AnalogAxis):
        return index >= 0 && index < AXIS_ROWS ? kFirstAxisRow + index : -1;
    default:
        return index >= 0 && index < JOYPAD_ROWS ? index : -1;
    }
}

bool BindingListModel::isBound(int kind, int index) const
{
    const int row = rowFor(kind, index);
    return row >= 0 && data(this->index(row), BoundRole).toBool();
}

bool BindingListModel::isConflicted(int index) const
{
    const int row = rowFor(int(Kind::Joypad), index);
    return row >= 0 && data(this->index(row), ConflictedRole).toBool();
}

QString BindingListModel::bindingTextFor(int kind, int index) const
{
    const int row = rowFor(kind, index);
    return row < 0 ? QString() : data(this->index(row), BindingTextRole).toString();
}

QString BindingListModel::labelFor(int kind, int index) const
{
    const int row = rowFor(kind, index);
    if (row < 0)
        return QString();
    const QString label = data(this->index(row), LabelRole).toString();
    const QString core = data(this->index(row), CoreLabelRole).toString();
    // Both values go in with one arg() call, so a percent sign in the first text is not taken for
    // a place marker. "A" and "Jump" give "A - Jump".
    return core.isEmpty() ? label : u"%1 - %2"_s.arg(label, core);
}

int BindingListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, which Qt asks about by passing a valid parent.
    return parent.isValid() ? 0 : ROW_COUNT;
}

QVariant BindingListModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= ROW_COUNT)
        return {};
    // Row 20 lies between 16 and 24, so it is a stick direction with input 20 - 16 = 4, "Right
    // Stick Up".
    const Kind kind = row < kFirstAnalogRow ? Kind::Joypad
                    : row < kFirstAxisRow   ? Kind::AnalogKey
                                            : Kind::AnalogAxis;
    const int input = kind == Kind::Joypad    ? row
                    : kind == Kind::AnalogKey ? row - kFirstAnalogRow
                                              : row - kFirstAxisRow;
    // Null without a mapping, so roles that read it must check first.
    const InputMapping::PortConfig *config = m_mapping ? &m_mapping->portConfig(m_port) : nullptr;

    switch (role) {
    case KindRole:
        return int(kind);
    case IndexRole:
        return input;
    case LabelRole:
        if (kind == Kind::Joypad)
            return InputMapping::joypadButtonName(input);
        return tr(kind == Kind::AnalogKey ? kAnalogNames[input] : kAxisNames[input]);
    case CoreLabelRole:
        if (kind == Kind::Joypad && m_mapping)
            return m_mapping->getInputDescription(quint32(m_port), RETRO_DEVICE_JOYPAD, 0,
                                                  quint32(input));
        return QString();
    case BindingTextRole:
        if (!m_mapping)
            return QString();
        if (kind == Kind::Joypad)
            return m_mapping->getJoypadBindingName(m_port, input);
        if (kind == Kind::AnalogKey)
            return m_mapping->getAnalogKeyBindingName(m_port, input);
        return m_mapping->getAnalogAxisBindingName(m_port, input);
    case BoundRole:
        if (!config)
            return false;
        if (kind == Kind::Joypad)
            return !config->joypadBindings[input].isEmpty();
        if (kind == Kind::AnalogKey)
            return !config->analogKeyBindings[input].isEmpty();
        // An axis entry has no keyboard or button form to test for emptiness here; its source
        // alone tells whether it is bound.
        return config->analogBindings[input].source != InputMapping::InputSource::None;
    case ConflictedRole:
        return kind == Kind::Joypad && m_mapping && m_mapping->hasConflict(m_port, input);
    default:
        return {};
    }
}

QHash<int, QByteArray> BindingListModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {IndexRole, "inputIndex"},
        {LabelRole, "label"},
        {CoreLabelRole, "coreLabel"},
        {BindingTextRole, "bindingText"},
        {BoundRole, "bound"},
        {ConflictedRole, "conflicted"},
    };
}

void BindingListModel::refreshRow(int row)
{
    // A negative row stands for the whole list, and a row past the end is ignored. No roles are
    // named, so views reread them all.
    if (row < 0)
        emit dataChanged(index(0), index(ROW_COUNT - 1));
    else if (row < ROW_COUNT)
        emit dataChanged(index(row), index(row));
}

void BindingListModel::refreshConflicts()
{
    // Limited to the button rows and one role, because it runs after a button binding changes on
    // whatever port.
    emit dataChanged(index(0), index(JOYPAD_ROWS - 1), {ConflictedRole});
}

} // namespace Zarvo
