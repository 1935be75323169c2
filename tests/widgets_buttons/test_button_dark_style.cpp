// The composed style sheets of the dark buttons and the border images they
// name.

#include "widget_probe.h"

#include "support/case_name.h"

#include "xo/button_dark.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// The pieces of the default sheet, written out as the button must produce them.
const std::string tooltip_rule =
    "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}";

// Compares the style sheets composed by xo::button_dark and its flat and round subclasses with
// strings built from base_rule, checked_rule, pressed_rule and plain_disabled. base_rule takes the
// type, which names the border image file; the alignment, which fills text-align; and an extra run
// placed just before ";background". Each sheet_case builds a button through made, applies setters,
// and expects the exact sheet and no Qt warnings. Other tests check the construction defaults, the
// class names, enable_padding being read at construction, switches set directly taking effect only
// in update_stylesheet, and each type's 9 x 9 border images.
std::string base_rule(const std::string& type, const std::string& align, const std::string& extra)
{
    return "QPushButton{color:rgb(198,213,210);border-style:none;border-width:3px;border-image:url(:/gui/button/"
           + type + "_normal.png) 3 stretch;text-align:" + align + ";" + extra
           + ";background:transparent;padding: 0.25em 1em;}QPushButton::hover{color:#f0f0f0;}" + tooltip_rule;
}

std::string checked_rule(const std::string& type)
{
    // Sunken border image shown while checked; checked_border controls it.
    return "QPushButton::checked{border-style:none;border-width:3px;border-image:url(:/gui/button/" + type
           + "_pressed.png) 3 stretch;}";
}

std::string pressed_rule(const std::string& type)
{
    // The same image for the pressed state, controlled by pressed_border.
    return "QPushButton::pressed{border-style:none;border-width:3px;border-image:url(:/gui/button/" + type
           + "_pressed.png) 3 stretch;}";
}

// Disabled text is the normal grey at 50%; a set text colour replaces it, as the TextColour rows
// show.
const std::string plain_disabled = "QPushButton::disabled{color:rgba(129,136,133,50%);}";

// Fixed for the flat class: type, alignment and padding setters leave it untouched.
const std::string flat_sheet =
    "QPushButton{color:rgb(146,152,148);border-style:none;border-width:3px;"
    "border-image:url(:/gui/button/blank_normal.png) 3 stretch;font-size:12px;}QPushButton::hover{color:#d0d0d0;}"
    "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);"
    "color:rgb(228,228,228);font-size:10px;}"
    "QPushButton::checked      {color:rgb(228,228,228);}QPushButton::checked:hover{color:rgb(255,255,255);}"
    "QPushButton::checked      {color:rgb(228,228,228);}";

// Fixed for the round class, with a drawn border and radius in place of border images.
const std::string round_sheet =
    "QPushButton{color:rgb(146,152,148);border:1px solid rgb(75,75,75);background-color:rgb(68,68,68);"
    "border-radius:5px;font-size:12px;}QPushButton::checked{color:#d0d0d0;border:1px solid rgb(120,120,120);"
    "background-color:rgb(113,113,113);}QPushButton::hover{color:#d0d0d0;border:1px solid rgb(120,120,120);"
    "background-color:rgb(133,133,133);}QToolTip{border:1px solid rgb(99,99,99);background-image:none;"
    "background-color:rgb(47,47,47);color:rgb(228,228,228);font-size:10px;}"
    "QPushButton::checked      {color:rgb(228,228,228);}QPushButton::checked:hover{color:rgb(255,255,255);}"
    "QPushButton::checked      {color:rgb(228,228,228);}";

const xo::pixel_argb colour_10_20_30 = xo::pixel_argb::from_rgba(10, 20, 30, 255);

struct sheet_case {
    const char* name;
    // Builds a fresh button for each run, so rows share no state.
    std::function<std::unique_ptr<xo::button_dark>()> make;
    std::string expected;
};

template <typename Button = xo::button_dark>
std::function<std::unique_ptr<xo::button_dark>()> made(std::function<void(xo::button_dark&)> setup)
{
    return [setup] {
        // Button picks the class; every row uses the same text and no parent.
        auto button = std::make_unique<Button>(QStringLiteral("Open folder"), nullptr);
        // Setup runs through the base reference, so one lambda type serves every subclass.
        setup(*button);
        return std::unique_ptr<xo::button_dark>(std::move(button));
    };
}

// The sheet a button has before any setter is called.
const std::string default_sheet =
    base_rule("dark", "center", "") + checked_rule("dark") + pressed_rule("dark") + plain_disabled;

