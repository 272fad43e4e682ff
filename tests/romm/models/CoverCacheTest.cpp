#include "romm/models/CoverCache.h"
#include "romm/client/RommClient.h"
#include "romm/client/RommRecords.h"
#include "romm/client/ServerReachability.h"
#include "support/AllocationCounter.h"
#include "support/TestFiles.h"
#include "support/romm/RommStandIn.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

/// A small real PNG; `noisy` makes it large, with every byte of it needed to decode.
QByteArray pngBytes(QRgb colour, int side = 4, bool noisy = false)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    if (noisy) {
        // The fixed seed gives the same noise on every run, and the unsigned arithmetic wraps by
        // definition. Noise hardly compresses, so a side of 160 yields more than 50,000 bytes. The
        // shift leaves the alpha byte zero, which Format_RGB32 ignores.
        quint32 seed = 1;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                seed = seed * 1664525u + 1013904223u;
                image.setPixel(x, y, seed >> 8);
            }
        }
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

} // namespace

class CoverCacheTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this pair around every test function, and around every data row of those that
    // have rows.
    void init();
    void cleanup();

    void namesFilesBySource_data();
    void namesFilesBySource();
    void replacesAFallbackByThePreferredCover();
    void fallsBackOnceWithoutLooping();
    void marksAKeyWhoseCandidatesAllFail();
    void triesAgainWhenTheServerIsBackOrTheSessionChanges();
    void neverKeepsAHalfWrittenCover();
    void stopsACoverThatNeverEnds();
    void keepsOnlyAnswersThatArePictures();
    void readsLocalFilesOnlyFromDeviceRecords();
    void asksNobodyForADeviceCoverThatHasGone();
    void checksAnArrivingCoverWithoutDecodingIt();
    void sweepsTheLeastRecentlyUsed();
    void sparesTheCoversStillDownloading_data();
    void sparesTheCoversStillDownloading();

private:
    // Names of the files in the cache folder whose name starts with the key and an underscore.
    QStringList filesOf(qint64 key) const;

    QTemporaryDir *m_folder = nullptr;
    RommStandIn *m_server = nullptr;
    RommStandIn *m_images = nullptr; ///< another host
    RommSession *m_session = nullptr;
    RommClient *m_client = nullptr;
    CoverCache *m_cache = nullptr;
    const QString m_large =
        u"/assets/romm/resources/roms/1/1/cover/big.png?ts=2024-01-01 10:00:00"_s;
    const QString m_small =
        u"/assets/romm/resources/roms/1/1/cover/small.png?ts=2024-01-01 10:00:00"_s;
    QString m_url;
    const QByteArray m_foreignCover = pngBytes(0xff0000ff);
};

void CoverCacheTest::init()
{
    m_folder = new QTemporaryDir;
    m_server = new RommStandIn;
    QVERIFY(m_server->listen());
    m_images = new RommStandIn;
    m_images->addAsset(u"/cover.jpg"_s, m_foreignCover);
    QVERIFY(m_images->listen());
    // This has to follow listen(), because the port goes into the address.
    m_url = u"http://127.0.0.1:%1/assets/cover.jpg"_s.arg(m_images->port());
    // The path that m_url names. The bytes are PNG though the name ends in jpg, so a test that
    // receives this cover also shows that the two need not agree.
    m_images->addAsset(u"/assets/cover.jpg"_s, m_foreignCover);
    m_session = new RommSession;
    m_session->setBaseUrl(m_server->url());
    m_session->setApiToken(m_server->token());
    m_client = new RommClient;
    m_client->setSession(m_session);
    m_cache = new CoverCache;
    m_cache->setCacheDirectory(m_folder->filePath(u"covers"_s));
    m_cache->setClient(m_client);
}

void CoverCacheTest::cleanup()
{
    // Reverse order of creation: the cache goes before the client it uses, the client before its
    // session, and the folder last, as QTemporaryDir removes its files when destroyed.
    delete m_cache;
    delete m_client;
    delete m_session;
    delete m_images;
    delete m_server;
    delete m_folder;
}

