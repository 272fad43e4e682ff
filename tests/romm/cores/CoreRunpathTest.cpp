/*
 * Builds small shared libraries with the C compiler and checks how
 * CoreDownloader::patchRunpathToOrigin rewrites the library search path inside them. The sources
 * and the sibling library are made once in a shared folder, and the tests then link their own
 * outputs from there. One test compares the file's bytes before and after, one loads the result
 * through the dynamic loader, and one tries a program that is running. A refused rewrite has to
 * leave the file exactly as it was.
 */
#include "romm/cores/CoreDownloader.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QLibrary>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Runs in the given folder, so bare file names in the arguments resolve there. The exit code is
// read only once the process has finished, and the compiler's error output becomes the failure
// message.
void compile(const QString &folder, const QStringList &arguments,
             const QString &compiler = cCompiler())
{
    QProcess cc;
    cc.setWorkingDirectory(folder);
    cc.start(compiler, arguments);
    QVERIFY2(cc.waitForFinished(60'000) && cc.exitCode() == 0,
             qPrintable(QString::fromLocal8Bit(cc.readAllStandardError())));
}

} // namespace

class CoreRunpathTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rewritesTheSearchPath_data();
    void rewritesTheSearchPath();
    void loadsASiblingOnlyAfterTheRewrite();
    void refusesAFileItCannotWrite();

private:
    QTemporaryDir m_folder;
};

void CoreRunpathTest::initTestCase()
{
    // The two functions make a sum that can be checked: sibling() gives 7 and the core subtracts
    // 6, so a loaded core answers 1 only if it really reached its sibling.
    writeFile(m_folder.filePath(u"sibling.c"_s), "int sibling(void) { return 7; }\n");
    writeFile(m_folder.filePath(u"core.c"_s),
              "int sibling(void);\nunsigned retro_api_version(void) { return sibling() - 6; }\n");
    // This has to exist before a test links core.c, because those links use -L. and -lsibling.
    compile(m_folder.path(),
            {u"-shared"_s, u"-fPIC"_s, u"-o"_s, u"libsibling.so"_s, u"sibling.c"_s});
}

void CoreRunpathTest::rewritesTheSearchPath_data()
{
    QTest::addColumn<QStringList>("linkFlags");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QByteArray>("pathAfter");
    // "/opt/lib" takes 8 bytes and "$ORIGIN" only 7, so the new path ends with a zero byte in the
    // eighth place. The explicit length keeps that byte in the expected value.
    QTest::newRow("runpath") << QStringList{u"-Wl,--enable-new-dtags,-rpath,/opt/lib"_s} << true
                             << QString() << QByteArray("$ORIGIN\0", 8);
    QTest::newRow("rpath") << QStringList{u"-Wl,--disable-new-dtags,-rpath,/opt/lib"_s} << true
                           << QString() << QByteArray("$ORIGIN\0", 8);
    // The path is already right, so the call succeeds without touching the file. The expected
    // value has 7 bytes and no zero byte, which sends this row to the unchanged branch of the
    // test.
    QTest::newRow("already") << QStringList{u"-Wl,-rpath,$ORIGIN"_s} << true << QString()
                             << QByteArray("$ORIGIN");
    // The string is replaced in place and cannot grow: 4 bytes do not hold the 7 of "$ORIGIN".
    QTest::newRow("too short") << QStringList{u"-Wl,-rpath,/usr"_s} << false
                               << u"has a RUNPATH too short to replace: 4 bytes"_s
                               << QByteArray("/usr");
    QTest::newRow("none") << QStringList() << false << u"has no RUNPATH to patch"_s << QByteArray();
    // From here on the single entry is not a linker flag but the name of a kind of damage, which
    // the test applies to the file itself.
    QTest::newRow("text") << QStringList{u"text"_s} << false
                          << u"is not a little-endian ELF64 object"_s << QByteArray();
    QTest::newRow("32-bit") << QStringList{u"32-bit"_s} << false
                            << u"is not a little-endian ELF64 object"_s << QByteArray();
    QTest::newRow("short") << QStringList{u"short"_s} << false
                           << u"is not a little-endian ELF64 object"_s << QByteArray();
    QTest::newRow("cut section table")
        << QStringList{u"cut"_s} << false << u"has no usable section headers"_s << QByteArray();
}

