// The filter members and dispatchers: what each image kind and pixel size
// accepts, the radius test coming first, the refusal messages and assertion
// texts, and that the AVX2 flag picks the driver (box blur, blur of
// transparent-adjacent pixels, shrink from transparent).

#include "support/case_name.h"
#include "filter_test_support.h"
#include "support/capture.h"
#include "transparent_reference.h"

#include "xo/exception.h"
#include "xo/filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace operation_fixtures;
using namespace filter_test_support;
using testing::HasSubstr;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// The three refusal texts are compared whole with what thrown_text returns and searched for in the
// captured stderr, so a change to the library's wording has to be copied here exactly.
const std::string refused_size = "ERROR: box blur currently only available for a bpp of 1 or 4.";
const std::string transparent_refused = "ERROR: blur_transparent_adjacent currently only available for a bpp of 4.";
const std::string shrink_refused = "ERROR: shrink_from_transparent currently only available for a bpp of 1.";

// --- A radius of 0 or less: nothing, on every kind and size -----------------------

template <typename Kind>
class FilterRadiusNotPositive : public testing::Test {};

using every_kind = testing::Types<simple_1_kind, simple_4_kind, crossbreed_kind, freeimage_1_kind, freeimage_2_kind,
                                  freeimage_3_kind, freeimage_4_kind, freeimage_6_kind, freeimage_8_kind,
                                  freeimage_12_kind, freeimage_16_kind>;
// The list covers every pixel size, including the FreeImage depths that a positive radius refuses,
// so the rule that the radius is tested first is checked on each of them.
TYPED_TEST_SUITE(FilterRadiusNotPositive, every_kind, kind_names);

// Tested before the pixel size: even the sizes a positive radius refuses
// pass silently.
TYPED_TEST(FilterRadiusNotPositive, LeavesTheImageAndRaisesNothing)
{
    // The pixels are random (seed 9), so a member that wrote anything at all would make the later
    // comparison with before fail.
    typename TypeParam::image image = TypeParam::make(9, 4);
    write_pixels(image, random_pixels(9, 4, TypeParam::bytes, 9));
    const plain_image before = plain_copy(image);
    // Each radius goes through all three members on the same image, and the comparison runs after
    // every radius, so a change is caught at the radius that caused it.
    for (const int radius : {0, -1, -100}) {
        EXPECT_NO_THROW(image.blur_box(radius, true, true));
        EXPECT_NO_THROW(image.blur_transparent_adjacent(radius));
        EXPECT_NO_THROW(image.shrink_from_transparent(radius));
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(before)));
    }
}

// --- FreeImage pixel sizes ------------------------------------------------------------

template <typename Kind>
class FilterRefusedSize : public testing::Test {};

using refused_kinds =
    testing::Types<freeimage_2_kind, freeimage_3_kind, freeimage_6_kind, freeimage_8_kind, freeimage_12_kind,
                   freeimage_16_kind>;
// These are the FreeImage depths that are neither one nor four bytes: the box blur, the
// transparent blur and the shrink all refuse them once the radius is positive.
TYPED_TEST_SUITE(FilterRefusedSize, refused_kinds, kind_names);

TYPED_TEST(FilterRefusedSize, BoxBlurThrowsTheMessageAndChangesNothing)
{
    typename TypeParam::image image = TypeParam::make(9, 4);
    write_pixels(image, random_pixels(9, 4, TypeParam::bytes, 4));
    const plain_image before = plain_copy(image);
    // The capture is created before the call, so the text the exception prints while it is raised
    // ends up in it.
    xo_test::captured_stderr captured_err;
    // Radius 2 is positive, so the call gets past the radius test and reaches the pixel-size check
    // that produces this message.
    EXPECT_EQ(image_fixtures::thrown_text([&] { image.blur_box(2, true, true); }), refused_size);
    EXPECT_THAT(captured_err.text(), HasSubstr(refused_size)); // the exception reports itself
    // The unchanged pixels show that the refusal comes before any write.
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(before)));
}

