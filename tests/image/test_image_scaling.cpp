// Area-average and bilinear scaling: exact tables, the plain reference over
// many sizes for every representation, the size rules, what the result
// carries, and independence from the worker count.

#include "operation_fixtures.h"
#include "scaling_reference.h"
#include "support/capture.h"

#include "xo/image_simple.h"
#include "xo/image_streamed_scaling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace operation_fixtures;
using image_fixtures::thrown_text;
using testing::HasSubstr;

namespace {

// Builds the representation under test from plain pixels and passes a bilinear scaling of it to
// same_with_1_and_3_workers, so every test using this helper compares the image that helper
// returns. The lambda captures source by reference and never changes it, so it may be called more
// than once.
template <typename Kind>
plain_image scaled_with_workers(const plain_image& pixels, int width, int height)
{
    const typename Kind::image source = make_with<Kind>(pixels);
    return same_with_1_and_3_workers<plain_image>(
        [&] { return plain_copy(source.scaled_bilinear(width, height)); });
}

// Builds a one-channel image as wide as values, with the same values in every row. Each value is
// cast to unsigned char, so anything above 255 would wrap. For example, row_of({0, 200}) gives a 2
// x 1 image.
plain_image row_of(const std::vector<int>& values, int height = 1)
{
    plain_image pixels(static_cast<int>(values.size()), height, 1);
    for (int y = 0; y < height; ++y)
        for (std::size_t x = 0; x < values.size(); ++x)
            pixels.at(static_cast<int>(x), y, 0) = static_cast<unsigned char>(values[x]);
    return pixels;
}

// The same values in every channel of a 4-byte image.
plain_image widened(const plain_image& grey)
{
    plain_image pixels(grey.w, grey.h, 4);
    for (int y = 0; y < grey.h; ++y)
        for (int x = 0; x < grey.w; ++x)
            for (int c = 0; c < 4; ++c)
                pixels.at(x, y, c) = grey.at(x, y, 0);
    return pixels;
}

// Reads channel c of row y as ints, so EXPECT_EQ can compare it with plain vector<int> tables.
std::vector<int> channel_row(const plain_image& pixels, int y, int c)
{
    std::vector<int> values;
    for (int x = 0; x < pixels.w; ++x)
        values.push_back(pixels.at(x, y, c));
    return values;
}

} // namespace

// --- Every representation that scales ---------------------------------------------------

template <typename Kind>
class Scaling : public testing::Test {
protected:
    // Lets one grey table serve every kind: 4-byte kinds get the grey copied into all four
    // channels, and 1-byte kinds get it unchanged. Each expected table then holds per channel.
    static plain_image grey_or_colour(const plain_image& grey)
    {
        return Kind::bytes == 4 ? widened(grey) : grey;
    }
};

using scaling_kinds =
    testing::Types<simple_1_kind, simple_4_kind, freeimage_1_kind, freeimage_4_kind, crossbreed_kind>;
// kind_names supplies the names of the typed instances, so a failure shows which representation
// broke.
TYPED_TEST_SUITE(Scaling, scaling_kinds, kind_names);

// Sizes chosen for rounding, split shares, vector tails and the row padding of
// 1-byte FreeImage images (widths 5 and 7).
struct size_case {
    // The first two fields are the source size and the last two are the requested size.
    int source_width, source_height, width, height;
};

// Each case is checked against scaling_reference::scaled. Cases that keep a side, such as {16, 9,
// 16, 10}, sit with the bilinear ones because one side grows. {40, 30, 40, 30} and {1, 1, 1, 1}
// keep the whole size.
const size_case reference_cases[] = {
    // area average
    {5, 3, 3, 2},     {7, 5, 5, 5},     {7, 7, 2, 3},     {9, 4, 8, 1},      {16, 16, 8, 8},
    {17, 9, 15, 7},   {33, 20, 16, 3},  {33, 21, 17, 9},  {64, 40, 16, 10},  {64, 40, 15, 11},
    {100, 37, 37, 13}, {97, 61, 31, 60}, {40, 30, 40, 30}, {1, 1, 1, 1},      {12, 5, 1, 1},
    // bilinear: both sides, one side, from single pixels
    {2, 2, 5, 7},     {3, 5, 7, 9},     {5, 3, 17, 4},    {7, 7, 8, 33},     {1, 1, 3, 5},
    {1, 6, 9, 2},     {16, 9, 16, 10},  {20, 20, 40, 19}, {33, 17, 100, 51},
};

