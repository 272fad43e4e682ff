#include "support/LibretroCore.h"

#include <QByteArray>

namespace Zarvo::Test {

namespace {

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

template <typename Function>
bool resolve(QLibrary &library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(library.resolve(name));
    return function != nullptr;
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
    m_library.setFileName(path);
    if (!m_library.load()) {
        *error = m_library.errorString();
        return false;
    }
    void (*setEnvironment)(retro_environment_t) = nullptr;
    void (*setVideo)(retro_video_refresh_t) = nullptr;
    void (*setSample)(retro_audio_sample_t) = nullptr;
    void (*setBatch)(retro_audio_sample_batch_t) = nullptr;
    void (*setPoll)(retro_input_poll_t) = nullptr;
    void (*setState)(retro_input_state_t) = nullptr;
    void (*init)() = nullptr;
    if (!resolve(m_library, "retro_set_environment", setEnvironment)
        || !resolve(m_library, "retro_set_video_refresh", setVideo)
        || !resolve(m_library, "retro_set_audio_sample", setSample)
        || !resolve(m_library, "retro_set_audio_sample_batch", setBatch)
        || !resolve(m_library, "retro_set_input_poll", setPoll)
        || !resolve(m_library, "retro_set_input_state", setState)
        || !resolve(m_library, "retro_init", init) || !resolve(m_library, "retro_run", m_run)
        || !resolve(m_library, "retro_unload_game", m_unloadGame)
        || !resolve(m_library, "retro_deinit", m_deinit)) {
        *error = QStringLiteral("The core lacks an entry point");
        m_library.unload();
        return false;
    }
    setEnvironment(&answerEnvironment);
    init();
    m_initialized = true;
    setVideo(&ignoreVideo);
    setSample(sample);
    setBatch(batch);
    setPoll(&ignorePoll);
    setState(&noInput);
    return true;
}

bool LibretroCore::loadGame(const QString &contentPath)
{
    bool (*loadGame)(const retro_game_info *) = nullptr;
    void (*getAvInfo)(retro_system_av_info *) = nullptr;
    if (!resolve(m_library, "retro_load_game", loadGame)
        || !resolve(m_library, "retro_get_system_av_info", getAvInfo))
        return false;
    const QByteArray path = contentPath.toUtf8();
    retro_game_info game{};
    game.path = path.constData();
    if (!loadGame(contentPath.isEmpty() ? nullptr : &game))
        return false;
    m_gameLoaded = true;
    getAvInfo(&m_avInfo);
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
        m_run();
}

void LibretroCore::tick()
{
    const double fps = m_avInfo.timing.fps > 0 ? m_avInfo.timing.fps : 60;
    const auto due = qint64(double(m_clock.nsecsElapsed()) * fps / 1e9) + m_framesAtPlay;
    // At most four frames a tick, like the core host; a longer stall is dropped, not caught up.
    const auto count = int(qMin<qint64>(due - m_framesRun, 4));
    if (count > 0)
        runFrames(count);
    if (due - m_framesRun > 4)
        m_framesAtPlay -= due - m_framesRun;
}

void LibretroCore::unload()
{
    m_timer.stop();
    if (m_gameLoaded)
        m_unloadGame();
    if (m_initialized)
        m_deinit();
    m_gameLoaded = m_initialized = false;
    if (m_library.isLoaded())
        m_library.unload();
}

} // namespace Zarvo::Test
