/*
 * Converts single colours between RGB and the HSV and fixed-point HCL models, and multiplies an
 * image by a colour. The HSV-to-pixel forms find the hue's sextant and compute the largest,
 * smallest and ramping channel; sextant_pixel and make_pixel then place these in the pixel's byte
 * order. The HCL forms go through hcl_to_channels, which clamps, limits chroma and returns the
 * three channel levels with their sextant, and then through assign_sextant, which scales those
 * levels to the output range. channels_to_hcl runs the other way for 8-bit and 16-bit channels.
 */
#include "xo/image_colour_conversions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace xo {

namespace {

using byte = unsigned char;

// Wraps any value into 0..period - 1.
int wrapped(int value, int period)
{
    // The % operator keeps the sign of the dividend, so -30 % 360 is -30; adding the period turns
    // that into 330.
    const int rest = value % period;
    return rest < 0 ? rest + period : rest;
}

// Red, green and blue into the pixel: pixel<3> in this order, pixel<4> as
// blue, green, red and 0.
template <typename P>
P make_pixel(byte red, byte green, byte blue)
{
    P pixel{};
    if constexpr (sizeof(P) == 3) {
        pixel[0] = red;
        pixel[1] = green;
        pixel[2] = blue;
    } else {
        pixel[0] = blue;
        pixel[1] = green;
        pixel[2] = red;
        pixel[3] = 0;
    }
    return pixel;
}

// (red, green, blue) of sextant i from the largest channel V, the smallest p
// and the rising or falling one x.
template <typename P, typename Channel>
P sextant_pixel(int i, Channel v, Channel x, Channel p, byte (*to_byte)(Channel))
{
    // Each case is one 60-degree arc of hue. Case 0 has red largest, blue smallest and green
    // rising; case 1 has green largest and red falling; and so on round the circle. The default
    // covers sextant 5.
    switch (i) {
    case 0: return make_pixel<P>(to_byte(v), to_byte(x), to_byte(p));
    case 1: return make_pixel<P>(to_byte(x), to_byte(v), to_byte(p));
    case 2: return make_pixel<P>(to_byte(p), to_byte(v), to_byte(x));
    case 3: return make_pixel<P>(to_byte(p), to_byte(x), to_byte(v));
    case 4: return make_pixel<P>(to_byte(x), to_byte(p), to_byte(v));
    default: return make_pixel<P>(to_byte(v), to_byte(p), to_byte(x));
    }
}

byte low_byte(std::int64_t value)
{
    // Only the low 8 bits survive, so out-of-range channels wrap: 256 gives 0, and -1 gives 255.
    return static_cast<byte>(value & 0xFF);
}

// A whole float as an integer; values no channel can mean (NaN, beyond
// +-2^62) give 0 instead of an undefined conversion.
std::int64_t whole(float value)
{
    constexpr float limit = 4.6e18f;
    // A NaN compares false against the limit, so it takes the 0 branch along with the huge values.
    return std::fabs(value) < limit ? static_cast<std::int64_t>(value) : 0;
}

// Rounded, halves away from zero, low 8 bits.
byte rounded_low_byte(float value)
{
    // For example, 254.5 rounds to 255, while 255.6 rounds to 256, whose low byte is 0.
    return low_byte(whole(std::round(value)));
}

// The integer form's first products, s x 255 and v x 255, fit an int up to
// this magnitude; larger saturations and values are limited to it. Below it
// the 64-bit arithmetic gives the int results wherever int arithmetic does
// not overflow, and the exact products where it would.
constexpr int hsv_limit = std::numeric_limits<int>::max() / 255;

// The HCL sextant's channels: hi the largest, lo the smallest, mid between.
struct hcl_channels {
    // Levels are in thousandths of a percent, 0..100000, and are held in 64 bits so that
    // assign_sextant's multiplication by 65536 does not overflow.
    std::int64_t hi, mid, lo;
    int sextant;
};

// After clamping, chroma is cut to what the luminance allows. With l = 80000, m is 30000, so c can
// be at most 40000, giving lo = 60000 and hi = 100000. The sextant i is h / 60000, and q is the
// distance into it. Even sextants ramp mid from lo up to hi; odd ones ramp it from hi down to lo.
// For h = 90000, i is 1, q is 30000, and mid is (hi + lo) / 2.
hcl_channels hcl_to_channels(int h, int c, int l)
{
    l = std::clamp(l, 0, 100000);
    c = std::clamp(c, 0, 100000);
    const int m = std::abs(l - 50000);
    if (c + 2 * m > 100000)
        c = 100000 - 2 * m;
    // Integer halving: for an odd c such as 3, half is 1, so hi - lo comes out as 2.
    const int half = c / 2;
    const std::int64_t lo = l - half;
    const std::int64_t hi = l + half;
    h = wrapped(h, 360000);
    const int i = h / 60000;
    const std::int64_t q = h - 60000 * i;
    const std::int64_t mid = i % 2 == 0 ? (lo * (60000 - q) + hi * q) / 60000 : (hi * (60000 - q) + lo * q) / 60000;
    return {hi, mid, lo, i};
}

// Scales each level by scale / 100000 and caps it at top. The scale is one more than the top, so l
// = 100000 reaches 256 or 65536 before the cap brings it down to 255 or 65535. l = 50000 with
// scale 256 gives 128.
template <typename T>
void assign_sextant(const hcl_channels& k, std::int64_t scale, std::int64_t top, T& r, T& g, T& b)
{
    const auto scaled = [&](std::int64_t value) { return static_cast<T>(std::min(value * scale / 100000, top)); };
    const T hi = scaled(k.hi);
    const T mid = scaled(k.mid);
    const T lo = scaled(k.lo);
    switch (k.sextant) {
    case 0: r = hi, g = mid, b = lo; break;
    case 1: r = mid, g = hi, b = lo; break;
    case 2: r = lo, g = hi, b = mid; break;
    case 3: r = lo, g = mid, b = hi; break;
    case 4: r = mid, g = lo, b = hi; break;
    default: r = hi, g = lo, b = mid; break;
    }
}

// Hue, chroma and luminance from channels of `full` (255 or 65535) at most.
void channels_to_hcl(std::int64_t r, std::int64_t g, std::int64_t b, std::int64_t full, int& h, int& c, int& l)
{
    // Ties go to red first, then to blue over green; green wins only when it is strictly above
    // both. Grey falls to the last branch with max == min and keeps hue 0, so no division by zero
    // happens. Pure red has g == b, so it gets +360000 and lands on exactly 360000, which the
    // check below folds to 0. For (255, 0, 255) the hue is -60000 + 360000 = 300000.
    std::int64_t max = 0;
    std::int64_t min = 0;
    std::int64_t hue = 0;
    if (g > r && g > b) {
        max = g;
        min = std::min(r, b);
        hue = (b - r) * 60000 / (max - min) + 120000;
    } else if (b > r && b >= g) {
        max = b;
        min = std::min(r, g);
        hue = (r - g) * 60000 / (max - min) + 240000;
    } else {
        max = r;
        min = std::min(g, b);
        if (max != min)
            hue = (g - b) * 60000 / (max - min) + (g <= b ? 360000 : 0);
    }
    if (hue >= 360000)
        hue = 0;
    h = static_cast<int>(hue);
    // Chroma is the spread over full, and luminance is the mean over full. For example, (255, 0,
    // 0) gives c = 100000 and l = 50000.
    c = static_cast<int>((max - min) * 100000 / full);
    l = static_cast<int>((max + min) * 100000 / (2 * full));
}

} // namespace

