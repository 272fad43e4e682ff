#include "romm/cores/FirmwareManager.h"
#include "romm/cores/FirmwareRegistry.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
};

void FirmwareManagerTest::findsFilesInAnyLetterCase()
{
    const QTemporaryDir system;
    FirmwareManager manager;
    manager.setSystemDirectory(system.path());
    writeFile(system.filePath(u"DC/Dc_Boot.BIN"_s), "boot");
    QDir().mkpath(system.filePath(u"scph5501.bin"_s));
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
    writeFile(system.filePath(u"GBA_BIOS.bin"_s), "not even a dump");
    QCOMPARE(manager.check(u"mgba"_s, u"gb"_s, u"gb"_s).missingOptional.size(), 1);

    QCOMPARE(manager.check(u"armsx2"_s, {}, {}).missingRequired.size(), 1);
    QDir().mkpath(system.filePath(u"pcsx2/bios/folder"_s));
    writeFile(system.filePath(u"pcsx2/bios/.hidden"_s), "x");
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
    QCOMPARE(ready.count(), 0);
    QVERIFY(ready.wait());
    QCOMPARE(ready.first(), (QVariantList{u"snes9x"_s, QStringList()}));

    // Without a client nothing is fetched; what is missing decides the answer.
    manager.ensure(u"swanstation"_s, u"psx"_s, u"cue"_s, 3, true);
    QVERIFY(failed.wait());
    QCOMPARE(failed.first().at(1).value<QList<FirmwareRequirement>>().first().id, u"psx-bios"_s);
    QCOMPARE(failed.first().at(2).toString(), QString());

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

    manager.ensure(u"swanstation"_s, u"psx"_s, u"cue"_s, 1, false);
    manager.cancel();
    QVERIFY(!manager.isBusy());
    manager.ensure(u"swanstation"_s, u"psx"_s, u"cue"_s, 1, false);
    manager.ensure(u"snes9x"_s, u"snes"_s, u"sfc"_s, 1, false);
    QVERIFY(ready.wait());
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
    QCOMPARE(manager.installFile(system.filePath(u"source.bin"_s), u"dc/dc_boot.bin"_s), QString());
    QCOMPARE(contentOf(system.filePath(u"dc/dc_boot.bin"_s)), "new");
    QCOMPARE(contentOf(system.filePath(u"source.bin"_s)), "new");

    writeFile(system.filePath(u"blocked"_s), "a file where a folder belongs");
    QCOMPARE(manager.installFile(system.filePath(u"source.bin"_s), u"blocked/x.bin"_s),
             u"Could not create %1."_s.arg(system.filePath(u"blocked"_s)));
    {
        const FullDisk full(1);
        QCOMPARE(manager.installFile(system.filePath(u"source.bin"_s), u"dc/dc_boot.bin"_s),
                 u"Could not write %1."_s.arg(system.filePath(u"dc/dc_boot.bin"_s)));
    }
    QCOMPARE(contentOf(system.filePath(u"dc/dc_boot.bin"_s)), "new");
    QVERIFY(!QFile::exists(system.filePath(u"dc/dc_boot.bin.part"_s)));
}

QTEST_GUILESS_MAIN(FirmwareManagerTest)
#include "FirmwareManagerTest.moc"
