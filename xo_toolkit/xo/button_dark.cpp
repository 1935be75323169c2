/*
 * Builds dark-themed buttons from style-sheet templates and recoloured icon images.
 * update_stylesheet joins the template with the checked, pressed and disabled rules, fills the
 * type, alignment and extra declarations into placeholders, and sets the result; every setter that
 * changes one of those inputs calls it again. Icons go from load through update and create_images
 * into three images per img_highlighter. get_custom_paint_ex or set_state_icon then put a painter
 * into icon_paint, which paintEvent runs after the base face and before custom_paint. The press
 * and release handlers add latching, unchecking on a re-click in an exclusive group, and the
 * modifier record returned by modifiers().
 */
#include "xo/button_dark.h"

#include "xo/exception.h"

#include <QButtonGroup>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace xo {

bool button_dark::enable_padding = true;

namespace {

// %1 is the border-image type, %2 the text alignment and %3 the extra declarations that
// update_stylesheet fills in.
QString base_template(bool padded)
{
    QString text = QStringLiteral(
        "QPushButton{color:rgb(198,213,210);border-style:none;border-width:3px;"
        "border-image:url(:/gui/button/%1_normal.png) 3 stretch;text-align:%2;%3;background:transparent;");
    if (padded)
        text += QStringLiteral("padding: 0.25em 1em;");
    text += QStringLiteral(
        "}QPushButton::hover{color:#f0f0f0;}"
        "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}");
    return text;
}

// This template and the flat and round rules have no placeholders, so fill_placeholders leaves
// them untouched and drops the type, alignment and extra declarations.
const char* const flat_template =
    "QPushButton{color:rgb(146,152,148);border-style:none;border-width:3px;"
    "border-image:url(:/gui/button/blank_normal.png) 3 stretch;font-size:12px;}"
    "QPushButton::hover{color:#d0d0d0;}"
    "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);"
    "color:rgb(228,228,228);font-size:10px;}";
const char* const flat_checked_rule =
    "QPushButton::checked      {color:rgb(228,228,228);}QPushButton::checked:hover{color:rgb(255,255,255);}";
const char* const flat_pressed_rule = "QPushButton::checked      {color:rgb(228,228,228);}";
const char* const round_template =
    "QPushButton{color:rgb(146,152,148);border:1px solid rgb(75,75,75);background-color:rgb(68,68,68);"
    "border-radius:5px;font-size:12px;}"
    "QPushButton::checked{color:#d0d0d0;border:1px solid rgb(120,120,120);background-color:rgb(113,113,113);}"
    "QPushButton::hover{color:#d0d0d0;border:1px solid rgb(120,120,120);background-color:rgb(133,133,133);}"
    "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);"
    "color:rgb(228,228,228);font-size:10px;}";

// Pen colour of the frame painted around a checked button when checked_frame is set.
const QColor frame_colour(129, 136, 133);

// The number of distinct placeholders ("%1", "%L2", ...) in the text, as
// Qt's argument substitution reads them.
int placeholder_count(const QString& text)
{
    // A set, so a number used twice counts once: "%1 %L1 %2" gives {1, 2}, a count of 2.
    std::set<int> numbers;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('%'))
            continue;
        int j = i + 1;
        if (j < text.size() && text[j] == QLatin1Char('L'))
            ++j;
        if (j >= text.size() || !text[j].isDigit())
            continue;
        int number = text[j].digitValue();
        // At most two digits are read, so "%12" counts as 12.
        if (j + 1 < text.size() && text[j + 1].isDigit())
            number = number * 10 + text[j + 1].digitValue();
        numbers.insert(number);
    }
    return static_cast<int>(numbers.size());
}

// QString::arg with one or two values, giving the same text but never asking
// for more placeholders than the text has (Qt warns about every value that
// finds none).
QString fill_placeholders(const QString& text, const QString& first)
{
    return placeholder_count(text) > 0 ? text.arg(first) : text;
}

QString fill_placeholders(const QString& text, const QString& first, const QString& second)
{
    const int count = placeholder_count(text);
    // Two values replace the two lowest-numbered placeholders; in the base template those are %1
    // and %2, which leaves %3 for the second call in update_stylesheet.
    if (count >= 2)
        return text.arg(first, second);
    return count == 1 ? text.arg(first) : text;
}

