// The painted faders: which sprite cell they show, when painting reports a
// moved value, the round fader's drawing, the labelled vertical fader's
// layout, and the sprite sheets' geometry.

#include "widget_support.h"

#include "support/case_name.h"

#include "xo/fader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

using inputs_test::paint_alone;

// Expected images are brought to premultiplied ARGB32 before they are compared with painted ones.
QImage premultiplied(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// --- sprite cells --------------------------------------------------------------------

struct cell_case {
    std::string name;
    // Builds a fresh fader for each run, so cases share no state.
    std::function<std::unique_ptr<xo::fader>()> make;
    const char* sheet;
    int k;          // the cell the fader must show
    bool vertical;  // cells side by side (40 apart) instead of stacked (32 apart)
};

// Cuts cell k out of the sheet at the fader's own size: 81 x 12 cells stacked 32 rows apart from
// (2, 10), or 22 x 230 cells side by side 40 columns apart from (9, 10). For k = 107 the small
// cell starts at row 32 * 107 + 10 = 3434.
QImage cell_of(const cell_case& c)
{
    const QImage sheet(QString::fromLatin1(c.sheet));
    return premultiplied(c.vertical ? sheet.copy(40 * c.k + 9, 10, 22, 230) : sheet.copy(2, 32 * c.k + 10, 81, 12));
}

class SpriteCell : public testing::TestWithParam<cell_case> {};

TEST_P(SpriteCell, PaintsTheCellOfItsPosition)
{
    const cell_case& c = GetParam();
    const std::unique_ptr<xo::fader> f = c.make();
    const QImage expected = cell_of(c);
    // A sheet that failed to load gives a null image; stop rather than compare against it.
    ASSERT_FALSE(expected.isNull());
    EXPECT_TRUE(paint_alone(*f) == expected);
}

std::unique_ptr<xo::fader> small(double min, double max, double value, bool enabled = true)
{
    auto f = std::make_unique<xo::fader_small>(false, min, max, value);
    f->setEnabled(enabled);
    return f;
}

// Range 0 to 240 over cells 0 to 120 puts value v in cell v / 2: 60 shows cell 30 and 240 shows
// cell 120.
std::unique_ptr<xo::fader> vertical(double value, bool center_mark)
{
    return std::make_unique<xo::fader_normal_vertical>(0, 240, value, false, center_mark);
}

const char* const small_sheet = ":/gui/fader/fader_small.png";

// The cell is (int)((value - min) / (max - min) * 120); a logarithmic fader uses its travel
// instead, and 10 on 1 to 1000 is a third of it, cell 40. A disabled small fader keeps the cell
// but reads the disabled sheet.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SpriteCell,
    testing::Values(
        // (int)(89 / 99 * 120) = 107
        cell_case{"QualityAt90", [] { return small(1, 100, 90); }, small_sheet, 107, false},
        cell_case{"AtMinimum", [] { return small(1, 100, 1); }, small_sheet, 0, false},
        cell_case{"AtMaximum", [] { return small(1, 100, 100); }, small_sheet, 120, false},
        cell_case{"Disabled", [] { return small(1, 100, 90, false); }, ":/gui/fader/fader_small_disabled.png", 107,
                  false},
        // Nothing to divide by: the first cell.
        cell_case{"EmptyRange", [] { return small(5, 5, 5); }, small_sheet, 0, false},
        cell_case{"Logarithmic",
                  [] { return std::unique_ptr<xo::fader>(new xo::fader_small(true, 1, 1000, 10)); }, small_sheet,
                  40, false},
        cell_case{"VerticalCentreMark", [] { return vertical(60, true); },
                  ":/gui/fader/fader_normal_center_mark_vertical.png", 30, true},
        cell_case{"VerticalNoMark", [] { return vertical(240, false); },
                  ":/gui/fader/fader_normal_no_center_mark_vertical.png", 120, true},
        cell_case{"VerticalEmptyRange",
                  [] { return std::unique_ptr<xo::fader>(new xo::fader_normal_vertical(3, 3, 3, false, true)); },
                  ":/gui/fader/fader_normal_center_mark_vertical.png", 0, true}),
    xo_test::case_name());

