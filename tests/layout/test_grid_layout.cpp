// The grid layout: where the cursor puts cells, spans and gap cells, the
// geometry pass with its float budgets, margins, paddings, fixed sizes and
// offsets, the same-size guard, Qt's item interface, and what happens to
// background widgets and to content widgets destroyed before the layout.

#include "layout_fixture.h"

#include "support/case_name.h"
#include "xo/exception.h"

#include <QApplication>
#include <QPointer>
#include <QSpacerItem>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

using layout_fixture::cell_of;
using layout_fixture::grid;
using layout_fixture::position_text;
using layout_fixture::rect_text;
using xo::qt::cell;
using xo::qt::cell_position;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

using cell_setup = std::function<void(cell&)>;

// Leaves the cell at its defaults; as a plain function it converts to cell_setup wherever a row
// needs one.
void plain(cell&) {}

// ---- placement -------------------------------------------------------------

struct placement_case {
    std::string name;
    int cells_per_line;
    bool vertical;
    std::vector<cell_setup> cells;
    // Each entry is formatted by position_text; the list holds one entry per entry of cells, in
    // add order.
    std::vector<std::string> positions; // (column, row) of each cell
};

// Failures name the row instead of dumping its bytes.
class Placement : public testing::TestWithParam<placement_case> {};

// Cells are added through the cursor only, and each widget's stored cell is looked up from the
// registry to read its position.
TEST_P(Placement, CellsLandWhereTheCursorPutsThem)
{
    const placement_case& test = GetParam();
    grid g(test.cells_per_line, test.vertical);
    std::vector<std::string> positions;
    for (const cell_setup& setup : test.cells)
        positions.push_back(position_text(cell_of(g.add(setup))));
    EXPECT_EQ(positions, test.positions);
}

// Marks the cell as the last on its line: the next cell starts a new row, or a new column when the
// grid is vertical.
const cell_setup newline = [](cell& c) { c.newline = true; };

// A cells_per_line of 0 means no wrapping, so only newline or a span moves the cursor. In
// RowSpanSkipped, (0, 1) is covered by the first cell, so the third cell lands at (1, 1).
INSTANTIATE_TEST_SUITE_P(
    GridLayout, Placement,
    testing::Values(
        placement_case{"TwoPerRow", 2, false, {plain, plain, plain, plain}, {"(0, 0)", "(1, 0)", "(0, 1)", "(1, 1)"}},
        placement_case{"TwoPerColumn", 2, true, {plain, plain, plain, plain}, {"(0, 0)", "(0, 1)", "(1, 0)", "(1, 1)"}},
        placement_case{"OnePerLine", 1, false, {plain, plain, plain}, {"(0, 0)", "(0, 1)", "(0, 2)"}},
        placement_case{"NoWrapping", 0, false, {plain, plain, plain}, {"(0, 0)", "(1, 0)", "(2, 0)"}},
        placement_case{"NewlineInRows", 0, false, {plain, newline, plain}, {"(0, 0)", "(1, 0)", "(0, 1)"}},
        placement_case{"NewlineInColumns", 0, true, {newline, plain}, {"(0, 0)", "(1, 0)"}},
        placement_case{
            "ColumnSpanSkipped", 0, false, {[](cell& c) { c.column_span = 2; }, plain}, {"(0, 0)", "(2, 0)"}},
        placement_case{"RowSpanSkipped",
                       2,
                       false,
                       {[](cell& c) { c.row_span = 2; }, plain, plain},
                       {"(0, 0)", "(1, 0)", "(1, 1)"}}),
    xo_test::case_name());

