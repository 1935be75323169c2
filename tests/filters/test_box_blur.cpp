// The box blur: every image kind and both variants against the plain
// reference for many sizes and worker counts, probes that show which code
// computed a pixel, the pass flags, the radius limit, allocation failures,
// shared QImage pixels and two blurs at once.

#include "box_blur_reference.h"
#include "support/case_name.h"
#include "filter_test_support.h"

#include "xo/exception.h"
#include "xo/filter.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>


using namespace operation_fixtures;
using namespace filter_test_support;
using box_reference::variant;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

const int test_widths[] = {1, 2, 5, 7, 15, 16, 17, 31, 32, 33, 50, 63, 64, 65, 100};
const int test_heights[] = {1, 5, 6, 7, 8, 9, 15, 16, 19, 20, 100};

struct passes {
    const char* name;
    int radius;
    bool rows;
    bool columns;
};

// Both passes at a small, a middle and a large radius (20 exceeds most of the
// sizes, so borders repeat many times), and each pass alone.
const passes test_passes[] = {
    {"both r=1", 1, true, true},   {"both r=3", 3, true, true},   {"both r=20", 20, true, true},
    {"rows r=2", 2, true, false}, {"columns r=5", 5, false, true},
};

std::string describe(int width, int height, const passes& pass)
{
    return std::to_string(width) + "x" + std::to_string(height) + ", " + pass.name;
}

// --- Every kind, variant and worker count against the reference ---------------------

using reference_case = kind_case<blur_kind>;

class BoxBlurReference : public testing::TestWithParam<reference_case> {};

TEST_P(BoxBlurReference, MatchesForEverySizeAndPass)
{
    const reference_case& param = GetParam();
    SKIP_WITHOUT_VARIANT(param.chosen);
    const variant_scope chosen(param.chosen);
    const worker_count_scope workers(param.workers);
    int failures = 0;
    for (const int width : test_widths)
        for (const int height : test_heights)
            for (const passes& pass : test_passes) {
                const plain_image source =
                    random_pixels(width, height, param.kind.bytes, static_cast<unsigned>(width * 1000 + height));
                const plain_image expected =
                    box_reference::blur(source, pass.radius, pass.rows, pass.columns, param.chosen, param.workers);
                if (!keep_checking(param.kind.blur(source, pass.radius, pass.rows, pass.columns), expected,
                                   describe(width, height, pass), failures))
                    return;
            }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BoxBlurReference, testing::ValuesIn(kind_cases(blur_kinds(), {1, 3, 4, 7})),
                         kind_case_name<blur_kind>);

// --- Probes: a uniform image shows which code computed each pixel --------------------

// One run on a uniform one-byte image; `expected` gives the value of each row
// (along_rows) or of each column as ranges [first, last].
struct value_range {
    int first;
    int last;
    int value;
};

struct probe {
    const char* name;
    variant chosen;
    int width;
    int height;
    int workers;
    int radius;
    bool rows;
    bool columns;
    int fill;
    bool along_rows; // the ranges count rows; otherwise columns
    std::vector<value_range> expected;
};

class BoxBlurProbe : public testing::TestWithParam<probe> {};

TEST_P(BoxBlurProbe, ShowsWhichCodeComputedEachPixel)
{
    const probe& p = GetParam();
    SKIP_WITHOUT_VARIANT(p.chosen);
    const variant_scope chosen(p.chosen);
    const worker_count_scope workers(p.workers);
    plain_image source(p.width, p.height, 1);
    std::fill(source.pixels.begin(), source.pixels.end(), static_cast<unsigned char>(p.fill));
    const plain_image result = blur_member<simple_1_kind>(source, p.radius, p.rows, p.columns);
    for (const value_range& range : p.expected)
        for (int k = range.first; k <= range.last; ++k)
            for (int other = 0; other < (p.along_rows ? p.width : p.height); ++other) {
                const int x = p.along_rows ? other : k;
                const int y = p.along_rows ? k : other;
                ASSERT_EQ(result.at(x, y, 0), range.value) << "at (" << x << ", " << y << ")";
            }
}

