#pragma once

// Crafted TIFF files, put together entry by entry at test time: each holds a
// sound 64 x 48 RGB main image (the pixels of tiff_fixtures::value_at) and
// a layout that crashes FreeImage's TIFF loader, makes it read outside its
// buffers or decode a thumbnail of 16000 x 16000 pixels. libtiff reads every
// one of them.

#include "support/case_name.h"

#include <string>
#include <vector>

namespace hostile_tiffs {

constexpr int width = 64;
constexpr int height = 48;

struct hostile_case {
    std::string name;
    std::string (*make)(); // the file's bytes
    // Loading decodes the main image; otherwise it refuses the file with
    // this reason.
    std::string refusal;
};

using xo_test::operator<<; // rows print as their names

// The six layouts that broke the batch, the thumbnail bombs, Photoshop
// previews with a crafted EXIF block in either byte order, thumbnails that
// lead back to the first directory or that FreeImage falls back to, and a
// first directory libtiff cannot read.
std::vector<hostile_case> hostile_tiffs();

// Little-endian files with that main image that the program may decode
// itself, or not: plain pages, and chains or entries that are not plain.
struct plain_case {
    std::string name;
    std::string (*make)();
    bool plain;
};

std::vector<plain_case> plain_candidates();

// The main image as loading gives it: top row first, blue, green, red,
// opaque alpha.
std::vector<unsigned char> expected_bgra();

} // namespace hostile_tiffs
