// Loading xo::image_freeimage from a file or from bytes in memory: format
// detection, decoding (camera RAW through our own LibRaw procedure), top row
// first, the colour profile, and the working pixel layouts.

#include "xo/image_freeimage.h"
#include "xo/image_threaded_process.h"
#include "xo/image_unified.h"

#include "xo/console_text.h"
#include "xo/exif_guard.h"
#include "xo/exif_guard_input.h"
#include "xo/file_io.h"
#include "xo/image_decoding_claim.h"
#include "xo/image_freeimage_buffers.h"
#include "xo/image_freeimage_child_decode.h"
#include "xo/image_freeimage_library.h"
#include "xo/image_load_request.h"
#include "xo/image_orientation_codes.h"
#include "xo/jpeg_decoding.h"
#include "xo/png_text_chunks.h"
#include "xo/raw_decoding.h"
#include "xo/string_helpers.h"
#include "xo/tiff_guard.h"

#include <QByteArray>
#include <QFile>
#include <QRect>

#include <smmintrin.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xo {

namespace {

struct memory_stream_closer {
    void operator()(FIMEMORY* stream) const { FreeImage_CloseMemory(stream); }
};
using memory_stream = std::unique_ptr<FIMEMORY, memory_stream_closer>;

struct bitmap_unloader {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using bitmap_holder = std::unique_ptr<FIBITMAP, bitmap_unloader>;

struct profile_closer {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using profile_holder = std::unique_ptr<void, profile_closer>;

struct transform_deleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using transform_holder = std::unique_ptr<void, transform_deleter>;

// FreeImage only reads from a stream opened over existing bytes.
memory_stream open_memory(const QByteArray& bytes)
{
    auto* data = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData()));
    return memory_stream(FreeImage_OpenMemory(data, static_cast<DWORD>(bytes.size())));
}

const unsigned char* bytes_of(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

// The content decides; the file name's extension only when the content is
// not recognised (formats without a signature, such as Dr. Halo CUT).
FREE_IMAGE_FORMAT detect_format(FIMEMORY* stream, const std::string* file_name)
{
    const FREE_IMAGE_FORMAT by_content = FreeImage_GetFileTypeFromMemory(stream, 0);
    if (by_content != FIF_UNKNOWN || !file_name)
        return by_content;
    return FreeImage_GetFIFFromFilename(file_name->c_str());
}

int load_flags(FREE_IMAGE_FORMAT format)
{
    switch (format) {
    case FIF_JPEG: return JPEG_ACCURATE;
    case FIF_RAW: return xo::raw_load_flags;
    default: return 0;
    }
}

// FreeImage's own RAW plugin cannot be replaced, so RAW streams go to ours.
FIBITMAP* decode(FREE_IMAGE_FORMAT format, FIMEMORY* stream, int extra_flags = 0)
{
    if (format == FIF_UNKNOWN)
        return nullptr;
    if (format == FIF_RAW)
        return xo::raw_load_from_memory(stream, load_flags(format) | extra_flags);
    return FreeImage_LoadFromMemory(format, stream, load_flags(format) | extra_flags);
}

// The file loading read, kept open: a decoder child maps it instead of a
// copy of its bytes.
class kept_file {
public:
    kept_file() = default;
    ~kept_file()
    {
        if (fd >= 0)
            ::close(fd);
    }
    kept_file(const kept_file&) = delete;
    kept_file& operator=(const kept_file&) = delete;

    void keep(int open)
    {
        if (fd >= 0)
            ::close(fd);
        fd = ::fcntl(open, F_DUPFD_CLOEXEC, 0);
    }
    // The descriptor when `bytes` are all of the file as it is now (none of
    // a PNG's text chunks left out), else -1.
    int holding(const QByteArray& bytes) const
    {
        struct stat info {};
        return fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size == bytes.size() ? fd : -1;
    }

private:
    int fd = -1;
};

// Reading a source for loading: a PNG file's text chunks but its XMP packet
// are left out as they come (see xo/png_text_chunks.h), and a program that
// is stopping reads no further.
class reading_for_loading final : public file_read_steps {
public:
    explicit reading_for_loading(kept_file& file_) : file(file_) {}
    bool stop_reading() override { return in_process_decode::claimed(); }
    void opened(int fd) override { file.keep(fd); }
    std::size_t take(char* data, std::size_t size) override
    {
        return png_text.take(reinterpret_cast<unsigned char*>(data), size);
    }
    std::uint64_t pass_over() override
    {
        const std::uint64_t count = png_text.bytes_to_drop();
        png_text.passed_over(count);
        return count;
    }

private:
    kept_file& file;
    png_text_dropping png_text;
};

// A Qt resource (":/...") lives in memory; everything else must be a regular
// file of the file system, which stays open in `file`.
bool read_file(const QString& path, const QByteArray& native_path, QByteArray& bytes, std::string& why, kept_file& file)
{
    if (!path.startsWith(QLatin1Char(':'))) {
        // Reading changes nothing but memory either, and a file of gigabytes
        // takes seconds to read: a program that is stopping need not wait
        // for it.
        const in_process_decode reading_here;
        reading_for_loading steps(file);
        return read_regular_file(native_path, bytes, why, &steps);
    }
    QFile resource(path);
    if (!resource.open(QIODevice::ReadOnly)) {
        why = "it cannot be opened";
        return false;
    }
    bytes = resource.readAll();
    return true;
}

// FreeImage keeps the last "Exif" APP1 segment of a JPEG file: of a block
// spread over several, a part without the TIFF header, which its writer
// would write out as a malformed block; and it keeps nothing of a block
// hidden from it, and no preview of one it was given without. The bitmap
// gets the block as the file holds it, whole, or none.
void keep_exif_block(FIBITMAP* bitmap, const std::string& block)
{
    if (exif_raw_of(bitmap) != block)
        set_exif_raw(bitmap, block);
}

// ---- memory a decode takes --------------------------------------------------------

std::uint64_t physical_memory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                                      : 0;
}


// What decoding an image takes: the decoder's bitmap of `bits` per pixel,
// the working copy loading makes of it (4 bytes per pixel, 8 for 16-bit and
// float colour) and what the decoder needs beside them.
struct decoding_claim {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bytes = 0;
};

decoding_claim claim_of(std::uint64_t width, std::uint64_t height, unsigned bits, bool wide,
                        std::uint64_t decoder_bytes)
{
    const std::uint64_t pitch = (width * bits + 31) / 32 * 4;
    return {width, height, pitch * height + width * height * (wide ? 8 : 4) + decoder_bytes};
}

// As the header FreeImage read describes the image.
decoding_claim claim_of_header(FIBITMAP* header)
{
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(header);
    const bool wide = type == FIT_RGB16 || type == FIT_RGBA16 || type == FIT_RGBF || type == FIT_RGBAF;
    return claim_of(FreeImage_GetWidth(header), FreeImage_GetHeight(header), FreeImage_GetBPP(header), wide, 0);
}

// As a JPEG frame header describes it: FreeImage decodes one component into
// 8 bits per pixel and any other number into 24, and libjpeg takes the
// stream's coefficient buffers beside the bitmaps.
decoding_claim claim_of_jpeg(const jpeg_frame& frame)
{
    return claim_of(frame.width, frame.height, frame.components == 1 ? 8 : 24, false, frame.coefficient_bytes);
}

std::string megabytes(std::uint64_t bytes)
{
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

// Why a decoding with this claim would not fit into the memory loading may
// take; empty when it fits.
std::string claim_refusal(const decoding_claim& claim)
{
    const std::uint64_t limit = image_freeimage::usable_memory();
    if (claim.bytes <= limit)
        return {};
    return "loading its " + std::to_string(claim.width) + " x " + std::to_string(claim.height) + " pixels would take "
           + megabytes(claim.bytes) + ", more than the " + megabytes(limit)
           + (image_freeimage::memory_limit ? " allowed" : " allowed (half of the memory)");
}

// The same for an image with this header (null: unknown).
std::string header_refusal(FIBITMAP* header)
{
    return header ? claim_refusal(claim_of_header(header)) : std::string();
}

// A JPEG is judged from its frame header as libjpeg reads it, before
// anything decodes it: FreeImage's header load already runs libjpeg's
// decompressor start, which reads a progressive stream whole into its
// coefficient buffers. A stream libjpeg cannot read a header of fails every
// decode at that header, and is left to the decode to report.
std::string jpeg_refusal(const QByteArray& bytes)
{
    jpeg_frame frame;
    if (!read_jpeg_frame(bytes_of(bytes), static_cast<std::size_t>(bytes.size()), frame))
        return {};
    return claim_refusal(claim_of_jpeg(frame));
}

// A few hundred bytes can claim 65500 x 65500 pixels: the header is read
// first, and a file whose decoding would not fit is refused before any pixel
// memory is taken. True when the file may be decoded; the stream is back at
// its start. `header` keeps what was read when FreeImage said nothing while
// reading it. False, with the reason in `refusal`, when it may not.
bool fits_in_memory(FREE_IMAGE_FORMAT format, FIMEMORY* stream, const QByteArray& bytes, bitmap_holder& header,
                    std::string& refusal)
{
    if (format == FIF_JPEG) {
        refusal = jpeg_refusal(bytes);
        if (!refusal.empty())
            return false;
    }
    if (format != FIF_RAW && !FreeImage_FIFSupportsNoPixels(format))
        return true;
    bool said_something = false;
    {
        // A file whose header cannot be read fails the decode too, which
        // reports it.
        const freeimage_messages messages(freeimage_messages::printing::silent);
        header.reset(decode(format, stream, FIF_LOAD_NOPIXELS));
        said_something = !messages.last().empty();
    }
    FreeImage_SeekMemory(stream, 0, SEEK_SET);
    refusal = header_refusal(header.get());
    if (!refusal.empty())
        return false;
    if (said_something)
        header.reset();
    return true;
}

// ---- PNG colour profiles ---------------------------------------------------------

std::uint32_t big_endian_32(const unsigned char* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           bytes[3];
}

// A zlib stream inflated, up to a size no ICC profile reaches; empty when it
// is damaged or larger.
std::vector<unsigned char> inflate_profile(const unsigned char* data, std::size_t size)
{
    constexpr std::size_t largest = 64u << 20;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {};
    std::vector<unsigned char> out(std::min<std::size_t>(size * 4 + 1024, largest));
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(size);
    int result = Z_OK;
    while (result == Z_OK) {
        if (stream.total_out == out.size()) {
            if (out.size() == largest)
                break;
            out.resize(std::min(out.size() * 2, largest));
        }
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        result = inflate(&stream, Z_NO_FLUSH);
    }
    out.resize(result == Z_STREAM_END ? stream.total_out : 0);
    inflateEnd(&stream);
    return out;
}

// The data of the first chunk of `type` in a PNG file (null when there is
// none), looked for before the image data or, `through_pixels`, up to the
// end chunk.
struct png_chunk_data {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
};

png_chunk_data find_png_chunk(const QByteArray& file, const char* type, bool through_pixels)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.constData());
    const std::size_t size = static_cast<std::size_t>(file.size());
    if (size < 8 || std::memcmp(bytes, signature, 8) != 0)
        return {};
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::size_t length = big_endian_32(bytes + at);
        const unsigned char* found = bytes + at + 4;
        if (length > size - at - 12 || (!through_pixels && std::memcmp(found, "IDAT", 4) == 0)
            || std::memcmp(found, "IEND", 4) == 0)
            return {};
        if (std::memcmp(found, type, 4) == 0)
            return {bytes + at + 8, length};
        at += 12 + length;
    }
    return {};
}

