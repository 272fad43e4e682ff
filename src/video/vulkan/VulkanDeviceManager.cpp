/*
 * Picks a GPU, then gets a logical Vulkan device and queue for it: negotiated with a libretro
 * core, created here, or adopted from outside. The usual order is initialize,
 * setNegotiationInterface if the core offers one, createDevice, and at the end shutdown, which
 * resets the session. Entry points are mostly looked up by name through one vkGetInstanceProcAddr
 * found during initialize. Cores receive a shim of that resolver instead, so that a headless
 * surface made here looks presentable to them. The shim functions are static and reach the manager
 * through a file-level pointer, while m_deviceOwned decides whether shutdown destroys the device.
 */
#include "video/vulkan/VulkanDeviceManager.h"

#include "support/LogCategories.h"
#include "video/vulkan/LibretroVulkanV2.h"

#include <QDebug>
#include <QGuiApplication>
#include <QVulkanInstance>

#include <dlfcn.h>

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace Zarvo {

namespace {

// The shims are plain Vulkan callbacks without a user pointer, so they find their manager here.
// loadVulkanFunctions sets it once its resolver has passed the probe, so the last manager to load
// wins; the destructor clears it only if it still names that object.
VulkanDeviceManager *s_shimManager = nullptr;

// Tried in order until one opens. The bare names go through the dynamic linker's search; the
// absolute paths serve systems where that search finds nothing.
constexpr const char *kLoaderNames[] = {
    "libvulkan.so.1",
    "libvulkan.so",
    "/usr/lib/libvulkan.so.1",
    "/usr/lib64/libvulkan.so.1",
    "/usr/lib/x86_64-linux-gnu/libvulkan.so.1",
    "/usr/lib/aarch64-linux-gnu/libvulkan.so.1",
};

// The list for adoptExternalDevice, which turns to the instance resolver when none of these yields
// vkGetDeviceProcAddr.
constexpr const char *kAdoptLoaderNames[] = {
    "libvulkan.so.1",
    "libvulkan.so",
    "/usr/lib/libvulkan.so.1",
    "/usr/lib64/libvulkan.so.1",
};

// This list and the two after it are wishes, not demands: buildRequiredExtensions drops each name
// the chosen GPU does not report, so a new entry cannot make device creation ask for something
// unlisted.
constexpr const char *kMaintenanceExtensions[] = {
    "VK_KHR_maintenance1",
    "VK_KHR_maintenance2",
    "VK_KHR_maintenance3",
    "VK_KHR_dedicated_allocation",
    "VK_KHR_get_memory_requirements2",
    "VK_KHR_bind_memory2",
};

// For sharing memory and synchronisation objects outside this device, as Android hardware buffers
// or as file descriptors. On a driver without the Android extension that name is simply filtered
// out.
constexpr const char *kExternalMemoryExtensions[] = {
    "VK_KHR_external_memory",      "VK_ANDROID_external_memory_android_hardware_buffer",
    "VK_EXT_queue_family_foreign", "VK_KHR_sampler_ycbcr_conversion",
    "VK_KHR_external_memory_fd",   "VK_KHR_external_semaphore_fd",
    "VK_KHR_external_fence",       "VK_KHR_external_fence_fd",
    "VK_KHR_external_semaphore",
};

// Many of these became core in later Vulkan versions, but the filter goes by the names the driver
// lists, not by its API version. A name the driver does not list is just not requested.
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

// Indexed by the numeric value of VkPhysicalDeviceType, from 0 (other) to 4 (CPU), so the order
// must follow that enum. The log in selectPhysicalDevice maps larger values to entry 0.
constexpr const char *kTypeNames[] = {"other", "integrated GPU", "discrete GPU", "virtual GPU",
                                      "CPU"};

// A tie-breaker for chooseGpu, where higher is better. The values must stay below the 100 points
// given there for presentation, or a fast GPU that cannot present could win over one that can.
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

// Vulkan's two-call enumeration over a fixed list.
template <typename T, size_t N>
VkResult fillEnumeration(const T (&offered)[N], uint32_t *count, T *out)
{
    // With a null `out` the caller is asking only how many entries there are, so it can make room
    // for a second call.
    if (!out) {
        *count = uint32_t(N);
        return VK_SUCCESS;
    }
    // On input `*count` is the caller's room, on output the number written. With two entries
    // offered and room for one, one is copied, `*count` stays 1 and the result is VK_INCOMPLETE;
    // with room for five, both are copied, `*count` becomes 2 and the result is VK_SUCCESS.
    const uint32_t written = std::min(*count, uint32_t(N));
    std::copy(offered, offered + written, out);
    *count = written;
    return written < N ? VK_INCOMPLETE : VK_SUCCESS;
}

// Reading dlerror also clears the pending message, so call this once, straight after the failed
// dlopen or dlsym. The fallback text matters because dlerror gives null when nothing is pending.
const char *dlerrorText()
{
    const char *text = dlerror();
    return text ? text : "unknown error";
}

} // namespace

// Scores each GPU with 100 for being able to present plus 0 to 4 for its type, so a CPU renderer
// that presents (101) beats a discrete GPU that does not (4). A valid override then replaces the
// winner whatever its score, even if that device cannot present.
GpuChoice chooseGpu(const std::vector<GpuCandidate> &gpus, const QByteArray &override)
{
    GpuChoice choice;
    int best = -1;
    for (uint32_t i = 0; i < gpus.size(); ++i) {
        const int score = (gpus[i].canPresent ? 100 : 0) + typeScore(gpus[i].type);
        // Strictly greater, so the earlier device wins a tie: two presenting discrete GPUs both
        // score 104 and index 0 stays chosen. Starting `best` at -1 lets even a score of 0 be
        // picked.
        if (score > best) {
            best = score;
            choice.index = i;
        }
    }
    if (override.isEmpty())
        return choice;
    // The override is a decimal index in enumeration order. With two GPUs, "1" forces the second,
    // while "2", "-1" and "abc" set overrideIgnored and leave the automatic choice in place.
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

// The shim pointer goes before the teardown, so a shim called from then on reports failure instead
// of reaching into a dying manager. A newer manager that has registered itself keeps its place.
VulkanDeviceManager::~VulkanDeviceManager()
{
    if (s_shimManager == this)
        s_shimManager = nullptr;
    shutdown();
}

// createDevice refuses to run until this has succeeded. The order is fixed: m_instance is passed
// to the resolver in loadVulkanFunctions, and selectPhysicalDevice needs that resolver. The flag
// is set last, so a failed step never marks the manager as ready.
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
    qCInfo(zarvoVulkan) << "VulkanDeviceManager initialized successfully";
    return true;
}

// Finds vkGetInstanceProcAddr, preferring the system's loader library and using Qt's resolver only
// as a fallback. The result counts only after a probe with the real instance.
bool VulkanDeviceManager::loadVulkanFunctions(QVulkanInstance *instance)
{
    qCDebug(zarvoVulkan) << "VulkanDeviceManager: platform" << QGuiApplication::platformName();
    m_vkGetInstanceProcAddr = nullptr;
    void *library = nullptr;
    const char *opened = nullptr;
    // RTLD_NOW binds every symbol at open, so a library with unresolved references fails here,
    // where the next name can still be tried, rather than at some later call.
    for (const char *name : kLoaderNames) {
        // Never closed: the resolver and everything it hands out live as long as the process.
        library = dlopen(name, RTLD_NOW);
        if (library) {
            opened = name;
            break;
        }
        qCDebug(zarvoVulkan) << "  dlopen(" << name << ") failed:" << dlerrorText();
    }
    if (library) {
        qCDebug(zarvoVulkan) << "  Loaded Vulkan from:" << opened;
        m_vkGetInstanceProcAddr =
            reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
        if (!m_vkGetInstanceProcAddr)
            qCWarning(zarvoVulkan) << "  dlsym(vkGetInstanceProcAddr) failed:" << dlerrorText();
        else
            qCDebug(zarvoVulkan) << "  Got vkGetInstanceProcAddr from native library:" << true;
    }
    // Reached both when no library opened and when one opened but lacks the symbol.
    if (!m_vkGetInstanceProcAddr) {
        m_vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
            instance->getInstanceProcAddr("vkGetInstanceProcAddr"));
        if (!m_vkGetInstanceProcAddr)
            return false;
        qCDebug(zarvoVulkan) << "  Fallback: Got vkGetInstanceProcAddr from Qt:" << true;
    }
    // A working resolver must know this command for a valid instance, so null here means that the
    // resolver and m_instance do not belong together. It is better to stop now than to fail on the
    // first real call.
    if (!m_vkGetInstanceProcAddr(m_instance, "vkEnumeratePhysicalDevices")) {
        qCWarning(zarvoVulkan) << "  vkGetInstanceProcAddr doesn't seem to work correctly!";
        return false;
    }
    // Registered only after the probe, so a manager with an unusable resolver does not displace
    // the one registered before it.
    s_shimManager = this;
    return true;
}

