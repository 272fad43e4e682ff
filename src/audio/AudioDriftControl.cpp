/*
 * Turns queue fill into a rate factor: `frameCountDue` paces the loop, `update` smooths the fill,
 * and `factorFor` maps the relative error to a factor. The fields are plain, so `reset` must not
 * overlap with the other calls.
 */
#include "audio/AudioDriftControl.h"

namespace Zarvo {

void AudioDriftControl::reset(quint64 targetFill, quint64 updateIntervalFrames)
{
    m_targetFill = targetFill;
    m_avgFill = double(targetFill);
    m_rateUpdateIntervalFrames = qMax<quint64>(updateIntervalFrames, 1);
    m_framesSinceRateUpdate = 0;
    m_lastSeenResyncs = 0;
}

bool AudioDriftControl::frameCountDue(quint64 frames)
{
    m_framesSinceRateUpdate += frames;
    if (m_framesSinceRateUpdate < m_rateUpdateIntervalFrames)
        return false;
    m_framesSinceRateUpdate = 0;
    return true;
}

double AudioDriftControl::update(quint64 fill, quint64 resyncs)
{
    if (m_targetFill == 0)
        return 1.0;

    double base = m_avgFill;
    if (resyncs != m_lastSeenResyncs) {
        m_lastSeenResyncs = resyncs;
        base = double(m_targetFill);
    }
    // With target and average at 9600, a fill of 10600 moves the average by 1000 * 0.005 to 9605;
    // the error of -5 / 9600 then trims the factor by about -0.0000026.
    m_avgFill = base + (double(fill) - base) * FILL_SMOOTHING;
    const double target = double(m_targetFill);
    return factorFor((target - m_avgFill) / target);
}

double AudioDriftControl::factorFor(double error)
{
    if (error < -1.0)
        return 1.0 - MAX_RATE_ADJUST;
    if (error > 1.0)
        return 1.0 + MAX_RATE_ADJUST;
    return 1.0 + error * MAX_RATE_ADJUST;
}

} // namespace Zarvo
