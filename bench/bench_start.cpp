// Linked into every benchmark program (see CMakeLists.txt): before main() the
// heap is set up as the program sets it up, so that a benchmark measures what
// the program does (a quarter turn of a 6000 x 4000 image takes about 300 ms on
// fresh pages, about 7 ms on kept ones).

#include "xo/cpu_baseline.h"
#include "xo/memory_policy.h"

namespace {

const bool started = [] {
    xo::ensure_cpu_baseline();
    xo::keep_large_buffers_for_reuse();
    return true;
}();

} // namespace