// Debian's FreeImage never hands over the ICC profile of a PNG file (its
// iCCP chunk), so loading takes it from the file itself: the chunk holds a
// name of up to 79 bytes, a NUL, the compression method 0 and the zlib
// stream of the profile, and comes before the image data.
std::vector<unsigned char> png_icc_profile(const QByteArray& file)
{
    const png_chunk_data chunk = find_png_chunk(file, "iCCP", false);
    if (!chunk.data)
        return {};
    const unsigned char* data = chunk.data;
    const auto* name_end =
        static_cast<const unsigned char*>(std::memchr(data, 0, std::min<std::size_t>(chunk.length, 80)));
    if (!name_end || name_end + 2 > data + chunk.length || name_end[1] != 0)
        return {};
    return inflate_profile(name_end + 2, static_cast<std::size_t>(data + chunk.length - (name_end + 2)));
}

// FreeImage reads no eXIf chunk (a PNG's EXIF block, without "Exif\0\0"):
// its orientation is read here. Writers put it before the image data, some
// after it.
int png_exif_orientation(const QByteArray& file)
{
    const png_chunk_data chunk = find_png_chunk(file, "eXIf", true);
    return chunk.data ? exif_orientation_of_tiff(chunk.data, chunk.length) : 0;
}

void attach_png_profile(FIBITMAP* bitmap, const QByteArray& file)
{
    const FIICCPROFILE* block = FreeImage_GetICCProfile(bitmap);
    if (block && block->data && block->size > 0)
        return;
    std::vector<unsigned char> profile = png_icc_profile(file);
    if (!profile.empty())
        FreeImage_CreateICCProfile(bitmap, profile.data(), static_cast<long>(profile.size()));
}

