// End to end against the installed ExifTool, on images made in the test and
// tagged with the exiftool command line, which also checks what was written.

#include "exiftool/exiftool_test_support.h"
#include "support/test_env.h"

#include "xo/exiftool.h"
#include "xo/file_io.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

using namespace std::chrono_literals;
using exiftool_test::exiftool_cli;
using exiftool_test::message_log;

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

class ExiftoolReal : public testing::Test {
protected:
    void SetUp() override
    {
        // An empty script path is set before each test, so the bridge picks its script the default
        // way and no choice from an earlier test carries over.
        xo::exiftool::set_script_path(QString());
        // Each test writes its images into its own temporary subdirectory, kept in dir for the
        // helpers below.
        dir = xo_test::make_temp_subdir("exif");
    }
    // Shutting the bridge down after each test keeps its ExifTool process from carrying over into
    // the next test, whose process counts compare against the processes it sees.
    void TearDown() override { xo::exiftool::shutdown(); }

    std::string plain_jpeg(const std::string& name, const char* colour = "red")
    {
        // 16 by 8 pixels, the ImageWidth and ImageHeight that ReadsTheTagsOfAFile expects.
        return exiftool_test::make_jpeg(dir + "/" + name, 16, 8, colour);
    }

    std::string tagged_jpeg(const std::string& name)
    {
        const std::string path = plain_jpeg(name);
        // The # suffix writes Orientation as the raw number 6, which reads back converted as
        // "Rotate 90 CW"; -overwrite_original leaves no backup copy beside the image.
        exiftool_cli({"-q", "-overwrite_original", "-Artist=Ada", "-Orientation#=6",
                      "-XMP-dc:Title=Gr\xc3\xbc\xc3\x9f" "e", "-Comment=first comment", path});
        return path;
    }

    // A JPEG with its own small thumbnail, whose bytes the test can compare.
    std::string jpeg_with_thumbnail(const std::string& name, const char* thumbnail_colour)
    {
        const std::string path = plain_jpeg(name);
        // The thumbnail is an 8 by 4 JPEG of its own colour, so two images made here carry
        // different thumbnail bytes.
        const std::string thumbnail = exiftool_test::make_jpeg(dir + "/thumb_" + name, 8, 4, thumbnail_colour);
        // "<=" makes exiftool take the value from the named file, so the embedded thumbnail is
        // exactly that JPEG's bytes.
        exiftool_cli({"-q", "-overwrite_original", "-ThumbnailImage<=" + thumbnail, "-Artist=Ada", path});
        return path;
    }

    // Temporary directory of the running test, set anew in SetUp.
    std::string dir;
};

} // namespace

