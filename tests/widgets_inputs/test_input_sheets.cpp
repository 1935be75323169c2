// The exact style sheets of the dark input widgets and faders.

#include "widget_support.h"

#include "support/case_name.h"

#include "xo/fader.h"
#include "xo/input_dark.h"

#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// Every expected sheet is compared by exact string equality, so this tool tip rule has to match
// character for character; the radio, check box and line edit sheets and the small fader's sheet
// end with it, and the combo box sheet carries the same text in the middle.
const QString tooltip_rule =
    "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}";

// Expected radio sheet: a spacing rule, then one indicator image for each of the four enabled and
// checked states, then the tool tip rule. For spacing 4 the sheet starts with
// QRadioButton{spacing:4px;}.
QString radio_sheet(int spacing)
{
    return QString("QRadioButton{spacing:%1px;}").arg(spacing) +
           "QRadioButton::indicator:enabled:unchecked{image:url(:/gui/radio/unchecked.png);}"
           "QRadioButton::indicator:enabled:checked{image:url(:/gui/radio/checked.png);}"
           "QRadioButton::indicator:!enabled:unchecked{image:url(:/gui/radio/disabled_unchecked.png);}"
           "QRadioButton::indicator:!enabled:checked{image:url(:/gui/radio/disabled_checked.png);}" +
           tooltip_rule;
}

TEST(RadioSheet, DefaultSpacingIsFour)
{
    xo::radio radio(QStringLiteral(" Folder"), nullptr);
    // The constructor that takes a text sets spacing to 4, and the sheet is built from that value.
    EXPECT_EQ(radio.spacing, 4);
    EXPECT_EQ(radio.styleSheet(), radio_sheet(4));
    // The leading space in the text is kept as it was given.
    EXPECT_EQ(radio.text(), QStringLiteral(" Folder"));
    // The radio button never takes keyboard focus.
    EXPECT_EQ(radio.focusPolicy(), Qt::NoFocus);
}

TEST(RadioSheet, InitAgainTakesANewSpacing)
{
    xo::radio radio(nullptr);
    // Setting the field is not enough: the sheet changes only when init runs again and reads
    // spacing once more.
    radio.spacing = 11;
    radio.init();
    EXPECT_EQ(radio.styleSheet(), radio_sheet(11));
}

// --- check box ---------------------------------------------------------------

const QString standard_indicators =
    "QCheckBox::indicator:enabled:unchecked{image:url(:/gui/checkbox/unchecked.png);}"
    "QCheckBox::indicator:enabled:checked{image:url(:/gui/checkbox/checked.png);}"
    "QCheckBox::indicator:!enabled:unchecked{image:url(:/gui/checkbox/disabled_unchecked.png);}"
    "QCheckBox::indicator:!enabled:checked{image:url(:/gui/checkbox/disabled_checked.png);}";

// Base rule of every check box sheet. The chained arg calls each fill the lowest placeholder still
// left, so the order here is spacing, then red, green and blue. checkbox_base(6, 10, 20, 30)
// starts with QCheckBox{spacing:6px;color:rgb(10,20,30);.
QString checkbox_base(int spacing, int r, int g, int b)
{
    return QString("QCheckBox{spacing:%1px;color:rgb(%2,%3,%4);margin: 2px 0px 2px 2px;}")
               .arg(spacing)
               .arg(r)
               .arg(g)
               .arg(b) +
           tooltip_rule;
}

TEST(CheckboxSheet, ConstructorGivesTheStandardLook)
{
    xo::checkbox box(QStringLiteral("Open folder after resize"), nullptr, true);
    EXPECT_TRUE(box.isChecked());
    // A default check box has spacing 4 and text colour 198,213,210, and the four standard
    // indicator images come after the base and tool tip rules.
    EXPECT_EQ(box.styleSheet(), checkbox_base(4, 198, 213, 210) + standard_indicators);
    EXPECT_EQ(box.focusPolicy(), Qt::NoFocus);
    xo::checkbox unchecked(QStringLiteral("x"), nullptr, false);
    // The third constructor argument sets the initial checked state either way.
    EXPECT_FALSE(unchecked.isChecked());
}

