/*
 * Runs the copy of a core's Vulkan image into a hardware buffer and its display through OpenGL ES,
 * without the game view around it. CoreImage makes a source image with a known picture, an
 * AhbFrameSink copies it into its buffer, show() binds that buffer to an AhbGlTexture and has the
 * GlPresenter draw it, and shownQuadrants() reads the result off the screen. The Vulkan device,
 * its queue lock and the test layer are shared by the tests, while window and presenter are new
 * for each. Counts of live buffers and open descriptors, and the validation errors, reveal leaks
 * and misuse.
 */
#include "video/ScreenGrab.h"
#include "video/bridge/Ahb.h"
#include "video/bridge/AhbFrameSink.h"
#include "video/bridge/AhbGlTexture.h"
#include "video/gl/GlPresenter.h"
#include "video/gl/GlRenderWindow.h"
#include "video/vulkan/VulkanDeviceManager.h"

#include "support/VulkanScratch.h"
#include "support/VulkanValidation.h"
#include "support/vulkan-layer/BridgeControl.h"
#include "support/vulkan-layer/LayerControl.h"

#include <QDir>
#include <QTest>
#include <QVulkanInstance>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Sockets, pipes and other special files are listed under QDir::System, so both filters are
// needed. Only the difference between two calls means anything, since the process holds
// descriptors of its own.
int openDescriptors()
{
    return int(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size());
}

int liveStandInBuffers()
{
    using Count = int (*)();
    // Looked up at run time, so the test links without the preloaded library. If the symbol is
    // absent the result is -1, which fails a comparison with 0 rather than passing for no buffers.
    static const auto count =
        reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "zarvo_stand_in_live_buffers"));
    return count ? count() : -1;
}

// Mid tones in four quadrants that differ in every channel: a mirror, a turn, a swap of channels
// or a lost row order all show.
constexpr QRgb kQuadrants[] = {0x804020, 0x20A060, 0x3050C0, 0xC0C040};

QRgb quadrantAt(int x, int y, const QSize &size)
{
    // The index is 2 for the bottom half plus 1 for the right half: in a 16 × 16 image, (12, 3)
    // gives 0 + 1, which is 0x20A060.
    return kQuadrants[(y < size.height() / 2 ? 0 : 2) + (x < size.width() / 2 ? 0 : 1)];
}

} // namespace

