#pragma once

#include <QString>

#include <cstdint>
#include <string>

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
    std::string reason;           // why no image came of it, in a few words; empty when one did
    QString tags_problem;         // why ExifTool gave no tags (see saving_outcome)
    int format = -1;              // the FREE_IMAGE_FORMAT the file was decoded as (FIF_UNKNOWN, -1: none)
    child_decode_cost child_cost; // zero unless it was decoded in a child process
    // The EXIF Orientation value (1 to 8) the file's own EXIF block gives as
    // loading read it, a PNG's eXIf chunk; 0 when it read none. The image
    // turns by it when ExifTool gives no tags.
    int exif_orientation = 0;
};

// How a save went. The pixels decide whether it was written; a tag write
// that failed leaves a written file without tags.
struct saving_outcome {
    bool written = false;
    std::string reason; // why it was not written, in a few words; empty when it was
    // Why ExifTool did not read or write the tags: no answer (too slow, out
    // of memory, an answer beyond its limit) or a write it reported failed.
    // Empty when it answered, and when ExifTool is unavailable or the request
    // was refused (both are said on their own).
    QString tags_problem;

    explicit operator bool() const { return written; }
};

} // namespace xo
