// Lines: the clipper, compositing, the point-to-segment distance, the plain
// Bresenham line on every representation and the thick line's coverage,
// neighbour, centre line and pixel sizes.

#include "drawing_fixtures.h"
#include "support/capture.h"
#include "support/case_name.h"

#include "xo/image_simple.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace operation_fixtures;
using namespace drawing_fixtures;
using testing::HasSubstr;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// --- clip_line ------------------------------------------------------------------------

struct clip_case {
    std::string name;
    // The two end points as x1, y1, x2, y2; they are copied before the call because clip_line
    // rewrites them in place.
    int in[4];
    // The inclusive right and bottom edges of the rectangle, whose top-left corner is (0, 0); a
    // negative edge such as -1 leaves no pixel, as in the EmptyRectangle row.
    int max_x, max_y;
    // What clip_line returns: true when no part of the segment lies inside the rectangle.
    bool outside;
    int out[4]; // when not outside
};

class ClipLineCases : public testing::TestWithParam<clip_case> {};

TEST_P(ClipLineCases, Clips)
{
    const clip_case& c = GetParam();
    // A writable copy, since clip_line takes the coordinates by reference and the case from
    // GetParam is const.
    int p[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    const bool outside = xo::clip_line(p[0], p[1], p[2], p[3], c.max_x, c.max_y);
    EXPECT_EQ(outside, c.outside);
    // Rows that expect the segment to be outside leave out zero-filled, and the test makes no
    // claim about what clip_line leaves in p then, so it compares only for visible rows.
    if (!c.outside) {
        EXPECT_THAT(p, testing::ElementsAreArray(c.out));
    }
}

// PastACorner: both ends have x + y = -2, so every point of the segment does too and none can have
// x and y both at least 0. The Extreme rows span the whole int range and must still come back as
// the rectangle's edges, 0 and 99.
INSTANTIATE_TEST_SUITE_P(
    Table, ClipLineCases,
    testing::Values(clip_case{"InsideUnchanged", {1, 2, 8, 7}, 9, 9, false, {1, 2, 8, 7}},
                    clip_case{"FromTheLeft", {-10, 5, 5, 5}, 9, 9, false, {0, 5, 5, 5}},
                    clip_case{"SecondPointBelow", {3, 3, 3, 40}, 9, 9, false, {3, 3, 3, 9}},
                    clip_case{"ThroughBothCorners", {-10, -10, 20, 20}, 9, 9, false, {0, 0, 9, 9}},
                    clip_case{"WhollyLeft", {-5, 0, -1, 9}, 9, 9, true, {}},
                    clip_case{"PastACorner", {-5, 3, 3, -5}, 9, 9, true, {}},
                    clip_case{"EmptyRectangle", {0, 0, 0, 0}, -1, 5, true, {}},
                    clip_case{"ExtremeDiagonal", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 99, 99, false, {0, 0, 99, 99}},
                    clip_case{"ExtremeRow", {INT_MIN, 50, INT_MAX, 50}, 99, 99, false, {0, 50, 99, 50}},
                    clip_case{"ExtremeColumn", {7, INT_MAX, 7, INT_MIN}, 99, 99, false, {7, 99, 7, 0}}),
    case_name<clip_case>);

// Far end points of every kind: whatever comes back as visible lies inside.
TEST(ClipLine, VisibleEndPointsAreAlwaysInside)
{
    // Extremes, values just past them, negative values of several sizes, and 63, 64, 65 and 13
    // around the edges 64 and 13 used below; 14 values give 14^4 = 38416 segments.
    const int values[] = {INT_MIN, INT_MIN + 1, -1000000007, -65537, -1, 0, 1, 13, 63, 64, 65, 99999, INT_MAX - 1,
                          INT_MAX};
    for (int x1 : values)
        for (int y1 : values)
            for (int x2 : values)
                for (int y2 : values) {
                    int p[4] = {x1, y1, x2, y2};
                    // Only visible results are checked: once clip_line reports the segment
                    // outside, the coordinates carry no promise.
                    if (!xo::clip_line(p[0], p[1], p[2], p[3], 64, 13)) {
                        // ASSERT stops at the first bad segment, so a broken clipper prints one
                        // case instead of thousands.
                        ASSERT_TRUE(p[0] >= 0 && p[0] <= 64 && p[2] >= 0 && p[2] <= 64 && p[1] >= 0 && p[1] <= 13
                                    && p[3] >= 0 && p[3] <= 13)
                            << x1 << " " << y1 << " " << x2 << " " << y2 << " -> " << p[0] << " " << p[1] << " "
                            << p[2] << " " << p[3];
                    }
                }
}

// --- blend_over and distance_point_line ---------------------------------------------------

struct blend_case {
    std::string name;
    xo::pixel_argb destination, source, expected;
};

class BlendOverCases : public testing::TestWithParam<blend_case> {};

TEST_P(BlendOverCases, Composites)
{
    const blend_case& c = GetParam();
    // value() packs all four channels into one integer, so one comparison checks every byte.
    EXPECT_EQ(xo::blend_over(c.destination, c.source).value(), c.expected.value());
}

// Pixels from the bytes B, G, R, A.
xo::pixel_argb bgra(int b, int g, int r, int a)
{
    // from_rgba takes red first, while the tables below list blue first; this reorders the
    // arguments so each row reads B, G, R, A.
    return xo::pixel_argb::from_rgba(static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                     static_cast<unsigned char>(b), static_cast<unsigned char>(a));
}

// QuarterRedOverWhite: blue and green keep 255 weighted by 1 - 64/255, which gives 191, and red
// stays 255. OpaqueSourceReturned and TransparentSourceKeepsDestination fix the two ends: alpha
// 255 returns the source as it is, and alpha 0 returns the destination, its alpha 6 included.
INSTANTIATE_TEST_SUITE_P(
    Table, BlendOverCases,
    testing::Values(
        blend_case{"QuarterRedOverWhite", bgra(255, 255, 255, 255), bgra(0, 0, 255, 64), bgra(191, 191, 255, 255)},
        blend_case{"HalfRedOverTransparent", bgra(0, 0, 0, 0), bgra(0, 0, 255, 128), bgra(0, 0, 254, 128)},
        blend_case{"OpaqueSourceReturned", bgra(9, 8, 7, 6), bgra(1, 2, 3, 255), bgra(1, 2, 3, 255)},
        blend_case{"TransparentSourceKeepsDestination", bgra(9, 8, 7, 6), bgra(1, 2, 3, 0), bgra(9, 8, 7, 6)},
        // Single precision in the written order: (s a + d b) r
        // with r = 1 / s, and s 255 for the alpha. Dividing by s
        // or multiplying each term by r gives 37 and 65 instead,
        // adding the alphas scaled 234 and 244.
        blend_case{"SameColourOverItselfOneLower", bgra(37, 37, 37, 221), bgra(37, 37, 37, 105), bgra(36, 36, 36, 235)},
        blend_case{"RoundingOfTheWrittenOrder", bgra(113, 113, 113, 238), bgra(1, 1, 1, 105), bgra(64, 64, 64, 245)}),
    case_name<blend_case>);

struct distance_case {
    std::string name;
    // A point (px, py) and a segment from (x1, y1) to (x2, y2).
    int px, py, x1, y1, x2, y2;
    float expected;
};

class DistanceCases : public testing::TestWithParam<distance_case> {};

TEST_P(DistanceCases, Measures)
{
    const distance_case& c = GetParam();
    EXPECT_FLOAT_EQ(xo::distance_point_line(c.px, c.py, c.x1, c.y1, c.x2, c.y2), c.expected);
}

// BeforeTheStart and BeyondTheEnd lie past the segment, so they measure to the nearer end point: a
// 3-4-5 triangle either way. Diagonal: (0, 2) lies 2 / sqrt 2 = sqrt 2 from the line y = x.
// EqualEndPoints falls back to the distance to the single point. ExtremeSegment spans the whole
// int range on the x axis and must still give 7.
INSTANTIATE_TEST_SUITE_P(Table, DistanceCases,
                         testing::Values(distance_case{"BesideTheMiddle", 5, 3, 0, 0, 10, 0, 3.0f},
                                         distance_case{"BeforeTheStart", -3, 4, 0, 0, 10, 0, 5.0f},
                                         distance_case{"BeyondTheEnd", 13, 4, 0, 0, 10, 0, 5.0f},
                                         distance_case{"Diagonal", 0, 2, 0, 0, 2, 2, std::sqrt(2.0f)},
                                         distance_case{"EqualEndPoints", 3, 4, 0, 0, 0, 0, 5.0f},
                                         distance_case{"ExtremeSegment", 0, 7, INT_MIN, 0, INT_MAX, 0, 7.0f}),
                         case_name<distance_case>);

// --- The plain line, every representation --------------------------------------------------

template <typename Kind>
class LineOn : public testing::Test {
};

// Runs each test below once for every pixel representation in all_representations, named by
// kind_names.
TYPED_TEST_SUITE(LineOn, all_representations, kind_names);

TYPED_TEST(LineOn, PlainLineSetsTheBresenhamPixels)
{
    using impl = typename TypeParam::impl;
    struct line_case {
        std::string name;
        int x1, y1, x2, y2;
        positions expected;
    };
    // The row at y = 5 from x = 0 to 5: what remains of (-10, 5)-(5, 5) after clipping to the 10 x
    // 10 canvas.
    positions row_5;
    for (int x = 0; x <= 5; ++x)
        row_5.insert({x, 5});
    // shallow: from (0, 0) to (3, 1) the line steps down one row at x = 2. The reversed row
    // expects the same pixels, so the set must not depend on the drawing direction.
    const std::vector<line_case> cases = {
        {"shallow", 0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"shallow reversed", 3, 1, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"one point", 4, 4, 4, 4, {{4, 4}}},
        {"clipped at the left", -10, 5, 5, 5, row_5},
        {"wholly outside", -5, -5, -1, 20, {}},
    };
    const plain_image before = canvas(10, 10, TypeParam::bytes, {0, 0, 0, 0});
    // The same colour laid out by canvas for this pixel size, so the memcmp below compares against
    // the representation's own bytes.
    const plain_image colour_pixel = canvas(1, 1, TypeParam::bytes, {200, 201, 202, 203});
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.name);
        const plain_image after = drawn<TypeParam>(before, [&](auto& image) {
            image.draw_line(c.x1, c.y1, c.x2, c.y2, colour_of<impl>({200, 201, 202, 203}));
        });
        // The set of changed positions must equal the expected pixels exactly, so no extra pixel
        // may be touched.
        EXPECT_EQ(changed(before, after), c.expected);
        // Every expected pixel must hold the colour byte for byte, not a blend with the
        // transparent background.
        for (const position& p : c.expected)
            EXPECT_EQ(std::memcmp(after.data_row(p.second) + p.first * TypeParam::bytes, colour_pixel.pixels.data(),
                                  static_cast<std::size_t>(TypeParam::bytes)),
                      0);
    }
}