TYPED_TEST(FilterRefusedSize, TransparentBlurAndShrinkThrowTheirMessages)
{
    typename TypeParam::image image = TypeParam::make(9, 4);
    write_pixels(image, random_pixels(9, 4, TypeParam::bytes, 4));
    const plain_image before = plain_copy(image);
    // Both refusals happen inside one capture, and its text is read once after both calls, so both
    // messages must be in the same output.
    xo_test::captured_stderr captured_err;
    EXPECT_EQ(image_fixtures::thrown_text([&] { image.blur_transparent_adjacent(2); }), transparent_refused);
    EXPECT_EQ(image_fixtures::thrown_text([&] { image.shrink_from_transparent(2); }), shrink_refused);
    const std::string printed = captured_err.text();
    EXPECT_THAT(printed, HasSubstr(transparent_refused));
    EXPECT_THAT(printed, HasSubstr(shrink_refused));
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(before)));
}

// Shrinking is for one-byte masks: every four-byte kind refuses it.
template <typename Kind>
class FilterShrinkFourBytes : public testing::Test {};

using four_byte_kinds = testing::Types<simple_4_kind, crossbreed_kind, freeimage_4_kind>;
// A four-byte kind gets a radius of 1, the smallest positive radius, which is enough to reach the
// pixel-size refusal.
TYPED_TEST_SUITE(FilterShrinkFourBytes, four_byte_kinds, kind_names);

TYPED_TEST(FilterShrinkFourBytes, IsRefusedWithItsMessage)
{
    typename TypeParam::image image = TypeParam::make(9, 4);
    write_pixels(image, random_pixels(9, 4, 4, 6));
    const plain_image before = plain_copy(image);
    xo_test::captured_stderr captured_err;
    EXPECT_EQ(image_fixtures::thrown_text([&] { image.shrink_from_transparent(1); }), shrink_refused);
    EXPECT_THAT(captured_err.text(), HasSubstr(shrink_refused));
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(before)));
}

// A FreeImage wrapper built without a bitmap gets the same pixel-size refusals as a wrong depth.
TEST(FilterRefusedSize, FreeImageWithoutBitmapIsRefused)
{
    xo::image_unified<xo::image_freeimage> empty;
    xo_test::captured_stderr captured_err;
    // A catch here, rather than thrown_text, also requires the thrown type to be xo::exception; if
    // nothing is thrown, ADD_FAILURE records it and the test goes on.
    try {
        empty.blur_box(2, true, false);
        ADD_FAILURE() << "nothing thrown";
    } catch (const xo::exception& e) {
        EXPECT_EQ(std::string(e.what()), refused_size);
    }
    EXPECT_EQ(image_fixtures::thrown_text([&] { empty.blur_transparent_adjacent(2); }), transparent_refused);
    EXPECT_EQ(image_fixtures::thrown_text([&] { empty.shrink_from_transparent(2); }), shrink_refused);
    captured_err.text();
}

// Images with a size but no pixels give empty strips: nothing runs.
TEST(FilterEmptyImage, ImagesWithoutPixelsAreLeftAlone)
{
    // One image has zero columns and the other zero rows, and the crossbreed is
    // default-constructed, so each one reaches the filters with empty strips rather than a refused
    // size.
    xo::image_unified<xo::image_simple<1, unsigned char>> no_columns(0, 5, false);
    xo::image_unified<xo::image_simple<4, unsigned char>> no_rows(7, 0, false);
    xo::image_unified<xo::image_crossbreed> null_image;
    // The calls repeat under each available variant, because each variant has its own drivers with
    // their own handling of empty strips.
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        EXPECT_NO_THROW(no_columns.blur_box(3, true, true));
        EXPECT_NO_THROW(no_rows.blur_box(3, true, true));
        EXPECT_NO_THROW(null_image.blur_box(3, true, true));
        EXPECT_NO_THROW(no_columns.blur_transparent_adjacent(3));
        EXPECT_NO_THROW(no_rows.blur_transparent_adjacent(3));
        EXPECT_NO_THROW(null_image.blur_transparent_adjacent(3));
        // Only the one-byte image is shrunk, because the four-byte kinds refuse the shrink.
        EXPECT_NO_THROW(no_columns.shrink_from_transparent(3));
    }
    // The sizes that are not zero are still the constructed ones, so the calls that did nothing
    // also did not reset the image.
    EXPECT_EQ(no_columns.height(), 5);
    EXPECT_EQ(no_rows.width(), 7);
}

