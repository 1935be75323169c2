#pragma once

#include <QPushButton>
#include <QRect>

namespace xo {

// A borderless push button that shows a light frame briefly after each click.
class button : public QPushButton {
    Q_OBJECT
public:
    button(const QString& text, QWidget* parent);
    button(QWidget* parent, QRect rect);

    bool highlight_active = false;
    QRect highlight_rect;
};

} // namespace xo
