// Cell properties: the property objects and their values, what each layout
// property does to a cell and its widgets, the add() forms with click
// callbacks and nested layouts, and every combination the program uses.

#include "layout_fixture.h"

#include "support/case_name.h"
#include "xo/button.h"
#include "xo/button_dark.h"
#include "xo/fader.h"
#include "xo/input_dark.h"
#include "xo/property.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using layout_fixture::cell_of;
using layout_fixture::grid;
using layout_fixture::rect_text;
using xo::qt::cell;
namespace p = xo::qt::property;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// ---- property objects ------------------------------------------------------

TEST(LayoutProperties, IdsFollowTheOrderOfTheTable)
{
    // The list gives every property in table order, and the loop expects each id to equal its
    // position, 0 through 28. Inserting or reordering a property in the table shifts every id
    // after it, and this test then fails.
    const std::vector<xo::property*> in_order = {
        &p::margin,        &p::margin_top,        &p::margin_bottom,
        &p::margin_left,   &p::margin_right,      &p::padding,
        &p::padding_top,   &p::padding_bottom,    &p::padding_left,
        &p::padding_right, &p::width,             &p::height,
        &p::size,          &p::style_sheet,       &p::background_style_sheet,
        &p::background_disable, &p::row_height,   &p::row_span,
        &p::column_span,   &p::column_width,      &p::hide,
        &p::disable,       &p::cell_column_width, &p::newline,
        &p::offset_x,      &p::offset_y,          &p::offset,
        &p::widget_size,   &p::widget_size_as_cell_column_width};
    for (std::size_t i = 0; i < in_order.size(); ++i)
        EXPECT_EQ(in_order[i]->id, static_cast<int>(i));
}

// The first two checks compare a property's address with a property object: they must match for
// the same property and differ for different ones. A property_type built outside the table gets an
// id after the 29 table entries, so it is at least 29.
TEST(LayoutProperties, SamePropertyMeansSameId)
{
    EXPECT_TRUE(&p::margin == p::margin);
    EXPECT_FALSE(&p::margin == p::padding);
    const xo::property_type<int, 1> fresh;
    EXPECT_GE(fresh.id, 29);
}

// One row per call form: `call` returns the vector a margin call produces, and `values` is what
// `p::margin.values` must hold afterwards.
struct values_case {
    std::string name;
    std::function<std::vector<xo::property*>()> call;
    std::vector<int> values;
};

// Failures name the row instead of dumping its bytes.
class MultiValue : public testing::TestWithParam<values_case> {};

