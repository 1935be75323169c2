// The owner-painted label and the clickable label.

#include "widget_probe.h"

#include "xo/label.h"

#include <QApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using widget_probe::press;
using widget_probe::release;

// The whole sheet a clickable label holds while the pointer is away; tests compare it as one exact
// string, so spacing and rule order matter.
const QString plain_sheet = QStringLiteral(
    "QLabel { text-decoration: none; }QToolTip { border:1px solid rgb(99,99,99);background-image:none;"
    "background-color:rgb(47,47,47); }");
// Differs from plain_sheet only in the QLabel rule, so the hover state shows up as string
// equality.
const QString underlined_sheet = QStringLiteral(
    "QLabel { text-decoration: underline; }QToolTip { border:1px solid rgb(99,99,99);background-image:none;"
    "background-color:rgb(47,47,47); }");

TEST(Label, PaintFunctionReplacesTextAndFrame)
{
    widget_probe::stage s;
    auto* text = new xo::label(QStringLiteral("Some text"), &s.parent);
    text->setFrameStyle(QFrame::Box);
    text->resize(100, 20);
    // A plain label carries only the tooltip rules, written without the spaces the clickable
    // label's sheets use.
    EXPECT_EQ(text->styleSheet(), "QToolTip{border:1px solid rgb(99,99,99);background-image:none;"
                                  "background-color:rgb(47,47,47);}");
    EXPECT_EQ(text->windowType(), Qt::Widget);
    EXPECT_GT(widget_probe::painted_pixels(widget_probe::grab(*text)), 0);

    int paints = 0;
    // Once set, paint_function replaces all drawing: the grab finds no opaque pixel, text and
    // frame included, and the one grab runs it exactly once.
    text->paint_function = [&](QPainter&) { ++paints; };
    EXPECT_EQ(widget_probe::painted_pixels(widget_probe::grab(*text)), 0);
    EXPECT_EQ(paints, 1);
}

// A 100 x 20 clickable label under the stage's hidden parent, with a spy on clicked. label is
// declared before clicked, so it already exists when the spy is built from it.
struct link : widget_probe::stage {
    explicit link(bool underline)
        : label(new xo::clickable_label(QStringLiteral("Click here"), underline, &parent)),
          clicked(label, &xo::clickable_label::clicked)
    {
        label->resize(100, 20);
    }
    xo::clickable_label* label;
    QSignalSpy clicked;
};

TEST(ClickableLabel, LeftPressClicksBeforeAnyRelease)
{
    link l(true);
    press(*l.label, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(l.clicked.count(), 1);
    EXPECT_TRUE(widget_probe::last_event_accepted());
    EXPECT_EQ(l.label->last_modifiers, Qt::ControlModifier);
    // Dragged off the label before the release: still one click.
    release(*l.label, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
    // The release at (300, 300) lies outside the 100 x 20 label and adds no second click, yet
    // last_modifiers still follows it.
    EXPECT_EQ(l.clicked.count(), 1);
    EXPECT_EQ(l.label->last_modifiers, Qt::NoModifier);
}

TEST(ClickableLabel, RightPressRecordsModifiersButDoesNotClick)
{
    link l(false);
    // A right press is accepted and its modifiers stored, but only the left button clicks; the
    // release, sent with no modifiers, clears them again.
    press(*l.label, Qt::RightButton, Qt::ShiftModifier);
    EXPECT_EQ(l.clicked.count(), 0);
    EXPECT_TRUE(widget_probe::last_event_accepted());
    EXPECT_EQ(l.label->last_modifiers, Qt::ShiftModifier);
    release(*l.label, Qt::RightButton);
    EXPECT_EQ(l.label->last_modifiers, Qt::NoModifier);
}

TEST(ClickableLabel, UnderlinesWhileThePointerIsOverIt)
{
    link l(true);
    EXPECT_EQ(l.label->styleSheet(), plain_sheet);
    // Only an underlining label tracks the mouse and shows the pointing hand.
    EXPECT_TRUE(l.label->hasMouseTracking());
    EXPECT_EQ(l.label->cursor().shape(), Qt::PointingHandCursor);

    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(l.label, &enter);
    EXPECT_EQ(l.label->styleSheet(), underlined_sheet);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(l.label, &leave);
    EXPECT_EQ(l.label->styleSheet(), plain_sheet);
}

TEST(ClickableLabel, WithoutUnderliningStaysPlainWithTheStandardCursor)
{
    link l(false);
    EXPECT_FALSE(l.label->hasMouseTracking());
    // WA_SetCursor unset means no cursor was ever set on the label.
    EXPECT_FALSE(l.label->testAttribute(Qt::WA_SetCursor));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(l.label, &enter);
    EXPECT_EQ(l.label->styleSheet(), plain_sheet);
    // The meta-object carries the namespaced class name.
    EXPECT_STREQ(l.label->metaObject()->className(), "xo::clickable_label");
}

} // namespace
