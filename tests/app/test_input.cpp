// Where a batch's paths come from: the folder scan and the command line.

#include "program_run.h"
#include "scan_dir.h"

#include "support/case_name.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using testing::UnorderedElementsAre;
using xo_test::run_command;
using xo_test::write_file;

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// Takes its list by value and returns it sorted, so paths whose order the scan does not fix can be
// compared with a fixed list.
std::vector<std::string> sorted(std::vector<std::string> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

TEST(ScanDir, ListsImagesAndEntersSubFolders)
{
    const std::string dir = xo_test::make_temp_subdir("scan");
    QDir().mkpath(QString::fromStdString(dir + "/2019"));
    QDir().mkpath(QString::fromStdString(dir + "/.hidden"));
    QDir().mkpath(QString::fromStdString(dir + "/elsewhere"));
    write_file(dir + "/photo.JPG", "x");
    write_file(dir + "/notes.txt", "x");
    write_file(dir + "/2019/x.png", "x");
    write_file(dir + "/.hidden/y.png", "x");
    write_file(dir + "/elsewhere/z.png", "x");
    // One link leads to a folder holding z.png and one to an image; the expected list names
    // neither linked/z.png nor linked.png, so links are neither entered nor listed.
    ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), (dir + "/linked").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/photo.JPG").c_str(), (dir + "/linked.png").c_str()), 0);

    // The folder's own .JPG is listed, so the image test does not depend on the letter case of the
    // extension.
    const std::vector<std::string> found = scan_dir(dir, true);
    EXPECT_THAT(found, UnorderedElementsAre(dir + "/photo.JPG", dir + "/2019/x.png", dir + "/elsewhere/z.png"))
        << "hidden folders and symbolic links are not entered, other files are not listed";
    // With false the scan stays in the given folder: 2019/x.png and elsewhere/z.png drop out.
    EXPECT_THAT(scan_dir(dir, false), UnorderedElementsAre(dir + "/photo.JPG"));
    // A folder that does not exist gives an empty list, not a failure.
    EXPECT_TRUE(scan_dir(dir + "/missing", true).empty());
}

TEST(ScanDir, ExpandingKeepsFilesAndFoldersAtTheirPlace)
{
    const std::string dir = xo_test::make_temp_subdir("expand");
    QDir().mkpath(QString::fromStdString(dir + "/folder"));
    write_file(dir + "/folder/a.png", "x");
    write_file(dir + "/folder/b.jpeg", "x");
    const std::vector<std::string> list =
        expand_paths({dir + "/first.jpg", dir + "/folder", dir + "/missing.png"});
    // Four entries: the folder is replaced by its two images in its own place, and the missing
    // path is kept between nothing else.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list.front(), dir + "/first.jpg");
    // The two folder images are sorted first because their order within the folder is not fixed.
    EXPECT_EQ(sorted({list[1], list[2]}), (std::vector<std::string>{dir + "/folder/a.png", dir + "/folder/b.jpeg"}));
    EXPECT_EQ(list.back(), dir + "/missing.png") << "a path that is no folder passes unchanged";
}

TEST(CommandLine, RunsTheBatchOnFilesAndFoldersAndExits)
{
    const std::string dir = xo_test::make_temp_subdir("cli");
    QDir().mkpath(QString::fromStdString(dir + "/folder/sub"));
    // Two gradients of known size; outputs are named after the size they are given, so 800 x 600
    // scaled by 1500/800 = 1.875 becomes 1500 x 1125 and 300 x 200 scaled by 5 becomes 1500 x
    // 1000.
    ASSERT_EQ(run_command({"convert-im6.q16", "-size", "800x600", "gradient:", dir + "/photo.jpg"}).exit_code, 0);
    ASSERT_EQ(run_command({"convert-im6.q16", "-size", "300x200", "gradient:", dir + "/folder/sub/b.gif"}).exit_code, 0);
    const std::string program = xo_test::binary_dir() + "/app/tavrik";
    // One file and one folder whose image lies two levels down; the output is written next to each
    // source.
    const auto result = run_command({program, dir + "/photo.jpg", dir + "/folder"});
    EXPECT_EQ(result.exit_code, 0) << result.error;
    EXPECT_TRUE(xo_test::file_exists(dir + "/photo_1500x1125.jpg"));
    EXPECT_TRUE(xo_test::file_exists(dir + "/folder/sub/b_1500x1000.jpg"));
}

TEST(ScanDir, ListsNamesThatAreNotUtf8AndOnlyRegularFiles)
{
    const std::string dir = xo_test::make_temp_subdir("bytes");
    write_file(dir + "/caf\xe9.png", "x");
    // A named pipe with an image extension is not a regular file and must not be listed or opened.
    ASSERT_EQ(::mkfifo((dir + "/fifo.png").c_str(), 0600), 0);
    // The expected list holds only the file whose name is not UTF-8, compared as raw bytes.
    EXPECT_EQ(scan_dir(dir, true), std::vector<std::string>{dir + "/caf\xe9.png"});
}

TEST(ScanDir, RelativeFolderGivesAbsolutePaths)
{
    const std::string dir = xo_test::make_temp_subdir("relative");
    QDir().mkpath(QString::fromStdString(dir + "/folder"));
    write_file(dir + "/folder/a.png", "x");
    // The working directory is restored before any check, so a failing check cannot leave later
    // tests in the wrong folder.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir));
    const std::vector<std::string> found = scan_dir("./folder/", true);
    QDir::setCurrent(previous);
    // The result is absolute and has neither "./" nor a doubled slash from the trailing one.
    EXPECT_EQ(found, std::vector<std::string>{dir + "/folder/a.png"});
}

