/*
 * Opens a real window, instance and device, runs the application's swapchain manager on them, and
 * compares the outcome with what the test layer recorded or was told to answer. `Screen` brings
 * the pieces up in order and takes them down again. The layer's controls are fetched after
 * `Screen::open`, because the loader opens the layer with the instance. Each test destroys its
 * swapchain before `Screen` lets go of the device and the surface, and the collected validation
 * errors are checked after each run.
 */
#include "support/VulkanValidation.h"
#include "support/vulkan-layer/LayerControl.h"
#include "video/vulkan/RenderWindow.h"
#include "video/vulkan/VulkanDeviceManager.h"
#include "video/vulkan/VulkanSwapchainManager.h"

#include <QTest>
#include <QVulkanInstance>

#include <memory>

using namespace Zarvo;
using namespace Zarvo::Test;

// Lets HdrMode travel through Qt Test's data table, which stores values by meta type.
Q_DECLARE_METATYPE(HdrMode)

namespace {

/// A window with a surface and a device of its own, on an instance with or without HDR colour
/// spaces, and with or without the validation layer between this layer and the driver's own.
struct Screen
{
    // Members are destroyed in reverse order, so the instance outlives the device and both
    // windows, and `window` goes before `top`, which it was constructed with.
    QVulkanInstance instance;
    std::unique_ptr<QWindow> top;
    std::unique_ptr<RenderWindow> window;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VulkanDeviceManager device;

    // Stops at the first step that fails and may leave the screen half open, which is why the
    // destructor tests `window`.
    bool open(bool colorSpaces, bool validation = true)
    {
        QByteArrayList extensions{"VK_KHR_get_physical_device_properties2", "VK_KHR_surface"};
        if (colorSpaces)
            extensions << "VK_EXT_swapchain_colorspace";
        // The validation layer sits below this one and never hears of the formats it adds.
        if (validation && !VulkanValidation::createInstance(instance, extensions, {"01273"}))
            return false;
        // With validation the helper has already created the instance. Here it is done by hand,
        // and the version and extensions must be set before create(), which reads them.
        if (!validation) {
            instance.setApiVersion(QVersionNumber(1, 2));
            instance.setExtensions(extensions);
            if (!instance.create())
                return false;
        }
        top = std::make_unique<QWindow>();
        top->setGeometry(0, 0, 160, 120);
        top->show();
        window = std::make_unique<RenderWindow>(top.get());
        window->setGeometry(0, 0, 160, 120);
        if (!window->initialize(&instance))
            return false;
        window->show();
        // The surface is made only once the window is on screen.
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        surface = window->createVulkanSurface();
        // The order counts: the device is chosen on the instance first, then created for the
        // surface, and neither step runs on a null surface.
        return surface != VK_NULL_HANDLE && device.initialize(&instance)
            && device.createDeviceForSoftwareRendering(surface);
    }

    // The device goes before the surface, and both before the instance, which is destroyed with
    // the members. A test that fails early keeps this order too, as its swapchain manager is
    // declared after the screen and so is destroyed first.
    ~Screen()
    {
        device.shutdown();
        if (window)
            window->destroyVulkanSurface(instance.vkInstance());
    }
};

} // namespace

// Qt Test runs the private slots as tests. The `_data` slot only supplies rows to its namesake,
// and cleanup() runs after each row as well as after each plain test.
class VulkanTestLayerTest : public QObject
{
    Q_OBJECT

private slots:
    void offersHdrFormatsToAnInstanceThatAsks_data();
    void offersHdrFormatsToAnInstanceThatAsks();
    void keepsTheHdrMetadata();
    void answersInjectedFaults();
    void cleanup() { QCOMPARE(VulkanValidation::errors().value(0), QString()); }
};

void VulkanTestLayerTest::offersHdrFormatsToAnInstanceThatAsks_data()
{
    QTest::addColumn<bool>("colorSpaces");
    QTest::addColumn<HdrMode>("mode");
    QTest::addColumn<bool>("hdr");
    // Format and colour space travel as plain ints, which need no meta type of their own.
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("colorSpace");
    QTest::addColumn<bool>("validation");
    QTest::newRow("scRGB") << true << HdrMode::ScRGB << true << int(VK_FORMAT_R16G16B16A16_SFLOAT)
                           << int(VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT) << true;
    QTest::newRow("HDR10") << true << HdrMode::HDR10 << true
                           << int(VK_FORMAT_A2B10G10R10_UNORM_PACK32)
                           << int(VK_COLOR_SPACE_HDR10_ST2084_EXT) << true;
    // HDR10 is requested on an instance without the colour space extension, so the swapchain must
    // fall back to an 8-bit sRGB one with HDR inactive.
    QTest::newRow("not asked") << false << HdrMode::HDR10 << false << int(VK_FORMAT_B8G8R8A8_UNORM)
                               << int(VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) << true;
    // Straight above the system's own layers, which look their next calls up late: the layer's
    // calls onward must not come back to it.
    QTest::newRow("HDR10, no validation layer")
        << true << HdrMode::HDR10 << true << int(VK_FORMAT_A2B10G10R10_UNORM_PACK32)
        << int(VK_COLOR_SPACE_HDR10_ST2084_EXT) << false;
}

