/*
 * Checks how the swapchain manager picks a surface format, an extent and an image count from
 * made-up surface data, then takes a real swapchain through create, recreate, acquire and destroy
 * on a shown window. The choosing tests call static functions and need neither window nor device.
 * The window test uses the Vulkan instance made in initTestCase, which Qt Test runs before the
 * other slots. It takes things down in a fixed order, swapchain, device, surface, and ends by
 * requiring an empty list of validation errors.
 */
#include "video/vulkan/RenderWindow.h"
#include "video/vulkan/VulkanDeviceManager.h"
#include "video/vulkan/VulkanSwapchainManager.h"

#include "support/VulkanValidation.h"

#include <QTest>
#include <QVulkanInstance>

using namespace Zarvo;
using namespace Zarvo::Test;

using Formats = std::vector<VkSurfaceFormatKHR>;
Q_DECLARE_METATYPE(Formats)
Q_DECLARE_METATYPE(HdrMode)

namespace {

constexpr VkSurfaceFormatKHR kBgraSrgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
constexpr VkSurfaceFormatKHR kBgraUnorm{VK_FORMAT_B8G8R8A8_UNORM,
                                        VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
constexpr VkSurfaceFormatKHR kHdr10{VK_FORMAT_A2B10G10R10_UNORM_PACK32,
                                    VK_COLOR_SPACE_HDR10_ST2084_EXT};
// The colour space of kHdr10 with 8 bits per channel: a choice made by colour space alone would
// take it for HDR10.
constexpr VkSurfaceFormatKHR kHdr10EightBit{VK_FORMAT_B8G8R8A8_UNORM,
                                            VK_COLOR_SPACE_HDR10_ST2084_EXT};
constexpr VkSurfaceFormatKHR kScRgb{VK_FORMAT_R16G16B16A16_SFLOAT,
                                    VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT};
constexpr VkSurfaceFormatKHR kP3{VK_FORMAT_R16G16B16A16_SFLOAT,
                                 VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT};

// Describes a square surface, current being both width and height. By Vulkan's rules UINT32_MAX
// there leaves the size to the swapchain, and a maxCount of 0 sets no upper limit on the images.
VkSurfaceCapabilitiesKHR capabilities(uint32_t current, uint32_t minCount, uint32_t maxCount)
{
    VkSurfaceCapabilitiesKHR caps{};
    caps.currentExtent = {current, current};
    caps.minImageExtent = {16, 16};
    caps.maxImageExtent = {2048, 2048};
    caps.minImageCount = minCount;
    caps.maxImageCount = maxCount;
    return caps;
}

} // namespace

class VulkanSwapchainTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void choosesTheFormat_data();
    void choosesTheFormat();
    void sizesAndCountsTheImages();
    void createsRebuildsAndDestroysOnAWindow();

private:
    QVulkanInstance m_instance;
};

void VulkanSwapchainTest::initTestCase()
{
    // If this fails, Qt Test skips the remaining test functions, so none of them runs without an
    // instance.
    QVERIFY(VulkanValidation::createInstance(
        m_instance, {"VK_KHR_get_physical_device_properties2", "VK_KHR_surface"}));
}

void VulkanSwapchainTest::choosesTheFormat_data()
{
    QTest::addColumn<Formats>("formats");
    QTest::addColumn<HdrMode>("mode");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("colorSpace");
    QTest::addColumn<bool>("hdr");
    // The Vulkan enums travel through int columns, so they need no metatype declaration and a
    // mismatch prints plain numbers.
    const int unorm = VK_FORMAT_B8G8R8A8_UNORM, srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    const Formats both{kBgraUnorm, kHdr10, kScRgb};
    QTest::newRow("UNORM over an sRGB format listed first")
        << Formats{kBgraSrgb, kBgraUnorm} << HdrMode::Auto << unorm << srgb << false;
    QTest::newRow("auto takes scRGB over HDR10")
        << both << HdrMode::Auto << int(VK_FORMAT_R16G16B16A16_SFLOAT)
        << int(VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT) << true;
    QTest::newRow("HDR10 asked for")
        << both << HdrMode::HDR10 << int(VK_FORMAT_A2B10G10R10_UNORM_PACK32)
        << int(VK_COLOR_SPACE_HDR10_ST2084_EXT) << true;
    QTest::newRow("off") << both << HdrMode::Off << unorm << srgb << false;
    // HDR10 is requested, but its colour space comes with an 8-bit format only, so the choice
    // falls back to kBgraUnorm and hdr is false.
    QTest::newRow("8-bit HDR10 is not HDR10")
        << Formats{kBgraUnorm, kHdr10EightBit} << HdrMode::HDR10 << unorm << srgb << false;
    QTest::newRow("no sRGB colour space: the first entry")
        << Formats{kP3} << HdrMode::Off << int(VK_FORMAT_R16G16B16A16_SFLOAT)
        << int(VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT) << false;
    // An empty list still has to give a complete pair, so the choice cannot rest on a first entry
    // being there.
    QTest::newRow("nothing offered") << Formats{} << HdrMode::ScRGB << unorm << srgb << false;
}

