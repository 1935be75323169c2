// HSV and HCL conversions of single colours and an image multiplied by a
// colour.

#include "drawing_fixtures.h"

#include "support/case_name.h"

#include "xo/image_colour_conversions.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <array>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

using drawing_fixtures::case_name;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

using rgb = std::array<int, 3>;

// --- HSV ------------------------------------------------------------------------------

struct hsv_to_pixel_case {
    std::string name;
    float h, s, v;
    rgb expected; // red, green, blue
    // True sends h, s and v through pixel_hsv as ints, with s and v in percent where 100 is full;
    // false sends them through pixel_hsv_float, where full saturation and value are 1.
    bool integer_form;
};

class HsvToPixel : public testing::TestWithParam<hsv_to_pixel_case> {};

TEST_P(HsvToPixel, BuildsRedGreenBlue)
{
    const hsv_to_pixel_case& c = GetParam();
    // The static_cast to int drops any fraction, so only the float rows carry fractional values
    // such as 0.5f.
    const xo::pixel<3, unsigned char> p =
        c.integer_form ? xo::pixel_hsv<xo::pixel<3, unsigned char>>(static_cast<int>(c.h), static_cast<int>(c.s),
                                                                    static_cast<int>(c.v))
                       : xo::pixel_hsv_float<xo::pixel<3, unsigned char>>(c.h, c.s, c.v);
    EXPECT_EQ((rgb{p[0], p[1], p[2]}), c.expected);
}

// Traced through the integer steps of hsv_in_int, MutedBlue gives value 80*255/100 = 204 and
// saturation 50*255/100 = 127. Hue 200 lies in sextant 3 with rest 20, so x = (255 -
// 127*20/60)*204/255 = 213*204/255 = 170 and p = 128*204/255 = 102, placed as {p, x, value}. Hues
// -30 and 390 wrap to 330 and 30. The float rows show 127.5 becoming 128 for orange's green but
// 127 for grey.
INSTANTIATE_TEST_SUITE_P(Table, HsvToPixel,
                         testing::Values(hsv_to_pixel_case{"Orange", 30, 100, 100, {255, 128, 0}, true},
                                         hsv_to_pixel_case{"NegativeHue", -30, 100, 100, {255, 0, 128}, true},
                                         hsv_to_pixel_case{"HuePastATurn", 390, 100, 100, {255, 128, 0}, true},
                                         hsv_to_pixel_case{"MutedBlue", 200, 50, 80, {102, 170, 204}, true},
                                         hsv_to_pixel_case{"Grey", 0, 0, 50, {127, 127, 127}, true},
                                         hsv_to_pixel_case{"FloatOrangeHalfRoundsUp", 30, 1, 1, {255, 128, 0}, false},
                                         hsv_to_pixel_case{"FloatGreyTruncated", 0, 0, 0.5f, {127, 127, 127}, false},
                                         hsv_to_pixel_case{"FloatNegativeHue", -30, 1, 1, {255, 0, 128}, false}),
                         case_name<hsv_to_pixel_case>);

TEST(HsvToPixel, FourBytePixelIsBlueGreenRedAndZero)
{
    // Hue 0 is pure red, so red lands in index 2 and index 3 stays 0. The float call at hue 30
    // puts its half channel 128 in index 1, green.
    const xo::pixel<4, unsigned char> p = xo::pixel_hsv<xo::pixel<4, unsigned char>>(0, 100, 100);
    EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{0, 0, 255, 0}));
    const xo::pixel<4, unsigned char> q = xo::pixel_hsv_float<xo::pixel<4, unsigned char>>(30, 1, 1);
    EXPECT_EQ((std::array<int, 4>{q[0], q[1], q[2], q[3]}), (std::array<int, 4>{0, 128, 255, 0}));
}