// Describes every GPU, lets chooseGpu decide, then logs the whole list so that a user can see
// which index to put in ZARVO_VULKAN_DEVICE. It fails only when enumeration is unavailable or
// finds no device; an unusable override merely warns.
bool VulkanDeviceManager::selectPhysicalDevice()
{
    auto enumerate = instanceFunction<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices");
    if (!enumerate)
        return false;
    uint32_t count = 0;
    enumerate(m_instance, &count, nullptr);
    if (count == 0) {
        qCWarning(zarvoVulkan) << "No Vulkan-capable devices found";
        return false;
    }
    std::vector<VkPhysicalDevice> devices(count);
    enumerate(m_instance, &count, devices.data());
    // The second call writes back how many handles it really filled in, which can be fewer than
    // the first call announced. Trimming keeps null handles out of the loops below.
    devices.resize(count);

    auto properties =
        instanceFunction<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties");
    auto extensions = instanceFunction<PFN_vkEnumerateDeviceExtensionProperties>(
        "vkEnumerateDeviceExtensionProperties");

    // `devices`, `candidates` and `described` run in parallel: one index means the same GPU in all
    // three, in the log and in the environment variable.
    std::vector<GpuCandidate> candidates(devices.size());
    std::vector<VkPhysicalDeviceProperties> described(devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        // Without the enumeration function a GPU is presumed able to present; with it, the
        // swapchain extension must be listed. This says nothing about a particular surface, which
        // findQueueFamily checks later.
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
        // Zeroed first, so that when the properties function is missing the log prints zeros and
        // an empty name instead of garbage. Such a GPU is scored as type "other".
        described[i] = {};
        if (properties)
            properties(devices[i], &described[i]);
        candidates[i] = {canPresent,
                         properties ? described[i].deviceType : VK_PHYSICAL_DEVICE_TYPE_OTHER};
    }

    const QByteArray override = qgetenv("ZARVO_VULKAN_DEVICE");
    const GpuChoice choice = chooseGpu(candidates, override);
    if (choice.overrideIgnored)
        qCWarning(zarvoVulkan,
                  "VulkanDeviceManager: ZARVO_VULKAN_DEVICE=%s is not one of the %u devices; "
                  "ignoring it",
                  override.constData(), count);
    m_physicalDevice = devices[choice.index];

    for (uint32_t i = 0; i < count; ++i) {
        const VkPhysicalDeviceProperties &p = described[i];
        const char *mark = i != choice.index ? ""
                         : choice.forced     ? " [SELECTED, forced]"
                                             : " [SELECTED]";
        // Held as unsigned so the bounds check before kTypeNames covers every value. The shifts
        // below unpack Vulkan's packed version: 1.3.250 is stored as 4206842, from which `>> 22`
        // gives 1, `>> 12` masked to ten bits gives 3, and the low twelve bits give 250.
        const uint32_t type = uint32_t(p.deviceType);
        qCInfo(zarvoVulkan,
               "VulkanDeviceManager: GPU %u%s: %s (%s) api %u.%u.%u driver 0x%08x vendor 0x%04x "
               "device 0x%04x can-present=%s",
               i, mark, p.deviceName, kTypeNames[type <= 4 ? type : 0], p.apiVersion >> 22,
               (p.apiVersion >> 12) & 0x3FF, p.apiVersion & 0xFFF, p.driverVersion, p.vendorID,
               p.deviceID, candidates[i].canPresent ? "yes" : "NO");
    }
    // Only a warning: selection still succeeds, and buildRequiredExtensions later leaves the
    // swapchain extension out for such a device.
    if (!candidates[choice.index].canPresent)
        qCWarning(zarvoVulkan)
            << "VulkanDeviceManager: the selected device does not support "
               "VK_KHR_swapchain -- it cannot present. Nothing will appear on screen. Set "
               "ZARVO_VULKAN_DEVICE=<n> to choose another from the list above.";
    return true;
}

