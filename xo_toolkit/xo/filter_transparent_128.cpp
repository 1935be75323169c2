// The 128-bit kernel of the blur of transparent-adjacent pixels (four-byte
// columns pass; the `_sse2` drivers run it). SSE2 arithmetic; the lane
// multiply, minimum, maximum and blend use SSE4.1, the project's baseline.

#include "xo/filter_transparent_kernels.h"

#include <smmintrin.h>

#include <algorithm>
#include <cstdint>

namespace xo::transparent_detail {

namespace {

using byte = unsigned char;

// Sixteen adjacent pixels, four per vector.
constexpr int group = 16;
constexpr int vectors = 4;

// The alpha bytes of four pixels as four lanes.
inline __m128i alpha_4(const byte* pixels)
{
    return _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)), 24);
}

// (S − half) × scale in single precision, rounded by the default rounding
// mode (to nearest, ties to even), clamped to 0 … 255.
inline __m128i mapped(__m128i sums, __m128i half, __m128 scale)
{
    const __m128i value = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(sums, half)), scale));
    return _mm_min_epi32(_mm_max_epi32(value, _mm_setzero_si128()), _mm_set1_epi32(255));
}

// `test`'s colour bytes with `alpha`, where `test`'s alpha is not 0; `kept` elsewhere.
inline __m128i with_alpha(__m128i test, __m128i alpha, __m128i kept)
{
    const __m128i replaced = _mm_or_si128(_mm_and_si128(test, _mm_set1_epi32(0x00FFFFFF)), _mm_slli_epi32(alpha, 24));
    const __m128i transparent = _mm_cmpeq_epi32(_mm_srli_epi32(test, 24), _mm_setzero_si128());
    return _mm_blendv_epi8(replaced, kept, transparent);
}

// Pixels first … first + 15, every row, top to bottom. Its own loop, not
// filter_128::slide_columns: adding, writing and subtracting vector by vector
// measured faster here than the shared loop's whole-row steps.
void column_group(const alpha_lines& lines, std::ptrdiff_t first)
{
    const byte* source = lines.source + first * 4;
    byte* target = lines.target + first * 4;
    const std::ptrdiff_t stride = lines.source_stride;
    const std::int64_t height = lines.height;
    const std::int64_t radius = lines.radius;
    const __m128i half = _mm_set1_epi32(lines.half);
    const __m128 scale = _mm_set1_ps(lines.scale);

    // Starting sums over p = −radius … radius − 1: radius copies of row 0,
    // the rows that exist, and copies of the last row for the rest.
    const std::int64_t inside = std::min(radius, height);
    const byte* last_row = source + (height - 1) * stride;
    __m128i sums[vectors];
    for (int k = 0; k < vectors; ++k) {
        sums[k] = _mm_mullo_epi32(alpha_4(source + 16 * k), _mm_set1_epi32(static_cast<int>(radius)));
        for (std::int64_t p = 0; p < inside; ++p)
            sums[k] = _mm_add_epi32(sums[k], alpha_4(source + p * stride + 16 * k));
        sums[k] = _mm_add_epi32(
            sums[k], _mm_mullo_epi32(alpha_4(last_row + 16 * k), _mm_set1_epi32(static_cast<int>(radius - inside))));
    }

    for (std::int64_t y = 0; y < height; ++y) {
        const byte* incoming = source + std::min(y + radius, height - 1) * stride;
        const byte* outgoing = source + std::max<std::int64_t>(y - radius, 0) * stride;
        const byte* temporary = source + y * stride;
        byte* image = target + y * lines.target_stride;
        for (int k = 0; k < vectors; ++k) {
            sums[k] = _mm_add_epi32(sums[k], alpha_4(incoming + 16 * k));
            const __m128i tested = _mm_loadu_si128(reinterpret_cast<const __m128i*>(temporary + 16 * k));
            __m128i* out = reinterpret_cast<__m128i*>(image + 16 * k);
            _mm_storeu_si128(out, with_alpha(tested, mapped(sums[k], half, scale), _mm_loadu_si128(out)));
            sums[k] = _mm_sub_epi32(sums[k], alpha_4(outgoing + 16 * k));
        }
    }
}

} // namespace

void columns_bpp4_128(const alpha_lines& lines, std::ptrdiff_t first, std::ptrdiff_t count)
{
    for (std::ptrdiff_t offset = 0; offset < count; offset += group)
        column_group(lines, first + offset);
}

} // namespace xo::transparent_detail
