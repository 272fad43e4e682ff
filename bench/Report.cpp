/*
 * Prints benchmark figures as aligned lines and reads this process's CPU time and memory. The
 * report functions format a value and its target and pass both to print(); a missed target changes
 * only the printed verdict, not the exit status. Memory figures come from the kernel's status
 * file, and one that cannot be opened ends the program. For the peak of one section, reset it
 * before that section and read it afterwards.
 */
#include "Report.h"

#include <QFile>

#include <cstdio>
#include <ctime>

using namespace Qt::StringLiterals;

namespace Zarvo::Bench {

namespace {

QString amount(double value, const QString &unit)
{
    // Four significant digits: 12.3456 with "ms" gives "12.35 ms", and 123456 turns into
    // "1.235e+05". Trimming drops the blank left by an empty unit.
    return u"%1 %2"_s.arg(QString::number(value, 'g', 4), unit).trimmed();
}

void print(const QString &what, const QString &figure, const QString &target, const char *verdict)
{
    std::printf("%-54s %-32s %-16s %s\n", qPrintable(what), qPrintable(figure), qPrintable(target),
                verdict);
    // Flushed per line, so figures already taken are not lost in a pipe's buffer if a later step
    // aborts.
    std::fflush(stdout);
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

double statusMiB(const QByteArray &field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        qFatal("Cannot read the process status");
    const QByteArray text = status.readAll();
    // atof() skips the blanks after the field name and stops at the unit. The kernel counts in kB,
    // so 20480 becomes 20 MiB.
    return std::atof(text.constData() + text.indexOf(field) + field.size()) / 1024;
}

} // namespace

void reportAtMost(const QString &what, double value, double limit, const QString &unit)
{
    print(what, amount(value, unit), u"<= "_s + amount(limit, unit), verdict(value <= limit));
}

void reportAtLeast(const QString &what, double value, double limit, const QString &unit)
{
    print(what, amount(value, unit), u">= "_s + amount(limit, unit), verdict(value >= limit));
}

void reportRatio(const QString &what, double value, double baseline, double limit,
                 const QString &unit)
{
    // A value of 3 against 2 ms prints "1.50 x (3 / 2 ms)" and meets a limit of 1.5. The verdict
    // uses the unrounded ratio.
    const double ratio = value / baseline;
    const QString figure = u"%1 x (%2 / %3)"_s.arg(QString::number(ratio, 'f', 2),
                                                   amount(value, {}), amount(baseline, unit));
    print(what, figure, u"<= "_s + amount(limit, u"x"_s), verdict(ratio <= limit));
}

void report(const QString &what, double value, const QString &unit)
{
    print(what, amount(value, unit), {}, "");
}

double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

double residentMiB()
{
    return statusMiB("VmRSS:");
}

double peakResidentMiB()
{
    return statusMiB("VmHWM:");
}

void resetPeakResident()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    // Unbuffered, so that the result of write() is the kernel's own answer and not merely that of
    // a buffer.
    if (!clear.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || clear.write("5") != 1)
        qFatal("Cannot reset the peak of resident memory");
}

} // namespace Zarvo::Bench