TEST(GridLayout, ASpanMarksThePositionsItCovers)
{
    grid g(0);
    g.add([](cell& c) {
        c.column_span = 2;
        c.row_span = 2;
    });
    // The three positions a 2x2 span at the origin covers beside its own.
    for (const cell_position p : {cell_position{1, 0}, cell_position{0, 1}, cell_position{1, 1}}) {
        const cell& placeholder = g.layout->cells.at(p);
        EXPECT_TRUE(placeholder.spanned) << p.column << "," << p.row;
        EXPECT_EQ(placeholder.content_widget, nullptr);
    }
    // The span grew the grid; the cell itself grew nothing beyond it.
    EXPECT_EQ(g.layout->column_widths.size(), 2u);
    EXPECT_EQ(g.layout->row_heights.size(), 2u);
}

TEST(GridLayout, CountAndItemAtSkipEmptyPlaceholdersButNotSpannedOnes)
{
    grid g(0);
    QWidget* a = g.add(newline);
    QWidget* b = g.add();
    QWidget* c = g.add();
    // The short first row gets its empty placeholders at a later add.
    EXPECT_EQ(g.layout->cells.count({1, 0}), 0u);
    // d lands at (2, 1) and spans (3, 1). This add gives row 0 empty placeholders at columns 1 to
    // 3, matching the width of row 1.
    QWidget* d = g.add([](cell& x) { x.column_span = 2; });
    for (int column = 1; column < 4; ++column) {
        ASSERT_EQ(g.layout->cells.count({column, 0}), 1u) << column;
        EXPECT_FALSE(g.layout->cells.at({column, 0}).spanned);
        EXPECT_EQ(g.layout->cells.at({column, 0}).content_widget, nullptr);
    }

    // The expected 5 items are a, b, c, d and d's spanned placeholder; the three empty
    // placeholders in row 0 are not counted.
    ASSERT_EQ(g.layout->count(), 5);
    std::vector<QWidget*> items;
    for (int i = 0; i < g.layout->count(); ++i)
        items.push_back(g.layout->itemAt(i)->widget());
    // Row-major: a (0,0); b (0,1), c (1,1), d (2,1), d's spanned (3,1).
    EXPECT_EQ(items, (std::vector<QWidget*>{a, b, c, d, nullptr}));
    EXPECT_FALSE(g.layout->itemAt(4)->isEmpty()) << "a spanned placeholder is not empty";
    EXPECT_TRUE(g.layout->cells.at({1, 0}).isEmpty());
}

// Even after a pass, an empty layout reports no items and zero sizes.
TEST(GridLayout, EmptyLayout)
{
    grid g(0);
    g.pass(200, 100);
    EXPECT_EQ(g.layout->count(), 0);
    EXPECT_EQ(g.layout->itemAt(0), nullptr);
    EXPECT_EQ(g.layout->minimumSize(), QSize(0, 0));
    EXPECT_EQ(g.layout->sizeHint(), QSize(0, 0));
}

// Cells sit at (0,0) with a fixed width of 100, (1,0) with a fixed height of 30, and (0,1) and
// (1,1) automatic. The minimum is 100 + 0 by 30 + 0; the hint adds 20 for the one automatic column
// and the one automatic row: 120 by 50.
TEST(GridLayout, MinimumSizeAndSizeHintCountAutomaticEntriesAs0And20)
{
    grid g(2);
    g.add([](cell& c) { c.column_width = 100; });
    g.add([](cell& c) { c.row_height = 30; });
    g.add();
    g.add();
    EXPECT_EQ(g.layout->minimumSize(), QSize(100, 30));
    EXPECT_EQ(g.layout->sizeHint(), QSize(120, 50));
}