// One row for init: the indicator colour and image paths it is given, and the indicator rules
// expected after the base rule.
struct indicator_case {
    std::string name;
    QColor indicator;
    QString checked_image;
    QString unchecked_image;
    QString expected_rules;
};

class CheckboxInit : public testing::TestWithParam<indicator_case> {};

TEST_P(CheckboxInit, ComposesBaseAndIndicatorRules)
{
    const indicator_case& c = GetParam();
    xo::checkbox box(QStringLiteral("x"), nullptr, false);
    // Arguments are spacing, indicator colour, checked image, unchecked image and text colour.
    // Only spacing and text colour reach the base rule, as 6 and rgb(10,20,30).
    box.init(6, c.indicator, c.checked_image, c.unchecked_image, QColor(10, 20, 30));
    EXPECT_EQ(box.styleSheet(), checkbox_base(6, 10, 20, 30) + c.expected_rules);
}

// Fully transparent black is the value the table uses for "no colour". With it, init falls back to
// the images or to the standard indicators.
const QColor no_colour(0, 0, 0, 0);

// Reading the rows: an unchecked indicator gets a 1px border around 14px and a checked one a 3px
// white border around 10px, so both are 16px across. A checked image takes priority over a colour,
// as the red CheckedImageOnly row shows, and unchecked states without their own image keep the
// standard files. An unchecked image on its own changes nothing. A colour with no images gives two
// rules that do not depend on the enabled state.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CheckboxInit,
    testing::Values(
        indicator_case{"TwoImages", no_colour, ":/on.png", ":/off.png",
                       "QCheckBox::indicator:enabled:unchecked{image:url(:/off.png);border:1px solid rgb(99,99,99);"
                       "width:14px;height:14px;}"
                       "QCheckBox::indicator:enabled:checked{image:url(:/on.png);border:3px solid rgb(255,255,255);"
                       "width:10px;height:10px;}"
                       "QCheckBox::indicator:!enabled:unchecked{image:url(:/off.png);border:1px solid rgb(99,99,99);"
                       "width:14px;height:14px;}"
                       "QCheckBox::indicator:!enabled:checked{image:url(:/on.png);border:3px solid rgb(255,255,255);"
                       "width:10px;height:10px;}"},
        // A path that holds a placeholder of its own stays as it is.
        indicator_case{"PlaceholderInPath", no_colour, "/a%3b.png", "/c%2d.png",
                       "QCheckBox::indicator:enabled:unchecked{image:url(/c%2d.png);border:1px solid rgb(99,99,99);"
                       "width:14px;height:14px;}"
                       "QCheckBox::indicator:enabled:checked{image:url(/a%3b.png);border:3px solid rgb(255,255,255);"
                       "width:10px;height:10px;}"
                       "QCheckBox::indicator:!enabled:unchecked{image:url(/c%2d.png);border:1px solid rgb(99,99,99);"
                       "width:14px;height:14px;}"
                       "QCheckBox::indicator:!enabled:checked{image:url(/a%3b.png);border:3px solid rgb(255,255,255);"
                       "width:10px;height:10px;}"},
        indicator_case{"CheckedImageOnly", QColor(255, 0, 0), ":/on.png", "",
                       "QCheckBox::indicator:enabled:unchecked{image:url(:/gui/checkbox/unchecked.png);}"
                       "QCheckBox::indicator:enabled:checked{image:url(:/on.png);border:3px solid rgb(255,255,255);"
                       "width:10px;height:10px;}"
                       "QCheckBox::indicator:!enabled:unchecked{image:url(:/gui/checkbox/disabled_unchecked.png);}"
                       "QCheckBox::indicator:!enabled:checked{image:url(:/on.png);border:3px solid rgb(255,255,255);"
                       "width:10px;height:10px;}"},
        indicator_case{"UncheckedImageOnlyIsIgnored", no_colour, "", ":/off.png", standard_indicators},
        indicator_case{"TransparentBlackMeansStandardImages", no_colour, "", "", standard_indicators},
        indicator_case{"ColourSquare", QColor(255, 0, 0, 255), "", "",
                       "QCheckBox::indicator:unchecked{background-color:rgba(255,0,0,255);"
                       "border:1px solid rgb(99,99,99);width:14px;height:14px;}"
                       "QCheckBox::indicator:checked{background-color:rgba(255,0,0,255);"
                       "border:3px solid rgb(255,255,255);width:10px;height:10px;}"},
        // Transparent, but not black: still a colour.
        indicator_case{"TransparentWhiteIsAColour", QColor(255, 255, 255, 0), "", "",
                       "QCheckBox::indicator:unchecked{background-color:rgba(255,255,255,0);"
                       "border:1px solid rgb(99,99,99);width:14px;height:14px;}"
                       "QCheckBox::indicator:checked{background-color:rgba(255,255,255,0);"
                       "border:3px solid rgb(255,255,255);width:10px;height:10px;}"}),
    xo_test::case_name());

