#include "PageHarness.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

constexpr qint64 kBigId = 281474976710656; // 2^48: ids must survive every hop exactly
const QString kMarkupName =
    QStringLiteral("<b>Bold</b> & <img src=x onerror=\"window.__owned=1\">");

QJsonObject job(qint64 romId, const QString &name, const QStringList &actions)
{
    return {{QStringLiteral("romId"), romId},
            {QStringLiteral("kind"), QStringLiteral("play")},
            {QStringLiteral("name"), name},
            {QStringLiteral("platform"), QStringLiteral("Game Boy")},
            {QStringLiteral("cover"), QString()},
            {QStringLiteral("summary"), QStringLiteral("A small test game.")},
            {QStringLiteral("state"), QStringLiteral("DownloadingGame")},
            {QStringLiteral("status"), QStringLiteral("Downloading the game")},
            {QStringLiteral("detail"), QStringLiteral("From your RomM server")},
            {QStringLiteral("progress"), 0.4},
            {QStringLiteral("indeterminate"), false},
            {QStringLiteral("received"), 1000},
            {QStringLiteral("total"), 2500},
            {QStringLiteral("receivedText"), QStringLiteral("1000 B")},
            {QStringLiteral("totalText"), QStringLiteral("2.4 KiB")},
            {QStringLiteral("rateText"), QStringLiteral("1 KiB/s")},
            {QStringLiteral("etaText"), QStringLiteral("2 s")},
            {QStringLiteral("cancellable"), actions.contains(QStringLiteral("cancel"))},
            {QStringLiteral("error"), QJsonValue::Null},
            {QStringLiteral("saveChoice"), QJsonValue::Null},
            {QStringLiteral("actions"), QJsonArray::fromStringList(actions)}};
}

QJsonObject failed(QJsonObject job, const QStringList &cores)
{
    job.insert(QStringLiteral("state"), QStringLiteral("Failed"));
    job.insert(QStringLiteral("error"),
               QJsonObject{{QStringLiteral("title"), QStringLiteral("No emulator could start it")},
                           {QStringLiteral("detail"), QStringLiteral("Pick another emulator.")},
                           {QStringLiteral("cores"), QJsonArray::fromStringList(cores)}});
    return job;
}

QString snapshot(int seq, const QJsonValue &overlay, const QJsonArray &toasts = {})
{
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("zarvo-launch")},
                              {QStringLiteral("v"), 1},
                              {QStringLiteral("seq"), seq},
                              {QStringLiteral("overlay"), overlay},
                              {QStringLiteral("toasts"), toasts}};
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

} // namespace

// The launch panel, its failure and save-choice views, the download toasts and the update badge,
// drawn in the real page from host snapshots and answered by real pointer clicks and keys.
class LaunchOverlayTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void progressViewShowsTheGameAndCancels();
    void failureViewOffersCoresOfTheGameShown();
    void saveChoiceIsAnsweredOnlyByItsOwnButtons();
    void toastPlaysThroughTheOnePlayPath();
    void updateBadgeAsksForTheDownload();

private:
    PageHarness *m_page = nullptr;
};

void LaunchOverlayTest::initTestCase()
{
    m_page = new PageHarness;
    QVERIFY(m_page->open(m_page->site.url()));
    QVERIFY(m_page->waitFor(QStringLiteral("document.getElementById('play-link')")));
}

void LaunchOverlayTest::progressViewShowsTheGameAndCancels()
{
    QSignalSpy acks(&m_page->controller, &WebViewController::overlayAcknowledged);
    QSignalSpy actions(&m_page->controller, &WebViewController::launchActionRequested);
    m_page->controller.postToPage(
        snapshot(1, job(kBigId, kMarkupName, {QStringLiteral("cancel")})));
    QTRY_COMPARE_WITH_TIMEOUT(acks.size(), 1, 10000);
    QCOMPARE(acks.first().value(0).toInt(), 1);
    QCOMPARE(acks.first().value(1).toLongLong(), kBigId);

    // The name is text: no element of it exists and nothing of it ran.
    QCOMPARE(m_page
                 ->eval(QStringLiteral(
                     "document.querySelector('#zarvo-overlay .zarvo-title').textContent"))
                 .toString(),
             kMarkupName);
    QCOMPARE(m_page
                 ->eval(QStringLiteral(
                     "document.querySelectorAll('#zarvo-overlay b, #zarvo-overlay img').length"))
                 .toInt(),
             0);
    QVERIFY(m_page->waitFor(
        QStringLiteral("document.getElementById('zarvo-overlay').classList.contains('is-shown')")));
    QCOMPARE(m_page
                 ->eval(QStringLiteral(
                     "document.querySelector('#zarvo-overlay .zarvo-bytes').textContent"))
                 .toString(),
             QStringLiteral("1000 B of 2.4 KiB"));
    QVERIFY(m_page->waitFor(QStringLiteral(
        "getComputedStyle(document.getElementById('zarvo-overlay')).opacity === '1'")));
    m_page->grab(QStringLiteral("overlay-progress"));

    // Escape cancels a panel that offers it, and so does its button.
    QSignalSpy exits(&m_page->controller, &WebViewController::exitRequested);
    m_page->pressKey(QStringLiteral("Escape"));
    QTRY_COMPARE_WITH_TIMEOUT(actions.size(), 1, 10000);
    m_page->clickElement(QStringLiteral("#zarvo-overlay button[data-action='cancel']"));
    QTRY_COMPARE_WITH_TIMEOUT(actions.size(), 2, 10000);
    for (const QList<QVariant> &action : std::as_const(actions)) {
        QCOMPARE(action.value(0).toString(), QStringLiteral("cancel"));
        QCOMPARE(action.value(1).toLongLong(), kBigId);
        QCOMPARE(action.value(2).toString(), QString());
    }
    QVERIFY(exits.isEmpty());
    QVERIFY(!m_page->eval(QStringLiteral("window.__owned === 1")).toBool());
}

