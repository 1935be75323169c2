#include "xo/raw_decoding.h"

// LibRaw first: FreeImage.h leaves out its INT64/UINT64 typedefs when it sees
// LibRaw's, and the two clash the other way round.
#include <libraw/libraw.h>

#include <FreeImage.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Exported by Debian's FreeImage but missing from its header.
extern "C" FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderT(BOOL header_only, FREE_IMAGE_TYPE type, int width,
                                                            int height, int bpp, unsigned red_mask,
                                                            unsigned green_mask, unsigned blue_mask);

namespace xo {

raw_options raw_options_from_flags(int flags)
{
    raw_options options;
    if (flags & FIF_LOAD_NOPIXELS)
        options.output = raw_output::header_only;
    else if (flags & RAW_UNPROCESSED)
        options.output = raw_output::unprocessed;
    else if (flags & RAW_PREVIEW)
        options.output = raw_output::preview;
    else if (flags & RAW_DISPLAY)
        options.output = raw_output::display_8_bit;
    else
        options.output = raw_output::linear_16_bit;

    options.half_size = (flags & RAW_HALFSIZE) != 0;

    if (flags & RAW_FBDD_OFF)
        options.fbdd_noiserd = 0;
    else if (flags & RAW_FBDD_LIGHT)
        options.fbdd_noiserd = 1;
    else if (flags & RAW_FBDD_FULL)
        options.fbdd_noiserd = 2;

    if (flags & RAW_WAVELET_100)
        options.threshold = 100.0f;
    else if (flags & RAW_WAVELET_150)
        options.threshold = 150.0f;
    else if (flags & RAW_WAVELET_180)
        options.threshold = 180.0f;
    return options;
}

raw_processing raw_processing_settings(int bits_per_sample)
{
    raw_processing settings;
    settings.output_bps = bits_per_sample;
    settings.no_auto_bright = 1;
    if (bits_per_sample == 16) {
        settings.gamma_power = 1.0;
        settings.gamma_slope = 1.0;
    } else {
        // FreeImage's own 8-bit RAW routine: the BT.709 curve, AHD
        // demosaicing, and automatic white balance where the camera's is
        // missing (use_camera_wb takes precedence when the file has one).
        settings.gamma_power = 1 / 2.222;
        settings.gamma_slope = 4.5;
        settings.use_auto_wb = 1;
        settings.user_qual = 3;
    }
    return settings;
}

namespace {

// A failure of the procedure; its text goes to FreeImage's message callback.
class raw_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- LibRaw input over FreeImage's I/O --------------------------------------

// Reads the stream from the position it had when the load began; LibRaw's
// offsets are relative to that point. LibRaw reads compressed data byte by
// byte, so the bytes come through a window that is refilled in large blocks
// rather than one FreeImage read per byte.
class freeimage_datastream : public LibRaw_abstract_datastream {
public:
    freeimage_datastream(FreeImageIO* io_, fi_handle handle_)
        : io(io_)
        , handle(handle_)
        , start(io->tell_proc(handle))
        , window(window_capacity)
    {
        io->seek_proc(handle, 0, SEEK_END);
        const long end = io->tell_proc(handle);
        length = start >= 0 && end > start ? end - start : 0;
        io->seek_proc(handle, start, SEEK_SET);
    }

    int valid() override { return start >= 0 ? 1 : 0; }

    // Whole items only, like fread.
    int read(void* buffer, size_t size, size_t count) override
    {
        if (!buffer || size == 0 || count == 0 || position >= length)
            return 0;
        const size_t available_items = static_cast<size_t>(length - position) / size;
        const size_t items = count < available_items ? count : available_items;
        const size_t bytes = read_bytes(static_cast<unsigned char*>(buffer), items * size);
        return static_cast<int>(bytes / size);
    }

    int seek(INT64 offset, int whence) override
    {
        INT64 target = 0;
        switch (whence) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = position + offset;
            break;
        case SEEK_END:
            target = length + offset;
            break;
        default:
            return -1;
        }
        // Like LibRaw's own streams, a seek outside the data stops at its ends.
        position = target < 0 ? 0 : (target > length ? length : target);
        return 0;
    }

    INT64 tell() override { return position; }
    INT64 size() override { return length; }

    int get_char() override
    {
        if (position >= window_start && position < window_start + INT64(window_size))
            return window[static_cast<size_t>(position++ - window_start)];
        unsigned char c = 0;
        return read_bytes(&c, 1) == 1 ? c : -1;
    }

