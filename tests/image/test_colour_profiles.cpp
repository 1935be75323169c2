// Colour profiles of xo::image_freeimage: setting and reading them, the
// transforms, the D50 test and conversion, the built-in Adobe RGB profile, the
// profile texts and the library error callbacks.

#include "support/case_name.h"
#include "image_fixtures.h"
#include "support/capture.h"
#include "support/image_compare.h"

#include "xo/image_freeimage_library.h"
#include "xo/image_simple.h"
#include "xo/image_freeimage.h"

#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

using image_fixtures::description;
using image_fixtures::embedded_bytes;
using image_fixtures::embedded_description;
using image_fixtures::profile_ptr;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

using xo_test::operator<<; // case tables print as their rows' names

namespace {

// Embeds raw profile bytes the way a decoded file carries them.
void embed(xo::image_freeimage& image, std::vector<unsigned char> bytes)
{
    // The block only borrows the vector's storage, which lives until this function returns; the
    // flags field is zero and the size is the byte count.
    FIICCPROFILE block{0, static_cast<DWORD>(bytes.size()), bytes.data()};
    image.set_icc_profile(&block);
}

// Pixels with mid-range, saturated colours: a gamut change moves them.
xo::image_freeimage coloured_image()
{
    // A 4 x 2 image without alpha loss in the palette: colours[(x + y) % 4] gives row 0 the
    // colours in order 0, 1, 2, 3 and row 1 the order 1, 2, 3, 0, so every colour and every alpha
    // value (255, 200, 128 and 0) appears in both rows.
    xo::image_freeimage image(4, 2, false);
    const xo::pixel_argb colours[] = {
        xo::pixel_argb::from_rgba(200, 40, 30, 255), xo::pixel_argb::from_rgba(30, 180, 60, 200),
        xo::pixel_argb::from_rgba(20, 60, 190, 128), xo::pixel_argb::from_rgba(128, 128, 128, 0),
    };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            image.get(x, y) = colours[(x + y) % 4];
    return image;
}

// What Little CMS itself makes of the pixels, independently of the image.
xo::image_freeimage transformed_independently(const xo::image_freeimage& source, void* from, void* to,
                                              cmsUInt32Number format)
{
    // Starts from a copy of the source so the expected image has the same size and pixel format,
    // then overwrites it in place.
    xo::image_freeimage expected(source);
    // Input and output use the same pixel format, so the transform can run in place row by row;
    // perceptual intent with no flags is the setting the image's own transforms are compared
    // against.
    cmsHTRANSFORM transform = cmsCreateTransform(from, format, to, format, INTENT_PERCEPTUAL, 0);
    // Each row is transformed separately, with the pixel count taken from the width.
    for (int y = 0; y < expected.height(); ++y)
        cmsDoTransform(transform, expected.data_row(y), expected.data_row(y),
                       static_cast<cmsUInt32Number>(expected.width()));
    cmsDeleteTransform(transform);
    return expected;
}

// Tests that change the two static conversion settings create one of these first, so the settings
// go back to the sRGB fallback and no ignoring when the test ends, even if an assertion returns
// early, and later tests see the defaults.
class restore_settings {
public:
    ~restore_settings()
    {
        xo::image_freeimage::non_d50_profile_fallback = 0;
        xo::image_freeimage::ignore_non_d50_profile = false;
    }
};

} // namespace

// --- Built-in profile -----------------------------------------------------------

TEST(BuiltInProfile, AdobeRgbResourceIsAVersion2DisplayProfileWithTheAdobePrimaries)
{
    xo::image_freeimage::init();
    // The bundled profile is read as raw bytes through Qt's resource system and opened directly
    // with Little CMS, so these checks test the resource file itself and not the loader.
    QFile file(QStringLiteral(":/data/icc/AdobeRGB1998.icc"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // An ICC header is 128 bytes long, so a shorter file could not hold the header field compared
    // at offset 68 below.
    ASSERT_GT(bytes.size(), 128);
    profile_ptr profile(cmsOpenProfileFromMem(bytes.constData(), static_cast<cmsUInt32Number>(bytes.size())));
    ASSERT_TRUE(profile);

    EXPECT_EQ(cmsGetDeviceClass(profile.get()), cmsSigDisplayClass);
    EXPECT_EQ(cmsGetColorSpace(profile.get()), cmsSigRgbData);
    EXPECT_EQ(cmsGetPCS(profile.get()), cmsSigXYZData);
    EXPECT_NEAR(cmsGetProfileVersion(profile.get()), 2.1, 1e-6);
    // The header illuminant is D50, as loading's test wants it.
    const unsigned char d50_header[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    // Offset 68 is where the 12-byte illuminant field of the ICC header starts.
    EXPECT_EQ(std::memcmp(bytes.constData() + 68, d50_header, 12), 0);
    const auto* red = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.get(), cmsSigRedColorantTag));
    ASSERT_TRUE(red);
    // The red colorant is checked to within 0.0005 on each axis, which is enough to tell the Adobe
    // primaries apart from sRGB's.
    EXPECT_NEAR(red->X, 0.60974, 0.0005);
    EXPECT_NEAR(red->Y, 0.31111, 0.0005);
    EXPECT_NEAR(red->Z, 0.01947, 0.0005);
    const auto* white = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.get(), cmsSigMediaWhitePointTag));
    ASSERT_TRUE(white);
    // Only X and Z of the media white point are checked.
    EXPECT_NEAR(white->X, 0.9505, 0.0005);
    EXPECT_NEAR(white->Z, 1.0891, 0.0005);

    // The loader's handle goes into profile_ptr, which releases it at scope end, and its
    // description must be the Adobe-compatible text.
    profile_ptr loaded(xo::load_adobe_rgb_profile());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(description(loaded.get()), QStringLiteral("Compatible with Adobe RGB (1998)"));
}

