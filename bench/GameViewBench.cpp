// Thirty seconds of Gambatte in a GameView, against a bare loop in the same process that runs the
// same core and draws its frames at the same size: pacing, dropped frames, allocations per frame
// and process CPU.

#include "Report.h"
#include "emulation/EnvironmentHandler.h"
#include "emulation/Game.h"
#include "emulation/GameView.h"
#include "support/AllocationCounter.h"
#include "support/TestPaths.h"
#include "video/gl/GlRenderWindow.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLibrary>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <libretro.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

constexpr int kSeconds = 30;
// Five times the Game Boy's 160 by 144 picture in both directions; both windows use it, so both
// sides scale alike.
const QSize kWindowSize(800, 720);

// A real event loop: QTest::qWait sleeps in steps of 10 ms, which would starve the frame timer.
void runEventLoopFor(int milliseconds)
{
    // The timer only asks the loop to quit, so the time really spent can be a little longer than
    // asked. Measurements divide by a clock and not by this number.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// What one measurement yields, in the same form for the game view and the bare loop, so that main
// can set them side by side. Only the bare loop fills allocationsPerFrame; the game view returns
// its two figures through pointers.
struct Run
{
    double allocationsPerFrame = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    quint64 frames = 0;
    // Microseconds between one frame and the next. The first frame has no gap, as nothing comes
    // before it.
    std::vector<qint64> gapsUs;
};

// The game view, as a host's QML creates it.
Run runGameView(double *coreFps, int *dropped, double *allocationsPerFrame,
                double *quietAllocationsPerFrame)
{
    QQmlApplicationEngine engine;
    engine.loadData(uR"(
import QtQuick
import QtQuick.Window
import Zarvo
Window {
    width: %1; height: %2; visible: true; flags: Qt.FramelessWindowHint
    GameView { objectName: "view"; anchors.fill: parent; corePath: "%3"; gamePath: "%4" }
}
)"_s.arg(kWindowSize.width())
                        .arg(kWindowSize.height())
                        .arg(realCorePath(u"gambatte"_s), gamePath(u"pattern.gbc"_s))
                        .toUtf8());
    // QML that does not compile leaves no root object.
    if (engine.rootObjects().isEmpty())
        qFatal("The game view did not load");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    auto *view = window->findChild<GameView *>(u"view"_s);
    // The game is asked for once, without waiting, so it has to be loaded by the time loadData
    // returns. Only the window's exposure is waited for.
    if (!view || !view->isGameLoaded() || !QTest::qWaitForWindowExposed(window))
        qFatal("The game did not start");
    *coreFps = view->game()->fps();

    Run run;
    // Room for 70 gaps a second, 2100 in all, where about 60 a second are expected. Without it the
    // vector would grow during the measurement and its own allocations would be counted against
    // the frames.
    run.gapsUs.reserve(size_t(kSeconds) * 70);
    QElapsedTimer clock;
    qint64 last = 0;
    // The first flag counts frames and the second also records their gaps. The later quiet stretch
    // sets only the first, so its frames stay out of the pacing figures.
    bool measuring = false;
    bool timing = false;
    QObject::connect(view->environmentHandler(), &EnvironmentHandler::softwareFrameReady, view,
                     [&] {
                         if (!measuring)
                             return;
                         ++run.frames;
                         if (!timing)
                             return;
                         const qint64 now = clock.nsecsElapsed() / 1000;
                         // Zero stands for no frame yet, so the first frame only sets the starting
                         // point.
                         if (last > 0)
                             run.gapsUs.push_back(now - last);
                         last = now;
                     });

    // Warm up: the first frames make the textures and buffers that later frames reuse.
    runEventLoopFor(2000);
    // The view's count runs on from its start; the difference leaves out drops during the warm-up.
    const int droppedBefore = view->droppedFrames();
    AllocationCounter allocations;
    const double cpuBefore = Bench::cpuSeconds();
    clock.start();
    measuring = timing = true;
    runEventLoopFor(kSeconds * 1000);
    measuring = timing = false;
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.cpuSeconds = Bench::cpuSeconds() - cpuBefore;
    *allocationsPerFrame = double(allocations.count()) / double(std::max<quint64>(run.frames, 1));
    *dropped = view->droppedFrames() - droppedBefore;

    // The same without the once-a-second diagnostic lines, to tell the frame path from the log.
    QLoggingCategory::setFilterRules(u"zarvo.pacing.debug=false\nzarvo.audio.debug=false"_s);
    // The quiet stretch counts on in the same field, so its own frames are a difference. With 1792
    // frames before and 2091 after, the allocations are divided by 299.
    const quint64 framesBefore = run.frames;
    measuring = true;
    allocations.reset();
    runEventLoopFor(5000);
    measuring = false;
    *quietAllocationsPerFrame =
        double(allocations.count()) / double(std::max<quint64>(run.frames - framesBefore, 1));
    // Puts back the count of the timed stretch, which run.seconds belongs to. Left at 2091 over 30
    // seconds, the rate would read 69.7 instead of 59.7 fps.
    run.frames = framesBefore;
    QLoggingCategory::setFilterRules({});
    // The frame handler holds references to locals of this function, while the engine and its view
    // are destroyed after them. Stopping the core first means no frame arrives in between.
    view->unloadCore();
    return run;
}

