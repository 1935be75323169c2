#pragma once

// Shared pieces of the image-operation tests: the kinds of image they run on
// (a representation and, for FreeImage, a pixel size), plain pixel buffers,
// position-encoding fixtures and runs at several worker counts.

#include "image_fixtures.h"
#include "support/image_compare.h"

#include "xo/global_storage.h"
#include "xo/image_freeimage_library.h"
#include "xo/image_simple.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace operation_fixtures {

using simple_1 = xo::image_simple<1, unsigned char>;
using simple_3 = xo::image_simple<3, unsigned char>;
using simple_4 = xo::image_simple<4, unsigned char>;

// A representation with the pixel size it is made with. FreeImage images
// come in several sizes; the others have one.
template <typename Impl, int Bytes>
struct kind {
    using impl = Impl;
    using image = xo::image_unified<Impl>;
    static constexpr int bytes = Bytes;

    // Undefined (simple), zero (FreeImage) or any (crossbreed) pixels.
    // FreeImage sizes: 1, 3 and 4 bytes are standard bitmaps (8-bit with a
    // grey palette); 2 is 16-bit grey, 6 and 8 16-bit RGB(A), 12 and 16
    // float RGB(A), as loading and conversions produce them.
    static image make(int width, int height)
    {
        if constexpr (std::is_same_v<Impl, xo::image_freeimage>) {
            if constexpr (Bytes == 1)
                return image(std::in_place, width, height, xo::pixel_w{0});
            else if constexpr (Bytes == 4)
                return image(width, height, false);
            else
                return image(allocated(width, height));
        } else {
            return image(width, height, false);
        }
    }

private:
    static xo::image_freeimage allocated(int width, int height)
    {
        xo::image_freeimage bitmap;
        switch (Bytes) {
        case 2: bitmap.bitmap = FreeImage_AllocateT(FIT_UINT16, width, height, 16); break;
        case 3: bitmap.bitmap = FreeImage_Allocate(width, height, 24); break;
        case 6: bitmap.bitmap = FreeImage_AllocateT(FIT_RGB16, width, height, 48); break;
        case 8: bitmap.bitmap = FreeImage_AllocateT(FIT_RGBA16, width, height, 64); break;
        case 12: bitmap.bitmap = FreeImage_AllocateT(FIT_RGBF, width, height, 96); break;
        case 16: bitmap.bitmap = FreeImage_AllocateT(FIT_RGBAF, width, height, 128); break;
        default: break;
        }
        return bitmap;
    }
};

using simple_1_kind = kind<simple_1, 1>;
using simple_3_kind = kind<simple_3, 3>;
using simple_4_kind = kind<simple_4, 4>;
using freeimage_1_kind = kind<xo::image_freeimage, 1>;
using freeimage_3_kind = kind<xo::image_freeimage, 3>;
using freeimage_4_kind = kind<xo::image_freeimage, 4>;
using freeimage_8_kind = kind<xo::image_freeimage, 8>;
using freeimage_2_kind = kind<xo::image_freeimage, 2>;
using freeimage_6_kind = kind<xo::image_freeimage, 6>;
using freeimage_12_kind = kind<xo::image_freeimage, 12>;
using freeimage_16_kind = kind<xo::image_freeimage, 16>;
using crossbreed_kind = kind<xo::image_crossbreed, 4>;

struct kind_names {
    template <typename Kind>
    static std::string GetName(int)
    {
        using impl = typename Kind::impl;
        const std::string bytes = std::to_string(Kind::bytes);
        if constexpr (std::is_same_v<impl, xo::image_freeimage>)
            return "FreeImage" + bytes;
        else
            return image_fixtures::representation_names::GetName<impl>(0);
    }
};

// Pixels in rows without gaps, `bytes` per pixel: the reference algorithms
// work on these, and view_of() reads them like an image.
struct plain_image {
    int w = 0;
    int h = 0;
    int bytes = 0;
    std::vector<unsigned char> pixels;

    plain_image() = default;
    plain_image(int width_, int height_, int bytes_)
        : w(width_), h(height_), bytes(bytes_),
          pixels(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * static_cast<std::size_t>(bytes_))
    {
    }

    int width() const { return w; }
    int height() const { return h; }
    int bytes_per_pixel() const { return bytes; }
    std::ptrdiff_t bytes_per_line() const { return static_cast<std::ptrdiff_t>(w) * bytes; }
    unsigned char* data_row(int y) const
    {
        return const_cast<unsigned char*>(pixels.data()) + static_cast<std::ptrdiff_t>(y) * bytes_per_line();
    }
    unsigned char& at(int x, int y, int c) { return data_row(y)[static_cast<std::ptrdiff_t>(x) * bytes + c]; }
    unsigned char at(int x, int y, int c) const { return data_row(y)[static_cast<std::ptrdiff_t>(x) * bytes + c]; }
};

