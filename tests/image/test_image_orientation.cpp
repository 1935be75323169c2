// Turning images upright: every orientation code on an asymmetric image for
// every representation and FreeImage pixel size, what the image keeps, round
// trips, and the sizes that cannot be moved.

#include "exif_fixtures.h"
#include "operation_fixtures.h"
#include "support/capture.h"
#include "support/case_name.h"

#include "xo/image_freeimage_library.h"
#include "xo/image_orientation_codes.h"
#include "xo/image_simple.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace operation_fixtures;

namespace {

// code is an EXIF orientation value. transposing means the width and height swap.
struct orientation_case {
    int code;
    const char* name;
    bool transposing;
    // Where result pixel (X, Y) comes from; W and H are the old sides.
    std::pair<int, int> (*old_pixel)(int X, int Y, int W, int H);
};

// Codes 2 to 8. Code 1 leaves the image alone and is tested with the out-of-range codes. For
// example, code 3 on 5 x 3 takes result (0, 0) from old pixel (4, 2).
const orientation_case orientation_cases[] = {
    {2, "mirror left-right", false, [](int X, int Y, int W, int) { return std::make_pair(W - 1 - X, Y); }},
    {3, "half turn", false, [](int X, int Y, int W, int H) { return std::make_pair(W - 1 - X, H - 1 - Y); }},
    {4, "mirror top-bottom", false, [](int X, int Y, int, int H) { return std::make_pair(X, H - 1 - Y); }},
    {5, "transpose", true, [](int X, int Y, int, int) { return std::make_pair(Y, X); }},
    {6, "quarter turn counter-clockwise", true, [](int X, int Y, int W, int) { return std::make_pair(W - 1 - Y, X); }},
    {7, "transverse", true, [](int X, int Y, int W, int H) { return std::make_pair(W - 1 - Y, H - 1 - X); }},
    {8, "quarter turn clockwise", true, [](int X, int Y, int, int H) { return std::make_pair(Y, H - 1 - X); }},
};

// Sets tags and flags that correct_orientation must carry over untouched; the orientation tag
// itself is expected to stay as written.
template <typename Image>
void mark_as_loaded(Image& image)
{
    image.tags[QStringLiteral("Orientation")] = QStringLiteral("Rotate 90 CW");
    image.tags[QStringLiteral("Artist")] = QStringLiteral("Ada");
    image.is_jpeg = true;
    image.is_raw = true;
}

template <typename Image>
void expect_still_marked_as_loaded(const Image& image)
{
    // Two tags were set, so any tag added or dropped shows up here; is_tiff was never set and must
    // stay false.
    EXPECT_EQ(image.tags.size(), 2u);
    EXPECT_EQ(image.tags.at(QStringLiteral("Orientation")), QStringLiteral("Rotate 90 CW"));
    EXPECT_TRUE(image.is_jpeg);
    EXPECT_FALSE(image.is_tiff);
    EXPECT_TRUE(image.is_raw);
}

template <typename Kind>
typename Kind::image turned(const plain_image& pixels, std::initializer_list<int> codes)
{
    typename Kind::image image = make_with<Kind>(pixels);
    for (int code : codes)
        image.correct_orientation(code);
    return image;
}

} // namespace

template <typename Kind>
class Orientation : public testing::Test {};

using orientation_kinds =
    testing::Types<simple_1_kind, simple_3_kind, simple_4_kind, crossbreed_kind, freeimage_1_kind, freeimage_2_kind,
                   freeimage_3_kind, freeimage_4_kind, freeimage_6_kind, freeimage_8_kind, freeimage_12_kind,
                   freeimage_16_kind>;
// Twelve kinds: the simple images, the QImage-based one and FreeImage at eight pixel sizes.
TYPED_TEST_SUITE(Orientation, orientation_kinds, kind_names);

