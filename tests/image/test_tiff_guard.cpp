// TIFF files through loading: sound files as editors write them (either byte
// order, strips and tiles, uncompressed, LZW and deflate, IPTC, EXIF, XMP,
// ICC and Photoshop blocks, grey without SamplesPerPixel) load with their
// pixels, opaque; crafted ones load their main image, or are refused in a
// word, without a thumbnail's cost. FreeImage reads nothing outside the
// bytes the decoder child gives it, where it reads, writes past or crashes
// on the files as they are. The guard's plan on its own: what it refuses,
// what it writes, which files stay in the program.

#include "hostile_tiffs.h"
#include "loading_fixtures.h"
#include "tiff_fixtures.h"

#include "support/capture.h"
#include "support/case_name.h"
#include "support/image_compare.h"
#include "support/test_env.h"

#include "xo/image_freeimage.h"
#include "xo/image_freeimage_child_decode.h"
#include "xo/tiff_guard.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using hostile_tiffs::hostile_case;
using tiff_fixtures::tiff_case;

namespace {

constexpr int width = 96;
constexpr int height = 64;

const unsigned char* data_of(const std::string& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// The bytes FreeImage is given in the decoder child.
std::string guarded(const std::string& file)
{
    const xo::tiff_edits edits = xo::plan_tiff_edits(data_of(file), file.size());
    EXPECT_EQ(edits.refusal, "");
    std::string edited = file;
    edited.resize(static_cast<std::size_t>(edits.edited_size()));
    xo::apply_tiff_edits(edits, reinterpret_cast<unsigned char*>(edited.data()));
    return edited;
}

bool decodes_in_child(const std::string& file)
{
    return xo::decodes_in_child(FIF_TIFF, data_of(file), file.size());
}

// FreeImage loading the file, the header alone and then the whole image,
// with every allocation fenced: it ends with a signal where FreeImage reads
// past an allocation.
xo_test::command_result fenced_load(const std::string& path)
{
    return xo_test::run_command({XO_FENCED_FREEIMAGE_PROBE, path});
}

std::string fixture(const tiff_case& row)
{
    const std::string path = loading_fixtures::path_in_folder("editor_" + row.name + ".tif");
    tiff_fixtures::write_tiff(path, row, width, height);
    return path;
}

// FreeImage reads or writes past the IPTC block of a big-endian file, and
// reads past one that ends with its last record in a little-endian file.
bool unguarded_reads_past(const tiff_case& row)
{
    return row.caption_bytes > 0 && (row.big_endian || row.caption_bytes == 4);
}

bool has_metadata(const tiff_case& row)
{
    return row.caption_bytes > 0 || row.other_blocks;
}

// Loads the file with the decoder child run under valgrind, which finds no
// read or write outside what the child was given or allocated, in FreeImage,
// libtiff or our own code.
void expect_no_invalid_access_in_the_child(const std::string& path)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "valgrind does not run programs built with a sanitizer";
#endif
    if (!xo_test::have_program("valgrind"))
        GTEST_SKIP() << "valgrind is not installed";
    const std::string log = path + ".valgrind";
    const std::string wrapper = path + ".decoder.sh";
    xo_test::write_file(wrapper, "#!/bin/sh\nexec valgrind -q --error-exitcode=97 --log-file='" + log + "' '"
                                     + xo_test::binary_dir() + "/app/tavrik-decode' \"$@\"\n");
    ASSERT_EQ(xo_test::run_command({"chmod", "+x", wrapper}).exit_code, 0);
    const char* before = std::getenv(xo::decoder_program_variable);
    const std::string saved = before ? before : "";
    ::setenv(xo::decoder_program_variable, wrapper.c_str(), 1);
    const int children = xo::children_started();
    xo::image_freeimage image;
    const xo_test::console_output console = xo_test::console_of([&] { image.load(QString::fromStdString(path), {}); });
    ::setenv(xo::decoder_program_variable, saved.c_str(), 1);
    EXPECT_TRUE(image) << image.load_outcome().reason << console.err;
    EXPECT_EQ(xo::children_started(), children + 1);
    EXPECT_EQ(xo_test::read_file(log), "");
}

class EditorTiff : public testing::TestWithParam<tiff_case> {
protected:
    static void SetUpTestSuite() { xo::image_freeimage::init(); }
};

TEST_P(EditorTiff, LoadsWithItsPixelsOpaque)
{
    const std::string path = fixture(GetParam());
    xo::image_freeimage image;
    const xo_test::console_output console = xo_test::console_of([&] { image.load(QString::fromStdString(path), {}); });
    ASSERT_TRUE(image) << image.load_outcome().reason << console.err;
    EXPECT_EQ(console.err, "");
    ASSERT_EQ(image.bytes_per_pixel(), 4);
    const std::vector<unsigned char> expected = tiff_fixtures::expected_bgra(GetParam(), width, height);
    const xo_test::image_view want{expected.data(), width, height, width * 4, 4, 1};
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), want));
}

