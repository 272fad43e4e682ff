#include "romm/client/RommClient.h"
#include "romm/client/ServerReachability.h"
#include "romm/content/LocalLibrary.h"
#include "romm/models/CollectionListModel.h"
#include "romm/models/CoverCache.h"
#include "romm/models/PlatformListModel.h"
#include "romm/models/RomListModel.h"
#include "romm/models/RomShelfModel.h"
#include "support/TestFiles.h"
#include "support/romm/RommStandIn.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <type_traits>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Reads the loaded rows in model order, so comparing the result checks the sorting as well as the
// content.
QStringList namesIn(const RomListModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.append(model.get(row).value(u"name"_s).toString());
    return names;
}

// Compares the whole path without the query, so "/api/roms" counts each page of the game list but
// not a path that merely begins the same way.
qsizetype requestsFor(const RommStandIn &server, const QString &path)
{
    // The begin and end iterators come from two separate calls, which works only as long as
    // requests() hands out the same list both times.
    return std::count_if(server.requests().cbegin(), server.requests().cend(),
                         [&path](const RommStandIn::Request &r) { return r.path == path; });
}

} // namespace

namespace {

// Encodes a small picture of one colour in memory. The same colour gives the same bytes again, so
// a test can compare a cached file with a second call instead of keeping the first result.
QByteArray pngBytes(QRgb colour)
{
    // The 32-bit RGB format ignores alpha, so the ff at the top of the colours passed in has no
    // effect on the picture.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

} // namespace

class LibraryModelsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pagesThroughTheServer();
    void searchesForTheTermAsTyped();
    void listsAVirtualCollection();
    void showsTheDeviceWhileTheServerIsAway();
    void reportsAnUnreadableAnswer();
    void asksToSignInOnlyWhenTheServerRefuses_data();
    void asksToSignInOnlyWhenTheServerRefuses();
    void listsPlatformsWithTheDeviceFirst();
    void keepsIconsApartFromCoversOfTheSameNumber();
    void loadsAShelfOncePerTurn();
    void joinsCollectionsThatHoldGames();
    void keepsIdsBeyond32Bits();
    void followsTheClientsCurrentSession();
    void letsGoOfSessionsItNoLongerFollows();
    void aHostMayDeleteAModelOnItsFailure_data();
    void aHostMayDeleteAModelOnItsFailure();

private:
    // Owned by the fixture and built anew in init() for each test function and each data row, so
    // faults, routes and request logs never carry over from one test to the next.
    QTemporaryDir *m_folder = nullptr;
    RommStandIn *m_server = nullptr;
    RommSession *m_session = nullptr;
    RommClient *m_client = nullptr;
    LocalLibrary *m_local = nullptr;
};

void LibraryModelsTest::init()
{
    m_folder = new QTemporaryDir;
    // Padding the number to three digits makes name order equal number order, so row 249 of the
    // sorted list is "Game 249". The 250 files also need three pages of 100, the last of them only
    // half full.
    for (int i = 0; i < 250; ++i)
        writeFile(m_folder->filePath(u"games/gb/Game %1.gb"_s.arg(i, 3, 10, QChar(u'0'))), "gb");
    // These names differ only in what stands between the two letters, so a search that turns the
    // plus into a space, or drops it, finds the wrong game.
    for (const QString &name : {u"a+b.gba"_s, u"a b.gba"_s, u"ab.gba"_s})
        writeFile(m_folder->filePath(u"games/gba/"_s + name), "gba");
    writeFile(m_folder->filePath(u"sideload/gb/Pocket Quest.gb"_s), "local");
    m_server = new RommStandIn;
    QVERIFY(m_server->setGamesFolder(m_folder->filePath(u"games"_s)));
    QVERIFY(m_server->listen());
    m_session = new RommSession;
    m_session->setBaseUrl(m_server->url());
    m_session->setApiToken(m_server->token());
    m_client = new RommClient;
    m_client->setSession(m_session);
    m_local = new LocalLibrary;
    m_local->setSideloadDirectory(m_folder->filePath(u"sideload"_s));
    // Compared without waiting: the tests count on the device's game being known as soon as the
    // folder is set.
    QCOMPARE(m_local->count(), 1);
}

