// Judging EXIF blocks before FreeImage reads them (see exif_guard.h).
//
// What FreeImage 3.18 (Debian's build) reads of a block, from its source
// (Source/Metadata/Exif.cpp) and from loading crafted files through its
// public API under valgrind (a WebP's block is an allocation of its exact
// size there, so every byte read past it shows):
//
// - The TIFF header's first 4 bytes, whatever the block's size, and nothing
//   more unless they are "II*\0" or "MM\0*"; then the rest of the 8-byte
//   header, IFD0's entry count and, whether or not it reads the entries, the
//   offset of IFD1 after them, without checking that they lie inside the
//   block.
// - Every other directory (ExifIFD 0x8769, GPS 0x8825, InteropIFD 0xA005 and
//   maker notes, met in any directory) at an offset below the block's size:
//   the two bytes of its entry count, unchecked; it skips the directory when
//   its offset plus 12 bytes an entry passes the block's end, which leaves
//   the last entry's final two bytes unchecked. It stops at an entry of an
//   unknown type (above 12).
// - A value longer than 4 bytes only where its offset and length lie inside
//   the block: it checks both and skips a value that does not (ExifTool's
//   EXIF spread over several APP1 segments has such values).
// - A sub-directory's offset as a 32-bit number at the value's place,
//   whatever its type.
// - The thumbnail of IFD1 (offset 0x0201, length 0x0202, each the entry's
//   4-byte field whatever its type), checked in 32-bit arithmetic that
//   wraps: an offset and length summing past 4 GB crash it. The thumbnail is
//   loaded by the JPEG loader, header, EXIF and every pixel included, also
//   in a header-only load and from a WebP's block. Nothing uses it, so the
//   blocks FreeImage gets no longer lead to IFD1 (hide_exif_blocks).
// - The maker note (tag 0x927C): a directory whose place depends on its
//   signature and on the camera make FreeImage has seen so far
//   (locate_note_directory), read in the block's byte order. ExifTool keeps a
//   note in its own order, so a sound note can claim thousands of entries
//   there: FreeImage skips it as above. Notes of other forms it does not read.
// - In a JPEG, every APP1 segment libjpeg saves: those before the first scan,
//   and for a progressive or otherwise multi-scan file those up to the end.
//   It goes on past a marker code it does not know (FreeImage's error
//   handler lets it) and past an APPn, COM or DNL segment whose length is
//   below 2, to the next marker.
//   An APP1 segment of fewer than 6 bytes is compared with "Exif\0\0" past
//   its end. In a WebP, the EXIF chunk when it starts with "Exif\0\0"; an
//   empty one crashes it.
// - Nothing of the EXIF of PNG files (eXIf chunks and text profiles are not
//   parsed); TIFF files have theirs read by libtiff, which checks them (what
//   FreeImage mishandles in TIFF files is xo/tiff_guard.h's).
//
// For the block's own directories (IFD0, ExifIFD, GPS, InteropIFD, IFD1)
// the check is a little wider than those faults: each directory, value and
// thumbnail lies inside the TIFF structure, each directory holds its entries
// and the next offset, none is reached twice. A camera writes them so, in
// the block's byte order, so a block that fails is damaged whether or not
// FreeImage would read past it. A maker note keeps its own order and may
// count its offsets from itself: it and what it leads to are judged by
// FreeImage's reads alone.
//
// ExifTool spreads a structure too large for one segment over several APP1
// segments and joins them again: a block continues in every APP1 segment
// that follows it (fill bytes between them allowed), starts with
// "Exif\0\0" and has no TIFF header of its own, whatever its length. Such a
// structure is judged twice: whole, joined from its segments, for damage;
// then as FreeImage reads it, in its first segment alone (it skips values
// and most directories past it, but not IFD0), where a sound structure may
// still lead FreeImage past that segment. A segment that continues a block
// has no TIFF header, so FreeImage compares its first 4 bytes and reads
// nothing more; a continuation may hold only 0 to 3 bytes, and that compare
// then stays inside the allocation libjpeg keeps the segment in, which it
// rounds up to 32 bytes (valgrind finds no read outside it).

#include "xo/exif_guard.h"

#include "xo/tiff_view.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <utility>

