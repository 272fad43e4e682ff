#include "video/vulkan/LibretroVulkanV2.h"
#include "video/vulkan/VulkanDeviceManager.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QVulkanInstance>

#include <vector>

using namespace Zarvo;
using namespace Qt::StringLiterals;

namespace {

QStringList g_validationErrors;

bool recordValidation(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT, uint64_t, size_t,
                      int32_t, const char *, const char *message)
{
    if (flags & VK_DEBUG_REPORT_ERROR_BIT_EXT)
        g_validationErrors << QString::fromUtf8(message);
    return false;
}

// What a negotiating core saw of the surface it was given, through the resolver it was given.
struct Seen
{
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    bool resolverResolvesItself = false;
    VkBool32 supported = VK_FALSE;
    VkSurfaceCapabilitiesKHR capabilities{};
    uint32_t formatCount = 0;
    VkResult oneFormatResult = VK_SUCCESS;
    uint32_t oneFormatCount = 0;
    VkSurfaceFormatKHR oneFormat{};
    std::vector<VkPresentModeKHR> presentModes;
    VkDevice device = VK_NULL_HANDLE;
};
Seen g_seen;

template <typename F>
F resolved(PFN_vkGetInstanceProcAddr resolver, VkInstance instance, const char *name)
{
    return reinterpret_cast<F>(resolver(instance, name));
}

// A core that asks about its surface, as one that assumes presentation does, and then makes
// its device through the frontend's wrapper with nothing but one queue.
bool askingCore(retro_vulkan_context *context, VkInstance instance, VkPhysicalDevice gpu,
                VkSurfaceKHR surface, PFN_vkGetInstanceProcAddr resolver,
                retro_vulkan_create_device_wrapper_t createDevice, void *opaque)
{
    Seen &seen = g_seen;
    seen.surface = surface;
    seen.resolverResolvesItself = resolver(instance, "vkGetInstanceProcAddr")
                               == reinterpret_cast<PFN_vkVoidFunction>(resolver);
    resolved<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>(
        resolver, instance, "vkGetPhysicalDeviceSurfaceSupportKHR")(gpu, 0, surface,
                                                                    &seen.supported);
    resolved<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
        resolver, instance, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(gpu, surface,
                                                                         &seen.capabilities);
    auto formats = resolved<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(
        resolver, instance, "vkGetPhysicalDeviceSurfaceFormatsKHR");
    formats(gpu, surface, &seen.formatCount, nullptr);
    seen.oneFormatCount = 1;
    seen.oneFormatResult = formats(gpu, surface, &seen.oneFormatCount, &seen.oneFormat);
    auto modes = resolved<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
        resolver, instance, "vkGetPhysicalDeviceSurfacePresentModesKHR");
    uint32_t modeCount = 0;
    modes(gpu, surface, &modeCount, nullptr);
    seen.presentModes.resize(modeCount);
    modes(gpu, surface, &modeCount, seen.presentModes.data());

    const float priority = 1.0f;
    const VkDeviceQueueCreateInfo queue{
        .sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
        .queueFamilyIndex = 0,
        .queueCount = 1,
        .pQueuePriorities = &priority,
    };
    const VkDeviceCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
        .queueCreateInfoCount = 1,
        .pQueueCreateInfos = &queue,
    };
    seen.device = createDevice(gpu, opaque, &info);
    if (!seen.device)
        return false;
    context->gpu = gpu;
    context->device = seen.device;
    resolved<PFN_vkGetDeviceQueue>(resolver, instance, "vkGetDeviceQueue")(seen.device, 0, 0,
                                                                           &context->queue);
    context->queue_family_index = 0;
    context->presentation_queue = context->queue;
    return true;
}

bool decliningCore(retro_vulkan_context *, VkInstance, VkPhysicalDevice, VkSurfaceKHR,
                   PFN_vkGetInstanceProcAddr, retro_vulkan_create_device_wrapper_t, void *)
{
    return false;
}

// Says it made a device, and leaves the context as it found it.
bool emptyHandedCore(retro_vulkan_context *, VkInstance, VkPhysicalDevice, VkSurfaceKHR,
                     PFN_vkGetInstanceProcAddr, retro_vulkan_create_device_wrapper_t, void *)
{
    return true;
}

const retro_hw_render_context_negotiation_interface_vulkan *
asInterface(const NegotiationInterfaceV2 &v2)
{
    return reinterpret_cast<const retro_hw_render_context_negotiation_interface_vulkan *>(&v2);
}

} // namespace

class VulkanNegotiationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void givesASurfacelessCoreAStandInSurface();
    void failsTheLaunchOfACoreThatDeclines_data();
    void failsTheLaunchOfACoreThatDeclines();

private:
    QVulkanInstance m_instance;
};

