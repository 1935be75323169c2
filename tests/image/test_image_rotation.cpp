// Rotation: both kernel variants against the plain definition for every
// pixel size, widths around the vector steps and a set of angles; the
// zero-angle copy, the direction of the turn, what the result carries, the
// refusals, and independence from the worker count.

#include "operation_fixtures.h"
#include "rotation_reference.h"
#include "support/capture.h"

#include "xo/image_simple.h"
#include "xo/simd_availability.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>

using namespace operation_fixtures;
using image_fixtures::thrown_text;
using rotation_reference::variant;
using testing::HasSubstr;

namespace rotation_reference {
// Lives in the variant's own namespace so GoogleTest finds it by argument-dependent lookup and
// prints AVX2 or SSE instead of raw bytes.
void PrintTo(variant v, std::ostream* out)
{
    *out << (v == variant::avx2 ? "AVX2" : "SSE");
}
} // namespace rotation_reference

namespace {

// Rotates pixels held by a representation; the timer line goes to `output`.
template <typename Kind>
plain_image rotate_as(const plain_image& pixels, float degrees, bool smooth, std::string* output)
{
    // Builds the representation from plain pixels and rotates it under a stdout capture, so the
    // timer line stays out of the log. It converts the result back for comparison; a null output
    // just discards the captured text.
    const typename Kind::image source = make_with<Kind>(pixels);
    xo_test::captured_stdout captured_out;
    const typename Kind::image result = source.rotated(degrees, smooth);
    const std::string printed = captured_out.text();
    if (output)
        *output = printed;
    return plain_copy(result);
}

// One row per representation: its name for test names, its pixel size in bytes, its rotate_as
// instantiation, and the function signature that its timer line must contain after "<- ".
struct representation {
    const char* name;
    int bytes;
    plain_image (*rotate)(const plain_image&, float, bool, std::string*);
    const char* timer;
};

const representation representations[] = {
    {"Simple1", 1, rotate_as<simple_1_kind>,
     "xo::image_unified<Impl> xo::image_unified<xo::image_simple<1>>::rotated(float, bool) const [Impl = "
     "xo::image_simple<1>]"},
    {"Simple3", 3, rotate_as<simple_3_kind>,
     "xo::image_unified<Impl> xo::image_unified<xo::image_simple<3>>::rotated(float, bool) const [Impl = "
     "xo::image_simple<3>]"},
    {"Simple4", 4, rotate_as<simple_4_kind>,
     "xo::image_unified<Impl> xo::image_unified<xo::image_simple<4>>::rotated(float, bool) const [Impl = "
     "xo::image_simple<4>]"},
    {"FreeImage", 4, rotate_as<freeimage_4_kind>,
     "xo::image_unified<Impl> xo::image_unified<xo::image_freeimage>::rotated(float, bool) const [Impl = "
     "xo::image_freeimage]"},
    {"Crossbreed", 4, rotate_as<crossbreed_kind>,
     "xo::image_unified<Impl> xo::image_unified<xo::image_crossbreed>::rotated(float, bool) const [Impl = "
     "xo::image_crossbreed]"},
};
// Derived from the table, so the parameter ranges below follow its five rows.
constexpr int representation_count = sizeof(representations) / sizeof(representations[0]);

// Resets any forced 128-bit mode before reading the avx2 flag, so the answer is read with no
// variant forced.
bool machine_has_avx2()
{
    simd_availability::force_128_bit(false);
    return simd_availability::instance().avx2;
}

// Runs the kernels of one variant while it lives.
class variant_scope {
public:
    // The SSE variant forces 128-bit kernels. The AVX2 variant forces nothing, so it only
    // exercises AVX2 on a processor that has it.
    explicit variant_scope(variant v) { simd_availability::force_128_bit(v == variant::sse); }
    // Always resets to unforced, so code running after the scope gets the machine's own choice
    // again.
    ~variant_scope() { simd_availability::force_128_bit(false); }
    // Not copyable, so the reset in the destructor runs exactly once per scope.
    variant_scope(const variant_scope&) = delete;
    variant_scope& operator=(const variant_scope&) = delete;
};

// The scope lives for the whole rotate call and covers every kernel it runs.
plain_image rotate_with(variant v, const representation& r, const plain_image& pixels, float degrees, bool smooth)
{
    variant_scope scope(v);
    return r.rotate(pixels, degrees, smooth, nullptr);
}

std::string variant_name(variant v)
{
    return v == variant::avx2 ? "AVX2" : "SSE";
}

std::string angle_text(float degrees)
{
    return std::to_string(degrees);
}

} // namespace

