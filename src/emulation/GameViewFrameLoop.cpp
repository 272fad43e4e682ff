#include "emulation/GameView.h"

#include "emulation/CoreLoader.h"
#include "emulation/EnvironmentHandler.h"
#include "emulation/Game.h"
#include "input/InputManager.h"
#include "input/InputMapping.h"
#include "support/LogCategories.h"
#include "video/IHardwareRenderer.h"
#include "video/gl/GlPresenter.h"
#include "video/vulkan/VulkanRenderer.h"

#include <QDebug>
#include <QLoggingCategory>

#include <chrono>
#include <thread>

namespace Zarvo {

Q_LOGGING_CATEGORY(zarvoPacingCategory, "zarvo.pacing")

const QLoggingCategory &zarvoPacing()
{
    return zarvoPacingCategory();
}

namespace {

// Frames run by every view of the process: the first ten are traced.
quint64 g_framesRun = 0;

qint64 microsecondsOf(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1000;
}

} // namespace

void GameView::startFrameTimer()
{
    qCDebug(zarvoEmulation) << "GameView::startFrameTimer() called";
    double rate = FramePacer::kFallbackFps;
    if (isGameLoaded()) {
        rate = m_game->fps();
        qCDebug(zarvoEmulation) << "  Using FPS from legacy Game:" << rate;
        bool implausible = false;
        if (FramePacer::frameDurationFor(rate, &implausible) <= 0) {
            qCDebug(zarvoEmulation) << "  Invalid FPS:" << rate << ", not starting timer";
            return;
        }
        if (implausible) {
            qCWarning(zarvoEmulation)
                << "GameView: implausible frame rate" << rate << "- pacing at 60fps instead";
            rate = FramePacer::kFallbackFps;
        }
    }
    m_pacer.start(FramePacer::frameDurationFor(rate));
    m_frameElapsed.start();
    qCInfo(zarvoEmulation) << "GameView: pacing at" << rate << "fps -" << m_pacer.durationUs()
                           << "us per frame, polled every" << 1 << "ms";
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.start(1);
}

void GameView::stopFrameTimer()
{
    m_frameTimer.stop();
    m_pacer.stop();
}

void GameView::onFrameTimer()
{
    if (!m_running || !isGameLoaded() || m_paused)
        return;

    m_pacer.addElapsedNs(m_frameElapsed.nsecsElapsed());
    m_frameElapsed.start();
    // A frame due before the next tick starts on time rather than up to a tick late: the thread
    // sleeps the rest, less than a millisecond, which spends no processor time.
    if (const qint64 waitUs = m_pacer.waitBeforeFrameUs(); waitUs > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(waitUs));
        m_pacer.addElapsedNs(m_frameElapsed.nsecsElapsed());
        m_frameElapsed.start();
    }

    int frames = 0;
    // The state is asked again before every frame: the core may have asked to shut down, or a
    // host may have ended the game, during the frame before.
    const QPointer<GameView> alive(this);
    while (m_pacer.frameDue(frames) && m_running && !m_paused && isGameLoaded()) {
        recordFrameInterval();
        runFrame();
        if (!alive)
            return;
        m_pacer.frameRan();
        ++frames;
    }
    m_pacingDroppedFrames += m_pacer.dropExcessDebt();
    m_pacingFrames += frames;
    ++m_pacingBurst[frames];
    logPacing();
    // The picture is in the native window, and the item's own node only changes with the
    // session: redrawing the scene for every frame would cost a render of the whole window.
    if (frames > 0 && !m_glPresenter)
        update();
}

void GameView::recordFrameInterval()
{
    if (!m_pacingClock.isValid())
        m_pacingClock.start();
    const qint64 now = microsecondsOf(m_pacingClock);
    if (m_pacingLastFrameUs > 0) {
        const qint64 gap = now - m_pacingLastFrameUs;
        if (gap > m_pacingWorstGapUs)
            m_pacingWorstGapUs = gap;
        if (m_pacingBestGapUs == 0 || m_pacingBestGapUs > gap)
            m_pacingBestGapUs = gap;
    }
    m_pacingLastFrameUs = now;
}

void GameView::stopGameAfterFailures(const QString &message)
{
    m_running = false;
    // A host may delete the view on the first; the second then goes nowhere.
    m_heldSignals.send(this, {[this] { emit runningChanged(); },
                              [this, message] { emit deviceErrorOccurred(message); }});
}

