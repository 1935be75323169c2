// libFuzzer target for xo::clip_line: any segment against any rectangle.
//
// Checks that the clipper ends (libFuzzer reports a hang), that nothing
// undefined happens (built with the address and undefined-behaviour
// sanitizers), that a segment it keeps has both end points inside the
// rectangle, that a segment wholly inside comes back unchanged, and, for
// coordinates small enough that single precision is close, that a segment
// clearly crossing the rectangle is kept and its end points stay near the
// original line. "Near" allows 4 pixels: each crossing is truncated to whole
// pixels and the next one is taken from the moved point, so an end point that
// moves twice on each side can drift a few pixels from the exact line.

#include "xo/image_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void fail(const char* what, const int in[6], const int out[4])
{
    std::fprintf(stderr, "clip_line: %s: (%d, %d)-(%d, %d) in 0..%d x 0..%d gave (%d, %d)-(%d, %d)\n", what, in[0],
                 in[1], in[2], in[3], in[4], in[5], out[0], out[1], out[2], out[3]);
    std::abort();
}

bool inside(int x, int y, int max_x, int max_y)
{
    return x >= 0 && x <= max_x && y >= 0 && y <= max_y;
}

// Whether the exact segment passes through the rectangle shrunk by `margin`
// (Liang-Barsky in double precision).
bool crosses_shrunk(const int in[6], double margin)
{
    const double x1 = in[0], y1 = in[1], dx = double(in[2]) - in[0], dy = double(in[3]) - in[1];
    const double lo_x = margin, hi_x = in[4] - margin, lo_y = margin, hi_y = in[5] - margin;
    if (lo_x > hi_x || lo_y > hi_y)
        return false;
    double t0 = 0.0, t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x1 - lo_x, hi_x - x1, y1 - lo_y, hi_y - y1};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    return t0 <= t1;
}

// Distance of (x, y) from the infinite line through the segment.
double line_distance(const int in[6], int x, int y)
{
    const double dx = double(in[2]) - in[0], dy = double(in[3]) - in[1];
    const double length = std::hypot(dx, dy);
    if (length == 0.0)
        return std::hypot(double(x) - in[0], double(y) - in[1]);
    return std::fabs(dx * (double(y) - in[1]) - dy * (double(x) - in[0])) / length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6 * sizeof(int))
        return 0;
    int in[6];
    std::memcpy(in, data, sizeof in);
    // Rectangles of real images; a few bytes more choose a small one.
    if (size > sizeof in && (data[sizeof in] & 1)) {
        in[4] %= 4096;
        in[5] %= 4096;
    }
    int out[4] = {in[0], in[1], in[2], in[3]};
    const bool nothing = xo::clip_line(out[0], out[1], out[2], out[3], in[4], in[5]);
    const bool both_inside = inside(in[0], in[1], in[4], in[5]) && inside(in[2], in[3], in[4], in[5]);
    if (both_inside && (nothing || std::memcmp(out, in, sizeof out) != 0))
        fail("a segment inside was changed", in, out);
    if (nothing) {
        const bool small = std::all_of(in, in + 6, [](int v) { return std::abs(v) < (1 << 20); });
        if (small && crosses_shrunk(in, 2.0))
            fail("a segment through the rectangle was dropped", in, out);
        return 0;
    }
    if (!inside(out[0], out[1], in[4], in[5]) || !inside(out[2], out[3], in[4], in[5]))
        fail("an end point was left outside", in, out);
    const bool small = std::all_of(in, in + 6, [](int v) { return std::abs(v) < (1 << 20); });
    if (small && (line_distance(in, out[0], out[1]) > 4.0 || line_distance(in, out[2], out[3]) > 4.0))
        fail("an end point moved off the line", in, out);
    return 0;
}
