#include "PageHarness.h"

#include "romm/content/LocalLibrary.h"
#include "romm/offline/OfflineRommServer.h"
#include "support/TestFiles.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Platform -1 holds the games -2 and -3. The sequence ]} occurs just once, at the end, and the
// test of the platform view relies on that to append a third game by text replacement.
const QString kCatalogue =
    uR"({"type":"zarvo-local-library","platform":{"id":-1,"slug":"local","name":"On this device"},)"
    R"("roms":[{"id":-2,"name":"Alpha","fs_name":"alpha.gb"},{"id":-3,"name":"Beta","fs_name":"beta.gb"}]})"_s;

// Requests through both of the page's ways of asking, with their answers kept by key.
const QString kRequests = uR"(
window.__lp = {};
window.__xhr = function (key, url) {
    var r = new XMLHttpRequest();
    r.open('GET', url);
    r.onload = function () { window.__lp[key] = { status: r.status, text: r.responseText, again: r.responseText }; };
    r.send();
};
window.__fetch = function (key, url) {
    fetch(url).then(function (r) { return r.text().then(function (t) { window.__lp[key] = { status: r.status, text: t }; }); });
};
)"_s;

} // namespace

// The games kept on the device appear in the library page through its own API requests.
class LocalPlatformTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void platformAppearsOnceThroughBothRequestKinds();
    void gamesAndOnlyKnownGamesAreAnswered_data();
    void gamesAndOnlyKnownGamesAreAnswered();
    void noRequestNamingADeviceIdLeavesThePage_data();
    void noRequestNamingADeviceIdLeavesThePage();
    void loadRecordKeepsAddressesWithoutSecrets();
    void onlyThePageItselfHandsOverACatalogue();
    void theDevicePlatformViewFollowsTheCatalogue();
    void theDevicePlatformIconIsDrawnFromTheDevice_data();
    void theDevicePlatformIconIsDrawnFromTheDevice();

private:
    QJsonValue answer(const QString &key, const QString &member = u"text"_s);
    PageHarness *m_page = nullptr;
};

void LocalPlatformTest::initTestCase()
{
    m_page = new PageHarness;
    m_page->site.server.addRoute(
        [](const RommStandIn::Request &request) -> std::optional<RommStandIn::Response> {
            // This route answers a single path and declines the others by returning nullopt.
            if (request.path == u"/api/platforms")
                return RommStandIn::Response::json(
                    QJsonArray{QJsonObject{{u"id"_s, 1}, {u"slug"_s, u"gb"_s}}});
            return std::nullopt;
        });
    // Recording must be asked for before the start, so that the page gets the recorder.
    m_page->controller.setRecordBoot(true);
    QVERIFY(m_page->open(m_page->site.url()));
}

// Waits for the page to store an answer under the key, then returns its status or its parsed body:
// an array if the text is one, otherwise an object. A body that is not JSON gives an empty object.
// If the wait runs out, the result is null, which callers read as status 0 or an empty list.
QJsonValue LocalPlatformTest::answer(const QString &key, const QString &member)
{
    const QString script = u"JSON.stringify(window.__lp['%1'] || null)"_s.arg(key);
    if (!m_page->waitFor(u"window.__lp && window.__lp['%1']"_s.arg(key)))
        return {};
    // Two layers of JSON are undone here: this one is the stored entry made by JSON.stringify, and
    // the body inside it is still text that needs parsing again.
    const QJsonObject entry =
        QJsonDocument::fromJson(m_page->eval(script).toString().toUtf8()).object();
    if (member == u"status")
        return entry.value(member);
    return QJsonDocument::fromJson(entry.value(member).toString().toUtf8()).isArray()
             ? QJsonValue(QJsonDocument::fromJson(entry.value(member).toString().toUtf8()).array())
             : QJsonValue(
                 QJsonDocument::fromJson(entry.value(member).toString().toUtf8()).object());
}

