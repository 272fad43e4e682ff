// The option half of the environment handler: what the core declares, what it reads, what the
// user changes, and what is stored per core in the settings.

#include "emulation/EnvironmentHandler.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Keeps what a core offers, in m_optionDefinitions, apart from the current values, in m_options.
// Declarations come in through handleSetVariables or handleCoreOptionsV2, go through
// declareOption, add a default only where no value exists yet, and are saved as JSON so that
// recallOptionDefinitions can rebuild the list later. handleGetVariable reads m_options, while
// setOption updates it and the settings together. Values loaded before the declaration therefore
// win over the core's defaults. Nothing is stored while m_coreName is empty.
QString definitionsKey(const QString &coreName)
{
    return u"coreOptionDefs/%1"_s.arg(coreName);
}

// For a core "abc" and an option "x" the value sits at coreOptions/abc/x. Definitions live under a
// different prefix, so resetOptionsToDefaults can remove this whole group and leave them alone.
QString valuesGroup(const QString &coreName)
{
    return u"coreOptions/%1"_s.arg(coreName);
}

// The values on and off come out as "on", "off". The quotes make stray spaces and empty values
// visible in the log.
QString quotedList(const QStringList &values, const char *whenEmpty)
{
    if (values.isEmpty())
        return QString::fromLatin1(whenEmpty);
    QStringList quoted;
    for (const QString &value : values)
        quoted << u'"' + value + u'"';
    return quoted.join(", "_L1);
}

QJsonArray toJson(const QStringList &list)
{
    QJsonArray array;
    for (const QString &item : list)
        array.append(item);
    return array;
}

// A missing or non-array value gives an empty list, and an entry that is not a string gives an
// empty string, so damaged settings do not stop the recall.
QStringList stringsOf(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list << item.toString();
    return list;
}

} // namespace

void EnvironmentHandler::declareOption(const CoreOptionDefinition &definition)
{
    // A core that declares again (after a content change, say) describes the same options anew:
    // replace by key, so the list and its remembered copy hold each option once.
    for (CoreOptionDefinition &existing : m_optionDefinitions) {
        // Replacing in place keeps the option's position in the list. The new entry also brings
        // its own visible flag, so one set earlier by handleCoreOptionsDisplay is not carried
        // over.
        if (existing.key == definition.key) {
            existing = definition;
            return;
        }
    }
    m_optionDefinitions.append(definition);
}

bool EnvironmentHandler::handleGetVariable(retro_variable *variable)
{
    if (!variable || !variable->key)
        return false;
    const QString key = QString::fromUtf8(variable->key);
    const auto found = m_options.constFind(key);
    // An unknown key gives both a null value and false, so a core that looks at only one of them
    // still notices.
    if (found == m_options.constEnd()) {
        variable->value = nullptr;
        qCDebug(zarvoEmulation) << "GET_VARIABLE:" << key << "= (not set, returning nullptr)";
        return false;
    }
    // The core receives a bare pointer, so the bytes need an owner that outlives this call. With
    // one buffer per key, reading a second option leaves the first pointer valid; reading the same
    // key again replaces its bytes.
    QByteArray &buffer = m_optionValueBuffers[key];
    buffer = found->toUtf8();
    variable->value = buffer.constData();
    qCDebug(zarvoEmulation) << "GET_VARIABLE:" << key << "=" << *found;
    return true;
}

bool EnvironmentHandler::handleSetVariables(const retro_variable *variables)
{
    if (!variables)
        return true;
    // The array has no length; an entry with a null key ends it.
    for (const retro_variable *entry = variables; entry->key; ++entry) {
        const QString text = QString::fromUtf8(entry->value);
        const qsizetype separator = text.indexOf(u';');
        // A null text converts to an empty string, so it is skipped here like an entry without a
        // semicolon. The remaining entries are still read.
        if (text.isEmpty() || separator < 0)
            continue;

        CoreOptionDefinition definition;
        definition.key = QString::fromUtf8(entry->key);
        definition.label = text.left(separator).trimmed();
        if (definition.label.isEmpty())
            definition.label = definition.key;
        // "Speed; slow|fast||turbo" gives the label Speed and the values slow, fast and turbo; the
        // gap between the double bars is dropped.
        const QStringList parts = text.mid(separator + 1).trimmed().split(u'|', Qt::SkipEmptyParts);
        for (const QString &part : parts)
            definition.values << part.trimmed();
        definition.valueLabels = definition.values;
        // This format has no field for a default, so the first value serves, slow in the example
        // above. value(0) returns an empty string if the list is empty, where an index would be
        // out of range.
        definition.defaultValue = definition.values.value(0);
        declareOption(definition);
        if (!m_options.contains(definition.key))
            m_options.insert(definition.key, definition.defaultValue);
    }
    // Saved before the signal, so a receiver that looks in the settings finds the new definitions.
    rememberOptionDefinitions();
    emit optionsDeclared();
    return true;
}

