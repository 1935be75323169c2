// Console lines of the message handler (seen from a child process, exactly as
// a user's terminal sees them), the fatal box, and the console tee.

#include "child_process.h"

#include "support/capture.h"
#include "support/case_name.h"
#include "support/timer_report.h"

#include "xo/copy_streambuf.h"
#include "xo/message_handler.h"
#include "xo/timer.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using services_test::helper_program;
using services_test::run_child;

using xo_test::operator<<; // case tables print as their rows' names

namespace {

// The time stamp of the start-up pattern becomes "T" so lines compare exactly.
std::string without_times(const std::string& text)
{
    static const std::regex stamp(R"(\b[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} )");
    return std::regex_replace(text, stamp, "T ");
}

} // namespace

TEST(ConsoleLines, LevelsHavePrefixesAndStreamsAndTheLibpngNoteIsDropped)
{
    const auto result = run_child({helper_program(), "levels"});
    ASSERT_EQ(result.exit_code, 0) << result.error;
    EXPECT_EQ(without_times(result.output),
              "Debug: T debug line\n"
              "Info: T info line\n"
              "Warning: T libpng warning: iCCP: known incorrect sRGB profile \n"
              "Warning: T warning line\n"
              "Warning: T tavrik.test: category line\n")
        << "warnings go to standard output; only the exact libpng text is dropped; type 5 writes nothing";
    EXPECT_EQ(without_times(result.error), "Critical: T critical line\n");
}

TEST(ConsoleLines, LocationIsAddedOnlyWithTheFlagAndAFullContext)
{
    const auto result = run_child({helper_program(), "context"});
    ASSERT_EQ(result.exit_code, 0) << result.error;
    EXPECT_EQ(without_times(result.output),
              "Info: T both (a:42, f)\n"
              "Info: T no file\n"
              "Info: T no function\n"
              "Info: T flag off\n");
}

TEST(FatalMessage, OnTheGuiThreadShowsTheBoxThenQtEndsTheProgram)
{
    const auto result = run_child({helper_program(), "fatal"});
    EXPECT_EQ(result.signal, SIGABRT) << "exit code " << result.exit_code << "\n" << result.error;
    // Qt sends its own notes while the box is up past the handler (it does
    // not re-enter a running handler), so only the first line is ours.
    EXPECT_EQ(without_times(result.error).substr(0, 14), "Fatal: T boom\n") << result.error;
    EXPECT_EQ(result.output,
              "box title=Fatal error\n"
              "box text=Tavrik encountered a fatal error and must be terminated:\nboom\n"
              "box buttons=Ok\n");
}

TEST(FatalMessage, OnAWorkerThreadWritesTheLineWithoutABox)
{
    const auto result = run_child({helper_program(), "fatal-worker"});
    EXPECT_EQ(result.signal, SIGABRT) << "exit code " << result.exit_code << "\n" << result.error;
    EXPECT_EQ(without_times(result.error), "Fatal: T worker boom\n");
    EXPECT_EQ(result.output, "");
}

struct platform_case {
    const char* name;
    std::vector<std::string> environment;
};

class FatalWithoutPlatform : public testing::TestWithParam<platform_case> {};

