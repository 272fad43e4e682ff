/*
 * Checks the records that keep a save file in step with a server, and the decisions drawn from
 * them. The record tests write markers, queues and backups into a temporary folder and read them
 * back, through the code under test or as raw bytes. The decision tests hand in a marker and the
 * facts of the server's copy, then compare the returned enum with a table. Their times are offsets
 * from one synced moment, 10:00:00 UTC, with a fraction of a second added on the server's side, so
 * they rest on the whole-second comparison that the first test pins down.
 */
#include "romm/saves/SyncRecords.h"
#include "romm/saves/SyncDecisions.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

// QTest tables look up the type of each column in Qt's metatype system, so an enum used as a
// column is registered here. The macro has to stand outside any namespace, which is why the names
// are qualified.
Q_DECLARE_METATYPE(Zarvo::PullAction)
Q_DECLARE_METATYPE(Zarvo::UploadGuard)

class SyncRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order declared. One ending in _data is not a test: it fills
    // the table for the slot of the same name, which then runs once per row.
    void markerKeepsWholeSecondsAndZones();
    void garbledMarkerRecordsNothing_data();
    void garbledMarkerRecordsNothing();
    void queueHoldsOneEntryPerSave();
    void queueThatCannotBeReadIsLeftWhole();
    void backupsNeverReplaceEachOther();
    void pullDecidesByTheTable_data();
    void pullDecidesByTheTable();
    void markerOfAVanishedSaveCountsAsNeverSynced();
    void uploadReplacesOnlyWhatThisDeviceHasSeen_data();
    void uploadReplacesOnlyWhatThisDeviceHasSeen();
    void aSaveOfAnotherHashIsNeverTakenForTheSyncedOne_data();
    void aSaveOfAnotherHashIsNeverTakenForTheSyncedOne();
    void namesSavesAsTheServerStoresThem();
};

// Takes one marker through three forms of time: UTC with a fraction, a fixed offset, and local
// time. The file is checked as text as well as through readMarker, since a reader and writer that
// share a mistake would still agree with each other.
void SyncRecordsTest::markerKeepsWholeSecondsAndZones()
{
    const QTemporaryDir dir;
    const QString save = dir.filePath(u"Game.srm"_s);
    SyncMarker marker{
        7,         QDateTime::fromString(u"2024-05-01T10:20:30.456789+00:00"_s, Qt::ISODateWithMs),
        u"ab"_s,   3,
        u"Game"_s, u"Game (USA)"_s,
        u"mgba"_s};
    QVERIFY(writeMarker(save, marker));
    // The fraction .456789 is dropped on writing, and the offset +00:00 comes out as Z.
    QVERIFY(
        contentOf(save + ".sync.json"_L1).contains("\"savedUpdatedAt\":\"2024-05-01T10:20:30Z\""));
    QCOMPARE(readMarker(save).fsNameNoExt, u"Game (USA)"_s);

    // The offset is written as given and not turned into UTC. The instant stays the same: 12:00 at
    // +02:00 is 10:00 UTC, and comparing two QDateTime values compares instants.
    marker.savedUpdatedAt = QDateTime::fromString(u"2024-05-01T12:00:00+02:00"_s, Qt::ISODate);
    QVERIFY(writeMarker(save, marker));
    QVERIFY(contentOf(save + ".sync.json"_L1).contains("12:00:00+02:00"));
    const QDateTime utcTen = QDateTime::fromString(u"2024-05-01T10:00:00Z"_s, Qt::ISODate);
    QCOMPARE(readMarker(save).savedUpdatedAt, utcTen);
    // The server's microseconds do not make its copy later than the marker's.
    QVERIFY(!isLaterInWholeSeconds(utcTen.addMSecs(999), readMarker(save).savedUpdatedAt));
    // One whole second is enough to count as later, where 999 milliseconds were not.
    QVERIFY(isLaterInWholeSeconds(utcTen.addSecs(1), readMarker(save).savedUpdatedAt));

    // A local time keeps its offset, or a change of time zone would move the synced instant.
    marker.savedUpdatedAt = utcTen.toLocalTime();
    QVERIFY(writeMarker(save, marker));
    // The offset depends on the zone of the machine running the test, so the pattern takes Z or
    // any signed offset and refuses only a time with neither.
    QVERIFY(QRegularExpression(uR"re("savedUpdatedAt":"[^"]+(Z|[+-]\d\d:\d\d)")re"_s)
                .match(QString::fromUtf8(contentOf(save + ".sync.json"_L1)))
                .hasMatch());
    // The comparison of instants below would also pass for a time read as local in the test's own
    // zone, so a lost offset has to be caught here.
    QVERIFY(readMarker(save).savedUpdatedAt.timeSpec() != Qt::LocalTime);
    QCOMPARE(readMarker(save).savedUpdatedAt, utcTen);
}

void SyncRecordsTest::garbledMarkerRecordsNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("saveId");
    QTest::newRow("not JSON") << QByteArray("{oops") << qint64(-1);
    // The id is still read, yet it does not make a sync by itself: without a fingerprint nobody
    // could tell whether the local save has changed.
    QTest::newRow("id without fingerprint") << QByteArray(R"({"savedId":12})") << qint64(12);
    // The opposite case: a fingerprint is there, but -1 is the id of a marker that records
    // nothing.
    QTest::newRow("id of -1") << QByteArray(R"({"savedId":-1,"savedSha1":"ab"})") << qint64(-1);
}

