// The fader's value scale, set_value rules and mouse, wheel and key handling.

#include "widget_support.h"

#include "support/case_name.h"

#include "xo/fader.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// One set_value call in a case's script.
struct call {
    float value;
    bool notify;
};

struct fader_case {
    std::string name;
    bool logarithmic;
    double min, max, value;
    std::vector<call> calls;
    // The expected slider range and position after all the calls, and the value left in
    // last_value.
    int minimum, maximum, position, last_value;
    std::vector<float> reports; // on_value_changed, in order
};

class FaderValues : public testing::TestWithParam<fader_case> {};

TEST_P(FaderValues, SetValueFollowsTheScale)
{
    const fader_case& c = GetParam();
    xo::fader_small f(c.logarithmic, c.min, c.max, c.value);
    std::vector<float> reports;
    f.on_value_changed = [&reports](float v) { reports.push_back(v); };
    // Calls run in order on a fresh fader, so later calls in a row test what earlier ones left
    // behind.
    for (const call& step : c.calls)
        f.set_value(step.value, step.notify);
    EXPECT_EQ(f.minimum(), c.minimum);
    EXPECT_EQ(f.maximum(), c.maximum);
    EXPECT_EQ(f.sliderPosition(), c.position);
    EXPECT_EQ(f.last_value, c.last_value);
    EXPECT_EQ(reports, c.reports);
}

// A logarithmic position as the fader computes it: single precision, truncated.
int log_position(float v)
{
    // 100000 positions per decade: 10 sits at 100000 and 1000 at 300000.
    return static_cast<int>(log10f(v) * 100000.0f);
}

// Linear ranges truncate their ends and value: 1.9, 100.9 and 50.5 give 1, 100 and 50. A linear
// call that truncates to the current position does nothing, notified or not. Out-of-range linear
// values clamp and report the clamped value. Logarithmic values outside min to max, zero,
// negatives and NaN are dropped instead. A silent set moves last_value; a notified one reports the
// value given rather than the position, and leaves last_value alone. With an empty range, a
// notified 9 reports the clamped 5 even though the position stays.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FaderValues,
    testing::Values(
        fader_case{"LinearStartsAtItsValue", false, 1, 100, 90, {}, 1, 100, 90, 90, {}},
        fader_case{"LinearRangeIsTruncated", false, 1.9, 100.9, 50.5, {}, 1, 100, 50, 50, {}},
        fader_case{"LinearClampsAbove", false, 1, 100, 90, {{150, true}}, 1, 100, 100, 90, {100}},
        fader_case{"LinearClampsBelow", false, 1, 100, 90, {{-7, true}}, 1, 100, 1, 90, {1}},
        fader_case{"LinearSameTruncationIgnored", false, 1, 100, 90, {{90.7f, false}, {90.2f, true}}, 1, 100, 90,
                   90, {}},
        fader_case{"LinearSilentSetMovesLastValue", false, 1, 100, 90, {{40, false}}, 1, 100, 40, 40, {}},
        fader_case{"LinearNotifiedSetKeepsLastValue", false, 1, 100, 90, {{40.5f, true}}, 1, 100, 40, 90, {40.5f}},
        fader_case{"LinearHugeValueClamps", false, 1, 100, 90, {{1e30f, true}}, 1, 100, 100, 90, {100}},
        fader_case{"LogarithmicRange", true, 1, 1000, 1, {}, 0, 300000, 0, 0, {}},
        fader_case{"LogarithmicSilentSet", true, 1, 1000, 1, {{10, false}}, 0, 300000, 100000, 100000, {}},
        fader_case{"LogarithmicSameIntegerIgnored", true, 1, 1000, 1, {{10, false}, {10.4f, true}}, 0, 300000,
                   100000, 100000, {}},
        // Both sides round half to even: 2.5 rounds to the 2 the fader
        // shows (1.99999...), so the call is ignored; 3.5 rounds to 4.
        fader_case{"LogarithmicHalfRoundsToEvenAndIsIgnored", true, 1, 1000, 1, {{2, false}, {2.5f, true}}, 0,
                   300000, log_position(2), log_position(2), {}},
        fader_case{"LogarithmicHalfRoundsToEvenAndMoves", true, 1, 1000, 1, {{3, false}, {3.5f, true}}, 0, 300000,
                   log_position(3.5f), log_position(3), {3.5f}},
        fader_case{"LogarithmicBelowRangeIgnored", true, 1, 1000, 1, {{10, false}, {0.5f, true}}, 0, 300000,
                   100000, 100000, {}},
        fader_case{"LogarithmicAboveRangeIgnored", true, 1, 1000, 1, {{10, false}, {2000, true}}, 0, 300000,
                   100000, 100000, {}},
        fader_case{"LogarithmicNotReachableValuesIgnored", true, 1, 1000, 1, {{0, true}, {-3, true}, {NAN, true}},
                   0, 300000, 0, 0, {}},
        fader_case{"LogarithmicNotifyReportsTheGivenValue", true, 1, 1000, 1, {{20.25f, true}}, 0, 300000,
                   log_position(20.25f), 0, {20.25f}},
        // Not a power of ten: the ends still take their own values.
        fader_case{"LogarithmicMaximumReachable", true, 3, 7, 7, {}, log_position(3), log_position(7),
                   log_position(7), log_position(7), {}},
        fader_case{"LogarithmicMinimumReachable", true, 3, 7, 7, {{3, true}}, log_position(3), log_position(7),
                   log_position(3), log_position(7), {3}},
        fader_case{"EmptyRange", false, 5, 5, 5, {{9, true}}, 5, 5, 5, 5, {5}}),
    xo_test::case_name());

