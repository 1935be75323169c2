// Loading xo::image_freeimage from files and memory: which decoder is chosen
// and with which flags, the working pixel layouts, the colour profile and its
// console lines, camera RAW through our LibRaw procedure, and every failure.

#include "support/case_name.h"
#include "image_fixtures.h"
#include "loading_fixtures.h"
#include "support/capture.h"
#include "support/image_compare.h"
#include "support/synthetic_dng.h"
#include "support/test_env.h"

#include "xo/exiftool.h"
#include "xo/file_io.h"
#include "xo/image_freeimage_library.h"
#include "xo/image_simple.h"
#include "xo/raw_decoding.h"

#include <QByteArray>
#include <QString>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using image_fixtures::description;
using image_fixtures::embedded_bytes;
using image_fixtures::embedded_description;
using image_fixtures::profile_ptr;
using loading_fixtures::bitmap_ptr;
using loading_fixtures::make_bitmap;
using loading_fixtures::path_in_folder;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

QString q(const std::string& text)
{
    // Paths are turned into QString as UTF-8.
    return QString::fromStdString(text);
}

using console = xo_test::console_output;

// The load goes through image.load, the path the program itself uses, with the given EXIF tags.
xo::image_freeimage load_file(const std::string& path, const xo::exif_tag_map& tags = {})
{
    xo::image_freeimage image;
    image.load(q(path), tags);
    return image;
}

// What FreeImage (or our RAW procedure) decodes from the file with the given
// flags, top row first, in the working layout: the independent reference.
xo::image_freeimage decoded_directly(const std::string& path, FREE_IMAGE_FORMAT format, int flags)
{
    // The whole file is read into memory and decoded from there, not through image.load.
    const std::string bytes = xo_test::read_file(path);
    // FreeImage's memory stream takes a non-const pointer but only reads through it; the string
    // must stay alive until the stream is closed below.
    FIMEMORY* stream = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                            static_cast<DWORD>(bytes.size()));
    // RAW data goes through the program's own LibRaw procedure with the given flags; every other
    // format goes straight to FreeImage.
    bitmap_ptr decoded(format == FIF_RAW ? xo::raw_load_from_memory(stream, flags)
                                         : FreeImage_LoadFromMemory(format, stream, flags));
    FreeImage_CloseMemory(stream);
    xo::image_freeimage reference;
    // A failed decode gives an empty reference, and callers assert it is not empty.
    if (!decoded)
        return reference;
    // FreeImage stores the bottom row first; flipping makes row 0 the top row, as in a loaded
    // image.
    FreeImage_FlipVertical(decoded.get());
    // 48-bit RGB becomes 16-bit RGBA (8 bytes) and everything else 32 bits: the two layouts load
    // is expected to end in.
    reference.bitmap = FreeImage_GetImageType(decoded.get()) == FIT_RGB16 ? FreeImage_ConvertToRGBA16(decoded.get())
                                                                          : FreeImage_ConvertTo32Bits(decoded.get());
    return reference;
}

xo::image_freeimage image_with_profile()
{
    // Starting from a profiled image lets a test see whether a load keeps, replaces or releases
    // that profile.
    xo::image_freeimage image = image_fixtures::positional_image(3, 2);
    profile_ptr wide = image_fixtures::wide_gamut_profile();
    image.set_icc_profile(wide.get());
    return image;
}

const FIRGBA16& rgba16_at(const xo::image_freeimage& image, int x, int y)
{
    // The row is read as 16-bit RGBA pixels, so this is meaningful only for 8-byte images.
    return reinterpret_cast<const FIRGBA16*>(image.data_row(y))[x];
}

std::string dng_file(const std::string& name, const xo_test::synthetic_dng& dng = {})
{
    // The synthetic DNG is written into the test folder under the given name.
    const std::string path = path_in_folder(name);
    xo_test::write_synthetic_dng(path, dng);
    return path;
}

// ============================================================================
// Which decoder, with which flags
// ============================================================================

struct detection_case {
    const char* name;
    std::function<std::string()> make_file;
    FREE_IMAGE_FORMAT decoder; // the format the file must be decoded as
    int flags;                 // ... with these flags
    int other_flags;           // flags that give visibly other pixels; -1: none
};

class LoadDetection : public testing::TestWithParam<detection_case> {};

TEST_P(LoadDetection, DecodesWithTheDetectedFormatAndItsFlags)
{
    const detection_case& c = GetParam();
    const std::string path = c.make_file();
    xo::image_freeimage image;
    // Console output is swallowed here; only the pixels are compared.
    xo_test::console_of([&] { image.load(q(path), {}); });
    ASSERT_TRUE(image);

    // The reference decodes the same file with the decoder and flags the case names; an exact
    // match shows load chose them.
    const xo::image_freeimage expected = decoded_directly(path, c.decoder, c.flags);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(expected)));
    // A match proves the flags only if other flags give other pixels, so the fixture must show at
    // least one difference; -1 skips this.
    if (c.other_flags >= 0) {
        const xo::image_freeimage other = decoded_directly(path, c.decoder, c.other_flags);
        EXPECT_GT(xo_test::compare_images(xo_test::view_of(image), xo_test::view_of(other)).largest, 0)
            << "the fixture must tell the flags apart";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadDetection,
    testing::Values(
        detection_case{"JpegIsDecodedAccurately", [] { return loading_fixtures::camera_like_jpeg("photo.jpg"); },
                       FIF_JPEG, JPEG_ACCURATE, JPEG_DEFAULT},
        // Content first: a PNG named like a JPEG is a PNG (its alpha shows it).
        detection_case{"PngNamedJpgIsAPng",
                       [] {
                           bitmap_ptr png = loading_fixtures::position_rgba8(6, 4);
                           return loading_fixtures::save(png.get(), FIF_PNG, "really_a_png.jpg");
                       },
                       FIF_PNG, 0, -1},
        // No signature: the name decides.
        detection_case{"CutIsFoundByItsName", [] { return loading_fixtures::cut_file("halo.cut", 5, 3); }, FIF_CUT, 0,
                       -1},
        detection_case{"DngGoesToOurRawProcedure", [] { return dng_file("camera.dng"); }, FIF_RAW, xo::raw_load_flags,
                       0},
        detection_case{"DngNamedTifIsStillRaw", [] { return dng_file("camera.tif"); }, FIF_RAW, xo::raw_load_flags,
                       -1}),
    xo_test::case_name());

// libjpeg-turbo's own decoder gives the same pixels: accurate DCT and fancy
// upsampling, which FreeImage uses only when asked.
TEST(LoadJpeg, PixelsMatchDjpeg)
{
    // Without djpeg there is nothing to compare with, so the test is skipped rather than failed.
    if (!xo_test::have_program("djpeg"))
        GTEST_SKIP() << "djpeg not installed";
    const std::string path = loading_fixtures::camera_like_jpeg("photo.jpg");
    // djpeg writes the decoded pixels as a binary PPM on its standard output.
    const xo_test::command_result ppm = xo_test::run_command({"djpeg", "-pnm", path});
    ASSERT_EQ(ppm.exit_code, 0);
    std::istringstream header(ppm.output);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    // The header gives the magic, width, height and maximum value, separated by whitespace.
    header >> magic >> width >> height >> maximum;
    ASSERT_EQ(magic, "P6");
    // One whitespace byte follows the maximum value in a binary PPM, so the pixel bytes start one
    // past the read position.
    const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;

    const xo::image_freeimage image = load_file(path);
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), height);
    int largest = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // PPM pixels are packed as red, green, blue with no row padding: offset 3 * (y * width
            // + x).
            const auto* rgb = reinterpret_cast<const unsigned char*>(ppm.output.data() + start) + 3 * (y * width + x);
            const xo::pixel_argb pixel = image.get(x, y);
            // largest keeps the biggest difference in any colour channel over the whole image.
            largest = std::max({largest, std::abs(pixel.r - rgb[0]), std::abs(pixel.g - rgb[1]),
                                std::abs(pixel.b - rgb[2])});
            ASSERT_EQ(pixel.a, 255);
        }
    // The decoders must agree exactly, not just closely.
    EXPECT_EQ(largest, 0);
}