void SyncRecordsTest::garbledMarkerRecordsNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, saveId);
    const QTemporaryDir dir;
    // The marker's path is the save's whole name with .sync.json behind it. The save itself is not
    // created, so reading a marker must not depend on it.
    writeFile(dir.filePath(u"a.srm.sync.json"_s), content);
    const SyncMarker marker = readMarker(dir.filePath(u"a.srm"_s));
    QCOMPARE(marker.saveId, saveId);
    QVERIFY(!marker.recordsSync());
}

// Follows the queue from its first entry until clearing the last one removes the file.
void SyncRecordsTest::queueHoldsOneEntryPerSave()
{
    const QTemporaryDir dir;
    const QString queue = dir.filePath(u"pending_pushes.json"_s);
    QVERIFY(queuePendingPush(queue, {1, u"One"_s, u"one"_s, u"mgba"_s, u"/s/1.srm"_s}));
    QVERIFY(queuePendingPush(queue, {2, u"Two"_s, u"two"_s, u"mgba"_s, u"/s/2.srm"_s}));
    // Same save path as the first push, so it takes that entry's place. It also moves to the end:
    // the order becomes Two, One again.
    QVERIFY(queuePendingPush(queue, {1, u"One again"_s, u"one"_s, u"gambatte"_s, u"/s/1.srm"_s}));

    QList<PendingPush> entries = readPendingPushes(queue);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[1].romName, u"One again"_s);
    QCOMPARE(entries[1].core, u"gambatte"_s);

    // Clearing a path that is not queued counts as success and leaves both entries alone.
    QVERIFY(clearPendingPush(queue, u"/s/unknown.srm"_s));
    QCOMPARE(readPendingPushes(queue).size(), 2);
    QVERIFY(clearPendingPush(queue, u"/s/2.srm"_s));
    QVERIFY(clearPendingPush(queue, u"/s/1.srm"_s));
    // An emptied queue leaves no file behind, not even one with an empty list.
    QVERIFY(!QFile::exists(queue));
}

// With every descriptor in use the queue cannot be opened; taking it for empty would delete the
// other saves' entries along with the one cleared.
void SyncRecordsTest::queueThatCannotBeReadIsLeftWhole()
{
    const QTemporaryDir dir;
    const QString queue = dir.filePath(u"pending_pushes.json"_s);
    QVERIFY(queuePendingPush(queue, {1, u"One"_s, u"one"_s, u"mgba"_s, u"/s/1.srm"_s}));
    QVERIFY(queuePendingPush(queue, {2, u"Two"_s, u"two"_s, u"mgba"_s, u"/s/2.srm"_s}));

    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Kept so that the limit can be put back exactly; it holds for the whole process, and so for
    // the tests that follow.
    const rlimit saved = limit;
    // A new descriptor takes the lowest free number, which a limit of that number refuses.
    const int lowestFree = dup(0);
    QVERIFY(lowestFree >= 0);
    close(lowestFree);
    // Only the soft limit goes down. The hard one is left as it was, so the process may raise the
    // soft limit again without privileges.
    limit.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
    // Both results are held in variables and checked after the limit is restored. A failing
    // QVERIFY returns at once and would leave the rest of the run without descriptors.
    const bool cleared = clearPendingPush(queue, u"/s/2.srm"_s);
    const bool queued =
        queuePendingPush(queue, {3, u"Three"_s, u"three"_s, u"mgba"_s, u"/s/3.srm"_s});
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);

    QVERIFY(!cleared);
    QVERIFY(!queued);
    // Two entries mean both that nothing was lost and that the third push was not half added.
    QCOMPARE(readPendingPushes(queue).size(), 2);
}

