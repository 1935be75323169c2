// The widget images of the "gui" resource set: button and panel frames, check
// box and radio indicators, arrows and the toolkit's small icons.

#include "images.h"

#include <QConicalGradient>
#include <QRadialGradient>

#include <cmath>

namespace images {

namespace {

const QSize frame_size(9, 9);

// Dark buttons are raised when normal and sunken when pressed; "header" is a
// lighter variant and "blank" only a faint outline until pressed.
std::vector<recipe> button_frames()
{
    const QColor none(0, 0, 0, 0);
    const struct {
        const char* name;
        frame_look look;
    } frames[] = {
        {"dark_normal", {QColor(24, 24, 24), QColor(84, 84, 84), QColor(40, 40, 40), QColor(60, 60, 60)}},
        {"dark_pressed", {QColor(24, 24, 24), QColor(28, 28, 28), QColor(62, 62, 62), QColor(38, 38, 38)}},
        {"header_normal", {QColor(30, 30, 30), QColor(118, 118, 118), QColor(58, 58, 58), QColor(82, 82, 82)}},
        {"header_pressed", {QColor(30, 30, 30), QColor(40, 40, 40), QColor(88, 88, 88), QColor(56, 56, 56)}},
        {"blank_normal", {QColor(80, 80, 80, 160), none, none, none}},
        {"blank_pressed", {QColor(80, 80, 80), QColor(30, 30, 30), QColor(60, 60, 60), QColor(40, 40, 40)}},
    };
    std::vector<recipe> out;
    for (const auto& frame : frames) {
        const frame_look look = frame.look;
        out.push_back(painted(QStringLiteral("gui/button/%1.png").arg(QLatin1String(frame.name)), frame_size,
                              [look](QPainter& p, QSize s) { draw_frame(p, s, look); }));
    }
    return out;
}

} // namespace

frame_look panel_look(bool topless)
{
    frame_look look{QColor(72, 72, 72), QColor(50, 50, 50), QColor(38, 38, 38), QColor(43, 43, 43)};
    look.open_top = topless;
    return look;
}

namespace {

void check_mark(QPainter& p, const QPolygonF& points, const QColor& colour, double width)
{
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(points);
}

// Check boxes and radio buttons share their outline and ground.
void indicator_ground(QPainter& p, bool enabled)
{
    p.setPen(QPen(enabled ? palette::border : QColor(75, 75, 75), 1));
    p.setBrush(enabled ? palette::input : palette::ground);
}

recipe check_box(const QString& name, bool checked, bool enabled)
{
    return painted(QStringLiteral("gui/checkbox/%1.png").arg(name), QSize(16, 16),
                   [checked, enabled](QPainter& p, QSize) {
                       indicator_ground(p, enabled);
                       p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
                       if (checked)
                           check_mark(p, QPolygonF() << QPointF(4.5, 8.2) << QPointF(7, 10.8) << QPointF(11.5, 5),
                                      enabled ? palette::text : palette::disabled_text, 2.0);
                   });
}

recipe radio_button(const QString& name, bool checked, bool enabled)
{
    return painted(QStringLiteral("gui/radio/%1.png").arg(name), QSize(13, 13),
                   [checked, enabled](QPainter& p, QSize) {
                       indicator_ground(p, enabled);
                       p.drawEllipse(QRectF(0.5, 0.5, 12, 12));
                       if (checked) {
                           p.setPen(Qt::NoPen);
                           p.setBrush(enabled ? palette::text : palette::disabled_text);
                           p.drawEllipse(QPointF(6.5, 6.5), 2.75, 2.75);
                       }
                   });
}

recipe arrow(const QString& path, QSize size, direction towards, const QColor& colour)
{
    return painted(path, size, [towards, colour](QPainter& p, QSize s) {
        p.fillPath(triangle(QRectF(0.5, 0.5, s.width() - 1, s.height() - 1), towards), colour);
    });
}

recipe checkerboard(const QString& path, int square, const QColor& a, const QColor& b)
{
    return {path, QSize(2 * square, 2 * square), [square, a, b](QImage& image) {
                QPainter p(&image);
                p.fillRect(0, 0, 2 * square, 2 * square, a);
                p.fillRect(square, 0, square, square, b);
                p.fillRect(0, square, square, square, b);
            }};
}

// A colour wheel seen from above: hue around the centre, saturation growing
// outwards, full value; transparent outside the circle.
void draw_colour_cone(QImage& image)
{
    const double radius = image.width() / 2.0;
    // The circle's radius and its centre both come from the width, so the wheel is centred only in
    // a square image; the one recipe that uses this is 256 by 256.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Distances are measured from pixel centres: in a 256-pixel image, pixel 0 lies at
            // -127.5 and pixel 255 at +127.5 from the middle.
            const double dx = x + 0.5 - radius;
            const double dy = y + 0.5 - radius;
            // Normalised so that 0 is the centre and 1 the rim; this value is also the saturation,
            // so the centre is white and the rim fully saturated.
            const double distance = std::sqrt(dx * dx + dy * dy) / radius;
            if (distance > 1.0)
                continue;
            // The y offset is negated because image rows grow downwards: hue 0 lies to the right,
            // and hue grows counter-clockwise, reaching 0.25 straight up. atan2 gives -0.5 to 0.5
            // turns here, and negative values are wrapped into 0 to 1.
            double hue = std::atan2(-dy, dx) / (2.0 * M_PI);
            if (hue < 0)
                hue += 1.0;
            // (1 - distance) * radius is the pixel's distance from the rim in pixels, so alpha
            // fades only over the last pixel. A centre 0.5 pixels inside the rim gets alpha 0.5;
            // anything deeper than one pixel is opaque.
            const double edge = std::min(1.0, (1.0 - distance) * radius); // soft rim
            image.setPixelColor(x, y, QColor::fromHsvF(hue, distance, 1.0, edge));
        }
    }
}

