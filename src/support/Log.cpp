/*
 * Sends Qt's messages and the process's raw output to one file, then records the facts of a start
 * in it. Opening the file comes first: it installs the message handler, and after that each
 * logging call passes through the handler, which appends a line under the mutex. The start-up
 * reports are ordinary category messages that take the same path, and they return early while the
 * file is closed. The scene graph report only connects to a window's signals, so its lines arrive
 * later, when the window renders.
 */
#include "support/Log.h"

#include "support/BuildInfo.h"
#include "support/LogCategories.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QStandardPaths>

#include <array>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Zarvo::Log {

namespace {

QFile g_logFile;
QMutex g_mutex;
QtMessageHandler g_previousHandler = nullptr;
int g_rawFd = -1;
// True while the earlier handler still prints somewhere else; openLog() clears it once standard
// error leads to the log file.
bool g_chainToPrevious = true;

// Indexed by the numeric value of QtMsgType, in which QtInfoMsg is 4, after QtFatalMsg at 3.
// Sorting these by severity would mislabel lines.
constexpr std::array kLevels{"debug", "warning", "critical", "fatal", "info"};
constexpr std::array kFiles{"/sys/class/drm/card0/device/vendor",
                            "/sys/class/drm/card0/device/device"};

const char *levelWord(QtMsgType type)
{
    const auto index = static_cast<size_t>(type);
    return index < kLevels.size() ? kLevels[index] : kLevels[0];
}

void fileMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_previousHandler && g_chainToPrevious)
        g_previousHandler(type, context, message);

    // Built before the lock is taken, so threads wait for each other only during the write itself.
    const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + " ["
                          + levelWord(type) + "] " + message.toUtf8() + '\n';
    const QMutexLocker lock(&g_mutex);
    if (g_logFile.isOpen()) {
        g_logFile.write(line);
        // Hands the line to the system at once, so it outlives a crash; after a fatal message Qt
        // ends the process as soon as the handler returns.
        g_logFile.flush();
    }
}

// Only a regular file is rotated: "--log=" may name a device or a folder, which must stay put.
void rotate(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return;
    const QString older = path + ".1"_L1;
    if (QFileInfo::exists(older) && !QFileInfo(older).isFile())
        return;
    // QFile::rename() refuses to replace an existing file, so the older log has to go first.
    QFile::remove(older);
    QFile::rename(path, older);
}