// A file with metadata or in big-endian order decodes in the child; a bare
// little-endian one, which FreeImage loads soundly, here.
TEST_P(EditorTiff, DecodesInTheChildUnlessPlain)
{
    const tiff_case& row = GetParam();
    const std::string file = xo_test::read_file(fixture(row));
    const bool plain = !row.big_endian && !has_metadata(row) && !row.grey_without_samples_per_pixel;
    EXPECT_EQ(xo::is_plain_tiff(data_of(file), file.size()), plain);
    EXPECT_EQ(decodes_in_child(file), !plain);
}

// The file as it is kills FreeImage where it reads past the IPTC block; the
// bytes the child gives it do not, and are the file itself where there is
// nothing FreeImage must not read.
TEST_P(EditorTiff, FreeImageReadsNothingOutsideTheBytesTheChildGivesIt)
{
    const std::string path = fixture(GetParam());
    const std::string original = xo_test::read_file(path);
    const std::string given = guarded(original);
    EXPECT_EQ(given == original, !has_metadata(GetParam()) && !GetParam().grey_without_samples_per_pixel);
    const std::string guarded_path = path + ".given.tif";
    xo_test::write_file(guarded_path, given);

    if (unguarded_reads_past(GetParam())) {
        const xo_test::command_result unguarded = fenced_load(path);
        EXPECT_EQ(unguarded.exit_code, -1) << "FreeImage no longer reads past this block:\n" << unguarded.output;
    }
    const xo_test::command_result result = fenced_load(guarded_path);
    EXPECT_EQ(result.exit_code, 0) << result.error;
    EXPECT_EQ(result.output, "96 x 64\n96 x 64\n");
}

TEST_P(EditorTiff, DecoderChildUnderValgrindMakesNoInvalidAccess)
{
    const std::string path = fixture(GetParam());
    const std::string file = xo_test::read_file(path);
    if (!decodes_in_child(file))
        GTEST_SKIP() << "a plain file decodes in the program";
    expect_no_invalid_access_in_the_child(path);
}

INSTANTIATE_TEST_SUITE_P(Files, EditorTiff, testing::ValuesIn(tiff_fixtures::editor_tiffs()), xo_test::case_name());

std::string hostile_fixture(const hostile_case& row)
{
    const std::string path = loading_fixtures::path_in_folder("hostile_" + row.name + ".tif");
    xo_test::write_file(path, row.make());
    return path;
}

class HostileTiff : public testing::TestWithParam<hostile_case> {
protected:
    static void SetUpTestSuite() { xo::image_freeimage::init(); }
};

