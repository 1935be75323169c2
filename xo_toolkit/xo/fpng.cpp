#include "xo/fpng.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

// libpng reports errors with longjmp. The functions that call setjmp hold only
// plain values, and every callback that may raise a libpng error does so with
// no C++ object alive in its frame, so no destructor is ever skipped.

namespace fpng {

namespace {

// Deflate cannot expand one compressed byte into more than 1032 bytes; a
// stream too short to hold the rows its header declares is damaged, and is
// refused before any pixel memory is taken.
constexpr unsigned long long deflate_max_ratio = 1032;

constexpr std::size_t compression_buffer_bytes = 256 * 1024;

[[noreturn]] void on_png_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void flush_nothing(png_structp) {}

unsigned long long image_bytes(unsigned width, unsigned height, unsigned channels)
{
    return static_cast<unsigned long long>(width) * height * channels;
}

bool dimensions_allowed(unsigned width, unsigned height, unsigned channels)
{
    return width <= FPNG_MAX_DIMENSION && height <= FPNG_MAX_DIMENSION &&
           image_bytes(width, height, channels) <= FPNG_MAX_IMAGE_BYTES;
}

// ---- encoding ---------------------------------------------------------------

struct encode_request {
    const unsigned char* pixels;
    unsigned width;
    unsigned height;
    unsigned channels;
    bool slower;
};

bool append_bytes(std::vector<unsigned char>& out, const unsigned char* data, std::size_t length) noexcept
{
    try {
        out.insert(out.end(), data, data + length);
        return true;
    } catch (...) {
        return false;
    }
}

void write_to_vector(png_structp png, png_bytep data, std::size_t length)
{
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    if (!append_bytes(*out, data, length))
        png_error(png, "out of memory");
}

void write_to_file(png_structp png, png_bytep data, std::size_t length)
{
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, file) != length)
        png_error(png, "write failed");
}

// Row filters leave photographs as small, noisy differences, which zlib's
// run-length mode codes smaller and several times faster than its match
// search (measured on photo-like images). The fast mode uses one cheap filter
// (each byte minus its left neighbour); the slower mode tries the five
// filters on every row and keeps the one with the smallest residues.
void configure_compression(png_structp png, bool slower)
{
    png_set_compression_buffer_size(png, compression_buffer_bytes);
    png_set_compression_mem_level(png, 9);
    png_set_compression_strategy(png, Z_RLE);
    if (slower) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        png_set_compression_level(png, Z_BEST_COMPRESSION);
    } else {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_level(png, Z_BEST_SPEED);
    }
}