// Deletes in the reverse of the order of creation: the client goes before the session it points
// to, and the folder goes last because the library and the server work on files in it.
void LibraryModelsTest::cleanup()
{
    delete m_local;
    delete m_client;
    delete m_session;
    delete m_server;
    delete m_folder;
}

// Walks through one platform page by page, from 100 to 200 to 250 rows. The item model tester
// watches the row insertions on the way and reports any breach of the model contract as a test
// failure.
void LibraryModelsTest::pagesThroughTheServer()
{
    RomListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Without a client there is nothing to load more from, even though no total is known yet.
    QVERIFY(!model.canLoadMore());
    // The filter is set before the client, so the first request already carries it.
    model.setPlatformId(1);
    model.setClient(m_client);
    QVERIFY(model.isLoading());
    // While a page is on its way no further one is offered, which keeps a scrolling view from
    // asking for the same page twice.
    QVERIFY(!model.canLoadMore());
    QTRY_COMPARE(model.rowCount(), 100);
    QCOMPARE(model.total(), 250);
    QVERIFY(model.canLoadMore());
    QCOMPARE(m_server->requests().last().queryValue(u"platform_ids"_s), u"1"_s);

    model.requestMore();
    QTRY_COMPARE(model.rowCount(), 200);
    // The offset equals the number of rows already held: 100 for the second page.
    QCOMPARE(m_server->requests().last().queryValue(u"offset"_s), u"100"_s);
    model.requestMore();
    QTRY_COMPARE(model.rowCount(), 250);
    // All 250 rows of a total of 250 are loaded, so paging ends here.
    QVERIFY(!model.canLoadMore());
    QCOMPARE(model.get(249).value(u"name"_s).toString(), u"Game 249"_s);
    QCOMPARE(model.get(0).keys().size(), 8);
    // Row 250 is one past the end. Rows out of range give an empty map from get() and a default
    // record, whose platform is -1, from romAt().
    QVERIFY(model.get(250).isEmpty());
    QCOMPARE(model.romAt(-1).platformId, -1);
    QVERIFY(!model.isShowingLocal());
}

// Checks the search on both sides: the server must receive the plus sign as a plus sign, and the
// device's own list must match without regard to case.
void LibraryModelsTest::searchesForTheTermAsTyped()
{
    RomListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setClient(m_client);
    QTRY_VERIFY(!model.isLoading());
    m_server->clearRequests();
    // Two terms set in the same turn of the event loop lead to one request, which carries the last
    // term.
    model.setSearchTerm(u"a"_s);
    model.setSearchTerm(u"a+b"_s);
    QTRY_COMPARE(namesIn(model), QStringList{u"a+b"_s});
    QCOMPARE(requestsFor(*m_server, u"/api/roms"_s), 1);

    model.setLocalLibrary(m_local);
    model.setSearchTerm(u"POCKET"_s);
    // Choosing the device's platform answers from the local library right away, so the next lines
    // check without waiting for the event loop.
    model.setPlatformId(LocalLibrary::localPlatformId());
    QVERIFY(model.isShowingLocal());
    QCOMPARE(namesIn(model), QStringList{u"Pocket Quest"_s});
}

// Sets three filters that compete with one another. The virtual collection wins, and neither the
// search term nor the ordinary collection id may reach the server, where it would narrow the
// result.
void LibraryModelsTest::listsAVirtualCollection()
{
    const QString id = m_server->addVirtualCollection(u"Two"_s, {3, 251});
    RomListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setSearchTerm(u"ignored"_s);
    model.setCollectionId(7);
    model.setVirtualCollectionId(id);
    model.setClient(m_client);
    QTRY_COMPARE(model.rowCount(), 2);
    // Game 251 is "a b" and game 3 is "Game 002". The rows come back in name order, not in the
    // order the ids were given.
    QCOMPARE(namesIn(model), (QStringList{u"a b"_s, u"Game 002"_s}));
    // This refers to an entry in the server's log, so it is read before anything else is
    // requested.
    const RommStandIn::Request &asked = m_server->requests().last();
    QCOMPARE(asked.queryValue(u"virtual_collection_id"_s), id);
    QVERIFY(!asked.queryValue(u"collection_id"_s));
    QVERIFY(!asked.queryValue(u"search_term"_s));
}

