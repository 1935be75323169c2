// Rotation by any angle about the image's centre on a canvas of the same size.
// This file checks the arguments, makes the result, chooses the kernel once
// per call (AVX2 or 128-bit, by pixel size) and runs it over bands of result
// rows; the kernels live in image_simple_rotate_avx2.cpp and
// image_simple_rotate_128.cpp.

#include "xo/image_simple.h"

#include "xo/console_text.h"
#include "xo/exception.h"
#include "xo/image_simple_rotate_kernels.h"
#include "xo/simd_availability.h"
#include "xo/timer.h"

#include <QRect>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <type_traits>

namespace xo {

namespace {

using simple_1 = image_simple<1, unsigned char>;
using simple_3 = image_simple<3, unsigned char>;
using simple_4 = image_simple<4, unsigned char>;

template <typename Impl>
constexpr const char* timer_name()
{
    if constexpr (std::is_same_v<Impl, image_freeimage>)
        return "xo::image_unified<Impl> xo::image_unified<xo::image_freeimage>::rotated(float, bool) const [Impl = "
               "xo::image_freeimage]";
    else if constexpr (std::is_same_v<Impl, simple_1>)
        return "xo::image_unified<Impl> xo::image_unified<xo::image_simple<1>>::rotated(float, bool) const [Impl = "
               "xo::image_simple<1>]";
    else if constexpr (std::is_same_v<Impl, simple_3>)
        return "xo::image_unified<Impl> xo::image_unified<xo::image_simple<3>>::rotated(float, bool) const [Impl = "
               "xo::image_simple<3>]";
    else if constexpr (std::is_same_v<Impl, simple_4>)
        return "xo::image_unified<Impl> xo::image_unified<xo::image_simple<4>>::rotated(float, bool) const [Impl = "
               "xo::image_simple<4>]";
    else
        return "xo::image_unified<Impl> xo::image_unified<xo::image_crossbreed>::rotated(float, bool) const [Impl = "
               "xo::image_crossbreed]";
}

// Degrees to radians: the quotient in single precision, the product in
// double, the result narrowed to float.
float radians_of(float degrees)
{
    return static_cast<float>(static_cast<double>(degrees / 180.0f) * 3.141592653589793);
}

template <typename Impl>
rotation::source_pixels source_of(const image_unified<Impl>& image)
{
    return {image.data_row(0), image.bytes_per_line(), image.width(), image.height()};
}

template <typename Impl>
rotation::target_rows rows_of(const image_unified<Impl>& image, const QRect& strip)
{
    return {image.data_row(0), image.bytes_per_line(), strip.left(), strip.right(), strip.top(), strip.bottom()};
}

// The AVX2 kernels gather with 32-bit indices y * stride + x (in pixels for
// 4-byte images, in bytes for 1-byte images); larger images take the 128-bit
// kernels.
bool fits_gather_indices(const rotation::source_pixels& source, int bytes)
{
    const std::int64_t per_row = source.stride / (bytes == 4 ? 4 : 1);
    const std::int64_t last = (std::int64_t(source.height) - 1) * per_row + source.width - 1;
    return last <= std::numeric_limits<int>::max();
}

rotation::strip_kernel kernel_for(int bytes, bool avx2)
{
    switch (bytes) {
    case 1: return avx2 ? rotation::rotate_strip_avx2_1 : rotation::rotate_strip_128_1;
    case 3: return avx2 ? rotation::rotate_strip_pixels_3 : rotation::rotate_strip_128_3;
    default: return avx2 ? rotation::rotate_strip_avx2_4 : rotation::rotate_strip_128_4;
    }
}

} // namespace

template <typename Impl>
image_unified<Impl> image_unified<Impl>::rotated(float degrees, bool smooth) const
{
    const int w = width();
    const int h = height();
    const int bytes = bytes_per_pixel();
    xo::timer timer(timer_name<Impl>(), true,
                    static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * static_cast<std::uint64_t>(bytes));
    if (degrees == 0.0f)
        return *this;
    if (!std::isfinite(degrees)) {
        xo::console_text(std::cerr) << "rotated: the angle " << degrees
                                    << " is not a finite number; the image is returned unchanged.\n";
        return *this;
    }
    if (w <= 0 || h <= 0)
        return image_unified(w, h, false);
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        // The kernels read every source pixel as 4 bytes: other depths are
        // refused here, before any worker gathers from them.
        const int bpp_ = bytes;
        XO_ASSERT(bpp_==4);
    }
    image_unified result(w, h, false);
    if (!result)
        return result; // the allocation failed (the crossbreed image has said so)
    const float theta = radians_of(degrees);
    const rotation::source_pixels source = source_of(*this);
    const bool avx2 = simd_availability::instance().avx2 && fits_gather_indices(source, bytes);
    const rotation::strip_kernel kernel = kernel_for(bytes, avx2);
    image_threaded_process<Impl, 0>(
        result, QRect(0, 0, w, h),
        [source, theta, smooth, kernel](image_unified& image, QRect strip) {
            const rotation::turn geometry{std::sin(theta), std::cos(theta), static_cast<float>(image.width()) * 0.5f,
                                          static_cast<float>(image.height()) * 0.5f};
            kernel(source, rows_of(image, strip), geometry, smooth);
        },
        false);
    return result;
}

template image_unified<simple_1> image_unified<simple_1>::rotated(float, bool) const;
template image_unified<simple_3> image_unified<simple_3>::rotated(float, bool) const;
template image_unified<simple_4> image_unified<simple_4>::rotated(float, bool) const;
template image_unified<image_freeimage> image_unified<image_freeimage>::rotated(float, bool) const;
template image_unified<image_crossbreed> image_unified<image_crossbreed>::rotated(float, bool) const;

} // namespace xo
