#pragma once

#include <QMainWindow>

namespace xo {

// The toolkit's main window base; it only adds its own meta-object.
class main_window : public QMainWindow {
    Q_OBJECT
public:
    explicit main_window(QWidget* parent = nullptr) : QMainWindow(parent) {}
};

} // namespace xo