// Follows one list through a server that goes away and comes back. The model switches to the
// device's games and returns by itself, driven by the reachability object that shares its client.
void LibraryModelsTest::showsTheDeviceWhileTheServerIsAway()
{
    ServerReachability reachability;
    reachability.setClient(m_client);
    RomListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setLocalLibrary(m_local);
    model.setReachability(&reachability);
    // The spy is created after the library and the reachability object are set, so the single
    // reset counted below belongs to the first page alone.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setClient(m_client);
    QTRY_COMPARE(model.rowCount(), 100);
    // Comparing with false, rather than negating toBool(), also fails when the key is missing,
    // because an invalid variant does not equal false.
    QVERIFY(model.get(0).value(u"downloaded"_s) == false);
    // The first page tells that the server is there, which changes nothing shown: it stays.
    QTest::qWait(50);
    QCOMPARE(requestsFor(*m_server, u"/api/roms"_s), 1);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 100);

    m_server->close();
    // The model notices the closed server only when a request fails, hence the explicit reload.
    model.reload();
    QTRY_VERIFY(model.isShowingLocal());
    QVERIFY(!reachability.isOnline());
    QCOMPARE(namesIn(model), QStringList{u"Pocket Quest"_s});
    QVERIFY(model.get(0).value(u"downloaded"_s).toBool());
    QVERIFY(!model.canLoadMore());

    // Listening on the same port keeps the address in the session valid. From here only the
    // reachability check is triggered; the reload of the list has to follow from it.
    QVERIFY(m_server->listen(m_server->port()));
    reachability.checkNow();
    QTRY_VERIFY(!model.isShowingLocal());
    QTRY_COMPARE(model.rowCount(), 100);
    // All 253 games count now, since this list has no platform filter, unlike the 250 in the
    // paging test.
    QCOMPARE(model.total(), 253);
}

void LibraryModelsTest::reportsAnUnreadableAnswer()
{
    // The fault answers each API request with HTML under status 200, so the transfer succeeds and
    // only the reading of the body fails. It has no limit on its use and therefore also hits the
    // platform list below.
    m_server->addFault({.pathPrefix = u"/api/"_s, .html = true});
    RomListModel games;
    QSignalSpy gamesFailed(&games, &RomListModel::requestFailed);
    games.setClient(m_client);
    QVERIFY(gamesFailed.wait());
    // The failure carries the HTTP status as its first argument, and that stays 200 even though
    // the answer was unusable.
    QCOMPARE(gamesFailed.first().at(0).toInt(), 200);
    QVERIFY(!games.errorString().isEmpty());
    QVERIFY(!games.isLoading());

    PlatformListModel platforms;
    QSignalSpy platformsFailed(&platforms, &PlatformListModel::requestFailed);
    platforms.setClient(m_client);
    QVERIFY(platformsFailed.wait());
    QVERIFY(!platforms.errorString().isEmpty());
    // The row for all platforms does not come from the server, so it stays when loading fails.
    QCOMPARE(platforms.rowCount(), 1);

    // The device's games stand in when the first page cannot be read.
    games.setLocalLibrary(m_local);
    QTRY_VERIFY(games.isShowingLocal());
    QCOMPARE(games.rowCount(), 1);
}

// Refused credentials (401, 403) must lead to a sign-in prompt, while a server error (500) must
// not, since signing in again would not help there.
void LibraryModelsTest::asksToSignInOnlyWhenTheServerRefuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("signIn");
    QTest::newRow("401") << 401 << true;
    QTest::newRow("403") << 403 << true;
    QTest::newRow("500") << 500 << false;
}

