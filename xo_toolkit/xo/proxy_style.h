#pragma once

#include <QProxyStyle>

namespace xo {

// The application-wide style: the platform style with combo boxes that drop
// down, sliders that jump to a left click, and tool-tip delays of our choice.
class proxy_style : public QProxyStyle {
    Q_OBJECT
public:
    // Starts with the tool-tip delays of the style in use at this moment.
    proxy_style();

    int styleHint(QStyle::StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* return_data = nullptr) const override;

public slots:
    void set_tooltip_delay(int milliseconds);
    void set_tooltip_cooldown(int milliseconds);

public:
    int tooltip_delay = 0;    // pointer rest before a tool tip shows
    int tooltip_cooldown = 0; // after a tool tip closes, the next one still shows at once
};

} // namespace xo
