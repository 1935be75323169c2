// The box blur's AVX2 kernels. Only these functions are built for AVX2 (their
// target attribute); they use intrinsics, plain arithmetic and the AVX2
// helpers of xo/filter_avx2_tiles.h only, since any other header's inline
// function compiled here could be taken for the baseline path. Call them only
// when simd_availability reports AVX2.

#include "xo/filter_avx2_tiles.h"
#include "xo/filter_blur_box_kernels.h"

#include <cstdint>

namespace xo::box_blur_detail {

namespace {

using namespace filter_avx2;

// float(sum) × scale, rounded by the default rounding mode (to nearest, ties
// to even).
XO_AVX2_HELPER __m256i rounded_32(__m256i sums, __m256 scale)
{
    return _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sums), scale));
}

// One-byte rows blocks: the rounded means as bytes.
struct rounded_rows_out : byte_rows_out {
    __m256 scale;

    XO_AVX2_MEMBER __m256i value(__m256i sums) const { return rounded_32(sums, scale); }
};

// --- Columns: 32 byte columns per step ------------------------------------------

// Byte columns 8k … 8k + 7 of the 32 as the sums' vector k.
struct bytes_32 {
    XO_AVX2_MEMBER void operator()(const byte* row, __m256i values[4]) const
    {
#pragma GCC unroll 8
        for (int k = 0; k < 4; ++k)
            values[k] = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 8 * k)));
    }
};

// The rounded means of 32 byte columns into a row of the target.
struct rounded_bytes_32_out {
    byte* target;
    std::ptrdiff_t stride;
    __m256 scale;

    XO_AVX2_MEMBER void operator()(std::int64_t y, const __m256i sums[4]) const
    {
        const __m256i rounded[4] = {rounded_32(sums[0], scale), rounded_32(sums[1], scale), rounded_32(sums[2], scale),
                                    rounded_32(sums[3], scale)};
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + y * stride), bytes_of_32(rounded));
    }
};

XO_AVX2 void column_group_32(const box_lines& lines, std::ptrdiff_t first)
{
    const rounded_bytes_32_out target{lines.target + first, lines.target_stride, _mm256_set1_ps(lines.scale)};
    slide_columns<4>(bytes_32{}, target, lines.source + first, lines.source_stride, lines.height, lines.radius);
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

XO_AVX2 void row_pair_bpp4(const box_lines& lines, std::int64_t y_a, std::int64_t y_b)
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

} // namespace

XO_AVX2 void columns_avx2(const box_lines& lines, std::ptrdiff_t first_byte, std::ptrdiff_t byte_count)
{
    for (std::ptrdiff_t offset = 0; offset < byte_count; offset += 32)
        column_group_32(lines, first_byte + offset);
}

XO_AVX2 void rows_bpp4_avx2(const box_lines& lines, int first_row, int last_row)
{
    std::int64_t y = first_row;
    for (; y + 1 <= last_row; y += 2)
        row_pair_bpp4(lines, y, y + 1);
    if (y == last_row)
        row_pair_bpp4(lines, y, y); // the same row in both halves
}

XO_AVX2 void rows_bpp1_block_avx2(const box_lines& lines, int first_row)
{
    const byte_rows source{lines.source + static_cast<std::int64_t>(first_row) * lines.source_stride,
                           lines.source_stride};
    const rounded_rows_out target{
        {lines.target + static_cast<std::int64_t>(first_row) * lines.target_stride, lines.target_stride},
        _mm256_set1_ps(lines.scale)};
    slide_rows_8(source, target, lines.width, lines.radius);
}

} // namespace xo::box_blur_detail
