// From a file to an upright, colour-managed image with its tags, and back to a
// file with its metadata: end to end with the real ExifTool.

#include "../exiftool/exiftool_test_support.h"
#include "support/case_name.h"
#include "support/png_chunks.h"
#include "support/image_compare.h"
#include "support/test_env.h"

#include "xo/exiftool.h"
#include "xo/file_io.h"
#include "xo/image_freeimage_library.h"
#include "xo/image_simple.h"

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>

#include <sys/stat.h>

using exiftool_test::exiftool_cli;
using exiftool_test::message_log;
using xo_test::file_exists;
using xo_test::run_command;

using xo_test::operator<<; // case tables print as their rows' names

namespace {

const char* const convert = "convert-im6.q16";

using freeimage_image = xo::image_unified<xo::image_freeimage>;

// A 40 x 20 JPEG whose left half is red and right half blue.
std::string make_half_red_jpeg(const std::string& path)
{
    const auto r = run_command({convert, "-size", "20x20", "xc:red", "-size", "20x20", "xc:blue", "+append",
                                "-quality", "95", path});
    EXPECT_EQ(r.exit_code, 0) << r.error;
    return path;
}

bool is_red(const xo::pixel_argb& p)
{
    return p.r > 200 && p.g < 60 && p.b < 60;
}

bool is_blue(const xo::pixel_argb& p)
{
    return p.b > 200 && p.r < 60 && p.g < 60;
}

std::string tag_of(const std::string& path, const std::string& tag)
{
    return exiftool_cli({"-s3", "-" + tag, path});
}

class UnifiedLoadSave : public testing::Test {
protected:
    void SetUp() override { dir = xo_test::make_temp_subdir("unified"); }
    std::string dir;
};

} // namespace

struct orientation_case {
    const char* name;
    int exif_value;
    // Where the source's red left half ends: 't'op, 'b'ottom, 'l'eft, 'r'ight.
    char red_side;
    int width, height;
};

class UnifiedOrientation : public UnifiedLoadSave, public testing::WithParamInterface<orientation_case> {};

TEST_P(UnifiedOrientation, JpegLoadsTurnedUpright)
{
    const orientation_case& c = GetParam();
    const std::string path = make_half_red_jpeg(dir + "/turned.jpg");
    exiftool_cli({"-q", "-overwrite_original", "-Orientation#=" + std::to_string(c.exif_value), path});

    freeimage_image image(QString::fromStdString(path), false, false, true);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image.is_jpeg);
    EXPECT_FALSE(image.is_tiff);
    EXPECT_FALSE(image.is_raw);
    ASSERT_EQ(image.width(), c.width);
    ASSERT_EQ(image.height(), c.height);
    const int w = image.width(), h = image.height();
    const xo::pixel_argb& top = image.get(w / 2, 2);
    const xo::pixel_argb& bottom = image.get(w / 2, h - 3);
    const xo::pixel_argb& left = image.get(2, h / 2);
    const xo::pixel_argb& right = image.get(w - 3, h / 2);
    switch (c.red_side) {
    case 't': EXPECT_TRUE(is_red(top) && is_blue(bottom)); break;
    case 'b': EXPECT_TRUE(is_red(bottom) && is_blue(top)); break;
    case 'l': EXPECT_TRUE(is_red(left) && is_blue(right)); break;
    case 'r': EXPECT_TRUE(is_red(right) && is_blue(left)); break;
    }
    EXPECT_FALSE(image.tags[QStringLiteral("Orientation")].isEmpty()) << "the file's orientation text stays";
}

// EXIF 6 ("Rotate 90 CW") asks for a clockwise quarter turn: the left half
// goes to the top. EXIF 8 ("Rotate 270 CW") turns the other way.
INSTANTIATE_TEST_SUITE_P(Codes, UnifiedOrientation,
                         testing::Values(orientation_case{"Normal", 1, 'l', 40, 20},
                                         orientation_case{"MirrorHorizontal", 2, 'r', 40, 20},
                                         orientation_case{"Rotate180", 3, 'r', 40, 20},
                                         orientation_case{"Rotate90CW", 6, 't', 20, 40},
                                         orientation_case{"Rotate270CW", 8, 'b', 20, 40}),
                         xo_test::case_name());

