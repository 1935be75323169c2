#pragma once

// What every filter kernel is handed for one pass (internal to the filter
// sources; light enough for the kernel files).

#include <cstddef>

namespace xo::filter_detail {

// Reads `source` (some kernels also `target`), writes `target`; both
// `width` × `height` pixels, rows `*_stride` bytes apart. The window of a
// position covers 2·radius + 1 clamped positions.
struct pass_lines {
    const unsigned char* source;
    std::ptrdiff_t source_stride;
    unsigned char* target;
    std::ptrdiff_t target_stride;
    int width;  // pixels
    int height; // rows
    int radius;
};

} // namespace xo::filter_detail
