/*
 * Checks that the drift control keeps the audio queue near its target when the core and the device
 * run at slightly different speeds. simulate() links the real ring buffer, source, resampler and
 * control on a simulated clock, so minutes of sound need no audio device and no waiting. The tests
 * judge the Outcome it returns, and two of them also exercise the control directly.
 */
#include "audio/AudioDriftControl.h"
#include "audio/AudioHandler.h"
#include "audio/AudioResampler.h"
#include "audio/AudioRingSource.h"
#include "audio/SPSCRingBuffer.h"

#include "support/AllocationCounter.h"

#include <QTest>

#include <cmath>
#include <vector>

using namespace Zarvo;

namespace {

constexpr double coreRate = 32040.5;
constexpr int deviceRate = 48000;

struct Outcome
{
    // The last resampling ratio relative to the nominal one, less 1: -0.003 means 0.3% fewer
    // output samples than nominal.
    double trim = 0;
    quint64 resyncs = 0;
    quint64 underrunsAfterStart = 0;
    quint64 dropped = 0;
    quint64 highestFill = 0;
    quint64 allocationsOnceWarm = 0;
};

// The producer's path of AudioHandler and a sink's pulls, run on simulated time: a core whose clock
// runs `drift` fast (or slow) against the device, for `seconds` of sound.
Outcome simulate(double drift, int seconds)
{
    // Output frames per core frame, about 1.498. The control's factor is multiplied onto this
    // fixed base, so corrections do not pile up.
    const double base = deviceRate / coreRate;
    // Counted in samples, not frames, hence the 2 for stereo; the ring's fill levels use the same
    // unit.
    const auto target = quint64(deviceRate * 2 * AudioHandler::TARGET_LATENCY_SECONDS);
    SPSCRingBuffer ring(std::max<quint64>(4 * target, deviceRate));
    AudioRingSource source(&ring);
    source.setLatencyBounds(target, quint64(target * AudioHandler::LATENCY_CEILING_MULTIPLE));
    source.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    AudioResampler resampler;
    resampler.reset(base);
    AudioDriftControl control;
    // 32040.5 / 60 is cut to 534 core frames, so the control comes due about once per video frame.
    control.reset(target, quint64(coreRate / 60));

    std::vector<int16_t> coreFrames(2 * 1024);
    std::vector<int16_t> resampled;
    // 10 ms of stereo sound: 2 x 48000 / 100 = 960 samples, to match the pull interval below.
    std::vector<int16_t> pulled(2 * deviceRate / 100);
    double phase = 0;
    double framesOwed = 0;
    bool started = false;
    quint64 underrunsAtStart = 0;
    Outcome outcome;
    AllocationCounter allocations;

    const qint64 endUs = qint64(seconds) * 1'000'000;
    qint64 nextFrameUs = 0;
    qint64 nextPullUs = 0;
    for (qint64 nowUs = 0; nowUs < endUs; nowUs += 1000) {
        // The first five seconds let buffers grow to their working size. A run has to last longer
        // than that for allocationsOnceWarm to mean anything.
        if (nowUs == 5'000'000)
            allocations.reset();
        while (nextFrameUs <= nowUs) {
            // The fraction is carried over, so the average rate is exact. At 0.3% fast, 535.61
            // frames are due per step, which gives 535 and then 536; both fit the 1024 frames of
            // the buffer.
            framesOwed += coreRate * (1 + drift) / 60;
            const auto frames = quint64(framesOwed);
            framesOwed -= double(frames);
            for (quint64 i = 0; i < frames; ++i, phase += 0.05) {
                coreFrames[2 * i] = int16_t(8000 * std::sin(phase));
                coreFrames[2 * i + 1] = coreFrames[2 * i];
            }
            if (control.frameCountDue(frames))
                resampler.setRatio(base * control.update(ring.availableRead(), source.resyncs()));
            const quint64 produced = resampler.process(coreFrames.data(), frames, resampled);
            // Adds up the samples the ring had no room for.
            outcome.dropped += produced - ring.write(resampled.data(), produced);
            outcome.highestFill = std::max(outcome.highestFill, ring.availableRead());
            // Pulling waits until the queue has reached its target once. Underruns up to then are
            // taken as the baseline, so they are not counted against the control.
            if (!started && ring.availableRead() >= target) {
                started = true;
                underrunsAtStart = source.underruns();
            }
            // Cut to 16666 us, which makes the core about 0.004% fast, well inside the tolerance
            // of the drift test.
            nextFrameUs += 1'000'000 / 60;
        }
        if (started && nextPullUs <= nowUs) {
            source.read(reinterpret_cast<char *>(pulled.data()), qint64(pulled.size()) * 2);
            nextPullUs += 10'000;
        } else if (!started) {
            // Keeps the pull time level with the clock while waiting; otherwise the source would
            // be drained by a run of overdue pulls as soon as it started.
            nextPullUs = nowUs;
        }
    }
    outcome.allocationsOnceWarm = allocations.count();
    outcome.trim = resampler.ratio() / base - 1;
    outcome.resyncs = source.resyncs();
    outcome.underrunsAfterStart = source.underruns() - underrunsAtStart;
    return outcome;
}

} // namespace

