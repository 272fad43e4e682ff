/*
 * Runs an `AudioHandler` in a worker thread and fronts it for other threads. Set-up and tear-down
 * are posted to the worker as queued calls, while samples go straight to the handler on the
 * caller's thread once `m_initialized` is set. `start` must come before `initialize`, which
 * returns without waiting for the outcome; `shutdown` does wait, and `stop` also ends the thread
 * and frees the handler. `m_mutex` guards the last error and the shutdown handshake.
 */
#include "audio/AudioThread.h"

#include "audio/AudioHandler.h"
#include "support/LogCategories.h"

#include <QDeadlineTimer>

#include <chrono>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

constexpr std::chrono::milliseconds shutdownTimeout{5000};
constexpr int terminateWaitMs = 1000;

std::atomic<AudioThread *> s_activeInstance{nullptr};

void sampleCallback(int16_t left, int16_t right)
{
    if (AudioThread *thread = s_activeInstance.load(std::memory_order_acquire))
        thread->writeSample(left, right);
}

size_t sampleBatchCallback(const int16_t *data, size_t frames)
{
    if (AudioThread *thread = s_activeInstance.load(std::memory_order_acquire))
        return thread->writeSampleBatch(data, frames);
    return frames;
}

} // namespace

AudioThread::AudioThread(QObject *parent)
    : QObject(parent)
{
    m_workerThread.setObjectName(u"AudioThread"_s);
}

AudioThread::~AudioThread()
{
    // Unregisters only itself; an instance registered later stays active.
    AudioThread *self = this;
    s_activeInstance.compare_exchange_strong(self, nullptr);
    stop(5000);
}

bool AudioThread::start()
{
    if (m_workerThread.isRunning())
        return true;

    // Created without a parent, since Qt does not move an object that has one to another thread.
    m_audioHandler = std::make_unique<AudioHandler>();
    m_audioHandler->moveToThread(&m_workerThread);
    connect(m_audioHandler.get(), &AudioHandler::errorOccurred, this, &AudioThread::errorOccurred,
            Qt::QueuedConnection);
    m_workerThread.start(QThread::InheritPriority);
    if (!m_workerThread.isRunning()) {
        qCWarning(zarvoAudio, "AudioThread: Failed to start worker thread");
        m_audioHandler.reset();
        return false;
    }
    emit runningChanged();
    return true;
}

