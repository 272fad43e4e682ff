/*
 * Checks the router that answers the server's HTTP interface from the device's library when no
 * server is used. Requests go straight into respond() as method, path and query, without a
 * network, and the tests examine the status, the content type and either the body or the path of a
 * file to send. Requests it cannot answer leave a trace: unknown API paths and missing assets are
 * each announced by signal. The router reads games from a library of three files and interface
 * files from a snapshot folder, both inside one temporary folder shared by the whole class.
 */
#include "romm/client/RommRecords.h"
#include "romm/content/LocalLibrary.h"
#include "romm/offline/OfflineRommRouter.h"
#include "support/TestFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Wraps either kind of JSON body in one value so that callers can index into it. A body that is
// not JSON ends up as an empty object, and the comparisons then fail.
QJsonValue jsonOf(const OfflineRommRouter::Response &response)
{
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

// Goes through a full address so that the text is parsed as in a real request and percent escapes
// reach the router in the form QUrl gives them.
QUrlQuery queryOf(const QString &text)
{
    return QUrlQuery(QUrl(u"http://127.0.0.1/api/roms?"_s + text));
}

} // namespace

class OfflineRouterTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void answersTheRouteTable_data();
    void answersTheRouteTable();
    void pagesAndSearchesTheGames_data();
    void pagesAndSearchesTheGames();
    // Has to stay ahead of the test that stores an index page. Qt Test runs the slots in the order
    // declared and the folder is shared, so afterwards the fallback page would no longer be
    // served.
    void reportsEachMissingPathOnce();
    void servesTheStoredCopyAndNothingOutsideIt();
    void gameObjectsHaveEveryKey();
    void theDevicePlatformTellsItsRoomAndSystems();
    void theDevicePlatformIconIsTheLibrarysOwn();

private:
    // Lives as long as the test object, not just for one test: files written by one test are still
    // there for the next.
    QTemporaryDir m_folder;
    std::unique_ptr<LocalLibrary> m_library;
    // Declared after the library it points to, so it is destroyed first.
    std::unique_ptr<OfflineRommRouter> m_router;
    QList<RommRom> m_roms;
};

void OfflineRouterTest::init()
{
    const QString sideload = m_folder.filePath(u"sideload"_s);
    writeFile(sideload + u"/gb/Super Mario Land.gb"_s, "gb");
    writeFile(sideload + u"/gbc/zelda.gbc"_s, "gbc");
    writeFile(sideload + u"/nes/Zapper + Friends.nes"_s, "nes");
    m_library = std::make_unique<LocalLibrary>();
    m_library->setCacheDirectory(m_folder.filePath(u"cache"_s));
    QSignalSpy changed(m_library.get(), &LocalLibrary::changed);
    m_library->setSideloadDirectory(sideload);
    // Waits for the scan to find all three files before the games are copied; an earlier copy
    // could lack some of them.
    QTRY_VERIFY(m_library->count() == 3);
    m_roms = m_library->roms();

    m_router = std::make_unique<OfflineRommRouter>();
    m_router->setLibrary(m_library.get());
    m_router->setSnapshotDirectory(m_folder.filePath(u"snapshot"_s));
}

