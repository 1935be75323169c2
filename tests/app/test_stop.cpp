// The real program killed at random moments of a batch: a final output name
// never holds a file that does not decode completely, and SIGTERM, SIGINT or
// SIGHUP stop it cleanly (no temporary file left, ExifTool shut down), also
// while ExifTool is slow on a file; a console that goes away never stops it.
//
// XO_KILL_TEST_ITERATIONS sets how many kills the heavy test makes (default 8,
// 2 in a sanitizer build).

#include "program_run.h"
#include "slow_jpeg.h"

#include "support/case_name.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using app_test::decodes_completely;
using app_test::moment_seed;
using app_test::program_run;
using app_test::run_options;
using app_test::sanitized_build;
using app_test::slow_progressive_jpeg;
using xo_test::run_command;

using xo_test::operator<<; // case tables print as their rows' names

namespace {

using xo_test::operator<<; // case tables print as their rows' names

constexpr int source_count = 6;

// A sanitizer makes every run of the program several times longer, and a
// program ended by SIGKILL tells its sanitizer nothing: there the heavy tests
// repeat less, so that they end well within their limit on a busy machine.
// The many random moments are the plain build's to cover.
int kill_iterations()
{
    const char* text = std::getenv("XO_KILL_TEST_ITERATIONS");
    // Two kills still cover both kinds of run: one that replaces earlier
    // outputs and one that writes anew.
    return text ? std::max(1, std::atoi(text)) : sanitized_build ? 2 : 8;
}

// Waits until a final output name in `folder` is written to in place (the
// moment a rewrite in place is cut short by a kill) or `limit` has passed.
// True when such a write was seen.
bool wait_for_write_in_place(int watch, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const ssize_t length = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = event->len ? event->name : "";
            if ((event->mask & IN_MODIFY) && name.size() > 8 && name.compare(name.size() - 8, 8, "_out.jpg") == 0)
                return true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

QStringList entries(const std::string& folder, QDir::Filters filters)
{
    return QDir(QString::fromStdString(folder)).entryList(filters | QDir::NoDotAndDotDot, QDir::Name);
}

class StoppedBatch : public testing::Test {
protected:
    void SetUp() override
    {
        dir = xo_test::make_temp_subdir("stop");
        in = dir + "/in";
        out = dir + "/out";
        QDir().mkpath(QString::fromStdString(in));
        QDir().mkpath(QString::fromStdString(out));
        make_sources();
        // The sources keep their size, so their outputs carry all their tags:
        // every output is rewritten by ExifTool with its large XMP block.
        // The program's own settings store, which it reads at start.
        QSettings settings("Corvelle", "Tavrik v2");
        settings.clear();
        settings.setValue("rb_dir", 2);
        settings.setValue("save_dir", QString::fromStdString(out));
        settings.setValue("rb_settings", 1);
        settings.setValue("res_x", 1500);
        settings.setValue("res_y", 1500);
        settings.setValue("quality", 80);
        settings.setValue("suffix", "_out");
        settings.sync();
    }

    void make_sources()
    {
        const std::string base = in + "/base.jpg";
        ASSERT_EQ(run_command({"convert-im6.q16", "-seed", "3", "-size", "1500x1000", "plasma:fractal", "-quality",
                               "90", base})
                      .exit_code,
                  0);
        const std::string text(60000, 'x');
        ASSERT_EQ(run_command({"exiftool", "-q", "-overwrite_original", "-XMP-dc:Description=" + text,
                               "-XMP-dc:Title=large block", "-Artist=Stop Test", base})
                      .exit_code,
                  0);
        for (int i = 0; i < source_count; ++i)
            ASSERT_TRUE(QFile::copy(QString::fromStdString(base),
                                    QString::fromStdString(in + "/photo" + std::to_string(i) + ".jpg")));
        QFile::remove(QString::fromStdString(base));
    }

    // Every output under its final name decodes completely.
    void expect_complete_outputs(const std::string& when)
    {
        for (const QString& name : entries(out, QDir::Files)) {
            EXPECT_TRUE(decodes_completely(out + "/" + name.toStdString())) << name.toStdString() << " " << when;
        }
    }

    // A clean run, for its length and to see the outputs are what they should be.
    std::chrono::milliseconds timed_clean_run()
    {
        const auto start = std::chrono::steady_clock::now();
        program_run program({in});
        EXPECT_EQ(program.wait(), 0) << program.errors();
        const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                    start);
        EXPECT_EQ(entries(out, QDir::Files).size(), source_count);
        EXPECT_EQ(run_command({"exiftool", "-s3", "-Title", out + "/photo0_out.jpg"}).output, "large block\n");
        expect_complete_outputs("after a clean run");
        return length;
    }

    std::string dir, in, out;
};

} // namespace