void make_argb32(QImage& image)
{
    if (!image.isNull() && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
}

// Calls `recolour` with the bytes blue, green, red, alpha of every pixel.
template <typename Recolour>
void for_each_pixel(QImage& image, Recolour recolour)
{
    unsigned char* bytes = image.bits();
    const qsizetype size = image.sizeInBytes();
    // Stops before a trailing partial group; a null image has no bytes, so the loop does not run.
    for (qsizetype i = 0; i + 3 < size; i += 4)
        recolour(bytes + i);
}

int colour_distance(const unsigned char* pixel, const pixel_argb& colour)
{
    // The sum of channel differences, from 0 to 765, with alpha ignored. Example: a pixel with red
    // 190, green 10 and blue 0 against red 200, green 0 and blue 0 gives 10 + 10 + 0 = 20.
    return std::abs(pixel[0] - colour.b) + std::abs(pixel[1] - colour.g) + std::abs(pixel[2] - colour.r);
}

// The pixel of `image` nearest to `colour` (the first one at the smallest
// distance); black when none is nearer than the largest distance.
pixel_argb reference_colour(const QImage& image, const pixel_argb& colour)
{
    pixel_argb reference = pixel_argb::from_rgba(0, 0, 0, 0);
    // 765 is the largest possible distance; the loop stops early once an exact match brings it to
    // 0.
    int bound = 765;
    const unsigned char* bytes = image.constBits();
    const qsizetype size = image.sizeInBytes();
    for (qsizetype i = 0; i + 3 < size && bound > 0; i += 4) {
        const int distance = colour_distance(bytes + i, colour);
        if (distance < bound) {
            bound = distance;
            // The bytes run blue, green, red, so red comes from offset 2; alpha is left at 0.
            reference = pixel_argb::from_rgba(bytes[i + 2], bytes[i + 1], bytes[i], 0);
        }
    }
    return reference;
}

unsigned char shifted(int channel, int offset)
{
    // Clamped so a shift past either end saturates: 250 + 20 gives 255, and 10 - 30 gives 0.
    return static_cast<unsigned char>(std::clamp(channel + offset, 0, 255));
}

void paint_one_colour(QImage& image, const pixel_argb& colour)
{
    for_each_pixel(image, [&colour](unsigned char* p) {
        p[0] = colour.b;
        p[1] = colour.g;
        p[2] = colour.r;
    });
}

void halve_alpha(QImage& image)
{
    // A right shift by one: 255 becomes 127, and 1 becomes 0.
    for_each_pixel(image, [](unsigned char* p) { p[3] = static_cast<unsigned char>(p[3] >> 1); });
}

const QImage* image_for_state(const button_dark::img_highlighter& icon, const button_dark& target)
{
    if (!target.isEnabled())
        return icon.image_disabled.get();
    // A checked button shows the highlighted look only when checked_highlight is set.
    const bool checked = target.checked_highlight && target.isCheckable() && target.isChecked();
    if (target.underMouse() || checked)
        return icon.image_highlighted.get();
    return icon.image_normal.get();
}

void draw_icon(const button_dark::img_highlighter& icon, QPainter& painter, const button_dark& target, int x,
               int y)
{
    const QImage* image = image_for_state(icon, target);
    // No icon was ever loaded into this highlighter: nothing to show.
    if (!image || !icon.image_normal)
        return;
    const int button_width = target.width();
    const int button_height = target.height();
    if (!target.scale_icon) {
        // Centring uses the normal image's size for every state. Example: a width of 30 and a
        // 16-pixel image put the left edge at 7.
        const int left = x == -1 ? (button_width - icon.image_normal->width()) / 2 : x;
        const int top = y == -1 ? (button_height - icon.image_normal->height()) / 2 : y;
        painter.drawImage(left, top, *image);
        return;
    }
    QRect box(0, 0, button_width, button_height);
    // The box keeps the button's aspect ratio. Example: a 40x20 button with icon_size 16 gives h =
    // round(20 * 16 / 40) = 8 and the box (12, 6, 16, 8).
    if (target.icon_size >= 1 && button_width > 0) {
        const int w = target.icon_size;
        const int h = static_cast<int>(
            std::lround(static_cast<float>(button_height) * static_cast<float>(w) / static_cast<float>(button_width)));
        box = QRect(button_width / 2 - w / 2, button_height / 2 - h / 2, w, h);
    }
    painter.drawImage(box, *image);
}

void paint_icon(const button_dark::img_highlighter& icon, QPainter& painter, QPushButton* target, int x, int y)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The highlighter reads button_dark fields, so the target must be a button_dark; a plain
    // QPushButton fails the assertion.
    const button_dark* bd = qobject_cast<button_dark*>(target);
    XO_ASSERT(bd);
    draw_icon(icon, painter, *bd, x, y);
    // Drawn over the icon along the widget's edge, only on a checkable, checked button whose
    // checked_frame is set.
    if (bd->checked_frame && bd->isCheckable() && bd->isChecked()) {
        painter.setPen(QPen(QBrush(frame_colour), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(0, 0, bd->width(), bd->height()));
    }
}

} // namespace

