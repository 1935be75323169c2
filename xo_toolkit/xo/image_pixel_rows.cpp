/*
 * Tells whether an image's pixels are 4-byte blue, green, red, alpha, for writable_rows, and
 * prints the line for images it refuses.
 */
#include "xo/image_pixel_rows.h"

#include "xo/console_text.h"
#include "xo/image_freeimage_library.h"

#include <iostream>

namespace xo::image_detail {

bool is_bgra_bitmap(const image_freeimage& image)
{
    // A null bitmap is refused before FreeImage is asked. Testing FIT_BITMAP shuts out types such
    // as FIT_FLOAT or FIT_UINT32, which also report 32 bits per pixel.
    return image.bitmap && FreeImage_GetImageType(image.bitmap) == FIT_BITMAP && FreeImage_GetBPP(image.bitmap) == 32;
}

bool is_bgra_qimage(const image_crossbreed& image)
{
    switch (image.format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_RGB32:
    // RGB32 is accepted: its fourth byte is always 0xFF, but it sits where alpha does.
    case QImage::Format_ARGB32_Premultiplied: return true;
    default: return false;
    }
}

void report_unsupported_pixels(const char* operation, int bits_per_pixel)
{
    xo::console_text(std::cout)
        << operation << " does not support this image (" << bits_per_pixel
        << " bits per pixel). Only images of 8-bit blue, green, red and alpha channels, 4 bytes per pixel, "
           "are supported; the image is left unchanged.\n";
}

} // namespace xo::image_detail
