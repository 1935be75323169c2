#pragma once

// Drawing primitives of the line, path and polygon operations of
// xo::image_unified (image_simple_draw.cpp): points, segment clipping,
// compositing and point-to-segment distance. Free of Qt and FreeImage, so
// small tools (the clipper's fuzz target) can use them alone.

#include "xo/image_pixel.h"

#include <cstdint>

namespace xo {

// A pixel position: x the column, y the row, (0, 0) the top-left pixel.
struct point_2d {
    std::int32_t x;
    std::int32_t y;
};

// Clips the segment (x1, y1)-(x2, y2) to the rectangle 0..max_x x 0..max_y
// (Cohen-Sutherland, crossings in single precision). Returns true when nothing
// of it lies inside (an empty rectangle included); otherwise false, with every
// end point that lay outside moved onto the rectangle, so both end points are
// then always inside, whatever the input.
bool clip_line(int& x1, int& y1, int& x2, int& y2, int max_x, int max_y);

// `source` composited over `destination`, straight (not premultiplied) alpha.
xo::pixel_argb blend_over(const xo::pixel_argb& destination, const xo::pixel_argb& source);

// The distance from (px, py) to the segment (x1, y1)-(x2, y2), measured as the
// thick line measures its coverage.
float distance_point_line(int px, int py, int x1, int y1, int x2, int y2);

namespace drawing_detail {

// A segment from (x1, y1) to (x2, y2) and the distance of pixels from it, in
// single precision as the thick line's coverage needs it. Differences and dot
// products are formed in double precision: exact for any coordinates an image
// can have, and free of overflow for all others.
class segment {
public:
    segment(int x1, int y1, int x2, int y2);

    // The distance from (x, y) to the nearest point of the segment.
    float distance(int x, int y) const;

    int x1, y1, x2, y2;
    double dx, dy; // x2 - x1, y2 - y1
    double length_squared;
};

} // namespace drawing_detail

} // namespace xo