namespace xo {

namespace {

using u64 = std::uint64_t;

constexpr unsigned char exif_signature[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t tiff_header_size = 8;
constexpr u64 entry_size = 12;

// What one file may cost: directories per block, entries in all, and how
// deep thumbnails with EXIF blocks of their own may nest. Camera files stay
// far below all three.
constexpr std::size_t most_directories = 32;
constexpr u64 most_entries = u64(1) << 22;
constexpr int deepest_thumbnail = 2;

// Makes whose maker notes FreeImage finds (or, for Leica, refuses) by the
// make alone, as bits.
enum make_kind : unsigned {
    canon = 1,
    casio = 2,
    nikon = 4,
    fujifilm = 8,
    minolta = 16,
    pentax = 32,
    leica = 64,
    all_kinds = 127
};

enum class directory { ifd0, exif, gps, interop, ifd1, maker_note };

// The directories FreeImage follows from a tag, in whatever directory it is.
std::optional<directory> sub_directory(u64 tag)
{
    switch (tag) {
    case 0x8769:
        return directory::exif;
    case 0x8825:
        return directory::gps;
    case 0xA005:
        return directory::interop;
    default:
        return std::nullopt;
    }
}

const char* name_of(directory kind)
{
    switch (kind) {
    case directory::ifd0:
        return "IFD0";
    case directory::exif:
        return "ExifIFD";
    case directory::gps:
        return "GPS";
    case directory::interop:
        return "InteropIFD";
    case directory::ifd1:
        return "IFD1";
    case directory::maker_note:
        return "the maker note's directory";
    }
    return "";
}

std::size_t be16(const unsigned char* p)
{
    return std::size_t(p[0]) << 8 | p[1];
}

u64 le32(const unsigned char* p)
{
    return little_endian_32(p);
}

// Whether `bytes` (of `size`) start as `prefix` does, as far as they go.
bool starts_like(const unsigned char* bytes, std::size_t size, const unsigned char* prefix, std::size_t length)
{
    return std::memcmp(bytes, prefix, std::min(size, length)) == 0;
}

// A directory entry as FreeImage takes it.
using entry = tiff_entry;

// FreeImage stops reading a directory at an entry of another type.
constexpr u64 last_known_type = 12;

entry entry_at(const tiff_view& tiff, u64 at)
{
    return tiff_entry_at(tiff, at);
}

// Whether FreeImage takes the entry's value: a length that fits in 32 bits,
// and a longer value's offset and length inside the block. It skips others.
bool value_is_read(const tiff_view& tiff, const entry& e)
{
    return e.bytes <= 0xFFFFFFFFu && (e.bytes <= 4 || tiff.holds(e.value_at, e.bytes));
}

bool starts_with_nocase(const std::string& text, const char* prefix)
{
    const std::size_t length = std::strlen(prefix);
    if (text.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

unsigned kind_of_make(const std::string& make)
{
    if (starts_with_nocase(make, "canon"))
        return canon;
    if (starts_with_nocase(make, "casio"))
        return casio;
    if (starts_with_nocase(make, "nikon"))
        return nikon;
    if (starts_with_nocase(make, "fujifilm"))
        return fujifilm;
    if (starts_with_nocase(make, "minolta"))
        return minolta;
    if (starts_with_nocase(make, "pentax") || starts_with_nocase(make, "asahi"))
        return pentax;
    if (starts_with_nocase(make, "leica"))
        return leica;
    return 0;
}

// FreeImage and ExifTool take a TIFF structure only behind one of these two
// headers: a byte order alone ("MM" in a user comment's text) is none.
bool has_tiff_header(const unsigned char* data, std::size_t size)
{
    return size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0);
}

// A TIFF structure of `size` bytes and where its IFD0 is, when it has a
// TIFF header and IFD0's entry count lies inside.
struct structure_with_ifd0 {
    tiff_view tiff;
    u64 ifd0;
};

std::optional<structure_with_ifd0> ifd0_of(const unsigned char* data, std::size_t size)
{
    if (size < tiff_header_size || !has_tiff_header(data, size))
        return std::nullopt;
    const tiff_view tiff{data, size, size, data[0] == 'M'};
    const u64 ifd0 = tiff.u32(4);
    if (!tiff.holds(ifd0, 2))
        return std::nullopt;
    return structure_with_ifd0{tiff, ifd0};
}

// The makes named in IFD0 of a block, as far as its entries lie inside it.
unsigned makes_of(const unsigned char* data, std::size_t size)
{
    const std::optional<structure_with_ifd0> found = ifd0_of(data, size);
    if (!found)
        return 0;
    const tiff_view& tiff = found->tiff;
    const u64 ifd0 = found->ifd0;
    unsigned kinds = 0;
    const u64 count = tiff.u16(ifd0);
    for (u64 i = 0; i < count && tiff.holds(ifd0 + 2 + i * entry_size, entry_size); ++i) {
        const entry e = entry_at(tiff, ifd0 + 2 + i * entry_size);
        if (e.tag != 0x010F || e.bytes == 0 || !tiff.holds(e.value_at, e.bytes))
            continue;
        const unsigned char* text = data + e.value_at;
        kinds |= kind_of_make(std::string(text, std::find(text, text + e.bytes, 0)));
    }
    return kinds;
}

// ---- maker notes ---------------------------------------------------------------------

enum class note_form { none, directory, cut_short };

struct note_directory {
    note_form form = note_form::none;
    u64 at = 0;
};

// Where FreeImage looks for the directory of a maker note at `at`, when the
// last make it saw is of `kind` (0: none it knows a maker note of). The order
// of the tests is FreeImage's: signatures of some makers come before the
// makes, others after. A signature compared past the block's end is
// `cut_short`. FreeImage follows a directory only where its offset from the
// note is below the block's size.
note_directory locate_note_directory(const tiff_view& tiff, u64 at, unsigned kind)
{
    const unsigned char* note = tiff.data + at;
    const u64 left = tiff.size - at;
    bool cut = false;
    const auto starts = [&](const char* signature, u64 length) {
        if (std::memcmp(note, signature, static_cast<std::size_t>(std::min(left, length))) != 0)
            return false;
        cut = cut || left < length;
        return left >= length;
    };
    const std::optional<u64> none;
    const std::optional<u64> offset = [&]() -> std::optional<u64> {
        if (starts("OLYMP\0\x01", 7) || starts("OLYMP\0\x02", 7) || starts("EPSON", 5) || starts("AGFA", 4))
            return 8;
        if (starts("OLYMPUS\0II\x03\0", 12))
            return none;
        if (starts("Nikon", 5)) {
            cut = cut || left < 7;
            if (left >= 7 && (note[6] == 1 || note[6] == 2))
                return note[6] == 1 ? 8 : 18;
            return none;
        }
        if (kind == nikon || kind == canon)
            return 0;
        if (kind == casio)
            return starts("QVC\0\0\0", 6) ? 6 : 0;
        if (kind == fujifilm || starts("FUJIFILM", 8)) {
            cut = cut || left < 12;
            return left < 12 ? none : std::optional<u64>(tiff.u32(at + 8));
        }
        if (starts("KYOCERA            \0\0\0", 22))
            return 22;
        if (kind == minolta)
            return 0;
        if (starts("Panasonic\0\0\0", 12))
            return 12;
        if (kind == leica) {
            starts("LEICA\0\0\0", 8);
            return none;
        }
        if (kind == pentax)
            return starts("AOC\0", 4) ? 6 : 0;
        if (starts("SONY CAM \0\0\0", 12) || starts("SONY DSC \0\0\0", 12))
            return 12;
        if (starts("SIGMA\0\0\0", 8) || starts("FOVEON\0\0", 8))
            return 10;
        return none;
    }();
    if (cut)
        return {note_form::cut_short, 0};
    if (!offset || *offset >= tiff.size)
        return {};
    return {note_form::directory, at + *offset};
}

// ---- one block -----------------------------------------------------------------------

struct budget {
    u64 entries_left = most_entries;
};

std::vector<exif_block> judged_blocks(const unsigned char* file, std::size_t size, unsigned inherited_makes, int depth,
                                      budget& spent);

// A directory to walk: `in_note` for a maker note's and those it leads to,
// judged by FreeImage's reads alone.
struct pending_directory {
    u64 at;
    directory kind;
    bool in_note;
};

// Walks the directories of one block the way FreeImage does and says what
// would make it read outside the block. `to_preview`: on to IFD1, as
// FreeImage goes when the block leads it there.
class block_check {
public:
    block_check(const tiff_view& tiff, unsigned makes, int depth, budget& spent, bool to_preview)
        : tiff_(tiff), makes_(makes), depth_(depth), spent_(spent), to_preview_(to_preview)
    {
    }

    std::string fault()
    {
        pending_.push_back({tiff_.u32(4), directory::ifd0, false});
        while (!pending_.empty()) {
            const pending_directory next = pending_.back();
            pending_.pop_back();
            if (std::string why = directory_fault(next); !why.empty())
                return why;
        }
        return {};
    }

private:
    std::string outside(const std::string& what) const
    {
        return what + " lies outside the block's " + std::to_string(tiff_.size) + " bytes";
    }

    std::string at_byte(const std::string& what, u64 at) const { return what + " at byte " + std::to_string(at); }

    std::string claims(const std::string& name, u64 at, u64 count) const
    {
        return at_byte(name, at) + " claims " + std::to_string(count) + " entries, more than the block's "
               + std::to_string(tiff_.size) + " bytes hold";
    }

    // Whether FreeImage reads the directory's entry count: IFD0's, a maker
    // note's and what that leads to (pushed only where FreeImage follows
    // them), and others' below the block's size.
    bool count_is_read(const pending_directory& d) const
    {
        return d.kind == directory::ifd0 || d.in_note || d.at < tiff_.size;
    }

    // Whether the guard walks the directory's entries: FreeImage reads them
    // but where their offset and 12 bytes an entry pass the block's end
    // (its check leaves out the count's two bytes).
    bool entries_are_walked(const pending_directory& d) const
    {
        return count_is_read(d) && d.at + tiff_.u16(d.at) * entry_size <= tiff_.size
               && tiff_.holds(d.at + 2, tiff_.u16(d.at) * entry_size);
    }

    // What FreeImage reads of the directory lies inside the block: the entry
    // count, the entries it reads, and IFD0's next offset, which it reads
    // even when it skips the entries. The block's own directories must also
    // hold their entries and next offset inside the structure.
    std::string extent_fault(const std::string& name, const pending_directory& d) const
    {
        if (!count_is_read(d))
            return tiff_.spans(d.at, 2) ? std::string() : outside(at_byte(name, d.at));
        if (!tiff_.holds(d.at, 2))
            return outside(at_byte(name, d.at));
        const u64 count = tiff_.u16(d.at);
        const u64 entries = count * entry_size;
        if (reads_past(d, entries) || (!d.in_note && !tiff_.spans(d.at + 2, entries + 4)))
            return claims(name, d.at, count);
        return {};
    }

    // Whether FreeImage reads past the block after a directory's count:
    // IFD0's next offset, which it reads even when it skips the entries, or
    // the entries of another directory it does not skip. IFD1's entries it
    // reads only while they lie inside.
    bool reads_past(const pending_directory& d, u64 entries) const
    {
        if (d.kind == directory::ifd0)
            return !tiff_.holds(d.at + 2, entries + 4);
        const bool skipped = d.at + entries > tiff_.size;
        return d.kind != directory::ifd1 && !skipped && !tiff_.holds(d.at + 2, entries);
    }

    // FreeImage's own check of loops lets a maker note lead to a directory
    // twice; in the block's own directories that is damage.
    std::string visit_fault(const std::string& name, const pending_directory& d, bool& seen)
    {
        seen = std::find(visited_.begin(), visited_.end(), d.at) != visited_.end();
        if (seen)
            return d.in_note ? std::string() : at_byte(name, d.at) + " is reached twice";
        if (visited_.size() == most_directories)
            return "it holds more than " + std::to_string(most_directories) + " directories";
        visited_.push_back(d.at);
        return {};
    }

    std::string directory_fault(const pending_directory& d)
    {
        const std::string name = name_of(d.kind);
        bool seen = false;
        if (std::string why = visit_fault(name, d, seen); !why.empty() || seen)
            return why;
        if (std::string why = extent_fault(name, d); !why.empty() || !entries_are_walked(d))
            return why;
        const u64 count = tiff_.u16(d.at);
        if (count > spent_.entries_left)
            return "it holds too many directory entries";
        spent_.entries_left -= count;
        for (u64 i = 0; i < count; ++i) {
            const entry e = entry_at(tiff_, d.at + 2 + i * entry_size);
            if (e.type > last_known_type)
                break;
            if (std::string why = entry_fault(name, e, d.in_note); !why.empty())
                return why;
        }
        if (d.kind == directory::ifd0) {
            const u64 next = tiff_.u32(d.at + 2 + count * entry_size);
            if (next != 0 && to_preview_)
                pending_.push_back({next, directory::ifd1, false});
        }
        return d.kind == directory::ifd1 ? thumbnail_fault(d.at) : std::string();
    }

    // A value FreeImage skips: in the block's own directories it must still
    // lie inside the structure.
    std::string value_fault(const std::string& name, const entry& e) const
    {
        if (tiff_.spans(e.value_at, e.bytes))
            return {};
        char tag[8];
        std::snprintf(tag, sizeof tag, "0x%04x", static_cast<unsigned>(e.tag));
        return outside("a value of " + name + " (tag " + tag + ")");
    }

    // The directories an entry leads FreeImage to: sub-directories from the
    // 32-bit number at the value's place, maker notes by their form.
    std::string entry_fault(const std::string& name, const entry& e, bool in_note)
    {
        if (!value_is_read(tiff_, e))
            return in_note ? std::string() : value_fault(name, e);
        if (e.tag == 0x927C)
            return maker_note_fault(e.value_at);
        const std::optional<directory> kind = sub_directory(e.tag);
        const u64 at = tiff_.u32(e.value_at);
        if (kind && (in_note ? at < tiff_.size : at != 0))
            pending_.push_back({at, *kind, in_note});
        return {};
    }

    // The note's directory wherever FreeImage may look for it: with no
    // make, and with each make the file names (FreeImage keeps the last make
    // it saw, from this block or an earlier one).
    std::string maker_note_fault(u64 at)
    {
        std::vector<unsigned> kinds = {0};
        for (unsigned kind = 1; kind <= all_kinds; kind <<= 1)
            if (makes_ & kind)
                kinds.push_back(kind);
        for (const unsigned kind : kinds) {
            const note_directory found = locate_note_directory(tiff_, at, kind);
            if (found.form == note_form::cut_short)
                return outside(at_byte("the maker note's signature", at));
            if (found.form == note_form::directory)
                pending_.push_back({found.at, directory::maker_note, true});
        }
        return {};
    }

    // IFD1's thumbnail lies inside the block, and so do the EXIF blocks of
    // its own that FreeImage's JPEG loader reads.
    std::string thumbnail_fault(u64 ifd1)
    {
        std::optional<u64> at;
        std::optional<u64> bytes;
        const u64 count = tiff_.u16(ifd1);
        for (u64 i = 0; i < count; ++i) {
            const entry e = entry_at(tiff_, ifd1 + 2 + i * entry_size);
            if (e.tag != 0x0201 && e.tag != 0x0202)
                continue;
            std::optional<u64>& slot = e.tag == 0x0201 ? at : bytes;
            if (slot)
                return "IFD1 names more than one thumbnail";
            slot = tiff_.u32(e.field_at);
        }
        if (!at || !bytes || *at == 0 || *bytes == 0)
            return {};
        // FreeImage skips one that does not lie inside the block (when the
        // sum does not wrap in 32 bits); it must lie inside the structure.
        if (!tiff_.holds(*at, *bytes))
            return tiff_.spans(*at, *bytes)
                       ? std::string()
                       : outside(at_byte("the thumbnail of " + std::to_string(*bytes) + " bytes", *at));
        const unsigned char* thumbnail = tiff_.data + *at;
        const auto size = static_cast<std::size_t>(*bytes);
        if (depth_ == deepest_thumbnail)
            return judged_blocks(thumbnail, size, 0, depth_ + 1, spent_).empty()
                       ? std::string()
                       : "its thumbnails with EXIF blocks of their own nest too deep";
        for (const exif_block& block : judged_blocks(thumbnail, size, makes_, depth_ + 1, spent_))
            if (!block.readable)
                return "its thumbnail's EXIF block: " + block.fault;
        return {};
    }

    const tiff_view tiff_;
    const unsigned makes_;
    const int depth_;
    budget& spent_;
    const bool to_preview_;
    std::vector<pending_directory> pending_;
    std::vector<u64> visited_;
};

std::string block_fault(const unsigned char* data, std::size_t size, u64 extent, unsigned makes, int depth,
                        budget& spent, bool to_preview)
{
    if (size < tiff_header_size)
        return "its " + std::to_string(size) + " bytes are fewer than a TIFF header's 8";
    // FreeImage reads nothing of a block without a TIFF header.
    if (!has_tiff_header(data, size))
        return {};
    return block_check(tiff_view{data, size, extent, data[0] == 'M'}, makes, depth, spent, to_preview).fault();
}

// ---- JPEG segments and WebP chunks ---------------------------------------------

// A block whose container alone stops FreeImage from reading it safely.
exif_block broken_block(exif_block::container in, std::size_t at, std::size_t tiff_at, const std::string& fault)
{
    exif_block block;
    block.in = in;
    block.at = at;
    block.tiff_at = tiff_at;
    block.readable = false;
    block.fault = fault;
    return block;
}

// The EXIF block, if any, of a JPEG segment or WebP chunk whose payload
// starts at `payload` and claims `length` bytes (the file may end earlier).
void take_payload(std::vector<exif_block>& blocks, exif_block::container in, std::size_t at, const unsigned char* file,
                  std::size_t size, std::size_t payload, u64 length)
{
    const std::size_t held = static_cast<std::size_t>(std::min<u64>(length, size - payload));
    if (!starts_like(file + payload, held, exif_signature, sizeof exif_signature))
        return;
    const char* what = in == exif_block::container::jpeg_segment ? "its segment" : "its chunk";
    if (held < length) {
        blocks.push_back(broken_block(in, at, payload, "the file ends inside it"));
    } else if (length < sizeof exif_signature) {
        blocks.push_back(
            broken_block(in, at, payload, std::string(what) + " holds only " + std::to_string(length) + " bytes"));
    } else {
        exif_block block;
        block.in = in;
        block.at = at;
        block.tiff_at = payload + sizeof exif_signature;
        block.size = static_cast<std::size_t>(length) - sizeof exif_signature;
        blocks.push_back(block);
    }
}

// Where libjpeg finds the next marker from `at`: it skips bytes up to an
// 0xFF, fill bytes 0xFF, and 0xFF 0x00 in entropy-coded data. The position
// of the marker's code, or `size`.
std::size_t next_marker(const unsigned char* file, std::size_t size, std::size_t at)
{
    while (at < size) {
        const void* ff = std::memchr(file + at, 0xFF, size - at);
        if (!ff)
            return size;
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - file) + 1;
        while (at < size && file[at] == 0xFF)
            ++at;
        if (at < size && file[at] != 0)
            return at;
        ++at;
    }
    return size;
}

bool is_frame_marker(unsigned code)
{
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// The markers libjpeg reads a length of. Any other (RSTn, TEM, SOI, and
// the codes it does not know, which FreeImage's error handler lets it pass
// over) stands alone: the search for the next marker goes on after it.
bool has_length(unsigned code)
{
    return (code >= 0xC0 && code <= 0xCF && code != 0xC8) || (code >= 0xDA && code <= 0xDD)
           || (code >= 0xE0 && code <= 0xEF) || code == 0xFE;
}

// The markers whose length libjpeg takes as empty when it is less than 2,
// going on after the two bytes (the others end the stream).
bool survives_a_bogus_length(unsigned code)
{
    return (code >= 0xE0 && code <= 0xEF) || code == 0xFE || code == 0xDC;
}

// The APP1 segments libjpeg saves for FreeImage: before the first scan, and
// up to the end of the image when libjpeg reads all scans before FreeImage
// looks at them (progressive and other multi-scan files).
std::vector<exif_block> jpeg_blocks(const unsigned char* file, std::size_t size)
{
    std::vector<exif_block> blocks;
    if (size < 4 || file[0] != 0xFF || file[1] != 0xD8)
        return blocks;
    bool every_scan = false;
    std::size_t frame_components = 0;
    std::size_t at = 2;
    while (true) {
        const std::size_t code_at = next_marker(file, size, at);
        if (code_at + 2 >= size)
            break;
        const unsigned code = file[code_at];
        at = code_at + 1;
        if (code == 0xD9)
            break;
        if (!has_length(code))
            continue;
        const std::size_t length = be16(file + at);
        if (length < 2) {
            if (!survives_a_bogus_length(code))
                break;
            at += 2;
            continue;
        }
        if (code == 0xE1)
            take_payload(blocks, exif_block::container::jpeg_segment, code_at - 1, file, size, at + 2, length - 2);
        if (is_frame_marker(code)) {
            every_scan = every_scan || (code != 0xC0 && code != 0xC1 && code != 0xC9);
            frame_components = at + 7 < size ? file[at + 7] : 0;
        }
        if (code == 0xDA) {
            const std::size_t scan_components = at + 2 < size ? file[at + 2] : 0;
            every_scan = every_scan || frame_components == 0 || scan_components < frame_components;
            if (!every_scan)
                break;
        }
        if (length >= size - at)
            break;
        at += length;
    }
    return blocks;
}

bool is_webp(const unsigned char* file, std::size_t size)
{
    return size >= 12 && std::memcmp(file, "RIFF", 4) == 0 && std::memcmp(file + 8, "WEBP", 4) == 0;
}

// The EXIF chunks of a WebP file, by its chunk sizes (whatever the RIFF
// header says of the whole).
std::vector<exif_block> webp_blocks(const unsigned char* file, std::size_t size)
{
    std::vector<exif_block> blocks;
    if (!is_webp(file, size))
        return blocks;
    for (u64 at = 12; at + 8 <= size;) {
        const u64 length = le32(file + at + 4);
        if (std::memcmp(file + at, "EXIF", 4) == 0)
            take_payload(blocks, exif_block::container::webp_chunk, static_cast<std::size_t>(at), file, size,
                         static_cast<std::size_t>(at + 8), length);
        at += 8 + length + (length & 1);
    }
    return blocks;
}

// Where ExifTool finds the marker after a segment that ends at `end`: past
// whatever bytes come before the next 0xFF, and the fill bytes 0xFF after
// it. The position of the marker's code, or `size`.
std::size_t exiftool_next_marker(const unsigned char* file, std::size_t size, std::size_t end)
{
    const void* ff = end < size ? std::memchr(file + end, 0xFF, size - end) : nullptr;
    if (!ff)
        return size;
    std::size_t at = static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - file) + 1;
    while (at < size && file[at] == 0xFF)
        ++at;
    return at;
}

// Whether `next` continues the structure `block` begins or continues, as
// ExifTool joins them: the APP1 segment at the marker after it, starting
// with "Exif\0\0" but not with a TIFF header, which starts a block of its
// own; any length will do. (Both are blocks the file holds whole, as found
// before any is judged.)
bool continues_in(const unsigned char* file, std::size_t size, const exif_block& block, const exif_block& next)
{
    return block.in == exif_block::container::jpeg_segment && next.in == exif_block::container::jpeg_segment
           && block.readable && next.readable && !has_tiff_header(file + next.tiff_at, next.size)
           && exiftool_next_marker(file, size, block.tiff_at + block.size) == next.at + 1;
}

// The TIFF structure that blocks[first] begins, with the segments up to
// `end` that continue it: joined as ExifTool joins them when there are
// several, else in the file itself.
class structure {
public:
    structure(const unsigned char* file, const std::vector<exif_block>& blocks, std::size_t first_)
        : first(first_), end(first_ + 1), data_(file + blocks[first_].tiff_at), size_(blocks[first_].size)
    {
        while (end < blocks.size() && blocks[end].continues)
            ++end;
        if (!spread())
            return;
        for (std::size_t i = first; i < end; ++i)
            joined_.append(reinterpret_cast<const char*>(file + blocks[i].tiff_at), blocks[i].size);
        size_ = joined_.size();
    }
    bool spread() const { return end - first > 1; }
    const unsigned char* data() const
    {
        return spread() ? reinterpret_cast<const unsigned char*>(joined_.data()) : data_;
    }
    std::size_t size() const { return size_; }

    const std::size_t first;
    std::size_t end;

private:
    const unsigned char* data_;
    std::size_t size_;
    std::string joined_;
};


// Judges the block a structure begins, and its continuations with it: the
// structure whole for damage, then, where it is spread, its first segment
// as FreeImage reads it (without the preview, which it is not led to).
void judge(const unsigned char* file, std::vector<exif_block>& blocks, const structure& whole, unsigned makes,
           int depth, budget& spent)
{
    exif_block& first = blocks[whole.first];
    if (first.readable) {
        first.fault = block_fault(whole.data(), whole.size(), whole.size(), makes, depth, spent, true);
        first.sound = first.fault.empty();
        if (first.sound && whole.spread())
            first.fault = block_fault(file + first.tiff_at, first.size, whole.size(), makes, depth, spent, false);
        first.readable = first.fault.empty();
    } else {
        first.sound = false; // its container is broken
    }
    if (first.readable)
        if (const std::size_t link = exif_preview_link(file + first.tiff_at, first.size))
            first.preview_link = first.tiff_at + link;
    for (std::size_t i = whole.first + 1; i < whole.end; ++i) {
        blocks[i].readable = first.readable;
        blocks[i].sound = first.sound;
        if (!first.readable)
            blocks[i].fault = first.sound ? "the block it continues leads FreeImage past its first segment"
                                          : "the block it continues is damaged";
    }
}

// The blocks of a file (or of a thumbnail, `depth` thumbnails down), each
// judged with the makes all of them name, and those FreeImage saw before.
// FreeImage reads nothing of a segment that continues a block (it has no
// TIFF header): it shares the verdict of the block, which counts on it, so
// that it is hidden with the block or not at all.
std::vector<exif_block> judged_blocks(const unsigned char* file, std::size_t size, unsigned inherited_makes, int depth,
                                      budget& spent)
{
    std::vector<exif_block> blocks = is_webp(file, size) ? webp_blocks(file, size) : jpeg_blocks(file, size);
    for (std::size_t i = 1; i < blocks.size(); ++i)
        blocks[i].continues = continues_in(file, size, blocks[i - 1], blocks[i]);
    std::vector<structure> structures;
    for (std::size_t i = 0; i < blocks.size(); i = structures.back().end)
        structures.emplace_back(file, blocks, i);
    unsigned makes = inherited_makes;
    for (const structure& whole : structures)
        if (blocks[whole.first].readable)
            makes |= makes_of(whole.data(), whole.size());
    for (const structure& whole : structures)
        judge(file, blocks, whole, makes, depth, spent);
    return blocks;
}

// The FourCC a hidden WebP EXIF chunk gets: one no reader knows.
constexpr char hidden_chunk[4] = {'e', 'x', 'i', 'f'};
constexpr unsigned char webp_exif_flag = 0x08;

// After hiding chunks: the header's EXIF flag goes when no EXIF chunk is
// left, as libwebp refuses a flag without its chunk.
void settle_webp_exif_flag(unsigned char* file, std::size_t size)
{
    std::size_t flags_at = 0;
    bool exif_left = false;
    for (u64 at = 12; at + 8 <= size;) {
        if (std::memcmp(file + at, "VP8X", 4) == 0 && at + 9 <= size && flags_at == 0)
            flags_at = static_cast<std::size_t>(at + 8);
        exif_left = exif_left || std::memcmp(file + at, "EXIF", 4) == 0;
        const u64 length = le32(file + at + 4);
        at += 8 + length + (length & 1);
    }
    if (flags_at != 0 && !exif_left)
        file[flags_at] = static_cast<unsigned char>(file[flags_at] & ~webp_exif_flag);
}

} // namespace

std::vector<exif_block> find_exif_blocks(const unsigned char* file, std::size_t size)
{
    budget spent;
    return file ? judged_blocks(file, size, 0, 0, spent) : std::vector<exif_block>();
}

void hide_exif_blocks(unsigned char* file, std::size_t size, const std::vector<exif_block>& blocks)
{
    bool hid_chunk = false;
    for (const exif_block& block : blocks) {
        if (block.readable) {
            if (block.preview_link != 0 && block.preview_link + 4 <= size)
                std::memset(file + block.preview_link, 0, 4);
            continue;
        }
        if (block.in == exif_block::container::jpeg_segment && block.at + 1 < size) {
            file[block.at + 1] = 0xEF; // APP15, which FreeImage skips
        } else if (block.in == exif_block::container::webp_chunk && block.at + 4 <= size) {
            std::memcpy(file + block.at, hidden_chunk, sizeof hidden_chunk);
            hid_chunk = true;
        }
    }
    if (hid_chunk)
        settle_webp_exif_flag(file, size);
}

std::string kept_exif_block(const unsigned char* file, std::size_t size, const std::vector<exif_block>& blocks)
{
    // FreeImage keeps a WebP's one EXIF chunk (it loads no file with two),
    // and a JPEG's last Exif segment, which may continue a block. It never
    // sees the damaged ones.
    std::optional<std::size_t> kept;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].sound && (!kept || blocks[i].in == exif_block::container::jpeg_segment))
            kept = i;
    if (!kept)
        return {};
    std::size_t first = *kept;
    while (first > 0 && blocks[first].continues)
        --first;
    const exif_block& start = blocks[first];
    if (start.tiff_at > size || start.size > size - start.tiff_at || !has_tiff_header(file + start.tiff_at, start.size))
        return {};
    std::string block(reinterpret_cast<const char*>(exif_signature), sizeof exif_signature);
    for (std::size_t i = first; i <= *kept; ++i)
        block.append(reinterpret_cast<const char*>(file + blocks[i].tiff_at), blocks[i].size);
    return block;
}