TYPED_TEST(Scaling, MatchesThePlainDefinitionWithAnyWorkerCount)
{
    // The seed advances once per case, so each size gets different random pixels, but every run
    // draws the same ones.
    unsigned seed = 1;
    for (const size_case& s : reference_cases) {
        // The trace labels any failure with the case, for example "5x3 -> 3x2".
        SCOPED_TRACE(std::to_string(s.source_width) + "x" + std::to_string(s.source_height) + " -> "
                     + std::to_string(s.width) + "x" + std::to_string(s.height));
        const plain_image pixels = random_pixels(s.source_width, s.source_height, TypeParam::bytes, seed++);
        const plain_image result = scaled_with_workers<TypeParam>(pixels, s.width, s.height);
        const plain_image expected = scaling_reference::scaled(pixels, s.width, s.height);
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(expected)));
    }
}

// Turning while scaling gives exactly the bytes of turning first, then
// scaling, for every orientation code (and codes that turn nothing), with
// split shares, uniform plans, enlargements and any worker count.
TYPED_TEST(Scaling, TurnedWhileScalingEqualsTurningFirst)
{
    // The cases shrink both sides, swap the aspect so the turned size matters, and with {3, 2, 8,
    // 9} enlarge.
    const size_case cases[] = {{37, 23, 11, 7}, {64, 48, 16, 12}, {64, 48, 12, 16}, {33, 20, 20, 33},
                               {17, 9, 9, 17},  {9, 17, 5, 3},   {5, 3, 3, 5},     {7, 5, 5, 7},
                               {40, 30, 30, 40}, {3, 2, 8, 9}};
    unsigned seed = 50;
    for (const size_case& s : cases) {
        const plain_image pixels = random_pixels(s.source_width, s.source_height, TypeParam::bytes, seed++);
        const typename TypeParam::image source = make_with<TypeParam>(pixels);
        for (int code = 0; code <= 9; ++code) {
            SCOPED_TRACE(std::to_string(s.source_width) + "x" + std::to_string(s.source_height) + " -> " +
                         std::to_string(s.width) + "x" + std::to_string(s.height) + ", code " +
                         std::to_string(code));
            // The expected bytes come from a turned copy, so source itself stays unturned for
            // scaled_bilinear_turned below.
            typename TypeParam::image turned = source;
            turned.correct_orientation(code);
            const plain_image expected = plain_copy(turned.scaled_bilinear(s.width, s.height));
            const plain_image result = same_with_1_and_3_workers<plain_image>(
                [&] { return plain_copy(source.scaled_bilinear_turned(code, s.width, s.height)); });
            EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(expected)));
        }
    }
}

TYPED_TEST(Scaling, FiveToThreeAveragesTheCoveredShares)
{
    // Worked for 5 -> 3, each target covering 5/3 of a source pixel. Target 0 is (0 + 30 * 2/3) /
    // (5/3) = 12. Target 1 is (30/3 + 60 + 90/3) / (5/3) = 60. Target 2 is (90 * 2/3 + 120) /
    // (5/3) = 108. Both rows hold the same values, so the vertical pass changes nothing.
    const plain_image result =
        scaled_with_workers<TypeParam>(this->grey_or_colour(row_of({0, 30, 60, 90, 120}, 2)), 3, 2);
    for (int c = 0; c < TypeParam::bytes; ++c)
        for (int y = 0; y < 2; ++y)
            EXPECT_EQ(channel_row(result, y, c), (std::vector<int>{12, 60, 108}));
}

