// xo::image_freeimage: construction, fills, copies, accessors and depth
// conversions.

#include "support/case_name.h"
#include "image_fixtures.h"
#include "support/capture.h"
#include "support/image_compare.h"

#include "xo/image_freeimage_library.h"
#include "xo/image_simple.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using image_fixtures::position_pixel;
using image_fixtures::positional_image;
using image_fixtures::thrown_text;
using testing::HasSubstr;

using xo_test::operator<<; // case tables print as their rows' names

namespace {


// A bitmap of a FreeImage type the depth conversions cannot handle.
xo::image_freeimage image_of_type(FREE_IMAGE_TYPE type, int bits, int width = 4, int height = 3)
{
    // The bitmap is put straight into the public member of a default-constructed image, so the
    // image owns it from here on; FreeImage_AllocateT can return null, which is why each caller
    // first asserts that the bitmap is set.
    xo::image_freeimage image;
    image.bitmap = FreeImage_AllocateT(type, width, height, bits, 0, 0, 0);
    return image;
}

} // namespace

// An image without a bitmap must answer every size query with zero, test false and hand out null
// pointers; each accessor has to cope with a null bitmap rather than ask FreeImage about it.
TEST(FreeImage, DefaultImageIsEmpty)
{
    const xo::image_freeimage image;
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.height(), 0);
    EXPECT_EQ(image.bytes_per_pixel(), 0);
    EXPECT_EQ(image.size(), 0);
    EXPECT_FALSE(image);
    EXPECT_EQ(image.data_ptr(), nullptr);
    EXPECT_EQ(image.get_icc_profile(), nullptr);
}

TEST(FreeImage, BlankImageIsAllZeroWhateverTheFlag)
{
    // The flag changes nothing visible: both values give a 4-byte image whose every byte is zero,
    // alpha included.
    for (bool flag : {true, false}) {
        const xo::image_freeimage image(7, 5, flag);
        ASSERT_EQ(image.bytes_per_pixel(), 4);
        EXPECT_TRUE(image);
        // 7 pixels of 4 bytes make 28 bytes, and a 32-bit row is already a multiple of 4 bytes, so
        // no padding is added.
        EXPECT_EQ(image.bytes_per_line(), 28);
        EXPECT_EQ(image.number_of_bitplanes(), 1);
        // size() counts pixel bytes, not pixels: 7 * 5 * 4 = 140.
        EXPECT_EQ(image.size(), 7 * 5 * 4);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(image.get(x, y), xo::pixel_argb(0u)) << x << "," << y;
        // A blank image starts with neither a profile handle nor a transform.
        EXPECT_EQ(image.icc_profile, nullptr);
        EXPECT_EQ(image.icc_profile_transform, nullptr);
    }
}

TEST(FreeImage, ArgbFillCoversEveryPixel)
{
    // from_rgba takes red, green, blue, alpha, so here r=1, g=2, b=3, a=4.
    const xo::pixel_argb fill = xo::pixel_argb::from_rgba(1, 2, 3, 4);
    const xo::image_freeimage image(9, 4, fill);
    ASSERT_EQ(image.bytes_per_pixel(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x)
            ASSERT_EQ(image.get(x, y), fill);
    const unsigned char* bytes = image.data_row(0);
    EXPECT_EQ(bytes[0], 3); // blue first in memory
    // Alpha is the last of the four bytes in memory, so byte 3 holds 4.
    EXPECT_EQ(bytes[3], 4);
}

// 8-bit rows are padded to 4 bytes: every pixel is filled, the padding is not
// part of the image and stays as FreeImage made it.
class FreeImageByteFill : public testing::TestWithParam<int> {};

TEST_P(FreeImageByteFill, FillsEveryPixelOfEveryPaddedRow)
{
    // The widths cover a row that fills its 4 bytes exactly (4, 8) and rows that need 1 to 3 bytes
    // of padding: width 5 takes 8 bytes and width 17 takes 20.
    const int width = GetParam();
    const int height = 3;
    // Both 1-byte constructors are checked, the generic one-channel pixel and pixel_w, since each
    // must give an 8-bit bitmap filled with 200.
    const xo::image_freeimage images[] = {
        xo::image_freeimage(width, height, xo::pixel<1, unsigned char>{{200}}),
        xo::image_freeimage(width, height, xo::pixel_w{200}),
    };
    for (const xo::image_freeimage& image : images) {
        ASSERT_EQ(image.bytes_per_pixel(), 1);
        EXPECT_EQ(image.bytes_per_line() % 4, 0);
        EXPECT_GE(image.bytes_per_line(), width);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(image.get_w(x, y), 200) << x << "," << y;
            // The padding must read zero, so a fill that wrote bytes_per_line bytes per row,
            // instead of width bytes, would fail here.
            for (std::ptrdiff_t pad = width; pad < image.bytes_per_line(); ++pad)
                EXPECT_EQ(image.data_row(y)[pad], 0) << "padding byte " << pad << " of row " << y;
        }
    }
}

