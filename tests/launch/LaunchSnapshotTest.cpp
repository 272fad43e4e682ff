// The launch snapshot is all the page knows: its shape, its clamping and the actions a job offers.

#include "launch/LaunchSnapshot.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace Zarvo;

// Checks the launch code's plain functions directly, with no page or window: a LaunchJob goes in,
// and the action list, JSON or cover address that comes out is compared with a literal
// expectation. Qt Test runs the private slots, and a slot with a matching _data function runs once
// for each row of that table. Rows and tests meet only through the column names, so the string
// given to addColumn must match the QFETCH variable, and the types must agree too. The tests share
// no state; each builds its own jobs.
class LaunchSnapshotTest : public QObject
{
    Q_OBJECT

private slots:
    void actionsFollowTheJob_data();
    void actionsFollowTheJob();
    void jobObjectCarriesEveryKey();
    void progressIsClamped_data();
    void progressIsClamped();
    void snapshotIsCompactAndComplete();
    void deviceCoversComeFromTheDeviceOnly_data();
    void deviceCoversComeFromTheDeviceOnly();
};

void LaunchSnapshotTest::actionsFollowTheJob_data()
{
    QTest::addColumn<LaunchJob>("job");
    QTest::addColumn<bool>("cancellable");
    QTest::addColumn<QStringList>("expected");

    // Streaming a job into a row copies it, so changing the variable afterwards leaves earlier
    // rows as they were.
    LaunchJob running = makeLaunchJob(7, false);
    QTest::newRow("running, cancellable") << running << true << QStringList{"cancel"};
    QTest::newRow("checking saves") << running << false << QStringList{};
    LaunchJob pulling = running;
    pulling.state = u"SyncingSave"_s;
    QTest::newRow("waiting on the cloud save")
        << pulling << true << QStringList{"keep-local-save", "cancel"};

    // Both a conflict and an error are set here, and cancellable is true, yet only the two save
    // actions may appear: the conflict hides retry, dismiss and cancel.
    LaunchJob choice = running;
    choice.conflictRemote = u"cloud"_s;
    choice.errorTitle = u"also failed"_s;
    QTest::newRow("save choice wins over everything")
        << choice << true << QStringList{"keep-local-save", "use-cloud-save"};

    LaunchJob failed = running;
    failed.errorTitle = u"No emulator"_s;
    QTest::newRow("failed") << failed << true << QStringList{"retry", "dismiss"};
    // This row also turns cancellable off, and retry and dismiss stay: once a job has failed, the
    // flag no longer matters.
    failed.coreCandidates = {u"mgba"_s};
    QTest::newRow("failed with cores")
        << failed << false << QStringList{"choose-core", "retry", "dismiss"};

    LaunchJob done = makeLaunchJob(7, true);
    done.state = u"Done"_s;
    QTest::newRow("finished download") << done << true << QStringList{"play", "dismiss"};
    // Only prefetch differs from the row above, which pins "play" to finished downloads.
    done.prefetch = false;
    QTest::newRow("finished play") << done << true << QStringList{"dismiss"};
}

void LaunchSnapshotTest::actionsFollowTheJob()
{
    QFETCH(LaunchJob, job);
    QFETCH(bool, cancellable);
    QFETCH(QStringList, expected);
    QCOMPARE(actionsForJob(job, cancellable), expected);
}

void LaunchSnapshotTest::jobObjectCarriesEveryKey()
{
    // Ids reach 2^48; a detour through int or a float would change them.
    const qint64 bigId = (qint64(1) << 48) + 3;
    LaunchJob job = makeLaunchJob(bigId, true);
    job.received = 1536;
    // A total of -1 must give an empty totalText rather than a formatted negative size.
    job.total = -1;

    QJsonObject plain = jobToJson(job);
    // The exact count makes an added or dropped key fail here, so change it together with
    // jobToJson.
    QCOMPARE(plain.keys().size(), 21);
    QCOMPARE(plain.value("romId").toInteger(), bigId);
    QCOMPARE(plain.value("kind").toString(), u"download"_s);
    QCOMPARE(plain.value("name").toString(), u"Loading…"_s);
    QCOMPARE(plain.value("receivedText").toString(),
             QLocale().formattedDataSize(1536, 2, QLocale::DataSizeIecFormat));
    QCOMPARE(plain.value("totalText").toString(), QString());
    QVERIFY(plain.value("cover").isString());
    // A missing key reads as undefined, for which isNull() is false, so these two checks demand
    // that the key is present and holds null.
    QVERIFY(plain.value("error").isNull());
    QVERIFY(plain.value("saveChoice").isNull());
    QCOMPARE(plain.value("actions").toArray(), QJsonArray{"cancel"});

    job.errorTitle = u"Failed <b>here</b>"_s;
    job.errorDetail = u"why"_s;
    job.conflictRemote = u"cloud"_s;
    job.conflictLocal = u"device"_s;
    const QJsonObject full = jobToJson(job);
    // The title must arrive with its markup characters unchanged, and cores must be an empty array
    // even when there are no candidates.
    QCOMPARE(full.value("error").toObject(),
             (QJsonObject{{"title", job.errorTitle}, {"detail", "why"}, {"cores", QJsonArray{}}}));
    QCOMPARE(full.value("saveChoice").toObject(),
             (QJsonObject{{"remote", "cloud"}, {"local", "device"}}));
}