// Reads the chosen GPU's extension list once and answers from the cache afterwards, though each
// call builds fresh strings. The result is empty until a resolver and a physical device exist.
// createDeviceV1 drops the cache when the core moves to another GPU, and so does shutdown.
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
        // Cuts the list to what the second call actually wrote, so no blank names remain.
        m_availableExtensions.resize(n);
        // Set only after the list has been read; when the function could not be resolved, the next
        // call tries again.
        m_extensionsCached = true;
    }
    for (const VkExtensionProperties &extension : m_availableExtensions)
        names.emplace_back(extension.extensionName);
    return names;
}

// Compares text, not pointers, so `name` may come from any string but must not be null. Each call
// walks a newly built list, which suits setup work better than a per-frame path. The answer is
// false while no GPU is selected.
bool VulkanDeviceManager::isExtensionAvailable(const char *name)
{
    for (const std::string &available : queryAvailableExtensions())
        if (available == name)
            return true;
    return false;
}

// Returns the wished-for extensions that the GPU lists, swapchain first. A GPU offering just
// VK_KHR_swapchain and VK_KHR_maintenance1 yields those two, and one offering none of the names
// yields an empty list. The pointers refer to string literals, so they stay valid after the vector
// is gone.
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

// Starts with every feature off and copies the GPU's own answer for each wanted one, so the result
// never requests an unsupported feature. Without a GPU or the query function it is all off, which
// is still valid for device creation.
VkPhysicalDeviceFeatures VulkanDeviceManager::buildRequiredFeatures()
{
    VkPhysicalDeviceFeatures features{};
    auto query = instanceFunction<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures");
    if (!m_physicalDevice || !query)
        return features;
    VkPhysicalDeviceFeatures supported{};
    query(m_physicalDevice, &supported);
    // Each entry is a pointer to a member: the same field is read from `supported` and written to
    // `features`. Enabling another core feature takes only another entry in kWantedFeatures.
    for (VkBool32 VkPhysicalDeviceFeatures::*feature : kWantedFeatures)
        features.*feature = supported.*feature;
    return features;
}

// Picks one family for both drawing and presenting. Suppose family 0 is compute only, 1 has
// graphics but cannot present to the surface, and 2 can do both: with a surface the answer is 2,
// without one it is 1. The index members are written while trying, so read them only after a true
// result.
bool VulkanDeviceManager::findQueueFamily(VkSurfaceKHR surface)
{
    auto families = instanceFunction<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
        "vkGetPhysicalDeviceQueueFamilyProperties");
    auto support = instanceFunction<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>(
        "vkGetPhysicalDeviceSurfaceSupportKHR");
    // The surface query belongs to an instance extension and may be absent on a headless run, so
    // its absence is an error only when there is a surface to ask about.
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
        // Starts as false and counts only if the call succeeds, so a failed query moves on to the
        // next family instead of ending the search.
        VkBool32 presents = VK_FALSE;
        if (support(m_physicalDevice, i, surface, &presents) == VK_SUCCESS && presents)
            return true;
    }
    return false;
}