TEST(HsvToPixel, ExtremeArgumentsAreDefined)
{
    // Whatever the arguments, no undefined arithmetic (the sanitizer builds
    // check that) ...
    for (int value : {INT_MIN, -1000001, 101, 1000001, INT_MAX}) {
        // The results are discarded: these calls only have to run without undefined behaviour.
        xo::pixel_hsv<xo::pixel<3, unsigned char>>(value, value, value);
        xo::pixel_hsv_float<xo::pixel<3, unsigned char>>(static_cast<float>(value), 1e30f, -1e30f);
    }
    // ... and, where int arithmetic holds them, the channels of the
    // algorithm: hues of any size wrap, saturation and value keep the low 8
    // bits of their channels.
    struct extreme {
        int h, s, v;
        rgb expected;
    };
    // In the first row, INT_MAX % 360 is 127, which is sextant 2 with rest 7. So f = 53, 255*53/60
    // = 225 and x = 255 - 225 = 30. In the fifth row the low bits of -1274745 are 135 and those of
    // -2549745 are 15.
    for (const extreme& e : {extreme{INT_MAX, 100, 100, {0, 255, 30}},       // hue 127
                             extreme{-1000001, 100, 100, {175, 255, 0}},     // hue 79
                             extreme{0, 0, -1000000, {16, 16, 16}},          // -2550000
                             extreme{0, -1000000, 100, {255, 255, 255}},     // no saturation: grey
                             extreme{30, 1000000, 100, {255, 135, 15}},      // x -1274745, p -2549745
                             extreme{200, 50, 1000000, {0, 80, 240}}}) {     // V 2550000
        const xo::pixel<3, unsigned char> p = xo::pixel_hsv<xo::pixel<3, unsigned char>>(e.h, e.s, e.v);
        EXPECT_EQ((rgb{p[0], p[1], p[2]}), e.expected) << e.h << ", " << e.s << ", " << e.v;
    }
    // A value beyond 2^31 in single precision is a multiple of 256: every
    // channel keeps 0.
    const xo::pixel<3, unsigned char> huge = xo::pixel_hsv_float<xo::pixel<3, unsigned char>>(30, 1, 1e30f);
    EXPECT_EQ((rgb{huge[0], huge[1], huge[2]}), (rgb{0, 0, 0}));
    // Out-of-range saturation keeps the low 8 bits: p = (255 - 382) * 255 / 255.
    const xo::pixel<3, unsigned char> p = xo::pixel_hsv<xo::pixel<3, unsigned char>>(0, 150, 100);
    EXPECT_EQ(p[2], static_cast<unsigned char>(-127));
}

// The integer steps as written, in int, or nothing where one of them would
// overflow.
std::optional<rgb> hsv_in_int(int h, int s, int v)
{
    // Both products are checked before dividing, because v*255 and s*255 are the first steps that
    // can leave int. Any overflow returns nullopt, and the caller skips that triple.
    int v255 = 0, s255 = 0;
    if (__builtin_mul_overflow(v, 255, &v255) || __builtin_mul_overflow(s, 255, &s255))
        return std::nullopt;
    // Integer division truncates toward zero, so 50 percent gives 12750/100 = 127, and -300 gives
    // -765.
    const int value = v255 / 100;
    // Masking a two's-complement int with 0xFF gives the same byte as converting it to unsigned
    // char, so -127 becomes 129.
    const auto low = [](int channel) { return channel & 0xFF; };
    // Zero or negative saturation returns grey before the hue is touched, so no wrap or sextant is
    // computed for it.
    if (s <= 0)
        return rgb{low(value), low(value), low(value)};
    // C++ % keeps the sign of the dividend, so -7201 % 360 is -1 and the next step lifts it to
    // 359. Every hue ends in 0..359 and every i in 0..5.
    h %= 360;
    if (h < 0)
        h += 360;
    const int saturation = s255 / 100;
    const int i = h / 60;
    const int rest = h - 60 * i;
    // Across an even sextant f falls from 60 to 0, and across an odd one it rises. At f = 60,
    // sf/60 equals saturation, so x equals p; at f = 0, x equals value.
    const int f = i % 2 == 1 ? rest : 60 - rest;
    int sf = 0, p = 0, x = 0;
    // The products are checked in the order they are used, since x needs sf. The divisions by 255
    // that follow cannot overflow.
    if (__builtin_mul_overflow(255 - saturation, value, &p) || __builtin_mul_overflow(saturation, f, &sf) ||
        __builtin_mul_overflow(255 - sf / 60, value, &x))
        return std::nullopt;
    p /= 255;
    x /= 255;
    // Each row places value, the moving channel x and the floor p as red, green and blue for one
    // 60-degree sextant, picked by i.
    const rgb by_sextant[6] = {{value, x, p}, {x, value, p}, {p, value, x},
                               {p, x, value}, {x, p, value}, {value, p, x}};
    const rgb& c = by_sextant[i];
    return rgb{low(c[0]), low(c[1]), low(c[2])};
}

