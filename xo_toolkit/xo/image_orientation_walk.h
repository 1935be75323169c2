#pragma once

// Where each pixel of an image turned by an EXIF orientation code comes from,
// for images that keep their rows one pitch apart, top row first (every
// representation does). Shared by the orientation step and by scaling, which
// reads a turned image in place.

#include <cstddef>

namespace xo::orientation {

// Codes 5 to 8 exchange width and height.
inline bool is_transposing(int code)
{
    return code >= 5;
}

// Result pixel (X, Y) is the source pixel at origin + X * step_x + Y * step_y.
struct source_walk {
    const unsigned char* origin;
    std::ptrdiff_t step_x;
    std::ptrdiff_t step_y;
};

// The walk for codes 2 to 8 (any other code: code 8's).
inline source_walk walk_for(int code, const unsigned char* top_row, std::ptrdiff_t pitch, int bytes, int width,
                            int height)
{
    const std::ptrdiff_t pixel = bytes;
    const std::ptrdiff_t last_column = static_cast<std::ptrdiff_t>(width - 1) * pixel;
    const std::ptrdiff_t last_row = static_cast<std::ptrdiff_t>(height - 1) * pitch;
    switch (code) {
    case 2: return {top_row + last_column, -pixel, pitch};                // (W-1-X, Y)
    case 3: return {top_row + last_row + last_column, -pixel, -pitch};    // (W-1-X, H-1-Y)
    case 4: return {top_row + last_row, pixel, -pitch};                   // (X, H-1-Y)
    case 5: return {top_row, pitch, pixel};                               // (Y, X)
    case 6: return {top_row + last_column, pitch, -pixel};                // (W-1-Y, X)
    case 7: return {top_row + last_row + last_column, -pitch, -pixel};    // (W-1-Y, H-1-X)
    default: return {top_row + last_row, -pitch, pixel};                  // 8: (Y, H-1-X)
    }
}

} // namespace xo::orientation
