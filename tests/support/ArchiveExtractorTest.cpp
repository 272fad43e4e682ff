/*
 * Checks unpacking, listing and choosing from zip, tar.xz, tar.zst and plain tar archives.
 * Archives come from three sources: the real command line tools, libzip for names those tools
 * would not write, and tar blocks put together byte by byte. Each is unpacked into a temporary
 * folder, and the test then compares the files on disk, the reported names, the error text and the
 * failure kind. initTestCase builds one source tree and its expected content first; the tests of
 * real tools and of damaged archives share it, while the others make their own input.
 */
#include "support/ArchiveExtractor.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Goes through sh, so commands may use pipes and redirections; the status of a pipeline is that of
// its last command. QVERIFY2 returns only from this helper: the test is marked as failed, but its
// next line still runs.
void run(const QString &workingDir, const QString &command)
{
    QProcess process;
    process.setWorkingDirectory(workingDir);
    process.start(u"sh"_s, {u"-c"_s, command});
    QVERIFY2(
        process.waitForFinished(120'000) && process.exitCode() == 0,
        qPrintable(command + u": "_s + QString::fromLocal8Bit(process.readAllStandardError())));
}

/// Every file below `root` with its bytes, keyed by its path from `root`.
QMap<QString, QByteArray> treeOf(const QString &root)
{
    QMap<QString, QByteArray> tree;
    // Hidden files are included, so a stray dot file shows up as a difference. Folders are not
    // listed, so an empty one goes unseen.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Paths from the root make trees in different folders comparable, and QMap keeps them
        // sorted, so keys() can be checked against a fixed list.
        tree.insert(QDir(root).relativeFilePath(path), contentOf(path));
    }
    return tree;
}

/// A zip with exactly these entry names, which the zip tool would refuse or rewrite.
void writeZip(const QString &path, const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    int code = 0;
    // ZIP_TRUNCATE drops whatever an existing file at that path held, so the archive has just the
    // entries given.
    zip_t *archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    QVERIFY(archive);
    for (const auto &[name, bytes] : entries) {
        // libzip copies nothing until zip_close, so the bytes must live until then.
        zip_source_t *source = zip_source_buffer(archive, bytes.constData(), bytes.size(), 0);
        // The flag marks the name as UTF-8, so libzip does not have to guess its encoding.
        QVERIFY(zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8) >= 0);
    }
    // libzip writes the file only now, so a full disk or an unreadable source shows up here and
    // not when an entry is added.
    QCOMPARE(zip_close(archive), 0);
}

// Builds one 512-byte ustar header: name at 0, size at 124 as eleven octal digits, type at 156,
// magic at 257. A size of 1000 becomes 00000001750. `sizeField` puts raw bytes in place of those
// digits. The checksum stays zero, so the header suits only a reader that does not check it, and
// the name must fit its 100 bytes or it runs into the next fields.
QByteArray tarHeader(const QByteArray &name, qint64 size, char type = '0',
                     const QByteArray &sizeField = {})
{
    QByteArray header(512, '\0');
    header.replace(0, name.size(), name);
    const QByteArray octal =
        sizeField.isEmpty() ? QByteArray::number(size, 8).rightJustified(11, '0') : sizeField;
    header.replace(124, octal.size(), octal);
    header[156] = type;
    // The length is given because the magic includes its closing NUL, which a plain literal would
    // lose.
    header.replace(257, 6, QByteArray("ustar\0", 6));
    return header;
}

QByteArray tarEntry(const QByteArray &name, const QByteArray &bytes, char type = '0')
{
    QByteArray padded = bytes;
    // Data in a tar fills whole blocks: 1 byte gets 511 zeros, 3000 bytes get 72. The outer
    // remainder keeps empty data, or data of exactly 512 bytes, from gaining a block of padding
    // that the reader would take for a header.
    padded.append(QByteArray((512 - bytes.size() % 512) % 512, '\0'));
    return tarHeader(name, bytes.size(), type) + padded;
}

// Puts the stream into a real file and hands that over with its position at the end, so
// readTarInto has to go back to the first byte by itself. If the file cannot be written, a default
// result comes back.
ArchiveExtractor::ExtractResult readTar(const QByteArray &stream, const QString &dest)
{
    QTemporaryFile file;
    if (!file.open() || file.write(stream) != stream.size())
        return {};
    return ArchiveExtractor::readTarInto(file, dest);
}

} // namespace

