// Message boxes, input dialogs, closing every open dialog and the proxy style. Boxes are answered from a
// timer inside their own event loop, as a user would answer them.

#include "modal_answer.h"

#include "support/case_name.h"

#include "xo/input_dialog.h"
#include "xo/main_window.h"
#include "xo/message_box.h"
#include "xo/proxy_style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTimer>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

using services_test::press;
using services_test::when_modal_shows;
using Button = QMessageBox::StandardButton;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// Every message box is expected to carry exactly this sheet. It is compared whole against
// box.styleSheet(), so any change to the box's sheet must be copied here character for character.
const char* const box_sheet =
    "* {background-color: rgb(47,47,47);color: rgb(198,213,210); }/*QAbstractButton { background-color: rgb(36,36,36);background-image: none;border-image: none; }*/QAbstractButton{padding-left:0.5em; padding-top: 0.5ex; padding-right: 0.5em; padding-bottom: 0.25ex; border-style:none;border-width:3px;border-image:url(:/gui/button/dark_normal.png) 3 stretch;}QAbstractButton::pressed{border-style:none;border-width:3px;border-image:url(:/gui/button/dark_pressed.png) 3 stretch;}QAbstractButton::hover{color:#f0f0f0;}QAbstractButton::disabled{color:rgba(129,136,133,50%);}";
// This is the exact sheet expected on input dialogs when input_dialog::new_flat_style is off.
// expect_dark_look compares it whole.
const char* const dialog_sheet =
    "* {background: none;background-color: rgb(47,47,47);border-image: none;color: rgb(198,213,210); }/*QAbstractButton { background-color: rgb(99,99,99); }*/QAbstractButton{padding-left:0.5em; padding-top: 0.5ex; padding-right: 0.5em; padding-bottom: 0.25ex; border-style:none;border-width:3px;border-image:url(:/gui/button/dark_normal.png) 3 stretch;}QAbstractButton::pressed{border-style:none;border-width:3px;border-image:url(:/gui/button/dark_pressed.png) 3 stretch;}QAbstractButton::hover{color:#f0f0f0;}QAbstractButton::disabled{color:rgba(129,136,133,50%);}QLineEdit { border: 1px solid rgb(99,99,99); background-color: rgb(38,38,38); }QComboBox{padding-left:0.2em;margin-top:0px;margin-bottom:0px;outline:0px;selection-background-color:rgb(200,210,200);font-size:12px;background-color:rgb(36,36,36);border: 1px solid rgb(99,99,99);selection-color:#000;}QComboBox QAbstractItemView{margin-top:0px;margin-bottom:0px;outline:0px;selection-background-color:rgb(200,210,200);background-color:rgb(36,36,36);border: 1px solid rgb(99,99,99);selection-color:#000;}QComboBox QAbstractItemView::item{padding-left:0.5em;}QComboBox::drop-down{outline:0px;selection-background-color:rgb(200,210,200);border-width:0px;border-left:1px solid rgb(99,99,99);}QComboBox::down-arrow{image:url(:/gui/combobox/arrow.png);width:20;}QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}QScrollBar:vertical{border: none; background-color:rgb(47,47,47); width:11px; margin: 0px 0px 0px 0px; }QScrollBar::handle:vertical{border: 1px solid black; border-radius: 5px; background: rgb(0,0,0); min-height: 20px;}QScrollBar::add-line:vertical{background: black; height: 0px; subcontrol-position: bottom; subcontrol-origin: margin;}QScrollBar::sub-line:vertical{background: black; height: 0px; subcontrol-position: top; subcontrol-origin: margin;}";