void SyncRecordsTest::backupsNeverReplaceEachOther()
{
    const QTemporaryDir dir;
    const QString save = dir.filePath(u"Game.srm"_s);
    QString error;
    writeFile(save, "first");
    const QString first = backUpSave(save, &error);
    writeFile(save, "second");
    // Follows the first backup directly, so a name built from a coarse time alone could repeat and
    // overwrite it.
    const QString second = backUpSave(save, &error);
    QVERIFY(!first.isEmpty() && !second.isEmpty() && first != second);
    QVERIFY(first.startsWith(save + ".conflict-"_L1) && first.endsWith(".bak"_L1));
    QCOMPARE(contentOf(first), "first");
    QCOMPARE(contentOf(second), "second");

    {
        // No file may grow past two bytes here, and the save holds the six of "second". An empty
        // path is how the caller learns that there is no backup.
        const FullDisk full(2);
        QVERIFY(backUpSave(save, &error).isEmpty());
    }
    QVERIFY(!error.isEmpty());
    // The save and the two good backups; the failed attempt left no partial file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3);
}

void SyncRecordsTest::pullDecidesByTheTable_data()
{
    QTest::addColumn<bool>("localExists");
    QTest::addColumn<qint64>("markerId");
    QTest::addColumn<QString>("markerSha1");
    QTest::addColumn<int>("cloudLaterBy");
    QTest::addColumn<qint64>("cloudId");
    QTest::addColumn<bool>("identical");
    QTest::addColumn<bool>("hashKnown");
    QTest::addColumn<PullAction>("expected");

    // Equal to the fingerprint that the test passes for the local save, so a row whose marker has
    // it stands for an unchanged save, and one with "old" for a save played since.
    const QString same = u"local"_s;
    QTest::newRow("no local save") << false << qint64(-1) << QString() << 0 << qint64(5) << false
                                   << false << PullAction::TakeCloud;
    QTest::newRow("unchanged, cloud not later") << true << qint64(5) << same << 0 << qint64(5)
                                                << false << false << PullAction::AlreadyUpToDate;
    QTest::newRow("unchanged, cloud later")
        << true << qint64(5) << same << 60 << qint64(6) << false << false << PullAction::TakeCloud;
    // Equal content settles the matter before any time or id is looked at: nothing is transferred
    // and only the marker is brought up to date.
    QTest::newRow("changed, copies identical") << true << qint64(5) << u"old"_s << 60 << qint64(6)
                                               << true << false << PullAction::RecordIdentical;
    QTest::newRow("never synced, identical") << true << qint64(-1) << QString() << 0 << qint64(6)
                                             << true << false << PullAction::RecordIdentical;
    // Same id and no later time: the server still has what this device last synced, so the local
    // changes replace nothing unknown.
    QTest::newRow("changed, server has what was sent")
        << true << qint64(5) << u"old"_s << 0 << qint64(5) << false << false
        << PullAction::UploadLocal;
    // The time is no later, but id 6 is not the synced save 5, so uploading could pass over
    // someone else's progress.
    QTest::newRow("changed, server has another")
        << true << qint64(5) << u"old"_s << 0 << qint64(6) << false << false << PullAction::AskUser;
    QTest::newRow("both changed") << true << qint64(5) << u"old"_s << 60 << qint64(5) << false
                                  << false << PullAction::AskUser;
    // The time cannot show a rewrite within the synced second. With the hash known and the content
    // different, the unchanged local save gives way.
    QTest::newRow("unchanged, cloud rewritten within the second")
        << true << qint64(5) << same << 0 << qint64(5) << false << true << PullAction::TakeCloud;
    QTest::newRow("unchanged, another save from before")
        << true << qint64(5) << same << -60 << qint64(6) << false << true
        << PullAction::AlreadyUpToDate;
    // The server's copy may be the synced one or a rewrite within the same second, so the upload
    // waits for confirmation.
    QTest::newRow("changed, synced save within the second")
        << true << qint64(5) << u"old"_s << 0 << qint64(5) << false << true
        << PullAction::ConfirmThenUpload;
    QTest::newRow("never synced, differs") << true << qint64(-1) << QString() << 0 << qint64(5)
                                           << false << false << PullAction::AskUser;
}