void CoreRunpathTest::rewritesTheSearchPath()
{
    QFETCH(QStringList, linkFlags);
    QFETCH(bool, result);
    QFETCH(QString, warning);
    QFETCH(QByteArray, pathAfter);
    const QString path = m_folder.filePath(u"libcase.so"_s);
    QFile::remove(path);
    // Flags begin with "-W" and anything else names a damage. The "none" row has an empty list,
    // for which value(0) gives an empty string.
    const QString damage = linkFlags.value(0);
    if (damage == u"text"_s) {
        // 200 bytes are more than the 64 of an ELF64 header, so it is the content and not the
        // length that gets this file refused.
        writeFile(path, QByteArray(200, 't'));
    } else {
        compile(m_folder.path(), QStringList{u"-shared"_s, u"-fPIC"_s, u"-o"_s, path, u"core.c"_s,
                                             u"-L."_s, u"-lsibling"_s}
                                     + (damage.startsWith(u"-W"_s) ? linkFlags : QStringList()));
        QByteArray bytes = contentOf(path);
        // Byte 4 of an ELF file holds its class, where 1 means 32-bit. An ELF64 header takes 64
        // bytes, so 63 is one too few. Cutting 100 bytes from the end damages the section header
        // table, whose entries take 64 bytes each.
        if (damage == u"32-bit"_s)
            bytes[4] = 1;
        else if (damage == u"short"_s)
            bytes.truncate(63);
        else if (damage == u"cut"_s)
            bytes.truncate(bytes.size() - 100);
        if (!damage.startsWith(u"-W"_s) && !linkFlags.isEmpty())
            writeFile(path, bytes);
    }
    // Owner-only permissions differ from what a newly created file usually gets, so a rewrite that
    // swapped in a new file would show in the comparison below.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray before = contentOf(path);
    const auto permissions = QFile::permissions(path);

    // The expectation has to be set before the call. The pattern is not anchored, so the rest of
    // the message, such as the path, may vary.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    QCOMPARE(CoreDownloader::patchRunpathToOrigin(path), result);

    const QByteArray after = contentOf(path);
    QCOMPARE(after.size(), before.size());
    QCOMPARE(QFile::permissions(path), permissions);
    // The old path's place is taken from the bytes before the call, since the string is gone from
    // there afterwards.
    const qsizetype at = before.indexOf("/opt/lib");
    if (pathAfter == QByteArray("$ORIGIN\0", 8)) {
        // Only the bytes of the path string changed.
        QVERIFY(at > 0);
        QCOMPARE(after.mid(at, 8), pathAfter);
        QCOMPARE(after.left(at) + after.mid(at + 8), before.left(at) + before.mid(at + 8));
    } else {
        // The other rows, "already" among them, must leave the file the same byte for byte.
        QCOMPARE(after, before);
        if (!pathAfter.isEmpty())
            QVERIFY(after.contains(pathAfter));
    }
}

void CoreRunpathTest::loadsASiblingOnlyAfterTheRewrite()
{
    // A folder of its own, away from the one the library was linked in, so the sibling can be
    // found only through the search path stored in the core.
    const QTemporaryDir installed;
    const QString core = installed.filePath(u"sample_libretro.so"_s);
    compile(m_folder.path(), {u"-shared"_s, u"-fPIC"_s, u"-o"_s, core, u"core.c"_s, u"-L."_s,
                              u"-lsibling"_s, u"-Wl,-rpath,/nowhere/at/all"_s});
    QVERIFY(
        QFile::copy(m_folder.filePath(u"libsibling.so"_s), installed.filePath(u"libsibling.so"_s)));

    // Built for the CPU this runs on, so that loading it below is the real test of the rewrite.
    QVERIFY(CoreDownloader::isLibraryForThisCpu(core));
    // The sibling lies right beside the core, yet the stored path leads nowhere, so loading fails.
    // The error has to name libsibling.so to show that the missing dependency was the cause.
    QLibrary before(core);
    QVERIFY(!before.load());
    QVERIFY2(before.errorString().contains(u"libsibling.so"_s), qPrintable(before.errorString()));

    QVERIFY(CoreDownloader::patchRunpathToOrigin(core));
    // A fresh QLibrary is used for the rewritten file, and resolve() loads it on demand.
    QLibrary after(core);
    using Version = unsigned (*)();
    const auto version = reinterpret_cast<Version>(after.resolve("retro_api_version"));
    QVERIFY2(version, qPrintable(after.errorString()));
    QCOMPARE(version(), 1u);
}

// A program that runs cannot be opened for writing, by anyone: the rewrite is refused and the
// file stays as it is, rather than being replaced by a new file behind the running program.
void CoreRunpathTest::refusesAFileItCannotWrite()
{
    writeFile(m_folder.filePath(u"wait.c"_s),
              "#include <stdio.h>\nint main(void) { return getchar() == EOF ? 0 : 1; }\n");
    const QString path = m_folder.filePath(u"waiting"_s);
    // Only a file the kernel itself runs is kept from writers; one an emulator runs is a file it
    // merely reads, so under an emulator the program is built for the machine.
    compile(m_folder.path(),
            {u"-o"_s, path, u"wait.c"_s, u"-Wl,--enable-new-dtags,-rpath,/opt/lib"_s},
            underEmulator() ? u"cc"_s : cCompiler());
    // The program waits in getchar() for as long as its input stays open, which keeps it running
    // through the checks.
    QProcess running;
    running.start(path, {});
    QVERIFY(running.waitForStarted());
    const QByteArray before = contentOf(path);
    const QFileInfo info(path);
    // The modification time is compared as well, because a file written again with the same bytes
    // would pass a comparison of contents.
    const QDateTime modified = info.fileTime(QFileDevice::FileModificationTime);

    QTest::ignoreMessage(
        QtWarningMsg,
        qPrintable(u"CoreDownloader: cannot open %1 to patch its RUNPATH"_s.arg(path)));
    QVERIFY(!CoreDownloader::patchRunpathToOrigin(path));
    QCOMPARE(contentOf(path), before);
    QCOMPARE(QFileInfo(path).fileTime(QFileDevice::FileModificationTime), modified);
    // Closing the input gives the program its end of file, so it leaves getchar() and exits by
    // itself.
    running.closeWriteChannel();
    QVERIFY(running.waitForFinished());
}

QTEST_GUILESS_MAIN(CoreRunpathTest)
#include "CoreRunpathTest.moc"
