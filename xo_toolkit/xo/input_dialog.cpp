/*
 * Implements the dark input dialogs. Each public get_ function builds a QInputDialog on the stack
 * and hands it to prepare, which picks one of the two style sheets by the shared new_flat_style
 * flag and then sets the title and label. The function then sets its own values and calls run,
 * which shows the dialog modally and reports whether it was accepted. On cancel, the numeric and
 * item functions return the value they started with, and the text functions return a null string.
 */
#include "xo/input_dialog.h"

namespace xo {

// Read by prepare each time a dialog is built, so changing it affects only dialogs built
// afterwards.
bool input_dialog::new_flat_style = false;

namespace {

// The rules both looks end with: the combo box's arrow, tool tips and a thin
// black scroll bar.
#define DIALOG_SHEET_END \
    "QComboBox::down-arrow{image:url(:/gui/combobox/arrow.png);width:20;}" \
    "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}" \
    "QScrollBar:vertical{border: none; background-color:rgb(47,47,47); width:11px; margin: 0px 0px 0px 0px; }" \
    "QScrollBar::handle:vertical{border: 1px solid black; border-radius: 5px; background: rgb(0,0,0); " \
    "min-height: 20px;}" \
    "QScrollBar::add-line:vertical{background: black; height: 0px; subcontrol-position: bottom; " \
    "subcontrol-origin: margin;}" \
    "QScrollBar::sub-line:vertical{background: black; height: 0px; subcontrol-position: top; " \
    "subcontrol-origin: margin;}"

// Classic look: buttons drawn from 3-pixel stretched border images, with a separate pressed image.
// Line edits, combo boxes and their drop-downs get a 1-pixel grey border.
const char* const dialog_style_sheet =
    "* {background: none;background-color: rgb(47,47,47);border-image: none;color: rgb(198,213,210); }"
    "/*QAbstractButton { background-color: rgb(99,99,99); }*/"
    "QAbstractButton{padding-left:0.5em; padding-top: 0.5ex; padding-right: 0.5em; padding-bottom: 0.25ex; "
    "border-style:none;border-width:3px;border-image:url(:/gui/button/dark_normal.png) 3 stretch;}"
    "QAbstractButton::pressed{border-style:none;border-width:3px;"
    "border-image:url(:/gui/button/dark_pressed.png) 3 stretch;}"
    "QAbstractButton::hover{color:#f0f0f0;}"
    "QAbstractButton::disabled{color:rgba(129,136,133,50%);}"
    "QLineEdit { border: 1px solid rgb(99,99,99); background-color: rgb(38,38,38); }"
    "QComboBox{padding-left:0.2em;margin-top:0px;margin-bottom:0px;outline:0px;"
    "selection-background-color:rgb(200,210,200);font-size:12px;background-color:rgb(36,36,36);"
    "border: 1px solid rgb(99,99,99);selection-color:#000;}"
    "QComboBox QAbstractItemView{margin-top:0px;margin-bottom:0px;outline:0px;"
    "selection-background-color:rgb(200,210,200);background-color:rgb(36,36,36);"
    "border: 1px solid rgb(99,99,99);selection-color:#000;}"
    "QComboBox QAbstractItemView::item{padding-left:0.5em;}"
    "QComboBox::drop-down{outline:0px;selection-background-color:rgb(200,210,200);border-width:0px;"
    "border-left:1px solid rgb(99,99,99);}"
    DIALOG_SHEET_END;

// Flat look: the same base colours, but buttons, line edits and combo boxes have no borders or
// border images, and line edits and combo boxes set their own text colours.
const char* const flat_dialog_style_sheet =
    "* {background: none;background-color: rgb(47,47,47);border-image: none;color: rgb(198,213,210); }"
    "QAbstractButton{padding-left:0.5em; padding-top: 0.5ex; padding-right: 0.5em; padding-bottom: 0.25ex; "
    "border:none;}"
    "QAbstractButton::pressed{border-style:none;border:none;}"
    "QAbstractButton::hover{color:#f0f0f0;}"
    "QAbstractButton::disabled{color:rgba(129,136,133,50%);}"
    "QLineEdit {background:rgb(38,38,38);color:rgb(220,220,220);border:none;"
    "selection-background-color:rgb(198,213,210);selection-color:#000;}"
    "QComboBox{padding-left:0.2em;margin-top:0px;margin-bottom:0px;outline:0px;"
    "selection-background-color:rgb(200,210,200);font-size:12px;background-color:rgb(36,36,36);border:none;"
    "selection-color:#000;color:rgb(160,160,160);}"
    "QComboBox QAbstractItemView{margin-top:0px;margin-bottom:0px;outline:0px;"
    "selection-background-color:rgb(200,210,200);background-color:rgb(36,36,36);border:none;"
    "selection-color:#000;color:rgb(198,213,210);}"
    "QComboBox QAbstractItemView::item{padding-left:0.5em;}"
    "QComboBox::drop-down{outline:0px;selection-background-color:rgb(200,210,200);border:none;}"
    DIALOG_SHEET_END;

#undef DIALOG_SHEET_END

void apply_style(QInputDialog& dialog, const char* sheet)
{
    // Clears only the context-help hint and keeps every other flag passed to the dialog's
    // constructor, so the title bar shows no help button.
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog.setStyleSheet(QLatin1String(sheet));
}

// Style, then title and label: the order every input dialog is built in.
void prepare(QInputDialog& dialog, const QString& title, const QString& label)
{
    // Styling comes first, so the sheet is already in place when the title and label are set.
    if (input_dialog::new_flat_style)
        style_dialog_flat(dialog);
    else
        style_dialog(dialog);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
}

bool run(QInputDialog& dialog, bool* ok)
{
    // exec blocks in a local event loop until the dialog closes. Any result other than Accepted,
    // such as closing the window, counts as a cancel.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // ok is optional; a null pointer simply gets no answer.
    if (ok)
        *ok = accepted;
    return accepted;
}

} // namespace

void style_dialog(QInputDialog& dialog)
{
    apply_style(dialog, dialog_style_sheet);
}

void style_dialog_flat(QInputDialog& dialog)
{
    apply_style(dialog, flat_dialog_style_sheet);
}

double input_dialog::get_double(QWidget* parent, const QString& title, const QString& label, double value,
                                double min, double max, int decimals, bool* ok, Qt::WindowFlags flags)
{
    QInputDialog dialog(parent, flags);
    prepare(dialog, title, label);
    // Decimals and range are set before the value, so the starting value is shown rounded to those
    // decimals and held within min to max.
    dialog.setDoubleDecimals(decimals);
    dialog.setDoubleRange(min, max);
    dialog.setDoubleValue(value);
    // On cancel the caller's own value comes back unchanged, even if the spin box clamped it for
    // display.
    return run(dialog, ok) ? dialog.doubleValue() : value;
}

int input_dialog::get_int(QWidget* parent, const QString& title, const QString& label, int value, int min, int max,
                          int step, bool* ok, Qt::WindowFlags flags)
{
    QInputDialog dialog(parent, flags);
    prepare(dialog, title, label);
    // Range before value, so the value is clamped into the range. For example, value 50 with range
    // 0 to 10 shows 10, while a cancel still returns 50.
    dialog.setIntRange(min, max);
    dialog.setIntValue(value);
    dialog.setIntStep(step);
    return run(dialog, ok) ? dialog.intValue() : value;
}

QString input_dialog::get_item(QWidget* parent, const QString& title, const QString& label,
                               const QStringList& items, int current, bool editable, bool* ok,
                               Qt::WindowFlags flags, Qt::InputMethodHints hints)
{
    // An index outside the list, such as -1 or items.size(), gives a null preset. That null string
    // is also what a cancel returns.
    const QString preset = current >= 0 && current < items.size() ? items.at(current) : QString();
    QInputDialog dialog(parent, flags);
    prepare(dialog, title, label);
    // The items are set before the text value, so the preset can be matched against the list.
    dialog.setComboBoxItems(items);
    dialog.setTextValue(preset);
    dialog.setComboBoxEditable(editable);
    dialog.setInputMethodHints(hints);
    return run(dialog, ok) ? dialog.textValue() : preset;
}

QString input_dialog::get_multi_line_text(QWidget* parent, const QString& title, const QString& label,
                                          const QString& text, bool* ok, Qt::WindowFlags flags,
                                          Qt::InputMethodHints hints)
{
    QInputDialog dialog(parent, flags);
    // Set before the text, so the starting text goes into the plain-text editor rather than a
    // single-line one.
    dialog.setOption(QInputDialog::UsePlainTextEditForTextInput);
    prepare(dialog, title, label);
    dialog.setTextValue(text);
    dialog.setInputMethodHints(hints);
    // On cancel the result is a null string, not the text passed in.
    return run(dialog, ok) ? dialog.textValue() : QString();
}

QString input_dialog::get_text(QWidget* parent, const QString& title, const QString& label,
                               QLineEdit::EchoMode mode, const QString& text, bool* ok, Qt::WindowFlags flags,
                               Qt::InputMethodHints hints, QString ok_text, QString cancel_text)
{
    QInputDialog dialog(parent, flags);
    prepare(dialog, title, label);
    dialog.setTextValue(text);
    dialog.setTextEchoMode(mode);
    dialog.setInputMethodHints(hints);
    // An empty string keeps the button's default text.
    if (!ok_text.isEmpty())
        dialog.setOkButtonText(ok_text);
    if (!cancel_text.isEmpty())
        dialog.setCancelButtonText(cancel_text);
    return run(dialog, ok) ? dialog.textValue() : QString();
}

} // namespace xo