bool EnvironmentHandler::handleCoreOptionsV2(const retro_core_options_v2 *options)
{
    if (!options || !options->definitions)
        return true;
    const bool logDeclarations = qEnvironmentVariableIsSet("ZARVO_LOG_CORE_OPTIONS");

    for (const retro_core_option_v2_definition *entry = options->definitions; entry->key; ++entry) {
        CoreOptionDefinition definition;
        definition.key = QString::fromUtf8(entry->key);
        definition.label = entry->desc ? QString::fromUtf8(entry->desc) : definition.key;
        definition.info = QString::fromUtf8(entry->info);
        definition.categoryKey = QString::fromUtf8(entry->category_key);
        definition.defaultValue = QString::fromUtf8(entry->default_value);
        // The limit matters for a full array, which has no empty entry to stop at. Each value adds
        // exactly one label, its own text if the core gives none, so both lists share their
        // indexes.
        for (int i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX && entry->values[i].value; ++i) {
            const QString value = QString::fromUtf8(entry->values[i].value);
            definition.values << value;
            definition.valueLabels
                << (entry->values[i].label ? QString::fromUtf8(entry->values[i].label) : value);
        }

        if (logDeclarations) {
            qCInfo(zarvoEmulation).noquote()
                << "EnvironmentHandler: core declares option" << u'"' + definition.key + u'"'
                << "default"
                << (entry->default_value ? u'"' + definition.defaultValue + u'"' : u"(none)"_s)
                << "accepts" << quotedList(definition.values, "(free-form)");
        }
        declareOption(definition);

        // A key without a value takes the core's default and has nothing preset to compare. A key
        // that already has one keeps it and goes on to the check below.
        if (!m_options.contains(definition.key) && entry->default_value) {
            m_options.insert(definition.key, definition.defaultValue);
            continue;
        }
        // remove() reports whether the key was in the set, so test and removal are one step. What
        // remains after the loop was not declared.
        if (m_presetOptions.remove(definition.key)) {
            const QString current = m_options.value(definition.key);
            qCInfo(zarvoEmulation).noquote()
                << "EnvironmentHandler: preset core option" << u'"' + definition.key + u'"' << "="
                << u'"' + current + u'"' << "-- this build accepts"
                << quotedList(definition.values, "(no values declared)");
            // An empty value list sets no restriction, so no warning is due. The value stays as it
            // is in either case.
            if (!definition.values.isEmpty() && !definition.values.contains(current)) {
                qCWarning(zarvoEmulation)
                    << "EnvironmentHandler: core option" << definition.key << "was preset to"
                    << current << "which this build does not offer. The value is"
                    << "passed through unchanged -- overriding it would make"
                    << "ZARVO_CORE_OPTIONS useless for testing exactly this --"
                    << "but a core asked for a plugin it was not built with"
                    << "tends to call a null pointer rather than complain.";
            }
        }
    }

    for (const QString &key : std::as_const(m_presetOptions)) {
        qCWarning(zarvoEmulation) << "EnvironmentHandler: preset core option" << key
                                  << "was never declared by this core -- check the spelling;"
                                  << "an unknown key is silently ignored";
    }
    // Emptied so that a second declaration does not repeat the warnings.
    m_presetOptions.clear();

    rememberOptionDefinitions();
    emit optionsDeclared();
    return true;
}

bool EnvironmentHandler::handleCoreOptionsV2Intl(const retro_core_options_v2_intl *options)
{
    if (!options)
        return true;
    // The table in the user's language is optional, with the US English one as fallback. Only one
    // is read, since a second would replace the entries of the first by key.
    if (options->local)
        return handleCoreOptionsV2(options->local);
    if (options->us)
        return handleCoreOptionsV2(options->us);
    return true;
}

bool EnvironmentHandler::handleCoreOptionsDisplay(const retro_core_option_display *display)
{
    if (!display || !display->key)
        return false;
    const QString key = QString::fromUtf8(display->key);
    for (CoreOptionDefinition &definition : m_optionDefinitions) {
        if (definition.key == key) {
            // Signals only a real change, so a core that repeats the same visibility sets off
            // nothing. An unknown key is ignored and still answered with true.
            if (definition.visible != display->visible) {
                definition.visible = display->visible;
                emit optionsDeclared();
            }
            break;
        }
    }
    return true;
}

void EnvironmentHandler::setOption(const QString &key, const QString &value)
{
    // Stops a receiver of optionChanged that writes the same value back from looping. An absent
    // key reads as an empty string, so an empty value for it also counts as unchanged.
    if (m_options.value(key) == value)
        return;
    m_options.insert(key, value);
    m_optionsUpdated = true;
    if (!m_coreName.isEmpty())
        QSettings().setValue(valuesGroup(m_coreName) + u'/' + key, value);
    emit optionChanged(key, value);
}

