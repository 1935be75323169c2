// Saving a unified image: the pixels through the representation's writer, then
// the tag map through ExifTool, with the orientation reset and the new size.

#include "xo/image_simple.h"

#include "xo/exiftool.h"
#include "xo/file_replace.h"
#include "xo/image_qimage_handle.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QVector>

#include <cstring>
#include <type_traits>

namespace xo {

namespace {

// Writes through Qt into a new file that replaces `path` only on success, so
// a failed write never harms a file already there. The temporary file's name
// says nothing about the format, so an empty format is taken from `path`.
bool save_replacing(const QImage& image, const QString& path, const std::string& format, int quality)
{
    const QByteArray qt_format =
        format.empty() ? QFileInfo(path).suffix().toLower().toLatin1() : QByteArray(format.c_str());
    return write_file_replacing(path, [&](const QByteArray& temporary) {
        return image.save(QFile::decodeName(temporary), qt_format.constData(), quality);
    });
}

// Writes the pixels of a simple image into a fresh ARGB32 QImage, one word
// per pixel as `to_word` makes it. A QImage that could not be created takes
// nothing, so its save fails.
template <int N, typename ToWord>
qimage_handle argb_copy_of(const image_simple<N, unsigned char>& image, ToWord to_word)
{
    qimage_handle handle(QSize(image.width, image.height), QImage::Format_ARGB32);
    QImage& target = handle.qimage();
    if (target.isNull())
        return handle;
    const int width = std::min(image.width, target.width());
    const int height = std::min(image.height, target.height());
    for (int y = 0; y < height; ++y) {
        const unsigned char* source = image.data_row(y);
        auto* words = reinterpret_cast<std::uint32_t*>(target.scanLine(y));
        for (int x = 0; x < width; ++x)
            words[x] = to_word(source + static_cast<std::ptrdiff_t>(x) * N);
    }
    return handle;
}

QVector<QRgb> grey_table()
{
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = 0xFF000000u | static_cast<std::uint32_t>(i) * 0x010101u;
    return table;
}

template <typename Impl>
bool write_pixels(const Impl& impl, const QString& path, const std::string& format, int quality,
                  save_libraries library)
{
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        return impl.save(path, quality, library);
    } else if constexpr (std::is_same_v<Impl, image_crossbreed>) {
        return save_replacing(impl, path, format, quality);
    } else if constexpr (std::is_same_v<Impl, image_simple<1, unsigned char>>) {
        const qimage_handle argb = argb_copy_of(
            impl, [](const unsigned char* p) { return 0xFF000000u | static_cast<std::uint32_t>(p[0]) * 0x010101u; });
        const qimage_handle grey = argb.convert_to_format(QImage::Format_Indexed8, grey_table(), Qt::AutoColor);
        return save_replacing(grey.qimage(), path, format, quality);
    } else if constexpr (std::is_same_v<Impl, image_simple<3, unsigned char>>) {
        const qimage_handle argb = argb_copy_of(impl, [](const unsigned char* p) {
            return 0xFF000000u | static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 |
                   static_cast<std::uint32_t>(p[2]);
        });
        const qimage_handle rgb = argb.convert_to_format(QImage::Format_RGB888, Qt::AutoColor);
        return save_replacing(rgb.qimage(), path, format, quality);
    } else {
        const qimage_handle argb = argb_copy_of(impl, [](const unsigned char* p) {
            std::uint32_t word;
            std::memcpy(&word, p, 4);
            return word;
        });
        return save_replacing(argb.qimage(), path, format, quality);
    }
}

} // namespace

template <typename Impl>
bool image_unified<Impl>::save(const QString& path, std::string format, int quality, save_libraries library,
                               bool copy_tags, bool reset_orientation, bool skip_tags) const
{
    if (width() < 1 && height() < 1)
        return false;
    if (!write_pixels(impl, path, format, quality, library))
        return false;
    if (!skip_tags) {
        exif_tag_map map = copy_tags ? tags : exif_tag_map{};
        if (reset_orientation) {
            map.erase(QStringLiteral("Orientation"));
            map[QStringLiteral("Orientation#")] = QStringLiteral("1");
        }
        map[QStringLiteral("ExifImageWidth")] = QString::number(width());
        map[QStringLiteral("ExifImageHeight")] = QString::number(height());
        // The bridge also drops binary-data placeholders and refuses a path
        // ExifTool must not see; the pixels are written either way.
        exiftool::write_tags(path, exiftool::remove_nonwriteable_tags(map, false));
    }
    // A backup an earlier ExifTool write may have left beside the output.
    QFile::remove(path + QStringLiteral("_original"));
    return true;
}

template bool image_unified<image_simple<1, unsigned char>>::save(const QString&, std::string, int, save_libraries,
                                                                   bool, bool, bool) const;
template bool image_unified<image_simple<3, unsigned char>>::save(const QString&, std::string, int, save_libraries,
                                                                   bool, bool, bool) const;
template bool image_unified<image_simple<4, unsigned char>>::save(const QString&, std::string, int, save_libraries,
                                                                   bool, bool, bool) const;
template bool image_unified<image_freeimage>::save(const QString&, std::string, int, save_libraries, bool, bool,
                                                    bool) const;
template bool image_unified<image_crossbreed>::save(const QString&, std::string, int, save_libraries, bool, bool,
                                                     bool) const;

} // namespace xo
