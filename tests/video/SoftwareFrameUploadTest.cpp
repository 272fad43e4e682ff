#include "video/vulkan/SoftwareFramebufferUploader.h"
#include "video/vulkan/VulkanDeviceManager.h"

#include <QTest>
#include <QVulkanInstance>

#include <cstring>
#include <mutex>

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

} // namespace

class SoftwareFrameUploadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void uploadsTheFrameAsRgbaPixels();
    void reusesItsBuffersAndRotatesItsSlots();
    void refusesFramesItCannotUpload();

private:
    QByteArray readBack(const QSize &size);
    template <typename F>
    F function(const char *name)
    {
        return reinterpret_cast<F>(m_device.vkGetDeviceProcAddr()(m_device.vkDevice(), name));
    }

    QVulkanInstance m_instance;
    VulkanDeviceManager m_device;
    std::mutex m_queueMutex;
    std::unique_ptr<SoftwareFramebufferUploader> m_uploader;
};

void SoftwareFrameUploadTest::initTestCase()
{
    m_instance.setApiVersion(QVersionNumber(1, 2));
    m_instance.setExtensions({"VK_KHR_get_physical_device_properties2"});
    m_instance.setLayers({"VK_LAYER_KHRONOS_validation"});
    QVERIFY2(m_instance.create(), "no Vulkan driver");
    QVERIFY(m_instance.layers().contains("VK_LAYER_KHRONOS_validation"));
    m_instance.installDebugOutputFilter(recordValidation);
    QVERIFY(m_device.initialize(&m_instance));
    QVERIFY(m_device.createDeviceForSoftwareRendering(VK_NULL_HANDLE));
}

void SoftwareFrameUploadTest::cleanupTestCase()
{
    m_device.shutdown();
}

void SoftwareFrameUploadTest::init()
{
    g_validationErrors.clear();
    m_uploader = std::make_unique<SoftwareFramebufferUploader>();
    m_uploader->setDeviceManager(&m_device);
    m_uploader->setQueue(m_device.vkQueue(), &m_queueMutex);
}

void SoftwareFrameUploadTest::cleanup()
{
    m_uploader.reset();
    QCOMPARE(g_validationErrors.value(0), QString());
}

// Copies the upload image into host memory, as the presenter's blit reads it.
QByteArray SoftwareFrameUploadTest::readBack(const QSize &size)
{
    const VkDevice device = m_device.vkDevice();
    const VkDeviceSize bytes = VkDeviceSize(size.width()) * size.height() * 4;
    const VkBufferCreateInfo bufferInfo{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                        .size = bytes,
                                        .usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT};
    VkBuffer buffer = VK_NULL_HANDLE;
    function<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bufferInfo, nullptr, &buffer);
    VkMemoryRequirements needs{};
    function<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, buffer,
                                                                                 &needs);
    VkPhysicalDeviceMemoryProperties memory{};
    reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(m_device.vkGetInstanceProcAddr()(
        m_device.vkInstance(), "vkGetPhysicalDeviceMemoryProperties"))(m_device.vkPhysicalDevice(),
                                                                       &memory);
    uint32_t type = 0;
    const VkMemoryPropertyFlags host =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    while (!((needs.memoryTypeBits >> type) & 1)
           || (memory.memoryTypes[type].propertyFlags & host) != host)
        ++type;
    const VkMemoryAllocateInfo allocation{.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                          .allocationSize = needs.size,
                                          .memoryTypeIndex = type};
    VkDeviceMemory storage = VK_NULL_HANDLE;
    function<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &allocation, nullptr, &storage);
    function<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, buffer, storage, 0);

    const VkCommandPoolCreateInfo poolInfo{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                           .queueFamilyIndex = m_device.queueFamilyIndex()};
    VkCommandPool pool = VK_NULL_HANDLE;
    function<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &poolInfo, nullptr, &pool);
    const VkCommandBufferAllocateInfo commandInfo{
        .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
        .commandPool = pool,
        .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
        .commandBufferCount = 1};
    VkCommandBuffer commands = VK_NULL_HANDLE;
    function<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &commandInfo,
                                                                       &commands);
    const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    function<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(commands, &begin);
    const VkImageMemoryBarrier toSource{
        .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
        .srcAccessMask = VK_ACCESS_SHADER_READ_BIT,
        .dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT,
        .oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
        .newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
        .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .image = m_uploader->image(),
        .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    function<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
        commands, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
        nullptr, 0, nullptr, 1, &toSource);
    const VkBufferImageCopy region{
        .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
        .imageExtent = {uint32_t(size.width()), uint32_t(size.height()), 1}};
    function<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
        commands, m_uploader->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    // Back to where the uploader's next frame expects it.
    VkImageMemoryBarrier back = toSource;
    back.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    back.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    back.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    back.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    function<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
        commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
        nullptr, 0, nullptr, 1, &back);
    function<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(commands);
    const VkSubmitInfo submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                              .commandBufferCount = 1,
                              .pCommandBuffers = &commands};
    {
        const std::lock_guard lock(m_queueMutex);
        function<PFN_vkQueueSubmit>("vkQueueSubmit")(m_device.vkQueue(), 1, &submit,
                                                     VK_NULL_HANDLE);
        function<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(m_device.vkQueue());
    }
    void *mapped = nullptr;
    function<PFN_vkMapMemory>("vkMapMemory")(device, storage, 0, bytes, 0, &mapped);
    const QByteArray pixels(static_cast<const char *>(mapped), qsizetype(bytes));
    function<PFN_vkUnmapMemory>("vkUnmapMemory")(device, storage);
    function<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
    function<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, buffer, nullptr);
    function<PFN_vkFreeMemory>("vkFreeMemory")(device, storage, nullptr);
    return pixels;
}

