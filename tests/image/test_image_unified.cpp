// The five representations behind xo::image_unified<Impl>: construction,
// copies that share nothing, the simple and crossbreed images and the
// FreeImage members offered on the unified image.

#include "support/case_name.h"
#include "image_fixtures.h"
#include "support/capture.h"
#include "support/image_compare.h"
#include "support/test_env.h"

#include "xo/exception.h"
#include "xo/image_freeimage_library.h"
#include "xo/image_simple.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using image_fixtures::fill_positions;
using image_fixtures::out_of_memory_recorder;
using image_fixtures::position_byte;
using image_fixtures::position_pixel;
using image_fixtures::positional_image;
using image_fixtures::thrown_text;
using testing::EndsWith;
using testing::HasSubstr;

using xo_test::operator<<; // case tables print as their rows' names

namespace {

using simple_1 = xo::image_simple<1, unsigned char>;
using simple_3 = xo::image_simple<3, unsigned char>;
using simple_4 = xo::image_simple<4, unsigned char>;

template <typename Impl>
unsigned char byte_at(const xo::image_unified<Impl>& image, int x, int y, int c)
{
    // Addresses row y directly by bytes, so it works for any pixel size without knowing the
    // representation's pixel type.
    return image.data_row(y)[x * image.bytes_per_pixel() + c];
}


template <typename Impl>
constexpr int expected_bytes()
{
    // FreeImage and crossbreed images made by the size constructor have 4 bytes per pixel, as do
    // 4-channel simple images.
    if constexpr (std::is_same_v<Impl, simple_1>)
        return 1;
    else if constexpr (std::is_same_v<Impl, simple_3>)
        return 3;
    else
        return 4;
}

} // namespace

// --- Every representation --------------------------------------------------------

template <typename Impl>
class UnifiedImage : public testing::Test {};


using representations = testing::Types<simple_1, simple_3, simple_4, xo::image_freeimage, xo::image_crossbreed>;
TYPED_TEST_SUITE(UnifiedImage, representations, image_fixtures::representation_names);

TYPED_TEST(UnifiedImage, NewImageHasItsSizeNoTagsAndNoFlags)
{
    const xo::image_unified<TypeParam> image(5, 3, false);
    EXPECT_EQ(image.width(), 5);
    EXPECT_EQ(image.height(), 3);
    EXPECT_EQ(image.bytes_per_pixel(), expected_bytes<TypeParam>());
    EXPECT_TRUE(image);
    // Rows may be padded, so only a lower bound on the row length is checked.
    EXPECT_GE(image.bytes_per_line(), 5 * expected_bytes<TypeParam>());
    EXPECT_TRUE(image.tags.empty());
    EXPECT_FALSE(image.is_jpeg);
    EXPECT_FALSE(image.is_tiff);
    EXPECT_FALSE(image.is_raw);
}

TYPED_TEST(UnifiedImage, BlackImageIsOpaqueBlack)
{
    const xo::image_unified<TypeParam> image(3, 2, true);
    const int bytes = image.bytes_per_pixel();
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            for (int c = 0; c < bytes; ++c) {
                // Only 4-byte pixels carry an alpha byte, which must be 255; every other byte is
                // 0.
                const int expected = (bytes == 4 && c == 3) ? 255 : 0;
                EXPECT_EQ(byte_at(image, x, y, c), expected) << x << "," << y << " channel " << c;
            }
        }
    }
}

