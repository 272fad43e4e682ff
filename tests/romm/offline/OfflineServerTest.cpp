/*
 * Sends requests to OfflineRommServer over real loopback sockets and checks the raw bytes that
 * come back. Each test builds its own server, so no state passes from one test to the next.
 * Answers can arrive in pieces, so a test appends what the socket has to one buffer and parses
 * that buffer from its start. The last two tests first put files into temporary cache and sideload
 * folders, wait until LocalLibrary counts both games, and then start the server and ask for them.
 */
#include "romm/content/CacheLayout.h"
#include "romm/content/LocalLibrary.h"
#include "romm/offline/OfflineRommServer.h"
#include "support/TestFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// One answer split at its blank line. The head keeps the status line and the line end of its last
// header; the body stays empty for a HEAD request.
struct Answer
{
    int status = 0;
    QByteArray head;
    QByteArray body;
};

/// Reads answers off `bytes` as far as they are complete, by their Content-Length.
QList<Answer> parseAnswers(QByteArray bytes, bool headOnly)
{
    QList<Answer> answers;
    for (;;) {
        // Without a blank line the head is still incomplete, so only the answers before it are
        // returned. The caller tries again with more bytes.
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return answers;
        Answer answer;
        // The two extra bytes keep the last header's line end, so a search for "\r\nName:
        // value\r\n" also matches the last header.
        answer.head = bytes.left(end + 2);
        // "HTTP/1.1 " takes nine characters, so "HTTP/1.1 404 ..." gives 404.
        answer.status = answer.head.mid(9, 3).toInt();
        const qsizetype at = answer.head.indexOf("Content-Length: ");
        // A HEAD answer announces a length but sends no body, so waiting for that many bytes would
        // never end. An answer without the header counts as having an empty body. The 16 is the
        // length of "Content-Length: ".
        const qsizetype length =
            headOnly || at < 0 ? 0 : answer.head.mid(at + 16).split('\r').first().toLongLong();
        if (bytes.size() < end + 4 + length)
            return answers;
        answer.body = bytes.mid(end + 4, length);
        // Cuts off the answer just read, so that the next one starts at 0. The buffer was passed
        // by value: the caller keeps its bytes and can parse them again from the start.
        bytes.remove(0, end + 4 + length);
        answers.append(answer);
    }
}

} // namespace

// Qt Test runs each private slot as a test of its own, and runs a slot with a _data partner once
// for each row of that partner.
class OfflineServerTest : public QObject
{
    Q_OBJECT

private slots:
    void answersOnRawSockets_data();
    void answersOnRawSockets();
    void movesToTheNextFreePort();
    void failsWhenEveryPortIsTaken();
    void ignoresUnusablePreferredPorts();
    void streamsFilesCoversAndTheCatalogue();
    void givesOnDeviceGamesAsDownloads();
};

