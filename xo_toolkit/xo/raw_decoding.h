#pragma once

// Camera RAW decoding through LibRaw, reached as a FreeImage load.
//
// FreeImage's own RAW plugin cannot be replaced in the shared library we link,
// so our procedure is registered beside it as a local plugin that FreeImage
// never picks by itself (no validator, a format name and an extension no file
// name can carry). Loaders send every stream FreeImage detects as FIF_RAW to
// raw_load_from_memory, which runs our procedure on it.
//
// The procedure understands FreeImage's RAW load flags (FIF_LOAD_NOPIXELS,
// RAW_UNPROCESSED, RAW_PREVIEW, RAW_DISPLAY, RAW_HALFSIZE) and the noise
// reduction flags below. Failures are reported through FreeImage's message
// callback under FreeImage's RAW format number, and the result is null.
//
// This header needs neither FreeImage.h nor LibRaw's headers.

#include <optional>

struct FIBITMAP;
struct FIMEMORY;

namespace xo {

// FBDD noise reduction before demosaicing; within the group the lowest bit
// set wins. None set: LibRaw's default.
constexpr int RAW_FBDD_OFF = 0x0010;
constexpr int RAW_FBDD_LIGHT = 0x0020;
constexpr int RAW_FBDD_FULL = 0x0040;

// Wavelet denoising threshold; within the group the lowest bit set wins.
// None set: LibRaw's default.
constexpr int RAW_WAVELET_100 = 0x0080;
constexpr int RAW_WAVELET_150 = 0x0100;
constexpr int RAW_WAVELET_180 = 0x0200;

// What the program's loaders pass for every RAW file: full FBDD noise
// reduction, wavelet threshold 150, full size, linear 16-bit RGB.
constexpr int raw_load_flags = RAW_FBDD_FULL | RAW_WAVELET_150;

// The bitmap a load produces.
enum class raw_output {
    header_only,   // FIT_RGB16 header of the processed size, no pixels
    unprocessed,   // FIT_UINT16 sensor data of the whole raw frame
    preview,       // the embedded preview; processed 8-bit RGB when there is none
    display_8_bit, // processed, 24-bit FIT_BITMAP (display gamma)
    linear_16_bit  // processed, FIT_RGB16 in linear light
};

// The LibRaw settings a set of load flags selects. Every load also reads the
// first image of the file (shot_select 0) with the camera's white balance and
// colour matrix when the file has them.
struct raw_options {
    raw_output output = raw_output::linear_16_bit;
    bool half_size = false;
    std::optional<int> fbdd_noiserd; // empty: LibRaw's default
    std::optional<float> threshold;  // empty: LibRaw's default
};

raw_options raw_options_from_flags(int flags);

// What LibRaw's processing is told for the processed outputs. The 16-bit form
// stays in linear light at the sensor's scale (no gamma, no brightening from
// the histogram) for the caller's own tone step; the 8-bit form follows
// FreeImage's own 8-bit RAW routine.
struct raw_processing {
    int output_bps = 16;
    double gamma_power = 1.0; // LibRaw gamm[0]
    double gamma_slope = 1.0; // LibRaw gamm[1]
    int no_auto_bright = 1;
    std::optional<int> use_auto_wb; // empty: LibRaw's default
    std::optional<int> user_qual;   // empty: LibRaw's default
};

raw_processing raw_processing_settings(int bits_per_sample);

// Registers the procedure with FreeImage once per process (thread-safe; later
// calls return at once) and returns its FreeImage format number, or -1 when
// FreeImage refused it.
int raw_decoding_init();

// Decodes the RAW stream at the memory stream's current position with the
// given flags (see above); null on failure, after a message through FreeImage.
FIBITMAP* raw_load_from_memory(FIMEMORY* stream, int flags);

} // namespace xo
