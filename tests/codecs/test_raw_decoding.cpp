/*
 * Tests the FreeImage loader in xo/raw_decoding.h, which decodes camera raw files through LibRaw.
 * It checks how load flags map to raw_options and processing settings, that the registered format
 * is found once and never picked by detection, and what each output mode delivers from synthetic
 * DNG files. The fixture files are built on first use and kept in function statics. FreeImage's
 * message callback writes into a static list that SetUp clears, so a test can assert on exactly
 * the messages one load produced. load wraps a file's bytes in a memory stream, seeks, decodes and
 * hands back an owning pointer; samples copies pixels out top row first for comparison.
 */
#include "xo/raw_decoding.h"

#include "support/synthetic_dng.h"
#include "support/test_env.h"
#include "support/case_name.h"

#include <FreeImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// ---- flags ------------------------------------------------------------------

struct flags_case {
    // One table row: the flags passed in and the options raw_options_from_flags must derive from
    // them.
    const char* name;
    int flags;
    xo::raw_output output;
    bool half_size;
    std::optional<int> fbdd_noiserd;
    std::optional<float> threshold;
};

class RawFlags : public testing::TestWithParam<flags_case> {};

TEST_P(RawFlags, SelectLibRawSettings)
{
    // All four derived fields are checked in every row, so a flag that leaks into an unrelated
    // setting fails too.
    const flags_case c = GetParam();
    const xo::raw_options options = xo::raw_options_from_flags(c.flags);
    EXPECT_EQ(options.output, c.output);
    EXPECT_EQ(options.half_size, c.half_size);
    EXPECT_EQ(options.fbdd_noiserd, c.fbdd_noiserd);
    EXPECT_EQ(options.threshold, c.threshold);
}

using out = xo::raw_output;
constexpr std::nullopt_t keep = std::nullopt; // LibRaw's default stays

// The rows fix the order of precedence: within FBDD, off beats light beats full, giving noise
// levels 0, 1 and 2; among wavelet thresholds, 100 beats 150 beats 180; among outputs, header-only
// beats unprocessed beats preview beats display, and linear 16-bit is the default. Half size
// combines with any of these, for example FIF_LOAD_NOPIXELS | RAW_HALFSIZE gives header_only with
// half_size true.
INSTANTIATE_TEST_SUITE_P(
    Table, RawFlags,
    testing::Values(flags_case{"None", 0, out::linear_16_bit, false, keep, keep},
                    flags_case{"ProgramDefault", xo::RAW_FBDD_FULL | xo::RAW_WAVELET_150, out::linear_16_bit, false, 2, 150.0f},
                    flags_case{"FbddOffWinsOverLight", xo::RAW_FBDD_OFF | xo::RAW_FBDD_LIGHT, out::linear_16_bit, false, 0, keep},
                    flags_case{"FbddLightWinsOverFull", xo::RAW_FBDD_LIGHT | xo::RAW_FBDD_FULL, out::linear_16_bit, false, 1, keep},
                    flags_case{"FbddFull", xo::RAW_FBDD_FULL, out::linear_16_bit, false, 2, keep},
                    flags_case{"Wavelet100WinsOver180", xo::RAW_WAVELET_100 | xo::RAW_WAVELET_180, out::linear_16_bit, false, keep, 100.0f},
                    flags_case{"Wavelet150WinsOver180", xo::RAW_WAVELET_150 | xo::RAW_WAVELET_180, out::linear_16_bit, false, keep, 150.0f},
                    flags_case{"Wavelet180", xo::RAW_WAVELET_180, out::linear_16_bit, false, keep, 180.0f},
                    flags_case{"HalfSize", RAW_HALFSIZE, out::linear_16_bit, true, keep, keep},
                    flags_case{"HeaderOnly", FIF_LOAD_NOPIXELS, out::header_only, false, keep, keep},
                    flags_case{"HalfSizeHeader", FIF_LOAD_NOPIXELS | RAW_HALFSIZE, out::header_only, true, keep, keep},
                    flags_case{"HeaderWinsOverUnprocessed", FIF_LOAD_NOPIXELS | RAW_UNPROCESSED, out::header_only, false, keep, keep},
                    flags_case{"UnprocessedWinsOverPreview", RAW_UNPROCESSED | RAW_PREVIEW, out::unprocessed, false, keep, keep},
                    flags_case{"PreviewWinsOverDisplay", RAW_PREVIEW | RAW_DISPLAY, out::preview, false, keep, keep},
                    flags_case{"Display", RAW_DISPLAY, out::display_8_bit, false, keep, keep}),
    xo_test::case_name());

