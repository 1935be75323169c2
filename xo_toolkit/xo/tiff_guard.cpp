// What FreeImage is given of a TIFF file (see tiff_guard.h).
//
// How libtiff 4.5 reads the first directory, which FreeImage opens it
// through (read through FreeImage's stream, not mapped): the header, 8 bytes
// ("II*\0" or "MM\0*" and a 32-bit offset) or 16 for a BigTIFF ("II+\0" or
// "MM\0+", the offset size 8, 2 bytes 0 and a 64-bit offset); at the offset
// the entry count (2 bytes, 8 in a BigTIFF), which must not exceed 4096, and
// the entries (12 bytes each, 20 in a BigTIFF), all of which must lie in the
// file; then the next directory's offset (4 or 8 bytes), taken as 0 when the
// file ends before it. It knows the types 1 to 13 and BigTIFF's 16 to 18 in
// either kind of file. An integer tag is read from any integer type as long
// as its value fits. Where any of this fails libtiff refuses the file, and
// FreeImage with it.
//
// What FreeImage 3.18 reads, from its source (Source/FreeImage/PluginTIFF.cpp,
// Source/Metadata/XTIFF.cpp, Source/Metadata/IPTC.cpp) and from loading
// crafted files under valgrind: the first directory (the IPTC block, the XMP
// packet, the ICC profile, every entry libtiff gives it as a tag, the EXIF
// directory, the GeoTIFF entries), and a thumbnail (ReadThumbnail: the next
// directory when the first has an EXIF directory, else the first SubIFD,
// else the Photoshop block's JPEG preview), which it loads as it loads the
// main image, thumbnails and metadata included. FindLoadMethod reads
// SamplesPerPixel with TIFFGetField, which leaves its 65535 where the entry
// is missing.

#include "xo/tiff_guard.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

namespace xo {

namespace {

using u64 = std::uint64_t;

constexpr u64 bits_per_sample_tag = 258;
constexpr u64 compression_tag = 259;
constexpr u64 photometric_tag = 262;
constexpr u64 samples_per_pixel_tag = 277;
constexpr u64 type_short = 3;
constexpr u64 old_style_jpeg = 6;
constexpr u64 most_entries = 4096;

// The entries FreeImage is not given: the directories and blocks it would
// load or parse beyond the pixels and the colour profile.
bool is_hidden_tag(u64 tag)
{
    switch (tag) {
    case 330:   // SubIFDs: thumbnails
    case 33723: // IPTC
    case 34377: // Photoshop block: a JPEG preview
    case 34665: // EXIF directory
    case 34853: // GPS directory
    case 40965: // interoperability directory
    case 33550: // GeoTIFF: ModelPixelScale
    case 33922: // ModelTiepoint
    case 34264: // ModelTransformation
    case 34735: // GeoKeyDirectory
    case 34736: // GeoDoubleParams
    case 34737: // GeoAsciiParams
        return true;
    default:
        return false;
    }
}

// Bytes per value of a TIFF type as libtiff counts them; 0 for types it
// does not know.
u64 type_size(u64 type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
        return 8;
    default:
        return 0;
    }
}

// A TIFF structure in its byte order, classic or BigTIFF. Every read is
// checked by its caller with holds().
struct tiff_reader {
    const unsigned char* data;
    u64 size;
    bool big_endian;
    bool big_tiff;

