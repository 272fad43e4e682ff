/*
 * Drives a libretro core from a Qt timer, with stub video and input callbacks and the caller's
 * audio callbacks. The calls go in order: load resolves the symbols and initialises the core,
 * loadGame fills in the timing, then play or runFrames steps it. m_framesRun counts frames over
 * the whole life of the object, and tick compares it with a target worked out from m_clock and
 * m_framesAtPlay.
 */
#include "support/LibretroCore.h"

#include <QByteArray>

namespace Zarvo::Test {

namespace {

// Returning false tells the core that a command is unsupported, so it falls back to its own
// defaults.
bool answerEnvironment(unsigned command, void *data)
{
    switch (command) {
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
        return *static_cast<const retro_pixel_format *>(data) != RETRO_PIXEL_FORMAT_UNKNOWN;
    case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
        return true;
    case RETRO_ENVIRONMENT_GET_CAN_DUPE:
        *static_cast<bool *>(data) = true;
        return true;
    default:
        return false;
    }
}

void ignoreVideo(const void *, unsigned, unsigned, size_t) {}
void ignorePoll() {}
int16_t noInput(unsigned, unsigned, unsigned, unsigned)
{
    return 0;
}

} // namespace

LibretroCore::LibretroCore(QObject *parent)
    : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, &LibretroCore::tick);
}

LibretroCore::~LibretroCore()
{
    unload();
}

bool LibretroCore::load(const QString &path, retro_audio_sample_t sample,
                        retro_audio_sample_batch_t batch, QString *error)
{
    if (!m_loader.load(path)) {
        *error = m_loader.lastError();
        return false;
    }
    const LibretroSymbols &core = *m_loader.symbols();
    // libretro requires the environment callback before retro_init, as cores may query it from
    // there on.
    core.retro_set_environment(&answerEnvironment);
    core.retro_init();
    m_initialized = true;
    core.retro_set_video_refresh(&ignoreVideo);
    core.retro_set_audio_sample(sample);
    core.retro_set_audio_sample_batch(batch);
    core.retro_set_input_poll(&ignorePoll);
    core.retro_set_input_state(&noInput);
    return true;
}

bool LibretroCore::loadGame(const QString &contentPath)
{
    const QByteArray path = contentPath.toUtf8();
    retro_game_info game{};
    game.path = path.constData();
    if (!m_loader.isLoaded())
        return false;
    const LibretroSymbols &core = *m_loader.symbols();
    // A null game asks the core to start without content. Otherwise the local path keeps the bytes
    // behind game.path alive during the call.
    if (!core.retro_load_game(contentPath.isEmpty() ? nullptr : &game))
        return false;
    m_gameLoaded = true;
    core.retro_get_system_av_info(&m_avInfo);
    return true;
}

void LibretroCore::play()
{
    m_framesAtPlay = m_framesRun;
    m_clock.start();
    m_timer.start();
}

void LibretroCore::pause()
{
    m_timer.stop();
}

void LibretroCore::runFrames(int count)
{
    for (int i = 0; i < count; ++i, ++m_framesRun)
        m_loader.symbols()->retro_run();
}

void LibretroCore::tick()
{
    const double fps = m_avInfo.timing.fps > 0 ? m_avInfo.timing.fps : 60;
    // With 60 fps, m_framesAtPlay at 100 and 50 ms on the clock, due is 3 + 100 = 103.
    const auto due = qint64(double(m_clock.nsecsElapsed()) * fps / 1e9) + m_framesAtPlay;
    // At most four frames a tick, like the core host; a longer stall is dropped, not caught up.
    const auto count = int(qMin<qint64>(due - m_framesRun, 4));
    if (count > 0)
        runFrames(count);
    // With due at 110 and 100 frames run, four run now and six remain, so the base drops by six
    // and the next target continues from 104. A remainder of four or fewer is left for the next
    // ticks.
    if (due - m_framesRun > 4)
        m_framesAtPlay -= due - m_framesRun;
}

void LibretroCore::unload()
{
    // The game goes before the core and the library last, because both calls need its symbols. The
    // flags let a second call, such as the destructor's, skip them.
    m_timer.stop();
    if (m_gameLoaded)
        m_loader.symbols()->retro_unload_game();
    if (m_initialized)
        m_loader.symbols()->retro_deinit();
    m_gameLoaded = m_initialized = false;
    m_loader.unload();
}

} // namespace Zarvo::Test
