#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <libretro.h>

namespace Zarvo {

class AudioHandler;

/// Runs the sound of one game session on a worker thread of its own. The output (`AudioHandler`)
/// lives in that thread and is set up and torn down only through queued calls; the two plain
/// libretro callbacks run on the GUI thread inside the core's frame and write straight into its
/// lock-free ring.
///
/// Every public operation belongs to the GUI thread.
class AudioThread : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool initialized READ isInitialized NOTIFY initializedChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(double sampleRate READ sampleRate NOTIFY sampleRateChanged)
    Q_PROPERTY(bool muted READ isMuted WRITE setMuted NOTIFY mutedChanged)
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)

public:
    explicit AudioThread(QObject *parent = nullptr);
    /// Stops being the active instance, then stops as `stop(5000)` does.
    ~AudioThread() override;

    /// Creates the output and starts the worker; true at once when it already runs.
    bool start();
    /// Posts the output's set-up for a core at `sampleRate` and returns at once: true means posted.
    /// The outcome shows as `initialized`, `errorOccurred` and `lastError()`.
    bool initialize(double sampleRate);
    /// Tears the output down on the worker and waits up to 5 s for it.
    void shutdown();
    /// Shuts down, ends the worker (waiting `timeoutMs`, or without limit at -1, then terminating
    /// it) and frees the output. Returns whether the worker ended in time.
    bool stop(int timeoutMs);

    bool isRunning() const;
    bool isInitialized() const { return m_initialized.load(std::memory_order_acquire); }
    double sampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    bool isMuted() const;
    float volume() const;
    void setMuted(bool muted);
    void setVolume(float volume);
    QString lastError() const;

    /// The output, for its read-outs; null before `start` and after `stop`.
    const AudioHandler *audioHandler() const { return m_audioHandler.get(); }

    void writeSample(int16_t left, int16_t right);
    /// Returns the frames taken; all of them when nothing is set up to take them.
    size_t writeSampleBatch(const int16_t *data, size_t frames);

    static void setActiveInstance(AudioThread *thread);
    static AudioThread *activeInstance();
    static retro_audio_sample_t getAudioSampleCallback();
    static retro_audio_sample_batch_t getAudioSampleBatchCallback();

signals:
    void initializedChanged();
    void runningChanged();
    void sampleRateChanged();
    void mutedChanged();
    void volumeChanged();
    void errorOccurred(const QString &error);

private:
    QThread m_workerThread;
    std::unique_ptr<AudioHandler> m_audioHandler;
    // The standard types, not Qt's: the race checker cannot see Qt's wait condition hand the
    // mutex back, and would take the next lock for a second one.
    mutable std::mutex m_mutex; // guards m_lastError and the shutdown hand-shake
    std::condition_variable m_shutdownComplete;
    bool m_shutdownDone = false; // guarded by m_mutex; a wait condition may wake spuriously
    std::atomic<bool> m_shutdownInProgress{false};
    std::atomic<bool> m_initialized{false}; // the gate of the sample callbacks
    std::atomic<double> m_sampleRate{0};
    QString m_lastError;
    // A set-up has been posted and not yet torn down. It needs a shutdown even before the worker
    // has run it, or the output would be freed off its thread or its ring replaced under the core.
    bool m_outputPosted = false;
};

} // namespace Zarvo
