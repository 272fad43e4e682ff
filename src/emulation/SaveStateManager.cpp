/*
 * Maps numbered slots to state files beside each other in one directory, publishes a list of which
 * slots are filled, and moves state bytes between a core and a file. The directory and the game
 * path together decide each slot's path, and changing either one rebuilds the list. The static
 * store and restore functions take a ready path and touch no member, so a caller gets the path
 * from the slot first and calls refresh() after a store to make the list show it.
 */
#include "emulation/SaveStateManager.h"

#include "emulation/LibretroSymbols.h"
#include "support/LogCategories.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// The texts a user sees are the game view's, which reports them.
bool failWith(QString *error, const QString &text)
{
    // Callers may pass null when they need only the result.
    if (error)
        *error = text;
    return false;
}

} // namespace

// With no directory or game path yet, the list already holds one unused entry per slot, so it is
// never empty.
SaveStateManager::SaveStateManager(QObject *parent)
    : QObject(parent)
    , m_states(buildStates())
{
}

void SaveStateManager::setDirectory(const QString &directory)
{
    if (directory == m_directory)
        return;
    m_directory = directory;
    // Handlers run before the list is rebuilt: pathForSlot() already answers for the new
    // directory, while states() still holds the old entries.
    emit locationChanged();
    refresh();
}

void SaveStateManager::setGamePath(const QString &path)
{
    if (path == m_gamePath)
        return;
    m_gamePath = path;
    emit locationChanged();
    refresh();
}

QString SaveStateManager::pathForSlot(int slot) const
{
    if (slot < 1 || slot > SlotCount || m_directory.isEmpty() || m_gamePath.isEmpty())
        return {};
    // Only the last extension is dropped: "Game.v1.gba" in slot 3 becomes "Game.v1.state3". A name
    // such as ".gba" has no base name and gets no path.
    const QString baseName = QFileInfo(m_gamePath).completeBaseName();
    if (baseName.isEmpty())
        return {};
    return QDir(m_directory).filePath(baseName + u".state"_s + QString::number(slot));
}

bool SaveStateManager::hasState(int slot) const
{
    const QString path = pathForSlot(slot);
    return !path.isEmpty() && QFileInfo::exists(path);
}

QDateTime SaveStateManager::modifiedAt(int slot) const
{
    // An unused slot gives an invalid QDateTime.
    return hasState(slot) ? QFileInfo(pathForSlot(slot)).lastModified() : QDateTime();
}

bool SaveStateManager::ensureDirectory() const
{
    return !m_directory.isEmpty() && QDir().mkpath(m_directory);
}

QVariantList SaveStateManager::buildStates() const
{
    QVariantList states;
    for (int slot = 1; slot <= SlotCount; ++slot) {
        states.append(QVariantMap{
            {u"slot"_s, slot},
            {u"used"_s, hasState(slot)},
            {u"modified"_s, modifiedAt(slot)},
        });
    }
    return states;
}

void SaveStateManager::refresh()
{
    // The comparison covers the modification times too, so overwriting a filled slot still signals
    // a change, while a refresh that finds nothing new emits nothing.
    QVariantList states = buildStates();
    if (states == m_states)
        return;
    m_states = std::move(states);
    emit statesChanged();
}

bool SaveStateManager::storeState(const LibretroSymbols &core, const QString &path, QString *error)
{
    const size_t size = core.retro_serialize_size();
    if (size == 0)
        return failWith(error, u"Core does not support save states"_s);

    // The core fills memory before any file is opened, so a core that fails to serialize leaves
    // the disk untouched.
    QByteArray state(qsizetype(size), '\0');
    if (!core.retro_serialize(state.data(), size))
        return failWith(error, u"Failed to serialize state"_s);

    // The bytes go to a temporary file that commit() renames over the path; returning before that
    // discards it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failWith(error, u"Failed to open file for writing: %1"_s.arg(file.errorString()));
    // A buffered write shows a full disk only when it reaches the disk, and commit() in Qt 6.4
    // misses it there: flush first.
    if (file.write(state) != state.size() || !file.flush() || !file.commit())
        return failWith(error, u"Failed to write state data"_s);
    return true;
}

bool SaveStateManager::restoreState(const LibretroSymbols &core, const QString &path,
                                    QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failWith(error, u"Failed to open state file: %1"_s.arg(file.errorString()));
    // A read that fails or stops short must never reach the core: half a state would be loaded
    // over the running game, or reported as an empty slot.
    const qint64 fileSize = file.size();
    const QByteArray state = file.readAll();
    if (file.error() != QFileDevice::NoError || state.size() < fileSize)
        return failWith(
            error,
            QCoreApplication::translate("Zarvo::GameView", "Could not read save state %1: %2")
                .arg(QFileInfo(path).fileName(),
                     file.error() != QFileDevice::NoError
                         ? file.errorString()
                         : QCoreApplication::translate("Zarvo::GameView", "the file ended early")));
    // A file of zero bytes passes the check above, as 0 is not less than 0, so it is caught here.
    if (state.isEmpty())
        return failWith(error,
                        QCoreApplication::translate("Zarvo::GameView", "Save state %1 is empty")
                            .arg(QFileInfo(path).fileName()));

    // A differing size is only logged; the core's own answer below decides whether the restore
    // succeeds.
    const size_t expected = core.retro_serialize_size ? core.retro_serialize_size() : 0;
    if (size_t(state.size()) != expected) {
        qCInfo(zarvoEmulation) << "GameView: save state is" << state.size()
                               << "bytes and the core currently reports" << expected
                               << "-- loading it anyway, as the core validates its own state";
    }
    if (!core.retro_unserialize(state.constData(), size_t(state.size()))) {
        return failWith(error, QCoreApplication::translate(
                                   "Zarvo::GameView",
                                   "The core would not load this save state. It may have "
                                   "been made by a different core or a different version of it."));
    }
    return true;
}

} // namespace Zarvo
