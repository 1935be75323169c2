// The RAW tone step: gamma tables and black and white levels for every
// representation and pixel size, the sizes they refuse, their timer reports,
// and independence from the worker count.

#include "operation_fixtures.h"
#include "support/capture.h"

#include "xo/image_simple.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace operation_fixtures;
using testing::HasSubstr;

namespace {

// The loader's exponent: the float with bits 0x3EE8BA2E.
float load_gamma()
{
    // Copies the bit pattern into a float with memcpy, so the loader's exponent is reproduced
    // exactly instead of through a rounded decimal literal.
    const std::uint32_t bits = 0x3EE8BA2Eu;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int word_at(const plain_image& pixels, int x, int y, int c)
{
    std::uint16_t word;
    // Each 8-byte pixel holds four 16-bit words, so channel c of pixel x starts at byte 8x + 2c of
    // the row; memcpy reads the word without relying on the row pointer's alignment.
    std::memcpy(&word, pixels.data_row(y) + x * 8 + 2 * c, 2);
    return word;
}

void set_word(plain_image& pixels, int x, int y, int c, int value)
{
    const auto word = static_cast<std::uint16_t>(value);
    std::memcpy(pixels.data_row(y) + x * 8 + 2 * c, &word, 2);
}

// Channel c of pixel (x, y): a byte, or a 16-bit word for 8-byte pixels.
int channel(const plain_image& pixels, int x, int y, int c)
{
    // Only 8-byte images are read as words; every other size goes through the byte accessor, so
    // this works for both the 4-byte and 8-byte levels cases.
    return pixels.bytes == 8 ? word_at(pixels, x, y, c) : pixels.at(x, y, c);
}

int colour_channels(int bytes)
{
    // A 1-byte image has one grey channel; every other size has three colour channels, and the
    // fourth byte or word (alpha) is never touched by the reference.
    return bytes == 1 ? 1 : 3;
}

// Random 16-bit words with the ends of the range among them.
plain_image random_words(int width, int height, unsigned seed)
{
    // Starts from random bytes and then puts 0, 1, 65534 and 65535 into the colour words of the
    // first pixels of row 0, so both ends of the 16-bit range always reach the curve; i < width
    // keeps images narrower than 4 pixels in bounds.
    plain_image pixels = random_pixels(width, height, 8, seed);
    const int ends[] = {0, 1, 65534, 65535};
    for (int i = 0; i < 4 && i < width; ++i)
        for (int c = 0; c < 3; ++c)
            set_word(pixels, i, 0, c, ends[i]);
    return pixels;
}

plain_image every_value(int bytes)
{
    // Words get random values with the extremes instead of an exhaustive run over all 65536
    // values.
    if (bytes == 8)
        return random_words(31, 17, 3);
    // 17 x 16 pixels (1-byte FreeImage rows are padded); channel c of pixel i
    // holds (i * (2c + 1)) mod 256, so every byte value occurs in each.
    plain_image pixels(17, 16, bytes);
    // Because 2c + 1 is odd, multiplying by it is a bijection mod 256, so i = 0..255 already hits
    // every byte once per channel; for example c = 1, i = 86 gives 258 mod 256 = 2.
    for (int i = 0; i < 17 * 16; ++i)
        for (int c = 0; c < bytes; ++c)
            pixels.at(i % 17, i / 17, c) = static_cast<unsigned char>(i * (2 * c + 1));
    return pixels;
}

// --- Plain definitions --------------------------------------------------------------

int gamma_8(int value, float gamma)
{
    // Float version for byte channels: value 64 with gamma 2.2 gives (64 / 255)^2.2 * 255 = 12.18,
    // rounded to 12; with gamma 0, pow returns 1 even for 0, so every value becomes 255.
    return static_cast<int>(std::round(std::pow(static_cast<float>(value) / 255.0f, gamma) * 255.0f));
}

int gamma_16(int value, float gamma)
{
    // Word channels are computed in double, with the same rounding to the nearest integer as the
    // byte version.
    return static_cast<int>(std::round(std::pow(value / 65535.0, static_cast<double>(gamma)) * 65535.0));
}

// Takes the pixels by value and rewrites only the colour channels of the copy, so the caller's
// input stays available for comparison.
plain_image gamma_reference(plain_image pixels, float gamma)
{
    for (int y = 0; y < pixels.h; ++y)
        for (int x = 0; x < pixels.w; ++x)
            for (int c = 0; c < colour_channels(pixels.bytes); ++c) {
                if (pixels.bytes == 8)
                    set_word(pixels, x, y, c, gamma_16(word_at(pixels, x, y, c), gamma));
                else
                    pixels.at(x, y, c) = static_cast<unsigned char>(gamma_8(pixels.at(x, y, c), gamma));
            }
    return pixels;
}

// Histogram of colour-channel sums, threshold, searches from both ends, and
// the linear map clamped to the channel range (products that are not finite
// give 0).
plain_image levels_reference(plain_image pixels, float percent)
{
    // The histogram is indexed by the sum of the three colour channels; 3 * 255 = 765 and 3 *
    // 65535 = 196605 are one past top, so pure white is clamped into the top bin by the std::min
    // below.
    const bool words = pixels.bytes == 8;
    const int top = words ? 196604 : 764;
    const float full = words ? 65535.0f : 255.0f;
    std::vector<std::int64_t> histogram(static_cast<std::size_t>(top) + 1, 0);
    for (int y = 0; y < pixels.h; ++y)
        for (int x = 0; x < pixels.w; ++x)
            ++histogram[static_cast<std::size_t>(
                std::min(top, channel(pixels, x, y, 0) + channel(pixels, x, y, 1) + channel(pixels, x, y, 2)))];
    // The count that must be exceeded is percent of the pixel count, truncated; a negative percent
    // makes it negative, so the first bin already exceeds it, and 100 or more makes it
    // unreachable.
    const auto threshold =
        static_cast<std::int64_t>((percent / 100.0f) * static_cast<float>(pixels.w * pixels.h));
    // If no bin exceeds the threshold (percent 100 or more), black stays at top and white at 0,
    // which makes the scale negative and inverts the image.
    int black = top;
    std::int64_t sum = 0;
    for (int b = 0; b <= top; ++b)
        if ((sum += histogram[static_cast<std::size_t>(b)]) > threshold) {
            // The black point is one bin below the first bin that passes the threshold, but never
            // below 0; for greys 10, 100 and 200 at 0 per cent the first bin is 30, so black is
            // 29.
            black = std::max(b - 1, 0);
            break;
        }
    int white = 0;
    sum = 0;
    for (int w = top; w >= 0; --w)
        if ((sum += histogram[static_cast<std::size_t>(w)]) > threshold) {
            // The white point is one bin above the first bin that passes from the top, except in
            // the top bin itself, which has no bin above it.
            white = w < top ? w + 1 : w;
            break;
        }
    // Both points are brightness sums, so dividing by 3 turns them into per-channel values: 29 / 3
    // and 601 / 3 give a scale of 255 / 190.67 = 1.337, mapping 100 to 120.
    const float black_point = static_cast<float>(black) / 3.0f;
    // When white equals black the divisor is 0 and the scale is infinite; the mapping below turns
    // the resulting infinities and NaNs into 0.
    const float scale = full / (static_cast<float>(white) / 3.0f - black_point);
    for (int y = 0; y < pixels.h; ++y)
        for (int x = 0; x < pixels.w; ++x)
            for (int c = 0; c < 3; ++c) {
                const float v = (static_cast<float>(channel(pixels, x, y, c)) - black_point) * scale;
                // Values are truncated, not rounded, and clamped to the range, so all white at 0.1
                // per cent (black 763, white 764, scale 765) maps 255 to 510 and clamps it to 255.
                const int mapped = !std::isfinite(v) || v <= 0.0f ? 0 : v >= full ? static_cast<int>(full)
                                                                                  : static_cast<int>(v);
                if (words)
                    set_word(pixels, x, y, c, mapped);
                else
                    pixels.at(x, y, c) = static_cast<unsigned char>(mapped);
            }
    return pixels;
}

// A 4-byte image of grey pixels (v, v, v) with alpha 255 - v, `count` of each.
plain_image greys(const std::vector<int>& values, int count = 1)
{
    // Pixels are laid out in groups of count copies per value, all in one row, so blue_channel can
    // read the results back in order.
    plain_image pixels(static_cast<int>(values.size()) * count, 1, 4);
    for (std::size_t i = 0; i < values.size(); ++i)
        for (int n = 0; n < count; ++n)
            for (int c = 0; c < 4; ++c)
                pixels.at(static_cast<int>(i) * count + n, 0, c) =
                    static_cast<unsigned char>(c == 3 ? 255 - values[i] : values[i]);
    return pixels;
}

std::vector<int> blue_channel(const plain_image& pixels)
{
    std::vector<int> values;
    // Reads channel 0 of each pixel in row 0; greys have equal colour channels, so one channel
    // stands for all three.
    for (int x = 0; x < pixels.w; ++x)
        values.push_back(pixels.at(x, 0, 0));
    return values;
}

// The operation's result on a fresh image of that kind, the same with 1 and
// 3 workers.
template <typename Kind, typename Operation>
plain_image after(const plain_image& pixels, Operation operation)
{
    // The lambda builds a fresh image on each call, so a run with one worker count never sees
    // pixels already changed by the other run.
    return same_with_1_and_3_workers<plain_image>([&] {
        typename Kind::image image = make_with<Kind>(pixels);
        operation(image);
        return plain_copy(image);
    });
}

template <typename Kind>
plain_image after_gamma(const plain_image& pixels, float gamma)
{
    return after<Kind>(pixels, [gamma](auto& image) { image.gamma(gamma); });
}

template <typename Kind>
plain_image after_levels(const plain_image& pixels, float percent)
{
    return after<Kind>(pixels, [percent](auto& image) { image.adjust_black_white(percent); });
}

} // namespace

// --- Gamma ------------------------------------------------------------------------------

template <typename Kind>
class Gamma : public testing::Test {};

using gamma_kinds = testing::Types<simple_1_kind, simple_4_kind, crossbreed_kind, freeimage_1_kind, freeimage_4_kind,
                                   freeimage_8_kind>;
TYPED_TEST_SUITE(Gamma, gamma_kinds, kind_names);

TYPED_TEST(Gamma, ColourChannelsFollowTheCurveAndAlphaStays)
{
    // Each byte value, or the extreme words, occurs in every channel, so the comparison covers the
    // whole table.
    const plain_image pixels = every_value(TypeParam::bytes);
    // Exponent 1 must give the input back, and 0 must give full scale everywhere, as the
    // reference's pow does.
    for (float gamma : {load_gamma(), 1.0f, 0.0f, 2.2f, 0.7f}) {
        SCOPED_TRACE("gamma " + std::to_string(gamma));
        const plain_image result = after_gamma<TypeParam>(pixels, gamma);
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result),
                                          xo_test::view_of(gamma_reference(pixels, gamma))));
        if (gamma == 1.0f) {
            EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(pixels)));
        }
    }
}

