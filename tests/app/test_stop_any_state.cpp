// A stop signal ends the real program within a second whatever it is busy
// with: TERM, INT and HUP at random moments of a batch whose second source
// keeps it busy for long (a decode of minutes from a kilobyte, a decode of
// 300 megapixels, a gigabyte of PNG text that ExifTool chokes on, a large
// TIFF). Every try ends with
// 128 plus the signal, leaves only outputs that decode completely and no
// temporary file. A stop while a huge output is encoded gives that output up.
//
// XO_STOP_TEST_TRIES sets the tries per kind of file (default 20, 4 in a
// sanitizer build); XO_KILL_TEST_SEED repeats a run's moments.

#include "program_run.h"
#include "slow_jpeg.h"

#include "support/case_name.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using app_test::decodes_completely;
using app_test::moment_seed;
using app_test::program_run;
using app_test::sanitized_build;

namespace {

// Fewer tries in a sanitizer build, whose runs take several times as long.
int tries()
{
    const char* text = std::getenv("XO_STOP_TEST_TRIES");
    return text ? std::max(1, std::atoi(text)) : sanitized_build ? 4 : 20;
}

// ---- fixtures, written straight to their files ------------------------------

// A few hundred bytes that libjpeg decodes for tens of seconds (the missing data
// as grey), into 3.6 GB of pixels.
void write_jpeg_claiming_huge_size(const std::string& path)
{
    app_test::write_jpeg_claiming_size(path, 30000, 30000);
}

// A JPEG of RGB pixels made by `pixel`, encoded a row at a time.
template <class Pixel>
void write_rgb_jpeg(const std::string& path, int width, int height, Pixel pixel)
{
    FILE* file = std::fopen(path.c_str(), "wbe");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct encoder{};
    jpeg_error_mgr errors{};
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    jpeg_stdio_dest(&encoder, file);
    encoder.image_width = static_cast<JDIMENSION>(width);
    encoder.image_height = static_cast<JDIMENSION>(height);
    encoder.input_components = 3;
    encoder.in_color_space = JCS_RGB;
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, 80, TRUE);
    jpeg_start_compress(&encoder, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            pixel(x, y, &row[static_cast<std::size_t>(x) * 3]);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&encoder, rows, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    ASSERT_EQ(std::fclose(file), 0);
}

// A real photograph-sized JPEG of 20000 x 15000 pixels (a pattern that does
// not compress to nothing).
void write_large_jpeg(const std::string& path)
{
    write_rgb_jpeg(path, 20000, 15000, [](int x, int y, JSAMPLE* pixel) {
        pixel[0] = static_cast<JSAMPLE>((x / 40) * 7 + y / 60);
        pixel[1] = static_cast<JSAMPLE>(((x ^ y) >> 4) & 0xff);
        pixel[2] = static_cast<JSAMPLE>((x * y) >> 12);
    });
}

// A JPEG of noise: every coefficient counts, so encoding it again takes
// several times as long as a photograph of its size.
void write_noise_jpeg(const std::string& path, int width, int height)
{
    write_rgb_jpeg(path, width, height, [](int x, int y, JSAMPLE* pixel) {
        std::uint32_t hash = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 2246822519u;
        hash ^= hash >> 13;
        hash *= 3266489917u;
        hash ^= hash >> 16;
        pixel[0] = static_cast<JSAMPLE>(hash);
        pixel[1] = static_cast<JSAMPLE>(hash >> 8);
        pixel[2] = static_cast<JSAMPLE>(hash >> 16);
    });
}

void put_big_endian(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

// A PNG chunk: length, type, data and the CRC of type and data.
void write_png_chunk(std::ofstream& out, const std::string& type, const std::string& data)
{
    std::string chunk;
    put_big_endian(chunk, static_cast<std::uint32_t>(data.size()));
    chunk += type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
    put_big_endian(chunk, static_cast<std::uint32_t>(crc));
    out << chunk;
}

// A 64 x 64 grey PNG whose text chunk before the pixels holds 1.1 GB:
// loading passes over it, and ExifTool runs out of its memory on it.
void write_png_with_huge_text(const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_big_endian(header, 64);
    put_big_endian(header, 64);
    header += std::string{8, 0, 0, 0, 0}; // 8-bit grey, no interlace
    write_png_chunk(out, "IHDR", header);

    const std::string keyword("Comment\0", 8);
    const std::size_t block_size = 1u << 20;
    const std::size_t blocks = 1100;
    const std::string block(block_size, 'x');
    std::string start;
    put_big_endian(start, static_cast<std::uint32_t>(keyword.size() + block_size * blocks));
    start += "tEXt" + keyword;
    out << start;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(start.data() + 4), static_cast<uInt>(start.size() - 4));
    for (std::size_t i = 0; i < blocks; ++i) {
        out << block;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
    }
    std::string crc_bytes;
    put_big_endian(crc_bytes, static_cast<std::uint32_t>(crc));
    out << crc_bytes;

    std::string pixels;
    for (int y = 0; y < 64; ++y) {
        pixels += '\0'; // no filter
        for (int x = 0; x < 64; ++x)
            pixels += static_cast<char>(x * 4);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(pixels.size()));
    std::string packed(packed_size, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                       reinterpret_cast<const Bytef*>(pixels.data()), static_cast<uLong>(pixels.size())),
              Z_OK);
    packed.resize(packed_size);
    write_png_chunk(out, "IDAT", packed);
    write_png_chunk(out, "IEND", "");
    ASSERT_TRUE(out.good());
}