// Fixed at 81 x 12 by equal minimum and maximum sizes, horizontal, without focus and without a
// parent. Both 85 x 3872 sheets load, and the construction value becomes default_value.
TEST(FaderSmall, SizeAndImages)
{
    xo::fader_small f(false, 1, 100, 90);
    EXPECT_EQ(f.size(), QSize(81, 12));
    EXPECT_EQ(f.sizeHint(), QSize(81, 12));
    EXPECT_EQ(f.minimumSize(), QSize(81, 12));
    EXPECT_EQ(f.maximumSize(), QSize(81, 12));
    EXPECT_EQ(f.image.size(), QSize(85, 3872));
    EXPECT_EQ(f.disabled_image.size(), QSize(85, 3872));
    EXPECT_EQ(f.orientation(), Qt::Horizontal);
    EXPECT_EQ(f.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(f.parent(), nullptr);
    EXPECT_EQ(f.default_value, 90.0);
}

TEST(FaderConstruction, OneImageLeavesTheDisabledImageNull)
{
    // A fader built from a single image has no disabled image; a missing resource leaves image
    // null instead of failing construction.
    xo::fader f(0, 10, 3, false, QStringLiteral(":/gui/fader/slider_knob.png"));
    EXPECT_FALSE(f.image.isNull());
    EXPECT_TRUE(f.disabled_image.isNull());
    xo::fader missing(0, 10, 3, false, QStringLiteral(":/no/such/image.png"));
    EXPECT_TRUE(missing.image.isNull());
}

// --- mouse -------------------------------------------------------------------------

// Every callback of a fader, as one log.
struct recorder {
    // Each entry is a callback name and its value rounded to the nearest integer, so a log reads
    // like "press 30".
    std::vector<std::string> events;

    explicit recorder(xo::fader& f)
    {
        f.on_value_changed = [this](float v) { add("changed", v); };
        f.on_left_release = [this](float v) { add("left_release", v); };
        f.on_press = [this](float v) { add("press", v); };
        f.on_release = [this](float v) { add("release", v); };
    }

    void add(const char* what, float v) { events.push_back(what + (" " + std::to_string(std::lround(v)))); }
};

using events = std::vector<std::string>;

struct right_click_case {
    std::string name;
    bool logarithmic;
    double min, max, default_value;
    float start;     // set silently before the click
    bool own_handler; // on_right_click set
    int position;    // after the click
    events expected;
};

class FaderRightClick : public testing::TestWithParam<right_click_case> {};

// Without a handler of the owner's the release restores the default (which
// reports unless the fader stood there), then reports the value once more.
TEST_P(FaderRightClick, RestoresTheDefaultUnlessTheOwnerHandlesIt)
{
    const right_click_case& c = GetParam();
    xo::fader_small f(c.logarithmic, c.min, c.max, c.default_value);
    f.set_value(c.start, false);
    recorder log(f);
    int right_clicks = 0;
    // The owner's handler counts only right-button events it receives.
    if (c.own_handler)
        f.on_right_click = [&right_clicks](QMouseEvent& e) { right_clicks += e.button() == Qt::RightButton; };
    QSignalSpy released(&f, &QSlider::sliderReleased);
    // A press and a release at (20, 6), inside the 81 x 12 fader.
    QTest::mouseClick(&f, Qt::RightButton, {}, QPoint(20, 6));
    EXPECT_EQ(f.sliderPosition(), c.position);
    EXPECT_EQ(log.events, c.expected);
    EXPECT_EQ(right_clicks, c.own_handler ? 1 : 0);
    // At least once, since Qt's own release handling may emit sliderReleased too.
    EXPECT_GE(released.count(), 1);
}

// The press reports the value the fader stood at. Without an owner handler, the release sets the
// default and reports it unless the fader was already there, then release and one more changed
// follow. An owner handler leaves the position at 30. The logarithmic default 100 lands at
// position 200000.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FaderRightClick,
    testing::Values(
        right_click_case{"AwayFromTheDefault", false, 1, 100, 90, 30, false, 90,
                         {"press 30", "changed 90", "release 90", "changed 90"}},
        right_click_case{"AtTheDefault", false, 1, 100, 90, 90, false, 90, {"press 90", "release 90", "changed 90"}},
        right_click_case{"OwnHandler", false, 1, 100, 90, 30, true, 30, {"press 30", "release 30", "changed 30"}},
        // Callbacks get values, not positions.
        right_click_case{"Logarithmic", true, 1, 1000, 100, 10, false, 200000,
                         {"press 10", "changed 100", "release 100", "changed 100"}}),
    xo_test::case_name());

