// The artificial drop shadow: both drivers against the plain reference for
// several sizes, parameters and worker counts, closed forms (opaque,
// transparent, no blurs, mask shifted away), the members on every kind,
// refused parameters, failed allocations on the calling thread and inside a
// task, the timers' report, memory bounds and many shadows at once.

#include "support/case_name.h"
#include "filter_test_support.h"
#include "shadow_reference.h"
#include "support/capture.h"
#include "support/timer_report.h"

#include "xo/exception.h"
#include "xo/filter.h"
#include "xo/filter_side_by_side.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace operation_fixtures;
using namespace filter_test_support;
using box_reference::variant;
using shadow_reference::parameters;
using testing::HasSubstr;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

using simple_4_image = xo::image_unified<xo::image_simple<4, unsigned char>>;

// Random colours; the alpha opaque inside an ellipse, partly transparent in a
// ring around it and in scattered pixels, transparent elsewhere.
plain_image shadow_source(int width, int height, unsigned seed)
{
    plain_image pixels = random_pixels(width, height, 4, seed);
    const plain_image noise = random_pixels(width, height, 1, seed + 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dx = (x + 0.5 - width / 2.0) / (width * 0.35 + 0.5);
            const double dy = (y + 0.5 - height / 2.0) / (height * 0.3 + 0.5);
            const double d = dx * dx + dy * dy;
            const int n = noise.at(x, y, 0);
            pixels.at(x, y, 3) = static_cast<unsigned char>(d < 0.7 ? 255 : d < 1.0 ? n : n < 20 ? n : 0);
        }
    return pixels;
}

std::uintptr_t address_of(const unsigned char* first)
{
    return reinterpret_cast<std::uintptr_t>(first);
}

xo::image_access_argb32 view_of_image(const simple_4_image& image)
{
    return {reinterpret_cast<xo::pixel_argb*>(image.data_row(0)), image.width(), image.height(), 0};
}

// The timers report every call on standard output: `call` runs with it
// captured (failure messages, also on standard output, stay outside).
template <typename Call>
void quietly(const Call& call)
{
    const xo_test::captured_stdout reports;
    call();
}

void call_driver(variant v, xo::image_access_argb32 view, const parameters& p)
{
    (v == variant::sse2 ? xo::shadow_artificial_sse2 : xo::shadow_artificial_avx2)(
        view, p.strength, p.shadow_blur, p.mask_blur, p.offset, p.mask_rows_blur);
}

void run_driver(variant v, xo::image_access_argb32 view, const parameters& p)
{
    quietly([&] { call_driver(v, view, p); });
}

template <typename Image>
void run_member(Image& image, const parameters& p)
{
    quietly([&] { image.shadow_artificial(p.strength, p.shadow_blur, p.mask_blur, p.offset, p.mask_rows_blur); });
}

