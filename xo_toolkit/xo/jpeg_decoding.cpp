// JPEG decoded by libjpeg-turbo straight into the working 32-bit bitmap.
//
// FreeImage's JPEG loader reads one line per call into a 24-bit bitmap,
// swaps red and blue in a second pass, and loading then converts that bitmap
// to 32 bits in a third: on photographs it costs about 1.6 times libjpeg's
// own decode. Here libjpeg writes blue, green, red, alpha itself
// (JCS_EXT_BGRA), 16 lines per call, into the final bitmap. The decoder is
// set up exactly as FreeImage's loader sets it up for JPEG_ACCURATE (the
// default ISLOW DCT with fancy upsampling, no scaling) and reads the same
// markers, so the pixels and libjpeg's warnings are the same.
//
// Only the wording of some warnings on a damaged stream can differ. FreeImage
// hands libjpeg the stream 4096 bytes at a time; here it has the whole file
// at once, so libjpeg-turbo's Huffman decoder stays on its fast path (it
// needs 512 bytes a block of an MCU buffered), which does not warn of a bad
// code and reads a few bytes further ahead: "bad Huffman code" can go unsaid
// and the count of "extraneous bytes" before a marker be off by a few.
// Feeding it FreeImage's parts gives FreeImage's lines word for word but
// moves most of a 4:2:0 photograph to the slow path, at some 3 % of the
// decode.

#include "xo/jpeg_decoding.h"

#include <FreeImage.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace xo {

namespace {

// libjpeg's errors end the attempt (FreeImage then decodes the stream and
// reports them); its messages are kept until the bitmap is complete, so an
// attempt that is given up has printed nothing.
struct error_manager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    std::vector<std::string>* messages;
};

[[noreturn]] void give_up(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<error_manager*>(info->err)->jump, 1);
}

// Called by libjpeg's standard emit_message, which passes on the first
// warning of a stream only, as it does in FreeImage's loader.
void keep_message(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    reinterpret_cast<error_manager*>(info->err)->messages->emplace_back(text);
}

struct decoder {
    jpeg_decompress_struct info;
    error_manager error;
    FIBITMAP* bitmap = nullptr; // owned until handed over
    bool created = false;
    const bitmap_memory& memory;
    decode_watch* watch;
    bool watched = false; // the watch was told the bitmap started
    FIBITMAP* header = nullptr;

    decoder(std::vector<std::string>& messages, const bitmap_memory& memory_, decode_watch* watch_)
        : memory(memory_), watch(watch_)
    {
        std::memset(&info, 0, sizeof info);
        info.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = give_up;
        error.pub.output_message = keep_message;
        error.messages = &messages;
    }
    ~decoder()
    {
        if (created)
            jpeg_destroy_decompress(&info);
        if (watched)
            watch->given_up();
        if (bitmap)
            memory.release(bitmap);
    }
    decoder(const decoder&) = delete;
    decoder& operator=(const decoder&) = delete;
};

// Source, saved markers and header, as FreeImage's loader asks for them.
// False when libjpeg gave up or the stream holds no image.
bool read_header(decoder& d, const unsigned char* data, std::size_t size)
{
    if (setjmp(d.error.jump))
        return false;
    jpeg_create_decompress(&d.info);
    d.created = true;
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&d.info, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m)
        jpeg_save_markers(&d.info, JPEG_APP0 + m, 0xFFFF);
    return jpeg_read_header(&d.info, TRUE) == JPEG_HEADER_OK;
}

// A JFXX extension segment makes FreeImage's loader print a line and load a
// thumbnail of its own: such files stay with it.
bool has_jfxx_segment(const jpeg_decompress_struct& info)
{
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0)
            continue;
        if (marker->data_length < 5 || std::memcmp(marker->data, "JFXX", 5) == 0)
            return true;
    }
    return false;
}

// The kinds decoded here: 8-bit samples, Huffman coding, YCbCr or grey, of
// the size and depth FreeImage's header load found.
bool is_taken(const jpeg_decompress_struct& info, FIBITMAP* header)
{
    const bool colour = info.jpeg_color_space == JCS_YCbCr && info.num_components == 3;
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1;
    return (colour || grey) && info.data_precision == 8 && !info.arith_code &&
           FreeImage_GetWidth(header) == info.image_width && FreeImage_GetHeight(header) == info.image_height &&
           FreeImage_GetBPP(header) == (colour ? 24u : 8u) && !has_jfxx_segment(info);
}

