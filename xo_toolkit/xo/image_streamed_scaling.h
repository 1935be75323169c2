#pragma once

// Scaling a photograph while it decodes, for loading's own use
// (xo/image_scaled_load.h): only the files that load images and the scaler
// itself include this header, so a change here rebuilds them alone.

#include "xo/image_unified.h"

#include <cstddef>
#include <memory>

namespace xo {

// scaled_bilinear_turned of a 32-bit FreeImage image whose rows are still
// being written, top row first: the area average starts at once on the
// worker threads, and each part waits for the source rows it reads. For
// orientation codes 0 to 4 the scaling thus runs beside the writing; the
// transposing codes read every row, so they wait for the last. Only where
// no side grows (covers()).
class streamed_scaling {
public:
    streamed_scaling(const unsigned char* top, std::ptrdiff_t pitch, int source_width, int source_height, int code,
                     int width, int height);
    // Gives up and waits for the workers.
    ~streamed_scaling();
    streamed_scaling(const streamed_scaling&) = delete;
    streamed_scaling& operator=(const streamed_scaling&) = delete;

    static bool covers(int source_width, int source_height, int code, int width, int height);
    // Rows 0 to lines - 1 of the source are final.
    void lines_done(int lines);
    // No more rows come (or those written changed): the workers end at once
    // and the result is of no use. Waits for them.
    void give_up();
    // Waits for the workers; the scaled image (empty when there was no
    // memory for it or its work).
    image_unified<image_freeimage> result();

private:
    struct state;
    std::unique_ptr<state> own;
};

} // namespace xo
