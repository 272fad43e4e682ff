#pragma once

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace Zarvo {

/// Converts interleaved stereo int16 frames from the core's rate to the device's by linear
/// interpolation. The read position and the previous block's last frame carry over between calls,
/// so blocks of any size, down to one frame, join without a click. Used by the producer alone.
class AudioResampler
{
public:
    /// Output frames per input frame; position and history start over (silent history).
    void reset(double ratio);
    /// Changes the ratio only, so a drift trim takes effect without a jump.
    void setRatio(double ratio) { m_ratio = ratio; }
    double ratio() const { return m_ratio; }

    /// Resamples `frames` frames from `in` into the start of `out`, which is kept by the caller and
    /// only ever grows. Returns the samples written (two per output frame).
    quint64 process(const int16_t *in, quint64 frames, std::vector<int16_t> &out);

private:
    double m_ratio = 1.0;
    // In input frames, relative to the next block's first frame; [-1, 0) lies between the previous
    // block's last frame and the next block's first.
    double m_position = 0.0;
    int16_t m_histL = 0;
    int16_t m_histR = 0;
};

} // namespace Zarvo
