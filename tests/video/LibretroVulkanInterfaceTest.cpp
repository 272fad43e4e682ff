#include "video/vulkan/LibretroVulkanInterface.h"
#include "support/MessageLog.h"

#include <QScopeGuard>
#include <QTest>

#include <mutex>
#include <thread>

using namespace Zarvo;
using namespace Zarvo::Test;
using namespace Qt::StringLiterals;

namespace {

// Stand-in handles: nothing here reaches a driver, only our own device-wait below.
template <typename Handle>
Handle fake(uintptr_t value)
{
    return reinterpret_cast<Handle>(value);
}

std::mutex *g_queueMutex = nullptr;
int g_waits = 0;
bool g_queueHeldDuringWait = false;

// Whether another thread could take the queue now; the waiting thread cannot ask itself.
bool queueIsFree()
{
    bool free = false;
    std::thread([&] {
        free = g_queueMutex->try_lock();
        if (free)
            g_queueMutex->unlock();
    }).join();
    return free;
}

VkResult VKAPI_CALL recordDeviceWait(VkDevice)
{
    ++g_waits;
    g_queueHeldDuringWait = !queueIsFree();
    return VK_SUCCESS;
}

PFN_vkVoidFunction VKAPI_CALL deviceFunctions(VkDevice, const char *name)
{
    return qstrcmp(name, "vkDeviceWaitIdle") == 0
             ? reinterpret_cast<PFN_vkVoidFunction>(&recordDeviceWait)
             : nullptr;
}

PFN_vkVoidFunction VKAPI_CALL noInstanceFunctions(VkInstance, const char *)
{
    return nullptr;
}

retro_vulkan_image imageWithView(uintptr_t view)
{
    retro_vulkan_image image{};
    image.image_view = fake<VkImageView>(view);
    image.image_layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    return image;
}

} // namespace

class LibretroVulkanInterfaceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { MessageLog::install(); }
    void init();
    void refusesASetupWithAMissingHandle();
    void handsOverOnlyTheLatestImageAndItsSemaphores();
    void handsOutTheSignalSemaphoreOnce();
    void waitsForTheDeviceHoldingTheQueue();

private:
    std::mutex m_queueMutex;
    LibretroVulkanInterface m_interface;
    const retro_hw_render_interface_vulkan *m_core = nullptr;
};

void LibretroVulkanInterfaceTest::init()
{
    m_interface.setSharedQueueMutex(&m_queueMutex);
    g_queueMutex = &m_queueMutex;
    QVERIFY(m_interface.setup(fake<VkInstance>(1), fake<VkPhysicalDevice>(2), fake<VkDevice>(3),
                              fake<VkQueue>(4), 0, noInstanceFunctions, deviceFunctions));
    m_core = reinterpret_cast<const retro_hw_render_interface_vulkan *>(
        m_interface.getHwRenderInterface());
    QVERIFY(m_core);
    m_core->set_image(m_core->handle, nullptr, 0, nullptr, 0);
}

void LibretroVulkanInterfaceTest::refusesASetupWithAMissingHandle()
{
    LibretroVulkanInterface interface;
    MessageLog::clear();
    QVERIFY(!interface.setup(fake<VkInstance>(1), fake<VkPhysicalDevice>(2), fake<VkDevice>(3),
                             VK_NULL_HANDLE, 0, noInstanceFunctions, deviceFunctions));
    QVERIFY(!interface.getHwRenderInterface());
    // Named for the first handle missing; the checks after it are not reached.
    QCOMPARE(MessageLog::lines().filter(u"ERROR:"_s),
             QStringList{u"  ERROR: queue is VK_NULL_HANDLE!"_s});
}

void LibretroVulkanInterfaceTest::handsOverOnlyTheLatestImageAndItsSemaphores()
{
    int received = 0;
    const QMetaObject::Connection counting =
        connect(&m_interface, &LibretroVulkanInterface::imageReceived, this, [&] { ++received; });
    const auto disconnecting = qScopeGuard([&] { disconnect(counting); });
    const VkSemaphore first[2] = {fake<VkSemaphore>(11), fake<VkSemaphore>(12)};
    const VkSemaphore second[1] = {fake<VkSemaphore>(21)};
    const retro_vulkan_image a = imageWithView(101);
    const retro_vulkan_image b = imageWithView(102);

    // A count without an array carries no semaphore.
    m_core->set_image(m_core->handle, &a, 2, nullptr, 0);
    QVERIFY(m_interface.waitSemaphores().empty());
    // Two images before a present: the second replaces the first with its own semaphores.
    m_core->set_image(m_core->handle, &a, 2, first, 0);
    m_core->set_image(m_core->handle, &b, 1, second, 7);
    QCOMPARE(received, 3);

    retro_vulkan_image image{};
    std::vector<VkSemaphore> waits{fake<VkSemaphore>(99)};
    VkSemaphore signal = VK_NULL_HANDLE;
    QVERIFY(m_interface.consumeCurrentImage(image, waits, signal));
    QCOMPARE(image.image_view, b.image_view);
    QCOMPARE(waits, std::vector<VkSemaphore>(second, second + 1));
    QCOMPARE(m_interface.sourceQueueFamily(), 7u);

    // Withdrawn before it was shown: nothing waits, and nothing is announced.
    m_core->set_image(m_core->handle, nullptr, 0, nullptr, 0);
    QCOMPARE(received, 3);
    QVERIFY(!m_interface.hasCurrentImage());
    QVERIFY(m_interface.waitSemaphores().empty());
    QVERIFY(!m_interface.consumeCurrentImage(image, waits, signal));
    QCOMPARE(image.image_view, b.image_view);
}

// Signalling a semaphore twice before the core waits on it is an error the driver may not
// forgive: a second frame of the same image must not signal it again.
void LibretroVulkanInterfaceTest::handsOutTheSignalSemaphoreOnce()
{
    const VkSemaphore semaphore = fake<VkSemaphore>(31);
    m_core->set_signal_semaphore(m_core->handle, semaphore);
    const retro_vulkan_image a = imageWithView(101);
    retro_vulkan_image image{};
    std::vector<VkSemaphore> waits;
    VkSemaphore signal = VK_NULL_HANDLE;

    m_core->set_image(m_core->handle, &a, 0, nullptr, 0);
    QVERIFY(m_interface.consumeCurrentImage(image, waits, signal));
    QCOMPARE(signal, semaphore);
    m_interface.clearCurrentImage();
    m_core->set_image(m_core->handle, &a, 0, nullptr, 0);
    QVERIFY(m_interface.consumeCurrentImage(image, waits, signal));
    QCOMPARE(signal, VkSemaphore(VK_NULL_HANDLE));
}

// A device-wide wait must not overlap a submission of the render thread; a core that holds the
// queue itself while it waits must not wait for itself.
void LibretroVulkanInterfaceTest::waitsForTheDeviceHoldingTheQueue()
{
    g_waits = 0;
    m_core->wait_sync_index(m_core->handle);
    QCOMPARE(g_waits, 1);
    QVERIFY(g_queueHeldDuringWait);
    QVERIFY(queueIsFree());

    m_core->lock_queue(m_core->handle);
    QVERIFY(!queueIsFree());
    m_core->wait_sync_index(m_core->handle);
    QCOMPARE(g_waits, 2);
    m_core->unlock_queue(m_core->handle);
    QVERIFY(queueIsFree());
}

QTEST_GUILESS_MAIN(LibretroVulkanInterfaceTest)
#include "LibretroVulkanInterfaceTest.moc"