// --- Dispatchers ------------------------------------------------------------------------

// The dispatchers assert the pixel size before they look at the radius.
TEST(FilterDispatcher, FourByteBlurOfOneByteFreeImageFailsItsAssertion)
{
    // Radius 0 would be a silent no-op in the members, so an assertion failure here shows that the
    // dispatcher checks the pixel size before the radius.
    xo::image_unified<xo::image_freeimage> grey = freeimage_1_kind::make(6, 3);
    const std::string text = image_fixtures::thrown_text([&] { xo::blur_box_bpp4(grey, 0, true, true); });
    // The assertion text starts with the quoted expression and "failed at", then contains the
    // source file and the dispatcher's name, as the HasSubstr checks require.
    EXPECT_THAT(text, testing::StartsWith("assert \"img.bytes_per_pixel()==4\" failed at "));
    EXPECT_THAT(text, HasSubstr("filter_entry.cpp:"));
    EXPECT_THAT(text, HasSubstr("blur_box_bpp4"));
}

TEST(FilterDispatcher, OneByteBlurOfFourByteFreeImageFailsItsAssertion)
{
    xo::image_unified<xo::image_freeimage> colour = freeimage_4_kind::make(6, 3);
    const std::string text = image_fixtures::thrown_text([&] { xo::blur_box_bpp1(colour, 0, true, true); });
    // This is the mirror case, a four-byte bitmap given to the one-byte dispatcher; it expects the
    // same text layout with the other expression.
    EXPECT_THAT(text, testing::StartsWith("assert \"img.bytes_per_pixel()==1\" failed at "));
    EXPECT_THAT(text, HasSubstr("blur_box_bpp1"));
}

struct dispatcher_assertion {
    const char* name;
    int bytes; // of the FreeImage bitmap handed over
    // Each row holds a captureless lambda that converts to this function pointer; the lambda calls
    // one dispatcher with radius 0, so only the size assertion can stop it.
    void (*call)(xo::image_unified<xo::image_freeimage>&);
    const char* expression;
    const char* function;
};

class FilterDispatcherAssertion : public testing::TestWithParam<dispatcher_assertion> {};

// Radius 0: the pixel size is asserted first.
TEST_P(FilterDispatcherAssertion, NamesTheExpressionAndTheDispatcher)
{
    const dispatcher_assertion& d = GetParam();
    // The row's byte count picks the depth to build, which is always one the named dispatcher does
    // not accept.
    xo::image_unified<xo::image_freeimage> image =
        d.bytes == 1 ? freeimage_1_kind::make(6, 3) : freeimage_4_kind::make(6, 3);
    const std::string text = image_fixtures::thrown_text([&] { d.call(image); });
    EXPECT_THAT(text, testing::StartsWith(std::string("assert \"") + d.expression + "\" failed at "));
    EXPECT_THAT(text, HasSubstr("filter_entry.cpp:"));
    EXPECT_THAT(text, HasSubstr(d.function));
}

