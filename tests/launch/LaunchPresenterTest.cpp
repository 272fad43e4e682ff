// The presenter on the real pipeline: a stand-in RomM server serving our own game and Debian's
// real gambatte, a real window, and the snapshots the page would be given.

#include "PresentedDevice.h"
#include "launch/LaunchJob.h"
#include "support/EverySignal.h"
#include "webview/WebViewController.h"

#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

QStringList strings(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list << item.toString();
    return list;
}

/// Plays `id` while no page draws the panel: the host hears so at once, and the game still comes.
void playWithoutAPanel(Device &device, qint64 id)
{
    QSignalSpy unavailable(&device.presenter, &LaunchPresenter::overlayUnavailable);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QVERIFY(device.presenter.play(id));
    QVERIFY(unavailable.wait(3000));
    QCOMPARE(unavailable.first().first().toLongLong(), id);
    QVERIFY(!device.presenter.overlayAvailable());
    QVERIFY(ready.wait(60000));
}

} // namespace

class LaunchPresenterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void refusesNegativeIdsAndMissingCoordinator();
    void failureInsideTheCallStaysOnThePanel();
    void playShowsEachStepAndEndsWhenTheGameRuns();
    void aPageThatNeverDrawsThePanelIsReported_data();
    void aPageThatNeverDrawsThePanelIsReported();
    void downloadWaitsBehindARunningGame();
    void followsOnlyItsOwnRunsAndPlaysOnDeviceGames();
    void closesThePanelWhenTheHostEndsTheRun_data();
    void closesThePanelWhenTheHostEndsTheRun();
    void saveCheckIsNotCancelledByAStaleButtonButResetByTheHost();
    void aStalledSaveCheckHasAWayOut_data();
    void aStalledSaveCheckHasAWayOut();
    void coreChoiceTakesOnlyAnOfferedCoreForTheFailedGame();
    void saveQuestionTakesOnlyItsOwnAnswersAndGoesWithAFailure();
    void aDownloadDismissedWhenSignInIsAskedForLeavesTheNextOneFollowed();
    void demonstrationDrawsEveryViewWithoutACoordinator();
    void aPartnerGoneMidRunLeavesThePresenterWorking_data();
    void aPartnerGoneMidRunLeavesThePresenterWorking();
    void aHostMayDeleteFromASnapshot_data();
    void aHostMayDeleteFromASnapshot();
    void aHostMayDeleteThePresenterFromEachOfItsReports();

private:
    qint64 romId(const QString &fsName) const
    {
        for (const RommStandIn::Rom &rom : m_server->roms()) {
            if (rom.fsName == fsName)
                return rom.id;
        }
        return -1;
    }

    std::unique_ptr<RommStandIn> m_server;
    QTemporaryDir m_games;
};

void LaunchPresenterTest::initTestCase()
{
    QCoreApplication::setOrganizationName(u"ZarvoTest"_s);
    QCoreApplication::setApplicationName(u"LaunchPresenter"_s);
    m_server = std::make_unique<RommStandIn>();
    QVERIFY(m_server->listen());
    QDir().mkpath(m_games.filePath(u"gb"_s));
    QVERIFY(QFile::copy(gamePath(u"pattern.gbc"_s), m_games.filePath(u"gb/pattern.gbc"_s)));
    QVERIFY(QFile::copy(gamePath(u"pattern.gbc"_s), m_games.filePath(u"gb/second.gbc"_s)));
    QVERIFY(m_server->setGamesFolder(m_games.path()));
    QCOMPARE(m_server->roms().size(), 2);
    QVERIFY(serveCores(*m_server, {u"gambatte"_s, u"mgba"_s}));
}

void LaunchPresenterTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(u"Downloads/BuildbotUrl"_s, m_server->url().toString());
    m_server->clearFaults();
}

void LaunchPresenterTest::refusesNegativeIdsAndMissingCoordinator()
{
    LaunchPresenter alone;
    QSignalSpy posted(&alone, &LaunchPresenter::snapshotPosted);
    QVERIFY(!alone.play(3));
    QVERIFY(!alone.download(3));

    LaunchCoordinator coordinator;
    alone.setCoordinator(&coordinator);
    // -1 is no game; on-device games (-2 and below) are on the device already.
    QVERIFY(!alone.play(-1));
    QVERIFY(!alone.download(-7));
    QCOMPARE(posted.size(), 0);
    QCOMPARE(coordinator.state(), LaunchCoordinator::Idle);
}

