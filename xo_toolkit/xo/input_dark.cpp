/*
 * Dark-styled Qt widgets: radio buttons, check boxes, line edits, combo boxes, a bordered panel
 * and a progress bar style. Each one sets a style sheet built from the constant templates below,
 * with QString::arg filling their numbered placeholders. A check box joins a base sheet (spacing
 * and text colour) with indicator rules chosen by which images or colour it gets, and
 * checkbox_flat paints its own indicator image over the normal painting. button_combobox toggles a
 * frameless popup of its own from showPopup, and an event filter keeps a press on the box from
 * reopening that popup. Values such as the line edit's border colour are baked into the sheet when
 * it is set, so a later change only shows once the sheet is built again.
 */
#include "xo/input_dark.h"

#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace xo {

namespace {

// A press outside a popup closes it and is then handed to the widget under
// the mouse. On the button combo box that would open the popup again at
// once: a press on the box only closes it.
class box_press_not_replayed : public QObject {
public:
    // Parented to the popup so the filter is deleted with it; the references must outlive the
    // popup, which holds for the box because it is the popup's parent.
    box_press_not_replayed(QWidget& the_box, QWidget& the_popup)
        : QObject(&the_popup), box(the_box), popup(the_popup)
    {
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        // Decided per press: a press whose global position, mapped into the box, lies inside the
        // box's rectangle gets no replay; any other press is replayed as usual. For example, with
        // a 100×20 box, a press mapping to (50, 10) is not replayed, but one mapping to (50, 25)
        // is.
        if (event->type() == QEvent::MouseButtonPress) {
            const QPoint at = box.mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPos());
            popup.setAttribute(Qt::WA_NoMouseReplay, box.rect().contains(at));
        }
        // Returning false lets the popup handle the press normally; the filter only sets the
        // attribute first.
        return false;
    }

private:
    QWidget& box;
    QWidget& popup;
};

// Joined by string-literal concatenation onto several sheets so they all share one tooltip look;
// undefined after the last template.
#define XO_TOOLTIP_RULE "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}"

// %1 is the spacing between indicator and text.
const char* const radio_sheet =
    "QRadioButton{spacing:%1px;}"
    "QRadioButton::indicator:enabled:unchecked{image:url(:/gui/radio/unchecked.png);}"
    "QRadioButton::indicator:enabled:checked{image:url(:/gui/radio/checked.png);}"
    "QRadioButton::indicator:!enabled:unchecked{image:url(:/gui/radio/disabled_unchecked.png);}"
    "QRadioButton::indicator:!enabled:checked{image:url(:/gui/radio/disabled_checked.png);}" XO_TOOLTIP_RULE;

// %1 is the spacing and %2 to %4 the text colour's red, green and blue.
const char* const checkbox_base_sheet =
    "QCheckBox{spacing:%1px;color:rgb(%2,%3,%4);margin: 2px 0px 2px 2px;}" XO_TOOLTIP_RULE;

// Indicators from two images: %2 checked, %3 unchecked.
const char* const checkbox_two_images =
    "QCheckBox::indicator:enabled:unchecked{image:url(%3);border:1px solid rgb(99,99,99);width:14px;height:14px;}"
    "QCheckBox::indicator:enabled:checked{image:url(%2);border:3px solid rgb(255,255,255);width:10px;height:10px;}"
    "QCheckBox::indicator:!enabled:unchecked{image:url(%3);border:1px solid rgb(99,99,99);width:14px;height:14px;}"
    "QCheckBox::indicator:!enabled:checked{image:url(%2);border:3px solid rgb(255,255,255);width:10px;"
    "height:10px;}";

// The checked image %2 with the standard unchecked ones.
const char* const checkbox_checked_image =
    "QCheckBox::indicator:enabled:unchecked{image:url(:/gui/checkbox/unchecked.png);}"
    "QCheckBox::indicator:enabled:checked{image:url(%2);border:3px solid rgb(255,255,255);width:10px;height:10px;}"
    "QCheckBox::indicator:!enabled:unchecked{image:url(:/gui/checkbox/disabled_unchecked.png);}"
    "QCheckBox::indicator:!enabled:checked{image:url(%2);border:3px solid rgb(255,255,255);width:10px;"
    "height:10px;}";

