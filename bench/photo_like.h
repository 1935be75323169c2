#pragma once

// A synthetic photograph for benchmarks of image writers and codecs.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench_images {

// Smooth shapes with a little sensor grain, opaque: compresses like a photo,
// not like a flat test card or pure noise.
inline std::vector<unsigned char> photo_like(unsigned width, unsigned height)
{
    std::vector<unsigned char> pixels(std::size_t(width) * height * 4);
    unsigned char* p = pixels.data();
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x, p += 4) {
            const float u = float(x) / float(width);
            const float v = float(y) / float(height);
            std::uint32_t hash = (x * 73856093u) ^ (y * 19349663u);
            hash ^= hash >> 13;
            hash *= 0x5bd1e995u;
            hash ^= hash >> 15;
            const float grain = float(int(hash & 15u) - 8);
            const float shade = 60.0f * std::sin(9.0f * u + 4.0f * v) + 40.0f * std::cos(13.0f * v - 5.0f * u * v);
            const float values[3] = {120.0f + shade + 50.0f * u, 110.0f + 0.8f * shade, 90.0f - shade + 70.0f * v};
            for (int c = 0; c < 3; ++c) {
                const float value = values[c] + grain;
                p[c] = static_cast<unsigned char>(value < 0.0f ? 0.0f : (value > 255.0f ? 255.0f : value));
            }
            p[3] = 255;
        }
    return pixels;
}

} // namespace bench_images
