/*
 * Runs CoreDownloader against a local server that hands out real libretro libraries as zips, along
 * with broken answers: a wrong CPU, an HTML page, a stall, a cut connection, a 404 and a redirect.
 * Routes and faults are set up once and outlive the single test, while settings and the cores
 * folder are reset before each one. A test starts a download, waits for its signals and then
 * checks the folder, since a failure must leave an installed core as it was. System files travel
 * on a channel with their own signal and cancel call.
 */
#include "romm/cores/CoreDownloader.h"
#include "romm/cores/CoreResolver.h"
#include "romm/cores/DownloadServers.h"
#include "support/MessageLog.h"
#include "support/PipelineDevice.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/romm/RommStandIn.h"

#include <QDir>
#include <QJsonDocument>
#include <QLibrary>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <elf.h>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Used both as the setting and in the paths served, so the token test can search logs and maps for
// the exact text.
const QString kToken = u"6f1d2c3b-aaaa-4bbb-8ccc-1234567890ab"_s;

/// The library's own answer to "which libretro API do you speak", through Qt's loader.
int apiVersionOf(const QString &path)
{
    QLibrary library(path);
    using Version = unsigned (*)();
    const auto version = reinterpret_cast<Version>(library.resolve("retro_api_version"));
    // The call has to happen before unload, after which the function pointer is no longer valid. A
    // library without the symbol gives -1.
    const int answer = version ? int(version()) : -1;
    library.unload();
    return answer;
}

} // namespace

class CoreDownloaderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void resolvesInstallsAndLoadsEachRealCore_data();
    void resolvesInstallsAndLoadsEachRealCore();
    void failedDownloadKeepsTheOldCore_data();
    void failedDownloadKeepsTheOldCore();
    void fetchesTheSaturnCoreUnderItsPublishedName();
    void answersCatalogueQuestions();
    void mapsFileNamesBackToCores_data();
    void mapsFileNamesBackToCores();
    void fetchesSystemFilesOnItsOwnChannel();
    void neverShowsTheMakersToken();
    void knowsLibrariesForThisCpu();
    void returnsWhenDestroyedDuringAWait();
    void aHostMayDeleteItOnItsError_data();
    void aHostMayDeleteItOnItsError();

private:
    // Shared by all tests. Its request list is not emptied between them, so checks look at the
    // last request or compare counts.
    std::unique_ptr<RommStandIn> m_server;
    QString base() const { return m_server->url().toString(); }
    void serve(const QString &path, const QByteArray &body);
    QTemporaryDir m_cores;
    QTemporaryDir m_system;
    QByteArray m_html = "<html><body>Not here</body></html>";
};