// A 40 x 20 JPEG of four 20 x 10 quarters: red, green on top, blue, white
// below. Every orientation puts them in a different order.
std::string make_quartered_jpeg(const std::string& path)
{
    const auto r = run_command({convert, "(", "-size", "20x10", "xc:red", "xc:lime", "+append", ")", "(", "-size",
                                "20x10", "xc:blue", "xc:white", "+append", ")", "-append", "-quality", "95", path});
    EXPECT_EQ(r.exit_code, 0) << r.error;
    return path;
}

char colour_letter(const xo::pixel_argb& p)
{
    const bool r = p.r > 160, g = p.g > 160, b = p.b > 160;
    return r && g && b ? 'w' : r && !g && !b ? 'r' : g && !r && !b ? 'g' : b && !r && !g ? 'b' : '?';
}

struct quarter_case {
    const char* name;
    int exif_value;
    const char* upright; // colours of the upright image's top left, top right, bottom left, bottom right
};

class UnifiedOrientationQuarters : public UnifiedLoadSave, public testing::WithParamInterface<quarter_case> {};

TEST_P(UnifiedOrientationQuarters, EveryCodeTurnsAndMirrorsTheRightWay)
{
    const quarter_case& c = GetParam();
    const std::string path = make_quartered_jpeg(dir + "/quarters.jpg");
    exiftool_cli({"-q", "-overwrite_original", "-Orientation#=" + std::to_string(c.exif_value), path});
    freeimage_image image(QString::fromStdString(path), false, false, true);
    ASSERT_TRUE(image);
    const bool turned = c.exif_value >= 5;
    ASSERT_EQ(image.width(), turned ? 20 : 40);
    ASSERT_EQ(image.height(), turned ? 40 : 20);
    const int w = image.width(), h = image.height();
    const std::string seen = {colour_letter(image.get(w / 4, h / 4)), colour_letter(image.get(3 * w / 4, h / 4)),
                              colour_letter(image.get(w / 4, 3 * h / 4)),
                              colour_letter(image.get(3 * w / 4, 3 * h / 4))};
    EXPECT_EQ(seen, c.upright);
}

// The stored quarters are r g / b w. Code 5 swaps rows and columns, code 7
// swaps them across the other diagonal.
INSTANTIATE_TEST_SUITE_P(
    Codes, UnifiedOrientationQuarters,
    testing::Values(quarter_case{"Normal", 1, "rgbw"}, quarter_case{"MirrorHorizontal", 2, "grwb"},
                    quarter_case{"Rotate180", 3, "wbgr"}, quarter_case{"MirrorVertical", 4, "bwrg"},
                    quarter_case{"MirrorHorizontalAndRotate270CW", 5, "rbgw"}, quarter_case{"Rotate90CW", 6, "brwg"},
                    quarter_case{"MirrorHorizontalAndRotate90CW", 7, "wgbr"}, quarter_case{"Rotate270CW", 8, "gwrb"}),
    xo_test::case_name());

// A path whose ".." follows a symbolic link: the kernel goes up from the
// link's target, while the path's text would go up from the link itself.
// With lnk -> a/b, the file is a/photo.jpg (turned, by "Decoded"), and the
// photo.jpg beside lnk (upright, by "Other") must not lend its tags; the
// tags written on saving go into the file the pixels went to.
struct link_parent_case {
    const char* name;
    const char* path;      // under the test's folder
    bool from_folder;      // given relative to the test's folder, the current one
    const char* save_path; // where the copy goes, under the folder
    const char* saved_to;  // the file that copy is, under the folder
};


class UnifiedLinkThenParent : public UnifiedLoadSave, public testing::WithParamInterface<link_parent_case> {
protected:
    void SetUp() override
    {
        UnifiedLoadSave::SetUp();
        previous_folder = QDir::currentPath();
    }
    void TearDown() override { QDir::setCurrent(previous_folder); }
    QString previous_folder;
};

