#pragma once

// Table lookups on the colour channels of pixel runs, shared by the tone
// operations (gamma, levels). Alpha is never looked up.

#include <cstdint>
#include <cstring>

namespace xo::image_detail {

// Bytes 2, 1 and 0 of every 4-byte pixel (blue, green, red, alpha) in
// [first, last).
template <typename Table>
void map_colour_bytes(const Table& table, unsigned char* first, unsigned char* last)
{
    for (unsigned char* pixel = first; pixel < last; pixel += 4) {
        pixel[2] = static_cast<unsigned char>(table[pixel[2]]);
        pixel[1] = static_cast<unsigned char>(table[pixel[1]]);
        pixel[0] = static_cast<unsigned char>(table[pixel[0]]);
    }
}

// Words 2, 1 and 0 of every 8-byte pixel (16-bit red, green, blue, alpha) in
// [first, last); a word receives the low 16 bits of its entry.
template <typename Table>
void map_colour_words(const Table& table, unsigned char* first, unsigned char* last)
{
    for (unsigned char* pixel = first; pixel < last; pixel += 8) {
        std::uint16_t words[3];
        std::memcpy(words, pixel, sizeof words);
        for (int c = 2; c >= 0; --c)
            words[c] = static_cast<std::uint16_t>(table[words[c]]);
        std::memcpy(pixel, words, sizeof words);
    }
}

} // namespace xo::image_detail