TEST(RawFlagsConstants, ProgramLoadFlagsAreFullFbddAndWavelet150)
{
    // 0x140 has exactly one bit inside each group mask, 0x40 within 0x70 and 0x100 within 0x380;
    // the ProgramDefault row shows that these are full FBDD and wavelet 150.
    EXPECT_EQ(xo::raw_load_flags, 0x140);
    EXPECT_EQ(xo::RAW_FBDD_OFF | xo::RAW_FBDD_LIGHT | xo::RAW_FBDD_FULL, 0x70);
    EXPECT_EQ(xo::RAW_WAVELET_100 | xo::RAW_WAVELET_150 | xo::RAW_WAVELET_180, 0x380);
}

// ---- decoding ---------------------------------------------------------------

struct bitmap_deleter {
    // Lets bitmap_ptr free the bitmap with FreeImage's own call when it goes out of scope.
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using bitmap_ptr = std::unique_ptr<FIBITMAP, bitmap_deleter>;

struct message {
    int format;
    std::string text;
};

std::vector<message>& messages()
{
    // One list per process, shared between the callback and the tests; SetUp empties it before
    // each test so counts cover only that test's loads.
    static std::vector<message> list;
    return list;
}

void DLL_CALLCONV capture_message(FREE_IMAGE_FORMAT format, const char* text)
{
    // The text is copied into a std::string here, so the record does not depend on the pointer
    // after the callback returns.
    messages().push_back({format, text});
}

// FreeImage only reads from the memory stream.
FIMEMORY* open_memory(const std::string& file)
{
    // The casts are there only to match the non-const pointer type FreeImage_OpenMemory takes.
    return FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(file.data())),
                                static_cast<DWORD>(file.size()));
}

bitmap_ptr load(const std::string& file, int flags, std::size_t skip = 0)
{
    FIMEMORY* stream = open_memory(file);
    // Seeking first lets a test start decoding partway into the bytes, as
    // ReadsFromTheStreamsCurrentPosition does.
    FreeImage_SeekMemory(stream, static_cast<long>(skip), SEEK_SET);
    // A failed load gives an empty pointer, which the tests check with ASSERT_TRUE or
    // EXPECT_FALSE.
    bitmap_ptr bitmap(xo::raw_load_from_memory(stream, flags));
    FreeImage_CloseMemory(stream);
    return bitmap;
}

// Every sample of a bitmap, top row first (FreeImage keeps the bottom row in
// scan line 0).
template <typename Sample>
std::vector<Sample> samples(FIBITMAP* bitmap)
{
    const unsigned width = FreeImage_GetWidth(bitmap);
    const unsigned height = FreeImage_GetHeight(bitmap);
    // Samples per pixel come from bits per pixel: 48 / 16 = 3 for RGB16, 24 / 8 = 3 for 24-bit
    // RGB, and 16 / 16 = 1 for UINT16 sensor data.
    const auto per_pixel = static_cast<unsigned>(FreeImage_GetBPP(bitmap) / (8 * sizeof(Sample)));
    std::vector<Sample> values(std::size_t(width) * height * per_pixel);
    // Row y of the result is scan line height - 1 - y, and only width * per_pixel samples of each
    // line are copied, so any padding at the end of a line is left out.
    for (unsigned y = 0; y < height; ++y)
        std::memcpy(values.data() + std::size_t(y) * width * per_pixel,
                    FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - y)),
                    std::size_t(width) * per_pixel * sizeof(Sample));
    return values;
}