// Each one-byte dispatcher gets a four-byte bitmap and the four-byte one gets a one-byte bitmap.
INSTANTIATE_TEST_SUITE_P(
    Dispatchers, FilterDispatcherAssertion,
    testing::Values(
        dispatcher_assertion{"TransparentBpp1", 4,
                             [](freeimage_4_kind::image& i) { xo::blur_transparent_adjacent_bpp1(i, 0); },
                             "img.bytes_per_pixel()==1", "blur_transparent_adjacent_bpp1"},
        dispatcher_assertion{"TransparentBpp4", 1,
                             [](freeimage_4_kind::image& i) { xo::blur_transparent_adjacent_bpp4(i, 0); },
                             "img.bytes_per_pixel()==4", "blur_transparent_adjacent_bpp4"},
        dispatcher_assertion{"ShrinkBpp1", 4,
                             [](freeimage_4_kind::image& i) { xo::shrink_from_transparent_bpp1(i, 0); },
                             "img.bytes_per_pixel()==1", "shrink_from_transparent_bpp1"}),
    xo_test::case_name());

// A driver called directly on a FreeImage bitmap of another depth fails the
// toolkit assertion instead of reading past the bitmap's rows.
TEST(FilterDriver, FourByteDriverRefusesAnEightBitBitmap)
{
    // The drivers carry their own assertion, worded differently from the dispatchers'; radius 2 is
    // positive, so it is the depth check, not the radius test, that stops both calls.
    xo::image_unified<xo::image_freeimage> grey = freeimage_1_kind::make(6, 3);
    EXPECT_THAT(image_fixtures::thrown_text([&] { xo::blur_transparent_adjacent_bpp4_avx2_freeimage(grey, 2); }),
                testing::StartsWith("assert \"image.bytes_per_pixel() == bytes_per_pixel\" failed at "));
    EXPECT_THAT(image_fixtures::thrown_text([&] { xo::blur_box_bpp4_sse2_freeimage(grey, 2, true, true); }),
                testing::StartsWith("assert \"image.bytes_per_pixel() == bytes_per_pixel\" failed at "));
}

// The drivers of each kind, to compare the member's choice with.
template <typename Kind>
struct drivers;

// sse2/avx2: the box blur; transparent_*: the blur of transparent-adjacent
// pixels; shrink_*: the shrink (one-byte kinds).
template <>
struct drivers<simple_1_kind> {
    // The box-blur drivers are wrapped with both passes fixed on, which gives them the same
    // void(image&, int) shape as the transparent and shrink drivers, so by_driver and the radius
    // test can take any of them.
    static void sse2(simple_1_kind::image& i, int r) { xo::blur_box_bpp1_sse2(i, r, true, true); }
    static void avx2(simple_1_kind::image& i, int r) { xo::blur_box_bpp1_avx2(i, r, true, true); }
    // The constexpr auto members hold pointers to the driver functions themselves, so they can be
    // passed where a function pointer is expected.
    static constexpr auto transparent_sse2 = xo::blur_transparent_adjacent_bpp1_sse2_simple1;
    static constexpr auto transparent_avx2 = xo::blur_transparent_adjacent_bpp1_avx2_simple1;
    static constexpr auto shrink_sse2 = xo::shrink_from_transparent_bpp1_sse2_simple1;
    static constexpr auto shrink_avx2 = xo::shrink_from_transparent_bpp1_avx2_simple1;
};
template <>
struct drivers<freeimage_1_kind> {
    static void sse2(freeimage_1_kind::image& i, int r) { xo::blur_box_bpp1_sse2(i, r, true, true); }
    static void avx2(freeimage_1_kind::image& i, int r) { xo::blur_box_bpp1_avx2(i, r, true, true); }
    static constexpr auto transparent_sse2 = xo::blur_transparent_adjacent_bpp1_sse2_freeimage;
    static constexpr auto transparent_avx2 = xo::blur_transparent_adjacent_bpp1_avx2_freeimage;
    static constexpr auto shrink_sse2 = xo::shrink_from_transparent_bpp1_sse2_freeimage;
    static constexpr auto shrink_avx2 = xo::shrink_from_transparent_bpp1_avx2_freeimage;
};
// The four-byte kinds have no shrink entries: the shrink exists only for one-byte masks, and the
// shrink tests use the one-byte kinds only.
template <>
struct drivers<simple_4_kind> {
    static void sse2(simple_4_kind::image& i, int r) { xo::blur_box_bpp4_sse2_simple4(i, r, true, true); }
    static void avx2(simple_4_kind::image& i, int r) { xo::blur_box_bpp4_avx2_simple4(i, r, true, true); }
    static constexpr auto transparent_sse2 = xo::blur_transparent_adjacent_bpp4_sse2_simple4;
    static constexpr auto transparent_avx2 = xo::blur_transparent_adjacent_bpp4_avx2_simple4;
};
template <>
struct drivers<crossbreed_kind> {
    static void sse2(crossbreed_kind::image& i, int r) { xo::blur_box_bpp4_sse2_crossbreed(i, r, true, true); }
    static void avx2(crossbreed_kind::image& i, int r) { xo::blur_box_bpp4_avx2_crossbreed(i, r, true, true); }
    static constexpr auto transparent_sse2 = xo::blur_transparent_adjacent_bpp4_sse2_crossbreed;
    static constexpr auto transparent_avx2 = xo::blur_transparent_adjacent_bpp4_avx2_crossbreed;
};
template <>
struct drivers<freeimage_4_kind> {
    static void sse2(freeimage_4_kind::image& i, int r) { xo::blur_box_bpp4_sse2_freeimage(i, r, true, true); }
    static void avx2(freeimage_4_kind::image& i, int r) { xo::blur_box_bpp4_avx2_freeimage(i, r, true, true); }
    static constexpr auto transparent_sse2 = xo::blur_transparent_adjacent_bpp4_sse2_freeimage;
    static constexpr auto transparent_avx2 = xo::blur_transparent_adjacent_bpp4_avx2_freeimage;
};

