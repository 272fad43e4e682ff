// The presenter with the real page: the overlay script draws its snapshots in the browser engine,
// acknowledges them, and the user's real clicks come back as the presenter's actions.

#include "PageHarness.h"
#include "PresentedDevice.h"

#include "romm/offline/OfflineRommServer.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

class LaunchPanelPageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void failedPanelIsRetriedAndClosedFromThePage();
    void failuresLeftByAGoneCoordinatorCloseFromThePage();
    void offlinePanelShowsTheCoverFromLoopback();

private:
    QTemporaryDir m_games;
    std::unique_ptr<RommStandIn> m_server;
};

void LaunchPanelPageTest::initTestCase()
{
    QCoreApplication::setOrganizationName(u"ZarvoTest"_s);
    QCoreApplication::setApplicationName(u"LaunchPanelPage"_s);
    QDir().mkpath(m_games.filePath(u"gb"_s));
    QVERIFY(QFile::copy(gamePath(u"pattern.gbc"_s), m_games.filePath(u"gb/pattern.gbc"_s)));
}

void LaunchPanelPageTest::init()
{
    m_server = std::make_unique<RommStandIn>();
    QVERIFY(m_server->listen());
    QVERIFY(m_server->setGamesFolder(m_games.path()));
    QSettings().setValue(u"Downloads/BuildbotUrl"_s, m_server->url().toString());
}

void LaunchPanelPageTest::failedPanelIsRetriedAndClosedFromThePage()
{
    RommStandIn &server = *m_server;
    const qint64 id = server.roms().value(0).id;

    Device device(server);
    QVERIFY(QTest::qWaitForWindowExposed(device.window));
    // A core on the device that is no library: every run of this game fails after its look-up.
    QVERIFY(QDir().mkpath(device.home.filePath(u"cores"_s)));
    writeFile(device.home.filePath(u"cores/gambatte_libretro.so"_s), "not a library");

    PageHarness page;
    QVERIFY(page.open(page.site.url()));
    QSignalSpy overlayReady(&page.controller, &WebViewController::overlayReady);
    device.presenter.setWebView(&page.controller);
    QSignalSpy unavailable(&device.presenter, &LaunchPresenter::overlayUnavailable);
    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);

    QVERIFY(device.presenter.play(id));
    QVERIFY(failed.wait(60000));
    QVERIFY(
        page.waitFor(u"document.querySelector(\"#zarvo-overlay button[data-action='retry']\")"_s));
    QVERIFY(device.presenter.overlayAvailable());

    // "Try again" starts a new run: the page draws it as a new panel and acknowledges it, so the
    // host is not told that the page cannot draw.
    page.clickElement(u"#zarvo-overlay button[data-action='retry']"_s);
    QVERIFY(failed.wait(60000));
    QVERIFY(
        page.waitFor(u"document.querySelector(\"#zarvo-overlay button[data-action='retry']\")"_s));
    // The page answers well within the presenter's deadline on a device; under an emulated CPU
    // the browser can miss it, and only its late answer is checked below.
    const bool missed = unavailable.wait(1500);
    QVERIFY(!missed || Test::underEmulator());
    QVERIFY(device.presenter.overlayAvailable());

    page.clickElement(u"#zarvo-overlay button[data-action='dismiss']"_s);
    QTRY_VERIFY_WITH_TIMEOUT(device.last().value("overlay").isNull(), 10000);
    QVERIFY(page.waitFor(u"!document.getElementById('zarvo-overlay')"_s));
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::Idle);
    if (!Test::underEmulator())
        QCOMPARE(unavailable.size(), 0);
}