// The same bytes from memory give the same image.
TEST(LoadFromData, DecodesLikeLoadFromAFile)
{
    const std::string path = loading_fixtures::camera_like_jpeg("photo.jpg");
    const xo::image_freeimage from_file = load_file(path);
    xo::image_freeimage from_data;
    const std::string bytes = xo_test::read_file(path);
    // QByteArray takes the length as int; the fixture is small enough for that.
    xo_test::console_of([&] { from_data.loadFromData(QByteArray(bytes.data(), static_cast<int>(bytes.size())), {}); });
    ASSERT_TRUE(from_data);
    // Both routes must give the same pixels.
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(from_data), xo_test::view_of(from_file)));
}

// ============================================================================
// Working pixel layouts
// ============================================================================

struct layout_case {
    const char* name;
    std::function<std::string()> make_file;
    int bytes_per_pixel;
    int width, height;
    std::function<void(const xo::image_freeimage&)> check;
};

class LoadLayout : public testing::TestWithParam<layout_case> {};

TEST_P(LoadLayout, EndsInAWorkingLayoutTopRowFirst)
{
    const layout_case& c = GetParam();
    const std::string path = c.make_file();
    xo::image_freeimage image;
    // Both standard output and standard error are captured, and standard error must stay empty.
    const console output = xo_test::console_of([&] { image.load(q(path), {}); });
    ASSERT_TRUE(image) << output.err;
    EXPECT_EQ(image.bytes_per_pixel(), c.bytes_per_pixel);
    EXPECT_EQ(image.width(), c.width);
    EXPECT_EQ(image.height(), c.height);
    EXPECT_EQ(output.err, "");
    // Whatever the layout, the image carries its profile and transforms.
    EXPECT_NE(image.icc_profile, nullptr);
    // The profile is embedded in the bitmap, not only held as a handle.
    EXPECT_FALSE(embedded_bytes(image).empty());
    EXPECT_NE(image.get_icc_profile_transform(), nullptr);
    c.check(image);
}

// ---- the files ----

std::string png_rgba8()
{
    // An 8-bit RGBA PNG of the positional pattern, 5 x 3.
    return loading_fixtures::save(loading_fixtures::position_rgba8(5, 3).get(), FIF_PNG, "rgba8.png");
}

std::string png_grey8()
{
    // Grey values 10 * y + x run from 0 to 24.
    bitmap_ptr grey = make_bitmap<BYTE>(FIT_BITMAP, 5, 3, 8, [](BYTE& v, int x, int y) { v = BYTE(10 * y + x); });
    return loading_fixtures::save(grey.get(), FIF_PNG, "grey8.png");
}

std::string png_grey16()
{
    bitmap_ptr grey = make_bitmap<WORD>(FIT_UINT16, 5, 3, 16, [](WORD& v, int x, int y) {
        // Values 1000 * (5 * y + x) run from 0 to 14000, well below the 16-bit maximum.
        v = WORD(1000 * (5 * y + x));
    });
    return loading_fixtures::save(grey.get(), FIF_PNG, "grey16.png");
}

bitmap_ptr rgb16_bitmap()
{
    // 48 bits are three 16-bit channels, with no alpha.
    return make_bitmap<FIRGB16>(FIT_RGB16, 4, 3, 48, [](FIRGB16& p, int x, int y) {
        const FIRGBA16 v = loading_fixtures::position_rgba16(x, y);
        p = {v.red, v.green, v.blue};
    });
}

std::string png_rgba16()
{
    // 64 bits are four 16-bit channels, so alpha comes from the fixture.
    bitmap_ptr rgba = make_bitmap<FIRGBA16>(FIT_RGBA16, 4, 3, 64, [](FIRGBA16& p, int x, int y) {
        p = loading_fixtures::position_rgba16(x, y);
    });
    return loading_fixtures::save(rgba.get(), FIF_PNG, "rgba16.png");
}

// Channel values of the float files, top row first. The second row holds
// high-dynamic-range values, which must saturate rather than wrap round.
const float float_rows[2][2][3] = {{{0.0f, 0.5f, 1.0f}, {0.25f, 1.0f, 0.0f}},
                                   {{4.0f, 2.0f, 0.25f}, {8.0f, 0.5f, 0.0f}}};
// Each float value times 65535, truncated, and capped at 65535: 0.5 gives 32767 and 0.25 gives
// 16383, while 4.0, 2.0 and 8.0 give 65535.
const WORD float_rows_16[2][2][3] = {{{0, 32767, 65535}, {16383, 65535, 0}},
                                     {{65535, 65535, 16383}, {65535, 32767, 0}}};

std::string float_rgb(FREE_IMAGE_FORMAT format, const char* name, int flags = 0)
{
    // 96 bits are three 32-bit floats per pixel.
    bitmap_ptr rgb = make_bitmap<FIRGBF>(FIT_RGBF, 2, 2, 96, [](FIRGBF& p, int x, int y) {
        p = {float_rows[y][x][0], float_rows[y][x][1], float_rows[y][x][2]};
    });
    return loading_fixtures::save(rgb.get(), format, name, flags);
}

void expect_float_rows(const xo::image_freeimage& image)
{
    // The float files end as 16-bit RGBA, read top row first.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const FIRGBA16& p = rgba16_at(image, x, y);
            EXPECT_EQ(p.red, float_rows_16[y][x][0]) << x << "," << y;
            EXPECT_EQ(p.green, float_rows_16[y][x][1]) << x << "," << y;
            EXPECT_EQ(p.blue, float_rows_16[y][x][2]) << x << "," << y;
            // These files have no alpha, so alpha must be opaque.
            EXPECT_EQ(p.alpha, 65535);
        }
}

// Negative and not-a-number samples, which only some formats can hold, end
// at 0; alpha of RGBA floats is scaled like the colours.
std::string float_rgba(FREE_IMAGE_FORMAT format, const char* name, int flags = 0)
{
    // Pixel 0 has a negative red and a blue above 1; pixel 1 has a NaN red, a negative green and
    // an alpha above 1.
    bitmap_ptr rgba = make_bitmap<FIRGBAF>(FIT_RGBAF, 2, 1, 128, [](FIRGBAF& p, int x, int) {
        p = x == 0 ? FIRGBAF{-0.5f, 0.5f, 1.5f, 0.5f}
                   : FIRGBAF{std::numeric_limits<float>::quiet_NaN(), -3.0f, 1.0f, 2.0f};
    });
    return loading_fixtures::save(rgba.get(), format, name, flags);
}

void expect_float_rgba(const xo::image_freeimage& image)
{
    const FIRGBA16 a = rgba16_at(image, 0, 0);
    const FIRGBA16 b = rgba16_at(image, 1, 0);
    // Pixel 0 gives -0.5 to 0, 0.5 to 32767, 1.5 to 65535 and alpha 0.5 to 32767; pixel 1 gives
    // NaN and -3 to 0, 1 to 65535 and alpha 2 to 65535.
    EXPECT_EQ(std::vector<int>({a.red, a.green, a.blue, a.alpha}), std::vector<int>({0, 32767, 65535, 32767}));
    EXPECT_EQ(std::vector<int>({b.red, b.green, b.blue, b.alpha}), std::vector<int>({0, 0, 65535, 65535}));
}

// Single-channel samples of any type: FreeImage scales the image's range
// linearly to 8 bits, then the grey goes into blue, green and red.
template <typename Sample>
std::string single_channel_tiff(FREE_IMAGE_TYPE type, const char* name, Sample low, Sample step)
{
    // The six values are low + step * (3 * y + x), rising along each row and then down: for the
    // signed 16-bit file, -2500 up to 2500 in steps of 1000.
    bitmap_ptr bitmap = make_bitmap<Sample>(type, 3, 2, 8 * sizeof(Sample), [&](Sample& v, int x, int y) {
        v = static_cast<Sample>(low + step * static_cast<Sample>(3 * y + x));
    });
    return loading_fixtures::save(bitmap.get(), FIF_TIFF, name);
}

std::string complex_tiff()
{
    bitmap_ptr bitmap = make_bitmap<FICOMPLEX>(FIT_COMPLEX, 3, 2, 128, [](FICOMPLEX& v, int x, int y) {
        // Real 3k and imaginary 4k, with k = 3 * y + x, give a magnitude of 5k, which rises like
        // the other files.
        v = {3.0 * (3 * y + x), 4.0 * (3 * y + x)}; // magnitude 5 (3 y + x)
    });
    return loading_fixtures::save(bitmap.get(), FIF_TIFF, "complex.tif");
}