template <typename Kind>
class FilterDispatch : public testing::Test {};

TYPED_TEST_SUITE(FilterDispatch, blur_kind_types, kind_names);

// 50 columns on one worker: columns 32 … 47 are vector code in the 128-bit
// variant and scalar in AVX2, so the two drivers differ there and the member
// must give the one of the variant the flag selects.
TYPED_TEST(FilterDispatch, MemberRunsTheDriverTheFlagSelects)
{
    // With one worker the column strip covers all 50 columns, so the boundary between vector and
    // scalar code falls where the comment above says.
    const worker_count_scope workers(1);
    const plain_image source = random_pixels(50, 12, TypeParam::bytes, 17);
    // Every driver run starts from a fresh image built from source, so the two drivers never see
    // each other's output.
    const auto by_driver = [&](void (*driver)(typename TypeParam::image&, int)) {
        typename TypeParam::image image = make_with<TypeParam>(source);
        // Radius 20 gives a 41-wide window, and at that width the scalar code's truncation shows
        // in the output.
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
    // Without this check both drivers might give the same bytes, and the loop above would then
    // pass whichever one the member ran; a difference proves the member's choice can be seen.
    if (machine_has_avx2()) {
        EXPECT_GT(xo_test::compare_images(xo_test::view_of(by_driver(drivers<TypeParam>::sse2)),
                                          xo_test::view_of(by_driver(drivers<TypeParam>::avx2)))
                      .largest,
                  0)
            << "the variants should differ in columns 32 to 47";
    }
}

// The four-byte variants differ there too (full alpha, radius 9: vector code
// keeps 255 where scalar code truncates); the one-byte blur and the shrink
// are the same in both, and the member must still give the drivers' bytes.
TYPED_TEST(FilterDispatch, TransparentBlurMemberRunsTheDriverTheFlagSelects)
{
    const worker_count_scope workers(1);
    // The source is not const because its last byte per pixel is rewritten below.
    plain_image source = random_pixels(50, 12, TypeParam::bytes, 19);
    // Columns 0, 11, 22, 33 and 44 get 0 in the last byte and every other column gets 255; for
    // one-byte kinds that byte is the whole pixel.
    for (int y = 0; y < source.h; ++y)
        for (int x = 0; x < source.w; ++x)
            source.at(x, y, TypeParam::bytes - 1) = x % 11 == 0 ? 0 : 255;
    const auto by_driver = [&](void (*driver)(typename TypeParam::image&, int)) {
        typename TypeParam::image image = make_with<TypeParam>(source);
        driver(image, 9);
        return plain_copy(image);
    };
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        const plain_image expected = by_driver(v == variant::sse2 ? drivers<TypeParam>::transparent_sse2
                                                                  : drivers<TypeParam>::transparent_avx2);
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(transparent_blur_member<TypeParam>(source, 9)),
                                          xo_test::view_of(expected)))
            << box_reference::name_of(v);
    }
    // Only the four-byte variants are expected to differ, so the one-byte kinds skip this check.
    if (machine_has_avx2() && TypeParam::bytes == 4) {
        EXPECT_GT(xo_test::compare_images(xo_test::view_of(by_driver(drivers<TypeParam>::transparent_sse2)),
                                          xo_test::view_of(by_driver(drivers<TypeParam>::transparent_avx2)))
                      .largest,
                  0)
            << "the four-byte variants should differ";
    }
}

