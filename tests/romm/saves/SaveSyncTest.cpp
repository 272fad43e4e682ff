#include "romm/saves/SaveSync.h"
#include "romm/client/RommClient.h"
#include "romm/client/RommSession.h"
#include "romm/cores/CoreResolver.h"
#include "romm/saves/SaveBundle.h"
#include "romm/saves/SyncRecords.h"
#include "support/EverySignal.h"
#include "support/Files.h"
#include "support/MessageLog.h"
#include "support/PlatformHelper.h"
#include "support/TestFiles.h"
#include "support/romm/RommStandIn.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

/// One device: its own save folder, session and save sync, against the shared server.
struct Device
{
    explicit Device(const RommStandIn &server)
    {
        session.setPersistPath(folder.filePath(u"session.json"_s));
        session.setBaseUrl(server.url());
        session.setApiToken(server.token());
        client.setSession(&session);
        sync.setClient(&client);
        sync.setCoreResolver(&resolver);
        save = folder.filePath(u"gba/Quest.srm"_s);
    }

    /// Waits for the pull's answer; false when a conflict came instead.
    bool pull(const RommRom &rom, SaveSync::Resolution *resolution = nullptr)
    {
        QSignalSpy finished(&sync, &SaveSync::pullFinished);
        QSignalSpy conflict(&sync, &SaveSync::conflictDetected);
        sync.pull(rom, u"mgba"_s, save);
        if (!QTest::qWaitFor([&] { return !finished.isEmpty() || !conflict.isEmpty(); }, 10000))
            qFatal("no answer to the pull");
        if (resolution && !finished.isEmpty())
            *resolution = finished.first().first().value<SaveSync::Resolution>();
        return !finished.isEmpty();
    }

    /// Waits for the answer to a push.
    bool push(const RommRom &rom)
    {
        QSignalSpy finished(&sync, &SaveSync::pushFinished);
        sync.push(rom, u"mgba"_s, save);
        if (finished.isEmpty() && !finished.wait(10000))
            qFatal("no answer to the push");
        return finished.first().first().toBool();
    }

    QTemporaryDir folder;
    RommSession session;
    RommClient client;
    CoreResolver resolver;
    SaveSync sync;
    QString save;
};

QList<QByteArray> backupsBeside(const QString &save)
{
    QList<QByteArray> found;
    const QFileInfo info(save);
    for (const QString &name :
         QDir(info.absolutePath()).entryList({info.fileName() + ".conflict-*.bak"_L1}))
        found.append(contentOf(info.absoluteDir().filePath(name)));
    return found;
}

int contentDownloads(const RommStandIn &server)
{
    return int(std::ranges::count_if(server.requests(), [](const RommStandIn::Request &request) {
        return request.path.startsWith("/api/saves/"_L1) && request.path.endsWith("/content"_L1);
    }));
}

QByteArray serverSave(const RommStandIn &server)
{
    return server.saves().isEmpty() ? QByteArray() : server.saves().first().data;
}

} // namespace

class SaveSyncTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void travelsBetweenDevicesWithoutConflictOrNeedlessDownload();
    void offlinePlayKeepsBothVersions_data();
    void offlinePlayKeepsBothVersions();
    void failuresLoseNoSaveAndReportNoSuccess_data();
    void failuresLoseNoSaveAndReportNoSuccess();
    void aCheckThatCouldNotBeMadeIsAFailureNotAConflict_data();
    void aCheckThatCouldNotBeMadeIsAFailureNotAConflict();
    void theLastUploaderSendsWithoutDownloading();
    void anUnchangedSaveIsNoNews();
    void uploadIsQueuedBeforeItIsSentAndLandsInOrder();
    void keepsAnotherEmulatorsSaveBeforeReplacingIt();
    void sideloadedGamesNeverSync();
    void prefersTheSaveOfThisCore();
    void aHolderMayDeleteTheSyncFromItsReports_data();
    void aHolderMayDeleteTheSyncFromItsReports();
    void aHolderMayDeleteTheSyncFromEachOfItsReports();
    void abortedPullAnswersNothingAndFreesTheSave();
    void pullAbortedBeforeItsTurnNeverAnswers();
    void cloudCopyWithoutASessionKeepsTheLocalSaveQuietly();
    void replaysTheQueueOnceTheSessionCanWrite();
    void aReplayAskedForAgainSendsEachSaveOnce();
    void aFailedUploadSaysWhy();
    void sweepQueuesOnlySavesNeverUploaded();
    void readsTheGameFromABundlePath_data();
    void readsTheGameFromABundlePath();

private:
    std::unique_ptr<RommStandIn> m_server;
    QTemporaryDir m_games;
    RommRom m_rom;
};

void SaveSyncTest::initTestCase()
{
    writeFile(m_games.filePath(u"gba/Quest.gba"_s), QByteArray(4096, 'q'));
}

void SaveSyncTest::init()
{
    m_server = std::make_unique<RommStandIn>();
    QVERIFY(m_server->listen());
    QVERIFY(m_server->setGamesFolder(m_games.path()));
    m_rom = RommRom();
    m_rom.id = m_server->roms().first().id;
    m_rom.name = u"Quest"_s;
    m_rom.fsNameNoExt = u"Quest"_s;
    QFile::remove(QDir(PlatformHelper().getSavesDirectory()).filePath(u"pending_pushes.json"_s));
}

