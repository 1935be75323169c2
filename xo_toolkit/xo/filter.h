#pragma once

// The image filters behind the filter members of xo::image_unified
// (blur_box, ...): per pixel size a dispatcher, which checks the pixel size,
// does nothing for a radius of 0 or less and runs the AVX2 driver when
// simd_availability::instance().avx2 is set, else the 128-bit ("sse2") one.
// The members are the usual way in; the drivers are public so that both
// variants can be run side by side.
//
//   filter_entry.cpp              members and dispatchers
//   filter_blur_box.cpp           box blur drivers and their scalar parts
//   filter_blur_box_128.cpp      box blur 128-bit kernels
//   filter_blur_box_avx2.cpp      box blur AVX2 kernels
//   filter_transparent.cpp        blur of transparent-adjacent pixels: drivers, scalar parts
//   filter_transparent_128.cpp   its 128-bit kernels
//   filter_transparent_avx2.cpp   its AVX2 kernels
//   filter_shrink.cpp             shrink from transparent: drivers, scalar kernels
//   filter_shrink_avx2.cpp        its AVX2 kernels
//   filter_shadow.cpp             artificial drop shadow: drivers, tasks, scalar code
//   filter_shadow_128.cpp        its 128-bit kernels
//   filter_shadow_avx2.cpp        its AVX2 kernels
//   filter_avx2_tiles.h           helpers of every AVX2 kernel file
//
// Every entry point keeps no state between calls and may run on several
// threads at once (each call waits for its own strips only).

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

// --- Blur of transparent-adjacent pixels -----------------------------------------
//
// Softens the edge of the non-zero area of a one-byte mask, or of the alpha
// channel of a four-byte image, from the inside: zero stays zero, colour
// bytes never change. Window sums S of 2·radius + 1 samples along the rows
// (into a temporary) and then along the columns (back into the image), full
// window M = 255·(2·radius + 1), in single precision:
//   - one byte, rows: a zero pixel stays 0, others become
//     trunc(float(S) × (255 / float(M))) (the plain mapping);
//   - one byte, columns: where the temporary is 0 the image keeps its byte,
//     elsewhere trunc((float(S) − h) × (255 / (float(M) − h))), h = float(M) × 0.5
//     (the stretched mapping);
//   - four bytes, both passes: alpha 0 is kept, other alphas become
//     (S − h) × (255 / float(M − h)) with h = trunc(float(M) × 0.5) an
//     integer; vector code rounds it to nearest (ties to even), scalar code
//     truncates. In the columns pass a pixel keeps its alpha where the
//     temporary's alpha is 0.
// Every result is clamped to 0 … 255. The one-byte passes are scalar in both
// variants (the variants agree). Four bytes:
//   - rows pass: 128-bit all scalar; AVX2 in blocks of eight rows (blocks
//     start at the strip's first row, every 8 rows, while the start is not
//     above the largest multiple of 8 that is not above last row − 8; one row
//     less than the box blur allows, on purpose), other rows scalar;
//   - columns pass: the first 16·⌊W/16⌋ (128-bit) or 32·⌊W/32⌋ (AVX2) pixels
//     of a strip W wide are vector code, the rest scalar.
// Both passes use every worker, so four-byte results depend on the worker
// count. Radii above blur_transparent_adjacent_max_radius throw xo::exception
// and a temporary that cannot be made throws std::bad_alloc, both with the
// image unchanged. Only the pixels change (tags, flags, colour profile stay).

// M = 255·(2·radius + 1) must fit a 32-bit sum, as for the box blur.
constexpr int blur_transparent_adjacent_max_radius = blur_box_max_radius;

// Dispatchers: bpp1 for image_simple<1> and 8-bit image_freeimage, bpp4 for
// image_simple<4>, image_crossbreed and 32-bit image_freeimage. The pixel
// size is asserted before the radius is looked at.
template <typename Impl>
void blur_transparent_adjacent_bpp1(xo::image_unified<Impl>& img, int radius);
template <typename Impl>
void blur_transparent_adjacent_bpp4(xo::image_unified<Impl>& img, int radius);

// Drivers. A radius below 1 leaves the image untouched; a FreeImage bitmap of
// another depth fails the toolkit assertion.
void blur_transparent_adjacent_bpp1_sse2_freeimage(xo::image_unified<xo::image_freeimage>& image, int radius);
void blur_transparent_adjacent_bpp1_avx2_freeimage(xo::image_unified<xo::image_freeimage>& image, int radius);
void blur_transparent_adjacent_bpp1_sse2_simple1(xo::image_unified<xo::image_simple<1, unsigned char>>& image,
                                                 int radius);
