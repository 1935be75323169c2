// The faders' sprite sheets: 121 drawings of one fader, its handle moved from
// the lowest position (k = 0) to the highest (k = 120), one drawing per cell.
// A painted fader copies the cell of its position. Also the round fader's knob.

#include "images.h"

#include <QLinearGradient>
#include <QRadialGradient>

namespace images {

namespace {

constexpr int positions = 121;

struct fader_colours {
    QColor groove, groove_edge, fill, mark, handle_light, handle_dark, handle_edge, grip;
};

const fader_colours enabled_colours{QColor(24, 24, 24),    QColor(70, 70, 70),    QColor(91, 91, 91),
                                    QColor(120, 126, 124), QColor(176, 184, 181), QColor(112, 118, 116),
                                    QColor(20, 20, 20),    QColor(47, 47, 47)};
const fader_colours disabled_colours{QColor(34, 34, 34),  QColor(58, 58, 58), QColor(62, 62, 62),
                                     QColor(78, 80, 79),  QColor(98, 102, 100), QColor(74, 77, 76),
                                     QColor(30, 30, 30),  QColor(52, 52, 52)};

struct fader_shape {
    int handle_length; // along the travel
    bool vertical;
    bool center_mark;
};

// One fader filling `area`, its handle at `t` (0 = left or bottom, 1 = right
// or top). Drawn horizontally; a vertical fader is the same turned a quarter.
void draw_fader(QPainter& p, const QRectF& area, double t, const fader_shape& shape, const fader_colours& c)
{
    p.save();
    // The antialiased edges must not bleed into the next cell.
    p.setClipRect(area);
    p.translate(area.topLeft());
    double length = area.width();
    double thickness = area.height();
    if (shape.vertical) {
        // Rotate so that "right" in the drawing below is "up" on the sheet.
        p.translate(0, area.height());
        p.rotate(-90);
        std::swap(length, thickness);
    }
    const double centre = thickness / 2.0;
    const QRectF groove(1, centre - 2, length - 2, 4);
    const double handle_left = t * (length - shape.handle_length);
    p.setPen(QPen(c.groove_edge, 1));
    p.setBrush(c.groove);
    p.drawRoundedRect(groove, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(c.fill);
    p.drawRoundedRect(QRectF(groove.left() + 1, groove.top() + 1, handle_left + shape.handle_length / 2.0 - 1, 2),
                      1, 1);
    if (shape.center_mark) {
        p.setPen(QPen(c.mark, 1));
        const double x = length / 2.0;
        p.drawLine(QPointF(x, 0), QPointF(x, centre - 4));
        p.drawLine(QPointF(x, centre + 4), QPointF(x, thickness));
    }
    const QRectF handle(handle_left + 0.5, 0.5, shape.handle_length - 1, thickness - 1);
    QLinearGradient face(0, 0, 0, thickness);
    face.setColorAt(0, c.handle_light);
    face.setColorAt(1, c.handle_dark);
    p.setPen(QPen(c.handle_edge, 1));
    p.setBrush(face);
    p.drawRoundedRect(handle, 1.5, 1.5);
    p.setPen(QPen(c.grip, 1));
    p.drawLine(QPointF(handle.center().x(), 2), QPointF(handle.center().x(), thickness - 2));
    p.restore();
}

// A sheet of `positions` cells `step` pixels apart (downwards for horizontal
// faders, rightwards for vertical ones); the drawing of position k lies at
// `origin` moved by k steps.
recipe sprite_sheet(const QString& name, QSize sheet, QPoint origin, QSize drawing, int step,
                    const fader_shape& shape, const fader_colours& colours)
{
    return painted(QStringLiteral("gui/fader/") + name, sheet,
                   [=](QPainter& p, QSize) {
                       for (int k = 0; k < positions; ++k) {
                           const QPoint offset = shape.vertical ? QPoint(step * k, 0) : QPoint(0, step * k);
                           draw_fader(p, QRectF(origin + offset, drawing), k / double(positions - 1), shape,
                                      colours);
                       }
                   });
}

} // namespace

std::vector<recipe> fader_images()
{
    const fader_shape small{7, false, false};
    const fader_shape small_vertical{7, true, false};
    const fader_shape medium{9, false, false};
    const fader_shape long_fader{11, false, false};
    const int sheet_32 = 32 * positions; // 3872
    const int sheet_40 = 40 * positions; // 4840
    std::vector<recipe> out = {
        sprite_sheet(QStringLiteral("fader_small.png"), QSize(85, sheet_32), QPoint(2, 10), QSize(81, 12), 32,
                     small, enabled_colours),
        sprite_sheet(QStringLiteral("fader_small_disabled.png"), QSize(85, sheet_32), QPoint(2, 10), QSize(81, 12),
                     32, small, disabled_colours),
        sprite_sheet(QStringLiteral("fader_small_vertical.png"), QSize(sheet_32, 85), QPoint(10, 2), QSize(12, 81),
                     32, small_vertical, enabled_colours),
        sprite_sheet(QStringLiteral("fader_medium_no_center_mark.png"), QSize(160, sheet_32), QPoint(5, 8),
                     QSize(150, 16), 32, medium, enabled_colours),
        sprite_sheet(QStringLiteral("fader_long_no_center_mark.png"), QSize(310, sheet_32), QPoint(5, 8),
                     QSize(300, 16), 32, long_fader, enabled_colours),
    };
    for (bool mark : {true, false}) {
        const QString kind = mark ? QStringLiteral("center_mark") : QStringLiteral("no_center_mark");
        out.push_back(sprite_sheet(QStringLiteral("fader_normal_%1.png").arg(kind), QSize(250, sheet_40),
                                   QPoint(10, 9), QSize(230, 22), 40, {35, false, mark}, enabled_colours));
        out.push_back(sprite_sheet(QStringLiteral("fader_normal_%1_vertical.png").arg(kind), QSize(sheet_40, 250),
                                   QPoint(9, 10), QSize(22, 230), 40, {35, true, mark}, enabled_colours));
    }
    out.push_back(painted(QStringLiteral("gui/fader/slider_knob.png"), QSize(32, 32), [](QPainter& p, QSize) {
        QRadialGradient face(QPointF(13, 12), 18);
        face.setColorAt(0, QColor(200, 208, 205));
        face.setColorAt(1, QColor(96, 102, 100));
        p.setPen(QPen(QColor(20, 20, 20), 1));
        p.setBrush(face);
        p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
    }));
    return out;
}

} // namespace images
