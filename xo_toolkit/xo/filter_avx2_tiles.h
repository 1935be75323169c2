#pragma once

// Pieces shared by the filters' AVX2 kernels; include this only from a kernel
// file of their own. Every function here is built for AVX2 through its own
// target attribute and always inlined into an AVX2 kernel, so none of it can
// reach the baseline path; kernels call these and intrinsics only.
//
// Blocks of eight rows: the rows are `stride` bytes apart from `rows`; "column
// j" of a block is its eight samples at position j, as eight 32-bit lanes
// (lane k = row k). slide_rows_8 runs a window along the eight rows at once,
// slide_columns down a group of adjacent columns.

#include "xo/avx2_target.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// Helpers and members always inlined into the XO_AVX2 kernel that calls them.
#define XO_AVX2_HELPER XO_AVX2 __attribute__((always_inline)) static inline
#define XO_AVX2_MEMBER XO_AVX2 __attribute__((always_inline)) inline

namespace xo::filter_avx2 {

using byte = unsigned char;

XO_AVX2_HELPER std::int64_t smaller(std::int64_t a, std::int64_t b)
{
    return a < b ? a : b;
}

XO_AVX2_HELPER std::int64_t larger(std::int64_t a, std::int64_t b)
{
    return a > b ? a : b;
}

// `count` copies of each lane (count fits the lanes' sums).
XO_AVX2_HELPER __m256i times(__m256i values, std::int64_t count)
{
    return _mm256_mullo_epi32(values, _mm256_set1_epi32(static_cast<int>(count)));
}

// 32 lanes as 32 bytes in lane order (values[k] holds lanes 8k … 8k + 7),
// saturated to 0 … 255. The packs work within 128-bit halves; the
// permutation puts the bytes back in order.
XO_AVX2_HELPER __m256i bytes_of_32(const __m256i values[4])
{
    const __m256i low = _mm256_packs_epi32(values[0], values[1]);
    const __m256i high = _mm256_packs_epi32(values[2], values[3]);
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Column j of the block's eight rows.
XO_AVX2_HELPER __m256i column_8(const byte* rows, std::ptrdiff_t stride, std::int64_t j)
{
    const byte* c = rows + j;
    return _mm256_setr_epi32(c[0], c[stride], c[2 * stride], c[3 * stride], c[4 * stride], c[5 * stride],
                             c[6 * stride], c[7 * stride]);
}

// Columns j … j + 7 of the eight rows (all inside the row): an 8 × 8 byte
// transpose, then column c as eight lanes.
XO_AVX2_HELPER void tile_8(const byte* rows, std::ptrdiff_t stride, std::int64_t j, __m256i columns[8])
{
    __m128i r[8];
    for (int k = 0; k < 8; ++k)
        r[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + k * stride + j));
    const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]);
    const __m128i t1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]);
    const __m128i t3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1); // columns 0-3, rows 0-3
    const __m128i u1 = _mm_unpackhi_epi16(t0, t1); // columns 4-7, rows 0-3
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3); // columns 0-3, rows 4-7
    const __m128i u3 = _mm_unpackhi_epi16(t2, t3); // columns 4-7, rows 4-7
    const __m128i pairs[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2), _mm_unpacklo_epi32(u1, u3),
                              _mm_unpackhi_epi32(u1, u3)}; // two columns of eight rows each
    for (int k = 0; k < 4; ++k) {
        columns[2 * k] = _mm256_cvtepu8_epi32(pairs[k]);
        columns[2 * k + 1] = _mm256_cvtepu8_epi32(_mm_srli_si128(pairs[k], 8));
    }
}