// The result the reference gives for `how`. For the AVX2 driver the shadow
// image may start 0 or 16 bytes past a multiple of 32: one of the two must fit
// exactly.
testing::AssertionResult matches_reference(const plain_image& actual, const plain_image& source, const parameters& p,
                                           shadow_reference::layout how)
{
    how.shadow_offset = 0;
    const plain_image first = shadow_reference::shadow(source, p, how);
    const xo_test::image_difference difference = xo_test::compare_images(xo_test::view_of(actual), xo_test::view_of(first));
    if (difference.same_shape && difference.largest == 0)
        return testing::AssertionSuccess();
    if (how.shadow == variant::avx2) {
        how.shadow_offset = 16;
        const plain_image second = shadow_reference::shadow(source, p, how);
        if (xo_test::images_match(xo_test::view_of(actual), xo_test::view_of(second)))
            return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << difference.describe();
}

// Every byte of `actual` is the one of `expected` or one more.
testing::AssertionResult at_most_one_above(const plain_image& actual, const plain_image& expected)
{
    for (std::size_t i = 0; i < actual.pixels.size(); ++i) {
        const int above = actual.pixels[i] - expected.pixels[i];
        if (above < 0 || above > 1)
            return testing::AssertionFailure() << "byte " << i << " is " << int(actual.pixels[i]) << ", expected "
                                               << int(expected.pixels[i]) << " or one more";
    }
    return testing::AssertionSuccess();
}

// --- Both drivers against the reference --------------------------------------------------

struct shadow_case {
    const char* name;
    int width;
    int height;
    parameters p;
};

// Strength, shadow blur, mask blur, offset, mask rows blur. Widths reach past
// the 32-byte blocks and leave heads and tails; radii exceed small images; the
// 1920-pixel row has m × 0.005 = 9.6, a radius of 9.
const shadow_case shadow_cases[] = {
    {"Typical", 64, 48, {0.8f, 0.05f, 0.03f, 0.06f, 0.04f}},
    {"OddSizeStrongShadow", 37, 23, {1.7f, 0.06f, 0.05f, 0.1f, 0.0f}},
    {"NegativeOffset", 50, 41, {0.6f, 0.04f, 0.02f, -0.1f, 0.05f}},
    {"NoBlurs", 45, 9, {0.9f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {"OffsetBeyondTheHeight", 33, 17, {1.3f, 0.1f, 0.05f, 1.5f, 0.0f}},
    {"RadiiBeyondTheImage", 20, 70, {2.5f, 0.5f, 0.3f, 0.2f, 0.6f}},
    {"OnePixel", 1, 1, {5.0f, 0.5f, 0.5f, 0.5f, 0.5f}},
    {"OneRow", 100, 1, {0.7f, 0.03f, 0.02f, 0.0f, 0.05f}},
    {"LongRow", 1920, 5, {0.7f, 0.005f, 0.002f, 0.001f, 0.003f}},
};

struct reference_case {
    shadow_case shape;
    variant chosen;
    int workers;
};

void PrintTo(const reference_case& c, std::ostream* out)
{
    *out << c.shape.name << ", " << box_reference::name_of(c.chosen) << ", " << c.workers << " workers";
}

std::vector<reference_case> reference_cases()
{
    std::vector<reference_case> cases;
    for (const shadow_case& shape : shadow_cases)
        for (const variant v : {variant::sse2, variant::avx2})
            for (const int workers : {1, 3, 4})
                cases.push_back({shape, v, workers});
    return cases;
}

class ShadowReference : public testing::TestWithParam<reference_case> {};

// The machine's flag is the driver's variant here, as when a member chooses.
// The AVX2 driver must also stay within one above the 128-bit arithmetic.
TEST_P(ShadowReference, DriverMatches)
{
    const reference_case& c = GetParam();
    SKIP_WITHOUT_VARIANT(c.chosen);
    const variant_scope chosen(c.chosen);
    const worker_count_scope workers(c.workers);
    const plain_image source = shadow_source(c.shape.width, c.shape.height, 5);
    simple_4_image image = make_with<simple_4_kind>(source);
    run_driver(c.chosen, view_of_image(image), c.shape.p);
    const plain_image result = plain_copy(image);

    shadow_reference::layout how{c.chosen, c.chosen, c.workers, address_of(image.data_row(0)), 0};
    EXPECT_TRUE(matches_reference(result, source, c.shape.p, how));
    if (c.chosen == variant::avx2) {
        how.shadow = variant::sse2;
        EXPECT_TRUE(at_most_one_above(result, shadow_reference::shadow(source, c.shape.p, how)));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShadowReference, testing::ValuesIn(reference_cases()),
                         [](const testing::TestParamInfo<reference_case>& row) {
                             return std::string(row.param.shape.name) + "_"
                                    + box_reference::name_of(row.param.chosen) + "_"
                                    + std::to_string(row.param.workers) + "Workers";
                         });

// The inner blurs follow the machine's AVX2 flag, not the driver called.
TEST(ShadowInnerBlurs, FollowTheMachineFlag)
{
    if (!machine_has_avx2())
        GTEST_SKIP() << "this processor has no AVX2";
    const worker_count_scope workers(3);
    const shadow_case& c = shadow_cases[0];
    const plain_image source = shadow_source(c.width, c.height, 8);
    for (const variant driver : {variant::sse2, variant::avx2})
        for (const variant flag : {variant::sse2, variant::avx2}) {
            const variant_scope chosen(flag);
            simple_4_image image = make_with<simple_4_kind>(source);
            run_driver(driver, view_of_image(image), c.p);
            const shadow_reference::layout how{driver, flag, 3, address_of(image.data_row(0)), 0};
            EXPECT_TRUE(matches_reference(plain_copy(image), source, c.p, how))
                << box_reference::name_of(driver) << " driver, flag " << box_reference::name_of(flag);
        }
    // Otherwise the case would not tell the blurs apart.
    const shadow_reference::layout blur_128{variant::sse2, variant::sse2, 3, 0, 0};
    shadow_reference::layout blur_avx2 = blur_128;
    blur_avx2.blur = variant::avx2;
    EXPECT_GT(xo_test::compare_images(xo_test::view_of(shadow_reference::shadow(source, c.p, blur_128)),
                                      xo_test::view_of(shadow_reference::shadow(source, c.p, blur_avx2)))
                  .largest,
              0);
}

// --- Closed forms ----------------------------------------------------------------------

class ShadowClosedForm : public testing::TestWithParam<variant> {
protected:
    void SetUp() override { SKIP_WITHOUT_VARIANT(GetParam()); }

    plain_image shadowed(const plain_image& source, const parameters& p)
    {
        const variant_scope chosen(GetParam());
        const worker_count_scope workers(3);
        simple_4_image image = make_with<simple_4_kind>(source);
        run_driver(GetParam(), view_of_image(image), p);
        return plain_copy(image);
    }

    // The AVX2 blocks may round a byte up by one.
    int slack() const { return GetParam() == variant::avx2 ? 1 : 0; }
};

const parameters typical{0.8f, 0.05f, 0.03f, 0.06f, 0.04f};

// Colours are multiplied by 255 / 255, the alpha stays at 255.
TEST_P(ShadowClosedForm, OpaqueImageIsUnchanged)
{
    plain_image source = random_pixels(53, 31, 4, 3);
    for (int y = 0; y < source.h; ++y)
        for (int x = 0; x < source.w; ++x)
            source.at(x, y, 3) = 255;
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(shadowed(source, typical)), xo_test::view_of(source)));
}

// The shadow stays 0 and every colour is scaled by 0.
TEST_P(ShadowClosedForm, TransparentImageBecomesZero)
{
    plain_image source = random_pixels(53, 31, 4, 4);
    for (int y = 0; y < source.h; ++y)
        for (int x = 0; x < source.w; ++x)
            source.at(x, y, 3) = 0;
    const plain_image result = shadowed(source, {3.0f, 0.1f, 0.05f, 0.2f, 0.1f});
    EXPECT_TRUE(std::all_of(result.pixels.begin(), result.pixels.end(), [](unsigned char v) { return v == 0; }));
}

// Without blurs and offset the mask covers the alpha wherever it is not 0:
// only the colours change, to floor(c × A / 255).
TEST_P(ShadowClosedForm, WithoutBlursOnlyColoursAreScaled)
{
    const plain_image source = shadow_source(70, 21, 6);
    const plain_image result = shadowed(source, {2.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    for (int y = 0; y < source.h; ++y)
        for (int x = 0; x < source.w; ++x) {
            const int a = source.at(x, y, 3);
            ASSERT_EQ(result.at(x, y, 3), a) << "alpha at (" << x << ", " << y << ")";
            for (int c = 0; c < 3; ++c) {
                const int floor = source.at(x, y, c) * a / 255;
                ASSERT_GE(result.at(x, y, c), floor) << "at (" << x << ", " << y << ")";
                ASSERT_LE(result.at(x, y, c), floor + slack()) << "at (" << x << ", " << y << ")";
            }
        }
}

// An offset of 1 or more (in either direction) leaves the mask empty: the
// whole scaled alpha is added, min(A + trunc(min(A × strength, 255)), 255)
// (the AVX2 blocks round the product instead).
TEST_P(ShadowClosedForm, MaskShiftedAwayAddsTheWholeShadow)
{
    const plain_image source = shadow_source(40, 19, 7);
    for (const float offset : {1.0f, -1.0f, 3.5f, 1e30f, -1e30f}) {
        const float strength = 0.45f;
        const plain_image result = shadowed(source, {strength, 0.0f, 0.0f, offset, 0.0f});
        for (int y = 0; y < source.h; ++y)
            for (int x = 0; x < source.w; ++x) {
                const int a = source.at(x, y, 3);
                const float added = std::trunc(std::min(static_cast<float>(a) * strength, 255.0f));
                const int expected = std::min(a + static_cast<int>(added), 255);
                ASSERT_GE(result.at(x, y, 3), expected) << "offset " << offset << " at (" << x << ", " << y << ")";
                ASSERT_LE(result.at(x, y, 3), expected + slack())
                    << "offset " << offset << " at (" << x << ", " << y << ")";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, ShadowClosedForm, testing::Values(variant::sse2, variant::avx2),
                         [](const testing::TestParamInfo<variant>& row) {
                             return std::string(box_reference::name_of(row.param));
                         });

// --- Members -----------------------------------------------------------------------------

template <typename Kind>
class ShadowMember : public testing::Test {};

using four_byte_kinds = testing::Types<simple_4_kind, crossbreed_kind, freeimage_4_kind>;
TYPED_TEST_SUITE(ShadowMember, four_byte_kinds, kind_names);

// The member runs the driver of the variant the flag selects, on the image's
// own pixels (top row first).
TYPED_TEST(ShadowMember, RunsTheDriverTheFlagSelects)
{
    const plain_image source = shadow_source(41, 29, 9);
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        const worker_count_scope workers(3);
        typename TypeParam::image image = make_with<TypeParam>(source);
        const std::uintptr_t address = address_of(image.data_row(0));
        run_member(image, typical);
        EXPECT_TRUE(matches_reference(plain_copy(image), source, typical, {v, v, 3, address, 0}))
            << box_reference::name_of(v);
    }
}

// A strength of 0 or less returns before the other parameters are looked at.
TYPED_TEST(ShadowMember, StrengthNotAboveZeroDoesNothing)
{
    const plain_image source = shadow_source(12, 7, 10);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    typename TypeParam::image image = make_with<TypeParam>(source);
    for (const float strength : {0.0f, -0.0f, -1.0f, -1e30f}) {
        EXPECT_NO_THROW(image.shadow_artificial(strength, 0.1f, 0.1f, 0.1f, 0.1f));
        EXPECT_NO_THROW(image.shadow_artificial(strength, nan, nan, nan, nan));
    }
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(source)));
}

// Every kind but the four-byte ones fails the assertion, whatever the strength.
TEST(ShadowMemberAssertion, OtherPixelSizesFailTheAssertion)
{
    const auto expect_assertion = [](auto& image, const char* what) {
        const plain_image before = plain_copy(image);
        for (const float strength : {0.0f, 1.0f}) {
            const std::string text =
                image_fixtures::thrown_text([&] { image.shadow_artificial(strength, 0.1f, 0.1f, 0.1f, 0.1f); });
            EXPECT_THAT(text, testing::StartsWith("assert \"bytes_per_pixel()==4\" failed at ")) << what;
            EXPECT_THAT(text, HasSubstr("shadow_artificial")) << what;
        }
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(before))) << what;
    };
    simple_1_kind::image mask = make_with<simple_1_kind>(random_pixels(9, 5, 1, 1));
    expect_assertion(mask, "one-byte simple image");
    freeimage_1_kind::image grey = make_with<freeimage_1_kind>(random_pixels(9, 5, 1, 2));
    expect_assertion(grey, "8-bit FreeImage bitmap");
    freeimage_3_kind::image colour = make_with<freeimage_3_kind>(random_pixels(9, 5, 3, 3));
    expect_assertion(colour, "24-bit FreeImage bitmap");
    xo::image_unified<xo::image_freeimage> empty;
    expect_assertion(empty, "FreeImage image without bitmap");
}

// A crossbreed whose QImage shares its pixels with another QImage gets its
// own copy: the other QImage keeps its pixels.
TEST(ShadowCrossbreed, SharedPixelsAreDetachedBeforeWriting)
{
    const worker_count_scope workers(2);
    const plain_image source = shadow_source(40, 30, 11);
    xo::image_unified<xo::image_crossbreed> image = make_with<crossbreed_kind>(source);
    const QImage sharing = static_cast<const QImage&>(image.impl);
    ASSERT_EQ(sharing.constBits(), image.impl.constBits());

    run_member(image, typical);

    EXPECT_NE(sharing.constBits(), image.impl.constBits());
    xo::image_unified<xo::image_crossbreed> other;
    static_cast<QImage&>(other.impl) = sharing;
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(other), xo_test::view_of(source)));
    EXPECT_GT(xo_test::compare_images(xo_test::view_of(image), xo_test::view_of(source)).largest, 0);
}