TEST_P(UnifiedLinkThenParent, TagsComeFromTheFileTheKernelOpens)
{
    const link_parent_case& c = GetParam();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir + "/a/b")));
    ASSERT_EQ(::symlink("a/b", (dir + "/lnk").c_str()), 0);
    const std::string decoded = make_half_red_jpeg(dir + "/a/photo.jpg");
    exiftool_cli({"-q", "-overwrite_original", "-Artist=Decoded", "-Orientation#=6", decoded});
    const std::string other = make_half_red_jpeg(dir + "/photo.jpg");
    exiftool_cli({"-q", "-overwrite_original", "-Artist=Other", "-Orientation#=1", other});
    if (c.from_folder) {
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir)));
    }
    const std::string path = c.from_folder ? std::string(c.path) : dir + "/" + c.path;

    freeimage_image image(QString::fromStdString(path), false, false, true);
    ASSERT_TRUE(image);
    EXPECT_EQ(image.tags[QStringLiteral("Artist")].toStdString(), "Decoded");
    // Turned by its own orientation: the red left half ends on top.
    ASSERT_EQ(image.width(), 20);
    ASSERT_EQ(image.height(), 40);
    EXPECT_TRUE(is_red(image.get(10, 2)));
    EXPECT_TRUE(is_blue(image.get(10, 37)));

    const std::string output = c.from_folder ? std::string(c.save_path) : dir + "/" + c.save_path;
    ASSERT_TRUE(image.save(QString::fromStdString(output), "", 80, xo::save_libraries::freeimage, true, true, false));
    const std::string written = dir + "/" + c.saved_to;
    EXPECT_EQ(tag_of(written, "Artist"), "Decoded\n");
    EXPECT_EQ(tag_of(written, "ExifImageWidth"), "20\n");
    EXPECT_EQ(tag_of(written, "Orientation#"), "1\n");
    EXPECT_EQ(tag_of(other, "Artist"), "Other\n") << "the other file keeps its tags";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnifiedLinkThenParent,
    testing::Values(link_parent_case{"Absolute", "lnk/../photo.jpg", false, "lnk/../copy.jpg", "a/copy.jpg"},
                    link_parent_case{"Relative", "lnk/../photo.jpg", true, "lnk/../copy.jpg", "a/copy.jpg"},
                    link_parent_case{"DotAndParentsAfterTheLink", "lnk/./../b/../photo.jpg", false,
                                     "lnk/../b/../../copy.jpg", "copy.jpg"},
                    link_parent_case{"ParentThroughTheLinkTwice", "lnk/../b/../photo.jpg", true, "lnk/../b/../copy.jpg",
                                     "a/copy.jpg"}),
    xo_test::case_name());