TEST_F(StoppedBatch, KillAtAnyMomentNeverLeavesABrokenOutput)
{
    const std::chrono::milliseconds length = timed_clean_run();
    const unsigned seed = moment_seed();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> moment(0, length.count());
    const int iterations = kill_iterations();
    for (int i = 0; i < iterations; ++i) {
        // Every other run replaces the earlier outputs, the others write anew.
        if (i % 2 == 1) {
            QDir(QString::fromStdString(out)).removeRecursively();
            QDir().mkpath(QString::fromStdString(out));
        }
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_MODIFY), 0);
        // At a random moment, or the moment a final name is rewritten in
        // place (the most harmful one), whichever comes first.
        const long long after = moment(random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(i) + " at " + std::to_string(after)
                     + " ms of a " + std::to_string(length.count()) + " ms run");
        program_run program({in});
        const bool in_place = wait_for_write_in_place(watch, std::chrono::milliseconds(after));
        program.signal(SIGKILL);
        program.wait();
        ::close(watch);
        std::cout << "kill " << i << (in_place ? " during a write in place" : " at " + std::to_string(after) + " ms")
                  << std::endl;
        expect_complete_outputs(in_place ? "after a kill during a write in place"
                                         : "after a kill at " + std::to_string(after) + " ms");
        // What a kill may leave behind is hidden and never under a final name.
        for (const QString& name : entries(out, QDir::Files | QDir::Hidden))
            EXPECT_TRUE(name.startsWith('.') || name.endsWith("_out.jpg")) << name.toStdString();
    }
}

struct stop_signal_case {
    const char* name;
    int number;
};

class StoppedBatchBySignal : public StoppedBatch, public testing::WithParamInterface<stop_signal_case> {};

