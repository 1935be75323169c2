// Nearest-neighbour scaling (scaled_fast) and zooming with an offset
// (scaled_and_translated_fast): each representation's sampling rule over
// many sizes, the examples of both operations, the size rules, the FreeImage
// refusals, the timer line and the centring flag.

#include "operation_fixtures.h"
#include "support/capture.h"

#include "xo/image_simple.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

using namespace operation_fixtures;
using image_fixtures::thrown_text;
using testing::HasSubstr;

namespace {

// Clamps value into 0 to size - 1, so limited(7, 5) gives 4 and limited(-2, 5) gives 0; a size of
// 0 gives 0.
int limited(int value, int size)
{
    return std::max(0, std::min(value, size - 1));
}

// Source column (or row) of each target column for scaled_fast.
template <typename Kind>
std::vector<int> sampled_positions(int target, int source)
{
    std::vector<int> positions;
    // The ratio is kept in float, and the positions for every kind are derived from it in float.
    const float ratio = static_cast<float>(source) / static_cast<float>(target);
    for (int t = 0; t < target; ++t) {
        // Kinds not backed by FreeImage truncate t * ratio: doubling 8 to 16 gives ratio 0.5, so t
        // = 1 maps to 0 and t = 3 to 1.
        if constexpr (!std::is_same_v<typename Kind::impl, xo::image_freeimage>) {
            positions.push_back(limited(static_cast<int>(static_cast<float>(t) * ratio), source)); // truncated
        } else if constexpr (Kind::bytes == 1) {
            // One-byte FreeImage rounds to the nearest pixel by adding 0.5 to the float product in
            // double: doubling gives t = 1 at 0.5 + 0.5, so column 1.
            positions.push_back(
                limited(static_cast<int>(static_cast<double>(static_cast<float>(t) * ratio) + 0.5), source));
        } else {
            // Four-byte FreeImage uses a step fixed at 1/1024: doubling 8 to 16 gives step 512, so
            // t = 1 gives (512 + 512) / 1024 = 1, t = 2 gives 1536 / 1024 = 1 and t = 3 gives 2.
            const int step = source * 1024 / target;
            positions.push_back(limited((t * step + 512) / 1024, source));
        }
    }
    return positions;
}

// Builds a columns.size() by rows.size() image by copying the listed source pixel for every
// channel; a -1 column or row leaves the target pixel as the plain_image constructor left it.
plain_image sampled(const plain_image& source, const std::vector<int>& columns, const std::vector<int>& rows)
{
    plain_image target(static_cast<int>(columns.size()), static_cast<int>(rows.size()), source.bytes);
    for (int y = 0; y < target.h; ++y)
        for (int x = 0; x < target.w; ++x)
            for (int c = 0; c < source.bytes; ++c)
                if (columns[static_cast<std::size_t>(x)] >= 0 && rows[static_cast<std::size_t>(y)] >= 0)
                    target.at(x, y, c) =
                        source.at(columns[static_cast<std::size_t>(x)], rows[static_cast<std::size_t>(y)], c);
    return target;
}

// Source column (or row) of each target column for scaled_and_translated_fast:
// t * factor + offset truncated toward zero; -1 outside the source.
std::vector<int> zoomed_positions(int target, int source, float factor, int offset)
{
    std::vector<int> positions;
    for (int t = 0; t < target; ++t) {
        // Offset is added after the float multiply, so t = 5, factor 0.5 and offset -3 give -0.5.
        const float p = static_cast<float>(t) * factor + static_cast<float>(offset);
        // Truncation is toward zero, so -0.5 becomes -0.0, which passes the >= 0.0 test and shows
        // column 0, while -1.0 stays -1 and lies outside.
        const double whole = std::trunc(static_cast<double>(p));
        // A NaN factor fails both comparisons and yields -1 everywhere; a factor of 1e30 keeps
        // only t = 0 at column 0 and pushes every later position past the source.
        positions.push_back(whole >= 0.0 && whole < source ? static_cast<int>(whole) : -1);
    }
    return positions;
}

// Every scaled_fast result the tests compare goes through same_with_1_and_3_workers, which gets
// its plain_image from the lambda.
template <typename Kind>
plain_image scaled_fast_with_workers(const typename Kind::image& source, int width, int height)
{
    return same_with_1_and_3_workers<plain_image>([&] { return plain_copy(source.scaled_fast(width, height)); });
}

template <typename Kind>
plain_image zoomed_with_workers(const typename Kind::image& source, int dx, int dy, int width, int height,
                                float factor)
{
    // The zoom prints a timer line to stdout, so each call runs inside a capture whose text is
    // read and dropped.
    return same_with_1_and_3_workers<plain_image>([&] {
        xo_test::captured_stdout captured_out;
        // The final false turns centring off, so dx and dy act directly as the offsets
        // zoomed_positions adds.
        plain_image result = plain_copy(source.scaled_and_translated_fast(dx, dy, width, height, factor, false));
        captured_out.text();
        return result;
    });
}

} // namespace

