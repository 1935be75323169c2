// The batch, end to end: images generated here, outputs checked with
// ImageMagick and ExifTool.

#include "compositing.h"
#include "mainwindow.h"
#include "program_run.h"
#include "scan_dir.h"

#include "support/case_name.h"
#include "image/loading_fixtures.h"
#include "support/png_chunks.h"
#include "support/address_space_limit.h"
#include "support/capture.h"
#include "support/image_compare.h"
#include "support/test_env.h"

#include "xo/button.h"
#include "xo/exiftool.h"
#include "xo/exiftool_worker.h"
#include "xo/fader.h"
#include "xo/file_io.h"
#include "xo/global_storage.h"
#include "xo/image_freeimage.h"
#include "xo/image_io_stop.h"
#include "xo/input_dark.h"
#include "xo/message_handler.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QUrl>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using app_test::insert_broken_icc_profile;
using app_test::skipped_line;
using app_test::skipped_lines;
using testing::HasSubstr;
using xo_test::file_exists;
using xo_test::run_command;

using xo_test::operator<<; // case tables print as their rows' names

namespace {

using xo_test::operator<<; // case tables print as their rows' names

const char* const convert = "convert-im6.q16";
const char* const identify = "identify-im6.q16";

// Makes an image with ImageMagick from one of its sources, e.g. "gradient:".
void make_image(const std::string& path, int width, int height, const std::string& source = "plasma:fractal",
                const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args = {convert, "-seed", "7", "-size",
                                     std::to_string(width) + "x" + std::to_string(height), source};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    const auto result = run_command(args);
    ASSERT_EQ(result.exit_code, 0) << result.error;
}

struct image_facts {
    int width = 0;
    int height = 0;
    int quality = 0;
};

image_facts identify_jpeg(const std::string& path)
{
    const auto result = run_command({identify, "-format", "%w %h %Q", path});
    image_facts facts;
    std::istringstream(result.output) >> facts.width >> facts.height >> facts.quality;
    return facts;
}

// The embedded ICC profile carries the time it was made; everything else of
// the file must be the same.
std::string without_profile_date(std::string jpeg)
{
    const std::string marker("ICC_PROFILE\0", 12);
    const std::size_t at = jpeg.find(marker);
    const std::size_t profile = at + marker.size() + 2; // sequence number and count
    if (at != std::string::npos && profile + 36 <= jpeg.size())
        std::fill(jpeg.begin() + static_cast<std::ptrdiff_t>(profile + 24),
                  jpeg.begin() + static_cast<std::ptrdiff_t>(profile + 36), '\0');
    return jpeg;
}

// A JPEG with every metadata segment taken out (EXIF, XMP, the profile):
// its frame and compressed pixels.
std::string without_metadata(const std::string& path)
{
    const std::string bare = path + ".bare.jpg";
    EXPECT_EQ(run_command({"exiftool", "-q", "-all=", "-o", bare, path}).exit_code, 0);
    return xo_test::read_file(bare);
}

std::string exif_tag(const std::string& path, const std::string& tag)
{
    return run_command({"exiftool", "-s3", "-" + tag, path}).output;
}

class Batch : public testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        dir = xo_test::make_temp_subdir("batch");
        window = std::make_unique<MainWindow>(nullptr);
        window->rb_original->setChecked(true);
        window->rb_default->setChecked(true);
        window->open_after->setChecked(false);
    }

    void use_custom(int width, int height, int quality, const QString& suffix)
    {
        window->rb_custom->setChecked(true);
        window->rb_px->setChecked(true);
        window->x_edit->setText(QString::number(width));
        window->y_edit->setText(QString::number(height));
        window->quality_fader->set_value(static_cast<float>(quality), false);
        window->suffix_edit->setText(suffix);
    }

    void use_percent(double percent)
    {
        window->rb_custom->setChecked(true);
        window->rb_percent->setChecked(true);
        window->x_edit->setText(QString::number(percent));
        window->quality_fader->set_value(60, false);
        window->suffix_edit->setText("_<size>");
    }

    // Whether the control shows once the window does. The window itself is
    // not shown: painting it at every image would slow the batch several
    // times over on an emulated processor.
    bool shown_in_the_window(const QWidget* control) const { return control->isVisibleTo(window.get()); }

    std::string run(const std::vector<std::string>& paths)
    {
        xo_test::captured_stdout captured_out;
        window->process_files(paths);
        return captured_out.text();
    }

    std::string dir;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(Batch, DefaultSettingsFitIntoTheDefaultBoxAtQuality60)
{
    const std::string source = dir + "/photo.png";
    make_image(source, 4000, 3000, "gradient:");
    run({source});
    const std::string output = dir + "/photo_1500x1125.jpg";
    ASSERT_TRUE(file_exists(output));
    const image_facts facts = identify_jpeg(output);
    EXPECT_EQ(facts.width, 1500);
    EXPECT_EQ(facts.height, 1125);
    EXPECT_EQ(facts.quality, 60);
    EXPECT_EQ(window->counter_label->text(), "1/1");
    EXPECT_EQ(window->status_label->text(), "Done");
    EXPECT_EQ(exif_tag(output, "Orientation#"), "1\n");
    EXPECT_EQ(exif_tag(output, "ExifImageWidth"), "1500\n");
    EXPECT_EQ(QSettings().value("dir_last_file").toString().toStdString(), dir);
}

TEST_F(Batch, SameSizeOutputIsACopyThatKeepsTheTags)
{
    const std::string source = dir + "/portrait.jpg";
    make_image(source, 1000, 1500);
    ASSERT_EQ(run_command({"exiftool", "-q", "-overwrite_original", "-Artist=Jane Roe", "-Copyright=CC0", source})
                  .exit_code,
              0);
    run({source});
    const std::string output = dir + "/portrait_1000x1500.jpg";
    ASSERT_TRUE(file_exists(output));
    EXPECT_EQ(identify_jpeg(output).width, 1000);
    EXPECT_EQ(exif_tag(output, "Artist"), "Jane Roe\n");
    EXPECT_EQ(exif_tag(output, "Copyright"), "CC0\n");
    EXPECT_FALSE(file_exists(output + "_original"));
}

TEST_F(Batch, ScaledOutputCarriesOnlyTheNewSizeAndOrientation)
{
    const std::string source = dir + "/small.jpg";
    make_image(source, 640, 480);
    ASSERT_EQ(run_command({"exiftool", "-q", "-overwrite_original", "-Artist=Jane Roe", source}).exit_code, 0);
    run({source});
    const std::string output = dir + "/small_1500x1125.jpg";
    ASSERT_TRUE(file_exists(output));
    EXPECT_EQ(identify_jpeg(output).width, 1500) << "smaller images are enlarged";
    EXPECT_EQ(exif_tag(output, "Artist"), "");
    EXPECT_EQ(exif_tag(output, "ExifImageHeight"), "1125\n");
}

// The Pentax sample is stored turned: the batch turns it upright at its
// size, and the maker note comes with the rest of its EXIF block.
TEST_F(Batch, TurnedCameraPhotoAtItsSizeKeepsItsMakerNote)
{
    const std::string source = dir + "/pentax.jpg";
    ASSERT_EQ(run_command({"cp", xo_test::source_dir() + "/tests/fixtures/makernotes/Pentax_II.jpg", source}).exit_code,
              0);
    ASSERT_NE(exif_tag(source, "Orientation#"), "1\n");
    const std::string notes = run_command({"exiftool", "-a", "-s", "-s", "-MakerNotes:all", source}).output;
    ASSERT_FALSE(notes.empty());
    use_custom(8, 8, 90, "_out");
    run({source});
    const std::string output = dir + "/pentax_out.jpg";
    ASSERT_TRUE(file_exists(output));
    EXPECT_EQ(exif_tag(output, "Orientation#"), "1\n");
    const std::string kept = run_command({"exiftool", "-a", "-s", "-s", "-MakerNotes:all", output}).output;
    EXPECT_EQ(QString::fromStdString(kept).count('\n'), QString::fromStdString(notes).count('\n'));
}

struct preview_case {
    const char* name;
    const char* orientation; // the source's, as ExifTool writes it
    const char* size;        // of the output, in its name: the source's, upright
    bool keeps_preview;
};

class BatchPreview : public Batch, public testing::WithParamInterface<preview_case> {};

// A photo written at its size keeps its EXIF block, the preview image in it
// too; a preview stored the old way round would show turned once the pixels
// are upright and the orientation says so, so a turned photo's goes.
TEST_P(BatchPreview, StaysOnlyWhereThePixelsDidNotTurn)
{
    const preview_case& c = GetParam();
    const std::string source = dir + "/photo.jpg";
    make_image(source, 64, 48, "plasma:", {"-quality", "90"});
    const std::string preview = dir + "/preview.jpg";
    make_image(preview, 16, 12, "plasma:", {"-quality", "90"});
    ASSERT_EQ(run_command({"exiftool", "-q", "-overwrite_original", std::string("-Orientation#=") + c.orientation,
                           "-ThumbnailImage<=" + preview, source})
                  .exit_code,
              0);
    ASSERT_NE(exif_tag(source, "ThumbnailLength"), "");
    use_custom(64, 64, 90, "_<size>");
    run({source});
    const std::string output = dir + "/photo_" + c.size + ".jpg";
    ASSERT_TRUE(file_exists(output));
    EXPECT_EQ(exif_tag(output, "Orientation#"), "1\n");
    EXPECT_EQ(exif_tag(output, "ThumbnailLength") != "", c.keeps_preview);
}

INSTANTIATE_TEST_SUITE_P(Orientations, BatchPreview,
                         testing::Values(preview_case{"Upright", "1", "64x48", true},
                                         preview_case{"TurnedQuarter", "6", "48x64", false},
                                         preview_case{"UpsideDown", "3", "64x48", false}),
                         xo_test::case_name());

struct turned_box_case {
    const char* name;
    int box_width, box_height;
    const char* size; // of the output, in its name
};

class BatchTurnedPhoto : public Batch, public testing::WithParamInterface<turned_box_case> {};

