#pragma once

#include <cstdint>

namespace Zarvo {

/// The per-frame debug lines of the renderers are written for this many first frames: enough to
/// follow a start-up, not a session.
inline constexpr int kTracedFrames = 10;

/// How the game image is fitted onto the display.
enum class ScalingMode : int32_t {
    Stretch = 0,
    PreserveAspectRatio = 1, ///< largest centred rectangle of the game's ratio, bars around it
    IntegerScale = 2,        ///< largest whole multiple of the source size that fits, centred
};

/// The sampling filter when the game image is scaled.
enum class FilterMode : int32_t {
    Linear = 0,
    Nearest = 1,
};

} // namespace Zarvo
