// The blur of transparent-adjacent pixels: every image kind and both
// variants against the plain reference for many sizes, radii and worker
// counts; what never changes (zero, colour bytes); the worked examples and
// the full-window values that show which code computed a pixel; the radius
// limit, allocation failures, metadata, shared QImage pixels and calls from
// several threads at once.

#include "support/case_name.h"
#include "filter_test_support.h"
#include "transparent_reference.h"

#include "xo/exception.h"
#include "xo/filter.h"

#include <gtest/gtest.h>

#include <QImage>

#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace operation_fixtures;
using namespace filter_test_support;
using box_reference::variant;
using transparent_reference::masked_pixels;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

const int test_widths[] = {1, 2, 5, 7, 15, 16, 17, 31, 32, 33, 50, 63, 64, 65, 100};
// 16 rows on one worker: one AVX2 block (rows 0 … 7), where a last-row − 7
// rule would take two.
const int test_heights[] = {1, 5, 7, 8, 9, 15, 16, 17, 19, 20, 24, 100};
const int test_radii[] = {1, 2, 4, 9, 20};

// --- Every kind, variant and worker count against the reference ---------------------

using reference_case = kind_case<radius_filter_kind>;

class TransparentBlurReference : public testing::TestWithParam<reference_case> {};

TEST_P(TransparentBlurReference, MatchesForEverySizeAndRadius)
{
    const reference_case& param = GetParam();
    SKIP_WITHOUT_VARIANT(param.chosen);
    const variant_scope chosen(param.chosen);
    const worker_count_scope workers(param.workers);
    int failures = 0;
    for (const int width : test_widths)
        for (const int height : test_heights)
            for (const int radius : test_radii) {
                const auto seed = static_cast<unsigned>(width * 1000 + height * 10 + radius);
                const plain_image source = masked_pixels(width, height, param.kind.bytes, seed, 25);
                if (!keep_checking(param.kind.run(source, radius),
                                   transparent_reference::blur(source, radius, param.chosen, param.workers),
                                   std::to_string(width) + "x" + std::to_string(height) + ", radius "
                                       + std::to_string(radius),
                                   failures))
                    return;
            }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TransparentBlurReference,
                         testing::ValuesIn(kind_cases(transparent_blur_kinds(), {1, 3, 4, 7})),
                         kind_case_name<radius_filter_kind>);

// --- What never changes -------------------------------------------------------------

class TransparentBlurInvariants : public testing::TestWithParam<reference_case> {};