TYPED_TEST(Gamma, TimerReportsTheTableAndTheLookups)
{
    // The timer report is checked for its table step (8-bit or 16-bit by pixel size) and its
    // lookup step, each on its own tab-indented line.
    typename TypeParam::image image = make_with<TypeParam>(every_value(TypeParam::bytes));
    xo_test::captured_stdout captured_out;
    image.gamma(load_gamma());
    const std::string report = captured_out.text();
    EXPECT_THAT(report, HasSubstr(" \t<- gamma\n"));
    EXPECT_THAT(report, HasSubstr(TypeParam::bytes == 8 ? " \t<- 0 calc gamma lut 16bit\n"
                                                        : " \t<- 0 calc gamma lut 8bit\n"));
    EXPECT_THAT(report, HasSubstr(" \t<- 1 apply lut\n"));
}

TYPED_TEST(Gamma, RefusesExponentsBelowZeroOrNotFinite)
{
    const plain_image pixels = every_value(TypeParam::bytes);
    // -0.0001 is only just below zero; NaN and infinity are refused as not finite, while 0 itself
    // is accepted elsewhere.
    for (float gamma : {-1.0f, -0.0001f, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()}) {
        typename TypeParam::image image = make_with<TypeParam>(pixels);
        xo_test::captured_stderr captured_err;
        xo_test::captured_stdout captured_out;
        image.gamma(gamma);
        const std::string report = captured_out.text();
        // The refusal still prints the timer line and leaves every pixel as it was.
        EXPECT_THAT(captured_err.text(), HasSubstr("is not a finite number of 0 or more; the image is left unchanged."));
        EXPECT_THAT(report, HasSubstr("<- gamma"));
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(pixels))) << gamma;
    }
}