void openLog(const QString &path)
{
    if (path.isEmpty())
        return;

    QDir().mkpath(QFileInfo(path).absolutePath());
    // Must come before the open: a rename afterwards would take the open file along to ".1".
    rotate(path);

    g_logFile.setFileName(path);
    // Append mode matters because g_rawFd and the redirected output write to the same file through
    // another descriptor: each write goes to the current end instead of over the other's bytes. On
    // failure nothing has been installed yet, so messages keep going where they went.
    if (!g_logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;

    g_previousHandler = qInstallMessageHandler(fileMessageHandler);
    qputenv("ZARVO_LOG_PATH", path.toLocal8Bit());

    // A second descriptor, so that raw writers need neither the QFile nor its mutex. It closes on
    // exec, but the copies dup2() makes do not, so child processes inherit output that leads to
    // the log.
    g_rawFd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (g_rawFd >= 0) {
        // What was printed before goes where it was meant to go.
        std::fflush(stdout);
        ::dup2(g_rawFd, STDERR_FILENO);
        ::dup2(g_rawFd, STDOUT_FILENO);
        // Into a file the C library buffers standard output whole: a core's lines would arrive
        // late and in lumps, and be lost at a crash or the watchdog's exit. One line at a time.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        // The earlier handler usually prints to standard error, which is now this file, so
        // chaining on would write each message twice. Without a descriptor the chain stays.
        g_chainToPrevious = false;
    }
}

void logEnv(const char *name)
{
    const QByteArray value = qgetenv(name);
    // A variable set to nothing is shown as unset too.
    qCInfo(zarvoSupport, "startup:   %s=%s", name, value.isEmpty() ? "(unset)" : value.constData());
}

void logDrmDevice()
{
    for (const char *name : kFiles) {
        QFile file(QString::fromLatin1(name));
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            qCInfo(zarvoSupport, "startup:   %s=%s", name, file.readAll().trimmed().constData());
    }
    // One key=value pair to a line, of which only the driver's is logged. Entries that cannot be
    // opened, as on a machine without card0, are left out.
    QFile uevent(u"/sys/class/drm/card0/device/uevent"_s);
    if (!uevent.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    for (const QByteArray &line : uevent.readAll().split('\n')) {
        if (line.startsWith("DRIVER="))
            qCInfo(zarvoSupport, "startup:   drm %s", line.trimmed().constData());
    }
}

const char *orientationWord(Qt::ScreenOrientation orientation)
{
    switch (orientation) {
    case Qt::PortraitOrientation:
        return "portrait";
    case Qt::LandscapeOrientation:
        return "landscape";
    case Qt::InvertedPortraitOrientation:
        return "inverted-portrait";
    case Qt::InvertedLandscapeOrientation:
        return "inverted-landscape";
    // Qt::PrimaryOrientation, which stands for the screen's own default and names no direction,
    // ends up here.
    default:
        return "primary/unknown";
    }
}

const char *graphicsApiWord(QSGRendererInterface::GraphicsApi api)
{
    switch (api) {
    case QSGRendererInterface::Software:
        return "software";
    case QSGRendererInterface::OpenGL:
        return "opengl";
    case QSGRendererInterface::Direct3D11:
        return "d3d11";
    case QSGRendererInterface::Vulkan:
        return "vulkan";
    case QSGRendererInterface::Metal:
        return "metal";
    case QSGRendererInterface::Null:
        return "null";
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // The enumerator exists only from Qt 6.6 on, hence the version check around it.
    case QSGRendererInterface::Direct3D12:
        return "d3d12";
#endif
    default:
        return "unknown";
    }
}

// Needs a context current on the calling thread, which is why watchSceneGraph() calls it straight
// from the render thread's signal.
void logGlStrings()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return;
    QOpenGLFunctions *gl = context->functions();
    const std::array<std::pair<const char *, GLenum>, 3> names{
        {{"vendor", GL_VENDOR}, {"renderer", GL_RENDERER}, {"version", GL_VERSION}}};
    for (const auto &[word, name] : names) {
        const auto *text = reinterpret_cast<const char *>(gl->glGetString(name));
        // glGetString() returns null on an error, and a null pointer must not reach %s.
        qCInfo(zarvoSupport, "startup:   gl %s=%s", word, text ? text : "(null)");
    }
}

} // namespace

void install(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument.startsWith("--log="_L1)) {
            // Drops the six characters of the prefix: "--log=/tmp/a.log" gives "/tmp/a.log". A
            // bare "--log=" gives an empty path, which openLog() turns away, and the return keeps
            // the default from being tried: that is how logging is switched off.
            openLog(argument.mid(6));
            return;
        }
    }
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // With no data location the path stays empty; otherwise the log would be sought at the root of
    // the file system.
    openLog(base.isEmpty() ? QString() : base + "/Zarvo/logs/zarvo.log"_L1);
}

QString path()
{
    return g_logFile.isOpen() ? g_logFile.fileName() : QString();
}

int rawFd()
{
    return g_rawFd;
}

