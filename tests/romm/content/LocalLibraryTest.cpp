/*
 * Checks the library of games found on disk without a server, made of finished cache entries and
 * of files the user put into a sideload folder. Cache entries are recognised by the record beside
 * the game and keep the server's id; sideloads get a negative id computed from their relative path
 * and a platform guessed from folder or extension. The tests write files and records by hand, set
 * the two directories and read the resulting games back. Sideload tests point the cache at a
 * folder that does not exist, so that only sideloads are listed.
 */
#include "romm/content/LocalLibrary.h"
#include "romm/content/CacheLayout.h"
#include "support/TestFiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

class LocalLibraryTest : public QObject
{
    Q_OBJECT

private slots:
    void listsOnlyCompleteCacheEntries();
    void takesOnlyACoverFileBesideTheGame_data();
    void takesOnlyACoverFileBesideTheGame();
    void sortsSideloadsIntoPlatforms_data();
    void sortsSideloadsIntoPlatforms();
    void reachesDiscTracksThroughTheirSheet();
    void keepsSideloadIdsWhileThePathStays();
};

static void writeMeta(const QString &cache, qint64 id, QJsonObject meta, bool withContent = true)
{
    const QString dir = CacheLayout::entryPathFor(cache, id);
    if (withContent)
        writeFile(dir + "/game.sfc"_L1, "game");
    // The content path is recorded even when no game file was written, which produces a record
    // whose game is missing.
    meta.insert(u"contentPath"_s, dir + "/game.sfc"_L1);
    writeFile(dir + "/.meta.json"_L1, QJsonDocument(meta).toJson(QJsonDocument::Compact));
}

void LocalLibraryTest::listsOnlyCompleteCacheEntries()
{
    const QTemporaryDir dir;
    const QString cache = dir.filePath(u"cache"_s);
    // With neither a name nor a name without extension recorded, both have to be derived from
    // "Game (USA).sfc".
    writeMeta(cache, 1,
              {{u"romId"_s, 1}, {u"complete"_s, true}, {u"fsName"_s, u"Game (USA).sfc"_s}});
    // Here the recorded name must win: cutting one extension off "Zelda.gba.zip" would give
    // "Zelda.gba".
    writeMeta(cache, 2,
              {{u"romId"_s, 2},
               {u"complete"_s, true},
               {u"name"_s, u"Zelda"_s},
               {u"fsName"_s, u"Zelda.gba.zip"_s},
               {u"fsNameNoExt"_s, u"Zelda"_s},
               {u"coverFile"_s, u"cover.png"_s}});
    // Three entries that must not be listed: 3 is incomplete, 4 has no game file and 5 does not
    // say which game it is. That leaves 1 and 2.
    writeMeta(cache, 3, {{u"romId"_s, 3}, {u"complete"_s, false}});
    writeMeta(cache, 4, {{u"romId"_s, 4}, {u"complete"_s, true}}, false);
    writeMeta(cache, 5, {{u"complete"_s, true}});

    LocalLibrary library;
    QSignalSpy changed(&library, &LocalLibrary::changed);
    library.setCacheDirectory(cache);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(library.count(), 2);
    const RommRom derived = library.romFor(1);
    QCOMPARE(derived.name, u"Game (USA)"_s);
    QCOMPARE(derived.fsNameNoExt, u"Game (USA)"_s);
    QCOMPARE(derived.fsExtension, u"sfc"_s);
    // The server's own file name without extension, which drops compound extensions.
    QCOMPARE(library.romFor(2).fsNameNoExt, u"Zelda"_s);
    QCOMPARE(library.romFor(2).coverPathSmall, QString()); // the cover file is gone
    QVERIFY(!library.contains(3) && !library.contains(4) && !library.contains(-1));
    // An unknown id yields a default record with -1 in its ids, so a caller has to test the id
    // before using the rest.
    QCOMPARE(library.romFor(3).id, -1);
    QCOMPARE(library.romFor(3).platformId, -1);
    QCOMPARE(library.platform().romCount, 2);
    QCOMPARE(library.platform().slug, u"zarvo-local"_s);

    // An empty path sends no signal, while naming the cache again afterwards sends one, which
    // takes the count from 1 to 2.
    library.setCacheDirectory(QString());
    QCOMPARE(changed.size(), 1);
    library.setCacheDirectory(cache);
    QCOMPARE(changed.size(), 2);
}

void LocalLibraryTest::takesOnlyACoverFileBesideTheGame_data()
{
    QTest::addColumn<QString>("coverFile");
    QTest::addColumn<bool>("shown");
    QTest::newRow("beside the game") << u"cover.png"_s << true;
    // The recorded cover must be a plain file name. Values that lead out of the entry, name the
    // entry itself or go through a subfolder are not shown, nor is a name that turns out to be a
    // folder.
    QTest::newRow("the folder above") << u".."_s << false;
    QTest::newRow("the entry's own folder") << u"."_s << false;
    QTest::newRow("in a subfolder") << u"art/cover.png"_s << false;
    QTest::newRow("a folder beside the game") << u"art"_s << false;
}

