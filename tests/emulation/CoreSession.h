#pragma once

#include "emulation/CoreLoader.h"
#include "emulation/EnvironmentHandler.h"
#include "emulation/Game.h"

#include <QDir>
#include <QString>

#include <cstdint>

namespace Zarvo::Test {

// One real core running one of our games, driven the way the game view drives it.
struct CoreSession
{
    CoreLoader core;
    EnvironmentHandler environment;
    Game game;

    bool start(const QString &corePath, const QString &gamePath)
    {
        environment.setSystemDirectory(QDir::tempPath());
        environment.setSaveDirectory(QDir::tempPath());
        return core.load(corePath) && game.load(gamePath, &core, &environment);
    }
    void run(int frames)
    {
        for (int i = 0; i < frames; ++i)
            core.symbols()->retro_run();
    }
    uint8_t *memory(unsigned id)
    {
        return static_cast<uint8_t *>(core.symbols()->retro_get_memory_data(id));
    }
    ~CoreSession() { game.unload(&core); }
};

} // namespace Zarvo::Test
