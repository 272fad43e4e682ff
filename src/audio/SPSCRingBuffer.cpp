/*
 * Moves samples through a power-of-two array using two running totals, head for what was written
 * and tail for what was taken; the mask turns either into an index. `write` copies first and then
 * releases the new head, so a reader that acquires it finds the samples in place. `read` and
 * `skip` release the tail in the same way, so the writer reuses a slot only once the consumer is
 * done with it. The totals run on past the capacity, and their difference is the fill level.
 */
#include "audio/SPSCRingBuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Zarvo {

namespace {

quint64 roundedCapacity(quint64 requested)
{
    if (requested < 2)
        return 1;
    return std::bit_ceil(requested);
}

} // namespace

SPSCRingBuffer::SPSCRingBuffer(quint64 capacity)
    : m_buffer(roundedCapacity(capacity), 0)
    , m_capacity(roundedCapacity(capacity))
    , m_mask(m_capacity - 1)
{
}

quint64 SPSCRingBuffer::write(const int16_t *src, quint64 count)
{
    const quint64 head = m_head.load(std::memory_order_relaxed);
    const quint64 tail = m_tail.load(std::memory_order_acquire);
    const quint64 free = m_capacity - 1 - (head - tail);
    quint64 n = std::min(count, free);
    // An empty ring of 8 has 7 free, so 10 samples offered are cut to 7 and then to 6, three whole
    // frames.
    n -= n % 2;
    if (n == 0)
        return 0;

    const quint64 start = head & m_mask;
    // The copy splits where the array ends: with capacity 8, start 6 and n 4, two samples go to
    // the end and two to index 0.
    const quint64 first = std::min(n, m_capacity - start);
    std::memcpy(m_buffer.data() + start, src, first * sizeof(int16_t));
    if (first < n)
        std::memcpy(m_buffer.data(), src + first, (n - first) * sizeof(int16_t));
    m_head.store(head + n, std::memory_order_release);
    return n;
}

quint64 SPSCRingBuffer::read(int16_t *dst, quint64 count)
{
    const quint64 tail = m_tail.load(std::memory_order_relaxed);
    const quint64 head = m_head.load(std::memory_order_acquire);
    const quint64 n = std::min(count, head - tail);
    if (n == 0)
        return 0;

    const quint64 start = tail & m_mask;
    const quint64 first = std::min(n, m_capacity - start);
    std::memcpy(dst, m_buffer.data() + start, first * sizeof(int16_t));
    if (first < n)
        std::memcpy(dst + first, m_buffer.data(), (n - first) * sizeof(int16_t));
    m_tail.store(tail + n, std::memory_order_release);
    return n;
}

quint64 SPSCRingBuffer::skip(quint64 count)
{
    const quint64 tail = m_tail.load(std::memory_order_relaxed);
    const quint64 head = m_head.load(std::memory_order_acquire);
    const quint64 n = std::min(count, head - tail);
    if (n != 0)
        m_tail.store(tail + n, std::memory_order_release);
    return n;
}

quint64 SPSCRingBuffer::availableRead() const
{
    const quint64 head = m_head.load(std::memory_order_acquire);
    const quint64 tail = m_tail.load(std::memory_order_relaxed);
    return head - tail;
}

quint64 SPSCRingBuffer::availableWrite() const
{
    const quint64 head = m_head.load(std::memory_order_relaxed);
    const quint64 tail = m_tail.load(std::memory_order_acquire);
    return m_capacity - 1 - (head - tail);
}

void SPSCRingBuffer::clear()
{
    m_head.store(0, std::memory_order_relaxed);
    m_tail.store(0, std::memory_order_relaxed);
}

} // namespace Zarvo
