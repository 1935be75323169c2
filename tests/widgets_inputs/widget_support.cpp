#include "widget_support.h"

#include "support/case_name.h"

#include "xo/proxy_style.h"

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <cctype>

namespace inputs_test {

namespace {

// The application's own style, as the program installs it at start-up: the
// faders rely on its absolute left click.
class application_style : public testing::Environment {
public:
    void SetUp() override { QApplication::setStyle(new xo::proxy_style); }
};

testing::Environment* const style_environment = testing::AddGlobalTestEnvironment(new application_style);

} // namespace

QImage paint_alone(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QImage paint_on_window(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

QRect bounds_of_colour(const QImage& image, QColor colour)
{
    const QRgb wanted = colour.rgba();
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == wanted)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

void turn_wheel(QWidget& widget)
{
    const QPointF centre(widget.width() / 2.0, widget.height() / 2.0);
    QWheelEvent wheel(centre, QPointF(widget.mapToGlobal(centre.toPoint())), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Qt hands a wheel turn on to the parents only when it comes from the
    // window system; sendEvent would clear that mark, notify keeps it (as
    // QTest does for mouse and keys).
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(&widget, &wheel);
}

std::string name_of(const std::string& text)
{
    return xo_test::camel_case_name(text);
}

} // namespace inputs_test
