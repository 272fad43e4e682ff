#include "romm/saves/SaveBundle.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <ctime>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

class SaveBundleTest : public QObject
{
    Q_OBJECT

private slots:
    void choosesFilesByGlob_data();
    void choosesFilesByGlob();
    void sameFilesGiveSameBytesInEveryTimeZone();
    void failedPackKeepsThePreviousBundle();
    void fingerprintsAZipAsTheServerDoes();
    void unpacksWholeOrNotAtAll();
    void aRestoreThatFailsMidwayPutsEveryFileBack();
    void refusesABundleThatUnpacksPastTheLargestSave();
};

void SaveBundleTest::choosesFilesByGlob_data()
{
    QTest::addColumn<QStringList>("globs");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("no globs") << QStringList() << QStringList();
    QTest::newRow("top level only, any case, sorted")
        << QStringList{u"*.ps2"_s} << QStringList{u"A.ps2"_s, u"MCD002.PS2"_s, u"b.ps2"_s};
    QTest::newRow("folders in the glob")
        << QStringList{u"User/GC/*/Card ?/*.gci"_s} << QStringList{u"User/GC/USA/Card A/x.gci"_s};
}

void SaveBundleTest::choosesFilesByGlob()
{
    QFETCH(QStringList, globs);
    QFETCH(QStringList, expected);
    const QTemporaryDir dir;
    for (const char *name :
         {"b.ps2", "A.ps2", "MCD002.PS2", ".x.ps2", "sub/deep.ps2", ".hidden/y.ps2",
          "User/GC/USA/Card A/x.gci", "User/GC/USA/Card AB/y.gci", "notes.txt"})
        writeFile(dir.filePath(QString::fromUtf8(name)), "data");

    QCOMPARE(SaveBundle::filesToBundle(dir.path(), globs), expected);
    QVERIFY(SaveBundle::filesToBundle(dir.filePath(u"missing"_s), {u"*"_s}).isEmpty());
}

void SaveBundleTest::sameFilesGiveSameBytesInEveryTimeZone()
{
    const QTemporaryDir dir;
    writeFile(dir.filePath(u"saves/Mcd001.ps2"_s), QByteArray(5000, 'a'));
    writeFile(dir.filePath(u"saves/sub/card.gci"_s), "card");
    const QStringList files{u"Mcd001.ps2"_s, u"sub/card.gci"_s};
    const QString bundle = dir.filePath(u"out/1.zip"_s);

    QByteArrayList results;
    for (const char *zone : {"UTC", "America/Los_Angeles", "Asia/Kolkata"}) {
        qputenv("TZ", zone);
        tzset();
        QFile file(dir.filePath(u"saves/Mcd001.ps2"_s));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(results.size()),
                                 QFileDevice::FileModificationTime));
        file.close();
        QString error;
        QVERIFY2(SaveBundle::pack(dir.filePath(u"saves"_s), files, bundle, &error),
                 qPrintable(error));
        results.append(contentOf(bundle));
    }
    qunsetenv("TZ");
    tzset();

    QCOMPARE(results[1], results[0]);
    QCOMPARE(results[2], results[0]);
    const QByteArray &zip = results[0];
    QCOMPARE(zip.left(4), QByteArray("PK\x03\x04"));
    QCOMPARE(qFromLittleEndian<quint16>(zip.constData() + 8), quint16(8)); // deflate
    QCOMPARE(qFromLittleEndian<quint16>(zip.constData() + 10), quint16(0));
    QCOMPARE(qFromLittleEndian<quint16>(zip.constData() + 12), quint16((20 << 9) | (1 << 5) | 1));
    QCOMPARE(qFromLittleEndian<quint16>(zip.constData() + 28), quint16(0)); // no extra field
    QVERIFY(!QFile::exists(bundle + ".part"_L1));
}