// 5 x 3: odd sides and, for 1-byte FreeImage images, padded rows.
TYPED_TEST(Orientation, EveryCodeRearrangesThePixelsAndKeepsTagsAndFlags)
{
    const int W = 5, H = 3;
    const plain_image pixels = positional_pixels(W, H, TypeParam::bytes);
    for (const orientation_case& c : orientation_cases) {
        SCOPED_TRACE(std::string("code ") + std::to_string(c.code) + ", " + c.name);
        typename TypeParam::image image;
        // The lambda rebuilds and remarks the image on each run, so every run starts from the same
        // pixels. image, captured by reference, keeps the last run's state for the checks after
        // the loop.
        const plain_image result = same_with_1_and_3_workers<plain_image>([&] {
            image = make_with<TypeParam>(pixels);
            mark_as_loaded(image);
            image.correct_orientation(c.code);
            return plain_copy(image);
        });
        ASSERT_EQ(result.w, c.transposing ? H : W);
        ASSERT_EQ(result.h, c.transposing ? W : H);
        ASSERT_EQ(image.bytes_per_pixel(), TypeParam::bytes);
        for (int Y = 0; Y < result.h; ++Y) {
            for (int X = 0; X < result.w; ++X) {
                // Maps each result pixel back to its source through the table's formula, then
                // compares every byte.
                const auto old = c.old_pixel(X, Y, W, H);
                for (int b = 0; b < TypeParam::bytes; ++b)
                    ASSERT_EQ(result.at(X, Y, b), pixels.at(old.first, old.second, b))
                        << "result pixel (" << X << ", " << Y << ") byte " << b;
            }
        }
        expect_still_marked_as_loaded(image);
    }
}

TYPED_TEST(Orientation, CodesOutsideTheTableChangeNothing)
{
    const plain_image pixels = positional_pixels(5, 3, TypeParam::bytes);
    // 1 is the identity code; 0, -3 and 9 lie outside the EXIF range.
    for (int code : {1, 0, -3, 9}) {
        typename TypeParam::image image = make_with<TypeParam>(pixels);
        mark_as_loaded(image);
        const unsigned char* before = image.data_row(0);
        image.correct_orientation(code);
        // The same row pointer shows the pixels were neither moved nor reallocated.
        EXPECT_EQ(image.data_row(0), before) << code;
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(pixels))) << code;
        expect_still_marked_as_loaded(image);
    }
}

// 70 x 45: wider than the blocks the transposing codes move at a time.
TYPED_TEST(Orientation, TurnsUndoEachOther)
{
    const plain_image pixels = random_pixels(70, 45, TypeParam::bytes, 7);
    const auto same_as_source = [&](const typename TypeParam::image& image) {
        return xo_test::images_match(xo_test::view_of(image), xo_test::view_of(pixels));
    };
    // Turning one way and then the other must restore the source.
    EXPECT_TRUE(same_as_source(turned<TypeParam>(pixels, {6, 8})));
    EXPECT_TRUE(same_as_source(turned<TypeParam>(pixels, {8, 6})));
    // A half turn plus two quarter turns in the same direction make a full turn.
    EXPECT_TRUE(same_as_source(turned<TypeParam>(pixels, {3, 6, 6})));
    // Mirrors, the half turn, transpose and transverse each undo themselves when applied twice.
    for (int code : {2, 3, 4, 5, 7})
        EXPECT_TRUE(same_as_source(turned<TypeParam>(pixels, {code, code}))) << code;
    // Code 2 sends old (x, y) to (W-1-x, y). Code 6 then reads result (X, Y) from (W-1-Y, X),
    // which was old (Y, X): exactly transpose, code 5.
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(turned<TypeParam>(pixels, {2, 6})),
                                      xo_test::view_of(turned<TypeParam>(pixels, {5}))));
}

TYPED_TEST(Orientation, LinesTurnIntoColumns)
{
    for (const auto& sides : {std::pair<int, int>{1, 9}, std::pair<int, int>{9, 1}}) {
        const plain_image pixels = positional_pixels(sides.first, sides.second, TypeParam::bytes);
        for (int code : {5, 6, 7, 8}) {
            const typename TypeParam::image image = turned<TypeParam>(pixels, {code});
            // Every transposing code swaps the sides even when one of them is 1.
            EXPECT_EQ(image.width(), sides.second) << code;
            EXPECT_EQ(image.height(), sides.first) << code;
        }
        const typename TypeParam::image back = turned<TypeParam>(pixels, {6, 8});
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(back), xo_test::view_of(pixels)));
    }
}