// Zero stays zero (the mask, or alpha), and colour bytes are never touched,
// whatever the radius.
TEST_P(TransparentBlurInvariants, ZeroStaysZeroAndColoursNeverChange)
{
    const reference_case& param = GetParam();
    SKIP_WITHOUT_VARIANT(param.chosen);
    const variant_scope chosen(param.chosen);
    const worker_count_scope workers(param.workers);
    const int sample = param.kind.bytes - 1;
    for (const int radius : {1, 3, 12, 200}) {
        const plain_image source = masked_pixels(70, 41, param.kind.bytes, static_cast<unsigned>(radius), 40);
        const plain_image result = param.kind.run(source, radius);
        for (int y = 0; y < source.h; ++y)
            for (int x = 0; x < source.w; ++x) {
                if (source.at(x, y, sample) == 0) {
                    ASSERT_EQ(result.at(x, y, sample), 0) << "radius " << radius << " at (" << x << ", " << y << ")";
                }
                for (int c = 0; c < sample; ++c)
                    ASSERT_EQ(result.at(x, y, c), source.at(x, y, c))
                        << "radius " << radius << " at (" << x << ", " << y << "), byte " << c;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TransparentBlurInvariants, testing::ValuesIn(kind_cases(transparent_blur_kinds(), {3})),
                         kind_case_name<radius_filter_kind>);

// --- Worked examples: radius 2 at a straight border ----------------------------------

plain_image filled(int width, int height, int bytes, unsigned char sample)
{
    plain_image pixels = random_pixels(width, height, bytes, 99); // colours, if any
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.at(x, y, bytes - 1) = sample;
    return pixels;
}

struct border_case {
    radius_filter_kind kind;
    variant chosen;
    bool vertical; // transparent left of the border; else above it
};

void PrintTo(const border_case& c, std::ostream* out)
{
    *out << c.kind.name << ", " << box_reference::name_of(c.chosen) << (c.vertical ? ", vertical" : ", horizontal");
}

class TransparentBlurBorder : public testing::TestWithParam<border_case> {};

// Radius 2, far from the image's edges: the one-byte mask becomes 51, 153,
// 255, 255 at distance 0, 1, 2, 3 from the border, the four-byte alpha 0,
// 51, 255, 255 beside a vertical border; below a horizontal border both give
// 51, 153, 255, 255. The transparent side stays as it was.
TEST_P(TransparentBlurBorder, FallsOffTowardTheTransparentSide)
{
    const border_case& param = GetParam();
    SKIP_WITHOUT_VARIANT(param.chosen);
    const variant_scope chosen(param.chosen);
    const worker_count_scope workers(2);
    const int bytes = param.kind.bytes;
    const int border = 20;
    plain_image source = filled(40, 40, bytes, 255);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if ((param.vertical ? x : y) < border)
                source.at(x, y, bytes - 1) = 0;
    const plain_image result = param.kind.run(source, 2);

    const bool falls_to_zero = bytes == 4 && param.vertical;
    const std::vector<int> expected =
        falls_to_zero ? std::vector<int>{0, 51, 255, 255} : std::vector<int>{51, 153, 255, 255};
    for (int along = 10; along < 30; ++along) {
        for (int distance = 0; distance < 4; ++distance) {
            const int x = param.vertical ? border + distance : along;
            const int y = param.vertical ? along : border + distance;
            ASSERT_EQ(result.at(x, y, bytes - 1), expected[static_cast<std::size_t>(distance)])
                << "distance " << distance << " at (" << x << ", " << y << ")";
        }
        const int x = param.vertical ? border - 1 : along;
        const int y = param.vertical ? along : border - 1;
        ASSERT_EQ(result.at(x, y, bytes - 1), 0) << "the transparent side at (" << x << ", " << y << ")";
    }
}

std::vector<border_case> border_cases()
{
    std::vector<border_case> cases;
    for (const radius_filter_kind& kind : transparent_blur_kinds())
        for (const variant chosen : {variant::sse2, variant::avx2})
            for (const bool vertical : {true, false})
                cases.push_back({kind, chosen, vertical});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Radius2, TransparentBlurBorder, testing::ValuesIn(border_cases()),
                         [](const testing::TestParamInfo<border_case>& row) {
                             return std::string(row.param.kind.name) + "_"
                                    + box_reference::name_of(row.param.chosen)
                                    + (row.param.vertical ? "_Vertical" : "_Horizontal");
                         });

// Radius 1, a pixel whose eight neighbours are 0: a one-byte 1 or 2 stays,
// 3 … 255 become 0; a four-byte pixel keeps its alpha whatever it is (its row
// window is below half a full window, so the rows pass gives it alpha 0).
TEST(TransparentBlurIsolatedPixel, OneByteValuesAboveTwoVanishFourByteAlphaStays)
{
    const worker_count_scope workers(1);
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        for (const int value : {1, 2, 3, 100, 255}) {
            plain_image mask(9, 9, 1);
            mask.at(4, 4, 0) = static_cast<unsigned char>(value);
            EXPECT_EQ(transparent_blur_member<simple_1_kind>(mask, 1).at(4, 4, 0), value <= 2 ? value : 0)
                << box_reference::name_of(v) << ", value " << value;
            plain_image pixels = filled(9, 9, 4, 0);
            pixels.at(4, 4, 3) = static_cast<unsigned char>(value);
            EXPECT_EQ(transparent_blur_member<simple_4_kind>(pixels, 1).at(4, 4, 3), value)
                << box_reference::name_of(v) << ", alpha " << value;
        }
    }
}

// --- Full windows show which code computed a pixel -----------------------------------

struct full_case {
    std::string name; // empty: made from the kind, variant and radii
    radius_filter_kind kind;
    variant chosen;
    int width;
    int height;
    int workers;
    std::vector<int> radii;
    int first_row; // rows first_row … last_row must all hold `value`
    int last_row;
    int value;
};

class TransparentBlurFullWindows : public testing::TestWithParam<full_case> {};

TEST_P(TransparentBlurFullWindows, GiveTheValueOfTheirCode)
{
    const full_case& param = GetParam();
    SKIP_WITHOUT_VARIANT(param.chosen);
    const variant_scope chosen(param.chosen);
    const worker_count_scope workers(param.workers);
    const int sample = param.kind.bytes - 1;
    for (const int radius : param.radii) {
        const plain_image result = param.kind.run(filled(param.width, param.height, param.kind.bytes, 255), radius);
        for (int y = param.first_row; y <= param.last_row; ++y)
            for (int x = 0; x < param.width; ++x)
                ASSERT_EQ(result.at(x, y, sample), param.value)
                    << "radius " << radius << " at (" << x << ", " << y << ")";
    }
}

const std::vector<int> radii_1_to_8 = {1, 2, 3, 4, 5, 6, 7, 8};

std::vector<full_case> full_cases()
{
    const std::vector<radius_filter_kind> kinds = transparent_blur_kinds();
    const radius_filter_kind& simple_1 = kinds[0];
    const radius_filter_kind& simple_4 = kinds[2];
    std::vector<full_case> cases;
    // Full stays full for radii 1 … 8 in every driver, vector and scalar parts alike.
    for (const radius_filter_kind& kind : kinds)
        for (const variant v : {variant::sse2, variant::avx2})
            cases.push_back({"", kind, v, 50, 30, 3, radii_1_to_8, 0, 29, 255});
    // Radius 9 and 14: scalar code in both passes (narrower than 16 pixels,
    // 128-bit rows) gives 253; vector code in both passes (AVX2 blocks of
    // rows 0 … 31 on one worker, columns of a 64-pixel strip) keeps 255 where
    // the column window stays within the blocks.
    cases.push_back({"Simple4_SSE2_ScalarBothPasses", simple_4, variant::sse2, 10, 5, 1, {9, 14}, 0, 4, 253});
    cases.push_back({"Simple4_AVX2_VectorBothPasses", simple_4, variant::avx2, 64, 40, 1, {9, 14}, 0, 31 - 14, 255});
    // A one-byte 255 mask: 255 up to radius 19, 252 at radius 20, 23, 27 and 30.
    for (const variant v : {variant::sse2, variant::avx2}) {
        std::vector<int> up_to_19;
        for (int r = 1; r <= 19; ++r)
            up_to_19.push_back(r);
        cases.push_back({"", simple_1, v, 33, 20, 2, up_to_19, 0, 19, 255});
        cases.push_back({"", simple_1, v, 33, 20, 2, {20, 23, 27, 30}, 0, 19, 252});
    }
    // One row: the columns pass sums 2r + 1 copies of the temporary's value.
    cases.push_back({"Simple1_SSE2_OneRow", simple_1, variant::sse2, 20, 1, 1, {1}, 0, 0, 255});
    for (full_case& c : cases)
        if (c.name.empty())
            c.name = std::string(c.kind.name) + "_" + box_reference::name_of(c.chosen) + "_Radii"
                     + std::to_string(c.radii.front()) + "To" + std::to_string(c.radii.back());
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Uniform, TransparentBlurFullWindows, testing::ValuesIn(full_cases()),
                         xo_test::case_name());

// --- Radius limit, allocation failure, metadata ---------------------------------------

template <typename Kind>
class TransparentBlurKind : public testing::Test {};

TYPED_TEST_SUITE(TransparentBlurKind, blur_kind_types, kind_names);

// M = 255·(2r + 1) must fit 32 bits: the largest such radius still gives the
// defined result, one more is refused before anything changes.
TYPED_TEST(TransparentBlurKind, LargestRadiusWorksAndLargerIsRefused)
{
    const plain_image source = masked_pixels(6, 3, TypeParam::bytes, 11, 30);
    const int largest = xo::blur_transparent_adjacent_max_radius;
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        const worker_count_scope workers(1);
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(transparent_blur_member<TypeParam>(source, largest)),
                                          xo_test::view_of(transparent_reference::blur(source, largest, v, 1))))
            << box_reference::name_of(v);

        for (const int refused : {largest + 1, std::numeric_limits<int>::max()}) {
            typename TypeParam::image image = make_with<TypeParam>(source);
            EXPECT_EQ(image_fixtures::thrown_text([&] { image.blur_transparent_adjacent(refused); }),
                      "ERROR: blur_transparent_adjacent radius " + std::to_string(refused) + " is too large (at most "
                          + std::to_string(largest) + ").");
            EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(source)));
        }
    }
}

