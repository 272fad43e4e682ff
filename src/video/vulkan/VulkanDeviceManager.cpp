#include "video/vulkan/VulkanDeviceManager.h"

#include <QDebug>
#include <QGuiApplication>
#include <QVulkanInstance>

#include <dlfcn.h>

#include <cstring>

namespace Zarvo {

namespace {

VulkanDeviceManager *s_shimManager = nullptr;

constexpr const char *kLoaderNames[] = {
    "libvulkan.so.1",
    "libvulkan.so",
    "/usr/lib/libvulkan.so.1",
    "/usr/lib64/libvulkan.so.1",
    "/usr/lib/x86_64-linux-gnu/libvulkan.so.1",
    "/usr/lib/aarch64-linux-gnu/libvulkan.so.1",
};

constexpr const char *kAdoptLoaderNames[] = {
    "libvulkan.so.1",
    "libvulkan.so",
    "/usr/lib/libvulkan.so.1",
    "/usr/lib64/libvulkan.so.1",
};

constexpr const char *kMaintenanceExtensions[] = {
    "VK_KHR_maintenance1",
    "VK_KHR_maintenance2",
    "VK_KHR_maintenance3",
    "VK_KHR_dedicated_allocation",
    "VK_KHR_get_memory_requirements2",
    "VK_KHR_bind_memory2",
};

constexpr const char *kExternalMemoryExtensions[] = {
    "VK_KHR_external_memory",      "VK_ANDROID_external_memory_android_hardware_buffer",
    "VK_EXT_queue_family_foreign", "VK_KHR_sampler_ycbcr_conversion",
    "VK_KHR_external_memory_fd",   "VK_KHR_external_semaphore_fd",
    "VK_KHR_external_fence",       "VK_KHR_external_fence_fd",
    "VK_KHR_external_semaphore",
};

constexpr const char *kCoreFeatureExtensions[] = {
    "VK_KHR_image_format_list",
    "VK_KHR_sampler_mirror_clamp_to_edge",
    "VK_EXT_descriptor_indexing",
    "VK_KHR_shader_float16_int8",
    "VK_KHR_16bit_storage",
    "VK_KHR_storage_buffer_storage_class",
    "VK_KHR_timeline_semaphore",
    "VK_KHR_create_renderpass2",
    "VK_KHR_depth_stencil_resolve",
    "VK_KHR_driver_properties",
    "VK_KHR_push_descriptor",
    "VK_KHR_8bit_storage",
    "VK_KHR_shader_float_controls",
    "VK_KHR_spirv_1_4",
    "VK_EXT_subgroup_size_control",
    "VK_KHR_buffer_device_address",
    "VK_KHR_synchronization2",
    "VK_KHR_dynamic_rendering",
    "VK_KHR_shader_subgroup_extended_types",
    "VK_KHR_vulkan_memory_model",
    "VK_KHR_separate_depth_stencil_layouts",
    "VK_KHR_uniform_buffer_standard_layout",
    "VK_KHR_imageless_framebuffer",
    "VK_KHR_shader_atomic_int64",
    "VK_KHR_shader_clock",
    "VK_EXT_scalar_block_layout",
    "VK_EXT_host_query_reset",
    "VK_EXT_memory_budget",
    "VK_EXT_hdr_metadata",
};

// The features switched on when the GPU has them; every other one stays off.
constexpr VkBool32 VkPhysicalDeviceFeatures::*kWantedFeatures[] = {
    &VkPhysicalDeviceFeatures::independentBlend,
    &VkPhysicalDeviceFeatures::geometryShader,
    &VkPhysicalDeviceFeatures::tessellationShader,
    &VkPhysicalDeviceFeatures::sampleRateShading,
    &VkPhysicalDeviceFeatures::dualSrcBlend,
    &VkPhysicalDeviceFeatures::logicOp,
    &VkPhysicalDeviceFeatures::multiDrawIndirect,
    &VkPhysicalDeviceFeatures::drawIndirectFirstInstance,
    &VkPhysicalDeviceFeatures::depthClamp,
    &VkPhysicalDeviceFeatures::depthBiasClamp,
    &VkPhysicalDeviceFeatures::fillModeNonSolid,
    &VkPhysicalDeviceFeatures::depthBounds,
    &VkPhysicalDeviceFeatures::wideLines,
    &VkPhysicalDeviceFeatures::largePoints,
    &VkPhysicalDeviceFeatures::multiViewport,
    &VkPhysicalDeviceFeatures::samplerAnisotropy,
    &VkPhysicalDeviceFeatures::textureCompressionETC2,
    &VkPhysicalDeviceFeatures::textureCompressionASTC_LDR,
    &VkPhysicalDeviceFeatures::textureCompressionBC,
    &VkPhysicalDeviceFeatures::occlusionQueryPrecise,
    &VkPhysicalDeviceFeatures::pipelineStatisticsQuery,
    &VkPhysicalDeviceFeatures::vertexPipelineStoresAndAtomics,
    &VkPhysicalDeviceFeatures::fragmentStoresAndAtomics,
    &VkPhysicalDeviceFeatures::shaderStorageImageExtendedFormats,
    &VkPhysicalDeviceFeatures::shaderUniformBufferArrayDynamicIndexing,
    &VkPhysicalDeviceFeatures::shaderSampledImageArrayDynamicIndexing,
    &VkPhysicalDeviceFeatures::shaderStorageBufferArrayDynamicIndexing,
    &VkPhysicalDeviceFeatures::shaderStorageImageArrayDynamicIndexing,
    &VkPhysicalDeviceFeatures::shaderClipDistance,
    &VkPhysicalDeviceFeatures::shaderCullDistance,
    &VkPhysicalDeviceFeatures::shaderFloat64,
    &VkPhysicalDeviceFeatures::shaderInt64,
    &VkPhysicalDeviceFeatures::shaderInt16,
};

constexpr const char *kTypeNames[] = {"other", "integrated GPU", "discrete GPU", "virtual GPU",
                                      "CPU"};

int typeScore(VkPhysicalDeviceType type)
{
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return 1;
    default:
        return 0;
    }
}

const char *dlerrorText()
{
    const char *text = dlerror();
    return text ? text : "unknown error";
}

} // namespace

