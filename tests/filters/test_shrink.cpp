// The shrink from transparent: both kinds and variants against the naive
// definition (a pixel becomes 0 when its clipped (2r + 1)² window holds a 0)
// on random masks for many sizes, radii and worker counts; a single zero's
// square; radii far beyond the image; allocation failure and metadata.

#include "filter_test_support.h"
#include "transparent_reference.h"

#include "xo/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace operation_fixtures;
using namespace filter_test_support;
using box_reference::variant;
using transparent_reference::masked_pixels;

namespace {

const int test_widths[] = {1, 2, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 63, 65, 100};
const int test_heights[] = {1, 2, 7, 8, 9, 15, 16, 17, 24, 33, 100};
const int test_radii[] = {1, 2, 3, 7, 40};

using shrink_case = kind_case<radius_filter_kind>;

// --- Against the definition ------------------------------------------------------------

class ShrinkDefinition : public testing::TestWithParam<shrink_case> {};

// Sparse zeros (2 %) keep most of a large image alive at small radii;
// denser ones (15 %) test the counts with many zeros in a window.
TEST_P(ShrinkDefinition, MatchesOnRandomMasks)
{
    const shrink_case& param = GetParam();
    SKIP_WITHOUT_VARIANT(param.chosen);
    const variant_scope chosen(param.chosen);
    const worker_count_scope workers(param.workers);
    int failures = 0;
    for (const int width : test_widths)
        for (const int height : test_heights)
            for (const int radius : test_radii)
                for (const int zero_percent : {2, 15}) {
                    const plain_image source = masked_pixels(
                        width, height, 1, static_cast<unsigned>(width * 1000 + height * 10 + radius + zero_percent),
                        zero_percent);
                    if (!keep_checking(param.kind.run(source, radius), transparent_reference::shrink(source, radius),
                                       std::to_string(width) + "x" + std::to_string(height) + ", radius "
                                           + std::to_string(radius) + ", " + std::to_string(zero_percent)
                                           + " % zeros",
                                       failures))
                        return;
                }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShrinkDefinition, testing::ValuesIn(kind_cases(shrink_kinds(), {1, 3, 4, 7})),
                         kind_case_name<radius_filter_kind>);

// --- Shapes that show the window ----------------------------------------------------------

class ShrinkShapes : public testing::TestWithParam<shrink_case> {};

// One zero at (x0, y0) in an image of 200 clears exactly its square, clipped
// to the image, and nothing else (the rest stays 200, not 255); near a
// corner only the part inside; the image border clears nothing.
TEST_P(ShrinkShapes, SingleZeroClearsItsSquare)
{
    const shrink_case& param = GetParam();
    SKIP_WITHOUT_VARIANT(param.chosen);
    const variant_scope chosen(param.chosen);
    const worker_count_scope workers(param.workers);
    struct spot {
        int x0, y0, radius;
    };
    for (const spot s : {spot{20, 15, 3}, spot{1, 2, 4}, spot{43, 30, 2}, spot{0, 0, 1}}) {
        plain_image source(44, 31, 1);
        std::fill(source.pixels.begin(), source.pixels.end(), static_cast<unsigned char>(200));
        source.at(s.x0, s.y0, 0) = 0;
        const plain_image result = param.kind.run(source, s.radius);
        for (int y = 0; y < source.h; ++y)
            for (int x = 0; x < source.w; ++x) {
                const bool inside = std::abs(x - s.x0) <= s.radius && std::abs(y - s.y0) <= s.radius;
                ASSERT_EQ(result.at(x, y, 0), inside ? 0 : 200)
                    << "zero at (" << s.x0 << ", " << s.y0 << "), radius " << s.radius << ": (" << x << ", " << y
                    << ")";
            }
    }
}

// Without a zero nothing changes; a mask of zeros stays zeros.
TEST_P(ShrinkShapes, NoZeroAndAllZero)
{
    const shrink_case& param = GetParam();
    SKIP_WITHOUT_VARIANT(param.chosen);
    const variant_scope chosen(param.chosen);
    const worker_count_scope workers(param.workers);
    plain_image alive = random_pixels(37, 19, 1, 8);
    for (unsigned char& byte : alive.pixels)
        byte = static_cast<unsigned char>(byte | 1);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(param.kind.run(alive, 5)), xo_test::view_of(alive)));
    const plain_image zeros(37, 19, 1);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(param.kind.run(zeros, 5)), xo_test::view_of(zeros)));
}

// A radius as large as the larger side, or any larger radius up to the
// largest int, clears the whole image as soon as it holds one zero.
TEST_P(ShrinkShapes, HugeRadiusClearsEverythingAroundOneZero)
{
    const shrink_case& param = GetParam();
    SKIP_WITHOUT_VARIANT(param.chosen);
    const variant_scope chosen(param.chosen);
    const worker_count_scope workers(param.workers);
    plain_image source(45, 20, 1);
    std::fill(source.pixels.begin(), source.pixels.end(), static_cast<unsigned char>(9));
    source.at(44, 19, 0) = 0;
    for (const int radius : {45, 1000, std::numeric_limits<int>::max()})
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(param.kind.run(source, radius)),
                                          xo_test::view_of(plain_image(45, 20, 1))))
            << "radius " << radius;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShrinkShapes, testing::ValuesIn(kind_cases(shrink_kinds(), {1, 3})),
                         kind_case_name<radius_filter_kind>);

// --- Allocation failure and metadata ----------------------------------------------------

template <typename Kind>
class ShrinkKind : public testing::Test {};

using shrink_kind_types = testing::Types<simple_1_kind, freeimage_1_kind>;
TYPED_TEST_SUITE(ShrinkKind, shrink_kind_types, kind_names);

TYPED_TEST(ShrinkKind, FailedTemporaryThrowsAndLeavesTheImage)
{
    expect_failed_temporary_leaves_image<TypeParam>(
        [](typename TypeParam::image& image) { image.shrink_from_transparent(3); });
}

TEST(ShrinkMetadata, TagsFlagsAndProfileStay)
{
    const worker_count_scope workers(2);
    const plain_image source = masked_pixels(30, 12, 1, 4, 5);
    xo::image_unified<xo::image_freeimage> image = make_with<freeimage_1_kind>(source);
    const image_fixtures::profile_ptr wide_gamut = image_fixtures::wide_gamut_profile();
    image.set_icc_profile(wide_gamut.get());
    const std::vector<unsigned char> profile = image_fixtures::embedded_bytes(image.impl);
    image.tags[QStringLiteral("Artist")] = QStringLiteral("Someone");
    image.is_raw = true;

    image.shrink_from_transparent(2);

    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image),
                                      xo_test::view_of(transparent_reference::shrink(source, 2))));
    EXPECT_EQ(image.bytes_per_pixel(), 1);
    EXPECT_EQ(image_fixtures::embedded_bytes(image.impl), profile);
    EXPECT_EQ(image.tags, (xo::exif_tag_map{{QStringLiteral("Artist"), QStringLiteral("Someone")}}));
    EXPECT_TRUE(image.is_raw);
}

} // namespace