TEST(BuiltInProfile, VideoProfilesAreThereToo)
{
    xo::image_freeimage::init();
    // Each video profile must open from its resource and be a display-class profile; the name is
    // streamed into each failure so the failing file can be identified.
    for (const char* name : {":/data/icc/ITU-R_BT709.icc", ":/data/icc/ITU-R_BT2020.icc"}) {
        QFile file(QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        const QByteArray bytes = file.readAll();
        profile_ptr profile(cmsOpenProfileFromMem(bytes.constData(), static_cast<cmsUInt32Number>(bytes.size())));
        ASSERT_TRUE(profile) << name;
        EXPECT_EQ(cmsGetDeviceClass(profile.get()), cmsSigDisplayClass) << name;
    }
}

// --- Setting and reading -----------------------------------------------------------

TEST(ProfileSetting, SettingFromAHandleEmbedsItAndBuildsTransforms)
{
    xo::image_freeimage image = image_fixtures::positional_image(3, 2);
    profile_ptr wide = image_fixtures::wide_gamut_profile();
    // Setting from a Little CMS handle must both embed the profile bytes in the bitmap and build
    // the forward and reverse transforms.
    image.set_icc_profile(wide.get());
    ASSERT_NE(image.icc_profile, nullptr);
    // The image keeps a handle distinct from the caller's, so either side can be closed without
    // affecting the other.
    EXPECT_NE(image.icc_profile, wide.get()); // the image's own handle
    EXPECT_NE(image.get_icc_profile_transform(), nullptr);
    EXPECT_NE(image.get_icc_profile_transform_reverse(), nullptr);
    // The embedded block has the same length as the profile serialised independently.
    EXPECT_EQ(embedded_bytes(image).size(), image_fixtures::serialise(wide.get()).size());

    // The caller still owns its handle.
    EXPECT_EQ(cmsGetColorSpace(wide.get()), cmsSigRgbData);
}

TEST(ProfileSetting, NullOrEmptyClearsProfileAndBlockButKeepsTransforms)
{
    xo::image_freeimage image = image_fixtures::positional_image(3, 2);
    profile_ptr srgb = image_fixtures::srgb_profile();
    image.set_icc_profile(srgb.get());
    // Kept so the test can show that clearing the profile leaves the transform in place.
    void* transform = image.icc_profile_transform;

    // A block of size zero with no data counts as no profile.
    FIICCPROFILE empty{0, 0, nullptr};
    image.set_icc_profile(&empty);
    EXPECT_EQ(image.icc_profile, nullptr);
    ASSERT_NE(image.get_icc_profile(), nullptr);
    EXPECT_EQ(image.get_icc_profile()->size, 0u);
    // Clearing drops the handle and empties the block but leaves the transform untouched.
    EXPECT_EQ(image.icc_profile_transform, transform);

    image.set_icc_profile(srgb.get());
    // A null handle passed as void* clears the profile and empties the block the same way an empty
    // block does.
    image.set_icc_profile(static_cast<void*>(nullptr));
    EXPECT_EQ(image.icc_profile, nullptr);
    EXPECT_EQ(image.get_icc_profile()->size, 0u);

    image.set_icc_profile(srgb.get());
    // A bare nullptr also clears the profile.
    image.set_icc_profile(nullptr);
    EXPECT_EQ(image.icc_profile, nullptr);
}

TEST(ProfileSetting, TheImagesOwnBlockOrHandleCanBeSetAgain)
{
    xo::image_freeimage image = image_fixtures::positional_image(3, 2);
    profile_ptr wide = image_fixtures::wide_gamut_profile();
    image.set_icc_profile(wide.get());
    const std::vector<unsigned char> before = embedded_bytes(image);

    // The image's own block is passed back as the source, so setting must work even when the input
    // aliases the data it replaces; the bytes stay identical.
    image.set_icc_profile(image.get_icc_profile());
    EXPECT_EQ(embedded_bytes(image), before);
    ASSERT_NE(image.icc_profile, nullptr);

    // The same aliasing case for the image's own handle: the handle must still be usable
    // afterwards and the block keeps its size.
    image.set_icc_profile(image.icc_profile);
    ASSERT_NE(image.icc_profile, nullptr);
    EXPECT_EQ(cmsGetColorSpace(image.icc_profile), cmsSigRgbData);
    EXPECT_EQ(embedded_bytes(image).size(), before.size());
}

// A profile moves as bytes from one image to another, as the batch hands a
// source's profile to its scaled output.
TEST(ProfileSetting, BytesCarryTheProfileToAnotherImage)
{
    // A default-constructed image has no bitmap, and an image with a bitmap but no profile also
    // yields no bytes.
    EXPECT_TRUE(xo::image_freeimage().icc_profile_bytes().empty()) << "no bitmap";
    xo::image_freeimage source = image_fixtures::positional_image(3, 2);
    EXPECT_TRUE(source.icc_profile_bytes().empty()) << "no profile";
    profile_ptr wide = image_fixtures::wide_gamut_profile();
    source.set_icc_profile(wide.get());
    const std::vector<unsigned char> bytes = source.icc_profile_bytes();
    ASSERT_FALSE(bytes.empty());
    // The returned bytes are exactly the block the bitmap embeds.
    EXPECT_EQ(bytes, embedded_bytes(source));

    xo::image_freeimage output = image_fixtures::positional_image(2, 1);
    // Setting from bytes on another image embeds the same block, opens a handle with the same
    // description, and builds both transforms.
    output.set_icc_profile_bytes(bytes);
    EXPECT_EQ(embedded_bytes(output), bytes);
    ASSERT_NE(output.icc_profile, nullptr);
    EXPECT_EQ(description(output.icc_profile), description(wide.get()));
    EXPECT_NE(output.get_icc_profile_transform(), nullptr);
    EXPECT_NE(output.get_icc_profile_transform_reverse(), nullptr);

    // An empty byte vector clears both the handle and the block.
    output.set_icc_profile_bytes({});
    EXPECT_EQ(output.icc_profile, nullptr);
    EXPECT_TRUE(output.icc_profile_bytes().empty());
}

// --- Transforms ------------------------------------------------------------------

TEST(ProfileTransforms, MissingProfilesAreReportedAndLeaveNoTransforms)
{
    xo::image_freeimage image = image_fixtures::positional_image(2, 2);
    profile_ptr srgb = image_fixtures::srgb_profile();
    image.set_icc_profile(srgb.get());

    // Standard error is captured so the exact wording of each refusal can be compared.
    xo_test::captured_stderr captured_err;
    // A null from_profile is reported and leaves both transforms null, even though the image
    // already had transforms from its sRGB profile.
    image.create_transform(nullptr, srgb.get(), 0);
    EXPECT_EQ(captured_err.text(), "create_transform from_profile is nullptr. Can't create transform!\n");
    EXPECT_EQ(image.icc_profile_transform, nullptr);
    EXPECT_EQ(image.icc_profile_transform_reverse, nullptr);

    xo_test::captured_stderr captured_err_2;
    // A null to_profile is reported with its own message.
    image.create_transform(srgb.get(), nullptr, 0);
    EXPECT_EQ(captured_err_2.text(), "create_transform to_profile is nullptr. Can't create transform!\n");
}

TEST(ProfileTransforms, TransformsLittleCmsRefusesAreReported)
{
    xo::image_freeimage image = image_fixtures::positional_image(2, 2);
    // A grey profile with a 2.2 gamma; the curve can be freed once the profile is built from it.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    profile_ptr grey(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    profile_ptr srgb = image_fixtures::srgb_profile();

    xo_test::captured_stderr captured_err;
    // Little CMS refuses to pair this grey profile with sRGB for the image, and the forward and
    // reverse transforms each report their own failure.
    image.create_transform(grey.get(), srgb.get(), 0);
    const std::string errors = captured_err.text();
    EXPECT_THAT(errors, HasSubstr("create_transform failed to create icc_profile_transform!\n"));
    EXPECT_THAT(errors, HasSubstr("create_transform failed to create icc_profile_transform_reverse!\n"));
    EXPECT_EQ(image.icc_profile_transform, nullptr);
}

TEST(ProfileTransforms, DummyTransformCopiesPixels)
{
    xo::image_freeimage image = image_fixtures::positional_image(4, 1);
    profile_ptr wide = image_fixtures::wide_gamut_profile();
    image.set_icc_profile(wide.get());
    // The dummy transform must pass pixels through unchanged, even though the image has a
    // wide-gamut profile set.
    image.create_dummy_transform();
    ASSERT_NE(image.get_icc_profile_transform(), nullptr);
    unsigned char pixel[4] = {10, 200, 77, 9};
    // Only the first three bytes are compared; the fourth is not checked.
    cmsDoTransform(image.get_icc_profile_transform(), pixel, pixel, 1);
    EXPECT_EQ(pixel[0], 10);
    EXPECT_EQ(pixel[1], 200);
    EXPECT_EQ(pixel[2], 77);
}

TEST(ProfileTransforms, SixtyFourBitImagesGetSixteenBitTransforms)
{
    xo::image_freeimage image = coloured_image();
    // After the conversion the image holds 16-bit channels, so its transform must read and write
    // TYPE_RGBA_16 data for the result to match.
    image.convert_to_64_bits();
    profile_ptr wide = image_fixtures::wide_gamut_profile();
    image.set_icc_profile(wide.get());
    profile_ptr srgb = image_fixtures::srgb_profile();
    // The expected pixels come from a direct Little CMS transform from the image's profile to sRGB
    // in the same 16-bit RGBA layout.
    const xo::image_freeimage expected =
        transformed_independently(image, image.icc_profile, srgb.get(), TYPE_RGBA_16);

    xo::image_freeimage actual(image);
    for (int y = 0; y < actual.height(); ++y)
        cmsDoTransform(actual.get_icc_profile_transform(), actual.data_row(y), actual.data_row(y), 4);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(actual), xo_test::view_of(expected)));
}