TYPED_TEST(Scaling, HalvingRoundsInBothPasses)
{
    // The exact average of the first 2 x 2 block is (1 + 0 + 0 + 0) / 4 = 0.25, which would round
    // to 0. The expected 1 holds only if each pass rounds its own result. The first pass gives a
    // 0.5, which becomes 1, and the second averages 1 with 0 to another 0.5, which becomes 1. The
    // block of 7s stays 7.
    plain_image grey(4, 2, 1);
    const int values[2][4] = {{1, 0, 7, 7}, {0, 0, 7, 7}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            grey.at(x, y, 0) = static_cast<unsigned char>(values[y][x]);
    const plain_image result = scaled_with_workers<TypeParam>(this->grey_or_colour(grey), 2, 1);
    for (int c = 0; c < TypeParam::bytes; ++c)
        EXPECT_EQ(channel_row(result, 0, c), (std::vector<int>{1, 7}));
}

TYPED_TEST(Scaling, OwnSizeCopiesEveryValue)
{
    // At its own size every target covers exactly one source pixel, so any difference shows a
    // stray weight or an offset.
    const plain_image pixels = random_pixels(17, 9, TypeParam::bytes, 99);
    const plain_image result = scaled_with_workers<TypeParam>(pixels, 17, 9);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(pixels)));
}

TYPED_TEST(Scaling, ConstantImageStaysConstant)
{
    plain_image grey(23, 19, 1);
    std::fill(grey.pixels.begin(), grey.pixels.end(), 201);
    const plain_image pixels = this->grey_or_colour(grey);
    // These sizes shrink a lot, shrink by one pixel, enlarge both sides, and widen while shrinking
    // the height. The weights of every branch must sum to exactly one, or 201 drifts.
    for (const size_case& s : {size_case{23, 19, 7, 5}, size_case{23, 19, 22, 18}, size_case{23, 19, 50, 41},
                               size_case{23, 19, 60, 3}}) {
        const plain_image result = scaled_with_workers<TypeParam>(pixels, s.width, s.height);
        for (unsigned char value : result.pixels)
            ASSERT_EQ(value, 201) << s.width << "x" << s.height;
    }
}

// Row 30 -> 29: target 4 averages to 0.49999997 in single precision, which
// rounds down (adding 0.5 and truncating would give 1).
TYPED_TEST(Scaling, ValueJustBelowAHalfRoundsDown)
{
    // Only the first six values are non-zero. In exact arithmetic, target 4 covers the last 0.862
    // of pixel 4 (value 0) and 5/29 of pixel 5 (value 3). That gives 3 * (5/29) / (30/29) = 0.5,
    // so only the single-precision result stated above decides the rounding.
    std::vector<int> values(30, 0);
    const int start[] = {220, 167, 136, 103, 0, 3};
    std::copy(std::begin(start), std::end(start), values.begin());
    const plain_image pixels = this->grey_or_colour(row_of(values));
    const plain_image result = scaled_with_workers<TypeParam>(pixels, 29, 1);
    for (int c = 0; c < TypeParam::bytes; ++c)
        EXPECT_EQ(result.at(4, 0, c), 0);
    // The whole row is also compared with the area-average reference, since 30 -> 29 only shrinks.
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result),
                                      xo_test::view_of(scaling_reference::area_average(pixels, 29, 1))));
}

// Summing 140000 values of 255 in single precision and scaling by 1/140000
// gives more than 255.5; the byte saturates instead of wrapping to 0.
TYPED_TEST(Scaling, LongWhiteRunsStayWhite)
{
    // A long row and then a long column, so that the sum in each pass direction is tested on its
    // own.
    for (const auto& size : {std::pair<int, int>{140000, 1}, std::pair<int, int>{1, 140000}}) {
        plain_image white(size.first, size.second, TypeParam::bytes);
        std::fill(white.pixels.begin(), white.pixels.end(), 255);
        const plain_image result = scaled_with_workers<TypeParam>(white, 1, 1);
        for (unsigned char value : result.pixels)
            EXPECT_EQ(value, 255) << size.first << "x" << size.second;
    }
}

