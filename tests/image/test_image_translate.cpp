// Fill and translation for every representation: the shift rule on
// position-encoded pixels (a positive dx moves the content left, a positive
// dy down), shifts far outside the image, what the result carries, and the
// FreeImage depths the operations do not write directly.

#include "operation_fixtures.h"
#include "support/capture.h"

#include "xo/image_simple.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

using namespace operation_fixtures;
using testing::HasSubstr;

namespace {

const unsigned char fill_bytes[4] = {201, 202, 203, 204};

// fill_bytes as the representation's pixel type.
template <typename Impl>
xo::image_detail::pixel_of<Impl> fill_value()
{
    xo::image_detail::pixel_of<Impl> value;
    std::memcpy(&value, fill_bytes, sizeof(value));
    return value;
}

// Target (x, y) shows source (x + dx, y - dy) where that exists.
plain_image shifted(const plain_image& source, int dx, int dy)
{
    plain_image target(source.w, source.h, source.bytes);
    for (int y = 0; y < source.h; ++y)
        for (int x = 0; x < source.w; ++x) {
            const std::int64_t sx = std::int64_t(x) + dx;
            const std::int64_t sy = std::int64_t(y) - dy;
            const bool inside = sx >= 0 && sx < source.w && sy >= 0 && sy < source.h;
            for (int c = 0; c < source.bytes; ++c)
                target.at(x, y, c) = inside ? source.at(static_cast<int>(sx), static_cast<int>(sy), c) : fill_bytes[c];
        }
    return target;
}

struct shift {
    int dx, dy;
};

constexpr int int_min = std::numeric_limits<int>::min();
constexpr int int_max = std::numeric_limits<int>::max();

// 9 x 6 images: inside, along each edge, exactly the size, beyond it, and the
// ends of the int range.
const shift shifts[] = {{3, 0},   {0, 3},   {-2, 1},  {2, -3},       {1, 1},         {8, 5},
                        {9, 0},   {0, 6},   {-9, 0},  {0, -6},       {-14, 2},       {30, -40},
                        {int_min, 0}, {0, int_min}, {int_max, int_max}, {int_min, int_max}};

} // namespace

template <typename Kind>
class FillAndTranslation : public testing::Test {};

using geometry_kinds = testing::Types<simple_1_kind, simple_3_kind, simple_4_kind, freeimage_4_kind, crossbreed_kind>;
TYPED_TEST_SUITE(FillAndTranslation, geometry_kinds, kind_names);

TYPED_TEST(FillAndTranslation, FillSetsEveryPixel)
{
    using impl = typename TypeParam::impl;
    for (const int width : {1, 7, 17}) {
        const plain_image result = same_with_1_and_3_workers<plain_image>([&] {
            typename TypeParam::image image = make_with<TypeParam>(random_pixels(width, 5, TypeParam::bytes, 3));
            image.fill(fill_value<impl>());
            return plain_copy(image);
        });
        for (int y = 0; y < result.h; ++y)
            for (int x = 0; x < result.w; ++x)
                for (int c = 0; c < TypeParam::bytes; ++c)
                    ASSERT_EQ(result.at(x, y, c), fill_bytes[c]) << "width " << width << " at " << x << "," << y;
    }
}

TYPED_TEST(FillAndTranslation, TranslationFollowsTheShiftRule)
{
    using impl = typename TypeParam::impl;
    const plain_image pixels = positional_pixels(9, 6, TypeParam::bytes);
    const typename TypeParam::image source = make_with<TypeParam>(pixels);
    for (const shift& s : shifts) {
        SCOPED_TRACE("dx " + std::to_string(s.dx) + ", dy " + std::to_string(s.dy));
        const plain_image result = same_with_1_and_3_workers<plain_image>(
            [&] { return plain_copy(source.translated(s.dx, s.dy, fill_value<impl>())); });
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(shifted(pixels, s.dx, s.dy))));
    }
}

