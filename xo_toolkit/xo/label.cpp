/*
 * Two QLabel variants. label lets its owner paint it through paint_function and otherwise paints
 * as a plain QLabel. clickable_label turns left presses into clicked(), keeps the press's
 * modifiers until the release, and, when asked, swaps its style sheet on hover to underline its
 * text.
 */
#include "xo/label.h"

#include <QMouseEvent>
#include <QPainter>

namespace xo {

label::label(const QString& text, QWidget* parent) : QLabel(text, parent, Qt::WindowFlags())
{
    // Only the tooltip gets a style here; the label itself keeps QLabel's look.
    setStyleSheet(QStringLiteral(
        "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}"));
}

void label::paintEvent(QPaintEvent* e)
{
    if (!paint_function) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter painter(this);
    paint_function(painter);
}

clickable_label::clickable_label(const QString& text, bool underline, QWidget* parent)
    : QLabel(text, parent), underline_on_hover(underline)
{
    if (underline_on_hover) {
        setAttribute(Qt::WA_MouseTracking);
        setCursor(Qt::PointingHandCursor);
    }
    // Set even without hover underlining, so the tooltip style is always in place.
    apply_style(false);
}

void clickable_label::apply_style(bool underline)
{
    setStyleSheet(QStringLiteral("QLabel { text-decoration: %1; }QToolTip { border:1px solid rgb(99,99,99);"
                                 "background-image:none;background-color:rgb(47,47,47); }")
                      .arg(underline ? QStringLiteral("underline") : QStringLiteral("none")));
}

void clickable_label::mousePressEvent(QMouseEvent* e)
{
    last_modifiers = e->modifiers();
    // Accepted before the button check, so right and middle presses stop here too.
    e->accept();
    if (e->button() == Qt::LeftButton)
        emit clicked();
}

void clickable_label::mouseReleaseEvent(QMouseEvent* e)
{
    QLabel::mouseReleaseEvent(e);
    // Cleared after the base handler runs.
    last_modifiers = Qt::NoModifier;
}

void clickable_label::enterEvent(QEvent* e)
{
    QLabel::enterEvent(e);
    if (underline_on_hover)
        apply_style(true);
}

void clickable_label::leaveEvent(QEvent* e)
{
    QLabel::leaveEvent(e);
    if (underline_on_hover)
        apply_style(false);
}

} // namespace xo