// The six values rise from the top-left corner to the bottom-right one.
void expect_rising_grey(const xo::image_freeimage& image)
{
    // Starting below zero lets the first pixel, value 0, pass the strict rise.
    int previous = -1;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const xo::pixel_argb p = image.get(x, y);
            EXPECT_EQ(p.b, p.g);
            EXPECT_EQ(p.g, p.r);
            EXPECT_EQ(p.a, 255);
            EXPECT_GT(int(p.r), previous) << x << "," << y;
            previous = p.r;
        }
    // The image's range is stretched over all of 8 bits: its smallest value gives 0 and its
    // largest 255.
    EXPECT_EQ(image.get(0, 0).r, 0);
    EXPECT_EQ(image.get(2, 1).r, 255);
}

void expect_rgba16_positions(const xo::image_freeimage& image, bool has_alpha)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const FIRGBA16 expected = loading_fixtures::position_rgba16(x, y);
            const FIRGBA16& p = rgba16_at(image, x, y);
            EXPECT_EQ(p.red, expected.red);
            EXPECT_EQ(p.green, expected.green);
            EXPECT_EQ(p.blue, expected.blue);
            // Files without alpha must end opaque at 65535.
            EXPECT_EQ(p.alpha, has_alpha ? expected.alpha : 65535);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadLayout,
    testing::Values(
        layout_case{"Jpeg24BitsIsOpaqueBgra", [] { return loading_fixtures::camera_like_jpeg("photo.jpg"); }, 4, 48,
                    32,
                    [](const xo::image_freeimage& image) {
                        // Each pixel of a JPEG must be opaque, since the 24-bit file has no alpha.
                        for (int y = 0; y < image.height(); ++y)
                            for (int x = 0; x < image.width(); ++x)
                                ASSERT_EQ(image.get(x, y).a, 255);
                        // Red at the top, blue at the bottom.
                        EXPECT_GT(image.get(24, 0).r, image.get(24, 0).b);
                        EXPECT_GT(image.get(24, 31).b, image.get(24, 31).r);
                    }},
        layout_case{"PngRgba8KeepsEveryByte", png_rgba8, 4, 5, 3,
                    [](const xo::image_freeimage& image) {
                        // Every byte, alpha included, must match the positional pattern.
                        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image),
                                                          xo_test::view_of(image_fixtures::positional_image(5, 3))));
                    }},
        layout_case{"PngGrey8IsExpandedToBgra", png_grey8, 4, 5, 3,
                    [](const xo::image_freeimage& image) {
                        for (int y = 0; y < 3; ++y)
                            for (int x = 0; x < 5; ++x) {
                                const unsigned char v = static_cast<unsigned char>(10 * y + x);
                                // The grey value goes into red, green and blue, with opaque alpha.
                                EXPECT_EQ(image.get(x, y), xo::pixel_argb::from_rgba(v, v, v, 255));
                            }
                    }},
        layout_case{"PngGrey16IsScaledTo8Bits", png_grey16, 4, 5, 3,
                    [](const xo::image_freeimage& image) {
                        // 16-bit grey is scaled by the image's own range: 0 gives 0, and the
                        // largest value, 14000 at (4, 2), gives 255.
                        EXPECT_EQ(image.get(0, 0), xo::pixel_argb::from_rgba(0, 0, 0, 255));
                        EXPECT_EQ(image.get(4, 2), xo::pixel_argb::from_rgba(255, 255, 255, 255));
                        // 4000 at (4, 0) must stay below 5000 at (0, 1), so the scaling keeps the
                        // order.
                        EXPECT_LT(image.get(4, 0).r, image.get(0, 1).r);
                    }},
        layout_case{"Tiff48BitsGetsOpaqueAlpha", [] {
                        // A 48-bit TIFF ends at 8 bytes per pixel with alpha added.
                        return loading_fixtures::save(rgb16_bitmap().get(), FIF_TIFF, "rgb48.tif");
                    }, 8, 4, 3,
                    [](const xo::image_freeimage& image) { expect_rgba16_positions(image, false); }},
        layout_case{"Png48BitsGetsOpaqueAlpha", [] {
                        return loading_fixtures::save(rgb16_bitmap().get(), FIF_PNG, "rgb48.png");
                    }, 8, 4, 3,
                    [](const xo::image_freeimage& image) { expect_rgba16_positions(image, false); }},
        layout_case{"Png64BitsStaysAsItIs", png_rgba16, 8, 4, 3,
                    [](const xo::image_freeimage& image) { expect_rgba16_positions(image, true); }},
        layout_case{"RadianceHdrFloats", [] { return float_rgb(FIF_HDR, "light.hdr"); }, 8, 2, 2, expect_float_rows},
        layout_case{"OpenExrFloats", [] { return float_rgb(FIF_EXR, "light.exr", EXR_FLOAT); }, 8, 2, 2,
                    expect_float_rows},
        layout_case{"PfmFloats", [] { return float_rgb(FIF_PFM, "light.pfm"); }, 8, 2, 2, expect_float_rows},
        layout_case{"TiffFloats", [] { return float_rgb(FIF_TIFF, "light.tif"); }, 8, 2, 2, expect_float_rows},
        layout_case{"TiffFloatsWithAlphaAndNegatives", [] { return float_rgba(FIF_TIFF, "rgbaf.tif"); }, 8, 2, 1,
                    expect_float_rgba},
        layout_case{"OpenExrFloatsWithAlphaAndNegatives", [] { return float_rgba(FIF_EXR, "rgbaf.exr", EXR_FLOAT); },
                    8, 2, 1, expect_float_rgba},
        layout_case{"TiffUnsigned16Bits", [] {
                        // Unsigned 16-bit grey from 0 to 3500 in steps of 700.
                        return single_channel_tiff<WORD>(FIT_UINT16, "uint16.tif", WORD(0), WORD(700));
                    }, 4, 3, 2, expect_rising_grey},
        layout_case{"TiffSigned16Bits", [] {
                        return single_channel_tiff<short>(FIT_INT16, "int16.tif", short(-2500), short(1000));
                    }, 4, 3, 2, expect_rising_grey},
        layout_case{"TiffSigned32Bits", [] {
                        // Signed 32-bit grey from -200000 to 250000.
                        return single_channel_tiff<LONG>(FIT_INT32, "int32.tif", LONG(-200000), LONG(90000));
                    }, 4, 3, 2, expect_rising_grey},
        layout_case{"TiffFloatGrey", [] {
                        // Float grey from -1 to 2.75, so negatives are part of the stretched
                        // range.
                        return single_channel_tiff<float>(FIT_FLOAT, "float.tif", -1.0f, 0.75f);
                    }, 4, 3, 2, expect_rising_grey},
        layout_case{"TiffDoubleGrey", [] {
                        // Double grey from 100 to 102.5: a narrow range still covers 0 to 255.
                        return single_channel_tiff<double>(FIT_DOUBLE, "double.tif", 100.0, 0.5);
                    }, 4, 3, 2, expect_rising_grey},
        layout_case{"TiffComplexByMagnitude", complex_tiff, 4, 3, 2, expect_rising_grey}),
    xo_test::case_name());

// Bitmaps below 8 bits are refused, saying why on the outcome alone (the
// caller names the file once); the decoded bitmap stays (so its size is
// known) but the image tests false.
TEST(LoadLayoutRefused, OneBitPngIsNotLoaded)
{
    // A 1-bit bitmap, 16 pixels wide: two bytes per row.
    bitmap_ptr bits(FreeImage_Allocate(16, 3, 1));
    for (int y = 0; y < 3; ++y)
        std::memset(FreeImage_GetScanLine(bits.get(), y), 0xA5, 2); // 16 one-bit pixels
    const std::string path = loading_fixtures::save(bits.get(), FIF_PNG, "one_bit.png");
    // The image starts with a profile, to show a refused load leaves it alone.
    xo::image_freeimage image = image_with_profile();
    void* profile = image.icc_profile;
    void* transform = image.icc_profile_transform;

    const console output = xo_test::console_of([&] { image.load(q(path), {}); });
    // The refusal prints nothing; it is kept only as the load outcome.
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(image.load_outcome().reason, "1-bit images are not read");
    EXPECT_FALSE(image);
    // The decoded bitmap stays, so the width and height of the refused file are still known.
    EXPECT_EQ(image.width(), 16);
    EXPECT_EQ(image.height(), 3);
    // Profile handle and transform are the ones held before the load.
    EXPECT_EQ(image.icc_profile, profile);
    EXPECT_EQ(image.icc_profile_transform, transform);

    const std::string bytes = xo_test::read_file(path);
    // Loading the same bytes from memory is refused with the same reason.
    const console from_data =
        xo_test::console_of([&] { image.loadFromData(QByteArray(bytes.data(), static_cast<int>(bytes.size())), {}); });
    EXPECT_EQ(from_data.err, "");
    EXPECT_EQ(image.load_outcome().reason, "1-bit images are not read");
    EXPECT_FALSE(image);
}

