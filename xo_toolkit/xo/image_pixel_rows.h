#pragma once

// The pixels of an image as plain rows, for operations that change an image in
// place on the calling thread (stack blur, drawing). Used by the image family's
// sources only.

#include "xo/image_simple.h"

#include <cstddef>
#include <optional>
#include <type_traits>

namespace xo::image_detail {

// Rows of `bytes`-byte pixels, `stride` bytes apart, the top row first.
struct pixel_rows {
    unsigned char* first = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
    int bytes = 0;

    unsigned char* row(int y) const { return first + static_cast<std::ptrdiff_t>(y) * stride; }
    unsigned char* at(int x, int y) const { return row(y) + static_cast<std::ptrdiff_t>(x) * bytes; }
};

// True for a FreeImage bitmap of 8-bit blue, green, red and alpha channels.
bool is_bgra_bitmap(const image_freeimage& image);
// True for a QImage whose pixels are 4 bytes in blue, green, red, alpha order.
bool is_bgra_qimage(const image_crossbreed& image);

// One line on standard output: `operation` leaves an image of this pixel size
// unchanged.
void report_unsupported_pixels(const char* operation, int bits_per_pixel);

// The rows of an image an operation is about to change in place. Nothing (no
// message) for an image without pixels; nothing, after a line on standard
// output, for pixels the operation cannot handle: FreeImage bitmaps other than
// 8-bit blue, green, red, alpha, and any image other than 4 bytes per pixel
// when `four_bytes_only`. A crossbreed first gets pixel storage of its own, so
// the change never reaches a QImage that shared it.
template <typename Impl>
std::optional<pixel_rows> writable_rows(image_unified<Impl>& image, const char* operation, bool four_bytes_only)
{
    if (!image || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    bool supported = !four_bytes_only || image.bytes_per_pixel() == 4;
    int bits = image.bytes_per_pixel() * 8;
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        supported = is_bgra_bitmap(image.impl);
    } else if constexpr (std::is_same_v<Impl, image_crossbreed>) {
        supported = is_bgra_qimage(image.impl);
        bits = image.impl.depth();
    }
    if (!supported) {
        report_unsupported_pixels(operation, bits);
        return std::nullopt;
    }
    if constexpr (std::is_same_v<Impl, image_crossbreed>)
        image.impl.detach_pixels();
    return pixel_rows{image.data_row(0), image.bytes_per_line(), image.width(), image.height(),
                      image.bytes_per_pixel()};
}

} // namespace xo::image_detail
