#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <libretro.h>

#include <memory>

// Loads one piece of content into the core CoreLoader has open and keeps what the core reports
// about it: path, bytes (when the core wants them in memory), geometry and timing. It installs the
// core's callbacks for the content and owns the audio thread of the current or last load.
// GUI thread; the video-refresh callback runs inside retro_run there.

namespace Zarvo {

class AudioThread;
class CoreLoader;
class EnvironmentHandler;

class Game : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged)
    Q_PROPERTY(QString path READ path NOTIFY pathChanged)
    Q_PROPERTY(uint baseWidth READ baseWidth NOTIFY avInfoChanged)
    Q_PROPERTY(uint baseHeight READ baseHeight NOTIFY avInfoChanged)
    Q_PROPERTY(double fps READ fps NOTIFY avInfoChanged)
    Q_PROPERTY(double sampleRate READ sampleRate NOTIFY avInfoChanged)

public:
    explicit Game(QObject *parent = nullptr);
    ~Game() override;

    /// The caller unloads loaded content first and declares the presentation on `environment`.
    bool load(const QString &path, CoreLoader *core, EnvironmentHandler *environment);
    void unload(CoreLoader *core);
    bool readGameFile(const QString &path);
    void fetchAvInfo(CoreLoader *core);
    /// Hands the core the video-refresh callback again, once its hardware context was reset.
    void reapplyVideoRefreshCallback(CoreLoader *core);

    static void videoRefreshCallback(const void *data, unsigned width, unsigned height,
                                     size_t pitch);
    static retro_video_refresh_t getVideoRefreshCallback() { return &videoRefreshCallback; }

    bool isLoaded() const { return m_loaded; }
    QString path() const { return m_path; }
    QString lastError() const { return m_lastError; }
    unsigned baseWidth() const { return m_avInfo.geometry.base_width; }
    unsigned baseHeight() const { return m_avInfo.geometry.base_height; }
    unsigned maxWidth() const { return m_avInfo.geometry.max_width; }
    unsigned maxHeight() const { return m_avInfo.geometry.max_height; }
    float aspectRatio() const { return m_avInfo.geometry.aspect_ratio; }
    double fps() const { return m_avInfo.timing.fps; }
    double sampleRate() const { return m_avInfo.timing.sample_rate; }
    const retro_system_av_info *avInfo() const { return &m_avInfo; }

signals:
    void loadedChanged();
    void pathChanged();
    void avInfoChanged();
    void errorOccurred(const QString &error);
    /// The sound output of the loaded game could not be set up or stopped with an error: the
    /// game goes on silent. Reported from the audio thread after load returned.
    void soundFailed(const QString &error);

private:
    bool fail(const QString &error);
    void stopAudio();
    void takeGeometry(const retro_system_av_info &info);

    QString m_path;
    QString m_lastError;
    bool m_loaded = false;
    QByteArray m_gameData;
    retro_game_info m_gameInfo{};
    retro_system_av_info m_avInfo{};
    std::unique_ptr<AudioThread> m_audioThread; ///< of the current or last load
    QMetaObject::Connection m_avInfoConnection;
};

} // namespace Zarvo
