/*
 * Lets Vulkan and OpenGL work on the same image memory: Vulkan allocates it and exports a file
 * descriptor, and GL imports that as the storage of a texture with its own framebuffer.
 * initialize() must succeed first; it keeps the borrowed handles, reads the extensions of both
 * APIs, picks one share type and loads the functions that type needs. The share type then decides
 * what allocateSharedImage() and freeSharedImage() do. Failures are reported by a signal as well
 * as by the return value. Images have to be freed before shutdown(), which drops the device and
 * context needed to free them.
 */
#include "video/gl/ExternalMemoryManager.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <cstring>
#include <unistd.h>
#include <vector>

namespace Zarvo {

namespace {

// These values go to GL unchanged. Two of them have to agree with the Vulkan side:
// kHandleTypeOpaqueFd with the opaque fd handle type used for the export, and kRgba8 with
// VK_FORMAT_R8G8B8A8_UNORM. If they differed, GL would read the shared memory wrongly or refuse
// it.
constexpr GLenum kHandleTypeOpaqueFd = 0x9586;
constexpr GLenum kRgba8 = 0x8058;
constexpr GLenum kDepth24Stencil8 = 0x88F0;
constexpr GLenum kDepthComponent24 = 0x81A6;
constexpr GLenum kStencilIndex8 = 0x8D48;
constexpr GLenum kDepthStencilAttachment = 0x821A;

const char *yesNo(bool value)
{
    return value ? "true" : "false";
}

} // namespace

ExternalMemoryManager::ExternalMemoryManager(QObject *parent)
    : QObject(parent)
{
}

// Shared images are not tracked here, so the ones still allocated are not freed by destruction;
// whoever holds them must pass them to freeSharedImage() before this.
ExternalMemoryManager::~ExternalMemoryManager()
{
    shutdown();
}

QString ExternalMemoryManager::describe(ShareType type)
{
    // There is no default case, so a compiler that checks switches over enums can point out an
    // enumerator without a text. The return after the switch serves values outside the enum.
    switch (type) {
    case ShareType::Unavailable:
        return QStringLiteral("None (interop not available)");
    case ShareType::Win32Handle:
        return QStringLiteral(
            "Win32 Handle (VK_KHR_external_memory_win32 + GL_EXT_memory_object_win32)");
    case ShareType::PosixFd:
        return QStringLiteral("POSIX FD (VK_KHR_external_memory_fd + GL_EXT_memory_object_fd)");
    case ShareType::AndroidHardwareBuffer:
        return QStringLiteral(
            "Android HardwareBuffer (VK_ANDROID_external_memory_android_hardware_buffer)");
    }
    return QStringLiteral("Unknown");
}

QString ExternalMemoryManager::shareTypeDescription() const
{
    return describe(m_shareType);
}

// Ends a failed initialize() in one expression: it logs, emits the signal and returns the false
// that the caller passes on. A null warning means that the cause has already been logged, so it is
// not reported twice.
bool ExternalMemoryManager::failInitialization(const char *warning, const QString &reason)
{
    if (warning)
        qCWarning(zarvoGl) << warning;
    emit initializationFailed(reason);
    return false;
}

// The counterpart for allocations, returning an empty SharedImage. It frees nothing, so a caller
// that has already created objects must destroy them before calling it.
ExternalMemoryManager::SharedImage ExternalMemoryManager::failAllocation(const char *warning,
                                                                         const QString &reason)
{
    if (warning)
        qCWarning(zarvoGl) << warning;
    emit allocationFailed(reason);
    return {};
}

bool ExternalMemoryManager::initialize(VkInstance instance, VkPhysicalDevice physicalDevice,
                                       VkDevice device,
                                       PFN_vkGetInstanceProcAddr getInstanceProcAddr,
                                       PFN_vkGetDeviceProcAddr getDeviceProcAddr,
                                       QOpenGLContext *glContext)
{
    qCDebug(zarvoGl) << "ExternalMemoryManager::initialize starting";
    qCDebug(zarvoGl) << "ExternalMemoryManager: Android AHardwareBuffer code NOT compiled";
    // A second call does not look at its arguments and keeps the first set of handles. Moving to
    // another device or context takes a shutdown() first.
    if (m_initialized) {
        qCWarning(zarvoGl) << "ExternalMemoryManager: Already initialized";
        return isSupported();
    }
    if (!instance)
        return failInitialization("ExternalMemoryManager: Invalid Vulkan instance",
                                  QStringLiteral("Invalid Vulkan instance"));
    if (!physicalDevice || !device)
        return failInitialization("ExternalMemoryManager: Invalid Vulkan handles",
                                  QStringLiteral("Invalid Vulkan handles"));
    if (!getInstanceProcAddr)
        return failInitialization("ExternalMemoryManager: Invalid vkGetInstanceProcAddr",
                                  QStringLiteral("Invalid vkGetInstanceProcAddr"));
    if (!getDeviceProcAddr)
        return failInitialization("ExternalMemoryManager: Invalid vkGetDeviceProcAddr",
                                  QStringLiteral("Invalid vkGetDeviceProcAddr"));
    if (!glContext || !glContext->isValid())
        return failInitialization("ExternalMemoryManager: Invalid OpenGL context",
                                  QStringLiteral("Invalid OpenGL context"));

    m_instance = instance;
    m_physicalDevice = physicalDevice;
    m_device = device;
    m_vkGetInstanceProcAddr = getInstanceProcAddr;
    m_vkGetDeviceProcAddr = getDeviceProcAddr;
    m_glContext = glContext;
    // The surface is remembered because later calls may come while another context is current. It
    // is null when the context is not bound to a surface, and then makeContextCurrent() fails and
    // so does initialization.
    m_glSurface = glContext->surface();
    // Cleared first, so that if the query function cannot be loaded the type count is 0 and
    // findMemoryType() has nothing to walk through. That case is logged but does not stop
    // initialization.
    m_memoryProperties = {};
    if (auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
            getInstanceProcAddr(instance, "vkGetPhysicalDeviceMemoryProperties")))
        properties(physicalDevice, &m_memoryProperties);
    else
        qCWarning(zarvoGl)
            << "ExternalMemoryManager: Failed to load vkGetPhysicalDeviceMemoryProperties";

