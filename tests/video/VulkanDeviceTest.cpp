#include "video/vulkan/RenderWindow.h"
#include "video/vulkan/VulkanDeviceManager.h"

#include <QSignalSpy>
#include <QTest>
#include <QVulkanInstance>

using namespace Zarvo;

namespace {

QStringList g_validationErrors;

bool recordValidation(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT, uint64_t, size_t,
                      int32_t, const char *, const char *message)
{
    if (flags & VK_DEBUG_REPORT_ERROR_BIT_EXT)
        g_validationErrors << QString::fromUtf8(message);
    return false;
}

constexpr GpuCandidate kDiscreteNoSwapchain{false, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU};
constexpr GpuCandidate kIntegrated{true, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU};
constexpr GpuCandidate kCpu{true, VK_PHYSICAL_DEVICE_TYPE_CPU};

} // namespace

class VulkanDeviceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void choosesTheGpu_data();
    void choosesTheGpu();
    void refusesAnInstanceThatIsNotThere();
    void createsAndReleasesItsOwnDevice_data();
    void createsAndReleasesItsOwnDevice();

private:
    QVulkanInstance m_instance;
};

void VulkanDeviceTest::initTestCase()
{
    // As the player makes it: Vulkan 1.2, with the instance extensions devices depend on.
    m_instance.setApiVersion(QVersionNumber(1, 2));
    m_instance.setExtensions({"VK_KHR_get_physical_device_properties2", "VK_KHR_surface",
                              "VK_KHR_external_memory_capabilities",
                              "VK_KHR_external_semaphore_capabilities",
                              "VK_KHR_external_fence_capabilities"});
    m_instance.setLayers({"VK_LAYER_KHRONOS_validation"});
    QVERIFY2(m_instance.create(), "no Vulkan driver");
    QVERIFY(m_instance.layers().contains("VK_LAYER_KHRONOS_validation"));
    m_instance.installDebugOutputFilter(recordValidation);
}

void VulkanDeviceTest::choosesTheGpu_data()
{
    QTest::addColumn<std::vector<GpuCandidate>>("gpus");
    QTest::addColumn<QByteArray>("override");
    QTest::addColumn<uint>("index");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("ignored");
    const std::vector<GpuCandidate> pair{kDiscreteNoSwapchain, kIntegrated};
    QTest::newRow("presenting beats a faster GPU") << pair << QByteArray() << 1u << false << false;
    QTest::newRow("tie keeps the first")
        << std::vector<GpuCandidate>{kCpu, kCpu} << QByteArray() << 0u << false << false;
    QTest::newRow("forced below the best") << pair << QByteArray("0") << 0u << true << false;
    QTest::newRow("index out of range") << pair << QByteArray("2") << 1u << false << true;
    QTest::newRow("not a number") << pair << QByteArray("gpu") << 1u << false << true;
}

void VulkanDeviceTest::choosesTheGpu()
{
    QFETCH(std::vector<GpuCandidate>, gpus);
    QFETCH(QByteArray, override);
    QFETCH(uint, index);
    QFETCH(bool, forced);
    QFETCH(bool, ignored);
    const GpuChoice choice = chooseGpu(gpus, override);
    QCOMPARE(choice.index, index);
    QCOMPARE(choice.forced, forced);
    QCOMPARE(choice.overrideIgnored, ignored);
}

void VulkanDeviceTest::refusesAnInstanceThatIsNotThere()
{
    VulkanDeviceManager manager;
    QSignalSpy errors(&manager, &VulkanDeviceManager::errorOccurred);
    QVulkanInstance uncreated;
    QVERIFY(!manager.initialize(&uncreated));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Invalid Vulkan instance"));
    QVERIFY(!manager.createDeviceForSoftwareRendering(VK_NULL_HANDLE));
    manager.shutdown();
}

void VulkanDeviceTest::createsAndReleasesItsOwnDevice_data()
{
    QTest::addColumn<bool>("withSurface");
    QTest::newRow("without a surface") << false;
    QTest::newRow("on a window's surface") << true;
}

void VulkanDeviceTest::createsAndReleasesItsOwnDevice()
{
    QFETCH(bool, withSurface);
    g_validationErrors.clear();

    RenderWindow window;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (withSurface) {
        window.resize(64, 64);
        QVERIFY(window.initialize(&m_instance));
        surface = window.createVulkanSurface();
        QVERIFY(surface != VK_NULL_HANDLE);
    }

    VulkanDeviceManager manager;
    QVERIFY(manager.initialize(&m_instance));
    QVERIFY(manager.vkPhysicalDevice() != VK_NULL_HANDLE);
    QSignalSpy created(&manager, &VulkanDeviceManager::deviceCreated);
    QVERIFY(manager.createDeviceForSoftwareRendering(surface));
    QCOMPARE(created.size(), 1);
    QVERIFY(manager.vkDevice() != VK_NULL_HANDLE);
    QVERIFY(manager.vkQueue() != VK_NULL_HANDLE);
    QCOMPARE(manager.presentationQueue(), manager.vkQueue());
    QVERIFY(manager.vkGetDeviceProcAddr());
    QVERIFY(manager.isExtensionAvailable(VK_KHR_SWAPCHAIN_EXTENSION_NAME));
    QVERIFY(!manager.isExtensionAvailable("VK_KHR_swapchai"));

    manager.shutdown();
    QVERIFY(!manager.isInitialized());
    QCOMPARE(manager.vkDevice(), VkDevice(VK_NULL_HANDLE));
    window.destroyVulkanSurface(m_instance.vkInstance());
    // A device asking for what the GPU or the instance cannot back shows here; the first error
    // is compared alone so that a failure names it.
    QCOMPARE(g_validationErrors.value(0), QString());
    QCOMPARE(g_validationErrors, QStringList());
}

QTEST_MAIN(VulkanDeviceTest)
#include "VulkanDeviceTest.moc"