    u64 count_size() const { return big_tiff ? 8 : 2; }
    u64 entry_size() const { return big_tiff ? 20 : 12; }
    u64 offset_size() const { return big_tiff ? 8 : 4; }
    bool holds(u64 at, u64 bytes) const { return at <= size && bytes <= size - at; }
    // An unsigned number of `bytes` (1 to 8) bytes.
    u64 number(u64 at, u64 bytes) const
    {
        u64 value = 0;
        for (u64 i = 0; i < bytes; ++i) {
            const u64 byte = data[at + (big_endian ? i : bytes - 1 - i)];
            value = value << 8 | byte;
        }
        return value;
    }
};

// One entry of a directory: where it is and what it says.
struct entry {
    u64 at;
    u64 tag;
    u64 type;
    u64 count;
};

entry entry_at(const tiff_reader& tiff, u64 at)
{
    return {at, tiff.number(at, 2), tiff.number(at + 2, 2), tiff.number(at + 4, tiff.big_tiff ? 8 : 4)};
}

// The first value of an integer entry as libtiff reads it into a number:
// from any integer type, where it is not negative; nothing where it cannot.
std::optional<u64> first_integer(const tiff_reader& tiff, const entry& e)
{
    const u64 size = type_size(e.type);
    const bool is_integer = e.type == 1 || e.type == 3 || e.type == 4 || e.type == 6 || e.type == 8 || e.type == 9
                            || e.type == 16 || e.type == 17;
    if (!is_integer || e.count == 0 || e.count > (u64(1) << 56) / size)
        return std::nullopt;
    const u64 field = e.at + 4 + (tiff.big_tiff ? 8 : 4);
    const u64 bytes = e.count * size;
    u64 at = field;
    if (bytes > tiff.offset_size()) {
        at = tiff.number(field, tiff.offset_size());
        if (!tiff.holds(at, size))
            return std::nullopt;
    }
    const u64 value = tiff.number(at, size);
    const bool is_signed = e.type == 6 || e.type == 8 || e.type == 9 || e.type == 17;
    if (is_signed && (value >> (8 * size - 1)) != 0)
        return std::nullopt;
    return value;
}

// A directory as libtiff reads it: its entries, and the next directory's
// offset (0 where the file ends before it).
struct tiff_directory {
    std::vector<entry> entries;
    u64 next = 0;
};

std::optional<entry> find(const tiff_directory& directory, u64 tag)
{
    const auto found = std::find_if(directory.entries.begin(), directory.entries.end(),
                                    [tag](const entry& e) { return e.tag == tag; });
    return found == directory.entries.end() ? std::nullopt : std::optional<entry>(*found);
}

std::optional<u64> integer_of(const tiff_reader& tiff, const tiff_directory& directory, u64 tag)
{
    const std::optional<entry> e = find(directory, tag);
    return e ? first_integer(tiff, *e) : std::nullopt;
}

// An 8-bit grey or palette image without SamplesPerPixel, which FreeImage
// loads as grey and alpha (old-style JPEG excepted, for which libtiff
// chooses the count itself).
bool needs_samples_per_pixel(const tiff_reader& tiff, const tiff_directory& directory)
{
    if (find(directory, samples_per_pixel_tag))
        return false;
    const std::optional<u64> compression = integer_of(tiff, directory, compression_tag);
    const std::optional<u64> bits = integer_of(tiff, directory, bits_per_sample_tag);
    const std::optional<u64> photometric = integer_of(tiff, directory, photometric_tag);
    return compression != old_style_jpeg && bits == 8u && photometric && *photometric <= 3 && *photometric != 2;
}

void put(std::vector<unsigned char>& out, u64 value, u64 bytes, bool big_endian)
{
    for (u64 i = 0; i < bytes; ++i) {
        const u64 shift = 8 * (big_endian ? bytes - 1 - i : i);
        out.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
    }
}

// SamplesPerPixel 1, a SHORT held in the entry itself.
void put_samples_per_pixel(std::vector<unsigned char>& out, const tiff_reader& tiff)
{
    put(out, samples_per_pixel_tag, 2, tiff.big_endian);
    put(out, type_short, 2, tiff.big_endian);
    put(out, 1, tiff.big_tiff ? 8 : 4, tiff.big_endian);
    put(out, 1, 2, tiff.big_endian);
    put(out, 0, tiff.offset_size() - 2, tiff.big_endian);
}

// The directory as FreeImage gets it: the entries it may read, in their
// order, SamplesPerPixel among them where it is needed, and no next one.
std::vector<unsigned char> rewritten(const tiff_reader& tiff, const tiff_directory& directory, bool add_samples)
{
    std::vector<unsigned char> entries;
    u64 written = 0;
    for (const entry& e : directory.entries) {
        if (is_hidden_tag(e.tag))
            continue;
        if (add_samples && e.tag > samples_per_pixel_tag) {
            put_samples_per_pixel(entries, tiff);
            add_samples = false;
            ++written;
        }
        entries.insert(entries.end(), tiff.data + e.at, tiff.data + e.at + tiff.entry_size());
        ++written;
    }
    if (add_samples) {
        put_samples_per_pixel(entries, tiff);
        ++written;
    }
    std::vector<unsigned char> out;
    put(out, written, tiff.count_size(), tiff.big_endian);
    out.insert(out.end(), entries.begin(), entries.end());
    put(out, 0, tiff.offset_size(), tiff.big_endian);
    return out;
}

// Tags whose values FreeImage takes through libtiff as they are, or not at
// all: the pixels' layout, resolution, page and text entries, XMP and the
// ICC profile. In ascending order.
constexpr std::uint16_t plain_tags[] = {
    254, 255, 256, 257, 258, 259, 262, 263, 266, 269, 270, 271, 272, 273,   274,
    277, 278, 279, 280, 281, 282, 283, 284, 285, 286, 287, 296, 297, 305,   306,
    315, 316, 317, 318, 319, 320, 322, 323, 324, 325, 338, 339, 700, 33432, 34675,
};

// Directories a plain file may have: pages of a scanned document, not more.
constexpr std::size_t most_plain_directories = 256;

bool is_plain_entry(const entry& e)
{
    return e.type >= 1 && e.type <= 12 && std::binary_search(std::begin(plain_tags), std::end(plain_tags), e.tag);
}

// The directory at `at` as libtiff reads it; nothing where it could not.
std::optional<tiff_directory> directory_at(const tiff_reader& tiff, u64 at)
{
    if (at == 0 || !tiff.holds(at, tiff.count_size()))
        return std::nullopt;
    const u64 count = tiff.number(at, tiff.count_size());
    const u64 entries_at = at + tiff.count_size();
    if (count > most_entries || !tiff.holds(entries_at, count * tiff.entry_size()))
        return std::nullopt;
    tiff_directory directory;
    for (u64 i = 0; i < count; ++i)
        directory.entries.push_back(entry_at(tiff, entries_at + i * tiff.entry_size()));
    const u64 next_at = entries_at + count * tiff.entry_size();
    directory.next = tiff.holds(next_at, tiff.offset_size()) ? tiff.number(next_at, tiff.offset_size()) : 0;
    return directory;
}

bool is_classic(const unsigned char* file)
{
    return std::memcmp(file, "II*\0", 4) == 0 || std::memcmp(file, "MM\0*", 4) == 0;
}

bool is_big_tiff(const unsigned char* file)
{
    return std::memcmp(file, "II+\0", 4) == 0 || std::memcmp(file, "MM\0+", 4) == 0;
}

} // namespace

