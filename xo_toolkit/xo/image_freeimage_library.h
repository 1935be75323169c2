#pragma once

// The one way to include FreeImage in the image library. LibRaw's headers stay
// out: only xo/raw_decoding.cpp, where the RAW procedure is built, includes
// them (before FreeImage.h, whose INT64 and friends clash with them).
#include <FreeImage.h>
#include <lcms2.h>

#include <set>
#include <string>
#include <vector>

// Error callbacks installed by xo::image_freeimage::init(); each writes one
// line to standard error.
void LCMS2ErrorHandler(cmsContext context, cmsUInt32Number code, const char* text);
void FreeImageErrorHandler(FREE_IMAGE_FORMAT format, const char* message);
// LibTIFF's error from `module`, already formatted, as FreeImage's are
// printed: through the thread's capture. The decoder child's LibTIFF errors
// come back through it too.
void LibTIFFErrorLine(const char* module, const char* text);

// Collects what FreeImage reports on this thread while it lives, so that a
// caller can say why a FreeImage call failed. FreeImage's message callback
// has no context of its own: the thread's innermost capture gets each
// message. Messages are printed as ever unless a capture made `silent` (this
// one or one around it) lives: for attempts whose failure the following
// call reports again. With `memory_kept`, FreeImage's word that it had no
// memory for a bitmap is not printed either: the caller says it. While
// captures live, each line is printed once: a decoder that says the same in
// its header pass and its decode, or for every strip, costs one line.
class freeimage_messages {
public:
    enum class printing { shown, silent, memory_kept };
    explicit freeimage_messages(printing mode = printing::shown);
    ~freeimage_messages();
    freeimage_messages(const freeimage_messages&) = delete;
    freeimage_messages& operator=(const freeimage_messages&) = delete;

    // The last message since it began; empty when there was none.
    const std::string& last() const { return last_message; }
    // FreeImage said since it began that it had no memory for a bitmap.
    bool ran_out_of_memory() const { return out_of_memory; }
    // Later messages are kept but not printed.
    void silence() { silent = true; }
    // Prints a decoder's line unless this capture is silent or the
    // outermost one printed it already.
    void print_once(const std::string& line);

private:
    friend void FreeImageErrorHandler(FREE_IMAGE_FORMAT format, const char* message);
    freeimage_messages* outer;
    bool silent;
    bool memory_kept;
    bool out_of_memory = false;
    std::string last_message;
    std::set<std::string> printed; // kept by the outermost capture
};

namespace xo {

// A copy of the bytes of a FreeImage profile block; empty when there is no
// block or it holds nothing.
std::vector<unsigned char> profile_block_bytes(const FIICCPROFILE* block);

// The raw EXIF block FreeImage keeps with a bitmap ("Exif\0\0" and the TIFF
// structure), which its JPEG writer writes out; empty when there is none.
std::string exif_raw_of(FIBITMAP* bitmap);

// Gives the bitmap this raw EXIF block; an empty one removes it.
void set_exif_raw(FIBITMAP* bitmap, const std::string& block);

// Takes the preview image (IFD1) out of the bitmap's raw EXIF block: once
// the pixels are turned upright and the orientation reset, a preview stored
// the old way round would show turned.
void drop_exif_thumbnail(FIBITMAP* bitmap);

// The bitmap's metadata says what its pixels, turned upright, are: its raw
// EXIF block's orientation 1 and its size (in place, see
// upright_exif_block), and its XMP packet's tiff:Orientation 1. ExifTool's
// write after saving says the same; an output whose tag write fails must not
// show turned twice either.
void set_metadata_upright(FIBITMAP* bitmap);

} // namespace xo
