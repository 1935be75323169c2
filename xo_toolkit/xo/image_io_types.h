#pragma once

#include <cstdint>

namespace xo {

// The writer `save` uses. Only fpng is tested for; every other value means
// FreeImage.
enum class save_libraries : int {
    freeimage = 1,
    fpng = 2,
};

// A block from malloc and its size in bytes; whoever holds the value releases
// the block with free. Empty is {nullptr, 0}.
template <typename T>
struct memory_plain {
    T* data = nullptr;
    std::uint64_t size = 0;
};

// What a decode in a child process cost.
struct child_decode_cost {
    double seconds = 0;             // from the start of the child to its end
    std::uint64_t peak_memory = 0;  // the child's largest resident size in bytes, as it last reported it
    std::uint64_t bitmap_bytes = 0; // the memfd the bitmap came back in
};

// How the last load of an image went.
struct loading_outcome {
    int format = -1;              // the FREE_IMAGE_FORMAT the file was decoded as (FIF_UNKNOWN, -1: none)
    child_decode_cost child_cost; // zero unless it was decoded in a child process
};

} // namespace xo