// The host destroys the coordinator while a game is being looked up, with a failed download's
// toast on screen: nothing can try either again, and both close from the page.
void LaunchPanelPageTest::failuresLeftByAGoneCoordinatorCloseFromThePage()
{
    RommStandIn &server = *m_server;
    const qint64 id = server.roms().value(0).id;
    const qint64 missing = id + 4242; // no such game on the server
    Device device(server);
    QVERIFY(QTest::qWaitForWindowExposed(device.window));
    PageHarness page;
    QVERIFY(page.open(page.site.url()));
    // A snapshot posted before the page is drawn is not seen until the next one.
    QVERIFY(page.waitFor(u"document.getElementById('play-link')"_s));
    device.presenter.setWebView(&page.controller);
    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);

    const QString toast = u"[data-zarvo-toast='%1']"_s.arg(missing);
    QVERIFY(device.presenter.download(missing));
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 60000);
    QVERIFY(
        page.waitFor(u"document.querySelector(\"%1 button[data-action='retry']\")"_s.arg(toast)));
    server.addFault({.pathPrefix = u"/api/roms/%1"_s.arg(id), .delayMs = 5000});
    QVERIFY(device.presenter.play(id));
    QVERIFY(page.waitFor(u"document.querySelector('#zarvo-overlay')"_s));

    std::destroy_at(&device.coordinator);
    const auto rebuild = qScopeGuard([&] { std::construct_at(&device.coordinator); });
    QVERIFY(page.waitFor(
        u"document.querySelector(\"#zarvo-overlay button[data-action='dismiss']\")"
        " && !document.querySelector(\"#zarvo-overlay button[data-action='retry']\")"
        " && !document.querySelector(\"%1 button[data-action='retry']\")"_s.arg(toast)));

    // The panel covers the page, its toasts included, until it closes.
    page.clickElement(u"#zarvo-overlay button[data-action='dismiss']"_s);
    QVERIFY(page.waitFor(u"!document.getElementById('zarvo-overlay')"_s));
    QVERIFY(device.last().value("overlay").isNull());
    page.clickElement(toast + u" button[data-action='dismiss']"_s);
    QVERIFY(page.waitFor(u"!document.querySelector(\"%1\")"_s.arg(toast)));
    QVERIFY(device.toastList().isEmpty());
}

void LaunchPanelPageTest::offlinePanelShowsTheCoverFromLoopback()
{
    RommStandIn &server = *m_server;
    QVERIFY(serveCores(server, {u"gambatte"_s}));
    const qint64 id = server.roms().value(0).id;
    const QString coverPath = u"/assets/romm/resources/roms/%1/cover/big.png"_s.arg(id);
    QImage picture(6, 8, QImage::Format_RGB32);
    picture.fill(0xff20c040);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    picture.save(&png, "PNG");
    server.addAsset(coverPath, png.data());
    server.rom(id)->coverLarge = coverPath;

    // The game and its cover come to the device while the server is there.
    Device device(server);
    QVERIFY(QTest::qWaitForWindowExposed(device.window));
    QSignalSpy prefetched(&device.coordinator, &LaunchCoordinator::prefetchFinished);
    QVERIFY(device.presenter.download(id));
    QVERIFY(prefetched.wait(60000));
    QTRY_VERIFY([&] {
        device.library.rescan(); // the cover follows the game
        return QFileInfo(device.library.romFor(id).coverPathLarge).isFile();
    }());

    // Then it goes away: the page is the stored copy's, from loopback. A core that will not load
    // keeps the panel on screen.
    server.close();
    device.reachability.checkNow();
    QTRY_VERIFY_WITH_TIMEOUT(device.reachability.isChecked() && !device.reachability.isOnline(),
                             10000);
    const QString core = device.home.filePath(u"cores/gambatte_libretro.so"_s);
    QVERIFY(QFile::remove(core));
    writeFile(core, "not a library");
    OfflineRommServer offline;
    offline.setLibrary(&device.library);
    QVERIFY(offline.start());
    PageHarness page;
    QVERIFY(page.open(offline.url()));
    device.presenter.setWebView(&page.controller);
    device.presenter.setLocalServer(offline.url());
    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
    QVERIFY(device.presenter.play(id));
    QVERIFY(failed.wait(60000));

    // The panel's picture is an address of the page's own server, which has the cover.
    const QString address = device.panel().value("cover").toString();
    QCOMPARE(address, u"/zarvo-cover/%1"_s.arg(id));
    QVERIFY(page.waitFor(
        u"document.querySelector('#zarvo-overlay .zarvo-art').style.backgroundImage.indexOf('%1') >= 0"_s
            .arg(address)));
    QVERIFY(
        page.eval(u"(function () { var i = new Image(); i.onload = function () {"
                  " window.zarvoCoverWidth = i.naturalWidth; }; i.src = '%1'; return 1; })()"_s.arg(
                      address))
            .isValid());
    QVERIFY(page.waitFor(u"window.zarvoCoverWidth === 6"_s));
}

int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    LaunchPanelPageTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "LaunchPanelPageTest.moc"
