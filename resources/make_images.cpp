// Draws every image of the "resources" and "gui" resource sets with QPainter,
// so that no image file has to be shipped.
//
// Usage: make_images <output folder> <folder holding FreeSans.ttf>
// Each image is written as "<output folder>/<resource path>".

#include "images.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QTransform>

#include <cstdio>

namespace images {

// Wraps a drawing function as a recipe. Its draw step opens an antialiased painter on the given
// image and passes the recipe's size. The painter ends when that step returns, so all painting is
// finished before write_image converts and saves the image.
recipe painted(const QString& path, QSize size, std::function<void(QPainter&, QSize)> draw)
{
    return {path, size, [size, draw](QImage& image) {
                QPainter painter(&image);
                painter.setRenderHint(QPainter::Antialiasing);
                draw(painter, size);
            }};
}

QFont sans(int pixel_size, bool bold)
{
    QFont font(QStringLiteral("FreeSans"));
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    // Without hinting, glyph outlines are not snapped to the pixel grid, so text keeps its shapes
    // at any pixel size.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Draws a bevelled one-pixel frame: an outline, a light edge at the top and left, and a shade at
// the bottom and right. Lines stop one pixel short of each end, so the bottom corners stay
// unpainted, and the top ones do too when the top is closed. For a 10 x 6 size, right is 9 and
// bottom is 5, and the face covers x 1 to 8 and y 1 to 4.
void draw_frame(QPainter& painter, QSize size, const frame_look& look)
{
    const int right = size.width() - 1;
    const int bottom = size.height() - 1;
    const int top = look.open_top ? 0 : 1;
    painter.save();
    // Antialiasing is off so that each line covers whole pixels instead of being smeared across
    // two. save and restore give the caller its hint and pen back.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRect(1, top, size.width() - 2, size.height() - top - 1), look.face);
    auto line = [&painter](const QColor& colour, int x1, int y1, int x2, int y2) {
        painter.setPen(colour);
        painter.drawLine(x1, y1, x2, y2);
    };
    if (!look.open_top) {
        line(look.outline, 1, 0, right - 1, 0);
        line(look.light, 1, 1, right - 1, 1);
    }
    line(look.outline, 0, top, 0, bottom - 1);
    line(look.outline, right, top, right, bottom - 1);
    line(look.outline, 1, bottom, right - 1, bottom);
    // Order matters where lines share a pixel: the shade lines come last, so (right - 1, 1) and
    // (1, bottom - 1) end up shaded.
    line(look.light, 1, top, 1, bottom - 1);
    line(look.shade, right - 1, top, right - 1, bottom - 1);
    line(look.shade, 1, bottom - 1, right - 1, bottom - 1);
    painter.restore();
}

// The base lies along the side facing away from the direction and the apex sits at the middle of
// the opposite side. Closing the subpath joins the last point back to the first.
QPainterPath triangle(const QRectF& box, direction towards)
{
    QPolygonF points;
    const QPointF centre = box.center();
    switch (towards) {
    case direction::up:
        points << QPointF(box.left(), box.bottom()) << QPointF(box.right(), box.bottom())
               << QPointF(centre.x(), box.top());
        break;
    case direction::down:
        points << box.topLeft() << box.topRight() << QPointF(centre.x(), box.bottom());
        break;
    case direction::left:
        points << box.topRight() << box.bottomRight() << QPointF(box.left(), centre.y());
        break;
    case direction::right:
        points << box.topLeft() << box.bottomLeft() << QPointF(box.right(), centre.y());
        break;
    }
    QPainterPath path;
    path.addPolygon(points);
    path.closeSubpath();
    return path;
}

// Text is laid out from a baseline origin, so its bounds usually start above y 0. QTransform
// applies the steps in reverse call order: it moves the bounds to the origin, stretches width and
// height separately to the box's, then moves them to the box's corner. The outline thus fills the
// box exactly without keeping its aspect ratio.
QPainterPath glyph(const QString& text, const QFont& font, const QRectF& box)
{
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF bounds = path.boundingRect();
    QTransform fit;
    fit.translate(box.left(), box.top());
    fit.scale(box.width() / bounds.width(), box.height() / bounds.height());
    fit.translate(-bounds.left(), -bounds.top());
    return fit.map(path);
}

} // namespace images

namespace {

// Qt's own notes (a missing runtime folder and the like) are no concern of a
// build step; the generator reports its failures itself.
void quiet_handler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Warning, debug and info messages are dropped.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "make_images: %s\n", qPrintable(message));
}

// Both faces must register, and the first failure stops the load; sans() then finds them by family
// name.
bool load_fonts(const QString& folder)
{
    for (const char* file : {"FreeSans.ttf", "FreeSansBold.ttf"}) {
        if (QFontDatabase::addApplicationFont(folder + QLatin1Char('/') + QLatin1String(file)) < 0) {
            std::fprintf(stderr, "make_images: cannot load %s from %s\n", file, qPrintable(folder));
            return false;
        }
    }
    return true;
}

bool write_image(const images::recipe& recipe, const QString& folder)
{
    // The image is painted in premultiplied form, which QPainter draws into fastest. It is cleared
    // to transparent so that pixels a recipe leaves unpainted, such as frame corners, stay
    // transparent in the PNG.
    QImage image(recipe.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    recipe.draw(image);
    const QString path = folder + QLatin1Char('/') + recipe.path;
    // Recipe paths may hold subfolders, so these are created first. Failing to create them, or to
    // save, returns false.
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    // Straight alpha, so that icons load as plain ARGB32 pixels.
    return image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG");
}

} // namespace

int main(int argc, char** argv)
{
    // Exit codes: 2 for wrong usage, 1 when a font cannot be loaded or an image cannot be written,
    // and 0 otherwise.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <output folder> <font folder>\n", argv[0]);
        return 2;
    }
    // Text needs a GUI application; no display is needed to draw into images.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The handler is installed before the application is built, so messages from its start-up are
    // filtered too.
    qInstallMessageHandler(quiet_handler);
    QGuiApplication application(argc, argv);
    const QString output = QString::fromLocal8Bit(argv[1]);
    if (!load_fonts(QString::fromLocal8Bit(argv[2])))
        return 1;

    // Recipes from gui_images come first, then fader_images and app_images. Writing stops at the
    // first image that fails, and images already written stay in place.
    std::vector<images::recipe> all = images::gui_images();
    for (auto* family : {images::fader_images, images::app_images}) {
        std::vector<images::recipe> more = family();
        all.insert(all.end(), more.begin(), more.end());
    }
    for (const images::recipe& recipe : all) {
        if (!write_image(recipe, output)) {
            std::fprintf(stderr, "make_images: cannot write %s\n", qPrintable(recipe.path));
            return 1;
        }
    }
    return 0;
}