// A photograph is scaled while it decodes, turned by the orientation its
// EXIF block gives; loading's own orientation (ExifTool's, here from XMP
// alone) decides. Both files must give the same pixels, also when the turned
// photo fits the box exactly and is only turned while the guessed scaling
// still runs; at that size the output keeps the EXIF block the first has.
TEST_P(BatchTurnedPhoto, IsTheSameWhereverItsOrientationIsTagged)
{
    const turned_box_case& c = GetParam();
    const std::string exif_tagged = dir + "/exif.jpg";
    make_image(exif_tagged, 640, 480, "plasma:", {"-sampling-factor", "2x1", "-quality", "90"});
    const std::string xmp_tagged = dir + "/xmp.jpg";
    ASSERT_EQ(run_command({"cp", exif_tagged, xmp_tagged}).exit_code, 0);
    ASSERT_EQ(run_command({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", exif_tagged}).exit_code, 0);
    ASSERT_EQ(run_command({"exiftool", "-q", "-overwrite_original", "-XMP-tiff:Orientation#=6", xmp_tagged}).exit_code,
              0);
    ASSERT_EQ(exif_tag(xmp_tagged, "EXIF:Orientation"), "");
    use_custom(c.box_width, c.box_height, 80, "_<size>");
    run({exif_tagged, xmp_tagged});
    const std::string from_exif = dir + "/exif_" + c.size + ".jpg";
    const std::string from_xmp = dir + "/xmp_" + c.size + ".jpg";
    ASSERT_TRUE(file_exists(from_exif));
    ASSERT_TRUE(file_exists(from_xmp));
    EXPECT_TRUE(without_metadata(from_exif) == without_metadata(from_xmp));
    EXPECT_EQ(exif_tag(from_exif, "Orientation#"), "1\n");
    EXPECT_EQ(exif_tag(from_xmp, "Orientation#"), "1\n");
}

INSTANTIATE_TEST_SUITE_P(Boxes, BatchTurnedPhoto,
                         testing::Values(turned_box_case{"Scaled", 300, 300, "225x300"},
                                         turned_box_case{"FitsExactly", 480, 640, "480x640"}),
                         xo_test::case_name());

struct percent_case {
    const char* name;
    int width, height;
    double percent;
    const char* output;
    int out_w, out_h;
};

class BatchPercent : public Batch, public testing::WithParamInterface<percent_case> {};

TEST_P(BatchPercent, ScalesByThePercentage)
{
    const percent_case& c = GetParam();
    const std::string source = dir + "/photo.png";
    make_image(source, c.width, c.height, "gradient:");
    use_percent(c.percent);
    run({source});
    const std::string output = dir + "/" + c.output;
    ASSERT_TRUE(file_exists(output)) << output;
    EXPECT_EQ(identify_jpeg(output).width, c.out_w);
    EXPECT_EQ(identify_jpeg(output).height, c.out_h);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchPercent,
                         testing::Values(percent_case{"Half", 3000, 2000, 50, "photo_1500x1000.jpg", 1500, 1000},
                                         percent_case{"Eighth", 4000, 3000, 12.5, "photo_500x375.jpg", 500, 375}),
                         xo_test::case_name());

TEST_F(Batch, EmptySuffixPerFolderMode)
{
    const std::string source = dir + "/photo.png";
    make_image(source, 400, 300, "gradient:");
    const std::string custom_dir = dir + "/out";
    window->folder_edit->setText(QString::fromStdString(custom_dir));

    use_custom(200, 200, 60, "");
    window->rb_original->setChecked(true);
    run({source});
    EXPECT_TRUE(file_exists(dir + "/photo_200x150.jpg")) << "the source's folder never gets an empty suffix";

    use_custom(200, 200, 60, "");
    window->rb_subfolder->setChecked(true);
    run({source});
    EXPECT_TRUE(file_exists(dir + "/Tavrik/photo.jpg"));

    window->rb_custom_dir->setChecked(true);
    run({source});
    EXPECT_TRUE(file_exists(custom_dir + "/photo.jpg"));
}

TEST_F(Batch, CustomBoxQualityAndKeywords)
{
    const std::string source = dir + "/photo.png";
    make_image(source, 4000, 3000, "gradient:");
    use_custom(800, 800, 80, "<x>_<longedge>_<quality>q");
    run({source});
    const std::string output = dir + "/photo800_800_80q.jpg";
    ASSERT_TRUE(file_exists(output));
    const image_facts facts = identify_jpeg(output);
    EXPECT_EQ(facts.width, 800);
    EXPECT_EQ(facts.height, 600);
    EXPECT_EQ(facts.quality, 80);
}

TEST_F(Batch, NamesAndSuffixTest)
{
    make_image(dir + "/photo.tar.png", 300, 200, "gradient:");
    make_image(dir + "/IMAGE.JPG", 300, 200, "gradient:");
    xo_test::write_file(dir + "/shot.cr2", "not really raw");
    xo_test::write_file(dir + "/notes.txt", "text");
    const std::string console =
        run({dir + "/photo.tar.png", dir + "/IMAGE.JPG", dir + "/shot.cr2", dir + "/notes.txt", dir + "/missing.png"});
    EXPECT_TRUE(file_exists(dir + "/photo.tar_1500x1000.jpg"));
    EXPECT_TRUE(file_exists(dir + "/IMAGE_1500x1000.jpg"));
    EXPECT_THAT(console, HasSubstr("Not loading " + dir +
                                   "/shot.cr2 as it's suffix 'cr2' is not in the list of normal images.\n"));
    EXPECT_THAT(console, HasSubstr("Not loading " + dir +
                                   "/notes.txt as it's suffix 'txt' is not in the list of normal images.\n"));
    EXPECT_EQ(window->counter_label->text(), "5/5") << "a missing file counts as done";
}

TEST_F(Batch, AlphaIsBlendedTowardWhite)
{
    // Left half fully transparent black, right half half-transparent black.
    const std::string source = dir + "/alpha.png";
    make_image(source, 200, 100, "xc:black",
               {"-alpha", "set", "-channel", "A", "-fx", "i<w/2 ? 0 : 0.5", "+channel", "-define",
                "png:color-type=6"});
    use_custom(200, 200, 95, "_out");
    run({source});
    const std::string output = dir + "/alpha_out.jpg";
    ASSERT_TRUE(file_exists(output));
    auto pixel = [&](int x, int y) {
        const auto r = run_command({convert, output, "-format",
                                    "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.r)]", "info:"});
        return std::stoi(r.output);
    };
    EXPECT_NEAR(pixel(20, 50), 255, 3);
    EXPECT_NEAR(pixel(180, 50), 128, 3);
}

TEST_F(Batch, Zero32BitAlphaIsTreatedAsOpaque)
{
    const std::string source = dir + "/opaque.bmp";
    make_image(source, 64, 32, "xc:rgb(200,40,40)", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "0",
                                                     "+channel", "-define", "bmp:format=bmp3", "-define", "bmp3:alpha=true"});
    use_custom(64, 64, 95, "_out");
    run({source});
    const auto r = run_command({convert, dir + "/opaque_out.jpg", "-format", "%[fx:int(255*p{30,15}.r)] "
                                                                             "%[fx:int(255*p{30,15}.g)]",
                                "info:"});
    int red = 0, green = 0;
    std::istringstream(r.output) >> red >> green;
    EXPECT_NEAR(red, 200, 4);
    EXPECT_NEAR(green, 40, 4);
}

TEST_F(Batch, CancelDuringTheThirdImage)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        paths.push_back(dir + "/img" + std::to_string(i) + ".png");
        make_image(paths.back(), 120, 80, "gradient:");
    }
    // The third image is saved when the progress reaches 3: Cancel is clicked
    // there, twice, before the events of that image are processed. Until the
    // batch has stopped, the button says so.
    QString while_stopping;
    bool shown_while_stopping = false;
    QObject::connect(window->progress, &QProgressBar::valueChanged, [&](int value) {
        if (value == 3) {
            window->cancel_button->click();
            window->cancel_button->click();
            while_stopping = window->cancel_button->text();
            shown_while_stopping = shown_in_the_window(window->cancel_button);
        }
    });
    run(paths);
    EXPECT_EQ(while_stopping.toStdString(), "Please wait...");
    EXPECT_TRUE(shown_while_stopping);
    EXPECT_EQ(window->counter_label->text(), "3/10");
    EXPECT_EQ(window->progress->value(), 3);
    EXPECT_EQ(window->progress->maximum(), 10);
    EXPECT_EQ(window->status_label->text(), "Canceled");
    EXPECT_EQ(window->cancel_button->text(), "Cancel");
    EXPECT_TRUE(file_exists(dir + "/img2_1500x1000.jpg"));
    EXPECT_FALSE(file_exists(dir + "/img3_1500x1000.jpg"));
}

TEST_F(Batch, InputArrivingDuringABatchRunsAfterIt)
{
    const std::string first = dir + "/first.png";
    const std::string second = dir + "/second.png";
    make_image(first, 120, 80, "gradient:");
    make_image(second, 120, 80, "gradient:");
    bool queued = false;
    QObject::connect(window->progress, &QProgressBar::valueChanged, [&](int value) {
        if (value == 1 && !queued) {
            queued = true;
            window->process_files({second});
            EXPECT_FALSE(file_exists(dir + "/second_1500x1000.jpg")) << "queued, not run inside the batch";
        }
    });
    run({first});
    EXPECT_TRUE(file_exists(dir + "/first_1500x1000.jpg"));
    EXPECT_TRUE(file_exists(dir + "/second_1500x1000.jpg"));
    EXPECT_EQ(window->status_label->text(), "Done");
}

// The batch reads the window's settings once, when it starts: a folder chosen
// while it runs (the folder chooser stays usable) applies from the next batch.
TEST_F(Batch, SettingsChangedDuringABatchApplyFromTheNextBatch)
{
    make_image(dir + "/a.png", 120, 80, "gradient:");
    make_image(dir + "/b.png", 120, 80, "gradient:");
    const std::string first = dir + "/first";
    const std::string second = dir + "/second";
    use_custom(60, 60, 60, "_one");
    window->rb_custom_dir->setChecked(true);
    window->folder_edit->setText(QString::fromStdString(first));
    // Runs at the batch's first event processing, before the second image.
    QTimer::singleShot(0, window.get(), [&] {
        window->folder_edit->setText(QString::fromStdString(second));
        window->suffix_edit->setText("_two");
    });
    run({dir + "/a.png", dir + "/b.png"});
    EXPECT_TRUE(file_exists(first + "/a_one.jpg"));
    EXPECT_TRUE(file_exists(first + "/b_one.jpg"));
    EXPECT_FALSE(QDir(QString::fromStdString(second)).exists());

    run({dir + "/a.png"});
    EXPECT_TRUE(file_exists(second + "/a_two.jpg"));
}

TEST_F(Batch, NeverOverwritesTheSource)
{
    const std::string source = dir + "/photo.jpg";
    make_image(source, 300, 200, "gradient:");
    const std::string before = xo_test::read_file(source);
    use_custom(100, 100, 60, "");
    window->rb_custom_dir->setChecked(true);
    window->folder_edit->setText(QString::fromStdString(dir));
    const std::string console = run({source});
    EXPECT_EQ(xo_test::read_file(source), before);
    EXPECT_THAT(console, HasSubstr("Skipping " + source));
}

TEST_F(Batch, OutputDoesNotDependOnTheWorkerCount)
{
    const std::string source = dir + "/photo.png";
    make_image(source, 1200, 900);
    using store = xo::global_storage<std::string, int>;
    use_custom(700, 700, 80, "_one");
    store::set("custom_core_count", 1);
    run({source});
    use_custom(700, 700, 80, "_many");
    store::set("custom_core_count", 5);
    run({source});
    store::erase("custom_core_count");
    const std::string one = without_profile_date(xo_test::read_file(dir + "/photo_one.jpg"));
    const std::string many = without_profile_date(xo_test::read_file(dir + "/photo_many.jpg"));
    ASSERT_EQ(one.size(), many.size());
    EXPECT_TRUE(one == many) << "the files differ beyond the profile's creation time";
}

namespace {

// Receives the URLs the program asks the desktop to open.
class url_recorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

} // namespace

TEST_F(Batch, OpensTheOutputFolderByItsLocalName)
{
    const std::string folder = dir + "/odd #1 ?name";
    QDir().mkpath(QString::fromStdString(folder));
    const std::string source = folder + "/photo.png";
    make_image(source, 120, 80, "gradient:");
    url_recorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    window->open_after->setChecked(true);
    run({source});
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(recorder.urls.size(), 1u);
    EXPECT_EQ(recorder.urls.front().toLocalFile().toStdString(), folder);
}

TEST_F(Batch, ClosingDuringABatchStopsItFirst)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(dir + "/img" + std::to_string(i) + ".png");
        make_image(paths.back(), 120, 80, "gradient:");
    }
    window->show();
    QObject::connect(window->progress, &QProgressBar::valueChanged, [&](int value) {
        if (value == 1)
            window->close();
    });
    run(paths);
    EXPECT_EQ(window->status_label->text(), "Canceled");
    EXPECT_EQ(window->counter_label->text(), "1/4");
    EXPECT_TRUE(window->isVisible()) << "the window waits for the batch to return";
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible()) << "and closes once it has";
}

// --- The output written on the worker while the next image loads -----------------

namespace {

// What a folder holds at one moment: final outputs and temporary files.
struct folder_state {
    int outputs = 0;
    bool writing = false;
};

folder_state state_of(const std::string& folder, const std::string& output_suffix)
{
    folder_state state;
    const QDir dir(QString::fromStdString(folder));
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (entry.startsWith(".xo-"))
            state.writing = true;
        else if (entry.endsWith(QString::fromStdString(output_suffix)))
            ++state.outputs;
    }
    return state;
}

enum class stop_action { cancel, close };

struct in_flight_stop_case {
    const char* name;
    stop_action action;
};

class BatchStopWhileWriting : public Batch, public testing::WithParamInterface<in_flight_stop_case> {};

} // namespace

// Cancel, or closing the window, while an output is being written: that
// output is finished whole, with its tags, and no image after it is written.
TEST_P(BatchStopWhileWriting, FinishesTheOutputInFlightAndWritesNoOther)
{
    // Sources kept at their size carry all their tags: ExifTool rewrites each
    // output with a large XMP block, which takes far longer than loading the
    // next tiny image (also on an emulated processor, where only the program's
    // own code is slowed down), so the batch waits for the write in flight.
    constexpr int count = 8;
    const std::string base = dir + "/base.jpg";
    make_image(base, 48, 32, "plasma:fractal", {"-quality", "90"});
    ASSERT_EQ(run_command({"exiftool", "-q", "-overwrite_original", "-XMP-dc:Description=" + std::string(100000, 'x'),
                           base})
                  .exit_code,
              0);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(dir + "/img" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(QFile::copy(QString::fromStdString(base), QString::fromStdString(paths.back())));
    }
    QFile::remove(QString::fromStdString(base));
    use_custom(48, 48, 90, "_out");
    window->show();
    // While a temporary output file exists the worker is writing; the last
    // image is left alone, as a batch stopped there has ended anyway.
    QFileSystemWatcher watcher({QString::fromStdString(dir)});
    bool stopped = false;
    int written_before_stop = -1;
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, [&] {
        const folder_state state = state_of(dir, "_out.jpg");
        if (stopped || !state.writing || state.outputs >= count - 1)
            return;
        stopped = true;
        written_before_stop = state.outputs;
        if (GetParam().action == stop_action::cancel)
            window->cancel_button->click();
        else
            window->close();
    });
    const std::string console = run(paths);
    ASSERT_TRUE(stopped) << "no write was seen in flight";
    const folder_state after = state_of(dir, "_out.jpg");
    EXPECT_FALSE(after.writing) << "no temporary file is left";
    EXPECT_EQ(after.outputs, written_before_stop + 1) << console;
    for (int i = 0; i < count; ++i) {
        const std::string output = dir + "/img" + std::to_string(i) + "_out.jpg";
        if (i < after.outputs) {
            EXPECT_TRUE(app_test::decodes_completely(output)) << output;
            EXPECT_EQ(exif_tag(output, "ExifImageWidth"), "48\n") << output;
            EXPECT_EQ(exif_tag(output, "Description").size(), 100001u) << output;
        } else {
            EXPECT_FALSE(file_exists(output)) << output;
        }
    }
    EXPECT_EQ(window->status_label->text(), "Canceled");
    EXPECT_EQ(window->counter_label->text(), QString("%1/%2").arg(after.outputs).arg(count));
    EXPECT_EQ(window->progress->value(), after.outputs);
    EXPECT_EQ(window->cancel_button->text(), "Cancel");
    if (GetParam().action == stop_action::close) {
        EXPECT_TRUE(window->isVisible()) << "the window waits for the output in flight";
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->isVisible()) << "and closes once the batch has returned";
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, BatchStopWhileWriting,
                         testing::Values(in_flight_stop_case{"Cancel", stop_action::cancel},
                                         in_flight_stop_case{"CloseTheWindow", stop_action::close}),
                         xo_test::case_name());

