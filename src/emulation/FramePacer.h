#pragma once

#include <QtGlobal>

#include <cmath>

namespace Zarvo {

/// The arithmetic of the frame loop: a 1 ms tick owes the core its time in microseconds, runs at
/// most four frames to catch up and drops debt beyond four frames, so a stall never turns into a
/// burst. Plain values, no clock: the game view feeds it the time that passed.
class FramePacer
{
public:
    static constexpr int kMaxFramesPerTick = 4;
    static constexpr double kFallbackFps = 60.0;
    static constexpr qint64 kTickUs = 1000;

    /// Microseconds per frame for the core's rate: 0 for a rate that is not positive (no frames
    /// run), the rate as it is from 10 to 300, else 60 frames per second, and `implausible` set.
    static double frameDurationFor(double fps, bool *implausible = nullptr)
    {
        if (implausible)
            *implausible = false;
        if (!(fps > 0))
            return 0;
        if (fps >= 10 && fps <= 300)
            return 1'000'000.0 / fps;
        if (implausible)
            *implausible = true;
        return 1'000'000.0 / kFallbackFps;
    }

    void start(double durationUs)
    {
        m_durationUs = durationUs;
        m_accumulatorUs = 0;
        m_carryNs = 0;
    }
    void stop()
    {
        m_accumulatorUs = 0;
        m_carryNs = 0;
    }

    void addElapsed(qint64 microseconds) { m_accumulatorUs += double(microseconds); }
    /// Adds the whole microseconds and keeps the rest for the next tick: dropping it would lose
    /// about half a microsecond a tick, and the core would run slow by a few hundredths of a
    /// percent.
    void addElapsedNs(qint64 nanoseconds)
    {
        m_carryNs += nanoseconds;
        const qint64 whole = m_carryNs / 1000;
        m_carryNs -= whole * 1000;
        addElapsed(whole);
    }
    /// Microseconds until the next frame is owed, when no frame is owed yet and it falls due
    /// sooner than the next tick; else 0. Ticks land up to a tick apart from the frame's due time,
    /// so a frame run by the next tick would start up to a tick late.
    qint64 waitBeforeFrameUs() const
    {
        if (m_durationUs <= 0 || m_accumulatorUs >= m_durationUs)
            return 0;
        const double shortUs = m_durationUs - m_accumulatorUs;
        return shortUs < double(kTickUs) ? qint64(std::ceil(shortUs)) : 0;
    }
    /// Whether another frame is owed in a tick that has run `framesThisTick` so far.
    bool frameDue(int framesThisTick) const
    {
        return m_durationUs > 0 && m_accumulatorUs >= m_durationUs
            && framesThisTick < kMaxFramesPerTick;
    }
    void frameRan() { m_accumulatorUs -= m_durationUs; }
    /// Forgets whole frames owed beyond the cap and returns how many.
    int dropExcessDebt()
    {
        const double cap = kMaxFramesPerTick * m_durationUs;
        if (m_durationUs <= 0 || m_accumulatorUs <= cap)
            return 0;
        const int dropped = int((m_accumulatorUs - cap) / m_durationUs);
        m_accumulatorUs = cap;
        return dropped;
    }

    double durationUs() const { return m_durationUs; }
    double accumulatorUs() const { return m_accumulatorUs; }
    /// Frames owed now, as a fraction.
    double debtFrames() const { return m_durationUs > 0 ? m_accumulatorUs / m_durationUs : 0; }

private:
    double m_durationUs = 0;
    double m_accumulatorUs = 0;
    qint64 m_carryNs = 0;
};

} // namespace Zarvo