// Counts instead of just searching, so a platform added twice is noticed. An entry without an id
// reads as 0, which no caller asks for.
static int countId(const QJsonArray &list, int id)
{
    return int(std::count_if(list.begin(), list.end(),
                             [id](const QJsonValue &v) { return v[u"id"].toInt() == id; }));
}

// Whether the request names a negative id, in its path or in any query value.
static bool namesNegativeId(const RommStandIn::Request &request)
{
    // The minus has to follow the start or one of / = , & and the digits have to run up to the end
    // or one of / & , so that a hyphen inside a name does not count. In rom_ids=5,-3 the part ,-3
    // matches, while zarvo-1 does not.
    static const QRegularExpression negative(u"(^|[/=,&])-\\d+($|[/&,])"_s);
    // The query is decoded first, because a comma in a list of ids may be sent as %2C.
    return negative.match(request.path).hasMatch()
        || negative.match(QUrl::fromPercentEncoding(request.rawQuery)).hasMatch();
}

void LocalPlatformTest::platformAppearsOnceThroughBothRequestKinds()
{
    // A fresh document asks before the catalogue has reached it.
    QSignalSpy ready(&m_page->controller, &WebViewController::bridgeReady);
    m_page->controller.reload();
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 10000);
    // The reload dropped the old document together with its helpers, so kRequests has to run
    // again. It also starts with an empty window.__lp, which keeps answers to earlier requests
    // from being taken for new ones.
    m_page->eval(
        kRequests
        + u"window.__xhr('x', '/api/platforms'); window.__fetch('f', '/api/platforms');"_s);
    m_page->controller.postToPage(kCatalogue);

    const QJsonArray viaXhr = answer(u"x"_s).toArray();
    const QJsonArray viaFetch = answer(u"f"_s).toArray();
    QCOMPARE(countId(viaXhr, -1), 1);
    // The server's own platform has to stay in the list beside the added one.
    QCOMPARE(countId(viaXhr, 1), 1);
    QCOMPARE(countId(viaFetch, -1), 1);
    // Read again, the same answer still holds the platform once.
    QCOMPARE(countId(answer(u"x"_s, u"again"_s).toArray(), -1), 1);

    // Later documents get it from requests made after the catalogue, too.
    m_page->eval(kRequests + u"window.__xhr('y', '/api/platforms');"_s);
    QCOMPARE(countId(answer(u"y"_s).toArray(), -1), 1);
}

void LocalPlatformTest::gamesAndOnlyKnownGamesAreAnswered_data()
{
    // Holds the name of the page helper that sends the requests, so both ways of asking run
    // through the same checks.
    QTest::addColumn<QString>("way");
    QTest::newRow("XMLHttpRequest") << "__xhr";
    QTest::newRow("fetch") << "__fetch";
}