// The quarter turns spelled out on a 3 x 2 grey image:  a b c / d e f.
TEST(OrientationExample, QuarterTurnsOfA3x2Image)
{
    plain_image pixels(3, 2, 1);
    const unsigned char grid[2][3] = {{'a', 'b', 'c'}, {'d', 'e', 'f'}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            pixels.at(x, y, 0) = grid[y][x];
    // Reads each row's bytes as characters, so a row of the grid prints as a string.
    const auto rows_of = [](const simple_1_kind::image& image) {
        std::vector<std::string> rows;
        for (int y = 0; y < image.height(); ++y)
            rows.emplace_back(reinterpret_cast<const char*>(image.data_row(y)), static_cast<std::size_t>(image.width()));
        return rows;
    };
    // Code 6, with W = 3: result (0, 0) comes from (2, 0), 'c', and result (1, 0) from (2, 1),
    // 'f', giving "cf".
    EXPECT_EQ(rows_of(turned<simple_1_kind>(pixels, {6})), (std::vector<std::string>{"cf", "be", "ad"}));
    EXPECT_EQ(rows_of(turned<simple_1_kind>(pixels, {8})), (std::vector<std::string>{"da", "eb", "fc"}));
    EXPECT_EQ(rows_of(turned<simple_1_kind>(pixels, {5})), (std::vector<std::string>{"ad", "be", "cf"}));
    EXPECT_EQ(rows_of(turned<simple_1_kind>(pixels, {7})), (std::vector<std::string>{"fc", "eb", "da"}));
}

TEST(OrientationEmpty, ImageWithoutPixelsSwapsItsSides)
{
    // Zero width and height 7 hold no pixels; correct_orientation still swaps the sides.
    simple_4_kind::image image(0, 7, false);
    image.correct_orientation(6);
    EXPECT_EQ(image.width(), 7);
    EXPECT_EQ(image.height(), 0);
    EXPECT_FALSE(image);
    xo::image_unified<xo::image_freeimage> nothing;
    // An image with no bitmap at all must stay empty through the call.
    nothing.correct_orientation(8);
    EXPECT_FALSE(nothing);
}

// --- FreeImage images keep what belongs to the bitmap --------------------------------

TEST(OrientationFreeImage, ProfileAndTransformsStay)
{
    // One profile object: a profile made anew carries another creation time.
    const image_fixtures::profile_ptr wide_gamut = image_fixtures::wide_gamut_profile();
    // Serialised once, so each profile read back below is compared with the same bytes.
    const std::vector<unsigned char> profile = image_fixtures::serialise(wide_gamut.get());
    for (int bytes : {4, 8}) {
        xo::image_unified<xo::image_freeimage> image =
            bytes == 4 ? make_with<freeimage_4_kind>(random_pixels(6, 4, 4, 1))
                       : make_with<freeimage_8_kind>(random_pixels(6, 4, 8, 1));
        image.set_icc_profile(wide_gamut.get());
        // Code 3 keeps the sides and code 6 swaps them, so 6 x 4 ends as 4 x 6, as checked below.
        for (int code : {3, 6}) {
            image.correct_orientation(code);
            const FIICCPROFILE* block = image.get_icc_profile();
            ASSERT_NE(block, nullptr);
            // The stored profile keeps its exact size in bytes.
            ASSERT_EQ(block->size, static_cast<long>(profile.size()));
            EXPECT_EQ(std::memcmp(block->data, profile.data(), profile.size()), 0);
            // The turned bitmap must keep the profile object and both colour transforms, not just
            // the bytes.
            EXPECT_NE(image.impl.icc_profile, nullptr);
            EXPECT_NE(image.get_icc_profile_transform(), nullptr);
            EXPECT_NE(image.get_icc_profile_transform_reverse(), nullptr);
        }
        EXPECT_EQ(image.width(), 4);
        EXPECT_EQ(image.height(), 6);
    }
}

// The metadata holds the raw EXIF block, the way maker notes reach a JPEG
// FreeImage writes.
TEST(OrientationFreeImage, PaletteTransparencyResolutionAndMetadataTravel)
{
    freeimage_1_kind::image image = make_with<freeimage_1_kind>(positional_pixels(5, 3, 1));
    RGBQUAD* palette = FreeImage_GetPalette(image.impl.bitmap);
    // Palette entry 7 gets a distinct colour so its survival can be checked.
    palette[7] = RGBQUAD{10, 20, 30, 0};
    // Eight entries, only the last transparent, so the table's length and contents are both
    // checked.
    BYTE transparency[8] = {255, 255, 255, 255, 255, 255, 255, 0};
    FreeImage_SetTransparencyTable(image.impl.bitmap, transparency, 8);
    // Different horizontal and vertical densities, so the swap on transposing shows.
    FreeImage_SetDotsPerMeterX(image.impl.bitmap, 1000);
    FreeImage_SetDotsPerMeterY(image.impl.bitmap, 2000);
    // Built with an explicit length because the block holds NUL bytes.
    const std::string exif("Exif\0\0II*\0\x08\0\0\0\0\0", 16);
    xo::set_exif_raw(image.impl.bitmap, exif);
    FreeImage_SetMetadataKeyValue(FIMD_COMMENTS, image.impl.bitmap, "Comment", "kept");

    // Code 8 transposes, so the X and Y densities must trade places, as the checks below expect.
    image.correct_orientation(8);
    EXPECT_EQ(xo::exif_raw_of(image.impl.bitmap), exif);
    FITAG* comment = nullptr;
    ASSERT_TRUE(FreeImage_GetMetadata(FIMD_COMMENTS, image.impl.bitmap, "Comment", &comment));
    EXPECT_STREQ(static_cast<const char*>(FreeImage_GetTagValue(comment)), "kept");
    const RGBQUAD colour = FreeImage_GetPalette(image.impl.bitmap)[7];
    EXPECT_EQ(colour.rgbBlue, 10);
    EXPECT_EQ(colour.rgbGreen, 20);
    EXPECT_EQ(colour.rgbRed, 30);
    ASSERT_EQ(FreeImage_GetTransparencyCount(image.impl.bitmap), 8u);
    EXPECT_EQ(FreeImage_GetTransparencyTable(image.impl.bitmap)[7], 0);
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(image.impl.bitmap), 2000u);
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(image.impl.bitmap), 1000u);
}