// Saturation and value are not clamped: wherever the int arithmetic is
// defined, the channels are its low 8 bits, however large the numbers.
TEST(HsvToPixel, LargeSaturationAndValueKeepTheIntArithmetic)
{
    // 2000000*255/100 is 5100000, and 5100000 - 19921*256 leaves 224.
    const xo::pixel<3, unsigned char> grey = xo::pixel_hsv<xo::pixel<3, unsigned char>>(0, 0, 2000000);
    EXPECT_EQ((rgb{grey[0], grey[1], grey[2]}), (rgb{224, 224, 224})) << "5100000 keeps its low 8 bits";

    int compared = 0;
    // 8421504 is the largest int whose product with 255 still fits (2147483520), so the grid
    // reaches the edge where hsv_in_int still answers. Triples it refuses are skipped, and
    // compared must pass 300 of the 702 so that the loop cannot pass by skipping nearly all of
    // them.
    for (int h : {0, 45, 100, 359, -1, -7201})
        for (int s : {-5, 0, 1, 99, 100, 101, 150, 1000, 10000, 99999, 1000001, 3000000, 8421504})
            for (int v : {-300, 0, 37, 100, 1000, 99999, 1000001, 2000000, 8421504}) {
                const std::optional<rgb> expected = hsv_in_int(h, s, v);
                if (!expected)
                    continue;
                ++compared;
                const xo::pixel<3, unsigned char> p = xo::pixel_hsv<xo::pixel<3, unsigned char>>(h, s, v);
                EXPECT_EQ((rgb{p[0], p[1], p[2]}), *expected) << h << ", " << s << ", " << v;
            }
    EXPECT_GT(compared, 300);
}

struct rgb_to_hsv_case {
    std::string name;
    rgb colour;
    // Hue is in whole degrees; saturation and value are in whole percent.
    std::array<int, 3> expected; // degrees, percent, percent
};

class RgbToHsvCases : public testing::TestWithParam<rgb_to_hsv_case> {};

TEST_P(RgbToHsvCases, IntegerDegreesAndPercent)
{
    const rgb_to_hsv_case& c = GetParam();
    // The outputs start at -1, so a call that leaves any of them unset cannot match a row.
    int h = -1, s = -1, v = -1;
    xo::rgb_to_hsv(static_cast<unsigned char>(c.colour[0]), static_cast<unsigned char>(c.colour[1]),
                   static_cast<unsigned char>(c.colour[2]), h, s, v);
    EXPECT_EQ((std::array<int, 3>{h, s, v}), c.expected);
}

