// A few seconds of a test core on each native render path of the game view: whether the path
// holds the core's rate with no dropped frame and flat memory, and its process CPU per frame
// beside software frames through OpenGL ES in the same run.

#include "Report.h"
#include "emulation/GameView.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLibrary>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

constexpr int kWarmUpMs = 1500;
constexpr int kMeasureMs = 5000;
const QSize kWindowSize(640, 480);

struct Path
{
    const char *name;
    const char *core;      // test core
    const char *api;       // ZARVO_PRESENT_API
    const char *mode;      // HW_VK_MODE or HW_GL_TOP_LEFT
    const char *frameCall; // the core's own count of retro_run calls
};

const Path kPaths[] = {
    {"software through GLES", "hw_vulkan", "gles", "software", "hw_vulkan_frames"},
    {"software through a swapchain", "hw_vulkan", "vulkan", "software", "hw_vulkan_frames"},
    {"gl", "hw_gl", "gles", "0", "hw_gl_frames"},
    {"gl-interop", "hw_gl", "vulkan", "0", "hw_gl_frames"},
    {"vulkan-hw", "hw_vulkan", "vulkan", "plain", "hw_vulkan_frames"},
};

struct Result
{
    double coreFps = 0;
    double fps = 0;
    int dropped = 0;
    double memoryGrowthMiB = 0;
    double cpuMsPerFrame = 0;
};

// A real event loop: QTest::qWait sleeps in steps of 10 ms, which would starve the frame timer.
void runEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

Result measure(const Path &path, const QString &content)
{
    qputenv("ZARVO_PRESENT_API", path.api);
    qputenv(qstrcmp(path.core, "hw_gl") == 0 ? "HW_GL_TOP_LEFT" : "HW_VK_MODE", path.mode);
    const QString core = testCorePath(QString::fromLatin1(path.core));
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
                        .arg(core, content)
                        .toUtf8());
    if (engine.rootObjects().isEmpty())
        qFatal("The game view did not load");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    auto *view = window->findChild<GameView *>(u"view"_s);
    if (!view || !view->isGameLoaded() || !QTest::qWaitForWindowExposed(window))
        qFatal("%s did not start", path.name);
    QLibrary library(core);
    auto frames = reinterpret_cast<long (*)()>(library.resolve(path.frameCall));
    if (!frames)
        qFatal("The core has no %s", path.frameCall);

    Result result;
    result.coreFps = view->fps();
    runEventLoopFor(kWarmUpMs);

    // The core's count, read every millisecond: the rate is taken between the first and the
    // last frame seen, so it does not depend on where the span happens to start.
    QElapsedTimer clock;
    long seen = frames(), first = -1, last = -1;
    qint64 firstNs = 0, lastNs = 0;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const long now = frames();
        if (now == seen)
            return;
        seen = now;
        if (first < 0) {
            first = now;
            firstNs = clock.nsecsElapsed();
        }
        last = now;
        lastNs = clock.nsecsElapsed();
    });
    const int droppedBefore = view->droppedFrames();
    const double memoryBefore = Bench::residentMiB();
    const double cpuBefore = Bench::cpuSeconds();
    clock.start();
    poll.start();
    runEventLoopFor(kMeasureMs);
    poll.stop();
    const double cpu = Bench::cpuSeconds() - cpuBefore;
    if (last <= first)
        qFatal("%s showed no frames", path.name);
    result.fps = double(last - first) / (double(lastNs - firstNs) / 1e9);
    result.dropped = view->droppedFrames() - droppedBefore;
    result.memoryGrowthMiB = Bench::residentMiB() - memoryBefore;
    result.cpuMsPerFrame = 1000.0 * cpu / double(last - first);
    view->unloadCore();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // The frame path's own cost, not that of the diagnostic lines.
    QLoggingCategory::setFilterRules(u"*.debug=false"_s);
    QTemporaryDir dir;
    const QString content = dir.filePath(u"picture.bin"_s);
    writeFile(content, "picture");

    double baseline = 0;
    for (const Path &path : kPaths) {
        const Result result = measure(path, content);
        const QString name = QString::fromLatin1(path.name);
        Bench::reportAtMost(name + u": frame rate off the core's"_s,
                            100.0 * qAbs(result.fps - result.coreFps) / result.coreFps, 0.1,
                            u"%"_s);
        Bench::reportAtMost(name + u": dropped frames in %1 s"_s.arg(kMeasureMs / 1000),
                            result.dropped, 0);
        Bench::reportAtMost(name + u": memory growth"_s, result.memoryGrowthMiB, 1.0, u"MiB"_s);
        Bench::report(name + u": CPU per frame"_s, result.cpuMsPerFrame, u"ms"_s);
        if (baseline <= 0)
            baseline = result.cpuMsPerFrame;
        else
            Bench::report(name + u": CPU per frame beside software through GLES"_s,
                          result.cpuMsPerFrame / baseline, u"×"_s);
    }
    return 0;
}
