#pragma once

#include "xo/exif_tag_map.h"
#include "xo/image_pixel.h"
#include "xo/image_simple_buffer.h"

#include <QImage>
#include <QString>

#include <cstddef>
#include <functional>

namespace xo {

template <typename Impl>
class image_unified;

// An image held as a QImage in ARGB32 format (4 bytes per pixel, blue, green,
// red, alpha in memory, top row first), for code that draws or displays with
// Qt. The image_simple<4> base stays empty: the pixels are the QImage's.
class image_crossbreed : public image_simple<4, unsigned char>, public QImage {
public:
    using QImage::height;
    using QImage::width;

    image_crossbreed() = default;
    // ARGB32 with undefined pixels; the out-of-memory message when Qt cannot
    // allocate it although both sides are non-zero.
    image_crossbreed(int width, int height);
    image_crossbreed(int width, int height, xo::pixel_argb fill);
    // Reads the file with Qt's own readers; the flag and the tags are not used.
    image_crossbreed(const QString& path, bool, const xo::exif_tag_map& tags);
    // Deep copies: no pixel sharing with the source.
    image_crossbreed(const image_crossbreed& other);
    image_crossbreed& operator=(const image_crossbreed& other);
    ~image_crossbreed() override = default;

    // Takes over `source` (shared until written); shows the out-of-memory
    // message when the result does not have the source's size.
    image_crossbreed& assign_checked(const QImage& source);

    // The pixel at (x, y), both clamped into the image. Reads the bits through
    // the const accessor, so a shared image is not detached.
    xo::pixel_argb& get(int x, int y) const;
    // Row y of the pixels, without detaching (safe on worker threads). Before
    // strips write through it the owning thread calls detach_pixels().
    unsigned char* data_row(int y) const;
    std::ptrdiff_t bytes_per_line() const { return QImage::bytesPerLine(); }
    // Gives the image pixel storage of its own, so writes never reach another
    // image that shares it.
    void detach_pixels();

    xo::image_unified<xo::image_crossbreed> to_crossbreed() const;

    // The out-of-memory message: the installed handler (the application
    // object's message box, a test's recorder), else a line on standard error
    // (see xo/image_out_of_memory.h).
    static void out_of_memory_message(int width, int height);
    using out_of_memory_handler = std::function<void(int width, int height)>;
    // Installs a handler and returns the previous one; an empty handler
    // restores the line on standard error.
    static out_of_memory_handler set_out_of_memory_handler(out_of_memory_handler handler);
};

} // namespace xo
