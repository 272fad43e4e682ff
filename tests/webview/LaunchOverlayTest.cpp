/*
 * Drives the launch overlay from both ends: snapshots are posted to the real page as JSON, and
 * what the page sends back is caught by signal spies on its controller. The helpers build a job,
 * turn it into a failed one and wrap it in a numbered message. All tests share the page opened in
 * initTestCase and run in their declared order, with the sequence number rising from 1 to 7. What
 * one test leaves on the screen is where the next one starts.
 */
#include "PageHarness.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// The value does not fit into 32 bits but lies below 2^53, so a JavaScript number can still hold
// it exactly.
constexpr qint64 kBigId = 281474976710656; // 2^48: ids must survive every hop exactly
// Inserted as markup, this name would create b and img elements, and the image failing to load
// would set window.__owned. The progress test looks for both.
const QString kMarkupName = u"<b>Bold</b> & <img src=x onerror=\"window.__owned=1\">"_s;

// Builds one job in the form the page receives, as a running download: 1000 of 2500 bytes, hence a
// progress of 0.4. The display texts are sent along with the numbers. The cancellable flag is
// derived from the actions, so the two cannot disagree.
QJsonObject job(qint64 romId, const QString &name, const QStringList &actions)
{
    return {{u"romId"_s, romId},
            {u"kind"_s, u"play"_s},
            {u"name"_s, name},
            {u"platform"_s, u"Game Boy"_s},
            {u"cover"_s, QString()},
            {u"summary"_s, u"A small test game."_s},
            {u"state"_s, u"DownloadingGame"_s},
            {u"status"_s, u"Downloading the game"_s},
            {u"detail"_s, u"From your RomM server"_s},
            {u"progress"_s, 0.4},
            {u"indeterminate"_s, false},
            {u"received"_s, 1000},
            {u"total"_s, 2500},
            {u"receivedText"_s, u"1000 B"_s},
            {u"totalText"_s, u"2.4 KiB"_s},
            {u"rateText"_s, u"1 KiB/s"_s},
            {u"etaText"_s, u"2 s"_s},
            {u"cancellable"_s, actions.contains(u"cancel"_s)},
            {u"error"_s, QJsonValue::Null},
            {u"saveChoice"_s, QJsonValue::Null},
            {u"actions"_s, QJsonArray::fromStringList(actions)}};
}

// Works on its own copy of the job, so the caller's object stays unchanged. Here insert replaces
// the running state and the null error, while the download numbers remain as they were.
QJsonObject failed(QJsonObject job, const QStringList &cores)
{
    job.insert(u"state"_s, u"Failed"_s);
    job.insert(u"error"_s, QJsonObject{{u"title"_s, u"No emulator could start it"_s},
                                       {u"detail"_s, u"Pick another emulator."_s},
                                       {u"cores"_s, QJsonArray::fromStringList(cores)}});
    return job;
}

// Wraps an overlay and a list of toasts into one message. A null overlay means that no panel is to
// be shown, which the toast test uses to take down the panel before it. The page returns seq in
// its acknowledgement, so a test can tell which snapshot was drawn.
QString snapshot(int seq, const QJsonValue &overlay, const QJsonArray &toasts = {})
{
    const QJsonObject message{{u"type"_s, u"zarvo-launch"_s},
                              {u"v"_s, 1},
                              {u"seq"_s, seq},
                              {u"overlay"_s, overlay},
                              {u"toasts"_s, toasts}};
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
    // Waits for an element of the page's own content, so the first snapshot does not meet a
    // half-built document.
    QVERIFY(m_page->waitFor(u"document.getElementById('play-link')"_s));
}