TEST_F(UnifiedLoadSave, FifoIsRefusedWithoutAskingExifTool)
{
    // ExifTool would wait on it for a writer until the request timed out
    // (60 s): half of that tells the two apart on a busy machine.
    const std::string path = dir + "/fifo.jpg";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    freeimage_image image(QString::fromStdString(path), false, false, true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(image);
    EXPECT_EQ(image.impl.load_outcome().reason, "it is not a regular file");
}

TEST_F(UnifiedLoadSave, MissingTagsAddAnEmptyOrientationEntry)
{
    const std::string path = dir + "/plain.png";
    ASSERT_EQ(run_command({convert, "-size", "8x4", "xc:gray", path}).exit_code, 0);
    freeimage_image image(QString::fromStdString(path), false, false, true);
    ASSERT_TRUE(image);
    ASSERT_EQ(image.tags.count(QStringLiteral("Orientation")), 1u);
    EXPECT_TRUE(image.tags.at(QStringLiteral("Orientation")).isEmpty());
    EXPECT_EQ(image.tags.at(QStringLiteral("FileType")), QStringLiteral("PNG"));
}

TEST_F(UnifiedLoadSave, MissingFileIsNotLoaded)
{
    freeimage_image image(QString::fromStdString(dir + "/missing.jpg"), false, false, true);
    EXPECT_FALSE(image);
    EXPECT_TRUE(image.is_jpeg);
}

// ExifTool reads the tags while the file decodes: the profile choice after
// the decode still finds the EXIF colour space.
TEST_F(UnifiedLoadSave, ExifColourSpaceChoosesTheProfileOfAJpegWithoutOne)
{
    const std::string path = make_half_red_jpeg(dir + "/adobe.jpg");
    exiftool_cli({"-q", "-overwrite_original", "-ColorSpace=Uncalibrated", "-InteropIndex=R03", path});
    freeimage_image image(QString::fromStdString(path), false, false, true);
    ASSERT_TRUE(image);
    EXPECT_EQ(image.tags.at(QStringLiteral("InteropIndex")).left(3), QStringLiteral("R03"));
    EXPECT_THAT(xo::get_profile_info(image.impl.icc_profile, cmsInfoDescription).toStdString(),
                testing::HasSubstr("Adobe"));
}

// A file that does not decode never asks for its tags on the way, yet gets
// them, and the next load is answered as usual.
TEST_F(UnifiedLoadSave, FileThatDoesNotDecodeStillGetsItsTags)
{
    const std::string broken = dir + "/broken.jpg";
    xo_test::write_file(broken, "not a JPEG at all");
    freeimage_image image(QString::fromStdString(broken), false, false, true);
    EXPECT_FALSE(image);
    EXPECT_EQ(image.tags.at(QStringLiteral("FileName")), QStringLiteral("broken.jpg"));
    const std::string path = make_half_red_jpeg(dir + "/good.jpg");
    exiftool_cli({"-q", "-overwrite_original", "-Orientation#=6", path});
    freeimage_image good(QString::fromStdString(path), false, false, true);
    ASSERT_TRUE(good);
    EXPECT_EQ(good.tags.at(QStringLiteral("FileName")), QStringLiteral("good.jpg"));
    EXPECT_EQ(good.tags.at(QStringLiteral("Orientation")), QStringLiteral("Rotate 90 CW"));
}

TEST_F(UnifiedLoadSave, SameSizeSaveCarriesTheTagsAndResetsTheOrientation)
{
    const std::string source = make_half_red_jpeg(dir + "/source.jpg");
    exiftool_cli({"-q", "-overwrite_original", "-Artist=Jane Roe", "-Copyright=CC0", "-Orientation#=6", source});
    freeimage_image image(QString::fromStdString(source), false, false, true);
    ASSERT_TRUE(image);
    image.convert_to_32_bits();
    const std::string output = dir + "/copy.jpg";
    ASSERT_TRUE(image.save(QString::fromStdString(output), "", 80, xo::save_libraries::freeimage, true, true, false));
    EXPECT_EQ(tag_of(output, "Artist"), "Jane Roe\n");
    EXPECT_EQ(tag_of(output, "Copyright"), "CC0\n");
    EXPECT_EQ(tag_of(output, "Orientation#"), "1\n");
    EXPECT_EQ(tag_of(output, "ExifImageWidth"), "20\n");
    EXPECT_EQ(tag_of(output, "ExifImageHeight"), "40\n");
    EXPECT_FALSE(file_exists(output + "_original"));
}

TEST_F(UnifiedLoadSave, ScaledSaveCarriesOnlyOrientationAndSize)
{
    const std::string source = make_half_red_jpeg(dir + "/source.jpg");
    exiftool_cli({"-q", "-overwrite_original", "-Artist=Jane Roe", source});
    freeimage_image image(QString::fromStdString(source), false, false, true);
    ASSERT_TRUE(image);
    image.convert_to_32_bits();
    freeimage_image scaled = image.scaled_bilinear(20, 10);
    scaled.copy_impl_details(image.impl);
    const std::string output = dir + "/scaled.jpg";
    ASSERT_TRUE(scaled.save(QString::fromStdString(output), "", 80, xo::save_libraries::freeimage, true, true, false));
    EXPECT_EQ(tag_of(output, "Artist"), "");
    EXPECT_EQ(tag_of(output, "Orientation#"), "1\n");
    EXPECT_EQ(tag_of(output, "ExifImageWidth"), "20\n");
    EXPECT_EQ(tag_of(output, "ExifImageHeight"), "10\n");
}

TEST_F(UnifiedLoadSave, LeftoverOriginalIsRemovedEvenWithoutTags)
{
    freeimage_image image(8, 8, true);
    const std::string output = dir + "/out.png";
    xo_test::write_file(output + "_original", "old");
    ASSERT_TRUE(image.save(QString::fromStdString(output), "", -1, xo::save_libraries::freeimage, false, true, true));
    EXPECT_FALSE(file_exists(output + "_original"));
}

TEST_F(UnifiedLoadSave, FailedPixelWriteKeepsTheLeftoverAndWritesNothing)
{
    freeimage_image image(8, 8, true);
    const std::string output = dir + "/out.nosuchformat";
    xo_test::write_file(output + "_original", "old");
    message_log log;
    EXPECT_FALSE(image.save(QString::fromStdString(output), "", -1, xo::save_libraries::freeimage, false, true, false));
    EXPECT_TRUE(file_exists(output + "_original"));
    EXPECT_FALSE(file_exists(output));
}

TEST_F(UnifiedLoadSave, EmptyImageIsNeverSaved)
{
    const freeimage_image empty;
    EXPECT_FALSE(empty.save(QString::fromStdString(dir + "/empty.jpg"), "", 60, xo::save_libraries::freeimage, true,
                            true, false));
    EXPECT_FALSE(file_exists(dir + "/empty.jpg"));
}

TEST_F(UnifiedLoadSave, BinaryPlaceholdersAreNeverWrittenBack)
{
    const std::string thumb = dir + "/thumb.jpg";
    ASSERT_EQ(run_command({convert, "-size", "16x8", "xc:green", thumb}).exit_code, 0);
    const std::string source = make_half_red_jpeg(dir + "/with_thumb.jpg");
    exiftool_cli({"-q", "-overwrite_original", "-ThumbnailImage<=" + thumb, source});
    freeimage_image image(QString::fromStdString(source), false, false, true);
    ASSERT_TRUE(image);
    ASSERT_THAT(image.tags[QStringLiteral("ThumbnailImage")].toStdString(), testing::HasSubstr("Binary data"));
    image.convert_to_32_bits();
    const std::string output = dir + "/copy.jpg";
    ASSERT_TRUE(image.save(QString::fromStdString(output), "", 80, xo::save_libraries::freeimage, true, true, false));
    const auto thumbnail = run_command({"exiftool", "-b", "-ThumbnailImage", output}).output;
    if (!thumbnail.empty()) {
        ASSERT_GE(thumbnail.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(thumbnail[0]), 0xFF) << "a real JPEG thumbnail, not a text";
        EXPECT_EQ(static_cast<unsigned char>(thumbnail[1]), 0xD8);
    }
}

TEST_F(UnifiedLoadSave, PathWithALineBreakLoadsWithoutTagsAndSavesWithThem)
{
    const std::string source = make_half_red_jpeg(dir + "/line\nbreak.jpg");
    message_log log;
    freeimage_image image(QString::fromStdString(source), false, false, true);
    ASSERT_TRUE(image) << "the pixels load without ExifTool";
    EXPECT_TRUE(image.tags.size() <= 1u);
    EXPECT_EQ(log.count(QtWarningMsg, QString()), 1) << "the refused read is reported";
    image.convert_to_32_bits();
    // The tags go into the new file under its own name before it is renamed.
    const std::string output = dir + "/out\nput.jpg";
    EXPECT_TRUE(image.save(QString::fromStdString(output), "", 80, xo::save_libraries::freeimage, true, true, false));
    EXPECT_TRUE(file_exists(output));
    EXPECT_EQ(run_command({"exiftool", "-s3", "-ExifImageWidth", output}).output,
              std::to_string(image.width()) + "\n");
}

TEST_F(UnifiedLoadSave, RawSuffixGetsTheToneStep)
{
    // The same pixels, once under a plain name and once under a RAW-list
    // suffix (.hdr is in both lists): only the second is tone-mapped.
    FIBITMAP* bitmap = FreeImage_AllocateT(FIT_RGBF, 16, 8);
    for (int y = 0; y < 8; ++y) {
        auto* row = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(bitmap, y));
        for (int x = 0; x < 16; ++x)
            row[x] = FIRGBF{0.05f * static_cast<float>(x), 0.2f, 0.02f * static_cast<float>(x + y)};
    }
    const std::string hdr = dir + "/scene.hdr";
    ASSERT_TRUE(FreeImage_Save(FIF_HDR, bitmap, hdr.c_str(), 0));
    FreeImage_Unload(bitmap);
    const std::string renamed = dir + "/scene.pfm_like";
    QFile::copy(QString::fromStdString(hdr), QString::fromStdString(renamed));

    freeimage_image raw(QString::fromStdString(hdr), false, false, true);
    freeimage_image plain(QString::fromStdString(renamed), false, false, true);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(raw.is_raw);
    EXPECT_FALSE(plain.is_raw);
    ASSERT_EQ(raw.bytes_per_pixel(), plain.bytes_per_pixel());
    EXPECT_NE(std::memcmp(raw.data_row(4), plain.data_row(4), static_cast<std::size_t>(raw.bytes_per_line())), 0);
}