// Qt Test calls initTestCase before the other slots, so the members below are filled by the time a
// test reads them. The order of the remaining tests does not matter.
class ArchiveExtractorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unpacksWhatRealToolsMake_data();
    void unpacksWhatRealToolsMake();
    void refusesEntriesThatEscape_data();
    void refusesEntriesThatEscape();
    void reportsDamagedArchives_data();
    void reportsDamagedArchives();
    void reportsZipProgressAndCancels();
    void tellsAFullDiskFromOtherFailures();
    void readsTarHeadersAsWritten();
    void extractsOneCoreLibrary();
    void keepsTheTimesOfZipEntries();
    void listsEntriesWithinALimit();
    void unpacksNoMoreThanItMayHold_data();
    void unpacksNoMoreThanItMayHold();
    void picksTheLaunchFile_data();
    void picksTheLaunchFile();

private:
    // Lives as long as the test object, and the archives made from the source tree are put here,
    // beside that tree.
    QTemporaryDir m_work;
    QString m_source;
    // What unpacking the source tree must give back, by path from its root.
    QMap<QString, QByteArray> m_tree;
};

void ArchiveExtractorTest::initTestCase()
{
    m_source = m_work.filePath(u"source"_s);
    // The 17 odd bytes keep the size off a multiple of 512, so the tar entry needs padding.
    QByteArray noise(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run. Random data hardly compresses, so the
    // archives stay megabytes long and a cut or a flipped byte falls inside real data. The range
    // is counted in 32-bit words and leaves out the last byte, which does no harm as the expected
    // tree is read back from disk.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    writeFile(m_source + u"/noise.bin"_s, noise);
    writeFile(m_source + u"/empty"_s, "");
    // Accents, a long dash and spaces test how names are decoded, and the Japanese text tests that
    // content passes through as bytes.
    writeFile(m_source + u"/Spiele/Pokémon – Kristall.gbc"_s, "ガンマ");
    writeFile(m_source + u"/a/b/c/deep.txt"_s, QByteArray(100'000, 'd'));
    // macOS keeps a folder's icon in a file named "Icon\r", and archives made there carry it.
    writeFile(m_source + u"/Mac/Icon\r"_s, "");
    // Read back from disk with the same helper used on the results, so both sides are seen in the
    // same way.
    m_tree = treeOf(m_source);
}

// Each command runs inside the source folder and writes one level up; an archive made inside that
// folder could end up containing itself.
void ArchiveExtractorTest::unpacksWhatRealToolsMake_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("archive");
    QTest::newRow("zip") << u"zip -q -r ../out.zip ."_s << u"out.zip"_s;
    // Stored entries take the path without decompression.
    QTest::newRow("zip stored") << u"zip -q -0 -r ../out.zip ."_s << u"out.zip"_s;
    QTest::newRow("tar.xz -9") << u"tar -cf - . | xz -9 > ../out.tar.xz"_s << u"out.tar.xz"_s;
    // Both xz and zstd allow compressed pieces to be joined end to end. The tar is cut after byte
    // 1,000,000, in the middle of an entry, so a decoder that stops at the end of the first piece
    // loses most of the data.
    QTest::newRow("tar.xz in two streams")
        << u"tar -cf ../t.tar . && head -c 1000000 ../t.tar | xz > ../out.tar.xz"
           " && tail -c +1000001 ../t.tar | xz >> ../out.tar.xz"_s
        << u"out.tar.xz"_s;
    QTest::newRow("tar.zst") << u"tar -cf - . | zstd -q -19 > ../out.tar.zst"_s << u"out.tar.zst"_s;
    QTest::newRow("tar.zst in two frames")
        << u"tar -cf ../t.tar . && head -c 1000000 ../t.tar | zstd -q > ../out.tar.zst"
           " && tail -c +1000001 ../t.tar | zstd -q >> ../out.tar.zst"_s
        << u"out.tar.zst"_s;
}

void ArchiveExtractorTest::unpacksWhatRealToolsMake()
{
    QFETCH(QString, command);
    QFETCH(QString, archive);
    const QString path = m_work.filePath(archive);
    // Both zip rows use out.zip, and the zip tool adds to an archive that exists instead of
    // starting anew.
    QFile::remove(path);
    run(m_source, command);

    const QTemporaryDir dest;
    ArchiveExtractor::ExtractResult result;
    if (archive.endsWith(u".zip"_s))
        result = ArchiveExtractor::extractAll(path, dest.path());
    else if (archive.endsWith(u".xz"_s))
        result = ArchiveExtractor::extractTarXz(path, dest.path());
    else
        result = ArchiveExtractor::extractTarZst(path, dest.path());

    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(treeOf(dest.path()), m_tree);
    // Only files are reported; the folders that the tools also store must not be counted.
    QCOMPARE(result.files.size(), m_tree.size());
    // tar run on "." stores names such as ./noise.bin, and the result keeps them as stored, so
    // they are cleaned before the lookup.
    for (const QString &file : result.files)
        QVERIFY(m_tree.contains(QDir::cleanPath(file)));
}

void ArchiveExtractorTest::refusesEntriesThatEscape_data()
{
    // The rules shown by the rows: no empty or absolute path, no segment that is exactly "..", and
    // no colon as second character. A backslash counts as a separator, as it does on Windows.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("safe");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("plain") << u"a"_s << true;
    QTest::newRow("dot segment") << u"a/./b"_s << true;
    QTest::newRow("double slash") << u"a//b"_s << true;
    // Two dots are refused only as a whole segment, so names that merely contain them pass.
    QTest::newRow("dots inside a name") << u"a..b/c"_s << true;
    QTest::newRow("colon first") << u":ab"_s << true;
    QTest::newRow("absolute") << u"/etc/x"_s << false;
    QTest::newRow("backslash first") << u"\\x"_s << false;
    QTest::newRow("parent") << u".."_s << false;
    QTest::newRow("parent first") << u"../x"_s << false;
    QTest::newRow("nested parent") << u"a/../b"_s << false;
    QTest::newRow("parent last") << u"a/b/.."_s << false;
    QTest::newRow("backslash parent") << u"a\\..\\b"_s << false;
    QTest::newRow("drive") << u"D:\\x"_s << false;
    // Without any separator this still names a place on drive d, so the colon alone is enough to
    // refuse it.
    QTest::newRow("drive relative") << u"d:x"_s << false;
    QTest::newRow("colon second") << u"x:"_s << false;
    // Stored names are not URLs: "%2e%2e" is the name of a folder, not a way out.
    QTest::newRow("encoded parent") << u"a/%2e%2e/b"_s << true;
    QTest::newRow("encoded absolute") << u"%2Fetc"_s << true;
    // A line break is unusual but legal in a file name; the "Icon\r" file of the source tree
    // depends on such names passing.
    QTest::newRow("control character") << u"a\nb"_s << true;
}

void ArchiveExtractorTest::refusesEntriesThatEscape()
{
    QFETCH(QString, entry);
    QFETCH(bool, safe);
    QCOMPARE(ArchiveExtractor::isSafeArchivePath(entry), safe);
    // Only the path check applies to an empty name; no archive is built with one.
    if (entry.isEmpty())
        return;

    // The same name as the third zip entry and as the third tar entry, under a nested folder.
    const QTemporaryDir folder;
    // Two levels down, so an entry that climbs out with ".." still lands inside the temporary
    // folder, where the listings at the end would show it.
    const QString dest = folder.filePath(u"x/y/dest"_s);
    const QString zip = folder.filePath(u"hostile.zip"_s);
    // The doubtful entry comes last, so the two before it show how far each reader got.
    writeZip(zip, {{"one", "1"}, {"two", "2"}, {entry.toUtf8(), "evil"}});
    const auto zipResult = ArchiveExtractor::extractAll(zip, dest);
    const QByteArray tar =
        tarEntry("one", "1") + tarEntry("two", "2") + tarEntry(entry.toUtf8(), "evil");
    const auto tarResult = readTar(tar, dest + u"-tar"_s);

    // The files ahead of the doubtful one are written in every row, also when the archive is
    // refused in the end.
    QCOMPARE(contentOf(dest + u"/two"_s), "2");
    QCOMPARE(contentOf(dest + u"-tar/two"_s), "2");
    if (safe) {
        QVERIFY2(zipResult.ok && tarResult.ok, qPrintable(zipResult.error + tarResult.error));
        // A name is reported as stored, so a/./b is not shortened.
        QCOMPARE(zipResult.files.last(), entry);
        QCOMPARE(contentOf(dest + u'/' + entry), "evil");
        return;
    }
    // The two readers report a refusal differently: the zip result names no files, though "two" is
    // on disk, while the tar result lists what it wrote before stopping.
    QVERIFY(!zipResult.ok && zipResult.files.isEmpty());
    QCOMPARE(zipResult.error, u"Archive contains an unsafe path: "_s + entry);
    QVERIFY(!tarResult.ok);
    QCOMPARE(tarResult.error, u"archive entry escapes the destination: "_s + entry);
    QCOMPARE(tarResult.files, (QStringList{u"one"_s, u"two"_s}));
    // Nothing may appear beside the archive or, in the check that follows, beside the two
    // destinations.
    const QStringList outside =
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QCOMPARE(outside, (QStringList{u"hostile.zip"_s, u"x"_s}));
    QCOMPARE(QDir(folder.filePath(u"x/y"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{u"dest"_s, u"dest-tar"_s}));
}

void ArchiveExtractorTest::reportsDamagedArchives_data()
{
    QTest::addColumn<QString>("damage");
    // Where a message names the archive, %1 stands for its path, which is known only once the test
    // has its folder.
    QTest::addColumn<QString>("error");
    QTest::newRow("zip cut") << u"zip cut"_s << u"%1 is not a readable zip archive"_s;
    QTest::newRow("zip bad crc") << u"zip crc"_s << u"Failed to extract: noise.bin"_s;
    QTest::newRow("zip missing") << u"zip missing"_s
                                 << u"Could not read the archive %1 (exists: no, size: 0 bytes): "
                                    "No such file or directory"_s;
    QTest::newRow("zstd frame cut") << u"zst cut"_s << u"the archive is truncated"_s;
    QTest::newRow("zstd garbage") << u"zst garbage"_s
                                  << u"could not decompress %1: Unsupported frame parameter"_s;
    QTest::newRow("xz cut") << u"xz cut"_s << u"could not decompress %1 (xz error 8)"_s;
    QTest::newRow("xz corrupt") << u"xz corrupt"_s << u"could not decompress %1 (xz error 7)"_s;
    QTest::newRow("not xz") << u"not xz"_s << u"%1 is not an xz archive"_s;
    QTest::newRow("tar header cut") << u"tar header"_s << u"the archive is truncated"_s;
    QTest::newRow("tar data cut") << u"tar data"_s << u"the archive is truncated"_s;
}

void ArchiveExtractorTest::reportsDamagedArchives()
{
    QFETCH(QString, damage);
    QFETCH(QString, error);
    const QTemporaryDir folder;
    const QString dest = folder.filePath(u"dest"_s);
    // The first word of the damage picks both the file extension and the reader. "not xz"
    // therefore gives the kind "not", which goes to the xz reader as well.
    const QString kind = damage.section(u' ', 0, 0);
    const QString path = folder.filePath(u"archive."_s + kind);

    if (kind == u"zip"_s) {
        if (damage != u"zip missing"_s)
            run(m_source, u"zip -q -0 -r %1 noise.bin"_s.arg(path));
        // For the missing zip there is nothing to read, and the check for empty bytes below keeps
        // the file from being created. A zip has its directory at the end, so losing the second
        // half makes it unreadable. The flipped byte in the middle lies in stored data, where only
        // the entry's checksum can reveal it.
        QByteArray bytes = contentOf(path);
        if (damage == u"zip cut"_s)
            bytes.chop(bytes.size() / 2);
        else if (damage == u"zip crc"_s)
            bytes[bytes.size() / 2] = char(~bytes[bytes.size() / 2]);
        if (!bytes.isEmpty())
            writeFile(path, bytes);
    } else if (kind == u"tar"_s) {
        const QByteArray tar = tarEntry("first", "1") + tarEntry("second", QByteArray(3000, 's'));
        // The first entry takes 512 bytes of header and 512 of data. 300 bytes more end inside the
        // second header, while a full header and 1000 bytes more end inside its 3000 bytes of
        // data.
        const int cut = damage == u"tar header"_s ? 512 + 512 + 300 : 512 + 512 + 512 + 1000;
        writeFile(path, tar.left(cut));
    } else {
        const QString tool = kind == u"xz"_s ? u"xz"_s : u"zstd -q"_s;
        run(m_source, u"tar -cf - . | %1 > %2"_s.arg(tool, path));
        QByteArray bytes = contentOf(path);
        // Dropping the last third leaves a valid beginning, so the reader notices only when the
        // input runs out.
        if (damage.endsWith(u"cut"_s))
            bytes.chop(bytes.size() / 3);
        else if (damage == u"xz corrupt"_s)
            bytes[bytes.size() / 2] = char(~bytes[bytes.size() / 2]);
        else if (damage == u"zst garbage"_s)
            bytes = QByteArray("\x28\xB5\x2F\xFD", 4) + QByteArray(64, '\xff');
        else if (damage == u"not xz"_s)
            bytes = "plain text";
        writeFile(path, bytes);
    }

    ArchiveExtractor::ExtractResult result;
    if (kind == u"zip"_s) {
        result = ArchiveExtractor::extractAll(path, dest);
    } else if (kind == u"xz"_s || kind == u"not"_s) {
        result = ArchiveExtractor::extractTarXz(path, dest);
    } else if (kind == u"zst"_s) {
        result = ArchiveExtractor::extractTarZst(path, dest);
    } else {
        QFile tar(path);
        QVERIFY(tar.open(QIODevice::ReadOnly));
        result = ArchiveExtractor::readTarInto(tar, dest);
        // The first entry was complete before the cut and stays in the list; the second must not
        // be named.
        QCOMPARE(result.files, QStringList{u"first"_s});
    }
    QVERIFY(!result.ok);
    // The path is filled in only where the text has a place for it, as QString::arg warns when
    // there is none.
    QCOMPARE(result.error, error.contains(u"%1"_s) ? error.arg(path) : error);
    // Damage must not pass for a full disk or an archive that is too large, each of which has a
    // kind of its own.
    QCOMPARE(result.kind, FailureKind::Other);
    // Nothing half-written stays behind under any name.
    for (const auto &[name, bytes] : treeOf(dest).asKeyValueRange())
        QVERIFY2(m_tree.value(name) == bytes || name == u"first"_s, qPrintable(name));
}

void ArchiveExtractorTest::tellsAFullDiskFromOtherFailures()
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(u"game.zip"_s);
    // 200,000 equal bytes deflate to far less than the 50,000 allowed below, so the limit is met
    // only while unpacking.
    writeZip(path, {{"game.bin", QByteArray(200'000, 'g')}});
    ArchiveExtractor::ExtractResult result;
    {
        // Room for the archive, which compresses well, and not for what it holds.
        const FullDisk full(50'000);
        result = ArchiveExtractor::extractAll(path, folder.filePath(u"dest"_s));
    }
    QVERIFY(!result.ok);
    QCOMPARE(result.kind, FailureKind::DiskFull);
    // The part that did fit is removed again, so a later look at the folder cannot take it for a
    // finished game.
    QVERIFY(!QFileInfo::exists(folder.filePath(u"dest/game.bin"_s)));
}

void ArchiveExtractorTest::reportsZipProgressAndCancels()
{
    const QTemporaryDir folder;
    const QString folderLast = folder.filePath(u"last.zip"_s);
    const QString folderFirst = folder.filePath(u"first.zip"_s);
    // The same five entries twice, with the folder last and then first, because its place decides
    // which percentages are seen.
    writeZip(folderLast, {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"dir/", ""}});
    writeZip(folderFirst, {{"dir/", ""}, {"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}});

    QList<int> seen;
    const auto record = [&seen](int percent) {
        seen.append(percent);
        return true;
    };
    QVERIFY(ArchiveExtractor::extractAll(folderLast, folder.filePath(u"a"_s), record).ok);
    // Progress is the entry's place among all five, and a folder counts in the total without being
    // reported. With the folder last the files end at 20, 40, 60 and 80, so 100 never comes; with
    // it first they start at 40 and reach 100.
    QCOMPARE(seen, (QList<int>{20, 40, 60, 80}));
    seen.clear();
    QVERIFY(ArchiveExtractor::extractAll(folderFirst, folder.filePath(u"b"_s), record).ok);
    QCOMPARE(seen, (QList<int>{40, 60, 80, 100}));

    // Returning false cancels: 20 passes, 40 does not, so the run stops at the second file, and
    // the result names none, not even the one already done.
    const auto result = ArchiveExtractor::extractAll(folderLast, folder.filePath(u"c"_s),
                                                     [](int percent) { return percent < 40; });
    QVERIFY(!result.ok && result.files.isEmpty());
    QCOMPARE(result.error, u"Extraction cancelled"_s);

    // Only the end record: the zip tool's way of writing nothing at all.
    writeFile(folderLast, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    // The quick look at the bytes does not take this for a zip, yet extractAll opens it and calls
    // it empty, not unreadable.
    QVERIFY(!ArchiveExtractor::looksLikeZip(contentOf(folderLast)));
    QCOMPARE(ArchiveExtractor::extractAll(folderLast, folder.filePath(u"d"_s)).error,
             u"Archive is empty"_s);
}

void ArchiveExtractorTest::readsTarHeadersAsWritten()
{
    const QTemporaryDir folder;
    QByteArray tar;
    // The size field comes with blanks on both sides. The literal turns into a QByteArray that
    // ends at its first NUL, so seven bytes are written and the rest of the field stays zero.
    tar += tarHeader("padded-blanks", 0, '0', "  1750 \0   ");
    // Octal 1750 is 1000, and 24 zeros fill the second block up to 1024.
    tar += QByteArray(1000, 'b') + QByteArray(24, '\0');
    // Here the length is given, so the leading NULs are kept. The second is written \000 because
    // an octal escape takes up to three digits and would otherwise swallow the 1 of the number.
    tar += tarHeader("padded-nuls", 0, '0', QByteArray("\0\0001750\0\0\0\0\0", 11));
    tar += QByteArray(1000, 'n') + QByteArray(24, '\0');
    // A folder, a link and an extended header follow. None may be reported as a file, and the data
    // of the extended header has to be skipped in full, or the next header would be read from the
    // wrong place. The path it holds is not applied.
    tar += tarEntry("folder/", "", '5');
    tar += tarEntry("link", "", '2');
    tar += tarEntry("PaxHeader", "30 path=should/not/appear\n", 'x');
    QByteArray prefixed = tarEntry("leaf.txt", "leaf");
    // The ustar prefix field starts at 345 and is joined to the name with a slash: in/dir and
    // leaf.txt give in/dir/leaf.txt.
    prefixed.replace(345, 6, "in/dir");
    tar += prefixed;
    // No closing zero blocks: the stream ends on a header boundary.

    const auto result = readTar(tar, folder.path());
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.files,
             (QStringList{u"padded-blanks"_s, u"padded-nuls"_s, u"in/dir/leaf.txt"_s}));
    QCOMPARE(contentOf(folder.filePath(u"padded-blanks"_s)), QByteArray(1000, 'b'));
    QCOMPARE(contentOf(folder.filePath(u"padded-nuls"_s)), QByteArray(1000, 'n'));
    QCOMPARE(treeOf(folder.path()).keys(),
             (QStringList{u"in/dir/leaf.txt"_s, u"padded-blanks"_s, u"padded-nuls"_s}));
}

void ArchiveExtractorTest::extractsOneCoreLibrary()
{
    const QTemporaryDir folder;
    const QString zip = folder.filePath(u"core.zip"_s);
    // The suffix matches without regard to case and the first match wins, so the readme is passed
    // over and b_libretro.so is never reached. The literal is split after \x7f because the E would
    // otherwise be read as another hex digit.
    writeZip(zip, {{"readme.txt", "r"},
                   {"Foo_LIBRETRO.SO", "\x7f"
                                       "ELF"},
                   {"b_libretro.so", "b"}});
    // The caller names the target file, whatever the entry is called, and the cores folder does
    // not exist yet.
    const QString dest = folder.filePath(u"cores/foo_libretro.so"_s);
    const auto result = ArchiveExtractor::extractFirstMatching(zip, u"_libretro.so"_s, dest);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.files, QStringList{u"Foo_LIBRETRO.SO"_s});
    QCOMPARE(contentOf(dest), "\x7f"
                              "ELF");
    const auto permissions = QFile::permissions(dest);
    // The library is made executable for owner, group and others.
    QVERIFY(permissions.testFlags(QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));

    // The message repeats the suffix asked for; without a match no file is named.
    const auto none = ArchiveExtractor::extractFirstMatching(zip, u".dll"_s, dest);
    QCOMPARE(none.error, u"No entry ending in '.dll' found in archive"_s);
}

void ArchiveExtractorTest::keepsTheTimesOfZipEntries()
{
    // Even seconds: a zip keeps times to two seconds.
    const QDateTime older = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    const QDateTime newer = QDateTime::fromSecsSinceEpoch(1'700'000'002);
    const QTemporaryDir folder;
    const QString source = folder.filePath(u"source"_s);
    writeFile(source + u"/card.ps2"_s, "card");
    writeFile(source + u"/sub/core_libretro.so"_s, "core");
    // The times lie years apart, so one entry given the time of the other, or of the unpacking, is
    // noticed. They are set before zip runs, which stores what it finds.
    for (const auto &[name, time] :
         {std::pair{u"/card.ps2"_s, older}, std::pair{u"/sub/core_libretro.so"_s, newer}}) {
        QFile file(source + name);
        QVERIFY(file.open(QIODevice::ReadWrite)
                && file.setFileTime(time, QFileDevice::FileModificationTime));
    }
    run(source, u"zip -q -r ../saves.zip ."_s);
    const QString zip = folder.filePath(u"saves.zip"_s);

    const QString dest = folder.filePath(u"dest"_s);
    const auto all = ArchiveExtractor::extractAll(zip, dest);
    QVERIFY2(all.ok, qPrintable(all.error));
    QCOMPARE(QFileInfo(dest + u"/card.ps2"_s).lastModified(), older);
    QCOMPARE(QFileInfo(dest + u"/sub/core_libretro.so"_s).lastModified(), newer);

    const QString core = folder.filePath(u"cores/core_libretro.so"_s);
    // Taking out a single entry goes through another method, which has to restore the time as
    // well.
    const auto one = ArchiveExtractor::extractFirstMatching(zip, u"_libretro.so"_s, core);
    QVERIFY2(one.ok, qPrintable(one.error));
    QCOMPARE(QFileInfo(core).lastModified(), newer);
}

void ArchiveExtractorTest::listsEntriesWithinALimit()
{
    const QTemporaryDir folder;
    const QString zst = folder.filePath(u"list.tar.zst"_s);
    const QString tarPath = folder.filePath(u"list.tar"_s);
    // Two files to be listed, with an escaping name and a folder between them that the tar listing
    // leaves out without failing.
    writeFile(tarPath, tarEntry("a", "1") + tarEntry("../x", "2") + tarEntry("dir/", "", '5')
                           + tarEntry("b/c", "3"));
    run(folder.path(), u"zstd -q list.tar -o list.tar.zst"_s);

    // The limit applies to the size of the compressed file: its exact size passes, one byte less
    // is refused, and 0 means no limit.
    const qint64 size = QFileInfo(zst).size();
    auto result = ArchiveExtractor::listEntries(zst, size);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.files, (QStringList{u"a"_s, u"b/c"_s}));
    // Just list.tar and list.tar.zst: looking inside leaves no unpacked file in the folder.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
    QVERIFY(ArchiveExtractor::listEntries(zst, 0).ok);
    QCOMPARE(ArchiveExtractor::listEntries(zst, size - 1).error,
             u"%1 is too large to look inside"_s.arg(zst));

    const QString zip = folder.filePath(u"list.zip"_s);
    writeZip(zip, {{"a", "1"}, {"../x", "2"}});
    // Unlike the tar listing, a zip with an escaping name is refused as a whole, and the harmless
    // entry "a" is not listed either.
    result = ArchiveExtractor::listEntries(zip, 0);
    QVERIFY(!result.ok && result.files.isEmpty());
    QCOMPARE(result.error, u"Archive contains an unsafe path: ../x"_s);
    // A bare tar is not accepted here, although readTarInto can read one.
    QCOMPARE(ArchiveExtractor::listEntries(tarPath, 0).error,
             u"%1 is not an archive Zarvo can read"_s.arg(tarPath));
}

void ArchiveExtractorTest::unpacksNoMoreThanItMayHold_data()
{
    // Every archive but the plain tar is a few KiB of zeros, unpacked under a limit of 1 MiB, and
    // where `room` is not negative on a disk where no file may grow past that many bytes.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<qint64>("room");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<FailureKind>("kind");
    // Any negative room means that the test sets no disk limit at all.
    static constexpr qint64 unbounded = -1;
    const auto fits = [](const char *name, const QString &command, const QString &archive) {
        // The kind is only a filler for these rows, as the test returns before comparing it.
        QTest::newRow(name) << command << archive << unbounded << true << FailureKind::Other;
    };
    const auto refused = [](const char *name, const QString &command, const QString &archive,
                            qint64 room, FailureKind kind) {
        QTest::newRow(name) << command << archive << room << false << kind;
    };
    // 1048576 bytes are exactly 1024 * 1024 and still fit; the next row has one byte more and is
    // refused.
    fits("zip at the limit", u"head -c 1048576 /dev/zero > a && zip -q out.zip a"_s, u"out.zip"_s);
    refused("zip entry past the limit", u"head -c 1048577 /dev/zero > a && zip -q out.zip a"_s,
            u"out.zip"_s, unbounded, FailureKind::TooLarge);
    // Each file is within the limit by itself, but together they make 1,200,000 bytes, so the
    // count has to run across entries.
    refused("zip entries past the limit together",
            u"head -c 600000 /dev/zero > a && cp a b && zip -q out.zip a b"_s, u"out.zip"_s,
            unbounded, FailureKind::TooLarge);
    fits("tar.zst within the limit",
         u"head -c 100000 /dev/zero > a && tar -cf - a | zstd -q > out.tar.zst"_s,
         u"out.tar.zst"_s);
    refused("tar.zst past the limit",
            u"head -c 2097152 /dev/zero > a && tar -cf - a | zstd -q > out.tar.zst"_s,
            u"out.tar.zst"_s, unbounded, FailureKind::TooLarge);
    refused("core zip past the limit",
            u"head -c 1048577 /dev/zero > a_libretro.so && zip -q core.zip a_libretro.so"_s,
            u"core.zip"_s, unbounded, FailureKind::TooLarge);
    refused("tar.xz past the limit",
            u"head -c 2097152 /dev/zero > a && tar -cf - a | xz > out.tar.xz"_s, u"out.tar.xz"_s,
            unbounded, FailureKind::TooLarge);
    // Within the limit, but more than the disk has room for: the stream inside, or an entry of it.
    refused("tar.zst past the room on the disk",
            u"head -c 600000 /dev/zero > a && tar -cf - a | zstd -q > out.tar.zst"_s,
            u"out.tar.zst"_s, 300'000, FailureKind::DiskFull);
    refused("tar.xz past the room on the disk",
            u"head -c 600000 /dev/zero > a && tar -cf - a | xz > out.tar.xz"_s, u"out.tar.xz"_s,
            300'000, FailureKind::DiskFull);
    // Read directly as a tar, so the disk fills while an entry is written and not while a stream
    // is being decompressed.
    refused("tar entry past the room on the disk",
            u"head -c 600000 /dev/zero > a && tar -cf out.tar a"_s, u"out.tar"_s, 300'000,
            FailureKind::DiskFull);
}

void ArchiveExtractorTest::unpacksNoMoreThanItMayHold()
{
    QFETCH(QString, command);
    QFETCH(QString, archive);
    QFETCH(qint64, room);
    QFETCH(bool, fits);
    QFETCH(FailureKind, kind);
    constexpr qint64 limit = 1024 * 1024;
    const QTemporaryDir folder;
    run(folder.path(), command);
    const QString path = folder.filePath(archive);
    // Shows that the compressed archives really are small, so a refusal must come from what they
    // unpack to and not from their own size.
    QVERIFY(archive == u"out.tar"_s || QFileInfo(path).size() < 64 * 1024);

    const QString dest = folder.filePath(u"dest"_s);
    // A plain tar is the stream that the others are unpacked into, ready before the disk fills.
    QFile tar(path);
    QVERIFY(archive != u"out.tar"_s || tar.open(QIODevice::ReadOnly));
    ArchiveExtractor::ExtractResult result;
    {
        // Optional, so that only rows with a room set a limit. It ends with the block, before the
        // checks read files again.
        std::optional<FullDisk> full;
        if (room >= 0)
            full.emplace(room);
        // core.zip is asked for first because it also ends in .zip and would otherwise go to
        // extractAll. The last call takes no limit, as a plain tar is already unpacked.
        result = archive == u"core.zip"_s ? ArchiveExtractor::extractFirstMatching(
                     path, u"_libretro.so"_s, dest + u"/a_libretro.so"_s, limit)
               : archive.endsWith(u".zip"_s) ? ArchiveExtractor::extractAll(path, dest, {}, limit)
               : archive.endsWith(u".xz"_s)
                   ? ArchiveExtractor::extractTarXz(path, dest, {}, {}, limit)
               : archive.endsWith(u".zst"_s)
                   ? ArchiveExtractor::extractTarZst(path, dest, {}, {}, limit)
                   : ArchiveExtractor::readTarInto(tar, dest);
    }
    QCOMPARE(result.ok, fits);
    if (fits) {
        QCOMPARE(treeOf(dest).value(u"a"_s), contentOf(folder.filePath(u"a"_s)));
        return;
    }
    // The kind picks what the user is offered next: a full disk asks for space to be freed.
    QCOMPARE(result.kind, kind);
    // A file cut short by the disk has no words of its own for why: the system's are given.
    const QString why = kind == FailureKind::DiskFull ? QString::fromLocal8Bit(strerror(EFBIG))
                                                      : u"more than 1 MB"_s;
    QVERIFY2(result.error.contains(why), qPrintable(result.error));
    // A refusal leaves nothing behind, not even the first of two entries that was within the limit
    // by itself.
    QCOMPARE(treeOf(dest), (QMap<QString, QByteArray>()));
}

void ArchiveExtractorTest::picksTheLaunchFile_data()
{
    // An empty `chosen` means that no single file stands out.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("extensions");
    QTest::addColumn<QString>("chosen");
    // The playlist wins over the discs beside it, even with no extension given.
    QTest::newRow("playlist over discs")
        << QStringList{u"disc1.cue"_s, u"disc2.cue"_s, u"game.m3u"_s} << QStringList()
        << u"game.m3u"_s;
    // Only one .bin is there and its extension is accepted, yet the two cue sheets keep it from
    // being chosen.
    QTest::newRow("two cues are unclear")
        << QStringList{u"disc1.cue"_s, u"disc2.cue"_s, u"disc1.bin"_s}
        << QStringList{u"bin"_s, u"cue"_s} << QString();
    QTest::newRow("the core's extension, any case")
        << QStringList{u"a.txt"_s, u"B.SFC"_s} << QStringList{u"sfc"_s} << u"B.SFC"_s;
    // Both files match an accepted extension; their order in the list must not decide.
    QTest::newRow("two accepted are unclear")
        << QStringList{u"a.sfc"_s, u"b.smc"_s} << QStringList{u"sfc"_s, u"smc"_s} << QString();
    // A single file is taken whatever its extension, as there is nothing to confuse it with.
    QTest::newRow("a lone file") << QStringList{u"readme.txt"_s} << QStringList()
                                 << u"readme.txt"_s;
    QTest::newRow("nothing") << QStringList() << QStringList{u"gb"_s} << QString();
}

void ArchiveExtractorTest::picksTheLaunchFile()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, extensions);
    QFETCH(QString, chosen);
    QCOMPARE(ArchiveExtractor::pickPrimaryContentFile(files, extensions), chosen);
}

// Needs no display, but the tests do need sh, zip, tar, xz and zstd on the path.
QTEST_GUILESS_MAIN(ArchiveExtractorTest)
#include "ArchiveExtractorTest.moc"