// --- line edit ---------------------------------------------------------------

QString lineedit_sheet(const QString& rgb)
{
    // Expected line edit sheet: only the border colour of the enabled rule varies, and the
    // disabled rule always has border 75,75,75. In a Qt style sheet, the -- in xo--lineedit stands
    // for the :: of a namespaced class name.
    return "xo--lineedit{    background:rgb(38,38,38);    color:rgb(198,213,210);    border: 1px solid rgb(" + rgb +
           ");    selection-background-color:rgb(198,213,210);    selection-color: #000;}"
           "xo--lineedit:disabled{    border: 1px solid rgb(75,75,75);    background: rgb(47,47,47);    "
           "color: rgb(100,100,100);}" +
           tooltip_rule;
}

TEST(LineeditSheet, BorderColourGoesIntoTheFirstRuleOnly)
{
    xo::lineedit edit(nullptr);
    EXPECT_EQ(edit.styleSheet(), lineedit_sheet("99,99,99"));
    // default_border_color keeps the first colour, so it still reads 99,99,99 after border_color
    // is changed below.
    EXPECT_EQ(edit.default_border_color, QColor(99, 99, 99));
    // The macOS focus rectangle is turned off for this widget.
    EXPECT_FALSE(edit.testAttribute(Qt::WA_MacShowFocusRect));

    edit.border_color = QColor(200, 0, 0);
    EXPECT_EQ(edit.styleSheet(), lineedit_sheet("99,99,99")) << "restyled only on request";
    // update_style rebuilds the whole sheet from border_color. This changes only the enabled
    // rule's border.
    edit.update_style();
    EXPECT_EQ(edit.styleSheet(), lineedit_sheet("200,0,0"));
    EXPECT_EQ(edit.default_border_color, QColor(99, 99, 99));
}

TEST(LineeditSheet, TextConstructorKeepsTheText)
{
    QWidget parent;
    auto* edit = new xo::lineedit(QStringLiteral("_<size>"), &parent);
    EXPECT_EQ(edit->text(), QStringLiteral("_<size>"));
    // The parent owns the edit and deletes it, so no separate delete is needed.
    EXPECT_EQ(edit->parent(), &parent);
    EXPECT_EQ(edit->styleSheet(), lineedit_sheet("99,99,99"));
}

// The sheet selects the class by its qualified name.
TEST(LineeditSheet, ClassNameMatchesTheSelector)
{
    xo::lineedit edit;
    // If this name changed, the xo--lineedit selector would stop matching and the sheet would
    // style nothing.
    EXPECT_STREQ(edit.metaObject()->className(), "xo::lineedit");
}

// --- combo box, panel, progress bar -------------------------------------------

