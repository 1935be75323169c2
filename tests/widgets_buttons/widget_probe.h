// What the button and label tests share: painting a widget onto a transparent
// ground, reading pixels, sending mouse events and collecting Qt messages.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <string>

namespace widget_probe {

// A hidden parent, so the widgets under test are not windows: grab() then
// paints no window background and unpainted pixels stay transparent.
struct stage {
    QWidget parent;
};

// The widget as painted, in ARGB32 (non-premultiplied).
QImage grab(QWidget& widget);

// "(b,g,r,a)" of a pixel, in memory order.
std::string bgra(const QImage& image, int x, int y);
// How many pixels have a non-zero alpha.
int painted_pixels(const QImage& image);

// An icon file written into the test's temporary folder.
QString write_icon(const QString& name, const QImage& image);
// A w x h ARGB32 image filled with one pixel value (blue, green, red, alpha).
QImage filled(int w, int h, int b, int g, int r, int a);

// Mouse events sent straight to the widget at `at` (default: its centre).
void press(QWidget& widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           QPoint at = QPoint(-1, -1));
void release(QWidget& widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             QPoint at = QPoint(-1, -1));
// Whether the last event sent by press()/release() was accepted.
bool last_event_accepted();

// Collects every Qt message (any level) while it lives.
class message_capture {
public:
    message_capture();
    ~message_capture();
    message_capture(const message_capture&) = delete;
    message_capture& operator=(const message_capture&) = delete;

    QStringList messages() const;
};

} // namespace widget_probe