// The main image loads in the child, which never makes a bitmap of a
// thumbnail's 256 MB; a file libtiff cannot read is refused in a word.
TEST_P(HostileTiff, LoadsItsMainImageWithoutTheThumbnail)
{
    const std::string path = hostile_fixture(GetParam());
    ASSERT_TRUE(decodes_in_child(xo_test::read_file(path)));
    xo::image_freeimage image;
    const xo_test::console_output console = xo_test::console_of([&] { image.load(QString::fromStdString(path), {}); });
    EXPECT_EQ(console.err, "");
    if (!GetParam().refusal.empty()) {
        EXPECT_FALSE(image);
        EXPECT_EQ(image.load_outcome().reason, GetParam().refusal);
        return;
    }
    ASSERT_TRUE(image) << image.load_outcome().reason;
    const std::vector<unsigned char> expected = hostile_tiffs::expected_bgra();
    const xo_test::image_view want{
        expected.data(), hostile_tiffs::width, hostile_tiffs::height, hostile_tiffs::width * 4, 4, 1};
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), want));
    EXPECT_LT(image.load_outcome().child_cost.peak_memory, 128u << 20);
}

TEST_P(HostileTiff, FreeImageReadsNothingOutsideTheBytesTheChildGivesIt)
{
    if (!GetParam().refusal.empty())
        GTEST_SKIP() << "FreeImage is not given this file";
    const std::string path = hostile_fixture(GetParam());
    const std::string guarded_path = path + ".given.tif";
    xo_test::write_file(guarded_path, guarded(xo_test::read_file(path)));
    const xo_test::command_result result = fenced_load(guarded_path);
    EXPECT_EQ(result.exit_code, 0) << result.error;
    EXPECT_EQ(result.output, "64 x 48\n64 x 48\n");
}

// The decoder child itself under valgrind: no read or write outside what
// it was given or allocated, in FreeImage, libtiff or our own code.
TEST_P(HostileTiff, DecoderChildUnderValgrindMakesNoInvalidAccess)
{
    if (!GetParam().refusal.empty())
        GTEST_SKIP() << "no child is started for this file";
    expect_no_invalid_access_in_the_child(hostile_fixture(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Files, HostileTiff, testing::ValuesIn(hostile_tiffs::hostile_tiffs()), xo_test::case_name());

class PlainTiff : public testing::TestWithParam<hostile_tiffs::plain_case> {
protected:
    static void SetUpTestSuite() { xo::image_freeimage::init(); }
};

// A plain file loads here, FreeImage reading nothing outside it, any other
// in a child, with the same pixels.
TEST_P(PlainTiff, LoadsHereOnlyWhenPlain)
{
    const std::string path = loading_fixtures::path_in_folder("plain_" + GetParam().name + ".tif");
    xo_test::write_file(path, GetParam().make());
    const std::string file = xo_test::read_file(path);
    EXPECT_EQ(xo::is_plain_tiff(data_of(file), file.size()), GetParam().plain);
    const int children = xo::children_started();
    xo::image_freeimage image;
    const xo_test::console_output console = xo_test::console_of([&] { image.load(QString::fromStdString(path), {}); });
    EXPECT_EQ(xo::children_started(), children + (GetParam().plain ? 0 : 1));
    ASSERT_TRUE(image) << image.load_outcome().reason << console.err;
    const std::vector<unsigned char> expected = hostile_tiffs::expected_bgra();
    const xo_test::image_view want{
        expected.data(), hostile_tiffs::width, hostile_tiffs::height, hostile_tiffs::width * 4, 4, 1};
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), want));
    if (GetParam().plain) {
        const xo_test::command_result result = fenced_load(path);
        EXPECT_EQ(result.exit_code, 0) << result.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PlainTiff, testing::ValuesIn(hostile_tiffs::plain_candidates()), xo_test::case_name());

// ---- the plan on its own ------------------------------------------------------------

struct refused_case {
    std::string name;
    std::string bytes;
    std::string refusal;
};

using xo_test::operator<<;