GpuChoice chooseGpu(const std::vector<GpuCandidate> &gpus, const QByteArray &override)
{
    GpuChoice choice;
    int best = -1;
    for (uint32_t i = 0; i < gpus.size(); ++i) {
        const int score = (gpus[i].canPresent ? 100 : 0) + typeScore(gpus[i].type);
        if (score > best) {
            best = score;
            choice.index = i;
        }
    }
    if (override.isEmpty())
        return choice;
    bool number = false;
    const uint index = override.toUInt(&number, 10);
    if (number && index < gpus.size()) {
        choice.index = index;
        choice.forced = true;
    } else {
        choice.overrideIgnored = true;
    }
    return choice;
}

VulkanDeviceManager::VulkanDeviceManager(QObject *parent)
    : QObject(parent)
{
}

VulkanDeviceManager::~VulkanDeviceManager()
{
    if (s_shimManager == this)
        s_shimManager = nullptr;
    shutdown();
}

bool VulkanDeviceManager::initialize(QVulkanInstance *instance)
{
    if (!instance || !instance->isValid()) {
        emit errorOccurred(QStringLiteral("Invalid Vulkan instance"));
        return false;
    }
    m_instance = instance->vkInstance();
    if (!loadVulkanFunctions(instance)) {
        emit errorOccurred(QStringLiteral("Failed to load Vulkan functions"));
        return false;
    }
    if (!selectPhysicalDevice()) {
        emit errorOccurred(QStringLiteral("Failed to select physical device"));
        return false;
    }
    m_initialized = true;
    emit initializedChanged();
    qInfo() << "VulkanDeviceManager initialized successfully";
    return true;
}

bool VulkanDeviceManager::loadVulkanFunctions(QVulkanInstance *instance)
{
    qDebug() << "VulkanDeviceManager: platform" << QGuiApplication::platformName();
    m_vkGetInstanceProcAddr = nullptr;
    void *library = nullptr;
    const char *opened = nullptr;
    for (const char *name : kLoaderNames) {
        // Never closed: the resolver and everything it hands out live as long as the process.
        library = dlopen(name, RTLD_NOW);
        if (library) {
            opened = name;
            break;
        }
        qDebug() << "  dlopen(" << name << ") failed:" << dlerrorText();
    }
    if (library) {
        qDebug() << "  Loaded Vulkan from:" << opened;
        m_vkGetInstanceProcAddr =
            reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
        if (!m_vkGetInstanceProcAddr)
            qWarning() << "  dlsym(vkGetInstanceProcAddr) failed:" << dlerrorText();
        else
            qDebug() << "  Got vkGetInstanceProcAddr from native library:" << true;
    }
    if (!m_vkGetInstanceProcAddr) {
        m_vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
            instance->getInstanceProcAddr("vkGetInstanceProcAddr"));
        if (!m_vkGetInstanceProcAddr)
            return false;
        qDebug() << "  Fallback: Got vkGetInstanceProcAddr from Qt:" << true;
    }
    if (!m_vkGetInstanceProcAddr(m_instance, "vkEnumeratePhysicalDevices")) {
        qWarning() << "  vkGetInstanceProcAddr doesn't seem to work correctly!";
        return false;
    }
    s_shimManager = this;
    return true;
}

