// Answers the modal dialog that a call under test opens: the action runs on
// the first visible modal window, inside the dialog's own event loop.
//
// A test must never wait for ever on a window nobody answers. Once the
// action has run, a guard watches until the answered window has closed: a
// further modal window that shows over it (a warning the action provoked)
// is reported as a failure and closed, and so is the answered window itself
// when it is still open after a deadline, or at once when the action failed
// fatally. A modal window that never shows is a failure too.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace services_test {

void when_modal_shows(std::function<void(QWidget&)> act);

// Presses a key on the widget (Return, Escape).
void press(QWidget& widget, int key);

} // namespace services_test