void SaveSyncTest::travelsBetweenDevicesWithoutConflictOrNeedlessDownload()
{
    Device a(*m_server);
    Device b(*m_server);
    writeFile(a.save, "played on A");
    QSignalSpy aPushed(&a.sync, &SaveSync::pushFinished);
    SaveSync::Resolution resolution{};
    QVERIFY(a.pull(m_rom, &resolution));
    QCOMPARE(resolution, SaveSync::KeepLocal);
    QVERIFY(aPushed.wait(10000));
    QCOMPARE(aPushed.first().first().toBool(), true);
    QCOMPARE(serverSave(*m_server), "played on A");

    QVERIFY(b.pull(m_rom, &resolution));
    QCOMPARE(resolution, SaveSync::UseRemote);
    QCOMPARE(contentOf(b.save), "played on A");
    const int downloads = contentDownloads(*m_server);
    QVERIFY(b.pull(m_rom, &resolution));
    QCOMPARE(resolution, SaveSync::KeepLocal);
    QCOMPARE(contentDownloads(*m_server), downloads);

    writeFile(b.save, "then on B");
    QVERIFY(b.push(m_rom));
    QCOMPARE(serverSave(*m_server), "then on B");

    QVERIFY(a.pull(m_rom, &resolution));
    QCOMPARE(resolution, SaveSync::UseRemote);
    QCOMPARE(contentOf(a.save), "then on B");
    QCOMPARE(backupsBeside(a.save), QList<QByteArray>{"played on A"});
    const int after = contentDownloads(*m_server);
    QVERIFY(a.pull(m_rom, &resolution));
    QCOMPARE(resolution, SaveSync::KeepLocal);
    QVERIFY(b.pull(m_rom, &resolution));
    QCOMPARE(resolution, SaveSync::KeepLocal);
    QCOMPARE(contentDownloads(*m_server), after);
    QCOMPARE(m_server->saves().size(), 1);
}

enum class Answer { None, KeepLocal, UseCloud, NoAnswer };

void SaveSyncTest::offlinePlayKeepsBothVersions_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::newRow("after reconnecting") << Answer::None;
    QTest::newRow("keep local") << Answer::KeepLocal;
    QTest::newRow("use cloud") << Answer::UseCloud;
    QTest::newRow("no answer") << Answer::NoAnswer;
}

void SaveSyncTest::offlinePlayKeepsBothVersions()
{
    QFETCH(Answer, answer);
    Device a(*m_server);
    Device b(*m_server);
    writeFile(a.save, "shared start");
    QVERIFY(a.push(m_rom));
    QVERIFY(b.pull(m_rom));

    a.sync.setClient(nullptr);
    writeFile(a.save, "offline on A");
    QVERIFY(!a.push(m_rom));
    writeFile(b.save, "uploaded by B");
    QVERIFY(b.push(m_rom));

    a.sync.setClient(&a.client);
    QSignalSpy aPushed(&a.sync, &SaveSync::pushFinished);
    QSignalSpy aWarned(&a.sync, &SaveSync::warning);
    a.sync.retryPendingPushes();
    QVERIFY(aPushed.wait(10000));
    QCOMPARE(aPushed.first().first().toBool(), false);
    QVERIFY(!aWarned.isEmpty());
    QCOMPARE(serverSave(*m_server), "uploaded by B");

    if (answer != Answer::None) {
        QSignalSpy finished(&a.sync, &SaveSync::pullFinished);
        QSignalSpy conflict(&a.sync, &SaveSync::conflictDetected);
        QVERIFY(!a.pull(m_rom));
        const QString remote = conflict.first().at(0).toString();
        QVERIFY2(remote.startsWith(u"Cloud save \u00b7 13 bytes \u00b7 mgba \u00b7 just now ("_s),
                 qPrintable(remote));
        QVERIFY(conflict.first().at(1).toString().startsWith(
            u"On this device \u00b7 12 bytes \u00b7 "_s));
        if (answer == Answer::KeepLocal)
            a.sync.resolveConflict(false);
        else if (answer == Answer::UseCloud)
            a.sync.resolveConflict(true);
        else
            a.sync.postponeConflict();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        a.push(m_rom);
    }

    QList<QByteArray> versions = backupsBeside(a.save);
    versions << contentOf(a.save) << serverSave(*m_server);
    QVERIFY2(versions.contains("offline on A") && versions.contains("uploaded by B"),
             qPrintable(QString::fromUtf8(versions.join(" | "))));
    if (answer == Answer::KeepLocal)
        QCOMPARE(serverSave(*m_server), "offline on A");
    if (answer == Answer::UseCloud)
        QCOMPARE(contentOf(a.save), "uploaded by B");
}

enum class Failure {
    Listing500,
    HtmlListing,
    ShortDownload,
    EndlessDownload,
    BlockedBackup,
    FailedPack,
    CorruptBundle
};

void SaveSyncTest::failuresLoseNoSaveAndReportNoSuccess_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::newRow("listing 500") << Failure::Listing500;
    QTest::newRow("HTML with 200") << Failure::HtmlListing;
    QTest::newRow("short download") << Failure::ShortDownload;
    QTest::newRow("download that never ends") << Failure::EndlessDownload;
    QTest::newRow("blocked backup") << Failure::BlockedBackup;
    QTest::newRow("failed pack") << Failure::FailedPack;
    QTest::newRow("corrupt bundle") << Failure::CorruptBundle;
}

