#pragma once

#include <cstddef>
#include <cstdint>

struct FIBITMAP;

namespace xo {

// Decodes the JPEG stream `data` with libjpeg-turbo straight into a new 32-bit
// FreeImage bitmap (blue, green, red, alpha 255), top row in scan line 0: the
// pixels FreeImage's JPEG_ACCURATE load followed by the 32-bit conversion
// gives, without the 24-bit bitmap in between. `header` is FreeImage's
// header-only load of the same stream (FIF_LOAD_NOPIXELS): the bitmap takes
// its ICC profile, metadata and resolution, so they are exactly FreeImage's.
//
// Only 8-bit YCbCr and greyscale streams (baseline or progressive, Huffman
// coded, any chroma subsampling) are taken. For anything else, and for a
// stream libjpeg refuses or that runs out of memory, it returns null having
// printed nothing: FreeImage then decodes the stream as before and says
// what it says. When it returns a bitmap, libjpeg's warnings on the stream
// (such as a premature end) have gone through FreeImage's message callback,
// as FreeImage's own load sends them; on a damaged stream a "bad Huffman
// code" can go unsaid and a count of "extraneous bytes" be off by a few (see
// jpeg_decoding.cpp). The pixels are FreeImage's either way.
//
// `memory` makes the 32-bit bitmap (every pixel of it is written) and
// releases it when the attempt is given up.
struct bitmap_memory {
    FIBITMAP* (*allocate)(int width, int height);
    void (*release)(FIBITMAP* bitmap);
};

// Told, on the decoding thread, how far the lines of the bitmap are written,
// so that work on them can start before the last one is.
class decode_watch {
public:
    virtual ~decode_watch() = default;
    // The bitmap is made; its lines are written top row first from now on.
    // `header` is the header load given to decode_jpeg_32_bits.
    virtual void started(FIBITMAP* bitmap, FIBITMAP* header) = 0;
    // Lines 0 to lines - 1 are final.
    virtual void lines_done(unsigned lines) = 0;
    // The attempt is given up: no more lines, and the bitmap goes as soon as
    // this returns.
    virtual void given_up() = 0;
};

FIBITMAP* decode_jpeg_32_bits(const unsigned char* data, std::size_t size, FIBITMAP* header,
                              const bitmap_memory& memory, decode_watch* watch = nullptr);

// What a JPEG stream's frame header says, read by libjpeg up to the first
// scan and no further: its size, its components and the bytes of the
// whole-image coefficient buffers libjpeg decodes it through. Those hold
// every coefficient of the image (128 bytes per 8 x 8 block of each
// component, 6 bytes a pixel at 4:4:4) and are taken whenever the stream has
// more than one scan: every progressive stream, and a sequential one whose
// first scan carries only some of the components; a single baseline scan
// needs none.
struct jpeg_frame {
    unsigned width = 0;
    unsigned height = 0;
    int components = 0;
    std::uint64_t coefficient_bytes = 0;
};

// False when libjpeg cannot read the header: every libjpeg decode of the
// stream, FreeImage's included, stops at the same place, before it takes
// memory for the image.
bool read_jpeg_frame(const unsigned char* data, std::size_t size, jpeg_frame& frame);

} // namespace xo