// Decodes every line into the bitmap, top row first, 16 lines a call. False
// when libjpeg gave up or memory ran out.
bool decode_lines(decoder& d)
{
    if (setjmp(d.error.jump))
        return false;
    jpeg_decompress_struct& info = d.info;
    // FreeImage's JPEG_ACCURATE: no scaling, libjpeg's default DCT and
    // upsampling.
    info.scale_num = 1;
    info.scale_denom = 1;
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    if (info.output_components != 4 || info.output_width != info.image_width ||
        info.output_height != info.image_height)
        return false;
    d.bitmap = d.memory.allocate(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
    if (!d.bitmap)
        return false;
    if (d.watch) {
        d.watch->started(d.bitmap, d.header);
        d.watched = true;
    }
    constexpr JDIMENSION lines_per_call = 16;
    JSAMPROW lines[lines_per_call];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        JDIMENSION count = info.output_height - first;
        if (count > lines_per_call)
            count = lines_per_call;
        for (JDIMENSION k = 0; k < count; ++k)
            lines[k] = FreeImage_GetScanLine(d.bitmap, static_cast<int>(first + k));
        jpeg_read_scanlines(&info, lines, count);
        if (d.watched)
            d.watch->lines_done(info.output_scanline);
    }
    jpeg_finish_decompress(&info);
    return true;
}

// What FreeImage's header load read from the markers: the ICC profile (its
// APP2 chunks joined in sequence order), the metadata models and the
// resolution.
bool take_header_data(FIBITMAP* bitmap, FIBITMAP* header)
{
    if (!FreeImage_CloneMetadata(bitmap, header))
        return false;
    const FIICCPROFILE* profile = FreeImage_GetICCProfile(header);
    if (profile && profile->data && profile->size > 0) {
        FIICCPROFILE* copy = FreeImage_CreateICCProfile(bitmap, profile->data, profile->size);
        if (!copy)
            return false;
        copy->flags = profile->flags;
    }
    return true;
}

// Rounded up to whole MCUs, as libjpeg's coefficient controller asks for
// them.
std::uint64_t whole_image_coefficient_bytes(const jpeg_decompress_struct& info)
{
    if (!info.progressive_mode && info.comps_in_scan >= info.num_components)
        return 0;
    const auto round_up = [](std::uint64_t value, std::uint64_t step) { return (value + step - 1) / step * step; };
    std::uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const std::uint64_t columns =
            round_up(component.width_in_blocks, static_cast<std::uint64_t>(component.h_samp_factor));
        const std::uint64_t rows =
            round_up(component.height_in_blocks, static_cast<std::uint64_t>(component.v_samp_factor));
        bytes += columns * rows * sizeof(JBLOCK);
    }
    return bytes;
}

} // namespace

bool read_jpeg_frame(const unsigned char* data, std::size_t size, jpeg_frame& frame)
{
    if (!data || size == 0)
        return false;
    std::vector<std::string> messages;
    static const bitmap_memory no_bitmap{nullptr, nullptr};
    decoder d(messages, no_bitmap, nullptr);
    if (!read_header(d, data, size))
        return false;
    frame.width = d.info.image_width;
    frame.height = d.info.image_height;
    frame.components = d.info.num_components;
    frame.coefficient_bytes = whole_image_coefficient_bytes(d.info);
    return true;
}

FIBITMAP* decode_jpeg_32_bits(const unsigned char* data, std::size_t size, FIBITMAP* header,
                              const bitmap_memory& memory, decode_watch* watch)
{
    if (!data || size == 0 || !header || !memory.allocate || !memory.release)
        return nullptr;
    std::vector<std::string> messages;
    decoder d(messages, memory, watch);
    d.header = header;
    // Header warnings were seen by FreeImage's header load already: a
    // stream that has any stays with FreeImage, so its lines come once.
    if (!read_header(d, data, size) || !messages.empty() || !is_taken(d.info, header))
        return nullptr;
    if (!decode_lines(d) || !take_header_data(d.bitmap, header))
        return nullptr;
    // FreeImage's loader sends libjpeg's messages this way, with the JPEG
    // format's number.
    for (const std::string& message : messages)
        FreeImage_OutputMessageProc(FIF_JPEG, message.c_str());
    FIBITMAP* bitmap = d.bitmap;
    d.bitmap = nullptr;
    d.watched = false;
    return bitmap;
}

} // namespace xo