// With the application style a left click on the groove jumps there; the
// press reports the new value and so does the next paint.
TEST(FaderMouse, LeftClickOnTheGrooveJumpsThere)
{
    xo::fader_small f(false, 1, 100, 90);
    recorder log(f);
    QTest::mousePress(&f, Qt::LeftButton, {}, QPoint(6, 6));
    // At x = 6 of an 81-pixel groove the jump lands near the start, below 15 on 1 to 100.
    const int jumped = f.sliderPosition();
    EXPECT_LT(jumped, 15);
    // The press reports the new value at once, but on_value_changed waits for the paint.
    EXPECT_EQ(log.events, (events{"press " + std::to_string(jumped)}));
    inputs_test::paint_alone(f);
    EXPECT_EQ(log.events, (events{"press " + std::to_string(jumped), "changed " + std::to_string(jumped)}));

    // The release callbacks run first, then the fader's sliderReleased (Qt's
    // own release handling may emit it once more afterwards).
    log.events.clear();
    QObject::connect(&f, &QSlider::sliderReleased, [&log] { log.events.push_back("released"); });
    QTest::mouseRelease(&f, Qt::LeftButton, {}, QPoint(6, 6));
    ASSERT_GE(log.events.size(), 4u);
    EXPECT_EQ(events(log.events.begin(), log.events.begin() + 4),
              (events{"left_release " + std::to_string(jumped), "release " + std::to_string(jumped),
                      "changed " + std::to_string(jumped), "released"}));
    // Any further entries may only be extra sliderReleased emissions.
    for (std::size_t i = 4; i < log.events.size(); ++i)
        EXPECT_EQ(log.events[i], "released");
}

TEST(FaderKeys, KeysDoNotMoveIt)
{
    xo::fader_small f(false, 1, 100, 50);
    // keyClick delivers the keys straight to the fader despite its NoFocus policy, so an unchanged
    // position shows they are ignored.
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End})
        QTest::keyClick(&f, key);
    EXPECT_EQ(f.sliderPosition(), 50);
}

} // namespace
