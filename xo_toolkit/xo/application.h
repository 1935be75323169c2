#pragma once

#include <QApplication>
#include <QPointer>

namespace xo {

// The application object. Every application-level event is handled here first
// and then, while the main window exists and is visible, by the window too:
// that is how open-document events reach it.
template <typename W>
class application : public QApplication {
public:
    application(int& argc, char** argv) : QApplication(argc, argv) {}
    ~application() override = default;

    bool event(QEvent* e) override
    {
        const bool handled = QApplication::event(e);
        if (window && window->isVisible())
            return static_cast<QObject*>(window.data())->event(e);
        return handled;
    }

    // Makes the main window (without parent) and keeps a guarded pointer to
    // it, which empties when the window is deleted.
    W* create_window()
    {
        W* made = new W(nullptr);
        window = made;
        return made;
    }

    QPointer<W> window;
};

} // namespace xo