// The band mixes into 1- and 3-byte pixels and blends over 4-byte ones.
TYPED_TEST(LineOn, ThickLinePaintsByCoverage)
{
    using impl = typename TypeParam::impl;
    const plain_image before = canvas(32, 24, TypeParam::bytes, {100, 100, 100, 255});
    const plain_image after = drawn<TypeParam>(before, [](auto& image) {
        // Width 4 and hardness 0 give the soft ramp. The neighbour at (0, 0) with width -1 is the
        // form the other tests use for no neighbour.
        image.draw_line(10, 10, 20, 10, colour_of<impl>({200, 200, 200, 255}), 4.0f, 0.0f, 0, 0, -1.0f, -1.0f);
    });
    // Coverage 768 one row below the line.
    const int expected = TypeParam::bytes == 4
                             ? xo::blend_over(xo::pixel_argb(0xFF646464u), xo::pixel_argb(0xBFC8C8C8u)).b
                             : (256 * 100 + 768 * 200) / 1024;
    EXPECT_EQ(after.at(15, 11, 0), expected);
    // Row 10 is the line itself, so it has full coverage and takes the colour unchanged.
    EXPECT_EQ(after.at(15, 10, 0), 200);
    // Row 14 lies 4 below the line; with width 4 the soft ramp has reached 0 there.
    EXPECT_EQ(after.at(15, 14, 0), 100);
}