TEST(OrientationFreeImage, PixelsSmallerThanAByteAreLeftAsTheyAre)
{
    xo::image_unified<xo::image_freeimage> image;
    // 6 x 4 at 4 bits per pixel: two pixels per byte, which correct_orientation refuses.
    image.impl.bitmap = FreeImage_Allocate(6, 4, 4);
    // Fills every row, padding included, with one byte so any rewrite would show.
    std::memset(FreeImage_GetBits(image.impl.bitmap), 0x5A, FreeImage_GetPitch(image.impl.bitmap) * 4);
    FIBITMAP* before = image.impl.bitmap;
    xo_test::captured_stdout captured_out;
    image.correct_orientation(6);
    // The refusal goes to standard output, and the bitmap, its size and its bytes stay as they
    // were.
    EXPECT_EQ(captured_out.text(), "correct_orientation does not support images with 4 bits per pixel. Only whole "
                                   "bytes per pixel are supported.\n");
    EXPECT_EQ(image.impl.bitmap, before);
    EXPECT_EQ(FreeImage_GetWidth(image.impl.bitmap), 6u);
    EXPECT_EQ(FreeImage_GetBits(image.impl.bitmap)[0], 0x5A);
}

// ---- The orientation of an EXIF block, read by the program itself ----------------

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// An EXIF block as a PNG's eXIf chunk holds it, and how many of its bytes
// the chunk holds: the rest lies past its end, where nothing may be read.
struct exif_bytes {
    std::string bytes;
    // How many bytes the chunk holds; it may be fewer than bytes.size().
    std::size_t size;
};

