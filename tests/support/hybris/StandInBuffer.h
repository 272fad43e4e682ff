#pragma once

// The hardware buffer of the test stand-in for libhybris, shared with the test Vulkan layer: the
// layer gives the buffer its memory, the stand-in's EGL functions let OpenGL ES sample it.

#include <atomic>
#include <cstdint>

namespace Zarvo::Test {

struct StandInBuffer
{
    static constexpr uint32_t kMagic = 0x41484231;

    uint32_t magic = kMagic;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t layers = 0;
    uint32_t format = 0;
    uint64_t usage = 0;
    uint32_t stride = 0;
    std::atomic<int> references{1};
    // Set by the layer when Vulkan imports the buffer: its memory, exported as an opaque
    // descriptor that this buffer owns, and that memory's size in bytes.
    int memoryFd = -1;
    uint64_t memorySize = 0;
};

/// The buffer behind `pointer`, or null when it is not one of the stand-in's.
inline StandInBuffer *standInBuffer(const void *pointer)
{
    auto *buffer = static_cast<StandInBuffer *>(const_cast<void *>(pointer));
    return buffer && buffer->magic == StandInBuffer::kMagic ? buffer : nullptr;
}

} // namespace Zarvo::Test