// Keeps the core's extensions first and in their order, then adds the frontend's that are not
// there yet: A, B merged with B, C gives A, B, C. createDeviceWrapperCallback relies on this order
// to tell which ones were appended. Only pointers are copied, so the core's strings must outlive
// the result.
std::vector<const char *> mergeDeviceExtensions(const VkDeviceCreateInfo &createInfo,
                                                const std::vector<const char *> &frontendExtensions)
{
    std::vector<const char *> merged(createInfo.ppEnabledExtensionNames,
                                     createInfo.ppEnabledExtensionNames
                                         + createInfo.enabledExtensionCount);
    for (const char *name : frontendExtensions) {
        // Compared by content, because the core's library holds its own copy of the same name at
        // another address.
        const bool present = std::any_of(merged.begin(), merged.end(), [name](const char *have) {
            return std::strcmp(have, name) == 0;
        });
        if (!present)
            merged.push_back(name);
    }
    return merged;
}

// Must come before createDevice, the place where negotiation happens. Only the pointer is kept, so
// the core's structure has to stay alive until shutdown or createDeviceForSoftwareRendering drops
// it. A null or wrongly typed interface is refused and leaves an earlier one in place.
bool VulkanDeviceManager::setNegotiationInterface(
    const retro_hw_render_context_negotiation_interface_vulkan *interface)
{
    if (!interface)
        return false;
    if (interface->interface_type != RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN) {
        qCWarning(zarvoVulkan) << "Invalid negotiation interface type";
        return false;
    }
    m_negotiationInterface = interface;
    qCDebug(zarvoVulkan) << "Negotiation interface set, version:" << interface->interface_version;
    qCDebug(zarvoVulkan) << "  get_application_info:"
                         << (interface->get_application_info != nullptr);
    qCDebug(zarvoVulkan) << "  create_device:" << (interface->create_device != nullptr);
    if (const NegotiationInterfaceV2 *v2 = negotiationV2(interface))
        qCDebug(zarvoVulkan) << "  create_device2:" << (v2->create_device2 != nullptr);
    return true;
}

// Null means the core expressed no wishes, either because there is no interface or because it
// lacks this callback. Otherwise the core's own answer is passed through, and the structure
// remains the core's.
const VkApplicationInfo *VulkanDeviceManager::getCoreApplicationInfo() const
{
    if (!m_negotiationInterface || !m_negotiationInterface->get_application_info)
        return nullptr;
    return m_negotiationInterface->get_application_info();
}

// What a core must be given in place of the real resolver, since only the shim makes the headless
// surface look presentable. Null until loadVulkanFunctions has found something to forward to.
PFN_vkGetInstanceProcAddr VulkanDeviceManager::coreFacingGetInstanceProcAddr() const
{
    return m_vkGetInstanceProcAddr ? &VulkanDeviceManager::shimGetInstanceProcAddr : nullptr;
}