    // The order of the steps from here matters: both queries fill the flags that chooseShareType()
    // reads, and both loaders look at the chosen type to know which functions are required. The
    // OpenGL query also makes the context current, which the OpenGL loader relies on.
    if (!queryVulkanExtensions())
        return failInitialization(nullptr, QStringLiteral("Failed to query Vulkan extensions"));
    if (!queryOpenGLExtensions())
        return failInitialization(nullptr, QStringLiteral("Failed to query OpenGL extensions"));

    m_shareType = chooseShareType();
    qCDebug(zarvoGl) << "ExternalMemoryManager: Selected share type:" << int(m_shareType) << "("
                     << shareTypeDescription() << ")";
    if (m_shareType == ShareType::Unavailable) {
        const QString reason = QStringLiteral(
            "No compatible GL-VK interop extensions available. OpenGL cores require external "
            "memory sharing support.");
        qCWarning(zarvoGl).noquote() << "ExternalMemoryManager:" << reason;
        return failInitialization(nullptr, reason);
    }
    if (!loadVulkanFunctions()) {
        // The type was chosen from the extension lists alone. Without its functions it cannot be
        // used, so it is withdrawn before the failure is signalled and a receiver of the signal
        // already sees Unavailable.
        m_shareType = ShareType::Unavailable;
        return failInitialization("ExternalMemoryManager: loadVulkanFunctions() failed",
                                  QStringLiteral("Failed to load Vulkan interop functions"));
    }
    if (!loadOpenGLFunctions()) {
        m_shareType = ShareType::Unavailable;
        return failInitialization("ExternalMemoryManager: loadOpenGLFunctions() failed",
                                  QStringLiteral("Failed to load OpenGL interop functions"));
    }
    m_initialized = true;
    qCDebug(zarvoGl) << "ExternalMemoryManager: Initialized with" << shareTypeDescription();
    return true;
}