TEST(GammaTables, LoadExponentAnchors)
{
    const float gamma = load_gamma();
    EXPECT_EQ(gamma, 0.45454544f);
    const plain_image result = after_gamma<freeimage_1_kind>(
        [] {
            plain_image p(5, 1, 1);
            const unsigned char values[] = {0, 1, 64, 128, 255};
            std::memcpy(p.pixels.data(), values, 5);
            return p;
        }(),
        gamma);
    // 0 and 255 stay fixed, and a value of 1 already rises to 21.
    EXPECT_EQ(blue_channel(result), (std::vector<int>{0, 21, 136, 186, 255}));
    EXPECT_EQ(gamma_16(0, gamma), 0);
    EXPECT_EQ(gamma_16(65535, gamma), 65535);
}

TEST(GammaTables, FourBytePixelKeepsItsAlpha)
{
    plain_image pixel(1, 1, 4);
    const unsigned char bgra[] = {128, 64, 1, 7};
    std::memcpy(pixel.pixels.data(), bgra, 4);
    const plain_image result = after_gamma<simple_4_kind>(pixel, load_gamma());
    // The colour bytes follow the same table as the 1-byte case (128 to 186, 64 to 136, 1 to 21)
    // while the alpha byte 7 is kept.
    EXPECT_EQ(std::vector<int>(result.pixels.begin(), result.pixels.end()), (std::vector<int>{186, 136, 21, 7}));
}

