#include "romm/cores/FirmwareManager.h"
#include "romm/client/RommClient.h"
#include "romm/client/RommSession.h"
#include "romm/cores/FirmwareRegistry.h"
#include "support/TestFiles.h"
#include "support/romm/RommStandIn.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

class FirmwareManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void findsFilesInAnyLetterCase();
    void checksPresenceOnly();
    void answersOnceOnALaterTurn();
    void dropsTheAnswerOfACancelledOrReplacedJob();
    void describesWhatWouldSatisfy();
    void installsThroughAPartFile();
    void fetchesFromTheServer_data();
    void fetchesFromTheServer();
    void namesAnArchiveWithoutTheFirmware_data();
    void namesAnArchiveWithoutTheFirmware();
    void cancelsARunningDownload();
    void refusesFirmwareBeyondWhatItMayHold_data();
    void refusesFirmwareBeyondWhatItMayHold();
    void failsOnlyWhenNothingArrives_data();
    void failsOnlyWhenNothingArrives();
    void skipsAServerNameThatIsNoFileName();
    void stopsAFileThatOutgrowsItsRecord();

private:
    // The order of the members matters. They are destroyed from last to first, so the manager goes
    // before the client it points to, and the client before its session.
    struct Server
    {
        QTemporaryDir games;
        QTemporaryDir system;
        RommStandIn standIn;
        RommSession session;
        RommClient client;
        FirmwareManager manager;
        qint64 platformId(const QString &slug) const;
    };
    /// `extra` may add to or replace the server's files before it starts.
    std::unique_ptr<Server> serve(const std::function<void(const QString &games)> &extra = {});
};

qint64 FirmwareManagerTest::Server::platformId(const QString &slug) const
{
    for (const auto &platform : standIn.platforms()) {
        if (platform.slug == slug)
            return platform.id;
    }
    return -1;
}

// The server lives on the heap because its members hold pointers to one another, so it must not
// move once they are linked. This function returns a value, where QVERIFY cannot be used, and so a
// failed set-up stops the program through qFatal.
std::unique_ptr<FirmwareManagerTest::Server>
FirmwareManagerTest::serve(const std::function<void(const QString &games)> &extra)
{
    auto server = std::make_unique<Server>();
    const auto games = [&](const QString &path) { return server->games.filePath(path); };
    writeFile(games(u"psx/Game.cue"_s), "cue");
    // The checksum of this filler is one the manager does not recognise, and the warning expected
    // by the "plain" row rests on that. The text file next to it must not be installed.
    writeFile(games(u"psx/bios/scph5501.bin"_s), QByteArray(512 * 1024, 'p'));
    writeFile(games(u"psx/bios/readme.txt"_s), "not firmware");
    writeFile(games(u"ps2/Game.iso"_s), "iso");
    // The two dumps have different fill bytes, so a test can tell which one ended up under which
    // name.
    writeFile(games(u"ps2/bios/SCPH-70012.bin"_s), QByteArray(4096, '7'));
    writeFile(games(u"ps2/bios/SCPH-39001.bin"_s), QByteArray(4096, '3'));
    writeFile(games(u"gba/Game.gba"_s), "gba");
    writeFile(server->games.filePath(u"zip/gba_bios.bin"_s), QByteArray(16384, 'a'));
    QDir().mkpath(games(u"gba/bios"_s));
    QProcess zip;
    zip.setWorkingDirectory(games(u"zip"_s));
    zip.start(u"zip"_s, {u"-q"_s, games(u"gba/bios/gba_bios.zip"_s), u"gba_bios.bin"_s});
    if (!zip.waitForFinished() || zip.exitCode() != 0)
        qFatal("zip failed");
    QDir(games(u"zip"_s)).removeRecursively();
    if (extra)
        extra(server->games.path());
    if (!server->standIn.setGamesFolder(server->games.path()) || !server->standIn.listen())
        qFatal("stand-in failed");
    server->session.setBaseUrl(server->standIn.url());
    server->session.setApiToken(server->standIn.token());
    server->client.setSession(&server->session);
    server->manager.setClient(&server->client);
    server->manager.setSystemDirectory(server->system.path());
    return server;
}