// The least a frontend can do: call retro_run on time and draw each frame scaled into a window.
namespace bare {

// The core's callbacks are plain function pointers with no user data, so the latest picture is
// passed to the loop through globals. The pixels are not copied, and the pointer stays null until
// the first picture.
const void *g_frame = nullptr;
unsigned g_width = 0, g_height = 0;
size_t g_pitch = 0;

bool environment(unsigned cmd, void *data)
{
    // Saying yes allows the core to pass a null picture for an unchanged frame, which video() has
    // to handle.
    if (cmd == RETRO_ENVIRONMENT_GET_CAN_DUPE) {
        *static_cast<bool *>(data) = true;
        return true;
    }
    // Only RGB565 is accepted, because the upload below reads two bytes per pixel in that layout.
    if (cmd == RETRO_ENVIRONMENT_SET_PIXEL_FORMAT)
        return *static_cast<retro_pixel_format *>(data) == RETRO_PIXEL_FORMAT_RGB565;
    return false;
}
void video(const void *data, unsigned width, unsigned height, size_t pitch)
{
    // Null means the same picture again, so the old values stay and the loop draws them once more.
    if (data) {
        g_frame = data;
        g_width = width;
        g_height = height;
        g_pitch = pitch;
    }
}
void sample(int16_t, int16_t) {}
// The sound is thrown away but reported as fully taken, so the core has no reason to offer it
// again.
size_t samples(const int16_t *, size_t frames)
{
    return frames;
}
void poll() {}
int16_t state(unsigned, unsigned, unsigned, unsigned)
{
    return 0;
}

// Looks up a core function by name and ends the program if it is absent. The cast is unchecked:
// the type given by the caller must match the declaration in libretro.h.
template <typename F>
F symbol(QLibrary &core, const char *name)
{
    auto function = reinterpret_cast<F>(core.resolve(name));
    if (!function)
        qFatal("The core has no %s", name);
    return function;
}

Run run(double fps)
{
    QLibrary core(realCorePath(u"gambatte"_s));
    if (!core.load())
        qFatal("The core did not load");
    // libretro wants the environment callback before retro_init, and the others before the first
    // retro_run.
    symbol<void (*)(retro_environment_t)>(core, "retro_set_environment")(environment);
    symbol<void (*)()>(core, "retro_init")();
    symbol<void (*)(retro_video_refresh_t)>(core, "retro_set_video_refresh")(video);
    symbol<void (*)(retro_audio_sample_t)>(core, "retro_set_audio_sample")(sample);
    symbol<void (*)(retro_audio_sample_batch_t)>(core, "retro_set_audio_sample_batch")(samples);
    symbol<void (*)(retro_input_poll_t)>(core, "retro_set_input_poll")(poll);
    symbol<void (*)(retro_input_state_t)>(core, "retro_set_input_state")(state);
    QFile file(gamePath(u"pattern.gbc"_s));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("The game is missing");
    // Contents and path are kept in locals because the info below only points into them.
    const QByteArray bytes = file.readAll();
    const QByteArray path = file.fileName().toUtf8();
    retro_game_info info{path.constData(), bytes.constData(), size_t(bytes.size()), nullptr};
    if (!symbol<bool (*)(const retro_game_info *)>(core, "retro_load_game")(&info))
        qFatal("The core refused the game");
    // Looked up once, so the timed loop holds no symbol search.
    auto runCore = symbol<void (*)()>(core, "retro_run");

    QWindow window;
    window.setSurfaceType(QSurface::OpenGLSurface);
    window.setFlags(Qt::FramelessWindowHint);
    window.resize(kWindowSize);
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGLES);
    format.setVersion(3, 0);
    // Swapping does not wait for the display, which leaves sleep_until alone to set the pace.
    format.setSwapInterval(0);
    window.setFormat(format);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("The bare window was not shown");
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&window))
        qFatal("No GL context for the bare loop");
    QOpenGLExtraFunctions *gl = context.extraFunctions();
    GLuint texture = 0, framebuffer = 0;
    gl->glGenTextures(1, &texture);
    gl->glGenFramebuffers(1, &framebuffer);

    Run run;
    run.gapsUs.reserve(size_t(kSeconds) * 70);
    const auto period = std::chrono::nanoseconds(qint64(1e9 / fps));
    auto deadline = std::chrono::steady_clock::now();
    QElapsedTimer clock;
    const double cpuBefore = Bench::cpuSeconds();
    AllocationCounter allocations;
    clock.start();
    qint64 last = 0;
    while (clock.elapsed() < kSeconds * 1000) {
        std::this_thread::sleep_until(deadline);
        // Counted on from the last deadline and not from the present time, so delays do not add
        // up: a frame that wakes 2 ms late is followed by a gap 2 ms short.
        deadline += period;
        const qint64 now = clock.nsecsElapsed() / 1000;
        if (last > 0)
            run.gapsUs.push_back(now - last);
        last = now;
        runCore();
        ++run.frames;
        // Until the core has shown a picture there is nothing to draw, but the frame still counts.
        if (!g_frame)
            continue;
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // The texture is as wide as a whole row in memory, padding included, at two bytes per
        // pixel: a pitch of 512 bytes gives 256 texels, even if only 160 are picture.
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, GLsizei(g_pitch / 2), GLsizei(g_height), 0,
                         GL_RGB, GL_UNSIGNED_SHORT_5_6_5, g_frame);
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   texture, 0);
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, context.defaultFramebufferObject());
        // Copies only the visible part and leaves the padding out. The target's height runs from
        // 720 down to 0, because the core's first row is the top one while GL counts from the
        // bottom.
        gl->glBlitFramebuffer(0, 0, GLint(g_width), GLint(g_height), 0, kWindowSize.height(),
                              kWindowSize.width(), 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        context.swapBuffers(&window);
    }
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.cpuSeconds = Bench::cpuSeconds() - cpuBefore;
    run.allocationsPerFrame =
        double(allocations.count()) / double(std::max<quint64>(run.frames, 1));
    // GL objects can only be deleted while their context is current, so this precedes doneCurrent.
    gl->glDeleteFramebuffers(1, &framebuffer);
    gl->glDeleteTextures(1, &texture);
    context.doneCurrent();
    symbol<void (*)()>(core, "retro_unload_game")();
    symbol<void (*)()>(core, "retro_deinit")();
    return run;
}

} // namespace bare