// Images without pixels are left alone.
TEST(ShadowEmptyImage, NothingHappens)
{
    simple_4_image no_rows(7, 0, false);
    xo::image_unified<xo::image_crossbreed> null_image;
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        EXPECT_NO_THROW(no_rows.shadow_artificial(1.0f, 0.1f, 0.1f, 0.1f, 0.1f));
        EXPECT_NO_THROW(null_image.shadow_artificial(1.0f, 0.1f, 0.1f, 0.1f, 0.1f));
        EXPECT_NO_THROW(xo::shadow_artificial_sse2({nullptr, 0, 0, 0}, 1.0f, 0.1f, 0.1f, 0.1f, 0.1f));
    }
    EXPECT_EQ(no_rows.width(), 7);
}

// The strips are runs of whole rows: a view with a gap between rows is
// refused instead of being written in the wrong places.
TEST(ShadowView, GapBetweenRowsIsRefused)
{
    simple_4_image image = make_with<simple_4_kind>(shadow_source(8, 6, 12));
    const plain_image before = plain_copy(image);
    xo::image_access_argb32 view = view_of_image(image);
    view.width = 6;
    view.gap = 2;
    for (const variant v : available_variants()) {
        const std::string text = image_fixtures::thrown_text([&] { run_driver(v, view, typical); });
        EXPECT_THAT(text, testing::StartsWith("assert \"view.gap==0\" failed at "));
    }
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(before)));
}