bool has_tiff_signature(const unsigned char* file, std::size_t size)
{
    return size >= 4 && (is_classic(file) || is_big_tiff(file));
}

bool is_plain_tiff(const unsigned char* file, std::size_t size)
{
    if (size < 8 || std::memcmp(file, "II*\0", 4) != 0)
        return false;
    const tiff_reader tiff{file, size, false, false};
    std::vector<u64> seen;
    for (u64 at = tiff.number(4, 4); at != 0;) {
        const std::optional<tiff_directory> directory = directory_at(tiff, at);
        if (!directory || seen.size() == most_plain_directories
            || std::find(seen.begin(), seen.end(), at) != seen.end())
            return false;
        if (!std::all_of(directory->entries.begin(), directory->entries.end(), is_plain_entry))
            return false;
        if (seen.empty() && needs_samples_per_pixel(tiff, *directory))
            return false;
        seen.push_back(at);
        at = directory->next;
    }
    return !seen.empty();
}

tiff_edits plan_tiff_edits(const unsigned char* file, std::size_t size)
{
    tiff_edits edits;
    edits.file_size = size;
    if (!has_tiff_signature(file, size)) {
        edits.refusal = "it is not a TIFF file";
        return edits;
    }
    const tiff_reader tiff{file, size, file[0] == 'M', is_big_tiff(file)};
    edits.big_endian = tiff.big_endian;
    edits.first_offset_at = tiff.big_tiff ? 8 : 4;
    edits.first_offset_width = static_cast<unsigned>(tiff.offset_size());
    if (!tiff.holds(0, edits.first_offset_at + edits.first_offset_width)
        || (tiff.big_tiff && (tiff.number(4, 2) != 8 || tiff.number(6, 2) != 0))) {
        edits.refusal = "its TIFF header is damaged";
        return edits;
    }
    const std::optional<tiff_directory> read =
        directory_at(tiff, tiff.number(edits.first_offset_at, edits.first_offset_width));
    if (!read) {
        edits.refusal = "its first TIFF directory cannot be read";
        return edits;
    }
    const tiff_directory& directory = *read;
    const bool add_samples = needs_samples_per_pixel(tiff, directory);
    if (add_samples && directory.entries.size() == most_entries) {
        edits.refusal = "its first TIFF directory has too many entries";
        return edits;
    }
    const auto hidden = std::count_if(directory.entries.begin(), directory.entries.end(),
                                      [](const entry& e) { return is_hidden_tag(e.tag); });
    if (!add_samples && hidden == 0 && directory.next == 0)
        return edits;
    // A classic file's offsets are 32 bits; files that large are not read.
    edits.directory_at = (u64(size) + 7) / 8 * 8;
    if (!tiff.big_tiff && edits.directory_at > 0xFFFFFFFFu - most_appended_tiff_bytes) {
        edits.refusal = "it is too large for a TIFF file";
        return edits;
    }
    edits.directory = rewritten(tiff, directory, add_samples);
    edits.entries_hidden = static_cast<std::size_t>(hidden);
    edits.samples_per_pixel_added = add_samples;
    edits.next_directory_cut = directory.next != 0;
    return edits;
}

void apply_tiff_edits(const tiff_edits& edits, unsigned char* edited)
{
    if (!edits.changes_anything())
        return;
    std::memset(edited + edits.file_size, 0, static_cast<std::size_t>(edits.directory_at - edits.file_size));
    std::memcpy(edited + edits.directory_at, edits.directory.data(), edits.directory.size());
    for (unsigned i = 0; i < edits.first_offset_width; ++i) {
        const unsigned shift = 8 * (edits.big_endian ? edits.first_offset_width - 1 - i : i);
        edited[edits.first_offset_at + i] = static_cast<unsigned char>((edits.directory_at >> shift) & 0xFF);
    }
}

} // namespace xo