// The name generator turns each width into a readable test name such as Width17.
INSTANTIATE_TEST_SUITE_P(Widths, FreeImageByteFill, testing::Values(1, 3, 4, 5, 8, 17),
                         [](const testing::TestParamInfo<int>& row) { return "Width" + std::to_string(row.param); });

TEST(FreeImage, GetClampsBothCoordinates)
{
    // positional_image gives each pixel a value taken from its own position, so position_pixel(x,
    // y) shows which pixel a read really hit.
    const xo::image_freeimage image = positional_image(10, 10);
    // Each coordinate is clamped on its own: x = -5 becomes 0 and y = 1000 becomes 9, the last row
    // of a 10 x 10 image.
    EXPECT_EQ(image.get(-5, 1000), position_pixel(0, 9));
    EXPECT_EQ(image.get(1000, -1), position_pixel(9, 0));
    EXPECT_EQ(image.get(3, 7), position_pixel(3, 7));
    // get_w clamps in the same way: (-1, -1) reads the very first byte of row 0.
    EXPECT_EQ(image.get_w(-1, -1), image.data_row(0)[0]);

    // A reference into the image: writing through it changes the pixel.
    image.get(2, 2) = xo::pixel_argb(0x12345678u);
    // Row 2, seen as 4-byte pixels, holds pixel (2, 2) at index 2; the written value must appear
    // there in memory.
    EXPECT_EQ(reinterpret_cast<const xo::pixel_argb*>(image.data_row(2))[2], xo::pixel_argb(0x12345678u));
}

// get() runs inside worker strips, so it never throws; the depth is checked
// in debug builds only.
TEST(FreeImageDeathTest, GetChecksTheDepthOnlyInDebugBuilds)
{
    // get must be declared noexcept, checked at compile time, so a bad depth can never turn into
    // an exception inside a strip.
    static_assert(noexcept(std::declval<const xo::image_freeimage&>().get(0, 0)), "get must not throw");
    const xo::image_freeimage grey(4, 4, xo::pixel_w{1});
    // In a debug build the read must abort with a message that mentions the expected 4 bytes per
    // pixel; in a release build the statement just runs and must not abort.
    EXPECT_DEBUG_DEATH((void)grey.get(0, 0), "4 bytes per pixel");
}

TEST(FreeImage, ImageAccessViewsFourByteImagesAndRefusesOthers)
{
    xo::image_freeimage empty;
    // An empty image yields an all-zero view instead of throwing, so the refusal further down is
    // about depth alone.
    const xo::image_access_argb32 none = empty.to_image_access_argb32();
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
    EXPECT_EQ(none.gap, 0);

    xo::image_freeimage image = positional_image(6, 4);
    const xo::image_access_argb32 view = image.to_image_access_argb32();
    // The view points at the image's own first row; no pixels are copied.
    EXPECT_EQ(view.data, reinterpret_cast<xo::pixel_argb*>(image.data_row(0)));
    EXPECT_EQ(view.width, 6);
    EXPECT_EQ(view.height, 4);
    // gap counts the pixels between the end of one row and the start of the next, and 4-byte rows
    // have no padding, so it is 0.
    EXPECT_EQ(view.gap, 0);
    // With width 6 and gap 0 the index is 6 * 3 + 5 = 23, which must land on pixel (5, 3).
    EXPECT_EQ(view.data[(view.width + view.gap) * 3 + 5], position_pixel(5, 3));

    xo::image_freeimage grey(6, 4, xo::pixel_w{0});
    // Any depth other than 4 bytes is refused with an exception whose text quotes the failed
    // condition.
    EXPECT_THAT(thrown_text([&] { grey.to_image_access_argb32(); }), HasSubstr("\"bytes_per_pixel()==4\""));
}

// --- Copies ---------------------------------------------------------------