bool VulkanDeviceManager::selectPhysicalDevice()
{
    auto enumerate = instanceFunction<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices");
    if (!enumerate)
        return false;
    uint32_t count = 0;
    enumerate(m_instance, &count, nullptr);
    if (count == 0) {
        qWarning() << "No Vulkan-capable devices found";
        return false;
    }
    std::vector<VkPhysicalDevice> devices(count);
    enumerate(m_instance, &count, devices.data());
    devices.resize(count);

    auto properties =
        instanceFunction<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties");
    auto extensions = instanceFunction<PFN_vkEnumerateDeviceExtensionProperties>(
        "vkEnumerateDeviceExtensionProperties");

    std::vector<GpuCandidate> candidates(devices.size());
    std::vector<VkPhysicalDeviceProperties> described(devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        bool canPresent = true;
        if (extensions) {
            uint32_t n = 0;
            extensions(devices[i], nullptr, &n, nullptr);
            std::vector<VkExtensionProperties> list(n);
            extensions(devices[i], nullptr, &n, list.data());
            canPresent = false;
            for (uint32_t e = 0; e < n; ++e)
                canPresent =
                    canPresent
                    || std::strcmp(list[e].extensionName, VK_KHR_SWAPCHAIN_EXTENSION_NAME) == 0;
        }
        described[i] = {};
        if (properties)
            properties(devices[i], &described[i]);
        candidates[i] = {canPresent,
                         properties ? described[i].deviceType : VK_PHYSICAL_DEVICE_TYPE_OTHER};
    }

    const QByteArray override = qgetenv("ZARVO_VULKAN_DEVICE");
    const GpuChoice choice = chooseGpu(candidates, override);
    if (choice.overrideIgnored)
        qWarning("VulkanDeviceManager: ZARVO_VULKAN_DEVICE=%s is not one of the %u devices; "
                 "ignoring it",
                 override.constData(), count);
    m_physicalDevice = devices[choice.index];

    for (uint32_t i = 0; i < count; ++i) {
        const VkPhysicalDeviceProperties &p = described[i];
        const char *mark = i != choice.index ? ""
                         : choice.forced     ? " [SELECTED, forced]"
                                             : " [SELECTED]";
        const uint32_t type = uint32_t(p.deviceType);
        qInfo("VulkanDeviceManager: GPU %u%s: %s (%s) api %u.%u.%u driver 0x%08x vendor 0x%04x "
              "device 0x%04x can-present=%s",
              i, mark, p.deviceName, kTypeNames[type <= 4 ? type : 0], p.apiVersion >> 22,
              (p.apiVersion >> 12) & 0x3FF, p.apiVersion & 0xFFF, p.driverVersion, p.vendorID,
              p.deviceID, candidates[i].canPresent ? "yes" : "NO");
    }
    if (!candidates[choice.index].canPresent)
        qWarning() << "VulkanDeviceManager: the selected device does not support "
                      "VK_KHR_swapchain -- it cannot present. Nothing will appear on screen. Set "
                      "ZARVO_VULKAN_DEVICE=<n> to choose another from the list above.";
    return true;
}

std::vector<std::string> VulkanDeviceManager::queryAvailableExtensions()
{
    std::vector<std::string> names;
    if (!m_vkGetInstanceProcAddr || !m_physicalDevice)
        return names;
    if (!m_extensionsCached) {
        auto extensions = instanceFunction<PFN_vkEnumerateDeviceExtensionProperties>(
            "vkEnumerateDeviceExtensionProperties");
        if (!extensions)
            return names;
        uint32_t n = 0;
        extensions(m_physicalDevice, nullptr, &n, nullptr);
        m_availableExtensions.resize(n);
        extensions(m_physicalDevice, nullptr, &n, m_availableExtensions.data());
        m_availableExtensions.resize(n);
        m_extensionsCached = true;
    }
    for (const VkExtensionProperties &extension : m_availableExtensions)
        names.emplace_back(extension.extensionName);
    return names;
}

