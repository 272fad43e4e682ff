/*
 * Runs SDR and HDR pictures through the Vulkan presenter on a real device and compares the
 * half-float tone-mapping image, pixel by pixel, with values worked out on the CPU. One instance,
 * window, surface, device and set of managers is built before the first test and shared by all of
 * them, so settings and counters carry over from test to test. A test first rebuilds the swapchain
 * for an output mode, then shows a frame, waits for the device to go idle and reads the result
 * back. Teardown ends by checking that the validation layer reported nothing.
 */
#include "support/PresentFrame.h"
#include "support/VulkanScratch.h"
#include "support/VulkanValidation.h"
#include "support/vulkan-layer/LayerControl.h"
#include "video/vulkan/RenderWindow.h"
#include "video/vulkan/SoftwareFramebufferUploader.h"
#include "video/vulkan/ToneMappingPipeline.h"
#include "video/vulkan/VulkanDeviceManager.h"
#include "video/vulkan/VulkanHdrManager.h"
#include "video/vulkan/VulkanPresenter.h"
#include "video/vulkan/VulkanSwapchainManager.h"

#include <QFloat16>
#include <QSignalSpy>
#include <QTest>
#include <QVulkanInstance>

#include <array>
#include <cmath>
#include <memory>
#include <mutex>

using namespace Zarvo;
using namespace Zarvo::Test;

Q_DECLARE_METATYPE(HdrMode)

