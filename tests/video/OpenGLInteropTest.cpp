/*
 * Draws frames in an OpenGL context as a core would, hands them to Vulkan as a shared image,
 * presents them through a swapchain and reads the screen back to compare the four quadrant
 * colours. The Vulkan instance, the windows and the surface are made once and serve the whole
 * class, while the renderers under test are built inside the test functions. Set-up goes from
 * instance to window to surface to device, and teardown runs the other way. The validation layer's
 * errors gather throughout and are compared with none after the shared device has been shut down.
 */
#include "video/ScreenGrab.h"
#include "video/gl/ExternalMemoryManager.h"
#include "video/gl/OpenGLRenderer.h"
#include "video/vulkan/RenderWindow.h"
#include "video/vulkan/VulkanDeviceManager.h"
#include "video/vulkan/VulkanPresenter.h"
#include "video/vulkan/VulkanRenderer.h"
#include "video/vulkan/VulkanSwapchainManager.h"

#include "support/PresentFrame.h"
#include "support/VulkanValidation.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSignalSpy>
#include <QTest>
#include <QVulkanInstance>

#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

// Lets the C enum be stored in a QVariant, which the typed test column and QFETCH below need.
Q_DECLARE_METATYPE(retro_hw_context_type)

namespace {

// Top-left, top-right, bottom-left, bottom-right, as a person sees them.
const QList<QRgb> kUpright{0x804020, 0x208040, 0x402080, 0x606060};

// Stands in for a core's reset function: the tests draw by themselves, so there are no GL objects
// to rebuild.
void noContextReset() {}

/// Draws the pattern as a core would into the bound framebuffer: `size` from the bottom-left
/// corner, its top row last when `bottomLeftOrigin`, else first. Everything around it is
/// magenta, and the core leaves a one-pixel scissor behind.
void drawLikeACore(QOpenGLContext *context, QSize size, bool bottomLeftOrigin)
{
    QOpenGLExtraFunctions *gl = context->extraFunctions();
    // glClear obeys the scissor, and the previous call left a one-pixel one behind; without this
    // the magenta would miss almost the whole framebuffer.
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glClearColor(1, 0, 1, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glEnable(GL_SCISSOR_TEST);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const bool top = quadrant < 2;
        // GL counts rows from the bottom. For a 64 × 32 frame h is 16: with a bottom-left origin
        // the top quadrants start at row 16 and the bottom ones at 0, and with a top-left origin
        // the two are swapped.
        const int y = (top == bottomLeftOrigin) ? h : 0;
        gl->glScissor(quadrant % 2 ? w : 0, y, w, h);
        const QColor colour = QColor::fromRgb(kUpright[quadrant]);
        gl->glClearColor(colour.redF(), colour.greenF(), colour.blueF(), 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }
    // The scissor clips framebuffer blits as well as clears, so a renderer that copied the frame
    // without resetting it would copy a single pixel.
    gl->glScissor(0, 0, 1, 1);
}

} // namespace

class OpenGLInteropTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusesToAllocateBeforeItIsReady();
    void showsTheCoresLastFrameUpright_data();
    void showsTheCoresLastFrameUpright();
    void freesTheSharedImageWhenItsContextCannotBeMadeCurrent();

private:
    QVulkanInstance m_instance;
    std::unique_ptr<QWindow> m_top;
    // Built on m_top's pointer and declared after it, so it is destroyed first.
    std::unique_ptr<RenderWindow> m_window;
    // Created and destroyed through m_window; the swapchain and both Vulkan devices only borrow
    // it.
    VkSurfaceKHR m_surface = VK_NULL_HANDLE;
    VulkanRenderer m_vulkan;
    // A reference into m_vulkan, so it has to stay declared after it: members are initialised in
    // declaration order.
    VulkanDeviceManager &m_device = *m_vulkan.deviceManager();
};

void OpenGLInteropTest::initTestCase()
{
    // Sharing memory with another API needs the external memory capabilities extension, which
    // itself depends on the physical device properties one. Instance extensions can only be
    // enabled here, as the instance is created.
    QVERIFY(VulkanValidation::createInstance(m_instance, {"VK_KHR_get_physical_device_properties2",
                                                          "VK_KHR_surface",
                                                          "VK_KHR_external_memory_capabilities"}));
    m_top = std::make_unique<QWindow>();
    m_top->setFlags(Qt::FramelessWindowHint);
    // Placed at the screen's corner, so window coordinates can be used directly as coordinates in
    // the grabbed screen.
    m_top->setGeometry(0, 0, 480, 200);
    m_top->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_top.get()));
    m_window = std::make_unique<RenderWindow>(m_top.get());
    m_window->setGeometry(0, 0, 480, 200);
    QVERIFY(m_window->initialize(&m_instance));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The surface comes before the device, because the device is created for it.
    m_surface = m_window->createVulkanSurface();
    QVERIFY(m_surface != VK_NULL_HANDLE);
    QVERIFY(m_vulkan.initialize(&m_instance));
    QVERIFY(m_vulkan.createDeviceForSoftwareRendering(m_surface));
}