void put_little_endian(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// An uncompressed RGB TIFF of 13000 x 13000 pixels (507 MB) in one strip.
void write_large_tiff(const std::string& path)
{
    constexpr std::uint32_t size = 13000;
    constexpr std::uint32_t row_bytes = size * 3;
    constexpr std::uint32_t entries = 10;
    constexpr std::uint32_t ifd_at = 8;
    constexpr std::uint32_t bits_at = ifd_at + 2 + entries * 12 + 4;
    constexpr std::uint32_t pixels_at = bits_at + 6;
    std::string head("II*\0", 4);
    put_little_endian(head, ifd_at, 4);
    put_little_endian(head, entries, 2);
    const auto entry = [&head](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
        put_little_endian(head, tag, 2);
        put_little_endian(head, type, 2);
        put_little_endian(head, count, 4);
        put_little_endian(head, value, type == 3 && count == 1 ? 2 : 4);
        if (type == 3 && count == 1)
            put_little_endian(head, 0, 2);
    };
    const std::uint32_t short_type = 3;
    const std::uint32_t long_type = 4;
    entry(256, long_type, 1, size);             // width
    entry(257, long_type, 1, size);             // height
    entry(258, short_type, 3, bits_at);         // 8 bits per sample
    entry(259, short_type, 1, 1);               // no compression
    entry(262, short_type, 1, 2);               // RGB
    entry(273, long_type, 1, pixels_at);        // the strip
    entry(277, short_type, 1, 3);               // samples per pixel
    entry(278, long_type, 1, size);             // rows per strip
    entry(279, long_type, 1, row_bytes * size); // strip bytes
    entry(284, short_type, 1, 1);               // chunky
    put_little_endian(head, 0, 4);              // no next directory
    for (int i = 0; i < 3; ++i)
        put_little_endian(head, 8, 2);
    ASSERT_EQ(head.size(), pixels_at);
    std::ofstream out(path, std::ios::binary);
    out << head;
    std::string row(row_bytes, '\0');
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < row_bytes; ++x)
            row[x] = static_cast<char>((x + y) >> 5);
        out << row;
    }
    ASSERT_TRUE(out.good());
}

// ---- the table -------------------------------------------------------------

