// The box blur's 128-bit kernels (the `_sse2` drivers run them): SSE2
// arithmetic; the widening loads and the lane multiply use SSE4.1, the
// project's baseline.

#include "xo/filter_128_columns.h"
#include "xo/filter_blur_box_kernels.h"

#include <smmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace xo::box_blur_detail {

namespace {

using byte = unsigned char;

// float(sum) × scale, rounded by the default rounding mode (to nearest, ties
// to even).
inline __m128i rounded_32(__m128i sums, __m128 scale)
{
    return _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(sums), scale));
}

// Sixteen byte columns as four vectors of four 32-bit lanes.
struct bytes_16 {
    void operator()(const byte* row, __m128i values[4]) const
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        values[0] = _mm_cvtepu8_epi32(bytes);
        values[1] = _mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4));
        values[2] = _mm_cvtepu8_epi32(_mm_srli_si128(bytes, 8));
        values[3] = _mm_cvtepu8_epi32(_mm_srli_si128(bytes, 12));
    }
};

// The rounded means of sixteen byte columns into a row of the target, packed
// with saturation.
struct rounded_bytes_16_out {
    byte* target;
    std::ptrdiff_t stride;
    __m128 scale;

    void operator()(std::int64_t y, const __m128i sums[4]) const
    {
        const __m128i low = _mm_packs_epi32(rounded_32(sums[0], scale), rounded_32(sums[1], scale));
        const __m128i high = _mm_packs_epi32(rounded_32(sums[2], scale), rounded_32(sums[3], scale));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + y * stride), _mm_packus_epi16(low, high));
    }
};

// Sixteen byte columns from byte `first` of every row, top to bottom.
void column_group_16(const box_lines& lines, std::ptrdiff_t first)
{
    const rounded_bytes_16_out target{lines.target + first, lines.target_stride, _mm_set1_ps(lines.scale)};
    filter_128::slide_columns<4>(bytes_16{}, target, lines.source + first, lines.source_stride, lines.height,
                                 lines.radius);
}

inline __m128i pixel_4(const byte* row, std::int64_t x)
{
    std::int32_t bits;
    std::memcpy(&bits, row + 4 * x, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bits));
}

inline void store_pixel_4(byte* row, std::int64_t x, __m128i sums, __m128 scale)
{
    const __m128i words = _mm_packs_epi32(rounded_32(sums, scale), _mm_setzero_si128());
    const std::int32_t bits = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(row + 4 * x, &bits, 4);
}

// Starting sum of one row's pixels over p = −radius … radius − 1.
__m128i starting_sum_4(const byte* row, std::int64_t width, std::int64_t radius)
{
    const std::int64_t inside = std::min(radius, width);
    __m128i sums = _mm_mullo_epi32(pixel_4(row, 0), _mm_set1_epi32(static_cast<int>(radius)));
    for (std::int64_t p = 0; p < inside; ++p)
        sums = _mm_add_epi32(sums, pixel_4(row, p));
    return _mm_add_epi32(sums,
                         _mm_mullo_epi32(pixel_4(row, width - 1), _mm_set1_epi32(static_cast<int>(radius - inside))));
}

// Two rows side by side: they share the window positions, and the two
// running sums keep the processor busier than one.
void row_pair_bpp4(const box_lines& lines, std::int64_t y_a, std::int64_t y_b)
{
    const byte* source_a = lines.source + y_a * lines.source_stride;
    const byte* source_b = lines.source + y_b * lines.source_stride;
    byte* target_a = lines.target + y_a * lines.target_stride;
    byte* target_b = lines.target + y_b * lines.target_stride;
    const std::int64_t width = lines.width;
    const std::int64_t radius = lines.radius;
    const __m128 scale = _mm_set1_ps(lines.scale);

    __m128i sums_a = starting_sum_4(source_a, width, radius);
    __m128i sums_b = starting_sum_4(source_b, width, radius);
    for (std::int64_t i = 0; i < width; ++i) {
        const std::int64_t incoming = std::min(i + radius, width - 1);
        const std::int64_t outgoing = std::max<std::int64_t>(i - radius, 0);
        sums_a = _mm_add_epi32(sums_a, pixel_4(source_a, incoming));
        sums_b = _mm_add_epi32(sums_b, pixel_4(source_b, incoming));
        store_pixel_4(target_a, i, sums_a, scale);
        store_pixel_4(target_b, i, sums_b, scale);
        sums_a = _mm_sub_epi32(sums_a, pixel_4(source_a, outgoing));
        sums_b = _mm_sub_epi32(sums_b, pixel_4(source_b, outgoing));
    }
}

} // namespace

void columns_128(const box_lines& lines, std::ptrdiff_t first_byte, std::ptrdiff_t byte_count)
{
    for (std::ptrdiff_t offset = 0; offset < byte_count; offset += 16)
        column_group_16(lines, first_byte + offset);
}

void rows_bpp4_128(const box_lines& lines, int first_row, int last_row)
{
    std::int64_t y = first_row;
    for (; y + 1 <= last_row; y += 2)
        row_pair_bpp4(lines, y, y + 1);
    if (y == last_row)
        row_pair_bpp4(lines, y, y); // the same row twice
}

} // namespace xo::box_blur_detail
