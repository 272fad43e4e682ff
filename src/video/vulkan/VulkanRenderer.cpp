/*
 * Runs a video session from device to screen by joining the device manager, the core's Vulkan
 * interface, the uploader, the presenter and the render thread. The order is initialize, a device,
 * a swapchain, then beginFrame and present for each frame, and shutdown at the end. A frame waits
 * here as the core's image, an external image or an uploaded one; present picks one and queues it
 * for the render thread. Sync indices hold the core back: present marks one in flight, the
 * thread's completion callback frees it, and beginFrame waits for it. One mutex guards the queue
 * they share.
 */
#include "video/vulkan/VulkanRenderer.h"

#include "support/LogCategories.h"
#include "video/vulkan/LibretroVulkanInterface.h"
#include "video/vulkan/RendererThread.h"
#include "video/vulkan/SoftwareFramebufferUploader.h"
#include "video/vulkan/VulkanDeviceManager.h"
#include "video/vulkan/VulkanHdrManager.h"
#include "video/vulkan/VulkanPresenter.h"
#include "video/vulkan/VulkanSwapchainManager.h"

#include <QDebug>
#include <QVulkanInstance>

#include <utility>

namespace Zarvo {

VulkanRenderer::VulkanRenderer(QObject *parent)
    : QObject(parent)
    , m_deviceManager(std::make_unique<VulkanDeviceManager>(this))
    , m_libretroInterface(std::make_unique<LibretroVulkanInterface>(this))
    , m_swapchainManager(std::make_unique<VulkanSwapchainManager>(this))
    , m_hdrManager(std::make_unique<VulkanHdrManager>(this))
    , m_softwareUploader(std::make_unique<SoftwareFramebufferUploader>(this))
    , m_presenter(std::make_unique<VulkanPresenter>(this))
    , m_rendererThread(std::make_unique<RendererThread>(this))
{
    connect(m_rendererThread.get(), &RendererThread::error, this,
            &VulkanRenderer::onRenderThreadError);
    // With this object as context, a signal from the render thread is handled on this object's
    // thread; handled on the render thread, the synchronous commands of recreateSwapchain would
    // wait for themselves. The swapchain may be gone by the time the request arrives, hence the
    // test.
    connect(m_rendererThread.get(), &RendererThread::swapchainNeedsRecreation, this, [this] {
        if (!hasSwapchain())
            return;
        const QSize target = presentationTargetSize();
        recreateSwapchain(uint32_t(target.width()), uint32_t(target.height()));
    });
    // The manager follows every swapchain, including those rebuilt on the render thread; its
    // signal then arrives queued, after the flag has changed.
    connect(m_hdrManager.get(), &VulkanHdrManager::hdrActiveChanged, this,
            &VulkanRenderer::hdrActiveChanged);
    LibretroVulkanInterface *interface = m_libretroInterface.get();
    // The callback holds a plain pointer to the interface. That works because the destructor
    // deletes the thread before the interface; keep that order.
    m_rendererThread->setFrameCompletionCallback(
        [interface](uint32_t index) { interface->markSyncIndexAvailable(index); });
    // Vulkan wants access to a queue serialised by its users, so everything that submits must lock
    // this same mutex. The uploader and the presenter get it in wireComponents, together with the
    // queue.
    m_rendererThread->setQueueMutex(&m_queueMutex);
    m_libretroInterface->setSharedQueueMutex(&m_queueMutex);
    m_swapchainManager->setQueueMutex(&m_queueMutex);
}

VulkanRenderer::~VulkanRenderer()
{
    // Has to run while all the parts still exist, since it calls into each of them.
    shutdown();
    // In reverse order of creation; the thread stops and waits first.
    m_rendererThread.reset();
    m_presenter.reset();
    m_softwareUploader.reset();
    m_hdrManager.reset();
    m_swapchainManager.reset();
    m_libretroInterface.reset();
    m_deviceManager.reset();
}

// Needs a valid instance and makes no device. It links the parts that need only the device
// manager; what depends on a queue waits for wireComponents. After a failure m_initialized stays
// false, so createDevice refuses to run.
bool VulkanRenderer::initialize(QVulkanInstance *instance)
{
    if (!instance || !instance->isValid()) {
        emit errorOccurred(QStringLiteral("Invalid Vulkan instance"));
        return false;
    }
    m_qtInstance = instance;
    qCDebug(zarvoVulkan) << "VulkanRenderer::initialize";
    if (!m_deviceManager->initialize(instance)) {
        emit errorOccurred(QStringLiteral("Failed to initialize device manager"));
        return false;
    }
    m_swapchainManager->setDeviceManager(m_deviceManager.get());
    m_softwareUploader->setDeviceManager(m_deviceManager.get());
    m_presenter->setDeviceManager(m_deviceManager.get());
    m_presenter->setSwapchainManager(m_swapchainManager.get());
    m_hdrManager->setDeviceManager(m_deviceManager.get());
    m_presenter->setHdrManager(m_hdrManager.get());
    m_initialized = true;
    emit initializedChanged();
    qCDebug(zarvoVulkan) << "VulkanRenderer initialized successfully";
    return true;
}

bool VulkanRenderer::setNegotiationInterface(
    const retro_hw_render_context_negotiation_interface_vulkan *interface)
{
    return m_deviceManager->setNegotiationInterface(interface);
}

const retro_hw_render_context_negotiation_interface_vulkan *
VulkanRenderer::negotiationInterface() const
{
    return m_deviceManager->negotiationInterface();
}

void VulkanRenderer::forgetNegotiationInterface()
{
    m_deviceManager->forgetNegotiationInterface();
}

const VkApplicationInfo *VulkanRenderer::getCoreApplicationInfo() const
{
    return m_deviceManager->getCoreApplicationInfo();
}

void VulkanRenderer::setNegotiationWantsSurface(bool wants)
{
    m_deviceManager->setNegotiationWantsSurface(wants);
}

// For cores that render with Vulkan themselves. The hardware interface is filled from the new
// device before the render thread is started on it.
bool VulkanRenderer::createDevice(VkSurfaceKHR surface)
{
    if (!m_initialized) {
        qCWarning(zarvoVulkan) << "VulkanRenderer::createDevice called before initialize";
        return false;
    }
    m_surface = surface;
    qCDebug(zarvoVulkan) << "VulkanRenderer::createDevice called with surface:"
                         << static_cast<void *>(surface);
    if (!m_deviceManager->createDevice(surface)) {
        emit errorOccurred(QStringLiteral("Failed to create Vulkan device"));
        return false;
    }
    setupHwRenderInterface();
    wireComponents();
    qCDebug(zarvoVulkan) << "Vulkan device created successfully";
    return true;
}

// Does the same wiring as createDevice but sets up no hardware render interface, as a software
// core hands over pixels and needs no device of its own.
bool VulkanRenderer::createDeviceForSoftwareRendering(VkSurfaceKHR surface)
{
    qCDebug(zarvoVulkan) << "VulkanRenderer::createDeviceForSoftwareRendering";
    m_surface = surface;
    if (!m_deviceManager->createDeviceForSoftwareRendering(surface)) {
        emit errorOccurred(QStringLiteral("Failed to create device for software rendering"));
        return false;
    }
    wireComponents();
    return true;
}

// Moves the renderer to a device made elsewhere. The render thread stops first because it uses
// everything destroyed after it, and those objects go while the manager still holds the device
// they were made on. The swapchain does not survive, so createSwapchain has to be called again
// afterwards.
bool VulkanRenderer::adoptExternalDevice(VkPhysicalDevice physicalDevice, VkDevice device,
                                         VkQueue queue, uint32_t family)
{
    qCDebug(zarvoVulkan) << "VulkanRenderer::adoptExternalDevice called";
    stopRenderThread();
    m_softwareUploader->destroy();
    m_swapchainManager->destroy();
    m_hdrManager->followSwapchain(VK_NULL_HANDLE, false);
    m_hdrManager->shutdown();
    // On a refusal the old state is not brought back: the render thread is stopped and the
    // swapchain is gone.
    if (!m_deviceManager->adoptExternalDevice(physicalDevice, device, queue, family))
        return false;
    wireComponents();
    return true;
}

void VulkanRenderer::setupHwRenderInterface()
{
    if (!m_deviceManager->vkDevice()) {
        qCWarning(zarvoVulkan) << "VulkanRenderer::setupHwRenderInterface - no device";
        return;
    }
    // The core is given coreFacingGetInstanceProcAddr, not the loader function that
    // vkGetInstanceProcAddr returns to other callers.
    if (m_libretroInterface->setup(m_deviceManager->vkInstance(),
                                   m_deviceManager->vkPhysicalDevice(), m_deviceManager->vkDevice(),
                                   m_deviceManager->vkQueue(), m_deviceManager->queueFamilyIndex(),
                                   m_deviceManager->coreFacingGetInstanceProcAddr(),
                                   m_deviceManager->vkGetDeviceProcAddr()))
        qCDebug(zarvoVulkan) << "Hardware render interface set up successfully";
    else
        qCWarning(zarvoVulkan) << "Failed to set up hardware render interface";
}

// Has to run again for each new device, because the queues handed out here belong to it. All the
// pointers are set before the thread starts, so that it never runs with half of them.
void VulkanRenderer::wireComponents()
{
    m_softwareUploader->setQueue(m_deviceManager->vkQueue(), &m_queueMutex);
    m_presenter->setQueue(m_deviceManager->vkQueue(), &m_queueMutex);
    m_presenter->setPresentationQueue(m_deviceManager->presentationQueue());
    m_rendererThread->setDeviceManager(m_deviceManager.get());
    m_rendererThread->setSwapchainManager(m_swapchainManager.get());
    m_rendererThread->setHdrManager(hdrManager());
    m_rendererThread->setSoftwareUploader(m_softwareUploader.get());
    m_rendererThread->setPresenter(m_presenter.get());
    m_rendererThread->startThread();
    // Synchronous, so that the thread has dealt with Initialize before a swapchain or a frame is
    // asked of it.
    if (!m_rendererThread->submitCommandSync(RenderCommandData{.type = RenderCommand::Initialize}))
        qCWarning(zarvoVulkan) << "Failed to initialize render thread";
}

// The provider's size counts only when both sides are positive. If it answers 1920x0 while the
// swapchain is 1280x720, the result is 1280x720, so a window without area does not lead to a
// request for an empty swapchain.
QSize VulkanRenderer::presentationTargetSize() const
{
    if (m_presentationSizeProvider) {
        const QSize size = m_presentationSizeProvider();
        if (size.width() > 0 && size.height() > 0)
            return size;
    }
    const VkExtent2D extent = m_swapchainManager->extent();
    return QSize(int(extent.width), int(extent.height));
}

// With the render thread running, the swapchain is built there by command; otherwise the same work
// is done here, on the calling thread. The capabilities are queried in both cases, before the HDR
// mode is used.
bool VulkanRenderer::createSwapchain(VkSurfaceKHR surface, uint32_t width, uint32_t height)
{
    // What the surface offers decides what the player may choose.
    m_hdrManager->queryCapabilities(surface);
    emit hdrCapabilitiesChanged();
    // The creation below takes the mode as it is now, so an earlier change needs no rebuild of its
    // own.
    m_hdrManager->clearHdrModeChanged();
    if (m_rendererThread->isRunning()) {
        // The render thread may be presenting: it builds the swapchain itself, between frames.
        const bool created = m_rendererThread->submitCommandSync(RenderCommandData{
            .type = RenderCommand::CreateSwapchain,
            .surface = surface,
            .width = width,
            .height = height,
        });
        if (!created)
            return false;
    } else {
        if (m_swapchainManager->hasSwapchain())
            m_swapchainManager->destroy();
        if (!m_swapchainManager->create(surface, width, height, m_hdrManager->hdrMode())) {
            // The old swapchain is already destroyed here; the HDR manager must not go on
            // following it.
            m_hdrManager->followSwapchain(VK_NULL_HANDLE, false);
            return false;
        }
        m_hdrManager->followSwapchain(m_swapchainManager->swapchain(),
                                      m_swapchainManager->isHdrActive());
        // The presenter keeps copies of these lists, and the old handles went with the old
        // swapchain. It needs the new ones before it records again.
        m_presenter->setCommandBuffers(m_swapchainManager->commandBuffers());
        m_presenter->setFences(m_swapchainManager->fences());
        m_presenter->reset();
    }
    return true;
}

// Replaces an existing swapchain on the same surface. Unlike createSwapchain it neither queries
// the capabilities nor clears the mark of a changed HDR mode; applyPendingHdrModeChange clears
// that itself. It waits on the render thread, so it must not be called from it.
bool VulkanRenderer::recreateSwapchain(uint32_t width, uint32_t height)
{
    qCDebug(zarvoVulkan) << "VulkanRenderer::recreateSwapchain" << width << "x" << height;
    if (!m_swapchainManager->hasSwapchain()) {
        qCWarning(zarvoVulkan) << "Cannot recreate swapchain - no swapchain exists";
        return false;
    }
    const VkSurfaceKHR surface = m_swapchainManager->surface();
    // Creation replaces the old swapchain itself, so HDR never seems to drop out in between.
    m_rendererThread->submitCommandSync(RenderCommandData{.type = RenderCommand::WaitIdle});
    const bool created = m_rendererThread->submitCommandSync(RenderCommandData{
        .type = RenderCommand::CreateSwapchain,
        .surface = surface,
        .width = width,
        .height = height,
    });
    if (!created) {
        qCWarning(zarvoVulkan) << "Failed to recreate swapchain on render thread";
        return false;
    }
    qCDebug(zarvoVulkan) << "Swapchain recreated successfully";
    return true;
}

void VulkanRenderer::destroySwapchain()
{
    // Frames still queued would present into the swapchain that goes now.
    if (m_rendererThread->isRunning())
        m_rendererThread->submitCommandSync(
            RenderCommandData{.type = RenderCommand::DestroySwapchain});
    else
        m_swapchainManager->destroy();
    // HDR output exists only with a swapchain, so the HDR manager is told on both paths that there
    // is none.
    m_hdrManager->followSwapchain(VK_NULL_HANDLE, false);
}

bool VulkanRenderer::hasSwapchain() const
{
    return m_swapchainManager->hasSwapchain();
}

void VulkanRenderer::clearSurfaceReference()
{
    m_swapchainManager->clearSurfaceReference();
}

VkColorSpaceKHR VulkanRenderer::swapchainColorSpace() const
{
    return m_swapchainManager->colorSpace();
}

bool VulkanRenderer::supportsHdr() const
{
    return m_hdrManager->supportsHdr();
}

HdrMode VulkanRenderer::hdrMode() const
{
    return m_hdrManager->hdrMode();
}

// The result of the rebuild is not passed on. If it fails, the mode stays marked as changed and
// the next beginFrame tries again.
void VulkanRenderer::setHdrMode(HdrMode mode)
{
    m_hdrManager->setHdrMode(mode);
    // Software frames never begin a frame: the swapchain follows the choice at once.
    applyPendingHdrModeChange();
}

bool VulkanRenderer::isHdrActive() const
{
    return m_hdrManager->isHdrActive();
}

float VulkanRenderer::peakBrightness() const
{
    return m_hdrManager->peakBrightness();
}

void VulkanRenderer::setPeakBrightness(float nits)
{
    m_hdrManager->setPeakBrightness(nits);
}

float VulkanRenderer::paperWhite() const
{
    return m_hdrManager->paperWhite();
}

void VulkanRenderer::setPaperWhite(float nits)
{
    m_hdrManager->setPaperWhite(nits);
}

const HdrMetadata &VulkanRenderer::hdrMetadata() const
{
    return m_hdrManager->hdrMetadata();
}

void VulkanRenderer::setHdrMetadata(const HdrMetadata &metadata)
{
    m_hdrManager->setHdrMetadata(metadata);
}

// A null surface means the one the current swapchain was made for.
VulkanHdrCapabilities VulkanRenderer::queryHdrCapabilities(VkSurfaceKHR surface)
{
    return m_hdrManager->queryCapabilities(surface ? surface : m_swapchainManager->surface());
}

// First the render thread runs out of commands, then the device finishes what was submitted. The
// other way round, a frame still queued could reach the device after the wait.
void VulkanRenderer::drainPresents()
{
    if (m_rendererThread->isRunning())
        m_rendererThread->waitForIdle();
    waitForDeviceIdle();
}

void VulkanRenderer::waitForDeviceIdle()
{
    const VkDevice device = m_deviceManager->vkDevice();
    if (!device)
        return;
    const auto idle = m_deviceManager->deviceFunction<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle");
    // vkDeviceWaitIdle counts as a use of the device's queues, so no other thread may submit
    // meanwhile. The mutex is not recursive: a caller that already holds it would deadlock here.
    const std::lock_guard lock(m_queueMutex);
    if (idle)
        idle(device);
}

// Can be called whether or not the thread runs, and again after it has stopped.
void VulkanRenderer::stopRenderThread()
{
    if (!m_rendererThread->isRunning()) {
        // A thread that stopped on a lost device leaves the frames posted after it.
        m_rendererThread->discardCommands();
        return;
    }
    qCDebug(zarvoVulkan) << "Stopping render thread...";
    // The thread handles Shutdown itself, in the order of its commands, before it is asked to
    // leave its loop; the last call returns once it has ended.
    m_rendererThread->submitCommandSync(RenderCommandData{.type = RenderCommand::Shutdown});
    m_rendererThread->requestStop();
    m_rendererThread->waitUntilStopped();
    qCDebug(zarvoVulkan) << "Render thread stopped";
}

// Takes the session down from its users to the device: the render thread, what it draws with, the
// core's context, and the device last. A second call takes the early way out.
void VulkanRenderer::shutdown()
{
    if (!m_initialized) {
        // setNegotiationInterface also works before initialize, so a pointer into the core may be
        // held even though nothing else was set up.
        m_deviceManager->forgetNegotiationInterface();
        return;
    }
    // Everything below changes objects the render thread uses, so nothing may come before this.
    stopRenderThread();
    m_presenter->reset();
    m_softwareUploader->destroy();
    m_swapchainManager->destroy();
    m_hdrManager->followSwapchain(VK_NULL_HANDLE, false);
    // The tone-mapping objects may still be read by the last submitted frame.
    waitForDeviceIdle();
    m_hdrManager->shutdown();
    // Without a surface nothing is known of the display's HDR.
    emit hdrCapabilitiesChanged();
    // The core frees its own Vulkan objects in this call, so the interface and the device must
    // both still be valid; they go in the two lines after it.
    notifyContextDestroy();
    m_libretroInterface->invalidate();
    m_deviceManager->shutdown();
    m_surface = VK_NULL_HANDLE;
    m_hasExternalImage = false;
    m_externalImage = VK_NULL_HANDLE;
    m_externalImageView = VK_NULL_HANDLE;
    m_renderThreadError = false;
    // The next session starts with a clean record: no stall seen, no device lost.
    m_emptyPresents = 0;
    m_stallReported = false;
    m_shownAFrame = false;
    m_repeatAsked = false;
    // The presenter outlives the session. An error left in it would make hasDeviceError report the
    // next device as lost.
    m_presenter->clearDeviceError();
    m_initialized = false;
    emit initializedChanged();
}

const retro_hw_render_interface *VulkanRenderer::getHwRenderInterface() const
{
    return m_libretroInterface->getHwRenderInterface();
}

void VulkanRenderer::setHwRenderCallback(const retro_hw_render_callback &callback)
{
    m_libretroInterface->setHwRenderCallback(callback);
    qCDebug(zarvoVulkan) << "Hardware render callback set, context type:"
                         << int(callback.context_type);
}

const retro_hw_render_callback &VulkanRenderer::hwRenderCallback() const
{
    return m_libretroInterface->hwRenderCallback();
}

// The flag pairs this with notifyContextDestroy, which tells the core to drop its context only
// when it was told before that the context is ready.
void VulkanRenderer::notifyContextReady()
{
    qCDebug(zarvoVulkan) << "VulkanRenderer::notifyContextReady called";
    m_libretroInterface->notifyContextReady();
    m_contextReady = true;
}

void VulkanRenderer::notifyContextDestroy()
{
    if (m_contextReady) {
        // Lowered before the call, so that a call coming back from the core does not announce the
        // end twice.
        m_contextReady = false;
        m_libretroInterface->notifyContextDestroy();
    }
    // The core made the device and frees it, also when its context never came up.
    const auto *negotiation = m_deviceManager->negotiationInterface();
    // The core destroys only what it holds for a device it negotiated. The interface may have been
    // forgotten by now, and its destroy_device is optional, so both are tested.
    if (m_deviceManager->deviceNegotiated() && negotiation && negotiation->destroy_device)
        negotiation->destroy_device();
}

// The message is stored before the flag is raised, so whoever sees the flag finds the text. From
// then on beginFrame and present refuse every frame until shutdown lowers the flag.
void VulkanRenderer::onRenderThreadError(const QString &message)
{
    {
        const std::lock_guard lock(m_errorMutex);
        m_lastRenderThreadError = message;
    }
    m_renderThreadError = true;
    emit errorOccurred(QStringLiteral("Render thread: ") + message);
}

// Joins three independent sources: an error reported by the render thread, a lost device or
// refused frames in the presenter, and a failed uploader.
bool VulkanRenderer::hasDeviceError() const
{
    return m_renderThreadError || m_presenter->hasDeviceError() || m_softwareUploader->hasFailed();
}

// The render thread's own message goes first, as it is the more exact. An empty answer does not
// prove that all is well: a lost device noted only by the presenter makes hasDeviceError true but
// has no text here.
QString VulkanRenderer::lastRenderError() const
{
    {
        const std::lock_guard lock(m_errorMutex);
        // The text is returned as a copy made under the lock, since the slot may replace it later.
        if (!m_lastRenderThreadError.isEmpty())
            return m_lastRenderThreadError;
    }
    if (m_softwareUploader->hasFailed() || m_presenter->submissionsFailed())
        return tr("The graphics driver keeps refusing the game's frames. The game has been "
                  "stopped.");
    return QString();
}

// True also when there was nothing to do. beginFrame returns this answer as its own, so a failed
// rebuild keeps the frame from starting.
bool VulkanRenderer::applyPendingHdrModeChange()
{
    // The HDR output is chosen with the swapchain: a new mode means a new swapchain. Without one
    // the change waits for the next creation, which takes the mode as it then is.
    if (!m_hdrManager->hdrModeChanged() || !m_swapchainManager->hasSwapchain())
        return true;
    const QSize target = presentationTargetSize();
    qCInfo(zarvoVulkan) << "VulkanRenderer: HDR mode changed to" << int(m_hdrManager->hdrMode())
                        << "- recreating swapchain at" << target;
    if (!recreateSwapchain(uint32_t(target.width()), uint32_t(target.height()))) {
        qCWarning(zarvoVulkan) << "Failed to recreate swapchain for HDR mode change";
        return false;
    }
    // Cleared only after success; a failed rebuild leaves the change pending for the next attempt.
    m_hdrManager->clearHdrModeChanged();
    qCInfo(zarvoVulkan) << "VulkanRenderer: HDR is now"
                        << (m_hdrManager->isHdrActive() ? "ACTIVE" : "inactive (SDR output)");
    return true;
}

// To be called before the core renders a frame; false means that it should not render one now. The
// waits for a free sync index are what keeps the core from running ahead of the screen, and an HDR
// change is applied after them, before the core draws.
bool VulkanRenderer::beginFrame()
{
    if (!m_swapchainManager->hasSwapchain())
        return false;
    if (m_renderThreadError) {
        qCWarning(zarvoVulkan) << "Skipping beginFrame due to render thread error:"
                               << lastRenderError();
        return false;
    }
    // The core is about to reuse the resources of its next index, whose last frame may still
    // be queued: it must wait for that one, whichever of the three it is.
    const uint32_t next = m_libretroInterface->currentSyncIndex();
    if (!m_libretroInterface->isSyncIndexAvailable(next)) {
        qCDebug(zarvoVulkan) << "Throttling: sync index" << next
                             << "in flight, waiting for it to complete...";
        m_libretroInterface->waitForSyncIndex(next);
    }
    // UINT32_MAX stands for no free index. Any other answer lets the frame begin without a further
    // wait.
    if (m_libretroInterface->peekNextAvailableSyncIndex() != UINT32_MAX)
        return applyPendingHdrModeChange();
    qCDebug(zarvoVulkan)
        << "Throttling: Both sync indices in flight, waiting for one to complete...";
    // This wait has a time limit. When it runs out the frame is given up, so a stuck render thread
    // cannot hold the caller for good.
    const uint32_t index = m_libretroInterface->waitForAvailableSyncIndex();
    if (index == UINT32_MAX) {
        qCWarning(zarvoVulkan) << "Timeout waiting for available sync index";
        return false;
    }
    qCDebug(zarvoVulkan) << "Sync index" << index << "became available, resuming";
    return applyPendingHdrModeChange();
}

// Empties all three places a frame can wait in. The sync index moves on only when the core had
// handed over an image, and as that index was never marked in flight, nothing has to free it
// later.
void VulkanRenderer::dropWaitingFrames()
{
    if (m_libretroInterface->hasCurrentImage()) {
        m_libretroInterface->discardCurrentImage();
        m_libretroInterface->advanceSyncIndex();
    }
    m_softwareUploader->clearFrame();
    m_hasExternalImage = false;
}

void VulkanRenderer::discardFrame()
{
    dropWaitingFrames();
}

// False means that presenting is impossible now: no swapchain, or a failed render thread. True
// does not promise a picture, as it is also the answer when a frame is dropped or none is waiting.
bool VulkanRenderer::present()
{
    if (!m_swapchainManager->hasSwapchain()) {
        qCWarning(zarvoVulkan) << "VulkanRenderer::present - no swapchain";
        return false;
    }
    if (m_renderThreadError) {
        qCWarning(zarvoVulkan) << "Skipping present due to render thread error";
        return false;
    }
    // The new frame is dropped and those already queued are kept: with MAX_PENDING_FRAMES commands
    // waiting the frame goes, with one fewer it is queued. Dropping is no error, hence true.
    const size_t backlog = m_rendererThread->pendingCommandCount();
    if (backlog >= MAX_PENDING_FRAMES) {
        qCWarning(zarvoVulkan) << "Dropping frame - render thread backlog:" << backlog;
        dropWaitingFrames();
        return true;
    }

    // The sources are tried in a fixed order: the core's image, then an external one, then an
    // uploaded frame. Only one of them is shown.
    RenderCommandData command{.type = RenderCommand::Present};
    FrameInfo &frame = command.frameInfo;
    retro_vulkan_image image{};
    if (m_libretroInterface->consumeCurrentImage(image, command.syncInfo.waitSemaphores,
                                                 command.syncInfo.signalSemaphore)) {
        frame.image = image.create_info.image;
        frame.imageView = image.image_view;
        frame.layout = image.image_layout;
        frame.size = m_libretroInterface->currentImageSize();
        frame.useSwapchainExtent = useExtent;
        // The core's own commands go first, once; the blit then follows them in queue order.
        if (m_libretroInterface->submitPendingCommandBuffers(command.syncInfo.waitSemaphores))
            command.syncInfo.waitSemaphores.clear();
    } else if (m_hasExternalImage) {
        // isExternal makes the presenter turn the rows over and leave the image's layout alone
        // afterwards.
        frame.image = m_externalImage;
        frame.imageView = m_externalImageView;
        frame.layout = m_externalImageLayout;
        frame.size = m_externalImageSize;
        frame.isExternal = true;
    } else if (m_softwareUploader->hasFrame()) {
        frame.image = m_softwareUploader->image();
        frame.imageView = m_softwareUploader->imageView();
        // This is the layout the tone-mapping shader reads from, so on that path an uploaded frame
        // needs no change back.
        frame.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        frame.size = m_softwareUploader->imageSize();
    } else {
        // Nothing is queued and no sync index is used up; the empty call only counts towards a
        // stall.
        reportStallIfDue();
        return true;
    }

    m_emptyPresents = 0;
    m_shownAFrame = true;
    m_repeatAsked = false;
    command.syncIndex = m_libretroInterface->currentSyncIndex();
    // Must come before submitCommand. The render thread could otherwise finish the frame and free
    // the index first; marking it afterwards would leave it in flight with nobody to free it, and
    // beginFrame would wait for it.
    m_libretroInterface->markSyncIndexInFlight(command.syncIndex);
    // The command is moved away here, and the frame reference points into it, so neither may be
    // read below.
    m_rendererThread->submitCommand(std::move(command));
    m_libretroInterface->advanceSyncIndex();
    // All the sources are emptied, not just the one shown. If a core image and an uploaded frame
    // were both waiting, the core's was queued and the uploaded one is dropped.
    m_libretroInterface->clearCurrentImage();
    m_softwareUploader->clearFrame();
    m_hasExternalImage = false;
    return true;
}

// Counts presents that found no frame and reports once when STALL_PRESENTS of them have come in a
// row. A present with a frame sets the count back to zero, and so does a repeat asked for after a
// first frame was shown.
void VulkanRenderer::reportStallIfDue()
{
    // A core that shows a frame and then repeats it has nothing new to send; that is no stall.
    if (std::exchange(m_repeatAsked, false) && m_shownAFrame) {
        m_emptyPresents = 0;
        return;
    }
    // The earlier presents return here and the one that reaches the limit goes on. After a report
    // the first test ends the matter before the count moves, and m_stallReported stays set until
    // shutdown.
    if (m_stallReported || ++m_emptyPresents < STALL_PRESENTS)
        return;
    m_stallReported = true;
    // Tells a core that stopped sending from one that never sent anything; the player gets a
    // different text for each.
    const int sent = m_libretroInterface->setImageCount();
    const QString detail =
        sent > 0 ? tr("The core sent %1 frames and then stopped.").arg(sent)
                 : tr("The core is running but has not sent a single frame. Its own renderer "
                      "never handed one over, so there is nothing to show.");
    qCWarning(zarvoVulkan) << "VulkanRenderer: nothing to present after" << m_emptyPresents
                           << "frames -- set_image calls:" << sent
                           << "software frame:" << m_softwareUploader->hasFrame()
                           << "external image:" << m_hasExternalImage;
    emit presentationStalled(detail);
}

// Tests the same three sources as present, so true means that present would find something to
// show.
bool VulkanRenderer::hasPendingFrame() const
{
    return m_libretroInterface->hasCurrentImage() || m_softwareUploader->hasFrame()
        || m_hasExternalImage;
}

// The other two sources are emptied first, since present prefers both to an uploaded frame and
// would show an old picture instead of this one.
bool VulkanRenderer::uploadSoftwareFrame(const void *data, unsigned width, unsigned height,
                                         size_t pitch, retro_pixel_format format)
{
    m_hasExternalImage = false;
    m_libretroInterface->clearCurrentImage();
    // A new size replaces the upload image, which a present still queued, or the one the
    // render thread is recording right now, would blit from: the thread must be done with all.
    const QSize size{int(width), int(height)};
    // Only a change of size waits. Going from 320x240 to 640x480 lets the thread finish first,
    // while a further 320x240 frame, or the very first upload, goes on at once.
    if (m_softwareUploader->image() && m_softwareUploader->imageSize() != size
        && m_rendererThread->isRunning())
        m_rendererThread->waitForIdle();
    return m_softwareUploader->upload(data, width, height, pitch, format);
}

bool VulkanRenderer::hasSoftwareFrame() const
{
    return m_softwareUploader->hasFrame();
}

// Follows the order present uses, so this is the size of the frame that would be shown next. With
// none waiting the QSize is invalid, -1 by -1.
QSize VulkanRenderer::currentFrameSize() const
{
    if (m_libretroInterface->hasCurrentImage())
        return m_libretroInterface->currentImageSize();
    if (m_hasExternalImage)
        return m_externalImageSize;
    if (m_softwareUploader->hasFrame())
        return m_softwareUploader->imageSize();
    return QSize();
}

void VulkanRenderer::setCurrentImageSize(const QSize &size)
{
    m_libretroInterface->setCurrentImageSize(size);
}

// Unlike currentFrameSize this leaves uploaded frames out and puts the external image first.
QSize VulkanRenderer::currentImageSize() const
{
    return m_hasExternalImage ? m_externalImageSize : m_libretroInterface->currentImageSize();
}

// Only the handles are kept, so the image and its view must stay alive until the frame has been
// presented. A null image withdraws the external one. The setting holds for one present, which
// clears it, so it has to be made again for each frame.
void VulkanRenderer::setExternalImage(VkImage image, VkImageView view, const QSize &size,
                                      VkImageLayout layout)
{
    // Once a frame: the line is for the first frames only.
    if (m_externalImageTraces < kTracedFrames) {
        ++m_externalImageTraces;
        qCDebug(zarvoVulkan) << "VulkanRenderer::setExternalImage -" << size
                             << "layout:" << int(layout);
    }
    m_externalImage = image;
    m_externalImageView = view;
    m_externalImageSize = size;
    m_externalImageLayout = layout;
    m_hasExternalImage = image != VK_NULL_HANDLE;
    // A real image replaces a waiting software frame; withdrawing one leaves that frame in place.
    if (m_hasExternalImage)
        m_softwareUploader->clearFrame();
}

VkImage VulkanRenderer::softwareFrameImage() const
{
    return m_softwareUploader->image();
}

VkImageView VulkanRenderer::softwareFrameImageView() const
{
    return m_softwareUploader->imageView();
}

QSize VulkanRenderer::softwareFrameSize() const
{
    return m_softwareUploader->imageSize();
}

VkFormat VulkanRenderer::softwareFrameFormat() const
{
    return m_softwareUploader->imageFormat();
}

const retro_vulkan_image *VulkanRenderer::currentImage() const
{
    return m_libretroInterface->currentImage();
}

bool VulkanRenderer::consumeCurrentImage(retro_vulkan_image &image, std::vector<VkSemaphore> &waits,
                                         VkSemaphore &signal)
{
    return m_libretroInterface->consumeCurrentImage(image, waits, signal);
}

void VulkanRenderer::clearCurrentImage()
{
    m_libretroInterface->clearCurrentImage();
}

std::vector<VkSemaphore> VulkanRenderer::waitSemaphores() const
{
    return m_libretroInterface->waitSemaphores();
}

VkSemaphore VulkanRenderer::signalSemaphore() const
{
    return m_libretroInterface->signalSemaphore();
}

uint32_t VulkanRenderer::sourceQueueFamily() const
{
    return m_libretroInterface->sourceQueueFamily();
}

void VulkanRenderer::advanceSyncIndex()
{
    m_libretroInterface->advanceSyncIndex();
}

uint32_t VulkanRenderer::currentSyncIndex() const
{
    return m_libretroInterface->currentSyncIndex();
}

// Gives the external image, else the core's, else null. An uploaded frame is not considered;
// softwareFrameImage returns that one.
VkImage VulkanRenderer::currentVkImage() const
{
    if (m_hasExternalImage)
        return m_externalImage;
    const retro_vulkan_image *image = m_libretroInterface->currentImage();
    return image ? image->create_info.image : VK_NULL_HANDLE;
}

// Has to choose in the same order as currentVkImage, so that the layout belongs to the image
// returned there.
VkImageLayout VulkanRenderer::currentImageLayout() const
{
    if (m_hasExternalImage)
        return m_externalImageLayout;
    const retro_vulkan_image *image = m_libretroInterface->currentImage();
    return image ? image->image_layout : VK_IMAGE_LAYOUT_UNDEFINED;
}

ScalingMode VulkanRenderer::scalingMode() const
{
    return m_presenter->scalingMode();
}

// Goes straight to the presenter without a command for the render thread; the presenter keeps its
// settings behind a mutex, so this need not wait for queued frames.
void VulkanRenderer::setScalingMode(ScalingMode mode)
{
    m_presenter->setScalingMode(mode);
}

FilterMode VulkanRenderer::filterMode() const
{
    return m_presenter->filterMode();
}

void VulkanRenderer::setFilterMode(FilterMode mode)
{
    m_presenter->setFilterMode(mode);
}

QColor VulkanRenderer::letterboxColor() const
{
    return m_presenter->letterboxColor();
}

void VulkanRenderer::setLetterboxColor(const QColor &color)
{
    m_presenter->setLetterboxColor(color);
}

float VulkanRenderer::gameAspectRatio() const
{
    return m_presenter->gameAspectRatio();
}

// Width divided by height as displayed: 4:3 is about 1.333. With 0 a 256x224 picture keeps its own
// ratio, about 1.143.
void VulkanRenderer::setGameAspectRatio(float ratio)
{
    m_presenter->setGameAspectRatio(ratio);
}

VkInstance VulkanRenderer::vkInstance() const
{
    return m_deviceManager->vkInstance();
}

VkPhysicalDevice VulkanRenderer::vkPhysicalDevice() const
{
    return m_deviceManager->vkPhysicalDevice();
}

VkDevice VulkanRenderer::vkDevice() const
{
    return m_deviceManager->vkDevice();
}

// Whoever submits to this queue directly must hold the same mutex as the renderer's parts, or the
// submission may collide with one from the render thread.
VkQueue VulkanRenderer::vkQueue() const
{
    return m_deviceManager->vkQueue();
}

uint32_t VulkanRenderer::queueFamilyIndex() const
{
    return m_deviceManager->queueFamilyIndex();
}

PFN_vkGetInstanceProcAddr VulkanRenderer::vkGetInstanceProcAddr() const
{
    return m_deviceManager->vkGetInstanceProcAddr();
}

PFN_vkGetDeviceProcAddr VulkanRenderer::vkGetDeviceProcAddr() const
{
    return m_deviceManager->vkGetDeviceProcAddr();
}

bool VulkanRenderer::isUsingExternalDevice() const
{
    return m_deviceManager->usingExternalDevice();
}

// The answer is a null surface whatever the window, so a caller must check it before making a
// device or swapchain.
VkSurfaceKHR VulkanRenderer::createWin32Surface(void *window)
{
    Q_UNUSED(window)
    qCWarning(zarvoVulkan) << "createWin32Surface called on non-Windows platform";
    return VK_NULL_HANDLE;
}

QImage VulkanRenderer::readbackFrameToHost()
{
    qCWarning(zarvoVulkan)
        << "VulkanRenderer::readbackFrameToHost - CPU readback not implemented (use "
           "zero-copy)";
    return QImage();
}

void VulkanRenderer::setImage(const retro_vulkan_image *image, uint32_t count,
                              const VkSemaphore *semaphores, uint32_t family)
{
    Q_UNUSED(count)
    Q_UNUSED(semaphores)
    Q_UNUSED(family)
    m_hasExternalImage = false;
    if (image)
        qCDebug(zarvoVulkan) << "VulkanRenderer::setImage - image set by external call";
}

} // namespace Zarvo
