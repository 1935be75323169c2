#pragma once

// A small PNG codec with a plain C-like interface: 8-bit RGB or RGBA pixels,
// rows top first, encoded to memory or to a file and decoded from memory.
// It sits on libpng; the interface has no libpng types so that another codec
// can take its place without touching the callers.
//
// Decoding applies no colour management (gamma, ICC, sRGB chunks are
// ignored), so a stream written by the encoder reads back byte for byte.
// Every function reports failure through its result and never crashes or
// throws on damaged input.

#include <vector>

namespace fpng {

// Encoder flags.
enum : unsigned {
    // Spends about twice the time for a smaller file (the best row filter
    // chosen per row). Without it the encoder runs its fast mode.
    FPNG_ENCODE_SLOWER = 1
};

// Results of fpng_decode_memory; 0 is success, every other value a refusal.
enum : int {
    FPNG_DECODE_SUCCESS = 0,
    FPNG_DECODE_INVALID_ARGUMENT = 1, // null stream, desired channels not 3 or 4
    FPNG_DECODE_NOT_PNG = 2,          // no PNG signature
    FPNG_DECODE_TOO_LARGE = 3,        // dimensions beyond the limits below
    FPNG_DECODE_DAMAGED = 4,          // truncated or corrupt stream
    FPNG_DECODE_OUT_OF_MEMORY = 5
};

// Limits for both directions. The byte limit bounds the pixel buffer
// (width x height x channels).
constexpr unsigned FPNG_MAX_DIMENSION = 1u << 24;
constexpr unsigned long long FPNG_MAX_IMAGE_BYTES = 1ull << 31;

// One-time set-up. The codec needs none; callers written for codecs that
// detect CPU features first may call it, as often as they like.
void fpng_init();

// Encodes width x height pixels of `channels` (3: R, G, B; 4: R, G, B, A)
// bytes each, rows packed without padding, top row first. `out` is replaced
// by the PNG stream; on failure it is left empty and the result is false.
bool fpng_encode_image_to_memory(const void* pixels, unsigned width, unsigned height, unsigned channels,
                                 std::vector<unsigned char>& out, unsigned flags = 0);

// The same, written to a file (created or replaced). False when encoding or
// any write fails; a file that failed part-way may be left incomplete.
bool fpng_encode_image_to_file(const char* file_name, const void* pixels, unsigned width, unsigned height,
                               unsigned channels, unsigned flags = 0);

// Decodes a PNG stream of `size` bytes into 8-bit pixels of
// `desired_channels` (3 or 4), rows packed, top row first. Any PNG colour
// type is accepted: grey is expanded to R = G = B, palettes are resolved,
// 16-bit samples are scaled to 8 bits, transparency chunks become alpha; a
// missing alpha channel is filled with 255 and an unwanted one is dropped.
// `channels_in_file` reports the file's own channel count (1 grey, 2 grey
// with alpha, 3 colour, 4 colour with alpha). Returns FPNG_DECODE_SUCCESS
// or one of the refusals above; after a refusal `out` is empty and the
// sizes are 0.
int fpng_decode_memory(const void* png, unsigned size, std::vector<unsigned char>& out, unsigned& width,
                       unsigned& height, unsigned& channels_in_file, unsigned desired_channels);

} // namespace fpng