// Bits per pixel rounded down to whole bytes, and whether loading handles
// that many bytes per pixel.
unsigned whole_byte_bits(FIBITMAP* bitmap)
{
    return FreeImage_GetBPP(bitmap) / 8 * 8;
}

bool has_supported_depth(FIBITMAP* bitmap)
{
    switch (whole_byte_bits(bitmap) / 8) {
    case 1: case 2: case 3: case 4: case 6: case 8: case 12: case 16: return true;
    default: return false;
    }
}

// Floats outside 0..1 (high dynamic range, or negative) are clamped: scaled
// unclamped, highlights would wrap round to dark values. NaN becomes 0.
unsigned short float_to_16_bits(float value)
{
    const float clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
    return static_cast<unsigned short>(clamped * 65535.0f);
}

FIBITMAP* float_to_rgba16(FIBITMAP* source)
{
    const bool has_alpha = FreeImage_GetImageType(source) == FIT_RGBAF;
    const unsigned width = FreeImage_GetWidth(source);
    const unsigned height = FreeImage_GetHeight(source);
    FIBITMAP* target = FreeImage_AllocateT(FIT_RGBA16, static_cast<int>(width), static_cast<int>(height), 64, 0, 0, 0);
    if (!target) {
        console_text(std::cerr) << "Can't convert float pixels: no memory for a " << width << " x " << height
                                << " image\n";
        return nullptr;
    }
    const unsigned channels = has_alpha ? 4 : 3;
    for (unsigned y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const float*>(FreeImage_GetScanLine(source, static_cast<int>(y)));
        auto* out = reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(target, static_cast<int>(y)));
        for (unsigned x = 0; x < width; ++x, in += channels) {
            out[x].red = float_to_16_bits(in[0]);
            out[x].green = float_to_16_bits(in[1]);
            out[x].blue = float_to_16_bits(in[2]);
            out[x].alpha = has_alpha ? float_to_16_bits(in[3]) : 65535;
        }
    }
    return target;
}

