#pragma once

#include "video/RenderingTypes.h"
#include "video/vulkan/FencedSubmission.h"

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QRect>
#include <QSize>

#include <vulkan/vulkan.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace Zarvo {

class VulkanDeviceManager;
class VulkanHdrManager;
class VulkanSwapchainManager;

/// What is to be shown in one frame.
struct FrameInfo
{
    VkImage image = VK_NULL_HANDLE; ///< null: no picture this frame
    VkImageView imageView = VK_NULL_HANDLE;
    /// The layout the image is in when handed over; it is put back in it afterwards.
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
    QSize size{-1, -1}; ///< from the image's top-left corner
    bool isHdr = false;
    /// Owned by another API through shared memory: rows run bottom-up, no layout to restore.
    bool isExternal = false;
    bool useSwapchainExtent = false;
};

/// How one frame is synchronised.
struct FrameSyncInfo
{
    bool preAcquired = false;
    uint32_t acquiredIndex = UINT32_MAX;
    uint32_t frameIndex = UINT32_MAX; ///< the slot whose semaphore the acquire signalled
    std::vector<VkSemaphore> waitSemaphores;
    VkSemaphore signalSemaphore = VK_NULL_HANDLE;
};

/// Blits a frame's image into an acquired swapchain image with bars around it and presents it.
/// All of it runs on the render thread; the display settings are set from the GUI thread at any
/// time, and each frame is drawn with the settings as they were when it began.
class VulkanPresenter : public QObject
{
    Q_OBJECT

public:
    explicit VulkanPresenter(QObject *parent = nullptr);
    ~VulkanPresenter() override;

    void setDeviceManager(VulkanDeviceManager *manager) { m_deviceManager = manager; }
    void setSwapchainManager(VulkanSwapchainManager *manager) { m_swapchainManager = manager; }
    /// Frames whose range differs from the swapchain's are tone-mapped through it; without it
    /// every frame is blitted as it is.
    void setHdrManager(VulkanHdrManager *manager) { m_hdrManager = manager; }
    void setQueue(VkQueue queue, std::mutex *queueMutex);
    void setPresentationQueue(VkQueue queue) { m_presentationQueue = queue; }
    void setCommandBuffers(const std::vector<VkCommandBuffer> &buffers)
    {
        m_commandBuffers = buffers;
    }
    void setFences(const std::vector<VkFence> &fences) { m_fences = fences; }

    /// True only when the image was handed to the presentation engine.
    bool present(const FrameInfo &frame, const FrameSyncInfo &sync);
    /// Presents the acquired image cleared to the letterbox colour.
    bool presentClearFrame(const FrameSyncInfo &sync);
    void advanceFrame();
    void reset();
    /// The frame slot the next acquire uses.
    uint32_t currentFrame() const { return m_currentFrame; }

    ScalingMode scalingMode() const { return settings().scaling; }
    void setScalingMode(ScalingMode mode);
    FilterMode filterMode() const { return settings().filter; }
    void setFilterMode(FilterMode mode);
    QColor letterboxColor() const { return settings().letterbox; }
    void setLetterboxColor(const QColor &color);
    float gameAspectRatio() const { return settings().aspect; }
    void setGameAspectRatio(float ratio);
    /// The device was lost, or kept refusing the frames.
    bool hasDeviceError() const { return m_deviceLost || m_submissions.failed(); }
    /// The queue kept refusing the frames (see FencedSubmission).
    bool submissionsFailed() const { return m_submissions.failed(); }
    /// A new session starts on a new device.
    void clearDeviceError()
    {
        m_deviceLost = false;
        m_submissions.clear();
    }
    uint64_t framesPresented() const { return m_framesPresented; }
    /// Whether the last frame reached the queue: its semaphores were then waited on and
    /// signalled, whatever the present answered.
    bool lastFrameSubmitted() const { return m_lastFrameSubmitted; }
    /// Frames converted from SDR to HDR, and from HDR to SDR, on their way to the screen.
    uint64_t framesMappedToHdr() const { return m_framesMappedToHdr; }
    uint64_t framesMappedToSdr() const { return m_framesMappedToSdr; }

