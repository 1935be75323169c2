// What the dark input widgets do beyond their looks: the wheel-less combo box
// (and fader) inside a scroll area, clicks, the flat check box's indicator,
// the panel's frame, the button combo box's popup and the editor's selection.

#include "widget_support.h"

#include "support/case_name.h"

#include "xo/fader.h"
#include "xo/input_dark.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

using inputs_test::bounds_of_colour;
using inputs_test::paint_alone;
using inputs_test::paint_on_window;

// A widget at the top of a tall page in a scroll area that can scroll down.
struct scrolled_page {
    QScrollArea area;
    QWidget* page = new QWidget;

    explicit scrolled_page(QWidget* widget)
    {
        page->resize(300, 3000);
        widget->setParent(page);
        widget->move(10, 10);
        widget->show();
        area.setWidget(page);
        area.resize(320, 200);
        area.show();
        QApplication::processEvents();
    }

    int scrolled() const { return area.verticalScrollBar()->value(); }
};

struct wheel_case {
    std::string name;
    std::function<QWidget*()> make;
    std::function<int(QWidget*)> value;
    bool wheel_moves; // the widget takes the wheel for itself
};

class WheelInScrollArea : public testing::TestWithParam<wheel_case> {};

TEST_P(WheelInScrollArea, EitherTheWidgetOrTheAreaTakesIt)
{
    const wheel_case& c = GetParam();
    QWidget* widget = c.make();
    scrolled_page page(widget);
    ASSERT_GT(page.area.verticalScrollBar()->maximum(), 0);
    const int before = c.value(widget);

    inputs_test::turn_wheel(*widget);

    if (c.wheel_moves)
        EXPECT_NE(c.value(widget), before);
    else
        EXPECT_EQ(c.value(widget), before);
    EXPECT_EQ(page.scrolled(), 0) << "a widget that takes the wheel keeps it from the area";
}

QWidget* three_items(bool no_wheel)
{
    auto* combo = new xo::combobox(no_wheel);
    combo->addItems({"a", "b", "c"});
    combo->setCurrentIndex(1);
    return combo;
}

int combo_index(QWidget* w)
{
    return static_cast<QComboBox*>(w)->currentIndex();
}

int fader_position(QWidget* w)
{
    return static_cast<QSlider*>(w)->sliderPosition();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, WheelInScrollArea,
    testing::Values(wheel_case{"NoWheelCombobox", [] { return three_items(true); }, combo_index, false},
                    wheel_case{"WheelCombobox", [] { return three_items(false); }, combo_index, true},
                    wheel_case{"FaderSmall", [] { return new xo::fader_small(false, 1, 100, 50); }, fader_position,
                               false},
                    wheel_case{"FaderNormalVertical",
                               [] { return new xo::fader_normal_vertical(0, 100, 50, false, false); },
                               fader_position, false}),
    xo_test::case_name());

// The fixture can tell: a widget that does not take the wheel lets the area
// scroll.
TEST(WheelInScrollArea, APlainLabelLetsTheAreaScroll)
{
    auto* label = new QLabel(QStringLiteral("text"));
    scrolled_page page(label);
    inputs_test::turn_wheel(*label);
    EXPECT_GT(page.scrolled(), 0);
}