QStringList CoverCacheTest::filesOf(qint64 key) const
{
    // The pattern has to match the whole name, so key 1 finds "1_x.png" but not "11_x.png". An
    // unfinished "1_x.png.part" would match too, so an empty list rules out leftovers as well.
    return QDir(m_cache->cacheDirectory()).entryList({QString::number(key) + u"_*"_s}, QDir::Files);
}

void CoverCacheTest::namesFilesBySource_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("suffix");
    // The suffix is read before the query and lower-cased, so "Cover.PNG?ts=..." gives png. A
    // missing suffix, or one with a blank in it, falls back to png.
    QTest::newRow("query") << u"/a/Cover.PNG?ts=2024-01-01 10:00:00"_s << u"png"_s;
    QTest::newRow("none") << u"/a/cover"_s << u"png"_s;
    QTest::newRow("address") << u"//images.example/a/b.jpg"_s << u"jpg"_s;
    QTest::newRow("odd") << u"/a/b.p g"_s << u"png"_s;
}

void CoverCacheTest::namesFilesBySource()
{
    QFETCH(QString, source);
    QFETCH(QString, suffix);
    const QString name = CoverCache::fileNameFor(-3, source);
    QVERIFY2(name.startsWith(u"-3_"_s) && name.endsWith(u'.' + suffix), qPrintable(name));
    // "-3_" takes 3 characters, then come 16 that depend on the source, the dot and the suffix: 23
    // in all for png.
    QCOMPARE(name.size(), 3 + 16 + 1 + suffix.size());
    // In the query row only the timestamp grows, so the name must change with the query too.
    // Otherwise a cover renewed on the server would keep its old file.
    QVERIFY(CoverCache::fileNameFor(-3, source + u'1') != name);
}

void CoverCacheTest::replacesAFallbackByThePreferredCover()
{
    const QByteArray large = pngBytes(0xff00ff00);
    m_server->addAsset(u"/assets/romm/resources/roms/1/1/cover/big.png"_s, large);
    const QString dir = m_cache->cacheDirectory();
    const QString small = QDir(dir).filePath(CoverCache::fileNameFor(1, m_small));
    // These bytes are no picture, yet the file is handed out below: a cover already in the folder
    // is found by its name.
    writeFile(small, "small");
    RommRom rom;
    rom.id = 1;
    rom.coverPathLarge = m_large;
    rom.coverPathSmall = m_small;

    QSignalSpy ready(m_cache, &CoverCache::coverReady);
    // The fallback is returned at once, and the same call starts the download of the preferred
    // cover.
    QCOMPARE(m_cache->coverFor(rom), small);
    QVERIFY(ready.wait());
    const QString largeFile = QDir(dir).filePath(CoverCache::fileNameFor(1, m_large));
    QCOMPARE(ready.first().at(1).toString(), largeFile);
    QCOMPARE(contentOf(largeFile), large);
    // Once the large cover has arrived, the small one is gone from the folder.
    QCOMPARE(filesOf(1), QStringList{QFileInfo(largeFile).fileName()});
    QCOMPARE(m_server->requests().first().rawQuery, "ts=2024-01-01%2010:00:00");

    m_server->clearRequests();
    QCOMPARE(m_cache->coverFor(rom), largeFile);
    QTest::qWait(50);
    QVERIFY(m_server->requests().isEmpty());
}

void CoverCacheTest::fallsBackOnceWithoutLooping()
{
    RommRom rom;
    rom.id = 2;
    rom.coverPathLarge = m_large; // missing on the server: 404
    rom.coverUrl = m_url;
    rom.coverPathSmall = m_large; // a duplicate: one candidate

    QSignalSpy ready(m_cache, &CoverCache::coverReady);
    // Qt Test fails the test if this message does not come, so "of 2" also proves that the
    // duplicate path was dropped.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"cover attempt 1 of 2 failed for rom 2"_s));
    QVERIFY(m_cache->coverFor(rom).isEmpty());
    QVERIFY(ready.wait());
    QCOMPARE(contentOf(ready.first().at(1).toString()), m_foreignCover);
    const RommStandIn::Request &foreign = m_images->requests().first();
    // The session's token stays with its own server and is not sent to another host.
    QCOMPARE(foreign.header("authorization"), QByteArray());

    // The view reads the cover again on coverReady: no new fetch of the failing one.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(m_cache->coverFor(rom), ready.first().at(1).toString());
    QTest::qWait(100);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_images->requests().size(), 1);

    // A new preferred cover on the server is asked for once.
    rom.coverPathLarge = m_large + u'1';
    // Three different candidates now: the new large path, the foreign address and the old path,
    // which is still the small one. The server's count goes only from 1 to 2, so the old path,
    // known to fail, is not asked for again.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"cover attempt 1 of 3 failed for rom 2"_s));
    QCOMPARE(m_cache->coverFor(rom), ready.first().at(1).toString());
    QVERIFY(ready.wait());
    QCOMPARE(m_server->requests().size(), 2);
    m_cache->coverFor(rom);
    QTest::qWait(50);
    QCOMPARE(m_server->requests().size(), 2);

    m_cache->discard(2);
    QVERIFY(filesOf(2).isEmpty());
    m_cache->coverFor(rom);
    // discard() has removed the file, so this signal stands for a cover fetched anew.
    QVERIFY(ready.wait());
}

