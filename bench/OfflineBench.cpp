// The offline games route with many games on the device against few, and the server's memory
// over many requests.

#include "Report.h"
#include "romm/content/LocalLibrary.h"
#include "romm/offline/OfflineRommRouter.h"
#include "romm/offline/OfflineRommServer.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace Zarvo;

namespace {

[[noreturn]] void giveUp(const char *why)
{
    std::fprintf(stderr, "OfflineBench: %s\n", why);
    std::exit(1);
}

/// A catalogue of `count` sideloaded games.
std::unique_ptr<LocalLibrary> libraryOf(const QTemporaryDir &folder, int count)
{
    // The count in the name keeps the catalogues apart: games100 and games5000 share one temporary
    // folder.
    const QString sideload = folder.filePath(u"games%1"_s.arg(count));
    for (int i = 0; i < count; ++i)
        Test::writeFile(u"%1/gba/Game %2.gba"_s.arg(sideload).arg(i, 5, 10, QChar(u'0')), "x");
    auto library = std::make_unique<LocalLibrary>();
    library->setCacheDirectory(folder.filePath(u"cache"_s));
    QSignalSpy changed(library.get(), &LocalLibrary::changed);
    library->setSideloadDirectory(sideload);
    // The count is looked at first because wait() accepts only a signal that arrives after it
    // starts. For a catalogue that is already complete it would sit out the whole minute.
    if (library->count() != count && !changed.wait(60'000))
        giveUp("the catalogue did not load");
    // Only one change is waited for, so a catalogue still partly filled after it ends the run
    // here.
    if (library->count() != count)
        giveUp("the catalogue is incomplete");
    return library;
}

/// Seconds per request for the last page of 50 games.
double pageSeconds(LocalLibrary &library, int rounds)
{
    OfflineRommRouter router;
    router.setLibrary(&library);
    // Offset 50 of 100 games and 4,950 of 5,000: both answers cover 50 games, and only the number
    // of games before them differs. The library needs at least 50 games, or the offset turns
    // negative.
    const QUrlQuery query(u"limit=50&offset=%1"_s.arg(library.count() - 50));
    QElapsedTimer timer;
    timer.start();
    // The summed sizes show that the route answered at all.
    qsizetype bytes = 0;
    for (int i = 0; i < rounds; ++i)
        bytes += router.respond(u"GET"_s, u"/api/roms"_s, query).body.size();
    if (bytes == 0)
        giveUp("no answer");
    return timer.nsecsElapsed() / 1e9 / rounds;
}

/// Sends `count` pipelined requests over keep-alive connections and waits for every answer.
void hammer(OfflineRommServer &server, int count)
{
    // Requests go out in whole batches, so a count of 250 would send 300.
    constexpr int kPerConnection = 100;
    for (int sent = 0; sent < count; sent += kPerConnection) {
        QTcpSocket socket;
        socket.connectToHost(u"127.0.0.1"_s, quint16(server.port()));
        if (!socket.waitForConnected(5000))
            giveUp("cannot connect");
        QByteArray requests;
        for (int i = 0; i < kPerConnection; ++i)
            requests += i % 2 ? "GET /api/stats HTTP/1.1\r\n\r\n"_ba
                              : "GET /api/platforms/-1 HTTP/1.1\r\n\r\n"_ba;
        // A connection is not kept alive by default in HTTP/1.0, so the server closes it after
        // this answer. That close is what ends the read loop below.
        requests += "GET /api/heartbeat HTTP/1.0\r\n\r\n";
        socket.write(requests);
        QByteArray answers;
        // Bytes can still be buffered after the connection has closed, so the state alone would
        // lose the last answers.
        while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable()) {
            // Polls without blocking, so that processEvents() gets its turn; a blocking wait would
            // hold up whatever runs on this thread's event loop.
            socket.waitForReadyRead(0);
            QCoreApplication::processEvents();
            answers += socket.readAll();
        }
        // The hundred pipelined requests and the closing heartbeat make 101 answers.
        if (answers.count("HTTP/1.1 200 OK") != kPerConnection + 1)
            giveUp("lost answers");
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Declared first, so the directory is removed only after both libraries are destroyed.
    const QTemporaryDir folder;

    const auto few = libraryOf(folder, 100);
    const auto many = libraryOf(folder, 5000);
    // Both times are per request, so the different numbers of rounds do not enter the ratio.
    const double fewSeconds = pageSeconds(*few, 2000);
    const double manySeconds = pageSeconds(*many, 200);
    Bench::reportRatio(u"last page of the games route, 5,000 games against 100"_s,
                       manySeconds * 1e6, fewSeconds * 1e6, 3.0, u"us"_s);

    OfflineRommServer server;
    server.setLibrary(many.get());
    if (!server.start())
        giveUp("cannot listen");
    // Lets memory that is allocated once and then kept settle before the starting value is read,
    // so that only further growth counts.
    hammer(server, 10'000);
    const double warm = Bench::residentMiB();
    hammer(server, 100'000);
    Bench::reportAtMost(u"memory growth over 100,000 more requests"_s, Bench::residentMiB() - warm,
                        2.0, u"MiB"_s);
    return 0;
}
