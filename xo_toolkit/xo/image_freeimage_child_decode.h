#pragma once

// Decoding in a child process.
//
// FreeImage's decoders of JPEG, PNG, WebP and BMP survive damaged files; its
// others do not (a byte changed in a PSD crashes its decoder, the XPM decoder
// reads past its buffer, a few bytes of ICO or DDS ask for gigabytes), and its
// TIFF loader reads metadata and thumbnails it mishandles (xo/tiff_guard.h).
// Loading therefore decodes every other format, camera RAW included, and
// every TIFF but a plain one in a child process: the program tavrik-decode
// (xo/child_decode_main.cpp), one per image, under an address-space limit of
// usable_memory() and a time limit. A child that crashes, is killed or runs
// out of time costs its image ("its decoder failed (...)") and nothing else.
//
// The child decodes exactly as loading does in this process (the same flags,
// our RAW procedure), a TIFF file as xo/tiff_guard.h gives it to FreeImage,
// and reads the file itself where there is one. Its decoder's messages reach
// FreeImage's message callback here, as if the decoder had run here. The child writes its bitmap
// into a memfd (releasing its own pages as it goes) that this process maps:
// the bitmap loading receives is a FreeImage bitmap over those very pages, no
// copy is made here, and they stay mapped as long as it lives (see
// unload_lent_bitmap).
//
// The program is looked for in this order: the path in the environment
// variable XO_DECODER_PROGRAM, "tavrik-decode" beside the running program,
// and where this build made it. Without it, images of those formats are not
// decoded at all: each gets the reason, and one critical line says where the
// program was looked for.
//
// This header needs neither FreeImage.h nor Qt's headers.

#include "xo/image_io_types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct FIBITMAP;
class QByteArray;

namespace xo {

inline constexpr const char* decoder_program_variable = "XO_DECODER_PROGRAM";
inline constexpr const char* decoder_program_name = "tavrik-decode";

struct child_decoding {
    // False: every format decodes in this process, as it did before (tests
    // and benchmarks compare the two ways).
    static std::atomic<bool> enabled;
    // A child still running after this many milliseconds is ended.
    static std::atomic<int> time_limit_ms;
    static constexpr int default_time_limit_ms = 120000;
    // Set when the program is stopping (from a signal handler too): the child
    // in flight is ended at once and no other is started.
    static std::atomic<bool> abandoned;
};

// Whether loading decodes the `size` bytes of `file`, of this
// FREE_IMAGE_FORMAT, in a child process.
bool decodes_in_child(int format, const unsigned char* file, std::size_t size);

// Where the decoder program is, or why it cannot run.
struct decoder_program {
    std::string path;
    std::string origin;  // how it was found, for messages
    std::string problem; // empty when it can run
};
decoder_program find_decoder_program();

// How many child processes decoding has started in this process.
int children_started();

// Judges a bitmap header the child announces: why an image of that header
// may not be decoded, or empty when it may.
using header_judge = std::function<std::string(FIBITMAP* header)>;

enum class child_decode_outcome {
    bitmap,          // the child handed over its decoder's bitmap
    no_bitmap,       // the decoder gave none: its messages went to FreeImage's
                     // callback (a freeimage_messages capture collects them)
    refused,         // the judge refused a header; the reason is the judge's
    failed,          // the child crashed, was ended (time limit, program
                     // stopping) or answered nonsense: "its decoder failed (...)"
    program_missing, // "its decoder program tavrik-decode is missing"
    not_started,     // the program could not be started
    no_memory,       // no memory to hand the file over or to take the pixels
};

struct child_decode_result {
    child_decode_outcome outcome = child_decode_outcome::failed;
    // With `bitmap`: the caller's, to be released by unload_lent_bitmap (or
    // unload_bitmap, which calls it); null otherwise.
    FIBITMAP* bitmap = nullptr;
    std::string reason; // why there is no bitmap; empty when the child answered
    child_decode_cost cost;

    // The child answered, with a bitmap or without one.
    bool answered() const
    {
        return outcome == child_decode_outcome::bitmap || outcome == child_decode_outcome::no_bitmap;
    }
};

// Decodes `bytes` as FreeImage format `format` with the load `flags` in a
// child process. `judge` judges every bitmap header the child announces (read
// before the pixels, when the format can, and again before the decoded
// bitmap comes back); a header it refuses ends the child. With
// `source_file`, a regular file open for reading whose bytes `bytes` are,
// the child maps that file instead of a copy of them.
child_decode_result decode_in_child(int format, const QByteArray& bytes, int flags, const header_judge& judge,
                                    int source_file = -1);

// Unloads a bitmap whose pixels came from a child, and unmaps those pixels;
// false (and nothing done) for any other bitmap. unload_bitmap calls it, and
// images release their bitmaps through that.
bool unload_lent_bitmap(FIBITMAP* bitmap);

// How many bitmaps with pixels from a child are alive.
int lent_bitmaps();

} // namespace xo
