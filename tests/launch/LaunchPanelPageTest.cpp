// The presenter with the real page: the overlay script draws its snapshots in the browser engine,
// acknowledges them, and the user's real clicks come back as the presenter's actions.

#include "PageHarness.h"
#include "PresentedDevice.h"

#include <QGuiApplication>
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
    void failedPanelIsRetriedAndClosedFromThePage();
};

void LaunchPanelPageTest::failedPanelIsRetriedAndClosedFromThePage()
{
    QCoreApplication::setOrganizationName(u"ZarvoTest"_s);
    QCoreApplication::setApplicationName(u"LaunchPanelPage"_s);
    RommStandIn server;
    QVERIFY(server.listen());
    QTemporaryDir games;
    QDir().mkpath(games.filePath(u"gb"_s));
    QVERIFY(QFile::copy(gamePath(u"pattern.gbc"_s), games.filePath(u"gb/pattern.gbc"_s)));
    QVERIFY(server.setGamesFolder(games.path()));
    QSettings().setValue(u"Downloads/BuildbotUrl"_s, server.url().toString());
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
    QVERIFY(!unavailable.wait(1500));
    QVERIFY(device.presenter.overlayAvailable());

    page.clickElement(u"#zarvo-overlay button[data-action='dismiss']"_s);
    QTRY_VERIFY_WITH_TIMEOUT(device.last().value("overlay").isNull(), 10000);
    QVERIFY(page.waitFor(u"!document.getElementById('zarvo-overlay')"_s));
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::Idle);
    QCOMPARE(unavailable.size(), 0);
}

int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    LaunchPanelPageTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "LaunchPanelPageTest.moc"