// Called directly, the drivers leave radii below 1 alone too, instead of
// reading outside the rows.
TYPED_TEST(FilterDispatch, DriversIgnoreRadiusBelowOne)
{
    // No variant_scope is set: the drivers are called directly, so the flag plays no part.
    const plain_image source = random_pixels(20, 6, TypeParam::bytes, 23);
    for (const variant v : available_variants())
        for (const int radius : {0, -1, -1000}) {
            const bool sse2 = v == variant::sse2;
            typename TypeParam::image image = make_with<TypeParam>(source);
            (sse2 ? drivers<TypeParam>::sse2 : drivers<TypeParam>::avx2)(image, radius);
            (sse2 ? drivers<TypeParam>::transparent_sse2 : drivers<TypeParam>::transparent_avx2)(image, radius);
            // The box-blur driver and the transparent driver run one after the other on the same
            // image, and both must leave it as it was.
            EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(source)))
                << box_reference::name_of(v) << " radius " << radius;
        }
}

template <typename Kind>
class FilterShrinkDispatch : public testing::Test {};

using one_byte_kinds = testing::Types<simple_1_kind, freeimage_1_kind>;
TYPED_TEST_SUITE(FilterShrinkDispatch, one_byte_kinds, kind_names);

TYPED_TEST(FilterShrinkDispatch, MemberRunsTheDriverAndDriversIgnoreRadiusBelowOne)
{
    const worker_count_scope workers(2);
    // The shrink is checked on a masked source rather than random pixels.
    const plain_image source = transparent_reference::masked_pixels(41, 17, 1, 3, 3);
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        // The driver is picked to match the flag, and its output is what the member must
        // reproduce.
        const auto driver = v == variant::sse2 ? drivers<TypeParam>::shrink_sse2 : drivers<TypeParam>::shrink_avx2;
        typename TypeParam::image image = make_with<TypeParam>(source);
        driver(image, 2);
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(shrink_member<TypeParam>(source, 2)),
                                          xo_test::view_of(image)))
            << box_reference::name_of(v);
        // Each radius below 1 gets a fresh image, so a write at one radius cannot hide behind
        // another.
        for (const int radius : {0, -1, -1000}) {
            typename TypeParam::image untouched = make_with<TypeParam>(source);
            driver(untouched, radius);
            EXPECT_TRUE(xo_test::images_match(xo_test::view_of(untouched), xo_test::view_of(source)))
                << box_reference::name_of(v) << " radius " << radius;
        }
    }
}

} // namespace
