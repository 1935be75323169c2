/*
 * Builds TIFF test files and the pixels a loader must return for them. write_tiff opens a libtiff
 * handle in the case's byte order, sets every tag through set_layout, adds an ICC profile when
 * other_blocks is set, and encodes a gradient as 16-row strips or 64-pixel tiles. After the file
 * is closed, add_blocks runs exiftool on it to add the metadata blocks in place. expected_bgra
 * reads the same value_at gradient, so the file and the expected buffer come from one source of
 * sample values.
 */
#include "tiff_fixtures.h"

#include "image_fixtures.h"

#include "support/test_env.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>

namespace tiff_fixtures {

namespace {

// Used for both tile width and tile length; edge tiles are still written at this full size,
// zero-filled past the image.
constexpr int tile_side = 64;
// Only used when the case is not tiled; scanline writing then groups this many lines into each
// strip.
constexpr int rows_per_strip = 16;

// Maps the fixture's enum to libtiff's tag value; none, and any value the switch does not list,
// end up as COMPRESSION_NONE.
uint16_t libtiff_compression(compression packing)
{
    switch (packing) {
    case compression::lzw:
        return COMPRESSION_LZW;
    case compression::deflate:
        return COMPRESSION_ADOBE_DEFLATE;
    case compression::none:
        break;
    }
    return COMPRESSION_NONE;
}

// Grey cases carry 1 sample per pixel and RGB cases 3; the same count sizes the written buffers
// and limits the channel read in expected_bgra.
int channels_of(const tiff_case& row)
{
    return row.grey_without_samples_per_pixel ? 1 : 3;
}

// The pixels of the rectangle at (left, top), rows `width` samples apart,
// zero outside the image (a tile at the edge).
std::vector<unsigned char> samples(const tiff_case& row, int width, int height, int left, int top, int columns,
                                   int lines)
{
    const int channels = channels_of(row);
    // The vector starts zeroed, so samples outside the image stay 0. For example, in a 100-wide
    // image the tile at left 64 gets real values in columns 0..35 and zeros in columns 36..63.
    std::vector<unsigned char> out(static_cast<std::size_t>(columns * lines * channels));
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < columns; ++x)
            for (int c = 0; c < channels; ++c)
                if (left + x < width && top + y < height)
                    out[static_cast<std::size_t>((y * columns + x) * channels + c)] =
                        static_cast<unsigned char>(value_at(row, width, height, left + x, top + y, c));
    return out;
}

void write_pixels(TIFF* tiff, const tiff_case& row, int width, int height)
{
    if (row.tiled) {
        // A 100x100 image gives tops 0 and 64 and lefts 0 and 64, so four tiles, each a full 64x64
        // buffer.
        for (int top = 0; top < height; top += tile_side)
            for (int left = 0; left < width; left += tile_side) {
                std::vector<unsigned char> tile = samples(row, width, height, left, top, tile_side, tile_side);
                // Turns the tile's top-left pixel into libtiff's tile index; depth and sample are
                // 0 because the image is a single contiguous plane.
                const auto number =
                    TIFFComputeTile(tiff, static_cast<uint32_t>(left), static_cast<uint32_t>(top), 0, 0);
                // A failed ASSERT returns from this helper only, so write_tiff still closes the
                // file afterwards.
                ASSERT_GE(TIFFWriteEncodedTile(tiff, number, tile.data(), static_cast<tmsize_t>(tile.size())), 0);
            }
        return;
    }
    // Lines go in increasing order, the order that libtiff's scanline writing expects once data is
    // compressed.
    for (int y = 0; y < height; ++y) {
        std::vector<unsigned char> line = samples(row, width, height, 0, y, width, 1);
        ASSERT_EQ(TIFFWriteScanline(tiff, line.data(), static_cast<uint32_t>(y), 0), 1);
    }
}

// Every tag is set before write_tiff writes any pixel data.
void set_layout(TIFF* tiff, const tiff_case& row, int width, int height)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, libtiff_compression(row.packing));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Grey leaves SamplesPerPixel unset on purpose, so a reader must fall back to 1.
    if (row.grey_without_samples_per_pixel) {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    } else {
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    }
    if (row.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile_side);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile_side);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    }
}