void blur_transparent_adjacent_bpp1_avx2_simple1(xo::image_unified<xo::image_simple<1, unsigned char>>& image,
                                                 int radius);
void blur_transparent_adjacent_bpp4_sse2_freeimage(xo::image_unified<xo::image_freeimage>& image, int radius);
void blur_transparent_adjacent_bpp4_avx2_freeimage(xo::image_unified<xo::image_freeimage>& image, int radius);
void blur_transparent_adjacent_bpp4_sse2_crossbreed(xo::image_unified<xo::image_crossbreed>& image, int radius);
void blur_transparent_adjacent_bpp4_avx2_crossbreed(xo::image_unified<xo::image_crossbreed>& image, int radius);
void blur_transparent_adjacent_bpp4_sse2_simple4(xo::image_unified<xo::image_simple<4, unsigned char>>& image,
                                                 int radius);
void blur_transparent_adjacent_bpp4_avx2_simple4(xo::image_unified<xo::image_simple<4, unsigned char>>& image,
                                                 int radius);

// --- Shrink from transparent --------------------------------------------------------
//
// Erodes the non-zero area of a one-byte mask: a pixel becomes 0 when its
// (2·radius + 1)² window, clipped at the image's border, holds a 0; every
// other pixel keeps its value. Running counts of zeros along the rows (into
// a temporary) and then along the columns. Both variants give the same
// bytes; the AVX2 one takes 8 rows or 8 columns per step. Any radius works
// (a window wider than the image covers all of it); a temporary that cannot
// be made throws std::bad_alloc with the image unchanged.

// Dispatcher for image_simple<1> and 8-bit image_freeimage; the pixel size is
// asserted before the radius is looked at.
template <typename Impl>
void shrink_from_transparent_bpp1(xo::image_unified<Impl>& img, int radius);

void shrink_from_transparent_bpp1_sse2_freeimage(xo::image_unified<xo::image_freeimage>& image, int radius);
void shrink_from_transparent_bpp1_avx2_freeimage(xo::image_unified<xo::image_freeimage>& image, int radius);
void shrink_from_transparent_bpp1_sse2_simple1(xo::image_unified<xo::image_simple<1, unsigned char>>& image,
                                               int radius);
void shrink_from_transparent_bpp1_avx2_simple1(xo::image_unified<xo::image_simple<1, unsigned char>>& image,
                                               int radius);

// --- Artificial drop shadow ------------------------------------------------------
//
// Darkens the transparent surroundings of an image's opaque content: a
// shadow made from the alpha channel, blurred, scaled by `strength`, minus a
// mask (the alpha shifted up by `offset`, blurred along the rows, made
// opaque wherever it is not 0 and blurred again) is added to the alpha, and
// every colour byte is first scaled by its pixel's alpha. Sizes are fractions
// of the longer side m: radius or shift = trunc(float(m) × parameter); a
// radius below 1 skips its blurs, a shift of the whole height leaves the
// mask empty.
//
// The mask and the shadow are prepared at the same time by two tasks on a
// two-worker pool of the variant's own (made on its first call); an exception
// in a task reaches the caller after both have ended, the image unchanged.
// Every blur is blur_box_bpp1, which picks its own variant from the AVX2
// flag. Enabled timers print each call's steps on standard output.
//
//   - 128-bit: strength trunc(min(v × strength, 255)); colour bytes
//     floor(c × A / 255) with the pixel's alpha A before the step; alpha
//     min(A + shadow, 255).
//   - AVX2: each rows strip is one run of bytes (strength, combine) or of
//     pixels (apply): single bytes or pixels up to the first multiple of 32
//     bytes strictly after the run's start, then aligned 32-byte blocks with
//     streaming loads and stores, then the rest singly. In the blocks the
//     strength is rounded to nearest (ties to even) before the limit and a
//     colour byte is c × (A × float(1 / 255)) rounded the same way, so a byte
//     may exceed the 128-bit result by one, never fall below it.
//
// Parameters that are not finite, and blur radii above blur_box_max_radius,
// throw xo::exception before anything is allocated or changed; a shadow or
// mask that cannot be allocated throws std::bad_alloc, the image unchanged.
// The view must have no gap between rows (the toolkit assertion); an empty
// view is left alone.
void shadow_artificial_sse2(xo::image_access_argb32 view, float strength, float shadow_blur, float mask_blur,
                            float offset, float mask_rows_blur);
void shadow_artificial_avx2(xo::image_access_argb32 view, float strength, float shadow_blur, float mask_blur,
                            float offset, float mask_rows_blur);

} // namespace xo