void SoftwareFrameUploadTest::uploadsTheFrameAsRgbaPixels()
{
    // Two rows of two XRGB8888 pixels, each row padded by 8 bytes the upload must skip.
    const uint32_t rows[2][4] = {{0x804020, 0x208040, 0xDEADBEEF, 0xDEADBEEF},
                                 {0x402080, 0x606060, 0xDEADBEEF, 0xDEADBEEF}};
    QVERIFY(m_uploader->upload(rows, 2, 2, 16, RETRO_PIXEL_FORMAT_XRGB8888));
    QVERIFY(m_uploader->hasFrame());
    QCOMPARE(m_uploader->imageSize(), QSize(2, 2));
    const QByteArray expected("\x80\x40\x20\xFF\x20\x80\x40\xFF\x40\x20\x80\xFF\x60\x60\x60\xFF",
                              16);
    QCOMPARE(readBack(QSize(2, 2)).toHex(), expected.toHex());

    // A second frame in the next slot replaces the picture.
    const uint16_t white[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    QVERIFY(m_uploader->upload(white, 2, 2, 4, RETRO_PIXEL_FORMAT_RGB565));
    QCOMPARE(readBack(QSize(2, 2)), QByteArray(16, '\xFF'));
}

void SoftwareFrameUploadTest::reusesItsBuffersAndRotatesItsSlots()
{
    const QByteArray frame(640 * 480 * 4, '\x40');
    QVERIFY(m_uploader->upload(frame.constData(), 320, 240, 320 * 4, RETRO_PIXEL_FORMAT_XRGB8888));
    QCOMPARE(m_uploader->currentUploadIndex(), 1u);
    const VkDeviceSize capacity = m_uploader->stagingCapacity();
    QCOMPARE(capacity, VkDeviceSize(3 * 307200));
    const VkImage first = m_uploader->image();

    QVERIFY(m_uploader->upload(frame.constData(), 320, 240, 320 * 4, RETRO_PIXEL_FORMAT_XRGB8888));
    QVERIFY(m_uploader->upload(frame.constData(), 320, 240, 320 * 4, RETRO_PIXEL_FORMAT_XRGB8888));
    QCOMPARE(m_uploader->currentUploadIndex(), 0u);
    QCOMPARE(m_uploader->image(), first);
    QCOMPARE(m_uploader->stagingCapacity(), capacity);

    QVERIFY(m_uploader->upload(frame.constData(), 256, 224, 256 * 4, RETRO_PIXEL_FORMAT_XRGB8888));
    QCOMPARE(m_uploader->imageSize(), QSize(256, 224));
    QCOMPARE(m_uploader->stagingCapacity(), capacity);

    QVERIFY(m_uploader->upload(frame.constData(), 640, 480, 640 * 4, RETRO_PIXEL_FORMAT_XRGB8888));
    QCOMPARE(m_uploader->stagingCapacity(), VkDeviceSize(3 * 1228800));

    m_uploader->destroy();
    QVERIFY(!m_uploader->hasFrame());
    QVERIFY(m_uploader->upload(frame.constData(), 320, 240, 320 * 4, RETRO_PIXEL_FORMAT_XRGB8888));
}

void SoftwareFrameUploadTest::refusesFramesItCannotUpload()
{
    const uint32_t pixel = 0;
    QVERIFY(!m_uploader->upload(nullptr, 1, 1, 4, RETRO_PIXEL_FORMAT_XRGB8888));
    QVERIFY(!m_uploader->upload(&pixel, 0, 1, 4, RETRO_PIXEL_FORMAT_XRGB8888));
    QVERIFY(!m_uploader->upload(&pixel, 1, 1, 4, RETRO_PIXEL_FORMAT_UNKNOWN));
    QVERIFY(!m_uploader->hasFrame());
    QCOMPARE(m_uploader->currentUploadIndex(), 0u);
    // The refused frame left its slot usable.
    QVERIFY(m_uploader->upload(&pixel, 1, 1, 4, RETRO_PIXEL_FORMAT_XRGB8888));
}

QTEST_MAIN(SoftwareFrameUploadTest)
#include "SoftwareFrameUploadTest.moc"
