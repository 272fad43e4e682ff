#pragma once

#include <QObject>
#include <QSize>
#include <qopengl.h>

#include <vulkan/vulkan.h>

class QOpenGLContext;
class QSurface;

namespace Zarvo {

/// Makes images whose memory Vulkan owns and OpenGL sees as a texture with a framebuffer, so that
/// an OpenGL core's frames can be presented on a Vulkan swapchain. Only the file-descriptor way
/// of sharing is built; the others are recognised and refused. GUI thread only.
class ExternalMemoryManager : public QObject
{
    Q_OBJECT

public:
    enum class ShareType {
        Unavailable = 0,
        Win32Handle = 1,
        PosixFd = 2,
        AndroidHardwareBuffer = 3,
    };
    Q_ENUM(ShareType)

    /// One shared image; copyable, and empty when allocation failed.
    struct SharedImage
    {
        VkImage vkImage = VK_NULL_HANDLE;
        VkDeviceMemory vkMemory = VK_NULL_HANDLE;
        VkImageView vkImageView = VK_NULL_HANDLE;
        GLuint glTexture = 0;
        GLuint glMemoryObject = 0;
        GLuint glFramebuffer = 0;
        GLuint glDepthRenderbuffer = 0;   ///< depth, or depth and stencil together
        GLuint glStencilRenderbuffer = 0; ///< stencil alone
        QSize size{-1, -1};
        VkFormat vkFormat = VK_FORMAT_R8G8B8A8_UNORM;
        void *platformHandle = nullptr; ///< the exported descriptor, as a number; GL owns it

        bool isValid() const { return vkImage != VK_NULL_HANDLE && glTexture != 0; }
    };

    explicit ExternalMemoryManager(QObject *parent = nullptr);
    ~ExternalMemoryManager() override;

    /// `glContext` must be current; it stays current.
    bool initialize(VkInstance instance, VkPhysicalDevice physicalDevice, VkDevice device,
                    PFN_vkGetInstanceProcAddr getInstanceProcAddr,
                    PFN_vkGetDeviceProcAddr getDeviceProcAddr, QOpenGLContext *glContext);
    /// Frees nothing: every image must have gone through freeSharedImage before.
    void shutdown();

    bool isSupported() const { return m_shareType != ShareType::Unavailable; }
    ShareType shareType() const { return m_shareType; }
    QString shareTypeDescription() const;
    static QString describe(ShareType type);

    /// Makes the GL context current and leaves it so; the empty record on failure.
    SharedImage allocateSharedImage(uint32_t width, uint32_t height, bool withDepth,
                                    bool withStencil);
    /// Frees a valid image and empties the record; the context is left current.
    void freeSharedImage(SharedImage &image);

    static GLuint getFramebuffer(const SharedImage &image) { return image.glFramebuffer; }
    static VkImage getVkImage(const SharedImage &image) { return image.vkImage; }
    static VkImageView getVkImageView(const SharedImage &image) { return image.vkImageView; }

    /// The lowest allowed memory type that has all of `properties`; 0, with a warning, when none.
    static uint32_t findMemoryType(const VkPhysicalDeviceMemoryProperties &memory,
                                   uint32_t typeBits, VkMemoryPropertyFlags properties);

signals:
    void initializationFailed(const QString &reason);
    void allocationFailed(const QString &reason);

private:
    bool failInitialization(const char *warning, const QString &reason);
    SharedImage failAllocation(const char *warning, const QString &reason);
    bool queryVulkanExtensions();
    bool queryOpenGLExtensions();
    ShareType chooseShareType() const;
    bool loadVulkanFunctions();
    bool loadOpenGLFunctions();
    bool makeContextCurrent();
    SharedImage allocatePosixFd(uint32_t width, uint32_t height, bool withDepth, bool withStencil);
    void destroyVulkanParts(const SharedImage &image);
    void destroyGlParts(const SharedImage &image);

    using CreateMemoryObjects = void(QOPENGLF_APIENTRYP)(GLsizei, GLuint *);
    using DeleteMemoryObjects = void(QOPENGLF_APIENTRYP)(GLsizei, const GLuint *);
    using IsMemoryObject = GLboolean(QOPENGLF_APIENTRYP)(GLuint);
    using TexStorageMem2D = void(QOPENGLF_APIENTRYP)(GLenum, GLsizei, GLenum, GLsizei, GLsizei,
                                                     GLuint, GLuint64);
    using ImportMemoryWin32Handle = void(QOPENGLF_APIENTRYP)(GLuint, GLuint64, GLenum, void *);
    using ImportMemoryFd = void(QOPENGLF_APIENTRYP)(GLuint, GLuint64, GLenum, GLint);

    VkInstance m_instance = VK_NULL_HANDLE;
    VkPhysicalDevice m_physicalDevice = VK_NULL_HANDLE;
    VkDevice m_device = VK_NULL_HANDLE; // not owned
    VkPhysicalDeviceMemoryProperties m_memoryProperties{};
    PFN_vkGetInstanceProcAddr m_vkGetInstanceProcAddr = nullptr;
    PFN_vkGetDeviceProcAddr m_vkGetDeviceProcAddr = nullptr;
    QOpenGLContext *m_glContext = nullptr; // not owned
    QSurface *m_glSurface = nullptr;       // the one the context was current on at initialize
    ShareType m_shareType = ShareType::Unavailable;
    bool m_hasVkExternalMemory = false;
    bool m_hasVkExternalMemoryWin32 = false;
    bool m_hasVkExternalMemoryFd = false;
    bool m_hasVkExternalMemoryAndroidHardwareBuffer = false;
    bool m_hasGlMemoryObject = false;
    bool m_hasGlMemoryObjectWin32 = false;
    bool m_hasGlMemoryObjectFd = false;
    PFN_vkCreateImage m_vkCreateImage = nullptr;
    PFN_vkDestroyImage m_vkDestroyImage = nullptr;
    PFN_vkAllocateMemory m_vkAllocateMemory = nullptr;
    PFN_vkFreeMemory m_vkFreeMemory = nullptr;
    PFN_vkBindImageMemory m_vkBindImageMemory = nullptr;
    PFN_vkCreateImageView m_vkCreateImageView = nullptr;
    PFN_vkDestroyImageView m_vkDestroyImageView = nullptr;
    PFN_vkGetImageMemoryRequirements m_vkGetImageMemoryRequirements = nullptr;
    PFN_vkGetMemoryFdKHR m_vkGetMemoryFdKHR = nullptr;
    CreateMemoryObjects m_glCreateMemoryObjectsEXT = nullptr;
    DeleteMemoryObjects m_glDeleteMemoryObjectsEXT = nullptr;
    IsMemoryObject m_glIsMemoryObjectEXT = nullptr;
    TexStorageMem2D m_glTexStorageMem2DEXT = nullptr;
    ImportMemoryWin32Handle m_glImportMemoryWin32HandleEXT = nullptr;
    ImportMemoryFd m_glImportMemoryFdEXT = nullptr;
    bool m_initialized = false;
};

} // namespace Zarvo
