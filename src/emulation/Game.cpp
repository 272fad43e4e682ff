/*
 * Starts a libretro core on one piece of content and ends it again. load() registers the callbacks
 * around retro_init, builds the game info and calls retro_load_game, then reads the geometry and
 * timing and announces them. unload() stops the audio and takes the core back through
 * retro_unload_game and retro_deinit before clearing that state. The libretro callbacks carry no
 * user pointer, so they find their target through active instances: load() sets those of the
 * environment handler and the audio thread, and videoRefreshCallback() passes frames to the active
 * handler.
 */
#include "emulation/Game.h"

#include "emulation/CoreLoader.h"
#include "emulation/EnvironmentHandler.h"

#include "audio/AudioThread.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// The core keeps the path pointer of the game info for as long as the content is loaded.
QByteArray s_contentPath;
// Counts across games and is not reset by a new load; it serves to limit the frame trace.
quint64 s_videoRefreshCalls = 0;

void noInputPoll() {}

int16_t noInputState(unsigned, unsigned, unsigned, unsigned)
{
    return 0;
}

} // namespace

Game::Game(QObject *parent)
    : QObject(parent)
{
}

Game::~Game() = default;

// Always returns false, so a caller can report and leave in one statement. The text is stored
// before the signal, so a handler can already read it from lastError().
bool Game::fail(const QString &error)
{
    m_lastError = error;
    emit errorOccurred(error);
    return false;
}

bool Game::load(const QString &path, CoreLoader *core, EnvironmentHandler *environment)
{
    if (!core || !core->isLoaded())
        return fail(u"No core loaded"_s);
    if (!environment)
        return fail(u"No environment handler"_s);
    if (!QFileInfo(path).exists())
        return fail(u"Game file does not exist: %1"_s.arg(path));

    const LibretroSymbols *core_ = core->symbols();
    // Comes before the environment callback is installed, since the core may call that callback at
    // once.
    EnvironmentHandler::setActiveInstance(environment);
    environment->configureForCore(core->libraryName(), core->corePath());

    // SET_SYSTEM_AV_INFO may grow the frames beyond the maximum the content reported at load.
    disconnect(m_avInfoConnection);
    // The old connection is dropped first, or a second load would run takeGeometry() twice for
    // each change.
    m_avInfoConnection =
        connect(environment, &EnvironmentHandler::systemAvInfoChanged, this, &Game::takeGeometry);

    core_->retro_set_environment(EnvironmentHandler::getCallback());
    core_->retro_init();
    core_->retro_set_video_refresh(&videoRefreshCallback);

    m_audioThread = std::make_unique<AudioThread>();
    connect(m_audioThread.get(), &AudioThread::errorOccurred, this, &Game::soundFailed);
    // Sound is optional: a thread that does not start costs a warning, and the load goes on.
    if (!m_audioThread->start())
        qCWarning(zarvoEmulation) << "Game::load() - Failed to start audio thread";
    if (m_audioThread->isRunning())
        AudioThread::setActiveInstance(m_audioThread.get());
    core_->retro_set_audio_sample(AudioThread::getAudioSampleCallback());
    core_->retro_set_audio_sample_batch(AudioThread::getAudioSampleBatchCallback());

    // Placeholders until the game view installs the input adapter's callbacks.
    core_->retro_set_input_poll(&noInputPoll);
    core_->retro_set_input_state(&noInputState);

    s_contentPath = path.toUtf8();
    m_gameInfo = {};
    m_gameInfo.path = s_contentPath.constData();
    // A core that needs the full path opens the file itself and gets null data with size 0.
    if (!core->needsFullPath()) {
        if (!readGameFile(path)) {
            // retro_init has run but no content is loaded, so retro_deinit is called without
            // retro_unload_game.
            core_->retro_deinit();
            stopAudio();
            return false;
        }
        // An empty file still gives the core a non-null pointer, with size 0.
        static const char empty[1] = {};
        m_gameInfo.data = m_gameData.isEmpty() ? empty : m_gameData.constData();
        m_gameInfo.size = size_t(m_gameData.size());
    }

    qCDebug(zarvoEmulation) << "Game::load() - Calling retro_load_game...";
    if (!core_->retro_load_game(&m_gameInfo)) {
        core_->retro_deinit();
        stopAudio();
        m_gameData.clear();
        m_gameInfo = {};
        return fail(u"Core failed to load game: %1"_s.arg(path));
    }

    m_path = path;
    m_loaded = true;
    // Replaces whatever geometry takeGeometry() stored while the content was loading.
    fetchAvInfo(core);
    if (m_audioThread->isRunning() && m_avInfo.timing.sample_rate > 0
        && !m_audioThread->initialize(m_avInfo.timing.sample_rate)) {
        qCWarning(zarvoEmulation) << "Game::load() - Failed to initialize audio:"
                                  << m_audioThread->lastError();
    }
    qCDebug(zarvoEmulation) << "Game::load() - HW render enabled:"
                            << environment->supportsHardwareRendering();
    qCDebug(zarvoEmulation) << "Game::load() - Negotiation interface received:"
                            << (environment->pendingNegotiationInterface() != nullptr);
    emit loadedChanged();
    emit pathChanged();
    emit avInfoChanged();
    return true;
}