TEST(GridLayout, QtItemInterfaceTakesNothingOutAndRefusesItems)
{
    grid g(0);
    g.add();
    g.add();
    EXPECT_EQ(g.layout->itemAt(-1), nullptr);
    EXPECT_EQ(g.layout->itemAt(g.layout->count()), nullptr);
    // takeAt never hands an item out; the count stays at 2.
    EXPECT_EQ(g.layout->takeAt(0), nullptr);
    EXPECT_EQ(g.layout->count(), 2);

    try {
        g.layout->addItem(new QSpacerItem(10, 10));
        FAIL() << "addItem accepted an item";
    } catch (const xo::exception& e) {
        // The exact message is checked as well as the exception type.
        EXPECT_STREQ(e.what(), "This layout works different. Use add() instead.");
    }
    auto* refused = new QWidget(&g.parent);
    // Neither a plain widget nor one of the layout's own items is accepted through Qt's interface.
    EXPECT_THROW(g.layout->addWidget(refused), xo::exception);
    EXPECT_THROW(g.layout->addItem(g.layout->itemAt(0)), xo::exception);
    EXPECT_EQ(g.layout->count(), 2);
    EXPECT_NE(g.layout->itemAt(0)->widget(), nullptr);
}

// ---- geometry --------------------------------------------------------------

struct geometry_case {
    std::string name;
    int cells_per_line;
    QSize parent;
    std::vector<cell_setup> cells;
    std::vector<QRect> expected; // content widget of each cell
    // When set, cell 0 skips the cursor and is placed directly at this position.
    std::optional<cell_position> first_at = std::nullopt; // placed with add_(cell, column, row, false)
};

// Failures name the row instead of dumping its bytes.
class Geometry : public testing::TestWithParam<geometry_case> {};

// Widgets are collected in add order, so expected[i] pairs with the widget of cells[i].
TEST_P(Geometry, ContentWidgetsGetTheirPlaces)
{
    const geometry_case& test = GetParam();
    grid g(test.cells_per_line);
    std::vector<QWidget*> widgets;
    for (std::size_t i = 0; i < test.cells.size(); ++i) {
        if (i == 0 && test.first_at) {
            auto* widget = new QWidget;
            cell c(widget);
            test.cells[0](c);
            g.layout->add_(c, static_cast<unsigned>(test.first_at->column), static_cast<unsigned>(test.first_at->row),
                           false);
            widgets.push_back(widget);
        } else {
            widgets.push_back(g.add(test.cells[i]));
        }
    }
    g.pass(test.parent.width(), test.parent.height());
    for (std::size_t i = 0; i < widgets.size(); ++i)
        EXPECT_EQ(rect_text(widgets[i]->geometry()), rect_text(test.expected[i])) << "cell " << i;
}

cell_setup column_span(int n)
{
    return [n](cell& c) { c.column_span = n; };
}

// Sets a fixed content width with left and right margins; the rows that are named as having no
// margin pass -1.
cell_setup fixed_width(float w, float left_margin, float right_margin)
{
    return [=](cell& c) {
        c.widget_width = w;
        c.margins[cell::left] = left_margin;
        c.margins[cell::right] = right_margin;
    };
}

