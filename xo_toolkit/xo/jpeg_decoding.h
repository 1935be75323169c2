#pragma once

#include <cstddef>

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

} // namespace xo