// SIGHUP is a closed terminal: it stops like SIGTERM (its default action
// left temporary files behind). One signal per test, twice (once under a
// sanitizer), so that each test stays well within its limit.
TEST_P(StoppedBatchBySignal, StopsCleanly)
{
    const int signal_number = GetParam().number;
    const std::chrono::milliseconds length = timed_clean_run();
    const unsigned seed = moment_seed();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> moment(0, length.count() / 2);
    for (int round = 0; round < (sanitized_build ? 1 : 2); ++round) {
        const long long after = moment(random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", signal " + std::to_string(signal_number) + " "
                     + std::to_string(after) + " ms after the first image loaded");
        std::cout << "signal " << signal_number << " " << after << " ms after the first image loaded" << std::endl;
        QDir(QString::fromStdString(out)).removeRecursively();
        QDir().mkpath(QString::fromStdString(out));
        program_run program({in});
        // Once the batch runs (its first image is loaded), at a random moment.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (program.output().find("ICC profile") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        program.signal(signal_number);
        const int code = program.wait();
        const QStringList written = entries(out, QDir::Files);
        if (code == 0) {
            EXPECT_EQ(written.size(), source_count) << "only a finished batch ends normally";
        } else {
            EXPECT_EQ(code, 128 + signal_number) << program.errors();
        }
        EXPECT_EQ(entries(out, QDir::Files | QDir::Hidden), written) << "no temporary file is left";
        expect_complete_outputs("after signal " + std::to_string(signal_number));
        // Qt's informational messages reach standard output through the
        // program's message handler.
        EXPECT_THAT(program.output(), testing::HasSubstr("Worker shutdown: Ok")) << "ExifTool was shut down";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBatchBySignal,
                         testing::Values(stop_signal_case{"Term", SIGTERM}, stop_signal_case{"Int", SIGINT},
                                         stop_signal_case{"Hup", SIGHUP}),
                         xo_test::case_name());

namespace {

// A plain folder of small sources, written next to themselves.
class ConsoleAndSignals : public testing::Test {
protected:
    void SetUp() override
    {
        dir = xo_test::make_temp_subdir("signals");
        QSettings settings("Corvelle", "Tavrik v2");
        settings.clear();
        settings.sync();
    }

    std::string make_source(const std::string& name)
    {
        const std::string path = dir + "/" + name;
        EXPECT_EQ(run_command({"convert-im6.q16", "-size", "300x200", "gradient:", path}).exit_code, 0);
        return path;
    }

    std::string dir;
};

// Polls `ready` every 5 ms until it holds or a minute has passed.
template <typename Ready>
void wait_up_to_a_minute(Ready ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// SIGTERM now stops the program, which ends by that signal, without waiting
// for the work in flight: that would take a minute (the slow answer,
// ExifTool's time limit, the stuck decoder), so half of it tells the two
// apart however busy the machine is. Quiet, the program stops within about a
// second. Timed is the stop up to ExifTool's shutdown, the program's last
// step: a sanitizer's leak check at exit comes after it and is no part of it.
void expect_term_stops_it_promptly(program_run& program)
{
    const auto stop = std::chrono::steady_clock::now();
    program.signal(SIGTERM);
    wait_up_to_a_minute([&] { return program.output().find("Worker shutdown: ") != std::string::npos; });
    const auto took = std::chrono::steady_clock::now() - stop;
    EXPECT_EQ(program.wait(60), 128 + SIGTERM) << program.errors();
    EXPECT_THAT(program.output(), testing::HasSubstr("Worker shutdown: Ok")) << "ExifTool was shut down";
    EXPECT_LT(took, std::chrono::seconds(30))
        << "stopped after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

} // namespace

struct closed_console_case {
    const char* name;
    int head_lines;           // lines the reader of standard output takes before it goes
    bool errors_closed;       // standard error's reader has gone from the start
};

class ClosedConsole : public ConsoleAndSignals, public testing::WithParamInterface<closed_console_case> {};

// `tavrik ... | head -1`: the reader takes a line and goes, and every later
// console write fails. The program once died of SIGPIPE before writing any
// image (when its first line came before ExifTool started).
TEST_P(ClosedConsole, NeverStopsTheBatch)
{
    std::vector<std::string> sources;
    for (int i = 0; i < 4; ++i)
        sources.push_back(make_source("photo" + std::to_string(i) + ".png"));
    xo_test::write_file(dir + "/broken.jpg", "no JPEG at all: a line on standard error");
    sources.insert(sources.begin() + 2, dir + "/broken.jpg");
    run_options options;
    options.head_lines = GetParam().head_lines;
    options.errors_to_closed_pipe = GetParam().errors_closed;
    program_run program(sources, options);
    ASSERT_EQ(program.wait(), 0) << program.errors();
    if (GetParam().head_lines >= 0) {
        const std::string taken = program.output();
        EXPECT_EQ(std::count(taken.begin(), taken.end(), '\n'), GetParam().head_lines);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(decodes_completely(dir + "/photo" + std::to_string(i) + "_1500x1000.jpg")) << i;
}

INSTANTIATE_TEST_SUITE_P(Readers, ClosedConsole,
                         testing::Values(closed_console_case{"OutputReadByNoOne", 0, false},
                                         closed_console_case{"OutputHeadOneLine", 1, false},
                                         closed_console_case{"ErrorsReadByNoOne", -1, true},
                                         closed_console_case{"BothGone", 0, true}),
                         xo_test::case_name());

// ExifTool busy with a slow file does not read its requests: the stop ends
// that request instead of waiting for it (once 58 s). The image before is
// written whole.
TEST_F(ConsoleAndSignals, TermWhileExifToolIsSlowEndsWithoutWaitingForIt)
{
    const std::string first = make_source("first.png");
    // The fake ExifTool answers a file named late-<ms> that much later.
    const std::string slow = make_source("slow-late-60000.png");
    const std::string log = dir + "/requests.log";
    run_options options;
    options.environment = {"XO_EXIFTOOL_SCRIPT=" + xo_test::source_dir() + "/tests/fixtures/fake_exiftool.pl",
                           "FAKE_EXIFTOOL_LOG=" + log};
    program_run program({first, slow}, options);
    // The fake logs a request as it starts on it.
    wait_up_to_a_minute([&] { return xo_test::read_file(log).find("late-60000") != std::string::npos; });
    ASSERT_NE(xo_test::read_file(log).find("late-60000"), std::string::npos) << program.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    expect_term_stops_it_promptly(program);
    EXPECT_TRUE(decodes_completely(dir + "/first_1500x1000.jpg")) << program.output();
    EXPECT_FALSE(xo_test::file_exists(dir + "/slow-late-60000_1500x1000.jpg")) << "stopped before it was written";
    EXPECT_EQ(entries(dir, QDir::Hidden | QDir::Files).filter(".xo-").size(), 0) << "no temporary file is left";
}

// A decoder child busy with a file (here one that never finishes) is ended by
// the stop, not waited for until its time limit. The image before is written
// whole.
TEST_F(ConsoleAndSignals, TermWhileADecoderChildWorksEndsWithoutWaitingForIt)
{
    const std::string first = make_source("first.png");
    const std::string slow = make_source("slow.gif");
    const std::string started = dir + "/decoder-started";
    const std::string decoder = dir + "/stuck-decoder";
    xo_test::write_file(decoder, "#!/bin/sh\ntouch '" + started + "'\nexec sleep 60\n");
    ASSERT_EQ(::chmod(decoder.c_str(), 0755), 0);
    run_options options;
    options.environment = {"XO_DECODER_PROGRAM=" + decoder};
    program_run program({first, slow}, options);
    wait_up_to_a_minute([&] { return xo_test::file_exists(started); });
    ASSERT_TRUE(xo_test::file_exists(started)) << program.output();
    expect_term_stops_it_promptly(program);
    EXPECT_TRUE(decodes_completely(dir + "/first_1500x1000.jpg")) << program.output();
    EXPECT_FALSE(xo_test::file_exists(dir + "/slow_1500x1000.jpg"));
    EXPECT_EQ(entries(dir, QDir::Hidden | QDir::Files).filter(".xo-").size(), 0) << "no temporary file is left";
}

namespace {

// The processes `parent` started (from /proc), with their command lines.
std::vector<std::pair<pid_t, std::string>> children_of(pid_t parent)
{
    std::vector<std::pair<pid_t, std::string>> children;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        const std::string stat = number ? xo_test::read_file("/proc/" + std::to_string(pid) + "/stat") : "";
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos)
            continue;
        // After the name: the state, then the parent's id.
        if (std::atoi(stat.c_str() + name_end + 4) == parent) {
            std::string command = xo_test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            children.emplace_back(pid, command);
        }
    }
    return children;
}

// Whether the process has ended (gone, or a zombie its parent has not yet
// reaped).
bool has_ended(pid_t pid)
{
    const std::string stat = xo_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || stat.compare(name_end + 2, 1, "Z") == 0;
}

struct child_signals_case {
    const char* name;
    int ignored_at_start; // a signal the program starts with ignored, or 0
};

class ChildrenOfTheProgram : public ConsoleAndSignals, public testing::WithParamInterface<child_signals_case> {};

} // namespace

// The program blocks its stop signals in every thread, and a child inherits
// the mask: ExifTool and the decoder child must start with them unblocked,
// or SIGTERM (PR_SET_PDEATHSIG's included) would never end them. ExifTool
// ends on its own SIGTERM while the decoder child holds the batch (which
// would shut ExifTool down at its end), then the decoder child on its own;
// the program goes on without them and finishes its batch. A child that
// ignores the signal is seen by its running on: half a minute, against the
// 100 s the decoder child sleeps. A program started with SIGTERM ignored
// does not pass that on: ExifTool would outlive it.
TEST_P(ChildrenOfTheProgram, EndOnTerm)
{
    const std::string first = make_source("first.png");
    const std::string slow = make_source("slow.gif");
    const std::string decoder = dir + "/stuck-decoder";
    // `sleep` keeps the signal mask and actions the decoder was started with
    // (the shell clears the mask once it has run a command of its own).
    xo_test::write_file(decoder, "#!/bin/sh\nexec sleep 100\n");
    ASSERT_EQ(::chmod(decoder.c_str(), 0755), 0);
    run_options options;
    options.environment = {"XO_DECODER_PROGRAM=" + decoder};
    if (GetParam().ignored_at_start != 0)
        options.ignored_signals = {GetParam().ignored_at_start};
    program_run program({first, slow}, options);

    // The child whose command line holds `word`, once it runs.
    const auto child_named = [&program](const std::string& word) {
        pid_t found = -1;
        wait_up_to_a_minute([&] {
            for (const auto& child : children_of(program.pid()))
                if (child.second.find(word) != std::string::npos)
                    found = child.first;
            return found > 0;
        });
        return found;
    };
    const pid_t stuck = child_named("sleep 100");
    const pid_t exiftool = child_named("exiftool");
    ASSERT_GT(stuck, 0) << "the decoder child runs";
    ASSERT_GT(exiftool, 0) << "ExifTool runs for the first image's tags";
    for (const pid_t child : {exiftool, stuck}) {
        ASSERT_EQ(::kill(child, SIGTERM), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!has_ended(child) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(has_ended(child)) << (child == exiftool ? "ExifTool" : "the decoder child")
                                      << " still runs after SIGTERM";
    }
    EXPECT_EQ(program.wait(), 0) << program.errors();
    EXPECT_TRUE(decodes_completely(dir + "/first_1500x1000.jpg")) << program.output();
}

INSTANTIATE_TEST_SUITE_P(Starts, ChildrenOfTheProgram,
                         testing::Values(child_signals_case{"Plain", 0},
                                         child_signals_case{"WithTermIgnored", SIGTERM}),
                         xo_test::case_name());

namespace {

struct decode_stop_case {
    const char* name;
    bool through_freeimage; // an RGB JPEG, which the program's own decoder leaves to FreeImage's
    int signal_number;
};

class StopDuringADecode : public ConsoleAndSignals, public testing::WithParamInterface<decode_stop_case> {};

} // namespace

// Decoding happens on the batch's thread, which sees no stop until the decode
// ends: a file can put that off for minutes (this one, of 7 MB and 70 MB of
// memory, takes some three minutes of a processor of the shared 8-core
// machine, far longer under the sanitizers). The stop ends the program within
// seconds all the same, the image before written whole. The signal comes
// once that output is in place: one still being encoded a second after a stop
// is given up, as a slow machine or a sanitizer build may leave it.
TEST_P(StopDuringADecode, EndsTheProgramWithoutWaitingForTheDecode)
{
    const std::string first = make_source("first.png");
    const std::string slow = dir + "/slow.jpg";
    xo_test::write_file(slow, slow_progressive_jpeg(GetParam().through_freeimage, 400000));
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, slow.c_str(), IN_OPEN), 0);
    program_run program({first, slow});
    // Opened, the file is past the batch's last look at the stop flag.
    const bool opened = app_test::wait_for_open(watch);
    ::close(watch);
    ASSERT_TRUE(opened) << program.output();
    const std::string first_output = dir + "/first_1500x1000.jpg";
    wait_up_to_a_minute([&] { return xo_test::file_exists(first_output); });
    ASSERT_TRUE(xo_test::file_exists(first_output)) << program.output();

    const auto stop = std::chrono::steady_clock::now();
    program.signal(GetParam().signal_number);
    const int code = program.wait(60);
    const auto took = std::chrono::steady_clock::now() - stop;
    const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    std::cout << "stopped " << took_ms << " ms after the signal" << std::endl;
    EXPECT_EQ(code, 128 + GetParam().signal_number) << program.output() << program.errors();
    EXPECT_LT(took, std::chrono::seconds(30)) << "stopped after " << took_ms << " ms";
    EXPECT_TRUE(decodes_completely(first_output)) << program.output();
    EXPECT_FALSE(xo_test::file_exists(dir + "/slow_1500x1500.jpg"));
    EXPECT_EQ(entries(dir, QDir::Hidden | QDir::Files).filter(".xo-").size(), 0) << "no temporary file is left";
    EXPECT_THAT(program.output(), testing::HasSubstr("Worker shutdown: Ok")) << "ExifTool was shut down";
    QSettings settings("Corvelle", "Tavrik v2");
    settings.sync();
    EXPECT_EQ(settings.value("dir_last_file").toString().toStdString(), dir) << "stored as a batch's end stores it";
}

INSTANTIATE_TEST_SUITE_P(Decoders, StopDuringADecode,
                         testing::Values(decode_stop_case{"OwnJpegDecoderTerm", false, SIGTERM},
                                         decode_stop_case{"FreeImageJpegDecoderInt", true, SIGINT},
                                         decode_stop_case{"OwnJpegDecoderHup", false, SIGHUP}),
                         xo_test::case_name());

namespace {

// Two sources whose outputs take a second or more each to write, quiet:
// JPEGs claiming 6000 x 6000 pixels, written at their full size. A batch of
// them takes a minute and more at a load of 80.
class SignalsDuringWrites : public testing::Test {
protected:
    void SetUp() override
    {
        dir = xo_test::make_temp_subdir("writes");
        out = app_test::make_output_folder(dir);
        for (int i = 0; i < 2; ++i) {
            sources.push_back(dir + "/large" + std::to_string(i) + ".jpg");
            app_test::write_jpeg_claiming_size(sources.back(), 6000, 6000);
        }
        app_test::use_output_folder_at_full_size(out);
    }

    void empty_output_folder()
    {
        QDir(QString::fromStdString(out)).removeRecursively();
        QDir().mkpath(QString::fromStdString(out));
    }

    // No temporary file of ours or of ExifTool's is left, and every output
    // under its final name decodes completely.
    void expect_clean_output_folder()
    {
        EXPECT_EQ(entries(out, QDir::Files | QDir::Hidden).filter(".xo-").join(' ').toStdString(), "")
            << "no temporary file";
        for (const QString& name : entries(out, QDir::Files))
            EXPECT_TRUE(decodes_completely(out + "/" + name.toStdString())) << name.toStdString();
    }

    std::string dir, out;
    std::vector<std::string> sources;
};

struct second_signal_case {
    const char* name;
    // The first SIGTERM comes as an output's temporary file appears, else at
    // a random moment of the run.
    bool first_at_a_write;
    int second_after_ms; // the second SIGTERM this long after the program took the first
};

class SecondSignal : public SignalsDuringWrites, public testing::WithParamInterface<second_signal_case> {};

} // namespace

// The second signal ends the program at once, and a temporary file of an
// output being written was left behind (empty when the signal came as the
// write began): now it is removed first. Several tries per row.
TEST_P(SecondSignal, LeavesNoTemporaryFile)
{
    std::chrono::milliseconds length{0};
    if (!GetParam().first_at_a_write) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(program_run(sources).wait(), 0);
        length = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    const unsigned seed = moment_seed();
    std::mt19937 random(seed);
    // Within the first 60 % of an unsignalled run: the program is at work.
    std::uniform_int_distribution<long long> moment(0, length.count() * 6 / 10);
    for (int i = 0; i < (sanitized_build ? 2 : 4); ++i) {
        const long long after = moment(random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", try " + std::to_string(i) + " at " + std::to_string(after)
                     + " ms");
        empty_output_folder();
        program_run program(sources);
        if (GetParam().first_at_a_write)
            ASSERT_TRUE(app_test::wait_for_temporary_file(out, std::chrono::minutes(2))) << program.output();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(after));
        // A run quicker than the unsignalled one has nothing left to stop.
        const bool ended_first = has_ended(program.pid());
        program.signal(SIGTERM);
        EXPECT_TRUE(ended_first || program.wait_until_taken(SIGTERM, std::chrono::seconds(30)));
        std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().second_after_ms));
        program.signal(SIGTERM);
        const int code = program.wait();
        EXPECT_EQ(code, ended_first ? 0 : 128 + SIGTERM) << program.output() << program.errors();
        expect_clean_output_folder();
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, SecondSignal,
                         testing::Values(second_signal_case{"SecondAsAWriteBegins", true, 0},
                                         second_signal_case{"SecondATenthAfterAWriteBegan", true, 100},
                                         second_signal_case{"SecondATenthAfterARandomMoment", false, 100}),
                         xo_test::case_name());

