// Black and white levels: a histogram of pixel brightness sets a black and a
// white point, and the colour channels are stretched linearly between them.
// Alpha is never changed.

#include "xo/image_simple.h"

#include "xo/console_text.h"
#include "xo/image_channel_tables.h"
#include "xo/timer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <type_traits>
#include <vector>

namespace xo {

namespace {

using byte = unsigned char;

// Brightness is the sum of the three colour channels; the top bin also takes
// the largest sum.
constexpr int top_bin_4 = 764;
constexpr int top_bin_8 = 196604;

struct levels {
    float black_point;
    float scale;
};

// The pixel count each end of the range may hold. Clamped in floating point
// to [-1, pixels], which changes no search result, so a percentage that is not
// finite or too large for 32 bits cannot overflow the conversion; NaN counts
// as 0.
std::int64_t threshold_of(float percent, int width, int height)
{
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    const float share = (percent / 100.0f) * static_cast<float>(pixels);
    if (std::isnan(share))
        return 0;
    const float clamped = std::min(std::max(share, -1.0f), static_cast<float>(pixels));
    return std::min(static_cast<std::int64_t>(clamped), pixels);
}

template <typename Counter>
levels levels_of(const std::vector<Counter>& histogram, std::int64_t threshold, float full_scale)
{
    const int top = static_cast<int>(histogram.size()) - 1;
    int black = top;
    std::int64_t sum = 0;
    for (int b = 0; b <= top; ++b) {
        sum += histogram[static_cast<std::size_t>(b)];
        if (sum > threshold) {
            black = b == 0 ? 0 : b - 1;
            break;
        }
    }
    int white = 0;
    sum = 0;
    for (int w = top; w >= 0; --w) {
        sum += histogram[static_cast<std::size_t>(w)];
        if (sum > threshold) {
            white = w < top ? w + 1 : w;
            break;
        }
    }
    const float black_point = static_cast<float>(black) / 3.0f;
    const float white_point = static_cast<float>(white) / 3.0f;
    return {black_point, full_scale / (white_point - black_point)};
}

// The mapped value of one channel. The product is clamped as a float before
// it becomes an integer: a product that is not finite (equal black and white
// points) gives 0.
int mapped_channel(int value, const levels& l, int full_scale)
{
    const float v = (static_cast<float>(value) - l.black_point) * l.scale;
    if (!std::isfinite(v) || v <= 0.0f)
        return 0;
    if (v >= static_cast<float>(full_scale))
        return full_scale;
    return static_cast<int>(v);
}

// Every channel value's mapping, built before the loop: the same arithmetic
// per value, one lookup per channel in the strips.
template <typename Value>
std::vector<Value> mapping_table(const levels& l, int full_scale)
{
    std::vector<Value> table(static_cast<std::size_t>(full_scale) + 1);
    for (int value = 0; value <= full_scale; ++value)
        table[static_cast<std::size_t>(value)] = static_cast<Value>(mapped_channel(value, l, full_scale));
    return table;
}

template <typename Impl>
std::vector<std::int32_t> brightness_histogram_4(const image_unified<Impl>& image)
{
    std::vector<std::int32_t> histogram(top_bin_4 + 1, 0);
    for (int y = 0; y < image.height(); ++y) {
        const byte* pixel = image.data_row(y);
        for (int x = 0; x < image.width(); ++x, pixel += 4)
            ++histogram[static_cast<std::size_t>(std::min(pixel[0] + pixel[1] + pixel[2], top_bin_4))];
    }
    return histogram;
}

void count_brightness_8(const byte* first, const byte* last, std::vector<std::int32_t>& histogram)
{
    for (const byte* pixel = first; pixel < last; pixel += 8) {
        std::uint16_t words[3];
        std::memcpy(words, pixel, sizeof words);
        const int brightness = words[0] + words[1] + words[2];
        ++histogram[static_cast<std::size_t>(std::min(brightness, top_bin_8))];
    }
}

// Counted in strips, each into a histogram of its own, merged under a lock
// once per strip.
std::vector<std::int32_t> brightness_histogram_8(image_unified<image_freeimage>& image)
{
    using iterator = unified_pixel_iterator<image_freeimage>;
    std::vector<std::int32_t> shared(top_bin_8 + 1, 0);
    std::mutex mutex;
    image_threaded_process<image_freeimage, 0>(
        image, [&shared, &mutex](image_unified<image_freeimage>&, iterator begin, iterator end, unsigned int) {
            std::vector<std::int32_t> own(top_bin_8 + 1, 0);
            count_brightness_8(begin.pointer, end.pointer, own);
            std::lock_guard<std::mutex> guard(mutex);
            for (std::size_t b = 0; b < own.size(); ++b)
                shared[b] += own[b];
        });
    return shared;
}

template <typename Impl, typename Value>
void map_pixels(image_unified<Impl>& image, const std::vector<Value>& table)
{
    using iterator = unified_pixel_iterator<Impl>;
    if (image.width() <= 0 || image.height() <= 0)
        return;
    image_threaded_process<Impl, 0>(image, [&table](image_unified<Impl>&, iterator begin, iterator end,
                                                   unsigned int) {
        if constexpr (sizeof(Value) == 1)
            image_detail::map_colour_bytes(table, begin.pointer, end.pointer);
        else
            image_detail::map_colour_words(table, begin.pointer, end.pointer);
    });
}

} // namespace

template <typename Impl>
void image_unified<Impl>::adjust_black_white(float percent)
{
    xo::timer timer("adjust_black_white", true, 0);
    const int bytes = bytes_per_pixel();
    constexpr bool four_byte_capable = !std::is_same_v<Impl, image_simple<1, unsigned char>>
        && !std::is_same_v<Impl, image_simple<3, unsigned char>>;
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        if (bytes == 8) {
            const std::vector<std::int32_t> histogram = brightness_histogram_8(*this);
            timer.checkpoint("count pixel brightness", 0);
            const levels l = levels_of(histogram, threshold_of(percent, width(), height()), 65535.0f);
            timer.checkpoint("calculate black and white point", 0);
            map_pixels(*this, mapping_table<std::uint16_t>(l, 65535));
            timer.checkpoint("adjust image", 0);
            return;
        }
    }
    if constexpr (four_byte_capable) {
        if (bytes == 4) {
            const std::vector<std::int32_t> histogram = brightness_histogram_4(*this);
            timer.checkpoint("count pixel brightness", 0);
            const levels l = levels_of(histogram, threshold_of(percent, width(), height()), 255.0f);
            timer.checkpoint("calculate black and white point", 0);
            map_pixels(*this, mapping_table<byte>(l, 255));
            timer.checkpoint("adjust image", 0);
            return;
        }
    }
    xo::console_text(std::cout) << "adjust_black_white does not support images with " << bytes
                                << " bytes per pixel. Only 4 or 8 bytes per pixel are supported.\n";
}

template void image_unified<image_simple<1, unsigned char>>::adjust_black_white(float);
template void image_unified<image_simple<3, unsigned char>>::adjust_black_white(float);
template void image_unified<image_simple<4, unsigned char>>::adjust_black_white(float);
template void image_unified<image_freeimage>::adjust_black_white(float);
template void image_unified<image_crossbreed>::adjust_black_white(float);

} // namespace xo
