#include "emulation/GameView.h"

#include "emulation/CoreLoader.h"
#include "emulation/LibretroSymbols.h"
#include "emulation/SaveStateManager.h"

namespace Zarvo {

bool GameView::areSaveStatesSupported() const
{
    const LibretroSymbols *core = m_coreLoader->symbols();
    return isGameLoaded() && core && core->retro_serialize_size
        && core->retro_serialize_size() != 0;
}

bool GameView::saveState(const QString &path)
{
    if (!isGameLoaded()) {
        emit errorOccurred(QStringLiteral("No game loaded"));
        return false;
    }
    QString error;
    if (!SaveStateManager::storeState(*m_coreLoader->symbols(), path, &error)) {
        emit errorOccurred(error);
        return false;
    }
    return true;
}

bool GameView::loadState(const QString &path)
{
    if (!isGameLoaded()) {
        emit errorOccurred(QStringLiteral("No game loaded"));
        return false;
    }
    QString error;
    if (!SaveStateManager::restoreState(*m_coreLoader->symbols(), path, &error)) {
        emit errorOccurred(error);
        return false;
    }
    return true;
}

bool GameView::saveStateToSlot(int slot)
{
    const QString path = m_saveStates->pathForSlot(slot);
    if (path.isEmpty()) {
        emit errorOccurred(tr("There is nowhere to write save state %1").arg(slot));
        return false;
    }
    if (!m_saveStates->ensureDirectory()) {
        emit errorOccurred(tr("Could not create the save directory"));
        return false;
    }
    const bool saved = saveState(path);
    if (saved)
        m_saveStates->refresh();
    return saved;
}

bool GameView::loadStateFromSlot(int slot)
{
    const QString path = m_saveStates->pathForSlot(slot);
    if (!path.isEmpty() && m_saveStates->hasState(slot))
        return loadState(path);
    emit errorOccurred(tr("Save state %1 is empty").arg(slot));
    return false;
}

} // namespace Zarvo