void LocalLibraryTest::takesOnlyACoverFileBesideTheGame()
{
    QFETCH(QString, coverFile);
    QFETCH(bool, shown);
    const QTemporaryDir dir;
    const QString cache = dir.filePath(u"cache"_s);
    const QString entry = CacheLayout::entryPathFor(cache, 1);
    // Both pictures exist in every row, so a cover that is not shown was turned down for its path
    // and not because the file is missing.
    writeFile(entry + "/cover.png"_L1, "png");
    writeFile(entry + "/art/cover.png"_L1, "png");
    writeMeta(cache, 1, {{u"romId"_s, 1}, {u"complete"_s, true}, {u"coverFile"_s, coverFile}});

    LocalLibrary library;
    library.setCacheDirectory(cache);
    QCOMPARE(library.count(), 1);
    QCOMPARE(library.romFor(1).coverPathLarge, shown ? entry + u'/' + coverFile : QString());
}

void LocalLibraryTest::sortsSideloadsIntoPlatforms_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QString>("name");
    // The top folder decides first, regardless of case and of further folders below it; the
    // extension is asked only when the folder says nothing.
    QTest::newRow("folder") << u"SNES/Game.SFC"_s << u"snes"_s << u"Super Nintendo"_s;
    QTest::newRow("deeper folder") << u"snes/hacks/Game.sfc"_s << u"snes"_s << u"Super Nintendo"_s;
    QTest::newRow("extension") << u"Game.sfc"_s << u"snes"_s << u"Super Nintendo"_s;
    // Neither "misc" nor "iso" points to a platform here, so the game falls into "unsorted"
    // instead of being dropped.
    QTest::newRow("unknown folder") << u"misc/Game.iso"_s << u"unsorted"_s << u"unsorted"_s;
    QTest::newRow("unknown folder, known extension")
        << u"Mega/Game.md"_s << u"genesis"_s << u"Mega Drive/Genesis"_s;
}

void LocalLibraryTest::sortsSideloadsIntoPlatforms()
{
    QFETCH(QString, relativePath);
    QFETCH(QString, slug);
    QFETCH(QString, name);
    const QTemporaryDir dir;
    writeFile(dir.filePath(relativePath), "game");
    LocalLibrary library;
    library.setCacheDirectory(dir.filePath(u"no cache"_s));
    library.setSideloadDirectory(dir.path());
    QCOMPARE(library.count(), 1);
    const RommRom rom = library.roms().first();
    QCOMPARE(rom.platformSlug, slug);
    QCOMPARE(rom.platformName, name);
    QCOMPARE(rom.platformId, -1);
    // The extension is kept in lower case, so "Game.SFC" gives "sfc", while the content path keeps
    // the spelling on disk.
    QCOMPARE(rom.fsExtension, QFileInfo(relativePath).suffix().toLower());
    QCOMPARE(library.contentPathFor(rom.id), dir.filePath(relativePath));
    QCOMPARE(library.platformSlugFor(rom.id), slug);
}

void LocalLibraryTest::reachesDiscTracksThroughTheirSheet()
{
    const QTemporaryDir dir;
    for (const char *file :
         {"psx/Disc/Game.cue", "psx/Disc/Game (Track 1).bin", "psx/Disc/Game (Track 2).bin",
          "md/Game.bin", ".hidden.sfc", ".stash/Game.sfc", "Game.img", "Game.txt", "b/Beta.sfc",
          "a/alpha.sfc", "c/ALPHA.sfc"})
        writeFile(dir.filePath(QString::fromUtf8(file)), "game");
    LocalLibrary library;
    library.setCacheDirectory(dir.filePath(u"no cache"_s));
    library.setSideloadDirectory(dir.path());

    QStringList names;
    for (const RommRom &rom : library.roms())
        names.append(rom.fsName);
    // Five of the eleven files are games: Game.cue, md/Game.bin, Beta.sfc, alpha.sfc and
    // ALPHA.sfc. The two tracks belong to the sheet beside them, whereas the .bin in md has no
    // sheet and stands for itself. Hidden files and folders, the .img and the .txt are left out.
    QCOMPARE(names.size(), 5);
    QVERIFY(names.contains(u"Game.cue"_s) && names.contains(u"Game.bin"_s));
    const QList<RommRom> roms = library.roms();
    // alpha and ALPHA first, lower id first, then Beta.
    QCOMPARE(roms[0].name.toLower(), u"alpha"_s);
    QCOMPARE(roms[1].name.toLower(), u"alpha"_s);
    // Names that are equal apart from case need a second key, or their order could change from one
    // scan to the next.
    QVERIFY(roms[0].id < roms[1].id);
    QCOMPARE(roms[2].name, u"Beta"_s);
}

void LocalLibraryTest::keepsSideloadIdsWhileThePathStays()
{
    // The fixed number pins the calculation itself. A changed formula would give the same file a
    // new id, and whatever is stored under the old one would no longer be found.
    QCOMPARE(LocalLibrary::sideloadIdFor(u"abc"_s), -186475638834952);
    const QTemporaryDir dir;
    writeFile(dir.filePath(u"gba/Game.gba"_s), "game");
    LocalLibrary library;
    library.setCacheDirectory(dir.filePath(u"no cache"_s));
    library.setSideloadDirectory(dir.path());
    const qint64 id = library.roms().first().id;
    // The id comes from the path relative to the sideload folder, so moving the whole folder does
    // not change it; renaming the file, as below, does.
    QCOMPARE(id, LocalLibrary::sideloadIdFor(u"gba/Game.gba"_s));
    library.rescan();
    QCOMPARE(library.roms().first().id, id);
    QVERIFY(QFile::rename(dir.filePath(u"gba/Game.gba"_s), dir.filePath(u"gba/Renamed.gba"_s)));
    library.rescan();
    QVERIFY(library.roms().first().id != id);
}

QTEST_GUILESS_MAIN(LocalLibraryTest)
#include "LocalLibraryTest.moc"
