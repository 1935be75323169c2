// The box blur's AVX2 kernels. Only these functions are built for AVX2 (their
// target attribute); they use intrinsics and plain arithmetic only, since a
// header's inline function compiled here could be taken for the baseline
// path. Call them only when simd_availability reports AVX2.

#include "xo/filter_blur_box_kernels.h"

#include <immintrin.h>

#include <cstdint>

#define XO_AVX2_KERNEL __attribute__((target("avx2")))
#define XO_AVX2_HELPER __attribute__((target("avx2"), always_inline)) inline

namespace xo::box_blur_detail {

namespace {

using byte = unsigned char;

XO_AVX2_HELPER std::int64_t smaller(std::int64_t a, std::int64_t b)
{
    return a < b ? a : b;
}

XO_AVX2_HELPER std::int64_t larger(std::int64_t a, std::int64_t b)
{
    return a > b ? a : b;
}

// float(sum) × scale, rounded by the default rounding mode (to nearest, ties
// to even).
XO_AVX2_HELPER __m256i rounded_32(__m256i sums, __m256 scale)
{
    return _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sums), scale));
}

XO_AVX2_HELPER __m256i times(__m256i values, std::int64_t count)
{
    return _mm256_mullo_epi32(values, _mm256_set1_epi32(static_cast<int>(count)));
}

// --- Columns: 32 byte columns per step ------------------------------------------

// Bytes 8k … 8k + 7 of the 32 as the sums' part k.
XO_AVX2_HELPER __m256i widen_8(const byte* bytes)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
}

XO_AVX2_HELPER void add_32(__m256i sums[4], const byte* bytes)
{
    for (int k = 0; k < 4; ++k)
        sums[k] = _mm256_add_epi32(sums[k], widen_8(bytes + 8 * k));
}

XO_AVX2_HELPER void subtract_32(__m256i sums[4], const byte* bytes)
{
    for (int k = 0; k < 4; ++k)
        sums[k] = _mm256_sub_epi32(sums[k], widen_8(bytes + 8 * k));
}

XO_AVX2_HELPER void add_32_times(__m256i sums[4], const byte* bytes, std::int64_t count)
{
    for (int k = 0; k < 4; ++k)
        sums[k] = _mm256_add_epi32(sums[k], times(widen_8(bytes + 8 * k), count));
}

// The packs work within 128-bit halves; the permutation puts the 32 bytes
// back in column order.
XO_AVX2_HELPER void store_32(byte* target, const __m256i sums[4], __m256 scale)
{
    const __m256i low = _mm256_packs_epi32(rounded_32(sums[0], scale), rounded_32(sums[1], scale));
    const __m256i high = _mm256_packs_epi32(rounded_32(sums[2], scale), rounded_32(sums[3], scale));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high),
                                                      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), bytes);
}

XO_AVX2_KERNEL void column_group_32(const box_lines& lines, std::ptrdiff_t first)
{
    const byte* source = lines.source + first;
    byte* target = lines.target + first;
    const std::ptrdiff_t stride = lines.source_stride;
    const std::int64_t height = lines.height;
    const std::int64_t radius = lines.radius;
    const __m256 scale = _mm256_set1_ps(lines.scale);

    // Starting sum over p = −radius … radius − 1: radius copies of row 0, the
    // rows that exist, and copies of the last row for the rest.
    const std::int64_t inside = smaller(radius, height);
    __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                       _mm256_setzero_si256()};
    add_32_times(sums, source, radius);
    for (std::int64_t p = 0; p < inside; ++p)
        add_32(sums, source + p * stride);
    add_32_times(sums, source + (height - 1) * stride, radius - inside);

    for (std::int64_t i = 0; i < height; ++i) {
        add_32(sums, source + smaller(i + radius, height - 1) * stride);
        store_32(target + i * lines.target_stride, sums, scale);
        subtract_32(sums, source + larger(i - radius, 0) * stride);
    }
}

// --- Four-byte rows: two rows per step, one per 128-bit half --------------------

XO_AVX2_HELPER __m256i pixel_pair(const byte* row_a, const byte* row_b, std::int64_t x)
{
    const __m128i pair = _mm_unpacklo_epi32(_mm_loadu_si32(row_a + 4 * x), _mm_loadu_si32(row_b + 4 * x));
    return _mm256_cvtepu8_epi32(pair);
}

XO_AVX2_HELPER void store_pixel_pair(byte* row_a, byte* row_b, std::int64_t x, __m256i sums, __m256 scale)
{
    const __m256i words = _mm256_packs_epi32(rounded_32(sums, scale), _mm256_setzero_si256());
    const __m256i bytes = _mm256_packus_epi16(words, words);
    _mm_storeu_si32(row_a + 4 * x, _mm256_castsi256_si128(bytes));
    _mm_storeu_si32(row_b + 4 * x, _mm256_extracti128_si256(bytes, 1));
}