TYPED_TEST(UnifiedImage, CopiesSharePixelsAndTagsWithNobody)
{
    xo::image_unified<TypeParam> source(6, 4, false);
    fill_positions(source);
    source.tags[QStringLiteral("Artist")] = QStringLiteral("Ada");
    source.is_jpeg = true;
    source.is_raw = true;

    xo::image_unified<TypeParam> copy(source);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(copy), xo_test::view_of(source)));
    // Different row addresses show that the copy has its own pixel buffer rather than sharing the
    // source's.
    EXPECT_NE(copy.data_row(0), source.data_row(0));
    EXPECT_EQ(copy.tags, source.tags);
    EXPECT_TRUE(copy.is_jpeg);
    EXPECT_FALSE(copy.is_tiff);
    EXPECT_TRUE(copy.is_raw);

    // Writing to the copy's pixels and tags must leave the source's values, checked against their
    // position-derived bytes, untouched.
    copy.data_row(2)[0] = 250;
    copy.tags[QStringLiteral("Artist")] = QStringLiteral("Bob");
    EXPECT_EQ(byte_at(source, 0, 2, 0), position_byte(0, 2, 0));
    EXPECT_EQ(source.tags[QStringLiteral("Artist")], QStringLiteral("Ada"));

    // Assigning onto a 2 x 2 black image must replace both its size and its contents with the
    // source's.
    xo::image_unified<TypeParam> assigned(2, 2, true);
    assigned = source;
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(assigned), xo_test::view_of(source)));
    EXPECT_NE(assigned.data_row(0), source.data_row(0));
    assigned.data_row(1)[0] = 251;
    EXPECT_EQ(byte_at(source, 0, 1, 0), position_byte(0, 1, 0));
    EXPECT_TRUE(assigned.is_jpeg);
    EXPECT_EQ(assigned.tags, source.tags);
}

TYPED_TEST(UnifiedImage, MovingTakesTheTags)
{
    xo::image_unified<TypeParam> source(4, 4, false);
    fill_positions(source);
    source.tags[QStringLiteral("Orientation")] = QStringLiteral("Rotate 90 CW");
    source.is_tiff = true;
    const xo::image_unified<TypeParam> expected(source);

    xo::image_unified<TypeParam> moved(std::move(source));
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(moved), xo_test::view_of(expected)));
    EXPECT_EQ(moved.tags, expected.tags);
    EXPECT_TRUE(moved.is_tiff);
    // The move leaves the source's tags empty, so the tags are moved and not copied.
    EXPECT_TRUE(source.tags.empty());
}

template <typename Impl>
class FourByteImage : public testing::Test {};

using four_byte_representations = testing::Types<simple_4, xo::image_freeimage, xo::image_crossbreed>;
TYPED_TEST_SUITE(FourByteImage, four_byte_representations, image_fixtures::representation_names);

TYPED_TEST(FourByteImage, ToCrossbreedKeepsTheBytes)
{
    xo::image_unified<TypeParam> source(5, 3, false);
    fill_positions(source);
    source.tags[QStringLiteral("Artist")] = QStringLiteral("Ada");
    // The conversion copies pixels into new storage but carries no tags.
    const xo::image_unified<xo::image_crossbreed> crossbreed = source.to_crossbreed();
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(crossbreed), xo_test::view_of(source)));
    EXPECT_NE(crossbreed.data_row(0), source.data_row(0));
    EXPECT_TRUE(crossbreed.tags.empty());
    EXPECT_EQ(crossbreed.impl.format(), QImage::Format_ARGB32);
}

// --- Simple images -------------------------------------------------------------------

TEST(SimpleImage, NoPixelsWithoutArea)
{
    const xo::image_unified<simple_1> image(0, 7, false);
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.height(), 7);
    // A zero area allocates nothing: count 0, both pointers null, and the image converts to false.
    EXPECT_EQ(image.impl.count, 0);
    EXPECT_EQ(image.impl.raw, nullptr);
    EXPECT_EQ(image.impl.data, nullptr);
    EXPECT_FALSE(image);
}

TEST(SimpleImage, BlackFourByteImageBytes)
{
    const xo::image_unified<simple_4> image(2, 2, true);
    // Each black pixel is three zero colour bytes followed by an alpha byte of 255.
    const unsigned char expected[16] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    EXPECT_EQ(std::memcmp(image.impl.data, expected, 16), 0);
}

