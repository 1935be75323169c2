#include "xo/image_freeimage.h"
#include "xo/image_freeimage_buffers.h"

#include "xo/console_text.h"
#include "xo/exception.h"
#include "xo/image_crossbreed.h"
#include "xo/image_freeimage_child_decode.h"
#include "xo/image_freeimage_library.h"
#include "xo/image_unified.h"
#include "xo/raw_decoding.h"
#include "xo/string_helpers.h"

#include <QtGlobal>

#include <tiffio.h>

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

// Q_INIT_RESOURCE declares the set's initialiser where it is used, so it must
// be used outside any namespace.
static void init_toolkit_data_resources()
{
    Q_INIT_RESOURCE(toolkit_data);
}

namespace xo {

namespace {

// LibTIFF writes to standard error past FreeImage's message handler: a warning
// for every tag it does not know and, when FreeImage looks up the EXIF tags of
// a TIFF, an "unknown tag" error for each (dozens per camera file). Warnings
// and those lookups are dropped; real errors become one line like FreeImage's.
void libtiff_error_handler(const char* module, const char* format, va_list arguments)
{
    if (module && (std::strcmp(module, "TIFFFieldWithTag") == 0 || std::strcmp(module, "TIFFFieldWithName") == 0))
        return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    LibTIFFErrorLine(module, text);
}

struct library_setup {
    library_setup()
    {
        FreeImage_Initialise(FALSE);
        FreeImage_SetOutputMessage(FreeImageErrorHandler);
        cmsSetLogErrorHandler(LCMS2ErrorHandler);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(libtiff_error_handler);
        init_toolkit_data_resources();
        // Camera RAW decodes through our LibRaw procedure, beside FreeImage's.
        xo::raw_decoding_init();
    }
    ~library_setup() { FreeImage_DeInitialise(); }
    library_setup(const library_setup&) = delete;
    library_setup& operator=(const library_setup&) = delete;
};

int clamp_to(int value, int size)
{
    return std::max(0, std::min(value, size - 1));
}

void report_failed_conversion(const char* function, FIBITMAP* bitmap, bool out_of_memory = false)
{
    console_text line(std::cerr);
    if (out_of_memory)
        line << function << ": memory ran out converting an image of " << FreeImage_GetWidth(bitmap) << " x "
             << FreeImage_GetHeight(bitmap) << " pixels";
    else
        line << function << ": FreeImage cannot convert an image of type " << FreeImage_GetImageType(bitmap);
    line << " with " << FreeImage_GetBPP(bitmap) << " bits per pixel; the image is left unchanged.\n";
}

// FreeImage converts these types to 32 bits and gives nothing for the others:
// for them, no result means that there was no memory for one.
bool converts_to_32_bits(FIBITMAP* bitmap)
{
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    return FreeImage_HasPixels(bitmap) && (type == FIT_BITMAP || type == FIT_RGB16 || type == FIT_RGBA16);
}

// Copies the ICC block of `from` into `to` (depth conversions drop it).
void carry_icc_block(FIBITMAP* from, FIBITMAP* to)
{
    FIICCPROFILE* block = FreeImage_GetICCProfile(from);
    if (block && block->data && block->size > 0)
        FreeImage_CreateICCProfile(to, block->data, block->size);
}

} // namespace

bool image_freeimage::ignore_non_d50_profile = false;
int image_freeimage::non_d50_profile_fallback = 0;
std::uint64_t image_freeimage::memory_limit = 0;

void image_freeimage::init()
{
    static const library_setup setup;
}

image_freeimage::image_freeimage()
{
    init();
}

image_freeimage::image_freeimage(int width, int height, bool)
{
    init();
    bitmap = FreeImage_Allocate(width, height, 32, 0xFF0000, 0xFF00, 0xFF);
}

image_freeimage::image_freeimage(int width, int height, xo::pixel_argb fill) : image_freeimage(width, height, true)
{
    if (!bitmap)
        return;
    // 32-bit rows are exactly width * 4 bytes, so the pixels are contiguous.
    auto* pixels = reinterpret_cast<xo::pixel_argb*>(data_ptr());
    std::fill(pixels, pixels + static_cast<std::ptrdiff_t>(width) * height, fill);
}

image_freeimage::image_freeimage(int width, int height, xo::pixel<1, unsigned char> fill)
{
    init();
    bitmap = FreeImage_Allocate(width, height, 8, 0, 0, 0);
    if (!bitmap)
        return;
    // Rows are padded to 4 bytes; only the pixels are written.
    for (int y = 0; y < height; ++y)
        std::memset(data_row(y), fill.v[0], static_cast<std::size_t>(width));
}

image_freeimage::image_freeimage(int width, int height, xo::pixel_w fill)
    : image_freeimage(width, height, xo::pixel<1, unsigned char>{{fill.v}})
{
}

image_freeimage::image_freeimage(const image_freeimage& other)
    : bitmap(other.bitmap ? FreeImage_Clone(other.bitmap) : nullptr), last_load(other.last_load)
{
    // The profile comes from the cloned block, never from the source's handles.
    FIICCPROFILE* block = get_icc_profile();
    if (block && block->data && block->size > 0) {
        icc_profile = cmsOpenProfileFromMem(block->data, block->size);
        create_transforms_with_srgb();
    }
}

image_freeimage::image_freeimage(image_freeimage&& other) noexcept
    : bitmap(std::exchange(other.bitmap, nullptr)),
      icc_profile_transform(std::exchange(other.icc_profile_transform, nullptr)),
      icc_profile_transform_reverse(std::exchange(other.icc_profile_transform_reverse, nullptr)),
      icc_profile(std::exchange(other.icc_profile, nullptr)),
      last_load(std::move(other.last_load))
{
}

image_freeimage& image_freeimage::operator=(const image_freeimage& other) &
{
    if (this == &other)
        return *this;
    replace_bitmap(other.bitmap ? FreeImage_Clone(other.bitmap) : nullptr);
    set_icc_profile(other.get_icc_profile());
    last_load = other.last_load;
    return *this;
}

image_freeimage& image_freeimage::operator=(image_freeimage&& other) noexcept
{
    if (this == &other)
        return *this;
    release();
    bitmap = std::exchange(other.bitmap, nullptr);
    icc_profile_transform = std::exchange(other.icc_profile_transform, nullptr);
    icc_profile_transform_reverse = std::exchange(other.icc_profile_transform_reverse, nullptr);
    icc_profile = std::exchange(other.icc_profile, nullptr);
    last_load = std::move(other.last_load);
    return *this;
}

image_freeimage::~image_freeimage()
{
    release();
}

void image_freeimage::release() noexcept
{
    replace_bitmap(nullptr);
    close_profile();
    destroy_transforms();
}

void image_freeimage::close_profile() noexcept
{
    if (icc_profile)
        cmsCloseProfile(icc_profile);
    icc_profile = nullptr;
}

void image_freeimage::replace_bitmap(FIBITMAP* replacement)
{
    // Kept buffers and pixels mapped from a decoder child are given back there.
    if (bitmap && bitmap != replacement)
        unload_bitmap(bitmap);
    bitmap = replacement;
}

int image_freeimage::width() const
{
    return bitmap ? static_cast<int>(FreeImage_GetWidth(bitmap)) : 0;
}

int image_freeimage::height() const
{
    return bitmap ? static_cast<int>(FreeImage_GetHeight(bitmap)) : 0;
}

int image_freeimage::bytes_per_pixel() const
{
    return bitmap ? static_cast<int>(FreeImage_GetBPP(bitmap) / 8) : 0;
}

unsigned char* image_freeimage::data_row(int y) const
{
    return FreeImage_GetScanLine(bitmap, y);
}

unsigned char* image_freeimage::data() const
{
    return data_row(0);
}

unsigned char* image_freeimage::data_ptr() const
{
    return data_row(0);
}

std::ptrdiff_t image_freeimage::bytes_per_line() const
{
    return bitmap ? static_cast<std::ptrdiff_t>(FreeImage_GetPitch(bitmap)) : 0;
}

int image_freeimage::number_of_bitplanes() const
{
    const BITMAPINFOHEADER* header = bitmap ? FreeImage_GetInfoHeader(bitmap) : nullptr;
    return header ? header->biPlanes : 0;
}

std::int64_t image_freeimage::size() const
{
    return static_cast<std::int64_t>(width()) * height() * bytes_per_pixel();
}

image_freeimage::operator bool() const
{
    return bitmap && FreeImage_GetBPP(bitmap) >= 8;
}

xo::pixel_argb& image_freeimage::get(int x, int y) const noexcept
{
    assert(bytes_per_pixel() == 4 && "xo::image_freeimage::get needs 4 bytes per pixel");
    unsigned char* row = data_row(clamp_to(y, height()));
    return reinterpret_cast<xo::pixel_argb*>(row)[clamp_to(x, width())];
}

unsigned char& image_freeimage::get_w(int x, int y) const noexcept
{
    return data_row(clamp_to(y, height()))[clamp_to(x, width())];
}

xo::image_access_argb32 image_freeimage::to_image_access_argb32()
{
    if (width() == 0 || height() == 0)
        return {nullptr, 0, 0, 0};
    XO_ASSERT(bytes_per_pixel()==4);
    return {reinterpret_cast<xo::pixel_argb*>(data_ptr()), width() * bytes_per_pixel() / 4, height(), 0};
}

void image_freeimage::convert_to_8_bits()
{
    if (!bitmap || FreeImage_GetBPP(bitmap) < 16)
        return;
    const int bpp = bytes_per_pixel();
    XO_ASSERT(bpp==4||bpp==8);
    const int w = width();
    const int h = height();
    FIBITMAP* grey = FreeImage_Allocate(w, h, 8, 0, 0, 0);
    if (!grey) {
        report_failed_conversion("convert_to_8_bits", bitmap);
        return;
    }
    for (int y = 0; y < h; ++y) {
        unsigned char* target = FreeImage_GetScanLine(grey, y);
        const unsigned char* source = data_row(y);
        if (bpp == 4) {
            for (int x = 0; x < w; ++x, source += 4)
                target[x] = static_cast<unsigned char>((source[0] + source[1] + source[2]) / 3);
        } else {
            const auto* words = reinterpret_cast<const unsigned short*>(source);
            for (int x = 0; x < w; ++x, words += 4)
                target[x] = static_cast<unsigned char>((words[0] + words[1] + words[2]) / 768);
        }
    }
    replace_bitmap(grey);
}

void image_freeimage::convert_to_32_bits()
{
    convert_to_32_bits_reporting(true);
}

std::string image_freeimage::convert_to_32_bits_with_reason()
{
    return convert_to_32_bits_reporting(false);
}

std::string image_freeimage::convert_to_32_bits_reporting(bool write_line)
{
    if (!bitmap || bytes_per_pixel() == 4)
        return {};
    FIBITMAP* converted = FreeImage_ConvertTo32Bits(bitmap);
    if (converted) {
        take_conversion(converted, "convert_to_32_bits", true);
        return {};
    }
    const bool out_of_memory = converts_to_32_bits(bitmap);
    if (write_line)
        report_failed_conversion("convert_to_32_bits", bitmap, out_of_memory);
    return out_of_memory ? "memory ran out while converting it to 32 bits per pixel"
                         : "it cannot be converted to 32 bits per pixel";
}

void image_freeimage::convert_to_64_bits()
{
    if (bitmap && bytes_per_pixel() != 8)
        take_conversion(FreeImage_ConvertToRGBA16(bitmap), "convert_to_64_bits", true);
}

void image_freeimage::set_bytes_per_pixel(int bytes)
{
    if (!bitmap)
        return;
    FIBITMAP* converted = nullptr;
    switch (bytes) {
    case 1: converted = FreeImage_ConvertTo8Bits(bitmap); break;
    case 2: converted = FreeImage_ConvertToUINT16(bitmap); break;
    case 3: converted = FreeImage_ConvertTo24Bits(bitmap); break;
    case 4: converted = FreeImage_ConvertTo32Bits(bitmap); break;
    case 6: converted = FreeImage_ConvertToRGB16(bitmap); break;
    case 8: converted = FreeImage_ConvertToRGBA16(bitmap); break;
    default: return;
    }
    take_conversion(converted, "set_bytes_per_pixel", false);
}

// A conversion FreeImage could not make leaves the image as it was.
void image_freeimage::take_conversion(FIBITMAP* converted, const char* function, bool carry_profile)
{
    if (!converted) {
        report_failed_conversion(function, bitmap);
        return;
    }
    if (carry_profile)
        carry_icc_block(bitmap, converted);
    replace_bitmap(converted);
}

void image_freeimage::copy_impl_details(const image_freeimage& other)
{
    set_icc_profile(other.get_icc_profile());
}

xo::image_unified<xo::image_crossbreed> image_freeimage::to_crossbreed() const
{
    // A 4-byte bitmap is read as it is; other depths through one converted
    // bitmap (not a copy of the whole image first).
    std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)> converted(nullptr, &FreeImage_Unload);
    if (bitmap && bytes_per_pixel() != 4) {
        converted.reset(FreeImage_ConvertTo32Bits(bitmap));
        if (!converted)
            report_failed_conversion("convert_to_32_bits", bitmap);
    }
    FIBITMAP* const source = converted ? converted.get() : bitmap;
    image_unified<image_crossbreed> result(std::in_place, width(), height(), xo::pixel_argb(0xFFFFFFFFu));
    if (width() <= 0 || height() <= 0 || result.impl.isNull() || !source || FreeImage_GetBPP(source) != 32)
        return result; // a failed conversion has written its error line
    result.impl.detach_pixels();
    const std::size_t row_bytes = static_cast<std::size_t>(width()) * 4;
    for (int y = 0; y < height(); ++y)
        std::memcpy(result.impl.data_row(y), FreeImage_GetScanLine(source, y), row_bytes);
    return result;
}

} // namespace xo

