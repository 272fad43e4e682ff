// The example player's web mode in one process, on the real browser engine and a real core: Play
// in the server's own pages starts the game natively over the frozen page, and with the server
// gone the copy kept on the device, or the device's own list, plays as well.

#include "emulation/GameView.h"
#include "launch/LaunchCoordinator.h"
#include "launch/LaunchPresenter.h"
#include "romm/client/ServerReachability.h"
#include "romm/content/LocalLibrary.h"
#include "romm/offline/OfflineRommServer.h"
#include "romm/offline/RommSnapshot.h"
#include "support/PipelineDevice.h"
#include "support/PlatformHelper.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/romm/LibrarySite.h"
#include "video/ScreenGrab.h"
#include "webview/WebViewController.h"

#include <QDir>
#include <QGuiApplication>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <limits>
#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

void xdotool(const QStringList &arguments)
{
    QProcess::execute(u"xdotool"_s, arguments);
}

// The player's window as WebPlayer.qml builds it, and ways to look into its page.
class Player : public QObject
{
    Q_OBJECT

public:
    Player(const QUrl &server, const QString &token, const QString &dataDirectory)
    {
        // Scripts hold the player to answer through it; the engine must never collect it.
        QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
        engine.setInitialProperties(
            {{u"server"_s, server}, {u"token"_s, token}, {u"dataDirectory"_s, dataDirectory}});
        engine.load(QUrl::fromLocalFile(QStringLiteral(ZARVO_PLAYER_DIR "/WebPlayer.qml")));
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        if (!window)
            return;
        // The game's picture fills a window of four times its size, where the hues are read.
        window->setPosition(0, 0);
        window->resize(640, 576);
        web = window->findChild<WebViewController *>();
        game = window->findChild<GameView *>();
        coordinator = window->findChild<LaunchCoordinator *>();
        reachability = window->findChild<ServerReachability *>();
        snapshot = window->findChild<RommSnapshot *>();
        offline = window->findChild<OfflineRommServer *>();
        library = window->findChild<LocalLibrary *>();
    }

    QQuickItem *page() const
    {
        QQuickItem *area = web ? web->containerItem() : nullptr;
        return area && !area->childItems().isEmpty() ? area->childItems().constFirst() : nullptr;
    }

    /// The script's completion value; an invalid variant when the page does not answer.
    QVariant eval(const QString &script)
    {
        if (!page())
            return {};
        m_answered = false;
        m_result = QVariant();
        ++m_call;
        const QJSValue callback =
            engine.evaluate(u"(function (o, call) { return function (v) { o.take(call, v); }; })"_s)
                .call({engine.newQObject(this), m_call});
        QMetaObject::invokeMethod(page(), "runJavaScript", Q_ARG(QString, script),
                                  Q_ARG(QJSValue, callback));
        [[maybe_unused]] const bool answered =
            QTest::qWaitFor([&] { return m_answered; }, patience(5000));
        return m_answered ? m_result : QVariant();
    }

    Q_INVOKABLE void take(int call, const QVariant &value)
    {
        // A late answer belongs to a call that gave up waiting.
        if (call != m_call)
            return;
        m_result = value;
        m_answered = true;
    }

    bool waitFor(const QString &condition, int milliseconds = 20000)
    {
        return QTest::qWaitFor([&] { return eval(u"!!(%1)"_s.arg(condition)).toBool(); },
                               patience(milliseconds));
    }

    /// A real pointer click through the X server on the element's centre.
    bool click(const QString &selector)
    {
        const QVariantList box =
            eval(u"(function () { var e = document.querySelector(\"%1\"); if (!e) return null;"
                 " e.scrollIntoView({block: 'center'}); var r = e.getBoundingClientRect();"
                 " return [r.left + r.width / 2, r.top + r.height / 2]; })()"_s.arg(selector))
                .toList();
        if (box.size() != 2)
            return false;
        const QPoint at = window->mapToGlobal(
            page()->mapToScene(QPointF(box[0].toDouble(), box[1].toDouble())).toPoint());
        xdotool(
            {u"mousemove"_s, QString::number(at.x()), QString::number(at.y()), u"click"_s, u"1"_s});
        return true;
    }