// FixedAndAutomaticColumns splits 400 - 100 = 300 into 150 each; FixedWidthWithoutMarginsIsCentred
// places it at (200 - 50) / 2 = 75; FixedWidthWithRightMargin places it at 200 - 20 - 50 = 130;
// FixedHeightCentred places it at (100 - 21) / 2 = 39.5, which truncates to 39.
INSTANTIATE_TEST_SUITE_P(
    GridLayout, Geometry,
    testing::Values(
        // 510 / 4 = 127.5 per column; positions and sizes truncate.
        geometry_case{"FourAutomaticColumns",
                      0,
                      {510, 40},
                      {plain, plain, plain, plain},
                      {{0, 0, 127, 40}, {127, 0, 127, 40}, {255, 0, 127, 40}, {382, 0, 127, 40}}},
        // The running x adds 21 / 9 in single precision: after six cells it
        // is 13.999999, where a double sum or 6 x 21 / 9 would give 14.
        geometry_case{"NineAutomaticColumnsAddUpInSinglePrecision",
                      0,
                      {21, 10},
                      {plain, plain, plain, plain, plain, plain, plain, plain, plain},
                      {{0, 0, 2, 10},
                       {2, 0, 2, 10},
                       {4, 0, 2, 10},
                       {7, 0, 2, 10},
                       {9, 0, 2, 10},
                       {11, 0, 2, 10},
                       {13, 0, 2, 10},
                       {16, 0, 2, 10},
                       {18, 0, 2, 10}}},
        geometry_case{
            "ColumnSpanPushesTheNextCell", 0, {300, 10}, {column_span(2), plain}, {{0, 0, 200, 10}, {200, 0, 100, 10}}},
        // The placeholder below a row-spanning cell keeps its column free.
        geometry_case{"RowSpanKeepsItsColumnFree",
                      2,
                      {200, 200},
                      {[](cell& c) { c.row_span = 2; }, plain, plain},
                      {{0, 0, 100, 200}, {100, 0, 100, 100}, {100, 100, 100, 100}}},
        geometry_case{"FixedAndAutomaticColumns",
                      0,
                      {400, 10},
                      {[](cell& c) { c.column_width = 100; }, plain, plain},
                      {{0, 0, 100, 10}, {100, 0, 150, 10}, {250, 0, 150, 10}}},
        geometry_case{"FixedAndAutomaticRows",
                      1,
                      {100, 100},
                      {[](cell& c) { c.row_height = 30; }, plain},
                      {{0, 0, 100, 30}, {0, 30, 100, 70}}},
        geometry_case{"CellColumnWidthReplacesTheColumnWidth",
                      0,
                      {510, 10},
                      {[](cell& c) { c.cell_column_width = 200; }, [](cell& c) { c.cell_column_width = 70; }},
                      {{0, 0, 200, 10}, {200, 0, 70, 10}}},
        geometry_case{"NewlineStartsTheNextRow",
                      0,
                      {200, 100},
                      {plain, newline, plain},
                      {{0, 0, 100, 50}, {100, 0, 100, 50}, {0, 50, 100, 50}}},
        geometry_case{"FixedWidthWithoutMarginsIsCentred", 0, {200, 10}, {fixed_width(50, -1, -1)}, {{75, 0, 50, 10}}},
        geometry_case{
            "FixedWidthWithBothMarginsSitsAtTheLeftEdge", 0, {200, 10}, {fixed_width(50, 10, 10)}, {{0, 0, 50, 10}}},
        geometry_case{"FixedWidthWithLeftMargin", 0, {200, 10}, {fixed_width(50, 15, -1)}, {{15, 0, 50, 10}}},
        geometry_case{"FixedWidthWithRightMargin", 0, {200, 10}, {fixed_width(50, -1, 20)}, {{130, 0, 50, 10}}},
        geometry_case{"FixedHeightCentred", 0, {10, 100}, {[](cell& c) { c.widget_height = 21; }}, {{0, 39, 10, 21}}},
        geometry_case{"MarginsAndPaddingsShrinkTheContent",
                      0,
                      {200, 100},
                      {[](cell& c) {
                          // Applied on all four sides: 5 + 3 = 8 in from each edge, so the width
                          // is 200 - 16 = 184 and the height is 100 - 16 = 84.
                          c.margin(5);
                          c.padding(3);
                      }},
                      {{8, 8, 184, 84}}},
        geometry_case{"OffsetsMoveTheContent",
                      0,
                      {100, 50},
                      {[](cell& c) {
                          // The offsets shift the position only; the size stays the full 100x50.
                          c.offset_x = 7;
                          c.offset_y = -4;
                      }},
                      {{7, -4, 100, 50}}},
        // Positions (0,0) and (1,0) hold nothing and add no width.
        geometry_case{"PositionedCellAfterEmptyColumns", 0, {300, 10}, {plain}, {{0, 0, 100, 10}}, cell_position{2, 0}},
        // 100 - 150 leaves -50 for two automatic columns: sizes clamp at 0
        // and the running x moves back.
        geometry_case{"FixedWidthsBeyondTheParent",
                      0,
                      {100, 10},
                      {[](cell& c) { c.column_width = 150; }, plain, plain},
                      {{0, 0, 150, 10}, {150, 0, 0, 10}, {125, 0, 0, 10}}}),
    xo_test::case_name());

