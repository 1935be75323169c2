// The real program over a folder of hostile files: special files, size bombs,
// broken files and profiles, names that are not UTF-8, a read-only earlier
// output, a deep folder that cannot be made. It ends normally, names every
// refused image on exactly one line, and writes every good image.

#include "program_run.h"

#include "image/loading_fixtures.h"
#include "support/test_env.h"

#include <QDir>
#include <QSettings>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

using app_test::program_run;
using app_test::skipped_lines;
using xo_test::run_command;

namespace {

void make_image(const std::vector<std::string>& command)
{
    std::vector<std::string> full{"convert-im6.q16"};
    full.insert(full.end(), command.begin(), command.end());
    const auto result = run_command(full);
    ASSERT_EQ(result.exit_code, 0) << result.error;
}

std::uint32_t png_crc(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A PNG of a hundred bytes whose header claims width x height RGBA pixels.
void write_size_bomb_png(const std::string& path, std::uint32_t width, std::uint32_t height)
{
    const auto big_endian = [](std::uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        return big_endian(static_cast<std::uint32_t>(data.size())) + body + big_endian(png_crc(body));
    };
    const std::string header = big_endian(width) + big_endian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    // A first (empty) data chunk ends the header, as decoders read it.
    const std::string no_pixels("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    xo_test::write_file(path, std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", no_pixels) +
                                  chunk("IEND", ""));
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

void use_output_folder(const std::string& folder)
{
    QSettings settings("Corvelle", "Tavrik v2");
    settings.clear();
    settings.setValue("rb_dir", 2);
    settings.setValue("save_dir", QString::fromStdString(folder));
    settings.sync();
}

struct refused {
    std::string path;
    std::string reason; // the start of what the line says after the path
};

} // namespace

TEST(HostileFolder, EndsNormallyNamingEveryRefusedImageOnceAndWritingEveryGoodOne)
{
    const std::string dir = xo_test::make_temp_subdir("hostile");
    const std::string in = dir + "/in";
    const std::string out = dir + "/out";
    QDir().mkpath(QString::fromStdString(in));
    QDir().mkpath(QString::fromStdString(out));

    // Good images, one of them under a name that is not UTF-8 and one with a
    // profile that cannot be read (it gets sRGB).
    make_image({"-size", "640x480", "plasma:fractal", in + "/good.jpg"});
    make_image({"-size", "300x200", "gradient:", "-depth", "16", in + "/deep16.png"});
    make_image({"-size", "300x200", "gradient:", in + "/made.png"});
    ASSERT_EQ(std::rename((in + "/made.png").c_str(), (in + "/caf\xe9.png").c_str()), 0);
    make_image({"-size", "300x200", "gradient:", in + "/profile.jpg"});
    app_test::insert_broken_icc_profile(in + "/profile.jpg");
    const std::vector<std::string> good = {"good", "deep16", "caf\xe9", "profile"};

    // Hostile ones.
    std::vector<refused> refusals;
    const std::string fifo = in + "/fifo.jpg", zero = in + "/zero.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    refusals.push_back({fifo, "it is not a regular file"});
    refusals.push_back({zero, "it is not a regular file"});
    write_size_bomb_png(in + "/bomb.png", 999999, 999999);
    refusals.push_back({in + "/bomb.png", "loading its 999999 x 999999 pixels would take "});
    // 65500 x 65500 need about 28 GB; only where that is beyond half the memory.
    const double memory = double(::sysconf(_SC_PHYS_PAGES)) * double(::sysconf(_SC_PAGE_SIZE));
    if (memory / 2 < 28e9) {
        loading_fixtures::write_size_bomb_jpeg(in + "/bomb.jpg", 65500, 65500);
        refusals.push_back({in + "/bomb.jpg", "loading its 65500 x 65500 pixels would take "});
    }
    xo_test::write_file(in + "/junk.jpg", "junk that only claims to be a JPEG");
    refusals.push_back({in + "/junk.jpg", "it cannot be decoded: "});
    xo_test::write_file(in + "/empty.png", "");
    refusals.push_back({in + "/empty.png", "it is empty"});
    make_image({"-size", "64x64", "pattern:checkerboard", "-monochrome", in + "/onebit.png"});
    refusals.push_back({in + "/onebit.png", "1-bit images are not read"});
    make_image({"-size", "300x200", "gradient:", in + "/readonly.jpg"});
    xo_test::write_file(out + "/readonly_1500x1000.jpg", "an earlier output, protected");
    ASSERT_EQ(::chmod((out + "/readonly_1500x1000.jpg").c_str(), 0444), 0);
    refusals.push_back({in + "/readonly.jpg", "could not write " + out + "/readonly_1500x1000.jpg: it is read-only"});

    // The folder, and the special files given by name (the folder scan leaves
    // them out).
    use_output_folder(out);
    program_run program({in, fifo, zero});
    ASSERT_EQ(program.wait(), 0) << program.errors();
    const std::string console = program.output();

    for (const refused& r : refusals) {
        EXPECT_EQ(skipped_lines(console, r.path), 1) << r.path << "\n" << console;
        EXPECT_THAT(console, testing::HasSubstr("Skipping " + r.path + ": " + r.reason)) << console;
    }
    for (const std::string& name : good) {
        const std::string output = out + "/" + name + (name == "good" ? "_1500x1125.jpg" : "_1500x1000.jpg");
        EXPECT_TRUE(exists(output)) << output << "\n" << console;
        EXPECT_EQ(skipped_lines(console, in + "/" + name + ".jpg") + skipped_lines(console, in + "/" + name + ".png"),
                  0);
    }
    EXPECT_EQ(run_command({"exiftool", "-s3", "-ProfileDescription", out + "/profile_1500x1000.jpg"}).output,
              "sRGB built-in\n");
    EXPECT_EQ(xo_test::read_file(out + "/readonly_1500x1000.jpg"), "an earlier output, protected");
    EXPECT_THAT(console, testing::HasSubstr("timer time: "));
}

// FreeImage's own message about an output it cannot open overflowed its
// buffer for paths of some 480 bytes and aborted the program. Here the
// output's subfolder cannot be made: a file has its name.
TEST(HostileFolder, DeepFolderThatCannotBeMadeIsNamedAndTheProgramEndsNormally)
{
    const std::string deep = xo_test::make_temp_subdir("deep") + "/" + std::string(200, 'd') + "/" +
                             std::string(200, 'e') + "/" + std::string(200, 'f');
    QDir().mkpath(QString::fromStdString(deep));
    make_image({"-size", "300x200", "gradient:", deep + "/photo.png"});
    xo_test::write_file(deep + "/Tavrik", "a file where a folder should be");
    QSettings settings("Corvelle", "Tavrik v2");
    settings.clear();
    settings.setValue("rb_dir", 1);
    settings.sync();
    program_run program({deep + "/photo.png"});
    ASSERT_EQ(program.wait(), 0) << program.errors();
    EXPECT_EQ(app_test::count_lines(program.output(), "Skipping " + deep + "/photo.png: could not write " + deep +
                                                          "/Tavrik/photo_1500x1000.jpg: '" + deep +
                                                          "/Tavrik' is not a folder."),
              1)
        << program.output();
}