void LibraryModelsTest::asksToSignInOnlyWhenTheServerRefuses()
{
    QFETCH(int, status);
    QFETCH(bool, signIn);
    // Limited to one use, so that the reload at the end gets a proper answer.
    m_server->addFault({.pathPrefix = u"/api/roms"_s, .status = status, .times = 1});
    RomListModel games;
    QSignalSpy failed(&games, &RomListModel::requestFailed);
    QSignalSpy asked(&games, &RomListModel::authRequiredChanged);
    games.setClient(m_client);
    QVERIFY(failed.wait());
    QCOMPARE(failed.first().at(0).toInt(), status);
    QCOMPARE(games.authRequired(), signIn);
    // The change signal fires once when the flag turns on and stays silent for 500, where the flag
    // keeps its initial value.
    QCOMPARE(asked.count(), signIn ? 1 : 0);
    QVERIFY(!games.errorString().isEmpty());

    // A load that passes asks no more.
    m_session->setApiToken(m_server->token());
    games.reload();
    QTRY_COMPARE(games.rowCount(), 100);
    QVERIFY(!games.authRequired());
}

// Covers the order of the rows, how icons arrive, and which changes lead to a new request. The
// expected rows are all platforms, this device, then the server's two platforms.
void LibraryModelsTest::listsPlatformsWithTheDeviceFirst()
{
    CoverCache icons;
    // A folder of its own inside the temporary one, so no icon from an earlier run can answer in
    // place of the server.
    icons.setCacheDirectory(m_folder->filePath(u"icons"_s));
    icons.setClient(m_client);
    // The server offers both an ICO and an SVG for the same platform. The ICO holds PNG bytes,
    // which is enough because the test compares content and never draws it.
    m_server->addAsset(u"/assets/platforms/gb.ico"_s, pngBytes(0xff0000ff));
    m_server->addAsset(u"/assets/platforms/gb.svg"_s,
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
                       "<rect width=\"8\" height=\"8\" fill=\"#0f0\"/></svg>");

    PlatformListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.platformIdAt(0), PlatformListModel::AllPlatformsId);
    model.setLocalLibrary(m_local);
    model.setIconCache(&icons);
    model.setClient(m_client);
    QTRY_COMPARE(model.rowCount(), 4);
    QCOMPARE(model.nameAt(1), u"On this device"_s);
    QCOMPARE(model.data(model.index(1), PlatformListModel::RomCountRole).toInt(), 1);
    QCOMPARE(model.nameAt(2), u"Game Boy"_s);
    // Index 4 is past the last row. The answer falls back to the id for all platforms, while an
    // unknown platform id gives the row -1.
    QCOMPARE(model.platformIdAt(4), PlatformListModel::AllPlatformsId);
    QCOMPARE(model.indexOfPlatform(99), -1);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(model.data(model.index(0), PlatformListModel::IconPathRole).toString().isEmpty());
    // The first read of an icon returns an empty path and starts the download; dataChanged then
    // tells the view to read again. Row 0 has no icon to fetch.
    QVERIFY(model.data(model.index(2), PlatformListModel::IconPathRole).toString().isEmpty());
    QVERIFY(changed.wait());
    // Reads through the model each time, because the path for a row changes once the ICO replaces
    // the SVG.
    const auto iconOf = [&model] {
        const QString path = model.data(model.index(2), PlatformListModel::IconPathRole).toString();
        return path.isEmpty() ? QByteArray() : contentOf(path);
    };
    QVERIFY(iconOf().startsWith("<svg"));

    // A view that cannot show the SVG gets the ICO in its place, fetched anew.
    changed.clear();
    model.reportIconUnreadable(model.platformIdAt(2));
    // The report itself announces the row once, before the event loop runs, so that the view drops
    // the unreadable picture.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 2);
    QTRY_COMPARE(iconOf(), pngBytes(0xff0000ff));
    // With the ICO in use there is nothing left to fall back to. A second report must change
    // nothing, or a view that reports after each change would go round in circles.
    const qsizetype changes = changed.count();
    model.reportIconUnreadable(model.platformIdAt(2));
    QCOMPARE(changed.count(), changes);

    // The same answer again changes nothing; a replaced session is asked at once.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.reload();
    QTRY_VERIFY(!model.isLoading());
    QCOMPARE(reset.count(), 0);
    RommSession other;
    other.setBaseUrl(m_server->url());
    other.setApiToken(m_server->token());
    m_server->clearRequests();
    m_client->setSession(&other);
    QTRY_COMPARE(requestsFor(*m_server, u"/api/platforms"_s), 1);
    // The client has moved on to another session, so changing the old one must not cause a further
    // request. The wait gives such a request time to show up.
    m_session->setApiToken(u"rmm_other"_s);
    QTest::qWait(50);
    QCOMPARE(requestsFor(*m_server, u"/api/platforms"_s), 1);
}