// --- The thick line's coverage ---------------------------------------------------------------

// A 4-byte canvas of alpha 200 and a colour of alpha 0: the band only cuts
// alpha, to (1024 - g) * 200 / 1024, so each pixel shows its coverage g.
const std::vector<unsigned char> canvas_bytes = {10, 20, 30, 200};
// Alpha 0 means the blend never changes the colour bytes, so the canvas keeps 10, 20, 30 and only
// its alpha records the coverage.
const std::vector<unsigned char> clear_colour = {1, 2, 3, 0};

int alpha_for(int coverage)
{
    // Coverage 1024 leaves alpha 0, coverage 0 leaves 200, and 768 leaves 256 * 200 / 1024 = 50.
    return (1024 - coverage) * 200 / 1024;
}

// End points, width and hardness of the line, then a neighbouring segment's far end and its width
// and hardness. The defaults put the neighbour at the origin with width -1.
struct thick_request {
    int x1, y1, x2, y2;
    float width, hardness;
    int prev_x = 0, prev_y = 0;
    float prev_width = -1.0f, prev_hardness = -1.0f;
};

// Always draws on a 4-byte simple image filled with canvas_bytes, 32 x 24 unless stated.
plain_image thick_drawn(const thick_request& r, std::vector<unsigned char> colour = clear_colour, int w = 32,
                        int h = 24)
{
    return drawn<simple_4_kind>(canvas(w, h, 4, canvas_bytes), [&](auto& image) {
        image.draw_line(r.x1, r.y1, r.x2, r.y2, colour_of<simple_4>(colour), r.width, r.hardness, r.prev_x,
                        r.prev_y, r.prev_width, r.prev_hardness);
    });
}