const sheet_case sheet_cases[] = {
    // Written out in full once: ";;" before "background" is the empty third field.
    {"Defaults", made([](xo::button_dark&) {}),
     "QPushButton{color:rgb(198,213,210);border-style:none;border-width:3px;"
     "border-image:url(:/gui/button/dark_normal.png) 3 stretch;text-align:center;;background:transparent;"
     "padding: 0.25em 1em;}QPushButton::hover{color:#f0f0f0;}QToolTip{border:1px solid rgb(99,99,99);"
     "background-image:none;background-color:rgb(47,47,47);}QPushButton::checked{border-style:none;"
     "border-width:3px;border-image:url(:/gui/button/dark_pressed.png) 3 stretch;}QPushButton::pressed{"
     "border-style:none;border-width:3px;border-image:url(:/gui/button/dark_pressed.png) 3 stretch;}"
     "QPushButton::disabled{color:rgba(129,136,133,50%);}"},
    {"HeaderType", made([](xo::button_dark& b) { b.set_type("header"); }),
     base_rule("header", "center", "") + checked_rule("header") + pressed_rule("header") + plain_disabled},
    {"TextAlignLeft", made([](xo::button_dark& b) { b.set_text_align("left"); }),
     base_rule("dark", "left", "") + checked_rule("dark") + pressed_rule("dark") + plain_disabled},
    {"ExtraPadding0", made([](xo::button_dark& b) { b.set_extra_padding(0); }), default_sheet},
    {"ExtraPadding6", made([](xo::button_dark& b) { b.set_extra_padding(6); }),
     base_rule("dark", "center", "padding-left: 6px; padding-right: 6px;") + checked_rule("dark") + pressed_rule("dark")
         + plain_disabled},
    {"TextColour", made([](xo::button_dark& b) { b.set_text_color(colour_10_20_30); }),
     base_rule("dark", "center", "color:rgba(10,20,30,255);") + checked_rule("dark") + pressed_rule("dark")
         + "QPushButton::disabled{color:rgba(10,20,30,50%);}"},
    {"PaddingThenTextColour", made([](xo::button_dark& b) {
         // Colour is set before padding, yet the composed extra puts the padding first.
         b.set_text_color(colour_10_20_30);
         b.set_extra_padding(6);
     }),
     base_rule("dark", "center", "padding-left: 6px; padding-right: 6px;color:rgba(10,20,30,255);")
         + checked_rule("dark") + pressed_rule("dark") + "QPushButton::disabled{color:rgba(10,20,30,50%);}"},
    {"ResetTextColour", made([](xo::button_dark& b) {
         b.set_text_color(colour_10_20_30);
         // Reset returns to the default sheet, including the plain disabled rule.
         b.reset_text_color();
     }),
     default_sheet},
    {"NoBorderRules", made([](xo::button_dark& b) { b.set_style(false, false, true, false); }),
     base_rule("dark", "center", "") + plain_disabled},
    {"PressedBorderOnly", made([](xo::button_dark& b) { b.set_style(true, false, false, true); }),
     base_rule("dark", "center", "") + pressed_rule("dark") + plain_disabled},
    {"FlatDefaults", made<xo::button_dark_flat>([](xo::button_dark&) {}), flat_sheet + plain_disabled},
    {"FlatIgnoresTypeAlignPadding", made<xo::button_dark_flat>([](xo::button_dark& b) {
         b.set_type("header");
         b.set_text_align("left");
         b.set_extra_padding(6);
     }),
     flat_sheet + plain_disabled},
    {"FlatTextColourChangesOnlyDisabled",
     made<xo::button_dark_flat>([](xo::button_dark& b) { b.set_text_color(colour_10_20_30); }),
     flat_sheet + "QPushButton::disabled{color:rgba(10,20,30,50%);}"},
    {"RoundDefaults", made<xo::button_dark_round>([](xo::button_dark&) {}), round_sheet + plain_disabled},
    {"RoundIgnoresTypeAlignPadding", made<xo::button_dark_round>([](xo::button_dark& b) {
         b.set_type("header");
         b.set_text_align("left");
         b.set_extra_padding(6);
     }),
     round_sheet + plain_disabled},
    {"RoundTextColourChangesOnlyDisabled",
     made<xo::button_dark_round>([](xo::button_dark& b) { b.set_text_color(colour_10_20_30); }),
     round_sheet + "QPushButton::disabled{color:rgba(10,20,30,50%);}"},
};

class ButtonDarkSheet : public testing::TestWithParam<sheet_case> {};

