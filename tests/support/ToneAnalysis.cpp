/*
 * Finds the loud span of one channel, trims its edges and measures what is left. The order
 * matters: the click search needs the pitch for its recurrence and the amplitude for its
 * thresholds. An early return leaves the fields not yet measured at zero.
 */
#include "support/ToneAnalysis.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace Zarvo::Test {

namespace {

constexpr int silentBelow = 300;
// The edges of the sound fade in and out inside the sound server; they are not the tone.
constexpr double edgeSeconds = 0.02;

std::vector<double> channelOf(const QByteArray &stereo, int channel)
{
    const auto *samples = reinterpret_cast<const int16_t *>(stereo.constData());
    const qsizetype frames = stereo.size() / 4;
    std::vector<double> out(static_cast<size_t>(frames));
    for (qsizetype i = 0; i < frames; ++i)
        out[size_t(i)] = samples[2 * i + channel];
    return out;
}

} // namespace

int peakLevel(const QByteArray &stereo)
{
    const auto *samples = reinterpret_cast<const int16_t *>(stereo.constData());
    int peak = 0;
    for (qsizetype i = 0; i < stereo.size() / 2; ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}

ToneMeasure measureTone(const QByteArray &stereo, int channel, int rate)
{
    ToneMeasure measure;
    const std::vector<double> x = channelOf(stereo, channel);
    size_t first = x.size();
    size_t last = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::abs(x[i]) > silentBelow) {
            first = std::min(first, i);
            last = i;
        }
    }
    const auto edge = size_t(edgeSeconds * rate);
    // At 48000 Hz an edge is 960 frames, so first and last must lie at least 3856 frames apart.
    // Silence stops here too, as first is still x.size().
    if (first >= x.size() || last < first + 4 * edge + 16)
        return measure;
    first += edge;
    last -= edge;
    measure.soundFrames = qsizetype(last - first) + 1;

    double power = 0;
    for (size_t i = first; i <= last; ++i)
        power += x[i] * x[i];
    // A sine's mean square is half its squared peak: 50,000,000 gives 10,000.
    measure.amplitude = std::sqrt(2 * power / double(last - first + 1));

    double firstCrossing = -1;
    double lastCrossing = -1;
    int crossings = 0;
    for (size_t i = first; i < last; ++i) {
        if (x[i] < 0 && x[i + 1] >= 0) {
            // Places the crossing between samples: from -30 to 90 it lies a quarter of the way.
            const double at = double(i) + (-x[i]) / (x[i + 1] - x[i]);
            if (firstCrossing < 0)
                firstCrossing = at;
            lastCrossing = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return measure;
    // 45 crossings enclose 44 periods; over 4800 frames at 48000 Hz that is 440 Hz.
    measure.frequency = (crossings - 1) * rate / (lastCrossing - firstCrossing);

    // For a sine, x[n-1] + x[n+1] = 2 cos(w) x[n]; what is left over is noise or a click.
    const double twoCos = 2 * std::cos(2 * M_PI * measure.frequency / rate);
    const double clickAbove = 0.1 * measure.amplitude;
    const double quietBelow = 0.05 * measure.amplitude;
    int quietRun = 0;
    for (size_t i = first + 1; i < last; ++i) {
        const double residual = x[i - 1] + x[i + 1] - twoCos * x[i];
        quietRun = std::abs(x[i]) < quietBelow ? quietRun + 1 : 0;
        if (std::abs(residual) > clickAbove || quietRun == 24) {
            ++measure.clicks;
            // Skips the neighbourhood, so that one disturbance is not counted again at each sample
            // beside it.
            i += 24;
            quietRun = 0;
        }
    }
    return measure;
}

} // namespace Zarvo::Test
