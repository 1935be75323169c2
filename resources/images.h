// Shared pieces of the image generator (make_images.cpp): what one image is
// and the drawing helpers the image families use.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <functional>
#include <vector>

namespace images {

// One image: its path below the output folder (also its resource path), its
// size and how to draw it on a transparent canvas of that size.
struct recipe {
    QString path;
    QSize size;
    std::function<void(QImage&)> draw;
};

// A recipe drawn with an antialiased painter.
recipe painted(const QString& path, QSize size, std::function<void(QPainter&, QSize)> draw);

// The toolkit's dark palette.
namespace palette {
const QColor ground(47, 47, 47);
const QColor input(36, 36, 36);
const QColor border(99, 99, 99);
const QColor text(198, 213, 210);
const QColor highlight(240, 240, 240);
const QColor disabled_text(129, 136, 133, 128);
} // namespace palette

// The typeface of every text drawn into an image (FreeSans).
QFont sans(int pixel_size, bool bold = false);

// A 3-pixel nine-slice frame filling `size`: a one-pixel outline (its corner
// pixels left out), a bevel line inside it and the face.
struct frame_look {
    QColor outline;
    QColor light; // top and left bevel
    QColor shade; // bottom and right bevel
    QColor face;
    bool open_top = false; // no outline or bevel along the top edge
};
void draw_frame(QPainter& painter, QSize size, const frame_look& look);
// The frame of the toolkit's panels, with or without its top edge.
frame_look panel_look(bool topless);

enum class direction { up, down, left, right };
// A filled triangle inside `box` pointing in the given direction.
QPainterPath triangle(const QRectF& box, direction towards);

// Text outlines scaled to fill `box` exactly (for glyph-shaped icons).
QPainterPath glyph(const QString& text, const QFont& font, const QRectF& box);

// The families of images, each in a source of its own.
std::vector<recipe> gui_images();   // the "gui" set and the toolkit's loose images
std::vector<recipe> fader_images(); // sprite sheets and knobs of the faders
std::vector<recipe> app_images();   // the "resources" set

} // namespace images