// --- D50 test and conversion -------------------------------------------------------

TEST(ProfileD50, HeaderIlluminantDecides)
{
    xo::image_freeimage image = coloured_image();
    // Without any profile the test answers false.
    EXPECT_FALSE(image.profile_is_d50()); // no profile

    profile_ptr srgb = image_fixtures::srgb_profile();
    image.set_icc_profile(srgb.get());
    EXPECT_TRUE(image.profile_is_d50());

    profile_ptr adobe(xo::load_adobe_rgb_profile());
    image.set_icc_profile(adobe.get());
    EXPECT_TRUE(image.profile_is_d50());

    // The profile opens, so a handle exists, but its header names a non-D50 illuminant and the
    // test answers false.
    embed(image, image_fixtures::d65_header_profile_bytes());
    ASSERT_NE(image.icc_profile, nullptr);
    EXPECT_FALSE(image.profile_is_d50());

    // A block without a profile handle does not count.
    image.set_icc_profile(srgb.get());
    // The handle is closed and nulled while the embedded block stays, so the test must rely on the
    // handle and not the block.
    cmsCloseProfile(image.icc_profile);
    image.icc_profile = nullptr;
    EXPECT_FALSE(image.profile_is_d50());
}

TEST(ProfileD50, NonD50ImageIsConvertedToSrgbInPlace)
{
    // Restores the static settings at scope end, although this test uses the defaults.
    restore_settings restore;
    xo::image_freeimage image = coloured_image();
    embed(image, image_fixtures::d65_header_profile_bytes());
    profile_ptr srgb = image_fixtures::srgb_profile();
    // The expected result is taken from the D65-header profile to sRGB in an 8-bit four-channel
    // blue-first layout, before the image is converted.
    const xo::image_freeimage expected =
        transformed_independently(image, image.icc_profile, srgb.get(), TYPE_BGRA_8);
    // A copy before conversion, for measuring how far pixels moved and for checking alpha.
    const xo::image_freeimage before(image);

    xo_test::captured_stdout captured_out;
    xo_test::captured_stderr captured_err;
    image.convert_non_d50_profile();
    const std::string errors = captured_err.text();
    // The conversion announces itself on standard output and writes nothing to standard error.
    EXPECT_EQ(captured_out.text(), "Profile does NOT have a D50 illuminant. Converting to sRGB.\n");
    EXPECT_EQ(errors, "");

    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(expected)));
    const xo_test::image_difference change =
        xo_test::compare_images(xo_test::view_of(image), xo_test::view_of(before));
    // A difference larger than 10 in some channel shows that the pixels were actually transformed
    // and not just relabelled.
    EXPECT_GT(change.largest, 10) << "the conversion must visibly change saturated colours";
    // Row 0 holds alpha values 255, 200, 128 and 0; each must survive the colour conversion
    // unchanged.
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(image.get(x, 0).a, before.get(x, 0).a) << "alpha is not a colour";

    // Both the embedded block and the handle now describe built-in sRGB, which counts as D50, and
    // a transform exists for the new profile.
    EXPECT_EQ(embedded_description(image), QStringLiteral("sRGB built-in"));
    EXPECT_EQ(description(image.icc_profile), QStringLiteral("sRGB built-in"));
    EXPECT_TRUE(image.profile_is_d50());
    EXPECT_NE(image.get_icc_profile_transform(), nullptr);

    // Converted once: a second call changes nothing.
    const xo::image_freeimage after(image);
    // The profile is D50 now, so a second call leaves every pixel as it was.
    image.convert_non_d50_profile();
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(after)));
}