void SaveSyncTest::failuresLoseNoSaveAndReportNoSuccess()
{
    QFETCH(Failure, failure);
    Device a(*m_server);
    Device b(*m_server);
    const bool bundle = failure == Failure::FailedPack || failure == Failure::CorruptBundle;
    if (bundle) {
        a.save = a.folder.filePath(u"gba/1.zip"_s);
        b.save = b.folder.filePath(u"gba/1.zip"_s);
    }

    // B's save is on the server and newer; A's own save is unchanged since A last synced.
    const QString cards = a.folder.filePath(u"cards"_s);
    writeFile(cards + "/Mcd001.ps2"_L1, "A's card");
    QString error;
    if (bundle)
        QVERIFY(SaveBundle::pack(cards, {u"Mcd001.ps2"_s}, a.save, &error));
    else
        writeFile(a.save, "A's save");
    QVERIFY(a.push(m_rom));
    const QByteArray local = contentOf(a.save);
    QVERIFY(b.pull(m_rom));
    if (failure == Failure::CorruptBundle)
        writeFile(b.save, "PK\x03\x04 but no zip at all");
    else
        writeFile(b.save, "B's save");
    QVERIFY(b.push(m_rom));
    const QByteArray cloud = serverSave(*m_server);

    RommStandIn::Fault fault;
    fault.pathPrefix = u"/api/saves"_s;
    fault.method = "GET";
    if (failure == Failure::Listing500)
        fault.status = 500;
    if (failure == Failure::HtmlListing)
        fault.html = true;
    if (failure == Failure::ShortDownload || failure == Failure::EndlessDownload) {
        fault.pathPrefix =
            "/api/saves/%1/content"_L1.arg(QString::number(m_server->saves().first().id));
        fault.cutAfter = failure == Failure::ShortDownload ? 3 : -1;
        fault.endless = failure == Failure::EndlessDownload;
    }
    if (fault.status || fault.html || fault.cutAfter >= 0 || fault.endless)
        m_server->addFault(fault);

    SaveSync::Resolution resolution = SaveSync::UseRemote;
    if (failure == Failure::FailedPack) {
        QVERIFY(!SaveBundle::pack(cards, {u"Mcd001.ps2"_s, u"gone.ps2"_s}, a.save, &error));
        resolution = SaveSync::NothingToDo;
    } else if (failure == Failure::BlockedBackup) {
        const FullDisk full(0);
        QVERIFY(a.pull(m_rom, &resolution));
    } else {
        QSignalSpy warned(&a.sync, &SaveSync::warning);
        QVERIFY(a.pull(m_rom, &resolution));
        QCOMPARE(warned.isEmpty(), failure == Failure::CorruptBundle);
    }

    if (failure == Failure::CorruptBundle) {
        // The download itself is faithful; unpacking it is what fails, and touches nothing.
        QCOMPARE(resolution, SaveSync::UseRemote);
        QVERIFY(!SaveBundle::unpack(a.save, cards, &error));
        QCOMPARE(contentOf(cards + "/Mcd001.ps2"_L1), "A's card");
        QCOMPARE(backupsBeside(a.save), QList<QByteArray>{local});
    } else {
        QVERIFY(resolution != SaveSync::UseRemote);
        QCOMPARE(contentOf(a.save), local);
    }
    QVERIFY(!QFile::exists(a.save + ".tmp"_L1));
    QCOMPARE(serverSave(*m_server), cloud);
}

void SaveSyncTest::aCheckThatCouldNotBeMadeIsAFailureNotAConflict_data()
{
    QTest::addColumn<bool>("pull");
    QTest::newRow("pull") << true;
    QTest::newRow("push") << false;
}

void SaveSyncTest::aCheckThatCouldNotBeMadeIsAFailureNotAConflict()
{
    QFETCH(bool, pull);
    Device a(*m_server);
    writeFile(a.save, "first");
    QVERIFY(a.push(m_rom));
    // A marker from before the server's hash was kept in it: only a download shows that the
    // server still holds what this device sent.
    QJsonObject marker = readJsonFile(markerPathFor(a.save)).object();
    QVERIFY(marker.contains("savedContentHash"_L1));
    marker.remove("savedContentHash"_L1);
    writeFile(markerPathFor(a.save), QJsonDocument(marker).toJson());
    writeFile(a.save, "second");
    const QString content =
        "/api/saves/%1/content"_L1.arg(QString::number(m_server->saves().first().id));
    m_server->addFault({.pathPrefix = content, .status = 500});

    QSignalSpy warned(&a.sync, &SaveSync::warning);
    QSignalSpy conflict(&a.sync, &SaveSync::conflictDetected);
    if (pull) {
        SaveSync::Resolution resolution = SaveSync::UseRemote;
        QVERIFY(a.pull(m_rom, &resolution));
        QCOMPARE(resolution, SaveSync::NothingToDo);
    } else {
        QVERIFY(!a.push(m_rom));
    }
    QVERIFY(conflict.isEmpty());
    QCOMPARE(warned.size(), 1);
    QVERIFY2(warned.first().first().toString().startsWith(u"Could not download the cloud save"_s),
             qPrintable(warned.first().first().toString()));
    QCOMPARE(contentOf(a.save), "second");
    QCOMPARE(serverSave(*m_server), "first");

    // Later, with the server well, the check is made and the save goes up.
    m_server->clearFaults();
    QVERIFY(a.push(m_rom));
    QCOMPARE(serverSave(*m_server), "second");
}

void SaveSyncTest::theLastUploaderSendsWithoutDownloading()
{
    Device a(*m_server);
    writeFile(a.save, "first");
    QVERIFY(a.push(m_rom));
    const auto requested = [&] {
        QStringList lines;
        for (const RommStandIn::Request &request : m_server->requests())
            lines.append(QString::fromLatin1(request.method) + u' ' + request.path);
        return lines;
    };

    writeFile(a.save, "second");
    m_server->clearRequests();
    QVERIFY(a.push(m_rom));
    QCOMPARE(requested(), (QStringList{u"GET /api/saves"_s, u"POST /api/saves"_s}));
    QCOMPARE(serverSave(*m_server), "second");

    // A pull that finds the device ahead sends its save the same way.
    writeFile(a.save, "third");
    m_server->clearRequests();
    QSignalSpy pushed(&a.sync, &SaveSync::pushFinished);
    SaveSync::Resolution resolution{};
    QVERIFY(a.pull(m_rom, &resolution));
    QCOMPARE(resolution, SaveSync::KeepLocal);
    QTRY_COMPARE_WITH_TIMEOUT(pushed.size(), 1, 10000);
    QCOMPARE(pushed.first().first().toBool(), true);
    QCOMPARE(contentDownloads(*m_server), 0);
    QCOMPARE(serverSave(*m_server), "third");
}

