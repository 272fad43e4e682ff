#pragma once

#include <QtGlobal>

namespace Zarvo {

/// The slow control loop that keeps the sample queue near its target although the core's clock and
/// the device's never agree: it smooths the queue fill and turns its distance from the target into
/// a trim of the resampling ratio of at most half a percent either way. Pure arithmetic, run by the
/// producer about 60 times per second of sound.
class AudioDriftControl
{
public:
    static constexpr double MAX_RATE_ADJUST = 0.005;
    static constexpr double FILL_SMOOTHING = 0.005;

    /// Starts over at `targetFill` samples, updating every `updateIntervalFrames` core frames.
    void reset(quint64 targetFill, quint64 updateIntervalFrames);

    /// Counts `frames` core frames; true when an update is due (the count then starts again).
    bool frameCountDue(quint64 frames);

    /// One update from the queue's `fill` and the source's running resync count; returns the factor
    /// to multiply the base ratio with. After a resync the smoothing restarts from the target.
    double update(quint64 fill, quint64 resyncs);

    /// The factor for a relative shortfall `error` ((target - fill) / target).
    static double factorFor(double error);

    quint64 targetFill() const { return m_targetFill; }
    double averageFill() const { return m_avgFill; }
    quint64 updateIntervalFrames() const { return m_rateUpdateIntervalFrames; }

private:
    quint64 m_targetFill = 0; // samples; 0 means not set up
    double m_avgFill = 0;
    quint64 m_rateUpdateIntervalFrames = 1;
    quint64 m_framesSinceRateUpdate = 0;
    quint64 m_lastSeenResyncs = 0;
};

} // namespace Zarvo