// The second image's write fails while the third loads: one line names it,
// the other two are written and all three count.
TEST_F(Batch, WriteThatFailsWhileTheNextImageLoadsIsNamedOnce)
{
    const std::vector<std::string> names = {"first", "middle", "last"};
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        paths.push_back(dir + "/" + name + ".png");
        make_image(paths.back(), 600, 400, "plasma:fractal");
    }
    const std::string blocked = dir + "/middle_1500x1000.jpg";
    QDir().mkpath(QString::fromStdString(blocked));
    const std::string console = run(paths);
    EXPECT_EQ(skipped_lines(console, paths[0]), 0) << console;
    EXPECT_EQ(skipped_lines(console, paths[1]), 1) << console;
    EXPECT_EQ(skipped_lines(console, paths[2]), 0) << console;
    EXPECT_THAT(skipped_line(console, paths[1]),
                testing::StartsWith("Skipping " + paths[1] + ": could not write " + blocked + ": it is a folder."));
    EXPECT_TRUE(app_test::decodes_completely(dir + "/first_1500x1000.jpg"));
    EXPECT_TRUE(app_test::decodes_completely(dir + "/last_1500x1000.jpg"));
    EXPECT_EQ(window->counter_label->text(), "3/3");
    EXPECT_EQ(window->status_label->text(), "Done");
    EXPECT_FALSE(state_of(dir, ".jpg").writing) << "no temporary file is left";
}

// Two sources with one output name: the outputs are written in the batch's
// order, so the last source's output is the one that stays.
TEST_F(Batch, TwoSourcesWithOneOutputNameEndWithTheLastOne)
{
    make_image(dir + "/photo.png", 120, 80, "xc:red", {"-type", "TrueColor"});
    make_image(dir + "/photo.tif", 120, 80, "xc:blue", {"-type", "TrueColor"});
    run({dir + "/photo.png", dir + "/photo.tif"});
    const auto r = run_command({convert, dir + "/photo_1500x1000.jpg", "-format",
                                "%[fx:int(255*p{700,500}.r)] %[fx:int(255*p{700,500}.b)]", "info:"});
    int red = 0, blue = 0;
    std::istringstream(r.output) >> red >> blue;
    EXPECT_LT(red, 20) << r.output;
    EXPECT_GT(blue, 230) << r.output;
    EXPECT_EQ(window->counter_label->text(), "2/2");
}

// An image whose source is the output of the image before it (made by this
// batch) is read once that output is complete.
TEST_F(Batch, SourceThatIsTheOutputBeforeItIsReadOnceWritten)
{
    make_image(dir + "/photo.png", 120, 80, "gradient:");
    const std::string earlier_output = dir + "/photo_1500x1000.jpg";
    const std::string console = run({dir + "/photo.png", earlier_output});
    EXPECT_EQ(identify_jpeg(dir + "/photo_1500x1000_1500x1000.jpg").width, 1500) << console;
    EXPECT_EQ(window->counter_label->text(), "2/2");
}

// --- Hardening: what the batch refuses, and how it says so ----------------------

