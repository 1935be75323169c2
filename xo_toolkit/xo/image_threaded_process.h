#pragma once

#include <QRect>

#include <functional>

namespace xo {

template <typename Impl>
class image_unified;

// A pixel position in an image: the pixel, scan line 0 and the row width. A
// strip walks from its begin pointer up to (not including) its end pointer in
// steps of the pixel size; the range holds whole rows as the representation
// stores them (FreeImage rows keep their padding).
template <typename Impl>
struct unified_pixel_iterator {
    unsigned char* pointer;
    unsigned char* origin;
    int width;
};

template <typename Impl>
using image_strip_function = std::function<void(xo::image_unified<Impl>&, QRect)>;

template <typename Impl>
using image_iterator_strip_function = std::function<void(
    xo::image_unified<Impl>&, xo::unified_pixel_iterator<Impl>, xo::unified_pixel_iterator<Impl>, unsigned int)>;

// The parallel image loop, rectangle form: cuts `rectangle` into strips of
// whole rows (or of whole columns when `by_columns`) and runs `strip` once per
// strip on a thread pool kept per instantiation, each with its own copy of
// the function. N = 0 makes one strip per worker ("custom_core_count" in the
// store, else the hardware thread count, at least 1); N = 1 runs one strip
// covering the whole rectangle on a one-worker pool.
//
// Returns when every strip of this call has ended. The first exception a strip
// throws (by strip order) is rethrown here, as thrown. A strip may call the
// rectangle form of its own instantiation: that inner call runs inline.
//
// Strips of one call must write disjoint parts of the image. Instantiated for
// image_simple<1|3|4, unsigned char>, image_freeimage and image_crossbreed (N =
// 0) and for image_simple<4, unsigned char>, image_freeimage and
// image_crossbreed (N = 1).
template <typename Impl, int N>
void image_threaded_process(xo::image_unified<Impl>& image, QRect rectangle, xo::image_strip_function<Impl> strip,
                            bool by_columns);

// The iterator form: cuts the whole image into bands of whole rows, one per
// worker, and runs each on a kept thread of its own (xo::kept_threads). `strip`
// receives the band's begin and end and the byte offset of its first pixel
// from scan line 0 (truncated to 32 bits; walk the iterators on large images).
// Every worker calls `strip`, with an empty band when there are fewer rows
// than workers. The first exception (by band order) is rethrown here after
// every band has returned. Instantiated (N = 0) for image_simple<1|4,
// unsigned char>, image_freeimage and image_crossbreed.
template <typename Impl, int N>
void image_threaded_process(xo::image_unified<Impl>& image, xo::image_iterator_strip_function<Impl> strip);

// The worker count N = 0 uses: "custom_core_count" from the store, else the
// hardware thread count; never below 1.
int image_threaded_process_worker_count();

} // namespace xo
