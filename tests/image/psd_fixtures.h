#pragma once

// Photoshop files written byte by byte: three 8-bit channels, uncompressed,
// with the image resources given (thumbnails, EXIF, others), for the tests
// of what FreeImage is given of them.

#include <cstdint>
#include <string>

namespace psd_fixtures {

inline std::string be16(unsigned value)
{
    return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

inline std::string be32(std::uint32_t value)
{
    return be16(value >> 16) + be16(value & 0xFFFF);
}

// One image resource: "8BIM", its ID, its Pascal name padded to an even
// length, its size and its data padded to an even size.
inline std::string resource(unsigned id, const std::string& data, const std::string& name = "")
{
    std::string bytes = "8BIM" + be16(id) + static_cast<char>(name.size()) + name;
    if (name.size() % 2 == 0)
        bytes += '\0';
    return bytes + be32(static_cast<std::uint32_t>(data.size())) + data + std::string(data.size() % 2, '\0');
}

// A thumbnail resource's data (1033 or 1036): its header, then the JPEG.
inline std::string thumbnail_data(const std::string& jpeg, unsigned width = 64, unsigned height = 48)
{
    return be32(1) + be32(width) + be32(height) + be32(width * 3) + be32(width * 3 * height)
           + be32(static_cast<std::uint32_t>(jpeg.size())) + be16(24) + be16(1) + jpeg;
}

// A `width` x `height` file (PSB when `version` is 2) with this resources
// section; its pixels: red 4 x, green 5 y, blue 77.
inline std::string photoshop_file(const std::string& resources, unsigned width = 64, unsigned height = 48,
                                  unsigned version = 1)
{
    std::string bytes =
        "8BPS" + be16(version) + std::string(6, '\0') + be16(3) + be32(height) + be32(width) + be16(8) + be16(3);
    bytes += be32(0); // colour mode data
    bytes += be32(static_cast<std::uint32_t>(resources.size())) + resources;
    bytes += version == 2 ? std::string(8, '\0') : be32(0); // layers and masks
    bytes += be16(0);                                       // raw pixels, one plane after another
    for (unsigned channel = 0; channel < 3; ++channel)
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x)
                bytes += static_cast<char>(channel == 0 ? 4 * x : channel == 1 ? 5 * y : 77);
    return bytes;
}

} // namespace psd_fixtures