struct ramp_case {
    std::string name;
    float width, hardness;
    std::vector<int> coverage; // at the distances 0, 1, 2, ... straight below the middle
};

class ThickLineRamp : public testing::TestWithParam<ramp_case> {};

TEST_P(ThickLineRamp, CoverageFallsWithTheDistance)
{
    const ramp_case& c = GetParam();
    // A horizontal line on row 10 from x = 10 to 20. Column 15 is its middle, away from the
    // rounded ends. The Soft row's numbers fit 1024 * (1 - d / width): 768 at distance 1 with
    // width 4.
    const plain_image after = thick_drawn({10, 10, 20, 10, c.width, c.hardness});
    for (std::size_t d = 0; d < c.coverage.size(); ++d) {
        SCOPED_TRACE("distance " + std::to_string(d));
        const int y = 10 + static_cast<int>(d);
        EXPECT_EQ(after.at(15, y, 3), alpha_for(c.coverage[d]));
        // Row 20 - y is the same distance above the line, so the band must be symmetric.
        EXPECT_EQ(after.at(15, 20 - y, 3), alpha_for(c.coverage[d])) << "above the line";
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(after.at(15, y, k), canvas_bytes[static_cast<std::size_t>(k)]) << "colour bytes stay";
    }
}

// A hardness of 1 or more is an abrupt edge at half the width.
INSTANTIATE_TEST_SUITE_P(Table, ThickLineRamp,
                         testing::Values(ramp_case{"Soft", 4.0f, 0.0f, {1024, 768, 512, 256, 0, 0}},
                                         ramp_case{"HalfHard", 4.0f, 0.5f, {1024, 1024, 512, 0, 0}},
                                         ramp_case{"Hardness1", 4.0f, 1.0f, {1024, 1024, 1024, 0, 0}},
                                         ramp_case{"Hardness1Point5", 4.0f, 1.5f, {1024, 1024, 1024, 0, 0}},
                                         ramp_case{"Hardness3", 6.0f, 3.0f, {1024, 1024, 1024, 1024, 0, 0}},
                                         // Coverage left at the width: the band ends where the outline does.
                                         ramp_case{"NegativeHardness", 4.0f, -1.0f, {768, 640, 512, 384, 256}}),
                         case_name<ramp_case>);

