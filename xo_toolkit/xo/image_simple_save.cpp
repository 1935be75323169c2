// Saving a unified image: the pixels through the representation's writer and
// the tag map through ExifTool (orientation reset, the new size), both into a
// new file beside the target that takes the target's place only when it is
// complete.

#include "xo/image_simple.h"

#include "xo/exiftool.h"
#include "xo/file_io.h"
#include "xo/file_replace.h"
#include "xo/image_qimage_handle.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLatin1String>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <functional>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xo {

namespace {

// Writes through Qt into `file`, replacing its contents, through a descriptor
// of ours: Qt cannot spell a name that is not UTF-8. `name` (the target's)
// gives the format when `format` is empty.
write_outcome write_qimage_into(const QImage& image, const QByteArray& file, const QString& name,
                                const std::string& format, int quality)
{
    const QByteArray qt_format =
        format.empty() ? QFileInfo(name).suffix().toLower().toLatin1() : QByteArray(format.c_str());
    const int fd = ::open(file.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return write_outcome::failure("it cannot be opened for writing: " + error_text(errno));
    QFile out;
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return write_outcome::failure("it cannot be opened for writing");
    }
    const bool saved = image.save(&out, qt_format.constData(), quality) && out.flush() &&
                       out.error() == QFileDevice::NoError;
    if (saved)
        return write_outcome::success();
    return write_outcome::failure(out.error() != QFileDevice::NoError
                                      ? out.errorString().toStdString()
                                      : "Qt cannot write this image as " + qt_format.toStdString());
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
write_outcome write_pixels_into(const Impl& impl, const QByteArray& file, const QString& name,
                                const std::string& format, int quality, save_libraries library)
{
    if constexpr (std::is_same_v<Impl, image_freeimage>) {
        return impl.write_into(file, name, quality, library);
    } else if constexpr (std::is_same_v<Impl, image_crossbreed>) {
        return write_qimage_into(impl, file, name, format, quality);
    } else if constexpr (std::is_same_v<Impl, image_simple<1, unsigned char>>) {
        const qimage_handle argb = argb_copy_of(
            impl, [](const unsigned char* p) { return 0xFF000000u | static_cast<std::uint32_t>(p[0]) * 0x010101u; });
        const qimage_handle grey = argb.convert_to_format(QImage::Format_Indexed8, grey_table(), Qt::AutoColor);
        return write_qimage_into(grey.qimage(), file, name, format, quality);
    } else if constexpr (std::is_same_v<Impl, image_simple<3, unsigned char>>) {
        const qimage_handle argb = argb_copy_of(impl, [](const unsigned char* p) {
            return 0xFF000000u | static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 |
                   static_cast<std::uint32_t>(p[2]);
        });
        const qimage_handle rgb = argb.convert_to_format(QImage::Format_RGB888, Qt::AutoColor);
        return write_qimage_into(rgb.qimage(), file, name, format, quality);
    } else {
        const qimage_handle argb = argb_copy_of(impl, [](const unsigned char* p) {
            std::uint32_t word;
            std::memcpy(&word, p, 4);
            return word;
        });
        return write_qimage_into(argb.qimage(), file, name, format, quality);
    }
}

bool same_file_state(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// ExifTool writes the tags into the new file before that file takes the
// target's place, so the target only ever holds a complete file. A tag write
// that fails after ExifTool began rewriting the file (a time-out, a lost
// process) may have left it cut short: the pixels are then written afresh,
// without tags. A failed tag write is not a failed save; its problem goes to
// `tags_problem`. ExifTool's lines name the file as `target`, the name the
// new file takes.
write_outcome write_tags_into(const QByteArray& file, const QString& target, const exif_tag_map& map,
                              const std::function<write_outcome(const QByteArray&)>& write_pixels,
                              QString& tags_problem)
{
    struct stat before {};
    ::stat(file.constData(), &before);
    // ExifTool writes beside the file and renames its copy over it; a
    // program ended meanwhile by a signal removes that copy too.
    const QByteArray exiftool_copy = file + "_exiftool_tmp";
    const unfinished_file copy_in_flight(exiftool_copy);
    tags_written tagged = exiftool::write_tags_with_outcome(decode_file_name(file), map, target);
    if (tagged.written)
        return write_outcome::success();
    tags_problem = std::move(tagged.problem);
    ::unlink(exiftool_copy.constData());
    struct stat after {};
    if (::stat(file.constData(), &after) == 0 && same_file_state(before, after))
        return write_outcome::success();
    return write_pixels(file);
}

} // namespace

template <typename Impl>
bool image_unified<Impl>::save(const QString& path, std::string format, int quality, save_libraries library,
                               bool copy_tags, bool reset_orientation, bool skip_tags) const
{
    return save_with_outcome(path, std::move(format), quality, library, copy_tags, reset_orientation, skip_tags)
        .written;
}

template <typename Impl>
saving_outcome image_unified<Impl>::save_with_outcome(const QString& path, std::string format, int quality,
                                                      save_libraries library, bool copy_tags, bool reset_orientation,
                                                      bool skip_tags) const
{
    saving_outcome outcome;
    if (width() < 1 && height() < 1)
        return outcome;
    const auto write_pixels = [&](const QByteArray& file) {
        return write_pixels_into(impl, file, path, format, quality, library);
    };
    exif_tag_map map;
    if (!skip_tags) {
        map = copy_tags ? tags : exif_tag_map{};
        if (reset_orientation) {
            map.erase(QStringLiteral("Orientation"));
            map[QStringLiteral("Orientation#")] = QStringLiteral("1");
        }
        // What ExifTool read of the source's own pixels, from a JPEG's frame
        // (its File group), a PNG's header or a TIFF's first directory, says
        // nothing true of the output's: written back it lands in IFD0, where
        // a JPEG's must not be, and says 4:2:0 of 4:2:2 pixels or a turned
        // image's old width. The output's size is its ExifImageWidth and
        // ExifImageHeight.
        for (const char* source_pixels : {"ImageWidth", "ImageHeight", "YCbCrSubSampling"})
            map.erase(QLatin1String(source_pixels));
        map[QStringLiteral("ExifImageWidth")] = QString::number(width());
        map[QStringLiteral("ExifImageHeight")] = QString::number(height());
        // The bridge also drops binary-data placeholders and refuses a path
        // ExifTool must not see; the pixels are written either way.
        map = exiftool::remove_nonwriteable_tags(map, false);
    }
    const write_outcome written = write_file_replacing(path, [&](const QByteArray& file) {
        write_outcome pixels = write_pixels(file);
        if (!pixels || skip_tags)
            return pixels;
        return write_tags_into(file, path, map, write_pixels, outcome.tags_problem);
    });
    outcome.written = written.written;
    outcome.reason = written.reason;
    if (!written)
        return outcome;
    // A backup an earlier ExifTool write may have left beside the output.
    ::unlink((encode_file_name(path) + "_original").constData());
    return outcome;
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

template saving_outcome image_unified<image_simple<1, unsigned char>>::save_with_outcome(const QString&, std::string,
                                                                                         int, save_libraries, bool,
                                                                                         bool, bool) const;
template saving_outcome image_unified<image_simple<3, unsigned char>>::save_with_outcome(const QString&, std::string,
                                                                                         int, save_libraries, bool,
                                                                                         bool, bool) const;
template saving_outcome image_unified<image_simple<4, unsigned char>>::save_with_outcome(const QString&, std::string,
                                                                                         int, save_libraries, bool,
                                                                                         bool, bool) const;
template saving_outcome image_unified<image_freeimage>::save_with_outcome(const QString&, std::string, int,
                                                                          save_libraries, bool, bool, bool) const;
template saving_outcome image_unified<image_crossbreed>::save_with_outcome(const QString&, std::string, int,
                                                                           save_libraries, bool, bool, bool) const;

} // namespace xo