void OfflineServerTest::answersOnRawSockets_data()
{
    // Each row gives the exact bytes to send, the statuses expected in order, and whether the
    // server ends the connection afterwards. An empty status list means that the connection closes
    // without an answer.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("closes");

    // The fixed part of the request is 31 bytes: 18 for the request line, 2 for its line end, 7
    // for "X-Pad: " and 4 for the closing blank line. With this padding the head is exactly 16384
    // bytes long.
    const QByteArray padding(16384 - 31, 'a');
    QTest::newRow("pipelined requests in order")
        << "GET /api/heartbeat HTTP/1.1\r\n\r\nGET /api/nothing HTTP/1.1\r\n\r\n"_ba
        << QList<int>{200, 503} << false;
    QTest::newRow("HTTP/1.0 closes")
        << "GET /api/stats HTTP/1.0\r\n\r\n"_ba << QList<int>{200} << true;
    QTest::newRow("HTTP/1.0 asking to stay")
        << "GET /api/stats HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"_ba << QList<int>{200}
        << false;
    // The header is a list, and "Close" counts although it comes second and has a capital.
    QTest::newRow("asked to close")
        << "GET /api/stats HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n"_ba << QList<int>{200}
        << true;
    // The body is itself a well-formed request. Were it read as one, a second status would follow
    // the 405.
    QTest::newRow("a body is never a request")
        << "POST /api/saves HTTP/1.1\r\nContent-Length: 31\r\n\r\nGET /api/users/me HTTP/1.1\r\n\r\n"_ba
        << QList<int>{405} << true;
    QTest::newRow("a head of the limit") << "GET /x.js HTTP/1.1\r\nX-Pad: " + padding + "\r\n\r\n"
                                         << QList<int>{404} << false;
    QTest::newRow("a byte past the limit")
        << "GET /x.js HTTP/1.1\r\nX-Pad: " + padding + "a\r\n\r\n"
        << QList<int>{} << true;
    QTest::newRow("one word") << "GARBAGE\r\n\r\n"_ba << QList<int>{} << true;
    QTest::newRow("encoded traversal")
        << "GET /assets/%2e%2e/api/users/me HTTP/1.1\r\n\r\n"_ba << QList<int>{400} << false;
    // Decoding once turns "%252E" into "%2E", and only a second decoding gives a dot. The path is
    // refused all the same.
    QTest::newRow("twice encoded traversal")
        << "GET /assets/%252E%252E/api/users/me HTTP/1.1\r\n\r\n"_ba << QList<int>{400} << false;
    // A Host that does not name this machine is refused with 400, but the connection stays open
    // for a further request.
    QTest::newRow("foreign host")
        << "GET /api/roms HTTP/1.1\r\nHost: rebound.example:8973\r\n\r\n"_ba << QList<int>{400}
        << false;
    // The same path as in the row above, now with a loopback name. The capitals show that the host
    // is compared without regard to case.
    QTest::newRow("loopback host")
        << "GET /api/roms HTTP/1.1\r\nHost: LOCALHOST:8973\r\n\r\n"_ba << QList<int>{200} << false;
    QTest::newRow("head only") << "HEAD /api/config HTTP/1.1\r\n\r\n"_ba << QList<int>{200}
                               << false;
}

void OfflineServerTest::answersOnRawSockets()
{
    QFETCH(QByteArray, request);
    QFETCH(QList<int>, statuses);
    QFETCH(bool, closes);

    OfflineRommServer server;
    QVERIFY(server.start());
    QTcpSocket socket;
    // The port is read after the start, since the server may have moved on from its preferred one.
    socket.connectToHost(u"127.0.0.1"_s, quint16(server.port()));
    QVERIFY(socket.waitForConnected());
    socket.write(request);

    const bool headOnly = request.startsWith("HEAD ");
    QByteArray received;
    QList<Answer> answers;
    // Each try takes the new bytes and parses the whole buffer again. A row without statuses meets
    // the size test at once, so there the closed connection is what ends the wait. Using >= lets a
    // surplus answer through to the comparison below, which then shows it.
    QTRY_VERIFY_WITH_TIMEOUT(
        (received += socket.readAll(), answers = parseAnswers(received, headOnly),
         answers.size() >= statuses.size()
             && (!closes || socket.state() == QAbstractSocket::UnconnectedState)),
        10000);
    QList<int> seen;
    for (const Answer &answer : answers)
        seen.append(answer.status);
    QCOMPARE(seen, statuses);
    for (const Answer &answer : answers) {
        QVERIFY(answer.head.contains("\r\nCache-Control: no-store\r\n"));
        QCOMPARE(answer.head.contains("\r\nConnection: close\r\n"), closes);
    }
    if (headOnly) {
        // The length of the body that GET would send, and not one byte of it: the next answer
        // follows the head at once.
        QVERIFY(!answers.first().head.contains("Content-Length: 0\r\n"));
        // With the head removed, the buffer must start with the next answer. Stray body bytes
        // would stand before it and fail the check on the status line below. The answers are
        // cleared to match, so the next wait counts from zero.
        received.remove(0, received.indexOf("\r\n\r\n") + 4);
        answers.clear();
    }
    if (!closes) {
        // Still open: a further request on the same connection is answered.
        socket.write("GET /api/heartbeat HTTP/1.1\r\n\r\n");
        // The buffer still holds the earlier answers, so the pipelined row waits for 2 + 1 = 3,
        // and the HEAD row for 0 + 1 = 1.
        QTRY_COMPARE((received += socket.readAll(), parseAnswers(received, false).size()),
                     answers.size() + 1);
        QVERIFY(!headOnly || received.startsWith("HTTP/1.1 200 OK\r\n"));
    }
    // Only the row with a head of the limit counts a missing asset. The longer head names the same
    // path but is dropped before it is looked up.
    QCOMPARE(server.missingAssetCount(), request.contains("/x.js") && !statuses.isEmpty() ? 1 : 0);
}