TEST_F(UnifiedLoadSave, ResourcePathTakesThePlainBranchWithoutExifTool)
{
    const exiftool_test::script_path_override missing(QString::fromStdString(dir + "/no-such-exiftool"));
    message_log log;
    const QString resource = QStringLiteral(":/qt-project.org/styles/commonstyle/images/standardbutton-ok-16.png");
    ASSERT_TRUE(QFile::exists(resource));
    freeimage_image image(resource, false, false, true);
    EXPECT_TRUE(image);
    EXPECT_FALSE(image.is_raw);
    EXPECT_TRUE(image.tags.empty());
    EXPECT_EQ(log.count(QtCriticalMsg, QString()), 0) << "the bridge was never asked";
}

// Decodes the whole file, warnings (a cut-off JPEG) counted as failures.
bool decodes_completely(const std::string& path)
{
    return run_command({convert, "-regard-warnings", path, "null:"}).exit_code == 0;
}

class UnifiedSaveWithFakeExifTool : public UnifiedLoadSave {
protected:
    void SetUp() override
    {
        UnifiedLoadSave::SetUp();
        fake.emplace(exiftool_test::fake_script());
        log_file = dir + "/requests.log";
        qputenv("FAKE_EXIFTOOL_LOG", QByteArray::fromStdString(log_file));
    }
    void TearDown() override
    {
        fake.reset();
        qunsetenv("FAKE_EXIFTOOL_LOG");
    }

