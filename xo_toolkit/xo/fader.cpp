/*
 * Horizontal and vertical sliders that map a linear or base-10 logarithmic value onto integer
 * positions, draw themselves from sprite sheets or a rounded track, and report changes through the
 * owner's callbacks. The base fader converts values to positions and back, and each painted
 * variant picks its look from travel(), the position's share of the range. last_value holds the
 * position last painted or set silently, and the painted variants compare against it at each
 * paint, so a move reaches on_value_changed once it has been drawn. A mouse release runs the
 * button callbacks, then on_release and on_value_changed, then Qt's own handling.
 */
#include "xo/fader.h"

#include "xo/layout.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace xo {

namespace {

// Cells per sprite sheet; sprite_cell maps travel 0 to 1 onto cells 0 to 120.
constexpr int sprite_positions = 121;

// A logarithmic fader's position of a value: a single-precision logarithm and
// product, truncated. The range ends use it too, so that min and max
// themselves always land inside the range. A value without a logarithm (0 or
// less) takes the lowest position rather than an undefined conversion.
int log_position(float v)
{
    // Example: 100 gives log10 2, so 200000; 0.5 gives -0.30103, truncated toward zero to -30103.
    // Zero gives minus infinity and NaN fails every comparison, so both fall to the lowest
    // position below.
    const float position = std::log10(v) * 100000.0f;
    if (!(position > -2.0e9f))
        return -2000000000;
    // Capped so that the conversion to int cannot overflow.
    return static_cast<int>(std::min(position, 2.0e9f));
}

// The sprite cell (0 to 120) that shows the fader at `travel` (0 to 1).
int sprite_cell(float travel)
{
    // Truncated, so the last cell shows only at full travel: 0.5 gives 60, 0.999 gives 119, 1
    // gives 120.
    return static_cast<int>(travel * static_cast<float>(sprite_positions - 1));
}

} // namespace

// --- fader -----------------------------------------------------------------

fader::fader(double min, double max, double value, bool logarithmic_, const QString& image_path)
    : QSlider(Qt::Horizontal), image(image_path), default_value(value), last_value(0), logarithmic(logarithmic_)
{
    // Without focus the fader never takes keyboard input.
    setFocusPolicy(Qt::NoFocus);
    // A logarithmic range is kept in positions: min 1 and max 100 give a range of 0 to about
    // 200000.
    if (logarithmic)
        setRange(log_position(static_cast<float>(min)), log_position(static_cast<float>(max)));
    else
        setRange(static_cast<int>(min), static_cast<int>(max));
    // On_value_changed is still empty here, so notify only leaves last_value alone; the next line
    // records the start position so that the first paint reports nothing.
    set_value(static_cast<float>(value), true);
    last_value = sliderPosition();
}

fader::fader(double min, double max, double value, bool logarithmic_, const QString& image_path,
             const QString& disabled_image_path)
    : fader(min, max, value, logarithmic_, image_path)
{
    // Loaded after the delegated constructor; the one-image constructor leaves disabled_image
    // null.
    disabled_image = QImage(disabled_image_path);
}

float fader::current_value() const
{
    // Inverse of log_position: position 200000 gives 10^2 = 100. Because log_position truncates,
    // the value read back can differ slightly from the value set.
    if (logarithmic)
        return static_cast<float>(std::pow(10.0, sliderPosition() / 100000.0));
    return static_cast<float>(sliderPosition());
}

void fader::set_value(float v, bool notify)
{
    // What on_value_changed hears: the clamped value for a linear fader, the value as given for a
    // logarithmic one.
    float reported = v;
    if (logarithmic) {
        // Outside the range (a non-positive value has no position): ignored,
        // not clamped.
        if (!std::isfinite(v) || v <= 0.0f)
            return;
        const int position = log_position(v);
        if (position < minimum() || position > maximum())
            return;
        // Values that round to the same integer as the shown value are dropped: with 10.2 shown,
        // setting 9.8 changes nothing.
        if (std::nearbyint(v) == std::nearbyint(current_value()))
            return;
        setSliderPosition(position);
    } else {
        // NaN has no position and no int conversion, so it is dropped.
        if (std::isnan(v))
            return;
        // Compared in double: the truncation of any float, without an int
        // overflow for huge values.
        if (std::trunc(static_cast<double>(v)) == static_cast<double>(sliderPosition()))
            return;
        // Clamped into the range before the int conversion: 150 with a maximum of 100 sets
        // position 100 and reports 100.
        reported = v < static_cast<float>(minimum()) ? static_cast<float>(minimum())
                                                      : std::min(static_cast<float>(maximum()), v);
        setSliderPosition(static_cast<int>(reported));
    }
    if (!notify)
        last_value = sliderPosition();
    else if (on_value_changed)
        on_value_changed(reported);
}

