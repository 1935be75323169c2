/*
 * Tests the fpng encoder and decoder in four ways. Pixels that encode their own position are
 * round-tripped through memory and through files that ImageMagick must read back to the same
 * bytes. PNG kinds the encoder never writes are made by ImageMagick and must decode as ImageMagick
 * reads them. Invalid arguments, oversized headers, truncations, flipped bytes and random data
 * must all fail without producing pixels. The tests call the ImageMagick 6 command-line tools
 * through xo_test::run_command. decode gathers fpng_decode_memory's outputs into one struct, and
 * encode fails the test when the encoder refuses.
 */
#include "xo/fpng.h"

#include "support/test_env.h"
#include "support/case_name.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

using bytes = std::vector<unsigned char>;

const char* const magick_convert = "convert-im6.q16";
const char* const magick_identify = "identify-im6.q16";

// Every byte tells where it belongs: x, y, a mix of both, and an alpha that
// varies across the image.
bytes position_pixels(unsigned width, unsigned height, unsigned channels)
{
    bytes pixels;
    // One byte per channel for every pixel, reserved once.
    pixels.reserve(std::size_t(width) * height * channels);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // The casts wrap values modulo 256. For example, at x 3 and y 2 the pixel is {3, 2,
            // 23, 228}, with 23 = 3 + 20 and 228 = 255 − (21 + 6).
            const unsigned char values[4] = {static_cast<unsigned char>(x), static_cast<unsigned char>(y),
                                             static_cast<unsigned char>(x + 10 * y),
                                             static_cast<unsigned char>(255 - (7 * x + 3 * y))};
            // Only the first channels values go in, so an RGB image takes x, y and the mix and
            // drops the alpha.
            pixels.insert(pixels.end(), values, values + channels);
        }
    return pixels;
}

// Names the first differing byte by pixel and channel.
testing::AssertionResult same_pixels(const bytes& expected, const bytes& actual, unsigned width,
                                     unsigned channels)
{
    if (expected.size() != actual.size())
        return testing::AssertionFailure() << "sizes differ: " << expected.size() << " vs " << actual.size();
    // std::mismatch needs actual to be at least as long as expected, which the size check above
    // ensures.
    const auto [left, right] = std::mismatch(expected.begin(), expected.end(), actual.begin());
    if (left == expected.end())
        return testing::AssertionSuccess();
    const std::size_t index = std::size_t(left - expected.begin());
    // For example, index 29 with 4 channels and width 9 is pixel 7, reported as (7, 0) channel 1.
    const std::size_t pixel = index / channels;
    return testing::AssertionFailure() << "pixel (" << pixel % width << ", " << pixel / width << ") channel "
                                       << index % channels << ": expected " << int(*left) << ", got "
                                       << int(*right);
}

struct decoded {
    int result = -1;
    bytes pixels;
    unsigned width = 0;
    unsigned height = 0;
    unsigned channels_in_file = 0;
};

decoded decode(const bytes& png, unsigned desired_channels)
{
    decoded d;
    // The byte count is narrowed to unsigned; fpng fills pixels, width, height and
    // channels_in_file itself.
    d.result = fpng::fpng_decode_memory(png.data(), static_cast<unsigned>(png.size()), d.pixels, d.width, d.height,
                                        d.channels_in_file, desired_channels);
    return d;
}

decoded decode(const std::string& png, unsigned desired_channels)
{
    return decode(bytes(png.begin(), png.end()), desired_channels);
}

bytes encode(const bytes& pixels, unsigned width, unsigned height, unsigned channels, unsigned flags)
{
    bytes png;
    // EXPECT rather than ASSERT, so a refusal fails the test but encode still returns the buffer
    // as the encoder left it.
    EXPECT_TRUE(fpng::fpng_encode_image_to_memory(pixels.data(), width, height, channels, png, flags));
    return png;
}

