#pragma once

// PNG chunks written by hand for fixtures (a test that includes this links
// zlib).

#include <zlib.h>

#include <cstddef>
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

// Bytes as a zlib stream, as a compressed text chunk holds them.
inline std::string deflated(const std::string& bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string packed(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                 static_cast<uLong>(bytes.size()))
        != Z_OK)
        return {};
    packed.resize(size);
    return packed;
}

// Text of `size` characters of `alphabet` (8-bit text, as PNG text chunks
// hold Latin-1) in a scrambled order that deflate shrinks little.
inline std::string scrambled_text(std::size_t size, const std::string& alphabet)
{
    std::string text(size, ' ');
    std::uint32_t state = 2463534242u;
    for (char& character : text) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        character = alphabet[state % alphabet.size()];
    }
    return text;
}

} // namespace xo_test