TEST(FreeImageCopy, CopySurvivesItsSourceAndSharesNothing)
{
    // The source lives on the heap so that it can be destroyed halfway through while the copy is
    // still in use.
    auto source = std::make_unique<xo::image_freeimage>(positional_image(8, 5));
    image_fixtures::profile_ptr wide = image_fixtures::wide_gamut_profile();
    // Setting a wide-gamut profile builds both transforms, so there are four handles for the copy
    // to duplicate.
    source->set_icc_profile(wide.get());
    ASSERT_NE(source->get_icc_profile_transform(), nullptr);

    xo::image_freeimage copy(*source);
    // Each of the four handles of the copy differs from the source's, so neither image can release
    // or change what the other holds.
    EXPECT_NE(copy.bitmap, source->bitmap);
    EXPECT_NE(copy.icc_profile, source->icc_profile);
    EXPECT_NE(copy.icc_profile_transform, source->icc_profile_transform);
    EXPECT_NE(copy.icc_profile_transform_reverse, source->icc_profile_transform_reverse);
    // A write to the copy must leave the source's pixel as it was.
    copy.get(1, 1) = xo::pixel_argb(0xFF000000u);
    EXPECT_EQ(source->get(1, 1), position_pixel(1, 1));

    source.reset(); // everything of the source is released

    // After the source is gone, the copy's pixels and profile block must still be readable.
    EXPECT_EQ(copy.get(4, 3), position_pixel(4, 3));
    ASSERT_NE(copy.get_icc_profile(), nullptr);
    EXPECT_GT(copy.get_icc_profile()->size, 0u);
    // The copy's own transforms still work: wide-gamut green is outside sRGB.
    unsigned char pixel[4] = {0, 255, 0, 255};
    // The transform works in place on one 4-byte pixel.
    cmsDoTransform(copy.get_icc_profile_transform(), pixel, pixel, 1);
    EXPECT_EQ(pixel[1], 255);
    unsigned char back[4] = {0, 128, 0, 255};
    cmsDoTransform(copy.get_icc_profile_transform_reverse(), back, back, 1);
    // The reverse transform must bring a mid green below 128, which shows it is a working
    // transform and not the forward one.
    EXPECT_LT(back[1], 128);
    // The copied profile still passes the D50 illuminant check.
    EXPECT_TRUE(copy.profile_is_d50());
}

TEST(FreeImageCopy, CopyOfAnImageWithoutBlockHasNoProfile)
{
    xo::image_freeimage source = positional_image(3, 3);
    // The handle is set directly, with no profile block embedded in the bitmap; a copy builds its
    // profile only from the embedded block, so it ends up with none.
    source.icc_profile = cmsCreate_sRGBProfile(); // a handle, but nothing embedded
    const xo::image_freeimage copy(source);
    EXPECT_EQ(copy.icc_profile, nullptr);
    EXPECT_EQ(copy.icc_profile_transform, nullptr);
    EXPECT_EQ(copy.icc_profile_transform_reverse, nullptr);
}

TEST(FreeImageCopy, EmptySourceGivesEmptyCopy)
{
    // A source with no bitmap is copied without touching FreeImage and gives a null bitmap.
    const xo::image_freeimage source;
    const xo::image_freeimage copy(source);
    EXPECT_EQ(copy.bitmap, nullptr);
    EXPECT_FALSE(copy);
}

TEST(FreeImageCopy, AssignmentClonesPixelsAndProfile)
{
    xo::image_freeimage source = positional_image(4, 4);
    image_fixtures::profile_ptr srgb = image_fixtures::srgb_profile();
    source.set_icc_profile(srgb.get());
    // The target starts with another size and depth, so the checks below show that assignment
    // replaces both.
    xo::image_freeimage target(2, 2, xo::pixel_w{9});
    target = source;
    EXPECT_NE(target.bitmap, source.bitmap);
    // Assignment gives a new bitmap with the same pixels.
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(target), xo_test::view_of(source)));
    ASSERT_NE(target.get_icc_profile(), nullptr);
    // The embedded block is carried over whole, so its size matches the source's.
    EXPECT_EQ(target.get_icc_profile()->size, source.get_icc_profile()->size);
    EXPECT_NE(target.icc_profile, nullptr);
    EXPECT_NE(target.icc_profile_transform, nullptr);

    // Assigning an image without profile clears it.
    target = xo::image_freeimage(3, 3, false);
    EXPECT_EQ(target.icc_profile, nullptr);
    // get_icc_profile is dereferenced here, so after this assignment it returns a block of size
    // zero rather than null, unlike a default-constructed image.
    EXPECT_EQ(target.get_icc_profile()->size, 0u);
}

