#pragma once

#include "emulation/CoreLoader.h"
#include "emulation/EnvironmentHandler.h"
#include "emulation/Game.h"

#include <QDir>
#include <QString>
#include <QTest>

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

// The columns core and game: each real core with our game for it.
inline void addRealGames()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("game");
    QTest::newRow("gambatte") << "gambatte"
                              << "pattern.gbc";
    QTest::newRow("mgba") << "mgba"
                          << "pattern.gbc";
    QTest::newRow("nestopia") << "nestopia"
                              << "demo.nes";
}

// The columns core, game and frameCounter: a real core and our game for it, and where in work RAM
// the game counts its frames. mGBA shows the frontend no work RAM.
inline void addGamesThatCountFrames()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("game");
    QTest::addColumn<int>("frameCounter");
    QTest::newRow("gambatte") << "gambatte"
                              << "pattern.gbc" << 0;
    QTest::newRow("nestopia") << "nestopia"
                              << "demo.nes" << 2;
}

} // namespace Zarvo::Test
