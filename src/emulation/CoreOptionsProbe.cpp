/*
 * Finds out a core's options with a loader, handler and model of its own, apart from those of a
 * running game. probe() clears the last result, then either opens the library and lets it declare
 * its options to the private handler, or falls back to recall() when the core is already running
 * or declares nothing. The outcome is reported through finish(), unless the host deletes the probe
 * when the held list is released.
 */
#include "emulation/CoreOptionsProbe.h"

#include "emulation/CoreLoader.h"
#include "emulation/CoreOptionsModel.h"
#include "emulation/EnvironmentHandler.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>

namespace Zarvo {

CoreOptionsProbe::CoreOptionsProbe(QObject *parent)
    : QObject(parent)
    , m_loader(std::make_unique<CoreLoader>())
    , m_handler(std::make_unique<EnvironmentHandler>())
    , m_options(std::make_unique<CoreOptionsModel>())
{
    m_options->setHandler(m_handler.get());
}

CoreOptionsProbe::~CoreOptionsProbe()
{
    // The model goes first, while the handler it listens to still exists.
    m_options.reset();
}

CoreOptionsModel *CoreOptionsProbe::options() const
{
    return m_options.get();
}

bool CoreOptionsProbe::finish(const QString &error, bool result)
{
    // Both members are set before either signal, so a slot on probingChanged() already reads the
    // final error.
    m_error = error;
    m_probing = false;
    emit probingChanged();
    emit finished();
    return result;
}

bool CoreOptionsProbe::probe(const QString &corePath)
{
    // This emits finished() too, so a listener hears it once with the name and error empty and
    // again with the outcome.
    clear();
    m_probing = true;
    emit probingChanged();

    if (corePath.isEmpty() || !QFileInfo::exists(corePath))
        return finish(tr("The core is not on this device yet."), false);

    // The dynamic loader would hand back the library a game is running in, and every call into it
    // would reach that game: show the definitions it declared instead.
    if (const CoreLoader *running = CoreLoader::openElsewhere(corePath, m_loader.get())) {
        m_coreName = running->libraryName();
        m_handler->configureForCore(m_coreName, running->corePath());
        return recall();
    }

    if (!m_loader->load(corePath)) {
        const QString error = m_loader->lastError();
        return finish(error.isEmpty() ? tr("The core would not load.") : error, false);
    }
    m_coreName = m_loader->libraryName();
    const LibretroSymbols *core = m_loader->symbols();
    if (!core || !core->retro_set_environment) {
        // Closed before finish(), so the library is no longer open when listeners hear of the
        // failure.
        m_loader->unload();
        return finish(tr("The core would not load."), false);
    }

    // The core declares its options from inside its calls: the list reaches the host once the
    // core is closed, since a host that deletes the probe then would close it under them.
    m_options->heldSignals().hold();
    // There is one active handler for the whole process. Whichever was registered is kept, to be
    // put back once this core has made its last call.
    EnvironmentHandler *previous = EnvironmentHandler::activeInstance();
    EnvironmentHandler::setActiveInstance(m_handler.get());
    m_handler->configureForCore(m_coreName, corePath);
    core->retro_set_environment(EnvironmentHandler::getCallback());
    // Some cores declare their options only in retro_init, so it is called just when the first
    // call brought none, and is paired with retro_deinit before the library closes.
    if (m_handler->optionDefinitions().isEmpty() && core->retro_init) {
        qCInfo(zarvoEmulation) << "CoreOptionsProbe:" << m_coreName
                               << "declared nothing from retro_set_environment; asking retro_init";
        core->retro_init();
        if (core->retro_deinit)
            core->retro_deinit();
    }

    // Counted into a local, since the release below may delete the probe and its members with it.
    const qsizetype count = m_handler->optionDefinitions().size();
    // Must come before unload(), after which pointers into the library would dangle.
    m_handler->forgetCoreLibraryPointers();
    EnvironmentHandler::setActiveInstance(previous);
    m_loader->unload();
    const QPointer<CoreOptionsProbe> alive(this);
    m_options->heldSignals().release(m_options.get());
    if (!alive)
        return count > 0;

    if (count > 0) {
        qCInfo(zarvoEmulation) << "CoreOptionsProbe:" << m_coreName << "declared" << count
                               << "options";
        return finish({}, true);
    }
    return recall();
}

bool CoreOptionsProbe::recall()
{
    const int count = m_handler->recallOptionDefinitions(m_coreName);
    if (count == 0) {
        return finish(
            tr("%1 does not say what it can do until a game is running. Start it once and its "
               "settings will be here next time.")
                .arg(m_coreName),
            false);
    }
    // Set before finish(), because fromMemory is announced by finished().
    m_fromMemory = true;
    qCInfo(zarvoEmulation) << "CoreOptionsProbe:" << m_coreName
                           << "declared nothing without a game;"
                           << "recalled" << count << "options from the last time it ran";
    return finish({}, true);
}

void CoreOptionsProbe::clear()
{
    m_coreName.clear();
    m_error.clear();
    m_fromMemory = false;
    // Empties the handler's definitions and emits optionsDeclared(), which makes the model drop
    // its rows.
    m_handler->resetCoreState();
    if (m_loader->isLoaded())
        m_loader->unload();
    emit finished();
}

} // namespace Zarvo
