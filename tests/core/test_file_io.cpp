// File names as bytes, reading only regular files, making folders.

#include "xo/file_io.h"

#include "support/case_name.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using xo_test::operator<<; // case tables print as their rows' names

namespace {

using xo_test::operator<<; // case tables print as their rows' names

// name labels a parameterised case when printed; bytes are the raw file name, several rows of
// which are not valid UTF-8.
struct name_case {
    const char* name;
    QByteArray bytes;
};

class FileNameBytes : public testing::TestWithParam<name_case> {};

std::string temp_folder()
{
    // Static, so one subfolder is made on the first call and shared by every test here; file names
    // within it must differ between tests.
    static const std::string dir = xo_test::make_temp_subdir("file_io");
    return dir;
}

void write(const std::string& path, const std::string& bytes)
{
    // Written in binary mode through a temporary stream, which closes the file at the end of this
    // statement, before any read.
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST_P(FileNameBytes, SurviveTheRoundTripThroughText)
{
    const QByteArray& bytes = GetParam().bytes;
    const QString text = xo::decode_file_name(bytes);
    // Decoding then encoding must give back the exact bytes, even for lone continuation bytes,
    // overlong forms, encoded surrogates or code points beyond Unicode.
    EXPECT_EQ(xo::encode_file_name(text), bytes);
    // Valid UTF-8 reads as Qt reads it in a UTF-8 locale.
    if (QString::fromUtf8(bytes).toUtf8() == bytes) {
        // Checked only when Qt's own UTF-8 round trip keeps the bytes, that is, for valid UTF-8.
        EXPECT_EQ(text, QString::fromUtf8(bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNameBytes,
    testing::Values(name_case{"Ascii", "/photos/a b.jpg"},
                    name_case{"Utf8", "/Bilder \xc3\xa4/\xe6\x97\xa5.jpg"},
                    name_case{"FourByteUtf8", "\xf0\x9f\x93\xb7.png"},
                    name_case{"Latin1", "/tmp/caf\xe9.png"},
                    name_case{"LoneContinuationBytes", "\x80\xbf\xff"},
                    name_case{"CutSequence", "a\xe6\x97"},
                    name_case{"Overlong", "\xc0\xaf"},
                    name_case{"EncodedSurrogate", "\xed\xb3\xa9"},
                    name_case{"BeyondUnicode", "\xf4\x90\x80\x80"},
                    name_case{"ReplacementCharacterItself", "x\xef\xbf\xbd"}),
    xo_test::case_name());

TEST(FileNameBytes, NameThatIsNotUtf8ReachesItsFile)
{
    // The lone byte 0xE9 is not valid UTF-8, so the name on disk cannot be written as UTF-8 text.
    const std::string path = temp_folder() + "/caf\xe9.txt";
    write(path, "contents");
    const QString text = xo::decode_file_name(QByteArray::fromStdString(path));
    QByteArray bytes;
    std::string why;
    // The path makes a full bytes-to-text-to-bytes trip before it is read.
    ASSERT_TRUE(xo::read_regular_file(xo::encode_file_name(text), bytes, why)) << why;
    EXPECT_EQ(bytes, "contents");
    EXPECT_FALSE(QFile::exists(text)) << "Qt's own encoding misses it";
}

TEST(ReadRegularFile, ReadsTheWholeFile)
{
    const std::string path = temp_folder() + "/whole.bin";
    const std::string contents(100000, 'x');
    write(path, contents);
    QByteArray bytes;
    std::string why;
    ASSERT_TRUE(xo::read_regular_file(QByteArray::fromStdString(path), bytes, why));
    EXPECT_EQ(bytes.toStdString(), contents);
}

// Steps that keep what they read and pass over `unread` bytes once, after
// the first step; asked to stop from their `stop_at`th question on (0: never).
class passing_steps final : public xo::file_read_steps {
public:
    passing_steps(std::uint64_t to_pass_over, int stop_from) : unread(to_pass_over), stop_at(stop_from) {}
    // Counting starts at 1, so a stop_at of 0 never matches and the read is never stopped;
    // otherwise only the stop_at-th question returns true.
    bool stop_reading() override { return ++questions == stop_at; }
    std::size_t take(char*, std::size_t size) override
    {
        // Records the size of the first step, where the passed-over bytes begin.
        if (++steps == 1)
            first_step = size;
        return size;
    }
    // Returns the count once and 0 after, so the bytes are passed over a single time.
    std::uint64_t pass_over() override { return std::exchange(unread, 0); }

    std::uint64_t unread;
    int stop_at;
    int questions = 0;
    int steps = 0;
    std::size_t first_step = 0; // bytes
};

// More than two steps of the read.
std::string large_file(std::string& contents)
{
    // 40 MiB; the byte pattern repeats every 251 bytes, so a slice taken from a wrong offset does
    // not match the expected bytes.
    contents.resize(40u << 20);
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<char>(i % 251);
    const std::string path = temp_folder() + "/large.bin";
    write(path, contents);
    return path;
}

TEST(ReadRegularFile, StepsPassOverWhatTheyDoNotWant)
{
    std::string contents;
    const std::string path = large_file(contents);
    passing_steps steps(10u << 20, 0);
    QByteArray bytes;
    std::string why;
    ASSERT_TRUE(xo::read_regular_file(QByteArray::fromStdString(path), bytes, why, &steps)) << why;
    // The bytes kept are the first step, then everything after the 10 MiB passed over; with a
    // first step of 16 MiB, say, that is bytes 0 to 16 MiB and 26 to 40 MiB, 30 MiB in all.
    const std::string expected = contents.substr(0, steps.first_step) + contents.substr(steps.first_step + (10u << 20));
    EXPECT_EQ(static_cast<std::size_t>(bytes.size()), expected.size());
    EXPECT_TRUE(bytes.toStdString() == expected) << "the bytes before and after the 10 MB passed over";
    EXPECT_GE(steps.steps, 2) << "a large file is read in steps";
}

TEST(ReadRegularFile, StepsThatStopEndTheReadAndFail)
{
    std::string contents;
    const std::string path = large_file(contents);
    // With stop_from 2 the first question returns false, one step is taken, and the second
    // question ends the read before a second step.
    passing_steps steps(0, 2);
    QByteArray bytes;
    std::string why;
    EXPECT_FALSE(xo::read_regular_file(QByteArray::fromStdString(path), bytes, why, &steps));
    EXPECT_EQ(why, "the program is stopping");
    // A stopped read leaves bytes empty rather than holding the part already read.
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(steps.steps, 1) << "asked before every step, the read ends at the question";
}

// make creates the thing to refuse and returns its path; reason must be the start of the why text.
struct special_case {
    const char* name;
    std::string (*make)();
    const char* reason;
};

class ReadRegularFileRefuses : public testing::TestWithParam<special_case> {};

TEST_P(ReadRegularFileRefuses, AnythingElseAtOnce)
{
    const special_case& c = GetParam();
    const std::string path = c.make();
    QByteArray bytes;
    std::string why;
    // A read that blocks never returns, and one of /dev/zero fills the
    // memory: half a minute tells either from a refusal on a busy machine.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(xo::read_regular_file(QByteArray::fromStdString(path), bytes, why));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "never blocks";
    // rfind from position 0 returns 0 only when why starts with reason.
    EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    EXPECT_TRUE(bytes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadRegularFileRefuses,
    testing::Values(
        // A FIFO without a writer: opening it for reading would wait for one.
        special_case{"Fifo",
                     [] {
                         const std::string path = temp_folder() + "/fifo.jpg";
                         ::mkfifo(path.c_str(), 0600);
                         return path;
                     },
                     "it is not a regular file"},
        special_case{"LinkToDevZero",
                     [] {
                         const std::string path = temp_folder() + "/zero.jpg";
                         ::symlink("/dev/zero", path.c_str());
                         return path;
                     },
                     "it is not a regular file"},
        special_case{"Folder", [] { return temp_folder(); }, "it is not a regular file"},
        special_case{"Missing", [] { return temp_folder() + "/missing.jpg"; }, "it cannot be opened: "}),
    xo_test::case_name());

TEST(MakeFolders, MakesEveryMissingParentAndSaysWhyItCannot)
{
    const std::string base = temp_folder() + "/made";
    std::string why;
    // A trailing slash is accepted and every missing level is made.
    EXPECT_TRUE(xo::make_folders(QByteArray::fromStdString(base + "/a/b/c/"), why)) << why;
    EXPECT_TRUE(QDir(QString::fromStdString(base + "/a/b/c")).exists());
    EXPECT_TRUE(xo::make_folders(QByteArray::fromStdString(base + "/a/b"), why)) << "existing folders are fine";

    write(base + "/file", "x");
    EXPECT_FALSE(xo::make_folders(QByteArray::fromStdString(base + "/file/sub"), why));
    // The why names the part of the path that is a file, not the whole requested path.
    EXPECT_EQ(why, "'" + base + "/file' is not a folder");
    const std::string too_long = base + "/" + std::string(300, 'n');
    EXPECT_FALSE(xo::make_folders(QByteArray::fromStdString(too_long + "/sub"), why));
    // The folder named is the one that failed, and the text ends with the system's message for an
    // over-long name.
    EXPECT_EQ(why, "the folder '" + too_long + "' cannot be created: File name too long");
}
