/*
 * Checks isSafeRelativePath and safeFileName against one table of awkward texts, each under the
 * default and a second set of rules. The test first compares the returned values, then creates the
 * accepted paths and names in a temporary folder to see where they really land.
 */
#include "support/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;

class PathsTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsOutsideTextInsideItsFolder_data();
    void keepsOutsideTextInsideItsFolder();
};

// "path" is the verdict under the default rules and "archivePath" under PathRules::Archive; "name"
// and "portableName" are the file names made from the same text by the default and the portable
// rules.
void PathsTest::keepsOutsideTextInsideItsFolder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("path");
    QTest::addColumn<bool>("archivePath");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("portableName");

    // This letter takes two bytes in UTF-8, so 130 of them make 260 bytes, over the limit of 255
    // before any suffix.
    const QString longStem = QString(130, u'é');
    const QString cutStem = QString(125, u'é'); // 250 bytes, and ".iso" makes 254
    // One character of four bytes in UTF-8 and two UTF-16 units, so a cut at the wrong place would
    // leave half of it. Seventy make 280 bytes.
    const QString emoji = u"\U0001F600"_s;
    QString longEmoji, cutEmoji;
    for (int i = 0; i < 70; ++i)
        longEmoji += emoji;
    for (int i = 0; i < 63; ++i) // 252 bytes: one more would split nothing but exceed 255
        cutEmoji += emoji;
    const QString fits = QString(255, u'a');

    QTest::newRow("ordinary") << u"Zoë: Go... (v1.1)"_s << true << true << u"Zoë: Go... (v1.1)"_s
                              << u"Zoë_ Go... (v1.1)"_s;
    QTest::newRow("nested") << u"a/b"_s << true << true << u"a_b"_s << u"a_b"_s;
    QTest::newRow("folder entry") << u"a/"_s << true << true << u"a_"_s << u"a_"_s;
    QTest::newRow("double slash") << u"a//b"_s << true << true << u"a__b"_s << u"a__b"_s;
    QTest::newRow("dots inside a name")
        << u"a..b/c"_s << true << true << u"a..b_c"_s << u"a..b_c"_s;
    // Three dots are an ordinary name, not a step upwards. The portable rules strip trailing dots,
    // which leaves nothing here.
    QTest::newRow("three dots") << u"..."_s << true << true << u"..."_s << QString();
    QTest::newRow("colon first") << u":ab"_s << true << true << u":ab"_s << u"_ab"_s;
    // A "." segment stays within the folder, so the archive rules accept it while the default ones
    // do not.
    QTest::newRow("same folder") << u"a/./b"_s << false << true << u"a_._b"_s << u"a_._b"_s;
    QTest::newRow("same folder first") << u"./a"_s << false << true << u"._a"_s << u"._a"_s;
    QTest::newRow("only the same folder") << u"."_s << false << true << u"_"_s << QString();
    QTest::newRow("empty") << QString() << false << false << QString() << QString();
    // A ".." segment is refused by both sets of rules wherever it stands, even where the path
    // would end up inside the folder again, as in "a/../b".
    QTest::newRow("parent") << u".."_s << false << false << u"__"_s << QString();
    QTest::newRow("parent first") << u"../x"_s << false << false << u".._x"_s << u".._x"_s;
    QTest::newRow("nested parent") << u"a/../b"_s << false << false << u"a_.._b"_s << u"a_.._b"_s;
    QTest::newRow("parent last") << u"a/b/.."_s << false << false << u"a_b_.."_s << u"a_b_"_s;
    // A backslash counts as a separator, so this is the same as "a/../b".
    QTest::newRow("backslash parent")
        << u"a\\..\\b"_s << false << false << u"a_.._b"_s << u"a_.._b"_s;
    QTest::newRow("absolute") << u"/etc/x"_s << false << false << u"_etc_x"_s << u"_etc_x"_s;
    QTest::newRow("backslash first") << u"\\x"_s << false << false << u"_x"_s << u"_x"_s;
    // One letter and a colon at the start read as a drive. ":ab" above and "Game:Part1" below
    // pass, as their colons stand elsewhere.
    QTest::newRow("drive") << u"D:\\x"_s << false << false << u"D:_x"_s << u"D__x"_s;
    QTest::newRow("drive relative") << u"d:x"_s << false << false << u"d:x"_s << u"d_x"_s;
    QTest::newRow("colon second") << u"x:"_s << false << false << u"x:"_s << u"x_"_s;
    // The default rules refuse percent codes that would decode to dots, separators or NUL. The
    // archive rules take them as plain characters, and file names keep them unchanged.
    QTest::newRow("encoded parent")
        << u"a/%2e%2E/b"_s << false << true << u"a_%2e%2E_b"_s << u"a_%2e%2E_b"_s;
    QTest::newRow("encoded separators")
        << u"a%2F..%5cb"_s << false << true << u"a%2F..%5cb"_s << u"a%2F..%5cb"_s;
    QTest::newRow("encoded absolute") << u"%2Fetc"_s << false << true << u"%2Fetc"_s << u"%2Fetc"_s;
    QTest::newRow("encoded same folder") << u"%2e/a"_s << false << true << u"%2e_a"_s << u"%2e_a"_s;
    QTest::newRow("encoded NUL") << u"a%00b"_s << false << true << u"a%00b"_s << u"a%00b"_s;
    // The caller has decoded once already where a second decoding could reach "..".
    QTest::newRow("doubled encoding")
        << u"%252e%252e"_s << true << true << u"%252e%252e"_s << u"%252e%252e"_s;
    // The literal knows its length, so the text really holds three characters with the NUL in the
    // middle. Both rules refuse it, while the tab below is refused by the default ones alone.
    QTest::newRow("NUL") << u"a\0b"_s << false << false << u"a_b"_s << u"a_b"_s;
    QTest::newRow("tab") << u"a\tb.gb"_s << false << true << u"a_b.gb"_s << u"a_b.gb"_s;
    QTest::newRow("delete") << u"a\x7f"_s << false << true << u"a_"_s << u"a_"_s;
    QTest::newRow("reserved characters") << u"Game:Part1/2?.iso"_s << true << true
                                         << u"Game:Part1_2?.iso"_s << u"Game_Part1_2_.iso"_s;
    QTest::newRow("trailing dots and blanks")
        << u"Game. . "_s << true << true << u"Game. . "_s << u"Game"_s;
    // Windows reserves device names even with a suffix, so the portable name gets an underscore in
    // front. COM10 is not reserved and stays as it is.
    QTest::newRow("device name") << u"aux.cue"_s << true << true << u"aux.cue"_s << u"_aux.cue"_s;
    QTest::newRow("bare device name") << u"LPT9"_s << true << true << u"LPT9"_s << u"_LPT9"_s;
    QTest::newRow("not a device") << u"COM10.bin"_s << true << true << u"COM10.bin"_s
                                  << u"COM10.bin"_s;
    QTest::newRow("longest name") << fits << true << true << fits << fits;
    // The suffix survives and the stem gives way: 260 + 4 bytes become 250 + 4, as one more letter
    // would make 256.
    QTest::newRow("overlong name")
        << longStem + u".iso"_s << false << false << cutStem + u".iso"_s << cutStem + u".iso"_s;
    // The limit holds for each segment, and the last one here has 256 bytes. As a single name,
    // "ok_" takes three bytes and leaves 252 for the rest.
    QTest::newRow("overlong segment") << u"ok/"_s + fits + u'a' << false << false
                                      << u"ok_"_s + fits.left(252) << u"ok_"_s + fits.left(252);
    QTest::newRow("overlong without suffix") << longEmoji << false << false << cutEmoji << cutEmoji;
}