// True means only that the set-up was posted. The outcome is known once `initializedChanged`
// arrives, which is emitted after a failure too.
bool AudioThread::initialize(double sampleRate)
{
    if (!m_workerThread.isRunning()) {
        qCWarning(zarvoAudio, "AudioThread: Cannot initialize - thread not running");
        return false;
    }
    // Tests the post, not `m_initialized`, which the worker sets later: a set-up still waiting in
    // the queue must be undone as well.
    if (m_outputPosted)
        shutdown();

    m_sampleRate.store(sampleRate, std::memory_order_relaxed);
    m_outputPosted = true;
    AudioHandler *handler = m_audioHandler.get();
    QMetaObject::invokeMethod(
        handler,
        [this, handler, sampleRate] {
            if (handler->initialize(sampleRate)) {
                m_sampleRate.store(sampleRate, std::memory_order_relaxed);
                // Set only after the handler is ready, as this opens the path for samples.
                m_initialized.store(true, std::memory_order_release);
            } else {
                const std::lock_guard locker(m_mutex);
                m_lastError = handler->lastError();
            }
            // Posted back so that the signals are emitted in this object's own thread.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    emit initializedChanged();
                    emit sampleRateChanged();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return true;
}

// Blocks the caller until the worker has torn the output down, or for 5 seconds. It must not be
// called on the worker thread, which would then wait for a call that only it can run. Queued calls
// run in order, so a set-up posted earlier finishes first.
void AudioThread::shutdown()
{
    if (!m_outputPosted || m_shutdownInProgress.load())
        return;
    m_shutdownInProgress.store(true);

    std::unique_lock locker(m_mutex);
    m_shutdownDone = false;
    AudioHandler *handler = m_audioHandler.get();
    QMetaObject::invokeMethod(
        handler,
        [this, handler] {
            handler->shutdown();
            m_initialized.store(false, std::memory_order_release);
            m_sampleRate.store(0, std::memory_order_relaxed);
            {
                const std::lock_guard workerLocker(m_mutex);
                m_shutdownDone = true;
                m_shutdownComplete.notify_all();
            }
            QMetaObject::invokeMethod(
                this,
                [this] {
                    emit initializedChanged();
                    emit sampleRateChanged();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    // The lock is held from before the post until the wait releases it, so the wake cannot be lost.
    if (!m_shutdownComplete.wait_for(locker, shutdownTimeout, [this] { return m_shutdownDone; }))
        qCWarning(zarvoAudio, "AudioThread: Shutdown timed out");
    locker.unlock();

    m_outputPosted = false;
    m_shutdownInProgress.store(false);
}

// Returns false if the thread had to be terminated. A negative timeout waits without limit. The
// timeout covers only the end of the thread; the wait inside `shutdown` comes on top.
bool AudioThread::stop(int timeoutMs)
{
    if (!m_workerThread.isRunning())
        return true;

    // Has to precede `quit`, because the posted tear-down needs the worker's event loop.
    shutdown();
    m_workerThread.quit();
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    const bool finished = m_workerThread.wait(deadline);
    if (!finished) {
        qCWarning(zarvoAudio, "AudioThread: Thread did not stop within timeout, terminating");
        m_workerThread.terminate();
        m_workerThread.wait(terminateWaitMs);
    }
    // Freed after the wait, when a thread that ended in time no longer runs the handler's code.
    m_audioHandler.reset();
    emit runningChanged();
    return finished;
}

bool AudioThread::isRunning() const
{
    return m_workerThread.isRunning();
}

bool AudioThread::isMuted() const
{
    return m_audioHandler ? m_audioHandler->isMuted() : false;
}

float AudioThread::volume() const
{
    return m_audioHandler ? m_audioHandler->volume() : 1.0f;
}

// Mute and volume live in the handler: without one the call is ignored, and each handler made by
// `start` begins unmuted at volume 1.
void AudioThread::setMuted(bool muted)
{
    if (!m_audioHandler)
        return;
    m_audioHandler->setMuted(muted);
    emit mutedChanged();
}

void AudioThread::setVolume(float volume)
{
    if (!m_audioHandler)
        return;
    m_audioHandler->setVolume(volume);
    emit volumeChanged();
}

QString AudioThread::lastError() const
{
    // The worker writes the string after a failed set-up, so reading it takes the lock.
    const std::lock_guard locker(m_mutex);
    return m_lastError;
}

void AudioThread::writeSample(int16_t left, int16_t right)
{
    if (m_audioHandler && m_initialized.load(std::memory_order_acquire))
        m_audioHandler->writeSample(left, right);
}

size_t AudioThread::writeSampleBatch(const int16_t *data, size_t frames)
{
    // The acquire load pairs with the worker's release store after a successful set-up. Before
    // that, the frames are dropped but reported as consumed.
    if (m_audioHandler && m_initialized.load(std::memory_order_acquire))
        return m_audioHandler->writeSampleBatch(data, frames);
    return frames;
}

void AudioThread::setActiveInstance(AudioThread *thread)
{
    s_activeInstance.store(thread, std::memory_order_release);
}

AudioThread *AudioThread::activeInstance()
{
    return s_activeInstance.load(std::memory_order_acquire);
}

retro_audio_sample_t AudioThread::getAudioSampleCallback()
{
    // A plain function that looks up the active instance on each call, so a core can keep the
    // pointer when the instance changes.
    return &sampleCallback;
}

retro_audio_sample_batch_t AudioThread::getAudioSampleBatchCallback()
{
    return &sampleBatchCallback;
}

} // namespace Zarvo