// 41 × (1.0f / 41) is below 1 in single precision: truncating code turns a
// uniform 255 into 254 at radius 20, and into 253 when both passes truncate.
const probe probes[] = {
    {"Sse2RowsTruncateEveryRow", variant::sse2, 10, 20, 1, 20, true, false, 255, true, {{0, 19, 254}}},
    {"Avx2RowsStripOf20RowsHasTwoBlocks", variant::avx2, 10, 20, 1, 20, true, false, 255, true,
     {{0, 15, 255}, {16, 19, 254}}},
    {"Avx2RowsStripFrom10To19HasNoBlock", variant::avx2, 10, 20, 2, 20, true, false, 255, true,
     {{0, 7, 255}, {8, 19, 254}}},
    {"Avx2RowsStripOf6RowsHasNoBlock", variant::avx2, 10, 6, 1, 20, true, false, 255, true, {{0, 5, 254}}},
    {"Sse2Columns50WideVectorTo47", variant::sse2, 50, 10, 1, 20, false, true, 255, false,
     {{0, 47, 255}, {48, 49, 254}}},
    {"Avx2Columns50WideVectorTo31", variant::avx2, 50, 10, 1, 20, false, true, 255, false,
     {{0, 31, 255}, {32, 49, 254}}},
    {"Sse2ColumnsStripsOf25HaveOneVectorGroup", variant::sse2, 50, 10, 2, 20, false, true, 255, false,
     {{0, 15, 255}, {16, 24, 254}, {25, 40, 255}, {41, 49, 254}}},
    {"Sse2BothPassesScalar", variant::sse2, 10, 5, 1, 20, true, true, 255, true, {{0, 4, 253}}},
    {"Sse2UniformOneTruncatesToZero", variant::sse2, 10, 5, 1, 20, true, false, 1, true, {{0, 4, 0}}},
    {"Sse2Radius19KeepsUniform", variant::sse2, 10, 5, 1, 19, true, true, 255, true, {{0, 4, 255}}},
    {"Sse2Radius23Truncates", variant::sse2, 10, 5, 1, 23, true, false, 255, true, {{0, 4, 254}}},
};

INSTANTIATE_TEST_SUITE_P(Uniform, BoxBlurProbe, testing::ValuesIn(probes),
                         xo_test::case_name());

// Four-byte images: vector rounding and the integer quotient keep a uniform
// image, in both variants, whatever the split.
TEST(BoxBlurFourBytes, UniformImageStaysUniform)
{
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        const worker_count_scope workers(3);
        plain_image source(50, 9, 4);
        std::fill(source.pixels.begin(), source.pixels.end(), static_cast<unsigned char>(255));
        for (const int radius : {1, 20, 23, 30})
            EXPECT_TRUE(xo_test::images_match(xo_test::view_of(blur_member<simple_4_kind>(source, radius, true, true)),
                                              xo_test::view_of(source)))
                << box_reference::name_of(v) << " radius " << radius;
    }
}

// The border repeats: with radius 1 the first output of 0, 30, 60 is the mean
// of 0, 0, 30 and the last one the mean of 30, 60, 60.
TEST(BoxBlurBorder, RepeatsTheEdgePixels)
{
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        plain_image source(3, 1, 4);
        const unsigned char values[] = {0, 30, 60};
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c)
                source.at(x, 0, c) = values[x];
        const plain_image result = blur_member<simple_4_kind>(source, 1, true, false);
        EXPECT_EQ(result.at(0, 0, 0), 10) << box_reference::name_of(v);
        EXPECT_EQ(result.at(1, 0, 1), 30) << box_reference::name_of(v);
        EXPECT_EQ(result.at(2, 0, 3), 50) << box_reference::name_of(v);
    }
}

// --- Pass flags: only the pixels change -----------------------------------------------

xo::image_unified<xo::image_freeimage> tagged_freeimage(int width, int height)
{
    xo::image_unified<xo::image_freeimage> image = make_with<freeimage_4_kind>(random_pixels(width, height, 4, 7));
    const image_fixtures::profile_ptr profile = image_fixtures::wide_gamut_profile();
    image.set_icc_profile(profile.get());
    image.tags[QStringLiteral("Artist")] = QStringLiteral("Someone");
    image.is_jpeg = true;
    image.is_raw = true;
    return image;
}

TEST(BoxBlurPasses, NeitherPassLeavesTheImageUntouched)
{
    xo::image_unified<xo::image_freeimage> image = tagged_freeimage(20, 10);
    const plain_image before = plain_copy(image);
    const void* bitmap = image.impl.bitmap;
    image.blur_box(3, false, false);
    EXPECT_EQ(image.impl.bitmap, bitmap);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(before)));
}

struct pass_flags {
    const char* name;
    bool rows;
    bool columns;
};

class BoxBlurPassFlags : public testing::TestWithParam<pass_flags> {};

// One pass as well as both: the tags, flags and colour profile stay, and the
// pixels are the reference's.
TEST_P(BoxBlurPassFlags, KeepTagsFlagsAndProfile)
{
    const pass_flags& flags = GetParam();
    const worker_count_scope workers(3);
    const variant_scope chosen(variant::sse2);
    xo::image_unified<xo::image_freeimage> image = tagged_freeimage(40, 12);
    const std::vector<unsigned char> profile = image_fixtures::embedded_bytes(image.impl);
    const plain_image expected =
        box_reference::blur(plain_copy(image), 4, flags.rows, flags.columns, variant::sse2, 3);

    image.blur_box(4, flags.rows, flags.columns);

    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(expected)));
    EXPECT_EQ(image_fixtures::embedded_bytes(image.impl), profile);
    EXPECT_NE(image.impl.icc_profile, nullptr);
    EXPECT_NE(image.get_icc_profile_transform(), nullptr);
    EXPECT_EQ(image.tags, (xo::exif_tag_map{{QStringLiteral("Artist"), QStringLiteral("Someone")}}));
    EXPECT_TRUE(image.is_jpeg);
    EXPECT_FALSE(image.is_tiff);
    EXPECT_TRUE(image.is_raw);
}

