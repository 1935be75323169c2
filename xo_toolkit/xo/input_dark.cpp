#include "xo/input_dark.h"

namespace xo {

radio::radio(QWidget* parent) : QRadioButton(parent)
{
    init();
}

radio::radio(const QString& text, QWidget* parent) : QRadioButton(text, parent)
{
    init();
}

void radio::init()
{
    setFocusPolicy(Qt::NoFocus);
}

checkbox::checkbox(const QString& text, QWidget* parent, bool checked) : QCheckBox(text, parent)
{
    setFocusPolicy(Qt::NoFocus);
    setChecked(checked);
}

lineedit::lineedit(QWidget* parent) : QLineEdit(parent) {}

} // namespace xo