/// A core's image on the device: the quadrant picture, left in `layout`.
class CoreImage
{
public:
    // Fills a host-visible staging buffer with the picture, copies it into an optimally tiled
    // image, whose texel order the host cannot know, and moves that image to the layout the test
    // will name to acceptFrame().
    CoreImage(VulkanDeviceManager &device, std::mutex &queueMutex, const QSize &size,
              VkImageLayout layout)
        : m_scratch(device, &queueMutex)
        , m_device(device.vkDevice())
    {
        const VkImageCreateInfo imageInfo{
            .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
            .imageType = VK_IMAGE_TYPE_2D,
            .format = VK_FORMAT_R8G8B8A8_UNORM,
            .extent = {uint32_t(size.width()), uint32_t(size.height()), 1},
            .mipLevels = 1,
            .arrayLayers = 1,
            .samples = VK_SAMPLE_COUNT_1_BIT,
            .tiling = VK_IMAGE_TILING_OPTIMAL,
            .usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT
                   | VK_IMAGE_USAGE_SAMPLED_BIT,
            .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
            .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED};
        function<PFN_vkCreateImage>("vkCreateImage")(m_device, &imageInfo, nullptr, &image);
        VkMemoryRequirements needs{};
        function<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(m_device, image,
                                                                                   &needs);
        m_memory = m_scratch.allocate(needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        function<PFN_vkBindImageMemory>("vkBindImageMemory")(m_device, image, m_memory, 0);

        // Widened before the multiplication, so that the product is computed in 64 bits; 64 × 48
        // pixels give 12,288 bytes.
        const VkDeviceSize bytes = VkDeviceSize(size.width()) * size.height() * 4;
        const VkBufferCreateInfo bufferInfo{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                            .size = bytes,
                                            .usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                            .sharingMode = VK_SHARING_MODE_EXCLUSIVE};
        VkBuffer staging = VK_NULL_HANDLE;
        function<PFN_vkCreateBuffer>("vkCreateBuffer")(m_device, &bufferInfo, nullptr, &staging);
        function<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(
            m_device, staging, &needs);
        VkDeviceMemory stagingMemory = m_scratch.allocate(
            needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        function<PFN_vkBindBufferMemory>("vkBindBufferMemory")(m_device, staging, stagingMemory, 0);
        void *mapped = nullptr;
        function<PFN_vkMapMemory>("vkMapMemory")(m_device, stagingMemory, 0, bytes, 0, &mapped);
        auto *pixels = static_cast<uint8_t *>(mapped);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QRgb rgb = quadrantAt(x, y, size);
                // Rows are packed without padding, as the copy region below expects with its row
                // length left at zero: in a 16-wide image, (3, 2) starts at byte (2 × 16 + 3) × 4
                // = 140.
                uint8_t *pixel = pixels + (qsizetype(y) * size.width() + x) * 4;
                pixel[0] = uint8_t(qRed(rgb));
                pixel[1] = uint8_t(qGreen(rgb));
                pixel[2] = uint8_t(qBlue(rgb));
                pixel[3] = 255;
            }
        }
        function<PFN_vkUnmapMemory>("vkUnmapMemory")(m_device, stagingMemory);

        m_scratch.runOnce([&](VkCommandBuffer commands) {
            // UNDEFINED as the old layout lets the driver drop the contents, which is fine for an
            // image not written yet.
            m_scratch.transition(commands, image, VK_IMAGE_LAYOUT_UNDEFINED,
                                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            const VkBufferImageCopy region{
                .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                .imageExtent = {uint32_t(size.width()), uint32_t(size.height()), 1}};
            function<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
                commands, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            m_scratch.transition(commands, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, layout);
        });
        // This needs the copy to have finished, so it rests on runOnce() waiting for the queue
        // before it returns.
        function<PFN_vkDestroyBuffer>("vkDestroyBuffer")(m_device, staging, nullptr);
        function<PFN_vkFreeMemory>("vkFreeMemory")(m_device, stagingMemory, nullptr);
    }

    ~CoreImage()
    {
        // m_scratch is a member and outlives this body, so the functions can still be looked up
        // here. The image goes before the memory bound to it.
        function<PFN_vkDestroyImage>("vkDestroyImage")(m_device, image, nullptr);
        function<PFN_vkFreeMemory>("vkFreeMemory")(m_device, m_memory, nullptr);
    }

    VkImage image = VK_NULL_HANDLE;

private:
    template <typename F>
    F function(const char *name) const
    {
        return m_scratch.function<F>(name);
    }

    VulkanScratch m_scratch;
    VkDevice m_device;
    VkDeviceMemory m_memory = VK_NULL_HANDLE;
};

class HardwareBufferSinkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    // QTest runs the slots in the order they are declared, and this one has to stay ahead of the
    // others.
    void bindsTheBufferOnlyInACurrentContext();
    void showsTheCoreImageThroughTheBuffer_data();
    void showsTheCoreImageThroughTheBuffer();
    void consumesTheCoreSemaphoresOfAFrameItRefuses();
    void retriesAFailedSizeOnlyAfterAnotherSize();
    void waitsForACopyThatOverranBeforeTheNext_data();
    void waitsForACopyThatOverranBeforeTheNext();

private:
    template <typename F>
    F function(const char *name)
    {
        return m_device.deviceFunction<F>(name);
    }
    bool show(AhbFrameSink &sink, AhbGlTexture &texture);
    QList<QRgb> shownQuadrants();

    QVulkanInstance m_instance;
    VulkanDeviceManager m_device;
    // Vulkan wants submissions to one queue kept from overlapping, so the sinks and the images
    // that submit to the same queue share this lock.
    std::mutex m_queueMutex;
    BridgeLayer m_layer;
    std::unique_ptr<QWindow> m_top;
    std::unique_ptr<GlRenderWindow> m_window;
    std::unique_ptr<GlPresenter> m_presenter;
};