TEST(GammaTables, ZeroSetsEveryColourToFullScale)
{
    const plain_image result = after_gamma<freeimage_8_kind>(random_words(9, 4, 5), 0.0f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(word_at(result, x, y, c), 65535);
    // The source is rebuilt with the same seed to compare the alpha word of pixel (3, 2); this
    // relies on random_words giving the same pixels for the same seed.
    const plain_image source = random_words(9, 4, 5);
    EXPECT_EQ(word_at(result, 3, 2, 3), word_at(source, 3, 2, 3));
}

TEST(GammaUnsupported, ThreeBytesAndNoBitmapPrintTheMessage)
{
    const auto message = [](int bytes) {
        return "gamma does not support images with " + std::to_string(bytes)
            + " bytes per pixel. Only 1, 4 or 8 bytes per pixel are supported.\n";
    };
    const plain_image pixels = positional_pixels(5, 3, 3);
    simple_3_kind::image simple = make_with<simple_3_kind>(pixels);
    xo_test::captured_stdout captured_out;
    simple.gamma(2.0f);
    std::string report = captured_out.text();
    // rfind with position 0 is 0 only when the report starts with the message, so the refusal is
    // printed before the timer line.
    EXPECT_EQ(report.rfind(message(3), 0), 0u) << report;
    EXPECT_THAT(report, HasSubstr("<- gamma"));
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(simple), xo_test::view_of(pixels)));

    freeimage_3_kind::image bitmap = make_with<freeimage_3_kind>(pixels);
    xo_test::captured_stdout captured_out_2;
    bitmap.gamma(2.0f);
    EXPECT_EQ(captured_out_2.text().rfind(message(3), 0), 0u);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(bitmap), xo_test::view_of(pixels)));

    // A default-constructed FreeImage image reports 0 bytes per pixel and gets the same message
    // with 0.
    xo::image_unified<xo::image_freeimage> nothing;
    xo_test::captured_stdout captured_out_3;
    nothing.gamma(2.0f);
    EXPECT_EQ(captured_out_3.text().rfind(message(0), 0), 0u);
}

