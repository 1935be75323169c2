// The descriptors child processes get: the decoder child
// (xo/image_freeimage_child_decode.h) and ExifTool, started while an output
// of ours is being written or while this process holds a descriptor it
// inherited, hold only the descriptors they need. The children are the real
// ones, looked at through /proc while they run.

#include "loading_fixtures.h"
#include "support/case_name.h"
#include "support/test_env.h"

#include "xo/exiftool.h"
#include "xo/file_io.h"
#include "xo/exiftool_worker.h"
#include "xo/image_freeimage.h"
#include "xo/image_freeimage_child_decode.h"
#include "xo/image_freeimage_library.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using xo_test::operator<<; // case tables print as their rows' names

using descriptor_map = std::map<int, std::string>; // number -> what it refers to

std::string link_target(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// The open descriptors of process `pid` ("self" for this one).
descriptor_map descriptors_of(const std::string& pid)
{
    descriptor_map descriptors;
    const std::string folder = "/proc/" + pid + "/fd";
    DIR* listing = ::opendir(folder.c_str());
    const int own = listing ? ::dirfd(listing) : -1;
    while (dirent* entry = listing ? ::readdir(listing) : nullptr) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && !(pid == "self" && number == own))
            descriptors[static_cast<int>(number)] = link_target(folder + "/" + entry->d_name);
    }
    if (listing)
        ::closedir(listing);
    return descriptors;
}

std::string listing(const descriptor_map& descriptors)
{
    std::string text;
    for (const auto& [number, target] : descriptors)
        text += "\n  " + std::to_string(number) + " -> " + target;
    return text;
}

// The living children of this process whose command name is `name`.
std::vector<std::string> children_named(const std::string& name)
{
    std::vector<std::string> children;
    const std::string parent = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        // "pid (comm) state ppid ...": the name may hold spaces and brackets.
        const std::string stat = xo_test::file_exists(std::string("/proc/") + entry->d_name + "/stat")
                                     ? xo_test::read_file(std::string("/proc/") + entry->d_name + "/stat")
                                     : std::string();
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        const char state = stat[close + 2];
        const std::string ppid = stat.substr(close + 4, stat.find(' ', close + 4) - (close + 4));
        if (stat.substr(open + 1, close - open - 1) == name && state != 'Z' && ppid == parent)
            children.push_back(entry->d_name);
    }
    if (proc)
        ::closedir(proc);
    return children;
}

// ---- what this process holds open while a child starts ----------------------------

// Noise: its JPEG and PNG are far larger than a pipe holds.
xo::image_freeimage noise_image()
{
    constexpr int side = 384;
    xo::image_freeimage image(side, side, false);
    std::minstd_rand random(7);
    for (int y = 0; y < side; ++y) {
        unsigned char* row = image.data_row(y);
        for (int x = 0; x < 4 * side; ++x)
            row[x] = static_cast<unsigned char>(random() >> 8);
    }
    return image;
}

// One of our writers in the middle of an output: it writes into a FIFO that
// this test leaves unread until the child has been looked at, so the writer
// waits with its output open. Then the output is read to its end and the
// writer must have succeeded.
class output_in_writing {
public:
    output_in_writing(const std::string& name, xo::save_libraries library)
        : path(loading_fixtures::path_in_folder(name + ".fifo")), image(noise_image())
    {
        ::unlink(path.c_str());
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        writer = std::thread([this, name, library] {
            written = image.write_into(QByteArray::fromStdString(path), QString::fromStdString(name), 95, library);
        });
        // Returns once the writer has opened its end.
        reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(reader, 0);
    }
    ~output_in_writing()
    {
        if (writer.joinable())
            finish();
    }
    output_in_writing(const output_in_writing&) = delete;
    output_in_writing& operator=(const output_in_writing&) = delete;

    // The bytes the writer wrote, once it has ended.
    std::size_t finish()
    {
        std::size_t total = 0;
        char chunk[65536];
        for (ssize_t got = 1; got > 0 && reader >= 0;) {
            got = ::read(reader, chunk, sizeof chunk);
            total += got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        writer.join();
        if (reader >= 0)
            ::close(reader);
        reader = -1;
        EXPECT_TRUE(written) << written.reason;
        ::unlink(path.c_str());
        return total;
    }

    // The writer's descriptor of its output in this process (-1: none). The
    // kernel wakes the reader's open before it puts the writer's descriptor
    // in the table, so a busy machine may show it a little later.
    int writers_descriptor() const
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            for (const auto& [number, target] : descriptors_of("self"))
                if (target == path && number != reader)
                    return number;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < limit);
        return -1;
    }

    const std::string path;

private:
    const xo::image_freeimage image;
    std::thread writer;
    int reader = -1;
    xo::write_outcome written;
};

// A descriptor without close-on-exec, as a shell or a test harness may hand
// one to the program.
class inherited_descriptor {
public:
    inherited_descriptor() : path(loading_fixtures::path_in_folder("inherited.txt"))
    {
        xo_test::write_file(path, "left open by whoever started the program\n");
        fd = ::open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
    }
    ~inherited_descriptor() { ::close(fd); }
    inherited_descriptor(const inherited_descriptor&) = delete;
    inherited_descriptor& operator=(const inherited_descriptor&) = delete;

