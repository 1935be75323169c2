#include "xo/fader.h"

#include <algorithm>
#include <cmath>

namespace xo {

fader::fader(double min, double max, double value, bool logarithmic_, const QString& image_path)
    : QSlider(Qt::Horizontal), image(image_path), default_value(value), last_value(0), logarithmic(logarithmic_)
{
    setFocusPolicy(Qt::NoFocus);
    if (logarithmic)
        setRange(static_cast<int>(std::log10(min) * 100000.0), static_cast<int>(std::log10(max) * 100000.0));
    else
        setRange(static_cast<int>(min), static_cast<int>(max));
    set_value(static_cast<float>(value), true);
    last_value = sliderPosition();
}

fader::fader(double min, double max, double value, bool logarithmic_, const QString& image_path,
             const QString& disabled_image_path)
    : fader(min, max, value, logarithmic_, image_path)
{
    disabled_image = QImage(disabled_image_path);
}

float fader::current_value() const
{
    if (logarithmic)
        return static_cast<float>(std::pow(10.0, sliderPosition() / 100000.0));
    return static_cast<float>(sliderPosition());
}

void fader::set_value(float v, bool notify)
{
    if (logarithmic) {
        const double wanted = v;
        if (wanted < std::pow(10.0, minimum() / 100000.0) || wanted > std::pow(10.0, maximum() / 100000.0))
            return;
        if (std::nearbyint(v) == std::nearbyint(current_value()))
            return;
        setSliderPosition(static_cast<int>(std::log10(v) * 100000.0f));
        if (notify) {
            if (on_value_changed)
                on_value_changed(v);
        } else {
            last_value = sliderPosition();
        }
        return;
    }
    if (sliderPosition() == static_cast<int>(v))
        return;
    const float c = v < static_cast<float>(minimum()) ? static_cast<float>(minimum())
                                                      : std::min(static_cast<float>(maximum()), v);
    setSliderPosition(static_cast<int>(c));
    if (notify) {
        if (on_value_changed)
            on_value_changed(c);
    } else {
        last_value = sliderPosition();
    }
}

fader_small::fader_small(bool logarithmic_, double min, double max, double value)
    : fader(min, max, value, logarithmic_, ":/gui/fader/fader_small.png", ":/gui/fader/fader_small_disabled.png")
{
    setFixedSize(81, 12);
}

} // namespace xo