template <typename Sample>
std::size_t count_differences(const std::vector<Sample>& a, const std::vector<Sample>& b)
{
    if (a.size() != b.size())
        return std::max(a.size(), b.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        count += a[i] != b[i];
    return count;
}

std::string metadata_text(FREE_IMAGE_MDMODEL model, FIBITMAP* bitmap, const char* key)
{
    FITAG* tag = nullptr;
    // A missing tag gives a readable marker instead of an empty string, so a failing EXPECT_EQ
    // shows what happened.
    if (!FreeImage_GetMetadata(model, bitmap, key, &tag) || !tag)
        return "(missing)";
    return FreeImage_TagToString(model, tag);
}

// A 16 x 12 JPEG, red at the top and blue at the bottom, that begins with its
// EXIF block (no JFIF block), so that it keeps its own metadata as a preview.
std::string make_preview_jpeg(const std::string& path)
{
    // Draws a red-to-blue gradient at the size the preview tests expect, 16 x 12.
    EXPECT_EQ(xo_test::run_command({"convert-im6.q16", "-size", "16x12", "gradient:red-blue", path}).exit_code, 0);
    // Clearing the JFIF group leaves the EXIF block first, and the Artist value is the marker that
    // later tests look for in the preview's and the decoded image's metadata.
    EXPECT_EQ(
        xo_test::run_command({"exiftool", "-q", "-overwrite_original", "-JFIF:all=", "-Artist=Preview Artist", path})
            .exit_code,
        0);
    return xo_test::read_file(path);
}

std::string write_dng(const std::string& name, const xo_test::synthetic_dng& dng)
{
    // Each DNG is written to a temporary directory and read back, so tests work with its bytes in
    // memory.
    const std::string path = xo_test::make_temp_subdir("raw") + "/" + name;
    xo_test::write_synthetic_dng(path, dng);
    return xo_test::read_file(path);
}

// The fixture files, each made on first use: every test runs in a process of
// its own, and most need only the plain file.
class RawDecoding : public testing::Test {
protected:
    void SetUp() override
    {
        // Messages from any load in this test go to the shared list, emptied just before.
        FreeImage_SetOutputMessage(capture_message);
        messages().clear();
        // Builds the plain file before the test body runs, so a failure to write it stops the test
        // here.
        ASSERT_FALSE(plain().empty());
    }

    static const std::string& plain()
    {
        // A default synthetic_dng; the tests below expect it to decode at 64 x 48.
        static const std::string file = write_dng("plain.dng", {});
        return file;
    }

    static const std::string& turned()
    {
        static const std::string file = [] {
            xo_test::synthetic_dng dng;
            // A quarter turn, so the image is delivered as 48 x 64 instead of 64 x 48, as
            // TurnedFileIsDeliveredUpright checks.
            dng.orientation = 6;
            return write_dng("turned.dng", dng);
        }();
        return file;
    }

    static const std::string& preview_jpeg()
    {
        static const std::string file = make_preview_jpeg(xo_test::make_temp_subdir("preview") + "/preview.jpg");
        return file;
    }

    static const std::string& icc_profile()
    {
        // DecodedImageCarriesThePreviewMetadataAndTheCameraProfile first asserts that this profile
        // is not empty.
        static const std::string profile = xo_test::read_file("/usr/share/color/icc/sRGB.icc");
        return profile;
    }

    static const std::string& with_preview()
    {
        static const std::string file = [] {
            xo_test::synthetic_dng dng;
            // The DNG carries both the JPEG preview and the profile, so the preview and metadata
            // tests can share one file.
            dng.preview_jpeg = preview_jpeg();
            dng.icc_profile = icc_profile();
            return write_dng("preview.dng", dng);
        }();
        return file;
    }
};

TEST_F(RawDecoding, RegistersOnceAsAFormatDetectionNeverPicks)
{
    const int format = xo::raw_decoding_init();
    ASSERT_GE(format, 0);
    EXPECT_EQ(xo::raw_decoding_init(), format);
    // Slots start at -2, a value no successful call returns, so a thread that never wrote fails
    // the comparison.
    std::vector<int> seen(8, -2);
    std::vector<std::thread> threads;
    for (int& id : seen)
        threads.emplace_back([&id] { id = xo::raw_decoding_init(); });
    for (std::thread& thread : threads)
        thread.join();
    for (int id : seen)
        EXPECT_EQ(id, format);

    // A format of its own that can read but not write, and that no file name maps to; the DNG
    // bytes are still detected as FIF_RAW, so this loader is only reached when called directly.
    EXPECT_NE(format, FIF_RAW);
    EXPECT_TRUE(FreeImage_FIFSupportsReading(static_cast<FREE_IMAGE_FORMAT>(format)));
    EXPECT_FALSE(FreeImage_FIFSupportsWriting(static_cast<FREE_IMAGE_FORMAT>(format)));
    for (const char* name : {"photo.dng", "photo.raw", "photo.XO.LIBRAW", "photo.libraw", "xo", "XO.LIBRAW"})
        EXPECT_NE(FreeImage_GetFIFFromFilename(name), format) << name;
    EXPECT_EQ(FreeImage_GetFIFFromMime("image/x-dcraw"), FIF_RAW);

    FIMEMORY* stream = open_memory(plain());
    EXPECT_EQ(FreeImage_GetFileTypeFromMemory(stream, 0), FIF_RAW);
    FreeImage_CloseMemory(stream);
}

// The loaders' path: FreeImage detects RAW, the stream goes to our procedure.
TEST_F(RawDecoding, DetectedRawLoadsAsLinear16BitRgbWithTheProgramFlags)
{
    FIMEMORY* stream = open_memory(plain());
    ASSERT_EQ(FreeImage_GetFileTypeFromMemory(stream, 0), FIF_RAW);
    bitmap_ptr bitmap(xo::raw_load_from_memory(stream, xo::raw_load_flags));
    FreeImage_CloseMemory(stream);

    ASSERT_TRUE(bitmap);
    EXPECT_EQ(FreeImage_GetImageType(bitmap.get()), FIT_RGB16);
    EXPECT_EQ(FreeImage_GetBPP(bitmap.get()), 48u);
    EXPECT_EQ(FreeImage_GetWidth(bitmap.get()), 64u);
    EXPECT_EQ(FreeImage_GetHeight(bitmap.get()), 48u);
    EXPECT_TRUE(FreeImage_HasPixels(bitmap.get()));
    // A successful load with these flags produces no messages.
    EXPECT_TRUE(messages().empty());
}

TEST_F(RawDecoding, LinearOutputFollowsTheScene)
{
    // The red filter sees a scene that brightens from left to right; in
    // linear light the right edge must be several times brighter.
    bitmap_ptr bitmap = load(plain(), xo::RAW_FBDD_OFF);
    ASSERT_TRUE(bitmap);
    const std::vector<std::uint16_t> rgb = samples<std::uint16_t>(bitmap.get());
    const unsigned width = 64;
    double left = 0, right = 0;
    for (unsigned y = 0; y < 48; ++y) {
        // The index (y * width + x) * 3 is the red sample of pixel x in row y; the columns 2 and
        // 61 are each three pixels in from an edge.
        left += rgb[(y * width + 2) * 3];
        right += rgb[(y * width + width - 3) * 3];
    }
    EXPECT_GT(right, 3 * left);
}

TEST_F(RawDecoding, SameFlagsGiveTheSamePixels)
{
    bitmap_ptr first = load(plain(), xo::raw_load_flags);
    bitmap_ptr second = load(plain(), xo::raw_load_flags);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(count_differences(samples<std::uint16_t>(first.get()), samples<std::uint16_t>(second.get())), 0u);
}

struct noise_case {
    const char* name;
    int without;
    int with;
};

// Combines the fixture's files and message capture with one pair of flags per instance.
class RawNoiseReduction : public RawDecoding, public testing::WithParamInterface<noise_case> {};

TEST_P(RawNoiseReduction, ChangesTheDecodedPixels)
{
    const noise_case c = GetParam();
    bitmap_ptr plain_result = load(plain(), c.without);
    bitmap_ptr reduced = load(plain(), c.with);
    ASSERT_TRUE(plain_result && reduced);
    const std::vector<std::uint16_t> a = samples<std::uint16_t>(plain_result.get());
    const std::vector<std::uint16_t> b = samples<std::uint16_t>(reduced.get());
    ASSERT_EQ(a.size(), b.size());
    // Not a stray value or two: a good part of the image changes.
    EXPECT_GT(count_differences(a, b), a.size() / 10);
}

// Each row compares a weaker setting against a stronger one, and the last compares no noise
// reduction with the program's default flags.
INSTANTIATE_TEST_SUITE_P(
    Flags, RawNoiseReduction,
    testing::Values(noise_case{"FbddFull", xo::RAW_FBDD_OFF, xo::RAW_FBDD_FULL},
                    noise_case{"FbddLight", xo::RAW_FBDD_OFF, xo::RAW_FBDD_LIGHT},
                    noise_case{"FbddLightAgainstFull", xo::RAW_FBDD_LIGHT, xo::RAW_FBDD_FULL},
                    noise_case{"Wavelet100", xo::RAW_FBDD_OFF, xo::RAW_FBDD_OFF | xo::RAW_WAVELET_100},
                    noise_case{"Wavelet100Against180", xo::RAW_FBDD_OFF | xo::RAW_WAVELET_100,
                               xo::RAW_FBDD_OFF | xo::RAW_WAVELET_180},
                    noise_case{"ProgramFlags", xo::RAW_FBDD_OFF, xo::raw_load_flags}),
    xo_test::case_name());

TEST_F(RawDecoding, HalfSizeHeaderHasNoPixels)
{
    bitmap_ptr header = load(plain(), FIF_LOAD_NOPIXELS | RAW_HALFSIZE);
    ASSERT_TRUE(header);
    EXPECT_FALSE(FreeImage_HasPixels(header.get()));
    // Without pixels the header still reports the 16-bit RGB type and half of 64 x 48.
    EXPECT_EQ(FreeImage_GetImageType(header.get()), FIT_RGB16);
    EXPECT_EQ(FreeImage_GetBPP(header.get()), 48u);
    EXPECT_EQ(FreeImage_GetWidth(header.get()), 32u);
    EXPECT_EQ(FreeImage_GetHeight(header.get()), 24u);
    EXPECT_TRUE(messages().empty());
}

struct header_case {
    const char* name;
    bool turned;
    int flags;
};

class RawHeader : public RawDecoding, public testing::WithParamInterface<header_case> {};

// A header announces the size the same flags deliver with pixels.
TEST_P(RawHeader, HasTheSizeOfTheDecodedImage)
{
    const header_case c = GetParam();
    const std::string& file = c.turned ? turned() : plain();
    // The same flags with and without FIF_LOAD_NOPIXELS must agree on the size, for turned files
    // and at half size as well.
    bitmap_ptr header = load(file, c.flags | FIF_LOAD_NOPIXELS);
    bitmap_ptr full = load(file, c.flags);
    ASSERT_TRUE(header && full);
    EXPECT_FALSE(FreeImage_HasPixels(header.get()));
    EXPECT_EQ(FreeImage_GetWidth(header.get()), FreeImage_GetWidth(full.get()));
    EXPECT_EQ(FreeImage_GetHeight(header.get()), FreeImage_GetHeight(full.get()));
}

INSTANTIATE_TEST_SUITE_P(Cases, RawHeader,
                         testing::Values(header_case{"Plain", false, 0}, header_case{"HalfSize", false, RAW_HALFSIZE},
                                         header_case{"Wavelet", false, xo::raw_load_flags},
                                         header_case{"Turned", true, 0},
                                         header_case{"TurnedHalfSize", true, RAW_HALFSIZE}),
                         xo_test::case_name());

TEST_F(RawDecoding, HalfSizeHalvesTheDecodedImage)
{
    bitmap_ptr half = load(plain(), RAW_HALFSIZE);
    ASSERT_TRUE(half);
    EXPECT_EQ(FreeImage_GetWidth(half.get()), 32u);
    EXPECT_EQ(FreeImage_GetHeight(half.get()), 24u);
    EXPECT_TRUE(FreeImage_HasPixels(half.get()));
}

TEST_F(RawDecoding, TurnedFileIsDeliveredUpright)
{
    bitmap_ptr bitmap = load(turned(), 0);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(FreeImage_GetWidth(bitmap.get()), 48u);
    EXPECT_EQ(FreeImage_GetHeight(bitmap.get()), 64u);
}

TEST_F(RawDecoding, UnprocessedIsTheSensorDataTopRowFirst)
{
    bitmap_ptr bitmap = load(plain(), RAW_UNPROCESSED);
    ASSERT_TRUE(bitmap);
    // One 16-bit sample per pixel, to be compared with synthetic_dng_sample at every position.
    EXPECT_EQ(FreeImage_GetImageType(bitmap.get()), FIT_UINT16);
    const xo_test::synthetic_dng dng;
    ASSERT_EQ(FreeImage_GetWidth(bitmap.get()), dng.width);
    ASSERT_EQ(FreeImage_GetHeight(bitmap.get()), dng.height);
    const std::vector<std::uint16_t> values = samples<std::uint16_t>(bitmap.get());
    std::size_t wrong = 0;
    for (unsigned y = 0; y < dng.height; ++y)
        for (unsigned x = 0; x < dng.width; ++x)
            wrong += values[y * dng.width + x] != xo_test::synthetic_dng_sample(dng, x, y);
    EXPECT_EQ(wrong, 0u);
    // The sensor layout and frame are attached as comment metadata.
    EXPECT_EQ(metadata_text(FIMD_COMMENTS, bitmap.get(), "Raw.BayerPattern"), "RGGB");
    EXPECT_EQ(metadata_text(FIMD_COMMENTS, bitmap.get(), "Raw.Frame.Width"), "64");
    EXPECT_EQ(metadata_text(FIMD_COMMENTS, bitmap.get(), "Raw.Frame.Height"), "48");
    EXPECT_EQ(metadata_text(FIMD_COMMENTS, bitmap.get(), "Raw.Frame.Left"), "0");
    EXPECT_EQ(metadata_text(FIMD_COMMENTS, bitmap.get(), "Raw.Frame.Top"), "0");
}

TEST_F(RawDecoding, DisplayIsProcessed24BitRgb)
{
    bitmap_ptr bitmap = load(plain(), RAW_DISPLAY);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(FreeImage_GetImageType(bitmap.get()), FIT_BITMAP);
    EXPECT_EQ(FreeImage_GetBPP(bitmap.get()), 24u);
    EXPECT_EQ(FreeImage_GetWidth(bitmap.get()), 64u);
    EXPECT_EQ(FreeImage_GetHeight(bitmap.get()), 48u);
    // Red brightens to the right in the scene.
    const std::vector<std::uint8_t> bgr = samples<std::uint8_t>(bitmap.get());
    // Row 20 of 64-pixel rows; column 61 must have more than 40 levels of red above column 2.
    const std::size_t row = 20 * 64;
    EXPECT_GT(bgr[(row + 61) * 3 + FI_RGBA_RED], bgr[(row + 2) * 3 + FI_RGBA_RED] + 40);
}

TEST(RawProcessing, EightBitFollowsFreeImagesRoutineSixteenBitStaysLinear)
{
    const xo::raw_processing display = xo::raw_processing_settings(8);
    // The display settings are 8-bit output through the 1/2.222 power with a linear slope of 4.5,
    // and no automatic brightening.
    EXPECT_EQ(display.output_bps, 8);
    EXPECT_DOUBLE_EQ(display.gamma_power, 1 / 2.222);
    EXPECT_DOUBLE_EQ(display.gamma_slope, 4.5);
    EXPECT_EQ(display.no_auto_bright, 1);
    EXPECT_EQ(display.use_auto_wb, 1) << "the fallback where the camera's white balance is missing";
    EXPECT_EQ(display.user_qual, 3);

    const xo::raw_processing linear = xo::raw_processing_settings(16);
    // 16-bit output keeps a gamma of one and leaves automatic white balance and the quality choice
    // unset.
    EXPECT_EQ(linear.output_bps, 16);
    EXPECT_DOUBLE_EQ(linear.gamma_power, 1.0);
    EXPECT_DOUBLE_EQ(linear.gamma_slope, 1.0);
    EXPECT_EQ(linear.no_auto_bright, 1);
    EXPECT_FALSE(linear.use_auto_wb);
    EXPECT_FALSE(linear.user_qual);
}

// The DNG with its WhiteLevel entry (tag 50717, one LONG, written little-
// endian by libtiff) raised to 65535: the scene fills a sixteenth of the
// range, a dark picture that brightening from the histogram would stretch.
std::string darkened(const std::string& dng)
{
    const std::string entry("\x1d\xc6\x04\x00\x01\x00\x00\x00\xff\x0f\x00\x00", 12);
    std::string bytes = dng;
    // The entry must occur exactly once, so the replacement lands on the WhiteLevel value and not
    // on a matching run of bytes elsewhere.
    const std::size_t at = bytes.find(entry);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.find(entry, at + 1), std::string::npos);
    if (at != std::string::npos)
        bytes.replace(at + 8, 4, std::string("\xff\xff\x00\x00", 4));
    return bytes;
}