void FirmwareManagerTest::findsFilesInAnyLetterCase()
{
    const QTemporaryDir system;
    FirmwareManager manager;
    manager.setSystemDirectory(system.path());
    writeFile(system.filePath(u"DC/Dc_Boot.BIN"_s), "boot");
    // A folder that bears the firmware's name must not pass for the file.
    QDir().mkpath(system.filePath(u"scph5501.bin"_s));
    // Folder and file name are both matched without regard to case, and the result is spelled as
    // it is on disk.
    QCOMPARE(manager.locate(u"dc/dc_boot.bin"_s), system.filePath(u"DC/Dc_Boot.BIN"_s));
    QCOMPARE(manager.locate(u"scph5501.bin"_s), QString());
    QCOMPARE(manager.locate(QString()), QString());
}

void FirmwareManagerTest::checksPresenceOnly()
{
    const QTemporaryDir system;
    FirmwareManager manager;
    manager.setSystemDirectory(system.path());
    FirmwareStatus status = manager.check(u"mgba"_s, u"gb"_s, u"gb"_s);
    QCOMPARE(status.missingRequired.size(), 0);
    QCOMPARE(status.missingOptional.size(), 2);
    // Neither the letter case nor the content matters here: the file counts as present, and the
    // missing optional ones go from two to one.
    writeFile(system.filePath(u"GBA_BIOS.bin"_s), "not even a dump");
    QCOMPARE(manager.check(u"mgba"_s, u"gb"_s, u"gb"_s).missingOptional.size(), 1);

    QCOMPARE(manager.check(u"armsx2"_s, {}, {}).missingRequired.size(), 1);
    // This core accepts a file of any name in pcsx2/bios, so what does not count has to be ruled
    // out: a folder, a hidden file and an unfinished .part file leave the requirement missing. The
    // plain file written afterwards meets it, even with one byte in it.
    QDir().mkpath(system.filePath(u"pcsx2/bios/folder"_s));
    writeFile(system.filePath(u"pcsx2/bios/.hidden"_s), "x");
    // What a copy cut short by a crash leaves behind is no dump.
    writeFile(system.filePath(u"pcsx2/bios/scph39001.bin.part"_s), "half");
    QCOMPARE(manager.check(u"armsx2"_s, {}, {}).missingRequired.size(), 1);
    writeFile(system.filePath(u"pcsx2/bios/any-name.bin"_s), "x");
    QCOMPARE(manager.check(u"armsx2"_s, {}, {}).missingRequired.size(), 0);
}

void FirmwareManagerTest::answersOnceOnALaterTurn()
{
    const QTemporaryDir system;
    FirmwareManager manager;
    manager.setSystemDirectory(system.path());
    QSignalSpy ready(&manager, &FirmwareManager::ready);
    QSignalSpy failed(&manager, &FirmwareManager::failed);

    manager.ensure(u"snes9x"_s, u"snes"_s, u"sfc"_s, 3, true);
    // Nothing has been emitted when ensure() returns, even though this core needs no firmware. The
    // answer comes from the event loop, so a caller can finish its own work first.
    QCOMPARE(ready.count(), 0);
    QVERIFY(ready.wait());
    QCOMPARE(ready.first(), (QVariantList{u"snes9x"_s, QStringList()}));

    // Without a client nothing is fetched; what is missing decides the answer.
    manager.ensure(u"swanstation"_s, u"psx"_s, u"cue"_s, 3, true);
    QVERIFY(failed.wait());
    // The second argument lists the missing requirements and the third is a message, which is
    // empty here.
    QCOMPARE(failed.first().at(1).value<QList<FirmwareRequirement>>().first().id, u"psx-bios"_s);
    QCOMPARE(failed.first().at(2).toString(), QString());

    // Both boot ROMs are optional, so the job ends in ready with one warning for each. The spy
    // still holds the first answer, which is why the last one is read.
    manager.ensure(u"gambatte"_s, u"gb"_s, u"gb"_s, -2, true);
    QVERIFY(ready.wait());
    QCOMPARE(
        ready.last().at(1).toStringList(),
        (QStringList{
            u"Game Boy boot ROM (gb_bios.bin) is not on this device or on your RomM server."_s,
            u"Game Boy Color boot ROM (gbc_bios.bin) is not on this device or on your RomM server."_s}));
    QVERIFY(!manager.isBusy());
}

