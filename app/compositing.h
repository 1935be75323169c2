#pragma once

#include "xo/image_simple.h"

#include <cstdint>

// Blends every 4-byte pixel (B, G, R, A) in [first, last) over an opaque
// colour given as 0xAARRGGBB: ((255 - a) * colour + a * pixel) * (1/255) per
// byte, alpha included, in single precision with the nearest float to 1/255,
// rounded to nearest even and saturated.
void composite_over(std::uint8_t* first, std::uint8_t* last, std::uint32_t colour);

// Composites a 32-bit image over opaque white on all workers.
void composite_over_white(xo::image_unified<xo::image_freeimage>& image);