// --- Kernels against the definition ------------------------------------------

using kernel_case = std::tuple<int, int, variant>; // representation, width, variant

class RotationKernels : public testing::TestWithParam<kernel_case> {};

// Widths around the 4- and 8-pixel steps; the height differs in parity from
// the even widths, so at 90 and 270 degrees positions fall exactly halfway.
const float kernel_angles[] = {0.5f, 30.0f, 90.0f, 180.0f, 270.0f, -45.0f, 359.0f, 360.0f};
constexpr int kernel_height = 11;

// Each combination of representation, width and variant compares nearest and bilinear results at
// eight angles with rotation_reference's definition for that same variant.
TEST_P(RotationKernels, MatchTheDefinitionInBothModes)
{
    const auto [index, width, v] = GetParam();
    // On a processor without AVX2 only the AVX2 instance is skipped; the SSE instance with the
    // same representation and width still runs.
    if (v == variant::avx2 && !machine_has_avx2())
        GTEST_SKIP() << "this processor has no AVX2";
    const representation& r = representations[index];
    // The seed is 7 plus the width, so each width gets its own fixed pixels. Width 16 gives seed
    // 23, which RotationOneByte reuses.
    const plain_image pixels = random_pixels(width, kernel_height, r.bytes, 7u + static_cast<unsigned>(width));
    for (const float degrees : kernel_angles) {
        for (const bool smooth : {false, true}) {
            SCOPED_TRACE(angle_text(degrees) + (smooth ? " degrees, bilinear" : " degrees, nearest"));
            const plain_image result = rotate_with(v, r, pixels, degrees, smooth);
            EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result),
                                              xo_test::view_of(rotation_reference::rotated(pixels, degrees, smooth, v))));
            // Only 1-byte bilinear values may differ between the variants.
            if (v == variant::avx2 && (r.bytes != 1 || !smooth)) {
                // The same pixels through the 128-bit kernels; outside 1-byte bilinear the two
                // variants must agree byte for byte.
                const plain_image other = rotate_with(variant::sse, r, pixels, degrees, smooth);
                EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(other)))
                    << "the AVX2 and 128-bit kernels differ";
            }
        }
    }
}

// 5 representations x 7 widths x 2 variants gives 70 instances, named like Simple3_W17_SSE.
INSTANTIATE_TEST_SUITE_P(AllSizes, RotationKernels,
                         testing::Combine(testing::Range(0, representation_count),
                                          testing::Values(7, 8, 9, 16, 17, 33, 67),
                                          testing::Values(variant::avx2, variant::sse)),
                         [](const testing::TestParamInfo<kernel_case>& test) {
                             return std::string(representations[std::get<0>(test.param)].name) + "_W"
                                    + std::to_string(std::get<1>(test.param)) + "_"
                                    + variant_name(std::get<2>(test.param));
                         });

// The 1-byte bilinear rounding depends on where a pixel is computed: at 90
// degrees on a 16 x 11 image sixteen values end in exactly one half. The
// AVX2 kernel rounds them to even in its 8-pixel steps (columns 0 to 7) and
// away from zero in the rest, the 128-bit kernel always away from zero.
TEST(RotationOneByte, HalvesRoundAsTheKernelThatComputesThemDefines)
{
    // Same pixels as the W16 instances of the kernel test, seed 7 + 16.
    const plain_image pixels = random_pixels(16, kernel_height, 1, 7u + 16u);
    const plain_image avx2 = rotation_reference::rotated(pixels, 90.0f, true, variant::avx2);
    const plain_image sse = rotation_reference::rotated(pixels, 90.0f, true, variant::sse);
    // Each difference must lie in columns 0 to 7, with the AVX2 value one lower. Rounding half to
    // even does that when the integer part is even: 42.5 gives 42 there and 43 away from zero,
    // while 43.5 gives 44 both ways.
    int differing_in_steps = 0;
    for (int y = 0; y < pixels.h; ++y)
        for (int x = 0; x < pixels.w; ++x)
            if (avx2.at(x, y, 0) != sse.at(x, y, 0)) {
                EXPECT_LT(x, 8) << "only the 8-pixel steps round halves to even";
                EXPECT_EQ(avx2.at(x, y, 0) + 1, sse.at(x, y, 0));
                ++differing_in_steps;
            }
    EXPECT_GT(differing_in_steps, 0) << "the fixture no longer has values ending in one half";

    // Row 0 is Simple1. The real kernels must reproduce each reference exactly; the AVX2 one is
    // checked only where the machine has AVX2.
    const representation& simple_1 = representations[0];
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(rotate_with(variant::sse, simple_1, pixels, 90.0f, true)),
                                      xo_test::view_of(sse)));
    if (machine_has_avx2()) {
        EXPECT_TRUE(xo_test::images_match(
            xo_test::view_of(rotate_with(variant::avx2, simple_1, pixels, 90.0f, true)), xo_test::view_of(avx2)));
    }
}