void GameView::runFrame()
{
    if (!isGameLoaded())
        return;
    const quint64 frame = g_framesRun;
    const bool traced = frame < 10;
    if (traced)
        qCDebug(zarvoEmulation) << "GameView::runFrame() - Frame" << frame << "starting";

    const bool deviceError = m_vulkanRenderer->hasDeviceError();
    if (deviceError) {
        ++m_consecutiveFrameFailures;
        qCCritical(zarvoEmulation)
            << "GameView::runFrame() - Device error detected, consecutive failures:"
            << m_consecutiveFrameFailures;
        if (m_consecutiveFrameFailures >= MAX_CONSECUTIVE_FAILURES) {
            qCCritical(zarvoEmulation) << "GameView::runFrame() - Too many failures, stopping game";
            const QString error = m_vulkanRenderer->lastRenderError();
            stopGameAfterFailures(error.isEmpty() ? QStringLiteral("GPU device error occurred. "
                                                                   "The game has been stopped.")
                                                  : error);
            return;
        }
    }

    const LibretroSymbols *core = m_coreLoader->symbols();
    if (!core || !core->retro_run) {
        ++g_framesRun;
        return;
    }

    // Hardware-rendering paths prepare their renderer before the core draws; a Vulkan core
    // without a swapchain renders headless and begins nothing.
    const bool vulkanCore = m_activeRenderer && m_activeRenderer == m_vulkanRenderer.get();
    if (m_activeRenderer && !m_useSoftwareRendering
        && (!vulkanCore || m_vulkanRenderer->hasSwapchain())) {
        if (traced)
            qCDebug(zarvoEmulation)
                << (vulkanCore
                        ? "GameView::runFrame() - Calling beginFrame() for Vulkan HW rendering"
                        : "GameView::runFrame() - Calling beginFrame() for OpenGL rendering");
        if (!m_activeRenderer->beginFrame()) {
            ++m_consecutiveFrameFailures;
            qCWarning(zarvoEmulation)
                << (vulkanCore ? "GameView::runFrame() - beginFrame() failed, skipping "
                                 "frame (failures:"
                               : "GameView::runFrame() - OpenGL beginFrame() failed, "
                                 "skipping frame (failures:")
                << m_consecutiveFrameFailures << ")";
            if (m_consecutiveFrameFailures >= MAX_CONSECUTIVE_FAILURES) {
                const QString error = vulkanCore ? m_vulkanRenderer->lastRenderError() : QString();
                stopGameAfterFailures(
                    !error.isEmpty() ? error
                    : vulkanCore
                        ? QStringLiteral(
                            "Vulkan rendering failed repeatedly. The game has been stopped.")
                        : QStringLiteral(
                            "OpenGL rendering failed repeatedly. The game has been stopped."));
            }
            return;
        }
    }
    // A lost device stays lost: a frame that still reaches the core does not end the count, or
    // a game whose frames begin nothing (software frames) would run on it unreported.
    if (!deviceError)
        m_consecutiveFrameFailures = 0;

    if (traced)
        qCDebug(zarvoEmulation) << "GameView::runFrame() - Calling retro_run()";
    const qint64 before = m_pacingClock.isValid() ? microsecondsOf(m_pacingClock) : 0;
    // The core polls the pads, and may declare its inputs, from inside its frame; what it
    // reports waits until the frame is shown.
    CoreCall call(*this);
    core->retro_run();
    call.returned();
    if (before >= 1) {
        const qint64 spent = microsecondsOf(m_pacingClock) - before;
        if (spent > m_pacingWorstCoreUs)
            m_pacingWorstCoreUs = spent;
    }
    if (traced)
        qCDebug(zarvoEmulation) << "GameView::runFrame() - retro_run() returned, calling present()";

    if (m_ahbBridgeActive) {
        presentThroughAhbBridge();
    } else if (vulkanCore && !m_useSoftwareRendering) {
        presentVulkanFrame();
    } else if (m_activeRenderer && !m_useSoftwareRendering) {
        if (m_activeRenderer->present())
            presentOpenGLFrame();
    } else if (m_softwareFramePending) {
        m_softwareFramePending = false;
        if (m_glPresenter)
            m_glPresenter->present();
        else if (m_vulkanRenderer->hasSwapchain())
            m_vulkanRenderer->present();
    }

    if (traced)
        qCDebug(zarvoEmulation) << "GameView::runFrame() - Frame" << frame << "complete";
    ++g_framesRun;

    // Last: a handler of what the frame reported may end the game or delete the view.
    call.release();
}

void GameView::logPacing()
{
    if (!zarvoPacing().isDebugEnabled())
        return;
    if (!m_pacingTimer.isValid()) {
        m_pacingTimer.start();
        return;
    }
    const qint64 elapsed = m_pacingTimer.elapsed();
    if (elapsed < 1000)
        return;
    m_pacingTimer.start();

    const double duration = m_pacer.durationUs();
    const double target = duration > 0 ? 1'000'000.0 / duration : 0;
    // One formatted line rather than a stream of items: a second of frames should not cost a
    // few hundred allocations. %g writes what a text stream writes for a double.
    qCDebug(zarvoPacingCategory,
            "fps=%g/%g period=%gms gap=[%g..%g]ms burst=[0:%d 1:%d 2:%d 3:%d 4:%d] worstCore=%gms "
            "debt=%g frames droppedFrames=%d",
            double(m_pacingFrames) * 1000 / double(elapsed), target, duration / 1000,
            double(m_pacingBestGapUs) / 1000, double(m_pacingWorstGapUs) / 1000, m_pacingBurst[0],
            m_pacingBurst[1], m_pacingBurst[2], m_pacingBurst[3], m_pacingBurst[4],
            double(m_pacingWorstCoreUs) / 1000, m_pacer.debtFrames(), m_pacingDroppedFrames);

    m_pacingFrames = 0;
    m_pacingWorstGapUs = 0;
    m_pacingBestGapUs = 0;
    m_pacingWorstCoreUs = 0;
    for (int &count : m_pacingBurst)
        count = 0;
}

} // namespace Zarvo