// --- Refused parameters ----------------------------------------------------------------

struct refused_parameter {
    const char* name;
    parameters p;
    const char* message; // part of the refusal
};

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Blur radii above the box blur's limit: 20 × 1e6 = 2·10^7 > 4210752.
const refused_parameter refused_parameters[] = {
    {"StrengthNaN", {nan_value, 0.1f, 0.1f, 0.1f, 0.1f}, "strength is not a finite number"},
    {"StrengthInfinite", {infinity, 0.1f, 0.1f, 0.1f, 0.1f}, "strength is not a finite number"},
    {"StrengthMinusInfinite", {-infinity, 0.1f, 0.1f, 0.1f, 0.1f}, "strength is not a finite number"},
    {"ShadowBlurNaN", {1.0f, nan_value, 0.1f, 0.1f, 0.1f}, "shadow_blur is not a finite number"},
    {"MaskBlurInfinite", {1.0f, 0.1f, infinity, 0.1f, 0.1f}, "mask_blur is not a finite number"},
    {"OffsetMinusInfinite", {1.0f, 0.1f, 0.1f, -infinity, 0.1f}, "offset is not a finite number"},
    {"OffsetNaN", {1.0f, 0.1f, 0.1f, nan_value, 0.1f}, "offset is not a finite number"},
    {"MaskRowsBlurNaN", {1.0f, 0.1f, 0.1f, 0.1f, nan_value}, "mask_rows_blur is not a finite number"},
    {"ShadowBlurTooLarge", {1.0f, 1e6f, 0.1f, 0.1f, 0.1f}, "shadow_blur gives a blur radius of"},
    {"MaskBlurTooLarge", {1.0f, 0.1f, 1e30f, 0.1f, 0.1f}, "mask_blur gives a blur radius of"},
    {"MaskRowsBlurTooLarge", {1.0f, 0.1f, 0.1f, 0.1f, 3e38f}, "mask_rows_blur gives a blur radius of"},
};

