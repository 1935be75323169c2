// Drawing into images on the calling thread: the plain Bresenham line, the
// thick anti-aliased line (a capsule with a coverage ramp), paths of thick
// lines and polygons filled by the even-odd rule.

#include "xo/image_simple.h"

#include "xo/image_drawing.h"
#include "xo/image_pixel_rows.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace xo {

namespace {

using byte = unsigned char;
using image_detail::pixel_rows;

// --- Writing pixels -----------------------------------------------------------

// The colour as bytes in the order of the pixels it is written into.
struct colour_bytes {
    byte v[4] = {};
    int count = 0;

    template <typename Colour>
    explicit colour_bytes(const Colour& colour) : count(static_cast<int>(sizeof(Colour)))
    {
        static_assert(sizeof(Colour) <= 4, "drawing colours are 1 to 4 bytes");
        std::memcpy(v, &colour, sizeof(Colour));
    }
};

void write_colour(const pixel_rows& rows, int x, int y, const colour_bytes& colour)
{
    std::memcpy(rows.at(x, y), colour.v, static_cast<std::size_t>(colour.count));
}

// Paints `colour` over the pixel with coverage g (1 to 1024).
void blend(byte* pixel, int bytes, const colour_bytes& colour, int g)
{
    if (bytes != 4) {
        for (int k = 0; k < bytes; ++k)
            pixel[k] = static_cast<byte>(((1024 - g) * pixel[k] + g * colour.v[k]) / 1024);
        return;
    }
    if (colour.v[3] == 0) {
        // A fully transparent colour cuts transparency into the image.
        pixel[3] = static_cast<byte>(((1024 - g) * pixel[3]) / 1024);
        return;
    }
    const float alpha = static_cast<float>(colour.v[3]) * (static_cast<float>(g) * (1.0f / 1024.0f));
    xo::pixel_argb source;
    xo::pixel_argb destination;
    std::memcpy(&source, colour.v, 4);
    std::memcpy(&destination, pixel, 4);
    source.a = static_cast<byte>(static_cast<int>(alpha) & 0xFF);
    const xo::pixel_argb result = xo::blend_over(destination, source);
    std::memcpy(pixel, &result, 4);
}

// --- Scan conversion ------------------------------------------------------------

// Calls span(y, left, right) for the pixels left..right - 1 of row y inside
// the closed outline `corners`, for every row of the image the outline
// reaches, by the even-odd rule. An edge (p, c) crosses the rows y with
// min(p.y, c.y) < y <= max(p.y, c.y), at x = to_int(the crossing in double
// precision).
template <typename ToInt, typename Span>
void scan_outline(const std::vector<point_2d>& corners, int width, int height, ToInt to_int, Span span)
{
    if (corners.empty() || height <= 0)
        return;
    const auto [low, high] = std::minmax_element(corners.begin(), corners.end(),
                                                 [](const point_2d& a, const point_2d& b) { return a.y < b.y; });
    const int first_row = static_cast<int>(std::max<std::int64_t>(0, std::int64_t(low->y) + 1));
    const int last_row = std::min(height - 1, high->y);
    std::vector<int> crossings;
    crossings.reserve(corners.size());
    for (int y = first_row; y <= last_row; ++y) {
        crossings.clear();
        const point_2d* p = &corners.back();
        for (const point_2d& c : corners) {
            if ((c.y < y && y <= p->y) || (p->y < y && y <= c.y)) {
                const double x = (double(p->x) - c.x) * ((double(y) - c.y) / (double(p->y) - c.y)) + c.x;
                crossings.push_back(to_int(std::clamp(x, double(INT_MIN), double(INT_MAX))));
            }
            p = &c;
        }
        std::sort(crossings.begin(), crossings.end());
        for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
            const int left = crossings[i];
            const int right = crossings[i + 1];
            if (left >= width)
                break;
            if (right <= 0)
                continue;
            span(y, std::max(left, 0), std::min(right, width));
        }
    }
}

int truncated(double x)
{
    return static_cast<int>(x);
}

int rounded(double x)
{
    return static_cast<int>(std::round(x));
}

// --- The plain line --------------------------------------------------------------