namespace {

constexpr unsigned char jng_signature[8] = {0x8B, 'J', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr unsigned char mng_signature[8] = {0x8A, 'M', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t be32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The CRC of PNG, JNG and MNG chunks.
std::uint32_t chunk_crc(const unsigned char* data, std::size_t size)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// A JPEG stream joined from the payloads of chunks.
struct chunked_stream {
    std::string bytes;
    std::vector<std::size_t> chunks; // where each piece's chunk starts, at its length
};

void add_piece(chunked_stream& stream, const unsigned char* file, std::size_t chunk, std::size_t length)
{
    stream.bytes.append(reinterpret_cast<const char*>(file + chunk + 8), length);
    stream.chunks.push_back(chunk);
}

// Hides in the file what hide_exif_blocks hides in the stream, and makes the
// CRC of each chunk it changed anew; true when anything changed. `kept`, when
// given, gets the stream's kept block.
bool hide_in_stream(unsigned char* file, const chunked_stream& stream, std::string* kept)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(stream.bytes.data());
    const std::vector<exif_block> blocks = find_exif_blocks(bytes, stream.bytes.size());
    if (kept)
        *kept = kept_exif_block(bytes, stream.bytes.size(), blocks);
    if (std::all_of(blocks.begin(), blocks.end(), [](const exif_block& b) { return b.readable && !b.preview_link; }))
        return false;
    std::string edited = stream.bytes;
    hide_exif_blocks(reinterpret_cast<unsigned char*>(edited.data()), edited.size(), blocks);
    std::size_t at = 0;
    for (const std::size_t chunk : stream.chunks) {
        const std::size_t length = be32(file + chunk);
        if (edited.compare(at, length, stream.bytes, at, length) != 0) {
            std::memcpy(file + chunk + 8, edited.data() + at, length);
            const std::uint32_t crc = chunk_crc(file + chunk + 4, length + 4);
            for (int i = 0; i < 4; ++i)
                file[chunk + 8 + length + static_cast<std::size_t>(i)] =
                    static_cast<unsigned char>(crc >> (24 - 8 * i));
        }
        at += length;
    }
    return true;
}

} // namespace

jng_exif hide_jng_exif_blocks(unsigned char* file, std::size_t size)
{
    jng_exif result;
    if (!file || size < 8 || (std::memcmp(file, jng_signature, 8) != 0 && std::memcmp(file, mng_signature, 8) != 0))
        return result;
    chunked_stream colour, alpha;
    for (std::size_t chunk = 8; size - chunk >= 12;) {
        const std::uint64_t length = be32(file + chunk);
        if (length > size - chunk - 12)
            break;
        const auto data_size = static_cast<std::size_t>(length);
        if (chunk_crc(file + chunk + 4, data_size + 4) != be32(file + chunk + 8 + data_size))
            break;
        const char* type = reinterpret_cast<const char*>(file + chunk + 4);
        if (std::memcmp(type, "IHDR", 4) == 0)
            return result;
        if (std::memcmp(type, "IEND", 4) == 0 || std::memcmp(type, "MEND", 4) == 0)
            break;
        if (std::memcmp(type, "JDAT", 4) == 0)
            add_piece(colour, file, chunk, data_size);
        else if (std::memcmp(type, "JDAA", 4) == 0)
            add_piece(alpha, file, chunk, data_size);
        chunk += 12 + data_size;
    }
    const auto is_jpeg = [](const chunked_stream& stream) {
        return stream.bytes.empty() || stream.bytes.compare(0, 3, "\xFF\xD8\xFF", 3) == 0;
    };
    if (!is_jpeg(colour) || !is_jpeg(alpha)) {
        result.refusal = "its JNG image holds no JPEG stream";
        return result;
    }
    result.changed = hide_in_stream(file, colour, &result.exif_block);
    result.changed = hide_in_stream(file, alpha, nullptr) || result.changed;
    return result;
}

std::string exif_segments_for_freeimage(const std::string& block)
{
    if (block.size() <= freeimage_exif_segment)
        return block;
    const std::string signature(reinterpret_cast<const char*>(exif_signature), sizeof exif_signature);
    const std::size_t piece = freeimage_exif_segment - signature.size();
    std::string segments;
    for (std::size_t at = signature.size(); at < block.size(); at += piece)
        segments += signature + block.substr(at, piece);
    return segments;
}

namespace {

// An APP1 segment of `payload` (at most 65533 bytes).
std::string app1_segment(const std::string& payload)
{
    const std::size_t length = payload.size() + 2;
    return std::string{'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + payload;
}

// The segments FreeImage's JPEG writer writes for the raw block `raw` it
// holds: a segment of each 65504 bytes.
std::string freeimage_app1_segments(const std::string& raw)
{
    std::string segments;
    for (std::size_t at = 0; at < raw.size(); at += freeimage_exif_segment)
        segments += app1_segment(raw.substr(at, freeimage_exif_segment));
    return segments;
}

} // namespace

std::string exif_app1_segments(const std::string& block)
{
    if (block.size() <= freeimage_exif_segment)
        return app1_segment(block);
    const std::string signature(reinterpret_cast<const char*>(exif_signature), sizeof exif_signature);
    const std::size_t full = freeimage_exif_segment - signature.size();
    const auto* data = reinterpret_cast<const unsigned char*>(block.data());
    std::string segments;
    for (std::size_t at = signature.size(), piece = full; at < block.size(); at += piece) {
        piece = std::min(full, block.size() - at);
        const std::size_t next = at + piece;
        if (next < block.size() && has_tiff_header(data + next, block.size() - next))
            --piece;
        segments += app1_segment(signature + block.substr(at, piece));
    }
    return segments;
}

exif_segment_swap::exif_segment_swap(const std::string& block)
    : written_(freeimage_app1_segments(exif_segments_for_freeimage(block))),
      wanted_(exif_app1_segments(block)),
      done_(!needed())
{
}

// The writer's segments come after the start of the image, among the
// other segments it writes first (APPn and comments, each with its length):
// the bytes are held back from the start until they are found whole and
// swapped, or until something else comes where they could begin.
std::string exif_segment_swap::pass(const char* data, std::size_t size)
{
    if (done_)
        return std::string(data, size);
    held_.append(data, size);
    while (!done_ && segment_at_ + 4 <= held_.size()) {
        const auto* segment = reinterpret_cast<const unsigned char*>(held_.data()) + segment_at_;
        if (segment_at_ == 0) {
            done_ = segment[0] != 0xFF || segment[1] != 0xD8; // the start of the image
            segment_at_ = 2;
            continue;
        }
        const bool app_or_comment =
            segment[0] == 0xFF && ((segment[1] >= 0xE0 && segment[1] <= 0xEF) || segment[1] == 0xFE);
        // Compared once: the writer may hand over a byte at a time.
        const std::size_t seen = std::min(held_.size() - segment_at_, written_.size());
        if (!app_or_comment) {
            done_ = true;
        } else if (segment[1] == 0xE1
                   && held_.compare(segment_at_ + matched_, seen - matched_, written_, matched_, seen - matched_)
                          == 0) {
            matched_ = seen;
            if (seen < written_.size())
                return {};
            held_.replace(segment_at_, written_.size(), wanted_);
            done_ = true;
        } else {
            segment_at_ += 2 + be16(segment + 2);
            matched_ = 0;
        }
    }
    if (!done_)
        return {};
    std::string out;
    out.swap(held_);
    return out;
}

std::string exif_segment_swap::rest()
{
    std::string out;
    out.swap(held_);
    return out;
}

namespace {

// The TIFF structure of a raw block ("Exif\0\0" first), when it holds one.
std::optional<tiff_view> structure_of(const std::string& block)
{
    const auto* data = reinterpret_cast<const unsigned char*>(block.data());
    if (block.size() < sizeof exif_signature + tiff_header_size
        || std::memcmp(data, exif_signature, sizeof exif_signature) != 0)
        return std::nullopt;
    const unsigned char* structure = data + sizeof exif_signature;
    const u64 size = block.size() - sizeof exif_signature;
    if (!has_tiff_header(structure, size))
        return std::nullopt;
    return tiff_view{structure, size, size, structure[0] == 'M'};
}

// Where the entries of the directory at `at` lie, as far as the structure
// holds them.
std::vector<u64> entries_of(const tiff_view& tiff, u64 at)
{
    std::vector<u64> entries;
    if (!tiff.holds(at, 2))
        return entries;
    const u64 count = tiff.u16(at);
    for (u64 i = 0; i < count && tiff.holds(at + 2 + i * entry_size, entry_size); ++i)
        entries.push_back(at + 2 + i * entry_size);
    return entries;
}

constexpr u64 short_type = 3;
constexpr u64 long_type = 4;

// Writes `value` in `bytes` bytes at `at` of the structure `block` holds, in
// the structure's byte order.
void put_number(std::string& block, const tiff_view& tiff, u64 at, u64 bytes, u64 value)
{
    for (u64 i = 0; i < bytes; ++i) {
        const u64 shift = 8 * (tiff.big_endian ? bytes - 1 - i : i);
        block[static_cast<std::size_t>(sizeof exif_signature + at + i)] = static_cast<char>((value >> shift) & 0xFF);
    }
}

// The entry at `at` holds `value` alone, of `type` (SHORT or LONG), in its
// own field; a longer value it pointed to stays behind, unreferenced.
void set_single_number(std::string& block, const tiff_view& tiff, u64 at, u64 type, u64 value)
{
    put_number(block, tiff, at + 2, 2, type);
    put_number(block, tiff, at + 4, 4, 1);
    put_number(block, tiff, at + 8, 4, 0);
    put_number(block, tiff, at + 8, tiff_type_size(type), value);
}

// A size keeps the type it had where that holds it (SHORT or LONG both
// serve), else becomes a LONG.
void set_size(std::string& block, const tiff_view& tiff, u64 at, u64 value)
{
    const bool stays_short = tiff.u16(at + 2) == short_type && value <= 0xFFFF;
    set_single_number(block, tiff, at, stays_short ? short_type : long_type, value);
}

void set_pixel_dimensions(std::string& block, const tiff_view& tiff, u64 exif_ifd, u64 width, u64 height)
{
    for (const u64 at : entries_of(tiff, exif_ifd)) {
        const u64 tag = tiff.u16(at);
        if (tag == 0xA002)
            set_size(block, tiff, at, width);
        else if (tag == 0xA003)
            set_size(block, tiff, at, height);
    }
}

} // namespace

std::size_t exif_preview_link(const unsigned char* data, std::size_t size)
{
    const std::optional<structure_with_ifd0> found = ifd0_of(data, size);
    if (!found)
        return 0;
    const u64 link = found->ifd0 + 2 + entry_size * found->tiff.u16(found->ifd0);
    return found->tiff.holds(link, 4) && found->tiff.u32(link) != 0 ? static_cast<std::size_t>(link) : 0;
}

std::string without_exif_preview(std::string block)
{
    const std::optional<tiff_view> tiff = structure_of(block);
    if (!tiff)
        return block;
    // IFD0 no longer leads to IFD1; its bytes stay behind, unreferenced, and
    // go with the next rewrite of the block.
    if (const std::size_t link = exif_preview_link(tiff->data, static_cast<std::size_t>(tiff->size)))
        block.replace(sizeof exif_signature + link, 4, 4, '\0');
    return block;
}

std::string upright_exif_block(std::string block, unsigned width, unsigned height)
{
    const std::optional<tiff_view> tiff = structure_of(block);
    if (!tiff)
        return block;
    for (const u64 at : entries_of(*tiff, tiff->u32(4))) {
        const u64 tag = tiff->u16(at);
        if (tag == 0x0112)
            set_single_number(block, *tiff, at, short_type, 1);
        else if (tag == 0x0100)
            set_size(block, *tiff, at, width);
        else if (tag == 0x0101)
            set_size(block, *tiff, at, height);
        else if (tag == 0x8769)
            set_pixel_dimensions(block, *tiff, tiff->u32(at + 8), width, height);
    }
    return block;
}

} // namespace xo