// ============================================================================
// Colour profile at load
// ============================================================================

std::string png_with_profile(const std::string& name, const std::vector<unsigned char>& profile)
{
    // A 4 x 2 RGBA PNG with the given profile bytes embedded.
    bitmap_ptr png = loading_fixtures::position_rgba8(4, 2);
    loading_fixtures::embed_profile(png.get(), profile);
    return loading_fixtures::save(png.get(), FIF_PNG, name);
}

// FreeImage's JPEG writer embeds any profile; libpng refuses to write some
// (a header illuminant other than D50, another colour model).
std::string jpeg_with_profile(const std::string& name, const std::vector<unsigned char>& profile)
{
    // JPEG holds no alpha, so the pattern is reduced to 24 bits before the profile is embedded.
    bitmap_ptr rgb(FreeImage_ConvertTo24Bits(loading_fixtures::position_rgba8(16, 8).get()));
    loading_fixtures::embed_profile(rgb.get(), profile);
    // JPEG_QUALITYSUPERB keeps the pixels close to the pattern.
    return loading_fixtures::save(rgb.get(), FIF_JPEG, name, JPEG_QUALITYSUPERB);
}

std::vector<unsigned char> adobe_profile_bytes()
{
    // The program's own Adobe-compatible profile, serialised so it can be embedded in a file.
    profile_ptr adobe(xo::load_adobe_rgb_profile());
    return image_fixtures::serialise(adobe.get());
}

struct profile_case {
    const char* name;
    std::function<std::string()> make_file;
    // EXIF tags as the program would pass them to load.
    xo::exif_tag_map tags;
    const char* line;        // after the path
    const char* description; // of the profile the image ends with
};

class LoadProfile : public testing::TestWithParam<profile_case> {};

TEST_P(LoadProfile, ChoiceAndItsLine)
{
    const profile_case& c = GetParam();
    const std::string path = c.make_file();
    xo::image_freeimage image;
    const console output = xo_test::console_of([&] { image.load(q(path), c.tags); });
    // Exactly one line goes to standard output: the path followed by the case's text.
    EXPECT_EQ(output.out, path + c.line + "\n");
    EXPECT_EQ(output.err, "");
    // The profile handle and the block embedded in the bitmap must both describe the chosen
    // profile.
    EXPECT_EQ(description(image.icc_profile), QString::fromLatin1(c.description));
    EXPECT_EQ(embedded_description(image), QString::fromLatin1(c.description));
    // Both directions of transform are built whatever the profile source.
    EXPECT_NE(image.get_icc_profile_transform(), nullptr);
    EXPECT_NE(image.get_icc_profile_transform_reverse(), nullptr);
}

// Profile descriptions as the tests compare them.
const char* const adobe = "Compatible with Adobe RGB (1998)";
const char* const srgb = "sRGB built-in";

std::string plain_jpeg()
{
    return loading_fixtures::camera_like_jpeg("plain.jpg");
}

// ImageMagick embeds the free Adobe-RGB-compatible profile of Debian's
// icc-profiles-free in a PNG (its iCCP chunk).
std::string png_profiled_by_imagemagick()
{
    const std::string path = path_in_folder("imagemagick.png");
    // ImageMagick embeds the profile from its system path while writing a 24-bit PNG of a
    // gradient.
    loading_fixtures::run({"convert-im6.q16", "-size", "8x4", "gradient:red-blue", "-profile",
                           "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", "PNG24:" + path});
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Choices, LoadProfile,
    testing::Values(
        profile_case{"EmbeddedInJpegWinsOverTags", [] { return jpeg_with_profile("adobe.jpg", adobe_profile_bytes()); },
                     {{"ColorSpace", "sRGB"}},
                     " has embedded ICC profile. Description: Compatible with Adobe RGB (1998)", adobe},
        profile_case{"EmbeddedInPng", [] { return png_with_profile("adobe.png", adobe_profile_bytes()); }, {},
                     " has embedded ICC profile. Description: Compatible with Adobe RGB (1998)", adobe},
        profile_case{"EmbeddedInPngByImageMagick", png_profiled_by_imagemagick, {},
                     " has embedded ICC profile. Description: Compatible with Adobe RGB (1998)", adobe},
        profile_case{"ExifAdobeByInteropIndex",
                     plain_jpeg,
                     {{"ColorSpace", "Uncalibrated"}, {"InteropIndex", "R03 - DCF option file (Adobe RGB)"}},
                     " has no embedded ICC profile. Trying EXIF... AdobeRGB profile detected", adobe},
        profile_case{"ExifSrgb", plain_jpeg, {{"ColorSpace", "sRGB"}},
                     " has no embedded ICC profile. Trying EXIF... sRGB profile detected", srgb},
        profile_case{"ExifUnclear", plain_jpeg, {{"ColorSpace", "Uncalibrated"}},
                     " has no embedded ICC profile. Trying EXIF... Can't figure out color profile via EXIF! Assuming "
                     "sRGB",
                     srgb},
        profile_case{"NoTagsFallsBackToSrgb", plain_jpeg, {},
                     " has no embedded ICC profile. Trying EXIF... EXIF profile detection failed or not available. "
                     "Assuming sRGB",
                     srgb}),
    xo_test::case_name());

TEST(LoadProfileFromData, LinesNameTheImage)
{
    const std::string bytes = xo_test::read_file(loading_fixtures::camera_like_jpeg("plain.jpg"));
    xo::image_freeimage image;
    // From memory there is no path to print.
    const console output = xo_test::console_of([&] {
        image.loadFromData(QByteArray(bytes.data(), static_cast<int>(bytes.size())), {{"ColorSpace", "sRGB"}});
    });
    // The line names the image as "Image" where a file load would print its path.
    EXPECT_EQ(output.out, "Image has no embedded ICC profile. Trying EXIF... sRGB profile detected\n");
}

// The tags as the program gets them: read by ExifTool from the file.
TEST(LoadProfileFromExifTool, AdobeRgbColourSpaceWrittenByExifTool)
{
    // The test needs the exiftool program itself, so it is skipped without it.
    if (!xo_test::have_program("exiftool"))
        GTEST_SKIP() << "exiftool not installed";
    const std::string path = loading_fixtures::camera_like_jpeg("adobe_exif.jpg");
    // ExifTool writes the tags: an uncalibrated colour space and InteropIndex R03.
    loading_fixtures::run({"exiftool", "-q", "-overwrite_original", "-ColorSpace=Uncalibrated", "-InteropIndex=R03",
                           path});
    const xo::exif_tag_map tags = xo::exiftool::read_tags(q(path));
    // The ExifTool process is shut down before loading, since its tags are already read.
    xo::exiftool::shutdown();

    xo::image_freeimage image;
    const console output = xo_test::console_of([&] { image.load(q(path), tags); });
    EXPECT_EQ(output.out, path + " has no embedded ICC profile. Trying EXIF... AdobeRGB profile detected\n");
    EXPECT_EQ(embedded_description(image), QString::fromLatin1(adobe));
}