class ShadowRefusedParameter : public testing::TestWithParam<refused_parameter> {};

// Through the member and both drivers: xo::exception, reported on standard
// error, the image unchanged.
TEST_P(ShadowRefusedParameter, ThrowsAndChangesNothing)
{
    const refused_parameter& r = GetParam();
    const plain_image source = shadow_source(20, 14, 13);
    simple_4_image image = make_with<simple_4_kind>(source);
    const auto expect_refused = [&](const std::function<void()>& call, const std::string& what) {
        xo_test::captured_stderr captured_err;
        try {
            call();
            ADD_FAILURE() << what << ": nothing thrown";
        } catch (const xo::exception& e) {
            EXPECT_THAT(std::string(e.what()), testing::StartsWith("ERROR: shadow_artificial: ")) << what;
            EXPECT_THAT(std::string(e.what()), HasSubstr(r.message)) << what;
        }
        EXPECT_THAT(captured_err.text(), HasSubstr(r.message)) << what;
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(source))) << what;
    };
    const parameters& p = r.p;
    expect_refused([&] { run_member(image, p); }, "member");
    for (const variant v : available_variants())
        expect_refused([&] { run_driver(v, view_of_image(image), p); }, box_reference::name_of(v));
}

INSTANTIATE_TEST_SUITE_P(Parameters, ShadowRefusedParameter, testing::ValuesIn(refused_parameters),
                         xo_test::case_name());