// This is the sheet expected on input dialogs while input_dialog::new_flat_style is on. Unlike
// dialog_sheet, its buttons, line edits and combo boxes have border none instead of the button
// image or the 1px frame.
const char* const flat_dialog_sheet =
    "* {background: none;background-color: rgb(47,47,47);border-image: none;color: rgb(198,213,210); }QAbstractButton{padding-left:0.5em; padding-top: 0.5ex; padding-right: 0.5em; padding-bottom: 0.25ex; border:none;}QAbstractButton::pressed{border-style:none;border:none;}QAbstractButton::hover{color:#f0f0f0;}QAbstractButton::disabled{color:rgba(129,136,133,50%);}QLineEdit {background:rgb(38,38,38);color:rgb(220,220,220);border:none;selection-background-color:rgb(198,213,210);selection-color:#000;}QComboBox{padding-left:0.2em;margin-top:0px;margin-bottom:0px;outline:0px;selection-background-color:rgb(200,210,200);font-size:12px;background-color:rgb(36,36,36);border:none;selection-color:#000;color:rgb(160,160,160);}QComboBox QAbstractItemView{margin-top:0px;margin-bottom:0px;outline:0px;selection-background-color:rgb(200,210,200);background-color:rgb(36,36,36);border:none;selection-color:#000;color:rgb(198,213,210);}QComboBox QAbstractItemView::item{padding-left:0.5em;}QComboBox::drop-down{outline:0px;selection-background-color:rgb(200,210,200);border:none;}QComboBox::down-arrow{image:url(:/gui/combobox/arrow.png);width:20;}QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}QScrollBar:vertical{border: none; background-color:rgb(47,47,47); width:11px; margin: 0px 0px 0px 0px; }QScrollBar::handle:vertical{border: 1px solid black; border-radius: 5px; background: rgb(0,0,0); min-height: 20px;}QScrollBar::add-line:vertical{background: black; height: 0px; subcontrol-position: bottom; subcontrol-origin: margin;}QScrollBar::sub-line:vertical{background: black; height: 0px; subcontrol-position: top; subcontrol-origin: margin;}";

// --- Message boxes --------------------------------------------------------------

// What the box showed while it was open.
struct box_seen {
    // Stays NoButton when no push button reports isDefault(), so a row that expects a default then
    // fails on this field.
    Button default_button = QMessageBox::NoButton;
    // Keyed by the standard button each shown button maps to. Two buttons mapping to the same
    // standard button would leave only the later one's text.
    std::map<Button, QString> texts;
    QString sheet;
    // Stays empty when the box has no child label with the icon label's object name.
    QString icon_sheet;
    // Read from the box's window flags while it is open.
    bool fixed_size_hint = false;
};

// One row of the table. open runs a box and returns its answer. answer runs inside that box's
// event loop. expected is the returned button, and expected_default is the button Return would
// press.
struct box_case {
    const char* name;
    std::function<Button()> open;
    std::function<void(QMessageBox&)> answer;
    Button expected;
    Button expected_default;
    std::map<Button, QString> expected_texts; // only the buttons named here
};

// Builds an answer that sends key k to the box through press.
auto key(int k)
{
    return [k](QMessageBox& box) { press(box, k); };
}

// Builds an answer that clicks the box's button for b. Each row names only buttons its own box was
// opened with.
auto click(Button b)
{
    return [b](QMessageBox& box) { box.button(b)->click(); };
}

class MessageBoxes : public testing::TestWithParam<box_case> {};

