#pragma once

// EXIF blocks written byte by byte, for the tests of the EXIF guard: a TIFF
// structure built directory by directory (values after each directory,
// offsets from the TIFF header, either byte order), the block a camera
// writes, and the JPEG segments, WebP chunks and JNG files that carry
// blocks.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace exif_fixtures {

enum : unsigned { byte_type = 1, ascii = 2, short_type = 3, long_type = 4, rational = 5, undefined = 7 };

// One entry: its value's bytes in the structure's byte order (up to 4 bytes
// stay in the entry, longer ones follow the directory).
struct field {
    unsigned tag;
    unsigned type;
    std::uint32_t count;
    std::string value;
};

class tiff_builder {
public:
    explicit tiff_builder(bool big_endian = false) : big_endian_(big_endian)
    {
        bytes_ = big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
        bytes_ += u32(8);
    }

    std::string u16(unsigned value) const
    {
        const char hi = static_cast<char>((value >> 8) & 0xFF);
        const char lo = static_cast<char>(value & 0xFF);
        return big_endian_ ? std::string{hi, lo} : std::string{lo, hi};
    }
    std::string u32(std::uint32_t value) const
    {
        return big_endian_ ? u16(value >> 16) + u16(value & 0xFFFF) : u16(value & 0xFFFF) + u16(value >> 16);
    }

    field ascii_field(unsigned tag, const std::string& text) const
    {
        return {tag, ascii, static_cast<std::uint32_t>(text.size() + 1), text + std::string(1, '\0')};
    }
    field short_field(unsigned tag, unsigned value) const { return {tag, short_type, 1, u16(value)}; }
    field long_field(unsigned tag, std::uint32_t value) const { return {tag, long_type, 1, u32(value)}; }
    field rational_field(unsigned tag, std::uint32_t numerator, std::uint32_t denominator) const
    {
        return {tag, rational, 1, u32(numerator) + u32(denominator)};
    }
    field undefined_field(unsigned tag, const std::string& bytes) const
    {
        return {tag, undefined, static_cast<std::uint32_t>(bytes.size()), bytes};
    }

    // Appends a directory and its longer values; returns its offset.
    std::size_t directory(const std::vector<field>& fields, std::uint32_t next = 0)
    {
        const std::size_t at = bytes_.size();
        std::size_t values_at = at + 2 + 12 * fields.size() + 4;
        std::string entries = u16(static_cast<unsigned>(fields.size()));
        std::string values;
        for (const field& f : fields) {
            entries += u16(f.tag) + u16(f.type) + u32(f.count);
            if (f.value.size() <= 4) {
                entries += f.value + std::string(4 - f.value.size(), '\0');
                continue;
            }
            entries += u32(static_cast<std::uint32_t>(values_at + values.size()));
            values += f.value + std::string(f.value.size() % 2, '\0');
        }
        bytes_ += entries + u32(next) + values;
        return at;
    }

    // The places of an entry's parts, and of the offset after the entries.
    static std::size_t count_at(std::size_t directory_at, std::size_t index)
    {
        return directory_at + 2 + 12 * index + 4;
    }
    static std::size_t value_at(std::size_t directory_at, std::size_t index)
    {
        return directory_at + 2 + 12 * index + 8;
    }
    std::size_t next_at(std::size_t directory_at) const { return directory_at + 2 + 12 * get16(directory_at); }

    void put16(std::size_t at, unsigned value) { bytes_.replace(at, 2, u16(value)); }
    void put32(std::size_t at, std::uint32_t value) { bytes_.replace(at, 4, u32(value)); }
    unsigned get16(std::size_t at) const
    {
        const auto a = unsigned{static_cast<unsigned char>(bytes_[at])};
        const auto b = unsigned{static_cast<unsigned char>(bytes_[at + 1])};
        return big_endian_ ? (a << 8 | b) : (b << 8 | a);
    }
    std::uint32_t get32(std::size_t at) const
    {
        return big_endian_ ? (std::uint32_t(get16(at)) << 16 | get16(at + 2))
                           : (std::uint32_t(get16(at + 2)) << 16 | get16(at));
    }

    std::size_t append(const std::string& bytes)
    {
        const std::size_t at = bytes_.size();
        bytes_ += bytes;
        return at;
    }
    std::size_t size() const { return bytes_.size(); }
    const std::string& bytes() const { return bytes_; }
    bool big_endian() const { return big_endian_; }

private:
    bool big_endian_;
    std::string bytes_;
};

// What a camera writes: IFD0 (make, orientation, ExifIFD, GPS) and IFD1
// with a JPEG thumbnail; ExifIFD with an exposure time, a maker note and
// InteropIFD; the offsets of each part for tests that damage one.
struct camera_block {
    tiff_builder tiff;
    std::size_t ifd0 = 0, exif = 0, interop = 0, gps = 0, ifd1 = 0, thumbnail = 0;
};

// Entries of each directory, for the tests that point at one of them.
enum ifd0_entry : std::size_t { make_entry, orientation_entry, exif_entry, gps_entry };
enum exif_entry_index : std::size_t { exposure_entry, interop_entry, maker_note_entry };
enum ifd1_entry : std::size_t { compression_entry, thumbnail_offset_entry, thumbnail_length_entry };