void SaveBundleTest::failedPackKeepsThePreviousBundle()
{
    const QTemporaryDir dir;
    const QString bundle = dir.filePath(u"1.zip"_s);
    writeFile(bundle, "previous bundle");
    writeFile(dir.filePath(u"saves/a.ps2"_s), "a");

    QString error;
    QVERIFY(
        !SaveBundle::pack(dir.filePath(u"saves"_s), {u"a.ps2"_s, u"gone.ps2"_s}, bundle, &error));
    QVERIFY2(error.startsWith("Could not read gone.ps2: "_L1), qPrintable(error));
    QVERIFY(!SaveBundle::pack(dir.filePath(u"saves"_s), {}, bundle, &error));
    QCOMPARE(error, "Nothing to bundle in %1"_L1.arg(dir.filePath(u"saves"_s)));
    {
        const FullDisk full(100);
        QVERIFY(!SaveBundle::pack(dir.filePath(u"saves"_s), {u"a.ps2"_s}, bundle, &error));
    }

    QCOMPARE(contentOf(bundle), "previous bundle");
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"1.zip"_s});
}

void SaveBundleTest::fingerprintsAZipAsTheServerDoes()
{
    const QTemporaryDir dir;
    writeFile(dir.filePath(u"saves/b.ps2"_s), "second");
    writeFile(dir.filePath(u"saves/a.ps2"_s), "first");
    const QString bundle = dir.filePath(u"1.zip"_s);
    QString error;
    // Packed out of order: the fingerprint sorts by name.
    QVERIFY(SaveBundle::pack(dir.filePath(u"saves"_s), {u"b.ps2"_s, u"a.ps2"_s}, bundle, &error));

    const auto md5 = [](const QByteArray &bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
    };
    const QByteArray lines = "a.ps2:" + md5("first") + "\nb.ps2:" + md5("second");
    QCOMPARE(SaveBundle::serverHashOfZip(bundle), QString::fromLatin1(md5(lines)));
    writeFile(dir.filePath(u"plain.srm"_s), "not a zip");
    QCOMPARE(SaveBundle::serverHashOfZip(dir.filePath(u"plain.srm"_s)), QString());
}

void SaveBundleTest::unpacksWholeOrNotAtAll()
{
    const QTemporaryDir dir;
    const QString cloud = dir.filePath(u"cloud"_s);
    writeFile(cloud + "/Mcd001.ps2"_L1, QByteArray(70000, 'c'));
    writeFile(cloud + "/sub/Mcd002.ps2"_L1, "cloud two");
    const QString bundle = dir.filePath(u"1.zip"_s);
    QString error;
    QVERIFY(SaveBundle::pack(cloud, {u"Mcd001.ps2"_s, u"sub/Mcd002.ps2"_s}, bundle, &error));

    const QString local = dir.filePath(u"local"_s);
    writeFile(local + "/Mcd001.ps2"_L1, "local one");
    writeFile(local + "/other.txt"_L1, "untouched");

    // A cut bundle and one whose data is damaged both leave every local file as it was.
    const QByteArray good = contentOf(bundle);
    QByteArray damaged = good;
    damaged[40] = char(damaged[40] ^ 0x55);
    for (const QByteArray &bad : {good.left(good.size() / 2), damaged}) {
        writeFile(dir.filePath(u"bad.zip"_s), bad);
        QVERIFY(!SaveBundle::unpack(dir.filePath(u"bad.zip"_s), local, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(contentOf(local + "/Mcd001.ps2"_L1), "local one");
        QCOMPARE(QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{u"Mcd001.ps2"_s, u"other.txt"_s}));
    }

    // A file where the bundle needs a folder stops the unpacking before any save is replaced.
    writeFile(local + "/sub"_L1, "a file, not a folder");
    QVERIFY(!SaveBundle::unpack(bundle, local, &error));
    QCOMPARE(contentOf(local + "/Mcd001.ps2"_L1), "local one");
    QVERIFY(QFile::remove(local + "/sub"_L1));

    QVERIFY2(SaveBundle::unpack(bundle, local, &error), qPrintable(error));
    QCOMPARE(contentOf(local + "/Mcd001.ps2"_L1), QByteArray(70000, 'c'));
    QCOMPARE(contentOf(local + "/sub/Mcd002.ps2"_L1), "cloud two");
    QCOMPARE(contentOf(local + "/other.txt"_L1), "untouched");
    QCOMPARE(QDir(local).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).size(),
             3);
}

