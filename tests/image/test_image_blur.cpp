// Stack blur: the examples, a brute-force closed form on random images (both
// sum widths), the images and radii it refuses, and a shared QImage.

#include "operation_fixtures.h"
#include "support/capture.h"

#include "xo/image_simple.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace operation_fixtures;
using testing::HasSubstr;

namespace {

// floor(sum over i of (R - |i|) * p(clamp(k + i)) / R^2), R = radius + 1,
// along the rows and then along the columns, per byte.
plain_image closed_form_blur(const plain_image& source, int radius)
{
    // R = radius + 1 is the weight at i = 0, and the weights R - |i| for i from -radius to radius
    // add up to R^2, so dividing by r * r leaves a uniform image unchanged. For radius 1 the
    // weights are 1, 2, 1, which add up to 4.
    const std::int64_t r = radius + 1;
    // With rows true the lambda blurs along x, otherwise along y. It reads only from in and writes
    // to a copy, so every output of a pass comes from that pass's unblurred input.
    const auto pass = [&](const plain_image& in, bool rows) {
        plain_image out = in;
        for (int y = 0; y < in.h; ++y)
            for (int x = 0; x < in.w; ++x)
                for (int c = 0; c < 4; ++c) {
                    std::int64_t sum = 0;
                    for (int i = -radius; i <= radius; ++i) {
                        // Taps past the edge clamp to the edge pixel, so an image narrower than
                        // the radius repeats its border; at width 1 every tap reads x = 0.
                        const int sx = rows ? std::clamp(x + i, 0, in.w - 1) : x;
                        const int sy = rows ? y : std::clamp(y + i, 0, in.h - 1);
                        // At radius 5000, R^2 * 255 = 25,010,001 * 255, about 6.4e9, which is more
                        // than 32 bits can hold, hence the int64_t sum.
                        sum += (r - (i < 0 ? -i : i)) * in.at(sx, sy, c);
                    }
                    // The sum is never negative, so the division floors. For row 0, 255, 0 at
                    // radius 1, the middle gives 2 * 255 / 4 = 127 and each edge gives 255 / 4 =
                    // 63.
                    out.at(x, y, c) = static_cast<unsigned char>(sum / (r * r));
                }
        return out;
    };
    // Rows go first and each pass floors its result, so the column pass sees the row pass's
    // rounded bytes; the blur must match both the order and the rounding.
    return pass(pass(source, true), false);
}

plain_image row_of(const std::vector<int>& values)
{
    // Builds a one-row, four-byte image with each value copied into all four channels of its
    // pixel.
    plain_image pixels(static_cast<int>(values.size()), 1, 4);
    for (int x = 0; x < pixels.w; ++x)
        for (int c = 0; c < 4; ++c)
            pixels.at(x, 0, c) = static_cast<unsigned char>(values[static_cast<std::size_t>(x)]);
    return pixels;
}

plain_image uniform(int width, int height, std::vector<unsigned char> bytes)
{
    // Every pixel gets the same four bytes, one per channel.
    plain_image pixels(width, height, 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                pixels.at(x, y, c) = bytes[static_cast<std::size_t>(c)];
    return pixels;
}

template <typename Kind>
plain_image blurred(const plain_image& pixels, int radius)
{
    // Builds an image of the given kind, blurs it in place and copies it back to plain form so
    // images of any kind can be compared.
    typename Kind::image image = make_with<Kind>(pixels);
    image.blur(radius);
    return plain_copy(image);
}

template <typename Kind>
class BlurOnFourBytes : public testing::Test {
};

using four_byte_kinds = testing::Types<simple_4_kind, freeimage_4_kind, crossbreed_kind>;
// Each TYPED_TEST of this suite runs once per kind, under the name kind_names gives it.
TYPED_TEST_SUITE(BlurOnFourBytes, four_byte_kinds, kind_names);

struct blur_example {
    std::string name;
    plain_image pixels;
    int radius;
    plain_image expected;
};

TYPED_TEST(BlurOnFourBytes, Examples)
{
    plain_image two = row_of({0, 0});
    // Only channel 0 of the second pixel is set; all its other channels stay 0.
    two.at(1, 0, 0) = 242;
    plain_image two_blurred = row_of({0, 0});
    two_blurred.at(0, 0, 0) = 110; // weights 66 and 55 out of 121
    // Pixel 1 gives itself 11 plus 55 from its clamped right-hand taps, so 66 * 242 / 121 = 132.
    // The column pass over a single row multiplies by 121 / 121 and changes nothing.
    two_blurred.at(1, 0, 0) = 132;
    // The weights add up to exactly R^2, so a uniform image comes out unchanged at every radius,
    // even when nearly all taps are clamped.
    const plain_image flat = uniform(9, 7, {17, 200, 3, 255});
    const std::vector<blur_example> examples = {
        {"tent 1 2 1 over 4, remainders dropped", row_of({0, 255, 0}), 1, row_of({63, 127, 63})},
        {"radius larger than the image", two, 10, two_blurred},
        {"single pixel", row_of({77}), 5, row_of({77})},
        {"uniform, radius 1", flat, 1, flat},
        {"uniform, radius 30", flat, 30, flat},
        {"uniform, radius 5000 (64-bit sums)", flat, 5000, flat},
    };
    for (const blur_example& example : examples) {
        SCOPED_TRACE(example.name);
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(blurred<TypeParam>(example.pixels, example.radius)),
                                          xo_test::view_of(example.expected)));
    }
}

