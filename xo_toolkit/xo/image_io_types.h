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

// How the last load of an image went.
struct loading_outcome {
    int format = -1; // the FREE_IMAGE_FORMAT the file was decoded as (FIF_UNKNOWN, -1: none)
};

} // namespace xo