// Without brightening from the histogram, the display image is the linear
// image through the BT.709 curve: the same white point, no stretch.
TEST_F(RawDecoding, DisplayIsTheLinearImageThroughTheBt709Curve)
{
    const std::string dark = darkened(plain());
    bitmap_ptr display = load(dark, RAW_DISPLAY);
    bitmap_ptr linear = load(dark, 0);
    ASSERT_TRUE(display && linear);
    const std::vector<std::uint8_t> bgr = samples<std::uint8_t>(display.get());
    const std::vector<std::uint16_t> rgb = samples<std::uint16_t>(linear.get());
    ASSERT_EQ(bgr.size(), rgb.size());
    // The display bitmap's byte of red, green and blue.
    constexpr std::size_t byte_of_channel[3] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE};
    int worst = 0;
    for (std::size_t pixel = 0; pixel < rgb.size() / 3; ++pixel) {
        for (std::size_t channel = 0; channel < 3; ++channel) {
            const double light = rgb[pixel * 3 + channel] / 65535.0;
            // BT.709 encoding, linear below 0.018 and a power curve above; for example light 0.01
            // gives 0.045, or 11 after 255 * and truncation, and light 1.0 gives 1.099 - 0.099 =
            // 1.0, or 255.
            const double encoded = light < 0.018 ? 4.5 * light : 1.099 * std::pow(light, 1 / 2.222) - 0.099;
            const std::size_t byte = byte_of_channel[channel];
            worst = std::max(worst, std::abs(bgr[pixel * 3 + byte] - static_cast<int>(255 * encoded)));
        }
    }
    // Three levels leave room for rounding inside the decoder.
    EXPECT_LE(worst, 3);
}

