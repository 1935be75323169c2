// The real program over sound TIFF files as editors write them (either byte
// order, strips and tiles, uncompressed, LZW and deflate, IPTC, EXIF, XMP,
// ICC and Photoshop blocks, grey without SamplesPerPixel): every image is
// written with the source's colours, the output at the source's size keeps
// the IPTC caption, and a big-endian file's IPTC block no longer breaks the
// program's heap and ends the batch.

#include "program_run.h"

#include "image/tiff_fixtures.h"

#include "support/case_name.h"
#include "support/test_env.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <string>

using tiff_fixtures::tiff_case;

namespace {

std::string exif_tag(const std::string& path, const std::string& tag)
{
    return xo_test::run_command({"exiftool", "-s3", "-" + tag, path}).output;
}

class BatchOverEditorTiffs : public testing::TestWithParam<tiff_case> {};

TEST_P(BatchOverEditorTiffs, WritesEveryImageAndKeepsTheCaptionAtItsSize)
{
    const tiff_case& row = GetParam();
    const std::string dir = xo_test::make_temp_subdir("tiff_batch_" + row.name);
    const std::string out = dir + "/out";
    QDir().mkpath(QString::fromStdString(out));
    // The first fills the default box as it is; the second is enlarged into it.
    const std::string at_size = dir + "/at_size.tif";
    const std::string small = dir + "/small.tif";
    tiff_fixtures::write_tiff(at_size, row, 1500, 1000);
    tiff_fixtures::write_tiff(small, row, 150, 100);
    app_test::use_output_folder(out);

    app_test::program_run program({at_size, small});
    ASSERT_EQ(program.wait(), 0) << program.errors();
    EXPECT_EQ(app_test::count_lines_starting(program.output(), "Skipping "), 0) << program.output();
    const std::string same = out + "/at_size_1500x1000.jpg";
    const std::string scaled = out + "/small_1500x1000.jpg";
    app_test::expect_output_of(at_size, same, 1500, 1000);
    app_test::expect_output_of(small, scaled, 1500, 1000);
    const std::string caption = row.caption_bytes > 0 ? tiff_fixtures::caption_of(row.caption_bytes) + "\n" : "";
    EXPECT_EQ(exif_tag(same, "IPTC:Caption-Abstract"), caption);
    EXPECT_EQ(exif_tag(scaled, "IPTC:Caption-Abstract"), "");
    if (row.other_blocks) {
        EXPECT_EQ(exif_tag(same, "Artist"), "Jane Roe\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BatchOverEditorTiffs, testing::ValuesIn(tiff_fixtures::editor_tiffs()),
                         xo_test::case_name());

} // namespace
