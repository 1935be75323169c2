#pragma once

#include <QPushButton>

namespace xo {

// The toolkit's dark push button.
class button_dark : public QPushButton {
    Q_OBJECT
public:
    explicit button_dark(QWidget* parent = nullptr);
    button_dark(const QString& text, QWidget* parent);
};

} // namespace xo