// A profile whose header illuminant is not D50: the pixels are converted to
// sRGB in place, and the image then carries sRGB.
TEST(LoadProfileNonD50, PixelsAreConvertedToSrgb)
{
    const std::vector<unsigned char> d65 = image_fixtures::d65_header_profile_bytes();
    const std::string path = jpeg_with_profile("d65.jpg", d65);
    // The D65-header profile is opened separately to build the expected conversion.
    profile_ptr source(cmsOpenProfileFromMem(d65.data(), static_cast<cmsUInt32Number>(d65.size())));

    xo::image_freeimage image;
    const console output = xo_test::console_of([&] { image.load(q(path), {}); });
    // Two lines: the description, then the notice that the pixels are converted to sRGB.
    EXPECT_EQ(output.out, path + " has embedded ICC profile. Description: " +
                              description(source.get()).toStdString() +
                              "\nProfile does NOT have a D50 illuminant. Converting to sRGB.\n");
    EXPECT_EQ(output.err, "");

    xo::image_freeimage expected = decoded_directly(path, FIF_JPEG, JPEG_ACCURATE);
    // An unconverted copy of the decoded pixels, kept for comparison.
    const xo::image_freeimage decoded(expected);
    profile_ptr srgb_profile = image_fixtures::srgb_profile();
    // The expected pixels come from a Little CMS perceptual transform from the file's profile to
    // sRGB, in place, one row at a time.
    cmsHTRANSFORM transform =
        cmsCreateTransform(source.get(), TYPE_BGRA_8, srgb_profile.get(), TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    for (int y = 0; y < expected.height(); ++y)
        cmsDoTransform(transform, expected.data_row(y), expected.data_row(y),
                       static_cast<cmsUInt32Number>(expected.width()));
    cmsDeleteTransform(transform);
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(expected)));
    // The converted image must differ from the raw decode by more than 10 somewhere, or the match
    // above would prove nothing.
    EXPECT_GT(xo_test::compare_images(xo_test::view_of(image), xo_test::view_of(decoded)).largest, 10)
        << "the conversion must show in saturated colours";
    EXPECT_EQ(embedded_description(image), QString::fromLatin1(srgb));
    // The image now carries sRGB, which has a D50 illuminant.
    EXPECT_TRUE(image.profile_is_d50());
}

// ---- profiles of another colour model ----

profile_ptr grey_profile(double gamma)
{
    // A single-gamma curve; gamma 1.0 gives a linear profile.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    // A grey profile with a D50 white point and that curve.
    profile_ptr profile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return profile;
}

// A grey file whose grey profile is linear: sRGB needs other values.
std::string grey_file_with_grey_profile(FREE_IMAGE_FORMAT format, const std::string& name)
{
    // Grey values 16 * x + y spread over the whole 8-bit range.
    bitmap_ptr grey = make_bitmap<BYTE>(FIT_BITMAP, 16, 4, 8, [](BYTE& v, int x, int y) { v = BYTE(16 * x + y); });
    loading_fixtures::embed_profile(grey.get(), image_fixtures::serialise(grey_profile(1.0).get()));
    // JPEG_QUALITYSUPERB is used only for JPEG; PNG is written with no flags.
    return loading_fixtures::save(grey.get(), format, name, format == FIF_JPEG ? JPEG_QUALITYSUPERB : 0);
}

class LoadGreyProfile : public testing::TestWithParam<FREE_IMAGE_FORMAT> {};

TEST_P(LoadGreyProfile, GreyPixelsAreConvertedThroughIt)
{
    const FREE_IMAGE_FORMAT format = GetParam();
    const std::string path = grey_file_with_grey_profile(format, format == FIF_JPEG ? "grey.jpg" : "grey.png");
    xo::image_freeimage image;
    const console output = xo_test::console_of([&] { image.load(q(path), {}); });
    // Two lines: the embedded grey profile, then the grey-to-sRGB conversion.
    EXPECT_EQ(output.out, path + " has embedded ICC profile. Description: gray built-in\n" + path +
                              " has a grey ICC profile. Converting to sRGB.\n");
    EXPECT_EQ(output.err, "");
    ASSERT_EQ(image.bytes_per_pixel(), 4);
    // The image now carries an RGB profile.
    EXPECT_EQ(cmsGetColorSpace(image.icc_profile), cmsSigRgbData);
    EXPECT_EQ(embedded_description(image), QString::fromLatin1(srgb));

    // Little CMS's own grey-to-sRGB conversion of the decoded grey values.
    const xo::image_freeimage decoded = decoded_directly(path, format, format == FIF_JPEG ? JPEG_ACCURATE : 0);
    profile_ptr linear = grey_profile(1.0);
    profile_ptr srgb_profile = image_fixtures::srgb_profile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(linear.get(), TYPE_GRAY_8, srgb_profile.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    int changed = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) {
            // The direct decode puts the grey value in each colour channel, so green gives it.
            const unsigned char grey = decoded.get(x, y).g;
            unsigned char rgb[3];
            cmsDoTransform(transform, &grey, rgb, 1);
            // Each pixel must be the Little CMS result, opaque.
            EXPECT_EQ(image.get(x, y), xo::pixel_argb::from_rgba(rgb[0], rgb[1], rgb[2], 255)) << x << "," << y;
            // changed counts the pixels whose value the profile moved.
            changed += rgb[1] != grey;
        }
    cmsDeleteTransform(transform);
    // More than 32 of the 64 pixels must change, or a conversion that did nothing could still
    // pass.
    EXPECT_GT(changed, 32) << "a linear grey profile must change most values";
}

INSTANTIATE_TEST_SUITE_P(Formats, LoadGreyProfile, testing::Values(FIF_PNG, FIF_JPEG),
                         [](const testing::TestParamInfo<FREE_IMAGE_FORMAT>& row) {
                             return row.param == FIF_PNG ? std::string("Png") : std::string("Jpeg");
                         });

// A PNG profile that cannot be inflated counts as no profile at all.
TEST(LoadPngProfile, DamagedProfileStreamIsIgnored)
{
    // The chunk holds the profile name, a null byte, a compression method byte, then the
    // compressed stream.
    std::string bytes = xo_test::read_file(png_with_profile("adobe.png", adobe_profile_bytes()));
    const std::size_t chunk = bytes.find("iCCP");
    ASSERT_NE(chunk, std::string::npos);
    const std::size_t stream = bytes.find('\0', chunk + 4) + 2; // past the name and the compression method
    // Starting two bytes into the stream keeps its two-byte zlib header, so the damage falls
    // inside the compressed data: the next 38 bytes become 0xFF.
    for (std::size_t i = stream + 2; i < stream + 40; ++i)
        bytes[i] = '\xFF';
    const std::string path = path_in_folder("damaged_profile.png");
    xo_test::write_file(path, bytes);

    xo::image_freeimage image;
    const console output = xo_test::console_of([&] { image.load(q(path), {}); });
    ASSERT_TRUE(image);
    // The damaged profile counts as none, so the EXIF step runs and sRGB is assumed.
    EXPECT_EQ(output.out, path + " has no embedded ICC profile. Trying EXIF... EXIF profile detection failed or not "
                                 "available. Assuming sRGB\n");
    // The pixels are untouched by the profile's damage.
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image),
                                      xo_test::view_of(image_fixtures::positional_image(4, 2))));
}

struct foreign_profile_case {
    const char* name;
    // Builds the profile to embed for each case.
    std::function<profile_ptr()> profile;
    // The colour model as the message names it.
    const char* model;
};

class LoadForeignProfile : public testing::TestWithParam<foreign_profile_case> {};

TEST_P(LoadForeignProfile, ColourPixelsFallBackToSrgbWithAMessage)
{
    const std::string path = jpeg_with_profile("foreign.jpg", image_fixtures::serialise(GetParam().profile().get()));
    xo::image_freeimage image;
    const console output = xo_test::console_of([&] { image.load(q(path), {}); });
    // A mismatch is reported on standard error, with the model named.
    EXPECT_EQ(output.err, path + " has an ICC profile for " + GetParam().model +
                              " data, which does not fit its RGB pixels. Assuming sRGB.\n");
    EXPECT_EQ(cmsGetColorSpace(image.icc_profile), cmsSigRgbData);
    EXPECT_EQ(embedded_description(image), QString::fromLatin1(srgb));
    EXPECT_NE(image.get_icc_profile_transform(), nullptr);
    // Taken as sRGB, the pixels stay as decoded.
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image),
                                      xo_test::view_of(decoded_directly(path, FIF_JPEG, JPEG_ACCURATE))));
}

INSTANTIATE_TEST_SUITE_P(
    Models, LoadForeignProfile,
    testing::Values(foreign_profile_case{"Lab", [] { return profile_ptr(cmsCreateLab4Profile(nullptr)); }, "Lab"},
                    // Colour pixels cannot go through a grey profile.
                    foreign_profile_case{"GreyOnColourPixels", [] { return grey_profile(2.2); }, "GRAY"}),
    xo_test::case_name());

// ============================================================================
// Camera RAW
// ============================================================================