// Bresenham from (x1, y1) to (x2, y2), both inside the rows.
void plain_line(const pixel_rows& rows, int x1, int y1, int x2, int y2, const colour_bytes& colour)
{
    const std::int64_t dx = std::abs(std::int64_t(x2) - x1);
    const std::int64_t dy = std::abs(std::int64_t(y2) - y1);
    const int sx = x2 > x1 ? 1 : -1;
    const int sy = y2 > y1 ? 1 : -1;
    std::int64_t err = dx - dy;
    int x = x1;
    int y = y1;
    for (;;) {
        write_colour(rows, x, y, colour);
        if (x == x2 && y == y2)
            return;
        const std::int64_t e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// --- The thick line ----------------------------------------------------------------

struct thick_line {
    int x1, y1, x2, y2; // clipped into the image
    float width;
    float hardness;
    int prev_x, prev_y;
    float prev_width;
    float prev_hardness;
};

// T = 1024 - coverage of a ramp position v (the distance over the width, less
// half the hardness). A hardness of 1 or more is an abrupt edge at v = 0
// (half the width): the ramp's divisor 1 - hardness would be 0 or negative.
int ramp_transparency(float v, float hardness)
{
    float q = v;
    if (v > 0.0f)
        q = hardness < 1.0f ? v / (1.0f - hardness) : 1.0f;
    const float scaled = q * 1024.0f;
    if (scaled >= 1024.0f)
        return 1024;
    if (scaled >= 1.0f)
        return static_cast<int>(scaled);
    return 0; // below 1, and NaN
}

// Coverage of pixels by the line, 0 (leave the pixel) to 1024, with the
// neighbouring segment's coverage taken out.
class coverage_model {
public:
    explicit coverage_model(const thick_line& line)
        : segment(line.x1, line.y1, line.x2, line.y2), width(line.width),
          hardness(std::min(line.hardness, 1.0f)),
          neighbour(line.x1, line.y1, line.prev_x, line.prev_y),
          neighbour_width(line.prev_width < 0.0f ? line.width : line.prev_width),
          neighbour_hardness(std::min(line.prev_hardness < 0.0f ? line.hardness : line.prev_hardness, 1.0f)),
          has_neighbour((line.prev_x != 0 || line.prev_y != 0) && neighbour_width > 1.0f)
    {
    }

    int coverage(int x, int y) const
    {
        const float u = std::clamp(segment.distance(x, y) / width, 0.0f, 1.0f);
        const int transparency = ramp_transparency(u - hardness / 2.0f, hardness);
        if (!has_neighbour)
            return 1024 - transparency;
        if (transparency == 0)
            return 1024;
        // What, composited over the neighbour's coverage 1024 - X, gives the
        // union of both lines the coverage 1024 - T.
        const float vn = neighbour.distance(x, y) / neighbour_width - neighbour_hardness / 2.0f;
        const int neighbour_transparency = ramp_transparency(vn, neighbour_hardness);
        if (neighbour_transparency == 0)
            return 0;
        const int g = static_cast<int>(static_cast<float>(neighbour_transparency - transparency)
                                       / static_cast<float>(neighbour_transparency) * 1024.0f);
        return std::max(g, 0);
    }

private:
    drawing_detail::segment segment;
    float width;
    float hardness;
    drawing_detail::segment neighbour;
    float neighbour_width;
    float neighbour_hardness;
    bool has_neighbour;
};

int rounded_coordinate(float value)
{
    // Far beyond any image; keeps huge widths' corners in range.
    constexpr float limit = 1073741824.0f;
    return static_cast<int>(std::round(std::clamp(value, -limit, limit)));
}

// The segment lengthened by k = width + 1 at both ends and widened by k on
// both sides.
std::vector<point_2d> band_outline(const thick_line& line)
{
    const double dx = double(line.x2) - line.x1;
    const double dy = double(line.y2) - line.y1;
    const float length = static_cast<float>(std::sqrt(dx * dx + dy * dy));
    const float ux = length == 0.0f ? 1.0f : static_cast<float>(dx) / length;
    const float uy = length == 0.0f ? 0.0f : static_cast<float>(dy) / length;
    const float k = line.width + 1.0f;
    const float kx = ux * k;
    const float ky = uy * k;
    const float x1 = static_cast<float>(line.x1);
    const float y1 = static_cast<float>(line.y1);
    const float x2 = static_cast<float>(line.x2);
    const float y2 = static_cast<float>(line.y2);
    return {{rounded_coordinate(ky + x1 - kx), rounded_coordinate(y1 - kx - ky)},
            {rounded_coordinate(ky + x2 + kx), rounded_coordinate(y2 - kx + ky)},
            {rounded_coordinate(x2 - ky + kx), rounded_coordinate(kx + y2 + ky)},
            {rounded_coordinate(x1 - ky - kx), rounded_coordinate(kx + y1 - ky)}};
}

void soft_band(const pixel_rows& rows, const thick_line& line, const colour_bytes& colour)
{
    const coverage_model model(line);
    scan_outline(band_outline(line), rows.width, rows.height, rounded, [&](int y, int left, int right) {
        for (int x = left; x < right; ++x) {
            const int g = model.coverage(x, y);
            if (g > 0)
                blend(rows.at(x, y), rows.bytes, colour, g);
        }
    });
}

// A one-pixel line, end points included, written over the band.
void centre_line(const pixel_rows& rows, const thick_line& line, const colour_bytes& colour)
{
    const std::int64_t dx = std::int64_t(line.x2) - line.x1;
    const std::int64_t dy = std::int64_t(line.y2) - line.y1;
    const bool x_major = std::abs(dx) >= std::abs(dy);
    const std::int64_t major = x_major ? std::abs(dx) : std::abs(dy);
    const std::int64_t minor = x_major ? std::abs(dy) : std::abs(dx);
    const int step_x = dx > 0 ? 1 : -1;
    const int step_y = dy > 0 ? 1 : -1;
    std::int64_t err = 2 * minor - major;
    int x = line.x1;
    int y = line.y1;
    write_colour(rows, x, y, colour);
    for (std::int64_t i = 0; i < major; ++i) {
        if (err >= 0) {
            x += step_x;
            y += step_y;
            err += 2 * (minor - major);
        } else {
            if (x_major)
                x += step_x;
            else
                y += step_y;
            err += 2 * minor;
        }
        write_colour(rows, x, y, colour);
    }
}

} // namespace

template <typename Impl>
void image_unified<Impl>::draw_line(int x1, int y1, int x2, int y2, image_detail::pixel_of<Impl> colour)
{
    const std::optional<pixel_rows> rows = image_detail::writable_rows(*this, "draw_line", false);
    if (!rows || clip_line(x1, y1, x2, y2, rows->width - 1, rows->height - 1))
        return;
    plain_line(*rows, x1, y1, x2, y2, colour_bytes(colour));
}

template <typename Impl>
void image_unified<Impl>::draw_line(int x1, int y1, int x2, int y2, image_detail::pixel_of<Impl> colour, float width,
                                    float hardness, int prev_x, int prev_y, float prev_width, float prev_hardness)
{
    if (!std::isfinite(width) || !std::isfinite(hardness))
        return;
    const std::optional<pixel_rows> rows = image_detail::writable_rows(*this, "draw_line", false);
    // Clipped before it is widened: a round end sits at the image border.
    if (!rows || clip_line(x1, y1, x2, y2, rows->width - 1, rows->height - 1))
        return;
    const thick_line line{x1, y1, x2, y2, width, hardness, prev_x, prev_y, prev_width, prev_hardness};
    const colour_bytes bytes(colour);
    if (width > 1.0f)
        soft_band(*rows, line, bytes);
    if (width < 4.0f)
        centre_line(*rows, line, bytes);
}

template <typename Impl>
void image_unified<Impl>::draw_path(const std::vector<xo::point_2d>& points, image_detail::pixel_of<Impl> colour,
                                    float width, float hardness, bool closed)
{
    if (points.size() < 2 || !image_detail::writable_rows(*this, "draw_path", false))
        return;
    const auto segment = [&](const point_2d& from, const point_2d& to) {
        draw_line(from.x, from.y, to.x, to.y, colour, width, hardness, 0, 0, -1.0f, -1.0f);
    };
    for (std::size_t i = 1; i < points.size(); ++i)
        segment(points[i - 1], points[i]);
    if (closed)
        segment(points.back(), points.front());
}

template <typename Impl>
int image_unified<Impl>::draw_polygon(const std::vector<xo::point_2d>& points, image_detail::pixel_of<Impl> colour,
                                      bool alpha_only)
{
    const std::optional<pixel_rows> rows = image_detail::writable_rows(*this, "draw_polygon", false);
    if (!rows)
        return 0;
    const colour_bytes bytes(colour);
    const bool only_alpha = alpha_only && rows->bytes == 4;
    int count = 0;
    scan_outline(points, rows->width, rows->height, truncated, [&](int y, int left, int right) {
        for (int x = left; x < right; ++x) {
            if (only_alpha)
                rows->at(x, y)[3] = bytes.v[3];
            else
                write_colour(*rows, x, y, bytes);
        }
        count += right - left;
    });
    return count;
}

#define XO_DRAWING_FOR(IMPL)                                                                                \
    template void image_unified<IMPL>::draw_line(int, int, int, int, image_detail::pixel_of<IMPL>);          \
    template void image_unified<IMPL>::draw_line(int, int, int, int, image_detail::pixel_of<IMPL>, float,    \
                                                 float, int, int, float, float);                            \
    template void image_unified<IMPL>::draw_path(const std::vector<xo::point_2d>&,                          \
                                                 image_detail::pixel_of<IMPL>, float, float, bool);         \
    template int image_unified<IMPL>::draw_polygon(const std::vector<xo::point_2d>&,                        \
                                                   image_detail::pixel_of<IMPL>, bool);

using simple_1 = image_simple<1, unsigned char>;
using simple_3 = image_simple<3, unsigned char>;
using simple_4 = image_simple<4, unsigned char>;
XO_DRAWING_FOR(simple_1)
XO_DRAWING_FOR(simple_3)
XO_DRAWING_FOR(simple_4)
XO_DRAWING_FOR(image_freeimage)
XO_DRAWING_FOR(image_crossbreed)
#undef XO_DRAWING_FOR

} // namespace xo
