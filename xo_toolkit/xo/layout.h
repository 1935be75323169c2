#pragma once

#include "xo/property.h"

#include <QAbstractButton>
#include <QLayout>
#include <QLayoutItem>
#include <QSize>

#include <array>
#include <functional>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

namespace xo::qt {

class layout;

// A grid position; cells are ordered row by row.
struct cell_position {
    int column = 0;
    int row = 0;
};

bool operator<(const cell_position& a, const cell_position& b);

// One cell of the grid: a content widget (none for placeholders) placed inside
// the cell's span with margins, paddings, an optional fixed size and an
// offset, and a background widget laid out behind the content and its
// paddings. A value type: copies share both widget pointers; the cell owns
// neither widget.
class cell : public QLayoutItem {
public:
    enum side { left = 0, right = 1, top = 2, bottom = 3 };

    cell();
    explicit cell(QWidget* content);
    ~cell() override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect&) override;
    QRect geometry() const override;
    bool isEmpty() const override;
    QWidget* widget() override;

    QWidget* background() const;
    void margin(float m);
    void padding(float p);

    // For a cell stored in a layout installed on a widget: fix the width of
    // the cell's column (or the height of its row) and make the window lay
    // itself out again. The float argument has no effect.
    void resize_column(int new_width, float);
    void resize_row(int new_height, float);
    void resize_row_column(int new_width, int new_height, float);

    bool spanned = false; // a placeholder covered by another cell's span
    QWidget* background_widget = nullptr;
    QWidget* content_widget = nullptr;
    std::array<float, 4> margins{-1.0f, -1.0f, -1.0f, -1.0f}; // by side; negative = unset
    std::array<float, 4> paddings{0.0f, 0.0f, 0.0f, 0.0f};    // by side
    float widget_width = -1.0f;  // above 0: fixed content width
    float widget_height = -1.0f; // above 0: fixed content height
    int row_span = 1;
    int column_span = 1;
    int column_width = -1; // above 0: fixes the width of the cell's column
    int row_height = -1;   // above 0: fixes the height of the cell's row
    int cell_column_width = 0; // above 0: this cell's own width of its first column
    int offset_x = 0; // moves the content widget only
    int offset_y = 0;
    bool newline = false;
    int row = 0;
    int column = 0;
    xo::qt::layout* owner = nullptr; // qualified: QLayoutItem::layout() hides the class name

private:
    QWidget* window_to_relayout() const;
    bool store_column_width(int new_width);
    bool store_row_height(int new_height);
    static void relayout_window(QWidget* window, bool repaint);
};

// The toolkit's declarative grid layout. Cells are added with add() (or add_)
// at a cursor that fills rows (or columns, when vertical) and wraps after
// cells_per_line cells (0: never). Rows and columns have a fixed size or
// share what the fixed ones leave of the parent widget. The grid always covers
// the whole parent widget; contents margins and spacing play no part.
class layout : public QLayout {
public:
    layout(int cells_per_line, bool vertical);
    layout(QWidget* parent, int cells_per_line, bool vertical);
    ~layout() override;

    // Refuses every item: widgets enter through add().
    void addItem(QLayoutItem* item) override;
    Qt::Orientations expandingDirections() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;

    // A widget with cell properties; returns the widget.
    template <typename Widget, typename... More>
    auto add(Widget* widget, std::vector<xo::property*> properties, More&&... more)
        -> std::enable_if_t<std::is_base_of<QWidget, Widget>::value, Widget*>
    {
        add_with_properties(widget, gather(std::move(properties), std::forward<More>(more)...));
        return widget;
    }

    // A button whose clicks run on_click (nothing when it is empty), with
    // current_cell set to the button's cell first; returns the button.
    template <typename Button, typename... More>
    auto add(Button* button, const std::function<void()>& on_click, std::vector<xo::property*> properties,
             More&&... more) -> std::enable_if_t<std::is_base_of<QAbstractButton, Button>::value, Button*>
    {
        add_with_properties(button, gather(std::move(properties), std::forward<More>(more)...));
        if (on_click)
            connect_click(button, on_click);
        return button;
    }

    // A nested layout, wrapped into a new parentless widget.
    template <typename... More>
    void add(QLayout* nested, std::vector<xo::property*> properties, More&&... more)
    {
        add_with_properties(wrap(nested), gather(std::move(properties), std::forward<More>(more)...));
    }

    // Places a copy of the cell at the cursor and moves the cursor on.
    void add_(cell c);
    // Places a copy of the cell at a position, replacing what is there; the
    // cursor and the cell's column width and row height are left alone.
    void add_(cell c, unsigned int column, unsigned int row, bool no_recalc);
    // Marks positions covered by spans and fills every empty grid position.
    void recalc_spannings();

    std::map<cell_position, cell> cells; // nodes are never removed
    std::vector<int> row_heights;        // 0 = automatic
    std::vector<int> column_widths;      // 0 = automatic
    cell_position last_position;
    cell_position cursor;
    QSize last_parent_size{-1, -1};
    int same_size_passes = 0;
    bool vertical;
    int cells_per_line;

    // The cell of the button clicked last.
    static cell* current_cell;
    // Content widget -> its cell inside its layout.
    static std::map<QWidget*, cell*> widgets_in_cells;

private:
    template <typename... More>
    static std::vector<xo::property*> gather(std::vector<xo::property*> all, More&&... more)
    {
        (append(all, xo::_convert_to_property_vector(std::forward<More>(more))), ...);
        return all;
    }
    static void append(std::vector<xo::property*>& all, const std::vector<xo::property*>& more);
    static QWidget* wrap(QLayout* nested);
    void add_with_properties(QWidget* widget, const std::vector<xo::property*>& properties);
    void connect_click(QAbstractButton* button, const std::function<void()>& on_click);

    void store(const cell& c, cell_position position);
    void watch(QWidget* widget);
    void release_background(QWidget* background);
    void forget_widget(QObject* widget);
    void grow_to(cell_position position);
    bool occupied(cell_position position) const;
    void step_cursor();
    void skip_occupied();
    void place_spanned_placeholder(cell_position position);
    bool take_geometry_pass(QSize parent_size);
};

} // namespace xo::qt