// The rotary control ("poti"): the dial's ground, its scale, and the cap
// that the widget turns.
std::vector<recipe> poti_images()
{
    // The three layers share one size and one centre (32, 32), so they line up when stacked.
    const QSize size(64, 64);
    return {
        painted(QStringLiteral("gui/poti/background.png"), size,
                [](QPainter& p, QSize) {
                    // The gradient's focus sits 4 pixels above the centre, so the dial looks lit
                    // from above.
                    QRadialGradient ground(QPointF(32, 28), 32);
                    ground.setColorAt(0, QColor(62, 62, 62));
                    ground.setColorAt(1, QColor(30, 30, 30));
                    p.setPen(QPen(QColor(20, 20, 20), 1.5));
                    p.setBrush(ground);
                    // A radius of 29 plus half of the 1.5-pixel pen reaches 29.75 pixels, which
                    // stays inside the 64-pixel image.
                    p.drawEllipse(QPointF(32, 32), 29, 29);
                }),
        painted(QStringLiteral("gui/poti/raster.png"), size,
                [](QPainter& p, QSize) {
                    // Eleven marks over 270 degrees, from 7:30 to 4:30 o'clock.
                    p.setPen(QPen(palette::text, 1.5, Qt::SolidLine, Qt::RoundCap));
                    for (int i = 0; i <= 10; ++i) {
                        // Degrees are counter-clockwise from 3 o'clock. Mark 0 is at 225 (7:30)
                        // and mark 10 at 225 - 270 = -45 (4:30), 27 degrees apart.
                        const double angle = (225.0 - 27.0 * i) * M_PI / 180.0;
                        // Sine is negated because screen y grows downwards.
                        const QPointF unit(std::cos(angle), -std::sin(angle));
                        // Every mark starts at radius 26.5. Marks 0, 5 and 10 (where i % 5 is 0)
                        // reach 31 pixels, the others 29.5.
                        p.drawLine(QPointF(32, 32) + unit * 26.5, QPointF(32, 32) + unit * (i % 5 ? 29.5 : 31));
                    }
                }),
        painted(QStringLiteral("gui/poti/gui.png"), size,
                [](QPainter& p, QSize) {
                    QRadialGradient cap(QPointF(28, 26), 24);
                    cap.setColorAt(0, QColor(110, 110, 110));
                    cap.setColorAt(1, QColor(52, 52, 52));
                    p.setPen(QPen(QColor(24, 24, 24), 1));
                    p.setBrush(cap);
                    // The cap's radius of 20 keeps it inside the scale marks, which start at 26.5.
                    p.drawEllipse(QPointF(32, 32), 20, 20);
                    p.setPen(QPen(palette::highlight, 2.5, Qt::SolidLine, Qt::RoundCap));
                    // The pointer runs from 17 to 8 pixels above the centre, so the unturned cap
                    // points at 12 o'clock.
                    p.drawLine(QPointF(32, 15), QPointF(32, 24));
                }),
    };
}

