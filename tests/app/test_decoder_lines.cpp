// What a person sees on the console for a file a decoder cannot read: each
// of the decoder's own lines once (not once for the header pass and once for
// the decode), no empty line, then the Skipping line; the batch goes on.

#include "program_run.h"

#include "support/case_name.h"
#include "support/test_env.h"
#include "support/timer_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Appends the low 16 bits of value as two bytes, with the low byte first when little is true and
// the high byte first otherwise: 42 becomes 2A 00 or 00 2A.
void put16(std::string& out, unsigned value, bool little)
{
    const char bytes[2] = {char(value & 0xFF), char(value >> 8)};
    out += little ? std::string{bytes[0], bytes[1]} : std::string{bytes[1], bytes[0]};
}

// Splits value into 16-bit halves and writes the low half first when little-endian: 0x00010002
// becomes 02 00 01 00, or 00 01 00 02 when big-endian.
void put32(std::string& out, std::uint32_t value, bool little)
{
    put16(out, little ? value & 0xFFFF : value >> 16, little);
    put16(out, little ? value >> 16 : value & 0xFFFF, little);
}

// An 8 x 8 grey TIFF whose SamplesPerPixel is typed ASCII: libtiff refuses
// its first directory with an error, and FreeImage says so too. Little-endian
// it counts as plain and is decoded in the program; big-endian in the child.
std::string tiff_with_text_samples(bool little)
{
    // One directory entry: its tag, its field type, and a value small enough to sit in the entry
    // itself, since every count written is 1.
    struct entry {
        unsigned tag, type;
        std::uint32_t value;
    };
    const unsigned short_type = 3, long_type = 4, ascii_type = 2;
    const std::vector<entry> entries = {{256, short_type, 8}, {257, short_type, 8}, {258, short_type, 8},
                                        {259, short_type, 1}, {262, short_type, 1}, {273, long_type, 0},
                                        {277, ascii_type, 1}, {278, short_type, 8}, {279, long_type, 64}};
    // Where the pixel bytes start: the 8-byte header, the 2-byte entry count, 12 bytes per entry
    // and the 4-byte link to a next directory. With 9 entries that is 8 + 2 + 108 + 4 = 122.
    const std::uint32_t pixels_at = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    std::string file = little ? "II" : "MM";
    put16(file, 42, little);
    // The only directory starts at offset 8, right after the header.
    put32(file, 8, little);
    put16(file, static_cast<unsigned>(entries.size()), little);
    for (const entry& e : entries) {
        put16(file, e.tag, little);
        put16(file, e.type, little);
        put32(file, 1, little);
        // The table's value for tag 273 is not used; the entry gets the computed pixel offset
        // instead.
        const std::uint32_t value = e.tag == 273 ? pixels_at : e.value;
        if (e.type == long_type) {
            put32(file, value, little);
        } else {
            put16(file, value, little);
            put16(file, 0, little);
        }
    }
    // Zero: there is no further directory.
    put32(file, 0, little);
    // 64 pixel bytes at offset pixels_at, one for each of the 8 x 8 grey pixels, matching the 64
    // given for tag 279.
    return file + std::string(64, '\x80');
}

void write_text_samples_tiff(const std::string& path, bool little)
{
    xo_test::write_file(path, tiff_with_text_samples(little));
}

// Every count of the first Huffman table 255: libjpeg refuses the table.
void write_bad_huffman_jpeg(const std::string& path)
{
    // A real JPEG is made first, so only the table's counts are broken.
    app_test::make_image({"-seed", "5", "-size", "96x64", "plasma:", "-quality", "90", path});
    std::string bytes = xo_test::read_file(path);
    // The first FF C4 in the file; the 16 counts start 5 bytes after it, past the two marker
    // bytes, the two length bytes and the class-and-id byte.
    const std::size_t table = bytes.find("\xFF\xC4");
    ASSERT_NE(table, std::string::npos);
    for (std::size_t at = table + 5; at < table + 5 + 16; ++at)
        bytes[at] = '\xFF';
    xo_test::write_file(path, bytes);
}

// ImageMagick's file of a 96 x 64 plasma cut to `keep` of its size.
void write_cut_image(const std::string& path, double keep)
{
    app_test::make_image({"-seed", "5", "-size", "96x64", "plasma:", path});
    const std::string bytes = xo_test::read_file(path);
    // Keeps the first size * keep bytes, rounded down: a 1000-byte file with keep 0.6 keeps 600.
    xo_test::write_file(path, bytes.substr(0, static_cast<std::size_t>(double(bytes.size()) * keep)));
}

struct broken_case {
    std::string name;
    std::string file_name;
    // A plain function pointer, so the table's capture-free lambdas and write_bad_huffman_jpeg all
    // convert to it.
    void (*make)(const std::string& path);
    // Compared exactly and in order against the lines the program printed, so a line shown twice,
    // a missing one or an extra one fails the row.
    std::vector<std::string> decoder_lines; // in order, each once
    // When it is empty, the test also expects no Skipping line at all.
    std::string skipped_reason;             // empty: the image is written all the same
};
using xo_test::operator<<;