// Blur parameters far below 0 skip their blurs, like 0 does; the largest
// radius the box blur accepts still works.
TEST(ShadowParameterRange, NegativeBlursSkipAndTheLargestRadiusWorks)
{
    const worker_count_scope workers(2);
    const plain_image source = shadow_source(30, 12, 14);
    const auto shadowed = [&](const parameters& p) {
        simple_4_image image = make_with<simple_4_kind>(source);
        run_driver(variant::sse2, view_of_image(image), p);
        return plain_copy(image);
    };
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(shadowed({0.7f, -1e30f, -3e38f, 0.1f, -1.0f})),
                                      xo_test::view_of(shadowed({0.7f, 0.0f, 0.0f, 0.1f, 0.0f}))));
    // m = 30: 30 × 140358.4 is just below blur_box_max_radius + 1.
    const float largest = static_cast<float>(xo::blur_box_max_radius) / 30.0f;
    EXPECT_NO_THROW(shadowed({0.7f, largest, 0.0f, 0.1f, 0.0f}));
}

// --- Failed allocations ------------------------------------------------------------------

template <typename Kind>
class ShadowAllocation : public testing::Test {};

TYPED_TEST_SUITE(ShadowAllocation, four_byte_kinds, kind_names);

// The shadow image or the mask (4 MB each) cannot be made: std::bad_alloc,
// the image unchanged.
TYPED_TEST(ShadowAllocation, FailedImageThrowsAndLeavesTheImage)
{
    expect_failed_temporary_leaves_image<TypeParam>(
        [](typename TypeParam::image& image) { run_member(image, typical); }, 2);
}

// --- Exceptions in the tasks ----------------------------------------------------------------

// What either task throws reaches the caller once both have ended, the first
// task's exception when both throw, and the pool goes on working.
TEST(ShadowTasks, ExceptionOfEitherTaskReachesTheCallerAfterBoth)
{
    xo::thread_pool<void> pool(2);
    const auto slow = [](std::atomic<bool>& done) {
        return [&done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done = true;
        };
    };
    const auto failing = [](const char* text) { return [text] { throw std::runtime_error(text); }; };
    for (const int thrower : {0, 1}) {
        std::atomic<bool> other_done{false};
        try {
            if (thrower == 0)
                xo::filter_detail::run_side_by_side(pool, failing("mask"), slow(other_done));
            else
                xo::filter_detail::run_side_by_side(pool, slow(other_done), failing("shadow"));
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), thrower == 0 ? "mask" : "shadow");
        }
        EXPECT_TRUE(other_done) << "the caller went on before the other task ended";
    }
    EXPECT_EQ(image_fixtures::thrown_text(
                  [&] { xo::filter_detail::run_side_by_side(pool, failing("mask"), failing("shadow")); }),
              "mask");
    // The toolkit's assertion throws a text, not a std::exception.
    EXPECT_THROW(xo::filter_detail::run_side_by_side(
                     pool, [] {}, [] { throw std::string("assert failed"); }),
                 std::string);
    std::atomic<int> ran{0};
    xo::filter_detail::run_side_by_side(pool, [&ran] { ++ran; }, [&ran] { ++ran; });
    EXPECT_EQ(ran, 2);
}

