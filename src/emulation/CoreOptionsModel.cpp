/*
 * Shows the visible options of one handler as rows. m_rows holds only indexes into the handler's
 * definition list, so labels, choices and current values are fetched from the handler at each
 * data() call. The handler's signals pass through m_heldSignals and then lead to reload() or
 * onOptionChanged(). Edits go the other way, through setValue() to the handler, and return to the
 * view only as the handler's own signals.
 */
#include "emulation/CoreOptionsModel.h"

#include "emulation/EnvironmentHandler.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace Zarvo {

CoreOptionsModel::CoreOptionsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void CoreOptionsModel::setHandler(EnvironmentHandler *handler)
{
    if (handler == m_handler.data())
        return;
    // Without this the old handler would go on triggering reloads. If it has been destroyed, the
    // QPointer is null and its connections went with it.
    if (m_handler)
        disconnect(m_handler, nullptr, this, nullptr);
    m_handler = handler;
    if (handler) {
        connect(handler, &EnvironmentHandler::optionsDeclared, this,
                [this] { m_heldSignals.send([this] { reload(); }); });
        connect(handler, &EnvironmentHandler::optionChanged, this, [this](const QString &key) {
            m_heldSignals.send([this, key] { onOptionChanged(key); });
        });
    }
    // Called directly, not through m_heldSignals, so the rows change to the new handler at once.
    reload();
}

EnvironmentHandler *CoreOptionsModel::handler() const
{
    return m_handler;
}

void CoreOptionsModel::reload()
{
    // A handler of each report may delete the model with its game view.
    const QPointer<CoreOptionsModel> alive(this);
    beginResetModel();
    if (!alive)
        return;
    m_rows.clear();
    if (m_handler) {
        const QVector<CoreOptionDefinition> definitions = m_handler->optionDefinitions();
        // With definitions shown, hidden, shown, m_rows becomes {0, 2}: row 1 then stands for
        // definition 2.
        for (int i = 0; i < definitions.size(); ++i) {
            if (definitions[i].visible)
                m_rows.append(i);
        }
    }
    endResetModel();
    if (alive)
        emit countChanged();
}

int CoreOptionsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CoreOptionsModel::data(const QModelIndex &index, int role) const
{
    if (!m_handler || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    // The handler's list can shrink while a reload is still held, so a row's index is checked
    // against the present list and yields an empty value when it no longer fits.
    const QVector<CoreOptionDefinition> definitions = m_handler->optionDefinitions();
    const int definitionIndex = m_rows[index.row()];
    if (definitionIndex >= definitions.size())
        return {};
    const CoreOptionDefinition &definition = definitions[definitionIndex];

    switch (role) {
    case KeyRole:
        return definition.key;
    case LabelRole:
        return definition.label;
    case InfoRole:
        return definition.info;
    case ValuesRole: {
        QVariantList values;
        // value(i) gives an empty label when there are fewer labels than values.
        for (qsizetype i = 0; i < definition.values.size(); ++i)
            values.append(QVariantMap{{u"value"_s, definition.values[i]},
                                      {u"label"_s, definition.valueLabels.value(i)}});
        return values;
    }
    case CurrentRole: {
        // An option with no value, or an empty one, shows its default.
        const QString current = m_handler->getOption(definition.key);
        return current.isEmpty() ? definition.defaultValue : current;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> CoreOptionsModel::roleNames() const
{
    return {
        {KeyRole, "optionKey"},       {LabelRole, "optionLabel"},     {InfoRole, "optionInfo"},
        {ValuesRole, "optionValues"}, {CurrentRole, "optionCurrent"},
    };
}

// Only the current value is reported as changed. A hidden option has no row, so its change emits
// nothing.
void CoreOptionsModel::onOptionChanged(const QString &key)
{
    if (!m_handler)
        return;
    const QVector<CoreOptionDefinition> definitions = m_handler->optionDefinitions();
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row] < definitions.size() && definitions[m_rows[row]].key == key) {
            emit dataChanged(index(row), index(row), {CurrentRole});
            return;
        }
    }
}

void CoreOptionsModel::setValue(const QString &key, const QString &value)
{
    if (!m_handler)
        return;
    const QVector<CoreOptionDefinition> definitions = m_handler->optionDefinitions();
    const auto found =
        std::find_if(definitions.cbegin(), definitions.cend(),
                     [&](const CoreOptionDefinition &definition) { return definition.key == key; });
    if (found == definitions.cend())
        return;
    // An empty list of values accepts anything. With values "enabled" and "disabled", "on" is
    // logged and dropped, and the handler keeps what it had.
    if (!found->values.isEmpty() && !found->values.contains(value)) {
        qCWarning(zarvoEmulation) << "CoreOptionsModel: refusing to set" << key << "to" << value
                                  << "-- this core offers" << found->values;
        return;
    }
    m_handler->setOption(key, value);
}

void CoreOptionsModel::resetToDefaults()
{
    if (m_handler)
        m_handler->resetOptionsToDefaults();
}

} // namespace Zarvo
