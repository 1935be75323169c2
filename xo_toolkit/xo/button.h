#pragma once

#include <QPushButton>
#include <QRect>
#include <QString>

#include <functional>

class QDragEnterEvent;
class QDropEvent;
class QMouseEvent;
class QPaintEvent;
class QPainter;

namespace xo {

// Merges a run of declarations ("name:value;name:value;") into the widget's
// style sheet: a declaration whose name is already in the sheet replaces the
// first one there (up to its ";"), any other is appended. A run without a
// final ";" gets one appended, in the caller's string too.
void merge_style_sheet(QWidget* widget, QString& declarations);

// A borderless push button that shows a light frame for 200 ms after each
// click. The frame is a 2-pixel border in the style sheet (taking the place of
// the 2-pixel margin) or, when the button was given a valid frame rectangle,
// painted on that rectangle.
class button : public QPushButton {
    Q_OBJECT
public:
    explicit button(const QString& text, QWidget* parent = nullptr);
    // The frame is painted on `rect` moved in by 4 pixels at the top left and
    // out by 1 at the bottom right (edge coordinates).
    button(QWidget* parent, QRect rect);

    bool highlight_active = false;
    QRect highlight_rect;

public slots:
    void deaktivate_highlight();

protected:
    // Every release counts as a click, wherever the pointer is and whichever
    // mouse button it was; the standard release handling does not run, so a
    // checkable button never toggles on a click.
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
};

// An xo::button whose face is HTML, rendered once into its icon.
class button_html : public button {
    Q_OBJECT
public:
    explicit button_html(QWidget* parent = nullptr);
    button_html(const QString& html, QWidget* parent);
};

// A push button whose whole face is painted by the owner's function (nothing
// at all without one) and which hands drops to the owner's function.
class button_custom : public QPushButton {
    Q_OBJECT
public:
    explicit button_custom(QWidget* parent = nullptr);
    button_custom(const QString& text, QWidget* parent);

    std::function<void(QPainter&)> paint_function;
    std::function<void(QDropEvent*)> drop_function;

protected:
    void paintEvent(QPaintEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
};

} // namespace xo