// In this integer form pure blue comes back as 239, not 240. Brown shows truncated percents: value
// 200/255 is 78.4 and saturation 150/200 is 75, while the hue 60*(100-50)/150 is 20.
INSTANTIATE_TEST_SUITE_P(Table, RgbToHsvCases,
                         testing::Values(rgb_to_hsv_case{"Red", {255, 0, 0}, {0, 100, 100}},
                                         rgb_to_hsv_case{"Green", {0, 255, 0}, {120, 100, 100}},
                                         rgb_to_hsv_case{"BlueJustBelow240", {0, 0, 255}, {239, 100, 100}},
                                         rgb_to_hsv_case{"Orange", {255, 128, 0}, {30, 100, 100}},
                                         rgb_to_hsv_case{"Grey", {128, 128, 128}, {0, 0, 50}},
                                         rgb_to_hsv_case{"Brown", {200, 100, 50}, {20, 75, 78}}),
                         case_name<rgb_to_hsv_case>);

TEST(RgbToHsv, FloatFormGivesDegreesAndFractions)
{
    float h = -1, s = -1, v = -1;
    xo::rgb_to_hsv_float(255, 128, 0, h, s, v);
    // The hue is 60*128/255, about 30.12, kept unrounded; saturation and value are fractions that
    // reach 1.
    EXPECT_NEAR(h, 128.0f / 255.0f * 60.0f, 1e-4f);
    EXPECT_FLOAT_EQ(s, 1.0f);
    EXPECT_FLOAT_EQ(v, 1.0f);
}

// --- HCL ------------------------------------------------------------------------------

struct hcl_case {
    std::string name;
    // Hue is in thousandths of a degree, so a turn is 360000. Chroma and luminance run to 100000.
    int h, c, l;
    rgb expected_8;
    rgb expected_16;
};

class HclToRgb : public testing::TestWithParam<hcl_case> {};

// The int, unsigned char, unsigned short and float output overloads must all give the same
// channels for one input. The float results are cast to int before comparing, so a fraction below
// one step does not fail.
TEST_P(HclToRgb, EightAndSixteenBitsInEveryType)
{
    const hcl_case& k = GetParam();
    int r = -1, g = -1, b = -1;
    xo::hcl_to_rgb_8(k.h, k.c, k.l, r, g, b);
    EXPECT_EQ((rgb{r, g, b}), k.expected_8) << "int";
    unsigned char r8 = 0, g8 = 0, b8 = 0;
    xo::hcl_to_rgb_8(k.h, k.c, k.l, r8, g8, b8);
    EXPECT_EQ((rgb{r8, g8, b8}), k.expected_8) << "unsigned char";
    unsigned short r16 = 0, g16 = 0, b16 = 0;
    xo::hcl_to_rgb_16(k.h, k.c, k.l, r16, g16, b16);
    EXPECT_EQ((rgb{r16, g16, b16}), k.expected_16) << "unsigned short";
    xo::hcl_to_rgb_16(k.h, k.c, k.l, r, g, b);
    EXPECT_EQ((rgb{r, g, b}), k.expected_16) << "int";
    float rf = -1, gf = -1, bf = -1;
    xo::hcl_to_rgb_16(k.h, k.c, k.l, rf, gf, bf);
    EXPECT_EQ((rgb{static_cast<int>(rf), static_cast<int>(gf), static_cast<int>(bf)}), k.expected_16) << "float";
}

// Half chroma at mid luminance spans 64 to 192 in 8 bits, and 16384 to 49152 in 16.
// OutOfRangeClamped shows chroma 200000 and luminance -5 cut back into range, giving black at any
// hue. A hue of -60000 wraps to 300000, which is magenta.
INSTANTIATE_TEST_SUITE_P(
    Table, HclToRgb,
    testing::Values(hcl_case{"Red", 0, 100000, 50000, {255, 0, 0}, {65535, 0, 0}},
                    hcl_case{"Orange", 30000, 100000, 50000, {255, 128, 0}, {65535, 32768, 0}},
                    hcl_case{"HalfChroma", 0, 50000, 50000, {192, 64, 64}, {49152, 16384, 16384}},
                    // The chroma is cut to the 40000 that luminance 80000 allows.
                    hcl_case{"ChromaCut", 0, 100000, 80000, {255, 153, 153}, {65535, 39321, 39321}},
                    hcl_case{"FullLuminance", 123456, 100000, 100000, {255, 255, 255}, {65535, 65535, 65535}},
                    hcl_case{"NegativeHueWraps", -60000, 100000, 50000, {255, 0, 255}, {65535, 0, 65535}},
                    hcl_case{"OutOfRangeClamped", 120000, 200000, -5, {0, 0, 0}, {0, 0, 0}}),
    case_name<hcl_case>);