struct busy_source_case {
    const char* name;
    const char* file_name;
    void (*write)(const std::string& path);
    // The signal comes at a random moment up to this long after the start:
    // from the start-up through the first image to well into this one, and
    // before the end of an unsignalled run on this machine.
    int latest_moment_ms;
};

using xo_test::operator<<;

// Whether the program has ended, not yet reaped: a signal sent now finds no
// program to stop.
bool has_ended(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

QStringList entries(const std::string& folder, QDir::Filters filters)
{
    return QDir(QString::fromStdString(folder)).entryList(filters | QDir::NoDotAndDotDot, QDir::Name);
}

class StopWhileBusy : public testing::TestWithParam<busy_source_case> {
protected:
    void SetUp() override
    {
        dir = xo_test::make_temp_subdir("busy");
        out = app_test::make_output_folder(dir);
        // A first image, whose output is in flight or written when the busy
        // one is reached.
        first = dir + "/first.jpg";
        app_test::make_image({"-seed", "5", "-size", "2400x1600", "plasma:fractal", "-quality", "90", first});
        busy = dir + "/" + GetParam().file_name;
        GetParam().write(busy);
        app_test::use_output_folder(out);
    }

    void TearDown() override { QFile::remove(QString::fromStdString(busy)); }

    std::string dir, out, first, busy;
};

} // namespace

// Timed is the signal to the program's end, nothing before it; a stop
// finishes the output in flight (a 2400 x 1600 photograph's), shuts ExifTool
// down and exits. Quiet, that takes a few hundred milliseconds, well within
// a second; at a load of 30 on 8 cores the longest of 80 tries took 2.6 s
// (the median 0.2 s). The bound of 5 s tells that from a stop that waits
// for the decode, the read or a new ExifTool: those take 6 to 50 s. Under
// ThreadSanitizer a stop during the decode of gigabytes takes 6 to 19 s (its
// shadow of that memory goes at exit): there the test is the stop path's
// races and its clean end, and the plain build's is the time.
constexpr std::chrono::seconds prompt_stop{sanitized_build ? 60 : 5};

