#pragma once

#include <cstdint>

namespace Zarvo {

/// The HDR output a user asks for; the surface decides what can be had.
enum class HdrMode : int32_t {
    Auto = 0, ///< HDR when the surface offers an HDR format, SDR otherwise
    Off = 1,
    HDR10 = 2, ///< ST 2084 transfer, BT.2020 primaries
    ScRGB = 3, ///< extended-range linear sRGB in half floats
};

} // namespace Zarvo