namespace {

/// Creates the file itself, without a file beside it whose longer name could fail.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

void PathsTest::keepsOutsideTextInsideItsFolder()
{
    QFETCH(QString, text);
    QFETCH(bool, archivePath);
    QFETCH(QString, name);
    QTEST(isSafeRelativePath(text), "path");
    QCOMPARE(isSafeRelativePath(text, PathRules::Archive), archivePath);
    QCOMPARE(safeFileName(text), name);
    QTEST(safeFileName(text, FileNameRules::Portable), "portableName");

    // What passes lands in the folder or below it on a real file system; a name, as one file.
    const QTemporaryDir folder;
    // The temporary folder may itself be reached through a symbolic link. Resolving it first lets
    // the canonical paths below be compared by their opening.
    const QString root = QFileInfo(folder.path()).canonicalFilePath();
    const QString below = root + u"/below"_s;
    const QString names = root + u"/names"_s;
    QVERIFY(QDir().mkpath(below) && QDir().mkpath(names));
    // In the table, each text the default rules accept is accepted by the archive rules too, so
    // this branch covers both.
    if (archivePath) {
        const QString joined = below + u'/' + text;
        QVERIFY(QDir().mkpath(QFileInfo(joined).path()));
        // Texts such as "a/" or "." name a folder that exists by now, so there is no file to
        // create.
        QVERIFY(QFileInfo(joined).isDir() || touch(joined));
        const QString landed = QFileInfo(joined).canonicalFilePath();
        // The slash keeps a neighbour whose name merely begins with "below" from passing.
        QVERIFY2(landed == below || landed.startsWith(below + u'/'), qPrintable(landed));
    }
    if (!name.isEmpty()) {
        QVERIFY(touch(names + u'/' + name));
        // Hidden files are listed because a name such as "._a" begins with a dot. The exact list
        // shows that the name made one file, with its spelling unchanged.
        QCOMPARE(QDir(names).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }
}

QTEST_GUILESS_MAIN(PathsTest)
#include "PathsTest.moc"
