/*
 * Checks the rules that decide how fast a libretro core's frames run and how its picture and
 * Vulkan instance are set up, with no window or core involved. The pacing tests feed elapsed time
 * to a FramePacer, run frames while it says one is due, and compare the count, the debt left or
 * the wait it asks for. The other tests call free functions whose results depend on the arguments
 * in each row. Every test builds its own pacer or inputs, so no state passes from one to the next.
 */
#include "emulation/FramePacer.h"
#include "emulation/RenderPath.h"

#include <QTest>
#include <libretro.h>
#include <vulkan/vulkan.h>

using namespace Qt::StringLiterals;
using namespace Zarvo;

// Qt Test pairs each slot ending in _data with the slot of the same name and runs that test once
// per row. A QFETCH must use the column's exact name and type, or the test aborts.
class GameViewPacingTest : public QObject
{
    Q_OBJECT

private slots:
    void pacesAtTheCoresRateWhenItIsPlausible_data();
    void pacesAtTheCoresRateWhenItIsPlausible();
    void catchesUpAtMostFourFramesAndDropsOlderDebt_data();
    void catchesUpAtMostFourFramesAndDropsOlderDebt();
    void keepsTheRateOnAverage();
    void keepsTheRateWhenTicksAreNotWholeMicroseconds();
    void waitsOnlyForAFrameDueBeforeTheNextTick_data();
    void waitsOnlyForAFrameDueBeforeTheNextTick();
    void choosesTheRenderPath_data();
    void choosesTheRenderPath();
    void makesTheCoresInstanceAtLeastVulkan12_data();
    void makesTheCoresInstanceAtLeastVulkan12();
    void givesADolphinCoreAStandInSurface_data();
    void givesADolphinCoreAStandInSurface();
};

void GameViewPacingTest::pacesAtTheCoresRateWhenItIsPlausible_data()
{
    QTest::addColumn<double>("fps");
    QTest::addColumn<double>("duration");
    QTest::addColumn<bool>("implausible");
    QTest::newRow("zero runs nothing") << 0.0 << 0.0 << false;
    QTest::newRow("negative runs nothing") << -5.0 << 0.0 << false;
    QTest::newRow("not a number runs nothing") << qQNaN() << 0.0 << false;
    QTest::newRow("slowest plausible") << 10.0 << 100000.0 << false;
    // The limits 10 and 300 are themselves plausible, so their own durations in microseconds come
    // back: 1e6 / 300 is about 3333.33.
    QTest::newRow("fastest plausible") << 300.0 << 1e6 / 300 << false;
    // A positive rate outside the limits is replaced by 60 frames per second, about 16666.67 µs,
    // and flagged. Zero, negative and NaN rates give a duration of 0 and no flag.
    QTest::newRow("too slow") << 9.9 << 1e6 / 60 << true;
    QTest::newRow("too fast") << 300.5 << 1e6 / 60 << true;
}

void GameViewPacingTest::pacesAtTheCoresRateWhenItIsPlausible()
{
    QFETCH(double, fps);
    QFETCH(double, duration);
    QFETCH(bool, implausible);
    // Starts as the opposite of the expected answer, so the call has to write the flag in both
    // cases; one that left it alone would fail.
    bool replaced = !implausible;
    QCOMPARE(FramePacer::frameDurationFor(fps, &replaced), duration);
    QCOMPARE(replaced, implausible);
}

void GameViewPacingTest::catchesUpAtMostFourFramesAndDropsOlderDebt_data()
{
    QTest::addColumn<qint64>("lateUs");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<double>("debt");
    QTest::newRow("on time") << qint64(16667) << 1 << 0 << 0.00002;
    // 100 ms is six frames at 60 per second: four run and the two left are few enough to keep for
    // later.
    QTest::newRow("100 ms late") << qint64(100000) << 4 << 0 << 2.0;
    // 250 ms is fifteen frames: four run, eleven are left, seven of those are dropped and four
    // stay owed.
    QTest::newRow("250 ms late") << qint64(250000) << 4 << 7 << 4.0;
}

void GameViewPacingTest::catchesUpAtMostFourFramesAndDropsOlderDebt()
{
    QFETCH(qint64, lateUs);
    QFETCH(int, frames);
    QFETCH(int, dropped);
    QFETCH(double, debt);

    FramePacer pacer;
    pacer.start(FramePacer::frameDurationFor(60));
    pacer.addElapsed(lateUs);
    int ran = 0;
    // The argument is the number of frames already run in this tick. It is what stops the loop at
    // four while debt remains.
    while (pacer.frameDue(ran)) {
        pacer.frameRan();
        ++ran;
    }
    QCOMPARE(ran, frames);
    QCOMPARE(pacer.dropExcessDebt(), dropped);
    QVERIFY2(qAbs(pacer.debtFrames() - debt) < 0.001,
             qPrintable(QString::number(pacer.debtFrames())));
}