void LaunchOverlayTest::progressViewShowsTheGameAndCancels()
{
    // The spies have to exist before the snapshot is posted, since a spy records only the signals
    // sent after its creation.
    QSignalSpy acks(&m_page->controller, &WebViewController::overlayAcknowledged);
    QSignalSpy actions(&m_page->controller, &WebViewController::launchActionRequested);
    m_page->controller.postToPage(snapshot(1, job(kBigId, kMarkupName, {u"cancel"_s})));
    QTRY_COMPARE_WITH_TIMEOUT(acks.size(), 1, 10000);
    // An acknowledgement carries the sequence number first and the id of the game shown second.
    QCOMPARE(acks.first().value(0).toInt(), 1);
    QCOMPARE(acks.first().value(1).toLongLong(), kBigId);

    // The name is text: no element of it exists and nothing of it ran.
    QCOMPARE(m_page->eval(u"document.querySelector('#zarvo-overlay .zarvo-title').textContent"_s)
                 .toString(),
             kMarkupName);
    QCOMPARE(
        m_page->eval(u"document.querySelectorAll('#zarvo-overlay b, #zarvo-overlay img').length"_s)
            .toInt(),
        0);
    QVERIFY(m_page->waitFor(
        u"document.getElementById('zarvo-overlay').classList.contains('is-shown')"_s));
    QCOMPARE(m_page->eval(u"document.querySelector('#zarvo-overlay .zarvo-bytes').textContent"_s)
                 .toString(),
             u"1000 B of 2.4 KiB"_s);
    // The class is set before the panel is fully visible, so the picture waits until the opacity
    // has reached 1.
    QVERIFY(m_page->waitFor(
        u"getComputedStyle(document.getElementById('zarvo-overlay')).opacity === '1'"_s));
    m_page->grab(u"overlay-progress"_s);

    // Escape cancels a panel that offers it, and so does its button.
    QSignalSpy exits(&m_page->controller, &WebViewController::exitRequested);
    m_page->pressKey(u"Escape"_s);
    // Waiting for the first action before clicking keeps the two apart: a click could not make up
    // for an Escape that did nothing.
    QTRY_COMPARE_WITH_TIMEOUT(actions.size(), 1, 10000);
    m_page->clickElement(u"#zarvo-overlay button[data-action='cancel']"_s);
    QTRY_COMPARE_WITH_TIMEOUT(actions.size(), 2, 10000);
    // The arguments are the action, the game's id and the chosen core, which is empty for a
    // cancel.
    for (const QList<QVariant> &action : std::as_const(actions)) {
        QCOMPARE(action.value(0).toString(), u"cancel"_s);
        QCOMPARE(action.value(1).toLongLong(), kBigId);
        QCOMPARE(action.value(2).toString(), QString());
    }
    // Escape belongs to the open panel here and must not also ask to leave the page.
    QVERIFY(exits.isEmpty());
    // Looked at last, because an image's error handler runs some time after the image was
    // inserted.
    QVERIFY(!m_page->eval(u"window.__owned === 1"_s).toBool());
}