std::string le16(unsigned value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string le32(unsigned value)
{
    return le16(value & 0xFFFF) + le16(value >> 16);
}

// 4096 entries of an 8-bit grey image without SamplesPerPixel: with it,
// one more than libtiff reads.
std::string full_grey_directory()
{
    std::string directory =
        le16(4096) + le16(258) + le16(3) + le32(1) + le32(8) + le16(262) + le16(3) + le32(1) + le32(1);
    for (unsigned tag = 50000; tag < 50000 + 4094; ++tag)
        directory += le16(tag) + le16(3) + le32(1) + le32(1);
    return directory + le32(0);
}

// Each is a file libtiff cannot open either, but the last, which it could
// only open without the repair FreeImage needs.
std::vector<refused_case> refused_cases()
{
    const std::string classic = std::string("II*\0", 4);
    return {
        {"NoSignature", "GIF89a and more", "it is not a TIFF file"},
        {"ShortHeader", classic + "\x08", "its TIFF header is damaged"},
        {"BigTiffOffsetSizeNotEight", std::string("II+\0\x04\0\0\0", 8) + std::string(8, '\0'),
         "its TIFF header is damaged"},
        {"FirstOffsetZero", classic + le32(0), "its first TIFF directory cannot be read"},
        {"CountPastTheEnd", classic + le32(8) + "\x01", "its first TIFF directory cannot be read"},
        {"EntriesPastTheEnd", classic + le32(8) + le16(2) + std::string(12, '\0'),
         "its first TIFF directory cannot be read"},
        {"MoreThan4096Entries", classic + le32(8) + le16(4097) + std::string(4097 * 12, '\0'),
         "its first TIFF directory cannot be read"},
        {"SamplesPerPixelBeyond4096Entries", classic + le32(8) + full_grey_directory(),
         "its first TIFF directory has too many entries"},
    };
}

class TiffRefused : public testing::TestWithParam<refused_case> {};

TEST_P(TiffRefused, WithItsReason)
{
    const std::string& bytes = GetParam().bytes;
    const xo::tiff_edits edits = xo::plan_tiff_edits(data_of(bytes), bytes.size());
    EXPECT_EQ(edits.refusal, GetParam().refusal);
    EXPECT_FALSE(xo::is_plain_tiff(data_of(bytes), bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(Files, TiffRefused, testing::ValuesIn(refused_cases()), xo_test::case_name());

// A directory without its next offset at the end of the file, and one of
// 4096 entries, are what libtiff reads.
TEST(TiffEdits, AcceptWhatLibtiffReads)
{
    const std::string classic = std::string("II*\0", 4) + le32(8);
    const std::string without_next = classic + le16(1) + le16(256) + le16(3) + le32(1) + le32(64);
    EXPECT_EQ(xo::plan_tiff_edits(data_of(without_next), without_next.size()).refusal, "");
    std::string most = classic + le16(4096);
    for (unsigned tag = 50000; tag < 50000 + 4096; ++tag)
        most += le16(tag) + le16(3) + le32(1) + le32(1);
    most += le32(0);
    const xo::tiff_edits edits = xo::plan_tiff_edits(data_of(most), most.size());
    EXPECT_EQ(edits.refusal, "");
    EXPECT_FALSE(edits.changes_anything());
}

// The edits write the header's offset and what follows the file, nothing
// else: the pixels and every value stay where they were.
TEST(TiffEdits, WriteOnlyTheFirstOffsetAndAfterTheFile)
{
    for (const hostile_case& row : hostile_tiffs::hostile_tiffs()) {
        if (!row.refusal.empty())
            continue;
        const std::string file = row.make();
        const std::string given = guarded(file);
        ASSERT_GT(given.size(), file.size()) << row.name;
        const std::size_t header = file.compare(0, 4, "MM\0+", 4) == 0 || file.compare(0, 4, "II+\0", 4) == 0 ? 16 : 8;
        EXPECT_EQ(given.substr(header, file.size() - header), file.substr(header)) << row.name;
        EXPECT_EQ(given.substr(0, 4), file.substr(0, 4)) << row.name;
    }
}

} // namespace
