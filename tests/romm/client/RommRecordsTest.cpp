/*
 * Feeds hand-written JSON to the record parsers and small temporary files to the MD5 helpers, and
 * pins down what comes back for good, odd and unreadable input. Where cases differ only in data, a
 * slot ending in _data fills a table first, and Qt Test then runs the slot of the same name once
 * per row. No state is shared between tests: each builds its own objects or folder, so any one can
 * run alone.
 */
#include "romm/client/RommRecords.h"
#include "romm/client/FileDigest.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;

namespace {

// Malformed JSON gives an empty object here, not a failure, so a typo in a literal looks like a
// record without fields.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class RommRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void readsIdsByTheIdRule_data();
    void readsIdsByTheIdRule();
    void readsFieldsWithTheirFallbacks();
    void readsCollectionsAndUsersByTheirOwnRule();
    void readsTimestamps_data();
    void readsTimestamps();
    void readsWholeAnswers();
    void reportsUnreadableAnswers_data();
    void reportsUnreadableAnswers();
    void hashesFilesWithinTheLimit();
    void vouchesOnlyForFilesItRead_data();
    void vouchesOnlyForFilesItRead();
};

void RommRecordsTest::readsIdsByTheIdRule_data()
{
    // The id is kept as raw JSON, so that a row can hold a number, null or quoted text.
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("fraction") << QByteArray("12.9") << qint64(12);
    QTest::newRow("null") << QByteArray("null") << qint64(-1);
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("not a number") << QByteArray("\"12a\"") << qint64(-1);
    // This is a finite double, but far above what qint64 can hold.
    QTest::newRow("beyond 64 bits") << QByteArray("1e300") << qint64(-1);
    QTest::newRow("2^53 - 1") << QByteArray("9007199254740991") << qint64(9007199254740991);
    // A double rounds it to 2^53, where 2^53 itself lands too: a neighbour's id, not this game's.
    QTest::newRow("beyond 2^53") << QByteArray("9007199254740993") << qint64(-1);
    // The server sends numbers: text where one belongs is not understood, whatever it spells.
    // A server behind a proxy may quote its numbers: the text spells the id exactly.
    QTest::newRow("text") << QByteArray("\"12\"") << qint64(12);
    // Text need not pass through a double, so 2^53 + 1 keeps its last digit here, while the same
    // digits sent as a number are refused above.
    QTest::newRow("text beyond 2^53")
        << QByteArray("\"9007199254740993\"") << qint64(9007199254740993);
    QTest::newRow("text that is no number") << QByteArray("\"12a\"") << qint64(-1);
    // Twenty digits, where the largest qint64 has nineteen: the id is refused, not wrapped or
    // clamped.
    QTest::newRow("text beyond 64 bits") << QByteArray("\"99999999999999999999\"") << qint64(-1);
}

void RommRecordsTest::readsIdsByTheIdRule()
{
    QFETCH(QByteArray, id);
    QFETCH(qint64, expected);
    // One object serves all five parsers. The name and file name are there so that a refused id
    // can be seen to leave them unread.
    const QJsonObject o = object("{\"id\":" + id + ",\"name\":\"N\",\"file_name\":\"f\"}");

    QString error;
    const RommRom rom = parseRom(o, &error);
    QCOMPARE(rom.id, expected);
    QCOMPARE(parsePlatform(o).id, expected);
    QCOMPARE(parseRomFile(o).id, expected);
    QCOMPARE(parseFirmware(o).id, expected);
    QCOMPARE(parseSave(o).id, expected);
    if (expected < 0) {
        QCOMPARE(error, u"ROM object has no id"_s);
        // An unusable record is the default one: nothing else was read.
        QVERIFY(rom.name.isEmpty());
        QCOMPARE(parseSave(o).fileName, QString());
    } else {
        QVERIFY(error.isEmpty());
        QCOMPARE(rom.name, u"N"_s);
    }
}

