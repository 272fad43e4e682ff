/*
 * Serves the sink's pulls from the ring: `readData` first cuts an overlong queue back to the
 * target, then copies, then fills any gap with zeros. Both steps feed the counters, and the resync
 * count tells the drift control to restart its smoothing.
 */
#include "audio/AudioRingSource.h"

#include "audio/SPSCRingBuffer.h"

#include <cstring>

namespace Zarvo {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

} // namespace

AudioRingSource::AudioRingSource(SPSCRingBuffer *ring, QObject *parent)
    : QIODevice(parent)
    , m_ringBuffer(ring)
{
}

void AudioRingSource::setLatencyBounds(quint64 targetFill, quint64 ceilingFill)
{
    m_targetFill.store(targetFill, relaxed);
    m_ceilingFill.store(ceilingFill, relaxed);
}

qint64 AudioRingSource::bytesAvailable() const
{
    qint64 available = QIODevice::bytesAvailable();
    if (m_ringBuffer)
        available += qint64(m_ringBuffer->availableRead() * 2);
    return available;
}

qint64 AudioRingSource::readData(char *data, qint64 len)
{
    if (!m_ringBuffer || !data || len <= 0)
        return 0;

    const quint64 ceiling = m_ceilingFill.load(relaxed);
    const quint64 target = m_targetFill.load(relaxed);
    const quint64 held = m_ringBuffer->availableRead();
    if (ceiling != 0 && held > ceiling && held > target) {
        // Kept even, or left and right would swap. With a target of 9600 and a ceiling of 19200, a
        // queue of 20000 loses 10400 samples.
        const quint64 excess = (held - target) & ~quint64(1);
        if (excess > 0) {
            const quint64 skipped = m_ringBuffer->skip(excess);
            m_resyncs.fetch_add(1, relaxed);
            m_resyncSamples.fetch_add(skipped, relaxed);
        }
    }

    // Only whole frames of 4 bytes are served: a `len` of 4099 gives 2048 samples and a result of
    // 4096.
    const quint64 wanted = quint64(len / 2) & ~quint64(1);
    if (wanted < 2)
        return 0;
    if (wanted > m_largestRequest.load(relaxed))
        m_largestRequest.store(wanted, relaxed);

    auto *samples = reinterpret_cast<int16_t *>(data);
    const quint64 got = m_ringBuffer->read(samples, wanted);
    const qint64 result = len & ~qint64(3);
    if (got < wanted) {
        // If 1000 of 2048 samples arrive, the bytes from 2000 to 4096 become silence.
        std::memset(data + got * 2, 0, size_t(result - qint64(got * 2)));
        m_underruns.fetch_add(1, relaxed);
        m_silenceSamples.fetch_add(wanted - got, relaxed);
    }
    return result;
}

qint64 AudioRingSource::writeData(const char *, qint64)
{
    return -1;
}

} // namespace Zarvo
