// The style-sheet merge of the style_sheet property: a flat list of
// declarations sorted by name in which the new ones win, with nothing trimmed
// and selectors not recognised; and how a sheet is written out.

#include "support/case_name.h"
#include "xo/layout.h"
#include "xo/stylesheet.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// old_sheet is set on the label before add(), text is given to the style_sheet property, and
// merged is the sheet the label must end with.
struct merge_case {
    std::string name;
    QString old_sheet;
    QString text;
    QString merged;
};

// Failures name the row instead of dumping its bytes.
class Merge : public testing::TestWithParam<merge_case> {};

// Comparison goes through std::string, so failures print both sheets as readable text.
TEST_P(Merge, StyleSheetPropertyMergesIntoTheWidget)
{
    const merge_case& test = GetParam();
    xo::qt::layout l(0, false);
    auto* label = new QLabel;
    label->setStyleSheet(test.old_sheet);
    l.add(label, xo::qt::property::style_sheet(test.text));
    EXPECT_EQ(label->styleSheet().toStdString(), test.merged.toStdString());
    delete label;
}

// Example: "color:red;" merged with "font-size:9px;color:blue;" sorts the names and keeps the new
// color, giving "color:blue;font-size:9px;". Sorting compares bytes, so "Padding" comes before
// "border" and "padding".
INSTANTIATE_TEST_SUITE_P(
    Stylesheet, Merge,
    testing::Values(
        merge_case{"EmptySheetTakesTheText", "", "font-size:20px;", "font-size:20px;"},
        merge_case{"NewValueWinsSortedByName", "color:red;", "font-size:9px;color:blue;", "color:blue;font-size:9px;"},
        merge_case{"MissingSemicolonJoinsValues", "color:red", "font-size:9px;", "color:redfont-size:9px;"},
        merge_case{"BracesPassThrough", "QLabel{color:red;}", "", "QLabel{color:red;"},
        merge_case{"LaterColonsStayInTheValue", "", "background-image: url(:/images/background_1.png)",
                   "background-image: url(:/images/background_1.png);"},
        merge_case{"NothingIsTrimmed", "color: red;", " color:blue", " color:blue;color: red;"},
        merge_case{"NamesAreCaseSensitive", "Color:red;", "color:blue;", "Color:red;color:blue;"},
        merge_case{"ByteOrder", "", "padding:1px;Padding:2px;border:0;", "Padding:2px;border:0;padding:1px;"},
        merge_case{"EmptyNamesAndValuesAreDropped", "", ";;border:0;;color:;:red;margin", "border:0;"},
        merge_case{"TextWithoutDeclarationsEmptiesTheSheet", "", ";", ""},
        merge_case{"Utf8Kept", "", QString::fromUtf8("font-family:\"Größe\";"),
                   QString::fromUtf8("font-family:\"Größe\";")}),
    xo_test::case_name());

// The constructor's text is the unnamed selector's declarations. They are written bare and first,
// then each named selector in braces with its names sorted and a trailing newline. A selector with
// no declarations, such as QAbstractButton, is written not at all. Clearing the unnamed selector
// removes color:red.
TEST(Stylesheet, NamedSelectorsAreWrittenInBracesAndEmptyOnesSkipped)
{
    xo::qt::stylesheet sheet(QStringLiteral("color:red;"));
    sheet.selectors["QLabel"]["font-size"] = "9px";
    sheet.selectors["QLabel"]["border"] = "none";
    sheet.selectors["QAbstractButton"];
    EXPECT_EQ(sheet.text(), "color:red;QLabel{border:none;font-size:9px;}\n");

    sheet.selectors[""].clear();
    EXPECT_EQ(sheet.text(), "QLabel{border:none;font-size:9px;}\n");
}

// set() merges into the existing declarations, so blue replaces red and border joins. apply()
// writes text() to the widget, with no trailing newline when only unnamed declarations exist.
TEST(Stylesheet, SetAddsToTheDeclarationsAndApplySetsTheText)
{
    xo::qt::stylesheet sheet(QStringLiteral("color:red;"));
    sheet.set("border:0;color:blue");
    QLabel label;
    sheet.apply(&label);
    EXPECT_EQ(label.styleSheet(), QStringLiteral("border:0;color:blue;"));
}

} // namespace
