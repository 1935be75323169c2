#pragma once

// The vector kernels of the blur of transparent-adjacent pixels, four-byte
// pixels only (internal to filter_transparent*.cpp). Each variant lives in a
// file of its own; the AVX2 one may only be called when simd_availability
// reports AVX2.
//
// A pixel is four bytes B, G, R, A (alpha the top byte of the little-endian
// word). Window sums S are the 32-bit sums of the alpha bytes of 2·radius + 1
// clamped positions, kept running. A vector lane maps S to
// (S − half) × scale in single precision, rounded to nearest (ties to even)
// and clamped to 0 … 255. A pixel whose (test) alpha is 0 is left as it is;
// otherwise its colour bytes are kept and its alpha replaced.

#include "xo/filter_pass_lines.h"

#include <cstddef>
#include <cstdint>

namespace xo::transparent_detail {

// One pass over four-byte pixels (the columns pass also reads `target`);
// radius 1 … blur_transparent_adjacent_max_radius.
struct alpha_lines : filter_detail::pass_lines {
    std::int32_t half; // trunc(float(M) × 0.5f)
    float scale;       // 255 / float(M − half)
};

// Columns pass over the pixels [first, first + count) of every row, all rows:
// source the temporary, target the image. A pixel whose alpha in the
// temporary is 0 keeps the image's pixel; others become the temporary's pixel
// with the mapped alpha. `count` is a multiple of 16 (128-bit) or 32 (AVX2).
void columns_bpp4_128(const alpha_lines& lines, std::ptrdiff_t first, std::ptrdiff_t count);
void columns_bpp4_avx2(const alpha_lines& lines, std::ptrdiff_t first, std::ptrdiff_t count);

// Rows pass over the eight rows first_row … first_row + 7, every column, one
// lane per row: source the image, target the temporary. A pixel with alpha 0
// is copied; others get the mapped alpha.
void rows_bpp4_block_avx2(const alpha_lines& lines, int first_row);

} // namespace xo::transparent_detail