void OpenGLInteropTest::cleanupTestCase()
{
    m_vulkan.shutdown();
    if (m_window)
        m_window->destroyVulkanSurface(m_instance.vkInstance());
    // On an empty list value(0) gives a default string, so this passes when nothing was reported
    // and otherwise prints the first error. It comes after the shutdown so that complaints about
    // objects left on the device count too.
    QCOMPARE(VulkanValidation::errors().value(0), QString());
}

void OpenGLInteropTest::refusesToAllocateBeforeItIsReady()
{
    ExternalMemoryManager manager;
    QSignalSpy failed(&manager, &ExternalMemoryManager::allocationFailed);
    ExternalMemoryManager::SharedImage image = manager.allocateSharedImage(64, 32, false, false);
    QCOMPARE(failed.value(0).value(0).toString(), u"Manager not initialized"_s);
    // The size of a default QSize: a refused allocation does not carry the requested 64 × 32.
    QCOMPARE(image.size, QSize(-1, -1));
    QVERIFY(!image.isValid());
    manager.freeSharedImage(image); // nothing to free, nothing happens

    OpenGLRenderer renderer;
    QSignalSpy refused(&renderer, &OpenGLRenderer::errorOccurred);
    QVERIFY(!renderer.initialize(nullptr, RETRO_HW_CONTEXT_OPENGL, 0, 0));
    QCOMPARE(refused.value(0).value(0).toString(), u"VulkanRenderer not initialized"_s);

    // A set-up that fails later, at the context, leaves nothing to pass software frames to.
    QVERIFY(!renderer.initialize(&m_vulkan, RETRO_HW_CONTEXT_VULKAN, 0, 0));
    // Index 1, because the spy still holds the refusal from the call with no Vulkan renderer.
    QCOMPARE(refused.value(1).value(0).toString(), u"Failed to create OpenGL context"_s);
    const uint32_t pixels[4] = {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000};
    QVERIFY(!renderer.uploadSoftwareFrame(pixels, 2, 2, 8, RETRO_PIXEL_FORMAT_XRGB8888));
    QVERIFY(!m_vulkan.hasSoftwareFrame());
}

void OpenGLInteropTest::showsTheCoresLastFrameUpright_data()
{
    QTest::addColumn<retro_hw_context_type>("type");
    QTest::addColumn<bool>("bottomLeftOrigin");
    QTest::newRow("OpenGL, bottom-left origin") << RETRO_HW_CONTEXT_OPENGL << true;
    QTest::newRow("OpenGL, top-left origin") << RETRO_HW_CONTEXT_OPENGL << false;
    QTest::newRow("OpenGL ES 3, bottom-left origin") << RETRO_HW_CONTEXT_OPENGLES3 << true;
}

