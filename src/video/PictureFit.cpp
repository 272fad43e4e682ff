#include "video/PictureFit.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Zarvo {

namespace {

// The whole number a size means. A ratio such as 10/9 or 2.4 is a hair off in single precision,
// so 720 × (10/9) or 1920 / 2.4 lands just under the true whole size, and truncating it would
// leave a row of bars and shift every edge of the picture by one. A product within a few steps
// of single precision of a whole number is taken as that number; anything else is truncated.
int wholeSize(double exact)
{
    if (!(exact > 0))
        return 0;
    if (exact >= double(INT_MAX))
        return INT_MAX;
    const double nearest = std::round(exact);
    if (std::abs(exact - nearest) <= exact * 0x1p-21)
        return int(nearest);
    return int(exact);
}

} // namespace

QRect fitPicture(const QSize &source, const QSize &target, ScalingMode mode, float aspect,
                 int rotation)
{
    const int pw = target.width();
    const int ph = target.height();
    if (source.width() <= 0 || source.height() <= 0 || pw <= 0 || ph <= 0)
        return QRect(0, 0, std::max(pw, 0), std::max(ph, 0));
    const bool turned = rotation % 180 != 0;
    const int sw = turned ? source.height() : source.width();
    const int sh = turned ? source.width() : source.height();

    switch (mode) {
    case ScalingMode::PreserveAspectRatio: {
        double ratio = aspect > 0 ? double(aspect) : double(source.width()) / source.height();
        if (turned)
            ratio = 1.0 / ratio;
        const int w = wholeSize(double(ph) * ratio);
        if (w <= pw)
            return QRect((pw - w) / 2, 0, w, ph);
        const int h = wholeSize(double(pw) / ratio);
        return QRect(0, (ph - h) / 2, pw, h);
    }
    case ScalingMode::IntegerScale: {
        // Square pixels: the display ratio plays no part.
        const int scale = std::max(1, std::min(pw / sw, ph / sh));
        const int w = sw * scale;
        const int h = sh * scale;
        return QRect((pw - w) / 2, (ph - h) / 2, w, h);
    }
    case ScalingMode::Stretch:
        break;
    }
    return QRect(0, 0, pw, ph);
}

} // namespace Zarvo
