/*
 * Runs LocalInstaller on files and archives in temporary folders and checks what lands in the
 * cores and system folders and what is reported. Most of the traffic goes through installAndWait,
 * which turns the installed and failed signals into a return value and a text. The two target
 * folders are removed before each test, while m_work around them lasts for the whole run. The
 * archive tests start zip, and one row also tar and zstd, so these tools must be found on the
 * machine.
 */
#include "romm/cores/LocalInstaller.h"
#include "romm/cores/CoreDownloader.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QLibrary>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

class LocalInstallerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void installsACoreFromALocalFile_data();
    void installsACoreFromALocalFile();
    void keepsTheOldCoreForAForeignLibrary();
    void installsBiosFilesAndUnnamedDumps();
    void refusesWhatItCannotInstall();
    void placesEveryRecognisedEntryOfAnArchive();
    void refusesAnArchiveThatUnpacksBeyondWhatItMayHold();

private:
    QStringList installAndWait(LocalInstaller &installer, const QString &path, QString *error);

    // Created once with the test object and not emptied between tests, so files under picked stay
    // until they are overwritten.
    QTemporaryDir m_work;
    QString m_cores;
    QString m_system;
};

void LocalInstallerTest::init()
{
    m_cores = m_work.filePath(u"cores"_s);
    m_system = m_work.filePath(u"system"_s);
    // The folders are removed and not made again, so a test that puts nothing there first also
    // shows that the installer creates them.
    QDir(m_cores).removeRecursively();
    QDir(m_system).removeRecursively();
}

// On success the placed paths are returned and error receives the warnings, one per line. On
// failure the list is empty and error holds the reason. A caller that expects success therefore
// reads warnings from the same parameter.
QStringList LocalInstallerTest::installAndWait(LocalInstaller &installer, const QString &path,
                                               QString *error)
{
    // Both spies must be connected before install() is called, or the early-answer check below
    // could miss a signal.
    QSignalSpy installed(&installer, &LocalInstaller::installed);
    QSignalSpy failed(&installer, &LocalInstaller::failed);
    installer.install(path);
    // The answer never comes inside the call.
    if (!installed.isEmpty() || !failed.isEmpty())
        return {u"answered too early"_s};
    // On failure QTRY_VERIFY runs a bare return, which does not compile in a function that returns
    // a list. The lambda gives it a void function to leave.
    [&] { QTRY_VERIFY(!installed.isEmpty() || !failed.isEmpty()); }();
    if (!failed.isEmpty()) {
        *error = failed.first().at(1).toString();
        return {};
    }
    *error = installed.first().at(2).toStringList().join(u'\n');
    return installed.first().at(1).toStringList();
}

void LocalInstallerTest::installsACoreFromALocalFile_data()
{
    QTest::addColumn<QString>("packing");
    QTest::newRow("bare") << u"bare"_s;
    QTest::newRow("zipped") << u"zip"_s;
    QTest::newRow("tar.zst") << u"tar.zst"_s;
}

