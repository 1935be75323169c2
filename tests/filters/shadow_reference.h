#pragma once

// The artificial drop shadow as defined, written plainly on four-byte pixels
// (B, G, R, A). Its blurs are the box blur reference, run in the variant the
// machine's AVX2 flag selects, which need not be the shadow's own.
//
// The AVX2 variant rounds in its aligned 32-byte blocks and truncates
// elsewhere; which bytes lie in blocks follows from the strips (one per
// worker, rows taken as one run) and from addresses: the view's, which the
// caller knows, and the shadow image's, a 16-byte-aligned buffer of the
// filter's own whose offset from a multiple of 32 (0 or 16) is passed in.

#include "box_blur_reference.h"

#include "image/operation_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace shadow_reference {

using box_reference::variant;
using operation_fixtures::plain_image;

struct parameters {
    float strength;
    float shadow_blur;
    float mask_blur;
    float offset;
    float mask_rows_blur;
};

// How one call is computed.
struct layout {
    variant shadow = variant::sse2; // the driver
    variant blur = variant::sse2;   // the inner box blurs
    int workers = 1;
    std::uintptr_t view_address = 0;  // of the first pixel
    std::uintptr_t shadow_offset = 0; // first shadow byte's address modulo 32
};

// Per unit (byte or pixel) of a width × height image: true where an AVX2
// block computes it. A strip's run starts at unit first·width; single units
// go up to the first multiple of 32 bytes strictly after the run's address,
// then come whole blocks of 32 bytes, then single units again.
inline std::vector<bool> block_units(int width, int height, int workers, std::uintptr_t address, int unit)
{
    std::vector<bool> in_block(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), false);
    for (const auto& [first, last] : box_reference::strips(height, workers)) {
        const std::int64_t start = static_cast<std::int64_t>(first) * width;
        const std::int64_t bytes = static_cast<std::int64_t>(last - first + 1) * width * unit;
        const std::uintptr_t run = address + static_cast<std::uintptr_t>(start * unit);
        if (run % static_cast<std::uintptr_t>(unit) != 0)
            continue;
        const auto head = static_cast<std::int64_t>(32 - run % 32);
        if (head >= bytes)
            continue;
        const std::int64_t block_bytes = (bytes - head) / 32 * 32;
        for (std::int64_t b = head; b < head + block_bytes; b += unit)
            in_block[static_cast<std::size_t>(start + b / unit)] = true;
    }
    return in_block;
}

// trunc(float(m) × p); the reference is only used where that fits an int.
inline int size_of(int longer_side, float p)
{
    return static_cast<int>(static_cast<float>(longer_side) * p);
}

inline plain_image blurred(plain_image image, int radius, bool rows, bool columns, int times, const layout& how)
{
    if (radius > 0)
        for (int k = 0; k < times; ++k)
            image = box_reference::blur(image, radius, rows, columns, how.blur, how.workers);
    return image;
}

inline plain_image shadow(const plain_image& source, const parameters& p, const layout& how)
{
    const int w = source.w;
    const int h = source.h;
    const int m = std::max(w, h);
    const bool avx2 = how.shadow == variant::avx2;

    plain_image alpha(w, h, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            alpha.at(x, y, 0) = source.at(x, y, 3);

    // The mask: the alpha shifted up by s rows, blurred along the rows,
    // opaque wherever it is not 0, blurred three times.
    const int s = size_of(m, p.offset);
    plain_image mask(w, h, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::int64_t from = static_cast<std::int64_t>(y) + s;
            mask.at(x, y, 0) = from >= 0 && from < h ? alpha.at(x, static_cast<int>(from), 0) : 0;
        }
    mask = blurred(mask, size_of(m, p.mask_rows_blur), true, false, 1, how);
    for (unsigned char& v : mask.pixels)
        v = v != 0 ? 255 : 0;
    mask = blurred(mask, size_of(m, p.mask_blur), true, true, 3, how);

    // The shadow: blurred twice, scaled by the strength, blurred once more.
    const int shadow_radius = size_of(m, p.shadow_blur);
    plain_image shade = blurred(alpha, shadow_radius, true, true, 2, how);
    const std::vector<bool> strength_block = block_units(w, h, how.workers, how.shadow_offset, 1);
    for (std::size_t i = 0; i < shade.pixels.size(); ++i) {
        const float limited = std::min(static_cast<float>(shade.pixels[i]) * p.strength, 255.0f);
        shade.pixels[i] = static_cast<unsigned char>(avx2 && strength_block[i] ? box_reference::nearest_even(limited)
                                                                                : std::trunc(limited));
    }
    shade = blurred(shade, shadow_radius, true, true, 1, how);

    for (std::size_t i = 0; i < shade.pixels.size(); ++i)
        shade.pixels[i] = static_cast<unsigned char>(std::max(shade.pixels[i] - mask.pixels[i], 0));

    // Colours scaled by the alpha as it was, the shadow added to the alpha.
    const float k = 1.0f / 255.0f;
    const std::vector<bool> apply_block = block_units(w, h, how.workers, how.view_address, 4);
    plain_image result = source;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            const int a = source.at(x, y, 3);
            for (int c = 0; c < 3; ++c) {
                const int colour = source.at(x, y, c);
                result.at(x, y, c) = static_cast<unsigned char>(
                    avx2 && apply_block[i]
                        ? box_reference::nearest_even(static_cast<float>(colour) * (static_cast<float>(a) * k))
                        : static_cast<float>(colour * a / 255));
            }
            result.at(x, y, 3) = static_cast<unsigned char>(std::min(a + shade.pixels[i], 255));
        }
    return result;
}

} // namespace shadow_reference