// Blue, green, red to blue, green, red, opaque alpha, four pixels a step.
void bgr_to_bgra(const unsigned char* source, unsigned char* target, int width)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    // A step reads 16 bytes for 12: stop while 16 bytes of the row remain.
    for (; x + 6 <= width; x += 4) {
        const __m128i bgr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * x),
                         _mm_or_si128(_mm_shuffle_epi8(bgr, spread), opaque));
    }
    for (; x < width; ++x) {
        target[4 * x] = source[3 * x];
        target[4 * x + 1] = source[3 * x + 1];
        target[4 * x + 2] = source[3 * x + 2];
        target[4 * x + 3] = 0xFF;
    }
}

bool is_24_bit_colour(FIBITMAP* bitmap)
{
    return FreeImage_GetImageType(bitmap) == FIT_BITMAP && FreeImage_GetBPP(bitmap) == 24;
}

// What FreeImage_FlipVertical followed by FreeImage_ConvertTo32Bits makes of
// a decoded 24-bit bitmap (the bottom row first), in one pass over the
// pixels on all workers: every photo of a batch comes this way.
FIBITMAP* upright_32_bits_from_24(FIBITMAP* decoded)
{
    const int width = static_cast<int>(FreeImage_GetWidth(decoded));
    const int height = static_cast<int>(FreeImage_GetHeight(decoded));
    image_unified<image_freeimage> target(std::in_place);
    target.impl.bitmap = FreeImage_Allocate(width, height, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!target.impl.bitmap)
        return nullptr;
    FreeImage_CloneMetadata(target.impl.bitmap, decoded);
    image_threaded_process<image_freeimage, 0>(
        target, QRect(0, 0, width, height),
        [decoded, width, height](image_unified<image_freeimage>& image, QRect strip) {
            for (int y = strip.top(); y <= strip.bottom(); ++y)
                bgr_to_bgra(FreeImage_GetScanLine(decoded, height - 1 - y), image.data_row(y), width);
        },
        false);
    return std::exchange(target.impl.bitmap, nullptr);
}

// Single-channel and complex samples: FreeImage's linear scaling of the
// image's value range to 8 bits, then blue, green, red, alpha.
FIBITMAP* standard_to_32_bits(FIBITMAP* source)
{
    const bitmap_holder standard(FreeImage_ConvertToStandardType(source, TRUE));
    return standard ? FreeImage_ConvertTo32Bits(standard.get()) : nullptr;
}

