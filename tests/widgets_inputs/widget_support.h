#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <string>

class QWidget;

namespace inputs_test {

// The widget painted by itself (no window background) onto transparent
// pixels, 32-bit premultiplied.
QImage paint_alone(QWidget& widget);

// The widget painted as the user sees it, window background included.
QImage paint_on_window(QWidget& widget);

// The smallest rectangle holding every pixel of exactly this colour; empty
// when there is none.
QRect bounds_of_colour(const QImage& image, QColor colour);

// A wheel turn (one notch down) at the middle of the widget, as the window
// system delivers it: what the widget ignores goes on to its parents.
void turn_wheel(QWidget& widget);

// A test name from any text: its words of letters and digits, each begun
// with a capital.
std::string name_of(const std::string& text);

} // namespace inputs_test