TEST(FreeImageCopy, SelfAssignmentKeepsEverything)
{
    xo::image_freeimage image = positional_image(4, 4);
    image_fixtures::profile_ptr srgb = image_fixtures::srgb_profile();
    image.set_icc_profile(srgb.get());
    FIBITMAP* bitmap = image.bitmap;
    void* profile = image.icc_profile;
    // The alias makes the self-assignment pass through the copy assignment without the compiler
    // noticing it.
    xo::image_freeimage& alias = image;
    image = alias;
    // Self-assignment must keep the very same bitmap and profile handle, not release them and then
    // copy from freed memory.
    EXPECT_EQ(image.bitmap, bitmap);
    EXPECT_EQ(image.icc_profile, profile);
    EXPECT_EQ(image.get(3, 3), position_pixel(3, 3));
}

TEST(FreeImageCopy, MoveTakesAllHandlesAndLeavesTheSourceEmpty)
{
    xo::image_freeimage source = positional_image(4, 4);
    image_fixtures::profile_ptr srgb = image_fixtures::srgb_profile();
    source.set_icc_profile(srgb.get());
    FIBITMAP* bitmap = source.bitmap;
    // The transform pointer is recorded to show that it moves as it is, not rebuilt.
    void* transform = source.icc_profile_transform;

    xo::image_freeimage moved(std::move(source));
    EXPECT_EQ(moved.bitmap, bitmap);
    EXPECT_EQ(moved.icc_profile_transform, transform);
    // The moved-from image holds no handle at all, so its destructor cannot release anything now
    // owned by the new image.
    EXPECT_EQ(source.bitmap, nullptr);
    EXPECT_EQ(source.icc_profile, nullptr);
    EXPECT_EQ(source.icc_profile_transform, nullptr);
    EXPECT_EQ(source.icc_profile_transform_reverse, nullptr);

    xo::image_freeimage target(2, 2, false);
    // Move assignment takes the bitmap over in the same way and empties its source.
    target = std::move(moved);
    EXPECT_EQ(target.bitmap, bitmap);
    EXPECT_EQ(moved.bitmap, nullptr);
}

// --- Depth conversions ------------------------------------------------------

TEST(FreeImageConversion, To32BitsOnAFourByteImageKeepsTheBitmap)
{
    xo::image_freeimage image = positional_image(3, 3);
    FIBITMAP* bitmap = image.bitmap;
    // An image that is already 32 bits is left as it is: no new bitmap is made.
    image.convert_to_32_bits();
    EXPECT_EQ(image.bitmap, bitmap);
}

TEST(FreeImageConversion, ThirtyTwoToSixtyFourAndBackCarriesThePixelsAndTheProfile)
{
    xo::image_freeimage image = positional_image(5, 4);
    image_fixtures::profile_ptr wide = image_fixtures::wide_gamut_profile();
    image.set_icc_profile(wide.get());
    // The profile block size is recorded so both conversions can be checked to carry it.
    const unsigned block_size = image.get_icc_profile()->size;
    void* profile = image.icc_profile;

    image.convert_to_64_bits();
    // 64 bits means four 16-bit words per pixel, 8 bytes.
    ASSERT_EQ(image.bytes_per_pixel(), 8);
    EXPECT_EQ(image.get_icc_profile()->size, block_size);
    EXPECT_EQ(image.icc_profile, profile); // the handle is untouched
    // Row 2 as 16-bit words; skipping 4 * 3 words reaches pixel 3.
    const auto* words = reinterpret_cast<const unsigned short*>(image.data_row(2)) + 4 * 3;
    const xo::pixel_argb expected = position_pixel(3, 2);
    // The high byte of each 16-bit word must equal the old 8-bit channel, so the widening keeps
    // every value.
    EXPECT_EQ(words[0] >> 8, expected.r); // red, green, blue, alpha words
    EXPECT_EQ(words[1] >> 8, expected.g);
    EXPECT_EQ(words[2] >> 8, expected.b);
    EXPECT_EQ(words[3] >> 8, expected.a);

    image.convert_to_32_bits();
    ASSERT_EQ(image.bytes_per_pixel(), 4);
    EXPECT_EQ(image.get_icc_profile()->size, block_size);
    // Back at 32 bits, the pixels must match a fresh positional image, so the round trip through
    // 16 bits loses nothing the comparison sees.
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(positional_image(5, 4))));
}

