#include "xo/main_window.h"

#include <QApplication>
#include <QDialog>

namespace xo {

void reject_open_dialogs()
{
    // The modal dialog on top first: each returns to the loop of the one
    // under it.
    while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog->reject();
        if (QApplication::activeModalWidget() == dialog)
            break;
    }
    // Then any that is open without being modal.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible())
            dialog->reject();
    }
}

} // namespace xo
