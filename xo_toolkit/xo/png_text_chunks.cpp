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

// The XMP packet's chunk: iTXt, this keyword and its NUL, then the
// compression flag (0: stored as it is), which together decide.
constexpr char xmp_keyword[] = "XML:com.adobe.xmp";
constexpr std::size_t xmp_deciding_bytes = sizeof xmp_keyword + 1;
// The largest packet kept: what one JPEG APP1 segment holds after the XMP
// signature (65535 - 2 - 29 bytes), which is as much as FreeImage reads of
// a JPEG's XMP, and as much as its JPEG writer puts into one segment (it
// cuts a larger packet into pieces no reader joins).
constexpr std::uint32_t largest_xmp_packet = 65504;
// Its chunk: the keyword, the compression flag and method, and the empty
// language tag and translated keyword that XMP writers leave, each with its
// NUL.
constexpr std::uint32_t largest_xmp_chunk = sizeof xmp_keyword + 2 + 2 + largest_xmp_packet;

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

bool may_be_xmp_chunk(const unsigned char* type, std::uint32_t length)
{
    return is_type(type, "iTXt") && length <= largest_xmp_chunk;
}

// The chunk starting at `at`, with bytes_to_judge of it at hand, holds an
// XMP packet that stays.
bool is_kept_xmp_chunk(const unsigned char* at, std::uint32_t length)
{
    const unsigned char* data = at + chunk_head;
    return may_be_xmp_chunk(at + 4, length) && length >= xmp_deciding_bytes
           && std::memcmp(data, xmp_keyword, sizeof xmp_keyword) == 0 && data[sizeof xmp_keyword] == 0;
}

} // namespace

std::size_t png_text_dropping::bytes_to_judge(const unsigned char* at) const
{
    const std::uint32_t length = big_endian_32(at);
    if (next == expecting::chunk && may_be_xmp_chunk(at + 4, length))
        return chunk_head + std::min<std::size_t>(length, xmp_deciding_bytes);
    return chunk_head;
}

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
    if (is_text_chunk(type) && !is_kept_xmp_chunk(at, length)) {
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
        } else if (arrived < bytes_to_judge(data + read)) {
            break; // the start of a chunk's data is still to come
        } else {
            judge_chunk(data + read);
        }
    }
    judged = kept;
    // What is still to be judged waits after the kept bytes for the rest of it.
    keep(size - read);
    return kept;
}

void png_text_dropping::passed_over(std::uint64_t count)
{
    drop_left -= std::min(count, drop_left);
}

} // namespace xo