// Pixel values as ImageMagick reads them from a file, top row first.
bytes magick_pixels(const std::string& path)
{
    // "-depth 8" with "txt:-" prints one text line per pixel with decimal 8-bit values.
    const xo_test::command_result result = xo_test::run_command({magick_convert, path, "-depth", "8", "txt:-"});
    EXPECT_EQ(result.exit_code, 0) << result.error;
    // Pixel lines read "x,y: (v1,v2,v3[,v4])  #hex  colour".
    bytes values;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t open = line.find(": (");
        const std::size_t close = line.find(')', open);
        // The "#" header line and any line without a tuple are skipped. Searching from npos yields
        // npos, so when open is npos, close is npos too.
        if (line.empty() || line[0] == '#' || open == std::string::npos || close == std::string::npos)
            continue;
        // The text between "(" and ")" is split at commas, so "(3,2,23,228)" gives four bytes.
        std::istringstream numbers(line.substr(open + 3, close - open - 3));
        std::string number;
        while (std::getline(numbers, number, ','))
            values.push_back(static_cast<unsigned char>(std::stoi(number)));
    }
    return values;
}

// ---- round trips ------------------------------------------------------------

struct round_trip_case {
    unsigned width;
    unsigned channels;
    unsigned flags;
};

// Printed as its test's name.
std::ostream& operator<<(std::ostream& out, const round_trip_case& c)
{
    // For example, {7, 4, FPNG_ENCODE_SLOWER} prints as "Width7RgbaSlower"; PrintToStringParamName
    // makes this the test's name.
    return out << "Width" << c.width << (c.channels == 4 ? "Rgba" : "Rgb")
               << (c.flags & fpng::FPNG_ENCODE_SLOWER ? "Slower" : "Fast");
}

std::vector<round_trip_case> round_trip_cases()
{
    std::vector<round_trip_case> cases;
    // Nine widths, each with RGB and RGBA and both encoder modes: 36 cases.
    for (unsigned width : {1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 33u})
        for (unsigned channels : {3u, 4u})
            for (unsigned flags : {0u, unsigned(fpng::FPNG_ENCODE_SLOWER)})
                cases.push_back({width, channels, flags});
    return cases;
}

class PngRoundTrip : public testing::TestWithParam<round_trip_case> {};

TEST_P(PngRoundTrip, DecodesToTheSameBytes)
{
    const round_trip_case c = GetParam();
    const unsigned height = 5;
    const bytes pixels = position_pixels(c.width, height, c.channels);
    const decoded d = decode(encode(pixels, c.width, height, c.channels, c.flags), c.channels);
    ASSERT_EQ(d.result, fpng::FPNG_DECODE_SUCCESS);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, height);
    // Encoding keeps the channel count, so RGB input gives a 3-channel file.
    EXPECT_EQ(d.channels_in_file, c.channels);
    EXPECT_TRUE(same_pixels(pixels, d.pixels, c.width, c.channels));
}

TEST_P(PngRoundTrip, FileIsReadByImageMagickWithTheSamePixels)
{
    const round_trip_case c = GetParam();
    const unsigned height = 3;
    const bytes pixels = position_pixels(c.width, height, c.channels);
    const std::string path = xo_test::make_temp_subdir("png") + "/image.png";
    ASSERT_TRUE(fpng::fpng_encode_image_to_file(path.c_str(), pixels.data(), c.width, height, c.channels, c.flags));

    const xo_test::command_result identified =
        xo_test::run_command({magick_identify, "-format", "%m %w %h %[channels] %z", path});
    EXPECT_EQ(identified.output, "PNG " + std::to_string(c.width) + " " + std::to_string(height) +
                                     (c.channels == 4 ? " srgba 8" : " srgb 8"));
    EXPECT_TRUE(same_pixels(pixels, magick_pixels(path), c.width, c.channels));
}

INSTANTIATE_TEST_SUITE_P(Widths, PngRoundTrip, testing::ValuesIn(round_trip_cases()),
                         testing::PrintToStringParamName());