    /// The screen at the picture's top left, top right and bottom, as hues; kept as `name`.
    QString hues(const QString &name) const
    {
        const QImage screen = grabScreen();
        const QRect item(window->mapToGlobal(QPoint(0, 0)), window->size());
        const QString folder = qEnvironmentVariable("ZARVO_SCREENSHOT_DIR", QDir::tempPath());
        screen.copy(item).save(QDir(folder).filePath(name + u".png"_s));
        return huesAt(screen, item, {{0.15, 0.15}, {0.85, 0.15}, {0.5, 0.85}});
    }

    /// Clicks `selector` and waits for the game it starts; false when none starts.
    bool play(const QString &selector)
    {
        QSignalSpy ready(coordinator, &LaunchCoordinator::gameReady);
        QSignalSpy failed(coordinator, &LaunchCoordinator::failed);
        if (!click(selector))
            return false;
        [[maybe_unused]] const bool ended =
            QTest::qWaitFor([&] { return !ready.isEmpty() || !failed.isEmpty(); }, patience(90000));
        if (!failed.isEmpty())
            qWarning().noquote() << "launch failed:" << failed.first().value(0).toString()
                                 << failed.first().value(1).toString();
        return !ready.isEmpty();
    }

    /// Leaves the game as a player does: Escape, then the menu's last row, Quit.
    bool quitGame()
    {
        QSignalSpy ended(coordinator, &LaunchCoordinator::sessionEnded);
        xdotool({u"key"_s, u"Escape"_s});
        if (!QTest::qWaitFor([&] { return game->isPaused(); }, patience(5000)))
            return false;
        QStringList keys{u"key"_s, u"--delay"_s, u"40"_s};
        for (int row = 0; row < 16; ++row)
            keys << u"Down"_s;
        xdotool(keys << u"Return"_s);
        return ended.wait(patience(20000)) || !ended.isEmpty();
    }

    int lifecycle() const { return page() ? page()->property("lifecycleState").toInt() : -1; }

    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    WebViewController *web = nullptr;
    GameView *game = nullptr;
    LaunchCoordinator *coordinator = nullptr;
    ServerReachability *reachability = nullptr;
    RommSnapshot *snapshot = nullptr;
    OfflineRommServer *offline = nullptr;
    LocalLibrary *library = nullptr;

private:
    QVariant m_result;
    bool m_answered = false;
    int m_call = 0;
};

} // namespace

class WebLibraryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playsFromThePageThenFromItsCopyOffline();
    void playsASideloadedGameFromTheFallbackPage();
    void followsTheServerAwayAndBackWhileOpen();

private:
    QTemporaryDir m_games;
};

void WebLibraryTest::initTestCase()
{
    QDir().mkpath(m_games.filePath(u"gb"_s));
    QVERIFY(QFile::copy(gamePath(u"pattern.gbc"_s), m_games.filePath(u"gb/pattern.gbc"_s)));
}