bool run_encoder(const encode_request& request, png_rw_ptr write, void* io)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, io, write, flush_nothing);
    png_set_user_limits(png, FPNG_MAX_DIMENSION, FPNG_MAX_DIMENSION);
    png_set_IHDR(png, info, request.width, request.height, 8,
                 request.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    configure_compression(png, request.slower);
    png_write_info(png, info);
    const std::size_t stride = std::size_t(request.width) * request.channels;
    for (unsigned y = 0; y < request.height; ++y)
        png_write_row(png, request.pixels + y * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool make_request(const void* pixels, unsigned width, unsigned height, unsigned channels, unsigned flags,
                  encode_request& request)
{
    if (!pixels || width == 0 || height == 0 || (channels != 3 && channels != 4) ||
        !dimensions_allowed(width, height, channels))
        return false;
    request = {static_cast<const unsigned char*>(pixels), width, height, channels,
               (flags & FPNG_ENCODE_SLOWER) != 0};
    return true;
}

// ---- decoding ---------------------------------------------------------------

struct memory_source {
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
};

void read_from_memory(png_structp png, png_bytep out, std::size_t length)
{
    auto* source = static_cast<memory_source*>(png_get_io_ptr(png));
    if (length > source->size - source->position)
        png_error(png, "truncated stream");
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
}

struct decode_job {
    memory_source source;
    unsigned desired_channels;
    std::vector<unsigned char>* out;
    unsigned width;
    unsigned height;
    unsigned channels_in_file;
    int failure; // reported when libpng jumps back
};

bool resize_output(std::vector<unsigned char>& out, std::size_t bytes) noexcept
{
    try {
        out.resize(bytes);
        return true;
    } catch (...) {
        return false;
    }
}

unsigned count_file_channels(int color_type, bool has_transparency_chunk)
{
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
        return has_transparency_chunk ? 2 : 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default: // colour and palette images
        return has_transparency_chunk ? 4 : 3;
    }
}

// Fewest bytes the compressed data must inflate to (filter byte plus packed
// samples per row); interlaced images need a little more.
unsigned long long least_inflated_bytes(unsigned width, unsigned height, unsigned bit_depth, unsigned file_samples)
{
    const unsigned long long row_bits = static_cast<unsigned long long>(width) * bit_depth * file_samples;
    return static_cast<unsigned long long>(height) * (1 + (row_bits + 7) / 8);
}

// Brings any PNG pixel format to 8-bit R, G, B(, A) as asked for.
void request_rgb8(png_structp png, png_infop info, int color_type, int bit_depth, unsigned desired_channels)
{
    if (color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (bit_depth == 16)
        png_set_scale_16(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    const bool has_alpha_channel = (color_type & PNG_COLOR_MASK_ALPHA) != 0;
    if (desired_channels == 4) {
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_tRNS_to_alpha(png);
        else if (!has_alpha_channel)
            png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    } else if (has_alpha_channel) {
        png_set_strip_alpha(png);
    }
}

int run_decoder(decode_job& job)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (!png)
        return FPNG_DECODE_OUT_OF_MEMORY;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return FPNG_DECODE_OUT_OF_MEMORY;
    }
    job.failure = FPNG_DECODE_DAMAGED;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return job.failure;
    }
    png_set_read_fn(png, &job.source, read_from_memory);
    // The format's own limit; ours is checked below with its own result.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
    if (!dimensions_allowed(width, height, job.desired_channels)) {
        job.failure = FPNG_DECODE_TOO_LARGE;
        png_error(png, "image too large");
    }
    const unsigned file_samples = png_get_channels(png, info);
    // libpng has checked the bit depth (1 to 16).
    if (least_inflated_bytes(width, height, static_cast<unsigned>(bit_depth), file_samples)
        > static_cast<unsigned long long>(job.source.size) * deflate_max_ratio)
        png_error(png, "stream too short for its image");

    request_rgb8(png, info, color_type, bit_depth, job.desired_channels);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t stride = std::size_t(width) * job.desired_channels;
    if (png_get_rowbytes(png, info) != stride)
        png_error(png, "unexpected row layout");

    if (!resize_output(*job.out, stride * height)) {
        job.failure = FPNG_DECODE_OUT_OF_MEMORY;
        png_error(png, "out of memory");
    }
    unsigned char* pixels = job.out->data();
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, pixels + y * stride, nullptr);
    png_read_end(png, nullptr);

    job.width = width;
    job.height = height;
    job.channels_in_file = count_file_channels(color_type, png_get_valid(png, info, PNG_INFO_tRNS) != 0);
    png_destroy_read_struct(&png, &info, nullptr);
    return FPNG_DECODE_SUCCESS;
}

} // namespace

void fpng_init() {}

bool fpng_encode_image_to_memory(const void* pixels, unsigned width, unsigned height, unsigned channels,
                                 std::vector<unsigned char>& out, unsigned flags)
{
    out.clear();
    encode_request request{};
    if (!make_request(pixels, width, height, channels, flags, request))
        return false;
    if (!run_encoder(request, write_to_vector, &out)) {
        out.clear();
        return false;
    }
    return true;
}

bool fpng_encode_image_to_file(const char* file_name, const void* pixels, unsigned width, unsigned height,
                               unsigned channels, unsigned flags)
{
    encode_request request{};
    if (!file_name || !make_request(pixels, width, height, channels, flags, request))
        return false;
    // Close-on-exec ("e"): a child started while the file is written must
    // not keep a descriptor to it.
    std::FILE* file = std::fopen(file_name, "wbe");
    if (!file)
        return false;
    const bool encoded = run_encoder(request, write_to_file, file);
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    return encoded && flushed && closed;
}

int fpng_decode_memory(const void* png, unsigned size, std::vector<unsigned char>& out, unsigned& width,
                       unsigned& height, unsigned& channels_in_file, unsigned desired_channels)
{
    out.clear();
    width = height = channels_in_file = 0;
    if (!png || (desired_channels != 3 && desired_channels != 4))
        return FPNG_DECODE_INVALID_ARGUMENT;
    constexpr std::size_t signature_bytes = 8;
    if (size < signature_bytes || png_sig_cmp(static_cast<png_const_bytep>(png), 0, signature_bytes) != 0)
        return FPNG_DECODE_NOT_PNG;

    decode_job job{{static_cast<const unsigned char*>(png), size, 0}, desired_channels, &out, 0, 0, 0,
                   FPNG_DECODE_DAMAGED};
    const int result = run_decoder(job);
    if (result != FPNG_DECODE_SUCCESS) {
        out.clear();
        return result;
    }
    width = job.width;
    height = job.height;
    channels_in_file = job.channels_in_file;
    return FPNG_DECODE_SUCCESS;
}

} // namespace fpng
