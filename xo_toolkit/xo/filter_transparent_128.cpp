// The 128-bit kernel of the blur of transparent-adjacent pixels (four-byte
// columns pass; the `_sse2` drivers run it). SSE2 arithmetic; the lane
// multiply, minimum, maximum and blend use SSE4.1, the project's baseline.

#include "xo/filter_128_columns.h"
#include "xo/filter_transparent_kernels.h"

#include <smmintrin.h>

#include <algorithm>
#include <cstdint>

namespace xo::transparent_detail {

namespace {

using byte = unsigned char;

// Sixteen adjacent pixels, four per vector.
constexpr int group = 16;
constexpr int parts = 4;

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

// The alpha bytes of pixels 4k … 4k + 3 of the group as part k.
struct alphas_16 {
    void operator()(const byte* row, __m128i values[parts]) const
    {
#pragma GCC unroll 8
        for (int k = 0; k < parts; ++k)
            values[k] = alpha_4(row + 16 * k);
    }
};

// Row y of the image: the temporary's pixels with the mapped alphas where
// the temporary's alpha is not 0; the image's own pixels elsewhere.
struct mapped_alphas_16_out {
    const byte* temporary;
    std::ptrdiff_t temporary_stride;
    byte* image;
    std::ptrdiff_t image_stride;
    __m128i half;
    __m128 scale;

    void operator()(std::int64_t y, const __m128i sums[parts]) const
    {
        const byte* tested = temporary + y * temporary_stride;
        byte* row = image + y * image_stride;
#pragma GCC unroll 8
        for (int k = 0; k < parts; ++k) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tested + 16 * k));
            __m128i* out = reinterpret_cast<__m128i*>(row + 16 * k);
            _mm_storeu_si128(out, with_alpha(pixels, mapped(sums[k], half, scale), _mm_loadu_si128(out)));
        }
    }
};

// Pixels first … first + 15, every row, top to bottom.
void column_group(const alpha_lines& lines, std::ptrdiff_t first)
{
    const byte* source = lines.source + first * 4;
    const mapped_alphas_16_out target{source,
                                      lines.source_stride,
                                      lines.target + first * 4,
                                      lines.target_stride,
                                      _mm_set1_epi32(lines.half),
                                      _mm_set1_ps(lines.scale)};
    filter_128::slide_columns<parts>(alphas_16{}, target, source, lines.source_stride, lines.height, lines.radius);
}

} // namespace

void columns_bpp4_128(const alpha_lines& lines, std::ptrdiff_t first, std::ptrdiff_t count)
{
    for (std::ptrdiff_t offset = 0; offset < count; offset += group)
        column_group(lines, first + offset);
}

} // namespace xo::transparent_detail