// s and v go from percent to 0..255 (100 gives 255). f measures how far the ramping channel x is
// from value: even sextants rise from p, odd ones fall to p. With h = 30, s = 100 and v = 100, the
// values are i = 0, f = 30, p = 0 and x = (255 - 127) * 255 / 255 = 128, which gives red 255,
// green 128, blue 0.
template <typename P>
P pixel_hsv(int h, int s, int v)
{
    s = std::clamp(s, -hsv_limit, hsv_limit);
    v = std::clamp(v, -hsv_limit, hsv_limit);
    const std::int64_t value = std::int64_t(v) * 255 / 100;
    // A saturation of zero or less means grey, and the hue is not used.
    if (s <= 0)
        return make_pixel<P>(low_byte(value), low_byte(value), low_byte(value));
    h = wrapped(h, 360);
    const std::int64_t saturation = std::int64_t(s) * 255 / 100;
    const int i = h / 60;
    const int rest = h - 60 * i;
    const int f = i % 2 == 1 ? rest : 60 - rest;
    const std::int64_t p = (255 - saturation) * value / 255;
    const std::int64_t x = (255 - saturation * f / 60) * value / 255;
    return sextant_pixel<P, std::int64_t>(i, value, x, p, low_byte);
}

// s and v are fractions here. A non-finite hue becomes 0. A negative hue is brought up with fmod
// plus 360, so -30 becomes 330 and -360 becomes 360, which the next fmod folds to 0. Coloured
// channels are rounded, but the grey path truncates: v = 0.999 gives grey 254.
template <typename P>
P pixel_hsv_float(float h, float s, float v)
{
    const float value = v * 255.0f;
    if (s <= 0.0f) {
        const byte grey = low_byte(whole(value));
        return make_pixel<P>(grey, grey, grey);
    }
    if (!std::isfinite(h))
        h = 0.0f;
    if (h < 0.0f)
        h = std::fmod(h, 360.0f) + 360.0f;
    h = std::fmod(h, 360.0f);
    const float saturation = s * 255.0f;
    const int i = static_cast<int>(h / 60.0f);
    const float rest = std::fmod(h, 60.0f);
    const float f = i % 2 == 1 ? rest : 60.0f - rest;
    const float p = (255.0f - saturation) * value / 255.0f;
    const float x = (255.0f - saturation * f / 60.0f) * value / 255.0f;
    return sextant_pixel<P, float>(i, value, x, p, rounded_low_byte);
}

