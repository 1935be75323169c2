// Repairing, in a copy, what FreeImage 3.18 mishandles in sound TIFF files
// (see tiff_guard.h).
//
// What FreeImage reads, from its source (Source/FreeImage/PluginTIFF.cpp,
// Source/Metadata/IPTC.cpp) and from loading files through its public API
// under valgrind:
//
// - tiff_read_iptc_profile takes the IPTC block through libtiff, which gives
//   its length in bytes, and treats that length as a count of 32-bit words:
//   in a byte-swapped (big-endian) file TIFFSwabArrayOfLong runs over four
//   times the block, and read_iptc_profile is given four times its length.
//   The walk stops at the first byte that does not start a record, at a
//   record running past those four lengths, or after them; it reads the
//   eight bytes of "Adobe_CM" first when that length is above 8, and two
//   bytes of a record version whatever its length.
// - FindLoadMethod reads SamplesPerPixel with TIFFGetField, which leaves its
//   65535 where the entry is missing: an 8-bit grey or palette image is then
//   loaded as grey and alpha (LoadAs8BitTrns), one sample a pixel, its
//   second byte read from the next pixel and past the strip, and made
//   transparent.
// - Load keeps the pointer to the ICC profile libtiff gives it while it reads
//   the EXIF directory and sets the first one again, which frees it: with
//   both, the profile it attaches is freed memory (LittleCMS then refuses
//   "profile version" 0x9690000 or the like).
// - Both in the first directory and in the one ReadThumbnail loads whole:
//   the next directory when the first has an EXIF directory, else the first
//   SubIFD. The EXIF directory itself, XMP, ICC and Photoshop blocks it
//   reads through libtiff within their lengths.

#include "xo/tiff_guard.h"

#include "xo/tiff_view.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace xo {

