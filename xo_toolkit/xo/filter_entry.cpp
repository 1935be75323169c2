// The filter members of xo::image_unified and the dispatchers behind them:
// the pixel size is checked, a radius of 0 or less does nothing, and the
// variant is chosen here, once per call, from the AVX2 flag.

#include "xo/filter.h"

#include "xo/exception.h"
#include "xo/simd_availability.h"

#include <type_traits>

namespace xo {

namespace {

using simple_1 = image_simple<1, unsigned char>;
using simple_4 = image_simple<4, unsigned char>;

bool use_avx2()
{
    return simd_availability::instance().avx2;
}

} // namespace

// --- Dispatchers ------------------------------------------------------------------

template <typename Impl>
void blur_box_bpp1(image_unified<Impl>& img, int radius, bool rows, bool columns)
{
    if constexpr (std::is_same_v<Impl, image_freeimage>)
        XO_ASSERT(img.bytes_per_pixel()==1);
    else
        XO_ASSERT(img.bytes_per_pixel()==1||img.bytes_per_pixel()==4);
    if (radius <= 0)
        return;
    if (use_avx2())
        blur_box_bpp1_avx2(img, radius, rows, columns);
    else
        blur_box_bpp1_sse2(img, radius, rows, columns);
}

template <typename Impl>
void blur_box_bpp4(image_unified<Impl>& img, int radius, bool rows, bool columns)
{
    XO_ASSERT(img.bytes_per_pixel()==4);
    if (radius <= 0)
        return;
    const bool avx2 = use_avx2();
    if constexpr (std::is_same_v<Impl, simple_4>) {
        if (avx2)
            blur_box_bpp4_avx2_simple4(img, radius, rows, columns);
        else
            blur_box_bpp4_sse2_simple4(img, radius, rows, columns);
    } else if constexpr (std::is_same_v<Impl, image_crossbreed>) {
        if (avx2)
            blur_box_bpp4_avx2_crossbreed(img, radius, rows, columns);
        else
            blur_box_bpp4_sse2_crossbreed(img, radius, rows, columns);
    } else {
        static_assert(std::is_same_v<Impl, image_freeimage>, "four-byte box blur: simple4, crossbreed, FreeImage");
        if (avx2)
            blur_box_bpp4_avx2_freeimage(img, radius, rows, columns);
        else
            blur_box_bpp4_sse2_freeimage(img, radius, rows, columns);
    }
}

template void blur_box_bpp1(image_unified<simple_1>&, int, bool, bool);
template void blur_box_bpp1(image_unified<image_freeimage>&, int, bool, bool);
template void blur_box_bpp4(image_unified<simple_4>&, int, bool, bool);
template void blur_box_bpp4(image_unified<image_crossbreed>&, int, bool, bool);
template void blur_box_bpp4(image_unified<image_freeimage>&, int, bool, bool);

// --- Members ----------------------------------------------------------------------

template <typename Impl>
void image_unified<Impl>::blur_box(int radius, bool rows, bool columns)
{
    if (radius <= 0)
        return;
    if constexpr (std::is_same_v<Impl, simple_1>) {
        blur_box_bpp1(*this, radius, rows, columns);
    } else if constexpr (std::is_same_v<Impl, image_freeimage>) {
        const int bytes = bytes_per_pixel();
        if (bytes == 4)
            blur_box_bpp4(*this, radius, rows, columns);
        else if (bytes == 1)
            blur_box_bpp1(*this, radius, rows, columns);
        else
            throw xo::exception("ERROR: box blur currently only available for a bpp of 1 or 4.");
    } else {
        blur_box_bpp4(*this, radius, rows, columns);
    }
}

template void image_unified<simple_1>::blur_box(int, bool, bool);
template void image_unified<simple_4>::blur_box(int, bool, bool);
template void image_unified<image_crossbreed>::blur_box(int, bool, bool);
template void image_unified<image_freeimage>::blur_box(int, bool, bool);

} // namespace xo
