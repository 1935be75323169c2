// The drop shadow's 128-bit kernels: the scalar code's results, sixteen bytes
// (four pixels) at a time, for the `_sse2` drivers. SSE2 arithmetic; the
// widening loads, byte shuffles and the blend use SSE4.1 and SSSE3, below
// the project's baseline.

#include "xo/filter_shadow_kernels.h"

#include <smmintrin.h>

#include <cstdint>
#include <cstring>

namespace xo::shadow_detail {

namespace {

using byte = unsigned char;

// trunc(min(float(v) × factor, 255)) for four bytes as lanes; a negative
// product truncates to a negative lane, which the packs saturate to 0.
inline __m128i truncated_4(__m128i bytes, __m128 factor)
{
    const __m128 products = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(bytes)), factor);
    return _mm_cvttps_epi32(_mm_min_ps(products, _mm_set1_ps(255.0f)));
}

// floor(x / 255) for 16-bit x up to 255 · 255: (x + 1 + (x >> 8)) >> 8,
// exact over that range.
inline __m128i divided_by_255(__m128i x)
{
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}

// Two pixels as eight 16-bit lanes, each byte times its pixel's alpha / 255.
inline __m128i scaled_pair(__m128i pair)
{
    const __m128i alpha = _mm_shuffle_epi8(pair, _mm_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15));
    return divided_by_255(_mm_mullo_epi16(pair, alpha));
}

__m128i* group_at(byte* first, std::int64_t group)
{
    return reinterpret_cast<__m128i*>(first + 16 * group);
}

} // namespace

void strength_groups_128(byte* shadow, std::int64_t groups, float strength)
{
    const __m128 factor = _mm_set1_ps(strength);
    for (std::int64_t g = 0; g < groups; ++g) {
        __m128i* at = group_at(shadow, g);
        const __m128i bytes = _mm_loadu_si128(at);
        const __m128i low = _mm_packs_epi32(truncated_4(bytes, factor), truncated_4(_mm_srli_si128(bytes, 4), factor));
        const __m128i high =
            _mm_packs_epi32(truncated_4(_mm_srli_si128(bytes, 8), factor), truncated_4(_mm_srli_si128(bytes, 12), factor));
        _mm_storeu_si128(at, _mm_packus_epi16(low, high));
    }
}

void combine_groups_128(byte* shadow, const byte* mask, std::int64_t groups)
{
    for (std::int64_t g = 0; g < groups; ++g) {
        __m128i* at = group_at(shadow, g);
        const __m128i cut = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + 16 * g));
        _mm_storeu_si128(at, _mm_subs_epu8(_mm_loadu_si128(at), cut));
    }
}

void apply_groups_128(byte* pixels, const byte* shadow, std::int64_t groups)
{
    // Shadow byte k under the alpha of pixel k, 0 under the colours.
    const __m128i to_alpha = _mm_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3);
    const __m128i alpha_bytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (std::int64_t g = 0; g < groups; ++g) {
        __m128i* at = group_at(pixels, g);
        const __m128i four = _mm_loadu_si128(at);
        const __m128i colours = _mm_packus_epi16(scaled_pair(_mm_cvtepu8_epi16(four)),
                                                 scaled_pair(_mm_cvtepu8_epi16(_mm_srli_si128(four, 8))));
        std::int32_t added_bytes;
        std::memcpy(&added_bytes, shadow + 4 * g, 4);
        const __m128i added = _mm_shuffle_epi8(_mm_cvtsi32_si128(added_bytes), to_alpha);
        // Saturating byte addition: min(A + t, 255).
        _mm_storeu_si128(at, _mm_blendv_epi8(colours, _mm_adds_epu8(four, added), alpha_bytes));
    }
}

void threshold_groups_128(byte* mask, std::int64_t groups)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(-1);
    for (std::int64_t g = 0; g < groups; ++g) {
        __m128i* at = group_at(mask, g);
        _mm_storeu_si128(at, _mm_xor_si128(_mm_cmpeq_epi8(_mm_loadu_si128(at), zero), ones));
    }
}

} // namespace xo::shadow_detail
