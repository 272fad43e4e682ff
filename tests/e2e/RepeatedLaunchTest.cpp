// A long evening of play in one process: the same real game launched and ended 200 times through
// the whole pipeline. Whatever a launch takes (descriptors, threads, memory) it must give back.

#include "support/PipelineDevice.h"
#include "support/TestPaths.h"
#include "support/romm/RommStandIn.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

struct Usage
{
    qsizetype descriptors = 0;
    qsizetype threads = 0;
    qint64 residentKiB = 0;
};

quint8 firstByte(const QByteArray &bytes)
{
    return bytes.isEmpty() ? 0 : quint8(bytes.front());
}

Usage usageNow()
{
    Usage usage;
    usage.descriptors = QDir(u"/proc/self/fd"_s)
                            .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                            .size();
    usage.threads = QDir(u"/proc/self/task"_s).entryList(QDir::NoDotAndDotDot | QDir::Dirs).size();
    QFile status(u"/proc/self/status"_s);
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                usage.residentKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return usage;
}

} // namespace

class RepeatedLaunchTest : public QObject
{
    Q_OBJECT

private slots:
    void twoHundredLaunchesGiveBackWhatTheyTake();
};

void RepeatedLaunchTest::twoHundredLaunchesGiveBackWhatTheyTake()
{
    QCoreApplication::setOrganizationName(u"ZarvoTest"_s);
    QCoreApplication::setApplicationName(u"RepeatedLaunch"_s);
    QSettings().clear();
    RommStandIn server;
    QVERIFY(server.listen());
    const QTemporaryDir games;
    QDir().mkpath(games.filePath(u"gb"_s));
    QVERIFY(QFile::copy(gamePath(u"pattern.gbc"_s), games.filePath(u"gb/pattern.gbc"_s)));
    QVERIFY(server.setGamesFolder(games.path()));
    const qint64 romId = server.roms().first().id;

    const QTemporaryDir home;
    QDir().mkpath(home.filePath(u"cores"_s));
    QVERIFY(
        QFile::copy(realCorePath(u"gambatte"_s), home.filePath(u"cores/gambatte_libretro.so"_s)));
    PipelineDevice device(server, home.path(), R"(
import QtQuick
import QtQuick.Window
import Zarvo
Window { width: 160; height: 144; visible: true; GameView { objectName: "view"; anchors.fill: parent } }
)");
    QVERIFY(device.view);
    QVERIFY(QTest::qWaitForWindowExposed(device.window));

    Usage settled;
    for (int launch = 1; launch <= 200; ++launch) {
        QSignalSpy ready(&device.coordinator, &LaunchCoordinator::gameReady);
        QSignalSpy failed(&device.coordinator, &LaunchCoordinator::failed);
        QVERIFY(device.coordinator.launch(romId));
        QVERIFY(QTest::qWaitFor([&] { return !ready.isEmpty() || !failed.isEmpty(); }, 30000));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(1).toString()));
        // Our game counts its boots in byte 0 of the battery RAM: the core has run.
        QTRY_COMPARE_WITH_TIMEOUT(firstByte(device.sram.readSram()), quint8(launch), 10000);

        QSignalSpy pushed(&device.sync, &SaveSync::pushFinished);
        device.coordinator.endSession();
        QVERIFY(pushed.wait(10000));
        QVERIFY2(pushed.first().first().toBool(), qPrintable(pushed.first().last().toString()));
        // The stand-in server keeps every request it saw; that is the test's memory, not ours.
        server.clearRequests();
        // Let finished requests and unloaded cores go before counting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();

        if (launch == 10)
            settled = usageNow();
    }
    const Usage last = usageNow();
    std::printf(
        "after launch 10: %lld descriptors, %lld threads, %lld KiB resident; after 200: %lld, "
        "%lld, %lld KiB\n",
        qint64(settled.descriptors), qint64(settled.threads), settled.residentKiB,
        qint64(last.descriptors), qint64(last.threads), last.residentKiB);
    // Fewer is allowed: an idle connection to the server or an idle pool thread may end.
    QCOMPARE_LE(last.descriptors, settled.descriptors);
    QCOMPARE_LE(last.threads, settled.threads);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own bookkeeping grows with every allocation made, freed or not; the
    // ordinary build holds the memory bound, and this build still checks what it can see.
    std::printf("memory is not bounded under AddressSanitizer\n");
#else
    // The emulator keeps the code it translated, and a core loaded again is translated again.
    if (underEmulator())
        std::printf("memory is not bounded under the emulator\n");
    else
        QCOMPARE_LE(last.residentKiB, settled.residentKiB + 10 * 1024);
#endif
}

QTEST_MAIN(RepeatedLaunchTest)
#include "RepeatedLaunchTest.moc"