void SyncRecordsTest::pullDecidesByTheTable()
{
    QFETCH(bool, localExists);
    QFETCH(qint64, markerId);
    QFETCH(QString, markerSha1);
    QFETCH(int, cloudLaterBy);
    QFETCH(qint64, cloudId);
    QFETCH(bool, identical);
    QFETCH(bool, hashKnown);
    QFETCH(PullAction, expected);

    const QDateTime synced = QDateTime::fromString(u"2024-05-01T10:00:00Z"_s, Qt::ISODate);
    SyncMarker marker;
    marker.saveId = markerId;
    marker.savedSha1 = markerSha1;
    // A marker without an id gets an invalid time as well, as a save that was never synced would
    // have.
    marker.savedUpdatedAt = markerId >= 0 ? synced : QDateTime();
    // A fraction of a second on the server's side never counts as later.
    const CloudSaveFacts cloud{cloudId, synced.addSecs(cloudLaterBy).addMSecs(400), identical,
                               hashKnown};
    QCOMPARE(decidePull(localExists, marker, u"local"_s, cloud), expected);
}

// The marker names save 5 of game 9. It holds while the game matches and 5 is among the server's
// ids; the last two checks break one condition each.
void SyncRecordsTest::markerOfAVanishedSaveCountsAsNeverSynced()
{
    SyncMarker marker;
    marker.saveId = 5;
    marker.savedSha1 = u"x"_s;
    marker.romId = 9;
    QVERIFY(markerThatStillHolds(marker, 9, {4, 5}).recordsSync());
    QVERIFY(!markerThatStillHolds(marker, 9, {4}).recordsSync());
    QVERIFY(!markerThatStillHolds(marker, 10, {5}).recordsSync());
}

void SyncRecordsTest::uploadReplacesOnlyWhatThisDeviceHasSeen_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<qint64>("replacedId");
    QTest::addColumn<int>("laterBy");
    QTest::addColumn<bool>("identical");
    QTest::addColumn<bool>("skippedByPull");
    QTest::addColumn<UploadGuard>("expected");
    QTest::newRow("nothing of that name")
        << false << qint64(-1) << 0 << false << false << UploadGuard::Upload;
    QTest::newRow("the one last synced")
        << true << qint64(5) << 0 << false << false << UploadGuard::Upload;
    // A different id and a time one minute later do not matter when the bytes are equal, since
    // nothing is lost by replacing them.
    QTest::newRow("identical content")
        << true << qint64(6) << 60 << true << false << UploadGuard::Upload;
    QTest::newRow("synced one, changed since")
        << true << qint64(5) << 60 << false << false << UploadGuard::Hold;
    QTest::newRow("another device's")
        << true << qint64(6) << 0 << false << false << UploadGuard::Hold;
    // The pull passed this save over, so the user was never asked about it; it is backed up before
    // it is replaced.
    QTest::newRow("another emulator's")
        << true << qint64(6) << 0 << false << true << UploadGuard::BackUpThenUpload;
}

