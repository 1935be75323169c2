#pragma once

// The AVX2 kernels of the shrink from transparent (internal to
// filter_shrink*.cpp); call them only when simd_availability reports AVX2.
// The scalar kernels, which the 128-bit variant runs, are in filter_shrink.cpp.
//
// A line (a row, or a column) of n one-byte samples; the window of position
// i covers the clamped positions i − radius … i + radius, and a running
// count of the zero samples in it says whether the window holds a zero.

#include "xo/filter_pass_lines.h"

#include <cstddef>

namespace xo::shrink_detail {

// One pass over bytes (the columns pass also reads `target`); radius 0 … the
// line's length − 1 (a wider window covers the line already).
using mask_lines = filter_detail::pass_lines;

// Rows pass over the eight rows first_row … first_row + 7, one lane per row:
// a byte of the temporary becomes 255 when its row window holds no zero,
// else 0.
void rows_group_avx2(const mask_lines& lines, int first_row);

// Columns pass over the columns [first, first + count), every row, eight
// adjacent columns per step (count is a multiple of 8): a byte of the image
// becomes 0 when its column window in the temporary holds a zero.
void columns_groups_avx2(const mask_lines& lines, std::ptrdiff_t first, std::ptrdiff_t count);

} // namespace xo::shrink_detail
