// Stack blur: a separable blur whose weights form a tent, radius + 1 at the
// centre falling to 1 at the radius, run along the rows and then along the
// columns. Running sums keep the work per pixel independent of the radius.
// Both passes work in place: a ring (the stack) keeps the original values of
// the window's pixels that have already been overwritten.

#include "xo/image_simple.h"

#include "xo/console_text.h"
#include "xo/image_pixel_rows.h"
#include "xo/timer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <vector>

namespace xo {

namespace {

using byte = unsigned char;

// One pass along `count` pixels of 4 bytes, `step` bytes apart. Pixel k
// becomes floor(sum over i of (radius + 1 - |i|) * p(clamp(k + i)) / divisor)
// per byte, divisor = (radius + 1)^2. `stack` holds 2 * radius + 1 pixels.
// Sum is wide enough for 255 * divisor.
template <typename Sum>
void blur_line(byte* first, std::ptrdiff_t step, int count, int radius, byte* stack, Sum divisor)
{
    const int size = 2 * radius + 1;
    const int last = count - 1;
    Sum sum[4] = {};
    Sum sum_in[4] = {};  // the entries whose weights grow next
    Sum sum_out[4] = {}; // the entries, centre included, whose weights shrink next
    for (int i = -radius; i <= radius; ++i) {
        const byte* pixel = first + step * std::clamp(i, 0, last);
        byte* entry = stack + 4 * (i + radius);
        const Sum weight = static_cast<Sum>(radius + 1 - (i < 0 ? -i : i));
        Sum* side = i > 0 ? sum_in : sum_out;
        for (int c = 0; c < 4; ++c) {
            entry[c] = pixel[c];
            sum[c] += pixel[c] * weight;
            side[c] += pixel[c];
        }
    }
    int centre = radius;
    for (int k = 0; k < count; ++k) {
        byte* out = first + step * k;
        int oldest = centre + radius + 1;
        if (oldest >= size)
            oldest -= size;
        byte* entry = stack + 4 * oldest;
        // Never a pixel already written, except at the last pixel, whose
        // incoming value is not used.
        const byte* incoming = first + step * (last - k > radius ? k + radius + 1 : last);
        for (int c = 0; c < 4; ++c) {
            out[c] = static_cast<byte>(sum[c] / divisor);
            sum[c] -= sum_out[c];
            sum_out[c] -= entry[c];
            entry[c] = incoming[c];
            sum_in[c] += entry[c];
            sum[c] += sum_in[c];
        }
        if (++centre == size)
            centre = 0;
        const byte* next = stack + 4 * centre;
        for (int c = 0; c < 4; ++c) {
            sum_out[c] += next[c];
            sum_in[c] -= next[c];
        }
    }
}

template <typename Sum>
void stack_blur(const image_detail::pixel_rows& rows, int radius)
{
    const Sum divisor = static_cast<Sum>(radius + 1) * static_cast<Sum>(radius + 1);
    std::vector<byte> stack(4 * (2 * static_cast<std::size_t>(radius) + 1));
    for (int y = 0; y < rows.height; ++y)
        blur_line<Sum>(rows.row(y), 4, rows.width, radius, stack.data(), divisor);
    for (int x = 0; x < rows.width; ++x)
        blur_line<Sum>(rows.at(x, 0), rows.stride, rows.height, radius, stack.data(), divisor);
}

// 32-bit sums while 255 * (radius + 1)^2 fits them (radius up to 4103), 64-bit
// sums beyond; the results are the same exact quotients either way.
bool fits_32_bit_sums(int radius)
{
    const std::uint64_t divisor = static_cast<std::uint64_t>(radius + 1) * static_cast<std::uint64_t>(radius + 1);
    return 255 * divisor <= UINT32_MAX;
}

} // namespace

template <typename Impl>
void image_unified<Impl>::blur(int radius)
{
    xo::timer timer("blur", true, 0);
    if (radius <= 0)
        return;
    // The ring and the priming of every row and column grow with the radius.
    if (radius > max_blur_radius) {
        xo::console_text(std::cout) << "blur: the radius " << radius << " is larger than " << max_blur_radius
                                    << "; the image is left unchanged.\n";
        return;
    }
    const std::optional<image_detail::pixel_rows> rows = image_detail::writable_rows(*this, "blur", true);
    if (!rows)
        return;
    if (fits_32_bit_sums(radius))
        stack_blur<std::uint32_t>(*rows, radius);
    else
        stack_blur<std::uint64_t>(*rows, radius);
}

template void image_unified<image_simple<1, unsigned char>>::blur(int);
template void image_unified<image_simple<3, unsigned char>>::blur(int);
template void image_unified<image_simple<4, unsigned char>>::blur(int);
template void image_unified<image_freeimage>::blur(int);
template void image_unified<image_crossbreed>::blur(int);

} // namespace xo
