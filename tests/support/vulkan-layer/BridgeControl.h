#pragma once

// What a test of the hardware-buffer bridge reads from and asks of the test Vulkan layer
// (HardwareBuffers.cpp), reached like the rest of its controls (LayerControl.h).

#include <vulkan/vulkan.h>

#include <cstdint>

extern "C" {

/// Hardware buffers as the layer saw them, since the process started.
struct ZarvoLayerBridgeRecord
{
    uint32_t buffersImported; ///< stand-in buffers given Vulkan memory
    uint32_t fencesExported;  ///< sync descriptors handed out
};

void zarvoLayerBridgeRecord(ZarvoLayerBridgeRecord *record);
/// From now on buffers are described with an external format only, as for a camera's YUV.
void zarvoLayerDescribeBuffersAsExternalFormat(VkBool32 external);
}

#ifndef ZARVO_TEST_LAYER_BUILD
#include "support/TestPaths.h"

#include <dlfcn.h>

namespace Zarvo::Test {

struct BridgeLayer
{
    decltype(&zarvoLayerBridgeRecord) bridgeRecord = nullptr;
    decltype(&zarvoLayerDescribeBuffersAsExternalFormat) describeAsExternalFormat = nullptr;

    /// Call after a Vulkan instance exists, when the loader has opened the layer.
    static BridgeLayer find()
    {
        BridgeLayer layer;
        void *library =
            dlopen(buildPath("test-layer/zarvo_test_layer.so").toLocal8Bit().constData(),
                   RTLD_NOW | RTLD_NOLOAD);
        if (!library)
            return layer;
        layer.bridgeRecord =
            reinterpret_cast<decltype(bridgeRecord)>(dlsym(library, "zarvoLayerBridgeRecord"));
        layer.describeAsExternalFormat = reinterpret_cast<decltype(describeAsExternalFormat)>(
            dlsym(library, "zarvoLayerDescribeBuffersAsExternalFormat"));
        dlclose(library); // the loader keeps its own reference
        return layer;
    }
    bool loaded() const { return bridgeRecord != nullptr; }

    ZarvoLayerBridgeRecord record() const
    {
        ZarvoLayerBridgeRecord result{};
        bridgeRecord(&result);
        return result;
    }
};

} // namespace Zarvo::Test
#endif