// Calls no Vulkan or GL function; it only forgets borrowed handles and loaded pointers. Since the
// share type becomes Unavailable and the device null, a later freeSharedImage() would clear the
// struct without releasing what it refers to. It can be repeated without effect.
void ExternalMemoryManager::shutdown()
{
    m_glContext = nullptr;
    m_glSurface = nullptr;
    m_device = VK_NULL_HANDLE;
    m_shareType = ShareType::Unavailable;
    m_hasVkExternalMemory = m_hasVkExternalMemoryWin32 = m_hasVkExternalMemoryFd = false;
    m_hasVkExternalMemoryAndroidHardwareBuffer = false;
    m_hasGlMemoryObject = m_hasGlMemoryObjectWin32 = m_hasGlMemoryObjectFd = false;
    m_vkGetMemoryFdKHR = nullptr;
    m_glCreateMemoryObjectsEXT = nullptr;
    m_glDeleteMemoryObjectsEXT = nullptr;
    m_glIsMemoryObjectEXT = nullptr;
    m_glTexStorageMem2DEXT = nullptr;
    m_glImportMemoryWin32HandleEXT = nullptr;
    m_glImportMemoryFdEXT = nullptr;
    m_initialized = false;
}

bool ExternalMemoryManager::queryVulkanExtensions()
{
    auto enumerate = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
        m_vkGetInstanceProcAddr(m_instance, "vkEnumerateDeviceExtensionProperties"));
    if (!enumerate) {
        qCWarning(zarvoGl)
            << "ExternalMemoryManager: Failed to load vkEnumerateDeviceExtensionProperties";
        return false;
    }
    // The usual two-call pattern: the first call, with a null array, yields the count, and the
    // second fills an array of that size.
    uint32_t count = 0;
    if (enumerate(m_physicalDevice, nullptr, &count, nullptr) != VK_SUCCESS) {
        qCWarning(zarvoGl) << "ExternalMemoryManager: Failed to enumerate Vulkan extensions";
        return false;
    }
    std::vector<VkExtensionProperties> extensions(count);
    // Vulkan errors are negative, while VK_INCOMPLETE is positive and passes: it means the list
    // grew between the calls, and the entries that did fit are still usable. The second call
    // rewrites count with the number written, hence the resize after it.
    if (enumerate(m_physicalDevice, nullptr, &count, extensions.data()) < 0)
        return false;
    extensions.resize(count);
    for (const VkExtensionProperties &extension : extensions) {
        const char *name = extension.extensionName;
        // Each match is ORed in, so the names that follow cannot clear a flag that an earlier
        // entry has set.
        m_hasVkExternalMemory |= std::strcmp(name, "VK_KHR_external_memory") == 0;
        m_hasVkExternalMemoryWin32 |= std::strcmp(name, "VK_KHR_external_memory_win32") == 0;
        m_hasVkExternalMemoryFd |= std::strcmp(name, "VK_KHR_external_memory_fd") == 0;
        m_hasVkExternalMemoryAndroidHardwareBuffer |=
            std::strcmp(name, "VK_ANDROID_external_memory_android_hardware_buffer") == 0;
    }
    qCDebug(zarvoGl) << "ExternalMemoryManager: Vulkan extensions -"
                     << "external_memory:" << yesNo(m_hasVkExternalMemory)
                     << "win32:" << yesNo(m_hasVkExternalMemoryWin32)
                     << "fd:" << yesNo(m_hasVkExternalMemoryFd)
                     << "android_hwbuf:" << yesNo(m_hasVkExternalMemoryAndroidHardwareBuffer);
    return true;
}

// Needed before GL calls that touch shared images. It compares the surface as well as the context,
// because the same context may have been made current on another one since. The context that was
// current before is not restored, so callers must not assume theirs still is.
bool ExternalMemoryManager::makeContextCurrent()
{
    if (!m_glContext || !m_glSurface)
        return false;
    if (QOpenGLContext::currentContext() == m_glContext && m_glContext->surface() == m_glSurface)
        return true;
    return m_glContext->makeCurrent(m_glSurface);
}

