/*
 * Carries a core's frames through the resampler into the ring, from which the sink pulls by way of
 * the ring source. `initialize` builds that chain and publishes it by setting `m_initialized`; the
 * write path checks the flag before it touches the resampler or the ring. The writer never starts
 * the sink itself: once the ring reaches its target it posts `startSink` to the handler's thread.
 * `shutdown` lowers the flag first, then takes the chain down from the sink backwards.
 */
#include "audio/AudioHandler.h"

#include "audio/AudioRingSource.h"
#include "audio/SPSCRingBuffer.h"
#include "support/LogCategories.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QThread>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// The libretro callbacks carry no context argument, so the handler they serve has to be found
// through this pointer. It does not own the handler.
std::atomic<AudioHandler *> s_activeHandler{nullptr};

void sampleCallback(int16_t left, int16_t right)
{
    if (AudioHandler *handler = s_activeHandler.load(std::memory_order_acquire))
        handler->writeSample(left, right);
}

size_t sampleBatchCallback(const int16_t *data, size_t frames)
{
    if (AudioHandler *handler = s_activeHandler.load(std::memory_order_acquire))
        return handler->writeSampleBatch(data, frames);
    // Without a handler the sound is discarded, yet the frames are reported as consumed.
    return frames;
}

} // namespace

AudioHandler::AudioHandler(QObject *parent)
    : QObject(parent)
{
}

AudioHandler::~AudioHandler()
{
    // A failed exchange writes the current value into its first argument, so it needs a local copy
    // of `this`. The pointer is cleared only if it still names this handler; another one
    // registered meanwhile stays active.
    AudioHandler *self = this;
    s_activeHandler.compare_exchange_strong(self, nullptr);
    shutdown();
}

// Returns false so that `initialize` can report and leave in one statement; `startSink` and
// `handleStateChanged` ignore the result.
bool AudioHandler::fail(const QString &error)
{
    // A game without sound goes on playing, so the reason must be in the log.
    qCWarning(zarvoAudio).noquote() << "AudioHandler:" << error;
    m_lastError = error;
    emit errorOccurred(error);
    return false;
}

bool AudioHandler::initialize(double sampleRate)
{
    // A repeated set-up must first stop the old sink, whose source still points at the ring that
    // is replaced below.
    if (isInitialized())
        shutdown();

    if (sampleRate <= 0)
        return fail(u"Invalid sample rate: %1"_s.arg(sampleRate));
    m_sampleRate.store(sampleRate, std::memory_order_relaxed);

    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return fail(u"No audio output device available"_s);

    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setChannelCount(2);
    int deviceRate = device.preferredFormat().sampleRate();
    format.setSampleRate(deviceRate);
    if (!device.isFormatSupported(format)) {
        // The second try uses the core's own rate, cut to an integer. A core at 32040.5 opens the
        // device at 32040, and the ratio of about 0.999984 makes up for the lost fraction.
        format.setSampleRate(int(sampleRate));
        if (!device.isFormatSupported(format))
            return fail(u"Audio format not supported by device"_s);
        deviceRate = int(sampleRate);
    }
    m_deviceSampleRate = deviceRate;

    m_resampleRatio = double(deviceRate) / sampleRate;
    m_dynamicRatio.store(m_resampleRatio, std::memory_order_relaxed);
    m_resampler.reset(m_resampleRatio);

    m_droppedSamples.store(0, std::memory_order_relaxed);
    // Counted in samples, two per frame: at 48000 Hz the target is 48000 * 2 * 0.1 = 9600 and the
    // ceiling 19200. The drift update interval is in core frames instead, 800 for a core at 48000.
    m_targetFill = quint64(deviceRate * 2 * TARGET_LATENCY_SECONDS);
    m_drift.reset(m_targetFill, quint64(sampleRate / 60));
    const auto ceiling = quint64(double(m_targetFill) * LATENCY_CEILING_MULTIPLE);

    // At 48000 Hz this asks for max(38400, 48000) samples. The room has to exceed the ceiling of
    // 19200, or the ring would fill up before a resync could trigger.
    m_ringBuffer =
        std::make_unique<SPSCRingBuffer>(std::max<quint64>(4 * m_targetFill, deviceRate));

    m_audioSink = std::make_unique<QAudioSink>(device, format);
    // In bytes: rate * 2 channels * 2 bytes per sample * seconds, so 15360 at 48000 Hz.
    m_audioSink->setBufferSize(qsizetype(deviceRate * 2 * 2 * SINK_BUFFER_SECONDS));
    connect(m_audioSink.get(), &QAudioSink::stateChanged, this, &AudioHandler::handleStateChanged);
    applySinkVolume();

    // The source keeps a plain pointer to the ring, so the ring must outlive it.
    m_ringSource = std::make_unique<AudioRingSource>(m_ringBuffer.get());
    m_ringSource->setLatencyBounds(m_targetFill, ceiling);
    // Unbuffered: QIODevice would otherwise read ahead of the sink and drain the ring in bursts.
    if (!m_ringSource->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        m_ringSource.reset();
        m_audioSink.reset();
        return fail(u"Failed to open audio source device"_s);
    }

    m_sinkStarted.store(false, std::memory_order_relaxed);
    // Comes last, with release order: a writer that sees true through `isInitialized` also sees
    // the ratio, the target and the ring set above.
    m_initialized.store(true, std::memory_order_release);

    qCDebug(zarvoAudio) << "AudioHandler: Initialized - Core rate:" << sampleRate
                        << "Device rate:" << deviceRate << "Resample ratio:" << m_resampleRatio
                        << "Target queue:" << m_targetFill << "samples ("
                        << int(TARGET_LATENCY_SECONDS * 1000) << "ms)";
    emit initializedChanged();
    emit sampleRateChanged();
    return true;
}

