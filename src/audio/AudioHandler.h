#pragma once

#include "audio/AudioDriftControl.h"
#include "audio/AudioResampler.h"

#include <QAudio>
#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <libretro.h>

QT_BEGIN_NAMESPACE
class QAudioSink;
QT_END_NAMESPACE

namespace Zarvo {

class AudioRingSource;
class SPSCRingBuffer;

/// Plays a core's sound on the default audio output: a sink in pull mode over a lock-free ring,
/// resampled from the core's rate to the device's, with about 100 ms queued and the ratio trimmed
/// to hold that queue while the two clocks drift apart.
///
/// Lives in the audio worker thread, where set-up, tear-down, the sink and its pulls run. Samples
/// arrive on the GUI thread through `writeSample` and `writeSampleBatch`, which neither lock nor
/// allocate once warm.
class AudioHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool initialized READ isInitialized NOTIFY initializedChanged)
    Q_PROPERTY(double sampleRate READ sampleRate NOTIFY sampleRateChanged)
    Q_PROPERTY(bool muted READ isMuted WRITE setMuted NOTIFY mutedChanged)
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)

public:
    static constexpr double TARGET_LATENCY_SECONDS = 0.1;
    // PulseAudio under Qt 6.4 plays nothing at 0.02 s and still clicks at 0.06 s.
    static constexpr double SINK_BUFFER_SECONDS = 0.08;
    static constexpr double LATENCY_CEILING_MULTIPLE = 2.0;
    static constexpr double MAX_RATE_ADJUST = AudioDriftControl::MAX_RATE_ADJUST;
    static constexpr double FILL_SMOOTHING = AudioDriftControl::FILL_SMOOTHING;

    explicit AudioHandler(QObject *parent = nullptr);
    ~AudioHandler() override;

    /// Worker thread. Sets the output up for a core at `sampleRate` frames per second.
    bool initialize(double sampleRate);
    /// Worker thread. Stops and frees the sink and its source and empties the ring.
    void shutdown();

    bool isInitialized() const { return m_initialized.load(std::memory_order_acquire); }
    double sampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    QString lastError() const { return m_lastError; }

    bool isMuted() const { return m_muted.load(std::memory_order_relaxed); }
    float volume() const { return m_volume.load(std::memory_order_relaxed); }
    /// Any thread; the sink itself is changed on the worker thread.
    void setMuted(bool muted);
    void setVolume(float volume);

    /// GUI thread: one frame, and interleaved frames. The batch form always returns `frames`.
    void writeSample(int16_t left, int16_t right);
    size_t writeSampleBatch(const int16_t *data, size_t frames);

    quint64 bufferFillSamples() const;
    quint64 ringCapacitySamples() const;
    quint64 targetFillSamples() const { return m_targetFill; }
    quint64 underruns() const;
    quint64 silenceSamples() const;
    quint64 resyncs() const;
    quint64 resyncSamples() const;
    quint64 largestPullSamples() const;
    quint64 droppedSamples() const { return m_droppedSamples.load(std::memory_order_relaxed); }
    int deviceSampleRate() const { return m_deviceSampleRate; }
    double baseRatio() const { return m_resampleRatio; }
    qsizetype sinkBufferBytes() const;
    quint64 rateUpdateIntervalFrames() const { return m_drift.updateIntervalFrames(); }
    /// The drift trim now in force, as a fraction (0.001 is 0.1 % more output).
    double currentTrim() const;

    static void setActiveInstance(AudioHandler *handler);
    static AudioHandler *activeInstance();
    static retro_audio_sample_t getAudioSampleCallback();
    static retro_audio_sample_batch_t getAudioSampleBatchCallback();

signals:
    void initializedChanged();
    void sampleRateChanged();
    void mutedChanged();
    void volumeChanged();
    void errorOccurred(const QString &error);

private slots:
    void handleStateChanged(QAudio::State state);
    void startSink();

private:
    bool fail(const QString &error);
    quint64 updateRateControl(quint64 frames);
    void writeDiagnostics(quint64 fill);
    void maybeStartSink();
    void applySinkVolume();

    std::unique_ptr<QAudioSink> m_audioSink;
    std::unique_ptr<SPSCRingBuffer> m_ringBuffer;
    std::unique_ptr<AudioRingSource> m_ringSource;
    std::atomic<double> m_sampleRate{0}; // the core's, frames per second
    int m_deviceSampleRate = 0;
    std::atomic<float> m_volume{1.0f};
    std::atomic<bool> m_muted{false};
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_shutdownInProgress{false};
    QString m_lastError;

    // The producer's own; written by `initialize` before `m_initialized` is released.
    AudioResampler m_resampler;
    double m_resampleRatio = 1.0;            // device rate / core rate
    std::atomic<double> m_dynamicRatio{1.0}; // base ratio times the drift trim
    std::vector<int16_t> m_resampleBuffer;
    AudioDriftControl m_drift;
    quint64 m_targetFill = 0; // samples
    QElapsedTimer m_diagTimer;

    std::atomic<bool> m_sinkStarted{false};
    std::atomic<quint64> m_droppedSamples{0};
};

} // namespace Zarvo