// The working layout for a decoded bitmap: 8-bit blue, green, red, alpha, or
// 16-bit red, green, blue, alpha. Null when the bitmap already has it or
// FreeImage cannot convert it (FreeImage has then said why).
FIBITMAP* to_working_layout(FIBITMAP* decoded)
{
    switch (FreeImage_GetImageType(decoded)) {
    case FIT_BITMAP:
        return FreeImage_GetBPP(decoded) == 32 ? nullptr : FreeImage_ConvertTo32Bits(decoded);
    case FIT_UINT16:
    case FIT_INT16:
    case FIT_UINT32:
    case FIT_INT32:
    case FIT_FLOAT:
    case FIT_DOUBLE:
    case FIT_COMPLEX:
        return standard_to_32_bits(decoded);
    case FIT_RGB16:
        return FreeImage_ConvertToRGBA16(decoded);
    case FIT_RGBF:
    case FIT_RGBAF:
        return float_to_rgba16(decoded);
    default:
        return nullptr; // FIT_RGBA16 is a working layout already
    }
}

// ---- profiles that are not RGB ------------------------------------------------

std::string colour_space_name(cmsColorSpaceSignature space)
{
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((static_cast<unsigned>(space) >> shift) & 0xFFu);
        if (c != ' ' && c != '\0')
            name += c;
    }
    return name;
}

// Grey pixels, as loading makes them from grey files, have equal colour
// channels. Samples are 8 bits (blue, green, red, alpha) or 16 bits (red,
// green, blue, alpha); either way the first three are the colour.
template <typename Sample>
bool all_grey(const image_freeimage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* pixel = reinterpret_cast<const Sample*>(image.data_row(y));
        for (int x = 0; x < image.width(); ++x, pixel += 4)
            if (pixel[0] != pixel[1] || pixel[1] != pixel[2])
                return false;
    }
    return true;
}

// Converts grey pixels through the grey profile to sRGB, row by row; alpha
// stays. The colour order of the row does not matter as the grey value sits
// in all three channels; the result is written in the image's own order.
template <typename Sample>
bool convert_grey_to_srgb(image_freeimage& image, void* grey, void* srgb)
{
    constexpr bool wide = sizeof(Sample) == 2;
    const transform_holder transform(cmsCreateTransform(grey, wide ? TYPE_GRAY_16 : TYPE_GRAY_8, srgb,
                                                        wide ? TYPE_RGB_16 : TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
    if (!transform)
        return false;
    const int width = image.width();
    std::vector<Sample> grey_row(static_cast<std::size_t>(width));
    std::vector<Sample> rgb_row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < image.height(); ++y) {
        auto* pixel = reinterpret_cast<Sample*>(image.data_row(y));
        for (int x = 0; x < width; ++x)
            grey_row[static_cast<std::size_t>(x)] = pixel[4 * x];
        cmsDoTransform(transform.get(), grey_row.data(), rgb_row.data(), static_cast<cmsUInt32Number>(width));
        for (int x = 0; x < width; ++x, pixel += 4) {
            const Sample* rgb = &rgb_row[3 * static_cast<std::size_t>(x)];
            if (wide) {
                pixel[0] = rgb[0];
                pixel[1] = rgb[1];
                pixel[2] = rgb[2];
            } else {
                pixel[0] = rgb[2];
                pixel[1] = rgb[1];
                pixel[2] = rgb[0];
            }
        }
    }
    return true;
}

bool convert_grey_image(image_freeimage& image, void* srgb)
{
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image.bitmap);
    if (type == FIT_BITMAP && image.bytes_per_pixel() == 4)
        return all_grey<unsigned char>(image) && convert_grey_to_srgb<unsigned char>(image, image.icc_profile, srgb);
    if (type == FIT_RGBA16)
        return all_grey<unsigned short>(image) && convert_grey_to_srgb<unsigned short>(image, image.icc_profile, srgb);
    return false;
}

// The pixels are RGB from here on, so a profile of another colour model
// (a grey profile from a grey JPEG or PNG, a CMYK or Lab profile) must not
// stay with them: grey pixels are converted through their grey profile,
// anything else is taken as sRGB. Either way the image then carries sRGB.
void settle_non_rgb_profile(image_freeimage& image, const std::string& source)
{
    if (!image.icc_profile)
        return;
    const cmsColorSpaceSignature space = cmsGetColorSpace(image.icc_profile);
    if (space == cmsSigRgbData)
        return;
    const profile_holder srgb(cmsCreate_sRGBProfile());
    if (space == cmsSigGrayData && convert_grey_image(image, srgb.get())) {
        console_text(std::cout) << source << " has a grey ICC profile. Converting to sRGB.\n";
    } else {
        console_text(std::cerr) << source << " has an ICC profile for " << colour_space_name(space)
                                << " data, which does not fit its RGB pixels. Assuming sRGB.\n";
    }
    image.set_icc_profile(srgb.get());
}

} // namespace