// Does nothing unless a set-up succeeded, so repeated calls emit no further signals.
void AudioHandler::shutdown()
{
    if (!isInitialized())
        return;

    // Both flags change before anything is freed, so that batches arriving from now on turn back
    // at the top of `writeSampleBatch` and a `startSink` still queued does nothing.
    m_shutdownInProgress.store(true, std::memory_order_relaxed);
    m_initialized.store(false, std::memory_order_release);
    m_sinkStarted.store(false, std::memory_order_relaxed);

    if (m_audioSink) {
        // Disconnected before the stop, so the state change that `stop` causes does not reach
        // `handleStateChanged`. The sink goes before the source because it pulls from it.
        m_audioSink->disconnect(this);
        m_audioSink->stop();
        m_audioSink.reset();
    }
    if (m_ringSource) {
        m_ringSource->close();
        m_ringSource.reset();
    }
    // The ring is emptied but kept; `initialize` replaces it next time.
    if (m_ringBuffer)
        m_ringBuffer->clear();

    m_sampleRate.store(0, std::memory_order_relaxed);
    m_shutdownInProgress.store(false, std::memory_order_relaxed);
    emit initializedChanged();
    emit sampleRateChanged();
}

void AudioHandler::setMuted(bool muted)
{
    if (m_muted.load(std::memory_order_relaxed) == muted)
        return;
    m_muted.store(muted, std::memory_order_relaxed);
    applySinkVolume();
    emit mutedChanged();
}

void AudioHandler::setVolume(float volume)
{
    volume = std::clamp(volume, 0.0f, 1.0f);
    if (qFuzzyCompare(volume, m_volume.load(std::memory_order_relaxed)))
        return;
    m_volume.store(volume, std::memory_order_relaxed);
    // While muted the sink stays at 0 and only the stored volume changes; unmuting applies it.
    if (!isMuted())
        applySinkVolume();
    emit volumeChanged();
}

void AudioHandler::applySinkVolume()
{
    // The sink belongs to the worker thread; touching it from the GUI thread races its pulls.
    if (QThread::currentThread() != thread()) {
        // The queued call reads mute and volume when it runs, so several quick changes end with
        // the latest values. Without a sink nothing is lost either, as `initialize` applies them
        // to the new one.
        QMetaObject::invokeMethod(this, &AudioHandler::applySinkVolume, Qt::QueuedConnection);
        return;
    }
    if (m_audioSink)
        m_audioSink->setVolume(isMuted() ? 0.0 : double(volume()));
}

// Shares the batch path, so single frames and batches continue from the same resampler position.
void AudioHandler::writeSample(int16_t left, int16_t right)
{
    const int16_t frame[2] = {left, right};
    writeSampleBatch(frame, 1);
}

size_t AudioHandler::writeSampleBatch(const int16_t *data, size_t frames)
{
    if (!isInitialized() || m_shutdownInProgress.load(std::memory_order_relaxed) || !data
        || frames == 0)
        return frames;

    // Runs before the resampling, so a new ratio already holds for this batch, and the fill is
    // measured without it.
    updateRateControl(frames);

    const quint64 produced = m_resampler.process(data, frames, m_resampleBuffer);
    const quint64 written = m_ringBuffer->write(m_resampleBuffer.data(), produced);
    // Samples the ring did not take are lost, since the resampler has already moved past them.
    // They are only counted.
    if (written < produced)
        m_droppedSamples.fetch_add(produced - written, std::memory_order_relaxed);

    maybeStartSink();
    return frames;
}

quint64 AudioHandler::updateRateControl(quint64 frames)
{
    const quint64 fill = bufferFillSamples();
    if (m_targetFill == 0 || !m_drift.frameCountDue(frames))
        return fill;

    // Logged before the update, so the line shows the fill next to the ratio that led to it.
    writeDiagnostics(fill);
    const double factor = m_drift.update(fill, resyncs());
    // The factor applies to the base ratio, not to the last one, so trims do not compound: with a
    // base of 1.5 the ratio stays within 1.4925 and 1.5075.
    const double ratio = m_resampleRatio * factor;
    m_dynamicRatio.store(ratio, std::memory_order_relaxed);
    m_resampler.setRatio(ratio);
    return fill;
}

