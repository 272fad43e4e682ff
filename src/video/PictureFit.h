#pragma once

#include "video/RenderingTypes.h"

#include <QRect>
#include <QSize>

namespace Zarvo {

/// Where a `source`-sized picture stands in a `target`-sized image, counted from the top left,
/// under `mode`: `aspect` is its display ratio (0 or less: the source's own) and `rotation` the
/// quarter turns it is drawn with, which swap its sides. A size that comes out whole in exact
/// arithmetic is that whole number even where single precision lands a hair under it; any other
/// size is truncated. An integer scale larger than the target reaches past its edges. A source or
/// target without area gives the whole target. Both presenters and what aims input at the
/// picture use this one rule.
QRect fitPicture(const QSize &source, const QSize &target, ScalingMode mode, float aspect,
                 int rotation = 0);

} // namespace Zarvo
