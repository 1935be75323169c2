#include "xo/image_crossbreed.h"

#include "xo/image_unified.h"

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <utility>

namespace xo {

namespace {

std::mutex& handler_mutex()
{
    static std::mutex mutex;
    return mutex;
}

image_crossbreed::out_of_memory_handler& installed_handler()
{
    static image_crossbreed::out_of_memory_handler handler;
    return handler;
}

void show_out_of_memory_box(int width, int height)
{
    const QString title = QObject::tr("Out Of Memory while creating an image.");
    const QString text = QObject::tr("There seems to be not enough usable memory.\nYou can work with smaller images or "
                                     "use a 64-bit version of this program to avoid this problem. %1 %2")
                             .arg(width)
                             .arg(height);
    // A box needs a widget application and its thread; elsewhere the text goes
    // to standard error instead of crashing.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application || QThread::currentThread() != application->thread()) {
        std::cerr << title.toStdString() << " " << text.toStdString() << std::endl;
        return;
    }
    QMessageBox::critical(nullptr, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

int clamp_to(int value, int size)
{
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
    if (rect() != source.rect())
        out_of_memory_message(width(), height());
    return *this;
}

xo::pixel_argb& image_crossbreed::get(int x, int y) const
{
    const std::ptrdiff_t index = clamp_to(x, width()) + static_cast<std::ptrdiff_t>(width()) * clamp_to(y, height());
    return reinterpret_cast<xo::pixel_argb*>(const_cast<uchar*>(constBits()))[index];
}

unsigned char* image_crossbreed::data_row(int y) const
{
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
    out_of_memory_handler handler;
    {
        std::lock_guard<std::mutex> guard(handler_mutex());
        handler = installed_handler();
    }
    if (handler)
        handler(width, height);
    else
        show_out_of_memory_box(width, height);
}

image_crossbreed::out_of_memory_handler image_crossbreed::set_out_of_memory_handler(out_of_memory_handler handler)
{
    std::lock_guard<std::mutex> guard(handler_mutex());
    return std::exchange(installed_handler(), std::move(handler));
}

} // namespace xo
