#include "emulation/GameView.h"
#include "support/GameWindow.h"
#include "support/MessageLog.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/vulkan-layer/LayerControl.h"
#include "video/vulkan/VulkanPresenter.h"
#include "video/vulkan/VulkanRenderer.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

/// The game view's HDR settings, on a display that offers HDR10 and scRGB (the test layer's).
class GameViewHdrTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void hdrActiveFollowsTheSwapchain_data();
    void hdrActiveFollowsTheSwapchain();

private:
    QTemporaryDir m_dir;
    QString m_content;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

void GameViewHdrTest::initTestCase()
{
    m_content = m_dir.filePath(u"picture.hwvk"_s);
    writeFile(m_content, "hwvk");
    qputenv("ZARVO_PRESENT_API", "vulkan");
    qputenv("ZARVO_VULKAN_VALIDATION", "1");
    MessageLog::install();
}

void GameViewHdrTest::cleanup()
{
    m_engine.reset();
    qunsetenv("HW_VK_MODE");
    // The validation layer sits below the one that adds the HDR formats and never sees them.
    QStringList errors = MessageLog::validationErrors();
    errors.removeIf([](const QString &line) { return line.contains(u"01273"_s); });
    QCOMPARE(errors.value(0), QString());
}

void GameViewHdrTest::hdrActiveFollowsTheSwapchain_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::newRow("software frames") << QByteArray("software");
    QTest::newRow("Vulkan core") << QByteArray("plain");
}

// HDR is active exactly while the swapchain is an HDR one, and every change is signalled: the
// start on a display that offers HDR, a mode chosen while playing, the display given up while
// hidden and taken back, the game unloaded.
void GameViewHdrTest::hdrActiveFollowsTheSwapchain()
{
    QFETCH(QByteArray, mode);
    qputenv("HW_VK_MODE", mode);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->loadData(uR"(
import QtQuick
import QtQuick.Window
import Zarvo
Window {
    x: 0; y: 0; width: 320; height: 240; visible: true
    flags: Qt.FramelessWindowHint
    GameView { objectName: "view"; anchors.fill: parent }
}
)"_s.toUtf8());
    QVERIFY(!m_engine->rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    auto *view = window->findChild<GameView *>(u"view"_s);
    QVERIFY(view);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QSignalSpy active(view, &GameView::hdrActiveChanged);
    // Nobody has chosen: the game starts in the renderer's own mode, with its own brightness.
    QCOMPARE(view->hdrMode(), int(GameView::HdrModeAuto));
    QCOMPARE(view->vulkanRenderer()->hdrMode(), HdrMode::Auto);
    QCOMPARE(view->paperWhite(), view->vulkanRenderer()->paperWhite());
    QCOMPARE(view->peakBrightness(), view->vulkanRenderer()->peakBrightness());
    view->setCorePath(testCorePath(u"hw_vulkan"_s));
    view->setGamePath(m_content);
    QVERIFY(view->loadCore() && view->loadGame());
    const VulkanLayer layer = VulkanLayer::find();
    QVERIFY2(layer.loaded(), "the test layer is not loaded");

    // Auto takes the HDR the display offers, scRGB before HDR10.
    QVERIFY(view->isHdrSupported());
    QCOMPARE(view->hdrMode(), int(GameView::HdrModeAuto));
    QTRY_VERIFY(view->isHdrActive());
    QTRY_COMPARE(active.size(), 1);
    QCOMPARE(layer.hdr().swapchainColorSpace, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT);
    QTRY_VERIFY(view->vulkanRenderer()->presenter()->framesMappedToHdr() > 0);

    view->setHdrMode(GameView::HdrModeOff);
    QTRY_VERIFY(!view->isHdrActive());
    QTRY_COMPARE(active.size(), 2);
    QCOMPARE(layer.hdr().swapchainColorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);

    view->setPeakBrightness(600);
    view->setHdrMode(GameView::HdrModeHDR10);
    QTRY_VERIFY(view->isHdrActive());
    QTRY_COMPARE(active.size(), 3);
    QCOMPARE(layer.hdr().swapchainColorSpace, VK_COLOR_SPACE_HDR10_ST2084_EXT);
    QVERIFY(layer.hdr().metadataCalls > 0);
    QCOMPARE(view->vulkanRenderer()->peakBrightness(), 600.0f);

    view->setNativeWindowVisible(false);
    QVERIFY(!view->vulkanRenderer()->hasSwapchain());
    QTRY_VERIFY(!view->isHdrActive());
    QTRY_COMPARE(active.size(), 4);
    view->setNativeWindowVisible(true);
    QTRY_VERIFY(view->isHdrActive());
    QTRY_COMPARE(active.size(), 5);
    QCOMPARE(layer.hdr().swapchainColorSpace, VK_COLOR_SPACE_HDR10_ST2084_EXT);

    view->setHdrMode(GameView::HdrModeScRGB);
    QTRY_COMPARE(layer.hdr().swapchainColorSpace, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT);
    // HDR to HDR is no change of the active state.
    QVERIFY(view->isHdrActive());
    QCOMPARE(active.size(), 5);
    QSignalSpy supported(view, &GameView::hdrSupportedChanged);
    view->unloadGame();
    QTRY_VERIFY(!view->isHdrActive());
    QTRY_COMPARE(active.size(), 6);
    QVERIFY(!view->isHdrSupported());
    QVERIFY(!supported.isEmpty());
}

QTEST_MAIN(GameViewHdrTest)
#include "GameViewHdrTest.moc"