TYPED_TEST(TransparentBlurKind, FailedTemporaryThrowsAndLeavesTheImage)
{
    expect_failed_temporary_leaves_image<TypeParam>(
        [](typename TypeParam::image& image) { image.blur_transparent_adjacent(3); });
}

// Only the pixels change: tags, flags and the colour profile stay.
TEST(TransparentBlurMetadata, TagsFlagsAndProfileStay)
{
    for (const int bytes : {1, 4}) {
        const worker_count_scope workers(3);
        const plain_image source = masked_pixels(40, 12, bytes, 5, 30);
        xo::image_unified<xo::image_freeimage> image =
            bytes == 1 ? make_with<freeimage_1_kind>(source) : make_with<freeimage_4_kind>(source);
        const image_fixtures::profile_ptr wide_gamut = image_fixtures::wide_gamut_profile();
        image.set_icc_profile(wide_gamut.get());
        const std::vector<unsigned char> profile = image_fixtures::embedded_bytes(image.impl);
        image.tags[QStringLiteral("Artist")] = QStringLiteral("Someone");
        image.is_tiff = true;

        image.blur_transparent_adjacent(3);

        const variant machine = machine_has_avx2() ? variant::avx2 : variant::sse2;
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image),
                                          xo_test::view_of(transparent_reference::blur(source, 3, machine, 3))));
        EXPECT_EQ(image.bytes_per_pixel(), bytes);
        EXPECT_EQ(image_fixtures::embedded_bytes(image.impl), profile);
        EXPECT_EQ(image.tags, (xo::exif_tag_map{{QStringLiteral("Artist"), QStringLiteral("Someone")}}));
        EXPECT_FALSE(image.is_jpeg);
        EXPECT_TRUE(image.is_tiff);
    }
}

