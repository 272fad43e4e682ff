/*
 * Turns a picture of packed 16-bit or 32-bit pixels into RGBA bytes without row padding. The
 * format picks a small unpacking function, and convertRows applies it to each pixel, with putPixel
 * storing the result.
 */
#include "video/PixelConversion.h"
#include "support/LogCategories.h"

#include <QDebug>

#include <cstring>

namespace Zarvo {

namespace {

// Written byte by byte, so that the bytes in memory are R, G, B, 255 whatever the byte order.
inline void putPixel(uint8_t *out, uint32_t r, uint32_t g, uint32_t b)
{
    out[0] = uint8_t(r);
    out[1] = uint8_t(g);
    out[2] = uint8_t(b);
    out[3] = 0xFF;
}

// `pitch` is the source's bytes per row and may exceed the pixels' own size. The destination needs
// width × height × 4 bytes.
template <typename Pixel, typename Expand>
void convertRows(const uint8_t *src, uint32_t width, uint32_t height, size_t pitch, uint8_t *dst,
                 Expand expand)
{
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = src + y * pitch;
        // Widened first, so that large pictures do not overflow 32-bit arithmetic.
        uint8_t *out = dst + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            Pixel p;
            std::memcpy(&p, row + x * sizeof(Pixel), sizeof(Pixel)); // rows need not be aligned
            expand(p, out + size_t(x) * 4);
        }
    }
}

} // namespace

bool convertToRgba8888(const void *src, uint32_t width, uint32_t height, size_t pitch,
                       retro_pixel_format format, void *dst)
{
    if (!src || !dst || width == 0 || height == 0)
        return false;

    auto *in = static_cast<const uint8_t *>(src);
    auto *out = static_cast<uint8_t *>(dst);
    switch (format) {
    case RETRO_PIXEL_FORMAT_XRGB8888:
        convertRows<uint32_t>(in, width, height, pitch, out, [](uint32_t p, uint8_t *o) {
            // The top byte is ignored: 0x00FF8000 gives 255, 128, 0.
            putPixel(o, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
        });
        return true;
    case RETRO_PIXEL_FORMAT_0RGB1555:
        convertRows<uint16_t>(in, width, height, pitch, out, [](uint16_t p, uint8_t *o) {
            // Scales five bits to the full range, truncating: 31 becomes 255 and 16 becomes 131.
            putPixel(o, ((p >> 10) & 31) * 255 / 31, ((p >> 5) & 31) * 255 / 31,
                     (p & 31) * 255 / 31);
        });
        return true;
    case RETRO_PIXEL_FORMAT_RGB565:
        convertRows<uint16_t>(in, width, height, pitch, out, [](uint16_t p, uint8_t *o) {
            // Green has six bits here, hence the divisor 63: 32 becomes 129.
            putPixel(o, (p >> 11) * 255 / 31, ((p >> 5) & 63) * 255 / 63, (p & 31) * 255 / 31);
        });
        return true;
    default:
        // Nothing has been written to the destination in this case.
        qCWarning(zarvoVideo) << "convertToRgba8888: unknown pixel format" << int(format);
        return false;
    }
}

bool isNativeGlFormat(retro_pixel_format format)
{
    return format == RETRO_PIXEL_FORMAT_RGB565;
}

} // namespace Zarvo