// ---- img_highlighter -------------------------------------------------------

void button_dark::img_highlighter::update()
{
    if (path.isEmpty())
        return;
    // Three separate loads, so each image can be recoloured in place on its own.
    image_normal = std::make_unique<QImage>(path);
    image_highlighted = std::make_unique<QImage>(path);
    image_disabled = std::make_unique<QImage>(path);
    // The recolouring walks blue, green, red, alpha bytes; an icon stored
    // without alpha or with a palette loads in another layout.
    make_argb32(*image_normal);
    make_argb32(*image_highlighted);
    make_argb32(*image_disabled);
    create_images(image_normal, image_highlighted, image_disabled);
    // This width is what adjust_width_to_icon adds.
    width = image_normal->width();
}

void button_dark::img_highlighter::create_images(std::unique_ptr<QImage>& normal,
                                                 std::unique_ptr<QImage>& highlighted,
                                                 std::unique_ptr<QImage>& disabled) const
{
    if (!normal || !highlighted || !disabled)
        return;
    // One-colour mode overwrites every pixel's colour and keeps alpha, so the shape comes from
    // alpha alone. The disabled image is the normal colour at half alpha.
    if (!multicolor) {
        paint_one_colour(*normal, color);
        paint_one_colour(*highlighted, highlight_color);
        paint_one_colour(*disabled, color);
        halve_alpha(*disabled);
        return;
    }
    // Multicolor mode leaves the normal image as loaded. It shifts every channel of the
    // highlighted image by the offset that moves the pixel nearest `color` onto highlight_color.
    // Example: a reference red of 100 and a highlight red of 160 add 60 to every red byte. The
    // disabled image keeps the file's colours at half alpha.
    const pixel_argb reference = reference_colour(*normal, color);
    const int offset_b = highlight_color.b - reference.b;
    const int offset_g = highlight_color.g - reference.g;
    const int offset_r = highlight_color.r - reference.r;
    for_each_pixel(*highlighted, [=](unsigned char* p) {
        p[0] = shifted(p[0], offset_b);
        p[1] = shifted(p[1], offset_g);
        p[2] = shifted(p[2], offset_r);
    });
    halve_alpha(*disabled);
}

std::function<void(QPainter&, QPushButton*)> button_dark::img_highlighter::get_custom_paint_ex(int x, int y)
{
    // Captures this highlighter by pointer, so the highlighter must outlive the returned function.
    return [this, x, y](QPainter& painter, QPushButton* target) { paint_icon(*this, painter, target, x, y); };
}

void button_dark::img_highlighter::load(const QString& file)
{
    // A missing file only logs; the path is still kept, and update then builds its images from it.
    if (!QFileInfo::exists(file))
        qDebug() << "Can't open icon" << file;
    path = file;
    update();
}

// ---- button_dark -----------------------------------------------------------

