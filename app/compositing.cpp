/*
 * Blends 32-bit pixels over an opaque colour with SSE4.1, one pixel per loop step. Each byte
 * widens to a float lane, the four channels are mixed by the source alpha, and the results are
 * packed back to bytes. composite_over_white runs that loop, with white, over each range the
 * threaded process hands it.
 */
#include "compositing.h"

#include <smmintrin.h>

#include <cstring>

void composite_over(std::uint8_t* first, std::uint8_t* last, std::uint32_t colour)
{
    const __m128 scale = _mm_set1_ps(0.0039215689f); // bits 0x3B808081
    const __m128 full = _mm_set1_ps(255.0f);
    const __m128 background = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(colour))));
    for (std::uint8_t* p = first; p < last; p += 4) {
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        const __m128 pixel = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(word))));
        // With alpha 128 over white, a channel of 0 becomes (127*255)/255 = 127, and alpha itself
        // becomes (127*255 + 128*128)/255, about 191.
        const __m128 alpha = _mm_set1_ps(static_cast<float>(word >> 24));
        const __m128 cover = _mm_sub_ps(full, alpha);
        const __m128 blended =
            _mm_mul_ps(_mm_add_ps(_mm_mul_ps(cover, background), _mm_mul_ps(alpha, pixel)), scale);
        const __m128i rounded = _mm_cvtps_epi32(blended); // nearest, ties to even
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(rounded, rounded), rounded);
        word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
        std::memcpy(p, &word, 4);
    }
}

void composite_over_white(xo::image_unified<xo::image_freeimage>& image)
{
    using iterator = xo::unified_pixel_iterator<xo::image_freeimage>;
    xo::image_threaded_process<xo::image_freeimage, 0>(
        image, [](xo::image_unified<xo::image_freeimage>&, iterator begin, iterator end, unsigned) {
            composite_over(begin.pointer, end.pointer, 0xFFFFFFFFu);
        });
}