std::vector<recipe> graphics_view_images()
{
    // Two tiles: a dark one inside the gui set and a light one under a path without the gui/
    // prefix.
    return {
        checkerboard(QStringLiteral("gui/graphics_view/background.png"), 8, QColor(58, 58, 58), QColor(44, 44, 44)),
        checkerboard(QStringLiteral("graphics_view/background.png"), 8, QColor(204, 204, 204), QColor(153, 153, 153)),
        painted(QStringLiteral("gui/graphics_view/external_view.png"), QSize(16, 16),
                [](QPainter& p, QSize) {
                    // A window with an arrow leaving it: "show in its own window".
                    p.setPen(QPen(palette::text, 1.2));
                    p.setBrush(Qt::NoBrush);
                    p.drawRect(QRectF(1.5, 4.5, 10, 10));
                    p.drawLine(QPointF(7, 9), QPointF(14, 2));
                    p.fillPath(triangle(QRectF(10, 1, 5, 5), direction::right), palette::text);
                }),
    };
}

// Small single-colour icons; the buttons that show them recolour them by
// their alpha, so the shapes are drawn in white.
std::vector<recipe> small_button_icons()
{
    const QSize size(13, 13);
    const QColor ink = Qt::white;
    const QString folder = QStringLiteral("icons_for_small_Buttons_23x22or27x27/");
    // The outer lambdas capture by reference, but each returned recipe copies draw and ink into
    // its own lambda. The folder path is joined at once, so nothing dangles once this function
    // returns.
    auto icon = [&](const char* name, std::function<void(QPainter&)> draw) {
        return painted(folder + QLatin1String(name), size, [draw, ink](QPainter& p, QSize) {
            // Every icon starts from this 1.5-pixel round pen with no brush. A drawing that
            // changes the pen, as the pipette does, changes it only for itself.
            p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            draw(p);
        });
    };
    auto arrow_icon = [&](const char* name, direction towards) {
        return painted(folder + QLatin1String(name), size, [towards, ink](QPainter& p, QSize) {
            p.fillPath(triangle(QRectF(1.5, 1.5, 10, 10), towards), ink);
        });
    };
    return {
        icon("plus.png", [](QPainter& p) {
            p.drawLine(QPointF(6.5, 1.5), QPointF(6.5, 11.5));
            p.drawLine(QPointF(1.5, 6.5), QPointF(11.5, 6.5));
        }),
        icon("copy.png", [](QPainter& p) {
            p.drawRect(QRectF(1.5, 1.5, 7, 7));
            p.drawRect(QRectF(4.5, 4.5, 7, 7));
        }),
        icon("paste.png", [](QPainter& p) {
            p.drawRoundedRect(QRectF(1.5, 2.5, 10, 9.5), 1, 1);
            // fillRect ignores the pen, so the clip on top is solid white over the board's
            // outline.
            p.fillRect(QRectF(4, 0.5, 5, 3), Qt::white);
        }),
        icon("diskette.png", [](QPainter& p) {
            QPainterPath body;
            body.moveTo(1.5, 1.5);
            body.lineTo(9.5, 1.5);
            body.lineTo(11.5, 3.5);
            body.lineTo(11.5, 11.5);
            body.lineTo(1.5, 11.5);
            body.closeSubpath();
            p.drawPath(body);
            // The filled shutter at the top and the outlined label below make the shape read as a
            // diskette.
            p.fillRect(QRectF(3.5, 1.5, 5, 3.5), Qt::white);
            p.drawRect(QRectF(3.5, 7.5, 6, 4));
        }),
        icon("rename.png", [](QPainter& p) {
            // A text cursor beside a line of text.
            p.drawLine(QPointF(9.5, 1.5), QPointF(9.5, 11.5));
            p.drawLine(QPointF(7.5, 1.5), QPointF(11.5, 1.5));
            p.drawLine(QPointF(7.5, 11.5), QPointF(11.5, 11.5));
            p.drawLine(QPointF(1.5, 8.5), QPointF(6.5, 8.5));
            p.drawLine(QPointF(1.5, 5.5), QPointF(5, 5.5));
        }),
        icon("pipette.png", [](QPainter& p) {
            p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(2, 11), QPointF(8, 5));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(9.5, 3.5), 2.6, 2.6);
        }),
        arrow_icon("pfeil_hoch.png", direction::up),
        arrow_icon("pfeil_runter.png", direction::down),
        arrow_icon("pfeil_links.png", direction::left),
        arrow_icon("pfeil_rechts.png", direction::right),
    };
}