void LocalInstallerTest::installsACoreFromALocalFile()
{
    QFETCH(QString, packing);
    const QTemporaryDir picked;
    // QFile::copy does not create folders. The extra level also puts the core one folder deep
    // inside the archives.
    QDir().mkpath(picked.filePath(u"Cores"_s));
    QVERIFY(
        QFile::copy(realCorePath(u"gambatte"_s), picked.filePath(u"Cores/gambatte_libretro.so"_s)));
    QString path = picked.filePath(u"Cores/gambatte_libretro.so"_s);
    QProcess tool;
    tool.setWorkingDirectory(picked.path());
    if (packing == u"zip"_s) {
        tool.start(u"zip"_s, {u"-q"_s, u"-r"_s, u"cores.zip"_s, u"Cores"_s});
        path = picked.filePath(u"cores.zip"_s);
    } else if (packing == u"tar.zst"_s) {
        // The pipe and the redirection need a shell, since QProcess itself interprets neither. The
        // relative names resolve against the working directory set above.
        tool.start(u"sh"_s, {u"-c"_s, u"tar -cf - Cores | zstd -q > cores.tar.zst"_s});
        path = picked.filePath(u"cores.tar.zst"_s);
    }
    // The bare row starts no process, and waiting for one that was never started would return
    // false.
    if (packing != u"bare"_s)
        QVERIFY(tool.waitForFinished() && tool.exitCode() == 0);
    // Gives the report a file to name under replaces, and makes the install overwrite something
    // instead of filling an empty place.
    writeFile(m_cores + u"/gambatte_libretro.so"_s, "an older build");

    // Declared before the installer that is given its address, so it is destroyed after it. The
    // cores folder is set here alone, so the installer has to learn it from the downloader.
    CoreDownloader downloader;
    downloader.setCoresDirectory(m_cores);
    LocalInstaller installer;
    installer.setCoreDownloader(&downloader);
    installer.setSystemDirectory(m_system);

    const QVariantMap report = installer.identify(path);
    QVERIFY(report.value(u"recognised"_s).toBool());
    QCOMPARE(report.value(u"isArchive"_s).toBool(), packing != u"bare"_s);
    const QVariantMap item = report.value(u"items"_s).toList().first().toMap();
    QCOMPARE(item.value(u"coreDisplayName"_s), u"Gambatte"_s);
    QCOMPARE(item.value(u"replaces"_s), m_cores + u"/gambatte_libretro.so"_s);

    QString warnings;
    const QStringList placed = installAndWait(installer, path, &warnings);
    QCOMPARE(placed, QStringList{m_cores + u"/gambatte_libretro.so"_s});
    QCOMPARE(contentOf(placed.first()), contentOf(realCorePath(u"gambatte"_s)));
    QVERIFY(QFile::permissions(placed.first()).testFlag(QFile::ExeOther));
    // Equal bytes do not show that the file can be loaded from its new place. resolve() loads the
    // library and looks the symbol up in it.
    QLibrary core(placed.first());
    QVERIFY2(core.resolve("retro_api_version"), qPrintable(core.errorString()));
    // The downloader fetched nothing in this test, yet it must count the locally placed core as
    // its own, and count it once.
    QVERIFY(downloader.isCoreDownloaded(u"gambatte"_s));
    QCOMPARE(downloader.downloadedCores().size(), 1);
}

void LocalInstallerTest::keepsTheOldCoreForAForeignLibrary()
{
    QByteArray foreign = contentOf(realCorePath(u"mgba"_s));
    // Changes one byte in the machine field of the ELF header: 62 becomes 183 and anything else
    // becomes 62. The result thus differs from the real core whichever value that had, and the
    // rest of the file stays valid.
    foreign[18] = char(foreign[18] == 62 ? 183 : 62);
    writeFile(m_work.filePath(u"picked/mgba_libretro.so"_s), foreign);
    writeFile(m_work.filePath(u"picked/snes9x_libretro.dll"_s), "MZ");
    writeFile(m_cores + u"/mgba_libretro.so"_s, "the working build");

    LocalInstaller installer;
    installer.setCoresDirectory(m_cores);
    installer.setSystemDirectory(m_system);
    QString error;
    QVERIFY(
        installAndWait(installer, m_work.filePath(u"picked/mgba_libretro.so"_s), &error).isEmpty());
    QCOMPARE(error, u"mgba_libretro.so is built for a different platform and was not installed."_s);
    QVERIFY(installAndWait(installer, m_work.filePath(u"picked/snes9x_libretro.dll"_s), &error)
                .isEmpty());
    QCOMPARE(error,
             u"snes9x_libretro.dll is built for a different platform and was not installed."_s);
    // A refusal must come before the old file is touched. The listing below also shows that no
    // second file was left beside it.
    QCOMPARE(contentOf(m_cores + u"/mgba_libretro.so"_s), "the working build");
    QCOMPARE(QDir(m_cores).entryList(QDir::Files), QStringList{u"mgba_libretro.so"_s});
}