// The call must return only `&p::margin`, and the object itself keeps four sides. Missing values
// repeat the last one given, so margin(5, 10) stores {5, 10, 10, 10}. A fifth value is dropped.
TEST_P(MultiValue, MissingValuesRepeatTheLastOne)
{
    const std::vector<xo::property*> result = GetParam().call();
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0], &p::margin);
    EXPECT_EQ(p::margin.values, GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(
    LayoutProperties, MultiValue,
    testing::Values(values_case{"One", [] { return p::margin(5); }, {5, 5, 5, 5}},
                    values_case{"Two", [] { return p::margin(5, 10); }, {5, 10, 10, 10}},
                    values_case{"Four", [] { return p::margin(1, 2, 3, 4); }, {1, 2, 3, 4}},
                    values_case{"FiveKeepsFour", [] { return p::margin(1, 2, 3, 4, 5); }, {1, 2, 3, 4}}),
    xo_test::case_name());

// Calling a property returns a one-entry vector and stores its argument in the shared global
// object. Each later add() reads that stored value, so calls made earlier in a test carry over.
// size(80) with one value stores it for both dimensions.
TEST(LayoutProperties, CallingAPropertyStoresTheValueInTheObject)
{
    EXPECT_EQ(p::margin_left(15), (std::vector<xo::property*>{&p::margin_left}));
    EXPECT_EQ(p::margin_left.value, 15);
    p::style_sheet(QStringLiteral("color:red;"));
    EXPECT_EQ(p::style_sheet.value, QStringLiteral("color:red;"));
    p::size(80);
    EXPECT_EQ(p::size.values, (std::vector<int>{80, 80}));
}

TEST(LayoutProperties, CommaAppendsAndConversionsKeepTheVector)
{
    // The comma puts the left-hand property after the right-hand vector's entries, not before
    // them. An empty make_property_vector() is the start for chains. _convert_to_property_vector
    // wraps a single property and passes a vector through unchanged.
    EXPECT_EQ((p::newline, p::margin_left(3)), (std::vector<xo::property*>{&p::margin_left, &p::newline}));
    EXPECT_TRUE(xo::make_property_vector().empty());
    EXPECT_EQ(xo::_convert_to_property_vector(p::hide), (std::vector<xo::property*>{&p::hide}));
    const std::vector<xo::property*> v = {&p::width, &p::height};
    EXPECT_EQ(xo::_convert_to_property_vector(v), v);
}

// ---- effects on a cell -----------------------------------------------------

struct effect_case {
    std::string name;
    std::function<std::vector<xo::property*>()> properties;
    // The check receives the cell that add() made for the content, the content widget itself, and
    // the layout, so a row can test any one of them.
    std::function<void(const cell&, QWidget* content, const xo::qt::layout&)> check;
};

// Failures name the row instead of dumping its bytes.
class Effect : public testing::TestWithParam<effect_case> {};

TEST_P(Effect, PropertyChangesTheCellAndItsWidgets)
{
    grid g(0);
    auto* content = new QWidget;
    // 140 x 30 is the size the widget_size rows expect to read back, and the size WidthAndHeight
    // expects the widget to keep.
    content->resize(140, 30);
    g.layout->add(content, GetParam().properties());
    GetParam().check(cell_of(content), content, *g.layout);
}

// Sides as stored in a cell: left, right, top, bottom.
using sides = std::array<float, 4>;

// One vector of several calls, in the order written.
std::vector<xo::property*> joined(std::initializer_list<std::vector<xo::property*>> parts)
{
    // Entries keep the order of the parts, because later entries override earlier ones when add()
    // applies them.
    std::vector<xo::property*> all;
    for (const std::vector<xo::property*>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    LayoutProperties, Effect,
    testing::Values(
        effect_case{"MarginTopRightBottomLeft", [] { return p::margin(1, 2, 3, 4); },
                    [](const cell& c, QWidget*, const auto&) {
                        // margin(1, 2, 3, 4) means top 1, right 2, bottom 3, left 4. Stored as
                        // left, right, top, bottom, that gives {4, 2, 1, 3}.
                        EXPECT_EQ(c.margins, (sides{4, 2, 1, 3}));
                    }},
        effect_case{"SingleMargins",
                    [] {
                        // The four single-side properties must give the same sides as the
                        // four-value form above.
                        return joined({p::margin_top(1), p::margin_right(2), p::margin_bottom(3), p::margin_left(4)});
                    },
                    [](const cell& c, QWidget*, const auto&) {
                        EXPECT_EQ(c.margins, (sides{4, 2, 1, 3}));
                    }},
        effect_case{"PaddingTopRightBottomLeft", [] { return p::padding(5, 6, 7, 8); },
                    [](const cell& c, QWidget*, const auto&) {
                        // padding(5, 6, 7, 8) means top 5, right 6, bottom 7, left 8, stored as
                        // {8, 6, 5, 7}, the same order as margins.
                        EXPECT_EQ(c.paddings, (sides{8, 6, 5, 7}));
                    }},
        effect_case{
            "SinglePaddings",
            [] {
                return joined({p::padding_top(5), p::padding_right(6), p::padding_bottom(7), p::padding_left(8)});
            },
            [](const cell& c, QWidget*, const auto&) {
                EXPECT_EQ(c.paddings, (sides{8, 6, 5, 7}));
            }},
        effect_case{"WidthAndHeight",
                    [] {
                        return joined({p::width(30), p::height(12)});
                    },
                    [](const cell& c, QWidget* w, const auto&) {
                        // width and height only record sizes in the cell. Unlike size, they leave
                        // the widget at its 140 x 30.
                        EXPECT_EQ(c.widget_width, 30.0f);
                        EXPECT_EQ(c.widget_height, 12.0f);
                        EXPECT_EQ(w->size(), QSize(140, 30)) << "the widget itself keeps its size";
                    }},
        effect_case{"SizeFixesTheWidgetAtOnce", [] { return p::size(80, 20); },
                    [](const cell& c, QWidget* w, const auto&) {
                        // size records the cell sizes and also fixes the widget's minimum and
                        // maximum during add(), with no layout pass needed.
                        EXPECT_EQ(c.widget_width, 80.0f);
                        EXPECT_EQ(c.widget_height, 20.0f);
                        EXPECT_EQ(w->minimumSize(), QSize(80, 20));
                        EXPECT_EQ(w->maximumSize(), QSize(80, 20));
                    }},
        effect_case{"RowHeightFixesTheRow", [] { return p::row_height(30); },
                    [](const cell& c, QWidget*, const xo::qt::layout& l) {
                        // row_height is kept in the cell and also entered into the layout's
                        // row_heights for row 0, the row this first cell is in.
                        EXPECT_EQ(c.row_height, 30);
                        EXPECT_EQ(l.row_heights, (std::vector<int>{30}));
                    }},
        effect_case{"ColumnWidthFixesTheColumn", [] { return p::column_width(40); },
                    [](const cell& c, QWidget*, const xo::qt::layout& l) {
                        EXPECT_EQ(c.column_width, 40);
                        // column_width is kept in the cell and also entered into the layout's
                        // column_widths for column 0.
                        EXPECT_EQ(l.column_widths, (std::vector<int>{40}));
                    }},
        effect_case{"Spans",
                    [] {
                        return joined({p::row_span(2), p::column_span(3)});
                    },
                    [](const cell& c, QWidget*, const xo::qt::layout& l) {
                        // The cell at key {2, 1} lies inside the block the spans cover, so add()
                        // must have marked it spanned.
                        EXPECT_EQ(c.row_span, 2);
                        EXPECT_EQ(c.column_span, 3);
                        EXPECT_TRUE(l.cells.at({2, 1}).spanned);
                    }},
        effect_case{"CellColumnWidth", [] { return p::cell_column_width(17); },
                    [](const cell& c, QWidget*, const auto&) { EXPECT_EQ(c.cell_column_width, 17); }},
        effect_case{"Offsets",
                    [] {
                        return joined({p::offset_x(3), p::offset_y(-2)});
                    },
                    [](const cell& c, QWidget*, const auto&) {
                        // Offsets are signed; a negative value such as -2 is stored unchanged.
                        EXPECT_EQ(c.offset_x, 3);
                        EXPECT_EQ(c.offset_y, -2);
                    }},
        effect_case{"OffsetXY", [] { return p::offset(5, 6); },
                    [](const cell& c, QWidget*, const auto&) {
                        // offset(5, 6) sets x from the first value and y from the second.
                        EXPECT_EQ(c.offset_x, 5);
                        EXPECT_EQ(c.offset_y, 6);
                    }},
        effect_case{"Newline", [] { return xo::_convert_to_property_vector(p::newline); },
                    [](const cell& c, QWidget*, const xo::qt::layout& l) {
                        // The newline cell itself is placed at row 0, and the cursor then moves to
                        // column 0 of row 1 for the next add().
                        EXPECT_TRUE(c.newline);
                        EXPECT_EQ(l.cursor.row, 1);
                        EXPECT_EQ(l.cursor.column, 0);
                    }},
        effect_case{"HideAndDisableActAtOnce", [] { return (p::hide, (p::disable, xo::make_property_vector())); },
                    [](const cell&, QWidget* w, const auto&) {
                        EXPECT_TRUE(w->isHidden());
                        EXPECT_FALSE(w->isEnabled());
                    }},
        effect_case{"WidgetSizeReadsTheWidget", [] { return xo::_convert_to_property_vector(p::widget_size); },
                    [](const cell& c, QWidget*, const auto&) {
                        // widget_size copies the widget's current 140 x 30 into the cell and
                        // leaves cell_column_width at its default 0.
                        EXPECT_EQ(c.widget_width, 140.0f);
                        EXPECT_EQ(c.widget_height, 30.0f);
                        EXPECT_EQ(c.cell_column_width, 0);
                    }},
        effect_case{"WidgetSizeAsCellColumnWidth",
                    [] { return xo::_convert_to_property_vector(p::widget_size_as_cell_column_width); },
                    [](const cell& c, QWidget*, const auto&) {
                        // The same read of 140 x 30, but the width 140 is also copied into
                        // cell_column_width.
                        EXPECT_EQ(c.widget_width, 140.0f);
                        EXPECT_EQ(c.widget_height, 30.0f);
                        EXPECT_EQ(c.cell_column_width, 140);
                    }},
        effect_case{"BackgroundStyleSheetsAreAppended",
                    [] {
                        // One background_style_sheet vector is used twice, so its text is appended
                        // twice. The comma puts background_disable last, so its text comes after
                        // both copies. The content's own style sheet stays empty.
                        const auto sheet = p::background_style_sheet(QStringLiteral("border:1px;"));
                        return (p::background_disable, joined({sheet, sheet}));
                    },
                    [](const cell& c, QWidget* w, const auto&) {
                        EXPECT_EQ(c.background()->styleSheet(),
                                  QStringLiteral("border:1px;border:1px;background-color:none;background-image:none;"));
                        EXPECT_TRUE(w->styleSheet().isEmpty());
                    }},
        effect_case{"StyleSheetGoesToTheContent", [] { return p::style_sheet(QStringLiteral("font-size:20px;")); },
                    [](const cell& c, QWidget* w, const auto&) {
                        // style_sheet changes only the content widget; the cell's background keeps
                        // an empty sheet.
                        EXPECT_EQ(w->styleSheet(), QStringLiteral("font-size:20px;"));
                        EXPECT_TRUE(c.background()->styleSheet().isEmpty());
                    }},
        effect_case{"UnknownPropertyIsIgnored",
                    [] {
                        // A property declared outside the table has an id that add() does not
                        // handle, so the cell must match a default-constructed one field by field.
                        static xo::property_type<int, 1> foreign;
                        return foreign(99);
                    },
                    [](const cell& c, QWidget*, const auto&) {
                        const cell defaults;
                        EXPECT_EQ(c.margins, defaults.margins);
                        EXPECT_EQ(c.widget_width, defaults.widget_width);
                        EXPECT_EQ(c.offset_x, defaults.offset_x);
                        EXPECT_EQ(c.cell_column_width, defaults.cell_column_width);
                        delete defaults.background();
                    }}),
    xo_test::case_name());

TEST(LayoutProperties, LaterEntriesOverrideEarlierOnes)
{
    grid g(0);
    auto* widget = new QWidget;
    // This stores 50 in the global width object before add() runs, and add() reads that value for
    // the width entry below.
    p::width(50);
    // The vector here is {size, width}, so width is applied after size: 50 replaces size's 10,
    // while height keeps size's 20. margin(1) then margin_left(9) gives left 9 and the other sides
    // 1.
    g.layout->add(widget, p::margin(1), p::margin_left(9), (p::width, p::size(10, 20)));
    const cell& c = cell_of(widget);
    EXPECT_EQ(c.margins, (sides{9, 1, 1, 1}));
    EXPECT_EQ(c.widget_width, 50.0f) << "the vector lists size before width";
    EXPECT_EQ(c.widget_height, 20.0f);
}

TEST(LayoutProperties, APropertyListedTwiceAppliesTheValueStoredLastToBoth)
{
    grid g(0);
    auto* widget = new QWidget;
    // first and second both hold `&p::size`, and the object now stores 30 x 40. So both entries
    // apply 30 x 40, and the middle entry reads width 30 from the widget that first has already
    // fixed.
    const auto first = p::size(80, 20);
    const auto second = p::size(30, 40);
    g.layout->add(widget, first, p::widget_size_as_cell_column_width, second);
    // The first entry already fixed the widget to the later 30 x 40.
    EXPECT_EQ(cell_of(widget).cell_column_width, 30);
    EXPECT_EQ(widget->size(), QSize(30, 40));
}

TEST(LayoutProperties, PropertiesShapeTheGeometry)
{
    grid g(0);
    // add() returns the widget it was given, keeping its type. Label: x is the left margin 15, and
    // y is (40 - 20) / 2 = 10.
    auto* label = g.layout->add(new QLabel, p::size(80, 20), p::margin_left(15));
    // Next label: x = 150 + 2 padding = 152, y = 2, width = 100 - 2 - 2 = 96, height = 40 - 2 - 2
    // = 36.
    auto* next = g.layout->add(new QLabel, p::cell_column_width(100), p::padding(2));
    g.pass(300, 40);
    // 80 x 20 at the left margin, centred vertically in 40.
    EXPECT_EQ(rect_text(label->geometry()), rect_text({15, 10, 80, 20}));
    // After the first column's automatic 150.
    EXPECT_EQ(rect_text(next->geometry()), rect_text({152, 2, 96, 36}));
}

// ---- add() forms -----------------------------------------------------------

TEST(LayoutProperties, AButtonClickSetsTheCurrentCellAndRunsTheCallback)
{
    grid g(0);
    int clicks = 0;
    // With a callback, a click must both set the static current_cell to the button's cell and run
    // the callback.
    auto* first = g.layout->add(new xo::button(QStringLiteral("One"), nullptr), [&] { ++clicks; },
                                xo::make_property_vector());
    auto* second = g.layout->add(new xo::button_dark(QStringLiteral("Two"), nullptr), [&] { clicks += 10; },
                                 p::size(23, 22), p::newline);
    // current_cell is static and shared by all layouts and tests, so it is cleared to show that
    // the clicks below set it.
    xo::qt::layout::current_cell = nullptr;

    second->click();
    EXPECT_EQ(clicks, 10);
    // The second button went to column 1 of row 0. Its newline moved the cursor only after it was
    // placed.
    EXPECT_EQ(xo::qt::layout::current_cell, &g.layout->cells.at({1, 0}));
    first->click();
    EXPECT_EQ(clicks, 11);
    EXPECT_EQ(xo::qt::layout::current_cell, &cell_of(first));
}

TEST(LayoutProperties, AButtonWithAnEmptyCallbackGetsNoConnection)
{
    grid g(0);
    // An empty std::function must lead to no connection at all. disconnect() returns false when
    // nothing is connected to clicked, and a click leaves current_cell alone.
    auto* button = g.layout->add(new xo::button(QStringLiteral("Cancel"), nullptr), std::function<void()>(),
                                 xo::make_property_vector());
    EXPECT_FALSE(QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr));
    xo::qt::layout::current_cell = nullptr;
    button->click();
    EXPECT_EQ(xo::qt::layout::current_cell, nullptr);
}

TEST(LayoutProperties, ClicksStopWhenTheLayoutIsGone)
{
    // Cleared first because current_cell may still hold a cell from an earlier test.
    xo::qt::layout::current_cell = nullptr;
    QWidget keeper;
    auto* button = new xo::button(QStringLiteral("Go"), &keeper);
    int clicks = 0;
    {
        xo::qt::layout l(0, false);
        l.add(button, [&] { ++clicks; }, xo::make_property_vector());
        button->setParent(&keeper); // taken back before the layout goes
    }
    // With the layout destroyed, the click must neither run the callback nor touch current_cell:
    // the connection is expected to end with the layout.
    button->click();
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(xo::qt::layout::current_cell, nullptr);
}

TEST(LayoutProperties, ANestedLayoutIsWrappedIntoAWidgetOfItsOwn)
{
    grid g(0);
    auto* inner = new xo::qt::layout(0, false);
    auto* left = inner->add(new QLabel, xo::make_property_vector());
    auto* right = inner->add(new QLabel, xo::make_property_vector());
    // Adding a layout creates a wrapper widget: the inner layout is installed on it, it is a child
    // of the grid's parent, and the properties go to the wrapper's cell.
    g.layout->add(inner, p::cell_column_width(100));
    g.layout->add(new QLabel, xo::make_property_vector());

    QWidget* wrapper = inner->parentWidget();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->layout(), inner);
    EXPECT_EQ(wrapper->parentWidget(), &g.parent);
    EXPECT_EQ(cell_of(wrapper).cell_column_width, 100);

    g.pass(300, 40);
    EXPECT_EQ(rect_text(wrapper->geometry()), rect_text({0, 0, 100, 40}));
    // The inner layout is laid out explicitly over the wrapper's rect before its labels are
    // checked. Its two cells then split the 100 into 50 and 50.
    inner->setGeometry(wrapper->rect());
    EXPECT_EQ(left->parentWidget(), wrapper);
    EXPECT_EQ(rect_text(left->geometry()), rect_text({0, 0, 50, 40}));
    EXPECT_EQ(rect_text(right->geometry()), rect_text({50, 0, 50, 40}));
}