TEST(GammaKeeps, TagsFlagsAndProfile)
{
    freeimage_4_kind::image image = make_with<freeimage_4_kind>(random_pixels(4, 4, 4, 2));
    image.set_icc_profile(image_fixtures::wide_gamut_profile().get());
    image.tags[QStringLiteral("Artist")] = QStringLiteral("Ada");
    image.is_raw = true;
    const long profile_size = image.get_icc_profile()->size;
    image.gamma(load_gamma());
    // Both tone steps run, and neither the profile, its transform, the tags nor the RAW flag may
    // change.
    image.adjust_black_white(0.1f);
    EXPECT_EQ(image.get_icc_profile()->size, profile_size);
    EXPECT_NE(image.get_icc_profile_transform(), nullptr);
    EXPECT_EQ(image.tags.size(), 1u);
    EXPECT_TRUE(image.is_raw);
}

// --- Black and white levels -------------------------------------------------------------

template <typename Kind>
class Levels : public testing::Test {};

using levels_kinds = testing::Types<simple_4_kind, crossbreed_kind, freeimage_4_kind, freeimage_8_kind>;
TYPED_TEST_SUITE(Levels, levels_kinds, kind_names);

TYPED_TEST(Levels, MatchesThePlainDefinition)
{
    const plain_image pixels = TypeParam::bytes == 8 ? random_words(37, 23, 9) : random_pixels(37, 23, 4, 9);
    // The list covers the threshold at nothing (0), at every pixel (100) and below zero (-3), all
    // against the reference.
    for (float percent : {0.0f, 0.1f, 5.0f, 50.0f, 99.0f, 100.0f, -3.0f}) {
        SCOPED_TRACE("percent " + std::to_string(percent));
        const plain_image result = after_levels<TypeParam>(pixels, percent);
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result),
                                          xo_test::view_of(levels_reference(pixels, percent))));
    }
}

TYPED_TEST(Levels, AllWhiteAndAllBlackStay)
{
    // All 0 gives black 0 and white 1, so zero stays zero; all 255 gives black 763 and white 764,
    // whose scale of 765 clamps 255 back to 255.
    for (int value : {0, 255}) {
        plain_image pixels(6, 5, TypeParam::bytes);
        std::fill(pixels.pixels.begin(), pixels.pixels.end(), static_cast<unsigned char>(value));
        const plain_image result = after_levels<TypeParam>(pixels, 0.1f);
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(pixels))) << value;
    }
}

TYPED_TEST(Levels, TimerReportsItsThreeSteps)
{
    typename TypeParam::image image = make_with<TypeParam>(random_pixels(8, 8, TypeParam::bytes, 1));
    xo_test::captured_stdout captured_out;
    image.adjust_black_white(0.1f);
    const std::string report = captured_out.text();
    EXPECT_THAT(report, HasSubstr(" \t<- adjust_black_white\n"));
    EXPECT_THAT(report, HasSubstr(" \t<- 0 count pixel brightness\n"));
    EXPECT_THAT(report, HasSubstr(" \t<- 1 calculate black and white point\n"));
    EXPECT_THAT(report, HasSubstr(" \t<- 2 adjust image\n"));
}