// Each tag argument is added only when its case asks for it. When none is added, exiftool is not
// run at all.
void add_blocks(const std::string& path, const tiff_case& row)
{
    std::vector<std::string> command = {"exiftool", "-q", "-overwrite_original"};
    if (row.caption_bytes > 0)
        command.push_back("-IPTC:Caption-Abstract=" + caption_of(row.caption_bytes));
    if (row.other_blocks) {
        for (const char* tag : {"-Artist=Jane Roe", "-DateTimeOriginal=2021:02:03 04:05:06", "-XMP-dc:Title=Harbour",
                                "-Photoshop:CopyrightFlag=True", "-Photoshop:URL=https://example.org/"})
            command.emplace_back(tag);
    }
    // 3 is the number of fixed arguments, so reaching it means no tag was added.
    if (command.size() == 3)
        return;
    command.push_back(path);
    const xo_test::command_result result = xo_test::run_command(command);
    ASSERT_EQ(result.exit_code, 0) << result.output << result.error;
}

} // namespace

// Red rises with x and green with y, from 0 to 255; blue is fixed. Integer division truncates:
// with width 100, x = 1 gives 255 / 99 = 2. In grey, the far corner (width-1, height-1) gives
// exactly 255.
int value_at(const tiff_case& row, int width, int height, int x, int y, int channel)
{
    if (row.grey_without_samples_per_pixel)
        return (x + y) * 255 / (width + height - 2);
    switch (channel) {
    case 0:
        return x * 255 / (width - 1);
    case 1:
        return y * 255 / (height - 1);
    default:
        return 96;
    }
}

// The letters cycle a..z. For example, 28 bytes give the whole alphabet followed by "ab".
std::string caption_of(int bytes)
{
    std::string caption;
    for (int i = 0; i < bytes; ++i)
        caption += static_cast<char>('a' + i % 26);
    return caption;
}

void write_tiff(const std::string& path, const tiff_case& row, int width, int height)
{
    // The second mode letter picks the byte order of the written file: b for big-endian, l for
    // little-endian.
    TIFF* tiff = TIFFOpen(path.c_str(), row.big_endian ? "wb" : "wl");
    ASSERT_NE(tiff, nullptr) << path;
    set_layout(tiff, row, width, height);
    if (row.other_blocks) {
        const std::vector<unsigned char> profile = image_fixtures::serialise(image_fixtures::srgb_profile().get());
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
    }
    write_pixels(tiff, row, width, height);
    TIFFClose(tiff);
    // exiftool rewrites the file, so it runs only after TIFFClose has flushed it.
    add_blocks(path, row);
}

std::vector<unsigned char> expected_bgra(const tiff_case& row, int width, int height)
{
    std::vector<unsigned char> pixels;
    pixels.reserve(static_cast<std::size_t>(width * height * 4));
    // last is 0 for grey, so std::min repeats channel 0 into blue, green and red; for RGB it is 2.
    const int last = channels_of(row) - 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Counting c down from 2 emits blue, then green, then red.
            for (int c = 2; c >= 0; --c)
                pixels.push_back(static_cast<unsigned char>(value_at(row, width, height, x, y, std::min(c, last))));
            pixels.push_back(255);
        }
    return pixels;
}

// Fields in order: name, big_endian, tiled, packing, grey_without_samples_per_pixel,
// caption_bytes, other_blocks.
std::vector<tiff_case> editor_tiffs()
{
    using c = compression;
    // A caption of 4 bytes makes a block that ends with its last record
    // (no padding); one of 1 byte is padded.
    return {
        {"BigEndianStrips", true, false, c::none, false, 4, true},
        {"BigEndianStripsLzw", true, false, c::lzw, false, 1, true},
        {"BigEndianTilesDeflate", true, true, c::deflate, false, 4, true},
        {"BigEndianIptcAlone", true, false, c::none, false, 4, false},
        {"LittleEndianStrips", false, false, c::none, false, 4, true},
        {"LittleEndianStripsLzw", false, false, c::lzw, false, 1, true},
        {"LittleEndianTilesDeflate", false, true, c::deflate, false, 4, true},
        {"LittleEndianTilesLzwPaddedIptc", false, true, c::lzw, false, 1, false},
        {"BigEndianGreyWithoutSamplesPerPixel", true, false, c::none, true, 0, false},
        {"LittleEndianGreyWithoutSamplesPerPixel", false, false, c::lzw, true, 4, true},
        {"LittleEndianPlainStrips", false, false, c::none, false, 0, false},
        {"LittleEndianPlainTilesLzw", false, true, c::lzw, false, 0, false},
    };
}

} // namespace tiff_fixtures
