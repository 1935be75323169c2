#include "xo/image_freeimage.h"

#include "xo/exif_guard.h"
#include "xo/file_io.h"
#include "xo/file_replace.h"
#include "xo/fpng.h"
#include "xo/image_freeimage_library.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace xo {

namespace {

constexpr int jpeg_best_quality = 100;
constexpr int png_quality_for_default = 11; // zlib level 1
constexpr int png_levels_from = 10;         // qualities below: no compression

// ---- fpng -------------------------------------------------------------------

// Only 8-bit colour bitmaps go to the PNG kit; 32-bit integer or float grey
// images have four bytes per pixel as well, but no colour channels.
bool is_colour_32_bits(FIBITMAP* bitmap)
{
    return FreeImage_GetImageType(bitmap) == FIT_BITMAP && FreeImage_GetBPP(bitmap) == 32;
}

// The pixels as the kit takes them: rows packed, top row first, each pixel
// R, G, B, A (the image holds B, G, R, A).
std::unique_ptr<std::uint32_t[]> rgba_rows(const image_freeimage& image)
{
    const std::size_t width = static_cast<std::size_t>(image.width());
    const std::size_t height = static_cast<std::size_t>(image.height());
    // new[] of 32-bit words is 16-byte aligned here and throws std::bad_alloc.
    std::unique_ptr<std::uint32_t[]> rows(new std::uint32_t[width * height]);
    for (std::size_t y = 0; y < height; ++y) {
        const auto* source = reinterpret_cast<const std::uint32_t*>(image.data_row(static_cast<int>(y)));
        std::uint32_t* target = rows.get() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t bgra = source[x];
            target[x] = (bgra & 0xFF00FF00u) | ((bgra >> 16) & 0xFFu) | ((bgra & 0xFFu) << 16);
        }
    }
    return rows;
}

write_outcome write_with_fpng(const image_freeimage& image, const QByteArray& file, int quality)
{
    const unsigned width = static_cast<unsigned>(image.width());
    const unsigned height = static_cast<unsigned>(image.height());
    if (width == 0 || height == 0)
        return write_outcome::failure("the PNG kit writes no empty images");
    const std::unique_ptr<std::uint32_t[]> rows = rgba_rows(image);
    const unsigned flags = image_freeimage::fpng_save_flags(quality);
    errno = 0;
    if (fpng::fpng_encode_image_to_file(file.constData(), rows.get(), width, height, 4, flags))
        return write_outcome::success();
    return write_outcome::failure("the PNG writer failed" + (errno ? ": " + error_text(errno) : std::string()));
}

// ---- FreeImage --------------------------------------------------------------

// Pixel types FreeImage_ConvertTo24Bits can make a 24-bit copy of.
bool converts_to_24_bits(FREE_IMAGE_TYPE type)
{
    return type == FIT_BITMAP || type == FIT_RGB16 || type == FIT_RGBA16;
}

bool format_takes(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap)
{
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    return FreeImage_FIFSupportsExportType(format, type) &&
           (type != FIT_BITMAP || FreeImage_FIFSupportsExportBPP(format, static_cast<int>(FreeImage_GetBPP(bitmap))));
}

// FreeImage marks CMYK bitmaps in their ICC block. FreeImage_GetColorType
// says the same, but for 32-bit colour it first reads every pixel's alpha.
bool is_cmyk(FIBITMAP* bitmap)
{
    const FIICCPROFILE* block = FreeImage_GetICCProfile(bitmap);
    return block && (block->flags & FIICC_COLOR_IS_CMYK) != 0;
}

// A 24-bit copy is written when the format does not take the depth, and for
// JPEG also in place of 32-bit colour, which its writer refuses (32-bit CMYK
// it writes as it is). Pixel types without a 24-bit form (16-bit grey,
// integer, float) are written as they are when the format takes them.
bool needs_24_bit_copy(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap)
{
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    if (!converts_to_24_bits(type) && FreeImage_FIFSupportsExportType(format, type))
        return false;
    const int depth = static_cast<int>(FreeImage_GetBPP(bitmap));
    if (!FreeImage_FIFSupportsExportBPP(format, depth))
        return true;
    return format == FIF_JPEG && depth == 32 && !is_cmyk(bitmap);
}

