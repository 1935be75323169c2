// Rotation: the AVX2 kernels for 1- and 4-byte pixels, 8 result pixels a
// step with 32-bit gathers; the last 1 to 8 pixels of each row go through
// the per-pixel code. See image_simple_rotate_kernels.h for the arithmetic.
//
// Only the functions marked XO_AVX2 use AVX2, and they call nothing but
// intrinsics and the per-pixel code (no inline function from a header, which
// would be compiled for AVX2 here and could be kept for baseline callers).
// The file is compiled for the baseline like every other.

#include "xo/avx2_target.h"
#include "xo/image_simple_rotate_kernels.h"

#include <immintrin.h>

#include <cstddef>

namespace xo {
namespace rotation {

namespace {

using byte = unsigned char;

// What every step of a strip needs.
struct lanes {
    __m256 c;
    __m256 minus_s;
    __m256 cx;
    __m256i last_x;
    __m256i last_y;
    __m256i stride; // in gather index units
    __m256 one;
};

XO_AVX2 lanes lanes_of(const source_pixels& source, const turn& geometry, int index_bytes)
{
    lanes l;
    l.c = _mm256_set1_ps(geometry.c);
    l.minus_s = _mm256_set1_ps(-geometry.s);
    l.cx = _mm256_set1_ps(geometry.cx);
    l.last_x = _mm256_set1_epi32(source.width - 1);
    l.last_y = _mm256_set1_epi32(source.height - 1);
    l.stride = _mm256_set1_epi32(static_cast<int>(source.stride / index_bytes));
    l.one = _mm256_set1_ps(1.0f);
    return l;
}

XO_AVX2 __m256i clamp_lanes(__m256i value, __m256i last)
{
    return _mm256_min_epi32(_mm256_max_epi32(value, _mm256_setzero_si256()), last);
}

// Gather indices y * stride + x of the nearest source pixels.
XO_AVX2 __m256i nearest_indices(const lanes& l, __m256 sx, __m256 sy)
{
    const __m256i x = clamp_lanes(_mm256_cvtps_epi32(sx), l.last_x);
    const __m256i y = clamp_lanes(_mm256_cvtps_epi32(sy), l.last_y);
    return _mm256_add_epi32(_mm256_mullo_epi32(y, l.stride), x);
}

// The four neighbours' gather indices and the weights.
struct corners {
    __m256i i00; // (x0, y0)
    __m256i i01; // (x0, y1)
    __m256i i10; // (x1, y0)
    __m256i i11; // (x1, y1)
    __m256 fx;
    __m256 fy;
    __m256 gx; // 1 - fx
    __m256 gy; // 1 - fy
};

XO_AVX2 corners corners_of(const lanes& l, __m256 sx, __m256 sy)
{
    const __m256 x0f = _mm256_floor_ps(sx);
    const __m256 y0f = _mm256_floor_ps(sy);
    const __m256i x0 = _mm256_cvttps_epi32(x0f);
    const __m256i y0 = _mm256_cvttps_epi32(y0f);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i xa = clamp_lanes(x0, l.last_x);
    const __m256i xb = clamp_lanes(_mm256_add_epi32(x0, one), l.last_x);
    const __m256i ya = _mm256_mullo_epi32(clamp_lanes(y0, l.last_y), l.stride);
    const __m256i yb = _mm256_mullo_epi32(clamp_lanes(_mm256_add_epi32(y0, one), l.last_y), l.stride);
    corners k;
    k.i00 = _mm256_add_epi32(ya, xa);
    k.i01 = _mm256_add_epi32(yb, xa);
    k.i10 = _mm256_add_epi32(ya, xb);
    k.i11 = _mm256_add_epi32(yb, xb);
    k.fx = _mm256_sub_ps(sx, x0f);
    k.fy = _mm256_sub_ps(sy, y0f);
    k.gx = _mm256_sub_ps(l.one, k.fx);
    k.gy = _mm256_sub_ps(l.one, k.fy);
    return k;
}

// (1 - fx) * ((1 - fy) * v00 + fy * v01) + fx * ((1 - fy) * v10 + fy * v11),
// converted half to even.
XO_AVX2 __m256i blend(const corners& k, __m256 v00, __m256 v01, __m256 v10, __m256 v11)
{
    const __m256 left = _mm256_add_ps(_mm256_mul_ps(k.gy, v00), _mm256_mul_ps(k.fy, v01));
    const __m256 right = _mm256_add_ps(_mm256_mul_ps(k.gy, v10), _mm256_mul_ps(k.fy, v11));
    return _mm256_cvtps_epi32(_mm256_add_ps(_mm256_mul_ps(k.gx, left), _mm256_mul_ps(k.fx, right)));
}

// Byte `shift / 8` of every 32-bit lane as a float.
XO_AVX2 __m256 channel(__m256i pixels, int shift)
{
    const __m256i bytes = _mm256_and_si256(_mm256_srl_epi32(pixels, _mm_cvtsi32_si128(shift)),
                                           _mm256_set1_epi32(0xFF));
    return _mm256_cvtepi32_ps(bytes);
}

XO_AVX2 __m256i blend_channel(const corners& k, __m256i p00, __m256i p01, __m256i p10, __m256i p11, int shift)
{
    return blend(k, channel(p00, shift), channel(p01, shift), channel(p10, shift), channel(p11, shift));
}

// Eight 4-byte pixels, bilinear: four gathers, every channel widened to
// 32-bit lanes and interpolated in float, then packed with unsigned
// saturation to 16 and 8 bits.
XO_AVX2 __m256i bilinear_4(const int* base, const lanes& l, __m256 sx, __m256 sy)
{
    const corners k = corners_of(l, sx, sy);
    const __m256i p00 = _mm256_i32gather_epi32(base, k.i00, 4);
    const __m256i p01 = _mm256_i32gather_epi32(base, k.i01, 4);
    const __m256i p10 = _mm256_i32gather_epi32(base, k.i10, 4);
    const __m256i p11 = _mm256_i32gather_epi32(base, k.i11, 4);
    const __m256i b = blend_channel(k, p00, p01, p10, p11, 0);
    const __m256i g = blend_channel(k, p00, p01, p10, p11, 8);
    const __m256i r = blend_channel(k, p00, p01, p10, p11, 16);
    const __m256i a = blend_channel(k, p00, p01, p10, p11, 24);
    // Per 128-bit half: b0..3 g0..3 r0..3 a0..3 of its four pixels ...
    const __m256i planar = _mm256_packus_epi16(_mm256_packus_epi32(b, g), _mm256_packus_epi32(r, a));
    // ... interleaved into b g r a per pixel.
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                           9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm256_shuffle_epi8(planar, order);
}

// Eight 1-byte pixels, bilinear: 32-bit gathers at the neighbours' byte
// addresses, of which only the low byte counts. The last pixel's gather reads
// three bytes past it (the simple image's spare bytes).
XO_AVX2 void bilinear_1(const int* base, const lanes& l, __m256 sx, __m256 sy, byte* out)
{
    const corners k = corners_of(l, sx, sy);
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256 v00 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(base, k.i00, 1), low));
    const __m256 v01 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(base, k.i01, 1), low));
    const __m256 v10 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(base, k.i10, 1), low));
    const __m256 v11 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(base, k.i11, 1), low));
    const __m256i values = blend(k, v00, v01, v10, v11);
    const __m256i words = _mm256_packus_epi32(values, values);
    const __m256i bytes = _mm256_packus_epi16(words, words); // pixels 0..3 in the low half, 4..7 in the high
    const __m256i joined = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(joined));
}

