#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <vector>

namespace Zarvo {

/// A lock-free queue of interleaved stereo int16 samples between exactly one producer thread (the
/// core's frame on the GUI thread) and one consumer thread (the audio worker's pulls).
///
/// Counts are int16 samples, two per stereo frame. `write` stores whole frames only, so a write
/// that overflows can never leave the ring half a frame out of step and swap left and right for
/// good.
class alignas(64) SPSCRingBuffer
{
public:
    /// Rounds `capacity` (samples) up to a power of two; below 2 the ring holds nothing.
    explicit SPSCRingBuffer(quint64 capacity);

    SPSCRingBuffer(const SPSCRingBuffer &) = delete;
    SPSCRingBuffer &operator=(const SPSCRingBuffer &) = delete;

    /// Producer only. Stores as many whole frames of the `count` samples as fit; returns the
    /// samples stored.
    quint64 write(const int16_t *src, quint64 count);
    /// Consumer only. Moves up to `count` of the oldest samples to `dst`; returns how many.
    quint64 read(int16_t *dst, quint64 count);
    /// Consumer only. Discards up to `count` of the oldest samples; returns how many.
    quint64 skip(quint64 count);

    quint64 availableRead() const;
    quint64 availableWrite() const;
    quint64 capacity() const { return m_capacity; }

    /// Empties the ring. Only while neither side runs.
    void clear();

private:
    std::vector<int16_t> m_buffer;
    quint64 m_capacity = 1;
    quint64 m_mask = 0;
    // Free-running totals, each on a cache line of its own so the two sides never share one.
    alignas(64) std::atomic<quint64> m_head{0}; // samples ever written; producer's
    alignas(64) std::atomic<quint64> m_tail{0}; // samples ever consumed; consumer's
};

} // namespace Zarvo
