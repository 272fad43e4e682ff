/*
 * Tests the watchdog and crash handler by letting them end real processes. The test program starts
 * itself again with "--child" and an action; main then runs that action instead of the tests. The
 * parent judges the child by its exit code, its output and log, and the breadcrumb file left in a
 * temporary data folder. That folder reaches the child through XDG_DATA_HOME, and the watchdog's
 * span through ZARVO_WATCHDOG_MS, so both must be set before the child starts. The last test stays
 * in this process and replaces termination with a counting hook.
 */
#include "support/Watchdog.h"
#include "support/Log.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// The fault must reach the crash handler as a real SIGSEGV, not be caught first by the
// undefined-behaviour checker of a sanitizer build.
__attribute__((no_sanitize("null"))) void storeThroughNull()
{
    // Through volatile the store counts as an access that the compiler may not drop as dead.
    volatile int *nowhere = nullptr;
    *nowhere = 1;
}

// What a child does, named by its first argument after "--child".
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Arguments 0 and 1 are the program and "--child"; those from 3 on go to the log. Without an
    // action this is empty, no branch matches and the child returns 1.
    const QString action = app.arguments().value(2);
    Log::install(app.arguments().mid(3));
    Watchdog::installCrashHandler();

    // Exits without clearing the breadcrumb, so the run counts as one that ended inside a risky
    // stage.
    if (action == "mark"_L1) {
        Watchdog::markRiskyStage("test: risky");
        return 0;
    }
    if (action == "level"_L1) {
        std::printf("level=%d\n", Watchdog::safeModeLevel());
        return 0;
    }
    // Nothing ever releases the semaphore, so only the watchdog can end this child. The note after
    // arming must give the reported stage its name.
    if (action == "hang"_L1) {
        Watchdog::arm("test: first", 60'000);
        Watchdog::note("test: hanging");
        QSemaphore never;
        never.acquire();
    }
    if (action == "overrun"_L1) {
        // A stage that lasts far beyond its span: only a watchdog switched off lets it end.
        Watchdog::arm("test: overrunning", 1);
        QThread::msleep(500);
        Watchdog::disarm();
        return 0;
    }
    if (action == "crash"_L1)
        storeThroughNull();
    if (action == "crash-without-stack"_L1) {
#if defined(__x86_64__)
        // A stack pointer into unmapped memory: the handler must notice that it cannot read the
        // stack rather than fault while walking it.
        asm volatile("mov $0x1000, %%rsp\n\tmovl $1, (%%rax)" ::"a"(0) : "memory");
#elif defined(__aarch64__)
        // The stack pointer moves first; the store through the zeroed register then raises the
        // fault with the stack already unreadable.
        asm volatile("mov x1, #0x1000\n\tmov sp, x1\n\tmov x2, xzr\n\tstr wzr, [x2]" ::
                         : "x1", "x2", "memory");
#endif
    }
    return 1;
}

// How a child ended. The exit code has a meaning only when `crashed` is false.
struct Child
{
    int exitCode = -1;
    bool crashed = false;
    // Standard output and error together, followed by the content of the log file.
    QString output;
};

} // namespace

class WatchdogTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so no breadcrumb carries
    // over from one to the next.
    void init();
    void hangEndsTheProcessAndRaisesTheSafeModeLevel();
    void zeroSwitchesTheWatchdogOff_data();
    void zeroSwitchesTheWatchdogOff();
    void crashReportsMappingsTrailAndBacktrace();
    void crashWithAnUnreadableStackStillReports();
    void breadcrumbCountsRiskyRuns_data();
    void breadcrumbCountsRiskyRuns();
    void overrideReplacesTheSpanAndNoteRenamesTheStage();

private:
    Child run(const QString &action);
    QString logPath() const { return m_folder->filePath(u"zarvo.log"_s); }

    // Assigning a new folder deletes the previous one with its files.
    std::unique_ptr<QTemporaryDir> m_folder;
};

void WatchdogTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", m_folder->filePath(u"data"_s).toLocal8Bit());
}

