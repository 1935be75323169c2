// The shrink from transparent: its drivers, the split of a strip between the
// AVX2 kernels and the scalar code, and that scalar code (all of the 128-bit
// variant). Both variants give the same bytes.
//
// The rows pass writes 255 into the temporary where a pixel's row window
// holds no zero and 0 where it does; the columns pass clears the image's
// pixels whose column window in the temporary holds a 0. A window wider than
// its line covers the whole line, so each pass clamps the radius to the
// line's length − 1: any radius gives the result of the definition, the
// counts stay small and the starting counts cost no more than one line.

#include "xo/filter.h"

#include "xo/filter_shrink_kernels.h"
#include "xo/filter_support.h"
#include "xo/timer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace xo {

namespace {

using namespace shrink_detail;
using filter_detail::lines_of;
using filter_detail::pass_kernel;
using filter_detail::plane;
using simple_1 = image_simple<1, unsigned char>;
using byte = unsigned char;

// What distinguishes the two variants: the AVX2 one takes eight rows or
// eight columns per step where a strip has them.
struct shrink_variant {
    void (*rows_group)(const mask_lines&, int);                                // null: all scalar
    void (*columns_groups)(const mask_lines&, std::ptrdiff_t, std::ptrdiff_t); // null: all scalar
};

const shrink_variant variant_128{nullptr, nullptr};
const shrink_variant variant_avx2{rows_group_avx2, columns_groups_avx2};

int clamped_radius(int radius, int length)
{
    return std::min(radius, length - 1);
}

// Zeros among the clamped positions −radius … radius − 1 of a line.
std::int64_t starting_zeros(const byte* first, std::ptrdiff_t step, std::int64_t n, std::int64_t radius)
{
    return filter_detail::starting_window(n, radius, [first, step](std::int64_t p) -> std::int64_t {
        return first[p * step] == 0 ? 1 : 0;
    });
}

// --- Scalar code --------------------------------------------------------------------

void rows_scalar(const plane& source, const plane& target, int radius, int first_row, int last_row)
{
    const std::int64_t width = source.width;
    const std::int64_t r = radius;
    for (std::int64_t y = first_row; y <= last_row; ++y) {
        const byte* in = source.row(y);
        byte* out = target.row(y);
        std::int64_t zeros = starting_zeros(in, 1, width, r);
        for (std::int64_t x = 0; x < width; ++x) {
            zeros += in[std::min(x + r, width - 1)] == 0 ? 1 : 0;
            out[x] = zeros == 0 ? 255 : 0;
            zeros -= in[std::max<std::int64_t>(x - r, 0)] == 0 ? 1 : 0;
        }
    }
}

// Columns first … last, every row. The columns are walked together row by
// row, a chunk at a time, so each row is read once per chunk.
void columns_scalar(const plane& source, const plane& target, int radius, int first, int last)
{
    constexpr int chunk = 32;
    const std::int64_t height = source.height;
    const std::int64_t r = radius;
    for (std::int64_t x = first; x <= last; x += chunk) {
        const int count = static_cast<int>(std::min<std::int64_t>(chunk, last - x + 1));
        std::int64_t zeros[chunk];
        for (int c = 0; c < count; ++c)
            zeros[c] = starting_zeros(source.data + x + c, source.stride, height, r);
        for (std::int64_t y = 0; y < height; ++y) {
            const byte* incoming = source.row(std::min(y + r, height - 1)) + x;
            const byte* outgoing = source.row(std::max<std::int64_t>(y - r, 0)) + x;
            byte* out = target.row(y) + x;
            for (int c = 0; c < count; ++c) {
                zeros[c] += incoming[c] == 0 ? 1 : 0;
                if (zeros[c] != 0)
                    out[c] = 0;
                zeros[c] -= outgoing[c] == 0 ? 1 : 0;
            }
        }
    }
}

// --- Strips -----------------------------------------------------------------------

// Groups of eight rows from the strip's first row, as many as fit; the rest scalar.
void rows_strip(const shrink_variant& variant, const plane& source, const plane& target, int radius,
                int first_row, int last_row)
{
    const int r = clamped_radius(radius, source.width);
    int row = first_row;
    if (variant.rows_group) {
        const mask_lines lines = lines_of(source, target, r);
        for (; last_row - row >= 7; row += 8)
            variant.rows_group(lines, row);
    }
    rows_scalar(source, target, r, row, last_row);
}

// Groups of eight columns from the strip's first column, as many as fit; the
// rest scalar.
void columns_strip(const shrink_variant& variant, const plane& source, const plane& target, int radius, int first,
                   int last)
{
    const int r = clamped_radius(radius, source.height);
    const int grouped = variant.columns_groups ? (last - first + 1) / 8 * 8 : 0;
    if (grouped > 0)
        variant.columns_groups(lines_of(source, target, r), first, grouped);
    if (first + grouped <= last)
        columns_scalar(source, target, r, first + grouped, last);
}

// --- Driver -------------------------------------------------------------------------

// The temporary is a plain one-byte buffer whatever the image's kind. Both
// passes cut one strip per worker.
template <typename Impl>
void shrink_from_transparent(image_unified<Impl>& image, int radius, const shrink_variant& variant)
{
    if (radius < 1)
        return;
    filter_detail::check_pixel_size(image, 1);
    const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(image.width(), 0))
                                 * static_cast<std::uint64_t>(std::max(image.height(), 0));
    xo::timer total("shrink_from_transparent_bpp1 total shrink", false,
                    pixels * static_cast<std::uint64_t>(image.bytes_per_pixel()));
    const pass_kernel rows_kernel = [radius, &variant](const plane& source, const plane& target, QRect strip) {
        rows_strip(variant, source, target, radius, strip.top(), strip.bottom());
    };
    const pass_kernel columns_kernel = [radius, &variant](const plane& source, const plane& target, QRect strip) {
        columns_strip(variant, source, target, radius, strip.left(), strip.right());
    };
    filter_detail::run_two_passes<simple_1, 0>(image, true, true, rows_kernel, columns_kernel, 1, total, {});
}

} // namespace

void shrink_from_transparent_bpp1_sse2_freeimage(image_unified<image_freeimage>& image, int radius)
{
    shrink_from_transparent(image, radius, variant_128);
}

void shrink_from_transparent_bpp1_avx2_freeimage(image_unified<image_freeimage>& image, int radius)
{
    shrink_from_transparent(image, radius, variant_avx2);
}

void shrink_from_transparent_bpp1_sse2_simple1(image_unified<simple_1>& image, int radius)
{
    shrink_from_transparent(image, radius, variant_128);
}

void shrink_from_transparent_bpp1_avx2_simple1(image_unified<simple_1>& image, int radius)
{
    shrink_from_transparent(image, radius, variant_avx2);
}

} // namespace xo