namespace {
// The thread's innermost capture; FreeImage's callback can reach nothing else.
thread_local freeimage_messages* innermost_capture = nullptr;
} // namespace

freeimage_messages::freeimage_messages(printing mode)
    : outer(innermost_capture),
      silent(mode == printing::silent || (outer && outer->silent)),
      memory_kept(mode == printing::memory_kept)
{
    innermost_capture = this;
}

freeimage_messages::~freeimage_messages()
{
    innermost_capture = outer;
}

void freeimage_messages::print_once(const std::string& line)
{
    if (silent)
        return;
    freeimage_messages* outermost = this;
    while (outermost->outer)
        outermost = outermost->outer;
    if (outermost->printed.insert(line).second)
        xo::console_text(std::cerr) << line;
}

namespace {
void print_decoder_line(const std::string& line)
{
    if (freeimage_messages* const capture = innermost_capture)
        capture->print_once(line);
    else
        xo::console_text(std::cerr) << line;
}
} // namespace

void FreeImageErrorHandler(FREE_IMAGE_FORMAT format, const char* message)
{
    freeimage_messages* const capture = innermost_capture;
    if (capture) {
        capture->last_message = message ? message : "";
        // FreeImage's loaders say so when the allocation of their bitmap fails
        // ("DIB allocation failed, maybe caused by an invalid image size or by
        // a lack of memory"); sizes beyond memory are refused before that.
        const bool no_memory = capture->last_message.rfind("DIB allocation failed", 0) == 0;
        capture->out_of_memory = capture->out_of_memory || no_memory;
        if (no_memory && capture->memory_kept)
            return;
    }
    // A null text would put the stream in a failed state and silence every
    // later line, so a format without a name reads "Unknown". The message
    // quotes the file (an XPM's colour names, say): its control characters
    // are shown, not obeyed.
    const char* name = FreeImage_GetFormatFromFIF(format);
    print_decoder_line("FreeImage Error (fif=" + std::to_string(static_cast<int>(format)) + ", format="
                       + (name ? name : "Unknown") + " Format): '" + xo::escape_control_characters(message) + "'\n");
}

void LibTIFFErrorLine(const char* module, const char* text)
{
    print_decoder_line("LibTIFF Error (" + xo::escape_control_characters(module ? module : "Unknown") + "): '"
                       + xo::escape_control_characters(text) + "'\n");
}

void LCMS2ErrorHandler(cmsContext, cmsUInt32Number code, const char* text)
{
    xo::console_text(std::cerr) << "LCMS2 Error (" << code << "): " << xo::escape_control_characters(text) << '\n';
}
