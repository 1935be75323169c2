#pragma once

// What the image library and its decoder child process (the program
// tavrik-decode, xo/child_decode_main.cpp) say to each other. Free of Qt and
// FreeImage, so that the child links neither Qt nor the image library.
//
// The child is started as
//
//     tavrik-decode <format> <flags> <address-space limit in bytes, 0: none>
//
// with these file descriptors:
//
//     0     /dev/null
//     1, 2  a pipe: whatever the decoder prints, which the program prints
//     3     a stream socket: the child's records out, one byte in after each
//           announced header
//     4     the file's bytes: the file itself, or a memfd holding them
//     5     an empty memfd that takes the decoded bitmap: its pixels from
//           offset 0, then its description
//
// The child decodes the bytes as FreeImage format <format> with <flags>,
// exactly as the program itself would. Before the pixels are decoded (when
// the format can read its header alone) and again before the decoded bitmap
// is handed over, it announces the bitmap's shape and waits for go_on: the
// program judges the memory the image would take and lets it go on or ends
// it. It then writes the bitmap into descriptor 5 and a result record, and
// exits.
//
// The program trusts nothing the child says: every record and every size is
// checked against what was received.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xo::child_decode {

inline constexpr int record_fd = 3;
inline constexpr int source_fd = 4;
inline constexpr int bitmap_fd = 5;

// The byte the program answers an announced header with.
inline constexpr char go_on = 'g';

// Every record: its kind (one byte), its payload's size (32 bits, little
// endian), the payload. No payload is larger than this.
inline constexpr std::size_t largest_record = 64 * 1024;
inline constexpr std::size_t record_head_size = 5;

enum class record_kind : std::uint8_t {
    message = 'M',       // message_record: a message of the decoder, through FreeImage's callback
    libtiff_error = 'T', // libtiff_record: an error LibTIFF reported past FreeImage
    header = 'H',        // bitmap_shape: a bitmap of this shape is about to be decoded or handed over
    out_of_memory = 'O', // no payload: an allocation failed
    peak_memory = 'P',   // 64 bits: the child's largest resident size so far, in bytes
    result = 'R',        // result_record: the decode is over
};

// A FreeImage bitmap's kind and size (FREE_IMAGE_TYPE, bits per pixel, the
// colour masks of 16-bit bitmaps).
struct bitmap_shape {
    std::int32_t type = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bpp = 0;
    std::uint32_t red_mask = 0;
    std::uint32_t green_mask = 0;
    std::uint32_t blue_mask = 0;
};

struct message_record {
    std::int32_t format = -1; // FREE_IMAGE_FORMAT of the message
    std::string text;
};

struct libtiff_record {
    std::string module;
    std::string text;
};

struct result_record {
    bool decoded = false;    // false: the decoder gave no bitmap (its messages said why)
    bool has_pixels = false; // false: a bitmap of the header alone
    bitmap_shape shape;
    std::uint64_t pitch = 0; // bytes from one row of pixels to the next, from offset 0
    std::uint64_t description_offset = 0;
    std::uint64_t description_size = 0;
};

// One FreeImage metadata tag.
struct metadata_tag {
    std::int32_t model = 0; // FREE_IMAGE_MDMODEL
    std::string key;
    std::string description;
    std::uint16_t id = 0;
    std::uint16_t type = 0; // FREE_IMAGE_MDTYPE
    std::uint32_t count = 0;
    std::uint32_t length = 0;
    bool has_value = false;
    std::vector<unsigned char> value; // `length` bytes
};

// Everything of a decoded bitmap but its pixels that later steps read.
struct bitmap_description {
    std::vector<unsigned char> palette; // 4 bytes (blue, green, red, reserved) per colour
    bool transparent = false;
    std::vector<unsigned char> transparency_table;
    bool has_background = false;
    unsigned char background[4] = {0, 0, 0, 0};
    std::uint32_t dots_per_meter_x = 0;
    std::uint32_t dots_per_meter_y = 0;
    std::uint32_t icc_flags = 0;
    std::vector<unsigned char> icc_profile;
    std::vector<metadata_tag> tags;
};

// A whole record: head and payload.
std::vector<unsigned char> encode_record(record_kind kind, const std::vector<unsigned char>& payload);
// The payload size a record head (record_head_size bytes) gives.
std::uint32_t payload_size_of(const unsigned char* head);

// Where the bitmap's description starts in its memfd: the first page after
// `pixel_bytes` of pixels, so that the pixels can be mapped on their own.
std::uint64_t description_offset_for(std::uint64_t pixel_bytes);

// Writes all of `bytes`, again after a signal; false when `fd` takes no more.
bool write_all(int fd, const void* bytes, std::size_t size);

std::vector<unsigned char> encode(const bitmap_shape& shape);
std::vector<unsigned char> encode(const message_record& message);
std::vector<unsigned char> encode(const libtiff_record& error);
std::vector<unsigned char> encode(const result_record& result);
std::vector<unsigned char> encode(const bitmap_description& description);

std::vector<unsigned char> encode_bytes(std::uint64_t bytes);

// Each reads the whole payload; false when it is not exactly one such value.
bool decode_bytes(const unsigned char* data, std::size_t size, std::uint64_t& bytes);
bool decode(const unsigned char* data, std::size_t size, bitmap_shape& shape);
bool decode(const unsigned char* data, std::size_t size, message_record& message);
bool decode(const unsigned char* data, std::size_t size, libtiff_record& error);
bool decode(const unsigned char* data, std::size_t size, result_record& result);
bool decode(const unsigned char* data, std::size_t size, bitmap_description& description);

} // namespace xo::child_decode
