/*
 * Tests the file helpers and PartFile against real files in temporary folders: an old file must
 * survive a failed or unfinished replacement, and files must be compared by what they hold. Each
 * test makes its own folder, which is removed when the test ends.
 */
#include "support/Files.h"
#include "support/PartFile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

class FilesTest : public QObject
{
    Q_OBJECT

private slots:
    void fullDiskLeavesTheOldFile_data();
    void fullDiskLeavesTheOldFile();
    void partFileReplacesOnlyOnCommit();
    void comparesContentNotSize();
    void sparesPartOfTheFreeSpaceOfAFolderYetToBeMade();
};

void FilesTest::fullDiskLeavesTheOldFile_data()
{
    QTest::addColumn<int>("size");
    // 100 bytes fit in a write buffer, so the error first shows when that is flushed; a million
    // bytes overflow it and fail during the write itself.
    QTest::newRow("fails at the flush") << 100;
    QTest::newRow("fails at the write") << 1'000'000;
}

void FilesTest::fullDiskLeavesTheOldFile()
{
    QFETCH(int, size);
    const QTemporaryDir folder;
    const QString source = folder.filePath(u"source"_s);
    const QString target = folder.filePath(u"target"_s);
    writeFile(source, QByteArray(size, 'n'));
    writeFile(target, "old");

    QString replaceError;
    QString copyError;
    {
        // Lives only in this block: the files above must be written before it starts.
        const FullDisk full(10);
        QVERIFY(!replaceFile(target, QByteArray(size, 'n'), &replaceError));
        QVERIFY(!copyOver(source, target, &copyError));
    }

    QVERIFY(!replaceError.isEmpty() && !copyError.isEmpty());
    QCOMPARE(contentOf(target), "old");
    // Names come sorted, and a temporary file left behind by either failure would show up as a
    // third entry.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), (QStringList{u"source"_s, u"target"_s}));
}

void FilesTest::partFileReplacesOnlyOnCommit()
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(u"file"_s);
    writeFile(path, "old");

    PartFile part(path);
    QVERIFY(part.open() && part.write("new") && part.finish());
    // Finishing the part file must not touch the target yet; only the commit below swaps the
    // content.
    QCOMPARE(contentOf(path), "old");
    QVERIFY(part.commit());
    QCOMPARE(contentOf(path), "new");
    QVERIFY(!QFile::exists(part.partPath()));
}

void FilesTest::comparesContentNotSize()
{
    const QTemporaryDir folder;
    const QString a = folder.filePath(u"a"_s);
    const QString b = folder.filePath(u"b"_s);
    // Both files are 600,001 bytes long and differ in the last byte alone, so a comparison that
    // stops at the size or at the first block would call them equal.
    const QByteArray filler(600'000, 'x');
    writeFile(a, filler + '1');
    writeFile(b, filler + '2');

    QVERIFY(!sameContent(a, b));
    QVERIFY(copyOver(a, b));
    QVERIFY(sameContent(a, b));
    // The expected hash is that of the first file's content, in lower-case hex, which proves that
    // the copy reached the second file whole.
    QCOMPARE(hashOfFile(b, QCryptographicHash::Md5).toLatin1(),
             QCryptographicHash::hash(filler + '1', QCryptographicHash::Md5).toHex());
    // A folder can't be read as a file, and gives an empty string instead of the hash of no data.
    QCOMPARE(hashOfFile(folder.path(), QCryptographicHash::Md5), QString());
}

void FilesTest::sparesPartOfTheFreeSpaceOfAFolderYetToBeMade()
{
    // An unpacking measures the folder it is about to make: "no bound" there would let an
    // archive fill the disk.
    const QTemporaryDir folder;
    const qint64 free = QStorageInfo(folder.path()).bytesAvailable();
    // None of the three levels exists, so the answer has to come from a folder further up.
    const qint64 spare = spareBytesAt(folder.filePath(u"not/made/yet"_s));
    QVERIFY(spare > 0);
    QVERIFY(spare < free);
    // With 100 GB free, the result must lie above 50 and below 100.
    QVERIFY(spare > free / 2);
}

QTEST_GUILESS_MAIN(FilesTest)
#include "FilesTest.moc"
