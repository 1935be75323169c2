#pragma once

// The image family: include only this header.
//
//   image_pixel.h            pixel types, xo::image_access
//   image_io_types.h         xo::save_libraries, xo::memory_plain
//   image_simple_buffer.h    xo::image_simple<N, unsigned char>
//   image_freeimage.h        xo::image_freeimage and its colour-profile helpers
//   image_crossbreed.h       xo::image_crossbreed (a QImage)
//   image_qimage_handle.h    xo::qimage_handle, a shared QImage for Qt file I/O
//   image_unified.h          xo::image_unified<Impl>, the operations front end
//   image_drawing.h          xo::point_2d, clip_line, blend_over, distance_point_line
//   image_colour_conversions.h  HSV and HCL colours, QImage * QColor
//   image_threaded_process.h the parallel image loop over rows or columns
//
// How operations are added: xo::image_unified<Impl> declares every operation
// in a block of its own (image_unified.h). Each family is defined in its own
// source, image_simple_<family>.cpp, as a member template (using
// `if constexpr` where representations differ), followed by one explicit
// instantiation per representation it supports, for example
//
//   template <typename Impl>
//   void image_unified<Impl>::gamma(float gamma) { ... }
//   template void image_unified<image_freeimage>::gamma(float);
//   template void image_unified<image_simple<4, unsigned char>>::gamma(float);
//
// Never instantiate the whole class template explicitly: that needs the
// definition of every member at once. Representation members declared in the
// headers (file constructors, save) follow the same rule: defined in the
// family's source, instantiated member by member for template classes.
//
// FreeImage itself is included through xo/image_freeimage_library.h only.

#include "xo/image_colour_conversions.h"
#include "xo/image_crossbreed.h"
#include "xo/image_drawing.h"
#include "xo/image_freeimage.h"
#include "xo/image_io_types.h"
#include "xo/image_pixel.h"
#include "xo/image_qimage_handle.h"
#include "xo/image_simple_buffer.h"
#include "xo/image_threaded_process.h"
#include "xo/image_unified.h"
