// A PNG file's text chunks left out as the file is read in steps
// (xo/png_text_chunks.h): whatever the steps, and whether the reader passes
// over a dropped chunk or reads it, what stays is the file without its text
// chunks but its XMP packet, every other byte as it was.

#include "xo/png_text_chunks.h"

#include "support/case_name.h"
#include "support/png_chunks.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

using xo_test::big_endian_32;
using xo_test::png_chunk;

// The eight bytes every PNG file begins with; NotAPngStaysWhole leaves them out to show that a
// file without them passes through whole.
const std::string signature("\x89PNG\r\n\x1a\n", 8);

// 4 x 2 pixels of 8-bit RGB.
std::string header()
{
    // Width and height are big-endian, then come five single bytes; their count is given because
    // three of them are zero, and without it the string would stop at the first NUL.
    return png_chunk("IHDR", big_endian_32(4) + big_endian_32(2) + std::string("\x08\x02\x00\x00\x00", 5));
}

std::string pixels()
{
    // Every case keeps these 20 bytes as they are, so they need only be framed as a chunk;
    // AfterAndBetweenThePixels puts text between two of them.
    return png_chunk("IDAT", std::string(20, '\x55')); // never decoded here
}

std::string end()
{
    // The end chunk carries no data; NothingAfterTheEndIsJudged places a text chunk after it that
    // must stay.
    return png_chunk("IEND", "");
}

std::string text(const std::string& keyword, const std::string& words)
{
    // Keyword, a NUL separator, then the words; adding the NUL as a char puts it in the string,
    // where a NUL inside a literal would end it.
    return png_chunk("tEXt", keyword + '\0' + words);
}

std::string compressed_text(const std::string& keyword)
{
    // Every zTXt here shares one fixed tail after the keyword, so these cases vary only the
    // keyword and the chunk's place in the file, never its content.
    return png_chunk("zTXt", keyword + std::string("\0\0x\x9c\x03\x00\x00\x00\x00\x01", 10));
}

std::string international_text(const std::string& keyword, const std::string& words)
{
    // Keyword and its NUL, the uncompressed flag and method, a language tag, the keyword again as
    // the translated keyword, then the words.
    return png_chunk("iTXt", keyword + std::string("\0\0\0en\0", 6) + keyword + '\0' + words);
}

// The XMP packet's chunk as XMP writers make it: keyword, compression flag
// and method, empty language tag and translated keyword.
std::string xmp(const std::string& packet, char compressed = '\0')
{
    // The 18 counts the keyword's own terminating NUL; the three zeros after the flag are the
    // method byte and the NULs of the two empty strings, so the packet begins right after them.
    return png_chunk("iTXt", std::string("XML:com.adobe.xmp\0", 18) + compressed + std::string(3, '\0') + packet);
}

