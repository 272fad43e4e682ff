#pragma once

#include <QByteArray>
#include <QObject>

#include <libretro_vulkan.h>
#include <vulkan/vulkan.h>

#include <string>
#include <vector>

class QVulkanInstance;

namespace Zarvo {

/// What is known of one GPU when choosing among them.
struct GpuCandidate
{
    bool canPresent = false;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
};

struct GpuChoice
{
    uint32_t index = 0;
    bool forced = false;          ///< named by ZARVO_VULKAN_DEVICE
    bool overrideIgnored = false; ///< ZARVO_VULKAN_DEVICE named no device
};

/// The GPU to use: the best scoring one (presenting counts most, then discrete before integrated,
/// virtual and CPU), the earliest on a tie, unless `override` is the index of a device.
/// `gpus` must not be empty.
GpuChoice chooseGpu(const std::vector<GpuCandidate> &gpus, const QByteArray &override);

/// The core's extensions in their order, then each of `frontendExtensions` it lacks.
std::vector<const char *>
mergeDeviceExtensions(const VkDeviceCreateInfo &createInfo,
                      const std::vector<const char *> &frontendExtensions);

/// Holds the Vulkan entry points and the one logical device the Vulkan video path uses. The
/// loader is opened at run time; nothing Vulkan is linked in. Created, initialised and shut down
/// on the GUI thread; the render thread only reads its handles while the device exists.
class VulkanDeviceManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool initialized READ isInitialized NOTIFY initializedChanged)

public:
    explicit VulkanDeviceManager(QObject *parent = nullptr);
    ~VulkanDeviceManager() override;

    /// Takes the instance (not owned), loads the loader's resolver and picks the GPU.
    bool initialize(QVulkanInstance *instance);
    bool isInitialized() const { return m_initialized; }
    /// Stores the core's negotiation interface (it lives in the core's library); null or one of
    /// another type is refused.
    bool
    setNegotiationInterface(const retro_hw_render_context_negotiation_interface_vulkan *interface);
    const retro_hw_render_context_negotiation_interface_vulkan *negotiationInterface() const
    {
        return m_negotiationInterface;
    }
    /// The pointer goes with the core's library: forget it whenever a session ends.
    void forgetNegotiationInterface() { m_negotiationInterface = nullptr; }
    const VkApplicationInfo *getCoreApplicationInfo() const;
    /// The session's device: made by a core that negotiates (version 2, then 1), else here.
    /// A core that negotiates and fails gets no device of ours instead. `surface` may be null.
    bool createDevice(VkSurfaceKHR surface);
    /// A device of our own, for software frames and shared images; `surface` may be null.
    bool createDeviceForSoftwareRendering(VkSurfaceKHR surface);
    /// The instance resolver handed to cores: it answers the surface queries for the
    /// stand-in headless surface and forwards everything else to the loader.
    PFN_vkGetInstanceProcAddr coreFacingGetInstanceProcAddr() const;
    /// The device was made by the core, which destroys it itself.
    bool deviceNegotiated() const { return m_device && !m_deviceOwned && !m_usingExternalDevice; }
    VkSurfaceKHR headlessSurface() const { return m_headlessSurface; }
    /// Takes over a device made elsewhere; it is never destroyed here.
    bool adoptExternalDevice(VkPhysicalDevice physicalDevice, VkDevice device, VkQueue queue,
                             uint32_t queueFamilyIndex);
    /// Destroys the device when it is ours and forgets every handle; harmless before initialize.
    void shutdown();

    bool isExtensionAvailable(const char *name);
    std::vector<std::string> queryAvailableExtensions();

    VkInstance vkInstance() const { return m_instance; }
    VkPhysicalDevice vkPhysicalDevice() const { return m_physicalDevice; }
    VkDevice vkDevice() const { return m_device; }
    VkQueue vkQueue() const { return m_queue; }
    VkQueue presentationQueue() const { return m_presentationQueue; }
    uint32_t queueFamilyIndex() const { return m_queueFamilyIndex; }
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr() const { return m_vkGetInstanceProcAddr; }
    PFN_vkGetInstanceProcAddr instanceProcAddr() const { return m_vkGetInstanceProcAddr; }
    PFN_vkGetDeviceProcAddr vkGetDeviceProcAddr() const { return m_vkGetDeviceProcAddr; }
    PFN_vkGetDeviceProcAddr deviceProcAddr() const { return m_vkGetDeviceProcAddr; }
    /// A function of the device, or null while there is none.
    template <typename F>
    F deviceFunction(const char *name) const
    {
        return m_device && m_vkGetDeviceProcAddr
                 ? reinterpret_cast<F>(m_vkGetDeviceProcAddr(m_device, name))
                 : nullptr;
    }
    bool usingExternalDevice() const { return m_usingExternalDevice; }
    void setNegotiationWantsSurface(bool wants) { m_negotiationWantsSurface = wants; }