void HardwareBufferSinkTest::initTestCase()
{
    QVERIFY2(Ahb::available(), "the stand-in libhybris is not preloaded");
    QCOMPARE(Ahb::provider(), "hybris");
    QVERIFY(
        VulkanValidation::createInstance(m_instance, {"VK_KHR_get_physical_device_properties2"}));
    // The loader brings the layer in with the instance, so it is looked for only after
    // createInstance().
    m_layer = BridgeLayer::find();
    QVERIFY2(m_layer.loaded(), "the test layer is not loaded");
    QVERIFY(m_device.initialize(&m_instance));
    QVERIFY(m_device.createDeviceForSoftwareRendering(VK_NULL_HANDLE));
}

void HardwareBufferSinkTest::cleanupTestCase()
{
    m_device.shutdown();
    QCOMPARE(liveStandInBuffers(), 0);
}

void HardwareBufferSinkTest::init()
{
    // Errors from an earlier test must not count against this one; cleanup() reads the list.
    VulkanValidation::clear();
    m_top = std::make_unique<QWindow>();
    m_top->setFlags(Qt::FramelessWindowHint);
    m_top->setGeometry(0, 0, 400, 300);
    m_top->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_top.get()));
    m_window = std::make_unique<GlRenderWindow>(m_top.get());
    m_window->setGeometry(QRect(40, 30, 320, 240));
    QVERIFY(m_window->initialize());
    m_window->show();
    m_presenter = std::make_unique<GlPresenter>();
    QVERIFY(m_presenter->initialize(m_window.get()));
}

void HardwareBufferSinkTest::cleanup()
{
    m_presenter.reset();
    m_window.reset();
    m_top.reset();
    qunsetenv("ZARVO_BRIDGE_SYNC");
    // Checked last, because QVERIFY2 returns on failure and would skip the teardown above it.
    const QStringList errors = VulkanValidation::errors();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
}

// What the frame loop does with a frame the sink accepted.
bool HardwareBufferSinkTest::show(AhbFrameSink &sink, AhbGlTexture &texture)
{
    // A texture is bound to one buffer, so it is made anew when the sink replaced its buffer and
    // on first use; other frames reuse it. create() needs the window's context current.
    if (sink.bufferChanged() || !texture.isValid()) {
        if (!m_window->makeCurrent() || !texture.create(sink.buffer()))
            return false;
        m_presenter->setExternalTexture(texture.texture(), sink.size(), false);
    }
    // With the native fence the copy may still be running, so the presenter gets a descriptor to
    // wait on; in CPU wait mode there is none and the result is negative. Taking it passes
    // ownership on, so it is not closed here.
    if (const int fd = sink.takeBlitFenceFd(); fd >= 0)
        m_presenter->setExternalNativeFenceFd(fd);
    m_presenter->setCurrentImageSize(sink.size());
    return m_presenter->present();
}

QList<QRgb> HardwareBufferSinkTest::shownQuadrants()
{
    const QRect picture = m_presenter->pictureViewport();
    return quadrantsOf(grabScreen(), picture.translated(m_window->mapToGlobal(QPoint(0, 0))));
}

// Runs first: the EGL look-up it retries is made once per process.
void HardwareBufferSinkTest::bindsTheBufferOnlyInACurrentContext()
{
    AhbFrameSink sink;
    QVERIFY(sink.initialize(m_device.vkDevice(), m_device.vkGetDeviceProcAddr(), m_device.vkQueue(),
                            m_device.queueFamilyIndex(), &m_queueMutex));
    CoreImage image(m_device, m_queueMutex, QSize(16, 16), VK_IMAGE_LAYOUT_GENERAL);
    QVERIFY(sink.acceptFrame(image.image, VK_IMAGE_LAYOUT_GENERAL, QRect(0, 0, 16, 16), {},
                             VK_NULL_HANDLE));
    AhbGlTexture texture;
    m_window->doneCurrent();
    QTest::ignoreMessage(QtWarningMsg, "AhbGlTexture: create() needs a current GL context");
    QVERIFY(!texture.create(sink.buffer()));
    QVERIFY(m_window->makeCurrent());
    // The same object succeeds after its failure above, so a try made without a context must not
    // be remembered as a lasting failure.
    QVERIFY(texture.create(sink.buffer()));
    QVERIFY(texture.isValid());

    // Without its context the texture is left alone, but the buffer's EGL image still goes.
    m_window->doneCurrent();
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^AhbGlTexture: no current context at destroy\\(\\); "
                                            "texture \\d+ leaked rather than deleted"));
    texture.destroy();
    QVERIFY(!texture.isValid());
    // The texture is destroyed first: an EGL image still holding the buffer would keep the count
    // above zero after the sink let go of it.
    sink.shutdown();
    QCOMPARE(liveStandInBuffers(), 0);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^AhbVulkanImage: create\\(\\) needs a "
                                                          "device and a non-empty size"));
    AhbVulkanImage empty;
    // One side of zero is enough for a refusal, and no buffer may be left behind by it.
    QVERIFY(!empty.create(m_device.vkDevice(), m_device.vkGetDeviceProcAddr(), QSize(0, 240)));
    QCOMPARE(liveStandInBuffers(), 0);
}

