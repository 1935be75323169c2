#pragma once

// TIFF files as editors write them, made at test time: libtiff writes the
// pixels in either byte order, as strips or tiles, uncompressed, LZW or
// deflate (with an ICC profile made by Little CMS), and ExifTool adds the
// IPTC, EXIF, XMP and Photoshop blocks, as an editor's "save with metadata"
// does.

#include "support/case_name.h"

#include <string>
#include <vector>

namespace tiff_fixtures {

enum class compression { none, lzw, deflate };

struct tiff_case {
    std::string name;
    bool big_endian = false;
    bool tiled = false;
    compression packing = compression::none;
    // 8-bit grey written without a SamplesPerPixel entry (which then means 1)
    // instead of 8-bit RGB.
    bool grey_without_samples_per_pixel = false;
    // An IPTC caption of this many bytes; none when 0.
    int caption_bytes = 0;
    // EXIF, XMP, an ICC profile and a Photoshop block.
    bool other_blocks = false;
};

using xo_test::operator<<; // rows print as their names

// The value of channel `channel` (0 red, 1 green, 2 blue) at (x, y) from the
// top left; grey files hold channel 0.
int value_at(const tiff_case& row, int width, int height, int x, int y, int channel);

// The caption written for `bytes` bytes.
std::string caption_of(int bytes);

// Writes the file; a failure fails the test.
void write_tiff(const std::string& path, const tiff_case& row, int width, int height);

// Top row first, blue, green, red and opaque alpha: what loading must give.
std::vector<unsigned char> expected_bgra(const tiff_case& row, int width, int height);

// Rows over both byte orders, strips and tiles, the three compressions, an
// IPTC caption with and without the other blocks, grey without
// SamplesPerPixel, and plain files without any of these.
std::vector<tiff_case> editor_tiffs();

} // namespace tiff_fixtures
