// The blur of transparent-adjacent pixels: its drivers, how a strip is split
// between a variant's vector kernels and the scalar code, and that scalar
// code (which does every one-byte pixel in both variants).
//
// Which code computes a four-byte pixel is part of the result (vector code
// rounds, scalar code truncates), so the split below follows the strips
// exactly; see xo/filter.h.

#include "xo/filter.h"

#include "xo/filter_support.h"
#include "xo/filter_transparent_kernels.h"
#include "xo/timer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace xo {

namespace {

using namespace transparent_detail;
using filter_detail::pass_kernel;
using filter_detail::plane;
using filter_detail::starting_sum;
using simple_1 = image_simple<1, unsigned char>;
using simple_4 = image_simple<4, unsigned char>;
using byte = unsigned char;

// What distinguishes the two variants of the four-byte drivers.
struct transparent_variant {
    int column_unit; // the vector part of a columns strip: its first column_unit·⌊W/column_unit⌋ pixels
    void (*columns_bpp4)(const alpha_lines&, std::ptrdiff_t, std::ptrdiff_t);
    void (*rows_bpp4_block)(const alpha_lines&, int); // null: the rows pass is all scalar
};

const transparent_variant variant_128{16, columns_bpp4_128, nullptr};
const transparent_variant variant_avx2{32, columns_bpp4_avx2, rows_bpp4_block_avx2};

// --- Mappings ---------------------------------------------------------------------

// The constants of one call, in single precision, M = 255·(2·radius + 1).
struct mappings {
    float plain;         // 255 / float(M)
    float half_1;        // float(M) × 0.5
    float stretch_1;     // 255 / (float(M) − half_1)
    std::int32_t half_4; // trunc(float(M) × 0.5)
    float stretch_4;     // 255 / float(M − half_4)
};

mappings mappings_for(int radius)
{
    const std::int32_t full = 255 * (2 * radius + 1);
    const float m = static_cast<float>(full);
    mappings k{};
    k.plain = 255.0f / m;
    k.half_1 = m * 0.5f;
    k.stretch_1 = 255.0f / (m - k.half_1);
    k.half_4 = static_cast<std::int32_t>(m * 0.5f);
    k.stretch_4 = 255.0f / static_cast<float>(full - k.half_4);
    return k;
}

// The mapped values lie within a few units of 0 … 255 (truncated toward zero).
byte clamped(float value)
{
    return static_cast<byte>(std::clamp(static_cast<int>(value), 0, 255));
}

byte plain_mapping(std::int32_t sum, const mappings& k)
{
    return clamped(static_cast<float>(sum) * k.plain);
}

byte stretched_1(std::int32_t sum, const mappings& k)
{
    return clamped((static_cast<float>(sum) - k.half_1) * k.stretch_1);
}

byte stretched_4(std::int32_t sum, const mappings& k)
{
    return clamped(static_cast<float>(sum - k.half_4) * k.stretch_4);
}

// --- Scalar code --------------------------------------------------------------------

// Rows first_row … last_row, every pixel: the running sum of the byte at
// `Sample` of each pixel, and write(sum, source pixel, target pixel).
template <int Bytes, int Sample, typename Write>
void rows_scalar(const plane& source, const plane& target, int radius, int first_row, int last_row,
                 const Write& write)
{
    const std::int64_t width = source.width;
    const std::int64_t r = radius;
    for (std::int64_t y = first_row; y <= last_row; ++y) {
        const byte* in = source.row(y);
        byte* out = target.row(y);
        std::int32_t sum = starting_sum(in + Sample, Bytes, width, r);
        for (std::int64_t x = 0; x < width; ++x) {
            sum += in[std::min(x + r, width - 1) * Bytes + Sample];
            write(sum, in + x * Bytes, out + x * Bytes);
            sum -= in[std::max<std::int64_t>(x - r, 0) * Bytes + Sample];
        }
    }
}

// Columns first … last (pixels), every row: the running sum of the byte at
// `Sample` down each column of the temporary, and write(sum, temporary
// pixel, image pixel). The columns are walked together row by row, a chunk at
// a time, so each row is read once per chunk.
template <int Bytes, int Sample, typename Write>
void columns_scalar(const plane& source, const plane& target, int radius, int first, int last, const Write& write)
{
    constexpr int chunk = 32;
    const std::int64_t height = source.height;
    const std::int64_t r = radius;
    for (std::int64_t x = first; x <= last; x += chunk) {
        const int count = static_cast<int>(std::min<std::int64_t>(chunk, last - x + 1));
        const byte* column = source.data + x * Bytes;
        std::int32_t sums[chunk];
        for (int c = 0; c < count; ++c)
            sums[c] = starting_sum(column + c * Bytes + Sample, source.stride, height, r);
        for (std::int64_t y = 0; y < height; ++y) {
            const byte* incoming = source.row(std::min(y + r, height - 1)) + x * Bytes;
            const byte* outgoing = source.row(std::max<std::int64_t>(y - r, 0)) + x * Bytes;
            const byte* in = source.row(y) + x * Bytes;
            byte* out = target.row(y) + x * Bytes;
            for (int c = 0; c < count; ++c) {
                sums[c] += incoming[c * Bytes + Sample];
                write(sums[c], in + c * Bytes, out + c * Bytes);
                sums[c] -= outgoing[c * Bytes + Sample];
            }
        }
    }
}

// One byte: a zero stays 0 in the temporary, others take the plain mapping.
// Back in the image, a byte whose temporary value is 0 keeps its value.
void rows_bpp1(const plane& source, const plane& target, int radius, const mappings& k, int first_row, int last_row)
{
    rows_scalar<1, 0>(source, target, radius, first_row, last_row, [&k](std::int32_t sum, const byte* in, byte* out) {
        *out = *in == 0 ? 0 : plain_mapping(sum, k);
    });
}

void columns_bpp1(const plane& source, const plane& target, int radius, const mappings& k, int first, int last)
{
    columns_scalar<1, 0>(source, target, radius, first, last, [&k](std::int32_t sum, const byte* in, byte* out) {
        if (*in != 0)
            *out = stretched_1(sum, k);
    });
}

// Four bytes: the pixel with its alpha mapped unless the alpha is 0; colours
// are copied as they are.
void rows_bpp4_scalar(const plane& source, const plane& target, int radius, const mappings& k, int first_row,
                      int last_row)
{
    rows_scalar<4, 3>(source, target, radius, first_row, last_row, [&k](std::int32_t sum, const byte* in, byte* out) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = in[3] == 0 ? 0 : stretched_4(sum, k);
    });
}