void LaunchOverlayTest::failureViewOffersCoresOfTheGameShown()
{
    // Uses snapshots 2 to 4: a failure, the retried run of the same game, and the failure of
    // another game offering the same cores.
    QSignalSpy acks(&m_page->controller, &WebViewController::overlayAcknowledged);
    QSignalSpy actions(&m_page->controller, &WebViewController::launchActionRequested);
    const QStringList failureActions = {u"choose-core"_s, u"retry"_s, u"dismiss"_s};
    const QStringList cores = {u"gambatte"_s, u"mgba"_s};
    m_page->controller.postToPage(
        snapshot(2, failed(job(kBigId, u"First Game"_s, failureActions), cores)));
    QVERIFY(m_page->waitFor(u"document.querySelector(\"#zarvo-overlay [data-core='mgba']\")"_s));
    const QImage failure = m_page->grab(u"overlay-failure"_s);
    // The focused button scrolled the panel's content; the scrim still darkens every corner.
    QVERIFY(qGray(failure.pixel(10, failure.height() - 10)) < 10);

    // The core's name comes back as the third argument. No new snapshot is posted before the click
    // on retry below, so the panel has to stay up after an answer.
    m_page->clickElement(u"#zarvo-overlay [data-core='mgba']"_s);
    QTRY_COMPARE_WITH_TIMEOUT(actions.size(), 1, 10000);
    QCOMPARE(actions.at(0).value(0).toString(), u"choose-core"_s);
    QCOMPARE(actions.at(0).value(1).toLongLong(), kBigId);
    QCOMPARE(actions.at(0).value(2).toString(), u"mgba"_s);

    m_page->clickElement(u"#zarvo-overlay button[data-action='retry']"_s);
    QTRY_COMPARE_WITH_TIMEOUT(actions.size(), 2, 10000);
    QCOMPARE(actions.at(1).value(0).toString(), u"retry"_s);

    // The retried run shows the panel anew, and the page says so.
    acks.clear();
    m_page->controller.postToPage(snapshot(3, job(kBigId, u"First Game"_s, {u"cancel"_s})));
    QTRY_COMPARE_WITH_TIMEOUT(acks.size(), 1, 10000);
    // The list was emptied before the post, so this entry belongs to snapshot 3 and not to the
    // failure view.
    QCOMPARE(acks.first().value(0).toInt(), 3);

    // Another game fails with the same cores: its buttons start that game, not the first one.
    m_page->controller.postToPage(
        snapshot(4, failed(job(77, u"Second Game"_s, failureActions), cores)));
    QTRY_COMPARE_WITH_TIMEOUT(acks.size(), 2, 10000);
    QCOMPARE(acks.at(1).value(1).toLongLong(), qint64(77));
    // Both games have buttons with the same data-core values, so the click has to wait until the
    // second game's title is shown. Otherwise it could land on a button of the first game.
    QVERIFY(m_page->waitFor(
        u"document.querySelector('#zarvo-overlay .zarvo-title').textContent === 'Second Game'"_s));
    m_page->clickElement(u"#zarvo-overlay [data-core='gambatte']"_s);
    QTRY_COMPARE_WITH_TIMEOUT(actions.size(), 3, 10000);
    QCOMPARE(actions.at(2).value(1).toLongLong(), qint64(77));
    QCOMPARE(actions.at(2).value(2).toString(), u"gambatte"_s);
}

void LaunchOverlayTest::saveChoiceIsAnsweredOnlyByItsOwnButtons()
{
    QSignalSpy actions(&m_page->controller, &WebViewController::launchActionRequested);
    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    // The two save actions are the only ones offered, so the job's cancellable flag is false.
    QJsonObject choosing = job(77, u"Second Game"_s, {u"keep-local-save"_s, u"use-cloud-save"_s});
    choosing.insert(u"saveChoice"_s, QJsonObject{{u"remote"_s, u"Cloud save from Tuesday"_s},
                                                 {u"local"_s, u"This device, 2 hours ago"_s}});
    m_page->controller.postToPage(snapshot(5, choosing));
    // The element is in the document even while unused, so the test waits for its hidden flag to
    // go rather than for the element to appear.
    QVERIFY(
        m_page->waitFor(u"!document.querySelector('#zarvo-overlay .zarvo-save-choice').hidden"_s));
    QCOMPARE(m_page->eval(u"document.querySelector('#zarvo-overlay .zarvo-remote').textContent"_s)
                 .toString(),
             u"Cloud save from Tuesday"_s);
    m_page->grab(u"overlay-save-choice"_s);

    // Escape neither answers the question nor hides it: the job offers no cancel.
    m_page->click(m_page->screenPointOf(u"#zarvo-overlay .zarvo-title"_s));
    m_page->pressKey(u"Escape"_s);
    // That Escape sends nothing cannot be waited for. This later request serves as a marker: once
    // it has arrived, an answer caused by the click or the key should have arrived too, and the
    // check for no actions means something.
    m_page->eval(u"window.zarvo.play(4242)"_s);
    QTRY_COMPARE_WITH_TIMEOUT(plays.size(), 1, 10000);
    QVERIFY(actions.isEmpty());
    QVERIFY(m_page->eval(u"!!document.getElementById('zarvo-overlay')"_s).toBool());

    m_page->clickElement(u"#zarvo-overlay button[data-action='use-cloud-save']"_s);
    QTRY_COMPARE_WITH_TIMEOUT(actions.size(), 1, 10000);
    QCOMPARE(actions.first().value(0).toString(), u"use-cloud-save"_s);
    QCOMPARE(actions.first().value(1).toLongLong(), qint64(77));
}

