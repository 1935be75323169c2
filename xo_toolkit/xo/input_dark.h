#pragma once

#include <QCheckBox>
#include <QColor>
#include <QLineEdit>
#include <QRadioButton>

namespace xo {

// Dark radio button.
class radio : public QRadioButton {
    Q_OBJECT
public:
    explicit radio(QWidget* parent);
    radio(const QString& text, QWidget* parent);

    void init();

    int spacing = 4; // pixels between indicator and text
};

// Dark check box.
class checkbox : public QCheckBox {
    Q_OBJECT
public:
    checkbox(const QString& text, QWidget* parent, bool checked);
};

// Dark line edit.
class lineedit : public QLineEdit {
    Q_OBJECT
public:
    explicit lineedit(QWidget* parent = nullptr);

    QColor default_border_color{99, 99, 99};
    QColor border_color{99, 99, 99};
};

} // namespace xo
