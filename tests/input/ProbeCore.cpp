#include "input/ProbeCore.h"

#include "input/LibretroInputAdapter.h"
#include "support/TestPaths.h"

namespace Zarvo::Test {

namespace {

bool environment(unsigned command, void *data)
{
    if (command == RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME)
        return true;
    if (command == RETRO_ENVIRONMENT_SET_PIXEL_FORMAT)
        return *static_cast<retro_pixel_format *>(data) == RETRO_PIXEL_FORMAT_RGB565;
    return false;
}

void videoRefresh(const void *, unsigned, unsigned, size_t) {}

template <typename F>
F resolve(QLibrary &library, const char *name)
{
    return reinterpret_cast<F>(library.resolve(name));
}

} // namespace

ProbeCore::ProbeCore()
    : m_library(testCorePath(QStringLiteral("input_probe")))
{
    if (!m_library.load())
        return;
    resolve<void (*)(retro_environment_t)>(m_library, "retro_set_environment")(&environment);
    resolve<void (*)(retro_video_refresh_t)>(m_library, "retro_set_video_refresh")(&videoRefresh);
    resolve<void (*)(retro_input_poll_t)>(m_library, "retro_set_input_poll")(
        LibretroInputAdapter::getInputPollCallback());
    resolve<void (*)(retro_input_state_t)>(m_library, "retro_set_input_state")(
        LibretroInputAdapter::getInputStateCallback());
    resolve<void (*)()>(m_library, "retro_init")();
    if (!resolve<bool (*)(const retro_game_info *)>(m_library, "retro_load_game")(nullptr))
        return;
    m_deinit = resolve<void (*)()>(m_library, "retro_deinit");
    m_unload = resolve<void (*)()>(m_library, "retro_unload_game");
    m_memory = resolve<void *(*)(unsigned)>(m_library, "retro_get_memory_data");
    m_run = resolve<void (*)()>(m_library, "retro_run");
}

ProbeCore::~ProbeCore()
{
    if (m_run) {
        m_unload();
        m_deinit();
    }
    m_library.unload();
}

void ProbeCore::run()
{
    m_run();
}

const InputProbe::Memory &ProbeCore::memory() const
{
    return *static_cast<const InputProbe::Memory *>(m_memory(RETRO_MEMORY_SAVE_RAM));
}

} // namespace Zarvo::Test
