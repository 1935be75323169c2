#pragma once

#include <QByteArray>
#include <QRect>

#include <vector>

class QWidget;

namespace xo {

// Which displays show a part of the desktop and which ICC profile each one has.
// Displays are numbered by their place in QGuiApplication::screens().
//
// The built-in layer reads the profiles colour managers publish on X11: the
// root-window property "_ICC_PROFILE" for display 0 and "_ICC_PROFILE_<n>" for
// display n. Other platforms (offscreen, Wayland) have none. Tests install
// their own layer.
class display_colour_space {
public:
    virtual ~display_colour_space() = default;

    // The displays the rectangle (desktop coordinates) touches, in screen order.
    virtual std::vector<int> displays_with_rect(const QRect& global) = 0;
    // The primary display, or -1 when there is none.
    virtual int main_display() = 0;
    // The display's ICC profile bytes; empty when it has none.
    virtual QByteArray icc_data(int display) = 0;
    // The screen a widget is on, as QDesktopWidget::screenNumber counts them.
    virtual int screen_number(QWidget* widget) = 0;

    // The layer in use: the built-in one unless another was installed.
    static display_colour_space& instance();
    // Installs a layer (not owned); null restores the built-in one.
    static void install(display_colour_space* layer);
};

} // namespace xo