namespace {

struct ignored_signal_case {
    const char* name;
    int ignored; // ignored when the program starts
    int sent;    // sent while the first output is written
    bool stops;  // whether that stops the batch
};

class SignalIgnoredAtStart : public SignalsDuringWrites, public testing::WithParamInterface<ignored_signal_case> {};

} // namespace

// A signal ignored when the program starts stays ignored: a script's `cmd &`
// (and xvfb-run) starts it with SIGINT ignored, nohup with SIGHUP, so that
// what is meant for the script or the terminal does not stop the batch. The
// other stop signals still stop it.
TEST_P(SignalIgnoredAtStart, StaysIgnored)
{
    run_options options;
    options.ignored_signals = {GetParam().ignored};
    program_run program(sources, options);
    ASSERT_TRUE(app_test::wait_for_temporary_file(out, std::chrono::minutes(2))) << program.output();
    program.signal(GetParam().sent);
    const int code = program.wait();
    if (GetParam().stops) {
        EXPECT_EQ(code, 128 + GetParam().sent) << program.output() << program.errors();
    } else {
        EXPECT_EQ(code, 0) << program.output() << program.errors();
        EXPECT_EQ(entries(out, QDir::Files).size(), static_cast<int>(sources.size())) << program.output();
    }
    expect_clean_output_folder();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalIgnoredAtStart,
                         testing::Values(ignored_signal_case{"IntIgnored", SIGINT, SIGINT, false},
                                         ignored_signal_case{"TermIgnored", SIGTERM, SIGTERM, false},
                                         ignored_signal_case{"HupIgnored", SIGHUP, SIGHUP, false},
                                         ignored_signal_case{"IntIgnoredTermStops", SIGINT, SIGTERM, true},
                                         ignored_signal_case{"TermIgnoredIntStops", SIGTERM, SIGINT, true},
                                         ignored_signal_case{"HupIgnoredTermStops", SIGHUP, SIGTERM, true}),
                         xo_test::case_name());