bool ExternalMemoryManager::queryOpenGLExtensions()
{
    if (!makeContextCurrent()) {
        qCWarning(zarvoGl) << "ExternalMemoryManager: Failed to make OpenGL context current";
        return false;
    }
    // hasExtension() answers for the current context, which is why the switch above comes first.
    m_hasGlMemoryObject = m_glContext->hasExtension("GL_EXT_memory_object");
    m_hasGlMemoryObjectWin32 = m_glContext->hasExtension("GL_EXT_memory_object_win32");
    m_hasGlMemoryObjectFd = m_glContext->hasExtension("GL_EXT_memory_object_fd");
    qCDebug(zarvoGl) << "ExternalMemoryManager: OpenGL extensions -"
                     << "memory_object:" << yesNo(m_hasGlMemoryObject)
                     << "win32:" << yesNo(m_hasGlMemoryObjectWin32)
                     << "fd:" << yesNo(m_hasGlMemoryObjectFd);
    return true;
}

// The first match wins, in the order Win32, fd, hardware buffer. The first two need the platform
// extension on both sides plus the common GL memory object extension; the last needs only the
// Vulkan one. For example, a device with both the fd and the hardware buffer extension, but a GL
// without GL_EXT_memory_object_fd, ends up with AndroidHardwareBuffer.
ExternalMemoryManager::ShareType ExternalMemoryManager::chooseShareType() const
{
    if (m_hasVkExternalMemoryWin32 && m_hasGlMemoryObjectWin32 && m_hasGlMemoryObject)
        return ShareType::Win32Handle;
    if (m_hasVkExternalMemoryFd && m_hasGlMemoryObjectFd && m_hasGlMemoryObject)
        return ShareType::PosixFd;
    if (m_hasVkExternalMemoryAndroidHardwareBuffer)
        return ShareType::AndroidHardwareBuffer;
    return ShareType::Unavailable;
}

bool ExternalMemoryManager::loadVulkanFunctions()
{
    if (!m_vkGetDeviceProcAddr) {
        qCWarning(zarvoGl) << "ExternalMemoryManager: No vkGetDeviceProcAddr available";
        return false;
    }
    // Taking the member by reference lets one lambda fill pointers of different types, with the
    // cast target derived from the member itself. A missing function leaves the member null and
    // returns false.
    const auto load = [this](auto &function, const char *name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
            m_vkGetDeviceProcAddr(m_device, name));
        return function != nullptr;
    };
    // The && chain stops at the first missing function, so members after it are not written. After
    // a failure none of these pointers may be relied on.
    const bool core =
        load(m_vkCreateImage, "vkCreateImage") && load(m_vkDestroyImage, "vkDestroyImage")
        && load(m_vkAllocateMemory, "vkAllocateMemory") && load(m_vkFreeMemory, "vkFreeMemory")
        && load(m_vkBindImageMemory, "vkBindImageMemory")
        && load(m_vkCreateImageView, "vkCreateImageView")
        && load(m_vkDestroyImageView, "vkDestroyImageView")
        && load(m_vkGetImageMemoryRequirements, "vkGetImageMemoryRequirements");
    if (!core) {
        qCWarning(zarvoGl) << "ExternalMemoryManager: Failed to load core Vulkan functions";
        return false;
    }
    if (m_shareType == ShareType::Unavailable)
        return false;
    // Only the fd route needs a function beyond the core set: the one that exports memory as a
    // descriptor.
    if (m_shareType != ShareType::PosixFd)
        return true;
    if (!load(m_vkGetMemoryFdKHR, "vkGetMemoryFdKHR")) {
        qCWarning(zarvoGl) << "ExternalMemoryManager: Failed to load vkGetMemoryFdKHR";
        return false;
    }
    return true;
}