void VulkanTestLayerTest::offersHdrFormatsToAnInstanceThatAsks()
{
    QFETCH(bool, colorSpaces);
    QFETCH(HdrMode, mode);
    QFETCH(bool, hdr);
    QFETCH(int, format);
    QFETCH(int, colorSpace);
    QFETCH(bool, validation);
    Screen screen;
    QVERIFY(screen.open(colorSpaces, validation));
    const VulkanLayer layer = VulkanLayer::find();
    QVERIFY(layer.loaded());

    VulkanSwapchainManager swapchain;
    swapchain.setDeviceManager(&screen.device);
    QVERIFY(swapchain.create(screen.surface, 160, 120, mode));
    QCOMPARE(swapchain.isHdrActive(), hdr);
    // The record describes the last swapchain made, so it is read before anything else can create
    // one.
    QCOMPARE(int(layer.hdr().swapchainFormat), format);
    QCOMPARE(int(layer.hdr().swapchainColorSpace), colorSpace);
    uint32_t index = 0;
    // Acquiring an image shows that the swapchain works and was not merely recorded.
    QVERIFY(swapchain.acquireNextImage(index));
    swapchain.destroy();
    swapchain.clearSurfaceReference();
}

void VulkanTestLayerTest::keepsTheHdrMetadata()
{
    Screen screen;
    QVERIFY(screen.open(true));
    const VulkanLayer layer = VulkanLayer::find();
    QVERIFY(screen.device.isExtensionAvailable("VK_EXT_hdr_metadata"));
    auto setMetadata = screen.device.deviceFunction<PFN_vkSetHdrMetadataEXT>("vkSetHdrMetadataEXT");
    QVERIFY(setMetadata);

    VulkanSwapchainManager swapchain;
    swapchain.setDeviceManager(&screen.device);
    QVERIFY(swapchain.create(screen.surface, 160, 120, HdrMode::HDR10));
    // Making the HDR swapchain may already have set metadata, so the test counts from here instead
    // of from zero.
    const uint32_t before = layer.hdr().metadataCalls;
    VkHdrMetadataEXT metadata{VK_STRUCTURE_TYPE_HDR_METADATA_EXT};
    metadata.maxLuminance = 1000.0f;
    metadata.whitePoint = {0.3127f, 0.3290f};
    // The call takes an array of handles, so the single one needs a variable whose address can be
    // passed.
    const VkSwapchainKHR handle = swapchain.swapchain();
    setMetadata(screen.device.vkDevice(), 1, &handle, &metadata);
    QCOMPARE(layer.hdr().metadataCalls, before + 1);
    QCOMPARE(layer.hdr().metadata.maxLuminance, 1000.0f);
    QCOMPARE(layer.hdr().metadata.whitePoint.y, 0.3290f);
    swapchain.destroy();
    swapchain.clearSurfaceReference();
}

void VulkanTestLayerTest::answersInjectedFaults()
{
    Screen screen;
    QVERIFY(screen.open(false));
    const VulkanLayer layer = VulkanLayer::find();
    VulkanSwapchainManager swapchain;
    swapchain.setDeviceManager(&screen.device);
    QVERIFY(swapchain.create(screen.surface, 160, 120, HdrMode::Off));
    uint32_t index = 0;

    // From a file, for processes a test starts; then through the call.
    QFile control(qEnvironmentVariable("TMPDIR") + "/faults");
    QVERIFY(control.open(QIODevice::WriteOnly));
    // One fault per line: the call, the result, and how many calls get it. With 2, the next two
    // acquires fail and the third succeeds.
    control.write("vkAcquireNextImageKHR VK_ERROR_OUT_OF_DATE_KHR 2\n");
    control.close();
    // Set when the instance and swapchain already exist, so the layer has to pick the file up at a
    // later call.
    qputenv("ZARVO_TEST_LAYER_FAULTS", control.fileName().toLocal8Bit());
    const uint32_t answered = layer.faultsAnswered();
    QVERIFY(!swapchain.acquireNextImage(index));
    QVERIFY(!swapchain.acquireNextImage(index));
    // The file must be gone once it has been taken, or the same faults could be read again.
    QVERIFY(!control.exists());
    QVERIFY(swapchain.acquireNextImage(index));
    QCOMPARE(layer.faultsAnswered(), answered + 2);

    // A lost device stays lost, and its waits do not hang.
    layer.injectFault("vkQueueSubmit", VK_ERROR_DEVICE_LOST, 1);
    auto submit = screen.device.deviceFunction<PFN_vkQueueSubmit>("vkQueueSubmit");
    auto waitIdle = screen.device.deviceFunction<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle");
    // An empty submission is enough, as the result comes from the injected fault.
    QCOMPARE(submit(screen.device.vkQueue(), 0, nullptr, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
    // The single fault was used up by the submission, so this result, like the failed acquire
    // after it, comes from the device staying lost.
    QCOMPARE(waitIdle(screen.device.vkDevice()), VK_ERROR_DEVICE_LOST);
    QVERIFY(!swapchain.acquireNextImage(index));
    swapchain.destroy();
    swapchain.clearSurfaceReference();
    // Ends the lost device but keeps the instance and the surface, on which the next one is made.
    screen.device.shutdown();

    // A driver that fails to list its devices offers none, this time only.
    layer.injectFault("vkEnumeratePhysicalDevices", VK_ERROR_INITIALIZATION_FAILED, 1);
    QVERIFY(!screen.device.initialize(&screen.instance));

    // The next device is sound.
    QVERIFY(screen.device.initialize(&screen.instance));
    QVERIFY(screen.device.createDeviceForSoftwareRendering(screen.surface));
    // Looked up again, because the earlier pointer was obtained for the device that is now gone.
    waitIdle = screen.device.deviceFunction<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle");
    QCOMPARE(waitIdle(screen.device.vkDevice()), VK_SUCCESS);
}

// QTEST_MAIN sets up the application object that the windows need. The moc include follows because
// a Q_OBJECT class defined in a .cpp file needs its generated code compiled in here.
QTEST_MAIN(VulkanTestLayerTest)
#include "VulkanTestLayerTest.moc"
