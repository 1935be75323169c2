#pragma once

// Single colours between RGB and two cylindrical models, and an image
// multiplied by a colour.
//
// HSV: hue in degrees, saturation and value in percent (integer forms) or as
// fractions 0..1 (float forms). Saturation and value are not clamped: a
// channel out of range keeps its low 8 bits.
//
// HCL, a hue-chroma-lightness form of the HSL double cone in fixed point:
// hue in thousandths of a degree (0..359999; any value is wrapped on the way
// in), chroma (largest minus smallest channel) and luminance (their mean) in
// thousandths of a percent, 0..100000. A colour of luminance l has at most the
// chroma 100000 - 2 * |l - 50000|.

#include "xo/image_pixel.h"

#include <QColor>
#include <QImage>

namespace xo {

// The pixel of hue h, saturation s and value v. pixel<3> gets red, green,
// blue; pixel<4> blue, green, red and an alpha byte of 0.
// For P = pixel<3, unsigned char> and pixel<4, unsigned char>.
template <typename P>
P pixel_hsv(int h, int s, int v);
template <typename P>
P pixel_hsv_float(float h, float s, float v);

void rgb_to_hsv(unsigned char r, unsigned char g, unsigned char b, int& h, int& s, int& v);
void rgb_to_hsv_float(unsigned char r, unsigned char g, unsigned char b, float& h, float& s, float& v);

// Chroma beyond what the luminance allows is cut. 0..255 per channel, for
// T = int and unsigned char.
template <typename T>
void hcl_to_rgb_8(int h, int c, int l, T& r, T& g, T& b);
// 0..65535 per channel, for T = unsigned short, int and float.
template <typename T>
void hcl_to_rgb_16(int h, int c, int l, T& r, T& g, T& b);
// As hcl_to_rgb_16, but a chroma the luminance cannot carry moves the
// luminance to the nearest one that can. For T = unsigned short.
template <typename T>
void hcl_to_rgb_16_adapt_luminance(int h, int c, int l, T& r, T& g, T& b);

void rgb_to_hcl(unsigned char r, unsigned char g, unsigned char b, int& h, int& c, int& l);
void rgb_to_hcl(unsigned short r, unsigned short g, unsigned short b, int& h, int& c, int& l);

} // namespace xo

// The image as ARGB32 with every channel multiplied by the colour's channel
// over 255 (alpha by alpha), rounded, at most 255. The caller's image is not
// changed.
QImage operator*(QImage image, QColor colour);