void OpenGLInteropTest::showsTheCoresLastFrameUpright()
{
    QFETCH(retro_hw_context_type, type);
    QFETCH(bool, bottomLeftOrigin);
    OpenGLRenderer renderer;
    retro_hw_render_callback callback{};
    callback.context_type = type;
    callback.context_reset = noContextReset;
    callback.bottom_left_origin = bottomLeftOrigin;
    renderer.setHwRenderCallback(callback);
    QVERIFY(renderer.initialize(&m_vulkan, type, 0, 0));
    QCOMPARE(renderer.externalMemoryManager()->shareType(),
             ExternalMemoryManager::ShareType::PosixFd);
    // Counts how often the renderer asks for the GPU to go idle before it drops a shared image.
    int drains = 0;
    renderer.setSharedImageDrain([&] {
        ++drains;
        auto idle = m_device.deviceFunction<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle");
        idle(m_device.vkDevice());
    });
    // The framebuffer is as large as the core's largest frame; this one fills part of it.
    QVERIFY(renderer.resize(128, 64));
    // By now the framebuffer exists at its full 128 × 64, so a core told of its context could
    // already draw into it.
    renderer.notifyContextReady();
    renderer.setCurrentImageSize(QSize(64, 32));

    // The mutex and the swapchain are declared before the presenter, which is given pointers to
    // both, so they outlive it.
    std::mutex queueMutex;
    VulkanSwapchainManager swapchain;
    swapchain.setDeviceManager(&m_device);
    QVERIFY(swapchain.create(m_surface, 480, 200, HdrMode::Off));
    VulkanPresenter presenter;
    presenter.setDeviceManager(&m_device);
    presenter.setSwapchainManager(&swapchain);
    presenter.setQueue(m_device.vkQueue(), &queueMutex);
    // Command buffers and fences are taken from the swapchain, so they are read only after
    // create() has succeeded.
    presenter.setCommandBuffers(swapchain.commandBuffers());
    presenter.setFences(swapchain.fences());

    // One whole frame: begin, draw, finish on the GL side, then present the Vulkan view of the
    // same memory. The image handles are read anew each time, since a resize replaces the image. A
    // failed step returns false and presents nothing.
    const auto showFrame = [&] {
        if (!renderer.beginFrame())
            return false;
        drawLikeACore(renderer.glContext(), renderer.currentFrameSize(), bottomLeftOrigin);
        if (!renderer.present())
            return false;
        FrameInfo frame;
        frame.image = renderer.vulkanImage();
        frame.imageView = renderer.vulkanImageView();
        frame.size = renderer.currentFrameSize();
        frame.isExternal = true;
        return presentFrame(swapchain, presenter, frame);
    };
    QVERIFY(showFrame());
    QCOMPARE(renderer.currentFrameSize(), QSize(64, 32));
    // The comma expression draws and presents a new frame before each grab, so the retry goes on
    // until the screen has caught up. A 64 × 32 frame is 2:1: 200 rows make it 400 wide, and (480
    // - 400) / 2 leaves bars of 40.
    QTRY_COMPARE_WITH_TIMEOUT((showFrame(), quadrantsOf(grabScreen(), QRect(40, 0, 400, 200))),
                              kUpright, 10000);

    // A larger framebuffer, a frame of another shape: the old image goes only once the GPU is
    // done with it.
    QVERIFY(renderer.resize(256, 100));
    // The first resize had no image to replace and drained nothing; this one replaces the 128 × 64
    // image.
    QCOMPARE(drains, 1);
    renderer.setCurrentImageSize(QSize(160, 100));
    // 160 × 100 is 1.6:1, so 200 rows make it 320 wide with bars of 80.
    QTRY_COMPARE_WITH_TIMEOUT((showFrame(), quadrantsOf(grabScreen(), QRect(80, 0, 320, 200))),
                              kUpright, 10000);

    swapchain.destroy();
    // The surface belongs to m_window and is destroyed in cleanupTestCase, so the swapchain only
    // forgets it.
    swapchain.clearSurfaceReference();
    renderer.shutdown();
    // Shutting down frees the 256 × 100 image, which needs a second drain.
    QCOMPARE(drains, 2);
}

// The image lives on our device whatever became of the core's context: left behind, it would
// outlive its device, which the validation layer reports as the device goes.
void OpenGLInteropTest::freesTheSharedImageWhenItsContextCannotBeMadeCurrent()
{
    // Errors from earlier tests stay in the list; only those after this position are compared at
    // the end.
    const qsizetype reported = VulkanValidation::errors().size();
    // A device of its own, so that it can be destroyed within the test; the shared one lives until
    // cleanupTestCase.
    VulkanRenderer vulkan;
    QVERIFY(vulkan.initialize(&m_instance));
    QVERIFY(vulkan.createDeviceForSoftwareRendering(m_surface));
    OpenGLRenderer renderer;
    retro_hw_render_callback callback{};
    callback.context_type = RETRO_HW_CONTEXT_OPENGL;
    callback.context_reset = noContextReset;
    renderer.setHwRenderCallback(callback);
    QVERIFY(renderer.initialize(&vulkan, RETRO_HW_CONTEXT_OPENGL, 0, 0));
    QVERIFY(renderer.resize(64, 32));
    renderer.notifyContextReady();
    QVERIFY(renderer.vulkanImage() != VK_NULL_HANDLE);
    // Released first, so that the makeCurrent() below has to bind the context again and cannot
    // succeed merely because it still is current.
    renderer.doneCurrent();

    // The context's surface is the one OpenGL window there is; without its native window the
    // context can no longer be made current.
    QList<QWindow *> surfaces = QGuiApplication::allWindows();
    // The list also holds the fixture's own windows, which are not OpenGL surfaces.
    surfaces.removeIf(
        [](QWindow *window) { return window->surfaceType() != QSurface::OpenGLSurface; });
    QCOMPARE(surfaces.size(), 1);
    // Only the native window goes; the QWindow object stays with its owner, so nothing is deleted
    // twice.
    surfaces.first()->destroy();
    QVERIFY(!renderer.makeCurrent());

    renderer.shutdown();
    QVERIFY(!renderer.isInitialized());
    // The device goes after the renderer, and that is when an image still living on it would be
    // reported.
    vulkan.shutdown();
    QCOMPARE(VulkanValidation::errors().mid(reported).value(0), QString());
}

QTEST_MAIN(OpenGLInteropTest)
#include "OpenGLInteropTest.moc"
