// The AVX2 kernels of the shrink from transparent. Only these functions are
// built for AVX2 (their target attribute); they use intrinsics, plain
// arithmetic and the helpers of xo/filter_avx2_tiles.h only, since any other
// header's inline function compiled here could be taken for the baseline
// path. Call them only when simd_availability reports AVX2.
//
// Counts are 32-bit lanes. A count never exceeds 2·(line length) − 1, below
// 2^32, so the wrapping lane arithmetic tests "no zero in the window" exactly.
// Every load stays inside its row: 8-byte loads only where the eight bytes
// are pixels of the row, single bytes elsewhere.

#include "xo/filter_avx2_tiles.h"
#include "xo/filter_shrink_kernels.h"

#include <cstdint>

namespace xo::shrink_detail {

namespace {

using namespace filter_avx2;

// 1 in the lanes that hold 0, else 0.
XO_AVX2_HELPER __m256i zero_flags(__m256i values)
{
    return _mm256_srli_epi32(_mm256_cmpeq_epi32(values, _mm256_setzero_si256()), 31);
}

// 255 in the lanes whose count is 0, else 0.
XO_AVX2_HELPER __m256i kept_255(__m256i zeros)
{
    return _mm256_srli_epi32(_mm256_cmpeq_epi32(zeros, _mm256_setzero_si256()), 24);
}

// The zero flags of the clamped positions j + c, c = 0 … 7, of the eight rows.
XO_AVX2_HELPER void zero_columns_clamped(const byte* rows, std::ptrdiff_t stride, std::int64_t j, std::int64_t width,
                                         __m256i columns[8])
{
    for (int c = 0; c < 8; ++c)
        columns[c] = zero_flags(column_8(rows, stride, larger(smaller(j + c, width - 1), 0)));
}

// The zero flags of positions j … j + 7 (all inside the rows).
XO_AVX2_HELPER void zero_tile(const byte* rows, std::ptrdiff_t stride, std::int64_t j, __m256i columns[8])
{
    tile_8(rows, stride, j, columns);
    for (int c = 0; c < 8; ++c)
        columns[c] = zero_flags(columns[c]);
}

// --- Columns: eight adjacent columns per lane vector -------------------------------

// The zero flags of eight adjacent bytes as eight lanes.
XO_AVX2_HELPER __m256i zero_flags_8(const byte* bytes)
{
    return zero_flags(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes))));
}

// Clears the eight bytes whose count is not 0.
XO_AVX2_HELPER void clear_8(byte* bytes, __m256i zeros)
{
    const __m256i keep = _mm256_cmpeq_epi32(zeros, _mm256_setzero_si256());
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(keep), _mm256_extracti128_si256(keep, 1));
    const __m128i mask = _mm_packs_epi16(words, words);
    __m128i* target = reinterpret_cast<__m128i*>(bytes);
    _mm_storel_epi64(target, _mm_and_si128(_mm_loadl_epi64(target), mask));
}

// Groups × 8 columns from byte `first` of every row, top to bottom. Several
// groups walk together so that each row's bytes are read once.
template <int Groups>
XO_AVX2_KERNEL void column_walk(const mask_lines& lines, std::ptrdiff_t first)
{
    const byte* source = lines.source + first;
    byte* target = lines.target + first;
    const std::ptrdiff_t stride = lines.source_stride;
    const std::int64_t height = lines.height;
    const std::int64_t radius = lines.radius;

    // Starting counts over p = −radius … radius − 1, clamped.
    const std::int64_t inside = smaller(radius, height);
    const byte* last_row = source + (height - 1) * stride;
    __m256i zeros[Groups];
    for (int g = 0; g < Groups; ++g) {
        zeros[g] = times(zero_flags_8(source + 8 * g), radius);
        for (std::int64_t p = 0; p < inside; ++p)
            zeros[g] = _mm256_add_epi32(zeros[g], zero_flags_8(source + p * stride + 8 * g));
        zeros[g] = _mm256_add_epi32(zeros[g], times(zero_flags_8(last_row + 8 * g), radius - inside));
    }

    for (std::int64_t y = 0; y < height; ++y) {
        const byte* incoming = source + smaller(y + radius, height - 1) * stride;
        const byte* outgoing = source + larger(y - radius, 0) * stride;
        byte* out = target + y * lines.target_stride;
        for (int g = 0; g < Groups; ++g) {
            zeros[g] = _mm256_add_epi32(zeros[g], zero_flags_8(incoming + 8 * g));
            clear_8(out + 8 * g, zeros[g]);
            zeros[g] = _mm256_sub_epi32(zeros[g], zero_flags_8(outgoing + 8 * g));
        }
    }
}

} // namespace

XO_AVX2_KERNEL void rows_group_avx2(const mask_lines& lines, int first_row)
{
    const std::ptrdiff_t stride = lines.source_stride;
    const std::ptrdiff_t target_stride = lines.target_stride;
    const byte* source = lines.source + static_cast<std::int64_t>(first_row) * stride;
    byte* target = lines.target + static_cast<std::int64_t>(first_row) * target_stride;
    const std::int64_t width = lines.width;
    const std::int64_t radius = lines.radius;

    // Starting counts of the eight rows over p = −radius … radius − 1, clamped.
    const std::int64_t inside = smaller(radius, width);
    __m256i zeros = times(zero_flags(column_8(source, stride, 0)), radius);
    for (std::int64_t p = 0; p < inside; ++p)
        zeros = _mm256_add_epi32(zeros, zero_flags(column_8(source, stride, p)));
    zeros = _mm256_add_epi32(zeros, times(zero_flags(column_8(source, stride, width - 1)), radius - inside));

    // Eight columns at a time through transposed tiles; columns whose window
    // reaches past a border are read one byte at a time, clamped.
    std::int64_t i = 0;
    for (; i + 8 <= width; i += 8) {
        __m256i incoming[8];
        __m256i outgoing[8];
        if (i + radius + 7 <= width - 1)
            zero_tile(source, stride, i + radius, incoming);
        else
            zero_columns_clamped(source, stride, i + radius, width, incoming);
        if (i - radius >= 0)
            zero_tile(source, stride, i - radius, outgoing);
        else
            zero_columns_clamped(source, stride, i - radius, width, outgoing);
        __m256i results[8];
        for (int c = 0; c < 8; ++c) {
            zeros = _mm256_add_epi32(zeros, incoming[c]);
            results[c] = kept_255(zeros);
            zeros = _mm256_sub_epi32(zeros, outgoing[c]);
        }
        store_tile_8(target, target_stride, i, results);
    }
    for (; i < width; ++i) {
        zeros = _mm256_add_epi32(zeros, zero_flags(column_8(source, stride, smaller(i + radius, width - 1))));
        store_column_8(target, target_stride, i, kept_255(zeros));
        zeros = _mm256_sub_epi32(zeros, zero_flags(column_8(source, stride, larger(i - radius, 0))));
    }
}

XO_AVX2_KERNEL void columns_groups_avx2(const mask_lines& lines, std::ptrdiff_t first, std::ptrdiff_t count)
{
    std::ptrdiff_t offset = 0;
    for (; offset + 32 <= count; offset += 32)
        column_walk<4>(lines, first + offset);
    for (; offset < count; offset += 8)
        column_walk<1>(lines, first + offset);
}

} // namespace xo::shrink_detail