void OfflineServerTest::movesToTheNextFreePort()
{
    // Listening without a port number lets the system choose a free one, which stays taken for the
    // whole test.
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost));
    OfflineRommServer server;
    server.setPreferredPort(busy.serverPort());
    QSignalSpy listening(&server, &OfflineRommServer::listeningChanged);
    QVERIFY(server.start());
    // The next port, unless a program running beside this test holds it too.
    QVERIFY(server.port() > busy.serverPort() && server.port() < busy.serverPort() + 32);
    QCOMPARE(server.url(), QUrl(u"http://127.0.0.1:%1/"_s.arg(server.port())));
    // Starting a server that already listens succeeds and changes nothing, so the signal count
    // stays at one.
    QVERIFY(server.start());
    QCOMPARE(listening.size(), 1);

    // HEAD gets the full length and no body.
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, quint16(server.port()));
    QVERIFY(socket.waitForConnected());
    socket.write("GET /api/config HTTP/1.1\r\n\r\nHEAD /api/config HTTP/1.1\r\n\r\n");
    QByteArray received;
    QTRY_VERIFY((received += socket.readAll(), received.count("HTTP/1.1 200 OK") == 2));
    // Parsing stops after the GET answer: the HEAD answer announces a body that never comes, so it
    // never counts as complete here.
    const QList<Answer> get = parseAnswers(received, false);
    QVERIFY(!get.isEmpty() && !get[0].body.isEmpty());
    // The HEAD answer comes last, so a buffer that ends in a blank line shows that no body
    // followed it.
    QVERIFY(received.endsWith("\r\n\r\n"));
    QCOMPARE(received.count("Content-Length: " + QByteArray::number(get[0].body.size())), 2);

    // Stopping signals once more and takes back both the address and the port.
    server.stop();
    QCOMPARE(listening.size(), 2);
    QVERIFY(server.url().isEmpty());
    QCOMPARE(server.port(), 0);
}

void OfflineServerTest::failsWhenEveryPortIsTaken()
{
    // Thirty-two consecutive ports held here; another program may hold one, so look for a run.
    std::vector<std::unique_ptr<QTcpServer>> held;
    for (int attempt = 0; attempt < 20 && held.size() < 32; ++attempt) {
        // Gives back the ports of a run that was too short before another is tried.
        held.clear();
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 first = probe.serverPort();
        // The probe only finds a starting point. It has to let go of the port, or the first listen
        // below would fail.
        probe.close();
        // An int can pass 65535 without wrapping. A run from 65520 ends after 16 ports, and the
        // next attempt looks for another start.
        for (int port = first; port < first + 32 && port <= 65535; ++port) {
            auto server = std::make_unique<QTcpServer>();
            if (!server->listen(QHostAddress::LocalHost, quint16(port)))
                break;
            held.push_back(std::move(server));
        }
    }
    QCOMPARE(held.size(), size_t(32));

    OfflineRommServer server;
    // The preferred port is the first one held, so the ports the server tries are the same
    // thirty-two.
    server.setPreferredPort(held.front()->serverPort());
    QSignalSpy listening(&server, &OfflineRommServer::listeningChanged);
    // Qt Test fails the test if this warning does not come, so the first and last port named in it
    // are checked too.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"^OfflineRommServer: no free port in %1 - %2 : "_s
                                                .arg(held.front()->serverPort())
                                                .arg(held.back()->serverPort())));
    QVERIFY(!server.start());
    QVERIFY(!server.isListening());
    QCOMPARE(server.port(), 0);
    QVERIFY(server.url().isEmpty());
    QCOMPARE(listening.size(), 0);

    // A port that comes free is taken at the next start.
    held.back().reset();
    // The port set free is the last of the run, so this also shows that the search reaches the
    // preferred port plus 31.
    QVERIFY(server.start());
    QCOMPARE(listening.size(), 1);
}

