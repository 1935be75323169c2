#pragma once

// The window loop of the filters' 128-bit columns kernels (include it only
// from a kernel file). Built for the baseline like everything outside the
// AVX2 kernels; filter_avx2_tiles.h has the AVX2 form of the same loop.

#include <smmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace xo::filter_128 {

using byte = unsigned char;

// A running window of 2·radius + 1 clamped rows down `height` rows of a group
// of adjacent columns, the group's samples of a row as `Vectors` vectors of
// 32-bit lanes (one lane per column; the sums must fit the lanes). The
// group's rows start at `rows`, `stride` bytes apart. `read(row, values)`
// gives the vectors of samples from the group's bytes in a row; `write(y,
// sums)` stores the results of row y from the window sums, one per vector.
// The loops over the vectors (here and in the kernels' readers and writers)
// are unrolled, so that the sums stay in registers.
template <int Vectors, typename Reader, typename Writer>
inline void slide_columns(const Reader& read, const Writer& write, const byte* rows, std::ptrdiff_t stride,
                          std::int64_t height, std::int64_t radius)
{
    // Starting sums over p = −radius … radius − 1: radius copies of row 0,
    // the rows that exist, and copies of the last row for the rest.
    const std::int64_t inside = std::min(radius, height);
    __m128i sums[static_cast<std::size_t>(Vectors)];
    __m128i values[static_cast<std::size_t>(Vectors)];
    read(rows, values);
#pragma GCC unroll 8
    for (int k = 0; k < Vectors; ++k)
        sums[k] = _mm_mullo_epi32(values[k], _mm_set1_epi32(static_cast<int>(radius)));
    for (std::int64_t p = 0; p < inside; ++p) {
        read(rows + p * stride, values);
#pragma GCC unroll 8
        for (int k = 0; k < Vectors; ++k)
            sums[k] = _mm_add_epi32(sums[k], values[k]);
    }
    read(rows + (height - 1) * stride, values);
#pragma GCC unroll 8
    for (int k = 0; k < Vectors; ++k)
        sums[k] = _mm_add_epi32(sums[k], _mm_mullo_epi32(values[k], _mm_set1_epi32(static_cast<int>(radius - inside))));

    for (std::int64_t y = 0; y < height; ++y) {
        read(rows + std::min(y + radius, height - 1) * stride, values);
#pragma GCC unroll 8
        for (int k = 0; k < Vectors; ++k)
            sums[k] = _mm_add_epi32(sums[k], values[k]);
        write(y, sums);
        read(rows + std::max<std::int64_t>(y - radius, 0) * stride, values);
#pragma GCC unroll 8
        for (int k = 0; k < Vectors; ++k)
            sums[k] = _mm_sub_epi32(sums[k], values[k]);
    }
}

} // namespace xo::filter_128