void CoverCacheTest::marksAKeyWhoseCandidatesAllFail()
{
    QSignalSpy failed(m_cache, &CoverCache::coverFailed);
    // The file address is refused without a request: the server sees only the first candidate.
    QVERIFY(m_cache->assetFor(3, {m_large, u"file:///etc/passwd"_s}).isEmpty());
    QVERIFY(failed.wait());
    // The key is marked as failed, so this call brings neither a second signal nor a second
    // request.
    m_cache->assetFor(3, {m_large});
    QTest::qWait(50);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(m_server->requests().size(), 1);
    QVERIFY(filesOf(3).isEmpty());
}

void CoverCacheTest::triesAgainWhenTheServerIsBackOrTheSessionChanges()
{
    const QByteArray large = pngBytes(0xff00ff00);
    m_server->addAsset(u"/assets/romm/resources/roms/1/1/cover/big.png"_s, large);
    ServerReachability reachability;
    reachability.setClient(m_client);
    m_cache->setReachability(&reachability);
    QSignalSpy failed(m_cache, &CoverCache::coverFailed);
    QSignalSpy ready(m_cache, &CoverCache::coverReady);

    // A short outage: the cover fails, and is not asked for again while the server is away.
    const quint16 port = m_server->port();
    m_server->close();
    m_cache->assetFor(1, {m_large});
    QVERIFY(failed.wait());
    QVERIFY(!reachability.isOnline()); // the cover that found no server says so
    m_cache->assetFor(1, {m_large});
    QCOMPARE(failed.count(), 1);

    // Back: the cover comes by itself, without the view asking again.
    QVERIFY(m_server->listen(port));
    reachability.checkNow();
    QVERIFY(ready.wait());
    QCOMPARE(contentOf(ready.first().at(1).toString()), large);

    // What failed for one sign-in is tried again with the next.
    m_cache->discard(1);
    // The fault is used up by one request, so the retry below can succeed.
    m_server->addFault({.pathPrefix = u"/assets/"_s, .status = 401, .times = 1});
    m_cache->assetFor(1, {m_large});
    QTRY_COMPARE(failed.count(), 2);
    // Two changes that end on the valid token: the server accepts the retry, and only the change
    // itself can have lifted the failure mark.
    m_session->setApiToken(m_server->token() + u"-renewed"_s);
    m_session->setApiToken(m_server->token());
    m_cache->assetFor(1, {m_large});
    QTRY_COMPARE(ready.count(), 2);
}