// Each row gives a request with the expected status and body. An empty body means that only the
// status and the content type are checked, as for the device platform, whose content has a test of
// its own.
void OfflineRouterTest::answersTheRouteTable_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");

    const QString notFound = uR"({"detail":"Not found"})"_s;
    const QString readOnly = uR"({"detail":"Read-only offline library"})"_s;
    QTest::newRow("post") << "POST"
                          << "/api/roms" << 405 << readOnly;
    // The method is compared by case: "get" is refused like any method that would write.
    QTest::newRow("lower-case get") << "get"
                                    << "/api/heartbeat" << 405 << readOnly;
    QTest::newRow("local platform") << "GET"
                                    << "/api/platforms/-1" << 200 << "";
    QTest::newRow("other platform") << "GET"
                                    << "/api/platforms/3" << 404 << notFound;
    QTest::newRow("no platform id") << "GET"
                                    << "/api/platforms/" << 404 << notFound;
    QTest::newRow("not a game id") << "GET"
                                   << "/api/roms/abc" << 404 << notFound;
    QTest::newRow("no game id") << "GET"
                                << "/api/roms/" << 404 << notFound;
    QTest::newRow("provider") << "GET"
                              << "/api/roms/by-metadata-provider/igdb" << 404 << notFound;
    QTest::newRow("collections") << "GET"
                                 << "/api/collections/virtual" << 200 << "[]";
    // Collection paths are matched by their beginning, so this made-up name gets the same empty
    // list as a real one.
    QTest::newRow("collections lookalike") << "GET"
                                           << "/api/collectionsX" << 200 << "[]";
    QTest::newRow("setup") << "HEAD"
                           << "/api/setup/library" << 200 << "{}";
    // An API path the router does not know gives 503 and not 404: the server may well have it,
    // just not now.
    QTest::newRow("unknown") << "GET"
                             << "/api/tasks" << 503 << uR"({"detail":"Not available offline"})"_s;
    QTest::newRow("cover of a game without one") << "GET"
                                                 << "/zarvo-cover/12" << 404 << notFound;
    // A path with ".." is refused with 400 before anything is looked up.
    QTest::newRow("traversal") << "GET"
                               << "/assets/../api/users/me" << 400 << uR"({"detail":"Bad path"})"_s;
}

void OfflineRouterTest::answersTheRouteTable()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, body);

    const OfflineRommRouter::Response response = m_router->respond(method, path, {});
    QCOMPARE(response.status, status);
    QCOMPARE(response.contentType, u"application/json"_s);
    if (!body.isEmpty())
        QCOMPARE(QString::fromUtf8(response.body), body);
    // None of these requests may be recorded as a missing asset, neither the API misses nor the
    // missing cover nor the refused path.
    QVERIFY(m_router->missingAssetPaths().isEmpty());
}

// Each row gives a query with the names on the resulting page and the number of matches before
// paging.
void OfflineRouterTest::pagesAndSearchesTheGames_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("total");

    const QStringList all{u"Super Mario Land"_s, u"Zapper + Friends"_s, u"zelda"_s};
    QTest::newRow("everything") << "" << all << 3;
    // The total stays 3 although the page holds a single game, since it tells the caller how far
    // it can page.
    QTest::newRow("a page") << "limit=1&offset=1" << QStringList{u"Zapper + Friends"_s} << 3;
    // Zero is a valid limit and gives an empty page, whereas a limit that is not a number is
    // ignored and gives all games.
    QTest::newRow("limit zero") << "limit=0" << QStringList{} << 3;
    QTest::newRow("limit not a number") << "limit=ten" << all << 3;
    QTest::newRow("offset past the end") << "offset=3" << QStringList{} << 3;
    QTest::newRow("trimmed, any case") << "search_term=%20MARIO%20" << QStringList{all[0]} << 1;
    // A bare plus stands for a space, as in form encoding, while %2B in the next row is a real
    // plus sign. Mixing the two up would make one of these searches fail.
    QTest::newRow("two words") << "search_term=mario+land" << QStringList{all[0]} << 1;
    QTest::newRow("a plus sign") << "search_term=%2B" << QStringList{all[1]} << 1;
    // The display name is just "zelda", so this match can only come from the file name.
    QTest::newRow("file name") << "search_term=.gbc" << QStringList{all[2]} << 1;
    QTest::newRow("another platform") << "platform_ids=3" << QStringList{} << 0;
    // The value is taken as one piece and not split at the comma, so it matches no platform.
    // Several platforms are asked for by repeating the key, as in the next row.
    QTest::newRow("ids in one value") << "platform_ids=-1,3" << QStringList{} << 0;
    QTest::newRow("the local platform") << "platform_ids=3&platform_ids=-1" << all << 3;
}