class AudioDriftTest : public QObject
{
    Q_OBJECT

private slots:
    // The error is the shortfall as a share of the target. The rows fix a slope of 0.5% per unit
    // and a clamp at both ends: 0.5 gives 1 + 0.5 x 0.005 = 1.0025, while -3.0 gives the same
    // 0.995 as -1.0.
    void factorFollowsTheShortfall_data()
    {
        QTest::addColumn<double>("error");
        QTest::addColumn<double>("factor");
        QTest::newRow("on target") << 0.0 << 1.0;
        QTest::newRow("empty for long") << 0.999 << 1.004995;
        QTest::newRow("half full") << 0.5 << 1.0025;
        QTest::newRow("twice the target") << -1.0 << 0.995;
        QTest::newRow("far past the target") << -3.0 << 0.995;
        QTest::newRow("beyond empty") << 1.5 << 1.005;
    }
    void factorFollowsTheShortfall()
    {
        QFETCH(double, error);
        QFETCH(double, factor);
        QCOMPARE(AudioDriftControl::factorFor(error), factor);
    }

    void resyncRestartsTheSmoothingFromTheTarget()
    {
        AudioDriftControl control;
        control.reset(9600, 534);
        // Frame counts add up across calls: 533 falls one short of the interval of 534, and one
        // more frame makes it due.
        QVERIFY(!control.frameCountDue(533));
        QVERIFY(control.frameCountDue(1));
        QCOMPARE(control.update(9600, 0), 1.0);
        for (int i = 0; i < 400; ++i)
            control.update(19200, 0);
        QVERIFY(control.averageFill() > 16000);
        // The changed resync count is what triggers the restart. With smoothing alone, one reading
        // of 9600 would leave the average far above the target and the factor below 1.
        const double afterResync = control.update(9600, 1);
        QCOMPARE(control.averageFill(), 9600.0);
        QCOMPARE(afterResync, 1.0);
    }

    // The trim must oppose the drift and settle on it, inside the half percent, without the queue
    // ever reaching the ceiling (a resync) or running dry (an underrun).
    void trimFollowsAProducerThatDrifts_data()
    {
        QTest::addColumn<double>("drift");
        QTest::newRow("0.3% fast") << 0.003;
        QTest::newRow("0.3% slow") << -0.003;
        QTest::newRow("in step") << 0.0;
    }
    void trimFollowsAProducerThatDrifts()
    {
        QFETCH(double, drift);
        const Outcome outcome = simulate(drift, 240);
        // The trim should cancel the drift: for a core 0.3% fast the exact value is 1 / 1.003 - 1
        // = -0.00299, so the sum with the drift is close to zero.
        QVERIFY2(qAbs(outcome.trim + drift) < 0.0003, qPrintable(QString::number(outcome.trim)));
        // Without drift the trim may settle on either side of zero, so its sign is not checked.
        if (drift != 0)
            QCOMPARE(outcome.trim<0, drift> 0);
        QCOMPARE(outcome.resyncs, quint64(0));
        QCOMPARE(outcome.underrunsAfterStart, quint64(0));
        QCOMPARE(outcome.dropped, quint64(0));
        // 19200 samples are 0.2 s of stereo sound at 48000 Hz.
        QVERIFY(outcome.highestFill < 19200);
    }

    // The string and the vector first prove that the counter works, since a counter that saw
    // nothing would let the zero below pass. The ten-second run then leaves five seconds to
    // measure after the warm-up.
    void samplePathAllocatesNothingOnceWarm()
    {
        AllocationCounter counter;
        const QString text(64, u'x');
        std::vector<int> numbers(64);
        QCOMPARE(counter.count(), quint64(2)); // the counter sees Qt's and the standard allocations
        QCOMPARE(simulate(0.003, 10).allocationsOnceWarm, quint64(0));
    }
};

// Runs without a GUI application. The moc include after it is needed because the Q_OBJECT class is
// declared in a .cpp file.
QTEST_GUILESS_MAIN(AudioDriftTest)
#include "AudioDriftTest.moc"
