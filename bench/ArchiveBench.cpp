/*
 * Builds eight files of noise and runs, packs them with the system's zip, then unpacks that
 * archive in two rounds with each extractor. The system's tools run as child processes, while ours
 * runs in this process, where its memory growth can be read. The reports take the better time of
 * each side and the worse growth of ours. Every round unpacks into its own folder and removes it
 * before the next step, and a step that fails ends the program through qFatal.
 */
#include "Report.h"

#include "support/ArchiveExtractor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace Zarvo;

// A 1 GiB zip of game-like files, unpacked by the system's unzip and by ArchiveExtractor.

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kFiles = 8;
constexpr qint64 kFileBytes = 128 * kMiB;

bool makeSource(const QString &folder)
{
    // The fixed seed gives the same files on every run, so results can be compared.
    QRandomGenerator random(2024);
    QByteArray noise(int(kMiB), Qt::Uninitialized);
    for (int file = 0; file < kFiles; ++file) {
        QFile out(u"%1/disc%2.bin"_s.arg(folder).arg(file));
        if (!out.open(QIODevice::WriteOnly))
            return false;
        for (qint64 written = 0; written < kFileBytes; written += noise.size()) {
            // Half noise, half long runs: roughly how game images compress.
            random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 8);
            // The fill above covers size / 8 words of 4 bytes, the first 512 KiB of the block. The
            // rest repeats one value that goes up with each MiB, from 0 to 127 over a file.
            std::fill(noise.begin() + noise.size() / 2, noise.end(), char(written / kMiB));
            if (out.write(noise) != noise.size())
                return false;
        }
    }
    return true;
}

bool run(const QString &folder, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    // The -1 lifts the default limit of 30 seconds. A program that cannot be started also ends up
    // here as false.
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QTemporaryDir work;
    const QString source = work.filePath(u"source"_s);
    const QString zip = work.filePath(u"games.zip"_s);
    if (!QDir().mkpath(source) || !makeSource(source)
        || !run(source, u"zip"_s, {u"-q"_s, u"-r"_s, zip, u"."_s}))
        qFatal("could not make the archive");

    double unzipSeconds = 1e9;
    double ourSeconds = 1e9;
    double growth = 0;
    for (int round = 0; round < 2; ++round) {
        const QString theirs = work.filePath(u"unzip%1"_s.arg(round));
        QElapsedTimer timer;
        timer.start();
        if (!run(work.path(), u"unzip"_s, {u"-q"_s, u"-o"_s, zip, u"-d"_s, theirs}))
            qFatal("unzip failed");
        unzipSeconds = std::min(unzipSeconds, timer.nsecsElapsed() / 1e9);
        QDir(theirs).removeRecursively();

        const QString ours = work.filePath(u"ours%1"_s.arg(round));
        // The peak is reset first, so that it belongs to this extraction and not to an earlier
        // one.
        Bench::resetPeakResident();
        const double before = Bench::residentMiB();
        timer.restart();
        const auto result = ArchiveExtractor::extractAll(zip, ours);
        ourSeconds = std::min(ourSeconds, timer.nsecsElapsed() / 1e9);
        growth = std::max(growth, Bench::peakResidentMiB() - before);
        if (!result.ok || result.files.size() != kFiles)
            qFatal("extraction failed: %s", qPrintable(result.error));
        QDir(ours).removeRecursively();
    }

    Bench::reportRatio(u"extract a 1 GiB zip, time against unzip"_s, ourSeconds, unzipSeconds, 1.1,
                       u"s"_s);
    Bench::reportAtMost(u"extract a 1 GiB zip, memory growth"_s, growth, 32, u"MiB"_s);
    return 0;
}