struct tiff_orientation_case {
    const char* name;
    exif_bytes (*block)();
    // The orientation the function should return, with 0 when none can be read.
    int expected;
};

exif_bytes whole(const exif_fixtures::tiff_builder& tiff)
{
    return {tiff.bytes(), tiff.bytes().size()};
}

exif_bytes orientation_after_make(bool big_endian)
{
    exif_fixtures::tiff_builder t(big_endian);
    // IFD0 with two entries; 0x0112 is the TIFF orientation tag, placed second, as a SHORT with
    // value 6.
    t.directory({t.ascii_field(0x010F, "Canon EOS"), t.short_field(0x0112, 6)});
    return whole(t);
}

class ExifOrientationOfTiff : public testing::TestWithParam<tiff_orientation_case> {};

} // namespace

TEST_P(ExifOrientationOfTiff, IsIfd0sShortWithinTheBlock)
{
    // block is built anew for each case by the row's function.
    const exif_bytes block = GetParam().block();
    // The chunk's bytes alone: under AddressSanitizer a read past them stops the test.
    const std::vector<unsigned char> chunk(block.bytes.begin(),
                                           block.bytes.begin() + static_cast<std::ptrdiff_t>(block.size));
    // Only chunk.size() bytes are passed, so a row with a shortened size checks the bounds.
    EXPECT_EQ(xo::exif_orientation_of_tiff(chunk.data(), chunk.size()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ExifOrientationOfTiff,
    testing::Values(tiff_orientation_case{"LittleEndian", [] { return orientation_after_make(false); }, 6},
                    tiff_orientation_case{"BigEndian", [] { return orientation_after_make(true); }, 6},
                    tiff_orientation_case{"OnlyEntry",
                                          [] {
                                              // Big-endian with the orientation as the directory's
                                              // only entry.
                                              exif_fixtures::tiff_builder tiff(true);
                                              tiff.directory({tiff.short_field(0x0112, 8)});
                                              return whole(tiff);
                                          },
                                          8},
                    tiff_orientation_case{"NoOrientation",
                                          [] {
                                              exif_fixtures::tiff_builder tiff;
                                              tiff.directory({tiff.ascii_field(0x010F, "Canon EOS")});
                                              return whole(tiff);
                                          },
                                          0},
                    tiff_orientation_case{"OrientationOfAnotherType",
                                          [] {
                                              exif_fixtures::tiff_builder tiff;
                                              // The orientation tag stored as a LONG instead of a
                                              // SHORT must be ignored.
                                              tiff.directory({tiff.long_field(0x0112, 6)});
                                              return whole(tiff);
                                          },
                                          0},
                    // IFD0's second entry ends past the chunk's end (its value does not).
                    tiff_orientation_case{"EntryPastTheEnd",
                                          [] {
                                              exif_bytes block = orientation_after_make(false);
                                              // 8 bytes of header, 2 of entry count and the
                                              // 12-byte first entry leave 10 of the second entry's
                                              // 12; its SHORT value lies in bytes 8 and 9 of the
                                              // entry, still inside.
                                              block.size = 8 + 2 + 12 + 10;
                                              return block;
                                          },
                                          0},
                    tiff_orientation_case{"DirectoryPastTheEnd",
                                          [] {
                                              exif_bytes block = orientation_after_make(true);
                                              // The 8-byte header plus one byte of the 2-byte
                                              // entry count.
                                              block.size = 9;
                                              return block;
                                          },
                                          0},
                    tiff_orientation_case{"WithTheExifSignature",
                                          [] {
                                              exif_bytes block = orientation_after_make(false);
                                              // exif_payload adds the EXIF signature in front of
                                              // the TIFF bytes; given that, the function reports
                                              // 0.
                                              block.bytes = exif_fixtures::exif_payload(block.bytes);
                                              block.size = block.bytes.size();
                                              return block;
                                          },
                                          0}),
    xo_test::case_name());