bool VulkanDeviceManager::isExtensionAvailable(const char *name)
{
    for (const std::string &available : queryAvailableExtensions())
        if (available == name)
            return true;
    return false;
}

std::vector<const char *> VulkanDeviceManager::buildRequiredExtensions()
{
    std::vector<const char *> wanted{VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    wanted.insert(wanted.end(), std::begin(kMaintenanceExtensions),
                  std::end(kMaintenanceExtensions));
    wanted.insert(wanted.end(), std::begin(kExternalMemoryExtensions),
                  std::end(kExternalMemoryExtensions));
    wanted.insert(wanted.end(), std::begin(kCoreFeatureExtensions),
                  std::end(kCoreFeatureExtensions));
    std::vector<const char *> result;
    for (const char *name : wanted)
        if (isExtensionAvailable(name))
            result.push_back(name);
    return result;
}

VkPhysicalDeviceFeatures VulkanDeviceManager::buildRequiredFeatures()
{
    VkPhysicalDeviceFeatures features{};
    auto query = instanceFunction<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures");
    if (!m_physicalDevice || !query)
        return features;
    VkPhysicalDeviceFeatures supported{};
    query(m_physicalDevice, &supported);
    for (VkBool32 VkPhysicalDeviceFeatures::*feature : kWantedFeatures)
        features.*feature = supported.*feature;
    return features;
}

bool VulkanDeviceManager::findQueueFamily(VkSurfaceKHR surface)
{
    auto families = instanceFunction<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
        "vkGetPhysicalDeviceQueueFamilyProperties");
    auto support = instanceFunction<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>(
        "vkGetPhysicalDeviceSurfaceSupportKHR");
    if (!families || (surface && !support))
        return false;
    uint32_t count = 0;
    families(m_physicalDevice, &count, nullptr);
    std::vector<VkQueueFamilyProperties> list(count);
    families(m_physicalDevice, &count, list.data());
    for (uint32_t i = 0; i < count; ++i) {
        if (!(list[i].queueFlags & VK_QUEUE_GRAPHICS_BIT))
            continue;
        m_queueFamilyIndex = i;
        m_presentationQueueFamilyIndex = i;
        if (!surface)
            return true;
        VkBool32 presents = VK_FALSE;
        if (support(m_physicalDevice, i, surface, &presents) == VK_SUCCESS && presents)
            return true;
    }
    return false;
}

bool VulkanDeviceManager::createDeviceForSoftwareRendering(VkSurfaceKHR surface)
{
    if (!m_initialized)
        return false;
    if (!findQueueFamily(surface)) {
        qWarning() << "VulkanDeviceManager: no graphics queue family can present to the surface";
        return false;
    }
    if (!createDeviceFallback(surface))
        return false;
    emit deviceCreated();
    return true;
}

bool VulkanDeviceManager::createDeviceFallback(VkSurfaceKHR surface)
{
    Q_UNUSED(surface)
    qDebug() << "VulkanDeviceManager::createDeviceFallback";
    auto create = instanceFunction<PFN_vkCreateDevice>("vkCreateDevice");
    if (!create) {
        qWarning() << "Failed to get vkCreateDevice";
        return false;
    }
    const float priority = 1.0f;
    const VkDeviceQueueCreateInfo queue{
        .sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
        .queueFamilyIndex = m_queueFamilyIndex,
        .queueCount = 1,
        .pQueuePriorities = &priority,
    };
    std::vector<const char *> extensions = buildRequiredExtensions();
    VkPhysicalDeviceFeatures features = buildRequiredFeatures();
    VkDeviceCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
        .queueCreateInfoCount = 1,
        .pQueueCreateInfos = &queue,
        .enabledExtensionCount = uint32_t(extensions.size()),
        .ppEnabledExtensionNames = extensions.data(),
        .pEnabledFeatures = &features,
    };
    VkResult result = create(m_physicalDevice, &info, nullptr, &m_device);
    if (result != VK_SUCCESS) {
        // Some drivers refuse a combination they advertise piece by piece: ask for the least.
        extensions.clear();
        if (isExtensionAvailable(VK_KHR_SWAPCHAIN_EXTENSION_NAME))
            extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
        features = {};
        info.enabledExtensionCount = uint32_t(extensions.size());
        info.ppEnabledExtensionNames = extensions.data();
        result = create(m_physicalDevice, &info, nullptr, &m_device);
        if (result != VK_SUCCESS) {
            qWarning() << "Failed to create Vulkan device:" << result;
            m_device = VK_NULL_HANDLE;
            return false;
        }
    }
    m_deviceOwned = true;
    m_vkGetDeviceProcAddr = instanceFunction<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
    auto getQueue = instanceFunction<PFN_vkGetDeviceQueue>("vkGetDeviceQueue");
    if (getQueue)
        getQueue(m_device, m_queueFamilyIndex, 0, &m_queue);
    m_presentationQueue = m_queue;
    m_presentationQueueFamilyIndex = m_queueFamilyIndex;
    qDebug() << "VulkanDeviceManager::createDeviceFallback - Device created:"
             << static_cast<const void *>(m_device);
    return true;
}

