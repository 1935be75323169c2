#pragma once

// Image files for the loading tests, all made at test time: FreeImage writes
// files with exactly known pixels, ImageMagick and ExifTool make the files a
// camera or editor would, and a few tiny files are written byte by byte.

#include "image_fixtures.h"
#include "support/image_compare.h"
#include "support/test_env.h"

#include "xo/image_freeimage_library.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace loading_fixtures {

struct bitmap_unloader {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using bitmap_ptr = std::unique_ptr<FIBITMAP, bitmap_unloader>;

// A bitmap's pixels to compare with images_match, bottom row first.
inline xo_test::image_view view_of_bitmap(FIBITMAP* bitmap)
{
    xo_test::image_view view;
    view.width = static_cast<int>(FreeImage_GetWidth(bitmap));
    view.height = static_cast<int>(FreeImage_GetHeight(bitmap));
    view.channels = static_cast<int>(FreeImage_GetBPP(bitmap) / 8);
    view.data = FreeImage_GetBits(bitmap);
    view.stride = static_cast<std::ptrdiff_t>(FreeImage_GetPitch(bitmap));
    return view;
}

// A fresh folder for this test's files.
inline std::string folder()
{
    static const std::string dir = xo_test::make_temp_subdir("loading");
    return dir;
}

inline std::string path_in_folder(const std::string& name)
{
    return folder() + "/" + name;
}

// A bitmap whose pixel (x, y), counted from the top row, is set by `fill`;
// FreeImage keeps the bottom row in scan line 0.
template <typename Pixel, typename Fill>
bitmap_ptr make_bitmap(FREE_IMAGE_TYPE type, int width, int height, int bpp, Fill fill)
{
    xo::image_freeimage::init();
    const bool colour_masks = type == FIT_BITMAP && bpp >= 24;
    bitmap_ptr bitmap(FreeImage_AllocateT(type, width, height, bpp, colour_masks ? FI_RGBA_RED_MASK : 0,
                                          colour_masks ? FI_RGBA_GREEN_MASK : 0, colour_masks ? FI_RGBA_BLUE_MASK : 0));
    EXPECT_TRUE(bitmap);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<Pixel*>(FreeImage_GetScanLine(bitmap.get(), height - 1 - y));
        for (int x = 0; x < width; ++x)
            fill(row[x], x, y);
    }
    return bitmap;
}

inline void embed_profile(FIBITMAP* bitmap, const std::vector<unsigned char>& profile)
{
    FreeImage_CreateICCProfile(bitmap, const_cast<unsigned char*>(profile.data()), static_cast<long>(profile.size()));
}

// Saves with FreeImage and returns the path.
inline std::string save(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& name, int flags = 0)
{
    const std::string path = path_in_folder(name);
    EXPECT_TRUE(FreeImage_Save(format, bitmap, path.c_str(), flags)) << name;
    return path;
}

// 8-bit RGBA whose pixels encode their position (image_fixtures::position_pixel).
inline bitmap_ptr position_rgba8(int width, int height)
{
    return make_bitmap<xo::pixel_argb>(FIT_BITMAP, width, height, 32, [](xo::pixel_argb& p, int x, int y) {
        p = image_fixtures::position_pixel(x, y);
    });
}

// 16-bit samples that encode their position and use the whole range.
inline FIRGBA16 position_rgba16(int x, int y)
{
    return {static_cast<WORD>(1000 * x + 7), static_cast<WORD>(20000 + 3000 * y), static_cast<WORD>(65535 - 999 * x),
            static_cast<WORD>(40000 + 11 * x + 13 * y)};
}

// Runs a command and fails the test when it does not succeed.
inline void run(const std::vector<std::string>& command)
{
    const xo_test::command_result result = xo_test::run_command(command);
    EXPECT_EQ(result.exit_code, 0) << command.front() << ": " << result.error;
}

// A textured JPEG made by ImageMagick with 4:2:0 chroma (where accurate and
// fast decoding differ), red at the top and blue at the bottom, no profile.
inline std::string camera_like_jpeg(const std::string& name)
{
    const std::string path = path_in_folder(name);
    run({"convert-im6.q16", "-seed", "7", "-size", "48x32", "plasma:red-blue", "-sampling-factor", "2x2",
         "-quality", "85", "-strip", path});
    return path;
}

