/*
 * Builds a progressive 2048 x 2048 JPEG in memory, segment by segment. Huffman-coded bits are
 * gathered as '0'/'1' characters and packed into bytes per scan. Every block's DC difference is 0
 * and every AC band ends at once, so one AC scan is built once and then appended `scans` times.
 */
#include "slow_jpeg.h"

#include <cstddef>
#include <string>

namespace app_test {

std::string slow_progressive_jpeg(bool adobe_rgb, int scans)
{
    // Wraps a payload as a marker segment. The big-endian length counts its own two bytes, so a
    // 14-byte payload gets 0x00 0x10.
    const auto segment = [](int marker, const std::string& payload) {
        const std::size_t length = payload.size() + 2;
        return std::string{'\xff', static_cast<char>(marker), static_cast<char>(length >> 8),
                           static_cast<char>(length & 0xff)}
               + payload;
    };
    std::string bits;
    const auto put = [&bits](unsigned value, int length) {
        for (int i = length - 1; i >= 0; --i)
            bits += ((value >> i) & 1u) ? '1' : '0';
    };
    // Closes a scan: pads with 1 bits to a whole byte, packs each 8 characters into a byte, stuffs
    // 0x00 after any 0xFF so it is not read as a marker, and empties the bits for the next scan.
    const auto entropy_bytes = [&bits] {
        while (bits.size() % 8 != 0)
            bits += '1';
        std::string bytes;
        for (std::size_t at = 0; at < bits.size(); at += 8) {
            bytes += static_cast<char>(std::stoi(bits.substr(at, 8), nullptr, 2));
            if (bytes.back() == '\xff')
                bytes += '\0';
        }
        bits.clear();
        return bytes;
    };
    const int size = 2048;
    const int components = adobe_rgb ? 3 : 1;
    const int blocks = (size / 8) * (size / 8);
    std::string jpeg("\xff\xd8", 2);
    jpeg += adobe_rgb ? segment(0xee, std::string("Adobe\0\x64\0\0\0\0\0", 12))
                      : segment(0xe0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    jpeg += segment(0xdb, std::string(1, '\0') + std::string(64, '\x01'));
    std::string frame{8, static_cast<char>(size >> 8), 0, static_cast<char>(size >> 8),
                      0, static_cast<char>(components)};
    for (int c = 1; c <= components; ++c)
        frame += std::string{static_cast<char>(c), '\x11', '\0'};
    jpeg += segment(0xc2, frame);
    // DC table 0: category 0 alone, a 1-bit code. AC table 0: the end-of-band
    // runs EOB0 to EOB14, 4 bits each.
    std::string tables = std::string(1, '\x00') + std::string(1, '\x01') + std::string(15, '\0') + std::string(1, '\0');
    tables += std::string(1, '\x10') + std::string(3, '\0') + std::string(1, '\x0f') + std::string(12, '\0');
    // Fifteen 4-bit codes fill the canonical table in order, so EOBr's code is r itself, which
    // put(r, 4) below relies on.
    for (int r = 0; r < 15; ++r)
        tables += static_cast<char>(r << 4);
    jpeg += segment(0xc4, tables);
    // The DC scan of every component: a difference of 0 in each block.
    std::string dc_scan{static_cast<char>(components)};
    for (int c = 1; c <= components; ++c)
        dc_scan += std::string{static_cast<char>(c), '\0'};
    jpeg += segment(0xda, dc_scan + std::string(3, '\0'));
    for (int b = 0; b < blocks * components; ++b)
        put(0, 1);
    jpeg += entropy_bytes();
    // One AC scan: end-of-band runs (of at most 32767 blocks) over every block.
    for (int left = blocks; left > 0;) {
        // An EOBr run covers 2^r plus an r-bit extra of blocks, at most 32767 at r = 14. A shorter
        // tail takes the largest r with 2^r <= left. For 65536 blocks that gives 32767, 32767,
        // then r = 1 with extra 0 for the last 2.
        int r = 14;
        unsigned extra = (1u << 14) - 1;
        if (left < 32767) {
            r = 0;
            while ((2 << r) <= left)
                ++r;
            extra = static_cast<unsigned>(left - (1 << r));
        }
        put(static_cast<unsigned>(r), 4);
        put(extra, r);
        left -= (1 << r) + static_cast<int>(extra);
    }
    const std::string ac_scan = segment(0xda, std::string("\x01\x01\x00\x01\x3f\x00", 6)) + entropy_bytes();
    for (int s = 0; s < scans; ++s)
        jpeg += ac_scan;
    return jpeg + "\xff\xd9";
}

} // namespace app_test
