#pragma once

#include <QMainWindow>

namespace xo {

// The toolkit's main window base; it only adds its own meta-object.
class main_window : public QMainWindow {
    Q_OBJECT
public:
    explicit main_window(QWidget* parent = nullptr) : QMainWindow(parent) {}
};

// Rejects every dialog that is shown, so that each exec() returns to its
// caller. For a main window that closes while dialogs are open (a stop
// signal closes it from inside a dialog's event loop): none may stay behind,
// least of all one without parent, which keeps the program running. GUI
// thread only.
void reject_open_dialogs();

} // namespace xo