// --- Every representation --------------------------------------------------------

class RotationOf : public testing::TestWithParam<int> {
protected:
    const representation& r() const { return representations[GetParam()]; }
};

// One instance per representation row, named by the row's name field.
INSTANTIATE_TEST_SUITE_P(Representations, RotationOf, testing::Range(0, representation_count),
                         [](const testing::TestParamInfo<int>& test) { return representations[test.param].name; });

TEST_P(RotationOf, PrintsItsTimerLineOnEveryCall)
{
    // 0 degrees takes the unchanged-copy path, so the timer line must appear there as well as for
    // a real turn.
    const plain_image pixels = random_pixels(9, 5, r().bytes, 3);
    for (const float degrees : {30.0f, 0.0f}) {
        std::string output;
        r().rotate(pixels, degrees, true, &output);
        EXPECT_THAT(output, HasSubstr(std::string("<- ") + r().timer)) << degrees << " degrees";
    }
}

// With 90 degrees the top middle of the result shows the source's left
// middle: the content turns clockwise on screen.
TEST_P(RotationOf, PositiveAnglesTurnClockwise)
{
    // Each channel is checked at two positions, in both sampling modes. The result's top middle
    // must hold the source's left middle, and the result's left middle must hold the source's
    // bottom middle.
    const plain_image pixels = positional_pixels(8, 8, r().bytes);
    for (const bool smooth : {false, true}) {
        const plain_image result = r().rotate(pixels, 90.0f, smooth, nullptr);
        for (int k = 0; k < r().bytes; ++k) {
            EXPECT_EQ(result.at(4, 0, k), pixels.at(0, 4, k)) << "top middle, smooth " << smooth;
            EXPECT_EQ(result.at(0, 4, k), pixels.at(4, 7, k)) << "left middle, smooth " << smooth;
        }
    }
}

// One colour everywhere stays that colour, corners included (bilinear
// 3-byte values may come out up to two higher; 255 stays 255).
TEST_P(RotationOf, OneColourStaysOneColour)
{
    for (const int value : {0, 77, 128, 255}) {
        plain_image pixels(17, 9, r().bytes);
        std::fill(pixels.pixels.begin(), pixels.pixels.end(), static_cast<unsigned char>(value));
        for (const float degrees : {30.0f, -45.0f, 90.0f, 359.0f}) {
            for (const bool smooth : {false, true}) {
                const plain_image result = r().rotate(pixels, degrees, smooth, nullptr);
                // Slack applies only to 3-byte bilinear and is capped so value + slack never
                // passes 255. Values 0, 77 and 128 may come out up to 2 higher; 255 must stay
                // exactly 255.
                const int slack = smooth && r().bytes == 3 ? std::min(2, 255 - value) : 0;
                for (const unsigned char byte : result.pixels) {
                    // ASSERT ends the whole test at the first wrong byte, so one bad rotation
                    // yields one failure instead of thousands.
                    ASSERT_GE(byte, value) << degrees << " degrees, smooth " << smooth;
                    ASSERT_LE(byte, value + slack) << degrees << " degrees, smooth " << smooth;
                }
            }
        }
    }
}

TEST_P(RotationOf, ResultDoesNotDependOnTheWorkerCount)
{
    // The helper gets the rotation as a callable: bilinear, 30 degrees, on a 67 x 23 image of
    // random pixels.
    const plain_image pixels = random_pixels(67, 23, r().bytes, 5);
    same_with_1_and_3_workers<plain_image>([&] { return r().rotate(pixels, 30.0f, true, nullptr); });
}

// --- What the result carries ------------------------------------------------------

namespace {

xo::image_unified<xo::image_freeimage> tagged_freeimage(int width, int height)
{
    // Positional pixels plus an sRGB profile, an Artist tag and the jpeg and raw flags. A zero or
    // non-finite angle must keep all of these, and a real turn must drop them.
    xo::image_unified<xo::image_freeimage> image(std::in_place, image_fixtures::positional_image(width, height));
    image.set_icc_profile(image_fixtures::srgb_profile().get());
    image.tags[QStringLiteral("Artist")] = QStringLiteral("someone");
    image.is_jpeg = true;
    image.is_raw = true;
    return image;
}

} // namespace