// One row of the fallback table; name becomes the generated test name.
struct fallback_case {
    const char* name;
    // Value written to non_d50_profile_fallback before the conversion runs.
    int fallback;
    // Exact text expected on standard output.
    const char* output;
    // Exact text expected on standard error.
    const char* errors;
    // Description expected in the embedded block afterwards.
    const char* description;
};

class ProfileD50Fallback : public testing::TestWithParam<fallback_case> {};

TEST_P(ProfileD50Fallback, TargetAndMessagesFollowTheSetting)
{
    restore_settings restore;
    // The fallback is set before the image is built, and restore puts it back to 0 afterwards.
    xo::image_freeimage::non_d50_profile_fallback = GetParam().fallback;
    xo::image_freeimage image = coloured_image();
    embed(image, image_fixtures::d65_header_profile_bytes());

    xo_test::captured_stdout captured_out;
    xo_test::captured_stderr captured_err;
    image.convert_non_d50_profile();
    const std::string errors = captured_err.text();
    EXPECT_EQ(captured_out.text(), GetParam().output);
    EXPECT_EQ(errors, GetParam().errors);
    EXPECT_EQ(embedded_description(image), QString::fromLatin1(GetParam().description));
}

// Fallback 0 gives sRGB and 1 gives Adobe RGB; any other value such as 7 ends the stdout line
// after its first sentence, adds a warning line on standard error, and still falls back to sRGB.
INSTANTIATE_TEST_SUITE_P(
    Settings, ProfileD50Fallback,
    testing::Values(
        fallback_case{"Srgb", 0, "Profile does NOT have a D50 illuminant. Converting to sRGB.\n", "", "sRGB built-in"},
        fallback_case{"AdobeRgb", 1, "Profile does NOT have a D50 illuminant. Converting to AdobeRGB.\n", "",
                      "Compatible with Adobe RGB (1998)"},
        fallback_case{"Unknown", 7, "Profile does NOT have a D50 illuminant. ",
                      "Unknown fallback profile selected. Fallback to sRGB!!!\n", "sRGB built-in"}),
    xo_test::case_name());

TEST(ProfileD50, IgnoreSettingAndD50ProfilesLeaveThePixels)
{
    restore_settings restore;
    xo::image_freeimage image = coloured_image();
    embed(image, image_fixtures::d65_header_profile_bytes());
    const xo::image_freeimage before(image);

    // With the ignore setting on, a non-D50 image is left as it is, with no message, the same
    // pixels and a profile that still fails the D50 test.
    xo::image_freeimage::ignore_non_d50_profile = true;
    xo_test::captured_stdout captured_out;
    image.convert_non_d50_profile();
    EXPECT_EQ(captured_out.text(), "");
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(before)));
    EXPECT_FALSE(image.profile_is_d50());

    xo::image_freeimage::ignore_non_d50_profile = false;
    profile_ptr wide = image_fixtures::wide_gamut_profile();
    // With ignoring switched off again, a profile the conversion treats as D50 also produces no
    // message and no pixel change.
    image.set_icc_profile(wide.get());
    xo_test::captured_stdout captured_out_2;
    image.convert_non_d50_profile();
    EXPECT_EQ(captured_out_2.text(), "");
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(before)));
}