TEST(LoadRaw, DngBecomesSixteenBitRgbaTakenAsSrgb)
{
    const std::string path = dng_file("camera.dng");
    xo::image_freeimage image;
    const console output = xo_test::console_of([&] { image.load(q(path), {}); });
    ASSERT_TRUE(image);
    // RAW data becomes 16-bit RGBA, 8 bytes per pixel.
    EXPECT_EQ(image.bytes_per_pixel(), 8);
    EXPECT_EQ(image.width(), 64);
    EXPECT_EQ(image.height(), 48);
    // Without an embedded profile and with no tags, sRGB is assumed as for any other file.
    EXPECT_EQ(output.out, path + " has no embedded ICC profile. Trying EXIF... EXIF profile detection failed or not "
                                 "available. Assuming sRGB\n");
    EXPECT_EQ(output.err, "");
    // Every pixel must be opaque: alpha 65535.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(rgba16_at(image, x, y).alpha, 65535);
    EXPECT_NE(image.get_icc_profile_transform(), nullptr);
}

TEST(LoadRaw, CameraProfileIsTheEmbeddedOne)
{
    xo_test::synthetic_dng dng;
    profile_ptr adobe_handle(xo::load_adobe_rgb_profile());
    const std::vector<unsigned char> profile = image_fixtures::serialise(adobe_handle.get());
    // The profile bytes go into the synthetic DNG.
    dng.icc_profile.assign(profile.begin(), profile.end());
    const std::string path = dng_file("profiled.dng", dng);

    xo::image_freeimage image;
    // The embedded profile must win over a ColorSpace tag saying sRGB.
    const console output = xo_test::console_of([&] { image.load(q(path), {{"ColorSpace", "sRGB"}}); });
    EXPECT_EQ(output.out, path + " has embedded ICC profile. Description: Compatible with Adobe RGB (1998)\n");
    EXPECT_EQ(embedded_description(image), QString::fromLatin1(adobe));
}

// A name that says RAW but content nobody recognises reaches our procedure,
// which says what LibRaw thought of it.
TEST(LoadRaw, UnrecognisedDataNamedRawIsReportedByOurProcedure)
{
    const std::string path = path_in_folder("noise.raw");
    // 4096 copies of one byte, unlike any known format.
    xo_test::write_file(path, std::string(4096, '\x5A'));
    xo::image_freeimage image;
    const console output = xo_test::console_of([&] { image.load(q(path), {}); });
    EXPECT_FALSE(image);
    // FreeImage's error line quotes LibRaw's own message.
    EXPECT_EQ(output.err,
              "FreeImage Error (fif=34, format=RAW Format): 'LibRaw : failed to open input stream "
              "(unknown format)'\n");
}

// ============================================================================
// Failures
// ============================================================================

struct release_case {
    const char* name;
    // Each case makes the file, or the thing at the path, to load.
    std::function<std::string()> make_file;
};

class LoadNothing : public testing::TestWithParam<release_case> {};

// Missing and empty files say nothing and leave nothing behind: no pixels,
// no profile, no transforms.
TEST_P(LoadNothing, ReleasesPixelsAndProfileSilently)
{
    const std::string path = GetParam().make_file();
    // The image starts with a profile, so the test can see that it is released.
    xo::image_freeimage image = image_with_profile();
    const console output = xo_test::console_of([&] { image.load(q(path), {}); });
    EXPECT_EQ(output.out, "");
    // Nothing is printed, on either stream.
    EXPECT_EQ(output.err, "");
    EXPECT_FALSE(image);
    // Bitmap, profile and both transforms are all released.
    EXPECT_EQ(image.bitmap, nullptr);
    EXPECT_EQ(image.icc_profile, nullptr);
    EXPECT_EQ(image.icc_profile_transform, nullptr);
    EXPECT_EQ(image.icc_profile_transform_reverse, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadNothing,
    testing::Values(release_case{"MissingFile", [] { return path_in_folder("no_such_file.png"); }},
                    release_case{"EmptyFile",
                                 [] {
                                     const std::string path = path_in_folder("empty.jpg");
                                     // A file of zero bytes.
                                     xo_test::write_file(path, "");
                                     return path;
                                 }},
                    release_case{"Folder", [] { return loading_fixtures::folder(); }},
                    // Read, a FIFO would wait for a writer and /dev/zero never end.
                    release_case{"Fifo",
                                 [] {
                                     const std::string path = path_in_folder("fifo.jpg");
                                     ::mkfifo(path.c_str(), 0600);
                                     return path;
                                 }},
                    release_case{"LinkToDevZero",
                                 [] {
                                     const std::string path = path_in_folder("zero.jpg");
                                     ::symlink("/dev/zero", path.c_str());
                                     return path;
                                 }}),
    xo_test::case_name());

struct reason_case {
    const char* name;
    // Each case makes the file to load.
    std::function<std::string()> make_file;
    // The start of the expected reason; text after it may vary.
    const char* reason;
};

class LoadFailureReason : public testing::TestWithParam<reason_case> {};

// Whoever reports a failed load (the batch) can say why.
TEST_P(LoadFailureReason, IsKeptForTheCaller)
{
    const std::string path = GetParam().make_file();
    xo::image_freeimage image;
    xo_test::console_of([&] { image.load(q(path), {}); });
    EXPECT_FALSE(image);
    // Only the start is compared, since some reasons continue with text from the system.
    EXPECT_THAT(image.load_outcome().reason, StartsWith(GetParam().reason));
}

// The reason belongs to its image: a later load on the same thread, failing
// or not, leaves it alone, and copies take it along.
TEST_P(LoadFailureReason, StaysWithItsImage)
{
    const std::string path = GetParam().make_file();
    xo::image_freeimage failed;
    xo_test::console_of([&] { failed.load(q(path), {}); });
    xo::image_freeimage other;
    // A second load on the same thread fails from empty data.
    other.loadFromData(QByteArray(), {});
    const std::string good = path_in_folder("good_after_failure.png");
    // A good file is saved through FreeImage and loaded, so a success follows the failure.
    ASSERT_TRUE(image_with_profile().save(q(good), -1, xo::save_libraries::freeimage));
    xo::image_freeimage loaded;
    xo_test::console_of([&] { loaded.load(q(good), {}); });
    ASSERT_TRUE(loaded);
    EXPECT_THAT(failed.load_outcome().reason, StartsWith(GetParam().reason));
    // A copy carries the reason along.
    EXPECT_EQ(xo::image_freeimage(failed).load_outcome().reason, failed.load_outcome().reason);
    // The failure of the other image has its own reason.
    EXPECT_NE(other.load_outcome().reason, failed.load_outcome().reason);
    // A successful load leaves its reason empty.
    EXPECT_EQ(loaded.load_outcome().reason, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadFailureReason,
    testing::Values(reason_case{"Missing", [] { return path_in_folder("absent.png"); }, "it cannot be opened: "},
                    reason_case{"Empty",
                                [] {
                                    const std::string path = path_in_folder("empty_reason.png");
                                    xo_test::write_file(path, "");
                                    return path;
                                },
                                "it is empty"},
                    reason_case{"NotAnImage",
                                [] {
                                    const std::string path = path_in_folder("junk.jpg");
                                    xo_test::write_file(path, "junk that is no image");
                                    return path;
                                },
                                "it cannot be decoded: Not a JPEG file"},
                    reason_case{"UnknownFormat",
                                [] {
                                    const std::string path = path_in_folder("junk.xyz");
                                    xo_test::write_file(path, "junk that is no image");
                                    return path;
                                },
                                "its format is not known"},
                    reason_case{"Folder", [] { return loading_fixtures::folder(); }, "it is not a regular file"}),
    xo_test::case_name());

// Sets the memory a load may take for one test.
class LoadMemoryLimit : public testing::Test {
protected:
    // Zero means no limit is set, so usable_memory falls back to its default, half the physical
    // memory; resetting here keeps each test's limit from leaking into later tests.
    void TearDown() override { xo::image_freeimage::memory_limit = 0; }
};

// A 400 x 300 file of each kind: 400 * 300 * (its decoded bytes + 4) bytes
// do not fit into 500 kB.
TEST_F(LoadMemoryLimit, FileWhoseDecodingWouldNotFitIsRefusedFromItsHeader)
{
    bitmap_ptr bitmap = loading_fixtures::position_rgba8(400, 300);
    // JPEG cannot hold alpha, so its file is written from a 24-bit copy.
    bitmap_ptr colour(FreeImage_ConvertTo24Bits(bitmap.get()));
    const std::vector<std::string> files = {
        loading_fixtures::save(bitmap.get(), FIF_PNG, "large.png"),
        loading_fixtures::save(bitmap.get(), FIF_TIFF, "large.tif"),
        loading_fixtures::save(colour.get(), FIF_JPEG, "large.jpg"),
    };
    for (const std::string& path : files) {
        // The limit is set again for each file, because the end of the loop raises it.
        xo::image_freeimage::memory_limit = 500000;
        xo::image_freeimage image;
        const console output = xo_test::console_of([&] { image.load(q(path), {}); });
        EXPECT_FALSE(image) << path;
        // The refusal gives the size from the file's header and the memory it would take.
        EXPECT_THAT(image.load_outcome().reason, StartsWith("loading its 400 x 300 pixels would take ")) << path;
        // Both figures are whole MB of 2^20 bytes, rounded up: 500000 bytes are shown as 1 MB.
        EXPECT_THAT(image.load_outcome().reason, testing::EndsWith("MB, more than the 1 MB allowed")) << path;
        EXPECT_EQ(output.err, "") << "nothing is decoded, so nothing fails";
        EXPECT_EQ(output.out, "");

        // With 4000000 bytes the same file loads.
        xo::image_freeimage::memory_limit = 4000000;
        xo_test::console_of([&] { image.load(q(path), {}); });
        EXPECT_TRUE(image) << path;
    }
}

TEST_F(LoadMemoryLimit, SmallFileClaimingAHugeSizeIsRefusedAtOnce)
{
    const std::string path = path_in_folder("bomb.jpg");
    // The header claims 65500 x 65500 pixels; the file itself stays under 400 bytes.
    loading_fixtures::write_size_bomb_jpeg(path, 65500, 65500);
    ASSERT_LT(xo_test::read_file(path).size(), 400u);
    // 8 GB, shown as 8192 MB.
    xo::image_freeimage::memory_limit = std::uint64_t(8) << 30;
    xo::image_freeimage image;
    // Refused from its header: the bound only tells that from an attempt at
    // its four billion pixels, and leaves room for a busy machine.
    const auto start = std::chrono::steady_clock::now();
    xo_test::console_of([&] { image.load(q(path), {}); });
    // Generous for a refusal from the header, far too short to decode four billion pixels.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(image);
    // 65500 * 65500 = 4290250000 pixels at 7 bytes each are 30031750000 bytes, 28640.5 MB of 2^20
    // bytes, rounded up to 28641.
    EXPECT_EQ(image.load_outcome().reason, "loading its 65500 x 65500 pixels would take 28641 MB, more than the "
                                           "8192 MB allowed");
}

// A JPEG whose frame header claims a size, judged from that header alone.
// Beside the decoder's bitmap and the working copy, a progressive stream
// (like a sequential one in several scans) is decoded through libjpeg's
// buffers of every coefficient of the image: 128 bytes per 8 x 8 block of
// each component, 6 bytes a pixel at 4:4:4. At 4000 x 3000 the bitmaps take
// 84 MB (60 MB for grey), the coefficients 72 MB at 4:4:4, 36 MB at 4:2:0,
// 24 MB for grey and 96 MB for CMYK; 100 MB are allowed. The huge claims
// are refused without any attempt at them.
struct claim_case {
    const char* name;
    std::vector<std::string> encoding; // ImageMagick's options
    std::string scans;                 // jpegtran's scan script, if any
    int width;
    int height;
    std::uint64_t memory_limit;
    const char* refusal; // empty: it loads
};


// The fixture is inherited, so its TearDown resets the limit after each case.
class JpegClaim : public LoadMemoryLimit, public testing::WithParamInterface<claim_case> {};

TEST_P(JpegClaim, DecodingIsJudgedFromTheFrameHeader)
{
    const claim_case& c = GetParam();
    const std::string path = path_in_folder(std::string("claim_") + c.name + ".jpg");
    // The file is written with ImageMagick's options and, if given, jpegtran's scan script,
    // claiming the given size.
    loading_fixtures::write_jpeg_claiming(path, c.encoding, c.width, c.height, c.scans);
    xo::image_freeimage::memory_limit = c.memory_limit;
    xo::image_freeimage image;
    const console output = xo_test::console_of([&] { image.load(q(path), {}); });
    if (*c.refusal) {
        EXPECT_FALSE(image);
        // The reason must match exactly.
        EXPECT_EQ(image.load_outcome().reason, c.refusal);
        EXPECT_EQ(output.err, "") << "nothing is decoded, so nothing fails";
        EXPECT_EQ(output.out, "");
    } else {
        ASSERT_TRUE(image) << output.err;
        // A file within the limit loads at its full size.
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), c.height);
    }
}