void HardwareBufferSinkTest::showsTheCoreImageThroughTheBuffer_data()
{
    QTest::addColumn<QByteArray>("sync");
    QTest::addColumn<bool>("nativeFence");
    QTest::newRow("native fence") << QByteArray() << true;
    // Upper case here and lower case in the overrun test: the setting is read without regard to
    // case.
    QTest::newRow("CPU wait") << QByteArray("CPU") << false;
}

void HardwareBufferSinkTest::showsTheCoreImageThroughTheBuffer()
{
    QFETCH(QByteArray, sync);
    QFETCH(bool, nativeFence);
    if (!sync.isEmpty())
        qputenv("ZARVO_BRIDGE_SYNC", sync);
    const int descriptorsBefore = openDescriptors();
    // The layer's counter may already stand above zero from earlier tests or rows, so only its
    // growth is compared.
    const uint32_t fencesBefore = m_layer.record().fencesExported;
    const QList<QRgb> expected(std::begin(kQuadrants), std::end(kQuadrants));
    {
        AhbFrameSink sink;
        QVERIFY(sink.initialize(m_device.vkDevice(), m_device.vkGetDeviceProcAddr(),
                                m_device.vkQueue(), m_device.queueFamilyIndex(), &m_queueMutex));
        QCOMPARE(sink.usesNativeFence(), nativeFence);
        AhbGlTexture texture;

        // The core keeps its image in GENERAL and finds it there again for the next frame.
        CoreImage large(m_device, m_queueMutex, QSize(64, 48), VK_IMAGE_LAYOUT_GENERAL);
        for (int frame = 0; frame < 3; ++frame) {
            QVERIFY(sink.acceptFrame(large.image, VK_IMAGE_LAYOUT_GENERAL, QRect(0, 0, 64, 48), {},
                                     VK_NULL_HANDLE));
            // True just for the frame that made the buffer; the two after it reuse the buffer and
            // the texture.
            QCOMPARE(sink.bufferChanged(), frame == 0);
            QVERIFY(show(sink, texture));
        }
        QCOMPARE(sink.size(), QSize(64, 48));
        QTRY_COMPARE(shownQuadrants(), expected);

        // A new size makes a new buffer, and the texture follows it.
        CoreImage small(m_device, m_queueMutex, QSize(40, 30),
                        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        QVERIFY(sink.acceptFrame(small.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                 QRect(0, 0, 40, 30), {}, VK_NULL_HANDLE));
        QVERIFY(sink.bufferChanged());
        QVERIFY(show(sink, texture));
        QCOMPARE(sink.size(), QSize(40, 30));
        QTRY_COMPARE(shownQuadrants(), expected);

        // Two copies whose descriptors nobody takes leave only the newer one open.
        QVERIFY(sink.acceptFrame(small.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                 QRect(0, 0, 40, 30), {}, VK_NULL_HANDLE));
        QVERIFY(sink.acceptFrame(small.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                 QRect(0, 0, 40, 30), {}, VK_NULL_HANDLE));
        QCOMPARE(openDescriptors() > descriptorsBefore, true);

        // One exported fence for each accepted frame: three large ones, one small one and the two
        // left untaken make 6.
        QCOMPARE(m_layer.record().fencesExported - fencesBefore, nativeFence ? 6u : 0u);
        m_window->makeCurrent();
        // The presenter must let go of the texture before it is deleted, and destroy() needs the
        // context to delete it at all.
        m_presenter->setExternalTexture(0, QSize(), false);
        texture.destroy();
        sink.shutdown();
    }
    m_presenter->shutdown();
    QCOMPARE(liveStandInBuffers(), 0);
    QCOMPARE(openDescriptors(), descriptorsBefore);
}

void HardwareBufferSinkTest::consumesTheCoreSemaphoresOfAFrameItRefuses()
{
    AhbFrameSink sink;
    QVERIFY(sink.initialize(m_device.vkDevice(), m_device.vkGetDeviceProcAddr(), m_device.vkQueue(),
                            m_device.queueFamilyIndex(), &m_queueMutex));
    const VkSemaphoreCreateInfo semaphoreInfo{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore coreDone = VK_NULL_HANDLE;
    VkSemaphore frameDone = VK_NULL_HANDLE;
    function<PFN_vkCreateSemaphore>("vkCreateSemaphore")(m_device.vkDevice(), &semaphoreInfo,
                                                         nullptr, &coreDone);
    function<PFN_vkCreateSemaphore>("vkCreateSemaphore")(m_device.vkDevice(), &semaphoreInfo,
                                                         nullptr, &frameDone);
    const VkSubmitInfo coreSignal{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                                  .signalSemaphoreCount = 1,
                                  .pSignalSemaphores = &coreDone};
    function<PFN_vkQueueSubmit>("vkQueueSubmit")(m_device.vkQueue(), 1, &coreSignal,
                                                 VK_NULL_HANDLE);

    CoreImage image(m_device, m_queueMutex, QSize(16, 16), VK_IMAGE_LAYOUT_GENERAL);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^AhbFrameSink: nothing to accept"));
    // The zero width makes the sink refuse the frame, but it must still wait on coreDone and
    // signal frameDone. Otherwise coreDone would stay signalled, and the core could not signal it
    // again.
    QVERIFY(!sink.acceptFrame(image.image, VK_IMAGE_LAYOUT_GENERAL, QRect(0, 0, 0, 16), {coreDone},
                              frameDone));
    QCOMPARE(sink.size(), QSize());

    // The core's next frame waits for the signal of the one refused: it must arrive.
    const VkFenceCreateInfo fenceInfo{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence = VK_NULL_HANDLE;
    function<PFN_vkCreateFence>("vkCreateFence")(m_device.vkDevice(), &fenceInfo, nullptr, &fence);
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    const VkSubmitInfo nextFrame{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                                 .waitSemaphoreCount = 1,
                                 .pWaitSemaphores = &frameDone,
                                 .pWaitDstStageMask = &stage};
    function<PFN_vkQueueSubmit>("vkQueueSubmit")(m_device.vkQueue(), 1, &nextFrame, fence);
    // The limit is one second, in nanoseconds: if frameDone were never signalled, this would
    // return VK_TIMEOUT instead of hanging. Success also shows that the queue is done with both
    // semaphores, so they can be destroyed.
    QCOMPARE(function<PFN_vkWaitForFences>("vkWaitForFences")(m_device.vkDevice(), 1, &fence,
                                                              VK_TRUE, 1'000'000'000),
             VK_SUCCESS);
    function<PFN_vkDestroyFence>("vkDestroyFence")(m_device.vkDevice(), fence, nullptr);
    function<PFN_vkDestroySemaphore>("vkDestroySemaphore")(m_device.vkDevice(), coreDone, nullptr);
    function<PFN_vkDestroySemaphore>("vkDestroySemaphore")(m_device.vkDevice(), frameDone, nullptr);
}

void HardwareBufferSinkTest::retriesAFailedSizeOnlyAfterAnotherSize()
{
    AhbFrameSink sink;
    QVERIFY(sink.initialize(m_device.vkDevice(), m_device.vkGetDeviceProcAddr(), m_device.vkQueue(),
                            m_device.queueFamilyIndex(), &m_queueMutex));
    CoreImage image(m_device, m_queueMutex, QSize(32, 32), VK_IMAGE_LAYOUT_GENERAL);
    // Each size is cut from the same 32 × 32 image, so only the size asked of the sink changes.
    const auto accept = [&](int side) {
        return sink.acceptFrame(image.image, VK_IMAGE_LAYOUT_GENERAL, QRect(0, 0, side, side), {},
                                VK_NULL_HANDLE);
    };
    QVERIFY(accept(32));

    // A buffer the driver can only sample through a conversion is refused, and given back.
    m_layer.describeAsExternalFormat(VK_TRUE);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^AhbVulkanImage: buffer imported as an "
                                                          "external format"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^AhbFrameSink: could not build a"));
    QVERIFY(!accept(24));
    // The one buffer left is the 32 × 32 one: a failed change of size keeps the working buffer and
    // gives back the new one.
    QCOMPARE(liveStandInBuffers(), 1);
    QCOMPARE(sink.size(), QSize(32, 32));
    m_layer.describeAsExternalFormat(VK_FALSE);
    // The same size again is refused at once, without a second try (no further warning).
    QVERIFY(!accept(24));
    // Accepting 16 makes the sink forget that 24 had failed, and 24 then succeeds because the
    // layer describes buffers normally again. The refusal just before, with the layer already
    // reset, came from the sink's memory alone.
    QVERIFY(accept(16));
    QVERIFY(accept(24));
    QCOMPARE(sink.size(), QSize(24, 24));
}

void HardwareBufferSinkTest::waitsForACopyThatOverranBeforeTheNext_data()
{
    QTest::addColumn<QByteArray>("sync");
    // With native fences the sink waits for a copy when the next frame comes, so frame 1 is the
    // first that can find one unfinished; with the CPU wait, frame 0 already waits for its own.
    QTest::addColumn<int>("overrunFrame");
    QTest::addColumn<QString>("warning");
    // Native fences: the frame after the copy that overran is dropped. CPU wait: the frame whose
    // own copy overran is refused.
    QTest::newRow("native fence") << QByteArray() << 1
                                  << "^AhbFrameSink: the PREVIOUS blit has not finished";
    QTest::newRow("CPU wait") << QByteArray("cpu") << 0
                              << "^AhbFrameSink: the blit did not finish within a second";
}

// A copy that is still running when the next frame comes must not have its commands recorded
// over: the next frame waits for it first.
void HardwareBufferSinkTest::waitsForACopyThatOverranBeforeTheNext()
{
    QFETCH(QByteArray, sync);
    QFETCH(int, overrunFrame);
    QFETCH(QString, warning);
    if (!sync.isEmpty())
        qputenv("ZARVO_BRIDGE_SYNC", sync);
    const VulkanLayer faults = VulkanLayer::find();
    QVERIFY(faults.loaded());
    AhbFrameSink sink;
    QVERIFY(sink.initialize(m_device.vkDevice(), m_device.vkGetDeviceProcAddr(), m_device.vkQueue(),
                            m_device.queueFamilyIndex(), &m_queueMutex));
    CoreImage image(m_device, m_queueMutex, QSize(16, 16), VK_IMAGE_LAYOUT_GENERAL);
    for (int frame = 0; frame < 3; ++frame) {
        if (frame == overrunFrame) {
            // Makes one vkWaitForFences call report a timeout, without a copy that is really slow.
            // It is set just before the chosen frame, so the other two must be accepted.
            faults.injectFault("vkWaitForFences", VK_TIMEOUT, 1);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        }
        QCOMPARE(sink.acceptFrame(image.image, VK_IMAGE_LAYOUT_GENERAL, QRect(0, 0, 16, 16), {},
                                  VK_NULL_HANDLE),
                 frame != overrunFrame);
    }
    // No presenter takes the last descriptor here, so the test closes it; in CPU wait mode there
    // is none.
    if (const int fd = sink.takeBlitFenceFd(); fd >= 0)
        ::close(fd);
}

QTEST_MAIN(HardwareBufferSinkTest)
#include "HardwareBufferSinkTest.moc"