TEST_F(RawDecoding, PreviewWithoutEmbeddedPreviewIsTheDisplayImage)
{
    bitmap_ptr preview = load(plain(), RAW_PREVIEW);
    bitmap_ptr display = load(plain(), RAW_DISPLAY);
    ASSERT_TRUE(preview && display);
    // Without an embedded preview, the preview output must equal the display output byte for byte.
    EXPECT_EQ(FreeImage_GetBPP(preview.get()), 24u);
    EXPECT_EQ(count_differences(samples<std::uint8_t>(preview.get()), samples<std::uint8_t>(display.get())), 0u);
}

TEST_F(RawDecoding, PreviewIsTheEmbeddedJpegWithItsMetadata)
{
    bitmap_ptr preview = load(with_preview(), RAW_PREVIEW);
    ASSERT_TRUE(preview);
    EXPECT_EQ(FreeImage_GetWidth(preview.get()), 16u);
    EXPECT_EQ(FreeImage_GetHeight(preview.get()), 12u);
    EXPECT_EQ(FreeImage_GetBPP(preview.get()), 24u);
    EXPECT_EQ(metadata_text(FIMD_EXIF_MAIN, preview.get(), "Artist"), "Preview Artist");
    // Top left red, bottom left blue, as drawn.
    const std::vector<std::uint8_t> bgr = samples<std::uint8_t>(preview.get());
    EXPECT_GT(bgr[FI_RGBA_RED], 200);
    EXPECT_LT(bgr[FI_RGBA_BLUE], 60);
    // The first pixel of the last of the 12 rows, each 16 pixels of three bytes.
    const std::size_t bottom = std::size_t(11) * 16 * 3;
    EXPECT_LT(bgr[bottom + FI_RGBA_RED], 60);
    EXPECT_GT(bgr[bottom + FI_RGBA_BLUE], 200);
}

