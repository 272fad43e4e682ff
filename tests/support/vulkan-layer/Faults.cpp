// Results a driver gives only on a bad day, on demand: a test asks through zarvoLayerInjectFault,
// or, for a process it starts, writes lines "<call> <result> [count]" (the result as its number
// or its name) to the file ZARVO_TEST_LAYER_FAULTS names; the layer takes the file in and removes
// it at the next call it watches.

#include "Layer.h"
#include "LayerControl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

std::mutex g_mutex;
// Held around every call this layer passes down that uses a queue. The program serialises its
// own queue calls, but a wait on a lost device's fences idles the whole device from whichever
// thread waits, beside another thread's submission.
std::mutex g_queueUse;
std::map<std::string, std::pair<VkResult, uint32_t>> g_pending;
std::set<TestLayer::Device *> g_lost;
uint32_t g_answered = 0;

VkResult resultNamed(const std::string &text)
{
    static const std::map<std::string, VkResult> names{
        {"VK_ERROR_OUT_OF_DATE_KHR", VK_ERROR_OUT_OF_DATE_KHR},
        {"VK_ERROR_DEVICE_LOST", VK_ERROR_DEVICE_LOST},
        {"VK_SUBOPTIMAL_KHR", VK_SUBOPTIMAL_KHR},
        {"VK_ERROR_SURFACE_LOST_KHR", VK_ERROR_SURFACE_LOST_KHR},
        {"VK_TIMEOUT", VK_TIMEOUT},
        {"VK_ERROR_INITIALIZATION_FAILED", VK_ERROR_INITIALIZATION_FAILED},
    };
    const auto found = names.find(text);
    return found != names.end() ? found->second : VkResult(std::atoi(text.c_str()));
}

// Called with g_mutex held.
void takeControlFile()
{
    const char *path = std::getenv("ZARVO_TEST_LAYER_FAULTS");
    if (!path || !*path)
        return;
    std::ifstream file(path);
    if (!file)
        return;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string call, result;
        uint32_t count = 1;
        if (fields >> call >> result) {
            fields >> count;
            g_pending[call] = {resultNamed(result), count};
        }
    }
    std::remove(path);
}

/// The result to answer in place of the call, or VK_SUCCESS to make it.
VkResult fault(const char *call, TestLayer::Device *device)
{
    std::lock_guard lock(g_mutex);
    takeControlFile();
    if (g_lost.count(device)) {
        ++g_answered;
        return VK_ERROR_DEVICE_LOST;
    }
    const auto found = g_pending.find(call);
    if (found == g_pending.end())
        return VK_SUCCESS;
    const VkResult result = found->second.first;
    if (result == VK_ERROR_DEVICE_LOST && device)
        g_lost.insert(device);
    if (--found->second.second == 0)
        g_pending.erase(found);
    ++g_answered;
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL EnumeratePhysicalDevices(VkInstance instance, uint32_t *count,
                                                        VkPhysicalDevice *devices)
{
    // A driver that fails here lists no device at all.
    if (const VkResult result = fault("vkEnumeratePhysicalDevices", nullptr);
        result != VK_SUCCESS) {
        *count = 0;
        return result;
    }
    TestLayer::Instance *data = TestLayer::instanceOf(instance);
    return data->get<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, count,
                                                                                   devices);
}

VKAPI_ATTR VkResult VKAPI_CALL AcquireNextImageKHR(VkDevice device, VkSwapchainKHR swapchain,
                                                   uint64_t timeout, VkSemaphore semaphore,
                                                   VkFence fence, uint32_t *index)
{
    TestLayer::Device *data = TestLayer::deviceOf(device);
    // Nothing is acquired, so nothing is signalled, as with a real failure.
    if (const VkResult result = fault("vkAcquireNextImageKHR", data); result != VK_SUCCESS)
        return result;
    return data->get<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR")(device, swapchain, timeout,
                                                                         semaphore, fence, index);
}

