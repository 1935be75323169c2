// libFuzzer target for the direct JPEG decode on damaged JPEGs, taken as
// loading takes them: the EXIF guard first (EXIF blocks FreeImage would read
// past are hidden from it), FreeImage's header load (a stream it says
// anything about stays with FreeImage), then xo::decode_jpeg_32_bits with
// that header. A block the guard lets through that FreeImage still reads
// past ends the run like any other read past the stream.
//
// libjpeg and FreeImage are not built with the address sanitizer, so the
// stream ends where a page that cannot be read begins: a read past it by
// either ends the run. Checks that a decoded bitmap has the header's size,
// 32 bits and every line written; that the watch hears of the lines in order,
// at most the height and all of them when a bitmap comes back, and is told of
// a given-up attempt once; and that no bitmap is left behind.

#include "guarded_copy.h"

#include "xo/exif_guard.h"
#include "xo/jpeg_decoding.h"

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "jpeg decode: %s\n", what);
    std::abort();
}

// A few hundred bytes can claim 65500 x 65500 pixels. Loading refuses what
// would not fit in memory before it decodes; here larger images than this
// would only slow the fuzzing down, running the same code.
constexpr std::uint64_t most_pixels = 1u << 22;

int live_bitmaps = 0;

// Every byte of the bitmap starts as this, so that a line left unwritten
// shows: libjpeg writes alpha 255 into every pixel.
constexpr unsigned char unwritten = 0x5A;

FIBITMAP* allocate(int width, int height)
{
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (bitmap) {
        ++live_bitmaps;
        std::memset(FreeImage_GetBits(bitmap), unwritten,
                    std::size_t(FreeImage_GetPitch(bitmap)) * FreeImage_GetHeight(bitmap));
    }
    return bitmap;
}

void release(FIBITMAP* bitmap)
{
    --live_bitmaps;
    FreeImage_Unload(bitmap);
}

const xo::bitmap_memory memory{allocate, release};

class watch final : public xo::decode_watch {
public:
    void started(FIBITMAP* bitmap_, FIBITMAP* header_) override
    {
        if (bitmap || gave_up)
            fail("started twice");
        bitmap = bitmap_;
        header = header_;
    }
    void lines_done(unsigned lines_) override
    {
        if (!bitmap || gave_up)
            fail("lines before the start or after giving up");
        if (lines_ < lines || lines_ > FreeImage_GetHeight(bitmap))
            fail("lines out of order or past the height");
        lines = lines_;
    }
    void given_up() override
    {
        if (!bitmap || gave_up)
            fail("given up before the start, or twice");
        gave_up = true;
    }

    FIBITMAP* bitmap = nullptr;
    FIBITMAP* header = nullptr;
    unsigned lines = 0;
    bool gave_up = false;
};

bool said_something = false;

void note_message(FREE_IMAGE_FORMAT, const char*)
{
    said_something = true;
}

FIBITMAP* header_of(unsigned char* bytes, std::size_t size)
{
    FIMEMORY* stream = FreeImage_OpenMemory(bytes, static_cast<DWORD>(size));
    said_something = false;
    FIBITMAP* header = FreeImage_LoadFromMemory(FIF_JPEG, stream, JPEG_ACCURATE | FIF_LOAD_NOPIXELS);
    FreeImage_CloseMemory(stream);
    if (header && said_something) {
        FreeImage_Unload(header);
        return nullptr;
    }
    return header;
}

void check_bitmap(FIBITMAP* bitmap, FIBITMAP* header, const watch& seen)
{
    if (FreeImage_GetWidth(bitmap) != FreeImage_GetWidth(header)
        || FreeImage_GetHeight(bitmap) != FreeImage_GetHeight(header) || FreeImage_GetBPP(bitmap) != 32)
        fail("a bitmap of another size than the header's");
    if (seen.bitmap != bitmap || seen.header != header || seen.gave_up || seen.lines != FreeImage_GetHeight(bitmap))
        fail("a bitmap whose lines the watch was not told of");
    const unsigned width = FreeImage_GetWidth(bitmap);
    for (unsigned y = 0; y < FreeImage_GetHeight(bitmap); ++y) {
        const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
        for (unsigned x = 0; x < width; ++x)
            if (line[4 * x + 3] != 0xFF)
                fail("a pixel left unwritten");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(note_message);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    guarded_copy stream(data, size);
    xo::hide_exif_blocks(stream.bytes, size, xo::find_exif_blocks(stream.bytes, size));
    FIBITMAP* header = header_of(stream.bytes, size);
    if (!header)
        return 0;
    if (std::uint64_t(FreeImage_GetWidth(header)) * FreeImage_GetHeight(header) <= most_pixels) {
        watch seen;
        FIBITMAP* bitmap = xo::decode_jpeg_32_bits(stream.bytes, size, header, memory, &seen);
        if (bitmap) {
            check_bitmap(bitmap, header, seen);
            release(bitmap);
        } else if (seen.bitmap && !seen.gave_up) {
            fail("an attempt given up without a word to the watch");
        }
        if (live_bitmaps != 0)
            fail("a bitmap left behind");
    }
    FreeImage_Unload(header);
    return 0;
}