// Each row opens one box and answers it from inside its modal loop. It then checks the return
// value, the default button, the named texts, both sheets and the fixed-size hint.
TEST_P(MessageBoxes, ShowButtonsAndReturnTheAnswer)
{
    const box_case& c = GetParam();
    box_seen seen;
    // The callback runs while the box is modal. Everything is recorded before c.answer, because
    // answering ends exec() and the box is gone after that.
    when_modal_shows([&](QWidget& widget) {
        auto& box = dynamic_cast<QMessageBox&>(widget);
        // The button Return presses: the one chosen, else the first push
        // button Qt's dialog makes the default when it is shown.
        for (QAbstractButton* b : box.buttons()) {
            // standardButton maps each button, including one shown with a custom text, back to the
            // standard button it stands for.
            seen.texts[box.standardButton(b)] = b->text();
            // Only a QPushButton can be a default button, so other button kinds are skipped for
            // the default.
            if (auto* push = qobject_cast<QPushButton*>(b); push && push->isDefault())
                seen.default_button = box.standardButton(b);
        }
        // The sheet is read from the open box, so whatever the box sets before exec() is what gets
        // compared.
        seen.sheet = box.styleSheet();
        // The icon label is found by its object name. If no such label exists, icon_sheet stays
        // empty and the check at 106 fails.
        if (auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
            seen.icon_sheet = icon->styleSheet();
        seen.fixed_size_hint = box.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint);
        // The answer goes last. Once it runs, exec() returns and the box may be destroyed.
        c.answer(box);
    });
    // c.open() returns only after the callback has answered, so by the next line seen is fully
    // filled in.
    EXPECT_EQ(c.open(), c.expected);
    EXPECT_EQ(seen.default_button, c.expected_default);
    // Only buttons the row names are checked. operator[] inserts an empty text for a button the
    // box lacked, so a missing button fails as a text mismatch.
    for (const auto& [button, text] : c.expected_texts)
        EXPECT_EQ(seen.texts[button], text);
    // QLatin1String compares the const char sheet directly with the QString the box holds.
    EXPECT_EQ(seen.sheet, QLatin1String(box_sheet));
    // The icon label is expected to carry its own sheet, separate from the box's sheet.
    EXPECT_EQ(seen.icon_sheet,
              QStringLiteral("background: none; background-color: rgb(47,47,47); color: rgb(184,196,191);"));
    // Every row expects the Windows fixed-size hint in the box's flags.
    EXPECT_TRUE(seen.fixed_size_hint);
}

using xo::message_box;
// Shared by every row and by the input dialog tests, which pass title and expect it back as the
// window title.
const QString title = QStringLiteral("Title");
const QString text = QStringLiteral("Text");

// Each row is named from its name field through the last lambda, so failures are reported by row
// name.
INSTANTIATE_TEST_SUITE_P(
    Services, MessageBoxes,
    testing::Values(
        box_case{"InformationOkIsTheDefault",
                 [] { return message_box::information(nullptr, title, text, QMessageBox::Ok, QMessageBox::NoButton); },
                 key(Qt::Key_Return),
                 QMessageBox::Ok,
                 QMessageBox::Ok,
                 {}},
        box_case{"QuestionYesIsTheDefault",
                 [] { return message_box::question(nullptr, title, text); },
                 key(Qt::Key_Return),
                 QMessageBox::Yes,
                 QMessageBox::Yes,
                 {}},
        box_case{"QuestionWithNoAsDefault",
                 [] {
                     // Here the default is passed explicitly as No, so Return answers No even
                     // though Yes is also shown.
                     return message_box::question(nullptr, title, text, QMessageBox::Yes | QMessageBox::No,
                                                  QMessageBox::No);
                 },
                 key(Qt::Key_Return),
                 QMessageBox::No,
                 QMessageBox::No,
                 {}},
        box_case{"QuestionWithTextsAnswersByButtonNotText",
                 [] {
                     // The two texts go on Yes and No in that order. No is clicked by button, not
                     // by text, and Yes stays the default.
                     return message_box::question(nullptr, title, text, QStringLiteral("Keep"), QStringLiteral("Drop"));
                 },
                 click(QMessageBox::No),
                 QMessageBox::No,
                 QMessageBox::Yes,
                 {{QMessageBox::Yes, QStringLiteral("Keep")}, {QMessageBox::No, QStringLiteral("Drop")}}},
        box_case{"QuestionWithThreeTextsEscapeIsCancel",
                 [] {
                     // The third text goes on Cancel, so Escape returns Cancel while Yes is still
                     // the default.
                     return message_box::question(nullptr, title, text, QStringLiteral("Y"), QStringLiteral("N"),
                                                  QStringLiteral("C"));
                 },
                 key(Qt::Key_Escape),
                 QMessageBox::Cancel,
                 QMessageBox::Yes,
                 {{QMessageBox::Yes, QStringLiteral("Y")},
                  {QMessageBox::No, QStringLiteral("N")},
                  {QMessageBox::Cancel, QStringLiteral("C")}}},
        box_case{"QuestionWithFourTexts",
                 [] {
                     // Four texts map in order to Yes, No, YesToAll and NoToAll. The row clicks
                     // the last of them.
                     return message_box::question(nullptr, title, text, QStringLiteral("y"), QStringLiteral("n"),
                                                  QStringLiteral("all y"), QStringLiteral("all n"));
                 },
                 click(QMessageBox::NoToAll),
                 QMessageBox::NoToAll,
                 QMessageBox::Yes,
                 {{QMessageBox::Yes, QStringLiteral("y")},
                  {QMessageBox::No, QStringLiteral("n")},
                  {QMessageBox::YesToAll, QStringLiteral("all y")},
                  {QMessageBox::NoToAll, QStringLiteral("all n")}}},
        box_case{"WarningEscapeIsCancel",
                 [] { return message_box::warning(nullptr, title, text, QMessageBox::Ok | QMessageBox::Cancel); },
                 key(Qt::Key_Escape),
                 QMessageBox::Cancel,
                 QMessageBox::Ok,
                 {}},
        box_case{"CriticalWithTextsAndNoAsDefault",
                 [] {
                     // The trailing No is the default argument, so Return answers No, whose text
                     // is "Give up".
                     return message_box::critical(nullptr, title, text, QStringLiteral("Retry"),
                                                  QStringLiteral("Give up"), QMessageBox::No);
                 },
                 key(Qt::Key_Return),
                 QMessageBox::No,
                 QMessageBox::No,
                 {{QMessageBox::Yes, QStringLiteral("Retry")}, {QMessageBox::No, QStringLiteral("Give up")}}},
        box_case{"FirstAcceptButtonInAscendingOrderIsTheDefault",
                 [] {
                     // No default is given here. The row expects Save to be both the default and
                     // the Return answer, ahead of Discard and Cancel.
                     return message_box::critical(nullptr, title, text,
                                                  QMessageBox::Discard | QMessageBox::Save | QMessageBox::Cancel);
                 },
                 key(Qt::Key_Return),
                 QMessageBox::Save,
                 QMessageBox::Save,
                 {}},
        box_case{"ClosedWithoutAButtonIsCancel",
                 [] { return message_box::information(nullptr, title, text); },
                 [](QMessageBox& box) { box.done(-1); },
                 QMessageBox::Cancel,
                 QMessageBox::Ok,
                 {}}),
    [](const testing::TestParamInfo<box_case>& row) { return std::string(row.param.name); });