    char* gets(char* text, int capacity) override
    {
        if (!text || capacity <= 0)
            return nullptr;
        int used = 0;
        while (used < capacity - 1) {
            const int c = get_char();
            if (c < 0)
                break;
            text[used++] = static_cast<char>(c);
            if (c == '\n')
                break;
        }
        text[used] = '\0';
        return used > 0 ? text : nullptr;
    }

    // LibRaw reads single decimal numbers ("%d", "%f") from a few text headers.
    int scanf_one(const char* format, void* value) override
    {
        constexpr int token_capacity = 32;
        char token[token_capacity] = {};
        int c = get_char();
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            c = get_char();
        if (c < 0)
            return -1;
        int used = 0;
        while (c >= 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && used < token_capacity - 1) {
            token[used++] = static_cast<char>(c);
            c = get_char();
        }
        return std::sscanf(token, format, value);
    }

    int eof() override { return position >= length ? 1 : 0; }

    // No JPEG 2000 decoding behind this stream.
    void* make_jas_stream() override { return nullptr; }

private:
    static constexpr size_t window_capacity = 64 * 1024;
    // FreeImage's I/O counts in unsigned.
    static constexpr size_t largest_read = 1u << 30;

    size_t read_from_io(unsigned char* out, INT64 at, size_t bytes)
    {
        if (io->seek_proc(handle, static_cast<long>(start + at), SEEK_SET) != 0)
            return 0;
        const size_t chunk = bytes < largest_read ? bytes : largest_read;
        return io->read_proc(out, 1, static_cast<unsigned>(chunk), handle);
    }

    size_t read_bytes(unsigned char* out, size_t wanted)
    {
        size_t done = 0;
        while (done < wanted && position < length) {
            const size_t remaining = wanted - done;
            const bool in_window = position >= window_start && position < window_start + INT64(window_size);
            if (!in_window && remaining >= window_capacity) {
                const size_t got = read_from_io(out + done, position, remaining);
                if (got == 0)
                    break;
                done += got;
                position += INT64(got);
                continue;
            }
            if (!in_window) {
                const INT64 left = length - position;
                window_start = position;
                window_size = read_from_io(window.data(), position,
                                           left < INT64(window_capacity) ? size_t(left) : window_capacity);
                if (window_size == 0)
                    break;
            }
            const size_t offset = static_cast<size_t>(position - window_start);
            const size_t take = std::min(window_size - offset, remaining);
            std::memcpy(out + done, window.data() + offset, take);
            done += take;
            position += INT64(take);
        }
        return done;
    }