void VulkanNegotiationTest::initTestCase()
{
    m_instance.setApiVersion(QVersionNumber(1, 2));
    m_instance.setExtensions(
        {"VK_KHR_get_physical_device_properties2", "VK_KHR_surface", "VK_EXT_headless_surface"});
    m_instance.setLayers({"VK_LAYER_KHRONOS_validation"});
    QVERIFY2(m_instance.create(), "no Vulkan driver");
    QVERIFY(m_instance.extensions().contains("VK_EXT_headless_surface"));
    m_instance.installDebugOutputFilter(recordValidation);
}

void VulkanNegotiationTest::cleanupTestCase()
{
    QCOMPARE(g_validationErrors.value(0), QString());
}

// A game shown without a swapchain of ours still has a core that may insist on a surface to
// make its device: it gets one that answers like a real one, and only its device is used.
void VulkanNegotiationTest::givesASurfacelessCoreAStandInSurface()
{
    g_seen = {};
    const NegotiationInterfaceV2 core{
        .interface_type = RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN,
        .interface_version = 2,
        .create_device2 = askingCore,
    };
    VulkanDeviceManager manager;
    QVERIFY(manager.setNegotiationInterface(asInterface(core)));
    QVERIFY(manager.initialize(&m_instance));
    manager.setNegotiationWantsSurface(true);
    QVERIFY(manager.createDevice(VK_NULL_HANDLE));

    QVERIFY(g_seen.surface != VK_NULL_HANDLE);
    QCOMPARE(g_seen.surface, manager.headlessSurface());
    QVERIFY(g_seen.resolverResolvesItself);
    QCOMPARE(g_seen.supported, VkBool32(VK_TRUE));
    QCOMPARE(g_seen.capabilities.minImageCount, 2u);
    QCOMPARE(g_seen.capabilities.currentExtent.width, 0xFFFFFFFFu);
    QCOMPARE(g_seen.capabilities.supportedUsageFlags, VkImageUsageFlags(0x17));
    QCOMPARE(g_seen.formatCount, 2u);
    // Room for one of the two: the first, and the caller is told there is more.
    QCOMPARE(g_seen.oneFormatResult, VK_INCOMPLETE);
    QCOMPARE(g_seen.oneFormatCount, 1u);
    QCOMPARE(g_seen.oneFormat.format, VK_FORMAT_B8G8R8A8_UNORM);
    QCOMPARE(g_seen.presentModes, std::vector<VkPresentModeKHR>{VK_PRESENT_MODE_FIFO_KHR});
    QCOMPARE(manager.vkDevice(), g_seen.device);
    QVERIFY(manager.vkQueue() != VK_NULL_HANDLE);
    QVERIFY(manager.deviceNegotiated());

    // The core's device is the core's to destroy; the stand-in surface is the manager's.
    reinterpret_cast<PFN_vkDestroyDevice>(m_instance.getInstanceProcAddr("vkDestroyDevice"))(
        g_seen.device, nullptr);
    manager.shutdown();
    QVERIFY(!manager.headlessSurface());
}

void VulkanNegotiationTest::failsTheLaunchOfACoreThatDeclines_data()
{
    QTest::addColumn<QByteArray>("negotiation"); // ZARVO_VULKAN_NEGOTIATION
    QTest::addColumn<bool>("emptyHanded");       // the core says yes, with no device
    QTest::addColumn<bool>("created");
    QTest::newRow("negotiation on") << QByteArray() << false << false;
    QTest::newRow("switched off: the frontend makes the device")
        << QByteArray("0") << false << true;
    QTest::newRow("anything but 0 leaves it on") << QByteArray("00") << false << false;
    QTest::newRow("a yes without a device") << QByteArray() << true << false;
}

// A core whose own device creation failed has a backend that did not finish; a device of ours
// in its place would only fail later and further from the cause.
void VulkanNegotiationTest::failsTheLaunchOfACoreThatDeclines()
{
    QFETCH(QByteArray, negotiation);
    QFETCH(bool, emptyHanded);
    QFETCH(bool, created);
    qputenv("ZARVO_VULKAN_NEGOTIATION", negotiation);
    const auto restore = qScopeGuard([] { qunsetenv("ZARVO_VULKAN_NEGOTIATION"); });
    const NegotiationInterfaceV2 core{
        .interface_type = RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN,
        .interface_version = 2,
        .create_device2 = emptyHanded ? emptyHandedCore : decliningCore,
    };
    VulkanDeviceManager manager;
    QSignalSpy failed(&manager, &VulkanDeviceManager::errorOccurred);
    QVERIFY(manager.setNegotiationInterface(asInterface(core)));
    QVERIFY(manager.initialize(&m_instance));
    QCOMPARE(manager.createDevice(VK_NULL_HANDLE), created);
    QCOMPARE(manager.vkDevice() != VK_NULL_HANDLE, created);
    QCOMPARE(failed.value(0).value(0).toString(),
             created ? QString() : u"The core's Vulkan device negotiation failed"_s);
    manager.shutdown();
}

QTEST_MAIN(VulkanNegotiationTest)
#include "VulkanNegotiationTest.moc"
