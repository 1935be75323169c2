#pragma once

#include <cstddef>
#include <cstdint>

namespace xo {

// N interleaved channels in the byte order of the image that holds them (blue,
// green, red(, alpha) for images made from FreeImage bitmaps).
template <int N, typename T = unsigned char>
struct pixel {
    // An array bound is converted to std::size_t; a negative N does not
    // compile, but GCC warns about the conversion of the parameter.
    T v[static_cast<std::size_t>(N)];

    T& operator[](int i) { return v[i]; }
    const T& operator[](int i) const { return v[i]; }
    friend bool operator==(const pixel& a, const pixel& b)
    {
        for (int i = 0; i < N; ++i)
            if (a.v[i] != b.v[i])
                return false;
        return true;
    }
    friend bool operator!=(const pixel& a, const pixel& b) { return !(a == b); }
};

// The one-byte pixel of 8-bit FreeImage images.
struct pixel_w {
    unsigned char v;
    friend bool operator==(pixel_w a, pixel_w b) { return a.v == b.v; }
    friend bool operator!=(pixel_w a, pixel_w b) { return a.v != b.v; }
};

// Blue, green, red, alpha in memory order: read as a little-endian 32-bit value
// it is 0xAARRGGBB, the layout of FreeImage's 32-bit bitmaps and of QImage's
// ARGB32 format.
struct pixel_argb {
    unsigned char b, g, r, a;

    pixel_argb() = default; // uninitialised, like the pixels of a fresh buffer; pixel_argb{} is zero
    constexpr explicit pixel_argb(std::uint32_t argb)
        : b(static_cast<unsigned char>(argb)), g(static_cast<unsigned char>(argb >> 8)),
          r(static_cast<unsigned char>(argb >> 16)), a(static_cast<unsigned char>(argb >> 24))
    {
    }
    static constexpr pixel_argb from_rgba(unsigned char red, unsigned char green, unsigned char blue,
                                          unsigned char alpha = 255)
    {
        return pixel_argb((std::uint32_t(alpha) << 24) | (std::uint32_t(red) << 16) | (std::uint32_t(green) << 8)
                          | blue);
    }
    constexpr std::uint32_t value() const
    {
        return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
    }
    friend constexpr bool operator==(pixel_argb x, pixel_argb y) { return x.value() == y.value(); }
    friend constexpr bool operator!=(pixel_argb x, pixel_argb y) { return x.value() != y.value(); }
};

static_assert(sizeof(pixel_argb) == 4, "pixel_argb must map a 32-bit pixel exactly");
static_assert(sizeof(pixel<3>) == 3 && sizeof(pixel<4>) == 4 && sizeof(pixel_w) == 1,
              "pixel types must map image memory exactly");

// A plain view of pixels owned elsewhere: row y begins (width + gap) * y
// pixels after `data`. Valid while the image it was taken from is alive and
// unchanged.
template <typename Pixel>
struct image_access {
    Pixel* data;
    int width;
    int height;
    int gap;
};

using image_access_argb32 = image_access<pixel_argb>;

} // namespace xo
