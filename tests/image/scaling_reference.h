/*
 * scaled() picks area_average when neither side grows and bilinear otherwise. area_average runs
 * area_line over each row into an intermediate byte image of the new width, then over each column
 * of that into the result, so the row pass's rounding carries into the column pass. bilinear
 * takes, for each output row and column, a neighbours record from fine_position (4-byte pixels) or
 * position_1024 (every other size), then blends four source pixels with 8-bit weights.
 */
#pragma once

// The scaling arithmetic written out plainly, one value at a time, as the
// toolkit defines it: an area average in two passes through an intermediate
// image of bytes, with unit counters and float sums, and bilinear
// interpolation with 8-bit weights (positions in 1/1024 pixel for 1-byte
// images). The toolkit's fused and vector kernels must give these bytes.

#include "operation_fixtures.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace scaling_reference {

using operation_fixtures::plain_image;

inline unsigned char rounded_byte(float value)
{
    // std::round takes halves away from zero, and anything above 255 becomes 255.
    return static_cast<unsigned char>(std::min(255, static_cast<int>(std::round(value))));
}

// One axis of the area average: `count` values of `line` (read through
// `value(i, c)`) into `target` values written through `store(k, c, byte)`.
template <typename Read, typename Write>
void area_line(int source, int target, int channels, Read value, Write store)
{
    const float ratio = static_cast<float>(target) / static_cast<float>(source);
    // Every read index is kept at source - 1 or below.
    const auto clamped = [source](int i) { return std::min(i, source - 1); };
    std::vector<float> sum(static_cast<std::size_t>(channels), 0.0f);
    int i = 0;
    // f tracks how much source is still owed to target value k, where one whole source pixel
    // counts as target units. From 3 values to 2, k = 0 adds v0 whole and half of v1, then stores
    // (v0 + 0.5 v1) * 2/3. k = 1 adds v2 to the carried half and stores (0.5 v1 + v2) * 2/3.
    int f = source;
    for (int k = 0; k < target; ++k) {
        while (f >= target) {
            for (int c = 0; c < channels; ++c)
                sum[static_cast<std::size_t>(c)] += static_cast<float>(value(clamped(i), c));
            f -= target;
            ++i;
        }
        if (f > 0) {
            const float share = static_cast<float>(f % target) / static_cast<float>(target);
            for (int c = 0; c < channels; ++c)
                sum[static_cast<std::size_t>(c)] += static_cast<float>(value(clamped(i), c)) * share;
            f -= target;
        }
        for (int c = 0; c < channels; ++c)
            store(k, c, rounded_byte(sum[static_cast<std::size_t>(c)] * ratio));
        // When pixel i was only partly used, its remaining -f / target share starts the next sum.
        // Otherwise the next sum starts from zero.
        if (f != 0) {
            const float share = static_cast<float>(-f) / static_cast<float>(target);
            for (int c = 0; c < channels; ++c)
                sum[static_cast<std::size_t>(c)] = static_cast<float>(value(clamped(i), c)) * share;
            ++i;
        } else {
            std::fill(sum.begin(), sum.end(), 0.0f);
        }
        f += source;
    }
}

inline plain_image area_average(const plain_image& source, int width, int height)
{
    const int channels = source.bytes;
    // The first pass changes only the width, so the intermediate keeps the source height.
    plain_image intermediate(width, source.h, channels);
    for (int y = 0; y < source.h; ++y)
        area_line(
            source.w, width, channels, [&](int i, int c) { return source.at(i, y, c); },
            [&](int k, int c, unsigned char v) { intermediate.at(k, y, c) = v; });
    plain_image result(width, height, channels);
    for (int x = 0; x < width; ++x)
        area_line(
            source.h, height, channels, [&](int j, int c) { return intermediate.at(x, j, c); },
            [&](int r, int c, unsigned char v) { result.at(x, r, c) = v; });
    return result;
}

struct neighbours {
    int index;
    int next;
    int weight;
};

inline neighbours next_to(int index, int weight, int source)
{
    // An index past the end is pulled back to the last pixel, whose neighbour is itself, so the
    // edge repeats. With source 4, index 5 gives 3 and 3.
    index = std::min(index, source - 1);
    return {index, index < source - 1 ? index + 1 : index, weight};
}

// 4-byte images.
inline neighbours fine_position(int t, int target, int source)
{
    const float ratio = static_cast<float>(source) / static_cast<float>(target);
    const float s = static_cast<float>(t) * ratio;
    const int index = static_cast<int>(s);
    // The weight is the fraction times 256, truncated. For t = 1, target 4 and source 3, s = 0.75,
    // so the index is 0 and the weight 192.
    return next_to(index, static_cast<int>((s - static_cast<float>(index)) * 256.0f), source);
}

// 1-byte images.
inline neighbours position_1024(int t, int target, int source)
{
    const float q = static_cast<float>(static_cast<double>(source) * 1024.0 / static_cast<double>(target));
    // s is measured in 1/1024 pixel, and a negative s becomes 0. For source 2, target 4 and t = 1,
    // q = 512 and s = 512 + 2 - 480 = 34, giving index 0 and weight 34 >> 2 = 8.
    int s = static_cast<int>(static_cast<float>(t) * q) + target / source - 480;
    if (s <= 0)
        s = 0;
    return next_to(s >> 10, (s % 1024) >> 2, source);
}

inline plain_image bilinear(const plain_image& source, int width, int height)
{
    plain_image result(width, height, source.bytes);
    for (int y = 0; y < height; ++y) {
        // Every pixel size other than 4 bytes uses the 1/1024 positions.
        const neighbours row = source.bytes == 4 ? fine_position(y, height, source.h)
                                                 : position_1024(y, height, source.h);
        for (int x = 0; x < width; ++x) {
            const neighbours column = source.bytes == 4 ? fine_position(x, width, source.w)
                                                        : position_1024(x, width, source.w);
            for (int c = 0; c < source.bytes; ++c) {
                const int tl = source.at(column.index, row.index, c);
                const int tr = source.at(column.next, row.index, c);
                const int bl = source.at(column.index, row.next, c);
                const int br = source.at(column.next, row.next, c);
                // Each blend shifts right by 8 and truncates, first down the column with the row
                // weight, then across with the column weight.
                const int left = (tl * (256 - row.weight) + bl * row.weight) >> 8;
                const int right = (tr * (256 - row.weight) + br * row.weight) >> 8;
                result.at(x, y, c) = static_cast<unsigned char>((left * (256 - column.weight) + right * column.weight) >> 8);
            }
        }
    }
    return result;
}

// The whole operation on requested sides of at least 1.
inline plain_image scaled(const plain_image& source, int width, int height)
{
    // Area averaging applies only when neither side grows. Going from 10 x 10 to 20 x 5 uses
    // bilinear on both axes.
    if (source.w >= width && source.h >= height)
        return area_average(source, width, height);
    return bilinear(source, width, height);
}

} // namespace scaling_reference
