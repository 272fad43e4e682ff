// The player, the way a host application drives the library. It shows a RomM server's library
// and plays what is chosen there:
//   zarvo-player --server URL [--token TOKEN]
// or plays one game with one core:
//   zarvo-player --core CORE.so --game GAME
// With ZARVO_ROMM_UI=web it shows a RomM server's own web interface instead, and plays what is
// chosen there:
//   ZARVO_ROMM_UI=web zarvo-player --server URL [--token TOKEN]

#include "romm/client/RommUiMode.h"
#include "support/HostDecisions.h"
#include "support/Log.h"
#include "support/Watchdog.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    // Only write() is safe here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
}

// SIGTERM and SIGINT end the event loop like closing the window, so the save is written.
void quitOnTerminate(QGuiApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(g_signalPipe[1], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// The log is named before the command line is parsed, and the library takes only "--log=FILE":
// "--log FILE", which the parser accepts too, is given to it in that form.
QStringList logArguments(QStringList arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--log"));
    if (at > 0 && at + 1 < arguments.size()) {
        arguments[at] = QStringLiteral("--log=") + arguments[at + 1];
        arguments.removeAt(at + 1);
    }
    return arguments;
}

// The scene's graphics interface, for a machine whose driver cannot carry the default one (the
// web view's start-up failure suggests "software"). Set before the application exists.
void chooseSceneGraphApi()
{
    const QByteArray wanted = qgetenv("ZARVO_SCENE_GRAPH_API").trimmed().toLower();
    if (wanted == "software")
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    else if (wanted == "opengl")
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    else if (wanted == "vulkan")
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Vulkan);
}

} // namespace

int main(int argc, char *argv[])
{
    const bool webMode = Zarvo::rommUiModeFromEnvironment() == Zarvo::RommUiMode::Web;
    chooseSceneGraphApi();
    // The browser engine shares the scene's graphics context, which must be set before the
    // application exists. Qt documents the shared contexts as what QtWebEngineQuick::initialize()
    // sets up, with the OpenGL scene graph that it asks for; setting them here keeps Qt WebEngine
    // out of the player, so that its native mode never loads the browser engine.
    if (webMode) {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(u"Zarvo"_s);
    QGuiApplication::setApplicationName(u"Zarvo Player"_s);

    // The library's start-up calls come first, so that everything after them reaches the log.
    Zarvo::Log::install(logArguments(app.arguments()));
    Zarvo::Log::logStartupFacts();
    Zarvo::Log::logPlatformFacts();
    Zarvo::Watchdog::installCrashHandler();
    const int safeModeLevel = Zarvo::Watchdog::safeModeLevel();
    const Zarvo::WindowPresentation window = Zarvo::decideWindowPresentation(
        QGuiApplication::platformName(), qEnvironmentVariable("ZARVO_FULLSCREEN"),
        qEnvironmentVariable("XDG_CURRENT_DESKTOP"), qEnvironmentVariable("SteamGamepadUI"),
        qEnvironmentVariable("GAMESCOPE_WAYLAND_DISPLAY"));
    qInfo() << "startup: fullscreen =" << window.fullscreen << "--" << window.reason
            << "; safe mode level" << safeModeLevel;

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Plays the games of a RomM server, or one game with one libretro core."_s);
    parser.addHelpOption();
    parser.addOption({u"core"_s, u"The core library."_s, u"file"_s});
    parser.addOption({u"game"_s, u"The game file."_s, u"file"_s});
    parser.addOption({u"server"_s, u"The RomM server's address."_s, u"url"_s});
    parser.addOption({u"token"_s, u"An API token for the RomM server."_s, u"token"_s});
    parser.addOption({u"log"_s, u"The log file (none when empty)."_s, u"file"_s});
    parser.process(app);

    quitOnTerminate(app);

    QQmlApplicationEngine engine;
    if (webMode) {
        qInfo() << "startup: web library mode";
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(data);
        engine.setInitialProperties({
            {u"server"_s, QUrl::fromUserInput(parser.value(u"server"_s))},
            {u"token"_s, parser.value(u"token"_s)},
            {u"dataDirectory"_s, data},
            {u"fullscreen"_s, window.fullscreen},
        });
        engine.load(QUrl(u"qrc:/player/WebPlayer.qml"_s));
        if (engine.rootObjects().isEmpty())
            return 1;
        Zarvo::Log::watchSceneGraph(engine.rootObjects().first());
        return app.exec();
    }
    if (!parser.isSet(u"core"_s) && !parser.isSet(u"game"_s)) {
        qInfo() << "startup: library mode";
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        QDir().mkpath(data);
        engine.setInitialProperties({
            {u"server"_s, parser.value(u"server"_s)},
            {u"token"_s, parser.value(u"token"_s)},
            {u"dataDirectory"_s, data},
            {u"cacheDirectory"_s, cache},
            {u"fullscreen"_s, window.fullscreen},
        });
        engine.load(QUrl(u"qrc:/player/Library.qml"_s));
        if (engine.rootObjects().isEmpty())
            return 1;
        Zarvo::Log::watchSceneGraph(engine.rootObjects().first());
        return app.exec();
    }
    engine.setInitialProperties({
        {u"corePath"_s, parser.value(u"core"_s)},
        {u"gamePath"_s, parser.value(u"game"_s)},
        {u"fullscreen"_s, window.fullscreen},
    });
    engine.load(QUrl(u"qrc:/player/Player.qml"_s));
    if (engine.rootObjects().isEmpty())
        return 1;
    Zarvo::Log::watchSceneGraph(engine.rootObjects().first());
    return app.exec();
}
