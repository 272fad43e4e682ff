#pragma once

#include <QIODevice>

#include <atomic>

namespace Zarvo {

class SPSCRingBuffer;

/// The read-only, never-ending device the audio sink pulls from on the audio worker thread. It
/// hands out whole stereo frames from the ring, pads a short pull with silence so the sink never
/// runs dry, and drops the oldest sound when the queue grows far past its target.
///
/// The counters are statistics written by the consumer and read by anyone without ordering.
class AudioRingSource : public QIODevice
{
    Q_OBJECT

public:
    /// `ring` is not owned and may be null.
    explicit AudioRingSource(SPSCRingBuffer *ring, QObject *parent = nullptr);

    /// Both in samples: a resync drops back to `targetFill` once the ring holds more than
    /// `ceilingFill`; a ceiling of 0 turns resync off.
    void setLatencyBounds(quint64 targetFill, quint64 ceilingFill);

    bool isSequential() const override { return true; }
    bool atEnd() const override { return false; }
    qint64 bytesAvailable() const override;

    quint64 underruns() const { return m_underruns.load(std::memory_order_relaxed); }
    quint64 silenceSamples() const { return m_silenceSamples.load(std::memory_order_relaxed); }
    quint64 largestRequest() const { return m_largestRequest.load(std::memory_order_relaxed); }
    quint64 resyncs() const { return m_resyncs.load(std::memory_order_relaxed); }
    quint64 resyncSamples() const { return m_resyncSamples.load(std::memory_order_relaxed); }

protected:
    qint64 readData(char *data, qint64 len) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    SPSCRingBuffer *m_ringBuffer = nullptr;
    std::atomic<quint64> m_underruns{0};
    std::atomic<quint64> m_silenceSamples{0};
    std::atomic<quint64> m_largestRequest{0}; // samples, whole frames
    std::atomic<quint64> m_targetFill{0};
    std::atomic<quint64> m_ceilingFill{0};
    std::atomic<quint64> m_resyncs{0};
    std::atomic<quint64> m_resyncSamples{0};
};

} // namespace Zarvo
