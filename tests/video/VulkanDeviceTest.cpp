/*
 * Checks how a GPU is picked, how device extension lists are merged, and how VulkanDeviceManager
 * makes and releases a device. The pick and the merge are plain function calls fed from tables, so
 * their rows describe made-up GPUs and name lists. The device test runs against the real driver:
 * it initializes a manager on the shared instance, creates a device with or without a window
 * surface, shuts down, and only then destroys the surface. VulkanValidation collects what the
 * validation layer reports on the way, and an empty list is part of passing.
 */
#include "video/vulkan/RenderWindow.h"
#include "video/vulkan/VulkanDeviceManager.h"

#include "support/VulkanValidation.h"

#include <QSignalSpy>
#include <QTest>
#include <QVulkanInstance>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// The first member tells whether the GPU can present to a swapchain, the second what type it is.
// This one has the stronger type but cannot present, so it has to lose to kIntegrated unless it is
// forced.
constexpr GpuCandidate kDiscreteNoSwapchain{false, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU};
constexpr GpuCandidate kIntegrated{true, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU};
constexpr GpuCandidate kCpu{true, VK_PHYSICAL_DEVICE_TYPE_CPU};

} // namespace

class VulkanDeviceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test pairs a slot with the one of the same name ending in _data, and runs it once for
    // each row added there.
    void choosesTheGpu_data();
    void choosesTheGpu();
    void refusesAnInstanceThatIsNotThere();
    void addsOnlyTheExtensionsACoreLacks_data();
    void addsOnlyTheExtensionsACoreLacks();
    void createsAndReleasesItsOwnDevice_data();
    void createsAndReleasesItsOwnDevice();

private:
    // Created once and shared by the rows that make a device. The managers and windows using it
    // are locals of a test, so they are gone before it is.
    QVulkanInstance m_instance;
};

// Runs once before the tests; if the instance cannot be made, Qt Test runs none of them.
void VulkanDeviceTest::initTestCase()
{
    // As the player makes it: Vulkan 1.2, with the instance extensions devices depend on.
    QVERIFY(VulkanValidation::createInstance(m_instance, {"VK_KHR_get_physical_device_properties2",
                                                          "VK_KHR_surface",
                                                          "VK_KHR_external_memory_capabilities",
                                                          "VK_KHR_external_semaphore_capabilities",
                                                          "VK_KHR_external_fence_capabilities"}));
}

void VulkanDeviceTest::choosesTheGpu_data()
{
    QTest::addColumn<std::vector<GpuCandidate>>("gpus");
    QTest::addColumn<QByteArray>("override");
    QTest::addColumn<uint>("index");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("ignored");
    // The discrete GPU is index 0 and the integrated one index 1, so without a usable override the
    // answer for this pair is 1.
    const std::vector<GpuCandidate> pair{kDiscreteNoSwapchain, kIntegrated};
    QTest::newRow("presenting beats a faster GPU") << pair << QByteArray() << 1u << false << false;
    QTest::newRow("tie keeps the first")
        << std::vector<GpuCandidate>{kCpu, kCpu} << QByteArray() << 0u << false << false;
    // A forced GPU wins even though it cannot present: "0" gives index 0, with forced set.
    QTest::newRow("forced below the best") << pair << QByteArray("0") << 0u << true << false;
    // Two GPUs have the indices 0 and 1, so "2" is one past the end. The choice falls back to 1,
    // and overrideIgnored tells that the request was dropped.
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
    // A QVulkanInstance on which create() was never called: the pointer is good, but there is no
    // Vulkan instance behind it.
    QVulkanInstance uncreated;
    QVERIFY(!manager.initialize(&uncreated));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), u"Invalid Vulkan instance"_s);
    // After a refused start the manager must still take both calls: creating a device reports
    // failure, and shutting down has nothing to release.
    QVERIFY(!manager.createDeviceForSoftwareRendering(VK_NULL_HANDLE));
    manager.shutdown();
}

