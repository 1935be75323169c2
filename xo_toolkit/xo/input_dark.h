#pragma once

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QWidget>

#include <functional>

class QLayout;
class QPainter;

// The toolkit's dark input widgets: each fixes its look with a style sheet of
// its own and adds a behaviour or two. GUI thread only.
namespace xo {

// Dark radio button; 13 x 13 indicator images.
class radio : public QRadioButton {
    Q_OBJECT
public:
    explicit radio(QWidget* parent);
    radio(const QString& text, QWidget* parent);

    // (Re)sets the style sheet; call again after changing spacing.
    void init();

    int spacing = 4; // pixels between indicator and text
};

// Dark check box; 16 x 16 indicator images unless init() is given others.
class checkbox : public QCheckBox {
    Q_OBJECT
public:
    checkbox(const QString& text, QWidget* parent, bool checked);

    // Composes the style sheet. Indicators: the two images given (an
    // unchecked image alone counts as none), else the standard images when
    // indicator_color is transparent black, else a square of that colour
    // with a thick white border when checked.
    void init(int spacing, const QColor& indicator_color, const QString& checked_image,
              const QString& unchecked_image, const QColor& text_color);
};

// A check box that draws its indicator from three images, 14 pixels high (its
// width from the checked image's aspect ratio), at the left edge. Without a
// checked image it draws no indicator of its own.
class checkbox_flat : public checkbox {
    Q_OBJECT
public:
    checkbox_flat(const QString& text, QWidget* parent, bool checked);

    void set_images(const QImage& checked, const QImage& unchecked, const QImage& disabled);

    QImage image_checked;
    QImage image_unchecked;
    QImage image_disabled;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Dark line edit. Owners that change border_color call update_style().
class lineedit : public QLineEdit {
    Q_OBJECT
public:
    explicit lineedit(QWidget* parent = nullptr);
    lineedit(const QString& text, QWidget* parent);

    void update_style();

    QColor default_border_color{99, 99, 99};
    QColor border_color{99, 99, 99};
};

// Dark combo box; with no_wheel the wheel neither changes the item nor
// scrolls an enclosing area.
class combobox : public QComboBox {
    Q_OBJECT
public:
    explicit combobox(bool no_wheel, QWidget* parent = nullptr);

    bool no_wheel;

signals:
    // After every mouse release.
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

// A combo box that looks like whatever paint_function draws and opens a
// widget of the owner's (popup, placed just below it) instead of, or with,
// its item list.
class button_combobox : public QComboBox {
    Q_OBJECT
public:
    explicit button_combobox(QWidget* parent = nullptr);

    // Toggles popup; a set skip_popup is cleared instead, once.
    void showPopup() override;

    std::function<void(QPainter&)> paint_function;
    QString text;
    bool skip_popup = false;
    // The owner fills and sizes it. A popup window that is a child of this
    // box: it goes wherever the box goes, and only the box deletes it.
    QWidget* const popup;

signals:
    // After every mouse press.
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// The editor of an editable combo box: focus selects the whole text.
class combobox_lineedit : public QLineEdit {
    Q_OBJECT
public:
    explicit combobox_lineedit(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
};

// Frames a layout with a 3-pixel 9-slice border (none on top when topless).
class panel : public QWidget {
    Q_OBJECT
public:
    panel(QLayout* layout, bool topless, QWidget* parent = nullptr);
};

// Gives a progress bar the Fusion style (owned by the bar) and a dark sheet.
void style_progressbar_widget(QWidget* bar);

template <class Bar>
void style_progressbar(Bar* bar)
{
    style_progressbar_widget(bar);
}

} // namespace xo