// Every combination of arguments the main window and the faders use.
TEST(LayoutProperties, EveryCombinationTheProgramUses)
{
    QWidget window;
    // Three forms are used below: widget plus properties, widget plus callback plus properties,
    // and a layout plus properties, for both a plain QHBoxLayout and nested xo layouts.
    auto* outer = new xo::qt::layout(1, false);
    auto* left = new xo::qt::layout(0, false);
    auto* right = new xo::qt::layout(0, false);
    auto* icons = new QHBoxLayout;
    auto* inner = new xo::qt::layout(2, false);
    // The callback does nothing but is not empty, so every button, radio and checkbox below gets a
    // connection.
    const std::function<void()> nothing = [] {};
    const QString text = QStringLiteral("text");
    using xo::make_property_vector;

    left->add(new QWidget, p::row_height(40), p::newline);
    left->add(new QLabel(text), p::style_sheet(QStringLiteral("font-size:20px;")));
    left->add(new QLabel(text), p::row_height(30), p::margin_left(15));
    left->add(new QLabel(text), p::row_height(30), p::margin_left(15), p::cell_column_width(200));
    left->add(new QLabel(text), p::row_height(30), p::margin_left(15), p::cell_column_width(200), p::margin_top(2));
    left->add(new QLabel(text), p::row_height(30), p::margin_left(15), p::cell_column_width(200), p::margin_top(2),
              p::newline);
    left->add(new QProgressBar, p::margin_left(5), p::margin_bottom(0), p::width(200), p::cell_column_width(215),
              p::newline);
    left->add(new xo::lineedit, p::height(23), p::cell_column_width(50));
    left->add(new xo::lineedit, p::height(23), p::cell_column_width(155), p::newline);
    left->add(new xo::fader_small(false, 1, 100, 60), p::cell_column_width(90), p::margin_left(5), p::margin_top(2));
    left->add(new xo::radio(text, nullptr), nothing, p::cell_column_width(50), p::newline);
    left->add(new xo::radio(nullptr), nothing, p::row_height(30), p::cell_column_width(17));
    left->add(new xo::radio(text, nullptr), nothing, p::cell_column_width(200), p::row_height(30), p::newline);
    left->add(new xo::radio(text, nullptr), nothing, p::cell_column_width(34), p::row_height(30), p::margin_left(2));
    left->add(new xo::checkbox(text, nullptr, false), nothing, p::cell_column_width(200), p::row_height(30),
              p::newline);
    left->add(new xo::button(text, nullptr), nothing, p::cell_column_width(70), p::newline);
    left->add(new xo::button_dark(nullptr), nothing, p::size(23, 22), p::cell_column_width(30));
    left->add(new xo::button_dark(text, nullptr), nothing, p::margin_top(10), p::margin_left(18),
              p::cell_column_width(110), p::row_height(35), p::newline);
    right->add(new QLabel(text), make_property_vector());

    icons->addWidget(new xo::button_dark(nullptr));
    outer->add(icons, p::row_height(30));
    inner->add(left, p::cell_column_width(255), p::row_height(300));
    inner->add(right, p::cell_column_width(255), p::row_height(300), p::margin_left(0));
    outer->add(inner, make_property_vector());

    window.setLayout(outer);
    window.setFixedSize(510, 400);
    outer->setGeometry(window.rect());
    // There is one item for each of the 18 add() calls on `left`. `outer` holds the icons layout
    // and `inner`: the icons row is fixed at 30, and the row holding `inner` sets no height, so it
    // stays 0.
    EXPECT_EQ(left->count(), 18);
    EXPECT_EQ(outer->count(), 2);
    EXPECT_EQ(outer->row_heights, (std::vector<int>{30, 0}));
}

} // namespace