// A packet of `size` bytes.
std::string packet_of(std::size_t size)
{
    const std::string head = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>";
    const std::string tail = "<?xpacket end='w'?>";
    // Spaces fill the gap, so head, padding and tail add up to exactly size, which must be at
    // least the head and tail together; this lets the limit case set packets of 65504 and 65505
    // bytes side by side.
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

// Bytes of a file and whether they stay.
struct piece {
    std::string bytes;
    // Whether these bytes belong to what must remain after dropping; whole builds the expected
    // output from this flag.
    bool kept;
};

struct dropping_case {
    const char* name;
    // Builds the pieces afresh on each call, so every test gets its own copy.
    std::vector<piece> (*file)();
};

std::string whole(const std::vector<piece>& pieces, bool only_kept)
{
    // With only_kept false this is the file as written; with it true, the bytes the dropping must
    // leave, in their original order.
    std::string bytes;
    for (const piece& p : pieces)
        if (p.kept || !only_kept)
            bytes += p.bytes;
    return bytes;
}

// What stays of `file` read `step` bytes at a time, as a reader of the file
// system does: each step after the bytes kept so far, the dropped chunk's
// remaining bytes passed over unread or read.
std::string read_in_steps(const std::string& file, std::size_t step, bool pass_over)
{
    // As this loop uses it, take never returns more than it is given, so the kept bytes plus one
    // new step never exceed what has been read, and a buffer the size of the file always holds
    // them.
    std::string buffer(file.size(), '\0');
    // A single dropping object sees the whole file, because a chunk, its head or the signature can
    // be split across steps and its state has to carry over.
    xo::png_text_dropping dropping;
    std::size_t kept = 0;
    for (std::size_t at = 0; at < file.size();) {
        const std::size_t count = std::min(step, file.size() - at);
        // New bytes go right after those kept so far, so the first kept + count bytes of the
        // buffer are the output so far followed by this step's input.
        file.copy(&buffer[kept], count, at);
        at += count;
        // take returns how many bytes at the front of the buffer stay; the loop depends on the
        // kept bytes being moved there, since the next step is written right after them and the
        // result is cut to that count.
        kept = dropping.take(reinterpret_cast<unsigned char*>(&buffer[0]), kept + count);
        if (pass_over) {
            // The bytes of a dropped chunk still to come, which a reader may skip instead of
            // reading; passed_over tells the dropping they are gone so it does not wait for them
            // in later takes.
            const std::uint64_t unread = dropping.bytes_to_drop();
            dropping.passed_over(unread);
            // The skip stops at the end of the file, because a chunk whose length runs past the
            // end, as in TextCutShortByTheEndOfTheFile, would otherwise push at beyond
            // file.size(); when nothing is pending, unread is zero and at stays put.
            at += static_cast<std::size_t>(std::min<std::uint64_t>(unread, file.size() - at));
        }
    }
    // Anything past kept is leftover input that the dropping discarded.
    buffer.resize(kept);
    return buffer;
}

class PngTextDropping : public testing::TestWithParam<dropping_case> {};

TEST_P(PngTextDropping, LeavesOutTheTextChunksWhateverTheSteps)
{
    const std::vector<piece> pieces = GetParam().file();
    const std::string file = whole(pieces, false);
    // Both strings come from the same pieces, so the expected output is exactly the file minus the
    // pieces marked not kept.
    const std::string expected = whole(pieces, true);
    for (const bool pass_over : {true, false}) {
        // Steps of 1 and 2 split every field; 7, 8 and 9 fall just before, on and just past the
        // eight-byte signature and chunk heads; the file's own size reads everything in one take.
        for (const std::size_t step : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(8), std::size_t(9),
                                       std::size_t(13), std::size_t(64), file.size()}) {
            // Names the step and the mode, since each case runs sixteen reads (two modes times
            // eight steps).
            EXPECT_EQ(read_in_steps(file, step, pass_over), expected)
                << "steps of " << step << (pass_over ? ", passing over" : ", reading") << " dropped chunks";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PngTextDropping,
    testing::Values(
        dropping_case{"EveryKindBeforeThePixelsColourChunksStay",
                      [] {
                          // Text of all three kinds lies between the colour chunks; each text
                          // chunk goes, while gAMA, cHRM, iCCP and sRGB stay in place.
                          return std::vector<piece>{
                              {signature, true},
                              {header(), true},
                              {text("Comment", "before"), false},
                              {png_chunk("gAMA", big_endian_32(45455)), true},
                              {compressed_text("Description"), false},
                              {png_chunk("cHRM", std::string(32, '\x11')), true},
                              {international_text("Title", "a title"), false},
                              {png_chunk("iCCP", std::string("ICC\0\0x\x9c\x03\x00\x00\x00\x00\x01", 13)), true},
                              {png_chunk("sRGB", std::string(1, '\0')), true},
                              {pixels(), true},
                              {end(), true}};
                      }},
        dropping_case{"AfterAndBetweenThePixels",
                      [] {
                          // Text after the first pixel chunk, between two of them and before tIME;
                          // with small steps the 300-byte iTXt is spread over many takes.
                          return std::vector<piece>{{signature, true},
                                                    {header(), true},
                                                    {pixels(), true},
                                                    {text("Comment", "between"), false},
                                                    {pixels(), true},
                                                    {international_text("Title", std::string(300, 'i')), false},
                                                    {compressed_text("Author"), false},
                                                    {png_chunk("tIME", std::string(7, '\x01')), true},
                                                    {end(), true}};
                      }},
        dropping_case{"EmptyAndLargeText",
                      [] {
                          // A tEXt with no data still goes, and the 100000-byte one is longer than
                          // every step except the whole file, so its dropping runs across many
                          // takes.
                          return std::vector<piece>{{signature, true},
                                                    {header(), true},
                                                    {png_chunk("tEXt", ""), false},
                                                    {text("Comment", std::string(100000, 't')), false},
                                                    {pixels(), true},
                                                    {end(), true}};
                      }},
        dropping_case{"XmpPacketStaysBeforeAndAfterThePixels",
                      [] {
                          // Uncompressed XMP packets of 900 and 100 bytes stay both before and
                          // after the pixels, while the text chunks around them go.
                          return std::vector<piece>{
                              {signature, true},           {header(), true}, {text("Comment", "before"), false},
                              {xmp(packet_of(900)), true}, {pixels(), true}, {compressed_text("Description"), false},
                              {xmp(packet_of(100)), true}, {end(), true}};
                      }},
        // As much as one JPEG segment holds stays, a byte more goes.
        dropping_case{"XmpPacketUpToWhatAJpegSegmentHolds",
                      [] {
                          return std::vector<piece>{{signature, true},
                                                    {header(), true},
                                                    {xmp(packet_of(65505)), false},
                                                    {xmp(packet_of(65504)), true},
                                                    {pixels(), true},
                                                    {end(), true}};
                      }},
        // Of a compressed packet nothing but inflating it says its size.
        dropping_case{"CompressedXmpPacketGoes",
                      [] {
                          // The second argument sets the compression flag byte to one.
                          return std::vector<piece>{{signature, true},
                                                    {header(), true},
                                                    {xmp(packet_of(100), '\1'), false},
                                                    {pixels(), true},
                                                    {end(), true}};
                      }},
        dropping_case{"OtherChunksUnderTheXmpKeywordGo",
                      [] {
                          // None of these is an uncompressed iTXt under exactly the XMP keyword: a
                          // tEXt and a zTXt with that keyword, iTXt chunks with a longer and a
                          // shorter keyword, and an iTXt whose data is the keyword with no NUL
                          // after it. All of them go.
                          return std::vector<piece>{{signature, true},
                                                    {header(), true},
                                                    {text("XML:com.adobe.xmp", packet_of(100)), false},
                                                    {compressed_text("XML:com.adobe.xmp"), false},
                                                    {international_text("XML:com.adobe.xmpx", packet_of(100)), false},
                                                    {international_text("XML:com.adobe", ""), false},
                                                    {png_chunk("iTXt", "XML:com.adobe.xmp"), false},
                                                    {pixels(), true},
                                                    {end(), true}};
                      }},
        // libpng refuses these files; it says why on the file as it is.
        dropping_case{"NotAPngStaysWhole",
                      [] {
                          // There is no PNG signature, so even the well-formed text chunk after
                          // the GIF header stays.
                          return std::vector<piece>{{"GIF89a", true}, {text("Comment", "no chunk"), true}};
                      }},
        dropping_case{"FirstChunkNotTheHeaderStaysWhole",
                      [] {
                          // Because a text chunk comes before the header, every byte stays, that
                          // chunk included.
                          return std::vector<piece>{{signature, true},
                                                    {text("Comment", "too early"), true},
                                                    {header(), true},
                                                    {pixels(), true},
                                                    {end(), true}};
                      }},
        dropping_case{"LengthBeyondPngsLimitStaysFromThere",
                      [] {
                          // 0x80000000 is 2^31, one more than the largest length PNG allows; the
                          // text before it still goes, but from that head onward every byte stays,
                          // the pixels and end chunk included.
                          return std::vector<piece>{{signature, true},
                                                    {header(), true},
                                                    {text("Comment", "dropped"), false},
                                                    {big_endian_32(0x80000000u) + "tEXt" + "claims 2 GB", true},
                                                    {pixels(), true},
                                                    {end(), true}};
                      }},
        dropping_case{"NothingAfterTheEndIsJudged",
                      [] {
                          return std::vector<piece>{{signature, true},
                                                    {header(), true},
                                                    {pixels(), true},
                                                    {end(), true},
                                                    {text("Comment", "after the end"), true}};
                      }},
        dropping_case{"TextCutShortByTheEndOfTheFile",
                      [] {
                          // A tEXt head that claims 1000 data bytes, with only the seven of
                          // "Comment" present, still goes; when passing over, the clamp in
                          // read_in_steps keeps at inside the file.
                          return std::vector<piece>{{signature, true},
                                                    {header(), true},
                                                    {pixels(), true},
                                                    {big_endian_32(1000) + "tEXtComment", false}};
                      }},
        dropping_case{"FileCutShortBeforeAnXmpKeywordIsWhole",
                      [] {
                          // An iTXt claiming 1000 bytes whose data stops partway into the XMP
                          // keyword stays whole.
                          return std::vector<piece>{{signature, true},
                                                    {header(), true},
                                                    {pixels(), true},
                                                    {big_endian_32(1000) + "iTXtXML:com", true}};
                      }},
        dropping_case{"FileCutShortInAChunksHead",
                      [] {
                          // Three bytes, too few to hold a chunk's length field, stay as they are.
                          return std::vector<piece>{{signature, true},
                                                    {header(), true},
                                                    {pixels(), true},
                                                    {std::string(3, '\0'), true}};
                      }}),
    xo_test::case_name());

} // namespace