// Gets a device by negotiation if the core offers an interface, else by createDeviceFallback. Once
// negotiation has been tried, its failure ends the launch; there is no switch to the fallback. On
// success the device, queues and family indices are set and deviceCreated is emitted.
bool VulkanDeviceManager::createDevice(VkSurfaceKHR surface)
{
    if (!m_initialized) {
        emit errorOccurred(QStringLiteral("Not initialized"));
        return false;
    }
    // A second device would overwrite the handle of the first, which could then no longer be
    // released, so shutdown has to come in between.
    if (m_device) {
        qCWarning(zarvoVulkan) << "VulkanDeviceManager::createDevice - a device already exists;"
                               << "the previous session was not torn down";
        emit errorOccurred(QStringLiteral("Vulkan device already created"));
        return false;
    }
    // This family is what the fallback creates its queue from. A negotiated device replaces both
    // indices with the ones the core reports.
    if (!findQueueFamily(surface)) {
        emit errorOccurred(QStringLiteral("Failed to find suitable queue family"));
        return false;
    }
    // Stays false when negotiation is switched off or there is no interface, and both cases lead
    // to the fallback below. A failed negotiation returns before getting there.
    bool created = false;
    // Only the exact value "0" switches negotiation off; an unset or empty variable leaves it on.
    if (qgetenv("ZARVO_VULKAN_NEGOTIATION") == "0") {
        qCInfo(zarvoVulkan)
            << "VulkanDeviceManager: negotiation disabled by ZARVO_VULKAN_NEGOTIATION=0,"
            << "creating the device here instead";
    } else if (m_negotiationInterface) {
        if (!surface && m_negotiationWantsSurface)
            surface = headlessSurfaceForNegotiation();
        const NegotiationInterfaceV2 *v2 = negotiationV2(m_negotiationInterface);
        if (v2 && v2->create_device2) {
            qCDebug(zarvoVulkan) << "VulkanDeviceManager: Trying V2 device creation";
            created = createDeviceV2(surface);
        }
        // V1 is also tried when V2 exists but declined, so a core offering both gets two chances.
        if (!created && m_negotiationInterface->create_device) {
            qCDebug(zarvoVulkan) << "VulkanDeviceManager: Trying V1 device creation";
            created = createDeviceV1(surface);
        }
        if (!created) {
            qCWarning(zarvoVulkan)
                << "VulkanDeviceManager: the core's own device negotiation failed --"
                << "failing the launch rather than handing a frontend-created device"
                << "to a core whose backend did not finish initialising";
            emit errorOccurred(QStringLiteral("The core's Vulkan device negotiation failed"));
            return false;
        }
    }
    if (!created) {
        qCDebug(zarvoVulkan) << "VulkanDeviceManager: Using fallback device creation";
        if (!createDeviceFallback(surface)) {
            emit errorOccurred(QStringLiteral("Failed to create Vulkan device"));
            return false;
        }
    }
    // createDeviceFallback has already set the device resolver, but the negotiated paths have not.
    // A failed lookup leaves the present value alone.
    if (m_device)
        if (auto resolver = instanceFunction<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr"))
            m_vkGetDeviceProcAddr = resolver;
    emit deviceCreated();
    qCDebug(zarvoVulkan) << "VulkanDeviceManager: Device created successfully";
    return true;
}

// Dropping the interface sends createDevice straight to the fallback. It is not restored
// afterwards, so a later negotiating session has to call setNegotiationInterface again.
bool VulkanDeviceManager::createDeviceForSoftwareRendering(VkSurfaceKHR surface)
{
    m_negotiationInterface = nullptr;
    return createDevice(surface);
}

// Here the core fills in the device's create info but has the device made through
// createDeviceWrapperCallback, which gives this side the chance to add its own extensions. `this`
// travels along as the opaque pointer. Members change only after both handles have been checked,
// so a false result leaves V1 a clean start.
bool VulkanDeviceManager::createDeviceV2(VkSurfaceKHR surface)
{
    const NegotiationInterfaceV2 *v2 = negotiationV2(m_negotiationInterface);
    if (!v2 || !v2->create_device2)
        return false;
    qCInfo(zarvoVulkan) << "VulkanDeviceManager: calling create_device2, surface ="
                        << static_cast<const void *>(surface)
                        << (surface ? "(real)" : "(none -- headless)");
    // Zeroed so that anything the core leaves unfilled reads as null, which the handle check and
    // the presentation queue choice below depend on.
    retro_vulkan_context context{};
    if (!v2->create_device2(&context, m_instance, m_physicalDevice, surface,
                            coreFacingGetInstanceProcAddr(), createDeviceWrapperCallback, this)) {
        qCWarning(zarvoVulkan)
            << "VulkanDeviceManager: create_device2 returned false -- the core"
            << "declined to make a device. With a null surface this is the"
            << "likeliest place for a core that assumes presentation to give up.";
        return false;
    }
    if (!context.device || !context.queue) {
        qCWarning(zarvoVulkan)
            << "VulkanDeviceManager::createDeviceV2 - Core returned invalid handles!";
        return false;
    }
    m_device = context.device;
    m_queue = context.queue;
    m_queueFamilyIndex = context.queue_family_index;
    // A core that uses one queue for everything may leave the presentation queue null; the
    // graphics queue then does both jobs.
    m_presentationQueue = context.presentation_queue ? context.presentation_queue : context.queue;
    m_presentationQueueFamilyIndex = context.presentation_queue_family_index;
    // With this false, shutdown forgets the handle without calling vkDestroyDevice.
    m_deviceOwned = false;
    qCInfo(zarvoVulkan) << "VulkanDeviceManager: create_device2 succeeded, device"
                        << static_cast<const void *>(m_device) << "queue family"
                        << m_queueFamilyIndex << "presentation queue"
                        << static_cast<const void *>(m_presentationQueue);
    return true;
}

// Called back by the core during create_device2, with the manager in `opaque`. It first tries the
// core's request with the missing frontend extensions added, then the request exactly as the core
// wrote it. A null return tells the core that no device could be made.
VkDevice VulkanDeviceManager::createDeviceWrapperCallback(VkPhysicalDevice gpu, void *opaque,
                                                          const VkDeviceCreateInfo *createInfo)
{
    qCDebug(zarvoVulkan) << "VulkanDeviceManager::createDeviceWrapperCallback called";
    auto *manager = static_cast<VulkanDeviceManager *>(opaque);
    auto create =
        manager ? manager->instanceFunction<PFN_vkCreateDevice>("vkCreateDevice") : nullptr;
    if (!create || !createInfo) {
        qCWarning(zarvoVulkan) << "  Failed to get vkCreateDevice function";
        return VK_NULL_HANDLE;
    }
    // `merged` owns the pointer array that `info` will refer to, so it has to live until
    // vkCreateDevice returns.
    const std::vector<const char *> merged =
        mergeDeviceExtensions(*createInfo, manager->buildRequiredExtensions());
    if (merged.size() > createInfo->enabledExtensionCount) {
        QStringList appended;
        // The core's entries come first, so everything from its count onwards was added here: with
        // 3 from the core and 5 merged, indices 3 and 4 are logged.
        for (size_t i = createInfo->enabledExtensionCount; i < merged.size(); ++i)
            appended << QString::fromLatin1(merged[i]);
        qCInfo(zarvoVulkan).noquote()
            << "VulkanDeviceManager: appended frontend extensions to the core's "
               "device:"
            << appended.join(QStringLiteral(", "));
    }
    // A shallow copy: queues, features and the pNext chain remain the core's, and only the
    // extension list differs. The core's structure is const and stays untouched, which makes the
    // verbatim retry possible.
    VkDeviceCreateInfo info = *createInfo;
    info.enabledExtensionCount = uint32_t(merged.size());
    info.ppEnabledExtensionNames = merged.data();
    VkDevice device = VK_NULL_HANDLE;
    VkResult result = create(gpu, &info, nullptr, &device);
    if (result == VK_SUCCESS) {
        qCDebug(zarvoVulkan) << "  Device created successfully:"
                             << static_cast<const void *>(device);
        return device;
    }
    qCWarning(zarvoVulkan) << "VulkanDeviceManager: vkCreateDevice failed with the frontend's"
                           << "extensions appended, VkResult" << result
                           << "-- retrying with the core's createInfo verbatim";
    // An extension the core never asked for should not cost it its device, so the second attempt
    // leaves the additions out. If this fails too, the cause lies in the core's own request or the
    // driver.
    result = create(gpu, createInfo, nullptr, &device);
    if (result != VK_SUCCESS) {
        qCWarning(zarvoVulkan) << "  vkCreateDevice failed verbatim too, VkResult" << result
                               << "-- the core's own createInfo does not work on this device";
        return VK_NULL_HANDLE;
    }
    qCWarning(zarvoVulkan)
        << "  verbatim retry succeeded -- the driver rejected an appended"
        << "extension it advertises; the AHB bridge cannot import from this device";
    return device;
}

// The older route: the core receives the extension list and features up front and returns a
// finished device, so there is no callback in which to adjust or retry the request. Both the list
// and the features are locals that live only for the duration of the call.
bool VulkanDeviceManager::createDeviceV1(VkSurfaceKHR surface)
{
    if (!m_negotiationInterface || !m_negotiationInterface->create_device)
        return false;
    std::vector<const char *> extensions = buildRequiredExtensions();
    qCDebug(zarvoVulkan) << "=== VulkanDeviceManager::createDeviceV1 START ===";
    qCDebug(zarvoVulkan) << "  Required extensions:" << extensions.size();
    for (const char *name : extensions)
        qCDebug(zarvoVulkan) << "    -" << name;
    const VkPhysicalDeviceFeatures features = buildRequiredFeatures();
    retro_vulkan_context context{};
    const bool made = m_negotiationInterface->create_device(
        &context, m_instance, m_physicalDevice, surface, coreFacingGetInstanceProcAddr(),
        extensions.data(), unsigned(extensions.size()), nullptr, 0, &features);
    if (!made)
        return false;
    if (!context.device || !context.queue) {
        qCWarning(zarvoVulkan)
            << "VulkanDeviceManager::createDeviceV1 - Core returned invalid handles!";
        return false;
    }
    m_device = context.device;
    m_queue = context.queue;
    m_queueFamilyIndex = context.queue_family_index;
    m_presentationQueue = context.presentation_queue ? context.presentation_queue : context.queue;
    m_presentationQueueFamilyIndex = context.presentation_queue_family_index;
    // The core may have settled on another GPU than the one offered. m_physicalDevice has to
    // follow, or later queries would describe hardware that the device does not run on. A null
    // `gpu` keeps the present choice.
    if (context.gpu && context.gpu != m_physicalDevice) {
        m_physicalDevice = context.gpu;
        // The extensions known are another GPU's.
        m_availableExtensions.clear();
        m_extensionsCached = false;
    }
    m_deviceOwned = false;
    qCDebug(zarvoVulkan) << "=== VulkanDeviceManager::createDeviceV1 SUCCESS ===";
    return true;
}

// Makes the surface on first need and returns the same handle until shutdown. That handle is also
// how the shims recognise it, through isHeadless. Null is a permitted outcome: the negotiation
// then goes ahead without a surface.
VkSurfaceKHR VulkanDeviceManager::headlessSurfaceForNegotiation()
{
    if (m_headlessSurface)
        return m_headlessSurface;
    if (!m_vkGetInstanceProcAddr || !m_instance)
        return VK_NULL_HANDLE;
    // The lookup succeeds only if the instance was created with VK_EXT_headless_surface, so null
    // is an expected case and is logged as information.
    auto create = instanceFunction<PFN_vkCreateHeadlessSurfaceEXT>("vkCreateHeadlessSurfaceEXT");
    if (!create) {
        qCInfo(zarvoVulkan) << "VulkanDeviceManager: VK_EXT_headless_surface is not available --"
                            << "a negotiating core that requires a surface will run headless";
        return VK_NULL_HANDLE;
    }
    const VkHeadlessSurfaceCreateInfoEXT info{
        .sType = VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT,
    };
    const VkResult result = create(m_instance, &info, nullptr, &m_headlessSurface);
    if (result != VK_SUCCESS) {
        qCWarning(zarvoVulkan) << "VulkanDeviceManager: vkCreateHeadlessSurfaceEXT failed, VkResult"
                               << result;
        // After a failed call the handle cannot be relied on. Left in place, it would be returned
        // by the next call and destroyed by shutdown.
        m_headlessSurface = VK_NULL_HANDLE;
        return VK_NULL_HANDLE;
    }
    qCInfo(zarvoVulkan)
        << "VulkanDeviceManager: created a headless surface for the core's negotiation";
    return m_headlessSurface;
}

// Answers five names with functions of this class and passes the rest to the real resolver. It
// names itself among them, because a core that asked for vkGetInstanceProcAddr would otherwise get
// the real one and bypass the shims from then on. A null name skips the table and is left to the
// loader.
PFN_vkVoidFunction VKAPI_CALL VulkanDeviceManager::shimGetInstanceProcAddr(VkInstance instance,
                                                                           const char *name)
{
    if (name) {
        const struct
        {
            const char *name;
            PFN_vkVoidFunction function;
        } substitutes[] = {
            {"vkGetPhysicalDeviceSurfaceSupportKHR",
             reinterpret_cast<PFN_vkVoidFunction>(&shimSurfaceSupport)},
            {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR",
             reinterpret_cast<PFN_vkVoidFunction>(&shimSurfaceCapabilities)},
            {"vkGetPhysicalDeviceSurfaceFormatsKHR",
             reinterpret_cast<PFN_vkVoidFunction>(&shimSurfaceFormats)},
            {"vkGetPhysicalDeviceSurfacePresentModesKHR",
             reinterpret_cast<PFN_vkVoidFunction>(&shimSurfacePresentModes)},
            {"vkGetInstanceProcAddr",
             reinterpret_cast<PFN_vkVoidFunction>(&shimGetInstanceProcAddr)},
        };
        for (const auto &substitute : substitutes)
            if (std::strcmp(name, substitute.name) == 0)
                return substitute.function;
    }
    // The substitutes above are handed out even without a manager, since each of them makes this
    // check itself; plain forwarding has nowhere to go without one.
    if (!s_shimManager || !s_shimManager->m_vkGetInstanceProcAddr)
        return nullptr;
    return s_shimManager->m_vkGetInstanceProcAddr(instance, name);
}

namespace {

// The loader's own function of that name, for a surface that is not the stand-in.
template <typename F>
VkResult forward(VulkanDeviceManager *manager, const char *name, auto... args)
{
    // The two errors tell the cases apart: no resolver at all, or a resolver that does not know
    // the name. F must be the exact pointer type for `name`, because the cast is not checked and
    // the arguments are passed by its signature.
    if (!manager->vkGetInstanceProcAddr())
        return VK_ERROR_INITIALIZATION_FAILED;
    auto function =
        reinterpret_cast<F>(manager->vkGetInstanceProcAddr()(manager->vkInstance(), name));
    return function ? function(args...) : VK_ERROR_EXTENSION_NOT_PRESENT;
}

// The null test comes first because headlessSurface() is itself null until a surface has been
// made; without it a null surface would match and get invented answers.
bool isHeadless(VulkanDeviceManager *manager, VkSurfaceKHR surface)
{
    return surface && surface == manager->headlessSurface();
}

} // namespace

VkResult VKAPI_CALL VulkanDeviceManager::shimSurfaceSupport(VkPhysicalDevice gpu, uint32_t family,
                                                            VkSurfaceKHR surface,
                                                            VkBool32 *supported)
{
    if (!s_shimManager)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (!isHeadless(s_shimManager, surface))
        return forward<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>(
            s_shimManager, "vkGetPhysicalDeviceSurfaceSupportKHR", gpu, family, surface, supported);
    *supported = VK_TRUE;
    return VK_SUCCESS;
}

VkResult VKAPI_CALL VulkanDeviceManager::shimSurfaceCapabilities(VkPhysicalDevice gpu,
                                                                 VkSurfaceKHR surface,
                                                                 VkSurfaceCapabilitiesKHR *caps)
{
    if (!s_shimManager)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (!isHeadless(s_shimManager, surface))
        return forward<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
            s_shimManager, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR", gpu, surface, caps);
    *caps = {
        .minImageCount = 2,
        .maxImageCount = 8,
        .currentExtent = {0xFFFFFFFF, 0xFFFFFFFF},
        .minImageExtent = {1, 1},
        .maxImageExtent = {16384, 16384},
        .maxImageArrayLayers = 1,
        .supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR,
        .currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR,
        .supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR,
        .supportedUsageFlags = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT
                             | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
    };
    return VK_SUCCESS;
}

VkResult VKAPI_CALL VulkanDeviceManager::shimSurfaceFormats(VkPhysicalDevice gpu,
                                                            VkSurfaceKHR surface, uint32_t *count,
                                                            VkSurfaceFormatKHR *formats)
{
    if (!s_shimManager)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (!isHeadless(s_shimManager, surface))
        return forward<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>(
            s_shimManager, "vkGetPhysicalDeviceSurfaceFormatsKHR", gpu, surface, count, formats);
    constexpr VkSurfaceFormatKHR kOffered[] = {
        {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
    };
    return fillEnumeration(kOffered, count, formats);
}

// FIFO is the one mode that Vulkan requires of every surface, so a core that can present at all
// must cope with this list.
VkResult VKAPI_CALL VulkanDeviceManager::shimSurfacePresentModes(VkPhysicalDevice gpu,
                                                                 VkSurfaceKHR surface,
                                                                 uint32_t *count,
                                                                 VkPresentModeKHR *modes)
{
    if (!s_shimManager)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (!isHeadless(s_shimManager, surface))
        return forward<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
            s_shimManager, "vkGetPhysicalDeviceSurfacePresentModesKHR", gpu, surface, count, modes);
    constexpr VkPresentModeKHR kOffered[] = {VK_PRESENT_MODE_FIFO_KHR};
    return fillEnumeration(kOffered, count, modes);
}

// Creates a device with a single queue from m_queueFamilyIndex, so findQueueFamily must have run
// first; it has also checked the surface, which is why that goes unused here. If the full request
// is refused, a second one asks for no features and at most the swapchain extension.
bool VulkanDeviceManager::createDeviceFallback(VkSurfaceKHR surface)
{
    Q_UNUSED(surface)
    qCDebug(zarvoVulkan) << "VulkanDeviceManager::createDeviceFallback";
    auto create = instanceFunction<PFN_vkCreateDevice>("vkCreateDevice");
    if (!create) {
        qCWarning(zarvoVulkan) << "Failed to get vkCreateDevice";
        return false;
    }
    // The structures below hold pointers to this value, to `queue`, to the extension list and to
    // `features`, so these must all stay in scope through both creation attempts.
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
        // Count and pointer are set again because the vector's contents have changed since `info`
        // was filled. The features need no such step: `info` points at the object that was just
        // zeroed in place.
        info.enabledExtensionCount = uint32_t(extensions.size());
        info.ppEnabledExtensionNames = extensions.data();
        result = create(m_physicalDevice, &info, nullptr, &m_device);
        if (result != VK_SUCCESS) {
            qCWarning(zarvoVulkan) << "Failed to create Vulkan device:" << result;
            // createDevice takes a non-null m_device for a device that already exists, so
            // leftovers from a failed call would block the next attempt.
            m_device = VK_NULL_HANDLE;
            return false;
        }
    }
    // This device has no other owner, so shutdown has to destroy it.
    m_deviceOwned = true;
    m_vkGetDeviceProcAddr = instanceFunction<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
    auto getQueue = instanceFunction<PFN_vkGetDeviceQueue>("vkGetDeviceQueue");
    // Index 0 is the only valid one, since a single queue was requested.
    if (getQueue)
        getQueue(m_device, m_queueFamilyIndex, 0, &m_queue);
    m_presentationQueue = m_queue;
    m_presentationQueueFamilyIndex = m_queueFamilyIndex;
    qCDebug(zarvoVulkan) << "VulkanDeviceManager::createDeviceFallback - Device created:"
                         << static_cast<const void *>(m_device);
    return true;
}

