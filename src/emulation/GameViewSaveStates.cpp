#include "emulation/GameView.h"

#include "emulation/CoreLoader.h"
#include "emulation/LibretroSymbols.h"
#include "emulation/SaveStateManager.h"

#include <QCoreApplication>

#include <memory>

namespace Zarvo {

bool GameView::areSaveStatesSupported()
{
    const LibretroSymbols *core = m_coreLoader->symbols();
    if (!isGameLoaded() || !core || !core->retro_serialize_size)
        return false;
    auto held = std::make_shared<HeldReports>(*this);
    bool supported = false;
    {
        const CoreCall call(*this);
        supported = core->retro_serialize_size() != 0;
    }
    // A property, read from bindings: what the core said while it answered reaches the host
    // from the event loop. Inside the binding, what a handler changed could not reach it.
    if (held->waiting())
        QMetaObject::invokeMethod(
            this, [held] { held->release(); }, Qt::QueuedConnection);
    return supported;
}

namespace {

QString stateRefusedInsideCoreCall()
{
    return QCoreApplication::translate("Zarvo::GameView",
                                       "A state cannot be saved or loaded while the core runs");
}

} // namespace

bool GameView::saveState(const QString &path)
{
    if (!isGameLoaded()) {
        emit errorOccurred(QStringLiteral("No game loaded"));
        return false;
    }
    // The core's calls do not nest, and its state inside one is half a frame's.
    if (refusedInsideCoreCall(stateRefusedInsideCoreCall()))
        return false;
    QString error;
    bool saved = false;
    {
        CoreCall call(*this);
        saved = SaveStateManager::storeState(*m_coreLoader->symbols(), path, &error);
        // What the file holds is true whatever a handler did with the view.
        if (!call.release())
            return saved;
    }
    if (!saved) {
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
    if (refusedInsideCoreCall(stateRefusedInsideCoreCall()))
        return false;
    QString error;
    bool restored = false;
    {
        CoreCall call(*this);
        restored = SaveStateManager::restoreState(*m_coreLoader->symbols(), path, &error);
        if (!call.release())
            return restored;
    }
    if (!restored) {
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
    // A handler of what the core said while it saved may delete the view.
    const QPointer<GameView> alive(this);
    const bool saved = saveState(path);
    if (saved && alive)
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