// paint_background draws before the cell and may move it through x and y; here the cell goes to
// (3, 2), so (1, 1) stays red.
TEST(SpriteCellOffset, PaintBackgroundDrawsFirstAndMovesTheImage)
{
    xo::fader_small f(false, 1, 100, 90);
    f.paint_background = [](QPainter& p, int& x, int& y) {
        p.fillRect(QRect(0, 0, 81, 12), Qt::red);
        x = 3;
        y = 2;
    };
    const QImage painted = paint_alone(f);
    const QImage cell = premultiplied(QImage(QString::fromLatin1(small_sheet)).copy(2, 32 * 107 + 10, 81, 12));
    EXPECT_EQ(painted.pixel(1, 1), QColor(Qt::red).rgba());
    // Where the cell is opaque it covers the background, three right and two down.
    int compared = 0;
    // The bounds keep only cell pixels that still land inside the 81 x 12 widget after the shift.
    // Translucent cell pixels blend with the red, so only fully opaque ones are compared.
    for (int y = 0; y + 2 < 12; ++y)
        for (int x = 0; x + 3 < 81; ++x)
            if (qAlpha(cell.pixel(x, y)) == 255) {
                EXPECT_EQ(painted.pixel(x + 3, y + 2), cell.pixel(x, y)) << x << "," << y;
                ++compared;
            }
    // Guards against a cell so empty that the loop checks nothing.
    EXPECT_GT(compared, 50);
}

TEST(SpriteCellDisabled, VerticalFaderFadesToHalf)
{
    xo::fader_normal_vertical f(0, 240, 120, false, true);
    const QImage enabled = paint_alone(f);
    // Disabled, the same drawing appears at half opacity: each pixel that was opaque when enabled
    // reads alpha 128, give or take one for rounding.
    f.setEnabled(false);
    const QImage disabled = paint_alone(f);
    int opaque = 0;
    for (int y = 0; y < enabled.height(); ++y)
        for (int x = 0; x < enabled.width(); ++x)
            if (qAlpha(enabled.pixel(x, y)) == 255) {
                EXPECT_NEAR(qAlpha(disabled.pixel(x, y)), 128, 1);
                ++opaque;
            }
    EXPECT_GT(opaque, 100);
}

// --- reports at paint time -------------------------------------------------------------

TEST(PaintReports, AMovedPositionIsReportedOnceAtTheNextPaint)
{
    // Painting reports only when the slider position differs from last_value, then stores it
    // there; the unmoved fader at 90 has nothing to report.
    xo::fader_small f(false, 1, 100, 90);
    std::vector<float> reports;
    f.on_value_changed = [&reports](float v) { reports.push_back(v); };
    paint_alone(f);
    EXPECT_TRUE(reports.empty()) << "the first paint of an unmoved fader";

    // setSliderPosition bypasses set_value, so nothing reports until the paint; the first paint
    // reports 33 and sets last_value, and the second finds no difference.
    f.setSliderPosition(33); // as a drag does
    paint_alone(f);
    paint_alone(f);
    EXPECT_EQ(reports, std::vector<float>{33});
    EXPECT_EQ(f.last_value, 33);
}

TEST(PaintReports, NotifiedSetReportsAgainAtPaintSilentSetDoesNot)
{
    xo::fader_small f(false, 1, 100, 90);
    std::vector<float> reports;
    f.on_value_changed = [&reports](float v) { reports.push_back(v); };
    // A notified set reports at once but leaves last_value at 90, so the paint sees 20 as new and
    // reports it a second time.
    f.set_value(20, true);
    paint_alone(f);
    EXPECT_EQ(reports, (std::vector<float>{20, 20}));

    reports.clear();
    // A silent set moves last_value along with the position, so the paint has nothing to report.
    f.set_value(70, false);
    paint_alone(f);
    EXPECT_TRUE(reports.empty());
}

TEST(PaintReports, VerticalFaderReportsLikeTheSmallOne)
{
    xo::fader_normal_vertical f(0, 100, 10, false, false);
    std::vector<float> reports;
    f.on_value_changed = [&reports](float v) { reports.push_back(v); };
    f.setSliderPosition(64);
    paint_alone(f);
    paint_alone(f);
    EXPECT_EQ(reports, std::vector<float>{64});
}