// Vector kernels rely on 16-byte alignment and on at least 16 readable bytes
// after the last pixel.
TEST(SimpleImage, DataIsAlignedWithSpareBytesBehind)
{
    for (int width : {1, 3, 7, 8, 9, 15, 16, 17, 33}) {
        for (int height : {1, 2, 5}) {
            const simple_3 image(width, height);
            // data is the 16-byte aligned start inside the raw block, between 1 and 16 bytes past
            // raw; rows are packed with no padding, width * 3 bytes apart.
            const auto data = reinterpret_cast<std::uintptr_t>(image.data);
            const auto raw = reinterpret_cast<std::uintptr_t>(image.raw);
            EXPECT_EQ(data % 16, 0u) << width << "x" << height;
            EXPECT_GE(data - raw, 1u);
            EXPECT_LE(data - raw, 16u);
            EXPECT_EQ(image.count, static_cast<std::int64_t>(width) * height);
            EXPECT_EQ(image.data_row(height - 1), image.data + (height - 1) * width * 3);
        }
    }
}

TEST(SimpleImage, CountIsFormedInSixtyFourBitsAndHugeBlocksThrow)
{
    // INT_MAX * INT_MAX formed in 64 bits is too large to allocate, so it throws bad_alloc instead
    // of wrapping to a small count.
    EXPECT_THROW(simple_4(INT_MAX, INT_MAX), std::bad_alloc);
    EXPECT_THROW(xo::image_unified<simple_1>(INT_MAX, INT_MAX, false), std::bad_alloc);
}

struct from_freeimage_case {
    const char* name;
    int bits;          // depth the source is converted to before the copy
    int channels;      // N of the simple image
    const char* error; // text thrown, or null
};

class SimpleFromFreeImage : public testing::TestWithParam<from_freeimage_case> {};

TEST_P(SimpleFromFreeImage, TakesPixelsOrRefuses)
{
    // Every pixel has red 90, green 60, blue 30 and alpha 200, so each conversion's bytes can be
    // predicted.
    xo::image_freeimage source(3, 2, xo::pixel_argb::from_rgba(90, 60, 30, 200));
    source.set_bytes_per_pixel(GetParam().bits / 8);
    ASSERT_EQ(source.bytes_per_pixel(), GetParam().bits / 8);
    const auto build = [&]() -> std::vector<unsigned char> {
        switch (GetParam().channels) {
        case 1: { simple_1 image(source); return {image.data, image.data + image.byte_count()}; }
        case 3: { simple_3 image(source); return {image.data, image.data + image.byte_count()}; }
        default: { simple_4 image(source); return {image.data, image.data + image.byte_count()}; }
        }
    };
    // The refusal also prints its text to standard error, as the empty-image test shows, so
    // standard error is captured here and read so it does not reach the test output.
    if (GetParam().error) {
        xo_test::captured_stderr captured_err;
        EXPECT_THAT(thrown_text([&] { build(); }), HasSubstr(GetParam().error));
        captured_err.text();
        return;
    }
    const std::vector<unsigned char> bytes = build();
    ASSERT_EQ(bytes.size(), 6 * static_cast<std::size_t>(GetParam().channels));
    if (GetParam().channels == 1) {
        // Grey is the plain mean of the three colour channels, taken from the last of the six
        // pixels.
        EXPECT_EQ(bytes[5], 60); // (30 + 60 + 90) / 3
    }
    if (GetParam().channels == 3) {
        // The bytes are stored blue, green, red, so 30 comes first.
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 3), (std::vector<unsigned char>{30, 60, 90}));
    }
    // From 8 bits each pixel is grey, with equal blue and red bytes and full alpha.
    if (GetParam().channels == 4 && GetParam().bits == 8) {
        EXPECT_EQ(bytes[0], bytes[2]); // grey
        EXPECT_EQ(bytes[3], 255);
    } else if (GetParam().channels == 4) {
        EXPECT_EQ(bytes[2], 90);
        // Alpha 200 survives only from a 32-bit source; the 24-bit source has no alpha and gives
        // 255.
        EXPECT_EQ(bytes[3], GetParam().bits == 32 ? 200 : 255);
    }
}