TEST(Combobox, EveryMouseReleaseClicksOnce)
{
    xo::combobox combo(false, nullptr);
    combo.resize(100, 22);
    QSignalSpy clicked(&combo, &xo::combobox::clicked);
    QTest::mouseRelease(&combo, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 1);
    QTest::mouseClick(&combo, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_EQ(combo.focusPolicy(), Qt::NoFocus);
}

// --- flat check box ------------------------------------------------------------

QImage solid(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

struct flat_case {
    std::string name;
    bool enabled;
    bool checked;
    QColor expected; // the image drawn
};

class CheckboxFlat : public testing::TestWithParam<flat_case> {};

// A 28 x 14 checked image gives a 28 x 14 indicator at the left edge,
// vertically centred; the state picks the image.
TEST_P(CheckboxFlat, DrawsTheImageOfItsState)
{
    const flat_case& c = GetParam();
    xo::checkbox_flat box(QStringLiteral("flat"), nullptr, c.checked);
    box.set_images(solid(28, 14, Qt::red), solid(5, 5, Qt::green), solid(7, 7, Qt::blue));
    box.setEnabled(c.enabled);
    box.resize(120, 31);
    const QImage painted = paint_on_window(box);
    EXPECT_EQ(bounds_of_colour(painted, c.expected), QRect(0, 31 / 2 - 14 / 2, 28, 14));
}

INSTANTIATE_TEST_SUITE_P(Inputs, CheckboxFlat,
                         testing::Values(flat_case{"Checked", true, true, Qt::red},
                                         flat_case{"Unchecked", true, false, Qt::green},
                                         flat_case{"DisabledChecked", false, true, Qt::blue},
                                         flat_case{"DisabledUnchecked", false, false, Qt::blue}),
                         xo_test::case_name());

TEST(CheckboxFlatSize, AVeryWideImageIsCutTo9999AndDrawnZeroHigh)
{
    xo::checkbox_flat box(QStringLiteral("flat"), nullptr, true);
    box.set_images(solid(100000, 1, Qt::red), QImage(), QImage());
    box.resize(200, 30);
    EXPECT_TRUE(bounds_of_colour(paint_on_window(box), Qt::red).isEmpty());
}

// Without a checked image, which gives the indicator its shape, the flat box
// paints exactly what a plain dark check box paints: no indicator of its own,
// and no size computed from 0 / 0.
TEST(CheckboxFlatSize, WithoutACheckedImagePaintsLikeAPlainCheckbox)
{
    for (bool checked : {false, true})
        for (bool other_images : {false, true}) {
            xo::checkbox_flat flat(QStringLiteral("flat"), nullptr, checked);
            if (other_images)
                flat.set_images(QImage(), solid(14, 14, Qt::green), solid(14, 14, Qt::blue));
            xo::checkbox plain(QStringLiteral("flat"), nullptr, checked);
            flat.resize(120, 24);
            plain.resize(120, 24);
            EXPECT_EQ(paint_on_window(flat), paint_on_window(plain)) << checked << other_images;
        }
}

// --- panel -------------------------------------------------------------------------

struct panel_case {
    std::string name;
    bool topless;
    QMargins inside; // the content's distance from the frame's edges
    const char* border_image;
};

class Panel : public testing::TestWithParam<panel_case> {};

TEST_P(Panel, FramesItsContentWithTheBorderImage)
{
    const panel_case& c = GetParam();
    auto* layout = new QVBoxLayout;
    auto* label = new QLabel(QStringLiteral("inside"));
    layout->addWidget(label);
    xo::panel panel(layout, c.topless);
    panel.resize(160, 90);
    panel.show();
    QApplication::processEvents();

    QWidget* frame = panel.findChild<QWidget*>(c.topless ? "xo--panel_topless" : "xo--panel");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->geometry(), QRect(0, 0, 160, 90));
    QWidget* content = label->parentWidget();
    ASSERT_EQ(content->parentWidget(), frame);
    EXPECT_EQ(content->geometry(), QRect(QPoint(0, 0), frame->size()).marginsRemoved(c.inside));

    // The middle of the frame's top edge is the border image's top edge.
    const QImage border(QString::fromLatin1(c.border_image));
    ASSERT_FALSE(border.isNull());
    const QImage painted = paint_on_window(panel);
    EXPECT_EQ(painted.pixel(80, 0), border.convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(4, 0));
}

INSTANTIATE_TEST_SUITE_P(Inputs, Panel,
                         testing::Values(panel_case{"Framed", false, QMargins(3, 3, 3, 3), ":/gui/panel/border.png"},
                                         panel_case{"Topless", true, QMargins(3, 0, 3, 3),
                                                    ":/gui/panel/border_topless.png"}),
                         xo_test::case_name());

// --- button combo box ------------------------------------------------------------

int painted_pixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) != 0;
    return n;
}

struct button_combo_window {
    QWidget window;
    xo::button_combobox* combo = new xo::button_combobox(&window);

    button_combo_window()
    {
        window.resize(300, 200);
        combo->setGeometry(40, 30, 100, 22);
        combo->popup->resize(80, 60);
        window.show();
    }
};

TEST(ButtonCombobox, ShowPopupTogglesTheOwnersWidgetBelowTheBox)
{
    button_combo_window w;
    QWidget& popup = *w.combo->popup;
    w.combo->showPopup();
    EXPECT_TRUE(popup.isVisible());
    EXPECT_TRUE(popup.isWindow()) << "a popup window over the box's window";
    EXPECT_EQ(popup.pos(), w.window.mapToGlobal(QPoint(40, 30 + 22 - 1)));
    w.combo->showPopup();
    EXPECT_FALSE(popup.isVisible());
}

// The box alone owns its popup: whatever happens to the windows around it,
// the popup is deleted once, with the box.
TEST(ButtonCombobox, WindowCanBeDeletedWhileThePopupIsOpen)
{
    auto* w = new button_combo_window;
    QPointer<QWidget> popup = w->combo->popup;
    w->combo->showPopup();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->parent(), w->combo);
    delete w;
    EXPECT_TRUE(popup.isNull());
}

