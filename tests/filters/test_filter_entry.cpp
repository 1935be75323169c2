// The filter members and dispatchers: what each image kind and pixel size
// accepts, the radius test coming first, the refusal messages and assertion
// texts, and that the AVX2 flag picks the driver.

#include "filter_test_support.h"
#include "support/capture.h"

#include "xo/exception.h"
#include "xo/filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace operation_fixtures;
using namespace filter_test_support;
using testing::HasSubstr;

namespace {

const std::string refused_size = "ERROR: box blur currently only available for a bpp of 1 or 4.";

// --- A radius of 0 or less: nothing, on every kind and size -----------------------

template <typename Kind>
class FilterRadiusNotPositive : public testing::Test {};

using every_kind = testing::Types<simple_1_kind, simple_4_kind, crossbreed_kind, freeimage_1_kind, freeimage_2_kind,
                                  freeimage_3_kind, freeimage_4_kind, freeimage_6_kind, freeimage_8_kind,
                                  freeimage_12_kind, freeimage_16_kind>;
TYPED_TEST_SUITE(FilterRadiusNotPositive, every_kind, kind_names);

// Tested before the pixel size: even the sizes a positive radius refuses
// pass silently.
TYPED_TEST(FilterRadiusNotPositive, LeavesTheImageAndRaisesNothing)
{
    typename TypeParam::image image = TypeParam::make(9, 4);
    write_pixels(image, random_pixels(9, 4, TypeParam::bytes, 9));
    const plain_image before = plain_copy(image);
    for (const int radius : {0, -1, -100}) {
        EXPECT_NO_THROW(image.blur_box(radius, true, true));
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(before)));
    }
}

// --- FreeImage pixel sizes ------------------------------------------------------------

template <typename Kind>
class FilterRefusedSize : public testing::Test {};

using refused_kinds =
    testing::Types<freeimage_2_kind, freeimage_3_kind, freeimage_6_kind, freeimage_8_kind, freeimage_12_kind,
                   freeimage_16_kind>;
TYPED_TEST_SUITE(FilterRefusedSize, refused_kinds, kind_names);

TYPED_TEST(FilterRefusedSize, BoxBlurThrowsTheMessageAndChangesNothing)
{
    typename TypeParam::image image = TypeParam::make(9, 4);
    write_pixels(image, random_pixels(9, 4, TypeParam::bytes, 4));
    const plain_image before = plain_copy(image);
    xo_test::captured_stderr captured_err;
    EXPECT_EQ(image_fixtures::thrown_text([&] { image.blur_box(2, true, true); }), refused_size);
    EXPECT_THAT(captured_err.text(), HasSubstr(refused_size)); // the exception reports itself
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(before)));
}

TEST(FilterRefusedSize, FreeImageWithoutBitmapIsRefused)
{
    xo::image_unified<xo::image_freeimage> empty;
    xo_test::captured_stderr captured_err;
    try {
        empty.blur_box(2, true, false);
        ADD_FAILURE() << "nothing thrown";
    } catch (const xo::exception& e) {
        EXPECT_EQ(std::string(e.what()), refused_size);
    }
    captured_err.text();
}

// Images with a size but no pixels give empty strips: nothing runs.
TEST(FilterEmptyImage, ImagesWithoutPixelsAreLeftAlone)
{
    xo::image_unified<xo::image_simple<1, unsigned char>> no_columns(0, 5, false);
    xo::image_unified<xo::image_simple<4, unsigned char>> no_rows(7, 0, false);
    xo::image_unified<xo::image_crossbreed> null_image;
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        EXPECT_NO_THROW(no_columns.blur_box(3, true, true));
        EXPECT_NO_THROW(no_rows.blur_box(3, true, true));
        EXPECT_NO_THROW(null_image.blur_box(3, true, true));
    }
    EXPECT_EQ(no_columns.height(), 5);
    EXPECT_EQ(no_rows.width(), 7);
}

// --- Dispatchers ------------------------------------------------------------------------

// The dispatchers assert the pixel size before they look at the radius.
TEST(FilterDispatcher, FourByteBlurOfOneByteFreeImageFailsItsAssertion)
{
    xo::image_unified<xo::image_freeimage> grey = freeimage_1_kind::make(6, 3);
    const std::string text = image_fixtures::thrown_text([&] { xo::blur_box_bpp4(grey, 0, true, true); });
    EXPECT_THAT(text, testing::StartsWith("assert \"img.bytes_per_pixel()==4\" failed at "));
    EXPECT_THAT(text, HasSubstr("filter_entry.cpp:"));
    EXPECT_THAT(text, HasSubstr("blur_box_bpp4"));
}