// Debug lines of verbose boxes, collected by a message handler of the test.
std::vector<QString> debug_lines;

// Appends only debug messages. Every other message type is dropped while this handler is
// installed.
void collect_debug(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg)
        debug_lines.push_back(message);
}

// Two boxes are run in verbose mode, and each is expected to log one debug line with its title,
// its text and the text of the button that answered it.
TEST(MessageBoxVerbose, WritesTitleTextAndAnswer)
{
    // verbose is a static switch. It is set back at 220, before any assertion, so a failed ASSERT
    // cannot leave it on for later tests.
    message_box::verbose = true;
    // The previous handler is kept so it can be restored once both boxes have closed.
    QtMessageHandler previous = qInstallMessageHandler(collect_debug);
    // Each when_modal_shows call prepares the answer for the next box only, so one is set up
    // before each box.
    when_modal_shows([](QWidget& box) { press(box, Qt::Key_Return); });
    // Question with its default buttons. Return takes Yes, which the expected line shows as
    // "&Yes", the button text with its mnemonic.
    message_box::question(nullptr, QStringLiteral("Über"), QStringLiteral("Sure?"));
    when_modal_shows([](QWidget& box) { press(box, Qt::Key_Escape); });
    // Escape on an Ok | Cancel warning answers Cancel, and the log line records that.
    message_box::warning(nullptr, QStringLiteral("W"), QStringLiteral("X"), QMessageBox::Ok | QMessageBox::Cancel);
    qInstallMessageHandler(previous);
    message_box::verbose = false;
    // debug_lines is global and never cleared. Any other debug output while the handler was
    // installed would break this count of 2.
    ASSERT_EQ(debug_lines.size(), 2u);
    EXPECT_EQ(debug_lines[0], QStringLiteral("MessageBox \"Über\" \"Sure?\": &Yes"));
    EXPECT_EQ(debug_lines[1], QStringLiteral("MessageBox \"W\" \"X\": Cancel"));
}