// Starts this program as a child, through the emulator where the build needs one, and waits up to
// a minute for it.
Child WatchdogTest::run(const QString &action)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    startProgram(process, QCoreApplication::applicationFilePath(),
                 {u"--child"_s, action, u"--log="_s + logPath()});
    process.waitForFinished(60'000);
    return {process.exitCode(), process.exitStatus() == QProcess::CrashExit,
            QString::fromUtf8(process.readAll() + contentOf(logPath()))};
}

void WatchdogTest::hangEndsTheProcessAndRaisesTheSafeModeLevel()
{
    // Replaces the 60,000 ms that the child asks for, so the hang is cut short after 200 ms.
    qputenv("ZARVO_WATCHDOG_MS", "200");
    // Leaves a breadcrumb with count 1, which the hang then has to raise to 2 rather than start
    // afresh.
    QVERIFY(!run(u"mark"_s).crashed);
    const Child hung = run(u"hang"_s);
    qunsetenv("ZARVO_WATCHDOG_MS");

    QVERIFY(!hung.crashed);
    // The watchdog's own exit code, which tells its ending from a normal return and from a crash.
    QCOMPARE(hung.exitCode, 70);
    QVERIFY2(hung.output.contains(u"in stage \"test: hanging\"\nwatchdog: the process is being "
                                  "terminated so the session recovers;"_s),
             qPrintable(hung.output));
    QVERIFY(hung.output.contains(u"watchdog: threads (tid name state wchan)\n"_s));
    // The main thread's line, under the name the kernel knows this program by (an emulator's).
    const QString name = QString::fromUtf8(contentOf(u"/proc/self/comm"_s)).trimmed();
    QVERIFY2(hung.output.contains(name + u' '), qPrintable(name));

    const QString breadcrumb =
        QString::fromUtf8(contentOf(m_folder->filePath(u"data/Zarvo/hang-breadcrumb"_s)));
    QVERIFY2(breadcrumb.startsWith(u"test: hanging\t"_s) && breadcrumb.endsWith(u"\t2\n"_s),
             qPrintable(breadcrumb));
    // A third process reads the level back from the file, as the next start of the program would.
    const Child next = run(u"level"_s);
    QVERIFY(next.output.contains(u"level=2\n"_s));
    QVERIFY(next.output.contains(
        u"startup: previous run hung in stage \"test: hanging\"; safe mode level 2"_s));
}

void WatchdogTest::zeroSwitchesTheWatchdogOff_data()
{
    QTest::addColumn<QByteArray>("span");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("0") << QByteArray("0") << 0;
    // Without the variable the child's span of 1 ms applies, and its sleep of 500 ms overruns it.
    QTest::newRow("unset: the stage's own span") << QByteArray() << 70;
}

void WatchdogTest::zeroSwitchesTheWatchdogOff()
{
    QFETCH(QByteArray, span);
    QFETCH(int, exitCode);
    // A null array stands for an unset variable; the "0" row is not null.
    if (span.isNull())
        qunsetenv("ZARVO_WATCHDOG_MS");
    else
        qputenv("ZARVO_WATCHDOG_MS", span);
    const Child child = run(u"overrun"_s);
    qunsetenv("ZARVO_WATCHDOG_MS");
    QVERIFY(!child.crashed);
    QCOMPARE(child.exitCode, exitCode);
}

void WatchdogTest::crashReportsMappingsTrailAndBacktrace()
{
    const Child crash = run(u"crash"_s);
    QVERIFY(crash.crashed);
    const QString &log = crash.output;
    QVERIFY2(log.contains(u"crash: SIGSEGV (invalid memory access) at address (nil)\n"_s),
             qPrintable(log));
    QVERIFY(log.contains(u"crash: pc  "_s) && log.contains(u"crash: sp  "_s));
    QVERIFY(log.contains(u"crash: executable mappings (for addr2line)\n"_s));
    QVERIFY(log.contains(u"r-xp"_s) && log.contains(u"WatchdogTest\n"_s));
    QVERIFY(log.contains(u"crash: stack trail -- code addresses on the crashing stack,"_s));
    // A trail entry is a 64-bit address written as 16 hex digits.
    QVERIFY(QRegularExpression(u"crash:   [0-9a-f]{16}\n"_s).match(log).hasMatch());
    QVERIFY(log.contains(u"watchdog: threads (tid name state wchan)\n"_s));
    QVERIFY(log.contains(u"crash: attempting a libgcc backtrace"_s));
    // backtrace_symbols_fd names the program for each of its frames.
    const qsizetype tail = log.indexOf(u"crash: attempting a libgcc backtrace"_s);
    // The program's name also appears among the mappings, so the search starts at the backtrace
    // heading. A missing name gives -1, which fails the comparison as well.
    QVERIFY(log.indexOf(u"WatchdogTest("_s, tail) > tail);
}