void OfflineRouterTest::pagesAndSearchesTheGames()
{
    QFETCH(QString, query);
    QFETCH(QStringList, names);
    QFETCH(int, total);

    const QJsonObject envelope =
        jsonOf(m_router->respond(u"GET"_s, u"/api/roms"_s, queryOf(query))).toObject();
    QStringList seen;
    for (const QJsonValue &item : envelope.value(u"items"_s).toArray())
        seen.append(item[u"name"_s].toString());
    QCOMPARE(seen, names);
    QCOMPARE(envelope.value(u"total"_s).toInt(), total);
    // The id index covers all matches and not just the page: with limit=1 there is one item but
    // still three ids.
    QCOMPARE(envelope.value(u"rom_id_index"_s).toArray().size(), total);
    // Rows with a page or an offset come here too, so this also shows that the letter positions
    // count from the start of the whole result. For "limit=1&offset=1" they are still 0 and 1.
    if (total == 3) {
        // Zapper and zelda share one key, which points at the first of them.
        const QJsonObject index = envelope.value(u"char_index"_s).toObject();
        QCOMPARE(index.value(u"s"_s).toInt(), 0);
        QCOMPARE(index.value(u"z"_s).toInt(), 1);
        QCOMPARE(index.size(), 2);
    }
}

// A page may ask for the same path again and again, but listeners hear of it once. Unanswered API
// paths can be forgotten, after which the next request is announced anew.
void OfflineRouterTest::reportsEachMissingPathOnce()
{
    QSignalSpy unanswered(m_router.get(), &OfflineRommRouter::unansweredApiPath);
    QSignalSpy missing(m_router.get(), &OfflineRommRouter::assetMissing);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(m_router->respond(u"GET"_s, u"/api/tasks"_s, {}).status, 503);
        QCOMPARE(m_router->respond(u"GET"_s, u"/robots.txt"_s, {}).status, 404);
    }
    QCOMPARE(unanswered.size(), 1);
    QCOMPARE(missing.size(), 1);
    m_router->clearUnansweredApiPaths();
    m_router->respond(u"GET"_s, u"/api/tasks"_s, {});
    QCOMPARE(unanswered.size(), 2);
    // Clearing the API paths leaves the list of missing assets alone, and the path asked for twice
    // appears in it once.
    QCOMPARE(m_router->missingAssetPaths(), QStringList{u"/robots.txt"_s});

    // Without a stored copy the interface routes get the fallback page.
    const OfflineRommRouter::Response shell = m_router->respond(u"GET"_s, u"/platform/3"_s, {});
    QCOMPARE(shell.status, 200);
    QCOMPARE(shell.contentType, u"text/html; charset=utf-8"_s);
    QVERIFY(shell.body.contains("<title>On this device</title>"));
}

// Once a copy of the interface is stored, answers name a file to send instead of carrying a body.
// Only files inside the snapshot folder may be named.
void OfflineRouterTest::servesTheStoredCopyAndNothingOutsideIt()
{
    const QString snapshot = m_folder.filePath(u"snapshot"_s);
    // Written after init() has set the folder, so the router must look at the disk when it answers
    // and not only when the folder is set.
    writeFile(snapshot + u"/index.html"_s, "<html>stored</html>");
    // The capitals in the extension check that the content type is found regardless of case, while
    // the file path keeps its spelling.
    writeFile(snapshot + u"/assets/APP.MJS"_s, "export {}");
    // Lies beside the snapshot folder, exactly where "/assets/../../outside.js" leads. Because the
    // file exists, a path that got through would name it.
    writeFile(m_folder.filePath(u"outside.js"_s), "secret");

    const OfflineRommRouter::Response shell = m_router->respond(u"GET"_s, u"/platform/3"_s, {});
    QCOMPARE(shell.filePath, snapshot + u"/index.html"_s);
    const OfflineRommRouter::Response script =
        m_router->respond(u"GET"_s, u"/assets/APP.MJS"_s, {});
    QCOMPARE(script.filePath, snapshot + u"/assets/APP.MJS"_s);
    QCOMPARE(script.contentType, u"text/javascript"_s);
    QVERIFY(m_router->hasSnapshot());

    // The same way out in three spellings: percent-encoded, plain and with backslashes. Each must
    // be refused.
    QCOMPARE(m_router->respond(u"GET"_s, u"/assets/%2e%2e/%2e%2e/outside.js"_s, {}).status, 400);
    QCOMPARE(m_router->respond(u"GET"_s, u"/assets/../../outside.js"_s, {}).status, 400);
    QCOMPARE(m_router->respond(u"GET"_s, u"/assets\\..\\..\\outside.js"_s, {}).status, 400);
    // Refused paths are not recorded either, or they would count as assets that the snapshot still
    // lacks.
    QVERIFY(m_router->missingAssetPaths().isEmpty());
}