signals:
    void initializedChanged();
    void deviceCreated();
    void errorOccurred(const QString &error);

private:
    bool loadVulkanFunctions(QVulkanInstance *instance);
    bool selectPhysicalDevice();
    bool findQueueFamily(VkSurfaceKHR surface);
    std::vector<const char *> buildRequiredExtensions();
    VkPhysicalDeviceFeatures buildRequiredFeatures();
    bool createDeviceFallback(VkSurfaceKHR surface);
    bool createDeviceV2(VkSurfaceKHR surface);
    bool createDeviceV1(VkSurfaceKHR surface);
    VkSurfaceKHR headlessSurfaceForNegotiation();
    static VkDevice createDeviceWrapperCallback(VkPhysicalDevice gpu, void *opaque,
                                                const VkDeviceCreateInfo *createInfo);
    static PFN_vkVoidFunction VKAPI_CALL shimGetInstanceProcAddr(VkInstance instance,
                                                                 const char *name);
    static VkResult VKAPI_CALL shimSurfaceSupport(VkPhysicalDevice gpu, uint32_t family,
                                                  VkSurfaceKHR surface, VkBool32 *supported);
    static VkResult VKAPI_CALL shimSurfaceCapabilities(VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                                       VkSurfaceCapabilitiesKHR *caps);
    static VkResult VKAPI_CALL shimSurfaceFormats(VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                                  uint32_t *count, VkSurfaceFormatKHR *formats);
    static VkResult VKAPI_CALL shimSurfacePresentModes(VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                                       uint32_t *count, VkPresentModeKHR *modes);
    template <typename F>
    F instanceFunction(const char *name) const
    {
        return m_vkGetInstanceProcAddr
                 ? reinterpret_cast<F>(m_vkGetInstanceProcAddr(m_instance, name))
                 : nullptr;
    }

    VkInstance m_instance = VK_NULL_HANDLE; // Qt's; never destroyed here
    VkPhysicalDevice m_physicalDevice = VK_NULL_HANDLE;
    VkDevice m_device = VK_NULL_HANDLE;
    VkSurfaceKHR m_headlessSurface = VK_NULL_HANDLE; // owned
    VkQueue m_queue = VK_NULL_HANDLE;
    VkQueue m_presentationQueue = VK_NULL_HANDLE;
    uint32_t m_queueFamilyIndex = 0;
    uint32_t m_presentationQueueFamilyIndex = 0;
    PFN_vkGetInstanceProcAddr m_vkGetInstanceProcAddr = nullptr;
    PFN_vkGetDeviceProcAddr m_vkGetDeviceProcAddr = nullptr;
    // The core's, living in its library.
    const retro_hw_render_context_negotiation_interface_vulkan *m_negotiationInterface = nullptr;
    std::vector<VkExtensionProperties> m_availableExtensions;
    bool m_extensionsCached = false;
    bool m_initialized = false;
    // Only a device this manager created is destroyed by it.
    bool m_deviceOwned = false;
    bool m_usingExternalDevice = false;
    bool m_negotiationWantsSurface = false;
};

} // namespace Zarvo
