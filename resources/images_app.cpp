// The application's images (resource set "resources"): the main window's
// backgrounds in English and German, its icons, the about dialog's header and
// logo, the program icon and a few loose frame and scroll-bar pieces.

#include "images.h"

#include <QLinearGradient>

#include <cmath>

namespace images {

namespace {

const QColor band_top(30, 30, 30);
const QColor band_bottom(38, 38, 38);
const QColor band_line(72, 72, 72);

// The product's mark: a large frame, a small filled frame in its lower left
// corner and an arrow from the small one to the large one's far corner.
void draw_mark(QPainter& p, const QRectF& box, const QColor& ink)
{
    const double u = box.width() / 16.0;
    p.save();
    p.translate(box.topLeft());
    p.setPen(QPen(ink, 1.3 * u, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1 * u, 1 * u, 14 * u, 14 * u));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRect(QRectF(1 * u, 9 * u, 6 * u, 6 * u));
    p.setPen(QPen(ink, 1.3 * u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8.5 * u, 7.5 * u), QPointF(12 * u, 4 * u));
    p.setPen(Qt::NoPen);
    QPolygonF head;
    head << QPointF(13 * u, 3 * u) << QPointF(13 * u, 7.5 * u) << QPointF(8.5 * u, 3 * u);
    p.drawPolygon(head);
    p.restore();
}

// Mark and name side by side, right-aligned at `right`, centred on `middle`.
void draw_logo(QPainter& p, double right, double middle, int text_size, const QColor& ink)
{
    const QFont font = sans(text_size, true);
    const QString name = QStringLiteral("Tavrik");
    QPainterPath letters;
    letters.addText(0, 0, font, name);
    const QRectF bounds = letters.boundingRect();
    const double mark = bounds.height() * 1.1;
    const double gap = mark * 0.3;
    const double left = right - bounds.width() - gap - mark;
    draw_mark(p, QRectF(left, middle - mark / 2, mark, mark), ink);
    p.fillPath(letters.translated(left + mark + gap - bounds.left(), middle - bounds.center().y()), ink);
}

void draw_column_panel(QPainter& p, const QRectF& box)
{
    p.setPen(QPen(QColor(64, 64, 64), 1));
    p.setBrush(QColor(42, 42, 42));
    p.drawRoundedRect(box, 6, 6);
}

// The main window's controls in window pixels, as the layout places them in
// either language: the left column's texts and fields lie within x 20..221 and
// y 186..356, the right column's within x 250..494 and y 140..378 (from y 140
// the batch's counter, progress bar, remaining time and Cancel, shown while a
// batch runs). Each panel frames its column with about 8 pixels to spare on
// every side, so no frame line runs under a text or a control; the drop
// invitation sits above the panels.
const QRectF left_panel(7.5, 132.5, 224, 260);
const QRectF right_panel(240.5, 132.5, 263, 260);
const QRectF invitation_box(7, 56, 225, 69);

// The whole main window behind its controls: header band with the logo,
// the drop invitation at the top left, and one panel per column.
void draw_background(QPainter& p, QSize s, const QString& invitation)
{
    QLinearGradient ground(0, 0, 0, s.height());
    ground.setColorAt(0, QColor(52, 52, 52));
    ground.setColorAt(1, QColor(40, 40, 40));
    p.fillRect(0, 0, s.width(), s.height(), ground);

    QLinearGradient band(0, 0, 0, 50);
    band.setColorAt(0, band_top);
    band.setColorAt(1, band_bottom);
    p.fillRect(QRectF(0, 0, s.width(), 50), band);
    p.setPen(band_line);
    p.drawLine(QPointF(0, 50.5), QPointF(s.width(), 50.5));
    // The icon buttons sit at the band's right end; the logo stays left of them.
    draw_logo(p, 392, 25, 22, palette::text);

    const QRectF& box = invitation_box;
    p.setPen(QPen(QColor(75, 75, 75), 1));
    p.setBrush(QColor(0, 0, 0, 235));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(triangle(QRectF(box.left() + 14, box.center().y() - 6, 14, 12), direction::down), palette::text);
    p.setPen(palette::text);
    p.setFont(sans(14));
    p.drawText(box.adjusted(38, 6, -8, -6), Qt::AlignVCenter | Qt::AlignLeft, invitation);

    draw_column_panel(p, left_panel);
    draw_column_panel(p, right_panel);
}

void draw_header(QPainter& p, QSize s)
{
    QLinearGradient ground(0, 0, 0, s.height());
    ground.setColorAt(0, QColor(26, 26, 26));
    ground.setColorAt(1, QColor(52, 52, 52));
    p.fillRect(0, 0, s.width(), s.height(), ground);
    p.setPen(QPen(QColor(255, 255, 255, 10), 1));
    for (int x = -s.height(); x < s.width(); x += 12)
        p.drawLine(QPointF(x, s.height()), QPointF(x + s.height(), 0));
    p.setPen(QColor(90, 90, 90));
    p.drawLine(QPointF(0, s.height() - 0.5), QPointF(s.width(), s.height() - 0.5));
}

// The main window's icon buttons recolour their icons by alpha, so the icons
// are white shapes.
std::vector<recipe> window_icons()
{
    const QColor ink = Qt::white;
    return {
        painted(QStringLiteral("images/icon_settings.png"), QSize(14, 13),
                [ink](QPainter& p, QSize) {
                    const QPointF centre(7, 6.5);
                    QPainterPath gear;
                    gear.addEllipse(centre, 4.6, 4.6);
                    for (int i = 0; i < 8; ++i) {
                        QPainterPath tooth;
                        tooth.addRect(QRectF(-1.2, -6.5, 2.4, 3));
                        QTransform turn;
                        turn.translate(centre.x(), centre.y());
                        turn.rotate(45.0 * i);
                        gear = gear.united(turn.map(tooth));
                    }
                    QPainterPath hole;
                    hole.addEllipse(centre, 2.0, 2.0);
                    p.fillPath(gear.subtracted(hole), ink);
                }),
        painted(QStringLiteral("images/icon_about.png"), QSize(5, 11),
                [ink](QPainter& p, QSize) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(ink);
                    p.drawEllipse(QPointF(2.5, 1.5), 1.5, 1.5);
                    p.drawRect(QRectF(1, 4, 3, 7));
                }),
        painted(QStringLiteral("images/icon_help.png"), QSize(7, 11),
                [ink](QPainter& p, QSize) {
                    p.fillPath(glyph(QStringLiteral("?"), sans(32, true), QRectF(0, 0, 7, 11)), ink);
                }),
        painted(QStringLiteral("images/icon_open.png"), QSize(13, 12),
                [ink](QPainter& p, QSize) {
                    QPainterPath folder;
                    folder.moveTo(0.5, 1.5);
                    folder.lineTo(4.5, 1.5);
                    folder.lineTo(6, 3);
                    folder.lineTo(12.5, 3);
                    folder.lineTo(12.5, 11.5);
                    folder.lineTo(0.5, 11.5);
                    folder.closeSubpath();
                    p.fillPath(folder, ink);
                    // A lighter flap, so the shape reads as an open folder.
                    p.fillRect(QRectF(1.5, 5, 10, 1), QColor(255, 255, 255, 90));
                }),
    };
}

// The pieces of a round, black scroll-bar handle 11 pixels wide: the caps are
// the halves of a circle, the middle is stretched.
recipe scrollbar_piece(const char* name, int height, double circle_top)
{
    return painted(QStringLiteral("images/%1").arg(QLatin1String(name)), QSize(11, height),
                   [circle_top](QPainter& p, QSize s) {
                       p.setPen(Qt::NoPen);
                       p.setBrush(Qt::black);
                       if (std::isnan(circle_top))
                           p.drawRect(QRectF(0, 0, s.width(), s.height()));
                       else
                           p.drawEllipse(QRectF(0, circle_top, 11, 11));
                   });
}

} // namespace

