/*
 * Opens the probe core through the loader, hands it the frontend's callbacks before retro_init,
 * starts it without content, and then lets a test step frames and read the core's save RAM as a
 * struct.
 */
#include "input/ProbeCore.h"

#include "input/LibretroInputAdapter.h"
#include "support/TestPaths.h"

using namespace Qt::StringLiterals;

namespace Zarvo::Test {

namespace {

bool environment(unsigned command, void *data)
{
    if (command == RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME)
        return true;
    // Any pixel format but RGB565 is refused.
    if (command == RETRO_ENVIRONMENT_SET_PIXEL_FORMAT)
        return *static_cast<retro_pixel_format *>(data) == RETRO_PIXEL_FORMAT_RGB565;
    return false;
}

void videoRefresh(const void *, unsigned, unsigned, size_t) {}

} // namespace

ProbeCore::ProbeCore()
{
    // A failed load leaves m_gameLoaded false, so the destructor makes no core call.
    if (!m_loader.load(testCorePath(u"input_probe"_s)))
        return;
    const LibretroSymbols &core = *m_loader.symbols();
    core.retro_set_environment(&environment);
    core.retro_set_video_refresh(&videoRefresh);
    core.retro_set_input_poll(LibretroInputAdapter::getInputPollCallback());
    core.retro_set_input_state(LibretroInputAdapter::getInputStateCallback());
    core.retro_init();
    // Null means no content, which the environment callback has told the core is supported.
    m_gameLoaded = core.retro_load_game(nullptr);
}

ProbeCore::~ProbeCore()
{
    if (m_gameLoaded) {
        m_loader.symbols()->retro_unload_game();
        m_loader.symbols()->retro_deinit();
    }
}

void ProbeCore::run()
{
    m_loader.symbols()->retro_run();
}

const InputProbe::Memory &ProbeCore::memory() const
{
    return *static_cast<const InputProbe::Memory *>(
        m_loader.symbols()->retro_get_memory_data(RETRO_MEMORY_SAVE_RAM));
}

} // namespace Zarvo::Test
