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

#include <cstddef>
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

// Rows groups: the zero flags of eight rows as samples, and 255 or 0 stored
// by their counts.
struct zero_rows : byte_rows {
    XO_AVX2_MEMBER __m256i column(std::int64_t j) const { return zero_flags(byte_rows::column(j)); }
    XO_AVX2_MEMBER void tile(std::int64_t j, __m256i columns[8]) const
    {
        byte_rows::tile(j, columns);
        for (int c = 0; c < 8; ++c)
            columns[c] = zero_flags(columns[c]);
    }
};

struct kept_rows_out : byte_rows_out {
    XO_AVX2_MEMBER __m256i value(__m256i zeros) const { return kept_255(zeros); }
};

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
// groups walk together so that each row's bytes are read once. Its own loop,
// not slide_columns: counting, clearing and uncounting group by group
// measured faster here than the shared loop's whole-row steps.
template <int Groups>
XO_AVX2 void column_walk(const mask_lines& lines, std::ptrdiff_t first)
{
    const byte* source = lines.source + first;
    byte* target = lines.target + first;
    const std::ptrdiff_t stride = lines.source_stride;
    const std::int64_t height = lines.height;
    const std::int64_t radius = lines.radius;

    // Starting counts over p = −radius … radius − 1, clamped.
    const std::int64_t inside = smaller(radius, height);
    const byte* last_row = source + (height - 1) * stride;
    __m256i zeros[static_cast<std::size_t>(Groups)];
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

XO_AVX2 void rows_group_avx2(const mask_lines& lines, int first_row)
{
    const zero_rows source{
        {lines.source + static_cast<std::int64_t>(first_row) * lines.source_stride, lines.source_stride}};
    const kept_rows_out target{
        {lines.target + static_cast<std::int64_t>(first_row) * lines.target_stride, lines.target_stride}};
    slide_rows_8(source, target, lines.width, lines.radius);
}

XO_AVX2 void columns_groups_avx2(const mask_lines& lines, std::ptrdiff_t first, std::ptrdiff_t count)
{
    std::ptrdiff_t offset = 0;
    for (; offset + 32 <= count; offset += 32)
        column_walk<4>(lines, first + offset);
    for (; offset < count; offset += 8)
        column_walk<1>(lines, first + offset);
}

} // namespace xo::shrink_detail
