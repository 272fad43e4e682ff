#pragma once

#include <QByteArray>

// Measures one channel of a recorded steady tone: its pitch (from the zero crossings), its level,
// and the clicks in it. A click is a sample that a sine of the measured pitch cannot reach from its
// two neighbours, or a run of silence inside the sound: an underrun, a dropped block, a swap of the
// channels or a badly joined resampling block all show as one.

namespace Zarvo::Test {

struct ToneMeasure
{
    double frequency = 0; // Hz; 0 when the channel is silent
    double amplitude = 0; // peak of the sine that has the channel's power
    int clicks = 0;
    qsizetype soundFrames = 0; // the span measured, between the first and last sound
};

/// `stereo` is interleaved int16 at `rate`; `channel` 0 is left.
ToneMeasure measureTone(const QByteArray &stereo, int channel, int rate);

/// The largest absolute sample of both channels.
int peakLevel(const QByteArray &stereo);

} // namespace Zarvo::Test
