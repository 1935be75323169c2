// The box blur's drivers: the two-pass scheme, how a strip is split between
// a variant's vector kernels and the scalar code, and that scalar code.
//
// Which code computes a pixel is part of the result (vector code rounds,
// scalar code truncates or divides), so the split below follows the strips
// exactly; see xo/filter.h.

#include "xo/filter.h"

#include "xo/filter_blur_box_kernels.h"
#include "xo/filter_support.h"
#include "xo/timer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace xo {

namespace {

using namespace box_blur_detail;
using filter_detail::pass_kernel;
using filter_detail::plane;
using filter_detail::starting_sum;
using simple_1 = image_simple<1, unsigned char>;
using simple_4 = image_simple<4, unsigned char>;
using byte = unsigned char;

// What distinguishes the two variants of every box-blur driver.
struct box_variant {
    int column_unit; // the vector part of a columns strip: its first column_unit·⌊W/column_unit⌋ columns or pixels
    void (*columns)(const box_lines&, std::ptrdiff_t, std::ptrdiff_t); // column_unit bytes per step
    void (*rows_bpp4)(const box_lines&, int, int);
    void (*rows_bpp1_block)(const box_lines&, int); // null: the one-byte rows pass is all scalar
};

const box_variant variant_128{16, columns_128, rows_bpp4_128, nullptr};
const box_variant variant_avx2{32, columns_avx2, rows_bpp4_avx2, rows_bpp1_block_avx2};

// --- Scalar code ------------------------------------------------------------------

// float(sum) × scale truncated toward zero.
byte truncated(std::int32_t sum, float scale)
{
    return static_cast<byte>(static_cast<int>(static_cast<float>(sum) * scale));
}

void rows_scalar_bpp1(const box_lines& lines, int first_row, int last_row)
{
    const std::int64_t width = lines.width;
    const std::int64_t radius = lines.radius;
    for (std::int64_t y = first_row; y <= last_row; ++y) {
        const byte* source = lines.source + y * lines.source_stride;
        byte* target = lines.target + y * lines.target_stride;
        std::int32_t sum = starting_sum(source, 1, width, radius);
        for (std::int64_t i = 0; i < width; ++i) {
            sum += source[std::min(i + radius, width - 1)];
            target[i] = truncated(sum, lines.scale);
            sum -= source[std::max<std::int64_t>(i - radius, 0)];
        }
    }
}

// Columns first … last (pixels of Bytes channels), every row. One-byte sums
// truncate, four-byte sums are divided by the window size. The columns are
// walked together row by row, a chunk at a time, so each row is read once.
template <int Bytes>
void columns_scalar(const box_lines& lines, int first, int last)
{
    constexpr int chunk = 32;
    const std::int64_t height = lines.height;
    const std::int64_t radius = lines.radius;
    const std::int32_t window = 2 * lines.radius + 1;
    for (std::int64_t x = first; x <= last; x += chunk) {
        const int values = static_cast<int>(std::min<std::int64_t>(chunk, last - x + 1)) * Bytes;
        const byte* source = lines.source + x * Bytes;
        byte* target = lines.target + x * Bytes;
        std::int32_t sums[static_cast<std::size_t>(chunk * Bytes)];
        for (int k = 0; k < values; ++k)
            sums[k] = starting_sum(source + k, lines.source_stride, height, radius);
        for (std::int64_t i = 0; i < height; ++i) {
            const byte* incoming = source + std::min(i + radius, height - 1) * lines.source_stride;
            const byte* outgoing = source + std::max<std::int64_t>(i - radius, 0) * lines.source_stride;
            byte* out = target + i * lines.target_stride;
            for (int k = 0; k < values; ++k) {
                sums[k] += incoming[k];
                out[k] = Bytes == 1 ? truncated(sums[k], lines.scale) : static_cast<byte>(sums[k] / window);
                sums[k] -= outgoing[k];
            }
        }
    }
}

// --- Strips -----------------------------------------------------------------------

box_lines lines_of(const plane& source, const plane& target, int radius, float scale)
{
    return {filter_detail::lines_of(source, target, radius), scale};
}

// One-byte rows strip: AVX2 blocks of eight rows start at the strip's first
// row, every eight rows, while the start is not above the largest multiple of
// 8 that is not above last_row − 7 (so a block never leaves the strip, and a
// strip not starting on a multiple of 8 may use fewer blocks than would fit).
// Other rows are scalar.
void rows_strip_bpp1(const box_variant& variant, const box_lines& lines, int first_row, int last_row)
{
    int row = first_row;
    if (variant.rows_bpp1_block && last_row - 7 >= 0) {
        const int last_block_start = (last_row - 7) / 8 * 8;
        for (; row <= last_block_start; row += 8)
            variant.rows_bpp1_block(lines, row);
    }
    rows_scalar_bpp1(lines, row, last_row);
}

// Columns strip first … last: the first column_unit·⌊W/column_unit⌋ columns
// (pixels) by vector code, the rest scalar.
template <int Bytes>
void columns_strip(const box_variant& variant, const box_lines& lines, int first, int last)
{
    const int width = last - first + 1;
    const int vector_part = width / variant.column_unit * variant.column_unit;
    if (vector_part > 0)
        variant.columns(lines, static_cast<std::ptrdiff_t>(first) * Bytes,
                        static_cast<std::ptrdiff_t>(vector_part) * Bytes);
    if (first + vector_part <= last)
        columns_scalar<Bytes>(lines, first + vector_part, last);
}

// --- Driver -------------------------------------------------------------------------

// Bytes: 1 or 4 per pixel. The temporary is a plain buffer of the same pixel
// size whatever the image's kind: only its bytes matter, it is never seen
// outside, and a FreeImage bitmap would be zeroed by FreeImage on every call.
template <int Bytes, typename Impl>
void blur_box(image_unified<Impl>& image, int radius, bool rows, bool columns, const box_variant& variant)
{
    // The dispatchers drop radii below 1 already; a direct call with one must
    // not send the windows outside the rows either.
    if ((!rows && !columns) || radius < 1)
        return;
    filter_detail::check_pixel_size(image, Bytes);
    filter_detail::check_window_radius("box blur", radius, blur_box_max_radius);
    const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(image.width(), 0))
                                 * static_cast<std::uint64_t>(std::max(image.height(), 0));
    xo::timer total(Bytes == 1 ? "blur_box_bpp1 total blur" : "blur_box_bpp4 total blur", false,
                    pixels * (Bytes == 1 ? 2 : static_cast<std::uint64_t>(image.bytes_per_pixel())));
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);

    const pass_kernel rows_kernel = [&radius, &variant, scale](const plane& source, const plane& target,
                                                               QRect strip) {
        const box_lines lines = lines_of(source, target, radius, scale);
        if constexpr (Bytes == 1)
            rows_strip_bpp1(variant, lines, strip.top(), strip.bottom());
        else
            variant.rows_bpp4(lines, strip.top(), strip.bottom());
    };
    const pass_kernel columns_kernel = [&radius, &variant, scale](const plane& source, const plane& target,
                                                                  QRect strip) {
        columns_strip<Bytes>(variant, lines_of(source, target, radius, scale), strip.left(), strip.right());
    };

    // The one-byte rows pass uses every worker; the four-byte one runs on one.
    constexpr int rows_loop = Bytes == 1 ? 0 : 1;
    filter_detail::pass_byte_counts bytes;
    bytes.init = Bytes == 1 ? pixels : 0;
    bytes.rows = Bytes == 1 ? 2 * pixels : 0;
    bytes.columns = Bytes == 1 ? 2 * pixels : 0;
    bytes.pass = (Bytes == 1 ? 2 : 8) * pixels;
    filter_detail::run_two_passes<image_simple<Bytes, unsigned char>, rows_loop>(
        image, rows, columns, rows_kernel, columns_kernel, Bytes, total, bytes);
}

} // namespace