void LocalPlatformTest::gamesAndOnlyKnownGamesAreAnswered()
{
    QFETCH(QString, way);
    m_page->controller.postToPage(kCatalogue);
    // QString::arg fills the lowest-numbered marker, so %1 becomes the helper's name in all six
    // calls while %20 stays as the encoded blank before bet. A second arg() on this text would
    // fill %20 instead. The call binds to the literal alone, not to kRequests.
    m_page->eval(kRequests
                 + u"window.%1('page', '/api/roms?platform_ids=-1&limit=1');"
                   "window.%1('search', '/api/roms?platform_ids=-1&search_term=%20bet');"
                   "window.%1('game', '/api/roms/-3');"
                   "window.%1('unknown', '/api/roms/-9');"
                   "window.%1('platform', '/api/platforms/-1');"
                   "window.%1('server', '/api/roms/5');"_s.arg(way));

    const QJsonObject page = answer(u"page"_s).toObject();
    // The limit of 1 cuts the items, but the total and the index of ids still cover both games.
    QCOMPARE(page[u"items"].toArray().size(), 1);
    QCOMPARE(page[u"total"].toInt(), 2);
    QCOMPARE(page[u"rom_id_index"].toArray(), (QJsonArray{-2, -3}));
    QVERIFY(page[u"filter_values"][u"platforms"].isArray());
    // The search text is bet with a blank in front. It has to find Beta in spite of the blank and
    // the lower case, and leave out Alpha.
    QCOMPARE(answer(u"search"_s).toObject()[u"total"].toInt(), 1);
    QCOMPARE(answer(u"game"_s).toObject()[u"name"].toString(), u"Beta"_s);
    QCOMPARE(answer(u"game"_s, u"status"_s).toInt(), 200);
    QCOMPARE(answer(u"platform"_s).toObject()[u"name"].toString(), u"On this device"_s);
    // The device's own ids are answered by the device alone: an unknown one is not found, and
    // the server hears of none of them. Its own games keep its answer (here: not signed in).
    QCOMPARE(answer(u"unknown"_s, u"status"_s).toInt(), 404);
    QCOMPARE(answer(u"server"_s, u"status"_s).toInt(), 401);
    for (const RommStandIn::Request &request : m_page->site.server.requests())
        QVERIFY2(!namesNegativeId(request), qPrintable(request.path));
}

void LocalPlatformTest::noRequestNamingADeviceIdLeavesThePage_data()
{
    // What the page asks about a game or platform it shows; `expected` is the answer, or the
    // members the answer holds.
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonValue>("expected");
    // A list request about a device game gets an empty array, so the page finds nothing to show
    // rather than an error. Requests for file contents get the not-found object instead.
    const QJsonValue none = QJsonArray();
    const QJsonValue notFound = QJsonObject{{u"detail"_s, u"Not found"_s}};
    // Here the parameter is platform_id, where the test above uses platform_ids; both have to be
    // understood.
    QTest::newRow("games of the platform, singular")
        << u"/api/roms?platform_id=-1"_s << 200 << QJsonValue(QJsonObject{{u"total"_s, 2}});
    QTest::newRow("saves") << u"/api/saves?rom_id=-3"_s << 200 << none;
    QTest::newRow("states") << u"/api/states?rom_id=-3"_s << 200 << none;
    QTest::newRow("screenshots") << u"/api/screenshots?rom_id=-3"_s << 200 << none;
    QTest::newRow("search") << u"/api/search/roms?rom_id=-3"_s << 200 << none;
    QTest::newRow("collections") << u"/api/collections?rom_id=-3"_s << 200 << none;
    QTest::newRow("firmware") << u"/api/firmware?platform_id=-1"_s << 200 << none;
    QTest::newRow("download") << u"/api/roms/download?rom_ids=-3"_s << 404 << notFound;
    // One device id among the server's ids is enough to keep the whole request in the page.
    QTest::newRow("download, mixed") << u"/api/roms/download?rom_ids=5,-3"_s << 404 << notFound;
    QTest::newRow("file content") << u"/api/romsfiles/-3/content/beta.gb"_s << 404 << notFound;
    QTest::newRow("raw asset") << u"/api/raw/assets/x?rom_id=-3"_s << 404 << notFound;
    // The server's own ids still reach it (here: not signed in).
    QTest::newRow("server's game") << u"/api/saves?rom_id=5"_s << 401 << QJsonValue(QJsonObject());
}

