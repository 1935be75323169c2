#pragma once

// The kernels of image_unified<Impl>::rotated (internal to the toolkit).
//
// A kernel turns one strip of result rows. It sees plain memory only, so one
// kernel serves every representation with its pixel size:
//   image_simple_rotate_avx2.cpp  AVX2 kernels (1 and 4 bytes), 8 pixels a step
//   image_simple_rotate_128.cpp   128-bit kernels (1, 3 and 4 bytes), 4 a step,
//                                 and the per-pixel code both use for the rest
// image_simple_rotate.cpp chooses one kernel per call.
//
// Geometry of result pixel (x, y), all in float and grouped as written:
//   dx = x - cx, dy = y - cy
//   sx = cx + (dx * c + dy * s),  sy = (dx * (-s) + dy * c) + cy
// Nearest: sx and sy rounded half to even, clamped into the source.
// Bilinear: floor, weights fx = sx - x0 and fy = sy - y0, the four neighbours
// clamped into the source. 4 bytes: rounded half to even; 1 byte: half to
// even in the AVX2 kernel's 8-pixel steps, half away from zero wherever a
// pixel is sampled by itself; 3 bytes: sample_bilinear.
//
// These are plain structs without member functions: the AVX2 kernels may call
// no inline function from a header.

#include "xo/image_pixel.h"

#include <cstddef>

namespace xo {
namespace rotation {

// The source pixels: row y starts at pixels + y * stride.
struct source_pixels {
    const unsigned char* pixels;
    std::ptrdiff_t stride;
    int width;
    int height;
};

// Result rows top..bottom, columns left..right; row y starts at
// pixels + y * stride.
struct target_rows {
    unsigned char* pixels;
    std::ptrdiff_t stride;
    int left;
    int right;
    int top;
    int bottom;
};

// The turn, computed once per strip: sine and cosine of the angle and the
// centre (width / 2, height / 2).
struct turn {
    float s;
    float c;
    float cx;
    float cy;
};

// The terms of one result row: (y - cy) * s and (y - cy) * c.
struct row_terms {
    float dy_s;
    float dy_c;
};

using strip_kernel = void (*)(const source_pixels& source, const target_rows& target, const turn& geometry,
                              bool smooth);

// --- 128-bit kernels (image_simple_rotate_128.cpp) ------------------------------
void rotate_strip_128_1(const source_pixels& source, const target_rows& target, const turn& geometry, bool smooth);
void rotate_strip_128_3(const source_pixels& source, const target_rows& target, const turn& geometry, bool smooth);
void rotate_strip_128_4(const source_pixels& source, const target_rows& target, const turn& geometry, bool smooth);
// Every pixel through the per-pixel code (the AVX2 choice for 3 bytes).
void rotate_strip_pixels_3(const source_pixels& source, const target_rows& target, const turn& geometry,
                           bool smooth);

// Per-pixel code: result columns first..last of one row (`row` is the row's
// start). The 1-byte bilinear form rounds halves away from zero.
void rotate_pixels_1(const source_pixels& source, const turn& geometry, row_terms terms, unsigned char* row,
                     int first, int last, bool smooth);
void rotate_pixels_4(const source_pixels& source, const turn& geometry, row_terms terms, unsigned char* row,
                     int first, int last, bool smooth);

// --- AVX2 kernels (image_simple_rotate_avx2.cpp); only where the CPU has AVX2 --
// They address the source with 32-bit gather indices: y * stride + x must fit
// an int for every pixel (see fits_gather_indices).
void rotate_strip_avx2_1(const source_pixels& source, const target_rows& target, const turn& geometry, bool smooth);
void rotate_strip_avx2_4(const source_pixels& source, const target_rows& target, const turn& geometry, bool smooth);

} // namespace rotation

// Bilinear sample of a 3-byte image at (x, y): each product rounded by itself
// (a * w + 0.5 in double, truncated), column values first, each sum limited
// to 255.
xo::pixel<3, unsigned char> sample_bilinear(const rotation::source_pixels& source, float x, float y);

} // namespace xo
