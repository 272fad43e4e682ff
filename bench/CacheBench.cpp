// Downloading and verifying a 1 GiB game against curl and md5sum from the same server, and
// rescanning a large cache against a small one.

#include "Report.h"
#include "romm/client/RommClient.h"
#include "romm/client/RommSession.h"
#include "romm/content/CacheLayout.h"
#include "romm/content/LocalLibrary.h"
#include "romm/content/RomCache.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace Zarvo;

namespace {

constexpr qint64 kGameBytes = 1024LL * 1024 * 1024;

// Ends the program with exit code 1, so callers need no path for carrying on after a failure.
[[noreturn]] void giveUp(const char *why)
{
    std::fprintf(stderr, "CacheBench: %s\n", why);
    std::exit(1);
}

void writeHugeGame(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        giveUp("cannot write the game");
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (qint64 written = 0; written < kGameBytes; written += block.size()) {
        // A quarter as many words as bytes fills the whole block with noise, and the fixed seed
        // repeats the same game on every run.
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block) != block.size())
            giveUp("cannot write the game");
    }
}

/// Runs curl and md5sum as a user would; their wall time in seconds.
double curlAndMd5sum(const QString &url, const QString &token, const QString &out)
{
    QElapsedTimer timer;
    timer.start();
    // With -f curl exits with an error on an HTTP failure, so an error page is not timed as if it
    // were the game.
    if (QProcess::execute(
            u"curl"_s, {u"-sf"_s, u"-o"_s, out, u"-H"_s, u"Authorization: Bearer "_s + token, url})
        != 0)
        giveUp("curl failed");
    QProcess md5sum;
    // Started rather than executed, because execute would forward the checksum line to the bench's
    // own output. The timer keeps running: download and checksum are added up, one after the
    // other.
    md5sum.start(u"md5sum"_s, {out});
    if (!md5sum.waitForFinished(-1) || md5sum.exitCode() != 0)
        giveUp("md5sum failed");
    return double(timer.nsecsElapsed()) / 1e9;
}

// One timed download into an emptied cache. Emptying comes before the timer, so it costs nothing
// in the result. Either signal ends the loop, and only ready sets ok, so a failure is told apart
// once the loop returns.
double ensureOnce(RomCache &cache, const RommRom &rom, double *growthMiB)
{
    cache.evictAll();
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&cache, &RomCache::ready, &loop, [&] {
        ok = true;
        loop.quit();
    });
    QObject::connect(&cache, &RomCache::failed, &loop, [&](qint64, const QString &error) {
        std::fprintf(stderr, "CacheBench: %s\n", qPrintable(error));
        loop.quit();
    });
    Bench::resetPeakResident();
    const double before = Bench::residentMiB();
    QElapsedTimer timer;
    timer.start();
    // The handlers are connected before this call, and the loop after it delivers the network's
    // answers.
    cache.ensure(rom, {u"gba"_s});
    loop.exec();
    if (!ok)
        giveUp("the cache could not download the game");
    *growthMiB = Bench::peakResidentMiB() - before;
    return double(timer.nsecsElapsed()) / 1e9;
}

// Fills a cache folder with small entries numbered from 1, each a four-byte game and the
// .meta.json that names it as complete. The tiny files keep the rescan's cost in the number of
// entries, not in their size.
void writeCache(const QString &cache, int games)
{
    for (int id = 1; id <= games; ++id) {
        const QString dir = CacheLayout::entryPathFor(cache, id);
        Test::writeFile(dir + "/Game.gba"_L1, "game");
        const QJsonObject meta{{u"schema"_s, 2},
                               {u"romId"_s, id},
                               {u"name"_s, u"Game %1"_s.arg(id)},
                               {u"fsName"_s, u"Game.gba"_s},
                               {u"complete"_s, true},
                               {u"contentPath"_s, dir + "/Game.gba"_L1}};
        Test::writeFile(dir + "/.meta.json"_L1, QJsonDocument(meta).toJson(QJsonDocument::Compact));
    }
}