    freeimage_image image_to_save()
    {
        freeimage_image image;
        EXPECT_TRUE(image.load(QString::fromStdString(make_half_red_jpeg(dir + "/source.jpg")), true, false, false));
        image.convert_to_32_bits();
        image.tags[QStringLiteral("Artist")] = QStringLiteral("Ada");
        return image;
    }

    std::optional<exiftool_test::script_path_override> fake;
    std::string log_file;
};

// A kill while ExifTool rewrites a file must never leave a cut-off file under
// the output's name: the tags go into the new file before it is renamed.
TEST_F(UnifiedSaveWithFakeExifTool, TagsAreWrittenIntoTheNewFileBeforeItTakesTheTargetsPlace)
{
    const std::string folder = dir + "/out";
    QDir().mkpath(QString::fromStdString(folder));
    const std::string output = folder + "/out.jpg";
    ASSERT_TRUE(image_to_save().save(QString::fromStdString(output), "", 80, xo::save_libraries::freeimage, true,
                                     true, false));
    const std::string requests = xo_test::read_file(log_file);
    EXPECT_THAT(requests, testing::MatchesRegex(folder + "/\\.xo-[0-9a-z]+\\.tmp\n")) << "one tag write";
    EXPECT_TRUE(decodes_completely(output));
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(UnifiedSaveWithFakeExifTool, TagWriteThatCutsTheNewFileShortIsFollowedByAFreshWrite)
{
    const std::string folder = dir + "/truncate";
    QDir().mkpath(QString::fromStdString(folder));
    const std::string output = folder + "/out.jpg";
    message_log log;
    ASSERT_TRUE(image_to_save().save(QString::fromStdString(output), "", 80, xo::save_libraries::freeimage, true,
                                     true, false));
    EXPECT_EQ(log.count(QtWarningMsg, "ExifTool stopped with exit code 3"), 1);
    EXPECT_TRUE(decodes_completely(output));
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file is left";
}

TEST_F(UnifiedLoadSave, PlainLoadKeepsFlagsAndTags)
{
    const std::string path = make_half_red_jpeg(dir + "/plain.jpg");
    exiftool_cli({"-q", "-overwrite_original", "-Orientation#=6", path});
    freeimage_image image;
    image.tags[QStringLiteral("Artist")] = QStringLiteral("kept");
    image.is_tiff = true;
    ASSERT_TRUE(image.load(QString::fromStdString(path), true, false, true));
    EXPECT_EQ(image.width(), 40) << "no orientation step in the plain branch";
    EXPECT_TRUE(image.is_tiff);
    EXPECT_FALSE(image.is_jpeg);
    EXPECT_EQ(image.tags.size(), 1u);
}

TEST_F(UnifiedLoadSave, RawFlagStaysForTheNextLoad)
{
    const std::string jpeg = make_half_red_jpeg(dir + "/after.jpg");
    freeimage_image image;
    image.is_raw = true;
    ASSERT_TRUE(image.load(QString::fromStdString(jpeg), false, false, false));
    EXPECT_TRUE(image.is_raw) << "load only ever sets it";
    EXPECT_TRUE(image.is_jpeg);
}

// ---- PNG text chunks ---------------------------------------------------------------

namespace {

using xo_test::operator<<;

using xo_test::deflated;
using xo_test::png_chunk;

// A text chunk of the type ("tEXt", "zTXt" or "iTXt", uncompressed).
std::string png_text_chunk(const std::string& type, const std::string& keyword, const std::string& text)
{
    if (type == "zTXt")
        return png_chunk(type, keyword + std::string(2, '\0') + deflated(text));
    if (type == "iTXt")
        return png_chunk(type, keyword + std::string(5, '\0') + text);
    return png_chunk(type, keyword + '\0' + text);
}

// Printable characters that deflate shrinks by a fifth at most, so that a
// compressed chunk is nearly as large as its text.
std::string scrambled_text(std::size_t size)
{
    std::string printable(95, ' ');
    for (std::size_t i = 0; i < printable.size(); ++i)
        printable[i] = static_cast<char>(' ' + i);
    return xo_test::scrambled_text(size, printable);
}

// A text chunk of the case's kind, and beside it, in large cases, a second
// one larger than a step of the file's read, under a keyword whose tag is
// never written back.
struct png_text_case {
    const char* name;
    const char* type;    // "tEXt", "zTXt" or "iTXt"
    bool after_pixels;   // after the image data, else right after the header
    std::size_t filler;  // bytes of the second chunk; 0: none
    const char* keyword; // of the first chunk, and the tag its words become
};

// More than a step of the file's read (16 MB), compressed or not.
constexpr std::size_t large = 24u << 20;

class UnifiedPngText : public UnifiedLoadSave, public testing::WithParamInterface<png_text_case> {
protected:
    // A photograph-like PNG with an Adobe-RGB-compatible profile (iCCP) and
    // its chromaticities (cHRM), and no text.
    std::string plain_png()
    {
        const std::string path = dir + "/plain.png";
        const auto r = run_command({convert, "-seed", "3", "-size", "48x32", "plasma:fractal", "-profile",
                                    "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", "-define",
                                    "png:exclude-chunk=date,time", "PNG24:" + path});
        EXPECT_EQ(r.exit_code, 0) << r.error;
        return path;
    }

    // The plain PNG with the case's chunks.
    std::string png_with_text(const std::string& plain, const std::string& words)
    {
        const png_text_case& c = GetParam();
        std::string chunks = png_text_chunk(c.type, c.keyword, words);
        if (c.filler > 0)
            chunks += png_text_chunk(c.type, "Junk", scrambled_text(c.filler));
        std::string bytes = xo_test::read_file(plain);
        // The signature and the header take 33 bytes, the end chunk the last 12.
        bytes.insert(c.after_pixels ? bytes.size() - 12 : 33, chunks);
        const std::string path = dir + "/text.png";
        xo_test::write_file(path, bytes);
        return path;
    }
};

} // namespace

// FreeImage gets the file without its text chunks (libpng would copy a
// chunk of gigabytes whole in every pass): the pixels and the profile are
// those of the file without them, and the tags come from ExifTool.
TEST_P(UnifiedPngText, SamePixelsAndProfileAndTheTagsReachASameSizeOutput)
{
    const png_text_case& c = GetParam();
    const std::string words = std::string("Words of the ") + c.type + " chunk";
    const std::string plain_path = plain_png();
    const std::string path = png_with_text(plain_path, words);

    // The file without text, as it is: bytes in memory are given to FreeImage whole.
    xo::image_freeimage plain;
    const std::string plain_bytes = xo_test::read_file(plain_path);
    plain.loadFromData(QByteArray(plain_bytes.data(), static_cast<int>(plain_bytes.size())), {});
    freeimage_image image(QString::fromStdString(path), false, false, true);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(image) << image.impl.load_outcome().reason;
    EXPECT_TRUE(xo_test::images_match(xo_test::view_of(image), xo_test::view_of(plain)));
    EXPECT_FALSE(plain.icc_profile_bytes().empty());
    EXPECT_EQ(image.icc_profile_bytes(), plain.icc_profile_bytes());
    EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_COMMENTS, image.impl.bitmap), 0u) << "FreeImage saw no text";
    EXPECT_EQ(image.tags[QString::fromLatin1(c.keyword)].toStdString(), words);

    image.convert_to_32_bits();
    const std::string output = dir + "/copy.jpg";
    ASSERT_TRUE(image.save(QString::fromStdString(output), "", 80, xo::save_libraries::freeimage, true, true, false));
    EXPECT_EQ(tag_of(output, c.keyword), words + "\n");
    EXPECT_EQ(tag_of(output, "ExifImageWidth"), "48\n");
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, UnifiedPngText,
    testing::Values(png_text_case{"SmallTextBeforeThePixels", "tEXt", false, 0, "Comment"},
                    png_text_case{"LargeTextAfterThePixels", "tEXt", true, large, "Comment"},
                    png_text_case{"SmallCompressedTextAfterThePixels", "zTXt", true, 0, "Description"},
                    png_text_case{"LargeCompressedTextBeforeThePixels", "zTXt", false, large, "Description"},
                    png_text_case{"SmallInternationalTextBeforeThePixels", "iTXt", false, 0, "Title"},
                    png_text_case{"LargeInternationalTextAfterThePixels", "iTXt", true, large, "Title"}),
    xo_test::case_name());