float fader::travel() const
{
    // Example: a range of 0 to 100 at position 25 gives 0.25. A logarithmic fader gives the share
    // of log positions, so 10 in a range of 1 to 100 sits at 0.5.
    const int span = maximum() - minimum();
    if (span <= 0)
        return 0.0f;
    return static_cast<float>(sliderPosition() - minimum()) / static_cast<float>(span);
}

void fader::report_painted_position()
{
    if (on_value_changed && last_value != sliderPosition())
        on_value_changed(current_value());
    // Updated whether or not a callback is set, so a callback attached later does not replay
    // earlier moves.
    last_value = sliderPosition();
}

void fader::mousePressEvent(QMouseEvent* event)
{
    // Qt's handling runs first, so on_press hears the value after any move the press made.
    QSlider::mousePressEvent(event);
    if (on_press)
        on_press(current_value());
}

void fader::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && on_left_release)
        on_left_release(current_value());
    // A right click either goes to on_right_click or resets to default_value with notify; either
    // way on_release and on_value_changed below still run.
    if (event->button() == Qt::RightButton) {
        if (on_right_click)
            on_right_click(*event);
        else
            set_value(static_cast<float>(default_value), true);
    }
    if (on_release)
        on_release(current_value());
    // Called on every release, whether or not the value changed.
    if (on_value_changed)
        on_value_changed(current_value());
    emit sliderReleased();
    QSlider::mouseReleaseEvent(event);
}

// The wheel and keys are taken and dropped: they neither move a fader nor
// reach (and scroll) its parent.
void fader::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void fader::keyPressEvent(QKeyEvent* event)
{
    event->accept();
}

void fader::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
}

// --- fader_small -----------------------------------------------------------

fader_small::fader_small(bool logarithmic_, double min, double max, double value)
    : fader(min, max, value, logarithmic_, QStringLiteral(":/gui/fader/fader_small.png"),
            QStringLiteral(":/gui/fader/fader_small_disabled.png"))
{
    // 81 x 12 is one sprite cell, the source rectangle that paintEvent reads.
    setFixedSize(81, 12);
    // Removes the slider's border and styles its tooltip.
    setStyleSheet(QStringLiteral("QSlider{border: none;} QToolTip{border:1px solid rgb(99,99,99);"
                                 "background-image:none;background-color:rgb(47,47,47);}"));
}

QSize fader_small::sizeHint() const
{
    return QSize(81, 12);
}

void fader_small::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    int x = 0;
    int y = 0;
    if (paint_background)
        paint_background(painter, x, y);
    const int k = sprite_cell(travel());
    // Cells lie 32 pixels apart down the sheet, starting at (2, 10): cell 60 is read from y =
    // 1930. A disabled fader draws from disabled_image.
    painter.drawImage(QRect(x, y, 81, 12), isEnabled() ? image : disabled_image, QRect(2, 32 * k + 10, 81, 12));
    report_painted_position();
}

// --- fader_normal_vertical -------------------------------------------------

fader_normal_vertical::fader_normal_vertical(double min, double max, double value, bool logarithmic_,
                                             bool center_mark)
    : fader(min, max, value, logarithmic_,
            QStringLiteral(":/gui/fader/fader_normal_%1center_mark_vertical.png")
                .arg(center_mark ? QString() : QStringLiteral("no_")))
{
    // Not drawn (the paint replaces the look), but Qt's mouse handling works
    // from this groove and the 35-pixel handle.
    setStyleSheet(QStringLiteral("QSlider::groove:vertical{ width:14px;background:rgba(255,255,255, 64);"
                                 "margin:  0px   2px 0px   0px;}QSlider::handle:vertical{height:35px;"
                                 "background:rgba(127,127,127,127);margin:  0px  -2px 0px   0px;}"));
    setFixedSize(22, 230);
    // Turns the horizontal slider made by the base constructor into a vertical one.
    setOrientation(Qt::Vertical);
}

void fader_normal_vertical::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // When disabled, this variant dims the same sheet to half opacity instead of using a separate
    // disabled image.
    if (!isEnabled())
        painter.setOpacity(0.5);
    int x = 0;
    int y = 0;
    if (paint_background)
        paint_background(painter, x, y);
    const int k = sprite_cell(travel());
    // Cells lie 40 pixels apart across the sheet, starting at (9, 10): cell 120 is read from x =
    // 4809.
    painter.drawImage(QRect(x, y, 22, 230), image, QRect(40 * k + 9, 10, 22, 230));
    report_painted_position();
}

// --- fader_long_round ------------------------------------------------------

fader_long_round::fader_long_round(double min, double max, double value, bool logarithmic_,
                                   const QString& image_path)
    : fader(min, max, value, logarithmic_, image_path)
{
}