template <typename Kind>
class FastScaling : public testing::Test {
protected:
    // FreeImage-backed kinds differ from the rest in sampling, in size replacement and in which
    // sources count as too small, and the tests branch on this flag.
    static constexpr bool is_freeimage = std::is_same_v<typename Kind::impl, xo::image_freeimage>;
};

using fast_kinds = testing::Types<simple_1_kind, simple_4_kind, freeimage_1_kind, freeimage_4_kind, crossbreed_kind>;
// Each FastScaling test runs once for each of the five kinds listed.
TYPED_TEST_SUITE(FastScaling, fast_kinds, kind_names);

// --- scaled_fast ----------------------------------------------------------------

// Own size, halving, doubling and odd ratios; widths 5 and 7 give 1-byte
// FreeImage rows padding, which must not shift any position.
TYPED_TEST(FastScaling, ScaledFastFollowsItsSamplingRule)
{
    struct size_case {
        int source_width, source_height, width, height;
    };
    // The seed advances per case, so each size gets its own random pixels.
    unsigned seed = 1;
    // The cases cover same size, exact halving and doubling, mixed up and down per axis, a 64 x 33
    // source cut to 7 x 7 by non-integer ratios, and a single-pixel target.
    for (const size_case& s : {size_case{9, 6, 9, 6}, size_case{10, 6, 5, 3}, size_case{5, 3, 10, 6},
                               size_case{7, 5, 3, 11}, size_case{5, 7, 12, 4}, size_case{17, 9, 33, 2},
                               size_case{64, 33, 7, 7}, size_case{6, 6, 1, 1}}) {
        SCOPED_TRACE(std::to_string(s.source_width) + "x" + std::to_string(s.source_height) + " -> "
                     + std::to_string(s.width) + "x" + std::to_string(s.height));
        const plain_image pixels = random_pixels(s.source_width, s.source_height, TypeParam::bytes, seed++);
        const plain_image result =
            scaled_fast_with_workers<TypeParam>(make_with<TypeParam>(pixels), s.width, s.height);
        const plain_image expected =
            sampled(pixels, sampled_positions<TypeParam>(s.width, s.source_width),
                    sampled_positions<TypeParam>(s.height, s.source_height));
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(expected)));
    }
}

// Halving takes the even columns; doubling takes 0, 0, 1, 1, ... where
// positions are truncated and 0, 1, 1, 2, ... where the nearest pixel counts.
TYPED_TEST(FastScaling, HalvingAndDoublingPickTheseColumns)
{
    // Each pixel holds x + 10 * y, so a sampled value names its source column and row; the
    // largest, 77, fits a byte.
    plain_image pixels(8, 4, TypeParam::bytes);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < TypeParam::bytes; ++c)
                pixels.at(x, y, c) = static_cast<unsigned char>(x + 10 * y);
    const typename TypeParam::image source = make_with<TypeParam>(pixels);
    // Halving comes out the same for all kinds: truncation gives 2t, and both FreeImage rounding
    // rules give 2t as well, so row 1 shows source row 2 at columns 0, 2, 4, 6.
    const plain_image half = scaled_fast_with_workers<TypeParam>(source, 4, 2);
    const plain_image twice = scaled_fast_with_workers<TypeParam>(source, 16, 8);
    std::vector<int> half_row, twice_row, twice_column;
    for (int x = 0; x < 4; ++x)
        half_row.push_back(half.at(x, 1, 0));
    // Only the first 7 of the 16 doubled columns and of the 8 doubled rows are read; they are
    // enough to show where truncation and rounding part.
    for (int x = 0; x < 7; ++x) {
        twice_row.push_back(twice.at(x, 0, 0));
        twice_column.push_back(twice.at(0, x, 0));
    }
    EXPECT_EQ(half_row, (std::vector<int>{20, 22, 24, 26}));
    if (TestFixture::is_freeimage) {
        EXPECT_EQ(twice_row, (std::vector<int>{0, 1, 1, 2, 2, 3, 3}));
        EXPECT_EQ(twice_column, (std::vector<int>{0, 10, 10, 20, 20, 30, 30}));
    } else {
        EXPECT_EQ(twice_row, (std::vector<int>{0, 0, 1, 1, 2, 2, 3}));
        EXPECT_EQ(twice_column, (std::vector<int>{0, 0, 10, 10, 20, 20, 30}));
    }
}