// A platform and a game with equal ids share two caches that start in the same default folder.
// Their files must not overwrite each other, nor may emptying one cache remove the other's
// picture.
void LibraryModelsTest::keepsIconsApartFromCoversOfTheSameNumber()
{
    // Must come before the folder is looked up and removed: test mode redirects the standard
    // locations, and without it the next lines would delete the user's real cache.
    QStandardPaths::setTestModeEnabled(true);
    const QString cacheRoot = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir(cacheRoot).removeRecursively();
    const qint64 id = m_server->platforms().first().id;
    // Makes sure that a game with the platform's number exists; otherwise there would be no clash
    // to test.
    QVERIFY(m_server->rom(id));
    const QByteArray cover = pngBytes(0xff00ff00);
    const QByteArray icon = pngBytes(0xffff0000);
    m_server->addAsset(u"/assets/roms/%1/cover.png"_s.arg(id), cover);
    m_server->addAsset(u"/assets/platforms/%1.ico"_s.arg(m_server->platforms().first().slug), icon);

    // Both on the folder they start with, as a host that sets none leaves them.
    CoverCache covers;
    CoverCache icons;
    covers.setClient(m_client);
    icons.setClient(m_client);
    PlatformListModel platforms;
    platforms.setIconCache(&icons);
    platforms.setClient(m_client);
    QTRY_VERIFY(platforms.indexOfPlatform(id) >= 0);

    QSignalSpy coverReady(&covers, &CoverCache::coverReady);
    QSignalSpy iconReady(&icons, &CoverCache::coverReady);
    covers.assetFor(id, {u"/assets/roms/%1/cover.png"_s.arg(id)});
    QTRY_COMPARE(coverReady.count(), 1);
    const QModelIndex row = platforms.index(platforms.indexOfPlatform(id));
    (void)platforms.data(row, PlatformListModel::IconPathRole);
    QTRY_COMPARE(iconReady.count(), 1);

    // Each answers with its own picture, and leaves the other's alone, also when emptied.
    QCOMPARE(contentOf(covers.cachedPathFor(id)), cover);
    QCOMPARE(contentOf(platforms.data(row, PlatformListModel::IconPathRole).toString()), icon);
    m_server->clearRequests();
    // A picture already cached comes back at once as a path, and the request count below confirms
    // that the server was not asked again.
    QCOMPARE(contentOf(covers.assetFor(id, {u"/assets/roms/%1/cover.png"_s.arg(id)})), cover);
    covers.clear();
    QCOMPARE(contentOf(icons.cachedPathFor(id)), icon);
    QTest::qWait(50);
    QCOMPARE(m_server->requests().size(), 0);
    // One signal from each cache, both from the first downloads; neither answering from the cache
    // nor emptying it adds another.
    QCOMPARE(coverReady.count() + iconReady.count(), 2);
}