// Has no placeholders and is used as it stands.
const char* const checkbox_standard_images =
    "QCheckBox::indicator:enabled:unchecked{image:url(:/gui/checkbox/unchecked.png);}"
    "QCheckBox::indicator:enabled:checked{image:url(:/gui/checkbox/checked.png);}"
    "QCheckBox::indicator:!enabled:unchecked{image:url(:/gui/checkbox/disabled_unchecked.png);}"
    "QCheckBox::indicator:!enabled:checked{image:url(:/gui/checkbox/disabled_checked.png);}";

// A square of the colour rgba(%2,%3,%4,%5); checked shows a thick white border.
const char* const checkbox_colour_square =
    "QCheckBox::indicator:unchecked{background-color:rgba(%2,%3,%4,%5);border:1px solid rgb(99,99,99);width:14px;"
    "height:14px;}"
    "QCheckBox::indicator:checked{background-color:rgba(%2,%3,%4,%5);border:3px solid rgb(255,255,255);"
    "width:10px;height:10px;}";

// %1 is the border colour written as "r,g,b".
const char* const lineedit_sheet =
    "xo--lineedit{    background:rgb(38,38,38);    color:rgb(198,213,210);    border: 1px solid rgb(%1);    "
    "selection-background-color:rgb(198,213,210);    selection-color: #000;}"
    "xo--lineedit:disabled{    border: 1px solid rgb(75,75,75);    background: rgb(47,47,47);    "
    "color: rgb(100,100,100);}" XO_TOOLTIP_RULE;

// Used as it stands; it also styles the drop-down list view and a narrow vertical scroll bar whose
// arrow buttons are zero high.
const char* const combobox_sheet =
    "QComboBox{padding-left:0.2em;margin-top:0px;margin-bottom:0px;outline:0px;"
    "selection-background-color:rgb(200,210,200);font-size:12px;background-color:rgb(36,36,36);"
    "border: 1px solid rgb(99,99,99);selection-color:#000;}"
    "QComboBox QAbstractItemView{margin-top:0px;margin-bottom:0px;outline:0px;"
    "selection-background-color:rgb(200,210,200);background-color:rgb(36,36,36);"
    "border: 1px solid rgb(99,99,99);selection-color:#000;color:rgb(198,213,210);}"
    "QComboBox QAbstractItemView::item{padding-left:0.5em;}"
    "QComboBox::drop-down{outline:0px;selection-background-color:rgb(200,210,200);border-width:0px;"
    "border-left:1px solid rgb(99,99,99);}"
    "QComboBox::down-arrow{image:url(:/gui/combobox/arrow.png);width:20;}" XO_TOOLTIP_RULE
    "QScrollBar:vertical{border: none; background-color:rgb(47,47,47); width:11px; margin: 0px 0px 0px 0px; }"
    "QScrollBar::handle:vertical{border: 1px solid black; border-radius: 5px; background: rgb(0,0,0); "
    "min-height: 20px;}"
    "QScrollBar::add-line:vertical{background: black; height: 0px; subcontrol-position: bottom; "
    "subcontrol-origin: margin;}"
    "QScrollBar::sub-line:vertical{background: black; height: 0px; subcontrol-position: top; "
    "subcontrol-origin: margin;}";

// %1 appears twice, so the selector's object name and the border image always get the same suffix:
// empty or "_topless".
const char* const panel_sheet =
    "#xo--panel%1 {border-style:solid; border-width:3px; border-image:url(:/gui/panel/border%1.png) 3 stretch;}";

const char* const progressbar_sheet =
    "QProgressBar{    color: rgb(198,213,210);    background-color: rgb(47,47,47);    "
    "border: 2px solid rgb(55,63,61);    border-radius: 4px;    text-align: center;}"
    "QProgressBar::chunk{    background-color: rgb(91,91,91);    width: 5px}";

#undef XO_TOOLTIP_RULE

// Shorthand that keeps the many colour-to-text conversions short.
QString number(int v)
{
    return QString::number(v);
}

// The indicator rules of a check box; their placeholders start at %2 because
// the base rules took %1 to %4 already.
QString checkbox_indicator_rules(const QColor& indicator_color, const QString& checked_image,
                                 const QString& unchecked_image)
{
    // Precedence: both images, then the checked image alone, then the colour. An unchecked image
    // given without a checked one is ignored. A colour of all zeros, including alpha, stands for
    // the standard images.
    if (!checked_image.isEmpty() && !unchecked_image.isEmpty())
        return QString::fromLatin1(checkbox_two_images).arg(checked_image, unchecked_image);
    if (!checked_image.isEmpty())
        return QString::fromLatin1(checkbox_checked_image).arg(checked_image);
    if (indicator_color == QColor(0, 0, 0, 0))
        return QString::fromLatin1(checkbox_standard_images);
    // The four arguments fill %2, %3, %4 and %5 in order with red, green, blue and alpha.
    return QString::fromLatin1(checkbox_colour_square)
        .arg(number(indicator_color.red()), number(indicator_color.green()), number(indicator_color.blue()),
             number(indicator_color.alpha()));
}

