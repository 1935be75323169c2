// Nearest-neighbour scaling: every target pixel copies one source pixel,
// channels never mixed. The source positions of the columns are computed
// once per call, before the strips start; each strip then copies its rows.
//
// The FreeImage image takes the nearest source pixel (positions rounded,
// 1024ths of a pixel for 4-byte images); the simple and crossbreed images
// truncate their positions.

#include "xo/image_simple.h"

#include "xo/exception.h"
#include "xo/timer.h"

#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace xo {

namespace {

using byte = unsigned char;

[[noreturn]] void throw_unsupported_depth()
{
    throw xo::exception("ERROR: only 1 and 4 BPP supported");
}

int clamp_to(int value, int size)
{
    return std::max(0, std::min(value, size - 1));
}

// Target row y (or column) shows source row map[y]; -1: nothing is copied.
using position_map = std::vector<int>;

// Rows top..bottom of the target, each pixel copied from the mapped source
// position; unmapped rows and columns keep what the target holds.
template <typename Impl>
void copy_mapped_rows(const image_unified<Impl>& source, image_unified<Impl>& target, const position_map& columns,
                      const position_map& rows, int top, int bottom)
{
    const std::size_t bytes = static_cast<std::size_t>(source.bytes_per_pixel());
    for (int y = top; y <= bottom; ++y) {
        const int source_y = rows[static_cast<std::size_t>(y)];
        if (source_y < 0)
            continue;
        const byte* from = source.data_row(source_y);
        byte* to = target.data_row(y);
        for (std::size_t x = 0; x < columns.size(); ++x, to += bytes)
            if (columns[x] >= 0)
                std::memcpy(to, from + static_cast<std::size_t>(columns[x]) * bytes, bytes);
    }
}

// Rectangle form over the whole target, by rows.
template <typename Impl>
void copy_mapped(const image_unified<Impl>& source, image_unified<Impl>& target, const position_map& columns,
                 const position_map& rows)
{
    image_threaded_process<Impl, 0>(
        target, QRect(0, 0, target.width(), target.height()),
        [&source, &columns, &rows](image_unified<Impl>& image, QRect band) {
            copy_mapped_rows(source, image, columns, rows, band.top(), band.bottom());
        },
        false);
}

// Iterator form over the whole target: its bands are whole rows, found from
// the pointers and the pitch, so the padding of 1-byte FreeImage rows never
// shifts a position.
template <typename Impl>
void copy_mapped_by_bands(const image_unified<Impl>& source, image_unified<Impl>& target,
                          const position_map& columns, const position_map& rows)
{
    using iterator = unified_pixel_iterator<Impl>;
    const std::ptrdiff_t pitch = target.bytes_per_line();
    image_threaded_process<Impl, 0>(
        target, [&source, &columns, &rows, pitch](image_unified<Impl>& image, iterator begin, iterator end,
                                                  unsigned int) {
            const int first = static_cast<int>((begin.pointer - begin.origin) / pitch);
            const int count = static_cast<int>((end.pointer - begin.pointer) / pitch);
            copy_mapped_rows(source, image, columns, rows, first, first + count - 1);
        });
}

// --- scaled_fast -------------------------------------------------------------

// Truncated float positions, limited to the source.
position_map truncated_positions(int target, int source)
{
    position_map map(static_cast<std::size_t>(target));
    const float ratio = static_cast<float>(source) / static_cast<float>(target);
    for (int t = 0; t < target; ++t)
        map[static_cast<std::size_t>(t)] = clamp_to(static_cast<int>(static_cast<float>(t) * ratio), source);
    return map;
}

// 1-byte FreeImage images: the scaled position rounded to the nearest pixel.
position_map rounded_positions(int target, int source)
{
    position_map map(static_cast<std::size_t>(target));
    const float ratio = static_cast<float>(source) / static_cast<float>(target);
    for (int t = 0; t < target; ++t)
        map[static_cast<std::size_t>(t)] =
            clamp_to(static_cast<int>(static_cast<double>(static_cast<float>(t) * ratio) + 0.5), source);
    return map;
}

// 4-byte FreeImage images: steps of 1/1024 pixel, rounded.
position_map stepped_positions(int target, int source)
{
    position_map map(static_cast<std::size_t>(target));
    const std::int64_t step = std::int64_t(source) * 1024 / target;
    for (int t = 0; t < target; ++t)
        map[static_cast<std::size_t>(t)] = clamp_to(static_cast<int>((t * step + 512) / 1024), source);
    return map;
}

template <typename Impl>
image_unified<Impl> scaled_fast_freeimage(const image_unified<Impl>& source, int width, int height)
{
    if (source.width() <= 2 || source.height() <= 2)
        return source;
    const int bpp = source.bytes_per_pixel();
    if (bpp != 1 && bpp != 4)
        throw_unsupported_depth();
    const int target_width = width < 1 ? 10 : width;
    const int target_height = height < 1 ? 10 : height;
    image_unified<Impl> target(target_width, target_height, false);
    target.set_bytes_per_pixel(bpp);
    if (!target || target.bytes_per_pixel() != bpp)
        return target;
    if (bpp == 1)
        copy_mapped_by_bands(source, target, rounded_positions(target_width, source.width()),
                             rounded_positions(target_height, source.height()));
    else
        copy_mapped_by_bands(source, target, stepped_positions(target_width, source.width()),
                             stepped_positions(target_height, source.height()));
    return target;
}

template <typename Impl>
image_unified<Impl> scaled_fast_simple(const image_unified<Impl>& source, int width, int height)
{
    if (source.width() <= 0 || source.height() <= 0)
        return source;
    const int target_width = width < 2 ? 1 : width;
    const int target_height = height < 2 ? 1 : height;
    image_unified<Impl> target(target_width, target_height, false);
    if (!target)
        return target;
    copy_mapped(source, target, truncated_positions(target_width, source.width()),
                truncated_positions(target_height, source.height()));
    return target;
}

// --- scaled_and_translated_fast ------------------------------------------------

// Position t * factor + offset truncated toward zero, or -1 where that lies
// outside 0..source - 1 (positions between -1 and 0 truncate to 0 and are
// used). Values beyond the int range, and NaN, lie outside.
position_map zoomed_positions(int target, int source, float factor, int offset)
{
    position_map map(static_cast<std::size_t>(target));
    for (int t = 0; t < target; ++t) {
        const float position = static_cast<float>(t) * factor + static_cast<float>(offset);
        int index = -1;
        if (position > -1.0f && position < 2147483648.0f) {
            index = static_cast<int>(position);
            if (index >= source)
                index = -1;
        }
        map[static_cast<std::size_t>(t)] = index;
    }
    return map;
}

// A float offset rounded to the nearest whole pixel and limited to the int
// range (NaN: 0).
int offset_of(float value)
{
    if (std::isnan(value))
        return 0;
    const float rounded = std::round(value);
    if (rounded <= -2147483648.0f)
        return std::numeric_limits<int>::min();
    if (rounded >= 2147483648.0f)
        return std::numeric_limits<int>::max();
    return static_cast<int>(rounded);
}

constexpr const char* zoom_timer_name =
    "xo::image_unified<xo::image_freeimage> xo::image_unified<xo::image_freeimage>::scaled_and_translated_fast(int, "
    "int, int, int, float, bool) const [Impl = xo::image_freeimage]";

template <typename Impl>
image_unified<Impl> zoomed_freeimage(const image_unified<Impl>& source, int dx, int dy, int width, int height,
                                     float factor, bool centre)
{
    const int sw = source.width();
    const int sh = source.height();
    const int bpp = source.bytes_per_pixel();
    xo::timer timer(std::string(zoom_timer_name) + " " + std::to_string(width) + "x" + std::to_string(height), true,
                    static_cast<std::uint64_t>(std::max(sw, width)) * static_cast<std::uint64_t>(std::max(sh, height))
                        * static_cast<std::uint64_t>(bpp));
    const int target_width = width <= 0 ? 10 : width;
    const int target_height = height <= 0 ? 10 : height;
    if (sw <= 2 || sh <= 2)
        return image_unified<Impl>(target_width, target_height, true);
    image_unified<Impl> target(target_width, target_height, false);
    target.set_bytes_per_pixel(bpp);
    if (bpp != 1 && bpp != 4)
        throw_unsupported_depth();
    if (!target || target.bytes_per_pixel() != bpp)
        return target;
    if (centre) {
        // source = target * factor + offset puts the target's centre on the
        // source's centre.
        dx = offset_of(static_cast<float>(sw / 2) - static_cast<float>(target_width / 2) * factor);
        dy = offset_of(static_cast<float>(sh / 2) - static_cast<float>(target_height / 2) * factor);
    }
    copy_mapped(source, target, zoomed_positions(target_width, sw, factor, dx),
                zoomed_positions(target_height, sh, factor, dy));
    return target;
}

template <typename Impl>
image_unified<Impl> zoomed_simple(const image_unified<Impl>& source, int dx, int dy, int width, int height,
                                  float factor)
{
    const int target_width = width <= 0 ? 2 : width;
    const int target_height = height <= 0 ? 2 : height;
    image_unified<Impl> target(target_width, target_height, false);
    target.fill(image_detail::pixel_of<Impl>{});
    if (!target || source.width() <= 0 || source.height() <= 0)
        return target;
    copy_mapped(source, target, zoomed_positions(target_width, source.width(), factor, dx),
                zoomed_positions(target_height, source.height(), factor, dy));
    return target;
}

} // namespace