void load_request::end_watch() const
{
    if (watch)
        watch->given_up();
}

bool fourth_byte_commonly_unused(int format)
{
    switch (format) {
    case FIF_BMP:
    case FIF_TARGA:
    case FIF_RAS:
    case FIF_PICT:
    case FIF_ICO:
        return true;
    default:
        return false;
    }
}

std::uint64_t image_freeimage::usable_memory()
{
    return memory_limit ? memory_limit : physical_memory() / 2;
}

// ---- loading's steps ------------------------------------------------------------------

// Loading one file into an image, step by step, on the image's members (the
// image befriends it). Nothing outside this file sees the steps.
struct freeimage_loading {
    using tags_when_needed = image_freeimage::tags_when_needed;
    image_freeimage& image;
    // The file the bytes are, open, or -1 (see kept_file). Loading changes
    // no byte of the formats a child decodes (input_for_freeimage hides
    // only JPEG and WebP EXIF blocks), so the child may read the file.
    int source_file = -1;

    // The common path once the bytes are in memory. `file_name` (null for
    // loadFromData) is the detection's fallback; `source` names the image in
    // messages.
    enum class memory_load { loaded, failed, unknown_format };
    void load_file(QString path, const tags_when_needed& tags, const load_request& request);
    memory_load load_from_memory(QByteArray bytes, const std::string* file_name, const std::string& source,
                                 const tags_when_needed& tags, const load_request& request);

    // What the decode tells the later steps.
    struct decoding {
        bool upright = false;               // decoded top row first into the working layout
        bool upright_by_conversion = false; // a 24-bit bitmap, turned top row first by its conversion
        // Those of the profile expected while it decoded.
        std::shared_ptr<image_freeimage::transforms_in_making> transforms;
    };
    // The decode into the bitmap (`format` a FREE_IMAGE_FORMAT): in a child
    // process for decoders outside the trusted set, else here after the
    // memory check, a photograph straight into its working layout. False,
    // with the reason set, when no bitmap came of it.
    bool decode_bitmap(int format, FIMEMORY* stream, const QByteArray& bytes, const load_request& request,
                       decoding& decoded);
    bool decode_in_child_process(int format, const QByteArray& bytes);
    bool decode_in_process(int format, FIMEMORY* stream, const QByteArray& bytes, const load_request& request,
                           decoding& decoded);
    // The decoded bitmap top row first (but for 24-bit ones, which their
    // conversion turns), a PNG's profile attached, its depth judged.
    bool settle_decoded_bitmap(decoding& decoded, int format, const QByteArray& bytes);
    // 8-bit blue, green, red, alpha or 16-bit red, green, blue, alpha.
    void make_working_layout(const decoding& decoded);
    // The chosen profile embedded, the pixels of a grey or non-D50 profile
    // converted, the transforms made.
    void settle_profile(const std::vector<unsigned char>& profile, const decoding& decoded, const std::string& source,
                        const load_request& request);
};

// ---- constructors -------------------------------------------------------------------

image_freeimage::image_freeimage(const QString& path, bool, const xo::exif_tag_map& tags)
{
    init();
    load(path, tags);
}

image_freeimage::image_freeimage(const QString& path, const tags_when_needed& tags)
    : image_freeimage(load_freeimage(path, tags, load_request()))
{
}

image_freeimage load_freeimage(const QString& path, const image_freeimage::tags_when_needed& tags,
                               const load_request& request)
{
    image_freeimage image;
    try {
        freeimage_loading{image}.load_file(path, tags, request);
    } catch (...) {
        // The bitmap goes with the image, after whatever the watch started
        // on it.
        request.end_watch();
        throw;
    }
    return image;
}

image_freeimage::image_freeimage(const std::string& path)
    : image_freeimage(QString::fromUtf8(path.data(), static_cast<int>(path.size())), false, xo::exif_tag_map())
{
}

image_freeimage::image_freeimage(const char* path) : image_freeimage(QString::fromLatin1(path), false, xo::exif_tag_map())
{
}

// ---- loading --------------------------------------------------------------------------

