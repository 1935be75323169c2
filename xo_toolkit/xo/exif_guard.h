#pragma once

// FreeImage 3.18 reads the EXIF block of a JPEG or WebP file with a parser
// that trusts parts of it: an IFD0 that claims 65535 entries makes it read
// some 780 KB past the block, a thumbnail's offset and length that add up
// past 4 GB crash it. Before FreeImage sees such a file, loading finds every
// EXIF block FreeImage would read, checks that all FreeImage reads of it lie
// inside it, and hides from FreeImage a block that fails (in the bytes it is
// given; the file stays as it is). FreeImage also decodes the preview image a block's IFD1 names,
// whole and whatever size its header claims (16000 x 16000 pixels in a file
// of 2 KB take 1.5 GB), in every load, header loads included: no block it
// is given leads it there. The tags themselves come from ExifTool, which
// reads the file itself.

#include <cstddef>
#include <string>
#include <vector>

namespace xo {

// An EXIF block as FreeImage's JPEG or WebP loader reads it: the TIFF
// structure after "Exif\0\0" in a JPEG's APP1 segment or a WebP's EXIF chunk.
// A JPEG segment may continue the block before it, as ExifTool joins them.
struct exif_block {
    enum class container { jpeg_segment, webp_chunk };
    container in = container::jpeg_segment;
    std::size_t at = 0;      // the segment's 0xFF or the chunk's FourCC
    std::size_t tiff_at = 0; // the TIFF structure
    std::size_t size = 0;    // its bytes, as far as the file holds them
    bool continues = false;  // an APP1 segment that continues the block before
    bool readable = true;    // FreeImage reads nothing outside the block
    bool sound = true;       // its structure (with the segments that continue it) holds all it points to
    std::string fault;       // why FreeImage may not read it: the damage, where it is not sound
    std::size_t preview_link = 0; // where IFD0's link to the preview (IFD1) lies in the file; 0: none
};

// The EXIF blocks FreeImage would read in `file` (none unless it is a JPEG
// or WebP file), in file order, each judged; a thumbnail's blocks count as
// part of the block that holds it, and a segment that continues a block
// spread over several shares that block's verdict. A block spread over
// several segments is judged whole, as ExifTool reads it; where FreeImage,
// which reads the first segment alone, would read past that segment, the
// block is sound but not readable.
std::vector<exif_block> find_exif_blocks(const unsigned char* file, std::size_t size);

// Hides from FreeImage, in `file` (where find_exif_blocks found them), the
// blocks of `blocks` it may not read: a JPEG segment becomes APP15, a WebP
// chunk gets another name (and the header's EXIF flag goes when no EXIF
// chunk is left). In the blocks it may read, IFD0 no longer leads to the
// preview image: FreeImage would decode it whole, whatever size it claims,
// and nothing uses it. The pixels are untouched.
void hide_exif_blocks(unsigned char* file, std::size_t size, const std::vector<exif_block>& blocks);

// The raw EXIF block ("Exif\0\0" and the TIFF structure) a bitmap loaded
// from `file` carries, as FreeImage keeps it from the file with only its
// damaged blocks hidden: of a JPEG the last block, joined whole from its
// segments (none when its first segment has no TIFF header), of a WebP its
// EXIF chunk. Empty when there is none.
std::string kept_exif_block(const unsigned char* file, std::size_t size, const std::vector<exif_block>& blocks);

// ---- JPEG streams in JNG and MNG files ----------------------------------------------

// FreeImage's JNG loader (and its MNG loader) joins the payloads of the
// JDAT chunks up to the first IEND, and those of the JDAA chunks (an alpha
// channel), into one stream each, and loads it with the loader of whatever
// format it holds: a JPEG's EXIF blocks and their previews included. It
// stops at a chunk whose CRC is wrong, and at a PNG image (IHDR), which it
// loads instead. The decoder child, which decodes these files, refuses a
// stream that is no JPEG, and hides in the chunks what hide_exif_blocks
// hides in a JPEG stream, each changed chunk given its CRC anew.
struct jng_exif {
    // Why FreeImage must not be given the file; empty when it may.
    std::string refusal;
    bool changed = false;
    // The raw block the bitmap is to carry (kept_exif_block of the colour
    // stream); empty when it has none.
    std::string exif_block;
};
jng_exif hide_jng_exif_blocks(unsigned char* file, std::size_t size);

// ---- EXIF spread over several JPEG segments ----------------------------------------

// FreeImage's JPEG writer cuts the raw EXIF block it is given into APP1
// segments of this many bytes, the first alone starting with "Exif\0\0".
constexpr std::size_t freeimage_exif_segment = 65504;

// A raw block ("Exif\0\0" and the TIFF structure) as FreeImage's JPEG writer
// must be given it to write the segments ExifTool reads back as one block:
// each cut it makes then starts with "Exif\0\0". `block` itself when it
// fits into one segment.
std::string exif_segments_for_freeimage(const std::string& block);

// The APP1 segments (marker, length, "Exif\0\0" and a piece of the
// structure) that carry a raw block in a JPEG file: cut where FreeImage's
// writer cuts (exif_segments_for_freeimage), but a byte short wherever the
// next piece would begin with a TIFF header, which would start a block of
// its own (ExifTool cuts so too). One segment when it fits into one.
std::string exif_app1_segments(const std::string& block);

// FreeImage's writer cannot cut short: where the segments it writes for a
// block (given it as exif_segments_for_freeimage makes it) are not
// exif_app1_segments, they are swapped for those on their way into the file.
// The writer's bytes are passed through `pass` in the order it writes them,
// and `rest` gives what is held back at the end.
class exif_segment_swap {
public:
    explicit exif_segment_swap(const std::string& block);
    // False when FreeImage's segments are the ones wanted: nothing to swap.
    bool needed() const { return written_ != wanted_; }
    std::string pass(const char* data, std::size_t size);
    std::string rest();

private:
    std::string written_; // FreeImage's segments
    std::string wanted_;
    std::string held_;           // the writer's bytes from the start, until swapped
    std::size_t segment_at_ = 0; // in held_: the next segment to look at
    std::size_t matched_ = 0;    // bytes of written_ found there so far
    bool done_ = false;          // swapped, or the segments cannot come any more
};

// Where IFD0's link to the preview's directory (IFD1) lies in the TIFF
// structure `tiff` of `size` bytes, as FreeImage finds it, when it lies
// inside and leads anywhere; 0 otherwise.
std::size_t exif_preview_link(const unsigned char* tiff, std::size_t size);

// A raw block ("Exif\0\0" and the TIFF structure) whose first directory no
// longer leads to the preview image's (IFD1); `block` itself when it has
// none or is not such a block.
std::string without_exif_preview(std::string block);

// A raw block ("Exif\0\0" and the TIFF structure) for pixels turned upright
// to `width` x `height`: IFD0's orientation says 1, and IFD0's ImageWidth
// and ImageLength and the ExifIFD's pixel dimensions (ExifImageWidth and
// ExifImageHeight) give the new size, each entry rewritten in place as a
// single number (a size keeps SHORT where it fits, else becomes LONG). The
// block keeps its length; `block` itself when it is not such a block or has
// none of these entries.
std::string upright_exif_block(std::string block, unsigned width, unsigned height);

} // namespace xo