void LaunchOverlayTest::failureViewOffersCoresOfTheGameShown()
{
    QSignalSpy acks(&m_page->controller, &WebViewController::overlayAcknowledged);
    QSignalSpy actions(&m_page->controller, &WebViewController::launchActionRequested);
    const QStringList failureActions = {QStringLiteral("choose-core"), QStringLiteral("retry"),
                                        QStringLiteral("dismiss")};
    const QStringList cores = {QStringLiteral("gambatte"), QStringLiteral("mgba")};
    m_page->controller.postToPage(
        snapshot(2, failed(job(kBigId, QStringLiteral("First Game"), failureActions), cores)));
    QVERIFY(m_page->waitFor(
        QStringLiteral("document.querySelector(\"#zarvo-overlay [data-core='mgba']\")")));
    const QImage failure = m_page->grab(QStringLiteral("overlay-failure"));
    // The focused button scrolled the panel's content; the scrim still darkens every corner.
    QVERIFY(qGray(failure.pixel(10, failure.height() - 10)) < 10);

    m_page->clickElement(QStringLiteral("#zarvo-overlay [data-core='mgba']"));
    QTRY_COMPARE_WITH_TIMEOUT(actions.size(), 1, 10000);
    QCOMPARE(actions.at(0).value(0).toString(), QStringLiteral("choose-core"));
    QCOMPARE(actions.at(0).value(1).toLongLong(), kBigId);
    QCOMPARE(actions.at(0).value(2).toString(), QStringLiteral("mgba"));

    m_page->clickElement(QStringLiteral("#zarvo-overlay button[data-action='retry']"));
    QTRY_COMPARE_WITH_TIMEOUT(actions.size(), 2, 10000);
    QCOMPARE(actions.at(1).value(0).toString(), QStringLiteral("retry"));

    // The retried run shows the panel anew, and the page says so.
    acks.clear();
    m_page->controller.postToPage(
        snapshot(3, job(kBigId, QStringLiteral("First Game"), {QStringLiteral("cancel")})));
    QTRY_COMPARE_WITH_TIMEOUT(acks.size(), 1, 10000);
    QCOMPARE(acks.first().value(0).toInt(), 3);

    // Another game fails with the same cores: its buttons start that game, not the first one.
    m_page->controller.postToPage(
        snapshot(4, failed(job(77, QStringLiteral("Second Game"), failureActions), cores)));
    QTRY_COMPARE_WITH_TIMEOUT(acks.size(), 2, 10000);
    QCOMPARE(acks.at(1).value(1).toLongLong(), qint64(77));
    QVERIFY(m_page->waitFor(QStringLiteral(
        "document.querySelector('#zarvo-overlay .zarvo-title').textContent === 'Second Game'")));
    m_page->clickElement(QStringLiteral("#zarvo-overlay [data-core='gambatte']"));
    QTRY_COMPARE_WITH_TIMEOUT(actions.size(), 3, 10000);
    QCOMPARE(actions.at(2).value(1).toLongLong(), qint64(77));
    QCOMPARE(actions.at(2).value(2).toString(), QStringLiteral("gambatte"));
}

