#pragma once

// Reading the directories of a TIFF structure (the EXIF block of a JPEG or
// WebP) in its byte order, for the guard that judges what FreeImage would
// read (xo/exif_guard.h). Every read is checked by its caller.

#include <cstdint>

namespace xo {

inline std::uint64_t little_endian_32(const unsigned char* p)
{
    return std::uint64_t(p[0]) | std::uint64_t(p[1]) << 8 | std::uint64_t(p[2]) << 16 | std::uint64_t(p[3]) << 24;
}

// `extent` is the size of the structure a block begins, which ExifTool
// continues in the following APP1 segments when it is too large for one:
// FreeImage gets only the block's `size` bytes. A file's is its size.
struct tiff_view {
    const unsigned char* data;
    std::uint64_t size;
    std::uint64_t extent;
    bool big_endian;

    bool holds(std::uint64_t at, std::uint64_t bytes) const { return at <= size && bytes <= size - at; }
    bool spans(std::uint64_t at, std::uint64_t bytes) const { return at <= extent && bytes <= extent - at; }
    std::uint64_t u16(std::uint64_t at) const
    {
        const unsigned char* p = data + at;
        return big_endian ? std::uint64_t(p[0]) << 8 | p[1] : std::uint64_t(p[1]) << 8 | p[0];
    }
    std::uint64_t u32(std::uint64_t at) const
    {
        const unsigned char* p = data + at;
        return big_endian ? std::uint64_t(p[0]) << 24 | std::uint64_t(p[1]) << 16 | std::uint64_t(p[2]) << 8 | p[3]
                          : little_endian_32(p);
    }
};

// A directory entry of 12 bytes.
struct tiff_entry {
    std::uint64_t tag;
    std::uint64_t type;
    std::uint64_t bytes;    // the value's length
    std::uint64_t value_at; // the 4-byte field itself for values up to 4 bytes
    std::uint64_t field_at;
};

constexpr std::uint64_t tiff_entry_size = 12;

// Bytes per value of a TIFF type; 0 for types beyond DOUBLE.
inline std::uint64_t tiff_type_size(std::uint64_t type)
{
    constexpr unsigned char sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < sizeof sizes ? sizes[type] : 0;
}

inline tiff_entry tiff_entry_at(const tiff_view& tiff, std::uint64_t at)
{
    tiff_entry e{};
    e.tag = tiff.u16(at);
    e.type = tiff.u16(at + 2);
    e.bytes = tiff_type_size(e.type) * tiff.u32(at + 4);
    e.field_at = at + 8;
    e.value_at = e.bytes <= 4 ? e.field_at : tiff.u32(e.field_at);
    return e;
}

} // namespace xo