// Several settings changed in the same turn must end in one request that carries the final values.
void LibraryModelsTest::loadsAShelfOncePerTurn()
{
    RomShelfModel shelf;
    QAbstractItemModelTester tester(&shelf, QAbstractItemModelTester::FailureReportingMode::QtTest);
    shelf.setLimit(0);
    // A limit of zero does not empty the shelf; it reads back as 30.
    QCOMPARE(shelf.limit(), 30);
    shelf.setClient(m_client);
    shelf.setOrderBy(u"id"_s);
    shelf.setLimit(5);
    shelf.setLocalLibrary(m_local);
    QTRY_COMPARE(shelf.rowCount(), 5);
    // Client, order, limit and library were set one after the other, yet only one load went out.
    QCOMPARE(requestsFor(*m_server, u"/api/roms"_s), 1);
    const RommStandIn::Request &asked = m_server->requests().last();
    QCOMPARE(asked.queryValue(u"order_by"_s), u"id"_s);
    QCOMPARE(asked.queryValue(u"order_dir"_s), u"desc"_s);
    QCOMPARE(asked.queryValue(u"limit"_s), u"5"_s);
    QVERIFY(!asked.queryValue(u"last_played"_s));
    // Ordered by id, descending, the first game is the last one numbered: 253.
    QCOMPARE(shelf.get(0).value(u"romId"_s).toLongLong(), 253);
    QCOMPARE(shelf.get(0).keys().size(), 6);

    // A failed load shows nothing; clearing the client mid-load ends the loading.
    m_server->addFault({.pathPrefix = u"/api/roms"_s, .status = 502, .times = 1});
    shelf.reload();
    QTRY_VERIFY(!shelf.isLoading());
    QCOMPARE(shelf.rowCount(), 0);
    QVERIFY(!shelf.errorString().isEmpty());
    m_server->addFault({.pathPrefix = u"/api/roms"_s, .delayMs = 500, .times = 1});
    shelf.reload();
    QVERIFY(shelf.isLoading());
    // The answer is still 500 ms away here. Loading must end without it, or a busy indicator would
    // stay on.
    shelf.setClient(nullptr);
    QTRY_VERIFY(!shelf.isLoading());
}