TEST(FreeImageConversion, EightBitsAreTheTruncatedMeanOfTheColourChannels)
{
    // Alpha 99 has no part in the grey value, and 61 / 3 is truncated to 20 rather than rounded.
    xo::image_freeimage image(2, 1, xo::pixel_argb::from_rgba(31, 20, 10, 99));
    image.convert_to_8_bits();
    ASSERT_EQ(image.bytes_per_pixel(), 1);
    EXPECT_EQ(image.get_w(0, 0), 20); // (10 + 20 + 31) / 3
    EXPECT_EQ(image.get_w(1, 0), 20);

    // An all-white 64-bit image must give 255, so the mean of three 16-bit channels does not
    // overflow or wrap when reduced.
    xo::image_freeimage deep(3, 1, xo::pixel_argb(0xFFFFFFFFu));
    deep.convert_to_64_bits();
    deep.convert_to_8_bits();
    ASSERT_EQ(deep.bytes_per_pixel(), 1);
    EXPECT_EQ(deep.get_w(2, 0), 255);

    // 8 -> 32: the grey value in every colour channel, opaque.
    image.convert_to_32_bits();
    ASSERT_EQ(image.bytes_per_pixel(), 4);
    EXPECT_EQ(image.get(1, 0), xo::pixel_argb::from_rgba(20, 20, 20, 255));
}

TEST(FreeImageConversion, EightBitsRefusesThreeBytePixels)
{
    xo::image_freeimage image = positional_image(2, 2);
    // Three bytes per pixel is a layout convert_to_8_bits does not accept.
    image.set_bytes_per_pixel(3);
    ASSERT_EQ(image.bytes_per_pixel(), 3);
    const std::string text = thrown_text([&] { image.convert_to_8_bits(); });
    // The thrown text names the failed condition and, below, the function in which it failed.
    EXPECT_THAT(text, HasSubstr("assert \"bpp==4||bpp==8\" failed at"));
    EXPECT_THAT(text, HasSubstr("void xo::image_freeimage::convert_to_8_bits()"));
    // The refused conversion leaves the 3-byte bitmap in place.
    EXPECT_EQ(image.bytes_per_pixel(), 3);
}

// Each row pairs the requested byte count with the count the image must end up with.
struct bytes_case {
    int bytes;
    int expected;
    // Only the requested count is printed, which keeps the messages of failed cases short.
    friend void PrintTo(const bytes_case& c, std::ostream* os) { *os << c.bytes; }
};

class FreeImageSetBytesPerPixel : public testing::TestWithParam<bytes_case> {};

TEST_P(FreeImageSetBytesPerPixel, ConvertsToTheRequestedSize)
{
    xo::image_freeimage image = positional_image(5, 3);
    image.set_bytes_per_pixel(GetParam().bytes);
    // Every supported size is kept; 5 and 0 are not supported and fall back to 4 bytes per pixel.
    EXPECT_EQ(image.bytes_per_pixel(), GetParam().expected);
    // A change of depth never changes the size of the image.
    EXPECT_EQ(image.width(), 5);
    EXPECT_EQ(image.height(), 3);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FreeImageSetBytesPerPixel,
                         testing::Values(bytes_case{1, 1}, bytes_case{2, 2}, bytes_case{3, 3}, bytes_case{4, 4},
                                         bytes_case{6, 6}, bytes_case{8, 8}, bytes_case{5, 4}, bytes_case{0, 4}),
                         [](const testing::TestParamInfo<bytes_case>& row) {
                             return "Bytes" + std::to_string(row.param.bytes);
                         });

// FreeImage cannot convert signed-integer or complex pixels; the image keeps
// its bitmap instead of silently becoming empty.
struct unconvertible_case {
    const char* name;
    FREE_IMAGE_TYPE type;
    int bits;
};

class FreeImageUnconvertible : public testing::TestWithParam<unconvertible_case> {};

