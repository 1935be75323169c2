// The style merge, the click-frame button, the HTML button and the
// owner-painted button.

#include "widget_probe.h"

#include "support/case_name.h"

#include "xo/button.h"

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

using widget_probe::bgra;
using widget_probe::grab;
using widget_probe::release;

// Tests three behaviours of the xo buttons. The first is merge_style_sheet's key-by-key merge of a
// run of declarations into a widget's sheet. The second is the plain button's click frame: a
// release swaps idle_sheet for frame_sheet and restores it after at least 200 ms, while a button
// built with a rectangle paints its frame instead. The third covers the html and owner-painted
// buttons, checked through their icon, grabbed pixels and the paint and drop hooks. Every widget
// is a child of a widget_probe::stage parent, and tests that start a frame wait for it with
// wait_for_idle before ending.
const QString idle_sheet = QStringLiteral("border:none;margin:2px 2px 2px 2px;");
// The idle sheet with its border and margin values replaced where they stood; this exact string is
// expected while a click frame shows.
const QString frame_sheet = QStringLiteral("border:2px solid rgb(222,222,222);margin:0px 0px 0px 0px;");

// ---- merge_style_sheet -----------------------------------------------------

struct merge_case {
    // Row name, used to label the generated test instance.
    const char* name;
    // Sheet set on the widget before the merge.
    const char* sheet;
    // Run handed to the merge; the caller's QString may come back changed, as run_after records.
    const char* run;
    // Exact sheet expected on the widget afterwards.
    const char* merged;
    const char* run_after; // the caller's string after the call
};

// LastDeclarationWithoutSemicolon traced: "border:none" runs to the end of "a:1;border:none" with
// no ';', is replaced by "border:2px;", and gives "a:1;border:2px;".
// UnchangedFirstStillAppliesTheRest shows the merge goes on after a key whose value already
// matches. OnlyTheFirstOccurrenceIsReplaced shows a key is found anywhere in the text, even inside
// a rule block.
const merge_case merge_cases[] = {
    {"EmptyRunChangesNothing", "color:red;", "", "color:red;", ""},
    {"NewKeyIsAppended", "color:red;", "border:none;", "color:red;border:none;", "border:none;"},
    {"RunGetsItsFinalSemicolon", "color:red;", "border:none", "color:red;border:none;", "border:none;"},
    {"ChangedValueIsReplacedInPlace", "a:1;border:none;b:2;", "border:1px solid red;", "a:1;border:1px solid red;b:2;",
     "border:1px solid red;"},
    {"UnchangedFirstStillAppliesTheRest", "border:none;margin:2px;", "border:none;margin:0px;",
     "border:none;margin:0px;", "border:none;margin:0px;"},
    {"KeysKeepTheirColon", "border-image:url(a.png);", "border:none;", "border-image:url(a.png);border:none;",
     "border:none;"},
    {"KeysAreCaseSensitive", "Color:red;", "color:blue;", "Color:red;color:blue;", "color:blue;"},
    {"OnlyTheFirstOccurrenceIsReplaced", "QLabel{color:red;}QToolTip{color:red;}", "color:blue;",
     "QLabel{color:blue;}QToolTip{color:red;}", "color:blue;"},
    {"LastDeclarationWithoutSemicolon", "a:1;border:none", "border:2px;", "a:1;border:2px;", "border:2px;"},
};

// Parameterised over merge_cases, one test per row.
class MergeStyleSheet : public testing::TestWithParam<merge_case> {};

TEST_P(MergeStyleSheet, MergesTheRunIntoTheSheet)
{
    QWidget widget;
    widget.setStyleSheet(QString::fromLatin1(GetParam().sheet));
    QString run = QString::fromLatin1(GetParam().run);
    // The run is passed as a modifiable string, so RunGetsItsFinalSemicolon can read "border:none"
    // back as "border:none;".
    xo::merge_style_sheet(&widget, run);
    EXPECT_EQ(widget.styleSheet().toStdString(), GetParam().merged);
    EXPECT_EQ(run.toStdString(), GetParam().run_after);
}

