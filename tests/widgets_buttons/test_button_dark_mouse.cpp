// Mouse handling and drops of the dark button: momentary and latching
// presses, re-click unchecking in an exclusive group, modifiers, the release
// hook.

#include "widget_probe.h"

#include "xo/button_dark.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace {

using widget_probe::press;
using widget_probe::release;

// Drives xo::button_dark with the press and release events of widget_probe, counting signals with
// QSignalSpy. It covers toggle_on_press (momentary on the left button, latching on the right),
// ordinary click toggling, modifiers held from press to release and handed to release_function,
// uncheck_on_reclick in an exclusive QButtonGroup, and drops passed to drop_function.
// checkable_button and exclusive_pair build the widgets under a stage parent.
struct checkable_button : widget_probe::stage {
    checkable_button() : button(new xo::button_dark(QStringLiteral("x"), &parent)),
                         toggled(button, &QAbstractButton::toggled), clicked(button, &QAbstractButton::clicked)
    {
        button->resize(40, 20);
        button->setCheckable(true);
    }
    // Declared before the spies: members are initialised in declaration order, and the spies'
    // constructors use this pointer.
    xo::button_dark* button;
    QSignalSpy toggled;
    QSignalSpy clicked;
};

TEST(ButtonDarkMouse, ToggleOnPressIsMomentaryOnTheLeftAndLatchingOnTheRight)
{
    checkable_button b;
    // With toggle_on_press the checked state changes on the press itself.
    b.button->toggle_on_press = true;

    press(*b.button, Qt::LeftButton);
    EXPECT_TRUE(b.button->isChecked());
    release(*b.button, Qt::LeftButton);
    // The left release undoes the press's check: momentary.
    EXPECT_FALSE(b.button->isChecked());

    press(*b.button, Qt::RightButton);
    EXPECT_TRUE(b.button->isChecked());
    release(*b.button, Qt::RightButton);
    // The right release keeps it checked: latching.
    EXPECT_TRUE(b.button->isChecked());
    press(*b.button, Qt::RightButton);
    // A second right press and release unchecks it.
    release(*b.button, Qt::RightButton);
    EXPECT_FALSE(b.button->isChecked());

    // The standard press never ran: toggled each time, clicked never.
    EXPECT_EQ(b.toggled.count(), 4);
    EXPECT_EQ(b.clicked.count(), 0);
}

TEST(ButtonDarkMouse, WithoutToggleOnPressAClickTogglesAsUsual)
{
    checkable_button b;
    press(*b.button, Qt::LeftButton);
    // Without the switch a press alone changes nothing; the release checks.
    EXPECT_FALSE(b.button->isChecked());
    release(*b.button, Qt::LeftButton);
    EXPECT_TRUE(b.button->isChecked());
    EXPECT_EQ(b.clicked.count(), 1);
    EXPECT_EQ(b.toggled.count(), 1);
}

TEST(ButtonDarkMouse, ModifiersOfThePressLastUntilTheReleaseWhichIsHandedOn)
{
    checkable_button b;
    std::vector<Qt::MouseButton> releases;
    std::vector<Qt::KeyboardModifiers> seen_at_release;
    // Records the released button and the modifiers the button holds at that moment.
    b.button->release_function = [&](QMouseEvent* e) {
        releases.push_back(e->button());
        seen_at_release.push_back(b.button->modifiers());
    };
    press(*b.button, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
    // The press's modifiers are kept on the button.
    EXPECT_EQ(b.button->modifiers(), Qt::ShiftModifier | Qt::ControlModifier);
    release(*b.button, Qt::LeftButton);
    // Cleared once the release is handled.
    EXPECT_EQ(b.button->modifiers(), Qt::NoModifier);
    press(*b.button, Qt::RightButton, Qt::AltModifier);
    release(*b.button, Qt::RightButton);

    EXPECT_EQ(releases, (std::vector<Qt::MouseButton>{Qt::LeftButton, Qt::RightButton}));
    // The hook runs before the modifiers are cleared.
    EXPECT_EQ(seen_at_release,
              (std::vector<Qt::KeyboardModifiers>{Qt::ShiftModifier | Qt::ControlModifier, Qt::AltModifier}));
}

struct exclusive_pair : widget_probe::stage {
    exclusive_pair() : first(new xo::button_dark(QStringLiteral("1"), &parent)),
                       second(new xo::button_dark(QStringLiteral("2"), &parent)), group(&parent)
    {
        for (xo::button_dark* b : {first, second}) {
            b->resize(40, 20);
            b->setCheckable(true);
            // A QButtonGroup is exclusive by default, and the test below relies on that.
            group.addButton(b);
        }
        // first starts checked, so every click on it is a re-click.
        first->setChecked(true);
    }
    void click_first()
    {
        // Shift on the press; the uncheck path keeps it afterwards.
        press(*first, Qt::LeftButton, Qt::ShiftModifier);
        release(*first, Qt::LeftButton);
    }
    xo::button_dark* first;
    xo::button_dark* second;
    QButtonGroup group;
};

TEST(ButtonDarkMouse, ReclickInAnExclusiveGroupLeavesNoButtonChecked)
{
    exclusive_pair p;
    // Only first gets the switch.
    p.first->uncheck_on_reclick = true;
    int released = 0;
    p.first->release_function = [&](QMouseEvent*) { ++released; };
    QSignalSpy clicked(p.first, &QAbstractButton::clicked);

    p.click_first();
    EXPECT_FALSE(p.first->isChecked());
    // The group stays exclusive yet has no checked button.
    EXPECT_EQ(p.group.checkedButton(), nullptr);
    EXPECT_TRUE(p.group.exclusive());
    // The release hook and clicked each ran once on the uncheck path.
    EXPECT_EQ(released, 1);
    EXPECT_EQ(clicked.count(), 1);
    // This path keeps the press's modifiers.
    EXPECT_EQ(p.first->modifiers(), Qt::ShiftModifier);

    // Unchecked now: the next click checks it again the usual way.
    p.click_first();
    EXPECT_TRUE(p.first->isChecked());
    EXPECT_EQ(p.group.checkedButton(), p.first);
}

TEST(ButtonDarkMouse, ReclickWithoutTheSwitchKeepsTheButtonChecked)
{
    exclusive_pair p;
    p.click_first();
    // Without uncheck_on_reclick the exclusive group keeps the button checked.
    EXPECT_TRUE(p.first->isChecked());
    EXPECT_EQ(p.group.checkedButton(), p.first);
}

TEST(ButtonDarkDrop, DragsAreAcceptedAndDropsGoToTheOwner)
{
    widget_probe::stage s;
    auto* button = new xo::button_dark(QStringLiteral("x"), &s.parent);
    button->resize(40, 20);
    button->setAcceptDrops(true);
    QMimeData data;
    data.setText(QStringLiteral("dropped"));

    // The drag offers copy and move.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The accepted enter event carries the copy action.
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);

    QString received;
    // Stores the dropped text, so a later drop that skips the hook leaves it unchanged.
    button->drop_function = [&](QDropEvent* e) { received = e->mimeData()->text(); };
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &drop);
    EXPECT_EQ(received, "dropped");

    // Without a receiver the drop takes the standard way and nothing breaks.
    button->drop_function = nullptr;
    QDropEvent ignored(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &ignored);
    // Still the first drop's text: the hook was not called.
    EXPECT_EQ(received, "dropped");
}

} // namespace
