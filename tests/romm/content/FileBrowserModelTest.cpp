/*
 * Checks the folder listing behind a file browser: its order, filters, size limit, error handling
 * and movement between folders. Tests build a small tree in a temporary folder, point the model at
 * it with setPath and read the rows back through count and get. A model starts at the root list, a
 * level above real folders that has no rows of its own, and up leads back there from the file
 * system's root. A path that cannot be listed leaves the previous listing in place and sets an
 * error.
 */
#include "romm/content/FileBrowserModel.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

class FileBrowserModelTest : public QObject
{
    Q_OBJECT

private slots:
    void listsFoldersFirstWithTheFilters_data();
    void listsFoldersFirstWithTheFilters();
    void cutsHugeFoldersShort_data();
    void cutsHugeFoldersShort();
    void refusesWhatIsNoFolderAndKeepsTheListing();
    void walksUpToTheRootList();
};

// Collects the names in row order, so a comparison checks the sorting as well as the content.
static QStringList names(const FileBrowserModel &model)
{
    QStringList out;
    for (int row = 0; row < model.count(); ++row)
        out.append(model.get(row).value(u"name"_s).toString());
    return out;
}

void FileBrowserModelTest::listsFoldersFirstWithTheFilters_data()
{
    QTest::addColumn<bool>("directoriesOnly");
    QTest::addColumn<bool>("showHidden");
    QTest::addColumn<QStringList>("expected");
    // Folders come before files and case is ignored within each group: plain character order would
    // put "D" before "a" and "C" before "b".
    QTest::newRow("plain") << false << false << QStringList{u"a"_s, u"D"_s, u"b"_s, u"C"_s};
    QTest::newRow("folders only") << true << false << QStringList{u"a"_s, u"D"_s};
    QTest::newRow("hidden") << false << true
                            << QStringList{u".h"_s, u"a"_s, u"D"_s, u".x"_s, u"b"_s, u"C"_s};
}

void FileBrowserModelTest::listsFoldersFirstWithTheFilters()
{
    QFETCH(bool, directoriesOnly);
    QFETCH(bool, showHidden);
    QFETCH(QStringList, expected);
    const QTemporaryDir dir;
    // Writing a file inside a folder also creates the folder, which is how a, D and .h come about.
    for (const char *file : {"b", "C", ".x", "a/inside", "D/inside", ".h/inside"})
        writeFile(dir.filePath(QString::fromUtf8(file)), "1234");

    FileBrowserModel model;
    QCOMPARE(model.atRootList(), true);
    QCOMPARE(model.count(), 0);
    model.setDirectoriesOnly(directoriesOnly);
    model.setShowHidden(showHidden);
    model.setPath(dir.path());

    QCOMPARE(names(model), expected);
    const QVariantMap folder = model.get(0);
    QCOMPARE(folder.value(u"isDir"_s).toBool(), true);
    // A folder has no size of its own and reports -1, which cannot be confused with an empty
    // file's 0.
    QCOMPARE(folder.value(u"size"_s).toLongLong(), -1);
    if (!directoriesOnly)
        QCOMPARE(model.get(model.count() - 1).value(u"size"_s).toLongLong(), 4);
    // Rows just outside the range give an empty map instead of failing.
    QVERIFY(model.get(-1).isEmpty() && model.get(model.count()).isEmpty());
}

void FileBrowserModelTest::cutsHugeFoldersShort_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("truncated");
    // Exactly 2000 entries still fit; the flag is set only when something was left out, so 2001
    // files give 2000 rows and a truncated listing.
    QTest::newRow("at the limit") << 2000 << false;
    QTest::newRow("one more") << 2001 << true;
}

void FileBrowserModelTest::cutsHugeFoldersShort()
{
    QFETCH(int, files);
    QFETCH(bool, truncated);
    const QTemporaryDir dir;
    for (int i = 0; i < files; ++i)
        QVERIFY(QFile(dir.filePath(QString::number(i))).open(QIODevice::WriteOnly));

    FileBrowserModel model;
    model.setPath(dir.path());
    QCOMPARE(model.count(), qMin(files, 2000));
    QCOMPARE(model.truncated(), truncated);
}

void FileBrowserModelTest::refusesWhatIsNoFolderAndKeepsTheListing()
{
    const QTemporaryDir dir;
    writeFile(dir.filePath(u"real/file"_s), "x");
    QVERIFY(QFile::link(dir.filePath(u"real"_s), dir.filePath(u"link"_s)));

    FileBrowserModel model;
    QSignalSpy failed(&model, &FileBrowserModel::failed);
    model.setPath(dir.filePath(u"link"_s));
    // The link is resolved on entry. Both sides use canonical paths because the temporary folder
    // may itself lie behind a link.
    QCOMPARE(model.path(), QFileInfo(dir.filePath(u"real"_s)).canonicalFilePath());
    QCOMPARE(model.enter(0), false); // a file

    const QString file = dir.filePath(u"real/file"_s);
    model.setPath(file);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(model.errorString(), "%1 is not a folder."_L1.arg(file));
    // The refused path was a file, so the rows of the folder listed before it must still be there.
    // The next successful setPath clears the error.
    QCOMPARE(names(model), QStringList{u"file"_s});
    model.setPath(dir.path());
    QCOMPARE(model.errorString(), QString());
}

void FileBrowserModelTest::walksUpToTheRootList()
{
    const QTemporaryDir dir;
    writeFile(dir.filePath(u"sub/file"_s), "x");
    FileBrowserModel model;
    // The override makes the list of roots predictable, whatever drives or folders the machine
    // has.
    model.setRootsOverride({QVariantMap{{u"label"_s, u"Test"_s}, {u"path"_s, dir.path()}}});
    QCOMPARE(model.setRoot(-1), false);
    QVERIFY(model.setRoot(0));
    QVERIFY(model.enter(0));
    QCOMPARE(model.path(), QFileInfo(dir.filePath(u"sub"_s)).canonicalFilePath());
    model.up();
    QCOMPARE(model.path(), QFileInfo(dir.path()).canonicalFilePath());

    model.setPath(u"/"_s);
    // The file system's root has no parent folder, but it is not the top: one more step leads to
    // the root list.
    QCOMPARE(model.canGoUp(), true);
    model.up();
    QCOMPARE(model.atRootList(), true);
    QCOMPARE(model.count(), 0);
}

QTEST_GUILESS_MAIN(FileBrowserModelTest)
#include "FileBrowserModelTest.moc"