TEST(HclToRgb, AdaptingTheLuminanceKeepsTheChroma)
{
    unsigned short r = 0, g = 0, b = 0;
    // These rows and ChromaCut agree with chroma c fitting luminance l while c ≤ 2*min(l, 100000 -
    // l). The adapting form moves l to the nearest such value: full chroma forces 50000, and 40000
    // needs at least 20000, which gives red 0.4*65535 = 26214.
    xo::hcl_to_rgb_16_adapt_luminance(0, 100000, 80000, r, g, b); // l moves to 50000
    EXPECT_EQ((rgb{r, g, b}), (rgb{65535, 0, 0}));
    xo::hcl_to_rgb_16_adapt_luminance(0, 40000, 10000, r, g, b); // l moves to 20000
    EXPECT_EQ((rgb{r, g, b}), (rgb{26214, 0, 0}));
    xo::hcl_to_rgb_16_adapt_luminance(0, 40000, 60000, r, g, b); // fits: unchanged
    unsigned short r2 = 0, g2 = 0, b2 = 0;
    xo::hcl_to_rgb_16(0, 40000, 60000, r2, g2, b2);
    EXPECT_EQ((rgb{r, g, b}), (rgb{r2, g2, b2}));
}

TEST(HclToRgb, ExtremeHuesAreWrapped)
{
    int r = -1, g = -1, b = -1;
    xo::hcl_to_rgb_8(INT_MIN, 100000, 50000, r, g, b);
    int r2 = -1, g2 = -1, b2 = -1;
    // INT_MIN % 360000 is negative but small, so adding 360000 puts the same hue inside one turn
    // without overflow. Equal colours show that INT_MIN wraps like any other hue.
    xo::hcl_to_rgb_8(INT_MIN % 360000 + 360000, 100000, 50000, r2, g2, b2);
    EXPECT_EQ((rgb{r, g, b}), (rgb{r2, g2, b2}));
}

struct rgb_to_hcl_case {
    std::string name;
    rgb colour;
    // Picks the unsigned short overload, where 65535 is full, instead of the unsigned char one.
    bool sixteen_bits;
    std::array<int, 3> expected; // h, c, l
};

class RgbToHclCases : public testing::TestWithParam<rgb_to_hcl_case> {};

TEST_P(RgbToHclCases, FixedPointHueChromaLuminance)
{
    const rgb_to_hcl_case& k = GetParam();
    int h = -1, c = -1, l = -1;
    if (k.sixteen_bits)
        xo::rgb_to_hcl(static_cast<unsigned short>(k.colour[0]), static_cast<unsigned short>(k.colour[1]),
                       static_cast<unsigned short>(k.colour[2]), h, c, l);
    else
        xo::rgb_to_hcl(static_cast<unsigned char>(k.colour[0]), static_cast<unsigned char>(k.colour[1]),
                       static_cast<unsigned char>(k.colour[2]), h, c, l);
    EXPECT_EQ((std::array<int, 3>{h, c, l}), k.expected);
}

