/*
 * Lays widgets out on a grid of cells kept in a map ordered by row, then column. add_ places each
 * cell at a cursor that walks along a row (or a column when vertical) and wraps after
 * cells_per_line, after property objects have been applied to it through a table keyed by property
 * id. recalc_spannings then fills positions covered by spans with placeholders and grid gaps with
 * empty cells. setGeometry gives unset row and column entries equal shares of the parent, then
 * moves and sizes each cell's content and background widgets. current_cell and widgets_in_cells
 * are shared by every layout.
 */
#include "xo/layout.h"

#include "xo/exception.h"
#include "xo/stylesheet.h"

#include <QWidget>

#include <algorithm>
#include <numeric>
#include <set>

namespace xo::qt {

// Set just before a handler from connect_click runs, so the handler can find its button's cell;
// cleared when that cell's layout is destroyed.
cell* layout::current_cell = nullptr;
// Maps a content widget to the cell that holds it. The pointers reach into a layout's cells map,
// whose nodes keep their address while it grows.
std::map<QWidget*, cell*> layout::widgets_in_cells;

bool operator<(const cell_position& a, const cell_position& b)
{
    // Rows come first, so a walk over cells covers row 0 from left to right, then row 1; itemAt
    // and recalc_spannings go in this order.
    return a.row != b.row ? a.row < b.row : a.column < b.column;
}

namespace {

bool explicitly_hidden(const QWidget* widget)
{
    // WA_WState_ExplicitShowHide tells a widget that was hidden with hide() apart from one that
    // has simply not been shown yet.
    return widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

// A widget moved into a visible parent stays hidden until shown; show it
// afterwards as Qt's own layouts do, unless it was hidden on purpose. Returns
// whether the parent changed.
bool give_parent(QWidget* widget, QWidget* parent)
{
    if (widget->parentWidget() == parent)
        return false;
    // Decided before setParent, because a widget is left hidden after its parent changes.
    const bool show_later = parent && parent->isVisible() && !explicitly_hidden(widget);
    widget->setParent(parent);
    if (show_later)
        QMetaObject::invokeMethod(
            widget,
            [widget] {
                // Checked again when the queued call runs, so a hide() in between still wins.
                if (!explicitly_hidden(widget))
                    widget->show();
            },
            Qt::QueuedConnection);
    return true;
}

// Cells that occupy their position: content or a span's placeholder.
bool counted(const cell& c)
{
    // Only these cells count for count() and itemAt(), and only these make the cursor skip a
    // position; empty gap cells can be overwritten.
    return c.spanned || c.content_widget;
}

// Fixes one row or column entry, growing the list with automatic entries;
// whether the entry changed.
bool set_entry(std::vector<int>& entries, int index, int value)
{
    // A negative index stores nothing and reports no change.
    if (index < 0)
        return false;
    const auto i = static_cast<std::size_t>(index);
    // For example, index 3 in a list of two entries grows it to four, with entry 2 left at 0,
    // which means automatic.
    if (i >= entries.size())
        entries.resize(i + 1, 0);
    if (entries[i] == value)
        return false;
    entries[i] = value;
    return true;
}

// ---- cell properties -------------------------------------------------------

namespace props = xo::qt::property;
using property_handler = void (*)(cell&, xo::property*);

int int_value(xo::property* p)
{
    // The cast takes it on trust that the property holds one int; the handler table chooses the
    // cast for each property id.
    return static_cast<xo::property_type<int, 1>*>(p)->value;
}

const QString& text_value(xo::property* p)
{
    return static_cast<xo::property_type<QString, 1>*>(p)->value;
}

template <int N>
const std::vector<int>& int_values(xo::property* p)
{
    // N must match the property's value count: 4 for side lists, 2 for size and offset.
    return static_cast<xo::property_type<int, N>*>(p)->values;
}

// Four-value properties list top, right, bottom, left.
void set_sides(std::array<float, 4>& sides, const std::vector<int>& top_right_bottom_left)
{
    // For example, {1, 2, 3, 4} gives top 1, right 2, bottom 3 and left 4.
    sides[cell::top] = static_cast<float>(top_right_bottom_left[0]);
    sides[cell::right] = static_cast<float>(top_right_bottom_left[1]);
    sides[cell::bottom] = static_cast<float>(top_right_bottom_left[2]);
    sides[cell::left] = static_cast<float>(top_right_bottom_left[3]);
}

void append_style_sheet(QWidget* widget, const QString& text)
{
    // Appends to the sheet, so rules the widget already had stay.
    if (widget)
        widget->setStyleSheet(widget->styleSheet() + text);
}

void take_widget_size(cell& c)
{
    if (!c.content_widget)
        return;
    // The widget's present size becomes the cell's fixed size, so place_along aligns the widget
    // instead of stretching it.
    c.widget_width = static_cast<float>(c.content_widget->width());
    c.widget_height = static_cast<float>(c.content_widget->height());
}

// Keyed by property id; built on first use, after every property exists.
const std::map<int, property_handler>& property_handlers()
{
    // Ids that are not in the table are ignored by apply_property.
    static const std::map<int, property_handler> handlers = {
        {props::margin.id, [](cell& c, xo::property* p) { set_sides(c.margins, int_values<4>(p)); }},
        {props::margin_top.id, [](cell& c, xo::property* p) { c.margins[cell::top] = static_cast<float>(int_value(p)); }},
        {props::margin_bottom.id,
         [](cell& c, xo::property* p) { c.margins[cell::bottom] = static_cast<float>(int_value(p)); }},
        {props::margin_left.id, [](cell& c, xo::property* p) { c.margins[cell::left] = static_cast<float>(int_value(p)); }},
        {props::margin_right.id,
         [](cell& c, xo::property* p) { c.margins[cell::right] = static_cast<float>(int_value(p)); }},
        {props::padding.id, [](cell& c, xo::property* p) { set_sides(c.paddings, int_values<4>(p)); }},
        {props::padding_top.id,
         [](cell& c, xo::property* p) { c.paddings[cell::top] = static_cast<float>(int_value(p)); }},
        {props::padding_bottom.id,
         [](cell& c, xo::property* p) { c.paddings[cell::bottom] = static_cast<float>(int_value(p)); }},
        {props::padding_left.id,
         [](cell& c, xo::property* p) { c.paddings[cell::left] = static_cast<float>(int_value(p)); }},
        {props::padding_right.id,
         [](cell& c, xo::property* p) { c.paddings[cell::right] = static_cast<float>(int_value(p)); }},
        {props::width.id, [](cell& c, xo::property* p) { c.widget_width = static_cast<float>(int_value(p)); }},
        {props::height.id, [](cell& c, xo::property* p) { c.widget_height = static_cast<float>(int_value(p)); }},
        {props::size.id,
         [](cell& c, xo::property* p) {
             const std::vector<int>& wh = int_values<2>(p);
             c.widget_width = static_cast<float>(wh[0]);
             c.widget_height = static_cast<float>(wh[1]);
             // Applied to the widget at once; lay_out_cell later sets its fixed size again from
             // the computed extent.
             if (c.content_widget)
                 c.content_widget->setFixedSize(wh[0], wh[1]);
         }},
        {props::style_sheet.id,
         [](cell& c, xo::property* p) {
             // Rebuilds the whole sheet from the widget's current text plus the new text and
             // applies it through stylesheet.
             if (c.content_widget)
                 stylesheet(c.content_widget->styleSheet() + text_value(p)).apply(c.content_widget);
         }},
        {props::background_style_sheet.id,
         [](cell& c, xo::property* p) { append_style_sheet(c.background_widget, text_value(p)); }},
        {props::background_disable.id,
         [](cell& c, xo::property*) {
             append_style_sheet(c.background_widget, QStringLiteral("background-color:none;background-image:none;"));
         }},
        {props::row_height.id, [](cell& c, xo::property* p) { c.row_height = int_value(p); }},
        {props::row_span.id, [](cell& c, xo::property* p) { c.row_span = int_value(p); }},
        {props::column_span.id, [](cell& c, xo::property* p) { c.column_span = int_value(p); }},
        {props::column_width.id, [](cell& c, xo::property* p) { c.column_width = int_value(p); }},
        {props::hide.id,
         [](cell& c, xo::property*) {
             // setVisible(false) counts as hiding on purpose, so give_parent will not show the
             // widget again.
             if (c.content_widget)
                 c.content_widget->setVisible(false);
         }},
        {props::disable.id,
         [](cell& c, xo::property*) {
             if (c.content_widget)
                 c.content_widget->setEnabled(false);
         }},
        {props::cell_column_width.id, [](cell& c, xo::property* p) { c.cell_column_width = int_value(p); }},
        {props::newline.id, [](cell& c, xo::property*) { c.newline = true; }},
        {props::offset_x.id, [](cell& c, xo::property* p) { c.offset_x = int_value(p); }},
        {props::offset_y.id, [](cell& c, xo::property* p) { c.offset_y = int_value(p); }},
        {props::offset.id,
         [](cell& c, xo::property* p) {
             c.offset_x = int_values<2>(p)[0];
             c.offset_y = int_values<2>(p)[1];
         }},
        {props::widget_size.id, [](cell& c, xo::property*) { take_widget_size(c); }},
        {props::widget_size_as_cell_column_width.id,
         [](cell& c, xo::property*) {
             if (!c.content_widget)
                 return;
             take_widget_size(c);
             // The widget's width also becomes the width of the cell's first column in span_width.
             c.cell_column_width = c.content_widget->width();
         }},
    };
    return handlers;
}

void apply_property(cell& c, xo::property* p)
{
    const auto& handlers = property_handlers();
    const auto handler = handlers.find(p->id);
    // An unknown id is skipped without error.
    if (handler != handlers.end())
        handler->second(c, p);
}

// ---- geometry --------------------------------------------------------------

// Sizes of the grid's rows and columns for one geometry pass: the fixed entry,
// or an equal share of what the fixed ones leave of the parent.
struct grid_sizes {
    const std::vector<int>& column_widths;
    const std::vector<int>& row_heights;
    float automatic_width;
    float automatic_height;

    float column(int c) const { return entry_or(column_widths, c, automatic_width); }
    float row(int r) const { return entry_or(row_heights, r, automatic_height); }

    static float entry_or(const std::vector<int>& entries, int index, float automatic)
    {
        // Grid positions are never negative.
        const auto i = static_cast<std::size_t>(index);
        // An entry of 0, or one past the list's end, takes the automatic share.
        const bool fixed = i < entries.size() && entries[i] != 0;
        return fixed ? static_cast<float>(entries[i]) : automatic;
    }
};

float automatic_share(int parent_length, const std::vector<int>& entries)
{
    // Example: parent 500 wide, entries {100, 0, 0}: fixed 100, two automatic entries, so each
    // gets (500 - 100) / 2 = 200.
    const int fixed = std::accumulate(entries.begin(), entries.end(), 0);
    const auto automatic = std::count(entries.begin(), entries.end(), 0);
    const float remaining = static_cast<float>(parent_length) - static_cast<float>(fixed);
    // With no automatic entries the share is 0 and nothing uses it. When the fixed entries exceed
    // the parent, the share is negative.
    return automatic > 0 ? remaining / static_cast<float>(automatic) : 0.0f;
}

float span_width(const cell& c, int column, const grid_sizes& grid)
{
    // A span below 1 gives the cell no width.
    if (c.column_span < 1)
        return 0.0f;
    // cell_column_width replaces only the first column. For example, span 2, cell_column_width 80
    // and a next column of 120 give 200.
    float width = c.cell_column_width > 0 ? static_cast<float>(c.cell_column_width) : grid.column(column);
    for (int i = 1; i < c.column_span; ++i)
        width += grid.column(column + i);
    return width;
}

float span_height(const cell& c, int row, const grid_sizes& grid)
{
    float height = 0.0f;
    // A row span of 0 or less gives the cell no height.
    for (int j = 0; j < c.row_span; ++j)
        height += grid.row(row + j);
    return height;
}

struct extent {
    float start;
    float length;
};

// Where the content goes along one axis of a span that starts at origin. A
// fixed length is aligned by whichever margins are set (centred with none);
// otherwise the content fills the span less margins and paddings.
extent place_along(float origin, float span, float fixed, float margin_before, float margin_after,
                   float padding_before, float padding_after)
{
    // A negative margin counts as unset.
    const bool before_set = margin_before >= 0.0f;
    const bool after_set = margin_after >= 0.0f;
    if (fixed > 0.0f) {
        // With both margins set, fixed content starts at the span's origin and neither margin is
        // added.
        if (before_set && after_set)
            return {origin, fixed};
        if (before_set)
            return {origin + margin_before, fixed};
        if (after_set)
            return {origin + span - fixed - margin_after, fixed};
        // Example: span 100 and fixed 40 give a start of origin + 30.
        return {origin + span * 0.5f - fixed * 0.5f, fixed};
    }
    const float before = std::max(margin_before, 0.0f);
    const float after = std::max(margin_after, 0.0f);
    // Example: span 100, margins 5 and -1, paddings 2 and 3 give a start of origin + 7 and a
    // length of 100 - 5 - 0 - 5 = 90.
    return {origin + before + padding_before, span - before - after - (padding_before + padding_after)};
}

// Truncates toward zero for Qt, kept inside what Qt accepts as a widget size.
int to_int(float value)
{
    const float limit = static_cast<float>(QWIDGETSIZE_MAX);
    // Clamping before the cast keeps the float-to-int conversion defined for huge or infinite
    // values.
    return static_cast<int>(std::clamp(value, -limit, limit));
}

int to_size(float value)
{
    // Negative lengths become 0.
    return to_int(std::max(0.0f, value));
}

void lay_out_cell(cell& c, float x, float y, float width, float height, QWidget* parent)
{
    const std::array<float, 4>& m = c.margins;
    const std::array<float, 4>& p = c.paddings;
    const extent h = place_along(x, width, c.widget_width, m[cell::left], m[cell::right], p[cell::left], p[cell::right]);
    const extent v = place_along(y, height, c.widget_height, m[cell::top], m[cell::bottom], p[cell::top], p[cell::bottom]);
    if (c.content_widget) {
        // Offsets shift only the content; the background is placed from the unshifted extent.
        c.content_widget->move(to_int(static_cast<float>(c.offset_x) + h.start),
                               to_int(static_cast<float>(c.offset_y) + v.start));
        // Set on every pass, replacing any fixed size a property gave the widget.
        c.content_widget->setFixedSize(to_size(h.length), to_size(v.length));
    }
    // The background covers the content and its paddings, not the margins;
    // offsets do not move it.
    if (c.background_widget) {
        // The background starts one padding before the content on each axis and grows by both
        // paddings.
        c.background_widget->move(to_int(h.start - p[cell::left]), to_int(v.start - p[cell::top]));
        c.background_widget->setFixedSize(to_size(h.length + p[cell::left] + p[cell::right]),
                                          to_size(v.length + p[cell::top] + p[cell::bottom]));
        // Behind every content widget, also those of earlier cells that a
        // row span reaches into.
        if (give_parent(c.background_widget, parent))
            c.background_widget->lower();
    }
    if (c.content_widget) {
        give_parent(c.content_widget, parent);
        // Raised on every pass, so it stays above backgrounds that are lowered later.
        c.content_widget->raise();
    }
}

// Rows below a row-spanning cell, per column: the placeholders there stand for
// the spanning cell and must keep their column's width free.
class row_span_cover {
public:
    // {0, -1} is an empty range, so covers() is false until add() is called.
    explicit row_span_cover(std::size_t columns) : rows(columns, {0, -1}) {}

    void add(const cell& c, int column, int row)
    {
        // Only spans of two or more rows cover anything below them.
        if (c.row_span < 2)
            return;
        // Grid positions are never negative.
        for (int i = column; i < column + c.column_span && i < static_cast<int>(rows.size()); ++i)
            rows[static_cast<std::size_t>(i)] = {row + 1, row + c.row_span - 1};
    }

    bool covers(int column, int row) const
    {
        const auto i = static_cast<std::size_t>(column);
        // Each column remembers only the last span added to it; a later one replaces the earlier
        // range.
        return i < rows.size() && rows[i].first <= row && row <= rows[i].second;
    }

private:
    std::vector<std::pair<int, int>> rows; // first and last covered row
};

} // namespace

// ---- cell ------------------------------------------------------------------

cell::cell() : background_widget(new QWidget) {}

cell::cell(QWidget* content) : cell()
{
    content_widget = content;
}

cell::~cell() = default;

QSize cell::sizeHint() const
{
    // Fixed answers for QLayoutItem: the layout places the widgets itself and never asks a cell
    // for its size.
    return {100, 100};
}

QSize cell::minimumSize() const
{
    return {100, 100};
}

QSize cell::maximumSize() const
{
    return {100, 100};
}

Qt::Orientations cell::expandingDirections() const
{
    return Qt::Horizontal | Qt::Vertical;
}

// Ignored, because layout::setGeometry moves the widgets directly.
void cell::setGeometry(const QRect&) {}

QRect cell::geometry() const
{
    return {0, 0, 100, 100};
}

bool cell::isEmpty() const
{
    // The opposite of counted().
    return !spanned && !content_widget;
}

QWidget* cell::widget()
{
    return content_widget;
}

QWidget* cell::background() const
{
    return background_widget;
}

void cell::margin(float m)
{
    margins.fill(m);
}

void cell::padding(float p)
{
    paddings.fill(p);
}

QWidget* cell::window_to_relayout() const
{
    // Null when the cell has no owner or the owner has no parent widget; the resize calls then
    // store nothing.
    if (!owner || !owner->parentWidget())
        return nullptr;
    return owner->parentWidget()->window();
}

// A negative column or row stands for the owner's last position.
bool cell::store_column_width(int new_width)
{
    // The owner must be set, which store() does for every stored cell.
    return set_entry(owner->column_widths, column < 0 ? owner->last_position.column : column, new_width);
}

bool cell::store_row_height(int new_height)
{
    return set_entry(owner->row_heights, row < 0 ? owner->last_position.row : row, new_height);
}

// A one-pixel detour in size makes the window lay itself out again past the
// layout's same-size guard.
void cell::relayout_window(QWidget* window, bool repaint)
{
    const QSize size = window->size();
    window->resize(size.width(), size.height() + 1);
    window->resize(size);
    // Only resize_row asks for the repaint.
    if (repaint)
        window->repaint();
}

void cell::resize_column(int new_width, float)
{
    QWidget* window = window_to_relayout();
    // The window is checked first, so without one the width is not stored either.
    if (window && store_column_width(new_width))
        relayout_window(window, false);
}

void cell::resize_row(int new_height, float)
{
    QWidget* window = window_to_relayout();
    if (window && store_row_height(new_height))
        relayout_window(window, true);
}

void cell::resize_row_column(int new_width, int new_height, float)
{
    QWidget* window = window_to_relayout();
    if (!window)
        return;
    // Both are stored before the check, so one relayout covers both changes.
    const bool column_changed = store_column_width(new_width);
    const bool row_changed = store_row_height(new_height);
    if (column_changed || row_changed)
        relayout_window(window, false);
}

// ---- layout ----------------------------------------------------------------

layout::layout(int cells_per_line_, bool vertical_) : vertical(vertical_), cells_per_line(cells_per_line_) {}

layout::layout(QWidget* parent, int cells_per_line_, bool vertical_)
    : QLayout(parent), vertical(vertical_), cells_per_line(cells_per_line_)
{
}

layout::~layout()
{
    // Nothing may point into the cells once they are gone. Background widgets
    // that never got a parent would be lost; the others stay with their parent.
    std::set<QWidget*> parentless;
    for (auto& [position, c] : cells) {
        // Clears the shared pointer when it points into this layout's cells.
        if (current_cell == &c)
            current_cell = nullptr;
        const auto entry = widgets_in_cells.find(c.content_widget);
        // Removed only when the map entry still points to this cell; a newer cell may have taken
        // over the widget.
        if (entry != widgets_in_cells.end() && entry->second == &c)
            widgets_in_cells.erase(entry);
        // Kept in a set because copies of a cell share one background widget, and a double delete
        // must not happen.
        if (c.background_widget && !c.background_widget->parentWidget())
            parentless.insert(c.background_widget);
    }
    for (QWidget* background : parentless)
        delete background;
}

void layout::addItem(QLayoutItem* item)
{
    // Ours by Qt's contract, and refused; one of our own cells stays.
    const bool stored = std::any_of(cells.begin(), cells.end(), [item](const auto& entry) { return &entry.second == item; });
    if (!stored)
        delete item;
    // Always throws, whatever the item was.
    throw xo::exception("This layout works different. Use add() instead.");
}

Qt::Orientations layout::expandingDirections() const
{
    return Qt::Horizontal | Qt::Vertical;
}

QSize layout::minimumSize() const
{
    // Sums only the fixed entries; automatic ones count as 0.
    return {std::accumulate(column_widths.begin(), column_widths.end(), 0),
            std::accumulate(row_heights.begin(), row_heights.end(), 0)};
}

QSize layout::sizeHint() const
{
    // Automatic entries count as 20 pixels. Example: {100, 0} gives 120.
    const auto automatic_as_20 = [](int sum, int entry) { return sum + (entry == 0 ? 20 : entry); };
    return {std::accumulate(column_widths.begin(), column_widths.end(), 0, automatic_as_20),
            std::accumulate(row_heights.begin(), row_heights.end(), 0, automatic_as_20)};
}

int layout::count() const
{
    return static_cast<int>(
        std::count_if(cells.begin(), cells.end(), [](const auto& entry) { return counted(entry.second); }));
}

QLayoutItem* layout::itemAt(int index) const
{
    if (index < 0)
        return nullptr;
    for (const auto& [position, c] : cells) {
        if (!counted(c))
            continue;
        // The index counts only counted cells, in row-then-column order.
        if (index == 0)
            return const_cast<cell*>(&c); // Qt's interface hands out items of a const layout
        --index;
    }
    return nullptr;
}

QLayoutItem* layout::takeAt(int)
{
    // Never hands a cell out, so cells leave only when the layout itself is destroyed.
    return nullptr;
}

bool layout::take_geometry_pass(QSize parent_size)
{
    // After a size change one pass runs; four more at the same size run, then passes are refused
    // until the size changes. relayout_window's one-pixel detour resets the count.
    if (parent_size == last_parent_size) {
        if (same_size_passes > 3)
            return false;
        ++same_size_passes;
    } else {
        same_size_passes = 0;
    }
    last_parent_size = parent_size;
    return true;
}

void layout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    QWidget* parent = parentWidget();
    // With no rows nothing has been added, and nothing is laid out.
    if (!parent || !take_geometry_pass(parent->size()) || row_heights.empty())
        return;
    const grid_sizes grid{column_widths, row_heights, automatic_share(parent->width(), column_widths),
                          automatic_share(parent->height(), row_heights)};
    const int columns = static_cast<int>(column_widths.size());
    const int rows = static_cast<int>(row_heights.size());
    // One cover entry per column.
    row_span_cover covered_from_above(column_widths.size());
    float y = 0.0f;
    for (int r = 0; r < rows; ++r) {
        float x = 0.0f;
        for (int c = 0; c < columns; ++c) {
            const auto found = cells.find({c, r});
            if (found == cells.end())
                continue;
            cell& item = found->second;
            const float width = span_width(item, c, grid);
            lay_out_cell(item, x, y, width, span_height(item, r, grid), parent);
            // x advances by the cell's whole span width, so the columns it spans are already
            // passed.
            if (item.content_widget) {
                x += width;
                covered_from_above.add(item, c, r);
            } else if (item.spanned && covered_from_above.covers(c, r)) {
                x += grid.column(c);
            }
        }
        // y advances by one row's height, whatever rows a span covers.
        y += grid.row(r);
    }
}

// ---- placing cells ---------------------------------------------------------

void layout::append(std::vector<xo::property*>& all, const std::vector<xo::property*>& more)
{
    all.insert(all.end(), more.begin(), more.end());
}

QWidget* layout::wrap(QLayout* nested)
{
    // The wrapper takes the nested layout through setLayout and has no parent until it is added.
    auto* wrapper = new QWidget;
    wrapper->setLayout(nested);
    return wrapper;
}

void layout::add_with_properties(QWidget* widget, const std::vector<xo::property*>& properties)
{
    // cell's constructor makes a new background widget; store copies the cell, pointer included,
    // into the map.
    cell c(widget);
    for (xo::property* p : properties)
        apply_property(c, p);
    add_(c);
}

void layout::connect_click(QAbstractButton* button, const std::function<void()>& on_click)
{
    // The cell of the last add; at() throws when no cell is stored there. The pointer stays valid
    // because a later store at that position assigns in place.
    cell* stored = &cells.at(last_position);
    connect(button, &QAbstractButton::clicked, this, [stored, on_click](bool) {
        current_cell = stored;
        on_click();
    });
}

void layout::watch(QWidget* widget)
{
    // UniqueConnection keeps one connection per widget, however often it is stored.
    connect(widget, &QObject::destroyed, this, &layout::forget_widget, Qt::UniqueConnection);
}

// Stores a copy of the cell at the position. The background widget of the
// cell it replaces goes with it unless another cell still shows it.
void layout::store(const cell& c, cell_position position)
{
    QWidget* replaced_background = nullptr;
    QWidget* replaced_content = nullptr;
    auto found = cells.find(position);
    if (found == cells.end()) {
        found = cells.emplace(position, c).first;
    } else {
        replaced_background = found->second.background_widget;
        replaced_content = found->second.content_widget;
        // Assigned in place, so pointers to this cell (current_cell, click handlers) still reach
        // it.
        found->second = c;
    }
    cell& stored = found->second;
    stored.owner = this;
    stored.column = position.column;
    stored.row = position.row;
    if (replaced_content && replaced_content != stored.content_widget) {
        const auto entry = widgets_in_cells.find(replaced_content);
        if (entry != widgets_in_cells.end() && entry->second == &stored)
            widgets_in_cells.erase(entry);
    }
    if (stored.content_widget) {
        // A widget points to the newest cell that stores it.
        widgets_in_cells[stored.content_widget] = &stored;
        watch(stored.content_widget);
    }
    if (stored.background_widget)
        watch(stored.background_widget);
    // The old background goes only when the new cell uses a different one.
    if (replaced_background && replaced_background != stored.background_widget)
        release_background(replaced_background);
}

void layout::release_background(QWidget* background)
{
    // Another cell still showing the widget keeps it alive.
    for (const auto& [position, c] : cells)
        if (c.background_widget == background)
            return;
    delete background;
}

// A widget destroyed elsewhere leaves its cell; the cell stays as an empty one.
void layout::forget_widget(QObject* widget)
{
    for (auto& [position, c] : cells) {
        // Background and content are checked on their own; a widget may appear in several cells.
        if (c.background_widget == widget)
            c.background_widget = nullptr;
        if (c.content_widget != widget)
            continue;
        const auto entry = widgets_in_cells.find(c.content_widget);
        if (entry != widgets_in_cells.end() && entry->second == &c)
            widgets_in_cells.erase(entry);
        c.content_widget = nullptr;
    }
}

void layout::grow_to(cell_position position)
{
    // Only grows the lists; new entries are 0, meaning automatic.
    if (position.column >= static_cast<int>(column_widths.size()))
        column_widths.resize(static_cast<std::size_t>(position.column) + 1, 0);
    if (position.row >= static_cast<int>(row_heights.size()))
        row_heights.resize(static_cast<std::size_t>(position.row) + 1, 0);
}

bool layout::occupied(cell_position position) const
{
    const auto found = cells.find(position);
    return found != cells.end() && counted(found->second);
}

void layout::step_cursor()
{
    if (vertical) {
        ++cursor.row;
        // A cells_per_line of 0 means a line never wraps.
        if (cells_per_line != 0 && cursor.row >= cells_per_line)
            cursor = {cursor.column + 1, 0};
    } else {
        ++cursor.column;
        if (cells_per_line != 0 && cursor.column >= cells_per_line)
            cursor = {0, cursor.row + 1};
    }
}

void layout::skip_occupied()
{
    while (occupied(cursor))
        step_cursor();
}

void layout::add_(cell c)
{
    // Given its parent before the cell is stored.
    if (c.content_widget)
        give_parent(c.content_widget, parentWidget());
    c.owner = this;
    // A row span's placeholders may sit where the cursor points.
    skip_occupied();
    const cell_position position = cursor;
    store(c, position);
    // Runs before grow_to, so gaps are filled only within the grid as it was before this add; a
    // new row or column gets its gap cells on the next add.
    recalc_spannings();
    last_position = position;
    grow_to(position);
    // Safe to index, because grow_to has just made room; a later fixed width for the same column
    // replaces this one.
    if (c.column_width > 0)
        column_widths[static_cast<std::size_t>(position.column)] = c.column_width;
    if (c.row_height > 0)
        row_heights[static_cast<std::size_t>(position.row)] = c.row_height;
    // newline starts the next row (or next column when vertical), whatever cells_per_line says.
    if (c.newline)
        cursor = vertical ? cell_position{position.column + 1, 0} : cell_position{0, position.row + 1};
    else
        step_cursor();
    // Leaves the cursor on a free position for the next add.
    skip_occupied();
}

void layout::add_(cell c, unsigned int column, unsigned int row, bool no_recalc)
{
    const cell_position position{static_cast<int>(column), static_cast<int>(row)};
    store(c, position);
    // recalc_spannings passes true to avoid calling itself again.
    if (!no_recalc)
        recalc_spannings();
    grow_to(position);
    last_position = position;
}

// A position that already holds a spanned placeholder keeps it (and its
// background widget) instead of receiving an identical new one.
void layout::place_spanned_placeholder(cell_position position)
{
    const auto found = cells.find(position);
    // A placeholder that has since received content is replaced.
    if (found != cells.end() && found->second.spanned && !found->second.content_widget)
        return;
    cell placeholder;
    placeholder.spanned = true;
    add_(placeholder, static_cast<unsigned int>(position.column), static_cast<unsigned int>(position.row), true);
}

void layout::recalc_spannings()
{
    // Inserting into a std::map keeps this iterator valid, so placeholders can be added while the
    // walk goes on.
    for (auto it = cells.begin(); it != cells.end(); ++it) {
        const cell_position origin = it->first;
        const int columns = it->second.column_span;
        const int rows = it->second.row_span;
        for (int i = 0; i < columns; ++i)
            for (int j = 0; j < rows; ++j)
                if (i != 0 || j != 0)
                    place_spanned_placeholder({origin.column + i, origin.row + j});
    }
    // Gap cells have no span, so filling them needs no further span pass.
    for (std::size_t c = 0; c < column_widths.size(); ++c)
        for (std::size_t r = 0; r < row_heights.size(); ++r)
            if (cells.find({static_cast<int>(c), static_cast<int>(r)}) == cells.end())
                add_(cell(), static_cast<unsigned int>(c), static_cast<unsigned int>(r), true);
}

} // namespace xo::qt
