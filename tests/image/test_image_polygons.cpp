// Paths of thick lines and polygons filled by the even-odd rule, on every
// representation.

#include "drawing_fixtures.h"

#include "xo/image_simple.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace operation_fixtures;
using namespace drawing_fixtures;

namespace {

template <typename Kind>
class PolygonOn : public testing::Test {
};

TYPED_TEST_SUITE(PolygonOn, all_representations, kind_names);

// Every integer position of the closed box from (x0, y0) to (x1, y1), both corners included, so
// rectangle(2, 3, 5, 6) holds 4 x 4 = 16 positions.
positions rectangle(int x0, int y0, int x1, int y1)
{
    positions result;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            result.insert({x, y});
    return result;
}

// Its five outer points taken in star order (every second one).
std::vector<xo::point_2d> five_pointed_star(int cx, int cy, double radius)
{
    std::vector<xo::point_2d> points;
    for (int k = 0; k < 5; ++k) {
        // Stepping 144 degrees visits every second of five points spaced 72 degrees apart.
        // Starting at -90 puts the first point at sin = -1, which is (20, 2) for centre (20, 20)
        // and radius 18. The outline crosses itself, so the even-odd rule fills the five tips and
        // leaves the inner pentagon empty.
        const double angle = (-90.0 + 144.0 * k) * M_PI / 180.0;
        // lround rounds halves away from zero before the cast, so each corner lands on the nearest
        // whole pixel rather than being truncated towards the centre.
        points.push_back({static_cast<int>(std::lround(cx + radius * std::cos(angle))),
                          static_cast<int>(std::lround(cy + radius * std::sin(angle)))});
    }
    return points;
}

// Each case draws on a fresh all-zero 64 x 64 canvas and collects the positions whose bytes
// changed. In every case the count returned by draw_polygon must equal the size of that set.
TYPED_TEST(PolygonOn, FillsByTheEvenOddRule)
{
    using impl = typename TypeParam::impl;
    // A count of -1 skips the exact count check. filled is compared as a whole only when it is
    // non-empty or when count is 0, so the zero-count cases require that nothing at all changes.
    struct polygon_case {
        std::string name;
        std::vector<xo::point_2d> points;
        int count;
        positions filled; // empty: checked through `inside` and `outside`
        positions inside;
        positions outside;
    };
    const std::vector<polygon_case> cases = {
        // The top row of the outline and the right column stay unfilled.
        {"square", {{2, 2}, {6, 2}, {6, 6}, {2, 6}}, 16, rectangle(2, 3, 5, 6), {}, {}},
        {"partly outside", {{-2, -2}, {3, -2}, {3, 3}, {-2, 3}}, 12, rectangle(0, 0, 2, 3), {}, {}},
        {"star", five_pointed_star(20, 20, 18), -1, {}, {{20, 8}, {8, 16}, {32, 16}, {10, 33}, {29, 33}},
         {{20, 20}, {18, 21}, {22, 19}, {2, 2}, {20, 39}}},
        {"no point", {}, 0, {}, {}, {}},
        {"one point", {{4, 4}}, 0, {}, {}, {}},
        {"wholly outside", {{-9, -9}, {-2, -9}, {-2, 50}}, 0, {}, {}, {}},
        // Crossings computed in double precision, dividing before the
        // multiplication, then truncated: rounding them gives 26 and 1189,
        // integer arithmetic 33 and 1161, multiplying first 1830 for the
        // last one (1/49 x 49 is just below 1 in double precision).
        {"triangle 12 x 10", {{0, 0}, {10, 4}, {12, 10}}, 27, {}, {}, {}},
        {"triangle 60 x 60", {{0, 0}, {21, 60}, {60, 60}}, 1218, {}, {}, {}},
        {"half square 60 x 60", {{0, 0}, {60, 60}, {0, 60}}, 1829, {}, {}, {}},
    };
    const plain_image before = canvas(64, 64, TypeParam::bytes, {0, 0, 0, 0});
    for (const polygon_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts negative, so if the drawing callback never ran it cannot equal the size of the
        // changed set.
        int count = -2;
        const plain_image after = drawn<TypeParam>(before, [&](auto& image) {
            count = image.draw_polygon(c.points, colour_of<impl>({90, 91, 92, 93}), false);
        });
        const positions written = changed(before, after);
        EXPECT_EQ(count, static_cast<int>(written.size()));
        if (c.count >= 0) {
            EXPECT_EQ(count, c.count);
        }
        if (!c.filled.empty() || c.count == 0) {
            EXPECT_EQ(written, c.filled);
        }
        for (const position& p : c.inside)
            EXPECT_EQ(written.count(p), 1u) << p.first << ", " << p.second << " filled";
        for (const position& p : c.outside)
            EXPECT_EQ(written.count(p), 0u) << p.first << ", " << p.second << " not filled";
        for (const position& p : written)
            EXPECT_EQ(after.at(p.first, p.second, 0), 90);
    }
}

// Only 4-byte images have an alpha byte to write alone.
TYPED_TEST(PolygonOn, AlphaOnly)
{
    using impl = typename TypeParam::impl;
    // Same square as in the fill test: it covers columns 2 to 5 and rows 3 to 6, which is 16
    // pixels.
    const std::vector<xo::point_2d> square = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
    // The canvas holds 1, 2, 3, 4, so bytes the fill leaves alone can be told apart from the
    // colour's 90 to 93.
    const plain_image before = canvas(10, 10, TypeParam::bytes, {1, 2, 3, 4});
    // Draws the square on a copy of before; alpha_only is the only thing that differs between the
    // two calls.
    const auto fill = [&](bool alpha_only) {
        return drawn<TypeParam>(before, [&](auto& image) {
            EXPECT_EQ(image.draw_polygon(square, colour_of<impl>({90, 91, 92, 93}), alpha_only), 16);
        });
    };
    const plain_image whole = fill(false);
    const plain_image alpha = fill(true);
    // Without a fourth byte alpha_only has nothing to restrict, so both fills must give identical
    // images.
    if (TypeParam::bytes != 4) {
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(alpha), xo_test::view_of(whole)));
        return;
    }
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // Inside the square only byte 3 becomes 93, and outside it keeps the canvas's 4. Bytes
            // 0 to 2 keep the canvas values everywhere, including inside the square.
            const bool filled = rectangle(2, 3, 5, 6).count({x, y}) == 1;
            EXPECT_EQ(alpha.at(x, y, 3), filled ? 93 : 4);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(alpha.at(x, y, c), before.at(x, y, c));
        }
}

