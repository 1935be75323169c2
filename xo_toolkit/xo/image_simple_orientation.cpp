// Turning an image upright: seven mirrorings and turns, built into a fresh
// image by the parallel loop and then put in place of the old pixels.

#include "xo/image_simple.h"

#include "xo/console_text.h"
#include "xo/image_freeimage_buffers.h"
#include "xo/image_freeimage_library.h"
#include "xo/image_orientation_walk.h"

#include <QRect>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <type_traits>
#include <utility>

namespace xo {

namespace {

using byte = unsigned char;

using orientation::is_transposing;
using orientation::source_walk;
using orientation::walk_for;

// Moves the result rows first..last, in column blocks so that a transposing
// walk reads each source row in short runs that stay in the cache.
template <int Bytes>
void move_rows(const source_walk& walk, byte* const target_top, std::ptrdiff_t target_pitch, int width, int first,
               int last)
{
    constexpr int block = 64;
    for (int x0 = 0; x0 < width; x0 += block) {
        const int x1 = std::min(width, x0 + block);
        for (int y = first; y <= last; ++y) {
            byte* target = target_top + static_cast<std::ptrdiff_t>(y) * target_pitch + std::ptrdiff_t(x0) * Bytes;
            const byte* source = walk.origin + x0 * walk.step_x + y * walk.step_y;
            for (int x = x0; x < x1; ++x, target += Bytes, source += walk.step_x)
                std::memcpy(target, source, Bytes);
        }
    }
}

using row_mover = void (*)(const source_walk&, byte*, std::ptrdiff_t, int, int, int);

// The mover for a pixel size; null for sizes no representation has.
row_mover mover_for(int bytes)
{
    switch (bytes) {
    case 1: return move_rows<1>;
    case 2: return move_rows<2>;
    case 3: return move_rows<3>;
    case 4: return move_rows<4>;
    case 6: return move_rows<6>;
    case 8: return move_rows<8>;
    case 12: return move_rows<12>;
    case 16: return move_rows<16>;
    default: return nullptr;
    }
}

// A bitmap of the source's own type and depth (masks, palette and
// transparency too) for the result; resolutions swap with the sides.
image_freeimage fresh_like(const image_freeimage& source, int width, int height, bool transposing)
{
    image_freeimage fresh;
    FIBITMAP* old = source.bitmap;
    // Every pixel is written, so a kept buffer serves photographs.
    const bool colour_32_bits = FreeImage_GetImageType(old) == FIT_BITMAP && FreeImage_GetBPP(old) == 32 &&
                                FreeImage_GetRedMask(old) == FI_RGBA_RED_MASK &&
                                FreeImage_GetGreenMask(old) == FI_RGBA_GREEN_MASK &&
                                FreeImage_GetBlueMask(old) == FI_RGBA_BLUE_MASK;
    fresh.bitmap = colour_32_bits ? allocate_reusable_32_bits(width, height)
                                  : FreeImage_AllocateT(FreeImage_GetImageType(old), width, height,
                                                        static_cast<int>(FreeImage_GetBPP(old)),
                                                        FreeImage_GetRedMask(old), FreeImage_GetGreenMask(old),
                                                        FreeImage_GetBlueMask(old));
    if (!fresh.bitmap)
        return fresh;
    const RGBQUAD* palette = FreeImage_GetPalette(old);
    RGBQUAD* new_palette = FreeImage_GetPalette(fresh.bitmap);
    const unsigned colours = std::min(FreeImage_GetColorsUsed(old), FreeImage_GetColorsUsed(fresh.bitmap));
    if (palette && new_palette && colours > 0) {
        std::memcpy(new_palette, palette, colours * sizeof(RGBQUAD));
        // A transparency table has at most 256 entries.
        FreeImage_SetTransparencyTable(fresh.bitmap, FreeImage_GetTransparencyTable(old),
                                       static_cast<int>(FreeImage_GetTransparencyCount(old)));
    } else if (FreeImage_GetBPP(old) != 32) {
        // A 32-bit bitmap's transparency is read from its alpha bytes (which
        // travel with the pixels), by a scan of every pixel: not worth it here.
        FreeImage_SetTransparent(fresh.bitmap, FreeImage_IsTransparent(old));
    }
    const unsigned x_resolution = FreeImage_GetDotsPerMeterX(old);
    const unsigned y_resolution = FreeImage_GetDotsPerMeterY(old);
    FreeImage_SetDotsPerMeterX(fresh.bitmap, transposing ? y_resolution : x_resolution);
    FreeImage_SetDotsPerMeterY(fresh.bitmap, transposing ? x_resolution : y_resolution);
    return fresh;
}

// The fresh image the strips fill, or one without pixels when it cannot be
// made (the crossbreed constructor has then shown its message).
template <typename Impl>
image_unified<Impl> fresh_result(const image_unified<Impl>& image, int width, int height, bool transposing)
{
    if constexpr (std::is_same_v<Impl, image_freeimage>)
        return image_unified<Impl>(fresh_like(image.impl, width, height, transposing));
    else
        return image_unified<Impl>(width, height, false);
}

// The image takes over the result's pixels; tags, flags and (FreeImage) the
// profile, its transforms and the metadata stay as they were, but for the
// metadata's orientation and size, which say what the pixels now are. The
// metadata holds the raw EXIF block, the only way maker notes reach a saved
// JPEG.
template <typename Impl>
void take_pixels(image_unified<Impl>& image, image_unified<Impl>& result)
{
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        // Cloning the metadata copies the resolutions too, which the result
        // has already, exchanged where the sides are.
        const unsigned x_resolution = FreeImage_GetDotsPerMeterX(result.impl.bitmap);
        const unsigned y_resolution = FreeImage_GetDotsPerMeterY(result.impl.bitmap);
        FreeImage_CloneMetadata(result.impl.bitmap, image.impl.bitmap);
        FreeImage_SetDotsPerMeterX(result.impl.bitmap, x_resolution);
        FreeImage_SetDotsPerMeterY(result.impl.bitmap, y_resolution);
        drop_exif_thumbnail(result.impl.bitmap);
        set_metadata_upright(result.impl.bitmap);
        const FIICCPROFILE* block = image.impl.get_icc_profile();
        if (block && block->data && block->size > 0) {
            FIICCPROFILE* copy = FreeImage_CreateICCProfile(result.impl.bitmap, block->data, block->size);
            if (copy)
                copy->flags = block->flags;
        }
        std::swap(image.impl.bitmap, result.impl.bitmap); // the old bitmap goes with the result
    } else if constexpr (std::is_same_v<Impl, image_crossbreed>) {
        static_cast<QImage&>(image.impl).swap(static_cast<QImage&>(result.impl));
    } else {
        image.impl = std::move(result.impl);
    }
}

template <typename Impl>
int bits_per_pixel(const image_unified<Impl>& image)
{
    if constexpr (std::is_same_v<Impl, image_freeimage>)
        return image.impl.bitmap ? static_cast<int>(FreeImage_GetBPP(image.impl.bitmap)) : 0;
    else
        return image.bytes_per_pixel() * 8;
}

} // namespace

