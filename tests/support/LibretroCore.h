#pragma once

#include "emulation/CoreLoader.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <libretro.h>

// Drives a libretro core directly, the way the core host does but with no picture and no input:
// opens it with the core host's loader, installs the audio callbacks it is given, loads a game
// and runs its frames at the core's own rate on a 1 ms timer.

namespace Zarvo::Test {

class LibretroCore : public QObject
{
    Q_OBJECT

public:
    explicit LibretroCore(QObject *parent = nullptr);
    ~LibretroCore() override;

    /// Opens the core and calls retro_init with these audio callbacks installed.
    bool load(const QString &path, retro_audio_sample_t sample, retro_audio_sample_batch_t batch,
              QString *error);
    /// Loads `contentPath`, or no content when it is empty.
    bool loadGame(const QString &contentPath);
    const retro_system_av_info &avInfo() const { return m_avInfo; }

    /// Runs frames at the core's frame rate until `pause`.
    void play();
    void pause();
    void runFrames(int count);
    qint64 framesRun() const { return m_framesRun; }

    /// Unloads the game and deinitialises and closes the core.
    void unload();

private:
    void tick();

    CoreLoader m_loader;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_framesAtPlay = 0;
    qint64 m_framesRun = 0;
    bool m_initialized = false;
    bool m_gameLoaded = false;
    retro_system_av_info m_avInfo{};
};

} // namespace Zarvo::Test