// The size of the flat check box's indicator: 14 pixels high, as wide as the
// image's aspect ratio asks, at most 9999 wide.
QSize flat_indicator_size(const QImage& image)
{
    // Width is the ratio times 14 when that fits. A 28×7 image (ratio 4) gives 56×14. Past ratio
    // 9999/14 (about 714) the width is pinned and the height shrinks instead: a 1000×1 image gives
    // 9999×9.
    const double ratio = static_cast<double>(image.width()) / image.height();
    if (ratio > 9999.0 / 14.0)
        return QSize(9999, static_cast<int>(9999.0 / ratio));
    return QSize(static_cast<int>(ratio * 14.0), 14);
}

} // namespace

// --- radio -----------------------------------------------------------------

radio::radio(QWidget* parent) : QRadioButton(parent)
{
    init();
}

radio::radio(const QString& text, QWidget* parent) : QRadioButton(text, parent)
{
    init();
}

void radio::init()
{
    setFocusPolicy(Qt::NoFocus);
    // Rebuilt from the current spacing whenever init runs.
    setStyleSheet(QString::fromLatin1(radio_sheet).arg(spacing));
}

// --- check boxes -----------------------------------------------------------

checkbox::checkbox(const QString& text, QWidget* parent, bool checked) : QCheckBox(text, parent)
{
    setFocusPolicy(Qt::NoFocus);
    // Spacing 4, a transparent indicator colour (so the standard images are used) and the default
    // text colour.
    init(4, QColor(0, 0, 0, 0), QString(), QString(), QColor(198, 213, 210));
    setChecked(checked);
}

void checkbox::init(int spacing, const QColor& indicator_color, const QString& checked_image,
                    const QString& unchecked_image, const QColor& text_color)
{
    const QString base = QString::fromLatin1(checkbox_base_sheet)
                             .arg(number(spacing), number(text_color.red()), number(text_color.green()),
                                  number(text_color.blue()));
    // The base rules and the indicator rules form one sheet, because each setStyleSheet call
    // replaces the previous sheet.
    setStyleSheet(base + checkbox_indicator_rules(indicator_color, checked_image, unchecked_image));
}

checkbox_flat::checkbox_flat(const QString& text, QWidget* parent, bool checked) : checkbox(text, parent, checked)
{
}

void checkbox_flat::set_images(const QImage& checked, const QImage& unchecked, const QImage& disabled)
{
    image_checked = checked;
    image_unchecked = unchecked;
    image_disabled = disabled;
    // Schedules a repaint so the new images show without waiting for another state change.
    update();
}

void checkbox_flat::paintEvent(QPaintEvent* event)
{
    // The base check box paints first; the image is then drawn over it at the left edge.
    checkbox::paintEvent(event);
    // The checked image gives the indicator's shape; without one there is
    // nothing to size it by.
    if (image_checked.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize size = flat_indicator_size(image_checked);
    // Vertically centred. With a height of 20 and a 56×14 indicator the image spans y = 3 to 16.
    const QRect target(0, height() / 2 - size.height() / 2, size.width(), size.height());
    // Disabled wins over the checked state; an enabled box shows the checked or the unchecked
    // image.
    const QImage& image = !isEnabled() ? image_disabled : isChecked() ? image_checked : image_unchecked;
    painter.drawImage(target, image);
}

// --- line edit -------------------------------------------------------------

lineedit::lineedit(QWidget* parent) : QLineEdit(parent)
{
    // Suppresses the macOS focus ring, which the sheet's own border replaces.
    setAttribute(Qt::WA_MacShowFocusRect, false);
    update_style();
}

lineedit::lineedit(const QString& text, QWidget* parent) : QLineEdit(text, parent)
{
    setAttribute(Qt::WA_MacShowFocusRect, false);
    update_style();
}

void lineedit::update_style()
{
    // Produces text such as "99,99,99" for the rgb(%1) border. A change to border_color only shows
    // after this runs again.
    const QString rgb = QStringLiteral("%1,%2,%3")
                            .arg(number(border_color.red()), number(border_color.green()), number(border_color.blue()));
    setStyleSheet(QString::fromLatin1(lineedit_sheet).arg(rgb));
}

// --- combo boxes -----------------------------------------------------------

combobox::combobox(bool no_wheel_, QWidget* parent) : QComboBox(parent), no_wheel(no_wheel_)
{
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QString::fromLatin1(combobox_sheet));
}

