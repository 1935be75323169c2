/*
 * Gives push buttons a brief frame after each click and merges style-sheet declarations into a
 * widget. merge_style_sheet edits the widget's sheet one declaration at a time, and button uses it
 * to swap the idle margin for the frame border. When the button has a valid highlight_rect, it
 * paints the frame on that rectangle instead. A release sets highlight_active, applies the frame
 * and starts a timer whose deaktivate_highlight call undoes both. button_html renders HTML into
 * its icon once, and button_custom hands painting and drops to the owner's functions.
 */
#include "xo/button.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTextDocument>
#include <QTimer>

namespace xo {

namespace {

const char* const idle_declarations = "border:none;margin:2px 2px 2px 2px;";
// The border takes the place of the margin, so the text does not move.
const char* const frame_declarations = "margin:0px 0px 0px 0px;border:2px solid rgb(222,222,222);";
const QColor frame_colour(222, 222, 222);
const int frame_milliseconds = 200;

void merge(QWidget* widget, const char* declarations)
{
    // A mutable copy, because merge_style_sheet may append a final ";" to its argument.
    QString run = QString::fromLatin1(declarations);
    merge_style_sheet(widget, run);
}

// The declaration in `sheet` that starts at `from`, up to and including its
// ";" (or to the end of a sheet whose last declaration has none).
int declaration_length(const QString& sheet, int from)
{
    const int end = sheet.indexOf(QLatin1Char(';'), from);
    // Example: in "a:1;b:2" from position 4 there is no ";", so the length is 7 - 4 = 3.
    return end < 0 ? sheet.size() - from : end - from + 1;
}

} // namespace

void merge_style_sheet(QWidget* widget, QString& declarations)
{
    if (declarations.isEmpty())
        return;
    // With a final ";" every indexOf in the loop below finds one, so end is never -1.
    if (!declarations.endsWith(QLatin1Char(';')))
        declarations += QLatin1Char(';');

    QString sheet = widget->styleSheet();
    int position = 0;
    while (position < declarations.size()) {
        const int end = declarations.indexOf(QLatin1Char(';'), position);
        const QString declaration = declarations.mid(position, end - position + 1);
        // The key keeps its ":" so "border:" never matches "border-image:".
        // A piece without a ":" is its own key.
        const int colon = declaration.indexOf(QLatin1Char(':'));
        const QString key = colon < 0 ? declaration : declaration.left(colon + 1);

        // Example: merging "margin:0px 0px 0px 0px;" into "border:none;margin:2px 2px 2px 2px;"
        // finds "margin:" at 12 and replaces those 23 characters; an identical declaration leaves
        // the sheet as it is.
        const int found = sheet.indexOf(key);
        if (found < 0)
            sheet += declaration;
        else if (sheet.mid(found, declaration_length(sheet, found)) != declaration)
            sheet.replace(found, declaration_length(sheet, found), declaration);
        position = end + 1;
    }
    // Set once at the end, after every declaration has been merged into the local copy.
    widget->setStyleSheet(sheet);
}

button::button(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    merge(this, idle_declarations);
    setFocusPolicy(Qt::NoFocus);
}

button::button(QWidget* parent, QRect rect) : button(QString(), parent)
{
    // Example: a rect at (0,0) of size 100x30 has right 99 and bottom 29, giving the frame corners
    // (4,4) and (100,30).
    highlight_rect = QRect(QPoint(rect.left() + 4, rect.top() + 4), QPoint(rect.right() + 1, rect.bottom() + 1));
}

void button::deaktivate_highlight()
{
    // Only the style-sheet variant swapped the margin for a border, so only it swaps back.
    if (!highlight_rect.isValid())
        merge(this, idle_declarations);
    highlight_active = false;
    update();
}

void button::mouseReleaseEvent(QMouseEvent*)
{
    if (!highlight_rect.isValid())
        merge(this, frame_declarations);
    // Each release starts its own timer, and the earliest pending one ends the highlight, so a
    // second quick click gets a shorter frame. The context object drops the call if the button is
    // destroyed first.
    QTimer::singleShot(frame_milliseconds, this, &button::deaktivate_highlight);
    highlight_active = true;
    // The standard press set the pressed look; without the standard release
    // nothing else would clear it.
    setDown(false);
    update();

    // Emitted here because the base release, which would emit them, is never called.
    emit clicked(false);
    emit released();
    emit toggled(isChecked());
}

void button::paintEvent(QPaintEvent* e)
{
    QPushButton::paintEvent(e);
    if (!highlight_rect.isValid() || !highlight_active)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(frame_colour, 2));
    painter.drawRect(highlight_rect);
}

button_html::button_html(QWidget* parent) : button_html(QString(), parent) {}

// An invalid rectangle, so the frame comes from the style sheet.
button_html::button_html(const QString& html, QWidget* parent) : button(parent, QRect())
{
    QTextDocument document;
    document.setHtml(html);
    const QSizeF size = document.size();
    // The document size is truncated to whole pixels.
    QPixmap face(static_cast<int>(size.width()), static_cast<int>(size.height()));
    face.fill(Qt::transparent);
    {
        QPainter painter(&face);
        document.drawContents(&painter, QRectF(face.rect()));
    }
    setIcon(QIcon(face));
    setIconSize(face.size());
}

button_custom::button_custom(QWidget* parent) : QPushButton(parent) {}

button_custom::button_custom(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void button_custom::paintEvent(QPaintEvent*)
{
    // Without a function the button draws nothing, not even the standard face.
    if (!paint_function)
        return;
    QPainter painter(this);
    paint_function(painter);
}

void button_custom::dragEnterEvent(QDragEnterEvent* e)
{
    // Accepts every proposed drag so that the drop reaches dropEvent; drops still need acceptDrops
    // on the widget.
    e->acceptProposedAction();
}

void button_custom::dropEvent(QDropEvent* e)
{
    if (drop_function)
        drop_function(e);
    else
        QPushButton::dropEvent(e);
}

} // namespace xo