namespace {

bool exists_as_bytes(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

TEST_F(Batch, EmptyBatchEndsAtOnce)
{
    window->last_dir = "/some/earlier/folder";
    run({});
    EXPECT_EQ(window->counter_label->text(), "0/0");
    EXPECT_EQ(window->status_label->text(), "Done");
    EXPECT_FALSE(shown_in_the_window(window->cancel_button));
    EXPECT_EQ(QSettings().value("dir_last_file").toString(), "/some/earlier/folder");
}

// An image that cannot be read is not counted: when the last one is such, the
// counter ends below the total, and the batch is done all the same.
TEST_F(Batch, UnreadableLastImageLeavesTheCounterBelowTheTotal)
{
    make_image(dir + "/first.png", 120, 80, "gradient:");
    xo_test::write_file(dir + "/broken.jpg", "not a JPEG at all");
    const std::string console = run({dir + "/first.png", dir + "/broken.jpg"});
    EXPECT_EQ(skipped_lines(console, dir + "/broken.jpg"), 1) << console;
    EXPECT_EQ(window->counter_label->text().toStdString(), "1/2");
    EXPECT_EQ(window->progress->value(), 1);
    EXPECT_EQ(window->progress->maximum(), 2);
    EXPECT_EQ(window->status_label->text(), "Done");
}

// The controls a batch reads are disabled while it runs, and its progress
// shows; once it has ended, the other way round.
TEST_F(Batch, SettingsAreLockedWhileABatchRuns)
{
    make_image(dir + "/a.png", 120, 80, "gradient:");
    make_image(dir + "/b.png", 120, 80, "gradient:");
    const std::vector<QWidget*> settings = {window->rb_original, window->rb_subfolder,  window->rb_custom_dir,
                                            window->folder_edit, window->rb_default,    window->rb_custom,
                                            window->rb_px,       window->rb_percent,    window->x_edit,
                                            window->y_edit,      window->quality_fader, window->quality_edit,
                                            window->suffix_edit, window->open_after};
    const std::vector<QWidget*> progress = {window->counter_label, window->progress, window->status_label,
                                            window->cancel_button};
    const auto enabled = [&] {
        return std::count_if(settings.begin(), settings.end(), [](QWidget* w) { return w->isEnabled(); });
    };
    const auto shown = [&] {
        return std::count_if(progress.begin(), progress.end(), [&](QWidget* w) { return shown_in_the_window(w); });
    };
    const long all = static_cast<long>(settings.size());
    ASSERT_EQ(enabled(), all);
    EXPECT_EQ(shown(), 0);
    long enabled_while_running = -1;
    long shown_while_running = -1;
    QObject::connect(window->progress, &QProgressBar::valueChanged, [&](int value) {
        if (value == 1) {
            enabled_while_running = enabled();
            shown_while_running = shown();
        }
    });
    run({dir + "/a.png", dir + "/b.png"});
    EXPECT_EQ(enabled_while_running, 0);
    EXPECT_EQ(shown_while_running, static_cast<long>(progress.size()));
    EXPECT_EQ(enabled(), all);
    EXPECT_EQ(shown(), 0);
}

// After each image the status shows the time left, in minutes and seconds
// (the estimate that image's own update made is shown when the next one
// counts); the end says "Done".
TEST_F(Batch, StatusShowsTheTimeLeftInMinutesAndSeconds)
{
    std::vector<std::string> paths;
    for (const char* name : {"/a.png", "/b.png", "/c.png"}) {
        paths.push_back(dir + name);
        make_image(paths.back(), 120, 80, "gradient:");
    }
    const QRegularExpression time_left(QStringLiteral("^([0-9]+)m ([0-9]|[1-5][0-9])s$"));
    std::vector<QString> estimates;
    std::vector<double> seconds_since_start;
    const auto start = std::chrono::steady_clock::now();
    QObject::connect(window->progress, &QProgressBar::valueChanged, [&](int value) {
        if (value >= 2) {
            estimates.push_back(window->status_label->text());
            seconds_since_start.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    });
    run(paths);
    ASSERT_EQ(estimates.size(), 2u);
    for (std::size_t i = 0; i < estimates.size(); ++i) {
        const QRegularExpressionMatch parts = time_left.match(estimates[i]);
        ASSERT_TRUE(parts.hasMatch()) << estimates[i].toStdString();
        // After image k of 3, the time so far per image times the 3 - k left.
        const int done = static_cast<int>(i) + 1;
        const double most = seconds_since_start[i] / done * (3 - done);
        EXPECT_LE(60 * parts.captured(1).toInt() + parts.captured(2).toInt(), most + 1.0) << estimates[i].toStdString();
    }
    EXPECT_EQ(window->status_label->text(), "Done");
}

TEST_F(Batch, UnreadableImageAmongGoodOnesIsNamedOnceAndTheOthersAreWritten)
{
    make_image(dir + "/first.png", 120, 80, "gradient:");
    xo_test::write_file(dir + "/broken.jpg", "not a JPEG at all");
    make_image(dir + "/last.png", 120, 80, "gradient:");
    const std::string console = run({dir + "/first.png", dir + "/broken.jpg", dir + "/last.png"});
    EXPECT_TRUE(file_exists(dir + "/first_1500x1000.jpg"));
    EXPECT_TRUE(file_exists(dir + "/last_1500x1000.jpg"));
    EXPECT_EQ(skipped_lines(console, dir + "/broken.jpg"), 1) << console;
    EXPECT_THAT(skipped_line(console, dir + "/broken.jpg"), HasSubstr(": it cannot be decoded: Not a JPEG file"));
    EXPECT_EQ(window->counter_label->text(), "3/3");
}

// The fit gives a height of 0: the keywords use it, the scaler makes 10 rows.
TEST_F(Batch, TenThousandByOneSourceIntoTheDefaultBox)
{
    make_image(dir + "/line.png", 10000, 1, "gradient:");
    const std::string console = run({dir + "/line.png"});
    const std::string output = dir + "/line_1500x0.jpg";
    ASSERT_TRUE(file_exists(output)) << console;
    EXPECT_EQ(identify_jpeg(output).width, 1500);
    EXPECT_EQ(identify_jpeg(output).height, 10);
}

// Read, a FIFO blocks for a writer and /dev/zero never ends; the batch goes on.
// Asked for their tags, ExifTool would block until its 60 s limit: half of
// that tells a refusal from either on a busy machine.
TEST_F(Batch, SpecialFilesAreRefusedWithoutBlocking)
{
    const std::string fifo = dir + "/fifo.jpg", zero = dir + "/zero.jpg", null = dir + "/null.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", null.c_str()), 0);
    make_image(dir + "/good.png", 120, 80, "gradient:");
    const auto start = std::chrono::steady_clock::now();
    const std::string console = run({fifo, zero, null, dir + "/good.png"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    for (const std::string& special : {fifo, zero, null})
        EXPECT_THAT(console, HasSubstr("Skipping " + special + ": it is not a regular file.\n"));
    EXPECT_TRUE(file_exists(dir + "/good_1500x1000.jpg"));
}

// The bound tells a refusal from its header from an attempt at its four
// billion pixels, with room for a busy machine.
TEST_F(Batch, SourceClaimingAHugeSizeIsRefusedBeforeItIsDecoded)
{
    const std::string bomb = dir + "/bomb.jpg";
    loading_fixtures::write_size_bomb_jpeg(bomb, 65500, 65500);
    xo::image_freeimage::memory_limit = std::uint64_t(8) << 30; // whatever this machine has
    const auto start = std::chrono::steady_clock::now();
    const std::string console = run({bomb});
    xo::image_freeimage::memory_limit = 0;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(skipped_line(console, bomb), "Skipping " + bomb +
                                              ": loading its 65500 x 65500 pixels would take 28641 MB, more than "
                                              "the 8192 MB allowed.");
}

// A progressive JPEG claiming 65000 x 65000 pixels: libjpeg would read it
// whole into coefficient buffers of 24 GB before the first pixel. Its frame
// header refuses it; the images around it are written.
TEST_F(Batch, ProgressiveSourceClaimingAHugeSizeCostsOneLine)
{
    const std::string bomb = dir + "/bomb.jpg";
    loading_fixtures::write_jpeg_claiming(bomb, {"-interlace", "JPEG", "-sampling-factor", "1x1"}, 65000, 65000);
    make_image(dir + "/first.png", 120, 80, "gradient:");
    make_image(dir + "/last.png", 120, 80, "gradient:");
    xo::image_freeimage::memory_limit = std::uint64_t(8) << 30; // whatever this machine has
    const std::string console = run({dir + "/first.png", bomb, dir + "/last.png"});
    xo::image_freeimage::memory_limit = 0;
    EXPECT_EQ(skipped_lines(console, bomb), 1) << console;
    EXPECT_EQ(skipped_line(console, bomb), "Skipping " + bomb +
                                              ": loading its 65000 x 65000 pixels would take 52381 MB, more than "
                                              "the 8192 MB allowed.");
    EXPECT_TRUE(file_exists(dir + "/first_1500x1000.jpg"));
    EXPECT_TRUE(file_exists(dir + "/last_1500x1000.jpg"));
    EXPECT_EQ(window->counter_label->text(), "3/3");
}

struct box_case {
    const char* name;
    const char* x;
    const char* y;
    bool percent;
    std::uint64_t memory_limit; // 0: the machine's own
    const char* reason;
};

class BatchBox : public Batch, public testing::WithParamInterface<box_case> {
protected:
    void TearDown() override { xo::image_freeimage::memory_limit = 0; }
};

// Numbers the settings file may hold; typed ones stay within the controls'
// limits. None may crash the batch or reach an int unchecked. (One that is
// not finite gives no size: the size in use counts, see test_batch_input.)
TEST_P(BatchBox, SizeNoOutputCanHaveIsRefusedNamingTheImage)
{
    const box_case& c = GetParam();
    const std::string source = dir + "/photo.png";
    make_image(source, 300, 200, "gradient:");
    use_custom(800, 800, 60, "_out");
    window->rb_percent->setChecked(c.percent);
    window->rb_px->setChecked(!c.percent);
    window->x_edit->setText(c.x);
    window->y_edit->setText(c.y);
    xo::image_freeimage::memory_limit = c.memory_limit;
    const std::string console = run({source});
    EXPECT_EQ(skipped_line(console, source), "Skipping " + source + ": " + c.reason + ".") << console;
    EXPECT_EQ(skipped_lines(console, source), 1);
    EXPECT_FALSE(file_exists(dir + "/photo_out.jpg"));
    EXPECT_EQ(window->status_label->text(), "Done");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BatchBox,
    testing::Values(box_case{"WiderThanAJpeg", "70000", "70000", false, 0,
                             "its output size 70000 x 46666 is larger than a JPEG file can hold"},
                    box_case{"Huge", "1e300", "1e300", false, 0, "its output size is larger than a JPEG file can hold"},
                    box_case{"PercentOverflowing", "1e308", "1", true, 0, "its output size is not a finite number"},
                    box_case{"PercentBeyondTheMemory", "10000", "1", true, std::uint64_t(1) << 30,
                             "its output size 30000 x 20000 needs more memory than may be used"}),
    xo_test::case_name());

struct write_failure_case {
    const char* name;
    // Prepares the failure for the output `output` of the batch's image.
    void (*prepare)(const std::string& output);
    const char* reason;
};

class BatchWriteFailure : public Batch, public testing::WithParamInterface<write_failure_case> {};

// Each image not written gets one line with the source, the output path and
// the reason, and still counts as done.
TEST_P(BatchWriteFailure, IsNamedWithTheOutputAndTheReason)
{
    const write_failure_case& c = GetParam();
    const std::string source = dir + "/photo.png";
    make_image(source, 600, 400, "plasma:fractal");
    const std::string output = dir + "/photo_1500x1000.jpg";
    c.prepare(output);
    const std::string console = run({source});
    EXPECT_EQ(skipped_lines(console, source), 1) << console;
    EXPECT_THAT(skipped_line(console, source),
                testing::StartsWith("Skipping " + source + ": could not write " + output + ": " + c.reason));
    EXPECT_EQ(window->counter_label->text(), "1/1");
    for (const QString& entry : QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(entry.startsWith(".xo-")) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, BatchWriteFailure,
    testing::Values(
        write_failure_case{"FolderAtTheOutputsName",
                           [](const std::string& output) { QDir().mkpath(QString::fromStdString(output)); },
                           "it is a folder."},
        // The rename would get round the protection that a write would meet.
        write_failure_case{"ReadOnlyEarlierOutput",
                           [](const std::string& output) {
                               xo_test::write_file(output, "an earlier output");
                               ::chmod(output.c_str(), 0444);
                           },
                           "it is read-only."}),
    xo_test::case_name());

TEST_F(Batch, OutputNameLongerThanTheFolderTakesIsNamed)
{
    // 250 bytes of name, and the suffix makes the output's name longer than 255.
    const std::string source = dir + "/" + std::string(246, 'p') + ".png";
    make_image(source, 120, 80, "gradient:");
    const std::string console = run({source});
    EXPECT_THAT(skipped_line(console, source),
                HasSubstr("_1500x1000.jpg: it cannot take the place of the target: File name too long."));
}

TEST_F(Batch, FullDiskIsNamedWithTheOutput)
{
    const std::string source = dir + "/photo.png";
    make_image(source, 600, 400, "plasma:fractal");
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    small.rlim_cur = 20000; // far below a 1500 x 1000 JPEG
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string console = run({source});
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);
    EXPECT_THAT(skipped_line(console, source), testing::StartsWith("Skipping " + source + ": could not write " + dir +
                                                                  "/photo_1500x1000.jpg: the JPEG writer failed: "));
    EXPECT_FALSE(file_exists(dir + "/photo_1500x1000.jpg"));
}

// A legal name of 250 bytes in multi-byte characters: the temporary file's
// name once grew with it beyond what a folder takes.
TEST_F(Batch, LongMultiByteNameIsWritten)
{
    std::string base;
    for (int i = 0; i < 82; ++i)
        base += "\xe6\x97\xa5"; // U+65E5
    const std::string source = dir + "/" + base + ".png";
    make_image(source, 120, 80, "gradient:");
    const std::string out_dir = dir + "/out";
    window->folder_edit->setText(QString::fromStdString(out_dir));
    use_custom(200, 200, 60, "");
    window->rb_custom_dir->setChecked(true);
    const std::string console = run({source});
    EXPECT_TRUE(file_exists(out_dir + "/" + base + ".jpg")) << console;
}

// The whole file: a deep output folder that cannot be made is named, and the
// program goes on (FreeImage's own message about such a path once aborted it).
TEST_F(Batch, DeepFolderThatCannotBeMadeIsNamed)
{
    const std::string source = dir + "/photo.png";
    make_image(source, 120, 80, "gradient:");
    xo_test::write_file(dir + "/file", "a file where a folder should be");
    const std::string deep = dir + "/file/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                             std::string(200, 'f');
    window->folder_edit->setText(QString::fromStdString(deep));
    window->rb_custom_dir->setChecked(true);
    const std::string console = run({source});
    EXPECT_EQ(skipped_line(console, source), "Skipping " + source + ": could not write " + deep +
                                                "/photo_1500x1000.jpg: '" + dir + "/file' is not a folder.");
    EXPECT_EQ(window->status_label->text(), "Done");
}

TEST_F(Batch, SuffixWithSeparatorsStaysInTheOutputFolder)
{
    make_image(dir + "/a.png", 120, 80, "gradient:");
    make_image(dir + "/b.png", 120, 80, "gradient:");
    QDir().mkpath(QString::fromStdString(dir + "/sub"));
    use_custom(100, 100, 60, "/../x\\y");
    window->rb_subfolder->setChecked(true);
    const std::string console = run({dir + "/a.png", dir + "/b.png"});
    EXPECT_TRUE(file_exists(dir + "/Tavrik/a_.._x_y.jpg"));
    EXPECT_TRUE(file_exists(dir + "/Tavrik/b_.._x_y.jpg"));
    EXPECT_EQ(QDir(QString::fromStdString(dir)).entryList({"*.jpg"}, QDir::Files).size(), 0);
    EXPECT_EQ(xo_test::run_command({"sh", "-c", "printf '%s' \"$0\" | grep -c 'contains a path separator'", console})
                  .output,
              "1\n")
        << "said once per batch";
    EXPECT_THAT(console, HasSubstr("The suffix '/../x\\y' contains a path separator; it is used as '_.._x_y'.\n"));
}

// The custom folder is the sources' folder and the suffix empty: a.png would
// become a.jpg, another original of the same batch.
TEST_F(Batch, NoOutputTakesThePlaceOfASourceOfTheBatch)
{
    make_image(dir + "/a.png", 120, 80, "gradient:");
    make_image(dir + "/a.jpg", 120, 80, "plasma:fractal");
    const std::string original = xo_test::read_file(dir + "/a.jpg");
    window->folder_edit->setText(QString::fromStdString(dir));
    use_custom(100, 100, 60, "");
    window->rb_custom_dir->setChecked(true);
    const std::string console = run({dir + "/a.png", dir + "/a.jpg"});
    EXPECT_EQ(xo_test::read_file(dir + "/a.jpg"), original);
    EXPECT_THAT(console, HasSubstr("Skipping " + dir + "/a.png: the output would replace the original.\n"));
    EXPECT_THAT(console, HasSubstr("Skipping " + dir + "/a.jpg: the output would replace the original.\n"));
}

namespace {

struct replaced_source_case {
    const char* name;
    std::vector<const char*> sources; // made in the test's folder, in the batch's order
    const char* hard_link;            // a second name for the first source, or nothing
    std::vector<const char*> refused; // sources whose output would replace a source
};

class BatchOutputOntoASource : public Batch, public testing::WithParamInterface<replaced_source_case> {};

} // namespace

// An image refused because its output would take a source's place was
// handled: it counts as done, as a failed write does (such batches once
// ended below their total with "Done").
TEST_P(BatchOutputOntoASource, IsNamedAndCountsAsDone)
{
    std::vector<std::string> paths;
    std::vector<std::string> originals;
    for (const char* name : GetParam().sources) {
        paths.push_back(dir + "/" + name);
        make_image(paths.back(), 120, 80, "plasma:fractal");
        originals.push_back(xo_test::read_file(paths.back()));
    }
    if (GetParam().hard_link) {
        ASSERT_EQ(::link(paths.front().c_str(), (dir + "/" + GetParam().hard_link).c_str()), 0);
    }
    window->folder_edit->setText(QString::fromStdString(dir));
    use_custom(100, 100, 60, "");
    window->rb_custom_dir->setChecked(true);

    const std::string console = run(paths);

    for (const char* name : GetParam().refused)
        EXPECT_EQ(app_test::count_lines(console,
                                        "Skipping " + dir + "/" + name + ": the output would replace the original."),
                  1)
            << console;
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(xo_test::read_file(paths[i]), originals[i]) << paths[i];
    const QString all = QString::number(paths.size());
    EXPECT_EQ(window->counter_label->text(), all + "/" + all);
    EXPECT_EQ(window->progress->value(), static_cast<int>(paths.size()));
    EXPECT_EQ(window->status_label->text(), "Done");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, BatchOutputOntoASource,
    testing::Values(replaced_source_case{"ItsOwnSource", {"a.jpg"}, nullptr, {"a.jpg"}},
                    replaced_source_case{"AnotherSourceOfTheBatch", {"a.png", "a.jpg"}, nullptr, {"a.png", "a.jpg"}},
                    replaced_source_case{"ASourceUnderAnotherName", {"b.jpg", "c.png"}, "c.jpg", {"b.jpg", "c.png"}}),
    xo_test::case_name());

namespace {

// A relative path that works from `folder` (the current folder) while its
// absolute form is longer than the system takes (PATH_MAX): folders of 200
// bytes down to a file name that makes it so.
std::string path_too_long_from(const std::string& folder)
{
    constexpr std::size_t length = 4095; // PATH_MAX less its NUL
    std::string relative;
    while (relative.size() + 201 + 10 < length) {
        relative += std::string(200, 'd');
        EXPECT_EQ(::mkdir(relative.c_str(), 0755), 0);
        relative += '/';
    }
    relative += std::string(length - relative.size() - 4, 'p') + ".png";
    EXPECT_GE(folder.size() + 1 + relative.size(), length + 1);
    return relative;
}

struct unreachable_case {
    const char* name;
    // Makes what the batch is given, in the current folder (the test's
    // folder); returns the path as given.
    std::string (*make)(const std::string& folder);
    const char* reason; // the line's reason, or nothing for a path that does not exist
};

class BatchUnreachablePath : public Batch, public testing::WithParamInterface<unreachable_case> {
protected:
    void SetUp() override
    {
        Batch::SetUp();
        previous_folder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir)));
    }
    void TearDown() override
    {
        // The folders too deep for the removal of the test's folder by
        // absolute paths; rm walks them relative to each other.
        run_command({"rm", "-rf", std::string(200, 'd')});
        QDir::setCurrent(previous_folder);
        Batch::TearDown();
    }

    QString previous_folder;
};

} // namespace