// Where the temporary's alpha is 0 the image keeps its pixel.
void columns_bpp4_scalar(const plane& source, const plane& target, int radius, const mappings& k, int first,
                         int last)
{
    columns_scalar<4, 3>(source, target, radius, first, last, [&k](std::int32_t sum, const byte* in, byte* out) {
        if (in[3] == 0)
            return;
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = stretched_4(sum, k);
    });
}

// --- Strips -----------------------------------------------------------------------

alpha_lines lines_of(const plane& source, const plane& target, int radius, const mappings& k)
{
    return {filter_detail::lines_of(source, target, radius), k.half_4, k.stretch_4};
}

// Four-byte rows strip: AVX2 blocks of eight rows start at the strip's first
// row, every eight rows, while the start is not above the largest multiple of
// 8 that is not above last_row − 8 (a block never reaches the strip's last
// row). Other rows are scalar.
void rows_strip_bpp4(const transparent_variant& variant, const plane& source, const plane& target, int radius,
                     const mappings& k, int first_row, int last_row)
{
    int row = first_row;
    if (variant.rows_bpp4_block && last_row - 8 >= 0) {
        const int last_block_start = (last_row - 8) / 8 * 8;
        const alpha_lines lines = lines_of(source, target, radius, k);
        for (; row <= last_block_start; row += 8)
            variant.rows_bpp4_block(lines, row);
    }
    rows_bpp4_scalar(source, target, radius, k, row, last_row);
}

// Four-byte columns strip first … last: the first column_unit·⌊W/column_unit⌋
// pixels by vector code, the rest scalar.
void columns_strip_bpp4(const transparent_variant& variant, const plane& source, const plane& target, int radius,
                        const mappings& k, int first, int last)
{
    const int width = last - first + 1;
    const int vector_part = width / variant.column_unit * variant.column_unit;
    if (vector_part > 0)
        variant.columns_bpp4(lines_of(source, target, radius, k), first, vector_part);
    if (first + vector_part <= last)
        columns_bpp4_scalar(source, target, radius, k, first + vector_part, last);
}

