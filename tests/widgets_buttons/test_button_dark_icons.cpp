// Icons of the dark buttons: recolouring, placement, scaling, the state
// icons, the checked frame and the owner's painting, read back from grab().

#include "widget_probe.h"

#include "support/case_name.h"

#include "xo/button_dark.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <string>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

using widget_probe::bgra;
using widget_probe::filled;
using widget_probe::grab;
using widget_probe::write_icon;

// Checks xo::button_dark icons by writing small PNGs with write_icon, loading them, then reading
// back the img_highlighter images and pixels from grab(). A one-colour icon keeps only its alpha
// and is repainted in the normal and highlight colours, with a half-alpha disabled copy. A
// multicolour icon shifts every colour by the offset from a reference pixel to highlight_color.
// Further cases cover placement, scaling, checked and pressed icons replacing the normal one, the
// checked frame, a missing file, width adjustment and custom_paint drawn last. bgra prints
// (blue,green,red,alpha).
const xo::pixel_argb highlight = xo::pixel_argb::from_rgba(240, 240, 240);
// Passed as the normal colour; it reads back as (133,136,129,...).
const xo::pixel_argb grey = xo::pixel_argb::from_rgba(129, 136, 133);

// A 23 x 22 icon button as the main window makes them, painting only its icon
// (no styled face), under a hidden parent.
struct icon_button : widget_probe::stage {
    icon_button() : button(new xo::button_dark(&parent))
    {
        // 23 x 22 centres a 13 x 13 icon at ((23-13)/2, (22-13)/2) = (5,4).
        button->setFixedSize(23, 22);
        // Without the styled face, every pixel outside the icon stays transparent and can be
        // counted.
        button->paint_base = false;
    }
    xo::button_dark* button;
};

// A 13 x 13 icon of black pixels at alpha 200.
QString black_icon()
{
    // Written once and reused by every test in the process.
    static const QString path = write_icon("black_13x13", filled(13, 13, 0, 0, 0, 200));
    return path;
}

TEST(ButtonDarkIcon, OneColourIconKeepsItsShapeInEachStateColour)
{
    icon_button b;
    // -1, -1 centres the icon; highlight is the hover colour and grey the normal one.
    b.button->set_icon(black_icon(), -1, -1, highlight, grey);

    const xo::button_dark::img_highlighter& icon = b.button->icon_normal;
    ASSERT_TRUE(icon.image_normal && icon.image_highlighted && icon.image_disabled);
    EXPECT_EQ(icon.width, 13);
    // The shape survives as alpha: 200 in both the normal and the highlighted image.
    EXPECT_EQ(bgra(*icon.image_normal, 0, 0), "(133,136,129,200)");
    EXPECT_EQ(bgra(*icon.image_highlighted, 12, 12), "(240,240,240,200)");
    // The disabled image keeps the normal colour at half the alpha, 200 to 100.
    EXPECT_EQ(bgra(*icon.image_disabled, 6, 6), "(133,136,129,100)");

    // (5,4) is the icon's top-left pixel once centred.
    EXPECT_EQ(bgra(grab(*b.button), 5, 4), "(133,136,129,200)");
    // WA_UnderMouse makes painting pick the highlighted image without a real hover.
    b.button->setAttribute(Qt::WA_UnderMouse);
    EXPECT_EQ(bgra(grab(*b.button), 5, 4), "(240,240,240,200)");
    b.button->setAttribute(Qt::WA_UnderMouse, false);
    b.button->setEnabled(false);
    // Painting goes through premultiplied pixels: at alpha 100 a colour may
    // come back one off, the alpha exactly.
    const QRgb disabled = grab(*b.button).pixel(5, 4);
    // The alpha survives exactly; only the colours are compared with a tolerance of one.
    EXPECT_EQ(qAlpha(disabled), 100);
    EXPECT_NEAR(qBlue(disabled), 133, 1);
    EXPECT_NEAR(qGreen(disabled), 136, 1);
    EXPECT_NEAR(qRed(disabled), 129, 1);
}