TYPED_TEST(Scaling, EnlargingKeepsTheFirstPixelAndRepeatsTheLastRowAndColumn)
{
    // 4 x 3 -> 12 x 9 enlarges both sides. Every kind must put source pixel (0, 0) unchanged at
    // target (0, 0).
    const plain_image pixels = random_pixels(4, 3, TypeParam::bytes, 5);
    const plain_image result = scaled_with_workers<TypeParam>(pixels, 12, 9);
    for (int c = 0; c < TypeParam::bytes; ++c)
        EXPECT_EQ(result.at(0, 0, c), pixels.at(0, 0, c));
    // 4-byte images: target column 9 and row 6 fall exactly on the last
    // source column and row, and so does everything after them.
    if (TypeParam::bytes == 4) {
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(result.at(11, 8, c), pixels.at(3, 2, c));
    }
}

TYPED_TEST(Scaling, SidesBelowOneBecomeTen)
{
    // The 6 x 4 source is smaller than every replaced size, since 10 > 6 and 10 > 4. Each request
    // also keeps any valid side, as in the 9 and the 13.
    const plain_image pixels = random_pixels(6, 4, TypeParam::bytes, 11);
    const typename TypeParam::image source = make_with<TypeParam>(pixels);
    struct request {
        int width, height, expected_width, expected_height;
    };
    // Zero and negative sides are both replaced. {-1, 0} shows that both sides are replaced at
    // once.
    for (const request& r : {request{0, 9, 10, 9}, request{13, -5, 13, 10}, request{-1, 0, 10, 10}}) {
        const typename TypeParam::image result = source.scaled_bilinear(r.width, r.height);
        ASSERT_EQ(result.width(), r.expected_width);
        ASSERT_EQ(result.height(), r.expected_height);
        // At least one side grows: the bilinear branch fills the whole result.
        const plain_image expected = scaling_reference::bilinear(pixels, r.expected_width, r.expected_height);
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(expected)));
    }
}

// A side below 1 on an otherwise shrinking request: the result is the source
// scaled to the 10 pixels the result has, by whichever branch fits that size.
TYPED_TEST(Scaling, SideBelowOneOnAShrinkingRequestIsFilled)
{
    // For 30 x 8 -> 0 x 4, the replaced size 10 x 4 shrinks both sides, so the area-average branch
    // must be used.
    const plain_image large = random_pixels(30, 8, TypeParam::bytes, 12);
    EXPECT_TRUE(xo_test::images_match(
        xo_test::view_of(scaled_with_workers<TypeParam>(large, 0, 4)),
        xo_test::view_of(scaling_reference::area_average(large, 10, 4))));
    // For 6 x 8 -> 0 x 4, the width 10 exceeds 6, so the bilinear branch must be used even though
    // the height shrinks.
    const plain_image narrow = random_pixels(6, 8, TypeParam::bytes, 13);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(scaled_with_workers<TypeParam>(narrow, 0, 4)),
                                      xo_test::view_of(scaling_reference::bilinear(narrow, 10, 4))));
}

TYPED_TEST(Scaling, ResultHasNoTagsAndNoFlags)
{
    // The source carries a tag and all three flags, so a result that copied any of them would
    // fail.
    typename TypeParam::image source = make_with<TypeParam>(random_pixels(8, 6, TypeParam::bytes, 3));
    source.tags[QStringLiteral("Artist")] = QStringLiteral("Ada");
    source.is_jpeg = source.is_tiff = source.is_raw = true;
    // One request shrinks and one enlarges, so both branches are checked.
    for (const auto& size : {std::pair<int, int>{4, 3}, std::pair<int, int>{16, 12}}) {
        const typename TypeParam::image result = source.scaled_bilinear(size.first, size.second);
        EXPECT_EQ(result.bytes_per_pixel(), TypeParam::bytes);
        EXPECT_TRUE(result.tags.empty());
        EXPECT_FALSE(result.is_jpeg || result.is_tiff || result.is_raw);
    }
    // The source keeps its tag after scaling, so scaling does not clear it.
    EXPECT_EQ(source.tags.size(), 1u);
}