// The pixel bytes of an image (row padding left out).
template <typename Image>
plain_image plain_copy(const Image& image)
{
    plain_image copy(image.width(), image.height(), image.bytes_per_pixel());
    for (int y = 0; y < copy.h; ++y)
        std::memcpy(copy.data_row(y), image.data_row(y), static_cast<std::size_t>(copy.bytes_per_line()));
    return copy;
}

template <typename Image>
void write_pixels(Image& image, const plain_image& pixels)
{
    for (int y = 0; y < pixels.h; ++y)
        std::memcpy(image.data_row(y), pixels.data_row(y), static_cast<std::size_t>(pixels.bytes_per_line()));
}

// Byte c of pixel (x, y) encodes the position; distinct for the small
// images the tests turn.
inline unsigned char position_byte(int x, int y, int c)
{
    return static_cast<unsigned char>(x + 10 * y + 100 * c);
}

inline plain_image positional_pixels(int width, int height, int bytes)
{
    plain_image pixels(width, height, bytes);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bytes; ++c)
                pixels.at(x, y, c) = position_byte(x, y, c);
    return pixels;
}

inline plain_image random_pixels(int width, int height, int bytes, unsigned seed)
{
    plain_image pixels(width, height, bytes);
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> value(0, 255);
    for (unsigned char& byte : pixels.pixels)
        byte = static_cast<unsigned char>(value(generator));
    return pixels;
}

template <typename Kind>
typename Kind::image make_with(const plain_image& pixels)
{
    typename Kind::image image = Kind::make(pixels.w, pixels.h);
    write_pixels(image, pixels);
    return image;
}

// --- Worker counts ------------------------------------------------------------------

using store = xo::global_storage<std::string, int>;
inline const std::string core_count_key = "custom_core_count";

class worker_count_scope {
public:
    explicit worker_count_scope(int count) { store::set(core_count_key, count); }
    ~worker_count_scope() { store::erase(core_count_key); }
    worker_count_scope(const worker_count_scope&) = delete;
    worker_count_scope& operator=(const worker_count_scope&) = delete;
};

// Results must not depend on how the work is split: `run` is called with 3
// workers and again with 1, the two outcomes must agree, and the first is
// returned. (Three first, so a pool made by this run has three workers.)
template <typename Result>
Result same_with_1_and_3_workers(const std::function<Result()>& run)
{
    Result three;
    {
        worker_count_scope scope(3);
        three = run();
    }
    Result one;
    {
        worker_count_scope scope(1);
        one = run();
    }
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(one), xo_test::view_of(three)))
        << "the result differs between 1 and 3 workers";
    return three;
}

// --- Metadata ----------------------------------------------------------------------

// Gives the image tags, every file-kind flag and, for FreeImage, a colour
// profile: what an operation either keeps or must not pass on. Returns the
// profile's bytes as embedded (nothing for the other representations).
template <typename Image>
std::vector<unsigned char> give_metadata(Image& image)
{
    image.tags[QStringLiteral("Artist")] = QStringLiteral("someone");
    image.is_jpeg = true;
    image.is_tiff = true;
    image.is_raw = true;
    if constexpr (std::is_same_v<Image, xo::image_unified<xo::image_freeimage>>) {
        image.set_icc_profile(image_fixtures::srgb_profile().get());
        return image_fixtures::embedded_bytes(image.impl);
    }
    return {};
}

// A new image: no tags, no flags and, for FreeImage, no colour profile.
template <typename Image>
void expect_no_metadata(const Image& result)
{
    EXPECT_TRUE(result.tags.empty());
    EXPECT_FALSE(result.is_jpeg);
    EXPECT_FALSE(result.is_tiff);
    EXPECT_FALSE(result.is_raw);
    if constexpr (std::is_same_v<Image, xo::image_unified<xo::image_freeimage>>) {
        EXPECT_TRUE(image_fixtures::embedded_bytes(result.impl).empty()) << "no colour profile";
        EXPECT_EQ(result.get_icc_profile_transform(), nullptr);
    }
}

// Everything give_metadata gave is still there (`profile`: what it returned;
// a FreeImage image without a bitmap has none).
template <typename Image>
void expect_metadata_kept(const Image& image, const std::vector<unsigned char>& profile)
{
    EXPECT_EQ(image.tags, (xo::exif_tag_map{{QStringLiteral("Artist"), QStringLiteral("someone")}}));
    EXPECT_TRUE(image.is_jpeg);
    EXPECT_TRUE(image.is_tiff);
    EXPECT_TRUE(image.is_raw);
    if constexpr (std::is_same_v<Image, xo::image_unified<xo::image_freeimage>>) {
        EXPECT_EQ(image_fixtures::embedded_bytes(image.impl), profile) << "the colour profile stays";
        if (!profile.empty()) {
            EXPECT_NE(image.get_icc_profile_transform(), nullptr);
        }
    }
}

} // namespace operation_fixtures