void VulkanDeviceTest::addsOnlyTheExtensionsACoreLacks_data()
{
    QTest::addColumn<QStringList>("core");
    QTest::addColumn<QStringList>("frontend");
    // The core's names come first in their own order, then the frontend's that are missing, in
    // theirs.
    QTest::addColumn<QStringList>("merged");
    const QStringList ours{u"VK_KHR_swapchain"_s, u"VK_KHR_external_memory"_s};
    QTest::newRow("core asks for nothing") << QStringList() << ours << ours;
    // The core brings external_memory and core_own; of ours only swapchain is missing, so it alone
    // is appended.
    QTest::newRow("core has one of them, kept in its place")
        << QStringList{u"VK_KHR_external_memory"_s, u"VK_EXT_core_own"_s} << ours
        << QStringList{u"VK_KHR_external_memory"_s, u"VK_EXT_core_own"_s, u"VK_KHR_swapchain"_s};
    QTest::newRow("core has all of them") << ours << ours << ours;
    // A prefix is another extension.
    QTest::newRow("names compared whole")
        << QStringList{u"VK_KHR_swapchain_mutable_format"_s} << QStringList{u"VK_KHR_swapchain"_s}
        << QStringList{u"VK_KHR_swapchain_mutable_format"_s, u"VK_KHR_swapchain"_s};
}

// A name listed twice makes the device creation fail.
void VulkanDeviceTest::addsOnlyTheExtensionsACoreLacks()
{
    QFETCH(QStringList, core);
    QFETCH(QStringList, frontend);
    QFETCH(QStringList, merged);
    // The returned pointers lead into the byte arrays in bytes, so the vector passed in has to
    // outlive every use of them.
    const auto names = [](const QStringList &list, std::vector<QByteArray> &bytes) {
        for (const QString &name : list)
            bytes.push_back(name.toLatin1());
        std::vector<const char *> pointers;
        for (const QByteArray &name : bytes)
            pointers.push_back(name.constData());
        return pointers;
    };
    std::vector<QByteArray> coreBytes;
    std::vector<QByteArray> frontendBytes;
    const std::vector<const char *> coreNames = names(core, coreBytes);
    const VkDeviceCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
        .enabledExtensionCount = uint32_t(coreNames.size()),
        .ppEnabledExtensionNames = coreNames.data(),
    };
    QStringList result;
    // The merged list holds bare pointers, so each name is turned back into a string to compare
    // text and not addresses. The vector passed in is a temporary, but frontendBytes keeps the
    // characters alive through the loop.
    for (const char *name : mergeDeviceExtensions(info, names(frontend, frontendBytes)))
        result << QString::fromLatin1(name);
    QCOMPARE(result, merged);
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
    // Drops what earlier tests or rows left in the log, so that the checks at the end judge this
    // row alone.
    VulkanValidation::clear();

    RenderWindow window;
    // Stays null in the row without a surface, and the device is then created for no surface at
    // all.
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
    // Attached after initialize(), so the single signal expected below comes from the creation of
    // the device.
    QSignalSpy created(&manager, &VulkanDeviceManager::deviceCreated);
    QVERIFY(manager.createDeviceForSoftwareRendering(surface));
    QCOMPARE(created.size(), 1);
    QVERIFY(manager.vkDevice() != VK_NULL_HANDLE);
    QVERIFY(manager.vkQueue() != VK_NULL_HANDLE);
    QCOMPARE(manager.presentationQueue(), manager.vkQueue());
    QVERIFY(manager.vkGetDeviceProcAddr());
    QVERIFY(manager.isExtensionAvailable(VK_KHR_SWAPCHAIN_EXTENSION_NAME));
    // One letter short of the real name: a comparison by prefix would accept it.
    QVERIFY(!manager.isExtensionAvailable("VK_KHR_swapchai"));

    // The device goes before the surface it was created for, and the surface before the instance.
    manager.shutdown();
    QVERIFY(!manager.isInitialized());
    QCOMPARE(manager.vkDevice(), VkDevice(VK_NULL_HANDLE));
    window.destroyVulkanSurface(m_instance.vkInstance());
    // A device asking for what the GPU or the instance cannot back shows here; the first error
    // is compared alone so that a failure names it.
    QCOMPARE(VulkanValidation::errors().value(0), QString());
    QCOMPARE(VulkanValidation::errors(), QStringList());
}

QTEST_MAIN(VulkanDeviceTest)
#include "VulkanDeviceTest.moc"