void WebLibraryTest::playsFromThePageThenFromItsCopyOffline()
{
    RommStandIn server;
    QVERIFY(server.listen());
    QVERIFY(server.setGamesFolder(m_games.path()));
    // The cores come first: the site answers every other address with its page.
    QVERIFY(serveCores(server, {u"gambatte"_s}));
    LibrarySite::serveOn(server);
    QSettings().setValue(u"Downloads/BuildbotUrl"_s, server.url().toString());
    const qint64 id = server.roms().value(0).id;
    const QString card = u".shelf[data-rom-id='%1'] [data-zarvo-play]"_s.arg(id);

    QTemporaryDir data;
    Player player(server.url(), server.token(), data.path());
    QVERIFY(player.window && player.web && player.snapshot);
    QVERIFY(QTest::qWaitForWindowExposed(player.window));
    QTRY_VERIFY_WITH_TIMEOUT(player.web->isReady(), patience(30000));
    QVERIFY(player.waitFor(u"document.getElementById('login')"_s));

    // Signed in through the page, the shelf chunk lists the server's game; its Play starts the
    // real core, and the page freezes under the picture.
    QVERIFY(player.click(u"#login"_s));
    QVERIFY(player.waitFor(u"document.querySelector(\"%1\")"_s.arg(card)));
    QVERIFY(player.play(card));
    QVERIFY(player.library->contains(id)); // as soon as it landed, not when the session ends
    QVERIFY(player.web->isSuspended());
    QTRY_COMPARE_WITH_TIMEOUT(player.lifecycle(), 1, patience(5000));
    QTRY_COMPARE_WITH_TIMEOUT(player.hues(u"web-game-online"_s), u"rgb"_s, patience(10000));

    QVERIFY(player.quitGame());
    QTRY_VERIFY_WITH_TIMEOUT(!player.web->isSuspended(), patience(5000));
    QTRY_COMPARE_WITH_TIMEOUT(player.lifecycle(), 0, patience(5000));
    QVERIFY(player.waitFor(u"document.querySelector(\"%1\")"_s.arg(card)));
    QTRY_VERIFY_WITH_TIMEOUT(player.hues(u"web-page-back"_s) != u"rgb"_s, patience(10000));

    // The copy was taken while the page was in use: the chunk, its style sheet and its font.
    QTRY_VERIFY_WITH_TIMEOUT(player.snapshot->isUsable() && !player.snapshot->isCapturing(),
                             patience(30000));
    const QDir copy(player.snapshot->directory());
    for (const QString &file : {u"index.html"_s, u"assets/app.js"_s, u"assets/shelf-4d5e6f70.js"_s,
                                u"assets/shelf-9a8b7c6d.css"_s, u"fonts/shelf-face-0c1d2e3f.ttf"_s})
        QVERIFY2(copy.exists(file), qPrintable(file));
    QCOMPARE(player.snapshot->capturedVersion(), u"5.2.0"_s);

    // The server is upgraded, and the new copy breaks off part way: the old one stays whole.
    server.setVersion(u"5.3.0"_s);
    RommStandIn::Fault cut;
    cut.pathPrefix = u"/assets/shelf-9a8b7c6d.css"_s;
    cut.cutAfter = 8;
    server.addFault(cut);
    const QByteArray oldStyle = contentOf(copy.filePath(u"assets/shelf-9a8b7c6d.css"_s));
    QSignalSpy finished(player.snapshot, &RommSnapshot::finished);
    player.reachability->checkNow();
    QVERIFY(finished.wait(patience(30000)));
    QVERIFY(!finished.first().value(1).toString().isEmpty());
    QVERIFY(player.snapshot->isStale());
    QVERIFY(player.snapshot->isUsable());
    QCOMPARE(contentOf(copy.filePath(u"assets/shelf-9a8b7c6d.css"_s)), oldStyle);

    // The server goes away: the view moves to the copy on loopback, which loads its chunk, style
    // and font from there and lists the game in the device's cache.
    server.close();
    player.reachability->checkNow();
    const QString loopback = player.offline->url().toString();
    QTRY_VERIFY_WITH_TIMEOUT(player.web->url().toString().startsWith(loopback), patience(20000));
    QVERIFY(player.waitFor(u"location.href.indexOf('%1') === 0"_s.arg(loopback)));
    QVERIFY(player.waitFor(u"document.querySelector(\"%1\")"_s.arg(card)));
    QCOMPARE(player.eval(u"getComputedStyle(document.querySelector('.shelf')).backgroundColor"_s)
                 .toString(),
             u"rgb(40, 90, 160)"_s);
    QVERIFY(player.waitFor(u"Array.from(document.fonts).some(function (f) {"
                           " return f.family === 'ShelfFace' && f.status === 'loaded'; })"_s));

    QVERIFY(player.play(card));
    QCOMPARE(player.coordinator->romId(), id);
    QTRY_COMPARE_WITH_TIMEOUT(player.hues(u"web-game-offline"_s), u"rgb"_s, patience(10000));
    QVERIFY(player.quitGame());

    // What the offline pages asked for and the copy lacked (the browser's own icon request at
    // least) is fetched once the server is back, and the view returns to the server.
    QVERIFY(player.offline->missingAssetCount() > 0);
    QVERIFY(!copy.exists(u"favicon.ico"_s));
    QVERIFY(server.listen(server.port()));
    player.reachability->checkNow();
    QTRY_VERIFY_WITH_TIMEOUT(player.web->url().host() == server.url().host(), patience(20000));
    QTRY_VERIFY_WITH_TIMEOUT(copy.exists(u"favicon.ico"_s) && !player.snapshot->isCapturing(),
                             patience(30000));
    QCOMPARE(player.offline->missingAssetCount(), 0);
}