TEST(PngDecode, AddsOpaqueAlphaOrDropsAlphaAsAsked)
{
    const unsigned width = 9;
    const unsigned height = 4;
    const bytes rgb = position_pixels(width, height, 3);
    const bytes rgba = position_pixels(width, height, 4);

    // An RGB file decoded to 4 channels gains an alpha of 255 on every pixel.
    const decoded widened = decode(encode(rgb, width, height, 3, 0), 4);
    ASSERT_EQ(widened.result, fpng::FPNG_DECODE_SUCCESS);
    EXPECT_EQ(widened.channels_in_file, 3u);
    bytes expected_rgba;
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        expected_rgba.insert(expected_rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    EXPECT_TRUE(same_pixels(expected_rgba, widened.pixels, width, 4));

    // An RGBA file decoded to 3 channels loses its alpha. What is left equals the RGB pattern
    // exactly, since both come from position_pixels.
    const decoded narrowed = decode(encode(rgba, width, height, 4, 0), 3);
    ASSERT_EQ(narrowed.result, fpng::FPNG_DECODE_SUCCESS);
    EXPECT_EQ(narrowed.channels_in_file, 4u);
    EXPECT_TRUE(same_pixels(rgb, narrowed.pixels, width, 3));
}

// A smooth fractal with grain, like a photograph; made by ImageMagick so that
// the fixture owes nothing to the codec.
bytes photo_like_pixels(unsigned width, unsigned height)
{
    const std::string path = xo_test::make_temp_subdir("photo") + "/photo.rgba";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const xo_test::command_result made =
        xo_test::run_command({magick_convert, "-seed", "7", "-size", size, "plasma:fractal", "-attenuate", "0.3",
                              "+noise", "Gaussian", "-alpha", "set", "-depth", "8", "rgba:" + path});
    EXPECT_EQ(made.exit_code, 0) << made.error;
    const std::string data = xo_test::read_file(path);
    return bytes(data.begin(), data.end());
}

TEST(PngEncode, SlowerModeIsNoLargerOnAPhotograph)
{
    const unsigned width = 320;
    const unsigned height = 240;
    const bytes pixels = photo_like_pixels(width, height);
    ASSERT_EQ(pixels.size(), std::size_t(width) * height * 4);
    const bytes fast = encode(pixels, width, height, 4, 0);
    const bytes slower = encode(pixels, width, height, 4, fpng::FPNG_ENCODE_SLOWER);
    // Slower mode must compress at least as well as fast mode, and fast mode must still beat the
    // 307200 raw bytes (320 × 240 × 4).
    EXPECT_LE(slower.size(), fast.size());
    EXPECT_LT(fast.size(), pixels.size());
    // Only the slower stream's pixels are compared here.
    EXPECT_TRUE(same_pixels(pixels, decode(slower, 4).pixels, width, 4));
}

// ---- PNG files from elsewhere -----------------------------------------------

struct foreign_case {
    const char* name;
    std::vector<std::string> options; // ImageMagick output options
    const char* prefix;               // ImageMagick output format prefix
    unsigned channels_in_file;
};

class PngForeign : public testing::TestWithParam<foreign_case> {};

// Colour types, depths and interlacing the encoder never writes still decode
// to the values ImageMagick reads from the same file.
TEST_P(PngForeign, DecodesLikeImageMagick)
{
    const foreign_case c = GetParam();
    const std::string path = xo_test::make_temp_subdir("foreign") + "/image.png";
    // A 13x6 colour gradient gets its alpha from a second, grey gradient that is rotated to run
    // the other way and squeezed back to 13x6; copy_opacity moves that grey into the alpha
    // channel.
    std::vector<std::string> command = {magick_convert, "-size", "13x6", "gradient:#1020f0-#f0c010",
                                        "(", "-size", "13x6", "gradient:", "-rotate", "90", "-resize", "13x6!", ")",
                                        "-alpha", "off", "-compose", "copy_opacity", "-composite"};
    command.insert(command.end(), c.options.begin(), c.options.end());
    // The kind's options come before the output, and the prefix sets the coder, such as "PNG48:"
    // for 16-bit RGB.
    command.push_back(std::string(c.prefix) + path);
    const xo_test::command_result made = xo_test::run_command(command);
    ASSERT_EQ(made.exit_code, 0) << made.error;

    const std::string file = xo_test::read_file(path);
    // Always asked for 4 channels, so grey, palette and RGB files all come back as RGBA;
    // channels_in_file reports what the file held.
    const decoded d = decode(file, 4);
    ASSERT_EQ(d.result, fpng::FPNG_DECODE_SUCCESS);
    EXPECT_EQ(d.width, 13u);
    EXPECT_EQ(d.height, 6u);
    EXPECT_EQ(d.channels_in_file, c.channels_in_file);

    // ImageMagick's own reduction to 8 bits truncates; read its 16-bit values
    // and round them to the nearest 8-bit value instead.
    const std::string rgba_path = path + ".rgba";
    // 16-bit big-endian RGBA, 8 bytes per pixel, gives ImageMagick's full-precision values.
    ASSERT_EQ(xo_test::run_command({magick_convert, path, "-depth", "16", "-endian", "MSB", "rgba:" + rgba_path})
                  .exit_code,
              0);
    const std::string wide = xo_test::read_file(rgba_path);
    bytes reference;
    for (std::size_t i = 0; i + 1 < wide.size(); i += 2) {
        const unsigned value = unsigned(static_cast<unsigned char>(wide[i])) << 8 | static_cast<unsigned char>(wide[i + 1]);
        // (v + 128) / 257 rounds to the nearest 8-bit value. For example, 1000 gives 1128 / 257 =
        // 4, where a shift by 8 would give 3; 65535 gives 255.
        reference.push_back(static_cast<unsigned char>((value + 128) / 257));
    }
    EXPECT_TRUE(same_pixels(reference, d.pixels, 13, 4));
}

foreign_case png_kind(const char* name, const char* color_type, const char* bit_depth, bool alpha,
                      unsigned channels_in_file, std::vector<std::string> more = {})
{
    // Alpha on or off, plus the PNG coder's color-type and bit-depth defines. Color types 0, 3 and
    // 4 are grey, palette, and grey with alpha, as the PNG standard numbers them.
    std::vector<std::string> options = {"-alpha", alpha ? "on" : "off", "-define",
                                        std::string("png:color-type=") + color_type, "-define",
                                        std::string("png:bit-depth=") + bit_depth};
    options.insert(options.end(), more.begin(), more.end());
    return {name, options, "PNG:", channels_in_file};
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PngForeign,
    testing::Values(png_kind("Grey1", "0", "1", false, 1, {"-colorspace", "gray", "-threshold", "50%"}),
                    png_kind("Grey8", "0", "8", false, 1, {"-colorspace", "gray"}),
                    png_kind("Grey16", "0", "16", false, 1, {"-colorspace", "gray", "-depth", "16"}),
                    png_kind("GreyAlpha8", "4", "8", true, 2, {"-colorspace", "gray"}),
                    png_kind("Palette4", "3", "4", false, 3, {"-colors", "12"}),
                    png_kind("Palette8", "3", "8", false, 3, {"-colors", "100"}),
                    foreign_case{"PaletteWithTransparency", {"-colors", "16"}, "PNG8:", 4},
                    foreign_case{"Rgb16", {"-alpha", "off", "-depth", "16"}, "PNG48:", 3},
                    foreign_case{"Rgba16", {"-depth", "16"}, "PNG64:", 4},
                    foreign_case{"InterlacedRgba", {"-interlace", "PNG"}, "PNG32:", 4}),
    xo_test::case_name());

// ---- refusals ---------------------------------------------------------------

struct encode_refusal {
    const char* name;
    unsigned width;
    unsigned height;
    unsigned channels;
};

class PngEncodeRefusal : public testing::TestWithParam<encode_refusal> {};

TEST_P(PngEncodeRefusal, FailsAndLeavesNothing)
{
    const encode_refusal c = GetParam();
    const unsigned char pixel[4] = {1, 2, 3, 4}; // never read past: the request is refused first
    // The buffer starts non-empty, so the check below proves a refusal clears it.
    bytes png = {9, 9, 9};
    EXPECT_FALSE(fpng::fpng_encode_image_to_memory(pixel, c.width, c.height, c.channels, png, 0));
    EXPECT_TRUE(png.empty());
    const std::string path = xo_test::make_temp_subdir("refused") + "/image.png";
    EXPECT_FALSE(fpng::fpng_encode_image_to_file(path.c_str(), pixel, c.width, c.height, c.channels, 0));
    // A refused file request must not leave even an empty file behind.
    EXPECT_FALSE(xo_test::file_exists(path));
}

// Refused are channel counts other than 3 and 4, a zero side, a side over FPNG_MAX_DIMENSION, and
// 65536 × 16384 pixels, whose 2^32 bytes exceed the byte limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, PngEncodeRefusal,
    testing::Values(encode_refusal{"OneChannel", 1, 1, 1}, encode_refusal{"TwoChannels", 1, 1, 2},
                    encode_refusal{"FiveChannels", 1, 1, 5}, encode_refusal{"ZeroWidth", 0, 1, 4},
                    encode_refusal{"ZeroHeight", 1, 0, 3},
                    encode_refusal{"WiderThanTheLimit", fpng::FPNG_MAX_DIMENSION + 1, 1, 4},
                    encode_refusal{"MoreBytesThanTheLimit", 1u << 16, 1u << 14, 4}),
    xo_test::case_name());