// --- Input dialogs ---------------------------------------------------------------

template <typename W>
W& child(QWidget& dialog)
{
    // findChild searches all descendants and returns the first widget of type W it finds.
    W* found = dialog.findChild<W*>();
    // Throws instead of returning a null pointer, so the callers can hand back a reference.
    if (!found)
        throw std::runtime_error("the dialog has no such input widget");
    return *found;
}

// Returns the button for which from the first QDialogButtonBox inside the dialog.
QPushButton& dialog_button(QWidget& dialog, QDialogButtonBox::StandardButton which)
{
    return *child<QDialogButtonBox>(dialog).button(which);
}

// help_button starts true, so if the callback never filled the look, expect_dark_look's
// EXPECT_FALSE fails.
struct dialog_look {
    QString sheet;
    QString title;
    QString label;
    bool help_button = true;
};

// The reference dynamic_cast throws std::bad_cast if the modal widget is not a QInputDialog.
dialog_look look_of(QWidget& widget)
{
    auto& dialog = dynamic_cast<QInputDialog&>(widget);
    return {dialog.styleSheet(), dialog.windowTitle(), dialog.labelText(),
            dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint)};
}

// The default look and the flat look differ only in the sheet. Title, label and the missing help
// button are shared.
void expect_dark_look(const dialog_look& look, const char* sheet)
{
    EXPECT_EQ(look.sheet, QLatin1String(sheet));
    EXPECT_EQ(look.title, QStringLiteral("Title"));
    EXPECT_EQ(look.label, QStringLiteral("Label"));
    EXPECT_FALSE(look.help_button);
}

// The callback checks the starting value and range, records the step, sets 7 and accepts with
// Return.
TEST(InputDialogs, IntegerTakesRangeValueAndStepAndReturnsTheEntry)
{
    dialog_look look;
    // The step is read inside the callback and checked afterwards, because the spin box is gone
    // once get_int returns.
    int step = 0;
    when_modal_shows([&](QWidget& dialog) {
        look = look_of(dialog);
        auto& spin = child<QSpinBox>(dialog);
        step = spin.singleStep();
        // 5 is the start value passed at 279, inside the 0 to 10 range checked on the next two
        // lines.
        EXPECT_EQ(spin.value(), 5);
        EXPECT_EQ(spin.minimum(), 0);
        EXPECT_EQ(spin.maximum(), 10);
        // The entry is changed in the widget, so the return value shows what the user typed rather
        // than the start value.
        spin.setValue(7);
        press(dialog, Qt::Key_Return);
    });
    bool ok = false;
    // The arguments are start 5, minimum 0, maximum 10, step 2 and the ok flag. Return accepts, so
    // the call gives back 7.
    EXPECT_EQ(xo::input_dialog::get_int(nullptr, title, QStringLiteral("Label"), 5, 0, 10, 2, &ok), 7);
    EXPECT_TRUE(ok);
    EXPECT_EQ(step, 2);
    expect_dark_look(look, dialog_sheet);
}

TEST(InputDialogs, CancelledIntegerGivesTheStartValue)
{
    when_modal_shows([](QWidget& dialog) {
        child<QSpinBox>(dialog).setValue(9);
        press(dialog, Qt::Key_Escape);
    });
    // ok starts true so that the test shows the call itself writes false.
    bool ok = true;
    // 9 was entered but the dialog was cancelled, so the start value 5 comes back.
    EXPECT_EQ(xo::input_dialog::get_int(nullptr, title, QStringLiteral("Label"), 5, 0, 10, 1, &ok), 5);
    EXPECT_FALSE(ok);
}