// Only a path that does not exist (or a link that leads nowhere) is a missing
// file, skipped silently and counted. One that is there but cannot be looked
// up is named with the reason and not counted, like any image not loaded.
TEST_P(BatchUnreachablePath, IsNamedUnlessItDoesNotExist)
{
    const std::string path = GetParam().make(dir);
    const std::string console = run({path});
    if (GetParam().reason) {
        EXPECT_EQ(app_test::count_lines(console,
                                        "Skipping " + path + ": it cannot be reached: " + GetParam().reason + "."),
                  1)
            << console;
        EXPECT_EQ(window->counter_label->text(), "0/1");
    } else {
        EXPECT_EQ(skipped_lines(console, path), 0) << console;
        EXPECT_EQ(window->counter_label->text(), "1/1");
    }
    EXPECT_EQ(window->status_label->text(), "Done");
    EXPECT_EQ(QDir(QString::fromStdString(dir)).entryList({"*.jpg"}, QDir::Files).size(), 0) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BatchUnreachablePath,
    testing::Values(unreachable_case{"Missing", [](const std::string&) { return std::string("gone.png"); }, nullptr},
                    unreachable_case{"LinkToNothing",
                                     [](const std::string&) {
                                         EXPECT_EQ(::symlink("gone.png", "ghost.png"), 0);
                                         return std::string("ghost.png");
                                     },
                                     nullptr},
                    unreachable_case{"MissingFolderThenParent",
                                     [](const std::string&) { return std::string("gone/../a.png"); }, nullptr},
                    unreachable_case{"LinkLoop",
                                     [](const std::string&) {
                                         EXPECT_EQ(::symlink("loop.png", "loop.png"), 0);
                                         return std::string("loop.png");
                                     },
                                     "Too many levels of symbolic links"},
                    unreachable_case{"FileTakenForAFolder",
                                     [](const std::string& folder) {
                                         make_image(folder + "/photo.png", 120, 80, "gradient:");
                                         return std::string("photo.png/x.png");
                                     },
                                     "Not a directory"},
                    unreachable_case{"FileTakenForAFolderThenParent",
                                     [](const std::string& folder) {
                                         make_image(folder + "/photo.png", 120, 80, "gradient:");
                                         return std::string("photo.png/../photo.png");
                                     },
                                     "Not a directory"},
                    unreachable_case{"AbsoluteFormTooLong",
                                     [](const std::string& folder) {
                                         const std::string path = path_too_long_from(folder);
                                         make_image(folder + "/made.png", 120, 80, "gradient:");
                                         EXPECT_EQ(std::rename("made.png", path.c_str()), 0);
                                         return path;
                                     },
                                     "File name too long"}),
    xo_test::case_name());

TEST_F(Batch, NameThatIsNotUtf8IsResizedLikeAnyOther)
{
    const std::string folder = dir + "/in";
    QDir().mkpath(QString::fromStdString(folder));
    make_image(folder + "/made.png", 120, 80, "gradient:");
    // The command-line helpers pass text: the file is renamed to its bytes.
    const std::string source = folder + "/caf\xe9.png";
    ASSERT_EQ(std::rename((folder + "/made.png").c_str(), source.c_str()), 0);
    const std::vector<std::string> found = scan_dir(folder, true);
    ASSERT_EQ(found, std::vector<std::string>{source});
    const std::string console = run(found);
    const std::string output = folder + "/caf\xe9_1500x1000.jpg";
    ASSERT_TRUE(exists_as_bytes(output)) << console;
    ASSERT_EQ(std::rename(output.c_str(), (folder + "/out.jpg").c_str()), 0);
    EXPECT_EQ(identify_jpeg(folder + "/out.jpg").width, 1500);
    EXPECT_EQ(exif_tag(folder + "/out.jpg", "ExifImageWidth"), "1500\n") << "ExifTool reached it too";
}

TEST_F(Batch, SourceWithAnUnreadableProfileGetsSrgbInItsOutput)
{
    const std::string source = dir + "/broken_profile.jpg";
    make_image(source, 120, 80, "gradient:");
    insert_broken_icc_profile(source);
    const std::string console = run({source});
    EXPECT_THAT(console, HasSubstr(source + " has an embedded ICC profile that cannot be read. Assuming sRGB\n"));
    EXPECT_EQ(exif_tag(dir + "/broken_profile_1500x1000.jpg", "ProfileDescription"), "sRGB built-in\n");
}

TEST_F(Batch, MissingCustomFolderIsReplacedByThePicturesFolderWithALine)
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    window->folder_edit->setText("/no/such/folder");
    xo_test::captured_stdout captured_out;
    EXPECT_TRUE(window->validate_settings());
    EXPECT_EQ(captured_out.text(),
              "The output folder /no/such/folder does not exist; the Pictures folder " + pictures.toStdString() +
                  " takes its place.\n");
    EXPECT_EQ(window->folder_edit->text(), pictures);

    // A file of that name counts as existing, as it does for QDir::exists.
    xo_test::write_file(dir + "/a file", "x");
    window->folder_edit->setText(QString::fromStdString(dir + "/a file"));
    EXPECT_FALSE(window->validate_settings());
    EXPECT_EQ(window->folder_edit->text().toStdString(), dir + "/a file");
}

// --- Hostile input: transparency, links, folders, tags and decoder words ---------

namespace {

// The colour of one pixel of a written JPEG.
struct rgb {
    int red = -1, green = -1, blue = -1;
};

rgb pixel_of(const std::string& jpeg, int x, int y)
{
    const std::string at = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
    const auto r = run_command({convert, jpeg, "-format",
                                "%[fx:int(255*" + at + ".r)] %[fx:int(255*" + at + ".g)] %[fx:int(255*" + at + ".b)]",
                                "info:"});
    rgb colour;
    std::istringstream(r.output) >> colour.red >> colour.green >> colour.blue;
    return colour;
}

struct transparency_case {
    const char* name;
    const char* file;               // the source's name
    const char* prefix;             // ImageMagick's output format, if the name does not say it all
    std::vector<std::string> extra; // and its options for that format
    bool stays_opaque;              // the fourth byte of the format is commonly unused
};

class BatchTransparency : public Batch, public testing::WithParamInterface<transparency_case> {};

} // namespace

// A red image whose alpha is zero everywhere: fully transparent, so white,
// except in the formats whose fourth byte is commonly left unused.
TEST_P(BatchTransparency, FullyTransparentBecomesWhiteUnlessTheFourthByteIsUnused)
{
    const transparency_case& c = GetParam();
    const std::string source = dir + "/" + c.file;
    std::vector<std::string> options = {"-alpha", "set", "-channel", "A", "-evaluate", "set", "0", "+channel",
                                        "-depth", "8"};
    options.insert(options.end(), c.extra.begin(), c.extra.end());
    make_image(std::string(c.prefix) + source, 64, 32, "xc:rgb(200,40,40)", options);
    use_custom(64, 64, 95, "_out");
    const std::string console = run({source});
    const std::string output = dir + "/" + QFileInfo(QString::fromStdString(c.file)).completeBaseName().toStdString() +
                               "_out.jpg";
    ASSERT_TRUE(file_exists(output)) << console;
    const rgb colour = pixel_of(output, 30, 15);
    const rgb expected = c.stays_opaque ? rgb{200, 40, 40} : rgb{255, 255, 255};
    EXPECT_NEAR(colour.red, expected.red, 4);
    EXPECT_NEAR(colour.green, expected.green, 4);
    EXPECT_NEAR(colour.blue, expected.blue, 4);
}

INSTANTIATE_TEST_SUITE_P(Formats, BatchTransparency,
                         testing::Values(transparency_case{"Png", "clear.png", "PNG32:", {}, false},
                                         transparency_case{"Tiff", "clear.tif", "", {}, false},
                                         transparency_case{"Sgi", "clear.sgi", "", {}, false},
                                         transparency_case{"Targa", "clear.tga", "", {}, true},
                                         transparency_case{"Icon", "clear.ico", "", {}, true}),
                         xo_test::case_name());

// Such an image counts as done, as a failed write does; both images once
// ended at 0/2.
TEST_F(Batch, OutputFolderThatCannotBeMadeCountsAsDone)
{
    make_image(dir + "/a.png", 120, 80, "gradient:");
    make_image(dir + "/b.png", 120, 80, "gradient:");
    xo_test::write_file(dir + "/file", "a file where a folder should be");
    window->folder_edit->setText(QString::fromStdString(dir + "/file/out"));
    window->rb_custom_dir->setChecked(true);
    const std::string console = run({dir + "/a.png", dir + "/b.png"});
    EXPECT_EQ(skipped_lines(console, dir + "/a.png"), 1) << console;
    EXPECT_EQ(skipped_lines(console, dir + "/b.png"), 1) << console;
    EXPECT_EQ(window->counter_label->text(), "2/2");
    EXPECT_EQ(window->progress->value(), 2);
    EXPECT_EQ(window->status_label->text(), "Done");
}

namespace {

struct output_link_case {
    const char* name;
    // Makes what the link at the output's name points to, in `dir`; returns
    // the link's target text.
    std::string (*make_target)(const std::string& dir);
};

class BatchOutputLink : public Batch, public testing::WithParamInterface<output_link_case> {};

} // namespace

// A symbolic link at the output's name is never written through: not to a
// file outside the folder, not to a new file where a dangling link points,
// not to a FIFO (or a device).
TEST_P(BatchOutputLink, IsRefusedNamingSourceOutputAndReason)
{
    const std::string source = dir + "/photo.png";
    make_image(source, 300, 200, "gradient:");
    make_image(dir + "/next.png", 300, 200, "gradient:");
    QDir().mkpath(QString::fromStdString(dir + "/out"));
    QDir().mkpath(QString::fromStdString(dir + "/outside"));
    const std::string target = GetParam().make_target(dir);
    const std::string output = dir + "/out/photo_1500x1000.jpg";
    ASSERT_EQ(::symlink(target.c_str(), output.c_str()), 0);
    window->folder_edit->setText(QString::fromStdString(dir + "/out"));
    window->rb_custom_dir->setChecked(true);

    const std::string console = run({source, dir + "/next.png"});

    EXPECT_EQ(skipped_lines(console, source), 1) << console;
    EXPECT_EQ(skipped_line(console, source),
              "Skipping " + source + ": could not write " + output + ": it is a symbolic link.");
    EXPECT_TRUE(QFileInfo(QString::fromStdString(output)).isSymLink());
    struct stat link_info {};
    ASSERT_EQ(::lstat(output.c_str(), &link_info), 0);
    EXPECT_TRUE(S_ISLNK(link_info.st_mode));
    EXPECT_EQ(xo_test::read_file(dir + "/outside/victim.jpg"), "a file outside the folder");
    EXPECT_FALSE(file_exists(dir + "/outside/missing.jpg")) << "no file appears where a dangling link points";
    struct stat fifo_info {};
    if (::stat((dir + "/outside/fifo").c_str(), &fifo_info) == 0) {
        EXPECT_TRUE(S_ISFIFO(fifo_info.st_mode)) << "the FIFO is not replaced";
    }
    EXPECT_TRUE(file_exists(dir + "/out/next_1500x1000.jpg")) << "the batch goes on";
    EXPECT_EQ(window->counter_label->text(), "2/2");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, BatchOutputLink,
    testing::Values(output_link_case{"FileOutsideTheFolder",
                                     [](const std::string& dir) {
                                         xo_test::write_file(dir + "/outside/victim.jpg", "a file outside the folder");
                                         return std::string("../outside/victim.jpg");
                                     }},
                    output_link_case{"Dangling",
                                     [](const std::string& dir) {
                                         xo_test::write_file(dir + "/outside/victim.jpg", "a file outside the folder");
                                         return dir + "/outside/missing.jpg";
                                     }},
                    output_link_case{"Fifo",
                                     [](const std::string& dir) {
                                         xo_test::write_file(dir + "/outside/victim.jpg", "a file outside the folder");
                                         ::mkfifo((dir + "/outside/fifo").c_str(), 0600);
                                         return dir + "/outside/fifo";
                                     }}),
    xo_test::case_name());

// A decoder's message quotes the file: an XPM colour name of escape
// sequences and a carriage return reaches the console shown, not obeyed.
TEST_F(Batch, DecoderWordsFromTheFileAreShownEscaped)
{
    const std::string source = dir + "/forged.xpm";
    app_test::write_forged_xpm(source);
    make_image(dir + "/good.png", 120, 80, "gradient:");
    xo_test::captured_stderr errors;
    const std::string console = run({source, dir + "/good.png"});
    const std::string error_text = errors.text();
    EXPECT_EQ(skipped_lines(console, source), 1) << console;
    EXPECT_THAT(skipped_line(console, source), HasSubstr("\\x1b[2J\\x1b[1;32mDone\\rSkipping nothing")) << console;
    EXPECT_THAT(error_text, HasSubstr("\\x1b[2J\\x1b[1;32mDone\\rSkipping nothing")) << error_text;
    for (const std::string& text : {console, error_text}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    }
    EXPECT_TRUE(file_exists(dir + "/good_1500x1000.jpg"));
}

// An image whose tags ExifTool does not deliver in time is written without
// them, and one line names it. The time-out is short until that request is
// lost only: the requests meant to be answered, by an ExifTool started again
// on a busy machine, have the default one.
class BatchWithSlowExifTool : public Batch {
protected:
    void SetUp() override
    {
        Batch::SetUp();
        xo::exiftool::shutdown();
        xo::exiftool::set_script_path(
            QString::fromStdString(xo_test::source_dir() + "/tests/fixtures/fake_exiftool.pl"));
        xo::set_exiftool_timeout_ms(800);
        previous_handler = qInstallMessageHandler(&restore_limit_once_lost);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous_handler);
        xo::exiftool::shutdown();
        xo::exiftool::set_script_path(QString());
        xo::set_exiftool_timeout_ms(xo::exiftool_default_timeout_ms);
        Batch::TearDown();
    }

    // ExifTool's thread says a request was lost before it sends the next one.
    static void restore_limit_once_lost(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (text.contains(QLatin1String("pending requests failed")))
            xo::set_exiftool_timeout_ms(xo::exiftool_default_timeout_ms);
        if (previous_handler)
            previous_handler(type, context, text);
        else
            std::cerr << qPrintable(qFormatLogMessage(type, context, text)) << std::endl;
    }

    static inline QtMessageHandler previous_handler = nullptr;
};

