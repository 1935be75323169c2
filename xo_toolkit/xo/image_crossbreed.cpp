/*
 * Implements the QImage-backed ARGB32 image. Its constructors report allocation failure through
 * one shared out-of-memory notice, its copies are deep, and its pixel access reads the const bits
 * so that shared data stays shared until detach_pixels is called. The notice is a function-local
 * static used both by the message and by the handler replacement, so installing a handler changes
 * what every later failure does.
 */
#include "xo/image_crossbreed.h"

#include "xo/image_out_of_memory.h"
#include "xo/image_unified.h"

#include <algorithm>
#include <utility>

namespace xo {

namespace {

out_of_memory_notice& notice()
{
    static out_of_memory_notice instance;
    return instance;
}

int clamp_to(int value, int size)
{
    // Pins a coordinate into 0..size - 1. For example, -5 gives 0, and 120 in a width of 100 gives
    // 99.
    return std::max(0, std::min(value, size - 1));
}

} // namespace

image_crossbreed::image_crossbreed(int width, int height) : QImage(width, height, QImage::Format_ARGB32)
{
    if (isNull() && width != 0 && height != 0)
        out_of_memory_message(width, height);
}

image_crossbreed::image_crossbreed(int width, int height, xo::pixel_argb fill) : image_crossbreed(width, height)
{
    QImage::fill(fill.value());
}

image_crossbreed::image_crossbreed(const QString& path, bool, const xo::exif_tag_map&)
    : QImage(QImage(path).convertToFormat(QImage::Format_ARGB32, Qt::ColorOnly))
{
}

image_crossbreed::image_crossbreed(const image_crossbreed& other) : image_simple<4, unsigned char>(), QImage(other.copy())
{
}

image_crossbreed& image_crossbreed::operator=(const image_crossbreed& other)
{
    // Skipping self-assignment avoids a pointless copy. Otherwise copy() gives fresh pixels, so
    // the two images never share storage.
    if (this != &other)
        QImage::operator=(other.copy());
    return *this;
}

image_crossbreed& image_crossbreed::assign_checked(const QImage& source)
{
    if (source.isNull())
        QImage::operator=(QImage());
    else
        QImage::operator=(source);
    // A failed copy leaves a null 0x0 image, whose rect differs from a non-empty source's, and
    // that difference triggers the message. A null source gives a null result and no message.
    if (rect() != source.rect())
        out_of_memory_message(width(), height());
    return *this;
}

xo::pixel_argb& image_crossbreed::get(int x, int y) const
{
    // The index is computed in ptrdiff_t so that width * y cannot overflow int; for example, (3,
    // 2) in width 10 gives index 23. This relies on ARGB32 rows being exactly 4 * width bytes.
    const std::ptrdiff_t index = clamp_to(x, width()) + static_cast<std::ptrdiff_t>(width()) * clamp_to(y, height());
    return reinterpret_cast<xo::pixel_argb*>(const_cast<uchar*>(constBits()))[index];
}

unsigned char* image_crossbreed::data_row(int y) const
{
    // y is not clamped here, unlike in get.
    return const_cast<uchar*>(constBits()) + static_cast<std::ptrdiff_t>(y) * bytesPerLine();
}

void image_crossbreed::detach_pixels()
{
    if (!isNull())
        bits(); // the non-const accessor copies shared or read-only pixels
}

xo::image_unified<xo::image_crossbreed> image_crossbreed::to_crossbreed() const
{
    return image_unified<image_crossbreed>(*this);
}

void image_crossbreed::out_of_memory_message(int width, int height)
{
    notice().show(width, height);
}

image_crossbreed::out_of_memory_handler image_crossbreed::set_out_of_memory_handler(out_of_memory_handler handler)
{
    return notice().replace(std::move(handler));
}

} // namespace xo