TEST(PngEncode, NullPixelsAreRefused)
{
    bytes png;
    EXPECT_FALSE(fpng::fpng_encode_image_to_memory(nullptr, 1, 1, 4, png, 0));
    // A null path is refused as well.
    EXPECT_FALSE(fpng::fpng_encode_image_to_file(nullptr, position_pixels(1, 1, 4).data(), 1, 1, 4, 0));
}

TEST(PngEncode, FileThatCannotBeWrittenFails)
{
    const bytes pixels = position_pixels(64, 64, 4);
    const std::string missing_folder = xo_test::temp_dir() + "/missing/folder/image.png";
    EXPECT_FALSE(fpng::fpng_encode_image_to_file(missing_folder.c_str(), pixels.data(), 64, 64, 4, 0));
    // /dev/full opens but every write to it fails, so a failed write must be reported, not only a
    // failed open.
    EXPECT_FALSE(fpng::fpng_encode_image_to_file("/dev/full", pixels.data(), 64, 64, 4, 0));
}

TEST(PngDecode, InvalidArgumentsAreRefused)
{
    const bytes png = encode(position_pixels(4, 4, 4), 4, 4, 4, 0);
    // Only 3 and 4 are valid for the channels asked for.
    for (unsigned desired : {0u, 1u, 2u, 5u}) {
        const decoded d = decode(png, desired);
        EXPECT_EQ(d.result, fpng::FPNG_DECODE_INVALID_ARGUMENT) << desired;
        EXPECT_TRUE(d.pixels.empty());
    }
    bytes out = {1};
    // The outputs start non-zero, so the sum check proves all three are reset to 0 on refusal.
    unsigned width = 7, height = 7, channels = 7;
    EXPECT_EQ(fpng::fpng_decode_memory(nullptr, 100, out, width, height, channels, 4),
              fpng::FPNG_DECODE_INVALID_ARGUMENT);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(width + height + channels, 0u);
}