TEST_F(RawDecoding, DecodedImageCarriesThePreviewMetadataAndTheCameraProfile)
{
    ASSERT_FALSE(icc_profile().empty());
    bitmap_ptr bitmap = load(with_preview(), xo::raw_load_flags);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(FreeImage_GetImageType(bitmap.get()), FIT_RGB16);
    EXPECT_EQ(FreeImage_GetWidth(bitmap.get()), 64u);
    EXPECT_EQ(metadata_text(FIMD_EXIF_MAIN, bitmap.get(), "Artist"), "Preview Artist");
    const FIICCPROFILE* profile = FreeImage_GetICCProfile(bitmap.get());
    ASSERT_NE(profile, nullptr);
    ASSERT_EQ(profile->size, icc_profile().size());
    EXPECT_EQ(std::memcmp(profile->data, icc_profile().data(), icc_profile().size()), 0);

    // A header-only load also carries the preview's EXIF and a profile.
    bitmap_ptr header = load(with_preview(), FIF_LOAD_NOPIXELS);
    ASSERT_TRUE(header);
    EXPECT_EQ(metadata_text(FIMD_EXIF_MAIN, header.get(), "Artist"), "Preview Artist");
    EXPECT_NE(FreeImage_GetICCProfile(header.get())->data, nullptr);
}