// The profile a copy of `bitmap` loses in FreeImage's conversions, given
// back so that the file still carries it.
void give_profile_of(FIBITMAP* bitmap, FIBITMAP* copy)
{
    FIICCPROFILE* block = FreeImage_GetICCProfile(bitmap);
    if (copy && block && block->data && block->size > 0)
        FreeImage_CreateICCProfile(copy, block->data, block->size);
}

// Alpha is dropped, not composited.
image_freeimage copy_24_bits(FIBITMAP* bitmap)
{
    image_freeimage copy;
    copy.bitmap = FreeImage_ConvertTo24Bits(bitmap);
    give_profile_of(bitmap, copy.bitmap);
    return copy;
}

struct c_memory_freer {
    void operator()(unsigned char* bytes) const { std::free(bytes); }
};

// The bitmap a FreeImage writer gets: the image's own, or a copy in a depth
// the format takes.
struct bitmap_for_writing {
    FIBITMAP* bitmap = nullptr;    // null: nothing can be written, `why` says why
    bool own = false;              // the image's own bitmap, turned back after the write
    bool bottom_row_first = false; // a copy made in the writers' row order
    std::string why;
    std::unique_ptr<unsigned char, c_memory_freer> pixels; // of a copy made by bands
    image_freeimage copy;                                  // after `pixels`: goes before them
};

// Rows copied between two looks at a stop.
constexpr unsigned rows_between_stop_checks = 64;

// The 24-bit copy of 32-bit colour that JPEG takes, made as
// FreeImage_ConvertTo24Bits makes it (the same pixels, metadata and
// resolution), but a band of rows at a time into memory nobody clears first,
// its rows already in the writers' order: a program that stops does not wait
// for the copy of a huge image, nor for its turn. False with the reason in
// `target.why` when there is no memory or the program stops.
bool copy_24_bits_by_bands(FIBITMAP* bitmap, bitmap_for_writing& target)
{
    const unsigned width = FreeImage_GetWidth(bitmap);
    const unsigned height = FreeImage_GetHeight(bitmap);
    const std::size_t pitch = (std::size_t{width} * 3 + 3) / 4 * 4; // FreeImage's rows end on 4 bytes
    target.why = "no 24-bit copy of it can be made";
    target.pixels.reset(static_cast<unsigned char*>(std::malloc(pitch * height)));
    if (!target.pixels)
        return false;
    target.copy.bitmap = FreeImage_ConvertFromRawBitsEx(FALSE, target.pixels.get(), FIT_BITMAP, static_cast<int>(width),
                                                        static_cast<int>(height), static_cast<int>(pitch), 24,
                                                        FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, FALSE);
    if (!target.copy.bitmap)
        return false;
    FreeImage_CloneMetadata(target.copy.bitmap, bitmap);
    give_profile_of(bitmap, target.copy.bitmap);
    for (unsigned y = 0; y < height; ++y) {
        if (y % rows_between_stop_checks == 0 && writes_abandoned()) {
            target.why = abandoned_write_reason;
            return false;
        }
        FreeImage_ConvertLine32To24(FreeImage_GetScanLine(target.copy.bitmap, static_cast<int>(height - 1 - y)),
                                    FreeImage_GetScanLine(bitmap, static_cast<int>(y)), static_cast<int>(width));
    }
    target.bitmap = target.copy.bitmap;
    target.bottom_row_first = true;
    return true;
}

// The image keeps its top row as scan line 0, FreeImage's writers expect the
// bottom row first: turned for the write unless made that way and, when
// asked, back afterwards, also when the write fails.
class turned_for_writing {
public:
    explicit turned_for_writing(const bitmap_for_writing& written)
        : bitmap(written.bottom_row_first ? nullptr : written.bitmap), turn_back(written.own)
    {
        if (bitmap)
            FreeImage_FlipVertical(bitmap);
    }
    ~turned_for_writing()
    {
        if (bitmap && turn_back)
            FreeImage_FlipVertical(bitmap);
    }
    turned_for_writing(const turned_for_writing&) = delete;
    turned_for_writing& operator=(const turned_for_writing&) = delete;

private:
    FIBITMAP* bitmap;
    bool turn_back;
};