TEST_F(BatchWithSlowExifTool, RequestThatTimesOutNamesTheImage)
{
    // The fake ExifTool answers a file whose path holds late-<ms> that much
    // later: the slow source's folder does, the outputs' folder does not.
    const std::string slow = dir + "/late-20000/slow.png";
    QDir().mkpath(QString::fromStdString(dir + "/late-20000"));
    make_image(slow, 300, 200, "gradient:");
    make_image(dir + "/quick.png", 300, 200, "gradient:");
    const std::string out = dir + "/out";
    window->rb_custom_dir->setChecked(true);
    window->folder_edit->setText(QString::fromStdString(out));
    const std::string console = run({slow, dir + "/quick.png"});
    EXPECT_EQ(app_test::count_lines(console, "The tags of " + slow +
                                                 " could not be read: ExifTool did not answer within 800 ms."),
              1)
        << console;
    EXPECT_EQ(app_test::count_lines_starting(console, "The tags of "), 1) << console;
    EXPECT_TRUE(file_exists(out + "/slow_1500x1000.jpg")) << "written without them";
    EXPECT_TRUE(file_exists(out + "/quick_1500x1000.jpg"));
    EXPECT_EQ(window->counter_label->text(), "2/2");
}

namespace {

struct tags_lost_case {
    const char* name;
    // The real ExifTool under a file size limit (perl's write fails as on a
    // full disk: "Error writing output file"), or the fake one printing what
    // it prints then.
    bool real;
};

class BatchTagWriteFails : public Batch, public testing::WithParamInterface<tags_lost_case> {
protected:
    void SetUp() override
    {
        Batch::SetUp();
        previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_limit);
    }

    // From here on writes fail as on a full disk (the real ExifTool) or the
    // fake ExifTool answers. ExifTool is started afresh: a process keeps the
    // limit and the script it was started with.
    void make_tag_writes_fail()
    {
        xo::exiftool::shutdown();
        if (GetParam().real) {
            rlimit small = previous_limit;
            small.rlim_cur = 30000; // far above the JPEG alone, far below it with its tags
            ::setrlimit(RLIMIT_FSIZE, &small);
        } else {
            xo::exiftool::set_script_path(
                QString::fromStdString(xo_test::source_dir() + "/tests/fixtures/fake_exiftool.pl"));
        }
    }
    void TearDown() override
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_limit);
        xo::exiftool::shutdown();
        xo::exiftool::set_script_path(QString());
        std::signal(SIGXFSZ, previous_handler);
        Batch::TearDown();
    }

    rlimit previous_limit{};
    void (*previous_handler)(int) = SIG_DFL;
};

} // namespace

// ExifTool could not write the tags (the disk is full): the output is kept
// without them, and one line names it, as for the other ways tags are lost.
TEST_P(BatchTagWriteFails, KeepsTheOutputAndNamesIt)
{
    // A text FreeImage's JPEG writer leaves out and ExifTool writes: the
    // output is small until ExifTool adds it.
    const std::string source = dir + "/photo.png";
    make_image(source, 300, 200, "gradient:");
    ASSERT_EQ(run_command(
                  {"exiftool", "-q", "-overwrite_original", "-PNG:Description=" + std::string(60000, 'x'), source})
                  .exit_code,
              0);
    // The fake fails writes into a folder named "errors"; the size is kept,
    // so all the source's tags are written.
    const std::string out = dir + "/errors";
    window->folder_edit->setText(QString::fromStdString(out));
    use_custom(300, 200, 60, "");
    window->rb_custom_dir->setChecked(true);
    make_tag_writes_fail();

    const std::string console = run({source});

    const std::string output = out + "/photo.jpg";
    EXPECT_EQ(app_test::count_lines(console, "The tags of " + output
                                                 + " could not be written: ExifTool reported an error writing them."),
              1)
        << console;
    EXPECT_EQ(skipped_lines(console, source), 0) << console;
    EXPECT_TRUE(app_test::decodes_completely(output));
    EXPECT_EQ(exif_tag(output, "Description"), "") << "written without them";
    EXPECT_EQ(exif_tag(output, "ExifImageWidth"), "") << "written without them";
    EXPECT_EQ(window->counter_label->text(), "1/1");
}

INSTANTIATE_TEST_SUITE_P(ExifTools, BatchTagWriteFails,
                         testing::Values(tags_lost_case{"RealOneAtAFileSizeLimit", true},
                                         tags_lost_case{"FakeOne", false}),
                         xo_test::case_name());

// --- What the console says when an image is lost -----------------------------------

namespace {

// A BMP of width x height 8-bit pixels in a few bytes: its run-length data
// ends at once, so every pixel is 0, but decoding it takes the whole bitmap.
std::string run_length_bmp(int width, int height)
{
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int count) {
        for (int k = 0; k < count; ++k)
            bytes += static_cast<char>((value >> (8 * k)) & 0xFFu);
    };
    const std::uint32_t pixels_at = 14 + 40 + 256 * 4;
    bytes += "BM";
    put(pixels_at + 2, 4);
    put(0, 4);
    put(pixels_at, 4);
    put(40, 4);
    put(static_cast<std::uint32_t>(width), 4);
    put(static_cast<std::uint32_t>(height), 4);
    put(1, 2);    // planes
    put(8, 2);    // bits per pixel
    put(1, 4);    // run-length encoded, 8 bits
    put(2, 4);    // bytes of pixel data
    put(2835, 4); // 72 dpi
    put(2835, 4);
    put(256, 4); // colours
    put(0, 4);
    for (std::uint32_t grey = 0; grey < 256; ++grey)
        put(grey * 0x010101u, 4);
    put(0x0100, 2); // end of bitmap
    return bytes;
}

enum class message_kind {
    stop_during_tag_read,
    one_bit_gif,
    memory_while_decoding,
    memory_while_converting,
    tag_write_fails
};

struct message_case {
    const char* name;
    message_kind kind;
};

// What the console must say: each expected line (the start of it) once, no
// line naming `named` (when given) but those, and no line that starts with
// `not_so_in` holding any text of `not_so`.
struct expected_console {
    std::string console;
    std::vector<std::string> lines;
    std::string named;
    std::vector<std::string> not_so;
    std::string not_so_in;
    std::string skip; // why the row cannot run here
};

class BatchMessages : public Batch, public testing::WithParamInterface<message_case> {
protected:
    void SetUp() override
    {
        Batch::SetUp();
        // The program's own console lines ("Warning: ..." on standard output).
        xo::install_qt_message_handler(true, false);
    }
    void TearDown() override
    {
        // ExifTool's thread logs through the handler until it ends.
        xo::exiftool::shutdown();
        xo::install_qt_message_handler(false, false);
        xo::exiftool::set_script_path(QString());
        qunsetenv("FAKE_EXIFTOOL_LOG");
        Batch::TearDown();
    }

    // Both streams, as the console shows them.
    std::string console_of_run(const std::vector<std::string>& paths)
    {
        const xo_test::console_output printed = xo_test::console_of([&] { window->process_files(paths); });
        return printed.out + printed.err;
    }

    void use_fake_exiftool(const std::string& log = {})
    {
        xo::exiftool::shutdown();
        if (!log.empty())
            qputenv("FAKE_EXIFTOOL_LOG", QByteArray::fromStdString(log));
        xo::exiftool::set_script_path(
            QString::fromStdString(xo_test::source_dir() + "/tests/fixtures/fake_exiftool.pl"));
    }

    expected_console outcome_of(message_kind kind)
    {
        switch (kind) {
        case message_kind::stop_during_tag_read:
            return stop_during_tag_read();
        case message_kind::one_bit_gif:
            return one_bit_gif();
        case message_kind::memory_while_decoding:
            return memory_runs_out(40u << 20, "decoding it");
        case message_kind::memory_while_converting:
            return memory_runs_out(250u << 20, "converting it to 32 bits per pixel");
        case message_kind::tag_write_fails:
            return tag_write_fails();
        }
        return {};
    }

    // The program stops while ExifTool is slow on the image's tags: the
    // request is ended as a stop signal ends it, and no ExifTool is started
    // for later requests.
    expected_console stop_during_tag_read()
    {
        const std::string source = dir + "/late-20000/slow.png";
        QDir().mkpath(QString::fromStdString(dir + "/late-20000"));
        make_image(source, 60, 40, "gradient:");
        const std::string log = dir + "/requests.log";
        use_fake_exiftool(log);
        QTimer watch;
        bool stopped = false;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!stopped && xo_test::read_file(log).find(source) != std::string::npos) {
                stopped = true;
                xo::end_tag_request_in_flight(QStringLiteral("the program is stopping"));
            }
        });
        watch.start(10);
        expected_console expected;
        expected.console = console_of_run({source});
        if (!stopped)
            ADD_FAILURE() << "the image's tags were never asked for";
        expected.lines.push_back(
            "Warning: void xo::exiftool_worker::lose_process(const QString &): the program is "
            "stopping; 1 pending requests failed. ExifTool takes no more requests.");
        expected.lines.push_back("The tags of " + source + " could not be read: the program is stopping.");
        expected.named = "lose_process";
        expected.not_so = {"started again"};
        return expected;
    }

    // Two colours are stored as 1-bit pixels, which are refused.
    expected_console one_bit_gif()
    {
        const std::string source = dir + "/two.gif";
        make_image(source, 64, 64, "pattern:checkerboard", {"-monochrome"});
        expected_console expected;
        expected.console = console_of_run({source});
        expected.lines = {"Skipping " + source + ": 1-bit images are not read."};
        expected.named = source;
        expected.not_so = {"Unsupported bits per pixel"};
        return expected;
    }

    // A 10000 x 10000 BMP decodes into 100 MB and converts into 400 more: an
    // address space with `headroom` left fails the one or the other. A small
    // image goes first, so that the batch's threads and ExifTool run before
    // the limit.
    expected_console memory_runs_out(std::uint64_t headroom, const std::string& step)
    {
        const std::string small = dir + "/small.bmp";
        const std::string source = dir + "/large.bmp";
        xo_test::write_file(small, run_length_bmp(16, 16));
        xo_test::write_file(source, run_length_bmp(10000, 10000));
        expected_console expected;
        console_of_run({small});
        {
            const address_space_limit limit(headroom);
            if (!limit.active) {
                expected.skip = limit.why_not;
                return expected;
            }
            expected.console = console_of_run({source});
        }
        // FreeImage's word for it, and what was said when a conversion failed.
        expected.lines = {"Skipping " + source + ": memory ran out while " + step + "."};
        expected.not_so = {"DIB allocation failed", "cannot convert", "cannot be converted"};
        return expected;
    }

    // ExifTool fails the write into the output's temporary file: the lines
    // name the output (ExifTool's own words on its standard error, shown as
    // they are, may still name the temporary file).
    expected_console tag_write_fails()
    {
        const std::string source = dir + "/photo.png";
        make_image(source, 60, 40, "gradient:");
        const std::string out = dir + "/errors";
        window->folder_edit->setText(QString::fromStdString(out));
        window->rb_custom_dir->setChecked(true);
        use_custom(60, 40, 60, "");
        use_fake_exiftool();
        expected_console expected;
        expected.console = console_of_run({source});
        const std::string output = out + "/photo.jpg";
        const std::string warning =
            "Warning: static bool xo::exiftool::write_tags(const QString &, "
            "const xo::exif_tag_map &): Failed to execute command on '";
        expected.lines = {warning + output + "': '",
                          "The tags of " + output + " could not be written: ExifTool reported an error writing them."};
        expected.named = "write_tags";
        expected.not_so = {"/.xo-"};
        expected.not_so_in = "Warning: ";
        return expected;
    }
};

} // namespace