template <typename Impl>
class UnifiedRepresentations : public UnifiedLoadSave {};

using representations = testing::Types<xo::image_simple<1, unsigned char>, xo::image_simple<3, unsigned char>,
                                       xo::image_simple<4, unsigned char>, xo::image_freeimage, xo::image_crossbreed>;
TYPED_TEST_SUITE(UnifiedRepresentations, representations);

TYPED_TEST(UnifiedRepresentations, LoadSaveRoundTripThroughPng)
{
    const std::string source = this->dir + "/source.png";
    ASSERT_EQ(run_command({convert, "-size", "6x3", "xc:rgb(200,100,50)", source}).exit_code, 0);
    xo::image_unified<TypeParam> image(QString::fromStdString(source), false, false, true);
    ASSERT_TRUE(image.width() == 6 && image.height() == 3);
    const std::string output = this->dir + "/copy.png";
    ASSERT_TRUE(image.save(QString::fromStdString(output), "png", -1, xo::save_libraries::freeimage, true, true,
                           false));
    xo::image_unified<TypeParam> again(QString::fromStdString(output), true, false, false);
    ASSERT_EQ(again.width(), 6);
    ASSERT_EQ(again.height(), 3);
    EXPECT_EQ(std::memcmp(image.data_row(1), again.data_row(1), static_cast<std::size_t>(6 * image.bytes_per_pixel())),
              0);
    EXPECT_EQ(tag_of(output, "ExifImageWidth"), "6\n");
}

TYPED_TEST(UnifiedRepresentations, EmptyImageIsNotSaved)
{
    const xo::image_unified<TypeParam> empty(0, 0, false);
    EXPECT_FALSE(empty.save(QString::fromStdString(this->dir + "/none.png"), "png", -1,
                            xo::save_libraries::freeimage, true, true, false));
    EXPECT_FALSE(file_exists(this->dir + "/none.png"));
}

TYPED_TEST(UnifiedRepresentations, FailedSaveKeepsAnExistingFile)
{
    const xo::image_unified<TypeParam> image(4, 4, true);
    const std::string output = this->dir + "/existing.nosuchformat";
    xo_test::write_file(output, "old bytes");
    EXPECT_FALSE(image.save(QString::fromStdString(output), "", -1, xo::save_libraries::freeimage, false, true, true));
    EXPECT_EQ(xo_test::read_file(output), "old bytes");
    EXPECT_EQ(QDir(QString::fromStdString(this->dir)).entryList(QDir::Files).size(), 1) << "no temporary file left";
}