// Requested sides below 1 become 10 (FreeImage) or below 2 become 1 (the
// others, so a width of 0 shows source column 0 down the rows).
TYPED_TEST(FastScaling, SmallRequestedSidesAreReplaced)
{
    // The source gets metadata first, so the last check shows that scaling drops it.
    const plain_image pixels = positional_pixels(6, 4, TypeParam::bytes);
    typename TypeParam::image source = make_with<TypeParam>(pixels);
    give_metadata(source);
    const typename TypeParam::image result = source.scaled_fast(0, 8);
    // A requested width of 0 becomes 10 for FreeImage and 1 for the others, while the height of 8
    // is kept.
    ASSERT_EQ(result.width(), TestFixture::is_freeimage ? 10 : 1);
    ASSERT_EQ(result.height(), 8);
    if (!TestFixture::is_freeimage) {
        const plain_image copied = plain_copy(result);
        // With 4 source rows scaled to 8, truncation maps target row y to source row y / 2.
        for (int y = 0; y < 8; ++y)
            EXPECT_EQ(copied.at(0, y, 0), pixels.at(0, y / 2, 0)) << "row " << y;
    }
    expect_no_metadata(result);
}

TYPED_TEST(FastScaling, TooSmallSourcesAreReturnedAsTheyAre)
{
    // FreeImage: 2 pixels or less in a side; the others: nothing in a side.
    const int narrow = TestFixture::is_freeimage ? 2 : 0;
    // Non-FreeImage kinds need an empty side to be returned unchanged, so their source is built
    // directly at width 0.
    typename TypeParam::image source =
        narrow > 0 ? make_with<TypeParam>(random_pixels(narrow, 100, TypeParam::bytes, 4))
                   : typename TypeParam::image(0, 100, false);
    source.tags[QStringLiteral("Artist")] = QStringLiteral("someone");
    // A large and a minimal request both leave the source's size, pixels and tags as they were.
    for (const auto& request : {std::pair<int, int>{50, 50}, std::pair<int, int>{1, 1}}) {
        const typename TypeParam::image result = source.scaled_fast(request.first, request.second);
        EXPECT_EQ(result.width(), narrow);
        EXPECT_EQ(result.height(), source.height());
        EXPECT_EQ(result.tags, source.tags);
        // Pixels are compared only when the source has any.
        if (narrow > 0) {
            EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(source)));
        }
    }
}

// --- scaled_and_translated_fast --------------------------------------------------

TYPED_TEST(FastScaling, ZoomFollowsItsSamplingRule)
{
    struct zoom_case {
        int dx, dy, width, height;
        float factor;
    };
    // A 23 x 31 source is zoomed with views that run past its edges, shrink, grow, mirror through
    // a negative factor, or use a NaN or huge factor.
    const plain_image pixels = random_pixels(23, 31, TypeParam::bytes, 12);
    const typename TypeParam::image source = make_with<TypeParam>(pixels);
    for (const zoom_case& z : {zoom_case{10, 20, 15, 13, 1.0f}, zoom_case{-3, 0, 12, 5, 0.5f},
                               zoom_case{0, 0, 20, 12, 0.5f}, zoom_case{2, 1, 7, 5, 2.0f},
                               zoom_case{-5, -4, 15, 12, 0.75f}, zoom_case{20, 30, 9, 9, -1.5f},
                               zoom_case{0, 0, 5, 5, std::numeric_limits<float>::quiet_NaN()},
                               zoom_case{0, 0, 5, 5, 1e30f}}) {
        SCOPED_TRACE("offset " + std::to_string(z.dx) + "," + std::to_string(z.dy) + " factor "
                     + std::to_string(z.factor));
        // Every case is checked against zoomed_positions on each axis, with -1 positions left
        // blank.
        const plain_image result = zoomed_with_workers<TypeParam>(source, z.dx, z.dy, z.width, z.height, z.factor);
        const plain_image expected = sampled(pixels, zoomed_positions(z.width, pixels.w, z.factor, z.dx),
                                             zoomed_positions(z.height, pixels.h, z.factor, z.dy));
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(expected)));
    }
}

// Factor 0.5 shows each source pixel as a 2 x 2 block; positions between -1
// and 0 truncate to 0, so with dx = -3 target columns 5, 6 and 7 show source
// column 0 and 8 and 9 column 1; outside the source stays 0 (the shown row
// has no 0 in it).
TYPED_TEST(FastScaling, HalfFactorShowsBlocksAndTruncatesTowardZero)
{
    const plain_image pixels = positional_pixels(8, 6, TypeParam::bytes);
    const typename TypeParam::image source = make_with<TypeParam>(pixels);
    // 16 x 12 at factor 0.5 covers the 8 x 6 source exactly, each pixel as a 2 x 2 block.
    const plain_image blocks = zoomed_with_workers<TypeParam>(source, 0, 0, 16, 12, 0.5f);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(blocks.at(x, y, 0), pixels.at(x / 2, y / 2, 0)) << x << "," << y;
    const plain_image shifted = zoomed_with_workers<TypeParam>(source, -3, 2, 10, 2, 0.5f);
    std::vector<int> row;
    for (int x = 0; x < 10; ++x)
        row.push_back(shifted.at(x, 1, 0)); // source row 2
    const int c0 = pixels.at(0, 2, 0);
    const int c1 = pixels.at(1, 2, 0);
    // Target columns 0 to 4 sit at -3 to -1, which stay outside and blank.
    EXPECT_EQ(row, (std::vector<int>{0, 0, 0, 0, 0, c0, c0, c0, c1, c1}));
}

