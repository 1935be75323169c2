#pragma once

// Rotation written plainly from its definition, one pixel at a time, on
// plain pixel buffers: the source of truth for both kernel variants.
//
// Every pixel takes the rule of the variant that computes it: the 1-byte
// bilinear value rounds halves to even where the AVX2 kernel computes it in
// its 8-pixel steps (columns below 8 * ((width - 1) / 8)) and away from zero
// everywhere else; 4-byte values always round halves to even; 3-byte values
// round each product by itself.

#include "operation_fixtures.h"

#include <algorithm>
#include <cmath>

namespace rotation_reference {

using operation_fixtures::plain_image;

enum class variant { avx2, sse };

inline int half_to_even(float value)
{
    const double low = std::floor(static_cast<double>(value));
    const double rest = static_cast<double>(value) - low;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(low, 2.0) != 0.0))
        return static_cast<int>(low) + 1;
    return static_cast<int>(low);
}

inline int half_away_from_zero(float value)
{
    const double v = static_cast<double>(value);
    return static_cast<int>(v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

inline int limited(int value, int size)
{
    return std::max(0, std::min(value, size - 1));
}

inline unsigned char to_byte(int value)
{
    return static_cast<unsigned char>(std::max(0, std::min(255, value)));
}

// t(a, w): the float product, widened to double, plus 0.5, truncated.
inline int product(int a, float w)
{
    return static_cast<int>(static_cast<double>(static_cast<float>(a) * w) + 0.5);
}

struct geometry {
    float s, c, cx, cy;
};

inline geometry geometry_of(const plain_image& source, float degrees)
{
    const float theta = static_cast<float>(static_cast<double>(degrees / 180.0f) * 3.141592653589793);
    return {std::sin(theta), std::cos(theta), static_cast<float>(source.w) * 0.5f,
            static_cast<float>(source.h) * 0.5f};
}

// Whether result column x of a `width`-wide row is one the AVX2 kernel
// computes in its 8-pixel steps.
inline bool in_avx2_steps(int x, int width)
{
    return x < 8 * ((width - 1) / 8);
}

inline plain_image rotated(const plain_image& source, float degrees, bool smooth, variant v)
{
    const int w = source.w;
    const int h = source.h;
    const int bytes = source.bytes;
    plain_image result(w, h, bytes);
    const geometry g = geometry_of(source, degrees);
    for (int y = 0; y < h; ++y) {
        const float dy = static_cast<float>(y) - g.cy;
        const float dy_s = dy * g.s;
        const float dy_c = dy * g.c;
        for (int x = 0; x < w; ++x) {
            const float dx = static_cast<float>(x) - g.cx;
            const float sx = g.cx + (dx * g.c + dy_s);
            const float sy = (dx * -g.s + dy_c) + g.cy;
            if (!smooth) {
                const int nx = limited(half_to_even(sx), w);
                const int ny = limited(half_to_even(sy), h);
                for (int k = 0; k < bytes; ++k)
                    result.at(x, y, k) = source.at(nx, ny, k);
                continue;
            }
            const float x0f = std::floor(sx);
            const float y0f = std::floor(sy);
            const float fx = sx - x0f;
            const float fy = sy - y0f;
            const int x0 = limited(static_cast<int>(x0f), w);
            const int x1 = limited(static_cast<int>(x0f) + 1, w);
            const int y0 = limited(static_cast<int>(y0f), h);
            const int y1 = limited(static_cast<int>(y0f) + 1, h);
            for (int k = 0; k < bytes; ++k) {
                const int p00 = source.at(x0, y0, k);
                const int p01 = source.at(x0, y1, k);
                const int p10 = source.at(x1, y0, k);
                const int p11 = source.at(x1, y1, k);
                if (bytes == 3) {
                    const int left = std::min(255, product(p00, 1.0f - fy) + product(p01, fy));
                    const int right = std::min(255, product(p10, 1.0f - fy) + product(p11, fy));
                    result.at(x, y, k) = to_byte(std::min(255, product(left, 1.0f - fx) + product(right, fx)));
                    continue;
                }
                const float value =
                    (1.0f - fx) * ((1.0f - fy) * static_cast<float>(p00) + fy * static_cast<float>(p01))
                    + fx * ((1.0f - fy) * static_cast<float>(p10) + fy * static_cast<float>(p11));
                const bool to_even = bytes == 4 || (v == variant::avx2 && in_avx2_steps(x, w));
                result.at(x, y, k) = to_byte(to_even ? half_to_even(value) : half_away_from_zero(value));
            }
        }
    }
    return result;
}

} // namespace rotation_reference