void LaunchOverlayTest::toastPlaysThroughTheOnePlayPath()
{
    QSignalSpy plays(&m_page->controller, &WebViewController::playRequested);
    // The name contains markup again, because a toast has to show it as plain text just as the
    // panel does.
    QJsonObject done = job(9, u"Toast <i>Game</i>"_s, {u"play"_s, u"dismiss"_s});
    done.insert(u"kind"_s, u"download"_s);
    done.insert(u"state"_s, u"Done"_s);
    done.insert(u"status"_s, u"Added to your library"_s);
    // One snapshot does two things: the null overlay removes the save question left by the test
    // before, and the list brings up the toast.
    m_page->controller.postToPage(snapshot(6, QJsonValue::Null, QJsonArray{done}));
    QVERIFY(m_page->waitFor(u"!document.getElementById('zarvo-overlay') && "
                            "document.querySelector(\"[data-zarvo-toast='9']\")"_s));
    QCOMPARE(
        m_page
            ->eval(u"document.querySelector(\"[data-zarvo-toast='9'] .zarvo-name\").textContent"_s)
            .toString(),
        u"Toast <i>Game</i>"_s);
    // A finished download shows no bar.
    QVERIFY(m_page->eval(u"document.querySelector(\"[data-zarvo-toast='9'] .zarvo-bar\").hidden"_s)
                .toBool());
    m_page->grab(u"toast-done"_s);

    m_page->clickElement(u"[data-zarvo-toast='9'] button[data-action='play']"_s);
    QTRY_COMPARE_WITH_TIMEOUT(plays.size(), 1, 10000);
    // Play on a toast arrives as playRequested and not as a launch action. Its last argument names
    // the toast as the place it came from.
    QCOMPARE(plays.first().value(0).toLongLong(), qint64(9));
    QCOMPARE(plays.first().value(1).toString(), u"native"_s);
    QCOMPARE(plays.first().value(2).toString(), u"toast"_s);
}

void LaunchOverlayTest::updateBadgeAsksForTheDownload()
{
    QSignalSpy downloads(&m_page->controller, &WebViewController::updateDownloadRequested);
    // A snapshot with neither overlay nor toasts clears away the toast of the previous test before
    // the badge is shown.
    m_page->controller.postToPage(snapshot(7, QJsonValue::Null));
    m_page->controller.postToPage(
        uR"({"type":"zarvo-update","state":"available","build":"1.2.3","built":"","size":52428800,"progress":0,"error":""})"_s);
    QVERIFY(m_page->waitFor(u"document.getElementById('zarvo-update') && "
                            "document.getElementById('zarvo-update').style.display === 'block'"_s));
    // The page works out the size from the bytes: 52428800 / 1048576 = 50.
    QCOMPARE(m_page->eval(u"document.getElementById('zarvo-update-text').textContent"_s).toString(),
             u"Update available: 1.2.3 (50 MB)"_s);
    m_page->grab(u"update-badge"_s);
    m_page->clickElement(u"#zarvo-update button"_s);
    QTRY_COMPARE_WITH_TIMEOUT(downloads.size(), 1, 10000);
}

int main(int argc, char **argv)
{
    // Qt WebEngine requires this call before the application object is created.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    LaunchOverlayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LaunchOverlayTest.moc"
