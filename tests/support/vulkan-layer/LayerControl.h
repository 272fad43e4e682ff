#pragma once

// What a test reads from and asks of the test Vulkan layer, which the Vulkan loader opened in the
// test's own process. The layer exports these as C functions; a test reaches them through
// `Zarvo::Test::VulkanLayer`.

#include <vulkan/vulkan.h>

#include <cstdint>

extern "C" {

/// HDR as the layer saw it: the last swapchain made and the last metadata set.
struct ZarvoLayerHdrRecord
{
    VkFormat swapchainFormat;
    VkColorSpaceKHR swapchainColorSpace;
    uint32_t swapchainsCreated;
    uint32_t metadataCalls;
    VkHdrMetadataEXT metadata;
};

void zarvoLayerHdrRecord(ZarvoLayerHdrRecord *record);

/// `call` ("vkEnumeratePhysicalDevices", "vkAcquireNextImageKHR", "vkQueuePresentKHR",
/// "vkQueueSubmit", "vkWaitForFences") answers `result` for its next `count` calls; a refused
/// enumeration lists no device. VK_ERROR_DEVICE_LOST is for good: from then on every submission,
/// present, acquire and wait of that device is lost, until it is destroyed.
void zarvoLayerInjectFault(const char *call, VkResult result, uint32_t count);
/// How many faults were answered so far.
uint32_t zarvoLayerFaultsAnswered();
}

#ifndef ZARVO_TEST_LAYER_BUILD
#include "support/TestPaths.h"

#include <dlfcn.h>

namespace Zarvo::Test {

/// The layer's controls, or nulls when the loader did not load it (the test's environment must
/// name it: see ZARVO_TEST_LAYER_ENVIRONMENT in its CMakeLists.txt).
struct VulkanLayer
{
    decltype(&zarvoLayerHdrRecord) hdrRecord = nullptr;
    decltype(&zarvoLayerInjectFault) injectFault = nullptr;
    decltype(&zarvoLayerFaultsAnswered) faultsAnswered = nullptr;

    /// Call after a Vulkan instance exists, when the loader has opened the layer.
    static VulkanLayer find()
    {
        VulkanLayer layer;
        void *library =
            dlopen(buildPath("test-layer/zarvo_test_layer.so").toLocal8Bit().constData(),
                   RTLD_NOW | RTLD_NOLOAD);
        if (!library)
            return layer;
        layer.hdrRecord =
            reinterpret_cast<decltype(hdrRecord)>(dlsym(library, "zarvoLayerHdrRecord"));
        layer.injectFault =
            reinterpret_cast<decltype(injectFault)>(dlsym(library, "zarvoLayerInjectFault"));
        layer.faultsAnswered =
            reinterpret_cast<decltype(faultsAnswered)>(dlsym(library, "zarvoLayerFaultsAnswered"));
        dlclose(library); // the loader keeps its own reference
        return layer;
    }
    bool loaded() const { return hdrRecord != nullptr; }

    ZarvoLayerHdrRecord hdr() const
    {
        ZarvoLayerHdrRecord record{};
        hdrRecord(&record);
        return record;
    }
};

} // namespace Zarvo::Test
#endif