    const std::string path;

private:
    int fd = -1;
};

// ---- the children ------------------------------------------------------------------

// A small image of 8 x 4 pixels in `format`.
QByteArray image_bytes(FREE_IMAGE_FORMAT format)
{
    loading_fixtures::bitmap_ptr bitmap(FreeImage_Allocate(8, 4, 24));
    FIMEMORY* memory = FreeImage_OpenMemory();
    EXPECT_TRUE(FreeImage_SaveToMemory(format, bitmap.get(), memory, 0));
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    FreeImage_CloseMemory(memory);
    return bytes;
}

// A TGA, a format decoded in a child, in a file.
const std::string& tga_file()
{
    static const std::string path = [] {
        const std::string made = loading_fixtures::path_in_folder("descriptors.tga");
        xo_test::write_file(made, image_bytes(FIF_TARGA).toStdString());
        return made;
    }();
    return path;
}

// The decoder child's descriptors, looked at while it waits for its decoded
// bitmap to be judged; given the file itself where `source_file` is open.
descriptor_map decoder_child_descriptors(int source_file = -1)
{
    static const QByteArray tga = QByteArray::fromStdString(xo_test::read_file(tga_file()));
    descriptor_map seen;
    const auto judge = [&seen](FIBITMAP*) {
        const std::vector<std::string> children = children_named(xo::decoder_program_name);
        EXPECT_EQ(children.size(), 1u);
        if (children.size() == 1)
            seen = descriptors_of(children[0]);
        return std::string();
    };
    const xo::child_decode_result decoded = xo::decode_in_child(FIF_TARGA, tga, 0, judge, source_file);
    EXPECT_EQ(decoded.outcome, xo::child_decode_outcome::bitmap) << decoded.reason;
    if (!xo::unload_lent_bitmap(decoded.bitmap) && decoded.bitmap)
        FreeImage_Unload(decoded.bitmap);
    return seen;
}

// Standard input from nothing, output and error into one pipe, the socket of
// its records, the file's bytes (the file itself where it was given) and the
// memfd of the bitmap.
void expect_what_the_decoder_child_needs(const descriptor_map& descriptors, const std::string& source_file = {})
{
    std::vector<int> numbers;
    for (const auto& entry : descriptors)
        numbers.push_back(entry.first);
    EXPECT_EQ(numbers, std::vector<int>({0, 1, 2, 3, 4, 5})) << listing(descriptors);
    if (numbers.size() < 6)
        return;
    EXPECT_EQ(descriptors.at(0), "/dev/null");
    EXPECT_EQ(descriptors.at(1).rfind("pipe:", 0), 0u) << descriptors.at(1);
    EXPECT_EQ(descriptors.at(2), descriptors.at(1));
    EXPECT_EQ(descriptors.at(3).rfind("socket:", 0), 0u) << descriptors.at(3);
    if (source_file.empty())
        EXPECT_EQ(descriptors.at(4).rfind("/memfd:tavrik-source", 0), 0u) << descriptors.at(4);
    else
        EXPECT_EQ(descriptors.at(4), source_file);
    EXPECT_EQ(descriptors.at(5).rfind("/memfd:tavrik-bitmap", 0), 0u) << descriptors.at(5);
}

std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// ExifTool's descriptors, looked at once a new process has answered a
// request and waits for the next.
descriptor_map exiftool_descriptors()
{
    xo::exiftool::shutdown();
    const std::string file = loading_fixtures::path_in_folder("tags.jpg");
    xo_test::write_file(file, image_bytes(FIF_JPEG).toStdString());
    const xo::exif_tag_map tags = xo::exiftool::read_tags(QString::fromStdString(file));
    EXPECT_FALSE(tags.empty()) << "ExifTool did not answer";
    const std::vector<std::string> children = children_named("perl");
    EXPECT_EQ(children.size(), 1u);
    descriptor_map seen = children.size() == 1 ? descriptors_of(children[0]) : descriptor_map();
    xo::exiftool::shutdown();
    return seen;
}

// Its three pipes; perl itself keeps the script open while it runs (the
// script's data section).
void expect_what_exiftool_needs(const descriptor_map& descriptors)
{
    const std::string script = real_path(xo::find_exiftool_command(QString()).script.toStdString());
    ASSERT_EQ(descriptors.count(0) + descriptors.count(1) + descriptors.count(2), 3u) << listing(descriptors);
    for (const int standard : {0, 1, 2})
        EXPECT_EQ(descriptors.at(standard).rfind("pipe:", 0), 0u) << listing(descriptors);
    for (const auto& [number, target] : descriptors)
        EXPECT_TRUE(number <= 2 || target == script)
            << "descriptor " << number << " -> " << target << listing(descriptors);
}

// ---- the table ---------------------------------------------------------------------

enum class held { freeimage_output, png_kit_output, inherited };
enum class started { decoder_child, decoder_child_given_the_file, exiftool };