INSTANTIATE_TEST_SUITE_P(Flags, BoxBlurPassFlags,
                         testing::Values(pass_flags{"Both", true, true}, pass_flags{"RowsOnly", true, false},
                                         pass_flags{"ColumnsOnly", false, true}),
                         xo_test::case_name());

// --- Radius limit and allocation failure, every kind -------------------------------

template <typename Kind>
class BoxBlurKind : public testing::Test {};

TYPED_TEST_SUITE(BoxBlurKind, blur_kind_types, kind_names);

// Window sums are 32-bit: the largest accepted radius still gives exact
// means, one more is refused before anything changes.
TYPED_TEST(BoxBlurKind, LargestRadiusWorksAndLargerIsRefused)
{
    const plain_image source = random_pixels(5, 3, TypeParam::bytes, 11);
    const int largest = xo::blur_box_max_radius;
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        const worker_count_scope workers(1);
        EXPECT_TRUE(xo_test::images_match(
            xo_test::view_of(blur_member<TypeParam>(source, largest, true, true)),
            xo_test::view_of(box_reference::blur(source, largest, true, true, v, 1))))
            << box_reference::name_of(v);

        for (const int refused : {largest + 1, std::numeric_limits<int>::max()}) {
            typename TypeParam::image image = make_with<TypeParam>(source);
            try {
                image.blur_box(refused, true, true);
                ADD_FAILURE() << "radius " << refused << " was accepted";
            } catch (const xo::exception& e) {
                EXPECT_EQ(std::string(e.what()), "ERROR: box blur radius " + std::to_string(refused)
                                                     + " is too large (at most " + std::to_string(largest) + ").");
            }
            EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(source)));
        }
    }
}

TEST(BoxBlurRadiusLimitValue, SumOfTheWidestWindowFits32Bits)
{
    const std::int64_t widest = (2 * static_cast<std::int64_t>(xo::blur_box_max_radius) + 1) * 255;
    EXPECT_LE(widest, std::numeric_limits<std::int32_t>::max());
    EXPECT_GT(widest + 2 * 255, std::numeric_limits<std::int32_t>::max());
}

// The temporary cannot be made: std::bad_alloc, and the image is unchanged
// (never half-done, never reported as done).
TYPED_TEST(BoxBlurKind, FailedTemporaryThrowsAndLeavesTheImage)
{
    expect_failed_temporary_leaves_image<TypeParam>(
        [](typename TypeParam::image& image) { image.blur_box(3, true, true); });
}

// --- Shared QImage pixels -----------------------------------------------------------------

// A crossbreed whose QImage shares its pixels with another QImage: the blur
// detaches it on the calling thread, so the other QImage keeps its pixels.
TEST(BoxBlurCrossbreed, SharedPixelsAreDetachedBeforeWriting)
{
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        const worker_count_scope workers(3);
        const plain_image source = random_pixels(40, 30, 4, 3);
        xo::image_unified<xo::image_crossbreed> image = make_with<crossbreed_kind>(source);
        const QImage sharing = static_cast<const QImage&>(image.impl);
        ASSERT_EQ(sharing.constBits(), image.impl.constBits());

        image.blur_box(2, true, true);

        EXPECT_NE(sharing.constBits(), image.impl.constBits());
        xo::image_unified<xo::image_crossbreed> other;
        static_cast<QImage&>(other.impl) = sharing;
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(other), xo_test::view_of(source)));
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image),
                                          xo_test::view_of(box_reference::blur(source, 2, true, true, v, 3))))
            << box_reference::name_of(v);
    }
}

// --- Two blurs at once ------------------------------------------------------------------------

// The drop shadow runs two one-byte blurs at the same time from two threads;
// each must get its own result.
TEST(BoxBlurConcurrency, TwoBlursAtOnceGiveTheirOwnResults)
{
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        const worker_count_scope workers(4);
        const plain_image first = random_pixels(70, 45, 1, 21);
        const plain_image second = random_pixels(33, 90, 1, 22);
        const plain_image first_expected = box_reference::blur(first, 6, true, true, v, 4);
        const plain_image second_expected = box_reference::blur(second, 2, true, true, v, 4);
        bool first_ok = true;
        bool second_ok = true;
        std::thread other([&] {
            for (int k = 0; k < 30; ++k)
                second_ok = second_ok
                            && xo_test::compare_images(
                                   xo_test::view_of(blur_member<simple_1_kind>(second, 2, true, true)),
                                   xo_test::view_of(second_expected))
                                       .largest
                                   == 0;
        });
        for (int k = 0; k < 30; ++k)
            first_ok = first_ok
                       && xo_test::compare_images(xo_test::view_of(blur_member<simple_1_kind>(first, 6, true, true)),
                                                  xo_test::view_of(first_expected))
                                  .largest
                              == 0;
        other.join();
        EXPECT_TRUE(first_ok) << box_reference::name_of(v);
        EXPECT_TRUE(second_ok) << box_reference::name_of(v);
    }
}

} // namespace
