// Rotation: the per-pixel code and the 128-bit kernels (SSE4.1, the
// program's baseline). The 128-bit kernels compute the source positions of
// four result pixels as one vector and sample each of them by itself; the
// last 1 to 4 pixels of a row, and the AVX2 kernels' last 1 to 8, go through
// the per-pixel code. See image_simple_rotate_kernels.h for the arithmetic.

#include "xo/image_simple_rotate_kernels.h"

#include <smmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace xo {

namespace {

using byte = unsigned char;
using rotation::row_terms;
using rotation::source_pixels;
using rotation::target_rows;
using rotation::turn;

// Keeps a coordinate inside 0 to size - 1, so with a width of 10, -3 becomes 0 and 12 becomes 9;
// positions that fall outside the source take its edge pixel.
int clamp_to(int value, int size)
{
    return std::max(0, std::min(value, size - 1));
}

// Halves to even, as the vector conversions round.
int round_half_even(float value)
{
    // 2.5 gives 2 and 3.5 gives 4, so a position on a half lands on the same pixel here as in the
    // vector nearest paths.
    return static_cast<int>(std::nearbyint(value));
}

byte byte_half_even(float value)
{
    return static_cast<byte>(std::max(0, std::min(255, round_half_even(value))));
}

// Halves away from zero, so 2.5 gives 3 where byte_half_even gives 2; the smooth path uses this
// one for 1-byte pixels and byte_half_even for 4-byte ones.
byte byte_half_away(float value)
{
    return static_cast<byte>(std::max(0, std::min(255, static_cast<int>(std::round(value)))));
}

struct position {
    float x;
    float y;
};

// Maps a result pixel, given as offsets from the centre, back to its source position. The
// additions are grouped exactly as in the 128-bit and AVX2 loops, so the tail pixels get the same
// float positions as vector lanes would.
position source_position(const turn& geometry, row_terms terms, float dx)
{
    return {geometry.cx + (dx * geometry.c + terms.dy_s), (dx * -geometry.s + terms.dy_c) + geometry.cy};
}

// The offsets are widened to ptrdiff_t before multiplying, so y * stride cannot overflow int on
// large images.
const byte* pixel_at(const source_pixels& source, int x, int y, int bytes)
{
    return source.pixels + static_cast<std::ptrdiff_t>(y) * source.stride + static_cast<std::ptrdiff_t>(x) * bytes;
}

const byte* nearest_pixel(const source_pixels& source, position p, int bytes)
{
    return pixel_at(source, clamp_to(round_half_even(p.x), source.width), clamp_to(round_half_even(p.y), source.height),
                    bytes);
}

// The four neighbours of a position, clamped into the source, and the
// weights of the second column and row.
struct neighbours {
    const byte* p00; // (x0, y0)
    const byte* p01; // (x0, y1)
    const byte* p10; // (x1, y0)
    const byte* p11; // (x1, y1)
    float fx;
    float fy;
};

// The weights come from the unclamped floor, so a position past an edge blends one edge pixel with
// itself: x = -0.25 gives x0f = -1, xa = xb = 0 and fx = 0.75.
neighbours neighbours_of(const source_pixels& source, position p, int bytes)
{
    const float x0f = std::floor(p.x);
    const float y0f = std::floor(p.y);
    const int x0 = static_cast<int>(x0f);
    const int y0 = static_cast<int>(y0f);
    const int xa = clamp_to(x0, source.width);
    const int xb = clamp_to(x0 + 1, source.width);
    const int ya = clamp_to(y0, source.height);
    const int yb = clamp_to(y0 + 1, source.height);
    return {pixel_at(source, xa, ya, bytes), pixel_at(source, xa, yb, bytes), pixel_at(source, xb, ya, bytes),
            pixel_at(source, xb, yb, bytes), p.x - x0f, p.y - y0f};
}

// (1 - fx) * ((1 - fy) * P00 + fy * P01) + fx * ((1 - fy) * P10 + fy * P11)
float blend(const neighbours& n, int k)
{
    // The same grouping and order as the AVX2 blend, so 4-byte results, rounded half to even there
    // and here, agree between vector lanes and tail pixels.
    const float gx = 1.0f - n.fx;
    const float gy = 1.0f - n.fy;
    return gx * (gy * static_cast<float>(n.p00[k]) + n.fy * static_cast<float>(n.p01[k]))
           + n.fx * (gy * static_cast<float>(n.p10[k]) + n.fy * static_cast<float>(n.p11[k]));
}

// One result pixel from its source position.
template <int Bytes>
void sample_into(const source_pixels& source, position p, bool smooth, byte* out)
{
    if (!smooth) {
        std::memcpy(out, nearest_pixel(source, p, Bytes), Bytes);
    } else if constexpr (Bytes == 3) {
        const pixel<3, unsigned char> value = sample_bilinear(source, p.x, p.y);
        std::memcpy(out, value.v, 3);
    } else {
        const neighbours n = neighbours_of(source, p, Bytes);
        for (int k = 0; k < Bytes; ++k)
            out[k] = Bytes == 1 ? byte_half_away(blend(n, k)) : byte_half_even(blend(n, k));
    }
}

// Fills columns first to last inclusive; x is an absolute column, and the row pointer is that
// row's start. It handles the vector kernels' tails and whole rows for 3-byte AVX2 calls.
template <int Bytes>
void pixels_of_row(const source_pixels& source, const turn& geometry, row_terms terms, byte* row, int first, int last,
                   bool smooth)
{
    for (int x = first; x <= last; ++x)
        sample_into<Bytes>(source, source_position(geometry, terms, static_cast<float>(x) - geometry.cx), smooth,
                           row + static_cast<std::ptrdiff_t>(x) * Bytes);
}

// The row's terms are computed once and shared by every pixel of the row; the AVX2 kernel computes
// the same two products inline.
row_terms terms_of_row(const turn& geometry, int y)
{
    const float dy = static_cast<float>(y) - geometry.cy;
    return {dy * geometry.s, dy * geometry.c};
}

// target.pixels is row 0 of the whole result, so strip rows index it by their image row.
byte* row_of(const target_rows& target, int y)
{
    return target.pixels + static_cast<std::ptrdiff_t>(y) * target.stride;
}

// Four result pixels a step: their positions as one vector, nearest rounded
// as one vector conversion, then each pixel sampled by itself.
template <int Bytes>
void strip_128(const source_pixels& source, const target_rows& target, const turn& geometry, bool smooth)
{
    const __m128 c = _mm_set1_ps(geometry.c);
    const __m128 minus_s = _mm_set1_ps(-geometry.s);
    const __m128 cx = _mm_set1_ps(geometry.cx);
    const __m128 cy = _mm_set1_ps(geometry.cy);
    const __m128 four = _mm_set1_ps(4.0f);
    const __m128i zero = _mm_setzero_si128();
    const __m128i last_x = _mm_set1_epi32(source.width - 1);
    const __m128i last_y = _mm_set1_epi32(source.height - 1);
    // The vector loop stops before r4; with left 0 and right 9, r4 = 8, the steps cover columns 0
    // to 7 and the tail covers 8 and 9. With right 7 the tail takes 4 to 7.
    const int r4 = 4 * (target.right / 4);
    for (int y = target.top; y <= target.bottom; ++y) {
        const row_terms terms = terms_of_row(geometry, y);
        const __m128 dy_s = _mm_set1_ps(terms.dy_s);
        const __m128 dy_c = _mm_set1_ps(terms.dy_c);
        byte* row = row_of(target, y);
        const float left = static_cast<float>(target.left);
        // Lanes hold the columns x to x + 3 as floats and move on by four a step.
        __m128 xs = _mm_setr_ps(left, left + 1.0f, left + 2.0f, left + 3.0f);
        int x = target.left;
        for (; x < r4; x += 4, xs = _mm_add_ps(xs, four)) {
            const __m128 dx = _mm_sub_ps(xs, cx);
            const __m128 sx = _mm_add_ps(cx, _mm_add_ps(_mm_mul_ps(dx, c), dy_s));
            const __m128 sy = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, minus_s), dy_c), cy);
            byte* out = row + static_cast<std::ptrdiff_t>(x) * Bytes;
            // _mm_cvtps_epi32 rounds half to even under the default rounding mode, and the min/max
            // clamp matches clamp_to, so these pixels equal nearest_pixel's.
            if (!smooth) {
                alignas(16) int columns[4];
                alignas(16) int rows[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(columns),
                                _mm_min_epi32(_mm_max_epi32(_mm_cvtps_epi32(sx), zero), last_x));
                _mm_store_si128(reinterpret_cast<__m128i*>(rows),
                                _mm_min_epi32(_mm_max_epi32(_mm_cvtps_epi32(sy), zero), last_y));
                for (int i = 0; i < 4; ++i)
                    std::memcpy(out + i * Bytes, pixel_at(source, columns[i], rows[i], Bytes), Bytes);
            } else {
                // Only the positions are vectorised; each pixel is sampled by sample_into, so
                // smooth results match the per-pixel code exactly.
                alignas(16) float xs_out[4];
                alignas(16) float ys_out[4];
                _mm_store_ps(xs_out, sx);
                _mm_store_ps(ys_out, sy);
                for (int i = 0; i < 4; ++i)
                    sample_into<Bytes>(source, {xs_out[i], ys_out[i]}, true, out + i * Bytes);
            }
        }
        // Covers the columns the four-wide steps left, from x through right.
        pixels_of_row<Bytes>(source, geometry, terms, row, x, target.right, smooth);
    }
}

} // namespace

