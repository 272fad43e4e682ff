/*
 * Checks that the code copes without hardware buffers: the Ahb calls answer with false or null,
 * and a game that needs Vulkan frames is refused while its core stays loaded. Both tests read the
 * message log, which initTestCase() installs before them.
 */
#include "emulation/GameView.h"
#include "support/GameWindow.h"
#include "support/MessageLog.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "video/bridge/Ahb.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

// A desktop without libhybris: no hardware buffers, so no bridge.
class HardwareBufferAbsenceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { MessageLog::install(); }
    void saysOnceThatThereAreNoBuffers();
    void refusesAVulkanCoreWhileOpenGlEsPresents();
};

void HardwareBufferAbsenceTest::saysOnceThatThereAreNoBuffers()
{
    QVERIFY(!Ahb::available());
    // The second call is what gives the count of one below its meaning: the outcome may be asked
    // for repeatedly but is logged once.
    QVERIFY(!Ahb::available());
    QCOMPARE(Ahb::provider(), "libhybris could not supply libnativewindow");
    QCOMPARE(MessageLog::lines().count(
                 u"Ahb: allocator provider = libhybris could not supply libnativewindow "
                 "(unusable)"_s),
             1);
    QCOMPARE(Ahb::allocate({.width = 16, .height = 16, .layers = 1, .format = 1}), nullptr);
    Ahb::Desc desc;
    QVERIFY(!Ahb::describe(nullptr, &desc));
    Ahb::release(nullptr);
}

void HardwareBufferAbsenceTest::refusesAVulkanCoreWhileOpenGlEsPresents()
{
    QTemporaryDir dir;
    const QString content = dir.filePath(u"picture.hwvk"_s);
    writeFile(content, "hwvk");
    qputenv("HW_VK_MODE", "plain");
    QQmlApplicationEngine engine;
    auto *view = loadGameWindow(engine, testCorePath(u"hw_vulkan"_s), content, QSize(320, 240));
    QVERIFY(view && view->isCoreLoaded());
    // The core is loaded but its game is not, because the hardware rendering it asks for is
    // refused.
    QVERIFY(!view->isGameLoaded());
    QVERIFY(
        !MessageLog::startingWith(u"EnvironmentHandler: refusing hardware rendering"_s).isEmpty());
}

QTEST_MAIN(HardwareBufferAbsenceTest)
#include "HardwareBufferAbsenceTest.moc"
