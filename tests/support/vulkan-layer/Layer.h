#pragma once

// The test layer's plumbing, shared by the files that add behaviour to it. Each such file keeps
// its own state and registers the calls it answers with a static `Hooks` list; the layer core
// passes every other call to the next layer untouched.

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#define ZARVO_LAYER_EXPORT extern "C" __attribute__((visibility("default")))

namespace TestLayer {

/// Resolves and caches the next layer's entry points of one instance or device. An instance's
/// entry points for every hooked call are resolved while the instance is made, the only time the
/// chain below is sure to answer with its own rather than this layer's.
class NextCalls
{
public:
    template <typename F>
    F get(const char *name)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_cache.find(name);
        if (found == m_cache.end())
            found = m_cache.emplace(name, resolve(name)).first;
        return reinterpret_cast<F>(found->second);
    }

    /// Resolves `name` now, so that later calls find it in the cache.
    void resolveNow(const std::string &name)
    {
        std::lock_guard lock(m_mutex);
        if (m_cache.find(name) == m_cache.end())
            m_cache.emplace(name, resolve(name.c_str()));
    }

protected:
    virtual PFN_vkVoidFunction resolve(const char *name) = 0;
    virtual ~NextCalls() = default;

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, PFN_vkVoidFunction> m_cache;
};

struct Instance : NextCalls
{
    VkInstance handle = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr = nullptr;
    std::set<std::string> enabledExtensions;

    bool enabled(const char *extension) const { return enabledExtensions.count(extension) != 0; }

protected:
    PFN_vkVoidFunction resolve(const char *name) override
    {
        return nextGetInstanceProcAddr(handle, name);
    }
};

struct Device : NextCalls
{
    VkDevice handle = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    Instance *instance = nullptr;
    PFN_vkGetDeviceProcAddr nextGetDeviceProcAddr = nullptr;
    std::set<std::string> enabledExtensions;

    bool enabled(const char *extension) const { return enabledExtensions.count(extension) != 0; }

protected:
    PFN_vkVoidFunction resolve(const char *name) override
    {
        return nextGetDeviceProcAddr(handle, name);
    }
};

/// The instance of an instance or physical device, the device of a device, queue or command
/// buffer; null for a handle this layer never saw.
Instance *instanceOf(const void *dispatchable);
Device *deviceOf(const void *dispatchable);

/// A call this layer answers in place of the next layer; the function calls on through
/// `Instance::get` or `Device::get` when it wants the real result.
struct Hook
{
    const char *name;
    PFN_vkVoidFunction function;
};

/// Registers hooks while the library loads: `static TestLayer::Hooks hooks{{...}};`. Each call
/// has one hook in the whole layer: a second registration of a name stops the process, since
/// which one won would depend on the order the files were linked in.
struct Hooks
{
    Hooks(std::initializer_list<Hook> hooks);
};

/// Runs `forget` for each device just before the layer lets go of it, so that state kept per device
/// does not outlive it: `static TestLayer::DeviceEnd end{[](TestLayer::Device *) {...}};`.
struct DeviceEnd
{
    explicit DeviceEnd(void (*forget)(Device *));
};

template <typename F>
Hook hook(const char *name, F function)
{
    return {name, reinterpret_cast<PFN_vkVoidFunction>(function)};
}

} // namespace TestLayer