// Grey from 24 bits and RGB from 32 bits are refused; the other pairs convert.
INSTANTIATE_TEST_SUITE_P(
    Depths, SimpleFromFreeImage,
    testing::Values(from_freeimage_case{"GreyFrom32", 32, 1, nullptr},
                    from_freeimage_case{"GreyFrom64", 64, 1, nullptr},
                    from_freeimage_case{"GreyFrom24", 24, 1, "\"bpp==4||bpp==8\""},
                    from_freeimage_case{"RgbFrom24", 24, 3, nullptr},
                    from_freeimage_case{"RgbFrom32", 32, 3, "ERROR: unsupported image conversion."},
                    from_freeimage_case{"ArgbFrom32", 32, 4, nullptr},
                    from_freeimage_case{"ArgbFrom24", 24, 4, nullptr},
                    from_freeimage_case{"ArgbFrom8", 8, 4, nullptr}),
    xo_test::case_name());

TEST(SimpleImage, FromEmptyFreeImage)
{
    const xo::image_freeimage empty;
    // An empty source gives an empty 4-byte image without error, while a 3-byte image throws and
    // prints the same line to standard error.
    const simple_4 four(empty);
    EXPECT_EQ(four.width, 0);
    EXPECT_EQ(four.count, 0);
    EXPECT_EQ(four.data, nullptr);
    xo_test::captured_stderr captured_err;
    EXPECT_EQ(thrown_text([&] { simple_3 three(empty); }), "ERROR: unsupported image conversion.");
    EXPECT_EQ(captured_err.text(), "ERROR: unsupported image conversion.\n");
}

TEST(SimpleImage, GreyFromOneBitBitmapUsesItsPalette)
{
    xo::image_freeimage source;
    source.bitmap = FreeImage_Allocate(9, 2, 1, 0, 0, 0);
    RGBQUAD* palette = FreeImage_GetPalette(source.bitmap);
    palette[1].rgbRed = palette[1].rgbGreen = palette[1].rgbBlue = 255;
    FreeImage_GetScanLine(source.bitmap, 1)[0] = 0x80; // pixel (0, 1) set
    const simple_1 grey(source);
    ASSERT_EQ(grey.count, 18);
    EXPECT_EQ(grey.data_row(1)[0], 255);
    EXPECT_EQ(grey.data_row(1)[1], 0);
    EXPECT_EQ(grey.data_row(0)[8], 0);
}

// --- Crossbreed images -----------------------------------------------------------------

TEST(CrossbreedImage, ClampedPixelAccessAndIndependentCopies)
{
    xo::image_crossbreed image(4, 3, xo::pixel_argb(0xFF000000u));
    image.get(0, 0) = xo::pixel_argb(0xFF112233u);
    // Coordinates are clamped into the image: (-1, -1) reads (0, 0) and (10, 10) reads (3, 2).
    EXPECT_EQ(image.get(-1, -1), xo::pixel_argb(0xFF112233u));
    EXPECT_EQ(image.get(10, 10), xo::pixel_argb(0xFF000000u));

    xo::image_crossbreed copy(image);
    // Writing through the copy must leave the original's pixel black.
    copy.get(3, 2) = xo::pixel_argb(0xFFFFFFFFu);
    EXPECT_EQ(image.get(3, 2), xo::pixel_argb(0xFF000000u));
    EXPECT_EQ(copy.format(), QImage::Format_ARGB32);
}

TEST(CrossbreedImage, ZeroSizeIsNullWithoutMessage)
{
    out_of_memory_recorder recorder;
    const xo::image_crossbreed image(0, 5, xo::pixel_argb(0xFFFFFFFFu));
    EXPECT_TRUE(image.isNull());
    const xo::image_unified<xo::image_crossbreed> unified(0, 5, false);
    EXPECT_TRUE(unified.impl.isNull());
    // A zero size gives a null image without any out-of-memory report.
    EXPECT_TRUE(recorder.sizes.empty());
}