void RommRecordsTest::readsFieldsWithTheirFallbacks()
{
    // Each field here has an unexpected type or an empty value, yet the record stays usable
    // because its id is good.
    const RommRom rom = parseRom(object(R"({"id": 7, "md5_hash": 12345678, "crc_hash": 3.5,
        "fs_size_bytes": "2048", "platform_id": true, "platform_display_name": "",
        "platform_custom_name": "Custom", "has_multiple_files": "true",
        "files": [{"id": 1, "rom_id": 7}, {"rom_id": 7}, 5, {"id": 2}, {"id": "3"}]})"));
    QCOMPARE(rom.name, u"ROM 7"_s);
    // A hash sent as a number is written with six significant digits, so 12345678 becomes
    // 1.23457e+07. It stays text, but no longer spells the digits sent.
    QCOMPARE(rom.md5Hash, u"1.23457e+07"_s);
    QCOMPARE(rom.crcHash, u"3.5"_s);
    // Quoted digits are accepted for a number, but the boolean given as platform_id is not and
    // yields -1.
    QCOMPARE(rom.fsSizeBytes, 2048);
    QCOMPARE(rom.platformId, -1);
    // An empty display name counts as absent, so the custom name takes its place.
    QCOMPARE(rom.platformName, u"Custom"_s);
    // Only a JSON boolean counts: the text "true" reads as false.
    QVERIFY(!rom.hasMultipleFiles);
    // Of five entries, the one without an id and the bare 5 are dropped. The ids 1, 2 and 3 remain
    // in order.
    QCOMPARE(rom.files.size(), 3);
    // The second file kept has no rom_id, and the parser does not fill in the enclosing ROM's 7.
    QCOMPARE(rom.files[1].romId, -1);
    QCOMPARE(rom.files[2].id, 3);

    // The file name is tried before the made-up "ROM 7" seen above.
    QCOMPARE(parseRom(object(R"({"id": 7, "fs_name": "game.gb", "files": {"id": 1}})")).name,
             u"game.gb"_s);
    QVERIFY(parseRom(object(R"({"id": 7, "files": {"id": 1}})")).files.isEmpty());

    const RommPlatform platform = parsePlatform(object(R"({"id": 3, "name": "Game Boy",
        "rom_count": 4294967296, "firmware": [{"id": 9, "md5_hash": "abc"}, {"id": -1}, "x"]})"));
    QCOMPARE(platform.displayName, u"Game Boy"_s);
    QCOMPARE(platform.romCount, 0); // beyond 32 bits
    QCOMPARE(platform.firmware.size(), 1);
    QCOMPARE(platform.firmware[0].md5Hash, u"abc"_s);
}

void RommRecordsTest::readsCollectionsAndUsersByTheirOwnRule()
{
    QString error;
    // A text id goes to stringId even when it spells a number, so the numeric id stays -1.
    const RommCollection named = parseCollection(object(R"({"id": "12", "name": "V"})"), &error);
    QCOMPARE(named.id, -1);
    QCOMPARE(named.stringId, u"12"_s);
    QVERIFY(error.isEmpty());

    // Unlike a ROM, a collection with a bad id still has its fields read: -5 and the name come
    // back together with the error.
    const RommCollection negative = parseCollection(object(R"({"id": -5, "name": "N"})"), &error);
    QCOMPARE(negative.id, -5);
    QCOMPARE(negative.name, u"N"_s);
    QCOMPARE(error, u"collection has no usable id"_s);

    // The negative collection left its message here, which would fail the next check.
    error.clear();
    // A username is enough without an id. An explicit null for enabled reads as false, whereas a
    // missing field, checked below, reads as true.
    const RommUser byName = parseUser(object(R"({"username": "ann", "enabled": null})"), &error);
    QVERIFY(error.isEmpty());
    QCOMPARE(byName.id, -1);
    QVERIFY(!byName.enabled);
    QVERIFY(parseUser(object(R"({"id": "4"})")).enabled);
    parseUser(object("{}"), &error);
    QCOMPARE(error, u"user has neither an id nor a username"_s);
}

void RommRecordsTest::readsTimestamps_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime t(QDate(2024, 3, 1), QTime(10, 20, 30), Qt::UTC);
    QTest::newRow("zone") << QByteArray("\"2024-03-01T10:20:30+00:00\"") << t;
    QTest::newRow("milliseconds") << QByteArray("\"2024-03-01T10:20:30.250Z\"") << t.addMSecs(250);
    // QDateTime holds milliseconds, so 250123 microseconds are expected as 250.
    QTest::newRow("microseconds") << QByteArray("\"2024-03-01T10:20:30.250123+00:00\"")
                                  << t.addMSecs(250);
    QTest::newRow("empty") << QByteArray("\"\"") << QDateTime();
    QTest::newRow("no date") << QByteArray("\"soon\"") << QDateTime();
    // A bare number is not taken as seconds since the epoch.
    QTest::newRow("number") << QByteArray("1700") << QDateTime();
}

