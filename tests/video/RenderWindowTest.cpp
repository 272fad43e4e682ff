/*
 * Drives a native child window through show, resize, placement and mouse events, and checks its
 * Vulkan surface and signals. Each test starts with a fresh, exposed 400x300 parent and a 200x100
 * child at (50, 40) that is initialized but not yet shown and has no surface. Afterwards the
 * surface goes first, then the child, then the parent, and any validation error collected since
 * the start fails the test.
 */
#include "video/vulkan/RenderWindow.h"

#include "support/VulkanValidation.h"

#include <QMouseEvent>
#include <QPointingDevice>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVulkanInstance>

using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Records where mouse presses reach a window.
class PressRecorder : public QObject
{
public:
    QList<QPointF> presses;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            presses << static_cast<QMouseEvent *>(event)->position();
        // The base filter returns false, so a recorded press still travels on to the watched
        // window.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class RenderWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void makesOneSurfaceAtTheFirstExposeAndForgetsIt();
    void asksForARebuildOnlyWhenTheSizeChanges_data();
    void asksForARebuildOnlyWhenTheSizeChanges();
    void placesItselfOnWholePixelsOfAtLeastOne();
    void passesClicksToTheWindowBelowInItsCoordinates();

private:
    // Declared first and so destroyed last, after the windows whose surfaces come from it.
    QVulkanInstance m_instance;
    std::unique_ptr<QWindow> m_parent;
    std::unique_ptr<RenderWindow> m_window;
};

void RenderWindowTest::initTestCase()
{
    // The validation layer sees a surface released twice, or released by the wrong owner.
    QVERIFY(VulkanValidation::createInstance(m_instance, {}));
}

void RenderWindowTest::init()
{
    VulkanValidation::clear();
    m_parent = std::make_unique<QWindow>();
    m_parent->setGeometry(0, 0, 400, 300);
    m_parent->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_parent.get()));
    m_window = std::make_unique<RenderWindow>(m_parent.get());
    m_window->setGeometry(50, 40, 200, 100);
    QVERIFY(m_window->initialize(&m_instance));
}

void RenderWindowTest::cleanup()
{
    // The window is null if init stopped before making it. The surface needs the live instance,
    // and the child must go before the parent, which would otherwise delete it a second time.
    if (m_window)
        m_window->destroyVulkanSurface(m_instance.vkInstance());
    m_window.reset();
    m_parent.reset();
    QCOMPARE(VulkanValidation::errors(), QStringList());
}

void RenderWindowTest::makesOneSurfaceAtTheFirstExposeAndForgetsIt()
{
    QSignalSpy rebuilds(m_window.get(), &RenderWindow::surfaceRecreationNeeded);
    QVERIFY(!m_window->hasSurface());
    m_window->show();
    QVERIFY(rebuilds.wait());
    QVERIFY(m_window->hasSurface());
    const VkSurfaceKHR surface = m_window->vulkanSurface();
    // Asking again hands back the surface the expose made, not a second one.
    QCOMPARE(m_window->createVulkanSurface(), surface);

    // Without an instance the surface cannot be released, so the window must keep its handle for
    // the real call that follows.
    m_window->destroyVulkanSurface(VK_NULL_HANDLE);
    QVERIFY(m_window->hasSurface());
    m_window->destroyVulkanSurface(m_instance.vkInstance());
    QVERIFY(!m_window->hasSurface());
}

void RenderWindowTest::asksForARebuildOnlyWhenTheSizeChanges_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("rebuilds");
    QTest::newRow("same size") << QSize(200, 100) << 0;
    QTest::newRow("no width") << QSize(0, 100) << 0;
    QTest::newRow("new size") << QSize(300, 100) << 1;
}

void RenderWindowTest::asksForARebuildOnlyWhenTheSizeChanges()
{
    QFETCH(QSize, size);
    QFETCH(int, rebuilds);

    // Before the surface exists there is nothing to rebuild.
    QSignalSpy spy(m_window.get(), &RenderWindow::surfaceRecreationNeeded);
    // The event is built by hand and sent synchronously, so the spy can be read at once with no
    // wait.
    QResizeEvent early(QSize(320, 200), QSize(200, 100));
    QCoreApplication::sendEvent(m_window.get(), &early);
    QCOMPARE(spy.size(), 0);

    QVERIFY(m_window->createVulkanSurface() != VK_NULL_HANDLE);
    // The old size matches the geometry set in init; a width of 0 differs from it and still must
    // not ask for a rebuild.
    QResizeEvent resize(size, QSize(200, 100));
    QCoreApplication::sendEvent(m_window.get(), &resize);
    QCOMPARE(spy.size(), rebuilds);
}

void RenderWindowTest::placesItselfOnWholePixelsOfAtLeastOne()
{
    // Fractions are cut, not rounded: 10.7 gives 10 and 300.9 gives 300, while the width 0.4 would
    // give 0 and is raised to 1. The 2.0 does not scale the result.
    m_window->updateGeometry(QRectF(10.7, 20.2, 0.4, 300.9), 2.0);
    QCOMPARE(m_window->geometry(), QRect(10, 20, 1, 300));
}

void RenderWindowTest::passesClicksToTheWindowBelowInItsCoordinates()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    PressRecorder recorder;
    m_parent->installEventFilter(&recorder);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 6), m_window->mapToGlobal(QPointF(5, 6)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier,
                      QPointingDevice::primaryPointingDevice());
    QCoreApplication::sendEvent(m_window.get(), &press);
    // The child's origin (50, 40) plus the local point (5, 6) gives (55, 46) in the parent,
    // received exactly once.
    QCOMPARE(recorder.presses, QList<QPointF>{QPointF(55, 46)});
}

QTEST_MAIN(RenderWindowTest)
#include "RenderWindowTest.moc"
