#pragma once

#include <QLabel>

#include <functional>

class QEvent;
class QMouseEvent;
class QPaintEvent;
class QPainter;

namespace xo {

// A label whose face the owner may paint: with `paint_function` set, the
// function alone paints it (no text, no frame).
class label : public QLabel {
public:
    explicit label(const QString& text, QWidget* parent = nullptr);

    std::function<void(QPainter&)> paint_function;

protected:
    void paintEvent(QPaintEvent* e) override;
};

// A label that emits clicked() on a left press and may underline itself while
// the pointer is over it, like a link.
class clickable_label : public QLabel {
    Q_OBJECT
public:
    clickable_label(const QString& text, bool underline_on_hover, QWidget* parent = nullptr);

    void apply_style(bool underline);

    bool underline_on_hover = false;
    // The keyboard modifiers of the last press; none after every release.
    Qt::KeyboardModifiers last_modifiers = Qt::NoModifier;

signals:
    void clicked();

protected:
    // Takes every press (it never reaches the parent); only a left one clicks.
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
};

} // namespace xo