TYPED_TEST(FastScaling, ZoomReplacesSidesOfZeroOrLess)
{
    typename TypeParam::image source = make_with<TypeParam>(random_pixels(6, 5, TypeParam::bytes, 2));
    give_metadata(source);
    xo_test::captured_stdout captured_out;
    // Width 0 and height -4 both count as zero or less and are replaced.
    const typename TypeParam::image result = source.scaled_and_translated_fast(0, 0, 0, -4, 1.0f, false);
    captured_out.text();
    // The zoom replaces such sides with 2 outside FreeImage, where scaled_fast would give 1.
    const int side = TestFixture::is_freeimage ? 10 : 2;
    EXPECT_EQ(result.width(), side);
    EXPECT_EQ(result.height(), side);
    expect_no_metadata(result);
}

// --- FreeImage only ----------------------------------------------------------------

TEST(FreeImageFastScaling, OtherDepthsThrow)
{
    // A 3-byte FreeImage image is refused by both operations with the same message.
    const xo::image_unified<xo::image_freeimage> source = freeimage_3_kind::make(9, 7);
    EXPECT_EQ(thrown_text([&] { source.scaled_fast(4, 4); }), "ERROR: only 1 and 4 BPP supported");
    // Only the zoom prints, so stdout is captured around it alone.
    xo_test::captured_stdout captured_out;
    EXPECT_EQ(thrown_text([&] { source.scaled_and_translated_fast(0, 0, 4, 4, 1.0f, false); }),
              "ERROR: only 1 and 4 BPP supported");
    captured_out.text();
}

TEST(FreeImageFastScaling, TinySourceZoomsToOpaqueBlack)
{
    // Two pixels wide is the FreeImage size at which scaled_fast returns the source unchanged; the
    // zoom instead yields the requested size.
    const xo::image_unified<xo::image_freeimage> source = make_with<freeimage_4_kind>(random_pixels(2, 9, 4, 1));
    xo_test::captured_stdout captured_out;
    const xo::image_unified<xo::image_freeimage> result = source.scaled_and_translated_fast(0, 0, 5, 3, 1.0f, false);
    captured_out.text();
    ASSERT_EQ(result.bytes_per_pixel(), 4);
    const plain_image pixels = plain_copy(result);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(pixels.at(x, y, c), c == 3 ? 255 : 0) << x << "," << y;
}

TEST(FreeImageFastScaling, ZoomPrintsItsTimerWithTheRequestedSize)
{
    const xo::image_unified<xo::image_freeimage> source = freeimage_4_kind::make(30, 20);
    xo_test::captured_stdout captured_out;
    // Only the printed line is checked; the image returned is discarded.
    source.scaled_and_translated_fast(1, 2, 20, 10, 0.5f, false);
    // The timer line names the full function signature followed by the requested 20x10 size, not
    // the source's 30x20.
    EXPECT_THAT(captured_out.text(),
                HasSubstr("<- xo::image_unified<xo::image_freeimage> xo::image_unified<xo::image_freeimage>::"
                          "scaled_and_translated_fast(int, int, int, int, float, bool) const [Impl = "
                          "xo::image_freeimage] 20x10"));
}

// The flag centres the view: the target's centre pixel shows the source's
// centre pixel whatever the factor.
TEST(FreeImageFastScaling, CentreFlagPutsTheCentresTogether)
{
    for (const int bytes : {1, 4}) {
        const plain_image pixels = random_pixels(40, 30, bytes, 6);
        const xo::image_unified<xo::image_freeimage> source =
            bytes == 1 ? make_with<freeimage_1_kind>(pixels) : make_with<freeimage_4_kind>(pixels);
        for (const float factor : {0.25f, 0.5f, 1.0f, 2.0f}) {
            xo_test::captured_stdout captured_out;
            // Centring off, dy = 99 would start the view past the 30 source rows, yet target pixel
            // (5, 6), half of 10 x 12, must match source pixel (20, 15), half of 40 x 30, for
            // every factor and both depths.
            const plain_image result = plain_copy(source.scaled_and_translated_fast(-7, 99, 10, 12, factor, true));
            captured_out.text();
            for (int c = 0; c < bytes; ++c)
                EXPECT_EQ(result.at(5, 6, c), pixels.at(20, 15, c)) << "factor " << factor << ", " << bytes << " bytes";
        }
    }
}
