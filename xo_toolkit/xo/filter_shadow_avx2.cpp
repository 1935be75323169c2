// The drop shadow's AVX2 kernels. Only these functions are built for AVX2
// (their target attribute); they use intrinsics, plain arithmetic and the
// AVX2 helpers of xo/filter_avx2_tiles.h only, since any other header's inline
// function compiled here could be taken for the baseline path.

#include "xo/filter_avx2_tiles.h"
#include "xo/filter_shadow_kernels.h"

#include <cstdint>

namespace xo::shadow_detail {

namespace {

using namespace filter_avx2;

// float(v) × factor for eight bytes as lanes, limited to 255 and rounded by
// the default rounding mode (to nearest, ties to even).
XO_AVX2_HELPER __m256i scaled_8(__m128i bytes, __m256 factor)
{
    const __m256 products = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), factor);
    return _mm256_cvtps_epi32(_mm256_min_ps(products, _mm256_set1_ps(255.0f)));
}

// Byte `channel` of eight pixels as lanes, times `alpha_share` and rounded.
XO_AVX2_HELPER __m256i scaled_channel(__m256i pixels, int channel, __m256 alpha_share)
{
    const __m256i values = _mm256_and_si256(_mm256_srlv_epi32(pixels, _mm256_set1_epi32(8 * channel)),
                                            _mm256_set1_epi32(0xFF));
    return _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(values), alpha_share));
}

XO_AVX2_HELPER __m256i* block_at(byte* first, std::int64_t block)
{
    return reinterpret_cast<__m256i*>(first + 32 * block);
}

} // namespace

XO_AVX2 void strength_blocks_avx2(byte* shadow, std::int64_t groups, float strength)
{
    const __m256 factor = _mm256_set1_ps(strength);
    for (std::int64_t b = 0; b < groups; ++b) {
        __m256i* at = block_at(shadow, b);
        const __m256i bytes = _mm256_stream_load_si256(at);
        const __m128i low = _mm256_castsi256_si128(bytes);
        const __m128i high = _mm256_extracti128_si256(bytes, 1);
        const __m256i scaled[4] = {scaled_8(low, factor), scaled_8(_mm_srli_si128(low, 8), factor),
                                   scaled_8(high, factor), scaled_8(_mm_srli_si128(high, 8), factor)};
        _mm256_stream_si256(at, bytes_of_32(scaled));
    }
    _mm_sfence();
}

XO_AVX2 void combine_blocks_avx2(byte* shadow, const byte* mask, std::int64_t groups)
{
    for (std::int64_t b = 0; b < groups; ++b) {
        __m256i* at = block_at(shadow, b);
        const __m256i cut = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + 32 * b));
        _mm256_stream_si256(at, _mm256_subs_epu8(_mm256_stream_load_si256(at), cut));
    }
    _mm_sfence();
}

XO_AVX2 void apply_blocks_avx2(byte* pixels, const byte* shadow, std::int64_t groups)
{
    const __m256 k = _mm256_set1_ps(1.0f / 255.0f);
    for (std::int64_t b = 0; b < groups; ++b) {
        __m256i* at = block_at(pixels, b);
        const __m256i block = _mm256_stream_load_si256(at);
        const __m256i added =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(shadow + 8 * b)));
        const __m256i alpha = _mm256_srli_epi32(block, 24);
        const __m256 alpha_share = _mm256_mul_ps(_mm256_cvtepi32_ps(alpha), k);
        const __m256i new_alpha = _mm256_min_epi32(_mm256_add_epi32(alpha, added), _mm256_set1_epi32(255));
        const __m256i blue = scaled_channel(block, 0, alpha_share);
        const __m256i green = scaled_channel(block, 1, alpha_share);
        const __m256i red = scaled_channel(block, 2, alpha_share);
        const __m256i result = _mm256_or_si256(_mm256_or_si256(blue, _mm256_slli_epi32(green, 8)),
                                               _mm256_or_si256(_mm256_slli_epi32(red, 16),
                                                               _mm256_slli_epi32(new_alpha, 24)));
        _mm256_stream_si256(at, result);
    }
    _mm_sfence();
}

} // namespace xo::shadow_detail