std::vector<recipe> loose_gui_images()
{
    // The colour wheel is a plain recipe rather than a painted one, because it sets pixels itself
    // instead of drawing with a painter.
    return {
        {QStringLiteral("gui/color_cone/color_cone.png"), QSize(256, 256), draw_colour_cone},
        painted(QStringLiteral("gui/icons_round_buttons/trash.png"), QSize(16, 16),
                [](QPainter& p, QSize) {
                    p.setPen(QPen(palette::text, 1.2, Qt::SolidLine, Qt::RoundCap));
                    p.setBrush(Qt::NoBrush);
                    p.drawLine(QPointF(2, 3.5), QPointF(14, 3.5));
                    p.drawLine(QPointF(6, 1.5), QPointF(10, 1.5));
                    p.drawRoundedRect(QRectF(3.5, 3.5, 9, 11), 1, 1);
                    for (double x : {6.5, 9.5})
                        p.drawLine(QPointF(x, 6), QPointF(x, 12.5));
                }),
        painted(QStringLiteral("gui/warning_yellow.png"), QSize(16, 16),
                [](QPainter& p, QSize) {
                    // The triangle is both filled and outlined; the two black rectangles form the
                    // exclamation mark's bar and dot.
                    QPainterPath sign = triangle(QRectF(0.5, 1, 15, 14), direction::up);
                    p.setPen(QPen(QColor(140, 104, 0), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    p.setBrush(QColor(244, 196, 36));
                    p.drawPath(sign);
                    p.fillRect(QRectF(7.2, 5, 1.6, 5.5), Qt::black);
                    p.fillRect(QRectF(7.2, 11.5, 1.6, 1.6), Qt::black);
                }),
        painted(QStringLiteral("gui/ball.png"), QSize(12, 12),
                [](QPainter& p, QSize) {
                    QRadialGradient shade(QPointF(4.5, 4), 7);
                    shade.setColorAt(0, QColor(235, 240, 238));
                    shade.setColorAt(1, QColor(110, 118, 115));
                    p.setPen(Qt::NoPen);
                    p.setBrush(shade);
                    p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
                }),
        arrow(QStringLiteral("gui/icon_arrow_up.png"), QSize(9, 6), direction::up, palette::text),
        arrow(QStringLiteral("gui/icon_arrow_down.png"), QSize(9, 6), direction::down, palette::text),
        arrow(QStringLiteral("gui/fold_open.png"), QSize(9, 9), direction::down, palette::text),
        arrow(QStringLiteral("gui/fold_closed.png"), QSize(9, 9), direction::right, palette::text),
        painted(QStringLiteral("gui/background_histogram_b_w.png"), QSize(256, 100),
                [](QPainter& p, QSize s) {
                    // A dark field with quarter lines above a black-to-white scale.
                    p.fillRect(0, 0, s.width(), s.height(), palette::input);
                    p.setPen(QColor(60, 60, 60));
                    // Lines at 63.5, 127.5 and 191.5 each cover exactly one pixel column,
                    // splitting the 256 columns into quarters. They stop at 90, above the scale.
                    for (int x = 64; x < 256; x += 64)
                        p.drawLine(QPointF(x - 0.5, 0), QPointF(x - 0.5, 90));
                    QLinearGradient scale(0, 0, s.width(), 0);
                    scale.setColorAt(0, Qt::black);
                    scale.setColorAt(1, Qt::white);
                    // The black-to-white scale fills the bottom 8 rows (92 to 100).
                    p.fillRect(QRectF(0, 92, s.width(), 8), scale);
                }),
    };
}

} // namespace

std::vector<recipe> gui_images()
{
    // The vector's order is the order in which the recipes are listed: button frames first, then
    // the other widget images.
    std::vector<recipe> out = button_frames();
    out.push_back(painted(QStringLiteral("gui/panel/border.png"), frame_size,
                          [](QPainter& p, QSize s) { draw_frame(p, s, panel_look(false)); }));
    out.push_back(painted(QStringLiteral("gui/panel/border_topless.png"), frame_size,
                          [](QPainter& p, QSize s) { draw_frame(p, s, panel_look(true)); }));
    out.push_back(arrow(QStringLiteral("gui/combobox/arrow.png"), QSize(9, 6), direction::down, palette::text));

    // Each pass adds four recipes. The prefix gives the names checked, unchecked, disabled_checked
    // and disabled_unchecked, once in the checkbox folder and once in the radio folder.
    for (bool enabled : {true, false}) {
        const QString prefix = enabled ? QString() : QStringLiteral("disabled_");
        out.push_back(check_box(prefix + QStringLiteral("checked"), true, enabled));
        out.push_back(check_box(prefix + QStringLiteral("unchecked"), false, enabled));
        out.push_back(radio_button(prefix + QStringLiteral("checked"), true, enabled));
        out.push_back(radio_button(prefix + QStringLiteral("unchecked"), false, enabled));
    }
    // The same tick as the check box's, shifted 3 pixels up and left to fit a 10-by-10 image.
    out.push_back(painted(QStringLiteral("gui/checkbox/icon_check.png"), QSize(10, 10), [](QPainter& p, QSize) {
        check_mark(p, QPolygonF() << QPointF(1.5, 5.2) << QPointF(4, 7.8) << QPointF(8.5, 2), palette::text, 2.0);
    }));
    out.push_back(arrow(QStringLiteral("gui/checkbox/icon_arrow_up_2.png"), QSize(9, 6), direction::up, palette::text));
    out.push_back(
        arrow(QStringLiteral("gui/checkbox/icon_arrow_down_2.png"), QSize(9, 6), direction::down, palette::text));

    // The four family functions share the type std::vector<recipe>(), so they form one list of
    // function pointers; their recipes are appended in this order.
    for (auto family : {poti_images, graphics_view_images, small_button_icons, loose_gui_images}) {
        std::vector<recipe> more = family();
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

} // namespace images