// Takes over a device made elsewhere, with no negotiation or creation, and leaves its destruction
// to whoever made it. A null device is refused before anything changes. A null queue is
// acceptable: queue 0 of the given family is then looked up, so the device must have been created
// with a queue there.
bool VulkanDeviceManager::adoptExternalDevice(VkPhysicalDevice physicalDevice, VkDevice device,
                                              VkQueue queue, uint32_t queueFamilyIndex)
{
    qCDebug(zarvoVulkan) << "VulkanDeviceManager::adoptExternalDevice"
                         << static_cast<const void *>(physicalDevice)
                         << static_cast<const void *>(device) << static_cast<const void *>(queue)
                         << queueFamilyIndex;
    if (!device) {
        qCWarning(zarvoVulkan) << "VulkanDeviceManager::adoptExternalDevice - invalid device";
        return false;
    }
    m_physicalDevice = physicalDevice;
    m_device = device;
    m_queueFamilyIndex = queueFamilyIndex;
    m_presentationQueueFamilyIndex = queueFamilyIndex;
    m_deviceOwned = false;
    m_usingExternalDevice = true;

    // Taken from the loader library first, so with that symbol and a queue supplied by the caller,
    // nothing here needs the instance resolver.
    PFN_vkGetDeviceProcAddr resolver = nullptr;
    for (const char *name : kAdoptLoaderNames) {
        void *library = dlopen(name, RTLD_NOW);
        if (!library) {
            qCDebug(zarvoVulkan) << "  adoptExternalDevice dlopen(" << name
                                 << ") failed:" << dlerrorText();
            continue;
        }
        resolver = reinterpret_cast<PFN_vkGetDeviceProcAddr>(dlsym(library, "vkGetDeviceProcAddr"));
        if (!resolver)
            qCWarning(zarvoVulkan) << "  dlsym(vkGetDeviceProcAddr) failed:" << dlerrorText();
        // Stops at the first library that opens, even if the symbol is missing from it; the
        // instance lookup below covers that case.
        break;
    }
    if (!resolver)
        resolver = instanceFunction<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
    if (!resolver) {
        qCWarning(zarvoVulkan)
            << "VulkanDeviceManager::adoptExternalDevice - failed to get vkGetDeviceProcAddr";
        return false;
    }
    m_vkGetDeviceProcAddr = resolver;
    if (!queue)
        if (auto getQueue = instanceFunction<PFN_vkGetDeviceQueue>("vkGetDeviceQueue"))
            getQueue(device, queueFamilyIndex, 0, &queue);
    if (!queue) {
        qCWarning(zarvoVulkan) << "VulkanDeviceManager::adoptExternalDevice - failed to get queue";
        return false;
    }
    m_queue = queue;
    m_presentationQueue = queue;
    qCDebug(zarvoVulkan) << "VulkanDeviceManager::adoptExternalDevice - success";
    return true;
}