TEST(InputDialogs, DoubleTakesDecimalsAndRange)
{
    int decimals = 0;
    when_modal_shows([&](QWidget& dialog) {
        auto& spin = child<QDoubleSpinBox>(dialog);
        // decimals is recorded inside the callback, because the spin box only exists while the
        // dialog is open.
        decimals = spin.decimals();
        EXPECT_DOUBLE_EQ(spin.value(), 1.5);
        spin.setValue(2.25);
        press(dialog, Qt::Key_Return);
    });
    bool ok = false;
    // The arguments are start 1.5, range 0 to 10 and 2 decimals. The callback entered 2.25 and
    // pressed Return.
    EXPECT_DOUBLE_EQ(xo::input_dialog::get_double(nullptr, title, QStringLiteral("Label"), 1.5, 0, 10, 2, &ok), 2.25);
    EXPECT_TRUE(ok);
    EXPECT_EQ(decimals, 2);
    // A second dialog cancelled with Escape. The same ok variable must turn from true to false.
    when_modal_shows([](QWidget& dialog) { press(dialog, Qt::Key_Escape); });
    // Cancelling returns the start value 1.5, not the last entry.
    EXPECT_DOUBLE_EQ(xo::input_dialog::get_double(nullptr, title, QStringLiteral("Label"), 1.5, 0, 10, 2, &ok), 1.5);
    EXPECT_FALSE(ok);
}