// Qt takes "-reverse", "-style X" and the like out of the argument list;
// after "--" every argument is a path. Names that are not UTF-8 reach the
// batch as their bytes.
TEST(CommandLine, ArgumentsAfterTwoDashesAreAlwaysPaths)
{
    const std::string dir = xo_test::make_temp_subdir("dashes");
    for (const std::string folder : {"-reverse", "-style", "x"})
        QDir().mkpath(QString::fromStdString(dir + "/" + folder));
    ASSERT_EQ(run_command({"convert-im6.q16", "-size", "300x200", "gradient:", dir + "/-style/s.png"}).exit_code, 0);
    ASSERT_EQ(run_command({"convert-im6.q16", "-size", "300x200", "gradient:", dir + "/x/x.png"}).exit_code, 0);
    ASSERT_EQ(run_command({"convert-im6.q16", "-size", "300x200", "gradient:", dir + "/made.png"}).exit_code, 0);
    const std::string odd = dir + "/caf\xe9.png";
    // The source is made under a plain name and then renamed, so the converter never sees the name
    // that is not UTF-8.
    ASSERT_EQ(std::rename((dir + "/made.png").c_str(), odd.c_str()), 0);

    // Runs the program in dir with these arguments; "-style" and "x" are relative folder names
    // that Qt would otherwise read as its style option.
    app_test::program_run program({"--", "-style", "x", odd}, dir);
    EXPECT_EQ(program.wait(), 0) << program.errors();
    struct stat info {};
    EXPECT_EQ(::stat((dir + "/-style/s_1500x1000.jpg").c_str(), &info), 0) << program.output();
    EXPECT_EQ(::stat((dir + "/x/x_1500x1000.jpg").c_str(), &info), 0);
    EXPECT_EQ(::stat((dir + "/caf\xe9_1500x1000.jpg").c_str(), &info), 0);
}

namespace {

// One row per argument form; written and line may be null, not_written is always checked.
struct link_then_parent_case {
    const char* name;
    const char* argument;    // given in the folder "work", where "l" leads to "../a/b"
    const char* written;     // an output that must be there (from the test's folder), or nothing
    const char* not_written; // an output that must not be there
    const char* line;        // a console line's start, or nothing; "<a>" is the real path of the folder "a"
};

class LinkThenParent : public testing::TestWithParam<link_then_parent_case> {};

} // namespace

// "l/.." is the parent of where the link leads, as the file system reads it
// (not "." as the text reads): the batch goes where the kernel goes. The
// console names a path as it was given, and a folder's images by where they
// are.
TEST_P(LinkThenParent, LeadsWhereTheFileSystemGoes)
{
    const std::string dir = xo_test::make_temp_subdir("link_parent");
    QDir().mkpath(QString::fromStdString(dir + "/a/b"));
    QDir().mkpath(QString::fromStdString(dir + "/work"));
    ASSERT_EQ(run_command({"convert-im6.q16", "-size", "300x200", "gradient:", dir + "/a/photo.png"}).exit_code, 0);
    ASSERT_EQ(run_command({"convert-im6.q16", "-size", "300x200", "gradient:", dir + "/work/here.png"}).exit_code, 0);
    // A .jpg name over text that is no JPEG, so the batch has a file to skip and report.
    write_file(dir + "/a/broken.jpg", "no JPEG at all");
    // The link target is relative to work, so l leads to a/b; the kernel reads l/.. as a, the text
    // as work.
    ASSERT_EQ(::symlink("../a/b", (dir + "/work/l").c_str()), 0);
    QSettings settings("Corvelle", "Tavrik v2");
    // Stored settings are cleared so the run starts from the defaults, not from what an earlier
    // test left.
    settings.clear();
    settings.sync();

    app_test::program_run program({GetParam().argument}, dir + "/work");
    ASSERT_EQ(program.wait(), 0) << program.errors();
    if (GetParam().written) {
        EXPECT_TRUE(xo_test::file_exists(dir + "/" + GetParam().written)) << program.output();
    }
    EXPECT_FALSE(xo_test::file_exists(dir + "/" + GetParam().not_written)) << program.output();
    if (!GetParam().line)
        return;
    std::string line = GetParam().line;
    const std::size_t folder = line.find("<a>");
    if (folder != std::string::npos)
        line.replace(folder, 3, QFileInfo(QString::fromStdString(dir + "/a")).canonicalFilePath().toStdString());
    // Exactly one console line must start with the expected text.
    EXPECT_EQ(app_test::count_lines_starting(program.output(), line), 1) << program.output();
}

// Folder: l/.. resizes a's photo, skips broken.jpg, leaves work alone; File: the output goes next
// to a/photo.png; FileThatIsSkipped: the message repeats the argument as typed.
INSTANTIATE_TEST_SUITE_P(
    Paths, LinkThenParent,
    testing::Values(link_then_parent_case{"Folder", "l/..", "a/photo_1500x1000.jpg", "work/here_1500x1000.jpg",
                                          "Skipping <a>/broken.jpg: it cannot be decoded"},
                    link_then_parent_case{"File", "l/../photo.png", "a/photo_1500x1000.jpg", "work/photo_1500x1000.jpg",
                                          nullptr},
                    link_then_parent_case{"FileThatIsSkipped", "l/../broken.jpg", nullptr, "a/broken_1500x1000.jpg",
                                          "Skipping l/../broken.jpg: it cannot be decoded"}),
    xo_test::case_name());
