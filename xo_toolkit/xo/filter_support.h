#pragma once

// What the two-pass filters share (internal to the filter sources): plain
// views of pixel rows, the temporary image, and the scheme of a rows pass
// from the image into the temporary and a columns pass back.

#include "xo/exception.h"
#include "xo/filter_pass_lines.h"
#include "xo/image_simple.h"
#include "xo/timer.h"

#include <QRect>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

namespace xo::filter_detail {

// Pixels owned by an image: `height` rows of `width` pixels, `stride` bytes apart.
struct plane {
    unsigned char* data = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;

    unsigned char* row(std::int64_t y) const { return data + y * stride; }
};

// A pass from `source` into `target` for the kernels.
inline pass_lines lines_of(const plane& source, const plane& target, int radius)
{
    return {source.data, source.stride, target.data, target.stride, source.width, source.height, radius};
}

template <typename Impl>
plane plane_of(const image_unified<Impl>& image)
{
    const int width = image.width();
    const int height = image.height();
    if (width <= 0 || height <= 0)
        return {};
    return {image.data_row(0), image.bytes_per_line(), width, height};
}

// A same-size image for a filter's intermediate pixels (undefined contents).
// Throws std::bad_alloc when it cannot be allocated, instead of handing the
// passes an image without pixels (FreeImage and QImage only report it).
template <typename Impl>
image_unified<Impl> make_temporary(int width, int height)
{
    image_unified<Impl> temporary(width, height, false); // image_simple throws by itself
    if (width > 0 && height > 0 && !temporary)
        throw std::bad_alloc();
    return temporary;
}

// Strips write through row pointers taken without detaching. A crossbreed
// whose QImage shares its pixels with another QImage gets storage of its own
// first, here on the calling thread, so the other image never changes.
template <typename Impl>
void prepare_target(image_unified<Impl>& image)
{
    if constexpr (std::is_same_v<Impl, image_crossbreed>)
        image.impl.detach_pixels();
}

inline void copy_pixels(const plane& source, const plane& target, int bytes_per_pixel)
{
    const auto row_bytes = static_cast<std::size_t>(source.width) * static_cast<std::size_t>(bytes_per_pixel);
    for (int y = 0; y < source.height; ++y)
        std::memcpy(target.row(y), source.row(y), row_bytes);
}

// A driver called directly on a FreeImage bitmap of another depth would read
// past its rows; the other kinds have their pixel size fixed.
template <typename Impl>
void check_pixel_size(const image_unified<Impl>& image, int bytes_per_pixel)
{
    if (image)
        XO_ASSERT(image.bytes_per_pixel() == bytes_per_pixel);
}

// Window sums of 2·radius + 1 bytes are 32-bit: `limit` is the largest radius
// whose full window still fits. Larger radii are refused before anything changes.
inline void check_window_radius(const char* filter, int radius, int limit)
{
    if (radius > limit)
        throw xo::exception(std::string("ERROR: ") + filter + " radius " + std::to_string(radius)
                            + " is too large (at most " + std::to_string(limit) + ").");
}

// Sum of value(clamp(p)) for p = −radius … radius − 1 over a line of n
// samples, clamp(p) = min(max(p, 0), n − 1): radius copies of the first
// sample, the samples that exist, and copies of the last one for the rest.
// Costs min(radius, n) reads whatever the radius.
template <typename Value>
std::int64_t starting_window(std::int64_t n, std::int64_t radius, const Value& value)
{
    const std::int64_t inside = std::min(radius, n);
    std::int64_t sum = radius * value(0);
    for (std::int64_t p = 0; p < inside; ++p)
        sum += value(p);
    return sum + (radius - inside) * value(n - 1);
}

// The starting window sum of bytes `step` apart. Fits 32 bits for every
// accepted radius.
inline std::int32_t starting_sum(const unsigned char* first, std::ptrdiff_t step, std::int64_t n, std::int64_t radius)
{
    return static_cast<std::int32_t>(starting_window(n, radius, [first, step](std::int64_t p) -> std::int64_t {
        return first[p * step];
    }));
}

// Timer byte counts of checkpoints are int.
inline int checkpoint_bytes(std::uint64_t bytes)
{
    const auto largest = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    return static_cast<int>(bytes < largest ? bytes : largest);
}

// One pass over one strip (inclusive coordinates): reads `source`, writes
// only the strip's rows or columns of `target`.
using pass_kernel = std::function<void(const plane& source, const plane& target, QRect strip)>;

// Runs `kernel` over the whole image through the parallel loop: N = 0 cuts
// one strip per worker, N = 1 runs a single strip on one worker.
template <int N, typename SourceImpl, typename TargetImpl>
void run_pass(const image_unified<SourceImpl>& source, image_unified<TargetImpl>& target, const pass_kernel& kernel,
              bool by_columns)
{
    prepare_target(target);
    const plane from = plane_of(source);
    const plane to = plane_of(target);
    xo::image_threaded_process<TargetImpl, N>(
        target, QRect(0, 0, to.width, to.height),
        [&kernel, from, to](image_unified<TargetImpl>&, QRect strip) { kernel(from, to, strip); }, by_columns);
}

struct pass_byte_counts {
    std::uint64_t init = 0;   // checkpoint "init"
    std::uint64_t rows = 0;   // checkpoint "rows"
    std::uint64_t columns = 0; // checkpoint "columns"
    std::uint64_t pass = 0;   // each pass timer
};

// The two-pass scheme, once the driver has started its timer: a temporary of
// the image's size (TemporaryImpl), then with both passes the rows pass from
// the image into the temporary and the columns pass back. With one pass the
// image's pixels are copied into the temporary and the pass writes straight
// back, so in every case only the image's pixels change (its tags, flags and
// colour profile stay). RowsN is the loop form of the rows pass; the columns
// pass uses every worker. An image without pixels is left as it is.
template <typename TemporaryImpl, int RowsN, typename Impl>
void run_two_passes(image_unified<Impl>& image, bool rows, bool columns, const pass_kernel& rows_kernel,
                    const pass_kernel& columns_kernel, int bytes_per_pixel, xo::timer& total,
                    const pass_byte_counts& bytes)
{
    const plane pixels = plane_of(image);
    if (!pixels.data)
        return;
    image_unified<TemporaryImpl> temporary = make_temporary<TemporaryImpl>(pixels.width, pixels.height);
    total.checkpoint("init", checkpoint_bytes(bytes.init));

    const bool both = rows && columns;
    if (!both)
        copy_pixels(pixels, plane_of(temporary), bytes_per_pixel);
    if (rows) {
        const xo::timer pass_timer("rows", false, bytes.pass);
        if (both)
            run_pass<RowsN>(image, temporary, rows_kernel, false);
        else
            run_pass<RowsN>(temporary, image, rows_kernel, false);
    }
    total.checkpoint("rows", checkpoint_bytes(bytes.rows));
    if (columns) {
        const xo::timer pass_timer("columns", false, bytes.pass);
        run_pass<0>(temporary, image, columns_kernel, true);
    }
    total.checkpoint("columns", checkpoint_bytes(bytes.columns));
}

} // namespace xo::filter_detail