TEST_F(RawDecoding, FileWithoutProfileOrPreviewGetsNeither)
{
    bitmap_ptr bitmap = load(plain(), xo::raw_load_flags);
    ASSERT_TRUE(bitmap);
    // With no profile in the file, the bitmap's profile has null data and there are no EXIF tags.
    EXPECT_EQ(FreeImage_GetICCProfile(bitmap.get())->data, nullptr);
    EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_EXIF_MAIN, bitmap.get()), 0u);
}

TEST_F(RawDecoding, ReadsFromTheStreamsCurrentPosition)
{
    const std::string junk(1000, 'J');
    // 1000 bytes come before the DNG and the stream is seeked past them, so decoding must start at
    // the current position and not at zero.
    bitmap_ptr bitmap = load(junk + plain(), RAW_UNPROCESSED, junk.size());
    ASSERT_TRUE(bitmap);
    const xo_test::synthetic_dng dng;
    // Checks the sample at x 7, row 5, where a shifted start would give a different value.
    EXPECT_EQ(samples<std::uint16_t>(bitmap.get())[5 * dng.width + 7], xo_test::synthetic_dng_sample(dng, 7, 5));
}

TEST_F(RawDecoding, JpegGivesTheUnknownFormatMessageAndNothing)
{
    bitmap_ptr bitmap = load(preview_jpeg(), xo::raw_load_flags);
    EXPECT_FALSE(bitmap);
    // Exactly one message, reported under FIF_RAW.
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].format, FIF_RAW);
    EXPECT_EQ(messages()[0].text, "LibRaw : failed to open input stream (unknown format)");
}