struct descriptor_case {
    std::string name;
    held open;
    started child;
};

std::vector<descriptor_case> descriptor_cases()
{
    const std::pair<held, const char*> opens[] = {{held::freeimage_output, "WhileFreeImageWritesAnOutput"},
                                                  {held::png_kit_output, "WhileThePngKitWritesAnOutput"},
                                                  {held::inherited, "BesideAnInheritedDescriptor"}};
    const std::pair<started, const char*> children[] = {{started::decoder_child, "DecoderChild"},
                                                        {started::decoder_child_given_the_file, "DecoderChildOfAFile"},
                                                        {started::exiftool, "ExifTool"}};
    std::vector<descriptor_case> cases;
    for (const auto& [child, child_name] : children)
        for (const auto& [open, open_name] : opens)
            cases.push_back({std::string(child_name) + open_name, open, child});
    return cases;
}

class ChildDescriptors : public testing::TestWithParam<descriptor_case> {};

TEST_P(ChildDescriptors, ChildHoldsOnlyWhatItNeeds)
{
    if (GetParam().child == started::exiftool && !xo_test::have_program("exiftool"))
        GTEST_SKIP() << "no exiftool";
    xo::image_freeimage::init();
    std::unique_ptr<output_in_writing> output;
    std::unique_ptr<inherited_descriptor> inherited;
    if (GetParam().open == held::freeimage_output)
        output = std::make_unique<output_in_writing>("held.jpg", xo::save_libraries::freeimage);
    else if (GetParam().open == held::png_kit_output)
        output = std::make_unique<output_in_writing>("held.png", xo::save_libraries::fpng);
    else
        inherited = std::make_unique<inherited_descriptor>();
    const std::string held_path = output ? output->path : inherited->path;

    descriptor_map descriptors;
    if (GetParam().child == started::decoder_child_given_the_file) {
        const int file = ::open(tga_file().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        descriptors = decoder_child_descriptors(file);
        ::close(file);
    } else if (GetParam().child == started::decoder_child) {
        descriptors = decoder_child_descriptors();
    } else {
        descriptors = exiftool_descriptors();
    }
    for (const auto& [number, target] : descriptors)
        EXPECT_NE(target, held_path) << "descriptor " << number;
    if (GetParam().child == started::decoder_child_given_the_file)
        expect_what_the_decoder_child_needs(descriptors, real_path(tga_file()));
    else if (GetParam().child == started::decoder_child)
        expect_what_the_decoder_child_needs(descriptors);
    else
        expect_what_exiftool_needs(descriptors);

    // The output in writing was held up, not harmed.
    if (output) {
        EXPECT_GT(output->finish(), std::size_t(64 * 1024));
    }
}

INSTANTIATE_TEST_SUITE_P(Children, ChildDescriptors, testing::ValuesIn(descriptor_cases()), xo_test::case_name());

// A load hands the child the file it read, not a copy of its bytes: a
// decoder program that notes what its descriptor 4 is before it becomes
// the real one.
TEST(ChildDescriptors, LoadingAFileGivesTheChildTheFileItself)
{
    xo::image_freeimage::init();
    const std::string noted = tga_file() + ".source";
    const std::string wrapper = tga_file() + ".decoder.sh";
    xo_test::write_file(wrapper, "#!/bin/sh\nreadlink /proc/$$/fd/4 > '" + noted + "'\nexec '" + xo_test::binary_dir()
                                     + "/app/tavrik-decode' \"$@\"\n");
    ASSERT_EQ(xo_test::run_command({"chmod", "+x", wrapper}).exit_code, 0);
    const char* before = std::getenv(xo::decoder_program_variable);
    const std::string saved = before ? before : "";
    ::setenv(xo::decoder_program_variable, wrapper.c_str(), 1);
    const xo::image_freeimage image(tga_file());
    ::setenv(xo::decoder_program_variable, saved.c_str(), 1);
    EXPECT_TRUE(image) << image.load_outcome().reason;
    EXPECT_EQ(xo_test::read_file(noted), real_path(tga_file()) + "\n");
}

// Each writer opens its output close-on-exec, so that no child of any kind
// started meanwhile inherits it.
struct writer_case {
    const char* name;
    const char* file;
    xo::save_libraries library;
};

class WriterOutput : public testing::TestWithParam<writer_case> {};

TEST_P(WriterOutput, IsOpenedCloseOnExec)
{
    output_in_writing output(GetParam().file, GetParam().library);
    const int fd = output.writers_descriptor();
    ASSERT_GE(fd, 0) << "the writer holds no descriptor of " << output.path << listing(descriptors_of("self"));
    const int flags = ::fcntl(fd, F_GETFD);
    EXPECT_NE(flags & FD_CLOEXEC, 0) << "descriptor " << fd << " -> " << output.path;
    EXPECT_GT(output.finish(), std::size_t(64 * 1024));
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterOutput,
                         testing::Values(writer_case{"FreeImage", "held.jpg", xo::save_libraries::freeimage},
                                         writer_case{"PngKit", "held.png", xo::save_libraries::fpng}),
                         xo_test::case_name());

} // namespace