// Eight columns of results (lanes = rows) back into the eight rows.
XO_AVX2_HELPER void store_tile_8(byte* rows, std::ptrdiff_t stride, std::int64_t j, const __m256i results[8])
{
    // Per 128-bit half: four columns of four rows, a column per 32-bit word.
    const __m256i first = _mm256_packus_epi16(_mm256_packs_epi32(results[0], results[1]),
                                              _mm256_packs_epi32(results[2], results[3]));
    const __m256i second = _mm256_packus_epi16(_mm256_packs_epi32(results[4], results[5]),
                                               _mm256_packs_epi32(results[6], results[7]));
    // Transposed to a row per 32-bit word: rows 0-3 (low half) and 4-7 (high half).
    const __m256i to_rows = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                             9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i columns_0_3 = _mm256_shuffle_epi8(first, to_rows);
    const __m256i columns_4_7 = _mm256_shuffle_epi8(second, to_rows);
    const __m256i rows_0145 = _mm256_unpacklo_epi32(columns_0_3, columns_4_7);
    const __m256i rows_2367 = _mm256_unpackhi_epi32(columns_0_3, columns_4_7);
    const __m128i rows_01 = _mm256_castsi256_si128(rows_0145);
    const __m128i rows_45 = _mm256_extracti128_si256(rows_0145, 1);
    const __m128i rows_23 = _mm256_castsi256_si128(rows_2367);
    const __m128i rows_67 = _mm256_extracti128_si256(rows_2367, 1);
    byte* c = rows + j;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c), rows_01);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c + stride), _mm_unpackhi_epi64(rows_01, rows_01));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c + 2 * stride), rows_23);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c + 3 * stride), _mm_unpackhi_epi64(rows_23, rows_23));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c + 4 * stride), rows_45);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c + 5 * stride), _mm_unpackhi_epi64(rows_45, rows_45));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c + 6 * stride), rows_67);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c + 7 * stride), _mm_unpackhi_epi64(rows_67, rows_67));
}

// One column of results into the eight rows.
XO_AVX2_HELPER void store_column_8(byte* rows, std::ptrdiff_t stride, std::int64_t j, __m256i results)
{
    const __m256i words = _mm256_packs_epi32(results, _mm256_setzero_si256());
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const auto rows_0_3 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
    const auto rows_4_7 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
    byte* c = rows + j;
    for (int k = 0; k < 4; ++k) {
        c[k * stride] = static_cast<byte>(rows_0_3 >> (8 * k));
        c[(k + 4) * stride] = static_cast<byte>(rows_4_7 >> (8 * k));
    }
}

// --- A window along eight rows ---------------------------------------------------

// The bytes of eight rows as samples.
struct byte_rows {
    const byte* rows;
    std::ptrdiff_t stride;

    XO_AVX2_MEMBER __m256i column(std::int64_t j) const { return column_8(rows, stride, j); }
    XO_AVX2_MEMBER void tile(std::int64_t j, __m256i columns[8]) const { tile_8(rows, stride, j, columns); }
};

// Results stored as one byte into each of eight rows.
struct byte_rows_out {
    byte* rows;
    std::ptrdiff_t stride;

    XO_AVX2_MEMBER void tile(std::int64_t i, const __m256i results[8]) const { store_tile_8(rows, stride, i, results); }
    XO_AVX2_MEMBER void column(std::int64_t i, __m256i results) const { store_column_8(rows, stride, i, results); }
};

// Columns j + c, c = 0 … 7, clamped into 0 … width − 1: one tile where all of
// them lie inside, else one column at a time.
template <typename Reader>
XO_AVX2_HELPER void clamped_columns_8(const Reader& read, std::int64_t j, std::int64_t width, __m256i columns[8])
{
    if (j >= 0 && j + 7 <= width - 1) {
        read.tile(j, columns);
        return;
    }
    for (int c = 0; c < 8; ++c)
        columns[c] = read.column(larger(smaller(j + c, width - 1), 0));
}