// Both depths share one fixed-point scale. DarkBlue8 gives chroma (30-10)*100000/255 = 7843, while
// the same numbers in 16 bits give 20*100000/65535 = 30, truncated. MagentaSideOfRed lands at
// 360000 - 60000*51/255 = 348000 rather than at a negative hue.
INSTANTIATE_TEST_SUITE_P(
    Table, RgbToHclCases,
    testing::Values(rgb_to_hcl_case{"Red8", {255, 0, 0}, false, {0, 100000, 50000}},
                    rgb_to_hcl_case{"Red16", {65535, 0, 0}, true, {0, 100000, 50000}},
                    rgb_to_hcl_case{"DarkBlue8", {10, 20, 30}, false, {210000, 7843, 7843}},
                    rgb_to_hcl_case{"DarkBlue16", {10, 20, 30}, true, {210000, 30, 30}},
                    rgb_to_hcl_case{"Grey", {77, 77, 77}, false, {0, 0, 30196}},
                    rgb_to_hcl_case{"GreenAndBlueTieIsBlue", {0, 200, 200}, false, {180000, 78431, 39215}},
                    rgb_to_hcl_case{"RedAndGreenTieIsRed", {200, 200, 0}, false, {60000, 78431, 39215}},
                    rgb_to_hcl_case{"MagentaSideOfRed", {255, 0, 51}, false, {348000, 100000, 50000}},
                    rgb_to_hcl_case{"Green16", {0, 65535, 0}, true, {120000, 100000, 50000}}),
    case_name<rgb_to_hcl_case>);

// Every 8-bit colour comes back within one step per channel.
TEST(Hcl, EightBitRoundTrip)
{
    // Walks all 16777216 colours through rgb_to_hcl and back, keeping the largest channel
    // difference seen.
    int worst = 0;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                int h = 0, c = 0, l = 0;
                xo::rgb_to_hcl(static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                               static_cast<unsigned char>(b), h, c, l);
                int r2 = 0, g2 = 0, b2 = 0;
                xo::hcl_to_rgb_8(h, c, l, r2, g2, b2);
                worst = std::max({worst, std::abs(r - r2), std::abs(g - g2), std::abs(b - b2)});
            }
    EXPECT_LE(worst, 1);
}

// --- QImage times QColor ----------------------------------------------------------------

TEST(ImageTimesColour, MultipliesEachChannelByItsOwn)
{
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(200, 150, 100, 255));
    image.setPixel(1, 0, qRgba(255, 255, 255, 200));
    // Each channel becomes its product with the colour's channel over 255. So 150*128/255, about
    // 75.3, is stored as 75, and 255*128/255 is 128. The result is a new image.
    const QImage result = image * QColor(255, 128, 0, 255);
    EXPECT_EQ(result.format(), QImage::Format_ARGB32);
    EXPECT_EQ(result.pixel(0, 0), qRgba(200, 75, 0, 255));
    EXPECT_EQ(result.pixel(1, 0), qRgba(255, 128, 0, 200));
    EXPECT_EQ(image.pixel(0, 0), qRgba(200, 150, 100, 255)) << "the caller's image is untouched";
    EXPECT_EQ(image.pixel(1, 0), qRgba(255, 255, 255, 200)) << "the caller's image is untouched";
    // Alpha is scaled the same way: 200*128/255 is about 100.4, read back as 100.
    const QImage half_alpha = image * QColor(255, 255, 255, 128);
    EXPECT_EQ(qAlpha(half_alpha.pixel(1, 0)), 100);
}

TEST(ImageTimesColour, OtherFormatsComeBackAsArgb32)
{
    QImage indexed(3, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(10, 20, 30)});
    indexed.fill(0);
    // Opaque white changes no channel, so the result shows the indexed pixel converted but
    // unchanged. A null image multiplies to a null image.
    const QImage result = indexed * QColor(255, 255, 255, 255);
    EXPECT_EQ(result.format(), QImage::Format_ARGB32);
    EXPECT_EQ(result.pixel(2, 1), qRgba(10, 20, 30, 255));
    EXPECT_TRUE((QImage() * QColor(Qt::red)).isNull());
}

} // namespace