TEST(ComboboxSheet, IsTheDarkComboSheet)
{
    xo::combobox combo(true, nullptr);
    // The first constructor argument is stored in no_wheel.
    EXPECT_TRUE(combo.no_wheel);
    // The whole sheet is compared as one string. Besides the box itself, it covers the popup list
    // view and its items, the drop-down part with its arrow image, the tool tip, and a vertical
    // scroll bar whose add and sub lines are 0px high.
    EXPECT_EQ(
        combo.styleSheet(),
        QString("QComboBox{padding-left:0.2em;margin-top:0px;margin-bottom:0px;outline:0px;selection-background-color:"
                "rgb(200,210,200);font-size:12px;background-color:rgb(36,36,36);border: 1px solid rgb(99,99,99);"
                "selection-color:#000;}QComboBox QAbstractItemView{margin-top:0px;margin-bottom:0px;outline:0px;"
                "selection-background-color:rgb(200,210,200);background-color:rgb(36,36,36);border: 1px solid "
                "rgb(99,99,99);selection-color:#000;color:rgb(198,213,210);}QComboBox QAbstractItemView::item{"
                "padding-left:0.5em;}QComboBox::drop-down{outline:0px;selection-background-color:rgb(200,210,200);"
                "border-width:0px;border-left:1px solid rgb(99,99,99);}QComboBox::down-arrow{image:url(:/gui/"
                "combobox/arrow.png);width:20;}QToolTip{border:1px solid rgb(99,99,99);background-image:none;"
                "background-color:rgb(47,47,47);}QScrollBar:vertical{border: none; background-color:rgb(47,47,47); "
                "width:11px; margin: 0px 0px 0px 0px; }QScrollBar::handle:vertical{border: 1px solid black; "
                "border-radius: 5px; background: rgb(0,0,0); min-height: 20px;}QScrollBar::add-line:vertical{"
                "background: black; height: 0px; subcontrol-position: bottom; subcontrol-origin: margin;}"
                "QScrollBar::sub-line:vertical{background: black; height: 0px; subcontrol-position: top; "
                "subcontrol-origin: margin;}"));
}

TEST(PanelSheet, SelectsTheFrameByName)
{
    // suffix is either empty or _topless. It appears in the object name selector, in the border
    // image file name, and in the name of the child frame.
    for (bool topless : {false, true}) {
        const QString suffix = topless ? "_topless" : "";
        xo::panel panel(new QVBoxLayout, topless);
        EXPECT_EQ(panel.styleSheet(), "#xo--panel" + suffix +
                                          " {border-style:solid; border-width:3px; border-image:url(:/gui/panel/border" +
                                          suffix + ".png) 3 stretch;}");
        // The # selector only styles the frame if a child carries exactly that object name.
        EXPECT_NE(panel.findChild<QWidget*>("xo--panel" + suffix), nullptr) << topless;
    }
}

TEST(ProgressbarStyle, FusionOwnedByTheBarAndTheDarkSheet)
{
    // The unique_ptr owns the bar, so reset below deletes it.
    auto bar = std::make_unique<QProgressBar>();
    xo::style_progressbar<QProgressBar>(bar.get());
    EXPECT_EQ(bar->styleSheet(),
              "QProgressBar{    color: rgb(198,213,210);    background-color: rgb(47,47,47);    border: 2px solid "
              "rgb(55,63,61);    border-radius: 4px;    text-align: center;}QProgressBar::chunk{    "
              "background-color: rgb(91,91,91);    width: 5px}");
    // Only direct children are searched. There must be exactly one style object, and it must be a
    // Fusion style created for this bar.
    const QList<QStyle*> styles = bar->findChildren<QStyle*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(styles.size(), 1);
    EXPECT_STREQ(styles.front()->metaObject()->className(), "QFusionStyle");
    // A QPointer becomes null when its object is destroyed, so it can show whether deleting the
    // bar also deleted the style.
    QPointer<QStyle> style = styles.front();
    bar->setValue(50);
    // Painting makes the bar use the style before the bar is deleted.
    inputs_test::paint_on_window(*bar);
    bar.reset();
    EXPECT_TRUE(style.isNull()) << "the style dies with its bar";
}

// --- faders --------------------------------------------------------------------

TEST(FaderSheets, SmallAndVertical)
{
    xo::fader_small small(false, 1, 100, 90);
    // The small fader's sheet is a borderless slider, one space, then the tool tip rule.
    EXPECT_EQ(small.styleSheet(), "QSlider{border: none;} " + tooltip_rule);
    xo::fader_normal_vertical vertical(0, 10, 5, false, true);
    // The vertical fader's sheet has no tool tip rule. The groove is 14px wide with a 2px right
    // margin, and the handle is 35px high with a -2px right margin.
    EXPECT_EQ(vertical.styleSheet(),
              "QSlider::groove:vertical{ width:14px;background:rgba(255,255,255, 64);margin:  0px   2px 0px   0px;}"
              "QSlider::handle:vertical{height:35px;background:rgba(127,127,127,127);margin:  0px  -2px 0px   0px;}");
}

} // namespace
