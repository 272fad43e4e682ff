#include "video/ScreenGrab.h"
#include "video/vulkan/RenderWindow.h"
#include "video/vulkan/SoftwareFramebufferUploader.h"
#include "video/vulkan/VulkanDeviceManager.h"
#include "video/vulkan/VulkanPresenter.h"
#include "video/vulkan/VulkanSwapchainManager.h"

#include "support/PresentFrame.h"
#include "support/VulkanValidation.h"

#include <QTest>
#include <QVulkanInstance>

#include <mutex>

using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Mid-tones an sRGB swapchain format would wash out.
const QList<QRgb> kUpright{0x804020, 0x208040, 0x402080, 0x606060};

} // namespace

class VulkanPresentTest : public QObject
{
    Q_OBJECT

private slots:
    void fitsThePictureBetweenBars_data();
    void fitsThePictureBetweenBars();
    void showsASoftwareFrameWithItsColoursBetweenBars();
};

void VulkanPresentTest::fitsThePictureBetweenBars_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<ScalingMode>("mode");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("wide target") << QSize(64, 32) << QSize(480, 200)
                                 << ScalingMode::PreserveAspectRatio << QRect(40, 0, 400, 200);
    QTest::newRow("tall target") << QSize(64, 32) << QSize(200, 400)
                                 << ScalingMode::PreserveAspectRatio << QRect(0, 150, 200, 100);
    QTest::newRow("stretch") << QSize(64, 32) << QSize(200, 400) << ScalingMode::Stretch
                             << QRect(0, 0, 200, 400);
    QTest::newRow("integer") << QSize(64, 32) << QSize(200, 100) << ScalingMode::IntegerScale
                             << QRect(4, 2, 192, 96);
    QTest::newRow("integer larger than the target, cropped")
        << QSize(300, 100) << QSize(200, 100) << ScalingMode::IntegerScale
        << QRect(-50, 0, 300, 100);
}

void VulkanPresentTest::fitsThePictureBetweenBars()
{
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(ScalingMode, mode);
    QFETCH(QRect, rect);
    QCOMPARE(presentationRect(source, target, mode, 0), rect);
}

void VulkanPresentTest::showsASoftwareFrameWithItsColoursBetweenBars()
{
    QVulkanInstance instance;
    QVERIFY(VulkanValidation::createInstance(
        instance, {"VK_KHR_get_physical_device_properties2", "VK_KHR_surface"}));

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
        QVERIFY(showFrame());
        QTRY_VERIFY(showFrame() && quadrantsOf(grabScreen(), QRect(40, 0, 400, 200)) == kUpright);
        const QImage screen = grabScreen();
        QCOMPARE(screen.pixel(20, 100) & 0xFFFFFF, 0u);
        QCOMPARE(screen.pixel(460, 100) & 0xFFFFFF, 0u);
        QVERIFY(presenter.framesPresented() >= 2);

        uploader.destroy();
        swapchain.destroy();
        swapchain.clearSurfaceReference();
    }
    device.shutdown();
    window.destroyVulkanSurface(instance.vkInstance());
    QCOMPARE(VulkanValidation::errors().value(0), QString());
}

QTEST_MAIN(VulkanPresentTest)
#include "VulkanPresentTest.moc"