void image_freeimage::load(QString path, const xo::exif_tag_map& tags)
{
    freeimage_loading{*this}.load_file(
        std::move(path), [&tags]() -> const xo::exif_tag_map& { return tags; }, load_request());
}

void freeimage_loading::load_file(QString path, const tags_when_needed& tags, const load_request& request)
{
    image_freeimage::init();
    image.last_load = {};
    if (path.isEmpty()) {
        image.release();
        image.last_load.reason = "no file name was given";
        return;
    }
    // The file system's own bytes, also in messages: a name that is not
    // UTF-8 still names its file.
    const QByteArray native_path = encode_file_name(path);
    const std::string file_name = native_path.toStdString();
    QByteArray bytes;
    std::string why;
    kept_file file;
    if (!read_file(path, native_path, bytes, why, file)) {
        image.release();
        image.last_load.reason = why;
        return;
    }
    if (bytes.isEmpty()) {
        image.release();
        image.last_load.reason = "it is empty";
        return;
    }
    source_file = file.holding(bytes);
    // Messages name the file with its control characters escaped.
    load_from_memory(std::move(bytes), &file_name, escape_control_characters(file_name), tags, request);
}

void image_freeimage::loadFromData(const QByteArray& bytes, const xo::exif_tag_map& tags)
{
    init();
    last_load = {};
    if (bytes.isEmpty()) {
        release();
        last_load.reason = "there are no bytes";
        return;
    }
    // Without a file name, bytes of no known format leave nothing behind.
    const tags_when_needed given = [&tags]() -> const xo::exif_tag_map& { return tags; };
    if (freeimage_loading{*this}.load_from_memory(bytes, nullptr, "Image", given, load_request())
        == freeimage_loading::memory_load::unknown_format)
        release();
}

freeimage_loading::memory_load freeimage_loading::load_from_memory(QByteArray file, const std::string* file_name,
                                                                   const std::string& source,
                                                                   const tags_when_needed& tags,
                                                                   const load_request& request)
{
    // FreeImage reads past a damaged EXIF block and decodes any preview
    // whole: it gets the file without them.
    const freeimage_input input = input_for_freeimage(std::move(file), source);
    const QByteArray& bytes = input.bytes;
    const memory_stream stream = open_memory(bytes);
    if (!stream) {
        image.last_load.reason = "no memory to read it";
        return memory_load::failed;
    }
    const FREE_IMAGE_FORMAT format = detect_format(stream.get(), file_name);
    image.last_load.format = format;

    // The previous pixels go before the new ones are decoded, so that two
    // large images are never held at once; the previous profile stays until
    // a new one is chosen.
    image.replace_bitmap(nullptr);
    if (format == FIF_UNKNOWN) {
        image.last_load.reason = "its format is not known";
        return memory_load::unknown_format;
    }
    if (format == FIF_PNG)
        image.last_load.exif_orientation = png_exif_orientation(bytes);
    decoding decoded;
    if (!decode_bitmap(format, stream.get(), bytes, request, decoded) || !settle_decoded_bitmap(decoded, format, bytes))
        return memory_load::failed;
    // Chosen from the decoded block, which the layout's conversions drop.
    const std::vector<unsigned char> profile = image.choose_profile_at_load(source, tags());
    make_working_layout(decoded);
    if ((format == FIF_JPEG || format == FIF_WEBP) && input.exif_block)
        keep_exif_block(image.bitmap, *input.exif_block);
    settle_profile(profile, decoded, source, request);
    return memory_load::loaded;
}

bool freeimage_loading::decode_bitmap(int format, FIMEMORY* stream, const QByteArray& bytes,
                                      const load_request& request, decoding& decoded)
{
    // Decoders outside the trusted set run in a child process, which has its
    // headers judged here the same way; the child's messages come back
    // through FreeImage's callback. A bitmap there was no memory for is said
    // once, in the reason.
    const freeimage_messages messages(freeimage_messages::printing::memory_kept);
    const bool started = decodes_in_child(format, bytes_of(bytes), static_cast<std::size_t>(bytes.size()))
                             ? decode_in_child_process(format, bytes)
                             : decode_in_process(format, stream, bytes, request, decoded);
    if (!started)
        return false;
    if (!image.bitmap) {
        const std::string& message = messages.last();
        if (messages.ran_out_of_memory())
            image.last_load.reason = "memory ran out while decoding it";
        else
            image.last_load.reason = "it cannot be decoded" + (message.empty() ? std::string() : ": " + message);
        return false;
    }
    return true;
}

