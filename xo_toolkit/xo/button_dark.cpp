#include "xo/button_dark.h"

namespace xo {

button_dark::button_dark(QWidget* parent) : QPushButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

button_dark::button_dark(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setFocusPolicy(Qt::NoFocus);
}

} // namespace xo