// Qt raises a fatal message while the application object is being made; a
// box there would need the display that is missing.
TEST_P(FatalWithoutPlatform, TheProgramStopsInOrder)
{
    const auto result = run_child({helper_program(), "no-display"}, GetParam().environment);
    EXPECT_EQ(result.signal, SIGABRT) << "a crash instead of Qt's orderly stop; exit code " << result.exit_code;
    EXPECT_NE(result.error.find("Fatal: "), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("platform plugin"), std::string::npos) << result.error;
    EXPECT_EQ(result.output.find("box"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("application made"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Services, FatalWithoutPlatform,
    testing::Values(platform_case{"UnknownPlatform", {"QT_QPA_PLATFORM=nosuchplatform"}},
                    platform_case{"X11WithoutDisplay", {"QT_QPA_PLATFORM=xcb", "DISPLAY", "WAYLAND_DISPLAY"}}),
    [](const testing::TestParamInfo<platform_case>& row) { return std::string(row.param.name); });

// --- The hook ---------------------------------------------------------------

// Replaces both console streams' buffers for the life of the object.
class console_redirect {
public:
    console_redirect() : old_out(std::cout.rdbuf(out.rdbuf())), old_err(std::cerr.rdbuf(err.rdbuf())) {}
    ~console_redirect()
    {
        std::cout.rdbuf(old_out);
        std::cerr.rdbuf(old_err);
    }
    std::ostringstream out;
    std::ostringstream err;

private:
    std::streambuf* old_out;
    std::streambuf* old_err;
};

TEST(MessageHook, GetsPrefixAndUnformattedTextButNotDroppedMessages)
{
    std::vector<QString> heard;
    xo::log_message_hook = [&heard](const QString& text) { heard.push_back(text); };
    qSetMessagePattern(QStringLiteral("%{time hh:mm:ss.zzz} %{message}"));
    xo::install_qt_message_handler(true, false);
    {
        console_redirect console;
        qWarning("careful");
        qWarning("libpng warning: iCCP: known incorrect sRGB profile");
        xo::qt_message_handler(static_cast<QtMsgType>(7), QMessageLogContext(), QStringLiteral("odd type"));
        qCritical("bad");
        EXPECT_EQ(without_times(console.out.str()), "Warning: T careful\n");
        EXPECT_EQ(without_times(console.err.str()), "Critical: T bad\n");
    }
    xo::install_qt_message_handler(false, false);
    xo::log_message_hook = nullptr;
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], QStringLiteral("Warning: careful\n"));
    EXPECT_EQ(heard[1], QStringLiteral("Critical: bad\n"));
}

// ExifTool's answers and a decoder's words quote files: whatever they hold,
// the console shows one line per message and no terminal control reaches it.
TEST(MessageHook, ControlCharactersInAMessageAreShownEscaped)
{
    std::vector<QString> heard;
    xo::log_message_hook = [&heard](const QString& text) { heard.push_back(text); };
    qSetMessagePattern(QStringLiteral("%{message}"));
    xo::install_qt_message_handler(true, false);
    {
        console_redirect console;
        qWarning("exiftool cerr: '%s'", "Warning: \x1b[2Jforged\rSkipping x.jpg\n");
        qCritical("bad \xc2\x9b" "31m");
        EXPECT_EQ(console.out.str(), "Warning: exiftool cerr: 'Warning: \\x1b[2Jforged\\rSkipping x.jpg\\n'\n");
        EXPECT_EQ(console.err.str(), "Critical: bad \\u009b31m\n");
    }
    xo::install_qt_message_handler(false, false);
    xo::log_message_hook = nullptr;
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], QStringLiteral("Warning: exiftool cerr: 'Warning: \\x1b[2Jforged\\rSkipping x.jpg\\n'\n"));
}