template <typename Kind>
class FourByteLevels : public testing::Test {};

using four_byte_kinds = testing::Types<simple_4_kind, crossbreed_kind, freeimage_4_kind>;
TYPED_TEST_SUITE(FourByteLevels, four_byte_kinds, kind_names);

TYPED_TEST(FourByteLevels, UniformGreyBecomes127)
{
    for (float percent : {0.0f, 0.1f, 50.0f, 99.9f}) {
        // Twelve pixels of sum 300 give black 299 and white 301 at any of these percents (99.9 per
        // cent of 12 truncates to 11), so each channel maps to (100 - 99.67) * 382.5 = 127.5,
        // truncated to 127; alpha 155 stays.
        const plain_image result = after_levels<TypeParam>(greys({100}, 12), percent);
        for (int x = 0; x < result.w; ++x) {
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(result.at(x, 0, c), 127) << percent;
            EXPECT_EQ(result.at(x, 0, 3), 155);
        }
    }
}

TYPED_TEST(FourByteLevels, PureBlackAndWhiteStay)
{
    // At 0.1 per cent of 1000 pixels the threshold is 1, so black is bin 0 (clamped from -1) and
    // white is the top bin 764; 0 stays 0 and 255 maps to just above 255, clamped back.
    const plain_image pixels = greys({0, 255}, 500);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(after_levels<TypeParam>(pixels, 0.1f)),
                                      xo_test::view_of(pixels)));
}

TYPED_TEST(FourByteLevels, PercentZeroSetsThePointsOneBinOutside)
{
    // Darkest brightness 30 (10, 10, 10), brightest 600 (200, 200, 200): black
    // point 29/3, white point 601/3.
    const plain_image result = after_levels<TypeParam>(greys({10, 100, 200}), 0.0f);
    const float black = 29.0f / 3.0f;
    const float scale = 255.0f / (601.0f / 3.0f - black);
    const std::vector<int> expected = {static_cast<int>((10.0f - black) * scale),
                                       static_cast<int>((100.0f - black) * scale),
                                       static_cast<int>((200.0f - black) * scale)};
    EXPECT_EQ(blue_channel(result), expected);
    EXPECT_EQ(expected, (std::vector<int>{0, 120, 254}));
}

TYPED_TEST(FourByteLevels, HundredPercentOrMoreInverts)
{
    // With black 764 and white 0 the scale is about -1.0013: 0 maps to 255, 1 to 253.99 truncated
    // to 253, and 128 to 126.8 truncated to 126.
    const std::vector<int> inverted = {255, 253, 126, 0, 0};
    for (float percent : {100.0f, 250.0f, 1e30f, std::numeric_limits<float>::infinity()}) {
        const plain_image result = after_levels<TypeParam>(greys({0, 1, 128, 254, 255}), percent);
        EXPECT_EQ(blue_channel(result), inverted) << percent;
        EXPECT_EQ(result.at(1, 0, 3), 254) << "alpha";
    }
}

TYPED_TEST(FourByteLevels, NegativePercentOnlyStretches)
{
    for (float percent : {-1.0f, -1e30f, -std::numeric_limits<float>::infinity()}) {
        const plain_image result = after_levels<TypeParam>(greys({0, 100, 250, 255}), percent);
        // A negative threshold stops both searches at once, so black is 0 and white the top bin
        // 764, and only the stretch to 255 remains.
        const float scale = 255.0f / (764.0f / 3.0f);
        EXPECT_EQ(blue_channel(result), (std::vector<int>{0, static_cast<int>(100.0f * scale),
                                                          static_cast<int>(250.0f * scale), 255}))
            << percent;
    }
}