XO_AVX2_KERNEL void row_pair_bpp4(const box_lines& lines, std::int64_t y_a, std::int64_t y_b)
{
    const byte* source_a = lines.source + y_a * lines.source_stride;
    const byte* source_b = lines.source + y_b * lines.source_stride;
    byte* target_a = lines.target + y_a * lines.target_stride;
    byte* target_b = lines.target + y_b * lines.target_stride;
    const std::int64_t width = lines.width;
    const std::int64_t radius = lines.radius;
    const __m256 scale = _mm256_set1_ps(lines.scale);

    const std::int64_t inside = smaller(radius, width);
    __m256i sums = times(pixel_pair(source_a, source_b, 0), radius);
    for (std::int64_t p = 0; p < inside; ++p)
        sums = _mm256_add_epi32(sums, pixel_pair(source_a, source_b, p));
    sums = _mm256_add_epi32(sums, times(pixel_pair(source_a, source_b, width - 1), radius - inside));

    for (std::int64_t i = 0; i < width; ++i) {
        sums = _mm256_add_epi32(sums, pixel_pair(source_a, source_b, smaller(i + radius, width - 1)));
        store_pixel_pair(target_a, target_b, i, sums, scale);
        sums = _mm256_sub_epi32(sums, pixel_pair(source_a, source_b, larger(i - radius, 0)));
    }
}

// --- One-byte rows: eight rows per block, one 32-bit lane per row ----------------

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

} // namespace

XO_AVX2_KERNEL void columns_avx2(const box_lines& lines, std::ptrdiff_t first_byte, std::ptrdiff_t byte_count)
{
    for (std::ptrdiff_t offset = 0; offset < byte_count; offset += 32)
        column_group_32(lines, first_byte + offset);
}

XO_AVX2_KERNEL void rows_bpp4_avx2(const box_lines& lines, int first_row, int last_row)
{
    std::int64_t y = first_row;
    for (; y + 1 <= last_row; y += 2)
        row_pair_bpp4(lines, y, y + 1);
    if (y == last_row)
        row_pair_bpp4(lines, y, y); // the same row in both halves
}

XO_AVX2_KERNEL void rows_bpp1_block_avx2(const box_lines& lines, int first_row)
{
    const std::ptrdiff_t stride = lines.source_stride;
    const std::ptrdiff_t target_stride = lines.target_stride;
    const byte* source = lines.source + static_cast<std::int64_t>(first_row) * stride;
    byte* target = lines.target + static_cast<std::int64_t>(first_row) * target_stride;
    const std::int64_t width = lines.width;
    const std::int64_t radius = lines.radius;
    const __m256 scale = _mm256_set1_ps(lines.scale);

    // Starting sums of the eight rows, as in the column groups.
    const std::int64_t inside = smaller(radius, width);
    __m256i sums = times(column_8(source, stride, 0), radius);
    for (std::int64_t p = 0; p < inside; ++p)
        sums = _mm256_add_epi32(sums, column_8(source, stride, p));
    sums = _mm256_add_epi32(sums, times(column_8(source, stride, width - 1), radius - inside));

    // Eight columns at a time through transposed tiles; columns whose window
    // reaches past a border are gathered one by one, clamped.
    std::int64_t i = 0;
    for (; i + 8 <= width; i += 8) {
        __m256i incoming[8];
        __m256i outgoing[8];
        if (i + radius + 7 <= width - 1)
            tile_8(source, stride, i + radius, incoming);
        else
            for (int c = 0; c < 8; ++c)
                incoming[c] = column_8(source, stride, smaller(i + c + radius, width - 1));
        if (i - radius >= 0)
            tile_8(source, stride, i - radius, outgoing);
        else
            for (int c = 0; c < 8; ++c)
                outgoing[c] = column_8(source, stride, larger(i + c - radius, 0));
        __m256i results[8];
        for (int c = 0; c < 8; ++c) {
            sums = _mm256_add_epi32(sums, incoming[c]);
            results[c] = rounded_32(sums, scale);
            sums = _mm256_sub_epi32(sums, outgoing[c]);
        }
        store_tile_8(target, target_stride, i, results);
    }
    for (; i < width; ++i) {
        sums = _mm256_add_epi32(sums, column_8(source, stride, smaller(i + radius, width - 1)));
        store_column_8(target, target_stride, i, rounded_32(sums, scale));
        sums = _mm256_sub_epi32(sums, column_8(source, stride, larger(i - radius, 0)));
    }
}

} // namespace xo::box_blur_detail