// FreeImage's JPEG writer cuts a raw EXIF block too large for one segment
// into segments of which only the first starts with "Exif\0\0": while it
// writes, the bitmap holds the block with that signature before each cut, so
// that readers join the segments into the block again. It cuts at fixed
// places: where one would begin a segment with a TIFF header, which readers
// take for a block of its own, the segments are swapped on their way into
// the file (`swap`).
class exif_segments_for_writing {
public:
    exif_segments_for_writing(FIBITMAP* bitmap_, FREE_IMAGE_FORMAT format) : bitmap(bitmap_)
    {
        if (format != FIF_JPEG)
            return;
        block = exif_raw_of(bitmap);
        if (block.size() <= freeimage_exif_segment) {
            block.clear();
            return;
        }
        set_exif_raw(bitmap, exif_segments_for_freeimage(block));
        swap.emplace(block);
        if (!swap->needed())
            swap.reset();
    }
    ~exif_segments_for_writing()
    {
        if (!block.empty())
            set_exif_raw(bitmap, block);
    }
    exif_segments_for_writing(const exif_segments_for_writing&) = delete;
    exif_segments_for_writing& operator=(const exif_segments_for_writing&) = delete;

    std::optional<exif_segment_swap> swap;

private:
    FIBITMAP* bitmap;
    std::string block; // the block as the bitmap held it, when it was cut
};

// FreeImage's writers through a stream of ours: FreeImage never sees a path,
// so it never formats one into its fixed-size message buffer. A write that
// fails (a full disk) is noted and the rest of the output dropped, but the
// writer is told it succeeded: FreeImage's JPEG writer leaks its buffers when
// a write fails under it. Only a program that stops has the writer told: the
// encode of a huge image then ends at its next block instead of running to
// its end, and what it leaks goes with the program.
struct output_stream {
    std::FILE* file;
    freeimage_messages& messages;
    int error = 0;
    bool abandoned = false;
    exif_segment_swap* swap = nullptr; // what the writer writes passes it first

    void put(const void* bytes, std::size_t size)
    {
        if (!error && size > 0 && std::fwrite(bytes, 1, size, file) != size)
            error = errno ? errno : EIO;
    }
    void put(const std::string& bytes) { put(bytes.data(), bytes.size()); }
};

unsigned DLL_CALLCONV stream_read(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<output_stream*>(handle)->file));
}
unsigned DLL_CALLCONV stream_write(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    auto* stream = static_cast<output_stream*>(handle);
    if (stream->abandoned || writes_abandoned()) {
        // The writer's complaint about a failed write would say nothing true.
        stream->abandoned = true;
        stream->messages.silence();
        return 0;
    }
    const std::size_t bytes = std::size_t{size} * count;
    if (stream->swap)
        stream->put(stream->swap->pass(static_cast<const char*>(buffer), bytes));
    else
        stream->put(buffer, bytes);
    return count;
}
int DLL_CALLCONV stream_seek(fi_handle handle, long offset, int origin)
{
    return std::fseek(static_cast<output_stream*>(handle)->file, offset, origin);
}
long DLL_CALLCONV stream_tell(fi_handle handle)
{
    return std::ftell(static_cast<output_stream*>(handle)->file);
}

// What FreeImage can write of the image: the format the name's extension
// names and the bitmap (or a 24-bit copy of it) in a depth that format takes.
// False, with the reason in `target.why`, when there is none.
bool bitmap_to_write(const image_freeimage& image, FREE_IMAGE_FORMAT format, bitmap_for_writing& target)
{
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(format)) {
        target.why = "FreeImage cannot write files of this name's type";
        return false;
    }
    target.bitmap = image.bitmap;
    target.own = true;
    if (needs_24_bit_copy(format, image.bitmap)) {
        target.own = false;
        if (is_colour_32_bits(image.bitmap)) {
            if (!copy_24_bits_by_bands(image.bitmap, target))
                return false;
        } else {
            target.copy = copy_24_bits(image.bitmap);
            target.bitmap = target.copy.bitmap;
            if (!target.bitmap) {
                target.why = "no 24-bit copy of it can be made";
                return false;
            }
        }
    }
    if (!format_takes(format, target.bitmap)) {
        target.why = "the " + std::string(FreeImage_GetFormatFromFIF(format)) + " writer does not take "
                     + std::to_string(FreeImage_GetBPP(target.bitmap)) + "-bit images of this type";
        return false;
    }
    return true;
}