// Swaps channels until red holds the largest, and k collects the hue offset, in turns, that the
// swaps imply. The hue is |k + (green - blue) / (6 * chroma)| turns, times 360. For pure blue, k
// ends at 2/3 and the ratio is 0, so h = 240. The 1e-20 terms make grey give h = 0 and s = 0, and
// black give s = 0, instead of dividing by zero.
void rgb_to_hsv_float(unsigned char r, unsigned char g, unsigned char b, float& h, float& s, float& v)
{
    float red = static_cast<float>(r / 255.0);
    float green = static_cast<float>(g / 255.0);
    float blue = static_cast<float>(b / 255.0);
    float k = 0.0f;
    if (blue > green) {
        std::swap(green, blue);
        k = -1.0f;
    }
    if (green > red) {
        std::swap(red, green);
        k = -0.33333334f - k;
    }
    const float chroma = red - std::min(green, blue);
    h = std::fabs(k + (green - blue) / (6.0f * chroma + 1e-20f)) * 360.0f;
    s = chroma / (red + 1e-20f);
    v = red;
}

// Each result is truncated toward zero. For example, (255, 128, 0) gives h = 30 (from 30.1), s =
// 100 and v = 100.
void rgb_to_hsv(unsigned char r, unsigned char g, unsigned char b, int& h, int& s, int& v)
{
    float hue = 0.0f;
    float saturation = 0.0f;
    float value = 0.0f;
    rgb_to_hsv_float(r, g, b, hue, saturation, value);
    h = static_cast<int>(hue);
    s = static_cast<int>(saturation * 100.0f);
    v = static_cast<int>(value * 100.0f);
}

template <typename T>
void hcl_to_rgb_8(int h, int c, int l, T& r, T& g, T& b)
{
    assign_sextant(hcl_to_channels(h, c, l), 256, 255, r, g, b);
}

template <typename T>
void hcl_to_rgb_16(int h, int c, int l, T& r, T& g, T& b)
{
    assign_sextant(hcl_to_channels(h, c, l), 65536, 65535, r, g, b);
}

// Instead of cutting chroma, this moves luminance to the nearest value that can carry it. c =
// 60000 with l = 10000 exceeds the limit (60000 + 80000), so l becomes 30000; with l = 90000 it
// would become 70000.
template <typename T>
void hcl_to_rgb_16_adapt_luminance(int h, int c, int l, T& r, T& g, T& b)
{
    c = std::clamp(c, 0, 100000);
    l = std::clamp(l, 0, 100000);
    if (c + 2 * std::abs(l - 50000) > 100000)
        l = l <= 50000 ? (c >> 1) : 100000 - (c >> 1);
    hcl_to_rgb_16(h, c, l, r, g, b);
}

void rgb_to_hcl(unsigned char r, unsigned char g, unsigned char b, int& h, int& c, int& l)
{
    channels_to_hcl(r, g, b, 255, h, c, l);
}

void rgb_to_hcl(unsigned short r, unsigned short g, unsigned short b, int& h, int& c, int& l)
{
    channels_to_hcl(r, g, b, 65535, h, c, l);
}

// The templates are defined only in this file, so other files can link only to the forms listed
// here; a new pixel or channel type needs its own line.
template pixel<3, unsigned char> pixel_hsv<pixel<3, unsigned char>>(int, int, int);
template pixel<4, unsigned char> pixel_hsv<pixel<4, unsigned char>>(int, int, int);
template pixel<3, unsigned char> pixel_hsv_float<pixel<3, unsigned char>>(float, float, float);
template pixel<4, unsigned char> pixel_hsv_float<pixel<4, unsigned char>>(float, float, float);
template void hcl_to_rgb_8<int>(int, int, int, int&, int&, int&);
template void hcl_to_rgb_8<unsigned char>(int, int, int, unsigned char&, unsigned char&, unsigned char&);
template void hcl_to_rgb_16<unsigned short>(int, int, int, unsigned short&, unsigned short&, unsigned short&);
template void hcl_to_rgb_16<int>(int, int, int, int&, int&, int&);
template void hcl_to_rgb_16<float>(int, int, int, float&, float&, float&);
template void hcl_to_rgb_16_adapt_luminance<unsigned short>(int, int, int, unsigned short&, unsigned short&,
                                                            unsigned short&);

} // namespace xo

// The conversion makes every pixel four bytes in blue, green, red, alpha order, so factors can be
// indexed by byte position. For example, a byte of 200 and a colour channel of 128 give 200 * 128
// / 255 = 100.39, which rounds to 100.
QImage operator*(QImage image, QColor colour)
{
    image = image.convertToFormat(QImage::Format_ARGB32);
    // Blue, green, red, alpha: the ARGB32 bytes in memory.
    const float factors[4] = {static_cast<float>(colour.blue()) / 255.0f, static_cast<float>(colour.green()) / 255.0f,
                              static_cast<float>(colour.red()) / 255.0f, static_cast<float>(colour.alpha()) / 255.0f};
    for (int y = 0; y < image.height(); ++y) {
        unsigned char* pixel = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, pixel += 4)
            for (int c = 0; c < 4; ++c)
                pixel[c] = static_cast<unsigned char>(
                    std::min(std::lround(static_cast<float>(pixel[c]) * factors[c]), 255L));
    }
    return image;
}
