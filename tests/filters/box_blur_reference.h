#pragma once

// The box blur as defined, written plainly: every output is the window sum of
// clamped samples, turned into a byte by the rule of the code that computes
// it. Which code that is (vector rounding or scalar truncation/division)
// follows from the variant and from the strips the parallel loop cuts for a
// worker count, so the reference derives the strips itself.

#include "image/operation_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

namespace box_reference {

enum class variant { sse2, avx2 };

inline const char* name_of(variant v)
{
    return v == variant::sse2 ? "SSE2" : "AVX2";
}

inline void PrintTo(variant v, std::ostream* out)
{
    *out << name_of(v);
}

// The strips [first, last] of `length` rows or columns with `workers`
// workers: `workers` chunks of length / workers, the last one taking the
// remainder; empty strips are left out.
inline std::vector<std::pair<int, int>> strips(int length, int workers)
{
    std::vector<std::pair<int, int>> result;
    const int chunk = length / workers;
    int start = 0;
    for (int k = 0; k < workers; ++k) {
        const int last = k == workers - 1 ? length - 1 : start + chunk - 1;
        if (start <= last)
            result.emplace_back(start, last);
        start += chunk;
    }
    return result;
}

// Rows that an AVX2 rows pass computes in blocks of eight: blocks start at a
// strip's first row and every 8 rows after, while the start is not greater
// than E, the largest multiple of 8 not greater than last − margin.
inline std::vector<bool> block_rows(int height, int workers, int margin)
{
    std::vector<bool> in_block(static_cast<std::size_t>(height), false);
    for (const auto& [first, last] : strips(height, workers)) {
        const int limit = last - margin;
        const int e = static_cast<int>(std::floor(limit / 8.0)) * 8;
        for (int start = first; start <= e; start += 8)
            for (int y = start; y < start + 8; ++y)
                in_block[static_cast<std::size_t>(y)] = true;
    }
    return in_block;
}

// The box blur's one-byte rows pass: E is not greater than last − 7.
inline std::vector<bool> avx2_block_rows(int height, int workers)
{
    return block_rows(height, workers, 7);
}

// Columns (one byte) or pixels (four bytes) that a columns pass computes by
// vector code: the first unit·⌊W/unit⌋ of each strip W wide, unit 16 for
// SSE2 and 32 for AVX2.
inline std::vector<bool> vector_columns(int width, int workers, variant v)
{
    const int unit = v == variant::sse2 ? 16 : 32;
    std::vector<bool> vector(static_cast<std::size_t>(width), false);
    for (const auto& [first, last] : strips(width, workers)) {
        const int count = (last - first + 1) / unit * unit;
        for (int x = first; x < first + count; ++x)
            vector[static_cast<std::size_t>(x)] = true;
    }
    return vector;
}

// Sum of sample(clamp(p)) for p = i − radius … i + radius over n samples.
template <typename Sample>
std::int64_t window_sum(const Sample& sample, int n, int i, int radius)
{
    const std::int64_t low = static_cast<std::int64_t>(i) - radius;
    const std::int64_t high = static_cast<std::int64_t>(i) + radius;
    std::int64_t sum = 0;
    if (low < 0)
        sum += -low * sample(0); // positions before the first sample repeat it
    if (high > n - 1)
        sum += (high - (n - 1)) * sample(n - 1);
    for (std::int64_t p = std::max<std::int64_t>(low, 0); p <= std::min<std::int64_t>(high, n - 1); ++p)
        sum += sample(static_cast<int>(p));
    return sum;
}

// A single-precision value rounded to nearest with ties to even.
inline float nearest_even(float value)
{
    const float below = std::floor(value);
    const float fraction = value - below;
    if (fraction > 0.5f || (fraction == 0.5f && std::fmod(below, 2.0f) != 0.0f))
        return below + 1.0f;
    return below;
}

// Vector code: float(sum) × scale in single precision, rounded to nearest
// with ties to even, saturated to a byte.
inline int rounded(std::int64_t sum, float scale)
{
    const float result = nearest_even(static_cast<float>(sum) * scale);
    return static_cast<int>(std::min(std::max(result, 0.0f), 255.0f));
}

// Scalar code of the one-byte kernels: the same product, truncated.
inline int truncated(std::int64_t sum, float scale)
{
    return static_cast<int>(static_cast<float>(sum) * scale);
}

// Scalar code of the four-byte columns kernels: the integer quotient.
inline int quotient(std::int64_t sum, int radius)
{
    return static_cast<int>(sum / (2 * static_cast<std::int64_t>(radius) + 1));
}

// The image after the passes asked for, as the variant computes it with
// `workers` workers. One-byte or four-byte pixels.
inline operation_fixtures::plain_image blur(const operation_fixtures::plain_image& source, int radius, bool rows,
                                            bool columns, variant v, int workers)
{
    using operation_fixtures::plain_image;
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    const int bytes = source.bytes;
    plain_image after_rows = source;
    if (rows) {
        const std::vector<bool> block = avx2_block_rows(source.h, workers);
        for (int y = 0; y < source.h; ++y)
            for (int x = 0; x < source.w; ++x)
                for (int c = 0; c < bytes; ++c) {
                    const std::int64_t sum =
                        window_sum([&](int p) { return source.at(p, y, c); }, source.w, x, radius);
                    const bool vector = bytes == 4 || (v == variant::avx2 && block[static_cast<std::size_t>(y)]);
                    after_rows.at(x, y, c) =
                        static_cast<unsigned char>(vector ? rounded(sum, scale) : truncated(sum, scale));
                }
    }
    plain_image result = after_rows;
    if (columns) {
        const std::vector<bool> vector = vector_columns(source.w, workers, v);
        for (int x = 0; x < source.w; ++x)
            for (int y = 0; y < source.h; ++y)
                for (int c = 0; c < bytes; ++c) {
                    const std::int64_t sum =
                        window_sum([&](int p) { return after_rows.at(x, p, c); }, source.h, y, radius);
                    int value = 0;
                    if (vector[static_cast<std::size_t>(x)])
                        value = rounded(sum, scale);
                    else
                        value = bytes == 1 ? truncated(sum, scale) : quotient(sum, radius);
                    result.at(x, y, c) = static_cast<unsigned char>(value);
                }
    }
    return result;
}

} // namespace box_reference