void LaunchPresenterTest::failureInsideTheCallStaysOnThePanel()
{
    // Without its components the coordinator fails inside launch() and prefetch().
    LaunchCoordinator coordinator;
    LaunchPresenter presenter;
    presenter.setCoordinator(&coordinator);
    QSignalSpy unavailable(&presenter, &LaunchPresenter::overlayUnavailable);
    // Ids reach 2^48 and must come back exactly.
    const qint64 big = (qint64(1) << 48) + 5;
    QJsonObject last;
    connect(&presenter, &LaunchPresenter::snapshotPosted, this,
            [&](const QString &json) { last = QJsonDocument::fromJson(json.toUtf8()).object(); });

    QVERIFY(!presenter.play(big));
    const QJsonObject panel = last.value("overlay").toObject();
    QCOMPARE(panel.value("romId").toInteger(), big);
    QCOMPARE(panel.value("error").toObject().value("title").toString(),
             u"Launcher not configured"_s);
    QCOMPARE(strings(panel.value("actions")), (QStringList{"retry", "dismiss"}));
    QVERIFY(panel.value("saveChoice").isNull());

    // The failed panel leaves only by the user's hand; a download waits behind it, and its own
    // failure inside prefetch() becomes a toast.
    QVERIFY(presenter.download(6));
    QCOMPARE(last.value("overlay").toObject().value("romId").toInteger(), big);
    QCOMPARE(last.value("toasts").toArray().at(0).toObject().value("state").toString(),
             u"Queued"_s);
    presenter.handleAction(u"dismiss"_s, big, {});
    const QJsonArray toasts = last.value("toasts").toArray();
    QCOMPARE(toasts.size(), 1);
    QCOMPARE(toasts.at(0).toObject().value("kind").toString(), u"download"_s);
    QCOMPARE(strings(toasts.at(0).toObject().value("actions")), (QStringList{"retry", "dismiss"}));
    QVERIFY(last.value("overlay").isNull());
    QCOMPARE(presenter.toasts().size(), 1);
    QCOMPARE(presenter.toasts().first().toMap().value("romId").toLongLong(), 6);
    QVERIFY(!unavailable.wait(1500));
}

void LaunchPresenterTest::playShowsEachStepAndEndsWhenTheGameRuns()
{
    Device device(*m_server);
    QVERIFY(QTest::qWaitForWindowExposed(device.window));
    qputenv("ZARVO_DISABLE_WEBVIEW", "1");
    WebViewController page;
    qunsetenv("ZARVO_DISABLE_WEBVIEW");
    device.presenter.setWebView(&page);
    QSignalSpy unavailable(&device.presenter, &LaunchPresenter::overlayUnavailable);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    const qint64 id = romId(u"pattern.gbc"_s);

    QVERIFY(device.presenter.play(id));
    const QJsonObject first = device.snapshots.first();
    QCOMPARE(first.value("seq").toInt(), 1);
    const QJsonObject panel = first.value("overlay").toObject();
    QCOMPARE(panel.value("kind").toString(), u"play"_s);
    QCOMPARE(panel.value("state").toString(), u"ResolvingRom"_s);
    QCOMPARE(panel.value("status").toString(), u"Looking up the game"_s);
    QCOMPARE(panel.value("name").toString(), u"Loading…"_s);
    QCOMPARE(strings(panel.value("actions")), QStringList{"cancel"});

    // The page draws the panel and says so: no complaint follows.
    page.handleBridgeMessage(u"{\"type\":\"overlay-ack\",\"seq\":1,\"romId\":%1}"_s.arg(id));
    QVERIFY(device.presenter.overlayAvailable());
    QVERIFY(ready.wait(60000));
    QVERIFY(device.last().value("overlay").isNull());
    QCOMPARE(unavailable.size(), 0);

    QStringList states;
    int seq = 0;
    for (const QJsonObject &snapshot : std::as_const(device.snapshots)) {
        QCOMPARE(snapshot.value("seq").toInt(), ++seq);
        const QString state = snapshot.value("overlay").toObject().value("state").toString();
        if (!state.isEmpty() && !states.contains(state))
            states << state;
    }
    QVERIFY2(states.contains(u"DownloadingRom"_s), qPrintable(states.join(u',')));
    QVERIFY(states.contains(u"SyncingSave"_s));
    device.coordinator.endSession();

    // A page that never answers makes the host show progress its own way.
    m_server->addFault({.pathPrefix = u"/api/saves"_s, .method = "GET", .delayMs = 2500});
    playWithoutAPanel(device, id);
    if (QTest::currentTestFailed())
        return;
    device.coordinator.endSession();
}

void LaunchPresenterTest::aPageThatNeverDrawsThePanelIsReported_data()
{
    QTest::addColumn<bool>("onDevice"); // else the game is the server's
    QTest::newRow("game on the server") << false;
    QTest::newRow("game kept only on the device") << true;
}

// No page acknowledges the panel while the core is still on its way, for any kind of game.
void LaunchPresenterTest::aPageThatNeverDrawsThePanelIsReported()
{
    QFETCH(bool, onDevice);
    Device device(*m_server);
    QVERIFY(QTest::qWaitForWindowExposed(device.window));
    qint64 id = romId(u"pattern.gbc"_s);
    if (onDevice) {
        writeFile(device.home.filePath(u"games/gb/Pocket.gbc"_s),
                  contentOf(gamePath(u"pattern.gbc"_s)));
        device.library.rescan();
        for (const RommRom &rom : device.library.roms())
            id = rom.fsName == u"Pocket.gbc"_s ? rom.id : id;
        QVERIFY(id <= -2);
    }
    m_server->addFault({.pathPrefix = u"/nightly/"_s, .delayMs = 2500});
    playWithoutAPanel(device, id);
    if (QTest::currentTestFailed())
        return;
    device.coordinator.endSession();
}