// Ordinary and virtual collections come from two requests and form one list, ordinary ones first.
// Collections without games are left out, so four collections give two rows.
void LibraryModelsTest::joinsCollectionsThatHoldGames()
{
    m_server->addCollection(u"Favourites"_s, {1, 2});
    m_server->addCollection(u"Empty"_s, {});
    const QString discs = m_server->addVirtualCollection(u"Discs"_s, {3});
    m_server->addVirtualCollection(u"Nothing"_s, {});

    CollectionListModel collections;
    QAbstractItemModelTester tester(&collections,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    collections.setClient(m_client);
    collections.setIncludeVirtual(true);
    QTRY_COMPARE(collections.rowCount(), 2);
    QVERIFY(!collections.isLoading());
    QCOMPARE(collections.get(0).value(u"name"_s).toString(), u"Favourites"_s);
    const QVariantMap virtualRow = collections.get(1);
    // A virtual collection has a text id instead of a number, so its numeric id is -1 and callers
    // have to use virtualId.
    QCOMPARE(virtualRow.value(u"collectionId"_s).toLongLong(), -1);
    QCOMPARE(virtualRow.value(u"virtualId"_s).toString(), discs);
    QVERIFY(virtualRow.value(u"isVirtual"_s).toBool());

    // Breaks this one path by an exact match; returning nullopt leaves the remaining requests to
    // the server's normal answers.
    m_server->addRoute([](const RommStandIn::Request &r) -> std::optional<RommStandIn::Response> {
        if (r.path == "/api/collections"_L1)
            return RommStandIn::Response::detail(500, u"broken"_s);
        return std::nullopt;
    });
    QSignalSpy failed(&collections, &CollectionListModel::requestFailed);
    collections.reload();
    QVERIFY(failed.wait());
    QTRY_VERIFY(!collections.isLoading());
    // One of the two requests still succeeds, so the list shrinks from two rows to one instead of
    // going empty, and the error text is set beside it.
    QCOMPARE(collections.rowCount(), 1);
    QVERIFY(!collections.errorString().isEmpty());
}

void LibraryModelsTest::keepsIdsBeyond32Bits()
{
    // 2^48 + 5 becomes 5 in 32 bits: both games are listed so that a cut id finds the wrong one.
    constexpr qint64 big = (qint64(1) << 48) + 5;
    const QByteArray cover = pngBytes(0xff00ff00);
    m_server->addAsset(u"/assets/romm/resources/roms/big/cover.png"_s, cover);
    m_server->addRoute([](const RommStandIn::Request &r) -> std::optional<RommStandIn::Response> {
        if (r.path != "/api/roms"_L1)
            return std::nullopt;
        // JSON numbers are doubles here, which hold whole numbers exactly up to 2^53, so 2^48 + 5
        // arrives unchanged.
        const QJsonArray items{
            QJsonObject{{u"id"_s, 5}, {u"name"_s, u"Small"_s}, {u"platform_id"_s, 1}},
            QJsonObject{{u"id"_s, double(big)},
                        {u"name"_s, u"Big"_s},
                        {u"platform_id"_s, 1},
                        {u"path_cover_large"_s, u"/assets/romm/resources/roms/big/cover.png"_s}}};
        return RommStandIn::Response::json(QJsonObject{{u"items"_s, items}, {u"total"_s, 2}});
    });
    CoverCache covers;
    covers.setCacheDirectory(m_folder->filePath(u"covers"_s));
    covers.setClient(m_client);
    RomListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setCoverCache(&covers);
    model.setClient(m_client);
    QTRY_COMPARE(model.rowCount(), 2);
    // The small game sits in row 0, so an id cut to 32 bits would give 0 here.
    QCOMPARE(model.indexOfRom(big), 1);
    QCOMPARE(model.get(1).value(u"romId"_s).toLongLong(), big);
    QCOMPARE(model.romAt(1).id, big);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The first read finds no cover and starts its download. The change must then be announced for
    // row 1; a shortened id would announce row 0.
    QVERIFY(model.get(1).value(u"coverFile"_s).toString().isEmpty());
    QVERIFY(changed.wait());
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    QCOMPARE(contentOf(model.get(1).value(u"coverFile"_s).toString()), cover);
}

// A model is tied to the client, not to a session: when the client is given another session, the
// lists load from the new server without being told.
void LibraryModelsTest::followsTheClientsCurrentSession()
{
    QTemporaryDir otherGames;
    writeFile(otherGames.filePath(u"nes/Elsewhere.nes"_s), "nes");
    RommStandIn otherServer;
    QVERIFY(otherServer.setGamesFolder(otherGames.path()));
    QVERIFY(otherServer.listen());
    RommSession other;
    other.setBaseUrl(otherServer.url());
    other.setApiToken(otherServer.token());

    RomListModel games;
    QAbstractItemModelTester tester(&games, QAbstractItemModelTester::FailureReportingMode::QtTest);
    games.setClient(m_client);
    QTRY_COMPARE(games.rowCount(), 100);
    m_client->setSession(&other);
    QTRY_COMPARE(namesIn(games), QStringList{u"Elsewhere"_s});

    // A platform load cut short by clearing the client ends, and keeps the platforms shown.
    PlatformListModel platforms;
    platforms.setClient(m_client);
    // No device library is set, so the two rows are the one for all platforms and the other
    // server's only platform.
    QTRY_COMPARE(platforms.rowCount(), 2);
    // The delay holds the answer back long enough for the client to be cleared during the load.
    m_server->addFault({.pathPrefix = u"/api/platforms"_s, .delayMs = 500});
    m_client->setSession(m_session);
    QVERIFY(platforms.isLoading());
    platforms.setClient(nullptr);
    QVERIFY(!platforms.isLoading());
    QCOMPARE(platforms.rowCount(), 2);
    QCOMPARE(platforms.nameAt(1), u"Nintendo Entertainment System"_s);
}

// A change in a session must reach the models only while the client uses that session. Each switch
// has to drop the old connections; leftover ones would load again on changes nobody is interested
// in.
void LibraryModelsTest::letsGoOfSessionsItNoLongerFollows()
{
    RomShelfModel shelf;
    CollectionListModel collections;
    shelf.setClient(m_client);
    collections.setClient(m_client);
    RommSession other;
    other.setBaseUrl(m_server->url());
    other.setApiToken(m_server->token());
    // Followed, let go and followed again: still one hold on each.
    m_client->setSession(&other);
    m_client->setSession(m_session);
    m_client->setSession(&other);
    // Waits until a load has really begun before checking that none is running, since the check
    // alone could pass before the first request.
    QTRY_VERIFY(requestsFor(*m_server, u"/api/collections"_s) > 0);
    QTRY_VERIFY(!shelf.isLoading() && !collections.isLoading());

    QSignalSpy shelfReset(&shelf, &QAbstractItemModel::modelReset);
    QSignalSpy collectionsReset(&collections, &QAbstractItemModel::modelReset);
    m_server->clearRequests();
    // The same server under another name: a load it set off would be counted.
    const QUrl sameServer(u"http://127.0.0.1:%1"_s.arg(m_server->port()));
    m_session->setBaseUrl(sameServer);
    m_session->clearCredentials();
    QTest::qWait(50);
    QCOMPARE(m_server->requests().size(), 0);
    QCOMPARE(shelfReset.count() + collectionsReset.count(), 0);

    // Without a client, no session is followed at all.
    shelf.setClient(nullptr);
    collections.setClient(nullptr);
    // Lets requests already under way reach the server's log before it is cleared, so that only
    // those caused by the address change would be counted.
    QTest::qWait(50);
    m_server->clearRequests();
    other.setBaseUrl(sameServer);
    QTest::qWait(50);
    QCOMPARE(m_server->requests().size(), 0);
}

// Names the model and the signal on which it is deleted. Both signals matter, because each is a
// separate point at which the model's own code is still running.
void LibraryModelsTest::aHostMayDeleteAModelOnItsFailure_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("report"); // the first report of the failure, or its error text
    QTest::newRow("games") << u"games"_s << u"failed"_s;
    QTest::newRow("collections") << u"collections"_s << u"failed"_s;
    QTest::newRow("collections, at the error text") << u"collections"_s << u"error"_s;
    QTest::newRow("platforms, at the error text") << u"platforms"_s << u"error"_s;
    QTest::newRow("shelf, at the error text") << u"shelf"_s << u"error"_s;
}