TEST_P(FreeImageUnconvertible, FailedConversionKeepsTheImageAndSaysSo)
{
    // The bitmap is allocated directly, since FreeImage can make these types but cannot convert
    // them.
    xo::image_freeimage image = image_of_type(GetParam().type, GetParam().bits);
    ASSERT_TRUE(image.bitmap);
    FIBITMAP* bitmap = image.bitmap;
    // The byte count before the conversions is recorded to show that none of them changed it.
    const int bytes = image.bytes_per_pixel();

    // stderr is captured because each failed conversion reports there instead of throwing.
    xo_test::captured_stderr captured_err;
    image.convert_to_32_bits();
    image.convert_to_64_bits();
    image.set_bytes_per_pixel(3);
    const std::string errors = captured_err.text();

    // After three failed conversions the image still owns the same bitmap and still tests true.
    EXPECT_EQ(image.bitmap, bitmap);
    EXPECT_EQ(image.bytes_per_pixel(), bytes);
    EXPECT_TRUE(image);
    // Each of the three calls writes its own message, prefixed with its function name.
    EXPECT_THAT(errors, HasSubstr("convert_to_32_bits: FreeImage cannot convert an image of type"));
    EXPECT_THAT(errors, HasSubstr("convert_to_64_bits: FreeImage cannot convert"));
    EXPECT_THAT(errors, HasSubstr("set_bytes_per_pixel: FreeImage cannot convert"));
    EXPECT_THAT(errors, HasSubstr("the image is left unchanged."));

    // Its crossbreed stays white instead of reading past the bitmap.
    const auto crossbreed = image.to_crossbreed();
    // get(0, 0) of the crossbreed must return opaque white.
    EXPECT_EQ(crossbreed.impl.get(0, 0), xo::pixel_argb(0xFFFFFFFFu));
}

INSTANTIATE_TEST_SUITE_P(Types, FreeImageUnconvertible,
                         testing::Values(unconvertible_case{"Int16", FIT_INT16, 16},
                                         unconvertible_case{"Complex", FIT_COMPLEX, 128}),
                         xo_test::case_name());

TEST(FreeImageConversion, CopyImplDetailsTakesOnlyTheProfile)
{
    xo::image_freeimage source = positional_image(2, 2);
    image_fixtures::profile_ptr wide = image_fixtures::wide_gamut_profile();
    source.set_icc_profile(wide.get());
    xo::image_freeimage target(3, 1, xo::pixel_argb(0xFF102030u));
    // copy_impl_details must take only the profile: the target keeps its 3 x 1 size and its own
    // pixels.
    target.copy_impl_details(source);
    EXPECT_EQ(target.width(), 3);
    EXPECT_EQ(target.get(2, 0), xo::pixel_argb(0xFF102030u));
    ASSERT_NE(target.get_icc_profile(), nullptr);
    EXPECT_EQ(target.get_icc_profile()->size, source.get_icc_profile()->size);
    // The profile bytes are copied exactly, not just a block of the same length.
    EXPECT_EQ(std::memcmp(target.get_icc_profile()->data, source.get_icc_profile()->data,
                          source.get_icc_profile()->size),
              0);
    // The target builds its own transform from the copied profile.
    EXPECT_NE(target.icc_profile_transform, nullptr);
}

TEST(FreeImageConversion, CrossbreedHoldsTheSamePixels)
{
    const xo::image_freeimage image = positional_image(7, 3);
    const xo::image_unified<xo::image_crossbreed> crossbreed = image.to_crossbreed();
    // A 4-byte image becomes a crossbreed in ARGB32.
    ASSERT_EQ(crossbreed.impl.format(), QImage::Format_ARGB32);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(crossbreed), xo_test::view_of(image)));
    // A bare image carries no tags, and none of the file-kind flags is set.
    EXPECT_TRUE(crossbreed.tags.empty());
    EXPECT_FALSE(crossbreed.is_jpeg || crossbreed.is_tiff || crossbreed.is_raw);

    // A 24-bit image becomes opaque.
    xo::image_freeimage rgb = positional_image(7, 3);
    // Reducing to 3 bytes drops alpha, so the crossbreed must supply it.
    rgb.set_bytes_per_pixel(3);
    const auto opaque = rgb.to_crossbreed();
    // Alpha is filled in as 255, while the colour channels keep their values.
    EXPECT_EQ(opaque.impl.get(6, 2).a, 255);
    EXPECT_EQ(opaque.impl.get(6, 2).r, position_pixel(6, 2).r);

    // An empty image gives an empty crossbreed without any message.
    int messages = 0;
    // The out-of-memory handler is swapped for a counter to show that an empty image does not
    // count as running out of memory.
    const auto previous =
        xo::image_crossbreed::set_out_of_memory_handler([&](int, int) { ++messages; });
    const auto empty = xo::image_freeimage().to_crossbreed();
    // The previous handler is restored before any check, so a failing expectation cannot leave the
    // counter in place for later tests.
    xo::image_crossbreed::set_out_of_memory_handler(previous);
    EXPECT_TRUE(empty.impl.isNull());
    EXPECT_EQ(messages, 0);
}
