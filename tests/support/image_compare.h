#pragma once

// Compares two images channel by channel and says where they differ: the
// largest difference, its position, and how many values exceed a tolerance.
//
//   EXPECT_TRUE(xo_test::images_match(xo_test::view_of(a), xo_test::view_of(b)));
//   EXPECT_TRUE(xo_test::images_match(view_of(decoded), view_of(expected), 3));
//
// view_of() takes any xo::image_unified<Impl> (or anything with width(),
// height(), bytes_per_pixel(), data_row() and bytes_per_line()).

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace xo_test {

// Pixels owned elsewhere: `channels` values per pixel, each `channel_bytes`
// (1, or 2 for 16-bit words) wide, rows `stride` bytes apart.
struct image_view {
    const unsigned char* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    int channels = 0;
    int channel_bytes = 1;

    int value(int x, int y, int channel) const;
};

struct image_difference {
    bool same_shape = true;   // size, channels and channel width agree
    int largest = 0;          // largest absolute difference of one value
    int x = -1, y = -1;       // where it is (the first such place in row order)
    int channel = -1;
    int value_a = 0, value_b = 0;
    std::int64_t over_tolerance = 0; // values differing by more than the tolerance
    std::int64_t compared = 0;       // values compared

    std::string describe() const;
};

image_difference compare_images(const image_view& a, const image_view& b, int tolerance = 0);

// Passes when the shapes agree and no value differs by more than `tolerance`;
// the failure message is the comparison's description.
testing::AssertionResult images_match(const image_view& a, const image_view& b, int tolerance = 0);

// Images with 6 or 8 bytes per pixel are taken as 16-bit channels.
template <typename Image>
image_view view_of(const Image& image)
{
    image_view view;
    view.width = image.width();
    view.height = image.height();
    const int bytes = image.bytes_per_pixel();
    view.channel_bytes = (bytes == 6 || bytes == 8) ? 2 : 1;
    view.channels = bytes / view.channel_bytes;
    view.data = view.width > 0 && view.height > 0 ? image.data_row(0) : nullptr;
    view.stride = image.bytes_per_line();
    return view;
}

} // namespace xo_test