// A host drops a list whose server refused it; the device's games stand in for it elsewhere.
void LibraryModelsTest::aHostMayDeleteAModelOnItsFailure()
{
    QFETCH(QString, model);
    QFETCH(QString, report);
    m_server->addFault({.pathPrefix = u"/api/"_s, .status = 500});
    // Turns null by itself when the model is destroyed, which is how the test learns that the
    // deletion took place.
    QPointer<QObject> list;
    // Takes any of the model types. Both branches are compiled for each of them, so each model
    // needs requestFailed as well as errorStringChanged, even if its rows use just one.
    const auto deleteOnFailure = [&](auto *created) {
        using Model = std::remove_pointer_t<decltype(created)>;
        list = created;
        // The slot runs directly inside the model's emit, so the model is gone when the emit
        // returns and must not touch its members afterwards.
        if (report == "failed"_L1)
            connect(created, &Model::requestFailed, this, [&] { delete list; });
        else
            connect(created, &Model::errorStringChanged, this, [&] { delete list; });
        // The client is set last, once the slot is connected, because setting it starts the load
        // that fails.
        created->setClient(m_client);
    };
    if (model == "games"_L1) {
        auto *games = new RomListModel;
        games->setLocalLibrary(m_local);
        deleteOnFailure(games);
    } else if (model == "collections"_L1) {
        deleteOnFailure(new CollectionListModel);
    } else if (model == "platforms"_L1) {
        deleteOnFailure(new PlatformListModel);
    } else {
        deleteOnFailure(new RomShelfModel);
    }
    QTRY_VERIFY(!list);

    // The client goes on serving other lists.
    m_server->clearFaults();
    // A fresh list on the same client shows that the deletion left the client able to answer: more
    // than the one fixed row must appear.
    PlatformListModel platforms;
    platforms.setClient(m_client);
    QTRY_VERIFY(platforms.rowCount() > 1);
}

// Runs with a QCoreApplication, so no display is needed, while the event loop that network and
// timers rely on is still there.
QTEST_GUILESS_MAIN(LibraryModelsTest)
#include "LibraryModelsTest.moc"
