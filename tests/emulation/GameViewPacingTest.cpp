#include "emulation/FramePacer.h"
#include "emulation/RenderPath.h"

#include <QTest>
#include <libretro.h>

using namespace Zarvo;

class GameViewPacingTest : public QObject
{
    Q_OBJECT

private slots:
    void pacesAtTheCoresRateWhenItIsPlausible_data();
    void pacesAtTheCoresRateWhenItIsPlausible();
    void catchesUpAtMostFourFramesAndDropsOlderDebt_data();
    void catchesUpAtMostFourFramesAndDropsOlderDebt();
    void keepsTheRateOnAverage();
    void choosesTheRenderPath_data();
    void choosesTheRenderPath();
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
    QTest::newRow("fastest plausible") << 300.0 << 1e6 / 300 << false;
    QTest::newRow("too slow") << 9.9 << 1e6 / 60 << true;
    QTest::newRow("too fast") << 300.5 << 1e6 / 60 << true;
}

void GameViewPacingTest::pacesAtTheCoresRateWhenItIsPlausible()
{
    QFETCH(double, fps);
    QFETCH(double, duration);
    QFETCH(bool, implausible);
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
    QTest::newRow("100 ms late") << qint64(100000) << 4 << 0 << 2.0;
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
        pacer.addElapsed(tick % 3 == 0 ? 700 : 1150);
        for (int inTick = 0; pacer.frameDue(inTick); ++inTick) {
            pacer.frameRan();
            ++ran;
        }
    }
    const int shortTicks = 10000 / 3 + 1;
    const double seconds = shortTicks * 0.0007 + (10000 - shortTicks) * 0.00115;
    QVERIFY2(qAbs(ran - seconds * 59.94) <= 1, qPrintable(QString::number(ran)));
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
    QTest::newRow("spaced vulkan is not vulkan")
        << QByteArray(" vulkan") << none << false << int(RenderPath::SoftwareGles);
    QTest::newRow("Vulkan") << QByteArray("Vulkan") << none << false
                            << int(RenderPath::SoftwareVulkan);
    QTest::newRow("VULKAN") << QByteArray("VULKAN") << gles2 << false << int(RenderPath::GlInterop);
    QTest::newRow("gl core") << QByteArray() << gles2 << false << int(RenderPath::GlDirect);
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

QTEST_APPLESS_MAIN(GameViewPacingTest)
#include "GameViewPacingTest.moc"