TYPED_TEST(Scaling, OnlyTheBilinearBranchReportsItsTime)
{
    const typename TypeParam::image source = make_with<TypeParam>(random_pixels(8, 6, TypeParam::bytes, 4));
    // Capture of standard output for the shrinking call, which must print nothing.
    xo_test::captured_stdout captured_out;
    (void)source.scaled_bilinear(4, 3);
    EXPECT_EQ(captured_out.text(), "");
    // 16 x 5 widens but shrinks the height. It takes the bilinear branch, whose report must name
    // "upscaling" and a rate in GB/s.
    xo_test::captured_stdout captured_out_2;
    (void)source.scaled_bilinear(16, 5);
    const std::string report = captured_out_2.text();
    EXPECT_THAT(report, HasSubstr(" \t<- upscaling"));
    EXPECT_THAT(report, HasSubstr("GB/s"));
}

// --- Exact bilinear tables -------------------------------------------------------------

TEST(BilinearScaling, FourByteWeightsAreFractionsOf256)
{
    // The expected table matches source positions x * 2 / 4, that is 0, 0.5, 1 and 1.5. Position
    // 1.5 lies past the last pixel and repeats 200, and 0.5 weighs both pixels by 128/256, giving
    // 100.
    const plain_image result = scaled_with_workers<freeimage_4_kind>(widened(row_of({0, 200})), 4, 1);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(channel_row(result, 0, c), (std::vector<int>{0, 100, 200, 200}));
}

// Positions in 1/1024 pixel with the offset (4 / 2) - 480 of that variant.
TEST(BilinearScaling, OneBytePositionsAreIn1024ths)
{
    // Traced with an offset of 2 - 480 = -478, target x lies at x * 512 - 478 1024ths. Target 0 is
    // before pixel 0 and gives 0. Target 1, at 34, gives 8/256 and (200 * 8) >> 8 = 6. Target 2,
    // at 546, gives 136/256 and (200 * 136) >> 8 = 106. Target 3, at 1058, is past pixel 1 and
    // gives 200.
    EXPECT_EQ(channel_row(scaled_with_workers<simple_1_kind>(row_of({0, 200}), 4, 1), 0, 0),
              (std::vector<int>{0, 6, 106, 200}));
    EXPECT_EQ(channel_row(scaled_with_workers<freeimage_1_kind>(row_of({0, 200}), 4, 1), 0, 0),
              (std::vector<int>{0, 6, 106, 200}));
}

TEST(BilinearScaling, VerticalBlendComesFirst)
{
    // Target (1, 1) of a 4 x 4 result sits half way between all four source
    // pixels. Blending the columns first gives 0 for these values; blending
    // the rows first would give 1.
    plain_image grey(2, 2, 1);
    grey.at(0, 0, 0) = 0;
    grey.at(1, 0, 0) = 0;
    grey.at(0, 1, 0) = 1;
    grey.at(1, 1, 0) = 3;
    // Traced with weights of 128/256 at position 0.5 in both directions. Columns first give (1 *
    // 128) >> 8 = 0 and (3 * 128) >> 8 = 1, and their blend is (1 * 128) >> 8 = 0. Rows first
    // would give 0 and (4 * 128) >> 8 = 2, whose blend is (2 * 128) >> 8 = 1.
    const plain_image result = scaled_with_workers<simple_4_kind>(widened(grey), 4, 4);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(result.at(1, 1, c), 0);
}