// 0, -0 and angles that are not finite return the source unchanged, tags,
// flags and profile included.
class RotationCopies : public testing::TestWithParam<float> {};

TEST_P(RotationCopies, KeepEverything)
{
    const xo::image_unified<xo::image_freeimage> source = tagged_freeimage(6, 5);
    xo_test::captured_stdout captured_out;
    xo_test::captured_stderr captured_err;
    // stdout is captured for the timer line, and stderr for the warning that non-finite angles
    // print.
    const xo::image_unified<xo::image_freeimage> result = source.rotated(GetParam(), true);
    const std::string printed = captured_out.text();
    const std::string errors = captured_err.text();
    EXPECT_THAT(printed, HasSubstr("::rotated(float, bool) const [Impl = xo::image_freeimage]"));
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(source)));
    EXPECT_EQ(result.tags, source.tags);
    EXPECT_TRUE(result.is_jpeg);
    EXPECT_TRUE(result.is_raw);
    EXPECT_EQ(image_fixtures::embedded_bytes(result.impl), image_fixtures::embedded_bytes(source.impl));
    // Only NaN and the infinities have their warning checked; 0 and -0 copy without any message
    // being required.
    if (!std::isfinite(GetParam())) {
        EXPECT_THAT(errors, HasSubstr("is not a finite number"));
    }
}

INSTANTIATE_TEST_SUITE_P(Angles, RotationCopies,
                         testing::Values(0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity()),
                         [](const testing::TestParamInfo<float>& test) {
                             // NaN and infinity are sorted out first. -0 compares equal to 0, so
                             // signbit is what separates MinusZero from Zero.
                             const float a = test.param;
                             if (std::isnan(a))
                                 return std::string("NaN");
                             if (std::isinf(a))
                                 return std::string(a > 0 ? "Infinity" : "MinusInfinity");
                             return std::string(std::signbit(a) ? "MinusZero" : "Zero");
                         });

// 360 degrees is a turn like any other: resampled, no tags, no profile.
TEST(Rotation, FreeImageResultIs32BitWithoutTagsOrProfile)
{
    const xo::image_unified<xo::image_freeimage> source = tagged_freeimage(6, 5);
    // 360 is checked beside 30 to show that a full turn is not treated as the zero-angle copy.
    for (const float degrees : {360.0f, 30.0f}) {
        xo_test::captured_stdout captured_out;
        const xo::image_unified<xo::image_freeimage> result = source.rotated(degrees, false);
        // The captured timer text is read and dropped; only the result's properties are checked.
        captured_out.text();
        EXPECT_EQ(result.bytes_per_pixel(), 4);
        EXPECT_EQ(result.width(), 6);
        EXPECT_EQ(result.height(), 5);
        EXPECT_TRUE(result.tags.empty());
        EXPECT_FALSE(result.is_jpeg || result.is_tiff || result.is_raw);
        // A missing profile and a profile of size 0 both count as no profile.
        EXPECT_EQ(result.get_icc_profile() ? result.get_icc_profile()->size : 0, 0u) << degrees << " degrees";
    }
}

// Only 4-byte FreeImage images turn; other depths are refused on the calling
// thread with the accessor's assertion.
TEST(Rotation, FreeImageOfOtherDepthsIsRefused)
{
    xo_test::captured_stdout captured_out;
    // thrown_text runs each call and returns the exception's text. A 1-byte image rotated
    // bilinearly and a 3-byte image rotated nearest must both fail the same bpp_==4 check.
    EXPECT_THAT(thrown_text([] { freeimage_1_kind::make(9, 4).rotated(30.0f, true); }), HasSubstr("bpp_==4"));
    EXPECT_THAT(thrown_text([] { freeimage_3_kind::make(9, 4).rotated(30.0f, false); }), HasSubstr("bpp_==4"));
    captured_out.text();
}

TEST(Rotation, EmptySimpleImageGivesAnEmptyImageOfItsSize)
{
    xo_test::captured_stdout captured_out;
    // One image has zero columns and the other zero rows. Either way the result keeps that exact
    // size and still tests false.
    for (const auto& size : {std::pair<int, int>{0, 5}, std::pair<int, int>{4, 0}}) {
        const xo::image_unified<simple_4> result =
            xo::image_unified<simple_4>(size.first, size.second, false).rotated(30.0f, true);
        EXPECT_EQ(result.width(), size.first);
        EXPECT_EQ(result.height(), size.second);
        EXPECT_FALSE(result);
    }
    captured_out.text();
}