// One row per console line that said what was not so.
TEST_P(BatchMessages, SayWhatHappenedOnce)
{
    const expected_console expected = outcome_of(GetParam().kind);
    if (!expected.skip.empty())
        GTEST_SKIP() << expected.skip;
    const std::string& console = expected.console;
    for (const std::string& line : expected.lines)
        EXPECT_EQ(app_test::count_lines_starting(console, line), 1) << line << "\n" << console;
    std::istringstream lines(console);
    for (std::string line; std::getline(lines, line);) {
        if (!expected.named.empty() && line.find(expected.named) != std::string::npos) {
            const bool known = std::any_of(expected.lines.begin(), expected.lines.end(),
                                           [&line](const std::string& start) { return line.rfind(start, 0) == 0; });
            EXPECT_TRUE(known) << "a line too many: " << line << "\n" << console;
        }
        if (line.rfind(expected.not_so_in, 0) != 0)
            continue;
        for (const std::string& wrong : expected.not_so)
            EXPECT_EQ(line.find(wrong), std::string::npos) << line << "\n" << console;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, BatchMessages,
                         testing::Values(message_case{"StopDuringTagRead", message_kind::stop_during_tag_read},
                                         message_case{"OneBitGif", message_kind::one_bit_gif},
                                         message_case{"MemoryWhileDecoding", message_kind::memory_while_decoding},
                                         message_case{"MemoryWhileConverting", message_kind::memory_while_converting},
                                         message_case{"TagWriteFails", message_kind::tag_write_fails}),
                         xo_test::case_name());

namespace {

// How an output's tag write is lost.
enum class tag_write_loss {
    reported_error, // ExifTool reports an error for every write (a full disk)
    stop,           // the program's stop ends the write in flight
    refused,        // the real ExifTool refuses to rewrite the file's EXIF
};

struct lost_tags_case {
    const char* name;
    tag_write_loss loss;
    // Makes the source in the folder, stored turned (orientation 6); returns its path.
    std::string (*make_source)(const std::string& dir);
    int width, height;  // upright
    const char* reason; // why the tags could not be written
    // Text the output's XMP packet must hold as it is; none when null.
    const char* packet_holds = nullptr;
};

// Red grows to the right, green downwards: any turn or mirroring shows.
void make_turned_photo(const std::string& path, const std::vector<std::string>& tags)
{
    make_image(path, 120, 180, "xc:",
               {"-channel", "R", "-fx", "i/w", "-channel", "G", "-fx", "j/h", "-channel", "B", "-fx", "0.5", "+channel",
                "-quality", "95"});
    std::vector<std::string> command = {"exiftool", "-q", "-overwrite_original"};
    command.insert(command.end(), tags.begin(), tags.end());
    command.push_back(path);
    const auto result = run_command(command);
    ASSERT_EQ(result.exit_code, 0) << result.error;
}

const std::vector<std::string> turned_tags = {
    "-Orientation#=6",          "-ExifImageWidth=120",          "-ExifImageHeight=180",
    "-XMP-tiff:Orientation#=6", "-XMP-exif:ExifImageWidth=120", "-XMP-exif:ExifImageHeight=180"};

std::string photo_with_xmp_element(const std::string& dir)
{
    make_turned_photo(dir + "/photo.jpg", turned_tags);
    return dir + "/photo.jpg";
}

// XMP with its properties as attributes of their description.
std::string photo_with_xmp_attribute(const std::string& dir)
{
    std::vector<std::string> tags = {"-api", "Compact=Shorthand"};
    tags.insert(tags.end(), turned_tags.begin(), turned_tags.end());
    make_turned_photo(dir + "/photo.jpg", tags);
    return dir + "/photo.jpg";
}

// XMP as other programs write it: its tiff and exif namespaces under other
// prefixes, as attributes and as elements, and a description that spells
// the names. The packet goes into the file as it is (ExifTool would write
// it anew with its own prefixes).
std::string photo_with_xmp_other_prefixes(const std::string& dir)
{
    const std::string path = dir + "/photo.jpg";
    make_turned_photo(path, {"-Orientation#=6", "-ExifImageWidth=120", "-ExifImageHeight=180"});
    const std::string packet =
        "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        " <rdf:Description rdf:about='' xmlns:t='http://ns.adobe.com/tiff/1.0/' t:Orientation='6'>\n"
        "  <t:ImageWidth>120</t:ImageWidth>\n  <t:ImageLength>180</t:ImageLength>\n </rdf:Description>\n"
        " <rdf:Description rdf:about='' xmlns:e='http://ns.adobe.com/exif/1.0/'>\n"
        "  <e:PixelXDimension>120</e:PixelXDimension>\n  <e:PixelYDimension>180</e:PixelYDimension>\n"
        " </rdf:Description>\n"
        " <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
        "  <dc:description><rdf:Alt><rdf:li xml:lang='x-default'>Shot with tiff:Orientation=\"6\" and"
        " tiff:ImageWidth = \"120\"</rdf:li></rdf:Alt></dc:description>\n </rdf:Description>\n"
        "</rdf:RDF>\n</x:xmpmeta>\n"
        + std::string(500, ' ') + "\n<?xpacket end='w'?>";
    const std::string payload = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet;
    const std::size_t length = payload.size() + 2;
    std::string bytes = xo_test::read_file(path);
    bytes.insert(2,
                 std::string("\xFF\xE1") + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + payload);
    xo_test::write_file(path, bytes);
    EXPECT_EQ(exif_tag(path, "XMP-tiff:Orientation#"), "6\n");
    EXPECT_EQ(exif_tag(path, "XMP-exif:ExifImageHeight"), "180\n");
    return path;
}

// A camera file whose EXIF block (a long comment in it) spreads over several
// segments, with a maker note that points at its preview image: ExifTool
// will not rewrite such a block ("Can't write multi-segment EXIF with
// external pointers"), nor write one into a JPEG, so the block is made as
// an EXIF file and put into the JPEG as it is.
std::string multi_segment_camera_file(const std::string& dir)
{
    const std::string path = dir + "/camera.jpg";
    const std::string block = dir + "/camera.exif";
    const std::string comment = dir + "/comment.txt";
    xo_test::write_file(comment, std::string(150000, 'c'));
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"cp", xo_test::source_dir() + "/tests/fixtures/makernotes/NikonD70_II.jpg", path},
          {"exiftool", "-q", "-q", "-overwrite_original", "-Orientation#=6", path},
          {"exiftool", "-q", "-q", "-o", block, path},
          {"exiftool", "-q", "-q", "-overwrite_original", "-UserComment<=" + comment, block},
          {"exiftool", "-q", "-q", "-overwrite_original", "-EXIF<=" + block, path}}) {
        const auto result = run_command(command);
        EXPECT_EQ(result.exit_code, 0) << command.back() << ": " << result.error;
    }
    EXPECT_THAT(run_command({"exiftool", "-a", "-s3", "-Warning", path}).output, HasSubstr("multi-segment EXIF"));
    EXPECT_NE(exif_tag(path, "MakerNotes:PreviewImageStart"), "");
    return path;
}

// ImageMagick's decode of a JPEG as 8-bit RGB, turned upright by its
// orientation where `upright` says so.
std::string rgb_of(const std::string& path, bool upright = false)
{
    std::vector<std::string> command = {convert, path};
    if (upright)
        command.push_back("-auto-orient");
    command.insert(command.end(), {"-depth", "8", "RGB:-"});
    return run_command(command).output;
}

xo_test::image_view rgb_view(const std::string& rgb, int width, int height)
{
    xo_test::image_view view;
    view.data = reinterpret_cast<const unsigned char*>(rgb.data());
    view.width = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 == rgb.size() ? width : 0;
    view.height = view.width > 0 ? height : 0;
    view.stride = 3 * static_cast<std::ptrdiff_t>(width);
    view.channels = 3;
    return view;
}

// Every value of a tag in the file (-a: duplicates too), one a line.
std::string every_value(const std::string& path, const std::string& tag)
{
    return run_command({"exiftool", "-a", "-s3", "-" + tag, path}).output;
}

class BatchTagsLostOnTurnedPhoto : public Batch, public testing::WithParamInterface<lost_tags_case> {
protected:
    void TearDown() override
    {
        xo::exiftool::shutdown();
        xo::exiftool::set_script_path(QString());
        qunsetenv("FAKE_EXIFTOOL_READ_THROUGH");
        qunsetenv("FAKE_EXIFTOOL_LOG");
        Batch::TearDown();
    }

    // ExifTool is started afresh for the case: the stand-in reads tags
    // through the real ExifTool and fails or holds every write; it logs
    // requests into `log`.
    void start_exiftool(const std::string& log)
    {
        xo::exiftool::shutdown();
        if (GetParam().loss == tag_write_loss::refused)
            return;
        qputenv("FAKE_EXIFTOOL_READ_THROUGH", QStandardPaths::findExecutable("exiftool").toUtf8());
        qputenv("FAKE_EXIFTOOL_LOG", QByteArray::fromStdString(log));
        xo::exiftool::set_script_path(
            QString::fromStdString(xo_test::source_dir() + "/tests/fixtures/fake_exiftool.pl"));
    }
};

// The output folder: the stand-in fails writes into a folder named
// "errors" and holds those into "late-60000" for a minute.
std::string output_folder_for(tag_write_loss loss)
{
    switch (loss) {
    case tag_write_loss::reported_error:
        return "errors";
    case tag_write_loss::stop:
        return "late-60000";
    case tag_write_loss::refused:
        break;
    }
    return "out";
}

// Ends ExifTool's request in flight as the program's stop does, once the
// stand-in has logged the tag write into `folder` (or a minute has passed).
std::thread stop_during_tag_write(const std::string& log, const std::string& folder)
{
    return std::thread([log, folder] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (xo_test::read_file(log).find(folder + "/") == std::string::npos
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        xo::end_tag_request_in_flight(QStringLiteral("the program is stopping"));
    });
}

} // namespace

// A turned photo written at its size keeps its EXIF block (and XMP): when
// ExifTool cannot write the output's tags, what the output already carries
// must say that its upright pixels are upright, or a viewer turns them again.
TEST_P(BatchTagsLostOnTurnedPhoto, OutputStillShowsUpright)
{
    const lost_tags_case& c = GetParam();
    const std::string source = c.make_source(dir);
    ASSERT_EQ(exif_tag(source, "EXIF:Orientation#"), "6\n");
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string out = dir + "/" + output_folder_for(c.loss);
    window->folder_edit->setText(QString::fromStdString(out));
    use_custom(c.width, c.height, 90, "_<size>");
    window->rb_custom_dir->setChecked(true);
    const std::string log = dir + "/requests.log";
    start_exiftool(log);
    std::thread stopper = c.loss == tag_write_loss::stop ? stop_during_tag_write(log, out) : std::thread();

    const std::string console = run({source});
    if (stopper.joinable())
        stopper.join();

    const std::string output =
        out + "/" + QFileInfo(QString::fromStdString(source)).completeBaseName().toStdString() + "_" + size + ".jpg";
    ASSERT_EQ(app_test::count_lines(console, "The tags of " + output + " could not be written: " + c.reason + "."), 1)
        << console;
    ASSERT_TRUE(app_test::decodes_completely(output));
    for (const std::string group : {"EXIF", "XMP"}) {
        const std::string had = exif_tag(source, group + ":Orientation#");
        const std::string has = every_value(output, group + ":Orientation#");
        EXPECT_EQ(has, had.empty() ? "" : "1\n") << group;
    }
    for (const auto& [tag, value] : {std::pair<std::string, int>{"ExifIFD:ExifImageWidth", c.width},
                                     std::pair<std::string, int>{"ExifIFD:ExifImageHeight", c.height},
                                     std::pair<std::string, int>{"XMP-exif:ExifImageWidth", c.width},
                                     std::pair<std::string, int>{"XMP-exif:ExifImageHeight", c.height},
                                     std::pair<std::string, int>{"XMP-tiff:ImageWidth", c.width},
                                     std::pair<std::string, int>{"XMP-tiff:ImageHeight", c.height}}) {
        const std::string had = exif_tag(source, tag);
        EXPECT_EQ(every_value(output, tag), had.empty() ? "" : std::to_string(value) + "\n") << tag;
    }
    // Names in text are no properties.
    EXPECT_EQ(every_value(output, "XMP-dc:Description"), every_value(source, "XMP-dc:Description"));
    if (c.packet_holds) {
        EXPECT_THAT(run_command({"exiftool", "-b", "-XMP", output}).output, HasSubstr(c.packet_holds));
    }
    const std::string written = rgb_of(output);
    const std::string expected = rgb_of(source, true);
    EXPECT_TRUE(xo_test::images_match(rgb_view(written, c.width, c.height), rgb_view(expected, c.width, c.height), 24));
}

INSTANTIATE_TEST_SUITE_P(
    Losses, BatchTagsLostOnTurnedPhoto,
    testing::Values(lost_tags_case{"WriteReportsAnError", tag_write_loss::reported_error, photo_with_xmp_element, 180,
                                   120, "ExifTool reported an error writing them"},
                    lost_tags_case{"WriteReportsAnErrorXmpAttributes", tag_write_loss::reported_error,
                                   photo_with_xmp_attribute, 180, 120, "ExifTool reported an error writing them"},
                    lost_tags_case{"WriteReportsAnErrorXmpOtherPrefixes", tag_write_loss::reported_error,
                                   photo_with_xmp_other_prefixes, 180, 120, "ExifTool reported an error writing them",
                                   "<t:ImageWidth>180</t:ImageWidth>"},
                    lost_tags_case{"StopDuringTheWrite", tag_write_loss::stop, photo_with_xmp_element, 180, 120,
                                   "the program is stopping"},
                    lost_tags_case{"MultiSegmentCameraFile", tag_write_loss::refused, multi_segment_camera_file, 47, 71,
                                   "ExifTool reported an error writing them"}),
    xo_test::case_name());