void LocalPlatformTest::noRequestNamingADeviceIdLeavesThePage()
{
    QFETCH(QString, address);
    QFETCH(int, status);
    QFETCH(QJsonValue, expected);
    m_page->controller.postToPage(kCatalogue);
    // Posting does not wait for the page to take the catalogue in, so the requests are held back
    // until it is there.
    QVERIFY(m_page->waitFor(u"window.__zarvoLocalCatalogue()"_s));
    // Requests of earlier rows would spoil the search below, and also the count of exactly two for
    // the server's own game.
    m_page->site.server.clearRequests();
    m_page->eval(kRequests + u"window.__xhr('x', '%1'); window.__fetch('f', '%1');"_s.arg(address));

    for (const QString &key : {u"x"_s, u"f"_s}) {
        QCOMPARE(answer(key, u"status"_s).toInt(), status);
        const QJsonValue body = answer(key);
        // A list has to match as a whole. For an object only the named members are compared, so
        // total 2 accepts an answer with further members. The empty object of the server's game
        // leaves the status as the one thing checked about its answer.
        if (expected.isArray()) {
            QCOMPARE(body, expected);
            continue;
        }
        const QJsonObject members = expected.toObject();
        for (auto member = members.begin(); member != members.end(); ++member)
            QCOMPARE(body[member.key()], member.value());
    }
    const QList<RommStandIn::Request> heard = m_page->site.server.requests();
    for (const RommStandIn::Request &request : heard)
        QVERIFY2(!namesNegativeId(request), qPrintable(request.path));
    // The server's own ids: both requests reached it.
    if (status == 401)
        QCOMPARE(
            std::count_if(heard.begin(), heard.end(),
                          [](const RommStandIn::Request &r) { return r.path == u"/api/saves"; }),
            2);
}

void LocalPlatformTest::loadRecordKeepsAddressesWithoutSecrets()
{
    // The address has one part to hide and one to keep: limit=2 shows that the request was
    // recorded at all, without which a missing token would prove nothing.
    m_page->eval(kRequests
                 + u"window.__fetch('secret', '/api/roms/5?access_token=tok-31&limit=2');"_s);
    // The value is not needed; the call is there to wait until the request has been answered.
    answer(u"secret"_s, u"status"_s);
    // The macro repeats the call until it returns something or ten seconds have passed, so the
    // summary may be written more than once.
    QTRY_VERIFY_WITH_TIMEOUT(!m_page->controller.writeBootRecordSummary().isEmpty(), 10000);
    const QString path = m_page->controller.bootRecordPath();
    // The entry can reach the file later than the answer reaches the page, so the file is read
    // again until the address is in it.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile(path).size() > 0
            && QString::fromUtf8(Zarvo::Test::contentOf(path)).contains(u"limit=2"),
        10000);
    const QString record = QString::fromUtf8(Zarvo::Test::contentOf(path));
    QVERIFY(!record.contains(u"tok-31"));
    QVERIFY(record.contains(u"\"kind\":\"route\""));
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
    // The summary lies beside the record, under the same path with .summary.json added.
    const QJsonObject summary =
        QJsonDocument::fromJson(Zarvo::Test::contentOf(path + u".summary.json"_s)).object();
    QVERIFY(summary[u"entries"].toInt() > 0);
    QVERIFY(QJsonDocument(summary).toJson().contains("/api/platforms"));
}

void LocalPlatformTest::onlyThePageItselfHandsOverACatalogue()
{
    m_page->controller.postToPage(kCatalogue);
    QVERIFY(m_page->waitFor(u"window.__zarvoLocalCatalogue()"_s));
    // A frame posts a catalogue of its own, then the page itself one with a single game; the
    // listener added here runs after the script's own, so it marks each as handled.
    m_page->eval(uR"(
window.__handled = 0;
window.addEventListener('message', function (e) {
    if (e.data && e.data.type === 'zarvo-local-library') window.__handled++;
});
var frame = document.createElement('iframe');
frame.srcdoc = '<script>parent.postMessage({type: "zarvo-local-library",'
    + ' platform: {id: -1}, roms: [{id: -7, name: "Planted"}]}, "*");</' + 'script>';
document.body.appendChild(frame);
)"_s);
    // The count shows that the frame's message has been delivered. An unchanged catalogue below
    // therefore means that it was refused, not that it is still on its way.
    QVERIFY(m_page->waitFor(u"window.__handled === 1"_s));
    QCOMPARE(m_page->eval(u"window.__zarvoLocalCatalogue().roms.map(function (r) "
                          "{ return r.name; }).join()"_s),
             QVariant(u"Alpha,Beta"_s));

    // The same kind of message sent by the page's own window is accepted, so the sender decides
    // and not the content. The catalogue shrinks to one game.
    m_page->eval(u"window.postMessage({type: 'zarvo-local-library', platform: {id: "
                 "-1}, roms: [{id: -2, name: 'Alpha'}]}, '*')"_s);
    QVERIFY(m_page->waitFor(u"window.__handled === 2"_s));
    QCOMPARE(m_page->eval(u"window.__zarvoLocalCatalogue().roms.length"_s).toInt(), 1);
    // Puts both games back for the tests that follow.
    m_page->controller.postToPage(kCatalogue);
}

