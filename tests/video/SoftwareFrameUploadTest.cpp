/*
 * Uploads small CPU frames through a Vulkan device and checks the pixels read back, the staging
 * capacity, the slot index and the refusals. One instance and device serve the whole run, while
 * each test gets a new uploader wired to that device, its queue and a mutex shared with the
 * readback. The uploader is destroyed before the validation errors are compared, so errors from
 * its teardown count too.
 */
#include "video/vulkan/SoftwareFramebufferUploader.h"
#include "video/vulkan/VulkanDeviceManager.h"

#include "support/VulkanScratch.h"
#include "support/VulkanValidation.h"

#include <QTest>
#include <QVulkanInstance>

#include <mutex>

using namespace Zarvo;
using namespace Zarvo::Test;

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

    QVulkanInstance m_instance;
    VulkanDeviceManager m_device;
    std::mutex m_queueMutex;
    // Declared last, so it is destroyed before the device and mutex it points to.
    std::unique_ptr<SoftwareFramebufferUploader> m_uploader;
};

void SoftwareFrameUploadTest::initTestCase()
{
    QVERIFY(
        VulkanValidation::createInstance(m_instance, {"VK_KHR_get_physical_device_properties2"}));
    QVERIFY(m_device.initialize(&m_instance));
    QVERIFY(m_device.createDeviceForSoftwareRendering(VK_NULL_HANDLE));
}

void SoftwareFrameUploadTest::cleanupTestCase()
{
    m_device.shutdown();
}

void SoftwareFrameUploadTest::init()
{
    VulkanValidation::clear();
    m_uploader = std::make_unique<SoftwareFramebufferUploader>();
    m_uploader->setDeviceManager(&m_device);
    // Vulkan wants access to a queue serialized, so the uploader and the readback must lock the
    // same mutex.
    m_uploader->setQueue(m_device.vkQueue(), &m_queueMutex);
}

void SoftwareFrameUploadTest::cleanup()
{
    m_uploader.reset();
    // With no errors value(0) is an empty string; otherwise the failure prints the first message.
    QCOMPARE(VulkanValidation::errors().value(0), QString());
}

// Copies the upload image into host memory, as the presenter's blit reads it.
QByteArray SoftwareFrameUploadTest::readBack(const QSize &size)
{
    VulkanScratch scratch(m_device, &m_queueMutex);
    // The layout named here must be the one an upload leaves the image in; 4 is the bytes per
    // pixel.
    return scratch.read(m_uploader->image(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, size, 4);
}

void SoftwareFrameUploadTest::uploadsTheFrameAsRgbaPixels()
{
    // Two rows of two XRGB8888 pixels, each row padded by 8 bytes the upload must skip.
    const uint32_t rows[2][4] = {{0x804020, 0x208040, 0xDEADBEEF, 0xDEADBEEF},
                                 {0x402080, 0x606060, 0xDEADBEEF, 0xDEADBEEF}};
    // The pitch of 16 is two pixels of 4 bytes plus the 8 of padding; a 0xDEADBEEF in the result
    // would mean the pitch was ignored.
    QVERIFY(m_uploader->upload(rows, 2, 2, 16, RETRO_PIXEL_FORMAT_XRGB8888));
    QVERIFY(m_uploader->hasFrame());
    QCOMPARE(m_uploader->imageSize(), QSize(2, 2));
    const QByteArray expected("\x80\x40\x20\xFF\x20\x80\x40\xFF\x40\x20\x80\xFF\x60\x60\x60\xFF",
                              16);
    // 0x804020 becomes the bytes 80 40 20 FF: red first, with the unused top byte replaced by full
    // alpha.
    QCOMPARE(readBack(QSize(2, 2)).toHex(), expected.toHex());

    // A second frame in the next slot replaces the picture.
    const uint16_t white[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    QVERIFY(m_uploader->upload(white, 2, 2, 4, RETRO_PIXEL_FORMAT_RGB565));
    // Full 5- and 6-bit channels must widen to 255, not stop at 248 or 252.
    QCOMPARE(readBack(QSize(2, 2)), QByteArray(16, '\xFF'));
}

void SoftwareFrameUploadTest::reusesItsBuffersAndRotatesItsSlots()
{
    // Sized for the largest upload below, so the smaller ones can read from it too.
    const QByteArray frame(640 * 480 * 4, '\x40');
    QVERIFY(m_uploader->upload(frame.constData(), 320, 240, 320 * 4, RETRO_PIXEL_FORMAT_XRGB8888));
    QCOMPARE(m_uploader->currentUploadIndex(), 1u);
    const VkDeviceSize capacity = m_uploader->stagingCapacity();
    // 320 x 240 x 4 is 307200 bytes, held once for each of three slots.
    QCOMPARE(capacity, VkDeviceSize(3 * 307200));
    const VkImage first = m_uploader->image();

    QVERIFY(m_uploader->upload(frame.constData(), 320, 240, 320 * 4, RETRO_PIXEL_FORMAT_XRGB8888));
    QVERIFY(m_uploader->upload(frame.constData(), 320, 240, 320 * 4, RETRO_PIXEL_FORMAT_XRGB8888));
    // The index ran 1, 2 and back to 0, with the same image and buffers still in use.
    QCOMPARE(m_uploader->currentUploadIndex(), 0u);
    QCOMPARE(m_uploader->image(), first);
    QCOMPARE(m_uploader->stagingCapacity(), capacity);

    QVERIFY(m_uploader->upload(frame.constData(), 256, 224, 256 * 4, RETRO_PIXEL_FORMAT_XRGB8888));
    QCOMPARE(m_uploader->imageSize(), QSize(256, 224));
    // This frame needs 229376 bytes, which fits in 307200, so only the image size changes.
    QCOMPARE(m_uploader->stagingCapacity(), capacity);

    QVERIFY(m_uploader->upload(frame.constData(), 640, 480, 640 * 4, RETRO_PIXEL_FORMAT_XRGB8888));
    // 1228800 bytes no longer fit, so the capacity grows for all three slots.
    QCOMPARE(m_uploader->stagingCapacity(), VkDeviceSize(3 * 1228800));

    m_uploader->destroy();
    QVERIFY(!m_uploader->hasFrame());
    // Destroying keeps the device and queue settings, so the next upload works without setting
    // them again.
    QVERIFY(m_uploader->upload(frame.constData(), 320, 240, 320 * 4, RETRO_PIXEL_FORMAT_XRGB8888));
}

void SoftwareFrameUploadTest::refusesFramesItCannotUpload()
{
    // A valid pixel, so that the second and third calls are each wrong in one argument only: the
    // width, then the format.
    const uint32_t pixel = 0;
    QVERIFY(!m_uploader->upload(nullptr, 1, 1, 4, RETRO_PIXEL_FORMAT_XRGB8888));
    QVERIFY(!m_uploader->upload(&pixel, 0, 1, 4, RETRO_PIXEL_FORMAT_XRGB8888));
    QVERIFY(!m_uploader->upload(&pixel, 1, 1, 4, RETRO_PIXEL_FORMAT_UNKNOWN));
    QVERIFY(!m_uploader->hasFrame());
    // Refusals must not advance the slot index.
    QCOMPARE(m_uploader->currentUploadIndex(), 0u);
    // The refused frame left its slot usable.
    QVERIFY(m_uploader->upload(&pixel, 1, 1, 4, RETRO_PIXEL_FORMAT_XRGB8888));
}

QTEST_MAIN(SoftwareFrameUploadTest)
#include "SoftwareFrameUploadTest.moc"