void GameViewPacingTest::keepsTheRateOnAverage()
{
    // Ten seconds of 1 ms ticks with a jittery clock: 59.94 frames per second stays exact.
    FramePacer pacer;
    pacer.start(FramePacer::frameDurationFor(59.94));
    int ran = 0;
    for (int tick = 0; tick < 10000; ++tick) {
        // Two ticks in three last 1150 µs and the third 700 µs, which averages 1 ms.
        pacer.addElapsed(tick % 3 == 0 ? 700 : 1150);
        for (int inTick = 0; pacer.frameDue(inTick); ++inTick) {
            pacer.frameRan();
            ++ran;
        }
    }
    // Ticks 0, 3, up to 9999 are the short ones: 3334 of them. The total is 9.9997 s, or about
    // 599.4 frames.
    const int shortTicks = 10000 / 3 + 1;
    const double seconds = shortTicks * 0.0007 + (10000 - shortTicks) * 0.00115;
    // One frame of slack covers the part of a frame still owed when the ticks end.
    QVERIFY2(qAbs(ran - seconds * 59.94) <= 1, qPrintable(QString::number(ran)));
}

void GameViewPacingTest::keepsTheRateWhenTicksAreNotWholeMicroseconds()
{
    // 100 s of ticks a little short of a whole microsecond over 1 ms: the fractions add up to
    // 0.1 s, six frames, which a pacer that drops them would never run.
    FramePacer pacer;
    pacer.start(FramePacer::frameDurationFor(59.94));
    int ran = 0;
    for (int tick = 0; tick < 100000; ++tick) {
        pacer.addElapsedNs(1'000'999);
        for (int inTick = 0; pacer.frameDue(inTick); ++inTick) {
            pacer.frameRan();
            ++ran;
        }
    }
    // The ticks add up to 100.0999 s, about 5999.99 frames. Whole microseconds alone would give
    // 5994, well outside the slack of one.
    QVERIFY2(qAbs(ran - 100.0999 * 59.94) <= 1, qPrintable(QString::number(ran)));
}

void GameViewPacingTest::waitsOnlyForAFrameDueBeforeTheNextTick_data()
{
    QTest::addColumn<double>("fps");
    QTest::addColumn<qint64>("elapsedUs");
    QTest::addColumn<qint64>("waitUs");
    QTest::newRow("frame owed now") << 60.0 << qint64(16667) << qint64(0);
    // 666.67 µs remain and the wait is rounded up. After 666 µs the total would be 16666, still
    // short of a frame.
    QTest::newRow("due within the tick") << 60.0 << qint64(16000) << qint64(667);
    // 1000.67 µs remain, just over a 1 ms tick, so the next tick comes first and there is nothing
    // to wait for.
    QTest::newRow("due just after the next tick") << 60.0 << qint64(15666) << qint64(0);
    QTest::newRow("a frame away") << 60.0 << qint64(0) << qint64(0);
    QTest::newRow("no frames run") << 0.0 << qint64(16000) << qint64(0);
}

void GameViewPacingTest::waitsOnlyForAFrameDueBeforeTheNextTick()
{
    QFETCH(double, fps);
    QFETCH(qint64, elapsedUs);
    QFETCH(qint64, waitUs);

    FramePacer pacer;
    pacer.start(FramePacer::frameDurationFor(fps));
    pacer.addElapsed(elapsedUs);
    QCOMPARE(pacer.waitBeforeFrameUs(), waitUs);
    // The wait must be both needed and long enough: no frame is due before it, and one is due once
    // it has been added.
    if (waitUs > 0) {
        QVERIFY(!pacer.frameDue(0));
        pacer.addElapsed(waitUs);
        QVERIFY(pacer.frameDue(0));
    }
}

