// PNG streams in memory for every representation. The bytes of a pixel go to
// the encoder and come back from the decoder exactly as they lie in memory,
// so 4-byte images (blue, green, red, alpha) give streams whose red and blue
// channels are exchanged; a stream saved from an image loads back unchanged.

#include "xo/image_unified.h"

#include "xo/console_text.h"
#include "xo/fpng.h"
#include "xo/image_freeimage_library.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace xo {

namespace {

template <typename Impl>
constexpr bool is_simple_grey = std::is_same_v<Impl, image_simple<1, unsigned char>>;

// The channel count the encoder is told, or 0 when the kit takes no such
// pixels (one-byte images, FreeImage depths other than 24- and 32-bit colour).
template <typename Impl>
unsigned encoder_channels(const Impl& image)
{
    if constexpr (is_simple_grey<Impl>) {
        return 0;
    } else if constexpr (std::is_same_v<Impl, image_freeimage>) {
        const int bytes = image.bytes_per_pixel();
        const bool colour = FreeImage_GetImageType(image.bitmap) == FIT_BITMAP && (bytes == 3 || bytes == 4);
        return colour ? static_cast<unsigned>(bytes) : 0;
    } else {
        return static_cast<unsigned>(image_detail::bytes_per_pixel_of(image));
    }
}

// What the decoder is asked for: the new image's own pixel size. A FreeImage
// image is always rebuilt with 32 bits, whatever it held before.
template <typename Impl>
constexpr unsigned decoder_channels()
{
    if constexpr (is_simple_grey<Impl>)
        return 0;
    else if constexpr (std::is_same_v<Impl, image_simple<3, unsigned char>>)
        return 3;
    else
        return 4;
}

// Sizes every representation can hold: the byte count fits an int (QImage's
// limit, and the count type of the other representations).
bool representable(unsigned width, unsigned height, unsigned channels)
{
    return width > 0 && height > 0 &&
           static_cast<std::uint64_t>(width) * height * channels <= static_cast<std::uint64_t>(INT_MAX);
}

// The rows packed without padding, top row first: the image's own memory when
// its rows already lie that way, else a packed copy in `scratch`. 24-bit
// FreeImage rows are padded to 4 bytes.
template <typename Impl>
const unsigned char* packed_rows(const image_unified<Impl>& image, unsigned channels,
                                 std::vector<unsigned char>& scratch)
{
    const std::size_t row_bytes = static_cast<std::size_t>(image.width()) * channels;
    if (image.bytes_per_line() == static_cast<std::ptrdiff_t>(row_bytes))
        return image.data_row(0);
    scratch.resize(row_bytes * static_cast<std::size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(scratch.data() + static_cast<std::size_t>(y) * row_bytes, image.data_row(y), row_bytes);
    return scratch.data();
}

memory_plain<char> to_malloc_block(const std::vector<unsigned char>& bytes)
{
    if (bytes.empty())
        return {};
    auto* block = static_cast<char*>(std::malloc(bytes.size()));
    if (!block)
        throw std::bad_alloc();
    std::memcpy(block, bytes.data(), bytes.size());
    return {block, bytes.size()};
}

// Copies packed rows into an image, row by row (its rows may be padded).
template <typename Image>
void copy_rows_into(Image& image, const std::vector<unsigned char>& pixels, unsigned width, unsigned height,
                    unsigned channels)
{
    const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
    for (unsigned y = 0; y < height; ++y)
        std::memcpy(image.data_row(static_cast<int>(y)), pixels.data() + y * row_bytes, row_bytes);
}

// Builds the new representation first, so that a failure leaves the old one;
// false when it cannot be made.
template <typename Impl>
bool replace_pixels(Impl& impl, const std::vector<unsigned char>& pixels, unsigned width, unsigned height)
{
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        image_freeimage fresh(w, h, false); // 32-bit, no profile, no transforms
        if (!fresh.bitmap)
            return false;
        copy_rows_into(fresh, pixels, width, height, 4);
        impl = std::move(fresh);
    } else if constexpr (std::is_same_v<Impl, image_crossbreed>) {
        image_crossbreed fresh(w, h); // the out-of-memory message when Qt refuses
        if (fresh.isNull())
            return false;
        fresh.detach_pixels();
        copy_rows_into(fresh, pixels, width, height, 4);
        impl.assign_checked(fresh);
    } else {
        Impl fresh(w, h); // std::bad_alloc before the old block is freed
        std::memcpy(fresh.data, pixels.data(), fresh.byte_count());
        impl = std::move(fresh);
    }
    return true;
}

} // namespace

template <typename Impl>
memory_plain<char> image_unified<Impl>::save_to_memory_fpng() const
{
    if (width() <= 0 || height() <= 0 || bytes_per_pixel() <= 0)
        return {};
    const unsigned channels = encoder_channels(impl);
    if (channels == 0)
        return {};
    std::vector<unsigned char> scratch;
    const unsigned char* rows = packed_rows(*this, channels, scratch);
    std::vector<unsigned char> png;
    // A failed encoding leaves `png` empty, which gives the empty result.
    fpng::fpng_encode_image_to_memory(rows, static_cast<unsigned>(width()), static_cast<unsigned>(height()),
                                      channels, png, 0);
    return to_malloc_block(png);
}

template <typename Impl>
bool image_unified<Impl>::load_from_memory_fpng(const memory_plain<char>& png)
{
    constexpr unsigned desired = decoder_channels<Impl>();
    if (desired == 0 || png.size == 0 || !png.data || png.size > UINT_MAX)
        return false;
    std::vector<unsigned char> pixels;
    unsigned decoded_width = 0;
    unsigned decoded_height = 0;
    unsigned channels_in_file = 0;
    if (fpng::fpng_decode_memory(png.data, static_cast<unsigned>(png.size), pixels, decoded_width, decoded_height,
                                 channels_in_file, desired) != fpng::FPNG_DECODE_SUCCESS)
        return false;
    if (!representable(decoded_width, decoded_height, desired))
        return false;
    console_text(std::cout) << "w: " << decoded_width << " h: " << decoded_height << " channels: " << channels_in_file
                            << " \n";
    return replace_pixels(impl, pixels, decoded_width, decoded_height);
}

template memory_plain<char> image_unified<image_simple<1, unsigned char>>::save_to_memory_fpng() const;
template memory_plain<char> image_unified<image_simple<3, unsigned char>>::save_to_memory_fpng() const;
template memory_plain<char> image_unified<image_simple<4, unsigned char>>::save_to_memory_fpng() const;
template memory_plain<char> image_unified<image_freeimage>::save_to_memory_fpng() const;
template memory_plain<char> image_unified<image_crossbreed>::save_to_memory_fpng() const;

template bool image_unified<image_simple<1, unsigned char>>::load_from_memory_fpng(const memory_plain<char>&);
template bool image_unified<image_simple<3, unsigned char>>::load_from_memory_fpng(const memory_plain<char>&);
template bool image_unified<image_simple<4, unsigned char>>::load_from_memory_fpng(const memory_plain<char>&);
template bool image_unified<image_freeimage>::load_from_memory_fpng(const memory_plain<char>&);
template bool image_unified<image_crossbreed>::load_from_memory_fpng(const memory_plain<char>&);

} // namespace xo