// Eight 1-byte pixels, nearest: the indices as a vector, the bytes loaded one
// by one.
XO_AVX2 void nearest_1(const byte* pixels, const lanes& l, __m256 sx, __m256 sy, byte* out)
{
    alignas(32) int indices[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(indices), nearest_indices(l, sx, sy));
    for (int i = 0; i < 8; ++i)
        out[i] = pixels[indices[i]];
}

// One strip: for each row, 8 pixels a step up to R8 = 8 * (right / 8), then
// the per-pixel code. Bytes: 1 or 4.
template <int Bytes>
XO_AVX2 void strip_avx2(const source_pixels& source, const target_rows& target, const turn& geometry, bool smooth)
{
    const lanes l = lanes_of(source, geometry, Bytes);
    const __m256 cy = _mm256_set1_ps(geometry.cy);
    const __m256 eight = _mm256_set1_ps(8.0f);
    const int* base = reinterpret_cast<const int*>(source.pixels);
    const int r8 = 8 * (target.right / 8);
    const float left = static_cast<float>(target.left);
    for (int y = target.top; y <= target.bottom; ++y) {
        const float dy = static_cast<float>(y) - geometry.cy;
        const row_terms terms = {dy * geometry.s, dy * geometry.c};
        const __m256 dy_s = _mm256_set1_ps(terms.dy_s);
        const __m256 dy_c = _mm256_set1_ps(terms.dy_c);
        byte* row = target.pixels + static_cast<std::ptrdiff_t>(y) * target.stride;
        __m256 xs = _mm256_setr_ps(left, left + 1.0f, left + 2.0f, left + 3.0f, left + 4.0f, left + 5.0f,
                                   left + 6.0f, left + 7.0f);
        int x = target.left;
        for (; x < r8; x += 8, xs = _mm256_add_ps(xs, eight)) {
            const __m256 dx = _mm256_sub_ps(xs, l.cx);
            const __m256 sx = _mm256_add_ps(l.cx, _mm256_add_ps(_mm256_mul_ps(dx, l.c), dy_s));
            const __m256 sy = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, l.minus_s), dy_c), cy);
            byte* out = row + static_cast<std::ptrdiff_t>(x) * Bytes;
            if constexpr (Bytes == 4) {
                const __m256i pixels =
                    smooth ? bilinear_4(base, l, sx, sy) : _mm256_i32gather_epi32(base, nearest_indices(l, sx, sy), 4);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
            } else if (smooth) {
                bilinear_1(base, l, sx, sy, out);
            } else {
                nearest_1(source.pixels, l, sx, sy, out);
            }
        }
        if constexpr (Bytes == 4)
            rotate_pixels_4(source, geometry, terms, row, x, target.right, smooth);
        else
            rotate_pixels_1(source, geometry, terms, row, x, target.right, smooth);
    }
}

} // namespace

XO_AVX2 void rotate_strip_avx2_1(const source_pixels& source, const target_rows& target, const turn& geometry,
                                 bool smooth)
{
    strip_avx2<1>(source, target, geometry, smooth);
}

XO_AVX2 void rotate_strip_avx2_4(const source_pixels& source, const target_rows& target, const turn& geometry,
                                 bool smooth)
{
    strip_avx2<4>(source, target, geometry, smooth);
}

} // namespace rotation
} // namespace xo