void LaunchPresenterTest::downloadWaitsBehindARunningGame()
{
    Device device(*m_server);
    QVERIFY(QTest::qWaitForWindowExposed(device.window));
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QSignalSpy finished(&device.coordinator, &LaunchCoordinator::prefetchFinished);
    const qint64 game = romId(u"pattern.gbc"_s);
    const qint64 other = romId(u"second.gbc"_s);

    // A play interrupts the download of another game, which goes back to the front of the
    // queue; the game then runs, and the download must still be waiting.
    QVERIFY(device.presenter.download(other));
    QCOMPARE(device.toastList().at(0).toObject().value("romId").toInteger(), other);
    QVERIFY(device.presenter.play(game));
    QCOMPARE(device.panel().value("romId").toInteger(), game);
    QVERIFY(!device.presenter.download(other));
    QVERIFY(ready.wait(60000));
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::Running);
    QCOMPARE(device.toastList().size(), 1);
    QCOMPARE(device.toastList().at(0).toObject().value("kind").toString(), u"download"_s);
    QCOMPARE(device.toastList().at(0).toObject().value("romId").toInteger(), other);
    QVERIFY(finished.isEmpty());

    device.coordinator.endSession();
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toLongLong(), other);
    const QJsonObject toast = device.toastList().at(0).toObject();
    QCOMPARE(toast.value("state").toString(), u"Done"_s);
    QCOMPARE(toast.value("status").toString(), u"Added to your library"_s);
    QCOMPARE(strings(toast.value("actions")), (QStringList{"play", "dismiss"}));
    QVERIFY(device.cache.contains(other));

    // Finished toasts go by themselves after about six seconds.
    QTRY_VERIFY_WITH_TIMEOUT(device.toastList().isEmpty(), 8000);
}

void LaunchPresenterTest::followsOnlyItsOwnRunsAndPlaysOnDeviceGames()
{
    Device device(*m_server);
    QVERIFY(QTest::qWaitForWindowExposed(device.window));
    writeFile(device.home.filePath(u"games/gb/Pocket.gbc"_s),
              contentOf(gamePath(u"pattern.gbc"_s)));
    device.library.rescan();
    qint64 local = -1;
    for (const RommRom &rom : device.library.roms())
        local = rom.fsName == u"Pocket.gbc"_s ? rom.id : local;
    QVERIFY(local <= -2);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
    QSignalSpy finished(&device.coordinator, &LaunchCoordinator::prefetchFinished);
    const qint64 game = romId(u"pattern.gbc"_s);
    const qint64 other = romId(u"second.gbc"_s);
    device.cache.evict(other);

    // A game found only on the device shows its panel like any other, and its failure too; a
    // core that will not load (placed before any run, so none of it is loaded yet) fails it.
    writeFile(device.home.filePath(u"cores/gambatte_libretro.so"_s), "not a library");
    QVERIFY(device.presenter.play(local));
    QCOMPARE(device.panel().value("romId").toInteger(), local);
    QCOMPARE(device.panel().value("kind").toString(), u"play"_s);
    QVERIFY(failed.wait(60000));
    QCOMPARE(device.panel().value("romId").toInteger(), local);
    QVERIFY(device.panel().value("error").isObject());
    QVERIFY(strings(device.panel().value("actions")).contains(u"choose-core"_s));
    // Another core can be chosen for it, though its id is negative.
    device.presenter.handleAction(u"choose-core"_s, local, u"mgba"_s);
    QVERIFY(device.panel().value("error").isNull());
    QCOMPARE(device.panel().value("romId").toInteger(), local);
    QVERIFY(ready.wait(60000));
    QCOMPARE(device.coordinator.resolvedCore(), u"mgba"_s);
    QVERIFY(device.last().value("overlay").isNull());
    device.coordinator.endSession();

    // The host's own pages start a game while the page's download runs: the download's toast
    // takes nothing of that run, neither its progress nor its end, and waits its turn again.
    QVERIFY(device.presenter.download(other));
    QVERIFY(device.coordinator.launch(game));
    const qsizetype launched = device.snapshots.size();
    QVERIFY(ready.wait(60000));
    QVERIFY(finished.isEmpty());
    for (qsizetype i = launched - 1; i < device.snapshots.size(); ++i) {
        const QJsonObject snapshot = device.snapshots.at(i);
        QVERIFY(snapshot.value("overlay").isNull());
        QCOMPARE(snapshot.value("toasts").toArray().size(), 1);
        const QJsonObject toast = snapshot.value("toasts").toArray().at(0).toObject();
        QCOMPARE(toast.value("romId").toInteger(), other);
        QCOMPARE(toast.value("state").toString(), u"Queued"_s);
    }
    device.coordinator.endSession();
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toLongLong(), other);
    QCOMPARE(device.toastList().at(0).toObject().value("status").toString(),
             u"Added to your library"_s);
}

void LaunchPresenterTest::closesThePanelWhenTheHostEndsTheRun_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancel while looking up") << u"/api/roms/"_s << true;
    QTest::newRow("reset while checking saves") << u"/api/saves"_s << false;
}