double percentile99(std::vector<qint64> values)
{
    if (values.empty())
        qFatal("No frame gaps were measured");
    std::sort(values.begin(), values.end());
    return double(values[size_t(double(values.size() - 1) * 0.99)]);
}

// How far each gap is from the period, early or late alike. With a period of 16742 us, gaps of
// 16242 and 17242 both give 500.
std::vector<qint64> deviations(const std::vector<qint64> &gapsUs, double periodUs)
{
    std::vector<qint64> result;
    result.reserve(gapsUs.size());
    for (qint64 gap : gapsUs)
        result.push_back(qAbs(gap - qint64(periodUs)));
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);

    double fps = 0;
    int dropped = 0;
    double allocationsPerFrame = 0;
    double quietAllocationsPerFrame = 0;
    // The view goes first because the core's frame rate comes from it, and the bare loop needs
    // that rate to keep time.
    const Run view = runGameView(&fps, &dropped, &allocationsPerFrame, &quietAllocationsPerFrame);
    const double periodUs = 1e6 / fps;

    const double measuredFps = double(view.frames) / view.seconds;
    Bench::report(u"Gambatte's frame rate"_s, fps, u"fps"_s);
    // At 59.7 fps, 0.1% is about 1.8 frames in 30 seconds, so two frames too few already exceed
    // it.
    Bench::reportAtMost(u"frame rate off the core's"_s, 100.0 * qAbs(measuredFps - fps) / fps, 0.1,
                        u"%"_s);
    Bench::reportAtMost(u"dropped frames in %1 s"_s.arg(kSeconds), dropped, 0);
    Bench::reportAtMost(u"99th percentile of |frame gap - period|"_s,
                        percentile99(deviations(view.gapsUs, periodUs)) / 1000, 1.5, u"ms"_s);
    Bench::reportAtMost(u"allocations per frame (GUI thread)"_s, allocationsPerFrame, 0);
    Bench::reportAtMost(u"  the same without the diagnostic log lines"_s, quietAllocationsPerFrame,
                        0);

    const Run baseline = bare::run(fps);
    // Each side is divided by its own measured time, as the two stretches do not last exactly
    // equally long.
    Bench::reportRatio(u"process CPU per second, game view vs bare loop"_s,
                       view.cpuSeconds / view.seconds, baseline.cpuSeconds / baseline.seconds, 1.25,
                       u"s/s"_s);
    // The GL driver allocates in its own draw and swap; the bare loop shows how much.
    Bench::report(u"allocations per frame of the bare loop (GUI thread)"_s,
                  baseline.allocationsPerFrame, {});
    // A loaded machine delays any thread that sleeps: the bare loop shows how much.
    Bench::report(u"99th percentile of |frame gap - period| of the bare loop"_s,
                  percentile99(deviations(baseline.gapsUs, periodUs)) / 1000, u"ms"_s);
    return 0;
}
