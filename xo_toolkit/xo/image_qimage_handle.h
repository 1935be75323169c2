#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

namespace xo {

// A shared owner of one QImage: copies of a handle share the image, which is
// released with the last of them. A handle may be empty (no QImage); every
// operation then works on a null QImage.
//
// The simple images read their files through it, and their saving builds,
// converts and writes its temporary QImage through it.
class qimage_handle {
public:
    qimage_handle() = default;
    // The file read by Qt's own readers (format by content and suffix); a
    // null image when it cannot be read.
    explicit qimage_handle(const QString& path);
    // A new image of that size with undefined pixels. When Qt cannot make it
    // although a side is non-zero, the out-of-memory message is shown and the
    // handle holds a null image.
    qimage_handle(const QSize& size, QImage::Format format);

    qimage_handle convert_to_format(QImage::Format format, Qt::ImageConversionFlags flags = Qt::AutoColor) const;
    qimage_handle convert_to_format(QImage::Format format, const QVector<QRgb>& colour_table,
                                    Qt::ImageConversionFlags flags = Qt::AutoColor) const;
    // QImage::save of the held image.
    bool save(const QString& path, const char* format = nullptr, int quality = -1) const;

    int width() const { return qimage().width(); }
    int height() const { return qimage().height(); }
    bool is_empty() const { return !image; }

    // The held image; an empty handle first gets a null image of its own.
    QImage& qimage();
    // The held image, or a null one for an empty handle.
    const QImage& qimage() const;

    // The out-of-memory message: the installed handler, else a line on
    // standard error (see xo/image_out_of_memory.h).
    static void out_of_memory_message(int width, int height);
    using out_of_memory_handler = std::function<void(int width, int height)>;
    // Installs a handler and returns the previous one; an empty handler
    // restores the line on standard error.
    static out_of_memory_handler set_out_of_memory_handler(out_of_memory_handler handler);

private:
    explicit qimage_handle(QImage&& taken) : image(std::make_shared<QImage>(std::move(taken))) {}

    std::shared_ptr<QImage> image;
};

} // namespace xo
