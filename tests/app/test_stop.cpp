// The real program killed at random moments of a batch: a final output name
// never holds a file that does not decode completely, and SIGTERM or SIGINT
// stop it cleanly (no temporary file left, ExifTool shut down).
//
// XO_KILL_TEST_ITERATIONS sets how many kills the heavy test makes (default 8).

#include "program_run.h"

#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using app_test::decodes_completely;
using app_test::program_run;
using xo_test::run_command;

namespace {

constexpr int source_count = 6;

int kill_iterations()
{
    const char* text = std::getenv("XO_KILL_TEST_ITERATIONS");
    return text ? std::max(1, std::atoi(text)) : 8;
}

// The seed of a test's random moments, printed so that a failure can be
// replayed with XO_KILL_TEST_SEED.
unsigned moment_seed()
{
    const char* text = std::getenv("XO_KILL_TEST_SEED");
    const unsigned seed = text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
    std::cout << "random moments from seed " << seed << " (XO_KILL_TEST_SEED=" << seed << " repeats them)"
              << std::endl;
    testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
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

TEST_F(StoppedBatch, TermAndIntStopCleanly)
{
    const std::chrono::milliseconds length = timed_clean_run();
    const unsigned seed = moment_seed();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> moment(0, length.count() / 2);
    for (const int signal_number : {SIGTERM, SIGINT, SIGTERM, SIGINT}) {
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