TEST_P(ButtonDarkSheet, IsComposedExactly)
{
    // Catches warnings from construction and every setter.
    widget_probe::message_capture capture;
    const std::unique_ptr<xo::button_dark> button = GetParam().make();
    EXPECT_EQ(button->styleSheet().toStdString(), GetParam().expected);
    // Templates without placeholders are never handed to QString::arg, which
    // would warn about every value it cannot place.
    EXPECT_EQ(capture.messages().join("\n").toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ButtonDarkSheet, testing::ValuesIn(sheet_cases), xo_test::case_name());

TEST(ButtonDark, StartsAsTheClassDescribes)
{
    xo::button_dark button(QStringLiteral("Go"), nullptr);
    EXPECT_EQ(button.text(), "Go");
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(button.type, "dark");
    EXPECT_EQ(button.text_align, "center");
    EXPECT_FALSE(button.checked_frame);
    EXPECT_TRUE(button.checked_highlight);
    EXPECT_TRUE(button.checked_border);
    EXPECT_TRUE(button.pressed_border);
    // The icon colours start as opaque black.
    EXPECT_EQ(button.icon_normal.color, xo::pixel_argb(0xFF000000u));
    EXPECT_EQ(button.icon_normal.highlight_color, xo::pixel_argb(0xFF000000u));
    EXPECT_FALSE(button.icon_normal.image_normal);
    EXPECT_EQ(button.modifiers(), Qt::NoModifier);

    // Built from a parent only: no text and the default sheet.
    xo::button_dark icon_only(nullptr);
    EXPECT_EQ(icon_only.text(), "");
    EXPECT_EQ(icon_only.styleSheet().toStdString(), default_sheet);
}

TEST(ButtonDark, StyleSheetSelectsTheClassesByQualifiedName)
{
    xo::button_dark_round round(QStringLiteral("x"), nullptr);
    EXPECT_STREQ(round.metaObject()->className(), "xo::button_dark_round");
    // The chain is round, then flat, then button_dark.
    EXPECT_STREQ(round.metaObject()->superClass()->className(), "xo::button_dark_flat");
    EXPECT_STREQ(round.metaObject()->superClass()->superClass()->className(), "xo::button_dark");
    EXPECT_EQ(round.contentsMargins(), QMargins(0, 0, 0, 0));
}

TEST(ButtonDark, PaddingSwitchIsReadAtConstructionOnly)
{
    // A static switch, read while the constructor composes the sheet.
    xo::button_dark::enable_padding = false;
    xo::button_dark unpadded(QStringLiteral("x"), nullptr);
    xo::button_dark::enable_padding = true;
    // Recomposing after the switch is back still leaves out the padding, so the value taken at
    // construction is kept.
    unpadded.set_type("dark"); // recomposed after the switch came back
    EXPECT_EQ(unpadded.styleSheet().toStdString().find("padding: 0.25em 1em;"), std::string::npos);
    // The base rule closes straight after background:transparent.
    EXPECT_NE(unpadded.styleSheet().toStdString().find("background:transparent;}QPushButton::hover"),
              std::string::npos);
}

TEST(ButtonDark, SwitchesChangedDirectlyWaitForTheNextComposition)
{
    xo::button_dark button(QStringLiteral("x"), nullptr);
    // Setting the field alone does not recompose the sheet.
    button.checked_border = false;
    EXPECT_EQ(button.styleSheet().toStdString(), default_sheet);
    // Recomposing drops the checked rule.
    button.update_stylesheet();
    EXPECT_EQ(button.styleSheet().toStdString(),
              base_rule("dark", "center", "") + pressed_rule("dark") + plain_disabled);
}

class BorderImage : public testing::TestWithParam<const char*> {};

// Every type's border images exist and are 9 x 9 (3-pixel nine-slice borders).
TEST_P(BorderImage, ExistsAsANinePixelSquare)
{
    for (const char* state : {"normal", "pressed"}) {
        // Path pattern ":/gui/button/<type>_<state>.png", as named in the composed sheets.
        const QString path = QStringLiteral(":/gui/button/%1_%2.png").arg(GetParam(), state);
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
        // 9 x 9 leaves 3-pixel borders around a 3-pixel centre, matching border-width:3px and "3
        // stretch".
        EXPECT_EQ(QImage(path).size(), QSize(9, 9)) << path.toStdString();
    }
}

// dark and header are set through set_type; blank is named by the flat sheet.
INSTANTIATE_TEST_SUITE_P(Types, BorderImage, testing::Values("dark", "header", "blank"));

} // namespace