// ImageMagick's option for a progressive stream.
const std::vector<std::string> progressive = {"-interlace", "JPEG"};
// Limits given as MB of 2^20 bytes: 100 and 8192.
constexpr std::uint64_t hundred_mb = std::uint64_t(100) << 20;
constexpr std::uint64_t eight_gb = std::uint64_t(8) << 30;

// The options are taken by value, so the shared progressive list is never changed.
std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string>& more)
{
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, JpegClaim,
    testing::Values(
        claim_case{"Baseline", {"-sampling-factor", "1x1"}, "", 4000, 3000, hundred_mb, ""},
        claim_case{"BaselineGrey", {"-colorspace", "Gray"}, "", 4000, 3000, hundred_mb, ""},
        claim_case{"SequentialInSeparateScans",
                   {"-sampling-factor", "1x1"},
                   "0;\n1;\n2;\n",
                   4000,
                   3000,
                   hundred_mb,
                   "loading its 4000 x 3000 pixels would take 149 MB, more than the 100 MB allowed"},
        claim_case{"Progressive", with(progressive, {"-sampling-factor", "1x1"}), "", 4000, 3000, hundred_mb,
                   "loading its 4000 x 3000 pixels would take 149 MB, more than the 100 MB allowed"},
        claim_case{"ProgressiveSubsampled", with(progressive, {"-sampling-factor", "2x2"}), "", 4000, 3000, hundred_mb,
                   "loading its 4000 x 3000 pixels would take 115 MB, more than the 100 MB allowed"},
        claim_case{"ProgressiveGrey", with(progressive, {"-colorspace", "Gray"}), "", 4000, 3000, hundred_mb, ""},
        claim_case{"ProgressiveCmyk", with(progressive, {"-colorspace", "CMYK", "-sampling-factor", "1x1"}), "", 4000,
                   3000, hundred_mb, "loading its 4000 x 3000 pixels would take 172 MB, more than the 100 MB allowed"},
        claim_case{"BaselineHuge",
                   {"-sampling-factor", "1x1"},
                   "",
                   65000,
                   65000,
                   eight_gb,
                   "loading its 65000 x 65000 pixels would take 28205 MB, more than the 8192 MB allowed"},
        claim_case{"ProgressiveHuge", with(progressive, {"-sampling-factor", "1x1"}), "", 65000, 65000, eight_gb,
                   "loading its 65000 x 65000 pixels would take 52381 MB, more than the 8192 MB allowed"}),
    xo_test::case_name());

TEST_F(LoadMemoryLimit, HalfOfThePhysicalMemoryUnlessSet)
{
    // Physical memory is the page count times the page size.
    const std::uint64_t memory = std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGE_SIZE));
    // With no limit set, half of that memory is usable.
    EXPECT_EQ(xo::image_freeimage::usable_memory(), memory / 2);
    // Any limit that is set is used as it is.
    xo::image_freeimage::memory_limit = 12345;
    EXPECT_EQ(xo::image_freeimage::usable_memory(), 12345u);
}

TEST(LoadFailure, EmptyBytesReleaseEverything)
{
    xo::image_freeimage image = image_with_profile();
    // Empty bytes release everything the image held.
    image.loadFromData(QByteArray(), {});
    EXPECT_EQ(image.bitmap, nullptr);
    EXPECT_EQ(image.icc_profile, nullptr);
    EXPECT_EQ(image.icc_profile_transform, nullptr);
}