void OfflineServerTest::ignoresUnusablePreferredPorts()
{
    OfflineRommServer server;
    QSignalSpy changed(&server, &OfflineRommServer::preferredPortChanged);
    // 0 and 65536 lie just outside the usable range, and 8973 is already the preferred port. None
    // of the three may signal a change.
    server.setPreferredPort(0);
    server.setPreferredPort(65536);
    server.setPreferredPort(8973);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(server.preferredPort(), 8973);
    QVERIFY(server.localCatalogueMessage().isEmpty());
}

void OfflineServerTest::streamsFilesCoversAndTheCatalogue()
{
    const QTemporaryDir folder;
    const QString cache = folder.filePath(u"cache"_s);
    const QString entry = CacheLayout::entryPathFor(cache, 7);
    writeFile(entry + u"/game.gb"_s, "gb");
    writeFile(entry + u"/cover.png"_s, "\x89PNG cover");
    writeFile(entry + u"/.meta.json"_s,
              QJsonDocument(QJsonObject{{u"romId"_s, 7},
                                        {u"complete"_s, true},
                                        {u"fsName"_s, u"Game.gb"_s},
                                        {u"contentPath"_s, entry + u"/game.gb"_s},
                                        {u"coverFile"_s, u"cover.png"_s}})
                  .toJson());
    writeFile(folder.filePath(u"sideload/gb/Own.gb"_s), "own");
    // Several read pieces and a short last one, so a lost or repeated piece shows.
    QByteArray script;
    // The running numbers make the pieces differ from one another, so a swapped piece shows as
    // well. The script ends up at 196708 bytes or a little more.
    for (int i = 0; script.size() < 3 * 65536 + 100; ++i)
        script += QByteArray::number(i) + ';';
    // The space in the name has to come as %20 in the request, so the path must be decoded before
    // the file is found.
    writeFile(folder.filePath(u"snapshot/assets/app file.js"_s), script);

    LocalLibrary library;
    library.setCacheDirectory(cache);
    library.setSideloadDirectory(folder.filePath(u"sideload"_s));
    // The count is waited for, since the games need not be known when the setters return. The
    // library is declared before the server that points to it, and so outlives it.
    QTRY_COMPARE(library.count(), 2);
    OfflineRommServer server;
    server.setLibrary(&library);
    server.setSnapshotDirectory(folder.filePath(u"snapshot"_s));
    QVERIFY(server.start());

    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, quint16(server.port()));
    QVERIFY(socket.waitForConnected());
    socket.write("GET /assets/app%20file.js HTTP/1.1\r\n\r\n"
                 "GET /zarvo-cover/7 HTTP/1.1\r\n\r\n"
                 "GET /zarvo-cover/8 HTTP/1.1\r\n\r\n");
    QByteArray received;
    QList<Answer> answers;
    QTRY_VERIFY_WITH_TIMEOUT((received += socket.readAll(), answers = parseAnswers(received, false),
                              answers.size() == 3),
                             10000);
    QCOMPARE(answers[0].status, 200);
    QVERIFY(answers[0].head.contains("\r\nContent-Type: text/javascript\r\n"));
    QCOMPARE(answers[0].body, script);
    QCOMPARE(answers[1].status, 200);
    QVERIFY(answers[1].head.contains("\r\nContent-Type: image/png\r\n"));
    QCOMPARE(answers[1].body, "\x89PNG cover"_ba);
    QCOMPARE(answers[2].status, 404);
    // Cover 8 was answered with 404 but does not count as a missing asset, unlike a missing
    // script.
    QCOMPARE(server.missingAssetCount(), 0);

    // The page takes this as the whole catalogue: both games, the sideloaded one by its own id.
    const QString message = server.localCatalogueMessage();
    // The message must be compact JSON: no line breaks, and no space between a key's colon and a
    // string value.
    QVERIFY(!message.contains(u'\n') && !message.contains(u"\": "_s));
    const QJsonObject catalogue = QJsonDocument::fromJson(message.toUtf8()).object();
    QCOMPARE(catalogue.value(u"type"_s).toString(), u"zarvo-local-library"_s);
    QCOMPARE(catalogue.value(u"platform"_s)[u"id"_s].toInteger(), LocalLibrary::localPlatformId());
    QList<qint64> ids;
    for (const QJsonValue &rom : catalogue.value(u"roms"_s).toArray()) {
        ids.append(rom[u"id"_s].toInteger());
        // The page may come from the RomM server: the cover is named where it is.
        if (ids.constLast() == 7)
            QCOMPARE(rom[u"path_cover_large"_s].toString(),
                     server.url().resolved(QUrl(u"/zarvo-cover/7"_s)).toString());
    }
    QCOMPARE(ids.size(), 2);
    QVERIFY(ids.contains(7));
    QVERIFY(ids.contains(LocalLibrary::sideloadIdFor(u"gb/Own.gb"_s)));
    // An id below -1 cannot meet the positive id of a cached game such as 7.
    QVERIFY(LocalLibrary::sideloadIdFor(u"gb/Own.gb"_s) < -1);
}