// Every session that did not change its save ends this way: the player hears nothing, and the log
// holds no warning.
void SaveSyncTest::anUnchangedSaveIsNoNews()
{
    Device a(*m_server);
    writeFile(a.save, "played");
    QVERIFY(a.push(m_rom));

    QTest::failOnWarning(QRegularExpression(u"^SaveSync: "_s));
    QSignalSpy finished(&a.sync, &SaveSync::pushFinished);
    a.sync.push(m_rom, u"mgba"_s, a.save);
    QVERIFY(!finished.isEmpty() || finished.wait(10000));
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(finished.first().at(1).toString(), QString());
    QCOMPARE(finished.first().at(2).toBool(), true);
}

void SaveSyncTest::uploadIsQueuedBeforeItIsSentAndLandsInOrder()
{
    Device a(*m_server);
    const QString queue =
        QDir(PlatformHelper().getSavesDirectory()).filePath(u"pending_pushes.json"_s);
    RommStandIn::Fault slow;
    slow.pathPrefix = u"/api/saves"_s;
    slow.method = "POST";
    slow.delayMs = 300;
    m_server->addFault(slow);

    MessageLog::install();
    MessageLog::clear();
    QSignalSpy pushed(&a.sync, &SaveSync::pushFinished);
    writeFile(a.save, "first");
    a.sync.push(m_rom, u"mgba"_s, a.save);
    QCOMPARE(readPendingPushes(queue).size(), 1);
    QTRY_VERIFY(std::ranges::any_of(m_server->requests(), [](const RommStandIn::Request &r) {
        return r.method == "GET" && r.path == "/api/saves"_L1;
    }));
    writeFile(a.save, "second");
    a.sync.push(m_rom, u"mgba"_s, a.save);

    QTRY_COMPARE_WITH_TIMEOUT(pushed.size(), 2, 10000);
    QCOMPARE(pushed.at(0).first().toBool(), true);
    QCOMPARE(pushed.at(1).first().toBool(), true);
    QCOMPARE(serverSave(*m_server), "second");
    QVERIFY(!QFile::exists(queue));
    // The log tells how each upload ended, the failed ones included.
    QCOMPARE(MessageLog::startingWith(u"SaveSync: uploaded "_s).size(), 2);

    // An answer that names no save is no success: the save stays queued and unsynced.
    m_server->clearFaults();
    m_server->addRoute(
        [](const RommStandIn::Request &request) -> std::optional<RommStandIn::Response> {
            if (request.method == "POST" && request.path == "/api/saves"_L1)
                return RommStandIn::Response::json(QJsonObject{});
            return std::nullopt;
        });
    writeFile(a.save, "third");
    QVERIFY(!a.push(m_rom));
    const QStringList failed = MessageLog::startingWith(u"SaveSync: the save "_s);
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().contains(u"was not uploaded: Upload failed"_s),
             qPrintable(failed.first()));
    QCOMPARE(readPendingPushes(queue).size(), 1);
    QVERIFY(!readMarker(a.save).isUnchanged(sha1Of(a.save)));
}

void SaveSyncTest::keepsAnotherEmulatorsSaveBeforeReplacingIt()
{
    Device a(*m_server);
    QSignalSpy other(
        a.client.uploadSave(m_rom.id, u"snes9x"_s, u"Quest.srm"_s, "another emulator's", {}, true),
        &RommRequest::finished);
    QVERIFY(other.wait(10000));

    writeFile(a.save, "mine");
    QVERIFY(a.push(m_rom));
    QCOMPARE(serverSave(*m_server), "mine");
    QCOMPARE(backupsBeside(a.save), QList<QByteArray>{"another emulator's"});
}

void SaveSyncTest::sideloadedGamesNeverSync()
{
    Device a(*m_server);
    RommRom sideloaded;
    sideloaded.id = -7;
    writeFile(a.save, "local only");
    QSignalSpy pulled(&a.sync, &SaveSync::pullFinished);
    a.sync.pull(sideloaded, u"mgba"_s, a.save);
    QCOMPARE(pulled.size(), 1);
    QCOMPARE(pulled.first().first().value<SaveSync::Resolution>(), SaveSync::NothingToDo);
    QVERIFY(!a.push(sideloaded));
    a.sync.pushLater(sideloaded, u"mgba"_s, a.save);
    QVERIFY(!QFile::exists(
        QDir(PlatformHelper().getSavesDirectory()).filePath(u"pending_pushes.json"_s)));
    QVERIFY(m_server->requests().isEmpty());
}

