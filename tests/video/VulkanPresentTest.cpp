/*
 * Presents real frames into an on-screen window and judges them by the pixels that reach the
 * screen, the presenter's frame count, the message log and the Vulkan validation errors. The first
 * test wires device, swapchain, uploader and presenter together by hand, so that it can drive
 * single steps and change settings while another thread presents. The second goes through the
 * renderer and its own thread to stress image replacement. Both build from window to surface to
 * device to swapchain and tear down in the reverse order, reading the validation errors last so
 * that teardown is covered too.
 */
#include "support/MessageLog.h"
#include "video/ScreenGrab.h"
#include "video/vulkan/RenderWindow.h"
#include "video/vulkan/RendererThread.h"
#include "video/vulkan/SoftwareFramebufferUploader.h"
#include "video/vulkan/VulkanDeviceManager.h"
#include "video/vulkan/VulkanPresenter.h"
#include "video/vulkan/VulkanRenderer.h"
#include "video/vulkan/VulkanSwapchainManager.h"

#include "support/PresentFrame.h"
#include "support/VulkanValidation.h"

#include <QScopeGuard>
#include <QTest>
#include <QVulkanInstance>

#include <atomic>
#include <mutex>
#include <thread>

using namespace Zarvo;
using namespace Qt::StringLiterals;
using namespace Zarvo::Test;

namespace {

// Mid-tones an sRGB swapchain format would wash out.
const QList<QRgb> kUpright{0x804020, 0x208040, 0x402080, 0x606060};

} // namespace

class VulkanPresentTest : public QObject
{
    Q_OBJECT

private slots:
    void showsASoftwareFrameWithItsColoursBetweenBars();
    void framesThatChangeSizeNeverBlitAFreedImage();
};

// Runs in stages that build on each other: clear frames, then picture frames with bars, then
// settings changed during presentation, then a stretched picture. The log and counter checks
// depend on this order, since they expect no game frame before the first showFrame().
void VulkanPresentTest::showsASoftwareFrameWithItsColoursBetweenBars()
{
    MessageLog::install();
    QVulkanInstance instance;
    QVERIFY(VulkanValidation::createInstance(
        instance, {"VK_KHR_get_physical_device_properties2", "VK_KHR_surface"}));

    // Frameless and at the screen's origin, so that window coordinates can be used directly as
    // pixel positions in the screen grab.
    QWindow top;
    top.setFlags(Qt::FramelessWindowHint);
    top.setGeometry(0, 0, 480, 200);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    RenderWindow window(&top);
    window.setGeometry(0, 0, 480, 200);
    QVERIFY(window.initialize(&instance));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const VkSurfaceKHR surface = window.createVulkanSurface();
    QVERIFY(surface != VK_NULL_HANDLE);

    VulkanDeviceManager device;
    QVERIFY(device.initialize(&instance));
    QVERIFY(device.createDeviceForSoftwareRendering(surface));
    // Uploader and presenter are given the same queue, and Vulkan requires access to a queue to be
    // synchronised by the caller, so they share this lock. It is declared outside the block to
    // outlive them both.
    std::mutex queueMutex;
    {
        VulkanSwapchainManager swapchain;
        swapchain.setDeviceManager(&device);
        QVERIFY(swapchain.create(surface, 480, 200, HdrMode::Off));
        SoftwareFramebufferUploader uploader;
        uploader.setDeviceManager(&device);
        uploader.setQueue(device.vkQueue(), &queueMutex);
        VulkanPresenter presenter;
        presenter.setDeviceManager(&device);
        presenter.setSwapchainManager(&swapchain);
        presenter.setQueue(device.vkQueue(), &queueMutex);
        presenter.setCommandBuffers(swapchain.commandBuffers());
        presenter.setFences(swapchain.fences());

        uint32_t picture[32][64];
        // Four 32x16 quadrants in the order of kUpright: the pixel at x = 40, y = 20 takes index 2
        // + 1 = 3, the grey one.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
                picture[y][x] = kUpright[(y < 16 ? 0 : 2) + (x < 32 ? 0 : 1)];

        const auto showFrame = [&] {
            if (!uploader.upload(picture, 64, 32, 64 * 4, RETRO_PIXEL_FORMAT_XRGB8888))
                return false;
            FrameInfo frame;
            frame.image = uploader.image();
            frame.imageView = uploader.imageView();
            frame.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            frame.size = uploader.imageSize();
            return presentFrame(swapchain, presenter, frame);
        };
        // A frame with nothing to show is the bar colour everywhere, even when stretching,
        // and is no game frame: it is not counted and does not announce the first one.
        presenter.setScalingMode(ScalingMode::Stretch);
        presenter.setLetterboxColor(QColor(0xC0, 0x10, 0x10));
        // Acquires the image itself and says so through preAcquired. The frame slot advances even
        // if presenting failed, but not if acquiring did.
        const auto showClearFrame = [&] {
            FrameSyncInfo sync;
            sync.frameIndex = swapchain.currentFrame();
            if (!swapchain.acquireNextImage(sync.acquiredIndex))
                return false;
            sync.preAcquired = true;
            const bool shown = presenter.presentClearFrame(sync);
            swapchain.advanceFrame();
            return shown;
        };
        // The macro repeats the whole expression, so each try presents another frame before
        // grabbing the screen, which may lag behind.
        QTRY_VERIFY(showClearFrame() && grabScreen().pixel(240, 100) == qRgb(0xC0, 0x10, 0x10));
        QCOMPARE(presenter.framesPresented(), uint64_t(0));
        QCOMPARE(presenter.scalingMode(), ScalingMode::Stretch);
        QVERIFY(MessageLog::lines().filter(u"first game frame"_s).isEmpty());
        presenter.setScalingMode(ScalingMode::PreserveAspectRatio);
        presenter.setLetterboxColor(Qt::black);

        QVERIFY(showFrame());
        QCOMPARE(MessageLog::lines().filter(u"first game frame"_s).size(), 1);
        // The picture is 2:1, so at a height of 200 it is 400 wide, leaving bars of (480 - 400) /
        // 2 = 40 on each side.
        QTRY_VERIFY(showFrame() && quadrantsOf(grabScreen(), QRect(40, 0, 400, 200)) == kUpright);
        const QImage screen = grabScreen();
        // Samples the middle of each bar; the mask drops the alpha byte.
        QCOMPARE(screen.pixel(20, 100) & 0xFFFFFF, 0u);
        QCOMPARE(screen.pixel(460, 100) & 0xFFFFFF, 0u);
        QVERIFY(presenter.framesPresented() >= 2);

        // The player changes the settings on this thread while frames, with a picture and
        // without, are presented on another: each frame reads them whole, and the last change
        // stays, even when it comes during a frame without a picture.
        std::atomic<bool> presenting{true};
        // While this thread runs, the test thread calls only setters and getters on the presenter.
        // Showing frames from both would race on the swapchain's current frame.
        std::thread renderer([&] {
            while (presenting) {
                showFrame();
                showClearFrame();
            }
        });
        const auto stopPresenting = [&] {
            presenting = false;
            if (renderer.joinable())
                renderer.join();
        };
        // A failed check returns from the test early, and destroying a joinable std::thread
        // terminates the program. Declared after the thread, the guard runs before its destructor;
        // joinable() lets the later explicit call and the guard both run.
        const auto stop = qScopeGuard(stopPresenting);
        for (int change = 0; change < 20; ++change) {
            const uint64_t before = presenter.framesPresented();
            presenter.setScalingMode(change % 2 ? ScalingMode::PreserveAspectRatio
                                                : ScalingMode::Stretch);
            presenter.setLetterboxColor(change % 2 ? Qt::black : Qt::darkBlue);
            presenter.setGameAspectRatio(change % 2 ? 0.0f : 1.5f);
            // Clear frames are not counted, so this waits for a picture frame to get through
            // before the next change.
            QTRY_VERIFY(presenter.framesPresented() > before);
        }
        // The loop ends on change 19, which set PreserveAspectRatio, so finding Stretch afterwards
        // proves that this last change was kept.
        presenter.setScalingMode(ScalingMode::Stretch);
        presenter.setLetterboxColor(Qt::black);
        presenter.setGameAspectRatio(0);
        stopPresenting();
        QCOMPARE(presenter.scalingMode(), ScalingMode::Stretch);
        QTRY_VERIFY(showFrame() && quadrantsOf(grabScreen(), QRect(0, 0, 480, 200)) == kUpright);

        // Swapchain and upload image go before the device that made them, and the surface goes
        // after both.
        uploader.destroy();
        swapchain.destroy();
        swapchain.clearSurfaceReference();
    }
    device.shutdown();
    window.destroyVulkanSurface(instance.vkInstance());
    QCOMPARE(VulkanValidation::errors().value(0), QString());
}