TEST_F(ExiftoolReal, ReadsTheTagsOfAFile)
{
    // The log is created before the first request, so it sees the script start and the worker
    // start, each counted once at the end.
    message_log log;
    const std::string path = tagged_jpeg("a.jpg");
    // Without the group flag the keys are bare tag names and the values are converted text, as the
    // Orientation check shows.
    const xo::exif_tag_map tags = xo::exiftool::read_tags(q(path));
    EXPECT_EQ(tags.at("Artist"), "Ada");
    EXPECT_EQ(tags.at("Orientation"), "Rotate 90 CW");
    EXPECT_EQ(tags.at("Title"), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e"));
    EXPECT_EQ(tags.at("Comment"), "first comment");
    EXPECT_EQ(tags.at("ImageWidth"), "16");
    EXPECT_EQ(tags.at("ImageHeight"), "8");
    EXPECT_EQ(tags.at("FileName"), "a.jpg");
    EXPECT_EQ(tags.at("MIMEType"), "image/jpeg");
    EXPECT_EQ(log.count(QtInfoMsg, "Running the ExifTool script '"), 1);
    EXPECT_EQ(log.count(QtInfoMsg, "void xo::exiftool_worker_init(): Worker started: Ok"), 1);
}

TEST_F(ExiftoolReal, ReadsGroupNamesThatTheFilterKeeps)
{
    // Passing true asks for keys prefixed with their group, such as IFD0: or System:, so the bare
    // names are absent.
    const xo::exif_tag_map tags = xo::exiftool::read_tags(q(tagged_jpeg("a.jpg")), true);
    EXPECT_EQ(tags.at("IFD0:Artist"), "Ada");
    EXPECT_EQ(tags.at("IFD0:Orientation"), "Rotate 90 CW");
    EXPECT_EQ(tags.at("XMP-dc:Title"), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e"));
    EXPECT_EQ(tags.at("System:FileName"), "a.jpg");
    EXPECT_EQ(tags.count("Artist"), 0u);
    // Called with false, the filter returns this group-prefixed map unchanged.
    EXPECT_EQ(xo::exiftool::remove_nonwriteable_tags(tags, false), tags);
}

TEST_F(ExiftoolReal, ReadsOnlyTheNamedTags)
{
    const xo::exif_tag_map tags =
        xo::exiftool::read_specific_tags(q(tagged_jpeg("a.jpg")), {"Artist", "ImageWidth", "NoSuchTag"});
    EXPECT_EQ(tags, (xo::exif_tag_map{{"Artist", "Ada"}, {"ImageWidth", "16"}}));
}

TEST_F(ExiftoolReal, WritesTagsInPlace)
{
    const std::string path = plain_jpeg("b.jpg");
    // "Orientation#" writes the number 8 itself, and the Comment holds a line break.
    const xo::exif_tag_map tags{{"Artist", "Bob"},
                                {"Orientation#", "8"},
                                {"ExifImageWidth", "16"},
                                {"ExifImageHeight", "8"},
                                {"XMP-dc:Title", QString::fromUtf8("\xc3\x9cn\xc3\xaf" "code")},
                                {"Comment", "one\ntwo"}};
    EXPECT_TRUE(xo::exiftool::write_tags(q(path), tags));

    // -n reads numbers unconverted, so Orientation compares as 8; -args prints one "-Tag=value"
    // line per tag.
    const std::string written = exiftool_cli({"-args", "-n", "-Artist", "-Orientation", "-ExifImageWidth",
                                              "-ExifImageHeight", "-XMP-dc:Title", "-Comment", path});
    // The line break in the Comment comes back as a space, and Title is printed without its group.
    EXPECT_EQ(written, "-Artist=Bob\n-Orientation=8\n-ExifImageWidth=16\n-ExifImageHeight=8\n"
                       "-Title=\xc3\x9cn\xc3\xaf" "code\n-Comment=one two\n");
    // The write leaves no "_original" backup beside the image.
    EXPECT_FALSE(xo_test::file_exists(path + "_original"));
    EXPECT_EQ(xo::exiftool::read_tags(q(path)).at("Artist"), "Bob");
}

TEST_F(ExiftoolReal, AValueNeverBecomesAnArgument)
{
    const std::string path = tagged_jpeg("a.jpg");
    // Each line break of the value becomes a space, so the text after it ends up inside Comment
    // instead of setting Artist or Make.
    EXPECT_TRUE(xo::exiftool::write_tags(q(path), {{"Comment", "x\n-Artist=Mallory\n-Make=Evil"}}));
    const xo::exif_tag_map tags = xo::exiftool::read_tags(q(path));
    EXPECT_EQ(tags.at("Artist"), "Ada");
    EXPECT_EQ(tags.count("Make"), 0u);
    EXPECT_EQ(tags.at("Comment"), "x -Artist=Mallory -Make=Evil");
}

TEST_F(ExiftoolReal, CopiesTheWritableTagsIntoAnotherFile)
{
    message_log log;
    const xo::exif_tag_map source = xo::exiftool::read_tags(q(tagged_jpeg("source.jpg")));
    // The loop below checks that file facts, the tool's version and image structure are removed.
    xo::exif_tag_map tags = xo::exiftool::remove_nonwriteable_tags(source, false);
    for (const char* gone : {"FileName", "Directory", "FileSize", "MIMEType", "ExifToolVersion", "BitsPerSample"})
        EXPECT_EQ(tags.count(gone), 0u) << gone;
    // The read Orientation is converted text; it is replaced by the numeric key Orientation# with
    // 1, which reads back as "Horizontal (normal)".
    tags.erase("Orientation");
    tags["Orientation#"] = "1";

    const std::string target = plain_jpeg("target.jpg", "blue");
    EXPECT_TRUE(xo::exiftool::write_tags(q(target), tags));
    // Writing the filtered map logs no warning at all.
    EXPECT_EQ(log.texts(QtWarningMsg).size(), 0u);
    const std::string written = exiftool_cli({"-args", "-Artist", "-Orientation", "-Title", "-FileName", target});
    // FileName stays target.jpg: no file name from the source renamed the target.
    EXPECT_EQ(written, "-Artist=Ada\n-Orientation=Horizontal (normal)\n-Title=Gr\xc3\xbc\xc3\x9f" "e\n"
                       "-FileName=target.jpg\n");
}

TEST_F(ExiftoolReal, BinaryPlaceholdersAreNotWrittenBack)
{
    const xo::exif_tag_map source = xo::exiftool::read_tags(q(jpeg_with_thumbnail("source.jpg", "green")));
    // Binary tags read as a placeholder text, not as their bytes.
    ASSERT_TRUE(xo::exiftool::is_binary_placeholder(source.at("ThumbnailImage")));

    const std::string target = jpeg_with_thumbnail("target.jpg", "blue");
    // -b prints the thumbnail's raw bytes, the baseline for the check after the write.
    const std::string thumbnail_before = exiftool_cli({"-b", "-ThumbnailImage", target});
    ASSERT_FALSE(thumbnail_before.empty());
    EXPECT_TRUE(xo::exiftool::write_tags(q(target), xo::exiftool::remove_nonwriteable_tags(source, false)));
    // The target keeps its own thumbnail bytes, so the source's placeholder was not written over
    // them.
    EXPECT_EQ(exiftool_cli({"-b", "-ThumbnailImage", target}), thumbnail_before);
}

TEST_F(ExiftoolReal, FailedWriteSaysWhy)
{
    message_log log;
    // The directory "missing" does not exist, so ExifTool cannot write there.
    const std::string missing = dir + "/missing/x.jpg";
    EXPECT_FALSE(xo::exiftool::write_tags(q(missing), {{"Artist", "Bob"}}));
    // The warning names the function, the path and then ExifTool's own error text, exactly once.
    EXPECT_EQ(log.count(QtWarningMsg,
                        QStringLiteral("static bool xo::exiftool::write_tags(const QString &, const xo::exif_tag_map &): "
                                       "Failed to execute command on '%1': '")
                            .arg(q(missing))),
              1);
    // ExifTool's own error summary appears in the log too.
    EXPECT_EQ(log.count(QtWarningMsg, "files weren't updated due to errors"), 1);

    const std::string text = dir + "/notes.jpg";
    xo_test::write_file(text, "not an image");
    // A file that is not an image fails the write and keeps its bytes.
    EXPECT_FALSE(xo::exiftool::write_tags(q(text), {{"Artist", "Bob"}}));
    EXPECT_EQ(xo_test::read_file(text), "not an image");
}

TEST_F(ExiftoolReal, OneProcessAnswersEveryRequest)
{
    const std::string path = tagged_jpeg("a.jpg");
    ASSERT_FALSE(xo::exiftool::read_tags(q(path)).empty());
    // perl_children lists the perl processes below the test; the first read leaves exactly one.
    const std::vector<int> children = exiftool_test::perl_children();
    ASSERT_EQ(children.size(), 1u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(xo::exiftool::write_tags(q(path), {{"ImageDescription", QString::number(i)}}));
        EXPECT_EQ(xo::exiftool::read_tags(q(path)).at("ImageDescription"), QString::number(i));
    }
    // The same process ids after ten writes and reads show the one process was reused.
    EXPECT_EQ(exiftool_test::perl_children(), children);
}

TEST_F(ExiftoolReal, KilledProcessIsFollowedByAWorkingRequest)
{
    message_log log;
    const std::string path = tagged_jpeg("a.jpg");
    ASSERT_FALSE(xo::exiftool::read_tags(q(path)).empty());
    const std::vector<int> children = exiftool_test::perl_children();
    ASSERT_EQ(children.size(), 1u);

    // The request must be answered by a new process, not by running into the
    // 60 s request limit; half of it leaves room for a slow perl start on a
    // loaded machine.
    const auto limit = 30s;
    // Timing starts at the kill, so the limit covers noticing the loss and answering the next
    // request.
    const auto killed_at = std::chrono::steady_clock::now();
    ::kill(children.front(), SIGKILL);
    // The worker notices the loss on its own thread.
    while (log.count(QtWarningMsg, "ExifTool crashed") == 0 && std::chrono::steady_clock::now() - killed_at < limit)
        std::this_thread::sleep_for(1ms);
    // This read has to be answered by a fresh process and still return the file's tags.
    EXPECT_EQ(xo::exiftool::read_tags(q(path)).at("Artist"), "Ada");
    EXPECT_LT(std::chrono::steady_clock::now() - killed_at, limit);
    const std::vector<int> now = exiftool_test::perl_children();
    ASSERT_EQ(now.size(), 1u);
    // A different process id shows a restart, not a survivor.
    EXPECT_NE(now.front(), children.front());
}

TEST_F(ExiftoolReal, ReadsPathsThatLookLikeOptionsOrHoldSpacesAndUmlauts)
{
    const std::string dash = tagged_jpeg("-if.jpg");
    const std::string spaced = tagged_jpeg("Bild \xc3\xa4 \xc3\xb6.jpg");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(q(dir));
    // Read by the relative name from the current directory, the argument is exactly "-if.jpg",
    // which ExifTool would take as its -if option if the bridge passed it as one.
    EXPECT_EQ(xo::exiftool::read_tags("-if.jpg").at("FileName"), "-if.jpg");
    // The previous working directory is restored so later tests see the usual one.
    QDir::setCurrent(previous);
    EXPECT_EQ(xo::exiftool::read_tags(q(spaced)).at("FileName"), QString::fromUtf8("Bild \xc3\xa4 \xc3\xb6.jpg"));
    EXPECT_TRUE(xo::exiftool::write_tags(q(spaced), {{"Artist", "Bob"}}));
    // -s3 prints the bare value only.
    EXPECT_EQ(exiftool_cli({"-s3", "-Artist", spaced}), "Bob\n");
}

TEST_F(ExiftoolReal, PathWithALineBreakIsRefused)
{
    const std::string path = tagged_jpeg("a\nb.jpg");
    const std::string bytes = xo_test::read_file(path);
    message_log log;
    // A path with a line break is refused before any request: the read gives an empty map, the
    // write fails, and each logs one warning.
    EXPECT_TRUE(xo::exiftool::read_tags(q(path)).empty());
    EXPECT_FALSE(xo::exiftool::write_tags(q(path), {{"Artist", "Bob"}}));
    EXPECT_EQ(log.count(QtWarningMsg, "Not sending a request to ExifTool: the path '"), 2);
    // The refused write left the file's bytes as they were.
    EXPECT_EQ(xo_test::read_file(path), bytes);
}

TEST_F(ExiftoolReal, KeyThatIsNoTagNameIsLeftOutAndTheRestWritten)
{
    const std::string path = plain_jpeg("b.jpg");
    message_log log;
    // "Make Model" holds a space, so it is no tag name; only that key is skipped with a warning
    // and the other three are written.
    EXPECT_TRUE(xo::exiftool::write_tags(
        q(path), {{"Artist", "Bob"}, {"Orientation#", "1"}, {"Make Model", "x"}, {"ExifImageWidth", "16"}}));
    EXPECT_EQ(exiftool_cli({"-args", "-n", "-Artist", "-Orientation", "-ExifImageWidth", path}),
              "-Artist=Bob\n-Orientation=1\n-ExifImageWidth=16\n");
    EXPECT_EQ(log.count(QtWarningMsg, "Not writing 'Make Model' to '"), 1);
}

TEST_F(ExiftoolReal, NameThatIsNotUtf8ReachesExifToolAsItsBytes)
{
    // "\xe9" alone is Latin-1, not UTF-8: legal in a Linux file name. The
    // command-line helpers pass text, so the file is renamed to and from it.
    const std::string made = tagged_jpeg("cafe.jpg");
    const std::string path = dir + "/caf\xe9.jpg";
    ASSERT_EQ(std::rename(made.c_str(), path.c_str()), 0);
    // decode_file_name turns the raw bytes into a QString; the read and write below succeed only
    // if the bridge turns it back into those same bytes.
    const QString name = xo::decode_file_name(QByteArray::fromStdString(path));
    EXPECT_EQ(xo::exiftool::read_tags(name).at("Artist"), "Ada");
    EXPECT_TRUE(xo::exiftool::write_tags(name, {{"Artist", "Bob"}}));
    // Renamed back so the command-line helper, which passes text, can check the Artist written.
    ASSERT_EQ(std::rename(path.c_str(), made.c_str()), 0);
    EXPECT_EQ(exiftool_cli({"-s3", "-Artist", made}), "Bob\n");
}