bool ExternalMemoryManager::loadOpenGLFunctions()
{
    // This type needs none of the memory object functions, so their pointers stay null.
    // destroyGlParts() tests its delete function for that reason.
    if (m_shareType == ShareType::AndroidHardwareBuffer) {
        qCDebug(zarvoGl)
            << "ExternalMemoryManager: Android pathway uses EGL, skipping GL_EXT_memory_object";
        return true;
    }
    if (m_shareType == ShareType::Unavailable)
        return false;
    const auto load = [this](auto &function, const char *name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
            m_glContext->getProcAddress(name));
        return function != nullptr;
    };
    const bool created = load(m_glCreateMemoryObjectsEXT, "glCreateMemoryObjectsEXT");
    const bool deleted = load(m_glDeleteMemoryObjectsEXT, "glDeleteMemoryObjectsEXT");
    // The result is ignored on purpose of the check below: this function is optional, while
    // creating, deleting and giving storage are required.
    load(m_glIsMemoryObjectEXT, "glIsMemoryObjectEXT");
    const bool storage = load(m_glTexStorageMem2DEXT, "glTexStorageMem2DEXT");
    if (!created || !deleted || !storage) {
        qCWarning(zarvoGl)
            << "ExternalMemoryManager: Failed to load GL_EXT_memory_object functions";
        return false;
    }
    if (m_shareType == ShareType::Win32Handle
        && !load(m_glImportMemoryWin32HandleEXT, "glImportMemoryWin32HandleEXT")) {
        qCWarning(zarvoGl) << "ExternalMemoryManager: Failed to load glImportMemoryWin32HandleEXT";
        return false;
    }
    if (m_shareType == ShareType::PosixFd && !load(m_glImportMemoryFdEXT, "glImportMemoryFdEXT")) {
        qCWarning(zarvoGl) << "ExternalMemoryManager: Failed to load glImportMemoryFdEXT";
        return false;
    }
    return true;
}

uint32_t ExternalMemoryManager::findMemoryType(const VkPhysicalDeviceMemoryProperties &memory,
                                               uint32_t typeBits, VkMemoryPropertyFlags properties)
{
    // A type qualifies when the resource allows it and it has every requested property, not just
    // one of them. With typeBits 0b1010, type 1 host visible and type 3 device local, a request
    // for device local skips 0 and 2 by the mask and 1 by its flags, and returns 3.
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((typeBits & (1u << i))
            && (memory.memoryTypes[i].propertyFlags & properties) == properties)
            return i;
    qCWarning(zarvoGl) << "ExternalMemoryManager: Failed to find suitable memory type";
    return 0;
}

ExternalMemoryManager::SharedImage ExternalMemoryManager::allocateSharedImage(uint32_t width,
                                                                              uint32_t height,
                                                                              bool withDepth,
                                                                              bool withStencil)
{
    qCDebug(zarvoGl) << "ExternalMemoryManager::allocateSharedImage -"
                     << "size:" << width << "x" << height << "shareType:" << int(m_shareType)
                     << "initialized:" << yesNo(m_initialized);
    if (!m_initialized)
        return failAllocation("ExternalMemoryManager: Not initialized",
                              QStringLiteral("Manager not initialized"));
    if (m_shareType == ShareType::Unavailable)
        return failAllocation("ExternalMemoryManager: ShareType is None",
                              QStringLiteral("No interop available"));
    // PosixFd is the type that leads to an allocation here. For Win32Handle and
    // AndroidHardwareBuffer the call ends in allocationFailed and an empty image, even though
    // initialize() accepts them.
    if (m_shareType == ShareType::PosixFd) {
        qCDebug(zarvoGl) << "ExternalMemoryManager: Using PosixFd pathway";
        return allocatePosixFd(width, height, withDepth, withStencil);
    }
    qCWarning(zarvoGl) << "ExternalMemoryManager: Unsupported share type" << int(m_shareType)
                       << "- check if platform #ifdef is correct";
    return failAllocation(nullptr, QStringLiteral("Unsupported share type on this platform"));
}

// Each handle is tested on its own, so this also cleans up a partly built image: after a failed
// memory allocation, for instance, only vkImage is set. The view goes before the image it was made
// from. The struct is const and keeps its old handles, so it must not be passed in again.
void ExternalMemoryManager::destroyVulkanParts(const SharedImage &image)
{
    if (!m_device)
        return;
    if (image.vkImageView)
        m_vkDestroyImageView(m_device, image.vkImageView, nullptr);
    if (image.vkMemory)
        m_vkFreeMemory(m_device, image.vkMemory, nullptr);
    if (image.vkImage)
        m_vkDestroyImage(m_device, image.vkImage, nullptr);
}