// Half the pixels at brightness 10 (4, 3, 3), half at 12 (4, 4, 4), 50 per
// cent: both searches stop at bin 11, the scale is infinite and every colour
// channel becomes 0.
TYPED_TEST(FourByteLevels, EqualPointsGiveZero)
{
    plain_image pixels(2, 1, 4);
    const unsigned char values[] = {4, 3, 3, 9, 4, 4, 4, 8};
    std::memcpy(pixels.pixels.data(), values, 8);
    const plain_image result = after_levels<TypeParam>(pixels, 50.0f);
    EXPECT_EQ(std::vector<int>(result.pixels.begin(), result.pixels.end()),
              (std::vector<int>{0, 0, 0, 9, 0, 0, 0, 8}));
}

TYPED_TEST(FourByteLevels, NotANumberCountsAsZero)
{
    // NaN as a percent must give the same pixels as 0 per cent through the reference.
    const plain_image pixels = random_pixels(11, 7, 4, 6);
    EXPECT_TRUE(xo_test::images_match(
        xo_test::view_of(after_levels<TypeParam>(pixels, std::numeric_limits<float>::quiet_NaN())),
        xo_test::view_of(levels_reference(pixels, 0.0f))));
}

TEST(LevelsWords, PureWhiteFallsIntoTheTopBinAndStays)
{
    plain_image pixels(5, 4, 8);
    std::fill(pixels.pixels.begin(), pixels.pixels.end(), 255);
    // The other words stay 65535 and sum into the top bin; one word of 30000 sets black to 161069,
    // so white words map to about 65537 and clamp to 65535, while the fourth word is not touched.
    set_word(pixels, 2, 1, 0, 30000);
    const plain_image result = after_levels<freeimage_8_kind>(pixels, 0.1f);
    EXPECT_EQ(word_at(result, 0, 0, 0), 65535);
    EXPECT_EQ(word_at(result, 4, 3, 2), 65535);
    EXPECT_EQ(word_at(result, 0, 0, 3), 65535);
}

TEST(LevelsUnsupported, OtherSizesPrintTheMessage)
{
    const auto message = [](int bytes) {
        return "adjust_black_white does not support images with " + std::to_string(bytes)
            + " bytes per pixel. Only 4 or 8 bytes per pixel are supported.\n";
    };
    // The image is taken by value and copied before the call, so each refused call can be compared
    // with its own starting pixels.
    const auto check = [&](auto image, int bytes) {
        const plain_image before = plain_copy(image);
        xo_test::captured_stdout captured_out;
        image.adjust_black_white(0.1f);
        const std::string report = captured_out.text();
        EXPECT_EQ(report.rfind(message(bytes), 0), 0u) << report;
        EXPECT_THAT(report, HasSubstr("<- adjust_black_white"));
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(before)));
    };
    check(make_with<simple_1_kind>(random_pixels(5, 3, 1, 1)), 1);
    check(make_with<simple_3_kind>(random_pixels(5, 3, 3, 1)), 3);
    check(make_with<freeimage_1_kind>(random_pixels(5, 3, 1, 1)), 1);
    check(make_with<freeimage_3_kind>(random_pixels(5, 3, 3, 1)), 3);
    // 16-byte FreeImage pixels are refused as well, not only the smaller sizes.
    check(make_with<freeimage_16_kind>(plain_image(5, 3, 16)), 16);
    check(xo::image_unified<xo::image_freeimage>(), 0);
}

TEST(ToneEmpty, ImagesWithoutPixelsOnlyReportTheTime)
{
    // Width 0 with height 5 has no pixels; both steps print only their timer lines and no refusal,
    // and the size is kept.
    xo::image_unified<simple_4> image(0, 5, false);
    xo_test::captured_stdout captured_out;
    image.gamma(load_gamma());
    image.adjust_black_white(0.1f);
    const std::string report = captured_out.text();
    EXPECT_THAT(report, HasSubstr("<- gamma"));
    EXPECT_THAT(report, HasSubstr("<- adjust_black_white"));
    EXPECT_THAT(report, testing::Not(HasSubstr("does not support")));
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.height(), 5);
}