void FirmwareManagerTest::dropsTheAnswerOfACancelledOrReplacedJob()
{
    const QTemporaryDir system;
    FirmwareManager manager;
    manager.setSystemDirectory(system.path());
    QSignalSpy ready(&manager, &FirmwareManager::ready);
    QSignalSpy failed(&manager, &FirmwareManager::failed);

    // A swanstation job without its BIOS ends in failed, so an answer that slipped through from
    // the cancelled or the replaced job would show up in that spy.
    manager.ensure(u"swanstation"_s, u"psx"_s, u"cue"_s, 1, false);
    manager.cancel();
    QVERIFY(!manager.isBusy());
    manager.ensure(u"swanstation"_s, u"psx"_s, u"cue"_s, 1, false);
    manager.ensure(u"snes9x"_s, u"snes"_s, u"sfc"_s, 1, false);
    QVERIFY(ready.wait());
    // The extra 100 ms give a late answer time to arrive before the signals are counted.
    QVERIFY(!failed.wait(100));
    QCOMPARE(ready.count(), 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(ready.first().first().toString(), u"snes9x"_s);
}

void FirmwareManagerTest::describesWhatWouldSatisfy()
{
    const auto of = [](const QString &core) {
        return FirmwareRegistry::requirementsFor(core, {}, {});
    };
    // Alternative files are joined by commas with "or" before the last. A requirement that any
    // dump meets names its folder instead, several requirements take a line each, and an empty
    // list gives an empty string.
    QCOMPARE(describeFirmware(of(u"picodrive"_s)),
             u"Mega CD / Sega CD BIOS (bios_CD_U.bin, bios_CD_E.bin or bios_CD_J.bin)"_s);
    QCOMPARE(describeFirmware(of(u"armsx2"_s)),
             u"PlayStation 2 BIOS (any dump from a console you own, in pcsx2/bios)"_s);
    QCOMPARE(describeFirmware(of(u"gambatte"_s)),
             u"Game Boy boot ROM (gb_bios.bin)\nGame Boy Color boot ROM (gbc_bios.bin)"_s);
    QCOMPARE(describeFirmware({}), QString());
}

void FirmwareManagerTest::installsThroughAPartFile()
{
    const QTemporaryDir system;
    FirmwareManager manager;
    manager.setSystemDirectory(system.path());
    writeFile(system.filePath(u"source.bin"_s), "new");
    writeFile(system.filePath(u"dc/dc_boot.bin"_s), "old");
    // An empty string means success and anything else is the message for the user. The file is
    // copied, so the source stays where it was.
    QCOMPARE(manager.installFile(system.filePath(u"source.bin"_s), u"dc/dc_boot.bin"_s), QString());
    QCOMPARE(contentOf(system.filePath(u"dc/dc_boot.bin"_s)), "new");
    QCOMPARE(contentOf(system.filePath(u"source.bin"_s)), "new");

    // A plain file stands where the folder would have to be made, so the message names the folder
    // and not the firmware.
    writeFile(system.filePath(u"blocked"_s), "a file where a folder belongs");
    QCOMPARE(manager.installFile(system.filePath(u"source.bin"_s), u"blocked/x.bin"_s),
             u"Could not create %1."_s.arg(system.filePath(u"blocked"_s)));
    {
        // Writing fails for as long as this object lives. The block ends its effect before the
        // checks below read the folder.
        const FullDisk full(1);
        QCOMPARE(manager.installFile(system.filePath(u"source.bin"_s), u"dc/dc_boot.bin"_s),
                 u"Could not write %1."_s.arg(system.filePath(u"dc/dc_boot.bin"_s)));
    }
    // The copy goes to a .part file first, so a failed write leaves the installed firmware whole
    // and takes its own remains away.
    QCOMPARE(contentOf(system.filePath(u"dc/dc_boot.bin"_s)), "new");
    QVERIFY(!QFile::exists(system.filePath(u"dc/dc_boot.bin.part"_s)));
}

void FirmwareManagerTest::fetchesFromTheServer_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("corrupt");
    // Everything the system folder may hold afterwards, as sorted relative paths.
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("warning");
    QTest::newRow("plain") << u"swanstation"_s << u"psx"_s << false
                           << QStringList{u"scph5501.bin"_s}
                           << u"scph5501.bin was installed, but its checksum is not one Zarvo "
                              "recognises. If games do not start, suspect the dump."_s;
    // The server holds gba_bios.zip, and the entry inside it is what gets installed.
    QTest::newRow("zipped") << u"vba_next"_s << u"gba"_s << false << QStringList{u"gba_bios.bin"_s}
                            << QString();
    QTest::newRow("wrong md5") << u"swanstation"_s << u"psx"_s << true << QStringList()
                               << QString();
    // Every dump the server lists for this platform is fetched, not just the first that would meet
    // the requirement.
    QTest::newRow("ps2 folder") << u"armsx2"_s << u"ps2"_s << false
                                << QStringList{u"pcsx2/bios/SCPH-39001.bin"_s,
                                               u"pcsx2/bios/SCPH-70012.bin"_s}
                                << QString();
}