bool freeimage_loading::decode_in_child_process(int format, const QByteArray& bytes)
{
    const FREE_IMAGE_FORMAT kind = static_cast<FREE_IMAGE_FORMAT>(format);
    // A TIFF file whose first directory libtiff could not read either needs
    // no child to be refused.
    if (kind == FIF_TIFF) {
        std::string refusal = plan_tiff_edits(bytes_of(bytes), static_cast<std::size_t>(bytes.size())).refusal;
        if (!refusal.empty()) {
            image.last_load.reason = std::move(refusal);
            return false;
        }
    }
    const child_decode_result decoded = decode_in_child(kind, bytes, load_flags(kind), header_refusal, source_file);
    image.last_load.child_cost = decoded.cost;
    if (!decoded.answered()) {
        image.last_load.reason = decoded.reason;
        return false;
    }
    image.bitmap = decoded.bitmap;
    return true;
}

bool freeimage_loading::decode_in_process(int format, FIMEMORY* stream, const QByteArray& bytes,
                                          const load_request& request, decoding& decoded)
{
    const FREE_IMAGE_FORMAT kind = static_cast<FREE_IMAGE_FORMAT>(format);
    // Nothing but memory changes from here to the decoded bitmap: a program
    // that is stopping need not wait for it.
    const in_process_decode decoding_here;
    bitmap_holder header;
    if (!fits_in_memory(kind, stream, bytes, header, image.last_load.reason))
        return false;
    // Photographs decode straight into their working layout, top row first,
    // while the transforms of their expected profile are made.
    static const bitmap_memory reusable{allocate_reusable_32_bits, unload_bitmap};
    if (kind == FIF_JPEG && header) {
        decoded.transforms =
            image_freeimage::start_transforms_with_srgb(profile_block_bytes(FreeImage_GetICCProfile(header.get())));
        image.bitmap = decode_jpeg_32_bits(bytes_of(bytes), static_cast<std::size_t>(bytes.size()), header.get(),
                                           reusable, request.decoding_watch());
    }
    decoded.upright = image.bitmap != nullptr;
    header.reset();
    if (!image.bitmap)
        image.bitmap = decode(kind, stream);
    return true;
}

bool freeimage_loading::settle_decoded_bitmap(decoding& decoded, int format, const QByteArray& bytes)
{
    FIBITMAP* bitmap = image.bitmap;
    // 24-bit bitmaps are turned top row first by their conversion to the
    // working layout.
    decoded.upright_by_conversion = !decoded.upright && is_24_bit_colour(bitmap);
    if (!decoded.upright_by_conversion && !decoded.upright)
        FreeImage_FlipVertical(bitmap);
    if (format == FIF_PNG)
        attach_png_profile(bitmap, bytes);

    // The caller reports the refusal, with the reason, once.
    if (!has_supported_depth(bitmap)) {
        image.last_load.reason = std::to_string(FreeImage_GetBPP(bitmap)) + "-bit images are not read";
        return false;
    }
    return true;
}

void freeimage_loading::make_working_layout(const decoding& decoded)
{
    if (decoded.upright_by_conversion) {
        FIBITMAP* working = upright_32_bits_from_24(image.bitmap);
        if (!working)
            FreeImage_FlipVertical(image.bitmap); // no memory for it: keep the decoded pixels, top row first
        else
            image.replace_bitmap(working);
    } else if (FIBITMAP* working = to_working_layout(image.bitmap)) {
        image.replace_bitmap(working);
    }
}

void freeimage_loading::settle_profile(const std::vector<unsigned char>& profile, const decoding& decoded,
                                       const std::string& source, const load_request& request)
{
    // Conversions drop the block; the chosen profile is embedded afresh.
    if (!profile.empty())
        FreeImage_CreateICCProfile(image.bitmap, const_cast<unsigned char*>(profile.data()),
                                   static_cast<long>(profile.size()));
    // A grey or non-D50 profile has the pixels converted: whatever was made
    // of the decoded ones meanwhile is stale.
    const bool pixels_may_change = image.icc_profile
                                   && (cmsGetColorSpace(image.icc_profile) != cmsSigRgbData
                                       || (!image_freeimage::ignore_non_d50_profile && !image.profile_is_d50()));
    if (decoded.upright && pixels_may_change)
        request.end_watch();
    settle_non_rgb_profile(image, source);
    image.convert_non_d50_profile();
    image.create_transforms_with_srgb(decoded.transforms);
}

} // namespace xo