TEST(ButtonDarkIcon, CheckedCheckableButtonShowsTheHighlightUnlessSwitchedOff)
{
    icon_button b;
    b.button->set_icon(black_icon(), -1, -1, highlight, grey);
    b.button->setCheckable(true);
    b.button->setChecked(true);
    // Checked and checkable: the highlighted image is shown without any hover.
    EXPECT_EQ(bgra(grab(*b.button), 5, 4), "(240,240,240,200)");
    // This set_style call switches the checked highlight off, so the checked button shows the
    // normal colour.
    b.button->set_style(false, true, false, true);
    EXPECT_EQ(bgra(grab(*b.button), 5, 4), "(133,136,129,200)");
}

struct placement_case {
    const char* name;
    // Passed to set_icon; -1 centres on that axis.
    int x, y;
    // Expected top-left of the 13 x 13 icon in the grabbed image.
    QPoint top_left;
};

class ButtonDarkIconPlacement : public testing::TestWithParam<placement_case> {};

TEST_P(ButtonDarkIconPlacement, PutsTheIconAtItsOwnSize)
{
    icon_button b;
    b.button->set_icon(black_icon(), GetParam().x, GetParam().y, highlight, grey);
    const QImage shot = grab(*b.button);
    const QRect expected(GetParam().top_left, QSize(13, 13));
    // Every pixel is checked: alpha 200 inside the icon's square, 0 everywhere else.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            ASSERT_EQ(qAlpha(shot.pixel(x, y)), expected.contains(x, y) ? 200 : 0) << x << "," << y;
}

// CentredAcross centres x at (23-13)/2 = 5 and fixes y at 0.
INSTANTIATE_TEST_SUITE_P(Cases, ButtonDarkIconPlacement,
                         testing::Values(placement_case{"Centred", -1, -1, QPoint(5, 4)},
                                         placement_case{"Fixed", 2, 3, QPoint(2, 3)},
                                         placement_case{"CentredAcross", -1, 0, QPoint(5, 0)}),
                         xo_test::case_name());

struct scaling_case {
    const char* name;
    // Fixed size given to the button.
    QSize button;
    // Width of the scaled box; 0 fills the whole button.
    int icon_size;
    // Box expected to be fully opaque in the grab.
    QRect target;
};

class ButtonDarkScaledIcon : public testing::TestWithParam<scaling_case> {};

// The scaled icon fills the whole button, or a box icon_size wide whose height
// keeps the button's proportions (rounded half away from zero), centred.
TEST_P(ButtonDarkScaledIcon, FillsItsTargetBox)
{
    icon_button b;
    b.button->setFixedSize(GetParam().button);
    // scale_icon stretches the icon to a box instead of drawing it at its own size.
    b.button->scale_icon = true;
    b.button->icon_size = GetParam().icon_size;
    // Fully opaque, so every scaled pixel reads alpha 255 and the edges need no tolerance.
    b.button->set_icon(write_icon("opaque_4x4", filled(4, 4, 0, 0, 0, 255)), -1, -1, highlight, grey);
    const QImage shot = grab(*b.button);
    const QRect target = GetParam().target;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            ASSERT_EQ(qAlpha(shot.pixel(x, y)), target.contains(x, y) ? 255 : 0) << x << "," << y;
}

// WholeButton: icon_size 0 stretches the 4 x 4 icon over all 23 x 22 pixels.
INSTANTIATE_TEST_SUITE_P(Cases, ButtonDarkScaledIcon,
                         testing::Values(scaling_case{"WholeButton", QSize(23, 22), 0, QRect(0, 0, 23, 22)},
                                         // 22 * 10 / 23 = 9.57 -> 10; left and top 11 - 5.
                                         scaling_case{"TenWide", QSize(23, 22), 10, QRect(6, 6, 10, 10)},
                                         // 21 * 10 / 20 = 10.5 -> 11; top 10 - 5.
                                         scaling_case{"HalfRoundsUp", QSize(20, 21), 10, QRect(5, 5, 10, 11)}),
                         xo_test::case_name());