TEST(ThickLine, EqualEndPointsPaintARoundDotWithoutCentreLine)
{
    // A zero-length line of width 5 at (12, 12).
    const plain_image after = thick_drawn({12, 12, 12, 12, 5.0f, 0.0f});
    EXPECT_EQ(after.at(12, 12, 3), alpha_for(1024));
    // The colour's first byte is 1 and the canvas's is 10, so a centre-line write would have
    // changed it.
    EXPECT_EQ(after.at(12, 12, 0), canvas_bytes[0]) << "no centre line";
    // Distance 3 at width 5: coverage 1024 - (int)(0.6 * 1024) = 1024 - 614 = 410.
    EXPECT_EQ(after.at(15, 12, 3), alpha_for(1024 - static_cast<int>(3.0f / 5.0f * 1024.0f)));
    // (12, 9) lies 3 above the dot and (15, 12) lies 3 to its right; equal alpha means the dot is
    // round.
    EXPECT_EQ(after.at(12, 9, 3), after.at(15, 12, 3));
    EXPECT_EQ(after.at(15, 16, 3), 200) << "distance 5";
}

TEST(ThickLine, ClippedBeforeItIsWidened)
{
    // Clipped to (0, 5)-(10, 10); (0, 2) lies 3 from the new end point (the
    // unclipped line passes 2.68 from it).
    const plain_image after = thick_drawn({-10, 0, 10, 10, 6.0f, 0.0f});
    // At width 6 the distance 3 gives coverage 1024 * (1 - 3/6) = 512. Measured from the unclipped
    // line, the coverage would differ.
    EXPECT_EQ(after.at(0, 2, 3), alpha_for(512));
}

TEST(ThickLine, WhollyOutsideDrawsNothingEvenWhereTheBandWouldReach)
{
    const plain_image before = canvas(32, 24, 4, canvas_bytes);
    // The segment lies on x = -3; half of width 10 would reach into the image, but the segment is
    // rejected before any band is built.
    EXPECT_EQ(changed(before, thick_drawn({-3, -3, -3, 30, 10.0f, 0.0f})), positions{});
}

TEST(ThickLine, OpaqueColourIsBlendedWithAlphaScaledByCoverage)
{
    const plain_image after = thick_drawn({10, 10, 20, 10, 4.0f, 0.0f}, {40, 50, 60, 255});
    xo::pixel_argb pixel;
    // Reads the pixel's raw four bytes straight into a pixel_argb, the 4-byte representation's
    // memory layout.
    std::memcpy(&pixel, after.data_row(11) + 15 * 4, 4);
    // Coverage 768: alpha 191.
    EXPECT_EQ(pixel.value(), xo::blend_over(bgra(10, 20, 30, 200), bgra(40, 50, 60, 191)).value());
}

TEST(ThickLine, CentreLineOnlyBelowWidth4)
{
    // The colour has alpha 0, so the band alone cannot change byte 0; a 40 there can only come
    // from the centre line.
    const std::vector<unsigned char> colour = {40, 50, 60, 0};
    const plain_image before = canvas(32, 24, 4, canvas_bytes);
    positions centre;
    // The line from (3, 2) to (9, 8) is a pure diagonal: y = x - 1 at each x from 3 to 9.
    for (int x = 3; x <= 9; ++x)
        centre.insert({x, x - 1});
    // 0.5 and 1 give only the centre line, 2.5 gives the centre line and a band, and 4 gives the
    // band alone.
    for (float width : {0.5f, 1.0f, 2.5f, 4.0f}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const plain_image after = thick_drawn({3, 2, 9, 8, width, 0.0f}, colour);
        positions colour_written;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                if (after.at(x, y, 0) == 40)
                    colour_written.insert({x, y});
        EXPECT_EQ(colour_written, width < 4.0f ? centre : positions{});
        if (width <= 1.0f)
            EXPECT_EQ(changed(before, after), centre) << "no band";
        else
            EXPECT_GT(changed(before, after).size(), centre.size()) << "a band";
    }
}

TEST(ThickLine, CentreLineWalksTheMajorAxis)
{
    // Steep, going up and left: 6 rows, 3 columns, both end points included.
    const plain_image before = canvas(32, 24, 4, canvas_bytes);
    const plain_image after = thick_drawn({8, 9, 5, 4, 1.0f, 0.0f}, {40, 50, 60, 0});
    // The centre line takes one pixel per row of the longer axis (y from 9 down to 4) and rounds x
    // along it, both end points included.
    EXPECT_EQ(changed(before, after), (positions{{8, 9}, {7, 8}, {7, 7}, {6, 6}, {6, 5}, {5, 4}}));
}