void LocalInstallerTest::installsBiosFilesAndUnnamedDumps()
{
    LocalInstaller installer;
    installer.setCoresDirectory(m_cores);
    installer.setSystemDirectory(m_system);
    // The upper-case name is recognised and installed under the lower-case one. The made-up
    // content brings a warning, not a refusal.
    writeFile(m_work.filePath(u"picked/GB_BIOS.BIN"_s), QByteArray(256, 'g'));
    QString warnings;
    QCOMPARE(installAndWait(installer, m_work.filePath(u"picked/GB_BIOS.BIN"_s), &warnings),
             QStringList{m_system + u"/gb_bios.bin"_s});
    QCOMPARE(warnings, u"GB_BIOS.BIN was installed, but its checksum is not one Zarvo recognises. "
                       "If games do not start, suspect the dump."_s);
    QCOMPARE(contentOf(m_system + u"/gb_bios.bin"_s), QByteArray(256, 'g'));

    // A file nothing names, of a size a console BIOS may have.
    const QString dump = m_work.filePath(u"picked/SCPH-70012.bin"_s);
    // Tries both edges of the size window: 262'143 is too small, 262'144 and 8'388'608 are inside,
    // 8'388'609 is too large. Outside it no target folder is offered.
    for (const qint64 size : {262'143, 262'144, 8'388'608, 8'388'609}) {
        writeFile(dump, QByteArray(size, 'p'));
        const QVariantMap report = installer.identify(dump);
        const bool window = size >= 262'144 && size <= 8'388'608;
        QCOMPARE(report.value(u"mayBeUnnamedDump"_s).toBool(), window);
        QCOMPARE(report.value(u"unnamedDumpTargets"_s).toStringList(),
                 window ? QStringList{u"pcsx2/bios"_s} : QStringList());
    }
    QSignalSpy installed(&installer, &LocalInstaller::installed);
    QSignalSpy failed(&installer, &LocalInstaller::failed);
    // The target is compared with the folders that take dumps, so a path leading out of the system
    // folder is refused by name.
    installer.installAsUnnamedDump(dump, u"../../outside"_s);
    QVERIFY(failed.wait());
    QCOMPARE(failed.first().at(1).toString(),
             u"../../outside is not a folder that takes BIOS dumps."_s);
    QVERIFY(!QFile::exists(m_work.filePath(u"outside/SCPH-70012.bin"_s)));
    // Nothing names this file in the table, so it keeps its own name inside the chosen folder.
    installer.installAsUnnamedDump(dump, u"pcsx2/bios"_s);
    QVERIFY(installed.wait());
    QCOMPARE(installed.first().at(1).toStringList(),
             QStringList{m_system + u"/pcsx2/bios/SCPH-70012.bin"_s});
}

void LocalInstallerTest::refusesWhatItCannotInstall()
{
    LocalInstaller installer;
    installer.setSystemDirectory(m_system);
    QCOMPARE(installer.identify(m_work.path()).value(u"outcome"_s).toInt(),
             int(LocalInstallReport::NotAFile));

    const QString big = m_work.filePath(u"game.iso"_s);
    // The limit is 256 * 1024 * 1024 = 268'435'456 bytes and is itself allowed; one byte more
    // gives TooLarge. resize() sets the length without the test having to write the content.
    for (const qint64 size : {268'435'456ll, 268'435'457ll}) {
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
        file.close();
        const QVariantMap report = installer.identify(big);
        QCOMPARE(report.value(u"outcome"_s).toInt() == int(LocalInstallReport::TooLarge),
                 size > 268'435'456);
    }
    // The loop left the larger file behind. One byte over the limit still rounds to 256.0 at one
    // decimal.
    QVERIFY(
        installer.identify(big).value(u"reason"_s).toString().startsWith(u"This is 256.0 MB."_s));

    QSignalSpy failed(&installer, &LocalInstaller::failed);
    // The first call answers later through the event loop. The second finds it pending and fails
    // inside the call, which is why one failure is already counted before the test waits.
    installer.install(big);
    installer.install(big);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(1).toString(), u"Zarvo is already installing something."_s);
    QVERIFY(failed.wait());
    QVERIFY(failed.last().at(1).toString().startsWith(u"This is 256.0 MB."_s));
    // m_work outlives this test, so the large file would otherwise stay until the end of the run.
    QFile::remove(big);
}

