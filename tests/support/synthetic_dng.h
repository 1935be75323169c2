#pragma once

// A small DNG written with libtiff: an uncompressed 16-bit colour-filter
// (RGGB) image that LibRaw accepts, optionally with a JPEG preview.

#include <cstdint>
#include <string>

namespace xo_test {

struct synthetic_dng {
    unsigned width = 64; // even, so the 2 x 2 filter pattern tiles the frame
    unsigned height = 48;
    unsigned orientation = 1;  // TIFF orientation code of the picture
    std::string preview_jpeg;  // bytes of a JPEG stored as the preview; empty: none
    std::string icc_profile;   // bytes of the camera's ICC profile; empty: none

    static constexpr std::uint16_t black_level = 256;
    static constexpr std::uint16_t white_level = 4095;
};

// The sensor value written at (x, y), top row first: a smooth scene per
// colour filter plus deterministic noise, always between black and white.
std::uint16_t synthetic_dng_sample(const synthetic_dng& dng, unsigned x, unsigned y);

// Writes the DNG; throws std::runtime_error when libtiff fails.
void write_synthetic_dng(const std::string& path, const synthetic_dng& dng);

} // namespace xo_test