TEST(PngDecode, OtherFormatsAreNotPng)
{
    const unsigned char nothing[1] = {0};
    bytes out;
    unsigned width = 0, height = 0, channels = 0;
    // Zero bytes, a signature cut to 6 bytes, and the start of a JPEG are each reported as not
    // PNG.
    EXPECT_EQ(fpng::fpng_decode_memory(nothing, 0, out, width, height, channels, 4), fpng::FPNG_DECODE_NOT_PNG);
    EXPECT_EQ(decode(std::string("\x89PNG\r\n"), 4).result, fpng::FPNG_DECODE_NOT_PNG);
    EXPECT_EQ(decode(std::string("\xff\xd8\xff\xe0 a JPEG, not a PNG"), 4).result, fpng::FPNG_DECODE_NOT_PNG);
}

// A PNG signature and a header chunk declaring the given size, followed by
// one tiny compressed row and the end chunk.
bytes stream_declaring(std::uint32_t width, std::uint32_t height)
{
    // The 8-byte PNG signature.
    bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto put32 = [&png](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<unsigned char>(value >> shift));
    };
    const auto chunk = [&](const char* type, const bytes& data) {
        put32(static_cast<std::uint32_t>(data.size()));
        const std::size_t type_at = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        // A chunk's CRC covers its type and data but not its length, so it starts at type_at.
        put32(static_cast<std::uint32_t>(crc32(0, png.data() + type_at, static_cast<uInt>(data.size() + 4))));
    };
    bytes header;
    for (std::uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<unsigned char>(value >> shift));
    // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace all 0.
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA, not interlaced
    chunk("IHDR", header);
    // One row for width 1: filter byte 0 (none) and then the RGBA pixel 1, 2, 3, 4.
    const unsigned char row[5] = {0, 1, 2, 3, 4};
    bytes compressed(64);
    uLongf compressed_size = compressed.size();
    // 64 bytes is ample room for zlib's output on 5 bytes; compress sets compressed_size to the
    // real length.
    compress(compressed.data(), &compressed_size, row, sizeof row);
    compressed.resize(compressed_size);
    chunk("IDAT", compressed);
    chunk("IEND", {});
    return png;
}