void CoreDownloaderTest::initTestCase()
{
    // QSettings derives its storage from this name. A name of its own keeps init, which clears the
    // settings, away from those of the real application.
    QCoreApplication::setOrganizationName(u"ZarvoTest"_s);
    m_server = std::make_unique<RommStandIn>();
    QVERIFY(m_server->listen());
    QVERIFY(serveCores(*m_server, {u"gambatte"_s, u"mgba"_s, u"nestopia"_s}));
    // The same library marked as built for another CPU (aarch64 on x86_64, x86_64 elsewhere).
    QByteArray foreign = contentOf(realCorePath(u"gambatte"_s));
    // Byte 18 is the low byte of the machine field in an ELF header: 62 is x86_64 and 183 is
    // aarch64. Everything else stays a valid library, so only the CPU check can reject it.
    foreign[18] = char(DownloadServers::buildIsAarch64() ? 62 : 183);
    const QTemporaryDir folder;
    writeFile(folder.filePath(u"foreign"_s), foreign);
    serve(nightly(u"snes9x"_s), zipped(folder.filePath(u"foreign"_s), u"snes9x_libretro.so"_s));
    // A web page sent with status 200: the transfer succeeds and only unpacking can notice the
    // mistake.
    serve(nightly(u"fceumm"_s), m_html);
    // The content is Nestopia's library; the Saturn test checks names and paths and does not load
    // it.
    serve(nightly(u"mednafen_saturn"_s),
          zipped(realCorePath(u"nestopia"_s), u"mednafen_saturn_libretro.so"_s));
    serve(nightly(u"mesen"_s), QByteArray(4096, 'z'));
    // A minute is far beyond the 300 ms stall limit used below, so this download stalls, or stays
    // open long enough to be cancelled.
    m_server->addFault({.pathPrefix = nightly(u"mesen"_s), .delayMs = 60'000});
    serve(nightly(u"vba_next"_s), QByteArray(4096, 'z'));
    // The connection drops after 100 of the 4096 bytes.
    m_server->addFault({.pathPrefix = nightly(u"vba_next"_s), .cutAfter = 100});
    m_server->addFault({.pathPrefix = nightly(u"melonds"_s), .status = 404});
    // The redirect leads to plain http on another host. It must be refused before any connection,
    // and the .invalid domain is reserved, so it could not resolve anyway.
    m_server->addFault({.pathPrefix = nightly(u"picodrive"_s),
                        .redirectTo = QUrl(u"http://example.invalid/core.zip"_s)});
}

void CoreDownloaderTest::serve(const QString &path, const QByteArray &body)
{
    // Path and body are captured by value because the route outlives this call. Returning nullopt
    // leaves the request to the other routes.
    m_server->addRoute(
        [path, body](const RommStandIn::Request &request) -> std::optional<RommStandIn::Response> {
            if (request.path != path)
                return std::nullopt;
            return RommStandIn::Response{.status = 200, .headers = {}, .body = body};
        });
}

void CoreDownloaderTest::init()
{
    QSettings settings;
    settings.clear();
    // Stored before a test builds its downloader, so downloads go to the local server instead of
    // the public buildbot.
    settings.setValue(u"Downloads/BuildbotUrl"_s, base());
    // This removes the folder itself as well, so it has to be created again.
    QDir(m_cores.path()).removeRecursively();
    QDir().mkpath(m_cores.path());
}

void CoreDownloaderTest::resolvesInstallsAndLoadsEachRealCore_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("core");
    QTest::newRow("Game Boy") << u"gb"_s << u"gambatte"_s;
    QTest::newRow("Game Boy Advance") << u"gba"_s << u"mgba"_s;
    QTest::newRow("NES") << u"nes"_s << u"nestopia"_s;
}

void CoreDownloaderTest::resolvesInstallsAndLoadsEachRealCore()
{
    QFETCH(QString, platform);
    QFETCH(QString, core);
    const CoreResolver resolver;
    QCOMPARE(resolver.coreForPlatform(platform), core);

    CoreDownloader downloader;
    downloader.setCoresDirectory(m_cores.path());
    QSignalSpy complete(&downloader, &CoreDownloader::downloadComplete);
    QSignalSpy errors(&downloader, &CoreDownloader::errorOccurred);
    downloader.downloadCore(core);
    // The state must change inside downloadCore, before the event loop has run.
    QVERIFY(downloader.isDownloading());
    QVERIFY(complete.wait(20'000));
    QCOMPARE(errors.count(), 0);

    const QString path = m_cores.filePath(core + u"_libretro.so"_s);
    QCOMPARE(complete.first(), (QVariantList{core, path}));
    QCOMPARE(downloader.getCorePath(core), path);
    // The installed file is the unpacked library, byte for byte, and not the zip that was sent.
    QCOMPARE(contentOf(path), contentOf(realCorePath(core)));
    QVERIFY(
        QFile::permissions(path).testFlags(QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    // Loading the file proves more than comparing it: the loader accepts it and it answers with
    // libretro API version 1.
    QCOMPARE(apiVersionOf(path), 1);
    QCOMPARE(downloader.downloadedCores().size(), 1);
    QCOMPARE(downloader.downloadProgress(), 1.0);
    QVERIFY(!downloader.isDownloading());
    QCOMPARE(m_server->requests().last().header("user-agent"), "Zarvo/1.0");
    // The core is the only file left, so neither the archive nor a partial file stays in the
    // folder.
    QCOMPARE(QDir(m_cores.path()).entryList(QDir::Files), QStringList{core + u"_libretro.so"_s});
}

void CoreDownloaderTest::failedDownloadKeepsTheOldCore_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("error");
    QTest::newRow("not found") << u"nestopia_missing"_s << u"server replied: Not Found"_s;
    QTest::newRow("html page") << u"fceumm"_s << u"is not a readable zip archive"_s;
    QTest::newRow("another CPU") << u"snes9x"_s << u"did not return a core"_s;
    // The 0.3 seconds are the 300 ms set through setStallTimeout in the test body.
    QTest::newRow("stalled") << u"mesen"_s << u"sent nothing for 0.3 seconds"_s;
    QTest::newRow("cut") << u"vba_next"_s << u"closed"_s;
    QTest::newRow("redirect off this machine")
        << u"picodrive"_s
        << u"refusing to follow http://example.invalid/core.zip: only https is allowed"_s;
    // The server delivers this core correctly; the failure comes only from the FullDisk limit that
    // the test sets for this row.
    QTest::newRow("disk full") << u"nestopia"_s << u"could not store the downloaded core"_s;
    // An empty error text selects the cancel branch. It uses the stalled core so that the download
    // is still running when it is cancelled.
    QTest::newRow("cancelled") << u"mesen"_s << QString();
}

void CoreDownloaderTest::failedDownloadKeepsTheOldCore()
{
    QFETCH(QString, core);
    QFETCH(QString, error);
    // A row of the catalogue whose file the server lacks.
    const QString name = core == u"nestopia_missing"_s ? u"melonds"_s : core;
    const QString path = m_cores.filePath(name + u"_libretro.so"_s);
    // Gambatte's bytes serve as the installed core whatever its name, so a replacement by the
    // downloaded file would show in the comparison at the end.
    QVERIFY(QFile::copy(realCorePath(u"gambatte"_s), path));
    const QByteArray old = contentOf(path);

    CoreDownloader downloader;
    downloader.setCoresDirectory(m_cores.path());
    downloader.setStallTimeout(300);
    QSignalSpy errors(&downloader, &CoreDownloader::errorOccurred);
    QSignalSpy complete(&downloader, &CoreDownloader::downloadComplete);
    QSignalSpy idle(&downloader, &CoreDownloader::downloadingChanged);
    // Optional, so that the limit applies to one row only. It starts after the old core is copied,
    // which would not fit into 1000 bytes, and is lifted before the final checks.
    std::optional<FullDisk> full;
    if (QByteArray(QTest::currentDataTag()) == "disk full")
        full.emplace(1000);
    downloader.downloadCore(name);
    if (error.isEmpty()) {
        // Cancelling before the request has reached the server would not test a running transfer.
        QTRY_VERIFY(!m_server->requests().isEmpty()
                    && m_server->requests().last().path == nightly(name));
        downloader.cancelDownload();
        QVERIFY(!downloader.isDownloading());
        // Longer than the stall time: a cancelled download must stay silent.
        QVERIFY(!errors.wait(600));
    } else {
        QVERIFY(errors.wait(10'000));
        QVERIFY2(errors.first().first().toString().contains(error),
                 qPrintable(errors.first().first().toString()));
        QCOMPARE(downloader.errorString(), errors.first().first().toString());
        // The error may be reported before the state returns to idle, hence the retry.
        QTRY_VERIFY(!downloader.isDownloading());
    }
    full.reset();
    QCOMPARE(complete.count(), 0);
    QCOMPARE(contentOf(path), old);
    // Only the old core may remain; a leftover temporary file would add a second entry.
    QCOMPARE(QDir(m_cores.path()).entryList(QDir::Files), QStringList{name + u"_libretro.so"_s});
}

void CoreDownloaderTest::fetchesTheSaturnCoreUnderItsPublishedName()
{
    CoreDownloader downloader;
    downloader.setCoresDirectory(m_cores.path());
    QSignalSpy complete(&downloader, &CoreDownloader::downloadComplete);
    downloader.downloadCore(u"beetle_saturn"_s);
    QVERIFY(complete.wait(20'000));
    // The two names differ on purpose: the request uses the buildbot's name, while the stored file
    // and the signal keep the catalogue's beetle_saturn.
    QCOMPARE(m_server->requests().last().path, nightly(u"mednafen_saturn"_s));
    QCOMPARE(complete.first().at(1).toString(), m_cores.filePath(u"beetle_saturn_libretro.so"_s));
    QVERIFY(downloader.isCoreDownloaded(u"beetle_saturn"_s));
}

void CoreDownloaderTest::answersCatalogueQuestions()
{
    CoreDownloader downloader;
    downloader.setCoresDirectory(m_cores.path());
    const QVariantList all = downloader.availableCores();
    // The count and the first and last names pin the catalogue's size and order, so adding a core
    // means changing this number.
    QCOMPARE(all.size(), 21);
    QCOMPARE(all.first().toMap().value(u"name"_s), u"dolphin"_s);
    QCOMPARE(all.last().toMap().value(u"name"_s), u"flycast"_s);
    // The URL is in the answer for a single core but not in the list entries.
    QVERIFY(!all.first().toMap().contains(u"systemFilesUrl"_s));
    // Names are matched with their case, so "Dolphin" is unknown and gives an empty map rather
    // than an error.
    QVERIFY(downloader.getCoreInfo(u"Dolphin"_s).isEmpty());
    QVERIFY(downloader.getCoreInfo(QString()).isEmpty());
    const QVariantMap dolphin = downloader.getCoreInfo(u"dolphin"_s);
    // The address follows the buildbot setting, which here is the local server.
    QCOMPARE(dolphin.value(u"systemFilesUrl"_s), base() + u"/assets/system/Dolphin.zip"_s);
    QCOMPARE(dolphin.value(u"downloaded"_s), false);
    QCOMPARE(dolphin.size(), 10);

    // Off aarch64 the maker's build does not exist: the buildbot's is used, and ARMSX2 is by hand.
    const QVariantMap armsx2 = downloader.getCoreInfo(u"armsx2"_s);
    QCOMPARE(armsx2.value(u"manualInstallOnly"_s).toBool(), !DownloadServers::buildIsAarch64());
    QSignalSpy errors(&downloader, &CoreDownloader::errorOccurred);
    if (!DownloadServers::buildIsAarch64()) {
        downloader.downloadCore(u"armsx2"_s);
        // The error is emitted during the call, so no wait is needed. Taking it out empties the
        // spy for the checks that follow.
        QCOMPARE(
            errors.takeFirst().first().toString(),
            u"The armsx2 core is not on the libretro buildbot. Install it into %1 by hand."_s.arg(
                m_cores.path()));
        QCOMPARE(downloader.getCoreInfo(u"mupen64plus_next"_s).value(u"downloadUrl"_s), QString());
    }
    downloader.downloadCore(u"SNES9X"_s);
    QCOMPARE(errors.takeFirst().first().toString(), u"Unknown core: SNES9X"_s);

    QVERIFY(downloader.downloadedCores().isEmpty());
    // Written behind the downloader's back, so it is not listed until the refresh below. Being a
    // single byte, it is no library, yet its name is enough for it to count as downloaded.
    writeFile(m_cores.filePath(u"snes9x_libretro.so"_s), "x");
    // Only ARMSX2 has libraries beside it: other cores make no request.
    const qsizetype requests = m_server->requests().size();
    // Must stand before the calls that log the warning. The test also fails if the warning does
    // not appear.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"is not a little-endian ELF64 object"_s));
    downloader.placeCompatLibraries(u"snes9x"_s);
    QCOMPARE(m_server->requests().size(), requests);
    downloader.refreshDownloadedCores();
    QCOMPARE(downloader.downloadedCores().size(), 1);
    QCOMPARE(downloader.downloadedCores().first().toMap().value(u"downloaded"_s), true);
    // Building a file name neither consults the catalogue nor changes the case.
    QCOMPARE(CoreDownloader::coreFileNameFor(u"Foo"_s), u"Foo_libretro.so"_s);
    // Deleting a core that is not there returns false without an error signal, as the count below
    // confirms.
    QVERIFY(!downloader.deleteCore(u"mgba"_s));
    QVERIFY(downloader.deleteCore(u"snes9x"_s));
    // No refresh is needed here: deleteCore updates the list itself.
    QVERIFY(downloader.downloadedCores().isEmpty());
    QCOMPARE(errors.count(), 0);

    // Plain http is for this machine only, and so is every redirect.
    QSettings().setValue(u"Downloads/BuildbotUrl"_s, u"http://example.invalid"_s);
    // The downloader already exists, so this also shows that the address is read from the settings
    // at each download.
    downloader.downloadCore(u"gambatte"_s);
    QCOMPARE(errors.takeFirst().first().toString(),
             u"http://example.invalid%1 is not an https address"_s.arg(nightly(u"gambatte"_s)));
    QVERIFY(!downloader.isDownloading());
}

void CoreDownloaderTest::mapsFileNamesBackToCores_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("core");
    QTest::addColumn<bool>("wrongPlatform");
    // The folder is dropped, the case is lowered and the Android suffix recognised: the core is
    // known, but the build is for another platform.
    QTest::newRow("android build")
        << u"/sdcard/Cores/Mupen64Plus_Next_libretro_android.so"_s << u"mupen64plus_next"_s << true;
    QTest::newRow("windows build") << u"snes9x_libretro.dll"_s << u"snes9x"_s << true;
    // Backslashes separate folders too, even on a system where they are legal in file names.
    QTest::newRow("ours") << u"C:\\x\\mgba_libretro.so"_s << u"mgba"_s << false;
    QTest::newRow("no stem") << u"_libretro.so"_s << QString() << false;
    QTest::newRow("no marker") << u"snes9x.so"_s << QString() << false;
    QTest::newRow("unknown") << u"foo_libretro.so"_s << QString() << false;
}

void CoreDownloaderTest::mapsFileNamesBackToCores()
{
    QFETCH(QString, file);
    QFETCH(QString, core);
    QFETCH(bool, wrongPlatform);
    // Starts as the opposite of what is expected, so the test fails if the function leaves it
    // unset, including when it returns no name.
    bool wrong = !wrongPlatform;
    QCOMPARE(CoreDownloader::coreNameForFile(file, &wrong), core);
    QCOMPARE(wrong, wrongPlatform);
}

void CoreDownloaderTest::fetchesSystemFilesOnItsOwnChannel()
{
    const QTemporaryDir source;
    writeFile(source.filePath(u"dolphin-emu/Sys/codehandler.bin"_s), "handler");
    QProcess zip;
    // Zipping from inside the folder makes the entry names relative, so they unpack directly below
    // the system directory.
    zip.setWorkingDirectory(source.path());
    zip.start(u"zip"_s, {u"-q"_s, u"-r"_s, u"dolphin.zip"_s, u"dolphin-emu"_s});
    QVERIFY(zip.waitForFinished());
    serve(u"/assets/system/Dolphin.zip"_s, contentOf(source.filePath(u"dolphin.zip"_s)));
    serve(u"/assets/system/PPSSPP.zip"_s, QByteArray(4096, 'p'));
    // Keeps this download open while the others are requested.
    m_server->addFault({.pathPrefix = u"/assets/system/PPSSPP.zip"_s, .delayMs = 60'000});
    // init resets only the cores folder. With this one gone, the download has to create it.
    QDir(m_system.path()).removeRecursively();

    CoreDownloader downloader;
    downloader.setSystemDirectory(m_system.path());
    QSignalSpy ready(&downloader, &CoreDownloader::systemFilesReady);
    QSignalSpy errors(&downloader, &CoreDownloader::errorOccurred);
    QVERIFY(!downloader.needsSystemFiles(u"snes9x"_s));
    QVERIFY(downloader.needsSystemFiles(u"ppsspp"_s));

    downloader.downloadSystemFiles(u"ppsspp"_s);
    downloader.downloadSystemFiles(u"ppsspp"_s);
    downloader.downloadSystemFiles(u"dolphin"_s);
    // Asking twice for the same core is harmless, while another core is refused as long as the
    // channel is busy. Three calls therefore give one error.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.takeFirst().first().toString(),
             u"dolphin's system files cannot be fetched yet: ppsspp's are still downloading."_s);
    QTRY_VERIFY(!m_server->requests().isEmpty()
                && m_server->requests().last().path == u"/assets/system/PPSSPP.zip"_s);
    // As with cores, cancelling emits neither an error nor the ready signal, and it frees the
    // channel for dolphin below.
    downloader.cancelSystemFilesDownload();
    QCOMPARE(errors.count(), 0);
    QCOMPARE(ready.count(), 0);

    QVERIFY(downloader.needsSystemFiles(u"dolphin"_s));
    downloader.downloadSystemFiles(u"dolphin"_s);
    QVERIFY(ready.wait(10'000));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(ready.first().first().toString(), u"dolphin"_s);
    QCOMPARE(contentOf(m_system.filePath(u"dolphin-emu/Sys/codehandler.bin"_s)), "handler");
    QVERIFY(!downloader.needsSystemFiles(u"dolphin"_s));

    // A zip whose second entry is damaged: the marker written before it must not stay.
    writeFile(source.filePath(u"dolphin-emu/Sys/zz.bin"_s), QByteArray(100'000, 'z'));
    // The zip program would otherwise update the existing archive instead of starting a new one.
    QFile::remove(source.filePath(u"dolphin.zip"_s));
    // Level 0 stores the data uncompressed, so the run of z's can be found in the archive. Naming
    // the files one by one puts the marker file first.
    zip.start(u"zip"_s, {u"-q"_s, u"-0"_s, u"dolphin.zip"_s, u"dolphin-emu/Sys/codehandler.bin"_s,
                         u"dolphin-emu/Sys/zz.bin"_s});
    QVERIFY(zip.waitForFinished());
    QByteArray damaged = contentOf(source.filePath(u"dolphin.zip"_s));
    // The search needs 100 z's in a row, so it skips the file name zz.bin and finds the data. The
    // changed byte lies 5000 into the 100,000, which breaks the entry's checksum but not the
    // archive's structure.
    damaged[damaged.indexOf(QByteArray(100, 'z')) + 5000] = 'x';
    // A path of its own, because serve adds a route and takes none away.
    serve(u"/assets/system/Broken.zip"_s, damaged);
    downloader.setSystemFilesUrlOverride(u"dolphin"_s, base() + u"/assets/system/Broken.zip"_s);
    // The earlier success left this file. Without removing it, the last check could not tell an
    // old marker from one written by the failed unpacking.
    QFile::remove(m_system.filePath(u"dolphin-emu/Sys/codehandler.bin"_s));
    downloader.downloadSystemFiles(u"dolphin"_s);
    QVERIFY(errors.wait(10'000));
    QVERIFY2(errors.first().first().toString().startsWith(
                 u"dolphin downloaded, but its system files could not be unpacked: "_s),
             qPrintable(errors.first().first().toString()));
    QVERIFY(downloader.needsSystemFiles(u"dolphin"_s));

    downloader.setSystemFilesUrlOverride(u"dolphin"_s, QString());
    // An empty override counts as a value: it switches dolphin's system files off rather than
    // restoring the catalogue's URL.
    QVERIFY(!downloader.declaresSystemFiles(u"dolphin"_s));
}

void CoreDownloaderTest::neverShowsTheMakersToken()
{
    QSettings settings;
    settings.setValue(u"Downloads/MakerUrl"_s, base());
    settings.setValue(u"Downloads/MakerToken"_s, kToken);
    // An empty body with status 200, so the fetch succeeds but brings no library, which leads to
    // the "returned nothing" line expected at the end.
    serve(u"/webhook/%1/version/libjpeg.so.8-3.0.3"_s.arg(kToken), QByteArray());

    CoreDownloader downloader;
    downloader.setCoresDirectory(m_cores.path());
    QVERIFY(QFile::copy(realCorePath(u"gambatte"_s), m_cores.filePath(u"armsx2_libretro.so"_s)));
    MessageLog::install();
    MessageLog::clear();
    downloader.placeCompatLibraries(u"armsx2"_s);
    const QStringList maps = {
        QString::fromUtf8(QJsonDocument::fromVariant(downloader.availableCores()).toJson()),
        QString::fromUtf8(
            QJsonDocument::fromVariant(downloader.getCoreInfo(u"mupen64plus_next"_s)).toJson())};
    // Taken after the maps are built, so anything logged while building them is searched as well.
    const QStringList log = MessageLog::lines();

    QStringList paths;
    for (const auto &request : m_server->requests())
        paths.append(request.path);
    // Guards the searches below: they would pass without meaning if the token had not been used in
    // any request.
    QVERIFY2(paths.filter(kToken).size() >= 2, qPrintable(paths.join(u' ')));
    QVERIFY(!log.isEmpty());
    // The first eight characters are searched for too, so a shortened token in a message also
    // fails.
    for (const QString &text : log + maps + QStringList{downloader.errorString()})
        QVERIFY2(!text.contains(kToken) && !text.contains(kToken.left(8)), qPrintable(text));
    QVERIFY(log.join(u'\n').contains(u"returned nothing"_s));
}

void CoreDownloaderTest::knowsLibrariesForThisCpu()
{
    const QTemporaryDir folder;
    const QByteArray core = contentOf(realCorePath(u"gambatte"_s));
    QByteArray foreign = core;
    // Flips the machine field to the other of the two CPUs, so the file is foreign wherever the
    // test runs. Byte 19 is the field's high byte, zero for both values.
    foreign[18] = char(foreign[18] == char(EM_AARCH64) ? EM_X86_64 : EM_AARCH64);
    foreign[19] = 0;
    writeFile(folder.filePath(u"foreign.so"_s), foreign);
    writeFile(folder.filePath(u"page.so"_s), "<html>not found</html>");

    QVERIFY(CoreDownloader::isLibraryForThisCpu(realCorePath(u"gambatte"_s)));
    QVERIFY(!CoreDownloader::isLibraryForThisCpu(folder.filePath(u"foreign.so"_s)));
    QVERIFY(!CoreDownloader::isLibraryForThisCpu(folder.filePath(u"page.so"_s)));
    // A file that cannot be opened gives false, like one of the wrong kind.
    QVERIFY(!CoreDownloader::isLibraryForThisCpu(folder.filePath(u"missing.so"_s)));
}

void CoreDownloaderTest::returnsWhenDestroyedDuringAWait()
{
    QSettings settings;
    settings.setValue(u"Downloads/MakerUrl"_s, base());
    settings.setValue(u"Downloads/MakerToken"_s, kToken);
    // The library must not arrive before the timer fires, or the object would be deleted after the
    // wait instead of during it.
    m_server->addFault({.pathPrefix = u"/webhook/"_s, .delayMs = 60'000});

    // The owner goes away while the library beside the core is still on its way.
    auto *downloader = new CoreDownloader;
    downloader->setCoresDirectory(m_cores.path());
    const QPointer<CoreDownloader> watch(downloader);
    // placeCompatLibraries waits in an event loop of its own, and the timer fires there, deleting
    // the object while its method is still on the stack. After the wait the method may not touch a
    // member.
    QTimer::singleShot(300, [downloader] { delete downloader; });
    downloader->placeCompatLibraries(u"armsx2"_s);
    // The faults from initTestCase go as well. Test functions run in the order they are declared,
    // so one that needs those faults has to stand before this one.
    m_server->clearFaults();
    QVERIFY(!watch);
}

void CoreDownloaderTest::aHostMayDeleteItOnItsError_data()
{
    QTest::addColumn<QString>("core");
    // The two rows reach the error at different stages: one when the transfer fails, the other
    // when what arrived turns out not to be a core.
    QTest::newRow("download failed") << u"nestopia_missing"_s;
    QTest::newRow("not a core") << u"fceumm"_s;
}

void CoreDownloaderTest::aHostMayDeleteItOnItsError()
{
    QFETCH(QString, core);
    const QString name = core == u"nestopia_missing"_s ? u"melonds"_s : core;
    auto *downloader = new CoreDownloader;
    downloader->setCoresDirectory(m_cores.path());
    const QPointer<CoreDownloader> watch(downloader);
    QString error;
    // The connection is direct, so the delete happens inside the emit. Once errorOccurred has been
    // emitted, the downloader may not use its own members again.
    connect(downloader, &CoreDownloader::errorOccurred, this, [&](const QString &message) {
        // Copied before the delete, since the reference may point into the object that is about to
        // go.
        error = message;
        delete downloader;
    });
    downloader->downloadCore(name);
    // The pointer clears only when the handler has deleted the object, so this waits for the error
    // and the deletion together.
    QTRY_VERIFY_WITH_TIMEOUT(!watch, 10'000);
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(m_cores.filePath(name + u"_libretro.so"_s)));
}

QTEST_GUILESS_MAIN(CoreDownloaderTest)
#include "CoreDownloaderTest.moc"
