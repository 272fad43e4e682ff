/*
 * Checks how CoreResolver picks a core for a platform, how it relates emulator tags to cores, and
 * what it answers about a single core. Expected values come from the resolver's built-in tables,
 * so a change to those tables shows up here. User pins live in QSettings rather than in the
 * resolver object. The tests therefore run under their own organisation name and start from an
 * emptied store, and many of them simply build a throwaway resolver for one question.
 */
#include "romm/cores/CoreResolver.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;

class CoreResolverTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::setOrganizationName(u"ZarvoTest"_s); }
    // Qt Test calls this ahead of each test function and each data row, so a pin left behind by
    // one cannot steer the next.
    void init() { QSettings().clear(); }
    void honoursOnlyPinsThatNameACore();
    void matchesEmulatorTags_data();
    void matchesEmulatorTags();
    void mapsTagsToCatalogueCores_data();
    void mapsTagsToCatalogueCores();
    void answersPerCoreQuestions();
    void listsEachPlatformOnce();
};

void CoreResolverTest::honoursOnlyPinsThatNameACore()
{
    CoreResolver resolver;
    QSignalSpy changed(&resolver, &CoreResolver::mappingsChanged);
    QCOMPARE(resolver.candidatesForPlatform(u" SNES "_s), QStringList{u"snes9x"_s});
    QVERIFY(!resolver.isPlatformSupported(u"segacd"_s));
    QCOMPARE(resolver.coreForPlatform(u"n64"_s), u"mupen64plus_next"_s);

    resolver.setOverride(u"n64"_s, u"parallel_n64"_s);
    QCOMPARE(resolver.coreForPlatform(u"n64"_s), u"parallel_n64"_s);
    // A pin must match a core name exactly. This spelling is still stored and returned by
    // overrideFor, but coreForPlatform passes over it and falls back to the default core.
    resolver.setOverride(u"n64"_s, u"Parallel_N64"_s);
    QCOMPARE(resolver.coreForPlatform(u"n64"_s), u"mupen64plus_next"_s);
    QCOMPARE(resolver.overrideFor(u"n64"_s), u"Parallel_N64"_s);

    resolver.setOverride(u" NES "_s, u"mesen"_s);
    // The slug is trimmed and lowercased before it becomes the settings key, so " NES " is stored
    // under "nes".
    QCOMPARE(QSettings().value(u"RomM/CoreMap/nes"_s).toString(), u"mesen"_s);
    // Another instance sees the pin at once.
    QCOMPARE(CoreResolver().coreForPlatform(u"nes"_s), u"mesen"_s);
    // A pin can also give a core to a platform that has none by default, as segacd had none above.
    resolver.setOverride(u"segacd"_s, u"picodrive"_s);
    QCOMPARE(resolver.coreForPlatform(u"segacd"_s), u"picodrive"_s);
    resolver.clearOverride(u"nes"_s);
    QCOMPARE(resolver.coreForPlatform(u"nes"_s), u"nestopia"_s);
    // Four calls to setOverride and one to clearOverride make five signals; the pin that is not
    // honoured counts too.
    QCOMPARE(changed.count(), 5);
}

void CoreResolverTest::matchesEmulatorTags_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("core");
    QTest::addColumn<bool>("matches");
    QTest::newRow("alias") << u"bsnes"_s << u"snes9x"_s << true;
    QTest::newRow("blank and case") << u"Snes9x "_s << u"snes9x"_s << true;
    QTest::newRow("game boy group") << u"mgba"_s << u"gambatte"_s << true;
    QTest::newRow("ps2") << u"pcsx2"_s << u"armsx2"_s << true;
    // One name being the beginning of another is not enough for a match.
    QTest::newRow("other group") << u"mesen"_s << u"mesen-s"_s << false;
    QTest::newRow("file stem") << u"snes9x_libretro"_s << u"snes9x"_s << false;
    // Two empty strings are equal, yet they must not count as a match.
    QTest::newRow("empty") << QString() << QString() << false;
}

void CoreResolverTest::matchesEmulatorTags()
{
    QFETCH(QString, tag);
    QFETCH(QString, core);
    QFETCH(bool, matches);
    QCOMPARE(CoreResolver().emulatorTagMatchesCore(tag, core), matches);
}

void CoreResolverTest::mapsTagsToCatalogueCores_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("core");
    QTest::newRow("alias") << u"bsnes"_s << u"snes9x"_s;
    QTest::newRow("capitals") << u"DuckStation"_s << u"swanstation"_s;
    QTest::newRow("play") << u"play"_s << u"armsx2"_s;
    QTest::newRow("a row") << u"mupen64plus_next_gles3"_s << u"mupen64plus_next_gles3"_s;
    // A tag that maps to nothing comes back untouched, with its leading blank and capitals kept.
    QTest::newRow("unknown") << u" Odd Tag"_s << u" Odd Tag"_s;
}

void CoreResolverTest::mapsTagsToCatalogueCores()
{
    QFETCH(QString, tag);
    QFETCH(QString, core);
    QCOMPARE(CoreResolver().coreForEmulatorTag(tag), core);
}

void CoreResolverTest::answersPerCoreQuestions()
{
    const CoreResolver resolver;
    QCOMPARE(resolver.saveBundleGlobs(u"Dolphin "_s).size(), 3);
    QVERIFY(resolver.saveBundleGlobs(u"snes9x"_s).isEmpty());
    // This lookup ignores case but not blanks, while saveBundleGlobs accepts the trailing blank in
    // "Dolphin ".
    QVERIFY(resolver.supportsSramSync(u"SNES9X"_s));
    QVERIFY(!resolver.supportsSramSync(u" snes9x"_s));
    QVERIFY(!resolver.supportsSramSync(u"dolphin"_s));
    QCOMPARE(resolver.extensionsForCore(u"gambatte"_s), (QStringList{u"gb"_s, u"gbc"_s, u"dmg"_s}));
    QVERIFY(resolver.extensionsForCore(QString()).isEmpty());
}

void CoreResolverTest::listsEachPlatformOnce()
{
    CoreResolver resolver;
    resolver.setOverride(u"n64"_s, u"nothing"_s);
    const QVariantList mappings = resolver.mappings();
    QCOMPARE(mappings.size(), 17);
    QCOMPARE(mappings.first().toMap().value(u"slug"_s), u"snes"_s);
    QCOMPARE(mappings.first().toMap().value(u"displayName"_s), u"Super Nintendo"_s);
    for (const QVariant &entry : mappings) {
        const QVariantMap map = entry.toMap();
        QVERIFY(!QStringList({u"ps"_s, u"playstation-2"_s, u"segamd"_s})
                     .contains(map.value(u"slug"_s)));
        // The pin names no core, so the row reports it as overridden while the selected core
        // remains the default one.
        if (map.value(u"slug"_s) == u"n64"_s) {
            QVERIFY(map.value(u"isOverridden"_s).toBool());
            QCOMPARE(map.value(u"selectedCore"_s), u"mupen64plus_next"_s);
        }
    }
}

QTEST_GUILESS_MAIN(CoreResolverTest)
#include "CoreResolverTest.moc"