void OfflineServerTest::givesOnDeviceGamesAsDownloads()
{
    const QTemporaryDir folder;
    const QString cache = folder.filePath(u"cache"_s);
    const QString entry = CacheLayout::entryPathFor(cache, 7);
    writeFile(entry + u"/game.gb"_s, "cached game");
    writeFile(entry + u"/.meta.json"_s,
              QJsonDocument(QJsonObject{{u"romId"_s, 7},
                                        {u"complete"_s, true},
                                        {u"fsName"_s, u"Game \"One\".gb"_s},
                                        {u"contentPath"_s, entry + u"/game.gb"_s}})
                  .toJson());
    writeFile(folder.filePath(u"sideload/gb/Own.gb"_s), "own game");
    LocalLibrary library;
    library.setCacheDirectory(cache);
    library.setSideloadDirectory(folder.filePath(u"sideload"_s));
    QTRY_COMPARE(library.count(), 2);
    OfflineRommServer server;
    server.setLibrary(&library);
    QVERIFY(server.start());

    // The page's download links: a file to save, never the game's record in place of the page.
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, quint16(server.port()));
    QVERIFY(socket.waitForConnected());
    // Three requests in one write: the cached game, the sideloaded one under its negative id, and
    // an id that no game has.
    socket.write("GET /api/roms/7/content/Game.gb HTTP/1.1\r\n\r\n"
                 "GET /api/roms/"
                 + QByteArray::number(LocalLibrary::sideloadIdFor(u"gb/Own.gb"_s))
                 + "/content/Own.gb HTTP/1.1\r\n\r\n"
                   "GET /api/roms/9/content/Other.gb HTTP/1.1\r\n\r\n");
    QByteArray received;
    QList<Answer> answers;
    QTRY_VERIFY_WITH_TIMEOUT((received += socket.readAll(), answers = parseAnswers(received, false),
                              answers.size() == 3),
                             10000);
    QCOMPARE(answers[0].status, 200);
    // The name comes from the record's fsName, not from the link or the file on disk. Its space
    // and quotes are percent-encoded, so a quote cannot end the header value early.
    QVERIFY2(answers[0].head.contains("\r\nContent-Disposition: attachment; "
                                      "filename*=UTF-8''Game%20%22One%22.gb\r\n"),
             answers[0].head.constData());
    QVERIFY(answers[0].head.contains("\r\nContent-Type: application/octet-stream\r\n"));
    QCOMPARE(answers[0].body, "cached game"_ba);
    QCOMPARE(answers[1].status, 200);
    QVERIFY(answers[1].head.contains("filename*=UTF-8''Own.gb\r\n"));
    QCOMPARE(answers[1].body, "own game"_ba);
    QCOMPARE(answers[2].status, 404);
    // The refusal must not carry the download header, or a browser would save the error as a file.
    QVERIFY(!answers[2].head.contains("Content-Disposition"));
}

QTEST_GUILESS_MAIN(OfflineServerTest)
#include "OfflineServerTest.moc"