void FirmwareManagerTest::fetchesFromTheServer()
{
    QFETCH(QString, core);
    QFETCH(QString, platform);
    QFETCH(bool, corrupt);
    QFETCH(QStringList, installed);
    QFETCH(QString, warning);
    const auto server = serve();
    if (corrupt) {
        server->standIn.addRoute(
            [](const RommStandIn::Request &request) -> std::optional<RommStandIn::Response> {
                if (!request.path.startsWith(u"/api/firmware/"_s))
                    return std::nullopt;
                return RommStandIn::Response{
                    .status = 200, .headers = {}, .body = "damaged in transit"};
            });
    }
    FirmwareManager &manager = server->manager;
    QSignalSpy ready(&manager, &FirmwareManager::ready);
    QSignalSpy failed(&manager, &FirmwareManager::failed);
    QSignalSpy progress(&manager, &FirmwareManager::progress);
    manager.ensure(core, platform, QString(), server->platformId(platform), true);
    // Waiting for either signal lets a wrong outcome fail in the checks below rather than by
    // running out of time.
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 10'000);

    QStringList found;
    // Hidden files and subfolders are included, so a leftover would break the comparison with the
    // expected list. The iterator promises no order, hence the sort.
    QDirIterator it(server->system.path(), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(server->system.path()).relativeFilePath(it.next()));
    found.sort();
    QCOMPARE(found, installed);
    if (corrupt) {
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().at(1).value<QList<FirmwareRequirement>>().first().id,
                 u"psx-bios"_s);
        // A failed job has no ready signal, so the checks below must not run for this row.
        return;
    }
    QCOMPARE(failed.count(), 0);
    QCOMPARE(ready.first().at(1).toStringList(),
             warning.isEmpty() ? QStringList() : QStringList{warning});
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().first().toDouble(), 1.0);
    // The last ps2 file is SCPH-70012.bin, which was filled with '7', so content and name are
    // checked as a pair.
    if (platform == u"ps2"_s)
        QCOMPARE(contentOf(server->system.filePath(installed.last())), QByteArray(4096, '7'));
    else if (platform == u"gba"_s)
        QCOMPARE(contentOf(server->system.filePath(installed.first())), QByteArray(16384, 'a'));
    else
        QCOMPARE(contentOf(server->system.filePath(installed.first())),
                 QByteArray(512 * 1024, 'p'));
}

void FirmwareManagerTest::namesAnArchiveWithoutTheFirmware_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("archive"); // where the server keeps it
    QTest::addColumn<QString>("member");  // the one thing it holds
    QTest::addColumn<QString>("warning");
    QTest::newRow("another file")
        << u"vba_next"_s << u"gba"_s << u"gba/bios/gba_bios.zip"_s << u"readme.txt"_s
        << u"gba_bios.zip does not contain Game Boy Advance BIOS (gba_bios.bin)."_s;
    // The trailing slash makes the entry a folder, so the archive holds no file and is reported as
    // empty.
    QTest::newRow("only a folder") << u"armsx2"_s << u"ps2"_s << u"ps2/bios/extras.zip"_s
                                   << u"docs/"_s << u"extras.zip is empty."_s;
}