void VulkanSwapchainTest::choosesTheFormat()
{
    QFETCH(Formats, formats);
    QFETCH(HdrMode, mode);
    QFETCH(int, format);
    QFETCH(int, colorSpace);
    QFETCH(bool, hdr);
    const auto choice = VulkanSwapchainManager::chooseFormat(formats, mode);
    QCOMPARE(int(choice.format.format), format);
    QCOMPARE(int(choice.format.colorSpace), colorSpace);
    QCOMPARE(choice.hdrActive, hdr);
}

void VulkanSwapchainTest::sizesAndCountsTheImages()
{
    // The surface leaves the size open, so the request is clamped to the limits of 16 to 2048:
    // 4000 becomes 2048 and 100 stays.
    const VkExtent2D free =
        VulkanSwapchainManager::chooseExtent(capabilities(UINT32_MAX, 2, 0), 4000, 100);
    QCOMPARE(free.width, 2048u);
    QCOMPARE(free.height, 100u);
    // A size reported by the surface wins over the requested one: 500, not 4000.
    const VkExtent2D dictated =
        VulkanSwapchainManager::chooseExtent(capabilities(500, 2, 0), 4000, 100);
    QCOMPARE(dictated.width, 500u);
    // One image more than the minimum is wanted, 2 + 1 = 3, and a maximum of 0 does not cap it.
    // With minimum and maximum both 3, the count stays at 3 instead of going to 4.
    QCOMPARE(VulkanSwapchainManager::chooseImageCount(capabilities(1, 2, 0)), 3u);
    QCOMPARE(VulkanSwapchainManager::chooseImageCount(capabilities(1, 3, 3)), 3u);
}

void VulkanSwapchainTest::createsRebuildsAndDestroysOnAWindow()
{
    VulkanValidation::clear();
    RenderWindow window;
    window.resize(200, 100);
    QVERIFY(window.initialize(&m_instance));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const VkSurfaceKHR surface = window.createVulkanSurface();
    QVERIFY(surface != VK_NULL_HANDLE);

    VulkanDeviceManager device;
    QVERIFY(device.initialize(&m_instance));
    QVERIFY(device.createDeviceForSoftwareRendering(surface));
    {
        // The inner scope ends the manager's life before the device is shut down, as Vulkan wants
        // a swapchain destroyed before its device.
        VulkanSwapchainManager swapchain;
        swapchain.setDeviceManager(&device);
        QVERIFY(swapchain.create(surface, 200, 100, HdrMode::Auto));
        QVERIFY(swapchain.hasSwapchain());
        QVERIFY(swapchain.swapchainImages().size() >= 2);
        QCOMPARE(swapchain.frameCount(), uint32_t(swapchain.swapchainImages().size()));
        QCOMPARE(swapchain.commandBuffers().size(), swapchain.swapchainImages().size());
        QVERIFY(swapchain.format() == VK_FORMAT_B8G8R8A8_UNORM
                || swapchain.format() == VK_FORMAT_R8G8B8A8_UNORM);
        QVERIFY(!swapchain.isHdrActive());
        QCOMPARE(swapchain.extent().width, 200u);

        // No surface is passed here, so the manager has to rebuild on the one it got from create.
        QVERIFY(swapchain.recreate(200, 100, HdrMode::Off));
        QCOMPARE(swapchain.surface(), surface);
        // A start value far above a usual image count makes the range check below fail if the call
        // leaves the index unwritten.
        uint32_t image = 99;
        QVERIFY(swapchain.acquireNextImage(image));
        QVERIFY(image < swapchain.swapchainImages().size());
        swapchain.destroy();
        // The second call checks that destroying twice does no harm.
        swapchain.destroy();
        QVERIFY(!swapchain.hasSwapchain());
        swapchain.clearSurfaceReference();
    }
    device.shutdown();
    // The surface goes after the swapchain and the device, while the instance it was made from
    // still exists.
    window.destroyVulkanSurface(m_instance.vkInstance());
    // Comparing the first error by itself prints its text on failure; value(0) gives an empty
    // string when there is none.
    QCOMPARE(VulkanValidation::errors().value(0), QString());
    QCOMPARE(VulkanValidation::errors(), QStringList());
}

QTEST_MAIN(VulkanSwapchainTest)
#include "VulkanSwapchainTest.moc"
