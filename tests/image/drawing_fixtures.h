#pragma once

// Shared pieces of the drawing tests: colours of each representation's pixel
// type, plain canvases and the set of pixels an operation changed.

#include "operation_fixtures.h"

#include "xo/image_simple.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace drawing_fixtures {

using operation_fixtures::plain_image;
using position = std::pair<int, int>; // x, y
using positions = std::set<position>;

// The colour of Impl's pixel type with the bytes in memory order (missing
// bytes of smaller pixels dropped).
template <typename Impl>
xo::image_detail::pixel_of<Impl> colour_of(std::vector<unsigned char> bytes)
{
    xo::image_detail::pixel_of<Impl> colour;
    bytes.resize(4);
    if constexpr (std::is_same_v<xo::image_detail::pixel_of<Impl>, xo::pixel_argb>)
        colour = xo::pixel_argb::from_rgba(bytes[2], bytes[1], bytes[0], bytes[3]);
    else
        for (int c = 0; c < static_cast<int>(sizeof colour); ++c)
            colour[c] = bytes[static_cast<std::size_t>(c)];
    return colour;
}

inline plain_image canvas(int width, int height, int bytes, std::vector<unsigned char> value)
{
    plain_image pixels(width, height, bytes);
    value.resize(4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bytes; ++c)
                pixels.at(x, y, c) = value[static_cast<std::size_t>(c)];
    return pixels;
}

// The pixels in which any byte differs.
inline positions changed(const plain_image& before, const plain_image& after)
{
    positions result;
    for (int y = 0; y < before.h; ++y)
        for (int x = 0; x < before.w; ++x)
            for (int c = 0; c < before.bytes; ++c)
                if (before.at(x, y, c) != after.at(x, y, c)) {
                    result.insert({x, y});
                    break;
                }
    return result;
}

// Every representation, FreeImage with its 32-bit bitmaps.
using all_representations = testing::Types<operation_fixtures::simple_1_kind, operation_fixtures::simple_3_kind,
                                           operation_fixtures::simple_4_kind, operation_fixtures::freeimage_4_kind,
                                           operation_fixtures::crossbreed_kind>;

// Names parameterised tests after their case's `name`.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// The plain copy of an image after `draw` ran on it.
template <typename Kind, typename Draw>
plain_image drawn(const plain_image& pixels, Draw draw)
{
    typename Kind::image image = operation_fixtures::make_with<Kind>(pixels);
    draw(image);
    return operation_fixtures::plain_copy(image);
}

} // namespace drawing_fixtures