// The server keeps an archive under a firmware's place that does not hold it: the warning names
// the archive, and nothing of it is installed.
void FirmwareManagerTest::namesAnArchiveWithoutTheFirmware()
{
    QFETCH(QString, core);
    QFETCH(QString, platform);
    QFETCH(QString, archive);
    QFETCH(QString, member);
    QFETCH(QString, warning);
    const auto server = serve([&](const QString &games) {
        // The first row replaces the default archive. The second adds one beside the two ps2
        // dumps, where there is nothing to remove.
        QFile::remove(games + u'/' + archive);
        writeFile(games + u'/' + archive, RommStandIn::storedZip({{member, "notes"}}, 0));
    });
    FirmwareManager &manager = server->manager;
    QSignalSpy ready(&manager, &FirmwareManager::ready);
    QSignalSpy failed(&manager, &FirmwareManager::failed);
    manager.ensure(core, platform, QString(), server->platformId(platform), true);
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 10'000);
    // Neither archive makes the job fail: the GBA BIOS is optional for this core, and the two ps2
    // dumps still meet the requirement of the other.
    QCOMPARE(failed.count(), 0);
    const QStringList warnings = ready.first().at(1).toStringList();
    QVERIFY2(warnings.contains(warning), qPrintable(warnings.join(u" | "_s)));

    QDirIterator it(server->system.path(), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Only the default ps2 dumps may be there. The GBA row must leave no file at all, since
        // none it could install begins with "SCPH-".
        const QString name = QFileInfo(it.next()).fileName();
        QVERIFY2(name.startsWith(u"SCPH-"_s), qPrintable(name));
    }
}