// Qt messages and timer reports printed by several threads at once: each
// message's line and each report come out whole. The handler's lock orders
// only messages; a timer writes without it.
TEST(ConsoleLines, MessagesAndTimerReportsOfSeveralThreadsStayWhole)
{
    qSetMessagePattern(QStringLiteral("%{message}"));
    xo::install_qt_message_handler(true, false);
    constexpr int pairs = 2;
    constexpr int count = 1000;
    std::vector<std::string> lines;
    {
        xo_test::captured_stdout captured;
        std::vector<std::thread> threads;
        for (int t = 0; t < pairs; ++t) {
            threads.emplace_back([t] {
                for (int k = 0; k < count; ++k)
                    qInfo("writer %d line %d", t, k);
            });
            threads.emplace_back([t] {
                for (int k = 0; k < count; ++k) {
                    xo::timer timer("timer " + std::to_string(t) + " report " + std::to_string(k), true, 0);
                    timer.checkpoint("step", 0);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        lines = xo_test::lines_of(captured.text());
    }
    xo::install_qt_message_handler(false, false);

    const std::regex message("Info: writer [0-9]+ line [0-9]+");
    std::vector<std::string> messages;
    std::vector<std::string> reported;
    for (const std::string& line : lines)
        (std::regex_match(line, message) ? messages : reported).push_back(line);
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(pairs * count));
    std::vector<xo_test::timer_report> reports;
    std::string fault;
    EXPECT_TRUE(xo_test::read_timer_reports(reported, reports, fault)) << fault;
    EXPECT_EQ(reports.size(), static_cast<std::size_t>(pairs * count));
}

// --- The console tee ----------------------------------------------------------

// std::cout's console is a string buffer, so both copies can be read back.
class ConsoleTee : public testing::Test {
protected:
    void SetUp() override
    {
        original = std::cout.rdbuf(console.rdbuf());
        tee = std::make_unique<copy_streambuf<char>>(std::cout, capture);
    }
    void TearDown() override
    {
        tee.reset();
        std::cout.rdbuf(original);
    }
    std::string console_text() const { return console.str(); }

    std::ostringstream console;
    std::ostringstream capture;
    std::unique_ptr<copy_streambuf<char>> tee;
    std::streambuf* original = nullptr;
};

TEST_F(ConsoleTee, TextMovesToBothCopiesOnlyWhenFlushed)
{
    std::cout << "abc";
    EXPECT_EQ(capture.str(), "");
    EXPECT_EQ(console_text(), "");
    std::cout << std::endl;
    EXPECT_EQ(capture.str(), "abc\n");
    EXPECT_EQ(console_text(), "abc\n");
}

TEST_F(ConsoleTee, UnflushedTextMovesInChunksOf1023Characters)
{
    std::cout << std::string(1022, 'a');
    EXPECT_EQ(capture.str(), "") << "1022 characters still fit";
    std::cout << 'b';
    EXPECT_EQ(capture.str(), std::string(1022, 'a') + "b");
    EXPECT_EQ(console_text(), capture.str());
    std::cout << std::string(2000, 'c');
    EXPECT_EQ(capture.str().size(), 2046u) << "a second whole chunk, the rest waits";
}

// A reader takes whole lines: a line that reaches the capture in two chunks
// waits until its end has come.
TEST_F(ConsoleTee, ALineWaitsInTheCaptureUntilItsEnd)
{
    const std::string line(1500, 'x');
    std::cout << "first\n" << line;
    EXPECT_EQ(capture.str().size(), 6u + 1023u) << "the first line and a chunk of the long one have gone";
    EXPECT_EQ(xo::take_console_capture(capture), "first\n");
    EXPECT_EQ(xo::take_console_capture(capture), "");
    std::cout << "\nnext" << std::flush;
    EXPECT_EQ(xo::take_console_capture(capture), line + "\n");
    std::cout << " line" << std::endl;
    EXPECT_EQ(xo::take_console_capture(capture), "next line\n");
    EXPECT_EQ(console_text(), "first\n" + line + "\nnext line\n");
}

// Both console streams share the capture: a line that does not fit into the
// chunk begun starts the next one, so that a line of the other stream cannot
// come between its parts. (std::cerr flushes std::cout before it writes, but
// another thread's line may reach std::cout after that flush: untied, one
// thread shows that order.)
TEST_F(ConsoleTee, ALineThatDoesNotFitIntoTheChunkBegunStartsTheNext)
{
    std::ostringstream error_console;
    std::streambuf* original_error = std::cerr.rdbuf(error_console.rdbuf());
    std::ostream* tied = std::cerr.tie(nullptr);
    {
        copy_streambuf<char> error_tee(std::cerr, capture);
        const std::string first = std::string(600, 'a') + "\n";
        const std::string second = std::string(600, 'b') + "\n";
        std::cout << first << second;
        EXPECT_EQ(capture.str(), first) << "the second line waits whole";
        std::cerr << "error\n";
        std::cout << std::flush;
        EXPECT_EQ(capture.str(), first + "error\n" + second);
        EXPECT_EQ(console_text(), first + second);
    }
    std::cerr.tie(tied);
    std::cerr.rdbuf(original_error);
}

TEST_F(ConsoleTee, ANulByteEndsBothCopiesOfItsChunk)
{
    std::cout << "ab" << '\0' << "cd" << std::flush;
    EXPECT_EQ(capture.str(), "ab");
    EXPECT_EQ(console_text(), "ab");
    std::cout << "ef" << std::flush;
    EXPECT_EQ(capture.str(), "abef") << "the next chunk is whole again";
}

TEST_F(ConsoleTee, SyncSucceedsWithNothingBuffered)
{
    EXPECT_EQ(std::cout.rdbuf()->pubsync(), 0);
    std::cout.flush();
    EXPECT_TRUE(std::cout.good());
    EXPECT_EQ(capture.str(), "");
}

TEST_F(ConsoleTee, DestroyingItRestoresTheConsoleAndDropsWhatWasBuffered)
{
    std::cout << "lost";
    tee.reset();
    EXPECT_EQ(std::cout.rdbuf(), console.rdbuf());
    std::cout << "after" << std::flush;
    EXPECT_EQ(capture.str(), "");
    EXPECT_EQ(console_text(), "after");
}

TEST_F(ConsoleTee, StandardErrorMovesAfterEveryInsertion)
{
    std::ostringstream error_console;
    std::streambuf* original_error = std::cerr.rdbuf(error_console.rdbuf());
    {
        copy_streambuf<char> error_tee(std::cerr, capture);
        std::cerr << "e1";
        EXPECT_EQ(capture.str(), "e1") << "std::cerr is unit-buffered";
        EXPECT_EQ(error_console.str(), "e1");
    }
    std::cerr.rdbuf(original_error);
}

// Lines written whole from eight threads (and a reader taking the capture
// meanwhile, as the log window does) arrive whole, once, in both copies.
TEST_F(ConsoleTee, EightThreadsLoseAndMixNoLines)
{
    constexpr int threads = 8;
    constexpr int lines_per_thread = 3000;
    // The reader takes the capture every millisecond, as the log window's
    // timer does (only more often), until the writers are done.
    std::mutex lock;
    std::condition_variable done;
    bool writing = true;
    std::string taken;
    std::thread reader([&] {
        std::unique_lock<std::mutex> guard(lock);
        while (!done.wait_for(guard, std::chrono::milliseconds(1), [&] { return !writing; }))
            taken += xo::take_console_capture(capture);
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int n = 0; n < lines_per_thread; ++n) {
                const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(n) + " end\n";
                std::cout << line;
                if (n % 7 == 0)
                    std::cout.flush();
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    std::cout.flush();
    {
        std::lock_guard<std::mutex> guard(lock);
        writing = false;
    }
    done.notify_one();
    reader.join();
    taken += xo::take_console_capture(capture);

    EXPECT_EQ(taken, console_text()) << "the capture and the console saw the same text in the same order";
    std::map<std::string, int> seen;
    std::istringstream in(taken);
    std::vector<int> next(threads, 0);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, std::regex("thread ([0-9]) line ([0-9]+) end"))) << line;
        const auto t = static_cast<std::size_t>(std::stoi(match[1])); // one digit
        EXPECT_EQ(std::stoi(match[2]), next[t]) << "each thread's lines keep their order";
        next[t] = std::stoi(match[2]) + 1;
        ++seen[line];
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * lines_per_thread));
    for (std::size_t t = 0; t < next.size(); ++t)
        EXPECT_EQ(next[t], lines_per_thread) << "thread " << t;
}
