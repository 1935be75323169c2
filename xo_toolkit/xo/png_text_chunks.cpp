#include "xo/png_text_chunks.h"

#include <algorithm>
#include <cstring>

namespace xo {

namespace {

constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// A chunk's length and type come before its data, its CRC after.
constexpr std::size_t chunk_head = 8;
constexpr std::uint64_t chunk_crc = 4;
// libpng refuses a chunk that claims more.
constexpr std::uint32_t largest_chunk_length = 0x7FFFFFFFu;

std::uint32_t big_endian_32(const unsigned char* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8)
           | bytes[3];
}

bool is_type(const unsigned char* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

bool is_text_chunk(const unsigned char* type)
{
    return is_type(type, "tEXt") || is_type(type, "zTXt") || is_type(type, "iTXt");
}

} // namespace

void png_text_dropping::judge_chunk(const unsigned char* at)
{
    const std::uint32_t length = big_endian_32(at);
    const unsigned char* type = at + 4;
    // What libpng refuses it reports on the file as it is.
    if (length > largest_chunk_length || (next == expecting::header_chunk && !is_type(type, "IHDR"))) {
        next = expecting::rest;
        return;
    }
    next = expecting::chunk;
    const std::uint64_t whole = chunk_head + std::uint64_t(length) + chunk_crc;
    if (is_text_chunk(type)) {
        drop_left = whole;
        return;
    }
    keep_left = whole;
    // Nothing after the end chunk is a chunk to judge.
    rest_after_kept = is_type(type, "IEND");
}

std::size_t png_text_dropping::take(unsigned char* data, std::size_t size)
{
    std::size_t read = judged;
    std::size_t kept = judged;
    const auto keep = [&](std::size_t count) {
        if (kept != read)
            std::memmove(data + kept, data + read, count);
        kept += count;
        read += count;
    };
    while (read < size) {
        const std::size_t arrived = size - read;
        if (drop_left > 0) {
            const std::size_t count = std::min<std::uint64_t>(drop_left, arrived);
            read += count;
            drop_left -= count;
        } else if (keep_left > 0) {
            const std::size_t count = std::min<std::uint64_t>(keep_left, arrived);
            keep(count);
            keep_left -= count;
            if (keep_left == 0 && rest_after_kept)
                next = expecting::rest;
        } else if (next == expecting::rest) {
            keep(arrived);
        } else if (arrived < chunk_head) {
            break; // the rest of the signature or of a chunk's head is still to come
        } else if (next == expecting::signature) {
            const bool png = std::memcmp(data + read, png_signature, sizeof png_signature) == 0;
            next = png ? expecting::header_chunk : expecting::rest;
            if (png)
                keep(sizeof png_signature);
        } else {
            judge_chunk(data + read);
        }
    }
    judged = kept;
    // A part of a head waits after the kept bytes for the rest of it.
    keep(size - read);
    return kept;
}

void png_text_dropping::passed_over(std::uint64_t count)
{
    drop_left -= std::min(count, drop_left);
}

} // namespace xo
