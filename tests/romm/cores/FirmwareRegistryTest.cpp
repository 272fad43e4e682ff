/*
 * Compares what the firmware lookups return with literal expectations: which requirements a core,
 * platform and extension select, and which install path and cores a picked file belongs to. Two
 * tests are table driven: QTest runs the function ending in _data first, and the body fetches its
 * columns by name, so names and types must agree in both. The other tests ask directly for
 * candidate indexes and table totals. Nothing is kept between tests, so their order does not
 * matter.
 */
#include "romm/cores/FirmwareRegistry.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;

namespace {

// Keeps the order of the list, so a comparison also fails when the right ids come back in another
// order.
QStringList idsOf(const QList<FirmwareRequirement> &requirements)
{
    QStringList ids;
    for (const auto &requirement : requirements)
        ids.append(requirement.id);
    return ids;
}

} // namespace

class FirmwareRegistryTest : public QObject
{
    Q_OBJECT

private slots:
    void filtersByPlatformAndExtension_data();
    void filtersByPlatformAndExtension();
    void identifiesFiles_data();
    void identifiesFiles();
    void matchesDigestBeforeName();
    void describesTheTable();
};

void FirmwareRegistryTest::filtersByPlatformAndExtension_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("ids");
    const QStringList megaCd{u"megacd-bios"_s};
    QTest::newRow("mega cd disc") << u"picodrive"_s << u"genesis"_s << u"cue"_s << megaCd;
    // The extension alone decides here: the same core and platform need the BIOS for cue and
    // nothing for md.
    QTest::newRow("cartridge") << u"picodrive"_s << u"genesis"_s << u"md"_s << QStringList();
    QTest::newRow("any case") << u"picodrive"_s << u"segamd"_s << u"CHD"_s << megaCd;
    // An empty platform or extension does not filter, whereas one that is given and does not fit
    // yields an empty list, as with sms below.
    QTest::newRow("nothing known") << u"picodrive"_s << QString() << QString() << megaCd;
    QTest::newRow("other platform") << u"picodrive"_s << u"sms"_s << u"cue"_s << QStringList();
    QTest::newRow("gba") << u"mgba"_s << u"gba"_s << u"gba"_s << QStringList{u"gba-bios"_s};
    QTest::newRow("gb on mgba") << u"mgba"_s << u"gb"_s << u"gb"_s
                                << QStringList{u"gba-bios"_s, u"gb-bios"_s};
    QTest::newRow("mgba all") << u"mgba"_s << QString() << QString()
                              << QStringList{u"gba-bios"_s, u"gb-bios"_s, u"gbc-bios"_s};
    QTest::newRow("nes cartridge") << u"nestopia"_s << u"nes"_s << u"nes"_s << QStringList();
    QTest::newRow("disk system") << u"nestopia"_s << u"nes"_s << u"fds"_s
                                 << QStringList{u"fds-bios"_s};
    // With both filters empty a known core would list its requirements, so the empty result comes
    // from the capital S alone.
    QTest::newRow("names are exact") << u"Swanstation"_s << QString() << QString() << QStringList();
}

void FirmwareRegistryTest::filtersByPlatformAndExtension()
{
    QFETCH(QString, core);
    QFETCH(QString, platform);
    QFETCH(QString, extension);
    QFETCH(QStringList, ids);
    QCOMPARE(idsOf(FirmwareRegistry::requirementsFor(core, platform, extension)), ids);
}

void FirmwareRegistryTest::identifiesFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("cores");
    QTest::addColumn<bool>("required");
    QTest::addColumn<bool>("knownGood");
    // The folder and the letter case of the name are ignored, and a missing digest leaves
    // knownGood true.
    QTest::newRow("by name in any folder")
        << u"/sdcard/x/GB_BIOS.BIN"_s << QString() << u"gb_bios.bin"_s
        << QStringList{u"gambatte"_s, u"mgba"_s} << false << true;
    // The name fits nothing, so the path can come from the digest alone, which is accepted in
    // upper case.
    QTest::newRow("by digest under any name")
        << u"whatever.rom"_s << u"490F666E1AFB15B7362B406ED1CEA246"_s << u"scph5501.bin"_s
        << QStringList{u"mednafen_psx_hw"_s, u"swanstation"_s} << true << true;
    // A digest that fits no candidate does not prevent the match by name; it merely turns
    // knownGood false.
    QTest::newRow("unknown dump") << u"ps1_rom.bin"_s << u"00000000000000000000000000000000"_s
                                  << u"ps1_rom.bin"_s << QStringList{u"swanstation"_s} << true
                                  << false;
    QTest::newRow("no digest to know") << u"firmware.bin"_s << u"0123"_s << u"firmware.bin"_s
                                       << QStringList{u"melonds"_s} << false << true;
    QTest::newRow("shared disk system")
        << u"disksys.rom"_s << QString() << u"disksys.rom"_s
        << QStringList{u"fceumm"_s, u"mesen"_s, u"nestopia"_s} << true << true;
    // An empty path stands for no match, and the body then returns before it looks at the last
    // three columns.
    QTest::newRow("a folder takes no name")
        << u"SCPH-70012.bin"_s << QString() << QString() << QStringList() << false << true;
}

void FirmwareRegistryTest::identifiesFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, md5);
    QFETCH(QString, path);
    QFETCH(QStringList, cores);
    QFETCH(bool, required);
    QFETCH(bool, knownGood);
    const QList<FirmwareMatch> matches = FirmwareRegistry::identify(file, md5);
    if (path.isEmpty()) {
        QVERIFY(matches.isEmpty());
        return;
    }
    // QCOMPARE leaves the function on failure, so first() below is not reached with an empty list.
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches.first().installPath, path);
    QCOMPARE(matches.first().forCores, cores);
    QCOMPARE(matches.first().required, required);
    QCOMPARE(matches.first().knownGood, knownGood);
}

void FirmwareRegistryTest::matchesDigestBeforeName()
{
    const FirmwareRequirement psx =
        FirmwareRegistry::requirementsFor(u"swanstation"_s, {}, {}).first();
    // The name alone gives candidate 1. With the digest added the answer is 2, although the name
    // still fits 1.
    QCOMPARE(FirmwareRegistry::matchCandidate(psx, u"SCPH5501.BIN"_s, QString()), 1);
    QCOMPARE(FirmwareRegistry::matchCandidate(psx, u"scph5501.bin"_s,
                                              u"32736F17079D0B2B7024407C39BD3050"_s),
             2);
    // Valid indexes run from 0 to size() - 1. The values just outside, -1 and size(), must give
    // false instead of reading past the list.
    QVERIFY(!FirmwareRegistry::isKnownGood(psx, -1, QString()));
    QVERIFY(!FirmwareRegistry::isKnownGood(psx, int(psx.candidates.size()), QString()));
}

void FirmwareRegistryTest::describesTheTable()
{
    const QStringList cores = FirmwareRegistry::knownCores();
    // These totals change with the table: a core or requirement added there needs its new count
    // here.
    QCOMPARE(cores.size(), 14);
    QCOMPARE(cores.first(), u"armsx2"_s);
    QCOMPARE(cores.last(), u"yabasanshiro"_s);
    QCOMPARE(FirmwareRegistry::allRequirements().size(), 19);
    const auto folders = FirmwareRegistry::directoryRequirements();
    QCOMPARE(folders.size(), 1);
    QCOMPARE(folders.first().second.acceptAnyInto, u"pcsx2/bios"_s);
}

QTEST_GUILESS_MAIN(FirmwareRegistryTest)
#include "FirmwareRegistryTest.moc"