void button_dark::update_stylesheet()
{
    // The rules are appended before the first fill so that their %1 also receives the type.
    QString sheet = style_template;
    if (checked_border)
        sheet += checked_rule;
    if (pressed_border)
        sheet += pressed_rule;
    sheet = fill_placeholders(sheet, type, text_align);

    QString extra;
    // padding_rule repeats %1, and arg fills both with the same number: 6 gives "padding-left:
    // 6px; padding-right: 6px;".
    if (extra_padding != 0)
        extra += padding_rule.arg(extra_padding);
    if (custom_text_color) {
        extra += QStringLiteral("color:rgba(%1,%2,%3,%4);")
                     .arg(int(text_color.r))
                     .arg(int(text_color.g))
                     .arg(int(text_color.b))
                     .arg(int(text_color.a));
        // Already filled when appended after the first fill; it keeps the custom colour, at 50%
        // alpha, for the disabled state.
        sheet += disabled_color_rule.arg(int(text_color.r)).arg(int(text_color.g)).arg(int(text_color.b));
    } else {
        sheet += disabled_rule;
    }
    // extra fills the one placeholder left, %3 of the base template, inside the QPushButton block;
    // when no placeholder is left, extra is dropped.
    setStyleSheet(fill_placeholders(sheet, extra));
}

button_dark::button_dark(QWidget* parent) : button_dark(QString(), parent) {}

button_dark::button_dark(const QString& text, QWidget* parent)
    : QPushButton(text, parent), style_template(base_template(enable_padding))
{
    // style_template comes from enable_padding at construction; the derived constructors replace
    // it and rebuild the sheet.
    type = default_type;
    update_stylesheet();
    setFocusPolicy(Qt::NoFocus);
}

void button_dark::set_type(const QString& new_type)
{
    type = new_type;
    update_stylesheet();
}

void button_dark::set_text_align(const QString& align)
{
    text_align = align;
    update_stylesheet();
}

void button_dark::set_icon(const QString& path, int x, int y, const pixel_argb& highlight_color,
                           const pixel_argb& color)
{
    icon_normal.highlight_color = highlight_color;
    icon_normal.color = color;
    icon_normal.load(path);
    // Replaces icon_paint, so this also drops any checked or pressed painter installed earlier.
    icon_paint = icon_normal.get_custom_paint_ex(x, y);
    update();
}

void button_dark::set_multicolor_icon(const QString& path, int x, int y, const pixel_argb& highlight_color,
                                      const pixel_argb& color)
{
    // multicolor stays set for later calls on the same highlighter, because nothing here clears
    // it.
    icon_normal.multicolor = true;
    set_icon(path, x, y, highlight_color, color);
}

void button_dark::set_state_icon(img_highlighter& state_icon, bool (QAbstractButton::*in_state)() const,
                                 const QString& path, int x, int y, const pixel_argb& highlight_color,
                                 const pixel_argb& color)
{
    state_icon.highlight_color = highlight_color;
    state_icon.color = color;
    state_icon.load(path);
    auto state_paint = state_icon.get_custom_paint_ex(x, y);
    auto normal_paint = icon_normal.get_custom_paint_ex(x, y);
    // Shows the state icon while in_state holds and the normal icon otherwise; both painters were
    // built at this call.
    icon_paint = [in_state, state_paint, normal_paint](QPainter& painter, QPushButton* target) {
        const bool in = target && (target->*in_state)();
        (in ? state_paint : normal_paint)(painter, target);
    };
    update();
}

void button_dark::set_checked_icon(const QString& path, int x, int y, const pixel_argb& highlight_color,
                                   const pixel_argb& color)
{
    // The checked icon shows the state; the sunken border would repeat it.
    checked_border = false;
    // Rebuilt before the icon is installed so the checked rule leaves the sheet; a later set_style
    // can bring it back.
    update_stylesheet();
    set_state_icon(icon_checked, &QAbstractButton::isChecked, path, x, y, highlight_color, color);
}

void button_dark::set_multicolor_checked_icon(const QString& path, int x, int y, const pixel_argb& highlight_color,
                                              const pixel_argb& color)
{
    icon_checked.multicolor = true;
    set_checked_icon(path, x, y, highlight_color, color);
}

void button_dark::set_pressed_icon(const QString& path, int x, int y, const pixel_argb& highlight_color,
                                   const pixel_argb& color)
{
    set_state_icon(icon_pressed, &QAbstractButton::isDown, path, x, y, highlight_color, color);
}

void button_dark::set_multicolor_pressed_icon(const QString& path, int x, int y, const pixel_argb& highlight_color,
                                              const pixel_argb& color)
{
    icon_pressed.multicolor = true;
    set_pressed_icon(path, x, y, highlight_color, color);
}

