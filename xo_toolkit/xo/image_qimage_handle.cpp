/*
 * Wraps a QImage in a shared_ptr so that copies share one image. Each conversion returns a new
 * handle that owns the converted result. All handles share one out-of-memory notice, a
 * function-local static.
 */
#include "xo/image_qimage_handle.h"

#include "xo/image_out_of_memory.h"

#include <utility>

namespace xo {

namespace {

out_of_memory_notice& notice()
{
    static out_of_memory_notice instance;
    return instance;
}

} // namespace

qimage_handle::qimage_handle(const QString& path) : qimage_handle(QImage(path))
{
}

qimage_handle::qimage_handle(const QSize& size, QImage::Format format) : qimage_handle(QImage(size, format))
{
    // A size with a zero side, such as 0 x 100, gives a null QImage as expected. So only a failed
    // request for a non-empty size counts as out of memory.
    if (image->isNull() && !size.isNull())
        out_of_memory_message(size.width(), size.height());
}

qimage_handle qimage_handle::convert_to_format(QImage::Format format, Qt::ImageConversionFlags flags) const
{
    return qimage_handle(qimage().convertToFormat(format, flags));
}

qimage_handle qimage_handle::convert_to_format(QImage::Format format, const QVector<QRgb>& colour_table,
                                               Qt::ImageConversionFlags flags) const
{
    return qimage_handle(qimage().convertToFormat(format, colour_table, flags));
}

bool qimage_handle::save(const QString& path, const char* format, int quality) const
{
    return qimage().save(path, format, quality);
}

QImage& qimage_handle::qimage()
{
    if (!image)
        image = std::make_shared<QImage>();
    return *image;
}

const QImage& qimage_handle::qimage() const
{
    // Returning a shared static null image means a const read allocates nothing, and is_empty
    // stays true afterwards.
    static const QImage null_image;
    return image ? *image : null_image;
}

void qimage_handle::out_of_memory_message(int width, int height)
{
    notice().show(width, height);
}

qimage_handle::out_of_memory_handler qimage_handle::set_out_of_memory_handler(out_of_memory_handler handler)
{
    return notice().replace(std::move(handler));
}

} // namespace xo