// The background is the cell rectangle less its margins: x and y start at 5, the width is 200 - 10
// and the height is 100 - 10. The content offsets of 30 and 40 leave it unmoved.
TEST(GridLayout, BackgroundCoversContentAndPaddingsButNotMarginsOrOffsets)
{
    grid g(0);
    QWidget* widget = g.add([](cell& c) {
        c.margin(5);
        c.paddings = {4, 2, 1, 3}; // left, right, top, bottom
        c.offset_x = 30;
        c.offset_y = 40;
    });
    g.pass(200, 100);
    // Content: x = 5 + 4, width 200 - 10 - 6; y = 5 + 1, height 100 - 10 - 4.
    EXPECT_EQ(rect_text(widget->geometry()), rect_text({39, 46, 184, 86}));
    QWidget* background = cell_of(widget).background();
    EXPECT_EQ(rect_text(background->geometry()), rect_text({5, 5, 190, 90}));
    // Both the background and the content are reparented to the layout's widget by the pass.
    EXPECT_EQ(background->parentWidget(), &g.parent);
    EXPECT_EQ(widget->parentWidget(), &g.parent);
}

// A later index among the parent's children means the widget is stacked above the earlier one.
TEST(GridLayout, ContentIsRaisedAboveBackgrounds)
{
    grid g(0);
    QWidget* a = g.add();
    QWidget* b = g.add();
    g.pass(200, 10);
    const QObjectList& children = g.parent.children();
    EXPECT_GT(children.indexOf(a), children.indexOf(cell_of(a).background()));
    EXPECT_GT(children.indexOf(b), children.indexOf(cell_of(b).background()));
}

TEST(GridLayout, BackgroundsStayBehindARowSpanningWidget)
{
    grid g(2);
    QWidget* tall = g.add([](cell& c) { c.row_span = 2; });
    g.add();
    g.add();
    g.pass(200, 200);
    // The placeholder below the tall widget has its own background there,
    // laid out after the tall widget, yet below it from the first pass on.
    QWidget* below = g.layout->cells.at({0, 1}).background();
    ASSERT_EQ(rect_text(below->geometry()), rect_text({0, 100, 100, 100}));
    const QObjectList& children = g.parent.children();
    EXPECT_LT(children.indexOf(below), children.indexOf(tall));
    // The parent must be visible for childAt to find anything. The point (50, 150) lies in the
    // placeholder's background area, yet the tall widget is what is hit there.
    g.parent.show();
    EXPECT_EQ(g.parent.childAt(50, 150), tall);
}

TEST(GridLayout, SixthPassAtAnUnchangedSizeDoesNothing)
{
    grid g(0);
    QWidget* widget = g.add();
    // Each round moves the widget away first; finding it back at (0, 0) proves that the pass ran.
    for (int i = 0; i < 5; ++i) {
        widget->move(50, 50);
        g.pass(100, 20);
        ASSERT_EQ(widget->pos(), QPoint(0, 0)) << "pass " << i + 1 << " did not run";
    }
    widget->move(50, 50);
    g.pass(100, 20);
    EXPECT_EQ(widget->pos(), QPoint(50, 50)) << "sixth pass ran";
    // A width of 101 differs from the last pass, so the pass runs again, and the widget's width
    // follows the new width.
    g.pass(101, 20);
    EXPECT_EQ(widget->pos(), QPoint(0, 0)) << "a changed size did not run the pass";
    EXPECT_EQ(widget->width(), 101);
}

// ---- widgets that come and go ----------------------------------------------

std::set<QWidget*> live_widgets()
{
    // A snapshot of every QWidget alive in the application, used to count leaks before and after a
    // block.
    const QWidgetList all = QApplication::allWidgets();
    return {all.begin(), all.end()};
}