TEST(ThickLine, NeighbourCoverageIsNotPaintedTwice)
{
    // The neighbour runs from (10, 10) down to (10, 20), as wide and soft.
    const thick_request with_neighbour{10, 10, 20, 10, 4.0f, 0.0f, 10, 20};
    const plain_image after = thick_drawn(with_neighbour);
    // (10, 10) is both the line's start and the neighbour's start, at distance 0 from each.
    EXPECT_EQ(after.at(10, 10, 3), alpha_for(1024)) << "the line covers it fully";
    EXPECT_EQ(after.at(10, 12, 3), 200) << "the neighbour covers it fully, the line partly";
    // (12, 12) lies 2 from each segment, so each covers it by 512, and the line adds nothing
    // beyond what the neighbour covers.
    EXPECT_EQ(after.at(12, 12, 3), 200) << "both cover it by 512";
    // (13, 11) lies 1 from the line and 3 from the neighbour. The expected values fit the line
    // adding (768 - 256) / (1024 - 256) of full coverage, (int)(512/768 * 1024) = 682, which
    // leaves alpha 342 * 200 / 1024 = 66.
    EXPECT_EQ(after.at(13, 11, 3), alpha_for(static_cast<int>(512.0f / 768.0f * 1024.0f)))
        << "line 768, neighbour 256";
    // (15, 11) lies 5 from the neighbour's column, past width 4, so only the line's 768 applies.
    EXPECT_EQ(after.at(15, 11, 3), alpha_for(768)) << "beyond the neighbour's reach";
}

TEST(ThickLine, NeighbourAtTheOriginMeansNone)
{
    thick_request none{10, 10, 20, 10, 4.0f, 0.0f};
    // A neighbour at (0, 0) is ignored even with a real width, so the result must match the line
    // drawn alone.
    none.prev_width = 9.0f;
    const plain_image plain = thick_drawn({10, 10, 20, 10, 4.0f, 0.0f});
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(thick_drawn(none)), xo_test::view_of(plain)));
}

TEST(ThickLine, ExtremeWidthsAndHardnessesStayInsideTheImage)
{
    const plain_image before = canvas(16, 12, 4, canvas_bytes);
    const std::vector<unsigned char> opaque = {40, 50, 60, 255};
    const plain_image everywhere = canvas(16, 12, 4, opaque);
    const float huge = std::numeric_limits<float>::max();
    // An opaque colour at full coverage replaces every pixel, so the result must equal a canvas
    // filled with the colour.
    const plain_image covered = thick_drawn({2, 3, 9, 7, 1e30f, 0.0f}, opaque, 16, 12);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(covered), xo_test::view_of(everywhere)))
        << "a band wider than the image covers all of it";
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(thick_drawn({2, 3, 9, 7, huge, 0.0f}, opaque, 16, 12)),
                                      xo_test::view_of(everywhere)))
        << "the widest band a float holds too";

    // Any hardness of 1 or more is the abrupt edge at half the width.
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(thick_drawn({2, 3, 9, 7, 5.0f, huge}, opaque, 16, 12)),
                                      xo_test::view_of(thick_drawn({2, 3, 9, 7, 5.0f, 1.0f}, opaque, 16, 12))));

    // A negative hardness leaves coverage everywhere in the outline; the most
    // negative one makes the ramp's quotient (huge / 2) / huge: coverage 512
    // over the whole outline, the colour blended at alpha 127.
    const positions outline = changed(before, thick_drawn({2, 3, 9, 7, 5.0f, -2.0f}, opaque, 16, 12));
    // Guards the loop below: with an empty outline, the loop would check nothing.
    ASSERT_FALSE(outline.empty());
    const plain_image softest = thick_drawn({2, 3, 9, 7, 5.0f, -huge}, opaque, 16, 12);
    EXPECT_EQ(changed(before, softest), outline);
    // Coverage 512 scales alpha 255 to 127.5, kept as 127.
    const xo::pixel_argb half =
        xo::blend_over(bgra(canvas_bytes[0], canvas_bytes[1], canvas_bytes[2], canvas_bytes[3]), bgra(40, 50, 60, 127));
    for (const position& p : outline)
        EXPECT_EQ(bgra(softest.at(p.first, p.second, 0), softest.at(p.first, p.second, 1),
                       softest.at(p.first, p.second, 2), softest.at(p.first, p.second, 3))
                      .value(),
                  half.value())
            << p.first << ", " << p.second;

    // Clipped in single precision, the segment across the whole int range
    // is the row y = 5 of the image.
    EXPECT_TRUE(
        xo_test::images_match(xo_test::view_of(thick_drawn({INT_MIN, 3, INT_MAX, 7, 8.0f, 0.5f}, opaque, 16, 12)),
                              xo_test::view_of(thick_drawn({0, 5, 15, 5, 8.0f, 0.5f}, opaque, 16, 12))));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN width or hardness draws nothing at all.
    EXPECT_EQ(changed(before, thick_drawn({2, 3, 9, 7, nan, 0.0f}, opaque, 16, 12)), positions{});
    EXPECT_EQ(changed(before, thick_drawn({2, 3, 9, 7, 5.0f, nan}, opaque, 16, 12)), positions{});
}