bool VulkanDeviceManager::adoptExternalDevice(VkPhysicalDevice physicalDevice, VkDevice device,
                                              VkQueue queue, uint32_t queueFamilyIndex)
{
    qDebug() << "VulkanDeviceManager::adoptExternalDevice"
             << static_cast<const void *>(physicalDevice) << static_cast<const void *>(device)
             << static_cast<const void *>(queue) << queueFamilyIndex;
    if (!device) {
        qWarning() << "VulkanDeviceManager::adoptExternalDevice - invalid device";
        return false;
    }
    m_physicalDevice = physicalDevice;
    m_device = device;
    m_queueFamilyIndex = queueFamilyIndex;
    m_presentationQueueFamilyIndex = queueFamilyIndex;
    m_deviceOwned = false;
    m_usingExternalDevice = true;

    PFN_vkGetDeviceProcAddr resolver = nullptr;
    for (const char *name : kAdoptLoaderNames) {
        void *library = dlopen(name, RTLD_NOW);
        if (!library) {
            qDebug() << "  adoptExternalDevice dlopen(" << name << ") failed:" << dlerrorText();
            continue;
        }
        resolver = reinterpret_cast<PFN_vkGetDeviceProcAddr>(dlsym(library, "vkGetDeviceProcAddr"));
        if (!resolver)
            qWarning() << "  dlsym(vkGetDeviceProcAddr) failed:" << dlerrorText();
        break;
    }
    if (!resolver)
        resolver = instanceFunction<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
    if (!resolver) {
        qWarning()
            << "VulkanDeviceManager::adoptExternalDevice - failed to get vkGetDeviceProcAddr";
        return false;
    }
    m_vkGetDeviceProcAddr = resolver;
    if (!queue)
        if (auto getQueue = instanceFunction<PFN_vkGetDeviceQueue>("vkGetDeviceQueue"))
            getQueue(device, queueFamilyIndex, 0, &queue);
    if (!queue) {
        qWarning() << "VulkanDeviceManager::adoptExternalDevice - failed to get queue";
        return false;
    }
    m_queue = queue;
    m_presentationQueue = queue;
    qDebug() << "VulkanDeviceManager::adoptExternalDevice - success";
    return true;
}

void VulkanDeviceManager::shutdown()
{
    if (!m_initialized)
        return;
    if (m_deviceOwned && m_device)
        if (auto destroy = instanceFunction<PFN_vkDestroyDevice>("vkDestroyDevice"))
            destroy(m_device, nullptr);
    if (m_headlessSurface)
        if (auto destroy = instanceFunction<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR"))
            destroy(m_instance, m_headlessSurface, nullptr);
    m_physicalDevice = VK_NULL_HANDLE;
    m_device = VK_NULL_HANDLE;
    m_headlessSurface = VK_NULL_HANDLE;
    m_queue = VK_NULL_HANDLE;
    m_presentationQueue = VK_NULL_HANDLE;
    m_negotiationInterface = nullptr;
    m_extensionsCached = false;
    m_initialized = false;
    m_deviceOwned = false;
    m_usingExternalDevice = false;
    m_availableExtensions.clear();
    emit initializedChanged();
}

} // namespace Zarvo
