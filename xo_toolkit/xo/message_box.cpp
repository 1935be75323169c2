/*
 * Implements the dark message boxes. Each public static function passes its icon and arguments to
 * run, or to run_with_texts for custom button texts. Both build a message_box, whose constructor
 * applies the dark style sheet, and add buttons through add_buttons. exec_box then runs the box
 * modally and turns the outcome into a standard button. The verbose flag makes exec_box log every
 * answer.
 */
#include "xo/message_box.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

#include <initializer_list>
#include <utility>

namespace xo {

// Off unless a caller sets it; exec_box reads it after each box closes.
bool message_box::verbose = false;

namespace {

// Set on the whole box, so every child inherits it; buttons draw their frame from resource images
// stretched over a 3-pixel border, with separate images for the normal and pressed states.
const char* const box_style_sheet =
    "* {background-color: rgb(47,47,47);color: rgb(198,213,210); }"
    "/*QAbstractButton { background-color: rgb(36,36,36);background-image: none;border-image: none; }*/"
    "QAbstractButton{padding-left:0.5em; padding-top: 0.5ex; padding-right: 0.5em; padding-bottom: 0.25ex; "
    "border-style:none;border-width:3px;border-image:url(:/gui/button/dark_normal.png) 3 stretch;}"
    "QAbstractButton::pressed{border-style:none;border-width:3px;"
    "border-image:url(:/gui/button/dark_pressed.png) 3 stretch;}"
    "QAbstractButton::hover{color:#f0f0f0;}"
    "QAbstractButton::disabled{color:rgba(129,136,133,50%);}";

void add_buttons(QMessageBox& box, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button)
{
    // The icon label is found by the object name QMessageBox gives it; if no child has that name,
    // nothing is restyled.
    if (auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
        icon->setStyleSheet(QStringLiteral("background: none; background-color: rgb(47,47,47); color: rgb(184,196,191);"));
    auto* button_box = box.findChild<QDialogButtonBox*>();
    // Walks every flag bit from FirstButton to LastButton by doubling, so buttons are added in
    // ascending flag order whatever order the caller had in mind; for Yes|No, Yes (0x4000) is
    // added before No (0x10000).
    for (unsigned value = QMessageBox::FirstButton; value <= QMessageBox::LastButton; value <<= 1) {
        const auto standard = static_cast<QMessageBox::StandardButton>(value);
        if (!buttons.testFlag(standard))
            continue;
        QPushButton* added = box.addButton(standard);
        // The first button chosen as default stays default, and a button that addButton failed to
        // create is skipped. A default_button that is not among buttons leaves the box without a
        // default.
        if (box.defaultButton() || !added)
            continue;
        // Without a button box, accepts is false, so NoButton then picks no default.
        const bool accepts = button_box && button_box->buttonRole(added) == QDialogButtonBox::AcceptRole;
        if ((default_button == QMessageBox::NoButton && accepts) || default_button == standard)
            box.setDefaultButton(added);
    }
}

QMessageBox::StandardButton exec_box(QMessageBox& box)
{
    const int result = box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // A box dismissed without any button (closed by the window or Escape with no escape button)
    // counts as Cancel.
    const bool without_button = result == -1 || !clicked;
    if (message_box::verbose) {
        const QByteArray answer = without_button ? QByteArray("Cancel") : clicked->text().toUtf8();
        qDebug("MessageBox \"%s\" \"%s\": %s", box.windowTitle().toUtf8().constData(),
               box.text().toUtf8().constData(), answer.constData());
    }
    // standardButton maps the clicked button back to its flag, so relabelled buttons still return
    // Yes, No and so on.
    return without_button ? QMessageBox::Cancel : box.standardButton(clicked);
}

QMessageBox::StandardButton run(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button)
{
    message_box box(icon, title, text, QMessageBox::NoButton, parent);
    add_buttons(box, buttons, default_button);
    return exec_box(box);
}

// A box whose buttons get the caller's texts, in the order given. Without an
// escape button Qt picks one by the buttons' roles.
QMessageBox::StandardButton
run_with_texts(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
               std::initializer_list<std::pair<QMessageBox::StandardButton, const QString&>> labelled,
               QMessageBox::StandardButton default_button,
               QMessageBox::StandardButton escape_button = QMessageBox::NoButton)
{
    // Only the set of buttons is kept here; the order they are added in comes from add_buttons,
    // not from this list.
    QMessageBox::StandardButtons buttons;
    for (const auto& entry : labelled)
        buttons |= entry.first;
    message_box box(icon, title, text, QMessageBox::NoButton, parent);
    add_buttons(box, buttons, default_button);
    for (const auto& entry : labelled)
        box.button(entry.first)->setText(entry.second);
    // Set only when asked; otherwise the escape button is left to Qt's own choice.
    if (escape_button != QMessageBox::NoButton)
        box.setEscapeButton(escape_button);
    return exec_box(box);
}

} // namespace

// A plain dialog with a fixed-size hint; the style sheet set here covers the buttons that
// add_buttons adds later.
message_box::message_box(QMessageBox::Icon icon, const QString& title, const QString& text,
                         QMessageBox::StandardButtons buttons, QWidget* parent)
    : QMessageBox(icon, title, text, buttons, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setStyleSheet(QLatin1String(box_style_sheet));
}

QMessageBox::StandardButton message_box::information(QWidget* parent, const QString& title, const QString& text,
                                                     StandardButtons buttons, StandardButton default_button)
{
    // The four plain functions differ only in the icon they pass to run.
    return run(Information, parent, title, text, buttons, default_button);
}

QMessageBox::StandardButton message_box::question(QWidget* parent, const QString& title, const QString& text,
                                                  StandardButtons buttons, StandardButton default_button)
{
    return run(Question, parent, title, text, buttons, default_button);
}

QMessageBox::StandardButton message_box::warning(QWidget* parent, const QString& title, const QString& text,
                                                 StandardButtons buttons, StandardButton default_button)
{
    return run(Warning, parent, title, text, buttons, default_button);
}

QMessageBox::StandardButton message_box::critical(QWidget* parent, const QString& title, const QString& text,
                                                  StandardButtons buttons, StandardButton default_button)
{
    return run(Critical, parent, title, text, buttons, default_button);
}

QMessageBox::StandardButton message_box::question(QWidget* parent, const QString& title, const QString& text,
                                                  const QString& yes_text, const QString& no_text,
                                                  StandardButton default_button)
{
    // No escape button is given, so Qt picks one from the buttons' roles.
    return run_with_texts(Question, parent, title, text, {{Yes, yes_text}, {No, no_text}}, default_button);
}

QMessageBox::StandardButton message_box::question(QWidget* parent, const QString& title, const QString& text,
                                                  const QString& yes_text, const QString& no_text,
                                                  StandardButton default_button, StandardButton escape_button)
{
    // Escape and the close button answer escape_button, whatever texts the buttons carry.
    return run_with_texts(Question, parent, title, text, {{Yes, yes_text}, {No, no_text}}, default_button,
                          escape_button);
}

QMessageBox::StandardButton message_box::question(QWidget* parent, const QString& title, const QString& text,
                                                  const QString& yes_text, const QString& no_text,
                                                  const QString& cancel_text, StandardButton default_button)
{
    return run_with_texts(Question, parent, title, text, {{Yes, yes_text}, {No, no_text}, {Cancel, cancel_text}},
                          default_button);
}

QMessageBox::StandardButton message_box::question(QWidget* parent, const QString& title, const QString& text,
                                                  const QString& yes_text, const QString& no_text,
                                                  const QString& yes_to_all_text, const QString& no_to_all_text,
                                                  StandardButton default_button)
{
    // The list order here does not decide the add order: add_buttons adds Yes, YesToAll, No,
    // NoToAll by ascending flag value.
    return run_with_texts(Question, parent, title, text,
                          {{Yes, yes_text}, {No, no_text}, {YesToAll, yes_to_all_text}, {NoToAll, no_to_all_text}},
                          default_button);
}

QMessageBox::StandardButton message_box::critical(QWidget* parent, const QString& title, const QString& text,
                                                  const QString& yes_text, const QString& no_text,
                                                  StandardButton default_button)
{
    return run_with_texts(Critical, parent, title, text, {{Yes, yes_text}, {No, no_text}}, default_button);
}

} // namespace xo