// Duplicates collapse in the set, so a size below the cell count would mean that cells share a
// background.
std::set<QWidget*> background_widgets(const xo::qt::layout& l)
{
    std::set<QWidget*> backgrounds;
    for (const auto& entry : l.cells)
        backgrounds.insert(entry.second.background_widget);
    return backgrounds;
}

TEST(GridLayout, EveryBackgroundWidgetBelongsToOneStoredCell)
{
    const std::size_t before = live_widgets().size();
    {
        grid g(3);
        std::vector<QWidget*> contents;
        contents.push_back(g.add([](cell& c) {
            c.column_span = 2;
            c.row_span = 2;
        }));
        // Twelve more cells with three per line and a newline on every fourth one, wrapping around
        // the 2x2 span and leaving gaps to fill.
        for (int i = 0; i < 12; ++i)
            contents.push_back(g.add(i % 4 == 0 ? newline : cell_setup(plain)));
        g.pass(300, 300);

        const std::set<QWidget*> backgrounds = background_widgets(*g.layout);
        EXPECT_EQ(backgrounds.size(), g.layout->cells.size()) << "cells share background widgets";
        // Parent, content widgets and one background per cell: no leftovers
        // from the passes that re-marked the span and filled gaps.
        EXPECT_EQ(live_widgets().size(), before + 1 + contents.size() + backgrounds.size());
    }
    // Destroying the grid must bring the count back to the baseline.
    EXPECT_EQ(live_widgets().size(), before);
}

TEST(GridLayout, AReplacedCellTakesItsBackgroundWidgetWithIt)
{
    grid g(0);
    // The first cell goes straight to (2, 0), leaving columns 0 and 1 empty.
    g.layout->add_(cell(new QWidget(&g.parent)), 2, 0, false);
    g.add(); // fills (0,0); the gap at (1,0) gets an empty cell
    ASSERT_EQ(g.layout->cells.count({1, 0}), 1u);
    // A QPointer goes null once its widget is destroyed, which is how the last check sees the
    // background disappear.
    QPointer<QWidget> gap_background = g.layout->cells.at({1, 0}).background_widget;
    ASSERT_TRUE(gap_background);
    QWidget* widget = g.add();
    EXPECT_EQ(position_text(cell_of(widget)), "(1, 0)");
    EXPECT_FALSE(gap_background) << "the replaced empty cell's background was left behind";
}

// The layout is never given a parent, so only its own destructor can free the backgrounds of its
// cells.
TEST(GridLayout, ALayoutThatIsNeverInstalledFreesItsBackgrounds)
{
    const std::size_t before = live_widgets().size();
    auto* l = new xo::qt::layout(2, false);
    auto* content = new QWidget;
    l->add_(cell(content));
    l->add_(cell(new QWidget));
    // The content at (1, 0) is destroyed while still in the layout; the one at (0, 0) outlives the
    // layout and is deleted by the test.
    delete l->cells.at({1, 0}).content_widget;
    delete l;
    delete content;
    EXPECT_EQ(live_widgets().size(), before);
}

TEST(GridLayout, ADestroyedContentWidgetLeavesNoPointerBehind)
{
    grid g(0);
    QWidget* a = g.add();
    QWidget* b = g.add();
    QWidget* c = g.add();
    g.pass(300, 10);
    delete b;
    // The cell stays stored at its position; only its content pointer is cleared, and the static
    // registry entry is removed.
    EXPECT_EQ(g.layout->cells.at({1, 0}).content_widget, nullptr);
    EXPECT_EQ(xo::qt::layout::widgets_in_cells.count(b), 0u);
    EXPECT_EQ(g.layout->count(), 2);
    EXPECT_EQ(g.layout->itemAt(1)->widget(), c);
    // Its cell is empty now: it advances nothing, and the pass touches no
    // destroyed widget.
    g.pass(301, 10);
    EXPECT_EQ(a->x(), 0);
    EXPECT_EQ(c->x(), 100);
}