// Enlarging a 1-byte image 1000 times shifts every position by 1000 - 480
// 1024ths (target 0 lies 130/256 of the way to pixel 1) and moves the last
// positions past the last pixel, which they sample.
TEST(BilinearScaling, HugeOneByteEnlargementSamplesTheLastPixel)
{
    const plain_image result = scaled_with_workers<simple_1_kind>(row_of({10, 250}), 2000, 1);
    // The worked value is (1260 + 32500) >> 8 = 131, from 126/256 of 10 and 130/256 of 250.
    EXPECT_EQ(result.at(0, 0, 0), (10 * 126 + 250 * 130) >> 8);
    // Target 1999 lies far past pixel 1, yet it must give 250 exactly, not a blend with whatever
    // follows the row.
    EXPECT_EQ(result.at(1999, 0, 0), 250);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result),
                                      xo_test::view_of(scaling_reference::bilinear(row_of({10, 250}), 2000, 1))));
}

// --- What each representation makes and refuses ------------------------------------------

TEST(ScalingFreeImage, ResultIsA32BitImageWithoutProfile)
{
    freeimage_4_kind::image source = make_with<freeimage_4_kind>(random_pixels(9, 9, 4, 8));
    // The profile must really be attached first, or the nullptr checks below would prove nothing.
    source.set_icc_profile(image_fixtures::srgb_profile().get());
    ASSERT_NE(source.get_icc_profile()->size, 0);
    for (const auto& size : {std::pair<int, int>{3, 3}, std::pair<int, int>{20, 20}}) {
        const freeimage_4_kind::image result = source.scaled_bilinear(size.first, size.second);
        EXPECT_EQ(FreeImage_GetBPP(result.impl.bitmap), 32u);
        EXPECT_EQ(result.impl.icc_profile, nullptr);
        EXPECT_EQ(result.impl.icc_profile_transform, nullptr);
        const FIICCPROFILE* block = result.get_icc_profile();
        // get_icc_profile may return null or an empty block, and both are accepted.
        EXPECT_TRUE(block == nullptr || block->size == 0);
    }
}

TEST(ScalingFreeImage, OneByteResultIsAn8BitImageWithZeroPadding)
{
    // The 7-wide 1-byte source has padded rows. Widths 5 and 9 give results with padding too, once
    // shrinking and once enlarging.
    const freeimage_1_kind::image source = make_with<freeimage_1_kind>(random_pixels(7, 5, 1, 9));
    for (const auto& size : {std::pair<int, int>{5, 3}, std::pair<int, int>{9, 11}}) {
        const freeimage_1_kind::image result = source.scaled_bilinear(size.first, size.second);
        ASSERT_EQ(FreeImage_GetBPP(result.impl.bitmap), 8u);
        for (int y = 0; y < result.height(); ++y)
            for (std::ptrdiff_t x = result.width(); x < result.bytes_per_line(); ++x)
                EXPECT_EQ(result.data_row(y)[x], 0) << "padding of row " << y;
    }
}

TEST(ScalingFreeImage, OtherPixelSizesFailTheAssertionBeforeAnyWork)
{
    // thrown_text gives the text of what the call throws. All three images below must fail with
    // this assertion text.
    const std::string expected = "assert \"bpp==1||bpp==4\" failed at ";
    const freeimage_8_kind::image deep = freeimage_8_kind::make(4, 4);
    EXPECT_THAT(thrown_text([&] { (void)deep.scaled_bilinear(2, 2); }), HasSubstr(expected));
    const freeimage_3_kind::image rgb = freeimage_3_kind::make(4, 4);
    EXPECT_THAT(thrown_text([&] { (void)rgb.scaled_bilinear(8, 8); }), HasSubstr(expected));
    // A default-constructed image also fails, and its message names the source file and the
    // function.
    const xo::image_unified<xo::image_freeimage> empty;
    const std::string text = thrown_text([&] { (void)empty.scaled_bilinear(2, 2); });
    EXPECT_THAT(text, HasSubstr(expected));
    EXPECT_THAT(text, HasSubstr("image_simple_scale.cpp"));
    EXPECT_THAT(text, HasSubstr("scaled_bilinear"));
}

TEST(ScalingEmptySource, SimpleImageGivesTheResultAsCreated)
{
    // The source is 0 pixels wide and 5 high. Only the result's size is checked, and it must be
    // the requested 3 x 2.
    const xo::image_unified<simple_4> empty(0, 5, false);
    const xo::image_unified<simple_4> result = empty.scaled_bilinear(3, 2);
    EXPECT_EQ(result.width(), 3);
    EXPECT_EQ(result.height(), 2);
}