void LocalInstallerTest::placesEveryRecognisedEntryOfAnArchive()
{
    const QTemporaryDir picked;
    writeFile(picked.filePath(u"bundle/scph5501.bin"_s), QByteArray(1024, 's'));
    QVERIFY(QFile::copy(realCorePath(u"nestopia"_s),
                        picked.filePath(u"bundle/nestopia_libretro.so"_s)));
    QProcess zip;
    zip.setWorkingDirectory(picked.filePath(u"bundle"_s));
    // The order given here matters: the placed paths are expected in the order of the archive's
    // entries, with the BIOS file before the core.
    zip.start(u"zip"_s, {u"-q"_s, u"../both.zip"_s, u"scph5501.bin"_s, u"nestopia_libretro.so"_s});
    QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);

    LocalInstaller installer;
    installer.setCoresDirectory(m_cores);
    installer.setSystemDirectory(m_system);
    QSignalSpy progress(&installer, &LocalInstaller::progress);
    QString warnings;
    const QStringList placed = installAndWait(installer, picked.filePath(u"both.zip"_s), &warnings);
    QCOMPARE(placed,
             (QStringList{m_system + u"/scph5501.bin"_s, m_cores + u"/nestopia_libretro.so"_s}));
    QList<double> fractions;
    for (const auto &arguments : progress)
        fractions.append(arguments.first().toDouble());
    // Progress is told once at the start and after each entry: 0/2, 1/2 and 2/2. These fractions
    // are exact in a double, so comparing them directly works.
    QCOMPARE(fractions, (QList<double>{0.0, 0.5, 1.0}));
    QCOMPARE(contentOf(m_cores + u"/nestopia_libretro.so"_s),
             contentOf(realCorePath(u"nestopia"_s)));
}

// Some hundred KiB on disk, a byte more than a file picked outright may be once unpacked.
void LocalInstallerTest::refusesAnArchiveThatUnpacksBeyondWhatItMayHold()
{
    const QTemporaryDir picked;
    QFile entry(picked.filePath(u"scph5501.bin"_s));
    // The added length reads as zeros, which zip packs very tightly. Packing still has to read it
    // through, hence the longer wait below.
    QVERIFY(entry.open(QIODevice::WriteOnly) && entry.resize(268'435'457));
    entry.close();
    QProcess zip;
    zip.setWorkingDirectory(picked.path());
    zip.start(u"zip"_s, {u"-q"_s, u"bomb.zip"_s, u"scph5501.bin"_s});
    QVERIFY(zip.waitForFinished(120'000) && zip.exitCode() == 0);
    QVERIFY(entry.remove());
    // Checks the test's own premise: the archive is far below the limit, so the refusal can only
    // be about its unpacked size.
    QVERIFY(QFileInfo(picked.filePath(u"bomb.zip"_s)).size() < 1024 * 1024);

    LocalInstaller installer;
    installer.setCoresDirectory(m_cores);
    installer.setSystemDirectory(m_system);
    QString error;
    QCOMPARE(installAndWait(installer, picked.filePath(u"bomb.zip"_s), &error), QStringList());
    QVERIFY2(error.contains(u"more than 256 MB"_s), qPrintable(error));
    QVERIFY(!QFileInfo::exists(m_system + u"/scph5501.bin"_s));
}

QTEST_GUILESS_MAIN(LocalInstallerTest)
#include "LocalInstallerTest.moc"
