#pragma once

#include <QInputDialog>
#include <QLineEdit>
#include <QStringList>

namespace xo {

// Dark replacements for QInputDialog's static functions. Each builds a styled
// dialog, runs it modally, sets *ok (when given) to whether it was accepted
// and returns the answer, or the value it started with when cancelled (the
// text functions: a null string). GUI thread only.
class input_dialog {
public:
    static double get_double(QWidget* parent, const QString& title, const QString& label, double value = 0,
                             double min = -2147483647, double max = 2147483647, int decimals = 1,
                             bool* ok = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    static int get_int(QWidget* parent, const QString& title, const QString& label, int value = 0,
                       int min = -2147483647, int max = 2147483647, int step = 1, bool* ok = nullptr,
                       Qt::WindowFlags flags = Qt::WindowFlags());
    static QString get_item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                            int current = 0, bool editable = true, bool* ok = nullptr,
                            Qt::WindowFlags flags = Qt::WindowFlags(),
                            Qt::InputMethodHints hints = Qt::ImhNone);
    static QString get_multi_line_text(QWidget* parent, const QString& title, const QString& label,
                                       const QString& text = QString(), bool* ok = nullptr,
                                       Qt::WindowFlags flags = Qt::WindowFlags(),
                                       Qt::InputMethodHints hints = Qt::ImhNone);
    // A non-empty ok_text or cancel_text replaces that button's text.
    static QString get_text(QWidget* parent, const QString& title, const QString& label,
                            QLineEdit::EchoMode mode = QLineEdit::Normal, const QString& text = QString(),
                            bool* ok = nullptr, Qt::WindowFlags flags = Qt::WindowFlags(),
                            Qt::InputMethodHints hints = Qt::ImhNone, QString ok_text = QString(),
                            QString cancel_text = QString());

    // Makes every input dialog use style_dialog_flat instead of style_dialog.
    static bool new_flat_style;
};

// The two looks of the input dialogs; both drop the context-help button.
void style_dialog(QInputDialog& dialog);
void style_dialog_flat(QInputDialog& dialog);

} // namespace xo
