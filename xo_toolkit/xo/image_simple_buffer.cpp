/*
 * Builds image_simple buffers from FreeImage bitmaps and turns the 4-channel buffer into a
 * QImage-backed image. The constructor asks converted_for for a temporary bitmap in the wanted
 * channel count, or reads the source in place when it already has that count. It then copies the
 * pixels scanline by scanline into the freshly allocated block. The bitmap_holder unloads any
 * temporary when the constructor ends, also when a copy step throws.
 */
#include "xo/image_simple_buffer.h"

#include "xo/exception.h"
#include "xo/image_crossbreed.h"
#include "xo/image_freeimage.h"
#include "xo/image_freeimage_library.h"
#include "xo/image_unified.h"

#include <cstring>
#include <memory>
#include <utility>

namespace xo {

namespace {

struct bitmap_unloader {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using bitmap_holder = std::unique_ptr<FIBITMAP, bitmap_unloader>;

[[noreturn]] void throw_unsupported_conversion()
{
    throw xo::exception("ERROR: unsupported image conversion.");
}

// A bitmap of the source's pixels in N bytes per pixel, or null when the
// source already has them.
bitmap_holder converted_for(const image_freeimage& source, int channels)
{
    // Three channels are never produced by conversion: only 24-bit sources are accepted.
    if (channels == 3 && source.bytes_per_pixel() != 3)
        throw_unsupported_conversion();
    if (!source.bitmap || source.bytes_per_pixel() == channels)
        return nullptr;
    if (channels == 4) {
        bitmap_holder converted(FreeImage_ConvertTo32Bits(source.bitmap));
        if (!converted)
            throw_unsupported_conversion();
        return converted;
    }
    // One byte: the grey mean of the colour channels. 1- and 4-bit bitmaps go
    // through their palette first.
    if (FreeImage_GetBPP(source.bitmap) < 8) {
        bitmap_holder grey(FreeImage_ConvertToGreyscale(source.bitmap));
        if (!grey)
            throw_unsupported_conversion();
        return grey;
    }
    // Works on a clone so that the caller's source bitmap keeps its depth.
    image_freeimage grey;
    grey.bitmap = FreeImage_Clone(source.bitmap);
    grey.convert_to_8_bits(); // throws for depths other than 4 and 8 bytes
    if (grey.bytes_per_pixel() != 1)
        throw_unsupported_conversion();
    // Takes the bitmap out of grey, leaving it null, so the holder alone owns it.
    return bitmap_holder(std::exchange(grey.bitmap, nullptr));
}

} // namespace

template <int N, typename T>
image_simple<N, T>::image_simple(const image_freeimage& source)
{
    const bitmap_holder converted = converted_for(source, N);
    FIBITMAP* pixels = converted ? converted.get() : source.bitmap;
    width = source.width();
    height = source.height();
    allocate();
    // For example, a width of 100 with N = 4 copies 400 bytes per row.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * N;
    // With a zero or negative size, count is 0 and data is null, so no row is copied.
    for (int y = 0; y < height && count > 0; ++y)
        std::memcpy(data_row(y), FreeImage_GetScanLine(pixels, y), row_bytes);
}

template image_simple<1, unsigned char>::image_simple(const image_freeimage&);
template image_simple<3, unsigned char>::image_simple(const image_freeimage&);
template image_simple<4, unsigned char>::image_simple(const image_freeimage&);

template <>
image_unified<image_crossbreed> image_simple<4, unsigned char>::to_crossbreed() const
{
    image_unified<image_crossbreed> result(std::in_place, width, height, xo::pixel_argb(0xFFFFFFFFu));
    // An empty size or a failed allocation returns the opaque white result as it stands.
    if (width <= 0 || height <= 0 || result.impl.isNull())
        return result;
    result.impl.detach_pixels();
    for (int y = 0; y < height; ++y)
        std::memcpy(result.impl.data_row(y), data_row(y), static_cast<std::size_t>(width) * 4);
    return result;
}

} // namespace xo