TEST_F(RawDecoding, MessageTextIsNotTakenAsAFormat)
{
    // Nothing of the input reaches the format string, so a stream of
    // percent signs is only an unknown format.
    bitmap_ptr bitmap = load(std::string(4096, '%') + "%s%n", 0);
    EXPECT_FALSE(bitmap);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text, "LibRaw : failed to open input stream (unknown format)");
}

TEST_F(RawDecoding, DamagedFilesNeverCrash)
{
    // Cut short at many points and with bytes changed all over: each load
    // either decodes or fails with a message, and never both.
    for (std::size_t length = 0; length < plain().size(); length += 97) {
        messages().clear();
        bitmap_ptr bitmap = load(plain().substr(0, length), xo::raw_load_flags);
        EXPECT_NE(bool(bitmap), !messages().empty()) << "length " << length;
    }
    // Every seventh byte of the first 1024 is flipped by XOR with 0x5a, one at a time, each on a
    // fresh copy of the file.
    for (std::size_t at = 0; at < 1024 && at < plain().size(); at += 7) {
        std::string damaged = plain();
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
        messages().clear();
        bitmap_ptr bitmap = load(damaged, xo::raw_load_flags);
        EXPECT_NE(bool(bitmap), !messages().empty()) << "byte " << at;
    }
}

TEST_F(RawDecoding, NullStreamGivesNothing)
{
    EXPECT_EQ(xo::raw_load_from_memory(nullptr, 0), nullptr);
}

TEST_F(RawDecoding, LoadsOnSeveralThreadsAtOnceMatchOneAtATime)
{
    bitmap_ptr reference = load(plain(), xo::raw_load_flags);
    ASSERT_TRUE(reference);
    const std::vector<std::uint16_t> expected = samples<std::uint16_t>(reference.get());
    // Slots start at 1 so a thread that never ran fails, and a failed load writes 99.
    std::vector<std::size_t> differences(4, 1);
    std::vector<std::thread> threads;
    for (std::size_t& difference : differences)
        threads.emplace_back([&difference, &expected] {
            bitmap_ptr bitmap = load(plain(), xo::raw_load_flags);
            difference = bitmap ? count_differences(samples<std::uint16_t>(bitmap.get()), expected) : 99;
        });
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t difference : differences)
        EXPECT_EQ(difference, 0u);
}

} // namespace
