// Answers the modal dialog that a call under test opens: the action runs on
// the first visible modal window, inside the dialog's own event loop.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace services_test {

void when_modal_shows(std::function<void(QWidget&)> act);

// Presses a key on the widget (Return, Escape).
void press(QWidget& widget, int key);

} // namespace services_test