void button_dark::adjust_width_to_icon(int a, int b)
{
    // icon_normal.width is 0 until an icon has been loaded.
    setFixedWidth(a + b + icon_normal.width);
}

void button_dark::set_style(bool frame_when_checked, bool border_when_checked, bool highlight_when_checked,
                            bool border_when_pressed)
{
    checked_frame = frame_when_checked;
    checked_border = border_when_checked;
    checked_highlight = highlight_when_checked;
    pressed_border = border_when_pressed;
    update_stylesheet();
}

void button_dark::set_extra_padding(int pixels)
{
    extra_padding = pixels;
    update_stylesheet();
}

void button_dark::set_text_color(const pixel_argb& color)
{
    text_color = color;
    custom_text_color = true;
    update_stylesheet();
}

void button_dark::reset_text_color()
{
    custom_text_color = false;
    update_stylesheet();
}

Qt::KeyboardModifiers button_dark::modifiers() const
{
    return last_modifiers;
}

void button_dark::mousePressEvent(QMouseEvent* e)
{
    last_modifiers = e->modifiers();
    // Both handled presses return without the base press, so the button never goes down for them.
    if (isCheckable() && toggle_on_press) {
        if (e->button() == Qt::RightButton) {
            setChecked(!isChecked());
            return;
        }
        if (e->button() == Qt::LeftButton) {
            setChecked(true);
            return;
        }
    }
    QPushButton::mousePressEvent(e);
}

void button_dark::mouseReleaseEvent(QMouseEvent* e)
{
    QButtonGroup* exclusive_group = group();
    if (exclusive_group && exclusive_group->exclusive() && uncheck_on_reclick
        && exclusive_group->checkedButton() == this && isChecked()) {
        // An exclusive group never lets its checked button go: step out of
        // exclusivity for the click.
        exclusive_group->setExclusive(false);
        // With exclusivity off, the base release can act on the checked button; setChecked(false)
        // then leaves it unchecked before exclusivity returns.
        QPushButton::mouseReleaseEvent(e);
        setChecked(false);
        exclusive_group->setExclusive(true);
        // This path returns without resetting last_modifiers, unlike the path below.
        if (release_function)
            release_function(e);
        return;
    }
    // The momentary case: the left press checked the button, and the left release unchecks it.
    if (isCheckable() && isChecked() && toggle_on_press && e->button() == Qt::LeftButton)
        setChecked(false);
    if (release_function)
        release_function(e);
    QPushButton::mouseReleaseEvent(e);
    // Reset only after the base release, so clicked handlers can still read the press modifiers
    // through modifiers().
    last_modifiers = Qt::NoModifier;
}

void button_dark::paintEvent(QPaintEvent* e)
{
    // With paint_base false, only the icon and custom painting appear.
    if (paint_base)
        QPushButton::paintEvent(e);
    if (!icon_paint && !custom_paint)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (icon_paint)
        icon_paint(painter, this);
    // custom_paint runs last, so it draws over the icon.
    if (custom_paint)
        custom_paint(painter);
}

void button_dark::dragEnterEvent(QDragEnterEvent* e)
{
    // Accepts every proposed drag so that the drop reaches dropEvent.
    e->acceptProposedAction();
}

void button_dark::dropEvent(QDropEvent* e)
{
    if (drop_function)
        drop_function(e);
    else
        QPushButton::dropEvent(e);
}

// ---- flat and round --------------------------------------------------------

button_dark_flat::button_dark_flat(const QString& text, QWidget* parent) : button_dark(text, parent)
{
    // The base constructor built the sheet from the base template, so it is rebuilt here with the
    // flat rules.
    style_template = QString::fromLatin1(flat_template);
    checked_rule = QString::fromLatin1(flat_checked_rule);
    pressed_rule = QString::fromLatin1(flat_pressed_rule);
    setContentsMargins(0, 0, 0, 0);
    update_stylesheet();
}

button_dark_round::button_dark_round(const QString& text, QWidget* parent) : button_dark_flat(text, parent)
{
    // Keeps the flat checked and pressed rules and replaces only the template.
    style_template = QString::fromLatin1(round_template);
    update_stylesheet();
}

} // namespace xo