// Unknown bytes: from a file the old profile handle stays; from memory the
// image is reset.
TEST(LoadFailure, UnknownFormatKeepsTheProfileOnlyForFiles)
{
    const std::string junk = "neither a known signature nor a known name";
    const std::string path = path_in_folder("mystery.xyz");
    xo_test::write_file(path, junk);

    xo::image_freeimage image = image_with_profile();
    void* profile = image.icc_profile;
    const console output = xo_test::console_of([&] { image.load(q(path), {}); });
    // An unknown format prints nothing.
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(image.bitmap, nullptr);
    // From a file, the bitmap goes but the old profile handle stays.
    EXPECT_EQ(image.icc_profile, profile);

    xo::image_freeimage from_data = image_with_profile();
    // From memory the same bytes reset the image completely.
    xo_test::console_of([&] { from_data.loadFromData(QByteArray(junk.data(), static_cast<int>(junk.size())), {}); });
    EXPECT_EQ(from_data.bitmap, nullptr);
    EXPECT_EQ(from_data.icc_profile, nullptr);
    EXPECT_EQ(from_data.icc_profile_transform, nullptr);
    EXPECT_EQ(from_data.icc_profile_transform_reverse, nullptr);
}

TEST(LoadFailure, DamagedPngIsReportedByFreeImage)
{
    std::string bytes = xo_test::read_file(png_rgba8());
    // Cutting the PNG in half leaves a valid signature but a broken stream.
    bytes.resize(bytes.size() / 2);
    const std::string path = path_in_folder("damaged.png");
    xo_test::write_file(path, bytes);

    xo::image_freeimage image = image_with_profile();
    void* profile = image.icc_profile;
    const console output = xo_test::console_of([&] { image.load(q(path), {}); });
    EXPECT_FALSE(image);
    // FreeImage's error line names the PNG format.
    EXPECT_THAT(output.err, HasSubstr("FreeImage Error (fif=13, format=PNG Format): '"));
    // As with an unknown format, a failed file load keeps the old profile handle.
    EXPECT_EQ(image.icc_profile, profile);
}

// Debian's FreeImage reads neither JPEG XR nor G3 fax files.
TEST(LoadFailure, JpegXrAndG3AreNotRead)
{
    // A JPEG XR signature: FreeImage recognises the format but cannot decode it.
    const std::string jxr = path_in_folder("picture.jxr");
    // The signature bytes followed by 64 zero bytes: enough to be recognised, nothing to decode.
    xo_test::write_file(jxr, std::string("II\xBC\x01\x08\0\0\0", 8) + std::string(64, '\0'));
    xo::image_freeimage image;
    const console jxr_output = xo_test::console_of([&] { image.load(q(jxr), {}); });
    EXPECT_FALSE(image);
    // FreeImage names the format it recognised, then fails to decode it.
    EXPECT_THAT(jxr_output.err, HasSubstr("FreeImage Error (fif=36, "));

    const std::string g3 = path_in_folder("fax.g3");
    // ImageMagick writes a 32 x 8 white G3 fax file.
    loading_fixtures::run({"convert-im6.q16", "-size", "32x8", "xc:white", g3});
    xo_test::console_of([&] { image.load(q(g3), {}); });
    EXPECT_FALSE(image);
    // The failed G3 load leaves no bitmap.
    EXPECT_EQ(image.bitmap, nullptr);
}

// ============================================================================
// Path constructors
// ============================================================================

TEST(LoadPaths, ConstructorsReadTheirTextAsUtf8OrLatin1)
{
    // The name's UTF-8 bytes are written out by hand.
    const std::string path = path_in_folder("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.png"); // "Grüße €.png"
    loading_fixtures::save(loading_fixtures::position_rgba8(5, 3).get(), FIF_PNG,
                           "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.png");

    const console tags_output = xo_test::console_of([&] {
        // This constructor takes the path as QString, a bool and the EXIF tags, which lead to the
        // sRGB line.
        const xo::image_freeimage with_tags(q(path), true, {{"ColorSpace", "sRGB"}});
        EXPECT_TRUE(with_tags);
    });
    EXPECT_EQ(tags_output.out, path + " has no embedded ICC profile. Trying EXIF... sRGB profile detected\n");

    console output = xo_test::console_of([&] {
        // A std::string path is read as UTF-8 and finds the file.
        const xo::image_freeimage from_utf8(path);
        EXPECT_TRUE(from_utf8);
        EXPECT_TRUE(xo_test::images_match(xo_test::view_of(from_utf8),
                                          xo_test::view_of(image_fixtures::positional_image(5, 3))));
    });
    // Only the start of the line is compared.
    EXPECT_THAT(output.out, StartsWith(path + " has no embedded ICC profile."));

    // The same bytes read as Latin-1 name another, missing file: silently empty.
    output = xo_test::console_of([&] {
        // The same bytes as a C string are read as Latin-1, which names a file that does not
        // exist.
        const xo::image_freeimage from_latin1(path.c_str());
        EXPECT_FALSE(from_latin1);
        // A null C string gives an empty image without a word.
        const xo::image_freeimage from_null(static_cast<const char*>(nullptr));
        EXPECT_FALSE(from_null);
    });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");

    const std::string ascii = png_rgba8();
    // An ASCII name is the same in UTF-8 and Latin-1, so a C string finds it.
    xo_test::console_of([&] { EXPECT_TRUE(xo::image_freeimage(ascii.c_str())); });
}

// Loading again replaces pixels and profile.
TEST(LoadPaths, LoadingAgainReplacesEverything)
{
    const std::string adobe_png = png_with_profile("adobe.png", adobe_profile_bytes());
    const std::string jpeg = loading_fixtures::camera_like_jpeg("plain.jpg");
    xo::image_freeimage image;
    xo_test::console_of([&] {
        image.load(q(adobe_png), {});
        // The second load replaces the first image's pixels and its Adobe profile.
        image.load(q(jpeg), {});
    });
    // 48 is the JPEG's width, not the PNG's 4.
    EXPECT_EQ(image.width(), 48);
    // The JPEG has no embedded profile and no tags, so it ends with sRGB.
    EXPECT_EQ(description(image.icc_profile), QString::fromLatin1(srgb));
    EXPECT_EQ(embedded_description(image), QString::fromLatin1(srgb));
}

} // namespace

// 24-bit files are turned top row first and widened to 32 bits in one pass;
// the result must be what FreeImage's own flip and conversion make, at every
// width (vector steps and their tails) and with the file's resolution.
class Loading24Bit : public testing::TestWithParam<int> {};

TEST_P(Loading24Bit, MatchesFreeImagesFlipAndConversion)
{
    const int width = GetParam();
    const int height = 5;
    // The channels come from position: blue is x, green y, red x + 10 y.
    bitmap_ptr source = make_bitmap<RGBTRIPLE>(FIT_BITMAP, width, height, 24, [](RGBTRIPLE& p, int x, int y) {
        p.rgbtBlue = static_cast<BYTE>(x);
        p.rgbtGreen = static_cast<BYTE>(y);
        p.rgbtRed = static_cast<BYTE>(x + 10 * y);
    });
    // Dots per metre in each direction, set apart so a swap of X and Y would show.
    FreeImage_SetDotsPerMeterX(source.get(), 2835);
    FreeImage_SetDotsPerMeterY(source.get(), 5670);
    const std::string path = loading_fixtures::save(source.get(), FIF_BMP, "wide_" + std::to_string(width) + ".bmp");

    // The reference uses FreeImage's own load, flip and 32-bit conversion.
    bitmap_ptr expected(FreeImage_Load(FIF_BMP, path.c_str(), 0));
    FreeImage_FlipVertical(expected.get());
    bitmap_ptr expected_32(FreeImage_ConvertTo32Bits(expected.get()));

    // Standard output is captured only to keep the profile line off the console; its text is
    // thrown away.
    xo_test::captured_stdout captured_out;
    const xo::image_freeimage loaded(path);
    captured_out.text();
    ASSERT_EQ(loaded.bytes_per_pixel(), 4);
    for (int y = 0; y < height; ++y)
        EXPECT_EQ(std::memcmp(loaded.data_row(y), FreeImage_GetScanLine(expected_32.get(), y),
                              static_cast<std::size_t>(width) * 4),
                  0)
            << "row " << y;
    // The file's resolution must reach the loaded bitmap.
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(loaded.bitmap), 2835u);
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(loaded.bitmap), 5670u);
}

// The widths cover narrow rows, exact multiples and leftover tails around 8, 16 and 32.
INSTANTIATE_TEST_SUITE_P(Widths, Loading24Bit, testing::Values(1, 3, 5, 6, 7, 8, 9, 15, 16, 17, 33));