template <typename Impl>
void image_unified<Impl>::correct_orientation(int code)
{
    if (code < 2 || code > 8)
        return;
    const int old_width = width();
    const int old_height = height();
    if (old_width <= 0 || old_height <= 0) {
        // Nothing to move; only the sides are exchanged.
        if constexpr (!std::is_same_v<Impl, image_freeimage> && !std::is_same_v<Impl, image_crossbreed>) {
            if (is_transposing(code))
                std::swap(impl.width, impl.height);
        }
        return;
    }
    // Pixels are moved whole at their own size (FreeImage images may have 1 to
    // 16 bytes per pixel); sizes below a byte cannot be moved that way.
    const int bits = bits_per_pixel(*this);
    const row_mover mover = bits % 8 == 0 ? mover_for(bits / 8) : nullptr;
    if (!mover) {
        xo::console_text(std::cout) << "correct_orientation does not support images with " << bits
                                    << " bits per pixel. Only whole bytes per pixel are supported.\n";
        return;
    }

    const bool transposing = is_transposing(code);
    const int new_width = transposing ? old_height : old_width;
    const int new_height = transposing ? old_width : old_height;
    image_unified result = fresh_result(*this, new_width, new_height, transposing);
    if (!result) {
        xo::console_text(std::cerr) << "correct_orientation: no memory for an image of " << new_width << " x "
                                    << new_height << " pixels; the image is left unchanged.\n";
        return;
    }

    const source_walk walk = walk_for(code, data_row(0), bytes_per_line(), bits / 8, old_width, old_height);
    image_threaded_process<Impl, 0>(
        result, QRect(0, 0, new_width, new_height),
        [walk, mover, new_width](image_unified& target, QRect strip) {
            mover(walk, target.data_row(0), target.bytes_per_line(), new_width, strip.top(), strip.bottom());
        },
        false);
    take_pixels(*this, result);
}

template void image_unified<image_simple<1, unsigned char>>::correct_orientation(int);
template void image_unified<image_simple<3, unsigned char>>::correct_orientation(int);
template void image_unified<image_simple<4, unsigned char>>::correct_orientation(int);
template void image_unified<image_freeimage>::correct_orientation(int);
template void image_unified<image_crossbreed>::correct_orientation(int);

} // namespace xo