// --- Refusals and shared pixels -----------------------------------------------------------------

template <typename Kind>
class DrawingRefuses : public testing::Test {
};

using refused_kinds = testing::Types<freeimage_1_kind, freeimage_3_kind, freeimage_8_kind>;
// FreeImage bitmaps of 1, 3 and 8 bytes per pixel; the test below expects each of them to refuse
// drawing.
TYPED_TEST_SUITE(DrawingRefuses, refused_kinds, kind_names);

TYPED_TEST(DrawingRefuses, FreeImageBitmapsOtherThan32Bit)
{
    const plain_image pixels = random_pixels(12, 9, TypeParam::bytes, 3);
    const xo::pixel_argb red(0xFFFF0000u);
    const std::vector<xo::point_2d> square = {{1, 1}, {8, 1}, {8, 8}, {1, 8}};
    // Captures standard output, where the refusal messages are printed.
    xo_test::captured_stdout captured_out;
    const plain_image after = drawn<TypeParam>(pixels, [&](auto& image) {
        image.draw_line(0, 0, 11, 8, red);
        image.draw_line(0, 0, 11, 8, red, 3.0f, 0.0f, 0, 0, -1.0f, -1.0f);
        image.draw_path(square, red, 3.0f, 0.0f, true);
        // A refused draw_polygon returns 0.
        EXPECT_EQ(image.draw_polygon(square, red, false), 0);
    });
    const std::string output = captured_out.text();
    for (const char* operation : {"draw_line", "draw_path", "draw_polygon"})
        EXPECT_THAT(output, HasSubstr(std::string(operation) + " does not support this image"));
    // Every refused call leaves the pixels as they were.
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(after), xo_test::view_of(pixels)));
}

TEST(DrawingCrossbreed, AQImageSharingThePixelsKeepsThem)
{
    const plain_image pixels = canvas(10, 10, 4, canvas_bytes);
    xo::image_unified<xo::image_crossbreed> image = make_with<crossbreed_kind>(pixels);
    // Copying a QImage shares its pixel data implicitly, so drawing on image must detach rather
    // than write into the copy.
    const QImage shared = image.impl;
    image.draw_line(0, 0, 9, 9, xo::pixel_argb(0xFF0000FFu));
    image.draw_line(0, 9, 9, 0, xo::pixel_argb(0xFF0000FFu), 3.0f, 0.0f, 0, 0, -1.0f, -1.0f);
    image.draw_polygon({{1, 1}, {8, 1}, {8, 8}}, xo::pixel_argb(0xFF0000FFu), false);
    // The drawing must have reached image itself, which now holds pixels of its own.
    EXPECT_EQ(image.impl.pixel(5, 5), 0xFF0000FFu);
    // 40 bytes are one row of 10 four-byte pixels; the shared copy must still match the original
    // canvas.
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(std::memcmp(shared.constScanLine(y), pixels.data_row(y), 40), 0) << "row " << y;
}

} // namespace
