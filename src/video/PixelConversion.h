#pragma once

#include <libretro.h>

#include <cstddef>
#include <cstdint>

namespace Zarvo {

/// Writes `width` × `height` pixels whose bytes are R, G, B, 255 into `dst`, rows packed; the
/// source rows are `pitch` bytes apart. False for null buffers, an empty size or an unknown format.
bool convertToRgba8888(const void *src, uint32_t width, uint32_t height, size_t pitch,
                       retro_pixel_format format, void *dst);

/// Whether OpenGL ES takes frames of this format without conversion.
bool isNativeGlFormat(retro_pixel_format format);

} // namespace Zarvo
