// The real program over a JPEG, a WebP, a JNG and a Photoshop file of a few
// kilobytes whose EXIF preview (and the Photoshop file's thumbnail) claims
// 16000 x 16000 pixels: FreeImage decoded such a preview whole wherever it
// read the block (1.5 GB and some 20 s a file). Now the batch says nothing
// of them, writes them at their size with the preview still in their EXIF,
// and stays within what their own images cost.

#include "program_run.h"

#include "image/exif_fixtures.h"
#include "image/loading_fixtures.h"
#include "image/psd_fixtures.h"

#include "support/case_name.h"
#include "support/test_env.h"

#include <QDir>
#include <QString>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>

using namespace exif_fixtures;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

struct bomb_case {
    std::string name;
    std::string suffix;
    // Writes the image at `path` (48 x 32) with the EXIF payload.
    std::function<void(const std::string& path, const std::string& payload)> write;
};

void write_jpeg(const std::string& path, const std::string& payload)
{
    app_test::make_image({"-seed", "7", "-size", "48x32", "plasma:red-blue", "-strip", path + ".plain.jpg"});
    xo_test::write_file(path, jpeg_with_segments(xo_test::read_file(path + ".plain.jpg"), jpeg_segment(0xE1, payload)));
}

void write_webp(const std::string& path, const std::string& payload)
{
    app_test::make_image(
        {"-seed", "7", "-size", "48x32", "plasma:red-blue", "-define", "webp:lossless=true", path + ".plain.webp"});
    const std::string image_chunk = xo_test::read_file(path + ".plain.webp").substr(12);
    xo_test::write_file(path, webp_with_exif(image_chunk, 48, 32, payload));
}

// A JNG file holds a JPEG stream in its JDAT chunks, here cut into several.
void write_jng(const std::string& path, const std::string& payload)
{
    app_test::make_image({"-seed", "7", "-size", "48x32", "plasma:red-blue", "-strip", path + ".plain.jpg"});
    const std::string jpeg = jpeg_with_segments(xo_test::read_file(path + ".plain.jpg"), jpeg_segment(0xE1, payload));
    xo_test::write_file(path, jng_file(jpeg, 48, 32, 1000));
}

// A Photoshop file keeps its EXIF structure in resource 1058, without the
// "Exif\0\0" of the payload.
void write_psd(const std::string& path, const std::string& payload)
{
    xo_test::write_file(path, psd_fixtures::photoshop_file(psd_fixtures::resource(1058, payload.substr(6)), 48, 32));
}

// The same with a thumbnail resource (1036) whose JPEG claims 16000 x 16000
// pixels too.
void write_psd_with_thumbnail(const std::string& path, const std::string& payload)
{
    loading_fixtures::write_size_bomb_jpeg(path + ".thumbnail.jpg", 16000, 16000);
    const std::string thumbnail =
        psd_fixtures::resource(1036, psd_fixtures::thumbnail_data(xo_test::read_file(path + ".thumbnail.jpg")));
    xo_test::write_file(path, psd_fixtures::photoshop_file(thumbnail + psd_fixtures::resource(1058, payload.substr(6)),
                                                           48, 32));
}

int lines_naming(const std::string& console, const std::string& path)
{
    int count = 0;
    for (const QString& line : QString::fromStdString(console).split('\n'))
        count += line.contains(QString::fromStdString(path)) ? 1 : 0;
    return count;
}

class PreviewBombBatch : public testing::TestWithParam<bomb_case> {};

TEST_P(PreviewBombBatch, WritesTheImageWithItsPreviewAndNothingMore)
{
    const bomb_case& row = GetParam();
    const std::string dir = xo_test::make_temp_subdir("preview_bomb_" + row.name);
    const std::string out = app_test::make_output_folder(dir);
    const std::string preview = dir + "/preview.jpg";
    loading_fixtures::write_size_bomb_jpeg(preview, 16000, 16000);
    camera_block block = make_camera_block(xo_test::read_file(preview));
    block.tiff.put16(tiff_builder::value_at(block.ifd0, orientation_entry), 1);
    const std::string bomb = dir + "/bomb" + row.suffix;
    row.write(bomb, exif_payload(block.tiff.bytes()));
    const std::string good = dir + "/good.jpg";
    app_test::make_image({"-size", "64x48", "gradient:red-blue", good});
    app_test::use_output_folder_at_full_size(out);

    app_test::run_options options;
    options.watch_memory = true;
    app_test::program_run program({bomb, good}, options);
    ASSERT_EQ(program.wait(), 0) << program.errors();
    // Each image gets the line of its colour profile; the bomb nothing more.
    const std::string console = program.output() + program.errors();
    EXPECT_EQ(lines_naming(console, bomb), lines_naming(console, good)) << console;
    EXPECT_EQ(lines_naming(console, bomb), 1) << console;

    const std::string output = out + "/bomb_48x32.jpg";
    EXPECT_TRUE(app_test::decodes_completely(output)) << console;
    EXPECT_TRUE(app_test::decodes_completely(out + "/good_64x48.jpg")) << console;
    EXPECT_EQ(xo_test::run_command({"exiftool", "-b", "-ThumbnailImage", output}).output, xo_test::read_file(preview));

    const app_test::memory_peaks peaks = program.memory();
    std::cout << "Peak memory of the program and its children: " << peaks.sampled_sum_kb / 1024
              << " MB sampled, at most " << peaks.bound_kb / 1024 << " MB" << std::endl;
    if (!app_test::sanitized_build) {
        // The preview alone took 1.5 GB.
        EXPECT_LT(peaks.bound_kb, 600 * 1024);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PreviewBombBatch,
                         testing::Values(bomb_case{"Jpeg", ".jpg", write_jpeg}, bomb_case{"WebP", ".webp", write_webp},
                                         bomb_case{"Jng", ".jng", write_jng}, bomb_case{"Psd", ".psd", write_psd},
                                         bomb_case{"PsdWithThumbnail", ".psd", write_psd_with_thumbnail}),
                         xo_test::case_name());

} // namespace