// A crossbreed whose QImage shares its pixels with another QImage: the
// other QImage keeps its pixels.
TEST(TransparentBlurCrossbreed, SharedPixelsAreDetachedBeforeWriting)
{
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        const worker_count_scope workers(3);
        const plain_image source = masked_pixels(40, 30, 4, 3, 30);
        xo::image_unified<xo::image_crossbreed> image = make_with<crossbreed_kind>(source);
        const QImage sharing = static_cast<const QImage&>(image.impl);
        ASSERT_EQ(sharing.constBits(), image.impl.constBits());

        image.blur_transparent_adjacent(2);

        EXPECT_NE(sharing.constBits(), image.impl.constBits());
        xo::image_unified<xo::image_crossbreed> other;
        static_cast<QImage&>(other.impl) = sharing;
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(other), xo_test::view_of(source)));
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image),
                                          xo_test::view_of(transparent_reference::blur(source, 2, v, 3))))
            << box_reference::name_of(v);
    }
}

// --- Several calls at once ---------------------------------------------------------------

// The drop shadow runs one-byte filters from two threads at the same time;
// here the blur of transparent-adjacent pixels, the shrink and the box blur
// run side by side on the same instantiation, each to its own result.
TEST(TransparentBlurConcurrency, FiltersFromTwoThreadsGiveTheirOwnResults)
{
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        const worker_count_scope workers(4);
        const plain_image first = masked_pixels(70, 45, 1, 21, 20);
        const plain_image second = masked_pixels(33, 90, 1, 22, 3);
        const plain_image first_expected = transparent_reference::blur(first, 5, v, 4);
        const plain_image second_shrunk = transparent_reference::shrink(second, 2);
        const plain_image second_blurred = box_reference::blur(second, 3, true, true, v, 4);
        const auto same = [](const plain_image& a, const plain_image& b) {
            return xo_test::compare_images(xo_test::view_of(a), xo_test::view_of(b)).largest == 0;
        };
        bool first_ok = true;
        bool second_ok = true;
        std::thread other([&] {
            for (int k = 0; k < 20; ++k)
                second_ok = second_ok && same(shrink_member<simple_1_kind>(second, 2), second_shrunk)
                            && same(blur_member<simple_1_kind>(second, 3, true, true), second_blurred);
        });
        for (int k = 0; k < 40; ++k)
            first_ok = first_ok && same(transparent_blur_member<simple_1_kind>(first, 5), first_expected);
        other.join();
        EXPECT_TRUE(first_ok) << box_reference::name_of(v);
        EXPECT_TRUE(second_ok) << box_reference::name_of(v);
    }
}