void CoverCacheTest::neverKeepsAHalfWrittenCover()
{
    const QByteArray big = pngBytes(0xff808080, 160, true);
    // Makes sure that the cut after 1000 bytes falls well inside the picture.
    QVERIFY(big.size() > 50'000);
    m_server->addAsset(u"/assets/romm/resources/roms/1/1/cover/big.png"_s, big);
    m_server->addFault({.pathPrefix = u"/assets/"_s, .cutAfter = 1000, .times = 1});
    QSignalSpy failed(m_cache, &CoverCache::coverFailed);
    m_cache->assetFor(4, {m_large});
    QVERIFY(failed.wait());
    QVERIFY(filesOf(4).isEmpty());
    QVERIFY(m_cache->cachedPathFor(4).isEmpty());

    // While the cover is on its way nothing of it counts as cached.
    m_cache->discard(4);
    m_server->addFault({.pathPrefix = u"/assets/"_s, .delayMs = 200, .times = 1});
    QSignalSpy ready(m_cache, &CoverCache::coverReady);
    m_cache->assetFor(4, {m_large});
    QVERIFY(m_cache->assetFor(4, {m_large}).isEmpty());
    QVERIFY(m_cache->cachedPathFor(4).isEmpty());
    QVERIFY(ready.wait());
    QCOMPARE(contentOf(m_cache->cachedPathFor(4)), big);
}

void CoverCacheTest::stopsACoverThatNeverEnds()
{
    m_server->addFault({.pathPrefix = u"/assets/"_s, .endless = true, .times = 1});
    QSignalSpy failed(m_cache, &CoverCache::coverFailed);
    m_cache->assetFor(4, {m_large});
    // Ten seconds instead of the default five, because the cache itself has to end the transfer.
    QVERIFY(failed.wait(10'000));
    QVERIFY(filesOf(4).isEmpty());
    QVERIFY(m_cache->cachedPathFor(4).isEmpty());
}

void CoverCacheTest::keepsOnlyAnswersThatArePictures()
{
    // An unknown path outside /api gets the HTML shell with 200; an asset may hold any bytes.
    const QString shell = u"/resources/roms/6/cover/big.png"_s;
    const QString text = u"/assets/romm/resources/roms/6/cover/big.png"_s;
    m_server->addAsset(text, "<html><body>Sign in</body></html>");
    const QString icon = u"/assets/platforms/gb.svg"_s;
    m_server->addAsset(icon, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
                             "<rect width=\"8\" height=\"8\" fill=\"#0f0\"/></svg>");

    QSignalSpy ready(m_cache, &CoverCache::coverReady);
    // Candidates are tried in order. The first two answer with success but hold HTML, so the
    // content decides, and the icon is reached last.
    QVERIFY(m_cache->assetFor(6, {shell, text, icon}).isEmpty());
    QVERIFY(ready.wait());
    const QString kept = QDir(m_cache->cacheDirectory()).filePath(CoverCache::fileNameFor(6, icon));
    QCOMPARE(ready.first().at(1).toString(), kept);
    QCOMPARE(filesOf(6), QStringList{QFileInfo(kept).fileName()});

    // The pages are not asked for again each time the view reads the icon.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(m_cache->assetFor(6, {shell, text, icon}), kept);
    QTest::qWait(50);
    // One request for each candidate; the repeated calls added none.
    QCOMPARE(m_server->requests().size(), 3);

    QSignalSpy failed(m_cache, &CoverCache::coverFailed);
    QVERIFY(m_cache->assetFor(7, {shell, text}).isEmpty());
    QVERIFY(failed.wait());
    QVERIFY(filesOf(7).isEmpty());
}

void CoverCacheTest::readsLocalFilesOnlyFromDeviceRecords()
{
    const QString secret = m_folder->filePath(u"secret.png"_s);
    writeFile(secret, "private");
    const QStringList candidates{secret, u"file://"_s + secret};

    // A device file is returned under its own path, not copied into the cache, and its content is
    // not checked.
    QCOMPARE(m_cache->assetFor(5, candidates, CoverCache::Origin::Device), secret);
    QSignalSpy ready(m_cache, &CoverCache::coverReady);
    QSignalSpy failed(m_cache, &CoverCache::coverFailed);
    QVERIFY(m_cache->assetFor(5, candidates) != secret);
    // Either outcome will do, but exactly one signal must come.
    QTRY_VERIFY(ready.count() + failed.count() == 1);
    // At most the server was asked, for a path of its own; the file stayed unread.
    for (const QString &name : filesOf(5))
        QVERIFY(contentOf(QDir(m_cache->cacheDirectory()).filePath(name)) != "private");
}

void CoverCacheTest::asksNobodyForADeviceCoverThatHasGone()
{
    RommRom rom;
    rom.id = -2; // a game kept only on this device
    rom.coverPathLarge = m_folder->filePath(u"games/gb/Game/cover.png"_s);
    QSignalSpy failed(m_cache, &CoverCache::coverFailed);
    QVERIFY(m_cache->coverFor(rom, CoverCache::Origin::Device).isEmpty());
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(m_cache->coverFor(rom, CoverCache::Origin::Device).isEmpty());
    QCOMPARE(failed.count(), 1);

    // Put back, it is shown; the server never heard of the device's folders.
    writeFile(rom.coverPathLarge, pngBytes(0xff00ff00));
    // The earlier failure does not hide the file once it exists again.
    QCOMPARE(m_cache->coverFor(rom, CoverCache::Origin::Device), rom.coverPathLarge);
    QCOMPARE(m_server->requests().size(), 0);
}

void CoverCacheTest::checksAnArrivingCoverWithoutDecodingIt()
{
    // One colour: it travels in kilobytes, and decoded it would take 36 MB of the GUI thread.
    constexpr quint64 side = 3000;
    m_server->addAsset(u"/assets/romm/resources/roms/1/1/cover/big.png"_s,
                       pngBytes(0xff336699, int(side)));
    QSignalSpy ready(m_cache, &CoverCache::coverReady);
    // Created after the asset, since building that picture allocates the full 36 MB itself.
    const AllocationCounter allocations;
    m_cache->assetFor(8, {m_large});
    QVERIFY(ready.wait());
    // The limit is one byte per pixel, 9,000,000, a quarter of the decoded size, so even a decode
    // to 8 bits would fail here.
    QCOMPARE_LT(allocations.largest(), side * side);
    QCOMPARE(QImage(ready.first().at(1).toString()).size(), QSize(int(side), int(side)));
}

void CoverCacheTest::sweepsTheLeastRecentlyUsed()
{
    const QDir dir(m_cache->cacheDirectory());
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(u"%1_file.png"_s.arg(i));
        writeFile(path, QByteArray(400, 'x'));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Last read 300, 200 and 100 seconds ago, so file 0 is the first to go. The time can only
        // be set on an open file.
        QVERIFY(file.setFileTime(now.addSecs(-100 * (3 - i)), QFileDevice::FileAccessTime));
    }
    // Left by a crash in the middle of a download: no cover, and not counted for long.
    writeFile(dir.filePath(u"7_cut.png.part"_s), QByteArray(300, 'x'));
    m_cache->setMaxBytes(0);
    m_cache->sweep();
    // A limit of 0 means no limit: all three files of 400 bytes stay, and the 300 bytes of the
    // partial file are not counted.
    QCOMPARE(m_cache->usedBytes(), 1200);
    m_cache->setMaxBytes(1000);
    m_cache->sweep();
    // 1200 is over 1000; removing file 0 leaves 800, which fits, so the sweep stops there.
    QCOMPARE(m_cache->usedBytes(), 800);
    QCOMPARE(dir.entryList(QDir::Files), (QStringList{u"1_file.png"_s, u"2_file.png"_s}));
}

void CoverCacheTest::sparesTheCoversStillDownloading_data()
{
    QTest::addColumn<bool>("fromAnother");
    QTest::newRow("its own download") << false;
    // The platform icons' cache of a host that left both caches on the default folder.
    QTest::newRow("another cache's download") << true;
}

void CoverCacheTest::sparesTheCoversStillDownloading()
{
    QFETCH(bool, fromAnother);
    const QByteArray large = pngBytes(0xff00ff00);
    m_server->addAsset(u"/assets/romm/resources/roms/1/1/cover/big.png"_s, large);
    CoverCache other;
    // With a shared folder, this cache's sweep meets the files of a download it did not start.
    other.setCacheDirectory(m_cache->cacheDirectory());
    RommRom rom;
    rom.id = 1;
    rom.coverPathLarge = m_large;

    QSignalSpy ready(m_cache, &CoverCache::coverReady);
    QCOMPARE(m_cache->coverFor(rom), QString());
    (fromAnother ? other : *m_cache).sweep();
    // The sweep ran before the event loop turned, so the download was still open. Its file must
    // survive, unlike the partial file left by a crash.
    QVERIFY(ready.wait());
    QCOMPARE(contentOf(ready.first().at(1).toString()), large);
}

// The network needs an event loop but no window system, and QImage works without a GUI
// application.
QTEST_GUILESS_MAIN(CoverCacheTest)
#include "CoverCacheTest.moc"