TEST(FilterDispatcher, OneByteBlurOfFourByteFreeImageFailsItsAssertion)
{
    xo::image_unified<xo::image_freeimage> colour = freeimage_4_kind::make(6, 3);
    const std::string text = image_fixtures::thrown_text([&] { xo::blur_box_bpp1(colour, 0, true, true); });
    EXPECT_THAT(text, testing::StartsWith("assert \"img.bytes_per_pixel()==1\" failed at "));
    EXPECT_THAT(text, HasSubstr("blur_box_bpp1"));
}

// The drivers of each kind, to compare the member's choice with.
template <typename Kind>
struct drivers;

template <>
struct drivers<simple_1_kind> {
    static void sse2(simple_1_kind::image& i, int r) { xo::blur_box_bpp1_sse2(i, r, true, true); }
    static void avx2(simple_1_kind::image& i, int r) { xo::blur_box_bpp1_avx2(i, r, true, true); }
};
template <>
struct drivers<freeimage_1_kind> {
    static void sse2(freeimage_1_kind::image& i, int r) { xo::blur_box_bpp1_sse2(i, r, true, true); }
    static void avx2(freeimage_1_kind::image& i, int r) { xo::blur_box_bpp1_avx2(i, r, true, true); }
};
template <>
struct drivers<simple_4_kind> {
    static void sse2(simple_4_kind::image& i, int r) { xo::blur_box_bpp4_sse2_simple4(i, r, true, true); }
    static void avx2(simple_4_kind::image& i, int r) { xo::blur_box_bpp4_avx2_simple4(i, r, true, true); }
};
template <>
struct drivers<crossbreed_kind> {
    static void sse2(crossbreed_kind::image& i, int r) { xo::blur_box_bpp4_sse2_crossbreed(i, r, true, true); }
    static void avx2(crossbreed_kind::image& i, int r) { xo::blur_box_bpp4_avx2_crossbreed(i, r, true, true); }
};
template <>
struct drivers<freeimage_4_kind> {
    static void sse2(freeimage_4_kind::image& i, int r) { xo::blur_box_bpp4_sse2_freeimage(i, r, true, true); }
    static void avx2(freeimage_4_kind::image& i, int r) { xo::blur_box_bpp4_avx2_freeimage(i, r, true, true); }
};

template <typename Kind>
class FilterDispatch : public testing::Test {};

TYPED_TEST_SUITE(FilterDispatch, blur_kind_types, kind_names);

// 50 columns on one worker: columns 32 … 47 are vector code in the 128-bit
// variant and scalar in AVX2, so the two drivers differ there and the member
// must give the one of the variant the flag selects.
TYPED_TEST(FilterDispatch, MemberRunsTheDriverTheFlagSelects)
{
    const worker_count_scope workers(1);
    const plain_image source = random_pixels(50, 12, TypeParam::bytes, 17);
    const auto by_driver = [&](void (*driver)(typename TypeParam::image&, int)) {
        typename TypeParam::image image = make_with<TypeParam>(source);
        driver(image, 20);
        return plain_copy(image);
    };
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        const plain_image expected =
            by_driver(v == variant::sse2 ? drivers<TypeParam>::sse2 : drivers<TypeParam>::avx2);
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(blur_member<TypeParam>(source, 20, true, true)),
                                          xo_test::view_of(expected)))
            << box_reference::name_of(v);
    }
    if (machine_has_avx2()) {
        EXPECT_GT(xo_test::compare_images(xo_test::view_of(by_driver(drivers<TypeParam>::sse2)),
                                          xo_test::view_of(by_driver(drivers<TypeParam>::avx2)))
                      .largest,
                  0)
            << "the variants should differ in columns 32 to 47";
    }
}

// Called directly, the drivers leave radii below 1 alone too, instead of
// reading outside the rows.
TYPED_TEST(FilterDispatch, DriversIgnoreRadiusBelowOne)
{
    const plain_image source = random_pixels(20, 6, TypeParam::bytes, 23);
    for (const variant v : available_variants())
        for (const int radius : {0, -1, -1000}) {
            typename TypeParam::image image = make_with<TypeParam>(source);
            (v == variant::sse2 ? drivers<TypeParam>::sse2 : drivers<TypeParam>::avx2)(image, radius);
            EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(source)))
                << box_reference::name_of(v) << " radius " << radius;
        }
}

} // namespace