TEST(ProfileD50, SixteenBitPixelsAreConvertedToo)
{
    xo::image_freeimage image = coloured_image();
    image.convert_to_64_bits();
    embed(image, image_fixtures::d65_header_profile_bytes());
    profile_ptr srgb = image_fixtures::srgb_profile();
    // The same independent reference as in the 8-bit case, but in the 16-bit RGBA layout the
    // converted image uses.
    const xo::image_freeimage expected =
        transformed_independently(image, image.icc_profile, srgb.get(), TYPE_RGBA_16);

    xo_test::captured_stdout captured_out;
    image.convert_non_d50_profile();
    // Standard output is captured only to keep the conversion message out of the test log; the
    // text is read and discarded.
    captured_out.text();
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(expected)));
    EXPECT_TRUE(image.profile_is_d50());
}

// Signed-integer pixels are no colour layout a transform can read: the image
// keeps pixels and profile and says why.
TEST(ProfileD50, OtherPixelLayoutsAreLeftAlone)
{
    xo::image_freeimage image;
    // A 3 x 3 bitmap of signed 16-bit integers, allocated directly into the image.
    image.bitmap = FreeImage_AllocateT(FIT_INT16, 3, 3, 16, 0, 0, 0);
    embed(image, image_fixtures::d65_header_profile_bytes());
    void* profile = image.icc_profile;

    xo_test::captured_stdout captured_out;
    xo_test::captured_stderr captured_err;
    image.convert_non_d50_profile();
    const std::string errors = captured_err.text();
    EXPECT_EQ(captured_out.text(), "");
    // Here the notice goes to standard error together with the reason, and standard output stays
    // empty.
    EXPECT_THAT(errors, HasSubstr("Profile does NOT have a D50 illuminant."));
    EXPECT_THAT(errors, HasSubstr("cannot be converted; the profile is kept."));
    // The image keeps the very same profile handle.
    EXPECT_EQ(image.icc_profile, profile);
}

// --- Loading's profile choice ------------------------------------------------------

struct choice_case {
    // Generated test name of the row.
    const char* name;
    // EXIF tags offered to the choice; the image itself has no embedded profile.
    xo::exif_tag_map tags;
    // Message expected after the fixed prefix on standard output.
    const char* output;
    // Description expected for both the chosen handle and the returned bytes.
    const char* description;
};

class ProfileChoice : public testing::TestWithParam<choice_case> {};