TEST(CrossbreedImage, SizeQtRefusesShowsTheMessageWithTheRequestedSize)
{
    out_of_memory_recorder recorder;
    xo_test::captured_stderr captured_err; // Qt's own warning
    // Rows of more than 2^31 bytes are beyond what QImage holds.
    const xo::image_crossbreed filled(600000000, 1, xo::pixel_argb(0xFFFFFFFFu));
    // At 4 bytes per pixel, 600000000 pixels already need 2.4e9 bytes per row, so both are
    // refused; the recorder gets the requested width and height of each, in order.
    const xo::image_unified<xo::image_crossbreed> blank(700000000, 2, false);
    captured_err.text();
    EXPECT_TRUE(filled.isNull());
    EXPECT_TRUE(blank.impl.isNull());
    ASSERT_EQ(recorder.sizes.size(), 2u);
    EXPECT_EQ(recorder.sizes[0], std::make_pair(600000000, 1));
    EXPECT_EQ(recorder.sizes[1], std::make_pair(700000000, 2));
}

// The image layer shows no box: without a handler (the application object
// installs one with the box) the message goes to standard error.
TEST(CrossbreedImage, MessageTextWithoutAHandler)
{
    xo_test::captured_stderr captured_err;
    // The message ends with the requested width and height.
    xo::image_crossbreed::out_of_memory_message(123, 45);
    EXPECT_EQ(captured_err.text(),
              "Out Of Memory while creating an image. There seems to be not enough usable memory.\nYou can work "
              "with smaller images or use a 64-bit version of this program to avoid this problem. 123 45\n");
}

TEST(CrossbreedImage, AssignCheckedTakesOverSharedAndNullImages)
{
    out_of_memory_recorder recorder;
    QImage source(3, 3, QImage::Format_ARGB32);
    source.fill(0xFF445566u);
    xo::image_crossbreed image;
    image.assign_checked(source);
    EXPECT_EQ(image.get(2, 2), xo::pixel_argb(0xFF445566u));
    // The two images share the same bits after the assignment until one is written to.
    EXPECT_EQ(image.constBits(), source.constBits()); // shared until written
    // Assigning a null QImage makes the image null without an out-of-memory report.
    image.assign_checked(QImage());
    EXPECT_TRUE(image.isNull());
    EXPECT_TRUE(recorder.sizes.empty());
}

TEST(CrossbreedImage, ReadsFilesWithQtAsArgb32)
{
    const std::string path = xo_test::make_temp_subdir("crossbreed") + "/rgb.png";
    QImage written(5, 2, QImage::Format_RGB888);
    written.fill(QColor(10, 20, 30));
    ASSERT_TRUE(written.save(QString::fromStdString(path)));

    // A 24-bit RGB file is read back as ARGB32 with alpha 255, and a missing file gives a null
    // image.
    const xo::image_crossbreed image(QString::fromStdString(path), false, {});
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(image.get(4, 1), xo::pixel_argb::from_rgba(10, 20, 30, 255));

    const xo::image_crossbreed missing(QStringLiteral("/no/such/file.png"), false, {});
    EXPECT_TRUE(missing.isNull());
}

TEST(CrossbreedImage, UnifiedMoveCopiesThePixelsAndMovesTheTags)
{
    xo::image_unified<xo::image_crossbreed> source(3, 3, true);
    source.tags[QStringLiteral("Artist")] = QStringLiteral("Ada");
    const xo::image_unified<xo::image_crossbreed> moved(std::move(source));
    // Moving a unified crossbreed image leaves the source with non-null pixels at a different
    // address, so the pixels are copied while the tags are moved.
    EXPECT_FALSE(source.impl.isNull());
    EXPECT_NE(moved.impl.constBits(), source.impl.constBits());
    EXPECT_TRUE(source.tags.empty());
    EXPECT_EQ(moved.tags.size(), 1u);
}

// --- The FreeImage instance -------------------------------------------------------------

TEST(UnifiedFreeImage, BlankImagesAreThirtyTwoBitWithoutProfile)
{
    const xo::image_unified<xo::image_freeimage> clear(2, 2, false);
    const unsigned char zeros[16] = {};
    ASSERT_EQ(clear.bytes_per_pixel(), 4);
    // A blank image is 32-bit with all bytes 0, including alpha, and has no profile; the black one
    // is opaque black.
    EXPECT_EQ(std::memcmp(clear.data_ptr(), zeros, 16), 0);
    EXPECT_EQ(clear.impl.icc_profile, nullptr);

    const xo::image_unified<xo::image_freeimage> black(2, 2, true);
    EXPECT_EQ(black.get(1, 1), xo::pixel_argb(0xFF000000u));
}