void Game::stopAudio()
{
    if (!m_audioThread)
        return;
    // Cleared only while it is still this object's thread, so another active instance stays in
    // place.
    if (AudioThread::activeInstance() == m_audioThread.get())
        AudioThread::setActiveInstance(nullptr);
    m_audioThread->stop(5000);
}

void Game::unload(CoreLoader *core)
{
    if (!m_loaded)
        return;
    stopAudio();
    if (core && core->isLoaded()) {
        core->symbols()->retro_unload_game();
        core->symbols()->retro_deinit();
    }
    disconnect(m_avInfoConnection);
    m_loaded = false;
    m_path.clear();
    // Released after retro_unload_game, since the data pointer given to the core leads into this
    // buffer.
    m_gameData.clear();
    m_gameInfo = {};
    m_avInfo = {};
    emit loadedChanged();
    emit pathChanged();
    emit avInfoChanged();
}

bool Game::readGameFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(u"Failed to open game file: %1"_s.arg(file.errorString()));
    m_gameData = file.readAll();
    // readAll() returns nothing for an empty file and for a failed read alike; the file size tells
    // them apart.
    if (m_gameData.isEmpty() && file.size() > 0)
        return fail(u"Failed to read game file data"_s);
    return true;
}

void Game::fetchAvInfo(CoreLoader *core)
{
    if (core && core->isLoaded())
        core->symbols()->retro_get_system_av_info(&m_avInfo);
}

void Game::takeGeometry(const retro_system_av_info &info)
{
    // Only the geometry is taken: fps() and sampleRate() keep the values read at load.
    m_avInfo.geometry = info.geometry;
    // During a load the change stays silent, as load() emits the signal itself at the end.
    if (m_loaded)
        emit avInfoChanged();
}

void Game::reapplyVideoRefreshCallback(CoreLoader *core)
{
    if (!core || !core->isLoaded()) {
        qCWarning(zarvoEmulation) << "Game::reapplyVideoRefreshCallback - Core not loaded";
        return;
    }
    if (!core->symbols()->retro_set_video_refresh) {
        qCWarning(zarvoEmulation) << "Game::reapplyVideoRefreshCallback - No video refresh symbol";
        return;
    }
    qCDebug(zarvoEmulation)
        << "Game::reapplyVideoRefreshCallback - Re-setting video refresh callback after "
           "context_reset";
    core->symbols()->retro_set_video_refresh(&videoRefreshCallback);
}

void Game::videoRefreshCallback(const void *data, unsigned width, unsigned height, size_t pitch)
{
    ++s_videoRefreshCalls;
    // The counter is raised first, so calls 1 to 19 are traced and call 20 is not.
    const bool trace = s_videoRefreshCalls <= 19;
    if (trace) {
        qCDebug(zarvoEmulation) << "video_refresh_cb - data:" << data
                                << "HW_VALID:" << RETRO_HW_FRAME_BUFFER_VALID << "size:" << width
                                << "x" << height << "call:" << s_videoRefreshCalls;
        fflush(stdout);
        fflush(stderr);
    }

    EnvironmentHandler *handler = EnvironmentHandler::activeInstance();
    // This marker is not null but is no pixel address either, so it must be caught before the
    // software branch reads from it.
    if (data == RETRO_HW_FRAME_BUFFER_VALID) {
        if (handler)
            handler->onHardwareFrame(width, height);
    } else if (!data) {
        if (trace)
            qCDebug(zarvoEmulation) << "video_refresh_cb - frame dupe, returning...";
        if (handler)
            handler->onRepeatedFrame();
    } else if (handler) {
        handler->onSoftwareFrame(data, width, height, pitch);
    }
}

} // namespace Zarvo