// A headerless maker note as Canon writes it: a directory whose values are
// offsets from the TIFF header, like the block's own.
inline std::string canon_maker_note(const tiff_builder& tiff)
{
    return tiff.u16(1) + tiff.u16(0x0006) + tiff.u16(ascii) + tiff.u32(4) + std::string("EOS\0", 4) + tiff.u32(0);
}

inline camera_block make_camera_block(const std::string& thumbnail, bool big_endian = false,
                                      const std::string& make = "Canon")
{
    camera_block c{tiff_builder(big_endian)};
    tiff_builder& t = c.tiff;
    c.ifd0 = t.directory(
        {t.ascii_field(0x010F, make), t.short_field(0x0112, 6), t.long_field(0x8769, 0), t.long_field(0x8825, 0)});
    c.exif = t.directory(
        {t.rational_field(0x829A, 1, 100), t.long_field(0xA005, 0), t.undefined_field(0x927C, canon_maker_note(t))});
    c.interop = t.directory({t.ascii_field(0x0001, "R98")});
    c.gps = t.directory({{0x0000, byte_type, 4, std::string("\2\3\0\0", 4)}});
    c.ifd1 = t.directory({t.short_field(0x0103, 6), t.long_field(0x0201, 0),
                          t.long_field(0x0202, static_cast<std::uint32_t>(thumbnail.size()))});
    c.thumbnail = t.append(thumbnail);
    t.put32(tiff_builder::value_at(c.ifd0, exif_entry), static_cast<std::uint32_t>(c.exif));
    t.put32(tiff_builder::value_at(c.ifd0, gps_entry), static_cast<std::uint32_t>(c.gps));
    t.put32(tiff_builder::value_at(c.exif, interop_entry), static_cast<std::uint32_t>(c.interop));
    t.put32(t.next_at(c.ifd0), static_cast<std::uint32_t>(c.ifd1));
    t.put32(tiff_builder::value_at(c.ifd1, thumbnail_offset_entry), static_cast<std::uint32_t>(c.thumbnail));
    return c;
}

inline std::string exif_payload(const std::string& tiff)
{
    return std::string("Exif\0\0", 6) + tiff;
}

inline std::string jpeg_segment(unsigned marker, const std::string& payload)
{
    const std::size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)}
           + payload;
}

// A JPEG file with the segments inserted after its start (and its JFIF
// segment, when it has one).
inline std::string jpeg_with_segments(const std::string& jpeg, const std::string& segments)
{
    std::size_t at = 2;
    if (jpeg.size() > 6 && static_cast<unsigned char>(jpeg[3]) == 0xE0)
        at += 2 + (std::size_t(static_cast<unsigned char>(jpeg[4])) << 8 | static_cast<unsigned char>(jpeg[5]));
    return jpeg.substr(0, at) + segments + jpeg.substr(at);
}

// A stream of markers only, enough for the guard: start, the segments, a
// frame of three components and one scan of all three.
inline std::string marker_stream(const std::string& segments)
{
    return std::string("\xFF\xD8", 2) + segments
           + jpeg_segment(0xC0, std::string("\x08\x00\x10\x00\x10\x03", 6) + std::string(9, '\x11'))
           + jpeg_segment(0xDA, std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10))
           + std::string("\x12\x34\xFF\x00\x56", 5) + std::string("\xFF\xD9", 2);
}

inline std::string le32(std::uint32_t value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
            static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
}

inline std::string riff_chunk(const std::string& fourcc, const std::string& payload)
{
    return fourcc + le32(static_cast<std::uint32_t>(payload.size())) + payload + std::string(payload.size() % 2, '\0');
}

// The chunks of a WebP file (after "RIFF", size and "WEBP"), as a whole file.
inline std::string webp_file(const std::string& chunks)
{
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WEBP" + chunks;
}

// An extended WebP of `image_chunk` (a VP8 or VP8L chunk) whose header says
// it carries EXIF, with the EXIF chunk of `payload` after the image.
inline std::string webp_with_exif(const std::string& image_chunk, int width, int height, const std::string& payload)
{
    const auto dimension = [](int value) {
        const auto v = static_cast<std::uint32_t>(value - 1);
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF)};
    };
    const std::string header = std::string("\x08\0\0\0", 4) + dimension(width) + dimension(height);
    return webp_file(riff_chunk("VP8X", header) + image_chunk + riff_chunk("EXIF", payload));
}

inline std::string be32(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>((value >> 16) & 0xFF),
            static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// A PNG-style chunk: length, type, data and the CRC of type and data.
inline std::string png_chunk(const std::string& type, const std::string& data)
{
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
}

// A JNG file of a colour JPEG stream of `width` x `height` pixels, the
// stream cut into JDAT chunks of at most `piece` bytes.
inline std::string jng_file(const std::string& jpeg, int width, int height, std::size_t piece = 65536)
{
    std::string file("\x8BJNG\r\n\x1A\n", 8);
    file += png_chunk("JHDR", be32(static_cast<std::uint32_t>(width)) + be32(static_cast<std::uint32_t>(height))
                                  + std::string("\x0A\x08\x08\x00\x00\x00\x00\x00", 8));
    for (std::size_t at = 0; at < jpeg.size(); at += piece)
        file += png_chunk("JDAT", jpeg.substr(at, piece));
    return file + png_chunk("IEND", "");
}

} // namespace exif_fixtures
