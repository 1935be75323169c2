// The simple images' file constructors: files are read through Qt's readers
// (not FreeImage) and taken as ARGB32.

#include "xo/image_simple_buffer.h"

#include "xo/image_qimage_handle.h"

#include <QRgb>

namespace xo {

namespace {

template <int N>
void store_pixel(QRgb argb, unsigned char* out)
{
    if constexpr (N == 1) {
        out[0] = static_cast<unsigned char>((qBlue(argb) + qGreen(argb) + qRed(argb)) / 3);
    } else if constexpr (N == 3) {
        out[0] = static_cast<unsigned char>(qRed(argb));
        out[1] = static_cast<unsigned char>(qGreen(argb));
        out[2] = static_cast<unsigned char>(qBlue(argb));
    } else {
        out[0] = static_cast<unsigned char>(qBlue(argb));
        out[1] = static_cast<unsigned char>(qGreen(argb));
        out[2] = static_cast<unsigned char>(qRed(argb));
        out[3] = static_cast<unsigned char>(qAlpha(argb));
    }
}

// The file as ARGB32; null when Qt cannot read it. Names typed or pasted
// with surrounding white space name the file without it.
qimage_handle read_argb32(const QString& path)
{
    const qimage_handle file(path.trimmed());
    return file.convert_to_format(QImage::Format_ARGB32);
}

} // namespace

template <int N, typename T>
image_simple<N, T>::image_simple(const QString& path, bool, const xo::exif_tag_map&)
{
    const qimage_handle argb = read_argb32(path);
    const QImage& pixels = argb.qimage();
    width = pixels.width();
    height = pixels.height();
    allocate(); // throws std::bad_alloc
    for (int y = 0; y < height && count > 0; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        T* out = data_row(y);
        for (int x = 0; x < width; ++x, out += N)
            store_pixel<N>(in[x], out);
    }
}

template image_simple<1, unsigned char>::image_simple(const QString&, bool, const xo::exif_tag_map&);
template image_simple<3, unsigned char>::image_simple(const QString&, bool, const xo::exif_tag_map&);
template image_simple<4, unsigned char>::image_simple(const QString&, bool, const xo::exif_tag_map&);

} // namespace xo