void LaunchPresenterTest::closesThePanelWhenTheHostEndsTheRun()
{
    QFETCH(QString, path);
    QFETCH(bool, cancel);
    Device device(*m_server);
    QVERIFY(QTest::qWaitForWindowExposed(device.window));
    m_server->addFault({.pathPrefix = path, .method = "GET", .delayMs = 4000});
    const qint64 id = romId(u"pattern.gbc"_s);
    const auto stage = cancel ? LaunchCoordinator::ResolvingRom : LaunchCoordinator::SyncingSave;

    QVERIFY(device.presenter.play(id));
    QTRY_COMPARE_WITH_TIMEOUT(device.coordinator.state(), stage, 60000);
    QCOMPARE(device.panel().value("romId").toInteger(), id);
    if (cancel)
        device.coordinator.cancel();
    else
        device.coordinator.reset();
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::Idle);
    QTRY_VERIFY(device.last().value("overlay").isNull());
    // The presenter is free for the next game.
    m_server->clearFaults();
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QVERIFY(device.presenter.play(id));
    QVERIFY(ready.wait(60000));
    device.coordinator.endSession();
}

void LaunchPresenterTest::saveCheckIsNotCancelledByAStaleButtonButResetByTheHost()
{
    Device device(*m_server);
    QVERIFY(QTest::qWaitForWindowExposed(device.window));
    m_server->addFault({.pathPrefix = u"/api/saves"_s, .method = "GET", .delayMs = 4000});
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    const qint64 id = romId(u"pattern.gbc"_s);

    QVERIFY(device.presenter.play(id));
    QTRY_COMPARE_WITH_TIMEOUT(device.coordinator.state(), LaunchCoordinator::SyncingSave, 60000);
    QTRY_COMPARE(device.panel().value("state").toString(), u"SyncingSave"_s);
    QCOMPARE(strings(device.panel().value("actions")), (QStringList{"keep-local-save", "cancel"}));

    // A button the job does not offer (a stale panel's answer to no question) changes nothing.
    device.presenter.handleAction(u"use-cloud-save"_s, id, {});
    QCOMPARE(device.panel().value("romId").toInteger(), id);
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::SyncingSave);

    // The host's own cancel ends the run: no game starts behind a closed panel.
    device.presenter.cancelJob(id);
    QVERIFY(device.last().value("overlay").isNull());
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::Idle);
    QVERIFY(!ready.wait(5000));
    QCOMPARE(device.coordinator.state(), LaunchCoordinator::Idle);
}

void LaunchPresenterTest::aStalledSaveCheckHasAWayOut_data()
{
    QTest::addColumn<QString>("action"); ///< what the player presses; empty for nothing
    QTest::addColumn<bool>("starts");
    QTest::newRow("going on with the device's save") << u"keep-local-save"_s << true;
    QTest::newRow("cancelling") << u"cancel"_s << false;
    QTest::newRow("waiting for the link to give up") << QString() << true;
}

