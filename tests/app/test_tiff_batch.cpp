// The real program over sound TIFF files as editors write them (either byte
// order, strips and tiles, uncompressed, LZW and deflate, IPTC, EXIF, XMP,
// ICC and Photoshop blocks, grey without SamplesPerPixel): every image is
// written with the source's colours, the output at the source's size keeps
// the IPTC caption, and a big-endian file's IPTC block no longer breaks the
// program's heap and ends the batch. And over crafted TIFF files that broke
// the batch or cost gigabytes: the batch goes on, each costs one line at
// most, and the image after it is written.

#include "program_run.h"

#include "image/hostile_tiffs.h"
#include "image/tiff_fixtures.h"

#include "support/case_name.h"
#include "support/test_env.h"


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using hostile_tiffs::hostile_case;
using testing::HasSubstr;
using testing::Not;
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
    const std::string out = app_test::make_output_folder(dir);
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

// The mean of red, green and blue (0 to 1) of the crafted files' main image.
std::vector<double> mean_of_main_image()
{
    const std::vector<unsigned char> pixels = hostile_tiffs::expected_bgra();
    std::vector<double> sums(3, 0.0);
    for (std::size_t at = 0; at < pixels.size(); at += 4)
        for (std::size_t c = 0; c < 3; ++c)
            sums[c] += pixels[at + 2 - c];
    for (double& sum : sums)
        sum /= 255.0 * double(pixels.size() / 4);
    return sums;
}

class BatchOverHostileTiffs : public testing::TestWithParam<hostile_case> {};

TEST_P(BatchOverHostileTiffs, GoesOnWithOneLineAtMostAndWritesTheImageAfter)
{
    const hostile_case& row = GetParam();
    const std::string dir = xo_test::make_temp_subdir("hostile_tiff_" + row.name);
    const std::string out = app_test::make_output_folder(dir);
    const std::string hostile = dir + "/hostile.tif";
    const std::string after = dir + "/after.jpg";
    xo_test::write_file(hostile, row.make());
    app_test::make_image({"-seed", "3", "-size", "300x200", "plasma:red-blue", after});
    app_test::use_output_folder(out);

    app_test::program_run program({hostile, after});
    ASSERT_EQ(program.wait(), 0) << program.errors();
    const std::string console = program.output() + program.errors();
    app_test::expect_output_of(after, out + "/after_1500x1000.jpg", 1500, 1000);
    EXPECT_THAT(console, Not(HasSubstr("FreeImage Error")));
    EXPECT_THAT(console, Not(HasSubstr("LibTIFF Error")));
    if (!row.refusal.empty()) {
        EXPECT_EQ(app_test::count_lines_starting(console, "Skipping "), 1) << console;
        EXPECT_EQ(app_test::skipped_line(console, hostile), "Skipping " + hostile + ": " + row.refusal + ".");
        return;
    }
    EXPECT_EQ(app_test::count_lines_starting(console, "Skipping "), 0) << console;
    const std::vector<double> written = app_test::size_and_mean(out + "/hostile_1500x1125.jpg");
    ASSERT_EQ(written.size(), 5u) << console;
    const std::vector<double> mean = mean_of_main_image();
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(written[c + 2], mean[c], 0.02) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(Files, BatchOverHostileTiffs, testing::ValuesIn(hostile_tiffs::hostile_tiffs()),
                         xo_test::case_name());

} // namespace