// --- Memory bounds -------------------------------------------------------------------------

// `filter` on the pixels laid against an inaccessible page must give `expected`.
template <int N, typename Filter>
void expect_inside_pixels(const plain_image& source, bool at_end, const Filter& filter, const plain_image& expected,
                          const std::string& what)
{
    guarded_image<N> guarded(source, at_end);
    filter(guarded.image);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(guarded.image), xo_test::view_of(expected))) << what;
}

// Byte images are never read or written past their pixels, neither at the
// end of the last row nor before the first (no wide loads or gathers that
// reach beyond a row's last byte): the pixels lie against inaccessible pages.
TEST(FilterMemoryBounds, FiltersStayInsideThePixels)
{
    using one_byte = xo::image_unified<xo::image_simple<1, unsigned char>>;
    using four_bytes = xo::image_unified<xo::image_simple<4, unsigned char>>;
    struct size {
        int width, height;
    };
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        const worker_count_scope workers(3);
        for (const size s : {size{37, 19}, size{8, 9}, size{33, 16}, size{64, 17}, size{1, 17}, size{17, 1}})
            for (const bool at_end : {true, false}) {
                const std::string what = std::string(box_reference::name_of(v)) + ", " + std::to_string(s.width)
                                         + "x" + std::to_string(s.height)
                                         + (at_end ? ", guard after" : ", guard before");
                const plain_image mask = masked_pixels(s.width, s.height, 1, 7, 10);
                expect_inside_pixels<1>(mask, at_end, [](one_byte& i) { i.shrink_from_transparent(3); },
                                        transparent_reference::shrink(mask, 3), what + ", shrink");
                expect_inside_pixels<1>(mask, at_end, [](one_byte& i) { i.blur_transparent_adjacent(2); },
                                        transparent_reference::blur(mask, 2, v, 3), what + ", transparent blur");
                expect_inside_pixels<1>(mask, at_end, [](one_byte& i) { i.blur_box(2, true, true); },
                                        box_reference::blur(mask, 2, true, true, v, 3), what + ", box blur");
                const plain_image colours = masked_pixels(s.width, s.height, 4, 8, 10);
                expect_inside_pixels<4>(colours, at_end, [](four_bytes& i) { i.blur_transparent_adjacent(2); },
                                        transparent_reference::blur(colours, 2, v, 3), what + ", four bytes");
            }
    }
}

} // namespace
