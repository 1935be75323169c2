// The AVX2 kernels of the blur of transparent-adjacent pixels (four-byte
// rows blocks and columns pass). Only these functions are built for AVX2
// (their target attribute); they use intrinsics, plain arithmetic and the
// helpers of xo/filter_avx2_tiles.h only, since any other header's inline
// function compiled here could be taken for the baseline path. Call them only
// when simd_availability reports AVX2.

#include "xo/filter_avx2_tiles.h"
#include "xo/filter_transparent_kernels.h"

#include <cstdint>

namespace xo::transparent_detail {

namespace {

using namespace filter_avx2;

// (S − half) × scale in single precision, rounded by the default rounding
// mode (to nearest, ties to even), clamped to 0 … 255.
XO_AVX2_HELPER __m256i mapped(__m256i sums, __m256i half, __m256 scale)
{
    const __m256i value = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(sums, half)), scale));
    return _mm256_min_epi32(_mm256_max_epi32(value, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// `test`'s colour bytes with `alpha`, where `test`'s alpha is not 0; `kept` elsewhere.
XO_AVX2_HELPER __m256i with_alpha(__m256i test, __m256i alpha, __m256i kept)
{
    const __m256i replaced =
        _mm256_or_si256(_mm256_and_si256(test, _mm256_set1_epi32(0x00FFFFFF)), _mm256_slli_epi32(alpha, 24));
    const __m256i transparent = _mm256_cmpeq_epi32(_mm256_srli_epi32(test, 24), _mm256_setzero_si256());
    return _mm256_blendv_epi8(replaced, kept, transparent);
}

// The alpha bytes of eight adjacent pixels as eight lanes.
XO_AVX2_HELPER __m256i alpha_8(const byte* pixels)
{
    return _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels)), 24);
}

// --- Columns: 32 adjacent pixels per step, eight per vector ------------------------

constexpr int group = 32;
constexpr int vectors = 4;

// The alpha bytes of pixels 8k … 8k + 7 of the group as vector k.
struct alphas_32 {
    XO_AVX2_MEMBER void operator()(const byte* row, __m256i values[vectors]) const
    {
#pragma GCC unroll 8
        for (int k = 0; k < vectors; ++k)
            values[k] = alpha_8(row + 32 * k);
    }
};

// Row y of the image: the temporary's pixels with the mapped alphas where
// the temporary's alpha is not 0; the image's own pixels elsewhere.
struct mapped_alphas_32_out {
    const byte* temporary;
    std::ptrdiff_t temporary_stride;
    byte* image;
    std::ptrdiff_t image_stride;
    __m256i half;
    __m256 scale;

    XO_AVX2_MEMBER void operator()(std::int64_t y, const __m256i sums[vectors]) const
    {
        const byte* tested = temporary + y * temporary_stride;
        byte* row = image + y * image_stride;
#pragma GCC unroll 8
        for (int k = 0; k < vectors; ++k) {
            const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tested + 32 * k));
            __m256i* out = reinterpret_cast<__m256i*>(row + 32 * k);
            _mm256_storeu_si256(out, with_alpha(pixels, mapped(sums[k], half, scale), _mm256_loadu_si256(out)));
        }
    }
};

XO_AVX2 void column_group(const alpha_lines& lines, std::ptrdiff_t first)
{
    const byte* source = lines.source + first * 4;
    const mapped_alphas_32_out target{source,
                                      lines.source_stride,
                                      lines.target + first * 4,
                                      lines.target_stride,
                                      _mm256_set1_epi32(lines.half),
                                      _mm256_set1_ps(lines.scale)};
    slide_columns<vectors>(alphas_32{}, target, source, lines.source_stride, lines.height, lines.radius);
}

// --- Rows: blocks of eight rows, one 32-bit lane per row -----------------------------

// Eight vectors of eight 32-bit lanes transposed: lane c of vector k becomes
// lane k of vector c.
XO_AVX2_HELPER void transpose_8x8(__m256i m[8])
{
    const __m256i t0 = _mm256_unpacklo_epi32(m[0], m[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(m[0], m[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(m[2], m[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(m[2], m[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(m[4], m[5]);
    const __m256i t5 = _mm256_unpackhi_epi32(m[4], m[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(m[6], m[7]);
    const __m256i t7 = _mm256_unpackhi_epi32(m[6], m[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2); // lanes 0 (and 4) of vectors 0-3
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2); // lanes 1, 5
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3); // lanes 2, 6
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3); // lanes 3, 7
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6); // the same of vectors 4-7
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    m[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    m[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    m[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    m[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    m[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    m[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    m[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    m[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Rows blocks: the alpha bytes of eight rows of four-byte pixels as samples.
struct alpha_rows {
    const byte* rows;
    std::ptrdiff_t stride;

    XO_AVX2_MEMBER __m256i column(std::int64_t j) const { return column_8(rows + 3, stride, 4 * j); }
    // Pixels j … j + 7 of each row, transposed to a column per vector.
    XO_AVX2_MEMBER void tile(std::int64_t j, __m256i columns[8]) const
    {
        for (int k = 0; k < 8; ++k)
            columns[k] = alpha_8(rows + k * stride + 4 * j);
        transpose_8x8(columns);
    }
};

// The source's pixels with the mapped alphas (alpha 0 kept) into the target.
struct alpha_rows_out {
    const byte* source;
    std::ptrdiff_t source_stride;
    byte* target;
    std::ptrdiff_t target_stride;
    __m256i half;
    __m256 scale;

    XO_AVX2_MEMBER __m256i value(__m256i sums) const { return mapped(sums, half, scale); }
    XO_AVX2_MEMBER void tile(std::int64_t i, const __m256i alphas[8]) const
    {
        __m256i rows[8];
        for (int k = 0; k < 8; ++k)
            rows[k] = alphas[k];
        transpose_8x8(rows); // one vector per row, a lane per pixel
        for (int k = 0; k < 8; ++k) {
            const __m256i pixels =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + k * source_stride + 4 * i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + k * target_stride + 4 * i),
                                with_alpha(pixels, rows[k], pixels));
        }
    }
    XO_AVX2_MEMBER void column(std::int64_t i, __m256i alphas) const
    {
        std::int32_t lanes[8];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), alphas);
        for (int k = 0; k < 8; ++k) {
            const byte* in = source + k * source_stride + 4 * i;
            byte* out = target + k * target_stride + 4 * i;
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = in[3] == 0 ? 0 : static_cast<byte>(lanes[k]);
        }
    }
};

} // namespace

XO_AVX2 void columns_bpp4_avx2(const alpha_lines& lines, std::ptrdiff_t first, std::ptrdiff_t count)
{
    for (std::ptrdiff_t offset = 0; offset < count; offset += group)
        column_group(lines, first + offset);
}

XO_AVX2 void rows_bpp4_block_avx2(const alpha_lines& lines, int first_row)
{
    const byte* source = lines.source + static_cast<std::int64_t>(first_row) * lines.source_stride;
    const alpha_rows samples{source, lines.source_stride};
    const alpha_rows_out target{source,
                                lines.source_stride,
                                lines.target + static_cast<std::int64_t>(first_row) * lines.target_stride,
                                lines.target_stride,
                                _mm256_set1_epi32(lines.half),
                                _mm256_set1_ps(lines.scale)};
    slide_rows_8(samples, target, lines.width, lines.radius);
}

} // namespace xo::transparent_detail