// translated(3, 0): columns 0 to W - 4 are source columns 3 to W - 1, the
// last three the fill; translated(0, 3): rows 3 to H - 1 are source rows 0
// to H - 4, the first three the fill.
TYPED_TEST(FillAndTranslation, PositiveShiftsMoveLeftAndDown)
{
    using impl = typename TypeParam::impl;
    const plain_image pixels = positional_pixels(9, 6, TypeParam::bytes);
    const typename TypeParam::image source = make_with<TypeParam>(pixels);
    const plain_image left = plain_copy(source.translated(3, 0, fill_value<impl>()));
    const plain_image down = plain_copy(source.translated(0, 3, fill_value<impl>()));
    for (int c = 0; c < TypeParam::bytes; ++c) {
        EXPECT_EQ(left.at(0, 2, c), pixels.at(3, 2, c));
        EXPECT_EQ(left.at(5, 2, c), pixels.at(8, 2, c));
        EXPECT_EQ(left.at(6, 2, c), fill_bytes[c]);
        EXPECT_EQ(down.at(4, 3, c), pixels.at(4, 0, c));
        EXPECT_EQ(down.at(4, 5, c), pixels.at(4, 2, c));
        EXPECT_EQ(down.at(4, 2, c), fill_bytes[c]);
    }
}

TYPED_TEST(FillAndTranslation, OnlyTheZeroShiftKeepsTagsAndFlags)
{
    using impl = typename TypeParam::impl;
    typename TypeParam::image source = make_with<TypeParam>(positional_pixels(5, 4, TypeParam::bytes));
    source.tags[QStringLiteral("Artist")] = QStringLiteral("someone");
    source.is_tiff = true;
    const typename TypeParam::image copy = source.translated(0, 0, fill_value<impl>());
    EXPECT_EQ(copy.tags, source.tags);
    EXPECT_TRUE(copy.is_tiff);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(copy), xo_test::view_of(source)));
    const typename TypeParam::image moved = source.translated(1, 0, fill_value<impl>());
    EXPECT_TRUE(moved.tags.empty());
    EXPECT_FALSE(moved.is_tiff);
}

TEST(FreeImageTranslation, ZeroShiftKeepsTheProfileAndOtherShiftsDropIt)
{
    xo::image_unified<xo::image_freeimage> source(std::in_place, image_fixtures::positional_image(5, 4));
    source.set_icc_profile(image_fixtures::srgb_profile().get());
    const auto fill = xo::pixel_argb(0xFF000000u);
    EXPECT_EQ(image_fixtures::embedded_bytes(source.translated(0, 0, fill).impl),
              image_fixtures::embedded_bytes(source.impl));
    EXPECT_TRUE(image_fixtures::embedded_bytes(source.translated(0, 1, fill).impl).empty());
}

// A 1-byte FreeImage image is not read as 4-byte pixels: it is converted to
// 32 bits (grey in every colour channel, opaque) and then shifted.
TEST(FreeImageTranslation, OtherDepthsAreConvertedTo32BitsFirst)
{
    const plain_image grey = positional_pixels(7, 5, 1);
    const xo::image_unified<xo::image_freeimage> source = make_with<freeimage_1_kind>(grey);
    const xo::image_unified<xo::image_freeimage> result = source.translated(2, 1, fill_value<xo::image_freeimage>());
    ASSERT_EQ(result.bytes_per_pixel(), 4);
    plain_image expected_grey(7, 5, 4);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 4; ++c)
                expected_grey.at(x, y, c) = c == 3 ? 255 : grey.at(x, y, 0);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(shifted(expected_grey, 2, 1))));
}

// fill writes 4-byte pixels only into 32-bit FreeImage images; others are
// left as they are, with a line that says so.
TEST(FreeImageFill, OtherDepthsAreLeftUnchanged)
{
    for (const int bytes : {1, 3}) {
        const plain_image pixels = random_pixels(6, 3, bytes, 8);
        xo::image_unified<xo::image_freeimage> image =
            bytes == 1 ? make_with<freeimage_1_kind>(pixels) : make_with<freeimage_3_kind>(pixels);
        xo_test::captured_stdout captured_out;
        image.fill(xo::pixel_argb(0xFFFFFFFFu));
        EXPECT_THAT(captured_out.text(), HasSubstr("fill supports only 32-bit FreeImage images"));
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(pixels))) << bytes << " bytes";
    }
}
