// Sound TIFF files as editors write them (either byte order, strips and
// tiles, uncompressed, LZW and deflate, IPTC, EXIF, XMP, ICC and Photoshop
// blocks, grey without SamplesPerPixel): loading gives their pixels, opaque,
// and FreeImage reads nothing outside the bytes loading gives it, where it
// reads and writes past the IPTC block of the files as they are.

#include "loading_fixtures.h"
#include "tiff_fixtures.h"

#include "support/capture.h"
#include "support/case_name.h"
#include "support/image_compare.h"
#include "support/test_env.h"

#include "xo/exif_guard.h"
#include "xo/image_freeimage.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tiff_fixtures::tiff_case;

namespace {

constexpr int width = 96;
constexpr int height = 64;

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

// It also loses an ICC profile beside an EXIF directory.
bool freeimage_mishandles(const tiff_case& row)
{
    return unguarded_reads_past(row) || row.grey_without_samples_per_pixel || row.other_blocks;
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

// FreeImage with every allocation fenced: the file as it is kills it where
// FreeImage reads past the IPTC block; the bytes loading gives it do not,
// and are the file itself where it mishandles nothing.
TEST_P(EditorTiff, FreeImageReadsNothingOutsideTheBytesItIsGiven)
{
    const std::string path = fixture(GetParam());
    const QByteArray original = QByteArray::fromStdString(xo_test::read_file(path));
    QByteArray given;
    const xo_test::console_output console =
        xo_test::console_of([&] { given = xo::bytes_for_freeimage(original, path); });
    EXPECT_EQ(console.err, "") << "a sound file is repaired without a word";
    EXPECT_EQ(given == original, !freeimage_mishandles(GetParam()));
    const std::string guarded = path + ".given.tif";
    xo_test::write_file(guarded, given.toStdString());

    if (unguarded_reads_past(GetParam())) {
        const xo_test::command_result unguarded = xo_test::run_command({XO_FENCED_FREEIMAGE_PROBE, path});
        EXPECT_EQ(unguarded.exit_code, -1) << "FreeImage no longer reads past this block:\n" << unguarded.output;
    }
    const xo_test::command_result result = xo_test::run_command({XO_FENCED_FREEIMAGE_PROBE, guarded});
    EXPECT_EQ(result.exit_code, 0) << result.error;
    EXPECT_EQ(result.output, "96 x 64\n96 x 64\n");
}

INSTANTIATE_TEST_SUITE_P(Files, EditorTiff, testing::ValuesIn(tiff_fixtures::editor_tiffs()), xo_test::case_name());

} // namespace