// case_name turns each row's name into the instance's suffix.
INSTANTIATE_TEST_SUITE_P(Cases, MergeStyleSheet, testing::ValuesIn(merge_cases), xo_test::case_name());

// ---- xo::button --------------------------------------------------------------

struct click_button : widget_probe::stage {
    // The stage's parent owns the button through Qt parenting; 70 x 30 gives it a real area to
    // paint into.
    click_button() : button(new xo::button(QStringLiteral("Cancel"), &parent)) { button->resize(70, 30); }
    xo::button* button;
};

// Processes events until the frame is gone (or a generous limit passes).
void wait_for_idle(xo::button& button)
{
    // Polls highlight_active in 20 ms event slices. The 10-second limit only keeps a frame that
    // never ends from hanging the run, and the caller's expectations then report it.
    QElapsedTimer limit;
    limit.start();
    while (button.highlight_active && limit.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(Button, StartsBorderlessWithoutFocus)
{
    click_button b;
    // A fresh button already carries the idle sheet and takes no keyboard focus.
    EXPECT_EQ(b.button->styleSheet(), idle_sheet);
    EXPECT_EQ(b.button->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(b.button->highlight_active);
    // No rectangle was given, so the frame is drawn by the sheet and not painted.
    EXPECT_TRUE(b.button->highlight_rect.isNull());
    // Q_OBJECT gives the namespaced class name.
    EXPECT_STREQ(b.button->metaObject()->className(), "xo::button");
}

TEST(Button, ClickFrameShowsFor200MsThenTheIdleSheetReturns)
{
    click_button b;
    // Started just before the release so the measured time covers the whole frame.
    QElapsedTimer since_click;
    since_click.start();
    // A release alone starts the frame; no press is sent.
    release(*b.button, Qt::LeftButton);
    // Border first, margin second, each replaced where it stood.
    EXPECT_EQ(b.button->styleSheet(), frame_sheet);
    EXPECT_TRUE(b.button->highlight_active);

    wait_for_idle(*b.button);
    // The frame lasts at least 200 ms from the release.
    EXPECT_GE(since_click.elapsed(), 200);
    EXPECT_FALSE(b.button->highlight_active);
    EXPECT_EQ(b.button->styleSheet(), idle_sheet);

    // Running on past 250 ms checks that no late timer brings the frame sheet back.
    while (since_click.elapsed() < 250)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(b.button->styleSheet(), idle_sheet);
}

TEST(Button, EveryReleaseStartsAFrameOfItsOwn)
{
    click_button b;
    // Two releases back to back: each starts its own timer.
    release(*b.button, Qt::LeftButton);
    release(*b.button, Qt::LeftButton);
    // The second release leaves the frame sheet in place, as the first did.
    EXPECT_EQ(b.button->styleSheet(), frame_sheet);
    wait_for_idle(*b.button);
    // The second timer finds the frame ended and merges the same idle sheet.
    QElapsedTimer settle;
    settle.start();
    // 250 ms gives the second timer time to fire after the first has ended the frame.
    while (settle.elapsed() < 250)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(b.button->styleSheet(), idle_sheet);
    EXPECT_FALSE(b.button->highlight_active);
}

struct release_case {
    const char* name;
    // Button sent in both the press and the release.
    Qt::MouseButton mouse_button;
    // Whether setCheckable is switched on before the click.
    bool checkable;
};

class ButtonRelease : public testing::TestWithParam<release_case> {};

// Any release is a click: clicked(false), released(), toggled(checked), in
// that order, once each; a checkable button does not toggle.
TEST_P(ButtonRelease, EmitsClickedReleasedToggledInOrder)
{
    click_button b;
    b.button->setCheckable(GetParam().checkable);
    std::vector<std::string> order;
    QObject::connect(b.button, &QAbstractButton::clicked, [&] { order.push_back("clicked"); });
    QObject::connect(b.button, &QAbstractButton::released, [&] { order.push_back("released"); });
    QObject::connect(b.button, &QAbstractButton::toggled, [&] { order.push_back("toggled"); });
    QSignalSpy clicked(b.button, &QAbstractButton::clicked);
    QSignalSpy toggled(b.button, &QAbstractButton::toggled);

    // The press makes the button down; the order list is then cleared so only the release's
    // signals count.
    widget_probe::press(*b.button, GetParam().mouse_button);
    order.clear();
    // Released at (500,500), well outside the 70 x 30 button, and still treated as a click.
    release(*b.button, GetParam().mouse_button, Qt::NoModifier, QPoint(500, 500));

    EXPECT_EQ(order, (std::vector<std::string>{"clicked", "released", "toggled"}));
    ASSERT_EQ(clicked.count(), 1);
    // clicked carries false even for a checkable button.
    EXPECT_EQ(clicked.at(0).at(0).toBool(), false);
    ASSERT_EQ(toggled.count(), 1);
    // toggled is emitted with false although nothing changed state.
    EXPECT_EQ(toggled.at(0).at(0).toBool(), false);
    EXPECT_FALSE(b.button->isChecked());
    // The pressed look ends with the release.
    EXPECT_FALSE(b.button->isDown());
    // Waits out the frame this release started.
    wait_for_idle(*b.button);
}

// Left and right buttons, each with and without checkable.
INSTANTIATE_TEST_SUITE_P(Cases, ButtonRelease,
                         testing::Values(release_case{"Left", Qt::LeftButton, false},
                                         release_case{"Right", Qt::RightButton, false},
                                         release_case{"LeftCheckable", Qt::LeftButton, true},
                                         release_case{"RightCheckable", Qt::RightButton, true}),
                         xo_test::case_name());

TEST(Button, FrameRectangleIsPaintedAndTheSheetLeftAlone)
{
    widget_probe::stage s;
    // Built from a rectangle: highlight_rect is the rectangle with its top-left moved in by 4 and
    // its bottom-right out by 1, so (10,10)-(59,29) becomes (14,14)-(60,30).
    auto* button = new xo::button(&s.parent, QRect(10, 10, 50, 20));
    button->resize(80, 45);
    EXPECT_EQ(button->highlight_rect, QRect(QPoint(14, 14), QPoint(60, 30)));
    // This constructor gives no text.
    EXPECT_EQ(button->text(), "");

    const QImage before = grab(*button);
    release(*button, Qt::LeftButton);
    // With a valid highlight_rect the release leaves the sheet alone.
    EXPECT_EQ(button->styleSheet(), idle_sheet);
    const QImage framed = grab(*button);
    // The midpoints of the four frame edges: x 14 and 60 at y 22, and y 14 and 30 at x 37, all in
    // the frame colour after the click and not before.
    for (const QPoint& p : {QPoint(14, 22), QPoint(60, 22), QPoint(37, 14), QPoint(37, 30)}) {
        EXPECT_EQ(bgra(framed, p.x(), p.y()), "(222,222,222,255)") << p.x() << "," << p.y();
        EXPECT_NE(bgra(before, p.x(), p.y()), "(222,222,222,255)") << p.x() << "," << p.y();
    }
    // The centre is unchanged: only an outline is painted.
    EXPECT_EQ(bgra(framed, 37, 22), bgra(before, 37, 22));

    wait_for_idle(*button);
    EXPECT_EQ(button->styleSheet(), idle_sheet);
    // Once the frame ends the button looks exactly as it did before the click.
    EXPECT_EQ(grab(*button), before);
}

// ---- xo::button_html -------------------------------------------------------

TEST(ButtonHtml, RendersItsHtmlIntoTheIcon)
{
    const QString html = QStringLiteral("<b>Bold</b> and <i>plain</i>");
    widget_probe::stage s;
    auto* button = new xo::button_html(html, &s.parent);

    QTextDocument document;
    document.setHtml(html);
    // QTextDocument's size is fractional; each side is truncated to int as the icon size.
    const QSize expected(static_cast<int>(document.size().width()), static_cast<int>(document.size().height()));
    EXPECT_EQ(button->iconSize(), expected);
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_EQ(button->text(), "");
    const QImage face = button->icon().pixmap(expected).toImage().convertToFormat(QImage::Format_ARGB32);
    // Some pixels are painted, but not all, so the text is drawn on a transparent face.
    EXPECT_GT(widget_probe::painted_pixels(face), 0);
    EXPECT_LT(widget_probe::painted_pixels(face), expected.width() * expected.height());

    // An empty rectangle moved in by 4 is not valid: the frame comes from the
    // style sheet.
    EXPECT_EQ(button->highlight_rect, QRect(QPoint(4, 4), QPoint(0, 0)));
    // An invalid rectangle leaves the frame to the sheet, as for the plain button.
    EXPECT_FALSE(button->highlight_rect.isValid());
    release(*button, Qt::LeftButton);
    // The release swaps in the frame sheet, just as the plain button's does.
    EXPECT_EQ(button->styleSheet(), frame_sheet);
    wait_for_idle(*button);
    EXPECT_EQ(button->styleSheet(), idle_sheet);
}

TEST(ButtonHtml, EmptyHtmlGivesAnEmptyFace)
{
    widget_probe::stage s;
    // Built from a parent only, with no html.
    xo::button_html button(&s.parent);
    EXPECT_EQ(button.text(), "");
    EXPECT_STREQ(button.metaObject()->className(), "xo::button_html");
    const QImage face = button.icon().pixmap(button.iconSize()).toImage();
    // The icon at its own size has no painted pixel.
    EXPECT_EQ(widget_probe::painted_pixels(face.convertToFormat(QImage::Format_ARGB32)), 0);
}

// ---- xo::button_custom -----------------------------------------------------

TEST(ButtonCustom, PaintsOnlyWhatTheOwnerPaints)
{
    widget_probe::stage s;
    auto* button = new xo::button_custom(QStringLiteral("Text"), &s.parent);
    button->resize(40, 20);
    // Before paint_function is set nothing is drawn, not even the text "Text".
    EXPECT_EQ(widget_probe::painted_pixels(grab(*button)), 0);

    // Only the owner's function paints: a 3 x 4 rectangle.
    button->paint_function = [](QPainter& painter) { painter.fillRect(QRect(1, 2, 3, 4), QColor(10, 20, 30)); };
    const QImage shot = grab(*button);
    // 3 x 4 = 12 painted pixels and no others.
    EXPECT_EQ(widget_probe::painted_pixels(shot), 12);
    // bgra lists blue, green, red, alpha, so QColor(10,20,30) reads as (30,20,10,255).
    EXPECT_EQ(bgra(shot, 1, 2), "(30,20,10,255)");
}

TEST(ButtonCustom, DragsAreAcceptedAndDropsGoToTheOwner)
{
    widget_probe::stage s;
    auto* button = new xo::button_custom(&s.parent);
    button->resize(40, 20);
    button->setAcceptDrops(true);
    QMimeData data;
    data.setText(QStringLiteral("file"));

    // The drag offers move and link.
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The accepted enter event carries the move action.
    EXPECT_EQ(enter.dropAction(), Qt::MoveAction);

    int drops = 0;
    // Counts each drop whose text is "file", so a drop that reaches the hook twice or with other
    // data shows.
    button->drop_function = [&](QDropEvent* e) { drops += e->mimeData()->text() == "file"; };
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &drop);
    // Exactly one drop reached the owner's hook.
    EXPECT_EQ(drops, 1);
}

} // namespace