void LaunchSnapshotTest::progressIsClamped_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<double>("expected");
    QTest::newRow("inside") << 0.25 << 0.25;
    QTest::newRow("above one") << 1.7 << 1.0;
    QTest::newRow("negative") << -0.5 << 0.0;
    // NaN compares false against both bounds, so a clamp made of plain comparisons can let it
    // through, and JSON has no way to write it.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0.0;
}

void LaunchSnapshotTest::progressIsClamped()
{
    QFETCH(double, progress);
    QFETCH(double, expected);
    LaunchJob job = makeLaunchJob(1, false);
    job.progress = progress;
    QCOMPARE(jobToJson(job).value("progress").toDouble(), expected);
}

void LaunchSnapshotTest::snapshotIsCompactAndComplete()
{
    const QByteArray empty = buildLaunchSnapshot(std::nullopt, {}, 1);
    // Comparing raw bytes works because QJsonObject keeps its keys sorted; it also pins the
    // compact form, the null overlay and the empty toasts array.
    QCOMPARE(empty, R"({"overlay":null,"seq":1,"toasts":[],"type":"zarvo-launch","v":1})");

    const LaunchJob panel = makeLaunchJob(4, false);
    // The ids run 9 then 2 so that sorting by id would show up: toasts must keep the order they
    // were given.
    const QList<LaunchJob> toasts{makeLaunchJob(9, true), makeLaunchJob(2, true)};
    const QByteArray text = buildLaunchSnapshot(panel, toasts, 12);
    const QJsonObject message = QJsonDocument::fromJson(text).object();
    QCOMPARE(message.value("seq").toInt(), 12);
    QCOMPARE(message.value("overlay").toObject().value("romId").toInteger(), 4);
    const QJsonArray list = message.value("toasts").toArray();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).toObject().value("romId").toInteger(), 9);
    QCOMPARE(list.at(1).toObject().value("romId").toInteger(), 2);
}

// The guiless main creates only a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(LaunchSnapshotTest)
void LaunchSnapshotTest::deviceCoversComeFromTheDeviceOnly_data()
{
    QTest::addColumn<bool>("deviceFile");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("localServer");
    QTest::addColumn<QString>("expected");
    const QString local = u"http://127.0.0.1:8973/"_s;
    // The page shares scheme, host and port with the local server, so a bare path is enough; the
    // page's own path, /platform/-1, plays no part.
    QTest::newRow("stored copy") << true << u"http://127.0.0.1:8973/platform/-1"_s << local
                                 << u"/zarvo-cover/7"_s;
    QTest::newRow("server elsewhere")
        << true << u"https://romm.example/"_s << local << u"http://127.0.0.1:8973/zarvo-cover/7"_s;
    // A server on this machine or behind a tunnel is still the server, not the device.
    QTest::newRow("server on loopback")
        << true << u"http://localhost:8080/"_s << local << u"http://127.0.0.1:8973/zarvo-cover/7"_s;
    // Same host, but 8974 is not 8973: the port counts as part of the origin, so the address must
    // be absolute.
    QTest::newRow("server on the next port")
        << true << u"http://127.0.0.1:8974/"_s << local << u"http://127.0.0.1:8973/zarvo-cover/7"_s;
    QTest::newRow("no local server")
        << true << u"http://localhost:8080/"_s << QString() << QString();
    // A cover that is not a device file comes back unchanged, even though a local server is
    // available.
    QTest::newRow("server's own cover") << false << u"http://localhost:8080/"_s << local
                                        << u"/assets/romm/resources/roms/7/cover.png"_s;
}

void LaunchSnapshotTest::deviceCoversComeFromTheDeviceOnly()
{
    QFETCH(bool, deviceFile);
    QFETCH(QString, page);
    QFETCH(QString, localServer);
    QFETCH(QString, expected);
    QTemporaryDir folder;
    const QString file = folder.filePath(u"cover.png"_s);
    // Opening for writing creates an empty file, which stays on disk after the temporary QFile
    // closes; folder must outlive the call below, because its destructor deletes the directory.
    QVERIFY(QFile(file).open(QIODevice::WriteOnly));
    const QString cover = deviceFile ? file : u"/assets/romm/resources/roms/7/cover.png"_s;
    QCOMPARE(coverForPage(cover, 7, QUrl(page), QUrl(localServer)), expected);
}

#include "LaunchSnapshotTest.moc"