// All device games belong to one platform, which adds up their sizes, yet each game still names
// the system it was made for.
void OfflineRouterTest::theDevicePlatformTellsItsRoomAndSystems()
{
    const QJsonObject platform =
        jsonOf(m_router->respond(u"GET"_s, u"/api/platforms/-1"_s, {})).toObject();
    QCOMPARE(platform.value(u"rom_count"_s).toInt(), 3);
    // The files hold "gb", "gbc" and "nes", hence 2 + 3 + 3 = 8 bytes.
    QCOMPARE(platform.value(u"fs_size_bytes"_s).toInteger(), 2 + 3 + 3);
    QCOMPARE(jsonOf(m_router->respond(u"GET"_s, u"/api/platforms"_s, {}))[0][u"fs_size_bytes"_s]
                 .toInteger(),
             8);

    QStringList systems;
    for (const QJsonValue &game :
         jsonOf(m_router->respond(u"GET"_s, u"/api/roms"_s, {}))[u"items"_s].toArray())
        systems << game[u"platform_display_name"_s].toString();
    // Sorted because only the set of systems matters here, not the order of the games.
    systems.sort();
    QCOMPARE(systems, (QStringList{u"Game Boy"_s, u"Game Boy Color"_s, u"NES"_s}));
}

// The icon of the device's platform is built in, so it has to work without a snapshot file. The
// .ico path gets the SVG as well, which is why the content type is checked for both.
void OfflineRouterTest::theDevicePlatformIconIsTheLibrarysOwn()
{
    QSignalSpy missing(m_router.get(), &OfflineRommRouter::assetMissing);
    for (const QString &path :
         {u"/assets/platforms/zarvo-local.svg"_s, u"/assets/platforms/zarvo-local.ico"_s}) {
        const OfflineRommRouter::Response icon = m_router->respond(u"GET"_s, path, {});
        QCOMPARE(icon.status, 200);
        QCOMPARE(icon.contentType, u"image/svg+xml"_s);
        QVERIFY(icon.body.contains("<svg"));
    }
    // The built-in icons are not reported as missing; only the other system's icon below is, which
    // raises the count to one.
    QCOMPARE(missing.size(), 0);
    // Another system's icon is the server's interface, and is fetched from there once it is back.
    QCOMPARE(m_router->respond(u"GET"_s, u"/assets/platforms/gb.svg"_s, {}).status, 404);
    QCOMPARE(missing.size(), 1);
}