// ---- What an output at its source's size says of itself ----------------------

namespace {

// A PNG file's chunks after its signature, each whole: length, type, data
// and CRC.
std::vector<std::string> chunks_of(const std::string& png)
{
    std::vector<std::string> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const auto byte = [&png](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(png[i]));
        };
        const std::size_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        chunks.push_back(png.substr(at, 12 + length));
        at += 12 + length;
    }
    return chunks;
}

// The PNG file with its chunks of `type` moved after the image data, right
// before the end chunk, where some writers put them.
void move_after_the_pixels(const std::string& path, const std::string& type)
{
    const std::string png = xo_test::read_file(path);
    std::string moved;
    std::string others;
    for (const std::string& chunk : chunks_of(png))
        (chunk.compare(4, 4, type) == 0 ? moved : others) += chunk;
    ASSERT_FALSE(moved.empty()) << type;
    const std::size_t end_chunk = others.size() - 12;
    xo_test::write_file(path, png.substr(0, 8) + others.substr(0, end_chunk) + moved + others.substr(end_chunk));
}

void insert_before_the_pixels(const std::string& path, const std::string& chunk)
{
    std::string png = xo_test::read_file(path);
    const std::size_t pixels = png.find("IDAT");
    ASSERT_NE(pixels, std::string::npos);
    png.insert(pixels - 4, chunk);
    xo_test::write_file(path, png);
}

// A 64 x 48 PNG without text but what ImageMagick notes of its dates.
void make_plain_png(const std::string& path)
{
    make_image("PNG24:" + path, 64, 48, "gradient:red-blue");
}

// An XMP packet with a namespace of its own, which no tag by tag copy knows.
const char* const packet_of_our_own =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    " <rdf:Description rdf:about='' xmlns:tv='http://ns.example.org/tavrik/1.0/'>\n"
    "  <tv:Batch>kept whole</tv:Batch>\n"
    " </rdf:Description>\n"
    "</rdf:RDF>\n"
    "</x:xmpmeta>\n";

// XMP tags that ExifTool's tag by tag copy would not carry into the output,
// and their values.
const std::vector<std::pair<std::string, std::string>> xmp_kept_whole = {{"XMP-xmp:CreateDate", "2020:01:02 03:04:05"},
                                                                         {"XMP-dc:Title", "t"},
                                                                         {"XMP-tiff:XResolution", "300"},
                                                                         {"XMP-photoshop:Headline", "h"},
                                                                         {"XMP-tv:Batch", "kept whole"}};

struct png_xmp_case {
    const char* name;
    bool after_pixels;         // the XMP chunk after the image data
    std::size_t comment_bytes; // a comment chunk of so many bytes before it; 0: none
};

class BatchPngXmp : public Batch, public testing::WithParamInterface<png_xmp_case> {};

} // namespace

// The XMP packet of a PNG reaches its output at its size whole, as FreeImage
// reads it and its JPEG writer writes it; the pixels are those of the same
// PNG without it.
TEST_P(BatchPngXmp, ReachesTheOutputAtItsSizeWhole)
{
    const png_xmp_case& c = GetParam();
    const std::string plain = dir + "/plain.png";
    const std::string source = dir + "/xmp.png";
    make_plain_png(plain);
    ASSERT_EQ(run_command({"cp", plain, source}).exit_code, 0);
    xo_test::write_file(dir + "/own.xmp", packet_of_our_own);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"exiftool", "-q", "-q", "-overwrite_original", "-XMP<=" + dir + "/own.xmp", source},
          {"exiftool", "-q", "-q", "-overwrite_original", "-XMP-xmp:CreateDate=2020:01:02 03:04:05", "-XMP-dc:Title=t",
           "-XMP-tiff:XResolution=300", "-XMP-photoshop:Headline=h", source}}) {
        const auto result = run_command(command);
        ASSERT_EQ(result.exit_code, 0) << result.error;
    }
    if (c.after_pixels)
        move_after_the_pixels(source, "iTXt");
    if (c.comment_bytes > 0)
        insert_before_the_pixels(source,
                                 xo_test::png_chunk("tEXt", std::string("Comment\0", 8)
                                                                + xo_test::scrambled_text(c.comment_bytes, "ab ")));
    use_percent(100);

    const std::string console = run({plain, source});

    const std::string output = dir + "/xmp_64x48.jpg";
    ASSERT_TRUE(file_exists(output)) << console;
    for (const auto& [tag, value] : xmp_kept_whole)
        EXPECT_EQ(exif_tag(output, tag), value + "\n") << tag;
    EXPECT_EQ(without_metadata(output), without_metadata(dir + "/plain_64x48.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Places, BatchPngXmp,
                         testing::Values(png_xmp_case{"BeforeThePixels", false, 0},
                                         png_xmp_case{"AfterThePixels", true, 0},
                                         png_xmp_case{"AfterACommentOfMegabytes", true, 3u << 20}),
                         xo_test::case_name());

namespace {

// A PNG text chunk holds Latin-1: ExifTool decodes such text byte by byte,
// and runs out of its memory on a few megabytes of it.
std::string latin_text(std::size_t size)
{
    return xo_test::scrambled_text(size, "abcdefghijklmnopqrstuvwxyz \xE0\xE9\xEE\xF5\xFC\xE7\xF1\xDF");
}

std::string plain_text(std::size_t size)
{
    return xo_test::scrambled_text(size, "abcdefghijklmnopqrstuvwxyz ");
}

struct png_large_text_case {
    const char* name;
    std::string (*text)(std::size_t size);
    bool exif_after_pixels; // the eXIf chunk after the image data
    bool read_lost;         // ExifTool runs out of memory reading the tags
};

class BatchPngLargeText : public Batch, public testing::WithParamInterface<png_large_text_case> {};

} // namespace

// A 640 x 480 PNG stored turned (an eXIf chunk says orientation 6) with a
// 4 MB compressed comment: turned at its size whatever ExifTool manages, and
// with the tags that can be kept. The comment itself would cost ExifTool more
// than its memory to write into a JPEG.
TEST_P(BatchPngLargeText, TurnsByItsOrientationAndKeepsWhatTagsItCan)
{
    const png_large_text_case& c = GetParam();
    if (c.read_lost && xo_test::running_emulated())
        GTEST_SKIP() << "qemu-user does not apply ExifTool's address-space limit, so it never runs out of memory";
    const std::string source = dir + "/text.png";
    // Red grows to the right, green downwards: any turn or mirroring shows.
    make_image("PNG24:" + source, 640, 480, "xc:",
               {"-channel", "R", "-fx", "i/w", "-channel", "G", "-fx", "j/h", "-channel", "B", "-fx", "0.5",
                "+channel"});
    const std::string upright = run_command({convert, source, "-rotate", "90", "-depth", "8", "RGB:-"}).output;
    const auto tagged =
        run_command({"exiftool", "-q", "-q", "-overwrite_original", "-Orientation#=6", "-Artist=Jane Roe", source});
    ASSERT_EQ(tagged.exit_code, 0) << tagged.error;
    insert_before_the_pixels(source, xo_test::png_chunk("zTXt", std::string("Comment\0\0", 9)
                                                                    + xo_test::deflated(c.text(4u << 20))));
    if (c.exif_after_pixels)
        move_after_the_pixels(source, "eXIf");
    use_percent(100);
    window->quality_fader->set_value(90, false);

    const std::string console = run({source});

    const std::string output = dir + "/text_480x640.jpg";
    ASSERT_TRUE(file_exists(output)) << console;
    EXPECT_EQ(app_test::count_lines(console,
                                    "The tags of " + source
                                        + " could not be read: ExifTool ran out of memory (it may use 256 MB)."),
              c.read_lost ? 1 : 0)
        << console;
    EXPECT_TRUE(xo_test::images_match(rgb_view(rgb_of(output), 480, 640), rgb_view(upright, 480, 640), 24));
    EXPECT_EQ(exif_tag(output, "Orientation#"), "1\n");
    EXPECT_EQ(exif_tag(output, "ExifImageWidth"), "480\n");
    EXPECT_EQ(exif_tag(output, "Artist"), c.read_lost ? "" : "Jane Roe\n");
    EXPECT_EQ(exif_tag(output, "Comment"), "");
}

INSTANTIATE_TEST_SUITE_P(Texts, BatchPngLargeText,
                         testing::Values(png_large_text_case{"LatinTextLosesTheTagRead", latin_text, false, true},
                                         png_large_text_case{"LatinTextExifAfterThePixels", latin_text, true, true},
                                         png_large_text_case{"PlainTextTooLongToWriteBack", plain_text, false, false}),
                         xo_test::case_name());

namespace {

struct same_size_jpeg_case {
    const char* name;
    const char* sampling; // ImageMagick's -sampling-factor
    bool multi_segment;   // EXIF spread over several segments by a long comment
    bool turned;          // stored turned (orientation 6)
};

class BatchSameSizeJpeg : public Batch, public testing::WithParamInterface<same_size_jpeg_case> {};

} // namespace

// What ExifTool reads of a JPEG's frame (its File group: size and chroma
// subsampling) is no tag to copy: the output's own frame says what its
// pixels are (4:2:2 whatever the source's), and IFD0 takes none of them.
TEST_P(BatchSameSizeJpeg, OutputSaysNothingFalseOfItsPixels)
{
    const same_size_jpeg_case& c = GetParam();
    const std::string source = dir + "/photo.jpg";
    make_image(source, 64, 48, "plasma:fractal", {"-sampling-factor", c.sampling, "-quality", "90"});
    std::vector<std::string> command = {"exiftool", "-q", "-q", "-overwrite_original", "-Artist=Jane Roe"};
    if (c.multi_segment) {
        xo_test::write_file(dir + "/comment.txt", std::string(150000, 'c'));
        command.push_back("-UserComment<=" + dir + "/comment.txt");
    }
    if (c.turned)
        command.push_back("-Orientation#=6");
    command.push_back(source);
    const auto tagged = run_command(command);
    ASSERT_EQ(tagged.exit_code, 0) << tagged.error;
    use_percent(100);

    const std::string console = run({source});

    const std::string output = dir + (c.turned ? "/photo_48x64.jpg" : "/photo_64x48.jpg");
    ASSERT_TRUE(file_exists(output)) << console;
    const std::string warnings = run_command({"exiftool", "-validate", "-warning", "-a", "-s3", output}).output;
    for (const std::string tag : {"ImageWidth", "ImageHeight", "YCbCrSubSampling"})
        EXPECT_EQ(warnings.find(tag), std::string::npos) << warnings;
    EXPECT_EQ(exif_tag(output, "File:YCbCrSubSampling"), "YCbCr4:2:2 (2 1)\n");
    EXPECT_THAT(exif_tag(output, "EXIF:YCbCrSubSampling"),
                testing::AnyOf(testing::Eq(""), testing::Eq(exif_tag(output, "File:YCbCrSubSampling"))));
    EXPECT_EQ(exif_tag(output, "Artist"), "Jane Roe\n");
    EXPECT_EQ(exif_tag(output, "UserComment").size(), c.multi_segment ? 150001u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Sources, BatchSameSizeJpeg,
                         testing::Values(same_size_jpeg_case{"Chroma422", "2x1", false, false},
                                         same_size_jpeg_case{"Chroma420", "2x2", false, false},
                                         same_size_jpeg_case{"MultiSegmentExif", "2x2", true, false},
                                         same_size_jpeg_case{"TurnedChroma420", "2x2", false, true}),
                         xo_test::case_name());

TEST(Compositing, EveryAlphaAndValuePairFollowsTheFormula)
{
    // Pixel (value, value, value, alpha) for every pair, over white and over
    // a colour whose bytes differ.
    for (const std::uint32_t colour : {0xFFFFFFFFu, 0xFF2050A0u}) {
        std::vector<std::uint8_t> pixels(256 * 256 * 4);
        for (int alpha = 0; alpha < 256; ++alpha)
            for (int value = 0; value < 256; ++value) {
                std::uint8_t* p = &pixels[static_cast<std::size_t>(4 * (256 * alpha + value))];
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>(value);
                p[3] = static_cast<std::uint8_t>(alpha);
            }
        composite_over(pixels.data(), pixels.data() + pixels.size(), colour);
        const float s = 0.0039215689f;
        int wrong = 0;
        for (int alpha = 0; alpha < 256; ++alpha)
            for (int value = 0; value < 256; ++value)
                for (int byte = 0; byte < 4; ++byte) {
                    const float c = static_cast<float>(255 - alpha);
                    const float q = static_cast<float>((colour >> (8 * byte)) & 0xFFu);
                    const float p = static_cast<float>(byte == 3 ? alpha : value);
                    const float out = ((c * q) + (static_cast<float>(alpha) * p)) * s;
                    const long expected = std::clamp(std::lrint(out), 0L, 255L); // nearest, ties to even
                    wrong += pixels[static_cast<std::size_t>(4 * (256 * alpha + value) + byte)] != expected;
                }
        EXPECT_EQ(wrong, 0) << std::hex << colour;
    }
}

#include "test_batch.moc"