TYPED_TEST(PolygonOn, ImageWithoutRowsWritesNothing)
{
    using impl = typename TypeParam::impl;
    // Width 5 but no rows: the triangle's x range 0 to 4 fits the width, yet the call must report
    // 0 written pixels.
    typename TypeParam::image image = TypeParam::make(5, 0);
    EXPECT_EQ(image.draw_polygon({{0, 0}, {4, 0}, {4, 4}}, colour_of<impl>({1, 1, 1, 1}), false), 0);
}

// A path is its segments drawn one after the other, each on its own.
TYPED_TEST(PolygonOn, PathIsItsSegmentsInOrder)
{
    using impl = typename TypeParam::impl;
    const auto colour = colour_of<impl>({200, 150, 100, 128});
    const plain_image before = canvas(24, 20, TypeParam::bytes, {10, 20, 30, 255});
    struct path_case {
        std::string name;
        std::vector<xo::point_2d> points;
        bool closed;
        float width;
        std::vector<std::pair<xo::point_2d, xo::point_2d>> segments;
    };
    // Closing adds the segment from the last point back to the first. With two points this repeats
    // the one segment backwards; with one point there is no segment, so the path must leave the
    // canvas as it was.
    const std::vector<path_case> cases = {
        {"open, centre lines too", {{2, 2}, {20, 5}, {12, 17}}, false, 2.5f, {{{2, 2}, {20, 5}}, {{20, 5}, {12, 17}}}},
        {"closed triangle", {{2, 2}, {20, 5}, {12, 17}}, true, 6.0f,
         {{{2, 2}, {20, 5}}, {{20, 5}, {12, 17}}, {{12, 17}, {2, 2}}}},
        {"two points closed: there and back", {{3, 10}, {19, 12}}, true, 5.0f, {{{3, 10}, {19, 12}}, {{19, 12}, {3, 10}}}},
        {"one point", {{5, 5}}, true, 5.0f, {}},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.name);
        const plain_image path = drawn<TypeParam>(before, [&](auto& image) {
            image.draw_path(c.points, colour, c.width, 0.25f, c.closed);
        });
        // Reference image: each listed segment drawn alone with draw_line, using the same colour,
        // width and 0.25f as the path call, in the listed order.
        const plain_image lines = drawn<TypeParam>(before, [&](auto& image) {
            for (const auto& [from, to] : c.segments)
                image.draw_line(from.x, from.y, to.x, to.y, colour, c.width, 0.25f, 0, 0, -1.0f, -1.0f);
        });
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(path), xo_test::view_of(lines)));
    }
}

} // namespace