VKAPI_ATTR VkResult VKAPI_CALL QueuePresentKHR(VkQueue queue, const VkPresentInfoKHR *info)
{
    TestLayer::Device *data = TestLayer::deviceOf(queue);
    const VkResult injected = fault("vkQueuePresentKHR", data);
    if (injected == VK_ERROR_DEVICE_LOST)
        return injected;
    // A refused present still waits on its semaphores and gives the image back, so the real
    // present goes ahead and only its answer changes.
    const VkResult result = [&] {
        const std::lock_guard lock(g_queueUse);
        return data->get<PFN_vkQueuePresentKHR>("vkQueuePresentKHR")(queue, info);
    }();
    if (injected == VK_SUCCESS)
        return result;
    if (info->pResults)
        for (uint32_t i = 0; i < info->swapchainCount; ++i)
            info->pResults[i] = injected;
    return injected;
}

VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit(VkQueue queue, uint32_t count,
                                           const VkSubmitInfo *submits, VkFence fence)
{
    TestLayer::Device *data = TestLayer::deviceOf(queue);
    if (const VkResult result = fault("vkQueueSubmit", data); result != VK_SUCCESS)
        return result;
    const std::lock_guard lock(g_queueUse);
    return data->get<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, count, submits, fence);
}

VKAPI_ATTR VkResult VKAPI_CALL WaitForFences(VkDevice device, uint32_t count, const VkFence *fences,
                                             VkBool32 all, uint64_t timeout)
{
    TestLayer::Device *data = TestLayer::deviceOf(device);
    // A lost device's fences never signal; waiting on them must not hang. What the driver below
    // still runs from before the loss is waited for, as a lost device runs nothing.
    if (const VkResult result = fault("vkWaitForFences", data); result != VK_SUCCESS) {
        if (result == VK_ERROR_DEVICE_LOST) {
            const std::lock_guard lock(g_queueUse);
            data->get<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
        }
        return result;
    }
    return data->get<PFN_vkWaitForFences>("vkWaitForFences")(device, count, fences, all, timeout);
}

template <typename Handle>
VkResult idle(Handle handle, const char *name)
{
    TestLayer::Device *data = TestLayer::deviceOf(handle);
    bool lost = false;
    {
        std::lock_guard lock(g_mutex);
        lost = g_lost.count(data) != 0;
    }
    // The driver below still runs what was submitted before the loss, while a lost device runs
    // nothing: the wait goes ahead, so that whatever the caller frees afterwards is truly idle.
    const std::lock_guard lock(g_queueUse);
    const VkResult result = data->get<VkResult(VKAPI_PTR *)(Handle)>(name)(handle);
    return lost ? VK_ERROR_DEVICE_LOST : result;
}

VKAPI_ATTR VkResult VKAPI_CALL DeviceWaitIdle(VkDevice device)
{
    return idle(device, "vkDeviceWaitIdle");
}

VKAPI_ATTR VkResult VKAPI_CALL QueueWaitIdle(VkQueue queue)
{
    return idle(queue, "vkQueueWaitIdle");
}

const TestLayer::DeviceEnd forgetLoss([](TestLayer::Device *device) {
    std::lock_guard lock(g_mutex);
    g_lost.erase(device);
});

const TestLayer::Hooks hooks{
    TestLayer::hook("vkEnumeratePhysicalDevices", EnumeratePhysicalDevices),
    TestLayer::hook("vkAcquireNextImageKHR", AcquireNextImageKHR),
    TestLayer::hook("vkQueuePresentKHR", QueuePresentKHR),
    TestLayer::hook("vkQueueSubmit", QueueSubmit),
    TestLayer::hook("vkWaitForFences", WaitForFences),
    TestLayer::hook("vkDeviceWaitIdle", DeviceWaitIdle),
    TestLayer::hook("vkQueueWaitIdle", QueueWaitIdle),
};

} // namespace

ZARVO_LAYER_EXPORT void zarvoLayerInjectFault(const char *call, VkResult result, uint32_t count)
{
    std::lock_guard lock(g_mutex);
    g_pending[call] = {result, count == 0 ? 1 : count};
}

ZARVO_LAYER_EXPORT uint32_t zarvoLayerFaultsAnswered()
{
    std::lock_guard lock(g_mutex);
    return g_answered;
}
