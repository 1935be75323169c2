#include "xo/image_drawing.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace xo {

namespace {

enum region : int { left = 1, right = 2, above = 4, below = 8 };

int region_code(int x, int y, int max_x, int max_y)
{
    int code = 0;
    if (x < 0)
        code |= left;
    else if (x > max_x)
        code |= right;
    if (y < 0)
        code |= above;
    else if (y > max_y)
        code |= below;
    return code;
}

// Truncates toward zero. A crossing lies between two int coordinates, but
// rounding can carry it a little past the int range; it saturates there.
int truncated(float value)
{
    if (value >= 2147483648.0f)
        return INT_MAX;
    if (!(value > -2147483648.0f))
        return INT_MIN;
    return static_cast<int>(value);
}

// A difference of two ints, exact in 64 bits, as a float.
float difference(std::int64_t a, std::int64_t b)
{
    return static_cast<float>(a - b);
}

// The crossing of the line from (x1, y1) through (x2, y2) with the border that
// `code` names first (bits tested below, above, right, left).
void crossing(int code, int x1, int y1, int x2, int y2, int max_x, int max_y, int& x, int& y)
{
    if (code & below) {
        x = truncated(difference(x2, x1) * difference(max_y, y1) / difference(y2, y1) + static_cast<float>(x1));
        y = max_y;
    } else if (code & above) {
        x = truncated(difference(0, y1) * difference(x2, x1) / difference(y2, y1) + static_cast<float>(x1));
        y = 0;
    } else if (code & right) {
        y = truncated(difference(y2, y1) * difference(max_x, x1) / difference(x2, x1) + static_cast<float>(y1));
        x = max_x;
    } else {
        y = truncated(difference(y2, y1) * difference(0, x1) / difference(x2, x1) + static_cast<float>(y1));
        x = 0;
    }
}

int low_byte(float value)
{
    return static_cast<int>(value) & 0xFF;
}

unsigned char mix(unsigned char source, unsigned char destination, float a, float b, float reciprocal)
{
    return static_cast<unsigned char>(
        low_byte((static_cast<float>(source) * a + static_cast<float>(destination) * b) * reciprocal));
}

float point_distance(int x, int y, float nearest_x, float nearest_y)
{
    const float ex = static_cast<float>(x) - nearest_x;
    const float ey = static_cast<float>(y) - nearest_y;
    return std::sqrt(ex * ex + ey * ey);
}

} // namespace

bool clip_line(int& x1, int& y1, int& x2, int& y2, int max_x, int max_y)
{
    if (max_x < 0 || max_y < 0)
        return true;
    int code1 = region_code(x1, y1, max_x, max_y);
    int code2 = region_code(x2, y2, max_x, max_y);
    // Exact crossings move each end point at most twice. Single-precision
    // crossings could in principle bounce a point between two borders near a
    // corner; the bound ends that.
    constexpr int step_limit = 16;
    for (int step = 0; step < step_limit; ++step) {
        if ((code1 | code2) == 0)
            return false;
        if (code1 & code2)
            return true;
        int x = 0;
        int y = 0;
        const int code = code1 ? code1 : code2;
        crossing(code, x1, y1, x2, y2, max_x, max_y, x, y);
        if (code1) {
            x1 = x;
            y1 = y;
            code1 = region_code(x1, y1, max_x, max_y);
        } else {
            x2 = x;
            y2 = y;
            code2 = region_code(x2, y2, max_x, max_y);
        }
    }
    if (code1 & code2)
        return true;
    // Still bouncing: the segment passes within rounding distance of a
    // corner. Pull the end points onto the rectangle rather than draw outside.
    x1 = std::clamp(x1, 0, max_x);
    x2 = std::clamp(x2, 0, max_x);
    y1 = std::clamp(y1, 0, max_y);
    y2 = std::clamp(y2, 0, max_y);
    return false;
}

xo::pixel_argb blend_over(const xo::pixel_argb& destination, const xo::pixel_argb& source)
{
    // The expressions keep this order: an equal but rearranged formula rounds
    // differently at some values.
    const float a = static_cast<float>(source.a) / 255.0f;
    if (a > 0.999f)
        return source;
    if (a < 0.001f)
        return destination;
    const float b = (1.0f - a) * (static_cast<float>(destination.a) / 255.0f);
    const float s = a + b;
    const float reciprocal = 1.0f / s;
    xo::pixel_argb result;
    result.r = mix(source.r, destination.r, a, b, reciprocal);
    result.g = mix(source.g, destination.g, a, b, reciprocal);
    result.b = mix(source.b, destination.b, a, b, reciprocal);
    result.a = static_cast<unsigned char>(low_byte(s * 255.0f));
    return result;
}

float distance_point_line(int px, int py, int x1, int y1, int x2, int y2)
{
    return drawing_detail::segment(x1, y1, x2, y2).distance(px, py);
}

namespace drawing_detail {

segment::segment(int x1_, int y1_, int x2_, int y2_)
    : x1(x1_), y1(y1_), x2(x2_), y2(y2_), dx(static_cast<double>(x2_) - x1_), dy(static_cast<double>(y2_) - y1_),
      length_squared(dx * dx + dy * dy)
{
}

float segment::distance(int x, int y) const
{
    if (length_squared == 0.0)
        return point_distance(x, y, static_cast<float>(x2), static_cast<float>(y2));
    const double dot = (static_cast<double>(x) - x1) * dx + (static_cast<double>(y) - y1) * dy;
    const float t = static_cast<float>(dot) / static_cast<float>(length_squared);
    if (t < 0.0f)
        return point_distance(x, y, static_cast<float>(x1), static_cast<float>(y1));
    if (t > 1.0f)
        return point_distance(x, y, static_cast<float>(x2), static_cast<float>(y2));
    return point_distance(x, y, t * static_cast<float>(dx) + static_cast<float>(x1),
                          t * static_cast<float>(dy) + static_cast<float>(y1));
}

} // namespace drawing_detail

} // namespace xo