void LocalPlatformTest::theDevicePlatformViewFollowsTheCatalogue()
{
    QString grown = kCatalogue;
    grown.replace(u"]}"_s, uR"(,{"id":-4,"name":"Gamma","fs_name":"gamma.gb"}]})"_s);
    QSignalSpy opened(&m_page->controller, &WebViewController::bridgeReady);
    QVERIFY(m_page->load(m_page->site.url(u"/platform/-1"_s)));
    // The signal may already have come while the page was loading, and wait() notices only later
    // ones, so the spy's list is looked at first.
    QVERIFY(!opened.isEmpty() || opened.wait(10000));
    QVERIFY(m_page->waitFor(u"location.pathname === '/platform/-1'"_s));
    m_page->controller.postToPage(kCatalogue);
    QVERIFY(m_page->waitFor(u"window.__zarvoLocalCatalogue()"_s));

    // A game arrives: the view of the platform is read again, in a document of its own, whose
    // route, the device's platform, the server never hears of.
    m_page->eval(u"window.__kept = true"_s);
    // Emptied before the change, so the log shows what the newly read view asks for.
    m_page->site.server.clearRequests();
    // A new spy is needed, since the first one already holds the signal of the page opened above.
    QSignalSpy ready(&m_page->controller, &WebViewController::bridgeReady);
    m_page->controller.postToPage(grown);
    QVERIFY(ready.wait(10000));
    // The mark on window disappears only with its document, so its absence proves that a new one
    // was loaded. The path shows that the page is back at the same view.
    QVERIFY(m_page->waitFor(u"document.readyState === 'complete' && !window.__kept"
                            " && location.pathname === '/platform/-1'"_s));
    const QList<RommStandIn::Request> asked = m_page->site.server.requests();
    // Looks at the path alone, which covers a request for the document /platform/-1 itself.
    QVERIFY(std::none_of(asked.cbegin(), asked.cend(), [](const RommStandIn::Request &request) {
        return request.path.contains(u"-1"_s);
    }));

    // The same catalogue again, or a change seen elsewhere in the library, leaves the page be.
    m_page->controller.postToPage(grown);
    m_page->controller.postToPage(grown);
    // The length was 3 already, so this confirms the state before the mark is set again and the
    // page moves to another route.
    QVERIFY(m_page->waitFor(u"window.__zarvoLocalCatalogue().roms.length === 3"_s));
    m_page->eval(u"window.__kept = true; window.site.go('/')"_s);
    // Going back from three games to two is the change made elsewhere, and it also restores the
    // shared catalogue.
    m_page->controller.postToPage(kCatalogue);
    QVERIFY(m_page->waitFor(u"window.__zarvoLocalCatalogue().roms.length === 2"_s));
    // The mark survives, so the smaller catalogue was taken in without loading a new document.
    QVERIFY(m_page->eval(u"window.__kept"_s).toBool());
}

