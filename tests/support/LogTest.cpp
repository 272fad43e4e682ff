/*
 * Checks the application log by starting this same program again as a child and reading the files
 * it leaves. main hands a "--child" command line to runChild, which installs the log, writes known
 * lines through Qt and the standard streams, and exits abruptly. The test cases choose the
 * arguments and environment, call start to run the child to its end, then compare the log with
 * what the child is known to write.
 */
#include "support/Log.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Each start installs the log once per process, so every case runs in a child of this program.
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Drops the program name and "--child", so the log sees just the arguments the test case
    // passed to start.
    const QStringList arguments = app.arguments().mid(2);
    Log::install(arguments);
    qInfo("child: hello");
    qWarning("child: careful");
    // There is no flush here, and _Exit writes out no stdio buffers, so this line reaches the log
    // only if the stream is unbuffered or flushed before the end.
    std::printf("child: from standard output\n");
    std::fprintf(stderr, "child: from standard error\n");
    Log::logStartupFacts();
    std::printf("child: ZARVO_LOG_PATH=%s\n", qgetenv("ZARVO_LOG_PATH").constData());
    // As a crash or the watchdog ends a process: nothing still buffered would be written.
    std::_Exit(0);
}

} // namespace

class LogTest : public QObject
{
    Q_OBJECT

private slots:
    void writesEveryMessageAndTheStandardStreams();
    void keepsOnePreviousGeneration();
    void choosesTheFileFromTheArguments_data();
    void choosesTheFileFromTheArguments();
    void leavesAFolderNamedAsTheLogAlone();
    void aHostsLoggingRulesSwitchTheLibrarysLinesApartFromItsOwn_data();
    void aHostsLoggingRulesSwitchTheLibrarysLinesApartFromItsOwn();

private:
    static void start(const QStringList &arguments, const QProcessEnvironment &environment = {});
    QTemporaryDir m_folder;
};

// Runs one child to its end. A failed check in here leaves this helper, not the calling test case,
// which goes on to its own checks with the failure already recorded.
void LogTest::start(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Without an environment of its own, the child inherits the one of the test process.
    if (!environment.isEmpty())
        child.setProcessEnvironment(environment);
    startProgram(child, QCoreApplication::applicationFilePath(),
                 QStringList{u"--child"_s} + arguments);
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitCode(), 0);
}

void LogTest::writesEveryMessageAndTheStandardStreams()
{
    const QString path = m_folder.filePath(u"streams/zarvo.log"_s);
    // An APPDIR that is present but empty must be reported as "(unset)", while DISPLAY shows that
    // a real value is printed as it is.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"APPDIR"_s, QString());
    environment.insert(u"DISPLAY"_s, u":42"_s);
    start({u"--log="_s + path}, environment);

    const QString log = QString::fromUtf8(contentOf(path));
    // The multiline option makes ^ and $ match at each line, so the pattern must cover one whole
    // log line, time stamp included, and not the whole file.
    const QRegularExpression info(
        uR"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \[info\] child: hello$)"_s,
        QRegularExpression::MultilineOption);
    QVERIFY2(info.match(log).hasMatch(), qPrintable(log));
    QVERIFY(log.contains(u" [warning] child: careful\n"_s));
    QVERIFY(log.contains(u"\nchild: from standard output\n"_s));
    QVERIFY(log.contains(u"\nchild: from standard error\n"_s));
    // Each printed line reaches the file when it is printed.
    QVERIFY(log.indexOf(u"from standard output"_s) < log.indexOf(u"from standard error"_s));
    QVERIFY(log.contains(u"child: ZARVO_LOG_PATH="_s + path));
    QVERIFY(log.contains(u"[info] startup: Zarvo pid="_s));
    QVERIFY(log.contains(u"[info] startup:   APPDIR=(unset)\n"_s));
    QVERIFY(log.contains(u"[info] startup:   DISPLAY=:42\n"_s));
    QVERIFY(QRegularExpression(u"startup: build=[0-9a-f]{8} \\("_s).match(log).hasMatch());
}

void LogTest::keepsOnePreviousGeneration()
{
    const QString path = m_folder.filePath(u"rotation/zarvo.log"_s);
    const QString argument = u"--log="_s + path;
    // The seeded file stands for an earlier log. The first start moves it to ".1"; the second
    // moves the first child's log there, which pushes the seeded text out altogether.
    writeFile(path, "first run\n");
    start({argument});
    QCOMPARE(contentOf(path + u".1"_s), "first run\n");
    start({argument});
    QVERIFY(!contentOf(path + u".1"_s).contains("first run"));
    QVERIFY(contentOf(path + u".1"_s).contains("child: hello"));
    QVERIFY(contentOf(path).contains("child: hello"));
}

