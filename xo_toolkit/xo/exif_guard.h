#pragma once

// FreeImage 3.18 reads the EXIF block of a JPEG or WebP file with a parser
// that trusts parts of it: an IFD0 that claims 65535 entries makes it read
// some 780 KB past the block, a thumbnail's offset and length that add up
// past 4 GB crash it. Before FreeImage sees such a file, loading finds every
// EXIF block FreeImage would read, checks that all FreeImage reads of it lie
// inside it, and hides from FreeImage a block that fails (in a copy of the
// bytes). The tags themselves come from ExifTool, which reads the file itself.

#include <QByteArray>

#include <cstddef>
#include <string>
#include <vector>

namespace xo {

// An EXIF block as FreeImage's JPEG or WebP loader reads it: the TIFF
// structure after "Exif\0\0" in a JPEG's APP1 segment or a WebP's EXIF chunk.
struct exif_block {
    enum class container { jpeg_segment, webp_chunk };
    container in = container::jpeg_segment;
    std::size_t at = 0;      // the segment's 0xFF or the chunk's FourCC
    std::size_t tiff_at = 0; // the TIFF structure
    std::size_t size = 0;    // its bytes, as far as the file holds them
    bool readable = true;    // FreeImage reads nothing outside the block
    std::string fault;       // why it may not read it
};

// The EXIF blocks FreeImage would read in `file` (none unless it is a JPEG
// or WebP file), in file order, each judged; a thumbnail's blocks count as
// part of the block that holds it, and a segment that continues a block
// spread over several shares that block's verdict.
std::vector<exif_block> find_exif_blocks(const unsigned char* file, std::size_t size);

// Hides from FreeImage the blocks of `blocks` it may not read, in `file`
// (where find_exif_blocks found them): a JPEG segment becomes APP15, a WebP
// chunk gets another name (and the header's EXIF flag goes when no EXIF
// chunk is left). The pixels are untouched.
void hide_exif_blocks(unsigned char* file, std::size_t size, const std::vector<exif_block>& blocks);

// The bytes loading gives FreeImage: `file` itself when FreeImage may read
// all its EXIF blocks, else a copy with the others hidden, after one line on
// standard error that names `source` and says why. A TIFF file is `file`
// itself: the decoder child gives FreeImage what it may read of it
// (xo/tiff_guard.h).
QByteArray bytes_for_freeimage(const QByteArray& file, const std::string& source);

// ---- EXIF spread over several JPEG segments ----------------------------------------

// FreeImage's JPEG writer cuts the raw EXIF block it is given into APP1
// segments of this many bytes, the first alone starting with "Exif\0\0".
constexpr std::size_t freeimage_exif_segment = 65504;

// FreeImage's JPEG loader keeps the last "Exif" APP1 segment of `file`. When
// that segment ends a block spread over several (as ExifTool writes one too
// large for a segment), the whole block: "Exif\0\0" and the TIFF structure
// joined from the segments. Empty otherwise.
std::string joined_exif_block(const unsigned char* file, std::size_t size);

// A raw block ("Exif\0\0" and the TIFF structure) as FreeImage's JPEG writer
// must be given it to write the segments ExifTool reads back as one block:
// each cut it makes then starts with "Exif\0\0". `block` itself when it
// fits into one segment.
std::string exif_segments_for_freeimage(const std::string& block);

// A raw block ("Exif\0\0" and the TIFF structure) whose first directory no
// longer leads to the preview image's (IFD1); `block` itself when it has
// none or is not such a block.
std::string without_exif_preview(std::string block);

// A raw block ("Exif\0\0" and the TIFF structure) for pixels turned upright
// to `width` x `height`: IFD0's orientation says 1 and the ExifIFD's pixel
// dimensions (ExifImageWidth and ExifImageHeight) give the new size, each
// entry rewritten in place as a single number. The block keeps its length;
// `block` itself when it is not such a block or has none of these entries.
std::string upright_exif_block(std::string block, unsigned width, unsigned height);

} // namespace xo