// Interpolates each column along y first, then blends the two column values along x, with clamps
// to 255 after each stage.
pixel<3, unsigned char> sample_bilinear(const rotation::source_pixels& source, float x, float y)
{
    const neighbours n = neighbours_of(source, {x, y}, 3);
    const float gx = 1.0f - n.fx;
    const float gy = 1.0f - n.fy;
    // Each product rounded by itself: a sum can pass 255 by one.
    const auto t = [](int a, float w) {
        return static_cast<int>(static_cast<double>(static_cast<float>(a) * w) + 0.5);
    };
    pixel<3, unsigned char> out{};
    for (int k = 0; k < 3; ++k) {
        // With a = 255 and both weights 0.5, each term is int(127.5 + 0.5) = 128, and 128 + 128 =
        // 256 is clamped to 255.
        const int left = std::min(255, t(n.p00[k], gy) + t(n.p01[k], n.fy));
        const int right = std::min(255, t(n.p10[k], gy) + t(n.p11[k], n.fy));
        out[k] = static_cast<unsigned char>(std::min(255, t(left, gx) + t(right, n.fx)));
    }
    return out;
}

namespace rotation {

// The AVX2 kernels call these two baseline-compiled entry points for their last pixels of a row.
void rotate_pixels_1(const source_pixels& source, const turn& geometry, row_terms terms, unsigned char* row, int first,
                     int last, bool smooth)
{
    pixels_of_row<1>(source, geometry, terms, row, first, last, smooth);
}

void rotate_pixels_4(const source_pixels& source, const turn& geometry, row_terms terms, unsigned char* row, int first,
                     int last, bool smooth)
{
    pixels_of_row<4>(source, geometry, terms, row, first, last, smooth);
}

void rotate_strip_128_1(const source_pixels& source, const target_rows& target, const turn& geometry, bool smooth)
{
    strip_128<1>(source, target, geometry, smooth);
}

void rotate_strip_128_3(const source_pixels& source, const target_rows& target, const turn& geometry, bool smooth)
{
    strip_128<3>(source, target, geometry, smooth);
}

void rotate_strip_128_4(const source_pixels& source, const target_rows& target, const turn& geometry, bool smooth)
{
    strip_128<4>(source, target, geometry, smooth);
}

// 3-byte pixels have no AVX2 kernel; when AVX2 is chosen, every row goes through the per-pixel
// code.
void rotate_strip_pixels_3(const source_pixels& source, const target_rows& target, const turn& geometry,
                           bool smooth)
{
    for (int y = target.top; y <= target.bottom; ++y)
        pixels_of_row<3>(source, geometry, terms_of_row(geometry, y), row_of(target, y), target.left, target.right,
                         smooth);
}

} // namespace rotation

} // namespace xo