// A Dr. Halo CUT file: 8-bit grey without any signature, so only its name
// tells FreeImage what it is. Each row is one literal run and an end-of-row
// marker; pixel (x, y) is 10 y + x.
inline std::string cut_file(const std::string& name, int width, int height)
{
    std::string bytes;
    const auto word = [&bytes](int value) {
        bytes += static_cast<char>(value & 0xFF);
        bytes += static_cast<char>((value >> 8) & 0xFF);
    };
    word(width);
    word(height);
    bytes.append(4, '\0');
    for (int y = 0; y < height; ++y) {
        bytes += static_cast<char>(width);
        for (int x = 0; x < width; ++x)
            bytes += static_cast<char>(10 * y + x);
        bytes.append(3, '\0');
    }
    const std::string path = path_in_folder(name);
    xo_test::write_file(path, bytes);
    return path;
}

// A JPEG of a few hundred bytes whose header claims width x height pixels:
// a valid frame header, tiny tables and a scan of zeros that ends at once.
inline void write_size_bomb_jpeg(const std::string& path, int width, int height)
{
    std::string bytes;
    const auto word = [&bytes](int value) {
        bytes += static_cast<char>((value >> 8) & 0xFF);
        bytes += static_cast<char>(value & 0xFF);
    };
    bytes += "\xFF\xD8";                                             // start of image
    bytes += "\xFF\xDB";                                             // quantisation table 0, all ones
    word(67);
    bytes += '\0';
    bytes.append(64, '\x01');
    bytes += "\xFF\xC0";                                             // baseline frame, 3 components
    word(17);
    bytes += '\x08';
    word(height);
    word(width);
    bytes += std::string("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 10);
    for (const char table : {'\x00', '\x10'}) {                     // DC and AC tables of one code
        bytes += "\xFF\xC4";
        word(20);
        bytes += table;
        bytes += '\x01';
        bytes.append(15, '\0');
        bytes += '\0';
    }
    bytes += "\xFF\xDA";                                             // scan of all three components
    word(12);
    bytes += std::string("\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00", 10);
    bytes.append(100, '\0');
    bytes += "\xFF\xD9";                                             // end of image
    xo_test::write_file(path, bytes);
}

// A small JPEG that ImageMagick encodes with `options` ("-interlace JPEG"
// for a progressive one), rewritten by jpegtran into the scans of `scans` (a
// scan script; empty: as it is), its frame header then claiming width x
// height pixels: the scans hold the small picture's data, so a decode that
// gets that far runs short of data at once.
inline void write_jpeg_claiming(const std::string& path, const std::vector<std::string>& options, int width, int height,
                                const std::string& scans = {})
{
    const std::string encoded = scans.empty() ? path : path + ".encoded.jpg";
    std::vector<std::string> command = {"convert-im6.q16", "-size", "64x48", "gradient:orange-navy"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(encoded);
    const xo_test::command_result made = xo_test::run_command(command);
    ASSERT_EQ(made.exit_code, 0) << made.error;
    if (!scans.empty()) {
        xo_test::write_file(path + ".scans", scans);
        const xo_test::command_result rewritten =
            xo_test::run_command({"jpegtran", "-scans", path + ".scans", "-outfile", path, encoded});
        ASSERT_EQ(rewritten.exit_code, 0) << rewritten.error;
    }
    std::string bytes = xo_test::read_file(path);
    // The first start-of-frame marker (baseline, extended or progressive,
    // Huffman coded) after the segments before it: length, precision, then
    // height and width.
    const auto byte = [&bytes](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    std::size_t frame = 2;
    while (frame + 9 <= bytes.size() && !(byte(frame) == 0xFF && byte(frame + 1) >= 0xC0 && byte(frame + 1) <= 0xC2))
        frame += 2 + ((std::size_t(byte(frame + 2)) << 8) | byte(frame + 3));
    ASSERT_LE(frame + 9, bytes.size()) << path << " has no frame header";
    const auto put_word = [&bytes](std::size_t at, int value) {
        bytes[at] = static_cast<char>((value >> 8) & 0xFF);
        bytes[at + 1] = static_cast<char>(value & 0xFF);
    };
    put_word(frame + 5, height);
    put_word(frame + 7, width);
    xo_test::write_file(path, bytes);
}

} // namespace loading_fixtures