TEST(ButtonDarkIcon, MulticolourIconMovesEveryColourByOneOffset)
{
    QImage source(4, 1, QImage::Format_ARGB32);
    source.setPixel(0, 0, qRgba(10, 20, 30, 255));
    source.setPixel(1, 0, qRgba(100, 110, 120, 90)); // exactly the normal colour
    source.setPixel(2, 0, qRgba(250, 5, 128, 255));
    source.setPixel(3, 0, qRgba(101, 110, 120, 255));
    const xo::pixel_argb colour = xo::pixel_argb::from_rgba(100, 110, 120);
    // The offset from the reference colour to this highlight is red +20, green -10, blue 0.
    const xo::pixel_argb moved = xo::pixel_argb::from_rgba(120, 100, 120); // red +20, green -10

    icon_button b;
    // Multicolour: the highlight is moved and the normal colour is colour.
    b.button->set_multicolor_icon(write_icon("many_colours", source), -1, -1, moved, colour);
    const xo::button_dark::img_highlighter& icon = b.button->icon_normal;
    ASSERT_TRUE(icon.multicolor);
    // The normal image is the source unchanged.
    EXPECT_EQ(*icon.image_normal, source);
    // (10,20,30) + (20,-10,0) = (30,10,30), printed in blue-green-red order.
    EXPECT_EQ(bgra(*icon.image_highlighted, 0, 0), "(30,10,30,255)");
    // The reference pixel itself becomes the highlight colour and keeps its alpha 90.
    EXPECT_EQ(bgra(*icon.image_highlighted, 1, 0), "(120,100,120,90)");
    // (250,5,128) + (20,-10,0) = (270,-5,128) is clamped to (255,0,128).
    EXPECT_EQ(bgra(*icon.image_highlighted, 2, 0), "(128,0,255,255)"); // clamped both ways
    // The disabled image keeps the source colours and halves the alpha, rounding down: 255 to 127.
    EXPECT_EQ(bgra(*icon.image_disabled, 2, 0), "(128,5,250,127)");
    // Alpha 90 halves to 45.
    EXPECT_EQ(bgra(*icon.image_disabled, 1, 0), "(120,110,100,45)");
}

TEST(ButtonDarkIcon, MulticolourReferenceIsTheFirstNearestPixelElseBlack)
{
    // No pixel matches: the first at the smallest distance (2) is the reference.
    QImage near(3, 1, QImage::Format_ARGB32);
    // The pixels at 1 and 2 both differ from (100,100,100) by 2; the first of them is the
    // reference.
    near.setPixel(0, 0, qRgba(50, 50, 50, 255));
    near.setPixel(1, 0, qRgba(101, 101, 100, 255));
    near.setPixel(2, 0, qRgba(100, 101, 101, 255));
    xo::button_dark::img_highlighter icon;
    icon.multicolor = true;
    icon.color = xo::pixel_argb::from_rgba(100, 100, 100);
    // Offset from reference (101,101,100) is (10,10,10), so (50,50,50) becomes (60,60,60); had the
    // second pixel been taken, it would be (61,60,59).
    icon.highlight_color = xo::pixel_argb::from_rgba(111, 111, 110);
    // A standalone img_highlighter: multicolor and both colours must be set before load reads the
    // file.
    icon.load(write_icon("near", near));
    EXPECT_EQ(bgra(*icon.image_highlighted, 0, 0), "(60,60,60,255)");

    // Every pixel as far away as colours go: the reference is black.
    QImage far(1, 1, QImage::Format_ARGB32);
    far.setPixel(0, 0, qRgba(255, 255, 255, 255));
    icon.color = xo::pixel_argb::from_rgba(0, 0, 0);
    icon.highlight_color = xo::pixel_argb::from_rgba(5, 6, 7);
    icon.load(write_icon("far", far));
    // The reference is black, so the offset is the highlight (5,6,7) itself, and 255 plus each
    // part is clamped to 255.
    EXPECT_EQ(bgra(*icon.image_highlighted, 0, 0), "(255,255,255,255)");
    // The normal image stays the source pixel.
    EXPECT_EQ(bgra(*icon.image_normal, 0, 0), "(255,255,255,255)");
}

