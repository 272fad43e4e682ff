#include "romm/content/RomCache.h"
#include "romm/client/RommClient.h"
#include "romm/client/RommSession.h"
#include "romm/content/CacheLayout.h"
#include "romm/content/LocalLibrary.h"
#include "romm/cores/CoreCatalogue.h"
#include "support/Files.h"
#include "support/TestFiles.h"
#include "support/romm/RommStandIn.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Gives the same bytes for the same seed on every run, and different seeds give files whose
// checksums tell them apart. The size has to be a multiple of 4, since size / 4 whole words are
// filled and a remainder would stay uninitialised.
QByteArray noise(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

/// A complete cache entry as a download leaves it, last used `daysAgo`.
void writeEntry(const QString &cache, qint64 id, qsizetype size, int daysAgo)
{
    const QString dir = CacheLayout::entryPathFor(cache, id);
    writeFile(dir + "/game.bin"_L1, QByteArray(size, 'x'));
    // A negative number of days goes back from now; this time is what eviction later orders the
    // entries by.
    const QString when = QDateTime::currentDateTimeUtc().addDays(-daysAgo).toString(Qt::ISODate);
    writeFile(dir + "/.meta.json"_L1,
              QJsonDocument(QJsonObject{{u"romId"_s, id},
                                        {u"complete"_s, true},
                                        {u"contentPath"_s, dir + "/game.bin"_L1},
                                        {u"lastUsedAt"_s, when}})
                  .toJson(QJsonDocument::Compact));
}

/// Games 900, 901 and 902 of 30 000 bytes each, last used 30, 20 and 10 days ago.
void writeAgedEntries(const QString &cache)
{
    writeEntry(cache, 900, 30'000, 30);
    writeEntry(cache, 901, 30'000, 20);
    writeEntry(cache, 902, 30'000, 10);
}

} // namespace

class RomCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void placesEachGameByItsId_data();
    void placesEachGameByItsId();
    void namesFilesSafely_data();
    void namesFilesSafely();
    void walksTouchOnlyTheCacheLayout();
    void resumesACutDownloadAfterAnErrorPage();
    void gamesOfSeveralFilesArriveWhole_data();
    void gamesOfSeveralFilesArriveWhole();
    void anArchiveToUnpackNeedsRoomTwice_data();
    void anArchiveToUnpackNeedsRoomTwice();
    void evictionSparesThePinnedGame();
    void failedDownloadLeavesNoEarlierRecordStanding();
    void refusesWhatIsNotTheGame_data();
    void refusesWhatIsNotTheGame();
    void holdsADownloadToWhatItMayBe_data();
    void holdsADownloadToWhatItMayBe();
    void aGamePlayedAgainIsEvictedLast();
    void keepsOnlyAPictureAsTheCover();
    void downloadedGameJoinsTheCatalogueWithItsCover();
    void sparesEveryCoverStillOnItsWay();

private:
    RommRom fetchRom(const QString &fsName);
    /// Runs ensure to its end; the error, or empty on success with `path` set.
    QString ensure(RomCache &cache, const RommRom &rom, const QStringList &extensions,
                   QString *path = nullptr, FailureKind *kind = nullptr);

    // The order of these members matters: they are destroyed from the last to the first, so the
    // client goes before the session it points to, then the server, and the folder with the games
    // last.
    QTemporaryDir m_games;
    std::unique_ptr<RommStandIn> m_server;
    std::unique_ptr<RommSession> m_session;
    std::unique_ptr<RommClient> m_client;
    QByteArray m_big;
};

// Writes the games before the server is given their folder, and lets the server listen before its
// address is asked for. If a check fails in here, Qt Test skips the tests that follow.
void RomCacheTest::initTestCase()
{
    m_big = noise(300'000, 1);
    writeFile(m_games.filePath(u"gba/Big Quest.gba"_s), m_big);
    writeFile(m_games.filePath(u"gba/Small.gba"_s), noise(20'000, 2));
    writeFile(m_games.filePath(u"psx/Twin Discs/Twin (Disc 1).cue"_s),
              "FILE \"Twin (Disc 1).bin\" BINARY");
    writeFile(m_games.filePath(u"psx/Twin Discs/Twin (Disc 1).bin"_s), noise(50'000, 3));
    writeFile(m_games.filePath(u"psx/Twin Discs/Twin (Disc 2).cue"_s),
              "FILE \"Twin (Disc 2).bin\" BINARY");
    writeFile(m_games.filePath(u"psx/Twin Discs/Twin (Disc 2).bin"_s), noise(50'000, 4));
    writeFile(m_games.filePath(u"saturn/Chd Discs/Chd (Disc 1).chd"_s), noise(30'000, 7));
    writeFile(m_games.filePath(u"saturn/Chd Discs/Chd (Disc 2).chd"_s), noise(30'000, 8));
    // One playable file plus a file in a subfolder: enough to make the game a folder for the
    // server, though only one of the two can be loaded.
    writeFile(m_games.filePath(u"gba/Nested/Nested.gba"_s), noise(8'000, 5));
    writeFile(m_games.filePath(u"gba/Nested/extra/notes.txt"_s), "notes");
    // A single file for the server that holds a sheet and its track, so what has to be unpacked is
    // the game itself and not a bundle made for the download.
    writeFile(m_games.filePath(u"psx/Sheet.zip"_s),
              RommStandIn::storedZip({{u"Sheet.cue"_s, "FILE \"Sheet.bin\" BINARY"},
                                      {u"Sheet.bin"_s, noise(40'000, 6)}},
                                     0));

    m_server = std::make_unique<RommStandIn>();
    QVERIFY(m_server->listen());
    QVERIFY(m_server->setGamesFolder(m_games.path()));
    m_session = std::make_unique<RommSession>();
    m_session->setPersistPath(m_games.filePath(u"session.json"_s));
    m_session->setBaseUrl(m_server->url());
    m_session->setApiToken(m_server->token());
    m_client = std::make_unique<RommClient>();
    m_client->setSession(m_session.get());
}

RommRom RomCacheTest::fetchRom(const QString &fsName)
{
    const auto it = std::ranges::find(m_server->roms(), fsName, &RommStandIn::Rom::fsName);
    if (it == m_server->roms().cend())
        qFatal("no such game");
    QSignalSpy finished(m_client->getRom(it->id), &RommRequest::finished);
    if (!finished.wait(10000))
        qFatal("no game record");
    return parseRom(QJsonDocument::fromJson(finished.first().first().toByteArray()).object(),
                    nullptr);
}

QString RomCacheTest::ensure(RomCache &cache, const RommRom &rom, const QStringList &extensions,
                             QString *path, FailureKind *kind)
{
    // Both spies exist before the call, and the wait looks at their counts instead of waiting for
    // a new signal. An answer given at once from inside ensure, as for a game already cached, is
    // therefore not missed.
    QSignalSpy ready(&cache, &RomCache::ready);
    QSignalSpy failed(&cache, &RomCache::failed);
    cache.ensure(rom, extensions);
    if (!QTest::qWaitFor([&] { return !ready.isEmpty() || !failed.isEmpty(); }, 20000))
        qFatal("no answer from the cache");
    if (!failed.isEmpty()) {
        if (kind)
            *kind = failed.first().at(2).value<FailureKind>();
        // The message is the second argument of failed and the kind the third. On failure the path
        // is left untouched, on success the kind is, so callers set a starting value where they
        // compare it.
        return failed.first().at(1).toString();
    }
    if (path)
        *path = ready.first().at(1).toString();
    return {};
}

void RomCacheTest::placesEachGameByItsId_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("path");
    // The folder is the id divided by 1000, padded to four digits: 999 stays in 0000, 1000 opens
    // 0001 and 123456 goes to 0123. Larger ids widen the folder name instead of being cut, so
    // 12345678 goes to 12345.
    QTest::newRow("42") << qint64(42) << u"/c/0000/42"_s;
    QTest::newRow("999") << qint64(999) << u"/c/0000/999"_s;
    QTest::newRow("1000") << qint64(1000) << u"/c/0001/1000"_s;
    QTest::newRow("123456") << qint64(123456) << u"/c/0123/123456"_s;
    QTest::newRow("12345678") << qint64(12345678) << u"/c/12345/12345678"_s;
}

void RomCacheTest::placesEachGameByItsId()
{
    QFETCH(qint64, id);
    QFETCH(QString, path);
    QCOMPARE(CacheLayout::entryPathFor(u"/c"_s, id), path);
}

void RomCacheTest::namesFilesSafely_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // A replaced character becomes one underscore, so a separator can neither open a subfolder nor
    // vanish and join two words.
    QTest::newRow("separators") << u"Game:Part1/2?.iso"_s << u"Game_Part1_2_.iso"_s;
    QTest::newRow("trailing dots and blanks") << u"Game. . "_s << u"Game"_s;
    // Nothing is left once the trailing dots are gone, and an empty name would point at the
    // entry's folder itself, so a fixed name takes its place.
    QTest::newRow("only dots") << u".."_s << u"rom"_s;
    QTest::newRow("empty") << QString() << u"rom"_s;
    // Windows reserves these names in either case and even with an extension. Only one digit
    // belongs to them, so COM10 is an ordinary name.
    QTest::newRow("device name") << u"aux.cue"_s << u"_aux.cue"_s;
    QTest::newRow("bare device name") << u"LPT9"_s << u"_LPT9"_s;
    QTest::newRow("not a device") << u"COM10.bin"_s << u"COM10.bin"_s;
    QTest::newRow("tab") << u"a\tb.gb"_s << u"a_b.gb"_s;
    // The control range above ASCII counts too. The letter z ends the escape before it because it
    // is no hexadecimal digit.
    QTest::newRow("control beyond ASCII") << u"a\x7f\x85z.gb"_s << u"a__z.gb"_s;
}

void RomCacheTest::namesFilesSafely()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(RomCache::sanitizeFileName(name), expected);
}

void RomCacheTest::walksTouchOnlyTheCacheLayout()
{
    const QTemporaryDir dir;
    const QString cache = dir.path();
    writeEntry(cache, 42, 10, 1);
    writeEntry(cache, 43, 10, 1);
    // Game 44 has a partial download and no record, which makes it the one entry the clean-up
    // should remove whole.
    writeFile(cache + "/0000/44/.download.part"_L1, "partial");
    // A cover whose download a crash cut short, beside a complete game.
    writeFile(cache + "/0000/42/cover.jpg.part"_L1, "cut");
    // Whatever else the folder holds is not the cache's to delete.
    for (const char *foreign : {"Photos/holiday/beach.jpg", "0000/notes/todo.txt",
                                "0001/42/misplaced.bin", "00001/1000/padded.bin", "abcd/12/x.bin"})
        writeFile(cache + u'/' + QString::fromUtf8(foreign), "keep me");

    RomCache romCache;
    romCache.setCacheDirectory(cache);
    QVERIFY(romCache.contains(42));
    // Clean-up works inside entries as well: the cut cover beside game 42 goes, the game stays.
    romCache.cleanupIncomplete();
    QVERIFY(!QFileInfo::exists(cache + "/0000/44"_L1));
    QVERIFY(!QFileInfo::exists(cache + "/0000/42/cover.jpg.part"_L1));
    QVERIFY(romCache.contains(42));
    // Two games of 10 bytes each; neither their records nor the foreign files are counted.
    QCOMPARE(romCache.usedBytes(), 20);
    romCache.setPinnedRom(43);
    QVERIFY(!romCache.evict(43));
    // Clearing the whole cache still spares the pinned game, and it must pass over folders that
    // merely resemble entries. Game 42 belongs in 0000 and not in 0001, and the folder of game
    // 1000 is 0001 and not 00001.
    romCache.evictAll();
    QVERIFY(!romCache.contains(42));
    QVERIFY(romCache.contains(43));
    for (const char *foreign : {"Photos/holiday/beach.jpg", "0000/notes/todo.txt",
                                "0001/42/misplaced.bin", "00001/1000/padded.bin", "abcd/12/x.bin"})
        QCOMPARE(contentOf(cache + u'/' + QString::fromUtf8(foreign)), "keep me");
}

void RomCacheTest::resumesACutDownloadAfterAnErrorPage()
{
    const QTemporaryDir dir;
    RomCache cache;
    cache.setCacheDirectory(dir.path());
    cache.setClient(m_client.get());
    const RommRom rom = fetchRom(u"Big Quest.gba"_s);
    const QString content = "/api/roms/%1/content"_L1.arg(QString::number(rom.id));
    const QString part = CacheLayout::entryPathFor(dir.path(), rom.id) + "/.download.part"_L1;

    RommStandIn::Fault cut;
    cut.pathPrefix = content;
    cut.cutAfter = 100'000;
    // The fault applies to one request, so the next attempt meets a healthy server unless another
    // fault is added.
    cut.times = 1;
    m_server->addFault(cut);
    QVERIFY(ensure(cache, rom, {u"gba"_s}).startsWith("Download failed"_L1));
    // The bytes that arrived are kept after the failure; the later attempts build on them.
    QCOMPARE(QFileInfo(part).size(), 100'000);

    RommStandIn::Fault badGateway;
    badGateway.pathPrefix = content;
    badGateway.status = 502;
    badGateway.times = 1;
    m_server->addFault(badGateway);
    QVERIFY(ensure(cache, rom, {u"gba"_s}).startsWith("Download failed (HTTP 502)"_L1));
    // The error page is no part of the game.
    QCOMPARE(QFileInfo(part).size(), 100'000);

    // A server that ignores the range once and is cut off: its bytes start from byte 0, so they
    // are no continuation, even with no checksum to catch them later.
    auto whole = std::make_shared<int>(1);
    m_server->addRoute(
        [this, whole,
         content](const RommStandIn::Request &request) -> std::optional<RommStandIn::Response> {
            if (!request.path.startsWith(content) || *whole == 0)
                return std::nullopt;
            --*whole;
            return RommStandIn::Response::text(m_big, 200, "application/octet-stream");
        });
    // The cut also applies to the answer from byte 0. Adding its 100,000 bytes to the part already
    // there would give 200,000, which the size check after this attempt rules out.
    m_server->addFault(cut);
    RommRom unhashed = rom;
    // Without a checksum, a file put together wrongly would not be noticed at the end, so the size
    // of the part has to prove the point.
    unhashed.md5Hash.clear();
    const QString failure = ensure(cache, unhashed, {u"gba"_s});
    QVERIFY2(failure.startsWith("Download failed (HTTP 200)"_L1), qPrintable(failure));
    QCOMPARE(QFileInfo(part).size(), 100'000);

    // The log is emptied so that the last request is the one made by this final attempt.
    m_server->clearRequests();
    QString path;
    QCOMPARE(ensure(cache, unhashed, {u"gba"_s}, &path), QString());
    QCOMPARE(md5(contentOf(path)), md5(m_big));
    // The part holds bytes 0 to 99,999, so the download goes on at byte 100,000, and comparing the
    // whole file shows that both pieces fit together.
    QCOMPARE(m_server->requests().last().header("range"), QByteArray("bytes=100000-"));
    QVERIFY(!QFile::exists(part));
    m_server->clearFaults();
}

void RomCacheTest::gamesOfSeveralFilesArriveWhole_data()
{
    QTest::addColumn<QString>("fsName");
    QTest::addColumn<QStringList>("extensions");
    QTest::addColumn<QString>("loads");
    QTest::addColumn<QStringList>("members");
    // A game of two discs needs something that names both, so the cache is expected to hand over a
    // playlist and not the first sheet.
    QTest::newRow("two discs") << u"Twin Discs"_s << QStringList{u"cue"_s, u"bin"_s, u"m3u"_s}
                               << u"m3u"_s
                               << QStringList{u"Twin (Disc 1).cue"_s, u"Twin (Disc 1).bin"_s,
                                              u"Twin (Disc 2).cue"_s, u"Twin (Disc 2).bin"_s};
    // The catalogue's disc cores do not list playlists, yet only a playlist chooses a disc.
    QTest::newRow("two discs, PlayStation core")
        << u"Twin Discs"_s << findKnownCore(u"swanstation"_s)->supportedExtensions << u"m3u"_s
        << QStringList{u"Twin (Disc 1).cue"_s, u"Twin (Disc 2).bin"_s};
    QTest::newRow("two chd discs, Saturn core")
        << u"Chd Discs"_s << findKnownCore(u"beetle_saturn"_s)->supportedExtensions << u"m3u"_s
        << QStringList{u"Chd (Disc 1).chd"_s, u"Chd (Disc 2).chd"_s};
    // A core that opens zips gets the archive as it came, so there are no unpacked members to look
    // for.
    QTest::newRow("one file and a subfolder")
        << u"Nested"_s << QStringList{u"zip"_s, u"gba"_s} << u"zip"_s << QStringList();
    // Without zip among the extensions the same game has to be unpacked, and the file in the
    // subfolder must keep its place.
    QTest::newRow("one file and a subfolder, unpacked")
        << u"Nested"_s << QStringList{u"gba"_s} << u"gba"_s
        << QStringList{u"Nested.gba"_s, u"extra/notes.txt"_s};
    // The core takes both cue and bin, and the sheet has to win: a track alone does not describe
    // the disc.
    QTest::newRow("cue and bin zip") << u"Sheet.zip"_s << QStringList{u"cue"_s, u"bin"_s}
                                     << u"cue"_s << QStringList{u"Sheet.cue"_s, u"Sheet.bin"_s};
}

void RomCacheTest::gamesOfSeveralFilesArriveWhole()
{
    QFETCH(QString, fsName);
    QFETCH(QStringList, extensions);
    QFETCH(QString, loads);
    QFETCH(QStringList, members);
    const QTemporaryDir dir;
    RomCache cache;
    cache.setCacheDirectory(dir.path());
    cache.setClient(m_client.get());
    const RommRom rom = fetchRom(fsName);

    QString path;
    QCOMPARE(ensure(cache, rom, extensions, &path), QString());
    QCOMPARE(QFileInfo(path).suffix().toLower(), loads);
    // The path announced by the signal and the one looked up later must agree, or a game would
    // start differently the second time.
    QCOMPARE(cache.cachedPathFor(rom.id), path);

    const RommStandIn::Rom *served = m_server->rom(rom.id);
    for (const QString &member : members) {
        // Members are compared with the served file of the same relative path. Those inside
        // Sheet.zip have no counterpart there, because the server lists only the zip, so for them
        // it is enough that they exist and are not empty.
        const auto file =
            std::ranges::find(served->files, member, &RommStandIn::RomFile::relativePath);
        const QString source = file != served->files.cend() ? file->absolutePath : QString();
        const QString extracted = QFileInfo(path).absolutePath() + u'/' + member;
        if (!source.isEmpty())
            QCOMPARE(md5(contentOf(extracted)), md5(contentOf(source)));
        else
            QVERIFY2(QFileInfo(extracted).size() > 0, qPrintable(extracted));
    }
}

void RomCacheTest::anArchiveToUnpackNeedsRoomTwice_data()
{
    QTest::addColumn<bool>("coreOpensZips");
    QTest::newRow("the core opens the zip") << true;
    QTest::newRow("the zip is unpacked") << false;
}

void RomCacheTest::anArchiveToUnpackNeedsRoomTwice()
{
    QFETCH(bool, coreOpensZips);
    const QTemporaryDir dir;
    RomCache cache;
    cache.setCacheDirectory(dir.path());
    cache.setClient(m_client.get());
    RommRom rom = fetchRom(u"Twin Discs"_s);
    // The rule about room applies to a game delivered as an archive, so the record has to say that
    // it has several files.
    QVERIFY(rom.hasMultipleFiles);
    // Said to be of a size the disk holds once, but not twice.
    rom.fsSizeBytes = qint64(double(QStorageInfo(dir.path()).bytesAvailable())
                             / RomCache::kDiskHeadroomFactor * 0.6);
    QStringList extensions = findKnownCore(u"swanstation"_s)->supportedExtensions;
    // Listing zip is the only difference between the rows: the archive is then kept as it is and
    // needs its room once.
    if (coreOpensZips)
        extensions.append(u"zip"_s);

    m_server->clearRequests();
    const QString failure = ensure(cache, rom, extensions);
    if (coreOpensZips) {
        QCOMPARE(failure, QString());
    } else {
        QVERIFY2(failure.startsWith(u"Not enough disk space: "_s), qPrintable(failure));
        // The refusal has to come before the first request, not after part of the archive has
        // arrived.
        QVERIFY(m_server->requests().isEmpty());
    }
}

void RomCacheTest::evictionSparesThePinnedGame()
{
    const QTemporaryDir dir;
    writeAgedEntries(dir.path());
    RomCache cache;
    cache.setCacheDirectory(dir.path());
    cache.setClient(m_client.get());
    cache.setPinnedRom(900);
    // Three games of 30,000 bytes and the new one of 20,000 make 110,000. Removing one old game
    // leaves 80,000, which is within the limit, so exactly one has to go: 901, the oldest that is
    // not pinned.
    cache.setMaxBytes(85'000);

    QString path;
    QCOMPARE(ensure(cache, fetchRom(u"Small.gba"_s), {u"gba"_s}, &path), QString());
    QVERIFY(cache.contains(900));
    QVERIFY(!cache.contains(901));
    QVERIFY(cache.contains(902));
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(cache.usedBytes() <= 85'000);

    // Asked by hand, the pinned game stays too; with nothing pinned, -1 is no game to refuse.
    QTest::ignoreMessage(QtWarningMsg, "RomCache: refusing to evict the ROM currently in use 900");
    QVERIFY(!cache.evict(900));
    QVERIFY(cache.contains(900));
    cache.setPinnedRom(-1);
    // From here on the same warning fails the test: -1 means that nothing is pinned and must not
    // be mistaken for a pinned game with that id.
    QTest::failOnWarning(QRegularExpression(u"refusing to evict"_s));
    QVERIFY(!cache.evict(-1));
    QVERIFY(cache.evict(900));
    QVERIFY(!cache.contains(900));
}

void RomCacheTest::failedDownloadLeavesNoEarlierRecordStanding()
{
    const QTemporaryDir dir;
    RomCache cache;
    cache.setCacheDirectory(dir.path());
    cache.setClient(m_client.get());
    const RommRom rom = fetchRom(u"Twin Discs"_s);
    // Complete once, but the file it names has since been deleted.
    const QString entry = CacheLayout::entryPathFor(dir.path(), rom.id);
    // The record claims a finished download and names the very file that unpacking will put back.
    // If it were still there after the failure, the entry would look complete again.
    writeFile(
        entry + "/.meta.json"_L1,
        QJsonDocument(QJsonObject{{u"romId"_s, rom.id},
                                  {u"complete"_s, true},
                                  {u"contentPath"_s, entry + "/extracted/Twin (Disc 1).cue"_L1}})
            .toJson(QJsonDocument::Compact));
    QVERIFY(!cache.contains(rom.id));

    // A core that takes none of the files finds nothing to load: the download fails after
    // unpacking.
    QVERIFY(ensure(cache, rom, {u"iso"_s}).startsWith(u"This release contains"_s));
    QVERIFY(QFileInfo::exists(entry + "/extracted/Twin (Disc 1).cue"_L1));
    // The named file exists again at this point, so the entry can only be rejected because the old
    // record was removed or no longer says complete.
    QVERIFY(!cache.contains(rom.id));
}

void RomCacheTest::refusesWhatIsNotTheGame_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("error");
    // The status says success and only the length gives the page away, so the size is compared
    // with the 20,000 bytes in the server's record.
    QTest::newRow("sign-in page with 200")
        << u"html"_s << u"Size mismatch: expected 20000 bytes, got "_s;
    QTest::newRow("record cannot be written")
        << u"record"_s << u"Could not record the download: "_s;
    QTest::newRow("other bytes than the server's checksum")
        << u"md5"_s << u"Checksum mismatch; the download was corrupted"_s;
    QTest::newRow("larger than the free space") << u"space"_s << u"Not enough disk space: "_s;
}

void RomCacheTest::refusesWhatIsNotTheGame()
{
    QFETCH(QString, damage);
    QFETCH(QString, error);
    const QTemporaryDir dir;
    RomCache cache;
    cache.setCacheDirectory(dir.path());
    cache.setClient(m_client.get());
    RommRom rom = fetchRom(u"Small.gba"_s);
    const QString entry = CacheLayout::entryPathFor(dir.path(), rom.id);
    if (damage == u"html"_s) {
        RommStandIn::Fault fault;
        fault.pathPrefix = "/api/roms/%1/content"_L1.arg(QString::number(rom.id));
        fault.html = true;
        fault.times = 1;
        m_server->addFault(fault);
    } else if (damage == u"record"_s) {
        // A folder in the place of the record makes writing the file fail without touching
        // permissions, which would not hold back a privileged user.
        QVERIFY(QDir().mkpath(entry + "/.meta.json"_L1));
    } else if (damage == u"md5"_s) {
        QVERIFY(!rom.md5Hash.isEmpty());
        // Changes the first digit and keeps the length: a checksum that starts with 0 then starts
        // with 1, and one with another first digit starts with 0. The result still looks like a
        // checksum but never matches the game.
        rom.md5Hash =
            QString(rom.md5Hash).replace(0, 1, rom.md5Hash.startsWith(u'0') ? u'1' : u'0');
    } else {
        // 2 to the power of 60 bytes, about 1.15 million terabytes, which is more than the disk
        // has free.
        rom.fsSizeBytes = qint64(1) << 60;
    }
    // Only what is asked for after this point counts for the last check, which expects no request
    // for the game's content when the space is too small.
    m_server->clearRequests();

    const QString failure = ensure(cache, rom, {u"gba"_s});
    QVERIFY2(failure.startsWith(error), qPrintable(failure));
    QVERIFY(!cache.contains(rom.id));
    // A failure must also end the download in progress, or the cache would go on reporting itself
    // as busy.
    QVERIFY(!cache.isBusy());
    // Bytes that are not the game are not left under its name (a game without its record is
    // not taken, and the next clean-up removes it).
    if (damage != u"record"_s)
        QVERIFY(!QFileInfo::exists(entry + "/Small.gba"_L1));
    QVERIFY(!QFileInfo::exists(entry + "/.download.part"_L1));
    if (damage == u"space"_s)
        QVERIFY(std::ranges::none_of(m_server->requests(), [](const auto &request) {
            return request.path.endsWith("/content"_L1);
        }));
    m_server->clearFaults();
}

// A game played again counts as used now: the next eviction takes another one.
void RomCacheTest::holdsADownloadToWhatItMayBe_data()
{
    QTest::addColumn<qint64>("recorded");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<qint64>("fileLimit"); ///< no file may grow beyond it; 0 for none
    QTest::addColumn<QString>("error");    ///< how the failure begins; empty for success
    QTest::addColumn<FailureKind>("kind");
    const QString more = u"Download failed: the server sent more than the 1000 bytes"_s;
    // The game has 300,000 bytes while its record says 1000, so the download has to stop when the
    // recorded size is passed and not when the server is finished.
    QTest::newRow("more than recorded")
        << qint64(1000) << false << qint64(0) << more << FailureKind::Other;
    QTest::newRow("endless, with a size")
        << qint64(1000) << true << qint64(0) << more << FailureKind::Other;
    // A recorded size of 0 means that none is known, so there is no limit to compare with, and
    // only the failing write can end an endless answer. That failure has its own kind, so a full
    // disk can be told from other errors.
    QTest::newRow("endless, without a size onto a full disk")
        << qint64(0) << true << qint64(200'000) << u"Not enough disk space to store the download"_s
        << FailureKind::DiskFull;
    QTest::newRow("whole, without a size")
        << qint64(0) << false << qint64(0) << QString() << FailureKind::Other;
}

void RomCacheTest::holdsADownloadToWhatItMayBe()
{
    QFETCH(qint64, recorded);
    QFETCH(bool, endless);
    QFETCH(qint64, fileLimit);
    QFETCH(QString, error);
    QFETCH(FailureKind, kind);
    const QTemporaryDir dir;
    RomCache cache;
    cache.setCacheDirectory(dir.path());
    cache.setClient(m_client.get());
    RommRom rom = fetchRom(u"Big Quest.gba"_s);
    rom.fsSizeBytes = recorded;
    // With the checksum gone, the outcome depends on size and space alone.
    rom.md5Hash.clear();
    m_server->clearFaults();
    m_server->addFault(
        {.pathPrefix = "/api/roms/%1/content"_L1.arg(QString::number(rom.id)), .endless = endless});

    QString path;
    FailureKind failedAs = FailureKind::Other;
    QString failure;
    {
        // The limit on file growth lasts only for this block. It has to be lifted before the test
        // goes on, as it would hold for other files too.
        std::optional<FullDisk> full;
        if (fileLimit > 0)
            full.emplace(fileLimit);
        failure = ensure(cache, rom, {u"gba"_s}, &path, &failedAs);
    }
    m_server->clearFaults();
    const QString entry = CacheLayout::entryPathFor(dir.path(), rom.id);
    if (error.isEmpty()) {
        QCOMPARE(failure, QString());
        QCOMPARE(contentOf(path), m_big);
        // The record keeps the size the game arrived with: there was none to go by.
        const QJsonObject meta = readJsonFile(entry + "/.meta.json"_L1).object();
        QCOMPARE(meta.value(u"sizeBytes"_s).toInteger(), m_big.size());
        return;
    }
    QVERIFY2(failure.startsWith(error), qPrintable(failure));
    QCOMPARE(failedAs, kind);
    // What is left may not exceed the larger of the two limits: 1000 bytes in the rows with a
    // size, 200,000 on the full disk. A part that was removed has size 0 and passes as well.
    QVERIFY(QFileInfo(entry + "/.download.part"_L1).size() <= std::max(recorded, fileLimit));
}

void RomCacheTest::aGamePlayedAgainIsEvictedLast()
{
    const QTemporaryDir dir;
    writeAgedEntries(dir.path());
    RomCache cache;
    cache.setCacheDirectory(dir.path());
    cache.setClient(m_client.get());
    cache.setMaxBytes(85'000);
    RommRom oldest;
    // The id is enough for a game already in the cache; nothing has to be downloaded for it.
    oldest.id = 900;
    QString path;
    QCOMPARE(ensure(cache, oldest, {u"gba"_s}, &path), QString());
    // The path is the recorded one, although game.bin does not have the extension asked for.
    QCOMPARE(path, CacheLayout::entryPathFor(dir.path(), 900) + "/game.bin"_L1);

    QCOMPARE(ensure(cache, fetchRom(u"Small.gba"_s), {u"gba"_s}), QString());
    // Being asked for made 900 the most recently used. Once more 110,000 bytes have to come down
    // to 85,000, and now 901 with its 20 days is the oldest.
    QVERIFY(cache.contains(900));
    QVERIFY(!cache.contains(901));
    QVERIFY(cache.contains(902));
}

void RomCacheTest::keepsOnlyAPictureAsTheCover()
{
    const QTemporaryDir dir;
    const QString coverPath = u"/assets/romm/resources/roms/9/cover/small.jpg"_s;
    m_server->addAsset(coverPath, "<!DOCTYPE html><html><body>Sign in</body></html>");
    const auto served =
        std::ranges::find(m_server->roms(), u"Small.gba"_s, &RommStandIn::Rom::fsName);
    // Has to happen before fetchRom, because the cover's path reaches the cache through the game's
    // record.
    m_server->rom(served->id)->coverSmall = coverPath;

    RomCache cache;
    cache.setCacheDirectory(dir.path());
    cache.setClient(m_client.get());
    const RommRom rom = fetchRom(u"Small.gba"_s);
    // The game counts as ready even though its cover turns out to be unusable.
    QCOMPARE(ensure(cache, rom, {u"gba"_s}), QString());
    const QString cover = CacheLayout::entryPathFor(dir.path(), rom.id) + "/cover.jpg"_L1;
    const auto askedForCover = [this, &coverPath] {
        return std::ranges::any_of(m_server->requests(), [&coverPath](const auto &request) {
            return request.path == coverPath;
        });
    };
    // The cover is fetched in the background after the game is ready. Checking only that the
    // partial file is gone could succeed before it was ever created, so the request must have been
    // seen as well.
    QTRY_VERIFY(askedForCover() && !QFileInfo::exists(cover + ".part"_L1));
    QVERIFY(!QFileInfo::exists(cover));

    // A cover cut off midway leaves no part of itself behind either.
    QVERIFY(cache.evict(rom.id));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImage(64, 64, QImage::Format_RGB32).save(&buffer, "JPEG");
    m_server->addAsset(coverPath, jpeg);
    RommStandIn::Fault cut;
    cut.pathPrefix = coverPath;
    // A JPEG file of this picture is longer than 100 bytes, so the cut falls inside it.
    cut.cutAfter = 100;
    cut.times = 1;
    m_server->addFault(cut);
    QCOMPARE(ensure(cache, rom, {u"gba"_s}), QString());
    QTRY_VERIFY(!QFileInfo::exists(cover + ".part"_L1));
    QVERIFY(!QFileInfo::exists(cover));
    // The server outlives this test; a cover path left on the game would make later tests fetch it
    // too.
    m_server->rom(served->id)->coverSmall.clear();
}

void RomCacheTest::downloadedGameJoinsTheCatalogueWithItsCover()
{
    const QTemporaryDir dir;
    const QString coverPath = u"/assets/romm/resources/roms/9/cover/small.jpg"_s;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_RGB32).save(&buffer, "JPEG");
    m_server->addAsset(coverPath, jpeg);
    const auto served =
        std::ranges::find(m_server->roms(), u"Small.gba"_s, &RommStandIn::Rom::fsName);
    // The address carries a query with a blank in it, while the picture is registered without one.
    // The stored file must still be called cover.jpg.
    m_server->rom(served->id)->coverSmall = coverPath + u"?ts=2024-01-01 10:00:00"_s;
    // Held back, so the cache's sweep of leftovers runs while the cover is on its way.
    RommStandIn::Fault slow;
    slow.pathPrefix = coverPath;
    slow.delayMs = 200;
    m_server->addFault(slow);

    RomCache cache;
    cache.setCacheDirectory(dir.path());
    cache.setClient(m_client.get());
    const RommRom rom = fetchRom(u"Small.gba"_s);
    QCOMPARE(ensure(cache, rom, {u"gba"_s}), QString());
    const QString cover = CacheLayout::entryPathFor(dir.path(), rom.id) + "/cover.jpg"_L1;
    // ensure returns when the game is ready, and the answer for the cover is held back by 200 ms,
    // so its partial file is still there.
    QVERIFY(QFileInfo::exists(cover + ".part"_L1));
    cache.cleanupIncomplete();
    // The picture arrives complete only if the clean-up left the partial file of a running
    // download alone, unlike one that nobody is writing any more.
    QTRY_COMPARE(contentOf(cover), jpeg);

    LocalLibrary library;
    // The comma expression sets the directory before every look and takes its value from the
    // comparison, so the attempts repeat both steps until the cover is listed or the time runs
    // out.
    QTRY_VERIFY(
        (library.setCacheDirectory(dir.path()), library.romFor(rom.id).coverPathSmall == cover));
    const RommRom listed = library.romFor(rom.id);
    QCOMPARE(listed.fsNameNoExt, rom.fsNameNoExt);
    QCOMPARE(listed.name, rom.name);
    // Library and cache read the same entry independently of each other and must arrive at the
    // same file.
    QCOMPARE(library.contentPathFor(rom.id), cache.cachedPathFor(rom.id));
    m_server->rom(served->id)->coverSmall.clear();
}

// Two games downloaded one after the other, the first one's cover slower than the second game.
void RomCacheTest::sparesEveryCoverStillOnItsWay()
{
    const QTemporaryDir dir;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_RGB32).save(&buffer, "JPEG");
    RomCache cache;
    cache.setCacheDirectory(dir.path());
    cache.setClient(m_client.get());
    QStringList covers;
    // The first cover is held back by 2000 ms and the second by 200: the exchange below returns
    // the old value and leaves 200 for the next round.
    int delayMs = 2000;
    for (const QString &name : {u"Small.gba"_s, u"Big Quest.gba"_s}) {
        const auto served = std::ranges::find(m_server->roms(), name, &RommStandIn::Rom::fsName);
        const QString coverPath =
            u"/assets/romm/resources/roms/%1/cover/small.jpg"_s.arg(served->id);
        m_server->addAsset(coverPath, jpeg);
        m_server->rom(served->id)->coverSmall = coverPath;
        RommStandIn::Fault slow;
        slow.pathPrefix = coverPath;
        slow.delayMs = std::exchange(delayMs, 200);
        m_server->addFault(slow);
        const RommRom rom = fetchRom(name);
        QCOMPARE(ensure(cache, rom, {u"gba"_s}), QString());
        covers.append(CacheLayout::entryPathFor(dir.path(), rom.id) + "/cover.jpg"_L1);
        // The cache already has the cover's path from the fetched record, so the server's game can
        // be reset while the picture is still on its way.
        m_server->rom(served->id)->coverSmall.clear();
    }
    // Confirms that both covers are still pending; otherwise the clean-up below would have nothing
    // to spare.
    for (const QString &cover : std::as_const(covers))
        QVERIFY2(QFileInfo::exists(cover + ".part"_L1), qPrintable(cover));
    // Remembering only the latest cover would not be enough here: the first one would lose its
    // partial file and never arrive.
    cache.cleanupIncomplete();
    for (const QString &cover : std::as_const(covers))
        QTRY_COMPARE(contentOf(cover), jpeg);
}

QTEST_GUILESS_MAIN(RomCacheTest)
#include "RomCacheTest.moc"