void GameViewPacingTest::choosesTheRenderPath_data()
{
    QTest::addColumn<QByteArray>("presentApi");
    QTest::addColumn<int>("contextType");
    QTest::addColumn<bool>("bridge");
    QTest::addColumn<int>("path");
    const int none = RETRO_HW_CONTEXT_NONE, gles2 = RETRO_HW_CONTEXT_OPENGLES2,
              vulkan = RETRO_HW_CONTEXT_VULKAN;
    QTest::newRow("unset") << QByteArray() << none << false << int(RenderPath::SoftwareGles);
    QTest::newRow("gles") << QByteArray("gles") << none << false << int(RenderPath::SoftwareGles);
    // The name is matched without regard to case but is not trimmed, so a leading space leaves the
    // GLES path in place.
    QTest::newRow("spaced vulkan is not vulkan")
        << QByteArray(" vulkan") << none << false << int(RenderPath::SoftwareGles);
    QTest::newRow("Vulkan") << QByteArray("Vulkan") << none << false
                            << int(RenderPath::SoftwareVulkan);
    QTest::newRow("VULKAN") << QByteArray("VULKAN") << gles2 << false << int(RenderPath::GlInterop);
    QTest::newRow("gl core") << QByteArray() << gles2 << false << int(RenderPath::GlDirect);
    // The bridge decides only when a Vulkan core is presented through GLES. Once Vulkan
    // presentation is asked for, the core takes the hardware path even with a bridge.
    QTest::newRow("vulkan core, bridge")
        << QByteArray() << vulkan << true << int(RenderPath::VulkanHeadless);
    QTest::newRow("vulkan core, no bridge")
        << QByteArray() << vulkan << false << int(RenderPath::VulkanHardware);
    QTest::newRow("vulkan core, vulkan asked")
        << QByteArray("vulkan") << vulkan << true << int(RenderPath::VulkanHardware);
    QTest::newRow("unknown context") << QByteArray() << 7 << false << int(RenderPath::Unsupported);
}

void GameViewPacingTest::choosesTheRenderPath()
{
    QFETCH(QByteArray, presentApi);
    QFETCH(int, contextType);
    QFETCH(bool, bridge);
    QFETCH(int, path);
    QCOMPARE(int(chooseRenderPath(contextType, presentsThroughGles(presentApi), bridge)), path);
}

void GameViewPacingTest::makesTheCoresInstanceAtLeastVulkan12_data()
{
    QTest::addColumn<uint32_t>("requested");
    QTest::addColumn<QVersionNumber>("used");
    const QVersionNumber floor(1, 2, 0);
    QTest::newRow("nothing asked") << 0u << floor;
    QTest::newRow("1.1") << uint32_t(VK_MAKE_API_VERSION(0, 1, 1, 0)) << floor;
    // A request in the 1.2 series comes out as plain 1.2.0, while a newer one keeps its patch
    // number, as 1.3.250 does.
    QTest::newRow("1.2 loses its patch") << uint32_t(VK_MAKE_API_VERSION(0, 1, 2, 198)) << floor;
    QTest::newRow("1.3 as asked") << uint32_t(VK_MAKE_API_VERSION(0, 1, 3, 250))
                                  << QVersionNumber(1, 3, 250);
    // The minor number here is below 2, so the version has to be compared as a whole and not by
    // its minor part.
    QTest::newRow("2.0 as asked") << uint32_t(VK_MAKE_API_VERSION(0, 2, 0, 0))
                                  << QVersionNumber(2, 0, 0);
}

void GameViewPacingTest::makesTheCoresInstanceAtLeastVulkan12()
{
    QFETCH(uint32_t, requested);
    QFETCH(QVersionNumber, used);
    QCOMPARE(coreInstanceApiVersion(requested), used);
}

void GameViewPacingTest::givesADolphinCoreAStandInSurface_data()
{
    QTest::addColumn<QString>("core");
    QTest::addColumn<QByteArray>("wish"); // ZARVO_NEGOTIATION_SURFACE
    QTest::addColumn<bool>("standIn");
    QTest::newRow("Dolphin") << u"Dolphin"_s << QByteArray() << true;
    QTest::newRow("another core") << u"Beetle PSX HW"_s << QByteArray() << false;
    QTest::newRow("switched off") << u"Dolphin"_s << QByteArray("0") << false;
    QTest::newRow("switched on") << u"Beetle PSX HW"_s << QByteArray("1") << true;
    // Only the one characters count.
    QTest::newRow("yes") << u"Beetle PSX HW"_s << QByteArray("yes") << false;
    QTest::newRow("10") << u"Beetle PSX HW"_s << QByteArray("10") << false;
    // Only an exact 0 or 1 overrides the choice made from the core's name. Other text leaves it to
    // the name, so Dolphin still gets its surface here.
    QTest::newRow("00") << u"Dolphin"_s << QByteArray("00") << true;
    // The core's name is matched in lower case too.
    QTest::newRow("empty") << u"dolphin"_s << QByteArray("") << true;
}

void GameViewPacingTest::givesADolphinCoreAStandInSurface()
{
    QFETCH(QString, core);
    QFETCH(QByteArray, wish);
    QFETCH(bool, standIn);
    QCOMPARE(negotiationWantsSurface(core, wish), standIn);
}

// Creates no application object, so tests added here cannot rely on an event loop or on windows.
QTEST_APPLESS_MAIN(GameViewPacingTest)
#include "GameViewPacingTest.moc"