namespace {

// The batch prints its total time once all its work is done.
const char* const batch_total_line = "timer time: ";

// Whether the program ends by itself within `limit`; it is left running
// otherwise.
bool ends_within(const program_run& program, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!has_ended(program.pid())) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The signal comes at a random moment before a run would end by itself. A
// run without a signal tells how long runs take here and now, as far as the
// moments care: one that outlasts what the latest moment could reach is
// stopped there, since every moment then finds the program at work, and
// however long a busy machine makes it, it fails nothing.
int latest_moment(const std::vector<std::string>& files, int latest_ms)
{
    program_run unsignalled(files);
    const auto start = std::chrono::steady_clock::now();
    if (!ends_within(unsignalled, std::chrono::milliseconds(latest_ms * 10 / 6))) {
        unsignalled.signal(SIGTERM);
        unsignalled.wait(120);
        return latest_ms;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(unsignalled.wait(120), 0) << unsignalled.output() << unsignalled.errors();
    std::cout << "an unsignalled run: " << took.count() << " ms" << std::endl;
    return std::min(latest_ms, static_cast<int>(took.count() * 6 / 10));
}

} // namespace

TEST_P(StopWhileBusy, EndsPromptlyAndCleanly)
{
    int latest = latest_moment({first, busy}, GetParam().latest_moment_ms);
    const unsigned seed = moment_seed();
    std::mt19937 random(seed);
    // The load comes and goes: a run that ended before its signal, or had
    // done its work, is run again at an earlier moment, and later moments
    // come earlier too, so a quiet spell fails nothing. A few such runs in a
    // row tell a program that ends at once from a fast one.
    constexpr int attempts = 6;
    int ended_before_the_signal = 0;
    int never_at_work = 0;
    constexpr std::array<int, 3> stop_signals{SIGTERM, SIGINT, SIGHUP};
    std::chrono::milliseconds longest{0};
    for (int i = 0; i < tries(); ++i) {
        const int signal_number = stop_signals[static_cast<std::size_t>(i) % stop_signals.size()];
        bool at_work = false;
        for (int attempt = 0; attempt < attempts && !at_work; ++attempt) {
            const int after = std::uniform_int_distribution<int>(0, latest)(random);
            SCOPED_TRACE("seed " + std::to_string(seed) + ", try " + std::to_string(i) + ": signal "
                         + std::to_string(signal_number) + " " + std::to_string(after) + " ms after the start");
            QDir(QString::fromStdString(out)).removeRecursively();
            QDir().mkpath(QString::fromStdString(out));

            program_run program({first, busy});
            std::this_thread::sleep_for(std::chrono::milliseconds(after));
            const auto sent = std::chrono::steady_clock::now();
            const bool ended_first = has_ended(program.pid());
            program.signal(signal_number);
            // A batch that had done its work when the signal came has nothing
            // left to stop: the program may end as it would without it.
            const bool work_done = program.output().find(batch_total_line) != std::string::npos;
            const int code = program.wait(120);
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
            at_work = !ended_first && !(work_done && code == 0);
            std::cout << "try " << i << ": signal " << signal_number << " at " << after << " ms, ended "
                      << (at_work ? std::to_string(took.count()) + " ms later" : "before it or with its work done")
                      << std::endl;

            if (!at_work) {
                ++ended_before_the_signal;
                EXPECT_EQ(code, 0) << program.output() << program.errors();
                latest = after * 6 / 10;
            } else {
                longest = std::max(longest, took);
                EXPECT_EQ(code, 128 + signal_number) << program.output() << program.errors();
                EXPECT_LT(took, prompt_stop) << took.count() << " ms\n" << program.output();
            }
            const QStringList written = entries(out, QDir::Files);
            EXPECT_EQ(entries(out, QDir::Files | QDir::Hidden), written) << "no temporary file is left";
            for (const QString& name : written) {
                EXPECT_TRUE(decodes_completely(out + "/" + name.toStdString())) << name.toStdString();
            }
        }
        never_at_work += at_work ? 0 : 1;
    }
    std::cout << "longest stop: " << longest.count() << " ms; latest moment " << latest
              << " ms; runs ended before the signal or with their work done: " << ended_before_the_signal << std::endl;
    EXPECT_EQ(never_at_work, 0) << "the signals must find the program at work";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, StopWhileBusy,
    testing::Values(busy_source_case{"JpegClaimingHugeSize", "claims_30000.jpg", write_jpeg_claiming_huge_size, 4000},
                    busy_source_case{"LargeJpeg", "large_20000x15000.jpg", write_large_jpeg, 5000},
                    busy_source_case{"PngWithHugeText", "huge_text.png", write_png_with_huge_text, 4000},
                    busy_source_case{"LargeTiff", "large_13000.tif", write_large_tiff, 3000}),
    xo_test::case_name());

namespace {

struct encode_stop_case {
    const char* name;
    int signal_number;
    // The next image, whose decode takes minutes, holds the batch's thread:
    // the stop watcher is the one that waits for the output in flight.
    bool next_image_decodes;
    // The signal comes once the encoder has written into the temporary file,
    // else half a second after the file appeared (during the 24-bit copy
    // before the encode, on a busy machine).
    bool once_encoding;
};

class StopDuringAnEncode : public testing::TestWithParam<encode_stop_case> {};

} // namespace

// An output of 20000 x 15000 pixels of noise takes FreeImage's JPEG encoder
// over 3 s on an idle machine once it has begun to write (a grey 20000 x
// 20000 took 1.2 s, so a stop's second of grace sometimes saw it done), and
// tens of seconds on a busy machine with the 24-bit copy before it: a stop
// that waited for them ended the program 20 to 41 s after the signal at a
// load of 40. A stop gives the output up instead when it is not done a
// second after the signal, at its next block: its temporary file gone, no
// file under the output's name, and a line says why; the same whoever waits
// for the output: the event loop's stop, or the stop watcher while the next
// image decodes. The program then ends 1.3 to 1.8 s after the signal at a
// load of 10 to 20 (also beside 16 busy loops); without the second's grace
// it took up to 8.1 s beside 16 busy loops at a load near 80 (the release of
// its gigabytes and ExifTool's end come after the signal too): 30 s tells a
// prompt stop from one that waits for the encode.
constexpr std::chrono::seconds prompt_encode_stop{sanitized_build ? 90 : 30};
// Under ThreadSanitizer the pixels' shadow made a 20000 x 20000 program hold
// 8 GB, and three at once exhausted the machine; half the pixels still take
// the encoder seconds.
constexpr int huge_width = sanitized_build ? 14000 : 20000;
constexpr int huge_height = sanitized_build ? 10500 : 15000;

// FreeImage's JPEG encoder keeps its one-row buffer when a write fails within
// the image, as an abandoned one does, and the program ends right after: in
// these runs alone, LeakSanitizer lets that library's leaks pass.
app_test::run_options abandoned_encode_options(const std::string& dir)
{
    const std::string suppressions = dir + "/lsan.supp";
    xo_test::write_file(suppressions, xo_test::read_file(xo_test::source_dir() + "/tests/support/lsan.supp")
                                          + "leak:libfreeimage.so\n");
    app_test::run_options options;
    options.environment.push_back("LSAN_OPTIONS=suppressions=" + suppressions);
    return options;
}

TEST_P(StopDuringAnEncode, GivesTheOutputUp)
{
    const std::string dir = xo_test::make_temp_subdir("encode");
    const std::string out = app_test::make_output_folder(dir);
    const std::string huge = dir + "/huge.jpg";
    write_noise_jpeg(huge, huge_width, huge_height);
    app_test::use_output_folder_at_full_size(out);
    std::vector<std::string> sources{huge};
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (GetParam().next_image_decodes) {
        const std::string slow = dir + "/slow.jpg";
        xo_test::write_file(slow, app_test::slow_progressive_jpeg(false, 400000));
        sources.push_back(slow);
        ASSERT_GE(::inotify_add_watch(watch, slow.c_str(), IN_OPEN), 0);
    }
    program_run program(sources, abandoned_encode_options(dir));
    // Minutes: beside 16 busy loops a whole run has taken four and a half.
    const bool writing = app_test::wait_for_temporary_file(out, std::chrono::minutes(7), GetParam().once_encoding);
    const bool decoding = !GetParam().next_image_decodes || app_test::wait_for_open(watch);
    ::close(watch);
    ASSERT_TRUE(writing && decoding) << program.output() << program.errors();
    if (!GetParam().once_encoding)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto sent = std::chrono::steady_clock::now();
    program.signal(GetParam().signal_number);
    const int code = program.wait(120);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    std::cout << "ended " << took.count() << " ms after the signal" << std::endl;
    EXPECT_EQ(code, 128 + GetParam().signal_number) << program.output() << program.errors();
    EXPECT_LT(took, prompt_encode_stop) << took.count() << " ms";
    EXPECT_EQ(entries(out, QDir::Files | QDir::Hidden).join(' ').toStdString(), "")
        << "neither the output nor its temporary file";
    EXPECT_EQ(app_test::skipped_line(program.output(), huge),
              "Skipping " + huge + ": could not write " + out + "/huge_" + std::to_string(huge_width) + "x"
                  + std::to_string(huge_height) + ".jpg: the program is stopping.")
        << program.output();
}

INSTANTIATE_TEST_SUITE_P(Waiters, StopDuringAnEncode,
                         testing::Values(encode_stop_case{"TermHalfASecondInWhileTheBatchWaits", SIGTERM, false, false},
                                         encode_stop_case{"IntEncodingWhileTheNextImageDecodes", SIGINT, true, true},
                                         encode_stop_case{"HupEncodingWhileTheBatchWaits", SIGHUP, false, true}),
                         xo_test::case_name());