TEST_P(ProfileChoice, ExifColourSpaceDecidesWithoutEmbeddedProfile)
{
    xo::image_freeimage image = coloured_image();
    xo_test::captured_stdout captured_out;
    // The path given is only used in the message; the returned bytes are the profile the choice
    // settled on.
    const std::vector<unsigned char> bytes = image.choose_profile_at_load("/photos/a.jpg", GetParam().tags);
    EXPECT_EQ(captured_out.text(),
              std::string("/photos/a.jpg has no embedded ICC profile. Trying EXIF... ") + GetParam().output + "\n");
    EXPECT_EQ(description(image.icc_profile), QString::fromLatin1(GetParam().description));
    // The returned bytes must reopen as a profile with the same description as the image's handle.
    profile_ptr serialised(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    EXPECT_EQ(description(serialised.get()), QString::fromLatin1(GetParam().description));
}

const char* const assuming_srgb = "EXIF profile detection failed or not available. Assuming sRGB";
const char* const cannot_tell = "Can't figure out color profile via EXIF! Assuming sRGB";

// The tag name is compared case-sensitively, so a lower-case key counts as no tag; "Uncalibrated"
// gives Adobe RGB only when InteropIndex names Adobe RGB, and any other value falls back to sRGB
// with the cannot-tell message.
INSTANTIATE_TEST_SUITE_P(
    Tags, ProfileChoice,
    testing::Values(
        choice_case{"EmptyMap", {}, assuming_srgb, "sRGB built-in"},
        choice_case{"LowerCaseName", {{"colorspace", "sRGB"}}, assuming_srgb, "sRGB built-in"},
        choice_case{"Srgb", {{"ColorSpace", "sRGB"}}, "sRGB profile detected", "sRGB built-in"},
        choice_case{"AdobeByInterop",
                    {{"ColorSpace", "Uncalibrated"}, {"InteropIndex", "R03 - DCF option file (Adobe RGB)"}},
                    "AdobeRGB profile detected", "Compatible with Adobe RGB (1998)"},
        choice_case{"UncalibratedOtherInterop",
                    {{"ColorSpace", "Uncalibrated"}, {"InteropIndex", "R98 - DCF basic file (sRGB)"}}, cannot_tell,
                    "sRGB built-in"},
        choice_case{"UncalibratedWithoutInterop", {{"ColorSpace", "Uncalibrated"}}, cannot_tell, "sRGB built-in"},
        choice_case{"OtherValue", {{"ColorSpace", "Adobe RGB"}}, cannot_tell, "sRGB built-in"}),
    xo_test::case_name());

TEST(ProfileChoiceEmbedded, EmbeddedProfileWinsOverTheTags)
{
    xo::image_freeimage image = coloured_image();
    profile_ptr adobe(xo::load_adobe_rgb_profile());
    image.set_icc_profile(adobe.get());
    const std::vector<unsigned char> block = embedded_bytes(image);

    xo_test::captured_stdout captured_out;
    // The tags claim sRGB, but the embedded Adobe profile is reported and kept, and the returned
    // bytes equal the embedded block.
    const std::vector<unsigned char> bytes = image.choose_profile_at_load("Image", {{"ColorSpace", "sRGB"}});
    EXPECT_EQ(captured_out.text(), "Image has embedded ICC profile. Description: Compatible with Adobe RGB (1998)\n");
    EXPECT_EQ(bytes, block);
    EXPECT_EQ(description(image.icc_profile), QStringLiteral("Compatible with Adobe RGB (1998)"));
}

// Blocks that are no usable profile: bytes Little CMS cannot open, and an RGB
// profile without the tags a transform needs.
std::vector<unsigned char> unusable_profile(bool opens)
{
    // Two hundred copies of one byte value, which do not form a profile.
    if (!opens)
        return std::vector<unsigned char>(200, 0x5A);
    // A placeholder profile with only its header fields set to RGB, display class and XYZ
    // connection space, and no tags.
    cmsHPROFILE empty = cmsCreateProfilePlaceholder(nullptr);
    cmsSetColorSpace(empty, cmsSigRgbData);
    cmsSetDeviceClass(empty, cmsSigDisplayClass);
    cmsSetPCS(empty, cmsSigXYZData);
    // The placeholder is serialised before its handle is closed, so the returned bytes outlive it.
    std::vector<unsigned char> bytes = xo::save_profile_to_memory(empty);
    cmsCloseProfile(empty);
    return bytes;
}

class ProfileChoiceUnusable : public testing::TestWithParam<bool> {};

TEST_P(ProfileChoiceUnusable, IsReplacedBySrgbSoTheOutputDoesNotCarryIt)
{
    xo::image_freeimage image = coloured_image();
    std::vector<unsigned char> block = unusable_profile(GetParam());
    ASSERT_FALSE(block.empty());
    // The block is attached straight to the bitmap, so the image has no profile handle and only
    // the load-time choice reads the block.
    FreeImage_CreateICCProfile(image.bitmap, block.data(), static_cast<long>(block.size()));

    xo_test::captured_stdout captured_out;
    xo_test::captured_stderr captured_err;
    const std::vector<unsigned char> bytes = image.choose_profile_at_load("Image", {});
    // Whatever Little CMS writes to standard error is captured and ignored here.
    captured_err.text();
    EXPECT_EQ(captured_out.text(), "Image has an embedded ICC profile that cannot be read. Assuming sRGB\n");
    EXPECT_EQ(description(image.icc_profile), QStringLiteral("sRGB built-in"));
    profile_ptr chosen(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    // The returned bytes are sRGB, so whatever is embedded next does not carry the unusable block.
    EXPECT_EQ(description(chosen.get()), QStringLiteral("sRGB built-in")) << "what the bitmap embeds next";
}

// A batch chooses the same profiles again and again: the second choice of a
// block says and does exactly what the first did, and a good block chosen
// before never vouches for another.
TEST_P(ProfileChoiceUnusable, SameBlockAgainGivesTheSameLinesAfterAGoodOne)
{
    // Each choice uses a fresh image and joins standard output, standard error and the chosen
    // description with "|" into one string, so a single comparison covers all three.
    const auto choose = [](const std::vector<unsigned char>& block) {
        xo::image_freeimage image = coloured_image();
        // const_cast is needed because FreeImage_CreateICCProfile takes a non-const data pointer.
        FreeImage_CreateICCProfile(image.bitmap, const_cast<unsigned char*>(block.data()),
                                   static_cast<long>(block.size()));
        xo_test::captured_stdout captured_out;
        xo_test::captured_stderr captured_err;
        image.choose_profile_at_load("Image", {});
        const std::string err = captured_err.text();
        return captured_out.text() + "|" + err + "|" + description(image.icc_profile).toStdString();
    };
    profile_ptr srgb(cmsCreate_sRGBProfile());
    const std::vector<unsigned char> good = image_fixtures::serialise(srgb.get());
    // A good sRGB block chosen twice gives identical results, then the unusable block chosen after
    // it must still be rejected, twice in the same way.
    const std::string good_first = choose(good);
    EXPECT_EQ(choose(good), good_first);
    const std::vector<unsigned char> bad = unusable_profile(GetParam());
    const std::string bad_first = choose(bad);
    EXPECT_THAT(bad_first, HasSubstr("cannot be read. Assuming sRGB"));
    EXPECT_EQ(choose(bad), bad_first);
}

// The bool parameter becomes a readable test name: true for the block that opens, false for the
// one that cannot.
INSTANTIATE_TEST_SUITE_P(Blocks, ProfileChoiceUnusable, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "OpensButCannotTransform" : "CannotBeOpened");
                         });

// --- Profile texts ---------------------------------------------------------------

TEST(ProfileTexts, FieldsOfAProfile)
{
    profile_ptr srgb = image_fixtures::srgb_profile();
    // A null handle gives an empty string for any field.
    EXPECT_EQ(xo::get_profile_info(nullptr, cmsInfoDescription), QString());
    EXPECT_EQ(xo::get_profile_description(nullptr), QString());
    EXPECT_EQ(xo::get_profile_description(srgb.get()), QStringLiteral("sRGB built-in"));
    EXPECT_EQ(xo::get_profile_copyright(srgb.get()), QStringLiteral("No copyright, use freely"));
    // The built-in sRGB profile carries no manufacturer or model text, so both read as empty.
    EXPECT_EQ(xo::get_profile_manufacturer(srgb.get()), QString());
    EXPECT_EQ(xo::get_profile_model(srgb.get()), QString());
}