// Writes the bitmap into the file (replacing its contents); a write error at
// any point, the last buffered bytes included, is a failure.
write_outcome write_with_freeimage(const bitmap_for_writing& written, FREE_IMAGE_FORMAT format, const QByteArray& file,
                                   int quality)
{
    // Close-on-exec ("e"): a decoder child or ExifTool started while the
    // file is written must not keep a descriptor to it.
    freeimage_messages messages;
    output_stream stream{std::fopen(file.constData(), "wbe"), messages};
    if (!stream.file)
        return write_outcome::failure("it cannot be opened for writing: " + error_text(errno));
    FreeImageIO io{stream_read, stream_write, stream_seek, stream_tell};
    const int flags = image_freeimage::freeimage_save_flags(format, quality);
    errno = 0;
    bool saved = false;
    {
        const turned_for_writing turned(written);
        exif_segments_for_writing segments(written.bitmap, format);
        stream.swap = segments.swap ? &*segments.swap : nullptr;
        saved = FreeImage_SaveToHandle(format, written.bitmap, &io, &stream, flags) != FALSE;
        if (stream.swap && !stream.abandoned)
            stream.put(stream.swap->rest());
        stream.swap = nullptr;
    }
    if (!stream.error && std::fflush(stream.file) != 0)
        stream.error = errno ? errno : EIO;
    if (std::fclose(stream.file) != 0 && !stream.error)
        stream.error = errno ? errno : EIO;
    if (stream.abandoned)
        return write_outcome::failure(abandoned_write_reason);
    if (saved && !stream.error)
        return write_outcome::success();
    const std::string& message = messages.last();
    std::string reason = "the " + std::string(FreeImage_GetFormatFromFIF(format)) + " writer failed";
    if (stream.error)
        reason += ": " + error_text(stream.error);
    else if (!message.empty())
        reason += ": " + message;
    return write_outcome::failure(reason);
}

} // namespace

write_outcome image_freeimage::write_into(const QByteArray& file, const QString& name, int quality,
                                          xo::save_libraries library) const
{
    if (!bitmap)
        return write_outcome::failure("the image has no pixels");
    if (library == save_libraries::fpng && is_colour_32_bits(bitmap))
        return write_with_fpng(*this, file, quality);
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(encode_file_name(name).constData());
    bitmap_for_writing written;
    if (!bitmap_to_write(*this, format, written))
        return write_outcome::failure(written.why);
    return write_with_freeimage(written, format, file, quality);
}

int image_freeimage::freeimage_save_flags(int format, int quality)
{
    switch (format) {
    case FIF_JPEG:
        return JPEG_SUBSAMPLING_422 | (quality == -1 ? jpeg_best_quality : std::clamp(quality, 0, jpeg_best_quality));
    case FIF_TIFF:
        return TIFF_LZW;
    case FIF_PNG: {
        const int level = quality == -1 ? png_quality_for_default : std::clamp(quality, 0, 99);
        return level < png_levels_from ? PNG_Z_NO_COMPRESSION : level / 10;
    }
    default:
        return 0;
    }
}

unsigned image_freeimage::fpng_save_flags(int quality)
{
    return quality >= 50 ? 0u : static_cast<unsigned>(fpng::FPNG_ENCODE_SLOWER);
}

// FreeImage opens (and so empties) its target before it looks at the format
// or the depth: the file is written beside the target and renamed over it
// only when the write succeeds.
bool image_freeimage::save(const QString& path, int quality, xo::save_libraries library) const
{
    return save_with_outcome(path, quality, library).written;
}

write_outcome image_freeimage::save_with_outcome(const QString& path, int quality, xo::save_libraries library) const
{
    if (!bitmap)
        return write_outcome::failure("the image has no pixels");
    const bool by_fpng = library == save_libraries::fpng && is_colour_32_bits(bitmap);
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(encode_file_name(path).constData());
    bool file_made = false;
    write_outcome saved = write_file_replacing(path, [&](const QByteArray& file) {
        file_made = true;
        return write_into(file, path, quality, library);
    });
    // What FreeImage says when it cannot open its target, formatted here: its
    // own message buffer is too small for a long path.
    if (!file_made && !by_fpng)
        FreeImageErrorHandler(format, ("FreeImage_Save: failed to open file " + encode_file_name(path)).constData());
    return saved;
}

bool image_freeimage::save(const QString& path, std::string, int quality, xo::save_libraries library, int, int) const
{
    return save(path, quality, library);
}

} // namespace xo