void SaveSyncTest::prefersTheSaveOfThisCore()
{
    Device a(*m_server);
    const auto upload = [&](const QString &emulator, const QString &name, const QByteArray &data) {
        QSignalSpy done(a.client.uploadSave(m_rom.id, emulator, name, data, {}, true),
                        &RommRequest::finished);
        QVERIFY(done.wait(10000));
    };
    upload(u"snes9x"_s, u"Unrelated.srm"_s, "another emulator's");
    SaveSync::Resolution resolution{};
    QVERIFY(a.pull(m_rom, &resolution));
    QCOMPARE(resolution, SaveSync::NothingToDo);
    QVERIFY(!QFile::exists(a.save));

    // Tagged for this core beats a newer untagged one.
    upload(u"mgba"_s, u"Tagged.srm"_s, "tagged");
    upload({}, u"Untagged.srm"_s, "untagged and newer");
    QVERIFY(a.pull(m_rom, &resolution));
    QCOMPARE(resolution, SaveSync::UseRemote);
    QCOMPARE(contentOf(a.save), "tagged");
}

void SaveSyncTest::aHolderMayDeleteTheSyncFromItsReports_data()
{
    QTest::addColumn<bool>("pull");
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("report"); // what the holder deletes it from
    QTest::newRow("pull, the list fails") << true << u"list fails"_s << u"warning"_s;
    QTest::newRow("pull, the list is no list") << true << u"no list"_s << u"warning"_s;
    QTest::newRow("pull, the check download fails") << true << u"check fails"_s << u"warning"_s;
    QTest::newRow("pull, the cloud copy is cut short") << true << u"copy cut"_s << u"warning"_s;
    QTest::newRow("pull, midway through the cloud copy") << true << u"copy slow"_s << u"download"_s;
    QTest::newRow("push, the list fails") << false << u"list fails"_s << u"warning"_s;
    QTest::newRow("push, the list is no list") << false << u"no list"_s << u"warning"_s;
    QTest::newRow("push, the check download fails") << false << u"check fails"_s << u"warning"_s;
    QTest::newRow("push, the upload fails") << false << u"upload fails"_s << u"warning"_s;
    QTest::newRow("push, held behind an unseen save") << false << u"held"_s << u"warning"_s;
    QTest::newRow("push, midway through another emulator's save")
        << false << u"other slow"_s << u"download"_s;
    QTest::newRow("push, the first of the queue answers")
        << false << u"queue"_s << u"pushFinished"_s;
}

// A holder tears the sync down from whatever it reports, or at any moment between: it goes
// without a crash, leaves no half-written file, and the local save stays, still to be sent.
void SaveSyncTest::aHolderMayDeleteTheSyncFromItsReports()
{
    QFETCH(bool, pull);
    QFETCH(QString, scene);
    QFETCH(QString, report);
    Device a(*m_server);
    Device b(*m_server);
    const QString content = u"/api/saves/%1/content"_s;
    const auto firstSaveContent = [&] {
        return content.arg(QString::number(m_server->saves().first().id));
    };
    QString part;
    if (scene == "list fails"_L1 || scene == "no list"_L1) {
        writeFile(a.save, "A's save");
        m_server->addFault({.pathPrefix = u"/api/saves"_s,
                            .method = "GET",
                            .status = scene == "list fails"_L1 ? 500 : 0,
                            .html = scene == "no list"_L1});
    } else if (scene == "check fails"_L1) {
        // Only a download shows that the server still holds what this device sent.
        writeFile(a.save, "first");
        QVERIFY(a.push(m_rom));
        QJsonObject marker = readJsonFile(markerPathFor(a.save)).object();
        marker.remove("savedContentHash"_L1);
        writeFile(markerPathFor(a.save), QJsonDocument(marker).toJson());
        writeFile(a.save, "second");
        m_server->addFault({.pathPrefix = firstSaveContent(), .status = 500});
    } else if (scene == "copy cut"_L1 || scene == "copy slow"_L1 || scene == "held"_L1) {
        // The other device's save is newer; this one's is unchanged since it synced, or for a
        // push, changed offline.
        writeFile(a.save, "A's save");
        QVERIFY(a.push(m_rom));
        QVERIFY(b.pull(m_rom));
        writeFile(b.save, "B's save");
        QVERIFY(b.push(m_rom));
        if (scene == "held"_L1)
            writeFile(a.save, "A's offline save");
        if (scene == "copy cut"_L1)
            m_server->addFault({.pathPrefix = firstSaveContent(), .cutAfter = 3});
        if (scene == "copy slow"_L1) {
            m_server->addFault({.pathPrefix = firstSaveContent(), .trickleMs = 2000});
            part = a.save + ".tmp"_L1;
        }
    } else if (scene == "upload fails"_L1) {
        writeFile(a.save, "A's save");
        m_server->addFault({.pathPrefix = u"/api/saves"_s, .method = "POST", .status = 500});
    } else if (scene == "other slow"_L1) {
        QSignalSpy other(a.client.uploadSave(m_rom.id, u"snes9x"_s, u"Quest.srm"_s,
                                             "another emulator's", {}, true),
                         &RommRequest::finished);
        QVERIFY(other.wait(10000));
        writeFile(a.save, "A's save");
        m_server->addFault({.pathPrefix = firstSaveContent(), .trickleMs = 2000});
        part = a.save + ".cloud.tmp"_L1;
    } else if (scene == "queue"_L1) {
        // The first queued save is already on the server, so its answer comes at once.
        writeFile(a.save, "A's save");
        QVERIFY(a.push(m_rom));
        const QString queue =
            QDir(PlatformHelper().getSavesDirectory()).filePath(u"pending_pushes.json"_s);
        const QString second = a.folder.filePath(u"gba/Other.srm"_s);
        writeFile(second, "another game's save");
        QVERIFY(
            queuePendingPush(queue, {m_rom.id, m_rom.name, m_rom.fsNameNoExt, u"mgba"_s, a.save}));
        QVERIFY(queuePendingPush(queue, {m_rom.id + 1, u"Other"_s, u"Other"_s, u"mgba"_s, second}));
    }
    const QByteArray local = contentOf(a.save);
    const QByteArray cloud = serverSave(*m_server);
    const qsizetype saves = m_server->saves().size();
    m_server->clearRequests();

    auto *sync = new SaveSync;
    const QPointer<SaveSync> alive(sync);
    const auto cleanUp = qScopeGuard([&] { delete alive.data(); });
    sync->setClient(&a.client);
    sync->setCoreResolver(&a.resolver);
    const auto deleteIt = [&] { delete alive.data(); };
    if (report == "warning"_L1)
        connect(sync, &SaveSync::warning, this, deleteIt);
    else if (report == "pushFinished"_L1)
        connect(sync, &SaveSync::pushFinished, this, deleteIt);
    if (scene == "queue"_L1)
        sync->retryPendingPushes();
    else if (pull)
        sync->pull(m_rom, u"mgba"_s, a.save);
    else
        sync->push(m_rom, u"mgba"_s, a.save);
    if (report == "download"_L1) {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(part), 10000);
        deleteIt();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!alive, 10000);

    QDirIterator files(a.folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        QVERIFY2(!file.endsWith(".tmp"_L1), qPrintable(file));
    }
    QCOMPARE(contentOf(a.save), local);
    QCOMPARE(serverSave(*m_server), cloud);
    QCOMPARE(m_server->saves().size(), saves);
    // What was to go up still waits in the queue for the next sync.
    if (!pull) {
        const QString waiting =
            scene == "queue"_L1 ? a.folder.filePath(u"gba/Other.srm"_s) : a.save;
        const QList<PendingPush> queued = readPendingPushes(
            QDir(PlatformHelper().getSavesDirectory()).filePath(u"pending_pushes.json"_s));
        QVERIFY(std::ranges::any_of(
            queued, [&](const PendingPush &entry) { return entry.sramPath == waiting; }));
    }
}

