// How a game's sound holds up and what it costs: 30 seconds of the odd-rate tone core played
// through the audio thread to the sound server with no underrun, and the share of one CPU that
// resampling and queueing take, in play and in a tight loop.

#include "Report.h"

#include "audio/AudioDriftControl.h"
#include "audio/AudioHandler.h"
#include "audio/AudioResampler.h"
#include "audio/AudioRingSource.h"
#include "audio/AudioThread.h"
#include "audio/SPSCRingBuffer.h"

#include "support/AllocationCounter.h"
#include "support/LibretroCore.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <cmath>
#include <ctime>
#include <vector>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Bench;

namespace {

constexpr double coreRate = 32040.5;
constexpr int playSeconds = 30;

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double s_producerSeconds = 0;
quint64 s_producerAllocations = 0;
retro_audio_sample_batch_t s_batch = nullptr;

size_t timedBatch(const int16_t *data, size_t frames)
{
    const AllocationCounter allocations;
    const double start = threadCpuSeconds();
    const size_t taken = s_batch(data, frames);
    s_producerSeconds += threadCpuSeconds() - start;
    s_producerAllocations += allocations.count();
    return taken;
}

void playThroughTheSoundServer()
{
    AudioThread audio;
    if (!audio.start())
        qFatal("The audio thread does not start");
    AudioThread::setActiveInstance(&audio);
    s_batch = AudioThread::getAudioSampleBatchCallback();

    Test::LibretroCore core;
    QString error;
    if (!core.load(Test::testCorePath(u"audio_tones"_s), AudioThread::getAudioSampleCallback(),
                   &timedBatch, &error)
        || !core.loadGame({}))
        qFatal("The tone core does not load: %s", qPrintable(error));
    audio.initialize(core.avInfo().timing.sample_rate);
    QDeadlineTimer setUp(5000);
    while (!audio.isInitialized() && !setUp.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!audio.isInitialized())
        qFatal("No sound output: %s", qPrintable(audio.lastError()));

    const AudioHandler *handler = audio.audioHandler();
    core.play();
    QDeadlineTimer primed(5000);
    while (handler->largestPullSamples() == 0 && !primed.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (handler->largestPullSamples() == 0)
        qFatal("The sink never pulled");

    const quint64 underrunsAtStart = handler->underruns();
    s_producerSeconds = 0;
    s_producerAllocations = 0;
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < playSeconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;

    reportAtMost(u"underruns in %1 s of play"_s.arg(playSeconds),
                 double(handler->underruns() - underrunsAtStart), 0);
    reportAtMost(u"resyncs in %1 s of play"_s.arg(playSeconds), double(handler->resyncs()), 0);
    reportAtMost(u"samples dropped in %1 s of play"_s.arg(playSeconds),
                 double(handler->droppedSamples()), 0);
    report(u"drift trim at the end"_s, handler->currentTrim() * 100, u"%"_s);
    report(u"largest pull"_s, double(handler->largestPullSamples()) / 2, u"frames"_s);
    reportAtMost(u"resampling and queueing in play"_s, 100 * s_producerSeconds / wallSeconds, 0.5,
                 u"% of a CPU"_s);
    reportAtMost(u"allocations resampling and queueing in play"_s, double(s_producerAllocations),
                 0);

    core.pause();
    AudioThread::setActiveInstance(nullptr);
    audio.stop(5000);
    core.unload();
}

// The same path with no waiting at all: what one second of sound costs to resample, trim, queue and
// pull, on this thread alone.
void measureTheSamplePath()
{
    const double base = 48000 / coreRate;
    const quint64 target = 9600;
    SPSCRingBuffer ring(65536);
    AudioRingSource source(&ring);
    source.setLatencyBounds(target, 2 * target);
    source.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    AudioResampler resampler;
    resampler.reset(base);
    AudioDriftControl control;
    control.reset(target, quint64(coreRate / 60));

    std::vector<int16_t> frame(2 * 534);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = int16_t(8000 * std::sin(double(i / 2) * 0.06));
    std::vector<int16_t> resampled;
    std::vector<char> pulled(8192);

    constexpr int seconds = 600;
    AllocationCounter allocations;
    const double start = threadCpuSeconds();
    for (int i = 0; i < seconds * 60; ++i) {
        if (i == 60) // warm: the buffers have grown to a frame's size
            allocations.reset();
        if (control.frameCountDue(frame.size() / 2))
            resampler.setRatio(base * control.update(ring.availableRead(), source.resyncs()));
        const quint64 produced = resampler.process(frame.data(), frame.size() / 2, resampled);
        ring.write(resampled.data(), produced);
        source.read(pulled.data(), qint64(produced * 2));
    }
    const double spent = threadCpuSeconds() - start;
    const quint64 allocated = allocations.count();
    reportAtMost(u"resampling, queueing and pulling, tight loop"_s, 100 * spent / seconds, 0.5,
                 u"% of a CPU"_s);
    reportAtMost(u"allocations in the tight loop after its first second"_s, double(allocated), 0);
}

} // namespace

int main(int argc, char **argv)
{
    // The player's kind of application. Under a bare core application Qt's PulseAudio back end,
    // torn down at exit just after the stream closed, now and then trips libpulse's assertions.
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(u"zarvo.audio.debug=false"_s);
    measureTheSamplePath();
    playThroughTheSoundServer();
    return 0;
}