void AudioHandler::writeDiagnostics(quint64 fill)
{
    if (!zarvoAudio().isDebugEnabled())
        return;
    // The first call only starts the clock; after that at most one line per second is written.
    if (!m_diagTimer.isValid()) {
        m_diagTimer.start();
        return;
    }
    if (m_diagTimer.elapsed() < 1000)
        return;
    m_diagTimer.restart();
    qCDebug(zarvoAudio).nospace().noquote()
        << "fill=" << fill << "/" << ringCapacitySamples() << " target=" << m_targetFill
        << " ratio=" << m_dynamicRatio.load(std::memory_order_relaxed)
        << " base=" << m_resampleRatio << " trim=" << currentTrim() * 100 << "%"
        << " avgFill=" << m_drift.averageFill() << " maxPull=" << largestPullSamples()
        << " underruns=" << underruns() << " resyncs=" << resyncs()
        << " resyncSamples=" << resyncSamples() << " dropped=" << droppedSamples();
}

// Holds playback back until a full target of sound is queued, 9600 samples at 48000 Hz, so the
// sink starts with a reserve.
void AudioHandler::maybeStartSink()
{
    if (m_sinkStarted.load(std::memory_order_relaxed) || !m_ringBuffer
        || m_ringBuffer->availableRead() < m_targetFill)
        return;
    bool expected = false;
    // The exchange lets a single request through per set-up. The flag records that the start was
    // posted, not that the sink is playing.
    if (m_sinkStarted.compare_exchange_strong(expected, true))
        QMetaObject::invokeMethod(this, &AudioHandler::startSink, Qt::QueuedConnection);
}

void AudioHandler::startSink()
{
    // A shutdown may have run between the post and this call, leaving no sink to start.
    if (!m_audioSink || !m_ringSource || !isInitialized()
        || m_shutdownInProgress.load(std::memory_order_relaxed))
        return;

    m_audioSink->start(m_ringSource.get());
    if (m_audioSink->error() != QAudio::NoError) {
        fail(u"Failed to start audio sink: %1"_s.arg(int(m_audioSink->error())));
        return;
    }
    qCDebug(zarvoAudio) << "playback started with" << bufferFillSamples()
                        << "samples primed; sink buffer" << m_audioSink->bufferSize() << "bytes";
}

void AudioHandler::handleStateChanged(QAudio::State state)
{
    // A stop without an error is an ordinary one and is not reported.
    if (state == QAudio::StoppedState && m_audioSink && m_audioSink->error() != QAudio::NoError) {
        fail(u"Audio error: %1"_s.arg(int(m_audioSink->error())));
    } else if (state == QAudio::IdleState) {
        qCDebug(zarvoAudio) << "sink went idle; it stopped pulling audio";
    }
}

quint64 AudioHandler::bufferFillSamples() const
{
    return m_ringBuffer ? m_ringBuffer->availableRead() : 0;
}

quint64 AudioHandler::ringCapacitySamples() const
{
    return m_ringBuffer ? m_ringBuffer->capacity() : 0;
}

quint64 AudioHandler::underruns() const
{
    return m_ringSource ? m_ringSource->underruns() : 0;
}

quint64 AudioHandler::silenceSamples() const
{
    return m_ringSource ? m_ringSource->silenceSamples() : 0;
}

quint64 AudioHandler::resyncs() const
{
    return m_ringSource ? m_ringSource->resyncs() : 0;
}

quint64 AudioHandler::resyncSamples() const
{
    return m_ringSource ? m_ringSource->resyncSamples() : 0;
}

quint64 AudioHandler::largestPullSamples() const
{
    return m_ringSource ? m_ringSource->largestRequest() : 0;
}

qsizetype AudioHandler::sinkBufferBytes() const
{
    return m_audioSink ? m_audioSink->bufferSize() : 0;
}

// Example: a ratio in force of 1.5015 over a base of 1.5 gives 0.001. A base of 0 or less yields 0
// instead of a division.
double AudioHandler::currentTrim() const
{
    if (m_resampleRatio <= 0)
        return 0;
    return m_dynamicRatio.load(std::memory_order_relaxed) / m_resampleRatio - 1.0;
}

// Null unregisters. The release store pairs with the acquire loads in the callbacks, which look
// the handler up on each call, so function pointers already given to a core follow the change.
void AudioHandler::setActiveInstance(AudioHandler *handler)
{
    s_activeHandler.store(handler, std::memory_order_release);
}

AudioHandler *AudioHandler::activeInstance()
{
    return s_activeHandler.load(std::memory_order_acquire);
}

retro_audio_sample_t AudioHandler::getAudioSampleCallback()
{
    return &sampleCallback;
}

retro_audio_sample_batch_t AudioHandler::getAudioSampleBatchCallback()
{
    return &sampleBatchCallback;
}

} // namespace Zarvo
