#include "romm/offline/RommSnapshot.h"
#include "romm/client/RommClient.h"
#include "romm/client/RommSession.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/romm/RommStandIn.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

class RommSnapshotTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void findsReferences();
    void capturesTheInterfaceAndStampsItsVersion();
    void aCaptureReplacesTheCopyWholeOrNotAtAll_data();
    void aCaptureReplacesTheCopyWholeOrNotAtAll();
    void findsTheCopyACrashLeftAside();
    void aClearedCopyStaysGone();
    void aCaptureMovedToAnotherFolderArrivesWhole_data();
    void aCaptureMovedToAnotherFolderArrivesWhole();
    void backfillsOnlyMissingInterfaceFiles();
    void keepsNoPageAsAFileAndAsksForNoDevicePath();
    void refusesWithoutAClient();
    void stopsAnInterfaceThatNeverEnds_data();
    void stopsAnInterfaceThatNeverEnds();

private:
    QStringList finishedFiles(RommSnapshot &snapshot);

    // Members are destroyed in reverse order, so the client goes before the session it holds a
    // plain pointer to.
    std::unique_ptr<RommStandIn> m_server;
    std::unique_ptr<RommSession> m_session;
    std::unique_ptr<RommClient> m_client;
    std::unique_ptr<QTemporaryDir> m_folder;
};

// Qt Test calls this before each test and again before each data row, so faults, extra routes and
// recorded requests do not carry over.
void RommSnapshotTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<RommStandIn>();
    QVERIFY(m_server->listen());
    // The interface's files, as the server's web front serves them; anything else is its shell.
    const QHash<QString, QByteArray> site{
        {u"/"_s, R"(<html><script src="assets/index-abc123de.js"></script>
            <link href="favicon.ico"><a href="#top"></a><a href="https://elsewhere.example/x.js"></a>
            <a href="/settings"></a><img src="../../outside.png"></html>)"_ba},
        {u"/assets/index-abc123de.js"_s,
         "import(`./chunk-a1b2c3d4.js`); const logo = 'assets/logo-a1b2c3d4.svg';"
         " fetch('/api/roms-abcdefgh.json'); const tiny = 'chunk-abc.js';"},
        {u"/assets/chunk-a1b2c3d4.js"_s, "export const css = \"./app-abcdef12.css\";"},
        {u"/assets/app-abcdef12.css"_s, "@font-face { src: url('../fonts/roboto.woff2?v=3'); }"
                                        " .x { background: url(data:image/png;base64,AAAA); }"},
        {u"/fonts/roboto.woff2"_s, "font"},
        {u"/assets/logo-a1b2c3d4.svg"_s, "<svg/>"},
        {u"/favicon.ico"_s, "icon"},
    };
    // The site mixes files to fetch with references to leave alone: a fragment, a foreign host, a
    // page address, a path that climbs out, an /api/ path, a name with a short suffix and a data:
    // address. Some files are named only inside others: the shell names the first script, that one
    // names the chunk, the chunk names the style sheet, and the style sheet names the font. A
    // missing link in this chain shows as a missing file.
    m_server->addRoute(
        [site](const RommStandIn::Request &request) -> std::optional<RommStandIn::Response> {
            if (!site.contains(request.path))
                return std::nullopt;
            // Scripts, styles and pictures come with the same type, so the type cannot tell which
            // of them to search for references.
            return RommStandIn::Response::text(site.value(request.path), 200,
                                               "application/octet-stream");
        });

    m_session = std::make_unique<RommSession>();
    m_session->setBaseUrl(m_server->url());
    m_session->setApiToken(m_server->token());
    m_client = std::make_unique<RommClient>();
    m_client->setSession(m_session.get());
}