void WebLibraryTest::playsASideloadedGameFromTheFallbackPage()
{
    // A game of the player's own folder, and a core already on the device: no server at all.
    const PlatformHelper folders;
    const QString game = folders.getRomsDirectory() + u"/gb/Sideloaded Pattern.gbc"_s;
    QVERIFY(QDir().mkpath(QFileInfo(game).path()));
    QVERIFY(QFile::copy(gamePath(u"pattern.gbc"_s), game));
    const QString core = folders.getCoresDirectory() + u"/gambatte_libretro.so"_s;
    QVERIFY(QFileInfo::exists(core) || QFile::copy(realCorePath(u"gambatte"_s), core));

    QTemporaryDir data;
    Player player(QUrl(), QString(), data.path());
    QVERIFY(player.window && player.web && player.library);
    QVERIFY(QTest::qWaitForWindowExposed(player.window));
    qint64 id = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const RommRom &rom : player.library->roms())
                if (rom.fsName == u"Sideloaded Pattern.gbc"_s)
                    id = rom.id;
            return id != 0;
        }(),
        patience(10000));
    // The id needs all 64 bits; any narrowing on the way would start another game or none.
    QVERIFY(id < std::numeric_limits<int>::min());

    QVERIFY(player.waitFor(u"document.title === 'On this device'"_s));
    const QString item =
        u"Array.from(document.querySelectorAll('#games li')).filter(function (li) {"
        " return li.textContent.indexOf('Sideloaded Pattern') >= 0; })[0]"_s;
    QVERIFY(player.waitFor(item));
    QVERIFY(player.eval(item + u".querySelector('button').id = 'play-sideloaded'"_s).isValid());
    // The page shows the game's progress like any other's.
    auto *presenter = player.window->findChild<LaunchPresenter *>();
    QVERIFY(presenter);
    QSignalSpy posted(presenter, &LaunchPresenter::snapshotPosted);
    QVERIFY(player.play(u"#play-sideloaded"_s));
    QCOMPARE(player.coordinator->romId(), id);
    QVERIFY(std::any_of(posted.cbegin(), posted.cend(), [id](const QList<QVariant> &snapshot) {
        const QJsonObject panel = QJsonDocument::fromJson(snapshot.value(0).toString().toUtf8())
                                      .object()
                                      .value("overlay")
                                      .toObject();
        return panel.value("romId").toInteger() == id;
    }));
    QTRY_COMPARE_WITH_TIMEOUT(player.hues(u"web-game-sideloaded"_s), u"rgb"_s, patience(10000));
    QVERIFY(player.quitGame());
    QTRY_VERIFY_WITH_TIMEOUT(!player.web->isSuspended(), patience(5000));
    // What became of the save shows over the page, as in the native pages.
    const QObject *banner = player.window->findChild<QObject *>(u"banner"_s);
    QVERIFY(banner);
    QTRY_COMPARE_WITH_TIMEOUT(banner->property("text").toString(),
                              u"This game is only on this device; its save is not uploaded."_s,
                              patience(5000));
    QVERIFY(banner->property("visible").toBool());
}