// A profile may claim any text length; the text is read into a bounded heap
// buffer, never onto the stack.
TEST(ProfileTexts, HugeDescriptionIsCutNotOverflowed)
{
    profile_ptr profile = image_fixtures::wide_gamut_profile();
    // 1 << 20 is 1048576 wide characters, far more than the read buffer takes.
    const std::wstring text(1 << 20, L'x');
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    ASSERT_TRUE(cmsMLUsetWide(mlu, "en", "US", text.c_str()));
    ASSERT_TRUE(cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, mlu));
    cmsMLUfree(mlu);

    const QString description = xo::get_profile_info(profile.get(), cmsInfoDescription);
    // The text is cut to between 1000 and 100000 characters, and every character kept is still an
    // 'x'.
    EXPECT_GT(description.size(), 1000);
    EXPECT_LT(description.size(), 100000);
    EXPECT_EQ(description.count(QLatin1Char('x')), description.size());
}

// --- Fixed-point helpers ---------------------------------------------------------

TEST(ProfileFixedPoint, ConversionsAndByteOrder)
{
    // The byte order of a 32-bit value is reversed.
    EXPECT_EQ(xo::cmsAdjustEndianess32(0x11223344u), 0x44332211u);
    // In 15.16 fixed point, 0x00018000 is 98304, and 98304 / 65536 = 1.5; the negated value gives
    // -1.5.
    EXPECT_DOUBLE_EQ(xo::cms15Fixed16toDouble(0x00018000), 1.5);
    EXPECT_DOUBLE_EQ(xo::cms15Fixed16toDouble(-0x00018000), -1.5);
    EXPECT_DOUBLE_EQ(xo::cms15Fixed16toDouble(0x0000F6D6), 63190.0 / 65536.0);
    // 0.9642 × 65536 ≈ 63189.8, which rounds to 63190 = 0xF6D6; 0.8249 × 65536 ≈ 54060.6, which
    // rounds up to 54061 = 0xD32D.
    EXPECT_EQ(xo::cmsDoubleTo15Fixed16(0.9642), 0xF6D6);
    EXPECT_EQ(xo::cmsDoubleTo15Fixed16(0.8249), 0xD32D);
    EXPECT_EQ(xo::cmsDoubleTo15Fixed16(-1.5), -0x18000);
}

// --- Library error callbacks -----------------------------------------------------------

struct freeimage_message_case {
    // Generated test name of the row.
    const char* name;
    // Format number passed to the handler, kept as int so that an unregistered value such as 999
    // can be used.
    int format;
    const char* message;
    // Exact line expected on standard error.
    const char* expected;
};

class FreeImageMessages : public testing::TestWithParam<freeimage_message_case> {};

TEST_P(FreeImageMessages, OneLineWithTheFormatName)
{
    xo_test::captured_stderr captured_err;
    // The handler is called directly, as FreeImage would call it, with the format cast from the
    // row's int.
    FreeImageErrorHandler(static_cast<FREE_IMAGE_FORMAT>(GetParam().format), GetParam().message);
    std::cerr << "still writing" << std::endl; // a nameless format must not silence the stream
    // The expected text ends with the later write, so the handler must leave the stream able to
    // print afterwards.
    EXPECT_EQ(captured_err.text(), std::string(GetParam().expected) + "still writing\n");
}

// FIF_UNKNOWN and an unregistered number both print "Unknown Format" while keeping their numeric
// value in the line.
INSTANTIATE_TEST_SUITE_P(
    Formats, FreeImageMessages,
    testing::Values(
        freeimage_message_case{"Png", FIF_PNG, "message", "FreeImage Error (fif=13, format=PNG Format): 'message'\n"},
        freeimage_message_case{"Unknown", FIF_UNKNOWN, "oops",
                               "FreeImage Error (fif=-1, format=Unknown Format): 'oops'\n"},
        freeimage_message_case{"Unregistered", 999, "x", "FreeImage Error (fif=999, format=Unknown Format): 'x'\n"}),
    xo_test::case_name());

// Loading asks why a decode failed while the header read before it stays
// silent: the innermost capture gets each message, a silent one silences
// those inside it, and another thread's messages are its own.
TEST(FreeImageMessageCapture, InnermostGetsTheMessageAndSilenceNests)
{
    xo_test::captured_stderr captured_err;
    std::string outer_last;
    std::string inner_last;
    std::string nested_last;
    {
        // The outermost capture prints what it receives.
        const freeimage_messages outer;
        FreeImageErrorHandler(FIF_PNG, "first");
        {
            // A silent capture records messages but prints none.
            const freeimage_messages inner(freeimage_messages::printing::silent);
            FreeImageErrorHandler(FIF_PNG, "unseen");
            {
                // A printing capture nested inside a silent one stays silent; it still records its
                // own last message.
                const freeimage_messages nested;
                FreeImageErrorHandler(FIF_PNG, "still silent");
                nested_last = nested.last();
            }
            inner_last = inner.last();
        }
        // This runs on a thread that has no capture, so its message is printed and does not change
        // outer's last message.
        std::thread([] { FreeImageErrorHandler(FIF_PNG, "other thread"); }).join();
        outer_last = outer.last();
    }
    // With every capture gone, messages are printed directly.
    FreeImageErrorHandler(FIF_PNG, "after");
    EXPECT_EQ(outer_last, "first");
    EXPECT_EQ(inner_last, "unseen");
    EXPECT_EQ(nested_last, "still silent");
    EXPECT_EQ(captured_err.text(),
              "FreeImage Error (fif=13, format=PNG Format): 'first'\n"
              "FreeImage Error (fif=13, format=PNG Format): 'other thread'\n"
              "FreeImage Error (fif=13, format=PNG Format): 'after'\n");
}