// Compares the full set of keys in each object, first by number and then by name, so a change to
// the JSON has to be made here as well.
void OfflineRouterTest::gameObjectsHaveEveryKey()
{
    // Filled in only partly, so the checks below also show what the router puts in place of values
    // that are not set.
    RommRom rom;
    rom.id = 42;
    rom.name = u"Game"_s;
    rom.fsName = u"Game.gb"_s;
    rom.platformSlug = u"gb"_s;
    rom.coverPathSmall = u"/covers/42.png"_s;
    const QJsonObject game = OfflineRommRouter::romToJson(rom);
    QCOMPARE(game.size(), 81);
    // The path in the record is replaced by a route of the router that contains the game's id, so
    // the interface can ask the router for the cover.
    QCOMPARE(game.value(u"path_cover_small"_s).toString(), u"/zarvo-cover/42"_s);
    // With no display name set, the slug takes its place.
    QCOMPARE(game.value(u"platform_display_name"_s).toString(), u"gb"_s);
    QCOMPARE(game.value(u"platform_id"_s).toInteger(), -1);
    // A file entry is made from the game itself, although the record was given no list of files.
    QCOMPARE(game.value(u"files"_s).toArray().first().toObject().size(), 14);
    QCOMPARE(game.value(u"metadatum"_s).toObject().size(), 10);
    QCOMPARE(game.value(u"rom_user"_s).toObject().size(), 14);
    QCOMPARE(OfflineRommRouter::platformToJson(m_library->platform()).size(), 35);

    // The names, which the interface reads one by one: a misspelt key leaves a count whole.
    const auto keysOf = [](const QJsonObject &object) {
        QStringList keys = object.keys();
        keys.sort();
        return keys.join(u' ');
    };
    // Splits at single spaces, so each continued line of the lists below has to begin with one;
    // without it two names would merge into one.
    const auto sorted = [](const QString &names) {
        QStringList keys = names.split(u' ');
        keys.sort();
        return keys.join(u' ');
    };
    QCOMPARE(keysOf(game),
             sorted(u"id name slug name_sort_key summary fs_name fs_name_no_ext fs_name_no_tags"
                    " fs_extension fs_size_bytes fs_path full_path platform_id platform_slug"
                    " platform_fs_slug platform_display_name platform_custom_name md5_hash"
                    " crc_hash sha1_hash ra_hash has_simple_single_file has_nested_single_file"
                    " has_multiple_files has_manual has_notes has_soundtrack is_identified"
                    " is_identifying is_unidentified missing_from_fs path_cover_small"
                    " path_cover_large url_cover path_manual url_manual path_video"
                    " screenshot_path youtube_video_id revision regions languages tags"
                    " alternative_names merged_screenshots sibling_roms user_collections"
                    " user_saves user_states user_screenshots all_user_saves all_user_states"
                    " all_user_screenshots all_user_notes created_at updated_at metadatum"
                    " rom_user igdb_id moby_id ss_id ra_id launchbox_id hasheous_id tgdb_id"
                    " sgdb_id flashpoint_id hltb_id gamelist_id libretro_id ss_metadata"
                    " launchbox_metadata hasheous_metadata flashpoint_metadata hltb_metadata"
                    " gamelist_metadata manual_metadata merged_ra_metadata igdb_metadata"
                    " moby_metadata files"_s));
    QCOMPARE(keysOf(game.value(u"files"_s).toArray().first().toObject()),
             sorted(u"id rom_id file_name file_path full_path file_size_bytes is_top_level"
                    " md5_hash crc_hash sha1_hash created_at updated_at last_modified"
                    " missing_from_fs"_s));
    QCOMPARE(keysOf(game.value(u"metadatum"_s).toObject()),
             sorted(u"rom_id genres franchises collections companies game_modes age_ratings"
                    " first_release_date average_rating player_count"_s));
    QCOMPARE(keysOf(game.value(u"rom_user"_s).toObject()),
             sorted(u"id user_id rom_id created_at updated_at last_played is_main_sibling"
                    " backlogged now_playing hidden rating difficulty completion status"_s));
    QCOMPARE(keysOf(OfflineRommRouter::platformToJson(m_library->platform())),
             sorted(u"id slug fs_slug name display_name custom_name description category"
                    " generation family_name family_slug rom_count firmware firmware_count"
                    " fs_size_bytes is_identified is_unidentified missing_from_fs url url_logo"
                    " created_at updated_at igdb_id igdb_slug moby_id moby_slug ss_id ra_id"
                    " launchbox_id hasheous_id tgdb_id sgdb_id flashpoint_id hltb_slug"
                    " libretro_slug"_s));

    // A sideloaded game keeps its negative id everywhere, beyond what an int holds.
    const RommRom &sideloaded = m_roms.first();
    // Rules out -1, the id of a default record, so the lookup below works with a real game.
    QVERIFY(sideloaded.id < -2);
    const QJsonObject local =
        jsonOf(m_router->respond(u"GET"_s, u"/api/roms/"_s + QString::number(sideloaded.id), {}))
            .toObject();
    // Read with toInteger(), which keeps 64 bits. The id must survive the way into the path as
    // text and back out as a JSON number, in the game and in its nested user record.
    QCOMPARE(local.value(u"id"_s).toInteger(), sideloaded.id);
    QCOMPARE(local.value(u"rom_user"_s)[u"rom_id"_s].toInteger(), sideloaded.id);
}

QTEST_GUILESS_MAIN(OfflineRouterTest)
#include "OfflineRouterTest.moc"