void SyncRecordsTest::uploadReplacesOnlyWhatThisDeviceHasSeen()
{
    QFETCH(bool, exists);
    QFETCH(qint64, replacedId);
    QFETCH(int, laterBy);
    QFETCH(bool, identical);
    QFETCH(bool, skippedByPull);
    QFETCH(UploadGuard, expected);
    const QDateTime synced = QDateTime::fromString(u"2024-05-01T10:00:00Z"_s, Qt::ISODate);
    const SyncMarker marker{5, synced, u"sha"_s, 1, {}, {}, {}};
    // Left empty, it says that the server has no save of that name.
    std::optional<ReplacedSaveFacts> replaced;
    if (exists)
        replaced = ReplacedSaveFacts{replacedId, synced.addSecs(laterBy).addMSecs(300), identical,
                                     false, skippedByPull};
    QCOMPARE(guardUpload(replaced, marker), expected);
    // Another device may have written within the synced second: then only content tells.
    if (expected == UploadGuard::Upload && exists && !identical) {
        // The change stays in place for the check below, which expects Hold whether or not the
        // hash is known.
        replaced->hashKnown = true;
        QCOMPARE(guardUpload(replaced, marker), UploadGuard::ConfirmThenUpload);
    }
    // Without a sync on record, only identical content or another emulator's save may go.
    if (exists && !identical && !skippedByPull)
        QCOMPARE(guardUpload(replaced, SyncMarker{}), UploadGuard::Hold);
}

// The server's save in the synced slot, with the time it reports against the synced one: a device
// clock ahead, an upload answer with no time or a server clock stepped back all make another
// device's later save look no later. Only its hash tells.
void SyncRecordsTest::aSaveOfAnotherHashIsNeverTakenForTheSyncedOne_data()
{
    QTest::addColumn<int>("laterBy");
    QTest::addColumn<QString>("cloudHash");
    QTest::addColumn<PullAction>("unchangedPull");
    QTest::addColumn<PullAction>("changedPull");
    QTest::addColumn<UploadGuard>("upload");
    QTest::newRow("earlier, another hash")
        << -60 << u"theirs"_s << PullAction::TakeCloud << PullAction::AskUser << UploadGuard::Hold;
    QTest::newRow("same second, another hash")
        << 0 << u"theirs"_s << PullAction::TakeCloud << PullAction::AskUser << UploadGuard::Hold;
    // Written in capitals against the marker's "kept": hashes are compared without regard to case.
    QTest::newRow("earlier, the kept hash") << -60 << u"KEPT"_s << PullAction::AlreadyUpToDate
                                            << PullAction::UploadLocal << UploadGuard::Upload;
    QTest::newRow("same second, the kept hash") << 0 << u"kept"_s << PullAction::AlreadyUpToDate
                                                << PullAction::UploadLocal << UploadGuard::Upload;
}

void SyncRecordsTest::aSaveOfAnotherHashIsNeverTakenForTheSyncedOne()
{
    QFETCH(int, laterBy);
    QFETCH(QString, cloudHash);
    QFETCH(PullAction, unchangedPull);
    QFETCH(PullAction, changedPull);
    QFETCH(UploadGuard, upload);
    const QDateTime synced = QDateTime::fromString(u"2024-05-01T10:00:00Z"_s, Qt::ISODate);
    // The last field is the server's hash of the synced save, kept apart from the local
    // fingerprint in the third.
    SyncMarker marker{5, synced, u"local"_s, 1, {}, {}, {}, u"kept"_s};
    const QDateTime cloudTime = synced.addSecs(laterBy).addMSecs(400);
    // The id is the synced one and the content is said to differ, so the rows vary only in time
    // and hash.
    const CloudSaveFacts cloud{5, cloudTime, false, true, cloudHash};
    // The same server copy is judged twice, once for a save still matching the marker's
    // fingerprint and once for one played since.
    QCOMPARE(decidePull(true, marker, u"local"_s, cloud), unchangedPull);
    QCOMPARE(decidePull(true, marker, u"played since"_s, cloud), changedPull);
    const ReplacedSaveFacts replaced{5, cloudTime, false, true, false, cloudHash};
    QCOMPARE(guardUpload(replaced, marker), upload);
}

void SyncRecordsTest::namesSavesAsTheServerStoresThem()
{
    // Spaces are kept.
    QCOMPARE(storedSaveName(u"Star Quest.srm"_s), u"Star Quest.srm"_s);
    // What stands before the last slash is dropped as a folder, while a colon, a bar and a
    // backslash each become a dash.
    QCOMPARE(storedSaveName(u"a/b/Game: Part 1|2\\x.srm"_s), u"Game- Part 1-2-x.srm"_s);
    // These characters vanish without a dash in their place.
    QCOMPARE(storedSaveName(u"What?*\"<Now>+.zip"_s), u"WhatNow.zip"_s);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(SyncRecordsTest)
#include "SyncRecordsTest.moc"
