/*
 * Steps a fractional read position through each block by 1 / ratio and blends the two frames
 * around it.
 */
#include "audio/AudioResampler.h"

#include <cmath>

namespace Zarvo {

namespace {

int16_t between(int a, int b, double t)
{
    return int16_t(std::lround(a + (b - a) * t));
}

} // namespace

void AudioResampler::reset(double ratio)
{
    m_ratio = ratio;
    m_position = 0.0;
    m_histL = 0;
    m_histR = 0;
}

quint64 AudioResampler::process(const int16_t *in, quint64 frames, std::vector<int16_t> &out)
{
    if (!in || frames == 0)
        return 0;

    // An upper bound with room to spare: 800 frames at ratio 1.5 give ceil(1201.5) + 2 = 1204
    // frames, or 2408 samples.
    const auto needed = size_t((std::ceil(double(frames + 1) * m_ratio) + 2) * 2);
    if (out.size() < needed)
        out.resize(needed, 0);

    const double step = 1.0 / m_ratio;
    const double last = double(frames) - 1.0;
    double p = m_position;
    int16_t *o = out.data();
    // Stops short of the last frame, which has no right neighbour yet; that frame becomes the
    // history. A single frame after `reset` therefore yields no output and leaves the position at
    // -1.
    while (p < last) {
        int aL, aR, bL, bR;
        double t;
        if (p < 0) {
            aL = m_histL;
            aR = m_histR;
            bL = in[0];
            bR = in[1];
            t = p + 1.0;
        } else {
            const auto i = quint64(p);
            aL = in[2 * i];
            aR = in[2 * i + 1];
            bL = in[2 * i + 2];
            bR = in[2 * i + 3];
            t = p - double(i);
        }
        *o++ = between(aL, bL, t);
        *o++ = between(aR, bR, t);
        p += step;
    }

    m_position = p - double(frames);
    m_histL = in[2 * (frames - 1)];
    m_histR = in[2 * (frames - 1) + 1];
    return quint64(o - out.data());
}

} // namespace Zarvo