// The shortest of five rescans, which leaves out runs slowed by a cold page cache or by other work
// on the machine.
double bestRescanSeconds(const QString &cache)
{
    LocalLibrary library;
    library.setCacheDirectory(cache);
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        library.rescan();
        best = qMin(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QTemporaryDir work;

    // Rescans first, while the page cache holds nothing of the big game.
    writeCache(work.filePath(u"small"_s), 500);
    writeCache(work.filePath(u"large"_s), 5000);
    const double small = bestRescanSeconds(work.filePath(u"small"_s));
    const double large = bestRescanSeconds(work.filePath(u"large"_s));
    // Ten times the games should take about ten times as long, and 12 leaves a fifth on top. If
    // 500 games take 10 ms, 5000 may take 120 ms; a cost that grew with the square would come to
    // 1000 ms.
    Bench::reportRatio(u"rescan of 5000 cached games vs 500"_s, large * 1000, small * 1000, 12,
                       u"ms"_s);

    writeHugeGame(work.filePath(u"games/gba/Huge.gba"_s));
    QProcess server;
    server.start(Test::buildPath(u"bin/zarvo-romm-standin"_s),
                 {u"--games"_s, work.filePath(u"games"_s)});
    if (!server.waitForStarted())
        giveUp("the stand-in server did not start");
    QString url;
    QString token;
    // The server prints its address and token on lines of their own, perhaps in separate writes,
    // so reading goes on until both are known. The wait returns false after 30 silent seconds or
    // when the server exits, which ends the loop with one of them still empty.
    while ((url.isEmpty() || token.isEmpty()) && server.waitForReadyRead(30000)) {
        // Only whole lines are taken; a half-written one stays in the buffer until the next wait.
        while (server.canReadLine()) {
            const QString line = QString::fromUtf8(server.readLine()).trimmed();
            if (line.startsWith("url "_L1))
                url = line.mid(4);
            if (line.startsWith("token "_L1))
                token = line.mid(6);
        }
    }
    if (url.isEmpty() || token.isEmpty())
        giveUp("the stand-in server said nothing");

    RommSession session;
    session.setPersistPath(work.filePath(u"session.json"_s));
    session.setBaseUrl(QUrl(url));
    session.setApiToken(token);
    RommClient client;
    client.setSession(&session);
    QSignalSpy listed(client.getRoms(), &RommRequest::finished);
    if (!listed.wait(30000))
        giveUp("no game list");
    // An answer that is not JSON, or has no items, becomes an empty array here and is caught by
    // the check below.
    const QJsonArray items =
        QJsonDocument::fromJson(listed.first().first().toByteArray())["items"_L1].toArray();
    if (items.isEmpty())
        giveUp("the game is not listed");
    const RommRom rom = parseRom(items.first().toObject(), nullptr);

    const QString contentUrl =
        "%1/api/roms/%2/content/Huge.gba"_L1.arg(url, QString::number(rom.id));
    const QString out = work.filePath(u"curl.out"_s);
    curlAndMd5sum(contentUrl, token, out); // warms the page cache for both
    // Best of two for the baseline, as for our own downloads further down, so neither side gains
    // from more tries.
    const double baseline =
        qMin(curlAndMd5sum(contentUrl, token, out), curlAndMd5sum(contentUrl, token, out));
    QFile::remove(out);

    RomCache cache;
    cache.setCacheDirectory(work.filePath(u"cache"_s));
    cache.setClient(&client);
    double growth = 0;
    double secondGrowth = 0;
    // Each call writes its own growth, because the faster download need not be the one that used
    // less memory. The larger of the two is reported.
    const double ours =
        qMin(ensureOnce(cache, rom, &growth), ensureOnce(cache, rom, &secondGrowth));
    Bench::reportRatio(u"1 GiB game downloaded and verified vs curl + md5sum"_s, ours, baseline,
                       1.25, u"s"_s);
    Bench::reportAtMost(u"memory growth while downloading 1 GiB"_s, qMax(growth, secondGrowth), 32,
                        u"MiB"_s);

    // Waiting after the kill lets the process end before its QProcess is destroyed, which would
    // otherwise warn about a running program.
    server.kill();
    server.waitForFinished();
    return 0;
}