void RommRecordsTest::readsTimestamps()
{
    QFETCH(QByteArray, value);
    QFETCH(QDateTime, expected);
    const RommSave save = parseSave(object("{\"id\": 1, \"updated_at\": " + value + "}"));
    // Validity is compared first, since an invalid date has no meaningful instant. Comparing
    // milliseconds since the epoch then ignores how the zone is represented.
    QCOMPARE(save.updatedAt.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(save.updatedAt.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

void RommRecordsTest::readsWholeAnswers()
{
    // For a bare array the total counts the entries received, 3, including the one dropped for
    // lack of an id.
    const RommRomPage bare = parseRomPage(R"([{"id": 1}, {"name": "no id"}, {"id": 2}])");
    QCOMPARE(bare.items.size(), 2);
    QCOMPARE(bare.total, 3);
    QCOMPARE(bare.limit, 0);

    const RommRomPage page = parseRomPage(R"({"total": 120, "limit": 50, "offset": 50})");
    QVERIFY(page.items.isEmpty());
    QCOMPARE(page.total, 120);
    QCOMPARE(page.offset, 50);

    // The text id and the 3 are kept. The -5 is dropped from a list, although parsing it alone
    // still returns its fields.
    const QList<RommCollection> collections =
        parseCollectionList(R"({"items": [{"id": "12"}, {"id": -5}, {"id": 3}]})");
    QCOMPARE(collections.size(), 2);
    QCOMPARE(collections[0].stringId, u"12"_s);

    const QList<RommSave> saves = parseSaveList(R"([{"id": 1}, 7, {"id": null}, {"id": 2}])");
    QCOMPARE(saves.size(), 2);
    QCOMPARE(parsePlatformList(R"([{"id": 1}, {"id": "x"}])").size(), 1);
}

void RommRecordsTest::reportsUnreadableAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("listError");
    QTest::addColumn<QString>("pageError");
    // An empty object is a valid page with no items, so only the list parsers complain. An empty
    // pageError means that no error is expected.
    QTest::newRow("object") << QByteArray("{}") << u"Expected a JSON array"_s << QString();
    QTest::newRow("login page") << QByteArray("<html>") << u"Invalid JSON: "_s
                                << u"Invalid JSON: "_s;
}

void RommRecordsTest::reportsUnreadableAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, listError);
    QFETCH(QString, pageError);

    QString platforms, saves, page, collections;
    QVERIFY(parsePlatformList(body, &platforms).isEmpty());
    QVERIFY(parseSaveList(body, &saves).isEmpty());
    QVERIFY(parseRomPage(body, &page).items.isEmpty());
    QVERIFY(parseCollectionList(body, &collections).isEmpty());
    // Only the start is compared, because the JSON parser's own wording follows the prefix.
    QVERIFY2(platforms.startsWith(listError), qPrintable(platforms));
    QCOMPARE(saves, platforms);
    // An empty expectation needs its own branch: every string starts with the empty one, so
    // startsWith alone would accept any message.
    QVERIFY2(pageError.isEmpty() ? page.isEmpty() : page.startsWith(pageError), qPrintable(page));
    // The collection reader gives the parser's text alone, and none for valid JSON.
    QCOMPARE(collections.isEmpty(), !platforms.startsWith(u"Invalid JSON: "_s));
    QVERIFY(!collections.startsWith(u"Invalid"_s));
}

// The limit is inclusive: 1000 bytes pass a limit of 1000 and 1001 do not. A limit of 0 means
// none, and whatever cannot be hashed gives an empty string.
void RommRecordsTest::hashesFilesWithinTheLimit()
{
    const QTemporaryDir folder;
    const QString exact = folder.filePath(u"exact"_s);
    const QString larger = folder.filePath(u"larger"_s);
    Test::writeFile(exact, QByteArray(1000, 'x'));
    Test::writeFile(larger, QByteArray(1001, 'x'));
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(1000, 'x'), QCryptographicHash::Md5).toHex());

    QCOMPARE(md5OfFile(exact, 1000), digest);
    QCOMPARE(md5OfFile(larger, 1000), QString());
    QCOMPARE(md5OfFile(folder.path(), 1000), QString());
    // An MD5 digest is 16 bytes, so 32 hex characters show that the larger file was hashed.
    QCOMPARE(md5OfFile(larger, 0).size(), 32);
    QCOMPARE(md5OfFile(folder.filePath(u"missing"_s), 0), QString());
}

void RommRecordsTest::vouchesOnlyForFilesItRead_data()
{
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(1000, 'x'), QCryptographicHash::Md5).toHex());
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<bool>("matches");
    QTest::newRow("its digest") << u"file"_s << digest << qint64(0) << true;
    QTest::newRow("its digest in capitals") << u"file"_s << digest.toUpper() << qint64(0) << true;
    QTest::newRow("at the limit") << u"file"_s << digest << qint64(1000) << true;
    QTest::newRow("another digest") << u"file"_s << QString(32, u'0') << qint64(0) << false;
    QTest::newRow("no digest") << u"file"_s << QString() << qint64(0) << false;
    QTest::newRow("past the limit") << u"file"_s << digest << qint64(999) << false;
    // The expected value is the digest of zero bytes. If a failed read were hashed as empty
    // content, this row and the missing file below would wrongly match.
    QTest::newRow("a folder where the file belongs")
        << u"folder"_s
        << QString::fromLatin1(QCryptographicHash::hash({}, QCryptographicHash::Md5).toHex())
        << qint64(0) << false;
    QTest::newRow("missing") << u"missing"_s
                             << QString::fromLatin1(
                                    QCryptographicHash::hash({}, QCryptographicHash::Md5).toHex())
                             << qint64(0) << false;
}

void RommRecordsTest::vouchesOnlyForFilesItRead()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QFETCH(qint64, maxBytes);
    // Each row gets a fresh folder, deleted when this object goes out of scope. Nothing is created
    // under the name "missing".
    const QTemporaryDir folder;
    Test::writeFile(folder.filePath(u"file"_s), QByteArray(1000, 'x'));
    QVERIFY(QDir().mkpath(folder.filePath(u"folder"_s)));
    // QTEST fetches the "matches" column itself, which is why it is not fetched above.
    QTEST(fileHasMd5(folder.filePath(name), expected, maxBytes), "matches");
}

// Runs the tests without a GUI application, so no display is needed. The moc include must follow
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(RommRecordsTest)
#include "RommRecordsTest.moc"