// --- round fader ----------------------------------------------------------------------------

const QRgb mark_colour = qRgb(80, 80, 80);
// Exact colours of the mark and of the track's inside; the tests compare whole pixels against
// them.
const QRgb track_fill = qRgb(56, 56, 56);

// 200 x 30 without text or 200 x 50 with it: the knob is 25 pixels either way;
// at value 10 of 0 to 100 it sits far left of the mark of the default 90.
struct round_case {
    std::string name;
    // Empty means no text line is drawn.
    QString text_template;
    int height;
    int mark_top;  // first row of the mark line
    int track_row; // a row inside the track
    int above_track; // a row left empty above the track; -1: none (the top row holds the edge's blur)
};

class RoundFader : public testing::TestWithParam<round_case> {};

TEST_P(RoundFader, MarkTrackAndKnobWhereTheTextLeavesRoom)
{
    const round_case& c = GetParam();
    xo::fader_long_round f(0, 100, 90, false);
    f.set_value(10, false);
    f.text_template = c.text_template;
    f.resize(200, c.height);
    const QImage painted = paint_alone(f);
    const int k = 25;
    // The mark follows the default 90, not the current 10: with K / 2 in integers, 12 + 175 * 0.9
    // truncates to 169.
    const int mark_x = static_cast<int>(k / 2 + (200 - k) * 0.9f);
    EXPECT_EQ(painted.pixel(mark_x, c.mark_top), mark_colour);
    if (c.mark_top > 0) {
        // Three rows above the mark must be empty; this is checked only when the text leaves rows
        // above it.
        EXPECT_EQ(qAlpha(painted.pixel(mark_x, c.mark_top - 3)), 0);
    }
    EXPECT_EQ(painted.pixel(100, c.track_row), track_fill);
    if (c.above_track >= 0) {
        EXPECT_EQ(qAlpha(painted.pixel(100, c.above_track)), 0);
    }
    // The knob: 25 x 25 at x = (int)(175 * 0.1) = 17.
    const int knob_x = static_cast<int>(175 * 0.1f);
    // At the track row the knob's middle column is opaque and not track-coloured, so the knob
    // covers the track.
    EXPECT_EQ(qAlpha(painted.pixel(knob_x + 12, c.track_row)), 255);
    EXPECT_NE(painted.pixel(knob_x + 12, c.track_row), track_fill);
}

// The text line pushes everything down: the mark starts at row 17 instead of 0, and the track row
// moves from 12 to 32, with row 19 left empty above it.
INSTANTIATE_TEST_SUITE_P(Inputs, RoundFader,
                         testing::Values(round_case{"NoText", QString(), 30, 0, 12, -1},
                                         round_case{"WithText", QStringLiteral("Q %1"), 50, 17, 32, 19}),
                         xo_test::case_name());

// Nothing to divide by: the knob and the mark stand at the left end.
TEST(RoundFaderEmptyRange, KnobAtTheStart)
{
    // With min equal to max the knob spans columns 0 to 24, so (12, 12) is its middle.
    xo::fader_long_round f(5, 5, 5, false);
    f.resize(200, 30);
    const QImage painted = paint_alone(f);
    EXPECT_EQ(qAlpha(painted.pixel(12, 12)), 255) << "the knob's middle";
    EXPECT_EQ(painted.pixel(12, 27), mark_colour) << "the mark at K / 2, below the track";
}

TEST(RoundFaderText, NoTemplateDrawsNoText)
{
    xo::fader_long_round f(0, 100, 50, false);
    f.resize(200, 50);
    const QImage without = paint_alone(f);
    f.text_template = QStringLiteral("Value %1");
    const QImage with = paint_alone(f);
    // The text line lies above row 16; counting exact colour matches leaves out the blended edges
    // of glyphs.
    const QRgb text = qRgb(228, 228, 228);
    int text_pixels_without = 0, text_pixels_with = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 200; ++x) {
            text_pixels_without += without.pixel(x, y) == text;
            text_pixels_with += with.pixel(x, y) == text;
        }
    EXPECT_EQ(text_pixels_without, 0);
    EXPECT_GT(text_pixels_with, 5);
}