float fader_long_round::display_number() const
{
    const float value = current_value();
    if (display_function)
        return display_function(value);
    // Display_from and display_to both default to 0, so with no other settings the value itself is
    // shown.
    if (display_from == display_to)
        return value;
    // The travel, so that a logarithmic fader maps as evenly as a linear one.
    const float t = travel();
    // Two straight pieces that meet at display_middle at half travel: with 0, 50 and 200, t = 0.25
    // shows 25 and t = 0.75 shows 125.
    if (t < 0.5f)
        return (display_middle - display_from) * 2.0f * t + display_from;
    return (display_to - display_middle) * 2.0f * (t - 0.5f) + display_middle;
}

void fader_long_round::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The background's offset is ignored here; the track and handle are laid out from the widget's
    // own size.
    int unused_x = 0;
    int unused_y = 0;
    if (paint_background)
        paint_background(painter, unused_x, unused_y);
    if (!isEnabled())
        painter.setOpacity(0.5);

    const int w = width();
    const int h = height();
    const bool with_text = !text_template.isEmpty();
    if (with_text) {
        painter.setPen(QColor(228, 228, 228));
        QFont font = painter.font();
        font.setPixelSize(12);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        // %1 is filled with display_number in fixed notation at `decimals` places: "%1 dB" with 1
        // decimal and 3.14 shows "3.1 dB".
        painter.drawText(QRectF(0, 0, w, h), text_template.arg(static_cast<double>(display_number()), 0, 'f', decimals),
                         QTextOption());
    }

    // The mark of the default value; a logarithmic fader places it by its
    // position, like the handle.
    const int k = h - 1 - 4 - (with_text ? 20 : 0);
    // k, set above, is the handle's side: the height less 5, and less another 20 when there is
    // text.
    const int span = maximum() - minimum();
    const double default_position = logarithmic ? log_position(static_cast<float>(default_value)) : default_value;
    const float t0 = span > 0 ? static_cast<float>((default_position - minimum()) / span) : 0.0f;
    // The mark sits where the handle's centre would be at the default's travel: w 200, h 30 and no
    // text give k 25, and t0 0.5 gives 12 + 175 * 0.5 = 99.
    const int mark_x = static_cast<int>(static_cast<float>(k / 2) + static_cast<float>(w - k) * t0);
    painter.setPen(QPen(QColor(80, 80, 80), 2));
    // Without text the line starts above the widget's top edge and runs through the track to the
    // bottom.
    painter.drawLine(mark_x, with_text ? 17 : -3, mark_x, h);

    painter.setPen(QPen(QColor(80, 80, 80), 1));
    painter.setBrush(QColor(56, 56, 56));
    // The track is inset by one pixel: with h 30 and no text it starts at y 1, is 23 high and has
    // radius 12.
    const int radius = with_text ? (h - 25) / 2 : (h - 5) / 2;
    painter.drawRoundedRect(QRect(1, with_text ? 21 : 1, w - 2, with_text ? h - 27 : h - 7), radius, radius);

    // The handle's left edge runs from 0 to w - k, so the whole square stays inside the widget.
    const int handle_x = static_cast<int>(static_cast<float>(w - k) * travel());
    painter.drawImage(QRect(handle_x, with_text ? 20 : 0, k, k), image);

    // Reported a moment later, with the value current then.
    if (on_value_changed && last_value != sliderPosition()) {
        // The fader is the timer's context, so Qt drops the call if the fader is destroyed before
        // it fires.
        QTimer::singleShot(1, this, [this] {
            if (on_value_changed)
                on_value_changed(current_value());
        });
    }
    // Set now, so further paints before the timer fires queue no more calls unless the position
    // moves again.
    last_value = sliderPosition();
}

// --- fader_normal_vertical_texts -------------------------------------------

fader_normal_vertical_texts::fader_normal_vertical_texts(double min, double max, double value, bool logarithmic,
                                                         bool center_mark, const QString& top_text,
                                                         const QString& bottom_text)
    : QWidget(nullptr),
      fader(new fader_normal_vertical(min, max, value, logarithmic, center_mark)),
      area(0, 0, 22, 230 + (top_text.isEmpty() ? 0 : 20) + (bottom_text.isEmpty() ? 0 : 20))
{
    namespace p = xo::qt::property;
    // The height comes from area: 230 for the fader plus 20 for each non-empty text, so 270 with
    // both.
    setFixedSize(22, static_cast<int>(area.height()));
    auto* grid = new xo::qt::layout(this, 1, false);
    auto add_text = [grid](const QString& text) {
        // An empty text adds no label, matching its 20 pixels left out of area.
        if (!text.isEmpty())
            grid->add(new QLabel(text), p::row_height(20))->setAlignment(Qt::AlignCenter);
    };
    add_text(top_text);
    grid->add(fader, xo::make_property_vector());
    add_text(bottom_text);
}

} // namespace xo
