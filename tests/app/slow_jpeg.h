// A JPEG that keeps a decoder busy for minutes, for tests that need the
// program in the middle of a decode.
#pragma once

#include <string>

namespace app_test {

// A JPEG whose decoding takes minutes in a few megabytes: a progressive grey
// (or, with `adobe_rgb`, RGB) 2048 x 2048 image whose first component is
// scanned `scans` times for its AC coefficients, each scan a few bytes of
// "no coefficients in any block". libjpeg reads every scan over all 65536
// blocks of the component before it gives its first line.
std::string slow_progressive_jpeg(bool adobe_rgb, int scans);

} // namespace app_test