// from, middle and to map the fader's travel onto the numbers shown; function, when set, replaces
// that mapping.
struct display_case {
    std::string name;
    bool logarithmic;
    double min, max, value;
    float from, middle, to;
    std::function<float(float)> function;
    float expected;
};

class RoundFaderDisplay : public testing::TestWithParam<display_case> {};

TEST_P(RoundFaderDisplay, NumberShown)
{
    const display_case& c = GetParam();
    xo::fader_long_round f(c.min, c.max, c.value, c.logarithmic);
    f.display_from = c.from;
    f.display_middle = c.middle;
    f.display_to = c.to;
    f.display_function = c.function;
    EXPECT_FLOAT_EQ(f.display_number(), c.expected);
}

// The first half of the travel maps from onto middle, and the second half maps middle onto to: 25
// of 0 to 100 is halfway through the first half, giving 0 + 0.5 * 10 = 5, and 75 gives 10 + 0.5 *
// 90 = 55. Rows with from equal to to show the plain value. Logarithmic 10 is a third of the
// travel, which is two thirds of the first half, so the result is 2 / 3.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RoundFaderDisplay,
    testing::Values(display_case{"NoMapping", false, 0, 100, 25, 3, 0, 3, nullptr, 25},
                    display_case{"FirstHalf", false, 0, 100, 25, 0, 10, 100, nullptr, 5},
                    display_case{"Middle", false, 0, 100, 50, 0, 10, 100, nullptr, 10},
                    display_case{"SecondHalf", false, 0, 100, 75, 0, 10, 100, nullptr, 55},
                    display_case{"FunctionWins", false, 0, 100, 25, 0, 10, 100, [](float v) { return v * 2; }, 50},
                    // A logarithmic fader maps its travel: 10 is a third of 1 to 1000.
                    display_case{"LogarithmicByTravel", true, 1, 1000, 10, 0, 1, 2, nullptr, 2.0f / 3.0f},
                    display_case{"LogarithmicNoMapping", true, 1, 1000, 10, 0, 0, 0, nullptr, 10}),
    xo_test::case_name());

// The round fader reports a moment after the paint, with the value current
// then, and not at all when it is gone first.
TEST(RoundFaderReports, ReportsAfterThePaintWithTheLatestValue)
{
    // Held by unique_ptr so the second half can destroy the fader while its report is still
    // pending.
    auto f = std::make_unique<xo::fader_long_round>(0, 100, 50, false);
    f->resize(200, 30);
    std::vector<float> reports;
    f->on_value_changed = [&reports](float v) { reports.push_back(v); };
    f->setSliderPosition(40);
    paint_alone(*f);
    EXPECT_TRUE(reports.empty()) << "not during the paint";
    // Moved after the paint: the report carries 60, the value when it runs, not the painted 40.
    f->setSliderPosition(60);
    QElapsedTimer waited;
    waited.start();
    // Waits up to ten seconds for the report, running the event loop in 10 ms slices.
    while (reports.empty() && waited.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(reports, std::vector<float>{60});

    reports.clear();
    f->setSliderPosition(70);
    paint_alone(*f);
    // Destroyed before the event loop runs; 30 ms of event processing afterwards must deliver
    // nothing.
    f.reset();
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 30)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(reports.empty());
}

// --- vertical fader with texts -----------------------------------------------------------------

struct texts_case {
    std::string name;
    QString top, bottom;
    int height;
    int fader_y;
};

class VerticalTexts : public testing::TestWithParam<texts_case> {};

