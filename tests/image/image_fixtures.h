#pragma once

// Fixtures for image tests, all made in memory: Little CMS profiles and
// FreeImage bitmaps whose pixels encode their position.

#include "xo/image_freeimage_library.h"
#include "xo/image_simple.h"
#include "xo/image_freeimage.h"

#include <QString>

#include <lcms2.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace image_fixtures {

struct profile_closer {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
// Owns a Little CMS profile.
using profile_ptr = std::unique_ptr<void, profile_closer>;

inline profile_ptr srgb_profile()
{
    return profile_ptr(cmsCreate_sRGBProfile());
}

// An Adobe-RGB-like profile made from the published primaries (D65 white,
// gamma 563/256); Little CMS gives it a D50 header.
inline profile_ptr wide_gamut_profile()
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile_ptr(profile);
}

inline std::vector<unsigned char> serialise(void* profile)
{
    return xo::save_profile_to_memory(profile);
}

// A profile's description text ("sRGB built-in").
inline QString description(void* profile)
{
    return xo::get_profile_description(profile);
}

// The ICC block embedded in the image's bitmap, as bytes.
inline std::vector<unsigned char> embedded_bytes(const xo::image_freeimage& image)
{
    const FIICCPROFILE* block = image.get_icc_profile();
    if (!block || !block->data)
        return {};
    const auto* first = static_cast<const unsigned char*>(block->data);
    return {first, first + block->size};
}

// The description of the profile embedded in the bitmap (not of the image's
// profile handle, which may differ).
inline QString embedded_description(const xo::image_freeimage& image)
{
    const std::vector<unsigned char> bytes = embedded_bytes(image);
    profile_ptr profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    return description(profile.get());
}

// The serialised profile with its header illuminant (bytes 68 to 79)
// replaced, as version 2 profiles written for D65 have it.
inline std::vector<unsigned char> with_header_illuminant(std::vector<unsigned char> bytes, double x, double y,
                                                         double z)
{
    const double xyz[3] = {x, y, z};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto fixed = static_cast<std::uint32_t>(xo::cmsDoubleTo15Fixed16(xyz[i]));
        for (unsigned b = 0; b < 4; ++b)
            bytes[68 + 4 * i + b] = static_cast<unsigned char>(fixed >> (24 - 8 * b));
    }
    return bytes;
}

inline std::vector<unsigned char> d65_header_profile_bytes()
{
    return with_header_illuminant(serialise(wide_gamut_profile().get()), 0.9505, 1.0, 1.0891);
}

// Blue x, green y, red x + 10 y (low byte), alpha 255 - x: any wrong mapping
// shows.
inline xo::pixel_argb position_pixel(int x, int y)
{
    return xo::pixel_argb::from_rgba(static_cast<unsigned char>(x + 10 * y), static_cast<unsigned char>(y),
                                     static_cast<unsigned char>(x), static_cast<unsigned char>(255 - x));
}

inline xo::image_freeimage positional_image(int width, int height)
{
    xo::image_freeimage image(width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            reinterpret_cast<xo::pixel_argb*>(image.data_row(y))[x] = position_pixel(x, y);
    return image;
}

// Records out-of-memory messages instead of showing a box.
class out_of_memory_recorder {
public:
    out_of_memory_recorder()
        : previous(xo::image_crossbreed::set_out_of_memory_handler(
            [this](int width, int height) { sizes.push_back({width, height}); }))
    {
    }
    ~out_of_memory_recorder() { xo::image_crossbreed::set_out_of_memory_handler(previous); }
    out_of_memory_recorder(const out_of_memory_recorder&) = delete;
    out_of_memory_recorder& operator=(const out_of_memory_recorder&) = delete;

    std::vector<std::pair<int, int>> sizes;

private:
    xo::image_crossbreed::out_of_memory_handler previous;
};

// Byte c of pixel (x, y) encodes the position.
inline unsigned char position_byte(int x, int y, int c)
{
    return static_cast<unsigned char>(x + 10 * y + 100 * c);
}

// Every byte of any representation set to position_byte.
template <typename Impl>
void fill_positions(xo::image_unified<Impl>& image)
{
    const int bytes = image.bytes_per_pixel();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            for (int c = 0; c < bytes; ++c)
                image.data_row(y)[x * bytes + c] = position_byte(x, y, c);
}

// The text an action throws: the toolkit assertion's string or an exception's
// what().
inline std::string thrown_text(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::string& text) {
        return text;
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// Readable names for typed tests over the representations.
struct representation_names {
    template <typename Impl>
    static std::string GetName(int)
    {
        if constexpr (std::is_same_v<Impl, xo::image_simple<1, unsigned char>>)
            return "Simple1";
        else if constexpr (std::is_same_v<Impl, xo::image_simple<3, unsigned char>>)
            return "Simple3";
        else if constexpr (std::is_same_v<Impl, xo::image_simple<4, unsigned char>>)
            return "Simple4";
        else if constexpr (std::is_same_v<Impl, xo::image_freeimage>)
            return "FreeImage";
        else
            return "Crossbreed";
    }
};

} // namespace image_fixtures