void WatchdogTest::crashWithAnUnreadableStackStillReports()
{
    const Child crash = run(u"crash-without-stack"_s);
    QVERIFY(crash.crashed);
    // The handler has to say that the trail is empty and still go on to the thread list.
    QVERIFY2(
        crash.output.contains(u"crash:   (none -- the stack pointer itself is unreadable)\n"_s),
        qPrintable(crash.output));
    QVERIFY(crash.output.contains(u"watchdog: threads (tid name state wchan)\n"_s));
}

void WatchdogTest::breadcrumbCountsRiskyRuns_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("levelBefore");
    QTest::addColumn<int>("levelAfter");
    // The count is the last tab-separated field. Text that is no number, or a file without fields,
    // reads as level 0, and the marked run then makes it 1.
    QTest::newRow("none") << QByteArray() << 0 << 1;
    QTest::newRow("one earlier") << QByteArray("x\t1\t1\n") << 1 << 2;
    QTest::newRow("no number") << QByteArray("x\t1\tmany\n") << 0 << 1;
    QTest::newRow("empty") << QByteArray("\n") << 0 << 1;
}

void WatchdogTest::breadcrumbCountsRiskyRuns()
{
    QFETCH(QByteArray, before);
    QFETCH(int, levelBefore);
    QFETCH(int, levelAfter);
    const QString path = QString::fromLocal8Bit(Watchdog::breadcrumbPath());
    // Makes sure the path lies in the temporary folder before the test writes or deletes anything
    // there.
    QVERIFY(path.startsWith(m_folder->path()));
    // Only the "none" row starts without a file; the "empty" row writes a lone newline.
    if (!before.isEmpty())
        writeFile(path, before);

    QCOMPARE(Watchdog::safeModeLevel(), levelBefore);
    QVERIFY(!run(u"mark"_s).crashed);
    QCOMPARE(Watchdog::safeModeLevel(), levelAfter);
    Watchdog::clearBreadcrumb();
    QVERIFY(!QFileInfo::exists(path));
    // Clearing again with no file left must do no harm.
    Watchdog::clearBreadcrumb();
    QCOMPARE(Watchdog::safeModeLevel(), 0);
}

void WatchdogTest::overrideReplacesTheSpanAndNoteRenamesTheStage()
{
    std::atomic_int fired = 0;
    // The hook takes the place of ending the process, which here would end the test itself.
    Watchdog::setTerminateHookForTests([&fired] { ++fired; });

    // Neither call has an armed stage to act on, and neither may disturb what follows.
    Watchdog::disarm();
    Watchdog::note("test: not armed");
    qputenv("ZARVO_WATCHDOG_MS", "0");
    Watchdog::arm("test: switched off", 1);
    qputenv("ZARVO_WATCHDOG_MS", "50");
    // The stage asks for an hour; the hook can fire within the wait below only if the 50 ms
    // override wins.
    Watchdog::arm("test: first", 3'600'000);
    Watchdog::note("test: renamed");
    qunsetenv("ZARVO_WATCHDOG_MS");
    QTRY_COMPARE(fired.load(), 1);

    const QByteArray breadcrumb = contentOf(QString::fromLocal8Bit(Watchdog::breadcrumbPath()));
    QVERIFY2(breadcrumb.startsWith("test: renamed\t"), breadcrumb.constData());
    Watchdog::setTerminateHookForTests({});
}

int main(int argc, char **argv)
{
    // Comes before the application object, because runChild creates its own and a process may have
    // only one.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    WatchdogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WatchdogTest.moc"