namespace {

using Rgb = std::array<double, 3>;

// What the shaders compute, worked out on the CPU from the formulas they implement.
double srgbToLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double pqEncode(double nits)
{
    // PQ is defined up to 10000 nits, so the input is scaled by that. The clamp also keeps a
    // negative base out of pow, which would give NaN. For example, 100 nits comes out near 0.508.
    const double n = std::pow(std::clamp(nits / 10000.0, 0.0, 1.0), 0.1593017578125);
    return std::pow((0.8359375 + 18.8515625 * n) / (1.0 + 18.6875 * n), 78.84375);
}

// Converts one sRGB pixel to the value expected in an HDR output: PQ code values when pq is set,
// otherwise scRGB, where 1.0 stands for 80 nits. White with peak 600 and paper white 203 gets a
// boost of about 1.587, so 322 nits or 4.03 in scRGB.
Rgb sdrToHdr(QRgb pixel, double peak, double paperWhite, bool pq)
{
    const Rgb linear{srgbToLinear(qRed(pixel) / 255.0), srgbToLinear(qGreen(pixel) / 255.0),
                     srgbToLinear(qBlue(pixel) / 255.0)};
    const double luminance = 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
    // The boost starts at a linear luminance of 0.5 and rises smoothly to its full size at 1.0.
    // Mid-grey 0x808080 has a linear luminance of about 0.216, so t is 0 and its boost stays
    // exactly 1.
    const double t = std::clamp((luminance - 0.5) / 0.5, 0.0, 1.0);
    const double boost = 1.0 + t * t * (3 - 2 * t) * (peak / paperWhite - 1.0) * 0.3;
    Rgb out;
    for (int i = 0; i < 3; ++i) {
        // One boost, taken from the luminance, scales all three channels, which keeps their ratios
        // and therefore the hue.
        const double nits = linear[i] * paperWhite * boost;
        out[i] = pq ? pqEncode(nits) : nits / 80.0;
    }
    return out;
}

// Expected SDR value of an scRGB colour: scaled relative to paper white, compressed by a filmic
// curve, then sRGB-encoded. Each channel is treated on its own, so bright colours may shift in
// hue.
Rgb hdrToSdr(const Rgb &scRgb, double paperWhite)
{
    Rgb out;
    for (int i = 0; i < 3; ++i) {
        // With paper white 160, an scRGB channel of 1.0 is 80 nits and gives x = 0.3. The curve
        // turns that into about 0.438, and the sRGB encoding into about 0.693.
        const double x = scRgb[i] * 80.0 / paperWhite * 0.6;
        const double curve =
            std::clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
        out[i] = curve <= 0.0031308 ? 12.92 * curve : 1.055 * std::pow(curve, 1 / 2.4) - 0.055;
    }
    return out;
}

// White, mid-grey, a mid-tone colour and a bright colour: below and above the boost's knee.
const QList<QRgb> kSdrPixels{0xFFFFFF, 0x808080, 0x804020, 0xF0E0C0};

/// An HDR source picture beside the code under test, and reading a half-float image back.
class Gpu
{
public:
    Gpu(VulkanDeviceManager &device, std::mutex &queueMutex)
        : m_scratch(device, &queueMutex)
        , m_device(device.vkDevice())
    {
    }
    ~Gpu()
    {
        // The GPU may still be sampling the picture, so nothing is destroyed before it is idle.
        // The handles stay null when makeHdrPicture was never called, and Vulkan accepts null in
        // these three calls.
        waitIdle();
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(m_device, m_view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(m_device, m_image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(m_device, m_imageMemory, nullptr);
    }

    /// A half-float picture of one colour, ready to be sampled.
    void makeHdrPicture(QSize size, const Rgb &colour)
    {
        // Call this once per object: the handles are plain members, and a second call would
        // overwrite those the destructor has to release. TRANSFER_DST is needed for the clear
        // below, SAMPLED for the shader that reads the picture.
        const VkImageCreateInfo info{.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
                                     .imageType = VK_IMAGE_TYPE_2D,
                                     .format = VK_FORMAT_R16G16B16A16_SFLOAT,
                                     .extent = {uint32_t(size.width()), uint32_t(size.height()), 1},
                                     .mipLevels = 1,
                                     .arrayLayers = 1,
                                     .samples = VK_SAMPLE_COUNT_1_BIT,
                                     .usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT
                                            | VK_IMAGE_USAGE_SAMPLED_BIT};
        fn<PFN_vkCreateImage>("vkCreateImage")(m_device, &info, nullptr, &m_image);
        VkMemoryRequirements needs{};
        fn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(m_device, m_image,
                                                                             &needs);
        m_imageMemory = m_scratch.allocate(needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        fn<PFN_vkBindImageMemory>("vkBindImageMemory")(m_device, m_image, m_imageMemory, 0);
        const VkImageViewCreateInfo view{
            .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
            .image = m_image,
            .viewType = VK_IMAGE_VIEW_TYPE_2D,
            .format = info.format,
            .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
        fn<PFN_vkCreateImageView>("vkCreateImageView")(m_device, &view, nullptr, &m_view);

        // The clear needs the transfer-destination layout, and the final layout has to match the
        // one the test puts into FrameInfo. Starting from UNDEFINED is fine because the old
        // contents are not needed.
        m_scratch.runOnce([&](VkCommandBuffer commands) {
            m_scratch.transition(commands, m_image, VK_IMAGE_LAYOUT_UNDEFINED,
                                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            // The float format stores values above 1.0 unclamped, so a blue of 4.0 reaches the
            // shader as 4.0.
            const VkClearColorValue value{
                {float(colour[0]), float(colour[1]), float(colour[2]), 1.0f}};
            const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            fn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(
                commands, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &all);
            m_scratch.transition(commands, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        });
    }
    VkImage image() const { return m_image; }
    VkImageView view() const { return m_view; }

    /// The first `count` pixels of the top row of a half-float image in transfer-source layout.
    QList<Rgb> readRow(VkImage image, int count)
    {
        // Eight bytes per pixel are four half floats, hence the step of 4 below; alpha is skipped.
        // The caller must make sure the GPU has finished writing the image.
        const QByteArray bytes =
            m_scratch.read(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, QSize(count, 1), 8);
        QList<Rgb> pixels;
        const auto *halves = reinterpret_cast<const qfloat16 *>(bytes.constData());
        for (qsizetype i = 0; i < count; ++i)
            pixels << Rgb{halves[i * 4], halves[i * 4 + 1], halves[i * 4 + 2]};
        return pixels;
    }

    void waitIdle() { fn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(m_device); }

private:
    template <typename F>
    F fn(const char *name) const
    {
        return m_scratch.function<F>(name);
    }

    VulkanScratch m_scratch;
    VkDevice m_device;
    VkImage m_image = VK_NULL_HANDLE;
    VkDeviceMemory m_imageMemory = VK_NULL_HANDLE;
    VkImageView m_view = VK_NULL_HANDLE;
};

// The tolerance is absolute for expected values up to 1 and relative above that. With 2e-3, an
// expected 0.5 may be off by 0.002 and an expected 4.0 by 0.008.
bool near(const QList<Rgb> &actual, const QList<Rgb> &expected, double tolerance)
{
    if (actual.size() != expected.size())
        return false;
    for (int i = 0; i < actual.size(); ++i)
        for (int c = 0; c < 3; ++c)
            if (std::abs(actual[i][c] - expected[i][c])
                > tolerance * std::max(1.0, std::abs(expected[i][c]))) {
                qWarning() << "pixel" << i << "channel" << c << "is" << actual[i][c] << "not"
                           << expected[i][c];
                return false;
            }
    return true;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and the first test depends on that: it
// expects the count of frames mapped to HDR to start at zero.
class HdrOutputTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void followsTheSwapchainAndConvertsSdrPictures();
    void tonesHdrPicturesDownForAnSdrSwapchain();
    void growsTheIntermediateImageOnly();

private:
    /// Shows one frame, true when it reached the screen.
    bool show(const FrameInfo &frame);
    bool rebuild(HdrMode mode);

    QVulkanInstance m_instance;
    std::unique_ptr<QWindow> m_top;
    std::unique_ptr<RenderWindow> m_window;
    VkSurfaceKHR m_surface = VK_NULL_HANDLE;
    VulkanDeviceManager m_device;
    // Vulkan requires access to a queue to be synchronised by the application, so the presenter,
    // the uploader and Gpu are all given this one mutex.
    std::mutex m_queueMutex;
    std::unique_ptr<VulkanSwapchainManager> m_swapchain;
    std::unique_ptr<VulkanHdrManager> m_hdr;
    std::unique_ptr<VulkanPresenter> m_presenter;
};

void HdrOutputTest::initTestCase()
{
    // The validation layer sits below the one that adds the HDR formats and never sees them.
    QVERIFY(VulkanValidation::createInstance(
        m_instance,
        {"VK_KHR_get_physical_device_properties2", "VK_KHR_surface", "VK_EXT_swapchain_colorspace"},
        {"01273"}));
    QVERIFY2(VulkanLayer::find().loaded(), "the test layer is not loaded");
    m_top = std::make_unique<QWindow>();
    m_top->setGeometry(0, 0, 160, 120);
    m_top->show();
    m_window = std::make_unique<RenderWindow>(m_top.get());
    m_window->setGeometry(0, 0, 160, 120);
    QVERIFY(m_window->initialize(&m_instance));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_surface = m_window->createVulkanSurface();
    QVERIFY(m_device.initialize(&m_instance));
    QVERIFY(m_device.createDeviceForSoftwareRendering(m_surface));

    m_hdr = std::make_unique<VulkanHdrManager>();
    m_hdr->setDeviceManager(&m_device);
    // Support is reported only once a surface has been queried, so this check has to come before
    // queryCapabilities.
    QVERIFY(!m_hdr->supportsHdr());
    const VulkanHdrCapabilities offered = m_hdr->queryCapabilities(m_surface);
    QVERIFY(offered.hdr10Supported && offered.scRGBSupported && m_hdr->supportsHdr());
    QCOMPARE(offered.hdr10Format.format, VK_FORMAT_A2B10G10R10_UNORM_PACK32);
    m_swapchain = std::make_unique<VulkanSwapchainManager>();
    m_swapchain->setDeviceManager(&m_device);
    m_presenter = std::make_unique<VulkanPresenter>();
    m_presenter->setDeviceManager(&m_device);
    m_presenter->setSwapchainManager(m_swapchain.get());
    m_presenter->setHdrManager(m_hdr.get());
    m_presenter->setQueue(m_device.vkQueue(), &m_queueMutex);
}

void HdrOutputTest::cleanupTestCase()
{
    // This also runs when initTestCase stopped at a failed check, hence the null tests. The order
    // matters: the swapchain goes before the device, and the device before the surface and its
    // instance.
    if (m_swapchain) {
        m_swapchain->destroy();
        m_swapchain->clearSurfaceReference();
    }
    m_presenter.reset();
    m_swapchain.reset();
    if (m_hdr)
        m_hdr->shutdown();
    m_hdr.reset();
    m_device.shutdown();
    if (m_window)
        m_window->destroyVulkanSurface(m_instance.vkInstance());
    // Checked last so that errors raised during teardown count too. value(0) is an empty string
    // when there are none, and otherwise the failure shows the first message.
    QCOMPARE(VulkanValidation::errors().value(0), QString());
}

// Switches the output mode as a running program would: the first call creates the swapchain, later
// ones recreate it. On failure it returns before the HDR manager and the presenter are given
// anything from the new swapchain.
bool HdrOutputTest::rebuild(HdrMode mode)
{
    m_hdr->setHdrMode(mode);
    if (m_swapchain->hasSwapchain() ? !m_swapchain->recreate(160, 120, mode)
                                    : !m_swapchain->create(m_surface, 160, 120, mode))
        return false;
    m_hdr->clearHdrModeChanged();
    // Passes on whether the swapchain really is HDR, not the mode that was asked for.
    m_hdr->followSwapchain(m_swapchain->swapchain(), m_swapchain->isHdrActive());
    // The presenter is handed the command buffers and fences again after every rebuild, so that it
    // does not go on using those of the previous swapchain.
    m_presenter->setCommandBuffers(m_swapchain->commandBuffers());
    m_presenter->setFences(m_swapchain->fences());
    return true;
}

bool HdrOutputTest::show(const FrameInfo &frame)
{
    return presentFrame(*m_swapchain, *m_presenter, frame);
}

void HdrOutputTest::followsTheSwapchainAndConvertsSdrPictures()
{
    SoftwareFramebufferUploader uploader;
    uploader.setDeviceManager(&m_device);
    uploader.setQueue(m_device.vkQueue(), &m_queueMutex);
    // The constants already have the 0xRRGGBB layout of XRGB8888, so they go up unchanged as a
    // picture 4 pixels wide and 1 high, with a pitch of 16 bytes.
    QList<uint32_t> row;
    for (QRgb pixel : kSdrPixels)
        row << pixel;
    QVERIFY(uploader.upload(row.data(), uint32_t(row.size()), 1, row.size() * 4,
                            RETRO_PIXEL_FORMAT_XRGB8888));
    FrameInfo frame;
    frame.image = uploader.image();
    frame.imageView = uploader.imageView();
    frame.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    frame.size = uploader.imageSize();
    Gpu gpu(m_device, m_queueMutex);
    const VulkanLayer layer = VulkanLayer::find();
    QSignalSpy active(m_hdr.get(), &VulkanHdrManager::hdrActiveChanged);
    m_hdr->setPeakBrightness(600);

    // SDR on SDR: nothing to convert.
    QVERIFY(rebuild(HdrMode::Off));
    QVERIFY(show(frame));
    QCOMPARE(m_presenter->framesMappedToHdr(), 0u);
    QVERIFY(active.isEmpty());

    // A live switch to each HDR output, and back.
    struct Output
    {
        HdrMode mode;
        VkColorSpaceKHR colorSpace;
        bool pq;
    };
    const Output outputs[] = {{HdrMode::ScRGB, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT, false},
                              {HdrMode::HDR10, VK_COLOR_SPACE_HDR10_ST2084_EXT, true}};
    for (const Output &output : outputs) {
        // Both counters keep running across the loop, so each pass compares against its own
        // starting values.
        const uint32_t metadataBefore = layer.hdr().metadataCalls;
        const uint64_t mappedBefore = m_presenter->framesMappedToHdr();
        QVERIFY(rebuild(output.mode));
        QCOMPARE(layer.hdr().swapchainColorSpace, output.colorSpace);
        QVERIFY(m_hdr->isHdrActive());
        QCOMPARE(layer.hdr().metadataCalls, metadataBefore + 1);
        QCOMPARE(layer.hdr().metadata.maxLuminance, 1000.0f);
        QCOMPARE(layer.hdr().metadata.displayPrimaryGreen.y, 0.797f);
        QCOMPARE(layer.hdr().metadata.maxFrameAverageLightLevel, 400.0f);

        QVERIFY(show(frame));
        QCOMPARE(m_presenter->framesMappedToHdr(), mappedBefore + 1);
        // Showing a frame does not mean the GPU has finished it; reading the image back earlier
        // could race with the shader.
        gpu.waitIdle();
        QList<Rgb> expected;
        for (QRgb pixel : kSdrPixels)
            expected << sdrToHdr(pixel, 600, 203, output.pq);
        QVERIFY(
            near(gpu.readRow(m_hdr->toneMappingImage(), int(kSdrPixels.size())), expected, 2e-3));
    }
    // Two switches but one signal: going from scRGB to HDR10 leaves HDR active, so nothing changes
    // for listeners.
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.at(0).at(0).toBool(), true);

    QVERIFY(rebuild(HdrMode::Off));
    QCOMPARE(active.size(), 2);
    QCOMPARE(active.at(1).at(0).toBool(), false);
    // Taken after the switch back, so the comparison below covers just the SDR frame, which must
    // not send HDR metadata.
    const uint32_t metadataCalls = layer.hdr().metadataCalls;
    QVERIFY(show(frame));
    QCOMPARE(layer.hdr().metadataCalls, metadataCalls);
    // The last frame may still be sampling the uploader's image, so the device must be idle before
    // that is destroyed.
    gpu.waitIdle();
    uploader.destroy();
}

void HdrOutputTest::tonesHdrPicturesDownForAnSdrSwapchain()
{
    QVERIFY(rebuild(HdrMode::Off));
    Gpu gpu(m_device, m_queueMutex);
    const Rgb scRgb{1.0, 0.25, 4.0}; // 80, 20 and 320 nits
    gpu.makeHdrPicture(QSize(20, 10), scRgb);
    FrameInfo frame;
    frame.image = gpu.image();
    frame.imageView = gpu.view();
    frame.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    frame.size = QSize(20, 10);
    frame.isHdr = true;
    // Differs from the 203 used elsewhere, so a shader that ignored the setting would fail. The
    // three channels become x = 0.3, 0.075 and 1.2 before the curve.
    m_hdr->setPaperWhite(160);
    const uint64_t before = m_presenter->framesMappedToSdr();
    QVERIFY(show(frame));
    QCOMPARE(m_presenter->framesMappedToSdr(), before + 1);
    gpu.waitIdle();
    const Rgb expected = hdrToSdr(scRgb, 160);
    // The picture is a single colour, so all 20 pixels of the top row must match the same value.
    QVERIFY(near(gpu.readRow(m_hdr->toneMappingImage(), 20), QList<Rgb>(20, expected), 2e-3));
    // The manager is shared between tests, so the value the SDR-to-HDR expectations are based on
    // is put back.
    m_hdr->setPaperWhite(203);
}

void HdrOutputTest::growsTheIntermediateImageOnly()
{
    // A smaller picture uses the top-left part: no rebuild, and no image in flight freed.
    QVERIFY(m_hdr->ensureToneMappingImage(1280, 720));
    QVERIFY(m_hdr->ensureToneMappingImage(640, 480));
    // The exact size holds because no earlier test needs an image larger than 1280x720.
    QCOMPARE(m_hdr->toneMappingImageSize(), QSize(1280, 720));
    QVERIFY(m_hdr->ensureToneMappingImage(1920, 1080));
    QCOMPARE(m_hdr->toneMappingImageSize(), QSize(1920, 1080));
}

QTEST_MAIN(HdrOutputTest)
#include "HdrOutputTest.moc"