void EnvironmentHandler::resetOptionsToDefaults()
{
    // The stored values have to go too, or loadStoredOptions would bring them back at the next
    // configureForCore.
    if (!m_coreName.isEmpty())
        QSettings().remove(valuesGroup(m_coreName));
    bool changed = false;
    for (const CoreOptionDefinition &definition : std::as_const(m_optionDefinitions)) {
        // A core that gives no default leaves this string empty, so there is nothing to return to
        // and the running value stays.
        if (definition.defaultValue.isEmpty()
            || m_options.value(definition.key) == definition.defaultValue)
            continue;
        // Bypasses setOption on purpose of effect: the group removed above stays empty instead of
        // being filled with defaults.
        m_options.insert(definition.key, definition.defaultValue);
        changed = true;
        emit optionChanged(definition.key, definition.defaultValue);
    }
    if (changed)
        m_optionsUpdated = true;
}

void EnvironmentHandler::rememberOptionDefinitions() const
{
    // An empty list must not overwrite definitions saved earlier for this core.
    if (m_coreName.isEmpty() || m_optionDefinitions.isEmpty())
        return;
    QJsonArray array;
    for (const CoreOptionDefinition &definition : m_optionDefinitions) {
        // These names are the stored format that recallOptionDefinitions reads, so a rename has to
        // be made in both places. The visible flag is not saved.
        array.append(QJsonObject{
            {u"key"_s, definition.key},
            {u"label"_s, definition.label},
            {u"info"_s, definition.info},
            {u"category"_s, definition.categoryKey},
            {u"default"_s, definition.defaultValue},
            {u"values"_s, toJson(definition.values)},
            {u"labels"_s, toJson(definition.valueLabels)},
        });
    }
    QSettings().setValue(definitionsKey(m_coreName),
                         QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

// Returns the number of options restored, with 0 for nothing usable.
int EnvironmentHandler::recallOptionDefinitions(const QString &coreName)
{
    if (coreName.isEmpty())
        return 0;
    const QString text = QSettings().value(definitionsKey(coreName)).toString();
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // Checked before the list is cleared, so missing or unreadable settings leave the present
    // definitions and m_coreName as they were.
    if (!document.isArray() || document.array().isEmpty())
        return 0;

    m_optionDefinitions.clear();
    for (const QJsonValue &element : document.array()) {
        const QJsonObject object = element.toObject();
        CoreOptionDefinition definition;
        definition.key = object.value("key"_L1).toString();
        if (definition.key.isEmpty())
            continue;
        definition.label = object.value("label"_L1).toString();
        definition.info = object.value("info"_L1).toString();
        definition.categoryKey = object.value("category"_L1).toString();
        definition.defaultValue = object.value("default"_L1).toString();
        definition.values = stringsOf(object.value("values"_L1));
        definition.valueLabels = stringsOf(object.value("labels"_L1));
        m_optionDefinitions.append(definition);
    }
    // From here on setOption stores under the recalled core. Only definitions were restored;
    // m_options is unchanged.
    m_coreName = coreName;
    emit optionsDeclared();
    return int(m_optionDefinitions.size());
}

void EnvironmentHandler::loadStoredOptions()
{
    if (m_coreName.isEmpty())
        return;
    QSettings settings;
    settings.beginGroup(valuesGroup(m_coreName));
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys) {
        const QString value = settings.value(key).toString();
        // An empty stored value does not replace a preset that is already in m_options.
        if (value.isEmpty())
            continue;
        m_options.insert(key, value);
        qCInfo(zarvoEmulation)
            << "EnvironmentHandler: core option remembered from a previous run --" << key << "="
            << value;
    }
}

// Inserts directly instead of through setOption, so forced values are not written to the settings.
void EnvironmentHandler::applyForcedOptions()
{
    const QString forced = QString::fromUtf8(qgetenv("ZARVO_CORE_OPTIONS"));
    const QStringList parts = forced.split(u';', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const qsizetype equals = part.indexOf(u'=');
        // -1 means no equals sign and 0 an empty key. Only the first sign splits: "a=b=c" sets a
        // to "b=c", and "a=" sets a to an empty string.
        if (equals < 1) {
            qCWarning(zarvoEmulation)
                << "EnvironmentHandler: ignoring malformed ZARVO_CORE_OPTIONS entry" << part
                << "-- expected key=value";
            continue;
        }
        const QString key = part.left(equals).trimmed();
        const QString value = part.mid(equals + 1).trimmed();
        m_options.insert(key, value);
        qCInfo(zarvoEmulation) << "EnvironmentHandler: core option forced by ZARVO_CORE_OPTIONS --"
                               << key << "=" << value;
    }
}

} // namespace Zarvo