// The context must be current and m_glContext not null; callers see to that through
// makeContextCurrent(). The memory object goes last, after the texture whose storage it provides.
// A combined depth and stencil buffer is held in glDepthRenderbuffer alone, so it is deleted once.
void ExternalMemoryManager::destroyGlParts(const SharedImage &image)
{
    QOpenGLExtraFunctions *gl = m_glContext->extraFunctions();
    if (image.glDepthRenderbuffer)
        gl->glDeleteRenderbuffers(1, &image.glDepthRenderbuffer);
    if (image.glStencilRenderbuffer)
        gl->glDeleteRenderbuffers(1, &image.glStencilRenderbuffer);
    if (image.glFramebuffer)
        gl->glDeleteFramebuffers(1, &image.glFramebuffer);
    if (image.glTexture)
        gl->glDeleteTextures(1, &image.glTexture);
    if (image.glMemoryObject && m_glDeleteMemoryObjectsEXT)
        m_glDeleteMemoryObjectsEXT(1, &image.glMemoryObject);
}

ExternalMemoryManager::SharedImage ExternalMemoryManager::allocatePosixFd(uint32_t width,
                                                                          uint32_t height,
                                                                          bool withDepth,
                                                                          bool withStencil)
{
    SharedImage image;
    // The opaque fd handle type appears three times: on the image, on the allocation and in the
    // export request. All three have to name the same type, otherwise the memory cannot be
    // exported for this image.
    const VkExternalMemoryImageCreateInfo external{
        VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO, nullptr,
        VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, &external};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT
               | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (m_vkCreateImage(m_device, &info, nullptr, &image.vkImage) != VK_SUCCESS)
        return failAllocation("ExternalMemoryManager: Failed to create VkImage (fd)",
                              QStringLiteral("Failed to create VkImage"));

    VkMemoryRequirements requirements{};
    m_vkGetImageMemoryRequirements(m_device, image.vkImage, &requirements);
    // Memory can only be exported if that was asked for when it was allocated, so this structure
    // has to be in the allocation's chain.
    const VkExportMemoryAllocateInfo exported{VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO,
                                              nullptr,
                                              VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    const VkMemoryAllocateInfo allocation{
        VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &exported, requirements.size,
        findMemoryType(m_memoryProperties, requirements.memoryTypeBits,
                       VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)};
    if (m_vkAllocateMemory(m_device, &allocation, nullptr, &image.vkMemory) != VK_SUCCESS) {
        destroyVulkanParts(image);
        return failAllocation("ExternalMemoryManager: Failed to allocate VkDeviceMemory (fd)",
                              QStringLiteral("Failed to allocate VkDeviceMemory"));
    }
    if (m_vkBindImageMemory(m_device, image.vkImage, image.vkMemory, 0) != VK_SUCCESS) {
        destroyVulkanParts(image);
        return failAllocation(nullptr, QStringLiteral("Failed to bind image memory"));
    }
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = image.vkImage;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = VK_FORMAT_R8G8B8A8_UNORM;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (m_vkCreateImageView(m_device, &view, nullptr, &image.vkImageView) != VK_SUCCESS) {
        destroyVulkanParts(image);
        return failAllocation(nullptr, QStringLiteral("Failed to create image view"));
    }
    // The export comes after the Vulkan objects are complete, so until then a failure has no
    // descriptor to close.
    const VkMemoryGetFdInfoKHR fdInfo{VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR, nullptr,
                                      image.vkMemory, VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT};
    int fd = -1;
    // 0 is a valid descriptor, so only negative values count as failure.
    if (m_vkGetMemoryFdKHR(m_device, &fdInfo, &fd) != VK_SUCCESS || fd < 0) {
        destroyVulkanParts(image);
        return failAllocation(nullptr, QStringLiteral("Failed to export fd memory handle"));
    }
    // The number itself is stored in the pointer, so descriptor 42 becomes the pointer value 42,
    // which must not be dereferenced. Once GL has imported it, it is a record only and must not be
    // closed by the holder of the image.
    image.platformHandle = reinterpret_cast<void *>(intptr_t(fd));
    if (!makeContextCurrent()) {
        // GL never took the descriptor over: it is still ours to close.
        close(fd);
        destroyVulkanParts(image);
        return failAllocation(nullptr, QStringLiteral("Failed to make GL context current"));
    }

    QOpenGLExtraFunctions *gl = m_glContext->extraFunctions();
    // The import takes the full size of the Vulkan allocation, not width times height times 4, as
    // the driver may need more for tiling and alignment.
    m_glCreateMemoryObjectsEXT(1, &image.glMemoryObject);
    // GL owns the descriptor from here on.
    m_glImportMemoryFdEXT(image.glMemoryObject, requirements.size, kHandleTypeOpaqueFd, fd);
    gl->glGenTextures(1, &image.glTexture);
    gl->glBindTexture(GL_TEXTURE_2D, image.glTexture);
    // One level, RGBA8, the same width and height and offset 0 repeat how the VkImage was created
    // and bound. Both APIs must describe the memory alike to see the same pixels, so a change on
    // one side needs the same change on the other.
    m_glTexStorageMem2DEXT(GL_TEXTURE_2D, 1, kRgba8, GLsizei(width), GLsizei(height),
                           image.glMemoryObject, 0);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glGenFramebuffers(1, &image.glFramebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, image.glFramebuffer
                                              ? image.glFramebuffer
                                              : m_glContext->defaultFramebufferObject());
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image.glTexture,
                               0);

    if (withDepth || withStencil) {
        // One renderbuffer serves all combinations. Depth with stencil gives the packed 24/8
        // format on the combined attachment, kept in glDepthRenderbuffer while
        // glStencilRenderbuffer stays 0; depth alone gives 24 bits in the same field; stencil
        // alone gives 8 bits in glStencilRenderbuffer.
        GLuint &buffer = withDepth ? image.glDepthRenderbuffer : image.glStencilRenderbuffer;
        gl->glGenRenderbuffers(1, &buffer);
        gl->glBindRenderbuffer(GL_RENDERBUFFER, buffer);
        const GLenum storage = withDepth && withStencil ? kDepth24Stencil8
                             : withDepth                ? kDepthComponent24
                                                        : kStencilIndex8;
        const GLenum attachment = withDepth && withStencil ? kDepthStencilAttachment
                                : withDepth                ? GL_DEPTH_ATTACHMENT
                                                           : GL_STENCIL_ATTACHMENT;
        gl->glRenderbufferStorage(GL_RENDERBUFFER, storage, GLsizei(width), GLsizei(height));
        gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, buffer);
        gl->glBindRenderbuffer(GL_RENDERBUFFER, 0);
        if (!buffer) {
            // Unbound before it is deleted, so the context is left on its default framebuffer. The
            // descriptor is not closed here, since it already belongs to GL.
            gl->glBindFramebuffer(GL_FRAMEBUFFER, m_glContext->defaultFramebufferObject());
            destroyGlParts(image);
            destroyVulkanParts(image);
            return failAllocation(nullptr,
                                  QStringLiteral("Failed to create depth/stencil attachments"));
        }
    }

    // The check applies to the bound framebuffer, so it has to be read before the default one is
    // bound again. Qt's default framebuffer need not be 0, hence the query. Callers get that
    // default back, not the binding they had before.
    const GLenum status = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, m_glContext->defaultFramebufferObject());
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        qCWarning(zarvoGl) << "ExternalMemoryManager: Framebuffer incomplete, status:" << Qt::hex
                           << status;
        destroyGlParts(image);
        destroyVulkanParts(image);
        return failAllocation(nullptr, QStringLiteral("Framebuffer incomplete"));
    }
    image.size = QSize(int(width), int(height));
    qCDebug(zarvoGl) << "ExternalMemoryManager: Allocated PosixFd shared image" << width << "x"
                     << height;
    return image;
}

// The GL objects go first, while the Vulkan memory beneath them still exists. If the context
// cannot be made current they are skipped, but the Vulkan side is released all the same. Neither
// API is waited for, so pending work on the image must have finished.
void ExternalMemoryManager::freeSharedImage(SharedImage &image)
{
    if (!image.isValid())
        return;
    if (m_shareType == ShareType::PosixFd) {
        if (makeContextCurrent())
            destroyGlParts(image);
        destroyVulkanParts(image);
    }
    // Clearing the caller's struct drops the old handles, so they cannot be released a second time
    // through it.
    image = SharedImage{};
}

} // namespace Zarvo