// Both TIFF rows, the little-endian one and the big-endian one, expect this libtiff line first and
// then FreeImage's line.
const std::string text_samples = "LibTIFF Error (TIFFFetchNormalTag): 'Incompatible type for \"SamplesPerPixel\"'";
const std::string invalid_tiff =
    "FreeImage Error (fif=18, format=TIFF Format): 'Error while opening TIFF: data is "
    "invalid'";

// One row per broken file; a row's name also names its temporary folder.
std::vector<broken_case> broken_files()
{
    return {
        {"PlainTiffInTheProgram",
         "bad.tif",
         [](const std::string& p) { write_text_samples_tiff(p, true); },
         {text_samples, invalid_tiff},
         "it cannot be decoded: Error while opening TIFF: data is invalid"},
        {"BigEndianTiffInTheChild",
         "bad.tif",
         [](const std::string& p) { write_text_samples_tiff(p, false); },
         {text_samples, invalid_tiff},
         "it cannot be decoded: Error while opening TIFF: data is invalid"},
        {"JpegWithABadTable",
         "bad.jpg",
         write_bad_huffman_jpeg,
         {"FreeImage Error (fif=2, format=JPEG Format): 'Bogus Huffman table definition'"},
         "it cannot be decoded: Bogus Huffman table definition"},
        {"JpegCutShort",
         "cut.jpg",
         [](const std::string& p) { write_cut_image(p, 0.6); },
         {"FreeImage Error (fif=2, format=JPEG Format): 'Premature end of JPEG file'"},
         ""},
        {"PngCutShort",
         "cut.png",
         [](const std::string& p) { write_cut_image(p, 0.6); },
         {"FreeImage Error (fif=13, format=PNG Format): 'Read error: invalid or corrupted PNG file'"},
         "it cannot be decoded: Read error: invalid or corrupted PNG file"},
        {"PsdCutShort",
         "cut.psd",
         [](const std::string& p) { write_cut_image(p, 0.5); },
         {"FreeImage Error (fif=20, format=PSD Format): 'Error in Image Data'"},
         "it cannot be decoded: Error in Image Data"},
        {"GifCutShort",
         "cut.gif",
         [](const std::string& p) { write_cut_image(p, 0.5); },
         {"FreeImage Error (fif=25, format=GIF Format): 'EOF reading sub-block'"},
         "it cannot be decoded: EOF reading sub-block"},
    };
}

bool is_decoder_line(const std::string& line)
{
    // A starts-with test: rfind from position 0 can only match at the start of the line.
    return line.rfind("FreeImage Error", 0) == 0 || line.rfind("LibTIFF Error", 0) == 0;
}

class DecoderLines : public testing::TestWithParam<broken_case> {};

TEST_P(DecoderLines, EachOnceWithoutEmptyLinesThenTheSkippingLine)
{
    const broken_case& row = GetParam();
    const std::string dir = xo_test::make_temp_subdir("decoder_lines_" + row.name);
    const std::string out = app_test::make_output_folder(dir);
    const std::string broken = dir + "/" + row.file_name;
    // The good image comes after the broken one in the batch, so its output shows that the batch
    // went on.
    const std::string after = dir + "/after.jpg";
    row.make(broken);
    app_test::make_image({"-seed", "3", "-size", "300x200", "plasma:red-blue", after});
    app_test::use_output_folder(out);

    app_test::program_run program({broken, after});
    ASSERT_EQ(program.wait(), 0) << program.errors();
    // Both streams are joined, so decoder lines are collected, and every line is checked for
    // emptiness, whichever stream the program wrote them to.
    const std::string console = program.output() + program.errors();
    app_test::expect_output_of(after, out + "/after_1500x1000.jpg", 1500, 1000);

    std::vector<std::string> decoder_lines;
    for (const std::string& line : xo_test::lines_of(console)) {
        // Every line must be non-empty, not only the decoder lines.
        EXPECT_FALSE(line.empty()) << console;
        if (is_decoder_line(line))
            decoder_lines.push_back(line);
    }
    EXPECT_EQ(decoder_lines, row.decoder_lines) << console;
    // A row with no reason, such as the cut JPEG, must not appear on any Skipping line, and the
    // test ends there.
    if (row.skipped_reason.empty()) {
        EXPECT_EQ(app_test::count_lines_starting(console, "Skipping "), 0) << console;
        return;
    }
    EXPECT_EQ(app_test::count_lines_starting(console, "Skipping "), 1) << console;
    // The whole line must match, from the path through the reason to the final period.
    EXPECT_EQ(app_test::skipped_line(console, broken), "Skipping " + broken + ": " + row.skipped_reason + ".");
}

// One test instance for each row that broken_files returns.
INSTANTIATE_TEST_SUITE_P(Files, DecoderLines, testing::ValuesIn(broken_files()), xo_test::case_name());

} // namespace