// The recolouring walks 4-byte pixels: an icon stored as one grey byte per
// pixel is brought to that layout first.
TEST(ButtonDarkIcon, GreyIconsAreRecolouredLikeAnyOther)
{
    QImage grey_icon(3, 2, QImage::Format_Grayscale8);
    // Every pixel black at full opacity once loaded.
    grey_icon.fill(0);
    const QString path = write_icon("grey_3x2", grey_icon);
    // The saved file loads in another format, so the conversion to 4-byte pixels is exercised.
    ASSERT_NE(QImage(path).format(), QImage::Format_ARGB32);
    icon_button b;
    b.button->set_icon(path, -1, -1, highlight, grey);
    const QImage& normal = *b.button->icon_normal.image_normal;
    ASSERT_EQ(normal.size(), QSize(3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(bgra(normal, x, y), "(133,136,129,255)") << x << "," << y;
    // The disabled copy halves 255 to 127.
    EXPECT_EQ(bgra(*b.button->icon_normal.image_disabled, 2, 1), "(133,136,129,127)");
}

TEST(ButtonDarkIcon, CheckedIconReplacesTheNormalOneWhileChecked)
{
    icon_button b;
    const xo::pixel_argb blue = xo::pixel_argb::from_rgba(0, 0, 200);
    const xo::pixel_argb red = xo::pixel_argb::from_rgba(200, 0, 0);
    b.button->set_icon(black_icon(), -1, -1, highlight, grey);
    // The checked icon is 3 x 3, with red as its highlight and blue as its normal colour.
    b.button->set_checked_icon(write_icon("small_3x3", filled(3, 3, 0, 0, 0, 255)), -1, -1, red, blue);
    b.button->setCheckable(true);
    // The checked icon carries the state: the sunken border goes.
    EXPECT_FALSE(b.button->checked_border);
    // No checked rule remains in the composed sheet.
    EXPECT_EQ(b.button->styleSheet().indexOf("QPushButton::checked"), -1);

    // Unchecked, the 13 x 13 normal icon is shown.
    EXPECT_EQ(widget_probe::painted_pixels(grab(*b.button)), 13 * 13);
    b.button->setChecked(true);
    const QImage checked = grab(*b.button);
    // Checked, only the 3 x 3 checked icon is painted.
    EXPECT_EQ(widget_probe::painted_pixels(checked), 3 * 3);
    // Centred by its own size, highlighted because it is checked.
    EXPECT_EQ(bgra(checked, 10, 9), "(0,0,200,255)");
}

TEST(ButtonDarkIcon, PressedIconShowsWhileTheButtonIsDown)
{
    icon_button b;
    b.button->set_icon(black_icon(), -1, -1, highlight, grey);
    // The pressed icon is placed at (0,0).
    b.button->set_pressed_icon(write_icon("small_3x3", filled(3, 3, 0, 0, 0, 255)), 0, 0, highlight, grey);
    // Unlike a checked icon, a pressed icon leaves both border switches on.
    EXPECT_TRUE(b.button->pressed_border);
    EXPECT_TRUE(b.button->checked_border);
    EXPECT_EQ(widget_probe::painted_pixels(grab(*b.button)), 13 * 13);
    // setDown shows the pressed state without sending mouse events.
    b.button->setDown(true);
    const QImage down = grab(*b.button);
    EXPECT_EQ(widget_probe::painted_pixels(down), 3 * 3);
    // Drawn at (0,0) in the normal grey.
    EXPECT_EQ(bgra(down, 0, 0), "(133,136,129,255)");
}

// A state icon set before any normal icon: the other state has nothing to
// show and shows nothing.
TEST(ButtonDarkIcon, StateIconWithoutANormalIconPaintsNothingInTheOtherState)
{
    icon_button b;
    b.button->setCheckable(true);
    b.button->set_checked_icon(black_icon(), -1, -1, highlight, grey);
    // Unchecked, with no normal icon, nothing is painted.
    EXPECT_EQ(widget_probe::painted_pixels(grab(*b.button)), 0);
    b.button->setChecked(true);
    EXPECT_EQ(widget_probe::painted_pixels(grab(*b.button)), 13 * 13);
}

TEST(ButtonDarkIcon, MissingIconFileIsReportedAndShowsNothing)
{
    icon_button b;
    const QString missing = QStringLiteral("/nonexistent/icon.png");
    // Collects Qt messages emitted while it lives.
    widget_probe::message_capture capture;
    b.button->set_icon(missing, -1, -1, highlight, grey);
    EXPECT_EQ(capture.messages(), QStringList() << "Can't open icon \"/nonexistent/icon.png\"");
    // A failed load leaves the icon width at 0.
    EXPECT_EQ(b.button->icon_normal.width, 0);
    EXPECT_EQ(widget_probe::painted_pixels(grab(*b.button)), 0);
    // Width is icon width plus both margins: 0 + 3 + 4 = 7, set as both minimum and maximum.
    b.button->adjust_width_to_icon(3, 4);
    EXPECT_EQ(b.button->minimumWidth(), 7);
    EXPECT_EQ(b.button->maximumWidth(), 7);
}

TEST(ButtonDarkIcon, WidthAdjustsToTheIcon)
{
    icon_button b;
    b.button->set_icon(black_icon(), -1, -1, highlight, grey);
    b.button->adjust_width_to_icon(10, 5);
    // 13 + 10 + 5 = 28.
    EXPECT_EQ(b.button->minimumWidth(), 28);
    EXPECT_EQ(b.button->maximumWidth(), 28);
}

TEST(ButtonDarkIcon, CheckedFrameOutlinesACheckedButton)
{
    icon_button b;
    b.button->set_icon(black_icon(), -1, -1, highlight, grey);
    // Every style switch on, including the checked frame.
    b.button->set_style(true, true, true, true);
    b.button->setCheckable(true);
    // Unchecked, the left edge stays transparent.
    EXPECT_EQ(bgra(grab(*b.button), 0, 10), "(0,0,0,0)");
    b.button->setChecked(true);
    const QImage framed = grab(*b.button);
    // The midpoints of all four edges of the 23 x 22 button carry the frame in the normal grey.
    for (const QPoint& p : {QPoint(0, 10), QPoint(22, 10), QPoint(11, 0), QPoint(11, 21)})
        EXPECT_EQ(bgra(framed, p.x(), p.y()), "(133,136,129,255)") << p.x() << "," << p.y();
    // x = 2 lies inside the frame and left of the icon, which starts at x = 5, so it stays clear.
    EXPECT_EQ(bgra(framed, 2, 10), "(0,0,0,0)");
}

TEST(ButtonDarkIcon, OwnerPaintsLastOverTheIcon)
{
    icon_button b;
    b.button->set_icon(black_icon(), -1, -1, highlight, grey);
    // Covers (0,0)-(7,7), over the icon's top-left corner at (5,4).
    b.button->custom_paint = [](QPainter& painter) { painter.fillRect(QRect(0, 0, 8, 8), QColor(1, 2, 3)); };
    const QImage shot = grab(*b.button);
    // The owner's fill wins where it overlaps the icon.
    EXPECT_EQ(bgra(shot, 5, 4), "(3,2,1,255)");
    // (9,9) lies outside the fill and still shows the icon.
    EXPECT_EQ(bgra(shot, 9, 9), "(133,136,129,200)");
}

TEST(ButtonDarkIcon, PainterRefusesButtonsOfOtherClasses)
{
    xo::button_dark::img_highlighter icon;
    // Returns a callable taking a painter and the button to paint on.
    const auto paint = icon.get_custom_paint_ex(0, 0);
    QPushButton plain;
    QImage canvas(4, 4, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    try {
        // A QPushButton that is not a button_dark makes the callable throw a std::string.
        paint(painter, &plain);
        FAIL() << "no assertion";
    } catch (const std::string& text) {
        // rfind(..., 0) == 0 tests that the text starts with the assertion prefix.
        EXPECT_EQ(text.rfind("assert \"bd\" failed at ", 0), 0u) << text;
    }
}

} // namespace