void LaunchPresenterTest::aStalledSaveCheckHasAWayOut()
{
    QFETCH(QString, action);
    QFETCH(bool, starts);
    Device device(*m_server);
    QVERIFY(QTest::qWaitForWindowExposed(device.window));
    m_server->addFault({.pathPrefix = u"/api/saves"_s, .method = "GET", .delayMs = 600'000});
    if (action.isEmpty())
        device.client.setTransferTimeout(500);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    const qint64 id = romId(u"pattern.gbc"_s);

    QVERIFY(device.presenter.play(id));
    QTRY_COMPARE_WITH_TIMEOUT(device.panel().value("state").toString(), u"SyncingSave"_s, 60000);
    QCOMPARE(strings(device.panel().value("actions")), (QStringList{"keep-local-save", "cancel"}));
    if (!action.isEmpty())
        device.presenter.handleAction(action, id, {});
    if (starts) {
        QVERIFY(ready.wait(60000) || !ready.isEmpty());
        device.coordinator.endSession();
    } else {
        QVERIFY(device.last().value("overlay").isNull());
        QCOMPARE(device.coordinator.state(), LaunchCoordinator::Idle);
    }
}

void LaunchPresenterTest::coreChoiceTakesOnlyAnOfferedCoreForTheFailedGame()
{
    Device device(*m_server);
    QVERIFY(QTest::qWaitForWindowExposed(device.window));
    // A core on the device that is no library: it fails to load, and other cores are offered.
    QVERIFY(QDir().mkpath(device.home.filePath(u"cores"_s)));
    writeFile(device.home.filePath(u"cores/gambatte_libretro.so"_s), "not a library");
    QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    const qint64 id = romId(u"pattern.gbc"_s);
    const qint64 other = romId(u"second.gbc"_s);

    QVERIFY(device.presenter.play(id));
    QVERIFY(failed.wait(60000));
    const QJsonObject error = device.panel().value("error").toObject();
    QVERIFY2(!error.isEmpty(), qPrintable(QJsonDocument(device.panel()).toJson()));
    const QStringList cores = strings(error.value("cores"));
    QVERIFY2(cores.contains(u"mgba"_s), qPrintable(cores.join(u',')));
    QCOMPARE(strings(device.panel().value("actions")).first(), u"choose-core"_s);

    const qsizetype before = device.snapshots.size();
    for (const auto &[game, core] : {std::pair{id, u"../../evil"_s}, std::pair{id, u"nosuchcore"_s},
                                     std::pair{other, u"mgba"_s}, std::pair{id, QString()}}) {
        device.presenter.handleAction(u"choose-core"_s, game, core);
        QCOMPARE(device.coordinator.state(), LaunchCoordinator::Failed);
    }
    QCOMPARE(device.snapshots.size(), before);
    QCOMPARE(device.panel().value("error").toObject(), error);

    device.presenter.handleAction(u"choose-core"_s, id, u"mgba"_s);
    QVERIFY(device.panel().value("error").isNull());
    QCOMPARE(device.panel().value("romId").toInteger(), id);
    QVERIFY(ready.wait(60000));
    QCOMPARE(device.coordinator.resolvedCore(), u"mgba"_s);
    device.coordinator.endSession();
}

void LaunchPresenterTest::saveQuestionTakesOnlyItsOwnAnswersAndGoesWithAFailure()
{
    const qint64 id = romId(u"pattern.gbc"_s);
    {
        Device first(*m_server);
        QVERIFY(QTest::qWaitForWindowExposed(first.window));
        QSignalSpy ready(&first.coordinator, &LaunchCoordinator::gameReady);
        QVERIFY(first.presenter.play(id));
        QVERIFY(ready.wait(60000));
        first.coordinator.endSession();
        // The server holds a save of the game (this run's, or an identical one of an earlier run).
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(m_server->saves().cbegin(), m_server->saves().cend(),
                                             [id](const auto &save) { return save.romId == id; }),
                                 10000);
    }

    // Another device holds a save of its own for the game, and a core that will not load.
    Device second(*m_server);
    QVERIFY(QTest::qWaitForWindowExposed(second.window));
    const QString savePath = PlatformHelper().getSavesDirectory() + u"/gb/pattern.srm"_s;
    QVERIFY(QDir().mkpath(QFileInfo(savePath).absolutePath()));
    writeFile(savePath, QByteArray(8192, '\x5a'));
    QVERIFY(QDir().mkpath(second.home.filePath(u"cores"_s)));
    writeFile(second.home.filePath(u"cores/gambatte_libretro.so"_s), "not a library");
    QSignalSpy failed(&second.coordinator, &LaunchCoordinator::failed);

    QVERIFY(second.presenter.play(id));
    QTRY_VERIFY_WITH_TIMEOUT(second.panel().value("saveChoice").isObject(), 60000);
    const QJsonObject asking = second.panel();
    QCOMPARE(asking.value("status").toString(), u"Two saves, one game"_s);
    QVERIFY(asking.value("error").isNull());
    QVERIFY(!asking.value("saveChoice").toObject().value("remote").toString().isEmpty());
    QVERIFY(!asking.value("saveChoice").toObject().value("local").toString().isEmpty());
    QCOMPARE(strings(asking.value("actions")), (QStringList{"keep-local-save", "use-cloud-save"}));

    // Escape on the panel asks to cancel, which the question does not offer: it stays.
    second.presenter.handleAction(u"cancel"_s, id, {});
    QVERIFY(second.panel().value("saveChoice").isObject());

    // Unanswered, the run goes on with the device's save and fails at the core: the failure
    // replaces the question rather than offering its answers.
    QVERIFY(failed.wait(40000));
    const QJsonObject failure = second.panel();
    QVERIFY(failure.value("saveChoice").isNull());
    QVERIFY(failure.value("error").isObject());
    QVERIFY(!strings(failure.value("actions")).contains(u"keep-local-save"_s));
    QCOMPARE(contentOf(savePath), QByteArray(8192, '\x5a'));
}

// A host that opens its sign-in page for a failed download may dismiss the download there; the
// next one in the queue starts, and is the one the toasts follow.
void LaunchPresenterTest::aDownloadDismissedWhenSignInIsAskedForLeavesTheNextOneFollowed()
{
    Device device(*m_server);
    const qint64 first = romId(u"pattern.gbc"_s);
    const qint64 second = romId(u"second.gbc"_s);
    m_server->addFault({.pathPrefix = u"/api/roms/%1"_s.arg(first), .status = 403, .times = 1});
    int asked = 0;
    connect(&device.presenter, &LaunchPresenter::signInRequested, this, [&] {
        ++asked;
        device.presenter.handleAction(u"dismiss"_s, first, {});
    });
    QSignalSpy finished(&device.coordinator, &LaunchCoordinator::prefetchFinished);
    QVERIFY(device.presenter.download(first));
    QVERIFY(device.presenter.download(second));
    QVERIFY(finished.wait(60000));
    QCOMPARE(asked, 1);
    QCOMPARE(finished.first().first().toLongLong(), second);
    const QJsonArray toasts = device.toastList();
    QCOMPARE(toasts.size(), 1);
    QCOMPARE(toasts.at(0).toObject().value("romId").toInteger(), second);
    QCOMPARE(toasts.at(0).toObject().value("state").toString(), u"Done"_s);
}

void LaunchPresenterTest::demonstrationDrawsEveryViewWithoutACoordinator()
{
    // One demonstration runs to its end; the other is dismissed before its download toast.
    LaunchPresenter full;
    LaunchPresenter dismissed;
    QList<QJsonObject> seen;
    QList<QJsonObject> afterDismissal;
    connect(&full, &LaunchPresenter::snapshotPosted, this,
            [&](const QString &json) { seen << QJsonDocument::fromJson(json.toUtf8()).object(); });
    bool dismissedYet = false;
    connect(&dismissed, &LaunchPresenter::snapshotPosted, this, [&](const QString &json) {
        const QJsonObject snapshot = QJsonDocument::fromJson(json.toUtf8()).object();
        if (dismissedYet) {
            afterDismissal << snapshot;
        } else if (snapshot.value("overlay").toObject().value("state") == u"DownloadingCore"_s) {
            dismissedYet = true;
            dismissed.dismissOverlay();
        }
    });
    full.runOverlayDemo();
    dismissed.runOverlayDemo();

    QTRY_VERIFY_WITH_TIMEOUT(
        !seen.isEmpty() && !seen.last().value("overlay").toObject().value("error").isNull(), 15000);
    QMap<QString, QJsonObject> byState;
    for (const QJsonObject &snapshot : std::as_const(seen)) {
        const QJsonObject panel = snapshot.value("overlay").toObject();
        if (!byState.contains(panel.value("state").toString()))
            byState.insert(panel.value("state").toString(), snapshot);
    }
    const QJsonObject downloading = byState.value(u"DownloadingRom"_s).value("overlay").toObject();
    QCOMPARE(downloading.value("receivedText").toString(), formatBytes(240000000));
    QCOMPARE(downloading.value("totalText").toString(), formatBytes(1200000000));
    QCOMPARE(downloading.value("rateText").toString(), u"8.4 MB/s"_s);
    QCOMPARE(downloading.value("etaText").toString(), u"51s"_s);
    QCOMPARE(strings(downloading.value("actions")), QStringList{"cancel"});
    QCOMPARE(byState.value(u"DownloadingRom"_s).value("toasts").toArray().size(), 1);

    const auto choice = std::find_if(seen.cbegin(), seen.cend(), [](const QJsonObject &snapshot) {
        return snapshot.value("overlay").toObject().value("saveChoice").isObject();
    });
    QVERIFY(choice != seen.cend());
    const QJsonObject choosing = choice->value("overlay").toObject();
    QCOMPARE(choosing.value("status").toString(), u"Two saves, one game"_s);
    QCOMPARE(strings(choosing.value("actions")),
             (QStringList{"keep-local-save", "use-cloud-save"}));

    const QJsonObject failure = seen.last().value("overlay").toObject();
    QVERIFY(failure.value("saveChoice").isNull());
    QCOMPARE(strings(failure.value("error").toObject().value("cores")),
             (QStringList{"dolphin", "dolphin_launcher"}));
    QCOMPARE(strings(failure.value("actions")), (QStringList{"choose-core", "retry", "dismiss"}));
    int seq = 0;
    for (const QJsonObject &snapshot : std::as_const(seen))
        QCOMPARE(snapshot.value("seq").toInt(), ++seq);

    // Dismissed early: the toast still came, and no panel ever again.
    QVERIFY(!afterDismissal.isEmpty());
    QVERIFY(std::all_of(
        afterDismissal.cbegin(), afterDismissal.cend(),
        [](const QJsonObject &snapshot) { return snapshot.value("overlay").isNull(); }));
    const QJsonObject end = afterDismissal.last();
    QVERIFY(end.value("overlay").isNull());
    QCOMPARE(end.value("toasts").toArray().at(0).toObject().value("romId").toInteger(), 999998);
}

void LaunchPresenterTest::aPartnerGoneMidRunLeavesThePresenterWorking_data()
{
    QTest::addColumn<bool>("coordinatorGoes"); // else the web view controller goes
    QTest::newRow("coordinator") << true;
    QTest::newRow("web view controller") << false;
}

// The game's download is under way when the host destroys one of the presenter's partners.
void LaunchPresenterTest::aPartnerGoneMidRunLeavesThePresenterWorking()
{
    QFETCH(bool, coordinatorGoes);
    Device device(*m_server);
    qputenv("ZARVO_DISABLE_WEBVIEW", "1");
    auto page = std::make_unique<WebViewController>();
    qunsetenv("ZARVO_DISABLE_WEBVIEW");
    device.presenter.setWebView(page.get());
    const qint64 id = romId(u"second.gbc"_s);
    m_server->addFault({.pathPrefix = u"/api/roms/%1/content"_s.arg(id), .delayMs = 1500});
    QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
    QVERIFY(device.presenter.play(id));
    QTRY_COMPARE_WITH_TIMEOUT(device.panel().value("state").toString(), u"DownloadingRom"_s, 20000);
    if (coordinatorGoes) {
        // The device keeps it by value: it ends where it stands, and a blank one stands in for
        // the device's own end.
        std::destroy_at(&device.coordinator);
        const auto rebuild = qScopeGuard([&] { std::construct_at(&device.coordinator); });
        const QJsonObject error = device.panel().value("error").toObject();
        QCOMPARE(error.value("title").toString(), u"Launcher not configured"_s);
        QVERIFY2(error.value("detail").toString().contains(u"coordinator"_s),
                 qPrintable(error.value("detail").toString()));
        QCOMPARE(device.panel().value("state").toString(), u"Failed"_s);
        // Nothing is left to try again with; closing still works.
        QCOMPARE(strings(device.panel().value("actions")), QStringList{"dismiss"});
        QVERIFY(!device.presenter.play(id));
        device.presenter.handleAction(u"dismiss"_s, id, {});
        QVERIFY(device.last().value("overlay").isNull());
    } else {
        page.reset();
        QVERIFY(ready.wait(30000));
        QVERIFY(device.last().value("overlay").isNull());
        device.coordinator.endSession();
    }
}

void LaunchPresenterTest::aHostMayDeleteFromASnapshot_data()
{
    QTest::addColumn<bool>("presenterGoes"); // else the web view controller goes
    QTest::addColumn<QString>("cause");      // what makes the presenter post the snapshot
    QTest::newRow("the presenter, at a play's first snapshot") << true << u"play"_s;
    QTest::newRow("the presenter, at a failure's snapshot") << true << u"failure"_s;
    QTest::newRow("the presenter, at the snapshot the page asked for") << true << u"page"_s;
    QTest::newRow("the controller, at a play's first snapshot") << false << u"play"_s;
    QTest::newRow("the controller, at the snapshot it asked for") << false << u"page"_s;
}

// A host that shows the snapshots itself may close the launcher, or the page, from one.
void LaunchPresenterTest::aHostMayDeleteFromASnapshot()
{
    QFETCH(bool, presenterGoes);
    QFETCH(QString, cause);
    Device device(*m_server);
    qputenv("ZARVO_DISABLE_WEBVIEW", "1");
    QPointer<WebViewController> page = new WebViewController;
    qunsetenv("ZARVO_DISABLE_WEBVIEW");
    QPointer<LaunchPresenter> presenter = new LaunchPresenter;
    const auto cleanUp = qScopeGuard([&] {
        delete presenter.data();
        delete page.data();
    });
    presenter->setCoordinator(&device.coordinator);
    presenter->setWebView(page);
    const qint64 id = cause == "failure"_L1 ? 999999 : romId(u"pattern.gbc"_s);
    bool deleted = false;
    connect(presenter, &LaunchPresenter::snapshotPosted, this, [&](const QString &json) {
        if (deleted)
            return;
        const QJsonObject panel =
            QJsonDocument::fromJson(json.toUtf8()).object().value("overlay").toObject();
        if (cause == "failure"_L1 && panel.value("error").toObject().isEmpty())
            return;
        deleted = true;
        if (presenterGoes)
            delete presenter.data();
        else
            delete page.data();
    });
    if (cause == "page"_L1)
        page->handleBridgeMessage(u"{\"type\":\"overlay-ready\",\"v\":1}"_s);
    else
        presenter->play(id);
    QTRY_VERIFY_WITH_TIMEOUT(deleted, 20000);
    QVERIFY(presenterGoes ? !presenter : !page);
    // What is left goes on: the run that was started, and the presenter without its page.
    if (presenter) {
        QVERIFY(!presenter->webView());
        QVERIFY(presenter->toasts().isEmpty());
    }
    if (cause == "play"_L1) {
        QTRY_COMPARE_WITH_TIMEOUT(device.coordinator.state(), LaunchCoordinator::Running, 30000);
        device.coordinator.endSession();
    }
}

// Every signal a presenter sends in a whole session, in each state of the run it follows: a host
// deletes it at its first report there. The partners are set, the page draws the panels, sign-in
// and the cache are asked for, a game runs and ends, a download finishes, and a play fails, which
// the page leaves unanswered, and is dismissed. The process lives, and the run that was started
// goes on to its end.
void LaunchPresenterTest::aHostMayDeleteThePresenterFromEachOfItsReports()
{
    const qint64 gb = romId(u"pattern.gbc"_s);
    const qint64 second = romId(u"second.gbc"_s);
    struct Run
    {
        std::unique_ptr<Device> device;
        std::unique_ptr<WebViewController> page;
        QPointer<LaunchPresenter> presenter;
    };
    const auto newRun = [&] {
        Run run{std::make_unique<Device>(*m_server), nullptr, new LaunchPresenter};
        run.device->presenter.setCoordinator(nullptr);
        qputenv("ZARVO_DISABLE_WEBVIEW", "1");
        run.page = std::make_unique<WebViewController>();
        qunsetenv("ZARVO_DISABLE_WEBVIEW");
        return run;
    };
    const auto session = [&](Run &run) {
        LaunchCoordinator &coordinator = run.device->coordinator;
        QPointer<LaunchPresenter> &p = run.presenter;
        const auto settled = [&] {
            return coordinator.state() == LaunchCoordinator::Idle
                || coordinator.state() == LaunchCoordinator::Failed;
        };
        // The page draws each panel and says so, until the last play, which it leaves
        // unanswered: the host hears of that.
        bool answering = true;
        QObject answers;
        connect(p, &LaunchPresenter::snapshotPosted, &answers, [&](const QString &json) {
            const QJsonObject snapshot = QJsonDocument::fromJson(json.toUtf8()).object();
            const qint64 id = snapshot.value("overlay").toObject().value("romId").toInteger(-1);
            if (answering && id >= 0)
                run.page->handleBridgeMessage(
                    u"{\"type\":\"overlay-ack\",\"seq\":%1,\"romId\":%2}"_s.arg(
                        QString::number(snapshot.value("seq").toInt()), QString::number(id)));
        });
        const std::function<void()> steps[] = {
            [&] { p->setCoordinator(&coordinator); },
            [&] { p->setWebView(run.page.get()); },
            [&] { run.page->handleBridgeMessage(u"{\"type\":\"overlay-ready\",\"v\":1}"_s); },
            [&] { p->handleAction(u"sign-in"_s, -1, {}); },
            [&] { p->handleAction(u"manage-cache"_s, -1, {}); },
            [&] {
                p->play(gb);
                QTRY_VERIFY_WITH_TIMEOUT(
                    coordinator.state() == LaunchCoordinator::Running || (!p && settled()), 30000);
            },
            [&] { coordinator.endSession(); },
            [&] {
                QSignalSpy done(&coordinator, &LaunchCoordinator::prefetchFinished);
                p->download(second);
                QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty() || (!p && settled()), 30000);
            },
            [&] {
                answering = false;
                QSignalSpy unavailable(p, &LaunchPresenter::overlayUnavailable);
                p->play(999999);
                QTRY_VERIFY_WITH_TIMEOUT(!p || coordinator.state() == LaunchCoordinator::Failed,
                                         20000);
                QTRY_VERIFY_WITH_TIMEOUT(!p || !unavailable.isEmpty(), 10000);
            },
            [&] { p->handleAction(u"dismiss"_s, 999999, {}); },
        };
        for (const std::function<void()> &step : steps) {
            if (p && !QTest::currentTestFailed())
                step();
        }
    };

    // The presenter samples its run on a timer, so the count of its reports varies: each is
    // acted on at its first sending in each state of the run.
    const auto momentOf = [](Run &run) -> Moment {
        LaunchCoordinator *coordinator = &run.device->coordinator;
        return [coordinator] {
            return QByteArray(
                QMetaEnum::fromType<LaunchCoordinator::State>().valueToKey(coordinator->state()));
        };
    };
    QList<QMetaMethod> sent;
    QList<Report> reports;
    {
        Run run = newRun();
        const SignalRecorder recorder(run.presenter, momentOf(run));
        session(run);
        QVERIFY(!QTest::currentTestFailed());
        sent = recorder.sent();
        for (const Report &report : recorder.reports()) {
            if (report.count == 1)
                reports.append(report);
        }
        delete run.presenter.data();
    }
    for (const QMetaMethod &signal : {QMetaMethod::fromSignal(&LaunchPresenter::overlayUnavailable),
                                      QMetaMethod::fromSignal(&LaunchPresenter::signInRequested),
                                      QMetaMethod::fromSignal(&LaunchPresenter::toastsChanged),
                                      QMetaMethod::fromSignal(&LaunchPresenter::snapshotPosted)})
        QVERIFY2(sent.contains(signal), signal.methodSignature().constData());

    for (const Report &report : std::as_const(reports)) {
        const QByteArray name = report.name();
        // Named in the log, for a run that does not come back.
        qInfo("the host deletes the presenter at %s", name.constData());
        Run run = newRun();
        LaunchCoordinator &coordinator = run.device->coordinator;
        const ActOnce deletion(
            run.presenter, report, [&] { delete run.presenter.data(); }, momentOf(run));
        session(run);
        QVERIFY2(!QTest::currentTestFailed(), name.constData());
        if (deletion.sentFewer()) {
            delete run.presenter.data();
            continue;
        }
        QVERIFY2(deletion.acted(), name.constData());
        QVERIFY2(!run.presenter, name.constData());
        // What the presenter had asked for goes on without it, and ends.
        if (coordinator.state() == LaunchCoordinator::Running)
            coordinator.endSession();
        QTRY_VERIFY2_WITH_TIMEOUT(coordinator.state() == LaunchCoordinator::Idle
                                      || coordinator.state() == LaunchCoordinator::Failed
                                      || coordinator.state() == LaunchCoordinator::Running,
                                  name.constData(), 30000);
        if (coordinator.state() == LaunchCoordinator::Running)
            coordinator.endSession();
        QVERIFY2(!run.device->view->isGameLoaded(), name.constData());
    }
}

QTEST_MAIN(LaunchPresenterTest)
#include "LaunchPresenterTest.moc"
