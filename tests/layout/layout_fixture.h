#pragma once

#include "xo/layout.h"

#include <QRect>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace layout_fixture {

// A hidden parent widget with an xo::qt::layout installed. Qt runs no geometry
// pass on a hidden widget by itself, so every pass is the test's own.
struct grid {
    explicit grid(int cells_per_line, bool vertical = false) : layout(new xo::qt::layout(cells_per_line, vertical))
    {
        parent.setLayout(layout);
    }

    // A fresh content widget in a cell prepared by setup.
    template <typename Setup>
    QWidget* add(Setup setup)
    {
        auto* widget = new QWidget;
        xo::qt::cell c(widget);
        setup(c);
        layout->add_(c);
        return widget;
    }

    QWidget* add()
    {
        return add([](xo::qt::cell&) {});
    }

    void pass(int width, int height)
    {
        parent.resize(width, height);
        layout->setGeometry(parent.rect());
    }

    QWidget parent; // owns the layout and, once laid out, every widget
    xo::qt::layout* layout;
};

inline xo::qt::cell& cell_of(QWidget* widget)
{
    return *xo::qt::layout::widgets_in_cells.at(widget);
}

inline std::string position_text(const xo::qt::cell& c)
{
    return "(" + std::to_string(c.column) + ", " + std::to_string(c.row) + ")";
}

inline std::string rect_text(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

} // namespace layout_fixture