void WebLibraryTest::followsTheServerAwayAndBackWhileOpen()
{
    // A game to play, and one of a system no core runs.
    QTemporaryDir games;
    QDir().mkpath(games.filePath(u"gb"_s));
    QVERIFY(QFile::copy(gamePath(u"pattern.gbc"_s), games.filePath(u"gb/pattern.gbc"_s)));
    writeFile(games.filePath(u"vectrex/Quiet Game.vec"_s), QByteArray(512, 'v'));
    RommStandIn server;
    QVERIFY(server.listen());
    QVERIFY(server.setGamesFolder(games.path()));
    QVERIFY(serveCores(server, {u"gambatte"_s}));
    LibrarySite::serveOn(server);
    server.addAsset(u"/assets/platforms/gb.svg"_s, "<svg xmlns='http://www.w3.org/2000/svg'/>");
    QSettings().setValue(u"Downloads/BuildbotUrl"_s, server.url().toString());
    qint64 id = -1;
    qint64 quiet = -1;
    for (const RommStandIn::Rom &rom : server.roms())
        (rom.fsName == u"pattern.gbc"_s ? id : quiet) = rom.id;
    const QString card = u".shelf[data-rom-id='%1'] [data-zarvo-play]"_s.arg(id);
    const auto uploads = [&server] {
        return std::ranges::count_if(server.requests(), [](const RommStandIn::Request &request) {
            return request.method == "POST" && request.path == u"/api/saves"_s;
        });
    };

    QTemporaryDir data;
    Player player(server.url(), server.token(), data.path());
    QVERIFY(player.window && player.web && player.snapshot);
    QVERIFY(QTest::qWaitForWindowExposed(player.window));
    QTRY_VERIFY_WITH_TIMEOUT(player.web->isReady(), patience(30000));
    QVERIFY(player.waitFor(u"document.getElementById('login')"_s));
    QVERIFY(player.click(u"#login"_s));
    QVERIFY(player.waitFor(u"document.querySelector(\"%1\")"_s.arg(card)));
    QTRY_VERIFY_WITH_TIMEOUT(player.snapshot->isUsable() && !player.snapshot->isCapturing(),
                             patience(30000));
    const QObject *banner = player.window->findChild<QObject *>(u"banner"_s);
    QVERIFY(banner);
    const auto shown = [banner] { return banner->property("text").toString(); };

    // What the launch has to say comes over the page, as in the native pages.
    auto *presenter = player.window->findChild<LaunchPresenter *>();
    QVERIFY(presenter && presenter->download(quiet));
    QTRY_VERIFY_WITH_TIMEOUT(shown().contains(u"no core that can run"_s), patience(20000));

    // The server goes while a game runs: the save finds nobody to take it, the player hears why,
    // and the view moves to the copy on the device with nobody asking.
    QVERIFY(player.play(card));
    // The game is on the device now: the copy keeps its system's icon for the pages offline.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFileInfo::exists(player.snapshot->directory() + u"/assets/platforms/gb.svg"_s),
        patience(20000));
    server.close();
    QVERIFY(player.quitGame());
    const QString loopback = player.offline->url().toString();
    QTRY_VERIFY_WITH_TIMEOUT(shown().contains(u"retried later"_s), patience(20000));
    QVERIFY2(shown().contains(u"Connection refused"_s), qPrintable(shown()));
    QVERIFY(!banner->property("success").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(player.web->url().toString().startsWith(loopback), patience(20000));
    QVERIFY(player.waitFor(u"location.href.indexOf('%1') === 0"_s.arg(loopback)));
    // The copy downloads as the server's pages do, through a hidden link: the game goes to the
    // player's downloads, and the page stays.
    QVERIFY(player.waitFor(
        u"document.readyState === 'complete' && document.getElementById('login')"_s));
    QSignalSpy taken(player.web, &WebViewController::downloadRequested);
    player.eval(u"var a = document.createElement('a'); a.href = '/api/roms/%1/content/pattern.gbc';"
                " document.body.appendChild(a); a.click();"_s.arg(id));
    QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 1, patience(10000));
    QCOMPARE(taken.first().value(0).toLongLong(), id);
    QVERIFY(
        player.waitFor(u"location.href.indexOf('%1') === 0 && document.contentType === 'text/html'"
                       " && !!document.getElementById('login')"_s.arg(loopback)));

    // It comes back: its page returns, and the save goes up once, told as the success it is.
    const QString onServer = u"location.href.indexOf('%1') === 0"_s.arg(server.url().toString());
    QVERIFY(server.listen(server.port()));
    QVERIFY(player.waitFor(onServer, 40000));
    QTRY_COMPARE_WITH_TIMEOUT(shown(), u"Save uploaded to RomM."_s, patience(20000));
    QVERIFY(banner->property("success").toBool());
    QCOMPARE(server.saves().size(), 1);
    QCOMPARE(uploads(), 1);

    // It goes while the player browses: the page's own load finds nobody, and the copy is shown.
    const QString libraryShown = u" && document.getElementById('login')"_s;
    QVERIFY(player.waitFor(onServer + libraryShown));
    server.close();
    player.web->reload();
    QTRY_VERIFY_WITH_TIMEOUT(player.web->url().toString().startsWith(loopback), patience(20000));
    QVERIFY(player.waitFor(u"location.href.indexOf('%1') === 0"_s.arg(loopback)));
    QVERIFY(server.listen(server.port()));
    QVERIFY(player.waitFor(onServer + libraryShown, 40000));
    QCOMPARE(uploads(), 1);

    // Behind a proxy it goes another way: the proxy answers for it with a Bad Gateway page, and
    // the copy is shown all the same; the server's page returns with the server.
    RommStandIn::Fault gateway;
    gateway.status = 502;
    server.addFault(gateway);
    player.web->reload();
    QTRY_VERIFY_WITH_TIMEOUT(player.web->url().toString().startsWith(loopback), patience(20000));
    QVERIFY(player.waitFor(u"location.href.indexOf('%1') === 0"_s.arg(loopback)));
    server.clearFaults();
    QVERIFY(player.waitFor(onServer + libraryShown, 40000));

    // The proxy drops the page's load, and the server answers again by the time the player looks:
    // the page is loaded anew, without Reload.
    RommStandIn::Fault dropped;
    dropped.hangUp = true;
    server.addFault(dropped);
    const QMetaObject::Connection back =
        connect(&server, &RommStandIn::requestReceived, &server, [&server] {
            if (server.requests().constLast().path == u"/api/heartbeat"_s)
                server.clearFaults();
        });
    QVERIFY(player.eval(u"window.earlierDocument = true"_s).toBool());
    player.web->reload();
    QVERIFY(player.waitFor(onServer + libraryShown + u" && !window.earlierDocument"_s));
    disconnect(back);
}

int main(int argc, char **argv)
{
    // Every folder of the player lies in a home of this run.
    const QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(u"data"_s)));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(u"cache"_s)));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s)));
    // Colour correction would blur the pure colours the picture is made of.
    qputenv("ZARVO_CORE_OPTIONS", "gambatte_gbc_color_correction=disabled");
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"ZarvoTest"_s);
    QCoreApplication::setApplicationName(u"WebLibrary"_s);
    WebLibraryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WebLibraryTest.moc"