TEST(PngDecode, OversizedDimensionsAreRefusedBeforeAnyPixelMemory)
{
    // A side over the limit, and 2^30 pixels in all, are both refused as too large from the header
    // alone.
    EXPECT_EQ(decode(stream_declaring(fpng::FPNG_MAX_DIMENSION + 1, 1), 4).result, fpng::FPNG_DECODE_TOO_LARGE);
    EXPECT_EQ(decode(stream_declaring(1u << 16, 1u << 14), 4).result, fpng::FPNG_DECODE_TOO_LARGE);
    // Within the limits, but far more rows than the little data can hold.
    const decoded d = decode(stream_declaring(16000, 16000), 4);
    EXPECT_EQ(d.result, fpng::FPNG_DECODE_DAMAGED);
    // A capacity of 0 shows that no 16000 × 16000 × 4 buffer, about 1 GB, was reserved before the
    // data ran out.
    EXPECT_EQ(d.pixels.capacity(), 0u);
    // The crafted stream itself is sound: one pixel decodes.
    const decoded one = decode(stream_declaring(1, 1), 4);
    ASSERT_EQ(one.result, fpng::FPNG_DECODE_SUCCESS);
    EXPECT_EQ(one.pixels, (bytes{1, 2, 3, 4}));
}

// ---- damaged streams --------------------------------------------------------

bytes small_stream()
{
    return encode(position_pixels(17, 9, 4), 17, 9, 4, 0);
}

TEST(PngDecode, EveryTruncationIsRefused)
{
    const bytes png = small_stream();
    // Every prefix, from 0 bytes to one short of the whole stream.
    for (std::size_t length = 0; length < png.size(); ++length) {
        const decoded d = decode(bytes(png.begin(), png.begin() + std::ptrdiff_t(length)), 4);
        EXPECT_NE(d.result, fpng::FPNG_DECODE_SUCCESS) << "length " << length;
        EXPECT_TRUE(d.pixels.empty());
    }
}

// Every chunk of the encoder's streams is critical and checksummed, so any
// single changed byte must be noticed.
TEST(PngDecode, EveryChangedByteIsRefused)
{
    const bytes png = small_stream();
    for (std::size_t at = 0; at < png.size(); ++at)
        for (const unsigned char mask : std::initializer_list<unsigned char>{0x01, 0x80, 0xff}) {
            bytes damaged = png;
            damaged[at] ^= mask;
            EXPECT_NE(decode(damaged, 4).result, fpng::FPNG_DECODE_SUCCESS) << "byte " << at << " mask " << int(mask);
        }
}

TEST(PngDecode, RandomBytesBehindASignatureAreRefused)
{
    // The fixed seed makes the 400 rounds the same on each run.
    std::mt19937 random(12345);
    const bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const bytes sound = small_stream();
    for (unsigned round = 0; round < 400; ++round) {
        bytes png = signature;
        if (round % 2) // keep a valid header now and then to reach the data
            png.assign(sound.begin(), sound.begin() + 33);
        // 0 to 299 random bytes.
        const std::size_t extra = random() % 300;
        for (std::size_t i = 0; i < extra; ++i)
            png.push_back(static_cast<unsigned char>(random()));
        // Odd rounds ask for 4 channels and even rounds for 3.
        EXPECT_NE(decode(png, 3 + round % 2).result, fpng::FPNG_DECODE_SUCCESS) << "round " << round;
    }
}

} // namespace
