// What importing the module costs a host at start, and what the example player's web mode costs
// over its native mode: resident memory and the time from starting the program to a point it
// reports, over rounds taken in turn, warm from the page cache. Memory is the median; time is the
// fastest start, since a busy machine only ever adds to it.

#include "Report.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

constexpr int kRounds = 15;

[[noreturn]] void giveUp(const QString &why)
{
    std::fprintf(stderr, "StartupBench: %s\n", qPrintable(why));
    std::exit(1);
}

struct Start
{
    double milliseconds = 0;
    double residentMiB = 0;
    /// The browser's own processes, by their proportional share, which counts shared pages once.
    double helpersMiB = 0;
};

double fieldMiB(const QString &file, const QByteArray &field)
{
    QFile status(file);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf(field);
    return at < 0 ? 0 : std::atof(text.constData() + at + field.size()) / 1024;
}

/// The processes below `root`, children first found.
QList<qint64> descendantsOf(qint64 root)
{
    QMultiHash<qint64, qint64> children;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The parent is the second field after the command, whose name may hold blanks.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1)
            children.insert(after[1].toLongLong(), pid);
    }
    QList<qint64> found;
    QList<qint64> pending{root};
    while (!pending.isEmpty()) {
        const QList<qint64> next = children.values(pending.takeFirst());
        found += next;
        pending += next;
    }
    return found;
}

Start measure(QProcess &process, const QString &program, const QStringList &arguments,
              const std::function<bool()> &arrived)
{
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        giveUp(u"%1 did not start: %2"_s.arg(program, process.errorString()));
    const QDeadlineTimer deadline(60000);
    while (!arrived()) {
        if (process.state() != QProcess::Running || deadline.hasExpired())
            giveUp(u"%1 %2 never reported that it was up"_s.arg(program, arguments.join(u' ')));
        // The player writes into its log file, which has no signal to wait on.
        if (!process.waitForReadyRead(1))
            QThread::usleep(200);
    }
    Start start;
    start.milliseconds = clock.nsecsElapsed() / 1e6;
    start.residentMiB = fieldMiB(u"/proc/%1/status"_s.arg(process.processId()), "VmRSS:");
    if (start.residentMiB <= 0)
        giveUp(u"%1 ended before its memory was read"_s.arg(program));
    for (const qint64 helper : descendantsOf(process.processId()))
        start.helpersMiB += fieldMiB(u"/proc/%1/smaps_rollup"_s.arg(helper), "Pss:");
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
    }
    return start;
}

/// Starts Qt's qml tool on `file`, which logs "bench-ready" once loaded.
Start qmlFile(const QString &file)
{
    QProcess tool;
    tool.setReadChannel(QProcess::StandardError);
    QByteArray seen;
    const QString program = QLibraryInfo::path(QLibraryInfo::BinariesPath) + u"/qml"_s;
    return measure(tool, program, {u"-I"_s, buildPath(u"qml"_s), file}, [&] {
        seen += tool.readAllStandardError();
        return seen.contains("bench-ready");
    });
}

/// Starts the example player in `mode` with a home of its own and no server, and waits for the
/// line `mark` in its log.
Start player(const QString &mode, const QByteArray &mark)
{
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    environment.insert(u"ZARVO_ROMM_UI"_s, mode);
    program.setProcessEnvironment(environment);
    const QString log = home.filePath(u"player.log"_s);
    return measure(program, buildPath(u"bin/zarvo-player"_s), {u"--log="_s + log},
                   [&] { return contentOf(log).contains(mark); });
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Each kind's figures over rounds in which every kind starts once, in turn, after a warm-up.
QList<Start> measureInTurn(const QList<std::function<Start()>> &kinds)
{
    for (const auto &kind : kinds)
        kind();
    QList<QList<Start>> runs(kinds.size());
    for (int round = 0; round < kRounds; ++round) {
        for (qsizetype i = 0; i < kinds.size(); ++i)
            runs[i].append(kinds[i]());
    }
    QList<Start> result;
    for (const QList<Start> &starts : std::as_const(runs)) {
        QList<double> times;
        QList<double> resident;
        QList<double> helpers;
        for (const Start &start : starts) {
            times.append(start.milliseconds);
            resident.append(start.residentMiB);
            helpers.append(start.helpersMiB);
        }
        result.append(
            {*std::min_element(times.cbegin(), times.cend()), median(resident), median(helpers)});
    }
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString quick = folder.filePath(u"quick.qml"_s);
    const QString zarvo = folder.filePath(u"zarvo.qml"_s);
    // The tool ends a file that makes no window as soon as it is loaded, which could be before
    // its memory is read; the loop holds it until it is stopped.
    const QByteArray body =
        "QtObject { Component.onCompleted: { console.log(\"bench-ready\"); for (;;) {} } }\n";
    writeFile(quick, "import QtQuick\n" + body);
    writeFile(zarvo, "import QtQuick\nimport Zarvo\n" + body);

    const QList<Start> files =
        measureInTurn({[&] { return qmlFile(quick); }, [&] { return qmlFile(zarvo); }});
    Bench::report(u"A QML file importing QtQuick alone: resident memory"_s, files[0].residentMiB,
                  u"MiB"_s);
    Bench::report(u"... time to its Component.onCompleted"_s, files[0].milliseconds, u"ms"_s);
    Bench::reportAtMost(u"... importing Zarvo too: more resident memory"_s,
                        files[1].residentMiB - files[0].residentMiB, 8, u"MiB"_s);
    Bench::reportAtMost(u"... more time"_s, files[1].milliseconds - files[0].milliseconds, 15,
                        u"ms"_s);

    const QByteArray firstFrame = "startup: first frame presented";
    const QList<Start> modes = measureInTurn({
        [&] { return player(u"native"_s, firstFrame); },
        [&] { return player(u"web"_s, firstFrame); },
        [&] { return player(u"web"_s, "WebViewBackendWebEngine: loaded"); },
    });
    Bench::report(u"Player, native mode: resident memory at its first frame"_s,
                  modes[0].residentMiB, u"MiB"_s);
    Bench::report(u"... time to its first frame"_s, modes[0].milliseconds, u"ms"_s);
    Bench::report(u"Player, web mode: resident memory at its first frame"_s, modes[1].residentMiB,
                  u"MiB"_s);
    Bench::report(u"... time to its first frame"_s, modes[1].milliseconds, u"ms"_s);
    Bench::report(u"... resident memory with the offline page loaded"_s, modes[2].residentMiB,
                  u"MiB"_s);
    Bench::report(u"... the browser's processes then (proportional)"_s, modes[2].helpersMiB,
                  u"MiB"_s);
    Bench::report(u"... time to the page loaded"_s, modes[2].milliseconds, u"ms"_s);
    return 0;
}
