// The game list with 50,000 games: the last page must cost no more than the first, and reading a
// cached cover from data() must stay cheap enough for scrolling.

#include "Report.h"
#include "romm/client/RommClient.h"
#include "romm/models/CoverCache.h"
#include "romm/models/RomListModel.h"
#include "support/TestFiles.h"
#include "support/romm/RommStandIn.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Must be a whole multiple of kPage: pages() fills every page to the brim, here 500 pages, so with
// a remainder the last one would hold ids beyond kGames.
constexpr int kGames = 50'000;
constexpr int kPage = 100;

[[noreturn]] void giveUp(const char *why)
{
    std::fprintf(stderr, "LibraryBench: %s\n", why);
    std::exit(1);
}

// Both the served items and the cover file written in main() take their path from here, so the
// name the model looks up matches the file on disk.
QString coverOf(int id)
{
    return u"/assets/romm/resources/roms/%1/cover/big.png?ts=2024-01-01 10:00:00"_s.arg(id);
}

// The server's pages, prepared once so that the server's own cost is the same for every page.
QList<QByteArray> pages()
{
    QList<QByteArray> bodies;
    // Ids start at 1 while offsets start at 0, so row r holds id r + 1. The last page has offset
    // 49,900 and ids 49,901 to 50,000.
    for (int offset = 0; offset < kGames; offset += kPage) {
        QJsonArray items;
        for (int id = offset + 1; id <= offset + kPage; ++id)
            items.append(QJsonObject{{u"id"_s, id},
                                     {u"name"_s, u"Game %1"_s.arg(id, 5, 10, QChar(u'0'))},
                                     {u"platform_id"_s, 1},
                                     {u"fs_size_bytes"_s, 1024},
                                     {u"path_cover_large"_s, coverOf(id)}});
        bodies.append(QJsonDocument(QJsonObject{{u"items"_s, items},
                                                {u"total"_s, kGames},
                                                {u"limit"_s, kPage},
                                                {u"offset"_s, offset}})
                          .toJson(QJsonDocument::Compact));
    }
    return bodies;
}

// Sorts its own copy and takes the upper middle value, index 4 of nine. The list must not be
// empty.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QList<QByteArray> bodies = pages();
    RommStandIn server;
    // Offset 49,900 picks body 499, and a request without an offset gets the first page. The
    // requested limit is not looked at, so the model's page size has to be kPage. The bodies are
    // captured by reference and declared before the server, so they outlive it.
    server.addRoute([&bodies](
                        const RommStandIn::Request &r) -> std::optional<RommStandIn::Response> {
        if (r.path != "/api/roms"_L1)
            return std::nullopt;
        const int offset = r.queryValue(u"offset"_s).value_or(u"0"_s).toInt();
        return RommStandIn::Response::text(bodies.value(offset / kPage), 200, "application/json");
    });
    if (!server.listen())
        giveUp("cannot listen");
    RommSession session;
    session.setBaseUrl(server.url());
    session.setApiToken(server.token());
    RommClient client;
    client.setSession(&session);

    RomListModel model;
    model.setPageSize(kPage);
    QList<double> costs;
    QEventLoop waiting;
    // Connected before the client is set, so that the end of the first load cannot be missed.
    QObject::connect(&model, &RomListModel::loadingChanged, &waiting, [&] {
        if (!model.isLoading())
            waiting.quit();
    });
    QElapsedTimer timer;
    timer.start();
    // No requestMore() comes before the first page, so its time runs from setting the client.
    model.setClient(&client);
    for (;;) {
        // Waits only while a load is running. If the page is already there, its quit() has passed
        // without effect on a loop that was not running, and exec() would never return.
        if (model.isLoading())
            waiting.exec();
        if (!model.errorString().isEmpty())
            giveUp("a page did not arrive");
        costs.append(timer.nsecsElapsed() / 1e6);
        if (!model.canLoadMore())
            break;
        timer.restart();
        model.requestMore();
    }
    if (model.rowCount() != kGames)
        giveUp("not every game arrived");
    // Of 500 costs these are numbers 0 to 8, and below 491 to 499. With the median of nine, up to
    // four slow pages cannot set the figure by themselves.
    const double first = median(costs.mid(0, 9));
    const double last = median(costs.mid(costs.size() - 9));
    Bench::report(u"first pages"_s, first, u"ms"_s);
    Bench::reportRatio(u"last pages against the first"_s, last, first, 1.5, u"ms"_s);

    QTemporaryDir folder;
    CoverCache covers;
    covers.setCacheDirectory(folder.filePath(u"covers"_s));
    covers.setClient(&client);
    const int row = kGames - 1;
    // The file has to exist under the name the cache derives from id and path; row 49,999 belongs
    // to id 50,000.
    writeFile(
        QDir(covers.cacheDirectory()).filePath(CoverCache::fileNameFor(row + 1, coverOf(row + 1))),
        "png");
    model.setCoverCache(&covers);
    const QModelIndex index = model.index(row);
    constexpr int reads = 20'000;
    timer.restart();
    for (int i = 0; i < reads; ++i) {
        // Checked on each read, so that the figure covers only reads that found the cover. The
        // check itself is part of the measured cost.
        if (model.data(index, RomListModel::CoverFileRole).toString().isEmpty())
            giveUp("the cached cover was not found");
    }
    // Nanoseconds to microseconds, then per read: 100 ms in total would be 5 µs each.
    Bench::reportAtMost(u"data() of a cached cover"_s, timer.nsecsElapsed() / 1e3 / reads, 50,
                        u"µs"_s);
    return 0;
}