// current_cell is static, so it is set here by hand to the cell of a widget in the layout before
// that layout is destroyed.
TEST(GridLayout, ADestroyedLayoutLeavesNoRegistryEntriesOrCurrentCell)
{
    QWidget parent;
    auto* l = new xo::qt::layout(0, false);
    auto* widget = new QWidget;
    l->add_(cell(widget));
    xo::qt::layout::current_cell = xo::qt::layout::widgets_in_cells.at(widget);
    parent.setLayout(l);
    delete l;
    EXPECT_EQ(xo::qt::layout::widgets_in_cells.count(widget), 0u);
    EXPECT_EQ(xo::qt::layout::current_cell, nullptr);
}

TEST(GridLayout, WidgetsLaidOutInAVisibleParentAreShownUnlessHidden)
{
    QWidget parent;
    parent.resize(200, 20);
    parent.show();
    auto* l = new xo::qt::layout(0, false);
    auto* shown = new QWidget;
    auto* hidden = new QWidget;
    hidden->hide();
    l->add_(cell(shown));
    l->add_(cell(hidden));
    parent.setLayout(l);
    // activate runs the layout now; processEvents lets the pending show events take effect before
    // visibility is checked.
    l->activate();
    QApplication::processEvents();
    EXPECT_EQ(shown->parentWidget(), &parent);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(cell_of(shown).background()->isVisible());
    EXPECT_FALSE(hidden->isVisible());

    // Added after the parent is shown: shown too.
    auto* late = new QWidget;
    // No explicit activate here: processing events alone must reparent and show a widget added to
    // a visible layout.
    l->add_(cell(late));
    QApplication::processEvents();
    EXPECT_EQ(late->parentWidget(), &parent);
    EXPECT_TRUE(late->isVisible());
}

// With two automatic columns in a width of 200, b starts at 100 before any resize.
TEST(GridLayout, ResizeColumnFixesTheColumnAndLaysTheWindowOutAgain)
{
    grid g(0);
    QWidget* a = g.add();
    QWidget* b = g.add();
    g.parent.resize(200, 20);
    g.parent.show();
    QApplication::processEvents();
    ASSERT_EQ(b->x(), 100);

    // column_widths keeps 0 for the automatic column; the parent keeps its 200x20 size, so only
    // the placement inside it changes.
    cell_of(a).resize_column(50, 0.0f);
    QApplication::processEvents();
    EXPECT_EQ(g.layout->column_widths, (std::vector<int>{50, 0}));
    EXPECT_EQ(a->width(), 50);
    EXPECT_EQ(b->x(), 50);
    EXPECT_EQ(g.parent.size(), QSize(200, 20));

    cell_of(b).resize_row_column(60, 10, 0.0f);
    QApplication::processEvents();
    EXPECT_EQ(g.layout->column_widths, (std::vector<int>{50, 60}));
    EXPECT_EQ(g.layout->row_heights, (std::vector<int>{10}));
    EXPECT_EQ(b->size(), QSize(60, 10));

    // Only the row changes: it is still applied.
    cell_of(b).resize_row_column(60, 12, 0.0f);
    EXPECT_EQ(g.layout->row_heights, (std::vector<int>{12}));
}

TEST(GridLayout, ResizingACellOutsideAnInstalledLayoutDoesNothing)
{
    // A cell with a null widget belongs to no layout, so the resize calls change nothing; its
    // background is then deleted by hand because nothing else owns it.
    cell loose(nullptr);
    loose.resize_column(50, 0.0f);
    loose.resize_row(50, 0.0f);
    loose.resize_row_column(50, 50, 0.0f);
    delete loose.background();

    xo::qt::layout l(0, false);
    // This layout is never installed in a widget, so resizing its stored cell leaves column_widths
    // at {0}.
    l.add_(cell());
    xo::qt::cell& stored = l.cells.at({0, 0});
    stored.resize_column(50, 0.0f);
    EXPECT_EQ(l.column_widths, (std::vector<int>{0}));
}

} // namespace
