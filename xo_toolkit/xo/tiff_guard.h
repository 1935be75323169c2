#pragma once

// What FreeImage 3.18's TIFF loader is given of a TIFF file. Its loader reads
// more than the pixels and mishandles much of it, in sound files and in
// crafted ones alike:
//
// - the IPTC block (tag 33723): in a big-endian file it swaps the block as
//   that many 32-bit words as it has bytes, reading and writing up to three
//   times its length past its end (the heap breaks); in a little-endian file
//   it walks the records through four times the block's length;
// - an 8-bit grey or palette image without a SamplesPerPixel entry (which
//   then means 1): it takes the missing count for 65535 and loads the image
//   as grey and alpha, reading a byte past each strip and making the pixels
//   transparent;
// - an ICC profile beside an EXIF directory: it reads the EXIF directory
//   while it still holds libtiff's pointer to the profile, which that frees,
//   and attaches freed memory as the profile; its GeoTIFF code reads past a
//   block of its own in big-endian files;
// - thumbnails: it decodes whole, in the header load as in the decode, the
//   next directory when the first has an EXIF directory, else the first
//   SubIFD, else the JPEG preview in a Photoshop block (tag 34377), whose
//   EXIF block it parses unguarded. A file of a few KB can so claim
//   gigabytes that no judgment of the main image sees, or break the heap.
//
// The program needs none of what FreeImage makes of these: an output's tags
// come from ExifTool, which reads the file itself, and thumbnails are not
// used at all.
// So FreeImage is given the file with its first directory written anew
// after the file's end: without the entries that lead it there (IPTC,
// SubIFDs, EXIF, GPS, interoperability and GeoTIFF, the Photoshop block),
// with SamplesPerPixel 1 where the file leaves it out of an 8-bit grey or
// palette image, and as the last directory. Pixels, the colour profile, XMP
// and every other entry stay as they are. This runs in the decoder child
// (tavrik-decode), which decodes every TIFF but a plain one: plain C++ over
// bytes, free of Qt and FreeImage.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xo {

// Whether the bytes begin as a TIFF file does: classic TIFF or BigTIFF, in
// either byte order.
bool has_tiff_signature(const unsigned char* file, std::size_t size);

// The edits that give FreeImage a TIFF file it loads soundly, planned
// whole from the file before any byte is written.
struct tiff_edits {
    // Why FreeImage must not be given the file: libtiff could not read its
    // first directory either (or not once SamplesPerPixel is added to its
    // 4096 entries). Empty when it may, with the edits below.
    std::string refusal;
    // The first directory as FreeImage gets it, written at `directory_at`
    // (after the file's end); none when FreeImage may read the file as it
    // is.
    std::vector<unsigned char> directory;
    std::uint64_t directory_at = 0;
    // The header's field that leads to the first directory: where it is and
    // its width (4 bytes, 8 in a BigTIFF), in the file's byte order.
    std::uint64_t first_offset_at = 0;
    unsigned first_offset_width = 4;
    bool big_endian = false;
    std::uint64_t file_size = 0;
    // What the new directory leaves out or adds.
    std::size_t entries_hidden = 0;
    bool samples_per_pixel_added = false;
    bool next_directory_cut = false;

    bool changes_anything() const { return !directory.empty(); }
    // The size of the edited bytes: the file's, or up to the end of the new
    // directory.
    std::uint64_t edited_size() const { return directory.empty() ? file_size : directory_at + directory.size(); }
};

// The most a plan may append after the file: padding and a BigTIFF
// directory of libtiff's most entries.
inline constexpr std::size_t most_appended_tiff_bytes = 8 + 8 + 4096 * 20 + 8;

// Whether FreeImage may load `file` as it is, in the program itself: a
// little-endian classic TIFF file whose every directory libtiff reads, with
// entries of the classic types only, of tags FreeImage reads as plain values
// (the pixels' layout, resolution, text, XMP and the colour profile), and
// no SamplesPerPixel missing. Such a file has nothing the edits below would
// change that FreeImage reads, and no thumbnail. Reads nothing outside the
// `size` bytes.
bool is_plain_tiff(const unsigned char* file, std::size_t size);

// Plans the edits for the `size` bytes of `file`, reading nothing outside
// them.
tiff_edits plan_tiff_edits(const unsigned char* file, std::size_t size);

// Writes the edits into `edited`, which holds the file's bytes and room up
// to edits.edited_size(). It writes only the header's field and what comes
// after the file's end, and reads nothing of `edited`.
void apply_tiff_edits(const tiff_edits& edits, unsigned char* edited);

} // namespace xo