// End to end: room for the shadow image and the mask, none for the blurs'
// temporaries, which the tasks make. Their std::bad_alloc reaches the caller,
// the image unchanged, and the next call works. The same room suffices
// without blurs, so the failure came from the tasks.
TEST(ShadowTasks, FailedBlurInATaskThrowsAndLeavesTheImage)
{
    // Large blocks come from fresh mappings in one heap for every thread,
    // which the limit governs (a worker's own heap would have reserved room).
    // This holds when the workers start after this line: in a process of its
    // own, as ctest runs every test.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    const worker_count_scope workers(2);
    const parameters blurred{0.8f, 0.01f, 0.01f, 0.01f, 0.01f};
    const parameters unblurred{0.8f, 0.0f, 0.0f, 0.01f, 0.0f};
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        simple_4_image small = make_with<simple_4_kind>(shadow_source(8, 8, 15));
        run_member(small, blurred); // makes the pools first
        const plain_image source = shadow_source(2048, 2048, 16); // 4 MB per one-byte image
        simple_4_image image = make_with<simple_4_kind>(source);
        simple_4_image control = make_with<simple_4_kind>(source);
        bool threw = false;
        {
            const address_space_limit limit(10u << 20);
            if (!limit.active)
                GTEST_SKIP() << limit.why_not;
            try {
                run_member(image, blurred);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            EXPECT_NO_THROW(run_member(control, unblurred)) << box_reference::name_of(v);
        }
        const plain_image result = plain_copy(image);
        run_member(image = make_with<simple_4_kind>(source), blurred);
        if (!threw) {
            // Then nothing may have been lost on the way either.
            EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(image)));
            GTEST_SKIP() << "the workers had heaps with room (run this test in a process of its own)";
        }
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(result), xo_test::view_of(source)))
            << box_reference::name_of(v);
        EXPECT_GT(xo_test::compare_images(xo_test::view_of(image), xo_test::view_of(source)).largest, 0);
    }
}

// --- Timers --------------------------------------------------------------------------------

// Every timer reports whole: its lines one after the other, none split by
// another report's. The task timers print from the workers, possibly at the
// same time, in either order; the main timer reports after both, with its
// checkpoints in order.
TEST(ShadowTimers, ReportEveryStep)
{
    const worker_count_scope workers(2);
    simple_4_image image = make_with<simple_4_kind>(shadow_source(30, 20, 17));
    xo_test::captured_stdout captured;
    image.shadow_artificial(typical.strength, typical.shadow_blur, typical.mask_blur, typical.offset,
                            typical.mask_rows_blur);
    const std::string printed = captured.text();

    std::vector<xo_test::timer_report> reports;
    std::string fault;
    ASSERT_TRUE(xo_test::read_timer_reports(xo_test::lines_of(printed), reports, fault)) << fault << " in:\n"
                                                                                         << printed;
    using labels = std::vector<std::string>;
    const labels mask{"0 blur mask rows only", "1 mask threshold", "2 blur mask"};
    const labels shadow{"0 blur shadow", "1 shadow strength", "2 blur shadow"};
    ASSERT_EQ(reports.size(), 3u) << printed;
    const bool mask_first = reports[0].name == "artificial shadow sub timer mask";
    EXPECT_EQ(reports[mask_first ? 0 : 1].name, "artificial shadow sub timer mask") << printed;
    EXPECT_EQ(reports[mask_first ? 0 : 1].labels, mask);
    EXPECT_EQ(reports[mask_first ? 1 : 0].name, "artificial shadow sub timer shadow") << printed;
    EXPECT_EQ(reports[mask_first ? 1 : 0].labels, shadow);
    EXPECT_EQ(reports[2].name, "shadow_artificial");
    EXPECT_EQ(reports[2].labels,
              (labels{"0 alloc", "1 copy alpha to create shadow image", "2 copy shifted mask", "3 blur shadow and mask",
                      "4 combine shadow image with the mask", "5 apply shadow to image"}));
}

