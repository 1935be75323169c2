#pragma once

#include "xo/out_of_memory_box.h"

#include <QApplication>
#include <QPointer>

namespace xo {

// The application object. Every application-level event is handled here first
// and then, while the main window exists and is visible, by the window too:
// that is how open-document events reach it. While it lives, the image
// classes' out-of-memory messages are shown as message boxes.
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

    QPointer<W> window;

private:
    out_of_memory_boxes boxes;
};

} // namespace xo
