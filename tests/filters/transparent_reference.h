#pragma once

// The blur of transparent-adjacent pixels and the shrink from transparent as
// defined, written plainly: every window sum is formed afresh from clamped
// samples (no running sums), every mapping is written out in single
// precision, and which code computes a four-byte pixel (vector rounding or
// scalar truncation) follows from the variant and the strips of the worker
// count. The shrink is its naive definition: a pixel becomes 0 when its
// clipped (2r + 1)² window holds a 0.

#include "box_blur_reference.h"

#include "image/operation_fixtures.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace transparent_reference {

using box_reference::variant;
using operation_fixtures::plain_image;

// The mapping constants of a radius, M = 255·(2r + 1).
struct mapping {
    explicit mapping(int radius)
        : full(255 * (2 * radius + 1)),
          plain(255.0f / static_cast<float>(full)),
          half_1(static_cast<float>(full) * 0.5f),
          stretch_1(255.0f / (static_cast<float>(full) - half_1)),
          half_4(static_cast<std::int32_t>(static_cast<float>(full) * 0.5f)),
          stretch_4(255.0f / static_cast<float>(full - half_4))
    {
    }

    std::int32_t full;
    float plain;
    float half_1;
    float stretch_1;
    std::int32_t half_4;
    float stretch_4;

    static int byte_of(float value) { return std::min(std::max(static_cast<int>(value), 0), 255); }

    // One byte, rows pass: trunc(float(S) × 255 / float(M)).
    int plain_of(std::int64_t sum) const { return byte_of(static_cast<float>(sum) * plain); }
    // One byte, columns pass: trunc((float(S) − h) × 255 / (float(M) − h)).
    int stretched_1_of(std::int64_t sum) const { return byte_of((static_cast<float>(sum) - half_1) * stretch_1); }
    // Four bytes: float(S − h) × 255 / float(M − h), rounded or truncated.
    int stretched_4_of(std::int64_t sum, bool vector) const
    {
        const float value = static_cast<float>(static_cast<std::int32_t>(sum) - half_4) * stretch_4;
        return byte_of(vector ? box_reference::nearest_even(value) : value);
    }
};

// Rows that the AVX2 four-byte rows pass computes in blocks of eight: E is
// the largest multiple of 8 not greater than last − 8.
inline std::vector<bool> avx2_block_rows(int height, int workers)
{
    return box_reference::block_rows(height, workers, 8);
}

// The image after the blur, as the variant computes it with `workers` workers.
inline plain_image blur(const plain_image& source, int radius, variant v, int workers)
{
    const mapping m(radius);
    const int sample = source.bytes - 1; // the byte of a pixel the windows sum: the mask, or alpha
    const std::vector<bool> block_row = avx2_block_rows(source.h, workers);
    const std::vector<bool> vector_column = box_reference::vector_columns(source.w, workers, v);

    plain_image temporary = source;
    for (int y = 0; y < source.h; ++y)
        for (int x = 0; x < source.w; ++x) {
            if (source.at(x, y, sample) == 0)
                continue; // 0 (one byte), or the pixel unchanged (four bytes)
            const std::int64_t sum = box_reference::window_sum(
                [&](int p) { return source.at(p, y, sample); }, source.w, x, radius);
            const bool vector = v == variant::avx2 && block_row[static_cast<std::size_t>(y)];
            temporary.at(x, y, sample) =
                static_cast<unsigned char>(source.bytes == 1 ? m.plain_of(sum) : m.stretched_4_of(sum, vector));
        }

    plain_image result = source;
    for (int x = 0; x < source.w; ++x)
        for (int y = 0; y < source.h; ++y) {
            if (temporary.at(x, y, sample) == 0)
                continue; // the image keeps its pixel
            const std::int64_t sum = box_reference::window_sum(
                [&](int p) { return temporary.at(x, p, sample); }, source.h, y, radius);
            for (int c = 0; c < sample; ++c)
                result.at(x, y, c) = temporary.at(x, y, c);
            result.at(x, y, sample) = static_cast<unsigned char>(
                source.bytes == 1 ? m.stretched_1_of(sum)
                                  : m.stretched_4_of(sum, vector_column[static_cast<std::size_t>(x)]));
        }
    return result;
}

// The shrink's definition.
inline plain_image shrink(const plain_image& source, int radius)
{
    plain_image result = source;
    const std::int64_t r = radius;
    for (int y = 0; y < source.h; ++y)
        for (int x = 0; x < source.w; ++x) {
            const auto top = static_cast<int>(std::max<std::int64_t>(0, y - r));
            const auto bottom = static_cast<int>(std::min<std::int64_t>(source.h - 1, y + r));
            const auto left = static_cast<int>(std::max<std::int64_t>(0, x - r));
            const auto right = static_cast<int>(std::min<std::int64_t>(source.w - 1, x + r));
            bool zero = false;
            for (int q = top; !zero && q <= bottom; ++q)
                for (int p = left; !zero && p <= right; ++p)
                    zero = source.at(p, q, 0) == 0;
            if (zero)
                result.at(x, y, 0) = 0;
        }
    return result;
}

// Masks with transparent parts: each sample is 0 with probability
// `zero_percent`, else 255 or a random value alike; four-byte pixels get
// random colour bytes and such a mask as alpha.
inline plain_image masked_pixels(int width, int height, int bytes, unsigned seed, int zero_percent)
{
    plain_image pixels = operation_fixtures::random_pixels(width, height, bytes, seed);
    std::mt19937 generator(seed ^ 0x5bd1e995u);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int roll = percent(generator);
            unsigned char& sample = pixels.at(x, y, bytes - 1);
            if (roll < zero_percent)
                sample = 0;
            else if (roll < zero_percent + (100 - zero_percent) / 2)
                sample = 255;
        }
    return pixels;
}

} // namespace transparent_reference