TEST(UnifiedFreeImage, OffersTheRepresentationsMembers)
{
    xo::image_unified<xo::image_freeimage> loaded(xo::image_freeimage(positional_image(4, 3)));
    loaded.set_bytes_per_pixel(3);
    EXPECT_EQ(loaded.bytes_per_pixel(), 3);
    loaded.convert_to_32_bits();
    EXPECT_EQ(loaded.bytes_per_pixel(), 4);
    image_fixtures::profile_ptr wide = image_fixtures::wide_gamut_profile();
    loaded.set_icc_profile(wide.get());
    // After the profile is set, size() is 4 x 3 pixels at 4 bytes each, 48 bytes.
    EXPECT_EQ(loaded.size(), 4 * 3 * 4);
    EXPECT_EQ(loaded.number_of_bitplanes(), 1);
    EXPECT_TRUE(loaded.profile_is_d50());
    EXPECT_NE(loaded.get_icc_profile_transform(), nullptr);

    xo::image_unified<xo::image_freeimage> scaled(8, 6, false);
    EXPECT_EQ(scaled.get_icc_profile()->size, 0u);
    // copy_impl_details takes the profile but keeps the target's own size of 8 x 6.
    scaled.copy_impl_details(loaded);
    EXPECT_EQ(scaled.get_icc_profile()->size, loaded.get_icc_profile()->size);
    EXPECT_EQ(scaled.width(), 8);

    // An empty image gives an all-zero view with a null data pointer.
    const xo::image_access_argb32 view = xo::image_unified<xo::image_freeimage>().to_image_access_argb32();
    EXPECT_EQ(view.data, nullptr);
    EXPECT_EQ(view.width, 0);
    EXPECT_EQ(view.height, 0);
    EXPECT_EQ(view.gap, 0);
    EXPECT_FALSE(xo::image_unified<xo::image_freeimage>());
}

TEST(UnifiedFreeImage, SelfAssignmentKeepsBitmapProfileAndTags)
{
    xo::image_unified<xo::image_freeimage> image(xo::image_freeimage(positional_image(3, 3)));
    image_fixtures::profile_ptr srgb = image_fixtures::srgb_profile();
    image.set_icc_profile(srgb.get());
    image.tags[QStringLiteral("Artist")] = QStringLiteral("Ada");
    image.is_jpeg = true;
    FIBITMAP* bitmap = image.impl.bitmap;
    void* profile = image.impl.icc_profile;

    const auto& alias = image;
    image = alias;
    // Assigning an image to itself keeps the same bitmap and profile pointers, so nothing is freed
    // or copied.
    EXPECT_EQ(image.impl.bitmap, bitmap);
    EXPECT_EQ(image.impl.icc_profile, profile);
    EXPECT_EQ(image.tags.size(), 1u);
    EXPECT_TRUE(image.is_jpeg);
    EXPECT_EQ(image.get(2, 2), position_pixel(2, 2));
}

TEST(UnifiedFreeImage, AssignmentClonesTheProfile)
{
    xo::image_unified<xo::image_freeimage> source(xo::image_freeimage(positional_image(3, 3)));
    image_fixtures::profile_ptr wide = image_fixtures::wide_gamut_profile();
    source.set_icc_profile(wide.get());
    source.is_tiff = true;
    xo::image_unified<xo::image_freeimage> target(1, 1, false);
    target = source;
    // Assignment gives the target its own bitmap and a separately allocated profile of the same
    // size.
    EXPECT_NE(target.impl.bitmap, source.impl.bitmap);
    EXPECT_NE(target.impl.icc_profile, nullptr);
    EXPECT_NE(target.impl.icc_profile, source.impl.icc_profile);
    EXPECT_EQ(target.get_icc_profile()->size, source.get_icc_profile()->size);
    EXPECT_TRUE(target.is_tiff);
}