// Each new size replaces the upload image while the render thread may still be recording the
// last frame's blit from the old one; no frame may use an image that is gone.
void VulkanPresentTest::framesThatChangeSizeNeverBlitAFreedImage()
{
    QVulkanInstance instance;
    QVERIFY(VulkanValidation::createInstance(
        instance, {"VK_KHR_get_physical_device_properties2", "VK_KHR_surface"}));

    QWindow top;
    top.setFlags(Qt::FramelessWindowHint);
    top.setGeometry(0, 0, 240, 100);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    RenderWindow window(&top);
    window.setGeometry(0, 0, 240, 100);
    QVERIFY(window.initialize(&instance));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const VkSurfaceKHR surface = window.createVulkanSurface();
    QVERIFY(surface != VK_NULL_HANDLE);
    {
        VulkanRenderer renderer;
        QVERIFY(renderer.initialize(&instance));
        QVERIFY(renderer.createDeviceForSoftwareRendering(surface));
        QVERIFY(renderer.createSwapchain(surface, 240, 100));
        // Holds the largest frame, 64x32. Narrower frames keep the 64-pixel pitch, so a 48-wide
        // row skips 16 pixels.
        std::vector<uint32_t> pixels(64 * 32, 0x804020);
        for (int frame = 0; frame < 200; ++frame) {
            // Consecutive frames always differ in size: 48x24, 64x28, 48x32, 64x24, 48x28, 64x32,
            // then again from the start.
            const unsigned width = frame % 2 ? 64 : 48;
            QVERIFY(renderer.uploadSoftwareFrame(pixels.data(), width, 24 + frame % 3 * 4, 64 * 4,
                                                 RETRO_PIXEL_FORMAT_XRGB8888));
            QVERIFY(renderer.present());
            // The next size comes while the thread works on this frame, not before it starts.
            while (renderer.rendererThread()->pendingCommandCount() > 0)
                std::this_thread::yield();
        }
        renderer.drainPresents();
        // Without a presented frame, an empty error list would prove nothing.
        QVERIFY(renderer.presenter()->framesPresented() > 0);
        renderer.clearSurfaceReference();
        renderer.shutdown();
    }
    window.destroyVulkanSurface(instance.vkInstance());
    // value(0) is an empty string when there are no errors; otherwise the failure shows the first
    // message.
    QCOMPARE(VulkanValidation::errors().value(0), QString());
}

QTEST_MAIN(VulkanPresentTest)
#include "VulkanPresentTest.moc"
