/*
 * Hands the Vulkan loader two lookup functions, through which the loader reaches the layer's other
 * calls. A lookup tries the layer's own functions and the names registered by static `Hooks`
 * objects, then asks the next link of the chain. CreateInstance and CreateDevice take the next
 * link's lookup from the loader's link entry, call onward, and file an `Instance` or `Device`
 * under the new handle's dispatch key; later calls find it by that key until the destroy calls
 * erase it. One mutex guards both maps. The hook and device-end lists have no lock, so they must
 * be filled while the library loads.
 */
#include "Layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

// The device extensions the manifest lists, generated from CMakeLists.txt.
#include "LayerExtensions.inc"

namespace TestLayer {
namespace {

constexpr const char *kLayerName = "VK_LAYER_ZARVO_test";

// A dispatchable Vulkan handle points to an object whose first word is its dispatch table pointer.
// A physical device shares that word with its instance, a queue or command buffer with its device,
// so one map entry serves the whole family. The handle must be non-null and still alive, since it
// is read through.
void *dispatchKey(const void *handle)
{
    return *static_cast<void *const *>(handle);
}

// Guards the two maps, not the objects in them: a pointer taken from a map is good until the
// matching destroy call deletes it.
std::mutex g_mutex;
std::map<void *, Instance *> g_instances;
std::map<void *, Device *> g_devices;

// A function-local static, built on first use: `Hooks` objects in other source files may be
// constructed before this file's globals are.
std::map<std::string, PFN_vkVoidFunction> &registry()
{
    static std::map<std::string, PFN_vkVoidFunction> hooks;
    return hooks;
}

// Behind a function for the same reason as the registry. The callbacks run in the order they were
// registered.
std::vector<void (*)(Device *)> &deviceEnds()
{
    static std::vector<void (*)(Device *)> ends;
    return ends;
}

PFN_vkVoidFunction hooked(const char *name)
{
    const auto &hooks = registry();
    const auto found = hooks.find(name);
    return found == hooks.end() ? nullptr : found->second;
}

// Declared ahead because CreateInstance walks the table, while the table needs CreateInstance's
// address.
const std::map<std::string, PFN_vkVoidFunction> &coreCalls();

// Walks the pNext chain to the loader's link entry, or returns null. The type alone is not enough,
// since the loader also chains entries of the same sType with another `function`. That field is
// read only once sType has matched, because other structs in the chain share no more than sType
// and pNext. Constness is cast away since the caller moves the link on in place.
template <typename Info>
auto *linkInfo(const Info *createInfo, VkStructureType type)
{
    using Link = std::remove_const_t<Info>;
    auto *chain = reinterpret_cast<Link *>(const_cast<void *>(createInfo->pNext));
    while (chain && !(chain->sType == type && chain->function == VK_LAYER_LINK_INFO))
        chain = reinterpret_cast<Link *>(const_cast<void *>(chain->pNext));
    return chain;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo *info,
                                              const VkAllocationCallbacks *allocator,
                                              VkInstance *instance)
{
    auto *link = linkInfo(reinterpret_cast<const VkLayerInstanceCreateInfo *>(info),
                          VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
    if (!link)
        return VK_ERROR_INITIALIZATION_FAILED;
    const PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    // The layer below reads this same entry, so it must be moved on before the call down. Left as
    // it was, it would give that layer its own lookup function as the next one, and it would call
    // itself.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    // No instance exists yet, and vkCreateInstance is one of the few names that may be looked up
    // with a null handle.
    auto create = reinterpret_cast<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
    // The loader drops the instance extensions the driver lacks before the driver sees them.
    const VkResult result = create(info, allocator, instance);
    if (result != VK_SUCCESS)
        return result;

    // `handle` and `nextGetInstanceProcAddr` must be set before the first resolveNow, which uses
    // both. A name the chain does not know is cached as null.
    auto *data = new Instance;
    data->handle = *instance;
    data->nextGetInstanceProcAddr = next;
    // The next link's entry points for the calls this layer answers are looked up now, while the
    // instance is being made. Afterwards the loader's end of the chain answers from the
    // instance's dispatch table, whose entries for those calls are this layer's own: through a
    // layer below that looks its calls up late, this layer would be handed itself, and a call
    // would go round for ever.
    for (const auto &[name, function] : coreCalls())
        data->resolveNow(name);
    for (const auto &[name, function] : registry())
        data->resolveNow(name);
    // Keeps copies of the names, as the array belongs to the caller. The set says what was asked
    // for, not what the driver supports.
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i)
        data->enabledExtensions.insert(info->ppEnabledExtensionNames[i]);
    // Filed last, so that a lookup on another thread never finds a half-filled entry.
    std::lock_guard lock(g_mutex);
    g_instances[dispatchKey(*instance)] = data;
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance,
                                           const VkAllocationCallbacks *allocator)
{
    Instance *data = instanceOf(instance);
    if (!data)
        return;
    // The handle's memory goes with it, so its key is read first.
    void *const key = dispatchKey(instance);
    data->get<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, allocator);
    std::lock_guard lock(g_mutex);
    g_instances.erase(key);
    delete data;
}

// Asks twice, first for the count and then for the entries. The final resize follows the count
// written by the second call, in case fewer came back.
std::vector<VkExtensionProperties> nextDeviceExtensions(Instance *instance,
                                                        VkPhysicalDevice physicalDevice)
{
    auto enumerate = instance->get<PFN_vkEnumerateDeviceExtensionProperties>(
        "vkEnumerateDeviceExtensionProperties");
    uint32_t count = 0;
    enumerate(physicalDevice, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    enumerate(physicalDevice, nullptr, &count, extensions.data());
    extensions.resize(count);
    return extensions;
}

bool listed(const std::vector<VkExtensionProperties> &extensions, const char *name)
{
    for (const VkExtensionProperties &extension : extensions)
        if (std::strcmp(extension.extensionName, name) == 0)
            return true;
    return false;
}

// Vulkan's two-call contract. Without an array it reports the size; otherwise it copies what fits.
// With 5 entries and room for 3 it copies 3, sets the count to 3 and returns VK_INCOMPLETE; with
// room for 8 it copies 5, sets 5 and succeeds.
VkResult copyOut(const std::vector<VkExtensionProperties> &all, uint32_t *count,
                 VkExtensionProperties *properties)
{
    if (!properties) {
        *count = uint32_t(all.size());
        return VK_SUCCESS;
    }
    const uint32_t copied = std::min<uint32_t>(*count, uint32_t(all.size()));
    std::memcpy(properties, all.data(), copied * sizeof(VkExtensionProperties));
    *count = copied;
    return copied < all.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

std::vector<VkExtensionProperties> ownDeviceExtensions()
{
    std::vector<VkExtensionProperties> own;
    for (const auto &[name, version] : kDeviceExtensions) {
        VkExtensionProperties property{};
        // The struct starts zeroed and the last byte is never written, so the name stays
        // terminated even if it is cut.
        std::strncpy(property.extensionName, name, VK_MAX_EXTENSION_NAME_SIZE - 1);
        property.specVersion = version;
        own.push_back(property);
    }
    return own;
}

// Three cases: this layer's name gives its own list, with no instance needed; another layer's name
// goes down the chain; a null name gives the list from below with this layer's additions.
VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(VkPhysicalDevice physicalDevice,
                                                                  const char *layerName,
                                                                  uint32_t *count,
                                                                  VkExtensionProperties *properties)
{
    if (layerName && std::strcmp(layerName, kLayerName) == 0)
        return copyOut(ownDeviceExtensions(), count, properties);
    Instance *instance = instanceOf(physicalDevice);
    if (layerName || !instance)
        return instance ? instance->get<PFN_vkEnumerateDeviceExtensionProperties>(
                   "vkEnumerateDeviceExtensionProperties")(physicalDevice, layerName, count,
                                                           properties)
                        : VK_ERROR_LAYER_NOT_PRESENT;
    std::vector<VkExtensionProperties> all = nextDeviceExtensions(instance, physicalDevice);
    // An extension already offered below is not listed twice and keeps the version reported there.
    for (const VkExtensionProperties &own : ownDeviceExtensions())
        if (!listed(all, own.extensionName))
            all.push_back(own);
    return copyOut(all, count, properties);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice physicalDevice,
                                            const VkDeviceCreateInfo *info,
                                            const VkAllocationCallbacks *allocator,
                                            VkDevice *device)
{
    Instance *instance = instanceOf(physicalDevice);
    auto *link = linkInfo(reinterpret_cast<const VkLayerDeviceCreateInfo *>(info),
                          VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
    if (!instance || !link)
        return VK_ERROR_INITIALIZATION_FAILED;
    const PFN_vkGetInstanceProcAddr nextInstance = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    const PFN_vkGetDeviceProcAddr nextDevice = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;

    // What this layer provides stays here; the layers below never hear of it.
    const std::vector<VkExtensionProperties> below = nextDeviceExtensions(instance, physicalDevice);
    // Holds pointers into the caller's array, which outlives the call. If the application enables
    // A and B and the layers below list only A, `enabledExtensions` holds both and `passed` holds
    // A.
    std::vector<const char *> passed;
    auto *data = new Device;
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        const char *name = info->ppEnabledExtensionNames[i];
        data->enabledExtensions.insert(name);
        if (listed(below, name))
            passed.push_back(name);
    }
    // A shallow copy: pNext is shared with the caller's struct, so the layer below sees the link
    // moved on above.
    VkDeviceCreateInfo forwarded = *info;
    forwarded.enabledExtensionCount = uint32_t(passed.size());
    forwarded.ppEnabledExtensionNames = passed.data();

    auto create =
        reinterpret_cast<PFN_vkCreateDevice>(nextInstance(instance->handle, "vkCreateDevice"));
    const VkResult result = create(physicalDevice, &forwarded, allocator, device);
    if (result != VK_SUCCESS) {
        // The record was allocated before the call down and is not in the map yet, so a failure
        // has to free it here.
        delete data;
        return result;
    }
    data->handle = *device;
    data->physicalDevice = physicalDevice;
    data->instance = instance;
    // Nothing is resolved ahead, unlike for an instance: `get` asks the next layer the first time
    // a name is needed.
    data->nextGetDeviceProcAddr = nextDevice;
    std::lock_guard lock(g_mutex);
    g_devices[dispatchKey(*device)] = data;
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice device, const VkAllocationCallbacks *allocator)
{
    Device *data = deviceOf(device);
    if (!data)
        return;
    // The handle's memory goes with it, so its key is read first.
    void *const key = dispatchKey(device);
    data->get<PFN_vkDestroyDevice>("vkDestroyDevice")(device, allocator);
    // The device is already destroyed here, but `data` still exists. A callback may use the
    // pointer as a key to its own state, but must not make Vulkan calls with the handle.
    for (auto *forget : deviceEnds())
        forget(data);
    std::lock_guard lock(g_mutex);
    g_devices.erase(key);
    delete data;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char *name);

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char *name);

// GetInstanceProcAddr looks here before the registry, so a hook registered under one of these
// names would not be reached through it.
const std::map<std::string, PFN_vkVoidFunction> &coreCalls()
{
    static const std::map<std::string, PFN_vkVoidFunction> core{
        {"vkGetInstanceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(GetInstanceProcAddr)},
        {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(GetDeviceProcAddr)},
        {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(CreateInstance)},
        {"vkDestroyInstance", reinterpret_cast<PFN_vkVoidFunction>(DestroyInstance)},
        {"vkCreateDevice", reinterpret_cast<PFN_vkVoidFunction>(CreateDevice)},
        {"vkDestroyDevice", reinterpret_cast<PFN_vkVoidFunction>(DestroyDevice)},
        {"vkEnumerateDeviceExtensionProperties",
         reinterpret_cast<PFN_vkVoidFunction>(EnumerateDeviceExtensionProperties)},
    };
    return core;
}

// Core calls and hooks are answered even for a null instance, since the loader needs
// vkCreateInstance before one exists. Any other name then gives null.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char *name)
{
    if (const auto found = coreCalls().find(name); found != coreCalls().end())
        return found->second;
    if (PFN_vkVoidFunction function = hooked(name))
        return function;
    Instance *data = instance ? instanceOf(instance) : nullptr;
    return data ? data->nextGetInstanceProcAddr(instance, name) : nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char *name)
{
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(GetDeviceProcAddr);
    if (std::strcmp(name, "vkDestroyDevice") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(DestroyDevice);
    // Hooks come before the chain, so a call the driver lacks still has an entry point when this
    // layer adds it.
    if (PFN_vkVoidFunction function = hooked(name))
        return function;
    Device *data = deviceOf(device);
    return data ? data->nextGetDeviceProcAddr(device, name) : nullptr;
}

} // namespace

// Takes g_mutex, which is not recursive, so it must not be called with that lock held. The same
// goes for deviceOf.
Instance *instanceOf(const void *dispatchable)
{
    std::lock_guard lock(g_mutex);
    const auto found = g_instances.find(dispatchKey(dispatchable));
    return found == g_instances.end() ? nullptr : found->second;
}

Device *deviceOf(const void *dispatchable)
{
    std::lock_guard lock(g_mutex);
    const auto found = g_devices.find(dispatchKey(dispatchable));
    return found == g_devices.end() ? nullptr : found->second;
}

Hooks::Hooks(std::initializer_list<Hook> hooks)
{
    for (const Hook &hook : hooks) {
        if (!registry().emplace(hook.name, hook.function).second) {
            std::fprintf(stderr, "test Vulkan layer: %s is hooked twice\n", hook.name);
            std::abort();
        }
    }
}

DeviceEnd::DeviceEnd(void (*forget)(Device *))
{
    deviceEnds().push_back(forget);
}

} // namespace TestLayer

// Exported under its C name because the loader finds it by that name in the library.
ZARVO_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface *interface)
{
    if (!interface || interface->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT)
        return VK_ERROR_INITIALIZATION_FAILED;
    // Settles on the lower of the two versions: a loader offering 5 is answered 2, one offering 1
    // keeps 1.
    if (interface->loaderLayerInterfaceVersion > 2)
        interface->loaderLayerInterfaceVersion = 2;
    interface->pfnGetInstanceProcAddr = TestLayer::GetInstanceProcAddr;
    interface->pfnGetDeviceProcAddr = TestLayer::GetDeviceProcAddr;
    // Null is allowed here and means the layer has no lookup of its own for physical device calls.
    interface->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}
