#pragma once

#include <QImage>
#include <QSlider>

#include <functional>

class QMouseEvent;
class QPainter;

namespace xo {

// A slider with a linear or logarithmic value scale and owner callbacks.
class fader : public QSlider {
    Q_OBJECT
public:
    fader(double min, double max, double value, bool logarithmic, const QString& image);
    fader(double min, double max, double value, bool logarithmic, const QString& image,
          const QString& disabled_image);

    // Sets the value in the fader's own units; with notify the value-changed
    // callback hears of it at once.
    void set_value(float v, bool notify);
    float current_value() const;

    QImage image;
    QImage disabled_image;
    double default_value;
    int last_value;
    bool logarithmic;
    std::function<void(QPainter&, int& x, int& y)> paint_background;
    std::function<void(float)> on_value_changed;
    std::function<void(float)> on_left_release;
    std::function<void(float)> on_press;
    std::function<void(float)> on_release;
    std::function<void(QMouseEvent&)> on_right_click;
};

// The small horizontal fader (81 x 12).
class fader_small : public fader {
    Q_OBJECT
public:
    fader_small(bool logarithmic, double min, double max, double value);
    QSize sizeHint() const override { return QSize(81, 12); }
};

} // namespace xo