TEST(ScalingEmptySource, CrossbreedGivesOpaqueWhite)
{
    const xo::image_unified<xo::image_crossbreed> empty;
    // The height of 0 becomes 10, as for sources with pixels, while the width of 3 is kept.
    const xo::image_unified<xo::image_crossbreed> result = empty.scaled_bilinear(3, 0);
    ASSERT_EQ(result.width(), 3);
    ASSERT_EQ(result.height(), 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(result.get(x, y), xo::pixel_argb(0xFFFFFFFFu));
}

// --- Larger images, the shapes the batch uses ----------------------------------------------

TEST(ScalingLarge, PhotoSizedReductionsMatchTheDefinition)
{
    // 601 x 403 divides evenly by no target. 600 x 402 shrinks by a single pixel on each side, so
    // almost every span is split.
    const plain_image pixels = random_pixels(601, 403, 4, 21);
    for (const size_case& s : {size_case{601, 403, 150, 100}, size_case{601, 403, 149, 101},
                               size_case{601, 403, 600, 402}}) {
        const plain_image result = scaled_with_workers<freeimage_4_kind>(pixels, s.width, s.height);
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result),
                                          xo_test::view_of(scaling_reference::scaled(pixels, s.width, s.height))))
            << s.width << "x" << s.height;
    }
}

TEST(ScalingLarge, UniformRatioMatchesTheDefinition)
{
    // 4 source pixels per target in both directions, and 3 by 2.
    const plain_image pixels = random_pixels(240, 160, 4, 22);
    // 240 / 60 = 160 / 40 = 4 in both directions. 240 / 80 = 3 across and 160 / 80 = 2 down.
    for (const size_case& s : {size_case{240, 160, 60, 40}, size_case{240, 160, 80, 80}}) {
        const plain_image result = scaled_with_workers<simple_4_kind>(pixels, s.width, s.height);
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result),
                                          xo_test::view_of(scaling_reference::scaled(pixels, s.width, s.height))));
    }
}


// --- Scaling while the source is written ---------------------------------------------