// Every signal a sync sends in a whole session, each sending in turn: its holder deletes it
// there. The partners are set, a first pull uploads the device's save, another device goes on
// from it, a pull meets the save changed on both and is answered, an upload fails, and the queue
// is sent again. The sync goes without a crash, leaves no half-written file, and the device's
// save stays as it was.
void SaveSyncTest::aHolderMayDeleteTheSyncFromEachOfItsReports()
{
    struct Run
    {
        std::unique_ptr<Device> a;
        std::unique_ptr<Device> b;
        QPointer<SaveSync> sync;
    };
    const auto newRun = [&] {
        m_server = std::make_unique<RommStandIn>();
        if (!m_server->listen() || !m_server->setGamesFolder(m_games.path()))
            qFatal("no stand-in server");
        m_rom.id = m_server->roms().first().id;
        QFile::remove(
            QDir(PlatformHelper().getSavesDirectory()).filePath(u"pending_pushes.json"_s));
        return Run{std::make_unique<Device>(*m_server), std::make_unique<Device>(*m_server),
                   new SaveSync};
    };
    const auto session = [&](Run &run) {
        QPointer<SaveSync> &s = run.sync;
        Device &a = *run.a;
        const auto pull = [&] {
            QSignalSpy finished(s, &SaveSync::pullFinished);
            s->pull(m_rom, u"mgba"_s, a.save);
            QTRY_VERIFY_WITH_TIMEOUT(!s || !finished.isEmpty(), 10000);
        };
        const auto push = [&] {
            QSignalSpy finished(s, &SaveSync::pushFinished);
            s->push(m_rom, u"mgba"_s, a.save);
            QTRY_VERIFY_WITH_TIMEOUT(!s || !finished.isEmpty(), 10000);
        };
        const std::function<void()> steps[] = {
            [&] { s->setClient(&a.client); },
            [&] { s->setCoreResolver(&a.resolver); },
            [&] {
                writeFile(a.save, "A's save");
                QSignalSpy pushed(s, &SaveSync::pushFinished);
                pull();
                QTRY_VERIFY_WITH_TIMEOUT(!s || !pushed.isEmpty(), 10000);
            },
            [&] {
                QVERIFY(run.b->pull(m_rom));
                writeFile(run.b->save, "B's save");
                QVERIFY(run.b->push(m_rom));
                writeFile(a.save, "A's offline save");
            },
            [&] {
                // The holder answers from the event loop, as a dialog would.
                const QPointer<SaveSync> asked = s;
                connect(s, &SaveSync::conflictDetected, s, [asked] {
                    QTimer::singleShot(0, asked, [asked] { asked->resolveConflict(false); });
                });
                pull();
            },
            [&] {
                m_server->addFault(
                    {.pathPrefix = u"/api/saves"_s, .method = "POST", .status = 500});
                push();
                m_server->clearFaults();
            },
            [&] {
                QSignalSpy finished(s, &SaveSync::pushFinished);
                s->retryPendingPushes();
                QTRY_VERIFY_WITH_TIMEOUT(!s || !finished.isEmpty(), 10000);
            },
        };
        for (const std::function<void()> &step : steps) {
            if (s && !QTest::currentTestFailed())
                step();
        }
    };

    QList<QMetaMethod> sent;
    QList<Report> reports;
    {
        Run run = newRun();
        const SignalRecorder recorder(run.sync);
        session(run);
        QVERIFY(!QTest::currentTestFailed());
        sent = recorder.sent();
        reports = recorder.reports();
        delete run.sync.data();
    }
    const SaveSync unused;
    QCOMPARE(sent.size(), signalsOf(&unused).size());

    for (const Report &report : std::as_const(reports)) {
        const QByteArray name = report.name();
        // Named in the log, for a run that does not come back.
        qInfo("the holder deletes the sync at %s", name.constData());
        Run run = newRun();
        Device &a = *run.a;
        QByteArray local;
        const ActOnce deletion(run.sync, report, [&] {
            local = contentOf(a.save);
            delete run.sync.data();
        });
        session(run);
        QVERIFY2(!QTest::currentTestFailed(), name.constData());
        if (deletion.sentFewer()) {
            delete run.sync.data();
            continue;
        }
        QVERIFY2(deletion.acted(), name.constData());
        QVERIFY2(!run.sync, name.constData());
        QDirIterator files(a.folder.path(), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            QVERIFY2(!file.endsWith(".tmp"_L1), qPrintable(name + ' ' + file));
        }
        QVERIFY2(contentOf(a.save) == local, name.constData());
    }
}