    FreeImageIO* io;
    fi_handle handle;
    long start;
    INT64 length = 0;
    INT64 position = 0;
    std::vector<unsigned char> window;
    INT64 window_start = 0;
    size_t window_size = 0;
};

// ---- owners -----------------------------------------------------------------

struct processor_deleter {
    void operator()(LibRaw* processor) const
    {
        processor->recycle();
        delete processor;
    }
};
using processor_ptr = std::unique_ptr<LibRaw, processor_deleter>;

struct memory_image_deleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using memory_image_ptr = std::unique_ptr<libraw_processed_image_t, memory_image_deleter>;

struct bitmap_deleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using bitmap_ptr = std::unique_ptr<FIBITMAP, bitmap_deleter>;

struct memory_stream_deleter {
    void operator()(FIMEMORY* stream) const { FreeImage_CloseMemory(stream); }
};
using memory_stream_ptr = std::unique_ptr<FIMEMORY, memory_stream_deleter>;

// ---- settings ---------------------------------------------------------------

void apply_options(const raw_options& options, libraw_output_params_t& params)
{
    params.shot_select = 0;
    params.use_camera_wb = 1;
    params.use_camera_matrix = 1;
    params.half_size = options.half_size ? 1 : 0;
    if (options.fbdd_noiserd)
        params.fbdd_noiserd = *options.fbdd_noiserd;
    if (options.threshold)
        params.threshold = *options.threshold;
}

// The size dcraw_process will deliver: half-size output merges each 2 x 2
// block of a colour-filter image, and orientations that turn the picture by
// a quarter exchange the sides. (LibRaw's own size fields cannot serve: they
// are halved while the file is opened whenever wavelet denoising is on, and
// its full-size output is restored only during processing.) Sensors LibRaw
// turns by 45 degrees or stretches for non-square pixels come out somewhat
// larger than announced.
std::pair<int, int> processed_size(const LibRaw& processor)
{
    const libraw_data_t& data = processor.imgdata;
    const int shrink = data.params.half_size && data.idata.filters ? 1 : 0;
    int width = (data.sizes.width + shrink) >> shrink;
    int height = (data.sizes.height + shrink) >> shrink;
    if (data.sizes.flip & 4)
        std::swap(width, height);
    return {width, height};
}

// ---- the bitmaps ------------------------------------------------------------

FIBITMAP* header_bitmap(const LibRaw& processor)
{
    const auto [width, height] = processed_size(processor);
    FIBITMAP* bitmap = FreeImage_AllocateHeaderT(TRUE, FIT_RGB16, width, height, 48, 0, 0, 0);
    if (!bitmap)
        throw raw_error("LibRaw : failed to allocate the image header");
    return bitmap;
}

void unpack(LibRaw& processor)
{
    if (processor.unpack() != LIBRAW_SUCCESS)
        throw raw_error("LibRaw : failed to unpack data");
}

// FreeImage keeps the bottom row in scan line 0; LibRaw delivers rows top first.
BYTE* bitmap_row(FIBITMAP* bitmap, unsigned top_row)
{
    return FreeImage_GetScanLine(bitmap, static_cast<int>(FreeImage_GetHeight(bitmap) - 1 - top_row));
}

FIBITMAP* copy_processed(const libraw_processed_image_t& image)
{
    // LibRaw's sizes are 16-bit, so they fit FreeImage's int sizes.
    const unsigned width = image.width;
    const unsigned height = image.height;
    if (image.bits == 16) {
        bitmap_ptr bitmap(FreeImage_AllocateT(FIT_RGB16, image.width, image.height, 48));
        if (!bitmap)
            throw std::bad_alloc();
        const std::size_t row_bytes = std::size_t(width) * 3 * sizeof(WORD);
        for (unsigned y = 0; y < height; ++y)
            std::memcpy(bitmap_row(bitmap.get(), y), image.data + y * row_bytes, row_bytes);
        return bitmap.release();
    }
    bitmap_ptr bitmap(
        FreeImage_Allocate(image.width, image.height, 24, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    if (!bitmap)
        throw std::bad_alloc();
    const std::size_t row_bytes = std::size_t(width) * 3;
    for (unsigned y = 0; y < height; ++y) {
        const unsigned char* source = image.data + y * row_bytes;
        BYTE* target = bitmap_row(bitmap.get(), y);
        for (unsigned x = 0; x < width; ++x, source += 3, target += 3) {
            target[FI_RGBA_RED] = source[0];
            target[FI_RGBA_GREEN] = source[1];
            target[FI_RGBA_BLUE] = source[2];
        }
    }
    return bitmap.release();
}

// Demosaiced RGB with the settings of raw_processing_settings.
FIBITMAP* processed_bitmap(LibRaw& processor, int bits_per_sample)
{
    const raw_processing settings = raw_processing_settings(bits_per_sample);
    libraw_output_params_t& params = processor.imgdata.params;
    params.output_bps = settings.output_bps;
    params.gamm[0] = settings.gamma_power;
    params.gamm[1] = settings.gamma_slope;
    params.no_auto_bright = settings.no_auto_bright;
    if (settings.use_auto_wb)
        params.use_auto_wb = *settings.use_auto_wb;
    if (settings.user_qual)
        params.user_qual = *settings.user_qual;
    unpack(processor);
    if (processor.dcraw_process() != LIBRAW_SUCCESS)
        throw raw_error("LibRaw : failed to process data");
    int error = LIBRAW_SUCCESS;
    memory_image_ptr image(processor.dcraw_make_mem_image(&error));
    if (!image || error != LIBRAW_SUCCESS)
        throw raw_error("LibRaw : failed to create the processed image");
    if (image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != bits_per_sample
        || image->data_size
               < std::size_t(image->width) * image->height * 3 * static_cast<std::size_t>(bits_per_sample / 8))
        throw raw_error("LibRaw : only 3-colour images are supported");
    return copy_processed(*image);
}

char colour_letter(const LibRaw& processor, int colour)
{
    const char* letters = processor.imgdata.idata.cdesc;
    return colour >= 0 && colour < 4 && letters[colour] ? letters[colour] : '?';
}

// Where the picture lies inside the raw frame, and the colour filter at its
// first 2 x 2 pixels, so that callers can crop and demosaic the frame.
void describe_frame(LibRaw& processor, FIBITMAP* bitmap)
{
    const libraw_image_sizes_t& sizes = processor.imgdata.sizes;
    const auto set = [bitmap](const char* key, const std::string& value) {
        FreeImage_SetMetadataKeyValue(FIMD_COMMENTS, bitmap, key, value.c_str());
    };
    set("Raw.Frame.Width", std::to_string(sizes.width));
    set("Raw.Frame.Height", std::to_string(sizes.height));
    set("Raw.Frame.Left", std::to_string(sizes.left_margin));
    set("Raw.Frame.Top", std::to_string(sizes.top_margin));
    if (processor.imgdata.idata.filters) {
        std::string pattern;
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column)
                pattern += colour_letter(processor, processor.COLOR(row, column));
        set("Raw.BayerPattern", pattern);
    }
}

// The sensor values of the whole raw frame, one 16-bit sample per pixel.
FIBITMAP* unprocessed_bitmap(LibRaw& processor)
{
    unpack(processor);
    const libraw_rawdata_t& raw = processor.imgdata.rawdata;
    const libraw_image_sizes_t& sizes = processor.imgdata.sizes;
    if (!raw.raw_image)
        throw raw_error("LibRaw : only single-channel sensor data can be loaded unprocessed");
    const unsigned width = sizes.raw_width;
    const unsigned height = sizes.raw_height;
    // LibRaw's sizes are 16-bit, so they fit FreeImage's int sizes.
    bitmap_ptr bitmap(FreeImage_AllocateT(FIT_UINT16, sizes.raw_width, sizes.raw_height, 16));
    if (!bitmap)
        throw std::bad_alloc();
    const std::size_t pitch_samples = sizes.raw_pitch / sizeof(ushort);
    for (unsigned y = 0; y < height; ++y)
        std::memcpy(bitmap_row(bitmap.get(), y), raw.raw_image + y * pitch_samples, width * sizeof(ushort));
    return bitmap.release();
}

// The embedded JPEG preview as LibRaw hands it out (with an EXIF block of the
// camera's data when the preview has none of its own).
memory_image_ptr jpeg_preview(LibRaw& processor)
{
    if (processor.unpack_thumb() != LIBRAW_SUCCESS ||
        processor.imgdata.thumbnail.tformat != LIBRAW_THUMBNAIL_JPEG)
        return nullptr;
    int error = LIBRAW_SUCCESS;
    memory_image_ptr thumb(processor.dcraw_make_mem_thumb(&error));
    if (!thumb || error != LIBRAW_SUCCESS || thumb->type != LIBRAW_IMAGE_JPEG)
        return nullptr;
    return thumb;
}

FIBITMAP* decode_jpeg(const libraw_processed_image_t& jpeg, int flags)
{
    memory_stream_ptr stream(FreeImage_OpenMemory(const_cast<BYTE*>(jpeg.data), jpeg.data_size));
    if (!stream)
        return nullptr;
    return FreeImage_LoadFromMemory(FIF_JPEG, stream.get(), flags);
}

// An 8-bit RGB preview stored as plain pixels.
FIBITMAP* bitmap_preview(LibRaw& processor)
{
    const libraw_thumbnail_t& thumb = processor.imgdata.thumbnail;
    if (thumb.tformat != LIBRAW_THUMBNAIL_BITMAP)
        return nullptr;
    int error = LIBRAW_SUCCESS;
    memory_image_ptr image(processor.dcraw_make_mem_thumb(&error));
    if (!image || error != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 ||
        image->bits != 8 || std::size_t(image->width) * image->height * 3 > image->data_size)
        return nullptr;
    return copy_processed(*image);
}

// The camera's own preview; the processed 8-bit image when the file has none
// that can be decoded.
FIBITMAP* preview_bitmap(LibRaw& processor)
{
    if (memory_image_ptr jpeg = jpeg_preview(processor)) {
        if (FIBITMAP* bitmap = decode_jpeg(*jpeg, JPEG_DEFAULT))
            return bitmap;
    } else if (FIBITMAP* bitmap = bitmap_preview(processor)) {
        return bitmap;
    }
    return processed_bitmap(processor, 8);
}

// The preview's metadata (EXIF and the like) is the camera's record of the
// shot; the decoded sensor data carries none of its own.
void copy_preview_metadata(LibRaw& processor, FIBITMAP* bitmap)
{
    memory_image_ptr jpeg = jpeg_preview(processor);
    if (!jpeg)
        return;
    bitmap_ptr header(decode_jpeg(*jpeg, FIF_LOAD_NOPIXELS));
    if (header)
        FreeImage_CloneMetadata(bitmap, header.get());
}

FIBITMAP* make_bitmap(LibRaw& processor, raw_output output)
{
    switch (output) {
    case raw_output::header_only:
        return header_bitmap(processor);
    case raw_output::unprocessed:
        return unprocessed_bitmap(processor);
    case raw_output::preview:
        return preview_bitmap(processor);
    case raw_output::display_8_bit:
        return processed_bitmap(processor, 8);
    case raw_output::linear_16_bit:
        break;
    }
    return processed_bitmap(processor, 16);
}

FIBITMAP* decode(FreeImageIO* io, fi_handle handle, int flags)
{
    const raw_options options = raw_options_from_flags(flags);
    // The processor is large; it never goes on the stack.
    // The stream outlives the processor, which refers to it until recycled.
    freeimage_datastream stream(io, handle);
    processor_ptr processor(new (std::nothrow) LibRaw(0));
    if (!processor)
        throw std::bad_alloc();
    apply_options(options, processor->imgdata.params);
    if (processor->open_datastream(&stream) != LIBRAW_SUCCESS)
        throw raw_error("LibRaw : failed to open input stream (unknown format)");

    bitmap_ptr bitmap(make_bitmap(*processor, options.output));
    if (!bitmap)
        return nullptr;
    const libraw_colordata_t& colour = processor->imgdata.color;
    if (colour.profile && colour.profile_length > 0)
        FreeImage_CreateICCProfile(bitmap.get(), colour.profile, static_cast<long>(colour.profile_length));
    if (options.output != raw_output::preview)
        copy_preview_metadata(*processor, bitmap.get());
    if (options.output == raw_output::unprocessed)
        describe_frame(*processor, bitmap.get());
    return bitmap.release();
}

void report(const char* message)
{
    // The text is data, never a format.
    FreeImage_OutputMessageProc(FIF_RAW, "%s", message);
}

FIBITMAP* DLL_CALLCONV load_raw(FreeImageIO* io, fi_handle handle, int /*page*/, int flags, void* /*data*/)
{
    if (!io || !handle)
        return nullptr;
    try {
        return decode(io, handle, flags);
    } catch (const std::bad_alloc&) {
        report("Memory allocation failed");
    } catch (const std::exception& failure) {
        report(failure.what());
    } catch (...) {
        report("LibRaw : unexpected failure");
    }
    return nullptr;
}

// ---- registration -----------------------------------------------------------

// Format name and extension contain a dot, which the text FreeImage compares
// them with (the part of a file name after its last dot) never does.
const char* DLL_CALLCONV format_name()
{
    return "XO.LIBRAW";
}

const char* DLL_CALLCONV format_description()
{
    return "Camera RAW through LibRaw, with noise reduction flags";
}

const char* DLL_CALLCONV format_extensions()
{
    return "xo.libraw";
}

const char* DLL_CALLCONV format_mime_type()
{
    return "image/x-xo-libraw";
}

BOOL DLL_CALLCONV supports_icc_profiles()
{
    return TRUE;
}

BOOL DLL_CALLCONV supports_no_pixels()
{
    return TRUE;
}

void DLL_CALLCONV init_plugin(Plugin* plugin, int /*format_id*/)
{
    *plugin = Plugin{};
    plugin->format_proc = format_name;
    plugin->description_proc = format_description;
    plugin->extension_proc = format_extensions;
    plugin->load_proc = load_raw;
    plugin->mime_proc = format_mime_type;
    plugin->supports_icc_profiles_proc = supports_icc_profiles;
    plugin->supports_no_pixels_proc = supports_no_pixels;
    // No validator: detection must never choose this format.
}

int register_plugin()
{
    // Holds a reference to FreeImage's plugin table for the rest of the
    // process, so no later de-initialisation elsewhere can drop our entry.
    FreeImage_Initialise(FALSE);
    return FreeImage_RegisterLocalPlugin(init_plugin);
}

} // namespace

int raw_decoding_init()
{
    static const int format = register_plugin();
    return format;
}

FIBITMAP* raw_load_from_memory(FIMEMORY* stream, int flags)
{
    if (!stream)
        return nullptr;
    const int format = raw_decoding_init();
    if (format < 0) {
        report("LibRaw : the RAW load procedure could not be registered");
        return nullptr;
    }
    return FreeImage_LoadFromMemory(static_cast<FREE_IMAGE_FORMAT>(format), stream, flags);
}

} // namespace xo