    /// The part of a `dstW` x `dstH` image a `srcW` x `srcH` picture covers (display ratio
    /// `aspect`, 0 or less: its own): fitPicture, unturned.
    static QRect destinationRectFor(int srcW, int srcH, int dstW, int dstH, float aspect,
                                    ScalingMode mode);
    /// destinationRectFor with the swapchain's extent and the settings of the frame being
    /// recorded; for the render thread, while it records.
    QRect calculateDestinationRect(int srcW, int srcH) const;

signals:
    /// Where the picture is drawn in the `target`-sized swapchain image, counted from the top
    /// left; emitted on the render thread when a frame draws it elsewhere than the one before, or
    /// first after a swapchain is made.
    void pictureRectChanged(const QRect &picture, const QSize &target);

private:
    /// The frame sequence of present, and of presentClearFrame when `clearFrame`: a clear frame
    /// shows only the letterbox colour, leaves the core's semaphores alone and is not counted.
    bool presentImage(const FrameInfo &frame, const FrameSyncInfo &sync, bool clearFrame);
    struct DisplaySettings
    {
        ScalingMode scaling = ScalingMode::PreserveAspectRatio;
        FilterMode filter = FilterMode::Linear;
        QColor letterbox = Qt::black;
        float aspect = 0;
    };

    DisplaySettings settings() const;
    bool submitAndPresent(VkCommandBuffer commands, uint32_t imageIndex, uint32_t slot,
                          const FrameSyncInfo &sync, bool clearFrame, bool traced);
    /// The picture into `target`: tone-mapped when its range differs from the swapchain's and
    /// the conversion can run, else blitted as it is.
    void recordPicture(VkCommandBuffer commands, const FrameInfo &frame, VkImage target);
    void recordBlit(VkCommandBuffer commands, const FrameInfo &frame, VkImage target,
                    const VkExtent2D &extent);
    /// One line, and pictureRectChanged, whenever the picture's place changes.
    void logGeometryIfChanged(const QSize &source, const QRect &dest, const QSize &extent);
    /// Converts the picture with a compute shader and blits the result; false, with nothing
    /// recorded, when tone mapping cannot run.
    bool recordToneMappedBlit(VkCommandBuffer commands, const FrameInfo &frame, VkImage target,
                              const VkExtent2D &extent);
    bool waitForFramesInFlight();
    void notePresented();
    template <typename F>
    F deviceFunction(const char *name) const;

    // Counts are written on the render thread and may be read from any other.
    std::atomic<uint64_t> m_framesPresented{0};
    QElapsedTimer m_frameClock;
    qint64 m_lastReportMs = 0;
    uint64_t m_framesAtLastReport = 0;
    VulkanDeviceManager *m_deviceManager = nullptr;       // not owned
    VulkanSwapchainManager *m_swapchainManager = nullptr; // not owned
    VulkanHdrManager *m_hdrManager = nullptr;             // not owned
    std::atomic<uint64_t> m_framesMappedToHdr{0};
    std::atomic<uint64_t> m_framesMappedToSdr{0};
    bool m_toneMappingFallbackLogged = false;
    VkQueue m_queue = VK_NULL_HANDLE;
    VkQueue m_presentationQueue = VK_NULL_HANDLE;
    std::mutex *m_queueMutex = nullptr; // the renderer's
    std::vector<VkCommandBuffer> m_commandBuffers;
    std::vector<VkFence> m_fences;
    uint32_t m_currentFrame = 0;
    uint32_t m_currentSwapchainIndex = 0;
    mutable std::mutex m_settingsMutex; // guards m_settings
    DisplaySettings m_settings;
    DisplaySettings m_frame; // render thread: those of the frame being recorded
    // render thread: the picture's place as last said
    QSize m_loggedSourceSize;
    QRect m_loggedDestRect;
    QSize m_loggedExtent;
    std::atomic<bool> m_deviceLost{false}; // read by the GUI thread's frame loop
    FencedSubmission m_submissions;
    bool m_lastFrameSubmitted = false;
    int m_tracedFrames = 0; // the per-frame debug lines are written for the first frames only
};

} // namespace Zarvo
