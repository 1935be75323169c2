#pragma once

#include <QImage>
#include <QRectF>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <functional>

class QMouseEvent;
class QPainter;

namespace xo {

// A slider with a linear or logarithmic value scale, a default value that a
// right click restores, and owner callbacks instead of signals. Values handed
// in and out are in the fader's units: a linear fader's position is its value;
// a logarithmic one's position is log10(value) * 100000, so it needs min > 0.
// The wheel and keys never move it. GUI thread only.
class fader : public QSlider {
    Q_OBJECT
public:
    fader(double min, double max, double value, bool logarithmic, const QString& image);
    fader(double min, double max, double value, bool logarithmic, const QString& image,
          const QString& disabled_image);

    // Sets the value in the fader's units. Linear faders clamp it into the
    // range; logarithmic ones ignore values outside it and values that round
    // to the integer the fader already shows. With notify on_value_changed
    // hears of it at once (and the painted variants once more at their next
    // paint); without, last_value follows so that the paint stays silent.
    void set_value(float v, bool notify);

    // The current value in the fader's units.
    float current_value() const;

    QImage image;          // sprite sheet, or the round fader's handle
    QImage disabled_image; // null unless given
    double default_value;
    int last_value; // the position last painted or set silently
    bool logarithmic;

    // Called first by the painted variants; may draw behind the fader and
    // move its image by setting x and y (both 0 on entry).
    std::function<void(QPainter&, int& x, int& y)> paint_background;
    std::function<void(float)> on_value_changed;
    std::function<void(float)> on_left_release;
    std::function<void(float)> on_press;
    std::function<void(float)> on_release; // after the button-specific callbacks
    // Replaces the right click's reset to the default when set.
    std::function<void(QMouseEvent&)> on_right_click;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

    // Where the position lies between minimum and maximum, 0 to 1; 0 for an
    // empty range.
    float travel() const;
    // Calls on_value_changed when the position moved since the last paint or
    // silent set, and remembers the position.
    void report_painted_position();
};

// The small horizontal fader, 81 x 12, drawn from a sprite sheet of 121
// positions.
class fader_small : public fader {
    Q_OBJECT
public:
    fader_small(bool logarithmic, double min, double max, double value);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The 22 x 230 vertical fader, drawn from a sprite sheet of 121 positions,
// with or without a mark at the centre.
class fader_normal_vertical : public fader {
    Q_OBJECT
public:
    fader_normal_vertical(double min, double max, double value, bool logarithmic, bool center_mark);

    QRectF area{0, 0, 22, 230};

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A rounded track with a mark at the default value, a handle image and,
// when text_template is set, the value written above. The displayed number
// is the value, or display_function of it, or the three-point mapping of the
// travel from display_from over display_middle to display_to.
class fader_long_round : public fader {
    Q_OBJECT
public:
    fader_long_round(double min, double max, double value, bool logarithmic,
                     const QString& image_path = QStringLiteral(":/gui/fader/slider_knob.png"));

    // The number the value text shows.
    float display_number() const;

    QString text_template; // one placeholder, "%1"; empty: no text line
    float display_from = 0.0f;
    float display_middle = 0.0f;
    float display_to = 0.0f; // equal to display_from: no mapping
    int decimals = 0;
    std::function<float(float)> display_function;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A vertical fader with an optional text line (20 pixels) above and below,
// laid out with the grid layout; 22 pixels wide.
class fader_normal_vertical_texts : public QWidget {
public:
    fader_normal_vertical_texts(double min, double max, double value, bool logarithmic, bool center_mark,
                                const QString& top_text, const QString& bottom_text);

    fader_normal_vertical* fader;
    QRectF area;
};

} // namespace xo
