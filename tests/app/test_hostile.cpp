// The real program over a folder of hostile files: special files, size bombs,
// text bombs, broken files and profiles, names that are not UTF-8, links at
// output names, forged decoder words, a read-only earlier output, a deep
// folder that cannot be made. It ends normally, names every refused image on
// exactly one line, and writes every good image, each output durably.

#include "program_run.h"

#include "image/loading_fixtures.h"
#include "support/test_env.h"

#include <QDir>
#include <QSettings>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

using app_test::make_image;
using app_test::program_run;
using app_test::skipped_lines;
using app_test::use_output_folder;
using xo_test::run_command;

namespace {

std::string big_endian(std::uint32_t value)
{
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
}

std::string png_chunk(const std::string& type, const std::string& data)
{
    const std::string body = type + data;
    return big_endian(static_cast<std::uint32_t>(data.size())) + body
           + big_endian(static_cast<std::uint32_t>(
               crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// One megabyte of the letter A, compressed as the next piece of `stream` and
// ended with a full flush: no later piece refers back to it.
std::string compressed_megabyte(z_stream& stream)
{
    const std::string block(1 << 20, 'A');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    stream.avail_in = static_cast<uInt>(block.size());
    std::string out;
    char buffer[1 << 16];
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        deflate(&stream, Z_FULL_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
    return out;
}

// `megabytes` MB of the letter A as one zlib stream (about 1 KB per MB).
// Every megabyte after the first compresses to the same bytes, so they are
// compressed once and repeated: deflating hundreds of megabytes took
// minutes on an emulated processor and most of this test's time natively.
std::string inflating_to(int megabytes)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    std::string out = compressed_megabyte(stream); // with the zlib header
    const std::string next = compressed_megabyte(stream);
    deflateEnd(&stream);
    const std::string block(1 << 20, 'A');
    const uLong block_check =
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
    uLong check = block_check;
    for (int i = 1; i < megabytes; ++i) {
        out += next;
        check = adler32_combine(check, block_check, static_cast<z_off_t>(block.size()));
    }
    // An empty last block (fixed codes), then the checksum of everything.
    out += std::string("\x03\x00", 2);
    return out + big_endian(static_cast<std::uint32_t>(check));
}

// A PNG of a hundred bytes whose header claims width x height RGBA pixels.
void write_size_bomb_png(const std::string& path, std::uint32_t width, std::uint32_t height)
{
    const std::string header = big_endian(width) + big_endian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    // A first (empty) data chunk ends the header, as decoders read it.
    const std::string no_pixels("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    xo_test::write_file(path, std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
                                  png_chunk("IDAT", no_pixels) + png_chunk("IEND", ""));
}

enum class bomb_chunk { ztxt, itxt, iccp };

// A good 64 x 48 PNG with one compressed chunk that inflates to `megabytes`:
// a comment (zTXt), an XMP packet (iTXt) or a colour profile (iCCP).
void write_text_bomb_png(const std::string& path, bomb_chunk kind, int megabytes)
{
    std::string rows;
    for (int y = 0; y < 48; ++y) {
        rows += '\0';
        for (int x = 0; x < 64; ++x)
            rows += std::string{static_cast<char>(4 * x), static_cast<char>(80), static_cast<char>(3 * y)};
    }
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packed_size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
             static_cast<uLong>(rows.size()));
    packed.resize(packed_size);
    const std::string bomb = inflating_to(megabytes);
    std::string extra;
    switch (kind) {
    case bomb_chunk::ztxt: extra = png_chunk("zTXt", std::string("Comment\0\0", 9) + bomb); break;
    case bomb_chunk::itxt:
        extra = png_chunk("iTXt", std::string("XML:com.adobe.xmp\0\x01\0\0\0", 22) + bomb);
        break;
    case bomb_chunk::iccp: extra = png_chunk("iCCP", std::string("icc\0\0", 5) + bomb); break;
    }
    const std::string header = big_endian(64) + big_endian(48) + std::string("\x08\x02\x00\x00\x00", 5);
    xo_test::write_file(path, std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + extra +
                                  png_chunk("IDAT", packed) + png_chunk("IEND", ""));
}

// Whether the text holds a control character other than a line break or a
// tab (the timers' own lines use tabs).
bool holds_raw_control(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\n' && c != '\t') || u == 0x7F;
    });
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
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

// A malicious folder: text bombs that ask ExifTool for gigabytes, symbolic
// links at output names (to a file outside the folder, and dangling), a link
// among the sources, an XPM whose colour name forges console lines and a PSD
// that crashes FreeImage's decoder. The
// batch ends normally, writes every good image (the bombs' pixels are good:
// they are written without their tags), names each refused image on one
// line with no raw control character, and the program and ExifTool together
// stay within 600 MB.
TEST(HostileFolder, BombsLinksAndForgedWordsCostNothingButTheirOwnImages)
{
    const std::string dir = xo_test::make_temp_subdir("malicious");
    const std::string in = dir + "/in";
    const std::string out = dir + "/out";
    QDir().mkpath(QString::fromStdString(in));
    QDir().mkpath(QString::fromStdString(out));
    QDir().mkpath(QString::fromStdString(dir + "/outside"));

    make_image({"-size", "640x480", "plasma:fractal", in + "/good.jpg"});
    make_image({"-size", "300x200", "gradient:", in + "/good.png"});
    write_text_bomb_png(in + "/ztxt.png", bomb_chunk::ztxt, 600);
    write_text_bomb_png(in + "/itxt.png", bomb_chunk::itxt, 600);
    write_text_bomb_png(in + "/iccp.png", bomb_chunk::iccp, 600);
    const std::vector<std::string> bombs = {"ztxt", "itxt", "iccp"};

    make_image({"-size", "300x200", "gradient:", in + "/linked.png"});
    make_image({"-size", "300x200", "gradient:", in + "/dangling.png"});
    xo_test::write_file(dir + "/outside/victim.jpg", "a file outside the output folder");
    ASSERT_EQ(::symlink("../outside/victim.jpg", (out + "/linked_1500x1000.jpg").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/outside/created.jpg").c_str(), (out + "/dangling_1500x1000.jpg").c_str()), 0);
    // A dangling link among the sources: the folder scan leaves links out.
    ASSERT_EQ(::symlink("nowhere.jpg", (in + "/ghost.jpg").c_str()), 0);
    app_test::write_forged_xpm(in + "/forged.xpm");
    std::vector<refused> refusals = {
        {in + "/linked.png", "could not write " + out + "/linked_1500x1000.jpg: it is a symbolic link"},
        {in + "/dangling.png", "could not write " + out + "/dangling_1500x1000.jpg: it is a symbolic link"},
        {in + "/forged.xpm",
         "it cannot be decoded: Unknown color name 'b c \\x1b[2J\\x1b[1;32mDone\\rSkipping "
         "nothing'"}};
    if (xo_test::decoder_crash_fixture_unusable().empty()) {
        xo_test::write_file(in + "/crash.psd", xo_test::read_file(xo_test::decoder_crash_fixture()));
        refusals.push_back({in + "/crash.psd", "its decoder failed (Segmentation fault)"});
    } else {
        std::cout << "No crashing PSD in the folder: " << xo_test::decoder_crash_fixture_unusable() << std::endl;
    }

    use_output_folder(out);
    app_test::run_options options;
    options.watch_memory = true;
    program_run program({in}, options);
    ASSERT_EQ(program.wait(), 0) << program.errors();
    const std::string console = program.output();
    const std::string errors = program.errors();

    for (const refused& r : refusals) {
        EXPECT_EQ(skipped_lines(console, r.path), 1) << r.path << "\n" << console;
        EXPECT_THAT(console, testing::HasSubstr("Skipping " + r.path + ": " + r.reason + ".\n")) << console;
    }
    EXPECT_EQ(app_test::count_lines_starting(console, "Skipping "), static_cast<int>(refusals.size()))
        << "one line per refused image\n"
        << console;
    for (const char* name : {"good_1500x1125", "good_1500x1000", "ztxt_1500x1125", "itxt_1500x1125", "iccp_1500x1125"})
        EXPECT_TRUE(app_test::decodes_completely(out + "/" + name + ".jpg")) << name << "\n" << console;
    for (const std::string& bomb : bombs) {
        const std::string line = "The tags of " + in + "/" + bomb + ".png could not be read: ";
        EXPECT_EQ(app_test::count_lines_starting(console, line), 1) << bomb << "\n" << console;
    }
    EXPECT_EQ(xo_test::read_file(dir + "/outside/victim.jpg"), "a file outside the output folder");
    EXPECT_FALSE(exists(dir + "/outside/created.jpg"));
    EXPECT_FALSE(holds_raw_control(console)) << console;
    EXPECT_FALSE(holds_raw_control(errors)) << errors;

    const app_test::memory_peaks peaks = program.memory();
    std::cout << "Peak memory of the program and its children: " << peaks.sampled_sum_kb / 1024 << " MB sampled, at most "
              << peaks.bound_kb / 1024 << " MB" << std::endl;
    EXPECT_GT(peaks.sampled_sum_kb, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow memory multiplies the program's own; the bound
    // holds for the program as it ships.
    EXPECT_LT(peaks.sampled_sum_kb, 600 * 1024);
    EXPECT_LT(peaks.bound_kb, 600 * 1024);
#endif
}

// A power loss must find the old file or the whole new one under an output's
// name: each output is flushed to the disk before it is renamed into place,
// and its folder after. The program runs with a preloaded library that
// records those calls in order.
TEST(DurableOutputs, AreOnTheDiskBeforeTheyTakeTheirNamesAndTheirFolderAfter)
{
    const std::string dir = xo_test::make_temp_subdir("durable");
    make_image({"-size", "300x200", "gradient:", dir + "/a.png"});
    make_image({"-size", "300x200", "gradient:", dir + "/b.png"});
    const std::string trace = dir + "/trace.txt";
    QSettings settings("Corvelle", "Tavrik v2");
    settings.clear();
    settings.sync();
    app_test::run_options options;
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    options.environment = {"LD_PRELOAD=" XO_SYNC_TRACE_SHIM, "XO_SYNC_TRACE=" + trace,
                           // AddressSanitizer wants to be the first library, not the second.
                           std::string("ASAN_OPTIONS=") + (sanitizer_options ? sanitizer_options : "") +
                               ":verify_asan_link_order=0"};
    program_run program({dir + "/a.png", dir + "/b.png"}, options);
    ASSERT_EQ(program.wait(), 0) << program.errors();

    std::vector<std::string> calls;
    std::istringstream lines(xo_test::read_file(trace));
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line);
    for (const char* name : {"a_1500x1000.jpg", "b_1500x1000.jpg"}) {
        const std::string output = dir + "/" + std::string(name);
        ASSERT_TRUE(exists(output));
        const auto rename = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
            return call.rfind("rename " + dir + "/.xo-", 0) == 0 &&
                   call.size() > output.size() && call.compare(call.size() - output.size() - 1, std::string::npos,
                                                               " " + output) == 0;
        });
        ASSERT_NE(rename, calls.end()) << name << "\n" << xo_test::read_file(trace);
        const std::string temporary = rename->substr(7, rename->size() - 7 - output.size() - 1);
        EXPECT_NE(std::find(calls.begin(), rename, "fsync " + temporary), rename)
            << "flushed before the rename: " << temporary << "\n" << xo_test::read_file(trace);
        EXPECT_NE(std::find(rename, calls.end(), "fsync " + dir), calls.end())
            << "the folder flushed after the rename\n" << xo_test::read_file(trace);
    }
}