// A running window of 2·radius + 1 clamped positions along eight rows of
// `width` samples, one 32-bit lane per row (the sums must fit the lanes).
// `read` gives the samples: column(j) for 0 ≤ j < width, tile(j, columns)
// for columns j … j + 7 inside the rows. `write` turns a sum into a result
// (value) and stores results: tile(i, results) for columns i … i + 7,
// column(i, result). Columns go eight at a time through tiles.
template <typename Reader, typename Writer>
XO_AVX2_HELPER void slide_rows_8(const Reader& read, const Writer& write, std::int64_t width, std::int64_t radius)
{
    // Starting sums over p = −radius … radius − 1: radius copies of column 0,
    // the columns that exist, and copies of the last one for the rest.
    const std::int64_t inside = smaller(radius, width);
    __m256i sums = times(read.column(0), radius);
    for (std::int64_t p = 0; p < inside; ++p)
        sums = _mm256_add_epi32(sums, read.column(p));
    sums = _mm256_add_epi32(sums, times(read.column(width - 1), radius - inside));

    std::int64_t i = 0;
    for (; i + 8 <= width; i += 8) {
        __m256i incoming[8];
        __m256i outgoing[8];
        clamped_columns_8(read, i + radius, width, incoming);
        clamped_columns_8(read, i - radius, width, outgoing);
        __m256i results[8];
        for (int c = 0; c < 8; ++c) {
            sums = _mm256_add_epi32(sums, incoming[c]);
            results[c] = write.value(sums);
            sums = _mm256_sub_epi32(sums, outgoing[c]);
        }
        write.tile(i, results);
    }
    for (; i < width; ++i) {
        sums = _mm256_add_epi32(sums, read.column(smaller(i + radius, width - 1)));
        write.column(i, write.value(sums));
        sums = _mm256_sub_epi32(sums, read.column(larger(i - radius, 0)));
    }
}

// --- A window down a group of columns ---------------------------------------------

// A running window of 2·radius + 1 clamped rows down `height` rows of a group
// of adjacent columns, the group's samples of a row as `Vectors` vectors of
// 32-bit lanes (one lane per column; the sums must fit the lanes). The
// group's rows start at `rows`, `stride` bytes apart. `read(row, values)`
// gives the vectors of samples from the group's bytes in a row; `write(y,
// sums)` stores the results of row y from the window sums, one per vector.
// The loops over the vectors (here and in the kernels' readers and writers)
// are unrolled, so that the sums stay in registers.
template <int Vectors, typename Reader, typename Writer>
XO_AVX2_HELPER void slide_columns(const Reader& read, const Writer& write, const byte* rows, std::ptrdiff_t stride,
                                  std::int64_t height, std::int64_t radius)
{
    // Starting sums over p = −radius … radius − 1: radius copies of row 0,
    // the rows that exist, and copies of the last row for the rest.
    const std::int64_t inside = smaller(radius, height);
    __m256i sums[static_cast<std::size_t>(Vectors)];
    __m256i values[static_cast<std::size_t>(Vectors)];
    read(rows, values);
#pragma GCC unroll 8
    for (int k = 0; k < Vectors; ++k)
        sums[k] = times(values[k], radius);
    for (std::int64_t p = 0; p < inside; ++p) {
        read(rows + p * stride, values);
#pragma GCC unroll 8
        for (int k = 0; k < Vectors; ++k)
            sums[k] = _mm256_add_epi32(sums[k], values[k]);
    }
    read(rows + (height - 1) * stride, values);
#pragma GCC unroll 8
    for (int k = 0; k < Vectors; ++k)
        sums[k] = _mm256_add_epi32(sums[k], times(values[k], radius - inside));

    for (std::int64_t y = 0; y < height; ++y) {
        read(rows + smaller(y + radius, height - 1) * stride, values);
#pragma GCC unroll 8
        for (int k = 0; k < Vectors; ++k)
            sums[k] = _mm256_add_epi32(sums[k], values[k]);
        write(y, sums);
        read(rows + larger(y - radius, 0) * stride, values);
#pragma GCC unroll 8
        for (int k = 0; k < Vectors; ++k)
            sums[k] = _mm256_sub_epi32(sums[k], values[k]);
    }
}

} // namespace xo::filter_avx2