void combobox::mouseReleaseEvent(QMouseEvent* event)
{
    QComboBox::mouseReleaseEvent(event);
    // Emitted after the base handling on every release, whether or not the list opened.
    emit clicked();
}

void combobox::wheelEvent(QWheelEvent* event)
{
    // With no_wheel set the value never changes by wheel.
    if (no_wheel) {
        // Accepted, so an enclosing scroll area does not get it either.
        event->accept();
        return;
    }
    QComboBox::wheelEvent(event);
}

button_combobox::button_combobox(QWidget* parent)
    : QComboBox(parent), popup(new QWidget(this, Qt::Popup | Qt::FramelessWindowHint))
{
    setFocusPolicy(Qt::NoFocus);
    popup->hide();
    // The filter is parented to the popup, which owns and deletes it.
    popup->installEventFilter(new box_press_not_replayed(*this, *popup));
}

void button_combobox::mousePressEvent(QMouseEvent* event)
{
    QComboBox::mousePressEvent(event);
    emit clicked();
    // Painted at once rather than scheduled, so paint_function sees the state that follows the
    // press.
    repaint();
}

void button_combobox::paintEvent(QPaintEvent*)
{
    // The base class never paints here, so without paint_function the box shows nothing at all.
    if (!paint_function)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    paint_function(painter);
}

void button_combobox::showPopup()
{
    QComboBox::showPopup();
    // skip_popup suppresses exactly one call: it is cleared, and the popup is left as it was.
    if (skip_popup) {
        skip_popup = false;
        repaint();
        return;
    }
    // A toggle: a hidden popup is placed in global coordinates just under the box, overlapping its
    // bottom pixel row, and shown; a visible one is hidden along with the combo box's own list.
    if (popup->isHidden()) {
        popup->move(mapToGlobal(QPoint(0, height() - 1)));
        popup->show();
    } else {
        popup->hide();
        hidePopup();
        repaint();
    }
    repaint();
}

combobox_lineedit::combobox_lineedit(QWidget* parent) : QLineEdit(parent) {}

void combobox_lineedit::focusInEvent(QFocusEvent* event)
{
    // The base handling runs first so the widget already holds focus when the deferred selection
    // happens.
    QLineEdit::focusInEvent(event);
    // Later, or the click that brought the focus would place the cursor and
    // undo the selection.
    QTimer::singleShot(0, this, &QLineEdit::selectAll);
}

// --- panel -----------------------------------------------------------------

panel::panel(QLayout* layout, bool topless, QWidget* parent) : QWidget(parent)
{
    // The caller's layout goes into an inner widget, which the bordered frame then wraps.
    auto* content = new QWidget;
    content->setLayout(layout);

    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    // One suffix drives both the frame's object name and the sheet, so the selector always matches
    // the frame.
    const QString suffix = topless ? QStringLiteral("_topless") : QString();
    auto* frame = new QWidget;
    frame->setObjectName(QStringLiteral("xo--panel") + suffix);
    // Set on the panel itself; the object-name selector makes only the frame draw the border
    // image.
    setStyleSheet(QString::fromLatin1(panel_sheet).arg(suffix));

    auto* inner = new QVBoxLayout(frame);
    inner->setSpacing(0);
    // Margins of 3 match the sheet's 3-pixel border; a topless panel keeps content flush with the
    // top.
    inner->setContentsMargins(3, topless ? 0 : 3, 3, 3);
    inner->addWidget(content, 1);
    outer->addWidget(frame, 1);
}

// --- progress bar ----------------------------------------------------------

void style_progressbar_widget(QWidget* bar)
{
    // The Fusion style is used only if the factory can create it. It is parented to the bar so it
    // is deleted with it; otherwise only the sheet applies.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("fusion"))) {
        fusion->setParent(bar);
        bar->setStyle(fusion);
    }
    bar->setStyleSheet(QString::fromLatin1(progressbar_sheet));
}

} // namespace xo
