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

/// HDR10 static metadata, in the order of VkHdrMetadataEXT's fields after its header, so that it
/// is copied there as one block. Chromaticities are CIE 1931 xy; luminances are in nits.
struct HdrMetadata
{
    float redPrimaryX = 0.708f; ///< BT.2020 primaries
    float redPrimaryY = 0.292f;
    float greenPrimaryX = 0.170f;
    float greenPrimaryY = 0.797f;
    float bluePrimaryX = 0.131f;
    float bluePrimaryY = 0.046f;
    float whitePointX = 0.3127f; ///< D65
    float whitePointY = 0.3290f;
    float maxLuminance = 1000.0f;
    float minLuminance = 0.001f;
    float maxContentLightLevel = 1000.0f;
    float maxFrameAverageLightLevel = 400.0f;
};

/// Which HDR colour spaces a surface offers.
struct HdrCapabilities
{
    bool hdr10Supported = false;
    bool scRGBSupported = false;
    bool displayP3Supported = false;
};

} // namespace Zarvo