// Ends the session. A second call finds m_initialized false and returns, so the destructor may
// follow an explicit call. m_instance and the resolver are kept, while the handles and the
// extension cache go. Objects created from the device must be gone before this destroys it.
void VulkanDeviceManager::shutdown()
{
    // It points into the core's library, which may close after this session.
    m_negotiationInterface = nullptr;
    if (!m_initialized)
        return;
    if (m_deviceOwned && m_device)
        if (auto destroy = instanceFunction<PFN_vkDestroyDevice>("vkDestroyDevice"))
            destroy(m_device, nullptr);
    // Not tied to m_deviceOwned, since this surface is made here whoever owns the device. It
    // belongs to the instance, so the QVulkanInstance must still be alive at this point.
    if (m_headlessSurface)
        if (auto destroy = instanceFunction<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR"))
            destroy(m_instance, m_headlessSurface, nullptr);
    m_physicalDevice = VK_NULL_HANDLE;
    m_device = VK_NULL_HANDLE;
    m_headlessSurface = VK_NULL_HANDLE;
    m_queue = VK_NULL_HANDLE;
    m_presentationQueue = VK_NULL_HANDLE;
    // The next session may choose another GPU, for which the cached extension names would be
    // wrong.
    m_extensionsCached = false;
    m_initialized = false;
    m_deviceOwned = false;
    m_usingExternalDevice = false;
    m_availableExtensions.clear();
    emit initializedChanged();
}

} // namespace Zarvo
