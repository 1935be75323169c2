#pragma once

#include <QMessageBox>

namespace xo {

// Dark replacement for QMessageBox's static functions. Each builds a box, adds
// the standard buttons in ascending order, chooses the default button (the
// one asked for, or with NoButton the first accept-role button), runs it
// modally and returns the button pressed; a box closed without a button
// returns Cancel. GUI thread only.
class message_box : public QMessageBox {
public:
    message_box(QMessageBox::Icon icon, const QString& title, const QString& text,
                QMessageBox::StandardButtons buttons = QMessageBox::NoButton, QWidget* parent = nullptr);

    static StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                      StandardButtons buttons = Ok, StandardButton default_button = NoButton);
    static StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                   StandardButtons buttons = StandardButtons(Yes | No),
                                   StandardButton default_button = NoButton);
    static StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                  StandardButtons buttons = Ok, StandardButton default_button = NoButton);
    static StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                   StandardButtons buttons = Ok, StandardButton default_button = NoButton);

    // Yes and No with texts of the caller's choice.
    static StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                   const QString& yes_text, const QString& no_text,
                                   StandardButton default_button = NoButton);
    // The same, with Escape and the window's close button answering
    // `escape_button`. Qt would choose No, whatever its text says.
    static StandardButton question(QWidget* parent, const QString& title, const QString& text, const QString& yes_text,
                                   const QString& no_text, StandardButton default_button, StandardButton escape_button);
    // Yes, No and Cancel.
    static StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                   const QString& yes_text, const QString& no_text, const QString& cancel_text,
                                   StandardButton default_button = NoButton);
    // Yes, YesToAll, No and NoToAll.
    static StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                   const QString& yes_text, const QString& no_text, const QString& yes_to_all_text,
                                   const QString& no_to_all_text, StandardButton default_button = NoButton);
    // A critical box with Yes and No.
    static StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                   const QString& yes_text, const QString& no_text,
                                   StandardButton default_button = NoButton);

    // Writes a debug line for every box shown.
    static bool verbose;
};

} // namespace xo
