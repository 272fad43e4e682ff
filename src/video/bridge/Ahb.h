#pragma once

#include <cstdint>

// Android's opaque buffer type; only pointers to it travel through this library.
struct AHardwareBuffer;

/// The run-time binding to Android hardware buffers, whose functions live in Android's
/// libnativewindow.so, reached through libhybris on the phones. Bound on the first call, once per
/// process, and never retried. GUI thread only.
namespace Zarvo::Ahb {

/// A buffer's description, in the order of Android's own.
struct Desc
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t layers = 0;
    uint32_t format = 0;
    uint64_t usage = 0;
    uint32_t stride = 0; ///< in pixels; filled by `describe`, ignored by `allocate`
};

// Values Android defines for buffers that Vulkan writes and OpenGL ES samples.
constexpr uint32_t kFormatR8G8B8A8Unorm = 1;
constexpr uint64_t kUsageGpuSampledImage = 0x100;
constexpr uint64_t kUsageGpuColorOutput = 0x200;

/// True when the allocate function was found.
bool available();
/// Where the functions came from, for logs.
const char *provider();
/// A new buffer holding one reference, or null.
AHardwareBuffer *allocate(const Desc &desc);
bool describe(AHardwareBuffer *buffer, Desc *desc);
/// Gives up one reference; nothing for null.
void release(AHardwareBuffer *buffer);

} // namespace Zarvo::Ahb