// Sizes cover a single row, a single column and widths below, at and above
// the radius; 5000 takes the 64-bit sums.
TYPED_TEST(BlurOnFourBytes, EqualsTheClosedFormOnRandomImages)
{
    struct size {
        int w, h;
    };
    const size sizes[] = {{1, 1}, {3, 1}, {1, 5}, {7, 9}, {16, 3}, {33, 17}};
    const int radii[] = {1, 2, 5, 40, 5000};
    // The seed goes up once per case, so each size and radius pair gets its own random image, and
    // a rerun gets the same one.
    unsigned seed = 1;
    for (const size& s : sizes)
        for (int radius : radii) {
            SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + ", radius " + std::to_string(radius));
            const plain_image pixels = random_pixels(s.w, s.h, 4, seed++);
            EXPECT_TRUE(xo_test::images_match(xo_test::view_of(blurred<TypeParam>(pixels, radius)),
                                              xo_test::view_of(closed_form_blur(pixels, radius))));
        }
}

TYPED_TEST(BlurOnFourBytes, RadiusZeroOrBelowChangesNothingAndReportsItsTime)
{
    const plain_image pixels = random_pixels(6, 4, 4, 9);
    // Both a zero and a negative radius must still print the timing line and return the pixels
    // unchanged.
    for (int radius : {0, -3}) {
        xo_test::captured_stdout captured_out;
        const plain_image result = blurred<TypeParam>(pixels, radius);
        EXPECT_THAT(captured_out.text(), HasSubstr("<- blur"));
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(pixels)));
    }
}

TYPED_TEST(BlurOnFourBytes, RadiusAboveTheLimitIsRefused)
{
    using image = typename TypeParam::image;
    const plain_image pixels = random_pixels(5, 5, 4, 4);
    xo_test::captured_stdout captured_out;
    // One past the kind's limit: the test expects the refusal message and untouched pixels.
    const plain_image result = blurred<TypeParam>(pixels, image::max_blur_radius + 1);
    EXPECT_THAT(captured_out.text(), HasSubstr("is larger than 65535"));
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(pixels)));
}

// FreeImage and QImage hold no image of one side 0 and make it 0 x 0; the
// simple image keeps the other side.
TYPED_TEST(BlurOnFourBytes, ImageWithoutRowsOrColumnsIsLeftAlone)
{
    for (const auto& [w, h] : {std::pair{0, 4}, std::pair{4, 0}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        // make may turn a zero side into 0 x 0, so the test records the size it actually got and
        // compares the size after the blur against that.
        typename TypeParam::image image = TypeParam::make(w, h);
        const int width = image.width();
        const int height = image.height();
        // ASSERT stops the test here if the kind made an image that has pixels.
        ASSERT_EQ(width * height, 0);
        // The bytes returned here are what expect_metadata_kept checks after the blur.
        const std::vector<unsigned char> profile = give_metadata(image);
        xo_test::captured_stdout captured_out;
        image.blur(3);
        EXPECT_THAT(captured_out.text(), HasSubstr("<- blur"));
        EXPECT_EQ(image.width(), width);
        EXPECT_EQ(image.height(), height);
        expect_metadata_kept(image, profile);
    }
}

// Only the pixels change: size, tags, flags and the colour profile stay.
TYPED_TEST(BlurOnFourBytes, KeepsTagsFlagsAndProfile)
{
    const plain_image pixels = random_pixels(7, 5, 4, 31);
    typename TypeParam::image image = make_with<TypeParam>(pixels);
    const std::vector<unsigned char> profile = give_metadata(image);
    // Captures the blur's printing so it stays out of the test output; the text is not checked.
    xo_test::captured_stdout captured_out;
    image.blur(2);
    EXPECT_TRUE(
        xo_test::images_match(xo_test::view_of(plain_copy(image)), xo_test::view_of(closed_form_blur(pixels, 2))));
    expect_metadata_kept(image, profile);
}

// Pixel sizes other than 4 bytes of 8-bit channels.
template <typename Kind>
class BlurRefuses : public testing::Test {
};

using refused_kinds = testing::Types<simple_1_kind, simple_3_kind, freeimage_1_kind, freeimage_3_kind,
                                     freeimage_8_kind, freeimage_16_kind>;
TYPED_TEST_SUITE(BlurRefuses, refused_kinds, kind_names);

TYPED_TEST(BlurRefuses, OtherPixelSizesUnchangedWithAMessage)
{
    // TypeParam::bytes sets the pixel size that the kind refuses to blur.
    const plain_image pixels = random_pixels(7, 5, TypeParam::bytes, 21);
    xo_test::captured_stdout captured_out;
    const plain_image result = blurred<TypeParam>(pixels, 2);
    EXPECT_THAT(captured_out.text(), HasSubstr("blur does not support this image"));
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(pixels)));
}

TEST(BlurCrossbreed, AQImageSharingThePixelsKeepsThem)
{
    const plain_image pixels = random_pixels(8, 6, 4, 5);
    xo::image_unified<xo::image_crossbreed> image = make_with<crossbreed_kind>(pixels);
    const QImage shared = image.impl; // shares the pixel data until one side writes
    // The blur must detach the shared pixel data before writing to it, so shared still holds the
    // original bytes.
    image.blur(2);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(plain_copy(image)),
                                      xo_test::view_of(closed_form_blur(pixels, 2))));
    plain_image kept(8, 6, 4);
    for (int y = 0; y < 6; ++y)
        std::memcpy(kept.data_row(y), shared.constScanLine(y), 32);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(kept), xo_test::view_of(pixels)));
}

} // namespace