void SaveSyncTest::abortedPullAnswersNothingAndFreesTheSave()
{
    Device a(*m_server);
    // The pull to abort would be told of an unreadable list; the next one gets the real list.
    RommStandIn::Fault broken;
    broken.pathPrefix = u"/api/saves"_s;
    broken.delayMs = 200;
    broken.html = true;
    broken.times = 1;
    m_server->addFault(broken);

    QSignalSpy finished(&a.sync, &SaveSync::pullFinished);
    QSignalSpy warned(&a.sync, &SaveSync::warning);
    QSignalSpy received(m_server.get(), &RommStandIn::requestReceived);
    a.sync.pull(m_rom, u"mgba"_s, a.save);
    QVERIFY(received.wait(10000));
    a.sync.abortPull();
    QVERIFY(a.pull(m_rom));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(1).toString(), u"No cloud save for this game yet."_s);
    QVERIFY(warned.isEmpty());
}

void SaveSyncTest::pullAbortedBeforeItsTurnNeverAnswers()
{
    Device a(*m_server);
    QSignalSpy finished(&a.sync, &SaveSync::pullFinished);
    // Aborted once the first pull has answered, while the second is about to get its turn.
    connect(
        &a.sync, &SaveSync::pullFinished, &a.sync, [&a] { a.sync.abortPull(); },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    a.sync.pull(m_rom, u"mgba"_s, a.save);
    a.sync.pull(m_rom, u"mgba"_s, a.save);
    QTRY_COMPARE(finished.size(), 1);

    // A later pull gets the save and is the only other answer.
    QVERIFY(a.pull(m_rom));
    QCOMPARE(finished.size(), 2);
    const auto listings = std::ranges::count_if(m_server->requests(), [](const auto &request) {
        return request.path.startsWith("/api/saves"_L1) && !request.path.endsWith("/content"_L1);
    });
    QCOMPARE(listings, 2);
}

// The user chose the cloud copy, but the session has gone since: nothing could be asked for, so
// nothing failed that a warning should report, and the local save stays.
void SaveSyncTest::cloudCopyWithoutASessionKeepsTheLocalSaveQuietly()
{
    Device a(*m_server);
    Device b(*m_server);
    writeFile(a.save, "shared start");
    QVERIFY(a.push(m_rom));
    QVERIFY(b.pull(m_rom));
    writeFile(b.save, "newer on B");
    QVERIFY(b.push(m_rom));
    writeFile(a.save, "changed on A");
    QVERIFY(!a.pull(m_rom));

    a.client.setSession(nullptr);
    QSignalSpy finished(&a.sync, &SaveSync::pullFinished);
    QSignalSpy warned(&a.sync, &SaveSync::warning);
    a.sync.resolveConflict(true);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).value<SaveSync::Resolution>(), SaveSync::KeepLocal);
    QCOMPARE(finished.first().at(1).toString(), u"Keeping the local save."_s);
    QVERIFY(warned.isEmpty());
    QCOMPARE(contentOf(a.save), "changed on A");
    QVERIFY(!QFile::exists(a.save + ".tmp"_L1));
}

void SaveSyncTest::replaysTheQueueOnceTheSessionCanWrite()
{
    Device a(*m_server);
    writeFile(a.save, "queued while away");
    // Autosaves come here while a game runs: nothing is said about shutting down.
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression(u"^SaveSync: queueing .* for a later upload$"_s));
    a.sync.pushLater(m_rom, u"mgba"_s, a.save);

    // Signed in through the web interface: writes wait for the CSRF token the session fetches.
    QNetworkAccessManager network;
    QNetworkRequest login(m_server->url().resolved(QUrl(u"/api/login"_s)));
    login.setRawHeader(
        "Authorization",
        "Basic " + (m_server->username() + u':' + m_server->password()).toUtf8().toBase64());
    QNetworkReply *reply = network.post(login, QByteArray());
    QSignalSpy loggedIn(reply, &QNetworkReply::finished);
    QVERIFY(loggedIn.wait(10000));
    const QList<QNetworkCookie> cookies =
        QNetworkCookie::parseCookies(reply->rawHeader("Set-Cookie"));
    reply->deleteLater();
    QVERIFY(!cookies.isEmpty());

    RommSession web;
    web.setPersistPath(a.folder.filePath(u"web-session.json"_s));
    web.setBaseUrl(m_server->url());
    RommClient webClient;
    webClient.setSession(&web);
    a.sync.setClient(&webClient);
    web.setCookiesFromWebView(cookies);
    QVERIFY(!web.canWrite());

    QSignalSpy pushed(&a.sync, &SaveSync::pushFinished);
    for (int call = 0; call < 3; ++call)
        a.sync.retryPendingPushes();
    QVERIFY(pushed.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(web.canWrite(), 10000);

    // The push may already have ended while the token arrived, so the spy's count is what counts.
    // A pull of the same save runs after every push ahead of it, so by its answer all are in.
    QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty(), 10000);
    QVERIFY(a.pull(m_rom));
    QCOMPARE(pushed.size(), 1);
    QCOMPARE(pushed.first().first().toBool(), true);
    QCOMPARE(serverSave(*m_server), "queued while away");
}

