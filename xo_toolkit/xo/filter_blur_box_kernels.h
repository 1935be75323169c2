#pragma once

// The box blur's vector kernels (internal to filter_blur_box*.cpp). Each
// variant lives in a file of its own; the AVX2 one may only be called when
// simd_availability reports AVX2.
//
// Window arithmetic shared by every kernel: a line (one channel of a row or
// of a column) of n samples s(0) … s(n − 1); the output at i is the sum of
// s(clamp(p)) for p from i − radius to i + radius, clamp(p) = min(max(p, 0),
// n − 1), kept as a 32-bit running sum. The vector kernels turn it into a
// byte as float(sum) × scale rounded to nearest (ties to even) and
// saturated.

#include "xo/filter_pass_lines.h"

#include <cstddef>

namespace xo::box_blur_detail {

// One pass; radius 1 … blur_box_max_radius.
struct box_lines : filter_detail::pass_lines {
    float scale; // 1.0f / (2·radius + 1)
};

// Columns pass over the bytes [first_byte, first_byte + byte_count) of every
// row, all rows: 16 byte columns per step (128-bit) or 32 (AVX2); byte_count
// is a multiple of the step. A byte column is a one-byte column or one channel
// of a four-byte column: the kernel serves both pixel sizes.
void columns_128(const box_lines& lines, std::ptrdiff_t first_byte, std::ptrdiff_t byte_count);
void columns_avx2(const box_lines& lines, std::ptrdiff_t first_byte, std::ptrdiff_t byte_count);

// Four-byte rows pass over rows first_row … last_row: every pixel, the four
// channels as four lanes. Both variants give the same bytes.
void rows_bpp4_128(const box_lines& lines, int first_row, int last_row);
void rows_bpp4_avx2(const box_lines& lines, int first_row, int last_row);

// One-byte rows pass over the eight rows first_row … first_row + 7, one lane
// per row.
void rows_bpp1_block_avx2(const box_lines& lines, int first_row);

} // namespace xo::box_blur_detail