// --- Memory bounds -------------------------------------------------------------------------

// The pixels lie against inaccessible pages: neither driver reads or writes
// past them, whatever the width's tail.
TEST(ShadowMemoryBounds, StaysInsideThePixels)
{
    struct size {
        int width, height;
    };
    const parameters p{1.2f, 0.1f, 0.05f, 0.1f, 0.05f};
    for (const variant v : available_variants()) {
        const variant_scope chosen(v);
        const worker_count_scope workers(3);
        for (const size s : {size{37, 19}, size{8, 9}, size{33, 16}, size{64, 17}, size{1, 17}, size{17, 1}})
            for (const bool at_end : {true, false}) {
                const plain_image source = shadow_source(s.width, s.height, 18);
                guarded_image<4> guarded(source, at_end);
                run_member(guarded.image, p);
                EXPECT_TRUE(matches_reference(plain_copy(guarded.image), source, p,
                                              {v, v, 3, address_of(guarded.image.data_row(0)), 0}))
                    << box_reference::name_of(v) << ", " << s.width << "x" << s.height
                    << (at_end ? ", guard after" : ", guard before");
            }
    }
}

// --- Many shadows at once ----------------------------------------------------------------

// 200 shadows on 512 × 512 with four workers, from four threads at once: two
// threads share the 128-bit driver's pool, two the AVX2 one's (the 128-bit one
// without AVX2), and all of them the parallel loop of the one-byte blurs.
// Each result must be the reference's for its source.
TEST(ShadowConcurrency, ManyShadowsMatchTheReference)
{
    const int workers = 4;
    const worker_count_scope scope(workers);
    const variant blur = machine_has_avx2() ? variant::avx2 : variant::sse2;
    const parameters p{0.9f, 0.012f, 0.008f, 0.02f, 0.01f};
    const plain_image sources[2] = {shadow_source(512, 512, 19), shadow_source(512, 512, 20)};

    struct runner {
        variant driver;
        int source;
        simple_4_image image;
        std::vector<plain_image> expected; // any of them
        int mismatches = 0;
    };
    std::vector<runner> runners;
    for (int t = 0; t < 4; ++t)
        runners.push_back({t < 2 ? variant::sse2 : blur, t % 2, simple_4_image(512, 512, false), {}, 0});
    for (runner& r : runners) {
        shadow_reference::layout how{r.driver, blur, workers, address_of(r.image.data_row(0)), 0};
        r.expected.push_back(shadow_reference::shadow(sources[r.source], p, how));
        if (r.driver == variant::avx2) {
            how.shadow_offset = 16;
            r.expected.push_back(shadow_reference::shadow(sources[r.source], p, how));
        }
    }

    xo_test::captured_stdout reports;
    std::vector<std::thread> threads;
    for (runner& r : runners)
        threads.emplace_back([&r, &sources, &p] {
            for (int k = 0; k < 50; ++k) {
                write_pixels(r.image, sources[r.source]);
                call_driver(r.driver, view_of_image(r.image), p);
                const plain_image result = plain_copy(r.image);
                const bool matched = std::any_of(r.expected.begin(), r.expected.end(), [&](const plain_image& e) {
                    return result.pixels == e.pixels;
                });
                r.mismatches += matched ? 0 : 1;
            }
        });
    for (std::thread& t : threads)
        t.join();
    reports.text();
    for (const runner& r : runners)
        EXPECT_EQ(r.mismatches, 0) << box_reference::name_of(r.driver) << " on source " << r.source;
}

} // namespace
