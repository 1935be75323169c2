#pragma once

// PNG chunks written by hand for fixtures (a test that includes this links
// zlib).

#include <zlib.h>

#include <cstdint>
#include <string>

namespace xo_test {

inline std::string big_endian_32(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// A chunk as it stands in a file: length, type, data and the CRC of type and
// data.
inline std::string png_chunk(const std::string& type, const std::string& data)
{
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return big_endian_32(static_cast<std::uint32_t>(data.size())) + body
           + big_endian_32(static_cast<std::uint32_t>(crc));
}

} // namespace xo_test