// Uses just the environment, sysfs and build constants, so it can run before the application
// object exists, unlike logPlatformFacts().
void logStartupFacts()
{
    if (!g_logFile.isOpen())
        return;

    qCInfo(zarvoSupport, "startup: Zarvo pid=%lld log=%s", QCoreApplication::applicationPid(),
           qUtf8Printable(path()));
    qCInfo(zarvoSupport, "startup: Qt compiled=%s runtime=%s", QT_VERSION_STR, qVersion());
    qCInfo(zarvoSupport, "startup: build=%s (%s %s)", BuildInfo::id(), BuildInfo::date(),
           BuildInfo::time());
    qCInfo(zarvoSupport, "startup: inAppImage=%d", qEnvironmentVariableIsEmpty("APPIMAGE") ? 0 : 1);
    logEnv("APPIMAGE");
    logEnv("APPDIR");

    qCInfo(zarvoSupport, "startup: session");
    for (const char *name : {"XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY",
                             "GAMESCOPE_WAYLAND_DISPLAY", "DISPLAY", "SteamDeck", "SteamGamepadUI"})
        logEnv(name);

    qCInfo(zarvoSupport, "startup: graphics environment");
    for (const char *name :
         {"ZARVO_SCENE_GRAPH_API", "QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "QSG_RHI_BACKEND",
          "LIBGL_ALWAYS_SOFTWARE", "QT_VULKAN_DEVICE_EXTENSIONS", "QTWEBENGINE_CHROMIUM_FLAGS",
          "QTWEBENGINE_DISABLE_SANDBOX", "ZARVO_WEBENGINE_FLAGS", "ZARVO_WATCHDOG_MS"})
        logEnv(name);

    logDrmDevice();
}

void logPlatformFacts()
{
    // The platform name and the screens are known only once the application object has been built.
    if (!g_logFile.isOpen() || !QCoreApplication::instance())
        return;

    qCInfo(zarvoSupport, "startup: platformName=%s",
           qUtf8Printable(QGuiApplication::platformName()));
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;

    qCInfo(zarvoSupport, "startup: screen=%dx%d dpr=%.2f refresh=%.1f", screen->geometry().width(),
           screen->geometry().height(), screen->devicePixelRatio(), screen->refreshRate());
    qCInfo(zarvoSupport, "startup: orientation=%s primary=%s",
           orientationWord(screen->orientation()), orientationWord(screen->primaryOrientation()));
    // Connected with the screen as context, so the connection ends with the screen. Each call to
    // this function adds another connection and so another line per turn.
    QObject::connect(screen, &QScreen::orientationChanged, screen,
                     [](Qt::ScreenOrientation orientation) {
                         qCInfo(zarvoSupport,
                                "orientation: now %s -- the platform DOES report rotation, so the "
                                "UI can follow it",
                                orientationWord(orientation));
                     });
}

// Call it before the window is first shown: a scene graph that is already initialised has sent its
// signal, and the API line would be missed. Objects that are no QQuickWindow are ignored.
void watchSceneGraph(QObject *window)
{
    auto *quickWindow = qobject_cast<QQuickWindow *>(window);
    if (!quickWindow || !g_logFile.isOpen())
        return;

    // The signal may come from the render thread, where the GL context is current. A queued call
    // would run on the window's thread, where logGlStrings() might find no context.
    QObject::connect(
        quickWindow, &QQuickWindow::sceneGraphInitialized, quickWindow,
        [quickWindow] {
            const auto api = quickWindow->rendererInterface()->graphicsApi();
            qCInfo(zarvoSupport, "startup: scene graph initialised, api=%s", graphicsApiWord(api));
            if (api == QSGRendererInterface::OpenGL)
                logGlStrings();
        },
        Qt::DirectConnection);
    QObject::connect(
        quickWindow, &QQuickWindow::frameSwapped, quickWindow,
        [] {
            // Written on the render thread; a lost race only repeats the line once.
            static std::atomic_bool presented = false;
            // exchange() returns the old value, so one frame in the whole process gets through,
            // whichever window it belongs to.
            if (!presented.exchange(true))
                qCInfo(zarvoSupport, "startup: first frame presented");
        },
        Qt::DirectConnection);
}

} // namespace Zarvo::Log