void FirmwareManagerTest::cancelsARunningDownload()
{
    const auto server = serve();
    // The answer is held back for a minute, far longer than the test runs, so the download is
    // still open when it is cancelled.
    server->standIn.addFault({.pathPrefix = u"/api/firmware/"_s, .delayMs = 60'000});
    FirmwareManager &manager = server->manager;
    QSignalSpy ready(&manager, &FirmwareManager::ready);
    QSignalSpy failed(&manager, &FirmwareManager::failed);
    manager.ensure(u"swanstation"_s, u"psx"_s, u"cue"_s, server->platformId(u"psx"_s), true);
    // Waits until the download request has reached the server. A cancel before that would test a
    // job still on its way to the transfer.
    QTRY_VERIFY(!server->standIn.requests().isEmpty()
                && server->standIn.requests().last().path.startsWith(u"/api/firmware/"_s));
    QVERIFY(QFile::exists(server->system.filePath(u"scph5501.bin.part"_s)));
    // Cancelling takes effect within the call: the manager is idle and the .part file is gone
    // before the event loop runs again.
    manager.cancel();
    QVERIFY(!manager.isBusy());
    QVERIFY(!QFile::exists(server->system.filePath(u"scph5501.bin.part"_s)));
    // A cancelled job gives no answer at all, neither ready nor failed, even 300 ms later.
    QVERIFY(!ready.wait(300));
    QCOMPARE(failed.count(), 0);

    // A fresh job after the cancel runs on its own.
    server->standIn.clearFaults();
    manager.ensure(u"swanstation"_s, u"psx"_s, u"cue"_s, server->platformId(u"psx"_s), true);
    QVERIFY(ready.wait(10'000));
    QCOMPARE(failed.count(), 0);
    QVERIFY(QFile::exists(server->system.filePath(u"scph5501.bin"_s)));
}

void FirmwareManagerTest::refusesFirmwareBeyondWhatItMayHold_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("stored"); // the server's file, which it serves whole
    QTest::addColumn<bool>("zipBomb");
    QTest::addColumn<bool>("required");
    QTest::addColumn<qint64>("sent");     // bytes the server sends for a plain file
    QTest::addColumn<qint64>("declared"); // the size it lists, -1 the true one
    // Listed with the digest of what is really sent.
    QTest::newRow("more than the server declared")
        << u"swanstation"_s << u"psx"_s << u"psx/bios/scph5501.bin"_s << false << true
        << qint64(4 * 1024 * 1024) << qint64(512 * 1024);
    // A declared size of 0 stands for none, so only the general limit remains, and the server
    // sends one byte more than that.
    QTest::newRow("no size declared, more than firmware may be")
        << u"swanstation"_s << u"psx"_s << u"psx/bios/scph5501.bin"_s << false << true
        << FirmwareManager::maxFirmwareBytes() + 1 << qint64(0);
    // A zip of some KiB whose one entry unpacks to a byte more than any firmware may be.
    QTest::newRow("an entry larger than firmware")
        << u"vba_next"_s << u"gba"_s << u"gba/bios/gba_bios.zip"_s << true << false << qint64(0)
        << qint64(-1);
}

void FirmwareManagerTest::refusesFirmwareBeyondWhatItMayHold()
{
    QFETCH(QString, core);
    QFETCH(QString, platform);
    QFETCH(QString, stored);
    QFETCH(bool, zipBomb);
    QFETCH(bool, required);
    QFETCH(qint64, sent);
    QFETCH(qint64, declared);
    const auto server = serve([&](const QString &games) {
        if (!zipBomb)
            return;
        const QString member = games + u"/gba_bios.bin"_s;
        const QString archive = games + u'/' + stored;
        QFile file(member);
        // Resizing an empty file fills it with zero bytes without writing them one by one, and
        // such content packs down to very little.
        if (!file.open(QIODevice::WriteOnly)
            || !file.resize(FirmwareManager::maxFirmwareBytes() + 1))
            qFatal("could not write the entry");
        file.close();
        QFile::remove(archive);
        QProcess zip;
        zip.setWorkingDirectory(games);
        zip.start(u"zip"_s, {u"-q"_s, archive, u"gba_bios.bin"_s});
        // The unpacked entry is removed once zip has succeeded, leaving the archive alone. The
        // archive must stay within 1 MiB, so that it is the size of its entry, not its own, that
        // gets it refused.
        if (!zip.waitForFinished(60'000) || zip.exitCode() != 0 || !QFile::remove(member)
            || QFileInfo(archive).size() > 1024 * 1024)
            qFatal("zip failed");
    });
    if (!zipBomb) {
        const QByteArray bytes(sent, 'p');
        writeFile(server->games.filePath(stored), bytes);
        for (RommStandIn::Firmware &file : server->standIn.firmware()) {
            if (!file.absolutePath.endsWith(stored))
                continue;
            file.md5 = QString::fromLatin1(
                QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
            file.size = declared;
        }
    }
    FirmwareManager &manager = server->manager;
    QSignalSpy ready(&manager, &FirmwareManager::ready);
    QSignalSpy failed(&manager, &FirmwareManager::failed);
    manager.ensure(core, platform, QString(), server->platformId(platform), true);
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 20'000);

    // A refused BIOS fails the job only where the core requires it. For the optional GBA BIOS the
    // job ends in ready and the reason is given as a warning.
    QCOMPARE(failed.count(), required ? 1 : 0);
    // Nothing may be left in either case, neither a .part file nor a partly unpacked entry.
    QCOMPARE(QDir(server->system.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    if (!required) {
        const QStringList warnings = ready.first().at(1).toStringList();
        QVERIFY2(warnings.join(u' ').contains(u"more than 64 MB"_s),
                 qPrintable(warnings.join(u" | "_s)));
    }
}

void FirmwareManagerTest::failsOnlyWhenNothingArrives_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("trickles");
    // A job asks for the catalogue before it asks for files, and a silence has to be noticed in
    // both steps.
    QTest::newRow("silent file") << u"/api/firmware/"_s << false;
    QTest::newRow("silent catalogue") << u"/api/platforms"_s << false;
    // Eight parts 150 ms apart: longer in all than the 300 ms the timer allows a silence.
    QTest::newRow("slow file") << u"/api/firmware/"_s << true;
    QTest::newRow("slow catalogue") << u"/api/platforms"_s << true;
}

void FirmwareManagerTest::failsOnlyWhenNothingArrives()
{
    QFETCH(QString, path);
    QFETCH(bool, trickles);
    const auto server = serve();
    // A silent row sends nothing for a minute, so the 300 ms timer has to end the job. A slow row
    // has gaps of 150 ms, half the limit, and must be left to finish.
    server->standIn.addFault(
        {.pathPrefix = path, .delayMs = trickles ? 0 : 60'000, .trickleMs = trickles ? 150 : 0});
    FirmwareManager &manager = server->manager;
    manager.setStallTimeout(300);
    QSignalSpy ready(&manager, &FirmwareManager::ready);
    QSignalSpy failed(&manager, &FirmwareManager::failed);
    manager.ensure(u"swanstation"_s, u"psx"_s, u"cue"_s, server->platformId(u"psx"_s), true);
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 10'000);
    // These hold for both outcomes: the manager is idle again and no .part file remains.
    QVERIFY(!manager.isBusy());
    QVERIFY(!QFile::exists(server->system.filePath(u"scph5501.bin.part"_s)));
    if (trickles) {
        QCOMPARE(failed.count(), 0);
        QVERIFY(QFile::exists(server->system.filePath(u"scph5501.bin"_s)));
        return;
    }
    // A stall is reported like any other failure, with the BIOS the core still lacks.
    QCOMPARE(failed.first().at(1).value<QList<FirmwareRequirement>>().first().id, u"psx-bios"_s);
}

void FirmwareManagerTest::skipsAServerNameThatIsNoFileName()
{
    const auto server = serve();
    // A line break is allowed in a file name on Linux, so the file can be made, but the manager
    // does not accept such a name from the server.
    const QString bad = u"SCPH\n1.bin"_s;
    writeFile(server->games.filePath(u"ps2/bios/"_s + bad), QByteArray(4096, 'b'));
    // The folder is handed over again so that the file added after serve() is listed too.
    QVERIFY(server->standIn.setGamesFolder(server->games.path()));
    FirmwareManager &manager = server->manager;
    QSignalSpy ready(&manager, &FirmwareManager::ready);
    manager.ensure(u"armsx2"_s, u"ps2"_s, QString(), server->platformId(u"ps2"_s), true);
    QVERIFY(ready.wait(10'000));

    // One unusable name costs only that file: it is reported in a warning, and the other two dumps
    // are installed as usual.
    QVERIFY(ready.first().at(1).toStringList().contains(
        u"%1 has no usable file name. Not installed."_s.arg(bad)));
    QCOMPARE(QDir(server->system.filePath(u"pcsx2/bios"_s)).entryList(QDir::Files),
             (QStringList{u"SCPH-39001.bin"_s, u"SCPH-70012.bin"_s}));
}

void FirmwareManagerTest::stopsAFileThatOutgrowsItsRecord()
{
    const auto server = serve();
    // The body never ends, so the job can finish only if the manager breaks off the transfer
    // itself. The stall timer is no help, as data keeps coming.
    server->standIn.addFault({.pathPrefix = u"/api/firmware/"_s, .endless = true});
    FirmwareManager &manager = server->manager;
    QSignalSpy failed(&manager, &FirmwareManager::failed);
    manager.ensure(u"swanstation"_s, u"psx"_s, u"cue"_s, server->platformId(u"psx"_s), true);
    QVERIFY(failed.wait(10'000));
    QCOMPARE(failed.first().at(1).value<QList<FirmwareRequirement>>().first().id, u"psx-bios"_s);
    QVERIFY(!manager.isBusy());
    // The bytes received up to then are dropped, under the final name as well as under the .part
    // name.
    QVERIFY(!QFile::exists(server->system.filePath(u"scph5501.bin"_s)));
    QVERIFY(!QFile::exists(server->system.filePath(u"scph5501.bin.part"_s)));
}

QTEST_GUILESS_MAIN(FirmwareManagerTest)
#include "FirmwareManagerTest.moc"