std::vector<recipe> app_images()
{
    std::vector<recipe> out = window_icons();
    const struct {
        const char* suffix;
        const char* invitation;
    } languages[] = {
        {"en", "Drop images and folders\nonto this window\nor onto the program icon"},
        {"de", "Bilder und Ordner auf\ndieses Fenster oder das\nProgrammsymbol ziehen"},
    };
    for (const auto& language : languages) {
        const QString invitation = QString::fromUtf8(language.invitation);
        out.push_back(painted(QStringLiteral("images/background_%1.png").arg(QLatin1String(language.suffix)),
                              QSize(510, 400),
                              [invitation](QPainter& p, QSize s) { draw_background(p, s, invitation); }));
    }
    out.push_back(painted(QStringLiteral("images/Head.png"), QSize(800, 97), draw_header));
    out.push_back(painted(QStringLiteral("images/logo.png"), QSize(320, 96),
                          [](QPainter& p, QSize s) { draw_logo(p, s.width() - 8, s.height() / 2.0, 52, palette::text); }));
    out.push_back(painted(QStringLiteral("images/icon.png"), QSize(128, 128), [](QPainter& p, QSize s) {
        QLinearGradient ground(0, 0, 0, s.height());
        ground.setColorAt(0, QColor(70, 70, 70));
        ground.setColorAt(1, QColor(32, 32, 32));
        p.setPen(QPen(QColor(20, 20, 20), 2));
        p.setBrush(ground);
        p.drawRoundedRect(QRectF(4, 4, 120, 120), 24, 24);
        draw_mark(p, QRectF(24, 24, 80, 80), palette::text);
    }));
    out.push_back(painted(QStringLiteral("images/border.png"), QSize(9, 9),
                          [](QPainter& p, QSize s) { draw_frame(p, s, panel_look(false)); }));
    out.push_back(painted(QStringLiteral("images/border_topless.png"), QSize(9, 9),
                          [](QPainter& p, QSize s) { draw_frame(p, s, panel_look(true)); }));
    out.push_back(scrollbar_piece("scrollbar_top.png", 6, 0));
    out.push_back(scrollbar_piece("scrollbar_middle.png", 4, std::nan("")));
    out.push_back(scrollbar_piece("scrollbar_bottom.png", 6, -5));
    out.push_back(painted(QStringLiteral("images/scrollbar_arrow_up.png"), QSize(11, 8), [](QPainter& p, QSize) {
        p.fillPath(triangle(QRectF(1.5, 1.5, 8, 5), direction::up), palette::text);
    }));
    out.push_back(painted(QStringLiteral("images/scrollbar_arrow_down.png"), QSize(11, 8), [](QPainter& p, QSize) {
        p.fillPath(triangle(QRectF(1.5, 1.5, 8, 5), direction::down), palette::text);
    }));
    return out;
}

} // namespace images