// Each non-empty text adds a 20-pixel label, giving heights of 230, 250 with one text, or 270 with
// both. A top label pushes the 22 x 230 fader down to row 20, and a bottom label sits right under
// the fader.
TEST_P(VerticalTexts, TwentyPixelsPerText)
{
    const texts_case& c = GetParam();
    xo::fader_normal_vertical_texts w(0, 10, 5, false, true, c.top, c.bottom);
    EXPECT_EQ(w.size(), QSize(22, c.height));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    // Shown and processed so the child geometry is laid out before it is read.
    w.show();
    QApplication::processEvents();
    ASSERT_NE(w.fader, nullptr);
    EXPECT_EQ(w.fader->parentWidget(), &w);
    EXPECT_EQ(w.fader->geometry(), QRect(0, c.fader_y, 22, 230));
    const QList<QLabel*> labels = w.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), (c.top.isEmpty() ? 0 : 1) + (c.bottom.isEmpty() ? 0 : 1));
    for (QLabel* label : labels) {
        EXPECT_EQ(label->height(), 20);
        EXPECT_EQ(label->alignment(), Qt::AlignCenter);
        // Labels are told apart by their text; any that isn't the top one must start at fader_y +
        // 230.
        const bool is_top = label->text() == c.top && !c.top.isEmpty();
        EXPECT_EQ(label->y(), is_top ? 0 : c.fader_y + 230) << label->text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, VerticalTexts,
                         testing::Values(texts_case{"NoTexts", "", "", 230, 0},
                                         texts_case{"TopOnly", "dB", "", 250, 20},
                                         texts_case{"BottomOnly", "", "Gain", 250, 0},
                                         texts_case{"Both", "dB", "Gain", 270, 20}),
                         xo_test::case_name());

// --- the sprite sheets themselves ---------------------------------------------------------------

// Each of the 121 drawings lies inside its cell's rectangle, and the sheet is
// empty elsewhere, so a fader that copies a rectangle copies one drawing.
struct sheet_case {
    const char* path;
    QSize size;
    std::function<QRect(int)> cell;
};

void PrintTo(const sheet_case& row, std::ostream* os)
{
    *os << row.path;
}

class SpriteSheet : public testing::TestWithParam<sheet_case> {};

TEST_P(SpriteSheet, DrawingsLieInsideTheirCells)
{
    const sheet_case& c = GetParam();
    const QImage sheet = QImage(QString::fromLatin1(c.path)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(sheet.size(), c.size);
    // Marks every pixel that falls in some cell, so the stray count afterwards looks only at
    // unmarked ones.
    std::vector<bool> in_a_cell(static_cast<size_t>(sheet.width() * sheet.height()), false);
    for (int k = 0; k < 121; ++k) {
        const QRect cell = c.cell(k);
        int opaque = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x) {
                in_a_cell[static_cast<size_t>(y * sheet.width() + x)] = true;
                opaque += qAlpha(sheet.pixel(x, y)) == 255;
            }
        // More than a tenth of each cell must be opaque: over 97 pixels for 81 x 12, and over 506
        // for 22 x 230.
        EXPECT_GT(opaque, cell.width() * cell.height() / 10) << "cell " << k;
    }
    int stray = 0;
    for (int y = 0; y < sheet.height(); ++y)
        for (int x = 0; x < sheet.width(); ++x)
            stray += !in_a_cell[static_cast<size_t>(y * sheet.width() + x)] && qAlpha(sheet.pixel(x, y)) != 0;
    EXPECT_EQ(stray, 0);
}

// The small sheets stack 121 cells 32 rows apart, so 121 * 32 = 3872 rows; the last cell, k = 120,
// spans rows 3850 to 3861.
QRect small_cell(int k)
{
    return QRect(2, 32 * k + 10, 81, 12);
}

// The vertical sheets place 121 cells 40 columns apart, 4840 columns in all; each cell covers 230
// of the 250 rows, starting at row 10.
QRect vertical_cell(int k)
{
    return QRect(40 * k + 9, 10, 22, 230);
}

// Rows are named from their paths by inputs_test::name_of, since sheet_case has no name field.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SpriteSheet,
    testing::Values(sheet_case{":/gui/fader/fader_small.png", QSize(85, 3872), small_cell},
                    sheet_case{":/gui/fader/fader_small_disabled.png", QSize(85, 3872), small_cell},
                    sheet_case{":/gui/fader/fader_normal_center_mark_vertical.png", QSize(4840, 250), vertical_cell},
                    sheet_case{":/gui/fader/fader_normal_no_center_mark_vertical.png", QSize(4840, 250),
                               vertical_cell}),
    [](const testing::TestParamInfo<sheet_case>& row) { return inputs_test::name_of(row.param.path); });

} // namespace
