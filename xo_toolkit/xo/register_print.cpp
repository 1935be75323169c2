/*
 * Turns SIMD register contents into debug text. The 128-bit wrappers store the register into a
 * 16-byte array and hand it to the width-independent formatter in xo, which writes the bytes as
 * hex and then as decimal lanes.
 */
#include "xo/register_print.h"

#include <iostream>

namespace xo {

namespace {

// Reads four bytes as a little-endian 32-bit lane, so the stored bytes 01 00 00 00 give 1.
std::uint32_t lane(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
        | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

} // namespace

std::string register_text(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Hex shows the bytes as stored, so a lane holding 1 reads 0x01000000.
    for (std::size_t group = 0; group < size; group += 4) {
        text += group == 0 ? "0x" : ",0x";
        // Whole groups of four are read, so a size that is not a multiple of 4 reads past the end.
        for (std::size_t i = group; i < group + 4; ++i) {
            text.push_back(digits[bytes[i] >> 4]);
            text.push_back(digits[bytes[i] & 0xF]);
        }
    }
    text.push_back(' ');
    // Same grouping as the hex part, so each decimal follows its hex group in order.
    for (std::size_t group = 0; group < size; group += 4) {
        if (group > 0)
            text.push_back(',');
        text += std::to_string(static_cast<unsigned int>(lane(bytes + group)));
    }
    return text;
}

std::string named_register_text(const char* name, const unsigned char* bytes, std::size_t size)
{
    return std::string(name) + ": " + register_text(bytes, size) + " ";
}

void print_register(const unsigned char* bytes, std::size_t size)
{
    std::cout << register_text(bytes, size) + '\n' << std::flush;
}

} // namespace xo

namespace {

struct m128i_bytes {
    unsigned char bytes[16];
};

m128i_bytes bytes_of(__m128i v)
{
    m128i_bytes stored;
    // The unaligned store is used because a plain char array has no 16-byte alignment.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(stored.bytes), v);
    return stored;
}

} // namespace

std::string stringify_m128i(__m128i v)
{
    return xo::register_text(bytes_of(v).bytes, 16);
}

std::string stringify_m128i(const char* name, __m128i v)
{
    return xo::named_register_text(name, bytes_of(v).bytes, 16);
}

void print_m128i(__m128i v)
{
    xo::print_register(bytes_of(v).bytes, 16);
}