// One image's load prints each line once, however often the decoder says it
// (in the header pass and the decode, or for every strip); the next image's
// load prints it again. LibTIFF's lines take the same way.
TEST(FreeImageMessageCapture, EachLineOncePerOutermostCapture)
{
    xo_test::captured_stderr captured_err;
    // Two images, each with its own outermost capture, so every line is printed once per image.
    for (int image = 0; image < 2; ++image) {
        const freeimage_messages load;
        {
            // The silent header pass records the LibTIFF line without printing it, and that record
            // does not stop the first decode pass from printing it.
            const freeimage_messages header(freeimage_messages::printing::silent);
            LibTIFFErrorLine("TIFFReadDirectory", "header pass");
        }
        // The second decode pass and the line after the loop repeat text this image's load has
        // already printed, so they are suppressed.
        for (int pass = 0; pass < 2; ++pass) {
            const freeimage_messages decode;
            LibTIFFErrorLine("TIFFReadDirectory", "header pass");
            FreeImageErrorHandler(FIF_TIFF, "data is invalid");
        }
        FreeImageErrorHandler(FIF_TIFF, "data is invalid");
    }
    EXPECT_EQ(captured_err.text(),
              "LibTIFF Error (TIFFReadDirectory): 'header pass'\n"
              "FreeImage Error (fif=18, format=TIFF Format): 'data is invalid'\n"
              "LibTIFF Error (TIFFReadDirectory): 'header pass'\n"
              "FreeImage Error (fif=18, format=TIFF Format): 'data is invalid'\n");
}

TEST(LibraryMessages, LittleCmsErrorLine)
{
    xo_test::captured_stderr captured_err;
    // The context argument is not used; the error code goes in parentheses ahead of the text.
    LCMS2ErrorHandler(nullptr, 12, "Corrupted tag");
    EXPECT_EQ(captured_err.text(), "LCMS2 Error (12): Corrupted tag\n");
}

TEST(LibraryMessages, SetUpRoutesBothLibrariesThroughTheHandlers)
{
    // Once init has run, errors from both libraries must reach the handlers' formats on standard
    // error.
    xo::image_freeimage::init();
    xo_test::captured_stderr captured_err;
    const char junk[] = "no profile at all";
    // sizeof includes the terminating null, so all 18 bytes are offered; Little CMS cannot open
    // them and reports through the handler.
    cmsHPROFILE profile = cmsOpenProfileFromMem(junk, sizeof junk);
    const std::string lcms = captured_err.text();
    EXPECT_EQ(profile, nullptr);
    EXPECT_THAT(lcms, HasSubstr("LCMS2 Error ("));

    // A PNG signature and the start of a header chunk, padded with zeros to 64 bytes, so loading
    // fails and FreeImage reports the failure.
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    png.resize(64, 0);
    xo_test::captured_stderr captured_err_2;
    FIMEMORY* stream = FreeImage_OpenMemory(png.data(), static_cast<DWORD>(png.size()));
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(FIF_PNG, stream, 0);
    FreeImage_CloseMemory(stream);
    const std::string freeimage = captured_err_2.text();
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_THAT(freeimage, HasSubstr("FreeImage Error (fif=13, format=PNG Format): '"));
}

namespace {

// A 2 x 1 grey TIFF with one private tag (50000) LibTIFF does not know.
std::vector<unsigned char> tiff_with_unknown_tag()
{
    // A little-endian TIFF header whose first directory starts at offset 8.
    std::vector<unsigned char> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
    struct entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    // 8 header bytes + 2 for the entry count + 10 entries of 12 bytes + 4 for the next-directory
    // offset = 134, where the pixels start.
    const std::uint32_t pixel_offset = 8 + 2 + 10 * 12 + 4;
    const entry entries[] = {
        {256, 3, 1, 2}, {257, 3, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
        {273, 4, 1, pixel_offset}, {277, 3, 1, 1}, {278, 3, 1, 1}, {279, 4, 1, 2}, {50000, 3, 1, 7},
    };
    // Writes the low size bytes of value in little-endian order, matching the "II" header.
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    // The directory holds 10 entries, written as a 2-byte count.
    put(10, 2);
    for (const entry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        put(e.value, 4);
    }
    // A zero next-directory offset ends the directory chain.
    put(0, 4);
    // The two pixel bytes land exactly at pixel_offset, which the directory entry holding
    // pixel_offset points to.
    bytes.push_back(40);
    bytes.push_back(220);
    return bytes;
}

} // namespace

TEST(LibraryMessages, LibTiffWarningsDoNotReachStandardError)
{
    xo::image_freeimage::init();
    std::vector<unsigned char> tiff = tiff_with_unknown_tag();
    xo_test::captured_stderr captured_err;
    FIMEMORY* stream = FreeImage_OpenMemory(tiff.data(), static_cast<DWORD>(tiff.size()));
    // The unknown tag must not stop decoding; the image loads with width 2.
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(FIF_TIFF, stream, 0);
    FreeImage_CloseMemory(stream);
    const std::string errors = captured_err.text();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(bitmap), 2u);
    FreeImage_Unload(bitmap);
    // Whatever LibTIFF says about the unknown tag must not appear on standard error.
    EXPECT_EQ(errors, "");
}