void LaunchOverlayTest::saveChoiceIsAnsweredOnlyByItsOwnButtons()
{
    QSignalSpy actions(&m_page->controller, &WebViewController::launchActionRequested);
    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    QJsonObject choosing =
        job(77, QStringLiteral("Second Game"),
            {QStringLiteral("keep-local-save"), QStringLiteral("use-cloud-save")});
    choosing.insert(
        QStringLiteral("saveChoice"),
        QJsonObject{{QStringLiteral("remote"), QStringLiteral("Cloud save from Tuesday")},
                    {QStringLiteral("local"), QStringLiteral("This device, 2 hours ago")}});
    m_page->controller.postToPage(snapshot(5, choosing));
    QVERIFY(m_page->waitFor(
        QStringLiteral("!document.querySelector('#zarvo-overlay .zarvo-save-choice').hidden")));
    QCOMPARE(m_page
                 ->eval(QStringLiteral(
                     "document.querySelector('#zarvo-overlay .zarvo-remote').textContent"))
                 .toString(),
             QStringLiteral("Cloud save from Tuesday"));
    m_page->grab(QStringLiteral("overlay-save-choice"));

    // Escape neither answers the question nor hides it: the job offers no cancel.
    m_page->click(m_page->screenPointOf(QStringLiteral("#zarvo-overlay .zarvo-title")));
    m_page->pressKey(QStringLiteral("Escape"));
    m_page->eval(QStringLiteral("window.zarvo.play(4242)"));
    QTRY_COMPARE_WITH_TIMEOUT(plays.size(), 1, 10000);
    QVERIFY(actions.isEmpty());
    QVERIFY(m_page->eval(QStringLiteral("!!document.getElementById('zarvo-overlay')")).toBool());

    m_page->clickElement(QStringLiteral("#zarvo-overlay button[data-action='use-cloud-save']"));
    QTRY_COMPARE_WITH_TIMEOUT(actions.size(), 1, 10000);
    QCOMPARE(actions.first().value(0).toString(), QStringLiteral("use-cloud-save"));
    QCOMPARE(actions.first().value(1).toLongLong(), qint64(77));
}

void LaunchOverlayTest::toastPlaysThroughTheOnePlayPath()
{
    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    QJsonObject done = job(9, QStringLiteral("Toast <i>Game</i>"),
                           {QStringLiteral("play"), QStringLiteral("dismiss")});
    done.insert(QStringLiteral("kind"), QStringLiteral("download"));
    done.insert(QStringLiteral("state"), QStringLiteral("Done"));
    done.insert(QStringLiteral("status"), QStringLiteral("Added to your library"));
    m_page->controller.postToPage(snapshot(6, QJsonValue::Null, QJsonArray{done}));
    QVERIFY(m_page->waitFor(QStringLiteral("!document.getElementById('zarvo-overlay') && "
                                           "document.querySelector(\"[data-zarvo-toast='9']\")")));
    QCOMPARE(m_page
                 ->eval(QStringLiteral(
                     "document.querySelector(\"[data-zarvo-toast='9'] .zarvo-name\").textContent"))
                 .toString(),
             QStringLiteral("Toast <i>Game</i>"));
    // A finished download shows no bar.
    QVERIFY(m_page
                ->eval(QStringLiteral(
                    "document.querySelector(\"[data-zarvo-toast='9'] .zarvo-bar\").hidden"))
                .toBool());
    m_page->grab(QStringLiteral("toast-done"));

    m_page->clickElement(QStringLiteral("[data-zarvo-toast='9'] button[data-action='play']"));
    QTRY_COMPARE_WITH_TIMEOUT(plays.size(), 1, 10000);
    QCOMPARE(plays.first().value(0).toLongLong(), qint64(9));
    QCOMPARE(plays.first().value(1).toString(), QStringLiteral("native"));
    QCOMPARE(plays.first().value(2).toString(), QStringLiteral("toast"));
}

void LaunchOverlayTest::updateBadgeAsksForTheDownload()
{
    QSignalSpy downloads(&m_page->controller, &WebViewController::updateDownloadRequested);
    m_page->controller.postToPage(snapshot(7, QJsonValue::Null));
    m_page->controller.postToPage(QStringLiteral(
        R"({"type":"zarvo-update","state":"available","build":"1.2.3","built":"","size":52428800,"progress":0,"error":""})"));
    QVERIFY(m_page->waitFor(
        QStringLiteral("document.getElementById('zarvo-update') && "
                       "document.getElementById('zarvo-update').style.display === 'block'")));
    QCOMPARE(
        m_page->eval(QStringLiteral("document.getElementById('zarvo-update-text').textContent"))
            .toString(),
        QStringLiteral("Update available: 1.2.3 (50 MB)"));
    m_page->grab(QStringLiteral("update-badge"));
    m_page->clickElement(QStringLiteral("#zarvo-update button"));
    QTRY_COMPARE_WITH_TIMEOUT(downloads.size(), 1, 10000);
}

int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    LaunchOverlayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LaunchOverlayTest.moc"