void LocalPlatformTest::theDevicePlatformIconIsDrawnFromTheDevice_data()
{
    // The markup is pasted between double quotes in a script, so the rows keep to single quotes.
    QTest::addColumn<QString>("markup");
    // When false, the controller gets an empty address for the local server, and the picture is
    // expected to stay empty.
    QTest::addColumn<bool>("serverKnown");
    // Each row asks at an address of its own: the page keeps the pictures it has drawn.
    QTest::newRow("picture") << u"<img src='/assets/platforms/zarvo-local.svg?p'>"_s << true;
    QTest::newRow("picture set, other case")
        << u"<img srcset='/Assets/Platforms/Zarvo-Local.PNG?s 1x'>"_s << true;
    // This row has no img element, so the script checks below let it pass and the colour on the
    // screen is what proves the icon.
    QTest::newRow("style sheet")
        << u"<div style='width: 64px; height: 64px; background-size: 64px;"
           " background-image: url(/assets/platforms/zarvo-local.ico?c)'></div>"_s
        << true;
    QTest::newRow("no loopback server known")
        << u"<img src='/assets/platforms/zarvo-local.svg?n'>"_s << false;
}

void LocalPlatformTest::theDevicePlatformIconIsDrawnFromTheDevice()
{
    QFETCH(QString, markup);
    QFETCH(bool, serverKnown);
    // Supplies the icon and lives for one row, so the controller's address for it is cleared
    // before the row ends.
    OfflineRommServer device;
    QVERIFY(device.start());
    m_page->controller.setLocalServer(serverKnown ? device.url() : QUrl());
    m_page->site.server.clearRequests();

    // The page is the RomM server's own, online; it draws the icon at its top left, 64 pixels wide.
    m_page->eval(uR"(var box = document.getElementById('icon') || document.createElement('div');
box.id = 'icon';
box.style.cssText = 'position: fixed; left: 0; top: 0; z-index: 9; width: 64px; height: 64px';
box.innerHTML = "%1";
document.body.appendChild(box);
var i = box.querySelector('img');
if (i) i.width = i.height = 64;)"_s.arg(markup));
    // The screen of the device in the icon, well inside its frame.
    const auto iconShown = [this] {
        const QImage shot = m_page->grab(u"device-platform-icon"_s);
        // The point lies in the 64-pixel icon, 32 across and 21 down, and is turned into window
        // coordinates. The picture counts physical pixels, hence the factor: at a ratio of 2 and
        // with the view at the origin, the pixel read is 64, 42.
        const QPointF screen = m_page->view()->mapToScene(QPointF(32, 21));
        return shot.pixelColor((screen * shot.devicePixelRatio()).toPoint()) == QColor(0x5c8ae6);
    };
    const QString picture = u"document.querySelector('#icon img')"_s;
    // An image counts as complete after a failed load too, so this only waits for the attempt to
    // end. The width checked next tells whether there is a picture.
    QVERIFY(m_page->waitFor(u"!%1 || %1.complete"_s.arg(picture)));
    QCOMPARE(m_page->eval(u"!%1 || %1.naturalWidth > 0"_s.arg(picture)).toBool(), serverKnown);
    // Painting follows loading with some delay, so new pictures are taken until the colour is
    // right.
    if (serverKnown)
        QTRY_VERIFY_WITH_TIMEOUT(iconShown(), 10000);
    // This holds for the row without a local server as well: the request is not passed on to the
    // RomM server as a fallback.
    for (const RommStandIn::Request &request : m_page->site.server.requests())
        QVERIFY2(!request.path.contains(LocalLibrary::localPlatformSlug(), Qt::CaseInsensitive),
                 qPrintable(request.path));
    // The box is removed so that the next row does not find this row's icon on the screen.
    m_page->eval(u"document.getElementById('icon').remove()"_s);
    m_page->controller.setLocalServer({});
}

int main(int argc, char **argv)
{
    // Has to come before the application object, as Qt WebEngine requires.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    LocalPlatformTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LocalPlatformTest.moc"