namespace {

// Writes the source's rows into `target` a few at a time on a thread of its
// own, telling `scaling` each time, as a decoder does; `stop_after` rows
// and then gives up.
void write_rows_slowly(const plain_image& source, xo::image_freeimage& target, xo::streamed_scaling& scaling,
                       int stop_after)
{
    // The loop writes chunks of 7 rows, the last chunk taking whatever remains.
    for (int y = 0; y < source.h;) {
        const int rows = std::min(7, source.h - y);
        // A chunk that would pass stop_after is not written. give_up is called instead and the
        // function returns, so with stop_after = 60 only 56 rows arrive. With stop_after equal to
        // the height, every row is written and give_up is never called.
        if (y + rows > stop_after) {
            scaling.give_up();
            return;
        }
        for (int r = 0; r < rows; ++r)
            std::memcpy(target.data_row(y + r), source.data_row(y + r), static_cast<std::size_t>(source.bytes_per_line()));
        y += rows;
        // lines_done gets the total count of rows written so far, not the size of this chunk.
        scaling.lines_done(y);
        // The pause lets the scaling workers run between chunks, so they see the source only
        // partly written.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace

// Started before the source's rows exist, the result is exactly
// scaled_bilinear_turned of the finished source, for every code.
// Sizes with split spans, whole spans of one count (integer sums), spans of
// two counts, and one side kept.
TEST(StreamedScaling, EqualsScalingTheFinishedSourceForEveryCode)
{
    // Sizes are given for the unturned source. 96 x 64 -> 24 x 16 divides evenly by 4, while the
    // 97 x 61 cases split spans, and two cases keep one side.
    const size_case sizes[] = {{97, 61, 31, 20}, {97, 61, 20, 31}, {97, 61, 24, 15}, {96, 64, 24, 16},
                               {96, 64, 64, 40}, {97, 61, 97, 5},  {97, 61, 3, 61}};
    for (int code = 0; code <= 8; ++code) {
        for (const size_case& s : sizes) {
            const plain_image pixels = random_pixels(s.source_width, s.source_height, 4, 23);
            // Codes 5 and above swap the sides, so the request is given in the turned orientation.
            const bool transposed = code >= 5;
            const int width = transposed ? s.height : s.width;
            const int height = transposed ? s.width : s.height;
            SCOPED_TRACE("code " + std::to_string(code) + " to " + std::to_string(width) + "x" +
                         std::to_string(height));
            const xo::image_unified<xo::image_freeimage> finished = make_with<freeimage_4_kind>(pixels);
            const plain_image expected = plain_copy(finished.scaled_bilinear_turned(code, width, height));

            xo::image_freeimage target(pixels.w, pixels.h, false);
            // Only sizes that covers accepts can be streamed, so a false here would make the
            // comparison meaningless.
            ASSERT_TRUE(xo::streamed_scaling::covers(pixels.w, pixels.h, code, width, height));
            // The lambda may run for each worker count. It clears target and builds a new
            // streamed_scaling each time, so no rows from a former run are visible.
            const plain_image result = same_with_1_and_3_workers<plain_image>([&] {
                // Rows not yet written hold nothing the result may show.
                for (int y = 0; y < pixels.h; ++y)
                    std::memset(target.data_row(y), 0, static_cast<std::size_t>(pixels.bytes_per_line()));
                // The scaling takes the first row, the stride and the size before any row is
                // written. The writer thread then fills target and reports progress.
                xo::streamed_scaling scaling(target.data_row(0), target.bytes_per_line(), pixels.w, pixels.h, code,
                                             width, height);
                std::thread writer([&] { write_rows_slowly(pixels, target, scaling, pixels.h); });
                // The writer is joined before result is asked for, so every row has been reported
                // by then.
                writer.join();
                return plain_copy(scaling.result());
            });
            EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(expected)));
        }
    }
}

// A source given up half-way lets the workers go at once.
TEST(StreamedScaling, GivingUpEndsTheWorkers)
{
    // target is not cleared, since only the ending and the result's size are checked.
    const plain_image pixels = random_pixels(200, 150, 4, 24);
    xo::image_freeimage target(pixels.w, pixels.h, false);
    // Codes 0, 3 and 6 cover unturned, turned and swapped-side requests.
    for (int code : {0, 3, 6}) {
        xo::streamed_scaling scaling(target.data_row(0), target.bytes_per_line(), pixels.w, pixels.h, code, 50, 37);
        // This runs on the calling thread and gives up after 56 of the 150 rows.
        write_rows_slowly(pixels, target, scaling, 60);
        const xo::image_unified<xo::image_freeimage> result = scaling.result();
        // The width of 50 is the one requested, for the swapped code 6 too.
        EXPECT_EQ(result.width(), 50);
    }
    // never_written is destroyed at the end of the test without any lines_done or give_up call.
    xo::streamed_scaling never_written(target.data_row(0), target.bytes_per_line(), pixels.w, pixels.h, 1, 50, 37);
}

TEST(StreamedScaling, CoversReductionsOnly)
{
    EXPECT_TRUE(xo::streamed_scaling::covers(600, 400, 1, 150, 100));
    // Code 6 swaps the sides, so 100 x 150 compares with a turned 400 x 600 and shrinks both.
    EXPECT_TRUE(xo::streamed_scaling::covers(600, 400, 6, 100, 150));
    // 450 exceeds the turned width of 400, so this request grows.
    EXPECT_FALSE(xo::streamed_scaling::covers(600, 400, 6, 450, 100));
    EXPECT_FALSE(xo::streamed_scaling::covers(600, 400, 1, 601, 100));
    // A zero side is refused here rather than replaced by 10.
    EXPECT_FALSE(xo::streamed_scaling::covers(600, 400, 1, 0, 100));
}
