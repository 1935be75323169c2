/*
 * Helpers for the widget tests: transparent grabs and pixel counts, test images, synthetic mouse
 * events and a Qt message capture. press() and release() both go through send(), which overwrites
 * one file-level flag that last_event_accepted() reads. message_capture installs collect() as the
 * Qt message handler; it appends to one list shared by every capture, and construction clears that
 * list while destruction reinstalls the earlier handler.
 */
#include "widget_probe.h"

#include "support/test_env.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>

#include <mutex>

namespace widget_probe {

namespace {

bool accepted = false;

// Qt may call the message handler from any thread, so the list is locked both when appended to and
// when copied.
std::mutex messages_mutex;
QStringList captured;
QtMessageHandler previous_handler = nullptr;

void collect(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> lock(messages_mutex);
    captured << text;
}

void send(QWidget& widget, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
          Qt::KeyboardModifiers modifiers, QPoint at)
{
    // QPoint(-1, -1) stands for the centre: a 100 x 20 widget gets (49, 9), since QRect::center()
    // halves left + right = 99.
    const QPoint position = at == QPoint(-1, -1) ? widget.rect().center() : at;
    // press() passes the button itself as held and release() passes none, matching how Qt reports
    // buttons after the change.
    QMouseEvent event(type, position, widget.mapToGlobal(position), button, held, modifiers);
    QApplication::sendEvent(&widget, &event);
    accepted = event.isAccepted();
}

} // namespace

QImage grab(QWidget& widget)
{
    // Without a system background, grab() leaves unpainted pixels transparent instead of filling
    // them.
    widget.setAttribute(Qt::WA_NoSystemBackground);
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

std::string bgra(const QImage& image, int x, int y)
{
    const QRgb pixel = image.pixel(x, y);
    return "(" + std::to_string(qBlue(pixel)) + "," + std::to_string(qGreen(pixel)) + ","
           + std::to_string(qRed(pixel)) + "," + std::to_string(qAlpha(pixel)) + ")";
}

int painted_pixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) != 0;
    return count;
}

QString write_icon(const QString& name, const QImage& image)
{
    const QString path = QString::fromStdString(xo_test::temp_dir()) + "/" + name + ".png";
    image.save(path, "PNG");
    return path;
}

QImage filled(int w, int h, int b, int g, int r, int a)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // qRgba takes red first, so the (b, g, r, a) arguments are reordered here.
    image.fill(qRgba(r, g, b, a));
    return image;
}

void press(QWidget& widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at)
{
    send(widget, QEvent::MouseButtonPress, button, button, modifiers, at);
}

void release(QWidget& widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at)
{
    send(widget, QEvent::MouseButtonRelease, button, Qt::NoButton, modifiers, at);
}

bool last_event_accepted()
{
    return accepted;
}

message_capture::message_capture()
{
    std::lock_guard<std::mutex> lock(messages_mutex);
    captured.clear();
    previous_handler = qInstallMessageHandler(collect);
}

message_capture::~message_capture()
{
    qInstallMessageHandler(previous_handler);
}

QStringList message_capture::messages() const
{
    std::lock_guard<std::mutex> lock(messages_mutex);
    return captured;
}

} // namespace widget_probe