void blur_box_bpp1_sse2(image_unified<simple_1>& image, int radius, bool rows, bool columns)
{
    blur_box<1>(image, radius, rows, columns, variant_128);
}

void blur_box_bpp1_avx2(image_unified<simple_1>& image, int radius, bool rows, bool columns)
{
    blur_box<1>(image, radius, rows, columns, variant_avx2);
}

// 8-bit bitmaps: rows padded to 4 bytes, blurred like image_simple<1>.
void blur_box_bpp1_sse2(image_unified<image_freeimage>& image, int radius, bool rows, bool columns)
{
    blur_box<1>(image, radius, rows, columns, variant_128);
}

void blur_box_bpp1_avx2(image_unified<image_freeimage>& image, int radius, bool rows, bool columns)
{
    blur_box<1>(image, radius, rows, columns, variant_avx2);
}

void blur_box_bpp4_sse2_freeimage(image_unified<image_freeimage>& image, int radius, bool rows, bool columns)
{
    blur_box<4>(image, radius, rows, columns, variant_128);
}

void blur_box_bpp4_avx2_freeimage(image_unified<image_freeimage>& image, int radius, bool rows, bool columns)
{
    blur_box<4>(image, radius, rows, columns, variant_avx2);
}

void blur_box_bpp4_sse2_crossbreed(image_unified<image_crossbreed>& image, int radius, bool rows, bool columns)
{
    blur_box<4>(image, radius, rows, columns, variant_128);
}

void blur_box_bpp4_avx2_crossbreed(image_unified<image_crossbreed>& image, int radius, bool rows, bool columns)
{
    blur_box<4>(image, radius, rows, columns, variant_avx2);
}

void blur_box_bpp4_sse2_simple4(image_unified<simple_4>& image, int radius, bool rows, bool columns)
{
    blur_box<4>(image, radius, rows, columns, variant_128);
}

void blur_box_bpp4_avx2_simple4(image_unified<simple_4>& image, int radius, bool rows, bool columns)
{
    blur_box<4>(image, radius, rows, columns, variant_avx2);
}

} // namespace xo