// --- Driver -------------------------------------------------------------------------

// Bytes: 1 or 4 per pixel. The temporary is a plain buffer of that pixel
// size whatever the image's kind (only its bytes matter). Both passes cut one
// strip per worker.
template <int Bytes, typename Impl>
void blur_transparent_adjacent(image_unified<Impl>& image, int radius, const transparent_variant& variant)
{
    // The dispatchers drop radii below 1 already; a direct call with one must
    // not send the windows outside the rows either.
    if (radius < 1)
        return;
    filter_detail::check_pixel_size(image, Bytes);
    filter_detail::check_window_radius("blur_transparent_adjacent", radius, blur_transparent_adjacent_max_radius);
    const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(image.width(), 0))
                                 * static_cast<std::uint64_t>(std::max(image.height(), 0));
    xo::timer total(Bytes == 1 ? "blur_transparent_adjacent_bpp1 total blur"
                               : "blur_transparent_adjacent_bpp4 total blur",
                    false, pixels * static_cast<std::uint64_t>(image.bytes_per_pixel()));
    const mappings k = mappings_for(radius);

    pass_kernel rows_kernel;
    pass_kernel columns_kernel;
    if constexpr (Bytes == 1) {
        rows_kernel = [radius, k](const plane& source, const plane& target, QRect strip) {
            rows_bpp1(source, target, radius, k, strip.top(), strip.bottom());
        };
        columns_kernel = [radius, k](const plane& source, const plane& target, QRect strip) {
            columns_bpp1(source, target, radius, k, strip.left(), strip.right());
        };
    } else {
        rows_kernel = [radius, k, &variant](const plane& source, const plane& target, QRect strip) {
            rows_strip_bpp4(variant, source, target, radius, k, strip.top(), strip.bottom());
        };
        columns_kernel = [radius, k, &variant](const plane& source, const plane& target, QRect strip) {
            columns_strip_bpp4(variant, source, target, radius, k, strip.left(), strip.right());
        };
    }
    filter_detail::run_two_passes<image_simple<Bytes, unsigned char>, 0>(image, true, true, rows_kernel,
                                                                         columns_kernel, Bytes, total, {});
}

} // namespace

// The one-byte passes are scalar in both variants.
void blur_transparent_adjacent_bpp1_sse2_freeimage(image_unified<image_freeimage>& image, int radius)
{
    blur_transparent_adjacent<1>(image, radius, variant_128);
}

void blur_transparent_adjacent_bpp1_avx2_freeimage(image_unified<image_freeimage>& image, int radius)
{
    blur_transparent_adjacent<1>(image, radius, variant_avx2);
}

void blur_transparent_adjacent_bpp1_sse2_simple1(image_unified<simple_1>& image, int radius)
{
    blur_transparent_adjacent<1>(image, radius, variant_128);
}

void blur_transparent_adjacent_bpp1_avx2_simple1(image_unified<simple_1>& image, int radius)
{
    blur_transparent_adjacent<1>(image, radius, variant_avx2);
}

void blur_transparent_adjacent_bpp4_sse2_freeimage(image_unified<image_freeimage>& image, int radius)
{
    blur_transparent_adjacent<4>(image, radius, variant_128);
}

void blur_transparent_adjacent_bpp4_avx2_freeimage(image_unified<image_freeimage>& image, int radius)
{
    blur_transparent_adjacent<4>(image, radius, variant_avx2);
}

void blur_transparent_adjacent_bpp4_sse2_crossbreed(image_unified<image_crossbreed>& image, int radius)
{
    blur_transparent_adjacent<4>(image, radius, variant_128);
}

void blur_transparent_adjacent_bpp4_avx2_crossbreed(image_unified<image_crossbreed>& image, int radius)
{
    blur_transparent_adjacent<4>(image, radius, variant_avx2);
}

void blur_transparent_adjacent_bpp4_sse2_simple4(image_unified<simple_4>& image, int radius)
{
    blur_transparent_adjacent<4>(image, radius, variant_128);
}

void blur_transparent_adjacent_bpp4_avx2_simple4(image_unified<simple_4>& image, int radius)
{
    blur_transparent_adjacent<4>(image, radius, variant_avx2);
}

} // namespace xo