TEST(ButtonCombobox, PopupMovesWithTheBoxToAnotherWindow)
{
    auto* first = new button_combo_window;
    QWidget second;
    second.resize(300, 200);
    second.show();
    xo::button_combobox* combo = first->combo;
    QPointer<QWidget> popup = combo->popup;
    combo->showPopup();
    combo->setParent(&second);
    delete first; // held the box when the popup opened
    ASSERT_FALSE(popup.isNull());
    EXPECT_EQ(popup->parent(), combo);
    combo->show();
    combo->showPopup();
    combo->showPopup();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->pos(), combo->mapToGlobal(QPoint(0, combo->height() - 1)));
}

// A press on the box while the popup is open closes the popup and is not
// handed on to the box, which would open it again at once; a press elsewhere
// closes it and is handed on as usual. (The hand-on needs the popup's mouse
// grab, which Qt's offscreen platform lacks: the flag that forbids it is
// checked.)
TEST(ButtonCombobox, PressOnTheBoxClosesTheOpenPopup)
{
    button_combo_window w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    QWidget* popup = w.combo->popup;
    w.combo->showPopup();
    ASSERT_TRUE(popup->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    // As the window system delivers it: to the popup window, which has the
    // mouse while it is open.
    QWindow* popup_window = popup->windowHandle();
    ASSERT_NE(popup_window, nullptr);
    const QPoint on_box = popup_window->mapFromGlobal(w.combo->mapToGlobal(QPoint(5, 5)));
    QTest::mousePress(popup_window, Qt::LeftButton, {}, on_box);
    EXPECT_TRUE(popup->testAttribute(Qt::WA_NoMouseReplay));
    QCoreApplication::processEvents();
    QTest::mouseRelease(w.combo, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(popup->isVisible());

    w.combo->showPopup();
    ASSERT_TRUE(popup->isVisible());
    const QPoint elsewhere = popup_window->mapFromGlobal(w.window.mapToGlobal(QPoint(250, 150)));
    QTest::mousePress(popup_window, Qt::LeftButton, {}, elsewhere);
    EXPECT_FALSE(popup->testAttribute(Qt::WA_NoMouseReplay));
    QCoreApplication::processEvents();
    EXPECT_FALSE(popup->isVisible());
}

TEST(ButtonCombobox, SkipPopupSwallowsOneToggle)
{
    button_combo_window w;
    w.combo->skip_popup = true;
    w.combo->showPopup();
    EXPECT_FALSE(w.combo->popup->isVisible());
    EXPECT_FALSE(w.combo->skip_popup);
    w.combo->showPopup();
    EXPECT_TRUE(w.combo->popup->isVisible());
}

TEST(ButtonCombobox, PressOpensThePopupAndClicks)
{
    button_combo_window w;
    QSignalSpy clicked(w.combo, &xo::button_combobox::clicked);
    QTest::mousePress(w.combo, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(w.combo->popup->isVisible());
    QTest::mouseRelease(w.combo, Qt::LeftButton, {}, QPoint(5, 5));
}

TEST(ButtonCombobox, PaintsOnlyWhatItsFunctionPaints)
{
    xo::button_combobox combo;
    combo.addItem(QStringLiteral("an item the standard box would show"));
    combo.resize(60, 20);
    EXPECT_EQ(painted_pixels(paint_alone(combo)), 0) << "nothing painted without a function";
    bool antialiased = false;
    combo.paint_function = [&antialiased](QPainter& p) {
        antialiased = p.testRenderHint(QPainter::Antialiasing) && p.testRenderHint(QPainter::SmoothPixmapTransform);
        p.fillRect(QRect(2, 3, 4, 5), Qt::red);
    };
    const QImage painted = paint_alone(combo);
    EXPECT_TRUE(antialiased);
    EXPECT_EQ(bounds_of_colour(painted, Qt::red), QRect(2, 3, 4, 5));
    EXPECT_EQ(painted_pixels(painted), 4 * 5) << "and nothing else";
}

// --- editor of a combo box -------------------------------------------------------

TEST(ComboboxLineedit, FocusSelectsAllOnceEventsRun)
{
    xo::combobox_lineedit edit;
    edit.setText(QStringLiteral("some text"));
    edit.setCursorPosition(2);
    QFocusEvent focus(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(&edit, &focus);
    EXPECT_FALSE(edit.hasSelectedText()) << "not yet: the click would undo it";
    QApplication::processEvents();
    EXPECT_EQ(edit.selectedText(), QStringLiteral("some text"));
}

} // namespace