TEST(InputDialogs, ItemStartsWithTheCurrentEntry)
{
    // Index 1 is "b" and index 2 is "c".
    const QStringList items{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    QString shown;
    when_modal_shows([&](QWidget& dialog) {
        // The shown text is read before the index changes. It shows which item the current
        // argument 1 preselected.
        shown = child<QComboBox>(dialog).currentText();
        child<QComboBox>(dialog).setCurrentIndex(2);
        press(dialog, Qt::Key_Return);
    });
    bool ok = false;
    // The arguments are current index 1 and editable false. Index 2 was chosen, so the result is
    // "c".
    EXPECT_EQ(xo::input_dialog::get_item(nullptr, title, QStringLiteral("Label"), items, 1, false, &ok),
              QStringLiteral("c"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(shown, QStringLiteral("b"));
}

TEST(InputDialogs, ItemOutsideTheListPresetsNothingAndCancelReturnsThat)
{
    const QStringList items{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    when_modal_shows([](QWidget& dialog) { press(dialog, Qt::Key_Escape); });
    bool ok = true;
    // Index 5 lies beyond the three items and the list is editable. After Escape, an empty QString
    // is expected.
    EXPECT_EQ(xo::input_dialog::get_item(nullptr, title, QStringLiteral("Label"), items, 5, true, &ok), QString());
    EXPECT_FALSE(ok);
}

TEST(InputDialogs, TextWithOwnButtonTexts)
{
    QString ok_text;
    QString cancel_text;
    QLineEdit::EchoMode mode = QLineEdit::Normal;
    // The callback reads both button texts and the echo mode, replaces the text "old" with "new"
    // and accepts.
    when_modal_shows([&](QWidget& dialog) {
        ok_text = dialog_button(dialog, QDialogButtonBox::Ok).text();
        cancel_text = dialog_button(dialog, QDialogButtonBox::Cancel).text();
        auto& edit = child<QLineEdit>(dialog);
        mode = edit.echoMode();
        EXPECT_EQ(edit.text(), QStringLiteral("old"));
        edit.setText(QStringLiteral("new"));
        press(dialog, Qt::Key_Return);
    });
    bool ok = false;
    // The arguments are Password echo, start "old", default window flags, no input hints, OK text
    // "Rename" and Cancel text "Keep".
    EXPECT_EQ(xo::input_dialog::get_text(nullptr, title, QStringLiteral("Label"), QLineEdit::Password,
                                         QStringLiteral("old"), &ok, Qt::WindowFlags(), Qt::ImhNone,
                                         QStringLiteral("Rename"), QStringLiteral("Keep")),
              QStringLiteral("new"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(ok_text, QStringLiteral("Rename"));
    EXPECT_EQ(cancel_text, QStringLiteral("Keep"));
    EXPECT_EQ(mode, QLineEdit::Password);
}

TEST(InputDialogs, TextKeepsQtsButtonTextsAndCancelGivesANullString)
{
    QString ok_text;
    when_modal_shows([&](QWidget& dialog) {
        ok_text = dialog_button(dialog, QDialogButtonBox::Ok).text();
        press(dialog, Qt::Key_Escape);
    });
    bool ok = true;
    const QString answer = xo::input_dialog::get_text(nullptr, title, QStringLiteral("Label"), QLineEdit::Normal,
                                                      QStringLiteral("old"), &ok);
    // isNull separates a cancelled dialog from one accepted with an empty entry.
    EXPECT_TRUE(answer.isNull());
    EXPECT_FALSE(ok);
    // A plain button box built here gets Qt's own OK text in the current language, so the
    // comparison holds under any translation.
    QDialogButtonBox plain(QDialogButtonBox::Ok);
    EXPECT_EQ(ok_text, plain.button(QDialogButtonBox::Ok)->text());
}

TEST(InputDialogs, MultiLineTextUsesAPlainTextEdit)
{
    when_modal_shows([](QWidget& dialog) {
        // The multi-line dialog holds a QPlainTextEdit, found as its input widget and preset with
        // the start text.
        auto& edit = child<QPlainTextEdit>(dialog);
        EXPECT_EQ(edit.toPlainText(), QStringLiteral("one"));
        edit.setPlainText(QStringLiteral("one\ntwo"));
        // OK is clicked rather than Return pressed, because a focused plain text edit would take
        // Return as a line break.
        dialog_button(dialog, QDialogButtonBox::Ok).click();
    });
    bool ok = false;
    EXPECT_EQ(xo::input_dialog::get_multi_line_text(nullptr, title, QStringLiteral("Label"), QStringLiteral("one"),
                                                    &ok),
              QStringLiteral("one\ntwo"));
    EXPECT_TRUE(ok);
    when_modal_shows([](QWidget& dialog) { press(dialog, Qt::Key_Escape); });
    // Escape on the same dialog gives a null string.
    EXPECT_TRUE(
        xo::input_dialog::get_multi_line_text(nullptr, title, QStringLiteral("Label"), QStringLiteral("one"), &ok)
            .isNull());
}

TEST(InputDialogs, FlatStyleSwitchChangesDialogsButNotMessageBoxes)
{
    // This is a global switch. It is reset at 415, before any expectation, so no other test sees
    // it on.
    xo::input_dialog::new_flat_style = true;
    dialog_look look;
    when_modal_shows([&](QWidget& dialog) {
        look = look_of(dialog);
        press(dialog, Qt::Key_Escape);
    });
    // Only title and label are given, so the other arguments take their defaults. Escape closes
    // the dialog, because only its look matters here.
    xo::input_dialog::get_int(nullptr, title, QStringLiteral("Label"));
    QString box_sheet_seen;
    when_modal_shows([&](QWidget& box) {
        box_sheet_seen = box.styleSheet();
        press(box, Qt::Key_Return);
    });
    // A message box opened while the flat switch is on must still show box_sheet.
    message_box::information(nullptr, title, text);
    xo::input_dialog::new_flat_style = false;
    // Apart from the sheet, the flat look keeps the title, the label and the hidden help button.
    expect_dark_look(look, flat_dialog_sheet);
    EXPECT_EQ(box_sheet_seen, QLatin1String(box_sheet));
}

// --- Proxy style -----------------------------------------------------------------

TEST(ProxyStyle, InstalledStyleChangesFourHints)
{
    // The platform style is queried before it is replaced, to get the menu delay for comparison.
    const QStyle* platform = QApplication::style();
    // The proxy is expected to leave this hint exactly as the style it wraps gives it.
    const int platform_menu_delay = platform->styleHint(QStyle::SH_Menu_SubMenuPopupDelay);
    // QApplication::setStyle takes ownership of the style, so it is not deleted here.
    auto* style = new xo::proxy_style;
    // The wake-up delay is in milliseconds, and 2000 comes back unchanged from the hint at 430.
    style->set_tooltip_delay(2000);
    QApplication::setStyle(style);
    const QStyle* used = QApplication::style();
    EXPECT_EQ(used->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 2000);
    // Left clicks are expected to set a slider straight to the clicked position.
    EXPECT_EQ(used->styleHint(QStyle::SH_Slider_AbsoluteSetButtons), static_cast<int>(Qt::LeftButton));
    // A value of 0 for SH_ComboBox_Popup is expected from the installed proxy.
    EXPECT_EQ(used->styleHint(QStyle::SH_ComboBox_Popup), 0);
    EXPECT_EQ(used->styleHint(QStyle::SH_Menu_SubMenuPopupDelay), platform_menu_delay);
    // The class name shows the application uses this proxy itself, not some other style.
    EXPECT_STREQ(used->metaObject()->className(), "xo::proxy_style");
}

// A style in use whose tool-tip delays no platform style has.
class style_with_own_delays : public QProxyStyle {
public:
    // Returns fixed values for the two tool-tip hints and forwards every other hint to
    // QProxyStyle.
    int styleHint(QStyle::StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* return_data = nullptr) const override
    {
        if (hint == QStyle::SH_ToolTip_WakeUpDelay)
            return 1234;
        if (hint == QStyle::SH_ToolTip_FallAsleepDelay)
            return 5678;
        return QProxyStyle::styleHint(hint, option, widget, return_data);
    }
};

TEST(ProxyStyle, StartsWithTheDelaysOfTheStyleInUse)
{
    // This is installed before the proxy is built, so the proxy finds these delays on the style in
    // use.
    QApplication::setStyle(new style_with_own_delays); // the application owns it
    // Built after the style change. Both tool-tip delays are expected to come from the style in
    // use at construction.
    xo::proxy_style style;
    EXPECT_EQ(style.styleHint(QStyle::SH_ToolTip_WakeUpDelay), 1234);
    EXPECT_EQ(style.styleHint(QStyle::SH_ToolTip_FallAsleepDelay), 5678);
    // The cooldown setter replaces only the fall-asleep delay. The check at 458 shows 42 instead
    // of 5678.
    style.set_tooltip_cooldown(42);
    EXPECT_EQ(style.styleHint(QStyle::SH_ToolTip_FallAsleepDelay), 42);
}

// --- Closing every open dialog ------------------------------------------------------

// A dialog without parent runs a box over it, and a dialog is shown without
// running: all go, and each exec() returns to its caller, the inner first.
TEST(RejectOpenDialogs, EveryDialogGoesAndEachExecReturns)
{
    QDialog outer; // without parent, as the Settings dialog
    // Shown without exec(). reject_open_dialogs is expected to close it too, as checked at 493.
    QDialog shown_only;
    shown_only.show();
    std::vector<std::string> returned;
    // The timer fires only once outer.exec() has started its loop, so the inner box runs nested
    // inside the outer dialog's loop.
    QTimer::singleShot(0, &outer, [&] {
        xo::message_box inner(QMessageBox::Question, "Inner", "Rejected?", QMessageBox::Yes | QMessageBox::No, &outer);
        // This fires inside the inner box's loop, so reject_open_dialogs is called while both
        // loops are running.
        QTimer::singleShot(0, &inner, [] { xo::reject_open_dialogs(); });
        // Returns only after the inner box is rejected. "inner" is pushed before control gets back
        // to outer.exec().
        inner.exec();
        returned.push_back("inner");
    });
    // Only when a dialog stays open: ends every loop, and the test fails.
    bool stayed_open = false;
    // This is a 30-second timeout guard. It fires only if some loop never ends.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        stayed_open = true;
        QCoreApplication::exit();
    });
    guard.start(30000);
    // Blocks until outer is closed. Its result must be Rejected.
    const int outer_result = outer.exec();
    returned.push_back("outer");

    EXPECT_FALSE(stayed_open);
    // This order shows the nested loops unwound innermost first.
    EXPECT_EQ(returned, (std::vector<std::string>{"inner", "outer"}));
    EXPECT_EQ(outer_result, QDialog::Rejected);
    EXPECT_FALSE(outer.isVisible());
    EXPECT_FALSE(shown_only.isVisible());
}

} // namespace