void SaveBundleTest::aRestoreThatFailsMidwayPutsEveryFileBack()
{
    const QTemporaryDir dir;
    const QString cloud = dir.filePath(u"cloud"_s);
    writeFile(cloud + "/Mcd001.ps2"_L1, "cloud one");
    writeFile(cloud + "/sub/Mcd002.ps2"_L1, "cloud two");
    const QString bundle = dir.filePath(u"1.zip"_s);
    QString error;
    QVERIFY(SaveBundle::pack(cloud, {u"Mcd001.ps2"_s, u"sub/Mcd002.ps2"_s}, bundle, &error));

    // The second card's folder lies on another file system, where no rename can reach: the first
    // card is in place by the time its move fails.
    QTemporaryDir elsewhere(u"/dev/shm/zarvo-XXXXXX"_s);
    QVERIFY(elsewhere.isValid());
    struct stat here = {}, there = {};
    QVERIFY(::stat(QFile::encodeName(dir.path()).constData(), &here) == 0);
    QVERIFY(::stat(QFile::encodeName(elsewhere.path()).constData(), &there) == 0);
    QVERIFY(here.st_dev != there.st_dev);
    const QString local = dir.filePath(u"local"_s);
    writeFile(local + "/Mcd001.ps2"_L1, "local one");
    writeFile(elsewhere.filePath(u"Mcd002.ps2"_s), "local two");
    QVERIFY(QFile::link(elsewhere.path(), local + "/sub"_L1));

    QVERIFY(!SaveBundle::unpack(bundle, local, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(contentOf(local + "/Mcd001.ps2"_L1), "local one");
    QCOMPARE(contentOf(local + "/sub/Mcd002.ps2"_L1), "local two");
    QCOMPARE(QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{u"Mcd001.ps2"_s, u"sub"_s}));
}

QTEST_GUILESS_MAIN(SaveBundleTest)
void SaveBundleTest::refusesABundleThatUnpacksPastTheLargestSave()
{
    // Zeros shrink a thousandfold: a bundle the server sends in under a megabyte would otherwise
    // fill the disk that holds every other save.
    const QTemporaryDir dir;
    const QString cloud = dir.filePath(u"cloud"_s);
    QVERIFY(QDir().mkpath(cloud));
    QFile zeros(cloud + "/Mcd001.ps2"_L1);
    QVERIFY(zeros.open(QIODevice::WriteOnly));
    QVERIFY(zeros.resize(SaveBundle::kMaxUnpackedBytes + 1));
    zeros.close();
    const QString bundle = dir.filePath(u"1.zip"_s);
    QString error;
    QVERIFY(SaveBundle::pack(cloud, {u"Mcd001.ps2"_s}, bundle, &error));
    QVERIFY(QFileInfo(bundle).size() < 1024 * 1024);
    QVERIFY(QFile::remove(zeros.fileName()));

    const QString local = dir.filePath(u"local"_s);
    writeFile(local + "/Mcd001.ps2"_L1, "local one");
    QVERIFY(!SaveBundle::unpack(bundle, local, &error));
    QVERIFY2(error.contains(u"more than"_s), qPrintable(error));
    QCOMPARE(contentOf(local + "/Mcd001.ps2"_L1), "local one");
    QCOMPARE(QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{u"Mcd001.ps2"_s});
}

#include "SaveBundleTest.moc"