template <typename Impl>
image_unified<Impl> image_unified<Impl>::scaled_fast(int width, int height) const
{
    static_assert(!std::is_same_v<Impl, image_simple<3, unsigned char>>, "3-byte images are not scaled");
    if constexpr (std::is_same_v<Impl, image_freeimage>)
        return scaled_fast_freeimage(*this, width, height);
    else
        return scaled_fast_simple(*this, width, height);
}

template <typename Impl>
image_unified<Impl> image_unified<Impl>::scaled_and_translated_fast(int dx, int dy, int width, int height,
                                                                    float factor, bool centre) const
{
    static_assert(!std::is_same_v<Impl, image_simple<3, unsigned char>>, "3-byte images are not scaled");
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        return zoomed_freeimage(*this, dx, dy, width, height, factor, centre);
    } else {
        (void)centre;
        return zoomed_simple(*this, dx, dy, width, height, factor);
    }
}

using simple_1 = image_simple<1, unsigned char>;
using simple_4 = image_simple<4, unsigned char>;

template image_unified<simple_1> image_unified<simple_1>::scaled_fast(int, int) const;
template image_unified<simple_4> image_unified<simple_4>::scaled_fast(int, int) const;
template image_unified<image_freeimage> image_unified<image_freeimage>::scaled_fast(int, int) const;
template image_unified<image_crossbreed> image_unified<image_crossbreed>::scaled_fast(int, int) const;

template image_unified<simple_1>
image_unified<simple_1>::scaled_and_translated_fast(int, int, int, int, float, bool) const;
template image_unified<simple_4>
image_unified<simple_4>::scaled_and_translated_fast(int, int, int, int, float, bool) const;
template image_unified<image_freeimage>
image_unified<image_freeimage>::scaled_and_translated_fast(int, int, int, int, float, bool) const;
template image_unified<image_crossbreed>
image_unified<image_crossbreed>::scaled_and_translated_fast(int, int, int, int, float, bool) const;

} // namespace xo