// The expected path is relative to the test's folder, and an empty one means that no file may
// appear. The upper-case "--LOG=" is not the option, so the last row falls through to the default
// place below XDG_DATA_HOME.
void LogTest::choosesTheFileFromTheArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the first --log= wins")
        << QStringList{u"-x"_s, u"--log=a.log"_s, u"--log=b.log"_s} << u"a.log"_s;
    QTest::newRow("an empty --log= means none") << QStringList{u"--log="_s} << QString();
    QTest::newRow("the default place")
        << QStringList{u"--LOG=ignored.log"_s} << u"data/Zarvo/logs/zarvo.log"_s;
}

void LogTest::choosesTheFileFromTheArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    const QTemporaryDir folder;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_DATA_HOME"_s, folder.filePath(u"data"_s));
    // "--log=" is six characters long, so a longer argument carries a file name and gets the
    // folder put before it: "--log=a.log" becomes "--log=<folder>/a.log". A bare "--log=" stays
    // empty, and "-x" and "--LOG=" do not match the case-sensitive replace.
    for (QString &argument : arguments)
        argument.replace(u"--log="_s,
                         u"--log="_s + (argument.size() > 6 ? folder.path() + u'/' : QString()));

    start(arguments, environment);
    // Every file below the folder is collected, so a log written to a second place fails the case
    // as surely as a missing one.
    QStringList written;
    QDirIterator files(folder.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        written << QDir(folder.path()).relativeFilePath(files.next());
    QCOMPARE(written, expected.isEmpty() ? QStringList{} : QStringList{expected});
}

void LogTest::leavesAFolderNamedAsTheLogAlone()
{
    const QString path = m_folder.filePath(u"folder.log"_s);
    // A folder now occupies the log's path. The child must still exit with 0, and the folder must
    // be neither renamed to ".1" nor emptied.
    writeFile(path + u"/inside"_s, "kept");
    start({u"--log="_s + path});
    QCOMPARE(contentOf(path + u"/inside"_s), "kept");
    QVERIFY(!QFileInfo::exists(path + u".1"_s));
}

// The library column says whether the start-up line survives the rules, the host column whether
// the child's own info line does. No row touches warnings, so the child's warning is expected
// every time.
void LogTest::aHostsLoggingRulesSwitchTheLibrarysLinesApartFromItsOwn_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("library");
    QTest::addColumn<bool>("host");
    QTest::newRow("none") << QString() << true << true;
    QTest::newRow("the library's debug and info lines off")
        << u"zarvo.*.debug=false;zarvo.*.info=false"_s << false << true;
    QTest::newRow("one area off") << u"zarvo.support.info=false"_s << false << true;
    QTest::newRow("the host's own lines off") << u"default.info=false"_s << true << false;
}

// The child's own lines stand for a host's, in Qt's default category; the start-up facts are the
// library's. Either way a line keeps its form, which names no category.
void LogTest::aHostsLoggingRulesSwitchTheLibrarysLinesApartFromItsOwn()
{
    QFETCH(QString, rules);
    QFETCH(bool, library);
    QFETCH(bool, host);
    // The row's name goes into the file name, so each row reads a log of its own within the shared
    // folder.
    const QString path = m_folder.filePath(u"rules/%1.log"_s.arg(QTest::currentDataTag()));
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_LOGGING_RULES"_s, rules);
    start({u"--log="_s + path}, environment);

    const QString log = QString::fromUtf8(contentOf(path));
    QCOMPARE(log.contains(u"] startup: Zarvo pid="_s), library);
    QCOMPARE(log.contains(u" [info] child: hello\n"_s), host);
    QVERIFY(log.contains(u" [warning] child: careful\n"_s));
    // Category names would begin with "zarvo.", so this shows that none is written into a line.
    QVERIFY(!log.contains(u"zarvo."_s));
}

int main(int argc, char **argv)
{
    // This comes before the application object is made, because runChild creates its own and a
    // process may have just one.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0) {
        return runChild(argc, argv);
    }
    QCoreApplication app(argc, argv);
    LogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LogTest.moc"