namespace {

using u64 = std::uint64_t;

constexpr u64 bits_per_sample_tag = 258;
constexpr u64 photometric_tag = 262;
constexpr u64 samples_per_pixel_tag = 277;
constexpr u64 sub_ifd_tag = 330;
constexpr u64 iptc_tag = 33723;
constexpr u64 exif_ifd_tag = 34665;
constexpr u64 icc_profile_tag = 34675;
constexpr u64 type_short = 3;
constexpr u64 type_long = 4;
constexpr u64 type_ifd = 13;

// A directory FreeImage loads, and what it would mishandle there.
struct tiff_directory_repair {
    std::size_t at = 0;         // the directory
    std::size_t pointer_at = 0; // the 32-bit field that leads to it
    bool hide_iptc = false;
    bool add_samples_per_pixel = false;
    bool hide_exif = false; // the EXIF directory, beside an ICC profile
};

bool is_classic_tiff(const unsigned char* file, std::size_t size)
{
    return size >= 8 && (std::memcmp(file, "II*\0", 4) == 0 || std::memcmp(file, "MM\0*", 4) == 0);
}

// Whether the whole directory at `at` (its count, entries and next offset)
// lies in the file.
bool directory_fits(const tiff_view& tiff, u64 at)
{
    return tiff.holds(at, 2) && tiff.holds(at + 2, tiff.u16(at) * tiff_entry_size + 4);
}

u64 next_offset_at(const tiff_view& tiff, u64 directory)
{
    return directory + 2 + tiff.u16(directory) * tiff_entry_size;
}

std::optional<tiff_entry> find_entry(const tiff_view& tiff, u64 directory, u64 tag)
{
    const u64 count = tiff.u16(directory);
    for (u64 i = 0; i < count; ++i) {
        const tiff_entry e = tiff_entry_at(tiff, directory + 2 + i * tiff_entry_size);
        if (e.tag == tag)
            return e;
    }
    return std::nullopt;
}

// The first value of a SHORT or LONG entry, as TIFFGetField gives it.
std::optional<u64> first_value(const tiff_view& tiff, const std::optional<tiff_entry>& e)
{
    if (!e || e->bytes == 0 || !tiff.holds(e->value_at, e->bytes))
        return std::nullopt;
    if (e->type == type_short)
        return tiff.u16(e->value_at);
    if (e->type == type_long)
        return tiff.u32(e->value_at);
    return std::nullopt;
}

// Whether read_iptc_profile, given the `length` bytes of `block` as four
// times as many, reads only inside them.
bool iptc_walk_stays_inside(const unsigned char* block, u64 length)
{
    const u64 given = 4 * length;
    if (given > 8 && (length < 8 || std::memcmp(block, "Adobe_CM", 8) == 0))
        return length >= 8;
    u64 at = 0;
    for (; at < given - 1; ++at) {
        if (at >= length || (block[at] == 0x1C && at + 1 >= length))
            return false;
        if (block[at] == 0x1C && block[at + 1] == 0x02)
            break;
    }
    while (at < given) {
        if (at >= length)
            return false;
        if (block[at] != 0x1C || at + 5 >= given)
            return true;
        if (at + 4 >= length)
            return false;
        const bool record_version = block[at + 1] == 0x02 && block[at + 2] == 0x00;
        const u64 count = u64(block[at + 3]) << 8 | block[at + 4];
        at += 5;
        if (at + count > given)
            return true;
        if (count == 0)
            continue;
        if (at + std::max<u64>(count, record_version ? 2 : 0) > length)
            return false;
        at += count;
    }
    return true;
}

bool iptc_is_mishandled(const tiff_view& tiff, u64 directory)
{
    const std::optional<tiff_entry> iptc = find_entry(tiff, directory, iptc_tag);
    // libtiff drops a value that lies outside the file.
    if (!iptc || iptc->bytes == 0 || !tiff.holds(iptc->value_at, iptc->bytes))
        return false;
    return tiff.big_endian || !iptc_walk_stays_inside(tiff.data + iptc->value_at, iptc->bytes);
}

bool lacks_samples_per_pixel(const tiff_view& tiff, u64 directory)
{
    if (find_entry(tiff, directory, samples_per_pixel_tag))
        return false;
    const std::optional<u64> bits = first_value(tiff, find_entry(tiff, directory, bits_per_sample_tag));
    const std::optional<u64> photometric = first_value(tiff, find_entry(tiff, directory, photometric_tag));
    return bits == 8u && photometric && *photometric <= 3 && *photometric != 2;
}

// The directory FreeImage loads as the thumbnail of the first, and the field
// that leads to it.
std::optional<tiff_directory_repair> thumbnail_directory(const tiff_view& tiff, u64 first)
{
    tiff_directory_repair found;
    const u64 next_at = next_offset_at(tiff, first);
    if (find_entry(tiff, first, exif_ifd_tag) && tiff.u32(next_at) != 0) {
        found.at = tiff.u32(next_at);
        found.pointer_at = next_at;
        return found;
    }
    const std::optional<tiff_entry> sub = find_entry(tiff, first, sub_ifd_tag);
    const u64 count = sub ? tiff.u32(sub->field_at - 4) : 0;
    if (!sub || count == 0 || (sub->type != type_long && sub->type != type_ifd))
        return std::nullopt;
    found.pointer_at = count == 1 ? sub->field_at : tiff.u32(sub->field_at);
    if (!tiff.holds(found.pointer_at, 4))
        return std::nullopt;
    found.at = tiff.u32(found.pointer_at);
    return found;
}

// What FreeImage would mishandle in the directory `where` names; nothing
// when it does not lie in the file.
std::optional<tiff_directory_repair> judged(const tiff_view& tiff, tiff_directory_repair where)
{
    if (!directory_fits(tiff, where.at))
        return std::nullopt;
    where.hide_iptc = iptc_is_mishandled(tiff, where.at);
    where.add_samples_per_pixel = lacks_samples_per_pixel(tiff, where.at);
    where.hide_exif = find_entry(tiff, where.at, icc_profile_tag) && find_entry(tiff, where.at, exif_ifd_tag);
    if (!where.hide_iptc && !where.add_samples_per_pixel && !where.hide_exif)
        return std::nullopt;
    return where;
}

void put(std::string& out, u64 value, int bytes, bool big_endian)
{
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (big_endian ? bytes - 1 - i : i);
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

// The directory at `repair.at` as FreeImage may read it: without the IPTC
// entry or the EXIF directory, with SamplesPerPixel 1 in its place among the
// tags; the same next directory.
std::string rewritten_directory(const tiff_view& tiff, const tiff_directory_repair& repair)
{
    const u64 count = tiff.u16(repair.at);
    std::string entries;
    u64 written = 0;
    bool added = !repair.add_samples_per_pixel;
    const auto add_samples_per_pixel = [&] {
        put(entries, samples_per_pixel_tag, 2, tiff.big_endian);
        put(entries, type_short, 2, tiff.big_endian);
        put(entries, 1, 4, tiff.big_endian);
        put(entries, 1, 2, tiff.big_endian);
        put(entries, 0, 2, tiff.big_endian);
        added = true;
        ++written;
    };
    for (u64 i = 0; i < count; ++i) {
        const u64 at = repair.at + 2 + i * tiff_entry_size;
        const u64 tag = tiff.u16(at);
        if ((repair.hide_iptc && tag == iptc_tag) || (repair.hide_exif && tag == exif_ifd_tag))
            continue;
        if (!added && tag > samples_per_pixel_tag)
            add_samples_per_pixel();
        entries.append(reinterpret_cast<const char*>(tiff.data + at), tiff_entry_size);
        ++written;
    }
    if (!added)
        add_samples_per_pixel();
    std::string directory;
    put(directory, written, 2, tiff.big_endian);
    directory += entries;
    directory.append(reinterpret_cast<const char*>(tiff.data + next_offset_at(tiff, repair.at)), 4);
    return directory;
}

void put_at(QByteArray& file, u64 at, u64 value, bool big_endian)
{
    std::string bytes;
    put(bytes, value, 4, big_endian);
    std::memcpy(file.data() + at, bytes.data(), 4);
}

// The directories of the classic TIFF file `file` that FreeImage would
// mishandle, the first directory last; none for any other file.
std::vector<tiff_directory_repair> repairs_for_freeimage(const unsigned char* file, std::size_t size)
{
    if (!is_classic_tiff(file, size))
        return {};
    const tiff_view tiff{file, size, size, file[0] == 'M'};
    tiff_directory_repair first;
    first.at = tiff.u32(4);
    first.pointer_at = 4;
    if (!directory_fits(tiff, first.at))
        return {};
    std::vector<tiff_directory_repair> repairs;
    const std::optional<tiff_directory_repair> thumbnail = thumbnail_directory(tiff, first.at);
    if (thumbnail && thumbnail->at != first.at)
        if (const std::optional<tiff_directory_repair> repair = judged(tiff, *thumbnail))
            repairs.push_back(*repair);
    if (const std::optional<tiff_directory_repair> repair = judged(tiff, first))
        repairs.push_back(*repair);
    return repairs;
}

} // namespace

QByteArray tiff_for_freeimage(const QByteArray& file)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.constData());
    const std::vector<tiff_directory_repair> repairs =
        repairs_for_freeimage(bytes, static_cast<std::size_t>(file.size()));
    if (repairs.empty())
        return file;
    const bool big_endian = file[0] == 'M';
    QByteArray copy(file.constData(), file.size());
    // Each directory is read from the copy, so that the first one leads to
    // the thumbnail's new place.
    for (const tiff_directory_repair& repair : repairs) {
        const tiff_view tiff{reinterpret_cast<const unsigned char*>(copy.constData()), static_cast<u64>(copy.size()),
                             static_cast<u64>(copy.size()), big_endian};
        const std::string directory = rewritten_directory(tiff, repair);
        const u64 at = (static_cast<u64>(copy.size()) + 3) / 4 * 4;
        if (at + directory.size() > 0xFFFFFFFFu)
            return file;
        copy.append(static_cast<int>(at - static_cast<u64>(copy.size())), '\0');
        copy.append(directory.data(), static_cast<int>(directory.size()));
        put_at(copy, repair.pointer_at, at, big_endian);
    }
    return copy;
}

} // namespace xo
