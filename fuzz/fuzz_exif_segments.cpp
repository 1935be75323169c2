// libFuzzer target for the EXIF join and split, the input taken one of two
// ways: an input that starts with 'S' is a block to split (the rest of it),
// any other a file. A split handles a few hundred kilobytes, so it is kept
// to the inputs that ask for it.
//
// As a file: its EXIF blocks are judged, joined and hidden in an allocation
// of the input's exact size, so that a read outside it ends the run; the
// block a bitmap keeps is a whole TIFF structure; and in the bytes FreeImage
// is then given, every block left may be read and none leads to a preview.
// The same for the JPEG streams of the input as a JNG or MNG file.
//
// As a raw block: a TIFF structure of two segments, made of the
// input repeated (so that its patterns, TIFF headers among them, fall on
// the cuts), split into APP1 segments as a JPEG save writes them. No
// continuation begins with a TIFF header, none is larger than FreeImage's
// segment, and the guard joins them into the block again; FreeImage's own
// segments, passed through the swap in pieces of any size, come out as
// those segments.

#include "xo/exif_guard.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "exif segments: %s\n", what);
    std::abort();
}

const std::string signature("Exif\0\0", 6);

bool has_tiff_header(const std::string& bytes, std::size_t at)
{
    return bytes.size() >= at + 4 && (bytes.compare(at, 4, "II*\0", 4) == 0 || bytes.compare(at, 4, "MM\0*", 4) == 0);
}

void check_file(const std::uint8_t* data, std::size_t size)
{
    const std::unique_ptr<unsigned char[]> file(new unsigned char[size]);
    std::memcpy(file.get(), data, size);
    const std::vector<xo::exif_block> blocks = xo::find_exif_blocks(file.get(), size);
    const std::string kept = xo::kept_exif_block(file.get(), size, blocks);
    if (!kept.empty() && (kept.compare(0, signature.size(), signature) != 0 || !has_tiff_header(kept, 6)))
        fail("a kept block without its signature and TIFF header");

    xo::hide_exif_blocks(file.get(), size, blocks);
    for (const xo::exif_block& left : xo::find_exif_blocks(file.get(), size)) {
        if (!left.readable)
            fail("a block FreeImage may not read is left");
        if (left.preview_link != 0)
            fail("a block left leads to its preview");
    }

    // As a JNG or MNG file: what is left of its JPEG streams needs no hiding.
    std::memcpy(file.get(), data, size);
    xo::hide_jng_exif_blocks(file.get(), size);
    if (xo::hide_jng_exif_blocks(file.get(), size).changed)
        fail("a JNG stream whose blocks still need hiding");
}

// An APP1 segment's payload, or nothing past the segments.
struct segment {
    std::size_t at;
    std::size_t size;
};

std::vector<segment> app1_payloads(const std::string& segments)
{
    std::vector<segment> found;
    for (std::size_t at = 0; at + 4 <= segments.size();) {
        if (segments.compare(at, 2, "\xFF\xE1", 2) != 0)
            fail("not an APP1 segment");
        const std::size_t length = std::size_t(static_cast<unsigned char>(segments[at + 2])) << 8
                                   | static_cast<unsigned char>(segments[at + 3]);
        if (length < 2 || at + 2 + length > segments.size())
            fail("a segment's length does not fit");
        found.push_back({at + 4, length - 2});
        at += 2 + length;
    }
    return found;
}

void check_split(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return;
    // The structure: a TIFF header, then the input repeated, over two of
    // FreeImage's segments (three where a cut falls short).
    const std::size_t piece = xo::freeimage_exif_segment - signature.size();
    const std::size_t length = piece + (std::size_t(data[1]) << 8 | data[2]) % piece;
    std::string fill = size > 3 ? std::string(reinterpret_cast<const char*>(data + 3), size - 3) : "x";
    while (fill.size() < length)
        fill += fill;
    const std::string header = (data[0] & 2) ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    const std::string block = signature + header + fill.substr(0, length - header.size());

    const std::string segments = xo::exif_app1_segments(block);
    std::string joined = signature;
    const std::vector<segment> payloads = app1_payloads(segments);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const segment& s = payloads[i];
        if (s.size > xo::freeimage_exif_segment || segments.compare(s.at, signature.size(), signature) != 0)
            fail("a segment too large or without the signature");
        if (i > 0 && has_tiff_header(segments, s.at + signature.size()))
            fail("a continuation begins with a TIFF header");
        joined.append(segments, s.at + signature.size(), s.size - signature.size());
    }
    if (joined != block)
        fail("the segments do not hold the block");

    // The guard joins them as ExifTool does.
    const std::string file = std::string("\xFF\xD8", 2) + segments + std::string("\xFF\xD9", 2);
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    const std::vector<xo::exif_block> blocks = xo::find_exif_blocks(bytes, file.size());
    if (blocks.size() != payloads.size())
        fail("the guard finds other blocks");
    for (std::size_t i = 1; i < blocks.size(); ++i)
        if (!blocks[i].continues)
            fail("a segment does not continue the block");
    const bool sound = std::all_of(blocks.begin(), blocks.end(), [](const xo::exif_block& b) { return b.sound; });
    if (sound && xo::kept_exif_block(bytes, file.size(), blocks) != block)
        fail("the kept block is not the block");

    // FreeImage's segments after the start of the image and a JFIF segment,
    // the frame after them, through the swap in pieces of the input's sizes.
    std::string raw = xo::exif_segments_for_freeimage(block);
    std::string written;
    for (std::size_t at = 0; at < raw.size(); at += xo::freeimage_exif_segment) {
        const std::string chunk = raw.substr(at, xo::freeimage_exif_segment);
        const std::size_t chunk_length = chunk.size() + 2;
        written +=
            std::string{'\xFF', '\xE1', static_cast<char>(chunk_length >> 8), static_cast<char>(chunk_length & 0xFF)}
            + chunk;
    }
    const std::string head = std::string("\xFF\xD8\xFF\xE0\x00\x04JF", 8);
    const std::string tail = std::string("\xFF\xDB\x00\x03\x01\xFF\xD9", 7);
    const std::string stream = head + written + tail;
    xo::exif_segment_swap swap(block);
    std::string out;
    // Pieces of 64 bytes to 64 KB: the unit tests hand it over a byte at a
    // time.
    for (std::size_t at = 0, i = 0; at < stream.size(); ++i) {
        const std::size_t step = std::min<std::size_t>(stream.size() - at, std::size_t{64} << (data[i % size] % 11));
        out += swap.pass(stream.data() + at, step);
        at += step;
    }
    out += swap.rest();
    if (out != head + segments + tail)
        fail("the swap does not give the segments");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0 && data[0] == 'S')
        check_split(data + 1, size - 1);
    else
        check_file(data, size);
    return 0;
}
