#pragma once

// The image filters behind the filter members of xo::image_unified
// (blur_box, ...): per pixel size a dispatcher, which checks the pixel size,
// does nothing for a radius of 0 or less and runs the AVX2 driver when
// simd_availability::instance().avx2 is set, else the 128-bit ("sse2") one.
// The members are the usual way in; the drivers are public so that both
// variants can be run side by side.
//
//   filter_entry.cpp           members and dispatchers
//   filter_blur_box.cpp        box blur drivers and their scalar parts
//   filter_blur_box_sse2.cpp   box blur 128-bit kernels
//   filter_blur_box_avx2.cpp   box blur AVX2 kernels

#include "xo/image_unified.h"

#include <cstdint>
#include <limits>

namespace xo {

// --- Box blur -------------------------------------------------------------------
//
// Every byte becomes the mean of the same byte over (2·radius + 1) pixels
// along the row (rows pass) and then along the column (columns pass); the
// border pixels repeat. Window sums are 32-bit, so the radius is limited:
// larger radii throw xo::exception (the image is unchanged). A temporary image
// that cannot be allocated throws std::bad_alloc, also leaving the image
// unchanged.
//
// Sums become bytes in single precision: the vector parts of a kernel round to
// nearest (ties to even), the scalar parts truncate (the four-byte columns
// pass divides instead). Which part computes a pixel follows the strips of
// the parallel loop, so some bytes depend on the worker count:
//   - one byte, rows pass: 128-bit all scalar; AVX2 in blocks of eight rows
//     (blocks start at the strip's first row, every 8 rows, while the start
//     is not above the largest multiple of 8 that is not above last row − 7),
//     other rows scalar;
//   - four bytes, rows pass: all vector (one worker);
//   - columns pass: the first 16·⌊W/16⌋ (128-bit) or 32·⌊W/32⌋ (AVX2)
//     columns or pixels of a strip W wide are vector code, the rest scalar.

// (2·radius + 1)·255 must fit a 32-bit sum.
constexpr int blur_box_max_radius = (std::numeric_limits<std::int32_t>::max() / 255 - 1) / 2;

// Dispatchers. blur_box_bpp1: image_simple<1> and 8-bit image_freeimage;
// blur_box_bpp4: image_simple<4>, image_crossbreed and 32-bit image_freeimage.
// The pixel size is asserted (xo::assert_or_throw) before the radius is looked at.
template <typename Impl>
void blur_box_bpp1(xo::image_unified<Impl>& img, int radius, bool rows, bool columns);
template <typename Impl>
void blur_box_bpp4(xo::image_unified<Impl>& img, int radius, bool rows, bool columns);

// Drivers: the pixel size of the kind is the caller's business. Neither pass
// asked for, or a radius below 1, leaves the image untouched. With one pass
// or both, only the pixels change (tags, flags and colour profile stay).
void blur_box_bpp1_sse2(xo::image_unified<xo::image_simple<1, unsigned char>>& image, int radius, bool rows,
                        bool columns);
void blur_box_bpp1_avx2(xo::image_unified<xo::image_simple<1, unsigned char>>& image, int radius, bool rows,
                        bool columns);
// 8-bit FreeImage bitmaps (rows padded to 4 bytes), blurred like image_simple<1>.
void blur_box_bpp1_sse2(xo::image_unified<xo::image_freeimage>& image, int radius, bool rows, bool columns);
void blur_box_bpp1_avx2(xo::image_unified<xo::image_freeimage>& image, int radius, bool rows, bool columns);

void blur_box_bpp4_sse2_freeimage(xo::image_unified<xo::image_freeimage>& image, int radius, bool rows,
                                  bool columns);
void blur_box_bpp4_avx2_freeimage(xo::image_unified<xo::image_freeimage>& image, int radius, bool rows,
                                  bool columns);
void blur_box_bpp4_sse2_crossbreed(xo::image_unified<xo::image_crossbreed>& image, int radius, bool rows,
                                   bool columns);
void blur_box_bpp4_avx2_crossbreed(xo::image_unified<xo::image_crossbreed>& image, int radius, bool rows,
                                   bool columns);
void blur_box_bpp4_sse2_simple4(xo::image_unified<xo::image_simple<4, unsigned char>>& image, int radius,
                                bool rows, bool columns);
void blur_box_bpp4_avx2_simple4(xo::image_unified<xo::image_simple<4, unsigned char>>& image, int radius,
                                bool rows, bool columns);

} // namespace xo