QStringList RommSnapshotTest::finishedFiles(RommSnapshot &snapshot)
{
    QStringList files;
    QDirIterator walk(snapshot.directory(), QDir::Files | QDir::Hidden,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        files << QDir(snapshot.directory()).relativeFilePath(walk.next());
    files.sort();
    return files;
}

void RommSnapshotTest::findsReferences()
{
    // References are resolved against the folder of the script that names them. From /assets/sub/,
    // "./a-1234567.js" stays in that folder, while "../b-1234567.css" goes up to /assets/.
    QCOMPARE(RommSnapshot::assetPathsFromJavaScript("x(`./a-1234567.js`, \"../b-1234567.css\")",
                                                    u"/assets/sub/main-1234567.js"_s),
             (QStringList{u"/assets/sub/a-1234567.js"_s, u"/assets/b-1234567.css"_s}));
    // Pictures named only in the interface's templates, under names without a content hash.
    const QStringList pictures = RommSnapshot::assetPathsFromJavaScript(
        "h('img', {src: \"/assets/isotipo.svg\"}); const avatar = `/assets/default/user.png`;",
        u"/assets/index-1234567.js"_s);
    QVERIFY(pictures.contains(u"/assets/isotipo.svg"_s));
    QVERIFY(pictures.contains(u"/assets/default/user.png"_s));
    // The next three paths leave /assets/ in different spellings: plain dots, encoded dots and
    // backslashes. Each ends in .json, so the ending alone would not give it away.
    QVERIFY(!RommSnapshot::isCapturablePath(u"/assets/../api/users/me.json"_s));
    QVERIFY(!RommSnapshot::isCapturablePath(u"/assets/%2e%2e/api/x.json"_s));
    QVERIFY(!RommSnapshot::isCapturablePath(u"/assets\\..\\api\\x.json"_s));
    QVERIFY(!RommSnapshot::isCapturablePath(u"/assets/romm/resources/cover.png"_s));
    // A page address without a file ending belongs to the interface's own navigation and is no
    // file to keep.
    QVERIFY(!RommSnapshot::isCapturablePath(u"/platform/3"_s));
    // Neither the capitals in the ending nor the query after it may hide that this is a script.
    QVERIFY(RommSnapshot::isCapturablePath(u"/assets/app.JS?v=1"_s));
}

void RommSnapshotTest::capturesTheInterfaceAndStampsItsVersion()
{
    RommSnapshot snapshot;
    snapshot.setDirectory(m_folder->filePath(u"copy"_s));
    snapshot.setClient(m_client.get());
    snapshot.setServerVersion(u"5.2.0"_s);
    // The spy has to exist before the capture starts, or it could miss the signal.
    QSignalSpy finished(&snapshot, &RommSnapshot::finished);
    snapshot.capture();
    // The capture goes on after the call returns, so its result may be read only once finished has
    // come.
    QVERIFY(snapshot.isCapturing());
    QVERIFY(finished.wait());

    QCOMPARE(finished.first().at(1).toString(), QString());
    QCOMPARE(finishedFiles(snapshot),
             (QStringList{u".snapshot.json"_s, u"assets/app-abcdef12.css"_s,
                          u"assets/chunk-a1b2c3d4.js"_s, u"assets/index-abc123de.js"_s,
                          u"assets/logo-a1b2c3d4.svg"_s, u"favicon.ico"_s, u"fonts/roboto.woff2"_s,
                          u"index.html"_s}));
    QVERIFY(snapshot.isUsable());
    QVERIFY(!snapshot.isStale());
    QCOMPARE(snapshot.capturedVersion(), u"5.2.0"_s);
    // Seven files and the stamp make the eight names above: the stamp itself is not counted.
    QCOMPARE(snapshot.fileCount(), 7);
    // The site names an /api/ path and one with "..", so this shows that neither was even asked
    // for.
    for (const auto &request : m_server->requests())
        QVERIFY2(!request.path.startsWith("/api"_L1) && !request.path.contains(".."_L1),
                 qPrintable(request.path));

    QSignalSpy changed(&snapshot, &RommSnapshot::changed);
    snapshot.setServerVersion(u"5.3.0"_s);
    // A copy is stale when the server's version differs from the stamped one. Learning of a new
    // version is enough, without another capture.
    QVERIFY(snapshot.isStale());
    QCOMPARE(changed.size(), 1);
}

void RommSnapshotTest::aCaptureReplacesTheCopyWholeOrNotAtAll_data()
{
    // A positive status is what the server answers for the chunk, 0 adds no error status, and -1
    // stands for a full disk. Only the row with 0 and neither flag set ends in a new copy.
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<bool>("endless");
    QTest::newRow("server error") << 502 << false << false;
    QTest::newRow("cut body") << 0 << true << false;
    QTest::newRow("every file arrives") << 0 << false << false;
    QTest::newRow("disk full") << -1 << false << false;
    QTest::newRow("script that never ends") << 0 << false << true;
}

void RommSnapshotTest::aCaptureReplacesTheCopyWholeOrNotAtAll()
{
    QFETCH(int, status);
    QFETCH(bool, cut);
    QFETCH(bool, endless);
    const bool whole = status == 0 && !cut && !endless;
    const bool diskFull = status < 0;
    const QString copy = m_folder->filePath(u"copy"_s);
    writeFile(copy + u"/index.html"_s, "old shell");
    writeFile(copy + u"/favicon.ico"_s, "old icon");
    // Fetched on its own once the offline server missed it; the new shell may still want it.
    writeFile(copy + u"/assets/late-1234abcd.js"_s, "late");
    writeFile(copy + u"/.snapshot.json"_s, R"({"version":"5.1.0"})");

    RommStandIn::Fault fault;
    // Only the chunk fails, and it is named by the first script. The capture therefore already has
    // some files when it breaks off, and none of them may replace the old ones.
    fault.pathPrefix = u"/assets/chunk"_s;
    fault.status = status;
    fault.cutAfter = cut ? 3 : -1;
    fault.endless = endless;
    // The full disk is not the server's doing, so that row runs without a fault there.
    if (status > 0 || cut || endless)
        m_server->addFault(fault);

    RommSnapshot snapshot;
    snapshot.setDirectory(copy);
    snapshot.setClient(m_client.get());
    snapshot.setServerVersion(u"5.2.0"_s);
    QVERIFY(snapshot.isStale());
    // Taken before the capture starts, as the measure for the rows in which the old copy must
    // stay.
    QStringList before = finishedFiles(snapshot);
    QSignalSpy finished(&snapshot, &RommSnapshot::finished);
    {
        // The optional fills the disk in one row only, and the block ends that before the checks
        // below.
        std::optional<FullDisk> full;
        if (diskFull)
            full.emplace(0);
        snapshot.capture();
        // The offline server missed a file meanwhile: it joins the capture but is the copy's own.
        snapshot.backfill({u"/assets/logo-a1b2c3d4.svg"_s});
        QVERIFY(finished.wait());
    }
    // The logo was asked for on its own, so it is kept in the copy even where the capture around
    // it failed. On a full disk it could not be written.
    if (!diskFull)
        QCOMPARE(contentOf(copy + u"/assets/logo-a1b2c3d4.svg"_s), "<svg/>");

    QCOMPARE(finished.first().at(1).toString().isEmpty(), whole);
    // The new interface does not name this file, yet it survives both outcomes: a successful
    // capture carries it over into the new copy.
    QCOMPARE(contentOf(copy + u"/assets/late-1234abcd.js"_s), "late");
    // Nothing of the capture is left beside the copy.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{u"copy"_s});
    if (whole) {
        QVERIFY(contentOf(copy + u"/index.html"_s).startsWith("<html>"));
        QCOMPARE(contentOf(copy + u"/favicon.ico"_s), "icon");
        // The new stamp arrives together with the new files. Below, a failed capture leaves 5.1.0
        // in place, so the copy still counts as stale and can be captured again.
        QCOMPARE(snapshot.capturedVersion(), u"5.2.0"_s);
        QVERIFY(!snapshot.isStale());
        return;
    }
    // The old shell stands only beside the files it was captured with, and the one it lacked.
    if (!diskFull) {
        // The backfilled logo is the one file a failed capture may add. It sorts between the
        // existing names, so the list is sorted again.
        before.append(u"assets/logo-a1b2c3d4.svg"_s);
        before.sort();
    }
    QCOMPARE(finishedFiles(snapshot), before);
    QCOMPARE(contentOf(copy + u"/index.html"_s), "old shell");
    QCOMPARE(contentOf(copy + u"/favicon.ico"_s), "old icon");
    QCOMPARE(snapshot.capturedVersion(), u"5.1.0"_s);
    QVERIFY(snapshot.isStale());
}

// A crash between moving the old copy aside and moving the new one in.
void RommSnapshotTest::findsTheCopyACrashLeftAside()
{
    const QString copy = m_folder->filePath(u"copy"_s);
    writeFile(copy + u".previous/index.html"_s, "old shell");
    writeFile(copy + u".previous/.snapshot.json"_s, R"({"version":"5.1.0"})");
    RommSnapshot snapshot;
    // There is no folder named "copy" here, only the one set aside. Setting the directory is
    // enough to bring it back, without a client or a capture.
    snapshot.setDirectory(copy);
    QVERIFY(snapshot.isUsable());
    QCOMPARE(snapshot.capturedVersion(), u"5.1.0"_s);
    // The folder must have been moved and not copied, or a later start would find it again.
    QVERIFY(!QFileInfo::exists(copy + u".previous"_s));
}

// A crash after the swap but before the old copy was removed, then the user clears the copy.
void RommSnapshotTest::aClearedCopyStaysGone()
{
    const QString copy = m_folder->filePath(u"copy"_s);
    writeFile(copy + u"/index.html"_s, "new shell");
    writeFile(copy + u".previous/index.html"_s, "old shell");
    // The remains of an unfinished capture lie beside the copy as well, so clearing has three
    // folders to remove.
    writeFile(copy + u".capture/favicon.ico"_s, "cut short");
    {
        // The block destroys the first snapshot, so the second one judges only by what is on disk.
        // Had the set-aside folder stayed, setting the directory would bring the old copy back.
        RommSnapshot snapshot;
        snapshot.setDirectory(copy);
        snapshot.clear();
        QVERIFY(!snapshot.isUsable());
    }
    RommSnapshot later;
    later.setDirectory(copy);
    QVERIFY(!later.isUsable());
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

// The host points the element elsewhere while it captures: the new folder gets the whole copy.
void RommSnapshotTest::aCaptureMovedToAnotherFolderArrivesWhole_data()
{
    QTest::addColumn<QString>("second");
    QTest::newRow("beside the first") << u"second"_s;
    // Neither parent folder exists, so the move has to create both before the copy can go there.
    QTest::newRow("in a folder not made yet") << u"elsewhere/deeper/second"_s;
}

void RommSnapshotTest::aCaptureMovedToAnotherFolderArrivesWhole()
{
    QFETCH(QString, second);
    RommSnapshot snapshot;
    snapshot.setDirectory(m_folder->filePath(u"first"_s));
    snapshot.setClient(m_client.get());
    // After the shell and the first script have arrived.
    connect(&snapshot, &RommSnapshot::progress, &snapshot, [&](int done) {
        // Runs inside the snapshot's own signal, in the middle of the capture. Files already
        // fetched for the first folder have to reach the second one too, along with those still to
        // come.
        if (done == 2)
            snapshot.setDirectory(m_folder->filePath(second));
    });
    QSignalSpy finished(&snapshot, &RommSnapshot::finished);
    snapshot.capture();
    QVERIFY(finished.wait());
    QCOMPARE(finished.first().at(1).toString(), QString());
    QCOMPARE(snapshot.directory(), m_folder->filePath(second));
    // The same eight names as in a capture that stays in place. The stamp is written although no
    // server version was set.
    QCOMPARE(finishedFiles(snapshot),
             (QStringList{u".snapshot.json"_s, u"assets/app-abcdef12.css"_s,
                          u"assets/chunk-a1b2c3d4.js"_s, u"assets/index-abc123de.js"_s,
                          u"assets/logo-a1b2c3d4.svg"_s, u"favicon.ico"_s, u"fonts/roboto.woff2"_s,
                          u"index.html"_s}));
}

void RommSnapshotTest::backfillsOnlyMissingInterfaceFiles()
{
    const QString copy = m_folder->filePath(u"copy"_s);
    writeFile(copy + u"/favicon.ico"_s, "kept");
    writeFile(copy + u"/.snapshot.json"_s, R"({"version":"5.1.0"})");
    RommSnapshot snapshot;
    snapshot.setDirectory(copy);
    snapshot.setClient(m_client.get());
    snapshot.setServerVersion(u"5.2.0"_s);
    QSignalSpy finished(&snapshot, &RommSnapshot::finished);
    // Only the font is fetched. The icon is already there, and the other two paths are not part of
    // the interface. The font's "?x" must not become part of its file name.
    snapshot.backfill({u"/favicon.ico"_s, u"/fonts/roboto.woff2?x"_s, u"/api/heartbeat"_s,
                       u"/assets/../api/users/me.json"_s});
    QVERIFY(finished.wait());

    QCOMPARE(finished.first().at(0).toInt(), 1);
    QCOMPARE(contentOf(copy + u"/fonts/roboto.woff2"_s), "font");
    QCOMPARE(contentOf(copy + u"/favicon.ico"_s), "kept");
    // Single files do not make the copy current.
    QCOMPARE(snapshot.capturedVersion(), u"5.1.0"_s);
    // One request for four paths: the other three were turned down before the server was asked.
    QCOMPARE(m_server->requests().size(), 1);
}

void RommSnapshotTest::keepsNoPageAsAFileAndAsksForNoDevicePath()
{
    const QString copy = m_folder->filePath(u"copy"_s);
    // A cover of this device, whose path a page was once given as the cover's address.
    const QString deviceCover = m_folder->filePath(u"covers/7_0123456789abcdef.png"_s);
    writeFile(deviceCover, "\x89PNG");
    // The server's own page, as it answers a path it does not know.
    m_server->addRoute(
        [](const RommStandIn::Request &request) -> std::optional<RommStandIn::Response> {
            if (!request.path.startsWith("/assets/gone-"_L1))
                return std::nullopt;
            // The answer has status 200, so the status does not show that the picture is missing.
            // The line break before the doctype means that a look at the first byte would not show
            // a page either.
            return RommStandIn::Response::text("\n<!DOCTYPE html><html><body>RomM</body></html>",
                                               200, "text/html");
        });
    // A file where the copy needs a folder.
    writeFile(copy + u"/fonts"_s, "in the way");
    RommSnapshot snapshot;
    snapshot.setDirectory(copy);
    snapshot.setClient(m_client.get());
    QSignalSpy finished(&snapshot, &RommSnapshot::finished);
    // The test fails if the warning does not come. The pattern ends at the quote, so the path must
    // end in "fonts", the folder that could not be made.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"^RommSnapshot: cannot create .*fonts\"$"_s));
    snapshot.backfill({deviceCover, u"/assets/gone-12345678.png"_s, u"/fonts/roboto.woff2"_s});
    QVERIFY(finished.wait());

    QVERIFY(!QFile::exists(copy + u"/assets/gone-12345678.png"_s));
    QVERIFY(!QFile::exists(copy + deviceCover));
    // The page answered for the missing picture does not count as a fetched file.
    QCOMPARE(finished.first().at(0).toInt(), 1); // the font was fetched, and could not be kept
    QVERIFY(!finished.first().at(1).toString().isEmpty());
    for (const RommStandIn::Request &request : m_server->requests())
        QVERIFY2(request.path != deviceCover, qPrintable(request.path));
    // One request for the missing picture and one for the font, none for the device's cover.
    QCOMPARE(m_server->requests().size(), 2);
}

void RommSnapshotTest::refusesWithoutAClient()
{
    RommSnapshot snapshot;
    QSignalSpy finished(&snapshot, &RommSnapshot::finished);
    snapshot.capture();
    // The signal comes before capture() returns, so there is nothing to wait for. A caller has to
    // connect to it first.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(1).toString(), u"No RomM client is configured."_s);
    QVERIFY(!snapshot.isCapturing());
}

void RommSnapshotTest::stopsAnInterfaceThatNeverEnds_data()
{
    // Each script names the next: a server can make the copy as large, or as long, as it likes.
    QTest::addColumn<qint64>("padding"); ///< bytes each script carries
    // Without padding the total size stays small, so a limit on something other than bytes has to
    // end the capture.
    QTest::newRow("endless chain of small files") << qint64(0);
    // At 20 MiB for each script the total grows fast, so this row aims at a limit on size.
    QTest::newRow("chain of large files") << qint64(20) * 1024 * 1024;
}

void RommSnapshotTest::stopsAnInterfaceThatNeverEnds()
{
    QFETCH(qint64, padding);
    // Spaces after the import change nothing in the script and add no reference to follow.
    const QByteArray filler(padding, ' ');
    // A server of its own, whose start page leads into the chain.
    m_server = std::make_unique<RommStandIn>();
    QVERIFY(m_server->listen());
    // The session still points at the server that init made, so it needs the new address and
    // token.
    m_session->setBaseUrl(m_server->url());
    m_session->setApiToken(m_server->token());
    m_server->addRoute(
        [filler](const RommStandIn::Request &request) -> std::optional<RommStandIn::Response> {
            static const QRegularExpression link(u"^/assets/step-(\\d+)\\.js$"_s);
            const QRegularExpressionMatch match = link.match(request.path);
            // A request for step-00000007.js captures "00000007", which becomes 8, and the script
            // then names step-00000008.js. The "0" for the start page only keeps the value from
            // being empty, since that page has a fixed text of its own.
            const QByteArray next = match.hasMatch()
                                      ? QByteArray::number(match.captured(1).toLongLong() + 1)
                                  : request.path == "/"_L1 ? "0"_ba
                                                           : QByteArray();
            if (next.isEmpty())
                return std::nullopt;
            // Padding to eight digits gives each name a suffix as long as the content hashes in
            // the other tests, so it is recognised as a file to fetch.
            const QByteArray reference = "\"./step-" + next.rightJustified(8, '0') + ".js\"";
            return RommStandIn::Response::text(
                request.path == "/"_L1
                    ? "<html><script src=\"assets/step-00000000.js\"></script></html>"
                    : "import(" + reference + ");" + filler,
                200, "application/octet-stream");
        });
    const QString copy = m_folder->filePath(u"copy"_s);
    RommSnapshot snapshot;
    snapshot.setDirectory(copy);
    snapshot.setClient(m_client.get());
    QSignalSpy finished(&snapshot, &RommSnapshot::finished);
    snapshot.capture();
    // The capture has to run into its own limit first, which can take longer than the spy's usual
    // five seconds.
    QVERIFY(finished.wait(patience(60000)));

    QVERIFY2(finished.first().at(1).toString().contains(u"more than"_s),
             qPrintable(finished.first().at(1).toString()));
    QVERIFY(!snapshot.isUsable());
    // The folder may be missing or empty. Hidden files are counted, so a leftover stamp would fail
    // the test.
    QVERIFY(!QDir(copy).exists()
            || QDir(copy).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

QTEST_GUILESS_MAIN(RommSnapshotTest)
#include "RommSnapshotTest.moc"
