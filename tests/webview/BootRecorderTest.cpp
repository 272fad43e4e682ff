/*
 * Checks what the recorder writes about page loads given to it as JSON objects: which values stay
 * out of the file, who may read it, and how the summary groups requests. Each test starts a
 * recorder on a file in a temporary folder and feeds it entries. The secrets test stops it before
 * reading the file back, while the counting test asks for the summary with the recording still
 * running.
 */
#include "webview/BootRecorder.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

// The record of what the page loads keeps no secret of the user and counts requests per path.
class BootRecorderTest : public QObject
{
    Q_OBJECT

private slots:
    void secretsNeverReachTheFile_data();
    void secretsNeverReachTheFile();
    void recordIsOwnerOnlyAndCountsPerPath();
};

void BootRecorderTest::secretsNeverReachTheFile_data()
{
    QTest::addColumn<QString>("entry");
    // Several secrets in one row are separated by | and looked for one by one.
    QTest::addColumn<QString>("secret");

    // Key names come in mixed case and partly inside a nested object, so matching has to ignore
    // case and go below the top level.
    QTest::newRow("headers at any depth")
        << R"({"kind":"xhr","url":"/a","Headers":{"x":"hdr-1"},"nested":{"COOKIE":"c-1","AUTHORIZATION":"auth-1"}})"
        << "hdr-1|c-1|auth-1";
    QTest::newRow("sign-in code in a query")
        << R"({"kind":"route","url":"https://romm.test/auth/callback?code=abc123&state=s1&id_token=tok9"})"
        << "abc123|tok9";
    QTest::newRow("token in a JSON body")
        << R"({"kind":"xhr","url":"/api/token","body":"{\"access_token\":\"at-77\",\"expires\":3600,\"refresh_token\":\"rt-88\"}"})"
        << "at-77|rt-88";
    // The cut body is no longer valid JSON and has no quote after the password, so parsing the
    // body cannot be the only way to find it.
    QTest::newRow("password in a cut body")
        << R"({"kind":"xhr","url":"/api/login","body":"{\"user\":\"a\",\"password\":\"hunter2…[truncated]"})"
        << "hunter2";
    QTest::newRow("members named like secrets")
        << R"({"kind":"fetch","url":"/x","clientSecret":"cs-5","csrftoken":"ct-6"})"
        << "cs-5|ct-6";
    QTest::newRow("the server's host in any case")
        << R"({"kind":"asset","url":"http://MY.Server.lan:8080/assets/app.js"})"
        << "my.server.lan";
}

void BootRecorderTest::secretsNeverReachTheFile()
{
    QFETCH(QString, entry);
    QFETCH(QString, secret);

    QTemporaryDir folder;
    BootRecorder recorder;
    // The blanks have to be trimmed and case ignored, or the row with MY.Server.lan would leave
    // the host in the file.
    recorder.setScrubHost(u" my.server.lan "_s);
    QVERIFY(recorder.start(folder.filePath(u"record.ndjson"_s)));
    recorder.record(QJsonDocument::fromJson(entry.toUtf8()).object());
    recorder.stop();
    const QString written = QString::fromUtf8(contentOf(folder.filePath(u"record.ndjson"_s)));
    // An empty file would pass the search for secrets below without proving anything.
    QVERIFY(!written.isEmpty());
    for (const QString &value : secret.split(u'|'))
        QVERIFY2(!written.contains(value, Qt::CaseInsensitive), qPrintable(written));
    // One entry makes one line, so the whole file parses as one object, and removing secrets must
    // leave it valid JSON.
    QVERIFY(QJsonDocument::fromJson(written.toUtf8()).isObject());
}

void BootRecorderTest::recordIsOwnerOnlyAndCountsPerPath()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"record.ndjson"_s);
    BootRecorder recorder;
    QVERIFY(recorder.start(path));
    QCOMPARE(QFileInfo(path).permissions()
                 & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());

    const auto record = [&](const char *json) {
        recorder.record(QJsonDocument::fromJson(json).object());
    };
    record(R"({"kind":"fetch","url":"http://h/api/roms/42?limit=1","status":200})");
    record(R"({"kind":"route","url":"http://h/platform/3"})");
    record(R"({"kind":"asset","url":"http://h/api/roms/1","initiatorType":"fetch","status":200})");
    record(R"({"kind":"xhr","url":"/api/roms/7","status":404})");
    record(R"({"kind":"xhr","url":"/api/roms/8","status":500})");
    record(R"({"kind":"asset","url":"http://h/img/9a.png","status":0})");
    QCOMPARE(recorder.entryCount(), 6);

    const QJsonObject summary = recorder.summary();
    // Turns each item into path=number, the number being count plus status. A missing member reads
    // as 0, so lists without a status show the count, and the failed list shows its status.
    const auto paths = [](const QJsonValue &list) {
        QStringList found;
        for (const QJsonValue &item : list.toArray())
            found << item[u"path"].toString() + u'='
                         + QString::number(item[u"count"].toInt() + item[u"status"].toInt());
        return found;
    };
    // Numeric path segments become {id}: roms/7 and roms/8 merge into a count of 2, while roms/42
    // counts by itself because of its query. The asset entry for roms/1, started by a fetch, is
    // counted neither here nor under assetPaths.
    QCOMPARE(paths(summary[u"apiPaths"]),
             (QStringList{"/api/roms/{id}=2", "/api/roms/{id}?limit=1=1"}));
    QCOMPARE(paths(summary[u"routes"]), QStringList{"/platform/{id}=1"});
    // A segment like 9a.png is not a plain number and keeps its name. Its status of 0 does not put
    // it on the failed list.
    QCOMPARE(paths(summary[u"assetPaths"]), QStringList{"/img/9a.png=1"});
    // 404 then 500 for one path leaves the later failure.
    QCOMPARE(paths(summary[u"failed"]), QStringList{"/api/roms/{id}=500"});
}

QTEST_GUILESS_MAIN(BootRecorderTest)
#include "BootRecorderTest.moc"
