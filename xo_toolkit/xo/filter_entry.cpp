// The filter members of xo::image_unified and the dispatchers behind them:
// the pixel size is checked, a radius of 0 or less (a strength of 0 or less
// for the shadow) does nothing, and the variant is chosen here, once per
// call, from the AVX2 flag.

#include "xo/filter.h"

#include "xo/exception.h"
#include "xo/filter_support.h"
#include "xo/simd_availability.h"

#include <cmath>
#include <type_traits>

namespace xo {

namespace {

using simple_1 = image_simple<1, unsigned char>;
using simple_4 = image_simple<4, unsigned char>;

// Thrown by shrink_from_transparent for a FreeImage image whose pixels are not one byte, and for
// every simple_4 or crossbreed image whose radius is above 0.
const char* const shrink_refused = "ERROR: shrink_from_transparent currently only available for a bpp of 1.";

// Reads the AVX2 flag of the simd_availability singleton; the AVX2 drivers may run only when it is
// set, so every choice between variants goes through here.
bool use_avx2()
{
    return simd_availability::instance().avx2;
}

} // namespace

// --- Dispatchers ------------------------------------------------------------------

// The AVX2 driver when the flag is set, else the 128-bit one.
template <typename Driver>
Driver chosen(Driver avx2, Driver baseline)
{
    // Returns a driver rather than calling it, so the caller supplies the arguments. Driver is
    // deduced from both arguments, so the two drivers must have exactly the same type.
    return use_avx2() ? avx2 : baseline;
}

// The one-byte drivers are overloaded on the image kind, so they cannot be passed to chosen;
// overload resolution on img picks the right pair instead.
template <typename Impl>
void blur_box_bpp1(image_unified<Impl>& img, int radius, bool rows, bool columns)
{
    if constexpr (std::is_same_v<Impl, image_freeimage>)
        XO_ASSERT(img.bytes_per_pixel()==1);
    else
        XO_ASSERT(img.bytes_per_pixel()==1||img.bytes_per_pixel()==4);
    // Comes after the assertion, so a wrong pixel size still asserts with a radius of 0.
    if (radius <= 0)
        return;
    if (use_avx2())
        blur_box_bpp1_avx2(img, radius, rows, columns);
    else
        blur_box_bpp1_sse2(img, radius, rows, columns);
}

// The four-byte drivers have a distinct name per image kind, so chosen can take them as plain
// function pointers.
template <typename Impl>
void blur_box_bpp4(image_unified<Impl>& img, int radius, bool rows, bool columns)
{
    XO_ASSERT(img.bytes_per_pixel()==4);
    if (radius <= 0)
        return;
    // Each branch is compiled only for its own kind; the static_assert in the final branch turns
    // any other Impl into a compile error rather than a silent FreeImage call.
    if constexpr (std::is_same_v<Impl, simple_4>) {
        chosen(blur_box_bpp4_avx2_simple4, blur_box_bpp4_sse2_simple4)(img, radius, rows, columns);
    } else if constexpr (std::is_same_v<Impl, image_crossbreed>) {
        chosen(blur_box_bpp4_avx2_crossbreed, blur_box_bpp4_sse2_crossbreed)(img, radius, rows, columns);
    } else {
        static_assert(std::is_same_v<Impl, image_freeimage>, "four-byte box blur: simple4, crossbreed, FreeImage");
        chosen(blur_box_bpp4_avx2_freeimage, blur_box_bpp4_sse2_freeimage)(img, radius, rows, columns);
    }
}

// Same pattern as blur_box_bpp1 and blur_box_bpp4: assertion, early return on radius ≤ 0, then one
// driver pair per image kind.
template <typename Impl>
void blur_transparent_adjacent_bpp1(image_unified<Impl>& img, int radius)
{
    XO_ASSERT(img.bytes_per_pixel()==1);
    if (radius <= 0)
        return;
    if constexpr (std::is_same_v<Impl, simple_1>) {
        chosen(blur_transparent_adjacent_bpp1_avx2_simple1, blur_transparent_adjacent_bpp1_sse2_simple1)(img, radius);
    } else {
        static_assert(std::is_same_v<Impl, image_freeimage>, "one-byte blur: simple1 and FreeImage");
        chosen(blur_transparent_adjacent_bpp1_avx2_freeimage, blur_transparent_adjacent_bpp1_sse2_freeimage)(img,
                                                                                                             radius);
    }
}

template <typename Impl>
void blur_transparent_adjacent_bpp4(image_unified<Impl>& img, int radius)
{
    XO_ASSERT(img.bytes_per_pixel()==4);
    if (radius <= 0)
        return;
    if constexpr (std::is_same_v<Impl, simple_4>) {
        chosen(blur_transparent_adjacent_bpp4_avx2_simple4, blur_transparent_adjacent_bpp4_sse2_simple4)(img, radius);
    } else if constexpr (std::is_same_v<Impl, image_crossbreed>) {
        chosen(blur_transparent_adjacent_bpp4_avx2_crossbreed, blur_transparent_adjacent_bpp4_sse2_crossbreed)(
            img, radius);
    } else {
        static_assert(std::is_same_v<Impl, image_freeimage>, "four-byte blur: simple4, crossbreed, FreeImage");
        chosen(blur_transparent_adjacent_bpp4_avx2_freeimage, blur_transparent_adjacent_bpp4_sse2_freeimage)(img,
                                                                                                             radius);
    }
}

// Only one-byte kinds reach here; the members below refuse the others before calling it.
template <typename Impl>
void shrink_from_transparent_bpp1(image_unified<Impl>& img, int radius)
{
    XO_ASSERT(img.bytes_per_pixel()==1);
    if (radius <= 0)
        return;
    if constexpr (std::is_same_v<Impl, simple_1>) {
        chosen(shrink_from_transparent_bpp1_avx2_simple1, shrink_from_transparent_bpp1_sse2_simple1)(img, radius);
    } else {
        static_assert(std::is_same_v<Impl, image_freeimage>, "shrink: simple1 and FreeImage");
        chosen(shrink_from_transparent_bpp1_avx2_freeimage, shrink_from_transparent_bpp1_sse2_freeimage)(img, radius);
    }
}

// Explicit instantiations: these image kinds are the only ones for which the dispatchers get
// compiled code that other files can link against.
template void blur_box_bpp1(image_unified<simple_1>&, int, bool, bool);
template void blur_box_bpp1(image_unified<image_freeimage>&, int, bool, bool);
template void blur_box_bpp4(image_unified<simple_4>&, int, bool, bool);
template void blur_box_bpp4(image_unified<image_crossbreed>&, int, bool, bool);
template void blur_box_bpp4(image_unified<image_freeimage>&, int, bool, bool);
template void blur_transparent_adjacent_bpp1(image_unified<simple_1>&, int);
template void blur_transparent_adjacent_bpp1(image_unified<image_freeimage>&, int);
template void blur_transparent_adjacent_bpp4(image_unified<simple_4>&, int);
template void blur_transparent_adjacent_bpp4(image_unified<image_crossbreed>&, int);
template void blur_transparent_adjacent_bpp4(image_unified<image_freeimage>&, int);
template void shrink_from_transparent_bpp1(image_unified<simple_1>&, int);
template void shrink_from_transparent_bpp1(image_unified<image_freeimage>&, int);

// --- Members ----------------------------------------------------------------------

template <typename Impl>
void image_unified<Impl>::blur_box(int radius, bool rows, bool columns)
{
    // The radius test comes before any pixel-size test. For example, a FreeImage image of 3 bytes
    // per pixel with radius 0 returns quietly, but with radius 2 it throws below.
    if (radius <= 0)
        return;
    if constexpr (std::is_same_v<Impl, simple_1>) {
        blur_box_bpp1(*this, radius, rows, columns);
    } else if constexpr (std::is_same_v<Impl, image_freeimage>) {
        // FreeImage is the only kind whose pixel size is known only at run time, so it alone is
        // split here; simple_1 is always one byte, and simple_4 and crossbreed go to the four-byte
        // path.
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

template <typename Impl>
void image_unified<Impl>::blur_transparent_adjacent(int radius)
{
    // As in blur_box, radius ≤ 0 returns before the kind or pixel size is looked at.
    if (radius <= 0)
        return;
    if constexpr (std::is_same_v<Impl, simple_1>) {
        blur_transparent_adjacent_bpp1(*this, radius);
    } else if constexpr (std::is_same_v<Impl, image_freeimage>) {
        const int bytes = bytes_per_pixel();
        if (bytes == 4)
            blur_transparent_adjacent_bpp4(*this, radius);
        else if (bytes == 1)
            blur_transparent_adjacent_bpp1(*this, radius);
        else
            throw xo::exception("ERROR: blur_transparent_adjacent currently only available for a bpp of 4.");
    } else {
        blur_transparent_adjacent_bpp4(*this, radius);
    }
}

template <typename Impl>
void image_unified<Impl>::shrink_from_transparent(int radius)
{
    // Returns before refusing, so shrink_from_transparent(0) on a simple_4 or crossbreed image
    // does nothing instead of throwing.
    if (radius <= 0)
        return;
    if constexpr (std::is_same_v<Impl, simple_1>) {
        shrink_from_transparent_bpp1(*this, radius);
    } else if constexpr (std::is_same_v<Impl, image_freeimage>) {
        if (bytes_per_pixel() != 1)
            throw xo::exception(shrink_refused);
        shrink_from_transparent_bpp1(*this, radius);
    } else {
        throw xo::exception(shrink_refused);
    }
}

// The assertion fails for every kind but the four-byte ones, before anything
// else. A strength that is not finite goes on to the driver, which refuses it.
template <typename Impl>
void image_unified<Impl>::shadow_artificial(float strength, float shadow_blur, float mask_blur, float offset,
                                            float mask_rows_blur)
{
    XO_ASSERT(bytes_per_pixel()==4);
    // A NaN strength fails "<= 0" by itself. The isfinite test matters for −∞, which would
    // otherwise return here as ≤ 0 instead of reaching the driver.
    if (std::isfinite(strength) && strength <= 0.0f)
        return;
    // Default-initialised so that both branches below can assign it.
    image_access_argb32 view{};
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        view = to_image_access_argb32();
    } else {
        // Strips write through pointers taken without detaching: a QImage
        // sharing its pixels gets its own copy here, so the other image
        // keeps its pixels.
        filter_detail::prepare_target(*this);
        // Must follow prepare_target: a pointer taken before that call could address pixels that
        // are still shared with another image.
        view = {reinterpret_cast<pixel_argb*>(data_row(0)), width(), height(), 0};
    }
    // The shadow driver works on the argb32 view alone, so one pair of drivers serves every image
    // kind.
    chosen(shadow_artificial_avx2, shadow_artificial_sse2)(view, strength, shadow_blur, mask_blur, offset,
                                                           mask_rows_blur);
}

// All four kinds get every member. simple_4 and crossbreed instances of shrink_from_transparent
// can only return or throw, and the simple_1 instance of shadow_artificial always fails its
// four-byte assertion.
template void image_unified<simple_1>::blur_box(int, bool, bool);
template void image_unified<simple_4>::blur_box(int, bool, bool);
template void image_unified<image_crossbreed>::blur_box(int, bool, bool);
template void image_unified<image_freeimage>::blur_box(int, bool, bool);
template void image_unified<simple_1>::blur_transparent_adjacent(int);
template void image_unified<simple_4>::blur_transparent_adjacent(int);
template void image_unified<image_crossbreed>::blur_transparent_adjacent(int);
template void image_unified<image_freeimage>::blur_transparent_adjacent(int);
template void image_unified<simple_1>::shrink_from_transparent(int);
template void image_unified<simple_4>::shrink_from_transparent(int);
template void image_unified<image_crossbreed>::shrink_from_transparent(int);
template void image_unified<image_freeimage>::shrink_from_transparent(int);
template void image_unified<simple_1>::shadow_artificial(float, float, float, float, float);
template void image_unified<simple_4>::shadow_artificial(float, float, float, float, float);
template void image_unified<image_crossbreed>::shadow_artificial(float, float, float, float, float);
template void image_unified<image_freeimage>::shadow_artificial(float, float, float, float, float);

} // namespace xo
