// Filling an image with one pixel, and shifting its content on a canvas of
// the same size. Both move whole rows: runs of stores, one block copy a row.

#include "xo/image_simple.h"

#include "xo/console_text.h"
#include "xo/exception.h"

#include <QRect>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <type_traits>

namespace xo {

namespace {

// Every pixel of rows top..bottom, columns 0..last_column, set to `value`.
template <typename Impl>
void fill_rows(image_unified<Impl>& image, image_detail::pixel_of<Impl> value, const QRect& rows)
{
    using pixel_type = image_detail::pixel_of<Impl>;
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(rows.right()) + 1;
    for (int y = rows.top(); y <= rows.bottom(); ++y) {
        auto* row = reinterpret_cast<pixel_type*>(image.data_row(y));
        std::fill(row, row + count, value);
    }
}

// The pixel size fill writes: FreeImage images of another depth are refused
// here, on the calling thread, before any row is written.
template <typename Impl>
bool can_fill(const image_unified<Impl>& image)
{
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        if (image.bytes_per_pixel() != 4) {
            xo::console_text(std::cout) << "fill supports only 32-bit FreeImage images; this one has "
                                        << image.bytes_per_pixel() << " bytes per pixel and is left unchanged.\n";
            return false;
        }
    }
    return true;
}

// The overlap of a row with the same row shifted left by dx, in 64 bits so
// that no shift can overflow.
struct row_overlap {
    std::int64_t first_target;
    std::int64_t first_source;
    std::int64_t count;
};

row_overlap overlap_of(int width, int dx)
{
    const std::int64_t first_target = std::max<std::int64_t>(0, -static_cast<std::int64_t>(dx));
    const std::int64_t last_target = std::min<std::int64_t>(width - 1, std::int64_t(width) - 1 - dx);
    const std::int64_t first_source = std::max<std::int64_t>(0, dx);
    return {first_target, first_source, std::max<std::int64_t>(0, last_target - first_target + 1)};
}

template <typename Impl>
void copy_shifted_rows(const image_unified<Impl>& source, image_unified<Impl>& target, int dx, int dy,
                       const QRect& rows)
{
    const row_overlap overlap = overlap_of(source.width(), dx);
    if (overlap.count == 0)
        return;
    const std::int64_t bytes = source.bytes_per_pixel();
    for (int y = rows.top(); y <= rows.bottom(); ++y) {
        const std::int64_t source_y = std::int64_t(y) - dy;
        if (source_y < 0 || source_y >= source.height())
            continue;
        std::memcpy(target.data_row(y) + overlap.first_target * bytes,
                    source.data_row(static_cast<int>(source_y)) + overlap.first_source * bytes,
                    static_cast<std::size_t>(overlap.count * bytes));
    }
}

QRect whole(int width, int height)
{
    return QRect(0, 0, width, height);
}

template <typename Impl>
image_unified<Impl> translated_from(const image_unified<Impl>& source, int dx, int dy,
                                    image_detail::pixel_of<Impl> value)
{
    image_unified<Impl> target(source.width(), source.height(), false);
    target.fill(value);
    if (!target || source.width() <= 0 || source.height() <= 0)
        return target;
    image_threaded_process<Impl, 0>(
        target, whole(target.width(), target.height()),
        [&source, dx, dy](image_unified<Impl>& image, QRect rows) { copy_shifted_rows(source, image, dx, dy, rows); },
        false);
    return target;
}

} // namespace

template <typename Impl>
void image_unified<Impl>::fill(image_detail::pixel_of<Impl> value)
{
    if (width() <= 0 || height() <= 0 || !*this || !can_fill(*this))
        return;
    image_threaded_process<Impl, 0>(
        *this, whole(width(), height()),
        [value](image_unified& image, QRect rows) { fill_rows(image, value, rows); }, false);
}

template <typename Impl>
image_unified<Impl> image_unified<Impl>::translated(int dx, int dy, image_detail::pixel_of<Impl> value) const
{
    if (dx == 0 && dy == 0)
        return *this;
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        // The result is 32-bit and the copy moves 4-byte pixels: other depths
        // are converted first instead of being read as 4-byte pixels.
        if (*this && bytes_per_pixel() != 4) {
            image_unified converted(impl);
            converted.convert_to_32_bits();
            const int bpp_ = converted.bytes_per_pixel();
            XO_ASSERT(bpp_==4);
            return translated_from(converted, dx, dy, value);
        }
    }
    return translated_from(*this, dx, dy, value);
}

using simple_1 = image_simple<1, unsigned char>;
using simple_3 = image_simple<3, unsigned char>;
using simple_4 = image_simple<4, unsigned char>;

template void image_unified<simple_1>::fill(image_detail::pixel_of<simple_1>);
template void image_unified<simple_3>::fill(image_detail::pixel_of<simple_3>);
template void image_unified<simple_4>::fill(image_detail::pixel_of<simple_4>);
template void image_unified<image_freeimage>::fill(image_detail::pixel_of<image_freeimage>);
template void image_unified<image_crossbreed>::fill(image_detail::pixel_of<image_crossbreed>);

template image_unified<simple_1> image_unified<simple_1>::translated(int, int, image_detail::pixel_of<simple_1>) const;
template image_unified<simple_3> image_unified<simple_3>::translated(int, int, image_detail::pixel_of<simple_3>) const;
template image_unified<simple_4> image_unified<simple_4>::translated(int, int, image_detail::pixel_of<simple_4>) const;
template image_unified<image_freeimage>
image_unified<image_freeimage>::translated(int, int, image_detail::pixel_of<image_freeimage>) const;
template image_unified<image_crossbreed>
image_unified<image_crossbreed>::translated(int, int, image_detail::pixel_of<image_crossbreed>) const;

} // namespace xo