void SaveSyncTest::aReplayAskedForAgainSendsEachSaveOnce()
{
    Device a(*m_server);
    writeFile(a.save, "queued while away");
    a.sync.pushLater(m_rom, u"mgba"_s, a.save);

    // Start-up, a sign-in and the server's return each ask for a replay, moments apart.
    QSignalSpy pushed(&a.sync, &SaveSync::pushFinished);
    a.sync.retryPendingPushes();
    a.sync.retryPendingPushes();
    QVERIFY(a.pull(m_rom)); // runs after every push ahead of it
    QCOMPARE(pushed.size(), 1);
    QCOMPARE(pushed.first().value(0).toBool(), true);
    QCOMPARE(pushed.first().value(2).toBool(), false);
    QCOMPARE(std::ranges::count_if(m_server->requests(),
                                   [](const RommStandIn::Request &request) {
                                       return request.method == "POST"
                                           && request.path == "/api/saves"_L1;
                                   }),
             1);

    // Asked again with nothing new, there is nothing to tell.
    pushed.clear();
    QVERIFY(!a.push(m_rom));
    QCOMPARE(pushed.first().value(2).toBool(), true);
}

void SaveSyncTest::aFailedUploadSaysWhy()
{
    Device a(*m_server);
    writeFile(a.save, "refused by the server");
    m_server->addFault({.pathPrefix = u"/api/saves"_s, .method = "POST", .status = 500});
    MessageLog::install();
    MessageLog::clear();

    QSignalSpy pushed(&a.sync, &SaveSync::pushFinished);
    QVERIFY(!a.push(m_rom));
    const QString message = pushed.first().value(1).toString();
    QVERIFY2(message.contains(u"retried later"_s) && message.contains(u"HTTP 500"_s),
             qPrintable(message));
    const QStringList logged = MessageLog::startingWith(u"SaveSync: the save "_s);
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().contains(u"HTTP 500"_s), qPrintable(logged.first()));
}

void SaveSyncTest::sweepQueuesOnlySavesNeverUploaded()
{
    const QDir saves(PlatformHelper().getSavesDirectory());
    const QStringList made{u"gba/77.zip"_s,
                           u"gba/.78.zip"_s,
                           u".hidden/79.zip"_s,
                           u"gba/0.zip"_s,
                           u"gba/Game.srm"_s,
                           u"gba/Synced.srm"_s,
                           u"gba/Changed.SRM"_s,
                           u"gba/Changed.SRM.sync.json"_s,
                           u"gba/Synced.srm.sync.json"_s};
    const auto cleanUp = qScopeGuard([&] {
        for (const QString &file : made)
            QFile::remove(saves.filePath(file));
    });
    for (const QString &file : made.first(7))
        writeFile(saves.filePath(file), file.toUtf8());
    const auto mark = [&](const QString &file, const QString &sha1) {
        QVERIFY(writeMarker(saves.filePath(file), {4, QDateTime::currentDateTimeUtc(), sha1, 5,
                                                   u"Five"_s, u"five"_s, u"gambatte"_s}));
    };
    mark(u"gba/Synced.srm"_s, sha1Of(saves.filePath(u"gba/Synced.srm"_s)));
    mark(u"gba/Changed.SRM"_s, u"0000"_s);

    Device a(*m_server);
    a.sync.sweepUnsyncedSaves();
    // The walk follows the folder's own order.
    QHash<QString, PendingPush> queued;
    for (const PendingPush &entry : readPendingPushes(saves.filePath(u"pending_pushes.json"_s)))
        queued.insert(saves.relativeFilePath(entry.sramPath), entry);
    QCOMPARE(queued.size(), 2);
    // A bundle without a marker names its game and platform by its path.
    const PendingPush bundle = queued.value(u"gba/77.zip"_s);
    QCOMPARE(bundle.romId, 77);
    QVERIFY(!a.resolver.coreForPlatform(u"gba"_s).isEmpty());
    QCOMPARE(bundle.core, a.resolver.coreForPlatform(u"gba"_s));
    // A save changed since its sync goes up as the game and core of its marker.
    const PendingPush changed = queued.value(u"gba/Changed.SRM"_s);
    QCOMPARE(changed.romId, 5);
    QCOMPARE(changed.fsNameNoExt, u"five"_s);
    QCOMPARE(changed.core, u"gambatte"_s);
    QVERIFY(m_server->requests().isEmpty());
}

void SaveSyncTest::readsTheGameFromABundlePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("romId");
    QTest::newRow("bundle") << u"/s/snes/12.ZIP"_s << qint64(12);
    QTest::newRow("zero") << u"/s/snes/0.zip"_s << qint64(-1);
    QTest::newRow("negative") << u"/s/snes/-5.zip"_s << qint64(-1);
    QTest::newRow("not a number") << u"/s/snes/abc.zip"_s << qint64(-1);
    QTest::newRow("battery save") << u"/s/snes/12.srm"_s << qint64(-1);
}

void SaveSyncTest::readsTheGameFromABundlePath()
{
    QFETCH(QString, path);
    QFETCH(qint64, romId);
    const RommRom rom = SaveSync::romFromBundlePath(path);
    QCOMPARE(rom.id, romId);
    QCOMPARE(rom.platformSlug, romId > 0 ? u"snes"_s : QString());
    QCOMPARE(rom.platformId, -1);
}

QTEST_GUILESS_MAIN(SaveSyncTest)
#include "SaveSyncTest.moc"
